// Frames from GStreamer through an appsink: a pipeline pulls one frame at a
// time, so every frame of a file is processed however slow the processing,
// and the bus is watched while waiting so that a failing source ends the wait.
#include "velmora_track_frames.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>

#include "velmora_track_encoded.h"
#include "velmora_track_pictures.h"

namespace velmora::track {
namespace {

constexpr char kSinkName[] = "velmora_track_sink";
constexpr char kFileName[] = "velmora_track_file";
// Frames queued ahead of the processing; a file source waits beyond that.
constexpr char kToRgb[] =
    " ! videoconvert ! video/x-raw,format=RGB"
    " ! appsink name=velmora_track_sink sync=false max-buffers=4";
constexpr char kFileDecoder[] = "filesrc name=velmora_track_file ! decodebin";
constexpr char kStreamDecoder[] = "fdsrc name=velmora_track_file ! decodebin";
// How long one wait for a frame lasts before the bus is looked at again.
constexpr FrameWait kPollInterval{100};

std::string seconds(FrameWait wait)
{
    std::ostringstream text;
    text << std::chrono::duration<double>(wait).count() << " s";
    return text.str();
}

// A descriptor of ours, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(Descriptor &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// gdk-pixbuf decodes PNM, BMP and TIFF, but GStreamer ranks its element out of
// automatic choice; a marginal rank lets decodebin use it where no better
// decoder (pngdec, jpegdec) exists.
void admitPixbufDecoder()
{
    GstPluginFeature *feature = gst_registry_find_feature(gst_registry_get(), "gdkpixbufdec",
                                                         GST_TYPE_ELEMENT_FACTORY);
    if (feature == nullptr) return;
    if (gst_plugin_feature_get_rank(feature) < GST_RANK_MARGINAL)
        gst_plugin_feature_set_rank(feature, GST_RANK_MARGINAL);
    gst_object_unref(feature);
}

void initGStreamer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        admitPixbufDecoder();
    });
}

struct SampleUnref {
    void operator()(GstSample *sample) const { gst_sample_unref(sample); }
};
using Sample = std::unique_ptr<GstSample, SampleUnref>;

// The text of an error message on the bus: what failed, and the decoder's detail.
std::string describeError(GstMessage *message)
{
    GError *err = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &err, &debug);
    std::string text = err != nullptr ? err->message : "unknown error";
    if (debug != nullptr) {
        const char *last_line = std::strrchr(debug, '\n');
        text += std::string(" (") + (last_line != nullptr ? last_line + 1 : debug) + ")";
    }
    g_clear_error(&err);
    g_free(debug);
    return text;
}

// The sample's presentation time as a time of its stream (where a recording
// that starts later than 0 starts its own clock), in seconds; empty when the
// buffer carries none.
std::optional<double> streamSeconds(GstSample *sample, GstBuffer *buffer)
{
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return std::nullopt;
    const GstSegment *segment = gst_sample_get_segment(sample);
    GstClockTime at = pts;
    if (segment != nullptr && segment->format == GST_FORMAT_TIME) {
        const guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
        if (GST_CLOCK_TIME_IS_VALID(stream)) at = stream;
    }
    return static_cast<double>(at) / GST_SECOND;
}

// Copies the frame out of the sample into packed rows, with its time; Skip
// for a frame whose layout we cannot use.
Next copyFrame(GstSample *sample, Frame &frame, std::string &error)
{
    GstVideoInfo info;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) {
        error = "a frame without a video layout";
        return Next::Skip;
    }
    frame.time = streamSeconds(sample, buffer);
    frame.rate.reset();
    if (info.fps_n > 0 && info.fps_d > 0) frame.rate = static_cast<double>(info.fps_n) / info.fps_d;
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide) {
        error = "a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels (at most " + std::to_string(kMaxFrameSide) + " on a side)";
        return Next::Skip;
    }
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
        error = "a frame whose memory cannot be read";
        return Next::Skip;
    }
    const size_t row_bytes = static_cast<size_t>(width) * 3;
    const auto *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
    const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0));
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(row_bytes * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(&frame.pixels[row_bytes * static_cast<size_t>(y)], data + stride * y, row_bytes);
    gst_video_frame_unmap(&mapped);
    return Next::Frame;
}

// Follows the bytes the decoder of a file reads, through a probe on its sink
// pad, for the damage it conceals. The probe runs on the streaming thread
// ahead of the decoder, so a picture the decoder can finish only at the end of
// its file comes out after the check has seen that end.
class DecoderInput {
public:
    explicit DecoderInput(GstElement *pipeline)
        : pipeline_(GST_ELEMENT(gst_object_ref(pipeline)))
    {
        g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(elementAdded), this);
    }
    ~DecoderInput()
    {
        g_signal_handlers_disconnect_by_data(pipeline_, this);
        gst_object_unref(pipeline_);
    }
    DecoderInput(const DecoderInput &) = delete;
    DecoderInput &operator=(const DecoderInput &) = delete;

    // Why the picture cannot be trusted; empty while nothing is known against it.
    std::string problem() const
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return check_.problem();
    }

private:
    // The first decoder decodebin adds reads the file; a converter after it does not.
    static void elementAdded(GstBin *, GstBin *, GstElement *element, gpointer self)
    {
        auto &input = *static_cast<DecoderInput *>(self);
        GstElementFactory *factory = gst_element_get_factory(element);
        if (factory == nullptr ||
            !gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER))
            return;
        GstPad *pad = gst_element_get_static_pad(element, "sink");
        if (pad == nullptr) return;
        {
            const std::lock_guard<std::mutex> hold(input.lock_);
            if (!input.watching_) {
                input.watching_ = true;
                gst_pad_add_probe(pad,
                                  static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                               GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                               GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                  probe, self, nullptr);
            }
        }
        gst_object_unref(pad);
    }

    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *info, gpointer self)
    {
        auto &input = *static_cast<DecoderInput *>(self);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            input.add(GST_PAD_PROBE_INFO_BUFFER(info));
        } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            gst_buffer_list_foreach(GST_PAD_PROBE_INFO_BUFFER_LIST(info), addListed, self);
        } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
            const std::lock_guard<std::mutex> hold(input.lock_);
            input.check_.end();
        }
        return GST_PAD_PROBE_OK;
    }

    static gboolean addListed(GstBuffer **buffer, guint, gpointer self)
    {
        static_cast<DecoderInput *>(self)->add(*buffer);
        return TRUE;
    }

    void add(GstBuffer *buffer)
    {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            check_.add(map.data, map.size);
        }
        gst_buffer_unmap(buffer, &map);
    }

    GstElement        *pipeline_;
    mutable std::mutex lock_;
    EncodedCheck       check_;
    bool               watching_ = false;
};

class GstFrameSource final : public FrameSource {
public:
    GstFrameSource(GstElement *pipeline, GstElement *sink, FrameWait wait)
        : pipeline_(pipeline), sink_(sink), wait_(wait) {}
    ~GstFrameSource() override
    {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(sink_);
        gst_object_unref(bus_);
        gst_object_unref(pipeline_);
    }
    GstFrameSource(const GstFrameSource &) = delete;
    GstFrameSource &operator=(const GstFrameSource &) = delete;

    GstElement *pipeline() const { return pipeline_; }

    // The descriptor the pipeline reads, kept open until the pipeline has stopped.
    void keep(Descriptor input) { input_ = std::move(input); }

    // A file's picture is checked for damage its decoder conceals, and a file
    // may hold a still picture instead of a recording.
    void readsAFile()
    {
        decoder_input_ = std::make_unique<DecoderInput>(pipeline_);
        file_ = true;
    }

    bool start(std::string &error)
    {
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
            return true;
        if (!busError(error)) error = "the pipeline does not start";
        return false;
    }

    Next next(Frame &frame, std::string &error) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + wait_;
        while (!ended_) {
            const auto left = std::chrono::duration_cast<FrameWait>(deadline - Clock::now());
            const FrameWait slice = std::max(FrameWait{0}, std::min(left, kPollInterval));
            const Sample sample(gst_app_sink_try_pull_sample(
                GST_APP_SINK(sink_), static_cast<GstClockTime>(slice.count()) * GST_MSECOND));
            if (sample) {
                if (damaged(error)) return Next::Error;
                const Next copied = copyFrame(sample.get(), frame, error);
                if (!measured_) measure(sample.get());
                frame.still = still_;
                if (still_) frame.time.reset();
                return copied;
            }
            if (gst_app_sink_is_eos(GST_APP_SINK(sink_))) {
                if (damaged(error)) return Next::Error;
                break;
            }
            if (busError(error)) {
                ended_ = true;
                return Next::Error;
            }
            if (left <= FrameWait{0}) {
                ended_ = true;
                error = "no frame within " + seconds(wait_) + ", given up";
                return Next::Error;
            }
        }
        ended_ = true;
        return Next::End;
    }

    std::optional<long> length() const override { return length_; }

private:
    // Learns, at the first frame, how many frames come in all: a file whose
    // frames have no rate and no duration is a still picture.
    void measure(GstSample *sample)
    {
        measured_ = true;
        GstVideoInfo info;
        GstCaps *caps = gst_sample_get_caps(sample);
        if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return;
        gint64 frames = 0, duration = 0;
        const bool timed = gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) &&
                           duration > 0;
        if (file_ && info.fps_n == 0 && !timed) {
            still_ = true;
            length_ = 1;
        } else if (gst_element_query_duration(pipeline_, GST_FORMAT_DEFAULT, &frames) && frames > 0) {
            length_ = static_cast<long>(frames);
        } else if (timed && info.fps_n > 0 && info.fps_d > 0) {
            length_ = static_cast<long>(gst_util_uint64_scale_round(
                static_cast<guint64>(duration), static_cast<guint64>(info.fps_n),
                static_cast<guint64>(info.fps_d) * GST_SECOND));
        }
    }

    // True, with the reason, when the decoder's input shows damage; the source ends.
    bool damaged(std::string &error)
    {
        const std::string problem = decoder_input_ ? decoder_input_->problem() : "";
        if (problem.empty()) return false;
        error = problem;
        ended_ = true;
        return true;
    }

    // True, with its text, when an element has posted an error.
    bool busError(std::string &error)
    {
        GstMessage *message = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR);
        if (message == nullptr) return false;
        error = describeError(message);
        gst_message_unref(message);
        return true;
    }

    GstElement *pipeline_;
    GstElement *sink_;
    GstBus     *bus_ = gst_element_get_bus(pipeline_);
    FrameWait   wait_;
    bool        ended_ = false;
    Descriptor  input_;   // closed once the destructor has stopped the pipeline
    std::unique_ptr<DecoderInput> decoder_input_;
    bool        file_ = false;
    bool        still_ = false;   // a still picture: its frame has no time
    bool        measured_ = false;
    std::optional<long> length_;
};

// Builds the pipeline and finds our sink; null, with the reason, on failure.
std::unique_ptr<GstFrameSource> build(const std::string &description, FrameWait wait,
                                      std::string &error)
{
    initGStreamer();
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &err);
    if (err != nullptr || pipeline == nullptr) {
        error = err != nullptr ? err->message : "the description makes no pipeline";
        g_clear_error(&err);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return nullptr;
    }
    GstElement *sink = GST_IS_BIN(pipeline) ? gst_bin_get_by_name(GST_BIN(pipeline), kSinkName)
                                            : nullptr;
    if (sink == nullptr) {
        error = "the description is not a pipeline ending in raw video";
        gst_object_unref(pipeline);
        return nullptr;
    }
    return std::make_unique<GstFrameSource>(pipeline, sink, wait);
}

// Sets a property of the input element named kFileName.
template <typename Value> void setInput(GstFrameSource &source, const char *property, Value value)
{
    GstElement *input = gst_bin_get_by_name(GST_BIN(source.pipeline()), kFileName);
    g_object_set(input, property, value, nullptr);
    gst_object_unref(input);
}

// A named pipe or a device, opened once here without blocking, so that the
// wait for its writer is bounded like every wait for a frame (a blocking open
// would wait for ever); then read as a stream.
Descriptor openStream(const std::string &path, FrameWait wait, std::string &error)
{
    Descriptor input(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (input.get() < 0) {
        error = std::string("cannot open (") + std::strerror(errno) + ")";
        return input;
    }
    pollfd ready = {input.get(), POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, static_cast<int>(wait.count()));
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) {
        error = "no data within " + seconds(wait) + ", given up";
        return Descriptor();
    }
    const int flags = polled < 0 ? -1 : fcntl(input.get(), F_GETFL);
    if (flags < 0 || fcntl(input.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error = std::string("cannot read (") + std::strerror(errno) + ")";
        return Descriptor();
    }
    return input;
}

bool isRegularFile(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::unique_ptr<FrameSource> FrameSource::openFile(const std::string &path, FrameWait wait,
                                                   std::string &error)
{
    const bool regular = isRegularFile(path);
    if (regular)
        if (auto picture = openPicture(path)) return picture;
    Descriptor stream;
    if (!regular) {
        stream = openStream(path, wait, error);
        if (stream.get() < 0) return nullptr;
    }
    auto source = build(std::string(regular ? kFileDecoder : kStreamDecoder) + kToRgb, wait, error);
    if (!source) return nullptr;
    if (regular) {
        setInput(*source, "location", path.c_str());
    } else {
        setInput(*source, "fd", stream.get());
        source->keep(std::move(stream));
    }
    source->readsAFile();
    if (!source->start(error)) return nullptr;
    return source;
}

std::unique_ptr<FrameSource> FrameSource::openPipeline(const std::string &description,
                                                       FrameWait wait, std::string &error)
{
    auto source = build(description + kToRgb, wait, error);
    if (!source || !source->start(error)) return nullptr;
    return source;
}

}  // namespace velmora::track
