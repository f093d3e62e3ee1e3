// velmora-track's detection and pose on the tracker interface: one settings
// record from the options, the camera stretched to each frame size, templates
// from a store that every tracker of the run reads.
#include "velmora_track_tracking.h"

#include <AR/param.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "object.h"

namespace velmora::track {
namespace {

// The library's area limits suit this frame size; --max-area auto scales the
// largest area with the frame's pixel count.
constexpr long long kLibraryFramePixels = 640LL * 480;

// Why arParamLoad refused a file it could open: too short for a record, or
// the record's numbers.
std::string cameraRefusal(const std::string &path)
{
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (!ec && bytes < sizeof(ARParam)) {
        return "not a camera file (" + std::to_string(bytes) + " bytes, shorter than one record of " +
               std::to_string(sizeof(ARParam)) + ")";
    }
    return "not a camera file (the library refuses the numbers of its first record)";
}

// Why our camera file reader refuses the file; empty when it read a camera.
std::string ourCameraRefusal(const std::string &path, ARParam &camera)
{
    if (arParamLoad(path.c_str(), 1, &camera) < 0) return cameraRefusal(path);
    if (camera.xsize < 1 || camera.ysize < 1 || camera.xsize > kMaxFrameSide || camera.ysize > kMaxFrameSide)
        return "not a camera file (image size " + std::to_string(camera.xsize) + " x " +
               std::to_string(camera.ysize) + ")";
    return "";
}

// Our camera file, or else another program's calibration with its full lens
// model. A text file never passes as ours: its first bytes make a width of
// millions.
void loadCamera(const std::string &path, TrackingSetup &setup)
{
    if (!readable(path)) throw SetupError{path + ": cannot open the camera file"};
    setup.camera_path = path;
    const std::string refusal = ourCameraRefusal(path, setup.camera);
    if (refusal.empty()) return;
    ARLensCamera lens;
    char message[512];
    const int status = arLensCameraLoad(path.c_str(), &lens, message, sizeof message);
    if (status == AR_LENS_OK) setup.lens = lens;
    else if (status == AR_LENS_ERROR) throw SetupError{message};
    else throw SetupError{path + ": " + refusal + ", nor a calibration file (" + message + ")"};
}

Target loadPattern(ARPatternStore &store, const std::string &path, double width)
{
    if (!readable(path)) throw SetupError{path + ": cannot open the pattern file"};
    Target target;
    target.width = width;
    target.name = std::filesystem::path(path).stem().string();
    target.id = arPatternStoreLoad(&store, path.c_str());
    if (target.id < 0)
        throw SetupError{path + ": not a pattern file, or more than " +
                         std::to_string(AR_PATT_NUM_MAX) + " templates"};
    return target;
}

int loadIntoStore(const char *filename, void *store)
{
    return arPatternStoreLoad(static_cast<ARPatternStore *>(store), filename);
}

void loadObjects(ARPatternStore &store, const std::string &path, std::vector<Target> &targets)
{
    if (!readable(path)) throw SetupError{path + ": cannot open the object data file"};
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int count = 0;
    ObjectData_T *objects = read_ObjDataWith(name.data(), &count, loadIntoStore, &store);
    if (objects == nullptr) throw SetupError{path + ": not a usable object data file"};
    for (int i = 0; i < count; ++i) {
        Target target;
        target.id = objects[i].id;
        target.name = objects[i].name;
        target.width = objects[i].marker_width;
        target.center[0] = objects[i].marker_center[0];
        target.center[1] = objects[i].marker_center[1];
        targets.push_back(target);
    }
    std::free(objects);
}

// Half the board's width across its markers' squares: axes that reach its edge.
double boardAxis(const ARBoardInfo &info)
{
    double low = INFINITY, high = -INFINITY;
    for (int i = 0; i < info.marker_num; ++i) {
        const ARBoardMarker &m = info.marker[i];
        low = std::min(low, m.center[0] - 0.5 * m.width);
        high = std::max(high, m.center[0] + 0.5 * m.width);
    }
    return 0.5 * (high - low);
}

// The store's boards as a tracker sees them; the store is shared only for
// the look, so it can still be handed to the run's trackers after.
std::vector<BoardTarget> describeBoards(ARPatternStore &store)
{
    const std::unique_ptr<ARTracker, void (*)(ARTracker *)> tracker(arTrackerCreate(), arTrackerDestroy);
    if (!tracker || arTrackerUsePatternStore(tracker.get(), &store) != AR_TRACKER_OK)
        throw SetupError{"no memory for a tracker"};
    std::vector<BoardTarget> boards;
    ARBoardInfo info;
    for (int b = 0; b < arTrackerBoardCount(tracker.get()); ++b) {
        if (arTrackerGetBoard(tracker.get(), b, &info) != AR_TRACKER_OK)
            throw SetupError{arTrackerLastError(tracker.get())};
        BoardTarget board;
        board.index = b;
        board.name = info.name;
        for (int i = 0; i < info.marker_num; ++i) {
            board.marker_names.emplace_back(info.marker[i].name);
            board.templates.push_back(info.marker[i].patt_id);
        }
        board.axis = boardAxis(info);
        boards.push_back(board);
    }
    return boards;
}

void loadBoards(ARPatternStore &store, const std::vector<std::string> &paths)
{
    for (const auto &path : paths) {
        if (!readable(path)) throw SetupError{path + ": cannot open the board file"};
        if (arPatternStoreLoadBoard(&store, path.c_str()) < 0)
            throw SetupError{arPatternStoreLastError(&store)};
    }
}

BoardReport unposed(const BoardTarget &board)
{
    BoardReport report;
    report.name = board.name;
    return report;
}

std::vector<std::string> namesOf(const BoardTarget &board, const int *markers, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(board.marker_names[markers[i]]);
    return names;
}

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Index of the marker with template `id` and the highest confidence, the
// earliest on ties (the viewers' choice); -1 when none carries it.
int bestMarker(const std::vector<MarkerReport> &markers, int id)
{
    int k = -1;
    for (size_t j = 0; j < markers.size(); ++j) {
        if (markers[j].info.id != id) continue;
        if (k == -1 || markers[k].info.cf < markers[j].info.cf) k = static_cast<int>(j);
    }
    return k;
}

void keepPose(Target &t, const std::vector<MarkerReport> &markers)
{
    const int k = bestMarker(markers, t.id);
    t.visible = k >= 0 && markers[k].posed;
    if (t.visible) std::copy(&markers[k].trans[0][0], &markers[k].trans[0][0] + 12, &t.trans[0][0]);
}

int thresholdMode(ThresholdMethod method)
{
    switch (method) {
    case ThresholdMethod::Otsu: return AR_TRACKER_THRESHOLD_OTSU;
    case ThresholdMethod::Local: return AR_TRACKER_THRESHOLD_LOCAL;
    default: return AR_TRACKER_THRESHOLD_FIXED;
    }
}

ARTrackerSettings settingsFor(const TrackingOptions &o)
{
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.threshold = o.thresh;
    s.thresholdMode = thresholdMode(o.thresh_method);
    s.imageProcMode = o.half ? AR_IMAGE_PROC_HALF_SIZE : AR_IMAGE_PROC_FULL_SIZE;
    s.cornerRefineMode = o.refine ? 1 : 0;
    s.areaMin = o.min_area.value_or(s.areaMin);
    s.squareMax = o.max_squares;
    s.useHistory = o.history == HistoryMode::On ? 1 : 0;   // for streams, set by each frame
    s.poseFlipMode = o.avoid_flips ? AR_POSE_FLIP_AVOID : AR_POSE_FLIP_KEEP;
    s.poseContMode = AR_POSE_CONT_FRESH;   // only --cont continues poses
    s.threads = o.threads;
    return s;
}

}  // namespace

bool readable(const std::string &path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    return access(path.c_str(), R_OK) == 0;
}

int defaultAreaMin()
{
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    return s.areaMin;
}

TrackingSetup loadSetup(const std::string &camera, const TemplateFiles &templates)
{
    TrackingSetup setup{};
    loadCamera(camera, setup);
    setup.store.reset(arPatternStoreCreate());
    if (!setup.store) throw SetupError{"no memory for the templates"};
    for (const auto &path : templates.patterns)
        setup.targets.push_back(loadPattern(*setup.store, path, templates.width));
    if (!templates.objects.empty()) loadObjects(*setup.store, templates.objects, setup.targets);
    loadBoards(*setup.store, templates.boards);
    setup.boards = describeBoards(*setup.store);
    return setup;
}

FrameTracker::FrameTracker(const TrackingSetup &setup, const TrackingOptions &options)
    : setup_(setup), targets_(setup.targets), boards_(setup.boards), options_(options), settings_(settingsFor(options))
{
    openTracker();
}

// A library tracker with the run's camera and templates, and no history yet.
void FrameTracker::openTracker()
{
    tracker_.reset(arTrackerCreate());
    if (!tracker_) throw SetupError{"no memory for a tracker"};
    if (setup_.lens) {
        if (arTrackerSetLensCamera(tracker_.get(), &*setup_.lens) != AR_TRACKER_OK)
            throw SetupError{setup_.camera_path + ": the calibration is refused: " +
                             arTrackerLastError(tracker_.get())};
    } else if (arTrackerSetCamera(tracker_.get(), &setup_.camera) != AR_TRACKER_OK) {
        throw SetupError{std::string("the camera is refused: ") + arTrackerLastError(tracker_.get())};
    }
    if (arTrackerUsePatternStore(tracker_.get(), setup_.store.get()) != AR_TRACKER_OK)
        throw SetupError{std::string("cannot share the templates: ") +
                         arTrackerLastError(tracker_.get())};
    width_ = height_ = 0;   // the settings go to it with the next frame's size
    history_used_ = false;
}

// The library forgets a history only with its tracker: a stream after a
// stream gets a new one.
void FrameTracker::startInput()
{
    if (options_.history == HistoryMode::Streams && history_used_) openTracker();
}

bool FrameTracker::process(const Frame &frame, FrameReport &report)
{
    report.width = frame.width;
    report.height = frame.height;
    if (options_.keep_pictures) report.picture = std::make_shared<const Frame>(frame);
    if (!boards_.empty()) {   // every board in every record, posed or not
        report.boards.emplace();
        for (const BoardTarget &b : boards_) report.boards->push_back(unposed(b));
    }
    useHistoryFor(frame);
    if (!useSize(frame.width, frame.height, report.error)) return false;
    if (!detect(frame, report)) return false;
    applyMinCf(report.markers);
    nameMarkers(report.markers);
    pose(report);
    arTrackerDetectionCamera(tracker_.get(), &report.camera.param);
    ARLensCamera lens;
    if (arTrackerGetLensCamera(tracker_.get(), &lens) == AR_TRACKER_OK) {
        report.camera.lens.emplace();
        arLensCameraChangeSize(&lens, frame.width, frame.height, &*report.camera.lens);
    }
    return true;
}

// The id history for the frame's kind; a change goes to the tracker with the
// frame's size.
void FrameTracker::useHistoryFor(const Frame &frame)
{
    const bool wanted = options_.history == HistoryMode::On ||
                        (options_.history == HistoryMode::Streams && !frame.still);
    history_used_ = history_used_ || wanted;
    if ((settings_.useHistory != 0) == wanted) return;
    settings_.useHistory = wanted ? 1 : 0;
    width_ = height_ = 0;
}

// The area limit for the frame's size, set when the size changes. The
// tracker rescales the camera to a frame of its aspect ratio and refuses
// another. A size that fails leaves no size set, so the next frame sets its
// own again.
bool FrameTracker::useSize(int width, int height, std::string &error)
{
    if (width == width_ && height == height_) return true;
    width_ = height_ = 0;
    ARTrackerSettings sized = settings_;
    sized.areaMax = options_.max_area ? *options_.max_area : scaledAreaMax(width, height);
    if (sized.areaMin > sized.areaMax) {
        error = "--min-area " + std::to_string(sized.areaMin) +
                " is above the largest area traced at this frame size, " +
                std::to_string(sized.areaMax);
        return false;
    }
    if (arTrackerSetSettings(tracker_.get(), &sized) != AR_TRACKER_OK) {
        error = arTrackerLastError(tracker_.get());
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

// The library's largest area, scaled by the frame's pixels, never below it.
int FrameTracker::scaledAreaMax(int width, int height) const
{
    ARTrackerSettings library;
    arTrackerDefaultSettings(&library);
    const long long scaled = static_cast<long long>(library.areaMax) * width * height /
                             kLibraryFramePixels;
    return static_cast<int>(std::clamp<long long>(scaled, library.areaMax, INT_MAX));
}

bool FrameTracker::detect(const Frame &frame, FrameReport &report)
{
    const ARTrackerFrame in = {frame.pixels.data(), frame.width, frame.height,
                               static_cast<ptrdiff_t>(frame.width) * 3, AR_PIXEL_FORMAT_RGB};
    std::vector<double> times;
    ARMarkerInfo *info = nullptr;
    int count = 0;
    for (int r = 0; r < options_.repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const int status = arTrackerDetect(tracker_.get(), &in, &info, &count);
        times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        if (status == AR_TRACKER_ERROR_LABELS) {
            report.error = "detection failed: the frame holds more dark regions than can be labeled";
            return false;
        }
        if (status == AR_TRACKER_ERROR_FRAME) {   // the camera cannot describe it; the words name both sizes
            report.error = arTrackerLastError(tracker_.get());
            return false;
        }
        if (status != AR_TRACKER_OK) {
            report.error = std::string("detection failed: ") + arTrackerLastError(tracker_.get());
            return false;
        }
    }
    report.detect_ms = median(times);
    report.thresh    = arTrackerLastThreshold(tracker_.get());
    report.markers.assign(static_cast<size_t>(count), MarkerReport{});
    for (int j = 0; j < count; ++j) report.markers[j].info = info[j];
    return true;
}

void FrameTracker::applyMinCf(std::vector<MarkerReport> &markers) const
{
    for (auto &m : markers)
        if (m.info.cf < options_.min_cf) m.info.id = -1;
}

// Each identified marker by its template's name: the first target of its id,
// else the first board marker of it.
void FrameTracker::nameMarkers(std::vector<MarkerReport> &markers) const
{
    for (auto &m : markers) {
        if (m.info.id < 0) continue;
        const auto t = std::find_if(targets_.begin(), targets_.end(),
                                    [&](const Target &target) { return target.id == m.info.id; });
        if (t != targets_.end()) {
            m.name = t->name;
            continue;
        }
        for (const BoardTarget &b : boards_) {
            const auto k = std::find(b.templates.begin(), b.templates.end(), m.info.id);
            if (k == b.templates.end()) continue;
            m.name = b.marker_names[k - b.templates.begin()];
            break;
        }
    }
}

// The pose of each template's best marker; every repetition starts from the
// same previous poses, and the last one is kept.
void FrameTracker::pose(FrameReport &report)
{
    std::vector<double> times;
    for (int r = 0; r < options_.repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const Target &t : targets_) poseTarget(t, report.markers);
        if (report.boards) poseBoards(report.markers, *report.boards);
        times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
    report.pose_ms = median(times);
    for (Target &t : targets_) keepPose(t, report.markers);
    if (!report.boards) return;
    for (size_t b = 0; b < boards_.size(); ++b) {
        boards_[b].posed = (*report.boards)[b].posed;
        if (boards_[b].posed)
            std::copy(&(*report.boards)[b].trans[0][0], &(*report.boards)[b].trans[0][0] + 12,
                      &boards_[b].trans[0][0]);
    }
}

void FrameTracker::poseTarget(const Target &t, std::vector<MarkerReport> &markers)
{
    const int k = bestMarker(markers, t.id);
    if (k < 0) return;
    MarkerReport &m = markers[k];
    double *ambiguity = options_.avoid_flips ? &m.ambiguity : nullptr;
    const int status =
        (options_.cont && t.visible)
            ? arTrackerGetTransMatContEx(tracker_.get(), &m.info, t.trans, t.center, t.width,
                                         m.trans, &m.err, ambiguity)
            : arTrackerGetTransMatEx(tracker_.get(), &m.info, t.center, t.width, m.trans, &m.err,
                                     ambiguity);
    m.posed = status == AR_TRACKER_OK;
}

// Each board from the markers identified at --min-cf, continued from its
// last pose with --cont.
void FrameTracker::poseBoards(const std::vector<MarkerReport> &markers, std::vector<BoardReport> &boards)
{
    std::vector<ARMarkerInfo> infos;
    for (const MarkerReport &m : markers) infos.push_back(m.info);
    for (size_t b = 0; b < boards_.size(); ++b) {
        const BoardTarget &board = boards_[b];
        ARTrackerBoardPose pose;
        const int count = static_cast<int>(infos.size());
        const int status =
            (options_.cont && board.posed)
                ? arTrackerBoardPoseCont(tracker_.get(), board.index, infos.data(), count, board.trans, &pose)
                : arTrackerBoardPose(tracker_.get(), board.index, infos.data(), count, &pose);
        BoardReport &out = boards[b];
        out = unposed(board);
        if (status != AR_TRACKER_OK || pose.posed == 0) continue;
        out.posed = true;
        std::copy(&pose.trans[0][0], &pose.trans[0][0] + 12, &out.trans[0][0]);
        out.err = pose.err;
        out.used = namesOf(board, pose.used, pose.used_num);
        out.rejected = namesOf(board, pose.rejected, pose.rejected_num);
    }
}

}  // namespace velmora::track
