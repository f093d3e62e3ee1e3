// The other planar solution of a marker pose. Four corners seen from afar fit
// two tilts almost equally well: the true one and its mirror about the line of
// sight. The corners' errors decide which one the search lands on, so a fit is
// repeated from the mirrored tilt and the better of the two is kept.
#include <AR/ar.h>

#include <algorithm>
#include <cmath>

#include "arPose.h"
#include "arPoseResult.h"

int arPoseFlipMode = 0;

namespace {

using velmora::kFitFailed;

constexpr double kErrorFloor = 1e-12;   // pixels squared; exact corners still give a finite ratio
// Normals closer than this (about 1 degree) are one solution: a mirrored start
// from farther away that ends there found no minimum of its own.
constexpr double kSameNormalCos = 0.99985;
// A normal that turns this little when mirrored (about 2 degrees) lies along
// the line of sight: there both solutions meet and the ratio is near 1.
constexpr double kFrontalCos = 0.9994;

struct Vec3 {
    double x, y, z;
};

double dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3 normalOf(const double conv[3][4])
{
    return {conv[0][2], conv[1][2], conv[2][2]};
}

// Unit ray from the camera to the square's centre; false for a centre at the camera.
bool lineOfSight(const double conv[3][4], const double center[2], Vec3 &ray)
{
    double p[3];
    for (int j = 0; j < 3; j++) p[j] = conv[j][0] * center[0] + conv[j][1] * center[1] + conv[j][3];
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!(length > 0.0)) return false;
    ray = {p[0] / length, p[1] / length, p[2] / length};
    return true;
}

// The fit's rotation turned, about the axis normal x mirrored normal, so that
// its normal becomes the mirror of itself about ray: Rodrigues' formula
// Q = I + K + K^2 / (1 + cos) with K the cross-product matrix of that axis.
// False when the mirror points straight back (a marker seen edge on).
bool mirroredRotation(const double conv[3][4], Vec3 ray, double rot[3][3])
{
    const Vec3   n      = normalOf(conv);
    const double along  = 2.0 * dot(n, ray);
    const Vec3   m      = {along * ray.x - n.x, along * ray.y - n.y, along * ray.z - n.z};
    const double cosine = dot(n, m);
    if (!(cosine > -1.0 + 1e-9)) return false;
    const Vec3   k      = cross(n, m);
    const double K[3][3] = {{0.0, -k.z, k.y}, {k.z, 0.0, -k.x}, {-k.y, k.x, 0.0}};
    double Q[3][3];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            double kk = 0.0;
            for (int i = 0; i < 3; i++) kk += K[r][i] * K[i][c];
            Q[r][c] = (r == c ? 1.0 : 0.0) + K[r][c] + kk / (1.0 + cosine);
        }
    }
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            rot[r][c] = Q[r][0] * conv[0][c] + Q[r][1] * conv[1][c] + Q[r][2] * conv[2][c];
        }
    }
    return true;
}

double ratio(double other, double kept)
{
    return std::max(other, kErrorFloor) / std::max(kept, kErrorFloor);
}

// A fit taken to the least error its own solution allows: the angle search
// stops below a pixel squared, far above where a far marker's two solutions
// part, so only fits at the bottom of their valleys can be compared.
struct Bottom {
    double conv[3][4];
    double err;
};

Bottom bottomOf(const ARMarkerInfo &marker, const double center[2], double width,
                const velmora::PoseSetup &setup, const double conv[3][4], double err)
{
    Bottom b;
    velmora::copyTransform(conv, b.conv);
    b.err = velmora::polishMarkerFit(marker, center, width, setup, b.conv);
    if (b.err < 0.0 || b.err > err) {
        velmora::copyTransform(conv, b.conv);
        b.err = err;
    }
    return b;
}

}  // namespace

double velmora::settleMirror(const ARMarkerInfo &marker, const double center[2], double width,
                             const PoseSetup &setup, double conv[3][4], double err,
                             double *ambiguity)
{
    if (ambiguity != nullptr) *ambiguity = kNoOtherSolution;
    Vec3   ray;
    double rot[3][3];
    if (!lineOfSight(conv, center, ray) || !mirroredRotation(conv, ray, rot)) return err;
    const double startCos = rot[0][2] * conv[0][2] + rot[1][2] * conv[1][2] + rot[2][2] * conv[2][2];

    double fitted[3][4];
    const double fittedErr = fitMarkerSquare(marker, center, width, rot, fitted, setup);
    if (!usableFit(fittedErr, fitted)) return err;
    const Bottom kept  = bottomOf(marker, center, width, setup, conv, err);
    const Bottom other = bottomOf(marker, center, width, setup, fitted, fittedErr);
    const bool sameSolution = dot(normalOf(other.conv), normalOf(kept.conv)) > kSameNormalCos;
    if (sameSolution && startCos < kFrontalCos) return err;

    const bool   flip = other.err < kept.err;
    const Bottom &best = flip ? other : kept;
    if (ambiguity != nullptr)
        *ambiguity = setup.avoidFlips ? ratio((flip ? kept : other).err, best.err)
                                      : ratio(other.err, kept.err);
    if (!setup.avoidFlips) return err;
    copyTransform(best.conv, conv);
    return best.err;
}

bool velmora::mirrorRotation(const double conv[3][4], const double ray[3], double rot[3][3])
{
    return mirroredRotation(conv, {ray[0], ray[1], ray[2]}, rot);
}
