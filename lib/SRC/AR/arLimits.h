// Fixed limits of the library's static storage, shared by the source files.
#pragma once

#include <AR/ar.h>

namespace velmora {

constexpr int kMaxSquares     = AR_SQUARE_MAX;    // candidates and marker records per image
constexpr int kMaxHistory     = 30;               // id-history entries per camera
constexpr int kMaxChain       = AR_CHAIN_MAX;     // contour points per candidate
constexpr int kMaxLabelPixels = 1024 * 1024;      // label image entries per camera
constexpr int kMaxLabels      = 32767;            // provisional labels (tables hold one more)
constexpr int kMaxPatterns    = AR_PATT_NUM_MAX;  // loaded templates
constexpr int kPatternSize    = AR_PATT_SIZE;     // template side in samples
constexpr int kPatternValues  = kPatternSize * kPatternSize * 3;
constexpr int kPcaDimensions  = 10;               // principal components used for matching
constexpr int kMaxPosePoints  = 500;              // point pairs for multi-point pose

}  // namespace velmora
