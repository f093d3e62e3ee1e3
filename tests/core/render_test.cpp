// The test renderer must show exactly what its ground truth claims: the
// marker's corners where they are said to be, the picture the right way up,
// the distortion of the camera model, and reproducible noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "marker_design.h"
#include "render.h"

namespace velmora {
namespace {

constexpr double kWidth = 80.0;
constexpr uint16_t kCode95 = 95;

int grey(const RgbImage &image, double x, double y)
{
    const int px = static_cast<int>(std::lround(x)), py = static_cast<int>(std::lround(y));
    const uint8_t *p = &image.pixels[(static_cast<size_t>(py) * image.width + px) * 3];
    return (p[0] + p[1] + p[2]) / 3;
}

PlacedMarker placed(const ARParam &camera, const PoseDescription &spec, uint16_t code = kCode95)
{
    PlacedMarker marker;
    marker.design = gridDesign(code);
    marker.width = kWidth;
    buildPose(camera, spec, marker.pose);
    return marker;
}

Point2 observedOf(const ARParam &camera, const double pose[3][4], double x, double y)
{
    Point2 ideal;
    EXPECT_TRUE(projectIdeal(camera, pose, x, y, ideal));
    return idealToObserved(camera, ideal);
}

TEST(MarkerDesign, GridNumberReadsRowByRowFromTheTopLeftMostSignificantBitFirst)
{
    const MarkerDesign design = gridDesign(kCode95);
    ASSERT_EQ(design.cells, 4);
    const char *kRows[4] = {"wwww", "wwww", "wbwb", "bbbb"};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const Rgb expected = kRows[row][column] == 'b' ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
            EXPECT_EQ(designCell(design, row, column), expected) << row << "," << column;
            // Cell centres in marker-plane coordinates, v measured from the top.
            const double u = 0.25 + (column + 0.5) / 8, v = 0.25 + (row + 0.5) / 8;
            EXPECT_EQ(designColour(design, u, v), expected) << row << "," << column;
        }
}

TEST(MarkerDesign, BorderIsBlackUpToAQuarterOfTheSide)
{
    const MarkerDesign white = gridDesign(0);
    const struct { double u, v; bool black; } kCases[] = {
        {0.01, 0.5, true}, {0.2499, 0.5, true}, {0.2501, 0.5, false}, {0.7499, 0.5, false},
        {0.7501, 0.5, true}, {0.5, 0.99, true}, {0.5, 0.26, false}, {0.99, 0.99, true},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(designColour(white, c.u, c.v)[0] == 0, c.black) << c.u << "," << c.v;
}

TEST(MarkerDesign, PatternFileBlockZeroGivesThePictureWithPlaneZeroAsBlue)
{
    const std::string path = "render_test_design.patt";
    {
        std::ofstream file(path);
        // Block 0: plane p holds value (10 p + row + column); three more blocks of zeros.
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < 16; ++row)
                for (int column = 0; column < 16; ++column) file << 10 * plane + row + column << ' ';
        for (int k = 0; k < 3 * 768; ++k) file << "0\n";
    }
    MarkerDesign design;
    ASSERT_TRUE(loadPatternDesign(path, design));
    ASSERT_EQ(design.cells, 16);
    EXPECT_EQ(designCell(design, 0, 0), (Rgb{20, 10, 0}));
    EXPECT_EQ(designCell(design, 3, 7), (Rgb{30, 20, 10}));   // row 3 from the top, column 7 from the left
    EXPECT_EQ(designColour(design, 0.25 + 7.5 / 32, 0.25 + 3.5 / 32), (Rgb{30, 20, 10}));
    std::remove(path.c_str());
}

TEST(MarkerDesign, BadPatternFilesAreRefused)
{
    const struct { const char *name; int count; int value; } kCases[] = {
        {"render_test_short.patt", 767, 7},     // fewer numbers than one block
        {"render_test_large.patt", 3072, 256},  // not a colour byte
        {"render_test_negative.patt", 3072, -1},
    };
    for (const auto &c : kCases) {
        {
            std::ofstream file(c.name);
            for (int k = 0; k < c.count; ++k) file << c.value << ' ';
        }
        MarkerDesign design;
        EXPECT_FALSE(loadPatternDesign(c.name, design)) << c.name;
        std::remove(c.name);
    }
    MarkerDesign design;
    EXPECT_FALSE(loadPatternDesign("render_test_missing.patt", design));
}

TEST(Distortion, PointsMoveTowardTheCentreAsTheModelSays)
{
    const ARParam camera = ourCamera(30);
    // A point at distance r from the centre is seen at r (1 - 30e-8 r^2).
    const struct { Point2 ideal; } kCases[] = {{{620, 460}}, {{0, 0}}, {{320, 40}}, {{320, 240}}, {{100.5, 300.25}}};
    for (const auto &c : kCases) {
        const double dx = c.ideal[0] - 320, dy = c.ideal[1] - 240;
        const double d = 1 - 30e-8 * (dx * dx + dy * dy);
        const Point2 observed = idealToObserved(camera, c.ideal);
        EXPECT_NEAR(observed[0], 320 + dx * d, 1e-9);
        EXPECT_NEAR(observed[1], 240 + dy * d, 1e-9);
        const Point2 back = observedToIdeal(camera, observed);
        EXPECT_NEAR(back[0], c.ideal[0], 1e-7);
        EXPECT_NEAR(back[1], c.ideal[1], 1e-7);
    }
    // The scale enters both the radius and the offset.
    ARParam scaled = camera;
    scaled.dist_factor[3] = 0.5;
    const Point2 observed = idealToObserved(scaled, {420, 240});
    EXPECT_NEAR(observed[0], 320 + 50 * (1 - 30e-8 * 2500), 1e-9);
    const Point2 back = observedToIdeal(scaled, observed);
    EXPECT_NEAR(back[0], 420, 1e-7);
}

TEST(Distortion, AgreesWithTheLibraryCameraModel)
{
    const ARParam camera = ourCamera(30);
    for (double y = 0; y < 480; y += 37.5)
        for (double x = 0; x < 640; x += 41.25) {
            const Point2 observed = idealToObserved(camera, {x, y});
            double ox, oy, ix, iy;
            arParamIdeal2Observ(camera.dist_factor, x, y, &ox, &oy);
            EXPECT_DOUBLE_EQ(observed[0], ox);
            EXPECT_DOUBLE_EQ(observed[1], oy);
            const Point2 ideal = observedToIdeal(camera, {x, y});
            arParamObserv2Ideal(camera.dist_factor, x, y, &ix, &iy);
            EXPECT_NEAR(ideal[0], ix, 1e-6);
            EXPECT_NEAR(ideal[1], iy, 1e-6);
        }
}

TEST(Pose, UprightFacingPoseAndItsTranslation)
{
    const ARParam camera = ourCamera();
    PoseDescription spec;
    spec.distance = 700;
    spec.offset_x = 70;
    spec.offset_y = -35;
    double pose[3][4];
    buildPose(camera, spec, pose);
    const double expected[3][4] = {{1, 0, 0, 70}, {0, -1, 0, -35}, {0, 0, -1, 700}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(pose[i][j], expected[i][j], 1e-12) << i << j;
}

TEST(Pose, InPlaneTurnIsCounterClockwiseInTheImageAndTiltTurnsTheNormal)
{
    const ARParam camera = ourCamera();
    PoseDescription spec;
    spec.rotation_deg = 90;
    double pose[3][4];
    buildPose(camera, spec, pose);
    const MarkerTruth truth = markerTruth(camera, pose, kWidth);
    // Turned a quarter counter-clockwise, the top-left corner is at the bottom left.
    EXPECT_LT(truth.ideal[0][0], 320);
    EXPECT_GT(truth.ideal[0][1], 240);

    spec = PoseDescription{};
    spec.tilt_deg = 50;
    spec.tilt_axis_deg = 30;
    buildPose(camera, spec, pose);
    const double normal_z = -pose[2][2];   // camera z of the marker normal, toward the camera
    EXPECT_NEAR(std::acos(normal_z) * 180 / 3.14159265358979323846, 50, 1e-9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k) dot += pose[k][i] * pose[k][j];
            EXPECT_NEAR(dot, i == j ? 1 : 0, 1e-12);
        }
}

TEST(Pose, RandomPosesAreReproducibleInRangeAndInsideTheFrame)
{
    const ARParam camera = ourCamera(30);
    std::mt19937 first(7), second(7);
    for (int k = 0; k < 50; ++k) {
        double pose[3][4], again[3][4];
        const PoseDescription spec = randomPose(camera, kWidth, first, pose);
        randomPose(camera, kWidth, second, again);
        EXPECT_EQ(std::memcmp(pose, again, sizeof pose), 0);
        EXPECT_GE(spec.distance, 300);
        EXPECT_LE(spec.distance, 1500);
        EXPECT_LE(spec.tilt_deg, 60);
        EXPECT_TRUE(markerInsideFrame(camera, pose, kWidth, 0, 5));
    }
    double pose[3][4];
    PoseDescription near_edge;
    near_edge.offset_x = 300;   // centre 20 px from the right edge
    buildPose(camera, near_edge, pose);
    EXPECT_FALSE(markerInsideFrame(camera, pose, kWidth, 0, 5));
}

// Poses in which the corners, the borders and the picture are checked.
struct ViewCase {
    const char *name;
    double distortion_f;
    PoseDescription spec;
};
const ViewCase kViewCases[] = {
    {"facing", 0, {500, 0, 0, 0, 0, 0}},
    {"turned", 0, {400, 0, 0, 33, -60, 40}},
    {"tilted", 0, {600, 55, 20, 200, 80, -50}},
    {"distorted", 30, {350, 30, 120, 10, 150, 100}},
    {"near and steep", 30, {320, 60, 270, 300, -120, -20}},
};

TEST(Render, GroundTruthCornersBoundTheBlackSquare)
{
    for (const ViewCase &c : kViewCases) {
        const ARParam camera = ourCamera(c.distortion_f);
        const RenderedFrame frame = renderMarkers(camera, {placed(camera, c.spec)});
        ASSERT_EQ(frame.markers.size(), 1u);
        const MarkerTruth &truth = frame.markers[0];
        const Point2 centre = observedOf(camera, truth.pose, 0, 0);
        for (int k = 0; k < 4; ++k) {
            const Point2 corner = truth.observed[k];
            const double dx = centre[0] - corner[0], dy = centre[1] - corner[1];
            const double length = std::hypot(dx, dy);
            const double step = 2.5 / length;
            EXPECT_LT(grey(frame.image, corner[0] + dx * step, corner[1] + dy * step), 40) << c.name << k;
            EXPECT_GT(grey(frame.image, corner[0] - dx * step, corner[1] - dy * step), 215) << c.name << k;
            const Point2 ideal = truth.ideal[k];
            const Point2 observed = idealToObserved(camera, ideal);
            EXPECT_DOUBLE_EQ(observed[0], corner[0]);
            EXPECT_DOUBLE_EQ(observed[1], corner[1]);
        }
    }
}

TEST(Render, PictureIsUprightInMarkerCoordinates)
{
    for (const ViewCase &c : kViewCases) {
        const ARParam camera = ourCamera(c.distortion_f);
        const PlacedMarker marker = placed(camera, c.spec);
        const RenderedFrame frame = renderMarkers(camera, {marker});
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column) {
                const double x = kWidth * (-0.25 + (column + 0.5) / 8);
                const double y = kWidth * (0.25 - (row + 0.5) / 8);
                const Point2 p = observedOf(camera, marker.pose, x, y);
                const bool black = (kCode95 >> (15 - (row * 4 + column))) & 1;
                EXPECT_EQ(grey(frame.image, p[0], p[1]) < 128, black) << c.name << " cell " << row << column;
            }
    }
}

TEST(Render, DistortionDrawsTheMarkerWhereTheModelMovesIt)
{
    // Toward the frame corner, where barrel distortion pulls the outer corner in by pixels.
    const ARParam camera = ourCamera(30);
    const PoseDescription spec{500, 0, 0, 0, 220, 150};
    const RenderedFrame frame = renderMarkers(camera, {placed(camera, spec)});
    const MarkerTruth &truth = frame.markers[0];
    const Point2 outer = truth.ideal[2];   // bottom right, farthest from the centre
    const Point2 seen = truth.observed[2];
    EXPECT_GT(std::hypot(outer[0] - seen[0], outer[1] - seen[1]), 4.0);
    EXPECT_LT(grey(frame.image, seen[0] - 1.5, seen[1] - 1.5), 40);
    EXPECT_GT(grey(frame.image, outer[0], outer[1]), 215);   // the undistorted corner shows paper
}

// Dark coverage summed along a row: the length of the black run in pixels.
double darkRun(const RgbImage &image, int y)
{
    double sum = 0;
    for (int x = 0; x < image.width; ++x) sum += (255 - grey(image, x, y)) / 255.0;
    return sum;
}

TEST(Render, FacingMarkerHasTheProjectedSizeAndAntiAliasedEdges)
{
    const ARParam camera = ourCamera();
    PoseDescription spec;
    spec.distance = 560;        // 80 mm at 700 px focal length: 100 px
    spec.offset_x = 0.3;        // edges inside pixels, not on their boundaries
    const RenderedFrame frame = renderMarkers(camera, {placed(camera, spec)});
    // Rows through the bottom border band (the lower quarter of the marker).
    for (int y : {240 + 30, 240 + 45}) EXPECT_NEAR(darkRun(frame.image, y), 100.0, 0.15) << y;
    // The left edge at x = 270.3 covers pixel 270 partly: an intermediate grey.
    const int edge = grey(frame.image, 270, 270);
    EXPECT_GT(edge, 40);
    EXPECT_LT(edge, 215);
    EXPECT_NEAR(darkRun(frame.image, 100), 0.0, 1e-9);   // above the marker: white
}

TEST(Render, BlurKeepsTheDarkAreaAndLightingDims)
{
    const ARParam camera = ourCamera();
    PoseDescription spec;
    spec.distance = 560;
    RenderOptions blurred;
    blurred.blur_sigma = 1.5;
    const RenderedFrame frame = renderMarkers(camera, {placed(camera, spec)}, blurred);
    EXPECT_NEAR(darkRun(frame.image, 240 + 40), 100.0, 0.5);
    EXPECT_GT(grey(frame.image, 270, 280), 20);   // the edge pixel is no longer black
    EXPECT_LT(grey(frame.image, 269, 280), 250);  // nor its outer neighbour white

    RenderOptions lit;
    lit.light_gradient = 0.5;   // falls to the right
    const RgbImage empty = renderMarkers(camera, {}, lit).image;
    EXPECT_EQ(grey(empty, 0, 100), 255);
    EXPECT_NEAR(grey(empty, 639, 100), 127.5, 1);
    lit.light_angle_deg = 90;   // falls downward
    const RgbImage down = renderMarkers(camera, {}, lit).image;
    EXPECT_EQ(grey(down, 639, 0), 255);
    EXPECT_NEAR(grey(down, 0, 479), 127.5, 1);
}

TEST(Render, NearerMarkerHidesTheOneBehind)
{
    const ARParam camera = ourCamera();
    PoseDescription far_spec, near_spec;
    far_spec.distance = 800;
    near_spec.distance = 600;
    near_spec.offset_x = 60;   // its white paper covers the far marker's centre
    const PlacedMarker far_marker = placed(camera, far_spec, 0xFFFF);
    const PlacedMarker near_marker = placed(camera, near_spec, 0xFFFF);
    for (const auto &order : {std::vector<PlacedMarker>{far_marker, near_marker},
                              std::vector<PlacedMarker>{near_marker, far_marker}}) {
        const RgbImage image = renderMarkers(camera, order).image;
        EXPECT_GT(grey(image, 320 + 60 - 60, 240), 215);   // near marker's paper, left of its square
        EXPECT_LT(grey(image, 320 + 60, 240), 40);          // near marker's square
    }
}

TEST(Render, NoiseAndClutterAreReproducibleFromTheSeed)
{
    const ARParam camera = ourCamera();
    const std::vector<PlacedMarker> markers = {placed(camera, PoseDescription{})};
    RenderOptions options;
    options.noise_sigma = 4;
    options.white_level = 200;   // keep the noise away from the clamp
    options.background = Background::Cluttered;
    options.seed = 11;
    const RgbImage a = renderMarkers(camera, markers, options).image;
    const RgbImage b = renderMarkers(camera, markers, options).image;
    EXPECT_EQ(a.pixels, b.pixels);
    options.seed = 12;
    EXPECT_NE(renderMarkers(camera, markers, options).image.pixels, a.pixels);

    // On plain paper the noise has the requested spread around the paper level.
    options.background = Background::White;
    const RgbImage paper = renderMarkers(camera, {}, options).image;
    double sum = 0, squares = 0;
    for (uint8_t v : paper.pixels) {
        sum += v;
        squares += (v - 200.0) * (v - 200.0);
    }
    const double n = static_cast<double>(paper.pixels.size());
    EXPECT_NEAR(sum / n, 200.0, 0.05);
    EXPECT_NEAR(std::sqrt(squares / n), std::sqrt(16 + 1.0 / 12), 0.05);   // noise plus rounding
}

TEST(Render, ClutteredBackgroundStaysOutsideTheMarkerPaper)
{
    const ARParam camera = ourCamera();
    PoseDescription spec;
    spec.distance = 400;
    PlacedMarker marker = placed(camera, spec, 0);
    RenderOptions options;
    options.background = Background::Cluttered;
    const RenderedFrame frame = renderMarkers(camera, {marker}, options);
    // The paper 10 mm outside the black square is white whatever the clutter.
    for (double x : {-50.0, 50.0})
        for (double y : {-50.0, 0.0, 50.0}) {
            const Point2 p = observedOf(camera, marker.pose, x, y);
            EXPECT_EQ(grey(frame.image, p[0], p[1]), 255) << x << "," << y;
        }
    // And there is clutter elsewhere.
    int grey_pixels = 0;
    for (int y = 0; y < 480; y += 4)
        for (int x = 0; x < 640; x += 4) grey_pixels += grey(frame.image, x, y) < 250;
    EXPECT_GT(grey_pixels, 1000);
}

TEST(Render, BadInputIsRefused)
{
    ARParam camera = ourCamera();
    RenderOptions options;
    options.supersample = 0;
    EXPECT_THROW(renderMarkers(camera, {}, options), std::invalid_argument);
    PlacedMarker marker = placed(camera, PoseDescription{});
    marker.width = 0;
    EXPECT_THROW(renderMarkers(camera, {marker}), std::invalid_argument);
    camera.xsize = 0;
    EXPECT_THROW(renderMarkers(camera, {}), std::invalid_argument);
}

}  // namespace
}  // namespace velmora
