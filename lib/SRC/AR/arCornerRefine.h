// Sub-pixel refinement of detected markers' edges and corners from the frame,
// switched on by arCornerRefineMode.
#pragma once

#include <AR/ar.h>

namespace velmora {

// Whether arCornerRefineMode asks for refined corners (and the pose for the
// tighter stop that pays off with them).
bool cornerRefinementOn();

// Moves the edge lines and corners of markers[0..num-1] to the dark-to-light
// transitions of the border seen in image (arImXsize x arImYsize, full size
// whatever arImageProcMode says), in ideal coordinates for dist_factor. An
// edge whose transitions cannot be measured keeps its contour line, and a
// marker whose corners would move far from the contour's keeps them all.
void refineMarkerCorners(const ARUint8 *image, const double *dist_factor, ARMarkerInfo *markers,
                         int num);

}  // namespace velmora
