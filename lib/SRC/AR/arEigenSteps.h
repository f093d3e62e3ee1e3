// Steps of the symmetric eigen-solver shared by the general principal component
// analysis and its fixed-size form for points in the plane, so that both take
// the same rotations and stop at the same sweep.
#pragma once

#include <cmath>

namespace velmora {

constexpr double kDeflation = 1e-6;    // relative size of an off-diagonal taken as zero
constexpr int    kMaxSweeps = 100;     // QR sweeps per eigenvalue before moving on
constexpr double kTiny      = 1e-16;   // smallest rotation pivot and smallest eigenvalue kept

// The Givens rotation (c, s) that zeroes y against x.
inline void givens(double x, double y, double *c, double *s)
{
    if (std::fabs(x) >= std::fabs(y)) {
        if (std::fabs(x) > kTiny) {
            const double t = -y / x;
            *c = 1.0 / std::sqrt(t * t + 1.0);
            *s = t * *c;
        } else {
            *c = 1.0;
            *s = 0.0;
        }
    } else {
        const double t = -x / y;
        *s = 1.0 / std::sqrt(t * t + 1.0);
        *c = t * *s;
    }
}

// Below this an off-diagonal ev[h] counts as zero beside its two diagonal neighbours.
inline double deflationLimit(const double *dv, int h)
{
    return kDeflation * (std::fabs(dv[h - 1]) + std::fabs(dv[h]));
}

}  // namespace velmora
