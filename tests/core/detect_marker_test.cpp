// The detection drivers on rendered frames: capture and identification of our
// patterns, the id history, the stereo slots and the marker records.
#include <AR/ar.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "scratch_path.h"
#include "render.h"

using namespace velmora;

namespace {

constexpr int kThreshold = 100;

struct Detection {
    ARMarkerInfo *markers = nullptr;
    int count = 0;
    int status = 0;
};

double squaredDistance(const double a[2], const Point2 &b)
{
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
}

// The template direction a correct identification gives: block h of our files
// starts at picture corner h, so it is the picture corner at the marker's corner 0.
int expectedDir(const ARMarkerInfo &marker, const MarkerTruth &truth)
{
    int best = 0;
    for (int k = 1; k < 4; ++k)
        if (squaredDistance(marker.vertex[0], truth.ideal[k]) <
            squaredDistance(marker.vertex[0], truth.ideal[best]))
            best = k;
    return best;
}

class DetectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetIdentification();
        camera_ = ourCamera();
        arInitCparam(&camera_);
        blank_.assign(static_cast<size_t>(camera_.xsize) * camera_.ysize * 3, 255);
        // Three calls without markers age every history entry out.
        for (int i = 0; i < 3; ++i) detect(blank_.data());
    }
    void TearDown() override
    {
        resetIdentification();
        removeScratchFiles();
    }

    RenderedFrame render(const MarkerDesign &design, const PoseDescription &spec,
                         const RenderOptions &options = {})
    {
        PlacedMarker marker;
        marker.design = design;
        buildPose(camera_, spec, marker.pose);
        return renderMarkers(camera_, {marker}, options);
    }

    Detection detect(ARUint8 *frame) { return run(arDetectMarker, frame); }
    Detection detectLite(ARUint8 *frame) { return run(arDetectMarkerLite, frame); }

    Detection run(int (*driver)(ARUint8 *, int, ARMarkerInfo **, int *), ARUint8 *frame)
    {
        Detection d;
        d.status = driver(frame, kThreshold, &d.markers, &d.count);
        return d;
    }

    // The detected marker whose centre lies nearest the truth's, within a
    // quarter of the marker's side (white cells pull the dark region's centroid
    // off the middle), or null.
    static const ARMarkerInfo *at(const Detection &d, const MarkerTruth &truth)
    {
        Point2 centre = {0, 0};
        double side = 0.0;
        for (int k = 0; k < 4; ++k) {
            const Point2 &p = truth.observed[k], &q = truth.observed[(k + 1) % 4];
            centre = {centre[0] + p[0] / 4, centre[1] + p[1] / 4};
            side += std::hypot(p[0] - q[0], p[1] - q[1]) / 4;
        }
        const ARMarkerInfo *nearest = nullptr;
        for (int i = 0; i < d.count; ++i)
            if (nearest == nullptr ||
                squaredDistance(d.markers[i].pos, centre) < squaredDistance(nearest->pos, centre))
                nearest = &d.markers[i];
        if (nearest == nullptr || squaredDistance(nearest->pos, centre) > side * side / 16) return nullptr;
        return nearest;
    }

    int load(const MarkerDesign &design, const std::string &name)
    {
        const std::string path = scratchPath(name + ".patt");
        writePatternFile(path, designBlocks(design));
        return arLoadPatt(path.c_str());
    }

    ARParam camera_;
    std::vector<ARUint8> blank_;
};

// ---- capture -------------------------------------------------------------

std::vector<std::string> lines(const std::string &path)
{
    std::ifstream file(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(file, line);) all.push_back(line);
    return all;
}

TEST_F(DetectTest, CapturedPatternMatchesItselfAndFollowsQuarterTurns)
{
    const MarkerDesign design = gridDesign(0x1E2D);
    PoseDescription upright;
    upright.distance = 400.0;
    RenderedFrame frame = render(design, upright);
    Detection d = detect(frame.image.pixels.data());
    const ARMarkerInfo *marker = at(d, frame.markers[0]);
    ASSERT_NE(marker, nullptr);

    std::string path = scratchPath("captured.patt");
    ASSERT_EQ(arSavePatt(frame.image.pixels.data(), const_cast<ARMarkerInfo *>(marker), &path[0]), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 12484u);
    const std::vector<std::string> text = lines(path);
    ASSERT_EQ(text.size(), 196u);
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(text[i].size(), i % 49 == 48 ? 0u : 64u) << "line " << i + 1;

    ASSERT_EQ(arLoadPatt(path.c_str()), 0);
    d = detectLite(frame.image.pixels.data());
    marker = at(d, frame.markers[0]);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->id, 0);
    EXPECT_EQ(marker->dir, 2);
    EXPECT_NEAR(marker->cf, 1.0, 1e-9);
    EXPECT_EQ(expectedDir(*marker, frame.markers[0]), 2);

    for (int turn = 1; turn < 4; ++turn) {
        PoseDescription turned = upright;
        turned.rotation_deg = 90.0 * turn;
        RenderedFrame other = render(design, turned);
        d = detectLite(other.image.pixels.data());
        marker = at(d, other.markers[0]);
        ASSERT_NE(marker, nullptr) << "turn " << turn;
        EXPECT_EQ(marker->id, 0) << "turn " << turn;
        EXPECT_EQ(marker->dir, expectedDir(*marker, other.markers[0])) << "turn " << turn;
        EXPECT_GT(marker->cf, 0.95) << "turn " << turn;
    }
}

TEST_F(DetectTest, CaptureFailsForForeignMarkersAndUnwritableFiles)
{
    PoseDescription spec;
    RenderedFrame frame = render(gridDesign(95), spec);
    Detection d = detect(frame.image.pixels.data());
    const ARMarkerInfo *found = at(d, frame.markers[0]);
    ASSERT_NE(found, nullptr);

    ARMarkerInfo foreign = *found;
    foreign.pos[0] += 0.25;
    std::string path = scratchPath("foreign.patt");
    std::filesystem::remove(path);
    EXPECT_EQ(arSavePatt(frame.image.pixels.data(), &foreign, &path[0]), -1);
    EXPECT_FALSE(std::filesystem::exists(path));

    ARMarkerInfo marker = *found;
    std::string missing_dir = scratchPath("no/such/dir.patt");
    EXPECT_EQ(arSavePatt(frame.image.pixels.data(), &marker, &missing_dir[0]), -1);
    // A write that fails when the file is flushed is a failure too.
    std::string full = "/dev/full";
    EXPECT_EQ(arSavePatt(frame.image.pixels.data(), &marker, &full[0]), -1);
}

// ---- identification of our patterns ---------------------------------------

struct OurPattern {
    uint16_t code;
    int slot;
};

// Every Data/4x4_<number>.patt, loaded.
std::vector<OurPattern> loadOurPatterns()
{
    std::vector<OurPattern> patterns;
    for (const auto &entry : std::filesystem::directory_iterator(VELMORA_SOURCE_DIR "/Data")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("4x4_", 0) != 0 || entry.path().extension() != ".patt") continue;
        const int slot = arLoadPatt(entry.path().string().c_str());
        if (slot >= 0) patterns.push_back({static_cast<uint16_t>(std::stoi(name.substr(4))), slot});
    }
    return patterns;
}

// Pixel area of the marker's image.
double imageArea(const MarkerTruth &truth)
{
    double twice = 0.0;
    for (int k = 0; k < 4; ++k) {
        const Point2 &p = truth.observed[k], &q = truth.observed[(k + 1) % 4];
        twice += p[0] * q[1] - q[0] * p[1];
    }
    return std::abs(twice) / 2;
}

// Below this a steeply tilted marker (40 x 20 px far away, or a thin sliver
// nearer) can blur into a sample that matches nothing well enough: it may go
// unidentified, never taken for another pattern.
constexpr double kSmallMarkerArea = 2000.0;

struct PoseSetCase {
    const char *name;
    double noise_sigma;
    uint32_t seed;
};
const PoseSetCase kPoseSets[] = {{"clean", 0.0, 11}, {"noisy", 8.0, 12}};

TEST_F(DetectTest, OurPatternsAreIdentifiedAtRandomPosesAndNeverTakenForAnother)
{
    const std::vector<OurPattern> patterns = loadOurPatterns();
    ASSERT_EQ(patterns.size(), 5u);
    for (const PoseSetCase &set : kPoseSets) {
        std::mt19937 rng(set.seed);
        int small_missed = 0;
        for (const OurPattern &pattern : patterns)
            for (int n = 0; n < 30; ++n) {
                PlacedMarker placed;
                placed.design = gridDesign(pattern.code);
                const PoseDescription spec = randomPose(camera_, placed.width, rng, placed.pose);
                RenderOptions options;
                options.noise_sigma = set.noise_sigma;
                options.seed = rng();
                RenderedFrame frame = renderMarkers(camera_, {placed}, options);
                const Detection d = detectLite(frame.image.pixels.data());
                const std::string where = std::string(set.name) + " 4x4_" +
                                          std::to_string(pattern.code) + " pose " +
                                          std::to_string(n) + " at " +
                                          std::to_string(spec.distance) + " mm, tilt " +
                                          std::to_string(spec.tilt_deg);
                for (int i = 0; i < d.count; ++i)
                    EXPECT_TRUE(d.markers[i].id == -1 || d.markers[i].id == pattern.slot)
                        << where << " reported as slot " << d.markers[i].id;

                const ARMarkerInfo *marker = at(d, frame.markers[0]);
                if ((marker == nullptr || marker->id == -1) &&
                    imageArea(frame.markers[0]) < kSmallMarkerArea) {
                    ++small_missed;
                    continue;
                }
                ASSERT_NE(marker, nullptr) << where;
                EXPECT_EQ(marker->id, pattern.slot) << where << " cf " << marker->cf;
                EXPECT_EQ(marker->dir, expectedDir(*marker, frame.markers[0])) << where;
            }
        // Misses stay rare: about one pose in two hundred.
        EXPECT_LE(small_missed, 3) << set.name;
    }
}

// ---- the id history --------------------------------------------------------

class HistoryTest : public DetectTest {
protected:
    void SetUp() override
    {
        DetectTest::SetUp();
        ASSERT_EQ(load(gridDesign(95), "95"), 0);
    }

    RenderedFrame at(double distance, double offset_x = 0.0, double rotation = 0.0)
    {
        PoseDescription spec;
        spec.distance = distance;
        spec.offset_x = offset_x;
        spec.rotation_deg = rotation;
        return render(gridDesign(95), spec);
    }

    // The marker at the frame's marker, which must be there.
    static ARMarkerInfo found(const Detection &d, const RenderedFrame &frame)
    {
        const ARMarkerInfo *marker = DetectTest::at(d, frame.markers[0]);
        EXPECT_NE(marker, nullptr);
        return marker != nullptr ? *marker : ARMarkerInfo{};
    }
};

TEST_F(HistoryTest, AWeakIdentificationInheritsTheStrongOneForAsLongAsTheMarkerIsSeen)
{
    RenderedFrame frame = at(500.0);
    PoseDescription spec;
    spec.distance = 500.0;
    RenderOptions grainy;
    grainy.noise_sigma = 40.0;
    RenderedFrame noisy = render(gridDesign(95), spec, grainy);
    const ARMarkerInfo weak = found(detect(noisy.image.pixels.data()), noisy);
    const double clean_cf = found(detectLite(frame.image.pixels.data()), frame).cf;
    ASSERT_EQ(weak.id, 0);
    ASSERT_LT(weak.cf, clean_cf);

    // A better identification keeps its own confidence and is what gets recorded.
    const ARMarkerInfo strong = found(detect(frame.image.pixels.data()), frame);
    ASSERT_EQ(strong.id, 0);
    EXPECT_EQ(strong.cf, clean_cf);

    arDeactivatePatt(0);   // from now on the frames themselves identify nothing
    for (int call = 0; call < 5; ++call) {
        const Detection d = detect(frame.image.pixels.data());
        EXPECT_EQ(d.count, 1);
        const ARMarkerInfo m = found(d, frame);
        EXPECT_EQ(m.id, 0) << "call " << call;
        EXPECT_EQ(m.cf, strong.cf) << "call " << call;
        EXPECT_EQ(m.dir, strong.dir) << "call " << call;
    }
    // The same frame through the driver without history is unidentified.
    const ARMarkerInfo lite = found(detectLite(frame.image.pixels.data()), frame);
    EXPECT_EQ(lite.id, -1);
    EXPECT_EQ(lite.cf, 0.0);
}

TEST_F(HistoryTest, AnInheritedDirectionFollowsTheCornersAsTheMarkerTurns)
{
    found(detect(at(500.0).image.pixels.data()), at(500.0));
    arDeactivatePatt(0);
    std::vector<int> dirs;
    for (double rotation = 15.0; rotation <= 120.0; rotation += 15.0) {
        RenderedFrame frame = at(500.0, 0.0, rotation);
        const ARMarkerInfo inherited = found(detect(frame.image.pixels.data()), frame);
        EXPECT_EQ(inherited.id, 0) << rotation;
        EXPECT_EQ(inherited.dir, expectedDir(inherited, frame.markers[0])) << rotation;
        dirs.push_back(inherited.dir);
    }
    // The contour's first corner moved to another picture corner on the way.
    EXPECT_NE(dirs.front(), dirs.back());
}

TEST_F(HistoryTest, ALostMarkerStaysForTwoCallsUnlessTheLiteDriverRuns)
{
    RenderedFrame frame = at(500.0);
    const ARMarkerInfo seen = found(detect(frame.image.pixels.data()), frame);
    ASSERT_EQ(seen.id, 0);

    // The drivers without history neither age nor show what was lost.
    for (int call = 0; call < 3; ++call) EXPECT_EQ(detectLite(blank_.data()).count, 0);
    for (int call = 0; call < 2; ++call) {
        const Detection d = detect(blank_.data());
        ASSERT_EQ(d.status, 0);
        ASSERT_EQ(d.count, 1) << "call " << call;
        EXPECT_EQ(d.markers[0].id, seen.id);
        EXPECT_EQ(d.markers[0].area, seen.area);
        EXPECT_EQ(d.markers[0].pos[0], seen.pos[0]);
        EXPECT_EQ(d.markers[0].cf, seen.cf);
    }
    EXPECT_EQ(detect(blank_.data()).count, 0);
}

TEST_F(HistoryTest, AFailedLabelingLeavesTheHistoryAlone)
{
    RenderedFrame frame = at(500.0);
    ASSERT_EQ(found(detect(frame.image.pixels.data()), frame).id, 0);
    // Combs of one-pixel teeth on bars every third row: each tooth takes a
    // label, and the combs are large enough to be traced, so none comes back.
    std::vector<ARUint8> dots = blank_;
    for (int y = 0; y < camera_.ysize; ++y)
        for (int x = 0; x < camera_.xsize; ++x)
            if (y % 3 == 1 || (y % 3 == 0 && x % 2 == 0))
                for (int k = 0; k < 3; ++k) dots[(static_cast<size_t>(y) * camera_.xsize + x) * 3 + k] = 0;
    Detection failed;
    failed.count = 5;
    failed.status = arDetectMarker(dots.data(), kThreshold, &failed.markers, &failed.count);
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(failed.count, 0);
    EXPECT_EQ(failed.markers, nullptr);   // left as it was
    // Still two calls to go before the marker is forgotten.
    EXPECT_EQ(detect(blank_.data()).count, 1);
    EXPECT_EQ(detect(blank_.data()).count, 1);
    EXPECT_EQ(detect(blank_.data()).count, 0);
}

struct MoveCase {
    const char *name;
    double distance;
    double offset_x;
    bool same_marker;
};
// At 500 mm the marker covers about 12500 px; its history entry was recorded there.
const MoveCase kMoves[] = {
    {"SlightlyCloser", 500.0 / 1.1, 0.0, true},    // area x 1.21
    {"MuchCloser", 500.0 / 1.25, 0.0, false},      // area x 1.56: beyond the ratio range
    {"MuchFarther", 500.0 * 1.25, 0.0, false},     // area x 0.64
    {"MovedALittle", 500.0, 40.0, true},           // 1600 / 12500 < 0.5
    {"MovedFar", 500.0, 90.0, false},              // 8100 / 12500 > 0.5
};

void PrintTo(const MoveCase &c, std::ostream *os)
{
    *os << c.name;
}

class HistoryMoveTest : public HistoryTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(HistoryMoveTest, OnlyAMarkerOfSimilarSizeAtNearlyTheSamePlaceInherits)
{
    const MoveCase &c = GetParam();
    RenderedFrame first = at(500.0), second = at(c.distance, c.offset_x);
    ASSERT_EQ(found(detect(first.image.pixels.data()), first).id, 0);
    arDeactivatePatt(0);
    const Detection d = detect(second.image.pixels.data());
    ASSERT_GE(d.count, 1);
    // Current markers come before the ones kept from the history.
    EXPECT_EQ(d.markers[0].id, c.same_marker ? 0 : -1);
    // A marker not taken for the remembered one leaves that one in the list.
    EXPECT_EQ(d.count, c.same_marker ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Moves, HistoryMoveTest, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<MoveCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(HistoryTest, StereoCamerasKeepSeparateHistories)
{
    arsParam.xsize = camera_.xsize;
    arsParam.ysize = camera_.ysize;
    for (int i = 0; i < 4; ++i) arsParam.dist_factorL[i] = arsParam.dist_factorR[i] = camera_.dist_factor[i];
    RenderedFrame frame = at(500.0);
    ARUint8 *pixels = frame.image.pixels.data();
    const auto stereo = [&](int LorR) {
        Detection d;
        d.status = arsDetectMarker(pixels, kThreshold, &d.markers, &d.count, LorR);
        return d;
    };
    // Clear both slots, then let only the left camera see the identified marker.
    arDeactivatePatt(0);
    stereo(0);
    stereo(1);
    arActivatePatt(0);
    const Detection left = stereo(1);
    EXPECT_EQ(found(left, frame).id, 0);
    arDeactivatePatt(0);

    const Detection right = stereo(0);
    EXPECT_NE(right.markers, left.markers);
    EXPECT_EQ(found(right, frame).id, -1);

    Detection bad;
    bad.count = 7;
    EXPECT_EQ(arsDetectMarker(pixels, kThreshold, &bad.markers, &bad.count, 2), -1);
    EXPECT_EQ(bad.count, 0);

    const Detection again = stereo(1);
    EXPECT_EQ(again.markers, left.markers);
    EXPECT_EQ(found(again, frame).id, 0);   // inherited from the left slot
    // The variant without history shows the frame as it is, in the camera's records.
    Detection lite;
    EXPECT_EQ(arsDetectMarkerLite(pixels, kThreshold, &lite.markers, &lite.count, 0), 0);
    EXPECT_EQ(lite.markers, right.markers);
    EXPECT_EQ(found(lite, frame).id, -1);
    // The single camera shares the left records but not its history.
    const Detection single = detect(pixels);
    EXPECT_EQ(single.markers, left.markers);
    EXPECT_EQ(found(single, frame).id, -1);
}

// ---- marker records -------------------------------------------------------

TEST(MarkerInfo, RecordsStopAtThirtyAndSkipCandidatesWhoseEdgesCannotBeFitted)
{
    resetIdentification();
    ARParam camera = ourCamera();
    arInitCparam(&camera);
    PlacedMarker placed;
    placed.design = gridDesign(95);
    PoseDescription spec;
    buildPose(camera, spec, placed.pose);
    RenderedFrame frame = renderMarkers(camera, {placed});
    ARUint8 *pixels = frame.image.pixels.data();

    int label_num;
    int *area, *clip, *label_ref;
    double *pos;
    ARInt16 *limage = arLabeling(pixels, kThreshold, &label_num, &area, &pos, &clip, &label_ref);
    ASSERT_NE(limage, nullptr);
    int num;
    ARMarkerInfo2 *candidates =
        arDetectMarker2(limage, label_num, label_ref, area, pos, clip, 100000, 70, 1.0, &num);
    ASSERT_EQ(num, 1);

    // 45 copies of the candidate, every third with two adjacent corners.
    std::vector<ARMarkerInfo2> many(45, candidates[0]);
    for (size_t i = 0; i < many.size(); i += 3) many[i].vertex[1] = many[i].vertex[0] + 1;
    int count = static_cast<int>(many.size());
    ARMarkerInfo *records = arGetMarkerInfo(pixels, many.data(), &count);
    ASSERT_EQ(count, AR_SQUARE_MAX);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].area, candidates[0].area);
        EXPECT_EQ(records[i].vertex[2][0], records[0].vertex[2][0]);
        EXPECT_EQ(records[i].dir, records[0].dir);
    }
    count = 0;
    EXPECT_EQ(arGetMarkerInfo(pixels, many.data(), &count), records);
    EXPECT_EQ(count, 0);
}

// A contour traced through the points of path, closed back to its first point,
// with the path points at corner_at as its four corners.
ARMarkerInfo2 tracedContour(const std::vector<std::array<int, 2>> &path,
                            const std::array<int, 4> &corner_at)
{
    ARMarkerInfo2 c{};
    int n = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        for (int k = 0; k < 4; ++k)
            if (corner_at[k] == static_cast<int>(i)) c.vertex[k] = n;
        const auto &a = path[i], &b = path[(i + 1) % path.size()];
        const int steps = std::max(std::abs(b[0] - a[0]), std::abs(b[1] - a[1]));
        for (int s = 0; s < steps; ++s, ++n) {
            c.x_coord[n] = a[0] + static_cast<int>(std::lround((b[0] - a[0]) * s / double(steps)));
            c.y_coord[n] = a[1] + static_cast<int>(std::lround((b[1] - a[1]) * s / double(steps)));
        }
    }
    c.x_coord[n] = c.x_coord[0];
    c.y_coord[n] = c.y_coord[0];
    c.coord_num = n + 1;
    c.vertex[4] = n;
    c.area = 6000;
    return c;
}

struct ContourCase {
    const char *what;
    double distortion_f;
    std::vector<std::array<int, 2>> path;
    std::array<int, 4> corner_at;
    bool kept;
};
const ContourCase kContours[] = {
    {"a square", 0.0, {{50, 40}, {110, 40}, {110, 100}, {50, 100}}, {0, 1, 2, 3}, true},
    {"a square under strong distortion", 30.0, {{10, 10}, {110, 12}, {108, 110}, {12, 108}},
     {0, 1, 2, 3}, true},
    // Corner 0 sits on a one-pixel jog between two nearly parallel edges,
    // whose lines meet a hundred pixels to its left, outside the frame.
    {"nearly parallel edges at a corner", 0.0,
     {{50, 42}, {100, 42}, {100, 43}, {150, 43}, {150, 100}, {10, 40}, {50, 40}},
     {0, 3, 4, 5}, false},
};

TEST(MarkerInfo, ACandidateIsDroppedWhenAFittedCornerStraysFromItsContourCorner)
{
    for (const auto &c : kContours) {
        resetIdentification();
        ARParam camera = ourCamera(c.distortion_f);
        arInitCparam(&camera);
        std::vector<ARUint8> white(static_cast<size_t>(camera.xsize) * camera.ysize * 3, 255);
        ARMarkerInfo2 candidate = tracedContour(c.path, c.corner_at);
        int count = 1;
        const ARMarkerInfo *records = arGetMarkerInfo(white.data(), &candidate, &count);
        EXPECT_EQ(count, c.kept ? 1 : 0) << c.what << ": corner 0 at (" << records[0].vertex[0][0]
                                         << ", " << records[0].vertex[0][1] << ")";
    }
}

}  // namespace

// ---- frames with more specks than labels ------------------------------------

namespace {

// Our camera at width x height, four markers on dim paper (106 a channel, just
// above the threshold) with sensor noise: the paper breaks up into specks,
// more than 32767 of them from 1920 x 1440 on.
RenderedFrame noisyScene(ARParam &camera, int width, int height, double noise)
{
    ARParam base = ourCamera();
    arParamChangeSize(&base, width, height, &camera);
    const double sides[]   = {0.12, 0.2, 0.3, 0.4};
    const double centres[] = {0.15, 0.45, 0.8, 1.2};
    std::vector<PlacedMarker> placed;
    for (int k = 0; k < 4; k++) {
        PlacedMarker m;
        m.design = gridDesign(0x0660);
        const PoseDescription spec = {camera.mat[0][0] * 80.0 / (sides[k] * height), 0, 0, 0,
                                      centres[k] * height - camera.mat[0][2],
                                      0.5 * height - camera.mat[1][2]};
        buildPose(camera, spec, m.pose);
        placed.push_back(m);
    }
    RenderOptions options;
    options.supersample = 1;
    options.noise_sigma = noise;
    options.white_level = 106;
    return renderMarkers(camera, placed, options);
}

struct NoisyCase {
    int    width, height, proc_mode;
    double noise;
};
const NoisyCase kNoisyCases[] = {
    {1920, 1440, 0, 6.0},
    {3840, 2160, 0, 6.0},
    {3840, 2160, 1, 6.0},
};

}  // namespace

TEST(CrowdedFrames, NoisyHdAnd4kFramesAreDetectedWithEveryMarker)
{
    for (const NoisyCase &c : kNoisyCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " +
                     std::to_string(c.proc_mode));
        ARParam camera;
        RenderedFrame frame = noisyScene(camera, c.width, c.height, c.noise);
        arInitCparam(&camera);
        arImageProcMode = c.proc_mode;
        ARMarkerInfo *markers = nullptr;
        int count = -1;
        const int status = arDetectMarkerLite(frame.image.pixels.data(), kThreshold, &markers, &count);
        arImageProcMode = 0;
        ASSERT_EQ(status, 0);
        for (const MarkerTruth &t : frame.markers) {
            double cx = 0, cy = 0;
            for (const Point2 &p : t.observed) {
                cx += p[0] / 4;
                cy += p[1] / 4;
            }
            bool seen = false;
            for (int i = 0; i < count && !seen; i++)
                seen = std::hypot(markers[i].pos[0] - cx, markers[i].pos[1] - cy) < 3.0;
            EXPECT_TRUE(seen) << "marker at " << cx << ", " << cy;
        }
    }
}

