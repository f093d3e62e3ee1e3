// Pixel layouts of the frames a tracker accepts. Packed RGB is read in place;
// the other layouts are converted once per frame into the tracker's own RGB
// buffer, so that every stage reads one layout and every layout gives the
// markers of the RGB picture.
#include "arFrameLayout.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace velmora {

namespace {

// The format as the caller stored it: a C caller may store any int there,
// which is read as an int before it is trusted as a format.
int formatValue(const ARTrackerFrame &frame)
{
    int value;
    static_assert(sizeof value == sizeof frame.format, "an enum of int size");
    std::memcpy(&value, &frame.format, sizeof value);
    return value;
}

// Bytes a pixel of the layout takes; 0 for a value that names no layout.
int pixelBytes(int format)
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
void convertPixels(const ARUint8 *p, int count, ARUint8 *out)
{
    for (int x = 0; x < count; x++, p += kBytes, out += 3) {
        out[0] = p[kRed];
        out[1] = p[kGreen];
        out[2] = p[kBlue];
    }
}

std::uint32_t load32(const ARUint8 *p)
{
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

void store32(ARUint8 *p, std::uint32_t word)
{
    std::memcpy(p, &word, sizeof word);
}

// Red, green and blue of four pixels as r | g << 8 | b << 16 (anything above
// is dropped), read a word at a time on a little-endian host.
struct FourPixels {
    std::uint32_t a, b, c, d;
};

std::uint32_t bgr(std::uint32_t v)
{
    return __builtin_bswap32(v << 8);
}

template <ARPixelFormat kFormat>
FourPixels fourPixels(const ARUint8 *p)
{
    if constexpr (kFormat == AR_PIXEL_FORMAT_BGR) {   // twelve bytes exactly
        const std::uint32_t w0 = load32(p), w1 = load32(p + 4), w2 = load32(p + 8);
        return {bgr(w0), bgr(w0 >> 24 | w1 << 8), bgr(w1 >> 16 | w2 << 16), bgr(w2 >> 8)};
    } else if constexpr (kFormat == AR_PIXEL_FORMAT_GREY) {
        return {p[0] * 0x010101u, p[1] * 0x010101u, p[2] * 0x010101u, p[3] * 0x010101u};
    } else {
        const auto rgb = [](std::uint32_t w) {
            if constexpr (kFormat == AR_PIXEL_FORMAT_RGBA) return w;
            if constexpr (kFormat == AR_PIXEL_FORMAT_BGRA) return __builtin_bswap32(w) >> 8;
            if constexpr (kFormat == AR_PIXEL_FORMAT_ARGB) return w >> 8;
            if constexpr (kFormat == AR_PIXEL_FORMAT_ABGR) return __builtin_bswap32(w);
        };
        return {rgb(load32(p)), rgb(load32(p + 4)), rgb(load32(p + 8)), rgb(load32(p + 12))};
    }
}

// Writes four pixels of three bytes as three words.
void storeFour(const FourPixels &v, ARUint8 *out)
{
    store32(out, (v.a & 0xFFFFFF) | v.b << 24);
    store32(out + 4, (v.b >> 8 & 0xFFFF) | v.c << 16);
    store32(out + 8, (v.c >> 16 & 0xFF) | v.d << 8);
}

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Each layout gets its own loop, with the offsets known to the compiler: four
// pixels at a time on a little-endian host, the rest of a row one by one.
template <ARPixelFormat kFormat, int kBytes, int kRed, int kGreen, int kBlue>
void convertRows(const ARTrackerFrame &frame, ARUint8 *out)
{
    for (int y = 0; y < frame.height; y++, out += 3 * static_cast<std::ptrdiff_t>(frame.width)) {
        const ARUint8 *row = frame.data + y * frame.stride;
        int x              = 0;
        if constexpr (kLittleEndian) {
            for (; x + 4 <= frame.width; x += 4)
                storeFour(fourPixels<kFormat>(row + kBytes * x), out + 3 * x);
        }
        convertPixels<kBytes, kRed, kGreen, kBlue>(row + kBytes * x, frame.width - x, out + 3 * x);
    }
}

void convert(const ARTrackerFrame &frame, ARUint8 *out)
{
    switch (frame.format) {
    case AR_PIXEL_FORMAT_RGB: break;   // read in place
    case AR_PIXEL_FORMAT_BGR: convertRows<AR_PIXEL_FORMAT_BGR, 3, 2, 1, 0>(frame, out); break;
    case AR_PIXEL_FORMAT_RGBA: convertRows<AR_PIXEL_FORMAT_RGBA, 4, 0, 1, 2>(frame, out); break;
    case AR_PIXEL_FORMAT_BGRA: convertRows<AR_PIXEL_FORMAT_BGRA, 4, 2, 1, 0>(frame, out); break;
    case AR_PIXEL_FORMAT_ARGB: convertRows<AR_PIXEL_FORMAT_ARGB, 4, 1, 2, 3>(frame, out); break;
    case AR_PIXEL_FORMAT_ABGR: convertRows<AR_PIXEL_FORMAT_ABGR, 4, 3, 2, 1>(frame, out); break;
    case AR_PIXEL_FORMAT_GREY: convertRows<AR_PIXEL_FORMAT_GREY, 1, 0, 0, 0>(frame, out); break;
    }
}

}  // namespace

bool readableFrame(const ARTrackerFrame *frame, GrowingArray<ARUint8> &rgb, Frame &out,
                   ErrorText &error, int &status)
{
    status = AR_TRACKER_ERROR_ARGUMENT;
    if (frame == nullptr || frame->data == nullptr) {
        error.fail(status, "no frame: the frame or its data pointer is null");
        return false;
    }
    const int bytes = pixelBytes(formatValue(*frame));
    if (bytes == 0) {
        error.fail(status, "pixel format %d is none of AR_PIXEL_FORMAT_RGB..GREY",
                   formatValue(*frame));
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

}  // namespace velmora
