// Library settings and the current camera, version, wall-clock timer and sleep,
// and the 3 x 4 transform and quaternion helpers.
#include <AR/ar.h>
#include <AR/matrix.h>

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int      arDebug                = 0;
ARUint8 *arImage                = nullptr;
int      arFittingMode          = 0;
int      arImageProcMode        = 0;
ARParam  arParam;
int      arImXsize              = 0;
int      arImYsize              = 0;
int      arTemplateMatchingMode = 0;
int      arMatchingPCAMode      = 0;
ARUint8 *arImageL               = nullptr;
ARUint8 *arImageR               = nullptr;
ARSParam arsParam;
double   arsMatR2L[3][4];

namespace {

constexpr ARUint32 kVersionNumber = 0x02720000;   // 2.72.0, one BCD byte per part
constexpr char     kVersionText[] = "2.72.0";
constexpr long     kNanosPerSecond = 1000000000L;

// Timer reference: whole seconds and milliseconds of the last reset.
int ss  = 0;
int sms = 0;

}  // namespace

int arInitCparam(ARParam *param)
{
    arImXsize = param->xsize;
    arImYsize = param->ysize;
    arParam = *param;
    return 0;
}

int arsInitCparam(ARSParam *sparam)
{
    arImXsize = sparam->xsize;
    arImYsize = sparam->ysize;
    arsParam = *sparam;
    arUtilMatInv(arsParam.matL2R, arsMatR2L);
    return 0;
}

ARUint32 arGetVersion(char **versionStringRef)
{
    if (versionStringRef != nullptr) {
        auto *text = static_cast<char *>(std::malloc(sizeof kVersionText));
        if (text == nullptr) {
            std::printf("malloc error!!\n");
            std::exit(1);
        }
        std::memcpy(text, kVersionText, sizeof kVersionText);
        *versionStringRef = text;
    }
    return kVersionNumber;
}

void arUtilTimerReset(void)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    ss  = static_cast<int>(now.tv_sec);
    sms = static_cast<int>(now.tv_usec / 1000);
}

double arUtilTimer(void)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    const int s1 = static_cast<int>(now.tv_sec) - ss;
    const int s2 = static_cast<int>(now.tv_usec / 1000) - sms;
    return s1 + s2 / 1000.0;
}

// The argument counts microseconds. Requests of a second or more (and negative
// ones) are refused by nanosleep, so they return at once; they are decided
// before multiplying, which would overflow an int above 2147483.
void arUtilSleep(int msec)
{
    if (msec < 0 || static_cast<long>(msec) * 1000L >= kNanosPerSecond) return;
    struct timespec request;
    request.tv_sec  = 0;
    request.tv_nsec = static_cast<long>(msec) * 1000L;
    nanosleep(&request, nullptr);
}

// ---- Transforms (rotation | translation, last row 0 0 0 1) and quaternions ----

int arUtilMatMul(double s1[3][4], double s2[3][4], double d[3][4])
{
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 4; i++)
            d[j][i] = s1[j][0] * s2[0][i] + s1[j][1] * s2[1][i] + s1[j][2] * s2[2][i];
        d[j][3] += s1[j][3];
    }
    return 0;
}

// Inverts through a 4 x 4 work matrix, so d may be s itself. Returns -1 when
// the work matrix cannot be allocated or the transform is singular; d then
// holds no inverse (it is left unchanged only on the allocation failure).
int arUtilMatInv(double s[3][4], double d[3][4])
{
    ARMat *work = arMatrixAlloc(4, 4);
    if (work == nullptr) return -1;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) work->m[j * 4 + i] = s[j][i];
    for (int i = 0; i < 4; i++) work->m[12 + i] = (i == 3) ? 1.0 : 0.0;
    const int status = arMatrixSelfInv(work);
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) d[j][i] = work->m[j * 4 + i];
    arMatrixFree(work);
    return (status < 0) ? -1 : 0;
}

int arUtilQuatPos2Mat(double q[4], double p[3], double m[3][4])
{
    const double x2 = q[0] + q[0], y2 = q[1] + q[1], z2 = q[2] + q[2];
    const double xx = q[0] * x2, xy = q[0] * y2, xz = q[0] * z2;
    const double yy = q[1] * y2, yz = q[1] * z2, zz = q[2] * z2;
    const double wx = q[3] * x2, wy = q[3] * y2, wz = q[3] * z2;

    m[0][0] = 1.0 - (yy + zz);
    m[0][1] = xy + wz;
    m[0][2] = xz - wy;
    m[0][3] = p[0];
    m[1][0] = xy - wz;
    m[1][1] = 1.0 - (xx + zz);
    m[1][2] = yz + wx;
    m[1][3] = p[1];
    m[2][0] = xz + wy;
    m[2][1] = yz - wx;
    m[2][2] = 1.0 - (xx + yy);
    m[2][3] = p[2];
    return 0;
}

int arUtilMat2QuatPos(double m[3][4], double q[4], double p[3])
{
    const double t = m[0][0] + m[1][1] + m[2][2] + 1.0;
    if (t < 0.0) return -1;
    const double w = std::sqrt(t);   // twice the quaternion's w for a rotation
    q[0] = (m[1][2] - m[2][1]) / (w + w);
    q[1] = (m[2][0] - m[0][2]) / (w + w);
    q[2] = (m[0][1] - m[1][0]) / (w + w);
    q[3] = w * 0.5;
    for (int i = 0; i < 3; i++) p[i] = m[i][3];
    return 0;
}
