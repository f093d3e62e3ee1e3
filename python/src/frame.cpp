/*
 * Turns whatever numpy can read as a uint8 image into the ARTrackerFrame the tracker takes,
 * leaving the pixels in place where their strides allow it. frameView settles type, shape, pixel
 * format and size in that order, so later checks can rely on earlier ones, and only then looks at
 * the memory layout. A channel-reversed view is handled by renaming the format and moving the
 * start pointer; other layouts the frame cannot describe are packed. The data pointer is good only
 * while the view's owner holds the array.
 */
#include "frame.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "bindings.h"

namespace py = pybind11;

namespace velmora::python {
namespace {

constexpr ssize_t kMaxSide = 1 << 20;   // pixels: far beyond any camera, and within an int

struct FormatName {
    std::string_view name;
    ARPixelFormat    format;
};
// Both lookups take the first match, so GREY has to stand before GRAY for formatName to report the
// spelling the error text lists.
constexpr std::array<FormatName, 8> kFormatNames = {{
    {"RGB", AR_PIXEL_FORMAT_RGB},   {"BGR", AR_PIXEL_FORMAT_BGR},
    {"RGBA", AR_PIXEL_FORMAT_RGBA}, {"BGRA", AR_PIXEL_FORMAT_BGRA},
    {"ARGB", AR_PIXEL_FORMAT_ARGB}, {"ABGR", AR_PIXEL_FORMAT_ABGR},
    {"GREY", AR_PIXEL_FORMAT_GREY}, {"GRAY", AR_PIXEL_FORMAT_GREY},
}};

ARPixelFormat parseFormat(const std::string &name)
{
    // Only the copy is changed, so the error below quotes the caller's spelling. The lambda takes
    // an unsigned char because toupper is undefined for negative values.
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const FormatName &f : kFormatNames)
        if (f.name == upper) return f.format;
    throw py::value_error("unknown pixel_format '" + name +
                          "'; known: RGB, BGR, RGBA, BGRA, ARGB, ABGR, GREY");
}

ARPixelFormat defaultFormat(int channels)
{
    // frameView has already limited channels to 1, 3 or 4, so the last branch means four.
    return channels == 1 ? AR_PIXEL_FORMAT_GREY : channels == 3 ? AR_PIXEL_FORMAT_RGB : AR_PIXEL_FORMAT_RGBA;
}

// The same pixels read backwards: a view with a channel step of -1 starts at
// the last byte of the first pixel.
std::optional<ARPixelFormat> reversedFormat(ARPixelFormat format)
{
    // RGBA read from its last byte to its first is A, B, G, R, hence ABGR. An empty result sends
    // frameView to the packed copy.
    switch (format) {
    case AR_PIXEL_FORMAT_RGB:  return AR_PIXEL_FORMAT_BGR;
    case AR_PIXEL_FORMAT_BGR:  return AR_PIXEL_FORMAT_RGB;
    case AR_PIXEL_FORMAT_RGBA: return AR_PIXEL_FORMAT_ABGR;
    case AR_PIXEL_FORMAT_ABGR: return AR_PIXEL_FORMAT_RGBA;
    case AR_PIXEL_FORMAT_BGRA: return AR_PIXEL_FORMAT_ARGB;
    case AR_PIXEL_FORMAT_ARGB: return AR_PIXEL_FORMAT_BGRA;
    default:                   return std::nullopt;
    }
}

std::string shapeText(const py::array &a)
{
    std::string text = "(";
    // Written as Python prints a tuple: (480, 640, 3), or (5,) with the trailing comma for one
    // dimension.
    for (ssize_t i = 0; i < a.ndim(); ++i) text += (i ? ", " : "") + std::to_string(a.shape(i));
    return text + (a.ndim() == 1 ? ",)" : ")");
}

std::string formatName(ARPixelFormat format)
{
    for (const FormatName &f : kFormatNames)
        if (f.format == format) return std::string(f.name);
    return "?";
}

}  // namespace

void bindFrame(py::module_ &m)
{
    m.def(
        "_frame_layout",
        [](const py::object &frame, const std::optional<std::string> &pixel_format) {
            const FrameView view = frameView(frame, pixel_format);
            return py::make_tuple(view.copied, formatName(view.frame.format));
        },
        py::arg("frame"), py::arg("pixel_format") = py::none(),
        "(copied, pixel format) of a frame as detect passes it to the tracker: for tests.");
}

int pixelSize(ARPixelFormat format)
{
    switch (format) {
    case AR_PIXEL_FORMAT_GREY: return 1;
    case AR_PIXEL_FORMAT_RGB:
    case AR_PIXEL_FORMAT_BGR:  return 3;
    default:                   return 4;
    }
}

FrameView frameView(const py::object &source, const std::optional<std::string> &pixel_format)
{
    const py::array frame = py::module_::import("numpy").attr("asarray")(source);
    if (frame.dtype().kind() != 'u' || frame.itemsize() != 1)
        throw py::value_error("a frame must be a uint8 array, not " + std::string(py::str(frame.dtype())));
    if (frame.ndim() != 2 && frame.ndim() != 3)
        throw py::value_error("a frame must be H x W, H x W x 3 or H x W x 4, not of shape " + shapeText(frame));
    const int channels = frame.ndim() == 2 ? 1 : static_cast<int>(frame.shape(2));
    if (channels != 1 && channels != 3 && channels != 4)
        throw py::value_error("a frame must have 3 or 4 channels, not " + std::to_string(channels));
    ARPixelFormat format = pixel_format ? parseFormat(*pixel_format) : defaultFormat(channels);
    // A default format matches the channel count by construction, so this fails only when
    // pixel_format was given, and the message can dereference it.
    if (pixelSize(format) != channels)
        throw py::value_error("pixel_format " + *pixel_format + " has " + std::to_string(pixelSize(format)) +
                              " channels, the frame " + std::to_string(channels) + " (shape " +
                              shapeText(frame) + ")");
    const ssize_t height = frame.shape(0), width = frame.shape(1);
    if (width < 1 || height < 1) throw py::value_error("a frame must not be empty, not of shape " + shapeText(frame));
    // Must precede the narrowing to int at the end.
    if (width > kMaxSide || height > kMaxSide)
        throw py::value_error("a frame must be at most " + std::to_string(kMaxSide) + " pixels a side, not " +
                              shapeText(frame));

    FrameView view;
    // asarray may have made a new array, which would be freed on return if the view did not hold
    // it.
    view.owner = frame;
    const uint8_t *data = static_cast<const uint8_t *>(frame.data());
    // A single row has no row step of its own.
    const ssize_t row_step = height == 1 ? width * channels : frame.strides(0);
    const ssize_t pixel_step = frame.strides(1);
    const ssize_t channel_step = channels == 1 ? 1 : frame.strides(2);
    // False for an upside-down view: 640 RGB pixels need 1920 bytes, and frame[::-1] steps by
    // -1920, so it is packed.
    const bool rows_apart = row_step >= width * channels;
    // Take an RGB array passed as rgb[:, :, ::-1] and named BGR: data points at the first pixel's
    // B, so it moves back 2 bytes to R and the format becomes RGB.
    if (rows_apart && pixel_step == channels && channel_step == -1 && reversedFormat(format)) {
        data -= channels - 1;
        format = *reversedFormat(format);
    } else if (!(rows_apart && pixel_step == channels && channel_step == 1)) {
        // The format stays as it was, since packing keeps the channel order the view shows. The
        // owner has to change together with the pointer.
        py::array packed = py::module_::import("numpy").attr("ascontiguousarray")(frame);
        view.owner = packed;
        view.copied = true;
        data = static_cast<const uint8_t *>(packed.data());
    }
    const ssize_t stride = view.copied ? width * channels : row_step;
    view.frame = {data, static_cast<int>(width), static_cast<int>(height), stride, format};
    return view;
}

}  // namespace velmora::python
