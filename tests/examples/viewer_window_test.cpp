// The viewers in real windows on a private X server, fed a rendered frame of
// our markers at known poses through a real capture pipeline: what they show
// must agree with where the true pose puts each solid, and Escape must end
// them with their frame rate. A frame they cannot label ends them with a line
// that says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "private_display.h"
#include "render.h"
#include "scratch_path.h"
#include "viewer_session.h"

using namespace velmora;

namespace {

constexpr char kZorlek[]  = VELMORA_ZORLEK;
constexpr char kMorvane[] = VELMORA_MORVANE;

constexpr double kMarkerWidth  = 80.0;   // mm, as our programs and object file assume
constexpr double kEdgeMargin   = 4.0;    // pixels of a solid's edge left unjudged
constexpr int    kColourMargin = 30;     // a dominant channel exceeds the others by this much
constexpr int    kImageTolerance = 8;    // grey levels between a frame pixel and its display
constexpr int    kSampleStep   = 3;      // pixels between judged samples

const std::vector<std::string> kViewerData = {
    "camera_para.dat", "object_data_mio", "4x4_95.patt", "4x4_6900.patt",
    "4x4_7723.patt",   "4x4_11143.patt",  "4x4_13506.patt"};

// Image point of marker point (x, y, z) under pose, through the camera matrix.
Point2 project(const ARParam &camera, const double pose[3][4], double x, double y, double z)
{
    double c[3], h[3];
    for (int r = 0; r < 3; ++r)
        c[r] = pose[r][0] * x + pose[r][1] * y + pose[r][2] * z + pose[r][3];
    for (int r = 0; r < 3; ++r)
        h[r] = camera.mat[r][0] * c[0] + camera.mat[r][1] * c[1] + camera.mat[r][2] * c[2] +
               camera.mat[r][3];
    return {h[0] / h[2], h[1] / h[2]};
}

double cross(Point2 o, Point2 a, Point2 b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Convex hull, counter-clockwise when y points up (monotone chain).
std::vector<Point2> convexHull(std::vector<Point2> points)
{
    std::sort(points.begin(), points.end());
    std::vector<Point2> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i > 0; --i) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

// How deep p lies inside the convex polygon, in pixels: negative outside, and
// then no farther out than the true distance.
double depthInside(const std::vector<Point2> &hull, Point2 p)
{
    double depth = INFINITY;
    for (size_t i = 0; i < hull.size(); ++i) {
        const Point2 a = hull[i], b = hull[(i + 1) % hull.size()];
        depth = std::min(depth, cross(a, b, p) / std::hypot(b[0] - a[0], b[1] - a[1]));
    }
    return depth;
}

// Outline of a solid box standing on the marker: its eight corners' hull.
std::vector<Point2> boxSilhouette(const ARParam &camera, const double pose[3][4], double half,
                                  double height)
{
    std::vector<Point2> corners;
    for (double x : {-half, half})
        for (double y : {-half, half})
            for (double z : {0.0, height}) corners.push_back(project(camera, pose, x, y, z));
    return convexHull(corners);
}

enum Channel { kRed = 0, kGreen = 1, kBlue = 2 };

bool dominated(Rgb c, Channel by)
{
    const int top = c[by];
    for (int other = 0; other < 3; ++other) {
        if (other != by && top < c[other] + kColourMargin) return false;
    }
    return true;
}

// True when the picture shows the frame at (x, y): each channel within the
// range of the frame's pixels around it. The display may shift the image by a
// pixel, shows half the rows stretched to full height, and may interpolate
// between the rows it shows.
bool showsFrame(const RgbImage &picture, const RgbImage &frame, int x, int y)
{
    const Rgb shown = pixel(picture, x, y);
    for (int ch = 0; ch < 3; ++ch) {
        int low = 255, high = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int fx = std::clamp(x + dx, 0, frame.width - 1);
                const int fy = std::clamp(y + dy, 0, frame.height - 1);
                low = std::min<int>(low, pixel(frame, fx, fy)[ch]);
                high = std::max<int>(high, pixel(frame, fx, fy)[ch]);
            }
        if (shown[ch] < low - kImageTolerance || shown[ch] > high + kImageTolerance) return false;
    }
    return true;
}

// A colour somewhere within a few pixels of image point p.
bool colourNear(const RgbImage &picture, Point2 p, Channel colour)
{
    constexpr int kReach = 3;
    const int cx = static_cast<int>(std::lround(p[0])), cy = static_cast<int>(std::lround(p[1]));
    for (int y = cy - kReach; y <= cy + kReach; ++y)
        for (int x = cx - kReach; x <= cx + kReach; ++x) {
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
            if (dominated(pixel(picture, x, y), colour)) return true;
        }
    return false;
}

// Points just inside each corner along both of its edges: where an outline
// shows beside a solid that covers the middle of the marker.
std::vector<Point2> outlinePoints(const MarkerTruth &truth)
{
    std::vector<Point2> points;
    for (int k = 0; k < 4; ++k) {
        const Point2 a = truth.ideal[k], b = truth.ideal[(k + 1) % 4];
        for (double t : {0.05, 0.95})
            points.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
    }
    return points;
}

// What a viewer shows of one frame, judged against the truth.
struct Verdict {
    std::vector<std::string> faults;
    bool ok() const { return faults.empty(); }
    void check(bool good, const std::string &fault)
    {
        if (!good && faults.size() < 10) faults.push_back(fault);
    }
};

std::string at(Point2 p)
{
    return "(" + std::to_string(std::lround(p[0])) + ", " + std::to_string(std::lround(p[1])) +
           ")";
}

// A judge looks at a picture of the window's size and notes its faults.
using Judge = std::function<void(const RgbImage &, Verdict &)>;

class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(display_.ok()) << display_.error(); }

    // Runs the program with the frame played in a loop as its camera, until
    // its window shows what `judge` accepts or the deadline passes; reports
    // the faults of the last picture, then ends the program with Escape.
    // Returns everything the program printed.
    std::string runAndJudge(const char *program, const RenderedFrame &frame, const Judge &judge)
    {
        const std::string directory = viewerDirectory("work", kViewerData);
        const std::string png = directory + "/frame.png";
        EXPECT_TRUE(writePng(png, frame.image));
        Child child({program}, directory, {{"VELMORA_CONFIG", loopingPngPipeline(png)}});
        const std::string window = waitForWindow(child);
        if (window.empty()) {
            ADD_FAILURE() << "no window:\n" << child.output();
            return {};
        }
        auto verdict = [&](const RgbImage &picture) {
            Verdict v;
            v.check(picture.width == frame.image.width && picture.height == frame.image.height,
                    "window is not the frame's size");
            if (v.ok()) judge(picture, v);
            return v;
        };
        const RgbImage picture =
            waitForPicture(window, [&](const RgbImage &p) { return verdict(p).ok(); });
        expectNoFaults(picture, verdict(picture));
        expectEscapeEnds(child, window);
        return child.output();
    }

    PrivateDisplay display_;
    const ARParam camera_ = ourCamera();

private:
    // Reports each fault, and keeps the picture to look at.
    static void expectNoFaults(const RgbImage &picture, const Verdict &verdict)
    {
        if (verdict.ok()) return;
        const std::string kept = scratchPath("shown.png");
        writePng(kept, picture);
        for (const std::string &fault : verdict.faults)
            ADD_FAILURE() << fault << " (see " << kept << ")";
    }

    // Escape prints a positive frame rate last and ends the program with success.
    static void expectEscapeEnds(Child &program, const std::string &window)
    {
        ASSERT_TRUE(program.running()) << "ended before Escape:\n" << program.output();
        ASSERT_TRUE(pressKey(window, "Escape"));
        ASSERT_TRUE(program.wait()) << "still running after Escape";
        EXPECT_EQ(program.exitStatus(), 0);
        const std::vector<std::string> lines = outputLines(program.output());
        ASSERT_FALSE(lines.empty());
        const std::string &last = lines.back();
        const std::string prefix = "*** ", suffix = " (frame/sec)";
        ASSERT_TRUE(last.rfind(prefix, 0) == 0 && last.size() > prefix.size() + suffix.size() &&
                    last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0)
            << last;
        EXPECT_GT(std::stod(last.substr(prefix.size())), 0.0) << last;
    }
};

PlacedMarker ourMarker(const char *pattern, const ARParam &camera, const PoseDescription &pose)
{
    PlacedMarker marker;
    marker.width = kMarkerWidth;
    EXPECT_TRUE(loadPatternDesign(std::string(VELMORA_SOURCE_DIR "/Data/") + pattern,
                                  marker.design));
    buildPose(camera, pose, marker.pose);
    return marker;
}

TEST_F(ViewerWindow, ZorlekStandsTheCubeOnTheMarkerOverTheCameraImage)
{
    const PlacedMarker marker =
        ourMarker("4x4_95.patt", camera_, {450.0, 30.0, 20.0, 15.0, -40.0, 30.0});
    RenderOptions look;
    look.background = Background::Cluttered;
    const RenderedFrame frame = renderMarkers(camera_, {marker}, look);
    const std::vector<Point2> cube = boxSilhouette(camera_, marker.pose, 25.0, 50.0);

    runAndJudge(kZorlek, frame, [&](const RgbImage &picture, Verdict &v) {
        for (int y = 0; y < picture.height; y += kSampleStep)
            for (int x = 0; x < picture.width; x += kSampleStep) {
                const Point2 p = {double(x), double(y)};
                const double depth = depthInside(cube, p);
                if (depth > kEdgeMargin)
                    v.check(dominated(pixel(picture, x, y), kBlue), "no cube at " + at(p));
                else if (depth < -kEdgeMargin)
                    v.check(showsFrame(picture, frame.image, x, y),
                            "not the camera image at " + at(p));
            }
    });
}

TEST_F(ViewerWindow, MorvaneOutlinesEverySquareAndStandsEachObjectsSolidOnItsMarker)
{
    // Object 0 (the red teapot), object 1 (the blue sphere), and a square
    // whose blank interior is no template: outlined red, no solid.
    const PlacedMarker teapot =
        ourMarker("4x4_95.patt", camera_, {600.0, 20.0, 0.0, 0.0, -20.0, 40.0});
    const PlacedMarker sphere =
        ourMarker("4x4_6900.patt", camera_, {600.0, 20.0, 90.0, 10.0, 190.0, 40.0});
    PlacedMarker blank;
    blank.width = kMarkerWidth;
    blank.design = gridDesign(0);
    buildPose(camera_, {600.0, 15.0, 45.0, 0.0, -190.0, -110.0}, blank.pose);
    const RenderedFrame frame = renderMarkers(camera_, {teapot, sphere, blank});

    const Judge judge = [&](const RgbImage &picture, Verdict &v) {
        const Point2 teapot_middle = project(camera_, teapot.pose, 0.0, 0.0, 30.0);
        const Point2 sphere_middle = project(camera_, sphere.pose, 0.0, 0.0, 30.0);
        v.check(colourNear(picture, teapot_middle, kRed), "no red teapot at " + at(teapot_middle));
        v.check(colourNear(picture, sphere_middle, kBlue),
                "no blue sphere at " + at(sphere_middle));
        for (int m = 0; m < 2; ++m)
            for (Point2 p : outlinePoints(frame.markers[m]))
                v.check(colourNear(picture, p, kGreen), "no green outline at " + at(p));
        for (Point2 p : outlinePoints(frame.markers[2]))
            v.check(colourNear(picture, p, kRed), "no red outline at " + at(p));
        const Point2 blank_middle = project(camera_, blank.pose, 0.0, 0.0, 0.0);
        v.check(showsFrame(picture, frame.image, int(blank_middle[0]), int(blank_middle[1])),
                "a solid on the blank square at " + at(blank_middle));
    };
    const std::string output = runAndJudge(kMorvane, frame, judge);
    EXPECT_NE(output.find("\nObjectfile num = 5\n"), std::string::npos) << output;
}

// Combs of one-pixel teeth on bars every third row: each tooth takes one of the
// 32767 labels of labeling, and the combs are large enough to be traced, so
// none is recycled.
RgbImage combedFrame(int width, int height)
{
    RgbImage frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(static_cast<size_t>(width) * height * 3, 255);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            if (!(y % 3 == 1 || (y % 3 == 0 && x % 2 == 0))) continue;
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            frame.pixels[at] = frame.pixels[at + 1] = frame.pixels[at + 2] = 0;
        }
    return frame;
}

TEST_F(ViewerWindow, AFrameTooDenseToLabelEndsEitherViewerWithALineSayingWhy)
{
    const std::string directory = viewerDirectory("specks", kViewerData);
    const std::string png = directory + "/frame.png";
    ASSERT_TRUE(writePng(png, combedFrame(camera_.xsize, camera_.ysize)));
    for (const char *program : {kZorlek, kMorvane}) {
        SCOPED_TRACE(program);
        const RunResult run =
            runChild({program}, directory, {{"VELMORA_CONFIG", loopingPngPipeline(png)}});
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(endsWithLinesInOrder(run.output,
                                         {"detection failed: too many dark regions in the frame"}));
    }
}

}  // namespace
