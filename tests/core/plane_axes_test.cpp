// The edge fit's fixed-size analysis of points in the plane against
// arMatrixPCA on the same points, bit for bit: status, axes, shares and means,
// on point sets that take every branch of the solver; and the edge lines of
// every candidate of rendered frames against the fit through arMatrixPCA.
#include <AR/ar.h>
#include <AR/matrix.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "arLens.h"
#include "arLineFit.h"
#include "arMatrixOwner.h"
#include "arPlaneAxes.h"
#include "busy_scene.h"
#include "dark_frame.h"

namespace velmora {
namespace {

constexpr double kUnset = -7.25;   // what both analyses start from, so untouched outputs compare too

// Common layout for both analyses, so that their results can be compared byte by byte; evec holds
// the two axes one after the other.
struct Analysis {
    int    status;
    double evec[4], ev[2], mean[2];
};

// Takes the points by value because ARMat needs a pointer to writable data.
Analysis generalAnalysis(std::vector<double> xy)
{
    const int count = static_cast<int>(xy.size() / 2);
    Analysis a{};
    a.status = 99;
    std::fill(std::begin(a.evec), std::end(a.evec), kUnset);
    std::fill(std::begin(a.ev), std::end(a.ev), kUnset);
    std::fill(std::begin(a.mean), std::end(a.mean), kUnset);
    // These headers own nothing: they point into xy and into a, so arMatrixPCA writes its results
    // straight into the struct that is returned.
    ARMat input{xy.data(), count, 2};
    ARMat evec{a.evec, 2, 2};
    ARVec ev{a.ev, 2};
    ARVec mean{a.mean, 2};
    a.status = arMatrixPCA(&input, &evec, &ev, &mean);
    return a;
}

// Runs the fixed-size analysis from the same starting values and copies its arrays into the common
// layout. Whatever it leaves unwritten on failure therefore compares equal only if arMatrixPCA
// leaves it too.
Analysis planeAnalysis(const std::vector<double> &xy)
{
    PlaneAxes axes;
    axes.evec.fill(kUnset);
    axes.ev.fill(kUnset);
    axes.mean.fill(kUnset);
    Analysis a{};
    a.status = planeAxes(xy.data(), static_cast<int>(xy.size() / 2), axes);
    std::copy(axes.evec.begin(), axes.evec.end(), a.evec);
    std::copy(axes.ev.begin(), axes.ev.end(), a.ev);
    std::copy(axes.mean.begin(), axes.mean.end(), a.mean);
    return a;
}

// memcmp is stricter than == in telling 0.0 from -0.0, and unlike == it lets a NaN match an
// identical NaN. The members are compared one at a time so that padding after status plays no
// part.
bool sameBits(const Analysis &a, const Analysis &b)
{
    return a.status == b.status && std::memcmp(a.evec, b.evec, sizeof a.evec) == 0 &&
           std::memcmp(a.ev, b.ev, sizeof a.ev) == 0 &&
           std::memcmp(a.mean, b.mean, sizeof a.mean) == 0;
}

std::string describe(const Analysis &a)
{
    // %a prints each double exactly in hexadecimal, so a difference in the last bit is visible,
    // which a rounded decimal could hide.
    char text[320];
    std::snprintf(text, sizeof text, "status %d evec %a %a %a %a ev %a %a mean %a %a", a.status,
                  a.evec[0], a.evec[1], a.evec[2], a.evec[3], a.ev[0], a.ev[1], a.mean[0],
                  a.mean[1]);
    return text;
}

// count points about (cx, cy): spread sx along the direction angle, sy across it.
std::vector<double> cloud(int count, double cx, double cy, double sx, double sy, double angle,
                          unsigned seed)
{
    std::mt19937                           gen(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double                           c = std::cos(angle), s = std::sin(angle);
    std::vector<double>                    xy;
    for (int i = 0; i < count; i++) {
        // u runs along the direction and v across it, then both are rotated by the angle: at pi /
        // 2 a point lands at about (cx - v, cy + u), an upright edge.
        const double u = sx * unit(gen), v = sy * unit(gen);
        xy.push_back(cx + c * u - s * v);
        xy.push_back(cy + s * u + c * v);
    }
    return xy;
}

// Pixel centres of a digital line from (x0, y0), step (dx, dy) per point, rounded.
std::vector<double> pixelLine(int count, double x0, double y0, double dx, double dy)
{
    // Rounding produces the stairs of a real contour: starting at y = 7 with dy = 0.13, point 3 is
    // at 7.39 and stays on row 7, while point 4 is at 7.52 and moves to row 8.
    std::vector<double> xy;
    for (int i = 0; i < count; i++) {
        xy.push_back(std::round(x0 + i * dx));
        xy.push_back(std::round(y0 + i * dy));
    }
    return xy;
}

// Callers pass values such as 100.5 and 200.25 that binary holds exactly, so the mean equals the
// point and the spread is exactly zero.
std::vector<double> repeated(int count, double x, double y)
{
    std::vector<double> xy;
    for (int i = 0; i < count; i++) {
        xy.push_back(x);
        xy.push_back(y);
    }
    return xy;
}

struct PointSet {
    const char         *what;
    std::vector<double> xy;
};

std::vector<PointSet> pointSets()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double pi  = std::acos(-1.0);
    // The sets go from too few points, through exact and rounded lines, to extremes of scale.
    // "Taller than wide" has centred squares of 1 and 81, so its second axis must be moved to the
    // front. Squares of 1e160 overflow to infinity, and squares of 1e-170 underflow to zero, below
    // the smallest subnormal of about 4.9e-324.
    return {
        {"no point", {}},
        {"one point", {3.0, 4.0}},
        {"two points", {0.0, 0.0, 1.0, 1.0}},
        {"two points upright", {5.0, 1.0, 5.0, 9.0}},
        {"two identical points", {3.5, -2.0, 3.5, -2.0}},
        {"identical points", repeated(40, 100.5, 200.25)},
        {"zeros", repeated(7, 0.0, 0.0)},
        {"collinear across", pixelLine(50, 10, 20, 1, 0)},
        {"collinear upright", pixelLine(50, 10, 20, 0, 1)},
        {"collinear diagonal", {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}},
        {"collinear steep", {0, 0, 1, 30, 2, 60, 3, 90}},
        {"digital edge, shallow", pixelLine(120, 3, 7, 1, 0.13)},
        {"digital edge, steep", pixelLine(120, 3, 7, 0.21, 1)},
        {"digital edge, diagonal", pixelLine(80, 600, 3, -1, 0.98)},
        {"square corners, equal spreads", {0, 0, 2, 0, 0, 2, 2, 2}},
        {"taller than wide", {0, 0, 1, 0, 0, 9, 1, 9}},
        {"random box", cloud(200, 320, 240, 300, 220, 0.0, 1)},
        {"random round", cloud(500, 50, 50, 10, 10, 0.3, 2)},
        {"noisy edge", cloud(300, 200, 100, 150, 0.5, 0.7, 3)},
        {"noisy upright edge", cloud(300, 200, 100, 150, 0.5, pi / 2, 4)},
        {"negative coordinates", cloud(60, -1e4, -3e3, 40, 5, -2.0, 5)},
        {"far from the origin", cloud(100, 1e8, -1e8, 3, 0.1, 0.4, 6)},
        {"far away, tiny spread", cloud(100, 1e15, 1e15, 1, 0.5, 1.0, 7)},
        {"huge", cloud(50, 0, 0, 1e150, 1e149, 0.5, 8)},
        {"huge, squares overflow", cloud(50, 0, 0, 1e160, 1e158, 0.5, 9)},
        {"huge, sums overflow", cloud(50, 1e308, -1e308, 1e307, 1e306, 0.5, 10)},
        {"largest", {1.7e308, -1.7e308, -1.7e308, 1.7e308, 1.7e308, 1.7e308}},
        {"tiny", cloud(50, 0, 0, 1e-150, 1e-151, 0.5, 11)},
        {"tiny, squares underflow", cloud(50, 0, 0, 1e-170, 1e-171, 0.5, 12)},
        {"subnormal", cloud(50, 0, 0, 1e-310, 1e-311, 0.5, 13)},
        {"spread below the cut", cloud(50, 1, 1, 1e-9, 1e-9, 0.5, 14)},
        {"a NaN", {0, 0, nan, 1, 2, 2}},
        {"an infinity", {0, 0, 1, 1, 2, inf}},
        {"minus infinity", {-inf, 0, 1, 1}},
    };
}

TEST(PlaneAxes, MatchArMatrixPcaBitForBitOnChosenSets)
{
    int succeeded = 0, failed = 0;
    for (const PointSet &set : pointSets()) {
        // Failing sets are compared as fully as succeeding ones: the status and every output must
        // agree.
        const Analysis general = generalAnalysis(set.xy);
        const Analysis plane   = planeAnalysis(set.xy);
        EXPECT_TRUE(sameBits(general, plane))
            << set.what << "\n general " << describe(general) << "\n plane   " << describe(plane);
        (general.status == 0 ? succeeded : failed)++;
    }
    // The table reaches both outcomes of the analysis.
    EXPECT_GT(succeeded, 10);
    EXPECT_GT(failed, 5);
}

TEST(PlaneAxes, MatchArMatrixPcaBitForBitOnRandomSets)
{
    std::mt19937                           gen(24);
    // Exponents up to 200 either way push squares past both ends of the double range, since
    // overflow starts near 1e154.
    std::uniform_int_distribution<int>     size(2, 300), exponent(-200, 200);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), angle(0.0, 6.3);
    for (int i = 0; i < 3000; i++) {
        const double scale  = std::pow(10.0, exponent(gen));
        const double offset = unit(gen) * std::pow(10.0, exponent(gen));
        // Between 1 and 1e-10: an exponent of -40 gives 1e-2, a cloud a hundred times longer than
        // wide.
        const double ratio  = std::pow(10.0, -std::abs(exponent(gen)) / 20.0);
        std::vector<double> xy =
            cloud(size(gen), offset, -offset, scale, scale * ratio, angle(gen), gen());
        // Where both scale and offset are below one half, rounding collapses the whole cloud to
        // zeros, so this also feeds in sets without any spread.
        if (i % 3 == 0) {
            for (double &v : xy) v = std::round(v);   // integer points, as contours give
        }
        const Analysis general = generalAnalysis(xy);
        const Analysis plane   = planeAnalysis(xy);
        // An assertion rather than an expectation, so the loop stops at the first mismatch instead
        // of reporting up to 3000.
        ASSERT_TRUE(sameBits(general, plane))
            << "set " << i << "\n general " << describe(general) << "\n plane   "
            << describe(plane);
    }
}

// The edge fit as it was written on the library's heap matrices and arMatrixPCA.
int fitThroughMatrixPca(const int *x_coord, const int *y_coord, const int *vertex,
                        const Lens &lens, double line[4][3], double v[4][2])
{
    MatOwner evec(arMatrixAlloc(2, 2));
    VecOwner ev(arVecAlloc(2)), mean(arVecAlloc(2));
    for (int i = 0; i < 4; i++) {
        // Cuts a twentieth of the edge plus half a point from each end, away from the corners. For
        // vertices 0 and 100, w1 is 5.55, so points 5 to 94 are used. vertex needs five entries,
        // since the last edge reads vertex[4].
        const double w1 = (vertex[i + 1] - vertex[i] + 1) * 0.05 + 0.5;
        const int first = static_cast<int>(vertex[i] + w1);
        const int last = static_cast<int>(vertex[i + 1] - w1);
        // Very short edges can leave too little to fit: vertices 0 and 1 give w1 = 0.6, first =
        // last = 0 and a single point, which arMatrixPCA refuses.
        MatOwner input(arMatrixAlloc(last - first + 1, 2));
        if (!input) return -1;
        lens.toIdeal(x_coord + first, y_coord + first, input->row, input->m);
        if (arMatrixPCA(input.get(), evec.get(), ev.get(), mean.get()) < 0) return -1;
        // The line is a x + b y + c = 0, its normal being the main axis turned by a right angle,
        // and c puts the mean on it. Axis (1, 0) with mean (5, 7) gives (0, -1, 7), the line y =
        // 7.
        line[i][0] = evec->m[1];
        line[i][1] = -evec->m[0];
        line[i][2] = -(line[i][0] * mean->v[0] + line[i][1] * mean->v[1]);
    }
    for (int k = 0; k < 4; k++) {
        const double *p = line[k];
        // Corner k is where edge k meets the edge before it; k + 3 modulo 4 wraps corner 0 round
        // to edge 3.
        const double *q = line[(k + 3) % 4];
        const double  w = q[0] * p[1] - p[0] * q[1];
        // w is the cross product of the two normals. It is zero for parallel lines, which have no
        // single crossing point, and this stops the division below.
        if (w == 0.0) return -1;
        v[k][0] = (q[1] * p[2] - p[1] * q[2]) / w;
        v[k][1] = (p[0] * q[2] - q[0] * p[2]) / w;
    }
    return 0;
}

struct EdgeFit {
    int    status;
    double line[4][3], v[4][2];
};

// Lines and corners are compared even when both fits fail, so they must also have stopped at the
// same edge with the same partial results.
bool sameFit(const EdgeFit &a, const EdgeFit &b)
{
    return a.status == b.status && std::memcmp(a.line, b.line, sizeof a.line) == 0 &&
           std::memcmp(a.v, b.v, sizeof a.v) == 0;
}

// Every candidate of the labeled frame through both fits; the number of candidates.
int expectSameFits(ARUint8 *frame, int area_max, const Lens &lens)
{
    const Labels l = labelImage(frame);
    EXPECT_NE(l.image, nullptr);
    // The expectation above only records a failure and carries on, so this return is what keeps a
    // null image from reaching arDetectMarker2.
    if (l.image == nullptr) return 0;
    int            count = 0;
    ARMarkerInfo2 *candidates =
        arDetectMarker2(l.image, l.num, l.ref, l.area, l.pos, l.clip, area_max, 70, 1.0, &count);
    for (int i = 0; i < count; i++) {
        const ARMarkerInfo2 &c = candidates[i];
        // Both start as zeros, so edges that a fit never reached compare equal.
        EdgeFit old_fit{}, new_fit{};
        old_fit.status = fitThroughMatrixPca(c.x_coord, c.y_coord, c.vertex, lens, old_fit.line,
                                             old_fit.v);
        new_fit.status = fitEdgeLines(c.x_coord, c.y_coord, c.vertex, lens, new_fit.line,
                                      new_fit.v);
        EXPECT_TRUE(sameFit(old_fit, new_fit)) << "candidate " << i;
    }
    // Returned so that callers can check that candidates were found; with none, the loop would
    // compare nothing and still pass.
    return count;
}

TEST(PlaneAxes, EdgeLinesOfRenderedFramesMatchTheFitThroughArMatrixPca)
{
    const BusySceneSpec specs[] = {
        {640, 480, 1, 0.0},
        {643, 482, 6, 60.0},
        {641, 479, 4, 150.0},
        {1920, 1080, 30, 30.0},
    };
    // Taken by value because supersample is changed below.
    for (BusySceneSpec spec : specs) {
        SCOPED_TRACE(::testing::Message() << spec.width << " x " << spec.height << ", distortion "
                                          << spec.distortion);
        spec.supersample    = 1;
        RenderedFrame frame = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
        ASSERT_FALSE(frame.image.pixels.empty());
        ARParam camera = busyCamera(spec);
        // arDetectMarker2 is passed no width or height, so the camera has to be set up for this
        // frame before the candidates are searched.
        arInitCparam(&camera);
        // A lower bound, as other regions of the scene may pass for candidates too; each of them
        // is compared as well.
        EXPECT_GE(expectSameFits(frame.image.pixels.data(), 1000000, Lens(camera.dist_factor)),
                  spec.markers);
    }
}

// Edges longer than the fit keeps on the stack, with and without a lens.
TEST(PlaneAxes, LongEdgesMatchTheFitThroughArMatrixPca)
{
    DarkFrame frame(1400, 1300);
    frame.rect(90, 60, 1230, 1180);
    frame.install();
    const double distortions[] = {0.0, 40.0};
    for (double distortion : distortions) {
        // 700 and 650 are half the frame's width and height, which centres the distortion. A third
        // value of 0.0 means no distortion.
        const double dist_factor[4] = {700, 650, distortion, 1.0};
        // The area limit of 2000000 exceeds the whole frame of 1820000 pixels, so the large
        // rectangle cannot be dropped for its size. Exactly one candidate proves that it was found
        // and compared.
        EXPECT_EQ(expectSameFits(frame.data(), 2000000, Lens(dist_factor)), 1) << distortion;
    }
}

}  // namespace
}  // namespace velmora
