// What a full lens model costs detection: frames rendered through a strong
// webcam lens and a fisheye, detected by a tracker with the lens camera and,
// as today, with a camera file's one-term model, contour and refined corners
// alike. Our model cannot be fitted to the fisheye; its camera file has the
// same matrix and a slight radial term, so that detection does the work it
// does with any camera file (one without distortion skips the lens). The paths run
// in turns over several passes, each path's time is its median pass; a table
// of microseconds a frame and their ratio closes the output. Google Benchmark
// times the parts: setting a lens camera (its lookup is built), one point
// moved each way, and the contour pixels of edges moved at once.
// For steadier figures pin the run to a core: taskset -c 2 build/bench/lens_bench
#include <AR/lens.h>
#include <AR/tracker.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "arKernels.h"
#include "arLens.h"
#include "lens_render.h"
#include "statistics.h"
#include "tracker_testing.h"

namespace {

using namespace velmora;

constexpr int    kFrames = 30;
constexpr int    kPasses = 15;
constexpr double kWidth  = 80.0;

std::vector<RenderedFrame> lensFrames(const LensRenderer &renderer)
{
    std::mt19937 rng(11);
    RandomPoseRange range;
    range.min_distance = 280.0;
    range.max_distance = 900.0;
    range.paper_mm = 20.0;
    std::vector<RenderedFrame> frames;
    for (int n = 0; n < kFrames; ++n) {
        PlacedMarker placed;
        placed.design = gridDesign(95);
        placed.width = kWidth;
        randomPose(renderer.pinhole(), kWidth, rng, placed.pose, range);
        RenderOptions look;
        look.noise_sigma = 3.0;
        look.seed = 200 + n;
        frames.push_back(renderer.render({placed}, look));
    }
    return frames;
}

TrackerPtr tracker(int refine)
{
    TrackerPtr t(arTrackerCreate());
    arTrackerLoadPattern(t.get(), dataFile("4x4_95.patt").c_str());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.useHistory = 0;
    s.cornerRefineMode = refine;
    arTrackerSetSettings(t.get(), &s);
    return t;
}

// Microseconds a frame for one pass: detection and the pose of every marker.
double pass(ARTracker *t, const std::vector<RenderedFrame> &frames)
{
    const auto start = std::chrono::steady_clock::now();
    for (const RenderedFrame &f : frames) {
        const ARTrackerFrame in = rgbFrame(f.image);
        ARMarkerInfo *markers;
        int count;
        arTrackerDetect(t, &in, &markers, &count);
        for (int i = 0; i < count; ++i) {
            double conv[3][4], err;
            const double origin[2] = {0.0, 0.0};
            if (markers[i].id >= 0) arTrackerGetTransMat(t, &markers[i], origin, kWidth, conv, &err);
        }
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(frames.size());
}

// Our file's radial model nearest the webcam lens, as today's camera.
ARParam oneTermWebcam()
{
    return oneTermCamera(webcamLens());
}

void compare(const char *name, const ARLensCamera &lens, const ARParam &today)
{
    const LensRenderer renderer(lens);
    const std::vector<RenderedFrame> frames = lensFrames(renderer);
    for (const int refine : {0, 1}) {
        TrackerPtr with_file = tracker(refine), with_lens = tracker(refine);
        arTrackerSetCamera(with_file.get(), &today);
        arTrackerSetLensCamera(with_lens.get(), &lens);
        std::vector<double> file_us, lens_us;
        for (int p = 0; p < kPasses; ++p) {
            if (p % 2 == 0) {
                file_us.push_back(pass(with_file.get(), frames));
                lens_us.push_back(pass(with_lens.get(), frames));
            } else {
                lens_us.push_back(pass(with_lens.get(), frames));
                file_us.push_back(pass(with_file.get(), frames));
            }
        }
        const double file = median(file_us), full = median(lens_us);
        std::printf("%-8s %-8s %12.1f %12.1f %8.3f\n", name, refine ? "refined" : "contour", file, full,
                    full / file);
    }
}

void BM_SetLensCamera(benchmark::State &state)
{
    const ARLensCamera lens = state.range(0) == 0 ? webcamLens() : fisheyeLens();
    TrackerPtr t(arTrackerCreate());
    for (auto _ : state) benchmark::DoNotOptimize(arTrackerSetLensCamera(t.get(), &lens));
}
BENCHMARK(BM_SetLensCamera)->ArgName("fisheye")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One point each way over the frame, with the lens camera and with a camera
// file's model, after a detection has set the camera up.
void BM_MovePoint(benchmark::State &state)
{
    TrackerPtr t(arTrackerCreate());
    const ARLensCamera lens = webcamLens();
    const ARParam file = oneTermWebcam();
    if (state.range(0) == 0) arTrackerSetCamera(t.get(), &file);
    else arTrackerSetLensCamera(t.get(), &lens);
    const std::vector<ARUint8> white(640 * 480 * 3, 255);
    const ARTrackerFrame frame = {white.data(), 640, 480, 640 * 3, AR_PIXEL_FORMAT_RGB};
    ARMarkerInfo *markers;
    int count;
    arTrackerDetect(t.get(), &frame, &markers, &count);
    const bool to_ideal = state.range(1) == 1;
    double u = 0.0, v = 0.0;
    for (auto _ : state) {
        double x, y;
        if (to_ideal) arTrackerObserv2Ideal(t.get(), u, v, &x, &y);
        else arTrackerIdeal2Observ(t.get(), u, v, &x, &y);
        benchmark::DoNotOptimize(x + y);
        u = u < 639.0 ? u + 7.3 : 0.0;
        v = v < 479.0 ? v + 3.1 : 0.0;
    }
}
BENCHMARK(BM_MovePoint)->ArgNames({"lens", "to_ideal"})->ArgsProduct({{0, 1}, {0, 1}});

// The contour pixels of a 200 px square's edges moved to ideal coordinates at
// once, as the edge fit does, through the camera file's model on each kernel
// path; the time per point is the figure.
void BM_ContourToIdeal(benchmark::State &state)
{
    const Kernels before = activeKernels();
    const Kernels path   = state.range(0) == 0 ? Kernels::kScalar : Kernels::kAvx2;
    if (!useKernels(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    const ARParam file = oneTermWebcam();
    std::vector<int> xs, ys;
    for (int k = 0; k < 200; ++k) {
        const int sides[4][2] = {{220 + k, 140}, {420, 140 + k}, {420 - k, 340}, {220, 340 - k}};
        for (const auto &p : sides) {
            xs.push_back(p[0]);
            ys.push_back(p[1]);
        }
    }
    std::vector<double> ideal(2 * xs.size());
    const Lens lens(file.dist_factor);
    for (auto _ : state) {
        lens.toIdeal(xs.data(), ys.data(), static_cast<int>(xs.size()), ideal.data());
        benchmark::DoNotOptimize(ideal.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(xs.size()));
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(state.iterations() * xs.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    useKernels(before);
}
BENCHMARK(BM_ContourToIdeal)->ArgName("avx2")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nlens     corners  camera file us  lens us   lens/file\n");
    compare("webcam", webcamLens(), oneTermWebcam());
    ARParam fisheye_file = LensRenderer(fisheyeLens()).pinhole();
    fisheye_file.dist_factor[2] = 1.0;
    compare("fisheye", fisheyeLens(), fisheye_file);
    benchmark::Shutdown();
}
