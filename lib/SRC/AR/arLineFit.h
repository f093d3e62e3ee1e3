// Edge lines of a square candidate, fitted in ideal image coordinates.
#pragma once

#include "arLens.h"

namespace velmora {

// Fits the four edges of the contour (corners at vertex[0..4]) after moving
// its points to ideal coordinates through lens, and intersects
// consecutive lines into the corners v. 0, or -1 when an edge cannot be fitted
// or two lines are parallel.
int fitEdgeLines(const int *x_coord, const int *y_coord, const int *vertex,
                 const Lens &lens, double line[4][3], double v[4][2]);

}  // namespace velmora
