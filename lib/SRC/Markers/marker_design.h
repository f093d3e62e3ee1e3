// Marker pictures: a black square whose interior (the middle half of each
// side, so a quarter of the side stays black on every edge) carries a grid
// of coloured cells. Used by the renderer, the printable-marker writer and
// the tools that make our pattern files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

using Rgb = std::array<uint8_t, 3>;   // red, green, blue

constexpr double kInteriorStart = 0.25;   // interior begins a quarter side in
constexpr double kInteriorEnd   = 0.75;
constexpr int    kPatternSide   = 16;     // samples per side of a pattern-file block

struct MarkerDesign {
    int cells = 0;              // picture is cells x cells
    std::vector<Rgb> picture;   // row-major, row 0 at the top, column 0 at the left
};

// A 4 x 4 grid picture from a 16-bit number: cells row by row from the top-left
// one, most significant bit first, a 1 bit black and a 0 bit white.
// gridDesign(95): two white rows, then white-black-white-black, then a black row.
MarkerDesign gridDesign(uint16_t code);

// The picture of one pattern-file block: block[row][column][plane], planes in
// file order (0 blue, 1 green, 2 red), light values high. Row 0 is drawn at the
// top and column 0 at the left, which is how a marker captured upright shows
// in block 0.
MarkerDesign patternBlockDesign(const uint8_t block[kPatternSide][kPatternSide][3]);

// Reads the direction-0 block of a pattern file (the first 768 numbers).
// False, with a message on stderr, when the file is missing, short, or holds
// a value outside 0..255.
bool loadPatternDesign(const std::string &path, MarkerDesign &design);

// Colour of the printed marker at marker-plane point (u, v): u runs from the
// left edge (0) to the right edge (1), v from the TOP edge (0) down to the
// bottom edge (1). In marker coordinates (x right, y up, side w, centred):
// u = x / w + 0.5, v = 0.5 - y / w. Points outside [0,1]^2 are not part of the
// marker; the caller must not ask for them.
Rgb designColour(const MarkerDesign &design, double u, double v);

// Colour of picture cell (row, column).
Rgb designCell(const MarkerDesign &design, int row, int column);

}  // namespace velmora
