// Fixed limits of the library's static storage, shared by the source files.
#pragma once

#include <AR/ar.h>

namespace velmora {

constexpr int kMaxSquares     = AR_SQUARE_MAX;    // candidates and marker records per image by default
// The most candidates and marker records arDetectSquareMax may ask for, which
// sizes their static arrays: every candidate holds a full contour (80 kB), so
// this is 20 MB of address space, of which only the contours written are ever
// paged in.
constexpr int kSquareCapacity = AR_SQUARE_CAPACITY;
constexpr int kMaxHistory     = 30;               // id-history entries per camera
constexpr int kMaxChain       = AR_CHAIN_MAX;     // contour points per candidate
constexpr int kMaxLabelPixels = 1024 * 1024;      // label image entries per camera
constexpr int kMaxLabels      = 32767;            // provisional labels (tables hold one more)
constexpr int kMaxPatterns    = AR_PATT_NUM_MAX;  // loaded templates
constexpr int kPatternSize    = AR_PATT_SIZE;     // template side in samples
constexpr int kPatternValues  = kPatternSize * kPatternSize * 3;
constexpr int kPcaDimensions  = 10;               // principal components used for matching
constexpr int kMaxPosePoints  = 500;              // point pairs for multi-point pose

static_assert(kSquareCapacity >= kMaxSquares, "the default must fit");

// arDetectSquareMax when it lies in 0..kSquareCapacity; -1 otherwise.
inline int squaresKept()
{
    return arDetectSquareMax >= 0 && arDetectSquareMax <= kSquareCapacity ? arDetectSquareMax : -1;
}

}  // namespace velmora
