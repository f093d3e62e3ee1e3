// End to end: our 4x4_95 marker rendered at random poses in our camera, found
// by arDetectMarker and placed by arGetTransMat, compared with the truth; with
// a plain lens, with lens distortion, and with sensor noise.
#include <gtest/gtest.h>

#include <AR/ar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <vector>

#include "pattern_testing.h"
#include "pose_fixture.h"
#include "render.h"
#include "statistics.h"

namespace velmora {
namespace {

constexpr int    kThreshold = 100;
constexpr double kWidth     = 80.0;
constexpr int    kPoses     = 200;
double           kOrigin[2] = {0.0, 0.0};

struct AccuracyCase {
    const char *name;
    double distortion_f;
    double noise_sigma;   // grey levels
    uint32_t seed;
};
const AccuracyCase kCases[] = {
    {"plain", 0.0, 0.0, 101},
    {"distorted", 30.0, 0.0, 102},
    {"noisy", 0.0, 6.0, 103},
};

void PrintTo(const AccuracyCase &c, std::ostream *os)
{
    *os << c.name;
}

// Limits, with a margin over what all three sets measured. Detected corners
// sit about 0.8 px inside the true ones (the contour runs through the border's
// outer dark pixels), so the marker looks smaller and about 2 % farther; and a
// fresh fit stops as soon as its error is below 1 pixel squared, which leaves
// a few degrees of tilt open on small, distant markers.
constexpr double kMinDetectionRate      = 0.97;
constexpr double kCornerMedianPx        = 1.0;
constexpr double kCornerP95Px           = 1.5;
constexpr double kTranslationMedianPct  = 3.0;
constexpr double kTranslationP95Pct     = 6.0;
constexpr double kRotationMedianDeg     = 1.2;
constexpr double kRotationP95Deg        = 8.0;

struct Measured {
    int detected = 0, wrong_direction = 0;
    std::vector<double> corner_px, translation_pct, rotation_deg;
};

class PoseAccuracy : public ::testing::TestWithParam<AccuracyCase> {
protected:
    void SetUp() override { resetIdentification(); }
    void TearDown() override { resetIdentification(); }

    Measured measure(const AccuracyCase &c)
    {
        ARParam camera = ourCamera(c.distortion_f);
        arInitCparam(&camera);
        const int slot = arLoadPatt(VELMORA_SOURCE_DIR "/Data/4x4_95.patt");
        EXPECT_GE(slot, 0);

        std::mt19937 rng(c.seed);
        RandomPoseRange range;
        range.paper_mm = 20.0;   // the white margin must be seen around the border
        RenderOptions options;
        options.noise_sigma = c.noise_sigma;
        // The id history carries a marker's id and direction over to a nearby
        // square of the next frame; these frames are unrelated poses, so it is
        // aged out before each one.
        std::vector<ARUint8> blank(static_cast<size_t>(camera.xsize) * camera.ysize * 3, 255);
        Measured m;
        for (int n = 0; n < kPoses; n++) {
            for (int k = 0; k < 3; k++) {
                ARMarkerInfo *none = nullptr;
                int none_count = 0;
                arDetectMarker(blank.data(), kThreshold, &none, &none_count);
            }
            PlacedMarker placed;
            placed.design = gridDesign(95);
            placed.width = kWidth;
            randomPose(camera, kWidth, rng, placed.pose, range);
            options.seed = c.seed * 1000 + n;
            RenderedFrame frame = renderMarkers(camera, {placed}, options);
            const MarkerTruth &truth = frame.markers[0];

            ARMarkerInfo *markers = nullptr;
            int count = 0;
            EXPECT_EQ(arDetectMarker(frame.image.pixels.data(), kThreshold, &markers, &count), 0);
            const ARMarkerInfo *found = bestOfTemplate(markers, count, slot);
            if (found == nullptr) continue;
            ARMarkerInfo marker = *found;

            double corner_error[4];
            for (int k = 0; k < 4; k++) {
                const double *v = marker.vertex[((k - marker.dir) % 4 + 4) % 4];
                corner_error[k] = std::hypot(v[0] - truth.ideal[k][0], v[1] - truth.ideal[k][1]);
            }
            if (*std::max_element(corner_error, corner_error + 4) > 0.25 * kWidth) {
                m.wrong_direction++;   // found, but read the wrong way round
                continue;
            }
            m.detected++;
            m.corner_px.insert(m.corner_px.end(), corner_error, corner_error + 4);

            double conv[3][4];
            EXPECT_GE(arGetTransMat(&marker, kOrigin, kWidth, conv), 0.0) << n;
            const double distance = std::hypot(truth.pose[0][3], truth.pose[1][3], truth.pose[2][3]);
            m.translation_pct.push_back(100.0 * translationError(conv, truth.pose) / distance);
            m.rotation_deg.push_back(rotationErrorDeg(conv, truth.pose));
        }
        return m;
    }
};

TEST_P(PoseAccuracy, DetectionAndPoseStayWithinTheirLimits)
{
    const AccuracyCase &c = GetParam();
    const Measured m = measure(c);
    const double rate = static_cast<double>(m.detected) / kPoses;
    std::printf("[ %-9s ] detected %d/%d (wrong direction %d); corner px median %.3f p95 %.3f; "
                "translation %% median %.3f p95 %.3f; rotation deg median %.3f p95 %.3f\n",
                c.name, m.detected, kPoses, m.wrong_direction, percentile(m.corner_px, 0.5),
                percentile(m.corner_px, 0.95), percentile(m.translation_pct, 0.5),
                percentile(m.translation_pct, 0.95), percentile(m.rotation_deg, 0.5),
                percentile(m.rotation_deg, 0.95));

    EXPECT_GE(rate, kMinDetectionRate);
    EXPECT_EQ(m.wrong_direction, 0);
    EXPECT_LT(percentile(m.corner_px, 0.5), kCornerMedianPx);
    EXPECT_LT(percentile(m.corner_px, 0.95), kCornerP95Px);
    EXPECT_LT(percentile(m.translation_pct, 0.5), kTranslationMedianPct);
    EXPECT_LT(percentile(m.translation_pct, 0.95), kTranslationP95Pct);
    EXPECT_LT(percentile(m.rotation_deg, 0.5), kRotationMedianDeg);
    EXPECT_LT(percentile(m.rotation_deg, 0.95), kRotationP95Deg);
}

INSTANTIATE_TEST_SUITE_P(Sets, PoseAccuracy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AccuracyCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmora
