// OpenCV's lens model and the least-squares fit of our radial model to it.
#include "opencv_lens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace velmora::param {
namespace {

// Sampling of the fit: a grid of observed points over the image, about 3000,
// fine enough that the largest error between them is not missed.
constexpr int    kGridColumns   = 64;
constexpr int    kGridRows      = 48;
// Inverting OpenCV's model at a sample: Newton steps, converged when the
// forward model lands within the tolerance (pixels) of the observed point.
constexpr int    kInverseSteps     = 50;
constexpr double kInverseTolerance = 1e-9;
constexpr double kInverseDelta     = 1e-4;   // pixels, for the derivatives
// Levenberg-Marquardt settings: the fit has four unknowns and a smooth cost.
constexpr int    kMaxIterations = 200;
constexpr double kInitialDamping = 1e-3;
constexpr double kMaxDamping    = 1e12;   // no step makes progress any more
constexpr double kConverged     = 1e-14;  // relative decrease of the cost that ends the fit
// Steps of the numerical derivatives, per parameter: centre (px), coefficient
// (1e-8 / px^2) and scale; each moves a point at the image edge by ~1e-4 px.
constexpr std::array<double, 4> kDerivativeSteps = {1e-4, 1e-4, 1e-4, 1e-7};
constexpr double kDistortionUnit = 1e8;   // our coefficient is in 1e-8 per pixel^2
constexpr double kFoldStep = 1e-6;        // normalised radius, for the lens's slope
// The fisheye model's angle, atan r = r - r^3 / 3 + ..., bends rays as a
// radial term of -1/3 would.
constexpr double kFisheyeBend = -1.0 / 3.0;

double cost(const std::vector<std::array<double, 4>> &samples, const std::array<double, 4> &p,
            std::vector<double> *residuals = nullptr)
{
    double sum = 0.0;
    if (residuals != nullptr) residuals->clear();
    for (const auto &s : samples) {
        double ox, oy;
        arParamIdeal2Observ(p.data(), s[0], s[1], &ox, &oy);
        const double ex = ox - s[2], ey = oy - s[3];
        sum += ex * ex + ey * ey;
        if (residuals != nullptr) {
            residuals->push_back(ex);
            residuals->push_back(ey);
        }
    }
    return sum;
}

// OpenCV's radial factor at a squared normalised radius: its polynomial, or
// its rational model's quotient of two.
double radialFactor(const double *k, double r2)
{
    return (1 + k[0] * r2 + k[1] * r2 * r2 + k[4] * r2 * r2 * r2) /
           (1 + k[5] * r2 + k[6] * r2 * r2 + k[7] * r2 * r2 * r2);
}

// The fisheye model's factor: the distorted angle of a ray over its
// normalised radius r.
double fisheyeFactor(const double *k, double r)
{
    if (r == 0.0) return 1.0;
    const double t = std::atan(r), t2 = t * t;
    return t * (1 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2) / r;
}

// The distance from the axis at which the lens shows a ray at normalised
// distance r, without the tangential terms.
double distortedRadius(const ARLensCamera &c, double r)
{
    return r * (c.model == AR_LENS_MODEL_FISHEYE ? fisheyeFactor(c.k, r) : radialFactor(c.k, r * r));
}

// The lens still pushes rays outward as they leave the axis at this ideal
// point; beyond that its polynomial folds back, and the lens never showed
// such points.
bool unfolded(const ARLensCamera &c, double ix, double iy)
{
    const double r = std::hypot((ix - c.cx) / c.fx, (iy - c.cy) / c.fy);
    return distortedRadius(c, r + kFoldStep) > distortedRadius(c, r);
}

// The ideal pixel that OpenCV shows at an observed one, by Newton's method on
// its forward model from the observed point; false when that does not converge.
bool openCvObservedToIdeal(const ARLensCamera &c, double ox, double oy, double &ix, double &iy)
{
    ix = ox;
    iy = oy;
    for (int step = 0; step < kInverseSteps; ++step) {
        double fx, fy, ax, ay, bx, by;
        openCvIdealToObserved(c, ix, iy, fx, fy);
        fx -= ox;
        fy -= oy;
        if (std::hypot(fx, fy) < kInverseTolerance) return unfolded(c, ix, iy);
        openCvIdealToObserved(c, ix + kInverseDelta, iy, ax, ay);
        openCvIdealToObserved(c, ix, iy + kInverseDelta, bx, by);
        const double j00 = (ax - ox - fx) / kInverseDelta, j10 = (ay - oy - fy) / kInverseDelta;
        const double j01 = (bx - ox - fx) / kInverseDelta, j11 = (by - oy - fy) / kInverseDelta;
        const double det = j00 * j11 - j01 * j10;
        if (det == 0.0 || !std::isfinite(det)) return false;
        ix -= (j11 * fx - j01 * fy) / det;
        iy -= (j00 * fy - j10 * fx) / det;
    }
    return false;
}

// Observed points on a grid over the whole image, edges and corners included,
// with the ideal points OpenCV maps to them.
std::vector<std::array<double, 4>> samplePoints(const ARLensCamera &c)
{
    std::vector<std::array<double, 4>> samples;
    for (int gy = 0; gy <= kGridRows; ++gy) {
        for (int gx = 0; gx <= kGridColumns; ++gx) {
            const double ox = (c.xsize - 1) * static_cast<double>(gx) / kGridColumns;
            const double oy = (c.ysize - 1) * static_cast<double>(gy) / kGridRows;
            double ix, iy;
            if (openCvObservedToIdeal(c, ox, oy, ix, iy)) samples.push_back({ix, iy, ox, oy});
        }
    }
    return samples;
}

// Solves a x = b for 4 unknowns by Gaussian elimination with partial
// pivoting; false when a is singular.
bool solve4(std::array<std::array<double, 4>, 4> a, std::array<double, 4> b, std::array<double, 4> &x)
{
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (a[pivot][col] == 0.0) return false;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < 4; ++r) {
            const double factor = a[r][col] / a[col][col];
            for (int k = col; k < 4; ++k) a[r][k] -= factor * a[col][k];
            b[r] -= factor * b[col];
        }
    }
    for (int r = 3; r >= 0; --r) {
        double sum = b[r];
        for (int k = r + 1; k < 4; ++k) sum -= a[r][k] * x[k];
        x[r] = sum / a[r][r];
    }
    return true;
}

using Jacobian = std::vector<std::array<double, 4>>;

Jacobian jacobian(const std::vector<std::array<double, 4>> &samples, const std::array<double, 4> &p)
{
    Jacobian j(samples.size() * 2);
    std::vector<double> plus, minus;
    for (int k = 0; k < 4; ++k) {
        std::array<double, 4> up = p, down = p;
        up[k] += kDerivativeSteps[k];
        down[k] -= kDerivativeSteps[k];
        cost(samples, up, &plus);
        cost(samples, down, &minus);
        for (size_t i = 0; i < j.size(); ++i)
            j[i][k] = (plus[i] - minus[i]) / (2 * kDerivativeSteps[k]);
    }
    return j;
}

// One damped Gauss-Newton step from p: the Marquardt-scaled normal equations.
bool dampedStep(const Jacobian &j, const std::vector<double> &residuals, double damping,
                std::array<double, 4> &step)
{
    std::array<std::array<double, 4>, 4> a{};
    std::array<double, 4> g{};
    for (size_t i = 0; i < j.size(); ++i) {
        for (int r = 0; r < 4; ++r) {
            g[r] -= j[i][r] * residuals[i];
            for (int c = 0; c < 4; ++c) a[r][c] += j[i][r] * j[i][c];
        }
    }
    for (int r = 0; r < 4; ++r) a[r][r] *= 1.0 + damping;
    return solve4(a, g, step);
}

std::array<double, 4> levenbergMarquardt(const std::vector<std::array<double, 4>> &samples,
                                         std::array<double, 4> p)
{
    std::vector<double> residuals;
    double current = cost(samples, p, &residuals);
    double damping = kInitialDamping;
    for (int it = 0; it < kMaxIterations && damping < kMaxDamping && current > 0.0; ++it) {
        const Jacobian j = jacobian(samples, p);
        std::array<double, 4> step{};
        if (!dampedStep(j, residuals, damping, step)) break;
        std::array<double, 4> trial = p;
        for (int k = 0; k < 4; ++k) trial[k] += step[k];
        std::vector<double> trial_residuals;
        const double next = cost(samples, trial, &trial_residuals);
        if (!(next < current)) {
            damping *= 10;
            continue;
        }
        const bool converged = (current - next) <= kConverged * current;
        p = trial;
        residuals.swap(trial_residuals);
        current = next;
        damping /= 10;
        if (converged) break;
    }
    return p;
}

}  // namespace

std::string setCameraMatrix(ARLensCamera &c, const double m[3][3])
{
    const bool finite = std::all_of(&m[0][0], &m[0][0] + 9, [](double v) { return std::isfinite(v); });
    if (!finite || !(m[0][0] > 0.0) || !(m[1][1] > 0.0) || m[1][0] != 0.0 || m[2][0] != 0.0 ||
        m[2][1] != 0.0 || m[2][2] != 1.0) {
        return "camera_matrix is not a camera (fx, fy > 0, last row 0 0 1)";
    }
    c.fx = m[0][0];
    c.skew = m[0][1];
    c.cx = m[0][2];
    c.fy = m[1][1];
    c.cy = m[1][2];
    return "";
}

// k1, k2, p1, p2, k3 and the rational k4, k5, k6 when given; the thin-prism
// and tilt terms have no counterpart in a camera record, so they must be zero.
std::string setDistortion(ARLensCamera &c, const std::vector<double> &d)
{
    if (d.size() != 4 && d.size() != 5 && d.size() != 8 && d.size() != 12 && d.size() != 14)
        return "distortion_coefficients holds " + std::to_string(d.size()) + " numbers, not 4, 5, 8, 12 or 14";
    if (!std::all_of(d.begin(), d.end(), [](double v) { return std::isfinite(v); }))
        return "distortion_coefficients are not all finite";
    for (size_t i = AR_LENS_COEFFICIENTS; i < d.size(); ++i)
        if (d[i] != 0.0) return "distortion_coefficients uses terms beyond k6, which we cannot convert";
    c.model = AR_LENS_MODEL_OPENCV;
    for (size_t i = 0; i < AR_LENS_COEFFICIENTS; ++i) c.k[i] = i < d.size() ? d[i] : 0.0;
    return "";
}

void openCvIdealToObserved(const ARLensCamera &c, double ix, double iy, double &ox, double &oy)
{
    const double y = (iy - c.cy) / c.fy;
    const double x = (ix - c.cx - c.skew * y) / c.fx;
    const double r2 = x * x + y * y;
    double xd, yd;
    if (c.model == AR_LENS_MODEL_FISHEYE) {
        const double factor = fisheyeFactor(c.k, std::sqrt(r2));
        xd = x * factor;
        yd = y * factor;
    } else {
        const double radial = radialFactor(c.k, r2), p1 = c.k[2], p2 = c.k[3];
        xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
        yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    }
    ox = c.fx * xd + c.skew * yd + c.cx;
    oy = c.fy * yd + c.cy;
}

DistortionFit fitDistortion(const ARLensCamera &c)
{
    const auto samples = samplePoints(c);
    // Start from the centre and OpenCV's first radial term: its factor
    // 1 + k1 r^2 in focal units is ours, 1 - f 1e-8 r^2, in pixels.
    const double k1 = c.k[0] + (c.model == AR_LENS_MODEL_FISHEYE ? kFisheyeBend : 0.0);
    std::array<double, 4> p = {c.cx, c.cy, -k1 * kDistortionUnit / (c.fx * c.fy), 1.0};
    p = levenbergMarquardt(samples, p);

    DistortionFit fit;
    std::copy(p.begin(), p.end(), fit.dist_factor);
    fit.points = static_cast<int>(samples.size());
    std::vector<double> residuals;
    cost(samples, p, &residuals);
    double sum = 0.0;
    for (size_t i = 0; i + 1 < residuals.size(); i += 2) {
        const double e = std::hypot(residuals[i], residuals[i + 1]);
        fit.max_error = std::max(fit.max_error, e);
        sum += e;
    }
    fit.mean_error = samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
    return fit;
}

ARParam cameraFrom(const ARLensCamera &c, const DistortionFit &fit)
{
    ARParam camera = {c.xsize, c.ysize, {{c.fx, c.skew, c.cx, 0.0}, {0.0, c.fy, c.cy, 0.0}, {0.0, 0.0, 1.0, 0.0}}, {}};
    std::copy(fit.dist_factor, fit.dist_factor + 4, camera.dist_factor);
    return camera;
}

}  // namespace velmora::param
