// Identification of small markers (14 to 30 px a side) with all five of our
// templates loaded: read from the refined corners (arCornerRefineMode 1) it
// identifies every marker the contour's corners do and some they miss, and
// the tracker reads them the same way.
#include <gtest/gtest.h>

#include <AR/ar.h>
#include <AR/tracker.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "pattern_testing.h"
#include "render.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

// Ninety-six frames (8 sides x 4 tilts x 3 turns), one marker in each, are rendered from a running
// number n that fixes the design, offset and noise. One test reads every frame twice with
// arDetectMarkerLite, in contour and refined mode, reduces each detection to a Reading and
// compares the two frame by frame and in total. The other takes every third frame and compares a
// tracker's markers with arDetectMarkerLite's. The corner mode is a global of the process, so it
// is set before each detection and put back to 0 in TearDown.
constexpr int kThreshold = 100;
constexpr double kWidthMm = 80.0;
constexpr double kFocalPx = 700.0;   // ourCamera's

// The file is loaded as a template and the code is what gets rendered, so both must describe the
// same design, or each correct reading of it would count as wrong.
struct OurDesign {
    const char *file;
    uint16_t code;
};
constexpr OurDesign kDesigns[] = {
    {"4x4_95.patt", 95},     {"4x4_6900.patt", 6900},   {"4x4_7723.patt", 7723},
    {"4x4_11143.patt", 11143}, {"4x4_13506.patt", 13506},
};
constexpr int kDesignCount = static_cast<int>(std::size(kDesigns));

// The nominal side sets the distance: 700 x 80 / 14 = 4000 mm for the smallest marker, 700 x 80 /
// 30 = about 1867 mm for the largest.
constexpr double kSidesPx[]    = {14, 16, 18, 20, 22, 25, 28, 30};
constexpr double kTiltsDeg[]   = {0, 25, 45, 55};
constexpr double kTurnsDeg[]   = {0, 20, 65};
constexpr double kOffsetsPx[][2] = {{0.3, 0.1}, {-120.6, 80.45}, {150.25, -95.7}};

// One rendered frame of the fixed set, and the template it shows.
struct SmallCase {
    RenderedFrame frame;
    int design;
    double side_px, tilt_deg;
};

// Every `stride`th frame of the set.
std::vector<SmallCase> smallSet(const ARParam &camera, int stride = 1)
{
    std::vector<SmallCase> set;
    int n = 0;
    for (double side : kSidesPx)
        for (double tilt : kTiltsDeg)
            for (double turn : kTurnsDeg) {
                // Skipped frames advance n too, so a frame kept by a stride has the same design,
                // offset and noise as in the full set. Turn and offset both repeat every 3 frames;
                // a stride of 3 therefore keeps n = 0, 3, 6 and so on, all with turn 0 and the
                // first offset, while the design still runs through 0, 3, 1, 4, 2.
                if (n % stride != 0) {
                    ++n;
                    continue;
                }
                const double *offset = kOffsetsPx[n % std::size(kOffsetsPx)];
                PlacedMarker placed;
                const int design = n % kDesignCount;
                placed.design = gridDesign(kDesigns[design].code);
                placed.width = kWidthMm;
                buildPose(camera,
                          {kFocalPx * kWidthMm / side, tilt, 30.0 * n, turn, offset[0], offset[1]},
                          placed.pose);
                RenderOptions look;
                look.blur_sigma = 0.5;   // a real lens's softness
                look.noise_sigma = 2.0;
                // A seed of its own gives each frame different noise, yet the same noise on every
                // run, so the counts below can be compared between runs.
                look.seed = static_cast<uint32_t>(n + 1);
                set.push_back({renderMarkers(camera, {placed}, look), design, side, tilt});
                ++n;
            }
    return set;
}

// What a detection made of the frame's one marker.
enum class Reading { kRight, kWrong, kNone };

// The right template wins wherever it stands in the list; kWrong is returned when some marker has
// an id but none has the right one. On kRight, cf is the confidence of the matching marker,
// otherwise that of the last marker looked at. With no markers cf stays as the caller set it.
Reading readingOf(const ARMarkerInfo *markers, int count, int slot, double &cf)
{
    Reading r = Reading::kNone;
    for (int i = 0; i < count; ++i) {
        cf = markers[i].cf;
        if (markers[i].id == slot) return Reading::kRight;
        if (markers[i].id >= 0) r = Reading::kWrong;
    }
    return r;
}

class SmallMarkers : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetIdentification();
        for (int d = 0; d < kDesignCount; ++d) {
            slots_[d] = arLoadPatt(dataFile(kDesigns[d].file).c_str());
            ASSERT_GE(slots_[d], 0);
        }
        arInitCparam(&camera_);
    }
    void TearDown() override
    {
        arCornerRefineMode = 0;
        resetIdentification();
    }

    Reading detect(const SmallCase &c, int mode, double &cf)
    {
        // readingOf leaves cf alone when nothing is detected, so such a frame adds 0 to the
        // confidence sum.
        cf = 0.0;
        arCornerRefineMode = mode;
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        EXPECT_EQ(arDetectMarkerLite(const_cast<ARUint8 *>(c.frame.image.pixels.data()),
                                     kThreshold, &markers, &count),
                  0);
        return readingOf(markers, count, slots_[c.design], cf);
    }

    ARParam camera_ = ourCamera();
    int slots_[kDesignCount] = {};
};

TEST_F(SmallMarkers, RefinedCornersIdentifyWhatTheContourMisses)
{
    const std::vector<SmallCase> set = smallSet(camera_);
    int right[2] = {}, wrong[2] = {}, gained = 0;
    double cf_sum[2] = {};
    for (const SmallCase &c : set) {
        double cf[2];
        // The contour reading is reduced to a Reading and a number before the second detection
        // runs, so nothing here still points at the first list of markers.
        const Reading contour = detect(c, 0, cf[0]), refined = detect(c, 1, cf[1]);
        cf_sum[0] += cf[0];
        cf_sum[1] += cf[1];
        right[0] += contour == Reading::kRight;
        right[1] += refined == Reading::kRight;
        wrong[0] += contour == Reading::kWrong;
        wrong[1] += refined == Reading::kWrong;
        gained += refined == Reading::kRight && contour != Reading::kRight;
        // This holds frame by frame, which the totals below cannot show: one marker lost and
        // another gained would leave them equal.
        EXPECT_FALSE(contour == Reading::kRight && refined != Reading::kRight)
            << "lost by the refined reading: side " << c.side_px << " px, tilt " << c.tilt_deg;
    }
    const double frames = static_cast<double>(set.size());
    std::printf("small markers, %zu frames: identified %.1f%% from the contour, %.1f%% refined; "
                "wrong ids %d and %d; mean confidence %.3f and %.3f\n",
                set.size(), 100.0 * right[0] / frames, 100.0 * right[1] / frames, wrong[0],
                wrong[1], cf_sum[0] / frames, cf_sum[1] / frames);
    RecordProperty("contour_rate", std::to_string(right[0] / frames));
    RecordProperty("refined_rate", std::to_string(right[1] / frames));
    EXPECT_GE(right[1], right[0]);
    // Equal results in both modes would pass the other checks; at least one frame must be read by
    // the refined corners alone.
    EXPECT_GT(gained, 0);
    EXPECT_LE(wrong[1], wrong[0]);
}

// The tracker runs the same stages: with refinement on it reads every frame
// of the set as the specified functions do.
TEST_F(SmallMarkers, TrackerReadsRefinedCornersLikeTheDefaultPath)
{
    TrackerPtr tracker(arTrackerCreate());
    ASSERT_NE(tracker, nullptr);
    ARTrackerSettings settings;
    arTrackerDefaultSettings(&settings);
    settings.cornerRefineMode = 1;
    settings.useHistory = 0;   // as arDetectMarkerLite
    settings.threshold = kThreshold;
    ASSERT_EQ(arTrackerSetSettings(tracker.get(), &settings), 0);
    ASSERT_EQ(arTrackerSetCamera(tracker.get(), &camera_), 0);
    // Loaded in the order of kDesigns, as in SetUp, so that the ids of the two sides can be
    // compared directly.
    for (const OurDesign &d : kDesigns) ASSERT_GE(arTrackerLoadPattern(tracker.get(), dataFile(d.file).c_str()), 0);

    for (const SmallCase &c : smallSet(camera_, 3)) {
        arCornerRefineMode = 1;
        ARMarkerInfo *expected = nullptr;
        int expected_num = 0;
        ASSERT_EQ(arDetectMarkerLite(const_cast<ARUint8 *>(c.frame.image.pixels.data()), kThreshold,
                                     &expected, &expected_num),
                  0);
        // Copied before the tracker runs, so the comparison does not depend on the library's own
        // list staying as it is.
        const std::vector<ARMarkerInfo> want(expected, expected + expected_num);
        const ARTrackerFrame frame = rgbFrame(c.frame.image);
        ARMarkerInfo *got = nullptr;
        int got_num = 0;
        ASSERT_EQ(arTrackerDetect(tracker.get(), &frame, &got, &got_num), 0);
        ASSERT_EQ(got_num, expected_num);
        for (int i = 0; i < got_num; ++i) EXPECT_TRUE(sameMarker(got[i], want[i])) << i;
    }
}

}  // namespace
}  // namespace velmora
