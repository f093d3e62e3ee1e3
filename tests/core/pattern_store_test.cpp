// The template store: slot numbering, pattern-file reading and its errors,
// activation, and the principal-component rebuild as matching sees them.
#include <AR/ar.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pattern_testing.h"
#include "scratch_path.h"

using namespace velmora;

namespace {

std::string tempPath(const std::string &name)
{
    return scratchPath(name);
}

// A pattern file of one 4 x 4 grid design, and a frame showing that design.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { resetIdentification(); }
    void TearDown() override
    {
        resetIdentification();
        removeScratchFiles();
    }

    std::string designFile(uint16_t code)
    {
        const std::string path = tempPath("design_" + std::to_string(code) + ".patt");
        writePatternFile(path, designBlocks(gridDesign(code)));
        return path;
    }

    // Identifies the frame's square, sampled from picture corner `start`.
    void identify(uint16_t code, int start, int &id, int &dir, double &cf)
    {
        SquareFrame frame = squareFrame(gridDesign(code));
        arImXsize = frame.image.width;
        arImYsize = frame.image.height;
        int vertex[4];
        for (int k = 0; k < 4; ++k) vertex[k] = (start + k) % 4;
        arGetCode(frame.image.pixels.data(), frame.x_coord.data(), frame.y_coord.data(), vertex,
                  &id, &dir, &cf);
    }

    int loadedSlot(uint16_t code)
    {
        int id, dir;
        double cf;
        identify(code, 0, id, dir, cf);
        return id;
    }
};

TEST_F(StoreTest, LoadsIntoTheLowestFreeSlotAndRefusesWhenFull)
{
    const std::string path = designFile(95);
    for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(arLoadPatt(path.c_str()), slot);
    EXPECT_EQ(arFreePatt(3), 1);
    EXPECT_EQ(arFreePatt(3), -1);
    EXPECT_EQ(arLoadPatt(path.c_str()), 3);
    for (int slot = 6; slot < AR_PATT_NUM_MAX; ++slot) ASSERT_EQ(arLoadPatt(path.c_str()), slot);

    // A full store refuses before it looks at the file.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(arLoadPatt(tempPath("no_such_file").c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(StoreTest, SlotOperationsOnFreeOrForeignSlotsFail)
{
    for (int patno : {0, 7, 49, -1, 50}) {
        EXPECT_EQ(arFreePatt(patno), -1) << patno;
        EXPECT_EQ(arActivatePatt(patno), -1) << patno;
        EXPECT_EQ(arDeactivatePatt(patno), -1) << patno;
    }
    // Activation requests did not load anything: the next load still gets slot 0.
    EXPECT_EQ(arLoadPatt(designFile(95).c_str()), 0);
}

struct FileCase {
    const char *name;
    std::string content;
    bool loads;
    const char *message;   // on standard output, when it fails
};

std::string values(int count, const std::string &value = "128")
{
    std::string text;
    for (int i = 0; i < count; ++i) text += value + (i % 16 == 15 ? "\n" : " ");
    return text;
}

const char kReadError[] = "Pattern Data read error!!\n";

TEST_F(StoreTest, ReadsWhitespaceSeparatedIntegersAndReportsBadFiles)
{
    const FileCase cases[] = {
        {"short", values(3071), false, kReadError},
        {"empty", "", false, kReadError},
        {"letter", values(100) + "x" + values(3000), false, kReadError},
        {"digits_then_letters", values(100) + "12ab" + values(3000), false, kReadError},
        {"too_large", values(10) + "801 " + values(3061), false, kReadError},
        {"too_small", values(10) + "-801 " + values(3061), false, kReadError},
        {"huge", values(10) + "99999999999999999999 " + values(3061), false, kReadError},
        {"exact", values(3072), true, ""},
        {"trailing_text", values(3072) + " 7 junk\n", true, ""},
        {"one_line", [] { std::string s; for (int i = 0; i < 3072; ++i) s += "+3\t"; return s; }(),
         true, ""},
        {"range_ends", values(1536, "-800") + values(1536, "800"), true, ""},
    };
    for (const FileCase &c : cases) {
        const std::string path = tempPath(std::string("case_") + c.name);
        std::ofstream(path) << c.content;
        ::testing::internal::CaptureStdout();
        const int slot = arLoadPatt(path.c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.loads ? "" : c.message) << c.name;
        EXPECT_EQ(slot, c.loads ? 0 : -1) << c.name;
        // A failed load leaves its slot free.
        EXPECT_EQ(arLoadPatt(designFile(95).c_str()), c.loads ? 1 : 0) << c.name;
        resetIdentification();
    }
}

TEST_F(StoreTest, MissingFileOrDirectoryFails)
{
    const std::string missing = tempPath("missing.patt");
    std::remove(missing.c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(arLoadPatt(missing.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\"" + missing + "\" not found!!\n");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(arLoadPatt(::testing::TempDir().c_str()), -1);
    EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(arLoadPatt(designFile(95).c_str()), 0);
}

TEST_F(StoreTest, InactiveSlotsAreSkippedAndTheLowerOfTwoEqualTemplatesWins)
{
    const std::string path = designFile(95);
    ASSERT_EQ(arLoadPatt(designFile(0x1234).c_str()), 0);
    ASSERT_EQ(arLoadPatt(path.c_str()), 1);
    ASSERT_EQ(arLoadPatt(path.c_str()), 2);
    EXPECT_EQ(loadedSlot(95), 1);
    EXPECT_EQ(arDeactivatePatt(1), 1);
    EXPECT_EQ(arDeactivatePatt(1), 1);
    EXPECT_EQ(loadedSlot(95), 2);
    EXPECT_EQ(arDeactivatePatt(2), 1);
    // Only the other design is left active; it correlates too weakly to be reported.
    int id, dir;
    double cf;
    identify(95, 0, id, dir, cf);
    EXPECT_NE(id, 1);
    EXPECT_NE(id, 2);
    EXPECT_EQ(arActivatePatt(1), 1);
    EXPECT_EQ(loadedSlot(95), 1);
    // Freeing below an inactive slot keeps the walk on the loaded slots.
    EXPECT_EQ(arFreePatt(0), 1);
    EXPECT_EQ(loadedSlot(95), 1);
}

// Designs with little correlation among their directions.
const uint16_t kDesigns[] = {95, 0x1E2D, 0x8C32, 0x6A0F, 0x3B48, 0xC5A7};

TEST_F(StoreTest, PrincipalComponentMatchingNeedsARebuildWithFourTemplates)
{
    for (uint16_t code : kDesigns) ASSERT_GE(arLoadPatt(designFile(code).c_str()), 0);
    arMatchingPCAMode = 1;
    const auto expectAllFound = [&](int count, const char *when) {
        for (int slot = 0; slot < count; ++slot)
            for (int start = 0; start < 4; ++start) {
                int id, dir;
                double cf;
                identify(kDesigns[slot], start, id, dir, cf);
                EXPECT_EQ(id, slot) << when << " design " << slot << " from corner " << start;
                EXPECT_EQ(dir, start) << when << " design " << slot;
                EXPECT_NEAR(cf, 1.0, 1e-9) << when << " design " << slot;
            }
    };
    expectAllFound(6, "before any rebuild");          // plain colour correlation
    EXPECT_EQ(arFreePatt(5), 1);                      // rebuild with five templates
    expectAllFound(5, "after the rebuild");

    // A template loaded after the rebuild has no components yet: plain
    // correlation finds it, the component space sees its nearest old neighbour.
    const uint16_t near95 = 95 ^ 0x0100;
    ASSERT_EQ(arLoadPatt(designFile(near95).c_str()), 5);
    EXPECT_EQ(loadedSlot(near95), 0);
    arMatchingPCAMode = 0;
    EXPECT_EQ(loadedSlot(near95), 5);
    arMatchingPCAMode = 1;
    EXPECT_EQ(arFreePatt(5), 1);
    EXPECT_EQ(arFreePatt(4), 1);
    EXPECT_EQ(arFreePatt(3), 1);                      // three left: correlation again
    expectAllFound(3, "with three templates");
}

TEST_F(StoreTest, UniformTemplateNeverMatches)
{
    const std::string path = tempPath("uniform.patt");
    std::ofstream(path) << values(3072, "200");
    ASSERT_EQ(arLoadPatt(path.c_str()), 0);
    int id, dir;
    double cf;
    identify(95, 0, id, dir, cf);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(dir, -1);
    EXPECT_EQ(cf, 0.0);
}

}  // namespace
