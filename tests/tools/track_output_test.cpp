// What velmora-track gives people and scripts beyond the bare reports: frames
// with what was found drawn on them, checked against the renderer's geometry,
// and the record, checked against its definition in docs/track-format.md.
#include <AR/lens.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "json_lines.h"
#include "lens_render.h"
#include "render.h"
#include "scratch_path.h"
#include "tool_run.h"

namespace velmora {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kData = std::string(VELMORA_SOURCE_DIR) + "/Data/";
const std::string kPattern = kData + "4x4_95.patt";
const std::string kFormatDoc = std::string(VELMORA_SOURCE_DIR) + "/docs/track-format.md";

// Enough distortion to move the marker's edges by pixels: a drawing that
// ignored it would miss them.
constexpr double kDistortion = 150.0;

// The colours the format document gives the drawing.
constexpr std::array<uint8_t, 3> kMarkerColour = {255, 0, 255};
constexpr std::array<uint8_t, 3> kSquareColour = {255, 200, 0};

// The 2 x 2 board of the Data templates: 60 mm squares, centres 80 mm apart.
struct DeskMarker {
    const char *name;
    double x, y;
};
constexpr DeskMarker kDesk[] = {
    {"4x4_6900", -40.0, 40.0}, {"4x4_7723", 40.0, 40.0}, {"4x4_11143", -40.0, -40.0}, {"4x4_13506", 40.0, -40.0}};
constexpr double kDeskWidth = 60.0;
constexpr double kDeskAxis  = 70.0;   // half the board's width across its squares

struct Shot {
    std::string             file;
    RgbImage                image;
    std::vector<MarkerTruth> truth;   // ours first, then a foreign one when there is one
};

class TrackOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ARParam distorted = ourCamera(kDistortion);
        camera_file_ = scratchPath("camera.dat");
        ARParam saved = distorted;
        ASSERT_EQ(arParamSave(const_cast<char *>(camera_file_.c_str()), 1, &saved), 0);
    }
    void TearDown() override
    {
        for (const std::string &dir : dirs_) fs::remove_all(dir);
        removeScratchFiles();
    }

    // A scratch directory for drawn frames, removed with its files after the case.
    std::string scratchDir(const std::string &name)
    {
        dirs_.push_back(scratchPath(name));
        return dirs_.back();
    }

    // Our marker at `pose`, and a foreign grid beside it when `foreign`.
    Shot shot(const std::string &name, const PoseDescription &pose, bool foreign)
    {
        const ARParam camera = ourCamera(kDistortion);
        std::vector<PlacedMarker> markers(1);
        EXPECT_TRUE(loadPatternDesign(kPattern, markers[0].design));
        buildPose(camera, pose, markers[0].pose);
        if (foreign) {
            markers.emplace_back();
            markers[1].design = gridDesign(0x5A3C);
            buildPose(camera, {700.0, 20.0, 0.0, 10.0, -170.0, 110.0}, markers[1].pose);
        }
        const RenderedFrame frame = renderMarkers(camera, markers);
        Shot s{scratchPath(name), frame.image, frame.markers};
        EXPECT_TRUE(writePng(s.file, s.image));
        return s;
    }

    // The desk board's file, its pattern paths absolute.
    std::string boardFile() const
    {
        json markers = json::array();
        for (const DeskMarker &m : kDesk)
            markers.push_back({{"pattern", kData + m.name + ".patt"}, {"width", kDeskWidth}, {"center", {m.x, m.y}}});
        const std::string path = scratchPath("desk.json");
        std::ofstream(path) << json{{"name", "desk"}, {"markers", markers}}.dump();
        return path;
    }

    // The desk board at `board` (board to camera), the markers listed covered by a blank disc.
    Shot deskShot(const std::string &name, const double board[3][4], const std::vector<int> &covered)
    {
        const ARParam camera = ourCamera(kDistortion);
        std::vector<PlacedMarker> markers;
        for (const DeskMarker &d : kDesk) {
            PlacedMarker m;
            EXPECT_TRUE(loadPatternDesign(kData + d.name + ".patt", m.design));
            m.width = kDeskWidth;
            m.margin = 10.0;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) m.pose[r][c] = board[r][c];
                m.pose[r][3] = board[r][0] * d.x + board[r][1] * d.y + board[r][3];
            }
            markers.push_back(m);
        }
        RenderedFrame frame = renderMarkers(camera, markers);
        for (int k : covered) {
            const MarkerTruth &t = frame.markers[k];
            const double cx = 0.25 * (t.observed[0][0] + t.observed[1][0] + t.observed[2][0] + t.observed[3][0]);
            const double cy = 0.25 * (t.observed[0][1] + t.observed[1][1] + t.observed[2][1] + t.observed[3][1]);
            const double radius = 1.05 * std::hypot(t.observed[0][0] - cx, t.observed[0][1] - cy);
            for (int y = 0; y < frame.image.height; ++y)
                for (int x = 0; x < frame.image.width; ++x)
                    if (std::hypot(x - cx, y - cy) < radius)
                        std::fill_n(&frame.image.pixels[(static_cast<size_t>(y) * frame.image.width + x) * 3], 3, 200);
        }
        Shot s{scratchPath(name), frame.image, frame.markers};
        EXPECT_TRUE(writePng(s.file, s.image));
        return s;
    }

    ToolRun track(const std::vector<std::string> &options, const std::vector<std::string> &inputs) const
    {
        std::vector<std::string> args = {"--camera", camera_file_, "--pattern", kPattern};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        return runTool(VELMORA_TRACK, args);
    }

    std::string camera_file_;
    std::vector<std::string> dirs_;
};

std::array<uint8_t, 3> pixelAt(const RgbImage &image, int x, int y)
{
    const uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Points along the marker's true edges as the frame shows them, away from the
// corners: the ideal edges are straight, the observed ones bent by the lens.
std::vector<Point2> edgePoints(const MarkerTruth &truth)
{
    const ARParam camera = ourCamera(kDistortion);
    std::vector<Point2> points;
    for (int k = 0; k < 4; ++k) {
        const Point2 &a = truth.ideal[k], &b = truth.ideal[(k + 1) % 4];
        for (double t = 0.1; t < 0.9; t += 0.02)
            points.push_back(idealToObserved(camera, {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])}));
    }
    return points;
}

// The share of those points whose pixel has the colour.
double shareInColour(const RgbImage &image, const MarkerTruth &truth, const std::array<uint8_t, 3> &colour)
{
    const std::vector<Point2> points = edgePoints(truth);
    int hits = 0;
    for (const Point2 &p : points)
        hits += pixelAt(image, static_cast<int>(std::lround(p[0])), static_cast<int>(std::lround(p[1]))) == colour;
    return static_cast<double>(hits) / points.size();
}

// The box around the marker's observed corners, grown by `margin` px.
struct Box {
    double x0, y0, x1, y1;
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};
Box boxAround(const MarkerTruth &truth, double margin)
{
    Box box{1e9, 1e9, -1e9, -1e9};
    for (const Point2 &c : truth.observed) {
        box = {std::min(box.x0, c[0]), std::min(box.y0, c[1]), std::max(box.x1, c[0]), std::max(box.y1, c[1])};
    }
    return {box.x0 - margin, box.y0 - margin, box.x1 + margin, box.y1 + margin};
}

// Drawn: our marker's true edges in the marker colour, the foreign one's in
// the square colour, and, away from the two markers and the label under ours,
// the camera image untouched.
TEST_F(TrackOutput, DrawnFrameShowsTheSquaresOnTheCameraImage)
{
    const Shot s = shot("scene.png", {450.0, 25.0, 60.0, 30.0, 90.0, -40.0}, true);
    const std::string dir = scratchDir("drawn");
    const ToolRun run = track({"--draw", dir}, {s.file});
    ASSERT_EQ(run.status, 0) << run.err;
    const json frame = jsonLines(run.out).at(0);
    ASSERT_EQ(frame["markers"].size(), 2u) << frame;

    RgbImage drawn;
    ASSERT_TRUE(readPng(dir + "/" + fs::path(s.file).stem().string() + ".png", drawn));
    ASSERT_EQ(drawn.width, s.image.width);
    ASSERT_EQ(drawn.height, s.image.height);
    // A few edge points lie under the axes' tips and the corner mark.
    EXPECT_GT(shareInColour(drawn, s.truth[0], kMarkerColour), 0.9);
    EXPECT_GT(shareInColour(drawn, s.truth[1], kSquareColour), 0.95);
    EXPECT_LT(shareInColour(s.image, s.truth[0], kMarkerColour), 0.01);   // not the picture's own

    const Box ours = boxAround(s.truth[0], 6.0), foreign = boxAround(s.truth[1], 6.0);
    const Box label = {ours.x0 - 60.0, ours.y1, ours.x1 + 60.0, ours.y1 + 40.0};
    int changed_elsewhere = 0;
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x)
            if (!ours.holds(x, y) && !foreign.holds(x, y) && !label.holds(x, y))
                changed_elsewhere += pixelAt(drawn, x, y) != pixelAt(s.image, x, y);
    EXPECT_EQ(changed_elsewhere, 0);
}

// Called by fakesink for each decoded frame: counts them and keeps the first.
struct DecodedVideo {
    int      frames = 0;
    RgbImage first;
};

void onFrame(GstElement *, GstBuffer *buffer, GstPad *pad, gpointer data)
{
    auto &video = *static_cast<DecodedVideo *>(data);
    if (video.frames++ > 0) return;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &video.first.width);
    gst_structure_get_int(s, "height", &video.first.height);
    gst_caps_unref(caps);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size == static_cast<size_t>(video.first.width) * video.first.height * 3)
            video.first.pixels.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
}

// Every frame of a video file, decoded by GStreamer as a player would.
DecodedVideo decodeVideo(const std::string &path)
{
    gst_init(nullptr, nullptr);
    DecodedVideo video;
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(
        ("filesrc location=" + path + " ! avidemux ! jpegdec ! videoconvert ! video/x-raw,format=RGB"
                                      " ! fakesink name=sink signal-handoffs=true sync=false").c_str(), &err);
    if (err != nullptr) {
        ADD_FAILURE() << err->message;
        g_clear_error(&err);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return video;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(onFrame), &video);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *done = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                  static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(done != nullptr && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS);
    if (done != nullptr) gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return video;
}

// A pipeline drawn into a video: one frame for each frame tracked, each the
// size of the camera's, the marker's edges in its colour (give or take JPEG).
TEST_F(TrackOutput, DrawnVideoHoldsEveryFrame)
{
    constexpr int kFrames = 5;
    constexpr int kJpegTolerance = 80;   // summed over the channels
    const Shot s = shot("still.png", {400.0, 10.0, 0.0, 0.0, 0.0, 0.0}, false);
    const std::string video = scratchPath("drawn.avi");
    const ToolRun run = track({"--draw", video, "--pipeline", "filesrc location=" + s.file +
                               " ! pngdec ! imagefreeze num-buffers=" + std::to_string(kFrames)}, {});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(jsonLines(run.out).size(), static_cast<size_t>(kFrames));

    const DecodedVideo decoded = decodeVideo(video);
    EXPECT_EQ(decoded.frames, kFrames);
    ASSERT_EQ(decoded.first.width, s.image.width);
    ASSERT_EQ(decoded.first.height, s.image.height);
    ASSERT_FALSE(decoded.first.pixels.empty());
    int near = 0;
    const std::vector<Point2> points = edgePoints(s.truth[0]);
    for (const Point2 &p : points) {
        const auto c = pixelAt(decoded.first, static_cast<int>(std::lround(p[0])), static_cast<int>(std::lround(p[1])));
        int off = 0;
        for (int i = 0; i < 3; ++i) off += std::abs(c[i] - kMarkerColour[i]);
        near += off < kJpegTolerance;
    }
    EXPECT_GT(near, static_cast<int>(points.size()) * 8 / 10);
}

// Each frame of image files named after its file; a name met twice gets a
// number rather than overwriting the first.
TEST_F(TrackOutput, DrawnFilesAreNamedAfterTheirInputs)
{
    const Shot s = shot("named.png", {400.0, 0.0, 0.0, 0.0, 0.0, 0.0}, false);
    const std::string dir = scratchDir("named_out");
    const ToolRun run = track({"--draw", dir, "--jobs", "2"}, {s.file, s.file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string stem = fs::path(s.file).stem().string();
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{stem + ".png", stem + "-2.png"}));
}

// The marker's own corners are the renderer's corners 0 to 3, in the frame as
// it is and undistorted, whatever the marker's turn; its name is its file's.
TEST_F(TrackOutput, CornersComeInTheMarkersOwnOrder)
{
    for (double turn : {0.0, 80.0, 170.0, -100.0}) {
        SCOPED_TRACE(turn);
        const Shot s = shot("turned.png", {500.0, 30.0, 45.0, turn, -60.0, 50.0}, false);
        const ToolRun run = track({}, {s.file});
        ASSERT_EQ(run.status, 0) << run.err;
        const json frame = jsonLines(run.out).at(0);
        ASSERT_EQ(frame["markers"].size(), 1u) << frame;
        const json &m = frame["markers"][0];
        EXPECT_EQ(m["name"], "4x4_95");
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(m["corners_observed"][k][0].get<double>(), s.truth[0].observed[k][0], 0.5) << k;
            EXPECT_NEAR(m["corners_observed"][k][1].get<double>(), s.truth[0].observed[k][1], 0.5) << k;
            EXPECT_NEAR(m["corners_ideal"][k][0].get<double>(), s.truth[0].ideal[k][0], 0.5) << k;
            EXPECT_NEAR(m["corners_ideal"][k][1].get<double>(), s.truth[0].ideal[k][1], 0.5) << k;
        }
    }
}

// A calibration file given as the camera: the tracker sees the frame through
// its full lens, and the corners the record gives the frame are the lens's.
TEST_F(TrackOutput, ACalibrationFileTracksThroughItsLens)
{
    const std::string calibration = std::string(VELMORA_SOURCE_DIR) + "/tests/data/calibrations/webcam.yml";
    ARLensCamera lens;
    ASSERT_EQ(arLensCameraLoad(calibration.c_str(), &lens, nullptr, 0), AR_LENS_OK);
    const LensRenderer renderer(lens);
    std::vector<PlacedMarker> markers(1);
    ASSERT_TRUE(loadPatternDesign(kPattern, markers[0].design));
    // Near a corner of the frame, where this lens moves the edges most.
    buildPose(renderer.pinhole(), {450.0, 30.0, 20.0, 40.0, -170.0, -120.0}, markers[0].pose);
    const RenderedFrame frame = renderer.render(markers);
    const std::string file = scratchPath("through_lens.png");
    ASSERT_TRUE(writePng(file, frame.image));

    const ToolRun run = runTool(VELMORA_TRACK, {"--camera", calibration, "--pattern", kPattern, file});
    ASSERT_EQ(run.status, 0) << run.err;
    const json record = jsonLines(run.out).at(0);
    ASSERT_EQ(record["markers"].size(), 1u) << record;
    const json &m = record["markers"][0];
    const MarkerTruth &truth = frame.markers[0];
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(m["corners_observed"][k][0].get<double>(), truth.observed[k][0], 0.3) << k;
        EXPECT_NEAR(m["corners_observed"][k][1].get<double>(), truth.observed[k][1], 0.3) << k;
        EXPECT_NEAR(m["corners_ideal"][k][0].get<double>(), truth.ideal[k][0], 0.3) << k;
        EXPECT_NEAR(m["corners_ideal"][k][1].get<double>(), truth.ideal[k][1], 0.3) << k;
    }
    ASSERT_TRUE(m.contains("trans")) << m;
    const double distance = std::hypot(truth.pose[0][3], truth.pose[1][3], truth.pose[2][3]);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(m["trans"][r][3].get<double>(), truth.pose[r][3], 0.01 * distance) << r;
}

double rotationApartDeg(const json &trans, const double truth[3][4])
{
    double trace = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) trace += trans[r][c].get<double>() * truth[r][c];
    return std::acos(std::clamp(0.5 * (trace - 1.0), -1.0, 1.0)) * 180.0 / M_PI;
}

std::vector<std::string> sortedNames(const json &names)
{
    std::vector<std::string> out = names.get<std::vector<std::string>>();
    std::sort(out.begin(), out.end());
    return out;
}

// Boards alone, no default template: the whole board, then one marker
// covered and the pose continued from the rest, near the rendered truth,
// with the markers named after the board's; drawn, its x axis lies where
// the true pose puts it.
TEST_F(TrackOutput, BoardIsPosedFromItsMarkersAndNamesThem)
{
    double truth[3][4];
    buildPose(ourCamera(kDistortion), {550.0, 30.0, 40.0, 20.0, 15.0, -10.0}, truth);
    const std::vector<std::string> inputs = {deskShot("desk0.png", truth, {}).file,
                                             deskShot("desk1.png", truth, {1}).file};
    const std::string dir = scratchDir("drawn_boards");
    const ToolRun run = runTool(VELMORA_TRACK, {"--camera", camera_file_, "--board", boardFile(), "--cont",
                                                "--draw", dir, inputs[0], inputs[1]});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto frames = jsonLines(run.out);
    ASSERT_EQ(frames.size(), 2u);
    std::vector<std::string> all;
    for (const DeskMarker &d : kDesk) all.push_back(d.name);
    std::sort(all.begin(), all.end());
    const std::vector<std::vector<std::string>> used = {all, {"4x4_11143", "4x4_13506", "4x4_6900"}};
    const double distance = std::hypot(truth[0][3], truth[1][3], truth[2][3]);
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        for (const json &m : frames[f]["markers"]) {
            if (m["id"].get<int>() < 0) continue;
            EXPECT_LT(m["id"].get<int>(), 4) << "no template beyond the board's";
            EXPECT_TRUE(std::binary_search(all.begin(), all.end(), m["name"].get<std::string>())) << m;
        }
        ASSERT_EQ(frames[f]["boards"].size(), 1u) << frames[f];
        const json &b = frames[f]["boards"][0];
        EXPECT_EQ(b["name"], "desk");
        EXPECT_EQ(sortedNames(b["markers_used"]), used[f]);
        EXPECT_TRUE(b["markers_rejected"].empty()) << b;
        ASSERT_TRUE(b["trans"].is_array()) << b;
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(b["trans"][r][3].get<double>(), truth[r][3], 0.005 * distance) << r;
        EXPECT_LT(rotationApartDeg(b["trans"], truth), 0.5);
        EXPECT_LT(b["err"].get<double>(), 0.5);
    }

    RgbImage drawn;
    ASSERT_TRUE(readPng(dir + "/" + fs::path(inputs[0]).stem().string() + ".png", drawn));
    const ARParam camera = ourCamera(kDistortion);
    int red = 0, points = 0;
    for (double x = 0.1 * kDeskAxis; x <= 0.95 * kDeskAxis; x += 2.0, ++points) {
        Point2 ideal;
        ASSERT_TRUE(projectIdeal(camera, truth, x, 0.0, ideal));
        const Point2 seen = idealToObserved(camera, ideal);
        red += pixelAt(drawn, static_cast<int>(std::lround(seen[0])), static_cast<int>(std::lround(seen[1]))) ==
               std::array<uint8_t, 3>{255, 0, 0};
    }
    EXPECT_GT(red, points / 2) << red << " of " << points << " (labels cover some)";
}

// The document's tables: each JSON key with the condition under which it is
// present, and the CSV columns in their order with the key each holds.
struct FormatDoc {
    std::map<std::string, std::string>               presence;   // key -> condition
    std::vector<std::pair<std::string, std::string>> columns;    // column, key
};

std::vector<std::string> tableCells(const std::string &rest)
{
    std::vector<std::string> cells;
    std::istringstream in(rest);
    std::string cell;
    static const std::regex blanks("^ +| +$"), quotes("`");
    while (std::getline(in, cell, '|')) cells.push_back(std::regex_replace(std::regex_replace(cell, blanks, ""), quotes, ""));
    return cells;
}

FormatDoc readFormatDoc()
{
    FormatDoc doc;
    std::ifstream in(kFormatDoc);
    EXPECT_TRUE(in) << kFormatDoc;
    static const std::regex row(R"(^\| `([^`]+)` \|(.*)$)");
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) section = line.substr(3);
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        const std::vector<std::string> cells = tableCells(m[2].str());
        if (section == "JSON records" && cells.size() >= 4) doc.presence[m[1]] = cells[3];
        if (section == "CSV columns" && !cells.empty()) doc.columns.emplace_back(m[1], cells[0]);
    }
    return doc;
}

constexpr char kMarkerKey[] = "markers[].";
constexpr char kBoardKey[] = "boards[].";

// What the conditions of the document mean, told from the run and the frame.
struct Seen {
    const json &frame;
    const json *marker;   // null for the frame's own keys and a board's
    bool        avoid_flips;
    bool        failing;  // the run's frames cannot be tracked
    bool        boards;   // the run names a board
    const char *scope;    // "", kMarkerKey or kBoardKey: whose keys these are
};

bool identified(const Seen &s) { return s.marker != nullptr && (*s.marker)["id"].get<int>() >= 0; }

// The marker its template's pose belongs to: the highest cf of its id, the earliest of equals.
bool posed(const Seen &s)
{
    if (!identified(s)) return false;
    for (const json &other : s.frame["markers"]) {
        if (&other == s.marker) return true;
        if (other["id"] == (*s.marker)["id"] && other["cf"].get<double>() >= (*s.marker)["cf"].get<double>())
            return false;
    }
    return false;
}

const std::map<std::string, std::function<bool(const Seen &)>> kConditions = {
    {"always", [](const Seen &) { return true; }},
    {"identified", identified},
    {"posed", posed},
    {"avoid-flips", [](const Seen &s) { return s.avoid_flips && posed(s); }},
    {"error", [](const Seen &s) { return s.failing; }},
    {"board", [](const Seen &s) { return s.boards; }},
};

// The keys of an object as the document names them, objects within it by their path.
std::set<std::string> keysOf(const json &object, const std::string &prefix)
{
    std::set<std::string> keys;
    for (const auto &[key, value] : object.items()) {
        keys.insert(prefix + key);
        if (value.is_object())
            for (const auto &[inner, ignored] : value.items()) keys.insert(prefix + key + "." + inner);
    }
    return keys;
}

// Digits after the point in a number's shortest text; 99 for an exponent.
int decimalsOf(const json &number)
{
    const std::string text = number.dump();
    if (text.find_first_of("eE") != std::string::npos) return 99;
    const size_t point = text.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

// Every number in `value` has at most `decimals` of them.
void expectPrecision(const json &value, int decimals, const std::string &key)
{
    if (value.is_number_float()) {
        EXPECT_LE(decimalsOf(value), decimals) << key << ": " << value;
    }
    if (value.is_array())
        for (const json &v : value) expectPrecision(v, decimals, key);
}

void expectDocumentedPresence(const FormatDoc &doc, const std::set<std::string> &keys, const Seen &seen)
{
    for (const auto &[key, condition] : doc.presence) {
        const bool marker_key = key.rfind(kMarkerKey, 0) == 0, board_key = key.rfind(kBoardKey, 0) == 0;
        const char *scope = marker_key ? kMarkerKey : board_key ? kBoardKey : "";
        if (std::string(scope) != seen.scope || kConditions.count(condition) == 0) continue;
        EXPECT_EQ(keys.count(key) == 1, kConditions.at(condition)(seen))
            << key << " (" << condition << ") in " << (seen.marker ? *seen.marker : seen.frame);
    }
}

struct RunCase {
    const char              *label;
    std::vector<std::string> options;
    bool                     avoid_flips;
    bool                     failing;
    bool                     boards = false;
};

// Every key the tool writes is documented, every documented key is there
// exactly when the document says, and numbers keep its precision.
TEST_F(TrackOutput, RecordsHoldTheDocumentedKeysWhereTheyApply)
{
    const FormatDoc doc = readFormatDoc();
    ASSERT_GT(doc.presence.size(), 10u);
    for (const auto &[key, condition] : doc.presence) EXPECT_EQ(kConditions.count(condition), 1u) << key << ": " << condition;
    const std::vector<std::string> inputs = {shot("busy.png", {450.0, 25.0, 60.0, 30.0, 90.0, -40.0}, true).file,
                                             shot("far.png", {1200.0, 50.0, 20.0, 200.0, -100.0, 80.0}, false).file};
    const std::string board = boardFile();
    const RunCase cases[] = {
        {"plain", {}, false, false},
        {"flips avoided", {"--avoid-flips"}, true, false},
        {"frames that cannot be tracked", {"--min-area", "100001"}, false, true},
        {"a board, unseen", {"--board", board}, false, false, true},
        {"a board, untracked frames", {"--board", board, "--min-area", "100001"}, false, true, true},
    };
    static const std::set<std::string> pixel_keys = {"pos", "vertex", "corners_observed", "corners_ideal"};
    std::set<std::string> written;
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun run = track(c.options, inputs);
        EXPECT_EQ(run.status, c.failing ? 1 : 0) << run.err;
        const auto frames = jsonLines(run.out);
        ASSERT_EQ(frames.size(), inputs.size());
        for (const json &frame : frames) {
            EXPECT_EQ(frame["format"], 1);
            const std::set<std::string> keys = keysOf(frame, "");
            written.insert(keys.begin(), keys.end());
            expectDocumentedPresence(doc, keys, {frame, nullptr, c.avoid_flips, c.failing, c.boards, ""});
            expectPrecision(frame["time_ms"]["detect"], 3, "time_ms.detect");
            for (const json &b : frame.value("boards", json::array())) {
                const std::set<std::string> board_keys = keysOf(b, kBoardKey);
                written.insert(board_keys.begin(), board_keys.end());
                expectDocumentedPresence(doc, board_keys, {frame, nullptr, c.avoid_flips, c.failing, c.boards, kBoardKey});
                for (const auto &[key, value] : b.items()) expectPrecision(value, 6, key);
            }
            for (const json &marker : frame["markers"]) {
                const std::set<std::string> marker_keys = keysOf(marker, kMarkerKey);
                written.insert(marker_keys.begin(), marker_keys.end());
                expectDocumentedPresence(doc, marker_keys,
                                         {frame, &marker, c.avoid_flips, c.failing, c.boards, kMarkerKey});
                for (const auto &[key, value] : marker.items())
                    expectPrecision(value, pixel_keys.count(key) ? 3 : 6, key);
            }
        }
    }
    for (const std::string &key : written) EXPECT_EQ(doc.presence.count(key), 1u) << key << " is not documented";
    for (const char *key : {"markers[].ambiguity", "markers[].corners_observed", "error", "boards[].trans"})
        EXPECT_EQ(written.count(key), 1u) << key << " was never seen: the cases miss what it needs";
}

// The CSV columns, one for one, as the document lists them, each holding a
// documented key, and the values of the JSON record.
TEST_F(TrackOutput, CsvColumnsAreTheDocumentedOnes)
{
    const FormatDoc doc = readFormatDoc();
    const std::string file = shot("csv.png", {450.0, 25.0, 60.0, 30.0, 90.0, -40.0}, true).file;
    const ToolRun csv = track({"--csv"}, {file});
    const ToolRun records = track({}, {file});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const json frame = jsonLines(records.out).at(0);

    std::istringstream in(csv.out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::vector<std::string> header, documented;
    std::istringstream names(line);
    for (std::string name; std::getline(names, name, ',');) header.push_back(name);
    for (const auto &[column, key] : doc.columns) {
        documented.push_back(column);
        if (!key.empty()) {
            EXPECT_EQ(doc.presence.count(key), 1u) << column << " holds " << key;
        }
    }
    EXPECT_EQ(header, documented);

    const auto column = [&](const std::string &name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    size_t rows = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        ASSERT_EQ(cells.size(), header.size()) << line;
        const json &m = frame["markers"][std::stoul(cells[column("marker")])];
        EXPECT_EQ(cells[column("format")], "1");
        EXPECT_EQ(cells[column("time")], "");
        EXPECT_EQ(cells[column("name")], m.value("name", ""));
        if (m.contains("corners_observed")) {
            EXPECT_EQ(cells[column("obs1_y")], m["corners_observed"][1][1].dump());
            EXPECT_EQ(cells[column("ideal3_x")], m["corners_ideal"][3][0].dump());
        } else {
            EXPECT_EQ(cells[column("obs1_y")], "");
        }
        ++rows;
    }
    EXPECT_EQ(rows, frame["markers"].size());
}

}  // namespace
}  // namespace velmora
