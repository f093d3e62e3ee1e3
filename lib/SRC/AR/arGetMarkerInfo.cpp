// Marker records from square candidates: sub-pixel edges and corners, then the
// template the interior matches.
#include <AR/ar.h>

#include <array>

#include "arLimits.h"

using namespace velmora;

namespace {

std::array<ARMarkerInfo, kMaxSquares> marker_infoL;   // single camera and left stereo camera
std::array<ARMarkerInfo, kMaxSquares> marker_infoR;   // right stereo camera

// Fills records from the candidates in order, dropping those whose edges
// cannot be fitted; fit(candidate, record) is the camera's line fit.
template <class Fit>
ARMarkerInfo *build_records(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num,
                            std::array<ARMarkerInfo, kMaxSquares> &records, Fit fit)
{
    int count = 0;
    for (int i = 0; i < *marker_num && count < kMaxSquares; ++i) {
        ARMarkerInfo2 &candidate = marker_info2[i];
        ARMarkerInfo &record = records[count];
        record.area   = candidate.area;
        record.pos[0] = candidate.pos[0];
        record.pos[1] = candidate.pos[1];
        if (fit(candidate, record) < 0) continue;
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
    return build_records(image, marker_info2, marker_num, marker_infoL,
                         [](ARMarkerInfo2 &c, ARMarkerInfo &r) {
                             return arGetLine(c.x_coord, c.y_coord, c.coord_num, c.vertex, r.line,
                                              r.vertex);
                         });
}

ARMarkerInfo *arsGetMarkerInfo(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num,
                               int LorR)
{
    return build_records(image, marker_info2, marker_num, LorR ? marker_infoL : marker_infoR,
                         [LorR](ARMarkerInfo2 &c, ARMarkerInfo &r) {
                             return arsGetLine(c.x_coord, c.y_coord, c.coord_num, c.vertex, r.line,
                                               r.vertex, LorR);
                         });
}
