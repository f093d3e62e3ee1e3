// What velmora-track reports for one frame, and its two written forms: one
// JSON object a line, or a flat CSV table with one row per marker.
#pragma once

#include <AR/ar.h>
#include <AR/lens.h>
#include <AR/param.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora_track_frames.h"

namespace velmora::track {

// The version of the record's schema (docs/track-format.md), in every record:
// raised when a key changes its meaning or goes away, not when one is added.
constexpr int kFormatVersion = 1;

struct MarkerReport {
    ARMarkerInfo info;
    std::string name;          // its template's name; empty when unidentified
    bool   posed = false;      // trans and err hold the pose of its template's best marker
    double trans[3][4] = {};
    double err = 0.0;
    // With --avoid-flips: the other planar solution's error over err; NaN when
    // not asked for, infinite when the mirror is no solution at all.
    double ambiguity = NAN;
};

// A board's pose in the frame, from the markers of its templates.
struct BoardReport {
    std::string name;
    bool   posed = false;      // trans and err hold its pose; no marker of it was seen otherwise
    double trans[3][4] = {};   // board to camera, mm
    double err = 0.0;          // px², over the corners of the markers used
    std::vector<std::string> used, rejected;   // its markers' names
};

// The camera a frame was tracked with, at the frame's size: the projection of
// the ideal image, and the lens that shows ideal points on the frame.
struct FrameCamera {
    ARParam                     param = {};   // its distortion is the lens unless lens holds one
    std::optional<ARLensCamera> lens;         // a calibration's full lens model
};

struct FrameReport {
    std::string file;          // the input file, or the launch description
    int         frame = 0;     // counted from 0 within the input
    std::optional<double> time;   // s, when the frame is shown in its stream; empty: no time
    bool        still = false;     // the frame is a picture of its own, not one of a stream
    std::optional<double> rate;   // frames a second its stream declares; empty: none
    int         width = 0;
    int         height = 0;
    std::vector<MarkerReport> markers;
    std::optional<std::vector<BoardReport>> boards;   // with --board: every board, in load order
    int         thresh = -1;   // the frame's threshold; -1: each pixel against its neighbourhood
    double      detect_ms = 0.0;
    double      pose_ms = 0.0;
    std::string error;         // why the frame could not be tracked; empty when it was
    FrameCamera camera;        // the camera the frame was tracked with, at its size
    std::shared_ptr<const Frame> picture;   // the frame itself, when it is to be drawn
};

using ImagePoint = std::array<double, 2>;

// Corner k of the marker itself (0 its top-left, then clockwise as it faces
// the camera upright), after the matched direction: vertex[(k + 4 - dir) % 4].
// False when the direction is unknown.
bool ownCorners(const ARMarkerInfo &info, std::array<ImagePoint, 4> &corners);

// Where an ideal (undistorted) point lies in the frame, through the camera's distortion.
ImagePoint observedPoint(const FrameCamera &camera, const ImagePoint &ideal);

// The reports could not be written (a full disk, a device error): the run
// cannot go on.
struct OutputError {
    std::string message;
};

class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    // Throws OutputError when the report does not reach the stream.
    virtual void write(const FrameReport &report) = 0;
};

enum class Format { Json, Csv };

// A writer onto `out`, which it flushes after each frame, so that a reader of
// a pipe sees every frame as soon as it is done. Throws OutputError when the
// CSV header cannot be written.
std::unique_ptr<ReportWriter> makeWriter(Format format, std::FILE *out);

// Closes `out`, the stream the reports went to; throws OutputError when what
// it still held did not reach its file.
void closeReports(std::FILE *out);

}  // namespace velmora::track
