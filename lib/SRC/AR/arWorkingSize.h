// Size of the image that detection works on: the frame itself, or its
// half-size subsample when arImageProcMode is 1.
#pragma once

#include <AR/ar.h>

namespace velmora {

struct WorkingSize {
    int xsize;
    int ysize;
    int step;   // frame pixels per working pixel in each direction
};

inline WorkingSize workingSize()
{
    if (arImageProcMode == AR_IMAGE_PROC_HALF_SIZE) return {arImXsize / 2, arImYsize / 2, 2};
    return {arImXsize, arImYsize, 1};
}

}  // namespace velmora
