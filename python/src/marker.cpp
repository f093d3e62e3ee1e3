/*
 * Turns the tracker's detections into Marker values and shows them to Python. markerFrom copies
 * the detection and puts the corners into the template's order; setPose then adds the pose and,
 * through poseArrays and rotationVector, the rvec and tvec derived from it. has_pose guards pose,
 * error, rvec and tvec, which mean something only when it is set. Pickling stores the pose without
 * the derived vectors and rebuilds them through setPose, and comparison leaves them out for the
 * same reason.
 */
#include "marker.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "arrays.h"
#include "bindings.h"

namespace py = pybind11;

namespace velmora::python {
namespace {

// Below this sine of the angle the axis is taken from the symmetric part.
constexpr double kSmallSine = 1e-6;

// A rotation by (nearly) half a turn: R = 2 a aᵀ - I, so the axis comes from
// the largest diagonal entry; the antisymmetric part, tiny but not zero, picks
// its sign.
void halfTurnAxis(const double r[3][3], const double antisymmetric[3], double axis[3])
{
    // At half a turn r[i][i] = 2 a[i]² - 1, so the largest diagonal entry belongs to the largest
    // axis component. Its square is at least 1/3, which keeps the division by axis[i] below well
    // away from zero.
    int i = 0;
    for (int k = 1; k < 3; ++k)
        if (r[k][k] > r[i][i]) i = k;
    // The max keeps rounding from handing sqrt a negative number.
    axis[i] = std::sqrt(std::max(0.0, (r[i][i] + 1.0) / 2.0));
    // r[i][j] + r[j][i] is 4 a[i] a[j], and the sum cancels what is left of the antisymmetric
    // part.
    for (int j = 0; j < 3; ++j)
        if (j != i) axis[j] = (r[i][j] + r[j][i]) / (4.0 * axis[i]);
    const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // The antisymmetric part is 2 sin(angle) times the axis, so it points along the right one of
    // the two directions. At exactly half a turn it is zero and the sign stays +1; either
    // direction then describes the same rotation.
    const double sign = axis[0] * antisymmetric[0] + axis[1] * antisymmetric[1] + axis[2] * antisymmetric[2] < 0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k) axis[k] *= sign / norm;
}

// The order here is the one fromState reads by index, so the two must change together, along with
// the count of 11. A missing pose is stored as None, which also stands for has_pose.
py::tuple state(const Marker &m)
{
    return py::make_tuple(m.id, m.name, m.direction, m.confidence, m.area, newArray(m.center, 0, 2),
                          newArray(&m.corners[0][0], 4, 2), newArray(&m.ideal_corners[0][0], 4, 2), m.width,
                          m.has_pose ? py::object(newArray(&m.pose[0][0], 4, 4)) : py::none(), m.error);
}

Marker fromState(const py::tuple &t)
{
    // Checked before any indexing, so a tuple of another length gives this message.
    if (t.size() != 11) throw py::value_error("not a pickled Marker");
    Marker m;
    m.id = t[0].cast<int>();
    m.name = t[1].cast<std::optional<std::string>>();
    m.direction = t[2].cast<int>();
    m.confidence = t[3].cast<double>();
    m.area = t[4].cast<int>();
    readArray(t[5], 0, 2, "center", m.center);
    readArray(t[6], 4, 2, "corners", &m.corners[0][0]);
    readArray(t[7], 4, 2, "ideal_corners", &m.ideal_corners[0][0]);
    m.width = t[8].cast<std::optional<double>>();
    // The error in t[10] is read only together with a pose; without one, setPose is not called and
    // the pose fields are left alone.
    if (!t[9].is_none()) {
        double pose[4][4];
        readArray(t[9], 4, 4, "pose", &pose[0][0]);
        double conv[3][4];
        // The fourth row is dropped here because poseArrays writes it afresh as 0 0 0 1.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) conv[r][c] = pose[r][c];
        setPose(m, conv, t[10].cast<double>());
    }
    return m;
}

template <size_t N> bool sameValues(const double (&a)[N], const double (&b)[N])
{
    // Exact equality with no tolerance, and a NaN makes two markers differ, even a marker and
    // itself.
    return std::equal(a, a + N, b);
}
template <size_t R, size_t C> bool sameValues(const double (&a)[R][C], const double (&b)[R][C])
{
    // Walks the rows as one run of R * C numbers, eight for a 4 x 2 corner array.
    return std::equal(&a[0][0], &a[0][0] + R * C, &b[0][0]);
}

bool sameMarker(const Marker &a, const Marker &b)
{
    // Pose and error count only when both markers have a pose; has_pose is compared first, so
    // testing a's flag is enough. rvec and tvec follow from the pose and need no comparison.
    return a.id == b.id && a.name == b.name && a.direction == b.direction && a.confidence == b.confidence &&
           a.area == b.area && sameValues(a.center, b.center) && sameValues(a.corners, b.corners) &&
           sameValues(a.ideal_corners, b.ideal_corners) && a.width == b.width && a.has_pose == b.has_pose &&
           (!a.has_pose || (sameValues(a.pose, b.pose) && a.error == b.error));
}

std::string describe(const Marker &m)
{
    char text[200];
    // The temporary strings behind c_str() live until this full expression ends, so they must be
    // built inside the call. A long name is cut at the buffer's size, and the closing bracket can
    // go with it.
    std::snprintf(text, sizeof text, "velmora.Marker(id=%d, name=%s, confidence=%.3f, center=(%.1f, %.1f)%s)",
                  m.id, m.name ? ("'" + *m.name + "'").c_str() : "None", m.confidence, m.center[0], m.center[1],
                  m.has_pose ? (", error=" + std::to_string(m.error) + " px²").c_str() : "");
    return text;
}

constexpr const char *kMarkerDoc = R"doc(One black-bordered square found in a frame.

Corners are 4 x 2 arrays of (x, y) pixels, x right and y down, in the
marker's own order: the top-left, top-right, bottom-right and bottom-left
corner of its template's picture as stored in the pattern file (the matched
direction already applied), so corner 0 is the same physical corner whatever
way the marker is turned. A marker that matched no template (id -1) keeps the
order in which its contour was traced. `corners` are where the frame shows
them (observed, distorted pixels); `ideal_corners` the same corners with the
lens distortion removed, which is what the pose is fitted to.

The pose is present when the marker matched a template that was added with
a width: a 4 x 4 matrix mapping marker coordinates (millimetres; origin at
the square's centre unless the template was added with another center; x
right, y up, z out of the marker towards the camera)
to camera coordinates (millimetres; x right, y down, z forward). `rvec` and
`tvec` are the same transform in OpenCV's convention: cv2.projectPoints(
object_points, rvec, tvec, camera.K, None) maps marker points to ideal
pixels. `error` is the pose's fitting error: the mean squared reprojection
error of the four corners, in pixels² (ideal pixels).

Markers are values: they compare equal field by field, and pickle.)doc";

}  // namespace

void rotationVector(const double r[3][3], double rvec[3])
{
    // For a turn by an angle about the unit axis a, these three differences are 2 sin(angle) a,
    // and the trace is 1 + 2 cos(angle).
    const double antisymmetric[3] = {r[2][1] - r[1][2], r[0][2] - r[2][0], r[1][0] - r[0][1]};
    const double sine = 0.5 * std::sqrt(antisymmetric[0] * antisymmetric[0] + antisymmetric[1] * antisymmetric[1] +
                                        antisymmetric[2] * antisymmetric[2]);
    // Rounding can push the trace slightly past 3 or below -1, hence the clamp.
    const double cosine = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0, -1.0, 1.0);
    // sine is never negative, so the angle lies between 0 and pi. atan2 stays accurate near both
    // ends, where acos of the cosine alone would lose digits.
    const double angle = std::atan2(sine, cosine);
    // Covers ordinary angles and those near zero. A quarter turn about z has r[1][0] = 1 and
    // r[0][1] = -1: antisymmetric is (0, 0, 2), sine 1, cosine 0, factor pi/4, and rvec (0, 0,
    // 1.5708).
    if (sine > kSmallSine || cosine > 0.0) {
        // angle / (2 sin angle) tends to 1/2 as the angle goes to 0.
        const double factor = sine > kSmallSine ? angle / (2.0 * sine) : 0.5;
        for (int k = 0; k < 3; ++k) rvec[k] = factor * antisymmetric[k];
        return;
    }
    // What remains is a tiny sine with a negative cosine, where dividing by the sine would magnify
    // rounding. For the diagonal matrix -1, -1, 1 the angle is pi and the axis (0, 0, 1), so rvec
    // is (0, 0, 3.1416).
    double axis[3];
    halfTurnAxis(r, antisymmetric, axis);
    for (int k = 0; k < 3; ++k) rvec[k] = angle * axis[k];
}

Marker markerFrom(const ARMarkerInfo &info, const ARTracker *tracker)
{
    Marker m;
    m.id = info.id;
    m.direction = info.dir;
    m.confidence = info.cf;
    m.area = info.area;
    m.center[0] = info.pos[0];
    m.center[1] = info.pos[1];
    // Turns the contour's order into the template's. With dir 1, first is 3 and corners 0 to 3
    // take vertices 3, 0, 1, 2; the % 4 brings dir 0 back to 0. A negative dir keeps the traced
    // order.
    const int first = info.dir >= 0 ? (4 - info.dir) % 4 : 0;
    for (int k = 0; k < 4; ++k) {
        const double *ideal = info.vertex[(first + k) % 4];
        m.ideal_corners[k][0] = ideal[0];
        m.ideal_corners[k][1] = ideal[1];
        // The vertices are ideal pixels, so the observed corners come from putting the lens
        // distortion back. The tracker must still hold the camera the detection was made with.
        arTrackerIdeal2Observ(tracker, ideal[0], ideal[1], &m.corners[k][0], &m.corners[k][1]);
    }
    return m;
}

void poseArrays(const double conv[3][4], double pose[4][4], double rvec[3], double tvec[3])
{
    // conv is a rotation with the translation as its fourth column, so one pass fills the upper
    // rows of pose and tvec.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) pose[r][c] = conv[r][c];
        tvec[r] = conv[r][3];
    }
    pose[3][0] = pose[3][1] = pose[3][2] = 0.0;
    pose[3][3] = 1.0;
    // rotationVector takes rows of three, while those of conv are four long, so the rotation is
    // copied out.
    const double rotation[3][3] = {{conv[0][0], conv[0][1], conv[0][2]},
                                   {conv[1][0], conv[1][1], conv[1][2]},
                                   {conv[2][0], conv[2][1], conv[2][2]}};
    rotationVector(rotation, rvec);
}

void setPose(Marker &m, const double conv[3][4], double error)
{
    // The flag, the error and the three arrays are set together here, so a reader that finds
    // has_pose true finds them all filled.
    m.has_pose = true;
    m.error = error;
    poseArrays(conv, m.pose, m.rvec, m.tvec);
}

void bindMarker(py::module_ &m)
{
    // Python gets read access only, which keeps rvec and tvec in step with the pose they came
    // from. The pose properties go by has_pose and give None without it. py::is_operator makes ==
    // with an object of another type return NotImplemented, so Python falls back to its own answer
    // instead of raising TypeError.
    py::class_<Marker>(m, "Marker", kMarkerDoc)
        .def_readonly("id", &Marker::id, "Template id (from Tracker.add_pattern), -1 when none matched.")
        .def_readonly("name", &Marker::name, "Name of the template, None when none matched.")
        .def_readonly("direction", &Marker::direction,
                      "Which of the template's four stored rotations matched (0 to 3), -1 when unknown.")
        .def_readonly("confidence", &Marker::confidence,
                      "Normalised correlation with the template, at most 1.0.")
        .def_readonly("area", &Marker::area, "Pixels of the marker's dark region.")
        .def_property_readonly("center", [](const Marker &k) { return newArray(k.center, 0, 2); },
                               "Centre (x, y) of the dark region, observed pixels.")
        .def_property_readonly("corners", [](const Marker &k) { return newArray(&k.corners[0][0], 4, 2); },
                               "4 x 2 corners in observed (image) pixels, in the marker's own order.")
        .def_property_readonly("ideal_corners",
                               [](const Marker &k) { return newArray(&k.ideal_corners[0][0], 4, 2); },
                               "4 x 2 corners in ideal (undistorted) pixels, in the same order.")
        .def_readonly("width", &Marker::width, "Side of the template's black square in mm, None when not given.")
        .def_property_readonly("pose", [](const Marker &k) { return optionalArray(k.has_pose, &k.pose[0][0], 4, 4); },
                               "4 x 4 transform from marker to camera coordinates (mm), or None.")
        .def_property_readonly("rvec", [](const Marker &k) { return optionalArray(k.has_pose, k.rvec, 0, 3); },
                               "OpenCV rotation vector (radians) of the pose, or None.")
        .def_property_readonly("tvec", [](const Marker &k) { return optionalArray(k.has_pose, k.tvec, 0, 3); },
                               "OpenCV translation vector (mm) of the pose, or None.")
        .def_property_readonly(
            "error", [](const Marker &k) { return k.has_pose ? py::object(py::float_(k.error)) : py::none(); },
            "Fitting error of the pose: mean squared reprojection error in pixels², or None.")
        .def("__eq__", &sameMarker, py::is_operator())
        .def("__repr__", &describe)
        .def(py::pickle(&state, &fromState));
}

}  // namespace velmora::python
