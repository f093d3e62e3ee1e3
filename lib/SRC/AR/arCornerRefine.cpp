// Sub-pixel edges and corners of detected markers. The contour runs through
// the border's outermost dark pixels, so its lines sit inside the printed
// edge; here each edge is crossed along its normal at points spread over its
// length, the position of the dark-to-light step on every crossing is
// measured in the frame, the positions are moved to ideal coordinates and
// fitted with a line (outliers rejected), and consecutive lines are
// intersected. A second round centres its crossings on the edges the first
// round found, so that both ends of every crossing lie on flat ground.
#include <AR/ar.h>
#include <AR/param.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "arFrame.h"
#include "arKernels.h"
#include "arTracker.h"

int arCornerRefineMode = 0;

namespace {

using velmora::Frame;

constexpr int kRounds   = 2;   // the first finds the edges, the second re-centres on them

// Crossings of one edge. The first round only has to centre the second one's
// crossings, so a few do; the second round's count is where more crossings
// stop buying accuracy worth their time (noise averages out as 1/sqrt(n)).
constexpr std::array<int, kRounds> kRoundCrossings = {6, 12};
constexpr int    kMaxCrossings      = std::max(kRoundCrossings[0], kRoundCrossings[1]);
constexpr double kCrossingSpacingPx = 1.5;   // along the edge, ideal pixels
constexpr int    kMinCrossings      = 5;     // fewer inliers cannot tell a line from noise; the short
                                             // edges of small, steeply tilted markers have no more
constexpr double kMinInlierShare    = 0.5;   // an edge where half the crossings fail is not clean
// Near a corner of angle b < 90 degrees a crossing at distance d from it meets
// the neighbouring edge at a depth of d tan b: the crossings keep clear of
// each corner by their half length plus a gap, over tan b at acute corners.
constexpr double kCornerShare       = 0.08;  // of the edge length, the least clearance at a corner
constexpr double kCornerGapPx       = 1.0;   // room for the blur of the neighbouring edge

// Samples along one crossing, observed pixels. The half length covers a step
// blurred by up to a pixel (four sigmas each side in the first round, which
// starts from the contour's line, up to a pixel off) but stays within half the
// border's width (a quarter of the marker's height over the edge), so that
// the dark end never reaches the marker's interior. The second round's
// crossings are centred on the step, and a centred crossing of a symmetric
// blur is unbiased even where its ends do not reach the flat levels (what the
// dark end misses, the light end misses alike), so they can be shorter.
constexpr double kSampleStepPx      = 0.5;
constexpr std::array<double, kRounds> kRoundMaxHalfLengthPx = {4.0, 3.0};
constexpr double kMaxHalfLengthPx   = std::max(kRoundMaxHalfLengthPx[0], kRoundMaxHalfLengthPx[1]);
constexpr double kMinHalfLengthPx   = 2.0;
constexpr double kBorderShare       = 0.12;   // of the marker's height over the edge
constexpr int    kMaxSamples        = static_cast<int>(2 * kMaxHalfLengthPx / kSampleStepPx) + 1;
constexpr int    kLevelSamples      = 2;      // at each end, averaged into the dark and light levels
constexpr double kEndRoomPx         = 0.75;   // a step this near an end lies where the levels were taken
constexpr double kMinContrast       = 3 * 20.0;   // light minus dark, sum of the three channels
constexpr int    kRecentrings       = 1;      // moves of a crossing onto a step found near its end

// Robust line fit, ideal pixels.
constexpr int    kRejectionPasses = 2;
constexpr double kOutlierFloorPx  = 0.3;      // never reject closer than this: clean edges scatter less
constexpr double kOutlierSpread   = 3.0;      // robust standard deviations kept
constexpr double kMadToSigma      = 1.4826;   // median absolute deviation of a normal law, in sigmas

// How far refinement may move things from the contour's fit, per working
// pixel (half-size processing traces a coarser contour).
// A corner moves by a line's shift over the sine of its angle, so its limit
// grows the same way at the acute corners of a steeply tilted marker.
constexpr double kMaxLineShiftPx   = 2.0;     // at the contour's corners, for one edge's line
constexpr double kMaxCornerShiftPx = 3.0;     // for a right-angled corner of the marker

constexpr double kTangentProbePx = 1.0;   // ideal step whose image gives the observed edge direction

struct Point {
    double x, y;
};

Point operator+(Point p, Point q) { return {p.x + q.x, p.y + q.y}; }
Point operator-(Point p, Point q) { return {p.x - q.x, p.y - q.y}; }
Point operator*(double s, Point p) { return {s * p.x, s * p.y}; }
double dot(Point p, Point q) { return p.x * q.x + p.y * q.y; }
double length(Point p) { return std::sqrt(dot(p, p)); }

struct Line {
    double a, b, c;   // a x + b y + c = 0, (a, b) a unit normal
    double distance(Point p) const { return a * p.x + b * p.y + c; }
};

// The camera's lens; one without any distortion maps points to themselves,
// and is skipped.
struct LensMap {
    const velmora::Lens &lens;
    bool plain;
    explicit LensMap(const velmora::Lens &l) : lens(l), plain(l.plain()) {}
    Point observed(Point ideal) const
    {
        if (plain) return ideal;
        Point o;
        lens.toObserved(ideal.x, ideal.y, &o.x, &o.y);
        return o;
    }
    Point ideal(Point observed) const
    {
        if (plain) return observed;
        Point i;
        lens.toIdeal(observed.x, observed.y, &i.x, &i.y);
        return i;
    }
};

// Points found on one edge, ideal coordinates.
struct EdgePoints {
    std::array<Point, kMaxCrossings> p;
    std::array<bool, kMaxCrossings> inlier;
    int num = 0;
    int tried = 0;
};

// Sum of the three channels at (x, y), bilinear between pixel centres; false
// when the point has no four pixels around it.
bool brightness(const Frame &frame, Point at, double &value)
{
    if (!(at.x >= 0.0 && at.y >= 0.0 && at.x < frame.xsize - 1 && at.y < frame.ysize - 1))
        return false;
    const int ix = static_cast<int>(at.x), iy = static_cast<int>(at.y);
    const double fx = at.x - ix, fy = at.y - iy;
    const ARUint8 *p = frame.at(ix, iy);
    const ARUint8 *q = p + frame.stride;
    const double top = (1.0 - fx) * (p[0] + p[1] + p[2]) + fx * (p[3] + p[4] + p[5]);
    const double bottom = (1.0 - fx) * (q[0] + q[1] + q[2]) + fx * (q[3] + q[4] + q[5]);
    value = (1.0 - fy) * top + fy * bottom;
    return true;
}

// Room for the samples of the longest crossing, in whole groups of four.
constexpr int kSampleRoom = (kMaxSamples + 3) / 4 * 4;
using Profile = std::array<double, kSampleRoom>;

// The brightness of the crossing's count samples, from s = -half_samples
// steps to +half_samples along normal; false when one has no four pixels
// around it.
bool sampleCrossing(const Frame &frame, Point origin, Point normal, int half_samples, Profile &value)
{
    const int count = 2 * half_samples + 1;
    for (int j = 0; j < count; j++) {
        const double s = (j - half_samples) * kSampleStepPx;
        if (!brightness(frame, origin + s * normal, value[j])) return false;
    }
    return true;
}

#if defined(__x86_64__)
// Eight bytes from each of four places.
__attribute__((target("avx2"))) inline __m256i eightBytes(const ARUint8 *const at[4])
{
    long long word[4];
    for (int k = 0; k < 4; k++) std::memcpy(&word[k], at[k], sizeof word[k]);
    return _mm256_setr_epi64x(word[0], word[1], word[2], word[3]);
}

// In each of the four words, the sum of the three bytes from byte `first` on.
__attribute__((target("avx2"))) inline __m256d byteSums(__m256i words, int first)
{
    const auto mask = static_cast<long long>(0xffffffULL << (8 * first));
    const __m256i sums = _mm256_sad_epu8(_mm256_and_si256(words, _mm256_set1_epi64x(mask)),
                                         _mm256_setzero_si256());
    const __m256i low = _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return _mm256_cvtepi32_pd(_mm256_castsi256_si128(low));
}

// The same, four samples at a time: every lane forms brightness's products
// and sums in its order, so each value is the one it gives.
__attribute__((target("avx2"))) bool sampleCrossingAvx2(const Frame &frame, Point origin, Point normal,
                                                        int half_samples, Profile &value)
{
    const int count = 2 * half_samples + 1;
    const __m256d ox = _mm256_set1_pd(origin.x), oy = _mm256_set1_pd(origin.y);
    const __m256d nx = _mm256_set1_pd(normal.x), ny = _mm256_set1_pd(normal.y);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), step = _mm256_set1_pd(kSampleStepPx);
    const __m256d last_x = _mm256_set1_pd(frame.xsize - 1), last_y = _mm256_set1_pd(frame.ysize - 1);
    for (int j = 0; j < count; j += 4) {
        const __m128i index = _mm_add_epi32(_mm_set1_epi32(j - half_samples), _mm_setr_epi32(0, 1, 2, 3));
        const __m256d s = _mm256_mul_pd(_mm256_cvtepi32_pd(index), step);
        __m256d x = _mm256_add_pd(ox, _mm256_mul_pd(s, nx));
        __m256d y = _mm256_add_pd(oy, _mm256_mul_pd(s, ny));
        const __m256d inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(x, last_x, _CMP_LT_OQ), _mm256_cmp_pd(y, last_y, _CMP_LT_OQ)));
        const int used = (1 << std::min(4, count - j)) - 1;   // lanes past the end are not samples
        if ((_mm256_movemask_pd(inside) & used) != used) return false;
        x = _mm256_and_pd(x, inside);   // the unused lanes read pixel (0, 0)
        y = _mm256_and_pd(y, inside);
        const __m128i ix = _mm256_cvttpd_epi32(x), iy = _mm256_cvttpd_epi32(y);
        const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(ix));
        const __m256d fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(iy));
        alignas(16) int xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(xs), ix);
        _mm_store_si128(reinterpret_cast<__m128i *>(ys), iy);
        // The two pixels of the upper row, read from their first byte (a row
        // follows, so the two bytes beyond are in the frame), and those of
        // the lower row from two bytes before (it may be the last row).
        const ARUint8 *upper[4], *lower[4];
        for (int k = 0; k < 4; k++) {
            upper[k] = frame.at(xs[k], ys[k]);
            lower[k] = upper[k] + frame.stride - 2;
        }
        const __m256i p = eightBytes(upper), q = eightBytes(lower);
        const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
        const __m256d top = _mm256_add_pd(_mm256_mul_pd(gx, byteSums(p, 0)),
                                          _mm256_mul_pd(fx, byteSums(p, 3)));
        const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(gx, byteSums(q, 2)),
                                             _mm256_mul_pd(fx, byteSums(q, 5)));
        _mm256_storeu_pd(value.data() + j, _mm256_add_pd(_mm256_mul_pd(gy, top), _mm256_mul_pd(fy, bottom)));
    }
    return true;
}
#endif

bool sampleCrossingWithActiveKernels(const Frame &frame, Point origin, Point normal, int half_samples,
                                     Profile &value)
{
#if defined(__x86_64__)
    if (velmora::usesAvx2()) return sampleCrossingAvx2(frame, origin, normal, half_samples, value);
#endif
    return sampleCrossing(frame, origin, normal, half_samples, value);
}

// Signed position of the dark-to-light step along the crossing through origin
// in direction normal (dark side first), from the area under the profile
// scaled between its dark and light ends: for a step at s0 in [-h, h] that
// area is h - s0, whatever symmetric blur has spread it. False when the
// crossing leaves the frame or shows too little contrast.
bool stepOffset(const Frame &frame, Point origin, Point normal, int half_samples, double &offset)
{
    const int count = 2 * half_samples + 1;
    Profile value;
    if (!sampleCrossingWithActiveKernels(frame, origin, normal, half_samples, value)) return false;
    double dark = 0.0, light = 0.0;
    for (int j = 0; j < kLevelSamples; j++) {
        dark += value[j] / kLevelSamples;
        light += value[count - 1 - j] / kLevelSamples;
    }
    const double contrast = light - dark;
    if (contrast < kMinContrast) return false;

    double area = -0.5 * (value[0] + value[count - 1]);
    for (int j = 0; j < count; j++) area += value[j];
    area = (area - (count - 1) * dark) / contrast * kSampleStepPx;
    offset = half_samples * kSampleStepPx - area;
    return true;
}

// The edge point on the crossing through origin (observed). A step found near
// an end of the crossing lies where the levels were taken, so the crossing is
// moved onto it once and measured again. False when no step is found
// well inside the crossing.
bool edgePoint(const Frame &frame, Point origin, Point normal, int half_samples, Point &edge)
{
    const double limit = half_samples * kSampleStepPx - kEndRoomPx;
    for (int attempt = 0; attempt <= kRecentrings; attempt++) {
        double offset;
        if (!stepOffset(frame, origin, normal, half_samples, offset)) return false;
        if (std::fabs(offset) <= limit) {
            edge = origin + offset * normal;
            return true;
        }
        origin = origin + std::clamp(offset, -limit, limit) * normal;
    }
    return false;
}

// Total least-squares line through the inliers; false when they do not fix one.
bool fitLine(const EdgePoints &points, Line &line)
{
    double n = 0.0, mx = 0.0, my = 0.0;
    for (int k = 0; k < points.num; k++) {
        if (!points.inlier[k]) continue;
        n += 1.0;
        mx += points.p[k].x;
        my += points.p[k].y;
    }
    if (n < kMinCrossings) return false;
    mx /= n;
    my /= n;
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (int k = 0; k < points.num; k++) {
        if (!points.inlier[k]) continue;
        const double dx = points.p[k].x - mx, dy = points.p[k].y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    if (sxx + syy == 0.0) return false;
    const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);   // direction of largest spread
    line.a = -std::sin(angle);
    line.b = std::cos(angle);
    line.c = -(line.a * mx + line.b * my);
    return true;
}

// Refits without the points farther from the line than the bulk of them
// allows; false when too few of the crossings tried are left.
bool fitRobustLine(EdgePoints &points, Line &line)
{
    for (int k = 0; k < points.num; k++) points.inlier[k] = true;
    if (!fitLine(points, line)) return false;
    for (int pass = 0; pass < kRejectionPasses; pass++) {
        std::array<double, kMaxCrossings> residual;
        for (int k = 0; k < points.num; k++) residual[k] = std::fabs(line.distance(points.p[k]));
        std::array<double, kMaxCrossings> sorted = residual;
        const int middle = points.num / 2;
        std::nth_element(sorted.begin(), sorted.begin() + middle, sorted.begin() + points.num);
        const double limit =
            std::max(kOutlierFloorPx, kOutlierSpread * kMadToSigma * sorted[middle]);
        for (int k = 0; k < points.num; k++) points.inlier[k] = residual[k] <= limit;
        if (!fitLine(points, line)) return false;
    }
    int kept = 0;
    for (int k = 0; k < points.num; k++) kept += points.inlier[k] ? 1 : 0;
    return kept >= kMinInlierShare * points.tried;
}

// Half length of the crossings in round of an edge whose opposite corners lie
// `height` away from it, as a count of samples each side.
int halfSamples(double height, int round)
{
    const double h = std::clamp(kBorderShare * height, kMinHalfLengthPx, kRoundMaxHalfLengthPx[round]);
    return static_cast<int>(h / kSampleStepPx);
}

// Distance from a corner that crossings of the edge leaving it along `along`
// (a unit vector) keep, when the neighbouring edge leaves it toward `other`.
double cornerClearance(Point along, Point other, double half_length, double edge_length)
{
    const double reach = half_length + kCornerGapPx;
    const Point w = (1.0 / length(other)) * other;
    const double cos_b = dot(along, w), sin_b = std::fabs(along.x * w.y - along.y * w.x);
    const double acute = cos_b > 0.0 ? (sin_b > 0.0 ? cos_b / sin_b : edge_length) : 0.0;
    return std::max({reach, reach * acute, kCornerShare * edge_length});
}

// Measures the step on crossings spread over edge i of the quadrilateral
// (ideal corners), clear of both corners.
EdgePoints crossEdge(const Frame &frame, const LensMap &lens, const std::array<Point, 4> &corner,
                     int i, int round)
{
    EdgePoints points;
    const Point from = corner[i], to = corner[(i + 1) % 4];
    const Point before = corner[(i + 3) % 4], after = corner[(i + 2) % 4];
    const double edge_length = length(to - from);
    if (edge_length == 0.0) return points;
    const Point along = (1.0 / edge_length) * (to - from);
    const Point inward = {-along.y, along.x};   // toward the opposite corners, up to sign
    const double height = std::min(std::fabs(dot(before - from, inward)),
                                   std::fabs(dot(after - from, inward)));
    const int half_samples = halfSamples(height, round);
    const double half_length = half_samples * kSampleStepPx;
    const double start = cornerClearance(along, before - from, half_length, edge_length);
    const double usable =
        edge_length - start - cornerClearance(-1.0 * along, after - to, half_length, edge_length);
    if (usable <= 0.0) return points;

    const Point centre = 0.25 * (corner[0] + corner[1] + corner[2] + corner[3]);
    const Point outward = 0.5 * (from + to) - centre;
    points.tried = std::min(kRoundCrossings[round], static_cast<int>(usable / kCrossingSpacingPx) + 1);
    for (int j = 0; j < points.tried; j++) {
        const Point ideal = from + (start + usable * (j + 0.5) / points.tried) * along;
        const Point origin = lens.observed(ideal);
        const Point tangent = lens.observed(ideal + kTangentProbePx * along) - origin;
        Point normal = (1.0 / length(tangent)) * Point{tangent.y, -tangent.x};
        if (dot(normal, outward) < 0.0) normal = -1.0 * normal;
        Point edge;
        if (edgePoint(frame, origin, normal, half_samples, edge)) points.p[points.num++] = lens.ideal(edge);
    }
    return points;
}

// Where two lines meet; false for parallel lines.
bool meet(const Line &p, const Line &q, Point &corner)
{
    const double w = q.a * p.b - p.a * q.b;
    if (w == 0.0) return false;
    corner = {(q.b * p.c - p.b * q.c) / w, (p.a * q.c - q.a * p.c) / w};
    return true;
}

// The refinement of one marker, written back only when every corner stays
// near the contour's.
void refineMarker(const Frame &frame, const LensMap &lens, double max_shift_scale, ARMarkerInfo &m)
{
    std::array<Line, 4> line, contour_line;
    std::array<Point, 4> corner, contour_corner;
    for (int k = 0; k < 4; k++) {
        line[k] = contour_line[k] = {m.line[k][0], m.line[k][1], m.line[k][2]};
        corner[k] = contour_corner[k] = {m.vertex[k][0], m.vertex[k][1]};
    }
    const double max_line_shift = kMaxLineShiftPx * max_shift_scale;

    for (int round = 0; round < kRounds; round++) {
        for (int i = 0; i < 4; i++) {
            EdgePoints points = crossEdge(frame, lens, corner, i, round);
            Line fitted;
            if (!fitRobustLine(points, fitted)) continue;   // the edge keeps its line
            if (std::fabs(fitted.distance(contour_corner[i])) > max_line_shift ||
                std::fabs(fitted.distance(contour_corner[(i + 1) % 4])) > max_line_shift)
                continue;
            if (fitted.a * line[i].a + fitted.b * line[i].b < 0.0)   // keep the contour's sign
                fitted = {-fitted.a, -fitted.b, -fitted.c};
            line[i] = fitted;
        }
        // Corner k is where edge k meets edge k - 1.
        for (int k = 0; k < 4; k++)
            if (!meet(line[k], line[(k + 3) % 4], corner[k])) return;
    }

    for (int k = 0; k < 4; k++) {
        const Line &p = contour_line[k], &q = contour_line[(k + 3) % 4];
        const double sine = std::fabs(p.a * q.b - p.b * q.a);
        if (length(corner[k] - contour_corner[k]) * sine > kMaxCornerShiftPx * max_shift_scale)
            return;
    }
    for (int k = 0; k < 4; k++) {
        m.line[k][0] = line[k].a;
        m.line[k][1] = line[k].b;
        m.line[k][2] = line[k].c;
        m.vertex[k][0] = corner[k].x;
        m.vertex[k][1] = corner[k].y;
    }
}

}  // namespace

void velmora::refineMarkerCorners(const Frame &frame, const Lens &camera_lens, int step,
                                  ARMarkerInfo *markers, int num)
{
    const LensMap lens(camera_lens);
    for (int i = 0; i < num; i++) refineMarker(frame, lens, step, markers[i]);
}
