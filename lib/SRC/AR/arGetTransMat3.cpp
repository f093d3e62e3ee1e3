// Rotation angles and the closed-form initial rotation of a marker: each pair
// of opposite edges meets at a vanishing point whose camera ray is the
// direction of those edges in space.
#include <AR/ar.h>
#include <AR/matrix.h>

#include <cmath>
#include <utility>

#include "arMatrixView.h"
#include "arPose.h"

namespace {

using velmora::cornerIndex;

constexpr double kAlignedAngle = 1e-6;   // z axes this close are treated as aligned (or opposed)
constexpr double kPi           = 3.14159265358979323846;
constexpr double kCheckDepth   = 10.0;   // depth of the ray point used to orient a direction
// checkRotation's discriminant is 0 in exact arithmetic for perpendicular
// directions; rounding may push it below by a tiny fraction of the terms it
// is the difference of.
constexpr double kRoundingDiscriminant = 1e-10;
// A 2 x 2 minor of two unit vectors this small is rounding noise on a zero (or
// so near it that solving with it would lose more than 1e-10 to rounding).
constexpr double kNegligibleMinor = 1e-6;

// Angle from a cosine and a sine, after bringing a pair that left the unit
// range back to the nearest axis (each test sees what the tests before it left).
double clampedAngle(double cos_v, double sin_v)
{
    if (cos_v > 1.0) {
        cos_v = 1.0;
        sin_v = 0.0;
    }
    if (cos_v < -1.0) {
        cos_v = -1.0;
        sin_v = 0.0;
    }
    if (sin_v > 1.0) {
        cos_v = 0.0;
        sin_v = 1.0;
    }
    if (sin_v < -1.0) {
        cos_v = 0.0;
        sin_v = -1.0;
    }
    const double v = std::acos(cos_v);
    return sin_v < 0 ? -v : v;
}

void cross(const double u[3], const double v[3], double out[3])
{
    out[0] = u[1] * v[2] - u[2] * v[1];
    out[1] = u[2] * v[0] - u[0] * v[2];
    out[2] = u[0] * v[1] - u[1] * v[0];
}

double dot(const double u[3], const double v[3])
{
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

double norm(const double v[3])
{
    return std::sqrt(dot(v, v));
}

// Image point of camera point p through the 3 x 3 part; false when it lies in
// the camera's focal plane.
bool project(const double cpara[3][4], const double p[3], double image[2])
{
    const double h = cpara[2][0] * p[0] + cpara[2][1] * p[1] + cpara[2][2] * p[2];
    if (h == 0.0) return false;
    image[0] = (cpara[0][0] * p[0] + cpara[0][1] * p[1] + cpara[0][2] * p[2]) / h;
    image[1] = (cpara[1][0] * p[0] + cpara[1][1] * p[1] + cpara[1][2] * p[2]) / h;
    return true;
}

// Points dir so that, in the image, it runs from corner st toward corner ed.
int checkDir(double dir[3], double st[2], double ed[2], double cpara[3][4])
{
    velmora::MatrixStorage<3, 3> m;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) m[j * 3 + i] = cpara[j][i];
    }
    ARMat inverse = velmora::matrixView<3, 3>(m);
    if (arMatrixSelfInv(&inverse) < 0) return -1;   // no rays without an inverse

    double p0[3], p1[3];
    for (int j = 0; j < 3; j++) {
        p0[j] = kCheckDepth * (m[j * 3 + 0] * st[0] + m[j * 3 + 1] * st[1] + m[j * 3 + 2]);
        p1[j] = p0[j] + dir[j];
    }
    double q0[2], q1[2];
    if (!project(cpara, p0, q0) || !project(cpara, p1, q1)) return -1;

    const double along = (ed[0] - st[0]) * (q1[0] - q0[0]) + (ed[1] - st[1]) * (q1[1] - q0[1]);
    if (along < 0) {
        for (int j = 0; j < 3; j++) dir[j] = -dir[j];
    }
    return 0;
}

// The two unit vectors p in the plane normal to n with p . v = ca, solved with
// z left free (after exchanging components when x and y cannot be solved).
int turnedCandidates(const double v_in[3], const double n_in[3], double ca, double first[3],
                      double second[3])
{
    double v[3] = {v_in[0], v_in[1], v_in[2]};
    double n[3] = {n_in[0], n_in[1], n_in[2]};
    int swap_a = 2, swap_b = 2;   // exchanged components; (2, 2) exchanges nothing
    if (std::fabs(v[0] * n[1] - v[1] * n[0]) <= kNegligibleMinor) {
        if (std::fabs(v[0] * n[2] - v[2] * n[0]) > kNegligibleMinor) {
            swap_a = 1;
        } else {
            swap_a = 0;
        }
    }
    std::swap(v[swap_a], v[swap_b]);
    std::swap(n[swap_a], n[swap_b]);

    const double det = v[0] * n[1] - v[1] * n[0];
    if (det == 0.0) return -1;
    const double k1 = (v[1] * n[2] - n[1] * v[2]) / det;
    const double k2 = (n[1] * ca) / det;
    const double k3 = (v[0] * n[2] - n[0] * v[2]) / (n[0] * v[1] - v[0] * n[1]);
    const double k4 = (n[0] * ca) / (n[0] * v[1] - v[0] * n[1]);

    const double alpha = k1 * k1 + k3 * k3 + 1;
    const double beta  = k1 * k2 + k3 * k4;
    const double gamma = k2 * k2 + k4 * k4 - 1;
    double disc = beta * beta - alpha * gamma;
    const double disc_terms = beta * beta + alpha * (k2 * k2 + k4 * k4 + 1);
    if (disc < 0 && -disc <= kRoundingDiscriminant * disc_terms) disc = 0;
    if (disc < 0) return -1;

    const double root = std::sqrt(disc);
    const double r1 = (-beta + root) / alpha;
    const double r2 = (-beta - root) / alpha;
    first[0] = k1 * r1 + k2;
    first[1] = k3 * r1 + k4;
    first[2] = r1;
    second[0] = k1 * r2 + k2;
    second[1] = k3 * r2 + k4;
    second[2] = r2;
    std::swap(first[swap_a], first[swap_b]);
    std::swap(second[swap_a], second[swap_b]);
    return 0;
}

// Replaces rot[0], rot[1] by the nearest perpendicular pair in their plane:
// each is turned by half of what the pair lacks of a right angle.
int checkRotation(double rot[2][3])
{
    double n[3];
    cross(rot[0], rot[1], n);
    const double length = norm(n);
    if (length == 0.0) return -1;
    for (double &e : n) e /= length;

    const double cb = std::fabs(dot(rot[0], rot[1]));
    const double ca = (std::sqrt(cb + 1.0) + std::sqrt(1.0 - cb)) * 0.5;

    double p1[3], p2[3], p3[3], p4[3];
    if (turnedCandidates(rot[0], n, ca, p1, p2) < 0) return -1;
    if (turnedCandidates(rot[1], n, ca, p3, p4) < 0) return -1;

    // The most nearly perpendicular pair; on equal values the later pair wins.
    const double e1 = std::fabs(dot(p1, p3));
    const double e2 = std::fabs(dot(p1, p4));
    const double e3 = std::fabs(dot(p2, p3));
    const double e4 = std::fabs(dot(p2, p4));
    const double *s = p2, *t = p4;
    if (e1 < e2) {
        if (e1 < e3) {
            if (e1 < e4) {
                s = p1;
                t = p3;
            }
        } else if (e3 < e4) {
            t = p3;
        }
    } else if (e2 < e3) {
        if (e2 < e4) s = p1;
    } else if (e3 < e4) {
        t = p3;
    }
    for (int i = 0; i < 3; i++) {
        rot[0][i] = s[i];
        rot[1][i] = t[i];
    }
    return 0;
}

// Camera-space direction of the ray through the meeting point of two image
// lines, scaled to unit length; false for a degenerate pair.
bool vanishingDirection(const double a[3], const double b[3], const double cpara[3][4],
                         double dir[3])
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double w = a[0] * b[1] - a[1] * b[0];
    const double c00 = cpara[0][0], c01 = cpara[0][1], c02 = cpara[0][2];
    const double c11 = cpara[1][1], c12 = cpara[1][2];
    dir[0] = c11 * x - c01 * y + (c01 * c12 - c02 * c11) * w;
    dir[1] = c00 * y - c00 * c12 * w;
    dir[2] = c00 * c11 * w;
    const double length = norm(dir);
    if (length == 0.0) return false;
    for (int i = 0; i < 3; i++) dir[i] /= length;
    return true;
}

}  // namespace

int arGetRot(double a, double b, double c, double rot[3][3])
{
    velmora::rotationFromSinCos(velmora::sinCos(a), velmora::sinCos(b), velmora::sinCos(c), rot);
    return 0;
}

int arGetAngle(double rot[3][3], double *wa, double *wb, double *wc)
{
    if (rot[2][2] > 1.0) {
        rot[2][2] = 1.0;
    } else if (rot[2][2] < -1.0) {
        rot[2][2] = -1.0;
    }
    double a = 0.0, b = std::acos(rot[2][2]), c = 0.0;
    if (b < kAlignedAngle) {
        // The z axes agree: only the sum turn c is defined.
        b = 0.0;
        c = clampedAngle(rot[0][0], rot[1][0]);
    } else if (b > kPi - kAlignedAngle) {
        // The z axes are opposed (a marker facing the camera squarely): sin b
        // vanishes as at 0, and with a = 0, b = pi the matrix holds -cos c, sin c.
        b = kPi;
        c = clampedAngle(-rot[0][0], rot[1][0]);
    } else {
        const double sb = std::sin(b);
        a = clampedAngle(rot[0][2] / sb, rot[1][2] / sb);
        const double q = rot[0][2] * rot[0][2] + rot[1][2] * rot[1][2];
        const double sin_c = (rot[2][1] * rot[0][2] - rot[2][0] * rot[1][2]) / q;
        const double cos_c = -(rot[0][2] * rot[2][0] + rot[1][2] * rot[2][1]) / q;
        c = clampedAngle(cos_c, sin_c);
    }
    *wa = a;
    *wb = b;
    *wc = c;
    return 0;
}

int arGetNewMatrix(double a, double b, double c, double trans[3], double trans2[3][4],
                   double cpara[3][4], double ret[3][4])
{
    double rot[3][3];
    arGetRot(a, b, c, rot);
    double cpara2[3][4], column[3];
    velmora::cameraPart(cpara, trans2, cpara2);
    velmora::translationColumn(cpara2, trans, column);
    velmora::composeProjection(cpara2, rot, column, ret);
    return 0;
}

int arGetInitRot(ARMarkerInfo *marker_info, double cpara[3][4], double rot[3][3])
{
    const int d = marker_info->dir;
    double wdir[3][3];
    for (int j = 0; j < 2; j++) {
        const double *a = marker_info->line[cornerIndex(d, 4 + j)];
        const double *b = marker_info->line[cornerIndex(d, 6 + j)];
        if (!vanishingDirection(a, b, cpara, wdir[j])) return -1;
    }

    double(*vertex)[2] = marker_info->vertex;
    const int upper_left = cornerIndex(d, 4), upper_right = cornerIndex(d, 5);
    const int lower_left = cornerIndex(d, 7);
    if (checkDir(wdir[0], vertex[upper_left], vertex[upper_right], cpara) < 0) return -1;
    if (checkDir(wdir[1], vertex[lower_left], vertex[upper_left], cpara) < 0) return -1;
    if (checkRotation(wdir) < 0) return -1;

    cross(wdir[0], wdir[1], wdir[2]);
    const double length = norm(wdir[2]);
    if (length == 0.0) return -1;
    for (double &e : wdir[2]) e /= length;

    for (int i = 0; i < 3; i++) {
        for (int k = 0; k < 3; k++) rot[i][k] = wdir[k][i];
    }
    return 0;
}
