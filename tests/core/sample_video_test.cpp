// The sample video's ground truth against what the library sees: frames of
// the scene the video tool writes, run through arDetectMarker and
// arGetTransMat; and the view classification the ground truth records.
#include <gtest/gtest.h>

#include <AR/ar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "pose_fixture.h"
#include "sample_scene.h"

namespace velmora {
namespace {

constexpr int    kThreshold = 100;
constexpr double kEdgePx    = 2.0;   // detection drops squares that touch the frame's edge
double           kOrigin[2] = {0.0, 0.0};

// Detected corners sit under a pixel inside the true ones, which makes the
// marker look about 1 % farther; a frame off by one or corners in the wrong
// order miss by several pixels. On the frames below the fitted rotation is
// within a degree of the truth (some other frames of the video, fitted
// afresh, leave several degrees of tilt open).
constexpr double kCornerPx       = 2.0;
constexpr double kTranslationPct = 3.0;
constexpr double kRotationDeg    = 3.0;

// Spread over the video so that each marker is seen whole at least once: the
// first frame (the demo's screenshot), markers crossing, visiting and
// leaving, steep tilts, the last frame.
constexpr int kFrames[] = {0, 75, 120, 190, 240, 299};

double worstCornerPx(const ARMarkerInfo &marker, const MarkerTruth &truth)
{
    double worst = 0.0;
    for (int k = 0; k < 4; k++) {
        const double *v = marker.vertex[((k - marker.dir) % 4 + 4) % 4];
        worst = std::max(worst, std::hypot(v[0] - truth.ideal[k][0], v[1] - truth.ideal[k][1]));
    }
    return worst;
}

class SampleVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetIdentification();
        ASSERT_TRUE(scene_.ok());
        camera_ = scene_.camera();
        arInitCparam(&camera_);
        for (size_t k = 0; k < kSamplePatterns.size(); k++) {
            slots_[k] = arLoadPatt((std::string(VELMORA_SOURCE_DIR "/Data/") + kSamplePatterns[k]).c_str());
            ASSERT_GE(slots_[k], 0) << kSamplePatterns[k];
        }
    }
    void TearDown() override { resetIdentification(); }

    // The frames tested lie far apart, so the id history, which would carry
    // an id over from one frame to the next, is aged out before each.
    void forgetHistory()
    {
        std::vector<ARUint8> blank(static_cast<size_t>(camera_.xsize) * camera_.ysize * 3, 255);
        for (int k = 0; k < 3; k++) {
            ARMarkerInfo *none = nullptr;
            int count = 0;
            arDetectMarker(blank.data(), kThreshold, &none, &count);
        }
    }

    bool wellInView(const PlacedMarker &marker) const
    {
        return markerInsideFrame(camera_, marker.pose, marker.width, marker.margin, kEdgePx);
    }

    const SampleScene scene_{VELMORA_SOURCE_DIR "/Data"};
    ARParam camera_{};
    std::array<int, kSamplePatterns.size()> slots_{};
};

TEST_F(SampleVideo, DetectionFindsEveryMarkerWhereTheGroundTruthPutsIt)
{
    for (int frame : kFrames) {
        forgetHistory();
        RenderedFrame rendered = scene_.render(frame);
        const std::vector<PlacedMarker> placed = scene_.markers(frame);
        ASSERT_TRUE(wellInView(placed[0])) << "frame " << frame << ": the demo's marker must show";
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        ASSERT_EQ(arDetectMarker(rendered.image.pixels.data(), kThreshold, &markers, &count), 0);

        for (size_t k = 0; k < placed.size(); k++) {
            if (!wellInView(placed[k])) continue;
            SCOPED_TRACE("frame " + std::to_string(frame) + ", " + kSamplePatterns[k]);
            const ARMarkerInfo *found = bestOfTemplate(markers, count, slots_[k]);
            ASSERT_NE(found, nullptr);
            const MarkerTruth &truth = rendered.markers[k];
            EXPECT_LT(worstCornerPx(*found, truth), kCornerPx);
            if (k != 0) continue;

            ARMarkerInfo marker = *found;
            double pose[3][4];
            ASSERT_GE(arGetTransMat(&marker, kOrigin, kSampleMarkerWidth, pose), 0.0);
            const double distance = std::hypot(truth.pose[0][3], truth.pose[1][3], truth.pose[2][3]);
            EXPECT_LT(100.0 * translationError(pose, truth.pose) / distance, kTranslationPct);
            EXPECT_LT(rotationErrorDeg(pose, truth.pose), kRotationDeg);
        }
    }
}

// The demo's screenshot is taken after the viewer's first frames and must
// show the cube; the cube should stay on screen all through the loop.
TEST_F(SampleVideo, TheDemosMarkerShowsWithItsPaperInEveryFrame)
{
    for (int frame = 0; frame < kSampleFrames; frame++)
        EXPECT_TRUE(wellInView(scene_.markers(frame)[0])) << "frame " << frame;
}

struct ViewCase {
    const char *name;
    std::array<Point2, 4> corners;
    InView expected;
};
const ViewCase kViewCases[] = {
    {"inside", {{{100, 100}, {200, 100}, {200, 200}, {100, 200}}}, InView::Whole},
    {"on the frame's edge pixels", {{{0, 0}, {639, 0}, {639, 479}, {0, 479}}}, InView::Whole},
    {"across the left edge", {{{-50, 100}, {50, 100}, {50, 200}, {-50, 200}}}, InView::Part},
    {"around the whole frame", {{{-10, -10}, {700, -10}, {700, 500}, {-10, 500}}}, InView::Part},
    {"beside the right edge", {{{650, 100}, {750, 100}, {750, 200}, {650, 200}}}, InView::None},
    // Its bounding box covers the frame's corner, the square itself does not.
    {"a diamond off the top-left corner", {{{-45, -65}, {5, -15}, {-45, 35}, {-95, -15}}}, InView::None},
};

TEST(SampleVideoView, ClassifiesHowMuchOfTheSquareTheFrameShows)
{
    const ARParam camera = ourCamera();
    for (const ViewCase &c : kViewCases) {
        MarkerTruth truth{};
        truth.observed = c.corners;
        EXPECT_EQ(markerInView(camera, truth), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora
