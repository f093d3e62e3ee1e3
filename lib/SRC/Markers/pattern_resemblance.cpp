/*
 * Compares templates by the cosine between their mean-free ink values. blockCorrelation does the
 * arithmetic for one pair of blocks, and the other functions take the best of several pairs.
 */
#include "pattern_resemblance.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora {
namespace {

constexpr int kValues = kPatternSide * kPatternSide * 3;

// Ink values without their mean, as the matcher encodes a sample or a template.
std::array<double, kValues> meanFreeInk(const PatternBlock &block)
{
    std::array<double, kValues> ink;
    double sum = 0.0;
    size_t i = 0;
    for (const auto &row : block)
        for (const auto &sample : row)
            for (uint8_t value : sample) sum += ink[i++] = 255.0 - value;
    for (double &v : ink) v -= sum / kValues;
    return ink;
}

}  // namespace

double blockCorrelation(const PatternBlock &a, const PatternBlock &b)
{
    const auto x = meanFreeInk(a), y = meanFreeInk(b);
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = 0; i < kValues; ++i) {
        xy += x[i] * y[i];
        xx += x[i] * x[i];
        yy += y[i] * y[i];
    }
    // A uniform block has a sum of squares of 0 and would divide by zero. Extra contrast alone
    // still gives 1, an inverted block -1.
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

double resemblance(const PatternBlocks &reader, const PatternBlocks &seen)
{
    double best = 0.0;
    for (const PatternBlock &block : reader) best = std::max(best, blockCorrelation(block, seen[0]));
    return best;
}

double turnedResemblance(const PatternBlocks &blocks)
{
    // Not cut off at 0, unlike resemblance, so the result can be negative.
    return std::max({blockCorrelation(blocks[0], blocks[1]), blockCorrelation(blocks[0], blocks[2]),
                     blockCorrelation(blocks[0], blocks[3])});
}

}  // namespace velmora
