// The library's own capture handle, over one process: nothing works before an
// open, a failed open can be retried, a second open is refused while a handle is
// registered, and the close frees it for the next open.
#include <AR/videoGStreamer.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string captured(void (*call)())
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

int openResult;
void openWithoutProbe()
{
    openResult = arVideoOpen(const_cast<char *>("videotestsrc num-buffers=1 ! fakesink"));
}
void openSolid()
{
    openResult = arVideoOpen(const_cast<char *>(
        "videotestsrc pattern=solid-color foreground-color=0xff102030"
        " ! video/x-raw,format=RGB,width=80,height=60 ! identity name=velmora ! fakesink"));
}

void openOther()
{
    openResult = arVideoOpen(const_cast<char *>(
        "videotestsrc pattern=solid-color foreground-color=0xff405060"
        " ! video/x-raw,format=RGB,width=40,height=30 ! identity name=velmora ! fakesink"));
}

TEST(VideoInterface, RegisteredHandleLifecycle)
{
    int x = 7, y = 7;
    const std::string before_open = captured([] {
        EXPECT_EQ(arVideoInqSize(nullptr, nullptr), -1);
        int u, v;
        EXPECT_EQ(arVideoInqSize(&u, &v), -1);
        EXPECT_EQ(arVideoGetImage(), nullptr);
        EXPECT_EQ(arVideoCapStart(), -1);
        EXPECT_EQ(arVideoCapNext(), -1);
        EXPECT_EQ(arVideoCapStop(), -1);
        EXPECT_EQ(arVideoDispOption(), -1);
        EXPECT_EQ(arVideoClose(), -1);
    });
    EXPECT_EQ(before_open, "");

    EXPECT_NE(captured(openWithoutProbe).find("Pipeline has no element named 'velmora'!\n"),
              std::string::npos);
    EXPECT_EQ(openResult, -1);

    captured(openSolid);   // a failed open leaves room for another
    ASSERT_EQ(openResult, 0);
    EXPECT_EQ(arVideoInqSize(&x, &y), 0);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 60);
    EXPECT_EQ(arVideoDispOption(), 0);
    EXPECT_EQ(arVideoCapStart(), 0);
    const ARUint8 *frame = arVideoGetImage();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[0], 0x10);
    EXPECT_EQ(frame[80 * 60 * 3 - 1], 0x30);
    EXPECT_EQ(arVideoCapNext(), 0);

    EXPECT_EQ(captured(openSolid), "Device has been opened!!\n");
    EXPECT_EQ(openResult, -1);
    EXPECT_EQ(arVideoCapStop(), 0);
    EXPECT_EQ(arVideoClose(), 0);

    // Closed, the handle is gone with its frame, and another open starts afresh.
    EXPECT_EQ(arVideoGetImage(), nullptr);
    EXPECT_EQ(arVideoInqSize(&x, &y), -1);
    EXPECT_EQ(arVideoClose(), -1);
    EXPECT_EQ(captured(openOther).find("Device has been opened!!"), std::string::npos);
    ASSERT_EQ(openResult, 0);
    EXPECT_EQ(arVideoInqSize(&x, &y), 0);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
    frame = arVideoGetImage();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[0], 0x40);
    EXPECT_EQ(frame[40 * 30 * 3 - 1], 0x60);
    EXPECT_EQ(arVideoClose(), 0);
    EXPECT_EQ(arVideoGetImage(), nullptr);
}

}  // namespace
