// What velmora-track draws on a frame so that a person sees at once what was
// found: every square outlined, identified markers in a colour of their own
// with a mark on their own top-left corner and a label of their template's
// name and confidence, and each pose's axes. Everything is drawn through the
// frame's camera and its distortion, so that it lies on the picture as seen.
#pragma once

#include <cstdint>
#include <vector>

#include "png_image.h"
#include "velmora_track_report.h"
#include "velmora_track_tracking.h"

namespace velmora::track {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kSquareColour = {255, 200, 0};   // amber: a square found, not identified
constexpr Rgb kMarkerColour = {255, 0, 255};   // magenta: an identified marker and its label
constexpr Rgb kLabelBackground = {0, 0, 0};
// The pose's x, y and z axes, each half a marker side long from the origin of
// its template's coordinates.
constexpr Rgb kAxisColours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 64, 255}};

// The frame with the report drawn on it; `targets` give each template's
// marker size and centre for its axes, `boards` each board's axis length.
RgbImage annotate(const Frame &frame, const FrameReport &report, const std::vector<Target> &targets,
                  const std::vector<BoardTarget> &boards);

}  // namespace velmora::track
