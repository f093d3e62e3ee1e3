// Radial lens distortion: conversions between observed (camera) and ideal
// (pinhole) image coordinates.
#include <AR/param.h>

#include <cmath>

namespace {

constexpr double kDistortionUnit = 100000000.0;   // the coefficient is stored in 1e-8 per pixel^2
constexpr int    kNewtonSteps    = 3;             // fixed count, no convergence test

struct Distortion {
    double cx, cy, f, s;
    explicit Distortion(const double *dist_factor)
        : cx(dist_factor[0]), cy(dist_factor[1]), f(dist_factor[2]), s(dist_factor[3]) {}
};

}  // namespace

int arParamIdeal2Observ(const double *dist_factor, const double ix, const double iy,
                        double *ox, double *oy)
{
    const Distortion d(dist_factor);
    const double x = (ix - d.cx) * d.s;
    const double y = (iy - d.cy) * d.s;
    if (x == 0.0 && y == 0.0) {
        *ox = d.cx;
        *oy = d.cy;
        return 0;
    }
    const double scale = (d.f / -kDistortionUnit) * (x * x + y * y) + 1.0;
    *ox = d.cx + x * scale;
    *oy = d.cy + y * scale;
    return 0;
}

// Solves z * (1 - p * z^2) = z0 for the ideal distance z by Newton steps,
// moving the point along its ray from the distortion centre.
int arParamObserv2Ideal(const double *dist_factor, const double ox, const double oy,
                        double *ix, double *iy)
{
    const Distortion d(dist_factor);
    const double dx = ox - d.cx;
    const double dy = oy - d.cy;
    const double z02 = dx * dx + dy * dy;
    const double z0 = std::sqrt(z02);
    double px = 0.0, py = 0.0;
    if (z0 != 0.0) {
        const double p = d.f / kDistortionUnit;
        const double q = p * (-3);
        double z = z0 - (z0 * (1.0 - p * z02) - z0) / (1.0 + q * z02);
        px = dx * z / z0;
        py = dy * z / z0;
        for (int step = 1; step < kNewtonSteps; step++) {
            const double r2 = px * px + py * py;
            const double r = std::sqrt(r2);
            if (r == 0.0) {
                px = py = 0.0;
                break;
            }
            z = r - (r * (1.0 - p * r2) - z0) / (1.0 + q * r2);
            px = px * z / r;
            py = py * z / r;
        }
    }
    *ix = px / d.s + d.cx;
    *iy = py / d.s + d.cy;
    return 0;
}
