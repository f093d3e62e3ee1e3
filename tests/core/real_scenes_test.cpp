// Detection on frames unlike one 640 x 480 view of a few markers: HD and 4K
// frames with markers up to half the frame height, a crowd of markers, uneven
// and dim light; each frame checked against its own truth, under the library's
// defaults and under the settings meant for it.
#include <gtest/gtest.h>

#include <AR/ar.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "render.h"
#include "sample_scene.h"

namespace velmora {
namespace {

constexpr int    kDefaultThresh  = 100;
constexpr int    kDefaultAreaMax = 100000;
constexpr double kMarkerWidth    = 80.0;   // mm
// A detected centre within this share of the side is the marker's: the dark
// region is the border and the interior cells that touch it, so its centroid
// is off the square's centre by a few percent of the side.
constexpr double kCentreShare = 0.1;

// Restores every setting a test changes.
class RealScenes : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetIdentification();
        for (size_t k = 0; k < kSamplePatterns.size(); k++) {
            slots_[k] = arLoadPatt((std::string(VELMORA_SOURCE_DIR "/Data/") + kSamplePatterns[k]).c_str());
            ASSERT_GE(slots_[k], 0) << kSamplePatterns[k];
            ASSERT_TRUE(loadPatternDesign(std::string(VELMORA_SOURCE_DIR "/Data/") + kSamplePatterns[k],
                                          designs_[k]));
        }
    }
    void TearDown() override
    {
        arDetectAreaMax   = kDefaultAreaMax;
        arDetectAreaMin   = 70;
        arDetectSquareMax = AR_SQUARE_MAX;
        resetIdentification();
    }

    std::array<int, kSamplePatterns.size()>          slots_{};
    std::array<MarkerDesign, kSamplePatterns.size()> designs_;
};

// Our camera resized to the frame, installed.
ARParam useCamera(int width, int height)
{
    ARParam base = ourCamera(), camera;
    EXPECT_EQ(arParamChangeSize(&base, width, height, &camera), 0);
    arInitCparam(&camera);
    return camera;
}

// An upright marker whose black square is side_px wide, centred at (cx, cy).
PlacedMarker markerAt(const ARParam &camera, const MarkerDesign &design, double side_px,
                      double cx, double cy)
{
    PlacedMarker marker;
    marker.design = design;
    marker.width  = kMarkerWidth;
    marker.margin = 0.0;
    const PoseDescription spec = {camera.mat[0][0] * kMarkerWidth / side_px, 0.0, 0.0, 0.0,
                           cx - camera.mat[0][2], cy - camera.mat[1][2]};
    buildPose(camera, spec, marker.pose);
    return marker;
}

// A copy: the library's array is overwritten by the next detection.
struct Detection {
    std::vector<ARMarkerInfo> markers;
    int                       count = 0;
};

Detection detect(RgbImage &image, int thresh)
{
    ARMarkerInfo *markers = nullptr;
    Detection     d;
    EXPECT_EQ(arDetectMarkerLite(image.pixels.data(), thresh, &markers, &d.count), 0);
    d.markers.assign(markers, markers + d.count);
    return d;
}

Point2 centre(const MarkerTruth &truth)
{
    Point2 c = {0.0, 0.0};
    for (const Point2 &p : truth.observed) {
        c[0] += p[0] / 4;
        c[1] += p[1] / 4;
    }
    return c;
}

// The detected marker at the truth's place, or null.
const ARMarkerInfo *markerAtPlace(const Detection &d, const MarkerTruth &truth)
{
    const Point2 c    = centre(truth);
    const double side = std::hypot(truth.observed[1][0] - truth.observed[0][0],
                                   truth.observed[1][1] - truth.observed[0][1]);
    for (int i = 0; i < d.count; i++)
        if (std::hypot(d.markers[i].pos[0] - c[0], d.markers[i].pos[1] - c[1]) < kCentreShare * side)
            return &d.markers[i];
    return nullptr;
}

// Frame sizes of HD and 4K cameras, clean and with sensor noise.
struct FrameCase {
    int    width, height;
    double noise_sigma;
};
const FrameCase kFrameCases[] = {
    {1280, 720, 0.0}, {1280, 720, 8.0}, {1920, 1080, 0.0},
    {1920, 1080, 8.0}, {3840, 2160, 0.0}, {3840, 2160, 8.0},
};

// Marker sides as shares of the frame height, from a far marker to one that
// fills half the frame, with the centre of each as a share of the height.
constexpr double kSideShares[]   = {0.07, 0.15, 0.3, 0.55};
constexpr double kCentreShares[] = {0.135, 0.345, 0.67, 1.195};

TEST_F(RealScenes, ScaledAreaLimitFindsEveryMarkerOnLargeFramesTheDefaultLosesTheLargeOnes)
{
    for (const FrameCase &c : kFrameCases) {
        const ARParam camera = useCamera(c.width, c.height);
        std::vector<PlacedMarker> placed;
        for (size_t k = 0; k < std::size(kSideShares); k++) {
            placed.push_back(markerAt(camera, designs_[k], kSideShares[k] * c.height,
                                      kCentreShares[k] * c.height, 0.5 * c.height));
        }
        RenderOptions options;
        options.supersample = 2;
        options.noise_sigma = c.noise_sigma;
        RenderedFrame frame = renderMarkers(camera, placed, options);
        const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  " noise " + std::to_string(c.noise_sigma);

        arDetectAreaMax = kDefaultAreaMax;
        const Detection by_default = detect(frame.image, kDefaultThresh);
        arDetectAreaMax = std::max<long long>(kDefaultAreaMax, 1LL * kDefaultAreaMax * c.width *
                                                                   c.height / (640 * 480));
        const Detection scaled = detect(frame.image, kDefaultThresh);

        for (size_t k = 0; k < placed.size(); k++) {
            const double side = kSideShares[k] * c.height;
            // The black ring of a marker: its square less the light interior.
            const bool within_default = 0.75 * side * side < kDefaultAreaMax;
            const ARMarkerInfo *m = markerAtPlace(scaled, frame.markers[k]);
            ASSERT_NE(m, nullptr) << where << " marker " << k;
            EXPECT_EQ(m->id, slots_[k]) << where << " marker " << k;
            EXPECT_EQ(markerAtPlace(by_default, frame.markers[k]) != nullptr, within_default)
                << where << " marker " << k;
        }
    }
}

// A crowd of 120 blank-faced markers on a 12 x 10 grid: 100 with sides of
// 45 px and more, 20 far ones under 35 px.
constexpr int kCrowdColumns = 12, kCrowdRows = 10, kCrowdSmall = 20;
constexpr int kCrowdWidth = 1920, kCrowdHeight = 1080;

double crowdSide(int index)
{
    // The small ones are spread over the grid, one in six; the others vary.
    if (index % 6 == 5) return 30.0 + (index / 6) % 5;
    return 45.0 + (index * 37) % 50;
}

struct CrowdCase {
    int  square_max;
    bool keeps_small;    // whether the far markers are among those kept
    int  found;
};
const CrowdCase kCrowdCases[] = {
    {250, true, kCrowdColumns * kCrowdRows},               // room for all
    {100, false, kCrowdColumns * kCrowdRows - kCrowdSmall}, // the largest 100
};

TEST_F(RealScenes, ACrowdKeepsAsManyOfTheLargestMarkersAsThereArePlaces)
{
    const ARParam camera = useCamera(kCrowdWidth, kCrowdHeight);
    std::vector<PlacedMarker> placed;
    const double cell_x = double(kCrowdWidth) / kCrowdColumns, cell_y = double(kCrowdHeight) / kCrowdRows;
    for (int r = 0; r < kCrowdRows; r++)
        for (int col = 0; col < kCrowdColumns; col++) {
            placed.push_back(markerAt(camera, gridDesign(0), crowdSide(r * kCrowdColumns + col),
                                      (col + 0.5) * cell_x, (r + 0.5) * cell_y));
        }
    RenderOptions options;
    options.supersample = 1;
    RenderedFrame frame = renderMarkers(camera, placed, options);

    for (const CrowdCase &c : kCrowdCases) {
        arDetectSquareMax = c.square_max;
        const Detection d = detect(frame.image, kDefaultThresh);
        EXPECT_EQ(d.count, c.found) << c.square_max;
        for (size_t k = 0; k < placed.size(); k++) {
            const bool small = crowdSide(static_cast<int>(k)) < 40.0;
            EXPECT_EQ(markerAtPlace(d, frame.markers[k]) != nullptr, !small || c.keeps_small)
                << c.square_max << " marker " << k;
        }
    }

    // The default keeps its 30 places for the first squares in raster order:
    // the top rows, and nothing of the lower part of the view.
    arDetectSquareMax = AR_SQUARE_MAX;
    const Detection d = detect(frame.image, kDefaultThresh);
    EXPECT_EQ(d.count, AR_SQUARE_MAX);
    for (int i = 0; i < d.count; i++) EXPECT_LT(d.markers[i].pos[1], 3 * cell_y) << i;
}

// Lighting that defeats the fixed threshold: a gradient that darkens the
// paper on one side below it, and a dim frame whose paper is below it
// everywhere. (A gradient strong enough to spread the paper over most grey
// levels defeats any single threshold: the split of the frame's sums then
// falls inside the paper.)
struct LightCase {
    const char *name;
    double      gradient;
    uint8_t     black, white;
};
const LightCase kLightCases[] = {
    {"gradient", 0.45, 10, 150},
    {"dim", 0.0, 10, 80},
};

TEST_F(RealScenes, AutomaticThresholdFindsWhatTheDefaultMissesInUnevenAndDimLight)
{
    const ARParam camera = useCamera(640, 480);
    std::vector<PlacedMarker> placed;
    for (size_t k = 0; k < 4; k++)
        placed.push_back(markerAt(camera, designs_[k], 100.0, 90.0 + 150.0 * k, 240.0));
    for (const LightCase &c : kLightCases) {
        RenderOptions options;
        options.supersample    = 2;
        options.noise_sigma    = 3.0;
        options.light_gradient = c.gradient;
        options.black_level    = c.black;
        options.white_level    = c.white;
        RenderedFrame frame = renderMarkers(camera, placed, options);

        int by_default = 0;
        const Detection fixed = detect(frame.image, kDefaultThresh);
        for (const MarkerTruth &t : frame.markers) by_default += markerAtPlace(fixed, t) != nullptr;
        EXPECT_LT(by_default, static_cast<int>(placed.size())) << c.name;

        const Detection chosen = detect(frame.image, arThresholdAuto(frame.image.pixels.data()));
        for (size_t k = 0; k < placed.size(); k++) {
            const ARMarkerInfo *m = markerAtPlace(chosen, frame.markers[k]);
            ASSERT_NE(m, nullptr) << c.name << " marker " << k;
            EXPECT_EQ(m->id, slots_[k]) << c.name << " marker " << k;
        }
    }
}

// The threshold lies between the two shades of a two-shade frame, and a frame
// of one shade, which has nothing to separate, gets the viewers' threshold.
struct ShadeCase {
    uint8_t dark, light;
    int     low, high;   // the threshold lies in [low, high]
};
const ShadeCase kShadeCases[] = {
    {0, 255, 0, 254},     // dark pixels (sum 0) dark, light ones (765) not
    {40, 90, 40, 89},
    {120, 120, 100, 100}, // one shade
};

TEST_F(RealScenes, AutomaticThresholdSeparatesTwoShades)
{
    useCamera(64, 48);
    for (const ShadeCase &c : kShadeCases) {
        std::vector<ARUint8> frame(64 * 48 * 3, c.light);
        std::fill(frame.begin(), frame.begin() + 64 * 10 * 3, c.dark);
        const int t = arThresholdAuto(frame.data());
        EXPECT_GE(t, c.low) << int(c.dark) << "/" << int(c.light);
        EXPECT_LE(t, c.high) << int(c.dark) << "/" << int(c.light);
    }
    EXPECT_EQ(arThresholdAuto(nullptr), -1);
}

TEST_F(RealScenes, ASquareMaxBeyondTheCapacityFailsDetection)
{
    useCamera(64, 48);
    std::vector<ARUint8> frame(64 * 48 * 3, 255);
    for (int bad : {-1, AR_SQUARE_CAPACITY + 1}) {
        arDetectSquareMax = bad;
        ARMarkerInfo *markers = nullptr;
        int count = 5;
        EXPECT_EQ(arDetectMarker(frame.data(), kDefaultThresh, &markers, &count), -1) << bad;
        EXPECT_EQ(count, 0) << bad;
    }
}

}  // namespace
}  // namespace velmora
