// What velmora-track reports for one frame, and its two written forms: one
// JSON object a line, or a flat CSV table with one row per marker.
#pragma once

#include <AR/ar.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::track {

struct MarkerReport {
    ARMarkerInfo info;
    bool   posed = false;      // trans and err hold the pose of its template's best marker
    double trans[3][4] = {};
    double err = 0.0;
    // With --avoid-flips: the other planar solution's error over err; NaN when
    // not asked for, infinite when the mirror is no solution at all.
    double ambiguity = NAN;
};

struct FrameReport {
    std::string file;          // the input file, or the launch description
    int         frame = 0;     // counted from 0 within the input
    std::optional<double> time;   // s, when the frame is shown in its stream; empty: no time
    int         width = 0;
    int         height = 0;
    std::vector<MarkerReport> markers;
    int         thresh = -1;   // the frame's threshold; -1: each pixel against its neighbourhood
    double      detect_ms = 0.0;
    double      pose_ms = 0.0;
    std::string error;         // why the frame could not be tracked; empty when it was
};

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
