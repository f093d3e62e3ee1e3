// In-place inversion of a square matrix by Gauss-Jordan elimination with partial pivoting.
#include <AR/matrix.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr double kPivotMin   = 1e-10;   // a pivot of at most this magnitude, or not finite, means singular
constexpr int    kStaticRows = 50;      // larger matrices get a permutation table on the heap

// Row permutation of the elimination: fixed storage for the sizes the library inverts,
// a heap table only for larger matrices.
class Permutation {
public:
    explicit Permutation(int n)
    {
        if (n > kStaticRows) {
            heap_.reset(new (std::nothrow) int[n]);
            nos_ = heap_.get();
        }
        if (nos_ != nullptr) {
            for (int i = 0; i < n; i++) nos_[i] = i;
        }
    }
    Permutation(const Permutation &) = delete;
    Permutation &operator=(const Permutation &) = delete;

    bool ok() const { return nos_ != nullptr; }
    int &operator[](int i) { return nos_[i]; }

private:
    std::array<int, kStaticRows> fixed_;
    std::unique_ptr<int[]>       heap_;
    int                         *nos_ = fixed_.data();
};

// A NaN magnitude fails every comparison, so it is tested for usability, not
// for smallness; an infinite pivot leaves infinity minus infinity behind.
bool usablePivot(double magnitude)
{
    return magnitude > kPivotMin && std::isfinite(magnitude);
}

void swapRows(double *ap, int rowa, int n, int r1, int r2)
{
    double *p1 = ap + static_cast<std::size_t>(r1) * rowa;
    double *p2 = ap + static_cast<std::size_t>(r2) * rowa;
    for (int j = 0; j < n; j++) std::swap(p1[j], p2[j]);
}

void swapColumns(double *ap, int rowa, int n, int c1, int c2)
{
    for (int i = 0; i < n; i++) {
        double *row = ap + static_cast<std::size_t>(i) * rowa;
        std::swap(row[c1], row[c2]);
    }
}

// Each step consumes column 0 and shifts the remaining columns left, writing the
// inverse's column into the freed last place; the row swaps are undone on the columns.
double *minv(double *ap, int dimen, int rowa)
{
    if (dimen == 1) {
        if (!usablePivot(std::fabs(ap[0]))) return nullptr;
        ap[0] = 1.0 / ap[0];
        return ap;
    }

    Permutation nos(dimen);
    if (!nos.ok()) return nullptr;

    const int n = dimen;
    auto at = [ap, rowa](int i) { return ap + static_cast<std::size_t>(i) * rowa; };
    for (int k = 0; k < n; k++) {
        int    ip = k;
        double p  = std::fabs(at(k)[0]);
        for (int i = k + 1; i < n; i++) {
            const double value = std::fabs(at(i)[0]);
            if (value > p) {
                p  = value;
                ip = i;
            }
        }
        if (!usablePivot(p)) return nullptr;

        std::swap(nos[ip], nos[k]);
        swapRows(ap, rowa, n, ip, k);

        double *pivot_row = at(k);
        const double w = pivot_row[0];
        for (int j = 1; j < n; j++) pivot_row[j - 1] = pivot_row[j] / w;
        pivot_row[n - 1] = 1.0 / w;

        for (int i = 0; i < n; i++) {
            if (i == k) continue;
            double *row = at(i);
            const double wi = row[0];
            for (int j = 1; j < n; j++) row[j - 1] = row[j] - wi * pivot_row[j - 1];
            row[n - 1] = -wi * pivot_row[n - 1];
        }
    }

    for (int k = 0; k < n; k++) {
        int j = k;
        while (nos[j] != k) j++;
        nos[j] = nos[k];
        swapColumns(ap, rowa, n, j, k);
    }
    return ap;
}

}  // namespace

int arMatrixSelfInv(ARMat *m)
{
    // A non-square matrix has no inverse, and its storage would not hold row * row elements.
    if (m->row <= 0 || m->row != m->clm) return -1;
    return minv(m->m, m->row, m->row) == nullptr ? -1 : 0;
}
