/*
 * Renders reproducible sets of marker frames and measures how well detection and pose estimation
 * recover the known truth. renderSet() draws poses within a band and renders each with the given
 * look; measureSet() makes the set's camera current, detects the template in each frame and
 * gathers corner, translation and rotation errors. The template must already be loaded in the slot
 * passed in. A corner counts as the true one only under the record's own direction, so reading a
 * marker the wrong way round shows up as a large error.
 */
#include "refine_sets.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "pattern_testing.h"
#include "pose_fixture.h"
#include "statistics.h"

namespace velmora {
namespace {

constexpr int    kThreshold      = 100;   // the viewers' threshold
constexpr double kPaperMm        = 20.0;  // white margin that must be in view around the border
constexpr double kWrongWayShare  = 0.25;  // of the width: a corner this far off is another corner
constexpr int    kTiltDrawsMax   = 1000;   // draws for one pose with enough tilt

// A marker read the wrong way round has every corner a side away from the true one.
bool rightWayRound(const ARMarkerInfo &marker, const MarkerTruth &truth)
{
    const std::array<double, 4> error = cornerErrors(marker, truth);
    // The limit scales with the marker's top edge in the image: an edge of 80 pixels accepts
    // errors below 20.
    const double side = std::hypot(truth.ideal[1][0] - truth.ideal[0][0],
                                   truth.ideal[1][1] - truth.ideal[0][1]);
    return *std::max_element(error.begin(), error.end()) < kWrongWayShare * side;
}

}  // namespace

std::array<double, 4> cornerErrors(const ARMarkerInfo &marker, const MarkerTruth &truth)
{
    std::array<double, 4> error;
    for (int k = 0; k < 4; k++) {
        // Template corner k sits dir places earlier in the detected order: with dir 1, truth
        // corner 0 is compared with vertex 3.
        const double *v = marker.vertex[((k - marker.dir) % 4 + 4) % 4];
        error[k] = std::hypot(v[0] - truth.ideal[k][0], v[1] - truth.ideal[k][1]);
    }
    return error;
}

RenderOptions cleanLook()
{
    return {};
}

RenderOptions noisyLook()
{
    RenderOptions look;
    look.noise_sigma = 6.0;
    return look;
}

RenderOptions blurredLook()
{
    RenderOptions look;
    look.blur_sigma = 1.0;
    return look;
}

RenderOptions dimLook()
{
    RenderOptions look;
    look.black_level = 10;
    look.white_level = 130;
    look.light_gradient = 0.1;
    look.light_angle_deg = 30.0;
    return look;
}

const std::array<SetSpec, kSetSpecs> kRefineSets = {{
    {"near/clean", kNearBand, cleanLook},
    {"near/noise", kNearBand, noisyLook},
    {"near/blur", kNearBand, blurredLook},
    {"near/dim", kNearBand, dimLook},
    {"far/clean", kFarBand, cleanLook},
    {"far/noise", kFarBand, noisyLook},
    {"far/blur", kFarBand, blurredLook},
    {"far/dim", kFarBand, dimLook},
    {"tilted/clean", kTiltedBand, cleanLook},
    {"tilted/noise", kTiltedBand, noisyLook},
    {"tilted/blur", kTiltedBand, blurredLook},
    {"tilted/dim", kTiltedBand, dimLook},
}};

MarkerSet renderSet(const ARParam &camera, const PoseBand &band, const RenderOptions &look,
                    int count, uint32_t seed)
{
    MarkerSet set{camera, {}};
    // One generator serves the poses of the whole set and the look has no part in it, so sets with
    // the same camera, band, seed and count differ only in look.
    std::mt19937 rng(seed);
    RandomPoseRange range;
    range.min_distance = band.min_distance;
    range.max_distance = band.max_distance;
    range.max_tilt_deg = band.max_tilt_deg;
    range.paper_mm = kPaperMm;
    for (int n = 0; n < count; n++) {
        PlacedMarker placed;
        placed.design = gridDesign(95);
        placed.width = kSetMarkerWidth;
        // Poses are drawn again until one is tilted enough; after kTiltDrawsMax draws the last one
        // is kept whatever its tilt.
        for (int draw = 0; draw < kTiltDrawsMax; draw++)
            if (randomPose(camera, kSetMarkerWidth, rng, placed.pose, range).tilt_deg >=
                band.min_tilt_deg)
                break;
        RenderOptions options = look;
        // Gives each frame its own seed: set seed 7 yields 7000, 7001 and so on, apart from those
        // of seed 8 up to 1000 frames.
        options.seed = seed * 1000 + n;
        set.frames.push_back(renderMarkers(camera, {placed}, options));
    }
    return set;
}

// Returns the number of detected markers, or 0 when detection fails. conv is not written when the
// template is not among them, so a positive count alone does not mean a pose.
int detectAndPose(RenderedFrame &frame, int slot, double conv[3][4])
{
    ARMarkerInfo *markers = nullptr;
    int count = 0;
    if (arDetectMarkerLite(frame.image.pixels.data(), kThreshold, &markers, &count) < 0) return 0;
    const ARMarkerInfo *best = bestOfTemplate(markers, count, slot);
    if (best == nullptr) return count;
    ARMarkerInfo marker = *best;
    const double origin[2] = {0.0, 0.0};
    arGetTransMat(&marker, const_cast<double *>(origin), kSetMarkerWidth, conv);
    return count;
}

SetFigures measureSet(MarkerSet &set, int slot)
{
    // Detection and pose work with the library's current camera, so this has to come before the
    // loop.
    arInitCparam(&set.camera);
    SetFigures figures;
    double squared_sum = 0.0;
    std::vector<double> translation_pct, rotation_deg;
    for (RenderedFrame &frame : set.frames) {
        figures.frames++;
        const MarkerTruth &truth = frame.markers[0];
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        if (arDetectMarkerLite(frame.image.pixels.data(), kThreshold, &markers, &count) < 0)
            continue;
        // The test runs only on records whose id is slot, so false_ids counts wrongly turned
        // records rather than frames, and it also grows in frames where a right one is found.
        const ARMarkerInfo *best = bestOfTemplate(markers, count, slot, [&](const ARMarkerInfo &m) {
            const bool right = rightWayRound(m, truth);
            if (!right) figures.false_ids++;
            return right;
        });
        if (best == nullptr) continue;
        figures.found++;
        ARMarkerInfo marker = *best;
        for (double e : cornerErrors(marker, truth)) squared_sum += e * e;

        double conv[3][4];
        double origin[2] = {0.0, 0.0};
        // A failed fit adds nothing to the medians, yet the frame remains in found and its corners
        // in the RMS.
        if (arGetTransMat(&marker, origin, kSetMarkerWidth, conv) < 0.0) continue;
        const double distance = std::hypot(truth.pose[0][3], truth.pose[1][3], truth.pose[2][3]);
        // Percent of the camera's distance, so near and far poses compare: 5 mm at 1000 mm is 0.5.
        translation_pct.push_back(100.0 * translationError(conv, truth.pose) / distance);
        rotation_deg.push_back(rotationErrorDeg(conv, truth.pose));
    }
    // Each found frame contributed four corners: two frames with every error 0.5 sum to 2, and
    // sqrt(2 / 8) is 0.5.
    if (figures.found > 0) figures.corner_rms_px = std::sqrt(squared_sum / (4.0 * figures.found));
    figures.translation_median_pct = median(translation_pct);
    figures.rotation_median_deg = median(rotation_deg);
    return figures;
}

}  // namespace velmora
