// A quick look at a square candidate, before it is identified: a marker's
// interior always holds something clearly lighter than its black border.
#pragma once

#include <AR/ar.h>

#include "arFrame.h"

namespace velmora {

// False when no point of the square's interior is clearly lighter than its
// border (a dark slab, a shadow): such a square cannot be a marker. Reads a
// few dozen pixels between the corners, given in frame coordinates.
bool mayBeMarker(const Frame &frame, const double corners[4][2]);

}  // namespace velmora
