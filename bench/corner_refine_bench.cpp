// Sub-pixel corner refinement, off and on, on rendered sets of our marker with
// exact truth: near, far and steeply tilted, each clean, noisy, blurred and
// dim. Every set is measured for accuracy (corners, translation, rotation,
// detection) and timed for detection plus pose, both modes side by side in
// one run; a table of all of it closes the output.
#include <AR/ar.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "refine_sets.h"

namespace {

using velmora::MarkerSet;
using velmora::SetFigures;

constexpr int kFramesPerSet = 100;
constexpr int kRepetitions  = 5;   // the table takes the median time
constexpr int kModes[2]     = {0, 1};

struct SetSpec {
    const char *name;
    velmora::PoseBand band;
    velmora::RenderOptions (*look)();
};
const SetSpec kSets[] = {
    {"near/clean", velmora::kNearBand, velmora::cleanLook},
    {"near/noise", velmora::kNearBand, velmora::noisyLook},
    {"near/blur", velmora::kNearBand, velmora::blurredLook},
    {"near/dim", velmora::kNearBand, velmora::dimLook},
    {"far/clean", velmora::kFarBand, velmora::cleanLook},
    {"far/noise", velmora::kFarBand, velmora::noisyLook},
    {"far/blur", velmora::kFarBand, velmora::blurredLook},
    {"far/dim", velmora::kFarBand, velmora::dimLook},
    {"tilted/clean", velmora::kTiltedBand, velmora::cleanLook},
    {"tilted/noise", velmora::kTiltedBand, velmora::noisyLook},
    {"tilted/blur", velmora::kTiltedBand, velmora::blurredLook},
    {"tilted/dim", velmora::kTiltedBand, velmora::dimLook},
};
constexpr int kSetCount = sizeof kSets / sizeof kSets[0];

std::string runName(int set, int mode)
{
    return std::string("BM_DetectAndPose/") + kSets[set].name + (mode ? "/refined" : "/contour");
}

// Detection and pose of one frame after another of the set, one frame an iteration.
void detectAndPoseLoop(benchmark::State &state, MarkerSet *set, int mode, int slot)
{
    arInitCparam(&set->camera);
    arCornerRefineMode = mode;
    size_t next = 0;
    for (auto _ : state) {
        double conv[3][4];
        benchmark::DoNotOptimize(velmora::detectAndPose(set->frames[next], slot, conv));
        benchmark::DoNotOptimize(conv);
        next = (next + 1) % set->frames.size();
    }
    arCornerRefineMode = 0;
}

// Keeps the median real time of every benchmark for the closing table.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median_us[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> median_us;
};

void printTable(const std::vector<std::array<SetFigures, 2>> &figures,
                const std::map<std::string, double> &median_us)
{
    std::printf("\n%-13s %-8s %7s %6s %10s %10s %9s %10s %7s\n", "set", "corners", "found",
                "false", "corner px", "trans %", "rot deg", "us/frame", "on/off");
    for (int s = 0; s < kSetCount; s++) {
        for (int mode : kModes) {
            const SetFigures &f = figures[s][mode];
            const auto time = median_us.find(runName(s, mode));
            const auto off = median_us.find(runName(s, 0));
            const double us = time == median_us.end() ? NAN : time->second;
            const double ratio = off == median_us.end() ? NAN : us / off->second;
            std::printf("%-13s %-8s %6.1f%% %6d %10.3f %10.3f %9.3f %10.1f %7.2f\n", kSets[s].name,
                        mode ? "refined" : "contour", 100.0 * f.found_rate(), f.false_ids,
                        f.corner_rms_px, f.translation_median_pct, f.rotation_median_deg, us,
                        mode ? ratio : 1.0);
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
    std::vector<MarkerSet> sets;
    std::vector<std::array<SetFigures, 2>> figures(kSetCount);
    for (int s = 0; s < kSetCount; s++) {
        sets.push_back(velmora::renderSet(camera, kSets[s].band, kSets[s].look(), kFramesPerSet,
                                          static_cast<uint32_t>(100 + s)));
        for (int mode : kModes) {
            arCornerRefineMode = mode;
            figures[s][mode] = velmora::measureSet(sets[s], slot);
        }
        arCornerRefineMode = 0;
    }

    for (int s = 0; s < kSetCount; s++)
        for (int mode : kModes)
            benchmark::RegisterBenchmark(runName(s, mode).c_str(), detectAndPoseLoop, &sets[s],
                                         mode, slot)
                ->Unit(benchmark::kMicrosecond)
                ->Repetitions(kRepetitions)
                ->ReportAggregatesOnly(true);
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printTable(figures, collector.median_us);
    velmora::resetIdentification();
    return 0;
}
