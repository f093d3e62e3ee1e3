// velmora-track on rendered frames: its reports against the frames' truth,
// under each way of choosing templates and processing, and its error paths.
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "json_lines.h"
#include "png_image.h"
#include "render.h"
#include "scratch_path.h"
#include "tool_run.h"

namespace velmora {
namespace {

using nlohmann::json;

const std::string kData = std::string(VELMORA_SOURCE_DIR) + "/Data/";
const std::string kCamera = kData + "camera_para.dat";
const std::string kPattern = kData + "4x4_95.patt";
constexpr int kMaxSide = 8192;   // the tool's largest frame side

// The accuracy the pose work promises on clean frames.
constexpr double kTranslationShare = 0.03;   // of the distance
constexpr double kRotationDeg      = 3.0;
constexpr double kCornerPx         = 2.0;

const PoseDescription kPoses[] = {
    {400.0, 0.0, 0.0, 0.0, 0.0, 0.0},          // frontal, near
    {600.0, 40.0, 30.0, 20.0, 0.0, 0.0},       // tilted and turned
    {1000.0, 20.0, 0.0, -70.0, 60.0, -40.0},   // far, off centre
    {350.0, 55.0, 90.0, 135.0, -30.0, 20.0},   // steep
};

struct Scene {
    std::vector<std::string> files;   // one PNG per pose
    std::vector<MarkerTruth> truth;
    std::string ppm;                  // the first frame again, as a PPM
};

bool writePpm(const std::string &path, const RgbImage &image)
{
    std::string bytes = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    bytes.append(image.pixels.begin(), image.pixels.end());
    return writeFile(path, bytes);
}

// Scratch files shared by the suite's cases, made before any case runs; CTest
// runs each case in a process of its own, several at once, so the names carry
// the process id.
std::string suitePath(const std::string &name)
{
    return ::testing::TempDir() + "TrackTool_" + std::to_string(getpid()) + "_" + name;
}

Scene renderScene()
{
    Scene scene;
    const ARParam camera = ourCamera();
    PlacedMarker marker;
    EXPECT_TRUE(loadPatternDesign(kPattern, marker.design));
    for (size_t i = 0; i < std::size(kPoses); ++i) {
        buildPose(camera, kPoses[i], marker.pose);
        const RenderedFrame frame = renderMarkers(camera, {marker});
        scene.files.push_back(suitePath("pose" + std::to_string(i) + ".png"));
        EXPECT_TRUE(writePng(scene.files.back(), frame.image));
        scene.truth.push_back(frame.markers[0]);
        if (i == 0) {
            scene.ppm = suitePath("pose0.ppm");
            EXPECT_TRUE(writePpm(scene.ppm, frame.image));
        }
    }
    return scene;
}

// Runs the tool on the scene's frames with our camera and extra options.
ToolRun track(const std::vector<std::string> &options, const std::vector<std::string> &inputs)
{
    std::vector<std::string> args = {"--camera", kCamera};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    return runTool(VELMORA_TRACK, args);
}

double rotationErrorDeg(const json &trans, const double truth[3][4])
{
    double trace = 0.0;   // of R * truth^T
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += trans[i][k].get<double>() * truth[i][k];
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

// Checks that each true corner has a reported vertex within `tolerance` px
// (in any order: which corner comes first depends on the marker's direction).
void expectCornersNear(const json &marker, const MarkerTruth &truth, double tolerance)
{
    for (const Point2 &corner : truth.ideal) {
        double nearest = 1e9;
        for (const json &v : marker["vertex"])
            nearest = std::min(nearest, std::hypot(v[0].get<double>() - corner[0],
                                                   v[1].get<double>() - corner[1]));
        EXPECT_LT(nearest, tolerance);
    }
}

// Checks one reported marker against the truth: its pose and its corners.
void expectMatchesTruth(const json &marker, const MarkerTruth &truth)
{
    ASSERT_TRUE(marker.contains("trans")) << marker;
    const json &trans = marker["trans"];
    const double distance = std::hypot(truth.pose[0][3], truth.pose[1][3], truth.pose[2][3]);
    const double dt = std::hypot(trans[0][3].get<double>() - truth.pose[0][3],
                                 trans[1][3].get<double>() - truth.pose[1][3],
                                 trans[2][3].get<double>() - truth.pose[2][3]);
    EXPECT_LT(dt, kTranslationShare * distance);
    EXPECT_LT(rotationErrorDeg(trans, truth.pose), kRotationDeg);
    expectCornersNear(marker, truth, kCornerPx);
}

// The one marker of template `id` in a frame's report.
const json *markerOf(const json &frame, int id)
{
    for (const json &m : frame["markers"])
        if (m["id"] == id) return &m;
    return nullptr;
}

// A successful run that reported one frame, with the marker where the truth has it.
void expectOneFrameShowing(const ToolRun &run, const MarkerTruth &truth)
{
    ASSERT_EQ(run.status, 0) << run.err;
    const auto frames = jsonLines(run.out);
    ASSERT_EQ(frames.size(), 1u);
    const json *marker = markerOf(frames[0], 0);
    ASSERT_NE(marker, nullptr) << frames[0];
    expectMatchesTruth(*marker, truth);
}

class TrackTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scene = new Scene(renderScene()); }
    static void TearDownTestSuite()
    {
        for (const auto &file : scene->files) std::remove(file.c_str());
        std::remove(scene->ppm.c_str());
        delete scene;
    }
    static Scene *scene;
};
Scene *TrackTool::scene = nullptr;

struct OptionCase {
    const char *label;
    std::vector<std::string> options;
};

TEST_F(TrackTool, ReportsMatchTheTruthUnderEveryWayOfRunning)
{
    const std::string objects = scratchPath("objects");
    ASSERT_TRUE(writeFile(objects, "# one object\n1\n\nmarker\n" + kPattern + "\n80.0\n0.0 0.0\n"));
    const OptionCase cases[] = {
        {"one pattern", {"--pattern", kPattern}},
        {"default pattern width", {"--pattern", kPattern, "--width", "80"}},
        {"object data file", {"--objects", objects}},
        {"corner refinement", {"--pattern", kPattern, "--refine"}},
        {"contour corners", {"--pattern", kPattern, "--no-refine"}},
        {"flips avoided", {"--pattern", kPattern, "--avoid-flips"}},
        // Not --cont: continuing a pose across unrelated pictures is meaningless
        // (the pipeline case below continues it over a steady scene).
        {"history and repeats", {"--pattern", kPattern, "--history", "on", "--repeat", "3", "--json"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun run = track(c.options, scene->files);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto frames = jsonLines(run.out);
        ASSERT_EQ(frames.size(), scene->files.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(scene->files[i]);
            EXPECT_EQ(frames[i]["file"], scene->files[i]);
            EXPECT_EQ(frames[i]["frame"], 0);
            EXPECT_TRUE(frames[i]["time"].is_null()) << frames[i];   // a still picture
            EXPECT_EQ(frames[i]["width"], 640);
            EXPECT_EQ(frames[i]["height"], 480);
            EXPECT_GE(frames[i]["time_ms"]["detect"].get<double>(), 0.0);
            EXPECT_GE(frames[i]["time_ms"]["pose"].get<double>(), 0.0);
            const json *marker = markerOf(frames[i], 0);
            ASSERT_NE(marker, nullptr) << frames[i];
            expectMatchesTruth(*marker, scene->truth[i]);
            // The pose kept is the better one: the other fits no better (null: not at all).
            const bool asked = std::find(c.options.begin(), c.options.end(), "--avoid-flips") !=
                               c.options.end();
            ASSERT_EQ(marker->contains("ambiguity"), asked) << *marker;
            if (asked && !(*marker)["ambiguity"].is_null()) {
                EXPECT_GE((*marker)["ambiguity"].get<double>(), 1.0);
            }
        }
    }
}

// With no --camera and no --pattern the tool reads our Data files; run from a
// directory without them (as the tests are), it finds them where an install
// puts them beside the program, which the build tree mirrors. An object data
// file read from elsewhere finds the patterns beside it.
TEST_F(TrackTool, DefaultsAndObjectFilesAreFoundFromAnotherDirectory)
{
    const OptionCase cases[] = {
        {"defaults", {}},
        {"our object data file", {"--objects", kData + "object_data_mio"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = c.options;
        args.push_back(scene->files[0]);
        expectOneFrameShowing(runTool(VELMORA_TRACK, args), scene->truth[0]);
    }
}

// Each pixel of the frame as a block of factor x factor pixels.
RgbImage enlarged(const RgbImage &image, int factor)
{
    RgbImage big;
    big.width = image.width * factor;
    big.height = image.height * factor;
    big.pixels.resize(static_cast<size_t>(big.width) * big.height * 3);
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x)
            std::copy_n(&image.pixels[(static_cast<size_t>(y / factor) * image.width + x / factor) * 3], 3,
                        &big.pixels[(static_cast<size_t>(y) * big.width + x) * 3]);
    return big;
}

// The top rows of the frame.
RgbImage cropped(const RgbImage &image, int height)
{
    RgbImage top = image;
    top.height = height;
    top.pixels.resize(static_cast<size_t>(top.width) * height * 3);
    return top;
}

// Our camera is 640 x 480: a frame twice as large is the same view and is
// tracked with the camera rescaled, the marker at the same pose; a frame of
// another shape would give wrong poses, so it is refused with both sizes named.
TEST_F(TrackTool, FramesOfAnotherAspectRatioThanTheCameraAreRefused)
{
    RgbImage frame;
    ASSERT_TRUE(readPng(scene->files[0], frame));
    const std::string big = scratchPath("big.png"), wide = scratchPath("wide.png");
    ASSERT_TRUE(writePng(big, enlarged(frame, 2)));
    ASSERT_TRUE(writePng(wide, cropped(frame, 360)));

    const ToolRun run = track({"--pattern", kPattern}, {big, wide});
    EXPECT_EQ(run.status, 1);
    const auto frames = jsonLines(run.out);
    ASSERT_EQ(frames.size(), 2u) << run.err;
    EXPECT_FALSE(frames[0].contains("error")) << frames[0];
    const json *marker = markerOf(frames[0], 0);
    ASSERT_NE(marker, nullptr) << frames[0];
    MarkerTruth doubled = scene->truth[0];
    for (Point2 &corner : doubled.ideal)
        for (double &v : corner) v = 2.0 * v + 0.5;
    expectMatchesTruth(*marker, doubled);

    const std::string why = "frame 640 x 360 has another aspect ratio than the camera's 640 x 480";
    EXPECT_EQ(frames[1].value("error", ""), why);
    EXPECT_NE(run.err.find(wide + ": frame 0: " + why), std::string::npos) << run.err;

    const ToolRun pipeline =
        track({"--pattern", kPattern, "--pipeline", "videotestsrc num-buffers=1 ! video/x-raw,width=320,height=180"}, {});
    EXPECT_EQ(pipeline.status, 1);
    EXPECT_NE(pipeline.err.find("frame 320 x 180 has another aspect ratio than the camera's 640 x 480"),
              std::string::npos) << pipeline.err;
}

// The corners are refined unless --no-refine asks for the contour's.
TEST_F(TrackTool, CornersAreRefinedByDefault)
{
    const auto markersOf = [](const std::vector<std::string> &options) {
        const ToolRun run = track(options, scene->files);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<json> markers;
        for (json &frame : jsonLines(run.out)) markers.push_back(frame["markers"]);
        return markers;
    };
    const auto by_default = markersOf({"--pattern", kPattern});
    ASSERT_EQ(by_default.size(), scene->files.size());
    EXPECT_EQ(by_default, markersOf({"--pattern", kPattern, "--refine"}));
    EXPECT_NE(by_default, markersOf({"--pattern", kPattern, "--no-refine"}));
}

// Half resolution traces contours on every second pixel: it still finds and
// identifies every marker, with corners good to about two pixels.
TEST_F(TrackTool, HalfResolutionFindsEveryMarker)
{
    constexpr double kHalfCornerPx = 3.0;
    const ToolRun run = track({"--pattern", kPattern, "--half"}, scene->files);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto frames = jsonLines(run.out);
    ASSERT_EQ(frames.size(), scene->files.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const json *marker = markerOf(frames[i], 0);
        ASSERT_NE(marker, nullptr) << frames[i];
        expectCornersNear(*marker, scene->truth[i], kHalfCornerPx);
    }
}

// Each frame's record says how it was binarised: the threshold given, Otsu's
// choice for the frame, or the local threshold, which still finds the marker.
TEST_F(TrackTool, EachRecordStatesItsThreshold)
{
    struct Case { std::vector<std::string> args; bool numeric; };
    const Case cases[] = {{{}, true}, {{"--thresh", "otsu"}, true}, {{"--thresh", "auto"}, false}};
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--pattern", kPattern};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = track(args, {scene->files[0]});
        ASSERT_EQ(run.status, 0) << run.err;
        const json frame = jsonLines(run.out)[0];
        if (c.args.empty()) {
            EXPECT_EQ(frame["thresh"], 100);
        }
        if (c.numeric) {
            EXPECT_TRUE(frame["thresh"].is_number_integer()) << frame["thresh"];
        } else {
            EXPECT_EQ(frame["thresh"], "local");
        }
        const json *marker = markerOf(frame, 0);
        ASSERT_NE(marker, nullptr) << frame;
        expectMatchesTruth(*marker, scene->truth[0]);
    }
}

TEST_F(TrackTool, PpmAndPngOfOneFrameGiveOneReport)
{
    const ToolRun png = track({"--pattern", kPattern}, {scene->files[0]});
    const ToolRun ppm = track({"--pattern", kPattern}, {scene->ppm});
    ASSERT_EQ(png.status, 0) << png.err;
    ASSERT_EQ(ppm.status, 0) << ppm.err;
    EXPECT_EQ(jsonLines(png.out)[0]["markers"], jsonLines(ppm.out)[0]["markers"]);
}

TEST_F(TrackTool, PipelineReportsEveryFrame)
{
    const std::string description =
        "filesrc location=" + scene->files[1] + " ! pngdec ! imagefreeze num-buffers=3";
    const ToolRun run = track({"--pattern", kPattern, "--cont", "--pipeline", description}, {});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto frames = jsonLines(run.out);
    ASSERT_EQ(frames.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(frames[n]["file"], description);
        EXPECT_EQ(frames[n]["frame"], n);
        const json *marker = markerOf(frames[n], 0);
        ASSERT_NE(marker, nullptr) << frames[n];
        expectMatchesTruth(*marker, scene->truth[1]);
    }
}

TEST_F(TrackTool, MinimumConfidenceLeavesWeakerMarkersUnidentified)
{
    const ToolRun plain = track({"--pattern", kPattern}, {scene->files[0]});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const json plain_frame = jsonLines(plain.out)[0];
    const json *marker = markerOf(plain_frame, 0);
    ASSERT_NE(marker, nullptr);
    const double cf = (*marker)["cf"];
    ASSERT_LT(cf, 1.0);

    const ToolRun strict = track({"--pattern", kPattern, "--min-cf", std::to_string(std::min(1.0, cf + 1e-5))},
                                 {scene->files[0]});
    ASSERT_EQ(strict.status, 0) << strict.err;
    const json frame = jsonLines(strict.out)[0];
    EXPECT_EQ(markerOf(frame, 0), nullptr);
    ASSERT_EQ(frame["markers"].size(), plain_frame["markers"].size());
    for (const json &m : frame["markers"]) EXPECT_FALSE(m.contains("trans"));
}

// A foreign grid two cells away from 4x4_95 reads as it at a confidence the
// library takes (0.5 or more) but the tool's default cut does not.
TEST_F(TrackTool, ForeignMarkerNearOursStaysUnidentifiedByDefault)
{
    const ARParam camera = ourCamera();
    PlacedMarker marker;
    marker.design = gridDesign(95 ^ 0x0021);   // two cells of the third and fourth rows turned
    buildPose(camera, kPoses[0], marker.pose);
    const std::string file = suitePath("foreign.png");
    ASSERT_TRUE(writePng(file, renderMarkers(camera, {marker}).image));

    const ToolRun loose = track({"--pattern", kPattern, "--min-cf", "0.5"}, {file});
    ASSERT_EQ(loose.status, 0) << loose.err;
    const json loose_frame = jsonLines(loose.out)[0];
    const json *read_as_ours = markerOf(loose_frame, 0);
    ASSERT_NE(read_as_ours, nullptr);
    EXPECT_LT((*read_as_ours)["cf"].get<double>(), 0.8);

    const ToolRun plain = track({"--pattern", kPattern}, {file});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const json frame = jsonLines(plain.out)[0];
    EXPECT_EQ(frame["markers"].size(), 1u);
    EXPECT_EQ(markerOf(frame, 0), nullptr);
}

// The CSV cells of one line, without quoting (our file names have no commas).
std::vector<std::string> cells(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) out.push_back(cell);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

TEST_F(TrackTool, CsvHoldsTheJsonValues)
{
    const std::vector<std::string> inputs = {scene->files[0], scene->files[2]};
    const ToolRun csv = track({"--pattern", kPattern, "--csv"}, inputs);
    const ToolRun json_run = track({"--pattern", kPattern}, inputs);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto frames = jsonLines(json_run.out);

    std::istringstream in(csv.out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const auto header = cells(line);
    const auto column = [&](const std::string &name) {
        return std::find(header.begin(), header.end(), name) - header.begin();
    };
    size_t rows = 0;
    while (std::getline(in, line)) {
        const auto row = cells(line);
        ASSERT_EQ(row.size(), header.size()) << line;
        const json &frame = frames[std::find(inputs.begin(), inputs.end(), row[column("file")]) - inputs.begin()];
        const json &marker = frame["markers"][std::stoi(row[column("marker")])];
        EXPECT_EQ(std::stoi(row[column("id")]), marker["id"]);
        EXPECT_DOUBLE_EQ(std::stod(row[column("v2_y")]), marker["vertex"][2][1].get<double>());
        if (marker.contains("trans"))
            EXPECT_DOUBLE_EQ(std::stod(row[column("t23")]), marker["trans"][2][3].get<double>());
        else
            EXPECT_EQ(row[column("t23")], "");
        ++rows;
    }
    EXPECT_EQ(rows, frames[0]["markers"].size() + frames[1]["markers"].size());
}

TEST_F(TrackTool, UndecodableFileIsReportedAndTheRestProcessed)
{
    const std::string garbled = scratchPath("garbled.png");
    ASSERT_TRUE(writeFile(garbled, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x17')));
    const ToolRun run = track({"--pattern", kPattern}, {garbled, scene->files[0]});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(garbled), std::string::npos) << run.err;
    const auto frames = jsonLines(run.out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["file"], scene->files[0]);
}

// A 3840 x 2880 frame of combs (one-pixel teeth on bars every third row), of
// our camera's aspect ratio, needs a label
// per tooth, far more than the library has, and no comb is small enough to
// give its labels back; between ordinary frames it gets a record that says
// so, and the frames after it are tracked.
TEST_F(TrackTool, AFrameTooDenseToLabelIsReportedAndTheRunGoesOn)
{
    RgbImage dense;
    dense.width = 3840;
    dense.height = 2880;
    dense.pixels.assign(static_cast<size_t>(dense.width) * dense.height * 3, 255);
    for (int y = 0; y < dense.height; y++)
        for (int x = 0; x < dense.width; x++)
            if (y % 3 == 1 || (y % 3 == 0 && x % 2 == 0))
                std::fill_n(&dense.pixels[(static_cast<size_t>(y) * dense.width + x) * 3], 3, 0);
    const std::string dense_file = scratchPath("dense.png");
    ASSERT_TRUE(writePng(dense_file, dense));

    const ToolRun run = track({"--pattern", kPattern}, {scene->files[0], dense_file, scene->files[1]});
    EXPECT_EQ(run.status, 1);
    const auto frames = jsonLines(run.out);
    ASSERT_EQ(frames.size(), 3u) << run.err;
    EXPECT_EQ(frames[1]["file"], dense_file);
    EXPECT_EQ(frames[1]["width"], 3840);
    EXPECT_NE(frames[1].value("error", "").find("more dark regions than can be labeled"),
              std::string::npos) << frames[1];
    EXPECT_TRUE(frames[1]["markers"].empty());
    for (size_t i : {0u, 2u}) {
        EXPECT_FALSE(frames[i].contains("error")) << frames[i];
        const json *marker = markerOf(frames[i], 0);
        ASSERT_NE(marker, nullptr) << frames[i];
        expectMatchesTruth(*marker, scene->truth[i / 2]);
    }
}

// A dark comb, a bar with 200 teeth of one pixel, 150 long: its contour is
// longer than the library traces, which the specified detection reports with
// "??? 3" on standard output.
RgbImage combFrame()
{
    RgbImage comb;
    comb.width = 640;
    comb.height = 480;
    comb.pixels.assign(static_cast<size_t>(comb.width) * comb.height * 3, 255);
    const auto darken = [&](int x, int y) {
        std::fill_n(&comb.pixels[(static_cast<size_t>(y) * comb.width + x) * 3], 3, 0);
    };
    for (int y = 100; y < 105; ++y)
        for (int x = 50; x <= 450; ++x) darken(x, y);
    for (int x = 50; x <= 450; x += 2)
        for (int y = 105; y < 255; ++y) darken(x, y);
    return comb;
}

// The tool tracks on trackers, which say nothing; the object data file
// reader it shares with the viewers still prints its lines.
TEST_F(TrackTool, LibraryMessagesStayOutOfTheReports)
{
    const std::string comb = scratchPath("comb.png");
    ASSERT_TRUE(writePng(comb, combFrame()));
    const std::string objects = scratchPath("objects");
    ASSERT_TRUE(writeFile(objects, "1\nmarker\n" + kPattern + "\n80.0\n0.0 0.0\n"));
    const ToolRun run = track({"--objects", objects}, {comb, scene->files[0]});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Opening Data File " + objects), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("??? 3"), std::string::npos) << run.err;
    std::istringstream in(run.out);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        EXPECT_TRUE(json::accept(line)) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 2);
}

// Reports that cannot be written end the run with status 1 and a message.
TEST_F(TrackTool, ReportsThatCannotBeWrittenFailTheRun)
{
    constexpr char kFull[] = "/dev/full";   // every write fails with ENOSPC
    if (access(kFull, W_OK) != 0) GTEST_SKIP() << kFull << " is not there to write to";
    for (const char *format : {"--json", "--csv"}) {
        SCOPED_TRACE(format);
        RunSetting full_disk;
        full_disk.out_path = kFull;
        const ToolRun run = runTool(VELMORA_TRACK, {"--camera", kCamera, "--pattern", kPattern, format,
                                                    scene->files[0]}, full_disk);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot write the reports"), std::string::npos) << run.err;
    }
}

// Runs a GStreamer launch description that writes `output` to its end and
// returns what it wrote; empty when it cannot.
std::string encodedBy(const std::string &description, const std::string &output)
{
    gst_init(nullptr, nullptr);
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (pipeline == nullptr) return "";
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *done = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool encoded = done != nullptr && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
    if (done != nullptr) gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return encoded ? fileBytes(output) : "";
}

// A frame as a JPEG, by GStreamer's encoder; empty when it cannot be made.
std::string jpegOf(const std::string &png)
{
    const std::string jpeg = png + ".jpg";
    const std::string bytes = encodedBy("filesrc location=" + png + " ! pngdec ! videoconvert ! "
                                        "jpegenc quality=95 ! filesink location=" + jpeg, jpeg);
    std::remove(jpeg.c_str());
    return bytes;
}

// How a frame is written as PNG: a libpng colour type, bits per sample, and
// whether its rows are interlaced.
struct PngLayout {
    int  colour = PNG_COLOR_TYPE_RGB;
    int  depth = 8;
    bool interlaced = false;
};

// The frame in that layout: grey from its red channel (our frames are grey),
// a palette of 256 greys, an opaque alpha channel, 16-bit samples v as v * 257,
// which is v again at 8 bits.
bool writePngAs(const std::string &path, const RgbImage &image, const PngLayout &layout)
{
    const bool grey = (layout.colour & PNG_COLOR_MASK_COLOR) == 0 || layout.colour == PNG_COLOR_TYPE_PALETTE;
    const int colours = grey ? 1 : 3, channels = colours + ((layout.colour & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
    const int sample_bytes = layout.depth / 8;
    const size_t row_bytes = static_cast<size_t>(image.width) * channels * sample_bytes;
    std::vector<uint8_t> pixels(row_bytes * image.height);
    for (size_t p = 0; p < static_cast<size_t>(image.width) * image.height; ++p)
        for (int c = 0; c < channels; ++c)
            for (int b = 0; b < sample_bytes; ++b)
                pixels[(p * channels + c) * sample_bytes + b] = c < colours ? image.pixels[p * 3 + c] : 255;
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.height; ++y) rows.push_back(&pixels[row_bytes * y]);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, layout.depth, layout.colour,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> greys(256);
    for (int v = 0; v < 256; ++v) greys[v] = {static_cast<png_byte>(v), static_cast<png_byte>(v), static_cast<png_byte>(v)};
    if (layout.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, greys.data(), 256);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The frame as a binary PGM (grey from its red channel) or PPM with the
// largest sample given; samples beyond 255 take two bytes.
std::string pnmOf(const RgbImage &image, bool grey, int largest)
{
    std::string bytes = std::string(grey ? "P5" : "P6") + "\n# made by the test\n" + std::to_string(image.width) +
                        " " + std::to_string(image.height) + "\n" + std::to_string(largest) + "\n";
    for (size_t k = 0; k < image.pixels.size(); ++k) {
        if (grey && k % 3 != 0) continue;
        const int v = (image.pixels[k] * largest + 127) / 255;
        if (largest > 255) bytes += static_cast<char>(v >> 8);
        bytes += static_cast<char>(v & 0xFF);
    }
    return bytes;
}

struct PictureCase {
    const char *label;
    std::string bytes;
};

// Every way a whole picture of the first pose is encoded gives its markers.
TEST_F(TrackTool, WholePicturesOfEveryEncodingAreTracked)
{
    RgbImage image;
    ASSERT_TRUE(readPng(scene->files[0], image));
    const std::string deep = scratchPath("deep.png");
    ASSERT_TRUE(writePngAs(deep, image, {PNG_COLOR_TYPE_RGB_ALPHA, 16, false}));
    const std::string jpeg = jpegOf(scene->files[0]);
    ASSERT_FALSE(jpeg.empty());
    const PictureCase cases[] = {
        {"JPEG", jpeg},
        // Phones append a video after the picture's end marker; the picture is whole.
        {"JPEG with data after its end", jpeg + std::string(64, '\0') + "ftypmp42" + std::string(500, 'v')},
        {"PNG of 16-bit RGBA", fileBytes(deep)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = scratchPath("whole");
        ASSERT_TRUE(writeFile(file, c.bytes));
        expectOneFrameShowing(track({"--pattern", kPattern}, {file}), scene->truth[0]);
    }
    // 16 bits that say the same as 8 give the same report.
    const ToolRun eight = track({"--pattern", kPattern}, {scene->files[0]});
    const ToolRun sixteen = track({"--pattern", kPattern}, {deep});
    ASSERT_EQ(eight.status, 0) << eight.err;
    ASSERT_EQ(sixteen.status, 0) << sixteen.err;
    EXPECT_EQ(jsonLines(eight.out)[0]["markers"], jsonLines(sixteen.out)[0]["markers"]);
}

// The JPEG with its compressed data after the scan header replaced by bytes
// no Huffman table decodes into a whole picture.
std::string garbledScan(const std::string &jpeg)
{
    const size_t scan = jpeg.find("\xFF\xDA");
    if (scan == std::string::npos || scan + 4 > jpeg.size()) return "";
    const size_t data = scan + 2 + (static_cast<uint8_t>(jpeg[scan + 2]) << 8 | static_cast<uint8_t>(jpeg[scan + 3]));
    return jpeg.substr(0, data) + std::string(64, '\xFE') + "\xFF\xD9";
}

struct DamageCase {
    const char *label;
    std::string bytes;
    const char *message;
};

// A picture its decoder would fill in or get wrong is an error of its file,
// with no report; the next file is tracked.
TEST_F(TrackTool, DamagedPicturesAreErrorsOfTheirFile)
{
    const std::string jpeg = jpegOf(scene->files[0]), ppm = fileBytes(scene->ppm);
    ASSERT_FALSE(jpeg.empty());
    const std::string png = fileBytes(scene->files[0]);
    std::string bad_checksum = png;
    bad_checksum[bad_checksum.size() / 2] ^= 0x40;   // inside the picture's data
    RgbImage wide;
    wide.width = kMaxSide + 1;
    wide.height = 1;
    wide.pixels.assign(static_cast<size_t>(wide.width) * 3, 255);
    const std::string wide_png = scratchPath("wide.png");
    ASSERT_TRUE(writePngAs(wide_png, wide, {}));
    const DamageCase cases[] = {
        {"JPEG cut short", jpeg.substr(0, jpeg.size() * 3 / 5), "the file stops before the end of its JPEG picture"},
        {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), "the file stops before the end of its JPEG picture"},
        {"JPEG with garbage for its data", garbledScan(jpeg), "a garbled JPEG picture"},
        {"PPM cut short", ppm.substr(0, ppm.size() / 2), "the file stops before the end of its picture"},
        {"PNG cut short", png.substr(0, png.size() / 2), "the file stops before the end of its PNG picture"},
        {"PNG with a damaged checksum", bad_checksum, "a garbled PNG picture"},
        {"PNG wider than any frame", fileBytes(wide_png), "a picture of 8193 x 1 pixels (at most 8192 on a side)"},
        {"PPM larger than any frame", "P6\n100000 100000\n255\n" + std::string(64, '\0'),
         "a picture of 100000 x 100000 pixels"},
        {"PGM with a sample above its largest", std::string("P5\n2 1\n1000\n\x10\x00\x00\x00", 16),
         "a sample of 4096 above the picture's largest, 1000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = scratchPath("damaged");
        ASSERT_TRUE(writeFile(file, c.bytes));
        const ToolRun run = track({"--pattern", kPattern}, {file, scene->files[1]});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(file + ": " + c.message), std::string::npos) << run.err;
        const auto frames = jsonLines(run.out);
        EXPECT_EQ(frames.size(), 1u);
        if (!frames.empty()) {
            EXPECT_EQ(frames.back()["file"], scene->files[1]);
        }
    }
}

// The reports of a run without their times, one entry a frame (JSON) or row (CSV).
std::vector<std::string> reportsWithoutTimes(const std::string &out)
{
    std::vector<std::string> reports;
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        if (header.empty() && line.rfind("file,frame,", 0) == 0) header = cells(line);
        if (header.empty()) {
            json frame = json::parse(line);
            frame.erase("time_ms");
            reports.push_back(frame.dump());
            continue;
        }
        std::string kept;
        const auto row = cells(line);
        for (size_t c = 0; c < row.size(); ++c)
            if (header[c] != "detect_ms" && header[c] != "pose_ms") kept += row[c] + ",";
        reports.push_back(kept);
    }
    return reports;
}

// Standard error without the numbers GStreamer gives the elements it names
// ("pipeline2", "decodebin2"): they count the pipelines made before, in
// whatever order the threads made them.
std::string withoutElementNumbers(const std::string &err)
{
    static const std::regex numbered(":([A-Za-z_]+)[0-9]+");
    return std::regex_replace(err, numbered, ":$1");
}

// Files that decode, files that do not, frames whose contour the library
// cannot trace, and frames met twice, tracked on one thread and on four:
// the same reports in input order and the same messages.
TEST_F(TrackTool, JobsGiveTheReportsOfOneJobInInputOrder)
{
    const std::string garbled = scratchPath("jobs_garbled.png"), empty = scratchPath("jobs_empty.png"),
                      comb = scratchPath("jobs_comb.png");
    ASSERT_TRUE(writeFile(garbled, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x17')));
    ASSERT_TRUE(writeFile(empty, ""));
    ASSERT_TRUE(writePng(comb, combFrame()));
    const std::vector<std::string> &pose = scene->files;
    const std::vector<std::string> inputs = {pose[0], garbled, pose[1], pose[2], comb,    scene->ppm,
                                             pose[3], empty,   pose[1], pose[0], pose[3], pose[2]};
    std::vector<std::string> decodable = inputs;
    decodable.erase(std::remove_if(decodable.begin(), decodable.end(),
                                   [&](const std::string &f) { return f == garbled || f == empty; }),
                    decodable.end());
    const OptionCase cases[] = {
        {"each frame alone", {}},
        {"CSV", {"--csv"}},
        {"ids and poses carried from frame to frame", {"--history", "on", "--cont"}},
        {"each detection on three threads", {"--threads", "3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> options = {"--pattern", kPattern};
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.insert(options.end(), {"--jobs", "1"});
        const ToolRun one = track(options, inputs);
        options.back() = "4";
        const ToolRun four = track(options, inputs);
        EXPECT_EQ(one.status, 1) << one.err;
        EXPECT_EQ(four.status, 1) << four.err;
        EXPECT_LT(one.err.find(garbled + ": "), one.err.find(empty + ": ")) << one.err;
        EXPECT_EQ(withoutElementNumbers(four.err), withoutElementNumbers(one.err));
        const auto reports = reportsWithoutTimes(one.out);
        EXPECT_EQ(reportsWithoutTimes(four.out), reports);
        if (c.options.empty()) {
            ASSERT_EQ(reports.size(), decodable.size());
            for (size_t i = 0; i < reports.size(); ++i)
                EXPECT_EQ(json::parse(reports[i])["file"], decodable[i]);
        }
    }
}

// An area floor above what --max-area auto allows at a frame's size leaves
// nothing to trace there: the frame's record says so and the run fails.
TEST_F(TrackTool, AnAreaFloorAboveTheAutomaticLimitIsAnErrorOfTheFrame)
{
    const ToolRun run = track({"--pattern", kPattern, "--min-area", "100001"}, {scene->files[0]});
    EXPECT_EQ(run.status, 1);
    const auto frames = jsonLines(run.out);
    ASSERT_EQ(frames.size(), 1u);
    const std::string why = "--min-area 100001 is above the largest area traced at this frame size, 100000";
    EXPECT_EQ(frames[0].value("error", ""), why);
    EXPECT_NE(run.err.find(scene->files[0] + ": frame 0: " + why), std::string::npos) << run.err;
}

// A child process that writes `bytes` into the named pipe `path` once a
// reader opens it; killed with its owner if nothing ever reads.
class PipeWriter {
public:
    PipeWriter(const std::string &path, const std::string &bytes) : pid_(fork())
    {
        if (pid_ != 0) return;
        const int fd = open(path.c_str(), O_WRONLY);
        size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<size_t>(n);
        }
        _exit(fd >= 0 ? 0 : 1);
    }
    ~PipeWriter()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

private:
    pid_t pid_;
};

// A hang takes this long to fail a test instead of CTest's timeout.
constexpr std::chrono::seconds kHangLimit{30};

TEST_F(TrackTool, ANamedPipeIsReadOnceAndTracked)
{
    const std::string fifo = scratchPath("frames.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const PipeWriter writer(fifo, fileBytes(scene->files[0]));
    RunSetting bounded;
    bounded.hang_limit = kHangLimit;
    expectOneFrameShowing(runTool(VELMORA_TRACK, {"--camera", kCamera, "--pattern", kPattern, fifo}, bounded),
                          scene->truth[0]);
    std::remove(fifo.c_str());
}

// A pipe nobody writes into and a pipeline that delivers nothing are given up
// after --frame-timeout, with a line that says so.
TEST_F(TrackTool, ASourceWithoutFramesIsGivenUp)
{
    const std::string fifo = scratchPath("idle.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const OptionCase cases[] = {
        {"idle pipe", {fifo}},
        {"pipeline that drops every frame", {"--pipeline", "videotestsrc ! valve drop=true"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"--camera", kCamera, "--pattern", kPattern, "--frame-timeout", "0.3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunSetting bounded;
        bounded.hang_limit = kHangLimit;
        const ToolRun run = runTool(VELMORA_TRACK, args, bounded);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("within 0.3 s, given up"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    std::remove(fifo.c_str());
}

struct ErrorCase {
    std::vector<std::string> args;   // "IMAGE" stands for a good frame
    int status;
    const char *message;             // part of the error line
};

TEST_F(TrackTool, BadSetUpsFailWithALineNamingTheCause)
{
    const std::string zeros = scratchPath("zeros.dat"), stub = scratchPath("stub.dat");
    ASSERT_TRUE(writeFile(zeros, std::string(136, '\0')));   // a whole record of a 0 x 0 image
    ASSERT_TRUE(writeFile(stub, fileBytes(kCamera).substr(0, 135)));
    const ErrorCase cases[] = {
        {{"missing.png"}, 1, "missing.png: cannot open"},
        {{"--camera", "nothere.dat", "IMAGE"}, 1, "nothere.dat"},
        {{"--camera", kPattern, "IMAGE"}, 1, "not a camera file"},
        {{"--camera", zeros, "IMAGE"}, 1, "the library refuses the numbers"},
        {{"--camera", stub, "IMAGE"}, 1, "135 bytes, shorter than one record"},
        {{"--pattern", "nothere.patt", "IMAGE"}, 1, "nothere.patt"},
        {{"--pattern", kCamera, "IMAGE"}, 1, "not a pattern file"},
        {{"--objects", "nothere_objects", "IMAGE"}, 1, "nothere_objects"},
        {{"--pipeline", "nosuchelement"}, 1, "nosuchelement"},
        {{"--thresh", "abc", "IMAGE"}, 2, "--thresh"},
        {{"--thresh", "300", "IMAGE"}, 2, "--thresh"},
        {{"--history", "maybe", "IMAGE"}, 2, "--history"},
        {{"--min-cf", "2", "IMAGE"}, 2, "--min-cf"},
        {{"--width", "-80", "IMAGE"}, 2, "--width"},
        {{"--width", "0", "IMAGE"}, 2, "--width"},
        {{"--width", "1e308", "IMAGE"}, 2, "--width"},
        {{"--width", "nan", "IMAGE"}, 2, "--width"},
        {{"--repeat", "0", "IMAGE"}, 2, "--repeat"},
        {{"--frame-timeout", "0", "IMAGE"}, 2, "--frame-timeout"},
        {{"--frame-timeout", "1e9", "IMAGE"}, 2, "--frame-timeout"},
        {{"--jobs", "0", "IMAGE"}, 2, "--jobs: '0' is not a whole number from 1"},
        {{"--jobs", "two", "IMAGE"}, 2, "--jobs: 'two'"},
        {{"--jobs", "100000", "IMAGE"}, 2, "--jobs: '100000'"},
        {{"--jobs"}, 2, "--jobs needs a value"},
        {{"--threads", "0", "IMAGE"}, 2, "--threads: '0' is not a whole number from 1"},
        {{"--threads", "65", "IMAGE"}, 2, "--threads: '65'"},
        {{"--max-area", "50", "IMAGE"}, 2, "--max-area 50 is below the smallest area traced (--min-area 70)"},
        {{"--min-area", "500", "--max-area", "400", "IMAGE"}, 2, "--max-area 400 is below"},
        {{"--bogus", "IMAGE"}, 2, "unknown option '--bogus'"},
        {{"--pipeline", "videotestsrc", "IMAGE"}, 2, "not both"},
        {{"--width"}, 2, "--width needs a value"},
        {{}, 2, "no image file"},
    };
    for (const auto &c : cases) {
        // Our camera and template first: a case that names its own comes later and wins.
        std::vector<std::string> args = {"--camera", kCamera, "--pattern", kPattern};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::replace(args.begin(), args.end(), std::string("IMAGE"), scene->files[0]);
        const ToolRun run = runTool(VELMORA_TRACK, args);
        const std::string line = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status, c.status) << line << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << line << run.err;
        EXPECT_EQ(run.out, "") << line;
    }
}

// Runs the tool with our camera and template, standard error on a
// pseudo-terminal whose output comes back in `err`.
ToolRun trackOnATerminal(const std::vector<std::string> &options, const std::vector<std::string> &inputs)
{
    std::vector<std::string> all = {VELMORA_TRACK, "--camera", kCamera, "--pattern", kPattern};
    all.insert(all.end(), options.begin(), options.end());
    all.insert(all.end(), inputs.begin(), inputs.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string out_path = scratchPath("terminal.out");
    int terminal = -1;
    ToolRun run;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return run;
    char buffer[4096];
    for (;;) {   // until the tool's end closes the terminal (EIO)
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) run.err.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(terminal);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = fileBytes(out_path);
    return run;
}

// PNG frames as a recording NAME.avi at 10 frames/s, Motion JPEG in AVI, by
// GStreamer's encoders; empty when it cannot be made.
std::string videoOf(const std::string &name, const std::vector<std::string> &frames)
{
    for (size_t n = 0; n < frames.size(); ++n)
        if (!writeFile(scratchPath(name + std::to_string(n) + ".png"), fileBytes(frames[n]))) return "";
    const std::string avi = scratchPath(name + ".avi");
    const std::string description =
        "multifilesrc location=" + scratchPath(name + "%d.png") + " index=0 stop-index=" +
        std::to_string(frames.size() - 1) + " caps=image/png,framerate=10/1 ! pngdec ! videoconvert"
        " ! jpegenc quality=95 ! avimux ! filesink location=" + avi;
    return encodedBy(description, avi).empty() ? "" : avi;
}

// The scene's four frames as a recording.
std::string recordingOf(const Scene &scene)
{
    return videoOf("scene", scene.files);
}

struct DecoderCase {
    const char *label;
    std::string file;        // decoded here
    std::string reference;   // the same picture for decodebin
    double corner_px;        // how far corners may differ; 0: the same report
};

// Every layout decoded here gives the markers that GStreamer's decodebin
// gives for the same picture: the same report where both decode the same
// pixels, nearly the same for JPEG, whose decoders round differently.
TEST_F(TrackTool, PicturesDecodedHereGiveTheMarkersOfDecodebin)
{
    constexpr double kJpegCornerPx = 0.1;
    RgbImage image;
    ASSERT_TRUE(readPng(scene->files[0], image));
    const auto png = [&](const std::string &name, const PngLayout &layout) {
        const std::string file = scratchPath(name + ".png");
        EXPECT_TRUE(writePngAs(file, image, layout));
        return file;
    };
    const auto bytes = [&](const std::string &name, const std::string &content) {
        const std::string file = scratchPath(name);
        EXPECT_TRUE(writeFile(file, content));
        return file;
    };
    const std::string grey_png = png("grey", {PNG_COLOR_TYPE_GRAY, 8, false});
    const std::string pgm = bytes("grey.pgm", pnmOf(image, true, 255));
    const DecoderCase cases[] = {
        {"PNG", scene->files[0], scene->files[0], 0.0},
        {"interlaced PNG", png("interlaced", {PNG_COLOR_TYPE_RGB, 8, true}), scene->files[0], 0.0},
        {"grey PNG", grey_png, grey_png, 0.0},
        {"grey PNG with alpha", png("grey_alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}), grey_png, 0.0},
        {"palette PNG", png("palette", {PNG_COLOR_TYPE_PALETTE, 8, false}), grey_png, 0.0},
        {"RGBA PNG", png("rgba", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false}), scene->files[0], 0.0},
        {"16-bit grey PNG", png("grey16", {PNG_COLOR_TYPE_GRAY, 16, false}), grey_png, 0.0},
        // decodebin shifts the channels of this one: its 8-bit twin is the reference.
        {"16-bit RGB PNG", png("rgb16", {PNG_COLOR_TYPE_RGB, 16, false}), scene->files[0], 0.0},
        {"JPEG", bytes("frame.jpg", jpegOf(scene->files[0])), scratchPath("frame.jpg"), kJpegCornerPx},
        {"PPM", scene->ppm, scene->ppm, 0.0},
        {"PGM", pgm, pgm, 0.0},
        {"PPM of 16-bit samples", bytes("deep.ppm", pnmOf(image, false, 65535)), scene->ppm, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun here = track({"--pattern", kPattern}, {c.file});
        const ToolRun decodebin = track({"--pattern", kPattern, "--history", "off", "--pipeline",
                                         "filesrc location=" + c.reference + " ! decodebin"}, {});
        expectOneFrameShowing(here, scene->truth[0]);
        ASSERT_EQ(decodebin.status, 0) << decodebin.err;
        const json mine = jsonLines(here.out).at(0)["markers"], theirs = jsonLines(decodebin.out).at(0)["markers"];
        if (c.corner_px == 0.0) {
            EXPECT_EQ(mine, theirs);
            continue;
        }
        ASSERT_EQ(mine.size(), theirs.size());
        for (size_t m = 0; m < mine.size(); ++m) {
            EXPECT_EQ(mine[m]["id"], theirs[m]["id"]);
            EXPECT_EQ(mine[m]["dir"], theirs[m]["dir"]);
            for (int k = 0; k < 4; ++k)
                EXPECT_LT(std::hypot(mine[m]["vertex"][k][0].get<double>() - theirs[m]["vertex"][k][0].get<double>(),
                                     mine[m]["vertex"][k][1].get<double>() - theirs[m]["vertex"][k][1].get<double>()),
                          c.corner_px);
        }
    }
}

// Every frame of a recording is tracked in order, with its index and its
// time, alone or among pictures, on one job or several; a pipeline that
// decodes the same recording gives the same times.
TEST_F(TrackTool, AVideoFileIsTrackedFrameByFrameWithItsTimes)
{
    constexpr double kFramePeriod = 0.1;   // s, at the recording's 10 frames/s
    const std::string avi = recordingOf(*scene);
    ASSERT_FALSE(avi.empty());
    struct Expected { std::string file; int frame; int truth; };
    std::vector<Expected> expected = {{scene->files[2], 0, 2}};
    for (int n = 0; n < static_cast<int>(scene->files.size()); ++n) expected.push_back({avi, n, n});
    expected.push_back({scene->files[0], 0, 0});
    const OptionCase cases[] = {
        {"one job", {"--jobs", "1"}},
        {"four jobs", {"--jobs", "4"}},
        {"four jobs, ids and poses carried over", {"--jobs", "4", "--history", "on", "--cont"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> options = {"--pattern", kPattern};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ToolRun run = track(options, {scene->files[2], avi, scene->files[0]});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto frames = jsonLines(run.out);
        ASSERT_EQ(frames.size(), expected.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i]["file"], expected[i].file);
            EXPECT_EQ(frames[i]["frame"], expected[i].frame);
            if (expected[i].file == avi) {
                EXPECT_NEAR(frames[i]["time"].get<double>(), kFramePeriod * expected[i].frame, 1e-9);
            } else {
                EXPECT_TRUE(frames[i]["time"].is_null());
            }
            const json *marker = markerOf(frames[i], 0);
            ASSERT_NE(marker, nullptr) << frames[i];
            expectMatchesTruth(*marker, scene->truth[expected[i].truth]);
        }
    }
    const ToolRun piped = track({"--pattern", kPattern, "--pipeline", "filesrc location=" + avi + " ! decodebin"}, {});
    ASSERT_EQ(piped.status, 0) << piped.err;
    const auto frames = jsonLines(piped.out);
    ASSERT_EQ(frames.size(), scene->files.size());
    for (size_t n = 0; n < frames.size(); ++n) EXPECT_NEAR(frames[n]["time"].get<double>(), kFramePeriod * n, 1e-9);
}

// The progress line is for a person at a terminal: it counts the frames of
// the pictures and of a recording, --quiet silences it, and nothing of it
// reaches standard error when that is a file.
TEST_F(TrackTool, ProgressShowsOnATerminalOnly)
{
    const std::string avi = recordingOf(*scene);
    ASSERT_FALSE(avi.empty());
    const ToolRun pictures = trackOnATerminal({}, scene->files);
    ASSERT_EQ(pictures.status, 0) << pictures.err;
    EXPECT_EQ(jsonLines(pictures.out).size(), scene->files.size());
    EXPECT_NE(pictures.err.find("\rvelmora-track: 4/4 frames, "), std::string::npos) << pictures.err;
    EXPECT_NE(pictures.err.find(" frames/s"), std::string::npos) << pictures.err;

    const ToolRun recording = trackOnATerminal({}, {avi, scene->files[0]});
    ASSERT_EQ(recording.status, 0) << recording.err;
    EXPECT_NE(recording.err.find("5/5 frames, "), std::string::npos) << recording.err;

    const ToolRun quiet = trackOnATerminal({"--quiet"}, scene->files);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("frames"), std::string::npos) << quiet.err;
    EXPECT_EQ(jsonLines(quiet.out).size(), scene->files.size());

    const ToolRun to_a_file = track({"--pattern", kPattern}, scene->files);
    ASSERT_EQ(to_a_file.status, 0) << to_a_file.err;
    EXPECT_EQ(to_a_file.err, "");
}

// The id history follows streams: the frames of a video keep a marker lost
// for a frame, each video from a history of its own, while still pictures
// stand alone unless asked, however inputs are mixed and run.
TEST_F(TrackTool, TheIdHistoryIsOnForVideoFramesAndOffForPictures)
{
    RgbImage image;
    ASSERT_TRUE(readPng(scene->files[0], image));
    std::fill(image.pixels.begin(), image.pixels.end(), 200);
    const std::string seen = scene->files[0], blank = scratchPath("blank.png");
    ASSERT_TRUE(writePng(blank, image));
    const std::string lost = videoOf("lost", {seen, blank}), found = videoOf("found", {blank, seen});
    ASSERT_FALSE(lost.empty());
    ASSERT_FALSE(found.empty());
    struct HistoryCase {
        const char              *label;
        std::vector<std::string> options, inputs;
        std::vector<bool>        marked;   // each record's: the marker reported
    };
    const HistoryCase cases[] = {
        {"a video", {}, {lost}, {true, true}},
        {"a video, history off", {"--history", "off"}, {lost}, {true, false}},
        {"pictures", {}, {seen, blank}, {true, false}},
        {"pictures, history on", {"--history", "on"}, {seen, blank}, {true, true}},
        {"a video after a video", {"--jobs", "1"}, {lost, found}, {true, true, false, true}},
        {"a video after a picture", {"--jobs", "1"}, {seen, found}, {true, false, true}},
        {"mixed, poses continued", {"--cont"}, {lost, found, seen, blank}, {true, true, false, true, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> options = {"--pattern", kPattern};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ToolRun run = track(options, c.inputs);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto frames = jsonLines(run.out);
        ASSERT_EQ(frames.size(), c.marked.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(markerOf(frames[i], 0) != nullptr, c.marked[i]) << i << ": " << frames[i];
    }
}

// Every drawn frame of a video file is named after the file and its index; a
// picture's after the picture.
TEST_F(TrackTool, DrawnFramesOfAVideoAreNumbered)
{
    const std::string avi = recordingOf(*scene);
    ASSERT_FALSE(avi.empty());
    const std::string dir = scratchPath("drawn");
    const ToolRun run = track({"--pattern", kPattern, "--draw", dir}, {avi, scene->files[1]});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    std::filesystem::remove_all(dir);
    const std::string video = std::filesystem::path(avi).stem().string();
    EXPECT_EQ(names, (std::set<std::string>{video + "_000000.png", video + "_000001.png", video + "_000002.png",
                                            video + "_000003.png",
                                            std::filesystem::path(scene->files[1]).stem().string() + ".png"}));
}

// The microseconds each frame of an AVI file is shown, from its main header.
long aviMicrosecondsPerFrame(const std::string &path)
{
    constexpr size_t kAt = 32;   // after RIFF, AVI, LIST, its size, hdrl, avih and its size
    const std::string bytes = fileBytes(path);
    if (bytes.size() < kAt + 4 || bytes.compare(24, 4, "avih") != 0) return -1;
    long value = 0;
    for (int i = 3; i >= 0; --i) value = value * 256 + static_cast<uint8_t>(bytes[kAt + i]);
    return value;
}

// A drawn video plays at its source's pace: the rate a recording declares,
// the one its frames' times give when it declares none, 30 frames a second
// for pictures.
TEST_F(TrackTool, ADrawnVideoKeepsTheRateOfItsSource)
{
    const std::string avi = recordingOf(*scene);   // 10 frames/s
    ASSERT_FALSE(avi.empty());
    const std::string undeclared = "filesrc location=" + avi +
                                   " ! avidemux ! jpegdec ! capssetter caps=video/x-raw,framerate=(fraction)0/1";
    struct RateCase {
        const char              *label;
        std::vector<std::string> options, inputs;
        long                     microseconds;
    };
    const RateCase cases[] = {
        {"a recording", {}, {avi}, 100000},
        {"a stream of undeclared rate", {"--pipeline", undeclared}, {}, 100000},
        {"pictures", {}, scene->files, 33333},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string drawn = scratchPath("drawn.avi");
        std::vector<std::string> options = {"--pattern", kPattern, "--draw", drawn};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ToolRun run = track(options, c.inputs);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(aviMicrosecondsPerFrame(drawn), c.microseconds);
    }
}

}  // namespace
}  // namespace velmora
