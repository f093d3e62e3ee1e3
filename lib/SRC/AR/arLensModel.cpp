// OpenCV's lens models: the forward maps with their derivatives, the checks
// that make a record a camera, and the grid of ideal positions over the frame
// from which each inverse is finished by a couple of Newton steps.
#include "arLensModel.h"

#include <AR/tracker.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#include "arFinite.h"
#include "arFrameLayout.h"

namespace velmora {
namespace {

// Nodes of the inverse grid: 4 observed pixels apart, where bilinear
// interpolation of a webcam lens is some thousandths of a pixel off, so that
// one Newton step brings a query far below 1e-6 px. Very large frames get
// fewer nodes (and a second step): the grid stays within some megabytes.
constexpr double kNodeSpacingPx  = 4.0;
constexpr int    kMaxNodesOnSide = 2048;
// Solving a node: damped Newton steps from its neighbour's solution, until the
// model lands this close to the node (pixels).
constexpr int    kNodeSteps      = 60;
constexpr int    kStepHalvings   = 30;
constexpr double kNodeSolvedPx   = 1e-7;
// Finishing a query: Newton steps until a correction is this small. What is
// left after a step is about its square times the lens's curvature (well
// under 0.01 per pixel even at a fisheye's edge): below 1e-6 px.
constexpr int    kQuerySteps     = 4;
constexpr double kQueryDonePx    = 0.01;
// The radial part of a model must grow with the distance from the axis over
// every point the image shows. Folds are looked for out to this ideal radius
// (in focal lengths: 87 degrees off the axis), beyond which a pinhole image
// is of no use.
constexpr double kMaxIdealRadius = 20.0;
constexpr int    kRadialSamples  = 8000;
constexpr double kTinyRadius     = 1e-8;   // treated as the axis itself

struct Distorted {
    double x, y;
    double j[2][2];   // d(x, y) / d(ideal x, ideal y)
};

struct Normalised {
    double a, b;
};

// OpenCV's model, k1 k2 p1 p2 k3 k4 k5 k6, at normalised ideal point (a, b).
Distorted openCv(const double *k, double a, double b)
{
    const double k1 = k[0], k2 = k[1], p1 = k[2], p2 = k[3], k3 = k[4], k4 = k[5], k5 = k[6],
                 k6 = k[7];
    const double r2 = a * a + b * b;
    const double n  = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
    const double dn = k1 + r2 * (2 * k2 + 3 * k3 * r2);   // d/d(r^2)
    const double d  = 1 + r2 * (k4 + r2 * (k5 + r2 * k6));
    const double dd = k4 + r2 * (2 * k5 + 3 * k6 * r2);
    const double radial  = n / d;
    const double dradial = (dn * d - n * dd) / (d * d);
    Distorted out;
    out.x       = a * radial + 2 * p1 * a * b + p2 * (r2 + 2 * a * a);
    out.y       = b * radial + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b;
    const double cross = 2 * a * b * dradial + 2 * p1 * a + 2 * p2 * b;
    out.j[0][0] = radial + 2 * a * a * dradial + 2 * p1 * b + 6 * p2 * a;
    out.j[0][1] = cross;
    out.j[1][0] = cross;
    out.j[1][1] = radial + 2 * b * b * dradial + 6 * p1 * b + 2 * p2 * a;
    return out;
}

// The same without the derivatives, for the forward map alone; the rational
// division only when the model has a denominator.
Normalised openCvPoint(const double *k, bool rational, double a, double b)
{
    const double r2 = a * a + b * b;
    double radial = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
    if (rational) radial /= 1 + r2 * (k[5] + r2 * (k[6] + r2 * k[7]));
    return {a * radial + 2 * k[2] * a * b + k[3] * (r2 + 2 * a * a),
            b * radial + k[2] * (r2 + 2 * b * b) + 2 * k[3] * a * b};
}

// The equidistant model's distorted angle and its derivative.
double fisheyeAngle(const double *k, double theta, double *derivative = nullptr)
{
    const double t2 = theta * theta;
    if (derivative != nullptr)
        *derivative = 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + 9 * k[3] * t2)));
    return theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
}

// OpenCV's fisheye model, k1 k2 k3 k4: the ray at angle theta from the axis
// is shown at distance theta_d(theta) from the principal point.
Distorted fisheye(const double *k, double a, double b)
{
    const double r = std::sqrt(a * a + b * b);
    if (r < kTinyRadius) return {a, b, {{1.0, 0.0}, {0.0, 1.0}}};
    double dangle;
    const double theta = std::atan(r);
    const double s     = fisheyeAngle(k, theta, &dangle) / r;
    const double g     = (dangle / (1 + r * r) - s) / (r * r);   // (ds/dr) / r
    return {s * a, s * b, {{s + g * a * a, g * a * b}, {g * a * b, s + g * b * b}}};
}

Distorted distort(const ARLensCamera &c, double a, double b)
{
    return c.model == AR_LENS_MODEL_FISHEYE ? fisheye(c.k, a, b) : openCv(c.k, a, b);
}

Normalised fisheyePoint(const double *k, double a, double b)
{
    const double r = std::sqrt(a * a + b * b);
    if (r < kTinyRadius) return {a, b};
    const double s = fisheyeAngle(k, std::atan(r)) / r;
    return {s * a, s * b};
}

// Distance from the axis at which the model shows a ray at ideal radius r
// (tangential terms left out); NaN where the rational model's denominator
// reaches 0.
double radialImage(const ARLensCamera &c, double r)
{
    if (c.model == AR_LENS_MODEL_FISHEYE) return fisheyeAngle(c.k, std::atan(r));
    const double *k = c.k;
    const double r2 = r * r;
    const double d  = 1 + r2 * (k[5] + r2 * (k[6] + r2 * k[7]));
    if (!(d > 0.0)) return NAN;
    return r * (1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]))) / d;
}

// The ideal radius where the radial part stops growing: points beyond it are
// shown folded back, on top of nearer ones.
double foldRadius(const ARLensCamera &c)
{
    double previous = 0.0;
    for (int i = 1; i <= kRadialSamples; ++i) {
        const double r     = kMaxIdealRadius * i / kRadialSamples;
        const double shown = radialImage(c, r);
        if (!(shown > previous)) return kMaxIdealRadius * (i - 1) / kRadialSamples;
        previous = shown;
    }
    return kMaxIdealRadius;
}

// Normalised coordinates of a pixel and back, through the camera matrix.
Normalised normalised(const ARLensCamera &c, double u, double v)
{
    const double b = (v - c.cy) / c.fy;
    return {(u - c.cx - c.skew * b) / c.fx, b};
}

void pixel(const ARLensCamera &c, double a, double b, double &u, double &v)
{
    u = c.fx * a + c.skew * b + c.cx;
    v = c.fy * b + c.cy;
}

// The Newton correction that moves ideal (a, b) toward showing target;
// false when the map is singular there.
bool newtonStep(const Distorted &d, Normalised target, double &da, double &db)
{
    const double det = d.j[0][0] * d.j[1][1] - d.j[0][1] * d.j[1][0];
    if (!(det != 0.0) || !std::isfinite(det)) return false;
    const double rx = d.x - target.a, ry = d.y - target.b;
    da = (d.j[1][1] * rx - d.j[0][1] * ry) / det;
    db = (d.j[0][0] * ry - d.j[1][0] * rx) / det;
    return true;
}

// Residual of ideal (a, b) in pixels (the larger focal length's).
double residualPx(const ARLensCamera &c, const Distorted &d, Normalised target)
{
    return std::hypot(d.x - target.a, d.y - target.b) * std::max(c.fx, c.fy);
}

// Solves for the ideal point that shows target, from guess, by Newton steps
// halved until they make progress; false when that does not converge.
bool solveNode(const ARLensCamera &c, Normalised target, Normalised &ideal)
{
    Distorted d = distort(c, ideal.a, ideal.b);
    double residual = residualPx(c, d, target);
    for (int step = 0; step < kNodeSteps; ++step) {
        if (residual < kNodeSolvedPx) return true;
        double da, db;
        if (!newtonStep(d, target, da, db)) return false;
        bool progressed = false;
        for (int half = 0; half < kStepHalvings && !progressed; ++half) {
            const Normalised trial = {ideal.a - da, ideal.b - db};
            const Distorted  td    = distort(c, trial.a, trial.b);
            const double     tr    = residualPx(c, td, target);
            if (tr < residual) {
                ideal = trial, d = td, residual = tr, progressed = true;
            }
            da *= 0.5;
            db *= 0.5;
        }
        if (!progressed) return false;
    }
    return residual < kNodeSolvedPx;
}

int side(int pixels)
{
    const int wanted = static_cast<int>(std::ceil((pixels - 1) / kNodeSpacingPx)) + 1;
    return std::clamp(wanted, 2, kMaxNodesOnSide);
}

double spacing(int pixels, int nodes)
{
    return pixels > 1 ? (pixels - 1.0) / (nodes - 1) : 1.0;
}

// The model's number as a C caller stored it: a value outside the
// enumeration must not be read as one.
std::underlying_type_t<ARLensModel> modelNumber(const ARLensCamera &c)
{
    std::underlying_type_t<ARLensModel> number;
    static_assert(sizeof number == sizeof c.model, "the enumeration is stored as its underlying type");
    std::memcpy(&number, &c.model, sizeof number);
    return number;
}

// The checks of the record alone, before its lens is looked at.
int recordProblem(const ARLensCamera &c, ErrorText &error)
{
    constexpr int kBad = AR_TRACKER_ERROR_ARGUMENT;
    if (c.xsize < 1 || c.ysize < 1 || c.xsize > kMaxFrameSide || c.ysize > kMaxFrameSide)
        return error.fail(kBad, "lens camera: size %d x %d is outside 1..%d on a side", c.xsize,
                          c.ysize, kMaxFrameSide);
    const auto model = modelNumber(c);
    if (model != AR_LENS_MODEL_OPENCV && model != AR_LENS_MODEL_FISHEYE)
        return error.fail(kBad, "lens camera: model %d is neither AR_LENS_MODEL_OPENCV nor _FISHEYE",
                          static_cast<int>(model));
    const double numbers[] = {c.fx, c.fy, c.cx, c.cy, c.skew};
    if (!allFinite(numbers, std::size(numbers)) || !allFinite(c.k, AR_LENS_COEFFICIENTS))
        return error.fail(kBad, "lens camera: a number is not finite");
    if (!(c.fx > 0.0 && c.fy > 0.0))
        return error.fail(kBad, "lens camera: focal lengths fx %g and fy %g must be positive", c.fx,
                          c.fy);
    if (c.model == AR_LENS_MODEL_FISHEYE &&
        !std::all_of(c.k + 4, c.k + AR_LENS_COEFFICIENTS, [](double v) { return v == 0.0; }))
        return error.fail(kBad, "lens camera: the fisheye model has four coefficients: k[4..7] "
                          "must be 0");
    return AR_TRACKER_OK;
}

}  // namespace

LensModel::LensModel(const ARLensCamera &camera)
    : camera_(camera),
      inverse_fx_(1.0 / camera.fx),
      inverse_fy_(1.0 / camera.fy),
      rational_(camera.k[5] != 0.0 || camera.k[6] != 0.0 || camera.k[7] != 0.0),
      done_squared_(std::pow(kQueryDonePx / std::max(camera.fx, camera.fy), 2))
{
}

std::unique_ptr<LensModel> LensModel::make(const ARLensCamera &camera, ErrorText &error,
                                           int &status)
{
    status = recordProblem(camera, error);
    if (status != AR_TRACKER_OK) return nullptr;
    std::unique_ptr<LensModel> model(new (std::nothrow) LensModel(camera));
    if (!model) {
        status = error.fail(AR_TRACKER_ERROR_MEMORY, "no memory for a lens model");
        return nullptr;
    }
    status = model->buildGrid(error);
    if (status != AR_TRACKER_OK) return nullptr;
    return model;
}

// Solves the nodes outward from the one nearest the principal point, each
// from its neighbour on the way there, so that every solution lies on the
// sheet of the model that holds the axis; a node the model folds over, or
// cannot be solved at, refuses the camera.
int LensModel::buildGrid(ErrorText &error)
{
    const ARLensCamera &c = camera_;
    columns_   = side(c.xsize);
    rows_      = side(c.ysize);
    spacing_x_ = spacing(c.xsize, columns_);
    spacing_y_ = spacing(c.ysize, rows_);
    try {
        grid_.assign(static_cast<std::size_t>(columns_) * rows_, Node{0.0, 0.0});
    } catch (const std::bad_alloc &) {
        return error.fail(AR_TRACKER_ERROR_MEMORY,
                          "no memory for the lens lookup of a %d x %d image", c.xsize, c.ysize);
    }
    const double fold = foldRadius(c);
    const int    i0   = std::clamp(static_cast<int>(std::lround(c.cx / spacing_x_)), 0, columns_ - 1);
    const int    j0   = std::clamp(static_cast<int>(std::lround(c.cy / spacing_y_)), 0, rows_ - 1);

    auto solve = [&](int i, int j, Normalised guess) {
        const double   u = i * spacing_x_, v = j * spacing_y_;
        const Normalised target = normalised(c, u, v);
        Normalised ideal = guess;
        const bool solved = solveNode(c, target, ideal);
        const Distorted d = distort(c, ideal.a, ideal.b);
        const double det  = d.j[0][0] * d.j[1][1] - d.j[0][1] * d.j[1][0];
        if (!solved || !(det > 0.0) || !(std::hypot(ideal.a, ideal.b) < fold)) {
            error.fail(AR_TRACKER_ERROR_ARGUMENT,
                       "lens camera: the distortion cannot be inverted at pixel (%.0f, %.0f) of "
                       "the %d x %d image: the lens model folds over there",
                       u, v, c.xsize, c.ysize);
            return false;
        }
        grid_[static_cast<std::size_t>(j) * columns_ + i] = {ideal.a, ideal.b};
        return true;
    };
    auto at = [&](int i, int j) {
        const Node n = grid_[static_cast<std::size_t>(j) * columns_ + i];
        return Normalised{n.x, n.y};
    };

    constexpr int kFolded = AR_TRACKER_ERROR_ARGUMENT;
    if (!solve(i0, j0, normalised(c, i0 * spacing_x_, j0 * spacing_y_))) return kFolded;
    for (int i = i0 + 1; i < columns_; ++i)
        if (!solve(i, j0, at(i - 1, j0))) return kFolded;
    for (int i = i0 - 1; i >= 0; --i)
        if (!solve(i, j0, at(i + 1, j0))) return kFolded;
    for (int j = j0 + 1; j < rows_; ++j)
        for (int i = 0; i < columns_; ++i)
            if (!solve(i, j, at(i, j - 1))) return kFolded;
    for (int j = j0 - 1; j >= 0; --j)
        for (int i = 0; i < columns_; ++i)
            if (!solve(i, j, at(i, j + 1))) return kFolded;
    return AR_TRACKER_OK;
}

// Bilinear between the four nodes around (ox, oy); beyond the grid the
// nearest cell is extended.
LensModel::Node LensModel::gridStart(double ox, double oy) const
{
    const double gx = ox / spacing_x_, gy = oy / spacing_y_;
    const int    i  = std::clamp(static_cast<int>(std::floor(gx)), 0, columns_ - 2);
    const int    j  = std::clamp(static_cast<int>(std::floor(gy)), 0, rows_ - 2);
    const double fx = gx - i, fy = gy - j;
    const Node  *p  = &grid_[static_cast<std::size_t>(j) * columns_ + i];
    const Node  *q  = p + columns_;
    return {(1 - fy) * ((1 - fx) * p[0].x + fx * p[1].x) + fy * ((1 - fx) * q[0].x + fx * q[1].x),
            (1 - fy) * ((1 - fx) * p[0].y + fx * p[1].y) + fy * ((1 - fx) * q[0].y + fx * q[1].y)};
}

// Pattern sampling moves thousands of points a marker this way: no
// derivatives, and multiplications for the camera matrix's divisions.
void LensModel::toObserved(double ix, double iy, double &ox, double &oy) const
{
    const ARLensCamera &c = camera_;
    const double b = (iy - c.cy) * inverse_fy_;
    const double a = (ix - c.cx - c.skew * b) * inverse_fx_;
    const Normalised d = c.model == AR_LENS_MODEL_FISHEYE ? fisheyePoint(c.k, a, b)
                                                          : openCvPoint(c.k, rational_, a, b);
    pixel(c, d.a, d.b, ox, oy);
}

// Every contour point of every candidate comes this way: multiplications for
// the camera matrix's divisions, and squared distances.
void LensModel::toIdeal(double ox, double oy, double &ix, double &iy) const
{
    const ARLensCamera &c = camera_;
    const Node       start  = gridStart(ox, oy);
    const double     tb     = (oy - c.cy) * inverse_fy_;
    const Normalised target = {(ox - c.cx - c.skew * tb) * inverse_fx_, tb};
    Normalised ideal = {start.x, start.y};
    for (int step = 0; step < kQuerySteps; ++step) {
        double da, db;
        if (!newtonStep(distort(c, ideal.a, ideal.b), target, da, db)) break;
        ideal.a -= da;
        ideal.b -= db;
        if (da * da + db * db < done_squared_) break;
    }
    pixel(c, ideal.a, ideal.b, ix, iy);
}

ARParam LensModel::pinhole() const
{
    const ARLensCamera &c = camera_;
    ARParam p{};
    p.xsize = c.xsize;
    p.ysize = c.ysize;
    const double mat[3][4] = {{c.fx, c.skew, c.cx, 0.0}, {0.0, c.fy, c.cy, 0.0}, {0.0, 0.0, 1.0, 0.0}};
    std::copy(&mat[0][0], &mat[0][0] + 12, &p.mat[0][0]);
    const double none[4] = {c.cx, c.cy, 0.0, 1.0};
    std::copy(none, none + 4, p.dist_factor);
    return p;
}

ARLensCamera rescaledLensCamera(const ARLensCamera &camera, int xsize, int ysize)
{
    const double sx = static_cast<double>(xsize) / camera.xsize;
    const double sy = static_cast<double>(ysize) / camera.ysize;
    ARLensCamera c = camera;
    c.xsize = xsize;
    c.ysize = ysize;
    c.fx *= sx;
    c.skew *= sx;
    c.cx = (camera.cx + 0.5) * sx - 0.5;
    c.fy *= sy;
    c.cy = (camera.cy + 0.5) * sy - 0.5;
    return c;
}

}  // namespace velmora

int arLensIdeal2Observ(const ARLensCamera *camera, double ix, double iy, double *ox, double *oy)
{
    if (camera == nullptr || ox == nullptr || oy == nullptr) return AR_LENS_ERROR_ARGUMENT;
    const velmora::Normalised n = velmora::normalised(*camera, ix, iy);
    const velmora::Distorted  d = velmora::distort(*camera, n.a, n.b);
    velmora::pixel(*camera, d.x, d.y, *ox, *oy);
    return AR_LENS_OK;
}

int arLensCameraChangeSize(const ARLensCamera *source, int xsize, int ysize, ARLensCamera *resized)
{
    if (source == nullptr || resized == nullptr || xsize <= 0 || ysize <= 0 || source->xsize <= 0 ||
        source->ysize <= 0)
        return AR_LENS_ERROR_ARGUMENT;
    *resized = velmora::rescaledLensCamera(*source, xsize, ysize);
    return AR_LENS_OK;
}
