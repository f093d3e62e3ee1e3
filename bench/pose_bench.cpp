// Cost of a marker's transform: fresh (closed-form start, up to five
// attempts) and continued from the previous frame's transform, per marker;
// and the angle search alone, the inner loop of both. Each on the scalar code
// (avx2:0) and on the AVX2 kernels (avx2:1). And the translation solve of the
// fit on the stack (general:0) against the general heap matrices (general:1),
// for the four corners and for larger point sets.
#include <AR/ar.h>

#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

#include "arKernels.h"
#include "arPose.h"
#include "general_translation.h"
#include "pose_fixture.h"
#include "render.h"

namespace {

constexpr double kWidth       = 80.0;
constexpr double kCornerNoise = 0.2;   // pixels, about what edge fitting leaves
constexpr int    kMarkers     = 64;
double           kOrigin[2]   = {0.0, 0.0};

struct Sample {
    ARMarkerInfo marker;
    double       truth[3][4];
};

// Markers at random poses (300-1500 mm, tilts up to 60 degrees) in our camera.
std::vector<Sample> &samples()
{
    static std::vector<Sample> set = [] {
        ARParam camera = velmora::ourCamera();
        arInitCparam(&camera);
        std::mt19937 rng(41);
        std::vector<Sample> s(kMarkers);
        for (auto &sample : s) {
            velmora::randomPose(camera, kWidth, rng, sample.truth);
            sample.marker = velmora::exactMarker(camera, sample.truth, kWidth, static_cast<int>(rng() % 4));
            velmora::addCornerNoise(sample.marker, kCornerNoise, rng);
        }
        return s;
    }();
    return set;
}

bool choose(benchmark::State &state)
{
    const auto kernels = state.range(0) == 0 ? velmora::Kernels::kScalar : velmora::Kernels::kAvx2;
    if (velmora::useKernels(kernels)) return true;
    state.SkipWithError("the processor lacks this path");
    return false;
}

// Times fit per marker over the set; the mean attempts the replay counts on
// the set go beside the timing.
template <class Fit, class Replay>
void timePerMarker(benchmark::State &state, Fit fit, Replay replay)
{
    if (!choose(state)) return;
    auto  &set = samples();
    size_t n   = 0;
    double conv[3][4];
    for (auto _ : state) benchmark::DoNotOptimize(fit(set[n++ % set.size()], conv));
    int total = 0;
    for (auto &s : set) total += replay(s, conv).attempts;
    state.counters["attempts"] = static_cast<double>(total) / set.size();
}

void BM_GetTransMat(benchmark::State &state)
{
    timePerMarker(
        state,
        [](Sample &s, double conv[3][4]) { return arGetTransMat(&s.marker, kOrigin, kWidth, conv); },
        [](Sample &s, double conv[3][4]) { return velmora::replayFresh(s.marker, kWidth, conv); });
}

// Continued from the true pose of the marker, as from a still previous frame.
void BM_GetTransMatCont(benchmark::State &state)
{
    timePerMarker(
        state,
        [](Sample &s, double conv[3][4]) {
            return arGetTransMatCont(&s.marker, s.truth, kOrigin, kWidth, conv);
        },
        [](Sample &s, double conv[3][4]) {
            return velmora::replayContinued(s.marker, s.truth, kWidth, conv);
        });
}

// One search of 10 iterations x 27 candidates over four corners.
void BM_ModifyMatrix(benchmark::State &state)
{
    if (!choose(state)) return;
    auto &set = samples();
    size_t n = 0;
    double vertex[4][3] = {{-40, 40, 0}, {40, 40, 0}, {40, -40, 0}, {-40, -40, 0}};
    for (auto _ : state) {
        Sample &s = set[n++ % set.size()];
        double rot[3][3], trans[3], pos2d[4][2];
        for (int j = 0; j < 3; j++) {
            for (int i = 0; i < 3; i++) rot[j][i] = s.truth[j][i];
            trans[j] = s.truth[j][3];
        }
        for (int k = 0; k < 4; k++) {
            const int slot = ((k - s.marker.dir) % 4 + 4) % 4;
            pos2d[k][0] = s.marker.vertex[slot][0];
            pos2d[k][1] = s.marker.vertex[slot][1];
        }
        benchmark::DoNotOptimize(arModifyMatrix(rot, trans, arParam.mat, vertex, pos2d, 4));
    }
}

void perMarker(benchmark::internal::Benchmark *b)
{
    b->ArgName("avx2")->Arg(0)->Arg(1);
    b->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

// One translation solve for the true rotation of each marker's pose, its
// corners (num 4) or num points of the marker's plane.
void BM_SolveTranslation(benchmark::State &state)
{
    const bool general = state.range(0) != 0;
    const int  num     = static_cast<int>(state.range(1));
    ARParam camera = velmora::ourCamera();
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> side(-0.5 * kWidth, 0.5 * kWidth);
    struct Solve {
        double rot[3][3];
        std::vector<double> pos2d, pos3d;
    };
    std::vector<Solve> solves;
    for (const Sample &s : samples()) {
        Solve v{{}, std::vector<double>(2 * num), std::vector<double>(3 * num)};
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++) v.rot[j][i] = s.truth[j][i];
        for (int k = 0; k < num; k++) {
            const double p[3] = {side(rng), side(rng), 0.0};
            double q[3], h[3];
            for (int j = 0; j < 3; j++) q[j] = s.truth[j][0] * p[0] + s.truth[j][1] * p[1] + s.truth[j][3];
            for (int j = 0; j < 3; j++)
                h[j] = camera.mat[j][0] * q[0] + camera.mat[j][1] * q[1] + camera.mat[j][2] * q[2];
            v.pos2d[2 * k]     = h[0] / h[2];
            v.pos2d[2 * k + 1] = h[1] / h[2];
            for (int j = 0; j < 3; j++) v.pos3d[3 * k + j] = p[j];
        }
        solves.push_back(std::move(v));
    }
    auto solve = general ? velmora::generalTranslation : velmora::solveTranslation;
    size_t n = 0;
    double trans[3];
    for (auto _ : state) {
        const Solve &v = solves[n++ % solves.size()];
        benchmark::DoNotOptimize(solve(v.rot, reinterpret_cast<const double(*)[2]>(v.pos2d.data()),
                                       reinterpret_cast<const double(*)[3]>(v.pos3d.data()), num,
                                       camera.mat, trans));
        benchmark::DoNotOptimize(trans);
    }
}

BENCHMARK(BM_GetTransMat)->Apply(perMarker);
BENCHMARK(BM_GetTransMatCont)->Apply(perMarker);
BENCHMARK(BM_ModifyMatrix)->Apply(perMarker);
BENCHMARK(BM_SolveTranslation)->ArgNames({"general", "num"})
    ->ArgsProduct({{1, 0}, {4, 120}})
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
