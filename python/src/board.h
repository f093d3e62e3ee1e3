// velmora.BoardPose: one board's pose from the markers of a frame, with the
// names of the markers it was fitted to and of those left out.
#pragma once

#include <AR/ar.h>

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "marker.h"

namespace velmora::python {

struct BoardPose {
    std::string              name;
    bool                     posed = false;
    double                   pose[4][4] = {};
    double                   rvec[3] = {};
    double                   tvec[3] = {};
    double                   error = 0.0;   // pixels²
    std::vector<std::string> used;
    std::vector<std::string> rejected;
};

// The library record of a marker, as a board's fit reads it: its edges are
// the lines through its corners.
ARMarkerInfo markerInfo(const Marker &marker);

}  // namespace velmora::python
