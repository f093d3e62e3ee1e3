// Tracker handles for tests and benchmarks: owning pointers, frames over
// rendered pictures, and detections copied out of the library's records so
// that runs can be compared bit for bit.
#pragma once

#include <AR/ar.h>
#include <AR/tracker.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "png_image.h"

namespace velmora {

struct TrackerDelete {
    void operator()(ARTracker *t) const { arTrackerDestroy(t); }
};
struct StoreRelease {
    void operator()(ARPatternStore *s) const { arPatternStoreRelease(s); }
};
using TrackerPtr = std::unique_ptr<ARTracker, TrackerDelete>;
using StorePtr   = std::unique_ptr<ARPatternStore, StoreRelease>;

inline ARTrackerFrame rgbFrame(const RgbImage &image)
{
    return {image.pixels.data(), image.width, image.height, static_cast<ptrdiff_t>(image.width) * 3,
            AR_PIXEL_FORMAT_RGB};
}

inline std::string dataFile(const std::string &name)
{
    return std::string(VELMORA_SOURCE_DIR "/Data/") + name;
}

// A marker with the pose asked of it (or the failure), as one detection gave them.
struct PosedMarker {
    ARMarkerInfo marker;
    double err        = -1.0;
    double conv[3][4] = {};
};

struct Detected {
    int status = 0;
    std::vector<PosedMarker> markers;
};

// Field by field: a record's padding bytes are not part of it.
inline bool sameMarker(const ARMarkerInfo &a, const ARMarkerInfo &b)
{
    return a.area == b.area && a.id == b.id && a.dir == b.dir &&
           std::memcmp(&a.cf, &b.cf, sizeof a.cf) == 0 &&
           std::memcmp(a.pos, b.pos, sizeof a.pos) == 0 &&
           std::memcmp(a.line, b.line, sizeof a.line) == 0 &&
           std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0;
}

inline bool samePosed(const PosedMarker &a, const PosedMarker &b)
{
    return sameMarker(a.marker, b.marker) && std::memcmp(&a.err, &b.err, sizeof a.err) == 0 &&
           std::memcmp(a.conv, b.conv, sizeof a.conv) == 0;
}

inline bool sameDetection(const Detected &a, const Detected &b)
{
    if (a.status != b.status || a.markers.size() != b.markers.size()) return false;
    for (size_t i = 0; i < a.markers.size(); i++)
        if (!samePosed(a.markers[i], b.markers[i])) return false;
    return true;
}

// The markers as returned, each identified one posed with pose(marker, conv)
// for an 80 mm square, in the order returned.
template <class Pose>
Detected copyDetection(int status, const ARMarkerInfo *markers, int count, Pose pose)
{
    Detected d;
    d.status = status;
    for (int i = 0; i < count; i++) {
        PosedMarker m;
        m.marker = markers[i];
        if (m.marker.id >= 0) m.err = pose(markers[i], m.conv);
        d.markers.push_back(m);
    }
    return d;
}

constexpr double kPoseWidth = 80.0;   // mm

// One frame through a tracker, with its poses.
inline Detected trackerDetection(ARTracker *t, const ARTrackerFrame &frame)
{
    ARMarkerInfo *markers = nullptr;
    int count             = 0;
    const int status      = arTrackerDetect(t, &frame, &markers, &count);
    return copyDetection(status, markers, count, [t](const ARMarkerInfo &m, double conv[3][4]) {
        const double center[2] = {0.0, 0.0};
        double err             = -1.0;
        return arTrackerGetTransMat(t, &m, center, kPoseWidth, conv, &err) == AR_TRACKER_OK ? err
                                                                                            : -1.0;
    });
}

}  // namespace velmora
