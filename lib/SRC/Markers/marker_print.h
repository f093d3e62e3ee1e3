// Printable markers: a PNG raster that carries its resolution, or an SVG or
// PDF page (A4 or letter) whose black square measures exactly the chosen side
// when printed at 100 %, with a white quiet zone, a thin cut outline and a
// caption below the outline naming the marker and its side.
#pragma once

#include <string>
#include <vector>

#include "marker_design.h"
#include "png_image.h"

namespace velmora {

struct Paper {
    const char *name;
    double width, height;   // mm
};
constexpr Paper kA4 = {"A4", 210.0, 297.0};
constexpr Paper kLetter = {"letter", 215.9, 279.4};   // 8.5 x 11 in
constexpr double kPageMargin = 10.0;  // kept free at every page edge, mm

struct PrintLayout {
    double side_mm = 80.0;    // the black square
    double quiet_mm = 20.0;   // white between the square and the cut outline
    Paper paper = kA4;
    std::string name{};       // the marker in the caption ("code 95", "4x4_95"); empty: none
};

// Rectangle on the page in mm, x from the left edge, y from the TOP edge.
struct PageRect {
    double x, y, width, height;
};

// Where everything goes on the page; the cut square is centred on it.
struct PageGeometry {
    PageRect square;    // the black square
    PageRect cut;       // the cut outline
    double caption_x;   // baseline start of the caption, mm
    double caption_y;
};

// Empty when the layout fits its page, else what is wrong with it.
std::string layoutProblem(const PrintLayout &layout);
PageGeometry pageGeometry(const PrintLayout &layout);

// The side as the caption gives it: "80 mm", "62.5 mm".
std::string sideCaption(double side_mm);
// The caption printed below the marker: "code 95, 80 mm", or the side alone.
std::string caption(const PrintLayout &layout);

// One colour of the picture and the rectangles (merged along rows) it fills,
// black excluded: the black square is drawn whole underneath.
struct ColourArea {
    Rgb colour;
    std::vector<PageRect> rects;
};
std::vector<ColourArea> pictureAreas(const MarkerDesign &design, const PageRect &square);

std::string markerSvg(const MarkerDesign &design, const PrintLayout &layout);
// A one-page PDF of the paper's size, its page drawn by `content` (font F1: Helvetica).
std::string pdfDocument(const std::string &content, const Paper &paper);
// Text as a PDF string literal and as SVG character data, escaped.
std::string pdfString(const std::string &text);
std::string svgText(const std::string &text);
// A path's extension in lower case; empty when it has none.
std::string lowerExtension(const std::string &path);
// Writes the whole text or, failing, leaves the older file; false with the reason.
bool writeTextFile(const std::string &path, const std::string &text, std::string &problem);
std::string markerPdf(const MarkerDesign &design, const PrintLayout &layout);

// The marker as pixels: pixels_per_side across the black square and
// quiet_pixels of white around it. Each pixel shows the design at its centre.
RgbImage markerRaster(const MarkerDesign &design, int pixels_per_side, int quiet_pixels);

// Pixels across a square of side_mm printed at dpi dots per inch.
int pixelsForDpi(double side_mm, double dpi);

// Writes the marker as PNG, SVG or PDF, chosen by the file extension (.png,
// .svg, .pdf, any case). For a PNG, pixels_per_side sets the resolution,
// which the file records (pHYs) so that it prints at the side, and the quiet
// zone keeps the layout's proportion. False, with a message on
// stderr, on a bad extension, layout or resolution, or a write failure.
bool writeMarker(const std::string &path, const MarkerDesign &design, const PrintLayout &layout,
                 int pixels_per_side);
// Empty when writeMarker can make this file, else what is wrong with the
// request (layout, extension, resolution); what remains is writing it.
std::string markerProblem(const std::string &path, const MarkerDesign &design, const PrintLayout &layout,
                          int pixels_per_side);
// writeMarker with the reason for a failure in problem instead of on stderr.
bool writeMarker(const std::string &path, const MarkerDesign &design, const PrintLayout &layout,
                 int pixels_per_side, std::string &problem);

}  // namespace velmora
