/*
 * Tests principal component analysis, with and without subtracting the mean, and the Householder
 * and tridiagonal routines of the same matrix library. Inputs go into owned matrices, the call
 * writes its axes, shares and mean into caller-sized outputs, and the helpers copy rows out for
 * comparison. Where the arithmetic is exact, results are compared with ==; elsewhere the tests
 * check properties that hold for any correct basis, such as orthonormal rows, falling shares and a
 * sum of one. Failure tests fill the outputs beforehand, so that an unwanted write, or a missing
 * one, shows.
 */
#include <AR/matrix.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "matrix_values.h"

namespace {

using Mat = velmora::MatOwner;
using Vec = velmora::VecOwner;
using velmora::makeMatrix;
using velmora::makeVector;

// Elements are stored row after row, so row r is the half-open range from r * clm to (r + 1) *
// clm: with 5 columns, row 1 is elements 5 to 9. The caller must keep r below the row count;
// nothing here checks it.
std::vector<double> row_of(const ARMat *m, int r)
{
    return std::vector<double>(m->m + r * m->clm, m->m + (r + 1) * m->clm);
}

// Returning a std::vector lets EXPECT_EQ compare length and elements together, and print both
// sides on failure.
std::vector<double> values(const ARVec *v)
{
    return std::vector<double>(v->v, v->v + v->clm);
}

// With r1 == r2 this is the squared length of the row, which is how the callers get both norms and
// total variance from it.
double dot(const ARMat *m, int r1, int r2)
{
    double s = 0.0;
    for (int j = 0; j < m->clm; j++) s += m->m[r1 * m->clm + j] * m->m[r2 * m->clm + j];
    return s;
}

// The dot product is symmetric, so k starts at i: the diagonal checks unit length and the rest
// checks right angles, each pair once.
void expect_orthonormal_rows(const ARMat *m, int rows, double tolerance)
{
    for (int i = 0; i < rows; i++) {
        for (int k = i; k < rows; k++) {
            EXPECT_NEAR(dot(m, i, k), i == k ? 1.0 : 0.0, tolerance) << i << "," << k;
        }
    }
}

// Samples in the range of pattern values.
Mat random_matrix(int row, int clm, unsigned seed)
{
    return velmora::randomMatrix(row, clm, 0.0, 255.0, seed);
}

// The mean is (1, 0.5), so the centred x values are ±1 and the y values ±0.5. Their squares sum to
// 4 and 1 and the cross terms cancel, which gives shares 4/5 and 1/5 along the coordinate axes
// themselves.
TEST(MatrixPCA, FourCornersOfARectangle)
{
    Mat input = makeMatrix(4, 2, {0, 0, 2, 0, 0, 1, 2, 1});
    Mat evec = makeMatrix(2, 2);
    Vec ev = makeVector(2), mean = makeVector(2);
    ASSERT_EQ(arMatrixPCA(input.get(), evec.get(), ev.get(), mean.get()), 0);
    EXPECT_EQ(values(mean.get()), (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(row_of(evec.get(), 0), (std::vector<double>{1, 0}));
    EXPECT_EQ(row_of(evec.get(), 1), (std::vector<double>{0, 1}));
    // The shares are compared within a few units in the last place, because 0.8 and 0.2 have no
    // exact binary form; the mean and axes above do.
    EXPECT_DOUBLE_EQ(ev->v[0], 0.8);
    EXPECT_DOUBLE_EQ(ev->v[1], 0.2);
    EXPECT_EQ(row_of(input.get(), 1), (std::vector<double>{2, 0}));   // input untouched
}

// Line fitting: points along a noisy line give its direction and their mean.
TEST(MatrixPCA, EdgePointsGiveTheLineDirection)
{
    for (int n : {20, 200}) {
        std::mt19937 gen(n);
        std::uniform_real_distribution<double> noise(-0.01, 0.01);
        Mat input = makeMatrix(n, 2);
        for (int i = 0; i < n; i++) {
            // Each point steps by (2, 1), and the noise stays within 0.01 of the line in both
            // coordinates.
            input->m[2 * i]     = 10.0 + 2.0 * i + noise(gen);
            input->m[2 * i + 1] = 5.0 + 1.0 * i + noise(gen);
        }
        Mat evec = makeMatrix(2, 2);
        Vec ev = makeVector(2), mean = makeVector(2);
        ASSERT_EQ(arMatrixPCA(input.get(), evec.get(), ev.get(), mean.get()), 0);
        // Cross product of the first axis with the direction (2, 1). It is zero when the two are
        // parallel, whichever way the axis points, so the test does not depend on the axis's sign.
        const double cross = evec->m[0] * 1.0 - evec->m[1] * 2.0;
        EXPECT_NEAR(cross, 0.0, 1e-4) << n;
        // The mean of 2i for i from 0 to n - 1 is n - 1, so n = 20 gives 29 for x and 14.5 for y.
        // Averaged noise cannot exceed the 0.01 bound of a single sample.
        EXPECT_NEAR(mean->v[0], 10.0 + (n - 1), 0.01) << n;
        EXPECT_NEAR(mean->v[1], 5.0 + (n - 1) / 2.0, 0.01) << n;
        expect_orthonormal_rows(evec.get(), 2, 1e-12);
        EXPECT_GT(ev->v[0], 0.999);
    }
}

TEST(MatrixPCA, MismatchedSizesFailAndLeaveOutputs)
{
    // The accepted sizes are at least two rows and two columns, min(row, clm) x clm for evec,
    // min(row, clm) for ev and clm for mean. Each case breaks one of these: a 3 x 2 input has 2
    // axes, so an evec of 3 rows is refused.
    const struct {
        const char *name;
        int row, clm, evec_row, evec_clm, ev_clm, mean_clm;
    } cases[] = {
        {"single row", 1, 3, 1, 3, 1, 3},
        {"single column", 3, 1, 1, 1, 1, 1},
        {"evec with input rows", 3, 2, 3, 2, 2, 2},
        {"evec with wrong columns", 3, 2, 2, 3, 2, 2},
        {"ev too long", 3, 2, 2, 2, 3, 2},
        {"mean too short", 3, 2, 2, 2, 2, 1},
    };
    for (const auto &c : cases) {
        Mat input = random_matrix(c.row, c.clm, 7);
        // The outputs start at 3.0, so any write before the size check fails would be seen.
        Mat evec = makeMatrix(c.evec_row, c.evec_clm, std::vector<double>(c.evec_row * c.evec_clm, 3.0));
        Vec ev = makeVector(c.ev_clm, 3.0), mean = makeVector(c.mean_clm, 3.0);
        EXPECT_EQ(arMatrixPCA(input.get(), evec.get(), ev.get(), mean.get()), -1) << c.name;
        EXPECT_EQ(values(mean.get()), std::vector<double>(c.mean_clm, 3.0)) << c.name;
        EXPECT_EQ(values(ev.get()), std::vector<double>(c.ev_clm, 3.0)) << c.name;
        // arMatrixPCA2 takes no mean, so a case whose only fault is the length of the mean is
        // valid input for it and has to be left out.
        if (c.mean_clm == c.clm) {
            EXPECT_EQ(arMatrixPCA2(input.get(), evec.get(), ev.get()), -1) << c.name;
        }
        // Checked after both calls, so it covers arMatrixPCA2 as well wherever that ran.
        EXPECT_EQ(row_of(evec.get(), 0), std::vector<double>(c.evec_clm, 3.0)) << c.name;
    }
}

// One sample value that is not finite, in either shape of input, fails both
// analyses before they write anything.
TEST(MatrixPCA, SamplesThatAreNotFiniteFailAndLeaveOutputs)
{
    const double kNotFinite[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    // One shape has more samples than dimensions and the other has fewer. Both have two axes.
    const int kShapes[][2] = {{6, 2}, {2, 5}};
    for (const auto &shape : kShapes) {
        const int row = shape[0], clm = shape[1], axes = std::min(row, clm);
        // Every position is tried, including the first and last, so a check that skips an element
        // is caught: 12 + 10 positions with three values each.
        for (int at = 0; at < row * clm; at++) {
            for (double bad : kNotFinite) {
                // The matrix is rebuilt from the same seed each time, which leaves exactly one bad
                // value in otherwise ordinary samples.
                Mat input = random_matrix(row, clm, 11);
                input->m[at] = bad;
                Mat evec = makeMatrix(axes, clm, std::vector<double>(axes * clm, 3.0));
                Vec ev = makeVector(axes, 3.0), mean = makeVector(clm, 3.0);
                EXPECT_EQ(arMatrixPCA(input.get(), evec.get(), ev.get(), mean.get()), -1)
                    << row << " x " << clm << ", " << bad << " at " << at;
                EXPECT_EQ(arMatrixPCA2(input.get(), evec.get(), ev.get()), -1)
                    << row << " x " << clm << ", " << bad << " at " << at;
                EXPECT_EQ(values(mean.get()), std::vector<double>(clm, 3.0));
                EXPECT_EQ(values(ev.get()), std::vector<double>(axes, 3.0));
                EXPECT_EQ(row_of(evec.get(), 0), std::vector<double>(clm, 3.0));
            }
        }
    }
}

// Fewer samples than dimensions: the 2 x 2 product is diagonalised and mapped back.
TEST(MatrixPCA2, FewerRowsThanColumnsGivesUnitAxes)
{
    // The rows have squared lengths 15 and 22 and dot product -5, so the 2 x 2 product has
    // eigenvalues of about 24.6 and 12.4, and the shares are about 0.665 and 0.335.
    Mat input = makeMatrix(2, 5, {1, 2, 0, -1, 3, 0, 1, 4, 1, -2});
    Mat evec = makeMatrix(2, 5);
    Vec ev = makeVector(2);
    ASSERT_EQ(arMatrixPCA2(input.get(), evec.get(), ev.get()), 0);
    expect_orthonormal_rows(evec.get(), 2, 1e-12);
    EXPECT_GE(ev->v[0], ev->v[1]);
    EXPECT_NEAR(ev->v[0] + ev->v[1], 1.0, 1e-15);

    // Each axis v is an eigenvector of X^T X: |X v|^2 over all axes is the total variance.
    const double total = dot(input.get(), 0, 0) + dot(input.get(), 1, 1);
    for (int a = 0; a < 2; a++) {
        double projected = 0.0;
        for (int r = 0; r < 2; r++) {
            double p = 0.0;
            for (int j = 0; j < 5; j++) p += input->m[r * 5 + j] * evec->m[a * 5 + j];
            projected += p * p;
        }
        EXPECT_NEAR(projected / total, ev->v[a], 1e-12) << a;
    }
}

// Equal eigenvalues stay in the order the iteration leaves them: a later one moves up
// only when strictly larger.
TEST(MatrixPCA2, EqualEigenvaluesKeepTheirOrder)
{
    // The product of the transpose with the matrix is diag(1, 4, 4), with trace 9. The smallest
    // value comes first and has to move last, while the two fours must keep the second axis ahead
    // of the third.
    Mat input = makeMatrix(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 2});
    Mat evec = makeMatrix(3, 3);
    Vec ev = makeVector(3);
    ASSERT_EQ(arMatrixPCA2(input.get(), evec.get(), ev.get()), 0);
    EXPECT_EQ(row_of(evec.get(), 0), (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(row_of(evec.get(), 1), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(row_of(evec.get(), 2), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(values(ev.get()), (std::vector<double>{4.0 / 9, 4.0 / 9, 1.0 / 9}));
}

// Samples that do not spread (all the same point, or rows of zeros) give no axis,
// and neither do samples whose spread overflows when squared: both analyses fail
// and leave zeros, which say "no spread", where shares of a zero or infinite total
// would be NaN.
TEST(MatrixPCA, SamplesWithoutAFiniteSpreadFailWithZeroValues)
{
    const std::vector<double> zeros(10, 0.0);
    // Squares of 1e200 would be 1e400, beyond the largest double of about 1.8e308, so the total
    // becomes infinite although each sample is finite.
    const struct {
        const char *what;
        bool centred;   // arMatrixPCA; otherwise arMatrixPCA2 on the raw rows
        int row, clm;
        std::vector<double> samples;
    } cases[] = {
        {"one point three times", true, 3, 2, {3, -2, 3, -2, 3, -2}},
        {"one point twice, fewer samples than dimensions", true, 2, 5, {1, 2, 3, 4, 5, 1, 2, 3, 4, 5}},
        {"rows of zeros", false, 3, 2, {0, 0, 0, 0, 0, 0}},
        {"rows of zeros, fewer than dimensions", false, 2, 5, zeros},
        {"a spread whose square overflows", true, 2, 2, {-1e200, 0, 1e200, 0}},
        {"rows whose squares overflow", false, 2, 3, {1e200, 0, 0, 0, 1e200, 0}},
    };
    for (const auto &c : cases) {
        const int axes = std::min(c.row, c.clm);
        Mat input = makeMatrix(c.row, c.clm, c.samples);
        // The outputs start at 5.0, so the zeros expected below must have been written by the
        // failing call. This differs from bad sizes and samples that are not finite, which leave
        // outputs as they were.
        Mat evec = makeMatrix(axes, c.clm, std::vector<double>(axes * c.clm, 5.0));
        Vec ev = makeVector(axes, 5.0), mean = makeVector(c.clm);
        const int status = c.centred ? arMatrixPCA(input.get(), evec.get(), ev.get(), mean.get())
                                     : arMatrixPCA2(input.get(), evec.get(), ev.get());
        EXPECT_EQ(status, -1) << c.what;
        EXPECT_EQ(values(ev.get()), std::vector<double>(axes, 0.0)) << c.what;
        for (int i = 0; i < axes; i++)
            EXPECT_EQ(row_of(evec.get(), i), std::vector<double>(c.clm, 0.0)) << c.what << ", axis " << i;
    }
}

// 1 + 1e16 rounds to 1e16, so the cross term 1 + 1e16 - 1e16 of the first two samples
// is 0 only when summed in order; summed otherwise it turns the axes by 45 degrees.
TEST(MatrixPCA2, ProductSumsEachElementInSampleOrder)
{
    // Read as four samples of five values. The squared lengths round to 2e16, 2e16, 1e16 and 1e16,
    // total 6e16, which gives the shares 1/3, 1/3, 1/6 and 1/6.
    const std::vector<double> rows = {1, 1e8, 1e8, 0, 0,    1, 1e8, -1e8, 0, 0,
                                      0, 0, 0, 1e8, 0,      0, 0, 0, 0, 1e8};
    const std::vector<double> expected_ev = {1.0 / 3, 1.0 / 3, 1.0 / 6, 1.0 / 6};

    Mat wide = makeMatrix(4, 5, rows);
    Mat wide_axes = makeMatrix(4, 5);
    Vec ev = makeVector(4);
    ASSERT_EQ(arMatrixPCA2(wide.get(), wide_axes.get(), ev.get()), 0);
    EXPECT_EQ(values(ev.get()), expected_ev);
    // With a diagonal product, mapping an axis back yields the sample row itself over the square
    // root of its eigenvalue. The comparison is exact, so multiplying by the reciprocal matters:
    // dividing could round differently.
    const double scales[] = {1 / std::sqrt(2e16), 1 / std::sqrt(2e16), 1 / std::sqrt(1e16), 1 / std::sqrt(1e16)};
    for (int i = 0; i < 4; i++) {
        std::vector<double> axis = row_of(wide.get(), i);
        for (double &x : axis) x *= scales[i];
        EXPECT_EQ(row_of(wide_axes.get(), i), axis) << i;
    }

    // The transpose of the same data has more rows than columns, so the same 4 x 4 product now
    // arises from columns and its eigenvectors are the axes directly, with no mapping back. They
    // must be exact unit vectors.
    Mat tall = makeMatrix(5, 4);
    for (int r = 0; r < 5; r++) {
        for (int c = 0; c < 4; c++) tall->m[r * 4 + c] = rows[c * 5 + r];
    }
    Mat tall_axes = makeMatrix(4, 4);
    ASSERT_EQ(arMatrixPCA2(tall.get(), tall_axes.get(), ev.get()), 0);
    EXPECT_EQ(values(ev.get()), expected_ev);
    for (int i = 0; i < 4; i++) {
        std::vector<double> unit(4, 0.0);
        unit[i] = 1.0;
        EXPECT_EQ(row_of(tall_axes.get(), i), unit) << i;
    }
}

// The template store's case: 50 templates x 4 rotations of 768 samples.
TEST(MatrixPCA2, TemplateSizedInputGivesOrthonormalAxes)
{
    // With fewer rows than columns there are 200 axes, so the check below covers 20100 pairs of
    // rows, diagonal included.
    constexpr int kRows = 200, kClm = 768;
    Mat input = random_matrix(kRows, kClm, 42);
    Mat evec = makeMatrix(kRows, kClm);
    Vec ev = makeVector(kRows);
    ASSERT_EQ(arMatrixPCA2(input.get(), evec.get(), ev.get()), 0);
    // Off-diagonals left below the relative deflation limit of 1e-6 bound how far
    // the mapped axes can stray from orthogonality.
    expect_orthonormal_rows(evec.get(), kRows, 1e-5);
    double sum = ev->v[0];
    for (int i = 1; i < kRows; i++) {
        sum += ev->v[i];
        EXPECT_GE(ev->v[i - 1], ev->v[i]) << i;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(VecHousehold, ReflectsOntoTheFirstAxis)
{
    // For (3, 4) the reflected vector is (-5, 0), and x minus it is (8, 4), with squared length
    // 80. Dividing by sqrt(40) makes the squared length 2, so the reflection is simply I - u u^T.
    const double scale = 1.0 / std::sqrt(40.0);
    const struct {
        std::vector<double> x, householder;
        // The return value: the first coordinate after reflection. Its sign is opposite to that of
        // x[0], so subtracting it adds magnitudes and loses no digits; a zero vector gives 0 and
        // stays zero.
        double              first;
    } cases[] = {
        {{3, 4}, {8 * scale, 4 * scale}, -5},
        {{-3, 4}, {-8 * scale, 4 * scale}, 5},
        {{0, 0, 0}, {0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        std::vector<double> x = c.x;
        // The ARVec is a view of x's storage, so the call replaces x with the Householder vector
        // in place.
        ARVec v{x.data(), static_cast<int>(x.size())};
        EXPECT_EQ(arVecHousehold(&v), c.first);
        EXPECT_EQ(x, c.householder);
    }
}

TEST(VecTridiagonalize, TwoByTwoNeedsNoReflection)
{
    // The result must show 1.5 in e and no trace of -7. The matrix is then overwritten with the
    // basis, here the identity.
    Mat a = makeMatrix(2, 2, {3, 1.5, -7, 2});   // the lower triangle is never read
    Vec d = makeVector(2), e = makeVector(1);
    ASSERT_EQ(arVecTridiagonalize(a.get(), d.get(), e.get()), 0);
    EXPECT_EQ(values(d.get()), (std::vector<double>{3, 2}));
    EXPECT_EQ(e->v[0], 1.5);
    EXPECT_EQ(row_of(a.get(), 0), (std::vector<double>{1, 0}));
    EXPECT_EQ(row_of(a.get(), 1), (std::vector<double>{0, 1}));
}

TEST(VecTridiagonalize, BasisReducesTheMatrix)
{
    constexpr int n = 6;
    Mat sym = random_matrix(n, n, 5);
    for (int i = 0; i < n; i++) {
        // Only the upper triangle is read by the routine, but the product below uses both halves,
        // so the lower one has to mirror it.
        for (int j = 0; j < i; j++) sym->m[i * n + j] = sym->m[j * n + i];
    }
    // The routine replaces its matrix with the basis, so it works on a duplicate and sym keeps the
    // values to check against.
    Mat q(arMatrixAllocDup(sym.get()));
    Vec d = makeVector(n), e = makeVector(n - 1);
    ASSERT_EQ(arVecTridiagonalize(q.get(), d.get(), e.get()), 0);
    expect_orthonormal_rows(q.get(), n, 1e-12);

    // (Q A Q^T)(r, c) against the tridiagonal matrix of d and e.
    for (int r = 0; r < n; r++) {
        for (int c = 0; c < n; c++) {
            double s = 0.0;
            for (int i = 0; i < n; i++) {
                for (int j = 0; j < n; j++) s += q->m[r * n + i] * sym->m[i * n + j] * q->m[c * n + j];
            }
            // Element e[i] couples basis rows i and i + 1, so (2, 3) and (3, 2) both expect e[2].
            // Anything further from the diagonal must vanish.
            const double expected = r == c ? d->v[r] : (std::abs(r - c) == 1 ? e->v[std::min(r, c)] : 0.0);
            EXPECT_NEAR(s, expected, 1e-9) << r << "," << c;
        }
    }
}

TEST(VecTridiagonalize, MismatchedSizesFail)
{
    // For n columns, d needs n elements and e needs n - 1. The first case sizes both correctly for
    // 4 columns, so only the shape of the matrix can make it fail.
    const struct {
        const char *name;
        int row, clm, d, e;
    } cases[] = {
        {"not square", 3, 4, 4, 3},
        {"d too short", 3, 3, 2, 2},
        {"e as long as d", 3, 3, 3, 3},
    };
    for (const auto &c : cases) {
        Mat a = makeMatrix(c.row, c.clm, std::vector<double>(c.row * c.clm, 2.0));
        Vec d = makeVector(c.d, 9.0), e = makeVector(c.e, 9.0);
        EXPECT_EQ(arVecTridiagonalize(a.get(), d.get(), e.get()), -1) << c.name;
        EXPECT_EQ(values(d.get()), std::vector<double>(c.d, 9.0)) << c.name;
        EXPECT_EQ(row_of(a.get(), 0), std::vector<double>(c.clm, 2.0)) << c.name;
    }
}

}  // namespace
