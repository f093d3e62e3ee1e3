// The square candidates of the most recent detection, kept by the detection
// drivers so that a marker they returned can be captured as a pattern.
#pragma once

#include <AR/ar.h>

namespace velmora {

struct CandidateList {
    ARMarkerInfo2 *candidates = nullptr;   // null before the first detection
    int count = 0;                         // candidates that detection produced
};

CandidateList lastDetectionCandidates();

}  // namespace velmora
