// Principal component analysis of sample rows: the symmetric product matrix is
// tridiagonalised and diagonalised by implicit-shift QR sweeps.
#include <AR/matrix.h>

#include "arEigenSteps.h"
#include "arFinite.h"
#include "arMatrixOwner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

constexpr int kColumnBlock = 128;   // sample columns mapped together onto the axes

using velmora::deflationLimit;
using velmora::givens;
using velmora::kMaxSweeps;
using velmora::kTiny;
using velmora::MatOwner;
using velmora::VecOwner;

double *rowOf(ARMat *m, int r)
{
    return m->m + static_cast<std::size_t>(r) * m->clm;
}

// Four dot products of xi with rows xj[0..3], summed from k = 0 upward each; four
// independent sums keep the adder busy where one would wait on its own result.
void dot4(const double *xi, const double *const xj[4], int count, double sums[4])
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int k = 0; k < count; k++) {
        const double a = xi[k];
        s0 += a * xj[0][k];
        s1 += a * xj[1][k];
        s2 += a * xj[2][k];
        s3 += a * xj[3][k];
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

// u = x * x^T; only the upper triangle is summed, the lower one mirrors it.
int timesOwnTranspose(ARMat *input, ARMat *output)
{
    const int n = input->row;
    const int clm = input->clm;
    if (output->row != n || output->clm != n) return -1;
    for (int i = 0; i < n; i++) {
        const double *xi = rowOf(input, i);
        double *out = rowOf(output, i);
        int j = i;
        for (; j + 4 <= n; j += 4) {
            const double *const xj[4] = {rowOf(input, j), rowOf(input, j + 1),
                                         rowOf(input, j + 2), rowOf(input, j + 3)};
            dot4(xi, xj, clm, out + j);
        }
        for (; j < n; j++) {
            const double *xj = rowOf(input, j);
            double sum = 0.0;
            for (int k = 0; k < clm; k++) sum += xi[k] * xj[k];
            out[j] = sum;
        }
        for (j = 0; j < i; j++) out[j] = rowOf(output, j)[i];
    }
    return 0;
}

// u = x^T * x; each element is summed over the sample rows in order.
int transposeTimesSelf(ARMat *input, ARMat *output)
{
    const int n = input->clm;
    if (output->row != n || output->clm != n) return -1;
    for (int i = 0; i < n; i++) {
        double *out = rowOf(output, i);
        for (int j = i; j < n; j++) out[j] = 0.0;
    }
    // Sample-major order keeps the input reads sequential; every element still adds k = 0, 1, ...
    for (int k = 0; k < input->row; k++) {
        const double *x = rowOf(input, k);
        for (int i = 0; i < n; i++) {
            double *out = rowOf(output, i);
            for (int j = i; j < n; j++) out[j] += x[i] * x[j];
        }
    }
    for (int i = 1; i < n; i++) {
        double *out = rowOf(output, i);
        for (int j = 0; j < i; j++) out[j] = rowOf(output, j)[i];
    }
    return 0;
}

// One implicit-shift QR sweep over the block j..h, rotating the basis rows of a with it.
void qrSweep(ARMat *a, double *dv, double *ev, int j, int h)
{
    double w = (dv[h - 1] - dv[h]) / 2;
    double t = ev[h] * ev[h];
    double s = std::sqrt(w * w + t);
    if (w < 0) s = -s;
    double x = dv[j] - dv[h] + t / (w + s);
    double y = ev[j + 1];
    for (int k = j; k < h; k++) {
        double c;
        givens(x, y, &c, &s);
        w = dv[k] - dv[k + 1];
        t = (w * s + 2 * c * ev[k + 1]) * s;
        dv[k] -= t;
        dv[k + 1] += t;
        if (k > j) ev[k] = c * ev[k] - s * y;
        ev[k + 1] += s * (c * w - 2 * s * ev[k + 1]);

        double *rk  = rowOf(a, k);
        double *rk1 = rowOf(a, k + 1);
        for (int i = 0; i < a->clm; i++) {
            const double xa = rk[i];
            const double ya = rk1[i];
            rk[i]  = c * xa - s * ya;
            rk1[i] = s * xa + c * ya;
        }
        if (k < h - 1) {
            x = ev[k + 1];
            y = -s * ev[k + 2];
            ev[k + 2] = c * ev[k + 2];
        }
    }
}

// Eigenvalues in decreasing order, the first of equal values staying first; rows follow.
void sortDecreasing(ARMat *a, double *dv, int dim)
{
    for (int k = 0; k < dim - 1; k++) {
        int best = k;
        for (int i = k + 1; i < dim; i++) {
            if (dv[i] > dv[best]) best = i;
        }
        if (best == k) continue;
        std::swap(dv[k], dv[best]);
        std::swap_ranges(rowOf(a, k), rowOf(a, k) + a->clm, rowOf(a, best));
    }
}

// Symmetric eigenproblem: afterwards row i of a is the unit eigenvector of dv[i].
int symmetricEigen(ARMat *a, ARVec *dv)
{
    const int dim = a->row;
    if (dim != a->clm || dim < 2 || dv->clm != dim) return -1;

    VecOwner ev_owner(arVecAlloc(dim));
    if (!ev_owner) return -1;
    double *ev = ev_owner->v;
    ARVec ev1{ev + 1, dim - 1};   // ev[k] couples dv[k - 1] and dv[k]
    if (arVecTridiagonalize(a, dv, &ev1) < 0) return -1;
    ev[0] = 0.0;

    double *d = dv->v;
    for (int h = dim - 1; h > 0; h--) {
        int j = h;
        while (j > 0 && std::fabs(ev[j]) > deflationLimit(d, j)) j--;
        if (j == h) continue;
        for (int sweep = 0; sweep < kMaxSweeps; sweep++) {
            qrSweep(a, d, ev, j, h);
            if (std::fabs(ev[h]) <= deflationLimit(d, h)) break;
        }
    }

    sortDecreasing(a, d, dim);
    return 0;
}

// From the first eigenvalue below the cut on, the axis and its value are zero.
void clearFrom(ARMat *output, ARVec *ev, int first)
{
    for (int i = first; i < ev->clm; i++) {
        ev->v[i] = 0.0;
        double *out = rowOf(output, i);
        for (int j = 0; j < output->clm; j++) out[j] = 0.0;
    }
}

// Maps eigenvectors of x * x^T to unit eigenvectors of x^T * x with the same eigenvalues.
int sampleSpaceAxes(ARMat *input, ARMat *u, ARMat *output, ARVec *ev)
{
    const int row = input->row;
    const int clm = input->clm;
    if (u->row != row || u->clm != row || output->row != row || output->clm != clm
        || ev->clm != row) {
        return -1;
    }
    int axes = 0;
    while (axes < row && !(ev->v[axes] < kTiny)) axes++;   // a NaN does not stop the walk

    // Column blocks keep a slice of the samples in cache while every axis reads it;
    // each element still adds its terms k = 0, 1, ... in order.
    for (int first = 0; first < clm; first += kColumnBlock) {
        const int last = std::min(clm, first + kColumnBlock);
        for (int i = 0; i < axes; i++) {
            const double *ui = rowOf(u, i);
            double *out = rowOf(output, i);
            for (int j = first; j < last; j++) out[j] = 0.0;
            for (int k = 0; k < row; k++) {
                const double uik = ui[k];
                const double *x = rowOf(input, k);
                for (int j = first; j < last; j++) out[j] += uik * x[j];
            }
        }
    }
    for (int i = 0; i < axes; i++) {
        const double scale = 1.0 / std::sqrt(std::fabs(ev->v[i]));
        double *out = rowOf(output, i);
        for (int j = 0; j < clm; j++) out[j] *= scale;
    }
    clearFrom(output, ev, axes);
    return 0;
}

// With at least as many samples as dimensions the eigenvectors are the axes themselves.
void copyAxes(ARMat *u, ARMat *output, ARVec *ev)
{
    int i = 0;
    for (; i < ev->clm; i++) {
        if (ev->v[i] < kTiny) break;
        std::copy(rowOf(u, i), rowOf(u, i) + u->clm, rowOf(output, i));
    }
    clearFrom(output, ev, i);
}

bool sizesFit(ARMat *input, ARMat *output, ARVec *ev)
{
    const int min = std::min(input->row, input->clm);
    return input->row > 1 && input->clm > 1 && output->clm == input->clm
        && output->row == min && ev->clm == min;
}

// A sample that is not finite would spread NaN through every axis and value.
bool finiteSamples(const ARMat *input)
{
    return velmora::allFinite(input->m, static_cast<std::size_t>(input->row) * input->clm);
}

// Inputs the analysis can run on; nothing is written when they are refused.
bool analysable(ARMat *input, ARMat *output, ARVec *ev)
{
    return sizesFit(input, output, ev) && finiteSamples(input);
}

int principalAxes(ARMat *input, ARMat *output, ARVec *ev)
{
    if (!sizesFit(input, output, ev)) return -1;
    const int min = std::min(input->row, input->clm);

    // The smaller of the two product matrices carries the same non-zero eigenvalues.
    MatOwner u(arMatrixAlloc(min, min));
    if (!u) return -1;
    if (input->row < input->clm) {
        if (timesOwnTranspose(input, u.get()) < 0) return -1;
    } else {
        if (transposeTimesSelf(input, u.get()) < 0) return -1;
    }
    if (symmetricEigen(u.get(), ev) < 0) return -1;

    if (input->row < input->clm) {
        if (sampleSpaceAxes(input, u.get(), output, ev) < 0) return -1;
    } else {
        copyAxes(u.get(), output, ev);
    }
    return 0;
}

// Column means of the samples.
int columnMeans(ARMat *input, ARVec *mean)
{
    if (input->row <= 0 || input->clm <= 0 || mean->clm != input->clm) return -1;
    for (int j = 0; j < input->clm; j++) mean->v[j] = 0.0;
    for (int r = 0; r < input->row; r++) {
        const double *x = rowOf(input, r);
        for (int j = 0; j < input->clm; j++) mean->v[j] += x[j];
    }
    for (int j = 0; j < input->clm; j++) mean->v[j] /= input->row;
    return 0;
}

int subtractMeans(ARMat *inout, ARVec *mean)
{
    if (mean->clm != inout->clm) return -1;
    for (int r = 0; r < inout->row; r++) {
        double *x = rowOf(inout, r);
        for (int j = 0; j < inout->clm; j++) x[j] -= mean->v[j];
    }
    return 0;
}

void scaleDown(ARMat *m, double divisor)
{
    const std::size_t count = static_cast<std::size_t>(m->row) * m->clm;
    for (std::size_t i = 0; i < count; i++) m->m[i] /= divisor;
}

// The eigenvalues as fractions of their sum. A failed analysis is normalised too,
// so that ev has one meaning, shares of the total, on every return path. Without a
// finite positive total (samples that do not spread, or a spread that overflowed)
// there is nothing to share out: every value and axis is zero and the result false.
bool normalise(ARMat *evec, ARVec *ev)
{
    double sum = 0.0;
    for (int i = 0; i < ev->clm; i++) sum += ev->v[i];
    if (!(sum > 0.0 && std::isfinite(sum))) {
        clearFrom(evec, ev, 0);
        return false;
    }
    for (int i = 0; i < ev->clm; i++) ev->v[i] /= sum;
    return true;
}

// The core analysis of the prepared work copy, which is released before the values
// are normalised.
int analyse(MatOwner work, ARMat *evec, ARVec *ev)
{
    const int rval = principalAxes(work.get(), evec, ev);
    work.reset();
    const bool shared = normalise(evec, ev);
    return shared ? rval : -1;
}

}  // namespace

int arMatrixPCA(ARMat *input, ARMat *evec, ARVec *ev, ARVec *mean)
{
    if (!analysable(input, evec, ev) || mean->clm != input->clm) return -1;
    MatOwner work(arMatrixAllocDup(input));
    if (!work) return -1;

    // Dividing the centred samples by the square root of their count makes the product
    // matrix the covariance matrix.
    const double srow = std::sqrt(static_cast<double>(input->row));
    if (columnMeans(work.get(), mean) < 0) return -1;
    if (subtractMeans(work.get(), mean) < 0) return -1;
    scaleDown(work.get(), srow);
    return analyse(std::move(work), evec, ev);
}

int arMatrixPCA2(ARMat *input, ARMat *evec, ARVec *ev)
{
    if (!analysable(input, evec, ev)) return -1;
    MatOwner work(arMatrixAllocDup(input));
    if (!work) return -1;
    return analyse(std::move(work), evec, ev);
}
