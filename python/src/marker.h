// velmora.Marker: one detected square as the module reports it, with its
// corners in the marker's own order and, when known, its pose.
#pragma once

#include <AR/ar.h>
#include <AR/param.h>
#include <AR/tracker.h>

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace velmora::python {

struct Marker {
    int                        id = -1;
    std::optional<std::string> name;
    int                        direction = -1;
    double                     confidence = 0.0;
    int                        area = 0;
    double                     center[2] = {};
    double                     corners[4][2] = {};         // observed pixels, canonical order
    double                     ideal_corners[4][2] = {};   // ideal pixels, canonical order
    std::optional<double>      width;                      // of its template, mm
    bool                       has_pose = false;
    double                     pose[4][4] = {};
    double                     rvec[3] = {};
    double                     tvec[3] = {};
    double                     error = 0.0;                // pixels², with the pose
};

// The marker of a library record: corner k is vertex[(4 - dir + k) mod 4]
// (top-left, top-right, bottom-right, bottom-left of the template as stored),
// contour order for a marker without direction; observed corners through the
// lens of the camera tracker's last detection used, the one info comes from.
Marker markerFrom(const ARMarkerInfo &info, const ARTracker *tracker);

// Records a transform (marker to camera, mm) and its fitting error.
void setPose(Marker &marker, const double conv[3][4], double error);

// A transform (3 x 4) as a 4 x 4 matrix and OpenCV's rvec and tvec.
void poseArrays(const double conv[3][4], double pose[4][4], double rvec[3], double tvec[3]);

// The rotation vector (axis times angle, radians) of a rotation matrix, as
// OpenCV's Rodrigues gives it.
void rotationVector(const double rotation[3][3], double rvec[3]);

}  // namespace velmora::python
