// Frames from GStreamer through an appsink: a pipeline pulls one frame at a
// time, so every frame of a file is processed however slow the processing,
// and the bus is watched while waiting so that a failing source ends the wait.
#include "velmora_track_frames.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>

namespace velmora::track {
namespace {

constexpr char kSinkName[] = "velmora_track_sink";
constexpr char kFileName[] = "velmora_track_file";
// Frames queued ahead of the processing; a file source waits beyond that.
constexpr char kToRgb[] =
    " ! videoconvert ! video/x-raw,format=RGB"
    " ! appsink name=velmora_track_sink sync=false max-buffers=4";
constexpr char kFileDecoder[] = "filesrc name=velmora_track_file ! decodebin";
// How long one wait for a frame lasts before the bus is looked at again.
constexpr GstClockTime kPollInterval = 100 * GST_MSECOND;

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

// Copies the frame out of the sample into packed rows; Skip for a frame whose
// layout we cannot use.
Next copyFrame(GstSample *sample, Frame &frame, std::string &error)
{
    GstVideoInfo info;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) {
        error = "a frame without a video layout";
        return Next::Skip;
    }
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

class GstFrameSource final : public FrameSource {
public:
    GstFrameSource(GstElement *pipeline, GstElement *sink) : pipeline_(pipeline), sink_(sink) {}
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

    bool start(std::string &error)
    {
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
            return true;
        if (!busError(error)) error = "the pipeline does not start";
        return false;
    }

    Next next(Frame &frame, std::string &error) override
    {
        while (!ended_) {
            const Sample sample(
                gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), kPollInterval));
            if (sample) return copyFrame(sample.get(), frame, error);
            if (gst_app_sink_is_eos(GST_APP_SINK(sink_))) break;
            if (busError(error)) {
                ended_ = true;
                return Next::Error;
            }
        }
        ended_ = true;
        return Next::End;
    }

private:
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
    bool        ended_ = false;
};

// Builds the pipeline and finds our sink; null, with the reason, on failure.
std::unique_ptr<GstFrameSource> build(const std::string &description, std::string &error)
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
    return std::make_unique<GstFrameSource>(pipeline, sink);
}

}  // namespace

std::unique_ptr<FrameSource> FrameSource::openFile(const std::string &path, std::string &error)
{
    auto source = build(std::string(kFileDecoder) + kToRgb, error);
    if (!source) return nullptr;
    GstElement *file = gst_bin_get_by_name(GST_BIN(source->pipeline()), kFileName);
    g_object_set(file, "location", path.c_str(), nullptr);
    gst_object_unref(file);
    if (!source->start(error)) return nullptr;
    return source;
}

std::unique_ptr<FrameSource> FrameSource::openPipeline(const std::string &description,
                                                       std::string &error)
{
    auto source = build(description + kToRgb, error);
    if (!source || !source->start(error)) return nullptr;
    return source;
}

}  // namespace velmora::track
