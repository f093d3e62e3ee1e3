// Turns a camera frame into identified markers: label the dark regions, keep the
// square ones, fit their edges and read their interiors, then smooth ids over time.
#include <AR/ar.h>

#include <algorithm>
#include <cstring>

#include "arDefaultTracker.h"
#include "arLimits.h"
#include "arTracker.h"

using namespace velmora;

namespace {

constexpr double kCornerFactor      = 1.0;
constexpr double kAreaRatioMin      = 0.7;      // area ratios still taken as the same marker
constexpr double kAreaRatioMax      = 1.43;
constexpr double kPositionLimit     = 0.5;      // squared centre shift per pixel of area
constexpr double kInitialBestPlace  = 10.0;
constexpr double kInitialBestCorner = 100000000.0;
constexpr double kConfidenceLimit   = 0.5;      // below this an identification is not trusted
constexpr int    kHistoryAgeLimit   = 3;        // calls an entry outlives its last refresh, plus one

// Whether a remembered marker and a current one may be the same marker: similar
// area and a centre close for their size. place receives the position value.
bool mayBeSame(const ARMarkerInfo &remembered, const ARMarkerInfo &m, double &place)
{
    const double ratio = static_cast<double>(remembered.area) / m.area;
    if (ratio < kAreaRatioMin || ratio > kAreaRatioMax) return false;
    const double dx = m.pos[0] - remembered.pos[0];
    const double dy = m.pos[1] - remembered.pos[1];
    place = (dx * dx + dy * dy) / m.area;
    return place < kPositionLimit;
}

// The rotation that best lays the remembered corners on the marker's, as a
// template direction; -1 when no alignment is close enough.
int alignedDir(const ARMarkerInfo &remembered, const ARMarkerInfo &m)
{
    double best = kInitialBestCorner;
    int dir = -1;
    for (int s = 0; s < 4; ++s) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            const double *a = remembered.vertex[k];
            const double *b = m.vertex[(s + k) % 4];
            sum += (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
        }
        if (sum < best) {
            best = sum;
            dir = (remembered.dir - s + 4) % 4;
        }
    }
    return dir;
}

// A weak identification of a marker takes over the stronger one remembered at its place.
void inheritFromHistory(const History &history, ARMarkerInfo *markers, int num)
{
    for (int e = 0; e < history.num; ++e) {
        const ARMarkerInfo &remembered = history.entries[e].marker;
        double best = kInitialBestPlace;
        ARMarkerInfo *chosen = nullptr;
        for (int i = 0; i < num; ++i) {
            double place;
            if (mayBeSame(remembered, markers[i], place) && place < best) {
                best = place;
                chosen = &markers[i];
            }
        }
        if (chosen == nullptr || !(remembered.cf > chosen->cf)) continue;
        chosen->cf  = remembered.cf;
        chosen->id  = remembered.id;
        chosen->dir = alignedDir(remembered, *chosen);
    }
}

void forgetLowConfidence(ARMarkerInfo *markers, int num)
{
    for (int i = 0; i < num; ++i)
        if (markers[i].cf < kConfidenceLimit) markers[i].id = -1;
}

void ageHistory(History &history)
{
    int kept = 0;
    for (int e = 0; e < history.num; ++e) {
        HistoryEntry entry = history.entries[e];
        if (++entry.count > kHistoryAgeLimit) continue;
        history.entries[kept++] = entry;
    }
    history.num = kept;
}

// Refreshes or adds one entry per identified marker; the history keeps one entry per id.
void recordIdentified(History &history, const ARMarkerInfo *markers, int num)
{
    for (int i = 0; i < num; ++i) {
        if (markers[i].id < 0) continue;
        int e = 0;
        while (e < history.num && history.entries[e].marker.id != markers[i].id) ++e;
        if (e == history.num) {
            if (history.num == kMaxHistory) continue;
            ++history.num;
        }
        history.entries[e] = {markers[i], 1};
    }
}

// A marker lost in this frame stays in the output, as last recorded, until its
// entry ages out, unless another marker now lies at its place; at most `places`.
void persistLost(const History &history, ARMarkerInfo *markers, int &num, int places)
{
    for (int e = 0; e < history.num && num < places; ++e) {
        const ARMarkerInfo &remembered = history.entries[e].marker;
        bool present = false;
        for (int i = 0; i < num && !present; ++i) {
            double place;
            present = mayBeSame(remembered, markers[i], place);
        }
        if (!present) markers[num++] = remembered;
    }
}

// The stereo history holds just the identified markers of the camera's last call.
void replaceSlot(History &history, const ARMarkerInfo *markers, int num)
{
    history.num = 0;
    for (int i = 0; i < num && history.num < kMaxHistory; ++i)
        if (markers[i].id >= 0) history.entries[history.num++] = {markers[i], 1};
}

// Steps shared by every driver: label, find square candidates, build the
// marker records, and, in the refinement mode, refine their corners and
// identify them from those, with the tracker's camera.
Status findMarkers(Tracker &t, const Frame &frame, int thresh, ARUint8 *picture, int &num)
{
    const AwakeWorkers awake(t);
    Regions regions;
    const Status labeled = label(t, frame, thresh, picture, regions);
    if (labeled != Status::kDone) return labeled;

    const Settings   &s    = t.settings;
    const WorkingSize size = workingSize(frame, s.imageProcMode);
    int candidates;
    const Status found = findCandidates(t, regions, size, {s.areaMax, s.areaMin, kCornerFactor},
                                        candidates);
    if (found != Status::kDone) return found;
    t.last.candidates = candidates;
    const bool refine = refinesCorners(s);
    const Lens lens   = t.lens ? Lens(*t.lens) : Lens(t.camera.dist_factor);
    const Status built = buildMarkers(t, frame, t.candidates.data(), candidates, lens,
                                      refine ? Sampling::kCorners : Sampling::kContour, num);
    if (built != Status::kDone || !refine) return built;
    // Sub-pixel edges, and the interior read between them: a small marker's
    // contour corners sit a pixel or two off, enough to misread its cells.
    ARMarkerInfo *markers = t.markers.data();
    const bool refined = runTasks(t, num, [&](int i) {
        refineMarkerCorners(frame, lens, size.step, &markers[i], 1);
    });
    if (!refined || !identifyFromCorners(t, frame, lens, markers, num))
        return Status::kNoMemory;
    return Status::kDone;
}

// How the record's markers are matched with a marker handed back: the fields
// detection measured, not the identification a caller may have changed.
bool sameMeasurement(const ARMarkerInfo &a, const ARMarkerInfo &b)
{
    return a.area == b.area && std::memcmp(a.pos, b.pos, sizeof a.pos) == 0 &&
           std::memcmp(a.line, b.line, sizeof a.line) == 0 &&
           std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0;
}

// The default driver of LorR's camera, as the specified functions run it.
int defaultDetection(ARUint8 *dataPtr, int thresh, int LorR, const ARParam &camera, HistoryUse use,
                     History *history, ARMarkerInfo **marker_info, int *marker_num)
{
    *marker_num = 0;
    Tracker &t = defaultTracker(LorR);
    t.camera   = camera;
    ARUint8 *picture;
    if (!defaultLabelingInput(dataPtr, LorR, picture)) return -1;
    int num;
    if (detectMarkers(t, defaultFrame(dataPtr), thresh, picture, use, history, num) !=
        Status::kDone)
        return -1;
    setLastDefaultDetector(t);
    *marker_num  = num;
    *marker_info = t.markers.data();
    return 0;
}

}  // namespace

// A failed detection leaves the markers and the record of the last one as
// they were (the candidates only when it failed before tracing them).
Status velmora::detectMarkers(Tracker &t, const Frame &frame, int threshold, ARUint8 *picture,
                              HistoryUse use, History *history, int &num)
{
    num = 0;
    const int places = t.settings.squareMax;
    if (places < 0 || places > kSquareCapacity) return Status::kBadSquareMax;
    if (!t.markers.reserve(static_cast<size_t>(std::max(places, 1)))) return Status::kNoMemory;

    int found;
    const Status status = findMarkers(t, frame, threshold, picture, found);
    if (status != Status::kDone) return status;
    ARMarkerInfo *markers = t.markers.data();
    if (use != HistoryUse::kNone) inheritFromHistory(*history, markers, found);   // a weak frame keeps a strong id
    forgetLowConfidence(markers, found);
    if (use == HistoryUse::kSmoothed) {
        ageHistory(*history);
        recordIdentified(*history, markers, found);
        persistLost(*history, markers, found, places);
    } else if (use == HistoryUse::kSlot) {
        replaceSlot(*history, markers, found);
    }

    t.last = {true, t.camera, t.lens, refinesCorners(t.settings), t.settings.fittingMode,
              t.settings.imageProcMode, frame.xsize, frame.ysize, threshold, t.last.candidates,
              found};
    num = found;
    return Status::kDone;
}

bool velmora::fromLastDetection(const Tracker &t, const ARMarkerInfo &marker)
{
    for (int i = 0; i < t.last.markers; ++i)
        if (sameMeasurement(t.markers[i], marker)) return true;
    return false;
}

int arDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num)
{
    return defaultDetection(dataPtr, thresh, 1, currentCamera(), HistoryUse::kSmoothed,
                            &defaultTracker(1).history, marker_info, marker_num);
}

int arDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num)
{
    return defaultDetection(dataPtr, thresh, 1, currentCamera(), HistoryUse::kNone, nullptr,
                            marker_info, marker_num);
}

int arsDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num,
                    int LorR)
{
    *marker_num = 0;
    if (LorR != 0 && LorR != 1) return -1;   // there is one history slot per camera
    return defaultDetection(dataPtr, thresh, LorR, currentStereoCamera(LorR), HistoryUse::kSlot,
                            &stereoHistory(LorR), marker_info, marker_num);
}

int arsDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info,
                        int *marker_num, int LorR)
{
    return defaultDetection(dataPtr, thresh, LorR, currentStereoCamera(LorR), HistoryUse::kNone,
                            nullptr, marker_info, marker_num);
}
