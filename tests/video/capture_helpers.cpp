#include "capture_helpers.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

namespace velmora {

namespace {

// Guards against hangs only; streams end in well under a second.
constexpr GstClockTime kStreamDeadline = 30 * GST_SECOND;
constexpr auto         kFrameDeadline  = std::chrono::seconds(30);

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

bool waitForFrame(AR2VideoParamT *vid)
{
    const auto deadline = std::chrono::steady_clock::now() + kFrameDeadline;
    while (ar2VideoGetImage(vid) == nullptr) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool waitForEndOfStream(AR2VideoParamT *vid)
{
    GstBus *bus = gst_element_get_bus(vid->pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, kStreamDeadline, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    return ended;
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
