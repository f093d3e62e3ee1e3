// velmora.print_marker and velmora.render_marker: our 4 x 4 grid designs as
// printable files and as numpy images, made by the same code as the markers
// tool and the pattern files in Data.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "bindings.h"
#include "marker_design.h"
#include "marker_print.h"
#include "status.h"

namespace py = pybind11;

namespace velmora::python {
namespace {

constexpr int    kDefaultPixels = 400;        // PNG pixels across the black square, as the markers tool
constexpr int    kMaxRenderSide = 20000;      // pixels of a rendered marker with its quiet zone
constexpr double kQuietPerSide  = 0.25;       // default white zone, as a fraction of the side

// The code arrives as a long long so that the range is checked before the cast to 16 bits; without
// the check 65536 would wrap to 0 and draw another marker's design.
MarkerDesign design(long long code)
{
    if (code < 0 || code > 0xFFFF)
        throw py::value_error("a marker code is 0 to 65535 (16 cells, 1 black), not " + std::to_string(code));
    return gridDesign(static_cast<uint16_t>(code));
}

// The request is checked in full before writeMarker runs: first the code, then pixels against dpi,
// then the layout. A bad request is a TypeError or ValueError, a failed write an OSError.
void printMarker(long long code, double side_mm, const std::filesystem::path &path, std::optional<double> quiet_mm,
                 std::optional<int> pixels, std::optional<double> dpi)
{
    const MarkerDesign picture = design(code);
    if (pixels && dpi) throw py::type_error("print_marker takes pixels= or dpi=, not both");
    // Written as a negated "finite and positive" so that NaN and infinity are refused along with
    // zero and negative values.
    if (dpi && !(std::isfinite(*dpi) && *dpi > 0.0))
        throw py::value_error("dpi must be positive, not " + std::to_string(*dpi));
    PrintLayout layout;
    layout.side_mm = side_mm;
    // Without quiet_mm the white follows the side: an 80 mm square gets 20 mm of white.
    layout.quiet_mm = quiet_mm ? *quiet_mm : side_mm * kQuietPerSide;
    // At most one of the two is set here. With neither, kDefaultPixels is used.
    const int pixels_per_side = dpi ? pixelsForDpi(side_mm, *dpi) : pixels.value_or(kDefaultPixels);
    // An empty string means that the layout can be made.
    const std::string request_problem = markerProblem(path.string(), picture, layout, pixels_per_side);
    if (!request_problem.empty()) throw py::value_error(path.string() + ": " + request_problem);
    std::string problem;
    // The file status makes raise() throw OSError, with the path in front of the reason.
    if (!writeMarker(path.string(), picture, layout, pixels_per_side, problem))
        raise({AR_TRACKER_ERROR_FILE, path.string() + ": " + problem});
}

py::array_t<uint8_t> renderMarker(long long code, int pixels, int quiet_pixels)
{
    const MarkerDesign picture = design(code);
    // The 2LL makes the sum 64-bit, so a huge quiet_pixels cannot overflow int and slip under the
    // limit. 20000 pixels with no white pass; with 1 pixel of white the whole is 20002 and is
    // refused.
    if (pixels < 1 || quiet_pixels < 0 || pixels + 2LL * quiet_pixels > kMaxRenderSide)
        throw py::value_error("a marker of " + std::to_string(pixels) + " pixels with " +
                              std::to_string(quiet_pixels) + " of white around: the side must be positive, the "
                              "white not negative, the whole at most " + std::to_string(kMaxRenderSide));
    const RgbImage image = markerRaster(picture, pixels, quiet_pixels);
    // Rows come first in the shape, as numpy images have them. The copy below fills the array in
    // one run, so image.pixels must hold no more than height x width x 3 bytes.
    py::array_t<uint8_t> out({image.height, image.width, 3});
    std::copy(image.pixels.begin(), image.pixels.end(), out.mutable_data());
    return out;
}

}  // namespace

void bindMarkerImages(py::module_ &m)
{
    m.def("print_marker", &printMarker, py::arg("code"), py::arg("side_mm"), py::arg("path"), py::kw_only(),
          py::arg("quiet_mm") = py::none(), py::arg("pixels") = py::none(), py::arg("dpi") = py::none(),
          R"doc(Writes a printable marker of our 4 x 4 grid design `code`.

code: 0 to 65535, the 16 cells row by row from the top left, most
significant bit first, 1 black (95 is Data/4x4_95.patt's design).
side_mm: side of the black square. path: .pdf or .svg (an A4 page to print
at 100 %, the square exactly side_mm, with a white quiet zone, a cut outline
and the side printed below) or .png (pixels= across the square, default 400,
or dpi= as printed). quiet_mm: white around the square, by default a quarter
of the side. ValueError for a layout that does not fit A4 or a bad size,
OSError when the file cannot be written.)doc");
    m.def("render_marker", &renderMarker, py::arg("code"), py::arg("pixels"), py::kw_only(),
          py::arg("quiet_pixels") = 0,
          R"doc(Our 4 x 4 grid design `code` as an RGB image (uint8, H x W x 3).

pixels: across the black square; quiet_pixels: white added on every side.
Each pixel shows the design at its centre, as printed.)doc");
}

}  // namespace velmora::python
