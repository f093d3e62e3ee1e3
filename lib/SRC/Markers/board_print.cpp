// Every marker is drawn in its own frame (x right, y down, its centre at the
// origin) and carried to the page by one affine map per marker, the same in
// SVG, PDF and the raster, so the three print the same board.
#include "board_print.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "arBoard.h"
#include "arErrorText.h"

namespace velmora {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kMmPerInch = 25.4;
constexpr double kQuietShare = 0.25;     // white around the board: a quarter of its widest marker
constexpr double kTickLength = 5.0;      // mm, the origin's ticks into the white from the cut outline
constexpr double kCrossArm = 3.0;        // mm, half the origin's cross
constexpr double kMarkWidth = 0.3;       // mm, the lines of ticks and cross
constexpr double kCaptionGap = 6.0;      // from the cut outline down to the caption baseline, mm
constexpr double kCaptionHeight = 4.0;   // mm
constexpr double kCutWidth = 0.1;        // mm
constexpr int kMaxRasterSide = 20000;    // pixels, as for a single marker
constexpr uint8_t kMarkGrey = 128;       // ticks and cross: seen, never taken for a border
constexpr Rgb kBlack = {0, 0, 0};

std::string text(const char *pattern, double a, double b = 0, double c = 0, double d = 0, double e = 0,
                 double f = 0)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c, d, e, f);
    return buffer;
}

// The board's extent in its own coordinates, every square's corners included.
struct Extent {
    double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
};

Extent extentOf(const BoardSheet &sheet)
{
    Extent e;
    for (const SheetMarker &m : sheet.markers) {
        BoardMarker place;
        place.width = m.width;
        place.center[0] = m.center[0];
        place.center[1] = m.center[1];
        place.angle = m.angle;
        for (int k = 0; k < 4; ++k) {
            double corner[2];
            boardCorner(place, k, corner);
            e.left = std::min(e.left, corner[0]);
            e.right = std::max(e.right, corner[0]);
            e.bottom = std::min(e.bottom, corner[1]);
            e.top = std::max(e.top, corner[1]);
        }
    }
    return e;
}

// Where the board lies on its sheet, mm from the sheet's top-left corner.
struct Placement {
    PageRect cut;          // the board and its white
    double origin[2];      // the board's origin
    double caption_y;      // the caption's baseline
};

double quietOf(const BoardSheet &sheet)
{
    double widest = 0.0;
    for (const SheetMarker &m : sheet.markers) widest = std::max(widest, m.width);
    return kQuietShare * widest;
}

// The cut outline at (x, y) on the sheet, the board inside it.
Placement place(const BoardSheet &sheet, double x, double y)
{
    const Extent e = extentOf(sheet);
    const double quiet = quietOf(sheet);
    Placement p;
    p.cut = {x, y, e.right - e.left + 2 * quiet, e.top - e.bottom + 2 * quiet};
    p.origin[0] = x + quiet - e.left;
    p.origin[1] = y + quiet + e.top;
    p.caption_y = y + p.cut.height + kCaptionGap;
    return p;
}

// Centred on the paper; the caption under it.
Placement onPaper(const BoardSheet &sheet, const Paper &paper)
{
    const Placement size = place(sheet, 0.0, 0.0);
    return place(sheet, (paper.width - size.cut.width) / 2,
                 (paper.height - size.cut.height - kCaptionGap) / 2);
}

std::string fitProblem(const BoardSheet &sheet, const Paper &paper)
{
    const PageRect cut = place(sheet, 0.0, 0.0).cut;
    if (cut.width <= paper.width - 2 * kPageMargin &&
        cut.height + kCaptionGap <= paper.height - 2 * kPageMargin)
        return "";
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "board \"%s\" (%g x %g mm with its white) does not fit on the %s page (%g x %g mm, "
                  "%g mm kept at each edge)",
                  sheet.name.c_str(), cut.width, cut.height, paper.name, paper.width, paper.height,
                  kPageMargin);
    return buffer;
}

// The map from a marker's own frame (mm, y down) to the sheet's (mm, y down):
// sheet = (a x + c y + e, b x + d y + f).
struct Affine {
    double a, b, c, d, e, f;
};

Affine markerToSheet(const SheetMarker &m, const double origin[2])
{
    const double cs = std::cos(m.angle * kPi / 180.0), sn = std::sin(m.angle * kPi / 180.0);
    return {cs, -sn, sn, cs, origin[0] + m.center[0], origin[1] - m.center[1]};
}

// The marker's own square and picture areas, centred on its origin.
PageRect ownSquare(const SheetMarker &m) { return {-m.width / 2, -m.width / 2, m.width, m.width}; }

// Whether sheet point (x, y) lies on marker m's black square.
bool onMarker(const SheetMarker &m, const double origin[2], double x, double y, double &u, double &v)
{
    const Affine t = markerToSheet(m, origin);
    const double dx = x - t.e, dy = y - t.f;   // the map is a rotation: its inverse is its transpose
    u = (t.a * dx + t.b * dy) / m.width + 0.5;
    v = (t.c * dx + t.d * dy) / m.width + 0.5;
    return u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0;
}

bool originFree(const BoardSheet &sheet, const Placement &p)
{
    double u, v;
    for (const SheetMarker &m : sheet.markers)
        for (double dx : {-kCrossArm, kCrossArm})
            for (double dy : {-kCrossArm, kCrossArm})
                if (onMarker(m, p.origin, p.origin[0] + dx, p.origin[1] + dy, u, v)) return false;
    return true;
}

// The origin's marks as line segments (x0, y0, x1, y1) on the sheet: a tick
// on each side of the cut outline where the board's axes cross it, and the
// cross itself when no marker lies under it.
std::vector<std::array<double, 4>> originMarks(const BoardSheet &sheet, const Placement &p)
{
    const PageRect &c = p.cut;
    const double ox = p.origin[0], oy = p.origin[1];
    std::vector<std::array<double, 4>> marks = {
        {ox, c.y, ox, c.y + kTickLength}, {ox, c.y + c.height, ox, c.y + c.height - kTickLength},
        {c.x, oy, c.x + kTickLength, oy}, {c.x + c.width, oy, c.x + c.width - kTickLength, oy}};
    if (originFree(sheet, p)) {
        marks.push_back({ox - kCrossArm, oy, ox + kCrossArm, oy});
        marks.push_back({ox, oy - kCrossArm, ox, oy + kCrossArm});
    }
    return marks;
}

std::string caption(const BoardSheet &sheet)
{
    return sheet.name + ": " + std::to_string(sheet.markers.size()) + " markers, origin at the marks";
}

std::string boardSvg(const BoardSheet &sheet, const Paper &paper)
{
    const Placement p = onPaper(sheet, paper);
    std::string svg = text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%gmm\" height=\"%gmm\" "
                           "viewBox=\"0 0 %g %g\">\n",
                           paper.width, paper.height, paper.width, paper.height);
    for (const SheetMarker &m : sheet.markers) {
        const Affine t = markerToSheet(m, p.origin);
        svg += text("<g transform=\"matrix(%.6f %.6f %.6f %.6f %.4f %.4f)\">\n", t.a, t.b, t.c, t.d, t.e, t.f);
        const PageRect s = ownSquare(m);
        svg += text("<rect x=\"%.4f\" y=\"%.4f\" width=\"%.4f\" height=\"%.4f\" fill=\"#000000\"/>\n", s.x, s.y,
                    s.width, s.height);
        for (const ColourArea &area : pictureAreas(m.design, s)) {
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%02x%02x%02x", area.colour[0], area.colour[1], area.colour[2]);
            svg += std::string("<path fill=\"") + colour + "\" d=\"";
            for (const PageRect &r : area.rects)
                svg += text("M%.4f %.4fh%.4fv%.4fh%.4fz", r.x, r.y, r.width, r.height, -r.width);
            svg += "\"/>\n";
        }
        svg += "</g>\n";
    }
    const PageRect &c = p.cut;
    svg += text("<rect id=\"cut\" x=\"%.4f\" y=\"%.4f\" width=\"%.4f\" height=\"%.4f\" fill=\"none\" "
                "stroke=\"#808080\" stroke-width=\"%g\"/>\n",
                c.x, c.y, c.width, c.height, kCutWidth);
    for (const auto &l : originMarks(sheet, p))
        svg += text("<line x1=\"%.4f\" y1=\"%.4f\" x2=\"%.4f\" y2=\"%.4f\" stroke=\"#808080\" stroke-width=\"%g\"/>\n",
                    l[0], l[1], l[2], l[3], kMarkWidth);
    svg += text("<text x=\"%.4f\" y=\"%.4f\" font-family=\"sans-serif\" font-size=\"%g\">", c.x, p.caption_y,
                kCaptionHeight) +
           svgText(caption(sheet)) + "</text>\n";
    return svg + "</svg>\n";
}

std::string boardPdf(const BoardSheet &sheet, const Paper &paper)
{
    const Placement p = onPaper(sheet, paper);
    const double k = kPointsPerMm, height = paper.height;
    std::string content;
    for (const SheetMarker &m : sheet.markers) {
        const Affine t = markerToSheet(m, p.origin);
        // The sheet's y runs down, the page's up: the map flips it.
        content += text("q %.6f %.6f %.6f %.6f %.4f %.4f cm\n", k * t.a, -k * t.b, k * t.c, -k * t.d, k * t.e,
                        k * (height - t.f));
        const PageRect s = ownSquare(m);
        content += text("0 0 0 rg %.4f %.4f %.4f %.4f re f\n", s.x, s.y, s.width, s.height);
        for (const ColourArea &area : pictureAreas(m.design, s)) {
            content += text("%.4f %.4f %.4f rg\n", area.colour[0] / 255.0, area.colour[1] / 255.0,
                            area.colour[2] / 255.0);
            for (const PageRect &r : area.rects) content += text("%.4f %.4f %.4f %.4f re\n", r.x, r.y, r.width, r.height);
            content += "f\n";
        }
        content += "Q\n";
    }
    const PageRect &c = p.cut;
    content += text("0.5 G %.4f w %.4f %.4f %.4f %.4f re S\n", kCutWidth * k, c.x * k, (height - c.y - c.height) * k,
                    c.width * k, c.height * k);
    content += text("%.4f w\n", kMarkWidth * k);
    for (const auto &l : originMarks(sheet, p))
        content += text("%.4f %.4f m %.4f %.4f l S\n", l[0] * k, (height - l[1]) * k, l[2] * k, (height - l[3]) * k);
    content += text("0 g BT /F1 %.4f Tf %.4f %.4f Td ", kCaptionHeight * k, c.x * k, (height - p.caption_y) * k) +
               pdfString(caption(sheet)) + " Tj ET\n";
    return pdfDocument(content, paper);
}

// The board and its white alone, each pixel the colour at its centre.
RgbImage boardRaster(const BoardSheet &sheet, double pixels_per_mm)
{
    const Placement p = place(sheet, 0.0, 0.0);
    RgbImage image;
    image.width = static_cast<int>(std::ceil(p.cut.width * pixels_per_mm));
    image.height = static_cast<int>(std::ceil(p.cut.height * pixels_per_mm));
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 255);
    const auto set = [&](int x, int y, const Rgb &colour) {
        std::copy(colour.begin(), colour.end(), &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3]);
    };
    const double half_mark = 0.5 * std::max(kMarkWidth * pixels_per_mm, 1.0);
    for (const auto &l : originMarks(sheet, p)) {
        const int x0 = static_cast<int>(std::floor(std::min(l[0], l[2]) * pixels_per_mm - half_mark));
        const int x1 = static_cast<int>(std::ceil(std::max(l[0], l[2]) * pixels_per_mm + half_mark));
        const int y0 = static_cast<int>(std::floor(std::min(l[1], l[3]) * pixels_per_mm - half_mark));
        const int y1 = static_cast<int>(std::ceil(std::max(l[1], l[3]) * pixels_per_mm + half_mark));
        for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) set(x, y, {kMarkGrey, kMarkGrey, kMarkGrey});
    }
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double sx = (x + 0.5) / pixels_per_mm, sy = (y + 0.5) / pixels_per_mm;
            double u, v;
            for (const SheetMarker &m : sheet.markers)
                if (onMarker(m, p.origin, sx, sy, u, v)) set(x, y, designColour(m.design, u, v));
        }
    return image;
}

bool rasterProblem(const BoardSheet &sheet, double dpi, std::string &problem)
{
    const PageRect cut = place(sheet, 0.0, 0.0).cut;
    const double side = std::max(cut.width, cut.height) * dpi / kMmPerInch;
    if (!(dpi > 0.0) || side > kMaxRasterSide) {
        problem = text("%g dpi makes the board %.0f pixels across, more than %g", dpi, side, kMaxRasterSide);
        return true;
    }
    double narrowest = INFINITY;
    for (const SheetMarker &m : sheet.markers) narrowest = std::min(narrowest, m.width);
    if (narrowest * dpi / kMmPerInch < 2 * kPatternSide) {
        problem = text("%g dpi gives the %g mm markers fewer than %g pixels a side", dpi, narrowest,
                       2.0 * kPatternSide);
        return true;
    }
    return false;
}

}  // namespace

bool loadBoardSheet(const std::string &path, BoardSheet &sheet, std::string &problem)
{
    Board board;
    ErrorText error;
    if (!readBoardFile(path.c_str(), board, error)) {
        problem = error.text();
        return false;
    }
    sheet = BoardSheet{board.name, {}};
    for (const BoardMarker &b : board.markers) {
        SheetMarker m;
        if (!loadPatternDesign(b.pattern, m.design)) {
            problem = "board \"" + board.name + "\": marker " + b.id + ": cannot read its pattern file " + b.pattern;
            return false;
        }
        m.width = b.width;
        m.center[0] = b.center[0];
        m.center[1] = b.center[1];
        m.angle = b.angle;
        sheet.markers.push_back(m);
    }
    return true;
}

bool writeBoard(const std::string &path, const BoardSheet &sheet, const Paper &paper, double dpi,
                std::string &problem)
{
    problem = fitProblem(sheet, paper);
    if (!problem.empty()) return false;
    const std::string extension = lowerExtension(path);
    if (extension == "png") {
        if (rasterProblem(sheet, dpi, problem)) return false;
        const double pixels_per_mm = dpi / kMmPerInch;
        return writePng(path, boardRaster(sheet, pixels_per_mm), problem,
                        static_cast<uint32_t>(std::round(pixels_per_mm * 1000.0)));
    }
    if (extension != "svg" && extension != "pdf") {
        problem = "output must end in .png, .svg or .pdf";
        return false;
    }
    return writeTextFile(path, extension == "svg" ? boardSvg(sheet, paper) : boardPdf(sheet, paper), problem);
}

}  // namespace velmora
