// Rotation refinement with the translation held: a coarse-to-fine search over
// the three rotation angles, for one camera or for both cameras of a stereo
// pair. On AVX2 the candidates' errors are taken three at a time, with the
// same results bit for bit.
#include <AR/ar.h>

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "arKernels.h"
#include "arPose.h"

namespace {

constexpr double kFirstStep   = 0.17453292519943295;   // 10 degrees
constexpr int    kIterations  = 10;
constexpr double kNoCandidate = 1000000000.0;           // worse than any error kept

// The three angles one axis tries in an iteration (multipliers -1, 0, 1), with
// their sines and cosines, computed once for the 27 candidates.
struct AxisSteps {
    std::array<double, 3>          angle;
    std::array<velmora::SinCos, 3> sc;
};

double stepAngle(int t, double centre, double factor)
{
    return static_cast<double>(t - 1) * factor + centre;
}

AxisSteps axisSteps(double centre, double factor)
{
    AxisSteps steps;
    for (int t = 0; t < 3; t++) {
        steps.angle[t] = stepAngle(t, centre, factor);
        steps.sc[t]    = velmora::sinCos(steps.angle[t]);
    }
    return steps;
}

bool sameBits(double x, double y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// axisSteps, taking over the sines and cosines of the angles that come back
// bit for bit from the previous iteration (the centre does whenever a
// candidate won): they are pure functions of the angle.
AxisSteps axisStepsAfter(const AxisSteps &previous, double centre, double factor)
{
    AxisSteps steps;
    for (int t = 0; t < 3; t++) {
        steps.angle[t] = stepAngle(t, centre, factor);
        int k = 0;
        while (k < 3 && !sameBits(previous.angle[k], steps.angle[t])) k++;
        steps.sc[t] = k < 3 ? previous.sc[k] : velmora::sinCos(steps.angle[t]);
    }
    return steps;
}

using Axes = std::array<AxisSteps, 3>;

// The best candidate of the search so far. Only its error starts afresh in
// each iteration: when no candidate gets below kNoCandidate, its angles and
// steps stay those of the last one that did.
struct Best {
    double                err   = kNoCandidate;
    std::array<double, 3> angle = {0.0, 0.0, 0.0};
    std::array<int, 3>    step  = {0, 0, 0};

    // Only a strictly better candidate takes over: the earliest wins ties.
    void offer(double candidate_err, const Axes &axes, int t1, int t2, int t3)
    {
        if (candidate_err < err) {
            err   = candidate_err;
            angle = {axes[0].angle[t1], axes[1].angle[t2], axes[2].angle[t3]};
            step  = {t1 - 1, t2 - 1, t3 - 1};
        }
    }
};

// Moves the angles one step at a time toward the candidate of least error,
// halving the step whenever staying put is best. offerCandidates(axes, best)
// offers the 27 candidates of an iteration in order (a, then b, then c
// slowest to fastest). rot becomes the best rotation; returns its error.
template <class OfferCandidates>
double searchAngles(double rot[3][3], bool reuseSines, const OfferCandidates &offerCandidates)
{
    std::array<double, 3> centre;
    arGetAngle(rot, &centre[0], &centre[1], &centre[2]);
    double factor = kFirstStep;
    Best   best;
    Axes   axes{};
    for (int iteration = 0; iteration < kIterations; iteration++) {
        best.err = kNoCandidate;
        for (int k = 0; k < 3; k++) {
            axes[k] = reuseSines && iteration > 0 ? axisStepsAfter(axes[k], centre[k], factor)
                                                  : axisSteps(centre[k], factor);
        }
        offerCandidates(axes, best);
        if (best.step[0] == 0 && best.step[1] == 0 && best.step[2] == 0) factor *= 0.5;
        centre = best.angle;
    }
    arGetRot(best.angle[0], best.angle[1], best.angle[2], rot);
    return best.err;
}

// The candidates one at a time: each rotation made, then its error taken.
template <class CandidateError>
double searchOneByOne(double rot[3][3], const CandidateError &error)
{
    return searchAngles(rot, false, [&](const Axes &axes, Best &best) {
        for (int t1 = 0; t1 < 3; t1++) {
            for (int t2 = 0; t2 < 3; t2++) {
                for (int t3 = 0; t3 < 3; t3++) {
                    double candidate[3][3];
                    velmora::rotationFromSinCos(axes[0].sc[t1], axes[1].sc[t2], axes[2].sc[t3],
                                                candidate);
                    best.offer(error(candidate), axes, t1, t2, t3);
                }
            }
        }
    });
}

// Without points there is nothing to search: the rotation is only rebuilt from its angles.
double keepRotation(double rot[3][3])
{
    double a, b, c;
    arGetAngle(rot, &a, &b, &c);
    arGetRot(a, b, c, rot);
    return 0.0;
}

// One camera's projection of candidate poses (R | trans): the parts that do
// not depend on R, made once per search.
struct FixedProjection {
    double cpara2[3][4];
    double column[3];

    FixedProjection(const double cpara[3][4], const double (*trans2)[4], const double trans[3])
    {
        velmora::cameraPart(cpara, trans2, cpara2);
        velmora::translationColumn(cpara2, trans, column);
    }
    double addError(const double rot[3][3], const double (*vertex)[3], const double (*pos2d)[2],
                    int num, double err) const
    {
        double combo[3][4];
        velmora::composeProjection(cpara2, rot, column, combo);
        return velmora::reprojectionError(combo, vertex, pos2d, num, err);
    }
};

#if defined(__x86_64__)

// The points one camera sees of the candidate poses, with its fixed projection.
struct CameraPoints {
    const FixedProjection &camera;
    const double (*vertex)[3];
    const double (*pos2d)[2];
    int num;
};

// The products of rotationFromSinCos's terms that depend on a alone, and on a
// and b, made once for the candidates that share them, each with the operands
// and order of operations it has there.
struct TurnTerms {
    double ss, sc, cc;   // sa sa, sa ca, ca ca
};

TurnTerms turnTerms(velmora::SinCos a)
{
    return {a.s * a.s, a.s * a.c, a.c * a.c};
}

struct TiltTerms {
    double ccb, scb, ssb;     // ca ca cb, sa ca cb, sa sa cb
    double nccb, nscb;        // -ca ca cb, -sa ca cb
    double r02, r12, nca_sb;  // ca sb, sa sb, -ca sb
    double r22;               // cb
};

TiltTerms tiltTerms(velmora::SinCos a, const TurnTerms &turn, velmora::SinCos b)
{
    const double sa = a.s, ca = a.c, sb = b.s, cb = b.c;
    return {turn.cc * cb, turn.sc * cb, turn.ss * cb, -ca * ca * cb, -sa * ca * cb,
            ca * sb,      sa * sb,      -ca * sb,     cb};
}

__attribute__((target("avx2"))) inline __m256d mul(__m256d x, __m256d y) { return _mm256_mul_pd(x, y); }
__attribute__((target("avx2"))) inline __m256d add(__m256d x, __m256d y) { return _mm256_add_pd(x, y); }
__attribute__((target("avx2"))) inline __m256d sub(__m256d x, __m256d y) { return _mm256_sub_pd(x, y); }
__attribute__((target("avx2"))) inline __m256d all(double x) { return _mm256_set1_pd(x); }

// A row of the candidates' projection of a point, in reprojectionError's order.
__attribute__((target("avx2"))) inline __m256d projectionRow(__m256d m0, __m256d m1, double m2v2,
                                                             double column, __m256d v0, __m256d v1)
{
    return add(add(add(mul(m0, v0), mul(m1, v1)), all(m2v2)), all(column));
}

// The errors of the three candidates of a and b (lanes 0 to 2 for c's three
// angles, lane 3 repeating lane 2), written to err, each lane with the scalar
// code's operations in its order. The sums stop once every candidate has
// reached minerr, since later terms cannot bring it back below: such a
// candidate cannot win.
__attribute__((target("avx2"))) void candidateErrors(const TurnTerms &turn, const TiltTerms &tilt,
                                                     __m256d sc, __m256d cc,
                                                     const CameraPoints *sets, int count,
                                                     double minerr, double err[4])
{
    const __m256d ss = all(turn.ss), sca = all(turn.sc), cca = all(turn.cc);
    const __m256d ccb = all(tilt.ccb), scb = all(tilt.scb), ssb = all(tilt.ssb);
    // Columns 0 and 1 of the rotations; column 2 is the same in every lane.
    const __m256d r00 = sub(add(add(mul(ccb, cc), mul(ss, cc)), mul(scb, sc)), mul(sca, sc));
    const __m256d r01 = sub(add(sub(mul(all(tilt.nccb), sc), mul(ss, sc)), mul(scb, cc)), mul(sca, cc));
    const __m256d r10 = add(add(sub(mul(scb, cc), mul(sca, cc)), mul(ssb, sc)), mul(cca, sc));
    const __m256d r11 = add(add(add(mul(all(tilt.nscb), sc), mul(sca, sc)), mul(ssb, cc)), mul(cca, cc));
    const __m256d r20 = sub(mul(all(tilt.nca_sb), cc), mul(all(tilt.r12), sc));
    const __m256d r21 = sub(mul(all(tilt.r02), sc), mul(all(tilt.r12), cc));

    const __m256d limit = all(minerr);
    __m256d       sum   = _mm256_setzero_pd();
    for (int k = 0; k < count; k++) {
        const CameraPoints &points = sets[k];
        const auto &cp = points.camera.cpara2;
        __m256d m0[3], m1[3];
        double  m2[3];
        for (int j = 0; j < 3; j++) {
            const __m256d c0 = all(cp[j][0]), c1 = all(cp[j][1]), c2 = all(cp[j][2]);
            m0[j] = add(add(mul(c0, r00), mul(c1, r10)), mul(c2, r20));
            m1[j] = add(add(mul(c0, r01), mul(c1, r11)), mul(c2, r21));
            m2[j] = cp[j][0] * tilt.r02 + cp[j][1] * tilt.r12 + cp[j][2] * tilt.r22;
        }
        const double *column = points.camera.column;
        for (int i = 0; i < points.num; i++) {
            const double *v  = points.vertex[i];
            const __m256d v0 = all(v[0]), v1 = all(v[1]);
            const __m256d hx = projectionRow(m0[0], m1[0], m2[0] * v[2], column[0], v0, v1);
            const __m256d hy = projectionRow(m0[1], m1[1], m2[1] * v[2], column[1], v0, v1);
            const __m256d h  = projectionRow(m0[2], m1[2], m2[2] * v[2], column[2], v0, v1);
            const __m256d dx = sub(all(points.pos2d[i][0]), _mm256_div_pd(hx, h));
            const __m256d dy = sub(all(points.pos2d[i][1]), _mm256_div_pd(hy, h));
            sum = add(sum, add(mul(dx, dx), mul(dy, dy)));
            if (_mm256_movemask_pd(_mm256_cmp_pd(sum, limit, _CMP_GE_OQ)) == 0xf) {
                _mm256_store_pd(err, sum);
                return;
            }
        }
    }
    _mm256_store_pd(err, sum);
}

__attribute__((target("avx2"))) __m256d laneValues(const AxisSteps &steps, bool sines)
{
    const auto value = [&](int t) { return sines ? steps.sc[t].s : steps.sc[t].c; };
    return _mm256_setr_pd(value(0), value(1), value(2), value(2));
}

// The candidates three at a time on AVX2, over the points of every set in turn.
__attribute__((target("avx2"))) void offerAvx2(const Axes &axes, const CameraPoints *sets,
                                               int count, Best &best)
{
    const __m256d sc = laneValues(axes[2], true), cc = laneValues(axes[2], false);
    for (int t1 = 0; t1 < 3; t1++) {
        const TurnTerms turn = turnTerms(axes[0].sc[t1]);
        for (int t2 = 0; t2 < 3; t2++) {
            alignas(32) double err[4];
            candidateErrors(turn, tiltTerms(axes[0].sc[t1], turn, axes[1].sc[t2]), sc, cc, sets,
                            count, best.err, err);
            for (int t3 = 0; t3 < 3; t3++) best.offer(err[t3], axes, t1, t2, t3);
        }
    }
}

double searchAvx2(double rot[3][3], const CameraPoints *sets, int count)
{
    return searchAngles(rot, true, [&](const Axes &axes, Best &best) {
        offerAvx2(axes, sets, count, best);
    });
}

#endif

}  // namespace

double arModifyMatrix(double rot[3][3], double trans[3], double cpara[3][4], double vertex[][3],
                      double pos2d[][2], int num)
{
    if (num <= 0) return keepRotation(rot);
    const FixedProjection camera(cpara, nullptr, trans);
#if defined(__x86_64__)
    if (velmora::usesAvx2()) {
        const CameraPoints points[] = {{camera, vertex, pos2d, num}};
        return searchAvx2(rot, points, 1) / num;
    }
#endif
    const double minerr = searchOneByOne(rot, [&](const double candidate[3][3]) {
        return camera.addError(candidate, vertex, pos2d, num, 0.0);
    });
    return minerr / num;
}

double arsModifyMatrix(double rot[3][3], double trans[3], ARSParam *arsParam, double pos3dL[][3],
                       double pos2dL[][2], int numL, double pos3dR[][3], double pos2dR[][2],
                       int numR)
{
    const int left_num  = numL > 0 ? numL : 0;
    const int right_num = numR > 0 ? numR : 0;
    if (left_num + right_num == 0) return keepRotation(rot);
    const FixedProjection left(arsParam->matL, nullptr, trans);
    const FixedProjection right(arsParam->matR, arsParam->matL2R, trans);
#if defined(__x86_64__)
    if (velmora::usesAvx2()) {
        const CameraPoints points[] = {{left, pos3dL, pos2dL, left_num},
                                       {right, pos3dR, pos2dR, right_num}};
        return searchAvx2(rot, points, 2) / (left_num + right_num);
    }
#endif
    const double minerr = searchOneByOne(rot, [&](const double candidate[3][3]) {
        const double err = left.addError(candidate, pos3dL, pos2dL, left_num, 0.0);
        return right.addError(candidate, pos3dR, pos2dR, right_num, err);
    });
    return minerr / (left_num + right_num);
}
