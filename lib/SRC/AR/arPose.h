// Internals shared by the pose source files: corner pairing of a marker, the
// rotation table evaluated from ready sines and cosines, the projection
// composition and the marker fit.
#pragma once

#include <AR/ar.h>
#include <AR/param.h>

#include <cmath>

namespace velmora {

// Corner of a marker's contour that plays model corner `shift` - 4 (0 upper
// left, 1 upper right, 2 lower right, 3 lower left) for template direction
// dir: (shift - dir) mod 4, for any dir, never outside 0..3.
constexpr int cornerIndex(int dir, int shift)
{
    return (shift + 8 - dir % 4) % 4;
}

struct SinCos {
    double s, c;
};

inline SinCos sinCos(double angle)
{
    return {std::sin(angle), std::cos(angle)};
}

// The rotation Rz(a) Ry(b) Rz(c - a), term by term. The angle search and
// arGetRot share it, so both give the same matrix for the same angles.
inline void rotationFromSinCos(SinCos a, SinCos b, SinCos c, double rot[3][3])
{
    const double sa = a.s, ca = a.c, sb = b.s, cb = b.c, sc = c.s, cc = c.c;
    rot[0][0] = ca * ca * cb * cc + sa * sa * cc + sa * ca * cb * sc - sa * ca * sc;
    rot[0][1] = -ca * ca * cb * sc - sa * sa * sc + sa * ca * cb * cc - sa * ca * cc;
    rot[0][2] = ca * sb;
    rot[1][0] = sa * ca * cb * cc - sa * ca * cc + sa * sa * cb * sc + ca * ca * sc;
    rot[1][1] = -sa * ca * cb * sc + sa * ca * sc + sa * sa * cb * cc + ca * ca * cc;
    rot[1][2] = sa * sb;
    rot[2][0] = -ca * sb * cc - sa * sb * sc;
    rot[2][1] = ca * sb * sc - sa * sb * cc;
    rot[2][2] = cb;
}

// The camera part that multiplies a candidate pose: cpara itself, or its left
// 3 x 3 part times the rigid transform trans2.
inline void cameraPart(const double cpara[3][4], const double (*trans2)[4], double out[3][4])
{
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 4; i++) {
            out[j][i] = trans2 == nullptr
                            ? cpara[j][i]
                            : cpara[j][0] * trans2[0][i] + cpara[j][1] * trans2[1][i] +
                                  cpara[j][2] * trans2[2][i];
        }
    }
}

// Translation column of camera part times (R | trans); it does not depend on R.
inline void translationColumn(const double cpara2[3][4], const double trans[3], double column[3])
{
    for (int j = 0; j < 3; j++) {
        column[j] = cpara2[j][0] * trans[0] + cpara2[j][1] * trans[1] + cpara2[j][2] * trans[2] +
                    cpara2[j][3];
    }
}

// Rotation columns of camera part times (R | trans), next to a ready translation column.
inline void composeProjection(const double cpara2[3][4], const double rot[3][3],
                              const double column[3], double ret[3][4])
{
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) {
            ret[j][i] = cpara2[j][0] * rot[0][i] + cpara2[j][1] * rot[1][i] +
                        cpara2[j][2] * rot[2][i];
        }
        ret[j][3] = column[j];
    }
}

// Adds to err the squared distances between the image points and the
// projections of the model points through combo.
inline double reprojectionError(const double combo[3][4], const double (*vertex)[3],
                                const double (*pos2d)[2], int num, double err = 0.0)
{
    for (int i = 0; i < num; i++) {
        const double *v = vertex[i];
        const double hx = combo[0][0] * v[0] + combo[0][1] * v[1] + combo[0][2] * v[2] + combo[0][3];
        const double hy = combo[1][0] * v[0] + combo[1][1] * v[1] + combo[1][2] * v[2] + combo[1][3];
        const double h  = combo[2][0] * v[0] + combo[2][1] * v[1] + combo[2][2] * v[2] + combo[2][3];
        const double dx = pos2d[i][0] - hx / h;
        const double dy = pos2d[i][1] - hy / h;
        err += dx * dx + dy * dy;
    }
    return err;
}

constexpr double kFitFailed = -1.0;   // error value of a fit that could not be made

// What a marker's pose is fitted with.
struct PoseSetup {
    ARParam camera;        // its matrix projects, its distortion serves the observed fitting mode
    int     fittingMode;   // arFittingMode's meaning
    bool    refined;       // the marker's corners are sub-pixel: the fit is polished to match
    bool    avoidFlips = false;      // the better of both planar solutions is kept
    bool    freshFallback = false;   // a continued fit is checked against a fresh one sooner
};

// The least-squares translation of num point pairs for rotation rot, from the
// projection equations x (wz + tz) = c00 (wx + tx) + c01 (wy + ty) + c02 (wz + tz)
// and y (wz + tz) = c11 (wy + ty) + c12 (wz + tz) with w = rot p; false, and
// trans untouched, when their normal matrix cannot be inverted. Bit for bit
// the general matrix product and inversion of the normal equations, on the stack.
bool solveTranslation(const double rot[3][3], const double (*pos2d)[2], const double (*pos3d)[3],
                      int num, const double cpara[3][4], double trans[3]);

// The translation fit of num point pairs from rotation rot, which it refines;
// Dims 2 for planar model points, 3 for points in space. Writes conv; returns
// the error, or kFitFailed.
template <int Dims>
double fitPoints(double rot[3][3], const double (*ppos2d)[2], const double (*ppos3d)[Dims], int num,
                 double conv[3][4], const double *dist_factor, const double cpara[3][4],
                 int fittingMode);

// Fits the marker square (centre, side) from the rotation rot, refining it, in
// up to five attempts that stop at the first error below one pixel squared.
// Writes conv; returns the last error, or kFitFailed with conv untouched.
double fitMarkerSquare(const ARMarkerInfo &marker, const double center[2], double width,
                       double rot[3][3], double conv[3][4], const PoseSetup &setup);

// Moves the marker fit conv to the least error the corners allow (joint
// Gauss-Newton steps) and returns that error, or kFitFailed with conv untouched.
double polishMarkerFit(const ARMarkerInfo &marker, const double center[2], double width,
                       const PoseSetup &setup, double conv[3][4]);

// The marker's transform from its edges (arGetTransMat), and continued from
// prev_conv (arGetTransMatCont; prev_conv may be conv). conv is written only
// with a finite transform; kFitFailed otherwise. A non-null ambiguity receives
// the ratio of the other planar solution's error to the result's (see
// settleMirror).
double markerTransform(const ARMarkerInfo &marker, const double center[2], double width,
                       double conv[3][4], const PoseSetup &setup, double *ambiguity = nullptr);
double continuedTransform(const ARMarkerInfo &marker, const double prev_conv[3][4],
                          const double center[2], double width, double conv[3][4],
                          const PoseSetup &setup, double *ambiguity = nullptr);

// The ratio reported when the mirrored start finds no solution of its own.
constexpr double kNoOtherSolution = HUGE_VAL;

// Fits the marker from the other planar solution of the fit (conv, err): its
// normal mirrored about the line of sight to the square's centre. With
// setup.avoidFlips the better of the two is left in conv and its error
// returned; otherwise conv and err stay. A non-null ambiguity receives the
// other solution's error over the returned one, or kNoOtherSolution when the
// mirrored start cannot be fitted or falls back onto the same pose.
double settleMirror(const ARMarkerInfo &marker, const double center[2], double width,
                    const PoseSetup &setup, double conv[3][4], double err, double *ambiguity);

// The rotation of conv turned so that its normal (z axis) becomes its mirror
// about the unit line of sight ray: the start of the other planar solution.
// False when the mirror points straight back (a plane seen edge on).
bool mirrorRotation(const double conv[3][4], const double ray[3], double rot[3][3]);

}  // namespace velmora
