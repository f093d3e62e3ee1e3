// A printed marker must measure exactly its side in millimetres and show the
// design's cells; the files must be well formed enough for any viewer.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "marker_design.h"
#include "marker_print.h"
#include "arFile.h"
#include "scratch_path.h"

namespace velmora {
namespace {

// Generates markers as SVG, PDF and PNG and measures the output itself instead of trusting the
// generator's own figures. SVG and PDF come back as strings, from which small text helpers pull
// numbers to compare with the requested layout. PNG goes through a scratch file, because its
// pixels and its recorded resolution can only be judged after decoding. The helpers record a
// failure when a text is missing and return -1, so one absent attribute does not end the test.
// Further cases cover refused layouts, paper sizes, captions and the conversion from DPI to
// pixels.
constexpr double kPointsPerMm = 72.0 / 25.4;

double attribute(const std::string &element, const std::string &name)
{
    // The leading space makes the name match as a whole: " width=" is not found inside
    // "stroke-width=".
    const std::string key = " " + name + "=\"";
    const size_t at = element.find(key);
    EXPECT_NE(at, std::string::npos) << name << " in " << element;
    // std::stod stops at the closing quote, so the rest of the element may stay in the string.
    return at == std::string::npos ? -1.0 : std::stod(element.substr(at + key.size()));
}

// The number that follows `key` in text (-1 when key is missing).
double numberAfter(const std::string &text, const std::string &key, size_t from = 0)
{
    const size_t at = text.find(key, from);
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + key.size()));
}

// Cuts out the text of one rectangle, from its tag up to but not including "/>". The search
// expects id to be the first attribute of the rect.
std::string element(const std::string &svg, const std::string &id)
{
    const size_t start = svg.find("<rect id=\"" + id + "\"");
    EXPECT_NE(start, std::string::npos) << id;
    return svg.substr(start, svg.find("/>", start) - start);
}

// Side and quiet zone in mm. With the quiet zone on both sides they span 120, 93.75, 170 and 25
// mm; in the last one the cut line coincides with the square.
const PrintLayout kLayouts[] = {{80.0, 20.0}, {62.5, 15.625}, {150.0, 10.0}, {25.0, 0.0}};

TEST(MarkerPrint, SvgSquareMeasuresTheSideInMillimetres)
{
    for (const PrintLayout &layout : kLayouts) {
        const std::string svg = markerSvg(gridDesign(95), layout);
        // The viewBox has the same numbers as the size in mm, so one user unit is one millimetre.
        // The checks below depend on this when they read plain attributes as millimetres.
        EXPECT_NE(svg.find("width=\"210mm\" height=\"297mm\" viewBox=\"0 0 210 297\""), std::string::npos);
        const std::string square = element(svg, "marker"), cut = element(svg, "cut");
        EXPECT_DOUBLE_EQ(attribute(square, "width"), layout.side_mm);
        EXPECT_DOUBLE_EQ(attribute(square, "height"), layout.side_mm);
        EXPECT_DOUBLE_EQ(attribute(cut, "width"), layout.side_mm + 2 * layout.quiet_mm);
        EXPECT_DOUBLE_EQ(attribute(square, "x") - attribute(cut, "x"), layout.quiet_mm);
        EXPECT_DOUBLE_EQ(attribute(square, "y") - attribute(cut, "y"), layout.quiet_mm);
        EXPECT_NE(svg.find(">" + sideCaption(layout.side_mm) + "</text>"), std::string::npos);
    }
    EXPECT_EQ(sideCaption(80), "80 mm");
    EXPECT_EQ(sideCaption(62.5), "62.5 mm");
}

TEST(MarkerPrint, PdfSquareMeasuresTheSideAndTheFileIsWellFormed)
{
    for (const PrintLayout &layout : kLayouts) {
        const std::string pdf = markerPdf(gridDesign(95), layout);
        EXPECT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
        // A4 in points: 210 * 72 / 25.4 = 595.2756 and 297 * 72 / 25.4 = 841.8898.
        EXPECT_NE(pdf.find("/MediaBox [0 0 595.2756 841.8898]"), std::string::npos);
        // The first filled rectangle is the black square.
        const std::string black = "0.0000 0.0000 0.0000 rg\n";
        double x, y, width, height;
        ASSERT_EQ(std::sscanf(pdf.c_str() + pdf.find(black) + black.size(), "%lf %lf %lf %lf re\nf\n", &x,
                              &y, &width, &height), 4);
        // A side of 80 mm is 226.7717 points. Rounding to four decimals moves a length by at most
        // 0.00005 points, about 0.00002 mm, which the tolerance of 1e-4 mm leaves room for.
        EXPECT_NEAR(width / kPointsPerMm, layout.side_mm, 1e-4);
        EXPECT_NEAR(height / kPointsPerMm, layout.side_mm, 1e-4);
        EXPECT_NE(pdf.find("(" + sideCaption(layout.side_mm) + ") Tj"), std::string::npos);

        // Every cross-reference entry points at its object, startxref at the table.
        const size_t xref = pdf.find("xref\n");
        // The table comes before the trailer, so the first "xref\n" is the table and not the tail
        // of "startxref\n".
        EXPECT_EQ(numberAfter(pdf, "startxref\n"), xref);
        EXPECT_EQ(pdf.compare(pdf.size() - 6, 6, "%%EOF\n"), 0);
        for (int object = 1; object <= 5; ++object) {
            // The table's two heading lines take 9 bytes and each entry 20. Entry 0 heads the free
            // list, so object 1 has its entry at xref + 29; the first ten digits of an entry are
            // the byte offset.
            const size_t entry = xref + std::string("xref\n0 6\n").size() + 20 * object;
            const size_t offset = std::stoul(pdf.substr(entry, 10));
            EXPECT_EQ(pdf.compare(offset, 8, std::to_string(object) + " 0 obj\n"), 0) << object;
        }
        // The stream length is the bytes between "stream\n" and "endstream".
        const std::string opening = ">>\nstream\n";
        const size_t begin = pdf.find(opening) + opening.size();
        // Any line break written before "endstream" lies inside this span, so /Length has to count
        // it too.
        EXPECT_EQ(pdf.find("endstream", begin) - begin, numberAfter(pdf, "/Length "));
    }
}

TEST(MarkerPrint, PictureAreasCoverExactlyTheLightCells)
{
    const PageRect square = {0, 0, 80, 80};
    // The picture fills the middle half of the square: 40 mm from 20 mm in, four cells of 10 mm.
    // 95 is 0000 0000 0101 1111 in binary, read row by row from the top left with a set bit dark.
    const std::vector<ColourArea> areas = pictureAreas(gridDesign(95), square);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].colour, (Rgb{255, 255, 255}));
    // 95: two white rows, then white cells in columns 0 and 2; cells 10 mm from 20 mm in.
    const PageRect expected[] = {{20, 20, 40, 10}, {20, 30, 40, 10}, {20, 40, 10, 10}, {40, 40, 10, 10}};
    // Light neighbours in a row join into one rectangle, but rows stay separate: the ten light
    // cells give 4 rectangles, not 10 and not 3.
    ASSERT_EQ(areas[0].rects.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(areas[0].rects[k].x, expected[k].x) << k;
        EXPECT_DOUBLE_EQ(areas[0].rects[k].y, expected[k].y) << k;
        EXPECT_DOUBLE_EQ(areas[0].rects[k].width, expected[k].width) << k;
        EXPECT_DOUBLE_EQ(areas[0].rects[k].height, expected[k].height) << k;
    }
    // All sixteen bits set leaves no light cell, and then there is no area at all rather than one
    // without rectangles.
    EXPECT_TRUE(pictureAreas(gridDesign(0xFFFF), square).empty());
}

TEST(MarkerPrint, PngCellsMatchTheDesign)
{
    // A colour pattern block: cell (row, column) has red = row, green = column, blue = 200.
    uint8_t block[16][16][3];
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            // The block stores blue first and red last, while the design yields Rgb. Giving row
            // and column a channel each exposes a swapped channel as well as a transposed picture.
            block[row][column][0] = 200;
            block[row][column][1] = static_cast<uint8_t>(column);
            block[row][column][2] = static_cast<uint8_t>(row);
        }
    // 123 pixels divide evenly into neither the quiet zone nor the cells: the quiet zone is 30.75,
    // rounded to 31, the image 185 wide and a cell 15.375 pixels.
    const struct { MarkerDesign design; int pixels; } kCases[] = {
        {gridDesign(95), 400}, {gridDesign(0x8421), 123}, {patternBlockDesign(block), 320},
    };
    const std::string path = scratchPath("marker.png");
    for (const auto &c : kCases) {
        ASSERT_TRUE(writeMarker(path, c.design, PrintLayout{80, 20}, c.pixels));
        RgbImage image;
        ASSERT_TRUE(readPng(path, image));
        // The quiet zone is 20 mm beside a side of 80 mm, hence a quarter of the pixels; changing
        // the layout above means changing this divisor.
        const int quiet = static_cast<int>(std::lround(c.pixels / 4.0));
        ASSERT_EQ(image.width, c.pixels + 2 * quiet);
        ASSERT_EQ(image.height, image.width);
        const auto at = [&](double x, double y) {
            const size_t k = (static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 3;
            return Rgb{image.pixels[k], image.pixels[k + 1], image.pixels[k + 2]};
        };
        const double cell = c.pixels / 2.0 / c.design.cells;
        // Sampling at cell centres keeps clear of the cell edges, where rounding decides the
        // colour. With 400 pixels, cell (0, 0) is read at 100 + 100 + 25 = 225.
        for (int row = 0; row < c.design.cells; ++row)
            for (int column = 0; column < c.design.cells; ++column)
                EXPECT_EQ(at(quiet + c.pixels / 4.0 + (column + 0.5) * cell, quiet + c.pixels / 4.0 + (row + 0.5) * cell),
                          designCell(c.design, row, column)) << row << "," << column;
        EXPECT_EQ(at(quiet + 1, quiet + 1), (Rgb{0, 0, 0}));                // border
        EXPECT_EQ(at(quiet - 1, image.height / 2), (Rgb{255, 255, 255}));   // quiet zone
        EXPECT_EQ(at(image.width - 1, image.height - 1), (Rgb{255, 255, 255}));
    }
    std::remove(path.c_str());
}

TEST(MarkerPrint, BadRequestsAreRefused)
{
    const MarkerDesign design = gridDesign(95);
    // Each case breaks one thing, so the vector formats get a valid pixel count. The 160 mm marker
    // needs 200 mm with its quiet zone, more than the 190 mm usable on A4. With 7 pixels the
    // picture gets 3.5 for four cells. The last case has a valid request and fails only on
    // writing.
    const struct { const char *name; PrintLayout layout; int pixels; } kCases[] = {
        {"marker.gif", {80, 20}, 400},     // unknown format
        {"marker", {80, 20}, 400},         // no extension
        {"marker.pdf", {160, 20}, 400},    // wider than A4 with its quiet zone
        {"marker.svg", {0, 20}, 400},
        {"marker.svg", {80, -1}, 400},
        {"marker.png", {80, 20}, 7},       // fewer pixels than picture cells
        {"marker.png", {80, 20}, 30000},
        {"no_such_directory/marker.svg", {80, 20}, 400},
    };
    for (const auto &c : kCases) {
        const std::string path = scratchPath(c.name);
        EXPECT_FALSE(writeMarker(path, design, c.layout, c.pixels)) << c.name;
        std::remove(path.c_str());
    }
    // A4 leaves 190 of its 210 mm, and the limit itself is still accepted.
    EXPECT_TRUE(layoutProblem({190, 0}).empty());
    EXPECT_FALSE(layoutProblem({190.01, 0}).empty());
}

// The pHYs chunk of a PNG as libpng reads it: pixels per metre across and
// down, and whether the unit is the metre.
struct PngResolution {
    png_uint_32 x = 0, y = 0;
    // Stays -1 when the file does not open or has no pHYs chunk, which matches no libpng unit and
    // so fails the caller's check.
    int unit = -1;
};

PngResolution readResolution(const std::string &path)
{
    PngResolution resolution;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return resolution;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a nonzero value; the reads are then
    // skipped and the structures below are still freed.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file.get());
        png_read_info(png, info);
        png_get_pHYs(png, info, &resolution.x, &resolution.y, &resolution.unit);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return resolution;
}

TEST(MarkerPrint, PngRecordsTheResolutionThatPrintsItsSide)
{
    const struct { double side_mm, dpi; } kCases[] = {{80, 300}, {25.4, 600}, {62.5, 150}, {150, 72}};
    const std::string path = scratchPath("marker.png");
    for (const auto &c : kCases) {
        const int pixels = pixelsForDpi(c.side_mm, c.dpi);
        ASSERT_TRUE(writeMarker(path, gridDesign(95), PrintLayout{c.side_mm, 10}, pixels)) << c.dpi;
        const PngResolution resolution = readResolution(path);
        EXPECT_EQ(resolution.unit, PNG_RESOLUTION_METER) << c.dpi;
        EXPECT_EQ(resolution.x, resolution.y) << c.dpi;
        // Whole pixels across the side and whole pixels per metre: the DPI is
        // the one asked for up to half a pixel over the side, and the side as
        // printed at the recorded resolution is off by half a pixel per metre.
        EXPECT_NEAR(resolution.x * 0.0254, c.dpi, c.dpi * 0.5 / pixels + 0.0254) << c.dpi;
        // 80 mm at 300 DPI is 945 pixels, or 11812.5 per metre, an exact tie. The error is then
        // the full half pixel, and the slack in 0.500001 absorbs floating-point rounding.
        EXPECT_NEAR(pixels * 1000.0 / resolution.x, c.side_mm, c.side_mm * 0.500001 / resolution.x) << c.dpi;
    }
    std::remove(path.c_str());
}

TEST(MarkerPrint, PagesHaveTheSizeOfTheirPaper)
{
    const struct { Paper paper; const char *svg_size; const char *media_box; } kCases[] = {
        {kA4, "width=\"210mm\" height=\"297mm\" viewBox=\"0 0 210 297\"", "/MediaBox [0 0 595.2756 841.8898]"},
        {kLetter, "width=\"215.9mm\" height=\"279.4mm\" viewBox=\"0 0 215.9 279.4\"",
         "/MediaBox [0 0 612.0000 792.0000]"},   // 8.5 x 11 inches of 72 points
    };
    for (const auto &c : kCases) {
        PrintLayout layout{80, 20, c.paper};
        const std::string svg = markerSvg(gridDesign(95), layout);
        EXPECT_NE(svg.find(c.svg_size), std::string::npos) << c.paper.name;
        const std::string cut = element(svg, "cut");
        // The cut outline is centred across the page: 120 mm wide on A4, it starts at 45 mm and
        // its middle is at 105 mm.
        EXPECT_DOUBLE_EQ(attribute(cut, "x") + attribute(cut, "width") / 2, c.paper.width / 2) << c.paper.name;
        EXPECT_NE(markerPdf(gridDesign(95), layout).find(c.media_box), std::string::npos) << c.paper.name;
    }
    // Letter is wider and shorter than A4: a 195 mm square fits only across it.
    EXPECT_TRUE(layoutProblem({195, 0, kLetter}).empty());
    // The square is narrower than A4 itself, but not than the 190 mm usable there; Letter is 5.9
    // mm wider.
    EXPECT_NE(layoutProblem({195, 0, kA4}).find("does not fit on the A4 page"), std::string::npos);
}

TEST(MarkerPrint, CaptionsNameTheMarker)
{
    // Each format escapes only its own special characters, so brackets stay plain in SVG and angle
    // brackets stay plain in PDF. An empty name also drops the comma before the side.
    const struct { const char *name; const char *pdf; const char *svg; } kCases[] = {
        {"code 95", "(code 95, 80 mm) Tj", ">code 95, 80 mm</text>"},
        {"", "(80 mm) Tj", ">80 mm</text>"},
        {"a(b)\\c", "(a\\(b\\)\\\\c, 80 mm) Tj", ">a(b)\\c, 80 mm</text>"},   // PDF string delimiters
        {"x<y&z", "(x<y&z, 80 mm) Tj", ">x&lt;y&amp;z, 80 mm</text>"},                // XML markup
    };
    for (const auto &c : kCases) {
        PrintLayout layout{80, 20, kA4, c.name};
        EXPECT_NE(markerPdf(gridDesign(95), layout).find(c.pdf), std::string::npos) << c.name;
        EXPECT_NE(markerSvg(gridDesign(95), layout).find(c.svg), std::string::npos) << c.name;
    }
}

TEST(MarkerPrint, DpiGivesPixelsAcrossThePrintedSide)
{
    // The exact value is 944.88, so this also tells rounding to nearest from truncation.
    EXPECT_EQ(pixelsForDpi(80, 300), 945);    // 80 mm = 3.15 in
    EXPECT_EQ(pixelsForDpi(25.4, 600), 600);
    // The true result, about 3e30, does not fit an int, and converting such a double is undefined
    // in C++; the value has to be capped before the conversion.
    EXPECT_EQ(pixelsForDpi(80, 1e30), 20001);   // past any limit, still defined
}

}  // namespace
}  // namespace velmora
