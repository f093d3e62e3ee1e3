// _velmora_testing: what the Python tests need besides the module itself.
// Frames of markers at known poses from our own renderer (with their ground
// truth), and the C tracker run directly on them, as the reference the
// module's results must equal. Cameras are taken from any object with the
// attributes matrix, dist_factor and size (a velmora.Camera).
#include <AR/tracker.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render.h"
#include "sample_scene.h"

namespace py = pybind11;
using namespace velmora;

namespace {

// The attributes are looked up by name at run time, so a missing one surfaces as Python's own
// AttributeError. ARParam fields not set here stay zero.
ARParam cameraOf(py::handle camera)
{
    ARParam p = {};
    const auto size = camera.attr("size").cast<std::pair<int, int>>();
    p.xsize = size.first;
    p.ysize = size.second;
    // With c_style and forcecast pybind11 converts other element types and memory orders to
    // doubles stored row by row, so the flat copies below fill mat in its own order. They read 12
    // and 4 values, which the camera has to supply.
    const auto m = camera.attr("matrix").cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
    const auto d = camera.attr("dist_factor").cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
    std::copy(m.data(), m.data() + 12, &p.mat[0][0]);
    std::copy(d.data(), d.data() + 4, p.dist_factor);
    return p;
}

// The number of values read follows from the shape alone: {3, 4} takes 12 doubles from the
// pointer, {4, 2} takes 8. The result owns its copy, so callers may pass local arrays.
py::array_t<double> array(const double *values, std::vector<ssize_t> shape)
{
    py::array_t<double> out(shape);
    std::copy(values, values + out.size(), out.mutable_data());
    return out;
}

// Stored row by row, the first 12 values of a 3 x 4 and of a 4 x 4 matrix are the same three rows,
// so one copy serves both and the last row of a 4 x 4 is dropped. ensure gives a null array
// instead of throwing when the object does not convert, and that too ends as a ValueError.
void readPose(py::handle pose, double out[3][4])
{
    const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(pose);
    if (!a || a.size() < 12) throw py::value_error("a pose is 3 x 4 or 4 x 4");
    std::copy(a.data(), a.data() + 12, &out[0][0]);
}

py::array_t<uint8_t> image(const RgbImage &picture)
{
    // Rows come first, as numpy expects of images: a 640 x 480 picture becomes an array of shape
    // (480, 640, 3).
    py::array_t<uint8_t> out({picture.height, picture.width, 3});
    std::copy(picture.pixels.begin(), picture.pixels.end(), out.mutable_data());
    return out;
}

// Each corner array is read as 8 doubles from its first point on, so the four points must lie next
// to each other in memory.
py::list truths(const std::vector<MarkerTruth> &markers)
{
    py::list out;
    for (const MarkerTruth &t : markers)
        out.append(py::dict(py::arg("pose") = array(&t.pose[0][0], {3, 4}), py::arg("width") = t.width,
                            py::arg("ideal") = array(t.ideal[0].data(), {4, 2}),
                            py::arg("observed") = array(t.observed[0].data(), {4, 2})));
    return out;
}

py::array_t<double> buildPoseFor(py::handle camera, double distance, double tilt_deg, double tilt_axis_deg,
                                 double rotation_deg, double offset_x, double offset_y)
{
    // The fields are filled by position, so this order has to follow the declaration of
    // PoseDescription.
    const PoseDescription spec{distance, tilt_deg, tilt_axis_deg, rotation_deg, offset_x, offset_y};
    double pose[3][4];
    buildPose(cameraOf(camera), spec, pose);
    return array(&pose[0][0], {3, 4});
}

// markers: (code, width, pose) for each marker, nearest wins where they overlap.
py::tuple render(py::handle camera, const std::vector<py::tuple> &markers, double noise_sigma, double blur_sigma,
                 uint32_t seed, bool cluttered)
{
    std::vector<PlacedMarker> placed;
    for (const py::tuple &m : markers) {
        PlacedMarker p;
        // The design is derived from the code's 16 bits; a number that does not fit them makes the
        // cast throw rather than wrap.
        p.design = gridDesign(m[0].cast<uint16_t>());
        p.width = m[1].cast<double>();
        readPose(m[2], p.pose);
        placed.push_back(p);
    }
    RenderOptions options;
    options.noise_sigma = noise_sigma;
    options.blur_sigma = blur_sigma;
    options.seed = seed;
    options.background = cluttered ? Background::Cluttered : Background::White;
    const RenderedFrame frame = renderMarkers(cameraOf(camera), placed, options);
    return py::make_tuple(image(frame.image), truths(frame.markers));
}

py::tuple sampleFrame(const std::string &data_dir, int n)
{
    // The scene is built anew on each call, and ok() is asked before rendering so that a wrong
    // directory becomes a ValueError naming it.
    const SampleScene scene(data_dir);
    if (!scene.ok()) throw py::value_error("the sample scene's patterns are not in " + data_dir);
    const RenderedFrame frame = scene.render(n);
    return py::make_tuple(image(frame.image), truths(frame.markers));
}

// Lets unique_ptr free the C tracker, also when the constructor of Reference throws after the
// tracker was created.
struct Destroy {
    void operator()(ARTracker *t) const { arTrackerDestroy(t); }
};

// One C tracker set up as the module's tests set up theirs.
struct Reference {
    std::unique_ptr<ARTracker, Destroy> tracker{arTrackerCreate()};
    // Marker width by the template id the library returned. A detected marker whose id is not in
    // here is reported without a pose.
    std::map<int, double> widths;

    Reference(py::handle camera, const std::vector<std::pair<std::string, double>> &patterns, bool refine,
              bool history, int threshold)
    {
        const ARParam p = cameraOf(camera);
        ARTrackerSettings s;
        // The defaults go in first because the whole struct is handed over: fields not overridden
        // below must hold valid values.
        arTrackerDefaultSettings(&s);
        s.cornerRefineMode = refine ? 1 : 0;
        s.useHistory = history ? 1 : 0;
        s.threshold = threshold;
        // The second call is skipped when the first fails, so the message read next belongs to the
        // call that failed.
        if (arTrackerSetCamera(tracker.get(), &p) < 0 || arTrackerSetSettings(tracker.get(), &s) < 0)
            throw py::value_error(arTrackerLastError(tracker.get()));
        for (const auto &[path, width] : patterns) {
            const int id = arTrackerLoadPattern(tracker.get(), path.c_str());
            if (id < 0) throw py::value_error(arTrackerLastError(tracker.get()));
            widths[id] = width;
        }
    }

    // Detection on a packed RGB frame, then a fresh pose for every marker
    // whose template has a width.
    py::list detect(const py::array_t<uint8_t, py::array::c_style> &frame)
    {
        // The frame points into the numpy array without copying it. The array must be height x
        // width x 3 without gaps: one of shape (480, 640, 3) gives 640 x 480 with rows of 1920
        // bytes.
        ARTrackerFrame f{frame.data(), static_cast<int>(frame.shape(1)), static_cast<int>(frame.shape(0)),
                         static_cast<ptrdiff_t>(frame.shape(1) * 3), AR_PIXEL_FORMAT_RGB};
        ARMarkerInfo *found;
        int count;
        if (arTrackerDetect(tracker.get(), &f, &found, &count) < 0)
            throw py::value_error(arTrackerLastError(tracker.get()));
        py::list out;
        for (int i = 0; i < count; ++i) {
            const ARMarkerInfo &m = found[i];
            py::dict d(py::arg("id") = m.id, py::arg("dir") = m.dir, py::arg("cf") = m.cf,
                       py::arg("area") = m.area, py::arg("pos") = array(m.pos, {2}),
                       py::arg("vertex") = array(&m.vertex[0][0], {4, 2}));
            const auto width = widths.find(m.id);
            double conv[3][4], err;
            const double center[2] = {0.0, 0.0};
            // The lookup is tested first, since width may be the end iterator. conv and err enter
            // the dictionary only when the pose succeeded, so a test sees a marker without a pose
            // by the missing keys.
            if (width != widths.end() &&
                arTrackerGetTransMat(tracker.get(), &m, center, width->second, conv, &err) == AR_TRACKER_OK) {
                d["conv"] = array(&conv[0][0], {3, 4});
                d["err"] = err;
            }
            out.append(d);
        }
        return out;
    }

    // Seconds per frame of detect() above, without building its results.
    double secondsPerFrame(const std::vector<py::array_t<uint8_t, py::array::c_style>> &frames, int rounds)
    {
        std::vector<ARTrackerFrame> views;
        for (const auto &frame : frames)
            views.push_back({frame.data(), static_cast<int>(frame.shape(1)), static_cast<int>(frame.shape(0)),
                             static_cast<ptrdiff_t>(frame.shape(1) * 3), AR_PIXEL_FORMAT_RGB});
        // From here on only C++ data and the raw pointers in views are used, so the interpreter is
        // not needed. The views are built before this line, and the caller's frames keep the
        // pixels alive.
        py::gil_scoped_release released;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const ARTrackerFrame &f : views) {
                ARMarkerInfo *found;
                int count;
                // A failed frame is passed over, but its time and its place in the frame count
                // remain in the average.
                if (arTrackerDetect(tracker.get(), &f, &found, &count) < 0) continue;
                for (int i = 0; i < count; ++i) {
                    const auto width = widths.find(found[i].id);
                    if (width == widths.end()) continue;
                    double conv[3][4], err;
                    const double center[2] = {0.0, 0.0};
                    arTrackerGetTransMat(tracker.get(), &found[i], center, width->second, conv, &err);
                }
            }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Three rounds over 10 frames taking 0.6 s give 0.02 s. Both rounds and the number of
        // frames must be above zero.
        return elapsed.count() / (static_cast<double>(rounds) * static_cast<double>(views.size()));
    }
};

}  // namespace

PYBIND11_MODULE(_velmora_testing, m)
{
    m.def("our_camera", [](double distortion_f) {
        const ARParam p = ourCamera(distortion_f);
        return py::make_tuple(array(&p.mat[0][0], {3, 4}), array(p.dist_factor, {4}), py::make_tuple(p.xsize, p.ysize));
    }, py::arg("distortion_f") = 0.0, "Our 640 x 480 camera as (matrix, dist_factor, size).");
    m.def("build_pose", &buildPoseFor, py::arg("camera"), py::arg("distance") = 500.0, py::arg("tilt_deg") = 0.0,
          py::arg("tilt_axis_deg") = 0.0, py::arg("rotation_deg") = 0.0, py::arg("offset_x") = 0.0,
          py::arg("offset_y") = 0.0);
    m.def("render", &render, py::arg("camera"), py::arg("markers"), py::arg("noise_sigma") = 0.0,
          py::arg("blur_sigma") = 0.0, py::arg("seed") = 1, py::arg("cluttered") = false,
          "(frame, truths) of markers (code, width, pose) rendered for the camera.");
    m.def("sample_frame", &sampleFrame, py::arg("data_dir"), py::arg("n"),
          "(frame, truths) of frame n of our sample video.");
    // The types listed in py::init must match the constructor's parameters in order;
    // pybind11/stl.h turns a Python list of (path, width) pairs into the vector.
    py::class_<Reference>(m, "Reference")
        .def(py::init<py::handle, const std::vector<std::pair<std::string, double>> &, bool, bool, int>(),
             py::arg("camera"), py::arg("patterns"), py::arg("refine") = true, py::arg("history") = false,
             py::arg("threshold") = 100)
        .def("detect", &Reference::detect, py::arg("frame"))
        .def("seconds_per_frame", &Reference::secondsPerFrame, py::arg("frames"), py::arg("rounds") = 1);
}
