// Version, camera installation, timer, sleep, transform and quaternion helpers.
#include <AR/ar.h>

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// The timer reads the wall clock through gettimeofday; this test program
// supplies its own clock so that readings are exact.
namespace {
// The only time source for code in this program that calls gettimeofday. It stands still until
// setClock moves it, and it carries over from one test to the next.
struct timeval fake_now = {0, 0};
}
// C linkage and a place outside the unnamed namespace give this the plain symbol name that the
// library's calls link to; a mangled or internal name would leave them on the system clock.
extern "C" int gettimeofday(struct timeval *tv, void *)
{
    *tv = fake_now;
    return 0;
}

namespace {

void setClock(long seconds, long micros) { fake_now = {seconds, micros}; }

// The text pointer is optional. When given, it receives a new heap string on each call, which the
// caller must free.
TEST(Version, NumberAndFreshText)
{
    EXPECT_EQ(arGetVersion(nullptr), 0x02720000u);
    char *first = nullptr, *second = nullptr;
    EXPECT_EQ(arGetVersion(&first), 0x02720000u);
    EXPECT_EQ(arGetVersion(&second), 0x02720000u);
    EXPECT_STREQ(first, "2.72.0");
    EXPECT_STREQ(second, "2.72.0");
    // Compares addresses, not text: two distinct buffers, so each can be freed separately.
    EXPECT_NE(first, second);
    std::free(first);
    std::free(second);
}

struct TimerCase {
    long reset_s, reset_us, read_s, read_us;
    double expected;
};
// Both readings are cut to whole milliseconds before subtracting. In the first case 900 us becomes
// 0 ms and 1100 us becomes 1 ms, giving 0.001 s although only 200 us passed; in the third, 1 us
// across the boundary also counts as 1 ms.
const TimerCase kTimerCases[] = {
    {10, 900, 10, 1100, 0.001},         // microseconds truncate to milliseconds on both ends
    {10, 0, 10, 999, 0.0},
    {100, 999999, 101, 0, 0.001},       // across a second boundary
    {5, 250000, 7, 125000, 1.875},
};

TEST(Timer, CountsWholeMillisecondsSinceTheReset)
{
    for (const auto &c : kTimerCases) {
        setClock(c.reset_s, c.reset_us);
        arUtilTimerReset();
        setClock(c.read_s, c.read_us);
        EXPECT_DOUBLE_EQ(arUtilTimer(), c.expected) << c.reset_s << "." << c.reset_us;
    }
}

TEST(Sleep, CountsMicrosecondsAndRefusesLongRequestsAtOnce)
{
    using Clock = std::chrono::steady_clock;
    // Real elapsed time is needed here, and fake_now does not drive the steady clock.
    auto start = Clock::now();
    arUtilSleep(2000);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2));

    // Each of these would sleep a second or more (or overflow); all return at once.
    start = Clock::now();
    // 2147483 and 2147484 straddle the point where a factor of 1000 overflows a 32-bit int:
    // 2147483000 still fits, 2147484000 does not.
    for (int request : {0, -1, 1000000, 2147483, 2147484, INT_MAX, INT_MIN}) arUtilSleep(request);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(CameraInstallation, SetsImageSizeAndCopiesTheRecord)
{
    ARParam camera = {320, 240, {{350, 0, 160, 0}, {0, 350, 120, 0}, {0, 0, 1, 0}}, {160, 120, 25, 1}};
    // Stale sizes, so the checks pass only if the installation overwrites them.
    arImXsize = 7;
    arImYsize = 9;
    EXPECT_EQ(arInitCparam(&camera), 0);
    EXPECT_EQ(arImXsize, 320);
    EXPECT_EQ(arImYsize, 240);
    camera.mat[0][0] = -1;
    EXPECT_EQ(arParam.mat[0][0], 350.0) << "later changes do not reach the library";

    ARSParam pair{};
    pair.xsize = 640;
    pair.ysize = 480;
    // A unit rotation keeps the left-to-right transform invertible; its inverse then just negates
    // the translation, 120 to -120.
    for (int i = 0; i < 3; i++) pair.matL2R[i][i] = 1.0;
    pair.matL2R[0][3] = 120.0;
    EXPECT_EQ(arsInitCparam(&pair), 0);
    EXPECT_EQ(arImXsize, 640);
    EXPECT_EQ(arImYsize, 480);
    EXPECT_EQ(arsParam.matL2R[0][3], 120.0);
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(arsMatR2L[j][i], (i == j) ? 1.0 : (j == 0 && i == 3) ? -120.0 : 0.0, 1e-12);
}

// Builds Rz * Ry * Rx, angles in radians, so the x rotation acts first; t becomes the fourth
// column.
void rotationXyz(double ax, double ay, double az, double t[3], double m[3][4])
{
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
    const double cz = std::cos(az), sz = std::sin(az);
    const double R[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) m[j][i] = R[j][i];
        m[j][3] = t[j];
    }
}

// A tolerance of 0 demands equal values, for results that should carry no rounding at all.
void expectTransform(const double a[3][4], const double b[3][4], double tol)
{
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) EXPECT_NEAR(a[j][i], b[j][i], tol) << j << "," << i;
}

// Shared by several tests and not const, so pass it only as an input.
double kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

TEST(Transforms, IdentityIsNeutralForTheProduct)
{
    double t[3] = {10, -20, 300}, s[3][4], d[3][4];
    rotationXyz(0.3, -0.7, 1.9, t, s);
    arUtilMatMul(s, kIdentity, d);
    expectTransform(d, s, 0);
    arUtilMatMul(kIdentity, s, d);
    expectTransform(d, s, 0);
}

// For x' = Rx + t the inverse is x = R^T x' - R^T t; the loop works out that last term
// independently as moved.
TEST(Transforms, InverseIsTransposedRotationAndMovedTranslation)
{
    double t[3] = {10, -20, 300}, s[3][4], inv[3][4], product[3][4];
    rotationXyz(0.3, -0.7, 1.9, t, s);
    ASSERT_EQ(arUtilMatInv(s, inv), 0);
    for (int j = 0; j < 3; j++) {
        double moved = 0;
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(inv[j][i], s[i][j], 1e-12);
            moved -= s[i][j] * t[i];
        }
        EXPECT_NEAR(inv[j][3], moved, 1e-9);
    }
    arUtilMatMul(s, inv, product);
    expectTransform(product, kIdentity, 1e-12);

    // Output may alias input: the result must equal the separate-buffer inverse exactly.
    double in_place[3][4];
    std::memcpy(in_place, s, sizeof s);
    ASSERT_EQ(arUtilMatInv(in_place, in_place), 0);
    expectTransform(in_place, inv, 0);
}

TEST(Transforms, SingularTransformIsReported)
{
    // The 3x3 part is all zeros, so no inverse exists whatever the translation.
    double flat[3][4] = {{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}}, d[3][4];
    EXPECT_EQ(arUtilMatInv(flat, d), -1);
}

TEST(Quaternions, KnownRotations)
{
    // Quaternions are ordered x, y, z, w, so this is a quarter turn about z. The expected matrix
    // takes (1, 0, 0) to (0, -1, 0), the transpose of the common column-vector form; swapping the
    // signs would reverse every rotation.
    const double h = std::sqrt(0.5);
    double quarter[4] = {0, 0, h, h}, p0[3] = {0, 0, 0}, m[3][4];
    arUtilQuatPos2Mat(quarter, p0, m);
    const double expected[3][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}};
    expectTransform(m, expected, 1e-15);

    double p[3] = {1, 2, 3};
    const double translated[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}};
    for (double w : {1.0, 2.0}) {   // w only multiplies x, y and z, so any w gives the identity
        double q[4] = {0, 0, 0, w};
        arUtilQuatPos2Mat(q, p, m);
        expectTransform(m, translated, 0);
    }

    double q[4], pos[3];
    ASSERT_EQ(arUtilMat2QuatPos(kIdentity, q, pos), 0);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 1.0);
}

TEST(Quaternions, RoundTripAndTraceTest)
{
    double q[4] = {0.1, -0.5, 0.3, 0.0};
    // Completes a unit quaternion: w = sqrt(1 - 0.35), about 0.806. Since q and -q describe the
    // same rotation, the component-wise comparison relies on w being positive.
    q[3] = std::sqrt(1 - q[0] * q[0] - q[1] * q[1] - q[2] * q[2]);
    double p[3] = {5, 6, 7}, m[3][4], back[4], pos[3];
    arUtilQuatPos2Mat(q, p, m);
    ASSERT_EQ(arUtilMat2QuatPos(m, back, pos), 0);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(back[i], q[i], 1e-12);
    for (int i = 0; i < 3; i++) EXPECT_EQ(pos[i], p[i]);

    // The trace is -2.5, so 1 + trace is negative and has no real root to yield w. The call must
    // fail and leave the first quaternion element as it was.
    double negative_trace[3][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -0.5, 0}};
    double untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(arUtilMat2QuatPos(negative_trace, untouched, pos), -1);
    EXPECT_EQ(untouched[0], 9.0);
}

}  // namespace
