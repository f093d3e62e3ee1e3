// The systems compared: ours and its peers behind one interface, each with
// the marker it tracks, drawn from its own library.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render.h"

namespace peers {

using velmora::Point2;

// Which printed marker a system looks for; every set is rendered once per kind.
enum class MarkerKind { Ours, Aruco, AprilTag };
constexpr int kMarkerKinds = 3;

constexpr double kMarkerWidth = 80.0;   // mm, side of every marker's black square

// A marker as the renderer should print it.
struct PrintedMarker {
    velmora::MarkerDesign design;
    bool fills_square = false;   // the picture includes the system's own black border
};

// One rendered frame, in the two forms the systems read.
struct Frame {
    velmora::RgbImage rgb;       // what our library reads
    std::vector<uint8_t> grey;   // what the peers read, converted before any timing
    velmora::MarkerTruth truth;
};

// What a system made of one frame.
struct Sighting {
    bool found = false;                 // its marker's id reported
    std::array<Point2, 4> corners{};    // of that report, in the truth's corner order
    bool has_pose = false;
    double pose[3][4] = {};             // marker to camera, mm, our marker axes
    int other_reports = 0;              // further identified markers: all false here
    double detect_s = 0.0;              // detection and identification
    double total_s = 0.0;               // the same plus the pose of the marker found
};

class Tracker {
public:
    virtual ~Tracker() = default;
    virtual std::string name() const = 0;
    virtual MarkerKind marker() const = 0;
    virtual Sighting track(const Frame &frame) = 0;
};

using Clock = std::chrono::steady_clock;

inline double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// The factories below print a message on stderr and give false or null when
// the system cannot be set up (a missing file, a library that draws its
// marker otherwise than expected).

// Ours on our 4x4_95 marker.
enum class OurCalls {
    Viewers,     // arDetectMarker and arGetTransMat, as the viewers call them
    Refined,     // the same with sub-pixel corner refinement (arCornerRefineMode 1)
    NoHistory,   // arDetectMarkerLite: no ids carried over from the previous frame
};
std::unique_ptr<Tracker> makeVelmora(OurCalls calls);
// Our labeling stage alone, seconds, for the split of our time per stage.
double timeOurLabeling(const Frame &frame);

// ArUco DICT_4X4_50 id 7; `subpix` for CORNER_REFINE_SUBPIX.
bool arucoMarker(PrintedMarker &marker);
std::unique_ptr<Tracker> makeAruco(bool subpix);

// AprilTag tag36h11 id 0 at the given quad decimation.
bool aprilTagMarker(PrintedMarker &marker);
std::unique_ptr<Tracker> makeAprilTag(int decimate);

// ---- cluttered frames of one or many markers --------------------------------

struct Camera {
    double fx, fy, cx, cy;   // pinhole, no distortion
};

// A cluttered frame of any size, every marker of one kind.
struct BusyFrame {
    velmora::RgbImage rgb;
    std::vector<uint8_t> grey;
    std::vector<velmora::MarkerTruth> truths;
    Camera camera;
};

// What a system made of a busy frame: the centre of every marker it reported
// and posed, and the time of detection and all the poses.
struct Reports {
    std::vector<Point2> centres;
    double seconds = 0.0;
};

class BusyTracker {
public:
    virtual ~BusyTracker() = default;
    virtual std::string name() const = 0;
    virtual MarkerKind marker() const = 0;
    virtual Reports track(const BusyFrame &frame) = 0;
};

// Ours through a tracker handle with our five templates, each identified
// marker posed; threads, corner refinement and the border check as the
// tracker settings.
std::unique_ptr<BusyTracker> makeVelmoraBusy(int threads, bool refine, bool border_check = false);
// Every DICT_4X4_50 marker detected and posed; threads 0 for OpenCV's default.
std::unique_ptr<BusyTracker> makeArucoBusy(int threads);
// Every tag36h11 tag at quad_decimate 2 on nthreads threads.
std::unique_ptr<BusyTracker> makeAprilTagBusy(int threads);

}  // namespace peers
