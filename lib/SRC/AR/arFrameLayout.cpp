// Pixel layouts of the frames a tracker accepts. Packed RGB is read in place;
// the other layouts are converted once per frame into the tracker's own RGB
// buffer, so that every stage reads one layout and every layout gives the
// markers of the RGB picture.
#include "arFrameLayout.h"

#include <cstdint>

namespace velmora {

namespace {

// Bytes a pixel of the layout takes; 0 for a value that names no layout.
int pixelBytes(ARPixelFormat format)
{
    switch (format) {
        case AR_PIXEL_FORMAT_RGB:
        case AR_PIXEL_FORMAT_BGR: return 3;
        case AR_PIXEL_FORMAT_RGBA:
        case AR_PIXEL_FORMAT_BGRA:
        case AR_PIXEL_FORMAT_ARGB:
        case AR_PIXEL_FORMAT_ABGR: return 4;
        case AR_PIXEL_FORMAT_GREY: return 1;
    }
    return 0;
}

// Copies red, green and blue from their offsets in each pixel of kBytes.
template <int kBytes, int kRed, int kGreen, int kBlue>
void convertRows(const ARTrackerFrame &frame, ARUint8 *out)
{
    for (int y = 0; y < frame.height; y++) {
        const ARUint8 *p = frame.data + y * frame.stride;
        for (int x = 0; x < frame.width; x++, p += kBytes, out += 3) {
            out[0] = p[kRed];
            out[1] = p[kGreen];
            out[2] = p[kBlue];
        }
    }
}

// Each layout gets its own loop, with the offsets known to the compiler.
void convert(const ARTrackerFrame &frame, ARUint8 *out)
{
    switch (frame.format) {
        case AR_PIXEL_FORMAT_RGB: break;   // read in place
        case AR_PIXEL_FORMAT_BGR: convertRows<3, 2, 1, 0>(frame, out); break;
        case AR_PIXEL_FORMAT_RGBA: convertRows<4, 0, 1, 2>(frame, out); break;
        case AR_PIXEL_FORMAT_BGRA: convertRows<4, 2, 1, 0>(frame, out); break;
        case AR_PIXEL_FORMAT_ARGB: convertRows<4, 1, 2, 3>(frame, out); break;
        case AR_PIXEL_FORMAT_ABGR: convertRows<4, 3, 2, 1>(frame, out); break;
        case AR_PIXEL_FORMAT_GREY: convertRows<1, 0, 0, 0>(frame, out); break;
    }
}

}   // namespace

bool readableFrame(const ARTrackerFrame *frame, GrowingArray<ARUint8> &rgb, Frame &out,
                   ErrorText &error, int &status)
{
    status = AR_TRACKER_ERROR_ARGUMENT;
    if (frame == nullptr || frame->data == nullptr) {
        error.fail(status, "no frame: the frame or its data pointer is null");
        return false;
    }
    const int bytes = pixelBytes(frame->format);
    if (bytes == 0) {
        error.fail(status, "pixel format %d is none of AR_PIXEL_FORMAT_RGB..GREY",
                   static_cast<int>(frame->format));
        return false;
    }
    if (frame->width < 1 || frame->width > kMaxFrameSide || frame->height < 1 ||
        frame->height > kMaxFrameSide) {
        error.fail(status, "frame size %d x %d is outside 1..%d on a side", frame->width,
                   frame->height, kMaxFrameSide);
        return false;
    }
    const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(frame->width) * bytes;
    if (frame->stride < row_bytes || frame->stride > PTRDIFF_MAX / frame->height) {
        error.fail(status, "row stride %td does not fit a %d-pixel row of %d bytes a pixel",
                   frame->stride, frame->width, bytes);
        return false;
    }
    if (frame->format == AR_PIXEL_FORMAT_RGB) {
        out = {frame->data, frame->width, frame->height, frame->stride};
        return true;
    }
    if (!rgb.reserve(static_cast<std::size_t>(frame->width) * frame->height * 3)) {
        status = AR_TRACKER_ERROR_MEMORY;
        error.fail(status, "no memory to convert a %d x %d frame to RGB", frame->width,
                   frame->height);
        return false;
    }
    convert(*frame, rgb.data());
    out = packedFrame(rgb.data(), frame->width, frame->height);
    return true;
}

}   // namespace velmora
