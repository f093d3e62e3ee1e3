// Sub-pixel corner refinement (arCornerRefineMode): off, detection gives what
// it gave before the mode existed; on, corners and poses of rendered markers
// come close to the exact truth, with a lens, in half-size processing, at the
// frame's border and next to a bright object over the border.
#include <gtest/gtest.h>

#include <AR/ar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <vector>

#include "pattern_testing.h"
#include "refine_sets.h"
#include "render.h"

namespace velmora {
namespace {

constexpr int kThreshold = 100;

// Library settings back to where every test starts, also after a failure.
class CornerRefine : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetIdentification();
        slot_ = arLoadPatt(VELMORA_SOURCE_DIR "/Data/4x4_95.patt");
        ASSERT_GE(slot_, 0);
    }
    void TearDown() override
    {
        arCornerRefineMode = 0;
        resetIdentification();
    }

    // The one marker of our pattern found in frame with the given mode.
    static bool detectOne(RenderedFrame &frame, int mode, ARMarkerInfo &found)
    {
        arCornerRefineMode = mode;
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        if (arDetectMarkerLite(frame.image.pixels.data(), kThreshold, &markers, &count) != 0 ||
            count != 1)
            return false;
        found = markers[0];
        return true;
    }

    int slot_ = -1;
};

// ---- mode 0: the recorded output -----------------------------------------

struct Recorded {
    int area;
    double vertex[4][2];
    double line[4][3];
};
struct RecordedCase {
    const char *name;
    double distortion_f;
    int image_proc_mode;
    double noise_sigma, blur_sigma;
    PoseDescription pose;
};
// Frames and what arDetectMarkerLite returned for them before refinement
// existed (printed with %a, so exact).
const RecordedCase kRecordedCases[] = {
    {"plain", 0, 0, 0, 0, {500, 30, 20, 15, 20, -10}},
    {"distorted", 30, 0, 0, 0, {400, 45, 100, -30, -60, 40}},
    {"half-size", 0, 1, 0, 0, {450, 20, 60, 40, 30, 30}},
    {"noisy, blurred", 0, 0, 6, 1.0, {900, 50, 10, 70, 80, -50}},
};
const Recorded kRecorded[] = {
    // plain
    {9237, {{0x1.31248c38dbd3ep+8, 0x1.1d88f8324214p+8}, {0x1.0f0bb00b98043p+8, 0x1.803ef600b5e2cp+7}, {0x1.7ae5e8b51ceb4p+8, 0x1.4fb25377d6af3p+7}, {0x1.97a4d6bc83654p+8, 0x1.0b17858da096dp+8}}, {{0x1.e0f5ddc4c7a8dp-1, -0x1.5f1e60c235f58p-2, -0x1.79794018ecd72p+7}, {-0x1.c1b32fb2c0151p-3, -0x1.f3811ed572a9bp-1, 0x1.ede6919ec23e2p+7}, {0x1.ebc92d89e9635p-1, -0x1.1ce404696a90ep-2, -0x1.3d3dc0f844c28p+8}, {-0x1.6aacd198c47c8p-3, -0x1.f7e86c5091242p-1, 0x1.4f0f23e31ad15p+8}}},
    // distorted
    {10784, {{0x1.0f42d031cba07p+8, 0x1.7aa1b3c1da1a5p+8}, {0x1.934ac09ab3475p+7, 0x1.305280792aaa4p+8}, {0x1.f352bbc408ffp+7, 0x1.7b08867a68a16p+7}, {0x1.4a1d23c169d77p+8, 0x1.f5b658978c5aep+7}}, {{0x1.75a60aa4476d9p-1, -0x1.5e0b3c45357ap-1, 0x1.e7359f9f1ee54p+5}, {0x1.d85a274abda57p-1, 0x1.8b1b74d25904ap-2, -0x1.2f73f24640fdep+8}, {0x1.366e2beee7fdep-1, -0x1.97283edadc9bfp-1, -0x1.5377359b126p-1}, {0x1.d10ab98941311p-1, 0x1.ac647c04e0e81p-2, -0x1.94c89a779d338p+8}}},
    // half-size
    {12368, {{0x1.589885ccdede4p+8, 0x1.60210496ba287p+8}, {0x1.0d034200e2b1fp+8, 0x1.03ad379380cb1p+8}, {0x1.63cddbcd229e6p+8, 0x1.6eccfa582fe04p+7}, {0x1.b4c656d51c805p+8, 0x1.193661444a206p+8}}, {{0x1.8c6445c21c232p-1, -0x1.441071b84a907p-1, -0x1.5f4a00a1cfce4p+5}, {-0x1.51fdc518ac071p-1, -0x1.8095d94514962p-1, 0x1.74a3e465aa719p+8}, {0x1.8a659cc1740b8p-1, -0x1.467d2f17bb066p-1, -0x1.3a41dc31aa731p+7}, {-0x1.3832d814686ccp-1, -0x1.95cd8da40655cp-1, 0x1.e936a69f74cdfp+8}}},
    // noisy, blurred
    {2246, {{0x1.a0bba65fb51c9p+8, 0x1.b25ef3b5221b6p+7}, {0x1.696f4dbd954e8p+8, 0x1.909f05652732dp+7}, {0x1.7e1b4df5fe71p+8, 0x1.413043da1e9acp+7}, {0x1.b88cd3c798de6p+8, 0x1.65ee1080f2359p+7}}, {{0x1.2ae0dcda4169ap-2, -0x1.e9b4b9fa4484ap-1, 0x1.58618a7612c93p+6}, {0x1.c62a092c6f213p-1, 0x1.d8c636723ec1ap-2, -0x1.9d16caceeee8cp+8}, {0x1.33107f03d8b92p-2, -0x1.e8702cb36a32dp-1, 0x1.34fac1856cde8p+5}, {0x1.b28938b8a1331p-1, 0x1.0ec7fb36dac38p-1, -0x1.d48b9e2e1bf44p+8}}},
};

TEST_F(CornerRefine, ModeOffGivesTheRecordedLinesAndCorners)
{
    for (size_t c = 0; c < std::size(kRecordedCases); c++) {
        const RecordedCase &rc = kRecordedCases[c];
        ARParam camera = ourCamera(rc.distortion_f);
        arInitCparam(&camera);
        arImageProcMode = rc.image_proc_mode;
        PlacedMarker placed;
        placed.design = gridDesign(95);
        buildPose(camera, rc.pose, placed.pose);
        RenderOptions options;
        options.noise_sigma = rc.noise_sigma;
        options.blur_sigma = rc.blur_sigma;
        options.seed = 7;
        RenderedFrame frame = renderMarkers(camera, {placed}, options);
        ARMarkerInfo m;
        ASSERT_TRUE(detectOne(frame, 0, m)) << rc.name;
        arImageProcMode = 0;
        const Recorded &r = kRecorded[c];
        EXPECT_EQ(m.area, r.area) << rc.name;
        for (int k = 0; k < 4; k++) {
            for (int i = 0; i < 2; i++) EXPECT_EQ(m.vertex[k][i], r.vertex[k][i]) << rc.name << " corner " << k;
            for (int i = 0; i < 3; i++) EXPECT_EQ(m.line[k][i], r.line[k][i]) << rc.name << " line " << k;
        }
    }
}

// ---- mode 1: accuracy on sets of each kind ---------------------------------

struct SetCase {
    const char *name;
    PoseBand band;
    RenderOptions (*look)();
    double corner_rms_px, translation_pct, rotation_deg;   // limits, a little over the targets
};
const SetCase kSetCases[] = {
    {"near_clean", kNearBand, cleanLook, 0.10, 0.07, 0.20},
    {"near_noise", kNearBand, noisyLook, 0.12, 0.07, 0.20},
    {"far_blur", kFarBand, blurredLook, 0.10, 0.15, 0.60},
    {"far_dim", kFarBand, dimLook, 0.10, 0.15, 0.60},
    {"tilted_clean", kTiltedBand, cleanLook, 0.10, 0.07, 0.12},
    {"tilted_noise", kTiltedBand, noisyLook, 0.12, 0.07, 0.12},
};
constexpr int kSetFrames = 20;
constexpr double kMinFoundRate = 0.95;

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class RefinedSets : public CornerRefine, public ::testing::WithParamInterface<SetCase> {};

TEST_P(RefinedSets, CornersAndPosesComeCloseToTheTruth)
{
    const SetCase &c = GetParam();
    MarkerSet set = renderSet(ourCamera(), c.band, c.look(), kSetFrames, 300);
    arCornerRefineMode = 0;
    const SetFigures off = measureSet(set, slot_);
    arCornerRefineMode = 1;
    const SetFigures on = measureSet(set, slot_);

    EXPECT_GE(on.found, off.found);
    EXPECT_GE(on.found_rate(), kMinFoundRate);
    EXPECT_EQ(on.false_ids, 0);
    EXPECT_LE(on.corner_rms_px, c.corner_rms_px);
    EXPECT_LE(on.translation_median_pct, c.translation_pct);
    EXPECT_LE(on.rotation_median_deg, c.rotation_deg);
}

INSTANTIATE_TEST_SUITE_P(Sets, RefinedSets, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- mode 1: lens, half size --------------------------------------------

struct ConditionCase {
    const char *name;
    double distortion_f;
    int image_proc_mode;
};
const ConditionCase kConditions[] = {
    {"lens distortion", 30.0, 0},
    {"half-size processing", 0.0, 1},
    {"both", 30.0, 1},
};
constexpr double kConditionRmsPx = 0.10;

TEST_F(CornerRefine, RefinesWithLensDistortionAndInHalfSizeProcessing)
{
    for (const ConditionCase &c : kConditions) {
        MarkerSet set = renderSet(ourCamera(c.distortion_f), kNearBand, cleanLook(), 12, 400);
        arImageProcMode = c.image_proc_mode;
        arCornerRefineMode = 1;
        const SetFigures on = measureSet(set, slot_);
        arImageProcMode = 0;
        EXPECT_EQ(on.found, on.frames) << c.name;
        EXPECT_LE(on.corner_rms_px, kConditionRmsPx) << c.name;
    }
}

// ---- mode 1: edges that cannot all be measured ------------------------------

// A frame of our upright marker at 500 mm (a 112 px square) moved sideways
// by shift_x pixels, with white painted over the image box [x0, x1) x [y0, y1).
struct HardFrame {
    const char *name;
    double shift_x;
    int x0, x1, y0, y1;
    double refined_px;   // limit for the corners of edges left clear
    double painted_px;   // for those of the painted edge; 0: no worse than the contour's
};
const HardFrame kHardFrames[] = {
    // The black square's left edge 3 px from the frame's: its crossings leave the frame.
    {"touching the border", -261.0, 0, 0, 0, 0, 0.15, 0},
    // A bright object 6 px into the border over a third, then most, of the top
    // edge: it pulls the contour's line in by up to 3 px and 8 px at the corners,
    // and the crossings of that edge find two steps.
    {"bright object on a third of an edge", 0.0, 300, 340, 170, 190, 0.15, 0},
    {"bright object on most of an edge", 0.0, 272, 368, 170, 190, 0.15, 0},
    // A small bright blob 2 px into the border over a tenth of the top edge:
    // the crossings through it find a step 2 px inside, which a line through
    // all of them would follow by a fraction of a pixel, well within the move
    // limits; only their rejection as outliers keeps that edge's corners right.
    {"bright blob on a short part of an edge", 0.0, 314, 326, 170, 186, 0.15, 0.15},
};
constexpr double kNoWorsePx = 0.5;   // a corner of an edge kept from the contour may move this much

TEST_F(CornerRefine, AnEdgeKeepsItsContourLineOrDropsItsBadCrossings)
{
    ARParam camera = ourCamera();
    arInitCparam(&camera);
    for (const HardFrame &h : kHardFrames) {
        PlacedMarker placed;
        placed.design = gridDesign(95);
        buildPose(camera, {500, 0, 0, 2, h.shift_x, 0}, placed.pose);
        RenderedFrame frame = renderMarkers(camera, {placed});
        for (int y = h.y0; y < h.y1; y++)
            std::fill_n(frame.image.pixels.begin() + (y * camera.xsize + h.x0) * 3, (h.x1 - h.x0) * 3, 255);
        const MarkerTruth &truth = frame.markers[0];

        ARMarkerInfo contour, refined;
        ASSERT_TRUE(detectOne(frame, 0, contour)) << h.name;
        ASSERT_TRUE(detectOne(frame, 1, refined)) << h.name;
        ASSERT_EQ(refined.dir, contour.dir) << h.name;
        const std::array<double, 4> before = cornerErrors(contour, truth);
        const std::array<double, 4> after = cornerErrors(refined, truth);
        // The truth's corners 0 and 1 bound the top edge, 0 and 3 the left one.
        const bool top = h.y1 > h.y0;
        for (int k = 0; k < 4; k++) {
            const bool clear = top ? (k == 2 || k == 3) : (k == 1 || k == 2);
            if (clear) {
                EXPECT_LE(after[k], h.refined_px) << h.name << " corner " << k;
            } else if (h.painted_px > 0.0) {
                EXPECT_LE(after[k], h.painted_px) << h.name << " corner " << k;
            } else {
                EXPECT_LE(after[k], before[k] + kNoWorsePx) << h.name << " corner " << k;
            }
        }
    }
}

}  // namespace
}  // namespace velmora
