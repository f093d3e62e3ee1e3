#include "pattern_file.h"

#include <cstdio>
#include <fstream>

namespace velmora {

void writePatternFile(const std::string &path, const PatternBlocks &blocks)
{
    std::FILE *fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr) return;
    for (const PatternBlock &block : blocks) {
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < kPatternSide; ++row) {
                for (int column = 0; column < kPatternSide; ++column)
                    std::fprintf(fp, "%4d", block[row][column][plane]);
                std::fputc('\n', fp);
            }
        std::fputc('\n', fp);
    }
    std::fclose(fp);
}

bool readPatternFile(const std::string &path, PatternBlocks &blocks)
{
    std::ifstream file(path);
    for (PatternBlock &block : blocks)
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < kPatternSide; ++row)
                for (int column = 0; column < kPatternSide; ++column) {
                    int value;
                    if (!(file >> value)) return false;
                    block[row][column][plane] = static_cast<uint8_t>(value);
                }
    return true;
}

}  // namespace velmora
