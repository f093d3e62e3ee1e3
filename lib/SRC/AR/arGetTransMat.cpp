// Marker and point-set transforms: a least-squares translation for the
// current rotation, alternated with the rotation search, on centred model points.
#include <AR/ar.h>
#include <AR/param.h>

#include "arDefaultTracker.h"
#include "arLimits.h"
#include "arPose.h"
#include "arPosePolish.h"
#include "arPoseResult.h"

namespace {

using velmora::kFitFailed;
using velmora::kMaxPosePoints;

constexpr int    kFitPasses        = 2;
constexpr int    kMarkerAttempts   = 5;
constexpr double kGoodFit          = 1.0;    // pixels squared; a marker fit stops below it
constexpr double kBoxStart         = 1e10;   // bounding-box start, beyond any model point
constexpr int    kDistortedFitting = 1;      // arFittingMode that fits observed points

bool validPointCount(int num)
{
    return num >= 1 && num <= kMaxPosePoints;
}

// Alternates the translation solve with the rotation search, twice, for the
// centred model points pos3d. conv is written only when both solves succeed.
double arGetTransMatSub(double rot[3][3], const double (*ppos2d)[2], double (*pos3d)[3], int num,
                        double conv[3][4], const double *dist_factor, const double cpara[3][4],
                        int fittingMode)
{
    double pos2d[kMaxPosePoints][2];   // the image points as fitted: observed or ideal
    for (int i = 0; i < num; i++) {
        if (fittingMode == kDistortedFitting) {
            arParamIdeal2Observ(dist_factor, ppos2d[i][0], ppos2d[i][1], &pos2d[i][0],
                                &pos2d[i][1]);
        } else {
            pos2d[i][0] = ppos2d[i][0];
            pos2d[i][1] = ppos2d[i][1];
        }
    }

    double cam[3][4];
    velmora::copyTransform(cpara, cam);
    double trans[3];
    double err = 0.0;
    for (int pass = 0; pass < kFitPasses; pass++) {
        if (!velmora::solveTranslation(rot, pos2d, pos3d, num, cpara, trans)) return kFitFailed;
        err = arModifyMatrix(rot, trans, cam, pos3d, pos2d, num);
    }
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) conv[j][i] = rot[j][i];
        conv[j][3] = trans[j];
    }
    return err;
}

// The search's fit of the four marker corners taken on by joint steps until
// they no longer lower the error; the points are those the search fitted.
double polishedFit(const double image[4][2], const double model[4][2], double err,
                   double conv[3][4], const velmora::PoseSetup &setup)
{
    double fitted[4][2];
    for (int k = 0; k < 4; k++) {
        if (setup.fittingMode == kDistortedFitting) {
            arParamIdeal2Observ(setup.camera.dist_factor, image[k][0], image[k][1], &fitted[k][0],
                                &fitted[k][1]);
        } else {
            fitted[k][0] = image[k][0];
            fitted[k][1] = image[k][1];
        }
    }
    const double polished = velmora::polishTransform(fitted, model, 4, setup.camera.mat, conv);
    return polished < 0.0 ? err : polished;
}

// The marker's image corners and the model corners they show: upper left,
// upper right, lower right, lower left, for its template direction.
void markerPairs(const ARMarkerInfo &marker, const double center[2], double width,
                 double image[4][2], double model[4][2])
{
    const double left = center[0] + -0.5 * width, right = center[0] + 0.5 * width;
    const double top = center[1] + 0.5 * width, bottom = center[1] + -0.5 * width;
    const double corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (int k = 0; k < 4; k++) {
        const double *corner = marker.vertex[velmora::cornerIndex(marker.dir, 4 + k)];
        image[k][0] = corner[0];
        image[k][1] = corner[1];
        model[k][0] = corners[k][0];
        model[k][1] = corners[k][1];
    }
}

}  // namespace

namespace velmora {

// Centres the model points on their bounding box, fits, and moves the
// translation back so that conv applies to the caller's model coordinates.
template <int Dims>
double fitPoints(double rot[3][3], const double (*ppos2d)[2], const double (*ppos3d)[Dims], int num,
                 double conv[3][4], const double *dist_factor, const double cpara[3][4],
                 int fittingMode)
{
    if (!validPointCount(num)) return kFitFailed;

    double hi[3] = {-kBoxStart, -kBoxStart, -kBoxStart};
    double lo[3] = {kBoxStart, kBoxStart, kBoxStart};
    for (int i = 0; i < num; i++) {
        for (int k = 0; k < Dims; k++) {
            if (ppos3d[i][k] > hi[k]) hi[k] = ppos3d[i][k];
            if (ppos3d[i][k] < lo[k]) lo[k] = ppos3d[i][k];
        }
    }
    double off[3];
    for (int k = 0; k < 3; k++) off[k] = (hi[k] + lo[k]) * -0.5;
    double pos3d[kMaxPosePoints][3];
    for (int i = 0; i < num; i++) {
        for (int k = 0; k < 3; k++) pos3d[i][k] = (k < Dims ? ppos3d[i][k] : 0.0) + off[k];
    }

    const double err =
        arGetTransMatSub(rot, ppos2d, pos3d, num, conv, dist_factor, cpara, fittingMode);
    if (err == kFitFailed) return err;
    for (int j = 0; j < 3; j++) {
        conv[j][3] = conv[j][0] * off[0] + conv[j][1] * off[1] + conv[j][2] * off[2] + conv[j][3];
    }
    return err;
}

template double fitPoints<2>(double[3][3], const double (*)[2], const double (*)[2], int,
                             double[3][4], const double *, const double[3][4], int);
template double fitPoints<3>(double[3][3], const double (*)[2], const double (*)[3], int,
                             double[3][4], const double *, const double[3][4], int);

double fitMarkerSquare(const ARMarkerInfo &marker, const double center[2], double width,
                       double rot[3][3], double conv[3][4], const PoseSetup &setup)
{
    double image[4][2], model[4][2];
    markerPairs(marker, center, width, image, model);
    double err = kFitFailed;
    for (int attempt = 0; attempt < kMarkerAttempts; attempt++) {
        err = fitPoints<2>(rot, image, model, 4, conv, setup.camera.dist_factor, setup.camera.mat,
                           setup.fittingMode);
        if (err < kGoodFit) break;
    }
    if (err == kFitFailed || !setup.refined) return err;
    return polishedFit(image, model, err, conv, setup);   // sub-pixel corners deserve a tighter stop
}

double polishMarkerFit(const ARMarkerInfo &marker, const double center[2], double width,
                       const PoseSetup &setup, double conv[3][4])
{
    double image[4][2], model[4][2];
    markerPairs(marker, center, width, image, model);
    return polishedFit(image, model, kFitFailed, conv, setup);
}

// conv is written only with a finite transform; a marker of unknown direction,
// a width that is not finite and positive, or a fit that comes out non-finite
// returns kFitFailed.
double markerTransform(const ARMarkerInfo &marker, const double center[2], double width,
                       double conv[3][4], const PoseSetup &setup, double *ambiguity)
{
    if (!knownDirection(marker) || !usableWidth(width)) return kFitFailed;
    ARMarkerInfo edges  = marker;
    ARParam      camera = setup.camera;
    double rot[3][3];
    if (arGetInitRot(&edges, camera.mat, rot) < 0) return kFitFailed;
    double fitted[3][4];
    double err = fitMarkerSquare(marker, center, width, rot, fitted, setup);
    if (!usableFit(err, fitted)) return kFitFailed;
    if (setup.avoidFlips || ambiguity != nullptr)
        err = settleMirror(marker, center, width, setup, fitted, err, ambiguity);
    copyTransform(fitted, conv);
    return err;
}

}  // namespace velmora

double arGetTransMat(ARMarkerInfo *marker_info, double center[2], double width, double conv[3][4])
{
    return velmora::markerTransform(*marker_info, center, width, conv,
                                    velmora::defaultPoseSetup(*marker_info));
}

double arGetTransMat2(double rot[3][3], double ppos2d[][2], double ppos3d[][2], int num,
                      double conv[3][4])
{
    return arGetTransMat3(rot, ppos2d, ppos3d, num, conv, arParam.dist_factor, arParam.mat);
}

double arGetTransMat3(double rot[3][3], double ppos2d[][2], double ppos3d[][2], int num,
                      double conv[3][4], double *dist_factor, double cpara[3][4])
{
    return velmora::fitPoints<2>(rot, ppos2d, ppos3d, num, conv, dist_factor, cpara, arFittingMode);
}

double arGetTransMat5(double rot[3][3], double ppos2d[][2], double ppos3d[][3], int num,
                      double conv[3][4], double *dist_factor, double cpara[3][4])
{
    return velmora::fitPoints<3>(rot, ppos2d, ppos3d, num, conv, dist_factor, cpara, arFittingMode);
}

double arGetTransMat4(double rot[3][3], double ppos2d[][2], double ppos3d[][3], int num,
                      double conv[3][4])
{
    return arGetTransMat5(rot, ppos2d, ppos3d, num, conv, arParam.dist_factor, arParam.mat);
}
