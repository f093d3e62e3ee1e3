// Trackers as handles: each has its own settings, camera, templates (or a
// shared store), id history and work buffers; every call returns a status and
// leaves its reason in the tracker's error text. Nothing here prints.
#include <AR/tracker.h>

#include <cmath>
#include <limits>
#include <new>

#include "arCameraCheck.h"
#include "arFrameLayout.h"
#include "arHandles.h"
#include "arPose.h"
#include "arTracker.h"

using namespace velmora;

namespace {

// A pixel counts as dark when R+G+B is at most three times the threshold, so 100 takes sums up to
// 300 out of 765 as dark.
constexpr int kDefaultThreshold = 100;   // the viewers' threshold

// Settings are checked field by field; the first one out of range is named.
struct Range {
    const char *name;
    // Both bounds are inclusive: a value equal to low or high passes.
    int value, low, high;
};

// Copies each setting into a table with its bounds and stops at the first bad one. It writes only
// the error text, never the settings, so a caller can store them once this has returned true.
bool checkSettings(const ARTrackerSettings &s, ErrorText &error)
{
    // The order of the rows matters where one bound comes from another setting. areaMax is tested
    // before it serves as the upper bound of areaMin, so a negative areaMax is named itself. With
    // areaMax 1000 and areaMin 2000 the text says that areaMin = 2000 is outside 0..1000.
    const Range ranges[] = {
        {"threshold", s.threshold, 0, 255},
        {"thresholdMode", s.thresholdMode, AR_TRACKER_THRESHOLD_FIXED, AR_TRACKER_THRESHOLD_LOCAL},
        {"imageProcMode", s.imageProcMode, AR_IMAGE_PROC_FULL_SIZE, AR_IMAGE_PROC_HALF_SIZE},
        {"templateMatchingMode", s.templateMatchingMode, AR_TEMPLATE_MATCHING_COLOUR,
         AR_TEMPLATE_MATCHING_GREY},
        {"matchingPCAMode", s.matchingPCAMode, AR_MATCHING_PCA_OFF, AR_MATCHING_PCA_ON},
        {"fittingMode", s.fittingMode, AR_FITTING_IDEAL, AR_FITTING_OBSERVED},
        {"cornerRefineMode", s.cornerRefineMode, 0, 1},
        {"areaMax", s.areaMax, 0, std::numeric_limits<int>::max()},
        {"areaMin", s.areaMin, 0, s.areaMax},
        {"squareMax", s.squareMax, 0, AR_SQUARE_CAPACITY},
        {"useHistory", s.useHistory, 0, 1},
        {"debug", s.debug, 0, 1},
        {"thresholdRadius", s.thresholdRadius, 0, kMaxLocalRadius},
        {"poseFlipMode", s.poseFlipMode, AR_POSE_FLIP_KEEP, AR_POSE_FLIP_AVOID},
        {"poseContMode", s.poseContMode, AR_POSE_CONT_PLAIN, AR_POSE_CONT_FRESH},
        {"borderCheck", s.borderCheck, 0, 1},
        {"threads", s.threads, 1, kMaxThreads},
    };
    for (const Range &r : ranges) {
        if (r.value >= r.low && r.value <= r.high) continue;
        error.fail(AR_TRACKER_ERROR_ARGUMENT, "setting %s = %d is outside %d..%d", r.name, r.value,
                   r.low, r.high);
        return false;
    }
    return true;
}

// The one threshold of a frame; -1 in the local mode, which has none.
int frameThreshold(const Settings &s, const Frame &frame)
{
    // The Otsu case reads the frame's own pixels: a split at sum 300 gives 300 / 3 = 100, and a
    // frame of one shade gets autoThreshold's fallback. The default branch serves the fixed mode,
    // since checkSettings lets no fourth mode through.
    switch (s.thresholdMode) {
    case AR_TRACKER_THRESHOLD_OTSU: return autoThreshold(frame, s.imageProcMode);
    case AR_TRACKER_THRESHOLD_LOCAL: return -1;
    default: return s.threshold;
    }
}

// Turns the fault found in a camera into a status and a text. Callers test the result as a
// condition, so this pattern, used throughout the helpers below, relies on AR_TRACKER_OK being
// zero.
int refusedCamera(const ARParam &camera, ErrorText &error)
{
    switch (cameraFault(camera)) {
    case CameraFault::kNone: return AR_TRACKER_OK;
    case CameraFault::kSize:
        return error.fail(AR_TRACKER_ERROR_ARGUMENT, "camera size %d x %d is not positive",
                          camera.xsize, camera.ysize);
    case CameraFault::kNotFinite:
        return error.fail(AR_TRACKER_ERROR_ARGUMENT, "camera has a number that is not finite");
    case CameraFault::kNoScale: break;
    }
    return error.fail(AR_TRACKER_ERROR_ARGUMENT, "camera distortion scale (dist_factor[3]) is 0");
}

// The same picture scaled: the frame's height is within a pixel of the
// camera's aspect applied to its width (scaled frames are rounded to whole pixels).
bool sameAspect(int camera_xsize, int camera_ysize, int xsize, int ysize)
{
    // The product is taken in double, so large sizes cannot overflow an int. For a 640 x 480
    // camera a frame 333 wide gives 249.75, so heights 249 and 250 both pass; a frame 320 wide
    // gives exactly 240, and 241 is refused because the difference must stay below 1.
    const double height = static_cast<double>(xsize) * camera_ysize / camera_xsize;
    return std::fabs(height - ysize) < 1.0;
}

int otherAspect(const ARTracker &t, const Frame &frame, int camera_xsize, int camera_ysize)
{
    return t.error.fail(AR_TRACKER_ERROR_FRAME,
                        "frame %d x %d has another aspect ratio than the camera's %d x %d",
                        frame.xsize, frame.ysize, camera_xsize, camera_ysize);
}

// Puts the tracker's lens camera at the frame's size: its own model, or one
// made for the frame's size and kept until the size changes.
int lensForFrame(ARTracker &t, const Frame &frame)
{
    // Two models are kept apart: t.lens is the one the caller set, at its own size, and
    // t.tracker.lens is the one in use, at the size of the latest frames.
    const ARLensCamera &own = t.lens->camera();
    const LensModel *current = t.tracker.lens.get();
    // The model in use and its pinhole camera are stored together at the end of this function, so
    // a matching size means both are ready. A run of equal frames therefore builds a model only
    // once.
    if (current != nullptr && current->camera().xsize == frame.xsize &&
        current->camera().ysize == frame.ysize)
        return AR_TRACKER_OK;
    // Starting from the caller's model means that a return to its own size needs no new one.
    std::shared_ptr<const LensModel> model = t.lens;
    if (frame.xsize != own.xsize || frame.ysize != own.ysize) {
        if (!sameAspect(own.xsize, own.ysize, frame.xsize, frame.ysize))
            return otherAspect(t, frame, own.xsize, own.ysize);
        int status;
        // The rescaling starts from the caller's camera and not from the model in use, so rounding
        // does not add up over several size changes.
        model = LensModel::make(rescaledLensCamera(own, frame.xsize, frame.ysize), t.error, status);
        // The camera was accepted at its own size when it was set, so a failure here other than
        // lack of memory is reported as the frame's. The model in use has not been touched yet and
        // stays as it was.
        if (!model) return status == AR_TRACKER_ERROR_MEMORY ? status : AR_TRACKER_ERROR_FRAME;
    }
    t.tracker.lens   = model;
    t.tracker.camera = model->pinhole();
    return AR_TRACKER_OK;
}

// Puts the tracker's camera at the frame's size.
int cameraForFrame(ARTracker &t, const Frame &frame)
{
    // A lens camera goes first. The two setters keep the kinds exclusive: setting one clears the
    // other.
    if (t.lens) return lensForFrame(t, frame);
    if (!t.has_camera)
        return t.error.fail(AR_TRACKER_ERROR_NO_CAMERA,
                            "no camera: set one with arTrackerSetCamera or arTrackerSetLensCamera");
    // This is the working copy, which follows the frame size; t.camera keeps the size and numbers
    // the caller gave and is the source of each rescaling.
    ARParam &camera = t.tracker.camera;
    if (frame.xsize == camera.xsize && frame.ysize == camera.ysize) return AR_TRACKER_OK;
    if (!sameAspect(t.camera.xsize, t.camera.ysize, frame.xsize, frame.ysize))
        return otherAspect(t, frame, t.camera.xsize, t.camera.ysize);
    if (arParamChangeSize(&t.camera, frame.xsize, frame.ysize, &camera) < 0)
        return t.error.fail(AR_TRACKER_ERROR_FRAME,
                            "the camera cannot be rescaled from %d x %d to %d x %d: its numbers "
                            "would overflow",
                            t.camera.xsize, t.camera.ysize, frame.xsize, frame.ysize);
    return AR_TRACKER_OK;
}

// The debug picture of the working image, cleared, or null when not asked for.
bool debugPicture(ARTracker &t, const Frame &frame, ARUint8 *&picture)
{
    // A null picture with a true result is the normal outcome when debug is off; false means only
    // that the buffer could not be had.
    picture         = nullptr;
    // The sizes go to zero first, so a picture of an earlier frame is no longer offered if debug
    // is now off or the memory runs out. arTrackerDebugImage takes a zero width as no picture.
    t.picture_xsize = t.picture_ysize = 0;
    if (!t.tracker.settings.debug) return true;
    const WorkingSize size  = workingSize(frame, t.tracker.settings.imageProcMode);
    // The cast comes first so that the whole product is computed in std::size_t. Three bytes go to
    // each working pixel: 640 x 480 needs 921600 bytes.
    const std::size_t bytes = static_cast<std::size_t>(size.xsize) * size.ysize * 3;
    // At least one byte is asked for, so that an empty working image does not become a request for
    // nothing.
    if (!t.picture.reserve(std::max<std::size_t>(bytes, 1))) return false;
    std::fill_n(t.picture.data(), bytes, ARUint8{0});
    t.picture_xsize = size.xsize;
    t.picture_ysize = size.ysize;
    picture         = t.picture.data();
    return true;
}

// Maps the outcome of the detection stages to a public status and a text with the numbers the
// caller needs, such as the frame size or the label limit.
int detectionFailed(ARTracker &t, Status status, const Frame &frame)
{
    switch (status) {
    case Status::kDone: return AR_TRACKER_OK;
    case Status::kTooManyLabels:
        return t.error.fail(AR_TRACKER_ERROR_LABELS,
                            "the frame has too many dark regions: more than %d provisional labels",
                            kMaxLabels);
    // The memory case leaves the switch for the return at the end, which also gives the function a
    // result after the last case.
    case Status::kNoMemory: break;
    case Status::kBadSquareMax:   // settings are checked when set
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT, "setting squareMax = %d is out of range",
                            t.tracker.settings.squareMax);
    }
    return t.error.fail(AR_TRACKER_ERROR_MEMORY,
                        "no memory for the work buffers of a %d x %d frame", frame.xsize,
                        frame.ysize);
}

// A null handle has nowhere to keep an error text, so only the status is returned;
// arTrackerLastError has a fixed sentence for that case.
int noTracker()
{
    return AR_TRACKER_ERROR_ARGUMENT;
}

// Guards the functions that read the last detection's record, whose camera, lens and sizes mean
// nothing until a detection has been made.
int needsDetection(const ARTracker &t)
{
    if (t.tracker.last.made) return AR_TRACKER_OK;
    return t.error.fail(AR_TRACKER_ERROR, "no detection yet: call arTrackerDetect first");
}

// The checks shared by both pose functions; the setup of the last detection.
int poseSetup(const ARTracker &t, const ARMarkerInfo *marker, const double *center, double width,
              const void *conv, const double *error, PoseSetup &setup)
{
    // conv arrives as a plain pointer because it is only tested for null here; that lets the
    // single pose functions and the batch, whose matrix types differ, share this check.
    if (marker == nullptr || center == nullptr || conv == nullptr || error == nullptr)
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT,
                            "marker, center, conv and error must not be null");
    if (const int status = needsDetection(t)) return status;
    // Written as a negated condition so that a NaN width is refused along with zero, negative and
    // infinite ones.
    if (!(std::isfinite(width) && width > 0.0))
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT, "width %g is not finite and positive",
                            width);
    // The direction says which corner comes first, so a marker without one in 0..3 has no defined
    // orientation to compute a pose from.
    if (marker->dir < 0 || marker->dir > 3)
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT,
                            "marker direction %d is not 0..3: the marker is not identified",
                            marker->dir);
    const DetectionRecord &last = t.tracker.last;
    const Settings        &now  = t.tracker.settings;
    // Camera, fitting mode and refinement come from the detection, because they say how the
    // marker's lines and corners were made. The flip and continuation modes come from the present
    // settings, so they can be changed between a detection and its poses.
    setup = {last.camera, last.fittingMode, last.refined, now.poseFlipMode == AR_POSE_FLIP_AVOID,
             now.poseContMode == AR_POSE_CONT_FRESH};
    return AR_TRACKER_OK;
}

// The lens the last detection saw its frame through.
Lens lastLens(const DetectionRecord &last)
{
    // Without a full model the distortion factors of the recorded camera serve. The record shares
    // ownership of its model, so setting another camera after the detection does not take the
    // model away.
    return last.lens ? Lens(*last.lens) : Lens(last.camera.dist_factor);
}

int poseResult(const ARTracker &t, double err, double *error)
{
    // The sentinel is tested before the result is stored, so the caller's error value stays
    // unchanged when there is no pose.
    if (err == kFitFailed)
        return t.error.fail(AR_TRACKER_ERROR,
                            "no pose for the marker: its edges give no rotation or the fit is not "
                            "finite");
    *error = err;
    return AR_TRACKER_OK;
}

// Drops the shared store in use, if any.
void detachStore(ARTracker &t)
{
    if (t.shared == nullptr) return;
    // The attached count goes down while this tracker still holds its reference. After
    // releaseStore the store must not be touched, as that reference may have been the last one.
    t.shared->attached.fetch_sub(1);
    releaseStore(t.shared);
    t.shared = nullptr;
}

// The tracker's own store, made on the first load; false when out of memory.
bool ownStore(ARTracker &t)
{
    if (t.own) return true;
    // Allocation failure is caught here and becomes a status, so that this exception does not
    // leave through the public functions.
    try {
        t.own = std::make_shared<PatternStore>();
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Detection reads the templates through this read-only pointer to the same store, so later
    // loads and frees need no further hand-over.
    t.tracker.patterns = t.own;
    return true;
}

// AR_TRACKER_OK when the tracker may load or free its own templates.
int ownTemplates(ARTracker &t)
{
    // Other trackers may be using the same store, so templates can be loaded or freed only after
    // it has been detached.
    if (t.shared != nullptr)
        return t.error.fail(AR_TRACKER_ERROR,
                            "the tracker uses a shared pattern store, read-only while attached");
    if (!ownStore(t))
        return t.error.fail(AR_TRACKER_ERROR_MEMORY, "no memory for a template store");
    return AR_TRACKER_OK;
}

}  // namespace

// Gives code outside this file the same check as the load and free functions here; on success
// tracker.own is set.
int velmora::ownTemplatesOf(ARTracker &tracker)
{
    return ownTemplates(tracker);
}

void arTrackerDefaultSettings(ARTrackerSettings *settings)
{
    if (settings == nullptr) return;
    // The braces zero the whole record, so a field added to the settings without a line below
    // starts at 0 and not at a random value.
    ARTrackerSettings s{};
    s.threshold            = kDefaultThreshold;
    s.thresholdMode        = AR_TRACKER_THRESHOLD_FIXED;
    s.imageProcMode        = AR_IMAGE_PROC_FULL_SIZE;
    s.templateMatchingMode = AR_TEMPLATE_MATCHING_COLOUR;
    s.matchingPCAMode      = AR_MATCHING_PCA_OFF;
    s.fittingMode          = AR_FITTING_IDEAL;
    s.cornerRefineMode     = 0;
    s.areaMin              = kDefaultAreaMin;
    s.areaMax              = kDefaultAreaMax;
    s.squareMax            = AR_SQUARE_MAX;
    s.useHistory           = 1;
    s.debug                = 0;
    s.thresholdRadius      = 0;
    s.poseFlipMode         = AR_POSE_FLIP_KEEP;
    s.poseContMode         = AR_POSE_CONT_PLAIN;
    s.borderCheck          = 0;
    s.threads              = 1;
    *settings              = s;
}

// The caller owns the handle and gives it back with arTrackerDestroy. Null means there was no
// memory, and then there is no error text beyond the one for null handles.
ARTracker *arTrackerCreate(void)
{
    ARTracker *t = new (std::nothrow) ARTracker;
    if (t == nullptr) return nullptr;
    arTrackerDefaultSettings(&t->tracker.settings);
    return t;
}

void arTrackerDestroy(ARTracker *tracker)
{
    if (tracker == nullptr) return;
    // The shared store is counted by hand, so it is given back while the handle still exists.
    detachStore(*tracker);
    delete tracker;
}

const char *arTrackerLastError(const ARTracker *tracker)
{
    return tracker == nullptr ? "no tracker: the handle is null" : tracker->error.text();
}

// The settings are replaced as a whole or not at all: one bad field leaves the old ones in force.
// Apart from the two pose modes, a change does not alter how the last detection's markers are
// read.
int arTrackerSetSettings(ARTracker *tracker, const ARTrackerSettings *settings)
{
    if (tracker == nullptr) return noTracker();
    if (settings == nullptr) return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "no settings");
    if (!checkSettings(*settings, tracker->error)) return AR_TRACKER_ERROR_ARGUMENT;
    tracker->tracker.settings = *settings;
    return AR_TRACKER_OK;
}

int arTrackerGetSettings(const ARTracker *tracker, ARTrackerSettings *settings)
{
    if (tracker == nullptr) return noTracker();
    if (settings == nullptr) return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "no settings");
    *settings = tracker->tracker.settings;
    return AR_TRACKER_OK;
}

int arTrackerSetCamera(ARTracker *tracker, const ARParam *camera)
{
    if (tracker == nullptr) return noTracker();
    if (camera == nullptr) return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "no camera");
    // The check runs before the first assignment, so a refused camera leaves the previous one, of
    // either kind, in use.
    if (const int refused = refusedCamera(*camera, tracker->error)) return refused;
    // The first copy stays at the camera's own size; the second is the one cameraForFrame rescales
    // to the frames.
    tracker->camera         = *camera;
    tracker->tracker.camera = *camera;
    tracker->has_camera     = true;
    // Both lens pointers must go, or cameraForFrame would keep preferring the old lens to the
    // camera just set.
    tracker->lens.reset();
    tracker->tracker.lens.reset();
    return AR_TRACKER_OK;
}

int arTrackerGetCamera(const ARTracker *tracker, ARParam *camera)
{
    if (tracker == nullptr) return noTracker();
    if (camera == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "no camera record");
    // This test comes before the one on has_camera, which is false while a lens camera is set; the
    // other order would claim that no camera is set.
    if (tracker->lens)
        return tracker->error.fail(AR_TRACKER_ERROR_NO_CAMERA,
                                   "the tracker has a lens camera: see arTrackerGetLensCamera");
    if (!tracker->has_camera)
        return tracker->error.fail(AR_TRACKER_ERROR_NO_CAMERA, "no camera set yet");
    *camera = tracker->camera;
    return AR_TRACKER_OK;
}

// The model is made (and the lens checked over the whole image) here, once.
int arTrackerSetLensCamera(ARTracker *tracker, const ARLensCamera *camera)
{
    if (tracker == nullptr) return noTracker();
    if (camera == nullptr) return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "no lens camera");
    int status;
    // make fills in both the text and the status, and a failure returns before any field of the
    // tracker changes.
    std::shared_ptr<const LensModel> model = LensModel::make(*camera, tracker->error, status);
    if (!model) return status;
    // The same model serves as the caller's and as the one in use until a frame of another size
    // arrives.
    tracker->lens           = model;
    tracker->tracker.lens   = model;
    tracker->tracker.camera = model->pinhole();
    tracker->has_camera     = false;
    return AR_TRACKER_OK;
}

int arTrackerGetLensCamera(const ARTracker *tracker, ARLensCamera *camera)
{
    if (tracker == nullptr) return noTracker();
    if (camera == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "no lens camera record");
    if (!tracker->lens)
        return tracker->error.fail(AR_TRACKER_ERROR_NO_CAMERA, "no lens camera set");
    *camera = tracker->lens->camera();
    return AR_TRACKER_OK;
}

// Uses the lens recorded by the last detection, so the coordinates are pixels of that frame and
// not of the size the camera was set at.
int arTrackerIdeal2Observ(const ARTracker *tracker, double ix, double iy, double *ox, double *oy)
{
    if (tracker == nullptr) return noTracker();
    if (ox == nullptr || oy == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "ox and oy must not be null");
    if (const int status = needsDetection(*tracker)) return status;
    lastLens(tracker->tracker.last).toObserved(ix, iy, ox, oy);
    return AR_TRACKER_OK;
}

int arTrackerObserv2Ideal(const ARTracker *tracker, double ox, double oy, double *ix, double *iy)
{
    if (tracker == nullptr) return noTracker();
    if (ix == nullptr || iy == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "ix and iy must not be null");
    if (const int status = needsDetection(*tracker)) return status;
    lastLens(tracker->tracker.last).toIdeal(ox, oy, ix, iy);
    return AR_TRACKER_OK;
}

// Gives the camera as scaled for the last detection: after a 320 x 240 frame under a 640 x 480
// camera this record is for 320 x 240, while arTrackerGetCamera still gives the one for 640 x 480.
int arTrackerDetectionCamera(const ARTracker *tracker, ARParam *camera)
{
    if (tracker == nullptr) return noTracker();
    if (camera == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "no camera record");
    if (const int status = needsDetection(*tracker)) return status;
    *camera = tracker->tracker.last.camera;
    return AR_TRACKER_OK;
}

int arTrackerLoadPattern(ARTracker *tracker, const char *filename)
{
    if (tracker == nullptr) return noTracker();
    // Besides refusing a shared store, this creates the tracker's own on first use, so the
    // dereference below has a store to refer to.
    if (const int refused = ownTemplates(*tracker)) return refused;
    return loadPatternFile(*tracker->own, filename, tracker->error);
}

int arTrackerLoadPatternMemory(ARTracker *tracker, const char *text, size_t length)
{
    if (tracker == nullptr) return noTracker();
    if (const int refused = ownTemplates(*tracker)) return refused;
    return loadPatternText(*tracker->own, text, length, tracker->error);
}

int arTrackerFreePattern(ARTracker *tracker, int id)
{
    if (tracker == nullptr) return noTracker();
    if (const int refused = ownTemplates(*tracker)) return refused;
    // Boards refer to templates by id, so the test stands before the slot is freed; afterwards a
    // board would be left with an id that names nothing.
    if (tracker->boards.usesTemplate(id))
        return tracker->error.fail(AR_TRACKER_ERROR, "template %d belongs to a board", id);
    if (tracker->own->freeSlot(id) < 0)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "template %d is not loaded", id);
    return AR_TRACKER_OK;
}

// Ids name other templates afterwards, so the history starts afresh.
int arTrackerUsePatternStore(ARTracker *tracker, ARPatternStore *store)
{
    if (tracker == nullptr) return noTracker();
    // Attaching the store already in use changes nothing and keeps boards and history. A null
    // store does not stop here, even when none is attached: it also drops the tracker's own
    // templates.
    if (store == tracker->shared && store != nullptr) return AR_TRACKER_OK;
    detachStore(*tracker);
    tracker->own.reset();
    // Boards go along with the templates, since the ids they hold belong to the store being left.
    tracker->boards.clear();
    tracker->tracker.patterns.reset();
    tracker->tracker.history.num = 0;
    if (store == nullptr) return AR_TRACKER_OK;
    // Both counts are taken here and given back in detachStore, so each attachment must pass
    // through that function exactly once.
    store->references.fetch_add(1);
    store->attached.fetch_add(1);
    tracker->shared           = store;
    tracker->tracker.patterns = store->patterns;
    return AR_TRACKER_OK;
}

// Runs one frame through reading, camera scaling, threshold, debug picture and detection, stopping
// at the first that fails. Once the two output pointers have passed, a failure leaves the marker
// count at 0. The marker array handed out is the tracker's own buffer, which the next detection
// reuses, so the caller must neither free it nor keep it past that.
int arTrackerDetect(ARTracker *tracker, const ARTrackerFrame *frame, ARMarkerInfo **markers,
                    int *marker_num)
{
    if (tracker == nullptr) return noTracker();
    ARTracker &t = *tracker;
    if (markers == nullptr || marker_num == nullptr)
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT, "markers and marker_num must not be null");
    *marker_num = 0;
    Frame in;
    int status;
    if (!readableFrame(frame, t.rgb, in, t.error, status)) return status;
    // The camera must be at the frame's size before detectMarkers runs, because the stages use
    // t.tracker's camera and lens as they stand.
    if (const int refused = cameraForFrame(t, in)) return refused;

    const Settings &s   = t.tracker.settings;
    const int threshold = frameThreshold(s, in);
    ARUint8 *picture;
    if (!debugPicture(t, in, picture))
        return t.error.fail(AR_TRACKER_ERROR_MEMORY,
                            "no memory for the debug image of a %d x %d frame", in.xsize, in.ysize);
    int num;
    const Status detected = detectMarkers(t.tracker, in, threshold, picture,
                                          s.useHistory ? HistoryUse::kSmoothed : HistoryUse::kNone,
                                          &t.tracker.history, num);
    if (detected != Status::kDone) return detectionFailed(t, detected, in);
    *markers    = t.tracker.markers.data();
    *marker_num = num;
    return AR_TRACKER_OK;
}

// The array belongs to the tracker and is reused by the next detection; the caller copies what it
// wants to keep.
int arTrackerCandidates(ARTracker *tracker, ARMarkerInfo2 **candidates, int *candidate_num)
{
    if (tracker == nullptr) return noTracker();
    if (candidates == nullptr || candidate_num == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT,
                                   "candidates and candidate_num must not be null");
    if (const int status = needsDetection(*tracker)) return status;
    *candidates    = tracker->tracker.candidates.data();
    *candidate_num = tracker->tracker.last.candidates;
    return AR_TRACKER_OK;
}

// The record starts at -1, and the local mode has no single threshold and also passes -1, so a
// negative result is not by itself an error.
int arTrackerLastThreshold(const ARTracker *tracker)
{
    return tracker == nullptr ? noTracker() : tracker->tracker.last.threshold;
}

int arTrackerDebugImage(const ARTracker *tracker, const ARUint8 **image, int *width, int *height)
{
    if (tracker == nullptr) return noTracker();
    if (image == nullptr || width == nullptr || height == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT,
                                   "image, width and height must not be null");
    if (const int status = needsDetection(*tracker)) return status;
    if (tracker->picture_xsize == 0)
        return tracker->error.fail(AR_TRACKER_ERROR, "no debug image: the debug setting was off");
    *image  = tracker->picture.data();
    *width  = tracker->picture_xsize;
    *height = tracker->picture_ysize;
    return AR_TRACKER_OK;
}

int arTrackerGetTransMat(ARTracker *tracker, const ARMarkerInfo *marker, const double center[2],
                         double width, double conv[3][4], double *error)
{
    return arTrackerGetTransMatEx(tracker, marker, center, width, conv, error, nullptr);
}

int arTrackerGetTransMatCont(ARTracker *tracker, const ARMarkerInfo *marker,
                             const double prev_conv[3][4], const double center[2], double width,
                             double conv[3][4], double *error)
{
    return arTrackerGetTransMatContEx(tracker, marker, prev_conv, center, width, conv, error,
                                      nullptr);
}

int arTrackerGetTransMatEx(ARTracker *tracker, const ARMarkerInfo *marker, const double center[2],
                           double width, double conv[3][4], double *error, double *ambiguity)
{
    if (tracker == nullptr) return noTracker();
    PoseSetup setup;
    // The setup is checked before any computing, so on a refusal conv, error and ambiguity are
    // left as they were.
    if (const int refused = poseSetup(*tracker, marker, center, width, conv, error, setup))
        return refused;
    return poseResult(*tracker, markerTransform(*marker, center, width, conv, setup, ambiguity),
                      error);
}

int arTrackerGetTransMatContEx(ARTracker *tracker, const ARMarkerInfo *marker,
                               const double prev_conv[3][4], const double center[2], double width,
                               double conv[3][4], double *error, double *ambiguity)
{
    if (tracker == nullptr) return noTracker();
    PoseSetup setup;
    if (const int refused = poseSetup(*tracker, marker, center, width, conv, error, setup))
        return refused;
    // Only the continued pose needs an earlier matrix, so this check stands outside the shared
    // poseSetup.
    if (prev_conv == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "prev_conv must not be null");
    return poseResult(*tracker,
                      continuedTransform(*marker, prev_conv, center, width, conv, setup, ambiguity),
                      error);
}

int arTrackerGetTransMats(ARTracker *tracker, const ARMarkerInfo *markers, int num,
                          const double center[2], double width, double (*conv)[3][4],
                          double *errors)
{
    if (tracker == nullptr) return noTracker();
    ARTracker &t = *tracker;
    if (num < 0) return t.error.fail(AR_TRACKER_ERROR_ARGUMENT, "num %d is negative", num);
    // An empty batch succeeds before the pointers are looked at, so it may come with null arrays.
    if (num == 0) return AR_TRACKER_OK;
    if (markers == nullptr)
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT, "markers must not be null");
    PoseSetup setup;
    // The first marker stands for all in the shared checks; each one's own
    // direction is looked at below.
    ARMarkerInfo first = markers[0];
    // Direction 0 always passes the check in poseSetup. Without it, an unidentified first marker
    // would refuse the whole batch, though the others may have poses.
    first.dir          = 0;
    if (const int refused = poseSetup(t, &first, center, width, conv, errors, setup)) return refused;
    // Task i writes only conv[i] and errors[i], and the setup is only read, so the tasks can run
    // on several threads without a lock.
    const bool ran = runTasks(t.tracker, num, [&](int i) {
        const ARMarkerInfo &m = markers[i];
        // A marker without an id or a direction is not computed and its matrix is left untouched.
        const double err =
            m.id < 0 || m.dir < 0 || m.dir > 3 ? kFitFailed : markerTransform(m, center, width, conv[i], setup);
        // Failure is told per marker while the call itself still succeeds. With three markers of
        // which the second has id -1, errors[1] is -1.0 and the other two are computed as usual;
        // callers must look at errors[i] before using conv[i].
        errors[i] = err == kFitFailed ? -1.0 : err;
    });
    // runTasks runs nothing when it returns false, so conv and errors hold no results then.
    if (!ran)
        return t.error.fail(AR_TRACKER_ERROR_MEMORY, "the tracker's threads cannot be started");
    return AR_TRACKER_OK;
}

int arTrackerSavePattern(ARTracker *tracker, const ARTrackerFrame *frame,
                         const ARMarkerInfo *marker, const char *filename)
{
    if (tracker == nullptr) return noTracker();
    ARTracker &t = *tracker;
    if (marker == nullptr || filename == nullptr)
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT, "marker and filename must not be null");
    if (const int status = needsDetection(t)) return status;
    Frame in;
    int status;
    if (!readableFrame(frame, t.rgb, in, t.error, status)) return status;
    const DetectionRecord &last = t.tracker.last;
    // The recorded contours are positions in the detected frame; in a frame of another size they
    // would point at other parts of the picture.
    if (in.xsize != last.xsize || in.ysize != last.ysize)
        return t.error.fail(AR_TRACKER_ERROR_FRAME,
                            "frame %d x %d is not the size of the detected one, %d x %d", in.xsize,
                            in.ysize, last.xsize, last.ysize);
    // The detection's own image mode is passed, not the present setting, because the candidate's
    // contour was traced in that mode. savePattern samples all four rotations before it opens the
    // file, so a marker that cannot be found or sampled leaves an existing file as it was.
    switch (savePattern(in, last.imageProcMode, t.tracker.candidates.data(), last.candidates,
                        *marker, filename)) {
    case SaveResult::kSaved: return AR_TRACKER_OK;
    case SaveResult::kNoCandidate:
        // The look-up needs an exact match of area and centre, so a marker kept from an earlier
        // detection or changed by the caller usually ends here.
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT,
                            "the marker (area %d at %.2f, %.2f) is none of the last detection's",
                            marker->area, marker->pos[0], marker->pos[1]);
    case SaveResult::kNotSampled:
        return t.error.fail(AR_TRACKER_ERROR, "the marker's interior cannot be sampled");
    case SaveResult::kNotWritten: break;
    }
    return t.error.fail(AR_TRACKER_ERROR_FILE, "cannot write pattern file \"%s\"", filename);
}
