// Hand-made identification fixtures: pattern files written from a design, and
// frames holding one axis-aligned marker whose samples are known exactly.
#pragma once

#include <AR/ar.h>

#include <array>
#include <cstdint>
#include <string>

#include "marker_design.h"
#include "pattern_file.h"
#include "png_image.h"

namespace velmora {

// Frees every template slot and sets the matching and processing modes back
// to 0, so that a test starts from an empty store.
void resetIdentification();

// The sample pattern of the design when sampling starts at picture corner
// `start` (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) and runs
// clockwise: columns toward the next corner, rows toward the previous one.
PatternBlock sampledDesign(const MarkerDesign &design, int start);

// A pattern file whose block h is the design sampled from corner h.
PatternBlocks designBlocks(const MarkerDesign &design);

// A white frame with one upright black square of side 128 px whose corner
// pixels are corners[k] (clockwise from the top-left); the design fills its
// middle half, 64 x 64 pixels, so every sample point hits a known pixel.
struct SquareFrame {
    RgbImage image;
    std::array<int, 4> x_coord;
    std::array<int, 4> y_coord;
};
constexpr int kSquareSide = 128;
SquareFrame squareFrame(const MarkerDesign &design, int width = 200, int height = 200,
                        int left = 30, int top = 30);

// The detected record of the template in `slot` with the highest confidence
// among those accept() takes (the earliest on ties), or null.
template <class Accept>
const ARMarkerInfo *bestOfTemplate(const ARMarkerInfo *markers, int count, int slot,
                                   Accept accept)
{
    const ARMarkerInfo *best = nullptr;
    for (int i = 0; i < count; i++) {
        if (markers[i].id == slot && accept(markers[i]) &&
            (best == nullptr || markers[i].cf > best->cf)) {
            best = &markers[i];
        }
    }
    return best;
}

inline const ARMarkerInfo *bestOfTemplate(const ARMarkerInfo *markers, int count, int slot)
{
    return bestOfTemplate(markers, count, slot, [](const ARMarkerInfo &) { return true; });
}

}  // namespace velmora
