// Trackers with a full lens model: which cameras they take, how their lens
// maps points (against OpenCV's formulas written in the test support), and
// what they make of frames rendered through a strong webcam lens and a
// fisheye, next to undistorted frames of the same scenes and, for the webcam,
// our camera file's best one-term fit of the same lens.
#include <AR/lens.h>
#include <AR/tracker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lens_render.h"
#include "pose_fixture.h"
#include "refine_sets.h"
#include "statistics.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

TrackerPtr lensTracker(const ARLensCamera &lens)
{
    TrackerPtr t(arTrackerCreate());
    EXPECT_EQ(arTrackerSetLensCamera(t.get(), &lens), AR_TRACKER_OK) << arTrackerLastError(t.get());
    return t;
}

// A blank frame detected, so that the tracker's camera is at the frame's size.
void detectBlank(ARTracker *t, int width, int height)
{
    const std::vector<ARUint8> white(static_cast<size_t>(width) * height * 3, 255);
    const ARTrackerFrame frame = {white.data(), width, height, 3 * static_cast<ptrdiff_t>(width),
                                  AR_PIXEL_FORMAT_RGB};
    ARMarkerInfo *markers;
    int count;
    ASSERT_EQ(arTrackerDetect(t, &frame, &markers, &count), AR_TRACKER_OK) << arTrackerLastError(t);
}

struct RefusedCase {
    const char *what;
    void (*spoil)(ARLensCamera &);
    const char *message;   // part of the error text
};
const RefusedCase kRefused[] = {
    {"no pixels", [](ARLensCamera &c) { c.xsize = 0; }, "size 0 x 480"},
    {"too wide", [](ARLensCamera &c) { c.xsize = 40000; }, "outside 1..32767"},
    {"zero focal length", [](ARLensCamera &c) { c.fy = 0.0; }, "fx 610 and fy 0"},
    {"not finite", [](ARLensCamera &c) { c.k[3] = NAN; }, "not finite"},
    // What a C caller can store; C++ cannot name it.
    {"unknown model", [](ARLensCamera &c) { const int five = 5; std::memcpy(&c.model, &five, sizeof five); },
     "model 5"},
    {"fisheye with eight terms", [](ARLensCamera &c) { c.model = AR_LENS_MODEL_FISHEYE; c.k[4] = 0.1; },
     "k[4..7] must be 0"},
    // 1 - 3.6 r^2 turns negative at r = 0.53, inside the frame's corners.
    {"folding lens", [](ARLensCamera &c) { c.k[0] = -1.2; c.k[1] = 0.0; }, "folds over"},
    // 1 + 0.4 r^2 - 2 r^4 reaches 0 at r = 0.8, where the corners' rays are.
    {"rational term folding", [](ARLensCamera &c) { c.k[0] = c.k[1] = 0.0; c.k[5] = -0.4; c.k[6] = 2.0; },
     "folds over"},
};

TEST(LensCamera, RefusesWhatItCannotInvertAndKeepsTheCameraItHad)
{
    const ARLensCamera good = webcamLens();
    TrackerPtr t = lensTracker(good);
    for (const RefusedCase &c : kRefused) {
        ARLensCamera bad = good;
        c.spoil(bad);
        EXPECT_EQ(arTrackerSetLensCamera(t.get(), &bad), AR_TRACKER_ERROR_ARGUMENT) << c.what;
        EXPECT_NE(std::string(arTrackerLastError(t.get())).find(c.message), std::string::npos)
            << c.what << ": " << arTrackerLastError(t.get());
        ARLensCamera kept;
        ASSERT_EQ(arTrackerGetLensCamera(t.get(), &kept), AR_TRACKER_OK);
        EXPECT_EQ(kept.k[0], good.k[0]) << c.what;
    }
    EXPECT_EQ(arTrackerSetLensCamera(t.get(), nullptr), AR_TRACKER_ERROR_ARGUMENT);
}

TEST(LensCamera, OneCameraKindReplacesTheOther)
{
    TrackerPtr t = lensTracker(webcamLens());
    ARParam param;
    EXPECT_EQ(arTrackerGetCamera(t.get(), &param), AR_TRACKER_ERROR_NO_CAMERA);
    EXPECT_NE(std::string(arTrackerLastError(t.get())).find("arTrackerGetLensCamera"), std::string::npos);

    const ARParam ours = ourCamera(30.0);
    ASSERT_EQ(arTrackerSetCamera(t.get(), &ours), AR_TRACKER_OK);
    ARLensCamera lens;
    EXPECT_EQ(arTrackerGetLensCamera(t.get(), &lens), AR_TRACKER_ERROR_NO_CAMERA);
    detectBlank(t.get(), 640, 480);
    ARParam used;
    ASSERT_EQ(arTrackerDetectionCamera(t.get(), &used), AR_TRACKER_OK);
    EXPECT_EQ(used.dist_factor[2], 30.0);
    double ox, oy, expected_x, expected_y;
    ASSERT_EQ(arTrackerIdeal2Observ(t.get(), 600.0, 50.0, &ox, &oy), AR_TRACKER_OK);
    arParamIdeal2Observ(ours.dist_factor, 600.0, 50.0, &expected_x, &expected_y);
    EXPECT_EQ(ox, expected_x);
    EXPECT_EQ(oy, expected_y);
}

// The tracker's lens against OpenCV's formulas, both ways, over the frame, at
// the camera's size and at half and double size; a rescaled camera shows the
// same picture, pixel centres kept: u' = (u + 0.5) s - 0.5.
TEST(LensCamera, MapsPointsAsTheLensDoesAtEveryFrameSize)
{
    ARLensCamera rational = webcamLens();
    rational.k[4] = 0.01, rational.k[5] = 0.05, rational.k[6] = -0.02, rational.k[7] = 0.004;
    rational.skew = 0.4;
    for (const ARLensCamera &lens : {webcamLens(), fisheyeLens(), rational}) {
        TrackerPtr t = lensTracker(lens);
        for (const double scale : {1.0, 0.5, 2.0}) {
            const int width = static_cast<int>(lens.xsize * scale), height = static_cast<int>(lens.ysize * scale);
            detectBlank(t.get(), width, height);
            double worst_ideal = 0.0, worst_observed = 0.0;
            for (double v = 0.0; v <= height - 1; v += (height - 1) / 23.0)
                for (double u = 0.0; u <= width - 1; u += (width - 1) / 31.0) {
                    const Point2 at_camera = {(u + 0.5) / scale - 0.5, (v + 0.5) / scale - 0.5};
                    const Point2 truth = lensIdeal(lens, at_camera);
                    const Point2 expected = {(truth[0] + 0.5) * scale - 0.5, (truth[1] + 0.5) * scale - 0.5};
                    double ix, iy, ox, oy;
                    ASSERT_EQ(arTrackerObserv2Ideal(t.get(), u, v, &ix, &iy), AR_TRACKER_OK);
                    ASSERT_EQ(arTrackerIdeal2Observ(t.get(), expected[0], expected[1], &ox, &oy), AR_TRACKER_OK);
                    worst_ideal = std::max(worst_ideal, std::hypot(ix - expected[0], iy - expected[1]));
                    worst_observed = std::max(worst_observed, std::hypot(ox - u, oy - v));
                }
            EXPECT_LT(worst_ideal, 1e-6) << "model " << lens.model << " at " << width << " x " << height;
            EXPECT_LT(worst_observed, 1e-6) << "model " << lens.model << " at " << width << " x " << height;
        }
    }
}

TEST(LensCamera, RefusesAFrameOfAnotherAspectNamingBothSizes)
{
    TrackerPtr t = lensTracker(webcamLens());
    const std::vector<ARUint8> pixels(1280 * 720 * 3, 255);
    const ARTrackerFrame frame = {pixels.data(), 1280, 720, 1280 * 3, AR_PIXEL_FORMAT_RGB};
    ARMarkerInfo *markers;
    int count;
    EXPECT_EQ(arTrackerDetect(t.get(), &frame, &markers, &count), AR_TRACKER_ERROR_FRAME);
    EXPECT_STREQ(arTrackerLastError(t.get()),
                 "frame 1280 x 720 has another aspect ratio than the camera's 640 x 480");
}

// ---- accuracy on rendered frames -------------------------------------------

constexpr int    kFrames   = 20;
constexpr double kWidth    = kSetMarkerWidth;

struct Figures {
    int    found = 0;
    double corner_rms_px = 0.0;
    double translation_median_pct = 0.0;
    double rotation_median_deg = 0.0;
};

// Our 4x4_95 marker at random poses well inside the ideal frame: distance,
// tilt and in-plane turn drawn as our refinement sets draw them.
std::vector<PlacedMarker> scenes(const ARParam &pinhole, uint32_t seed)
{
    std::mt19937 rng(seed);
    RandomPoseRange range;
    range.min_distance = 280.0;
    range.max_distance = 700.0;
    range.max_tilt_deg = 50.0;
    range.paper_mm = 20.0;
    std::vector<PlacedMarker> placed(kFrames);
    for (PlacedMarker &p : placed) {
        p.design = gridDesign(95);
        p.width = kWidth;
        randomPose(pinhole, kWidth, rng, p.pose, range);
    }
    return placed;
}

// Corners and poses of our marker in each frame with the tracker as set up.
Figures measure(ARTracker *t, std::vector<RenderedFrame> &frames)
{
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.useHistory = 0;
    Figures f;
    double squared = 0.0;
    std::vector<double> translation, rotation;
    for (RenderedFrame &frame : frames) {
        const ARTrackerFrame in = rgbFrame(frame.image);
        ARMarkerInfo *markers;
        int count;
        if (arTrackerDetect(t, &in, &markers, &count) != AR_TRACKER_OK) continue;
        const ARMarkerInfo *best = nullptr;
        for (int i = 0; i < count; ++i)
            if (markers[i].id == 0 && (best == nullptr || markers[i].cf > best->cf)) best = &markers[i];
        if (best == nullptr) continue;
        const MarkerTruth &truth = frame.markers[0];
        ++f.found;
        for (double e : cornerErrors(*best, truth)) squared += e * e;
        double conv[3][4], err;
        const double origin[2] = {0.0, 0.0};
        if (arTrackerGetTransMat(t, best, origin, kWidth, conv, &err) != AR_TRACKER_OK) continue;
        const double distance = std::hypot(truth.pose[0][3], truth.pose[1][3], truth.pose[2][3]);
        translation.push_back(100.0 * translationError(conv, truth.pose) / distance);
        rotation.push_back(rotationErrorDeg(conv, truth.pose));
    }
    if (f.found > 0) f.corner_rms_px = std::sqrt(squared / (4.0 * f.found));
    f.translation_median_pct = median(translation);
    f.rotation_median_deg = median(rotation);
    return f;
}

TrackerPtr patternTracker(int corner_refine)
{
    TrackerPtr t(arTrackerCreate());
    EXPECT_EQ(arTrackerLoadPattern(t.get(), dataFile("4x4_95.patt").c_str()), 0);
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.useHistory = 0;
    s.cornerRefineMode = corner_refine;
    EXPECT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    return t;
}

void print(const char *what, const Figures &f)
{
    std::printf("  %-34s found %2d/%d  corners %.3f px rms  translation %.3f %%  rotation %.3f deg\n",
                what, f.found, kFrames, f.corner_rms_px, f.translation_median_pct, f.rotation_median_deg);
}

ARParam bestOneTermCamera(const ARLensCamera &lens)
{
    double mean, largest;
    const ARParam camera = oneTermCamera(lens, &mean, &largest);
    std::printf("  one-term fit: %.2f px mean, %.2f px largest over the image\n", mean, largest);
    return camera;
}

// Within what undistorted frames of the same scenes give: a little slack for
// the resampling through the lens, which softens the picture. The contour
// runs half a pixel inside the border, and the lens stretches that half pixel
// unevenly around the marker, which tilts a pose fitted to contour corners a
// little more.
void expectAsGoodAs(const Figures &lens, const Figures &plain, bool refined)
{
    EXPECT_EQ(lens.found, plain.found);
    EXPECT_LE(lens.corner_rms_px, 1.3 * plain.corner_rms_px + 0.02);
    EXPECT_LE(lens.translation_median_pct, 1.5 * plain.translation_median_pct + 0.02);
    EXPECT_LE(lens.rotation_median_deg, (refined ? 1.5 : 2.5) * plain.rotation_median_deg + 0.05);
}

struct LensCase {
    const char *name;
    ARLensCamera (*lens)();
    bool compare_one_term;   // our file's model can be fitted to OpenCV's model, not to the fisheye
};
const LensCase kLenses[] = {{"webcam", webcamLens, true}, {"fisheye", fisheyeLens, false}};

TEST(LensCamera, DistortedFramesTrackAsWellAsUndistortedOnes)
{
    for (const LensCase &c : kLenses) {
        const ARLensCamera lens = c.lens();
        const LensRenderer renderer(lens);
        const std::vector<PlacedMarker> placed = scenes(renderer.pinhole(), 7);
        std::vector<RenderedFrame> distorted, plain;
        for (int n = 0; n < kFrames; ++n) {
            RenderOptions look;
            look.noise_sigma = 3.0;
            look.seed = 100 + n;
            distorted.push_back(renderer.render({placed[n]}, look));
            plain.push_back(renderMarkers(renderer.pinhole(), {placed[n]}, look));
        }
        const ARParam one_term = c.compare_one_term ? bestOneTermCamera(lens) : ARParam{};
        for (const int refine : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (refine ? ", refined corners" : ", contour corners"));
            std::printf("%s lens, %s corners:\n", c.name, refine ? "refined" : "contour");
            TrackerPtr t = patternTracker(refine);
            ASSERT_EQ(arTrackerSetCamera(t.get(), &renderer.pinhole()), AR_TRACKER_OK);
            const Figures undistorted = measure(t.get(), plain);
            ASSERT_EQ(arTrackerSetLensCamera(t.get(), &lens), AR_TRACKER_OK);
            const Figures with_lens = measure(t.get(), distorted);
            print("undistorted frames, pinhole camera", undistorted);
            print("through the lens, lens camera", with_lens);
            EXPECT_GE(undistorted.found, kFrames - 1);
            expectAsGoodAs(with_lens, undistorted, refine == 1);
            if (!c.compare_one_term) continue;
            ASSERT_EQ(arTrackerSetCamera(t.get(), &one_term), AR_TRACKER_OK);
            const Figures fitted = measure(t.get(), distorted);
            print("through the lens, one-term camera", fitted);
            // The contour's corners are too coarse to show the fit's error;
            // refined ones are several times finer than it.
            if (!refine) continue;
            EXPECT_GT(fitted.corner_rms_px, 4.0 * with_lens.corner_rms_px);
            EXPECT_GT(fitted.translation_median_pct, 4.0 * with_lens.translation_median_pct);
            EXPECT_GT(fitted.rotation_median_deg, 2.0 * with_lens.rotation_median_deg);
        }
    }
}

}  // namespace
}  // namespace velmora
