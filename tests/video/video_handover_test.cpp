// The frame the caller holds is never written while the streaming thread keeps
// delivering, and every frame it gets is whole: run under ThreadSanitizer, a
// write to a held frame would also be a data race.
#include <AR/videoGStreamer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "capture_helpers.h"

namespace velmora {
namespace {

constexpr int  kWidth = 161, kHeight = 121;
constexpr int  kFramesToSee = 100;                       // distinct frames the caller must get
constexpr auto kDeadline = std::chrono::seconds(60);     // only a guard against hangs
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

}  // namespace
}  // namespace velmora
