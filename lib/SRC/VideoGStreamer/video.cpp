// Frames from a GStreamer pipeline, handed over in three buffers per handle. The
// buffer probe on the streaming thread copies each frame, packed, into its back
// buffer without any lock, then swaps it with the ready one under the handle's
// lock; the caller's thread, when it asks for the image, swaps a fresh ready
// buffer with the front one it was working on. So neither thread ever waits for
// the other's work on a frame, the frame the caller holds is never written, and
// a new frame always comes in another buffer than the last.
//
// The handle's lock guards only swaps and a few fields; nothing is printed under
// it, so a caller never waits for the streaming thread's output either.
//
// Nothing here ever waits without a bound: a state change that does not finish
// within kStateChangeLimit, or that the bus reports an error for, fails the open
// or the start with a line saying why. The bus is never read later, so its
// handler drops every message as it is posted; it keeps the first error and
// tells, once, how a started stream ended. After that end the caller keeps
// getting the last frame.
#include <AR/videoGStreamer.h>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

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

// A camera opens and delivers its first frame well within this; a pipeline that
// has not changed state by then never will, and the user is told while still
// waiting for the window.
constexpr int          kStateChangeSeconds = 5;
constexpr GstClockTime kStateChangeLimit   = kStateChangeSeconds * GST_SECOND;
// How often a wait looks at the bus: an error ends it at most this late.
constexpr GstClockTime kBusPollInterval = 10 * GST_MSECOND;
// A streaming thread may post its error just after the state change has been
// reported failed; the reason is waited for this long.
constexpr int kReasonPolls = 100;   // of kBusPollInterval: one second

constexpr char kOutOfMemory[]   = "malloc error!!\n";
constexpr char kPauseFailed[]   = "libARvideo: failed to put GStreamer into PAUSE state!\n";
constexpr char kPausedFailed[]  = "libARvideo: failed to put GStreamer into PAUSED state!\n";
constexpr char kPlayingFailed[] = "libARvideo: failed to put GStreamer into PLAYING state!\n";
constexpr char kPaused[]        = "libARvideo: GStreamer pipeline is PAUSED!\n";
constexpr char kPlaying[]       = "libARvideo: GStreamer pipeline is PLAYING!\n";
constexpr char kEndOfStream[]   = "libARvideo: end of stream; keeping the last frame\n";

// Owners of the GStreamer and GLib references this file takes.
struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
template <typename T> using ObjectRef = std::unique_ptr<T, ObjectUnref>;
struct CapsUnref {
    void operator()(GstCaps *caps) const { gst_caps_unref(caps); }
};
using CapsRef = std::unique_ptr<GstCaps, CapsUnref>;
struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorRef = std::unique_ptr<GError, ErrorFree>;
struct TextFree {
    void operator()(gchar *text) const { g_free(text); }
};
using TextRef = std::unique_ptr<gchar, TextFree>;

// What the probe made of the caps of the buffers now arriving.
enum class Layout { Unread, Usable, Refused };

// One packed frame of the size the first frame fixed.
using Frame = std::unique_ptr<ARUint8[]>;

// A handle together with the hand-over it shares with the streaming thread.
struct Capture : AR2VideoParamT {
    Capture() : AR2VideoParamT{nullptr, nullptr, 0, 0, nullptr} {}

    // The probe's own. The caller's thread drops them only once the stream has
    // stopped, under the lock, which every probe call takes after using them.
    CapsRef      caps;             // caps of the buffers now arriving
    Layout       state = Layout::Unread;
    GstVideoInfo layout{};         // their rows and strides, when Usable
    Frame        back;             // the frame being copied

    // Guards everything below, and width and height.
    std::mutex lock;
    Frame      ready;              // the newest whole frame
    bool       fresh = false;      // ready holds a frame the caller has not taken
    Frame      front;              // the caller's frame, videoBuffer

    // Written by the bus handler, on whichever thread posts, and by the probe.
    std::string failure;           // the first error: "<element>: <why>"
    std::string ending;            // the line telling how the stream stopped
    bool        reporting = false; // from the start on, the ending is printed
    bool        endingTold = false;
};

AR2VideoParamT *gVid = nullptr;

Capture &captureOf(AR2VideoParamT *vid)
{
    return *static_cast<Capture *>(vid);   // every handle is made by ar2VideoOpen
}

// GStreamer hands a handle to its threads under its own locks when the probe
// and the bus handler are installed, and ThreadSanitizer cannot see those (GLib
// is not built for it): the handle is marked handed over once it is made, and
// taken over on entry to every call on a streaming thread.
#if defined(__SANITIZE_THREAD__)
void handOverToStreaming(Capture *capture)
{
    __tsan_release(capture);
}
void takeOverOnStreaming(Capture *capture)
{
    __tsan_acquire(capture);
}
#else
void handOverToStreaming(Capture *) {}
void takeOverOnStreaming(Capture *) {}
#endif

// Runs step under the handle's lock and gives back what it returns.
template <typename Step> auto underLock(Capture &capture, Step step)
{
    std::lock_guard<std::mutex> guard(capture.lock);
    return step();
}

// Prints what was decided under the lock, once it is released.
void tell(const std::string &lines)
{
    if (!lines.empty()) g_print("%s", lines.c_str());
}

const char *defaultDescription()
{
    return access(kCameraDevice, F_OK) == 0 ? kCameraDescription : kTestPatternDescription;
}

const char *chooseDescription(const char *config_in)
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
    return defaultDescription();
}

// Null, after the line, when there is no memory for a handle.
Capture *newCapture()
{
    auto *capture = new (std::nothrow) Capture;
    if (capture == nullptr) {
        g_print("%s", kOutOfMemory);
        return nullptr;
    }
    handOverToStreaming(capture);
    return capture;
}

void printVersion()
{
    const TextRef version(gst_version_string());
    g_print("libARvideo: %s\n", version.get());
}

// "<element>: <message> (<detail>)". GStreamer's detail starts with the place in
// its own sources; only its last line says why.
std::string describeError(GstMessage *message)
{
    GError *error = nullptr;
    gchar  *detail = nullptr;
    gst_message_parse_error(message, &error, &detail);
    const ErrorRef error_owner(error);
    const TextRef  detail_owner(detail);
    std::string text = std::string(GST_MESSAGE_SRC_NAME(message)) + ": " + error->message;
    const char *why = detail != nullptr ? std::strrchr(detail, '\n') : nullptr;
    if (why != nullptr && why[1] != '\0') text += std::string(" (") + (why + 1) + ")";
    return text;
}

// The following run under the handle's lock and return the lines to print.

// The ending, once, when the stream has been started and has stopped.
std::string dueEnding(Capture &capture)
{
    if (!capture.reporting || capture.ending.empty() || capture.endingTold) return {};
    capture.endingTold = true;
    return capture.ending;
}

// Keeps the first way the stream stopped, and tells it when that is due.
std::string keepEnding(Capture &capture, std::string line)
{
    if (capture.ending.empty()) capture.ending = std::move(line);
    return dueEnding(capture);
}

// Keeps the first error; it ends a wait for a state change, or the stream.
std::string keepFailure(Capture &capture, const std::string &error)
{
    if (capture.failure.empty()) capture.failure = error;
    return keepEnding(capture, "libARvideo: stream failed, keeping the last frame: error from " +
                                   error + "\n");
}

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    Capture &capture = *static_cast<Capture *>(data);
    takeOverOnStreaming(&capture);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        tell(underLock(capture, [&] { return keepEnding(capture, kEndOfStream); }));
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        const std::string error = describeError(message);
        tell(underLock(capture, [&] { return keepFailure(capture, error); }));
    }
    // Nobody reads the bus: a message left there would stay until close. Dropped,
    // it is ours to release, and it holds the element that posted it.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Installs, or with null removes, the handler of every message the pipeline
// posts. A lone element outside a bin has no bus and posts nothing.
void setBusHandler(Capture &capture, GstBusSyncHandler handler)
{
    const ObjectRef<GstBus> bus(gst_element_get_bus(capture.pipeline));
    if (bus) gst_bus_set_sync_handler(bus.get(), handler, handler ? &capture : nullptr, nullptr);
}

// From the start on the bus handler prints how the stream stopped; an error the
// failed start has printed already is not told again.
void startReporting(Capture &capture, bool error_told)
{
    tell(underLock(capture, [&] {
        capture.reporting = true;
        if (error_told && !capture.failure.empty()) capture.endingTold = true;
        return dueEnding(capture);
    }));
}

// After a stop the streaming threads are gone: a later run has its own ending.
void forgetEnding(Capture &capture)
{
    underLock(capture, [&] {
        capture.failure.clear();
        capture.ending.clear();
        capture.reporting = false;
        capture.endingTold = false;
    });
}

std::string failureOf(Capture &capture)
{
    return underLock(capture, [&] { return capture.failure; });
}

// Called once the streaming thread has stopped: the caps it followed and the
// frames go, and the caller gets no frame any more.
void forgetStream(Capture &capture)
{
    underLock(capture, [&] {
        capture.caps.reset();
        capture.state = Layout::Unread;
        capture.back.reset();
        capture.ready.reset();
        capture.front.reset();
        capture.fresh = false;
    });
    capture.videoBuffer = nullptr;
}

// Stops the pipeline and drops it with all the stream left; no probe or bus
// handler runs for the handle after this.
void shutDown(Capture &capture)
{
    if (capture.pipeline == nullptr) return;
    gst_element_set_state(capture.pipeline, GST_STATE_NULL);
    setBusHandler(capture, nullptr);
    forgetStream(capture);
    if (capture.probe != nullptr) gst_object_unref(capture.probe);
    gst_object_unref(capture.pipeline);
    capture.probe = nullptr;
    capture.pipeline = nullptr;
}

// Frees a handle with all it holds: one that failed to open, or the library's own.
void discard(Capture *capture)
{
    shutDown(*capture);
    delete capture;
}

// A recoverable parse error leaves a usable pipeline, though perhaps not the
// one the user meant; it is told, and the state changes decide.
bool buildPipeline(Capture &capture, const char *description)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description, &error);
    const ErrorRef error_owner(error);
    if (pipeline == nullptr) {
        g_print("Parse error: %s\n", error != nullptr ? error->message : "unknown error");
        return false;
    }
    if (error != nullptr) g_print("libARvideo: recoverable parse error: %s\n", error->message);
    capture.pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    setBusHandler(capture, onBusMessage);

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

bool capsSize(GstCaps *caps, int *width, int *height)
{
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    return gst_structure_get_int(structure, "width", width) &&
           gst_structure_get_int(structure, "height", height) && *width > 0 && *height > 0;
}

std::string sizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string negotiatedLine(int width, int height)
{
    return "libARvideo: GStreamer negotiated " + sizeText(width, height) + "\n";
}

// Reports the negotiated size of a pad, when it has one yet.
void testing_pad(GstPad *pad)
{
    if (pad == nullptr) return;
    const CapsRef caps(gst_pad_get_current_caps(pad));
    int width, height;
    if (capsSize(caps.get(), &width, &height)) tell(negotiatedLine(width, height));
}

std::string refusedLine(GstCaps *caps, const char *reason)
{
    const TextRef text(caps != nullptr ? gst_caps_to_string(caps) : g_strdup("(none)"));
    return std::string("libARvideo: GStreamer caps ") + text.get() + " " + reason +
           "; no frames delivered\n";
}

// Reads the row layout of caps; false, with a line, when they are not
// packed 24-bit RGB of a known size.
bool readLayout(GstCaps *caps, GstVideoInfo &layout, std::string &told)
{
    int width, height;
    if (!capsSize(caps, &width, &height)) {
        told += refusedLine(caps, "have no width or height");
        return false;
    }
    if (!gst_video_info_from_caps(&layout, caps) ||
        GST_VIDEO_INFO_FORMAT(&layout) != GST_VIDEO_FORMAT_RGB) {
        told += refusedLine(caps, "are not packed 24-bit RGB");
        return false;
    }
    return true;
}

// Once the first frame has fixed the size, frames of another size are not
// delivered: the caller's buffer holds that size only.
bool keepsFrameSize(const Capture &capture, std::string &told)
{
    const int width = GST_VIDEO_INFO_WIDTH(&capture.layout);
    const int height = GST_VIDEO_INFO_HEIGHT(&capture.layout);
    if (capture.back == nullptr || (width == capture.width && height == capture.height)) {
        return true;
    }
    told += "libARvideo: GStreamer frames of " + sizeText(width, height) + " refused; only " +
            sizeText(capture.width, capture.height) + " is delivered\n";
    return false;
}

// Keeps the layout in step with the pad's caps; false while they are unusable.
bool followCaps(Capture &capture, GstPad *pad, std::string &told)
{
    CapsRef caps(gst_pad_get_current_caps(pad));
    if (capture.state == Layout::Unread || caps != capture.caps) {
        capture.caps = std::move(caps);
        const bool usable = readLayout(capture.caps.get(), capture.layout, told) &&
                            keepsFrameSize(capture, told);
        capture.state = usable ? Layout::Usable : Layout::Refused;
    }
    return capture.state == Layout::Usable;
}

Frame newFrame(size_t bytes)
{
    return Frame(new (std::nothrow) ARUint8[bytes]);
}

// The first usable buffer fixes the frame size for the life of the handle. When
// there is no memory for its frames the stream fails: these caps are refused,
// and the error ends the wait of an open or tells the end of a started stream.
bool sizeFrames(Capture &capture, std::string &told)
{
    const int    width = GST_VIDEO_INFO_WIDTH(&capture.layout);
    const int    height = GST_VIDEO_INFO_HEIGHT(&capture.layout);
    const size_t bytes = size_t(width) * size_t(height) * kBytesPerPixel;
    Frame back = newFrame(bytes), ready = newFrame(bytes), front = newFrame(bytes);
    if (back == nullptr || ready == nullptr || front == nullptr) {
        told += kOutOfMemory;
        capture.state = Layout::Refused;
        told += keepFailure(capture, std::string(kProbeElement) + ": no memory for frames of " +
                                         sizeText(width, height));
        return false;
    }
    capture.width = width;
    capture.height = height;
    told += negotiatedLine(width, height);
    capture.back = std::move(back);
    capture.ready = std::move(ready);
    capture.front = std::move(front);
    return true;
}

// Whether this buffer is to be copied: its caps are usable and the frames made.
bool readyToCopy(Capture &capture, GstPad *pad, std::string &told)
{
    if (!followCaps(capture, pad, told)) return false;
    return capture.back != nullptr || sizeFrames(capture, told);
}

// Copies rows, without their padding, into the back buffer; the layout has the
// frame's size. False when the buffer is too short for that layout.
bool copyFrame(Capture &capture, GstBuffer *buffer)
{
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &capture.layout, buffer, GST_MAP_READ)) return false;
    const auto  *source = static_cast<const ARUint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int    stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const size_t row_bytes = size_t(capture.width) * kBytesPerPixel;
    for (int y = 0; y < capture.height; ++y) {
        std::memcpy(capture.back.get() + size_t(y) * row_bytes, source + ptrdiff_t(y) * stride,
                    row_bytes);
    }
    gst_video_frame_unmap(&frame);
    return true;
}

// The frame just copied becomes the newest; the one it replaces is copied over next.
void handOver(Capture &capture)
{
    capture.back.swap(capture.ready);
    capture.fresh = true;
}

GstPadProbeReturn cb_have_data(GstPad *pad, GstPadProbeInfo *info, gpointer u_data)
{
    Capture &capture = *static_cast<Capture *>(u_data);
    takeOverOnStreaming(&capture);
    std::string told;
    const bool copy = underLock(capture, [&] { return readyToCopy(capture, pad, told); });
    tell(told);
    if (!copy) return GST_PAD_PROBE_OK;
    const bool copied = copyFrame(capture, GST_PAD_PROBE_INFO_BUFFER(info));
    // Taken even when nothing was copied: the lock orders this use of the back
    // buffer before the close frees it.
    underLock(capture, [&] {
        if (copied) handOver(capture);
    });
    return GST_PAD_PROBE_OK;
}

// Hooks the probe on the pad "src" of the element "velmora" and asks for PAUSED.
bool requestPreroll(Capture &capture)
{
    const ObjectRef<GstPad> pad(gst_element_get_static_pad(capture.probe, kProbePad));
    if (!pad) {
        g_print("Element 'velmora' has no pad named 'src'!\n");
        return false;
    }
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, cb_have_data, &capture, nullptr);
    gst_element_set_state(capture.pipeline, GST_STATE_PAUSED);
    const ObjectRef<GstPad> peer(gst_pad_get_peer(pad.get()));
    testing_pad(peer.get());
    return true;
}

// Live: reached by a pipeline that cannot preroll, as a live source says.
enum class StateWait { Reached, Live, Failed, TimedOut };

bool reached(StateWait outcome)
{
    return outcome == StateWait::Reached || outcome == StateWait::Live;
}

// Waits for the pending state change, at most kStateChangeLimit; an error on
// the bus ends the wait at once, whatever the state.
StateWait waitForState(Capture &capture)
{
    for (GstClockTime waited = 0; waited < kStateChangeLimit; waited += kBusPollInterval) {
        if (!failureOf(capture).empty()) return StateWait::Failed;
        const GstStateChangeReturn answer =
            gst_element_get_state(capture.pipeline, nullptr, nullptr, kBusPollInterval);
        if (answer == GST_STATE_CHANGE_ASYNC) continue;
        if (answer == GST_STATE_CHANGE_FAILURE || !failureOf(capture).empty()) {
            return StateWait::Failed;
        }
        return answer == GST_STATE_CHANGE_NO_PREROLL ? StateWait::Live : StateWait::Reached;
    }
    return StateWait::TimedOut;
}

// The failure line, then why: the bus's first error, or the time waited.
void reportFailure(Capture &capture, StateWait outcome, const char *failure)
{
    g_print("%s", failure);
    if (outcome == StateWait::TimedOut) {
        g_print("libARvideo: state change still pending after %d s\n", kStateChangeSeconds);
        return;
    }
    std::string error = failureOf(capture);
    for (int poll = 0; error.empty() && poll < kReasonPolls; poll++) {
        g_usleep(kBusPollInterval / GST_USECOND);
        error = failureOf(capture);
    }
    if (!error.empty()) g_print("libARvideo: error from %s\n", error.c_str());
}

StateWait awaitState(Capture &capture, const char *failure, const char *success)
{
    const StateWait outcome = waitForState(capture);
    if (reached(outcome)) {
        g_print("%s", success);
    } else {
        reportFailure(capture, outcome, failure);
    }
    return outcome;
}

// A live source produces nothing in PAUSED: one pass through PLAYING lets the
// first buffer size the frame before the open returns.
bool runLivePass(Capture &capture)
{
    gst_element_set_state(capture.pipeline, GST_STATE_PLAYING);
    if (!reached(awaitState(capture, kPlayingFailed, kPlaying))) return false;
    gst_element_set_state(capture.pipeline, GST_STATE_PAUSED);
    return reached(awaitState(capture, kPausedFailed, kPaused));
}

// Waits for PAUSED. Whether the source is live is the pipeline's answer, not
// anything in its description: a live one cannot preroll and says so.
bool finishPreroll(Capture &capture)
{
    const StateWait paused = awaitState(capture, kPauseFailed, kPaused);
    return paused == StateWait::Live ? runLivePass(capture) : reached(paused);
}

// PLAYING, told only when it had to be waited for or failed.
bool play(Capture &capture)
{
    switch (gst_element_set_state(capture.pipeline, GST_STATE_PLAYING)) {
    case GST_STATE_CHANGE_FAILURE:
        reportFailure(capture, StateWait::Failed, kPlayingFailed);
        return false;
    case GST_STATE_CHANGE_ASYNC: return reached(awaitState(capture, kPlayingFailed, kPlaying));
    default: return true;
    }
}

}  // namespace

AR2VideoParamT *ar2VideoOpen(char *config_in)
{
    const char *description = chooseDescription(config_in);
    gst_init(nullptr, nullptr);
    Capture *capture = newCapture();
    if (capture == nullptr) return nullptr;
    printVersion();
    const bool opened = buildPipeline(*capture, description) && requestPreroll(*capture) &&
                        finishPreroll(*capture);
    if (!opened) {
        discard(capture);
        return nullptr;
    }
    return capture;
}

int ar2VideoClose(AR2VideoParamT *vid)
{
    if (vid == nullptr) return -1;
    shutDown(captureOf(vid));
    return 0;
}

ARUint8 *ar2VideoGetImage(AR2VideoParamT *vid)
{
    if (vid == nullptr) return nullptr;
    Capture &capture = captureOf(vid);
    return underLock(capture, [&] {
        if (capture.fresh) {
            capture.front.swap(capture.ready);
            capture.fresh = false;
            capture.videoBuffer = capture.front.get();
        }
        return capture.videoBuffer;
    });
}

int ar2VideoCapStart(AR2VideoParamT *vid)
{
    if (vid == nullptr || vid->pipeline == nullptr) return -1;
    Capture &capture = captureOf(vid);
    const bool playing = play(capture);
    startReporting(capture, !playing);
    return playing ? 1 : -1;
}

int ar2VideoCapNext(AR2VideoParamT *vid)
{
    return vid == nullptr ? -1 : 1;
}

int ar2VideoCapStop(AR2VideoParamT *vid)
{
    if (vid == nullptr || vid->pipeline == nullptr) return -1;
    gst_element_set_state(vid->pipeline, GST_STATE_NULL);
    forgetEnding(captureOf(vid));
    return 0;
}

int ar2VideoInqSize(AR2VideoParamT *vid, int *x, int *y)
{
    if (vid == nullptr || x == nullptr || y == nullptr) return -1;
    Capture &capture = captureOf(vid);
    underLock(capture, [&] {
        *x = capture.width;
        *y = capture.height;
    });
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

// Nobody else holds the library's own handle, so it goes with its pipeline and
// the next open starts afresh.
int arVideoClose(void)
{
    if (gVid == nullptr) return -1;
    discard(&captureOf(gVid));
    gVid = nullptr;
    return 0;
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
