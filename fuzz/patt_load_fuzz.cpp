// The pattern file reader on arbitrary text, and matching with what it loads.
// With our five templates in slots 0 to 4, a file is loaded into slot 5
// exactly when it starts with 3072 decimal integers within -800..800 (read
// here independently), and refused otherwise. A loaded template's first
// block, drawn as a facing marker, samples back exactly and, when its values
// are bytes, matches with confidence 1 in colour and in grey (unless its
// picture is uniform there); switched off it is never matched; PCA matching
// over the axes rebuilt with it names a loaded template with a confidence
// within -1..1; it frees once, and then is free.
#include <AR/ar.h>
#include <AR/param.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_support.h"

using velmora_fuzz::violation;

namespace {

constexpr int kValues = 4 * 3 * AR_PATT_SIZE * AR_PATT_SIZE;   // four blocks of three planes
constexpr int kBlockValues = kValues / 4;
constexpr int kPlaneValues = AR_PATT_SIZE * AR_PATT_SIZE;
constexpr int kMaxValue = 800;       // the reader refuses values beyond +-800
constexpr int kOurs = static_cast<int>(velmora_fuzz::kOurPatterns.size());   // in slots 0 to 4
constexpr int kLoadedSlot = kOurs;   // where the fuzzed file goes

// The marker as drawn: a facing square of side 64 px from (16, 16), whose
// interior (32..63) shows each sample as 2 x 2 pixels, on a 96 x 96 frame.
constexpr int kFrameSide = 96;
constexpr int kInteriorStart = 32;
constexpr int kSamplePixels = 2;
constexpr double kSelfMatchRounding = 1e-9;

struct Setup {
    std::string spare;   // a file of ours, loaded and freed to rebuild the principal axes
    ARParam camera = {};
};

Setup &setup()
{
    static Setup s;
    return s;
}

// The file's numbers as the pattern file format reads them: whitespace, an
// optional sign and decimal digits, 3072 of them; false when one is missing
// or lies beyond the range the reader takes.
bool readValues(const uint8_t *data, size_t size, std::vector<int> &values)
{
    size_t i = 0;
    values.clear();
    while (values.size() < kValues) {
        while (i < size && std::isspace(data[i])) ++i;
        bool negative = false;
        if (i < size && (data[i] == '-' || data[i] == '+')) negative = data[i++] == '-';
        if (i >= size || !std::isdigit(data[i])) return false;
        long magnitude = 0;
        for (; i < size && std::isdigit(data[i]); ++i)
            if (magnitude <= kMaxValue) magnitude = magnitude * 10 + (data[i] - '0');
        if (magnitude > kMaxValue) return false;
        values.push_back(static_cast<int>(negative ? -magnitude : magnitude));
    }
    return true;
}

int fileValue(const std::vector<int> &values, int row, int column, int plane)
{
    return values[plane * kPlaneValues + row * AR_PATT_SIZE + column];   // block 0
}

// What a frame can show of a value: the nearest byte.
ARUint8 shown(int value)
{
    return static_cast<ARUint8>(std::clamp(value, 0, 255));
}

bool blockIsBytes(const std::vector<int> &values)
{
    for (int i = 0; i < kBlockValues; ++i)
        if (values[i] < 0 || values[i] > 255) return false;
    return true;
}

// Whether the matcher sees contrast in block 0: its inverted colour values,
// or its grey samples, not all at the colour mean.
bool hasContrast(const std::vector<int> &values, bool grey)
{
    int sum = 0;
    for (int i = 0; i < kBlockValues; ++i) sum += 255 - values[i];
    const int mean = sum / kBlockValues;
    for (int s = 0; s < kPlaneValues; ++s) {
        int sample = 0;
        for (int plane = 0; plane < 3; ++plane) {
            const int v = 255 - values[plane * kPlaneValues + s];
            if (!grey && v != mean) return true;
            sample += v;
        }
        if (grey && sample / 3 != mean) return true;
    }
    return false;
}

struct DrawnMarker {
    std::vector<ARUint8> frame;
    int x_coord[5] = {16, 80, 80, 16, 16};
    int y_coord[5] = {16, 16, 80, 80, 16};
    int vertex[5] = {0, 1, 2, 3, 4};
};

// Block 0 drawn upright, each value as its nearest byte: rows run down from
// corner 0, columns right; pixel bytes are red, green, blue, so planes 2, 1, 0.
DrawnMarker drawBlock(const std::vector<int> &values)
{
    DrawnMarker m;
    m.frame.assign(kFrameSide * kFrameSide * 3, 0);
    for (int row = 0; row < AR_PATT_SIZE; ++row)
        for (int column = 0; column < AR_PATT_SIZE; ++column)
            for (int dy = 0; dy < kSamplePixels; ++dy)
                for (int dx = 0; dx < kSamplePixels; ++dx) {
                    const int x = kInteriorStart + column * kSamplePixels + dx;
                    const int y = kInteriorStart + row * kSamplePixels + dy;
                    ARUint8 *p = &m.frame[(y * kFrameSide + x) * 3];
                    for (int plane = 0; plane < 3; ++plane)
                        p[2 - plane] = shown(fileValue(values, row, column, plane));
                }
    return m;
}

struct Match {
    int id, dir;
    double cf;
};

Match match(DrawnMarker &m, int grey, int pca)
{
    arTemplateMatchingMode = grey;
    arMatchingPCAMode = pca;
    Match r;
    if (arGetCode(m.frame.data(), m.x_coord, m.y_coord, m.vertex, &r.id, &r.dir, &r.cf) != 0)
        violation("arGetCode failed");
    return r;
}

void checkSampled(DrawnMarker &m, const std::vector<int> &values)
{
    ARUint8 sampled[AR_PATT_SIZE][AR_PATT_SIZE][3];
    if (arGetPatt(m.frame.data(), m.x_coord, m.y_coord, m.vertex, sampled) != 0)
        violation("a facing marker cannot be sampled");
    for (int row = 0; row < AR_PATT_SIZE; ++row)
        for (int column = 0; column < AR_PATT_SIZE; ++column)
            for (int plane = 0; plane < 3; ++plane)
                if (sampled[row][column][plane] != shown(fileValue(values, row, column, plane)))
                    violation("a facing marker samples other values than it shows");
}

void checkSelfMatch(DrawnMarker &m, const std::vector<int> &values, int grey)
{
    const Match r = match(m, grey, AR_MATCHING_PCA_OFF);
    if (!hasContrast(values, grey)) {
        if (r.id != 0 || r.dir != 0 || r.cf != -1.0) violation("a uniform sample not reported as such");
        return;
    }
    if (r.id < 0 || r.id > kLoadedSlot || r.dir < 0 || r.dir > 3)
        violation("a template's own picture matched no loaded template");
    if (std::fabs(r.cf - 1.0) > kSelfMatchRounding) violation("a template's own picture matched below 1");
}

void checkMatching(const std::vector<int> &values)
{
    DrawnMarker m = drawBlock(values);
    checkSampled(m, values);
    if (blockIsBytes(values)) {   // the frame shows the template itself
        checkSelfMatch(m, values, AR_TEMPLATE_MATCHING_COLOUR);
        checkSelfMatch(m, values, AR_TEMPLATE_MATCHING_GREY);
    }

    if (arDeactivatePatt(kLoadedSlot) != 1) violation("a loaded template does not switch off");
    if (match(m, AR_TEMPLATE_MATCHING_COLOUR, AR_MATCHING_PCA_OFF).id == kLoadedSlot)
        violation("a template switched off was matched");
    if (arActivatePatt(kLoadedSlot) != 1) violation("a loaded template does not switch on");

    // Loading and freeing a spare rebuilds the principal axes with the new template.
    const int spare = arLoadPatt(setup().spare.c_str());
    if (spare != kLoadedSlot + 1 || arFreePatt(spare) != 1) violation("the spare template does not load and free");
    const Match r = match(m, AR_TEMPLATE_MATCHING_COLOUR, AR_MATCHING_PCA_ON);
    if (r.id < -1 || r.id > kLoadedSlot || (r.id >= 0 && (r.dir < 0 || r.dir > 3)) ||
        !(r.cf >= -1.0 - kSelfMatchRounding && r.cf <= 1.0 + kSelfMatchRounding))
        violation("PCA matching gave no loaded template or a confidence beyond -1..1");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string data = VELMORA_SOURCE_DIR "/Data/";
    for (int i = 0; i < kOurs; ++i)
        if (arLoadPatt((data + velmora_fuzz::kOurPatterns[i] + ".patt").c_str()) != i) violation("our pattern files do not load");
    setup().spare = data + velmora_fuzz::kOurPatterns[0] + ".patt";
    setup().camera.xsize = setup().camera.ysize = kFrameSide;   // only the frame size matters to matching
    arInitCparam(&setup().camera);
    arImageProcMode = AR_IMAGE_PROC_FULL_SIZE;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<int> values;
    const bool readable = readValues(data, size, values);
    const int id = arLoadPatt(velmora_fuzz::scratchFile(data, size));
    if (id != (readable ? kLoadedSlot : -1)) violation("arLoadPatt took another file than the format allows, or another slot");
    if (id < 0) {
        if (arFreePatt(kLoadedSlot) != -1) violation("a refused file left its slot loaded");
        return 0;
    }
    checkMatching(values);
    if (arFreePatt(id) != 1) violation("a loaded pattern does not free");
    if (arFreePatt(id) != -1 || arActivatePatt(id) != -1 || arDeactivatePatt(id) != -1)
        violation("a freed slot still acts as loaded");
    return 0;
}
