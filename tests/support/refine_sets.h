// Sets of rendered frames of our 4x4_95 marker at random poses, with exact
// truth, and what detection and pose make of them: the figures by which
// sub-pixel corner refinement is judged in tests and benchmarks.
#pragma once

#include <AR/ar.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render.h"

namespace velmora {

struct PoseBand {
    double min_distance, max_distance;   // mm, camera z of the marker centre
    double min_tilt_deg, max_tilt_deg;
};
constexpr PoseBand kNearBand   = {250.0, 600.0, 0.0, 40.0};
constexpr PoseBand kFarBand    = {600.0, 1500.0, 0.0, 40.0};
constexpr PoseBand kTiltedBand = {250.0, 600.0, 40.0, 70.0};

// The looks of a set: clean, sensor noise, defocus blur, dim light.
RenderOptions cleanLook();
RenderOptions noisyLook();
RenderOptions blurredLook();
RenderOptions dimLook();

constexpr double kSetMarkerWidth = 80.0;   // mm

// The twelve sets by which detection is timed and judged: each band in each look.
struct SetSpec {
    const char *name;
    PoseBand band;
    RenderOptions (*look)();
};
constexpr int kSetSpecs = 12;
extern const std::array<SetSpec, kSetSpecs> kRefineSets;

struct MarkerSet {
    ARParam camera;
    std::vector<RenderedFrame> frames;   // one marker each
};

// count frames of the marker (with its 20 mm of white paper in view) at
// poses drawn from the band, reproducibly for a seed.
MarkerSet renderSet(const ARParam &camera, const PoseBand &band, const RenderOptions &look,
                    int count, uint32_t seed);

struct SetFigures {
    int frames = 0;
    int found = 0;       // our marker identified, the right way round
    int false_ids = 0;   // identifications elsewhere or the wrong way round
    double corner_rms_px = 0.0;           // over the corners of the markers found
    double translation_median_pct = 0.0;  // of the distance
    double rotation_median_deg = 0.0;
    double found_rate() const { return frames == 0 ? 0.0 : static_cast<double>(found) / frames; }
};

// Distance of each detected corner from the true one, in the truth's corner
// order (the marker's corners taken for its template direction).
std::array<double, 4> cornerErrors(const ARMarkerInfo &marker, const MarkerTruth &truth);

// arDetectMarkerLite and arGetTransMat on every frame of the set with the
// library's current settings (the set's camera is installed first) and the
// template in slot.
SetFigures measureSet(MarkerSet &set, int slot);

// One frame's work as a viewer does it: detection, then the transform of the
// best marker of the template in slot. Returns the number of markers found.
int detectAndPose(RenderedFrame &frame, int slot, double conv[3][4]);

}  // namespace velmora
