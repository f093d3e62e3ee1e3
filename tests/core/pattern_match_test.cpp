// Sampling a candidate's interior through its homography, and matching the
// sample against the store in the three modes.
#include <AR/ar.h>
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "pattern_testing.h"
#include "scratch_path.h"

using namespace velmora;

namespace {

using Sample = ARUint8[AR_PATT_SIZE][AR_PATT_SIZE][3];

// What arGetCode reports: slot, direction and confidence. Two outcomes carry no match: id -1, dir
// -1, cf 0.0, and id 0, dir 0, cf -1.0. The second shares its id with slot 0, so cf must be read
// as well.
struct Code {
    int id, dir;
    double cf;
};

class MatchTest : public ::testing::Test {
protected:
    // Image size, modes and loaded templates are global to the library, so a reset on both sides
    // of each test keeps one from affecting the next.
    void SetUp() override { resetIdentification(); }
    void TearDown() override
    {
        resetIdentification();
        removeScratchFiles();
    }

    // The sampling calls get a bare pixel pointer and no size; the dimensions come from these
    // globals, so this has to run before arGetPatt or arGetCode.
    void use(RgbImage &image)
    {
        arImXsize = image.width;
        arImYsize = image.height;
    }

    int load(const MarkerDesign &design, const std::string &name)
    {
        const std::string path = scratchPath(name + ".patt");
        writePatternFile(path, designBlocks(design));
        return arLoadPatt(path.c_str());
    }

    // Starts the corner list at another corner to imitate a turned marker: start 1 gives vertices
    // 1, 2, 3, 0. For a match the tests expect dir to equal start.
    Code identify(SquareFrame &frame, int start = 0)
    {
        use(frame.image);
        int vertex[4];
        for (int k = 0; k < 4; ++k) vertex[k] = (start + k) % 4;
        Code code;
        arGetCode(frame.image.pixels.data(), frame.x_coord.data(), frame.y_coord.data(), vertex,
                  &code.id, &code.dir, &code.cf);
        return code;
    }
};

// The same seed gives the same picture on every platform, since the output of mt19937 is fixed by
// the C++ standard. Random bytes leave no symmetry that could hide a wrong turn or swapped
// channels.
MarkerDesign randomPicture(uint32_t seed)
{
    std::mt19937 rng(seed);
    PatternBlock block;
    for (auto &row : block)
        for (auto &sample : row)
            for (auto &value : sample) value = static_cast<uint8_t>(rng() % 256);
    uint8_t raw[kPatternSide][kPatternSide][3];
    for (int r = 0; r < kPatternSide; ++r)
        for (int c = 0; c < kPatternSide; ++c)
            for (int p = 0; p < 3; ++p) raw[r][c][p] = block[r][c][p];
    return patternBlockDesign(raw);
}

TEST_F(MatchTest, SamplesTheMiddleHalfFromEachStartingCorner)
{
    const MarkerDesign design = randomPicture(7);
    SquareFrame frame = squareFrame(design);
    use(frame.image);
    for (int start = 0; start < 4; ++start) {
        int vertex[4];
        for (int k = 0; k < 4; ++k) vertex[k] = (start + k) % 4;
        Sample sample;
        ASSERT_EQ(arGetPatt(frame.image.pixels.data(), frame.x_coord.data(), frame.y_coord.data(),
                            vertex, sample), 0);
        const PatternBlock expected = sampledDesign(design, start);
        int wrong = 0;
        for (int r = 0; r < kPatternSide; ++r)
            for (int c = 0; c < kPatternSide; ++c)
                for (int p = 0; p < 3; ++p) wrong += sample[r][c][p] != expected[r][c][p];
        EXPECT_EQ(wrong, 0) << "start corner " << start;
    }
}

// A frame whose red byte is the pixel's x and green byte its y, holding an
// upright square of the given side; every cell average then shows where its
// grid points fell.
struct GridCase {
    int side;
    int mode;      // arImageProcMode
    int samples;   // expected grid points per side
};
// Half-resolution mode needs twice the side for the same grid: 32 points come from a side of 40 in
// mode 0 and of 80 in mode 1.
const GridCase kGridCases[] = {
    {30, 0, 16}, {40, 0, 32}, {80, 0, 64}, {40, 1, 16}, {80, 1, 32}, {160, 1, 64},
};

// Cell c's expected average coordinate along one side starting at `first`.
int expectedAverage(int first, int side, int samples, int mode, int cell)
{
    // Points sit at the centres of equal steps across the middle half of the side, from 0.25 to
    // 0.75. With first 40, side 40, 16 samples and 16 cells, cell 1 has its point at 40 + 40 *
    // 0.296875 = 51.875, cut to 51; mode 1 then rounds odd numbers up, giving 52.
    const int per_cell = samples / kPatternSide;
    int sum = 0;
    for (int i = cell * per_cell; i < (cell + 1) * per_cell; ++i) {
        int x = static_cast<int>(first + side * (0.25 + 0.5 * (i + 0.5) / samples));
        if (mode == 1) x = (x + 1) / 2 * 2;
        sum += x;
    }
    return sum / per_cell;
}

TEST_F(MatchTest, GridGrowsWithTheMarkerAndSnapsToEvenPixelsAtHalfResolution)
{
    constexpr int kSize = 256, kLeft = 40, kTop = 50;
    RgbImage image{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 3)};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            image.pixels[(y * kSize + x) * 3]     = static_cast<uint8_t>(x);
            image.pixels[(y * kSize + x) * 3 + 1] = static_cast<uint8_t>(y);
        }
    use(image);
    for (const GridCase &c : kGridCases) {
        arImageProcMode = c.mode;
        int xs[4] = {kLeft, kLeft + c.side, kLeft + c.side, kLeft};
        int ys[4] = {kTop, kTop, kTop + c.side, kTop + c.side};
        int vertex[4] = {0, 1, 2, 3};
        Sample sample;
        ASSERT_EQ(arGetPatt(image.pixels.data(), xs, ys, vertex, sample), 0);
        for (int cell = 0; cell < kPatternSide; ++cell) {
            // The frame is written red first and the sample is read blue first, so x, put in byte
            // 0, comes back in channel 2, while green stays in the middle.
            EXPECT_EQ(sample[0][cell][2], expectedAverage(kLeft, c.side, c.samples, c.mode, cell))
                << "side " << c.side << " mode " << c.mode << " column " << cell;
            EXPECT_EQ(sample[cell][0][1], expectedAverage(kTop, c.side, c.samples, c.mode, cell))
                << "side " << c.side << " mode " << c.mode << " row " << cell;
            // With one point per cell the value is the snapped coordinate itself, hence even. An
            // average over more points may be odd, as 50 and 52 give 51.
            if (c.mode == 1 && c.samples == 16) {
                EXPECT_EQ(sample[0][cell][2] % 2, 0);
            }
        }
    }
}

TEST_F(MatchTest, GridPointsOutsideTheImageCountAsBlack)
{
    // The square's left half hangs off the frame; its interior is white.
    SquareFrame frame = squareFrame(gridDesign(0), 200, 200, -64, 30);
    use(frame.image);
    int vertex[4] = {0, 1, 2, 3};
    Sample sample;
    ASSERT_EQ(arGetPatt(frame.image.pixels.data(), frame.x_coord.data(), frame.y_coord.data(),
                        vertex, sample), 0);
    // Points at x = -0.5 truncate to column 0 and are inside: one of cell 7's four.
    for (int cell = 0; cell < kPatternSide; ++cell) {
        // Cell 7 averages three black points and one white one, 255 / 4 = 63 in integer division;
        // cells left of it are wholly outside the image, cells right of it wholly white.
        const int expected = cell < 7 ? 0 : cell == 7 ? 255 / 4 : 255;
        EXPECT_EQ(sample[5][cell][0], expected) << "column " << cell;
    }
}

struct BadCorners {
    const char *name;
    int xs[4], ys[4];
    // False means the corners collapse to a point or a line and sampling must return -1. True only
    // asks that the calls come back; the sampling status and the match are left unchecked.
    bool samples;
};
const BadCorners kBadCorners[] = {
    {"one point", {50, 50, 50, 50}, {50, 50, 50, 50}, false},
    {"two points", {50, 90, 90, 50}, {50, 50, 50, 50}, false},
    {"far beyond int", {0, INT_MAX, INT_MAX, 0}, {0, 0, INT_MAX, INT_MAX}, true},
    {"negative extremes", {INT_MIN, -1, -1, INT_MIN}, {INT_MIN, INT_MIN, -1, -1}, true},
    {"horizon inside", {10, 190, 101, 99}, {10, 10, 60, 60}, true},
};

TEST_F(MatchTest, DegenerateCornersFailAndExtremeOnesStayInsideTheFrame)
{
    SquareFrame frame = squareFrame(gridDesign(95));
    use(frame.image);
    ASSERT_EQ(load(gridDesign(95), "bad_corners"), 0);
    for (const BadCorners &c : kBadCorners) {
        int xs[4], ys[4], vertex[4] = {0, 1, 2, 3};
        std::copy(c.xs, c.xs + 4, xs);
        std::copy(c.ys, c.ys + 4, ys);
        Sample sample;
        const int status = arGetPatt(frame.image.pixels.data(), xs, ys, vertex, sample);
        if (!c.samples) {
            EXPECT_EQ(status, -1) << c.name;
        }
        int id, dir;
        double cf;
        // arGetCode returns 0 even when sampling fails; the failure shows in the confidence of
        // -1.0, as for a uniform interior.
        EXPECT_EQ(arGetCode(frame.image.pixels.data(), xs, ys, vertex, &id, &dir, &cf), 0);
        if (!c.samples) {
            EXPECT_EQ(id, 0) << c.name;
            EXPECT_EQ(dir, 0) << c.name;
            EXPECT_EQ(cf, -1.0) << c.name;
        }
    }
}

TEST_F(MatchTest, FindsTheTemplateAndDirectionInBothCorrelationModes)
{
    ASSERT_EQ(load(gridDesign(95), "95"), 0);
    ASSERT_EQ(load(gridDesign(0x1E2D), "1e2d"), 1);
    for (int mode : {0, 1}) {
        arTemplateMatchingMode = mode;
        for (int slot = 0; slot < 2; ++slot) {
            SquareFrame frame = squareFrame(gridDesign(slot == 0 ? 95 : 0x1E2D));
            for (int start = 0; start < 4; ++start) {
                const Code code = identify(frame, start);
                EXPECT_EQ(code.id, slot) << "mode " << mode << " start " << start;
                EXPECT_EQ(code.dir, start) << "mode " << mode << " start " << start;
                EXPECT_NEAR(code.cf, 1.0, 1e-12) << "mode " << mode;
            }
        }
    }
}

TEST_F(MatchTest, ConfidenceIgnoresBrightnessAndContrast)
{
    ASSERT_EQ(load(gridDesign(95), "95"), 0);
    MarkerDesign dim = gridDesign(95);
    // Dark cells become 60 and the rest 190, a shift and a scaling of the values that correlation
    // about the mean cancels out.
    for (Rgb &cell : dim.picture) cell = cell[0] == 0 ? Rgb{60, 60, 60} : Rgb{190, 190, 190};
    SquareFrame frame = squareFrame(dim);
    const Code code = identify(frame, 1);
    EXPECT_EQ(code.id, 0);
    EXPECT_EQ(code.dir, 1);
    EXPECT_NEAR(code.cf, 1.0, 1e-3);
}

TEST_F(MatchTest, GreyModeIgnoresHueAndColourModeDoesNot)
{
    MarkerDesign redBlue = gridDesign(95), blueRed = gridDesign(95);
    // Light cells alternate between pure red and pure blue, swapped between the two designs. Both
    // colours have the channel sum 255, so the pictures are equal in grey and differ only in
    // colour.
    for (size_t i = 0; i < redBlue.picture.size(); ++i) {
        const bool dark = redBlue.picture[i][0] == 0;
        redBlue.picture[i] = dark ? Rgb{0, 0, 0} : (i % 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255});
        blueRed.picture[i] = dark ? Rgb{0, 0, 0} : (i % 2 ? Rgb{0, 0, 255} : Rgb{255, 0, 0});
    }
    ASSERT_EQ(load(redBlue, "red_blue"), 0);
    SquareFrame frame = squareFrame(blueRed);
    arTemplateMatchingMode = 1;
    EXPECT_NEAR(identify(frame).cf, 1.0, 1e-12);
    arTemplateMatchingMode = 0;
    EXPECT_LT(identify(frame).cf, 0.9);
}

// Each case must give the same result from all four corners and in both correlation modes, so
// expected holds a single direction.
struct OutcomeCase {
    const char *name;
    uint16_t stored;    // the design loaded into slot 0
    uint16_t shown;     // the frame's design
    bool loaded;
    bool active;
    Code expected;
};
// 0x6996 looks the same after a quarter turn, so its inverse anticorrelates in every direction.
const OutcomeCase kOutcomes[] = {
    {"uniform interior", 95, 0x0000, true, true, {0, 0, -1.0}},
    {"uniform dark interior", 95, 0xFFFF, true, true, {0, 0, -1.0}},
    {"no template", 95, 95, false, true, {-1, -1, 0.0}},
    {"only inactive", 95, 95, true, false, {-1, -1, 0.0}},
    {"inverse picture", 0x6996, 0x9669, true, true, {-1, -1, 0.0}},
};

TEST_F(MatchTest, ReportsUnidentifiedAndUniformCandidates)
{
    for (int mode : {0, 1}) {
        for (const OutcomeCase &c : kOutcomes) {
            // The reset must come before the mode is set, or the mode would be lost. It also
            // empties the store, so that each load lands in slot 0, the slot deactivated below.
            resetIdentification();   // sets the matching mode back to colour
            arTemplateMatchingMode = mode;
            if (c.loaded) {
                ASSERT_EQ(load(gridDesign(c.stored), "stored"), 0);
            }
            if (!c.active) arDeactivatePatt(0);
            SquareFrame frame = squareFrame(gridDesign(c.shown));
            for (int start = 0; start < 4; ++start) {
                const Code code = identify(frame, start);
                EXPECT_EQ(code.id, c.expected.id) << c.name << " mode " << mode;
                EXPECT_EQ(code.dir, c.expected.dir) << c.name << " mode " << mode;
                EXPECT_EQ(code.cf, c.expected.cf) << c.name << " mode " << mode;
            }
        }
    }
}

}  // namespace
