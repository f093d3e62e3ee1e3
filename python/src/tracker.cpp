/*
 * Runs one library tracker for Python, keeping beside it the templates' names and widths, the
 * boards' names and the previous poses used in continuous mode. Public methods reach this state
 * through locked(), which drops the interpreter and takes the tracker's mutex; failures come back
 * as values and are raised afterwards. detect finds the markers, names them from templates_ and
 * poses those with a width; boardPoses later fits the boards from the markers it is given. The
 * free functions below the class convert Python arguments and results, and bindTracker registers
 * them.
 */
#include "tracker.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>

#include "bindings.h"

namespace py = pybind11;

namespace velmora::python {
namespace {

// The marker each template's pose is continued from: its highest confidence,
// the earliest on ties, as the multi-object viewer chooses.
std::map<int, int> bestOfEachTemplate(const ARMarkerInfo *found, int count)
{
    std::map<int, int> best;
    for (int i = 0; i < count; ++i) {
        // Unidentified squares have a negative id and belong to no template.
        if (found[i].id < 0) continue;
        const auto chosen = best.find(found[i].id);
        // The strict comparison keeps the earlier marker on a tie: confidences 0.8, 0.9 and 0.9
        // for one id choose the second.
        if (chosen == best.end() || found[chosen->second].cf < found[i].cf) best[found[i].id] = i;
    }
    return best;
}

void copyTransform(const double conv[3][4], Transform &out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = conv[r][c];
}

// No width is allowed and means no pose. A width that is given must be finite and above zero,
// which also rules out NaN.
void checkWidth(std::optional<double> width)
{
    if (width && !(std::isfinite(*width) && *width > 0.0))
        throw py::value_error("width must be a positive number of millimetres, not " + std::to_string(*width));
}

}  // namespace

// The interpreter is released before waiting for the mutex. If a thread waited for busy_ while
// holding the interpreter, and the owner of busy_ needed the interpreter to finish, neither could
// go on. On return the mutex is freed first, then the interpreter is taken back. Work must
// therefore not touch Python objects, and must not call locked() again, as the mutex is not
// recursive. Results are returned by value, so what the caller gets was copied under the lock.
template <typename Work> auto Tracker::locked(Work work)
{
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(busy_);
    return work();
}

// The camera is set before the settings, and either failure throws, so no Tracker exists without
// both accepted. The camera call needs no lock because no other thread can know the object yet.
Tracker::Tracker(const AnyCamera &camera, const Options &options) : handle_(arTrackerCreate()), camera_(camera)
{
    if (!handle_) throw std::bad_alloc();
    const int set = std::holds_alternative<Camera>(camera)
                        ? arTrackerSetCamera(handle_.get(), &std::get<Camera>(camera).param())
                        : arTrackerSetLensCamera(handle_.get(), &std::get<LensCamera>(camera).camera());
    raiseIfFailed(trackerFailure(set, handle_.get()));
    configure(options);
}

// Passes settings to the library without storing them in options_, which lets detect use it for a
// single frame. The caller must hold busy_.
Failure Tracker::setSettings(const ARTrackerSettings &settings)
{
    return trackerFailure(arTrackerSetSettings(handle_.get(), &settings), handle_.get());
}

// options_ is replaced only once the library has accepted the settings, so a refused change leaves
// the stored ones as they were.
void Tracker::configure(const Options &options)
{
    raiseIfFailed(locked([&] {
        Failure failure = setSettings(options.settings);
        if (failure) return failure;
        options_ = options;
        // Leaving continuous mode forgets the old poses; otherwise switching it on again later
        // would start the fits from poses long out of date.
        if (!options.continuous) {
            previous_.clear();
            boardPrevious_.clear();
        }
        return failure;
    }));
}

int Tracker::addPattern(const std::optional<std::string> &path, const std::optional<std::string> &text,
                        std::optional<double> width, std::optional<std::string> name, std::array<double, 2> center)
{
    // Equal flags mean that both or neither were given.
    if (path.has_value() == text.has_value()) throw py::type_error("add_pattern takes a path or text=, exactly one");
    checkWidth(width);
    if (!std::isfinite(center[0]) || !std::isfinite(center[1])) throw py::value_error("center must be finite");
    int id = AR_TRACKER_ERROR;
    // The Failure is carried out of the locked part because raising it sets a Python error, which
    // needs the interpreter.
    raiseIfFailed(locked([&] {
        id = path ? arTrackerLoadPattern(handle_.get(), path->c_str())
                  : arTrackerLoadPatternMemory(handle_.get(), text->data(), text->size());
        // On success id is zero or more, which trackerFailure takes as no failure, so the one
        // return value serves as both id and status.
        Failure failure = trackerFailure(id, handle_.get());
        // Text that is no pattern is a bad argument, not a file that failed.
        if (text && failure.status == AR_TRACKER_ERROR_FILE) failure.status = AR_TRACKER_ERROR_ARGUMENT;
        if (failure) return failure;
        // The default name is the file name without its extension, "4x4_95" for Data/4x4_95.patt.
        // Text has no file name, so id 3 becomes "pattern 3".
        if (!name) name = path ? std::filesystem::path(*path).stem().string() : "pattern " + std::to_string(id);
        // Assignment, not insertion: an entry already under this id is replaced by the new name,
        // width and centre.
        templates_[id] = Template{*name, width, {center[0], center[1]}};
        // The id may have belonged to another template, whose last pose must not seed this one's
        // first fit.
        previous_.erase(id);
        return failure;
    }));
    return id;
}

int Tracker::addBoard(const std::string &path)
{
    // Done first, with the interpreter held, so that a missing or unreadable file gives the
    // matching OSError. A file failure from the library after this is treated as bad content and
    // becomes a ValueError.
    checkOpens(path);
    int index = AR_TRACKER_ERROR;
    raiseIfFailed(locked([&] {
        index = arTrackerLoadBoard(handle_.get(), path.c_str());
        Failure failure = trackerFailure(index, handle_.get());
        // The file opens: what the library refuses is its content, named by key and marker.
        if (failure.status == AR_TRACKER_ERROR_FILE) failure.status = AR_TRACKER_ERROR_ARGUMENT;
        if (failure) return failure;
        auto info = std::make_unique<ARBoardInfo>();
        failure = trackerFailure(arTrackerGetBoard(handle_.get(), index, info.get()), handle_.get());
        if (failure) return failure;
        // Names are kept in the board's own marker order, because poseBoard looks them up by the
        // marker indexes the library reports. The template entry below is added only if the id has
        // none, so a name or width already given through add_pattern stays.
        BoardNames names{info->name, {}};
        for (int i = 0; i < info->marker_num; ++i) {
            const ARBoardMarker &bm = info->marker[i];
            names.markers.emplace_back(bm.name);
            // Its markers are named in detections, and posed alone as well.
            templates_.try_emplace(bm.patt_id, Template{bm.name, bm.width, {0.0, 0.0}});
        }
        // The position in boards_ must equal the library's board index: poseBoard uses one number
        // for both.
        boards_.push_back(std::move(names));
        return failure;
    }));
    return index;
}

// Fits one board and fills out; the caller must hold busy_. A board that could not be posed is a
// normal result, not a failure. Only a posed board gets an entry in posed, from which boardPoses
// makes the starting points of the next call.
Failure Tracker::poseBoard(int board, const std::vector<ARMarkerInfo> &infos, std::map<int, Transform> &posed,
                           BoardPose &out)
{
    ARTrackerBoardPose fit{};
    const auto previous = boardPrevious_.find(board);
    const int count = static_cast<int>(infos.size());
    int status;
    // Continuing needs both the setting and a pose from the call before. A board's first fit, or
    // the first after a call that did not pose it, starts afresh.
    if (options_.continuous && previous != boardPrevious_.end()) {
        double prev[3][4];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) prev[r][c] = previous->second[r][c];
        status = arTrackerBoardPoseCont(handle_.get(), board, infos.data(), count, prev, &fit);
    } else {
        status = arTrackerBoardPose(handle_.get(), board, infos.data(), count, &fit);
    }
    if (Failure failure = trackerFailure(status, handle_.get())) return failure;
    const BoardNames &names = boards_[static_cast<size_t>(board)];
    out.name = names.name;
    // The name and the used and rejected markers are filled in before the test of posed, so they
    // are reported for an unposed board as well.
    out.posed = fit.posed != 0;
    // fit.used holds indexes into the board's markers, not template ids: 0 and 2 give the names of
    // the board's first and third markers.
    for (int i = 0; i < fit.used_num; ++i) out.used.push_back(names.markers[static_cast<size_t>(fit.used[i])]);
    for (int i = 0; i < fit.rejected_num; ++i)
        out.rejected.push_back(names.markers[static_cast<size_t>(fit.rejected[i])]);
    if (!out.posed) return {};
    out.error = fit.err;
    poseArrays(fit.trans, out.pose, out.rvec, out.tvec);
    copyTransform(fit.trans, posed[board]);
    return {};
}

// The markers are turned back into library records before the lock is taken, as that needs nothing
// from the tracker. The first board that fails ends the loop; the exception then replaces the
// whole result and boardPrevious_ stays as it was.
std::vector<BoardPose> Tracker::boardPoses(const std::vector<Marker> &markers)
{
    std::vector<ARMarkerInfo> infos;
    infos.reserve(markers.size());
    for (const Marker &m : markers) infos.push_back(markerInfo(m));
    std::vector<BoardPose> poses;
    raiseIfFailed(locked([&] {
        // Sized under the lock, since another thread may add a board until then.
        poses.resize(boards_.size());
        std::map<int, Transform> posed;
        for (size_t b = 0; b < boards_.size(); ++b)
            if (Failure failure = poseBoard(static_cast<int>(b), infos, posed, poses[b])) return failure;
        // The whole map is replaced, not merged, so a board not posed in this call loses its
        // earlier pose and is fitted afresh next time.
        if (options_.continuous) boardPrevious_ = std::move(posed);
        return Failure{};
    }));
    return poses;
}

// The records are erased only after the library has freed the template, so a refused id changes
// nothing. The previous pose goes too, because the id may be given to another template.
void Tracker::removePattern(int id)
{
    raiseIfFailed(locked([&] {
        Failure failure = trackerFailure(arTrackerFreePattern(handle_.get(), id), handle_.get());
        if (failure) return failure;
        templates_.erase(id);
        previous_.erase(id);
        return failure;
    }));
}

// Returns a copy that callers can change freely; configureTracker and detect build their new
// settings on it.
Options Tracker::options()
{
    return locked([&] { return options_; });
}

std::map<int, Template> Tracker::templates()
{
    return locked([&] { return templates_; });
}

int Tracker::lastThreshold()
{
    return locked([&] { return arTrackerLastThreshold(handle_.get()); });
}

// The pixels are copied while the lock is held, so no other call on this tracker can change the
// library's image meanwhile. width and height are meant for use only when an image is returned.
std::optional<std::vector<uint8_t>> Tracker::debugImage(int &width, int &height)
{
    return locked([&]() -> std::optional<std::vector<uint8_t>> {
        const ARUint8 *image = nullptr;
        if (arTrackerDebugImage(handle_.get(), &image, &width, &height) < 0 || image == nullptr) return std::nullopt;
        // The cast comes first so that the product is computed in size_t. With 3 bytes per pixel,
        // 640 x 480 gives 921600 bytes.
        return std::vector<uint8_t>(image, image + static_cast<size_t>(width) * height * 3);
    });
}

// Adds poses to markers, where markers[i] must describe found[i]. The caller must hold busy_. A
// marker without a known template or width is passed over.
Failure Tracker::addPoses(ARMarkerInfo *found, int count, std::vector<Marker> &markers)
{
    const std::map<int, int> best = bestOfEachTemplate(found, count);
    // Poses of this frame, collected apart from previous_ so that every fit in the loop still
    // reads the frame before.
    std::map<int, Transform> seen;
    for (int i = 0; i < count; ++i) {
        const auto t = templates_.find(found[i].id);
        if (t == templates_.end() || !t->second.width) continue;
        const Template &tmpl = t->second;
        // When one template is seen several times, only its best marker continues the previous
        // pose and is remembered. The others are fitted afresh, as they may be other copies lying
        // elsewhere. The lookup finds an entry because bestOfEachTemplate covers each id in found
        // that is not negative.
        const bool chosen = best.at(found[i].id) == i;
        const auto previous = previous_.find(found[i].id);
        double conv[3][4], error = 0.0;
        int status;
        if (options_.continuous && chosen && previous != previous_.end()) {
            double prev[3][4];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) prev[r][c] = previous->second[r][c];
            status = arTrackerGetTransMatCont(handle_.get(), &found[i], prev, tmpl.center, *tmpl.width, conv, &error);
        } else {
            status = arTrackerGetTransMat(handle_.get(), &found[i], tmpl.center, *tmpl.width, conv, &error);
        }
        // A square whose pose cannot be fitted (parallel edges) is reported without one.
        if (status == AR_TRACKER_ERROR_MEMORY) return trackerFailure(status, handle_.get());
        // Running out of memory has already ended the call, so what is left here concerns this one
        // marker. Nothing is recorded in seen for it, so a chosen marker that fails also ends its
        // template's continuation.
        if (status < 0) continue;
        setPose(markers[i], conv, error);
        if (chosen) copyTransform(conv, seen[found[i].id]);
    }
    // Replaced as a whole: a template not posed in this frame has no previous pose in the next and
    // starts with a fresh fit.
    if (options_.continuous) previous_ = std::move(seen);
    return {};
}

// The body of a detection, for use with busy_ held. found is read only inside this call, under the
// same lock. If the library refuses the frame, markers stays empty.
Failure Tracker::detectLocked(const FrameView &frame, std::vector<Marker> &markers)
{
    ARMarkerInfo *found = nullptr;
    int count = 0;
    if (Failure f = trackerFailure(arTrackerDetect(handle_.get(), &frame.frame, &found, &count), handle_.get()))
        return f;
    markers.reserve(static_cast<size_t>(count));
    // Every square gets a Marker, even with id -1, because addPoses pairs markers and found by
    // index.
    for (int i = 0; i < count; ++i) {
        markers.push_back(markerFrom(found[i], handle_.get()));
        const auto t = templates_.find(found[i].id);
        if (t == templates_.end()) continue;
        markers.back().name = t->second.name;
        markers.back().width = t->second.width;
    }
    return addPoses(found, count, markers);
}

// Settings for one frame are set, used and put back under a single lock, so no other thread can
// detect with them. options_ is not changed, and poses still follow its continuous flag, not the
// one in for_this_frame.
std::vector<Marker> Tracker::detect(const FrameView &frame, const std::optional<Options> &for_this_frame)
{
    std::vector<Marker> markers;
    const Failure failure = locked([&] {
        if (!for_this_frame) return detectLocked(frame, markers);
        // If the library refuses the temporary settings, no detection is run.
        if (Failure f = setSettings(for_this_frame->settings)) return f;
        Failure detected = detectLocked(frame, markers);
        // Put back even when the detection failed, or the one-frame settings would stay for later
        // frames. The detection's own failure is reported first; one from restoring shows only if
        // the detection succeeded.
        Failure restored = setSettings(options_.settings);
        return detected ? detected : restored;
    });
    raiseIfFailed(failure);
    return markers;
}

namespace {

// Keywords are applied to the defaults first, so an unknown name or a wrong type throws before any
// tracker is created.
template <class AnyKind> std::unique_ptr<Tracker> makeTracker(const AnyKind &camera, const py::kwargs &settings)
{
    Options options = defaultOptions();
    applyOptions(options, settings);
    return std::make_unique<Tracker>(camera, options);
}

// Visiting casts the camera as its own type, so Python receives a Camera or a LensCamera, not the
// variant.
py::object trackerCamera(const Tracker &tracker)
{
    return std::visit([](const auto &camera) { return py::cast(camera); }, tracker.camera());
}

// Works on a copy of the current settings: those not named keep their values, and a bad keyword
// throws before the tracker is touched.
void configureTracker(Tracker &tracker, const py::kwargs &settings)
{
    Options options = tracker.options();
    applyOptions(options, settings);
    tracker.configure(options);
}

// Everything that reads Python objects, the frame view and the threshold, happens here while the
// interpreter is held; Tracker::detect then runs without it.
std::vector<Marker> detect(Tracker &tracker, const py::object &frame, const std::optional<std::string> &pixel_format,
                           const py::object &threshold)
{
    const FrameView view = frameView(frame, pixel_format);
    std::optional<Options> for_this_frame;
    if (!threshold.is_none()) {
        // Starts from the current settings and changes only the threshold, so the rest of the
        // frame's processing stays as configured.
        for_this_frame = tracker.options();
        applyOption(*for_this_frame, "threshold", threshold);
    }
    return tracker.detect(view, for_this_frame);
}

int addPattern(Tracker &tracker, const std::optional<std::filesystem::path> &path,
               const std::optional<std::string> &text, std::optional<double> width, std::optional<std::string> name,
               std::array<double, 2> center)
{
    std::optional<std::string> file;
    if (path) file = path->string();
    return tracker.addPattern(file, text, width, std::move(name), center);
}

int addBoard(Tracker &tracker, const std::filesystem::path &path)
{
    return tracker.addBoard(path.string());
}

// The numpy array is made here, after the lock, because creating it needs the interpreter. That is
// why the pixels are copied twice, first into a vector and then into the array.
py::object debugImage(Tracker &tracker)
{
    int width = 0, height = 0;
    const auto pixels = tracker.debugImage(width, height);
    if (!pixels) return py::none();
    py::array_t<uint8_t> image({height, width, 3});
    std::copy(pixels->begin(), pixels->end(), image.mutable_data());
    return image;
}

// Works from a copy of the templates, so others may change the tracker while the list is built.
// Entries come in order of id, and a template without a width shows None.
py::list patterns(Tracker &tracker)
{
    py::list out;
    for (const auto &[id, t] : tracker.templates())
        out.append(py::dict(py::arg("id") = id, py::arg("name") = t.name, py::arg("width") = t.width,
                            py::arg("center") = py::make_tuple(t.center[0], t.center[1])));
    return out;
}

// The settings part is generated from the keyword table, so the class help lists the same names
// and defaults that the constructor uses.
std::string trackerDoc()
{
    return R"doc(A marker tracker: a camera, templates, settings and, for video, the
history of the frames it has seen.

    tracker = velmora.Tracker(camera, threshold="auto", continuous=True)
    four = tracker.add_pattern("Data/4x4_95.patt", width=80.0, name="4x4_95")
    for m in tracker.detect(frame, pixel_format="BGR"):
        print(m.id, m.name, m.confidence, m.corners, m.pose, m.error)

Each tracker is independent: trackers in several threads run in parallel
(detect releases the GIL). Calls on one tracker from several threads take
turns.

Settings, as keyword arguments of Tracker() and configure(), checked when set
(TypeError for an unknown name or a wrong type, ValueError for a bad value):
)doc" + optionsHelp();
}

constexpr const char *kDetectDoc = R"doc(Finds the markers of a frame.

frame: a uint8 numpy array, H x W x 3 (RGB or BGR), H x W x 4 (RGBA, BGRA,
ARGB, ABGR) or H x W (grey), of the camera's size or the same aspect ratio
(the camera is rescaled to it). Rows may lie apart (a slice of a larger
image is read in place); an array whose pixels are not side by side is
copied first.
pixel_format: 'RGB', 'BGR', 'RGBA', 'BGRA', 'ARGB', 'ABGR' or 'GREY'; by
default RGB, RGBA or GREY by shape (OpenCV's frames are 'BGR').
threshold: this frame's threshold (0..255, 'auto' or 'otsu') instead of the setting.

Returns the markers found, templates matched or not (id -1), in the order
of detection. With history on, a marker lost for one or two frames is still
reported with its last values. ValueError for a frame the tracker cannot
read, with the library's reason.)doc";

}  // namespace

// The classes in these signatures, such as the cameras and Marker, are registered earlier by the
// module, so the generated help can show their Python names. Two constructors are registered, and
// pybind11 picks the one whose camera type matches; the remaining keywords reach makeTracker as
// kwargs.
void bindTracker(py::module_ &m)
{
    py::class_<Tracker>(m, "Tracker", trackerDoc().c_str())
        .def(py::init(&makeTracker<Camera>), py::arg("camera"),
             "A tracker for the camera's frames, with the settings given as keywords (see the class help).")
        .def(py::init(&makeTracker<LensCamera>), py::arg("camera"),
             "A tracker for the frames of a camera with OpenCV's full lens model, with the settings given "
             "as keywords.")
        .def("add_pattern", &addPattern, py::arg("path") = py::none(), py::kw_only(), py::arg("text") = py::none(),
             py::arg("width") = py::none(), py::arg("name") = py::none(), py::arg("center") = std::array<double, 2>{0, 0},
             R"doc(Loads a template from a pattern file (or its text=) and returns its id.

width: side of the marker's black square in mm; without it the template's
markers are identified but get no pose. center: where the square's centre
lies in the marker coordinates of the pose, mm (an object data file's
marker centre); (0, 0) puts their origin at the centre. name: reported with the markers,
by default the file name without extension. OSError when the file cannot be
read or is no pattern file.)doc")
        .def("remove_pattern", &Tracker::removePattern, py::arg("id"), "Unloads a template; its id may be reused.")
        .def("detect", &detect, py::arg("frame"), py::arg("pixel_format") = py::none(), py::kw_only(),
             py::arg("threshold") = py::none(), kDetectDoc)
        .def("add_board", &addBoard, py::arg("path"),
             R"doc(Loads a board file and its markers' templates; returns the board's index.

The board's markers are then identified, named and posed in detections like
templates added with a width. FileNotFoundError (OSError) when the file
cannot be opened; ValueError naming the key and the marker when its content
is refused (a pattern file that cannot be loaded included).)doc")
        .def("board_poses", &Tracker::boardPoses, py::arg("markers"),
             R"doc(Poses every loaded board from markers of the last detection.

markers: those returned by the last detect(), all of them or those kept.
Returns one BoardPose per board, in the order they were added; a board
none of whose markers is given is not posed. With continuous=True, each
board's fit starts from its pose of the call before, as markers' poses do.
RuntimeError before any detection.)doc")
        .def("configure", &configureTracker, "Changes settings, given as keywords; the others stay as they are.")
        .def_property_readonly("settings", [](Tracker &t) { return optionsDict(t.options()); },
                               "The settings, as a dict of the keyword names.")
        .def_property_readonly("camera", &trackerCamera, "The tracker's camera: a Camera or a LensCamera.")
        .def_property_readonly("patterns", &patterns, "The loaded templates: dicts of id, name, width and center.")
        .def_property_readonly("last_threshold", &Tracker::lastThreshold,
                               "The threshold the last detection used (its choice with 'otsu'); -1 before the "
                               "first and with 'auto', which has none.")
        .def_property_readonly("debug_image", &debugImage,
                               "With debug=True, the last frame binarised as labeling saw it (uint8 H x W x 3, "
                               "dark pixels white; half size in half-size processing), else None.");
}

}  // namespace velmora::python
