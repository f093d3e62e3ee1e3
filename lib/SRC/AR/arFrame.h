// A frame as the detection stages read it, and the image they work on.
#pragma once

#include <AR/ar.h>

#include <cstddef>

namespace velmora {

// Pixels of three bytes (red, green, blue), rows `stride` bytes apart, so a
// sub-rectangle of a larger picture is read where it lies.
struct Frame {
    const ARUint8 *pixels;
    int            xsize;
    int            ysize;
    std::ptrdiff_t stride;

    const ARUint8 *row(int y) const { return pixels + y * stride; }
    const ARUint8 *at(int x, int y) const { return row(y) + 3 * static_cast<std::ptrdiff_t>(x); }
};

// A frame whose rows follow each other without a gap.
inline Frame packedFrame(const ARUint8 *pixels, int xsize, int ysize)
{
    return {pixels, xsize, ysize, 3 * static_cast<std::ptrdiff_t>(xsize)};
}

// Size of the image that detection works on: the frame itself, or its
// half-size subsample when imageProcMode is half size.
struct WorkingSize {
    int xsize;
    int ysize;
    int step;   // frame pixels per working pixel in each direction
};

inline WorkingSize workingSize(int xsize, int ysize, int imageProcMode)
{
    if (imageProcMode == AR_IMAGE_PROC_HALF_SIZE) return {xsize / 2, ysize / 2, 2};
    return {xsize, ysize, 1};
}

inline WorkingSize workingSize(const Frame &frame, int imageProcMode)
{
    return workingSize(frame.xsize, frame.ysize, imageProcMode);
}

// An area limit given in frame pixels, in working pixels.
inline int workingArea(int frame_area, WorkingSize size)
{
    return size.step == 2 ? frame_area / 4 : frame_area;
}

}  // namespace velmora
