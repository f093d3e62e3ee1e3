// What the marker transform entry points accept and hand back: a marker whose
// template direction is known and whose square has a side, and a fit whose
// error and transform are finite.
#pragma once

#include <AR/ar.h>

#include <cmath>

#include "arFinite.h"

namespace velmora {

// A record's direction names one of the four corner orders; -1 (unknown) or
// anything else would only pick an order by wrapping it.
inline bool knownDirection(const ARMarkerInfo &marker)
{
    return marker.dir >= 0 && marker.dir <= 3;
}

// A side that is finite and above zero: a zero side would fit the identity
// pose, a negative one a pose behind the camera.
inline bool usableWidth(double width)
{
    return std::isfinite(width) && width > 0.0;
}

// A fit made (err is not the failure value) whose error and transform are all finite.
inline bool usableFit(double err, const double conv[3][4])
{
    return err >= 0.0 && std::isfinite(err) && allFinite(&conv[0][0], 12);
}

inline void copyTransform(const double from[3][4], double to[3][4])
{
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) to[j][i] = from[j][i];
}

}  // namespace velmora
