// Marker identification: the template store loaded from pattern files, the
// perspective sampler of a candidate's interior, and the template matcher.
#include <AR/ar.h>
#include <AR/matrix.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "arFile.h"
#include "arLimits.h"
#include "arMatrixOwner.h"

using namespace velmora;

namespace {

constexpr int kDirections  = 4;
constexpr int kGreyValues  = kPatternSize * kPatternSize;
constexpr int kFileValues  = kDirections * kPatternValues;
constexpr double kZeroNorm = 0.0000001;   // stands in for the norm of a uniform template

// Principal axes are kept, up to kPcaDimensions, until they carry this share
// of the templates' variance: enough to tell templates apart, few enough to
// make the nearest-template search cheaper than full correlation.
constexpr double kExplainedVariance = 0.90;

// Larger than any squared distance in the principal-axis space, where the
// sample and the templates lie within the unit ball (at most 4 apart, squared):
// the first active template at a finite distance always replaces it.
constexpr double kBeyondAnyDistance = 10000.0;

// Files normally hold 0..255. Values beyond +-800 are refused: a mean-free
// value then stays within +-1600, so it fits 16 bits and the 768 squares of a
// direction sum below 2^31.
constexpr int kMaxFileValue = 800;

enum SlotState { kFree = 0, kActive = 1, kInactive = 2 };

// Templates and samples in 16 bits, so that the correlation sums, formed in
// int, vectorise well.
using Value = int16_t;

// One loaded template in its four directions, encoded for matching.
struct Slot {
    int state = kFree;
    // Per direction: the mean-free, inverted colour samples and their length,
    // the same in grey, and the unit colour template on the principal axes.
    std::array<std::array<Value, kPatternValues>, kDirections> colour{};
    std::array<double, kDirections> colour_norm{};
    std::array<std::array<Value, kGreyValues>, kDirections> grey{};
    std::array<double, kDirections> grey_norm{};
    std::array<std::array<double, kPcaDimensions>, kDirections> projection{};
};

struct PatternStore {
    int pattern_num = -1;    // -1 until the first load initialises the slot states
    std::array<Slot, kMaxPatterns> slots;
    std::array<std::array<double, kPatternValues>, kPcaDimensions> evec{};
    int evec_dim = 0;
    int evecf = 0;           // 1 when evec, evec_dim and the projections may be used
};
PatternStore store;

// ---- pattern files -------------------------------------------------------

// Reads the next whitespace-separated decimal integer, as "%d" would; false
// when there is none or it lies beyond the accepted range.
bool readValue(std::FILE *fp, int &value)
{
    int c;
    do c = std::getc(fp); while (c != EOF && std::isspace(c));
    const bool negative = c == '-';
    if (c == '-' || c == '+') c = std::getc(fp);
    if (c == EOF || !std::isdigit(c)) return false;
    long magnitude = 0;
    for (; c != EOF && std::isdigit(c); c = std::getc(fp))
        if (magnitude <= kMaxFileValue) magnitude = magnitude * 10 + (c - '0');
    if (c != EOF) std::ungetc(c, fp);
    if (magnitude > kMaxFileValue) return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// A fixed length lets the compiler use its 16-bit multiply-add.
template <int N>
int dot(const Value *a, const Value *b)
{
    int sum = 0;
    for (int i = 0; i < N; ++i) sum += a[i] * b[i];
    return sum;
}

template <int N>
double normOf(const Value *values)
{
    const double norm = std::sqrt(static_cast<double>(dot<N>(values, values)));
    return norm == 0.0 ? kZeroNorm : norm;
}

// Stores one direction of file values (plane, then row, then column) as mean-free
// inverted colour and grey templates; the grey one takes the colour mean.
void encodeDirection(const int *file_values, Slot &slot, int h)
{
    std::array<int, kPatternValues> colour;
    std::array<int, kGreyValues> grey;
    int sum = 0;
    for (int plane = 0; plane < 3; ++plane)
        for (int sample = 0; sample < kGreyValues; ++sample) {
            const int value = 255 - file_values[plane * kGreyValues + sample];
            colour[sample * 3 + plane] = value;
            grey[sample] = plane == 0 ? value : grey[sample] + value;
            sum += value;
        }
    const int mean = sum / kPatternValues;
    for (int i = 0; i < kPatternValues; ++i) slot.colour[h][i] = static_cast<Value>(colour[i] - mean);
    for (int i = 0; i < kGreyValues; ++i) slot.grey[h][i] = static_cast<Value>(grey[i] / 3 - mean);
    slot.colour_norm[h] = normOf<kPatternValues>(slot.colour[h].data());
    slot.grey_norm[h]   = normOf<kGreyValues>(slot.grey[h].data());
}

// Rebuilds the principal directions of the normalised colour templates; PCA
// matching is off while fewer than four templates are loaded.
void rebuildPrincipalAxes()
{
    store.evecf = 0;
    if (store.pattern_num < 4) return;
    const int rows = kDirections * store.pattern_num;
    const int dim  = std::min(rows, kPatternValues);
    MatOwner input(arMatrixAlloc(rows, kPatternValues));
    MatOwner evec(arMatrixAlloc(dim, kPatternValues));
    VecOwner ev(arVecAlloc(dim));
    if (!input || !evec || !ev) return;

    int row = 0;
    for (const Slot &slot : store.slots) {
        if (slot.state == kFree) continue;
        for (int h = 0; h < kDirections; ++h, ++row)
            for (int i = 0; i < kPatternValues; ++i)
                input->m[row * kPatternValues + i] = slot.colour[h][i] / slot.colour_norm[h];
    }
    if (arMatrixPCA2(input.get(), evec.get(), ev.get()) < 0) return;

    double sum = 0.0;
    int i = 0;
    for (; i < dim; ++i) {
        sum += ev->v[i];
        if (sum > kExplainedVariance || i == kPcaDimensions - 1) break;
    }
    store.evec_dim = i + 1;
    for (int k = 0; k < store.evec_dim; ++k)
        std::copy_n(&evec->m[k * kPatternValues], kPatternValues, store.evec[k].begin());

    for (Slot &slot : store.slots) {
        if (slot.state == kFree) continue;
        for (int h = 0; h < kDirections; ++h)
            for (int k = 0; k < store.evec_dim; ++k) {
                double projection = 0.0;
                for (int v = 0; v < kPatternValues; ++v)
                    projection += slot.colour[h][v] * store.evec[k][v] / slot.colour_norm[h];
                slot.projection[h][k] = projection;
            }
    }
    store.evecf = 1;
}

// ---- sampling ------------------------------------------------------------

constexpr double kWorld[4][2] = {{100.0, 100.0}, {110.0, 100.0}, {110.0, 110.0}, {100.0, 110.0}};
constexpr double kSampleStart = 102.5;   // the middle half of the reference square
constexpr double kSampleSpan  = 5.0;
constexpr int    kMinSamples  = 16;
constexpr int    kMaxSamples  = 64;

using Homography = double[3][3];

// The plane homography that images the reference square's corners at local;
// false when the corners do not define one.
bool referenceHomography(const double local[4][2], Homography para)
{
    MatOwner a(arMatrixAlloc(8, 8));
    MatOwner b(arMatrixAlloc(8, 1));
    MatOwner c(arMatrixAlloc(8, 1));
    if (!a || !b || !c) return false;
    for (int i = 0; i < 4; ++i) {
        const double X = kWorld[i][0], Y = kWorld[i][1];
        const double x = local[i][0], y = local[i][1];
        double *r0 = &a->m[(2 * i) * 8];
        double *r1 = &a->m[(2 * i + 1) * 8];
        const double row0[8] = {X, Y, 1.0, 0.0, 0.0, 0.0, -X * x, -Y * x};
        const double row1[8] = {0.0, 0.0, 0.0, X, Y, 1.0, -X * y, -Y * y};
        std::copy_n(row0, 8, r0);
        std::copy_n(row1, 8, r1);
        b->m[2 * i]     = x;
        b->m[2 * i + 1] = y;
    }
    if (arMatrixSelfInv(a.get()) < 0) return false;
    if (arMatrixMul(c.get(), a.get(), b.get()) < 0) return false;
    for (int i = 0; i < 8; ++i) para[i / 3][i % 3] = c->m[i];
    para[2][2] = 1.0;
    return true;
}

int squaredLength(const double p[2], const double q[2])
{
    const double d = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]);
    return d < 2147483647.0 ? static_cast<int>(d) : 2147483647;
}

// Samples per side for an edge pair of largest squared length (in px^2) four times quarter.
int samplesPerSide(int quarter)
{
    const int scale = arImageProcMode == AR_IMAGE_PROC_FULL_SIZE ? 1 : 4;
    int samples = kMinSamples;
    while (samples < kMaxSamples && scale * samples * samples < quarter) samples *= 2;
    return samples;
}

// A projected coordinate as a pixel index, or false when it cannot be one
// (not a number, or beyond the range of int).
bool toPixel(double v, long &pixel)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    pixel = static_cast<int>(v);
    // Half-resolution detection only sees even pixels.
    if (arImageProcMode == AR_IMAGE_PROC_HALF_SIZE) pixel = (pixel + 1) / 2 * 2;
    return true;
}

// ---- matching ------------------------------------------------------------

struct Match {
    int id = -1;
    int dir = -1;
    double cf = 0.0;
};

// Calls visit(slot number, slot) for each active slot, walking exactly
// pattern_num loaded slots upwards from slot 0.
template <class Visit>
void forEachActive(Visit visit)
{
    int s = -1;
    for (int visited = 0; visited < store.pattern_num; ++visited) {
        do ++s; while (s < kMaxPatterns && store.slots[s].state == kFree);
        if (s >= kMaxPatterns) return;
        if (store.slots[s].state == kActive) visit(s, store.slots[s]);
    }
}

// Best normalised correlation over the active templates; ties keep the
// lowest slot and direction, and nothing at or below 0.0 counts.
template <int N, class Values, class Norms>
Match correlate(const Value *input, double datapow, Values values, Norms norms)
{
    Match best;
    forEachActive([&](int s, const Slot &slot) {
        for (int h = 0; h < kDirections; ++h) {
            const double score = dot<N>(input, values(slot, h)) / norms(slot, h) / datapow;
            if (score > best.cf) best = {s, h, score};
        }
    });
    return best;
}

// Nearest template in the principal-component space, with its correlation as confidence.
Match nearestComponent(const Value *input, double datapow)
{
    std::array<double, kPcaDimensions> invec{};
    for (int k = 0; k < store.evec_dim; ++k) {
        double sum = 0.0;
        for (int i = 0; i < kPatternValues; ++i) sum += input[i] * store.evec[k][i];
        invec[k] = sum / datapow;
    }
    Match best;
    double smallest = kBeyondAnyDistance;
    forEachActive([&](int s, const Slot &slot) {
        for (int h = 0; h < kDirections; ++h) {
            double distance = 0.0;
            for (int k = 0; k < store.evec_dim; ++k) {
                const double d = invec[k] - slot.projection[h][k];
                distance += d * d;
            }
            if (distance < smallest) {
                smallest = distance;
                best.id = s;
                best.dir = h;
            }
        }
    });
    if (best.id >= 0) {
        const Slot &slot = store.slots[best.id];
        best.cf = dot<kPatternValues>(input, slot.colour[best.dir].data())
                  / slot.colour_norm[best.dir] / datapow;
    }
    return best;
}

constexpr Match kUniform = {0, 0, -1.0};

// A slot number outside the store is never loaded.
bool isLoaded(int patno)
{
    return patno >= 0 && patno < kMaxPatterns && store.slots[patno].state != kFree;
}

Match matchPattern(const ARUint8 ext_pat[kPatternSize][kPatternSize][3])
{
    const ARUint8 *bytes = &ext_pat[0][0][0];
    int sum = 0;
    for (int i = 0; i < kPatternValues; ++i) sum += 255 - bytes[i];
    const int ave = sum / kPatternValues;

    const bool grey = arTemplateMatchingMode != AR_TEMPLATE_MATCHING_COLOUR;
    std::array<Value, kPatternValues> input;
    if (grey) {
        for (int k = 0; k < kGreyValues; ++k) {
            const ARUint8 *p = &bytes[k * 3];
            input[k] = static_cast<Value>(((255 - p[0]) + (255 - p[1]) + (255 - p[2])) / 3 - ave);
        }
    } else {
        for (int i = 0; i < kPatternValues; ++i) input[i] = static_cast<Value>((255 - bytes[i]) - ave);
    }
    const int power = grey ? dot<kGreyValues>(input.data(), input.data())
                           : dot<kPatternValues>(input.data(), input.data());
    const double datapow = std::sqrt(static_cast<double>(power));
    if (datapow == 0.0) return kUniform;

    if (grey)
        return correlate<kGreyValues>(input.data(), datapow,
                                      [](const Slot &s, int h) { return s.grey[h].data(); },
                                      [](const Slot &s, int h) { return s.grey_norm[h]; });
    if (arMatchingPCAMode == AR_MATCHING_PCA_ON && store.evecf == 1)
        return nearestComponent(input.data(), datapow);
    return correlate<kPatternValues>(input.data(), datapow,
                                     [](const Slot &s, int h) { return s.colour[h].data(); },
                                     [](const Slot &s, int h) { return s.colour_norm[h]; });
}

}  // namespace

int arLoadPatt(const char *filename)
{
    if (store.pattern_num == -1) {
        for (Slot &slot : store.slots) slot.state = kFree;
        store.pattern_num = 0;
    }
    const auto free_slot = std::find_if(store.slots.begin(), store.slots.end(),
                                        [](const Slot &s) { return s.state == kFree; });
    if (free_slot == store.slots.end()) return -1;

    File fp(std::fopen(filename, "r"));
    if (!fp) {
        std::printf("\"%s\" not found!!\n", filename);
        return -1;
    }
    std::array<int, kFileValues> values;
    for (int &v : values)
        if (!readValue(fp.get(), v)) {
            std::printf("Pattern Data read error!!\n");
            return -1;
        }
    for (int h = 0; h < kDirections; ++h) encodeDirection(&values[h * kPatternValues], *free_slot, h);

    free_slot->state = kActive;
    ++store.pattern_num;
    return static_cast<int>(free_slot - store.slots.begin());
}

int arFreePatt(int patno)
{
    if (!isLoaded(patno)) return -1;
    store.slots[patno].state = kFree;
    --store.pattern_num;
    rebuildPrincipalAxes();
    return 1;
}

int arActivatePatt(int patno)
{
    if (!isLoaded(patno)) return -1;
    store.slots[patno].state = kActive;
    return 1;
}

int arDeactivatePatt(int patno)
{
    if (!isLoaded(patno)) return -1;
    store.slots[patno].state = kInactive;
    return 1;
}

// Averages the frame over a grid on the middle half of the candidate, undoing
// its perspective; finer grids for larger markers.
int arGetPatt(ARUint8 *image, int *x_coord, int *y_coord, int *vertex,
              ARUint8 ext_pat[AR_PATT_SIZE][AR_PATT_SIZE][3])
{
    double local[4][2];
    for (int i = 0; i < 4; ++i) {
        local[i][0] = x_coord[vertex[i]];
        local[i][1] = y_coord[vertex[i]];
    }
    Homography para;
    if (!referenceHomography(local, para)) return -1;

    const int lx = std::max(squaredLength(local[0], local[1]), squaredLength(local[2], local[3])) / 4;
    const int ly = std::max(squaredLength(local[1], local[2]), squaredLength(local[3], local[0])) / 4;
    const int xdiv2 = samplesPerSide(lx), ydiv2 = samplesPerSide(ly);
    const int xdiv = xdiv2 / kPatternSize, ydiv = ydiv2 / kPatternSize;

    ARUint32 sums[kPatternSize][kPatternSize][3] = {};
    for (int j = 0; j < ydiv2; ++j) {
        const double Y = kSampleStart + kSampleSpan * (j + 0.5) * (1.0 / ydiv2);
        for (int i = 0; i < xdiv2; ++i) {
            const double X = kSampleStart + kSampleSpan * (i + 0.5) * (1.0 / xdiv2);
            const double h = para[2][0] * X + para[2][1] * Y + para[2][2];
            if (h == 0.0) return -1;
            long xc, yc;
            if (!toPixel((para[0][0] * X + para[0][1] * Y + para[0][2]) / h, xc)) continue;
            if (!toPixel((para[1][0] * X + para[1][1] * Y + para[1][2]) / h, yc)) continue;
            if (xc < 0 || xc >= arImXsize || yc < 0 || yc >= arImYsize) continue;
            const ARUint8 *pixel = &image[(static_cast<size_t>(yc) * arImXsize + xc) * 3];
            ARUint32 *cell = sums[j / ydiv][i / xdiv];
            cell[0] += pixel[2];
            cell[1] += pixel[1];
            cell[2] += pixel[0];
        }
    }
    const ARUint32 divisor = static_cast<ARUint32>(xdiv * ydiv);
    for (int r = 0; r < kPatternSize; ++r)
        for (int c = 0; c < kPatternSize; ++c)
            for (int p = 0; p < 3; ++p) ext_pat[r][c][p] = static_cast<ARUint8>(sums[r][c][p] / divisor);
    return 0;
}

// Identifies a candidate against the active templates; a sample without
// contrast, or one that cannot be taken, reports id 0 with confidence -1.
int arGetCode(ARUint8 *image, int *x_coord, int *y_coord, int *vertex, int *code, int *dir,
              double *cf)
{
    ARUint8 ext_pat[kPatternSize][kPatternSize][3];
    const Match match = arGetPatt(image, x_coord, y_coord, vertex, ext_pat) < 0
                            ? kUniform
                            : matchPattern(ext_pat);
    *code = match.id;
    *dir  = match.dir;
    *cf   = match.cf;
    return 0;
}
