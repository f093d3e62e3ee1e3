// numpy frames as the tracker reads them: the caller's memory where its layout
// is one the tracker frame can describe, a packed copy otherwise.
#pragma once

#include <AR/tracker.h>

#include <pybind11/numpy.h>

#include <optional>
#include <string>

namespace velmora::python {

struct FrameView {
    ARTrackerFrame    frame;
    pybind11::object  owner;   // keeps the pixels alive while the interpreter is released
    bool              copied = false;
};

// A uint8 array H x W (grey), H x W x 3 or H x W x 4 (or anything numpy
// makes one of, a PIL image for one), in pixel_format (the format names of
// the module; by default RGB, RGBA or GREY by shape). Rows may lie any
// distance apart; pixels must lie side by side, or be copied. ValueError for
// anything else.
FrameView frameView(const pybind11::object &frame, const std::optional<std::string> &pixel_format);

// Bytes of one pixel of the format.
int pixelSize(ARPixelFormat format);

}  // namespace velmora::python
