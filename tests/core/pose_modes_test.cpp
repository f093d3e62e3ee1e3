// The pose modes against exact truth: avoiding flips on far markers seen with
// the contour corners, the ambiguity ratio a tracker reports, and continued
// poses that fall back to fresh ones instead of drifting on the sample video.
#include <gtest/gtest.h>

#include <AR/ar.h>
#include <AR/tracker.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "pose_fixture.h"
#include "refine_sets.h"
#include "render.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

constexpr int    kThreshold = 100;
constexpr double kFailedDeg = 5.0;   // a rotation this far off is a failed pose
constexpr double kDriftDeg  = 2.0;   // a continued pose this much worse than fresh ones has drifted
double           kOrigin[2] = {0.0, 0.0};

class PoseModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetIdentification();
        slot_ = arLoadPatt(dataFile("4x4_95.patt").c_str());
        ASSERT_GE(slot_, 0);
    }
    void TearDown() override
    {
        arPoseFlipMode = AR_POSE_FLIP_KEEP;
        arPoseContMode = AR_POSE_CONT_PLAIN;
        resetIdentification();
    }
    int slot_ = -1;
};

struct Failures {
    int off = 0, mirrored = 0;
};

// Poses of a set's markers in the flip mode: how many are off by more than
// kFailedDeg, and how many of those show the marker's mirror image.
Failures failures(MarkerSet &set, int slot, int flipMode)
{
    arInitCparam(&set.camera);
    arPoseFlipMode = flipMode;
    Failures f;
    for (RenderedFrame &frame : set.frames) {
        double conv[3][4];
        if (detectAndPose(frame, slot, conv) == 0) continue;
        const auto &truth = frame.markers[0].pose;
        if (rotationErrorDeg(conv, truth) <= kFailedDeg) continue;
        f.off++;
        if (normalMirrored(conv, truth)) f.mirrored++;
    }
    return f;
}

// Far markers (600-1500 mm) on a cluttered background, noisy and dimly lit:
// contour corners leave their tilt open, and the search keeps whichever
// solution it reaches first, often not to its bottom.
TEST_F(PoseModes, AvoidingFlipsLeavesFewerFailedAndMirroredPosesOfFarMarkers)
{
    Failures plain, avoided;
    for (const auto &[look, seed] : {std::pair{noisyLook, 105u}, std::pair{dimLook, 107u}}) {
        RenderOptions options = look();
        options.background    = Background::Cluttered;
        MarkerSet set = renderSet(ourCamera(), kFarBand, options, 100, seed);
        const Failures p = failures(set, slot_, AR_POSE_FLIP_KEEP);
        const Failures a = failures(set, slot_, AR_POSE_FLIP_AVOID);
        plain.off += p.off;
        plain.mirrored += p.mirrored;
        avoided.off += a.off;
        avoided.mirrored += a.mirrored;
    }
    RecordProperty("plain_off", plain.off);
    RecordProperty("plain_mirrored", plain.mirrored);
    RecordProperty("avoided_off", avoided.off);
    RecordProperty("avoided_mirrored", avoided.mirrored);
    EXPECT_GT(plain.mirrored, 0) << "the sets must show the fault";
    EXPECT_LT(avoided.mirrored, plain.mirrored);
    EXPECT_LT(2 * avoided.off, plain.off);
}

// One marker rendered at the pose, detected by a tracker with the flip mode;
// its pose, error and ambiguity ratio.
struct TrackedPose {
    double conv[3][4];
    double err = -1.0;
    double ambiguity = NAN;
};

TrackedPose trackedPose(const PoseDescription &where, int flipMode, bool askRatio)
{
    TrackedPose out;
    const ARParam camera = ourCamera();
    PlacedMarker placed;
    placed.design = gridDesign(95);
    buildPose(camera, where, placed.pose);
    const RenderedFrame frame = renderMarkers(camera, {placed});

    TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.poseFlipMode = flipMode;
    EXPECT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    EXPECT_EQ(arTrackerSetCamera(t.get(), &camera), AR_TRACKER_OK);
    EXPECT_EQ(arTrackerLoadPattern(t.get(), dataFile("4x4_95.patt").c_str()), 0);
    const ARTrackerFrame in = rgbFrame(frame.image);
    ARMarkerInfo *markers = nullptr;
    int count = 0;
    EXPECT_EQ(arTrackerDetect(t.get(), &in, &markers, &count), AR_TRACKER_OK);
    const ARMarkerInfo *best = bestOfTemplate(markers, count, 0);
    if (best == nullptr) {
        ADD_FAILURE() << "the marker is not found";
        return out;
    }
    EXPECT_EQ(arTrackerGetTransMatEx(t.get(), best, kOrigin, kSetMarkerWidth, out.conv, &out.err,
                                     askRatio ? &out.ambiguity : nullptr),
              AR_TRACKER_OK);
    return out;
}

struct AmbiguityCase {
    const char *name;
    PoseDescription where;
    double min_ratio, max_ratio;
};
const AmbiguityCase kAmbiguityCases[] = {
    // Near and steep: the mirror image cannot come close to the corners.
    {"near, tilted 45 degrees", {300.0, 45.0, 30.0, 10.0, 0.0, 0.0}, 10.0, HUGE_VAL},
    // Square on: both solutions are one.
    {"far, facing the camera", {1400.0, 0.0, 0.0, 10.0, 0.0, 0.0}, 1.0, 1.5},
};

TEST(PoseAmbiguity, TheRatioTellsAClearTiltFromAnOpenOneWithoutChangingThePlainPose)
{
    for (const AmbiguityCase &c : kAmbiguityCases) {
        SCOPED_TRACE(c.name);
        const TrackedPose plain = trackedPose(c.where, AR_POSE_FLIP_KEEP, false);
        const TrackedPose asked = trackedPose(c.where, AR_POSE_FLIP_KEEP, true);
        EXPECT_EQ(maxDifference(plain.conv, asked.conv), 0.0) << "asking costs a fit, not the pose";
        EXPECT_EQ(plain.err, asked.err);
        const TrackedPose avoided = trackedPose(c.where, AR_POSE_FLIP_AVOID, true);
        EXPECT_GE(avoided.ambiguity, c.min_ratio);
        EXPECT_LE(avoided.ambiguity, c.max_ratio);
    }
}

// The sample video's first marker, fresh on every frame or continued from a
// fresh pose at the first one: the worst rotation error over the frames.
double worstRotation(const SampleScene &scene, int slot, int first, int last, bool continued)
{
    double prev[3][4];
    bool have = false;
    double worst = 0.0;
    for (int n = first; n <= last; n++) {
        RenderedFrame frame = scene.render(n);
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        EXPECT_EQ(arDetectMarker(frame.image.pixels.data(), kThreshold, &markers, &count), 0);
        const ARMarkerInfo *best = bestOfTemplate(markers, count, slot);
        if (best == nullptr) {
            have = false;
            continue;
        }
        ARMarkerInfo marker = *best;
        double conv[3][4];
        const double err =
            have && continued ? arGetTransMatCont(&marker, prev, kOrigin, kSampleMarkerWidth, conv)
                 : arGetTransMat(&marker, kOrigin, kSampleMarkerWidth, conv);
        have = err >= 0.0;
        if (!have) continue;
        worst = std::max(worst, rotationErrorDeg(conv, frame.markers[0].pose));
        std::copy(&conv[0][0], &conv[0][0] + 12, &prev[0][0]);
    }
    return worst;
}

// Near-frontal views where the continued fit stays below a pixel squared
// while its tilt wanders off.
TEST_F(PoseModes, TheFreshFallbackKeepsAContinuedPoseFromDrifting)
{
    const SampleScene scene(VELMORA_SOURCE_DIR "/Data");
    ASSERT_TRUE(scene.ok());
    ARParam camera = scene.camera();
    arInitCparam(&camera);
    constexpr int kFirst = 125, kLast = 145;

    const double fresh = worstRotation(scene, slot_, kFirst, kLast, false);
    double continued[2];
    for (int mode : {AR_POSE_CONT_PLAIN, AR_POSE_CONT_FRESH}) {
        resetIdentification();
        ASSERT_EQ(arLoadPatt(dataFile("4x4_95.patt").c_str()), slot_);
        arPoseContMode  = mode;
        continued[mode] = worstRotation(scene, slot_, kFirst, kLast, true);
    }
    RecordProperty("fresh_worst_deg", std::to_string(fresh));
    RecordProperty("plain_worst_deg", std::to_string(continued[AR_POSE_CONT_PLAIN]));
    RecordProperty("fallback_worst_deg", std::to_string(continued[AR_POSE_CONT_FRESH]));
    EXPECT_GT(continued[AR_POSE_CONT_PLAIN], fresh + kDriftDeg) << "the frames must show the drift";
    EXPECT_LT(continued[AR_POSE_CONT_FRESH], fresh + kDriftDeg / 2.0);
}

}  // namespace
}  // namespace velmora
