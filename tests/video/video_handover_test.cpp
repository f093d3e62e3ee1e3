// The frame the caller holds is never written while the streaming thread keeps
// delivering, and every frame it gets is whole: run under ThreadSanitizer, a
// write to a held frame would also be a data race.
#include <AR/videoGStreamer.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_helpers.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace velmora {
namespace {

constexpr int  kWidth = 161, kHeight = 121;
constexpr int  kFramesToSee = 100;                       // distinct frames the caller must get
constexpr auto kDeadline = std::chrono::seconds(60);     // only a guard against hangs
constexpr auto kAnswerDeadline = std::chrono::seconds(10);   // a caller not held up answers at once
constexpr int  kReadsPerFrame = 20;                      // passes over each held frame

TEST(FrameHandOver, HeldFrameStaysIntactWhileFramesKeepComing)
{
    // A moving ball, as fast as the pipeline can go.
    const Opened opened = openCapture(
        "videotestsrc pattern=ball ! video/x-raw,format=RGB,width=161,height=121"
        " ! identity name=velmora ! fakesink sync=false");
    ASSERT_NE(opened.vid, nullptr) << opened.output;
    startCapture(opened.vid);

    const size_t frame_bytes = size_t(kWidth) * kHeight * 3;
    std::vector<uint8_t> held, previous;
    int distinct = 0;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (distinct < kFramesToSee && std::chrono::steady_clock::now() < deadline) {
        const ARUint8 *frame = ar2VideoGetImage(opened.vid);
        ASSERT_NE(frame, nullptr);
        held.assign(frame, frame + frame_bytes);
        for (int pass = 0; pass < kReadsPerFrame; ++pass) {
            ASSERT_EQ(std::memcmp(frame, held.data(), frame_bytes), 0)
                << "frame changed while held, pass " << pass;
        }
        if (held != previous) ++distinct;
        previous.swap(held);
    }
    EXPECT_EQ(distinct, kFramesToSee);
    EXPECT_EQ(ar2VideoCapStop(opened.vid), 0);
    EXPECT_EQ(ar2VideoClose(opened.vid), 0);
}

// Frames pushed through appsrc as fast as the pipeline takes them. Each carries
// its number in its first bytes and, in its last ones, a checksum of the rest;
// the bytes between come from a generator seeded by the number, so that two
// frames differ almost everywhere and a frame mixed from two fails its checksum.
constexpr int      kFeedWidth = 64, kFeedHeight = 48;   // rows of 192 bytes, no padding
constexpr size_t   kFeedBytes = size_t(kFeedWidth) * kFeedHeight * 3;
constexpr uint32_t kFramesToFeed = 300;
constexpr size_t   kNumberBytes = 4, kChecksumBytes = 4;

uint32_t readWord(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

void writeWord(uint8_t *bytes, uint32_t word)
{
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(word >> (8 * i));
}

// 32-bit FNV-1a.
uint32_t checksum(const uint8_t *bytes, size_t count)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

std::vector<uint8_t> numberedFrame(uint32_t number)
{
    std::vector<uint8_t> frame(kFeedBytes);
    writeWord(frame.data(), number);
    uint32_t state = number * 2654435761u + 1;   // xorshift32, never seeded with 0
    for (size_t i = kNumberBytes; i < kFeedBytes - kChecksumBytes; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        frame[i] = uint8_t(state);
    }
    writeWord(frame.data() + kFeedBytes - kChecksumBytes,
              checksum(frame.data(), kFeedBytes - kChecksumBytes));
    return frame;
}

bool whole(const ARUint8 *frame)
{
    return checksum(frame, kFeedBytes - kChecksumBytes) ==
           readWord(frame + kFeedBytes - kChecksumBytes);
}

struct ConsumerCase {
    const char               *name;
    std::chrono::milliseconds hold;   // how long each frame is worked on
};
const ConsumerCase kConsumerCases[] = {
    {"fast", std::chrono::milliseconds(0)},
    {"slow", std::chrono::milliseconds(3)},
};

// Takes frames until the last one fed, holding each for hold; last is the
// number of the newest frame taken.
void consumeFeed(AR2VideoParamT *vid, std::chrono::milliseconds hold, uint32_t &last)
{
    std::vector<uint8_t> held;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (last < kFramesToFeed && std::chrono::steady_clock::now() < deadline) {
        const ARUint8 *frame = ar2VideoGetImage(vid);
        if (frame == nullptr) continue;
        ASSERT_TRUE(whole(frame)) << "after frame " << last;
        const uint32_t number = readWord(frame);
        ASSERT_GE(number, last);
        last = number;
        held.assign(frame, frame + kFeedBytes);
        std::this_thread::sleep_for(hold);
        ASSERT_EQ(std::memcmp(frame, held.data(), kFeedBytes), 0) << "frame " << number;
    }
}

TEST(FrameHandOver, EveryFrameTakenIsWholeAndNewerThanTheLast)
{
    for (const auto &c : kConsumerCases) {
        SCOPED_TRACE(c.name);
        const Opened opened = openCapture(feedSource(kFeedWidth, kFeedHeight));
        ASSERT_NE(opened.vid, nullptr) << opened.output;
        FrameFeed feed(opened.vid);
        ASSERT_TRUE(feed.found());
        std::thread producer([&feed] {
            for (uint32_t number = 1; number <= kFramesToFeed; ++number) {
                if (!feed.push(numberedFrame(number))) return;
            }
            feed.end();
        });
        startCapture(opened.vid);
        uint32_t last = 0;
        consumeFeed(opened.vid, c.hold, last);
        ar2VideoClose(opened.vid);   // unblocks a producer still pushing
        producer.join();
        EXPECT_EQ(last, kFramesToFeed);
    }
}

// A gate the streaming thread stops at until the test opens it.
class Gate {
public:
    void pass()
    {
        std::unique_lock<std::mutex> guard(lock_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return open_; });
    }
    bool waitUntilReached()
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kDeadline, [this] { return reached_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex              lock_;
    std::condition_variable changed_;
    bool                    reached_ = false, open_ = false;
};

// GStreamer memory whose mapping waits at a gate, so that a frame in it holds
// the probe in the middle of its copy.
struct GatedMemory {
    GstMemory memory;
    guint8   *bytes;
    Gate     *gate;
};

// The memory reaches the streaming thread through appsrc's queue, under GLib
// locks ThreadSanitizer cannot see; these mark where it passes.
void sendGated(GatedMemory *gated)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(gated);
#else
    static_cast<void>(gated);
#endif
}

void receiveGated(GatedMemory *gated)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(gated);
#else
    static_cast<void>(gated);
#endif
}

gpointer mapGated(GstMemory *memory, gsize, GstMapFlags)
{
    auto *gated = reinterpret_cast<GatedMemory *>(memory);
    receiveGated(gated);
    gated->gate->pass();
    return gated->bytes;
}

void unmapGated(GstMemory *) {}

void freeGated(GstAllocator *, GstMemory *memory)
{
    auto *gated = reinterpret_cast<GatedMemory *>(memory);
    g_free(gated->bytes);
    g_free(gated);
}

void initGatedClass(gpointer type_class, gpointer)
{
    GST_ALLOCATOR_CLASS(type_class)->free = freeGated;
}

void initGatedAllocator(GTypeInstance *instance, gpointer)
{
    auto *allocator = GST_ALLOCATOR(instance);
    allocator->mem_type = "velmora-gated";
    allocator->mem_map = mapGated;
    allocator->mem_unmap = unmapGated;
    GST_OBJECT_FLAG_SET(allocator, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

GType gatedAllocatorType()
{
    static const GType type = g_type_register_static_simple(
        GST_TYPE_ALLOCATOR, "VelmoraGatedAllocator", sizeof(GstAllocatorClass), initGatedClass,
        sizeof(GstAllocator), initGatedAllocator, GTypeFlags(0));
    return type;
}

// A buffer holding frame in memory that waits at gate when mapped.
GstBuffer *gatedBuffer(const std::vector<uint8_t> &frame, Gate &gate)
{
    auto *allocator =
        GST_ALLOCATOR(gst_object_ref_sink(g_object_new(gatedAllocatorType(), nullptr)));
    auto *gated = g_new0(GatedMemory, 1);
    gst_memory_init(&gated->memory, GstMemoryFlags(0), allocator, nullptr, frame.size(), 0, 0,
                    frame.size());
    gst_object_unref(allocator);   // the memory holds its own reference
    gated->bytes = static_cast<guint8 *>(g_memdup2(frame.data(), frame.size()));
    gated->gate = &gate;
    sendGated(gated);
    GstBuffer *buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, &gated->memory);
    return buffer;
}

// While the probe of one capture is stuck in the middle of copying a frame, its
// caller still gets the frame it had, and another capture is not held up.
TEST(FrameHandOver, NoCallerWaitsForACopyInProgress)
{
    const Opened copying = openCapture(feedSource(kFeedWidth, kFeedHeight));
    ASSERT_NE(copying.vid, nullptr) << copying.output;
    const Opened other = openCapture(
        "videotestsrc ! video/x-raw,format=RGB,width=32,height=24 ! identity name=velmora"
        " ! fakesink");
    ASSERT_NE(other.vid, nullptr) << other.output;

    FrameFeed feed(copying.vid);
    ASSERT_TRUE(feed.found());
    const std::vector<uint8_t> first = numberedFrame(1), second = numberedFrame(2);
    ASSERT_TRUE(feed.push(first));
    startCapture(copying.vid);
    ASSERT_TRUE(waitForFrame(copying.vid));

    // No assertion returns from here until the gate is open: the streaming
    // thread may be waiting at it.
    Gate gate;
    GstBuffer *stuck = gatedBuffer(second, gate);
    GstFlowReturn pushed = GST_FLOW_ERROR;
    g_signal_emit_by_name(feed.source(), "push-buffer", stuck, &pushed);
    gst_buffer_unref(stuck);
    EXPECT_EQ(pushed, GST_FLOW_OK);
    EXPECT_TRUE(gate.waitUntilReached()) << "the probe never mapped the frame";

    // What a caller asks meanwhile, on another thread, so that the test can open
    // the gate whether it answers or not.
    std::promise<std::vector<uint8_t>> held;
    std::future<std::vector<uint8_t>> answer = held.get_future();
    std::thread caller([&] {
        int width = 0, height = 0;
        ar2VideoInqSize(copying.vid, &width, &height);
        const bool other_frame = ar2VideoGetImage(other.vid) != nullptr;
        std::vector<uint8_t> frame = currentFrame(copying.vid);
        if (!other_frame || width != kFeedWidth) frame.clear();
        held.set_value(std::move(frame));
    });
    const bool answered = answer.wait_for(kAnswerDeadline) == std::future_status::ready;
    gate.open();
    caller.join();
    EXPECT_TRUE(answered) << "a caller waited for the copy";
    EXPECT_EQ(answer.get(), first);

    EXPECT_TRUE(waitForNewFrame(copying.vid, first));
    EXPECT_EQ(currentFrame(copying.vid), second);
    ar2VideoClose(copying.vid);
    ar2VideoClose(other.vid);
}

}  // namespace
}  // namespace velmora
