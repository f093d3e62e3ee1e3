// The candidate search against a plain version of itself (indices recomputed
// at every step, 64-bit chord distances, the contour turned with std::rotate):
// every label's contour, and the candidates kept, bit for bit, on cluttered
// frames of several sizes, both processing modes and both ways of choosing
// the candidates, and on frames of awkward shapes; on each kernel path the
// processor has.
#include <AR/ar.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arKernels.h"
#include "busy_scene.h"
#include "dark_frame.h"

namespace velmora {
namespace {

constexpr int kNotTraced = 0;   // what plainTrace gives when the contour is whole

// x and y run in parallel. A whole contour starts at the point farthest from where tracing began
// and ends with a copy of it; after a failure the points are unfinished and are not to be used.
struct Contour {
    int              failure = kNotTraced;   // 1 to 3, as the messages "??? n" number them
    std::vector<int> x, y;
};

// The vertex entries are indices into x and y. The first is 0 and the last is the closing copy, so
// both name the same corner. An area of 0 marks a candidate for removal.
struct Candidate {
    int              area;
    double           pos[2];
    std::vector<int> x, y;
    int              vertex[5];
};

// The image the labels were made of, and what the candidate search is asked
// for: areas in frame pixels, and in those of the labeled image.
struct Search {
    // Held by reference: copies of a Search share the same labels, which must outlive them all.
    const Labels &labels;
    // Size of the labeled image, and how many frame pixels one of its pixels spans each way: 2 in
    // half-size mode, otherwise 1.
    int           xsize, ysize, step;
    int           frame_area_max, frame_area_min;
    int           area_max, area_min;
    double        factor;
};

// The eight neighbours clockwise from straight up, with y growing downwards. Adding 4 modulo 8
// turns a direction round.
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

int plainFarthest(const std::vector<int> &x, const std::vector<int> &y, int first, int last,
                  int sx, int sy)
{
    int       best      = first - 1;
    // Starting below zero lets the first point win even at distance 0. The strict comparison keeps
    // the earliest of equally far points, and an empty range gives first - 1.
    long long best_dist = -1;
    for (int i = first; i <= last; i++) {
        const long long dx = x[i] - sx, dy = y[i] - sy;
        if (dx * dx + dy * dy > best_dist) {
            best_dist = dx * dx + dy * dy;
            best      = i;
        }
    }
    return best;
}

Contour plainTrace(const Search &s, int label, const int *clip)
{
    Contour c;
    const ARInt16 *image = s.labels.image;
    // Only the box's top row is searched for a starting pixel, so its bottom edge is not looked
    // at.
    if (clip[0] > clip[1] || clip[0] < 0 || clip[1] >= s.xsize || clip[2] < 0 ||
        clip[2] >= s.ysize) {
        c.failure = 1;
        return c;
    }
    int sx = clip[0];
    const int sy = clip[2];
    for (; sx <= clip[1]; sx++) {
        const int v = image[sy * s.xsize + sx];
        // The image holds provisional numbers from 1, with 0 for background; ref turns them into
        // final labels. Comparing v itself would miss the parts of a region that were numbered
        // separately and joined later.
        if (v > 0 && s.labels.ref[v - 1] == label) break;
    }
    if (sx > clip[1]) {
        c.failure = 1;
        return c;
    }
    c.x = {sx};
    c.y = {sy};
    // As if the walk had arrived going down and left: the first search then begins at (5 + 5) % 8
    // = 2, the pixel to the right.
    int dir = 5;
    while (true) {
        const int px = c.x.back(), py = c.y.back();
        // dir + 4 points back to the pixel just left, so dir + 5 is the next one clockwise.
        // Starting there keeps the walk on the outer edge, and the way back is tried last.
        dir = (dir + 5) % 8;
        int tries = 0;
        // Any non-zero neighbour counts, without looking up its label. Neighbours are read without
        // a bounds check, so labeled pixels must keep off the outermost rows and columns.
        while (tries < 8 && !(image[(py + kDy[dir]) * s.xsize + px + kDx[dir]] > 0)) {
            dir = (dir + 1) % 8;
            tries++;
        }
        // All eight neighbours are background: a lone pixel has no contour to follow.
        if (tries == 8) {
            c.failure = 2;
            return c;
        }
        const int nx = px + kDx[dir], ny = py + kDy[dir];
        // The first return to the start ends the walk, even where the region could be left another
        // way from that pixel.
        if (nx == sx && ny == sy) break;
        c.x.push_back(nx);
        c.y.push_back(ny);
        // Tested after the point is added, so AR_CHAIN_MAX - 2 points are the most that pass. With
        // the closing copy that makes AR_CHAIN_MAX - 1 entries.
        if (static_cast<int>(c.x.size()) == AR_CHAIN_MAX - 1) {
            c.failure = 3;
            return c;
        }
    }
    const int n   = static_cast<int>(c.x.size());
    // The walk may have begun in the middle of an edge, but the point farthest from any given
    // point of a polygon is a corner. Rotating it to the front makes the contour start at one.
    const int far = plainFarthest(c.x, c.y, 1, n - 1, sx, sy);
    std::rotate(c.x.begin(), c.x.begin() + far, c.x.end());
    std::rotate(c.y.begin(), c.y.begin() + far, c.y.end());
    c.x.push_back(c.x[0]);
    c.y.push_back(c.y[0]);
    return c;
}

// The split points between st and ed, in order; false past six.
bool plainSplit(const std::vector<int> &x, const std::vector<int> &y, int st, int ed,
                double thresh, std::vector<int> &v)
{
    // Neighbouring points have nothing between them to split at.
    if (ed - st < 2) return true;
    // a * x + b * y + c is zero on the line through both ends, and elsewhere is the distance to it
    // times the chord's length. All terms are integers, so equal distances compare as equal and
    // the earliest point wins.
    const long long a = y[ed] - y[st], b = x[st] - x[ed];
    const long long c =
        static_cast<long long>(x[ed]) * y[st] - static_cast<long long>(y[ed]) * x[st];
    int       at   = st + 1;
    long long dmax = std::llabs(a * x[at] + b * y[at] + c);
    for (int i = st + 2; i < ed; i++) {
        const long long d = std::llabs(a * x[i] + b * y[i] + c);
        if (d > dmax) {
            dmax = d;
            at   = i;
        }
    }
    // Dividing the squared value by the squared chord length gives the squared distance, which is
    // what thresh is measured in.
    const long long norm = a * a + b * b;
    // Both ends on the same pixel define no line, so such a stretch counts as straight.
    if (norm == 0) return true;
    if (!(static_cast<double>(dmax) * static_cast<double>(dmax) / norm > thresh)) return true;
    // The part before the split is finished before at is added, and the part after it follows,
    // which keeps v in contour order. With six already stored, one more gives up the whole search.
    if (!plainSplit(x, y, st, at, thresh, v) || v.size() >= 6) return false;
    v.push_back(at);
    return plainSplit(x, y, at, ed, thresh, v);
}

// Cuts the closed contour at its first point and at the point farthest from it, then looks for the
// two missing corners. Usually one lies on either side; if both lie on one side, that side is
// searched in two halves.
bool plainCorners(Candidate &m, int area, double factor)
{
    const std::vector<int> &x = m.x, &y = m.y;
    const int    n      = static_cast<int>(x.size());
    // The range stops at n - 2 because the last entry only repeats the first point.
    const int    v1     = plainFarthest(x, y, 1, n - 2, x[0], y[0]);
    // A squared distance that grows with the area: for 300 pixels and factor 1 it is 4, so a point
    // must be more than 2 pixels off the chord to be a corner.
    const double thresh = area / 0.75 * 0.01 * factor;
    std::vector<int> w1, w2;
    if (!plainSplit(x, y, 0, v1, thresh, w1) || !plainSplit(x, y, v1, n - 1, thresh, w2))
        return false;
    std::vector<int> corners;
    // Cuts a side at its middle index and wants exactly one corner in each half. It leaves the two
    // in corners; the caller adds v1 where it belongs in contour order.
    auto halves = [&](int first, int mid, int last) {
        std::vector<int> h1, h2;
        if (!plainSplit(x, y, first, mid, thresh, h1) || !plainSplit(x, y, mid, last, thresh, h2) ||
            h1.size() != 1 || h2.size() != 1)
            return false;
        corners = {h1[0], h2[0]};
        return true;
    };
    if (w1.size() == 1 && w2.size() == 1) {
        corners = {w1[0], v1, w2[0]};
    } else if (w1.size() > 1 && w2.empty()) {
        // Both missing corners come before v1, which is therefore the last of the three.
        if (!halves(0, v1 / 2, v1)) return false;
        corners.push_back(v1);
    } else if (w1.empty() && w2.size() > 1) {
        // The mirrored case: both come after v1, so it goes in front.
        if (!halves(v1, (v1 + n - 1) / 2, n - 1)) return false;
        corners.insert(corners.begin(), v1);
    } else {
        return false;
    }
    const int vertex[5] = {0, corners[0], corners[1], corners[2], n - 1};
    std::copy(vertex, vertex + 5, m.vertex);
    return true;
}

bool plainCandidate(const Search &s, int l, Candidate &m)
{
    // Labels count from 1 and the tables from 0, with four box limits and two centre coordinates
    // to a label.
    const int  a    = s.labels.area[l - 1];
    const int *clip = &s.labels.clip[4 * (l - 1)];
    if (a < s.area_min || a > s.area_max) return false;
    // Labeling covers columns 1 to xsize - 2 and rows 1 to ysize - 2. A box reaching those limits
    // may belong to a shape that goes on outside, so it is left out.
    if (clip[0] == 1 || clip[1] == s.xsize - 2 || clip[2] == 1 || clip[3] == s.ysize - 2)
        return false;
    Contour c = plainTrace(s, l, clip);
    if (c.failure != kNotTraced) return false;
    m.x = std::move(c.x);
    m.y = std::move(c.y);
    // On failure m already holds the contour; the caller throws it away.
    if (!plainCorners(m, a, s.factor)) return false;
    m.area   = a;
    m.pos[0] = s.labels.pos[2 * (l - 1)];
    m.pos[1] = s.labels.pos[2 * (l - 1) + 1];
    return true;
}

// Whether one of the pair lies in the other: the smaller is marked, or the
// earlier of two equal ones.
void plainMarkNested(Candidate &a, Candidate &b)
{
    const double dx = a.pos[0] - b.pos[0], dy = a.pos[1] - b.pos[1];
    const double d  = dx * dx + dy * dy;
    if (a.area > b.area) {
        // d is squared, so this asks whether the centres are closer than half the side of a square
        // of that area: below 30 pixels for an area of 3600. A marked candidate has area 0 and can
        // no longer mark another.
        if (d < a.area / 4) b.area = 0;
    } else if (d < b.area / 4) {
        a.area = 0;
    }
}

void dropMarked(std::vector<Candidate> &list)
{
    const auto marked = [](const Candidate &m) { return m.area == 0; };
    list.erase(std::remove_if(list.begin(), list.end(), marked), list.end());
}

// Up to AR_SQUARE_MAX the first candidates in label order are taken, and nested ones are removed
// at the end, so they use up places. Above it nesting is settled after each addition, and the
// smallest goes when there are too many.
std::vector<Candidate> plainCandidates(const Search &s, int limit)
{
    std::vector<Candidate> list;
    for (int l = 1; l <= s.labels.num; l++) {
        if (limit <= AR_SQUARE_MAX && static_cast<int>(list.size()) == limit) break;
        Candidate m;
        if (!plainCandidate(s, l, m)) continue;
        list.push_back(std::move(m));
        if (limit <= AR_SQUARE_MAX) continue;
        for (size_t i = 0; i + 1 < list.size(); i++) plainMarkNested(list[i], list.back());
        dropMarked(list);
        if (static_cast<int>(list.size()) <= limit) continue;
        size_t smallest = 0;
        // Of equally small candidates the last one found is dropped.
        for (size_t i = 1; i < list.size(); i++)
            if (list[i].area <= list[smallest].area) smallest = i;
        list.erase(list.begin() + static_cast<long>(smallest));
    }
    if (limit <= AR_SQUARE_MAX) {
        for (size_t i = 0; i < list.size(); i++)
            for (size_t j = i + 1; j < list.size(); j++) plainMarkNested(list[i], list[j]);
        dropMarked(list);
    }
    // Only now do results change to frame pixels: lengths by step, areas by its square. The
    // nesting test and the choice above work in labeled pixels.
    for (Candidate &m : list) {
        m.area *= s.step * s.step;
        m.pos[0] *= s.step;
        m.pos[1] *= s.step;
        for (int &v : m.x) v *= s.step;
        for (int &v : m.y) v *= s.step;
    }
    return list;
}

bool sameCandidate(const ARMarkerInfo2 &got, const Candidate &want)
{
    const int n = static_cast<int>(want.x.size());
    // Centres are compared byte for byte, without a tolerance. The length check comes before the
    // coordinate comparisons, so those read only as many entries as the record claims.
    return got.area == want.area && std::memcmp(got.pos, want.pos, sizeof got.pos) == 0 &&
           got.coord_num == n && std::equal(want.x.begin(), want.x.end(), got.x_coord) &&
           std::equal(want.y.begin(), want.y.end(), got.y_coord) &&
           std::equal(want.vertex, want.vertex + 5, got.vertex);
}

// Every label's contour as arGetContour traces it, with the message it
// prints; failures counts them by message.
void expectPlainContours(const Search &s, ARMarkerInfo2 &record, int (&failures)[4])
{
    for (int l = 1; l <= s.labels.num; l++) {
        int box[4];
        std::copy(&s.labels.clip[4 * (l - 1)], &s.labels.clip[4 * l], box);
        const Contour want = plainTrace(s, l, box);
        testing::internal::CaptureStdout();
        const int got = arGetContour(s.labels.image, s.labels.ref, l, box, &record);
        const std::string printed = testing::internal::GetCapturedStdout();
        // Slot 0 counts the contours traced whole, so a caller can tell that a frame exercised
        // both outcomes.
        failures[want.failure]++;
        if (want.failure != kNotTraced) {
            EXPECT_EQ(got, -1) << "label " << l;
            EXPECT_EQ(printed, "??? " + std::to_string(want.failure) + "\n") << "label " << l;
            continue;
        }
        ASSERT_EQ(got, 0) << "label " << l;
        ASSERT_EQ(record.coord_num, static_cast<int>(want.x.size())) << "label " << l;
        EXPECT_TRUE(std::equal(want.x.begin(), want.x.end(), record.x_coord) &&
                    std::equal(want.y.begin(), want.y.end(), record.y_coord))
            << "label " << l;
    }
}

// What arDetectMarker2 keeps for each number of candidates and corner factor.
void expectPlainCandidates(const Search &base, int &kept)
{
    // The two limits lead plainCandidates through its two ways of choosing.
    for (int limit : {AR_SQUARE_MAX, AR_SQUARE_CAPACITY}) {
        // For an area of 400 these give split thresholds of about 5.3, 2.1 and 16, so the corner
        // search finds more or fewer split points on the same contours.
        for (double factor : {1.0, 0.4, 3.0}) {
            Search s  = base;
            s.factor  = factor;
            arDetectSquareMax = limit;
            int count = -1;
            testing::internal::CaptureStdout();   // what tracing says is checked above
            const ARMarkerInfo2 *got = arDetectMarker2(
                s.labels.image, s.labels.num, s.labels.ref, s.labels.area, s.labels.pos,
                s.labels.clip, s.frame_area_max, s.frame_area_min, factor, &count);
            testing::internal::GetCapturedStdout();
            // The limit is global. It is put back before the assertion below, which can leave the
            // function early.
            arDetectSquareMax = AR_SQUARE_MAX;
            const std::vector<Candidate> want = plainCandidates(s, limit);
            ASSERT_EQ(count, static_cast<int>(want.size())) << limit << " kept, factor " << factor;
            for (int i = 0; i < count; i++)
                EXPECT_TRUE(sameCandidate(got[i], want[i]))
                    << "candidate " << i << ", " << limit << " kept, factor " << factor;
            // A sum over both limits and all three factors, not the count of one run.
            kept += count;
        }
    }
}

struct Picture {
    std::vector<ARUint8> rgb;
    int                  width, height;
};

// Labels frame in the processing mode and compares both stages with the plain code.
void expectPlainSearch(Picture &frame, int imageProcMode, int area_max, int &kept,
                       int (&failures)[4])
{
    arImXsize       = frame.width;
    arImYsize       = frame.height;
    arImageProcMode = imageProcMode;
    const int step  = imageProcMode == AR_IMAGE_PROC_HALF_SIZE ? 2 : 1;
    const Labels l  = labelImage(frame.rgb.data());
    ASSERT_NE(l.image, nullptr);
    constexpr int kAreaMin = 70;
    // The library gets the limits in frame pixels and the plain code gets them divided. Integer
    // division makes the minimum 70 / 4 = 17 in half-size mode.
    const Search  s        = {l,        frame.width / step,        frame.height / step,
                              step,     area_max,                  kAreaMin,
                              area_max / (step * step), kAreaMin / (step * step), 1.0};
    ARMarkerInfo2 *record = new ARMarkerInfo2;
    expectPlainContours(s, *record, failures);
    delete record;
    expectPlainCandidates(s, kept);
    arImageProcMode = AR_IMAGE_PROC_FULL_SIZE;
}

// Runs check on every kernel path this processor has.
class CandidateSearch : public ::testing::Test {
protected:
    // The kernel choice outlasts a test, so it is restored here even when an assertion ended the
    // test early.
    void TearDown() override { useKernels(initial_); }

    template <class Check>
    void onEveryPath(Check check)
    {
        for (Kernels k : {Kernels::kScalar, Kernels::kAvx2}) {
            // A path the processor lacks is refused and skipped, not counted as a failure.
            if (!useKernels(k)) continue;
            SCOPED_TRACE(k == Kernels::kScalar ? "scalar" : "avx2");
            check();
        }
    }

    Kernels initial_ = activeKernels();
};

TEST_F(CandidateSearch, ClutteredFramesGiveThePlainContoursAndCandidates)
{
    struct Case {
        int    width, height, markers;
        double distortion;
    };
    // The odd width of 643 halves to 321, so the half-size run also covers a frame that does not
    // divide evenly.
    const Case cases[] = {{640, 480, 1, 0.0}, {643, 482, 6, 60.0}, {1920, 1080, 60, 0.0}};
    for (const Case &c : cases) {
        BusySceneSpec spec = quickBusySpec(c.width, c.height, c.markers, c.distortion);
        RenderedFrame rendered = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
        ASSERT_FALSE(rendered.image.pixels.empty());
        Picture frame = {rendered.image.pixels, c.width, c.height};
        onEveryPath([&] {
            for (int mode : {AR_IMAGE_PROC_FULL_SIZE, AR_IMAGE_PROC_HALF_SIZE}) {
                SCOPED_TRACE(testing::Message()
                             << c.width << " x " << c.height << ", mode " << mode);
                int kept = 0, failures[4] = {};
                expectPlainSearch(frame, mode, c.width * c.height / 3, kept, failures);
                // Guards against a frame that passes because there was hardly anything in it to
                // trace.
                EXPECT_GT(failures[kNotTraced], 50);
                EXPECT_GE(kept, c.markers);   // the frames reach the corner search and the choice
            }
        });
    }
}

// Lone pixels, lines one pixel wide, diagonals, shapes on the frame's edge,
// rings and a contour too long to keep.
TEST_F(CandidateSearch, AwkwardShapesGiveThePlainContours)
{
    DarkFrame f(12000, 60);
    f.rect(0, 0, 40, 12);             // on the frame's corner
    f.rect(11990, 30, 10, 10);        // on its right edge
    // Two pixels apart in each direction, these do not touch even diagonally, so they get labels
    // of their own.
    f.dark(60, 5);                    // lone pixels
    f.dark(62, 7);
    f.rect(70, 3, 1, 30);             // one pixel wide
    f.rect(80, 3, 30, 1);
    for (int k = 0; k < 25; k++) f.dark(120 + k, 3 + k);   // 8-connected diagonals
    for (int k = 0; k < 25; k++) f.dark(180 - k, 3 + k);
    f.rect(200, 5, 30, 30);           // a ring with a hole and a square in it
    f.rect(205, 10, 20, 20, kWhite);
    f.rect(210, 15, 10, 10);
    // A line one pixel high is walked there and back, so n pixels give 2 * (n - 1) points.
    f.rect(300, 20, 5100, 1);         // 10198 points: too long
    f.rect(300, 40, 4999, 1);         // 9996: long enough to keep
    f.dark(300, 50);
    Picture frame = {f.rgb, f.width, f.height};
    onEveryPath([&] {
        int kept = 0, failures[4] = {};
        expectPlainSearch(frame, AR_IMAGE_PROC_FULL_SIZE, 100000, kept, failures);
        EXPECT_GE(kept, 1);
        // The contour stage traces every label whatever its area, so regions far below the minimum
        // are counted too.
        EXPECT_EQ(failures[2], 3);   // the lone pixels
        EXPECT_EQ(failures[3], 1);
    });
}

}  // namespace
}  // namespace velmora
