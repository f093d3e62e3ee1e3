// Edge lines: the fit through pixel centres, the trimming of edge ends, the
// failures, the stereo cameras, and sub-pixel corners of a rendered marker.
#include <AR/ar.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dark_frame.h"
#include "render.h"

namespace {

using velmora::DarkFrame;

// A contour as the detector gives it, copied so that a test may bend it.
struct Contour {
    std::vector<int> x, y;
    int              vertex[5];
    int              size() const { return static_cast<int>(x.size()); }
};

// The contour of a filled side x side square with top-left (50, 50).
Contour squareContour(int side)
{
    DarkFrame frame(side + 100, side + 100);
    frame.rect(50, 50, side, side);
    frame.install();
    const velmora::Labels l = velmora::labelImage(frame.data());
    int                   count;
    ARMarkerInfo2 *m = arDetectMarker2(l.image, l.num, l.ref, l.area, l.pos, l.clip, 100000, 70,
                                       1.0, &count);
    EXPECT_EQ(count, 1);
    Contour c{std::vector<int>(m->x_coord, m->x_coord + m->coord_num),
              std::vector<int>(m->y_coord, m->y_coord + m->coord_num), {}};
    std::copy(m->vertex, m->vertex + 5, c.vertex);
    return c;
}

constexpr double kSame = 1e-9;

void useIdentityCamera()
{
    arParam.xsize          = 640;
    arParam.ysize          = 480;
    const double factor[4] = {320, 240, 0, 1};
    std::copy(factor, factor + 4, arParam.dist_factor);
}

int fit(Contour &c, double line[4][3], double v[4][2])
{
    return arGetLine(c.x.data(), c.y.data(), c.size(), c.vertex, line, v);
}

double distance(const double line[3], double x, double y)
{
    return line[0] * x + line[1] * y + line[2];
}

TEST(LineFit, SquareEdgesRunThroughThePixelCentresAndMeetAtTheCorners)
{
    useIdentityCamera();
    Contour c = squareContour(20);
    double  line[4][3], v[4][2];
    ASSERT_EQ(fit(c, line, v), 0);
    // Bottom row y = 69, left column x = 50, top row y = 50, right column x = 69.
    const double normal_x[4] = {0, 1, 0, 1}, at[4] = {69, 50, 50, 69};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(std::fabs(line[i][0]), normal_x[i], kSame) << i;
        EXPECT_NEAR(std::fabs(line[i][1]), 1 - normal_x[i], kSame) << i;
        const double probe_x = normal_x[i] ? at[i] : 60, probe_y = normal_x[i] ? 60 : at[i];
        EXPECT_NEAR(distance(line[i], probe_x, probe_y), 0.0, kSame) << i;
    }
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(v[k][0], c.x[c.vertex[k]], kSame) << k;
        EXPECT_NEAR(v[k][1], c.y[c.vertex[k]], kSame) << k;
    }
}

// Which points of an edge the fit uses: moving a point sideways moves the
// line only if that point is used.
TEST(LineFit, EdgeEndsAreTrimmed)
{
    struct Case {
        int side;          // points per edge
        int first, last;   // used offsets from the edge's start
    };
    const Case cases[] = {{20, 1, 17}, {100, 5, 93}};
    useIdentityCamera();
    for (const auto &tc : cases) {
        for (int offset : {tc.first - 1, tc.first, tc.last, tc.last + 1}) {
            Contour c = squareContour(tc.side);
            c.y[c.vertex[0] + offset] -= 3;   // edge 0 is the bottom row
            double line[4][3], v[4][2];
            ASSERT_EQ(fit(c, line, v), 0);
            const bool used = offset >= tc.first && offset <= tc.last;
            const double bottom = 50 + tc.side - 1;
            EXPECT_EQ(std::fabs(distance(line[0], 60, bottom)) > kSame, used)
                << tc.side << " offset " << offset;
        }
    }
}

TEST(LineFit, TwoPointEdgeFailsAfterTheEdgesBeforeIt)
{
    useIdentityCamera();
    Contour c = squareContour(20);
    c.vertex[2] = c.vertex[1] + 1;   // edge 1 has two points
    double line[4][3], v[4][2];
    for (auto &l : line) l[0] = l[1] = l[2] = 7.0;
    EXPECT_EQ(fit(c, line, v), -1);
    EXPECT_NEAR(distance(line[0], 60, 69), 0.0, kSame);   // edge 0 was fitted
    EXPECT_EQ(line[1][0], 7.0);
}

TEST(LineFit, ParallelNeighbourEdgesFailWithTheEarlierCornersWritten)
{
    useIdentityCamera();
    Contour c = squareContour(20);
    c.vertex[1] = 6;    // edges 0 and 1 both lie on the bottom row
    c.vertex[2] = 12;
    double line[4][3], v[4][2];
    for (auto &p : v) p[0] = p[1] = 7.0;
    EXPECT_EQ(fit(c, line, v), -1);
    EXPECT_NEAR(v[0][0], 69.0, kSame);   // bottom row meets the right column
    EXPECT_NEAR(v[0][1], 69.0, kSame);
    EXPECT_EQ(v[1][0], 7.0);
}

TEST(LineFit, StereoVariantUsesTheChosenCamerasDistortion)
{
    useIdentityCamera();
    Contour c = squareContour(60);
    const double left[4] = {320, 240, 0, 1}, right[4] = {20, 20, 800, 1};
    std::copy(left, left + 4, arsParam.dist_factorL);
    std::copy(right, right + 4, arsParam.dist_factorR);
    double single[4][3], sv[4][2], l[4][3], lv[4][2], r[4][3], rv[4][2];
    ASSERT_EQ(fit(c, single, sv), 0);
    ASSERT_EQ(arsGetLine(c.x.data(), c.y.data(), c.size(), c.vertex, l, lv, 1), 0);
    ASSERT_EQ(arsGetLine(c.x.data(), c.y.data(), c.size(), c.vertex, r, rv, 0), 0);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(lv[k][0], sv[k][0]);
        EXPECT_EQ(lv[k][1], sv[k][1]);
        EXPECT_GT(std::hypot(rv[k][0] - lv[k][0], rv[k][1] - lv[k][1]), 0.1) << k;
    }
}

// A rendered marker seen through a distorting lens: the corners come out in
// ideal coordinates, close to the truth.
TEST(LineFit, CornersOfARenderedMarkerAreIdealAndSubPixel)
{
    using namespace velmora;
    const ARParam camera = ourCamera(50.0);
    arInitCparam(const_cast<ARParam *>(&camera));
    PlacedMarker marker;
    marker.design = gridDesign(95);
    PoseDescription spec;
    spec.distance     = 600;   // near a frame corner, where the lens bends most
    spec.tilt_deg     = 30;
    spec.rotation_deg = 20;
    spec.offset_x     = 200;
    spec.offset_y     = -140;
    buildPose(camera, spec, marker.pose);
    RenderedFrame frame = renderMarkers(camera, {marker});

    const Labels l = labelImage(frame.image.pixels.data());
    ASSERT_NE(l.image, nullptr);
    int            count;
    ARMarkerInfo2 *m = arDetectMarker2(l.image, l.num, l.ref, l.area, l.pos, l.clip, 100000, 70,
                                       1.0, &count);
    ASSERT_EQ(count, 1);
    double line[4][3], v[4][2];
    ASSERT_EQ(arGetLine(m->x_coord, m->y_coord, m->coord_num, m->vertex, line, v), 0);
    for (int k = 0; k < 4; k++) {
        double nearest = 1e9;
        for (const Point2 &truth : frame.markers[0].ideal) {
            nearest = std::min(nearest, std::hypot(v[k][0] - truth[0], v[k][1] - truth[1]));
        }
        // The contour runs through the centres of the outermost dark pixels, up to a
        // pixel inside the printed edge; without the lens correction the corners
        // here would be 2.4 to 15 pixels off.
        EXPECT_LT(nearest, 1.5) << k;
    }
}

}  // namespace
