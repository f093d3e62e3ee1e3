/*
 * Samples a marker design in two ways that have to agree: as pattern blocks, one for each starting
 * corner, and as a picture of an upright marker with known corner pixels. Both look colours up
 * through designCell, by row and then column, but blocks store the channels in reverse order.
 * resetIdentification() clears the library's global template store and modes, which outlive a
 * single test.
 */
#include "pattern_testing.h"

#include <AR/ar.h>

namespace velmora {
namespace {

constexpr double kUnitCorner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};   // u right, v down

int cellOf(double t, int cells)
{
    // Truncation suits t in [0, 1) and gives 0 to cells - 1; the half-sample offsets of the caller
    // keep t off both ends.
    return static_cast<int>(t * cells);
}

}  // namespace

void resetIdentification()
{
    for (int slot = 0; slot < AR_PATT_NUM_MAX; ++slot) arFreePatt(slot);
    arTemplateMatchingMode = 0;
    arMatchingPCAMode = 0;
    arImageProcMode = 0;
}

PatternBlock sampledDesign(const MarkerDesign &design, int start)
{
    const double *origin = kUnitCorner[start % 4];
    const double *along  = kUnitCorner[(start + 1) % 4];
    const double *across = kUnitCorner[(start + 3) % 4];
    PatternBlock block{};
    for (int row = 0; row < kPatternSide; ++row)
        for (int column = 0; column < kPatternSide; ++column) {
            const double a = (column + 0.5) / kPatternSide, b = (row + 0.5) / kPatternSide;
            // For start 1 the origin is (1, 0), so u = 1 - b and v = a: columns run down the
            // picture and rows run leftwards.
            const double u = origin[0] + a * (along[0] - origin[0]) + b * (across[0] - origin[0]);
            const double v = origin[1] + a * (along[1] - origin[1]) + b * (across[1] - origin[1]);
            const Rgb colour = designCell(design, cellOf(v, design.cells), cellOf(u, design.cells));
            block[row][column] = {colour[2], colour[1], colour[0]};
        }
    return block;
}

PatternBlocks designBlocks(const MarkerDesign &design)
{
    PatternBlocks blocks;
    for (int h = 0; h < 4; ++h) blocks[h] = sampledDesign(design, h);
    return blocks;
}

SquareFrame squareFrame(const MarkerDesign &design, int width, int height, int left, int top)
{
    SquareFrame frame;
    frame.image.width  = width;
    frame.image.height = height;
    frame.image.pixels.assign(static_cast<size_t>(width) * height * 3, 255);
    constexpr int kInterior = kSquareSide / 4;
    // Both ends are included because the corner pixels belong to the square, which therefore
    // covers 129 pixels a side. Parts outside the frame are skipped, while the recorded corners
    // stay where they were asked for.
    for (int y = top; y <= top + kSquareSide; ++y)
        for (int x = left; x <= left + kSquareSide; ++x) {
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            // kInterior is 32, so the design fills offsets 32 to 95 and the rest is black border.
            const int ix = x - left - kInterior, iy = y - top - kInterior;
            const bool inside = ix >= 0 && ix < 2 * kInterior && iy >= 0 && iy < 2 * kInterior;
            const Rgb colour = inside ? designCell(design, iy * design.cells / (2 * kInterior),
                                                   ix * design.cells / (2 * kInterior))
                                      : Rgb{0, 0, 0};
            uint8_t *pixel = &frame.image.pixels[(static_cast<size_t>(y) * width + x) * 3];
            pixel[0] = colour[0];
            pixel[1] = colour[1];
            pixel[2] = colour[2];
        }
    frame.x_coord = {left, left + kSquareSide, left + kSquareSide, left};
    frame.y_coord = {top, top, top + kSquareSide, top + kSquareSide};
    return frame;
}

}  // namespace velmora
