// How alike two templates are as the matcher sees them: the confidence one
// template gives the other's picture when it is seen exactly as captured.
#pragma once

#include "pattern_file.h"

namespace velmora {

// The matcher's correlation of two blocks: both inverted (ink high), made
// mean-free and compared by the cosine of their 768 values. 0 when either
// block is uniform.
double blockCorrelation(const PatternBlock &a, const PatternBlock &b);

// The confidence template `reader` gives a view showing exactly `seen`'s block
// 0: its best correlation over its four directions, nothing below 0, as the
// matcher reports it.
double resemblance(const PatternBlocks &reader, const PatternBlocks &seen);

// How much a template looks like itself turned: the best correlation of its
// block 0 with its other three blocks. Near 1, a view's direction is open.
double turnedResemblance(const PatternBlocks &blocks);

}  // namespace velmora
