// velmora.capture_pattern: a new template from a square seen in a frame, as
// arSavePatt captures a detected marker, with the block order set by the
// corners the caller gives.
#include <AR/tracker.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "frame.h"
#include "pattern_capture.h"
#include "settings.h"
#include "status.h"

namespace py = pybind11;

namespace velmora::python {
namespace {

// A detected square is the one meant when each of its corners lies within
// this fraction of the given square's mean side from the given corner.
constexpr double kCornerTolerance = 0.25;
constexpr int    kBlocks = 4;

struct Destroy {
    void operator()(ARTracker *tracker) const { arTrackerDestroy(tracker); }
};
using TrackerHandle = std::unique_ptr<ARTracker, Destroy>;

using Corners = std::array<std::array<double, 2>, 4>;

double meanSide(const Corners &c)
{
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) sum += std::hypot(c[(k + 1) % 4][0] - c[k][0], c[(k + 1) % 4][1] - c[k][1]);
    return sum / 4;
}

// The detected square nearest the given corners, and the shift s that pairs
// given corner k with its corner (k + s) mod 4.
struct Match {
    int    index = -1;   // of the square among the detected ones
    int    shift = 0;
    double distance = std::numeric_limits<double>::infinity();   // the farthest corner's, px
};

Match nearestSquare(const ARMarkerInfo *found, int count, const Corners &corners)
{
    Match best;
    for (int i = 0; i < count; ++i)
        for (int s = 0; s < 4; ++s) {
            double farthest = 0.0;
            for (int k = 0; k < 4; ++k) {
                const double *v = found[i].vertex[(k + s) % 4];
                farthest = std::max(farthest, std::hypot(v[0] - corners[k][0], v[1] - corners[k][1]));
            }
            if (farthest < best.distance) best = {i, s, farthest};
        }
    return best;
}

// arSavePatt writes block b from the square's corners b + 2, b + 3, b, b + 1;
// block b of ours starts at given corner b, which is the square's b + shift.
std::string reorderedBlocks(const std::string &text, int shift)
{
    std::vector<std::string> blocks;
    std::istringstream in(text);
    std::string line, block;
    while (std::getline(in, line)) {
        block += line + "\n";
        if (line.empty()) {
            blocks.push_back(block);
            block.clear();
        }
    }
    if (blocks.size() != kBlocks) throw std::runtime_error("the captured pattern file has no four blocks");
    std::string out;
    for (int b = 0; b < kBlocks; ++b) out += blocks[(b + shift + 2) % kBlocks];
    return out;
}

class ScratchFile {
public:
    ScratchFile()
    {
        std::string name = (std::filesystem::temp_directory_path() / "velmora-capture-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd < 0) raiseFileError(errno, name);
        ::close(fd);
        path_ = name;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The capture's detection: every square of the frame, in its own pixels.
Options captureOptions(const FrameView &view, const py::object &threshold)
{
    Options options = defaultOptions();
    applyOption(options, "threshold", threshold);
    options.settings.cornerRefineMode = 0;   // the capture samples from the contour's corners
    options.settings.squareMax = AR_SQUARE_CAPACITY;
    // A square that fills the frame is still one to capture.
    const long long pixels = static_cast<long long>(view.frame.width) * view.frame.height;
    options.settings.areaMax = static_cast<int>(std::clamp<long long>(pixels, options.settings.areaMax, INT_MAX));
    return options;
}

bool nearEnough(const Match &match, const Corners &corners)
{
    return match.index >= 0 && match.distance <= kCornerTolerance * meanSide(corners);
}

// Detects the frame's squares and saves the one at the corners into path, as
// arSavePatt would; no file when none is close enough.
Failure saveNearest(const FrameView &view, const Corners &corners, const Options &options,
                    const std::string &path, Match &match)
{
    TrackerHandle tracker(arTrackerCreate());
    if (!tracker) return {AR_TRACKER_ERROR_MEMORY, "out of memory"};
    const ARParam camera = pictureCamera(view.frame.width, view.frame.height);
    if (Failure f = trackerFailure(arTrackerSetCamera(tracker.get(), &camera), tracker.get())) return f;
    if (Failure f = trackerFailure(arTrackerSetSettings(tracker.get(), &options.settings), tracker.get())) return f;
    ARMarkerInfo *found = nullptr;
    int count = 0;
    if (Failure f = trackerFailure(arTrackerDetect(tracker.get(), &view.frame, &found, &count), tracker.get()))
        return f;
    match = nearestSquare(found, count, corners);
    if (!nearEnough(match, corners)) return {};
    return trackerFailure(arTrackerSavePattern(tracker.get(), &view.frame, &found[match.index], path.c_str()),
                          tracker.get());
}

std::string capturePattern(const py::object &frame, const py::object &corner_values,
                           const std::optional<std::string> &pixel_format, const py::object &threshold,
                           const std::optional<std::filesystem::path> &path)
{
    const FrameView view = frameView(frame, pixel_format);
    Corners corners;
    readArray(corner_values, 4, 2, "corners", &corners[0][0]);
    const Options options = captureOptions(view, threshold);
    ScratchFile scratch;
    Match match;
    Failure failure;
    {
        py::gil_scoped_release released;
        failure = saveNearest(view, corners, options, scratch.path(), match);
    }
    raiseIfFailed(failure);
    if (!nearEnough(match, corners)) {
        std::ostringstream text;
        text << "no square found at the given corners";
        if (match.index >= 0) text << "; the nearest has a corner " << match.distance << " px away";
        throw py::value_error(text.str());
    }
    const std::string pattern = reorderedBlocks(readWhole(scratch.path()), match.shift);
    if (path) {
        std::ofstream out(*path, std::ios::binary);
        if (!out || !(out << pattern) || !out.flush()) raiseFileError(errno ? errno : EIO, path->string());
    }
    return pattern;
}

}  // namespace

void bindCapture(py::module_ &m)
{
    m.def("capture_pattern", &capturePattern, py::arg("frame"), py::arg("corners"), py::kw_only(),
          py::arg("pixel_format") = py::none(), py::arg("threshold") = 100, py::arg("path") = py::none(),
          R"doc(A new template from a black-bordered square in a frame; returns the pattern file's text.

corners: 4 x 2 (x, y) pixels of the square's top-left, top-right,
bottom-right and bottom-left corner as the picture should be read (a
Marker's corners will do); the square detected there (each corner within a
quarter side) is sampled as arSavePatt samples a detected marker, block 0
upright. frame, pixel_format: as for Tracker.detect; threshold: the
detection's (0..255 or 'auto'). path: also writes the file there. Load the
result with Tracker.add_pattern(text=...) or add_pattern(path).
ValueError when no square is found at the corners, OSError when the file
cannot be written.)doc");
}

}  // namespace velmora::python
