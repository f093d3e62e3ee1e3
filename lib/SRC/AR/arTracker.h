// Everything one tracker keeps between frames: its settings, camera,
// templates, id history and work buffers, sized to its frames and to the
// squares it keeps; and the detection stages, each a function of the tracker
// and the frame. The specified functions run on the default trackers, filled
// from the globals at each call; ARTracker handles each own one.
#pragma once

#include <AR/ar.h>
#include <AR/param.h>
#include <AR/tracker.h>

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

#include "arFrame.h"
#include "arGrowingArray.h"
#include "arLens.h"
#include "arLimits.h"
#include "arLocalThreshold.h"
#include "arPatternStore.h"
#include "arWorkers.h"

namespace velmora {

using Settings = ARTrackerSettings;

// The cornerRefineMode (and arCornerRefineMode) that refines; any other value does not.
inline bool refinesCorners(const Settings &s)
{
    return s.cornerRefineMode == 1;
}

// Whether labeling compares each pixel with its neighbourhood.
inline bool thresholdsLocally(const Settings &s)
{
    return s.thresholdMode == AR_TRACKER_THRESHOLD_LOCAL;
}

// Pixel statistics of one provisional label. The sums are 64-bit so that
// large working images cannot overflow them.
struct LabelStats {
    int       count;
    int       min_x, max_x, min_y, max_y;
    long long sum_x, sum_y;
};

// Two provisional labels whose regions touch across the edge between bands.
struct LabelTouch {
    int below, above;
};

// The label image and tables of a labeling, grown to the working image.
struct LabelBuffers {
    GrowingArray<ARInt16>    image;
    GrowingArray<std::uint64_t> dark;   // dark bits of the scanned rows, 64 pixels a word
    GrowingArray<int>        work;    // equivalences, then label_ref
    GrowingArray<LabelStats> work2;   // statistics per provisional label
    GrowingArray<int>        issued;  // provisional labels in use, in the order issued
    GrowingArray<int>        rank;    // per provisional label: its place in issued
    GrowingArray<int>        spare;   // recycled provisional labels, free to issue again
    GrowingArray<LabelTouch> touches; // per band edge, its touching labels
    GrowingArray<int>        area;    // per region: pixel count,
    GrowingArray<double>     pos;     // centroid x, y,
    GrowingArray<int>        clip;    // bounding box x min, x max, y min, y max
    int                      label_num = 0;   // regions of the last successful labeling
    LocalThresholdBuffers    local;           // rows of the local threshold
};

// What labeling hands to candidate search: tables indexed by region - 1.
struct Regions {
    ARInt16 *limage;
    int      label_num;
    int     *label_ref;
    int     *area;
    double  *pos;
    int     *clip;
};

// The squares one band of labels gave when traced on a worker thread, in label
// order, their contours one after another in x and y; kept between frames so
// that the storage is reused.
struct TracedBand {
    struct Found {
        int                label;
        size_t             first;   // the contour's first point in x and y
        int                coord_num;
        std::array<int, 5> vertex;
    };
    std::vector<Found> found;
    std::vector<int>   x, y;
};

struct HistoryEntry {
    ARMarkerInfo marker;
    int          count;
};

struct History {
    std::array<HistoryEntry, kMaxHistory> entries;
    int num = 0;
};

// What the tracker's last detection was made with: its pose and the capture
// of its markers use this, not the settings of the moment.
struct DetectionRecord {
    bool    made = false;
    ARParam camera{};           // at the frame's size
    std::shared_ptr<const LensModel> lens;   // its full lens model, if any
    bool    refined = false;    // corners moved to the sub-pixel edges
    int     fittingMode = 0;
    int     imageProcMode = 0;
    int     xsize = 0, ysize = 0;
    int     threshold = -1;
    int     candidates = 0;     // square candidates found
    int     markers = 0;        // marker records handed out
};

// Whether a stage says why it skipped a region: the specified functions
// print the messages they define, a tracker handle says nothing.
enum class Messages { kPrinted, kSilent };

struct Tracker {
    Settings settings{};
    ARParam  camera{};          // the camera at the size of the frames being detected
    // A full lens model at that size, which then replaces the camera's
    // distortion (the camera is its pinhole part); none for a camera file's lens.
    std::shared_ptr<const LensModel> lens;
    std::shared_ptr<const PatternStore> patterns;   // none: no template loaded yet
    History  history;
    LabelBuffers                labels;
    GrowingArray<ARMarkerInfo2> candidates;   // one place more than the squares kept
    std::vector<TracedBand>     traced;       // per band of labels, when traced on the threads
    GrowingArray<ARMarkerInfo>  markers;
    GrowingArray<ARMarkerInfo>  built;        // a record per candidate, before the unfit go
    GrowingArray<unsigned char> fitted;       // per candidate: its edges were fitted
    std::unique_ptr<WorkerPool> workers;      // threads beyond the caller's, once asked for
    DetectionRecord last;
    Messages messages = Messages::kSilent;
};

enum class Status { kDone, kTooManyLabels, kNoMemory, kBadSquareMax };

constexpr int kMaxThreads = AR_TRACKER_MAX_THREADS;

// Runs task(0) .. task(count - 1) on the tracker's settings.threads threads,
// or one after another when that is 1; false, with nothing run, when the
// threads cannot be started.
bool runTasks(Tracker &t, int count, const std::function<void(int)> &task);

// Keeps the tracker's workers awake between its runs for as long as it
// lives, over one detection; nothing when the tracker has one thread. A pool
// that cannot be started is left for runTasks to report.
class AwakeWorkers {
public:
    explicit AwakeWorkers(Tracker &t);
    ~AwakeWorkers();
    AwakeWorkers(const AwakeWorkers &)            = delete;
    AwakeWorkers &operator=(const AwakeWorkers &) = delete;

private:
    WorkerPool *pool_;
};

// ---- stages ----------------------------------------------------------------

// Labels the dark regions of the frame (R + G + B <= 3 threshold, or darker
// than their neighbourhood with the local threshold mode) into the tracker's
// label buffers, painting them into picture when it is not null. A frame that
// needs more provisional labels than an ARInt16 holds leaves out regions
// smaller than t.settings.areaMin, which are never traced.
Status label(Tracker &t, const Frame &frame, int threshold, ARUint8 *picture, Regions &regions);

// The threshold that best separates the pixels labeling reads (Otsu's method
// on R + G + B); the fallback for a frame of one shade.
int autoThreshold(const Frame &frame, int imageProcMode);

// Which regions are traced as candidates, in frame pixels, and the corner-test factor.
struct AreaLimits {
    int    area_max;
    int    area_min;
    double factor;
};

// Square candidates of the labeled regions into t.candidates, at most
// t.settings.squareMax; count is 0 unless the status is kDone.
Status findCandidates(Tracker &t, const Regions &regions, WorkingSize size, AreaLimits limits,
                      int &count);

// Traces region `label` (bounding box clip) into record, in working-image
// coordinates; 0, or the number of the message that says why it could not.
int traceContour(const ARInt16 *limage, WorkingSize size, const int *label_ref, int label,
                 const int *clip, ARMarkerInfo2 &record);

// Where a marker's interior is read from: the contour's corners as the
// specified functions do, or the record's own corners once they are refined.
enum class Sampling {
    kContour,   // identified while the records are built
    kCorners,   // left unidentified here, for identifyFromCorners
};

// Marker records of candidates[0..num-1] into t.markers: edges fitted through
// lens, interiors identified with the tracker's templates when sampling is
// kContour.
Status buildMarkers(Tracker &t, const Frame &frame, const ARMarkerInfo2 *candidates, int num,
                    const Lens &lens, Sampling sampling, int &count);

// Identifies markers[0..num-1] from their corners (ideal coordinates, seen
// through lens) with the tracker's templates; false when the tracker's
// threads cannot be started.
bool identifyFromCorners(Tracker &t, const Frame &frame, const Lens &lens,
                         ARMarkerInfo *markers, int num);

// Moves the markers' lines and corners to the sub-pixel edges of their borders
// in the frame, seen through lens; step is the working image's frame pixels
// per pixel.
void refineMarkerCorners(const Frame &frame, const Lens &lens, int step, ARMarkerInfo *markers,
                         int num);

// How a detection treats the ids of earlier frames.
enum class HistoryUse {
    kNone,       // each frame alone
    kSmoothed,   // weak ids inherit, lost markers persist two frames
    kSlot,       // weak ids inherit from the camera's last call only (stereo)
};

// The whole detection of a frame with the tracker's camera and settings, ids
// smoothed with history as use says (null for kNone); num markers in
// t.markers, and t.last says how they were made.
Status detectMarkers(Tracker &t, const Frame &frame, int threshold, ARUint8 *picture,
                     HistoryUse use, History *history, int &num);

// Writes marker's interior, sampled from frame in four rotations, as a
// pattern file. Its candidate is looked up among candidates[0..count-1] by
// area and centre.
enum class SaveResult { kSaved, kNoCandidate, kNotSampled, kNotWritten };
SaveResult savePattern(const Frame &frame, int imageProcMode, const ARMarkerInfo2 *candidates,
                       int count, const ARMarkerInfo &marker, const char *filename);

// Whether marker is one of the records t.last handed out (same area, centre,
// lines and corners), for a pose asked of a copy as well.
bool fromLastDetection(const Tracker &t, const ARMarkerInfo &marker);

}  // namespace velmora
