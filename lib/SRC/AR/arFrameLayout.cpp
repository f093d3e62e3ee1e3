// Pixel layouts of the frames a tracker accepts. Packed RGB is read in place;
// the other layouts are converted once per frame into the tracker's own RGB
// buffer, so that every stage reads one layout and every layout gives the
// markers of the RGB picture.
#include "arFrameLayout.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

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

#if defined(__x86_64__) || defined(__i386__)
// With SSSE3's byte shuffle, a block of pixels is rearranged in a register;
// it is used where the processor has it, which nearly every x86 one does.

__m128i loadBlock(const ARUint8 *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

void storeBlock(ARUint8 *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Four-byte pixels, 16 at a time: each block of four becomes twelve bytes,
// and the four blocks are joined into three.
template <int kRed, int kGreen, int kBlue>
__attribute__((target("ssse3"))) int quadPixels(const ARUint8 *in, int count, ARUint8 *out)
{
    const __m128i mask = _mm_setr_epi8(kRed, kGreen, kBlue, 4 + kRed, 4 + kGreen, 4 + kBlue,
                                       8 + kRed, 8 + kGreen, 8 + kBlue, 12 + kRed, 12 + kGreen,
                                       12 + kBlue, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= count; x += 16, in += 64, out += 48) {
        const __m128i a = _mm_shuffle_epi8(loadBlock(in), mask);
        const __m128i b = _mm_shuffle_epi8(loadBlock(in + 16), mask);
        const __m128i c = _mm_shuffle_epi8(loadBlock(in + 32), mask);
        const __m128i d = _mm_shuffle_epi8(loadBlock(in + 48), mask);
        storeBlock(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        storeBlock(out + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        storeBlock(out + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    return x;
}

// Blue, green, red: five pixels a step, whose sixteenth byte the next step
// (or the rest of the row) writes again; one pixel more must follow.
__attribute__((target("ssse3"))) int swappedTriples(const ARUint8 *in, int count, ARUint8 *out)
{
    const __m128i mask = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int x = 0;
    for (; x + 6 <= count; x += 5, in += 15, out += 15)
        storeBlock(out, _mm_shuffle_epi8(loadBlock(in), mask));
    return x;
}

// Grey: 16 pixels a step, each byte spread over three.
__attribute__((target("ssse3"))) int spreadGrey(const ARUint8 *in, int count, ARUint8 *out)
{
    const __m128i first  = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third  = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int x = 0;
    for (; x + 16 <= count; x += 16, in += 16, out += 48) {
        const __m128i v = loadBlock(in);
        storeBlock(out, _mm_shuffle_epi8(v, first));
        storeBlock(out + 16, _mm_shuffle_epi8(v, second));
        storeBlock(out + 32, _mm_shuffle_epi8(v, third));
    }
    return x;
}

bool haveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// The leading pixels of a row converted a block at a time; how many.
template <ARPixelFormat kFormat, int kRed, int kGreen, int kBlue>
int blockPixels(const ARUint8 *in, int count, ARUint8 *out)
{
    if (!haveSsse3()) return 0;
    if constexpr (kFormat == AR_PIXEL_FORMAT_BGR) return swappedTriples(in, count, out);
    if constexpr (kFormat == AR_PIXEL_FORMAT_GREY) return spreadGrey(in, count, out);
    return quadPixels<kRed, kGreen, kBlue>(in, count, out);
}
#else
// Elsewhere the compiler vectorises the plain loop itself where it can.
template <ARPixelFormat kFormat, int kRed, int kGreen, int kBlue>
int blockPixels(const ARUint8 *, int, ARUint8 *)
{
    return 0;
}
#endif

// Each layout gets its own loop, with the offsets known to the compiler: a
// block at a time where the processor allows, the rest of a row one by one.
template <ARPixelFormat kFormat, int kBytes, int kRed, int kGreen, int kBlue>
void convertRows(const ARTrackerFrame &frame, ARUint8 *out)
{
    for (int y = 0; y < frame.height; y++, out += 3 * static_cast<std::ptrdiff_t>(frame.width)) {
        const ARUint8 *row = frame.data + y * frame.stride;
        const int      x   = blockPixels<kFormat, kRed, kGreen, kBlue>(row, frame.width, out);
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
