// velmora.LensCamera: OpenCV's camera matrix and distortion coefficients as
// they come out of cv2.calibrateCamera or cv2.fisheye.calibrate.
#include "lens_camera.h"

#include <AR/tracker.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "arrays.h"
#include "bindings.h"
#include "status.h"

namespace py = pybind11;

namespace velmora::python {
namespace {

// Lets unique_ptr release the constructor's tracker through arTrackerDestroy, also when the lens
// is refused by an exception.
struct TrackerDeleter {
    void operator()(ARTracker *tracker) const { arTrackerDestroy(tracker); }
};

// The coefficient counts OpenCV writes: k1 k2 p1 p2 [k3 [k4 k5 k6]], four for the fisheye.
bool countFits(size_t count, bool fisheye)
{
    // The count alone decides: 4 is accepted for both models, so the fisheye flag and not the data
    // tells them apart.
    return fisheye ? count == 4 : (count == 4 || count == 5 || count == 8);
}

LensCamera make(const py::object &camera_matrix, const py::object &dist_coeffs, std::pair<int, int> size,
                bool fisheye)
{
    // Zeroed first, so coefficients the caller leaves out count as 0: with five numbers, c.k[0] to
    // c.k[4] are filled and k4 k5 k6 stay 0.
    ARLensCamera c{};
    c.xsize = size.first;
    c.ysize = size.second;
    double k[3][3];
    readArray(camera_matrix, 3, 3, "camera_matrix", &k[0][0]);
    // The comparison is exact. ARLensCamera keeps only fx, skew, cx, fy and cy, so any other value
    // in these four places would be lost without notice.
    if (k[1][0] != 0.0 || k[2][0] != 0.0 || k[2][1] != 0.0 || k[2][2] != 1.0)
        throw py::value_error("camera_matrix is not a camera matrix: its last row must be 0 0 1 and "
                              "its (1, 0) element 0");
    c.fx = k[0][0], c.skew = k[0][1], c.cx = k[0][2], c.fy = k[1][1], c.cy = k[1][2];
    // ensure returns a null array instead of throwing, which the next line turns into a
    // ValueError. The flags convert integers to double and lay the numbers out contiguously for
    // the copy below. Only the total size is looked at, so a 1 x 5, a 5 x 1 and a flat array of
    // five all do.
    const auto d = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(dist_coeffs);
    if (!d) throw py::value_error("dist_coeffs must be numbers");
    const size_t count = static_cast<size_t>(d.size());
    // Has to come before the copy, because c.k is a fixed array and count comes from the caller.
    if (!countFits(count, fisheye))
        throw py::value_error("dist_coeffs holds " + std::to_string(count) + " numbers, not " +
                              (fisheye ? "4 (k1 k2 k3 k4)" : "4, 5 or 8 (k1 k2 p1 p2 [k3 [k4 k5 k6]])"));
    std::copy(d.data(), d.data() + count, c.k);
    c.model = fisheye ? AR_LENS_MODEL_FISHEYE : AR_LENS_MODEL_OPENCV;
    // The numbers themselves are judged in this constructor, by the tracker; the checks above
    // cover only their form.
    return LensCamera(c);
}

std::string describe(const LensCamera &lens)
{
    const ARLensCamera &c = lens.camera();
    // snprintf cuts the text to fit, and %g keeps six significant digits, so fx = 1234.5678 shows
    // as 1234.57.
    char text[200];
    std::snprintf(text, sizeof text, "velmora.LensCamera(%d x %d, fx=%g, fy=%g, cx=%g, cy=%g, %s)", c.xsize,
                  c.ysize, c.fx, c.fy, c.cx, c.cy, c.model == AR_LENS_MODEL_FISHEYE ? "fisheye" : "OpenCV model");
    return text;
}

py::array_t<double> distCoeffs(const LensCamera &lens)
{
    const ARLensCamera &c = lens.camera();
    // An OpenCV lens made from four or five numbers reads back with its trailing zeros. Both
    // lengths returned here are ones countFits accepts for the same model.
    return newArray(c.k, 0, c.model == AR_LENS_MODEL_FISHEYE ? 4 : AR_LENS_COEFFICIENTS);
}

LensCamera load(const std::filesystem::path &path)
{
    // Two refusals in turn: the file may not parse, and a lens that parses may still be refused by
    // the constructor.
    return LensCamera(loadCalibrationFile(path));
}

}  // namespace

ARLensCamera loadCalibrationFile(const std::filesystem::path &path)
{
    checkOpens(path);
    // Left unset until arLensCameraLoad succeeds; both failure paths below leave before it is
    // read.
    ARLensCamera lens;
    char message[512];
    const int status = arLensCameraLoad(path.c_str(), &lens, message, sizeof message);
    // A file error goes out as the tracker's own file failure, so it is raised the same way; other
    // failures concern the content and become ValueError.
    if (status == AR_LENS_ERROR_FILE) raise({AR_TRACKER_ERROR_FILE, message});
    if (status != AR_LENS_OK) throw py::value_error(message);
    // Parsed but not yet tried on a tracker: that happens when a LensCamera is made from it.
    return lens;
}

LensCamera::LensCamera(const ARLensCamera &camera) : camera_(camera)
{
    // A throwaway tracker, made only so that the library's own setter judges the lens. It must
    // outlive the trackerFailure call, which takes it as an argument. If raiseIfFailed throws, no
    // LensCamera comes into being.
    std::unique_ptr<ARTracker, TrackerDeleter> tracker(arTrackerCreate());
    if (!tracker) throw std::bad_alloc();
    raiseIfFailed(trackerFailure(arTrackerSetLensCamera(tracker.get(), &camera_), tracker.get()));
}

void bindLensCamera(py::module_ &m)
{
    // No property has a setter, so the check made at construction holds for as long as the object
    // lives.
    py::class_<LensCamera>(m, "LensCamera", R"doc(A camera with OpenCV's full lens model, for a Tracker.

    lens = velmora.LensCamera(K, dist, (640, 480))             # cv2.calibrateCamera
    lens = velmora.LensCamera(K, D, (1280, 800), fisheye=True) # cv2.fisheye.calibrate
    lens = velmora.LensCamera.load("calib.yml")                # OpenCV's or ROS's file
    tracker = velmora.Tracker(lens)

The tracker undistorts contour points and refined edges with the lens
itself, where Camera.from_opencv fits our one-parameter model to it. Marker
corners are reported in the frame (observed) and in the ideal image of K,
which poses project with. Frames of another size but the same aspect ratio
rescale the camera.)doc")
        .def(py::init(&make), py::arg("camera_matrix"), py::arg("dist_coeffs"), py::arg("size"), py::kw_only(),
             py::arg("fisheye") = false,
             "camera_matrix: the 3 x 3 K; dist_coeffs: k1 k2 p1 p2 [k3 [k4 k5 k6]] (OpenCV's order), or "
             "with fisheye=True the four k1..k4 of the equidistant model; size: (width, height) of the "
             "calibration images. ValueError for numbers the tracker cannot use, such as a lens that folds "
             "over inside the image.")
        .def_static("load", &load, py::arg("path"),
                    "The camera of a calibration file of OpenCV (cv::FileStorage's YAML or XML) or ROS "
                    "(camera_info YAML), whichever its content is, with its full lens model. OSError when "
                    "the file cannot be read; ValueError, naming the file and line, when it is no "
                    "calibration we read, and for a lens the tracker cannot use.")
        .def_property_readonly("size", [](const LensCamera &l) { return py::make_tuple(l.camera().xsize, l.camera().ysize); },
                               "(width, height) in pixels.")
        .def_property_readonly(
            "K",
            [](const LensCamera &l) {
                const ARLensCamera &c = l.camera();
                // The inverse of the unpacking in make, row by row: skew at (0, 1), cx at (0, 2),
                // cy at (1, 2), and the constants make insists on elsewhere.
                const double k[9] = {c.fx, c.skew, c.cx, 0.0, c.fy, c.cy, 0.0, 0.0, 1.0};
                return newArray(k, 3, 3);
            },
            "The 3 x 3 camera matrix.")
        .def_property_readonly("dist_coeffs", &distCoeffs, "The distortion coefficients: eight, or four for a fisheye.")
        .def_property_readonly("fisheye", [](const LensCamera &l) { return l.camera().model == AR_LENS_MODEL_FISHEYE; },
                               "Whether the lens follows the fisheye (equidistant) model.")
        .def("__repr__", &describe);
}

}  // namespace velmora::python
