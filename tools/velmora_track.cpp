// velmora-track: detection, identification and pose on image files, on every
// frame of video files or of a GStreamer pipeline, without a window; one
// report per frame on standard output, as JSON lines or as a CSV table.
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

#include "data_files.h"
#include "velmora_cli.h"
#include "velmora_track_annotate.h"
#include "velmora_track_annotated.h"
#include "velmora_track_frames.h"
#include "velmora_track_jobs.h"
#include "velmora_track_report.h"
#include "velmora_track_tracking.h"

namespace {

using namespace velmora;
using namespace velmora::track;
using cli::UsageError;

constexpr char   kProgram[]        = "velmora-track";
// The viewers' files, found as they find them, or installed with the tool.
constexpr char   kDefaultCamera[]  = "Data/camera_para.dat";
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

enum class History { Default, On, Off };

// As many jobs as the machine runs threads at once; one when it does not say.
int defaultJobs()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u,
                                       static_cast<unsigned>(kMaxJobs)));
}

struct Options {
    std::optional<std::string> camera;   // empty: the default
    TemplateFiles templates;
    TrackingOptions tracking;
    History history = History::Default;
    Format format = Format::Json;
    std::optional<std::string> pipeline;
    std::optional<std::string> draw;
    double frame_timeout = kDefaultFrameTimeout;
    int jobs = defaultJobs();
    std::vector<std::string> inputs;
    bool quiet = false;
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

// Every option: its names, its value, its help and what it sets.
const cli::Option<Options> kOptions[] = {
    {"camera", 0, "FILE",
     "camera parameter file, resized to each frame of its aspect ratio (default Data/camera_para.dat, "
     "here or else the installed one), or an OpenCV (YAML, XML) or ROS camera_info calibration",
     [](Options &o, const std::string &v) { o.camera = v; }},
    {"pattern", 0, "FILE", "a template to track (repeatable; default Data/4x4_95.patt, found as the camera)",
     [](Options &o, const std::string &v) { o.templates.patterns.push_back(v); }},
    {"width", 0, "MM", "side of the black square of every --pattern marker (default 80)",
     [](Options &o, const std::string &v) { o.templates.width = cli::parseDouble(v, "--width"); }},
    {"objects", 0, "FILE", "an object data file: templates with their own sizes and centres",
     [](Options &o, const std::string &v) { o.templates.objects = v; }},
    {"board", 0, "FILE",
     "a board file (JSON): markers at known places on one plane, posed as one; each record's "
     "\"boards\" gives its pose (repeatable; with only boards given no default pattern is tracked)",
     [](Options &o, const std::string &v) { o.templates.boards.push_back(v); }},
    {"thresh", 0, "N|auto|otsu",
     "binarisation threshold, 0-255 (default 100); auto: each pixel against the mean of its "
     "neighbourhood (local threshold), which keeps markers in shadows and uneven light; otsu: one "
     "threshold for each frame, Otsu's split of its R+G+B sums",
     [](Options &o, const std::string &v) { parseThreshold(v, "--thresh", o.tracking); }},
    {"max-area", 0, "N|auto",
     "largest region traced as a marker, in frame pixels (default auto: the library's 100000 scaled "
     "by the frame's pixels over 640 x 480)",
     [](Options &o, const std::string &v) { o.tracking.max_area = parseIntOrAuto(v, "--max-area", 0, INT_MAX); }},
    {"min-area", 0, "N", "smallest region traced as a marker, in frame pixels (default 70)",
     [](Options &o, const std::string &v) { o.tracking.min_area = cli::parseInt(v, "--min-area", 0, INT_MAX); }},
    {"max-squares", 0, "N", "markers kept per frame, the largest first, 0-250 (default 250)",
     [](Options &o, const std::string &v) {
         o.tracking.max_squares = cli::parseInt(v, "--max-squares", 0, AR_SQUARE_CAPACITY);
     }},
    {"half", 0, nullptr, "half-resolution processing",
     [](Options &o, const std::string &) { o.tracking.half = true; }},
    {"history", 0, "on|off",
     "id history between frames: on carries one history through every frame in input order (default: "
     "on for the frames of each video file and of --pipeline, each video from a fresh history; off "
     "for still pictures)",
     [](Options &o, const std::string &v) { o.history = parseHistory(v); }},
    {"cont", 0, nullptr,
     "continue each template's pose from the previous frame, checked against a fresh pose on every "
     "frame so that it cannot drift",
     [](Options &o, const std::string &) { o.tracking.cont = true; }},
    {"avoid-flips", 0, nullptr,
     "fit both planar solutions of each pose and keep the better: far markers flip less, at about "
     "twice the pose's time; the JSON gives each pose's \"ambiguity\" (the other's error over its "
     "own; null when the mirror is no solution)",
     [](Options &o, const std::string &) { o.tracking.avoid_flips = true; }},
    {"refine", 0, nullptr, "sub-pixel corners, for steadier poses and surer ids (the default)",
     [](Options &o, const std::string &) { o.tracking.refine = true; }},
    {"no-refine", 0, nullptr, "the contour-fitted corners instead of the sub-pixel ones",
     [](Options &o, const std::string &) { o.tracking.refine = false; }},
    {"repeat", 0, "N", "process each frame N times and report the median times",
     [](Options &o, const std::string &v) { o.tracking.repeat = cli::parseInt(v, "--repeat", 1, kMaxRepeat); }},
    {"min-cf", 0, "X",
     "identify a marker only at confidence X (0-1) or more (default 0.8, above every foreign marker "
     "measured; 0.5 is the library's own cut)",
     [](Options &o, const std::string &v) { o.tracking.min_cf = cli::parseDouble(v, "--min-cf"); }},
    {"json", 0, nullptr, "one JSON object per frame (the default)",
     [](Options &o, const std::string &) { o.format = Format::Json; }},
    {"csv", 0, nullptr, "a CSV table instead of JSON (docs/track-format.md defines both)",
     [](Options &o, const std::string &) { o.format = Format::Csv; }},
    {"draw", 0, "DIR|FILE.avi",
     "each frame with what was found drawn on it: squares in amber, identified markers in magenta "
     "with name and confidence, pose axes x red, y green, z blue (a board's from its origin); PNG files in DIR (made if missing), "
     "named after each picture, NAME_NNNNNN.png for each frame of a video file, frame_NNNNNN.png for "
     "a pipeline's; or a Motion-JPEG AVI video at the first input's frame rate (30 frames a second "
     "for pictures)",
     [](Options &o, const std::string &v) { o.draw = v; }},
    {"pipeline", 0, "DESCRIPTION", "a GStreamer launch description delivering raw video, tracked instead of images",
     [](Options &o, const std::string &v) { o.pipeline = v; }},
    {"frame-timeout", 0, "S", "give a source up when no frame comes for S seconds (default 10)",
     [](Options &o, const std::string &v) { o.frame_timeout = cli::parseDouble(v, "--frame-timeout"); }},
    {"jobs", 0, "N",
     "image files tracked at once, on N threads (default: the number of cores); with --cont or "
     "--history on, one thread tracks every frame in order while N decode the files ahead; a "
     "--pipeline is one source, tracked in order, as is each video file, on one thread",
     [](Options &o, const std::string &v) { o.jobs = cli::parseInt(v, "--jobs", 1, kMaxJobs); }},
    {"threads", 0, "N",
     "threads each frame's detection uses (default 1): worth it on large frames with many markers, "
     "results the same",
     [](Options &o, const std::string &v) {
         o.tracking.threads = cli::parseInt(v, "--threads", 1, AR_TRACKER_MAX_THREADS);
     }},
    {"quiet", 'q', nullptr, "no progress line (shown only when standard error is a terminal)",
     [](Options &o, const std::string &) { o.quiet = true; }},
};

const cli::Command kCommand = {
    kProgram, nullptr,
    "Track square fiducial markers in image files, video files or a GStreamer pipeline.",
    {"[OPTION]... IMAGE|VIDEO...", "[OPTION]... --pipeline=DESCRIPTION"},
    "Each frame gives one report on standard output: a JSON object per line, or rows of a CSV table. "
    "Messages go to standard error.\n"
    "\n"
    "PNG, JPEG, PGM and PPM pictures are decoded directly; other pictures and video files (every "
    "frame, with its time) go through GStreamer. The kind is told by the content.\n",
    "Exit status:\n"
    "  0  every frame was tracked\n"
    "  1  a file, a frame or the reports' output could not be used\n"
    "  2  the command line does not say what to do\n",
};

void checkOptions(const Options &o)
{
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

// "12 s" under a minute, "3:05" beyond.
std::string duration(double seconds)
{
    const long whole = std::lround(seconds);
    char text[32];
    if (whole < 60) std::snprintf(text, sizeof text, "%ld s", whole);
    else std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// A progress line on standard error, rewritten in place, when that is a
// terminal and the line is wanted: frames done, of how many when every
// input's count is known (a picture is one frame), the rate so far and the
// time left at that rate. Its last state stays on the terminal at the end.
class Progress {
public:
    Progress(bool wanted, size_t inputs)
        : enabled_(wanted && isatty(STDERR_FILENO) == 1), total_(static_cast<long>(inputs)) {}
    ~Progress()
    {
        if (!enabled_ || done_ == 0) return;
        show();
        std::fputs("\n", stderr);
    }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void frameDone()
    {
        ++done_;
        if (!enabled_) return;
        if (shown_ && std::chrono::steady_clock::now() - last_ < kProgressInterval) return;
        show();
    }

    // An input of `frames` frames instead of one; empty when its count is not known.
    void length(std::optional<long> frames)
    {
        if (frames) total_ += *frames - 1;
        else known_ = false;
    }

    // Clears the line for a message; the next frame draws it again.
    void clear()
    {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    void show()
    {
        last_ = std::chrono::steady_clock::now();
        shown_ = true;
        const double seconds = std::chrono::duration<double>(last_ - start_).count();
        const double rate = seconds > 0.0 ? done_ / seconds : 0.0;
        const bool of_total = known_ && total_ >= done_;
        std::string text = std::to_string(done_) + (of_total ? "/" + std::to_string(total_) : "");
        char rate_text[32];
        std::snprintf(rate_text, sizeof rate_text, " frames, %.1f frames/s", rate);
        text += rate_text;
        if (of_total && rate > 0.0 && total_ > done_) text += ", " + duration((total_ - done_) / rate) + " left";
        std::fprintf(stderr, "\r%s: %s\033[K", kProgram, text.c_str());
    }

    bool enabled_;
    bool shown_ = false;
    bool known_ = true;
    long done_ = 0;
    long total_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_;
};

void checkInputs(const std::vector<std::string> &inputs)
{
    for (const auto &path : inputs)
        if (!readable(path)) throw SetupError{path + ": cannot open the image file"};
}

// A default file: the working directory's or the installed one; when it
// cannot be opened, the message says how to name another.
std::string defaultFile(const char *name, const char *what, const char *option)
{
    const std::string path = defaultDataFile(name);
    if (!readable(path))
        throw SetupError{path + ": cannot open the " + what + " (give one with " + option + ")"};
    return path;
}

std::string cameraFile(const Options &o)
{
    return o.camera ? *o.camera : defaultFile(kDefaultCamera, "camera file", "--camera");
}

// The templates the options name: the single-pattern viewer's when none is named.
TemplateFiles templateFiles(const Options &o)
{
    TemplateFiles files = o.templates;
    if (files.patterns.empty() && files.objects.empty() && files.boards.empty())
        files.patterns.push_back(defaultFile(kDefaultPattern, "pattern file", "--pattern"));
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

// The reports written as they come, each failure told on standard error, and
// each frame drawn when there is somewhere to draw it.
class Written final : public Results {
public:
    Written(ReportWriter &writer, Progress &progress, AnnotatedOutput *drawn,
            const TrackingSetup &setup)
        : writer_(writer), progress_(progress), drawn_(drawn), setup_(setup) {}

    void failure(const std::string &message) override
    {
        progress_.clear();
        cli::reportFailure(kProgram, message);
        failed_ = true;
    }
    void report(const FrameReport &report) override
    {
        writer_.write(report);
        if (drawn_ != nullptr && report.picture) {
            const std::string problem =
                drawn_->write(report, annotate(*report.picture, report, setup_.targets, setup_.boards));
            if (!problem.empty()) failure(report.file + ": frame " + std::to_string(report.frame) + ": " + problem);
        }
        progress_.frameDone();
    }
    void length(const std::string &, std::optional<long> frames) override { progress_.length(frames); }
    bool failed() const { return failed_; }

private:
    ReportWriter              &writer_;
    Progress                  &progress_;
    AnnotatedOutput           *drawn_;
    const TrackingSetup       &setup_;
    bool                       failed_ = false;
};

int run(const Options &o)
{
    ReportStream reports;   // first: the object data file reader talks
    const std::string camera = cameraFile(o);
    const TrackingSetup setup = loadSetup(camera, templateFiles(o));
    checkInputs(o.inputs);
    const std::unique_ptr<AnnotatedOutput> drawn =
        o.draw ? AnnotatedOutput::open(*o.draw, o.pipeline.has_value()) : nullptr;
    TrackingOptions tracking = o.tracking;
    tracking.history = o.history == History::Default ? HistoryMode::Streams
                       : o.history == History::On     ? HistoryMode::On
                                                      : HistoryMode::Off;
    tracking.keep_pictures = drawn != nullptr;
    const FrameWait frame_wait(std::llround(std::ceil(o.frame_timeout * 1000.0)));
    const std::vector<Input> inputs = inputsOf(o, frame_wait);
    const auto writer = makeWriter(o.format, reports.file());
    Progress progress(!o.quiet, inputs.size());
    Written results(*writer, progress, drawn.get(), setup);
    trackInputs(inputs, setup, tracking, o.jobs, results);
    if (drawn) drawn->close();
    reports.close();
    return results.failed() ? cli::kExitFailure : cli::kExitSuccess;
}
}  // namespace

int main(int argc, char **argv)
{
    Options options;
    try {
        if (cli::parseArguments(kCommand, kOptions, options, argc, argv, options.inputs) == cli::Parsed::Answered)
            return cli::kExitSuccess;
        checkOptions(options);
    } catch (const UsageError &e) {
        return cli::reportUsage(kCommand, e.message);
    }
    try {
        return run(options);
    } catch (const SetupError &e) {
        return cli::reportFailure(kProgram, e.message);
    } catch (const OutputError &e) {
        return cli::reportFailure(kProgram, e.message);
    }
}
