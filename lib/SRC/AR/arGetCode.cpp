// Marker identification: the template store loaded from pattern files, the
// perspective sampler of a candidate's interior, and the template matcher.
#include <AR/ar.h>
#include <AR/matrix.h>
#include <AR/param.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "arDefaultTracker.h"
#include "arFile.h"
#include "arKernels.h"
#include "arLimits.h"
#include "arMatrixOwner.h"
#include "arPatternStore.h"
#include "arSampling.h"

using namespace velmora;

namespace {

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

using Value = std::int16_t;

// ---- pattern files -------------------------------------------------------

// The characters of a pattern file, from a stream or from memory.
class StreamChars {
public:
    explicit StreamChars(std::FILE *file) : file_(file) {}
    int  get() { return std::getc(file_); }
    void unget(int c) { std::ungetc(c, file_); }

private:
    std::FILE *file_;
};

class TextChars {
public:
    TextChars(const char *text, std::size_t length) : at_(text), end_(text + length) {}
    int  get() { return at_ < end_ ? static_cast<unsigned char>(*at_++) : EOF; }
    void unget(int) { --at_; }

private:
    const char *at_;
    const char *end_;
};

// Reads the next whitespace-separated decimal integer, as "%d" would; false
// when there is none or it lies beyond the accepted range.
template <class Chars>
bool readValue(Chars &chars, int &value)
{
    int c;
    do c = chars.get(); while (c != EOF && std::isspace(c));
    const bool negative = c == '-';
    if (c == '-' || c == '+') c = chars.get();
    if (c == EOF || !std::isdigit(c)) return false;
    long magnitude = 0;
    for (; c != EOF && std::isdigit(c); c = chars.get())
        if (magnitude <= kMaxFileValue) magnitude = magnitude * 10 + (c - '0');
    if (c != EOF) chars.unget(c);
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

// Samples per side for an edge pair of largest squared length (in px^2) four
// times quarter; any processing mode but full size takes the coarser grid.
int samplesPerSide(int quarter, int imageProcMode)
{
    const int scale = imageProcMode == AR_IMAGE_PROC_FULL_SIZE ? 1 : 4;
    int samples = kMinSamples;
    while (samples < kMaxSamples && scale * samples * samples < quarter) samples *= 2;
    return samples;
}

// Grid points per side along reference X and Y for the corners local: the
// longer of each pair of opposite edges decides.
std::pair<int, int> gridSize(const double local[4][2], int imageProcMode)
{
    const int lx = std::max(squaredLength(local[0], local[1]), squaredLength(local[2], local[3])) / 4;
    const int ly = std::max(squaredLength(local[1], local[2]), squaredLength(local[3], local[0])) / 4;
    return {samplesPerSide(lx, imageProcMode), samplesPerSide(ly, imageProcMode)};
}

// A projected coordinate as a pixel index, or false when it cannot be one
// (not a number, or beyond the range of int).
bool toPixel(double v, int imageProcMode, long &pixel)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    pixel = static_cast<int>(v);
    // Half-resolution detection only sees even pixels.
    if (imageProcMode == AR_IMAGE_PROC_HALF_SIZE) pixel = (pixel + 1) / 2 * 2;
    return true;
}

// The three bytes of the pixel at observed point (x, y), bilinear
// between pixel centres; false for a point beyond the outermost centres.
bool bilinearPixel(const Frame &frame, double x, double y, double value[3])
{
    if (!(x >= 0.0 && y >= 0.0 && x <= frame.xsize - 1 && y <= frame.ysize - 1)) return false;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const int nx = std::min(ix + 1, frame.xsize - 1), ny = std::min(iy + 1, frame.ysize - 1);
    const double fx = x - ix, fy = y - iy;
    const ARUint8 *p00 = frame.at(ix, iy), *p10 = frame.at(nx, iy);
    const ARUint8 *p01 = frame.at(ix, ny), *p11 = frame.at(nx, ny);
    for (int c = 0; c < 3; ++c)
        value[c] = (1.0 - fy) * ((1.0 - fx) * p00[c] + fx * p10[c]) +
                   fy * ((1.0 - fx) * p01[c] + fx * p11[c]);
    return true;
}

// The inverted, mean-free sample as matching compares it: 768 colour values,
// or 256 grey ones (each taking the colour mean), and its length.
struct MatchInput {
    std::array<Value, kPatternValues> values;
    double datapow;
};

MatchInput matchInput(const SamplePattern sample, bool grey)
{
    const ARUint8 *bytes = &sample[0][0][0];
    int sum = 0;
    for (int i = 0; i < kPatternValues; ++i) sum += 255 - bytes[i];
    const int ave = sum / kPatternValues;

    MatchInput in;
    if (grey) {
        for (int k = 0; k < kGreyValues; ++k) {
            const ARUint8 *p = &bytes[k * 3];
            in.values[k] = static_cast<Value>(((255 - p[0]) + (255 - p[1]) + (255 - p[2])) / 3 - ave);
        }
    } else {
        for (int i = 0; i < kPatternValues; ++i) in.values[i] = static_cast<Value>((255 - bytes[i]) - ave);
    }
    const int power = grey ? dot<kGreyValues>(in.values.data(), in.values.data())
                           : dot<kPatternValues>(in.values.data(), in.values.data());
    in.datapow = std::sqrt(static_cast<double>(power));
    return in;
}

}  // namespace

// ---- the store -----------------------------------------------------------

namespace velmora {

int PatternStore::firstFreeSlot() const
{
    const auto free = std::find(state_.begin(), state_.end(), kFree);
    return free == state_.end() ? -1 : static_cast<int>(free - state_.begin());
}

// A slot number outside the store is never loaded.
bool PatternStore::isLoaded(int slot) const
{
    return slot >= 0 && slot < kMaxPatterns && state_[slot] != kFree;
}

// Stores one direction of file values (plane, then row, then column) as mean-free
// inverted colour and grey templates; the grey one takes the colour mean.
void PatternStore::encodeDirection(const int *file_values, Slot &slot, int h)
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

// A slot is taken only once all its numbers were read.
template <class Chars>
PatternLoad PatternStore::load(Chars &chars)
{
    const int slot = firstFreeSlot();
    if (slot < 0) return {PatternLoad::kFull, -1, 0};
    std::array<int, kFileValues> values;
    for (int i = 0; i < kFileValues; ++i)
        if (!readValue(chars, values[i])) return {PatternLoad::kShort, -1, i};
    for (int h = 0; h < kDirections; ++h) encodeDirection(&values[h * kPatternValues], slots_[slot], h);
    state_[slot] = kActive;
    ++pattern_num_;
    return {PatternLoad::kLoaded, slot, kFileValues};
}

PatternLoad PatternStore::loadFile(std::FILE *file)
{
    StreamChars chars(file);
    return load(chars);
}

PatternLoad PatternStore::loadText(const char *text, std::size_t length)
{
    TextChars chars(text, length);
    return load(chars);
}

int PatternStore::freeSlot(int slot)
{
    if (!isLoaded(slot)) return -1;
    state_[slot] = kFree;
    --pattern_num_;
    rebuildPrincipalAxes();
    return 1;
}

int PatternStore::activate(int slot)
{
    if (!isLoaded(slot)) return -1;
    state_[slot] = kActive;
    return 1;
}

int PatternStore::deactivate(int slot)
{
    if (!isLoaded(slot)) return -1;
    state_[slot] = kInactive;
    return 1;
}

// Rebuilds the principal directions of the normalised colour templates; PCA
// matching is off while fewer than four templates are loaded.
void PatternStore::rebuildPrincipalAxes()
{
    evecf_ = 0;
    if (pattern_num_ < 4) return;
    const int rows = kDirections * pattern_num_;
    const int dim  = std::min(rows, kPatternValues);
    MatOwner input(arMatrixAlloc(rows, kPatternValues));
    MatOwner evec(arMatrixAlloc(dim, kPatternValues));
    VecOwner ev(arVecAlloc(dim));
    if (!input || !evec || !ev) return;

    int row = 0;
    for (int s = 0; s < kMaxPatterns; ++s) {
        if (state_[s] == kFree) continue;
        const Slot &slot = slots_[s];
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
    evec_dim_ = i + 1;
    for (int k = 0; k < evec_dim_; ++k)
        std::copy_n(&evec->m[k * kPatternValues], kPatternValues, evec_[k].begin());

    for (int s = 0; s < kMaxPatterns; ++s) {
        if (state_[s] == kFree) continue;
        const Slot &slot = slots_[s];
        for (int h = 0; h < kDirections; ++h)
            for (int k = 0; k < evec_dim_; ++k) {
                double projection = 0.0;
                for (int v = 0; v < kPatternValues; ++v)
                    projection += slot.colour[h][v] * evec_[k][v] / slot.colour_norm[h];
                projection_[s][h][k] = projection;
            }
    }
    evecf_ = 1;
}

// Calls visit(slot number) for each active slot, walking exactly pattern_num_
// loaded slots upwards from slot 0.
template <class Visit>
void PatternStore::forEachActive(Visit visit) const
{
    int s = -1;
    for (int visited = 0; visited < pattern_num_; ++visited) {
        do ++s; while (s < kMaxPatterns && state_[s] == kFree);
        if (s >= kMaxPatterns) return;
        if (state_[s] == kActive) visit(s);
    }
}

// Best normalised correlation over the active templates; ties keep the
// lowest slot and direction, and nothing at or below 0.0 counts.
template <int N, class Values, class Norms>
Match PatternStore::correlate(const Value *input, double datapow, Values values, Norms norms) const
{
    Match best;
    forEachActive([&](int s) {
        const Slot &slot = slots_[s];
        for (int h = 0; h < kDirections; ++h) {
            const double score = dot<N>(input, values(slot, h)) / norms(slot, h) / datapow;
            if (score > best.cf) best = {s, h, score};
        }
    });
    return best;
}

// Nearest template in the principal-component space, with its correlation as confidence.
Match PatternStore::nearestComponent(const Value *input, double datapow) const
{
    std::array<double, kPcaDimensions> invec{};
    for (int k = 0; k < evec_dim_; ++k) {
        double sum = 0.0;
        for (int i = 0; i < kPatternValues; ++i) sum += input[i] * evec_[k][i];
        invec[k] = sum / datapow;
    }
    Match best;
    double smallest = kBeyondAnyDistance;
    forEachActive([&](int s) {
        for (int h = 0; h < kDirections; ++h) {
            double distance = 0.0;
            for (int k = 0; k < evec_dim_; ++k) {
                const double d = invec[k] - projection_[s][h][k];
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
        const Slot &slot = slots_[best.id];
        best.cf = dot<kPatternValues>(input, slot.colour[best.dir].data())
                  / slot.colour_norm[best.dir] / datapow;
    }
    return best;
}

Match matchSample(const PatternStore *store, const SamplePattern sample, MatchModes modes)
{
    using Slot = PatternStore::Slot;
    const bool grey = modes.templateMatching != AR_TEMPLATE_MATCHING_COLOUR;
    const MatchInput in = matchInput(sample, grey);
    if (in.datapow == 0.0) return kUniform;
    if (store == nullptr) return Match{};

    if (grey)
        return store->correlate<kGreyValues>(in.values.data(), in.datapow,
                                             [](const Slot &s, int h) { return s.grey[h].data(); },
                                             [](const Slot &s, int h) { return s.grey_norm[h]; });
    if (modes.matchingPCA == AR_MATCHING_PCA_ON && store->evecf_ == 1)
        return store->nearestComponent(in.values.data(), in.datapow);
    return store->correlate<kPatternValues>(in.values.data(), in.datapow,
                                            [](const Slot &s, int h) { return s.colour[h].data(); },
                                            [](const Slot &s, int h) { return s.colour_norm[h]; });
}

}  // namespace velmora

namespace {

using CellSums = ARUint32[kPatternSize][kPatternSize][3];

// What one grid pass needs: the homography, the grid and where it reads.
struct Grid {
    const Frame &frame;
    int          imageProcMode;
    const double (*para)[3];
    int          xdiv2, ydiv2;   // grid points per side
    int          xdiv, ydiv;     // grid points per cell side
};

// The frame's pixel at a grid point, or null when the point falls outside it.
inline const ARUint8 *gridPixel(const Grid &g, long xc, long yc)
{
    if (xc < 0 || xc >= g.frame.xsize || yc < 0 || yc >= g.frame.ysize) return nullptr;
    return g.frame.at(static_cast<int>(xc), static_cast<int>(yc));
}

void addPixel(const Grid &g, long xc, long yc, int i, int j, CellSums sums)
{
    const ARUint8 *pixel = gridPixel(g, xc, yc);
    if (pixel == nullptr) return;
    ARUint32 *cell = sums[j / g.ydiv][i / g.xdiv];
    cell[0] += pixel[2];
    cell[1] += pixel[1];
    cell[2] += pixel[0];
}

double gridCoordinate(int i, int div2)
{
    return kSampleStart + kSampleSpan * (i + 0.5) * (1.0 / div2);
}

// Sums the frame's pixels at the grid points into their cells; false when a
// grid point lies on the homography's line at infinity.
bool sumGrid(const Grid &g, CellSums sums)
{
    const double (*para)[3] = g.para;
    for (int j = 0; j < g.ydiv2; ++j) {
        const double Y = gridCoordinate(j, g.ydiv2);
        for (int i = 0; i < g.xdiv2; ++i) {
            const double X = gridCoordinate(i, g.xdiv2);
            const double h = para[2][0] * X + para[2][1] * Y + para[2][2];
            if (h == 0.0) return false;
            long xc, yc;
            if (!toPixel((para[0][0] * X + para[0][1] * Y + para[0][2]) / h, g.imageProcMode, xc)) continue;
            if (!toPixel((para[1][0] * X + para[1][1] * Y + para[1][2]) / h, g.imageProcMode, yc)) continue;
            addPixel(g, xc, yc, i, j, sums);
        }
    }
    return true;
}

#if defined(__x86_64__)
// A grid row's pixels added to their cells, which the row visits in order:
// each cell's sums are kept in registers while its points come and added once
// (integer sums, so in any order the same).
class RowCells {
public:
    explicit RowCells(ARUint32 (*cells)[3]) : cells_(cells) {}

    void add(int cell, const ARUint8 *pixel)
    {
        if (cell != cell_) {
            flush();
            cell_ = cell;
        }
        red_ += pixel[2];
        green_ += pixel[1];
        blue_ += pixel[0];
    }

    void flush()
    {
        if (cell_ < 0) return;
        cells_[cell_][0] += red_;
        cells_[cell_][1] += green_;
        cells_[cell_][2] += blue_;
        red_ = green_ = blue_ = 0;
    }

private:
    ARUint32 (*cells_)[3];
    int      cell_ = -1;
    ARUint32 red_ = 0, green_ = 0, blue_ = 0;
};

// The same sums, four grid points at a time: the products with X are formed
// once per column and those with Y once per row, and the sums keep the
// scalar order ((a X + b Y) + c), so every quotient is the one sumGrid forms.
__attribute__((target("avx2"))) bool sumGridAvx2(const Grid &g, CellSums sums)
{
    const double (*para)[3] = g.para;
    alignas(32) double ax[kMaxSamples], ay[kMaxSamples], ah[kMaxSamples];
    for (int i = 0; i < g.xdiv2; ++i) {
        const double X = gridCoordinate(i, g.xdiv2);
        ax[i] = para[0][0] * X;
        ay[i] = para[1][0] * X;
        ah[i] = para[2][0] * X;
    }
    std::array<int, kMaxSamples> column_cell;
    for (int i = 0; i < g.xdiv2; ++i) column_cell[i] = i / g.xdiv;
    const __m256d cx = _mm256_set1_pd(para[0][2]), cy = _mm256_set1_pd(para[1][2]);
    const __m256d ch = _mm256_set1_pd(para[2][2]), zero = _mm256_setzero_pd();
    // toPixel's range, where truncation to int is exact.
    const __m256d low = _mm256_set1_pd(-2147483649.0), high = _mm256_set1_pd(2147483648.0);
    for (int j = 0; j < g.ydiv2; ++j) {
        RowCells      cells(sums[j / g.ydiv]);
        const double  Y  = gridCoordinate(j, g.ydiv2);
        const __m256d bx = _mm256_set1_pd(para[0][1] * Y), by = _mm256_set1_pd(para[1][1] * Y);
        const __m256d bh = _mm256_set1_pd(para[2][1] * Y);
        for (int i = 0; i < g.xdiv2; i += 4) {
            const __m256d h = _mm256_add_pd(_mm256_add_pd(_mm256_load_pd(ah + i), bh), ch);
            if (_mm256_movemask_pd(_mm256_cmp_pd(h, zero, _CMP_EQ_OQ)) != 0) return false;
            const __m256d x = _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_load_pd(ax + i), bx), cx), h);
            const __m256d y = _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_load_pd(ay + i), by), cy), h);
            const __m256d in_x = _mm256_and_pd(_mm256_cmp_pd(x, low, _CMP_GT_OQ), _mm256_cmp_pd(x, high, _CMP_LT_OQ));
            const __m256d in_y = _mm256_and_pd(_mm256_cmp_pd(y, low, _CMP_GT_OQ), _mm256_cmp_pd(y, high, _CMP_LT_OQ));
            const int usable = _mm256_movemask_pd(_mm256_and_pd(in_x, in_y));
            if (usable == 0) continue;
            alignas(16) int xs[4], ys[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(xs), _mm256_cvttpd_epi32(x));
            _mm_store_si128(reinterpret_cast<__m128i *>(ys), _mm256_cvttpd_epi32(y));
            for (int k = 0; k < 4; ++k) {
                if ((usable >> k & 1) == 0) continue;
                long xc = xs[k], yc = ys[k];
                if (g.imageProcMode == AR_IMAGE_PROC_HALF_SIZE) {
                    xc = (xc + 1) / 2 * 2;
                    yc = (yc + 1) / 2 * 2;
                }
                if (const ARUint8 *pixel = gridPixel(g, xc, yc)) cells.add(column_cell[i + k], pixel);
            }
        }
        cells.flush();
    }
    return true;
}
#endif

bool sumGridWithActiveKernels(const Grid &g, CellSums sums)
{
#if defined(__x86_64__)
    if (usesAvx2()) return sumGridAvx2(g, sums);
#endif
    return sumGrid(g, sums);
}

}  // namespace

namespace velmora {

// Finer grids for larger markers; cells cut by the frame's edge count the
// points outside it as black.
bool samplePattern(const Frame &frame, int imageProcMode, const int *x_coord, const int *y_coord,
                   const int *vertex, SamplePattern sample)
{
    double local[4][2];
    for (int i = 0; i < 4; ++i) {
        local[i][0] = x_coord[vertex[i]];
        local[i][1] = y_coord[vertex[i]];
    }
    Homography para;
    if (!referenceHomography(local, para)) return false;

    const auto [xdiv2, ydiv2] = gridSize(local, imageProcMode);
    const Grid grid = {frame, imageProcMode, para, xdiv2, ydiv2, xdiv2 / kPatternSize,
                       ydiv2 / kPatternSize};
    CellSums sums = {};
    if (!sumGridWithActiveKernels(grid, sums)) return false;
    const ARUint32 divisor = static_cast<ARUint32>(grid.xdiv * grid.ydiv);
    for (int r = 0; r < kPatternSize; ++r)
        for (int c = 0; c < kPatternSize; ++c)
            for (int p = 0; p < 3; ++p) sample[r][c][p] = static_cast<ARUint8>(sums[r][c][p] / divisor);
    return true;
}

namespace {

// A full lens costs several times a radial one per point, and the grid holds
// up to 4096 points; on it every fourth point in each direction is mapped,
// and the points between are interpolated: over four grid steps (a few
// pixels) the lens bends by hundredths of a pixel, far less than a cell.
constexpr int kLatticeStep = 4;
static_assert(kMinSamples % kLatticeStep == 0, "every grid size is a whole number of steps");

struct GridPoint {
    double x, y;
};
using ObservedGrid = std::array<GridPoint, kMaxSamples * kMaxSamples>;

// Ideal position of grid point (X, Y); false where the homography has no image.
bool idealAt(const Homography para, double X, double Y, double &x, double &y)
{
    const double h = para[2][0] * X + para[2][1] * Y + para[2][2];
    if (h == 0.0) return false;
    x = (para[0][0] * X + para[0][1] * Y + para[0][2]) / h;
    y = (para[1][0] * X + para[1][1] * Y + para[1][2]) / h;
    return true;
}

double gridCoordinate(double index, int divisions)
{
    return kSampleStart + kSampleSpan * (index + 0.5) / divisions;
}

// Ideal position of every point of the xdiv2 x ydiv2 grid, row by row;
// false when one of them has no image.
bool idealGrid(const Homography para, int xdiv2, int ydiv2, ObservedGrid &out)
{
    for (int j = 0; j < ydiv2; ++j)
        for (int i = 0; i < xdiv2; ++i) {
            GridPoint &p = out[static_cast<size_t>(j) * xdiv2 + i];
            if (!idealAt(para, gridCoordinate(i, xdiv2), gridCoordinate(j, ydiv2), p.x, p.y))
                return false;
        }
    return true;
}

#if defined(__x86_64__)
// The same, four points at a time, with the products and sums of idealAt in
// its order: the products with X formed once per column, those with Y once per row.
__attribute__((target("avx2"))) bool idealGridAvx2(const Homography para, int xdiv2, int ydiv2,
                                                   ObservedGrid &out)
{
    alignas(32) double ax[kMaxSamples], ay[kMaxSamples], ah[kMaxSamples];
    for (int i = 0; i < xdiv2; ++i) {
        const double X = gridCoordinate(i, xdiv2);
        ax[i] = para[0][0] * X;
        ay[i] = para[1][0] * X;
        ah[i] = para[2][0] * X;
    }
    const __m256d cx = _mm256_set1_pd(para[0][2]), cy = _mm256_set1_pd(para[1][2]);
    const __m256d ch = _mm256_set1_pd(para[2][2]), zero = _mm256_setzero_pd();
    for (int j = 0; j < ydiv2; ++j) {
        const double  Y  = gridCoordinate(j, ydiv2);
        const __m256d bx = _mm256_set1_pd(para[0][1] * Y), by = _mm256_set1_pd(para[1][1] * Y);
        const __m256d bh = _mm256_set1_pd(para[2][1] * Y);
        double *row = reinterpret_cast<double *>(&out[static_cast<size_t>(j) * xdiv2]);
        for (int i = 0; i < xdiv2; i += 4) {
            const __m256d h = _mm256_add_pd(_mm256_add_pd(_mm256_load_pd(ah + i), bh), ch);
            if (_mm256_movemask_pd(_mm256_cmp_pd(h, zero, _CMP_EQ_OQ)) != 0) return false;
            const __m256d x = _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_load_pd(ax + i), bx), cx), h);
            const __m256d y = _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_load_pd(ay + i), by), cy), h);
            // x0 y0 x2 y2 and x1 y1 x3 y3 into x0 y0 x1 y1 and x2 y2 x3 y3.
            const __m256d even = _mm256_unpacklo_pd(x, y), odd = _mm256_unpackhi_pd(x, y);
            _mm256_storeu_pd(row + 2 * i, _mm256_permute2f128_pd(even, odd, 0x20));
            _mm256_storeu_pd(row + 2 * i + 4, _mm256_permute2f128_pd(even, odd, 0x31));
        }
    }
    return true;
}
#endif

bool idealGridWithActiveKernels(const Homography para, int xdiv2, int ydiv2, ObservedGrid &out)
{
#if defined(__x86_64__)
    if (usesAvx2()) return idealGridAvx2(para, xdiv2, ydiv2, out);
#endif
    return idealGrid(para, xdiv2, ydiv2, out);
}

// Observed position of every point of the xdiv2 x ydiv2 grid, row by row;
// false when one of them has no image.
bool observedGrid(const Homography para, const Lens &lens, int xdiv2, int ydiv2, ObservedGrid &out)
{
    if (!idealGridWithActiveKernels(para, xdiv2, ydiv2, out)) return false;
    if (!lens.full()) {
        for (int k = 0; k < xdiv2 * ydiv2; ++k) lens.toObserved(out[k].x, out[k].y, &out[k].x, &out[k].y);
        return true;
    }

    constexpr int kLattice = kMaxSamples / kLatticeStep + 1;
    GridPoint lattice[kLattice][kLattice];
    const int columns = xdiv2 / kLatticeStep + 1, rows = ydiv2 / kLatticeStep + 1;
    for (int m = 0; m < rows; ++m)
        for (int n = 0; n < columns; ++n) {
            GridPoint &p = lattice[m][n];
            if (!idealAt(para, gridCoordinate(n * kLatticeStep, xdiv2),
                         gridCoordinate(m * kLatticeStep, ydiv2), p.x, p.y))
                return false;
            lens.toObserved(p.x, p.y, &p.x, &p.y);
        }
    for (int j = 0; j < ydiv2; ++j)
        for (int i = 0; i < xdiv2; ++i) {
            const int m = j / kLatticeStep, n = i / kLatticeStep;
            const double fy = static_cast<double>(j % kLatticeStep) / kLatticeStep;
            const double fx = static_cast<double>(i % kLatticeStep) / kLatticeStep;
            const GridPoint &a = lattice[m][n], &b = lattice[m][n + 1];
            const GridPoint &c = lattice[m + 1][n], &d = lattice[m + 1][n + 1];
            out[static_cast<size_t>(j) * xdiv2 + i] = {
                (1 - fy) * ((1 - fx) * a.x + fx * b.x) + fy * ((1 - fx) * c.x + fx * d.x),
                (1 - fy) * ((1 - fx) * a.y + fx * b.y) + fy * ((1 - fx) * c.y + fx * d.y)};
        }
    return true;
}

// One row of the observed grid read between pixels: each point's three bytes,
// channel by channel, and whether it lies within the frame.
struct RowValues {
    alignas(32) double value[3][kMaxSamples];
    bool inside[kMaxSamples];
};

void readRow(const Frame &frame, const GridPoint *points, int count, RowValues &row)
{
    for (int i = 0; i < count; ++i) {
        double rgb[3];
        row.inside[i] = bilinearPixel(frame, points[i].x, points[i].y, rgb);
        for (int c = 0; c < 3; ++c) row.value[c][i] = rgb[c];
    }
}

#if defined(__x86_64__)
// A pixel's three bytes in the low three of a word, read at once with the
// byte after them, which lies in the frame's memory for every pixel but the
// frame's last (rows are at least a row of pixels apart): that one, when the
// group may touch it, byte by byte.
inline std::uint32_t pixelWord(const ARUint8 *pixel, bool may_be_last)
{
    if (may_be_last) return pixel[0] | pixel[1] << 8 | pixel[2] << 16;
    std::uint32_t word;
    std::memcpy(&word, pixel, sizeof word);
    return word;
}

// The words of four pixels, a lane each, built in registers: a vector loaded
// from words just stored one by one would wait for the stores.
__attribute__((target("avx2"))) inline __m128i cornerWords(const Frame &frame, const int xs[4],
                                                           const int ys[4], bool may_be_last)
{
    return _mm_setr_epi32(static_cast<int>(pixelWord(frame.at(xs[0], ys[0]), may_be_last)),
                          static_cast<int>(pixelWord(frame.at(xs[1], ys[1]), may_be_last)),
                          static_cast<int>(pixelWord(frame.at(xs[2], ys[2]), may_be_last)),
                          static_cast<int>(pixelWord(frame.at(xs[3], ys[3]), may_be_last)));
}

// Channel c of four pixel words as doubles.
__attribute__((target("avx2"))) inline __m256d channelValues(__m128i words, int c)
{
    return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(words, 8 * c), _mm_set1_epi32(0xff)));
}

// The same, four points at a time: every lane forms bilinearPixel's
// products and sums in its order, so each value is the one it gives.
__attribute__((target("avx2"))) void readRowAvx2(const Frame &frame, const GridPoint *points,
                                                 int count, RowValues &row)
{
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d last_x = _mm256_set1_pd(frame.xsize - 1), last_y = _mm256_set1_pd(frame.ysize - 1);
    const __m128i last_ix = _mm_set1_epi32(frame.xsize - 1), last_iy = _mm_set1_epi32(frame.ysize - 1);
    const __m128i step = _mm_set1_epi32(1);
    for (int i = 0; i < count; i += 4) {
        // x0 y0 x1 y1 and x2 y2 x3 y3 into x0..x3 and y0..y3.
        const double *xy = reinterpret_cast<const double *>(points + i);
        const __m256d a = _mm256_loadu_pd(xy), b = _mm256_loadu_pd(xy + 4);
        __m256d x = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xd8);
        __m256d y = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xd8);
        const __m256d inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(x, last_x, _CMP_LE_OQ), _mm256_cmp_pd(y, last_y, _CMP_LE_OQ)));
        const int mask = _mm256_movemask_pd(inside);
        for (int k = 0; k < 4; ++k) row.inside[i + k] = (mask >> k & 1) != 0;
        if (mask == 0) continue;
        x = _mm256_and_pd(x, inside);   // points outside read pixel (0, 0), unused
        y = _mm256_and_pd(y, inside);
        const __m128i ix = _mm256_cvttpd_epi32(x), iy = _mm256_cvttpd_epi32(y);
        const __m128i nx = _mm_min_epi32(_mm_add_epi32(ix, step), last_ix);
        const __m128i ny = _mm_min_epi32(_mm_add_epi32(iy, step), last_iy);
        const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(ix));
        const __m256d fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(iy));
        alignas(16) int xs[4], ys[4], nxs[4], nys[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(xs), ix);
        _mm_store_si128(reinterpret_cast<__m128i *>(ys), iy);
        _mm_store_si128(reinterpret_cast<__m128i *>(nxs), nx);
        _mm_store_si128(reinterpret_cast<__m128i *>(nys), ny);
        const bool reaches_last = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(nx, last_ix),
                                                                  _mm_cmpeq_epi32(ny, last_iy))) != 0;
        const __m128i words[4] = {cornerWords(frame, xs, ys, reaches_last),
                                  cornerWords(frame, nxs, ys, reaches_last),
                                  cornerWords(frame, xs, nys, reaches_last),
                                  cornerWords(frame, nxs, nys, reaches_last)};
        const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
        for (int c = 0; c < 3; ++c) {
            const __m256d top = _mm256_add_pd(_mm256_mul_pd(gx, channelValues(words[0], c)),
                                              _mm256_mul_pd(fx, channelValues(words[1], c)));
            const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(gx, channelValues(words[2], c)),
                                                 _mm256_mul_pd(fx, channelValues(words[3], c)));
            _mm256_store_pd(row.value[c] + i, _mm256_add_pd(_mm256_mul_pd(gy, top), _mm256_mul_pd(fy, bottom)));
        }
    }
}
#endif

void readRowWithActiveKernels(const Frame &frame, const GridPoint *points, int count, RowValues &row)
{
#if defined(__x86_64__)
    if (usesAvx2()) return readRowAvx2(frame, points, count, row);
#endif
    readRow(frame, points, count, row);
}

// What std::lround gives for a mean of bytes, without the library call: the
// fraction of a non-negative double is exactly its excess over the truncation.
ARUint8 roundedByte(double mean)
{
    const int whole = static_cast<int>(mean);
    return static_cast<ARUint8>(mean - whole >= 0.5 ? whole + 1 : whole);
}

}  // namespace

// Refined corners are known to a small fraction of a pixel, so the grid
// points are read between pixels rather than rounded to one: on a small
// marker, where a cell is a pixel or two wide, rounding lands a point on the
// neighbouring cell now and then. The grid is the full-size one, since the
// points are read from the frame itself; a finer grid gains nothing measurable
// on small markers.
bool samplePatternAt(const Frame &frame, const double vertex[4][2], const Lens &lens,
                     SamplePattern sample)
{
    Homography para;
    if (!referenceHomography(vertex, para)) return false;
    const auto [xdiv2, ydiv2] = gridSize(vertex, AR_IMAGE_PROC_FULL_SIZE);
    const int xdiv = xdiv2 / kPatternSize, ydiv = ydiv2 / kPatternSize;
    ObservedGrid observed;
    if (!observedGrid(para, lens, xdiv2, ydiv2, observed)) return false;

    double sums[kPatternSize][kPatternSize][3] = {};
    RowValues row;
    for (int j = 0; j < ydiv2; ++j) {
        readRowWithActiveKernels(frame, &observed[static_cast<size_t>(j) * xdiv2], xdiv2, row);
        double (*cells)[3] = sums[j / ydiv];
        for (int c = 0; c < kPatternSize; ++c) {
            double *cell = cells[c];
            for (int i = c * xdiv; i < (c + 1) * xdiv; ++i) {
                if (!row.inside[i]) continue;   // outside counts as black
                cell[0] += row.value[2][i];
                cell[1] += row.value[1][i];
                cell[2] += row.value[0][i];
            }
        }
    }
    const double divisor = xdiv * ydiv;
    for (int r = 0; r < kPatternSize; ++r)
        for (int c = 0; c < kPatternSize; ++c)
            for (int p = 0; p < 3; ++p)
                sample[r][c][p] = roundedByte(sums[r][c][p] / divisor);
    return true;
}

}  // namespace velmora

// ---- the specified functions, on the process's store ------------------------

int arLoadPatt(const char *filename)
{
    PatternStore &store = defaultPatterns();
    if (store.full()) return -1;
    File fp(std::fopen(filename, "r"));
    if (!fp) {
        std::printf("\"%s\" not found!!\n", filename);
        return -1;
    }
    const PatternLoad loaded = store.loadFile(fp.get());
    if (loaded.status != PatternLoad::kLoaded) {
        std::printf("Pattern Data read error!!\n");
        return -1;
    }
    return loaded.slot;
}

int arFreePatt(int patno)
{
    return defaultPatterns().freeSlot(patno);
}

int arActivatePatt(int patno)
{
    return defaultPatterns().activate(patno);
}

int arDeactivatePatt(int patno)
{
    return defaultPatterns().deactivate(patno);
}

int arGetPatt(ARUint8 *image, int *x_coord, int *y_coord, int *vertex,
              ARUint8 ext_pat[AR_PATT_SIZE][AR_PATT_SIZE][3])
{
    return samplePattern(defaultFrame(image), arImageProcMode, x_coord, y_coord, vertex, ext_pat)
               ? 0
               : -1;
}

// Identifies a candidate against the active templates; a sample without
// contrast, or one that cannot be taken, reports id 0 with confidence -1.
int arGetCode(ARUint8 *image, int *x_coord, int *y_coord, int *vertex, int *code, int *dir,
              double *cf)
{
    SamplePattern sample;
    const Match match =
        samplePattern(defaultFrame(image), arImageProcMode, x_coord, y_coord, vertex, sample)
            ? matchSample(&defaultPatterns(), sample,
                          {arTemplateMatchingMode, arMatchingPCAMode})
            : kUniform;
    *code = match.id;
    *dir  = match.dir;
    *cf   = match.cf;
    return 0;
}
