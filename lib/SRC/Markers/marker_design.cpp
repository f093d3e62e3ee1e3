/*
 * Builds the grid of coloured cells inside a marker, from the bits of a number or from a block of
 * samples, and tells the colour at a point or cell. Both builders append cells row by row, the
 * order designCell's index arithmetic relies on. loadPatternDesign reads a file into a local block
 * and passes it to patternBlockDesign; designColour turns a point into a cell and asks designCell.
 */
#include "marker_design.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace velmora {
namespace {

constexpr int kGridCells = 4;
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kWhite = {255, 255, 255};

bool fail(const std::string &path, const char *what)
{
    std::fprintf(stderr, "%s: %s\n", path.c_str(), what);
    return false;
}

// Index of the picture cell that covers interior coordinate t in [0.25, 0.75).
int cellIndex(double t, int cells)
{
    // With 16 cells, t = 0.5 gives 0.25 / 0.5 * 16 = 8. The clamp keeps a result that rounds up to
    // cells inside the last cell.
    const int index = static_cast<int>((t - kInteriorStart) / (kInteriorEnd - kInteriorStart) * cells);
    return std::clamp(index, 0, cells - 1);
}

}  // namespace

MarkerDesign gridDesign(uint16_t code)
{
    MarkerDesign design;
    design.cells = kGridCells;
    for (int bit = kGridCells * kGridCells - 1; bit >= 0; --bit)
        design.picture.push_back((code >> bit) & 1 ? kBlack : kWhite);
    return design;
}

MarkerDesign patternBlockDesign(const uint8_t block[kPatternSide][kPatternSide][3])
{
    MarkerDesign design;
    design.cells = kPatternSide;
    for (int row = 0; row < kPatternSide; ++row)
        for (int column = 0; column < kPatternSide; ++column) {
            const uint8_t *planes = block[row][column];
            // Plane 2 is red and Rgb starts with red, so the planes are taken in reverse.
            design.picture.push_back({planes[2], planes[1], planes[0]});
        }
    return design;
}

bool loadPatternDesign(const std::string &path, MarkerDesign &design)
{
    std::ifstream file(path);
    if (!file) return fail(path, "cannot open pattern file");
    uint8_t block[kPatternSide][kPatternSide][3];
    // The file holds each plane whole before the next: plane, then row, then column.
    for (int plane = 0; plane < 3; ++plane)
        for (int row = 0; row < kPatternSide; ++row)
            for (int column = 0; column < kPatternSide; ++column) {
                int value;
                if (!(file >> value)) return fail(path, "pattern file is short or not numeric");
                if (value < 0 || value > 255) return fail(path, "pattern value outside 0..255");
                block[row][column][plane] = static_cast<uint8_t>(value);
            }
    // Assigned only once all the values have passed, so a failed read leaves the caller's design
    // as it was.
    design = patternBlockDesign(block);
    return true;
}

Rgb designCell(const MarkerDesign &design, int row, int column)
{
    // The index is not checked: row and column must lie in 0..cells-1.
    return design.picture[static_cast<size_t>(row) * design.cells + column];
}

Rgb designColour(const MarkerDesign &design, double u, double v)
{
    const bool interior = u >= kInteriorStart && u < kInteriorEnd && v >= kInteriorStart &&
                          v < kInteriorEnd;
    // A default design has no cells; it comes out plain black and never indexes the empty picture.
    if (!interior || design.cells <= 0) return kBlack;
    return designCell(design, cellIndex(v, design.cells), cellIndex(u, design.cells));
}

}  // namespace velmora
