// Order statistics of measured samples, for the tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora {

// The upper middle value; NaN for no samples.
inline double median(std::vector<double> values)
{
    if (values.empty()) return NAN;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

// Nearest-rank percentile: the smallest value that at least share of the
// samples do not exceed; NaN for no samples.
inline double percentile(std::vector<double> values, double share)
{
    if (values.empty()) return NAN;
    const size_t rank  = static_cast<size_t>(std::ceil(share * values.size()));
    const size_t index = std::min(values.size() - 1, rank == 0 ? 0 : rank - 1);
    std::nth_element(values.begin(), values.begin() + index, values.end());
    return values[index];
}

}  // namespace velmora
