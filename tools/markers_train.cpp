// Makes a pattern file from several views of a marker, so that the template
// matches real views better than one capture does: renders of one of our grid
// designs at several sizes, tilts and blurs, or pictures of any black-bordered
// marker. Each view's interior is captured as arSavePatt captures a detected
// marker and the captures are averaged. Then it says what confidence the new
// template gets on those views and warns when it resembles another template.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data_files.h"
#include "markers.h"
#include "pattern_capture.h"
#include "pattern_resemblance.h"
#include "render.h"
#include "sample_scene.h"

using namespace velmora;

namespace {

constexpr double kMinConfidence = 0.8;   // velmora-track's default --min-cf
// Small, tilted and blurred views of one of two markers read as the other's
// template at up to 0.25 above the templates' correlation; from here on such
// views come near velmora-track's cut.
constexpr double kTooClose = 0.5;

// ---- the command line ----------------------------------------------------

using cli::UsageError;

struct Picture {
    std::string path;
    bool        have_at = false;
    double      at[2] = {};
};

struct Request {
    std::optional<uint16_t>  code;
    std::vector<Picture>     pictures;
    SquareSearch             search;
    std::vector<std::string> against;
    std::string              output;
};

void parsePoint(const std::string &text, Picture &picture)
{
    if (picture.have_at) throw UsageError{"--at: one point for each --from"};
    const std::vector<double> xy = cli::parseDoubles(text, "--at", 2);
    picture.at[0]   = xy[0];
    picture.at[1]   = xy[1];
    picture.have_at = true;
}

void parseThreshold(const std::string &text, SquareSearch &search)
{
    if (text == "auto") search.local = true;
    else search.threshold = cli::parseInt(text, "--thresh", 0, 255);
}

const cli::Option<Request> kOptions[] = {
    {"code", 0, "N",
     "our 4x4 grid design N (as markers print --code), rendered at several sizes, tilts and blurs",
     [](Request &r, const std::string &v) { r.code = parseCode(v, "--code"); }},
    {"from", 0, "IMAGE",
     "a PNG picture of the marker (repeatable): its largest black-bordered square, read upright "
     "from the corner nearest the picture's top left in the first picture",
     [](Request &r, const std::string &v) { r.pictures.push_back({v}); }},
    {"at", 0, "X,Y", "in the picture of the --from before it, the square whose centre is nearest pixel (X, Y)",
     [](Request &r, const std::string &v) {
         if (r.pictures.empty()) throw UsageError{"--at: gives a point in the picture of a --from before it"};
         parsePoint(v, r.pictures.back());
     }},
    {"thresh", 0, "N|auto",
     "dark below R+G+B = 3 N when finding squares (default 100); auto: each pixel against its "
     "neighbourhood",
     [](Request &r, const std::string &v) { parseThreshold(v, r.search); }},
    {"against", 0, "FILE",
     "warn when the new template resembles this one (repeatable; default our templates in Data, "
     "here or else the installed ones)",
     [](Request &r, const std::string &v) { r.against.push_back(v); }},
};

const cli::Command kTrain = {
    "markers", "train", "Make a pattern file from renders of a design or from pictures of a marker.",
    {"--code=N [--against=FILE]... OUTPUT.patt",
     "--from=IMAGE [--at=X,Y] [--from=IMAGE [--at=X,Y]]... [OPTION]... OUTPUT.patt"},
    "Each view's interior is captured as the library captures a detected marker, and the captures "
    "are averaged. Then it prints the confidence the new template gets on those views and the "
    "template closest to it, with a warning when that one is close enough to be taken for it.\n",
    "Exit status: 0 when the file is written, warnings included; 1 when a picture cannot be read "
    "or shows no square, an --against file is no pattern file, or the output cannot be written "
    "(nothing is then written); 2 for a command line it does not understand.\n",
};

std::string trainOptions() { return cli::optionsText(kOptions); }

// ---- views of the marker -------------------------------------------------

// One view to train on or to check the template against: the picture, and
// where in it the marker's centre is.
struct View {
    std::string name;
    RgbImage    picture;
    double      centre[2];
};

// The renders of a design that a template is trained on: sides from a small,
// far marker to a near one, each at tilts up to 60 degrees about turning axes
// and in-plane turns, lens blurs and a little noise.
constexpr double kTrainingSidesPx[] = {30, 50, 90, 150};
constexpr double kTrainingTiltsDeg[] = {0, 35, 50, 60};
constexpr double kTrainingBlursPx[] = {0.3, 0.6, 0.9};
constexpr double kMarkerWidth = 80.0;
constexpr double kNoise = 2.0;

// Training render n of the design: side in pixels, tilt, and a turning tilt
// axis, in-plane turn and blur.
RenderedFrame trainingRender(const ARParam &camera, uint16_t code, double side, double tilt, int n)
{
    PlacedMarker marker;
    marker.design = gridDesign(code);
    marker.width = kMarkerWidth;
    PoseDescription pose;
    pose.distance = camera.mat[0][0] * kMarkerWidth / side;
    pose.tilt_deg = tilt;
    pose.tilt_axis_deg = 40.0 * n;
    pose.rotation_deg = 25.0 * n;
    buildPose(camera, pose, marker.pose);
    RenderOptions look;
    look.blur_sigma = kTrainingBlursPx[n % std::size(kTrainingBlursPx)];
    look.noise_sigma = kNoise;
    look.seed = static_cast<uint32_t>(n + 1);
    return renderMarkers(camera, {marker}, look);
}

const FoundSquare &nearestSquare(const std::vector<FoundSquare> &squares, double x, double y)
{
    const auto distance = [&](const FoundSquare &s) { return std::hypot(s.centre[0] - x, s.centre[1] - y); };
    return *std::min_element(squares.begin(), squares.end(),
                             [&](const auto &a, const auto &b) { return distance(a) < distance(b); });
}

// The design's rendered views, each captured with block 0 upright, into average.
bool trainOnRenders(uint16_t code, PatternAverage &average, std::vector<View> &views)
{
    const ARParam camera = ourCamera();
    int n = 0;
    for (double side : kTrainingSidesPx)
        for (double tilt : kTrainingTiltsDeg) {
            const RenderedFrame frame = trainingRender(camera, code, side, tilt, n++);
            const std::array<Point2, 4> &corners = frame.markers[0].observed;
            View view{"side " + std::to_string(static_cast<int>(side)) + " px, tilt " +
                          std::to_string(static_cast<int>(tilt)) + " deg",
                      frame.image,
                      {(corners[0][0] + corners[2][0]) / 2, (corners[0][1] + corners[2][1]) / 2}};
            std::vector<FoundSquare> squares;
            std::string problem;
            PatternBlocks blocks;
            bool captured = findSquares(frame.image, {}, squares, problem) && !squares.empty();
            if (captured) {
                const FoundSquare &square = nearestSquare(squares, view.centre[0], view.centre[1]);
                const int top_left = nearestCorner(square, corners[0][0], corners[0][1]);
                captured = captureSquare(frame.image, square, top_left, blocks) && average.add(blocks);
            }
            if (!captured) {
                std::fprintf(stderr, "design %u, %s: no square captured %s\n", code, view.name.c_str(),
                             problem.c_str());
                return false;
            }
            views.push_back(std::move(view));
        }
    return true;
}

// The square a picture is trained on: the one nearest the point asked for,
// or else the largest.
const FoundSquare &chosenSquare(const std::vector<FoundSquare> &squares, const Picture &picture)
{
    if (picture.have_at) return nearestSquare(squares, picture.at[0], picture.at[1]);
    return *std::max_element(squares.begin(), squares.end(),
                             [](const auto &a, const auto &b) { return a.area < b.area; });
}

bool trainOnPictures(const std::vector<Picture> &pictures, const SquareSearch &search,
                     PatternAverage &average, std::vector<View> &views)
{
    for (const Picture &picture : pictures) {
        View view{picture.path, {}, {}};
        if (!readPng(picture.path, view.picture)) return false;
        std::vector<FoundSquare> squares;
        std::string problem;
        if (!findSquares(view.picture, search, squares, problem)) {
            std::fprintf(stderr, "%s: %s\n", picture.path.c_str(), problem.c_str());
            return false;
        }
        if (squares.empty()) {
            std::fprintf(stderr, "%s: no black-bordered square found (try --thresh)\n", picture.path.c_str());
            return false;
        }
        const FoundSquare &square = chosenSquare(squares, picture);
        PatternBlocks blocks;
        double agreement = 1.0;
        if (!captureSquare(view.picture, square, nearestCorner(square, 0.0, 0.0), blocks) ||
            !average.addTurned(blocks, agreement)) {
            std::fprintf(stderr, "%s: the square at (%.1f, %.1f) has a uniform interior or cannot be read\n",
                         picture.path.c_str(), square.centre[0], square.centre[1]);
            return false;
        }
        std::printf("%s: square of %d px at (%.1f, %.1f)", picture.path.c_str(), square.area,
                    square.centre[0], square.centre[1]);
        if (average.count() > 1) std::printf(", correlation %.3f with the first picture's", agreement);
        std::printf("\n");
        if (agreement < kTooClose)
            std::fprintf(stderr,
                         "warning: %s: the square looks unlike the first picture's (%.3f): another marker?\n",
                         picture.path.c_str(), agreement);
        view.centre[0] = square.centre[0];
        view.centre[1] = square.centre[1];
        views.push_back(std::move(view));
    }
    return true;
}

// ---- what the new template gets ------------------------------------------

void reportConfidences(const std::vector<View> &views, const std::string &pattern,
                       const SquareSearch &search, bool each)
{
    std::vector<double> confidences;
    for (const View &view : views) {
        double cf = 0.0;
        std::string problem;
        if (!confidenceAt(view.picture, view.centre[0], view.centre[1], pattern, search, cf, problem))
            std::fprintf(stderr, "%s: %s\n", view.name.c_str(), problem.c_str());
        confidences.push_back(cf);
        if (each) std::printf("confidence on %s: %.3f\n", view.name.c_str(), cf);
        if (cf < kMinConfidence)
            std::fprintf(stderr, "warning: confidence on %s is %.3f, below velmora-track's --min-cf %.1f\n",
                         view.name.c_str(), cf, kMinConfidence);
    }
    if (each) return;
    std::sort(confidences.begin(), confidences.end());
    std::printf("confidence on its %zu views: lowest %.3f, median %.3f\n", confidences.size(),
                confidences.front(), confidences[confidences.size() / 2]);
}

// Our templates in Data, here or else the installed ones, but for the one of
// the design trained, which the new template is meant to stand in for.
std::vector<std::string> shippedTemplates(const Request &request)
{
    std::vector<std::string> paths;
    const std::string same = request.code ? "4x4_" + std::to_string(*request.code) + ".patt" : "";
    for (const char *name : kSamplePatterns)
        if (name != same)
            paths.push_back(velmora::defaultDataFile((std::filesystem::path("Data") / name).string()));
    return paths;
}

bool sameFile(const std::string &a, const std::string &b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

struct Template {
    std::string   path;
    PatternBlocks blocks;
};

// The templates to compare with: those asked for, each of which must be read,
// or else ours in Data, as many as are there.
bool templatesToCompare(const Request &request, std::vector<Template> &templates)
{
    if (!request.against.empty()) {
        for (const std::string &path : request.against) {
            templates.push_back({path, {}});
            if (!readPatternFile(path, templates.back().blocks)) {
                std::fprintf(stderr, "%s: cannot read it as a pattern file\n", path.c_str());
                return false;
            }
        }
        return true;
    }
    for (const std::string &path : shippedTemplates(request)) {
        Template t{path, {}};
        if (readPatternFile(path, t.blocks)) templates.push_back(t);
    }
    if (templates.empty())
        std::fprintf(stderr,
                     "note: no templates of ours in Data to compare with; --against FILE names others\n");
    return true;
}

// Warns of other templates whose markers the new one may take, or which may
// take its marker, and of a picture that looks alike turned.
void checkResemblance(const PatternBlocks &trained, const std::string &output,
                      const std::vector<Template> &templates)
{
    if (const double turned = turnedResemblance(trained); turned >= kTooClose)
        std::fprintf(stderr,
                     "warning: %s resembles itself turned (%.3f): its direction and pose are unsure\n",
                     output.c_str(), turned);
    const Template *closest = nullptr;
    double highest = -1.0;
    for (const Template &other : templates) {
        if (sameFile(other.path, output)) continue;
        const double c = std::max(resemblance(trained, other.blocks), resemblance(other.blocks, trained));
        if (c > highest) {
            highest = c;
            closest = &other;
        }
        if (c >= kTooClose)
            std::fprintf(stderr, "warning: %s resembles %s (%.3f): either marker may be read as the other\n",
                         output.c_str(), other.path.c_str(), c);
    }
    if (closest != nullptr) std::printf("closest template: %s, %.3f\n", closest->path.c_str(), highest);
}

int trainPattern(int argc, char **argv)
{
    Request request;
    std::vector<std::string> outputs;
    if (cli::parseArguments(kTrain, kOptions, request, argc, argv, outputs) == cli::Parsed::Answered)
        return cli::kExitSuccess;
    if (request.code && !request.pictures.empty()) throw UsageError{"train takes --code or --from, not both"};
    if (!request.code && request.pictures.empty()) throw UsageError{"train needs --code N or --from IMAGE"};
    if (outputs.size() != 1) throw UsageError{"train needs one output file (.patt)"};
    request.output = outputs.front();
    std::vector<Template> templates;
    if (!templatesToCompare(request, templates)) return 1;
    PatternAverage average;
    std::vector<View> views;
    const bool trained = request.code
                             ? trainOnRenders(*request.code, average, views)
                             : trainOnPictures(request.pictures, request.search, average, views);
    if (!trained) return 1;
    const PatternBlocks blocks = average.result();
    if (!writePatternFile(request.output, blocks)) {
        std::fprintf(stderr, "%s: cannot write the pattern file (%s)\n", request.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("wrote %s from %d view%s\n", request.output.c_str(), average.count(),
                average.count() == 1 ? "" : "s");
    reportConfidences(views, request.output, request.search, !request.code);
    checkResemblance(blocks, request.output, templates);
    return 0;
}

}  // namespace

cli::Subcommand trainCommand() { return {&kTrain, trainOptions, trainPattern}; }
