// Joint refinement of a marker transform, used when corners are sub-pixel.
#pragma once

namespace velmora {

// Moves conv (rotation and translation) to the least mean squared distance
// between image[i] and the projection through cpara of (model[i], 0), for num
// points, with damped Gauss-Newton steps, each kept only when it lowers that
// distance. Returns the mean squared distance of the result in pixels squared,
// or -1.0 (conv untouched) when a point lies behind the camera or num < 1.
double polishTransform(const double image[][2], const double model[][2], int num,
                       const double cpara[3][4], double conv[3][4]);

}  // namespace velmora
