// Labeling: region tables, label order, connectivity, limits, the debug
// picture, and identity with a plain transcription of the labeling steps.
#include <AR/ar.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dark_frame.h"

// A failed allocation must come back as null here, also under AddressSanitizer.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using velmora::DarkFrame;

// A pixel counts as dark when its three bytes add up to at most 3 * 100 = 300. The painters that
// work around the threshold and the flood fill below use the same constant, so changing it moves
// them together.
constexpr int kThresh = 100;

// The labeling steps written out as plainly as possible: every merge rewrites
// the whole equivalence table. Slow on noisy frames, obviously right.
struct Transcribed {
    // Goes back to false only when a pixel needs a 32768th label, which is the one way the plain
    // labeling can fail.
    bool                 ok = false;
    // Size of the label image: the frame's own, or half of it rounded down, so a frame 161 wide
    // gives 80 columns.
    int                  lxsize = 0, lysize = 0;
    std::vector<ARInt16> image;
    std::vector<int>     work;   // label_ref, one entry per provisional label
    int                  label_num = 0;
    // Four ints per region in clip, in the order min x, max x, min y, max y with both ends
    // inclusive; pos holds two doubles per region, mean x and mean y, counted in label pixels.
    std::vector<int>     area, clip;
    std::vector<double>  pos;
};

// Works in two passes. The first gives each dark pixel a provisional label from its four already
// scanned neighbours and keeps a running record per label; the second renumbers the joined labels
// and adds their records up into regions.
Transcribed transcribe(const DarkFrame &frame, int thresh, bool half)
{
    Transcribed r;
    r.lxsize = half ? frame.width / 2 : frame.width;
    r.lysize = half ? frame.height / 2 : frame.height;
    const int lx = r.lxsize, ly = r.lysize;
    r.image.assign(static_cast<size_t>(lx) * ly, 0);
    r.ok = true;
    // Without a row between the first and the last there is nothing to scan: the result is a
    // success with no labels and an all-zero image.
    if (ly <= 2) return r;

    std::vector<int> &work = r.work;
    std::vector<int>  work2;   // count, sum x, sum y, min x, max x, min y, max y
    // Each entry of work holds the lowest label of its set, and rewriting the whole table keeps
    // that true after every join. With work {1, 2, 3}, merge(3, 1) finds 3 and 1, turns the table
    // into {1, 2, 1} and returns 1, the label the pixel then takes.
    auto merge = [&](int p, int q) {
        const int m = work[p - 1], n = work[q - 1];
        const int lo = std::min(m, n), hi = std::max(m, n);
        if (lo != hi) {
            for (int &w : work) {
                if (w == hi) w = lo;
            }
        }
        return lo;
    };
    // The outermost rows and columns are skipped, so the neighbours read below lie inside the
    // image and the border of the label image stays 0.
    for (int j = 1; j < ly - 1; j++) {
        for (int i = 1; i < lx - 1; i++) {
            const int  fx = half ? 2 * i : i, fy = half ? 2 * j : j;
            const auto *p = &frame.rgb[(static_cast<size_t>(fy) * frame.width + fx) * 3];
            ARInt16 &pix = r.image[static_cast<size_t>(j) * lx + i];
            if (p[0] + p[1] + p[2] > 3 * thresh) {
                pix = 0;
                continue;
            }
            const int up   = r.image[static_cast<size_t>(j - 1) * lx + i];
            const int ur   = r.image[static_cast<size_t>(j - 1) * lx + i + 1];
            const int ul   = r.image[static_cast<size_t>(j - 1) * lx + i - 1];
            const int left = r.image[static_cast<size_t>(j) * lx + i - 1];
            int label;
            // These flags say which sides of the chosen label's box this pixel can move. The
            // maximum y is left alone when the pixel continues a run from its left, because the
            // region's records already reach this row through the run's first pixel.
            bool new_label = false, set_min_x = false, set_max_x = false, set_max_y = true;
            // A dark pixel above settles the label without a merge: it touches the upper left,
            // upper right and left pixels itself, so any of those that are dark were joined to it
            // earlier.
            if (up > 0) {
                label = up;
            } else if (ur > 0) {
                // With the pixel above clear, the upper left and upper right may belong to sets
                // that meet only here. The left pixel needs no look, since it lies directly under
                // the upper left one. The two neighbours already span column i, so no x bound
                // moves.
                if (ul > 0) {
                    label = merge(ur, ul);
                } else if (left > 0) {
                    // The other place where two sets can meet: a run coming from the left reaches
                    // a region that hangs down on the right.
                    label     = merge(ur, left);
                    set_max_y = false;
                } else {
                    // The neighbour is at column i + 1, so only the minimum x can change.
                    label     = ur;
                    set_min_x = true;
                }
            } else if (ul > 0) {
                label     = ul;
                set_max_x = true;
            } else if (left > 0) {
                label     = left;
                set_max_x = true;
                set_max_y = false;
            } else {
                // Label 32767 is still handed out, being the largest value a signed 16-bit pixel
                // can hold. The check comes before the push, so the next new label fails instead
                // of wrapping to a negative number.
                if (work.size() == 32767) {
                    r.ok = false;
                    return r;
                }
                // A new label starts as the lowest of its own set, entry k holding k, which is how
                // the renumbering recognises it later.
                work.push_back(static_cast<int>(work.size()) + 1);
                work2.insert(work2.end(), {1, i, j, i, i, j, j});
                label     = static_cast<int>(work.size());
                new_label = true;
            }
            pix = static_cast<ARInt16>(label);
            if (new_label) continue;
            // The pixel is counted in the record of the label it was given, even if that label has
            // since been joined to a lower one. Records of one region are brought together only
            // after the scan.
            int *s = &work2[(label - 1) * 7];
            s[0] += 1;
            s[1] += i;
            s[2] += j;
            if (set_min_x) s[3] = std::min(s[3], i);
            if (set_max_x) s[4] = std::max(s[4], i);
            if (set_max_y) s[6] = j;
        }
    }
    if (work.empty()) return r;

    // An entry that still equals its own number leads its set and gets the next final number. Any
    // other points to a lower label, whose entry is final by then, so one upward pass is enough:
    // {1, 2, 1, 4} becomes {1, 2, 1, 3}.
    int counter = 1;
    for (size_t k = 1; k <= work.size(); k++) {
        if (work[k - 1] == static_cast<int>(k)) {
            work[k - 1] = counter++;
        } else {
            work[k - 1] = work[work[k - 1] - 1];
        }
    }
    const int n = counter - 1;
    r.label_num = n;
    r.area.assign(n, 0);
    r.pos.assign(2 * n, 0.0);
    r.clip.resize(4 * n);
    for (int l = 0; l < n; l++) {
        // Boxes start inside out, minimum at the image size and maximum at 0, so the first record
        // added sets all four sides.
        r.clip[4 * l]     = lx;
        r.clip[4 * l + 1] = 0;
        r.clip[4 * l + 2] = ly;
        r.clip[4 * l + 3] = 0;
    }
    // Several provisional labels can share one final label: their counts and sums add up, and
    // their boxes are united.
    for (size_t k = 0; k < work.size(); k++) {
        const int f = work[k] - 1;
        const int *s = &work2[k * 7];
        r.area[f] += s[0];
        r.pos[2 * f] += s[1];
        r.pos[2 * f + 1] += s[2];
        r.clip[4 * f]     = std::min(r.clip[4 * f], s[3]);
        r.clip[4 * f + 1] = std::max(r.clip[4 * f + 1], s[4]);
        r.clip[4 * f + 2] = std::min(r.clip[4 * f + 2], s[5]);
        r.clip[4 * f + 3] = std::max(r.clip[4 * f + 3], s[6]);
    }
    // The sums are whole numbers that a double holds exactly, so the order of adding leaves no
    // trace and the quotients can be compared for equality. No area is 0, as each record begins
    // with one pixel.
    for (int l = 0; l < n; l++) {
        r.pos[2 * l] /= r.area[l];
        r.pos[2 * l + 1] /= r.area[l];
    }
    return r;
}

// What one library labeling returned.
struct Result {
    ARInt16 *image     = nullptr;
    // A count labeling cannot give, so that a test can tell "not written" from "zero regions".
    int      label_num = -7;
    int     *area = nullptr, *clip = nullptr, *label_ref = nullptr;
    double  *pos  = nullptr;
};

// Installs the frame before each call, so tests may switch between frames of different sizes
// freely. LorR 1 selects the left set of buffers and 0 the right one.
Result label(DarkFrame &frame, int thresh = kThresh, int LorR = 1)
{
    frame.install();
    Result r;
    r.image = arsLabeling(frame.data(), thresh, &r.label_num, &r.area, &r.pos, &r.clip,
                          &r.label_ref, LorR);
    return r;
}

// Every output of the library equals the transcription's, bit for bit.
void expectSameAsTranscription(DarkFrame &frame, int thresh, bool half, int LorR,
                               const std::string &what)
{
    SCOPED_TRACE(what);
    // The mode is a global of the library. It is put back to full size before the first assertion,
    // because a failing ASSERT leaves the function and would otherwise hand half size to the tests
    // that follow.
    arImageProcMode = half ? 1 : 0;
    const Transcribed want = transcribe(frame, thresh, half);
    const Result got       = label(frame, thresh, LorR);
    arImageProcMode        = 0;
    ASSERT_EQ(got.image != nullptr, want.ok);
    if (!want.ok) return;
    ASSERT_EQ(got.label_num, want.label_num);
    ASSERT_TRUE(std::equal(want.image.begin(), want.image.end(), got.image));
    // With no region there are no tables to compare: the library leaves the table pointers
    // unwritten, and here they are still null.
    if (want.label_num == 0) return;
    // Compares one entry per provisional label, so the library must also hand out its provisional
    // labels in the same order and join them to the same regions, not just find equal regions.
    EXPECT_TRUE(std::equal(want.work.begin(), want.work.end(), got.label_ref));
    EXPECT_TRUE(std::equal(want.area.begin(), want.area.end(), got.area));
    EXPECT_TRUE(std::equal(want.pos.begin(), want.pos.end(), got.pos));
    EXPECT_TRUE(std::equal(want.clip.begin(), want.clip.end(), got.clip));
}

// Frames that stress the equivalence handling: noise of every density, blobs,
// combs whose teeth join only at the bottom, stairs, checkerboards, rings.
using Painter = std::function<void(DarkFrame &, std::mt19937 &)>;

// Only adds dark pixels and clears none, so it can be combined with other painters on one frame.
void noise(DarkFrame &f, std::mt19937 &rng, double density)
{
    std::bernoulli_distribution dark(density);
    for (int y = 0; y < f.height; y++) {
        for (int x = 0; x < f.width; x++) {
            if (dark(rng)) f.dark(x, y);
        }
    }
}

void greyNoise(DarkFrame &f, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto &b : f.rgb) b = static_cast<ARUint8>(byte(rng));
}

// Strips of one colour whose bytes lie just around the threshold, so that whole
// blocks of pixels are dark or background by a byte or two.
void greyStrips(DarkFrame &f, std::mt19937 &rng)
{
    // Bytes of 99 to 101 give pixel sums from 297 to 303 around the limit of 300: {99, 100, 101}
    // is just dark, {100, 100, 101} just background. Strips of 1 to 48 pixels start and end at
    // varying columns.
    std::uniform_int_distribution<int> length(1, 48), level(kThresh - 1, kThresh + 1);
    for (size_t at = 0; at < f.rgb.size();) {
        const ARUint8 colour[3] = {static_cast<ARUint8>(level(rng)),
                                   static_cast<ARUint8>(level(rng)),
                                   static_cast<ARUint8>(level(rng))};
        for (int n = length(rng); n > 0 && at < f.rgb.size(); n--, at += 3) {
            std::copy(colour, colour + 3, &f.rgb[at]);
        }
    }
}

// Forty filled ellipses, cut off at the frame's edges and free to overlap. The radii start at 1
// because they are divided by below.
void blobs(DarkFrame &f, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> x(0, f.width - 1), y(0, f.height - 1), r(1, 12);
    for (int n = 0; n < 40; n++) {
        const int cx = x(rng), cy = y(rng), rx = r(rng), ry = r(rng);
        for (int j = std::max(0, cy - ry); j <= std::min(f.height - 1, cy + ry); j++) {
            for (int i = std::max(0, cx - rx); i <= std::min(f.width - 1, cx + rx); i++) {
                const double u = double(i - cx) / rx, v = double(j - cy) / ry;
                if (u * u + v * v <= 1.0) f.dark(i, j);
            }
        }
    }
}

// Bands of 14 rows: teeth of uneven height stand on a full-width bar. For top = 1, a tooth at x =
// 5 fills rows 3 to 10 and the bar is row 11. At least one clear column separates the teeth, so
// they carry labels of their own until the bar joins them.
void combs(DarkFrame &f, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> gap(1, 3), tooth(1, 2);
    for (int top = 1; top + 12 < f.height; top += 14) {
        const int depth = 10;
        for (int x = 1; x < f.width - 1;) {
            const int w = tooth(rng);
            f.rect(x, top + (x % 3), std::min(w, f.width - 1 - x), depth - (x % 3));
            x += w + gap(rng);
        }
        f.rect(1, top + depth, f.width - 2, 1);
    }
}

// Falling diagonals, started as far left as -height to fill the lower left corner too, crossed by
// mirrored ones drawn on odd rows only. Those are loose dots, joined just where they touch a
// falling line.
void stairs(DarkFrame &f, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> step(2, 9);
    for (int start = -f.height; start < f.width; start += step(rng)) {
        for (int y = 0; y < f.height; y++) {
            const int x = start + y;
            if (x >= 0 && x < f.width) f.dark(x, y);
            const int x2 = f.width - 1 - x;
            if ((y & 1) && x2 >= 0 && x2 < f.width) f.dark(x2, y);
        }
    }
}

// Dark cells touch only at their corners, so regions hold together by diagonal neighbours alone.
// With cells of one pixel, nearly every dark pixel has both upper diagonals dark and the pixel
// above clear, the merging case.
void checkerboard(DarkFrame &f, std::mt19937 &rng)
{
    const int cell = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int y = 0; y < f.height; y++) {
        for (int x = 0; x < f.width; x++) {
            if (((x / cell) + (y / cell)) % 2 == 0) f.dark(x, y);
        }
    }
}

void rings(DarkFrame &f, std::mt19937 &)
{
    const double cx = f.width / 2.0, cy = f.height / 2.0;
    for (int y = 0; y < f.height; y++) {
        for (int x = 0; x < f.width; x++) {
            const double d = std::hypot(x - cx, y - cy);
            if (static_cast<int>(d) % 4 == 0 || (x + y) % 17 == 0) f.dark(x, y);
        }
    }
}

TEST(Labeling, IdenticalToTranscriptionOnRandomAndAdversarialFrames)
{
    const std::vector<std::pair<const char *, Painter>> painters = {
        {"sparse noise", [](DarkFrame &f, std::mt19937 &g) { noise(f, g, 0.1); }},
        {"half noise", [](DarkFrame &f, std::mt19937 &g) { noise(f, g, 0.5); }},
        {"dense noise", [](DarkFrame &f, std::mt19937 &g) { noise(f, g, 0.85); }},
        {"grey noise", greyNoise},
        {"grey strips at the threshold", greyStrips},
        {"blobs", blobs},
        {"combs", combs},
        {"stairs", stairs},
        {"checkerboard", checkerboard},
        {"rings", rings},
    };
    // One generator with a fixed seed runs through all painters in turn, so adding, removing or
    // reordering a painter changes the frames of those after it.
    std::mt19937 rng(20261220);
    std::uniform_int_distribution<int> side(3, 160), thresh(60, 200);
    for (const auto &[name, paint] : painters) {
        for (int n = 0; n < 25; n++) {
            DarkFrame frame(side(rng), side(rng));
            paint(frame, rng);
            // Only grey noise has bytes over the whole range, where another threshold gives
            // another picture; the other painters use plain dark pixels or bytes placed around
            // kThresh.
            const int  t    = name == std::string("grey noise") ? thresh(rng) : kThresh;
            // Half size comes every third frame and the buffer side alternates every second, so
            // both sides meet both sizes: n = 2 is half size on the right, n = 5 half size on the
            // left.
            const bool half = n % 3 == 2;
            expectSameAsTranscription(frame, t, half, n % 2,
                                      std::string(name) + " #" + std::to_string(n) + " " +
                                          std::to_string(frame.width) + "x" +
                                          std::to_string(frame.height) + (half ? " half" : ""));
        }
        DarkFrame full(640, 480);
        paint(full, rng);
        expectSameAsTranscription(full, kThresh, false, 1, std::string(name) + " 640x480");
        expectSameAsTranscription(full, kThresh, true, 0, std::string(name) + " 640x480 half");
    }
}

TEST(Labeling, NoDarkPixelGivesZeroLabelsAndLeavesTablesUnwritten)
{
    DarkFrame frame(64, 48);
    frame.rect(0, 0, 64, 1);   // dark only on the outermost row: never scanned
    Result r = label(frame);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(r.label_num, 0);
    EXPECT_EQ(r.area, nullptr);
    EXPECT_EQ(r.label_ref, nullptr);
    EXPECT_TRUE(std::all_of(r.image, r.image + 64 * 48, [](ARInt16 v) { return v == 0; }));
}

TEST(Labeling, RegionTouchingTheFrameEndsOnePixelInside)
{
    DarkFrame frame(20, 10, velmora::kBlack);
    Result r = label(frame);
    ASSERT_EQ(r.label_num, 1);
    // The outer ring is not scanned, which leaves 18 by 8 of the 20 by 10 black pixels, and a box
    // from 1 to 18 and 1 to 8.
    EXPECT_EQ(r.area[0], 18 * 8);
    EXPECT_EQ(std::vector<int>(r.clip, r.clip + 4), (std::vector<int>{1, 18, 1, 8}));
    for (int x = 0; x < 20; x++) {
        EXPECT_EQ(r.image[x], 0);
        EXPECT_EQ(r.image[9 * 20 + x], 0);
    }
    for (int y = 0; y < 10; y++) {
        EXPECT_EQ(r.image[y * 20], 0);
        EXPECT_EQ(r.image[y * 20 + 19], 0);
    }
}

TEST(Labeling, DiagonalNeighboursAndUShapesFormOneRegion)
{
    DarkFrame frame(40, 30);
    // The two pairs also touch each other, as (5, 5) lies diagonally below both (4, 4) and (6, 4).
    // All four pixels are therefore one region, and the U is the second.
    frame.dark(3, 3);   // two diagonal pixels
    frame.dark(4, 4);
    frame.dark(6, 4);   // anti-diagonal pair
    frame.dark(5, 5);
    frame.rect(10, 5, 2, 10);   // U: two arms joined at the bottom
    frame.rect(20, 5, 2, 10);
    frame.rect(10, 15, 12, 2);
    Result r = label(frame);
    ASSERT_EQ(r.label_num, 2);
    // The arms get different provisional labels at row 5 and are joined at column 19 of row 15,
    // where the bar's run from the left finds the right arm at its upper right. Only label_ref
    // shows them as one region; the image keeps both labels.
    const ARInt16 left_arm = r.image[5 * 40 + 10], right_arm = r.image[5 * 40 + 20];
    EXPECT_NE(left_arm, right_arm);
    EXPECT_EQ(r.label_ref[left_arm - 1], r.label_ref[right_arm - 1]);
    EXPECT_EQ(r.area[0], 4);
    EXPECT_EQ(r.area[1], 20 + 20 + 24);
    EXPECT_DOUBLE_EQ(r.pos[0], (3 + 4 + 6 + 5) / 4.0);
    EXPECT_DOUBLE_EQ(r.pos[1], (3 + 4 + 4 + 5) / 4.0);
    EXPECT_EQ(std::vector<int>(r.clip, r.clip + 8),
              (std::vector<int>{3, 6, 3, 5, 10, 21, 5, 16}));
}

TEST(Labeling, FinalLabelsFollowRasterOrderOfFirstPixels)
{
    DarkFrame frame(50, 40);
    frame.rect(30, 20, 3, 3);   // top row 20
    frame.rect(40, 10, 2, 2);   // top row 10, right
    frame.rect(5, 10, 2, 2);    // top row 10, left
    frame.rect(2, 30, 2, 2);    // top row 30
    Result r = label(frame);
    ASSERT_EQ(r.label_num, 4);
    // Mean columns in the order the scan meets the squares: left before right at row 10, then row
    // 20, then row 30. The square drawn first is thus third, with mean (30 + 31 + 32) / 3 = 31.
    const double xs[] = {5.5, 40.5, 31.0, 2.5};
    for (int l = 0; l < 4; l++) EXPECT_DOUBLE_EQ(r.pos[2 * l], xs[l]) << l;
}

// One pixel's byte sum tried against a threshold; the test spreads the sum over the three bytes.
struct ThresholdCase {
    int  thresh;
    int  sum;
    bool dark;
};
const ThresholdCase kThresholdCases[] = {
    {kThresh, 3 * kThresh, true},   // exactly three times the threshold is dark
    {kThresh, 3 * kThresh + 1, false},
    {kThresh, 0, true},
    {kThresh, 765, false},
    {-1, 0, false},                 // no threshold below 0 makes anything dark
    {255, 765, true},
    {INT_MAX, 765, true},           // no overflow on the way
    {INT_MIN, 0, false},
};

TEST(Labeling, PixelIsDarkUpToThreeTimesTheThreshold)
{
    for (const auto &c : kThresholdCases) {
        for (int x : {5, 37}) {   // both inside the first 16 pixels of a row and after them
            DarkFrame frame(40, 8);
            ARUint8  *p = &frame.rgb[(3 * 40 + x) * 3];
            // Fills the bytes in turn up to 255 each: 301 becomes 255, 46, 0. At thresholds of 255
            // and above the rest of the frame is dark as well, which still makes a single region.
            p[0]        = static_cast<ARUint8>(std::min(c.sum, 255));
            p[1]        = static_cast<ARUint8>(std::min(std::max(c.sum - 255, 0), 255));
            p[2]        = static_cast<ARUint8>(c.sum - p[0] - p[1]);
            EXPECT_EQ(label(frame, c.thresh).label_num, c.dark ? 1 : 0)
                << c.thresh << " " << c.sum << " at x " << x;
        }
    }
}

TEST(Labeling, HalfSizeReadsEverySecondPixelOfEverySecondRow)
{
    DarkFrame frame(640, 480);
    frame.dark(20, 10);   // label pixel (10, 5)
    frame.dark(23, 10);   // odd x: never read
    frame.dark(30, 11);   // odd row: never read
    arImageProcMode = 1;
    Result r = label(frame);
    arImageProcMode = 0;
    ASSERT_EQ(r.label_num, 1);
    EXPECT_GT(r.image[5 * 320 + 10], 0);
    // Positions are in label pixels, so the frame's pixel (20, 10) is reported as (10, 5).
    EXPECT_DOUBLE_EQ(r.pos[0], 10.0);
    EXPECT_DOUBLE_EQ(r.pos[1], 5.0);
}

// Combs: a row of one-pixel teeth at even x on a bar, every third row. Each
// tooth takes a label of its own, some 50000 in all, and every comb is large
// enough to be traced, so no label can be recycled.
DarkFrame labelExhaustingFrame()
{
    DarkFrame frame(640, 480);
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            // Each group of three rows is teeth, bar, blank. A tooth has clear pixels above and to
            // its left and so needs a new label, while a whole comb has 638 + 319 = 957 scanned
            // pixels, far above the smallest area traced.
            if (y % 3 == 1 || (y % 3 == 0 && x % 2 == 0)) frame.dark(x, y);
        }
    }
    return frame;
}

TEST(Labeling, TooManyLabelsFailsAndKeepsThePreviousRegions)
{
    DarkFrame good(64, 48);
    good.rect(10, 10, 5, 4);
    ASSERT_EQ(label(good).label_num, 1);

    DarkFrame bad = labelExhaustingFrame();
    Result r      = label(bad);
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(r.label_num, -7);   // not written

    int     num;
    int    *area, *clip;
    double *pos;
    // The failed call must have left the tables of the good frame in place: one region of 5 * 4
    // pixels with mean column 12.
    arGetImgFeature(&num, &area, &clip, &pos);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(area[0], 20);
    EXPECT_DOUBLE_EQ(pos[0], 12.0);
}

// The 8-connected regions of a full-size labeling, found by flood fill: pixel
// count, box, coordinate sums and the first pixel in raster order.
struct Component {
    int       area = 0, min_x = INT_MAX, max_x = INT_MIN, min_y = INT_MAX, max_y = INT_MIN;
    long long sum_x = 0, sum_y = 0;
    int       first = 0;
};

std::vector<Component> floodFill(const DarkFrame &f, std::vector<int> &owner)
{
    const int w = f.width, h = f.height;
    owner.assign(static_cast<size_t>(w) * h, -1);
    // Border pixels count as background, as in the labeling. A pixel taken into a region thus has
    // its eight neighbours inside the frame, and the index arithmetic below cannot wrap round to
    // another row.
    auto dark = [&](int x, int y) {
        const ARUint8 *p = &f.rgb[(static_cast<size_t>(y) * w + x) * 3];
        return x > 0 && y > 0 && x < w - 1 && y < h - 1 && p[0] + p[1] + p[2] <= 3 * kThresh;
    };
    std::vector<Component> found;
    std::vector<int>       queue;
    for (int at = 0; at < w * h; at++) {
        if (owner[at] >= 0 || !dark(at % w, at / w)) continue;
        Component c;
        c.first = at;
        // Pixels are marked when queued rather than when taken out, so none is counted twice. The
        // number is the index the component will have once it is pushed to found.
        owner[at] = static_cast<int>(found.size());
        queue.assign(1, at);
        while (!queue.empty()) {
            const int p = queue.back(), x = p % w, y = p / w;
            queue.pop_back();
            c.area++;
            c.sum_x += x;
            c.sum_y += y;
            c.min_x = std::min(c.min_x, x), c.max_x = std::max(c.max_x, x);
            c.min_y = std::min(c.min_y, y), c.max_y = std::max(c.max_y, y);
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int q = p + dy * w + dx;
                    if (dark(x + dx, y + dy) && owner[q] < 0) {
                        owner[q] = owner[at];
                        queue.push_back(q);
                    }
                }
        }
        found.push_back(c);
    }
    return found;
}

// A frame with more specks than labels is still labeled. Every region of
// at least arDetectAreaMin pixels is in the tables, exact and in raster
// order; every table entry is a true region; a labeled pixel maps to its own
// region, and a region left out is background in the label image.
void expectEveryTraceableRegion(DarkFrame &frame, int area_min, const std::string &what)
{
    SCOPED_TRACE(what);
    std::vector<int>             owner;
    const std::vector<Component> truth = floodFill(frame, owner);
    ASSERT_GT(truth.size(), 32767u);   // more regions than labels
    // A library global, changed for this one call and set back to 70 before the assertions, which
    // may leave the function early.
    arDetectAreaMin                    = area_min;
    const Result r                     = label(frame);
    arDetectAreaMin                    = 70;
    ASSERT_NE(r.image, nullptr);
    std::vector<int> entry_of(truth.size(), 0);   // final label, 0 when left out
    int              last_first = -1;
    for (int l = 1; l <= r.label_num; l++) {
        const int *clip = &r.clip[4 * (l - 1)];
        const int  at   = clip[2] * frame.width + clip[0];
        // The box's top-left corner need not be dark: find the region by its top row.
        int c = -1;
        // Looks along the top row of the box for a pixel whose true region has the same top row,
        // columns and area. Box and area must agree because other regions may reach into the same
        // box.
        for (int x = clip[0]; x <= clip[1] && c < 0; x++) {
            const int o = owner[clip[2] * frame.width + x];
            if (o >= 0 && truth[o].min_y == clip[2] && truth[o].min_x == clip[0] &&
                truth[o].max_x == clip[1] && truth[o].area == r.area[l - 1])
                c = o;
        }
        ASSERT_GE(c, 0) << "label " << l << " at " << at;
        const Component &t = truth[c];
        EXPECT_EQ(clip[3], t.max_y);
        EXPECT_EQ(r.pos[2 * (l - 1)], static_cast<double>(t.sum_x) / t.area);
        EXPECT_EQ(r.pos[2 * (l - 1) + 1], static_cast<double>(t.sum_y) / t.area);
        // A strictly rising first pixel proves raster order and also that no region is listed
        // twice.
        EXPECT_GT(t.first, last_first) << "label " << l;
        last_first  = t.first;
        entry_of[c] = l;
    }
    // Only regions of at least area_min are required. Smaller ones may appear or be left out,
    // depending on whether their labels were given back.
    for (size_t c = 0; c < truth.size(); c++) {
        if (truth[c].area >= area_min) {
            EXPECT_NE(entry_of[c], 0) << "region of " << truth[c].area;
        }
    }
    for (int at = 0; at < frame.width * frame.height; at++) {
        const int v = r.image[at];
        // A region left out has entry 0, the same value as background, so its pixels must read 0
        // in the label image and must not carry a label that now belongs to another region.
        const int want = owner[at] < 0 ? 0 : entry_of[owner[at]];
        ASSERT_EQ(v == 0 ? 0 : r.label_ref[v - 1], want) << "pixel " << at;
    }
}

// Dark at even x and even y, so that every dark pixel is a region of its
// own (76800 at 640 x 480).
DarkFrame speckFrame(int width, int height)
{
    DarkFrame frame(width, height);
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) frame.dark(x, y);
    }
    return frame;
}

TEST(Labeling, FramesWithMoreSpecksThanLabelsKeepEveryTraceableRegion)
{
    std::mt19937 rng(21);
    DarkFrame    specks = speckFrame(640, 480);
    blobs(specks, rng);   // larger regions among them, some open across a recycling
    // Blocks of 9 by 5 = 45 pixels, a few more where specks touch their sides. By themselves they
    // must be in the tables at minimum areas 2 and 12, but not at 70.
    for (int y = 300; y < 480; y += 6) specks.rect(100 + y % 5, y, 9, 5);
    for (int area_min : {2, 12, 70}) {
        expectEveryTraceableRegion(specks, area_min, "specks, area at least " + std::to_string(area_min));
    }
    DarkFrame noisy(1024, 1024);
    noise(noisy, rng, 0.3);   // specks of every small size, and the regions they join
    blobs(noisy, rng);
    expectEveryTraceableRegion(noisy, 70, "noise of density 0.3");
}

TEST(Labeling, SpecksSmallerThanNothingStillExhaustTheLabels)
{
    DarkFrame specks = speckFrame(640, 480);
    arDetectAreaMin     = 1;   // every region could be traced: none gives its label back
    // The scan meets 319 * 239 = 76241 separate specks, far more than 32767 labels. EXPECT rather
    // than ASSERT lets the test go on and restore the minimum area even when it fails.
    EXPECT_EQ(label(specks).image, nullptr);
    arDetectAreaMin = 70;
}

TEST(Labeling, LeftAndRightBuffersAreSeparate)
{
    DarkFrame one(64, 48), two(64, 48);
    one.rect(10, 10, 5, 5);
    two.rect(10, 10, 3, 3);
    two.rect(30, 30, 3, 3);
    label(one, kThresh, 1);
    label(two, kThresh, 0);
    int     num;
    int    *area, *clip;
    double *pos;
    // Both sides are read only after both labelings, so a buffer shared between them would show
    // the second frame's regions on the left.
    arsGetImgFeature(&num, &area, &clip, &pos, 1);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(area[0], 25);
    arsGetImgFeature(&num, &area, &clip, &pos, 0);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(area[0], 9);
}

TEST(Labeling, WorkingImagesAboveTheFixedSizeGrowOnce)
{
    DarkFrame frame(1920, 1080);
    frame.rect(1800, 1000, 30, 20);
    frame.rect(100, 50, 10, 10);
    Result first = label(frame);
    ASSERT_NE(first.image, nullptr);
    ASSERT_EQ(first.label_num, 2);
    EXPECT_EQ(first.area[1], 600);
    // Entry 2 is the mean column of the second region: columns 1800 to 1829 average 1814.5. The
    // square at row 50 comes first in raster order although it is drawn second.
    EXPECT_DOUBLE_EQ(first.pos[2], 1814.5);
    Result second = label(frame);
    EXPECT_EQ(second.image, first.image);   // kept, not reallocated

    DarkFrame busy(1100, 1000);
    std::mt19937 rng(7);
    blobs(busy, rng);
    combs(busy, rng);
    expectSameAsTranscription(busy, kThresh, false, 0, "1100x1000 blobs and combs");
}

TEST(Labeling, WorkingImageThatCannotBeAllocatedFails)
{
    DarkFrame frame(8, 8);
    // The frame holds only 8 by 8 pixels, so labeling has to fail at the allocation, before it
    // reads pixels by these sizes.
    arImXsize = arImYsize = 1 << 30;   // 2^60 label pixels: more than any address space
    int     num = -7;
    int    *area, *clip, *ref;
    double *pos;
    EXPECT_EQ(arLabeling(frame.data(), kThresh, &num, &area, &pos, &clip, &ref), nullptr);
    EXPECT_EQ(num, -7);
    // label() installs the frame again, which replaces the huge sizes set above.
    EXPECT_EQ(label(frame).label_num, 0);   // a normal frame afterwards still works
}

TEST(Labeling, DebugVariantPaintsTheBinarisedPicture)
{
    DarkFrame frame(40, 30);
    frame.rect(5, 5, 4, 3);
    frame.dark(0, 0);   // outer frame: stays black in the picture
    arDebug         = 1;
    Result r        = label(frame);
    arDebug         = 0;
    ASSERT_EQ(r.label_num, 1);
    ASSERT_NE(arImageL, nullptr);
    EXPECT_EQ(arImage, arImageL);
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) {
            const bool dark = x >= 5 && x < 9 && y >= 5 && y < 8;
            for (int c = 0; c < 3; c++) {
                // The picture is inverted: dark pixels are painted 255 and background 0.
                ASSERT_EQ(arImageL[(y * 40 + x) * 3 + c], dark ? 255 : 0) << x << "," << y;
            }
        }
    }
    arDebug = 1;
    label(frame, kThresh, 0);
    arDebug = 0;
    EXPECT_NE(arImageR, nullptr);
    // Cleanup has to reset the shared arImage as well, since it points to one of the pictures
    // being released.
    arLabelingCleanup();
    EXPECT_EQ(arImageL, nullptr);
    EXPECT_EQ(arImageR, nullptr);
    EXPECT_EQ(arImage, nullptr);
}

TEST(Labeling, DebugVariantReallocatesWhenTheFrameSizeChanges)
{
    arDebug = 1;
    DarkFrame small(16, 16), large(300, 200);
    large.rect(280, 180, 10, 10);
    label(small);
    label(large);   // the small picture would overflow if it were kept
    arDebug = 0;
    ASSERT_NE(arImageL, nullptr);
    // Byte 167355 of the picture, inside the dark square, while a 16 by 16 picture has just 768
    // bytes.
    EXPECT_EQ(arImageL[(185 * 300 + 285) * 3], 255);
    expectSameAsTranscription(large, kThresh, false, 1, "debug labeling of the larger frame");
    arLabelingCleanup();
}

// Whatever the frame holds, labeling gives a defined result and stays inside
// its buffers (run under AddressSanitizer too).
TEST(Labeling, BadFramesGiveDefinedResults)
{
    struct Case {
        const char *name;
        int         width, height;
        Painter     paint;
        bool        labels_ok;
    };
    const Case cases[] = {
        {"random bytes", 640, 480, greyNoise, true},
        {"all black", 640, 480, [](DarkFrame &f, std::mt19937 &) { f.rect(0, 0, 640, 480); }, true},
        {"all white", 640, 480, [](DarkFrame &, std::mt19937 &) {}, true},
        {"one-pixel lines",
         640, 480,
         [](DarkFrame &f, std::mt19937 &) {
             for (int y = 0; y < 480; y += 2) f.rect(0, y, 640, 1);
         },
         true},
        {"full of squares",
         640, 480,
         [](DarkFrame &f, std::mt19937 &) {
             // One clear row and column separate the squares, so each takes one label: 160 * 120 =
             // 19200, within the limit.
             for (int y = 0; y + 3 <= 480; y += 4) {
                 for (int x = 0; x + 3 <= 640; x += 4) f.rect(x, y, 3, 3);
             }
         },
         true},
        {"toothed combs", 640, 480, [](DarkFrame &f, std::mt19937 &) { f = labelExhaustingFrame(); },
         false},
        {"one pixel", 1, 1, [](DarkFrame &f, std::mt19937 &) { f.rect(0, 0, 1, 1); }, true},
        {"two columns", 2, 50, [](DarkFrame &f, std::mt19937 &) { f.rect(0, 0, 2, 50); }, true},
        {"three by three", 3, 3, [](DarkFrame &f, std::mt19937 &) { f.rect(0, 0, 3, 3); }, true},
        {"one row", 300, 1, [](DarkFrame &f, std::mt19937 &) { f.rect(0, 0, 300, 1); }, true},
    };
    std::mt19937 rng(3);
    for (const auto &c : cases) {
        for (int half = 0; half < 2; half++) {
            DarkFrame frame(c.width, c.height);
            c.paint(frame, rng);
            // Half size reads even columns only, where the rows of teeth are solid, so the combs
            // that exhaust the labels at full size need very few here.
            const bool ok = c.labels_ok || half;   // half size needs a quarter of the labels
            expectSameAsTranscription(frame, kThresh, half, 1,
                                      std::string(c.name) + (half ? " half" : ""));
            arImageProcMode = half;
            // The comparison above would also pass if library and transcription failed alike, so
            // success itself is checked against the table.
            EXPECT_EQ(label(frame).image != nullptr, ok) << c.name;
            arImageProcMode = 0;
        }
    }
}

TEST(Labeling, NullFrameFails)
{
    DarkFrame frame(64, 48);
    // Valid sizes are installed first, so the null pointer is the only reason left for the call to
    // fail.
    frame.install();
    int      num;
    int     *area, *clip, *ref;
    double  *pos;
    EXPECT_EQ(arLabeling(nullptr, kThresh, &num, &area, &pos, &clip, &ref), nullptr);
}

}  // namespace
