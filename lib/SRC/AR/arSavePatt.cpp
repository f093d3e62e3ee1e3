// Capture of a detected marker's interior as a new pattern file, in the four
// rotations a template needs.
#include <AR/ar.h>

#include <cstdio>

#include "arDefaultTracker.h"
#include "arFile.h"
#include "arLimits.h"
#include "arSampling.h"
#include "arTracker.h"

using namespace velmora;

namespace {

// The candidate the marker record was built from, matched by area and centre.
const ARMarkerInfo2 *findCandidate(const ARMarkerInfo2 *candidates, int count,
                                   const ARMarkerInfo &marker)
{
    for (int i = 0; i < count; ++i) {
        const ARMarkerInfo2 &c = candidates[i];
        if (c.area == marker.area && c.pos[0] == marker.pos[0] && c.pos[1] == marker.pos[1])
            return &c;
    }
    return nullptr;
}

// Plane by plane, row by row, 16 values a line, an empty line after each block.
bool writeBlocks(std::FILE *fp, const SamplePattern blocks[4])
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

SaveResult velmora::savePattern(const Frame &frame, int imageProcMode,
                                const ARMarkerInfo2 *candidates, int count,
                                const ARMarkerInfo &marker, const char *filename)
{
    const ARMarkerInfo2 *candidate = findCandidate(candidates, count, marker);
    if (candidate == nullptr) return SaveResult::kNoCandidate;

    // Block b starts at corner b + 2, so block 2 follows the candidate's own corner order.
    SamplePattern blocks[4];
    for (int b = 0; b < 4; ++b) {
        int vertex[4];
        for (int k = 0; k < 4; ++k) vertex[k] = candidate->vertex[(b + 2 + k) % 4];
        if (!samplePattern(frame, imageProcMode, candidate->x_coord, candidate->y_coord, vertex,
                           blocks[b]))
            return SaveResult::kNotSampled;
    }

    File fp(std::fopen(filename, "w"));
    if (!fp) return SaveResult::kNotWritten;
    const bool written = writeBlocks(fp.get(), blocks);
    // A full disk shows only when the buffer is flushed at close.
    return closeWritten(fp) && written ? SaveResult::kSaved : SaveResult::kNotWritten;
}

// Looks the marker up among the candidates of the last detection of any driver.
int arSavePatt(ARUint8 *image, ARMarkerInfo *marker_info, char *filename)
{
    const Tracker *t = lastDefaultDetector();
    if (t == nullptr) return -1;
    const SaveResult saved = savePattern(defaultFrame(image), arImageProcMode, t->candidates.data(),
                                         t->last.candidates, *marker_info, filename);
    return saved == SaveResult::kSaved ? 0 : -1;
}
