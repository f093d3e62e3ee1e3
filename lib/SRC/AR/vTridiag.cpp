// Householder reduction of a symmetric matrix to tridiagonal form, keeping the basis.
#include <AR/matrix.h>

#include <cstddef>

namespace {

// Row i of the symmetric matrix times the Householder vector, reading only the upper triangle.
double symmetricRowTimes(const ARMat *a, int i, int from, const double *v)
{
    const std::size_t n = static_cast<std::size_t>(a->clm);
    double sum = 0.0;
    for (int j = from; j < i; j++) sum += a->m[j * n + i] * v[j];
    for (int j = i; j < a->clm; j++) sum += a->m[i * n + j] * v[j];
    return sum;
}

// One reflection: annihilates row k beyond its super-diagonal and updates the trailing
// upper triangle; the Householder vector stays in row k for the basis.
void reflect(ARMat *a, ARVec *d, ARVec *e, int k)
{
    const int n = a->clm;
    double *v = a->m + static_cast<std::size_t>(k) * n;

    d->v[k] = v[k];
    ARVec tail{v + k + 1, n - k - 1};
    e->v[k] = arVecHousehold(&tail);
    if (e->v[k] == 0.0) return;

    for (int i = k + 1; i < n; i++) d->v[i] = symmetricRowTimes(a, i, k + 1, v);

    ARVec dtail{d->v + k + 1, n - k - 1};
    const double t = 0.5 * arVecInnerproduct(&tail, &dtail);
    // Downward, so that d[j] for j > i already holds its corrected value.
    for (int i = n - 1; i > k; i--) {
        const double p = v[i];
        const double q = d->v[i] - t * p;
        d->v[i] = q;
        double *row = a->m + static_cast<std::size_t>(i) * n;
        for (int j = i; j < n; j++) row[j] -= p * d->v[j] + q * v[j];
    }
}

// Turns the Householder vectors left in the rows into the orthogonal basis, last one first.
void accumulateBasis(ARMat *a)
{
    const int n = a->clm;
    for (int k = n - 1; k >= 0; k--) {
        double *v = a->m + static_cast<std::size_t>(k) * n;
        if (k < n - 2) {
            ARVec vtail{v + k + 1, n - k - 1};
            for (int i = k + 1; i < n; i++) {
                double *row = a->m + static_cast<std::size_t>(i) * n;
                ARVec rtail{row + k + 1, n - k - 1};
                const double t = arVecInnerproduct(&vtail, &rtail);
                for (int j = k + 1; j < n; j++) row[j] -= t * v[j];
            }
        }
        for (int j = 0; j < n; j++) v[j] = 0.0;
        v[k] = 1.0;
    }
}

}  // namespace

int arVecTridiagonalize(ARMat *a, ARVec *d, ARVec *e)
{
    const int n = a->clm;
    if (n != a->row || n != d->clm || n != e->clm + 1) return -1;

    for (int k = 0; k < n - 2; k++) reflect(a, d, e, k);

    const std::size_t stride = static_cast<std::size_t>(n);
    if (n > 1) {
        d->v[n - 2] = a->m[(n - 2) * stride + (n - 2)];
        e->v[n - 2] = a->m[(n - 2) * stride + (n - 1)];
    }
    if (n > 0) d->v[n - 1] = a->m[(n - 1) * stride + (n - 1)];

    accumulateBasis(a);
    return 0;
}
