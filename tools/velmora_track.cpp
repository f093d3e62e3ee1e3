// velmora-track: detection, identification and pose on image files or on every
// frame of a GStreamer pipeline, without a window; one report per frame on
// standard output, as JSON lines or as a CSV table.
#include <AR/ar.h>
#include <AR/param.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "object.h"
#include "velmora_cli.h"
#include "velmora_track_frames.h"
#include "velmora_track_report.h"

namespace {

using namespace velmora;
using namespace velmora::track;
using cli::UsageError;

constexpr char   kProgram[]        = "velmora-track";
constexpr char   kDefaultCamera[]  = "Data/camera_para.dat";   // as the viewers, relative to the working directory
constexpr char   kDefaultPattern[] = "Data/4x4_95.patt";       // the single-pattern viewer's template
constexpr double kDefaultWidth     = 80.0;                     // mm, the viewers' marker side
// mm: a kilometre, beyond any marker one can print or paint, and far from
// where the pose's arithmetic in millimetres overflows.
constexpr double kMaxWidth         = 1e6;
constexpr int    kDefaultThreshold = 100;                      // the viewers' threshold
constexpr int    kMaxRepeat        = 100000;                   // beyond this a count is a typo
constexpr int    kDefaultSquares   = AR_SQUARE_CAPACITY;       // room for a crowded view
// The library's area limits suit this frame size; --max-area auto scales the
// largest area with the frame's pixel count.
constexpr long long kLibraryFramePixels = 640LL * 480;
constexpr auto   kProgressInterval = std::chrono::milliseconds(250);
// Seconds without a frame after which a source is given up: room for a
// camera or a network stream to start, short enough to notice a dead one.
constexpr double kDefaultFrameTimeout = 10.0;
constexpr double kMaxFrameTimeout     = 24 * 3600.0;

constexpr char kUsage[] =
    "usage: velmora-track [options] IMAGE...\n"
    "       velmora-track [options] --pipeline DESCRIPTION\n"
    "  --camera FILE       camera parameter file (default Data/camera_para.dat), resized to each frame\n"
    "  --pattern FILE      a template to track (repeatable; default Data/4x4_95.patt)\n"
    "  --width MM          side of the black square of every --pattern marker (default 80)\n"
    "  --objects FILE      an object data file: templates with their own sizes and centres\n"
    "  --thresh N|auto     binarisation threshold, 0-255 (default 100), or chosen for each frame\n"
    "  --max-area N|auto   largest region traced as a marker, in frame pixels (default auto:\n"
    "                      the library's 100000 scaled by the frame's pixels over 640 x 480)\n"
    "  --min-area N        smallest region traced as a marker, in frame pixels (default 70)\n"
    "  --max-squares N     markers kept per frame, the largest first, 0-250 (default 250)\n"
    "  --half              half-resolution processing\n"
    "  --history on|off    id history between frames (default: off for images, on for --pipeline)\n"
    "  --cont              continue each template's pose from the previous frame, checked\n"
    "                      against a fresh pose on every frame so that it cannot drift\n"
    "  --avoid-flips       fit both planar solutions of each pose and keep the better: far\n"
    "                      markers flip less, at about twice the pose's time\n"
    "  --refine            sub-pixel corner refinement\n"
    "  --repeat N          process each frame N times and report the median times\n"
    "  --min-cf X          identify a marker only at confidence X (0-1) or more\n"
    "  --json | --csv      one JSON object per frame (default) or a CSV table\n"
    "  --pipeline DESC     a GStreamer launch description delivering raw video\n"
    "  --frame-timeout S   give a source up when no frame comes for S seconds (default 10)\n";

enum class History { Default, On, Off };

struct Options {
    std::string camera = kDefaultCamera;
    std::vector<std::string> patterns;
    double width = kDefaultWidth;
    std::string objects;
    std::optional<int> thresh = kDefaultThreshold;   // empty: chosen for each frame
    std::optional<int> max_area;                      // empty: scaled to each frame
    std::optional<int> min_area;                      // empty: the library's
    int max_squares = kDefaultSquares;
    bool half = false;
    History history = History::Default;
    bool cont = false;
    bool avoid_flips = false;
    bool refine = false;
    int repeat = 1;
    Format format = Format::Json;
    std::optional<double> min_cf;
    std::optional<std::string> pipeline;
    double frame_timeout = kDefaultFrameTimeout;
    std::vector<std::string> inputs;
    bool help = false;
};

History parseHistory(const std::string &value)
{
    if (value == "on") return History::On;
    if (value == "off") return History::Off;
    throw UsageError{"--history: '" + value + "' is neither on nor off"};
}

// A number from low to high, or "auto" (empty).
std::optional<int> parseIntOrAuto(const std::string &value, const std::string &what, int low,
                                  int high)
{
    if (value == "auto") return std::nullopt;
    return cli::parseInt(value, what, low, high);
}

// Applies one option (whose value, if any, follows it in args).
void applyOption(const std::string &arg, cli::Arguments &args, Options &o)
{
    if (arg == "--camera") o.camera = args.valueOf(arg);
    else if (arg == "--pattern") o.patterns.push_back(args.valueOf(arg));
    else if (arg == "--width") o.width = cli::parseDouble(args.valueOf(arg), arg);
    else if (arg == "--objects") o.objects = args.valueOf(arg);
    else if (arg == "--thresh") o.thresh = parseIntOrAuto(args.valueOf(arg), arg, 0, 255);
    else if (arg == "--max-area") o.max_area = parseIntOrAuto(args.valueOf(arg), arg, 0, INT_MAX);
    else if (arg == "--min-area") o.min_area = cli::parseInt(args.valueOf(arg), arg, 0, INT_MAX);
    else if (arg == "--max-squares")
        o.max_squares = cli::parseInt(args.valueOf(arg), arg, 0, AR_SQUARE_CAPACITY);
    else if (arg == "--half") o.half = true;
    else if (arg == "--history") o.history = parseHistory(args.valueOf(arg));
    else if (arg == "--cont") o.cont = true;
    else if (arg == "--avoid-flips") o.avoid_flips = true;
    else if (arg == "--refine") o.refine = true;
    else if (arg == "--repeat") o.repeat = cli::parseInt(args.valueOf(arg), arg, 1, kMaxRepeat);
    else if (arg == "--min-cf") o.min_cf = cli::parseDouble(args.valueOf(arg), arg);
    else if (arg == "--json") o.format = Format::Json;
    else if (arg == "--csv") o.format = Format::Csv;
    else if (arg == "--pipeline") o.pipeline = args.valueOf(arg);
    else if (arg == "--frame-timeout") o.frame_timeout = cli::parseDouble(args.valueOf(arg), arg);
    else if (arg == "--help" || arg == "-h") o.help = true;
    else throw UsageError{"unknown option " + arg};
}

void checkOptions(const Options &o)
{
    if (o.help) return;
    if (o.pipeline && !o.inputs.empty()) throw UsageError{"give image files or --pipeline, not both"};
    if (!o.pipeline && o.inputs.empty()) throw UsageError{"no image file to track"};
    if (!(o.width > 0.0 && o.width <= kMaxWidth))
        throw UsageError{"--width: a marker side is more than 0 and at most 1000000 mm"};
    if (o.min_cf && (*o.min_cf < 0.0 || *o.min_cf > 1.0))
        throw UsageError{"--min-cf: a confidence is from 0 to 1"};
    if (!(o.frame_timeout > 0.0 && o.frame_timeout <= kMaxFrameTimeout))
        throw UsageError{"--frame-timeout: more than 0 and at most a day (86400 s)"};
}

Options parseOptions(int argc, char **argv)
{
    Options o;
    cli::Arguments args(argc, argv, 1);
    bool options_done = false;
    while (!args.done()) {
        const std::string arg = args.take();
        if (!options_done && arg == "--") options_done = true;
        else if (!options_done && arg.size() > 1 && arg[0] == '-') applyOption(arg, args, o);
        else o.inputs.push_back(arg);
    }
    checkOptions(o);
    return o;
}

// A failure to set up: a file that cannot be used, named in the message.
struct SetupError {
    std::string message;
};

// Standard output as the reports' own stream: they go to a duplicate of
// descriptor 1, and descriptor 1 itself points at standard error for the whole
// run, so that nothing the library prints (its pattern and object file
// messages, "??? 3" for a contour it cannot trace) lands among the reports.
class ReportStream {
public:
    ReportStream()
    {
        std::fflush(stdout);
        const int fd = dup(STDOUT_FILENO);
        file_ = fd < 0 ? nullptr : fdopen(fd, "w");
        if (file_ == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            if (file_ == nullptr && fd >= 0) ::close(fd);
            throw SetupError{"cannot set up standard output for the reports"};
        }
        std::setvbuf(stdout, nullptr, _IOLBF, 0);   // library lines in order among our messages
    }
    ~ReportStream()
    {
        if (file_ != nullptr) std::fclose(file_);
    }
    ReportStream(const ReportStream &) = delete;
    ReportStream &operator=(const ReportStream &) = delete;

    std::FILE *file() const { return file_; }

    // The end of the reports: throws OutputError when they did not all reach their file.
    void close()
    {
        std::FILE *file = file_;
        file_ = nullptr;
        closeReports(file);
    }

private:
    std::FILE *file_ = nullptr;
};

// One template to pose, with the pose kept for --cont.
struct Target {
    int    id = -1;
    double width = kDefaultWidth;
    double center[2] = {0.0, 0.0};
    bool   visible = false;
    double trans[3][4] = {};
};

// Looked up, not opened: opening and closing a named pipe would end its
// writer, so each file is opened once, by whatever reads it.
bool readable(const std::string &path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    return access(path.c_str(), R_OK) == 0;
}

// Why arParamLoad refused a file it could open: too short for a record, or
// the record's numbers.
std::string cameraRefusal(const std::string &path)
{
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (!ec && bytes < sizeof(ARParam)) {
        return "not a camera file (" + std::to_string(bytes) + " bytes, shorter than one record of " +
               std::to_string(sizeof(ARParam)) + ")";
    }
    return "not a camera file (the library refuses the numbers of its first record)";
}

ARParam loadCamera(const std::string &path)
{
    if (!readable(path)) throw SetupError{path + ": cannot open the camera file"};
    ARParam camera;
    if (arParamLoad(path.c_str(), 1, &camera) < 0) throw SetupError{path + ": " + cameraRefusal(path)};
    if (camera.xsize < 1 || camera.ysize < 1 || camera.xsize > kMaxFrameSide ||
        camera.ysize > kMaxFrameSide) {
        throw SetupError{path + ": not a camera file (image size " + std::to_string(camera.xsize) +
                         " x " + std::to_string(camera.ysize) + ")"};
    }
    return camera;
}

Target loadPattern(const std::string &path, double width)
{
    if (!readable(path)) throw SetupError{path + ": cannot open the pattern file"};
    Target target;
    target.width = width;
    target.id = arLoadPatt(path.c_str());
    if (target.id < 0)
        throw SetupError{path + ": not a pattern file, or more than " +
                         std::to_string(AR_PATT_NUM_MAX) + " templates"};
    return target;
}

void loadObjects(const std::string &path, std::vector<Target> &targets)
{
    if (!readable(path)) throw SetupError{path + ": cannot open the object data file"};
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int count = 0;
    ObjectData_T *objects = read_ObjData(name.data(), &count);
    if (objects == nullptr) throw SetupError{path + ": not a usable object data file"};
    for (int i = 0; i < count; ++i) {
        Target target;
        target.id = objects[i].id;
        target.width = objects[i].marker_width;
        target.center[0] = objects[i].marker_center[0];
        target.center[1] = objects[i].marker_center[1];
        targets.push_back(target);
    }
    std::free(objects);
}

std::vector<Target> loadTargets(const Options &o)
{
    std::vector<Target> targets;
    std::vector<std::string> patterns = o.patterns;
    if (patterns.empty() && o.objects.empty()) patterns.push_back(kDefaultPattern);
    for (const auto &path : patterns) targets.push_back(loadPattern(path, o.width));
    if (!o.objects.empty()) loadObjects(o.objects, targets);
    return targets;
}

void checkInputs(const std::vector<std::string> &inputs)
{
    for (const auto &path : inputs)
        if (!readable(path)) throw SetupError{path + ": cannot open the image file"};
}

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Index of the marker with template `id` and the highest confidence, the
// earliest on ties (the viewers' choice); -1 when none carries it.
int bestMarker(const std::vector<MarkerReport> &markers, int id)
{
    int k = -1;
    for (size_t j = 0; j < markers.size(); ++j) {
        if (markers[j].info.id != id) continue;
        if (k == -1 || markers[k].info.cf < markers[j].info.cf) k = static_cast<int>(j);
    }
    return k;
}

// Runs detection and pose on frames, keeping the camera sized to them and
// each template's last pose.
class Tracker {
public:
    Tracker(const ARParam &camera, std::vector<Target> targets, const Options &o, bool history)
        : camera_(camera), targets_(std::move(targets)), options_(o), history_(history) {}

    // The report of one frame; false, with report.error saying why, when the
    // frame could not be tracked.
    bool process(Frame &frame, FrameReport &report)
    {
        report.width = frame.width;
        report.height = frame.height;
        if (!useSize(frame.width, frame.height)) {
            report.error = "the camera does not rescale to this frame size";
            return false;
        }
        if (!detect(frame, report)) {
            report.error = "detection failed: the frame holds more dark regions than can be labeled";
            return false;
        }
        applyMinCf(report.markers);
        pose(report);
        return true;
    }

private:
    // The camera resized to the frame, as the viewers do, installed when the
    // size changes; false when its numbers overflow at that size.
    bool useSize(int width, int height)
    {
        if (width == arImXsize && height == arImYsize) return true;
        ARParam resized;
        if (arParamChangeSize(&camera_, width, height, &resized) < 0) return false;
        arInitCparam(&resized);
        arDetectAreaMax = options_.max_area ? *options_.max_area : scaledAreaMax(width, height);
        return true;
    }

    // The library's largest area, scaled by the frame's pixels, never below it.
    int scaledAreaMax(int width, int height) const
    {
        const long long scaled = static_cast<long long>(library_area_max_) * width * height /
                                 kLibraryFramePixels;
        return static_cast<int>(std::clamp<long long>(scaled, library_area_max_, INT_MAX));
    }

    int threshold(Frame &frame) const
    {
        return options_.thresh ? *options_.thresh : arThresholdAuto(frame.pixels.data());
    }

    bool detect(Frame &frame, FrameReport &report)
    {
        std::vector<double> times;
        ARMarkerInfo *info = nullptr;
        int count = 0;
        for (int r = 0; r < options_.repeat; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const int thresh = threshold(frame);
            const int status = history_
                                   ? arDetectMarker(frame.pixels.data(), thresh, &info, &count)
                                   : arDetectMarkerLite(frame.pixels.data(), thresh, &info, &count);
            times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
            if (status < 0) return false;
        }
        report.detect_ms = median(times);
        report.markers.assign(static_cast<size_t>(count), MarkerReport{});
        for (int j = 0; j < count; ++j) report.markers[j].info = info[j];
        return true;
    }

    void applyMinCf(std::vector<MarkerReport> &markers) const
    {
        if (!options_.min_cf) return;
        for (auto &m : markers)
            if (m.info.cf < *options_.min_cf) m.info.id = -1;
    }

    // The pose of each template's best marker; every repetition starts from
    // the same previous poses, and the last one is kept.
    void pose(FrameReport &report)
    {
        std::vector<double> times;
        for (int r = 0; r < options_.repeat; ++r) {
            const auto start = std::chrono::steady_clock::now();
            for (const Target &t : targets_) poseTarget(t, report.markers);
            times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        }
        report.pose_ms = median(times);
        for (Target &t : targets_) keepPose(t, report.markers);
    }

    void poseTarget(const Target &t, std::vector<MarkerReport> &markers) const
    {
        const int k = bestMarker(markers, t.id);
        if (k < 0) return;
        MarkerReport &m = markers[k];
        double center[2] = {t.center[0], t.center[1]};
        double previous[3][4];
        std::copy(&t.trans[0][0], &t.trans[0][0] + 12, &previous[0][0]);
        m.err = (options_.cont && t.visible)
                    ? arGetTransMatCont(&m.info, previous, center, t.width, m.trans)
                    : arGetTransMat(&m.info, center, t.width, m.trans);
        m.posed = m.err >= 0.0;
    }

    static void keepPose(Target &t, const std::vector<MarkerReport> &markers)
    {
        const int k = bestMarker(markers, t.id);
        t.visible = k >= 0 && markers[k].posed;
        if (t.visible) std::copy(&markers[k].trans[0][0], &markers[k].trans[0][0] + 12, &t.trans[0][0]);
    }

    ARParam             camera_;
    std::vector<Target> targets_;
    const Options      &options_;
    bool                history_;
    int                 library_area_max_ = arDetectAreaMax;   // before the tool sets it
};

// A progress line on standard error, rewritten in place, when that is a terminal.
class Progress {
public:
    Progress() : enabled_(isatty(STDERR_FILENO) == 1) {}
    ~Progress()
    {
        if (shown_) std::fprintf(stderr, "\n");
    }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void frameDone(const std::string &input, int frame)
    {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < kProgressInterval) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r%s: %s, frame %d\033[K", kProgram, input.c_str(), frame);
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// Tracks every frame of one source; false when a frame or the source failed.
bool trackSource(FrameSource &source, const std::string &name, Tracker &tracker,
                 ReportWriter &writer, Progress &progress)
{
    bool ok = true;
    Frame frame;
    std::string error;
    int index = 0;
    for (;; ++index) {
        const Next next = source.next(frame, error);
        if (next == Next::End) break;
        if (next == Next::Error) {
            cli::reportFailure(kProgram, name + ": " + error);
            return false;
        }
        if (next == Next::Skip) {
            cli::reportFailure(kProgram, name + ": frame " + std::to_string(index) + " skipped: " + error);
            ok = false;
            continue;
        }
        FrameReport report;
        report.file = name;
        report.frame = index;
        if (!tracker.process(frame, report)) {
            cli::reportFailure(kProgram, name + ": frame " + std::to_string(index) + ": " + report.error);
            ok = false;
        }
        writer.write(report);
        progress.frameDone(name, index);
    }
    if (index == 0) {
        cli::reportFailure(kProgram, name + ": no picture in it");
        return false;
    }
    return ok;
}

bool trackInput(std::unique_ptr<FrameSource> source, const std::string &name,
                const std::string &error, Tracker &tracker, ReportWriter &writer, Progress &progress)
{
    if (!source) {
        cli::reportFailure(kProgram, name + ": " + error);
        return false;
    }
    return trackSource(*source, name, tracker, writer, progress);
}

int run(const Options &o)
{
    ReportStream reports;   // first: loading templates makes the library talk
    const ARParam camera = loadCamera(o.camera);
    std::vector<Target> targets = loadTargets(o);
    checkInputs(o.inputs);
    arImageProcMode = o.half ? 1 : 0;
    arCornerRefineMode = o.refine ? 1 : 0;
    arPoseContMode = AR_POSE_CONT_FRESH;   // only --cont continues poses
    arPoseFlipMode = o.avoid_flips ? AR_POSE_FLIP_AVOID : AR_POSE_FLIP_KEEP;
    if (o.min_area) arDetectAreaMin = *o.min_area;
    arDetectSquareMax = o.max_squares;

    const bool history = o.history == History::Default ? o.pipeline.has_value() : o.history == History::On;
    Tracker tracker(camera, std::move(targets), o, history);
    const auto writer = makeWriter(o.format, reports.file());
    Progress progress;
    const FrameWait frame_wait(std::llround(std::ceil(o.frame_timeout * 1000.0)));
    std::string error;
    bool ok = true;
    if (o.pipeline) {
        ok = trackInput(FrameSource::openPipeline(*o.pipeline, frame_wait, error), *o.pipeline, error,
                        tracker, *writer, progress);
    }
    for (const auto &path : o.inputs) {
        ok = trackInput(FrameSource::openFile(path, frame_wait, error), path, error, tracker, *writer,
                        progress) && ok;
    }
    reports.close();
    return ok ? cli::kExitSuccess : cli::kExitFailure;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError &e) {
        return cli::reportUsage(kProgram, e.message, kUsage);
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return cli::kExitSuccess;
    }
    try {
        return run(options);
    } catch (const SetupError &e) {
        return cli::reportFailure(kProgram, e.message);
    } catch (const OutputError &e) {
        return cli::reportFailure(kProgram, e.message);
    }
}
