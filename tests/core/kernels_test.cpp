// Every vector kernel against the scalar code, forced in turn: the same label
// images, marker records and poses, bit for bit, on cluttered frames of
// several sizes (ends of rows that fill no whole vector included), lenses and
// processing modes.
#include <AR/ar.h>
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "arFrame.h"
#include "arKernels.h"
#include "arLens.h"
#include "arSampling.h"
#include "busy_scene.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

struct KernelCase {
    int    width, height, markers;
    double distortion;
    int    imageProcMode, thresholdMode, cornerRefineMode;
};

const KernelCase kCases[] = {
    {640, 480, 1, 0.0, AR_IMAGE_PROC_FULL_SIZE, AR_TRACKER_THRESHOLD_FIXED, 0},
    {643, 482, 6, 60.0, AR_IMAGE_PROC_FULL_SIZE, AR_TRACKER_THRESHOLD_FIXED, 0},
    {643, 482, 6, 60.0, AR_IMAGE_PROC_HALF_SIZE, AR_TRACKER_THRESHOLD_FIXED, 0},
    {1283, 721, 12, 0.0, AR_IMAGE_PROC_FULL_SIZE, AR_TRACKER_THRESHOLD_OTSU, 1},
    {1283, 721, 12, 0.0, AR_IMAGE_PROC_FULL_SIZE, AR_TRACKER_THRESHOLD_LOCAL, 0},
    {1920, 1080, 30, 30.0, AR_IMAGE_PROC_FULL_SIZE, AR_TRACKER_THRESHOLD_FIXED, 0},
    // Stronger lenses, for the contour pixels' conversion in the edge fit.
    {641, 479, 4, 150.0, AR_IMAGE_PROC_FULL_SIZE, AR_TRACKER_THRESHOLD_FIXED, 0},
    {1283, 721, 12, 100.0, AR_IMAGE_PROC_HALF_SIZE, AR_TRACKER_THRESHOLD_FIXED, 1},
};

// What the specified labeling hands out, copied.
struct Labeled {
    std::vector<ARInt16> image;
    std::vector<int>     ref, area, clip;
    std::vector<double>  pos;
    int                  num = -1;
};

Labeled specifiedLabeling(RgbImage &frame, int imageProcMode, int thresh)
{
    arImXsize       = frame.width;
    arImYsize       = frame.height;
    arImageProcMode = imageProcMode;
    Labeled l;
    int    *area = nullptr, *clip = nullptr, *ref = nullptr;
    double *pos  = nullptr;
    ARInt16 *image = arLabeling(frame.pixels.data(), thresh, &l.num, &area, &pos, &clip, &ref);
    const int step = imageProcMode == AR_IMAGE_PROC_HALF_SIZE ? 2 : 1;
    if (image != nullptr)
        l.image.assign(image, image + static_cast<size_t>(frame.width / step) * (frame.height / step));
    if (l.num > 0) {
        int provisional = 0;
        for (ARInt16 v : l.image) provisional = std::max<int>(provisional, v);
        l.ref.assign(ref, ref + provisional);
        l.area.assign(area, area + l.num);
        l.clip.assign(clip, clip + 4 * l.num);
        l.pos.assign(pos, pos + 2 * l.num);
    }
    arImageProcMode = AR_IMAGE_PROC_FULL_SIZE;
    return l;
}

bool sameLabeling(const Labeled &a, const Labeled &b)
{
    return a.num == b.num && a.image == b.image && a.ref == b.ref && a.area == b.area &&
           a.clip == b.clip && a.pos.size() == b.pos.size() &&
           std::memcmp(a.pos.data(), b.pos.data(), a.pos.size() * sizeof(double)) == 0;
}

Detected trackerRun(const KernelCase &c, const RenderedFrame &frame, const ARParam &camera)
{
    TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.imageProcMode    = c.imageProcMode;
    s.thresholdMode    = c.thresholdMode;
    s.cornerRefineMode = c.cornerRefineMode;
    s.squareMax        = AR_SQUARE_CAPACITY;
    EXPECT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    EXPECT_EQ(arTrackerSetCamera(t.get(), &camera), AR_TRACKER_OK);
    for (const char *name : kSamplePatterns)
        EXPECT_GE(arTrackerLoadPattern(t.get(), dataFile(name).c_str()), 0);
    return trackerDetection(t.get(), rgbFrame(frame.image));
}

int identified(const Detected &d)
{
    int n = 0;
    for (const PosedMarker &m : d.markers) n += m.marker.id >= 0;
    return n;
}

class KernelPaths : public ::testing::Test {
protected:
    void TearDown() override { useKernels(initial_); }
    Kernels initial_ = activeKernels();
};

TEST_F(KernelPaths, Avx2GivesTheScalarLabelsRecordsAndPoses)
{
    if (!processorHas(Kernels::kAvx2)) GTEST_SKIP() << "this processor has no AVX2";
    for (const KernelCase &c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", mode "
                                          << c.imageProcMode << ", threshold " << c.thresholdMode);
        BusySceneSpec spec = quickBusySpec(c.width, c.height, c.markers, c.distortion);
        RenderedFrame frame = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
        ASSERT_FALSE(frame.image.pixels.empty());
        const ARParam camera = busyCamera(spec);

        ASSERT_TRUE(useKernels(Kernels::kScalar));
        const Detected scalar = trackerRun(c, frame, camera);
        EXPECT_GE(identified(scalar), (c.markers + 1) / 2);   // the frames exercise every stage
        ASSERT_TRUE(useKernels(Kernels::kAvx2));
        EXPECT_TRUE(sameDetection(trackerRun(c, frame, camera), scalar));

        // The dark test's bounds at both ends of the range too.
        for (int thresh : {0, 60, 100, 255}) {
            ASSERT_TRUE(useKernels(Kernels::kScalar));
            const Labeled scalar_labels = specifiedLabeling(frame.image, c.imageProcMode, thresh);
            if (thresh == 100) {
                EXPECT_GT(scalar_labels.num, 50);
            }
            ASSERT_TRUE(useKernels(Kernels::kAvx2));
            EXPECT_TRUE(sameLabeling(specifiedLabeling(frame.image, c.imageProcMode, thresh), scalar_labels))
                << "threshold " << thresh;
        }
    }
}

// Bytes within two levels of the threshold, so that pixel sums fall on both
// sides of three times it and on it exactly, in every block the dark test reads.
RgbImage nearThresholdNoise(int width, int height, int thresh, unsigned seed)
{
    std::mt19937                       random(seed);
    std::uniform_int_distribution<int> level(thresh - 2, thresh + 2);
    RgbImage image{width, height, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (auto &b : image.pixels) b = static_cast<uint8_t>(level(random));
    return image;
}

TEST_F(KernelPaths, DarkTestIsExactAtEveryColumnOfEveryRowWidth)
{
    if (!processorHas(Kernels::kAvx2)) GTEST_SKIP() << "this processor has no AVX2";
    constexpr int kThresh = 100, kHeight = 9;
    // Scanned widths from below one vector to several chunks with every tail.
    for (int width = 3; width <= 300; width++) {
        RgbImage frame = nearThresholdNoise(width, kHeight, kThresh, static_cast<unsigned>(width));
        ASSERT_TRUE(useKernels(Kernels::kScalar));
        const Labeled scalar = specifiedLabeling(frame, AR_IMAGE_PROC_FULL_SIZE, kThresh);
        ASSERT_TRUE(useKernels(Kernels::kAvx2));
        const Labeled wide = specifiedLabeling(frame, AR_IMAGE_PROC_FULL_SIZE, kThresh);
        ASSERT_TRUE(sameLabeling(wide, scalar)) << "width " << width;
        ASSERT_EQ(wide.image.size(), frame.pixels.size() / 3);
        for (int y = 1; y < kHeight - 1; y++) {
            for (int x = 1; x < width - 1; x++) {
                const uint8_t *p   = &frame.pixels[(static_cast<size_t>(y) * width + x) * 3];
                const bool    dark = p[0] + p[1] + p[2] <= 3 * kThresh;
                ASSERT_EQ(wide.image[static_cast<size_t>(y) * width + x] != 0, dark)
                    << "width " << width << ", pixel " << x << ", " << y;
            }
        }
    }
}

// The sampling from refined corners reads four pixels around each grid point,
// a pixel and the byte after it at once; the frame's last pixel has no byte
// after it. Squares whose sampled middle half spans the whole of small,
// tightly allocated frames (AddressSanitizer catches a read past the end)
// put grid points between the last two pixels of the last two rows.
TEST_F(KernelPaths, SamplingFromCornersReadsUpToTheFramesLastPixel)
{
    if (!processorHas(Kernels::kAvx2)) GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 random(5);
    for (const auto &[width, height] : {std::pair{20, 20}, {24, 18}, {40, 30}, {17, 33}}) {
        RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
        for (auto &b : image.pixels) b = static_cast<uint8_t>(random());
        const Frame  frame = packedFrame(image.pixels.data(), width, height);
        const double dist_factor[4] = {width / 2.0, height / 2.0, 0.0, 1.0};
        const Lens   lens(dist_factor);
        for (double shift = -1.0; shift <= 1.0; shift += 0.125) {
            // The middle half spans [-0.5, size - 0.5] shifted: the square is twice as wide.
            const double x0 = -0.5 - width / 2.0 + shift, x1 = x0 + 2.0 * width;
            const double y0 = -0.5 - height / 2.0 + shift, y1 = y0 + 2.0 * height;
            const double vertex[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            SamplePattern scalar, wide;
            ASSERT_TRUE(useKernels(Kernels::kScalar));
            const bool scalar_ok = samplePatternAt(frame, vertex, lens, scalar);
            ASSERT_TRUE(useKernels(Kernels::kAvx2));
            ASSERT_EQ(samplePatternAt(frame, vertex, lens, wide), scalar_ok);
            ASSERT_TRUE(scalar_ok);
            ASSERT_EQ(std::memcmp(wide, scalar, sizeof scalar), 0)
                << width << " x " << height << ", shifted " << shift;
        }
    }
}

}  // namespace
}  // namespace velmora
