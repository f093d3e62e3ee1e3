// The local threshold mode on frames whose light defeats one threshold per
// frame: a steep gradient, a shadow across a marker, a sunlit and a shaded
// marker together, markers beside large dark areas. Each frame is checked
// against the renderer's truth with all five templates loaded, on the default
// path and on trackers, at full and half size.
#include <gtest/gtest.h>

#include <AR/ar.h>
#include <AR/tracker.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "render.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

constexpr int    kDefaultThresh = 100;
constexpr double kMarkerWidth   = 80.0;   // mm
constexpr double kSidePx        = 100.0;
// A detected centre within this share of the side is the marker's.
constexpr double kCentreShare = 0.1;

// Scales the light of every pixel that in() takes, as a shadow does.
void shade(RgbImage &image, double factor, const std::function<bool(int, int)> &in)
{
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            if (!in(x, y)) continue;
            uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            for (int c = 0; c < 3; c++) p[c] = static_cast<uint8_t>(std::lround(p[c] * factor));
        }
}

void fill(RgbImage &image, int x0, int y0, int w, int h, uint8_t level)
{
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            std::fill_n(&image.pixels[(static_cast<size_t>(y) * image.width + x) * 3], 3, level);
}

// A chessboard of 4 x 4 squares of side px, dark squares at level, from (x0, y0).
void chessboard(RgbImage &image, int x0, int y0, int side, uint8_t level)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            if ((r + c) % 2 == 0) fill(image, x0 + c * side, y0 + r * side, side, side, level);
}

// A keyboard: a dark block of dark keys separated by slightly lighter gaps.
void keyboard(RgbImage &image, int x0, int y0, int w, int h)
{
    fill(image, x0, y0, w, h, 55);
    constexpr int kKey = 26, kGap = 4;
    for (int y = y0 + kGap; y + kKey <= y0 + h; y += kKey + kGap)
        for (int x = x0 + kGap; x + kKey <= x0 + w; x += kKey + kGap) fill(image, x, y, kKey, kKey, 25);
}

struct Scene {
    const char *name;
    std::vector<Point2> centres;   // of the markers, designs in template order
    RenderOptions options;
    std::function<void(RgbImage &)> light;   // shadows and dark objects drawn after rendering
};

RenderOptions lit(double gradient, uint8_t black, uint8_t white, double angle = 0.0)
{
    RenderOptions o;
    o.light_angle_deg = angle;
    o.supersample    = 2;
    o.noise_sigma    = 3.0;
    o.light_gradient = gradient;
    o.black_level    = black;
    o.white_level    = white;
    return o;
}

const std::vector<Point2> kRow = {{90, 240}, {240, 240}, {390, 240}, {540, 240}};

std::vector<Scene> scenes()
{
    return {
        {"steep gradient", kRow, lit(0.85, 10, 255), nullptr},
        {"shadow across a marker", kRow, lit(0.0, 15, 240),
         [](RgbImage &im) { shade(im, 0.3, [](int x, int y) { return x + 0.4 * y > 336; }); }},
        {"sunlit and shaded", {{130, 240}, {470, 240}}, lit(0.0, 40, 255),
         [](RgbImage &im) { shade(im, 0.25, [](int x, int) { return x >= 320; }); }},
        {"beside a chessboard and a keyboard", {{80, 150}, {80, 360}, {260, 360}}, lit(0.7, 15, 235, 180.0),
         [](RgbImage &im) {
             chessboard(im, 170, 20, 50, 20);
             keyboard(im, 330, 230, 300, 240);
         }},
    };
}

// Our camera at 640 x 480, installed.
ARParam useCamera()
{
    ARParam camera = ourCamera();
    arInitCparam(&camera);
    return camera;
}

PlacedMarker markerAt(const ARParam &camera, const MarkerDesign &design, Point2 centre)
{
    PlacedMarker marker;
    marker.design = design;
    marker.width  = kMarkerWidth;
    marker.margin = 0.0;
    const PoseDescription spec = {camera.mat[0][0] * kMarkerWidth / kSidePx, 0.0, 0.0, 0.0,
                                  centre[0] - camera.mat[0][2], centre[1] - camera.mat[1][2]};
    buildPose(camera, spec, marker.pose);
    return marker;
}

// What a detection found, against the truth: markers found with their own
// id, and identified records that are not at a marker with that id.
struct Score {
    int found = 0;
    int false_ids = 0;
};

Score score(const std::vector<ARMarkerInfo> &markers, const RenderedFrame &frame,
            const std::vector<int> &slots)
{
    Score s;
    std::vector<bool> seen(frame.markers.size(), false);
    for (const ARMarkerInfo &m : markers) {
        if (m.id < 0) continue;
        bool right = false;
        for (size_t k = 0; k < frame.markers.size(); k++) {
            const auto  &o    = frame.markers[k].observed;
            const double cx   = (o[0][0] + o[1][0] + o[2][0] + o[3][0]) / 4;
            const double cy   = (o[0][1] + o[1][1] + o[2][1] + o[3][1]) / 4;
            const double side = std::hypot(o[1][0] - o[0][0], o[1][1] - o[0][1]);
            if (std::hypot(m.pos[0] - cx, m.pos[1] - cy) < kCentreShare * side && m.id == slots[k]) {
                right   = true;
                seen[k] = true;
            }
        }
        s.false_ids += !right;
    }
    s.found = static_cast<int>(std::count(seen.begin(), seen.end(), true));
    return s;
}

class LocalThreshold : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetIdentification();
        for (size_t k = 0; k < kSamplePatterns.size(); k++) {
            const std::string path = dataFile(kSamplePatterns[k]);
            slots_.push_back(arLoadPatt(path.c_str()));
            ASSERT_GE(slots_.back(), 0) << path;
            ASSERT_TRUE(loadPatternDesign(path, designs_[k]));
        }
        camera_ = useCamera();
    }
    void TearDown() override
    {
        arThresholdMode   = AR_THRESHOLD_GLOBAL;
        arThresholdRadius = 0;
        arImageProcMode   = AR_IMAGE_PROC_FULL_SIZE;
        resetIdentification();
    }

    RenderedFrame render(const Scene &scene) const
    {
        std::vector<PlacedMarker> placed;
        for (size_t k = 0; k < scene.centres.size(); k++)
            placed.push_back(markerAt(camera_, designs_[k], scene.centres[k]));
        RenderedFrame frame = renderMarkers(camera_, placed, scene.options);
        if (scene.light) scene.light(frame.image);
        return frame;
    }

    Score detectDefault(RenderedFrame &frame, int thresh) const
    {
        ARMarkerInfo *markers = nullptr;
        int           count   = 0;
        EXPECT_EQ(arDetectMarkerLite(frame.image.pixels.data(), thresh, &markers, &count), 0);
        return score(std::vector<ARMarkerInfo>(markers, markers + count), frame, slots_);
    }

    ARParam                   camera_{};
    std::vector<int>          slots_;
    std::array<MarkerDesign, kSamplePatterns.size()> designs_;
};

TEST_F(LocalThreshold, FindsAndIdentifiesEveryMarkerThatOneThresholdPerFrameMisses)
{
    for (const Scene &scene : scenes()) {
        RenderedFrame frame = render(scene);
        const int     total = static_cast<int>(frame.markers.size());
        const Score fixed = detectDefault(frame, kDefaultThresh);
        const Score otsu  = detectDefault(frame, arThresholdAuto(frame.image.pixels.data()));
        arThresholdMode   = AR_THRESHOLD_LOCAL;
        const Score local = detectDefault(frame, kDefaultThresh);
        arThresholdMode   = AR_THRESHOLD_GLOBAL;
        std::printf("%-36s markers %d: fixed %d (false %d), Otsu %d (false %d), local %d (false %d)\n",
                    scene.name, total, fixed.found, fixed.false_ids, otsu.found, otsu.false_ids,
                    local.found, local.false_ids);
        EXPECT_TRUE(fixed.found < total || otsu.found < total) << scene.name;
        EXPECT_EQ(local.found, total) << scene.name;
        EXPECT_EQ(local.false_ids, 0) << scene.name;
    }
}

// The same frames through tracker handles, at both processing sizes.
TEST_F(LocalThreshold, TrackersFindTheSameMarkersAtFullAndHalfSize)
{
    StorePtr store(arPatternStoreCreate());
    for (const char *name : kSamplePatterns)
        ASSERT_GE(arPatternStoreLoad(store.get(), dataFile(name).c_str()), 0) << name;
    for (const int proc : {AR_IMAGE_PROC_FULL_SIZE, AR_IMAGE_PROC_HALF_SIZE}) {
        TrackerPtr tracker(arTrackerCreate());
        ASSERT_EQ(arTrackerSetCamera(tracker.get(), &camera_), AR_TRACKER_OK);
        ASSERT_EQ(arTrackerUsePatternStore(tracker.get(), store.get()), AR_TRACKER_OK);
        ARTrackerSettings s;
        arTrackerDefaultSettings(&s);
        s.thresholdMode = AR_TRACKER_THRESHOLD_LOCAL;
        s.imageProcMode = proc;
        s.useHistory    = 0;
        ASSERT_EQ(arTrackerSetSettings(tracker.get(), &s), AR_TRACKER_OK);
        for (const Scene &scene : scenes()) {
            RenderedFrame        frame = render(scene);
            const ARTrackerFrame in    = rgbFrame(frame.image);
            ARMarkerInfo        *markers;
            int                  count;
            ASSERT_EQ(arTrackerDetect(tracker.get(), &in, &markers, &count), AR_TRACKER_OK);
            // The store's ids are the same slots as the default path's.
            const Score got = score(std::vector<ARMarkerInfo>(markers, markers + count), frame, slots_);
            EXPECT_EQ(got.found, static_cast<int>(frame.markers.size())) << scene.name << " proc " << proc;
            EXPECT_EQ(got.false_ids, 0) << scene.name << " proc " << proc;
            EXPECT_EQ(arTrackerLastThreshold(tracker.get()), -1);
        }
    }
}

// Flat areas stay light whatever their shade, and ink stays dark in any light:
// a frame of one shade has no region, a black square on paper is one region
// whether the paper is bright or dim.
TEST_F(LocalThreshold, FlatAreasStayLightAndInkIsDarkInAnyLight)
{
    arThresholdMode = AR_THRESHOLD_LOCAL;
    for (const uint8_t shade_level : {uint8_t{0}, uint8_t{20}, uint8_t{128}, uint8_t{255}}) {
        std::vector<ARUint8> flat(640 * 480 * 3, shade_level);
        int label_num = -1, *area, *clip, *ref;
        double *pos;
        ASSERT_NE(arLabeling(flat.data(), kDefaultThresh, &label_num, &area, &pos, &clip, &ref), nullptr);
        EXPECT_EQ(label_num, 0) << int(shade_level);
    }
    for (const uint8_t paper : {uint8_t{40}, uint8_t{255}}) {
        std::vector<ARUint8> frame(640 * 480 * 3, paper);
        for (int y = 200; y < 260; y++)
            for (int x = 300; x < 360; x++) std::fill_n(&frame[(y * 640 + x) * 3], 3, paper / 10);
        int label_num = -1, *area, *clip, *ref;
        double *pos;
        ASSERT_NE(arLabeling(frame.data(), kDefaultThresh, &label_num, &area, &pos, &clip, &ref), nullptr);
        ASSERT_EQ(label_num, 1) << int(paper);
        EXPECT_EQ(area[0], 60 * 60) << int(paper);
        EXPECT_EQ(clip[0], 300);
        EXPECT_EQ(clip[1], 359);
        EXPECT_EQ(clip[2], 200);
        EXPECT_EQ(clip[3], 259);
    }
}

struct RadiusCase {
    int  radius;
    int  status;
};
const RadiusCase kRadiusCases[] = {
    {0, AR_TRACKER_OK}, {1, AR_TRACKER_OK}, {1000, AR_TRACKER_OK},
    {-1, AR_TRACKER_ERROR_ARGUMENT}, {1001, AR_TRACKER_ERROR_ARGUMENT},
};

TEST_F(LocalThreshold, TrackerSettingsCheckTheRadiusAndTheMode)
{
    TrackerPtr tracker(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    EXPECT_EQ(s.thresholdRadius, 0);
    s.thresholdMode = AR_TRACKER_THRESHOLD_LOCAL;
    for (const RadiusCase &c : kRadiusCases) {
        s.thresholdRadius = c.radius;
        EXPECT_EQ(arTrackerSetSettings(tracker.get(), &s), c.status) << c.radius;
    }
    s.thresholdRadius = 0;
    s.thresholdMode   = AR_TRACKER_THRESHOLD_LOCAL + 1;
    EXPECT_EQ(arTrackerSetSettings(tracker.get(), &s), AR_TRACKER_ERROR_ARGUMENT);
    EXPECT_NE(std::string(arTrackerLastError(tracker.get())).find("thresholdMode"), std::string::npos);
}

}  // namespace
}  // namespace velmora
