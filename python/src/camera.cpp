// velmora.Camera: loading, saving, resizing and the lens model of a camera.
#include "camera.h"

#include <AR/lens.h>
#include <AR/tracker.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "opencv_lens.h"
#include "bindings.h"
#include "lens_camera.h"
#include "status.h"

namespace py = pybind11;

namespace velmora::python {
namespace {

// Lets unique_ptr release a tracker through the library's own destroy call on every way out of
// cameraProblem.
struct TrackerDeleter {
    void operator()(ARTracker *tracker) const { arTrackerDestroy(tracker); }
};

// The library's own verdict on a camera: what a tracker says when given it.
Failure cameraProblem(const ARParam &param)
{
    // A throwaway tracker, made for this one question and destroyed on return.
    std::unique_ptr<ARTracker, TrackerDeleter> tracker(arTrackerCreate());
    if (!tracker) return {AR_TRACKER_ERROR_MEMORY, "out of memory"};
    // The tracker is passed along with the result code, so it has to be alive until trackerFailure
    // has returned.
    return trackerFailure(arTrackerSetCamera(tracker.get(), &param), tracker.get());
}

Camera load(const std::filesystem::path &path)
{
    // Comes first so that a path that cannot be opened is reported apart from a file with the
    // wrong content: a negative result from arParamLoad says just that loading failed, and is
    // reported below as bad content.
    checkOpens(path);
    ARParam param;
    if (arParamLoad(path.c_str(), 1, &param) < 0)
        raise({AR_TRACKER_ERROR_FILE, path.string() + ": not a camera parameter file (a 136-byte "
                                      "big-endian record of a usable camera)"});
    return Camera(param);
}

// Tells a failure of the system from one of the library by errno: when it is set, the Python error
// is built from it and the path, otherwise a general message is raised.
void save(const Camera &camera, const std::filesystem::path &path)
{
    // A copy, as is the name below, because arParamSave is handed pointers it could write through
    // while the camera is const.
    ARParam param = camera.param();
    std::string name = path.string();
    // Successful calls need not reset errno, so a value left from earlier work would otherwise be
    // taken for the cause of this failure.
    errno = 0;
    if (arParamSave(name.data(), 1, &param) == 0) return;
    if (errno != 0) raiseFileError(errno, name);
    raise({AR_TRACKER_ERROR_FILE, name + ": cannot write the camera file"});
}

// Builds a camera from Python values, both for the constructor and for unpickling. The size is not
// checked here: the Camera constructor puts the whole record before the library.
Camera fromValues(const py::object &matrix, const py::object &dist_factor, std::pair<int, int> size)
{
    // Starts from zeros, so a 3 x 3 matrix K becomes the projection [K | 0], its fourth column
    // never being written.
    ARParam param = {};
    param.xsize = size.first;
    param.ysize = size.second;
    // Serves to look at the shape; the numbers themselves are read by readArray, which also
    // refuses NaN and infinity. Any array that is not 3 x 3 is read as 3 x 4, so a 2 x 2 matrix is
    // told that it must have shape (3, 4).
    const py::array_t<double> m = py::array_t<double, py::array::forcecast>::ensure(matrix);
    if (m && m.ndim() == 2 && m.shape(0) == 3 && m.shape(1) == 3) {
        double k[3][3];
        readArray(matrix, 3, 3, "matrix", &k[0][0]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) param.mat[r][c] = k[r][c];
    } else {
        readArray(matrix, 3, 4, "matrix", &param.mat[0][0]);
    }
    readArray(dist_factor, 0, 4, "dist_factor", param.dist_factor);
    return Camera(param);
}

// Rescales the record through the library and validates the result as a new Camera; the original
// is unchanged. The fit error is not passed on, since its pixels are those of the old size.
Camera resized(const Camera &camera, int width, int height)
{
    if (width < 1 || height < 1)
        throw py::value_error("a camera size must be positive, not " + std::to_string(width) + " x " +
                              std::to_string(height));
    ARParam source = camera.param(), result;
    if (arParamChangeSize(&source, width, height, &result) < 0)
        throw py::value_error("the camera cannot be rescaled to " + std::to_string(width) + " x " +
                              std::to_string(height) + ": its numbers would overflow");
    return Camera(result);
}

// Applies the lens model (or its inverse) to every point of an (..., 2) array.
template <int (*Convert)(const double *, double, double, double *, double *)>
py::array_t<double> mapPoints(const Camera &camera, const py::object &values)
{
    // readPoints has checked that the last dimension is 2, so the flat list has even length and i
    // + 1 stays inside it. An empty array skips the loop and comes back empty in its own shape.
    Points points = readPoints(values, "points");
    // x and y are passed by value, so the results can overwrite the same pair in place without
    // disturbing the input of the conversion.
    for (size_t i = 0; i < points.xy.size(); i += 2)
        Convert(camera.param().dist_factor, points.xy[i], points.xy[i + 1], &points.xy[i],
                &points.xy[i + 1]);
    return pointsArray(points);
}

// Checks the calibration step by step, fits the one-parameter lens model to it, and returns a
// camera that remembers how close the fit came. Each check runs only while problem is empty, so
// the first fault found is the one reported: matrix, then coefficients, then image size.
Camera fromOpenCv(const py::object &camera_matrix, const py::object &dist_coeffs, std::pair<int, int> size)
{
    using namespace velmora::param;
    ARLensCamera calibration = {};
    double matrix[3][3];
    readArray(camera_matrix, 3, 3, "camera_matrix", &matrix[0][0]);
    // The shape is ignored and the numbers are taken in row-major order, so (5,), (1, 5) and (5,
    // 1) all give the same five coefficients.
    const auto coefficients = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(dist_coeffs);
    if (!coefficients) throw py::value_error("distortion_coefficients must be numbers");
    std::string problem = setCameraMatrix(calibration, matrix);
    if (problem.empty())
        problem = setDistortion(calibration, std::vector<double>(coefficients.data(), coefficients.data() + coefficients.size()));
    if (problem.empty() && (size.first < 1 || size.second < 1 || size.first > kMaxImageSide || size.second > kMaxImageSide))
        problem = "the image size " + std::to_string(size.first) + " x " + std::to_string(size.second) +
                  " is not 1 to " + std::to_string(kMaxImageSide) + " pixels a side";
    if (!problem.empty()) throw py::value_error(problem);
    // The size has to be in place before the fit, which receives nothing but calibration and so
    // takes the image's extent from it.
    calibration.xsize = size.first;
    calibration.ysize = size.second;
    DistortionFit fit;
    {
        // Other Python threads can run during the fit. That holds only while this block touches no
        // Python object: calibration and fit are plain C++ values, and the errors are thrown after
        // the lock is held again.
        py::gil_scoped_release released;   // a few thousand points, some milliseconds
        fit = fitDistortion(calibration);
    }
    // Tested ahead of the error limit, because without points the fit's errors measure nothing.
    if (fit.points == 0) throw py::value_error("this lens model maps no point into the image");
    // Written as a negation so that a NaN error is refused too; max_error > kMaxFitError would be
    // false for NaN and let it through.
    if (!(fit.max_error <= kMaxFitError)) {
        char text[200];
        std::snprintf(text, sizeof text, "our lens model cannot follow this lens: the fit is %.3g px off at worst "
                      "(more than %g px)", fit.max_error, kMaxFitError);
        throw py::value_error(text);
    }
    // The constructor still asks the library about the fitted camera, so a fit within the limit
    // can be refused here.
    return Camera(cameraFrom(calibration, fit), FitError{fit.mean_error, fit.max_error});
}

// A calibration file of OpenCV or ROS, as the values Camera.from_opencv takes.
py::dict loadCalibration(const std::filesystem::path &path)
{
    const ARLensCamera lens = loadCalibrationFile(path);
    // K in row-major order, with the skew kept in the middle of the first row.
    const double matrix[9] = {lens.fx, lens.skew, lens.cx, 0.0, lens.fy, lens.cy, 0.0, 0.0, 1.0};
    const bool fisheye = lens.model == AR_LENS_MODEL_FISHEYE;
    py::dict values;
    values["size"] = py::make_tuple(lens.xsize, lens.ysize);
    values["camera_matrix"] = newArray(matrix, 3, 3);
    // The length follows the model: a fisheye file gives the first four entries of k, any other
    // the full AR_LENS_COEFFICIENTS.
    values["dist_coeffs"] = newArray(lens.k, 0, fisheye ? 4 : AR_LENS_COEFFICIENTS);
    values["model"] = fisheye ? "fisheye" : "opencv";
    return values;
}

// Gives None when there is no fit, so that a missing fit cannot be mistaken for one with an error
// of 0.
py::object fitError(const Camera &camera)
{
    if (!camera.fit()) return py::none();
    return py::make_tuple(camera.fit()->mean, camera.fit()->largest);
}

// The pickled form, whose order fromState reads by index: width, height, 3 x 4 matrix, distortion
// factors, then the fit error or None. A change of order or length here must be made there too,
// and pickles already stored keep the old layout.
py::tuple state(const Camera &camera)
{
    const ARParam &p = camera.param();
    return py::make_tuple(p.xsize, p.ysize, newArray(&p.mat[0][0], 3, 4), newArray(p.dist_factor, 0, 4),
                          fitError(camera));
}

Camera fromState(const py::tuple &t)
{
    if (t.size() != 5) throw py::value_error("not a pickled Camera");
    // Goes through the same reading and library check as a camera made by hand, so an altered
    // pickle with unusable numbers raises instead of giving a Camera. The matrix was stored as 3 x
    // 4 and so takes the second branch of fromValues.
    const Camera values = fromValues(t[2], t[3], {t[0].cast<int>(), t[1].cast<int>()});
    if (t[4].is_none()) return values;
    const auto fit = t[4].cast<std::pair<double, double>>();
    // A camera's fit is set at construction, so restoring it means building a second Camera from
    // the checked numbers.
    return Camera(values.param(), FitError{fit.first, fit.second});
}

// Compares numbers exactly, with no tolerance. The fit error is left out: a camera from
// from_opencv equals one given the same matrix, factors and size directly, though the second has
// no fit_error.
bool sameCamera(const Camera &a, const Camera &b)
{
    const ARParam &p = a.param(), &q = b.param();
    if (p.xsize != q.xsize || p.ysize != q.ysize) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (p.mat[r][c] != q.mat[r][c]) return false;
    for (int i = 0; i < 4; ++i)
        if (p.dist_factor[i] != q.dist_factor[i]) return false;
    return true;
}

std::string describe(const Camera &camera)
{
    const ARParam &p = camera.param();
    char text[160];
    // snprintf cuts the text at the buffer's end, so long numbers cannot overrun it. The
    // distortion shown is the coefficient alone, without centre and scale.
    std::snprintf(text, sizeof text, "velmora.Camera(%d x %d, fx=%g, fy=%g, cx=%g, cy=%g, distortion=%g)",
                  p.xsize, p.ysize, p.mat[0][0], p.mat[1][1], p.mat[0][2], p.mat[1][2],
                  p.dist_factor[2]);
    return text;
}

constexpr const char *kCameraDoc = R"doc(A calibrated camera: image size, projection matrix and lens distortion.

The projection matrix maps camera coordinates (millimetres; x right, y down,
z forward, as in OpenCV) to ideal (undistorted) pixels. The lens model is
Velmora's one-parameter radial distortion, dist_factor = (centre x, centre y,
coefficient in 1e-8 per pixel², scale): an ideal point at scaled distance r
from the centre is observed at r (1 - coefficient 1e-8 r²).

Cameras are immutable values; they compare equal when every number is equal,
and pickle.

Make one with Camera.load (our camera files), Camera.from_opencv (an OpenCV
calibration) or Camera(matrix, dist_factor, (width, height)).)doc";

}  // namespace

// Every way of making a camera from numbers ends here: loading, resizing, fitting and unpickling.
// A record the library refuses raises from the constructor, so no Camera object comes into being
// with it.
Camera::Camera(const ARParam &param, std::optional<FitError> fit) : param_(param), fit_(fit)
{
    raiseIfFailed(cameraProblem(param));
}

void bindCamera(py::module_ &m)
{
    // No setter is bound and the array properties return copies, so writing into camera.matrix
    // changes that array and not the camera. Equality is bound as an operator, which makes a
    // comparison with another type yield NotImplemented rather than a TypeError.
    py::class_<Camera>(m, "Camera", kCameraDoc)
        .def(py::init(&fromValues), py::arg("matrix"), py::arg("dist_factor"), py::arg("size"),
             "A camera from its 3 x 3 (K) or 3 x 4 projection matrix, its four distortion factors "
             "and its image size (width, height) in pixels. ValueError when the library cannot "
             "work with it.")
        .def_static("load", &load, py::arg("path"),
                    "Reads a camera parameter file (Data/camera_para.dat, or one written by "
                    "velmora-param). OSError when the file cannot be read or is no camera file.")
        .def_static("from_opencv", &fromOpenCv, py::arg("camera_matrix"), py::arg("dist_coeffs"), py::arg("size"),
                    R"doc(Our camera from an OpenCV calibration (cv2.calibrateCamera's results).

camera_matrix: the 3 x 3 K; dist_coeffs: k1, k2, p1, p2[, k3[, k4, k5, k6]] in any shape
(12 or 14 coefficients when those beyond k6 are zero); size: (width,
height) of the calibration images. The intrinsics are kept; our one-parameter
radial model (centre, coefficient, scale) is fitted to OpenCV's over the whole
image in least squares, as velmora-param from-opencv does. fit_error tells how
close it came. ValueError for a matrix that is no camera, coefficients our
model has no counterpart for, or a fit more than 10 px off.)doc")
        .def_property_readonly("fit_error", &fitError,
                               "For a camera from from_opencv: (mean, largest) distance in pixels between our "
                               "lens model and OpenCV's over the image; None for other cameras.")
        .def("save", &save, py::arg("path"), "Writes the camera as a camera parameter file; OSError on failure.")
        .def_property_readonly("width", [](const Camera &c) { return c.param().xsize; }, "Image width in pixels.")
        .def_property_readonly("height", [](const Camera &c) { return c.param().ysize; }, "Image height in pixels.")
        .def_property_readonly("size", [](const Camera &c) { return py::make_tuple(c.param().xsize, c.param().ysize); },
                               "(width, height) in pixels.")
        .def_property_readonly("matrix", [](const Camera &c) { return newArray(&c.param().mat[0][0], 3, 4); },
                               "The 3 x 4 projection matrix (a copy), pixel units.")
        .def_property_readonly(
            "K",
            [](const Camera &c) {
                // The rows of mat are four wide, so the left part is not one contiguous block and
                // has to be gathered before newArray can copy nine numbers in a row.
                double k[3][3];
                for (int r = 0; r < 3; ++r)
                    for (int col = 0; col < 3; ++col) k[r][col] = c.param().mat[r][col];
                return newArray(&k[0][0], 3, 3);
            },
            "The left 3 x 3 part of the projection matrix: OpenCV's camera matrix.")
        .def_property_readonly("dist_factor", [](const Camera &c) { return newArray(c.param().dist_factor, 0, 4); },
                               "(centre x, centre y, coefficient in 1e-8 per pixel², scale).")
        .def("resized", &resized, py::arg("width"), py::arg("height"),
             "The camera for frames of another size, scaled by the width ratio (as the tracker "
             "does for frames of the camera's aspect ratio).")
        .def("ideal_to_observed", &mapPoints<arParamIdeal2Observ>, py::arg("points"),
             "Where the lens shows ideal pixels: an array (..., 2) of (x, y) in, the same shape out.")
        .def("observed_to_ideal", &mapPoints<arParamObserv2Ideal>, py::arg("points"),
             "The ideal pixels of observed ones (the library's three Newton steps).")
        .def("__eq__", &sameCamera, py::is_operator())
        .def("__repr__", &describe)
        .def(py::pickle(&state, &fromState));
    // Returns a dict rather than a Camera, so that a caller can look at model first: the four
    // fisheye numbers are coefficients of another lens model than the one from_opencv reads.
    m.def("load_calibration", &loadCalibration, py::arg("path"),
          R"doc(Reads a calibration file of OpenCV (cv::FileStorage's YAML or XML) or ROS
(camera_info YAML), whichever its content is, as a dict: size (width,
height), camera_matrix (3 x 3), dist_coeffs (OpenCV's k1, k2, p1, p2, k3,
k4, k5, k6; k1..k4 for the fisheye model) and model ("opencv" or "fisheye").
Camera.from_opencv(values["camera_matrix"], values["dist_coeffs"],
values["size"]) makes our camera of an "opencv" one; LensCamera.load(path)
the camera with the file's full lens model. OSError when the file
cannot be read, ValueError, naming the file and line, when it is no
calibration we can use.)doc");
}

}  // namespace velmora::python
