// markers print: a printable marker reaches its file whole, or the tool fails
// with a message and leaves no file behind, not even a partial one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_path.h"
#include "tool_run.h"

namespace velmora {
namespace {

// Smaller than any marker file, larger than any message: writes of a file
// fail beyond it as they would on a full disk.
constexpr rlim_t kFullDisk = 256;

struct OutputCase {
    const char *extension;
    const char *start;   // what the file starts with
};

const OutputCase kOutputs[] = {
    {"png", "\x89PNG"},
    {"svg", "<?xml"},
    {"pdf", "%PDF"},
};

// The paths in the scratch directory that start with `stem`: the file and
// whatever temporary files were made for it.
std::vector<std::string> pathsStartingWith(const std::string &stem)
{
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(::testing::TempDir())) {
        if (entry.path().string().rfind(stem, 0) == 0) paths.push_back(entry.path().string());
    }
    return paths;
}

TEST(MarkersTool, AFailedWriteLeavesTheOlderFileAndNoOther)
{
    for (const auto &c : kOutputs) {
        SCOPED_TRACE(c.extension);
        removeScratchFiles();
        const std::string out = scratchPath(std::string("marker.") + c.extension);
        ASSERT_TRUE(writeFile(out, "older"));
        RunSetting full;
        full.file_limit = kFullDisk;
        const ToolRun failed = runTool(VELMORA_MARKERS, {"print", "--code", "95", out}, full);
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find(out + ": "), std::string::npos) << failed.err;
        EXPECT_EQ(failed.out, "") << "nothing is said to be written";
        EXPECT_EQ(fileBytes(out), "older");
        EXPECT_EQ(pathsStartingWith(out), std::vector<std::string>{out});

        const ToolRun written = runTool(VELMORA_MARKERS, {"print", "--code", "95", out});
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(fileBytes(out).rfind(c.start, 0), 0u);
    }
    removeScratchFiles();
}

// The page the options name, and a caption that says which design it is.
TEST(MarkersTool, PrintedPagesHaveTheirPaperAndNameTheirDesign)
{
    const std::string pattern = std::string(VELMORA_SOURCE_DIR) + "/Data/4x4_95.patt";
    const struct { std::vector<std::string> args; const char *media_box; const char *caption; } kCases[] = {
        {{"--code=95", "--paper=letter"}, "/MediaBox [0 0 612.0000 792.0000]", "(code 95, 80 mm) Tj"},
        {{"--code", "0x5f", "--side", "50"}, "/MediaBox [0 0 595.2756 841.8898]", "(code 95, 50 mm) Tj"},
        {{"--pattern=" + pattern, "--paper", "a4"}, "/MediaBox [0 0 595.2756 841.8898]", "(4x4_95, 80 mm) Tj"},
    };
    const std::string out = scratchPath("marker.pdf");
    for (const auto &c : kCases) {
        std::vector<std::string> args = {"print"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(out);
        const ToolRun run = runTool(VELMORA_MARKERS, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string pdf = fileBytes(out);
        EXPECT_NE(pdf.find(c.media_box), std::string::npos) << c.caption;
        EXPECT_NE(pdf.find(c.caption), std::string::npos) << c.caption;
    }
    removeScratchFiles();
}

}  // namespace
}  // namespace velmora
