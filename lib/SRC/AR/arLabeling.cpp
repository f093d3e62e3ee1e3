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
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arLimits.h"
#include "arWorkingSize.h"

namespace {

using velmora::kMaxLabelPixels;
using velmora::kMaxLabels;
using velmora::WorkingSize;
using velmora::workingSize;

constexpr int     kTableSize   = kMaxLabels + 1;

// Pixel statistics of one provisional label. The sums are 64-bit so that
// working images larger than 1024 x 1024 cannot overflow them.
struct LabelStats {
    int       count;
    int       min_x, max_x, min_y, max_y;
    long long sum_x, sum_y;
};

// Everything one camera's labeling keeps between calls; overwritten by the next frame.
struct LabelBuffers {
    std::array<ARInt16, kMaxLabelPixels>    l_image{};
    std::unique_ptr<ARInt16[]>              l_image_large;   // working images above 1024 x 1024
    long long                               l_image_large_size = 0;
    std::array<int, kTableSize>             work{};          // equivalences, then label_ref
    std::array<LabelStats, kTableSize>      work2{};
    int                                     wlabel_num = 0;
    std::array<int, kTableSize>             warea{};
    std::array<double, kTableSize * 2>      wpos{};
    std::array<int, kTableSize * 4>         wclip{};
};

LabelBuffers bufferL, bufferR;

// Mode and frame size seen by the previous debug labeling.
int imageProcModePrev = -1;
int imXsizePrev       = -1;
int imYsizePrev       = -1;

LabelBuffers &buffersFor(int LorR) { return LorR ? bufferL : bufferR; }

// The fixed label image serves up to 1024 x 1024; a larger working image gets
// heap storage, allocated when that size is first seen and kept afterwards.
ARInt16 *labelImageFor(LabelBuffers &buffers, long long pixels)
{
    if (pixels <= kMaxLabelPixels) return buffers.l_image.data();
    if (pixels > buffers.l_image_large_size) {
        buffers.l_image_large.reset(new (std::nothrow) ARInt16[pixels]);
        buffers.l_image_large_size = buffers.l_image_large ? pixels : 0;
    }
    return buffers.l_image_large.get();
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
// fixed-size moves instead of a library call or a loop per pixel.
template <int kCount>
void copyLabels(ARInt16 *to, const ARInt16 *from)
{
    std::memcpy(to, from, kCount * sizeof(ARInt16));
}

void copySpan(ARInt16 *to, const ARInt16 *from, int n)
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

void fillSpan(ARInt16 *to, int n, ARInt16 value)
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

// A whole chunk is cleared with plain vector stores: a fixed-size memset
// becomes a string instruction whose start-up costs more than the stores.
void clearChunk(ARInt16 *to, int n)
{
#if defined(__SSE2__)
    if (n == kChunkPixels) {
#pragma GCC unroll 8
        for (int k = 0; k < kChunkPixels; k += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), _mm_setzero_si128());
        }
        return;
    }
#endif
    fillSpan(to, n, 0);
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

// Bit k set when label k of n (n <= 64) is not background.
std::uint64_t labeledBitsPlain(const ARInt16 *labels, int n)
{
    std::uint64_t bits = 0;
    for (int k = 0; k < n; k++) bits |= static_cast<std::uint64_t>(labels[k] != 0) << k;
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

// Lowest n bits set, n in 0..64.
std::uint64_t lowBits(int n)
{
    return n >= kChunkPixels ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Sixteen labels at a time, the last block again ending at n.
std::uint64_t labeledBitsFast(const ARInt16 *labels, int n)
{
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t background = 0;
    int           k          = 0;
    const auto    block      = [&](int at) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(labels + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(labels + at + 8));
        return static_cast<std::uint64_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))));
    };
    for (; k + kBlockPixels <= n; k += kBlockPixels) background |= block(k) << k;
    if (k < n) background |= block(n - kBlockPixels) >> (kBlockPixels - (n - k)) << k;
    return ~background & lowBits(n);
}
#endif

// The binarisation of one frame: which pixels of a row are dark.
class DarkTest {
public:
    explicit DarkTest(int thresh)
        : dark_limit_(darkLimitFor(thresh))
#if defined(__SSE2__)
          ,
          blocks_(dark_limit_)
#endif
    {
    }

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

private:
    int dark_limit_;
#if defined(__SSE2__)
    DarkBlocks blocks_;
#endif
};

// Bit k set when label k of the n (n <= 64) from labels is not background.
std::uint64_t labeledBits(const ARInt16 *labels, int n)
{
#if defined(__SSE2__)
    if (n >= kBlockPixels) return labeledBitsFast(labels, n);
#endif
    return labeledBitsPlain(labels, n);
}

// Union-find over provisional labels whose root is always the smallest label
// of its class, so a root is exactly what a fully rewritten equivalence table
// would hold, without rewriting the table on every merge.
class Equivalences {
public:
    explicit Equivalences(int *parent) : parent_(parent) {}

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

    // The smaller representative of the two labels; the classes become one.
    int merge(int p, int q)
    {
        const int m = find(p);
        if (p == q) return m;
        const int n = find(q);
        if (m < n) {
            parent_[n - 1] = m;
            return m;
        }
        parent_[m - 1] = n;
        return n;
    }

private:
    int *parent_;
};

// Scans the frame into the label image and the per-label statistics; returns
// the number of provisional labels issued, or -1 when 32767 do not suffice.
// Each row is binarised 64 pixels at a time, and each span of dark pixels is
// labeled as a whole: a pixel under a labeled one takes its label, and
// between those the span carries the label on its left, merged where a
// labeled pixel follows up-right.
class FrameScanner {
public:
    FrameScanner(LabelBuffers &buffers, ARInt16 *limage, WorkingSize size, ARUint8 *picture)
        : buffers_(buffers), limage_(limage), size_(size), picture_(picture),
          equivalences_(buffers.work.data())
    {
    }

    int scan(const ARUint8 *image, int thresh)
    {
        const DarkTest test(thresh);
        const long     row_bytes = static_cast<long>(arImXsize) * 3 * size_.step;
        for (int j = 1; j < size_.ysize - 1; j++) {
            ARInt16       *row       = limage_ + static_cast<long>(j) * size_.xsize;
            const ARUint8 *frame_row = image + j * row_bytes;
            for (int x0 = 1; x0 < size_.xsize - 1; x0 += kChunkPixels) {
                const int           n    = std::min(kChunkPixels, size_.xsize - 1 - x0);
                const ARUint8      *p    = frame_row + 3 * size_.step * x0;
                const std::uint64_t dark = size_.step == 1 ? test.darkBits<1>(p, n)
                                                           : test.darkBits<2>(p, n);
                clearChunk(row + x0, n);
                if (dark == 0) continue;
                if (picture_ != nullptr) paintChunk(dark, j, x0);
                if (!labelChunk(row + x0, x0, n, dark, j)) return -1;
            }
        }
        return label_count_;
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
    bool labelChunk(ARInt16 *chunk, int x0, int n, std::uint64_t dark, int j)
    {
        const ARInt16      *up         = chunk - size_.xsize;
        const std::uint64_t up_labeled = labeledBits(up, n);
        while (dark != 0) {
            const std::uint64_t span = lowestRun(dark);
            dark ^= span;
            if (!labelSpan(chunk, up, x0, span, span & ~up_labeled, j)) return false;
        }
        return true;
    }

    // Labels the pixels of span; gaps marks those below a background pixel.
    bool labelSpan(ARInt16 *chunk, const ARInt16 *up, int x0, std::uint64_t span,
                   std::uint64_t gaps, int j)
    {
        const int a = firstBit(span), b = lastBit(span);
        if (gaps != span) copySpan(chunk + a, up + a, b - a + 1);
        // A span that continues a run from the previous chunk has a labeled
        // left neighbour, so its first pixel follows the rules of any other.
        if (chunk[a - 1] == 0) {
            if (!labelRunStart(chunk, up, a, j)) return false;
            gaps &= ~(std::uint64_t{1} << a);
        }
        while (gaps != 0) {
            const std::uint64_t gap = lowestRun(gaps);
            gaps ^= gap;
            const int     g0   = firstBit(gap), g1 = lastBit(gap);
            const ARInt16 left = chunk[g0 - 1];
            fillSpan(chunk + g0, g1 - g0 + 1, left);
            if (up[g1 + 1] > 0) chunk[g1] = merged(up[g1 + 1], left);
        }
        addRun(chunk[b], x0 + a, x0 + b, j);
        return true;
    }

    // First pixel of a run: its left neighbour is background.
    bool labelRunStart(ARInt16 *row, const ARInt16 *up, int i, int j)
    {
        if (up[i] > 0) {
            row[i] = up[i];
        } else if (up[i + 1] > 0) {
            row[i] = up[i - 1] > 0 ? merged(up[i + 1], up[i - 1]) : up[i + 1];
        } else if (up[i - 1] > 0) {
            row[i] = up[i - 1];
        } else {
            if (label_count_ == kMaxLabels) return false;
            label_count_++;
            buffers_.work[label_count_ - 1] = label_count_;
            // No later run lies above the row where a label is issued.
            buffers_.work2[label_count_ - 1] = {0, INT_MAX, INT_MIN, j, j, 0, 0};
            row[i] = static_cast<ARInt16>(label_count_);
        }
        return true;
    }

    ARInt16 merged(int p, int q) { return static_cast<ARInt16>(equivalences_.merge(p, q)); }

    // A span is connected, so its statistics may go to any label of it. Rows
    // are scanned downwards, so y is the lowest row of the label so far.
    void addRun(int label, int x0, int x1, int y)
    {
        LabelStats &s  = buffers_.work2[label - 1];
        const int   n  = x1 - x0 + 1;
        s.count += n;
        s.sum_x += static_cast<long long>(x0 + x1) * n / 2;
        s.sum_y += static_cast<long long>(y) * n;
        s.min_x = std::min(s.min_x, x0);
        s.max_x = std::max(s.max_x, x1);
        s.max_y = y;
    }

    LabelBuffers &buffers_;
    ARInt16      *limage_;
    WorkingSize   size_;
    ARUint8      *picture_;
    Equivalences  equivalences_;
    int           label_count_ = 0;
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

// Roots get consecutive numbers in increasing order. Any other label's parent
// is a smaller label, already final, so one forward pass resolves them all.
int renumber(int *work, int provisional)
{
    int counter = 1;
    for (int k = 1; k <= provisional; k++) {
        if (work[k - 1] == k) {
            work[k - 1] = counter++;
        } else {
            work[k - 1] = work[work[k - 1] - 1];
        }
    }
    return counter - 1;
}

void gatherRegions(LabelBuffers &buffers, int provisional, int label_num, WorkingSize size)
{
    std::fill_n(buffers.warea.begin(), label_num, 0);
    std::fill_n(buffers.wpos.begin(), 2 * label_num, 0.0);
    for (int l = 0; l < label_num; l++) {
        int *clip = &buffers.wclip[4 * l];
        clip[0] = size.xsize;
        clip[1] = 0;
        clip[2] = size.ysize;
        clip[3] = 0;
    }
    for (int k = 0; k < provisional; k++) {
        const LabelStats &s = buffers.work2[k];
        if (s.count == 0) continue;   // its runs were counted under another label
        const int f    = buffers.work[k] - 1;
        int      *clip = &buffers.wclip[4 * f];
        buffers.warea[f] += s.count;
        buffers.wpos[2 * f]     += static_cast<double>(s.sum_x);
        buffers.wpos[2 * f + 1] += static_cast<double>(s.sum_y);
        clip[0] = std::min(clip[0], s.min_x);
        clip[1] = std::max(clip[1], s.max_x);
        clip[2] = std::min(clip[2], s.min_y);
        clip[3] = std::max(clip[3], s.max_y);
    }
    for (int l = 0; l < label_num; l++) {
        buffers.wpos[2 * l]     /= buffers.warea[l];
        buffers.wpos[2 * l + 1] /= buffers.warea[l];
    }
}

ARInt16 *labelFrame(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                    int **clip, int **label_ref, int LorR, ARUint8 *picture)
{
    if (image == nullptr) return nullptr;
    LabelBuffers     &buffers = buffersFor(LorR);
    const WorkingSize size    = workingSize();
    const long long   pixels  = static_cast<long long>(std::max(size.xsize, 0)) *
                             std::max(size.ysize, 0);
    ARInt16 *limage = labelImageFor(buffers, pixels);
    if (limage == nullptr) return nullptr;

    if (size.xsize <= 2 || size.ysize <= 2) {
        if (pixels > 0) std::fill_n(limage, pixels, ARInt16{0});
        buffers.wlabel_num = 0;
        *label_num         = 0;
        return limage;
    }
    clearOuterFrame(limage, size);

    const int provisional = FrameScanner(buffers, limage, size, picture).scan(image, thresh);
    if (provisional < 0) return nullptr;
    if (provisional == 0) {
        buffers.wlabel_num = 0;
        *label_num         = 0;
        return limage;
    }
    const int regions  = renumber(buffers.work.data(), provisional);
    buffers.wlabel_num = regions;
    *label_num         = regions;
    gatherRegions(buffers, provisional, regions, size);

    *label_ref = buffers.work.data();
    *area      = buffers.warea.data();
    *pos       = buffers.wpos.data();
    *clip      = buffers.wclip.data();
    return limage;
}

// Labels the frame's dark regions, writing no picture.
ARInt16 *labelRegions(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                      int **clip, int **label_ref, int LorR)
{
    return labelFrame(image, thresh, label_num, area, pos, clip, label_ref, LorR, nullptr);
}

// A binarised picture of the working image: white where dark, black elsewhere.
ARUint8 *debugPicture(int LorR, WorkingSize size)
{
    ARUint8 *&picture = LorR ? arImageL : arImageR;
    if (picture == nullptr) {
        const size_t bytes = static_cast<size_t>(std::max(arImXsize, 0)) *
                             static_cast<size_t>(std::max(arImYsize, 0)) * 3;
        picture = static_cast<ARUint8 *>(std::malloc(std::max<size_t>(bytes, 1)));
        if (picture == nullptr) {
            std::printf("malloc error!!\n");
            std::exit(1);
        }
        if (LorR) arImage = picture;
    }
    if (size.xsize > 0 && size.ysize > 0) {
        std::memset(picture, 0, static_cast<size_t>(size.xsize) * size.ysize * 3);
    }
    return picture;
}

// Labels the frame's dark regions and draws them into the camera's debug
// image, made afresh when the processing mode or the frame size has changed.
ARInt16 *labelRegionsForDebug(ARUint8 *image, int thresh, int *label_num, int **area,
                              double **pos, int **clip, int **label_ref, int LorR)
{
    if (arImageProcMode != imageProcModePrev || arImXsize != imXsizePrev ||
        arImYsize != imYsizePrev) {
        arLabelingCleanup();
        imageProcModePrev = arImageProcMode;
        imXsizePrev       = arImXsize;
        imYsizePrev       = arImYsize;
    }
    ARUint8 *picture = debugPicture(LorR, workingSize());
    return labelFrame(image, thresh, label_num, area, pos, clip, label_ref, LorR, picture);
}

void handOutFeatures(LabelBuffers &buffers, int *num, int **area, int **clip, double **pos)
{
    *num  = buffers.wlabel_num;
    *area = buffers.warea.data();
    *clip = buffers.wclip.data();
    *pos  = buffers.wpos.data();
}

}  // namespace

ARInt16 *arLabeling(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                    int **clip, int **label_ref)
{
    return arsLabeling(image, thresh, label_num, area, pos, clip, label_ref, 1);
}

ARInt16 *arsLabeling(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                     int **clip, int **label_ref, int LorR)
{
    if (arDebug == 0)
        return labelRegions(image, thresh, label_num, area, pos, clip, label_ref, LorR);
    return labelRegionsForDebug(image, thresh, label_num, area, pos, clip, label_ref, LorR);
}

void arGetImgFeature(int *num, int **area, int **clip, double **pos)
{
    handOutFeatures(bufferL, num, area, clip, pos);
}

void arsGetImgFeature(int *num, int **area, int **clip, double **pos, int LorR)
{
    handOutFeatures(buffersFor(LorR), num, area, clip, pos);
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
