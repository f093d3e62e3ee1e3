// markers print: a printable marker reaches its file whole, or the tool fails
// with a message and leaves no file behind, not even a partial one.
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "png_image.h"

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

// A board with one marker turned, written with absolute pattern paths.
struct BoardPlace {
    const char *pattern;
    double x, y, angle;
};
constexpr BoardPlace kBoard[] = {{"4x4_6900", -40, 40, 0}, {"4x4_7723", 45, 40, 30},
                                 {"4x4_11143", -40, -45, 90}, {"4x4_13506", 40, -40, 0}};
constexpr double kBoardWidth = 60.0;
const std::string kDataDir = std::string(VELMORA_SOURCE_DIR) + "/Data/";

std::string writeBoardFile(const std::string &name, double spread)
{
    std::string markers;
    for (const BoardPlace &m : kBoard) {
        char entry[512];
        std::snprintf(entry, sizeof entry, "%s{\"pattern\": \"%s%s.patt\", \"width\": %g, \"center\": [%g, %g], \"angle\": %g}",
                      markers.empty() ? "" : ", ", kDataDir.c_str(), m.pattern, kBoardWidth, spread * m.x,
                      spread * m.y, m.angle);
        markers += entry;
    }
    const std::string path = scratchPath(name + ".json");
    std::ofstream(path) << "{\"name\": \"" << name << "\", \"markers\": [" << markers << "]}";
    return path;
}

// The printed PNG read back by our detector, through a camera that sees it
// square on: each square's centre, in millimetres at the file's resolution,
// lies where the board file puts it, relative to the first marker's.
TEST(MarkersTool, PrintedBoardReadsBackAsItsFile)
{
    constexpr double kDpi = 100.0;   // squares within the default largest area
    const std::string board = writeBoardFile("desk", 1.0), png = scratchPath("desk.png");
    const ToolRun run = runTool(VELMORA_MARKERS, {"print", "--board", board, "--dpi", "100", png});
    ASSERT_EQ(run.status, 0) << run.err;
    RgbImage image;
    ASSERT_TRUE(readPng(png, image));

    std::unique_ptr<ARTracker, void (*)(ARTracker *)> tracker(arTrackerCreate(), arTrackerDestroy);
    ARParam camera{};
    camera.xsize = image.width;
    camera.ysize = image.height;
    const double f = 2.0 * image.width;
    const double mat[3][4] = {{f, 0, image.width / 2.0, 0}, {0, f, image.height / 2.0, 0}, {0, 0, 1, 0}};
    std::copy(&mat[0][0], &mat[0][0] + 12, &camera.mat[0][0]);
    camera.dist_factor[0] = image.width / 2.0;
    camera.dist_factor[1] = image.height / 2.0;
    camera.dist_factor[3] = 1.0;
    ASSERT_EQ(arTrackerSetCamera(tracker.get(), &camera), AR_TRACKER_OK) << arTrackerLastError(tracker.get());
    ASSERT_GE(arTrackerLoadBoard(tracker.get(), board.c_str()), 0) << arTrackerLastError(tracker.get());
    ARBoardInfo info;
    ASSERT_EQ(arTrackerGetBoard(tracker.get(), 0, &info), AR_TRACKER_OK);
    const ARTrackerFrame frame = {image.pixels.data(), image.width, image.height,
                                  static_cast<ptrdiff_t>(image.width) * 3, AR_PIXEL_FORMAT_RGB};
    ARMarkerInfo *found = nullptr;
    int count = 0;
    ASSERT_EQ(arTrackerDetect(tracker.get(), &frame, &found, &count), AR_TRACKER_OK);

    std::vector<std::array<double, 2>> centres;   // mm, y up, by board marker
    for (int i = 0; i < info.marker_num; ++i) {
        const ARMarkerInfo *m = nullptr;
        for (int j = 0; j < count; ++j)
            if (found[j].id == info.marker[i].patt_id && found[j].cf > 0.9) m = &found[j];
        ASSERT_NE(m, nullptr) << kBoard[i].pattern << " is not read back";
        double x = 0, y = 0;
        for (const auto &v : m->vertex) x += v[0] / 4, y += v[1] / 4;
        centres.push_back({x * 25.4 / kDpi, -y * 25.4 / kDpi});
        // Its own top-left corner where the turn puts (-w/2, w/2): the angle goes counter-clockwise.
        const double *first = m->vertex[(4 - m->dir) % 4];
        const double a = kBoard[i].angle * M_PI / 180.0, h = kBoardWidth / 2;
        EXPECT_NEAR(first[0] * 25.4 / kDpi - centres[i][0], -h * std::cos(a) - h * std::sin(a), 0.5) << kBoard[i].pattern;
        EXPECT_NEAR(-first[1] * 25.4 / kDpi - centres[i][1], -h * std::sin(a) + h * std::cos(a), 0.5) << kBoard[i].pattern;
    }
    for (size_t i = 1; i < centres.size(); ++i) {
        EXPECT_NEAR(centres[i][0] - centres[0][0], kBoard[i].x - kBoard[0].x, 0.3) << kBoard[i].pattern;
        EXPECT_NEAR(centres[i][1] - centres[0][1], kBoard[i].y - kBoard[0].y, 0.3) << kBoard[i].pattern;
    }

    for (const char *page : {"big.pdf", "big.png"}) {
        const ToolRun big = runTool(VELMORA_MARKERS, {"print", "--board", writeBoardFile("wall", 3.0), scratchPath(page)});
        EXPECT_EQ(big.status, 1) << page;
        EXPECT_NE(big.err.find("board \"wall\""), std::string::npos) << big.err;
        EXPECT_NE(big.err.find("does not fit on the A4 page"), std::string::npos) << big.err;
    }
}

}  // namespace
}  // namespace velmora
