// What a closed capture leaves behind: no GStreamer object of its pipeline, as
// GStreamer's leak tracer counts them, and none of its frames, as the allocator
// counts the bytes in use. LeakSanitizer sees neither: GStreamer's objects stay
// reachable through its own tables, and the handle holding the frames stays.
#include <AR/videoGStreamer.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "capture_helpers.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator replaces malloc's; its runtime tells what is in use
// (declared here: GCC installs no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace velmora {
namespace {

// The tracer must be named before GStreamer starts, so it is started here,
// before any capture is opened in this process.
GstTracer *startLeakTracer()
{
    if (!gst_is_initialized()) g_setenv("GST_TRACERS", "leaks", TRUE);
    gst_init(nullptr, nullptr);
    GstTracer *found = nullptr;
    GList *tracers = gst_tracing_get_active_tracers();
    for (GList *t = tracers; t != nullptr; t = t->next) {
        if (found == nullptr && g_str_equal(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer")) {
            found = GST_TRACER(gst_object_ref(t->data));
        }
    }
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

GstTracer *leakTracer()
{
    static GstTracer *const tracer = startLeakTracer();
    return tracer;
}

using TypeCounts = std::map<std::string, int>;

// Objects made since construction and not yet freed, by type name.
class MadeAndAlive {
public:
    explicit MadeAndAlive(GstTracer *tracer) : tracer_(tracer)
    {
        g_signal_emit_by_name(tracer_, "activity-start-tracking");
    }
    ~MadeAndAlive() { g_signal_emit_by_name(tracer_, "activity-stop-tracking"); }
    MadeAndAlive(const MadeAndAlive &) = delete;
    MadeAndAlive &operator=(const MadeAndAlive &) = delete;

    // The count now; a type whose objects were all freed is not listed.
    TypeCounts now()
    {
        GstStructure *checkpoint = nullptr;
        g_signal_emit_by_name(tracer_, "activity-get-checkpoint", &checkpoint);
        add(checkpoint, "objects-created-list", 1);
        add(checkpoint, "objects-removed-list", -1);
        gst_structure_free(checkpoint);
        TypeCounts alive;
        for (const auto &[type, count] : counts_) {
            if (count > 0) alive[type] = count;   // negative: objects older than the tracking
        }
        return alive;
    }

private:
    void add(const GstStructure *checkpoint, const char *list_name, int step)
    {
        const GValue *list = gst_structure_get_value(checkpoint, list_name);
        for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
            const GstStructure *entry = gst_value_get_structure(gst_value_list_get_value(list, i));
            counts_[gst_structure_get_string(entry, "type-name")] += step;
        }
    }

    GstTracer *tracer_;
    TypeCounts counts_;
};

std::string listed(const TypeCounts &counts)
{
    std::string text;
    for (const auto &[type, count] : counts) text += type + "=" + std::to_string(count) + " ";
    return text;
}

// A streaming thread may drop its last reference a moment after the stop
// returned; this only guards against waiting for ever.
constexpr auto kSettleDeadline = std::chrono::seconds(5);

TypeCounts aliveOnceSettled(MadeAndAlive &tracked)
{
    const auto give_up = std::chrono::steady_clock::now() + kSettleDeadline;
    TypeCounts alive = tracked.now();
    while (!alive.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        alive = tracked.now();
    }
    return alive;
}

struct CycleCase {
    const char *name;
    std::string description;
    bool        start;
};
const CycleCase kCycleCases[] = {
    {"prerolled", "videotestsrc ! video/x-raw,format=RGB,width=64,height=48"
                  " ! identity name=velmora ! fakesink", false},
    {"played", "videotestsrc ! video/x-raw,format=RGB,width=64,height=48"
               " ! identity name=velmora ! fakesink sync=false", true},
    {"played to its end", "videotestsrc num-buffers=3 ! video/x-raw,format=RGB,width=64,height=48"
                          " ! identity name=velmora ! fakesink", true},
    {"failed at the open", "videotestsrc ! video/x-raw,format=RGB,width=64,height=48"
                           " ! identity name=velmora ! fakesink state-error=ready-to-paused",
     false},
};

// Opens, plays for a few frames when asked, stops and closes.
void cycle(const CycleCase &c)
{
    const Opened opened = openCapture(c.description);
    if (opened.vid == nullptr) return;
    if (c.start) {
        startCapture(opened.vid);
        EXPECT_TRUE(waitForFrame(opened.vid));
        testing::internal::CaptureStdout();
        ar2VideoCapStop(opened.vid);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(ar2VideoClose(opened.vid), 0);
}

TEST(CaptureRelease, ClosedCaptureLeavesNoGStreamerObject)
{
    GstTracer *tracer = leakTracer();
    ASSERT_NE(tracer, nullptr) << "GStreamer was started without its leak tracer";
    for (const auto &c : kCycleCases) {
        SCOPED_TRACE(c.name);
        cycle(c);   // GStreamer makes its shared objects (clock, templates, pools) once
        MadeAndAlive tracked(tracer);
        for (int round = 0; round < 3; ++round) cycle(c);
        EXPECT_EQ(listed(aliveOnceSettled(tracked)), "");
    }
}

size_t heapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Frames large enough to stand out of whatever else the heap holds.
constexpr int    kBigWidth = 1280, kBigHeight = 720;
constexpr size_t kBigFrameBytes = size_t(kBigWidth) * kBigHeight * 3;

TEST(CaptureRelease, ClosedCaptureKeepsNoFrame)
{
    ASSERT_NE(leakTracer(), nullptr);   // whichever test runs first starts GStreamer with it
    const std::string description =
        "videotestsrc ! video/x-raw,format=RGB,width=1280,height=720"
        " ! identity name=velmora ! fakesink sync=false";
    const CycleCase warm_up = {"warm-up", description, true};
    cycle(warm_up);

    const size_t before = heapBytesInUse();
    const Opened opened = openCapture(description);
    ASSERT_NE(opened.vid, nullptr) << opened.output;
    startCapture(opened.vid);
    ASSERT_TRUE(waitForFrame(opened.vid));
    ar2VideoCapStop(opened.vid);
    ASSERT_EQ(ar2VideoClose(opened.vid), 0);
    const size_t after = heapBytesInUse();

    EXPECT_LT(after, before + kBigFrameBytes)
        << "grew by " << static_cast<long long>(after) - static_cast<long long>(before);
    EXPECT_EQ(ar2VideoGetImage(opened.vid), nullptr);
    EXPECT_EQ(opened.vid->videoBuffer, nullptr);
    EXPECT_EQ(opened.vid->pipeline, nullptr);
    int width = 0, height = 0;   // the record still tells what was captured
    EXPECT_EQ(ar2VideoInqSize(opened.vid, &width, &height), 0);
    EXPECT_EQ(width, kBigWidth);
    EXPECT_EQ(height, kBigHeight);
}

}  // namespace
}  // namespace velmora
