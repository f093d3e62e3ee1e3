// Pattern files as blocks of samples: what the tools write as our templates
// and what the tests write as hand-made ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "marker_design.h"

namespace velmora {

// One direction of a pattern file: [row][column][plane], planes in file order
// (0 blue, 1 green, 2 red), light values high.
using PatternBlock = std::array<std::array<std::array<uint8_t, 3>, kPatternSide>, kPatternSide>;
using PatternBlocks = std::array<PatternBlock, 4>;

// Writes the four blocks in the pattern file layout ("%4d", 16 values a line,
// an empty line after each block), whole or not at all; false, with errno
// saying why, when it cannot be written.
bool writePatternFile(const std::string &path, const PatternBlocks &blocks);

// Reads the 3072 values of a pattern file; false when short or when a value
// lies outside 0..255.
bool readPatternFile(const std::string &path, PatternBlocks &blocks);

}  // namespace velmora
