// markers train: a template trained on renders of one of our designs reads
// small and steeply tilted views of it at least as well as our shipped
// template, and not the views of our other designs; one trained on pictures
// of a marker of another system identifies that marker in other views.
#include <gtest/gtest.h>

#include <AR/tracker.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pattern_file.h"
#include "render.h"
#include "sample_scene.h"
#include "scratch_path.h"
#include "tool_run.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

constexpr double kMinCf = 0.8;   // velmora-track's default cut
constexpr double kWidthMm = 80.0;

struct OurDesign {
    std::string file;
    uint16_t code;
};

// Our templates, 4x4_<design>.patt.
std::vector<OurDesign> ourDesigns()
{
    std::vector<OurDesign> designs;
    // The text after the first four characters goes to std::stoi, which stops at the first
    // non-digit: 4x4_95.patt gives 95. A name without digits there would throw while kDesigns is
    // being built, outside any test.
    for (const char *file : kSamplePatterns)
        designs.push_back({file, static_cast<uint16_t>(std::stoi(std::string(file).substr(4)))});
    return designs;
}
// Its order counts: the first test keeps the trained templates in a vector with the same indices,
// so entry j must mean the same design in both.
const std::vector<OurDesign> kDesigns = ourDesigns();

// Views unlike the training renders: other sides, tilts, turns and places.
constexpr double kSidesPx[] = {20, 27, 38, 60};
constexpr double kTiltsDeg[] = {0, 42, 55, 60};

struct View {
    RenderedFrame frame;
    double side_px, tilt_deg;
};

// Renders one design at the 16 pairings of side and tilt. The running number n also varies turn,
// place, blur and noise, and gives the same settings for each design.
std::vector<View> hardViews(const ARParam &camera, const MarkerDesign &design, bool fills_square = false)
{
    std::vector<View> views;
    int n = 0;
    for (double side : kSidesPx)
        for (double tilt : kTiltsDeg) {
            PlacedMarker placed;
            placed.design = design;
            placed.width = kWidthMm;
            placed.picture_fills_square = fills_square;
            // Distance follows from the pinhole rule side = focal length * width / distance, with
            // 700 as the focal length in pixels: a side of 20 px needs 700 * 80 / 20 = 2800 mm.
            // The last two values step the marker through three columns and two rows: n = 0 gives
            // (-110.3, -35.2), n = 1 gives (0, 35.4).
            buildPose(camera, {700.0 * kWidthMm / side, tilt, 70.0 + 55.0 * n, 160.0 + 37.0 * n,
                               (n % 3 - 1) * 110.3, (n % 2) * 70.6 - 35.2},
                      placed.pose);
            RenderOptions look;
            // With four tilts in the inner loop, n % 4 is the index of the tilt, so blur grows
            // with it: 0.4 at 0 degrees up to 1.0 at 60.
            look.blur_sigma = 0.4 + 0.2 * (n % 4);
            look.noise_sigma = 3.0;
            look.seed = static_cast<uint32_t>(100 + n);
            views.push_back({renderMarkers(camera, {placed}, look), side, tilt});
            ++n;
        }
    return views;
}

// How one template alone reads the frame's marker with velmora-track's defaults.
struct Reading {
    bool found = false;
    int id = -1, dir = -1;
    double cf = 0.0;
    bool upright = false;   // the direction puts the picture's top-left corner first
};

// A tracker as velmora-track sets one up by default: refined corners.
TrackerPtr trackTracker(const ARParam &camera)
{
    TrackerPtr tracker(arTrackerCreate());
    ARTrackerSettings settings;
    // The defaults are filled in before the one change, or they would overwrite it. The checks are
    // EXPECT because ASSERT leaves by a bare return and so works only in functions that return
    // void.
    arTrackerDefaultSettings(&settings);
    settings.cornerRefineMode = 1;
    EXPECT_EQ(arTrackerSetSettings(tracker.get(), &settings), 0);
    EXPECT_EQ(arTrackerSetCamera(tracker.get(), &camera), 0);
    return tracker;
}

// Builds a new tracker for each call so that the pattern under test is the only one loaded and has
// no rivals. The result holds copies of the marker's values, so it stays usable after the tracker
// is gone.
Reading readWith(const std::string &pattern, const ARParam &camera, const RenderedFrame &frame)
{
    TrackerPtr tracker = trackTracker(camera);
    // The return value is the pattern's id, not a status: the first one loaded gets 0.
    EXPECT_EQ(arTrackerLoadPattern(tracker.get(), pattern.c_str()), 0) << pattern;
    const ARTrackerFrame in = rgbFrame(frame.image);
    ARMarkerInfo *markers = nullptr;
    int count = 0;
    EXPECT_EQ(arTrackerDetect(tracker.get(), &in, &markers, &count), 0);
    Reading r;
    // Anything but one marker counts as not found, a spurious second square as well as none; id
    // stays -1 and the confidence 0.
    if (count != 1) return r;
    r = {true, markers[0].id, markers[0].dir, markers[0].cf, false};
    if (r.id >= 0) {
        // dir tells by how many corners the picture is turned against the vertex order, so its
        // top-left corner sits at (4 - dir) % 4: dir 1 gives vertex 3, dir 3 gives vertex 1, and
        // the modulo brings dir 0 from 4 back to 0.
        const double *first = markers[0].vertex[(4 - r.dir) % 4];
        const Point2 &top_left = frame.markers[0].observed[0];
        // Three pixels leave room for corner error but not for a neighbouring corner: a 20 px side
        // foreshortened at 60 degrees is still about 10 px long.
        r.upright = std::hypot(first[0] - top_left[0], first[1] - top_left[1]) < 3.0;
    }
    return r;
}

std::string trainCode(uint16_t code)
{
    const std::string out = scratchPath("4x4_" + std::to_string(code) + ".patt");
    const ToolRun run = runTool(VELMORA_MARKERS, {"train", "--code", std::to_string(code), out});
    EXPECT_EQ(run.status, 0) << run.err;
    return out;
}

TEST(MarkersTrain, TrainedCodesReadHardViewsAtLeastAsWellAsOurTemplates)
{
    const ARParam camera = ourCamera();
    std::vector<std::string> trained;
    for (const OurDesign &d : kDesigns) trained.push_back(trainCode(d.code));

    double worst_gain = 1.0, sum_trained = 0.0, sum_shipped = 0.0, low_trained = 1.0, low_shipped = 1.0;
    double cross = 0.0;
    int frames = 0, undetected = 0;
    for (size_t j = 0; j < kDesigns.size(); ++j) {
        for (const View &v : hardViews(camera, gridDesign(kDesigns[j].code))) {
            SCOPED_TRACE(std::to_string(kDesigns[j].code) + ", side " + std::to_string(v.side_px) +
                         " px, tilt " + std::to_string(v.tilt_deg));
            // Both templates read the very same frame, so a difference in confidence comes from
            // the templates and not from the noise.
            const Reading ours = readWith(dataFile(kDesigns[j].file), camera, v.frame);
            const Reading mine = readWith(trained[j], camera, v.frame);
            EXPECT_EQ(mine.found, ours.found);
            if (!ours.found) {   // too small to be found at all, whatever the template
                ++undetected;
                continue;
            }
            EXPECT_EQ(mine.id, 0);
            EXPECT_TRUE(mine.upright) << "direction " << mine.dir;
            // The average is a little softer than one sharp capture, which costs
            // large frontal views about 0.01; small or tilted ones gain.
            EXPECT_GE(mine.cf, ours.cf - 0.02);
            // This covers 14 of the 16 views of a design. The two left to the looser bound are the
            // sides of 38 and 60 px at tilt 0.
            if (v.side_px <= 27 || v.tilt_deg >= 42) {
                EXPECT_GE(mine.cf, ours.cf);
            }
            worst_gain = std::min(worst_gain, mine.cf - ours.cf);
            sum_trained += mine.cf;
            sum_shipped += ours.cf;
            low_trained = std::min(low_trained, mine.cf);
            low_shipped = std::min(low_shipped, ours.cf);
            ++frames;
            // Reads the view with each template trained for another design, alone in its tracker,
            // so its confidence shows even though the right template would have beaten it.
            for (size_t i = 0; i < kDesigns.size(); ++i) {
                if (i == j) continue;
                const Reading other = readWith(trained[i], camera, v.frame);
                cross = std::max(cross, other.cf);
                EXPECT_LT(other.cf, kMinCf) << "read as " << kDesigns[i].code;
            }
        }
    }
    std::printf("%d views (%d too small to find): confidence of our templates mean %.3f, lowest %.3f; "
                "trained mean %.3f, lowest %.3f; worst trained - ours %.3f; highest confidence of "
                "a trained template on another design %.3f\n",
                frames, undetected, sum_shipped / frames, low_shipped, sum_trained / frames, low_trained,
                worst_gain, cross);
    EXPECT_GE(sum_trained, sum_shipped);
    EXPECT_GE(low_trained, low_shipped);
    removeScratchFiles();
}

// Markers of other systems, drawn by our renderer.
MarkerDesign pictureOf(int cells, const char *rows)
{
    MarkerDesign design;
    design.cells = cells;
    // Characters other than the two marks are skipped. The caller has to supply cells * cells
    // marks, row by row: 36 for 6 cells.
    for (const char *c = rows; *c != '\0'; ++c)
        if (*c == '#' || *c == '.') design.picture.push_back(*c == '#' ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
    return design;
}

struct ForeignMarker {
    const char *name;
    MarkerDesign design;
    bool fills_square;   // its border is its own, not ours
};

// Order matters: PicturesChooseTheirSquareOrFail takes the letter as kForeign[1]. Both pictures
// look different after each quarter turn, as the corner cells of the inner code and of the letter
// show, so the direction a template reports has one right answer.
const ForeignMarker kForeign[] = {
    // a 4 x 4 code inside a border one cell wide, as other dictionaries draw them
    {"one-cell border", pictureOf(6, "######"
                                     "#.##.#"
                                     "##..##"
                                     "#.#..#"
                                     "###.##"
                                     "######"), true},
    // a letter in our border
    {"letter", pictureOf(5, "####."
                            "#...."
                            "###.."
                            "#...."
                            "#...."), false},
};

PlacedMarker placed(const ARParam &camera, const ForeignMarker &m, const PoseDescription &pose)
{
    PlacedMarker p;
    p.design = m.design;
    p.width = kWidthMm;
    p.picture_fills_square = m.fills_square;
    buildPose(camera, pose, p.pose);
    return p;
}

std::string writePicture(const RenderedFrame &frame, const std::string &name)
{
    const std::string path = scratchPath(name);
    EXPECT_TRUE(writePng(path, frame.image));
    return path;
}

std::vector<std::string> shippedAgainst()
{
    std::vector<std::string> args;
    for (const OurDesign &d : kDesigns) {
        args.push_back("--against");
        args.push_back(dataFile(d.file));
    }
    return args;
}

// Views the training pictures did not show: other sides, tilts, turns, blur and noise.
const PoseDescription kOtherPoses[] = {
    {1400, 0, 0, 200, -150, 90},  {900, 45, 30, 75, 120, -60}, {600, 30, 120, 310, -60, 40},
    {1100, 55, 80, 15, 200, 100}, {500, 20, 200, 140, 0, 0},   {1600, 40, 300, 250, -200, -120},
};

TEST(MarkersTrain, PicturesOfAnotherSystemsMarkerTrainATemplateThatIdentifiesItInOtherViews)
{
    const ARParam camera = ourCamera();
    for (const ForeignMarker &m : kForeign) {
        SCOPED_TRACE(m.name);
        RenderOptions look;
        look.blur_sigma = 0.6;
        look.noise_sigma = 3.0;
        // This picture, almost frontal, also fixes which way up the template is; the corner check
        // further down is measured against it.
        const std::string first =
            writePicture(renderMarkers(camera, {placed(camera, m, {450, 10, 0, 8})}, look), "first.png");
        look.seed = 2;
        const std::string second =
            writePicture(renderMarkers(camera, {placed(camera, m, {700, 35, 60, 100, 80, -30})}, look),
                         "second.png");
        const std::string out = scratchPath("foreign.patt");
        std::vector<std::string> args = {"train", "--from", first, "--from", second};
        for (const std::string &a : shippedAgainst()) args.push_back(a);
        args.push_back(out);
        const ToolRun run = runTool(VELMORA_MARKERS, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("confidence on " + second + ": 0.9"), std::string::npos) << run.out;

        TrackerPtr tracker = trackTracker(camera);
        // Our templates are loaded beside the new one, unlike in readWith, so it has to win
        // against them and not merely be confident.
        for (const OurDesign &d : kDesigns)
            ASSERT_GE(arTrackerLoadPattern(tracker.get(), dataFile(d.file).c_str()), 0);
        const int id = arTrackerLoadPattern(tracker.get(), out.c_str());
        ASSERT_GE(id, 0);
        double lowest = 1.0;
        int n = 0;
        for (const PoseDescription &pose : kOtherPoses) {
            // The seed uses n before the next line increments it, so the poses get seeds 10 to 15
            // and the messages below count poses from 1. Blur runs through 0.3, 0.5, 0.7 and 0.9,
            // then starts again.
            look.seed = static_cast<uint32_t>(10 + n);
            look.blur_sigma = 0.3 + 0.2 * (n++ % 4);
            const RenderedFrame frame = renderMarkers(camera, {placed(camera, m, pose)}, look);
            const ARTrackerFrame in = rgbFrame(frame.image);
            ARMarkerInfo *markers = nullptr;
            int count = 0;
            ASSERT_EQ(arTrackerDetect(tracker.get(), &in, &markers, &count), 0);
            ASSERT_EQ(count, 1) << "pose " << n;
            EXPECT_EQ(markers[0].id, id) << "pose " << n;
            EXPECT_GE(markers[0].cf, kMinCf) << "pose " << n;
            const double *top_left = markers[0].vertex[(4 - markers[0].dir) % 4];
            EXPECT_LT(std::hypot(top_left[0] - frame.markers[0].observed[0][0],
                                 top_left[1] - frame.markers[0].observed[0][1]), 3.0)
                << "upright as in the first picture, pose " << n;
            lowest = std::min(lowest, markers[0].cf);
        }
        std::printf("%s: lowest confidence in %zu other views %.3f\n", m.name, std::size(kOtherPoses),
                    lowest);
    }
    removeScratchFiles();
}

// With two markers in the picture, --at takes the one nearest the point,
// and without it the largest; a picture without a square fails and writes nothing.
TEST(MarkersTrain, PicturesChooseTheirSquareOrFail)
{
    const ARParam camera = ourCamera();
    PlacedMarker ours;
    ours.design = gridDesign(95);
    // Ours stands at 400 and the letter at 700, so that ours appears larger and is the one chosen
    // without --at.
    buildPose(camera, {400, 0, 0, 0, 150, 0}, ours.pose);
    const PlacedMarker letter = placed(camera, kForeign[1], {700, 0, 0, 0, -160, 0});
    const RenderedFrame both = renderMarkers(camera, {ours, letter});
    const std::string picture = writePicture(both, "both.png");
    // Index 1 is the letter, second in the list given to renderMarkers. A point 20 px right and
    // down of its top-left corner lies well inside its square, whose side is 700 * 80 / 700 = 80
    // px. The pointer reaches into both, which must stay alive while it is used.
    const double *at = both.markers[1].observed[0].data();
    const std::string point = std::to_string(at[0] + 20) + "," + std::to_string(at[1] + 20);
    const std::string out = scratchPath("chosen.patt");

    struct Choice {
        std::vector<std::string> where;
        uint16_t reads;   // which marker the template then identifies: 1 the letter, 0 ours
    };
    for (const Choice &c : {Choice{{}, 0}, Choice{{"--at", point}, 1}}) {
        std::vector<std::string> args = {"train", "--from", picture};
        args.insert(args.end(), c.where.begin(), c.where.end());
        args.push_back(out);
        const ToolRun run = runTool(VELMORA_MARKERS, args);
        ASSERT_EQ(run.status, 0) << run.err;
        double cf[2];
        // Each marker is rendered alone, as readWith accepts only frames with a single marker. cf
        // is indexed like Choice::reads, so 1 - c.reads is the marker that was not chosen.
        for (int k = 0; k < 2; ++k) {
            PlacedMarker alone = k == 0 ? ours : letter;
            cf[k] = readWith(out, camera, renderMarkers(camera, {alone})).cf;
        }
        EXPECT_GE(cf[c.reads], kMinCf) << run.out;
        EXPECT_LT(cf[1 - c.reads], 0.5) << run.out;
    }

    const std::string blank = writePicture(renderMarkers(camera, {}), "blank.png");
    const std::string none = scratchPath("none.patt");
    // A good picture comes first, so this also shows that one bad picture fails the whole run
    // instead of being left out.
    const ToolRun failed = runTool(VELMORA_MARKERS, {"train", "--from", picture, "--from", blank, none});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(blank + ": no black-bordered square found"), std::string::npos) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(none));
    removeScratchFiles();
}

// A design one cell away from one of ours is trained, with a warning naming ours.
TEST(MarkersTrain, WarnsOfATemplateTooCloseToAnother)
{
    const std::string out = scratchPath("94.patt");
    // 94 and 95 differ only in their lowest bit, hence in one cell, while 6900 is further off and
    // must stay out of the warnings. Closeness does not fail the run: the status is still 0.
    const ToolRun run = runTool(VELMORA_MARKERS, {"train", "--code", "94", "--against", dataFile("4x4_95.patt"),
                                                  "--against", dataFile("4x4_6900.patt"), out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + out + " resembles " + dataFile("4x4_95.patt")), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("4x4_6900"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("closest template: " + dataFile("4x4_95.patt") + ", 0.8"), std::string::npos)
        << run.out;
    removeScratchFiles();
}

TEST(MarkersTrain, RefusesCommandLinesItDoesNotUnderstand)
{
    struct Refusal {
        std::vector<std::string> args;
        std::string              reason;
    };
    // Among the rows are a --at that comes before its --from, a point without a comma, and numbers
    // beyond their range. The files named need not exist, as the command line is refused first.
    const std::vector<Refusal> refused = {
        {{"train"}, "train needs --code N or --from IMAGE"},
        {{"train", "--code", "95"}, "one output file"},
        {{"train", "--code", "95", "--from", "a.png", "out.patt"}, "not both"},
        {{"train", "--at", "1,2", "--from", "a.png", "out.patt"}, "--at"},
        {{"train", "--from", "a.png", "--at", "12", "out.patt"}, "--at"},
        {{"train", "--code", "70000", "out.patt"}, "from 0 to 65535"},
        {{"train", "--from", "a.png", "--thresh", "300", "out.patt"}, "--thresh"},
        {{"train", "--code", "95", "a.patt", "b.patt"}, "one output file"},
    };
    for (const Refusal &r : refused) {
        const ToolRun run = runTool(VELMORA_MARKERS, r.args);
        // Status 2 marks a refused command line; a run that fails on its pictures ends with 1, as
        // in PicturesChooseTheirSquareOrFail.
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.rfind("markers: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Try 'markers train --help'"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace velmora
