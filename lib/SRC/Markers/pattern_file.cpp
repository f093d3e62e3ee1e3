/*
 * Stores templates as text and reads them back. Both functions nest block, plane, row and column
 * in the same order, which must stay alike for a written file to be read correctly.
 */
#include "pattern_file.h"

#include <cstdio>
#include <fstream>

#include "whole_file.h"

namespace velmora {

bool writePatternFile(const std::string &path, const PatternBlocks &blocks)
{
    WholeFile file(path);
    std::FILE *fp = file.stream();
    if (fp == nullptr) return false;
    for (const PatternBlock &block : blocks) {
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < kPatternSide; ++row) {
                for (int column = 0; column < kPatternSide; ++column)
                    std::fprintf(fp, "%4d", block[row][column][plane]);
                std::fputc('\n', fp);
            }
        std::fputc('\n', fp);
    }
    // Committed only when no write failed, so a partial text does not become the file.
    return !std::ferror(fp) && file.commit();
}

bool readPatternFile(const std::string &path, PatternBlocks &blocks)
{
    std::ifstream file(path);
    for (PatternBlock &block : blocks)
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < kPatternSide; ++row)
                for (int column = 0; column < kPatternSide; ++column) {
                    // An int, because >> would read a uint8_t as a character. A file that did not
                    // open fails at the first value.
                    int value;
                    if (!(file >> value) || value < 0 || value > 255) return false;
                    block[row][column][plane] = static_cast<uint8_t>(value);
                }
    return true;
}

}  // namespace velmora
