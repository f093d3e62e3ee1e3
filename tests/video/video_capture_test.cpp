// Capture on explicit handles over real pipelines: sizes, pixel-exact frames,
// refused streams, failed opens, the pass of live sources and where the
// description comes from.
#include <AR/videoGStreamer.h>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "capture_helpers.h"

namespace velmora {
namespace {

constexpr uint8_t kSolid[3] = {0x10, 0x20, 0x30};   // videotestsrc foreground-color 0xff102030

std::string solidSource(int width, int height, const std::string &source_options = "")
{
    return "videotestsrc " + source_options +
           " pattern=solid-color foreground-color=0xff102030 ! video/x-raw,format=RGB,width=" +
           std::to_string(width) + ",height=" + std::to_string(height) +
           " ! identity name=velmora ! fakesink";
}

std::string pngSource(const std::string &location)
{
    return "multifilesrc location=\"" + location +
           "\" caps=image/png,framerate=30/1 ! pngdec ! identity name=velmora ! fakesink";
}

std::string negotiatedLine(int width, int height)
{
    return "libARvideo: GStreamer negotiated " + std::to_string(width) + "x" +
           std::to_string(height) + "\n";
}

void expectSize(AR2VideoParamT *vid, int width, int height)
{
    int x = -1, y = -1;
    EXPECT_EQ(ar2VideoInqSize(vid, &x, &y), 0);
    EXPECT_EQ(x, width);
    EXPECT_EQ(y, height);
}

void expectSolidFrame(AR2VideoParamT *vid)
{
    const std::vector<uint8_t> frame = currentFrame(vid);
    ASSERT_FALSE(frame.empty());
    for (size_t i = 0; i < frame.size(); ++i) {
        ASSERT_EQ(frame[i], kSolid[i % 3]) << "byte " << i;
    }
}

struct SizeCase {
    std::string source_options;
    int width, height;
};
const SizeCase kSizeCases[] = {
    {"num-buffers=5", 320, 240},
    {"", 320, 240},
    {"", 641, 481},   // odd width: GStreamer pads its rows to 4 bytes
    {"num-buffers=5", 1, 1},
};

TEST(CaptureOpen, PrerolledFirstBufferGivesTheSizeAndAPackedFrame)
{
    gchar *version = gst_version_string();
    const std::string version_line = std::string("libARvideo: ") + version + "\n";
    g_free(version);

    for (const auto &c : kSizeCases) {
        SCOPED_TRACE(c.source_options + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const std::string description = solidSource(c.width, c.height, c.source_options);
        const Opened opened = openCapture(description);
        ASSERT_NE(opened.vid, nullptr) << opened.output;
        // The size is printed once more when the pad has its caps before the open
        // looks at them, which depends on the streaming thread's pace.
        const std::string head =
            "Using supplied video config string [" + description + "].\n" + version_line;
        const std::string negotiated = negotiatedLine(c.width, c.height);
        const std::string tail = negotiated + "libARvideo: GStreamer pipeline is PAUSED!\n";
        EXPECT_TRUE(opened.output == head + tail || opened.output == head + negotiated + tail)
            << opened.output;
        expectSize(opened.vid, c.width, c.height);
        expectSolidFrame(opened.vid);

        // A prerolled pipeline plays at once, and a stream of a few frames may
        // already have ended by the time the start returns.
        const std::string started = startCapture(opened.vid);
        EXPECT_TRUE(started.empty() || started == kEndOfStreamLine) << started;
        expectSolidFrame(opened.vid);
        EXPECT_EQ(ar2VideoCapNext(opened.vid), 1);
        EXPECT_EQ(ar2VideoClose(opened.vid), 0);
        expectSize(opened.vid, c.width, c.height);
    }
}

TEST(CaptureOpen, PngFramesArrivePixelExact)
{
    const std::vector<RgbImage> frames = {patternFrame(67, 41, 0), patternFrame(67, 41, 1),
                                          patternFrame(67, 41, 2)};
    const Opened opened = openCapture(pngSource(writeFrames(frames)));
    ASSERT_NE(opened.vid, nullptr) << opened.output;
    expectSize(opened.vid, 67, 41);
    EXPECT_EQ(currentFrame(opened.vid), frames[0].pixels);

    const std::string played = playToEnd(opened.vid);
    ASSERT_EQ(occurrences(played, kEndOfStreamLine), 1) << played;
    EXPECT_EQ(currentFrame(opened.vid), frames[2].pixels);
    ar2VideoClose(opened.vid);
}

// The first frame fixes the size; frames of another size are refused with a
// line, and frames of the first size that follow them are delivered again.
struct ResizeCase {
    int  first_width, first_height, later_width, later_height;
    bool back_to_first_size;
};
const ResizeCase kResizeCases[] = {
    {64, 48, 97, 73, false},
    {97, 73, 64, 48, false},
    {97, 73, 97, 72, true},
};

TEST(CaptureOpen, FramesOfAnotherSizeThanTheFirstAreRefused)
{
    for (const auto &c : kResizeCases) {
        SCOPED_TRACE(std::to_string(c.first_width) + "x" + std::to_string(c.first_height) +
                     " then " + std::to_string(c.later_width) + "x" +
                     std::to_string(c.later_height));
        std::vector<RgbImage> frames = {patternFrame(c.first_width, c.first_height, 3),
                                        patternFrame(c.later_width, c.later_height, 4)};
        if (c.back_to_first_size) frames.push_back(patternFrame(c.first_width, c.first_height, 5));
        const Opened opened = openCapture(pngSource(writeFrames(frames)));
        ASSERT_NE(opened.vid, nullptr) << opened.output;
        const std::string played = playToEnd(opened.vid);
        ASSERT_TRUE(contains(played, kEndOfStreamLine)) << played;

        const std::string refused = "libARvideo: GStreamer frames of " +
                                    std::to_string(c.later_width) + "x" +
                                    std::to_string(c.later_height) + " refused; only " +
                                    std::to_string(c.first_width) + "x" +
                                    std::to_string(c.first_height) + " is delivered\n";
        EXPECT_EQ(occurrences(played, refused), 1) << played;
        expectSize(opened.vid, c.first_width, c.first_height);
        const RgbImage &last_delivered = c.back_to_first_size ? frames.back() : frames.front();
        EXPECT_EQ(currentFrame(opened.vid), last_delivered.pixels);
        ar2VideoClose(opened.vid);
    }
}

struct RefusedCase {
    std::string description, reason;
};
const RefusedCase kRefusedCases[] = {
    {"videotestsrc num-buffers=3 ! video/x-raw,format=BGRx,width=32,height=24"
     " ! identity name=velmora ! fakesink",
     "are not packed 24-bit RGB"},
    {"videotestsrc num-buffers=3 ! video/x-raw,format=RGB,width=32,height=24 ! pngenc"
     " ! identity name=velmora ! fakesink",
     "are not packed 24-bit RGB"},
    {"fakesrc num-buffers=3 sizetype=fixed sizemax=64 ! video/x-raw,format=RGB"
     " ! identity name=velmora ! fakesink",
     "have no width or height"},
    {"fakesrc num-buffers=3 sizetype=fixed sizemax=64 ! identity name=velmora ! fakesink",
     "have no width or height"},
};

TEST(CaptureOpen, StreamsThatAreNotSizedRgbDeliverNothing)
{
    for (const auto &c : kRefusedCases) {
        SCOPED_TRACE(c.description);
        const Opened opened = openCapture(c.description);
        ASSERT_NE(opened.vid, nullptr) << opened.output;
        EXPECT_TRUE(contains(opened.output, "libARvideo: GStreamer caps ")) << opened.output;
        EXPECT_TRUE(contains(opened.output, " " + c.reason + "; no frames delivered\n"))
            << opened.output;

        const std::string played = playToEnd(opened.vid);
        ASSERT_TRUE(contains(played, kEndOfStreamLine)) << played;
        EXPECT_EQ(ar2VideoGetImage(opened.vid), nullptr);
        expectSize(opened.vid, 0, 0);
        ar2VideoClose(opened.vid);
    }
}

struct FailedOpenCase {
    std::string description, message;
};
const FailedOpenCase kFailedOpenCases[] = {
    {"videotestsrc ! (", "Parse error: syntax error\n"},
    {"videotestsrc ! ! fakesink", "Pipeline has no element named 'velmora'!\n"},   // recoverable
    {"videotestsrc num-buffers=1 ! fakesink", "Pipeline has no element named 'velmora'!\n"},
    {"videotestsrc num-buffers=1 ! fakesink name=velmora",
     "Element 'velmora' has no pad named 'src'!\n"},
};

TEST(CaptureOpen, FailsWithALineOnUnusableDescriptions)
{
    for (const auto &c : kFailedOpenCases) {
        SCOPED_TRACE(c.description);
        const Opened opened = openCapture(c.description);
        EXPECT_EQ(opened.vid, nullptr);
        EXPECT_TRUE(contains(opened.output, c.message)) << opened.output;
        EXPECT_FALSE(contains(opened.output, "PAUSED")) << opened.output;
    }
}

// A live source gives nothing in PAUSED, so the open takes it once through
// PLAYING for a first frame. Live is what the pipeline says, whatever its text.
// The lines of text that tell the states the pipeline reached.
std::string stateLines(const std::string &output)
{
    std::istringstream lines(output);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (contains(line, "GStreamer pipeline is ")) kept += line + "\n";
    }
    return kept;
}

struct LiveCase {
    std::string source, sink;
    bool        live_pass;
};
const LiveCase kLiveCases[] = {
    {"videotestsrc is-live=true", "fakesink", true},
    {"videotestsrc is-live=true", "queue ! fakesink", true},
    {"videotestsrc", "fakesink name=v4l2src", false},
    {"videotestsrc", "fakesink name=sink-after-dv1394src", false},
};

TEST(CaptureOpen, LiveSourcesGetAPassThroughPlaying)
{
    const std::string paused = "libARvideo: GStreamer pipeline is PAUSED!\n";
    const std::string playing = "libARvideo: GStreamer pipeline is PLAYING!\n";
    for (const auto &c : kLiveCases) {
        SCOPED_TRACE(c.source + " ... " + c.sink);
        const std::string description = c.source +
                                        " ! video/x-raw,format=RGB,width=64,height=48"
                                        " ! identity name=velmora ! " + c.sink;
        const Opened opened = openCapture(description);
        ASSERT_NE(opened.vid, nullptr) << opened.output;
        EXPECT_EQ(stateLines(opened.output), c.live_pass ? paused + playing + paused : paused)
            << opened.output;
        EXPECT_NE(ar2VideoGetImage(opened.vid), nullptr);   // either way a frame is there
        expectSize(opened.vid, 64, 48);
        ar2VideoClose(opened.vid);
    }
}

// The argument, when not empty, wins over VELMORA_CONFIG, which wins over the default.
enum class Given { None, Empty, Description };
struct SourceCase {
    Given argument;
    Given environment;
    bool  from_argument;
};
const SourceCase kSourceCases[] = {
    {Given::Description, Given::Description, true},
    {Given::Description, Given::None, true},
    {Given::Empty, Given::Description, false},
    {Given::None, Given::Description, false},
};

const char *given(Given which, const std::string &description)
{
    switch (which) {
    case Given::None: return nullptr;
    case Given::Empty: return "";
    case Given::Description: return description.c_str();
    }
    return nullptr;
}

TEST(CaptureConfig, ArgumentWinsOverTheEnvironment)
{
    const std::string argument = solidSource(32, 24, "num-buffers=1");
    const std::string environment = solidSource(48, 16, "num-buffers=1");
    for (const auto &c : kSourceCases) {
        SCOPED_TRACE(int(c.argument) * 10 + int(c.environment));
        const ScopedEnv env("VELMORA_CONFIG", given(c.environment, environment));
        const Opened opened = openCapture(given(c.argument, argument));
        ASSERT_NE(opened.vid, nullptr) << opened.output;
        const std::string expected_first_line =
            c.from_argument ? "Using supplied video config string [" + argument + "].\n"
                            : "Using config string from environment [" + environment + "].\n";
        EXPECT_EQ(opened.output.rfind(expected_first_line, 0), 0u) << opened.output;
        expectSize(opened.vid, c.from_argument ? 32 : 48, c.from_argument ? 24 : 16);
        ar2VideoClose(opened.vid);
    }
}

struct DefaultCase {
    Given argument;
    Given environment;
};
const DefaultCase kDefaultCases[] = {
    {Given::Empty, Given::None}, {Given::None, Given::Empty}, {Given::Empty, Given::Empty}};

TEST(CaptureConfig, DefaultIsATestPatternWithoutACamera)
{
    if (access("/dev/video0", F_OK) == 0) GTEST_SKIP() << "a camera is attached";
    for (const auto &c : kDefaultCases) {
        SCOPED_TRACE(int(c.argument) * 10 + int(c.environment));
        const ScopedEnv env("VELMORA_CONFIG", given(c.environment, ""));
        const Opened opened = openCapture(given(c.argument, ""));
        ASSERT_NE(opened.vid, nullptr) << opened.output;
        EXPECT_EQ(opened.output.rfind("No video config string supplied, using defaults.\n", 0),
                  0u)
            << opened.output;
        EXPECT_FALSE(contains(opened.output, "PLAYING")) << opened.output;
        expectSize(opened.vid, 640, 480);
        EXPECT_NE(ar2VideoGetImage(opened.vid), nullptr);
        ar2VideoClose(opened.vid);
    }
}

}  // namespace
}  // namespace velmora
