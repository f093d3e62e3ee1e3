/*
 * Lays out one marker on a page or in an image and writes it as SVG, PDF or PNG, chosen by the
 * extension. writeMarker first asks markerProblem, and the drawing functions rely on that check
 * instead of repeating it. SVG and PDF share pageGeometry, in millimetres down from the top-left
 * of the paper, and pictureAreas, which turns cells into rectangles. The raster samples
 * designColour pixel by pixel and carries neither caption nor cut line. An empty problem text
 * means that nothing stands in the way.
 */
#include "marker_print.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "whole_file.h"

namespace velmora {
namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kCaptionGap = 6.0;          // from the cut outline down to the caption baseline, mm
constexpr double kCaptionHeight = 4.0;       // font size of the caption, mm
constexpr double kCutLineWidth = 0.1;        // mm
constexpr double kCutGrey = 0.5;             // a visible but light outline
constexpr int kMaxRasterSide = 20000;        // pixels; beyond this a PNG is no longer useful
constexpr double kMaxPngPixelsPerMetre = 2147483647.0;   // pHYs holds 31-bit numbers
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kWhite = {255, 255, 255};

// The buffer takes 255 characters and the terminator, so a pattern with its arguments filled in
// has to stay within that.
std::string format(const char *pattern, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// Returns false so that a caller can set the reason and leave in one statement.
bool fail(std::string &problem, const std::string &what)
{
    problem = what;
    return false;
}

std::string svgColour(const Rgb &c) { return format("#%02x%02x%02x", c[0], c[1], c[2]); }

// PDF wants components from 0 to 1: 255 becomes 1.0000 and 128 becomes 0.5020. The operation
// decides what is coloured; "rg" sets the fill.
std::string pdfColour(const Rgb &c, const char *operation)
{
    return format("%.4f %.4f %.4f %s\n", c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, operation);
}

// A rectangle in PDF points, y measured up from the bottom of the page.
std::string pdfRect(const PageRect &r, double page_height)
{
    // PDF places a rectangle by its lower-left corner, so the height comes off as well as y. On a
    // page 297 mm high, a rectangle at y = 100 and 50 mm high starts 147 mm above the bottom, at
    // 416.6929 points.
    return format("%.4f %.4f %.4f %.4f re\n", r.x * kPointsPerMm,
                  (page_height - r.y - r.height) * kPointsPerMm, r.width * kPointsPerMm,
                  r.height * kPointsPerMm);
}

std::string pdfContent(const MarkerDesign &design, const PageGeometry &page, const PrintLayout &layout)
{
    const double height = layout.paper.height;
    // Later painting covers earlier, so the black square has to come before the coloured areas.
    std::string content = pdfColour(kBlack, "rg") + pdfRect(page.square, height) + "f\n";
    for (const ColourArea &area : pictureAreas(design, page.square)) {
        content += pdfColour(area.colour, "rg");
        for (const PageRect &r : area.rects) content += pdfRect(r, height);
        content += "f\n";
    }
    // G and w set the stroke's grey and width; S strokes without filling, which leaves the marker
    // under the outline visible.
    content += format("%.4f G %.4f w\n", kCutGrey, kCutLineWidth * kPointsPerMm) + pdfRect(page.cut, height) + "S\n";
    // Text is painted in the fill colour, so "0 g" goes back to black; otherwise the caption would
    // take the colour of the last area.
    content += format("0 g BT /F1 %.4f Tf %.4f %.4f Td ", kCaptionHeight * kPointsPerMm,
                      page.caption_x * kPointsPerMm, (height - page.caption_y) * kPointsPerMm) +
               pdfString(caption(layout)) + " Tj ET\n";
    return content;
}

// Pixels per metre of a PNG whose pixels_per_side cover side_mm.
double pixelsPerMetre(const PrintLayout &layout, int pixels_per_side)
{
    // 800 pixels over 80 mm give 10000. The result is rounded because the PNG records a whole
    // number, and side_mm must already be known to be positive.
    return std::round(pixels_per_side * 1000.0 / layout.side_mm);
}

// The quiet zone of a PNG, in the layout's proportion to the square (whole
// pixels, kept in floating point until the raster size is checked).
double quietPixels(const PrintLayout &layout, int pixels_per_side)
{
    // 800 pixels for an 80 mm side with 20 mm of quiet zone give 200 pixels on each edge.
    return std::round(pixels_per_side * layout.quiet_mm / layout.side_mm);
}

}  // namespace

std::string lowerExtension(const std::string &path)
{
    const size_t dot = path.find_last_of('.');
    // A dot with a slash after it belongs to a directory: "out.d/marker" has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string extension = path.substr(dot + 1);
    // tolower is defined only for unsigned char values and EOF, so a char that may be negative is
    // cast first.
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool writeTextFile(const std::string &path, const std::string &text, std::string &problem)
{
    WholeFile file(path);
    // The chain stops at the first step that fails: nothing is written without a stream, and
    // commit is reached only when every byte has been accepted.
    const bool written = file.stream() != nullptr &&
                         std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size() &&
                         file.commit();
    if (!written) return fail(problem, std::string("cannot write the file (") + std::strerror(errno) + ")");
    return true;
}

// Text as a PDF string literal, its delimiters and escapes escaped.
std::string pdfString(const std::string &text)
{
    std::string out = "(";
    for (char c : text) {
        // A bare parenthesis could end the literal early or leave it open: a(1) is written as
        // (a\(1\)).
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// Text as SVG character data.
std::string svgText(const std::string &text)
{
    // Quotes pass through unchanged, which is fine between tags but not inside an attribute value.
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string layoutProblem(const PrintLayout &layout)
{
    // Phrased as a negated comparison so that NaN is refused too; the next test does the same.
    if (!(layout.side_mm > 0.0)) return "the marker side must be positive";
    if (!(layout.quiet_mm >= 0.0)) return "the quiet zone must not be negative";
    const double cut = layout.side_mm + 2 * layout.quiet_mm;
    const Paper &paper = layout.paper;
    // The caption hangs below the outline, so only the height has to find room for kCaptionGap as
    // well.
    if (cut > paper.width - 2 * kPageMargin || cut + kCaptionGap > paper.height - 2 * kPageMargin)
        return format("a %g mm marker with %g mm quiet zone does not fit on the %s page (%g x %g mm)",
                      layout.side_mm, layout.quiet_mm, paper.name, paper.width, paper.height);
    return "";
}

PageGeometry pageGeometry(const PrintLayout &layout)
{
    const double cut_side = layout.side_mm + 2 * layout.quiet_mm;
    PageGeometry page;
    const Paper &paper = layout.paper;
    // Outline and caption gap are centred together, which puts the outline a little above the
    // middle. On 210 x 297 mm, an 80 mm side with 20 mm quiet makes a 120 mm outline at (45,
    // 85.5), the square at (65, 105.5) and the caption baseline at 211.5.
    page.cut = {(paper.width - cut_side) / 2, (paper.height - cut_side - kCaptionGap) / 2, cut_side, cut_side};
    page.square = {page.cut.x + layout.quiet_mm, page.cut.y + layout.quiet_mm, layout.side_mm,
                   layout.side_mm};
    page.caption_x = page.cut.x;
    page.caption_y = page.cut.y + cut_side + kCaptionGap;
    return page;
}

// %g drops needless zeros: 80.0 reads "80 mm" and 62.5 reads "62.5 mm".
std::string sideCaption(double side_mm) { return format("%g mm", side_mm); }

std::string caption(const PrintLayout &layout)
{
    const std::string side = sideCaption(layout.side_mm);
    // Without a name the size stands alone, with no leading comma.
    return layout.name.empty() ? side : layout.name + ", " + side;
}

// Cuts each row into runs of one colour and collects the runs by colour, in the order the colours
// first appear. Runs are not joined across rows. Black runs are left out, so the caller must have
// painted the square black beforehand.
std::vector<ColourArea> pictureAreas(const MarkerDesign &design, const PageRect &square)
{
    std::vector<ColourArea> areas;
    const double cell = square.width * (kInteriorEnd - kInteriorStart) / design.cells;
    const double left = square.x + square.width * kInteriorStart;
    const double top = square.y + square.height * kInteriorStart;
    for (int row = 0; row < design.cells; ++row)
        for (int column = 0; column < design.cells;) {
            const Rgb colour = designCell(design, row, column);
            // The run grows to the first cell of another colour: white, white, black, white gives
            // one rectangle two cells wide and another of one cell at column 3.
            int end = column + 1;
            while (end < design.cells && designCell(design, row, end) == colour) ++end;
            if (colour != kBlack) {
                auto area = std::find_if(areas.begin(), areas.end(),
                                         [&](const ColourArea &a) { return a.colour == colour; });
                // Inserting may move the vector's elements, so area is taken again from what
                // insert returns.
                if (area == areas.end()) area = areas.insert(areas.end(), {colour, {}});
                area->rects.push_back({left + column * cell, top + row * cell, (end - column) * cell, cell});
            }
            // The loop header has no step of its own; this jump past the run is what moves it on.
            column = end;
        }
    return areas;
}

std::string markerSvg(const MarkerDesign &design, const PrintLayout &layout)
{
    const PageGeometry page = pageGeometry(layout);
    // The viewBox repeats the paper size in plain numbers, so one SVG unit is one millimetre and
    // the layout's coordinates go in unscaled.
    std::string svg = format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%gmm\" height=\"%gmm\" "
                             "viewBox=\"0 0 %g %g\">\n",
                             layout.paper.width, layout.paper.height, layout.paper.width, layout.paper.height);
    const PageRect &s = page.square;
    svg += format("<rect id=\"marker\" x=\"%.4f\" y=\"%.4f\" width=\"%.4f\" height=\"%.4f\" fill=\"#000000\"/>\n",
                  s.x, s.y, s.width, s.height);
    for (const ColourArea &area : pictureAreas(design, page.square)) {
        svg += "<path fill=\"" + svgColour(area.colour) + "\" d=\"";
        // Each rectangle is a closed subpath: move to its top-left corner, go right, down and back
        // left, then z draws the last side.
        for (const PageRect &r : area.rects)
            svg += format("M%.4f %.4fh%.4fv%.4fh%.4fz", r.x, r.y, r.width, r.height, -r.width);
        svg += "\"/>\n";
    }
    const PageRect &c = page.cut;
    svg += format("<rect id=\"cut\" x=\"%.4f\" y=\"%.4f\" width=\"%.4f\" height=\"%.4f\" fill=\"none\" "
                  "stroke=\"#808080\" stroke-width=\"%g\"/>\n",
                  c.x, c.y, c.width, c.height, kCutLineWidth);
    svg += format("<text x=\"%.4f\" y=\"%.4f\" font-family=\"sans-serif\" font-size=\"%g\">%s</text>\n",
                  page.caption_x, page.caption_y, kCaptionHeight, svgText(caption(layout)).c_str());
    return svg + "</svg>\n";
}

std::string markerPdf(const MarkerDesign &design, const PrintLayout &layout)
{
    return pdfDocument(pdfContent(design, pageGeometry(layout), layout), layout.paper);
}

std::string pdfDocument(const std::string &content, const Paper &paper)
{
    // An object's number is its position here, counted from 1, and the references such as "4 0 R"
    // are typed by hand, so moving an entry means changing them too. /Length counts the content's
    // bytes alone. "endstream" follows directly, so content should end with a newline.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Contents 4 0 R "
               "/Resources << /Font << /F1 5 0 R >> >> >>",
               paper.width * kPointsPerMm, paper.height * kPointsPerMm),
        format("<< /Length %zu >>\nstream\n", content.size()) + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t k = 0; k < objects.size(); ++k) {
        // Taken before the object is appended, so that it points at its "obj" line; the first is
        // 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += format("%zu 0 obj\n", k + 1) + objects[k] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The extra entry is number 0, the head of the free list, so five objects make a table of six.
    pdf += format("xref\n0 %zu\n0000000000 65535 f \n", objects.size() + 1);
    // A cross-reference entry must be exactly 20 bytes, which is why the offset is padded to ten
    // digits and a space stands before the newline.
    for (size_t offset : offsets) pdf += format("%010zu 00000 n \n", offset);
    // The number after startxref is the byte position of the table, where a reader begins; the
    // doubled percent signs print as %%EOF.
    pdf += format("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", objects.size() + 1, xref);
    return pdf;
}

RgbImage markerRaster(const MarkerDesign &design, int pixels_per_side, int quiet_pixels)
{
    RgbImage image;
    image.width = image.height = pixels_per_side + 2 * quiet_pixels;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // The added half samples the pixel's centre. With 200 quiet pixels and 800 a side, x =
            // 200 gives u = 0.000625, while x = 199 gives a negative u and stays white.
            const double u = (x - quiet_pixels + 0.5) / pixels_per_side;
            const double v = (y - quiet_pixels + 0.5) / pixels_per_side;
            // designColour must not be asked about points off the marker, so they are sorted out
            // here.
            const bool on_marker = u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0;
            const Rgb colour = on_marker ? designColour(design, u, v) : kWhite;
            std::copy(colour.begin(), colour.end(), &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3]);
        }
    return image;
}

// 80 mm at 254 dpi give 800 pixels. The upper bound is one more than kMaxRasterSide, so a clamped
// result is still too large for markerProblem to accept.
int pixelsForDpi(double side_mm, double dpi)
{
    // Anything past the raster limit is refused later; keep the conversion defined.
    return static_cast<int>(std::clamp(std::round(side_mm / 25.4 * dpi), 0.0, kMaxRasterSide + 1.0));
}

// Runs the overload below and prints its reason, with the path, on stderr.
bool writeMarker(const std::string &path, const MarkerDesign &design, const PrintLayout &layout,
                 int pixels_per_side)
{
    std::string problem;
    if (writeMarker(path, design, layout, pixels_per_side, problem)) return true;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
    return false;
}

std::string markerProblem(const std::string &path, const MarkerDesign &design, const PrintLayout &layout,
                          int pixels_per_side)
{
    // The layout goes first because the pixel checks further down divide by side_mm.
    const std::string layout_problem = layoutProblem(layout);
    if (!layout_problem.empty()) return layout_problem;
    const std::string extension = lowerExtension(path);
    if (extension == "svg" || extension == "pdf") return "";
    if (extension != "png") return "output must end in .png, .svg or .pdf";
    // The picture spans half the side, so 2 * cells is one pixel per cell: 16 cells need 32
    // pixels. The upper limit applies to the whole image, quiet zone included.
    if (pixels_per_side < 2 * design.cells || pixels_per_side + 2 * quietPixels(layout, pixels_per_side) > kMaxRasterSide)
        return format("%d pixels per side: the marker needs at least %d, the image at most %d", pixels_per_side,
                      2 * design.cells, kMaxRasterSide);
    if (pixelsPerMetre(layout, pixels_per_side) > kMaxPngPixelsPerMetre)
        return format("%d pixels across %g mm: finer than a PNG can record", pixels_per_side, layout.side_mm);
    return "";
}

bool writeMarker(const std::string &path, const MarkerDesign &design, const PrintLayout &layout,
                 int pixels_per_side, std::string &problem)
{
    // This also clears any earlier text in problem when the check passes.
    problem = markerProblem(path, design, layout, pixels_per_side);
    if (!problem.empty()) return false;
    const std::string extension = lowerExtension(path);
    if (extension == "svg") return writeTextFile(path, markerSvg(design, layout), problem);
    if (extension == "pdf") return writeTextFile(path, markerPdf(design, layout), problem);
    // Both casts come after markerProblem has bounded the values, so they fit their integer types.
    const int quiet = static_cast<int>(quietPixels(layout, pixels_per_side));
    const auto pixels_per_metre = static_cast<uint32_t>(pixelsPerMetre(layout, pixels_per_side));
    return writePng(path, markerRaster(design, pixels_per_side, quiet), problem, pixels_per_metre);
}

}  // namespace velmora
