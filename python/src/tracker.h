// velmora.Tracker: one tracker context with its camera, templates, settings,
// id history and, for continuous tracking, each template's previous pose.
#pragma once

#include <AR/tracker.h>

#include <pybind11/pybind11.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board.h"
#include "camera.h"
#include "frame.h"
#include "lens_camera.h"
#include "marker.h"
#include "settings.h"
#include "status.h"

namespace velmora::python {

struct Template {
    std::string           name;
    std::optional<double> width;    // mm; no pose without it
    double                center[2];
};

using Transform = std::array<std::array<double, 4>, 3>;

// A loaded board's names: its own and its markers', in the board's order.
struct BoardNames {
    std::string              name;
    std::vector<std::string> markers;
};

// Either kind of camera a tracker takes.
using AnyCamera = std::variant<Camera, LensCamera>;

class Tracker {
public:
    Tracker(const AnyCamera &camera, const Options &options);

    int  addPattern(const std::optional<std::string> &path, const std::optional<std::string> &text,
                    std::optional<double> width, std::optional<std::string> name, std::array<double, 2> center);
    void removePattern(int id);
    std::vector<Marker> detect(const FrameView &frame, const std::optional<Options> &for_this_frame);
    void configure(const Options &options);
    int  addBoard(const std::string &path);
    std::vector<BoardPose> boardPoses(const std::vector<Marker> &markers);

    // Copies, taken while no other thread is inside the tracker.
    Options                 options();
    std::map<int, Template> templates();
    const AnyCamera        &camera() const { return camera_; }
    int                     lastThreshold();
    // The binarised image of the last detection (debug setting), rows without gaps.
    std::optional<std::vector<uint8_t>> debugImage(int &width, int &height);

private:
    struct Destroy {
        void operator()(ARTracker *tracker) const { arTrackerDestroy(tracker); }
    };

    // Runs work with the interpreter released and the tracker to itself: one
    // thread at a time inside the library per tracker, while other trackers
    // run on.
    template <typename Work> auto locked(Work work);

    Failure setSettings(const ARTrackerSettings &settings);
    Failure detectLocked(const FrameView &frame, std::vector<Marker> &markers);
    Failure addPoses(ARMarkerInfo *found, int count, std::vector<Marker> &markers);
    Failure poseBoard(int board, const std::vector<ARMarkerInfo> &infos, std::map<int, Transform> &posed,
                      BoardPose &out);

    std::unique_ptr<ARTracker, Destroy> handle_;
    AnyCamera                           camera_;
    Options                             options_;
    std::map<int, Template>             templates_;
    std::map<int, Transform>            previous_;   // poses of the templates seen in the last frame
    std::vector<BoardNames>             boards_;
    std::map<int, Transform>            boardPrevious_;   // poses of the boards posed last
    std::mutex                          busy_;
};

}  // namespace velmora::python
