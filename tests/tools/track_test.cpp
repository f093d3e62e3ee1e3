// velmora-track on rendered frames: its reports against the frames' truth,
// under each way of choosing templates and processing, and its error paths.
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include "render.h"
#include "scratch_path.h"
#include "tool_run.h"

namespace velmora {
namespace {

using nlohmann::json;

const std::string kData = std::string(VELMORA_SOURCE_DIR) + "/Data/";
const std::string kCamera = kData + "camera_para.dat";
const std::string kPattern = kData + "4x4_95.patt";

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

std::vector<json> jsonLines(const std::string &text)
{
    std::vector<json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(json::parse(line));
    return lines;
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

// A 4K frame of combs (one-pixel teeth on bars every third row) needs a label
// per tooth, far more than the library has, and no comb is small enough to
// give its labels back; between ordinary frames it gets a record that says
// so, and the frames after it are tracked.
TEST_F(TrackTool, AFrameTooDenseToLabelIsReportedAndTheRunGoesOn)
{
    RgbImage dense;
    dense.width = 3840;
    dense.height = 2160;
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

// A frame as a JPEG, by GStreamer's encoder; empty when it cannot be made.
std::string jpegOf(const std::string &png)
{
    gst_init(nullptr, nullptr);
    const std::string jpeg = png + ".jpg";
    const std::string description = "filesrc location=" + png + " ! pngdec ! videoconvert ! "
                                    "jpegenc quality=95 ! filesink location=" + jpeg;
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
    const std::string bytes = encoded ? fileBytes(jpeg) : "";
    std::remove(jpeg.c_str());
    return bytes;
}

// An 8-bit frame as a PNG of 16 bits per channel (each sample v as v * 257,
// which is v again at 8 bits), RGB or RGB with an opaque alpha channel.
bool writeDeepPng(const std::string &path, const RgbImage &image, bool alpha)
{
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * channels * 2);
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
    png_set_IHDR(png, info, image.width, image.height, 16, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint8_t v = c < 3 ? image.pixels[(static_cast<size_t>(y) * image.width + x) * 3 + c] : 255;
                row[(static_cast<size_t>(x) * channels + c) * 2] = v;       // big-endian v * 257
                row[(static_cast<size_t>(x) * channels + c) * 2 + 1] = v;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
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
    ASSERT_TRUE(writeDeepPng(deep, image, true));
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
    RgbImage image;
    ASSERT_TRUE(readPng(scene->files[0], image));
    const std::string rgb16 = scratchPath("rgb16.png");
    ASSERT_TRUE(writeDeepPng(rgb16, image, false));
    const DamageCase cases[] = {
        {"JPEG cut short", jpeg.substr(0, jpeg.size() * 3 / 5), "the file stops before the end of its JPEG picture"},
        {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), "the file stops before the end of its JPEG picture"},
        {"PPM cut short", ppm.substr(0, ppm.size() / 2), "the file stops before the end of its picture"},
        {"PNG of 16-bit RGB", fileBytes(rgb16), "a PNG of 16-bit RGB"},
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
        {{"--bogus", "IMAGE"}, 2, "unknown option --bogus"},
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

}  // namespace
}  // namespace velmora
