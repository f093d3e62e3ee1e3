// Boards: board files read or refused with the key and marker at fault, and
// boards rendered at known poses posed as one, against the rendered truth
// and against their best single marker.
#include <gtest/gtest.h>

#include <AR/tracker.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "pose_fixture.h"
#include "render.h"
#include "scratch_path.h"
#include "statistics.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

// Radians per degree: multiply by it to get radians, divide by it to get degrees.
constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// A 4 x 4 grid code turned a quarter turn: cell (row, column) moves to (column, 3 - row).
uint16_t turned(uint16_t code)
{
    // Cells are numbered row by row from the highest bit, so cell (0, 0) is bit 15 and cell (3, 3)
    // is bit 0. For example 0x8000, cell (0, 0), moves to cell (0, 3), which is bit 12, or 0x1000.
    uint16_t out = 0;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            if (code & (1u << (15 - (r * 4 + c)))) out |= 1u << (15 - (c * 4 + (3 - r)));
    return out;
}

// The exclusive or has a 1 for each cell in which the codes disagree: 1100 against 1010 gives
// 0110, so 2. The result runs from 0 to 16.
int differing(uint16_t a, uint16_t b)
{
    return __builtin_popcount(static_cast<unsigned>(a ^ b));
}

// Designs that differ from each other in every turn, and from their own
// turns, by at least five cells: the first such codes of a seeded sequence.
std::vector<uint16_t> distinctCodes(int count)
{
    std::vector<uint16_t> codes;
    // The fixed seed makes the list the same on each run, and since codes are accepted one after
    // another, a shorter list is the beginning of a longer one.
    std::mt19937 rng(7);
    while (static_cast<int>(codes.size()) < count) {
        const uint16_t code = static_cast<uint16_t>(rng());
        bool far = true;
        uint16_t t = code;
        // Compares the code with itself after one, two and three quarter turns; a design too like
        // its own turn would leave the marker's direction ambiguous.
        for (int turn = 1; turn < 4 && far; turn++) far = differing(code, t = turned(t)) >= 5;
        for (uint16_t other : codes) {
            uint16_t o = other;
            // Turning only the accepted code is enough, because turning both designs together
            // leaves the number of differing cells unchanged. Once far is false the remaining
            // comparisons are skipped.
            for (int turn = 0; turn < 4 && far; turn++, o = turned(o)) far = differing(code, o) >= 5;
        }
        if (far) codes.push_back(code);
    }
    return codes;
}

// A directory of the test case's own for board and pattern files, so that
// the markers get short names; removed with everything in it.
class ScratchDir {
public:
    ScratchDir() : path_(scratchPath("files/")) { std::filesystem::create_directories(path_); }
    ~ScratchDir()
    {
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor: an exception leaving it would end the process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Joins by plain concatenation, so path_ has to end in a slash.
    std::string operator/(const std::string &name) const { return path_ + name; }

private:
    std::string path_;
};

// One marker on a board: its design, its side in mm, its centre on the board in mm and its turn
// within the board's plane in degrees. The tests fill it by position, so the order of the fields
// matters.
struct Layout {
    uint16_t code;
    double width, x, y, angle;
};

// The board file, with a pattern file per design beside it.
std::string writeBoard(const ScratchDir &dir, const std::string &name,
                       const std::vector<Layout> &layout)
{
    std::string markers;
    for (const Layout &m : layout) {
        // The file is named after the design, so boards written to the same directory name the
        // same pattern file for the same design. The name without its ending is what the library
        // later reports as the marker's name.
        const std::string pattern = "code_" + std::to_string(m.code) + ".patt";
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(writePatternFile(dir / pattern, designBlocks(gridDesign(m.code))));
        char entry[256];
        std::snprintf(entry, sizeof entry,
                      "%s{\"pattern\": \"%s\", \"width\": %g, \"center\": [%g, %g], \"angle\": %g}",
                      markers.empty() ? "" : ", ", pattern.c_str(), m.width, m.x, m.y, m.angle);
        markers += entry;
    }
    const std::string path = dir / (name + ".json");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller can load it.
    std::ofstream(path) << "{\"name\": \"" << name << "\", \"markers\": [" << markers << "]}";
    return path;
}

// Square grids of markers of one side, centred on the board's origin.
std::vector<Layout> grid(int side, double width, double pitch, uint32_t angle_seed = 0)
{
    // Markers run row by row from the top left, with y growing upwards. For side 3 and pitch 55,
    // marker 0 is centred at (-55, 55), marker 4 at (0, 0) and marker 8 at (55, -55). angle_seed
    // is only a switch: when it is not zero, the markers get quarter turns by (row + column)
    // modulo 4.
    const std::vector<uint16_t> codes = distinctCodes(side * side);
    std::vector<Layout> out;
    for (int r = 0; r < side; r++)
        for (int c = 0; c < side; c++)
            out.push_back({codes[r * side + c], width, (c - (side - 1) / 2.0) * pitch,
                           ((side - 1) / 2.0 - r) * pitch, angle_seed ? 90.0 * ((r + c) % 4) : 0.0});
    return out;
}

// ---- board files -------------------------------------------------------------

struct MalformedCase {
    const char *text;
    const char *message;   // what the refusal must say
};
// P and Q are pattern files that the test writes beside the board. In the overlap case, the turned
// 60 mm square has half a diagonal of 42.4 mm, so its corner reaches x = 70 - 42.4 = 27.6, inside
// the first square's edge at 30. Unturned, it would begin at 40 and not touch.
const MalformedCase kMalformed[] = {
    {"[1, 2]", "is not a JSON object"},
    {"{\"name\": \"b\", \"markers\": [", "is not JSON"},
    {"{\"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0]}]}", "name is missing"},
    {"{\"name\": \"\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0]}]}",
     "name is empty"},
    {"{\"name\": \"b\"}", "markers is missing"},
    {"{\"name\": \"b\", \"markers\": []}", "markers is not a list of markers"},
    {"{\"name\": \"b\", \"version\": 2, \"markers\": [{\"pattern\": \"P\", \"width\": 60, "
     "\"center\": [0, 0]}]}",
     "version is not 1"},
    {"{\"name\": \"b\", \"colour\": 1, \"markers\": [{\"pattern\": \"P\", \"width\": 60, "
     "\"center\": [0, 0]}]}",
     "colour unknown key"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0]}, "
     "{\"pattern\": \"Q\", \"center\": [90, 0]}]}",
     "markers[1].width is missing"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": -5, \"center\": [0, 0]}]}",
     "markers[0].width is not above 0 mm"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": \"60\", \"center\": [0, 0]}]}",
     "markers[0].width is not a number"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0]}]}",
     "markers[0].center is not [x, y]"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0], "
     "\"widht\": 3}]}",
     "markers[0].widht unknown key"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": 5, \"width\": 60, \"center\": [0, 0]}]}",
     "markers[0].pattern is not a file name"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0], "
     "\"angle\": null}]}",
     "markers[0].angle is not a number"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0]}, "
     "{\"pattern\": \"P\", \"width\": 60, \"center\": [90, 0]}]}",
     "markers[1].pattern is the same as markers[0]"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0], "
     "\"id\": \"a\"}, {\"pattern\": \"Q\", \"width\": 60, \"center\": [90, 0], \"id\": \"a\"}]}",
     "markers[1].id is the same as markers[0]"},
    // Turned by 45 degrees, the second square's corner reaches into the first.
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0]}, "
     "{\"pattern\": \"Q\", \"width\": 60, \"center\": [70, 0], \"angle\": 45}]}",
     "markers[1].center puts the square over that of markers[0]"},
    {"{\"name\": \"b\", \"markers\": [{\"pattern\": \"P\", \"width\": 60, \"center\": [0, 0]}, "
     "{\"pattern\": \"missing.patt\", \"width\": 60, \"center\": [90, 0]}]}",
     "markers[1].pattern: cannot open pattern file"},
};

TEST(BoardFile, MalformedBoardsAreRefusedNamingTheKeyAndTheMarker)
{
    const ScratchDir dir;
    // Both patterns must exist before the loop, or a board could be refused for a missing file
    // instead of the fault its case is about.
    ASSERT_TRUE(writePatternFile(dir / "P", designBlocks(gridDesign(95))));
    ASSERT_TRUE(writePatternFile(dir / "Q", designBlocks(gridDesign(6900))));
    for (const MalformedCase &c : kMalformed) {
        const std::string path = dir / "board.json";
        std::ofstream(path) << c.text;
        // A new tracker for each case keeps the slots empty, which the check for slot 0 at the end
        // of the loop depends on.
        TrackerPtr tracker(arTrackerCreate());
        EXPECT_EQ(arTrackerLoadBoard(tracker.get(), path.c_str()), AR_TRACKER_ERROR_FILE) << c.text;
        // The expected text is looked for anywhere in the message, so the library may put a path
        // or other words around it.
        EXPECT_NE(std::string(arTrackerLastError(tracker.get())).find(c.message), std::string::npos)
            << c.text << "\n  said: " << arTrackerLastError(tracker.get());
        EXPECT_EQ(arTrackerBoardCount(tracker.get()), 0);
        // A refused board loads none of its templates: P loads into slot 0.
        EXPECT_EQ(arTrackerLoadPattern(tracker.get(), (dir / "P").c_str()), 0) << c.text;
    }
}

TEST(BoardFile, LayoutIsReadAndTemplatesAreSharedBetweenBoards)
{
    const ScratchDir dir;
    // Design 6900 is on both boards with the same width but another place and angle. Two boards
    // with three distinct designs should therefore need three templates.
    const std::string desk = writeBoard(dir, "desk", {{95, 60, -40, 40, 0}, {6900, 50, 40, 40, 30}});
    const std::string wall = writeBoard(dir, "wall", {{6900, 50, 0, 0, 0}, {7723, 60, 100, 0, -90}});
    TrackerPtr tracker(arTrackerCreate());
    ASSERT_EQ(arTrackerLoadBoard(tracker.get(), desk.c_str()), 0) << arTrackerLastError(tracker.get());
    ASSERT_EQ(arTrackerLoadBoard(tracker.get(), wall.c_str()), 1) << arTrackerLastError(tracker.get());
    ARBoardInfo a, b;
    ASSERT_EQ(arTrackerGetBoard(tracker.get(), 0, &a), AR_TRACKER_OK);
    ASSERT_EQ(arTrackerGetBoard(tracker.get(), 1, &b), AR_TRACKER_OK);
    EXPECT_STREQ(a.name, "desk");
    ASSERT_EQ(a.marker_num, 2);
    EXPECT_STREQ(a.marker[1].name, "code_6900");
    EXPECT_EQ(a.marker[1].width, 50.0);
    EXPECT_EQ(a.marker[1].center[0], 40.0);
    EXPECT_EQ(a.marker[1].angle, 30.0);
    EXPECT_EQ(b.marker[0].patt_id, a.marker[1].patt_id) << "one template for one design";
    // The desk takes ids 0 and 1, the wall reuses 1 for design 6900, and so its second design gets
    // id 2.
    EXPECT_EQ(b.marker[1].patt_id, 2);
    // A template that a loaded board uses cannot be freed, as the board refers to it by id.
    EXPECT_EQ(arTrackerFreePattern(tracker.get(), 2), AR_TRACKER_ERROR);
    // With two boards loaded the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(arTrackerGetBoard(tracker.get(), 2, &a), AR_TRACKER_ERROR_ARGUMENT);

    StorePtr store(arPatternStoreCreate());
    // The store has to be filled before a tracker uses it; the checks below expect loading to be
    // refused afterwards, both through the store and through the tracker sharing it.
    ASSERT_EQ(arPatternStoreLoadBoard(store.get(), wall.c_str()), 0);
    TrackerPtr sharing(arTrackerCreate());
    ASSERT_EQ(arTrackerUsePatternStore(sharing.get(), store.get()), AR_TRACKER_OK);
    EXPECT_EQ(arTrackerBoardCount(sharing.get()), 1);
    EXPECT_LT(arPatternStoreLoadBoard(store.get(), desk.c_str()), 0) << "read-only while shared";
    EXPECT_LT(arTrackerLoadBoard(sharing.get(), desk.c_str()), 0) << "the shared store is not its own";
}

// ---- rendered boards ------------------------------------------------------------

// Board pose composed with each marker's place on it.
void markerPose(const double board[3][4], const Layout &m, double pose[3][4])
{
    // This multiplies the board pose by a turn about the board's z axis and a shift to (x, y, 0).
    // With an angle of 90 degrees the marker's x axis becomes the board's y axis, and its y axis
    // the board's negative x axis. The third column stays, as the turn is within the plane.
    const double c = std::cos(m.angle * kDegrees), s = std::sin(m.angle * kDegrees);
    for (int j = 0; j < 3; j++) {
        pose[j][0] = board[j][0] * c + board[j][1] * s;
        pose[j][1] = -board[j][0] * s + board[j][1] * c;
        pose[j][2] = board[j][2];
        pose[j][3] = board[j][0] * m.x + board[j][1] * m.y + board[j][3];
    }
}

// A hand over the marker: a skin-coloured disc just larger than its square.
void coverMarker(RgbImage &image, const MarkerTruth &truth)
{
    // The centre is the mean of the four corners and the radius is the distance to the farthest
    // one, plus a tenth. A square of 100 pixels has its corners 70.7 from the centre, so the disc
    // gets a radius of 77.8 and hides the whole border.
    double cx = 0, cy = 0, radius = 0;
    for (const Point2 &p : truth.observed) cx += p[0] / 4, cy += p[1] / 4;
    for (const Point2 &p : truth.observed) radius = std::max(radius, std::hypot(p[0] - cx, p[1] - cy));
    radius *= 1.1;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const double dx = (x - cx) / radius, dy = (y - cy) / radius;
            if (dx * dx + dy * dy > 1.0) continue;
            uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            p[0] = 224, p[1] = 172, p[2] = 140;
        }
}

struct BoardScene {
    std::vector<Layout> layout;     // as printed
    std::string file;               // as the board file says
};

// What track() found for one frame. The marker vectors have one entry per printed marker in
// printed order, so an index means the same marker in each of them.
struct Posed {
    bool board_posed = false;
    ARTrackerBoardPose board{};
    std::vector<double> marker_rot_deg, marker_trans_mm;   // per printed marker; NaN when not posed
    // Rows of the 3 x 4 pose one after another; all zeros for a marker that was not posed.
    std::vector<std::array<double, 12>> marker_trans;      // marker to camera
};

// GoogleTest makes a new fixture object for each test, so the tracker, its loaded boards and the
// scratch directory are not shared between tests.
class RenderedBoards : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera_ = ourCamera();
        ASSERT_EQ(arTrackerSetCamera(tracker_.get(), &camera_), AR_TRACKER_OK);
        ARTrackerSettings s;
        arTrackerDefaultSettings(&s);
        s.cornerRefineMode = 1;
        // Without the id history, a marker's id comes from the current frame alone, so the
        // unrelated poses that tests render one after another do not influence each other.
        s.useHistory = 0;
        ASSERT_EQ(arTrackerSetSettings(tracker_.get(), &s), AR_TRACKER_OK);
    }

    // On failure the negative id is still returned; the test goes on with it, since the function
    // returns a value and cannot use ASSERT.
    int load(const std::string &file)
    {
        const int id = arTrackerLoadBoard(tracker_.get(), file.c_str());
        EXPECT_GE(id, 0) << arTrackerLastError(tracker_.get());
        return id;
    }

    // Renders the printed layout at board pose `truth`, covers the markers
    // listed, and poses the board (continued from prev when given) and each
    // marker alone.
    Posed track(int board, const std::vector<Layout> &printed, const double truth[3][4],
                const std::vector<int> &covered = {}, const double (*prev)[4] = nullptr,
                uint32_t seed = 1, double pitch_paper = 10.0)
    {
        // The printed layout, not the board file, decides where the markers are drawn. The two are
        // separate so that a test can make them disagree.
        std::vector<PlacedMarker> placed;
        for (const Layout &m : printed) {
            PlacedMarker p;
            p.design = gridDesign(m.code);
            p.width = m.width;
            p.margin = pitch_paper;
            markerPose(truth, m, p.pose);
            placed.push_back(p);
        }
        RenderOptions options;
        options.background = Background::Cluttered;
        options.seed = seed;
        options.noise_sigma = 3.0;
        options.supersample = 2;
        RenderedFrame frame = renderMarkers(camera_, placed, options);
        // The numbers in covered index the printed layout, which needs frame.markers to keep the
        // order of placed. Covering comes before detection, so the library only sees the painted
        // image.
        for (int k : covered) coverMarker(frame.image, frame.markers[k]);

        const ARTrackerFrame in = rgbFrame(frame.image);
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        EXPECT_EQ(arTrackerDetect(tracker_.get(), &in, &markers, &count), AR_TRACKER_OK);
        Posed out;
        // With prev the pose is continued from an earlier one; without it the pose is found from
        // this frame's markers alone.
        const int status = prev ? arTrackerBoardPoseCont(tracker_.get(), board, markers, count, prev, &out.board)
                                : arTrackerBoardPose(tracker_.get(), board, markers, count, &out.board);
        EXPECT_EQ(status, AR_TRACKER_OK) << arTrackerLastError(tracker_.get());
        out.board_posed = out.board.posed == 1;
        ARBoardInfo info;
        EXPECT_EQ(arTrackerGetBoard(tracker_.get(), board, &info), AR_TRACKER_OK);
        // One index serves printed, placed and info.marker, so printed must list the markers in
        // the order of the board file, even where their places differ.
        for (size_t i = 0; i < printed.size(); i++) {
            const ARMarkerInfo *best = nullptr;
            // The same template can be matched more than once in a frame; the detection with the
            // highest confidence counts.
            for (int j = 0; j < count; j++)
                if (markers[j].id == info.marker[i].patt_id && (!best || best->cf < markers[j].cf)) best = &markers[j];
            double conv[3][4], err;
            // A centre of (0, 0) puts the origin in the middle of the marker, where markerPose()
            // has it too, so that the two poses can be compared.
            const double origin[2] = {0, 0};
            const bool posed = best && arTrackerGetTransMat(tracker_.get(), best, origin, printed[i].width, conv, &err) == AR_TRACKER_OK;
            // NaN holds the place of a marker without a pose, which keeps the indices aligned;
            // callers have to skip it before taking a median.
            out.marker_rot_deg.push_back(posed ? rotationErrorDeg(conv, placed[i].pose) : NAN);
            out.marker_trans_mm.push_back(posed ? translationError(conv, placed[i].pose) : NAN);
            std::array<double, 12> t{};
            if (posed) std::copy(&conv[0][0], &conv[0][0] + 12, t.begin());
            out.marker_trans.push_back(t);
        }
        return out;
    }

    ARParam camera_;
    TrackerPtr tracker_{arTrackerCreate()};
    ScratchDir dir_;
};

struct BoardCase {
    const char *name;
    int side;
    double width, pitch;
};
// Pitch is the distance between centres, so the gaps between squares are 20, 15 and 20 mm.
const BoardCase kBoards[] = {
    {"2x2 of 60 mm", 2, 60.0, 80.0},
    {"3x3 of 40 mm", 3, 40.0, 55.0},
    {"2x2 of 80 mm", 2, 80.0, 100.0},
};

// Board and single marker, fresh poses at many places: the board pose is
// within what its corners allow, and better than its markers' own.
TEST_F(RenderedBoards, BoardPoseIsAccurateAndBeatsItsMarkers)
{
    for (const BoardCase &c : kBoards) {
        // The last argument turns the markers: in a 2 x 2 grid by 0, 90, 90 and 180 degrees. The
        // board pose is then right only if each marker's angle is taken into account.
        const std::vector<Layout> layout = grid(c.side, c.width, c.pitch, 1);
        // The fixture's tracker keeps all three boards, so the file name carries both side and
        // width: two of the boards have two markers a side.
        const int board = load(writeBoard(dir_, std::string("grid") + std::to_string(c.side) + "_" +
                                              std::to_string(static_cast<int>(c.width)),
                                          layout));
        std::mt19937 rng(11);
        RandomPoseRange range;
        range.min_distance = 350.0;
        range.max_distance = 900.0;
        range.max_tilt_deg = 50.0;
        // Half the board's extent, for example 55 * 3 / 2 = 82.5 mm for the 3 x 3 board.
        range.paper_mm = c.pitch * c.side / 2;   // the whole board in view
        std::vector<double> board_rot, board_trans, marker_rot, marker_trans;
        for (int n = 0; n < 12; n++) {
            double truth[3][4];
            randomPose(camera_, c.pitch * c.side, rng, truth, range);
            const Posed p = track(board, layout, truth, {}, nullptr, 100 + n);
            ASSERT_TRUE(p.board_posed) << c.name << " pose " << n;
            EXPECT_EQ(p.board.rejected_num, 0) << c.name << " pose " << n;
            board_rot.push_back(rotationErrorDeg(p.board.trans, truth));
            board_trans.push_back(translationError(p.board.trans, truth));
            for (size_t i = 0; i < layout.size(); i++) {
                // A NaN compares false with everything and would upset the sorting that a median
                // needs.
                if (std::isnan(p.marker_rot_deg[i])) continue;
                marker_rot.push_back(p.marker_rot_deg[i]);
                marker_trans.push_back(p.marker_trans_mm[i]);
            }
        }
        std::printf("%s: board rotation median %.3f, max %.3f deg, translation median %.2f, max "
                    "%.2f mm; single markers rotation median %.3f, p90 %.3f deg, translation "
                    "median %.2f mm\n",
                    c.name, median(board_rot), percentile(board_rot, 1.0), median(board_trans),
                    percentile(board_trans, 1.0), median(marker_rot), percentile(marker_rot, 0.9),
                    median(marker_trans));
        // A percentile of 1.0 is the maximum, so this limit of one degree holds for each of the 12
        // poses, while the comparisons with single markers are between medians.
        EXPECT_LT(percentile(board_rot, 1.0), 1.0) << c.name;
        EXPECT_LT(median(board_rot), median(marker_rot)) << c.name;
        EXPECT_LT(median(board_trans), median(marker_trans)) << c.name;
    }
}


// Angle between the errors of two frames' estimates: how far the estimate
// jumps from one frame to the next beyond the truth's own move, degrees.
double rotationJump(const double est0[3][4], const double truth0[3][4], const double est1[3][4],
                    const double truth1[3][4])
{
    // E = R_est R_truth^T per frame; the jump is the angle of E1 E0^T.
    double e[2][3][3];
    const double(*ests[2])[4] = {est0, est1};
    const double(*truths[2])[4] = {truth0, truth1};
    for (int f = 0; f < 2; f++)
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) {
                e[f][a][b] = 0;
                for (int k = 0; k < 3; k++) e[f][a][b] += ests[f][a][k] * truths[f][b][k];
            }
    // The trace of E1 E0^T is the sum of the products of matching elements, so the product itself
    // need not be formed. The angle is acos((trace - 1) / 2): a trace of 3 means no jump, a trace
    // of 1 means 90 degrees.
    double trace = 0;
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++) trace += e[1][a][k] * e[0][a][k];
    // Rounding can push the cosine slightly beyond 1, for which acos would return NaN; the clamp
    // makes that zero degrees.
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) / kDegrees;
}

double translationJump(const double est0[3][4], const double truth0[3][4], const double est1[3][4],
                       const double truth1[3][4])
{
    // Takes the length of the change in error, so a constant offset cancels out. Errors of (1, 0,
    // 0) and then (1, 0, 2) mm give a jump of 2 mm, and the same error twice gives 0.
    double sum = 0;
    for (int j = 0; j < 3; j++)
        sum += std::pow((est1[j][3] - truth1[j][3]) - (est0[j][3] - truth0[j][3]), 2);
    return std::sqrt(sum);
}

// Squaring weights large jumps more than a plain mean would. The list must not be empty, as the
// sum is divided by its size.
double rms(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v) sum += x * x;
    return std::sqrt(sum / v.size());
}

// A slow move (2 mm and a fraction of a degree a frame): the board, continued
// from frame to frame, jumps at most half as much as its steadiest marker.
TEST_F(RenderedBoards, BoardJittersLessThanItsSteadiestMarker)
{
    for (const BoardCase &c : {kBoards[0], kBoards[1]}) {
        const std::vector<Layout> layout = grid(c.side, c.width, c.pitch);
        const int board = load(writeBoard(dir_, "slow" + std::to_string(c.side), layout));
        constexpr int kFrames = 16;
        // Filled at the end of each frame and read only from the second frame on, which the checks
        // on n ensure.
        double prev_truth[3][4], prev_board[3][4];
        std::vector<std::array<double, 12>> prev_markers;
        std::vector<double> board_rot, board_trans;
        std::vector<std::vector<double>> marker_rot(layout.size()), marker_trans(layout.size());
        for (int n = 0; n < kFrames; n++) {
            PoseDescription d;
            // Over the 16 frames the distance goes from 700 to 730 mm and the tilt from 35 to 38
            // degrees. The noise seed changes as well, so each frame brings fresh noise.
            d.distance = 700.0 + 2.0 * n;
            d.tilt_deg = 35.0 + 0.2 * n;
            d.tilt_axis_deg = 20.0;
            d.rotation_deg = 10.0 + 0.3 * n;
            d.offset_x = -20.0 + 1.5 * n;
            double truth[3][4];
            buildPose(camera_, d, truth);
            const Posed p = track(board, layout, truth, {}, n > 0 ? prev_board : nullptr, 500 + n);
            ASSERT_TRUE(p.board_posed) << c.name << " frame " << n;
            // A jump needs two frames, so 16 frames give 15 values. They must be taken before the
            // copies below replace the previous frame.
            if (n > 0) {
                board_rot.push_back(rotationJump(prev_board, prev_truth, p.board.trans, truth));
                board_trans.push_back(translationJump(prev_board, prev_truth, p.board.trans, truth));
                for (size_t i = 0; i < layout.size(); i++) {
                    double m0[3][4], m1[3][4], t0[3][4], t1[3][4];
                    // A marker that was not posed has zeros here. The trace is then 0, which reads
                    // as a jump of 120 degrees, so such a marker cannot pass for the steadiest in
                    // rotation.
                    std::copy(prev_markers[i].begin(), prev_markers[i].end(), &m0[0][0]);
                    std::copy(p.marker_trans[i].begin(), p.marker_trans[i].end(), &m1[0][0]);
                    markerPose(prev_truth, layout[i], t0);
                    markerPose(truth, layout[i], t1);
                    marker_rot[i].push_back(rotationJump(m0, t0, m1, t1));
                    marker_trans[i].push_back(translationJump(m0, t0, m1, t1));
                }
            }
            std::copy(&truth[0][0], &truth[0][0] + 12, &prev_truth[0][0]);
            std::copy(&p.board.trans[0][0], &p.board.trans[0][0] + 12, &prev_board[0][0]);
            prev_markers = p.marker_trans;
        }
        // The smallest rotation and the smallest translation are sought separately and may come
        // from different markers, which makes the comparison harder for the board.
        double best_rot = HUGE_VAL, best_trans = HUGE_VAL;
        for (size_t i = 0; i < layout.size(); i++) {
            best_rot = std::min(best_rot, rms(marker_rot[i]));
            best_trans = std::min(best_trans, rms(marker_trans[i]));
        }
        std::printf("%s, frame-to-frame jitter (rms): board %.3f deg, %.3f mm; steadiest marker "
                    "%.3f deg, %.3f mm\n",
                    c.name, rms(board_rot), rms(board_trans), best_rot, best_trans);
        EXPECT_LT(rms(board_rot), 0.5 * best_rot) << c.name;
        EXPECT_LT(rms(board_trans), 0.5 * best_trans) << c.name;
    }
}

// A hand over one marker, then over all but one, while the board is tracked:
// it stays posed from the rest, as well as the markers left allow.
TEST_F(RenderedBoards, PoseContinuesWhenMarkersAreCovered)
{
    const BoardCase &c = kBoards[1];
    const std::vector<Layout> layout = grid(c.side, c.width, c.pitch);
    const int board = load(writeBoard(dir_, "covered", layout));
    // Index 0, the top left marker, is the one left open.
    const std::vector<int> all_but_one = {1, 2, 3, 4, 5, 6, 7, 8};
    // The limits are what was measured, with a margin: alone, the last marker
    // (40 mm at up to 650 mm, with the hand beside it) is good to 8 degrees.
    struct Cover {
        const char *name;
        std::vector<int> covered;
        double max_rot_deg;
    } covers[] = {{"none", {}, 0.5}, {"the middle one", {4}, 0.5}, {"all but the top left one", all_but_one, 10.0}};
    for (const Cover &cover : covers) {
        std::vector<double> rot, trans;
        int used = 0;
        for (int n = 0; n < 6; n++) {
            PoseDescription d;
            // The six poses run from 450 to 650 mm and from 10 to 45 degrees of tilt.
            d.distance = 450.0 + 40.0 * n;
            d.tilt_deg = 10.0 + 7.0 * n;
            d.tilt_axis_deg = 50.0 * n;
            d.rotation_deg = 25.0 * n;
            double truth[3][4];
            buildPose(camera_, d, truth);
            // The hand comes over a board in view: the pose goes on from the frame before.
            const Posed before = track(board, layout, truth, {}, nullptr, 900 + n);
            ASSERT_TRUE(before.board_posed);
            const Posed p = track(board, layout, truth, cover.covered, before.board.trans, 950 + n);
            ASSERT_TRUE(p.board_posed) << cover.name << " pose " << n;
            // A covered marker is never used; one beside the hand may be lost or left out too.
            const int open = 9 - static_cast<int>(cover.covered.size());
            EXPECT_LE(p.board.used_num + p.board.rejected_num, open) << cover.name << " pose " << n;
            EXPECT_GE(p.board.used_num, std::max(1, open - 2)) << cover.name << " pose " << n;
            used += p.board.used_num;
            rot.push_back(rotationErrorDeg(p.board.trans, truth));
            trans.push_back(translationError(p.board.trans, truth));
        }
        std::printf("3x3 of 40 mm, covered %s: %.1f markers used on average; rotation median "
                    "%.3f, max %.3f deg; translation median %.2f, max %.2f mm\n",
                    cover.name, used / 6.0, median(rot), percentile(rot, 1.0), median(trans),
                    percentile(trans, 1.0));
        EXPECT_LT(percentile(rot, 1.0), cover.max_rot_deg) << cover.name;
    }
}

// The print disagrees with the file: one marker sits 15 mm from where the file
// says. It is left out and named, and the others give the pose.
TEST_F(RenderedBoards, MarkerPrintedElsewhereIsRejectedAndNamed)
{
    const std::vector<Layout> file = grid(2, 60.0, 80.0);
    std::vector<Layout> printed = file;
    // Marker 2 is the bottom left one, printed at x = -25 instead of -40. Its right edge moves
    // from -10 to 5, which leaves 5 mm to its neighbour's edge at 10; the call to track()
    // therefore passes a paper margin of 5 instead of the default 10.
    printed[2].x += 15.0;
    const int board = load(writeBoard(dir_, "moved", file));
    for (int n = 0; n < 4; n++) {
        PoseDescription d;
        d.distance = 500.0 + 100.0 * n;
        d.tilt_deg = 15.0 + 10.0 * n;
        d.tilt_axis_deg = 70.0 * n;
        double truth[3][4];
        buildPose(camera_, d, truth);
        const Posed p = track(board, printed, truth, {}, nullptr, 1300 + n, 5.0);
        ASSERT_TRUE(p.board_posed) << "pose " << n;
        ASSERT_EQ(p.board.rejected_num, 1) << "pose " << n;
        // Rejected markers are named by their index in the board file, here the one that was
        // shifted.
        EXPECT_EQ(p.board.rejected[0], 2) << "pose " << n;
        EXPECT_EQ(p.board.used_num, 3) << "pose " << n;
        // The limits are tight enough to show that the shifted marker did not pull the pose: the
        // other three agree with the file.
        EXPECT_LT(rotationErrorDeg(p.board.trans, truth), 0.5) << "pose " << n;
        EXPECT_LT(translationError(p.board.trans, truth), 2.0) << "pose " << n;
    }
}

}  // namespace
}  // namespace velmora
