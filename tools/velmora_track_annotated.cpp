// A directory of PNG files, written with libpng, each whole or not at all; or
// a video through appsrc ! videoconvert ! jpegenc ! avimux ! filesink, fed
// one frame at a time with a bounded queue, the bus watched at every wait.
#include "velmora_track_annotated.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "velmora_track_tracking.h"

namespace velmora::track {
namespace {

namespace fs = std::filesystem;

constexpr char kVideoSuffix[] = ".avi";
constexpr char kSourceName[] = "velmora_draw_src";
constexpr char kFileName[] = "velmora_draw_file";
constexpr char kVideoPipeline[] =
    "appsrc name=velmora_draw_src format=time ! videoconvert ! jpegenc ! avimux"
    " ! filesink name=velmora_draw_file";
// The rate of a video of pictures, or of a stream that tells none: a camera's usual pace.
constexpr double kDefaultFramesPerSecond = 30.0;
constexpr size_t kFramesQueued = 4;   // frames waiting for the encoder, at most
// How long the encoder may take a frame, or the end of the file, before the
// video is given up; and how often the bus is looked at meanwhile.
constexpr auto kEncoderLimit = std::chrono::seconds(60);
constexpr auto kEncoderPoll  = std::chrono::milliseconds(2);

bool endsWithVideoSuffix(const std::string &target)
{
    const size_t n = std::strlen(kVideoSuffix);
    return target.size() > n && strcasecmp(target.c_str() + target.size() - n, kVideoSuffix) == 0;
}

std::string frameNumber(int frame)
{
    char text[16];
    std::snprintf(text, sizeof text, "%06d", frame);
    return text;
}

class PngDirectory final : public AnnotatedOutput {
public:
    PngDirectory(const std::string &directory, bool numbered) : directory_(directory), numbered_(numbered)
    {
        std::error_code ec;
        fs::create_directories(directory_, ec);
        if (ec || !fs::is_directory(directory_, ec) || access(directory.c_str(), W_OK) != 0)
            throw SetupError{directory + ": cannot write annotated frames into it" +
                             (ec ? " (" + ec.message() + ")" : "")};
    }

    std::string write(const FrameReport &report, const RgbImage &image) override
    {
        const fs::path path = directory_ / nameOf(report);
        std::error_code ec;
        if (!numbered_ && fs::equivalent(path, report.file, ec))
            return "not drawn: " + path.string() + " is the input itself";
        std::string problem;
        if (!writePng(path.string(), image, problem)) throw OutputError{path.string() + ": " + problem};
        return "";
    }

    void close() override {}

private:
    // After the input, or the frame's index; a name met before gets -2, -3...
    std::string nameOf(const FrameReport &report)
    {
        std::string base;
        if (numbered_) base = "frame_" + frameNumber(report.frame);
        else base = fs::path(report.file).stem().string() + (report.still ? "" : "_" + frameNumber(report.frame));
        std::string name = base + ".png";
        for (int n = 2; !used_.insert(name).second; ++n) name = base + "-" + std::to_string(n) + ".png";
        return name;
    }

    fs::path              directory_;
    bool                  numbered_;
    std::set<std::string> used_;
};

// The text of an error message, which it releases.
std::string errorText(GstMessage *message)
{
    GError *err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    std::string text = err != nullptr ? err->message : "unknown error";
    g_clear_error(&err);
    gst_message_unref(message);
    return text;
}

// The text of the first error on the bus; empty when there is none.
std::string busError(GstBus *bus)
{
    GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    return message == nullptr ? "" : errorText(message);
}

class MjpegVideo final : public AnnotatedOutput {
public:
    explicit MjpegVideo(const std::string &path) : path_(path)
    {
        // Opened now, so that a place that cannot be written is told before any tracking.
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fclose(file) != 0)
            throw SetupError{path + ": cannot write the video (" + std::strerror(errno) + ")"};
        gst_init(nullptr, nullptr);
    }
    ~MjpegVideo() override { stop(); }
    MjpegVideo(const MjpegVideo &) = delete;
    MjpegVideo &operator=(const MjpegVideo &) = delete;

    std::string write(const FrameReport &report, const RgbImage &image) override
    {
        if (pipeline_ != nullptr) return push(image);
        if (!held_ && !report.rate && report.time) {
            held_ = HeldFrame{image, *report.time};   // the time to the next frame gives the rate
            return "";
        }
        return startWith(rateFor(report), &image);
    }

    void close() override
    {
        if (pipeline_ == nullptr && held_) startWith(kDefaultFramesPerSecond, nullptr);   // one frame, one time
        if (pipeline_ == nullptr) {
            std::remove(path_.c_str());   // no frame, no video
            return;
        }
        gst_app_src_end_of_stream(GST_APP_SRC(source_));
        GstMessage *end = gst_bus_timed_pop_filtered(
            bus_, std::chrono::duration_cast<std::chrono::nanoseconds>(kEncoderLimit).count(),
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const bool ended = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
        std::string why = "the video was not completed";
        if (end != nullptr && !ended) why += " (" + errorText(end) + ")";
        else if (end != nullptr) gst_message_unref(end);
        stop();
        if (!ended) throw OutputError{path_ + ": " + why};
    }

private:
    // The first frame of a stream that declares no rate, kept back until the
    // next one's time tells it.
    struct HeldFrame {
        RgbImage image;
        double   time;
    };

    // The video's rate, at its first frame or its second: the one the stream
    // declares, else the time between the first two frames, else the default.
    double rateFor(const FrameReport &report) const
    {
        if (report.rate) return *report.rate;
        if (held_ && report.time && *report.time > held_->time) return 1.0 / (*report.time - held_->time);
        return kDefaultFramesPerSecond;
    }

    // Starts the video with the frame held back, if any, then `image`, if any.
    std::string startWith(double rate, const RgbImage *image)
    {
        const RgbImage &first = held_ ? held_->image : *image;
        start(first.width, first.height, rate);
        std::string problem;
        if (held_) {
            problem = push(held_->image);
            held_.reset();
        }
        if (image != nullptr && problem.empty()) problem = push(*image);
        return problem;
    }

    std::string push(const RgbImage &image)
    {
        if (image.width != width_ || image.height != height_)
            return "not drawn: a frame of " + std::to_string(image.width) + " x " +
                   std::to_string(image.height) + " in a video of " + std::to_string(width_) + " x " +
                   std::to_string(height_);
        waitForRoom(image.pixels.size());
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, image.pixels.size(), nullptr);
        gst_buffer_fill(buffer, 0, image.pixels.data(), image.pixels.size());
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(frames_, GST_SECOND * rate_d_, rate_n_);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND * rate_d_, rate_n_);
        ++frames_;
        if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) fail("the encoder stopped");
        return "";
    }

    void start(int width, int height, double rate)
    {
        gst_util_double_to_fraction(rate, &rate_n_, &rate_d_);
        GError *err = nullptr;
        pipeline_ = gst_parse_launch(kVideoPipeline, &err);
        if (err != nullptr || pipeline_ == nullptr) {
            if (pipeline_ != nullptr) gst_object_unref(pipeline_);
            pipeline_ = nullptr;
            const std::string why = err != nullptr ? err->message : "no pipeline";
            g_clear_error(&err);
            throw OutputError{path_ + ": cannot encode a video (" + why +
                              "; GStreamer's good plugins have the encoder and the muxer)"};
        }
        bus_ = gst_element_get_bus(pipeline_);
        source_ = gst_bin_get_by_name(GST_BIN(pipeline_), kSourceName);
        GstElement *file = gst_bin_get_by_name(GST_BIN(pipeline_), kFileName);
        g_object_set(file, "location", path_.c_str(), nullptr);
        gst_object_unref(file);
        GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width",
                                            G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                            "framerate", GST_TYPE_FRACTION, rate_n_, rate_d_, nullptr);
        g_object_set(source_, "caps", caps, nullptr);
        gst_caps_unref(caps);
        width_ = width;
        height_ = height;
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            fail("the encoder does not start");
    }

    // Until fewer than kFramesQueued frames wait for the encoder.
    void waitForRoom(size_t frame_bytes)
    {
        const auto deadline = std::chrono::steady_clock::now() + kEncoderLimit;
        while (gst_app_src_get_current_level_bytes(GST_APP_SRC(source_)) >= kFramesQueued * frame_bytes) {
            const std::string error = busError(bus_);
            if (!error.empty()) throw OutputError{path_ + ": " + error};
            if (std::chrono::steady_clock::now() > deadline) fail("the encoder stopped taking frames");
            std::this_thread::sleep_for(kEncoderPoll);
        }
    }

    [[noreturn]] void fail(const std::string &what)
    {
        const std::string error = busError(bus_);
        throw OutputError{path_ + ": " + what + (error.empty() ? "" : " (" + error + ")")};
    }

    void stop()
    {
        if (pipeline_ == nullptr) return;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(source_);
        gst_object_unref(bus_);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }

    std::string path_;
    GstElement *pipeline_ = nullptr;
    GstElement *source_ = nullptr;
    GstBus     *bus_ = nullptr;
    int         width_ = 0, height_ = 0;
    guint64     frames_ = 0;
    gint        rate_n_ = 0, rate_d_ = 1;   // frames a second, as a fraction
    std::optional<HeldFrame> held_;
};

}  // namespace

std::unique_ptr<AnnotatedOutput> AnnotatedOutput::open(const std::string &target, bool numbered)
{
    if (endsWithVideoSuffix(target)) return std::make_unique<MjpegVideo>(target);
    return std::make_unique<PngDirectory>(target, numbered);
}

}  // namespace velmora::track
