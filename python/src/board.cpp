/*
 * Exposes a board's pose to Python as a read-only class and turns a Marker back into the library's
 * marker record. The two halves meet in BoardPose: its posed flag decides whether the pose, rvec,
 * tvec and error properties give numbers or None. markerInfo undoes the rotation by direction that
 * separates a marker's corners from the record's vertices, then derives the edge lines from those
 * vertices.
 */
#include "board.h"

#include <pybind11/stl.h>

#include <cmath>

#include "arrays.h"
#include "bindings.h"

namespace py = pybind11;

namespace velmora::python {
namespace {

// An unposed board prints neither counts nor error, since its error is just the initial 0.
std::string describe(const BoardPose &b)
{
    if (!b.posed) return "velmora.BoardPose(name='" + b.name + "', posed=False)";
    return "velmora.BoardPose(name='" + b.name + "', markers_used=" + std::to_string(b.used.size()) +
           ", markers_rejected=" + std::to_string(b.rejected.size()) + ", error=" + std::to_string(b.error) + " px²)";
}

constexpr const char *kBoardPoseDoc = R"doc(A board's pose in one frame, from all the corners of its markers found.

The pose maps board coordinates (millimetres, the origin the board file
sets, x right and y up as printed, z out of the board towards the camera)
to camera coordinates (millimetres; x right, y down, z forward), as a 4 x 4
matrix and as OpenCV's rvec and tvec. error is the mean squared reprojection
error of the corners fitted, in pixels². A marker whose place disagrees with
the others' is left out of the fit and named in markers_rejected.)doc";

}  // namespace

ARMarkerInfo markerInfo(const Marker &m)
{
    // Zeroed first, so fields not set below, and the line of an edge without length, read as 0.
    ARMarkerInfo info{};
    info.id = m.id;
    info.dir = m.direction;
    info.cf = m.confidence;
    info.area = m.area;
    info.pos[0] = m.center[0];
    info.pos[1] = m.center[1];
    // Corner k of the marker is vertex (4 - dir + k) mod 4 of its record.
    const int first = m.direction >= 0 ? (4 - m.direction) % 4 : 0;
    for (int k = 0; k < 4; ++k) {
        info.vertex[(first + k) % 4][0] = m.ideal_corners[k][0];
        info.vertex[(first + k) % 4][1] = m.ideal_corners[k][1];
    }
    // Edge k runs from vertex k to vertex k + 1; the vertices are where the
    // fitted edges meet, so the lines through them are those edges.
    for (int k = 0; k < 4; ++k) {
        const double *from = info.vertex[k], *to = info.vertex[(k + 1) % 4];
        const double dx = to[0] - from[0], dy = to[1] - from[1];
        const double length = std::hypot(dx, dy);
        // Two coinciding corners define no direction, and dividing by the length would put NaN in
        // the line.
        if (length == 0.0) continue;
        // The line is a x + b y + c = 0 with (a, b) a unit normal, so putting a point into it
        // gives a distance in pixels. From (0, 5) to (10, 5), dx is 10 and dy 0, which gives a =
        // 0, b = -1, c = 5, and y = 5 satisfies it.
        info.line[k][0] = dy / length;
        info.line[k][1] = -dx / length;
        info.line[k][2] = -(info.line[k][0] * from[0] + info.line[k][1] * from[1]);
    }
    return info;
}

void bindBoardPose(py::module_ &m)
{
    // The array properties copy on each access, and the name lists are converted to new Python
    // lists, so changing a returned value leaves the BoardPose as it was.
    py::class_<BoardPose>(m, "BoardPose", kBoardPoseDoc)
        .def_readonly("name", &BoardPose::name, "The board's name, from its file.")
        .def_readonly("posed", &BoardPose::posed, "Whether the board was posed: False when none of its markers was given.")
        .def_property_readonly("pose", [](const BoardPose &b) { return optionalArray(b.posed, &b.pose[0][0], 4, 4); },
                               "4 x 4 transform from board to camera coordinates (mm), or None.")
        .def_property_readonly("rvec", [](const BoardPose &b) { return optionalArray(b.posed, b.rvec, 0, 3); },
                               "OpenCV rotation vector (radians) of the pose, or None.")
        .def_property_readonly("tvec", [](const BoardPose &b) { return optionalArray(b.posed, b.tvec, 0, 3); },
                               "OpenCV translation vector (mm) of the pose, or None.")
        .def_property_readonly(
            "error", [](const BoardPose &b) { return b.posed ? py::object(py::float_(b.error)) : py::none(); },
            "Mean squared reprojection error of the corners fitted, pixels², or None.")
        .def_readonly("markers_used", &BoardPose::used, "Names of the board's markers the pose was fitted to.")
        .def_readonly("markers_rejected", &BoardPose::rejected,
                      "Names of the board's markers seen but left out, their places disagreeing with the others'.")
        .def("__repr__", &describe);
}

}  // namespace velmora::python
