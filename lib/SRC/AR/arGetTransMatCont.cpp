// Transform of a marker tracked from frame to frame: the fit starts from the
// previous rotation, and a fresh fit replaces it only when it does better.
#include <AR/ar.h>

#include "arPose.h"
#include "arPoseResult.h"

namespace {

constexpr double kFallbackLimit = 1.0;   // pixels squared; a worse continued fit tries afresh

// The marker fit seeded by the rotation of prev_conv, taken before conv is written.
double arGetTransMatContSub(ARMarkerInfo *marker_info, double prev_conv[3][4], double center[2],
                            double width, double conv[3][4])
{
    double rot[3][3];
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) rot[j][i] = prev_conv[j][i];
    }
    return velmora::fitMarkerSquare(*marker_info, center, width, rot, conv);
}

}  // namespace

// conv is written only with a finite transform: a marker of unknown direction,
// a width that is not finite and positive, or a continued fit that comes out
// non-finite returns kFitFailed.
double arGetTransMatCont(ARMarkerInfo *marker_info, double prev_conv[3][4], double center[2],
                         double width, double conv[3][4])
{
    if (!velmora::knownDirection(*marker_info) || !velmora::usableWidth(width))
        return velmora::kFitFailed;
    double continued[3][4];
    const double err1 = arGetTransMatContSub(marker_info, prev_conv, center, width, continued);
    if (!velmora::usableFit(err1, continued)) return velmora::kFitFailed;
    if (err1 > kFallbackLimit) {
        double wtrans[3][4];
        const double err2 = arGetTransMat(marker_info, center, width, wtrans);
        if (err2 != velmora::kFitFailed && err2 < err1) {
            velmora::copyTransform(wtrans, conv);
            return err2;
        }
    }
    velmora::copyTransform(continued, conv);
    return err1;
}
