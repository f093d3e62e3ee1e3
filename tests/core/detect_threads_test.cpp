// One tracker's detection on several threads gives what it gives on one, bit
// for bit, on large cluttered frames with many markers, with and without
// corner refinement, keeping the first 30 candidates or the largest, at full
// and half size. Runs under ThreadSanitizer too.
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "busy_scene.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

struct Choice {
    int refine        = 0;
    int squareMax     = AR_SQUARE_CAPACITY;
    int imageProcMode = AR_IMAGE_PROC_FULL_SIZE;
};

Detected detectWith(const BusySceneSpec &spec, const RenderedFrame &frame, int threads,
                    const Choice &choice)
{
    TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.threads          = threads;
    s.cornerRefineMode = choice.refine;
    s.squareMax        = choice.squareMax;
    s.imageProcMode    = choice.imageProcMode;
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
            const Detected one = detectWith(spec, frame, 1, {refine});
            EXPECT_GE(one.markers.size(), 40u);
            for (int threads : {2, 4, 8})
                EXPECT_TRUE(sameDetection(detectWith(spec, frame, threads, {refine}), one))
                    << width << " x " << height << ", " << threads << " threads, refine " << refine;
        }
    }
}

// The candidates traced on the threads, then chosen in label order: the first
// 30 (the default, most of them before the last label is reached) or the
// largest, at full and half size, on a desk crowded enough for the threads.
TEST(DetectThreads, CandidatesTracedOnThreadsAreChosenAsOnOne)
{
    BusySceneSpec spec;
    spec.width       = 1920;
    spec.height      = 1080;
    spec.markers     = 100;
    spec.shapes      = 80;
    spec.supersample = 1;
    const RenderedFrame frame = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
    const Choice choices[] = {{0, AR_SQUARE_MAX, AR_IMAGE_PROC_FULL_SIZE},
                              {0, AR_SQUARE_MAX, AR_IMAGE_PROC_HALF_SIZE},
                              {0, AR_SQUARE_CAPACITY, AR_IMAGE_PROC_HALF_SIZE}};
    for (const Choice &c : choices) {
        const Detected one = detectWith(spec, frame, 1, c);
        EXPECT_GE(one.markers.size(), 25u);
        for (int threads : {2, 4, 8})
            EXPECT_TRUE(sameDetection(detectWith(spec, frame, threads, c), one))
                << threads << " threads, " << c.squareMax << " kept, mode " << c.imageProcMode;
    }
}

// The poses of all markers at once, on four threads, are those asked one by one.
TEST(DetectThreads, PosesAtOnceAreThosePosedOneByOne)
{
    BusySceneSpec spec;
    spec.width       = 1920;
    spec.height      = 1080;
    spec.markers     = 40;
    spec.supersample = 1;
    const RenderedFrame frame = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
    TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.threads = 4;
    ASSERT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    const ARParam camera = busyCamera(spec);
    ASSERT_EQ(arTrackerSetCamera(t.get(), &camera), AR_TRACKER_OK);
    for (const char *name : kSamplePatterns) ASSERT_GE(arTrackerLoadPattern(t.get(), dataFile(name).c_str()), 0);
    const Detected one_by_one = trackerDetection(t.get(), rgbFrame(frame.image));
    ASSERT_GE(one_by_one.markers.size(), 30u);

    std::vector<ARMarkerInfo> markers;
    for (const PosedMarker &m : one_by_one.markers) markers.push_back(m.marker);
    std::vector<double> conv(12 * markers.size()), errors(markers.size());
    const double center[2] = {0.0, 0.0};
    ASSERT_EQ(arTrackerGetTransMats(t.get(), markers.data(), static_cast<int>(markers.size()), center,
                                    kPoseWidth, reinterpret_cast<double (*)[3][4]>(conv.data()), errors.data()),
              AR_TRACKER_OK);
    for (size_t i = 0; i < markers.size(); i++) {
        const PosedMarker &m = one_by_one.markers[i];
        if (m.marker.id < 0) {
            EXPECT_EQ(errors[i], -1.0);
            continue;
        }
        EXPECT_EQ(std::memcmp(&errors[i], &m.err, sizeof m.err), 0) << i;
        EXPECT_EQ(std::memcmp(&conv[12 * i], m.conv, sizeof m.conv), 0) << i;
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
