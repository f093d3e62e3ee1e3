// One tracker's detection on several threads gives what it gives on one, bit
// for bit, on large cluttered frames with many markers, with and without
// corner refinement. Runs under ThreadSanitizer too.
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include "busy_scene.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

Detected detectWith(const BusySceneSpec &spec, const RenderedFrame &frame, int threads, int refine)
{
    TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.threads          = threads;
    s.cornerRefineMode = refine;
    s.squareMax        = AR_SQUARE_CAPACITY;
    EXPECT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    const ARParam camera = busyCamera(spec);
    EXPECT_EQ(arTrackerSetCamera(t.get(), &camera), AR_TRACKER_OK);
    for (const char *name : kSamplePatterns)
        EXPECT_GE(arTrackerLoadPattern(t.get(), dataFile(name).c_str()), 0);
    trackerDetection(t.get(), rgbFrame(frame.image));   // the pool is kept between frames
    return trackerDetection(t.get(), rgbFrame(frame.image));
}

TEST(DetectThreads, AnyNumberOfThreadsGivesWhatOneGives)
{
    for (const auto &[width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        BusySceneSpec spec;
        spec.width       = width;
        spec.height      = height;
        spec.markers     = 60;
        spec.supersample = 1;
        const RenderedFrame frame = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
        for (int refine : {0, 1}) {
            const Detected one = detectWith(spec, frame, 1, refine);
            EXPECT_GE(one.markers.size(), 40u);
            for (int threads : {2, 4, 8})
                EXPECT_TRUE(sameDetection(detectWith(spec, frame, threads, refine), one))
                    << width << " x " << height << ", " << threads << " threads, refine " << refine;
        }
    }
}

TEST(DetectThreads, ThreadCountIsChecked)
{
    TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    EXPECT_EQ(s.threads, 1);
    for (int bad : {0, -1, 65}) {
        s.threads = bad;
        EXPECT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_ERROR_ARGUMENT) << bad;
    }
}

}  // namespace
}  // namespace velmora
