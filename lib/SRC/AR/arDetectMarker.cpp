// Turns a camera frame into identified markers: label the dark regions, keep the
// square ones, fit their edges and read their interiors, then smooth ids over time.
#include <AR/ar.h>

#include <array>

#include "arCornerRefine.h"
#include "arLastDetection.h"
#include "arLimits.h"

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

struct HistoryEntry {
    ARMarkerInfo marker;
    int count;
};

struct History {
    std::array<HistoryEntry, kMaxHistory> entries;
    int num = 0;
};

History prev_info;                   // arDetectMarker
std::array<History, 2> sprev_info;   // arsDetectMarker, indexed by LorR

CandidateList last_candidates;

// Which labeling, line fit and record array a detection uses.
struct Camera {
    bool stereo;
    int LorR;
};
constexpr Camera kSingleCamera = {false, 1};

// Moves the markers' lines and corners to the edges seen in the frame, with
// the camera's lens, when arCornerRefineMode asks for it.
void refineCorners(ARUint8 *dataPtr, Camera camera, ARMarkerInfo *markers, int num)
{
    const double *dist_factor = !camera.stereo ? arParam.dist_factor
                                : camera.LorR  ? arsParam.dist_factorL
                                               : arsParam.dist_factorR;
    refineMarkerCorners(dataPtr, dist_factor, markers, num);
}

// Steps shared by every driver: label, find square candidates, build the
// marker records and refine their corners. Null when labeling fails or
// arDetectSquareMax is out of range.
ARMarkerInfo *findMarkers(ARUint8 *dataPtr, int thresh, Camera camera, int &num)
{
    if (squaresKept() < 0) return nullptr;
    int label_num;
    int *area, *clip, *label_ref;
    double *pos;
    ARInt16 *limage =
        camera.stereo
            ? arsLabeling(dataPtr, thresh, &label_num, &area, &pos, &clip, &label_ref, camera.LorR)
            : arLabeling(dataPtr, thresh, &label_num, &area, &pos, &clip, &label_ref);
    if (limage == nullptr) return nullptr;   // more regions than labels

    last_candidates.candidates = arDetectMarker2(limage, label_num, label_ref, area, pos, clip,
                                                 arDetectAreaMax, arDetectAreaMin, kCornerFactor,
                                                 &last_candidates.count);
    num = last_candidates.count;
    ARMarkerInfo *markers =
        camera.stereo ? arsGetMarkerInfo(dataPtr, last_candidates.candidates, &num, camera.LorR)
                      : arGetMarkerInfo(dataPtr, last_candidates.candidates, &num);
    refineCorners(dataPtr, camera, markers, num);   // sub-pixel edges, when the mode asks
    return markers;
}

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
// entry ages out, unless another marker now lies at its place.
void persistLost(const History &history, ARMarkerInfo *markers, int &num)
{
    for (int e = 0; e < history.num && num < squaresKept(); ++e) {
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

int liteDetection(ARUint8 *dataPtr, int thresh, Camera camera, ARMarkerInfo **marker_info,
                  int *marker_num)
{
    *marker_num = 0;
    int num;
    ARMarkerInfo *markers = findMarkers(dataPtr, thresh, camera, num);
    if (markers == nullptr) return -1;
    forgetLowConfidence(markers, num);
    *marker_num  = num;
    *marker_info = markers;
    return 0;
}

}  // namespace

CandidateList velmora::lastDetectionCandidates()
{
    return last_candidates;
}

int arDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num)
{
    *marker_num = 0;
    int num;
    ARMarkerInfo *markers = findMarkers(dataPtr, thresh, kSingleCamera, num);
    if (markers == nullptr) return -1;

    inheritFromHistory(prev_info, markers, num);   // a weak frame keeps a strong id
    forgetLowConfidence(markers, num);
    ageHistory(prev_info);
    recordIdentified(prev_info, markers, num);
    persistLost(prev_info, markers, num);

    *marker_num  = num;
    *marker_info = markers;
    return 0;
}

int arDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num)
{
    return liteDetection(dataPtr, thresh, kSingleCamera, marker_info, marker_num);
}

int arsDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num,
                    int LorR)
{
    *marker_num = 0;
    if (LorR != 0 && LorR != 1) return -1;   // there is one history slot per camera
    int num;
    ARMarkerInfo *markers = findMarkers(dataPtr, thresh, {true, LorR}, num);
    if (markers == nullptr) return -1;

    History &history = sprev_info[LorR];
    inheritFromHistory(history, markers, num);
    forgetLowConfidence(markers, num);
    replaceSlot(history, markers, num);

    *marker_num  = num;
    *marker_info = markers;
    return 0;
}

int arsDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info,
                        int *marker_num, int LorR)
{
    return liteDetection(dataPtr, thresh, {true, LorR}, marker_info, marker_num);
}
