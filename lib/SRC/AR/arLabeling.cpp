// Binarises a frame and groups its dark pixels into 8-connected regions in one
// raster scan, then resolves the equivalences and gathers each region's pixel
// count, centroid and bounding box.
#include <AR/ar.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arDefaultTracker.h"
#include "arKernels.h"
#include "arLimits.h"
#include "arTracker.h"

namespace {

using velmora::Frame;
using velmora::kMaxLabels;
using velmora::LabelBuffers;
using velmora::LabelTouch;
using velmora::LabelStats;
using velmora::Regions;
using velmora::Status;
using velmora::Tracker;
using velmora::WorkingSize;
using velmora::workingArea;

// Provisional labels a working image can need. One is issued only at a pixel
// whose left, up-left, up and up-right neighbours are unlabeled, so no two of
// those pixels touch: at most one per 2 x 2 block of the scanned interior.
int provisionalBound(WorkingSize size)
{
    const long long columns = (size.xsize - 1) / 2, rows = (size.ysize - 1) / 2;
    return static_cast<int>(std::min<long long>(kMaxLabels, columns * rows));
}

constexpr int kChunkPixels = 64;   // pixels binarised into one bit mask

// Sums lie in 0..765, so clamping keeps every comparison and cannot overflow.
int darkLimitFor(int thresh)
{
    return static_cast<int>(std::clamp(3L * thresh, -1L, 765L));
}

// The lowest run of consecutive set bits of a nonzero mask: adding its lowest
// bit carries through the run and clears it.
std::uint64_t lowestRun(std::uint64_t bits)
{
    return bits & ~(bits + (bits & (~bits + 1)));
}

int firstBit(std::uint64_t bits) { return __builtin_ctzll(bits); }
int lastBit(std::uint64_t bits) { return 63 - __builtin_clzll(bits); }

// Copies and fills of label spans, which are mostly short: overlapping
// fixed-size moves instead of a library call or a loop per pixel, inlined
// into the scan, where a call costs as much as a short span's moves.
template <int kCount>
void copyLabels(ARInt16 *to, const ARInt16 *from)
{
    std::memcpy(to, from, kCount * sizeof(ARInt16));
}

[[gnu::always_inline]] inline void copySpan(ARInt16 *to, const ARInt16 *from, int n)
{
    if (n >= 8) {
        for (int k = 0; k + 8 < n; k += 8) copyLabels<8>(to + k, from + k);
        copyLabels<8>(to + n - 8, from + n - 8);
    } else if (n >= 4) {
        copyLabels<4>(to, from);
        copyLabels<4>(to + n - 4, from + n - 4);
    } else if (n >= 2) {
        copyLabels<2>(to, from);
        copyLabels<2>(to + n - 2, from + n - 2);
    } else {
        to[0] = from[0];
    }
}

[[gnu::always_inline]] inline void fillSpan(ARInt16 *to, int n, ARInt16 value)
{
    std::array<ARInt16, 8> values;
    values.fill(value);
    if (n < 8) {
        copySpan(to, values.data(), n);
        return;
    }
    for (int k = 0; k + 8 < n; k += 8) copyLabels<8>(to + k, values.data());
    copyLabels<8>(to + n - 8, values.data());
}

// Bit k set when pixel k of n (n <= 64, kStep frame pixels apart) is dark.
template <int kStep>
std::uint64_t darkBitsPlain(const ARUint8 *p, int n, int dark_limit)
{
    std::uint64_t bits = 0;
    for (int k = 0; k < n; k++) {
        const ARUint8 *q = p + 3 * kStep * k;
        bits |= static_cast<std::uint64_t>(q[0] + q[1] + q[2] <= dark_limit) << k;
    }
    return bits;
}

#if defined(__SSE2__)
constexpr int kBlockPixels = 16;

// The bits 0, 3, 6, ..., 45 of mask, packed into bits 0..15.
unsigned everyThirdBit(std::uint64_t mask)
{
    mask &= 0x9249249249249249ULL;
    mask = (mask | (mask >> 2)) & 0x30C30C30C30C30C3ULL;
    mask = (mask | (mask >> 4)) & 0xF00F00F00F00F00FULL;
    mask = (mask | (mask >> 8)) & 0x00FF0000FF0000FFULL;
    mask = (mask | (mask >> 16)) & 0xFFFF00000000FFFFULL;
    mask = (mask | (mask >> 32)) & 0x00000000001FFFFFULL;
    return static_cast<unsigned>(mask);
}

__m128i loadBytes(const ARUint8 *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// True when every byte of v is nonzero.
bool allNonzero(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0;
}

// The dark test for 16 full-size pixels at a time. Most blocks of a camera
// frame are decided by their smallest or largest byte alone: every byte above
// a third of the limit makes every pixel background, every byte at most that
// makes every pixel dark. Both byte bounds are clamped, which only sends more
// blocks to the exact test.
class DarkBlocks {
public:
    explicit DarkBlocks(int dark_limit)
        : sum_bound_(_mm_set1_epi16(static_cast<short>(dark_limit + 1))),
          bright_above_(byteSplat(dark_limit < 0 ? 0 : dark_limit / 3)),
          dark_below_(byteSplat(dark_limit < 0 ? 0 : dark_limit / 3 + 1))
    {
    }

    // Bit t set when pixel t of the block at q is dark. The exact test reads
    // two bytes past the block, so it only runs where another pixel follows.
    unsigned darkBits(const ARUint8 *q) const
    {
        const __m128i v[3] = {loadBytes(q), loadBytes(q + 16), loadBytes(q + 32)};
        const __m128i lowest = _mm_min_epu8(_mm_min_epu8(v[0], v[1]), v[2]);
        if (allNonzero(_mm_subs_epu8(lowest, bright_above_))) return 0;
        const __m128i highest = _mm_max_epu8(_mm_max_epu8(v[0], v[1]), v[2]);
        if (allNonzero(_mm_subs_epu8(dark_below_, highest))) return 0xFFFF;
        return exactDarkBits(q, v);
    }

private:
    static __m128i byteSplat(int value)
    {
        return _mm_set1_epi8(static_cast<char>(std::min(value, 255)));
    }

    // The sum of three consecutive bytes is formed at every byte offset,
    // which needs no shuffling; a pixel's sum is the one at its first byte.
    unsigned exactDarkBits(const ARUint8 *q, const __m128i (&v)[3]) const
    {
        const __m128i zero = _mm_setzero_si128();
        std::uint64_t dark = 0;
#pragma GCC unroll 3
        for (int c = 0; c < 3; c++) {
            const __m128i b0 = v[c], b1 = loadBytes(q + 16 * c + 1), b2 = loadBytes(q + 16 * c + 2);
            const __m128i lo = _mm_add_epi16(
                _mm_add_epi16(_mm_unpacklo_epi8(b0, zero), _mm_unpacklo_epi8(b1, zero)),
                _mm_unpacklo_epi8(b2, zero));
            const __m128i hi = _mm_add_epi16(
                _mm_add_epi16(_mm_unpackhi_epi8(b0, zero), _mm_unpackhi_epi8(b1, zero)),
                _mm_unpackhi_epi8(b2, zero));
            const __m128i below = _mm_packs_epi16(_mm_cmplt_epi16(lo, sum_bound_),
                                                  _mm_cmplt_epi16(hi, sum_bound_));
            dark |= static_cast<std::uint64_t>(_mm_movemask_epi8(below) & 0xFFFF) << (16 * c);
        }
        return everyThirdBit(dark);
    }

    __m128i sum_bound_;
    __m128i bright_above_;
    __m128i dark_below_;
};

// Blocks of 16; a last partial block is taken as the 16 pixels ending at n.
std::uint64_t darkBitsFast(const ARUint8 *p, int n, const DarkBlocks &blocks)
{
    std::uint64_t bits = 0;
    int           k    = 0;
    for (; k + kBlockPixels <= n; k += kBlockPixels) {
        bits |= static_cast<std::uint64_t>(blocks.darkBits(p + 3 * k)) << k;
    }
    if (k < n) {
        const std::uint64_t tail = blocks.darkBits(p + 3 * (n - kBlockPixels));
        bits |= tail >> (kBlockPixels - (n - k)) << k;
    }
    return bits;
}

#endif

#if defined(__x86_64__)
constexpr int kWideBlockPixels = 32;

__attribute__((target("avx2"))) __m256i loadWide(const void *at)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(at));
}

__attribute__((target("avx2"))) bool allNonzeroWide(__m256i v)
{
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())) == 0;
}

// Weights for pmaddubsw that sum each pixel's three bytes into one 16-bit
// word, with no byte shuffled. Over two pixels (six bytes, three words) the
// first word takes R + G of the first pixel from its own bytes and B from
// two bytes on; the second takes R of the second pixel from its own and G + B
// from two on; the third gets nothing. Successive 32-byte vectors start at
// bytes 0, 2 and 4 of that six-byte period.
struct PixelSumWeights {
    alignas(32) signed char from_start[3][32];
    alignas(32) signed char from_third[3][32];
};

constexpr PixelSumWeights pixelSumWeights()
{
    constexpr signed char kStart[6] = {1, 1, 0, 1, 0, 0};   // bytes 2w, 2w + 1 of word w
    constexpr signed char kThird[6] = {1, 0, 1, 1, 0, 0};   // bytes 2w + 2, 2w + 3
    PixelSumWeights w{};
    for (int v = 0; v < 3; v++) {
        for (int b = 0; b < 32; b++) {
            w.from_start[v][b] = kStart[(32 * v + b) % 6];
            w.from_third[v][b] = kThird[(32 * v + b) % 6];
        }
    }
    return w;
}

constexpr PixelSumWeights kPixelSumWeights = pixelSumWeights();

// One halving step of closeUpPixelPairs: units of `unit` bits, `stride`
// bits apart, join in pairs.
struct CloseUpStep {
    std::uint64_t keep, moved;
    int           shift;
};

constexpr std::array<CloseUpStep, 4> closeUpSteps()
{
    std::array<CloseUpStep, 4> steps{};
    for (int step = 0; step < 4; step++) {
        const int unit = 2 << step, stride = 3 << step;
        steps[step].shift = stride - unit;
        for (int at = 0; at < 48; at += 2 * stride) {
            steps[step].keep |= ((std::uint64_t{1} << unit) - 1) << at;
            steps[step].moved |= ((std::uint64_t{1} << unit) - 1) << (at + unit);
        }
    }
    return steps;
}

constexpr std::array<CloseUpStep, 4> kCloseUpSteps = closeUpSteps();

// Word flags of 16 pixel pairs (48 bits: pixel 2t at bit 3t, 2t + 1 at
// 3t + 1, bit 3t + 2 unused) closed up into 32 pixel bits.
inline std::uint64_t closeUpPixelPairs(std::uint64_t words)
{
    words &= 0x6DB6DB6DB6DBULL;
#pragma GCC unroll 4
    for (const CloseUpStep &s : kCloseUpSteps)
        words = (words & s.keep) | ((words >> s.shift) & s.moved);
    return words;
}

// The bounds of the dark test as vectors, made once per row.
struct WideLimits {
    __m256i sum_bound;      // a pixel is dark when its sum is below this
    __m256i bright_above;   // as DarkBlocks' byte bounds
    __m256i dark_below;
};

__attribute__((target("avx2"))) WideLimits wideLimits(int dark_limit)
{
    const int third = dark_limit < 0 ? 0 : std::min(dark_limit / 3, 255);
    const int below = dark_limit < 0 ? 0 : std::min(dark_limit / 3 + 1, 255);
    return {_mm256_set1_epi16(static_cast<short>(dark_limit + 1)),
            _mm256_set1_epi8(static_cast<char>(third)), _mm256_set1_epi8(static_cast<char>(below))};
}

// The exact test of kPixels (32 or 64) pixels from q; reads two bytes past them.
template <int kPixels>
__attribute__((target("avx2"))) std::uint64_t exactDarkBitsWide(const ARUint8 *q,
                                                                const WideLimits &limits)
{
    constexpr int kVectors = 3 * kPixels / 32;
    __m256i dark[kVectors + kVectors % 2];
    dark[kVectors + kVectors % 2 - 1] = _mm256_setzero_si256();
#pragma GCC unroll 6
    for (int v = 0; v < kVectors; v++) {
        const __m256i sums = _mm256_add_epi16(
            _mm256_maddubs_epi16(loadWide(q + 32 * v), loadWide(kPixelSumWeights.from_start[v % 3])),
            _mm256_maddubs_epi16(loadWide(q + 32 * v + 2), loadWide(kPixelSumWeights.from_third[v % 3])));
        dark[v] = _mm256_cmpgt_epi16(limits.sum_bound, sums);
    }
    // Packing two vectors of flags interleaves their lanes; the permute puts
    // the 32 words back in order.
    std::array<std::uint64_t, (kVectors + 1) / 2> flags;
#pragma GCC unroll 3
    for (size_t k = 0; k < flags.size(); k++) {
        const __m256i bytes = _mm256_packs_epi16(dark[2 * k], dark[2 * k + 1]);
        flags[k] = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(bytes, 0xD8)));
    }
    std::uint64_t bits = closeUpPixelPairs(flags[0] | (flags[1] & 0xFFFF) << 32);
    if constexpr (kPixels == 64) bits |= closeUpPixelPairs(flags[1] >> 16 | flags[2] << 16) << 32;
    return bits;
}

// DarkBlocks' test for kPixels full-size pixels at a time, with the same bounds.
template <int kPixels>
__attribute__((target("avx2"))) std::uint64_t darkBitsWide(const ARUint8 *q, const WideLimits &limits)
{
    constexpr int kVectors = 3 * kPixels / 32;
    __m256i lowest = loadWide(q), highest = lowest;
#pragma GCC unroll 6
    for (int v = 1; v < kVectors; v++) {
        const __m256i bytes = loadWide(q + 32 * v);
        lowest  = _mm256_min_epu8(lowest, bytes);
        highest = _mm256_max_epu8(highest, bytes);
    }
    if (allNonzeroWide(_mm256_subs_epu8(lowest, limits.bright_above))) return 0;
    if (allNonzeroWide(_mm256_subs_epu8(limits.dark_below, highest)))
        return kPixels == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kPixels) - 1;
    return exactDarkBitsWide<kPixels>(q, limits);
}

// A whole chunk in one block; a narrower one of n >= 32 pixels in blocks of
// 32, the last one ending at n. A chunk ends before the row's last pixel, so
// the two bytes the exact test reads past it are in the row.
__attribute__((target("avx2"))) std::uint64_t darkChunkWide(const ARUint8 *p, int n,
                                                            const WideLimits &limits)
{
    if (n == kChunkPixels) return darkBitsWide<kChunkPixels>(p, limits);
    std::uint64_t bits = 0;
    int           k    = 0;
    for (; k + kWideBlockPixels <= n; k += kWideBlockPixels)
        bits |= darkBitsWide<kWideBlockPixels>(p + 3 * k, limits) << k;
    if (k < n) {
        const std::uint64_t tail = darkBitsWide<kWideBlockPixels>(p + 3 * (n - kWideBlockPixels), limits);
        bits |= tail >> (kWideBlockPixels - (n - k)) << k;
    }
    return bits;
}
#endif

// Chunk c of a working row covers columns 1 + 64 c onwards, the last one
// fewer when the scanned width is not a multiple of 64.
int chunksPerRow(WorkingSize size)
{
    return (size.xsize - 2 + kChunkPixels - 1) / kChunkPixels;
}

int chunkStart(int c) { return 1 + kChunkPixels * c; }

int chunkWidth(WorkingSize size, int c)
{
    return std::min(kChunkPixels, size.xsize - 1 - chunkStart(c));
}

// The binarisation of one frame: which pixels of a row are dark.
class DarkTest {
public:
    explicit DarkTest(int thresh)
        : dark_limit_(darkLimitFor(thresh)),
#if defined(__SSE2__)
          blocks_(dark_limit_),
#endif
          wide_(velmora::usesAvx2())
    {
    }

    int darkLimit() const { return dark_limit_; }

    // Bit k set when pixel k of the n (n <= 64) from p is dark.
    template <int kStep>
    std::uint64_t darkBits(const ARUint8 *p, int n) const
    {
#if defined(__SSE2__)
        if constexpr (kStep == 1) {
            if (n >= kBlockPixels) return darkBitsFast(p, n, blocks_);
        }
#endif
        return darkBitsPlain<kStep>(p, n, dark_limit_);
    }

    // The chunks' dark bits of the working row that starts at frame row `row`.
    void darkRow(const ARUint8 *row, WorkingSize size, std::uint64_t *bits) const;

private:
    int dark_limit_;
#if defined(__SSE2__)
    DarkBlocks blocks_;
#endif
    bool wide_;   // the AVX2 kernels
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) void darkRowWide(const DarkTest &test, const ARUint8 *row,
                                                 WorkingSize size, std::uint64_t *bits)
{
    const WideLimits limits = wideLimits(test.darkLimit());
    for (int c = 0, chunks = chunksPerRow(size); c < chunks; c++) {
        const ARUint8 *p = row + 3 * chunkStart(c);
        const int      n = chunkWidth(size, c);
        bits[c] = n >= kWideBlockPixels ? darkChunkWide(p, n, limits) : test.darkBits<1>(p, n);
    }
}
#endif

void DarkTest::darkRow(const ARUint8 *row, WorkingSize size, std::uint64_t *bits) const
{
#if defined(__x86_64__)
    if (wide_ && size.step == 1) {
        darkRowWide(*this, row, size, bits);
        return;
    }
#endif
    for (int c = 0, chunks = chunksPerRow(size); c < chunks; c++) {
        const ARUint8 *p = row + 3 * size.step * chunkStart(c);
        const int      n = chunkWidth(size, c);
        bits[c] = size.step == 1 ? darkBits<1>(p, n) : darkBits<2>(p, n);
    }
}

// The rows of a frame under one threshold.
class GlobalRows {
public:
    GlobalRows(const Frame &frame, WorkingSize size, int thresh)
        : frame_(frame), size_(size), test_(thresh)
    {
    }

    // The chunks' dark bits of working row j.
    void darkRow(int j, std::uint64_t *bits) const
    {
        test_.darkRow(frame_.row(j * size_.step), size_, bits);
    }

private:
    const Frame &frame_;
    WorkingSize  size_;
    DarkTest     test_;
};

// The rows of a frame under the local threshold, one after another.
class LocalRows {
public:
    LocalRows(velmora::LocalThreshold &threshold, WorkingSize size)
        : threshold_(threshold), size_(size)
    {
    }

    void darkRow(int j, std::uint64_t *bits) const
    {
        threshold_.moveTo(j);
        for (int c = 0, chunks = chunksPerRow(size_); c < chunks; c++) {
            const ARUint8 *dark = threshold_.dark() + chunkStart(c);
            std::uint64_t  row  = 0;
            for (int k = 0, n = chunkWidth(size_, c); k < n; k++)
                row |= static_cast<std::uint64_t>(dark[k]) << k;
            bits[c] = row;
        }
    }

private:
    velmora::LocalThreshold &threshold_;
    WorkingSize              size_;
};

// Union-find over provisional labels whose root is always the earliest issued
// label of its class, so every parent was issued before its child. Until labels
// are recycled the earliest is the smallest, and a root is exactly what a fully
// rewritten equivalence table would hold, without rewriting it on every merge.
class Equivalences {
public:
    Equivalences(int *parent, const int *rank) : parent_(parent), rank_(rank) {}

    int find(int label)
    {
        int root = label;
        while (parent_[root - 1] != root) root = parent_[root - 1];
        while (parent_[label - 1] != root) {
            const int next = parent_[label - 1];
            parent_[label - 1] = root;
            label = next;
        }
        return root;
    }

    // The earlier representative of the two labels; the classes become one.
    int merge(int p, int q)
    {
        const int m = find(p);
        if (p == q) return m;
        const int n = find(q);
        if (rank_[m - 1] < rank_[n - 1]) {
            parent_[n - 1] = m;
            return m;
        }
        parent_[m - 1] = n;
        return n;
    }

private:
    int       *parent_;
    const int *rank_;   // order of issue
};

constexpr LabelStats kNoPixels = {0, INT_MAX, INT_MIN, INT_MAX, INT_MIN, 0, 0};

void fold(LabelStats &into, LabelStats &from)
{
    into.count += from.count;
    into.sum_x += from.sum_x;
    into.sum_y += from.sum_y;
    into.min_x = std::min(into.min_x, from.min_x);
    into.max_x = std::max(into.max_x, from.max_x);
    into.min_y = std::min(into.min_y, from.min_y);
    into.max_y = std::max(into.max_y, from.max_y);
    from       = kNoPixels;
}

// Labels a recycling must give back at least; with fewer the frame fails
// rather than recycle again and again for a handful of labels.
constexpr int kMinRecycled = (kMaxLabels + 1) / 32;

// What a scan issued: `live` provisional labels in use, the first of
// buffers.issued; provisional is the number issued, or -1 when labels ran out.
struct Scan {
    int provisional;
    int live;
};

// The provisional labels a scanner may issue: first + 1 .. first + capacity,
// listed from buffers.issued[first] on.
struct LabelRange {
    int first;
    int capacity;
};

// Whether a scanner that has issued every label of its range gives back
// those of finished specks (the whole frame's scan) or fails (a band's).
enum class Recycling { kSpecks, kNone };

// Scans rows of the frame into the label image and the per-label statistics.
// Each row is binarised 64 pixels at a time, and each span of dark pixels is
// labeled as a whole: a pixel under a labeled one takes its label, and
// between those the span carries the label on its left, merged where a
// labeled pixel follows up-right. When all 32767 labels are issued, finished
// regions of fewer than speck_area pixels give theirs back (recycleSpecks).
class FrameScanner {
public:
    FrameScanner(LabelBuffers &buffers, ARInt16 *limage, WorkingSize size, ARUint8 *picture,
                 int speck_area, LabelRange range, Recycling recycling)
        : buffers_(buffers), limage_(limage), size_(size), picture_(picture),
          speck_area_(speck_area), range_(range), recycling_(recycling),
          issued_(buffers.issued.data() + range.first), stats_(buffers.work2.data()),
          equivalences_(buffers.work.data(), buffers.rank.data())
    {
    }

    // Labels rows first .. end - 1 from their dark bits (chunksPerRow words
    // a row), the row above the first taken as background. A dark pixel is
    // always labeled, so the row above's dark bits tell which of its labels
    // are set.
    Scan scan(const std::uint64_t *dark_bits, int first, int end)
    {
        const int chunks = chunksPerRow(size_);
        for (int j = first; j < end; j++) {
            ARInt16             *row  = limage_ + static_cast<long>(j) * size_.xsize;
            const std::uint64_t *dark = dark_bits + static_cast<long>(j) * chunks;
            // Row 0 of the image stays background, so it stands in for the row
            // above the first; another band may be writing the real one.
            const ARInt16 *up = j == first ? limage_ : row - size_.xsize;
            // One clear of the row costs less than one per chunk.
            std::memset(row + 1, 0, sizeof(ARInt16) * static_cast<size_t>(size_.xsize - 2));
            for (int c = 0; c < chunks; c++) {
                const int x0 = chunkStart(c);
                if (dark[c] == 0) continue;
                if (picture_ != nullptr) paintChunk(dark[c], j, x0);
                const bool          carried = c > 0 && (dark[c - 1] >> (kChunkPixels - 1)) != 0;
                const std::uint64_t above   = j == first ? 0 : dark[c - chunks];
                if (!labelChunk(row + x0, up + x0, x0, dark[c], above, carried, j)) return {-1, 0};
            }
        }
        return {label_count_, live_count_};
    }

private:
    void paintChunk(std::uint64_t dark, int j, int x0)
    {
        ARUint8 *out = picture_ + (static_cast<long>(j) * size_.xsize + x0) * 3;
        while (dark != 0) {
            const std::uint64_t span = lowestRun(dark);
            const int           a    = firstBit(span);
            dark ^= span;
            std::memset(out + 3 * a, 255, 3 * static_cast<size_t>(lastBit(span) - a + 1));
        }
    }

    // Labels every span of dark pixels of the chunk of row j that starts at
    // column x0; false when labels run out. Bit k of a mask stands for chunk[k].
    // carried: the pixel left of the chunk is dark.
    bool labelChunk(ARInt16 *chunk, const ARInt16 *up, int x0, std::uint64_t dark,
                    std::uint64_t up_labeled, bool carried, int j)
    {
        bool continues = carried && (dark & 1) != 0;
        while (dark != 0) {
            const std::uint64_t span = lowestRun(dark);
            dark ^= span;
            if (!labelSpan(chunk, up, x0, span, span & ~up_labeled, continues, j)) return false;
            continues = false;
        }
        return true;
    }

    // Labels the pixels of span; gaps marks those below a background pixel.
    // The label of the span's last pixel, for its statistics, is kept from
    // where it is made rather than read back from the row being written.
    bool labelSpan(ARInt16 *chunk, const ARInt16 *up, int x0, std::uint64_t span,
                   std::uint64_t gaps, bool continues, int j)
    {
        const int a = firstBit(span), b = lastBit(span);
        // Inside a region every pixel has a labeled one above: the labels
        // come down as they are, the first pixel's included.
        if (gaps == 0) {
            copySpan(chunk + a, up + a, b - a + 1);
            addRun(up[b], x0 + a, x0 + b, j);
            return true;
        }
        ARInt16 last = up[b];   // unless b lies below background
        if (gaps != span) copySpan(chunk + a, up + a, b - a + 1);
        // A span that continues a run from the previous chunk has a labeled
        // left neighbour, so its first pixel follows the rules of any other.
        if (!continues) {
            const ARInt16 first = labelRunStart(chunk, up, a, j);
            if (first == 0) return false;
            if (a == b) last = first;
            gaps &= ~(std::uint64_t{1} << a);
        }
        while (gaps != 0) {
            const std::uint64_t gap = lowestRun(gaps);
            gaps ^= gap;
            const int     g0   = firstBit(gap), g1 = lastBit(gap);
            const ARInt16 left = chunk[g0 - 1];
            fillSpan(chunk + g0, g1 - g0 + 1, left);
            const ARInt16 end = up[g1 + 1] > 0 ? merged(up[g1 + 1], left) : left;
            chunk[g1] = end;
            if (g1 == b) last = end;
        }
        addRun(last, x0 + a, x0 + b, j);
        return true;
    }

    // First pixel of a run, whose left neighbour is background: its label,
    // 0 when labels run out.
    ARInt16 labelRunStart(ARInt16 *row, const ARInt16 *up, int i, int j)
    {
        ARInt16 l;
        if (up[i] > 0) {
            l = up[i];
        } else if (up[i + 1] > 0) {
            l = up[i - 1] > 0 ? merged(up[i + 1], up[i - 1]) : up[i + 1];
        } else if (up[i - 1] > 0) {
            l = up[i - 1];
        } else {
            l = static_cast<ARInt16>(newLabel(j));
        }
        row[i] = l;
        return l;
    }

    // A label for a region whose first pixel lies on row j: the next one, or
    // a recycled one once all are issued; 0 when none can be had.
    int newLabel(int j)
    {
        if (label_count_ == range_.capacity && spare_count_ == 0 &&
            (recycling_ == Recycling::kNone || !recycleSpecks(j)))
            return 0;
        const int l = spare_count_ > 0 ? buffers_.spare[--spare_count_]
                                       : range_.first + ++label_count_;
        buffers_.work[l - 1]   = l;
        buffers_.rank[l - 1]   = live_count_;
        issued_[live_count_++] = l;
        // No later run lies above the row where a label is issued.
        buffers_.work2[l - 1] = {0, INT_MAX, INT_MIN, j, j, 0, 0};
        return l;
    }

    // Gives back the labels of every finished region too small to be traced;
    // its pixels become background. Called while row j is being labeled: a
    // region with no pixel on rows j - 1 and j is finished, as a later pixel
    // joins only a region on its own row or the row above. False when fewer
    // than kMinRecycled labels come free.
    bool recycleSpecks(int j)
    {
        int *issued = issued_, *work = buffers_.work.data();
        // Every parent was issued before its child: backwards, each class's
        // statistics reach its root; forwards, each label comes to point at it.
        for (int n = live_count_ - 1; n >= 0; n--) {
            const int k = issued[n];
            if (work[k - 1] != k) fold(buffers_.work2[work[k - 1] - 1], buffers_.work2[k - 1]);
        }
        for (int n = 0; n < live_count_; n++) {
            const int k = issued[n];
            work[k - 1] = work[work[k - 1] - 1];
        }
        // A root precedes its class, so a class given back is known (work 0)
        // before its other labels come; the labels kept close up in order.
        int kept = 0;
        for (int n = 0; n < live_count_; n++) {
            const int k        = issued[n];
            const int root     = work[k - 1];
            const bool is_speck = root == k ? isFinishedSpeck(buffers_.work2[k - 1], j)
                                            : work[root - 1] == 0;
            if (!is_speck) {
                buffers_.rank[k - 1] = kept;
                issued[kept++]       = k;
                continue;
            }
            if (root == k) eraseRegion(k);
            work[k - 1]                      = 0;
            buffers_.work2[k - 1]            = kNoPixels;
            buffers_.spare[spare_count_++]   = k;
        }
        live_count_ = kept;
        return spare_count_ >= kMinRecycled;
    }

    bool isFinishedSpeck(const LabelStats &s, int j) const
    {
        return s.max_y <= j - 2 && s.count < speck_area_;
    }

    // Clears the pixels of root's class inside its bounding box.
    void eraseRegion(int root)
    {
        const LabelStats &s    = buffers_.work2[root - 1];
        const int        *work = buffers_.work.data();
        for (int y = s.min_y; y <= s.max_y; y++) {
            ARInt16 *row = limage_ + static_cast<long>(y) * size_.xsize;
            for (int x = s.min_x; x <= s.max_x; x++) {
                if (row[x] > 0 && work[row[x] - 1] == root) row[x] = 0;
            }
        }
    }

    ARInt16 merged(int p, int q) { return static_cast<ARInt16>(equivalences_.merge(p, q)); }

    // A span is connected, so its statistics may go to any label of it. Rows
    // are scanned downwards, so y is the lowest row of the label so far.
    void addRun(int label, int x0, int x1, int y)
    {
        LabelStats &s  = stats_[label - 1];
        const int   n  = x1 - x0 + 1;
        s.count += n;
        // x0 + x1 and n differ in parity, so the product is even and positive.
        s.sum_x += static_cast<long long>(x0 + x1) * n >> 1;
        s.sum_y += static_cast<long long>(y) * n;
        s.min_x = std::min(s.min_x, x0);
        s.max_x = std::max(s.max_x, x1);
        s.max_y = y;
    }

    LabelBuffers &buffers_;
    ARInt16      *limage_;
    WorkingSize   size_;
    ARUint8      *picture_;
    int           speck_area_;        // regions below this are never traced
    LabelRange    range_;
    Recycling     recycling_;
    int          *issued_;            // this range's part of buffers_.issued
    LabelStats   *stats_;             // buffers_.work2.data(), held so stores do not force reloads
    Equivalences  equivalences_;
    int           label_count_ = 0;   // labels of the range issued
    int           live_count_  = 0;   // labels in use, in issued_
    int           spare_count_ = 0;   // recycled labels in buffers_.spare
};

void clearOuterFrame(ARInt16 *limage, WorkingSize size)
{
    std::fill_n(limage, size.xsize, ARInt16{0});
    std::fill_n(limage + static_cast<long>(size.ysize - 1) * size.xsize, size.xsize, ARInt16{0});
    for (int j = 1; j < size.ysize - 1; j++) {
        limage[static_cast<long>(j) * size.xsize]                  = 0;
        limage[static_cast<long>(j) * size.xsize + size.xsize - 1] = 0;
    }
}

// Roots get consecutive numbers in the order they were issued, which is the
// raster order of their regions' first pixels. Any other label's parent was
// issued before it, already final, so one pass in that order resolves them
// all. Labels given back and not issued again keep 0.
int renumber(int *work, const int *issued, int live)
{
    int counter = 1;
    for (int n = 0; n < live; n++) {
        const int k = issued[n];
        if (work[k - 1] == k) {
            work[k - 1] = counter++;
        } else {
            work[k - 1] = work[work[k - 1] - 1];
        }
    }
    return counter - 1;
}

// Every label in use adds its statistics to its region's. The sums stay
// integers well below 2^53, so the order they come in changes no bit.
void gatherRegions(LabelBuffers &buffers, int live, int label_num, WorkingSize size)
{
    std::fill_n(buffers.area.data(), label_num, 0);
    std::fill_n(buffers.pos.data(), 2 * label_num, 0.0);
    for (int l = 0; l < label_num; l++) {
        int *clip = &buffers.clip[4 * l];
        clip[0] = size.xsize;
        clip[1] = 0;
        clip[2] = size.ysize;
        clip[3] = 0;
    }
    for (int n = 0; n < live; n++) {
        const int         k = buffers.issued[n] - 1;
        const LabelStats &s = buffers.work2[k];
        if (s.count == 0) continue;   // its runs were counted under another label
        const int f    = buffers.work[k] - 1;
        int      *clip = &buffers.clip[4 * f];
        buffers.area[f] += s.count;
        buffers.pos[2 * f]     += static_cast<double>(s.sum_x);
        buffers.pos[2 * f + 1] += static_cast<double>(s.sum_y);
        clip[0] = std::min(clip[0], s.min_x);
        clip[1] = std::max(clip[1], s.max_x);
        clip[2] = std::min(clip[2], s.min_y);
        clip[3] = std::max(clip[3], s.max_y);
    }
    for (int l = 0; l < label_num; l++) {
        buffers.pos[2 * l]     /= buffers.area[l];
        buffers.pos[2 * l + 1] /= buffers.area[l];
    }
}

// The label image and the tables of provisional labels for a working image of
// size; never empty, so that a frame too small to scan still has its image.
bool reserveScan(LabelBuffers &buffers, WorkingSize size)
{
    const long long pixels =
        static_cast<long long>(std::max(size.xsize, 0)) * std::max(size.ysize, 0);
    const size_t labels = static_cast<size_t>(provisionalBound(size)) + 1;
    const long long dark_words = static_cast<long long>(std::max(size.ysize - 1, 1)) *
                                 std::max(chunksPerRow(size), 1);
    return buffers.image.reserve(static_cast<size_t>(std::max(pixels, 1LL))) &&
           buffers.dark.reserve(static_cast<size_t>(dark_words)) &&
           buffers.work.reserve(labels) && buffers.work2.reserve(labels) &&
           buffers.issued.reserve(labels) && buffers.rank.reserve(labels) &&
           buffers.spare.reserve(labels);
}

// Tables of the regions, grown only once the scan has succeeded, so that a
// failed labeling leaves the previous regions in place.
bool reserveRegions(LabelBuffers &buffers, int label_num)
{
    const size_t n = static_cast<size_t>(label_num);
    return buffers.area.reserve(n) && buffers.pos.reserve(2 * n) && buffers.clip.reserve(4 * n);
}

constexpr int kNoScanMemory = -2;
constexpr int kBandsPerThread = 4;   // so that a slow thread holds the others up less
// Smaller working images are labeled on one thread: in well under a
// millisecond, less than waking the others costs.
constexpr long long kMinBandedPixels = 1 << 20;

// The first row of band `band` of the scanned interior.
int bandRow(WorkingSize size, int band, int bands)
{
    return 1 + (size.ysize - 2) * band / bands;
}

// The root of label's class; every parent is a smaller label than its child.
int rootOf(int *parent, int label)
{
    while (parent[label - 1] != label) {
        parent[label - 1] = parent[parent[label - 1] - 1];
        label             = parent[label - 1];
    }
    return label;
}

// The classes of two labels become one, rooted at the smaller label.
void unite(int *parent, int p, int q)
{
    p = rootOf(parent, p);
    q = rootOf(parent, q);
    if (p < q) parent[q - 1] = p;
    if (q < p) parent[p - 1] = q;
}

// Room for the touches of one band edge: each pixel of the edge row touches
// at most three of the row above.
size_t touchesPerEdge(WorkingSize size)
{
    return 3 * static_cast<size_t>(size.xsize);
}

// The pairs of labels that touch where band `band`'s first row meets the row
// above, into out; their count. Along a run both rows mostly repeat one pair,
// which is listed once.
int edgeTouches(const ARInt16 *limage, WorkingSize size, int band, int bands, LabelTouch *out)
{
    const ARInt16 *row = limage + static_cast<long>(bandRow(size, band, bands)) * size.xsize;
    const ARInt16 *up  = row - size.xsize;
    int            count = 0, last_below = 0, last_above = 0;
    for (int x = 1; x < size.xsize - 1; x++) {
        if (row[x] == 0) continue;
        for (int dx = -1; dx <= 1; dx++) {
            const int above = up[x + dx];
            if (above <= 0 || (row[x] == last_below && above == last_above)) continue;
            last_below   = row[x];
            last_above   = above;
            out[count++] = {last_below, last_above};
        }
    }
    return count;
}

// Joins the regions of each band with those of the band above wherever they
// touch. The edges are read on the threads, since each edge's rows were just
// written by two other threads; the touches are then united on this one. The
// classes, and so their smallest labels, do not depend on how often or in
// what order pairs are united. False when the threads cannot be started.
bool joinBands(Tracker &t, WorkingSize size, int bands)
{
    LabelBuffers &buffers = t.labels;
    const size_t  room    = touchesPerEdge(size);
    std::array<int, kBandsPerThread * velmora::kMaxThreads> counts{};
    const bool ran = velmora::runTasks(t, bands - 1, [&](int edge) {
        counts[edge] = edgeTouches(buffers.image.data(), size, edge + 1, bands,
                                   buffers.touches.data() + edge * room);
    });
    if (!ran) return false;
    int *parent = buffers.work.data();
    for (int edge = 0; edge + 1 < bands; edge++) {
        const LabelTouch *touches = buffers.touches.data() + edge * room;
        for (int k = 0; k < counts[edge]; k++) unite(parent, touches[k].below, touches[k].above);
    }
    return true;
}

// The frame's scan in bands of rows on the tracker's threads, each band with
// its own range of labels and no recycling, joined where the bands meet.
// Labels are issued in raster order within a band and bands follow one
// another, so the smallest label of a region is its first pixel's. A band
// issues every label the whole frame's scan would issue in its rows, and
// one more for each run that touches the band above; so when no band runs
// out, the whole frame's scan would not have recycled either, and both give
// the same regions in the same order with the same statistics. Only the
// provisional labels differ, which nothing past labeling reads but through
// label_ref. Each band's rows are first binarised by binarise(band), so that
// they are labeled while fresh; all are, even when a band runs out. -1 for
// provisional when a band ran out.
template <typename Binarise>
Scan scanBands(Tracker &t, const std::uint64_t *dark, WorkingSize size, int speck_area, int bands,
               const Binarise &binarise)
{
    LabelBuffers &buffers  = t.labels;
    const int     capacity = provisionalBound(size) / bands;
    if (!buffers.touches.reserve(touchesPerEdge(size) * static_cast<size_t>(bands - 1)))
        return {kNoScanMemory, 0};
    std::array<Scan, kBandsPerThread * velmora::kMaxThreads> scans;
    const bool ran = velmora::runTasks(t, bands, [&](int band) {
        binarise(band);
        FrameScanner scanner(buffers, buffers.image.data(), size, nullptr, speck_area,
                             {band * capacity, capacity}, Recycling::kNone);
        scans[band] = scanner.scan(dark, bandRow(size, band, bands), bandRow(size, band + 1, bands));
    });
    if (!ran) return {kNoScanMemory, 0};
    // The bands' lists of labels in use, closed up in order.
    int *issued = buffers.issued.data();
    int  live   = 0;
    for (int band = 0; band < bands; band++) {
        if (scans[band].provisional < 0) return {-1, 0};
        std::copy_n(issued + band * capacity, scans[band].live, issued + live);
        live += scans[band].live;
    }
    if (!joinBands(t, size, bands)) return {kNoScanMemory, 0};
    return {live, live};
}

// The frame's scan under the tracker's threshold mode; provisional is -1 when
// labels run out, kNoScanMemory when the local threshold's rows cannot be
// allocated.
Scan scanFrame(Tracker &t, const Frame &frame, WorkingSize size, int threshold, ARUint8 *picture)
{
    LabelBuffers &buffers    = t.labels;
    const int     speck_area = workingArea(t.settings.areaMin, size);
    std::uint64_t *dark     = buffers.dark.data();
    const int      chunks   = chunksPerRow(size);
    std::fill_n(dark, chunks, std::uint64_t{0});
    const bool large = static_cast<long long>(size.xsize) * size.ysize >= kMinBandedPixels;
    const int  bands =
        large ? std::min(size.ysize - 2, kBandsPerThread * std::max(t.settings.threads, 1)) : 1;
    const bool banded = t.settings.threads > 1 && bands > 1 && picture == nullptr;
    Scan       scan   = {-1, 0};
    if (!velmora::thresholdsLocally(t.settings)) {
        // Rows are binarised each on its own, so bands of them go to the threads.
        const GlobalRows rows(frame, size, threshold);
        const auto       binarise = [&](int band) {
            const int last = bandRow(size, band + 1, bands);
            for (int j = bandRow(size, band, bands); j < last; j++)
                rows.darkRow(j, dark + static_cast<long>(j) * chunks);
        };
        if (banded) {
            scan = scanBands(t, dark, size, speck_area, bands, binarise);
        } else if (!velmora::runTasks(t, bands, binarise)) {
            scan = {kNoScanMemory, 0};
        }
    } else {
        velmora::LocalThreshold local(frame, size, t.settings.thresholdRadius, buffers.local);
        if (!local.ready()) return {kNoScanMemory, 0};
        const LocalRows rows(local, size);
        for (int j = 1; j < size.ysize - 1; j++) rows.darkRow(j, dark + static_cast<long>(j) * chunks);
        if (banded) scan = scanBands(t, dark, size, speck_area, bands, [](int) {});
    }
    if (scan.provisional != -1) return scan;
    FrameScanner scanner(buffers, buffers.image.data(), size, picture, speck_area,
                         {0, kMaxLabels}, Recycling::kSpecks);
    return scanner.scan(dark, 1, size.ysize - 1);
}

Regions noRegions(LabelBuffers &buffers)
{
    buffers.label_num = 0;
    return {buffers.image.data(), 0, nullptr, nullptr, nullptr, nullptr};
}

// ---- the specified functions, on the default trackers ----------------------

// Mode and frame size seen by the previous debug labeling.
int imageProcModePrev = -1;
int imXsizePrev       = -1;
int imYsizePrev       = -1;

// The camera's debug picture of the working image, white where dark, made
// afresh when the processing mode or the frame size has changed; null (after
// "malloc error!!") when it cannot be allocated.
ARUint8 *debugPicture(int LorR, WorkingSize size)
{
    if (arImageProcMode != imageProcModePrev || arImXsize != imXsizePrev ||
        arImYsize != imYsizePrev) {
        arLabelingCleanup();
        imageProcModePrev = arImageProcMode;
        imXsizePrev       = arImXsize;
        imYsizePrev       = arImYsize;
    }
    ARUint8 *&picture = LorR ? arImageL : arImageR;
    if (picture == nullptr) {
        const size_t bytes = static_cast<size_t>(std::max(arImXsize, 0)) *
                             static_cast<size_t>(std::max(arImYsize, 0)) * 3;
        picture = static_cast<ARUint8 *>(std::malloc(std::max<size_t>(bytes, 1)));
        if (picture == nullptr) {
            std::printf("malloc error!!\n");
            return nullptr;
        }
        if (LorR) arImage = picture;
    }
    if (size.xsize > 0 && size.ysize > 0) {
        std::memset(picture, 0, static_cast<size_t>(size.xsize) * size.ysize * 3);
    }
    return picture;
}

void handOutFeatures(LabelBuffers &buffers, int *num, int **area, int **clip, double **pos)
{
    *num  = buffers.label_num;
    *area = buffers.area.data();
    *clip = buffers.clip.data();
    *pos  = buffers.pos.data();
}

}  // namespace

namespace velmora {

Status label(Tracker &t, const Frame &frame, int threshold, ARUint8 *picture, Regions &regions)
{
    LabelBuffers     &buffers = t.labels;
    const WorkingSize size    = workingSize(frame, t.settings.imageProcMode);
    if (!reserveScan(buffers, size)) return Status::kNoMemory;
    ARInt16 *limage = buffers.image.data();

    if (size.xsize <= 2 || size.ysize <= 2) {
        const long long pixels =
            static_cast<long long>(std::max(size.xsize, 0)) * std::max(size.ysize, 0);
        std::fill_n(limage, pixels, ARInt16{0});
        regions = noRegions(buffers);
        return Status::kDone;
    }
    clearOuterFrame(limage, size);

    const Scan scan = scanFrame(t, frame, size, threshold, picture);
    if (scan.provisional == kNoScanMemory) return Status::kNoMemory;
    if (scan.provisional < 0) return Status::kTooManyLabels;
    if (scan.live == 0) {
        regions = noRegions(buffers);
        return Status::kDone;
    }
    const int label_num = renumber(buffers.work.data(), buffers.issued.data(), scan.live);
    if (!reserveRegions(buffers, label_num)) return Status::kNoMemory;
    buffers.label_num = label_num;
    gatherRegions(buffers, scan.live, label_num, size);
    regions = {limage, label_num, buffers.work.data(), buffers.area.data(), buffers.pos.data(),
               buffers.clip.data()};
    return Status::kDone;
}

bool defaultLabelingInput(const ARUint8 *image, int LorR, ARUint8 *&picture)
{
    picture = nullptr;
    if (arDebug != 0) {
        picture = debugPicture(LorR, workingSize(arImXsize, arImYsize, arImageProcMode));
        if (picture == nullptr) return false;
    }
    return image != nullptr;
}

}  // namespace velmora

ARInt16 *arLabeling(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                    int **clip, int **label_ref)
{
    return arsLabeling(image, thresh, label_num, area, pos, clip, label_ref, 1);
}

// The debug variant (arDebug set) also paints the camera's debug picture.
ARInt16 *arsLabeling(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                     int **clip, int **label_ref, int LorR)
{
    Tracker &t = velmora::defaultTracker(LorR);
    ARUint8 *picture;
    if (!velmora::defaultLabelingInput(image, LorR, picture)) return nullptr;
    Regions regions;
    if (velmora::label(t, velmora::defaultFrame(image), thresh, picture, regions) != Status::kDone)
        return nullptr;
    *label_num = regions.label_num;
    if (regions.label_num > 0) {
        *label_ref = regions.label_ref;
        *area      = regions.area;
        *pos       = regions.pos;
        *clip      = regions.clip;
    }
    return regions.limage;
}

void arGetImgFeature(int *num, int **area, int **clip, double **pos)
{
    handOutFeatures(velmora::defaultTracker(1).labels, num, area, clip, pos);
}

void arsGetImgFeature(int *num, int **area, int **clip, double **pos, int LorR)
{
    handOutFeatures(velmora::defaultTracker(LorR).labels, num, area, clip, pos);
}

void arLabelingCleanup(void)
{
    if (arImageL != nullptr) {
        std::free(arImageL);
        arImageL = nullptr;
        arImage  = nullptr;
    }
    if (arImageR != nullptr) {
        std::free(arImageR);
        arImageR = nullptr;
    }
}
