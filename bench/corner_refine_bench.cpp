// Sub-pixel corner refinement, off and on, on rendered sets of our marker with
// exact truth: near, far and steeply tilted, each clean, noisy, blurred and
// dim. Every set is measured for accuracy (corners, translation, rotation,
// detection) and timed for detection plus pose; a table of all of it closes
// the output.
//
// The two modes are timed side by side: a set is cut into short batches of
// frames, and every batch is run in one mode and straight after in the other
// (which goes first alternates), over several passes. A batch's time in a mode
// is its median over the passes, and a mode's time on the set is the sum of
// those medians, so that a burst of load on a shared machine hits both modes
// alike or is voted out. For steadier figures by hand, pin the run to one
// core: taskset -c 2 build/bench/corner_refine_bench
#include <AR/ar.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "refine_sets.h"
#include "statistics.h"

namespace {

using velmora::MarkerSet;
using velmora::median;
using velmora::SetFigures;

constexpr int kFramesPerSet = 100;
constexpr int kBatchFrames  = 5;    // about a millisecond a mode: shorter than the load's swings
constexpr int kBatches      = kFramesPerSet / kBatchFrames;
constexpr int kPasses       = 15;   // over the set in each mode; odd, so a median is one pass
constexpr int kModes[2]     = {0, 1};
static_assert(kFramesPerSet % kBatchFrames == 0, "the batches cover the set");

const auto &kSets = velmora::kRefineSets;
constexpr int kSetCount = velmora::kSetSpecs;

// A set, its template slot, and what timing it found: microseconds a frame in each mode.
struct TimedSet {
    MarkerSet set;
    int slot = -1;
    std::array<double, 2> us_per_frame = {NAN, NAN};
};

// Seconds that detection and pose of the batch's frames take in mode.
double timeBatch(TimedSet &timed, int batch, int mode)
{
    arCornerRefineMode = mode;
    const auto start = std::chrono::steady_clock::now();
    for (int f = batch * kBatchFrames; f < (batch + 1) * kBatchFrames; f++) {
        double conv[3][4];
        benchmark::DoNotOptimize(velmora::detectAndPose(timed.set.frames[f], timed.slot, conv));
        benchmark::DoNotOptimize(conv);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

// One iteration is one batch in both modes, back to back; the iterations run
// through the batches kPasses times.
void sideBySide(benchmark::State &state, TimedSet *timed)
{
    arInitCparam(&timed->set.camera);
    std::array<std::vector<std::vector<double>>, 2> seconds;   // [mode][batch][pass]
    for (auto &by_batch : seconds) by_batch.assign(kBatches, std::vector<double>());
    int iteration = 0;
    for (auto _ : state) {
        const int batch = iteration % kBatches, pass = iteration / kBatches;
        const int first = (batch + pass) % 2;
        for (int m = 0; m < 2; m++) {
            const int mode = kModes[(first + m) % 2];
            seconds[mode][batch].push_back(timeBatch(*timed, batch, mode));
        }
        iteration++;
    }
    arCornerRefineMode = 0;

    for (int mode : kModes) {
        double total = 0.0;
        for (const std::vector<double> &passes : seconds[mode]) total += median(passes);
        timed->us_per_frame[mode] = 1e6 * total / kFramesPerSet;
    }
    state.counters["off_us"] = timed->us_per_frame[0];
    state.counters["on_us"] = timed->us_per_frame[1];
    state.counters["on/off"] = timed->us_per_frame[1] / timed->us_per_frame[0];
}

void printTable(const std::vector<std::array<SetFigures, 2>> &figures,
                const std::vector<TimedSet> &timed)
{
    std::printf("\n%-13s %-8s %7s %6s %10s %10s %9s %10s %7s\n", "set", "corners", "found",
                "false", "corner px", "trans %", "rot deg", "us/frame", "on/off");
    for (int s = 0; s < kSetCount; s++) {
        const std::array<double, 2> &us = timed[s].us_per_frame;
        for (int mode : kModes) {
            const SetFigures &f = figures[s][mode];
            std::printf("%-13s %-8s %6.1f%% %6d %10.3f %10.3f %9.3f %10.1f %7.2f\n", kSets[s].name,
                        mode ? "refined" : "contour", 100.0 * f.found_rate(), f.false_ids,
                        f.corner_rms_px, f.translation_median_pct, f.rotation_median_deg,
                        us[mode], us[mode] / us[0]);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    velmora::resetIdentification();
    const int slot = arLoadPatt(VELMORA_SOURCE_DIR "/Data/4x4_95.patt");
    if (slot < 0) {
        std::fprintf(stderr, "corner_refine_bench: cannot load Data/4x4_95.patt\n");
        return 1;
    }

    const ARParam camera = velmora::ourCamera();
    std::vector<TimedSet> timed(kSetCount);
    std::vector<std::array<SetFigures, 2>> figures(kSetCount);
    for (int s = 0; s < kSetCount; s++) {
        timed[s].set = velmora::renderSet(camera, kSets[s].band, kSets[s].look(), kFramesPerSet,
                                          static_cast<uint32_t>(100 + s));
        timed[s].slot = slot;
        for (int mode : kModes) {
            arCornerRefineMode = mode;
            figures[s][mode] = velmora::measureSet(timed[s].set, slot);
        }
        arCornerRefineMode = 0;
    }

    for (int s = 0; s < kSetCount; s++)
        benchmark::RegisterBenchmark((std::string("BM_SideBySide/") + kSets[s].name).c_str(),
                                     sideBySide, &timed[s])
            ->Iterations(kBatches * kPasses)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    printTable(figures, timed);
    velmora::resetIdentification();
    return 0;
}
