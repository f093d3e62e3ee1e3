// velmora-track: detection, identification and pose on image files or on every
// frame of a GStreamer pipeline, without a window; one report per frame on
// standard output, as JSON lines or as a CSV table.
#include <AR/ar.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmora_cli.h"
#include "velmora_track_frames.h"
#include "velmora_track_jobs.h"
#include "velmora_track_report.h"
#include "velmora_track_tracking.h"

namespace {

using namespace velmora;
using namespace velmora::track;
using cli::UsageError;

constexpr char   kProgram[]        = "velmora-track";
constexpr char   kDefaultCamera[]  = "Data/camera_para.dat";   // as the viewers, relative to the working directory
constexpr char   kDefaultPattern[] = "Data/4x4_95.patt";       // the single-pattern viewer's template
// mm: a kilometre, beyond any marker one can print or paint, and far from
// where the pose's arithmetic in millimetres overflows.
constexpr double kMaxWidth         = 1e6;
constexpr int    kMaxRepeat        = 100000;                   // beyond this a count is a typo
// Each job holds a tracker sized to its frames and a decoder: beyond this a
// count is a typo, not a machine.
constexpr int    kMaxJobs          = 1024;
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
    "  --thresh N|auto|otsu  binarisation threshold, 0-255 (default 100); auto: each pixel\n"
    "                      against the mean of its neighbourhood (local threshold), which keeps\n"
    "                      markers in shadows and uneven light; otsu: one threshold for each\n"
    "                      frame, Otsu's split of its R+G+B sums\n"
    "  --max-area N|auto   largest region traced as a marker, in frame pixels (default auto:\n"
    "                      the library's 100000 scaled by the frame's pixels over 640 x 480)\n"
    "  --min-area N        smallest region traced as a marker, in frame pixels (default 70)\n"
    "  --max-squares N     markers kept per frame, the largest first, 0-250 (default 250)\n"
    "  --half              half-resolution processing\n"
    "  --history on|off    id history between frames (default: off for images, on for --pipeline)\n"
    "  --cont              continue each template's pose from the previous frame, checked\n"
    "                      against a fresh pose on every frame so that it cannot drift\n"
    "  --avoid-flips       fit both planar solutions of each pose and keep the better: far\n"
    "                      markers flip less, at about twice the pose's time; the JSON gives\n"
    "                      each pose's \"ambiguity\" (the other's error over its own; null\n"
    "                      when the mirror is no solution)\n"
    "  --no-refine         the contour-fitted corners instead of the sub-pixel ones (default:\n"
    "                      refined, for steadier poses and surer ids; --refine says so)\n"
    "  --repeat N          process each frame N times and report the median times\n"
    "  --min-cf X          identify a marker only at confidence X (0-1) or more (default 0.8,\n"
    "                      above every foreign marker measured; 0.5 is the library's own cut)\n"
    "  --json | --csv      one JSON object per frame (default) or a CSV table\n"
    "  --pipeline DESC     a GStreamer launch description delivering raw video\n"
    "  --frame-timeout S   give a source up when no frame comes for S seconds (default 10)\n"
    "  --jobs N            image files tracked at once, on N threads (default: the number of\n"
    "                      cores); with --cont or --history on, one thread tracks every frame in\n"
    "                      order while N decode the files ahead; a --pipeline is one source,\n"
    "                      tracked in order\n"
    "  --threads N         threads each frame's detection uses (default 1): worth it on large\n"
    "                      frames with many markers, results the same\n";

enum class History { Default, On, Off };

// As many jobs as the machine runs threads at once; one when it does not say.
int defaultJobs()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u,
                                       static_cast<unsigned>(kMaxJobs)));
}

struct Options {
    std::string camera = kDefaultCamera;
    TemplateFiles templates;
    TrackingOptions tracking;
    History history = History::Default;
    Format format = Format::Json;
    std::optional<std::string> pipeline;
    double frame_timeout = kDefaultFrameTimeout;
    int jobs = defaultJobs();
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

void parseThreshold(const std::string &value, const std::string &what, TrackingOptions &t)
{
    if (value == "auto") {
        t.thresh_method = ThresholdMethod::Local;
    } else if (value == "otsu") {
        t.thresh_method = ThresholdMethod::Otsu;
    } else {
        t.thresh_method = ThresholdMethod::Fixed;
        t.thresh        = cli::parseInt(value, what, 0, 255);
    }
}

// Applies one option (whose value, if any, follows it in args).
void applyOption(const std::string &arg, cli::Arguments &args, Options &o)
{
    TrackingOptions &t = o.tracking;
    if (arg == "--camera") o.camera = args.valueOf(arg);
    else if (arg == "--pattern") o.templates.patterns.push_back(args.valueOf(arg));
    else if (arg == "--width") o.templates.width = cli::parseDouble(args.valueOf(arg), arg);
    else if (arg == "--objects") o.templates.objects = args.valueOf(arg);
    else if (arg == "--thresh") parseThreshold(args.valueOf(arg), arg, t);
    else if (arg == "--max-area") t.max_area = parseIntOrAuto(args.valueOf(arg), arg, 0, INT_MAX);
    else if (arg == "--min-area") t.min_area = cli::parseInt(args.valueOf(arg), arg, 0, INT_MAX);
    else if (arg == "--max-squares")
        t.max_squares = cli::parseInt(args.valueOf(arg), arg, 0, AR_SQUARE_CAPACITY);
    else if (arg == "--half") t.half = true;
    else if (arg == "--history") o.history = parseHistory(args.valueOf(arg));
    else if (arg == "--cont") t.cont = true;
    else if (arg == "--avoid-flips") t.avoid_flips = true;
    else if (arg == "--refine") t.refine = true;
    else if (arg == "--no-refine") t.refine = false;
    else if (arg == "--repeat") t.repeat = cli::parseInt(args.valueOf(arg), arg, 1, kMaxRepeat);
    else if (arg == "--min-cf") t.min_cf = cli::parseDouble(args.valueOf(arg), arg);
    else if (arg == "--json") o.format = Format::Json;
    else if (arg == "--csv") o.format = Format::Csv;
    else if (arg == "--pipeline") o.pipeline = args.valueOf(arg);
    else if (arg == "--frame-timeout") o.frame_timeout = cli::parseDouble(args.valueOf(arg), arg);
    else if (arg == "--jobs") o.jobs = cli::parseInt(args.valueOf(arg), arg, 1, kMaxJobs);
    else if (arg == "--threads") t.threads = cli::parseInt(args.valueOf(arg), arg, 1, AR_TRACKER_MAX_THREADS);
    else if (arg == "--help" || arg == "-h") o.help = true;
    else throw UsageError{"unknown option " + arg};
}

void checkOptions(const Options &o)
{
    if (o.help) return;
    if (o.pipeline && !o.inputs.empty()) throw UsageError{"give image files or --pipeline, not both"};
    if (!o.pipeline && o.inputs.empty()) throw UsageError{"no image file to track"};
    if (!(o.templates.width > 0.0 && o.templates.width <= kMaxWidth))
        throw UsageError{"--width: a marker side is more than 0 and at most 1000000 mm"};
    const TrackingOptions &t = o.tracking;
    if (!(t.min_cf >= 0.0 && t.min_cf <= 1.0))
        throw UsageError{"--min-cf: a confidence is from 0 to 1"};
    const int min_area = t.min_area.value_or(defaultAreaMin());
    if (t.max_area && min_area > *t.max_area)
        throw UsageError{"--max-area " + std::to_string(*t.max_area) +
                         " is below the smallest area traced (--min-area " +
                         std::to_string(min_area) + ")"};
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

// Standard output as the reports' own stream: they go to a duplicate of
// descriptor 1, and descriptor 1 itself points at standard error for the whole
// run, so that nothing the object data file reader prints (the viewers'
// lines as it loads, and why it stops) lands among the reports.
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
        std::setvbuf(stdout, nullptr, _IOLBF, 0);   // the reader's lines in order among our messages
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

void checkInputs(const std::vector<std::string> &inputs)
{
    for (const auto &path : inputs)
        if (!readable(path)) throw SetupError{path + ": cannot open the image file"};
}

// The templates the options name: the single-pattern viewer's when none is named.
TemplateFiles templateFiles(const Options &o)
{
    TemplateFiles files = o.templates;
    if (files.patterns.empty() && files.objects.empty()) files.patterns.push_back(kDefaultPattern);
    return files;
}

std::vector<Input> inputsOf(const Options &o, FrameWait wait)
{
    std::vector<Input> inputs;
    if (o.pipeline) {
        const std::string description = *o.pipeline;
        inputs.push_back({description, [description, wait](std::string &error) {
                              return FrameSource::openPipeline(description, wait, error);
                          }});
    }
    for (const auto &path : o.inputs) {
        inputs.push_back({path, [path, wait](std::string &error) {
                              return FrameSource::openFile(path, wait, error);
                          }});
    }
    return inputs;
}

// The reports written as they come, each failure told on standard error.
class Written final : public Results {
public:
    Written(ReportWriter &writer, Progress &progress) : writer_(writer), progress_(progress) {}

    void failure(const std::string &message) override
    {
        cli::reportFailure(kProgram, message);
        failed_ = true;
    }
    void report(const FrameReport &report) override
    {
        writer_.write(report);
        progress_.frameDone(report.file, report.frame);
    }
    bool failed() const { return failed_; }

private:
    ReportWriter &writer_;
    Progress     &progress_;
    bool          failed_ = false;
};

int run(const Options &o)
{
    ReportStream reports;   // first: the object data file reader talks
    const TrackingSetup setup = loadSetup(o.camera, templateFiles(o));
    checkInputs(o.inputs);
    TrackingOptions tracking = o.tracking;
    tracking.history = o.history == History::Default ? o.pipeline.has_value() : o.history == History::On;
    const FrameWait frame_wait(std::llround(std::ceil(o.frame_timeout * 1000.0)));
    const std::vector<Input> inputs = inputsOf(o, frame_wait);
    const auto writer = makeWriter(o.format, reports.file());
    Progress progress;
    Written results(*writer, progress);
    trackInputs(inputs, setup, tracking, o.jobs, results);
    reports.close();
    return results.failed() ? cli::kExitFailure : cli::kExitSuccess;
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
