// A tracker handle against the specified functions on the twelve 640 x 480
// sets: detection of each frame and the pose of its marker, by
// arDetectMarkerLite and arGetTransMat on the default tracker, by
// arTrackerDetect and arTrackerGetTransMat on packed RGB frames, and the same
// on BGRA frames, which the tracker converts first. A table of microseconds a
// frame and their ratios to the specified functions closes the output.
//
// The paths are timed side by side: a set is cut into short batches, each
// batch is run by every path in turn (in every order by turns), over several
// passes; a path's time is the sum over the batches of
// their median pass, so that a burst of load hits the paths alike or is voted
// out. Each path reads frames of its own, so that none finds them in the
// cache because another path has just read them. For steadier figures pin the run to a core: taskset -c 2 build/bench/tracker_bench
#include <AR/ar.h>
#include <AR/tracker.h>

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
#include "tracker_testing.h"

namespace {

using velmora::kRefineSets;
using velmora::kSetSpecs;
using velmora::median;

constexpr int kFramesPerSet = 50;
constexpr int kBatchFrames  = 5;
constexpr int kBatches      = kFramesPerSet / kBatchFrames;
constexpr int kPasses       = 18;   // three times each order
constexpr int kThreshold    = 100;
static_assert(kFramesPerSet % kBatchFrames == 0, "the batches cover the set");

enum Path { kSpecified, kTrackerRgb, kTrackerBgra, kPaths };
constexpr const char *kPathNames[kPaths] = {"specified", "tracker RGB", "tracker BGRA"};

std::vector<ARUint8> asBgra(const velmora::RgbImage &image)
{
    std::vector<ARUint8> out(image.pixels.size() / 3 * 4);
    for (size_t p = 0; p < image.pixels.size() / 3; p++) {
        out[4 * p]     = image.pixels[3 * p + 2];
        out[4 * p + 1] = image.pixels[3 * p + 1];
        out[4 * p + 2] = image.pixels[3 * p];
        out[4 * p + 3] = 255;
    }
    return out;
}

// A set rendered for the run, each path's frames apart.
struct TimedSet {
    int spec;
    velmora::MarkerSet set;                   // the specified functions' frames
    std::vector<velmora::RgbImage> rgb;       // the tracker's copy
    std::vector<std::vector<ARUint8>> bgra;   // the frames as BGRA
    std::array<double, kPaths> us_per_frame{};

    void render(const ARParam &camera)
    {
        set = velmora::renderSet(camera, kRefineSets[spec].band, kRefineSets[spec].look(),
                                 kFramesPerSet, static_cast<uint32_t>(100 + spec));
        for (const velmora::RenderedFrame &f : set.frames) {
            rgb.push_back(f.image);
            bgra.push_back(asBgra(f.image));
        }
    }
    void release()
    {
        set.frames.clear();
        rgb.clear();
        bgra.clear();
    }
};

const double kOrigin[2] = {0.0, 0.0};

// What the viewers do with a frame: detect, then pose the template's best marker.
void specifiedFrame(velmora::RenderedFrame &frame, int slot)
{
    ARMarkerInfo *markers = nullptr;
    int count             = 0;
    if (arDetectMarkerLite(frame.image.pixels.data(), kThreshold, &markers, &count) < 0) return;
    const ARMarkerInfo *best = velmora::bestOfTemplate(markers, count, slot);
    if (best == nullptr) return;
    double conv[3][4];
    ARMarkerInfo marker = *best;
    benchmark::DoNotOptimize(
        arGetTransMat(&marker, const_cast<double *>(kOrigin), velmora::kSetMarkerWidth, conv));
    benchmark::DoNotOptimize(conv);
}

void trackerFrame(ARTracker *t, const ARTrackerFrame &frame, int slot)
{
    ARMarkerInfo *markers = nullptr;
    int count             = 0;
    if (arTrackerDetect(t, &frame, &markers, &count) != AR_TRACKER_OK) return;
    const ARMarkerInfo *best = velmora::bestOfTemplate(markers, count, slot);
    if (best == nullptr) return;
    double conv[3][4], err;
    benchmark::DoNotOptimize(
        arTrackerGetTransMat(t, best, kOrigin, velmora::kSetMarkerWidth, conv, &err));
    benchmark::DoNotOptimize(conv);
}

struct Runner {
    ARTracker *tracker;
    int slot;

    double timeBatch(TimedSet &timed, int batch, Path path) const
    {
        const auto start = std::chrono::steady_clock::now();
        for (int f = batch * kBatchFrames; f < (batch + 1) * kBatchFrames; f++) {
            velmora::RenderedFrame &frame  = timed.set.frames[f];
            const velmora::RgbImage &image = timed.rgb[f];
            switch (path) {
            case kSpecified: specifiedFrame(frame, slot); break;
            case kTrackerRgb: trackerFrame(tracker, velmora::rgbFrame(image), slot); break;
            case kTrackerBgra:
                trackerFrame(tracker,
                             {timed.bgra[f].data(), image.width, image.height,
                              static_cast<ptrdiff_t>(image.width) * 4, AR_PIXEL_FORMAT_BGRA},
                             slot);
                break;
            case kPaths: break;
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count();
    }
};

struct Bench {
    TimedSet *timed;
    Runner runner;
};

// Every order of the three paths, taken in turn: each path follows each other
// one as often, whatever that one leaves in the cache.
constexpr std::array<std::array<Path, kPaths>, 6> kOrders = {{
    {kSpecified, kTrackerRgb, kTrackerBgra},
    {kSpecified, kTrackerBgra, kTrackerRgb},
    {kTrackerRgb, kSpecified, kTrackerBgra},
    {kTrackerRgb, kTrackerBgra, kSpecified},
    {kTrackerBgra, kSpecified, kTrackerRgb},
    {kTrackerBgra, kTrackerRgb, kSpecified},
}};

// One iteration is one batch by every path, back to back.
void sideBySide(benchmark::State &state, Bench bench)
{
    const ARParam camera = velmora::ourCamera();
    bench.timed->render(camera);
    arInitCparam(&bench.timed->set.camera);
    std::array<std::vector<std::vector<double>>, kPaths> seconds;   // [path][batch][pass]
    for (auto &by_batch : seconds) by_batch.assign(kBatches, std::vector<double>());
    int iteration = 0;
    for (auto _ : state) {
        const int batch = iteration % kBatches, pass = iteration / kBatches;
        for (const Path path : kOrders[(batch + pass) % kOrders.size()])
            seconds[path][batch].push_back(bench.runner.timeBatch(*bench.timed, batch, path));
        iteration++;
    }
    for (int path = 0; path < kPaths; path++) {
        double total = 0.0;
        for (const std::vector<double> &passes : seconds[path]) total += median(passes);
        bench.timed->us_per_frame[path] = 1e6 * total / kFramesPerSet;
    }
    bench.timed->release();
    const std::array<double, kPaths> &us = bench.timed->us_per_frame;
    state.counters["specified_us"]       = us[kSpecified];
    state.counters["tracker/specified"]  = us[kTrackerRgb] / us[kSpecified];
    state.counters["bgra/specified"]     = us[kTrackerBgra] / us[kSpecified];
}

void printTable(const std::vector<TimedSet> &timed)
{
    std::printf("\n%-13s %12s %12s %12s %10s %10s\n", "set", "specified us", "tracker us",
                "BGRA us", "tracker/sp", "BGRA/sp");
    double log_sum[kPaths] = {};
    for (int s = 0; s < kSetSpecs; s++) {
        const std::array<double, kPaths> &us = timed[s].us_per_frame;
        std::printf("%-13s %12.1f %12.1f %12.1f %10.3f %10.3f\n", kRefineSets[s].name,
                    us[kSpecified], us[kTrackerRgb], us[kTrackerBgra],
                    us[kTrackerRgb] / us[kSpecified], us[kTrackerBgra] / us[kSpecified]);
        for (int p = 0; p < kPaths; p++) log_sum[p] += std::log(us[p] / us[kSpecified]);
    }
    std::printf("%-13s %12s %12s %12s %10.3f %10.3f   (geometric means)\n", "all", "", "", "",
                std::exp(log_sum[kTrackerRgb] / kSetSpecs),
                std::exp(log_sum[kTrackerBgra] / kSetSpecs));
    std::printf("paths: %s, %s, %s\n", kPathNames[0], kPathNames[1], kPathNames[2]);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    velmora::resetIdentification();
    const std::string pattern = velmora::dataFile("4x4_95.patt");
    const int slot            = arLoadPatt(pattern.c_str());
    const ARParam camera      = velmora::ourCamera();
    velmora::TrackerPtr tracker(arTrackerCreate());
    ARTrackerSettings settings;
    arTrackerDefaultSettings(&settings);
    settings.useHistory = 0;   // as arDetectMarkerLite
    if (slot < 0 || arTrackerLoadPattern(tracker.get(), pattern.c_str()) != slot ||
        arTrackerSetSettings(tracker.get(), &settings) != AR_TRACKER_OK ||
        arTrackerSetCamera(tracker.get(), &camera) != AR_TRACKER_OK) {
        std::fprintf(stderr, "tracker_bench: cannot set up with Data/4x4_95.patt: %s\n",
                     arTrackerLastError(tracker.get()));
        return 1;
    }

    std::vector<TimedSet> timed(kSetSpecs);
    for (int s = 0; s < kSetSpecs; s++) timed[s].spec = s;
    for (int s = 0; s < kSetSpecs; s++)
        benchmark::RegisterBenchmark(
            (std::string("BM_TrackerPaths/") + kRefineSets[s].name).c_str(), sideBySide,
            Bench{&timed[s], {tracker.get(), slot}})
            ->Iterations(kBatches * kPasses)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    printTable(timed);
    velmora::resetIdentification();
    return 0;
}
