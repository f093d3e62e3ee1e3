// A 5 x 7 bitmap font of our own for the labels velmora-track draws on frames:
// digits, both cases of the Latin letters and the punctuation of file names.
#pragma once

#include <array>
#include <cstdint>

namespace velmora::track {

constexpr int kGlyphWidth  = 5;
constexpr int kGlyphHeight = 7;

// One row a byte, top row first; bit 4 is the leftmost column.
using Glyph = std::array<uint8_t, kGlyphHeight>;

// The glyph of `c`; a question mark for a character the font does not have.
const Glyph &glyphOf(char c);

}  // namespace velmora::track
