// Transform of a marker tracked from frame to frame: the fit starts from the
// previous rotation, and a fresh fit replaces it only when it does better.
#include <AR/ar.h>

#include "arDefaultTracker.h"
#include "arPose.h"
#include "arPoseResult.h"

int arPoseContMode = 0;

namespace {

constexpr double kFallbackLimit = 1.0;   // pixels squared; a worse continued fit tries afresh
// With the fresh fallback every inexact continued fit is checked: on the sample
// video continued fits drift by up to 10 degrees at errors of 0.3 to 0.9, and
// a limit of 0.3 still let them drift by 5.
constexpr double kFreshFallbackLimit = 0.0;

// The marker fit seeded by the rotation of prev_conv, taken before conv is written.
double arGetTransMatContSub(const ARMarkerInfo &marker, const double prev_conv[3][4],
                            const double center[2], double width, double conv[3][4],
                            const velmora::PoseSetup &setup)
{
    double rot[3][3];
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) rot[j][i] = prev_conv[j][i];
    }
    return velmora::fitMarkerSquare(marker, center, width, rot, conv, setup);
}

}  // namespace

// conv is written only with a finite transform: a marker of unknown direction,
// a width that is not finite and positive, or a continued fit that comes out
// non-finite returns kFitFailed.
double velmora::continuedTransform(const ARMarkerInfo &marker, const double prev_conv[3][4],
                                   const double center[2], double width, double conv[3][4],
                                   const PoseSetup &setup, double *ambiguity)
{
    if (!knownDirection(marker) || !usableWidth(width)) return kFitFailed;
    double continued[3][4];
    double err1 = arGetTransMatContSub(marker, prev_conv, center, width, continued, setup);
    if (!usableFit(err1, continued)) return kFitFailed;
    if (err1 > (setup.freshFallback ? kFreshFallbackLimit : kFallbackLimit)) {
        double wtrans[3][4];
        const double err2 = markerTransform(marker, center, width, wtrans, setup, ambiguity);
        if (err2 != kFitFailed && err2 < err1) {
            copyTransform(wtrans, conv);
            return err2;
        }
    }
    if (setup.avoidFlips || ambiguity != nullptr)
        err1 = settleMirror(marker, center, width, setup, continued, err1, ambiguity);
    copyTransform(continued, conv);
    return err1;
}

double arGetTransMatCont(ARMarkerInfo *marker_info, double prev_conv[3][4], double center[2],
                         double width, double conv[3][4])
{
    return velmora::continuedTransform(*marker_info, prev_conv, center, width, conv,
                                       velmora::defaultPoseSetup(*marker_info));
}
