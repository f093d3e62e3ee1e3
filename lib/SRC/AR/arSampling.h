// Perspective sampling of a square candidate's interior from the frame.
#pragma once

#include "arFrame.h"
#include "arLens.h"
#include "arPatternStore.h"

namespace velmora {

// Averages the frame over a grid on the middle half of the quadrilateral whose
// corners are contour points vertex[0..3]; imageProcMode chooses the grid and,
// at half size, even sample positions. False when the corners give no usable
// homography.
bool samplePattern(const Frame &frame, int imageProcMode, const int *x_coord, const int *y_coord,
                   const int *vertex, SamplePattern sample);

// The same average from real-valued corners in ideal coordinates (sub-pixel
// refined ones), each sample point moved into the frame through the lens and
// read between pixels, several to a cell. False as above.
bool samplePatternAt(const Frame &frame, const double vertex[4][2], const Lens &lens,
                     SamplePattern sample);

}  // namespace velmora
