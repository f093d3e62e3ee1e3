#include "capture_helpers.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

namespace velmora {

namespace {

// Guard against hangs only; streams end in well under a second.
constexpr auto kFrameDeadline  = std::chrono::seconds(30);
constexpr auto kOutputDeadline = std::chrono::seconds(30);
constexpr auto kPollInterval   = std::chrono::milliseconds(1);

// Polls until done() holds; false after deadline.
template <typename Done> bool pollUntil(Done done, std::chrono::seconds deadline)
{
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// Never destroyed, so the handles are still reachable when the leak check runs at exit.
std::vector<AR2VideoParamT *> &openedHandles()
{
    static auto *handles = new std::vector<AR2VideoParamT *>;
    return *handles;
}

std::string runningTestName()
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// The appsrc of feedSource, up to its properties.
std::string feed(int width, int height)
{
    const size_t frame_bytes = size_t(width) * size_t(height) * 3;
    return "appsrc name=feed format=time block=true max-bytes=" +
           std::to_string(2 * frame_bytes) + " caps=video/x-raw,format=RGB,width=" +
           std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=0/1";
}

// Pushes the buffer it was connected with, once: the handler goes, and with it
// the buffer. Only GStreamer's memory is touched on the streaming thread.
void pushOnce(GstElement *source, guint, gpointer buffer)
{
    GstFlowReturn result;
    g_signal_emit_by_name(source, "push-buffer", static_cast<GstBuffer *>(buffer), &result);
    g_signal_handlers_disconnect_by_data(source, buffer);
}

void unrefBuffer(gpointer buffer, GClosure *)
{
    gst_buffer_unref(static_cast<GstBuffer *>(buffer));
}

// Runs for every element the launch parser adds to a bin.
gboolean onElementAdded(GSignalInvocationHint *, guint, const GValue *params, gpointer data)
{
    auto *element = GST_ELEMENT(g_value_get_object(&params[1]));
    if (g_str_equal(GST_OBJECT_NAME(element), "feed")) {
        const auto &frame = *static_cast<const std::vector<uint8_t> *>(data);
        g_signal_connect_data(element, "need-data", G_CALLBACK(pushOnce),
                              gst_buffer_new_memdup(frame.data(), frame.size()), unrefBuffer,
                              GConnectFlags(0));
    }
    return TRUE;   // stay hooked
}

}  // namespace

Opened openCapture(const char *config)
{
    Opened opened;
    testing::internal::CaptureStdout();
    opened.vid = ar2VideoOpen(const_cast<char *>(config));
    opened.output = testing::internal::GetCapturedStdout();
    if (opened.vid != nullptr) openedHandles().push_back(opened.vid);
    return opened;
}

Opened openCapture(const std::string &config)
{
    return openCapture(config.c_str());
}

std::string startCapture(AR2VideoParamT *vid)
{
    testing::internal::CaptureStdout();
    ar2VideoCapStart(vid);
    return testing::internal::GetCapturedStdout();
}

std::string feedSource(int width, int height)
{
    return feed(width, height) + " ! identity name=velmora ! fakesink sync=false async=false";
}

std::string liveFeedSource(int width, int height)
{
    return feed(width, height) + " is-live=true ! identity name=velmora ! fakesink sync=false";
}

const char kEndOfStreamLine[]  = "libARvideo: end of stream; keeping the last frame\n";
const char kStreamFailedLine[] = "libARvideo: stream failed, keeping the last frame: ";

std::string playToEnd(AR2VideoParamT *vid)
{
    OutputCapture output;
    ar2VideoCapStart(vid);
    pollUntil([&output] {
        const std::string text = output.text();
        return contains(text, kEndOfStreamLine) || contains(text, kStreamFailedLine);
    }, kOutputDeadline);
    return output.text();
}

bool waitForFrame(AR2VideoParamT *vid)
{
    return pollUntil([vid] { return ar2VideoGetImage(vid) != nullptr; }, kFrameDeadline);
}

bool waitForNewFrame(AR2VideoParamT *vid, const std::vector<uint8_t> &old)
{
    return pollUntil([vid, &old] {
        const std::vector<uint8_t> frame = currentFrame(vid);
        return !frame.empty() && frame != old;
    }, kFrameDeadline);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

int occurrences(const std::string &text, const std::string &part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

OutputCapture::OutputCapture() : file_(std::tmpfile()), saved_stdout_(-1)
{
    if (file_ == nullptr) {
        ADD_FAILURE() << "no temporary file for standard output";
        return;
    }
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
}

OutputCapture::~OutputCapture()
{
    if (file_ == nullptr) return;
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    std::fclose(file_);
}

std::string OutputCapture::text() const
{
    if (file_ == nullptr) return {};
    std::fflush(stdout);
    struct stat status;
    if (fstat(fileno(file_), &status) != 0) return {};
    std::string text(size_t(status.st_size), '\0');
    const ssize_t got = pread(fileno(file_), text.data(), text.size(), 0);
    text.resize(got > 0 ? size_t(got) : 0);
    return text;
}

bool OutputCapture::waitFor(const std::string &part) const
{
    return pollUntil([this, &part] { return contains(text(), part); }, kOutputDeadline);
}

FrameFeed::FrameFeed(AR2VideoParamT *vid)
    : source_(gst_bin_get_by_name(GST_BIN(vid->pipeline), "feed"))
{
}

FrameFeed::~FrameFeed()
{
    if (source_ != nullptr) gst_object_unref(source_);
}

bool FrameFeed::push(const std::vector<uint8_t> &frame)
{
    GstBuffer *buffer = gst_buffer_new_memdup(frame.data(), frame.size());
    GstFlowReturn result = GST_FLOW_ERROR;
    g_signal_emit_by_name(source_, "push-buffer", buffer, &result);   // takes its own reference
    gst_buffer_unref(buffer);
    return result == GST_FLOW_OK;
}

void FrameFeed::end()
{
    GstFlowReturn result;
    g_signal_emit_by_name(source_, "end-of-stream", &result);
}

FirstFeed::FirstFeed(std::vector<uint8_t> frame) : frame_(std::move(frame))
{
    gst_init(nullptr, nullptr);   // the bin's signals exist once GStreamer has started
    signal_ = g_signal_lookup("element-added", GST_TYPE_BIN);
    hook_ = g_signal_add_emission_hook(signal_, 0, onElementAdded, &frame_, nullptr);
}

FirstFeed::~FirstFeed()
{
    g_signal_remove_emission_hook(signal_, hook_);
}

std::vector<uint8_t> currentFrame(AR2VideoParamT *vid)
{
    const ARUint8 *frame = ar2VideoGetImage(vid);
    int width = 0, height = 0;
    ar2VideoInqSize(vid, &width, &height);
    if (frame == nullptr) return {};
    return std::vector<uint8_t>(frame, frame + size_t(width) * size_t(height) * 3);
}

RgbImage patternFrame(int width, int height, int seed)
{
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *pixel = &image.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
            pixel[0] = uint8_t(x * 7 + seed * 31);
            pixel[1] = uint8_t(y * 13 + seed * 17);
            pixel[2] = uint8_t(x * 3 + y * 5 + seed * 71);
        }
    }
    return image;
}

std::string writeFrames(const std::vector<RgbImage> &frames)
{
    const auto dir = std::filesystem::current_path() / ("frames-" + runningTestName());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto path = dir / ("frame-" + std::to_string(i) + ".png");
        EXPECT_TRUE(writePng(path.string(), frames[i])) << path;
    }
    return (dir / "frame-%d.png").string();
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
    const char *old = std::getenv(name);
    had_value_ = old != nullptr;
    if (had_value_) old_value_ = old;
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv()
{
    if (had_value_) {
        setenv(name_.c_str(), old_value_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace velmora
