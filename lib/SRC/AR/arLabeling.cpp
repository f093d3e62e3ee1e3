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
constexpr ARInt16 kDarkPending = -1;   // dark pixel of the current row, not labeled yet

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

// Marks full-size pixels 16 at a time and returns how many it marked. The sum
// of three consecutive bytes is formed at every byte offset, which needs no
// shuffling; a pixel's sum is the one at its first byte. A block reads two
// bytes past its last pixel, so it only runs where another pixel follows.
int markDarkBlocks(const ARUint8 *p, int n, int dark_limit, ARInt16 *out)
{
    const __m128i zero  = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16(static_cast<short>(dark_limit + 1));
    const __m128i bits  = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    int           k     = 0;
    for (; k + kBlockPixels <= n; k += kBlockPixels) {
        const ARUint8 *q    = p + 3 * k;
        std::uint64_t  dark = 0;
#pragma GCC unroll 3
        for (int c = 0; c < 3; c++) {
            const __m128i b0 = loadBytes(q + 16 * c), b1 = loadBytes(q + 16 * c + 1),
                          b2 = loadBytes(q + 16 * c + 2);
            const __m128i lo = _mm_add_epi16(
                _mm_add_epi16(_mm_unpacklo_epi8(b0, zero), _mm_unpacklo_epi8(b1, zero)),
                _mm_unpacklo_epi8(b2, zero));
            const __m128i hi = _mm_add_epi16(
                _mm_add_epi16(_mm_unpackhi_epi8(b0, zero), _mm_unpackhi_epi8(b1, zero)),
                _mm_unpackhi_epi8(b2, zero));
            const __m128i below = _mm_packs_epi16(_mm_cmplt_epi16(lo, limit),
                                                  _mm_cmplt_epi16(hi, limit));
            dark |= static_cast<std::uint64_t>(_mm_movemask_epi8(below) & 0xFFFF) << (16 * c);
        }
        const unsigned pixels = everyThirdBit(dark);
        for (int h = 0; h < 2; h++) {
            const __m128i v = _mm_set1_epi16(static_cast<short>((pixels >> (8 * h)) & 0xFF));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k + 8 * h),
                             _mm_cmpeq_epi16(_mm_and_si128(v, bits), bits));
        }
    }
    return k;
}
#endif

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
class FrameScanner {
public:
    FrameScanner(LabelBuffers &buffers, ARInt16 *limage, WorkingSize size, ARUint8 *picture)
        : buffers_(buffers), limage_(limage), size_(size), picture_(picture),
          equivalences_(buffers.work.data())
    {
    }

    int scan(const ARUint8 *image, int thresh)
    {
        // Sums lie in 0..765, so clamping keeps every comparison and cannot overflow.
        const int  dark_limit = static_cast<int>(std::clamp(3L * thresh, -1L, 765L));
        const long row_bytes  = static_cast<long>(arImXsize) * 3 * size_.step;
        for (int j = 1; j < size_.ysize - 1; j++) {
            ARInt16       *row       = limage_ + static_cast<long>(j) * size_.xsize;
            const ARUint8 *frame_row = image + j * row_bytes;
            if (size_.step == 1) {
                markDarkPixels<1>(frame_row, dark_limit, row, size_.xsize);
            } else {
                markDarkPixels<2>(frame_row, dark_limit, row, size_.xsize);
            }
            if (picture_ != nullptr) paintRow(row, j);
            if (!labelRow(row, j)) return -1;
        }
        return label_count_;
    }

private:
    // Background becomes 0 and dark pixels kDarkPending; the frame row is read once.
    template <int kStep>
    static void markDarkPixels(const ARUint8 *frame_row, int dark_limit, ARInt16 *row, int xsize)
    {
        const ARUint8 *p = frame_row + 3 * kStep;
        ARInt16       *out = row + 1;
        const int      n   = xsize - 2;
        int            k   = 0;
#if defined(__SSE2__)
        if (kStep == 1) k = markDarkBlocks(p, n, dark_limit, out);
#endif
        // Unrolled, the loop overlaps the byte loads of neighbouring pixels.
#pragma GCC unroll 4
        for (; k < n; k++) {
            const ARUint8 *q = p + 3 * kStep * k;
            out[k]           = q[0] + q[1] + q[2] <= dark_limit ? kDarkPending : 0;
        }
    }

    void paintRow(const ARInt16 *row, int j)
    {
        ARUint8 *out = picture_ + (static_cast<long>(j) * size_.xsize) * 3;
        for (int i = 1; i < size_.xsize - 1; i++) {
            if (row[i] != 0) std::memset(out + 3 * i, 255, 3);
        }
    }

    // Labels every run of dark pixels of the row; false when labels run out.
    bool labelRow(ARInt16 *row, int j)
    {
        const ARInt16 *up  = row - size_.xsize;
        const int      end = size_.xsize - 1;
        int            i   = 1;
        while (true) {
            i = skipBackground(row, i, end);
            if (i >= end) return true;
            const int start = i;
            if (!labelRunStart(row, up, i)) return false;
            // The last column is background, so every run ends before it.
            for (i++; row[i] != 0; i++) {
                for (; row[i] != 0 && up[i] > 0; i++) row[i] = up[i];   // the common case
                if (row[i] == 0) break;
                row[i] = labelInsideRun(row, up, i);
            }
            addRun(row[i - 1], start, i - 1, j);
        }
    }

    // Index of the next dark pixel before end, or end; eight pixels at a time.
    static int skipBackground(const ARInt16 *row, int i, int end)
    {
        for (; i + 8 <= end; i += 8) {
            std::uint64_t four[2];
            std::memcpy(four, row + i, sizeof four);
            if ((four[0] | four[1]) != 0) break;
        }
        while (i < end && row[i] == 0) i++;
        return i;
    }

    // First pixel of a run: its left neighbour is background.
    bool labelRunStart(ARInt16 *row, const ARInt16 *up, int i)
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
            buffers_.work2[label_count_ - 1] = {0, INT_MAX, INT_MIN, INT_MAX, INT_MIN, 0, 0};
            row[i] = static_cast<ARInt16>(label_count_);
        }
        return true;
    }

    // A later pixel of a run: its left neighbour is labeled.
    ARInt16 labelInsideRun(const ARInt16 *row, const ARInt16 *up, int i)
    {
        if (up[i] > 0) return up[i];
        if (up[i + 1] > 0) return merged(up[i + 1], up[i - 1] > 0 ? up[i - 1] : row[i - 1]);
        if (up[i - 1] > 0) return up[i - 1];
        return row[i - 1];
    }

    ARInt16 merged(int p, int q) { return static_cast<ARInt16>(equivalences_.merge(p, q)); }

    // A run is connected, so its statistics may go to any label of it.
    void addRun(int label, int x0, int x1, int y)
    {
        LabelStats &s  = buffers_.work2[label - 1];
        const int   n  = x1 - x0 + 1;
        s.count += n;
        s.sum_x += static_cast<long long>(x0 + x1) * n / 2;
        s.sum_y += static_cast<long long>(y) * n;
        s.min_x = std::min(s.min_x, x0);
        s.max_x = std::max(s.max_x, x1);
        s.min_y = std::min(s.min_y, y);
        s.max_y = std::max(s.max_y, y);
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

ARInt16 *labeling2(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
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

ARInt16 *labeling3(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                   int **clip, int **label_ref, int LorR)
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
    if (arDebug == 0) return labeling2(image, thresh, label_num, area, pos, clip, label_ref, LorR);
    return labeling3(image, thresh, label_num, area, pos, clip, label_ref, LorR);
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
