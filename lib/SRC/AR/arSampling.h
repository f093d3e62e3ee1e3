// Perspective sampling of a square candidate's interior from the frame.
#pragma once

#include "arFrame.h"
#include "arPatternStore.h"

namespace velmora {

// Averages the frame over a grid on the middle half of the quadrilateral whose
// corners are contour points vertex[0..3]; imageProcMode chooses the grid and,
// at half size, even sample positions. False when the corners give no usable
// homography.
bool samplePattern(const Frame &frame, int imageProcMode, const int *x_coord, const int *y_coord,
                   const int *vertex, SamplePattern sample);

}  // namespace velmora
