// Frames from a GStreamer pipeline. A buffer probe on the streaming thread copies
// each frame, packed, into a back buffer; the caller's thread swaps a fresh back
// buffer to the front when it asks for the image, so the frame it works on is
// never written while it holds it.
#include <AR/videoGStreamer.h>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr char kProbeElement[] = "velmora";
constexpr char kProbePad[]     = "src";
constexpr char kEnvironment[]  = "VELMORA_CONFIG";
constexpr int  kBytesPerPixel  = 3;

constexpr char kCameraDevice[]      = "/dev/video0";
constexpr char kCameraDescription[] =
    "v4l2src device=/dev/video0 ! videoconvert ! video/x-raw,format=RGB"
    " ! identity name=velmora ! fakesink";
// Without a camera the default still delivers frames: a test pattern paced at
// 30 frames a second by the sink's clock.
constexpr char kTestPatternDescription[] =
    "videotestsrc ! video/x-raw,width=640,height=480,framerate=30/1 ! videoconvert"
    " ! video/x-raw,format=RGB ! identity name=velmora ! fakesink sync=true";

// Texts that mark a live source, which produces nothing until PLAYING.
constexpr const char *kLiveSources[] = {"v4l2src", "dv1394src"};

// Guards the hand-over state of every handle, and width, height and videoBuffer.
// One lock for all handles: it exists before any of them, so a streaming thread
// can never meet it half made, and creating a handle under it publishes the
// handle to the probe.
std::mutex gHandOverLock;

// What the probe made of the caps of the buffers now arriving.
enum class Layout { Unread, Usable, Refused };

// A handle together with the hand-over it shares with the streaming thread.
struct Capture : AR2VideoParamT {
    Capture() : AR2VideoParamT{nullptr, nullptr, 0, 0, nullptr} {}

    GstCaps             *caps = nullptr;  // caps of the buffers now arriving
    Layout               state = Layout::Unread;
    GstVideoInfo         layout{};        // their rows and strides, when Usable
    std::vector<ARUint8> front;           // the caller's frame
    std::vector<ARUint8> back;            // the newest frame from the probe
    bool                 fresh = false;   // back holds a frame the caller has not taken
};

AR2VideoParamT *gVid = nullptr;

Capture &capture_of(AR2VideoParamT *vid)
{
    return *static_cast<Capture *>(vid);   // every handle is made by ar2VideoOpen
}

[[noreturn]] void out_of_memory()
{
    g_print("malloc error!!\n");
    std::exit(1);
}

// GLib's error level ends the process.
[[noreturn]] void fatal(const char *message)
{
    g_log(nullptr, G_LOG_LEVEL_ERROR, "%s", message);
    std::abort();   // not reached: only tells the compiler
}

const char *default_description()
{
    return access(kCameraDevice, F_OK) == 0 ? kCameraDescription : kTestPatternDescription;
}

const char *choose_description(const char *config_in)
{
    if (config_in != nullptr && config_in[0] != '\0') {
        g_print("Using supplied video config string [%s].\n", config_in);
        return config_in;
    }
    const char *env = std::getenv(kEnvironment);
    if (env != nullptr && env[0] != '\0') {
        g_print("Using config string from environment [%s].\n", env);
        return env;
    }
    g_print("No video config string supplied, using defaults.\n");
    return default_description();
}

bool is_live(const char *description)
{
    return std::any_of(std::begin(kLiveSources), std::end(kLiveSources),
                       [description](const char *source) {
                           return std::strstr(description, source) != nullptr;
                       });
}

Capture *new_capture()
{
    std::lock_guard<std::mutex> guard(gHandOverLock);
    auto *capture = new (std::nothrow) Capture;
    if (capture == nullptr) out_of_memory();
    return capture;
}

void print_version()
{
    gchar *version = gst_version_string();
    g_print("libARvideo: %s\n", version);
    g_free(version);
}

// Drops what a failed open had built, including the handle itself.
void abandon(Capture *capture)
{
    if (capture->probe != nullptr) gst_object_unref(capture->probe);
    if (capture->pipeline != nullptr) gst_object_unref(capture->pipeline);
    delete capture;
}

bool build_pipeline(Capture &capture, const char *description)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description, &error);
    if (pipeline == nullptr) {
        g_print("Parse error: %s\n", error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    g_clear_error(&error);   // recoverable: the pipeline is usable
    capture.pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));

    // A description of one element gives that element, not a bin to search.
    if (GST_IS_BIN(capture.pipeline)) {
        capture.probe = gst_bin_get_by_name(GST_BIN(capture.pipeline), kProbeElement);
    }
    if (capture.probe == nullptr) {
        g_print("Pipeline has no element named 'velmora'!\n");
        return false;
    }
    return true;
}

bool caps_size(GstCaps *caps, int *width, int *height)
{
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    return gst_structure_get_int(structure, "width", width) &&
           gst_structure_get_int(structure, "height", height) && *width > 0 && *height > 0;
}

void print_negotiated(int width, int height)
{
    g_print("libARvideo: GStreamer negotiated %dx%d\n", width, height);
}

// Reports the negotiated size of a pad, when it has one yet.
void testing_pad(GstPad *pad)
{
    if (pad == nullptr) return;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    int width, height;
    if (caps_size(caps, &width, &height)) print_negotiated(width, height);
    if (caps != nullptr) gst_caps_unref(caps);
}

void print_refused(GstCaps *caps, const char *reason)
{
    gchar *text = caps != nullptr ? gst_caps_to_string(caps) : g_strdup("(none)");
    g_print("libARvideo: GStreamer caps %s %s; no frames delivered\n", text, reason);
    g_free(text);
}

// Reads the row layout of caps; false, with a line, when they are not
// packed 24-bit RGB of a known size.
bool read_layout(GstCaps *caps, GstVideoInfo &layout)
{
    int width, height;
    if (!caps_size(caps, &width, &height)) {
        print_refused(caps, "have no width or height");
        return false;
    }
    if (!gst_video_info_from_caps(&layout, caps) ||
        GST_VIDEO_INFO_FORMAT(&layout) != GST_VIDEO_FORMAT_RGB) {
        print_refused(caps, "are not packed 24-bit RGB");
        return false;
    }
    return true;
}

// Keeps the layout in step with the pad's caps; false while they are unusable.
bool follow_caps(Capture &capture, GstPad *pad)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (capture.state != Layout::Unread && caps == capture.caps) {
        if (caps != nullptr) gst_caps_unref(caps);
        return capture.state == Layout::Usable;
    }
    if (capture.caps != nullptr) gst_caps_unref(capture.caps);
    capture.caps = caps;
    capture.state = read_layout(caps, capture.layout) ? Layout::Usable : Layout::Refused;
    return capture.state == Layout::Usable;
}

void allocate_frame(std::vector<ARUint8> &frame, size_t bytes)
{
    try {
        frame.assign(bytes, 0);
    } catch (const std::bad_alloc &) {
        out_of_memory();
    }
}

// The first usable buffer fixes the frame size for the life of the handle.
void size_frames(Capture &capture)
{
    capture.width  = GST_VIDEO_INFO_WIDTH(&capture.layout);
    capture.height = GST_VIDEO_INFO_HEIGHT(&capture.layout);
    print_negotiated(capture.width, capture.height);
    const size_t bytes = size_t(capture.width) * size_t(capture.height) * kBytesPerPixel;
    allocate_frame(capture.front, bytes);
    allocate_frame(capture.back, bytes);
}

// Copies rows without their padding; a frame of another size than the first
// is cut to the part both share. False when the buffer does not hold a frame.
bool copy_frame(Capture &capture, GstBuffer *buffer)
{
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &capture.layout, buffer, GST_MAP_READ)) return false;
    const auto *source = static_cast<const ARUint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int    stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int    rows = std::min(capture.height, GST_VIDEO_FRAME_HEIGHT(&frame));
    const size_t row_bytes = size_t(std::min(capture.width, GST_VIDEO_FRAME_WIDTH(&frame))) *
                             kBytesPerPixel;
    const size_t frame_row = size_t(capture.width) * kBytesPerPixel;
    for (int y = 0; y < rows; ++y) {
        std::memcpy(capture.back.data() + size_t(y) * frame_row,
                    source + ptrdiff_t(y) * stride, row_bytes);
    }
    gst_video_frame_unmap(&frame);
    return true;
}

// Called once the streaming thread has stopped.
void forget_caps(Capture &capture)
{
    std::lock_guard<std::mutex> guard(gHandOverLock);
    if (capture.caps != nullptr) gst_caps_unref(capture.caps);
    capture.caps = nullptr;
    capture.state = Layout::Unread;
}

GstPadProbeReturn cb_have_data(GstPad *pad, GstPadProbeInfo *info, gpointer u_data)
{
    Capture &capture = *static_cast<Capture *>(u_data);
    std::lock_guard<std::mutex> guard(gHandOverLock);
    if (!follow_caps(capture, pad)) return GST_PAD_PROBE_OK;
    if (capture.back.empty()) size_frames(capture);
    if (copy_frame(capture, GST_PAD_PROBE_INFO_BUFFER(info))) capture.fresh = true;
    return GST_PAD_PROBE_OK;
}

// Waits without limit for the pending state change; a failure is fatal.
void await_state(GstElement *pipeline, const char *failure, const char *success)
{
    if (gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE) ==
        GST_STATE_CHANGE_FAILURE) {
        fatal(failure);
    }
    g_print("%s", success);
}

// A live source produces nothing in PAUSED: one pass through PLAYING lets the
// first buffer size the frame before the open returns.
void run_live_pass(GstElement *pipeline)
{
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    await_state(pipeline, "libARvideo: failed to put GStreamer into PLAYING state!\n",
                "libARvideo: GStreamer pipeline is PLAYING!\n");
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    await_state(pipeline, "libARvideo: failed to put GStreamer into PAUSED state!\n",
                "libARvideo: GStreamer pipeline is PAUSED!\n");
}

}  // namespace

AR2VideoParamT *ar2VideoOpen(char *config_in)
{
    const char *description = choose_description(config_in);
    gst_init(nullptr, nullptr);
    Capture *capture = new_capture();
    print_version();
    if (!build_pipeline(*capture, description)) {
        abandon(capture);
        return nullptr;
    }
    GstPad *pad = gst_element_get_static_pad(capture->probe, kProbePad);
    if (pad == nullptr) {
        g_print("Element 'velmora' has no pad named 'src'!\n");
        abandon(capture);
        return nullptr;
    }
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, cb_have_data, capture, nullptr);
    gst_element_set_state(capture->pipeline, GST_STATE_PAUSED);
    GstPad *peer = gst_pad_get_peer(pad);
    testing_pad(peer);
    if (peer != nullptr) gst_object_unref(peer);
    gst_object_unref(pad);

    await_state(capture->pipeline, "libARvideo: failed to put GStreamer into PAUSE state!\n",
                "libARvideo: GStreamer pipeline is PAUSED!\n");
    if (is_live(description)) run_live_pass(capture->pipeline);
    return capture;
}

int ar2VideoClose(AR2VideoParamT *vid)
{
    if (vid == nullptr) return -1;
    if (vid->pipeline != nullptr) {
        gst_element_set_state(vid->pipeline, GST_STATE_NULL);   // no probe runs after this
        forget_caps(capture_of(vid));
        gst_object_unref(vid->probe);
        gst_object_unref(vid->pipeline);
        vid->probe = nullptr;
        vid->pipeline = nullptr;
    }
    return 0;
}

ARUint8 *ar2VideoGetImage(AR2VideoParamT *vid)
{
    if (vid == nullptr) return nullptr;
    Capture &capture = capture_of(vid);
    std::lock_guard<std::mutex> guard(gHandOverLock);
    if (capture.fresh) {
        capture.front.swap(capture.back);
        capture.fresh = false;
        capture.videoBuffer = capture.front.data();
    }
    return capture.videoBuffer;
}

int ar2VideoCapStart(AR2VideoParamT *vid)
{
    if (vid == nullptr || vid->pipeline == nullptr) return -1;
    if (gst_element_set_state(vid->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_ASYNC) {
        await_state(vid->pipeline, "libARvideo: failed to put GStreamer into PLAYING state!\n",
                    "libARvideo: GStreamer pipeline is PLAYING!\n");
    }
    return 1;
}

int ar2VideoCapNext(AR2VideoParamT *vid)
{
    return vid == nullptr ? -1 : 1;
}

int ar2VideoCapStop(AR2VideoParamT *vid)
{
    if (vid == nullptr || vid->pipeline == nullptr) return -1;
    gst_element_set_state(vid->pipeline, GST_STATE_NULL);
    return 0;
}

int ar2VideoInqSize(AR2VideoParamT *vid, int *x, int *y)
{
    if (vid == nullptr || x == nullptr || y == nullptr) return -1;
    Capture &capture = capture_of(vid);
    std::lock_guard<std::mutex> guard(gHandOverLock);
    *x = capture.width;
    *y = capture.height;
    return 0;
}

int arVideoOpen(char *config)
{
    if (gVid != nullptr) {
        g_print("Device has been opened!!\n");
        return -1;
    }
    gVid = ar2VideoOpen(config);
    return gVid != nullptr ? 0 : -1;
}

int arVideoClose(void)
{
    return gVid != nullptr ? ar2VideoClose(gVid) : -1;
}

int arVideoDispOption(void)
{
    return gVid != nullptr ? 0 : -1;
}

int arVideoInqSize(int *x, int *y)
{
    if (gVid == nullptr || ar2VideoInqSize(gVid, x, y) != 0) return -1;
    return 0;
}

ARUint8 *arVideoGetImage(void)
{
    return gVid != nullptr ? ar2VideoGetImage(gVid) : nullptr;
}

int arVideoCapStart(void)
{
    if (gVid == nullptr) return -1;
    ar2VideoCapStart(gVid);
    return 0;
}

int arVideoCapNext(void)
{
    return gVid != nullptr ? 0 : -1;
}

int arVideoCapStop(void)
{
    if (gVid == nullptr) return -1;
    ar2VideoCapStop(gVid);
    return 0;
}
