// Labeling in bands of rows on several threads gives the regions one thread
// gives: the same region at every pixel, numbered alike, with the same pixel
// counts, centroids and boxes, also where the bands run out of labels and the
// whole frame is scanned again. Runs under ThreadSanitizer too.
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "arTracker.h"
#include "busy_scene.h"

namespace velmora {
namespace {

constexpr int kThresh = 100;

// What labeling hands on, with each pixel's region (0 for background) in
// place of its provisional label, which the bands number otherwise.
struct Labeling {
    Status               status = Status::kNoMemory;
    std::vector<int>     region, area, clip;
    std::vector<double>  pos;
    std::vector<ARInt16> provisional;
};

Labeling labelOn(int threads, const RgbImage &image, Tracker &t,
                 int thresholdMode = AR_TRACKER_THRESHOLD_FIXED)
{
    arTrackerDefaultSettings(&t.settings);
    t.settings.threads       = threads;
    t.settings.thresholdMode = thresholdMode;
    Regions r{};
    Labeling l;
    const Frame frame = packedFrame(image.pixels.data(), image.width, image.height);
    l.status          = label(t, frame, kThresh, nullptr, r);
    if (l.status != Status::kDone) return l;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    l.provisional.assign(r.limage, r.limage + pixels);
    for (ARInt16 v : l.provisional) l.region.push_back(v > 0 ? r.label_ref[v - 1] : 0);
    if (r.label_num > 0) {
        l.area.assign(r.area, r.area + r.label_num);
        l.clip.assign(r.clip, r.clip + 4 * r.label_num);
        l.pos.assign(r.pos, r.pos + 2 * r.label_num);
    }
    return l;
}

void expectSame(const Labeling &a, const Labeling &b)
{
    ASSERT_EQ(a.status, b.status);
    EXPECT_EQ(a.region, b.region);
    EXPECT_EQ(a.area, b.area);
    EXPECT_EQ(a.clip, b.clip);
    ASSERT_EQ(a.pos.size(), b.pos.size());
    EXPECT_EQ(std::memcmp(a.pos.data(), b.pos.data(), a.pos.size() * sizeof(double)), 0);
}

void paintDark(RgbImage &image, int x, int y)
{
    std::memset(&image.pixels[(static_cast<size_t>(y) * image.width + x) * 3], 0, 3);
}

// A white frame with a dark pixel at every second column of every second
// row from the top down to `rows`: each a region of its own.
RgbImage specks(int width, int height, int rows)
{
    RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 255)};
    for (int y = 1; y < rows; y += 2) {
        for (int x = 1; x < width - 1; x += 2) paintDark(image, x, y);
    }
    return image;
}

// Combs joined only through their bar, repeating every 8 rows: a full-width
// bar at row 8k, teeth 3 rows tall every 16 columns above it (from row
// 8k - 3) and below it (to row 8k + 3), at other columns, so that a band
// edge on a bar's row finds one label below many above, and an edge just
// under a bar many below one above.
RgbImage combs(int width, int height)
{
    RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 255)};
    for (int bar = 8; bar < height - 4; bar += 8) {
        for (int x = 1; x < width - 1; x++) paintDark(image, x, bar);
        for (int d = 1; d <= 3; d++) {
            for (int x = 1; x < width - 1; x += 16) paintDark(image, x, bar + d);
            for (int x = 9; x < width - 1; x += 16) paintDark(image, x, bar - d);
        }
    }
    return image;
}

TEST(LabelThreads, BandsJoinEveryToothOfACombAcrossTheirEdges)
{
    const RgbImage image = combs(1024, 1024);
    Tracker        one_thread, banded;
    const Labeling one = labelOn(1, image, one_thread);
    ASSERT_EQ(one.status, Status::kDone);
    EXPECT_EQ(one.area.size(), 127u);   // a region per bar
    for (int threads : {2, 3, 4, 8}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        expectSame(labelOn(threads, image, banded), one);
    }
}

TEST(LabelThreads, BandsGiveTheRegionsOfOneThread)
{
    struct Case {
        int width, height, thresholdMode;
    };
    for (const Case &c : {Case{1920, 1080, AR_TRACKER_THRESHOLD_FIXED},
                          Case{1290, 820, AR_TRACKER_THRESHOLD_LOCAL},
                          Case{3840, 2160, AR_TRACKER_THRESHOLD_FIXED}}) {
        BusySceneSpec spec;
        spec.width       = c.width;
        spec.height      = c.height;
        spec.markers     = 30;
        spec.supersample = 1;
        const RenderedFrame frame = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
        Tracker             one_thread, banded;
        const Labeling      one = labelOn(1, frame.image, one_thread, c.thresholdMode);
        ASSERT_EQ(one.status, Status::kDone);
        EXPECT_GT(one.area.size(), 100u);
        for (int threads : {2, 4, 8, 3}) {
            SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", threshold mode "
                                              << c.thresholdMode << ", " << threads << " threads");
            const Labeling many = labelOn(threads, frame.image, banded, c.thresholdMode);
            expectSame(many, one);
            // Regions cross the bands' edges, so the bands did label apart.
            EXPECT_NE(many.provisional, one.provisional);
        }
    }
}

TEST(LabelThreads, BandsOutOfLabelsGiveWayToTheWholeFrame)
{
    struct Case {
        int rows;   // of specks, from the top
        Status status;
    };
    // Specks in the top rows only: more than a band's share of the labels,
    // fewer than the frame's. Specks everywhere: more than the frame's, so
    // the specks are given back on one thread and on several alike.
    for (const Case &c : {Case{64, Status::kDone}, Case{1080, Status::kDone}}) {
        const RgbImage image = specks(1920, 1080, c.rows);
        Tracker        one_thread, banded;
        const Labeling one = labelOn(1, image, one_thread);
        ASSERT_EQ(one.status, c.status) << c.rows;
        for (int threads : {2, 4}) expectSame(labelOn(threads, image, banded), one);
    }
}

}  // namespace
}  // namespace velmora
