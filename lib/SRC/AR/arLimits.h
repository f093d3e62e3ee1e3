// Fixed limits of the library's storage, shared by the source files.
#pragma once

#include <AR/ar.h>

namespace velmora {

constexpr int kMaxSquares     = AR_SQUARE_MAX;    // candidates and marker records per image by default
// The most candidates and marker records a detection may keep; each candidate
// holds a full contour (80 kB), so a tracker's candidate list is grown to the
// squares it keeps, not to this.
constexpr int kSquareCapacity = AR_SQUARE_CAPACITY;
constexpr int kMaxHistory     = 30;               // id-history entries per camera
constexpr int kMaxChain       = AR_CHAIN_MAX;     // contour points per candidate
constexpr int kMaxLabels      = 32767;            // provisional labels (tables hold one more)
constexpr int kMaxPatterns    = AR_PATT_NUM_MAX;  // loaded templates
constexpr int kPatternSize    = AR_PATT_SIZE;     // template side in samples
constexpr int kPatternValues  = kPatternSize * kPatternSize * 3;
constexpr int kPcaDimensions  = 10;               // principal components used for matching
constexpr int kMaxPosePoints  = 500;              // point pairs for multi-point pose

// Regions traced as square candidates by default, in frame pixels: what suits
// one 640 x 480 camera and a few markers, as it always has.
constexpr int kDefaultAreaMax = 100000;
constexpr int kDefaultAreaMin = 70;

static_assert(kSquareCapacity >= kMaxSquares, "the default must fit");

}  // namespace velmora
