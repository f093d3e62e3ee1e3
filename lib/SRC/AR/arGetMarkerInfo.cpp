// Marker records from square candidates: sub-pixel edges and corners, then the
// template the interior matches.
#include <AR/ar.h>
#include <AR/param.h>

#include <array>
#include <cmath>

#include "arLimits.h"

using namespace velmora;

namespace {

std::array<ARMarkerInfo, kSquareCapacity> marker_infoL;   // single camera and left stereo camera
std::array<ARMarkerInfo, kSquareCapacity> marker_infoR;   // right stereo camera

// How far a fitted corner may lie from the contour corner it stands for. On a
// real marker the two agree within a pixel or two, a few more on small, steeply
// tilted markers whose contour corner is cut off (under 7 px on a 41 px side in
// our rendered frames, lens distortion and half-size processing included); two
// nearly parallel edges meet hundreds or thousands of pixels away instead. The
// limit lies well above the first and far below the second.
constexpr double kCornerSlackPixels = 4.0;    // pixel-level disagreement of any size of marker
constexpr double kCornerSlackShare  = 0.5;    // plus this share of the mean contour side

// Whether every fitted corner (ideal coordinates) lies near the contour corner
// it stands for, moved to ideal coordinates; false also for a non-finite corner.
bool cornersNearContour(const ARMarkerInfo2 &candidate, const double vertex[4][2],
                        const double *dist_factor)
{
    double contour[4][2];
    for (int k = 0; k < 4; ++k) {
        const int p = candidate.vertex[k];
        arParamObserv2Ideal(dist_factor, candidate.x_coord[p], candidate.y_coord[p],
                            &contour[k][0], &contour[k][1]);
    }
    double perimeter = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double *a = contour[k], *b = contour[(k + 1) % 4];
        perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    const double limit = kCornerSlackPixels + kCornerSlackShare * perimeter / 4.0;
    for (int k = 0; k < 4; ++k) {
        const double distance =
            std::hypot(vertex[k][0] - contour[k][0], vertex[k][1] - contour[k][1]);
        if (!(distance <= limit)) return false;
    }
    return true;
}

// Fills records from the candidates in order, dropping those whose edges
// cannot be fitted or whose fitted corners stray from the contour;
// fit(candidate, record) is the camera's line fit.
template <class Fit>
ARMarkerInfo *build_records(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num,
                            std::array<ARMarkerInfo, kSquareCapacity> &records,
                            const double *dist_factor, Fit fit)
{
    int count = 0;
    for (int i = 0; i < *marker_num && count < kSquareCapacity; ++i) {
        ARMarkerInfo2 &candidate = marker_info2[i];
        ARMarkerInfo &record = records[count];
        record.area   = candidate.area;
        record.pos[0] = candidate.pos[0];
        record.pos[1] = candidate.pos[1];
        if (fit(candidate, record) < 0) continue;
        if (!cornersNearContour(candidate, record.vertex, dist_factor)) continue;
        arGetCode(image, candidate.x_coord, candidate.y_coord, candidate.vertex, &record.id,
                  &record.dir, &record.cf);
        ++count;
    }
    *marker_num = count;
    return records.data();
}

}  // namespace

ARMarkerInfo *arGetMarkerInfo(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num)
{
    return build_records(image, marker_info2, marker_num, marker_infoL, arParam.dist_factor,
                         [](ARMarkerInfo2 &c, ARMarkerInfo &r) {
                             return arGetLine(c.x_coord, c.y_coord, c.coord_num, c.vertex, r.line,
                                              r.vertex);
                         });
}

ARMarkerInfo *arsGetMarkerInfo(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num,
                               int LorR)
{
    return build_records(image, marker_info2, marker_num, LorR ? marker_infoL : marker_infoR,
                         LorR ? arsParam.dist_factorL : arsParam.dist_factorR,
                         [LorR](ARMarkerInfo2 &c, ARMarkerInfo &r) {
                             return arsGetLine(c.x_coord, c.y_coord, c.coord_num, c.vertex, r.line,
                                               r.vertex, LorR);
                         });
}
