// Capture of a detected marker's interior as a new pattern file, in the four
// rotations a template needs.
#include <AR/ar.h>

#include <cstdio>

#include "arFile.h"
#include "arLastDetection.h"
#include "arLimits.h"

using namespace velmora;

namespace {

using Block = ARUint8[kPatternSize][kPatternSize][3];

// The candidate the marker record was built from, matched by area and centre.
ARMarkerInfo2 *findCandidate(const ARMarkerInfo &marker)
{
    const CandidateList last = lastDetectionCandidates();
    for (int i = 0; i < last.count; ++i) {
        ARMarkerInfo2 &c = last.candidates[i];
        if (c.area == marker.area && c.pos[0] == marker.pos[0] && c.pos[1] == marker.pos[1])
            return &c;
    }
    return nullptr;
}

// Plane by plane, row by row, 16 values a line, an empty line after each block.
bool writeBlocks(std::FILE *fp, const Block blocks[4])
{
    for (int b = 0; b < 4; ++b) {
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < kPatternSize; ++row) {
                for (int column = 0; column < kPatternSize; ++column)
                    std::fprintf(fp, "%4d", blocks[b][row][column][plane]);
                std::fputc('\n', fp);
            }
        std::fputc('\n', fp);
    }
    return !std::ferror(fp);
}

}  // namespace

int arSavePatt(ARUint8 *image, ARMarkerInfo *marker_info, char *filename)
{
    ARMarkerInfo2 *candidate = findCandidate(*marker_info);
    if (candidate == nullptr) return -1;

    // Block b starts at corner b + 2, so block 2 follows the candidate's own corner order.
    Block blocks[4];
    for (int b = 0; b < 4; ++b) {
        int vertex[4];
        for (int k = 0; k < 4; ++k) vertex[k] = candidate->vertex[(b + 2 + k) % 4];
        if (arGetPatt(image, candidate->x_coord, candidate->y_coord, vertex, blocks[b]) < 0)
            return -1;
    }

    File fp(std::fopen(filename, "w"));
    if (!fp) return -1;
    const bool written = writeBlocks(fp.get(), blocks);
    // A full disk shows only when the buffer is flushed at close.
    return closeWritten(fp) && written ? 0 : -1;
}
