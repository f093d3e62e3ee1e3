// Detection on cluttered frames: labeling alone, candidate search alone, and
// the tracker's detection with the pose of every identified marker (all at
// once), with each kernel path, with and without the border check, with
// refined corners, and on several threads; at 640 x 480 with one marker,
// 1920 x 1080 with 100, 3840 x 2160 with 100 and 1920 x 1080 with one.
#include <AR/ar.h>
#include <AR/tracker.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>
#include <utility>

#include "arKernels.h"
#include "arLimits.h"
#include "arSampling.h"
#include "arTracker.h"
#include "busy_scene.h"
#include "dark_frame.h"
#include "sample_scene.h"
#include "statistics.h"
#include "tracker_testing.h"

namespace {

using velmora::Kernels;

struct Scene {
    velmora::BusySceneSpec spec;
    velmora::RenderedFrame frame;
};

const Scene &scene(int which)
{
    static std::map<int, Scene> scenes;
    auto found = scenes.find(which);
    if (found != scenes.end()) return found->second;
    velmora::BusySceneSpec spec;
    if (which >= 1) {
        spec.width   = which == 2 ? 3840 : 1920;
        spec.height  = which == 2 ? 2160 : 1080;
        spec.markers = which == 3 ? 1 : 100;
    }
    Scene s{spec, velmora::renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data")};
    return scenes.emplace(which, std::move(s)).first->second;
}

bool choose(benchmark::State &state)
{
    const Kernels k = state.range(1) == 0 ? Kernels::kScalar : Kernels::kAvx2;
    if (velmora::useKernels(k)) return true;
    state.SkipWithError("the processor lacks this path");
    return false;
}

void BM_Labeling(benchmark::State &state)
{
    if (!choose(state)) return;
    Scene image = scene(static_cast<int>(state.range(0)));
    arImXsize   = image.frame.image.width;
    arImYsize   = image.frame.image.height;
    velmora::Labels l;
    for (auto _ : state) {
        l = velmora::labelImage(image.frame.image.pixels.data());
        benchmark::DoNotOptimize(l.image);
    }
    state.counters["regions"] = l.num;
}

// A tracker's labeling alone, on 1 to 8 threads (in bands of rows from 1 Mpx).
void BM_LabelingThreads(benchmark::State &state)
{
    velmora::useKernels(velmora::processorHas(Kernels::kAvx2) ? Kernels::kAvx2 : Kernels::kScalar);
    const Scene     &s = scene(static_cast<int>(state.range(0)));
    velmora::Tracker t;
    arTrackerDefaultSettings(&t.settings);
    t.settings.threads = static_cast<int>(state.range(1));
    const velmora::Frame frame =
        velmora::packedFrame(s.frame.image.pixels.data(), s.frame.image.width, s.frame.image.height);
    velmora::Regions regions{};
    for (auto _ : state) {
        if (velmora::label(t, frame, 100, nullptr, regions) != velmora::Status::kDone) {
            state.SkipWithError("labeling failed");
            return;
        }
        benchmark::DoNotOptimize(regions.limage);
    }
    state.counters["regions"] = regions.label_num;
}

// Candidate search alone on the frame's labels, keeping the first 30 (the
// default) or the largest AR_SQUARE_CAPACITY.
void BM_Candidates(benchmark::State &state)
{
    Scene image = scene(static_cast<int>(state.range(0)));
    arImXsize   = image.frame.image.width;
    arImYsize   = image.frame.image.height;
    const velmora::Labels l = velmora::labelImage(image.frame.image.pixels.data());
    const int kept_before   = arDetectSquareMax;
    arDetectSquareMax       = static_cast<int>(state.range(1));
    int count = 0;
    for (auto _ : state) {
        ARMarkerInfo2 *c = arDetectMarker2(l.image, l.num, l.ref, l.area, l.pos, l.clip,
                                           velmora::kDefaultAreaMax, velmora::kDefaultAreaMin, 1.0,
                                           &count);
        benchmark::DoNotOptimize(c);
    }
    arDetectSquareMax         = kept_before;
    state.counters["regions"] = l.num;
    state.counters["found"]   = count;
}

// Candidate search alone on a tracker of 1 to 8 threads, keeping the
// largest AR_SQUARE_CAPACITY.
void BM_CandidateThreads(benchmark::State &state)
{
    const Scene    &s = scene(static_cast<int>(state.range(0)));
    velmora::Tracker t;
    arTrackerDefaultSettings(&t.settings);
    t.settings.squareMax = AR_SQUARE_CAPACITY;
    t.settings.threads   = static_cast<int>(state.range(1));
    const velmora::Frame frame = velmora::packedFrame(s.frame.image.pixels.data(),
                                                      s.frame.image.width, s.frame.image.height);
    velmora::Regions regions;
    velmora::label(t, frame, t.settings.threshold, nullptr, regions);
    const velmora::WorkingSize size = velmora::workingSize(frame, t.settings.imageProcMode);
    int count = 0;
    for (auto _ : state)
        velmora::findCandidates(t, regions, size, {t.settings.areaMax, t.settings.areaMin, 1.0},
                                count);
    state.counters["found"] = count;
}

// A tracker with the scene's camera and our templates that detects the
// frame and poses every marker it identifies.
class PosingTracker {
public:
    PosingTracker(const Scene &s, int border_check, int threads, int refine)
        : t_(arTrackerCreate()), frame_(velmora::rgbFrame(s.frame.image))
    {
        ARTrackerSettings settings;
        arTrackerDefaultSettings(&settings);
        settings.squareMax        = AR_SQUARE_CAPACITY;
        settings.useHistory       = 0;
        settings.borderCheck      = border_check;
        settings.threads          = threads;
        settings.cornerRefineMode = refine;
        // The default area limit suits 640 x 480; scaled to the frame, as velmora-track does.
        settings.areaMax = static_cast<int>(static_cast<long long>(settings.areaMax) *
                                            s.spec.width * s.spec.height / (640 * 480));
        arTrackerSetSettings(t_.get(), &settings);
        const ARParam camera = velmora::busyCamera(s.spec);
        arTrackerSetCamera(t_.get(), &camera);
        for (const char *name : velmora::kSamplePatterns)
            arTrackerLoadPattern(t_.get(), velmora::dataFile(name).c_str());
    }

    // The markers identified and posed.
    int run()
    {
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        arTrackerDetect(t_.get(), &frame_, &markers, &count);
        conv_.resize(12 * static_cast<size_t>(count));
        errors_.resize(static_cast<size_t>(count));
        const double center[2] = {0.0, 0.0};
        arTrackerGetTransMats(t_.get(), markers, count, center, velmora::kPoseWidth,
                              reinterpret_cast<double (*)[3][4]>(conv_.data()), errors_.data());
        int identified = 0;
        for (int i = 0; i < count; i++) identified += errors_[i] >= 0.0;
        return identified;
    }

private:
    velmora::TrackerPtr  t_;
    ARTrackerFrame       frame_;
    std::vector<double>  conv_, errors_;
};

void detectAndPose(benchmark::State &state, int scene_index, int border_check, int threads)
{
    PosingTracker t(scene(scene_index), border_check, threads, 0);
    int identified = 0;
    for (auto _ : state) identified = t.run();
    state.counters["identified"] = identified;
}

void BM_DetectAndPose(benchmark::State &state)
{
    if (!choose(state)) return;
    detectAndPose(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(2)), 1);
}

// The fastest kernels, on 1 to 8 threads.
void BM_DetectThreads(benchmark::State &state)
{
    velmora::useKernels(velmora::processorHas(Kernels::kAvx2) ? Kernels::kAvx2 : Kernels::kScalar);
    detectAndPose(state, static_cast<int>(state.range(0)), 0, static_cast<int>(state.range(1)));
}

// Refined corners against the default ones, on the fastest kernels and one
// thread: the two modes take turns frame by frame, so that the load of a
// shared machine weighs on both alike. The time is the refined mode's; the
// counters give the default mode's median and the ratio of the medians.
void BM_DetectRefined(benchmark::State &state)
{
    velmora::useKernels(velmora::processorHas(Kernels::kAvx2) ? Kernels::kAvx2 : Kernels::kScalar);
    const Scene &s = scene(static_cast<int>(state.range(0)));
    PosingTracker plain(s, 0, 1, 0), refined(s, 0, 1, 1);
    std::vector<double> plain_s, refined_s;
    int identified = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        plain.run();
        const auto t1 = std::chrono::steady_clock::now();
        identified = refined.run();
        const auto t2 = std::chrono::steady_clock::now();
        plain_s.push_back(std::chrono::duration<double>(t1 - t0).count());
        refined_s.push_back(std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(refined_s.back());
    }
    const double plain_median = velmora::median(plain_s), refined_median = velmora::median(refined_s);
    state.counters["default_us"] = 1e6 * plain_median;
    state.counters["ratio"]      = refined_median / plain_median;
    state.counters["identified"] = identified;
}

// Pushes the caches' contents out to memory, as other work between frames does.
void flushCaches()
{
    static std::vector<unsigned char> other(64 << 20, 1);
    for (size_t i = 0; i < other.size(); i += 64) other[i]++;
    benchmark::ClobberMemory();
}

// Each frame after other work, as a camera's frames come: `after` 0 back to
// back, 1 after 64 MB of other memory traffic, 2 after a 5 ms sleep (the
// frame's bytes read again just before, as a capture would leave them).
void BM_DetectAfter(benchmark::State &state)
{
    velmora::useKernels(velmora::processorHas(Kernels::kAvx2) ? Kernels::kAvx2 : Kernels::kScalar);
    const Scene &s = scene(static_cast<int>(state.range(0)));
    PosingTracker t(s, 0, static_cast<int>(state.range(1)), 0);
    const int after = static_cast<int>(state.range(2));
    int identified = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (after == 1) flushCaches();
        if (after == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        unsigned sum = 0;
        for (unsigned char byte : s.frame.image.pixels) sum += byte;
        benchmark::DoNotOptimize(sum);
        state.ResumeTiming();
        identified = t.run();
    }
    state.counters["identified"] = identified;
}

// The contour's markers of a scene, as refinement receives them.
std::vector<ARMarkerInfo> contourMarkers(const Scene &s)
{
    velmora::TrackerPtr t(arTrackerCreate());
    ARTrackerSettings settings;
    arTrackerDefaultSettings(&settings);
    settings.squareMax  = AR_SQUARE_CAPACITY;
    settings.useHistory = 0;
    arTrackerSetSettings(t.get(), &settings);
    const ARParam camera = velmora::busyCamera(s.spec);
    arTrackerSetCamera(t.get(), &camera);
    const ARTrackerFrame frame = velmora::rgbFrame(s.frame.image);
    ARMarkerInfo *markers = nullptr;
    int count = 0;
    arTrackerDetect(t.get(), &frame, &markers, &count);
    return {markers, markers + count};
}

// Refinement and the sampling from its corners alone, on every marker of a
// scene (the frame mostly out of the caches when `cold`, as after labeling a large frame).
void refinementStages(benchmark::State &state, bool sample)
{
    velmora::useKernels(velmora::processorHas(Kernels::kAvx2) ? Kernels::kAvx2 : Kernels::kScalar);
    const Scene &s = scene(static_cast<int>(state.range(0)));
    const bool cold = state.range(1) != 0;
    const std::vector<ARMarkerInfo> contour = contourMarkers(s);
    const ARParam camera = velmora::busyCamera(s.spec);
    const velmora::Lens lens(camera.dist_factor);
    const velmora::Frame frame = velmora::packedFrame(s.frame.image.pixels.data(),
                                                      s.frame.image.width, s.frame.image.height);
    std::vector<ARMarkerInfo> refined = contour;
    velmora::refineMarkerCorners(frame, lens, 1, refined.data(), static_cast<int>(refined.size()));
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            flushCaches();
            state.ResumeTiming();
        }
        if (sample) {
            velmora::SamplePattern pattern;
            for (const ARMarkerInfo &m : refined) {
                velmora::samplePatternAt(frame, m.vertex, lens, pattern);
                benchmark::DoNotOptimize(pattern);
            }
        } else {
            std::vector<ARMarkerInfo> work = contour;
            velmora::refineMarkerCorners(frame, lens, 1, work.data(), static_cast<int>(work.size()));
            benchmark::DoNotOptimize(work.data());
        }
    }
    state.counters["markers"] = static_cast<double>(contour.size());
}

void BM_RefineCorners(benchmark::State &state) { refinementStages(state, false); }
void BM_SampleFromCorners(benchmark::State &state) { refinementStages(state, true); }

void paths(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"scene", "avx2"});
    for (int scene : {0, 1})
        for (int avx2 : {0, 1}) b->Args({scene, avx2});
    b->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Labeling)->Apply(paths);
void checks(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"scene", "avx2", "check"});
    for (int scene : {0, 1})
        for (int avx2 : {0, 1})
            for (int check : {0, 1}) b->Args({scene, avx2, check});
    b->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_DetectAndPose)->Apply(checks);
BENCHMARK(BM_LabelingThreads)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{1, 2}, {1, 2, 4, 8}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Candidates)
    ->ArgNames({"scene", "kept"})
    ->ArgsProduct({{0, 1}, {AR_SQUARE_MAX, AR_SQUARE_CAPACITY}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CandidateThreads)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectThreads)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4, 8}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectAfter)
    ->ArgNames({"scene", "threads", "after"})
    ->ArgsProduct({{0, 3}, {1, 4}, {0, 1, 2}})
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefineCorners)
    ->ArgNames({"scene", "cold"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(40)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleFromCorners)
    ->ArgNames({"scene", "cold"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(40)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectRefined)
    ->ArgName("scene")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
