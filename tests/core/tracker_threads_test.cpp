// Trackers on several threads at once, each with its own settings and
// history, all reading one shared template store: every thread gets exactly
// what the same tracker gets on its own. Runs under ThreadSanitizer too.
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "render.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

constexpr int kThreads = 4;
constexpr int kFrames  = 3;
constexpr int kPasses  = 2;   // over the frames, so that the threads overlap for longer

// Two ways to track, taken in turn by the threads.
ARTrackerSettings settingsFor(int way)
{
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    if (way % 2 == 1) {
        s.imageProcMode    = AR_IMAGE_PROC_HALF_SIZE;
        s.cornerRefineMode = 1;
        s.thresholdMode    = AR_TRACKER_THRESHOLD_OTSU;
        s.matchingPCAMode  = AR_MATCHING_PCA_ON;
    }
    return s;
}

TrackerPtr makeTracker(int way, const ARParam &camera, ARPatternStore *store)
{
    TrackerPtr t(arTrackerCreate());
    const ARTrackerSettings s = settingsFor(way);
    EXPECT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    EXPECT_EQ(arTrackerSetCamera(t.get(), &camera), AR_TRACKER_OK);
    EXPECT_EQ(arTrackerUsePatternStore(t.get(), store), AR_TRACKER_OK);
    return t;
}

std::vector<Detected> track(ARTracker *t, const std::vector<RenderedFrame> &frames)
{
    std::vector<Detected> run;
    for (int pass = 0; pass < kPasses; pass++)
        for (const RenderedFrame &f : frames) run.push_back(trackerDetection(t, rgbFrame(f.image)));
    return run;
}

TEST(TrackerThreads, TrackersOnSeveralThreadsGiveWhatEachGivesAlone)
{
    const SampleScene scene(VELMORA_SOURCE_DIR "/Data");
    std::vector<RenderedFrame> frames;
    for (int n = 0; n < kFrames; n++) frames.push_back(scene.render(40 * n));

    // Five templates, so that PCA matching has its principal axes.
    StorePtr store(arPatternStoreCreate());
    for (const char *name : kSamplePatterns)
        ASSERT_GE(arPatternStoreLoad(store.get(), dataFile(name).c_str()), 0);

    std::vector<std::vector<Detected>> alone(kThreads), together(kThreads);
    for (int i = 0; i < kThreads; i++) {
        TrackerPtr t = makeTracker(i, scene.camera(), store.get());
        alone[i]     = track(t.get(), frames);
    }

    std::vector<TrackerPtr> trackers;
    for (int i = 0; i < kThreads; i++)
        trackers.push_back(makeTracker(i, scene.camera(), store.get()));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            together[i] = track(trackers[i].get(), frames);
        });
    }
    go.store(true);
    for (std::thread &thread : threads) thread.join();

    for (int i = 0; i < kThreads; i++) {
        ASSERT_EQ(together[i].size(), alone[i].size());
        for (size_t n = 0; n < alone[i].size(); n++) {
            EXPECT_FALSE(alone[i][n].markers.empty()) << "thread " << i << ", frame " << n;
            EXPECT_TRUE(sameDetection(together[i][n], alone[i][n]))
                << "thread " << i << ", frame " << n;
        }
    }
}

}  // namespace
}  // namespace velmora
