// The principal component analysis of arMatrixPCA unrolled for two columns.
// Each step names the general one it stands for; none changes an operation or
// its order, so every result rounds as there (no fused multiply-add, no
// reassociation).
#include "arPlaneAxes.h"

#include "arEigenSteps.h"
#include "arFinite.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace velmora {
namespace {

struct Symmetric2 {
    double d[2];   // the diagonal
    double e;      // the off-diagonal
};

// The column means: each summed over the points in order, then divided by their count.
std::array<double, 2> meanOf(const double *xy, int count)
{
    double mx = 0.0, my = 0.0;
    for (int r = 0; r < count; r++) {
        mx += xy[2 * r];
        my += xy[2 * r + 1];
    }
    mx /= count;
    my /= count;
    return {mx, my};
}

// The covariance as the general product of the centred samples divided by the
// square root of their count; centring, scaling and summing fused in one pass.
Symmetric2 covarianceOf(const double *xy, int count, const std::array<double, 2> &mean)
{
    const double srow = std::sqrt(static_cast<double>(count));
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (int r = 0; r < count; r++) {
        const double x = (xy[2 * r] - mean[0]) / srow;
        const double y = (xy[2 * r + 1] - mean[1]) / srow;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
    }
    return {{sxx, syy}, sxy};
}

// One implicit-shift QR sweep over the whole 2 x 2 matrix, rotating the basis rows a.
void qrSweep(Symmetric2 &m, std::array<double, 4> &a)
{
    double *d = m.d;
    double w = (d[0] - d[1]) / 2;
    double t = m.e * m.e;
    double s = std::sqrt(w * w + t);
    if (w < 0) s = -s;
    const double x = d[0] - d[1] + t / (w + s);
    const double y = m.e;
    double c;
    givens(x, y, &c, &s);
    w = d[0] - d[1];
    t = (w * s + 2 * c * m.e) * s;
    d[0] -= t;
    d[1] += t;
    m.e += s * (c * w - 2 * s * m.e);
    for (int i = 0; i < 2; i++) {
        const double xa = a[i];
        const double ya = a[2 + i];
        a[i]     = c * xa - s * ya;
        a[2 + i] = s * xa + c * ya;
    }
}

// The eigen-solver on the matrix, whose tridiagonal form is itself with the
// identity as basis: rows of a become the unit eigenvectors of d, decreasing.
std::array<double, 4> eigenvectors(Symmetric2 &m)
{
    std::array<double, 4> a = {1.0, 0.0, 0.0, 1.0};
    if (std::fabs(m.e) > deflationLimit(m.d, 1)) {
        for (int sweep = 0; sweep < kMaxSweeps; sweep++) {
            qrSweep(m, a);
            if (std::fabs(m.e) <= deflationLimit(m.d, 1)) break;
        }
    }
    if (m.d[1] > m.d[0]) {
        std::swap(m.d[0], m.d[1]);
        std::swap(a[0], a[2]);
        std::swap(a[1], a[3]);
    }
    return a;
}

// The axes kept: from the first eigenvalue below the cut on, value and axis are zero.
void keepAxes(const std::array<double, 4> &a, const double d[2], PlaneAxes &axes)
{
    bool kept = true;
    for (int i = 0; i < 2; i++) {
        kept = kept && !(d[i] < kTiny);
        axes.ev[i]           = kept ? d[i] : 0.0;
        axes.evec[2 * i]     = kept ? a[2 * i] : 0.0;
        axes.evec[2 * i + 1] = kept ? a[2 * i + 1] : 0.0;
    }
}

// The eigenvalues as shares of their sum; without a finite positive sum
// everything is zero and the analysis failed.
bool normalise(PlaneAxes &axes)
{
    double sum = 0.0;
    for (double v : axes.ev) sum += v;
    if (!(sum > 0.0 && std::isfinite(sum))) {
        axes.ev.fill(0.0);
        axes.evec.fill(0.0);
        return false;
    }
    for (double &v : axes.ev) v /= sum;
    return true;
}

}  // namespace

int planeAxes(const double *xy, int count, PlaneAxes &axes)
{
    if (count < 2 || !allFinite(xy, static_cast<std::size_t>(count) * 2)) return -1;
    axes.mean = meanOf(xy, count);
    Symmetric2 m = covarianceOf(xy, count, axes.mean);
    const std::array<double, 4> a = eigenvectors(m);
    keepAxes(a, m.d, axes);
    return normalise(axes) ? 0 : -1;
}

}  // namespace velmora
