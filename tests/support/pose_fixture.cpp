// Exact marker records and pose comparisons for the pose tests.
#include "pose_fixture.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Marker points have z = 0, so the third column of the pose drops out. The depth h[2] must not be
// zero.
void idealProjection(const ARParam &camera, const double pose[3][4], double x, double y,
                     double image[2])
{
    double p[3];
    for (int j = 0; j < 3; j++) p[j] = pose[j][0] * x + pose[j][1] * y + pose[j][3];
    double h[3];
    for (int j = 0; j < 3; j++) {
        h[j] = camera.mat[j][0] * p[0] + camera.mat[j][1] * p[1] + camera.mat[j][2] * p[2] +
               camera.mat[j][3];
    }
    image[0] = h[0] / h[2];
    image[1] = h[1] / h[2];
}

// Lines through consecutive corners, normalised as fitted lines are; pos at their centre.
void linesThroughCorners(ARMarkerInfo &marker)
{
    // The centre is summed up from zero, because addCornerNoise() calls this again on a record
    // that already has one.
    marker.pos[0] = marker.pos[1] = 0.0;
    for (int i = 0; i < 4; i++) {
        const double *p = marker.vertex[i], *q = marker.vertex[(i + 1) % 4];
        // a x + b y + c = 0 holds at both p and q, and dividing by n makes the left side a signed
        // distance in pixels. For p = (0, 0) and q = (4, 0) this gives (0, 4, 0), then (0, 1, 0),
        // the line y = 0. Neighbouring corners must differ, or n is zero.
        const double a = p[1] - q[1], b = q[0] - p[0];
        const double c = p[0] * q[1] - q[0] * p[1];
        const double n = std::hypot(a, b);
        marker.line[i][0] = a / n;
        marker.line[i][1] = b / n;
        marker.line[i][2] = c / n;
        marker.pos[0] += p[0] / 4;
        marker.pos[1] += p[1] / 4;
    }
}

}  // namespace

ARMarkerInfo exactQuad(const ARParam &camera, const double pose[3][4], const double model[4][2],
                       int dir)
{
    ARMarkerInfo marker{};
    marker.id = 0;
    marker.dir = dir;
    marker.cf = 1.0;
    for (int k = 0; k < 4; k++) {
        // vertex[slot] holds model corner (slot + dir) % 4: with dir 1, corner 0 goes to slot 3
        // and corner 1 to slot 0. Adding 4 is needed because % keeps the sign of a negative k -
        // dir.
        const int slot = ((k - dir) % 4 + 4) % 4;
        idealProjection(camera, pose, model[k][0], model[k][1], marker.vertex[slot]);
    }
    linesThroughCorners(marker);
    return marker;
}

void addCornerNoise(ARMarkerInfo &marker, double sigma, std::mt19937 &rng)
{
    std::normal_distribution<double> error(0.0, sigma);
    for (auto &corner : marker.vertex) {
        corner[0] += error(rng);
        corner[1] += error(rng);
    }
    linesThroughCorners(marker);
}

ARMarkerInfo exactMarker(const ARParam &camera, const double pose[3][4], double width, int dir,
                         const double center[2])
{
    const double cx = center ? center[0] : 0.0, cy = center ? center[1] : 0.0;
    const double half = width / 2;
    // y points up in the marker plane, so the upper corners have the larger y.
    const double model[4][2] = {{cx - half, cy + half}, {cx + half, cy + half},
                                {cx + half, cy - half}, {cx - half, cy - half}};
    return exactQuad(camera, pose, model, dir);
}

namespace {

FitReplay replayAttempts(const ARMarkerInfo &marker, double width, double rot[3][3],
                         double conv[3][4])
{
    const double h = width / 2;
    double model[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}}, image[4][2];
    // Undoes the placement by direction, so that image[k] is the view of model[k]; the fit depends
    // on this pairing.
    for (int k = 0; k < 4; k++) {
        const int slot = ((k - marker.dir) % 4 + 4) % 4;
        image[k][0] = marker.vertex[slot][0];
        image[k][1] = marker.vertex[slot][1];
    }
    FitReplay replay{-1.0, 0};
    // rot is not reset between attempts, so whatever the fit leaves in it is where the next
    // attempt starts.
    while (replay.attempts < 5) {
        replay.attempts++;
        replay.err = arGetTransMat3(rot, image, model, 4, conv, arParam.dist_factor, arParam.mat);
        // A negative error is also below 1 and ends the loop.
        if (replay.err < 1.0) break;
    }
    return replay;
}

}  // namespace

FitReplay replayFresh(ARMarkerInfo &marker, double width, double conv[3][4])
{
    double rot[3][3];
    // Without an initial rotation no attempt is made and conv is not written.
    if (arGetInitRot(&marker, arParam.mat, rot) < 0) return {-1.0, 0};
    return replayAttempts(marker, width, rot, conv);
}

FitReplay replayContinued(const ARMarkerInfo &marker, const double prev[3][4], double width,
                          double conv[3][4])
{
    double rot[3][3];
    // Only the rotation of prev is carried over; its translation plays no part. The copy keeps
    // prev unchanged while the attempts work on rot.
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) rot[j][i] = prev[j][i];
    }
    return replayAttempts(marker, width, rot, conv);
}

double rotationErrorDeg(const double a[3][4], const double b[3][4])
{
    // The sum is the trace of a transposed times b, which for rotations equals 1 + 2 cos(angle): a
    // trace of 1 gives c = 0 and 90 degrees.
    double trace = 0.0;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) trace += a[j][i] * b[j][i];
    }
    // Rounding can push the cosine of nearly equal rotations just past 1, where acos would return
    // NaN.
    const double c = std::clamp((trace - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

bool normalMirrored(const double estimate[3][4], const double truth[3][4])
{
    const double distance = std::hypot(truth[0][3], truth[1][3], truth[2][3]);
    double along = 0.0;
    for (int j = 0; j < 3; j++) along += truth[j][2] * truth[j][3] / distance;
    double toTruth = 0.0, toMirror = 0.0;
    for (int j = 0; j < 3; j++) {
        // Reflects the normal n about the unit line of sight s, as 2 (n.s) s - n. With s = (0, 0,
        // 1) and n = (0.6, 0, -0.8) the mirror is (-0.6, 0, -0.8). The true translation must not
        // be zero, since it gives s.
        const double mirror = 2.0 * along * truth[j][3] / distance - truth[j][2];
        toTruth += estimate[j][2] * truth[j][2];
        toMirror += estimate[j][2] * mirror;
    }
    // Between unit vectors the larger dot product means the smaller angle; a tie counts as not
    // mirrored.
    return toMirror > toTruth;
}

double translationError(const double a[3][4], const double b[3][4])
{
    return std::hypot(a[0][3] - b[0][3], a[1][3] - b[1][3], a[2][3] - b[2][3]);
}

template <int Columns>
double largestDifference(const double a[3][Columns], const double b[3][Columns])
{
    double worst = 0.0;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < Columns; i++) {
            const double d = std::fabs(a[j][i] - b[j][i]);
            if (!(d <= worst)) worst = d;   // a NaN entry counts as the worst
        }
    }
    return worst;
}

double maxDifference(const double a[3][4], const double b[3][4])
{
    return largestDifference<4>(a, b);
}

double maxDifference(const double a[3][3], const double b[3][3])
{
    return largestDifference<3>(a, b);
}

}  // namespace velmora
