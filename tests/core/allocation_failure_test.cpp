// An allocation of the specified functions that fails: its message, and the
// failure status of the call, which callers handle; the process goes on.
#include <AR/ar.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The allocation below asks for terabytes: under AddressSanitizer it must come
// back null, as it does from the C library, rather than stop the test.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

constexpr int kThresh = 100;

TEST(AllocationFailure, ADebugImageThatCannotBeAllocatedFailsLabelingAndDetection)
{
    std::vector<ARUint8> frame(64 * 48 * 3, 255);
    arDebug   = 1;
    arImXsize = arImYsize = 1 << 20;   // a debug image of 3 TB
    int     num = -7;
    int    *area, *clip, *ref;
    double *pos;
    ARMarkerInfo *markers;
    int           count = -7;
    testing::internal::CaptureStdout();
    ARInt16  *limage = arLabeling(frame.data(), kThresh, &num, &area, &pos, &clip, &ref);
    const int status = arDetectMarker(frame.data(), kThresh, &markers, &count);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(limage, nullptr);
    EXPECT_EQ(num, -7);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, "malloc error!!\nmalloc error!!\n");
    EXPECT_EQ(arImage, nullptr);

    arImXsize = 64;   // a frame that fits works again
    arImYsize = 48;
    EXPECT_EQ(arDetectMarker(frame.data(), kThresh, &markers, &count), 0);
    EXPECT_NE(arImage, nullptr);
    arDebug = 0;
    arLabelingCleanup();
}

}  // namespace
