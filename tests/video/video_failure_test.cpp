// Pipelines that fail: at the open, at the start and after it. Each failure is
// told in lines with GStreamer's reason, within a bounded time, and a stream that
// stops after the start leaves the caller with its last frame.
#include <AR/videoGStreamer.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "capture_helpers.h"

// Under a sanitizer a failed allocation returns null, as it does without one, so
// that frames that do not fit in memory meet the same code.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#elif defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace velmora {
namespace {

const std::string kPauseFailed   = "libARvideo: failed to put GStreamer into PAUSE state!\n";
const std::string kPlayingFailed = "libARvideo: failed to put GStreamer into PLAYING state!\n";
const std::string kErrorFrom     = "libARvideo: error from ";
const std::string kStillPending  = "libARvideo: state change still pending after 5 s\n";
const std::string kRecoverable   = "libARvideo: recoverable parse error: ";

const std::string kRgbSink = " ! video/x-raw,format=RGB,width=32,height=24 ! identity name=velmora";

// The open gives up on a pipeline whose bus reports an error, with the
// failure line followed by GStreamer's reason, and what the parser let pass.
struct ErrorCase {
    std::string description, recoverable, reason;
};
const ErrorCase kErrorCases[] = {
    {"v4l2src name=camera device=/dev/video9 ! videoconvert ! video/x-raw,format=RGB"
     " ! identity name=velmora ! fakesink",
     "", "camera: Cannot identify device '/dev/video9'. (system error: No such file or directory)\n"},
    {"filesrc name=file location=/nope ! pngdec ! identity name=velmora ! fakesink", "",
     "file: Resource not found. (No such file \"/nope\")\n"},
    {"videotestsrc name=source ! nosuchelement ! identity name=velmora ! fakesink",
     "no element \"nosuchelement\"\n",
     "source: Internal data stream error. (streaming stopped, reason not-linked (-1))\n"},
    {"videotestsrc name=source ! video/x-raw,format=RGB,width=0,height=24 ! identity name=velmora"
     " ! fakesink",
     "could not link source to velmora",
     "source: Internal data stream error. (streaming stopped, reason not-linked (-1))\n"},
    {"videotestsrc name=source ! identity name=velmora ! identity name=velmora ! fakesink",
     "could not link velmora to velmora\n", "source: Internal data stream error."},
    {"videotestsrc" + kRgbSink + " ! fakesink name=sink state-error=ready-to-paused", "",
     "sink: GStreamer error: state change failed"},
};

// Every recoverable parse error is told, and only then.
void expectRecoverable(const std::string &output, const std::string &recoverable)
{
    if (recoverable.empty()) {
        EXPECT_FALSE(contains(output, kRecoverable)) << output;
    } else {
        EXPECT_TRUE(contains(output, kRecoverable + recoverable)) << output;
    }
}

TEST(CaptureFailure, OpenEndsWithTheReasonTheBusGives)
{
    for (const auto &c : kErrorCases) {
        SCOPED_TRACE(c.description);
        const Opened opened = openCapture(c.description);
        EXPECT_EQ(opened.vid, nullptr);
        EXPECT_TRUE(contains(opened.output, kPauseFailed + kErrorFrom + c.reason))
            << opened.output;
        expectRecoverable(opened.output, c.recoverable);
        EXPECT_FALSE(contains(opened.output, "is PAUSED")) << opened.output;
    }
}

// A pipeline that never prerolls, or a live one that never sends a frame in the
// pass through PLAYING, is given up after the bounded wait.
struct StalledCase {
    std::string description, recoverable, failure;
};
const StalledCase kStalledCases[] = {
    {"identity name=velmora ! fakesink", "", kPauseFailed},
    {"videotestsrc nosuchprop=1" + kRgbSink + " ! fakesink",
     "no property \"nosuchprop\" in element \"videotestsrc\"\n", kPauseFailed},
    {"videotestsrc num-buffers=abc" + kRgbSink + " ! fakesink",
     "could not set property \"num-buffers\" in element \"videotestsrc\" to \"abc\"\n",
     kPauseFailed},
    {"videotestsrc pattern=\"ball" + kRgbSink + " ! fakesink",
     "could not set property \"pattern\" in element \"videotestsrc\"", kPauseFailed},
    {liveFeedSource(32, 24), "", kPlayingFailed},   // a camera that sends nothing
};

// Limits the address space of the process to what it uses now and headroom
// more, for one scope.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t headroom)
    {
        getrlimit(RLIMIT_AS, &saved_);
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        const rlimit limited = {pages * rlim_t(sysconf(_SC_PAGESIZE)) + headroom, saved_.rlim_max};
        setrlimit(RLIMIT_AS, &limited);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

private:
    rlimit saved_;
};

// With room for the pipeline but not for frames of 2.7 GB, the open says so and
// fails, and the process goes on.
TEST(CaptureFailure, OpenFailsWhenItsFramesCannotBeAllocated)
{
    constexpr rlim_t kHeadroom = rlim_t(1) << 30;
    Opened opened;
    {
        const AddressSpaceLimit limit(kHeadroom);
        opened = openCapture("fakesrc num-buffers=3 sizetype=fixed sizemax=64"
                             " ! video/x-raw,format=RGB,width=30000,height=30000"
                             " ! identity name=velmora ! fakesink");
    }
    EXPECT_EQ(opened.vid, nullptr);
    // The streaming thread prints the first line, so the open's own lines may
    // come before or after it.
    EXPECT_TRUE(contains(opened.output, "malloc error!!\n")) << opened.output;
    EXPECT_TRUE(contains(opened.output, kPauseFailed + kErrorFrom +
                                            "velmora: no memory for frames of 30000x30000\n"))
        << opened.output;
}

TEST(CaptureFailure, OpenGivesUpOnAPipelineThatNeverPrerolls)
{
    for (const auto &c : kStalledCases) {
        SCOPED_TRACE(c.description);
        const Opened opened = openCapture(c.description);
        EXPECT_EQ(opened.vid, nullptr);
        EXPECT_TRUE(contains(opened.output, c.failure + kStillPending)) << opened.output;
        expectRecoverable(opened.output, c.recoverable);
    }
}

TEST(CaptureFailure, StartThatFailsAtOnceSaysWhyAndFails)
{
    const Opened opened =
        openCapture("videotestsrc" + kRgbSink + " ! fakesink name=sink state-error=paused-to-playing");
    ASSERT_NE(opened.vid, nullptr) << opened.output;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ar2VideoCapStart(opened.vid), -1);
    const std::string started = testing::internal::GetCapturedStdout();
    EXPECT_EQ(started.rfind(kPlayingFailed + kErrorFrom + "sink: ", 0), 0u) << started;
    EXPECT_EQ(occurrences(started, "\n"), 2) << started;
    EXPECT_NE(ar2VideoGetImage(opened.vid), nullptr);   // the prerolled frame stays
    ar2VideoClose(opened.vid);
}

// A camera that sends nothing when started again: the start gives up waiting,
// but the pipeline stays asked to play, so a frame that comes later is still
// delivered. (Right after the open the sink may still hold the first frame, and
// then plays at once; after a stop it has to wait for a new one.)
TEST(CaptureFailure, StartGivesUpOnALiveSourceThatSendsNothing)
{
    const RgbImage first = patternFrame(32, 24, 5), late = patternFrame(32, 24, 6);
    const FirstFeed first_feed(first.pixels);
    const Opened opened = openCapture(liveFeedSource(32, 24));
    ASSERT_NE(opened.vid, nullptr) << opened.output;
    EXPECT_EQ(currentFrame(opened.vid), first.pixels);
    EXPECT_EQ(ar2VideoCapStop(opened.vid), 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(ar2VideoCapStart(opened.vid), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kPlayingFailed + kStillPending);
    EXPECT_EQ(currentFrame(opened.vid), first.pixels);

    FrameFeed feed(opened.vid);
    ASSERT_TRUE(feed.found());
    ASSERT_TRUE(feed.push(late.pixels));
    ASSERT_TRUE(waitForNewFrame(opened.vid, first.pixels));
    EXPECT_EQ(currentFrame(opened.vid), late.pixels);
    ar2VideoClose(opened.vid);
}

// Whether the bus still holds messages for a reader; the capture layer reads
// them all as they are posted.
bool busHoldsMessages(AR2VideoParamT *vid)
{
    GstBus *bus = gst_element_get_bus(vid->pipeline);
    const bool holds = gst_bus_have_pending(bus);
    gst_object_unref(bus);
    return holds;
}

// After the start, the end of a file or an element's error is told in one line;
// the caller keeps the last frame.
struct StopCase {
    std::string name, source_options, velmora_options, ending;
};
const StopCase kStopCases[] = {
    {"end of file", "", "", kEndOfStreamLine},
    {"element error", "loop=true", "error-after=3",   // the third frame fails
     std::string(kStreamFailedLine) + "error from velmora: Failed after iterations as requested.\n"},
};

TEST(CaptureFailure, StreamThatStopsAfterTheStartKeepsItsLastFrame)
{
    for (const auto &c : kStopCases) {
        SCOPED_TRACE(c.name);
        const std::vector<RgbImage> frames = {patternFrame(40, 30, 7), patternFrame(40, 30, 8)};
        const Opened opened = openCapture("multifilesrc location=\"" + writeFrames(frames) + "\" " +
                                          c.source_options +
                                          " caps=image/png,framerate=30/1 ! pngdec"
                                          " ! identity name=velmora " + c.velmora_options +
                                          " ! fakesink");
        ASSERT_NE(opened.vid, nullptr) << opened.output;

        OutputCapture output;
        EXPECT_EQ(ar2VideoCapStart(opened.vid), 1);
        ASSERT_TRUE(output.waitFor(c.ending)) << output.text();
        EXPECT_EQ(currentFrame(opened.vid), frames[1].pixels);
        EXPECT_EQ(ar2VideoCapNext(opened.vid), 1);
        EXPECT_EQ(currentFrame(opened.vid), frames[1].pixels);
        EXPECT_FALSE(busHoldsMessages(opened.vid));

        EXPECT_EQ(ar2VideoCapStop(opened.vid), 0);   // streaming has stopped: all is printed
        const std::string printed = output.text();
        EXPECT_EQ(occurrences(printed, kEndOfStreamLine) + occurrences(printed, kStreamFailedLine),
                  1)
            << printed;
        EXPECT_EQ(ar2VideoClose(opened.vid), 0);
        EXPECT_EQ(ar2VideoGetImage(opened.vid), nullptr);   // the close takes the frames
    }
}

}  // namespace
}  // namespace velmora
