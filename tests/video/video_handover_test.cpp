// The frame the caller holds is never written while the streaming thread keeps
// delivering: run under ThreadSanitizer, a write to it would also be a data race.
#include <AR/videoGStreamer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

}  // namespace
}  // namespace velmora
