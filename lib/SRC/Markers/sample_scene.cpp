#include "sample_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>

namespace velmora {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Beside the frame: an image offset at which none of a marker's paper shows.
constexpr double kOutside = 420.0;

// Where the markers pass: the demo's marker keeps to the middle, the others
// to bands along the edges, so that no marker hides another's black square.
constexpr double kTopBand    = -182.0;   // image offsets from the principal point, pixels
constexpr double kBottomBand = 182.0;
constexpr double kSideBand   = 245.0;

constexpr double   kNoiseSigma = 2.0;   // sensor noise, grey levels
constexpr uint32_t kNoiseSeed  = 7;

// Paper lit unevenly and printed with grey-black ink, seen through a lens
// that blurs a little; the cluttered background keeps its seed so that it
// stays put while the markers move.
RenderOptions sampleLook()
{
    RenderOptions look;
    look.background = Background::Cluttered;
    look.seed = 2024;
    look.light_gradient = 0.35;
    look.light_angle_deg = 35.0;
    look.black_level = 25;
    look.white_level = 235;
    look.blur_sigma = 0.6;
    return look;
}

double seconds(int frame) { return static_cast<double>(frame) / kSampleFramesPerSecond; }

// A sine of the given period in seconds, starting `phase` of a period in.
double wave(double t, double period, double phase = 0.0)
{
    return std::sin(2.0 * kPi * (t / period + phase));
}

// Piecewise motion through (time, value) keys, eased in and out at each key;
// constant before the first key and after the last.
double keyed(double t, std::initializer_list<std::pair<double, double>> keys)
{
    const auto *key = keys.begin();
    if (t <= key->first) return key->second;
    for (; key + 1 != keys.end(); ++key) {
        const auto &[t0, v0] = key[0];
        const auto &[t1, v1] = key[1];
        if (t < t1) {
            const double s = (t - t0) / (t1 - t0);
            return v0 + (v1 - v0) * s * s * (3.0 - 2.0 * s);
        }
    }
    return key->second;
}

// 4x4_95: in view all along and nearly facing the camera at the start; it
// drifts about the middle, swings its tilt from -5 to 45 degrees about a
// turning axis, and turns once about itself.
PoseDescription demoMarker(double t)
{
    PoseDescription p;
    p.offset_x = 70.0 * wave(t, 10.0);
    p.offset_y = 30.0 * wave(t, 7.0, 0.25);
    p.distance = 600.0 + 80.0 * wave(t, 6.5);
    p.tilt_deg = 20.0 + 25.0 * wave(t, 5.0);
    p.tilt_axis_deg = 30.0 + 18.0 * t;
    p.rotation_deg = -15.0 + 36.0 * t;
    return p;
}

// 4x4_6900: crosses the top from left to right, turning left and right.
PoseDescription topCrossing(double t)
{
    PoseDescription p;
    p.offset_x = keyed(t, {{0.5, -kOutside}, {6.5, kOutside}});
    p.offset_y = kTopBand + 8.0 * wave(t, 3.0);
    p.distance = 950.0;
    p.tilt_deg = 35.0 * wave(t, 2.5);
    p.tilt_axis_deg = 90.0;
    p.rotation_deg = 10.0 + 20.0 * wave(t, 4.0);
    return p;
}

// 4x4_7723: crosses the bottom from right to left, spinning slowly.
PoseDescription bottomCrossing(double t)
{
    PoseDescription p;
    p.offset_x = keyed(t, {{3.0, kOutside}, {9.5, -kOutside}});
    p.offset_y = kBottomBand;
    p.distance = 900.0 + 60.0 * wave(t, 4.0);
    p.tilt_deg = 30.0 * wave(t, 3.0, 0.1);
    p.tilt_axis_deg = 0.0;
    p.rotation_deg = 180.0 - 25.0 * t;
    return p;
}

// 4x4_11143: comes in from the left, bobs there, and goes back out.
PoseDescription leftVisitor(double t)
{
    PoseDescription p;
    p.offset_x = keyed(t, {{1.0, -kOutside}, {2.5, -kSideBand}, {7.0, -kSideBand}, {8.5, -kOutside}});
    p.offset_y = 50.0 * wave(t, 6.0);
    p.distance = 800.0;
    p.tilt_deg = 30.0 * wave(t, 4.0, 0.3);
    p.tilt_axis_deg = 45.0 + 20.0 * t;
    p.rotation_deg = 90.0 + 30.0 * wave(t, 5.0);
    return p;
}

// 4x4_13506: comes in from the right and rocks through steep tilts of up
// to 50 degrees before it leaves again.
PoseDescription rightVisitor(double t)
{
    PoseDescription p;
    p.offset_x = keyed(t, {{4.0, kOutside}, {5.5, kSideBand}, {8.5, kSideBand}, {10.0, kOutside}});
    p.offset_y = -30.0 * wave(t, 5.0);
    p.distance = 780.0;
    p.tilt_deg = 50.0 * wave(t, 3.5);
    p.tilt_axis_deg = 60.0;
    p.rotation_deg = -45.0 + 15.0 * t;
    return p;
}

using Motion = PoseDescription (*)(double t);
constexpr std::array<Motion, kSamplePatterns.size()> kMotions = {
    demoMarker, topCrossing, bottomCrossing, leftVisitor, rightVisitor,
};

// Sensor noise, close to Gaussian: the sum of the four bytes of one raw
// generator number (Irwin-Hall), which is cheap and gives the same bytes
// with every standard library.
void addSensorNoise(RgbImage &image, int frame)
{
    std::seed_seq seeds{kNoiseSeed, static_cast<uint32_t>(frame)};
    std::mt19937 rng(seeds);
    constexpr double kMean = 4 * 127.5;
    const double scale = kNoiseSigma / std::sqrt(4 * (256.0 * 256.0 - 1.0) / 12.0);
    for (uint8_t &value : image.pixels) {
        const uint32_t bits = rng();
        const int sum = (bits & 0xff) + (bits >> 8 & 0xff) + (bits >> 16 & 0xff) + (bits >> 24);
        value = static_cast<uint8_t>(std::clamp(value + scale * (sum - kMean), 0.0, 255.0) + 0.5);
    }
}

// Separating-axis test of two convex polygons given clockwise or counter-clockwise.
bool convexOverlap(const std::vector<Point2> &a, const std::vector<Point2> &b)
{
    for (const auto *polygon : {&a, &b}) {
        for (size_t k = 0; k < polygon->size(); ++k) {
            const Point2 &p = (*polygon)[k], &q = (*polygon)[(k + 1) % polygon->size()];
            const double nx = q[1] - p[1], ny = p[0] - q[0];
            const auto extent = [&](const std::vector<Point2> &points) {
                double low = kInfinity, high = -kInfinity;
                for (const Point2 &r : points) {
                    const double d = nx * r[0] + ny * r[1];
                    low = std::min(low, d);
                    high = std::max(high, d);
                }
                return std::pair{low, high};
            };
            const auto [a_low, a_high] = extent(a);
            const auto [b_low, b_high] = extent(b);
            if (a_high < b_low || b_high < a_low) return false;
        }
    }
    return true;
}

}  // namespace

SampleScene::SampleScene(const std::string &data_dir) : camera_(ourCamera())
{
    for (const char *pattern : kSamplePatterns) {
        MarkerDesign design;
        if (!loadPatternDesign((std::filesystem::path(data_dir) / pattern).string(), design)) {
            designs_.clear();
            return;
        }
        designs_.push_back(std::move(design));
    }
}

std::vector<PlacedMarker> SampleScene::markers(int frame) const
{
    std::vector<PlacedMarker> placed(designs_.size());
    for (size_t k = 0; k < designs_.size(); ++k) {
        placed[k].design = designs_[k];
        placed[k].width = kSampleMarkerWidth;
        buildPose(camera_, kMotions[k](seconds(frame)), placed[k].pose);
    }
    return placed;
}

RenderedFrame SampleScene::render(int frame) const
{
    RenderedFrame rendered = renderMarkers(camera_, markers(frame), sampleLook());
    addSensorNoise(rendered.image, frame);
    return rendered;
}

InView markerInView(const ARParam &camera, const MarkerTruth &truth)
{
    const double right = camera.xsize - 1, bottom = camera.ysize - 1;
    const std::vector<Point2> square(truth.observed.begin(), truth.observed.end());
    bool whole = true;
    for (const Point2 &p : square) {
        if (std::isnan(p[0])) return InView::None;   // a corner behind the camera; never in our scene
        whole = whole && p[0] >= 0.0 && p[0] <= right && p[1] >= 0.0 && p[1] <= bottom;
    }
    if (whole) return InView::Whole;
    const std::vector<Point2> frame = {{0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom}};
    return convexOverlap(square, frame) ? InView::Part : InView::None;
}

}  // namespace velmora
