// Marker records from square candidates: sub-pixel edges and corners, then the
// template the interior matches.
#include <AR/ar.h>
#include <AR/param.h>

#include <algorithm>
#include <cmath>

#include "arBorderCheck.h"
#include "arDefaultTracker.h"
#include "arLimits.h"
#include "arLineFit.h"
#include "arSampling.h"
#include "arTracker.h"

using namespace velmora;

namespace {

// How far a fitted corner may lie from the contour corner it stands for. On a
// real marker the two agree within a pixel or two, a few more on small, steeply
// tilted markers whose contour corner is cut off (under 7 px on a 41 px side in
// our rendered frames, lens distortion and half-size processing included); two
// nearly parallel edges meet hundreds or thousands of pixels away instead. The
// limit lies well above the first and far below the second.
constexpr double kCornerSlackPixels = 4.0;    // pixel-level disagreement of any size of marker
constexpr double kCornerSlackShare  = 0.5;    // plus this share of the mean contour side

// Whether every fitted corner (ideal coordinates) lies near the contour corner
// it stands for, moved to ideal coordinates; false also for a non-finite corner.
bool cornersNearContour(const ARMarkerInfo2 &candidate, const double vertex[4][2],
                        const Lens &lens)
{
    int xs[4], ys[4];
    for (int k = 0; k < 4; ++k) {
        xs[k] = candidate.x_coord[candidate.vertex[k]];
        ys[k] = candidate.y_coord[candidate.vertex[k]];
    }
    double contour[4][2];
    lens.toIdeal(xs, ys, 4, &contour[0][0]);
    double perimeter = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double *a = contour[k], *b = contour[(k + 1) % 4];
        perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    const double limit = kCornerSlackPixels + kCornerSlackShare * perimeter / 4.0;
    for (int k = 0; k < 4; ++k) {
        const double distance =
            std::hypot(vertex[k][0] - contour[k][0], vertex[k][1] - contour[k][1]);
        if (!(distance <= limit)) return false;
    }
    return true;
}

// The candidate's edges in record; false when they cannot be fitted or a
// fitted corner strays from the contour's.
bool fitRecord(const ARMarkerInfo2 &candidate, const Lens &lens, ARMarkerInfo &record)
{
    if (fitEdgeLines(candidate.x_coord, candidate.y_coord, candidate.vertex, lens, record.line,
                     record.vertex) < 0)
        return false;
    return cornersNearContour(candidate, record.vertex, lens);
}

struct Quad {
    double corners[4][2];
};

Quad contourCorners(const ARMarkerInfo2 &candidate)
{
    Quad q;
    for (int k = 0; k < 4; ++k) {
        q.corners[k][0] = candidate.x_coord[candidate.vertex[k]];
        q.corners[k][1] = candidate.y_coord[candidate.vertex[k]];
    }
    return q;
}

// Corners in ideal coordinates as the frame shows them.
Quad observedCorners(const double vertex[4][2], const Lens &lens)
{
    Quad q;
    for (int k = 0; k < 4; ++k)
        lens.toObserved(vertex[k][0], vertex[k][1], &q.corners[k][0], &q.corners[k][1]);
    return q;
}

MatchModes matchModes(const Settings &s) { return {s.templateMatchingMode, s.matchingPCAMode}; }

void setMatch(const Match &match, ARMarkerInfo &record)
{
    record.id  = match.id;
    record.dir = match.dir;
    record.cf  = match.cf;
}

// The specified functions' records: the tracker's at the current settings,
// with the lens of the camera given; the record of the last detection says
// they were not refined.
ARMarkerInfo *defaultRecords(Tracker &t, ARUint8 *image, ARMarkerInfo2 *marker_info2,
                             int *marker_num, const ARParam &camera)
{
    int count = 0;
    buildMarkers(t, defaultFrame(image), marker_info2, *marker_num, Lens(camera.dist_factor),
                 Sampling::kContour, count);
    *marker_num = count;
    t.last.camera  = camera;
    t.last.refined = false;
    t.last.markers = count;
    return t.markers.data();
}

}  // namespace

// Fills records from the candidates in order, dropping those whose edges
// cannot be fitted or whose fitted corners stray from the contour, at most
// as many as the capacity of the candidate list.
Status velmora::buildMarkers(Tracker &t, const Frame &frame, const ARMarkerInfo2 *candidates,
                             int num, const Lens &lens, Sampling sampling, int &count)
{
    count = 0;
    const int places = std::clamp(num, 1, kSquareCapacity);
    const int tasks  = std::max(num, 0);
    if (!t.markers.reserve(static_cast<size_t>(places)) ||
        !t.built.reserve(static_cast<size_t>(std::max(tasks, 1))) ||
        !t.fitted.reserve(static_cast<size_t>(std::max(tasks, 1))))
        return Status::kNoMemory;
    const int        proc  = t.settings.imageProcMode;
    const MatchModes modes = matchModes(t.settings);
    // Each candidate on its own: its record depends on nothing else.
    const bool ran = runTasks(t, tasks, [&](int i) {
        const ARMarkerInfo2 &candidate = candidates[i];
        ARMarkerInfo &record = t.built[i];
        record.area   = candidate.area;
        record.pos[0] = candidate.pos[0];
        record.pos[1] = candidate.pos[1];
        t.fitted[i]   = fitRecord(candidate, lens, record);
        if (!t.fitted[i] || sampling != Sampling::kContour) return;
        if (t.settings.borderCheck && !mayBeMarker(frame, contourCorners(candidate).corners)) {
            setMatch(Match{}, record);
            return;
        }
        SamplePattern sample;
        setMatch(samplePattern(frame, proc, candidate.x_coord, candidate.y_coord,
                               candidate.vertex, sample)
                     ? matchSample(t.patterns.get(), sample, modes)
                     : kUniform,
                 record);
    });
    if (!ran) return Status::kNoMemory;
    for (int i = 0; i < tasks && count < kSquareCapacity; ++i)
        if (t.fitted[i]) t.markers[count++] = t.built[i];
    return Status::kDone;
}

bool velmora::identifyFromCorners(Tracker &t, const Frame &frame, const Lens &lens,
                                  ARMarkerInfo *markers, int num)
{
    const MatchModes modes = matchModes(t.settings);
    return runTasks(t, num, [&](int i) {
        if (t.settings.borderCheck &&
            !mayBeMarker(frame, observedCorners(markers[i].vertex, lens).corners)) {
            setMatch(Match{}, markers[i]);
            return;
        }
        SamplePattern sample;
        setMatch(samplePatternAt(frame, markers[i].vertex, lens, sample)
                     ? matchSample(t.patterns.get(), sample, modes)
                     : kUniform,
                 markers[i]);
    });
}

ARMarkerInfo *arGetMarkerInfo(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num)
{
    return defaultRecords(defaultTracker(1), image, marker_info2, marker_num, currentCamera());
}

ARMarkerInfo *arsGetMarkerInfo(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num,
                               int LorR)
{
    return defaultRecords(defaultTracker(LorR), image, marker_info2, marker_num,
                          currentStereoCamera(LorR));
}
