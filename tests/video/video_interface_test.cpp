// The library's own capture handle, over one process: nothing works before an
// open, a failed open can be retried, and a handle once opened stays registered.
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

    // Closed, but still registered: the frames are gone, the size remains.
    EXPECT_EQ(captured(openSolid), "Device has been opened!!\n");
    EXPECT_EQ(openResult, -1);
    EXPECT_EQ(arVideoGetImage(), nullptr);
    EXPECT_EQ(arVideoInqSize(&x, &y), 0);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(arVideoClose(), 0);
}

}  // namespace
