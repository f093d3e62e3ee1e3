// Turns labeled regions into square candidates: trace the outer boundary of
// every plausibly sized region, keep those whose contour splits into exactly
// four corners, and drop candidates nested in or duplicating a larger one.
#include <AR/ar.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "arDefaultTracker.h"
#include "arKernels.h"
#include "arLimits.h"
#include "arTracker.h"

// What the detection drivers keep.
int arDetectAreaMax   = velmora::kDefaultAreaMax;   // largest region worth tracing, frame pixels
int arDetectAreaMin   = velmora::kDefaultAreaMin;   // smallest one
int arDetectSquareMax = AR_SQUARE_MAX;

namespace {

using velmora::AreaLimits;
using velmora::kMaxChain;
using velmora::kMaxSquares;
using velmora::kSquareCapacity;
using velmora::Messages;
using velmora::Status;
using velmora::Tracker;
using velmora::WorkingSize;

constexpr int    kMaxSplits     = 6;      // split points one corner search may store, so
                                          // also the size of each split list
constexpr double kAreaPerSquare = 0.75;   // thresh = area / 0.75 * 0.01 * factor
constexpr double kCornerScale   = 0.01;

// Neighbour offsets, clockwise from straight up (y grows downwards): direction
// d + 1 is one step clockwise of d, and d + 4 its reverse.
constexpr int kNeighbours = 8;
constexpr std::array<int, kNeighbours> kNeighbourDx = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::array<int, kNeighbours> kNeighbourDy = {-1, -1, 0, 1, 1, 1, 0, -1};

// After a step in direction d, the search for the next boundary point starts
// one step clockwise past the point it came from (d + 4) and turns clockwise,
// so the region stays on the same side of the trace.
constexpr int kRestartTurn = 5;
// The trace starts at the first region pixel of the region's top row, with
// nothing above it or to its left; it starts as if it had arrived moving
// down-left (5), so that the first search begins at the right-hand neighbour.
constexpr int kStartArrival = 5;
static_assert((kStartArrival + kRestartTurn) % kNeighbours == 2, "first look to the right");

// Every point of a contour lies within kMaxChain steps of every other, so
// coordinate differences stay below kMaxChain, and the squared distances and
// chord products below stay exact in int.
static_assert(2LL * kMaxChain * kMaxChain < INT_MAX, "contour sums must fit an int");

int squaredDistance(int x0, int y0, int x1, int y1)
{
    const int dx = x1 - x0, dy = y1 - y0;
    return dx * dx + dy * dy;
}

// What the corner search maximises over a stretch of contour, of a point's
// offset (dx, dy) from a reference point: its squared distance, or
// |a dx + b dy|, its distance from the line a x + b y + c = 0 through the
// reference point times sqrt(a a + b b).
struct Measure {
    bool chord;
    int  a, b;

    int of(int dx, int dy) const { return chord ? std::abs(a * dx + b * dy) : dx * dx + dy * dy; }
};

// Points per AVX2 step; shorter stretches are searched one by one.
constexpr int kLanes = 8;

// Index among first..last (first - 1 when empty) of the point of the largest
// measure from (x0, y0), the earliest on ties; best receives that measure.
int largestScalar(const int *x, const int *y, int first, int last, int x0, int y0, Measure m,
                  int &best)
{
    int at = first - 1;
    best   = -1;
    for (int i = first; i <= last; i++) {
        const int d = m.of(x[i] - x0, y[i] - y0);
        if (d > best) {
            best = d;
            at   = i;
        }
    }
    return at;
}

// The same, eight points at a time: each lane keeps the earliest of its
// largest, and of the lanes holding the overall largest the one earliest in
// the contour wins; the points left over go on one by one.
__attribute__((target("avx2"))) int largestAvx2(const int *x, const int *y, int first, int last,
                                                int x0, int y0, Measure m, int &best)
{
    const __m256i vx0 = _mm256_set1_epi32(x0), vy0 = _mm256_set1_epi32(y0);
    const __m256i va = _mm256_set1_epi32(m.a), vb = _mm256_set1_epi32(m.b);
    const __m256i step = _mm256_set1_epi32(kLanes);
    __m256i index =
        _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i lane_best = _mm256_set1_epi32(-1), lane_at = index;
    int i = first;
    for (; i + kLanes - 1 <= last; i += kLanes) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i));
        const __m256i py = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y + i));
        const __m256i dx = _mm256_sub_epi32(px, vx0), dy = _mm256_sub_epi32(py, vy0);
        const __m256i d  = m.chord ? _mm256_abs_epi32(_mm256_add_epi32(_mm256_mullo_epi32(va, dx),
                                                                       _mm256_mullo_epi32(vb, dy)))
                                   : _mm256_add_epi32(_mm256_mullo_epi32(dx, dx),
                                                      _mm256_mullo_epi32(dy, dy));
        const __m256i larger = _mm256_cmpgt_epi32(d, lane_best);
        lane_best = _mm256_blendv_epi8(lane_best, d, larger);
        lane_at   = _mm256_blendv_epi8(lane_at, index, larger);
        index     = _mm256_add_epi32(index, step);
    }
    alignas(32) int values[kLanes], places[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i *>(values), lane_best);
    _mm256_store_si256(reinterpret_cast<__m256i *>(places), lane_at);
    int at = first - 1;
    best   = -1;
    for (int k = 0; k < kLanes; k++) {
        if (values[k] > best || (values[k] == best && places[k] < at)) {
            best = values[k];
            at   = places[k];
        }
    }
    int rest_best;
    const int rest = largestScalar(x, y, i, last, x0, y0, m, rest_best);
    if (rest_best > best) {
        best = rest_best;
        at   = rest;
    }
    return at;
}

int largest(const int *x, const int *y, int first, int last, int x0, int y0, Measure m, int &best)
{
    if (last - first + 1 >= kLanes && velmora::usesAvx2())
        return largestAvx2(x, y, first, last, x0, y0, m, best);
    return largestScalar(x, y, first, last, x0, y0, m, best);
}

// Index among first..last of the point farthest from (sx, sy); the earliest on ties.
int farthestPoint(const int *x, const int *y, int first, int last, int sx, int sy)
{
    int distance;
    return largest(x, y, first, last, sx, sy, {false, 0, 0}, distance);
}

// Why a contour could not be traced, as the messages "??? 1" to "??? 3" number it.
constexpr int kNoStartPixel  = 1;   // an empty box, or no pixel of the label on its top row
constexpr int kSinglePixel   = 2;
constexpr int kChainTooLong  = 3;

bool boxInsideImage(const int *clip, WorkingSize size)
{
    return clip[0] >= 0 && clip[1] < size.xsize && clip[2] >= 0 && clip[2] < size.ysize;
}

// Index among st + 1..ed - 1 of the point farthest from the chord st-ed (the
// earliest on ties), and its |a x + b y + c| with a x + b y + c = 0 the chord.
// Taken relative to point st the sum needs no constant term and fits an int.
int farthestFromChord(const int *x, const int *y, int st, int ed, int &dmax)
{
    const Measure chord = {true, y[ed] - y[st], x[st] - x[ed]};
    return largest(x, y, st + 1, ed - 1, x[st], y[st], chord, dmax);
}

// Appends to vertex the points between st and ed that stand farther than
// sqrt(thresh) from the chord, splitting recursively, in contour order.
int appendSplitPoints(const int *x_coord, const int *y_coord, int st, int ed, double thresh,
                      int *vertex, int *vnum)
{
    if (ed - st < 2) return 0;   // no point in between: nothing to split at
    int       dmax;
    const int v    = farthestFromChord(x_coord, y_coord, st, ed, dmax);
    const int a    = y_coord[ed] - y_coord[st], b = x_coord[st] - x_coord[ed];
    const int norm = a * a + b * b;
    if (norm == 0) return 0;   // the chord's ends coincide
    // The largest |a x + b y + c| is the largest square of it.
    const double distance = static_cast<double>(dmax) * static_cast<double>(dmax) / norm;
    if (!(distance > thresh)) return 0;

    if (appendSplitPoints(x_coord, y_coord, st, v, thresh, vertex, vnum) < 0) return -1;
    if (*vnum >= kMaxSplits) return -1;
    vertex[*vnum] = v;
    (*vnum)++;
    return appendSplitPoints(x_coord, y_coord, v, ed, thresh, vertex, vnum);
}

// Both halves of [first, last] split at exactly one point each.
bool oneSplitEach(const int *x, const int *y, int first, int mid, int last, double thresh,
                  int &s1, int &s2)
{
    int wv1[kMaxSplits], wv2[kMaxSplits];
    int wvnum1 = 0, wvnum2 = 0;
    if (appendSplitPoints(x, y, first, mid, thresh, wv1, &wvnum1) < 0) return false;
    if (appendSplitPoints(x, y, mid, last, thresh, wv2, &wvnum2) < 0) return false;
    if (wvnum1 != 1 || wvnum2 != 1) return false;
    s1 = wv1[0];
    s2 = wv2[0];
    return true;
}

// Sets vertex to the four corners and the end of the contour x, y of n points
// when it splits into exactly four straight sides; -1 when it does not.
int findFourCorners(int area, const int *x, const int *y, int n, double factor, int *vertex)
{
    const int    v1     = farthestPoint(x, y, 1, n - 2, x[0], y[0]);
    const double thresh = area / kAreaPerSquare * kCornerScale * factor;

    int wv1[kMaxSplits], wv2[kMaxSplits];
    int wvnum1 = 0, wvnum2 = 0;
    if (appendSplitPoints(x, y, 0, v1, thresh, wv1, &wvnum1) < 0) return -1;
    if (appendSplitPoints(x, y, v1, n - 1, thresh, wv2, &wvnum2) < 0) return -1;

    auto accept = [&](int c1, int c2, int c3) {
        const int corners[5] = {0, c1, c2, c3, n - 1};
        std::copy(corners, corners + 5, vertex);
        return 0;
    };
    if (wvnum1 == 1 && wvnum2 == 1) return accept(wv1[0], v1, wv2[0]);
    int s1, s2;
    if (wvnum1 > 1 && wvnum2 == 0) {   // the three other corners lie before v1
        if (!oneSplitEach(x, y, 0, v1 / 2, v1, thresh, s1, s2)) return -1;
        return accept(s1, s2, v1);
    }
    if (wvnum1 == 0 && wvnum2 > 1) {   // the three other corners lie after v1
        if (!oneSplitEach(x, y, v1, (v1 + n - 1) / 2, n - 1, thresh, s1, s2)) return -1;
        return accept(v1, s1, s2);
    }
    return -1;
}

bool touchesScannedBorder(const int *clip, WorkingSize size)
{
    return clip[0] == 1 || clip[1] == size.xsize - 2 || clip[2] == 1 ||
           clip[3] == size.ysize - 2;
}

// Marks (area 0) candidate j or i when its centroid lies within half the side
// of the larger one; of two equal ones the earlier (i) is marked.
void markNestedPair(ARMarkerInfo2 &a, ARMarkerInfo2 &b)
{
    const double dx = a.pos[0] - b.pos[0], dy = a.pos[1] - b.pos[1];
    const double d  = dx * dx + dy * dy;
    if (a.area > b.area) {
        if (d < a.area / 4) b.area = 0;
    } else if (d < b.area / 4) {
        a.area = 0;
    }
}

// Marks every candidate nested in a larger one, pairs in list order.
void markNested(ARMarkerInfo2 *list, int count)
{
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++) markNestedPair(list[i], list[j]);
}

// Copies what a candidate holds, not the whole contour storage.
void moveCandidate(ARMarkerInfo2 &to, const ARMarkerInfo2 &from)
{
    to.area      = from.area;
    to.pos[0]    = from.pos[0];
    to.pos[1]    = from.pos[1];
    to.coord_num = from.coord_num;
    std::copy(from.x_coord, from.x_coord + from.coord_num, to.x_coord);
    std::copy(from.y_coord, from.y_coord + from.coord_num, to.y_coord);
    std::copy(from.vertex, from.vertex + 5, to.vertex);
}

int removeMarked(ARMarkerInfo2 *list, int count)
{
    int kept = 0;
    for (int i = 0; i < count; i++) {
        if (list[i].area == 0) continue;
        if (kept != i) moveCandidate(list[kept], list[i]);
        kept++;
    }
    return kept;
}

// Marks the candidate with the smallest area, the latest of equal ones.
void markSmallest(ARMarkerInfo2 *list, int count)
{
    int smallest = 0;
    for (int i = 1; i < count; i++)
        if (list[i].area <= list[smallest].area) smallest = i;
    list[smallest].area = 0;
}

// Moves x[first..n-1] to the front, in order, the rest after them.
void rotateToFront(int *x, int first, int n, int *spare)
{
    std::memcpy(spare, x, sizeof *x * first);
    std::memmove(x, x + first, sizeof *x * (n - first));
    std::memcpy(x + n - first, spare, sizeof *x * first);
}

// Traces region `label` (bounding box clip) into x and y, each with room for
// kMaxChain points; 0 with n the points, or why it could not.
int traceInto(const ARInt16 *limage, WorkingSize size, const int *label_ref, int label,
              const int *clip, int *x, int *y, int &n_out)
{
    if (clip[0] > clip[1] || !boxInsideImage(clip, size)) return kNoStartPixel;

    const ARInt16 *top = limage + static_cast<std::ptrdiff_t>(clip[2]) * size.xsize;
    int            sx  = clip[0];
    while (sx <= clip[1] && !(top[sx] > 0 && label_ref[top[sx] - 1] == label)) sx++;
    if (sx > clip[1]) return kNoStartPixel;
    const int sy = clip[2];

    std::array<std::ptrdiff_t, kNeighbours> offset;
    for (int d = 0; d < kNeighbours; d++)
        offset[d] = static_cast<std::ptrdiff_t>(kNeighbourDy[d]) * size.xsize + kNeighbourDx[d];
    const ARInt16 *p = top + sx;
    x[0] = sx;
    y[0] = sy;
    int n = 1, dir = kStartArrival, px = sx, py = sy;
    // The point farthest from the first, the earliest of equally far ones:
    // the contour will start there, so that a corner, not the middle of an
    // edge, is point 0.
    int far = 0, far_dist = -1;
    // Only the first point can lack a neighbour: every later one has the one
    // it came from, so the search around it always ends.
    if (std::none_of(offset.begin(), offset.end(), [p](std::ptrdiff_t o) { return p[o] > 0; }))
        return kSinglePixel;
    while (true) {
        dir = (dir + kRestartTurn) & (kNeighbours - 1);
        while (!(p[offset[dir]] > 0)) dir = (dir + 1) & (kNeighbours - 1);
        p += offset[dir];
        px += kNeighbourDx[dir];
        py += kNeighbourDy[dir];
        if (px == sx && py == sy) break;
        x[n] = px;
        y[n] = py;
        const int d = squaredDistance(sx, sy, px, py);
        if (d > far_dist) {
            far_dist = d;
            far      = n;
        }
        n++;
        if (n == kMaxChain - 1) return kChainTooLong;
    }

    std::array<int, kMaxChain> spare;
    rotateToFront(x, far, n, spare.data());
    rotateToFront(y, far, n, spare.data());
    x[n]  = x[0];
    y[n]  = y[0];
    n_out = n + 1;
    return 0;
}

// What candidate search reads: the labeling's image and tables, and the
// limits in label-image pixels.
struct Search {
    const velmora::Regions &regions;
    WorkingSize size;
    int         area_min, area_max;
    double      factor;
    Messages    messages;
};

// Whether label l is of a size to trace and clear of the scanned border.
bool worthTracing(const Search &s, int l)
{
    const int a = s.regions.area[l - 1];
    return a >= s.area_min && a <= s.area_max &&
           !touchesScannedBorder(&s.regions.clip[4 * (l - 1)], s.size);
}

// Traces label l into x and y (room for kMaxChain points each); true, with
// its n points and vertex, when it is a square of a size worth keeping.
bool traceSquare(const Search &s, int l, int *x, int *y, int &n, int *vertex)
{
    if (!worthTracing(s, l)) return false;
    const velmora::Regions &r = s.regions;
    const int failure = traceInto(r.limage, s.size, r.label_ref, l, &r.clip[4 * (l - 1)], x, y, n);
    if (failure != 0) {
        if (s.messages == Messages::kPrinted) std::printf("??? %d\n", failure);
        return false;
    }
    return findFourCorners(r.area[l - 1], x, y, n, s.factor, vertex) >= 0;
}

void setRegion(const Search &s, int l, ARMarkerInfo2 &record)
{
    record.area   = s.regions.area[l - 1];
    record.pos[0] = s.regions.pos[2 * (l - 1)];
    record.pos[1] = s.regions.pos[2 * (l - 1) + 1];
}

// Traces label l into record; true when it is a square of a size worth keeping.
bool traceCandidate(const Search &s, int l, ARMarkerInfo2 &record)
{
    if (!traceSquare(s, l, record.x_coord, record.y_coord, record.coord_num, record.vertex))
        return false;
    setRegion(s, l, record);
    return true;
}

// The first `limit` candidates in label order, less the nested ones: how
// detection has always chosen its default 30.
template <class Trace>
int firstCandidates(const Search &s, ARMarkerInfo2 *list, int limit, Trace &&trace)
{
    int count = 0;
    for (int l = 1; l <= s.regions.label_num && count < limit; l++)
        if (trace(l, list[count])) count++;
    markNested(list, count);
    return removeMarked(list, count);
}

// The largest `limit` candidates that are not nested, in label order. Every
// label is examined; the list stays free of nested pairs as it grows, so a
// newcomer is only compared with those kept, and when one more is kept than
// there are places the smallest leaves (list has limit + 1 places).
template <class Trace>
int largestCandidates(const Search &s, ARMarkerInfo2 *list, int limit, Trace &&trace)
{
    int count = 0;
    for (int l = 1; l <= s.regions.label_num; l++) {
        if (!trace(l, list[count])) continue;
        for (int i = 0; i < count; i++) markNestedPair(list[i], list[count]);
        count = removeMarked(list, count + 1);
        if (count <= limit) continue;
        markSmallest(list, count);
        count = removeMarked(list, count);
    }
    return count;
}

// Traced candidates of labels first..last - 1, in label order, into band.
void traceBand(const Search &s, int first, int last, velmora::TracedBand &band)
{
    band.found.clear();
    size_t used = 0;
    for (int l = first; l < last; l++) {
        if (!worthTracing(s, l)) continue;
        if (band.x.size() < used + kMaxChain) {
            band.x.resize(used + kMaxChain);
            band.y.resize(used + kMaxChain);
        }
        velmora::TracedBand::Found f;
        if (!traceSquare(s, l, &band.x[used], &band.y[used], f.coord_num, f.vertex.data()))
            continue;
        f.label = l;
        f.first = used;
        band.found.push_back(f);
        used += static_cast<size_t>(f.coord_num);
    }
}

// Hands out the bands' candidates label by label, as traceCandidate would
// have traced them, to the sequential choice.
class TracedCandidates {
public:
    TracedCandidates(const Search &s, const std::vector<velmora::TracedBand> &bands, size_t used)
        : search_(s), bands_(bands), used_(used)
    {
    }

    bool operator()(int l, ARMarkerInfo2 &record)
    {
        while (band_ < used_ && next_ == bands_[band_].found.size()) {
            band_++;
            next_ = 0;
        }
        if (band_ == used_) return false;
        const velmora::TracedBand        &b = bands_[band_];
        const velmora::TracedBand::Found &f = b.found[next_];
        if (f.label != l) return false;
        next_++;
        setRegion(search_, l, record);
        record.coord_num = f.coord_num;
        std::copy(&b.x[f.first], &b.x[f.first] + f.coord_num, record.x_coord);
        std::copy(&b.y[f.first], &b.y[f.first] + f.coord_num, record.y_coord);
        std::copy(f.vertex.begin(), f.vertex.end(), record.vertex);
        return true;
    }

private:
    const Search                          &search_;
    const std::vector<velmora::TracedBand> &bands_;
    size_t band_ = 0, next_ = 0;
    size_t used_;
};

// Labels worth tracing below which the workers cost more than they save: on
// a 640 x 480 desk (33 of them) 4 threads take twice as long as one, on
// 1920 x 1080 with 100 markers (115) a tenth less, at 3840 x 2160 a quarter.
constexpr int kMinLabelsForThreads = 96;
constexpr int kBandsPerThread      = 4;   // more bands than threads even out their work

int labelsWorthTracing(const Search &s)
{
    int n = 0;
    for (int l = 1; l <= s.regions.label_num; l++) n += worthTracing(s, l);
    return n;
}

// The choice of choose(trace) with every label traced beforehand on the
// tracker's threads, so that it makes the choice it makes on one.
template <class Choose>
Status chooseTracedOnThreads(Tracker &t, const Search &s, int threads, Choose &&choose, int &count)
{
    const int label_num = s.regions.label_num;
    const int bands     = std::min(threads * kBandsPerThread, label_num);
    std::atomic<bool> failed{false};
    try {
        if (t.traced.size() < static_cast<size_t>(bands)) t.traced.resize(bands);
    } catch (const std::bad_alloc &) {
        return Status::kNoMemory;
    }
    const bool ran = velmora::runTasks(t, bands, [&](int b) {
        const int first = 1 + static_cast<int>(static_cast<long long>(label_num) * b / bands);
        const int last  = 1 + static_cast<int>(static_cast<long long>(label_num) * (b + 1) / bands);
        try {
            traceBand(s, first, last, t.traced[b]);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    });
    if (!ran || failed) return Status::kNoMemory;
    count = choose(TracedCandidates(s, t.traced, static_cast<size_t>(bands)));
    return Status::kDone;
}

void scaleToFrame(ARMarkerInfo2 &m, int step)
{
    m.area *= step * step;
    m.pos[0] *= step;
    m.pos[1] *= step;
    for (int k = 0; k < m.coord_num; k++) {
        m.x_coord[k] *= step;
        m.y_coord[k] *= step;
    }
}

// squareMax when it lies in 0..kSquareCapacity; -1 otherwise.
int squaresKept(const velmora::Settings &settings)
{
    const int n = settings.squareMax;
    return n >= 0 && n <= kSquareCapacity ? n : -1;
}

}  // namespace

namespace velmora {

Status findCandidates(Tracker &t, const Regions &regions, WorkingSize size, AreaLimits limits,
                      int &count)
{
    count = 0;
    const int limit = squaresKept(t.settings);
    // One place more than kept: a candidate is traced there before it is known
    // whether it displaces a kept one. Never empty, so the list always exists.
    if (!t.candidates.reserve(static_cast<size_t>(std::max(limit, 0)) + 1)) return Status::kNoMemory;
    if (limit < 0) return Status::kBadSquareMax;
    limits.area_max = workingArea(limits.area_max, size);   // limits are given in frame pixels
    limits.area_min = workingArea(limits.area_min, size);
    const Search   search = {regions, size, limits.area_min, limits.area_max, limits.factor,
                             t.messages};
    ARMarkerInfo2 *list   = t.candidates.data();
    auto choose = [&](auto &&trace) {
        return limit <= kMaxSquares ? firstCandidates(search, list, limit, trace)
                                    : largestCandidates(search, list, limit, trace);
    };
    const int threads = std::min(t.settings.threads, kMaxThreads);
    if (threads > 1 && t.messages == Messages::kSilent &&
        labelsWorthTracing(search) >= kMinLabelsForThreads) {
        const Status traced = chooseTracedOnThreads(t, search, threads, choose, count);
        if (traced != Status::kDone) return traced;
    } else {
        count = choose([&](int l, ARMarkerInfo2 &m) { return traceCandidate(search, l, m); });
    }
    if (size.step == 2) {
        for (int i = 0; i < count; i++) scaleToFrame(list[i], size.step);
    }
    return Status::kDone;
}

int traceContour(const ARInt16 *limage, WorkingSize size, const int *label_ref, int label,
                 const int *clip, ARMarkerInfo2 &record)
{
    return traceInto(limage, size, label_ref, label, clip, record.x_coord, record.y_coord,
                     record.coord_num);
}

}  // namespace velmora

// Keeps at most arDetectSquareMax candidates; none when it is out of range.
ARMarkerInfo2 *arDetectMarker2(ARInt16 *limage, int label_num, int *label_ref, int *warea,
                               double *wpos, int *wclip, int area_max, int area_min,
                               double factor, int *marker_num)
{
    Tracker &t = velmora::defaultTracker(1);
    const velmora::Regions regions = {limage, label_num, label_ref, warea, wpos, wclip};
    const WorkingSize size = velmora::workingSize(arImXsize, arImYsize, arImageProcMode);
    velmora::findCandidates(t, regions, size, {area_max, area_min, factor}, *marker_num);
    return t.candidates.data();
}

int arGetContour(ARInt16 *limage, int *label_ref, int label, int *clip,
                 ARMarkerInfo2 *marker_info2)
{
    const WorkingSize size = velmora::workingSize(arImXsize, arImYsize, arImageProcMode);
    const int failure = velmora::traceContour(limage, size, label_ref, label, clip, *marker_info2);
    if (failure == 0) return 0;
    std::printf("??? %d\n", failure);
    return -1;
}
