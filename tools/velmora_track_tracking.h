// velmora-track's detection and pose: the camera and templates, loaded once,
// and trackers that each run the tool's settings on frames with their own
// history, sharing the templates read-only, so that each can run on a thread
// of its own.
#pragma once

#include <AR/lens.h>
#include <AR/tracker.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora_track_frames.h"
#include "velmora_track_report.h"

namespace velmora::track {

constexpr int    kDefaultThreshold = 100;    // the viewers' threshold
constexpr double kDefaultWidth     = 80.0;   // mm, the viewers' marker side
// Foreign markers (other 4 x 4 grids) read as ours with our five templates
// loaded reached confidence 0.79 in rendered scenes, right ids mostly lie
// above 0.85: this cut drops every wrong id measured and keeps 99% of the
// right ones with refined corners, 75% with the contour's. A design one cell
// from ours reads at up to 0.89, beyond what any cut can tell from ours.
constexpr double kDefaultMinCf     = 0.8;

// A failure to set up: a file that cannot be used, named in the message.
struct SetupError {
    std::string message;
};

// How each frame is binarised: one given threshold, Otsu's choice for the
// frame, or each pixel against its neighbourhood.
enum class ThresholdMethod { Fixed, Otsu, Local };

// Which frames are detected with the id history.
enum class HistoryMode {
    Off,       // every frame alone
    On,        // one history through every frame, in input order
    Streams,   // the frames of each recording or pipeline, each from a fresh history; pictures alone
};

// How frames are detected and posed, from the command line.
struct TrackingOptions {
    ThresholdMethod       thresh_method = ThresholdMethod::Fixed;
    int                   thresh = kDefaultThreshold;   // for ThresholdMethod::Fixed
    std::optional<int>    max_area;                      // empty: scaled to each frame
    std::optional<int>    min_area;                      // empty: the library's
    int                   max_squares = AR_SQUARE_CAPACITY;   // room for a crowded view
    bool                  half = false;
    HistoryMode           history = HistoryMode::Off;   // ids smoothed over frames
    bool                  cont = false;      // each template's pose continued from the last frame
    bool                  avoid_flips = false;   // both planar solutions fitted, the better kept
    bool                  refine = true;     // sub-pixel corners: steadier poses, surer ids
    int                   repeat = 1;
    double                min_cf = kDefaultMinCf;
    bool                  keep_pictures = false;   // each report carries its frame, to be drawn
    int                   threads = 1;       // per tracker: pays on large frames with many markers
};

// One template to pose, with the pose kept for --cont.
struct Target {
    int    id = -1;
    std::string name;      // the pattern file's name without its extension, or the object's
    double width = kDefaultWidth;
    double center[2] = {0.0, 0.0};
    bool   visible = false;
    double trans[3][4] = {};
};

// A board to pose, described once from the store, with its pose kept for --cont.
struct BoardTarget {
    int                      index = -1;   // in the store
    std::string              name;
    std::vector<std::string> marker_names;   // by the board's marker index
    std::vector<int>         templates;      // each marker's template id, by the same index
    double                   axis = 0.0;     // mm, the length its drawn axes have
    bool                     posed = false;
    double                   trans[3][4] = {};
};

struct StoreRelease {
    void operator()(ARPatternStore *store) const { arPatternStoreRelease(store); }
};
using StoreHandle = std::unique_ptr<ARPatternStore, StoreRelease>;

// The camera and the templates every tracker of a run shares.
struct TrackingSetup {
    ARParam                     camera;
    std::optional<ARLensCamera> lens;   // a calibration file's full lens model, instead of camera
    std::string                 camera_path;
    StoreHandle                 store;
    std::vector<Target>         targets;
    std::vector<BoardTarget>    boards;
};

// What the templates come from.
struct TemplateFiles {
    std::vector<std::string> patterns;   // pattern files, each of side `width`
    double                   width = kDefaultWidth;
    std::string              objects;    // an object data file, or empty
    std::vector<std::string> boards;     // board files, loaded after the patterns and objects
};

// Looked up, not opened: opening and closing a named pipe would end its
// writer, so each file is opened once, by whatever reads it.
bool readable(const std::string &path);

// The smallest region traced when --min-area is not given, in frame pixels.
int defaultAreaMin();

// Loads the camera (our camera file, or an OpenCV or ROS calibration) and the
// templates; throws SetupError naming the file at fault.
TrackingSetup loadSetup(const std::string &camera, const TemplateFiles &templates);

// Runs detection and pose on frames, keeping the camera sized to them and
// each template's last pose. One thread at a time.
class FrameTracker {
public:
    // Throws SetupError when no tracker can be made. The setup outlives the tracker.
    FrameTracker(const TrackingSetup &setup, const TrackingOptions &options);

    // Another input begins: with HistoryMode::Streams its frames do not see
    // the history of the frames before. Throws SetupError as the constructor.
    void startInput();

    // The report of one frame; false, with report.error saying why, when the
    // frame could not be tracked.
    bool process(const Frame &frame, FrameReport &report);

private:
    struct Destroy {
        void operator()(ARTracker *tracker) const { arTrackerDestroy(tracker); }
    };

    void openTracker();
    void useHistoryFor(const Frame &frame);
    bool useSize(int width, int height, std::string &error);
    int  scaledAreaMax(int width, int height) const;
    bool detect(const Frame &frame, FrameReport &report);
    void applyMinCf(std::vector<MarkerReport> &markers) const;
    void nameMarkers(std::vector<MarkerReport> &markers) const;
    void pose(FrameReport &report);
    void poseTarget(const Target &t, std::vector<MarkerReport> &markers);
    void poseBoards(const std::vector<MarkerReport> &markers, std::vector<BoardReport> &boards);

    const TrackingSetup                &setup_;
    std::unique_ptr<ARTracker, Destroy> tracker_;
    bool                                history_used_ = false;   // since the library tracker was made
    std::vector<Target>                 targets_;
    std::vector<BoardTarget>            boards_;
    TrackingOptions                     options_;
    ARTrackerSettings                   settings_;
    int                                 width_ = 0, height_ = 0;   // the size the camera is at
};

}  // namespace velmora::track
