// Library settings and the current camera, version, wall-clock timer and sleep,
// the 3 x 4 transform and quaternion helpers, and the edge lines of square
// candidates.
#include <AR/ar.h>
#include <AR/matrix.h>

#include "arLineFit.h"
#include "arMatrixOwner.h"
#include "arPlaneAxes.h"

#include <sys/time.h>

#include <array>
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

// A text that cannot be allocated is reported ("malloc error!!") and comes
// back null, with 0 for the number.
ARUint32 arGetVersion(char **versionStringRef)
{
    if (versionStringRef != nullptr) {
        auto *text = static_cast<char *>(std::malloc(sizeof kVersionText));
        *versionStringRef = text;
        if (text == nullptr) {
            std::printf("malloc error!!\n");
            return 0;
        }
        std::memcpy(text, kVersionText, sizeof kVersionText);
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
    velmora::MatOwner work(arMatrixAlloc(4, 4));
    if (!work) return -1;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) work->m[j * 4 + i] = s[j][i];
    for (int i = 0; i < 4; i++) work->m[12 + i] = (i == 3) ? 1.0 : 0.0;
    const int status = arMatrixSelfInv(work.get());
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) d[j][i] = work->m[j * 4 + i];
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

// ---------------------------------------------------------------------------
// Edge lines of a square candidate: each edge's contour points are moved to
// ideal coordinates and fitted with a line along their principal axis; the
// corners are where consecutive lines meet.

namespace {

constexpr double kEdgeTrim        = 0.05;   // share of an edge's points dropped at each end
constexpr int    kStackEdgePoints = 1024;   // edge points kept on the stack; longer edges go to the heap

// Fits a*x + b*y + c = 0, (a, b) a unit normal, to the contour points of the
// edge from index st to ed without its trimmed ends; false when that leaves
// fewer than two points or the analysis fails.
bool fitEdge(const int *x_coord, const int *y_coord, int st, int ed, const velmora::Lens &lens,
             double line[3])
{
    const double w1 = (ed - st + 1) * kEdgeTrim + 0.5;
    const int first = static_cast<int>(st + w1);
    const int last = static_cast<int>(ed - w1);
    const int count = last - first + 1;
    if (count < 2) return false;

    std::array<double, 2 * kStackEdgePoints> stack_points;
    velmora::MatOwner heap_points;
    double *points = stack_points.data();
    if (count > kStackEdgePoints) {
        heap_points.reset(arMatrixAlloc(count, 2));
        if (!heap_points) return false;
        points = heap_points->m;
    }
    lens.toIdeal(x_coord + first, y_coord + first, count, points);
    velmora::PlaneAxes axes;
    if (velmora::planeAxes(points, count, axes) < 0) return false;
    line[0] = axes.evec[1];
    line[1] = -axes.evec[0];
    line[2] = -(line[0] * axes.mean[0] + line[1] * axes.mean[1]);
    return true;
}

// Corner k is where edge k meets edge k - 1; false at the first parallel pair.
bool intersectEdges(double line[4][3], double v[4][2])
{
    for (int k = 0; k < 4; k++) {
        const double *p = line[k];
        const double *q = line[(k + 3) % 4];
        const double  w = q[0] * p[1] - p[0] * q[1];
        if (w == 0.0) return false;
        v[k][0] = (q[1] * p[2] - p[1] * q[2]) / w;
        v[k][1] = (p[0] * q[2] - q[0] * p[2]) / w;
    }
    return true;
}

}  // namespace

int velmora::fitEdgeLines(const int *x_coord, const int *y_coord, const int *vertex,
                          const Lens &lens, double line[4][3], double v[4][2])
{
    for (int i = 0; i < 4; i++) {
        if (!fitEdge(x_coord, y_coord, vertex[i], vertex[i + 1], lens, line[i])) return -1;
    }
    return intersectEdges(line, v) ? 0 : -1;
}

// The number of contour points is not needed: the corners fix the points used.
int arGetLine(int *x_coord, int *y_coord, int /*coord_num*/, int *vertex, double line[4][3],
              double v[4][2])
{
    return velmora::fitEdgeLines(x_coord, y_coord, vertex, velmora::Lens(arParam.dist_factor), line,
                                 v);
}

int arsGetLine(int *x_coord, int *y_coord, int /*coord_num*/, int *vertex, double line[4][3],
               double v[4][2], int LorR)
{
    const double *dist_factor = LorR ? arsParam.dist_factorL : arsParam.dist_factorR;
    return velmora::fitEdgeLines(x_coord, y_coord, vertex, velmora::Lens(dist_factor), line, v);
}
