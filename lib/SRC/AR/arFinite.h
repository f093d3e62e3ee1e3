// Whether numbers the library computed or read are all finite: a NaN or an
// infinity passes every comparison test it should fail, so results and records
// are checked before they are trusted.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace velmora {

inline bool allFinite(const double *values, std::size_t count)
{
    return std::all_of(values, values + count, [](double x) { return std::isfinite(x); });
}

}  // namespace velmora
