/*
 * Finds black-bordered squares in a still picture, samples their interiors in four directions,
 * averages such captures into one template, and scores a template against a picture. Each
 * detection builds its own short-lived tracker: searchSettings makes the settings, pictureTracker
 * applies them together with a distortion-free camera, and results are copied out before the
 * handle destroys the tracker. Corner numbers link the steps: findSquares stores the corners in
 * the candidate's vertex order, nearestCorner picks one, and captureSquare starts block 0 there.
 * PatternAverage keeps sums of normalised captures and turns them into bytes only in result().
 */
#include "pattern_capture.h"

#include <AR/tracker.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "arFrame.h"
#include "arSampling.h"
#include "pattern_resemblance.h"

namespace velmora {
namespace {

// Lets the handle release the tracker on each return path, a failed setup included.
struct TrackerDestroy {
    void operator()(ARTracker *tracker) const { arTrackerDestroy(tracker); }
};
using TrackerHandle = std::unique_ptr<ARTracker, TrackerDestroy>;

// Every square of any size up to the whole picture, its corners refined or
// the contour's.
ARTrackerSettings searchSettings(const RgbImage &picture, const SquareSearch &search, int cornerRefineMode)
{
    ARTrackerSettings settings;
    arTrackerDefaultSettings(&settings);
    settings.threshold = search.threshold;
    settings.thresholdMode = search.local ? AR_TRACKER_THRESHOLD_LOCAL : AR_TRACKER_THRESHOLD_FIXED;
    settings.cornerRefineMode = cornerRefineMode;
    settings.squareMax = AR_SQUARE_CAPACITY;
    const long long pixels = static_cast<long long>(picture.width) * picture.height;
    // The clamp can only raise the default limit: a small picture keeps the default, a larger one
    // gets its own pixel count, cut off at INT_MAX because the setting is cast to int. The width
    // is widened before the multiplication so that the product cannot overflow an int.
    settings.areaMax = static_cast<int>(std::clamp<long long>(pixels, settings.areaMax, INT_MAX));
    return settings;
}

// A tracker set up for the picture; null, with the reason in problem, when it cannot be.
TrackerHandle pictureTracker(const RgbImage &picture, const ARTrackerSettings &settings, std::string &problem)
{
    TrackerHandle tracker(arTrackerCreate());
    if (!tracker) {
        problem = "out of memory";
        return nullptr;
    }
    const ARParam camera = pictureCamera(picture.width, picture.height);
    if (arTrackerSetCamera(tracker.get(), &camera) < 0 || arTrackerSetSettings(tracker.get(), &settings) < 0) {
        // Copied into the string now, because returning destroys the tracker that was asked for
        // it.
        problem = arTrackerLastError(tracker.get());
        return nullptr;
    }
    return tracker;
}

ARTrackerFrame trackerFrame(const RgbImage &picture)
{
    // The stride counts bytes, three per pixel without padding. The frame only points at the
    // picture's pixels, so the picture must outlive it.
    return {picture.pixels.data(), picture.width, picture.height, 3 * static_cast<ptrdiff_t>(picture.width),
            AR_PIXEL_FORMAT_RGB};
}

// The candidate a marker record was made from, matched by area and centre.
const ARMarkerInfo2 *candidateOf(const ARMarkerInfo &marker, const ARMarkerInfo2 *candidates, int count)
{
    // The exact comparison of centres relies on the marker record carrying the candidate's numbers
    // unchanged. The first match wins.
    for (int i = 0; i < count; ++i)
        if (candidates[i].area == marker.area && candidates[i].pos[0] == marker.pos[0] &&
            candidates[i].pos[1] == marker.pos[1])
            return &candidates[i];
    return nullptr;
}

FoundSquare foundSquare(const ARMarkerInfo2 &candidate)
{
    FoundSquare square;
    // vertex[k] is an index into the contour's point lists, so a corner is a whole-pixel point of
    // the contour.
    for (int k = 0; k < 4; ++k)
        square.corners[k] = {candidate.x_coord[candidate.vertex[k]], candidate.y_coord[candidate.vertex[k]]};
    square.centre = {candidate.pos[0], candidate.pos[1]};
    square.area = candidate.area;
    return square;
}

constexpr int kBlockValues = kPatternSide * kPatternSide * 3;

// The block's light values made mean-free and of unit size; false when uniform.
bool normalised(const PatternBlock &block, double *out)
{
    double sum = 0.0, squares = 0.0;
    for (const auto &row : block)
        for (const auto &sample : row)
            for (uint8_t v : sample) sum += v;
    // The mean has to be known before the deviations can be squared, hence two passes. A block
    // half 100 and half 200 has deviations of 50 either way, which end as plus or minus
    // 1/sqrt(768), about 0.036, exactly as for a block half 0 and half 255.
    const double mean = sum / kBlockValues;
    int i = 0;
    for (const auto &row : block)
        for (const auto &sample : row)
            for (uint8_t v : sample) {
                out[i] = v - mean;
                squares += out[i] * out[i];
                ++i;
            }
    if (squares <= 0.0) return false;
    for (i = 0; i < kBlockValues; ++i) out[i] /= std::sqrt(squares);
    return true;
}

PatternBlocks turnedBy(const PatternBlocks &blocks, int turns)
{
    PatternBlocks out;
    // With turns = 1 the blocks come out in the order 1, 2, 3, 0. No samples move inside a block,
    // since the four blocks already hold the reads from successive corners.
    for (int b = 0; b < 4; ++b) out[b] = blocks[(b + turns) % 4];
    return out;
}

}  // namespace

ARParam pictureCamera(int width, int height)
{
    ARParam camera = {};
    camera.xsize = width;
    camera.ysize = height;
    camera.mat[0][0] = camera.mat[1][1] = width;
    camera.mat[0][2] = width / 2.0;
    camera.mat[1][2] = height / 2.0;
    camera.mat[2][2] = 1.0;
    // The distortion strength, factor 2, stays 0 from the initialiser. With a scale of 1 as well,
    // ideal and observed points coincide.
    camera.dist_factor[0] = width / 2.0;
    camera.dist_factor[1] = height / 2.0;
    camera.dist_factor[3] = 1.0;
    return camera;
}

bool findSquares(const RgbImage &picture, const SquareSearch &search,
                 std::vector<FoundSquare> &squares, std::string &problem)
{
    // Emptied first, so a failure leaves no squares of an earlier picture behind.
    squares.clear();
    // Capture reads the contour's corners, as arSavePatt does.
    TrackerHandle tracker = pictureTracker(picture, searchSettings(picture, search, 0), problem);
    if (!tracker) return false;
    const ARTrackerFrame frame = trackerFrame(picture);
    ARMarkerInfo *markers = nullptr;
    ARMarkerInfo2 *candidates = nullptr;
    int marker_num = 0, candidate_num = 0;
    // The candidates belong to the detection just run, so the order of the two calls matters; a
    // failed detection skips the second.
    if (arTrackerDetect(tracker.get(), &frame, &markers, &marker_num) < 0 ||
        arTrackerCandidates(tracker.get(), &candidates, &candidate_num) < 0) {
        problem = arTrackerLastError(tracker.get());
        return false;
    }
    // A marker without a matching candidate is left out, as it has no contour to take corners
    // from.
    for (int i = 0; i < marker_num; ++i)
        if (const ARMarkerInfo2 *candidate = candidateOf(markers[i], candidates, candidate_num))
            squares.push_back(foundSquare(*candidate));
    return true;
}

bool confidenceAt(const RgbImage &picture, double x, double y, const std::string &pattern,
                  const SquareSearch &search, double &confidence, std::string &problem)
{
    confidence = 0.0;
    TrackerHandle tracker = pictureTracker(picture, searchSettings(picture, search, 1), problem);
    if (!tracker) return false;
    const ARTrackerFrame frame = trackerFrame(picture);
    ARMarkerInfo *markers = nullptr;
    int count = 0;
    // Loaded before detecting, so that the markers can be identified against this template.
    if (arTrackerLoadPattern(tracker.get(), pattern.c_str()) < 0 ||
        arTrackerDetect(tracker.get(), &frame, &markers, &count) < 0) {
        problem = arTrackerLastError(tracker.get());
        return false;
    }
    const auto distance = [&](const ARMarkerInfo &m) { return std::hypot(m.pos[0] - x, m.pos[1] - y); };
    // On an empty list this yields the end pointer, so count is tested before nearest is read. The
    // nearest marker is chosen whether identified or not: a farther one that matches does not lift
    // the result above 0.
    const ARMarkerInfo *nearest = std::min_element(
        markers, markers + count, [&](const auto &a, const auto &b) { return distance(a) < distance(b); });
    if (count > 0 && nearest->id >= 0) confidence = nearest->cf;
    return true;
}

int nearestCorner(const FoundSquare &square, double x, double y)
{
    int nearest = 0;
    for (int k = 1; k < 4; ++k) {
        const auto distance = [&](int c) {
            return std::hypot(square.corners[c][0] - x, square.corners[c][1] - y);
        };
        // The strict comparison keeps the lower corner number on a tie.
        if (distance(k) < distance(nearest)) nearest = k;
    }
    return nearest;
}

bool captureSquare(const RgbImage &picture, const FoundSquare &square, int first, PatternBlocks &blocks)
{
    const Frame frame = packedFrame(picture.pixels.data(), picture.width, picture.height);
    int x[4], y[4];
    for (int k = 0; k < 4; ++k) {
        x[k] = square.corners[k][0];
        y[k] = square.corners[k][1];
    }
    for (int b = 0; b < 4; ++b) {
        int vertex[4];
        // With first = 1 and b = 2 the corners are taken in the order 3, 0, 1, 2. The starting
        // corner moves on while the direction round the square stays.
        for (int k = 0; k < 4; ++k) vertex[k] = (first + b + k) % 4;
        SamplePattern sample;
        // A failure at a later block leaves the earlier ones already overwritten, so blocks is
        // only usable after true.
        if (!samplePattern(frame, AR_IMAGE_PROC_FULL_SIZE, x, y, vertex, sample)) return false;
        for (int row = 0; row < kPatternSide; ++row)
            for (int column = 0; column < kPatternSide; ++column)
                for (int plane = 0; plane < 3; ++plane)
                    blocks[b][row][column][plane] = sample[row][column][plane];
    }
    return true;
}

bool PatternAverage::add(const PatternBlocks &capture)
{
    // All four blocks are normalised here before sums_ is touched; a uniform block therefore
    // rejects the capture without leaving part of it in the average.
    Sums values;
    for (int b = 0; b < 4; ++b)
        if (!normalised(capture[b], &values[b * kBlockValues])) return false;
    for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += values[i];
    // Kept as the reference that addTurned turns later captures to.
    if (count_++ == 0) first_ = capture;
    return true;
}

bool PatternAverage::addTurned(const PatternBlocks &capture, double &agreement)
{
    int turns = 0;
    agreement = 1.0;
    if (count_ > 0) {
        // Below this no correlation can fall, so nearly any block replaces it. If block 3 fits
        // best, the capture is added in the order 3, 0, 1, 2. Only block 0 of the first capture is
        // compared, as the four blocks of the new one cover the quarter turns.
        agreement = -1.0;
        for (int s = 0; s < 4; ++s) {
            const double c = blockCorrelation(first_[0], capture[s]);
            if (c > agreement) {
                agreement = c;
                turns = s;
            }
        }
    }
    return add(turnedBy(capture, turns));
}

PatternBlocks PatternAverage::result() const
{
    // One common stretch for all four blocks keeps their values comparable, and makes dividing by
    // the count needless. With sums from -0.1 to 0.3, a sum of 0.2 lies at 0.75 and becomes 191.
    // Without captures the range is 0 and each value becomes 128.
    const auto [low, high] = std::minmax_element(sums_.begin(), sums_.end());
    const double range = *high - *low;
    PatternBlocks blocks;
    size_t i = 0;
    for (PatternBlock &block : blocks)
        for (auto &row : block)
            for (auto &sample : row)
                for (uint8_t &v : sample) {
                    const double light = range > 0.0 ? (sums_[i] - *low) / range : 0.5;
                    v = static_cast<uint8_t>(std::lround(255.0 * light));
                    ++i;
                }
    return blocks;
}

}  // namespace velmora
