// Principal axes of points in the plane, for the edge fit: the numbers
// arMatrixPCA gives for the count x 2 matrix of the points, bit for bit, from
// the same operations in the same order, on fixed-size storage instead of
// heap matrices.
#pragma once

#include <array>

namespace velmora {

struct PlaneAxes {
    std::array<double, 4> evec;   // unit axes as rows, the major one first (arMatrixPCA's evec)
    std::array<double, 2> ev;     // their shares of the variance (its ev)
    std::array<double, 2> mean;   // of x and of y (its mean)
};

// The analysis of count (x, y) pairs in xy, with arMatrixPCA's status: -1 and
// axes untouched for fewer than two points or a value that is not finite; -1
// with the mean set and the rest zero when the points do not spread; else 0.
int planeAxes(const double *xy, int count, PlaneAxes &axes);

}  // namespace velmora
