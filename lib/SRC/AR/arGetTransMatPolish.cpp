// The last iterations of a marker transform when corners are sub-pixel: the
// angle search alternates rotation and translation, which creeps along the
// narrow valley where a small marker's tilt and position trade for each
// other; damped Gauss-Newton steps on all six pose parameters at once reach
// the bottom of it in a few steps.
#include "arPosePolish.h"

#include <array>
#include <cmath>
#include <utility>

namespace {

constexpr int    kMaxSteps      = 10;
// The damping scales each diagonal term of the normal matrix by its own size
// (Marquardt's form): rotation in radians and translation in millimetres move
// the corners by amounts that differ by orders of magnitude, and one damping
// for all would hold back the weakly seen depth of a far marker for steps.
constexpr double kFirstDamping  = 1e-3;
constexpr double kDampingFactor = 10.0;   // up after a step that fails, down after one that helps
constexpr double kMaxDamping    = 1e6;    // beyond it no step helps: the transform is at its best
constexpr double kSmallStep     = 1e-12;  // squared parameter change (radians, mm) worth no more steps

constexpr int kParams = 6;   // rotation as a turn vector, then translation
using Normal = std::array<std::array<double, kParams + 1>, kParams>;   // [A | b]

struct Pose {
    double r[3][3];
    double t[3];
};

struct Projection {
    double u, v;
    double d[2][3];   // derivatives of (u, v) by the camera point
    bool valid;
};

// Image point of camera point p through cpara, with its derivatives.
Projection project(const double cpara[3][4], const double p[3])
{
    Projection q{};
    double h[3];
    for (int j = 0; j < 3; j++)
        h[j] = cpara[j][0] * p[0] + cpara[j][1] * p[1] + cpara[j][2] * p[2] + cpara[j][3];
    if (!(h[2] > 0.0)) return q;   // behind the camera: no step can be taken from here
    q.u = h[0] / h[2];
    q.v = h[1] / h[2];
    for (int k = 0; k < 3; k++) {
        q.d[0][k] = (cpara[0][k] - q.u * cpara[2][k]) / h[2];
        q.d[1][k] = (cpara[1][k] - q.v * cpara[2][k]) / h[2];
    }
    q.valid = true;
    return q;
}

void cameraPoint(const Pose &pose, const double model[2], double p[3])
{
    for (int j = 0; j < 3; j++) p[j] = pose.r[j][0] * model[0] + pose.r[j][1] * model[1] + pose.t[j];
}

// Sum of squared reprojection distances; false when a point is behind the camera.
bool squaredError(const Pose &pose, const double image[][2], const double model[][2], int num,
                  const double cpara[3][4], double &sum)
{
    sum = 0.0;
    for (int i = 0; i < num; i++) {
        double p[3];
        cameraPoint(pose, model[i], p);
        const Projection q = project(cpara, p);
        if (!q.valid) return false;
        sum += (q.u - image[i][0]) * (q.u - image[i][0]) + (q.v - image[i][1]) * (q.v - image[i][1]);
    }
    return true;
}

// Normal equations J'J x = -J'r of the reprojection residuals for a turn
// w (R -> (I + [w]x) R) and a translation change.
bool normalEquations(const Pose &pose, const double image[][2], const double model[][2], int num,
                     const double cpara[3][4], Normal &n)
{
    n = {};
    for (int i = 0; i < num; i++) {
        double p[3];
        cameraPoint(pose, model[i], p);
        const Projection q = project(cpara, p);
        if (!q.valid) return false;
        const double rx = p[0] - pose.t[0], ry = p[1] - pose.t[1], rz = p[2] - pose.t[2];
        const double residual[2] = {q.u - image[i][0], q.v - image[i][1]};
        for (int row = 0; row < 2; row++) {
            const double *d = q.d[row];
            // d/dw of d . (w x Rx) is (Rx x d); translation moves p itself.
            const double j[kParams] = {ry * d[2] - rz * d[1], rz * d[0] - rx * d[2],
                                       rx * d[1] - ry * d[0], d[0], d[1], d[2]};
            for (int a = 0; a < kParams; a++) {
                for (int b = 0; b < kParams; b++) n[a][b] += j[a] * j[b];
                n[a][kParams] -= j[a] * residual[row];
            }
        }
    }
    return true;
}

// Solves the damped system by elimination with partial pivoting; false when singular.
bool solve(Normal n, double damping, double x[kParams])
{
    for (int a = 0; a < kParams; a++) n[a][a] *= 1.0 + damping;
    for (int c = 0; c < kParams; c++) {
        int pivot = c;
        for (int r = c + 1; r < kParams; r++)
            if (std::fabs(n[r][c]) > std::fabs(n[pivot][c])) pivot = r;
        if (n[pivot][c] == 0.0) return false;
        std::swap(n[c], n[pivot]);
        for (int r = c + 1; r < kParams; r++) {
            const double f = n[r][c] / n[c][c];
            for (int k = c; k <= kParams; k++) n[r][k] -= f * n[c][k];
        }
    }
    for (int c = kParams - 1; c >= 0; c--) {
        double s = n[c][kParams];
        for (int k = c + 1; k < kParams; k++) s -= n[c][k] * x[k];
        x[c] = s / n[c][c];
    }
    return true;
}

// The pose turned by w (Rodrigues' formula, so that R stays a rotation) and moved by dt.
Pose stepped(const Pose &pose, const double x[kParams])
{
    const double angle = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    double turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (angle > 0.0) {
        const double k[3] = {x[0] / angle, x[1] / angle, x[2] / angle};
        const double s = std::sin(angle), c = 1.0 - std::cos(angle);
        const double kx[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) {
                double kk = 0.0;
                for (int m = 0; m < 3; m++) kk += kx[a][m] * kx[m][b];
                turn[a][b] += s * kx[a][b] + c * kk;
            }
    }
    Pose next;
    for (int a = 0; a < 3; a++) {
        for (int b = 0; b < 3; b++)
            next.r[a][b] = turn[a][0] * pose.r[0][b] + turn[a][1] * pose.r[1][b] +
                           turn[a][2] * pose.r[2][b];
        next.t[a] = pose.t[a] + x[3 + a];
    }
    return next;
}

}  // namespace

namespace velmora {

double polishTransform(const double image[][2], const double model[][2], int num,
                       const double cpara[3][4], double conv[3][4])
{
    Pose pose;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) pose.r[j][i] = conv[j][i];
        pose.t[j] = conv[j][3];
    }
    double error;
    if (num <= 0 || !squaredError(pose, image, model, num, cpara, error)) return -1.0;

    double damping = kFirstDamping;
    for (int step = 0; step < kMaxSteps; step++) {
        Normal n;
        if (!normalEquations(pose, image, model, num, cpara, n)) break;
        bool improved = false;
        double x[kParams] = {};
        while (!improved && damping <= kMaxDamping && solve(n, damping, x)) {
            const Pose next = stepped(pose, x);
            double next_error;
            improved = squaredError(next, image, model, num, cpara, next_error) && next_error < error;
            if (improved) {
                pose = next;
                error = next_error;
                damping /= kDampingFactor;
            } else {
                damping *= kDampingFactor;
            }
        }
        double change = 0.0;
        for (double e : x) change += e * e;
        if (!improved || change < kSmallStep) break;
    }

    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) conv[j][i] = pose.r[j][i];
        conv[j][3] = pose.t[j];
    }
    return error / num;
}

}  // namespace velmora
