// Rotation refinement with the translation held: a coarse-to-fine search over
// the three rotation angles, for one camera or for both cameras of a stereo pair.
#include <AR/ar.h>

#include <array>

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

AxisSteps axisSteps(double centre, double factor)
{
    AxisSteps steps;
    for (int t = 0; t < 3; t++) {
        steps.angle[t] = static_cast<double>(t - 1) * factor + centre;
        steps.sc[t]    = velmora::sinCos(steps.angle[t]);
    }
    return steps;
}

// Moves the angles one step at a time toward the candidate of least error,
// halving the step whenever staying put is best; the earliest candidate wins
// ties. rot becomes the best rotation; returns its error.
template <class CandidateError>
double searchAngles(double rot[3][3], const CandidateError &error)
{
    double a2, b2, c2;
    arGetAngle(rot, &a2, &b2, &c2);
    double factor = kFirstStep;
    double ma = 0.0, mb = 0.0, mc = 0.0;
    int    s1 = 0, s2 = 0, s3 = 0;
    double minerr = kNoCandidate;
    for (int iteration = 0; iteration < kIterations; iteration++) {
        minerr = kNoCandidate;
        const AxisSteps as = axisSteps(a2, factor), bs = axisSteps(b2, factor),
                        cs = axisSteps(c2, factor);
        for (int t1 = 0; t1 < 3; t1++) {
            for (int t2 = 0; t2 < 3; t2++) {
                for (int t3 = 0; t3 < 3; t3++) {
                    double candidate[3][3];
                    velmora::rotationFromSinCos(as.sc[t1], bs.sc[t2], cs.sc[t3], candidate);
                    const double err = error(candidate);
                    if (err < minerr) {
                        minerr = err;
                        ma = as.angle[t1];
                        mb = bs.angle[t2];
                        mc = cs.angle[t3];
                        s1 = t1 - 1;
                        s2 = t2 - 1;
                        s3 = t3 - 1;
                    }
                }
            }
        }
        if (s1 == 0 && s2 == 0 && s3 == 0) factor *= 0.5;
        a2 = ma;
        b2 = mb;
        c2 = mc;
    }
    arGetRot(ma, mb, mc, rot);
    return minerr;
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

}  // namespace

double arModifyMatrix(double rot[3][3], double trans[3], double cpara[3][4], double vertex[][3],
                      double pos2d[][2], int num)
{
    if (num <= 0) return keepRotation(rot);
    const FixedProjection camera(cpara, nullptr, trans);
    const double minerr = searchAngles(rot, [&](const double candidate[3][3]) {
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
    const double minerr = searchAngles(rot, [&](const double candidate[3][3]) {
        const double err = left.addError(candidate, pos3dL, pos2dL, left_num, 0.0);
        return right.addError(candidate, pos3dR, pos2dR, right_num, err);
    });
    return minerr / (left_num + right_num);
}
