// Radial lens distortion: conversions between observed (camera) and ideal
// (pinhole) image coordinates.
#include <AR/param.h>

#include <cmath>

#include "arDistortion.h"
#include "arKernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

#if defined(__x86_64__)
struct NewtonLanes {
    __m256d p, q, z0;
    // z - (z (1 - p r2) - z0) / (1 + q r2): a Newton step from distance z, r2 its square.
    __attribute__((target("avx2"))) __m256d step(__m256d z, __m256d r2) const
    {
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d f   = _mm256_sub_pd(_mm256_mul_pd(z, _mm256_sub_pd(one, _mm256_mul_pd(p, r2))), z0);
        return _mm256_sub_pd(z, _mm256_div_pd(f, _mm256_add_pd(one, _mm256_mul_pd(q, r2))));
    }
};

__attribute__((target("avx2"))) __m256d fourPixels(const int *at)
{
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
}

// Four points of arParamObserv2Ideal side by side, each lane with the scalar
// operations in their order. A lane whose distance is zero is held at the
// centre at every step: once there it stays there, as the scalar loop's break
// leaves it.
__attribute__((target("avx2"))) void idealLanes(const Distortion &d, const int *xs, const int *ys,
                                                double *ideal)
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d cx = _mm256_set1_pd(d.cx), cy = _mm256_set1_pd(d.cy), s = _mm256_set1_pd(d.s);
    const double  pf = d.f / kDistortionUnit;
    const __m256d p = _mm256_set1_pd(pf), q = _mm256_set1_pd(pf * (-3));
    const __m256d dx  = _mm256_sub_pd(fourPixels(xs), cx);
    const __m256d dy  = _mm256_sub_pd(fourPixels(ys), cy);
    const __m256d z02 = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
    const __m256d z0  = _mm256_sqrt_pd(z02);
    const NewtonLanes lanes{p, q, z0};
    const __m256d at_centre = _mm256_cmp_pd(z0, zero, _CMP_EQ_OQ);
    __m256d z  = lanes.step(z0, z02);
    __m256d px = _mm256_blendv_pd(_mm256_div_pd(_mm256_mul_pd(dx, z), z0), zero, at_centre);
    __m256d py = _mm256_blendv_pd(_mm256_div_pd(_mm256_mul_pd(dy, z), z0), zero, at_centre);
    for (int k = 1; k < kNewtonSteps; k++) {
        const __m256d r2 = _mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py));
        const __m256d r  = _mm256_sqrt_pd(r2);
        const __m256d stopped = _mm256_cmp_pd(r, zero, _CMP_EQ_OQ);
        z  = lanes.step(r, r2);
        px = _mm256_blendv_pd(_mm256_div_pd(_mm256_mul_pd(px, z), r), zero, stopped);
        py = _mm256_blendv_pd(_mm256_div_pd(_mm256_mul_pd(py, z), r), zero, stopped);
    }
    // A quotient by exactly 1 is its dividend, so the usual unit scale costs no division.
    const bool    unit_scale = d.s == 1.0;
    const __m256d ix = _mm256_add_pd(unit_scale ? px : _mm256_div_pd(px, s), cx);
    const __m256d iy = _mm256_add_pd(unit_scale ? py : _mm256_div_pd(py, s), cy);
    const __m256d even = _mm256_unpacklo_pd(ix, iy), odd = _mm256_unpackhi_pd(ix, iy);
    _mm256_storeu_pd(ideal, _mm256_permute2f128_pd(even, odd, 0x20));
    _mm256_storeu_pd(ideal + 4, _mm256_permute2f128_pd(even, odd, 0x31));
}

// The pixels of a run, four at a time; the number of them done, a multiple of four.
__attribute__((target("avx2"))) int idealRun(const Distortion &d, const int *xs, const int *ys,
                                             int count, double *ideal)
{
    constexpr int kLanes = 4;
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) idealLanes(d, xs + i, ys + i, ideal + 2 * i);
    return i;
}
#endif

}  // namespace

void velmora::pixelsToIdeal(const double *dist_factor, const int *xs, const int *ys, int count,
                            double *ideal)
{
    int i = 0;
#if defined(__x86_64__)
    if (usesAvx2()) i = idealRun(Distortion(dist_factor), xs, ys, count, ideal);
#endif
    for (; i < count; i++) arParamObserv2Ideal(dist_factor, xs[i], ys[i], &ideal[2 * i], &ideal[2 * i + 1]);
}
