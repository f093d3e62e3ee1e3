/*
 * Checks the matrix and vector routines on small inputs with hand-worked results and on random
 * matrices, covering status codes, shapes and what a refused call leaves behind. Inputs are built
 * as owning Mat handles, passed to the library as raw pointers and read back as plain vectors.
 * Results that come out exact in binary are compared for equality; the random inversions get a
 * tolerance.
 */
#include <AR/matrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "matrix_values.h"

namespace {

using Mat = velmora::MatOwner;
using velmora::makeMatrix;

Mat filled(int row, int clm, double value)
{
    return makeMatrix(row, clm, std::vector<double>(row * clm, value));
}

// Copies the elements out in row-major order. Comparing doubles treats -0.0 as 0.0, so the sign of
// a zero does not matter.
std::vector<double> elements(const ARMat *m)
{
    return std::vector<double>(m->m, m->m + m->row * m->clm);
}

// A random matrix kept well-conditioned by a dominant diagonal.
Mat well_conditioned(int n, unsigned seed)
{
    Mat m = velmora::randomMatrix(n, n, -1.0, 1.0, seed);
    // Adding n to the diagonal outweighs the other n - 1 entries of the row, drawn between -1 and
    // 1. In the flat array the diagonal of a 3 x 3 matrix sits at 0, 4 and 8.
    for (int r = 0; r < n; r++) m->m[r * n + r] += n;
    return m;
}

TEST(MatrixAlloc, NonPositiveSizesGiveNull)
{
    const int sizes[][2] = {{0, 3}, {3, 0}, {0, 0}, {-1, 2}, {2, -5}};
    for (const auto &s : sizes) {
        EXPECT_EQ(arMatrixAlloc(s[0], s[1]), nullptr) << s[0] << " x " << s[1];
    }
    EXPECT_EQ(arVecAlloc(0), nullptr);
    EXPECT_EQ(arVecAlloc(-4), nullptr);

    Mat m(arMatrixAlloc(2, 7));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->row, 2);
    EXPECT_EQ(m->clm, 7);
    ARVec *v = arVecAlloc(5);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->clm, 5);
    EXPECT_EQ(arVecFree(v), 0);
}

struct InverseCase {
    const char         *name;
    int                 n;
    std::vector<double> input;
    std::vector<double> inverse;
};

TEST(MatrixSelfInv, ExactInverses)
{
    // Reciprocals such as 0.5 and 0.125 are exact in binary, so no tolerance is needed. A zero in
    // the top left corner forces a row exchange. The permutation case maps (x, y, z) to (2z, 4x,
    // 8y).
    const InverseCase cases[] = {
        {"diagonal", 2, {2, 0, 0, 4}, {0.5, 0, 0, 0.25}},
        {"row exchange", 2, {0, 1, 1, 0}, {0, 1, 1, 0}},
        {"one by one", 1, {4}, {0.25}},
        {"pivot just above the limit", 2, {1.0000001e-10, 0, 0, 1}, {1.0 / 1.0000001e-10, 0, 0, 1}},
        {"permutation of three", 3, {0, 0, 2, 4, 0, 0, 0, 8, 0}, {0, 0.25, 0, 0, 0, 0.125, 0.5, 0, 0}},
    };
    for (const auto &c : cases) {
        Mat m = makeMatrix(c.n, c.n, c.input);
        EXPECT_EQ(arMatrixSelfInv(m.get()), 0) << c.name;
        EXPECT_EQ(elements(m.get()), c.inverse) << c.name;
    }
}

TEST(MatrixSelfInv, SingularOrUnusableMatricesFail)
{
    // The limit itself still counts as singular: 1e-10 fails here while 1.0000001e-10 inverts in
    // the test above, and -1e-10 shows that the sign is ignored. In the two oblong cases the
    // leading 2 x 2 block is the identity, so the shape alone has to cause the failure.
    const struct {
        const char         *name;
        int                 row, clm;
        std::vector<double> input;
    } cases[] = {
        {"rank one", 2, 2, {1, 2, 2, 4}},
        {"first pivot exactly at the limit", 2, 2, {1e-10, 0, 0, 1}},
        {"last pivot exactly at the limit", 2, 2, {1, 0, 0, 1e-10}},
        {"one by one zero", 1, 1, {0}},
        {"one by one at the limit", 1, 1, {-1e-10}},
        {"more columns than rows", 2, 3, {1, 0, 0, 0, 1, 0}},
        {"more rows than columns", 3, 2, {1, 0, 0, 1, 0, 0}},
    };
    for (const auto &c : cases) {
        Mat m = makeMatrix(c.row, c.clm, c.input);
        EXPECT_EQ(arMatrixSelfInv(m.get()), -1) << c.name;
    }
    ARMat empty{nullptr, 0, 0};
    EXPECT_EQ(arMatrixSelfInv(&empty), -1);
}

// One number that is not finite, anywhere in a matrix that is otherwise easy to
// invert, makes it singular: NaN fails every comparison with the pivot limit,
// and infinity leaves NaN behind in the elimination.
TEST(MatrixSelfInv, MatricesWithNumbersThatAreNotFiniteFail)
{
    const double kNotFinite[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    for (int n : {1, 2, 3, 4, 6}) {
        for (int at = 0; at < n * n; at++) {
            for (double bad : kNotFinite) {
                // Inversion works in place, so each trial rebuilds its matrix. The seed depends on
                // n alone, which leaves the position and the bad value as the only differences
                // between trials of one size.
                Mat m = well_conditioned(n, 99u + n);
                m->m[at] = bad;
                EXPECT_EQ(arMatrixSelfInv(m.get()), -1) << n << " x " << n << ", " << bad
                                                        << " at " << at;
            }
        }
    }
}

TEST(MatrixSelfInv, OneByOneFailureLeavesTheElement)
{
    // Writing 1 / 0 before testing the pivot would leave infinity here.
    Mat m = makeMatrix(1, 1, {0.0});
    EXPECT_EQ(arMatrixSelfInv(m.get()), -1);
    EXPECT_EQ(m->m[0], 0.0);
}

// Sizes the library inverts, and one past the fixed permutation table.
TEST(MatrixSelfInv, RandomMatrixTimesInverseIsIdentity)
{
    for (int n : {3, 4, 8, 51, 64}) {
        Mat a = well_conditioned(n, 1234u + n);
        Mat inv(arMatrixAllocDup(a.get()));
        ASSERT_EQ(arMatrixSelfInv(inv.get()), 0) << n;
        Mat product(arMatrixAllocMul(a.get(), inv.get()));
        ASSERT_NE(product, nullptr);
        for (int r = 0; r < n; r++) {
            for (int c = 0; c < n; c++) {
                EXPECT_NEAR(product->m[r * n + c], r == c ? 1.0 : 0.0, 1e-13) << n << ": " << r << "," << c;
            }
        }
    }
}

TEST(MatrixMul, ProductOfKnownMatrices)
{
    Mat a = makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    Mat b = makeMatrix(3, 2, {7, 8, 9, 10, 11, 12});
    // Filling dest with -1 exposes a sum that starts from the old contents: the first element is
    // 1*7 + 2*9 + 3*11 = 58, and would come out as 57.
    Mat dest = filled(2, 2, -1);
    EXPECT_EQ(arMatrixMul(dest.get(), a.get(), b.get()), 0);
    EXPECT_EQ(elements(dest.get()), (std::vector<double>{58, 64, 139, 154}));
}

// Each element is summed from the first term on: 1e16 + 1 rounds back to 1e16.
TEST(MatrixMul, SumsTermsInOrder)
{
    // The exact sum is 1, and adding the two large terms first would give it; from left to right
    // the 1 is lost and 0 remains.
    Mat a = makeMatrix(1, 3, {1e16, 1, -1e16});
    Mat b = makeMatrix(3, 1, {1, 1, 1});
    Mat dest = filled(1, 1, 5);
    EXPECT_EQ(arMatrixMul(dest.get(), a.get(), b.get()), 0);
    EXPECT_EQ(dest->m[0], 0.0);
}

TEST(MatrixMul, SizeMismatchLeavesDestUnchanged)
{
    // Sizes are rows then columns of a, b and dest. In the last two cases a 2 x 3 times a 3 x 2
    // gives 2 x 2, so only dest is wrong.
    const struct {
        const char *name;
        int ar, ac, br, bc, dr, dc;
    } cases[] = {
        {"inner sizes differ", 2, 3, 2, 3, 2, 3},
        {"dest rows wrong", 2, 3, 3, 2, 3, 2},
        {"dest columns wrong", 2, 3, 3, 2, 2, 3},
    };
    for (const auto &c : cases) {
        Mat a = filled(c.ar, c.ac, 1);
        Mat b = filled(c.br, c.bc, 1);
        Mat dest = filled(c.dr, c.dc, 7);
        EXPECT_EQ(arMatrixMul(dest.get(), a.get(), b.get()), -1) << c.name;
        EXPECT_EQ(elements(dest.get()), std::vector<double>(c.dr * c.dc, 7)) << c.name;
        Mat product(arMatrixAllocMul(a.get(), b.get()));
        EXPECT_EQ(product == nullptr, c.ac != c.br) << c.name;
    }
}

TEST(MatrixAllocMul, ShapeComesFromTheOperands)
{
    // The rows of a pick the first row of b, the second, and their sum, so the last row is 1+5,
    // 2+6, 3+7, 4+8.
    Mat a = makeMatrix(3, 2, {1, 0, 0, 1, 1, 1});
    Mat b = makeMatrix(2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
    Mat p(arMatrixAllocMul(a.get(), b.get()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->row, 3);
    EXPECT_EQ(p->clm, 4);
    EXPECT_EQ(elements(p.get()), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 6, 8, 10, 12}));
}

TEST(MatrixDup, CopiesOnlyBetweenEqualShapes)
{
    Mat source = makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    Mat same = filled(2, 3, 0);
    EXPECT_EQ(arMatrixDup(same.get(), source.get()), 0);
    EXPECT_EQ(elements(same.get()), elements(source.get()));

    // An equal element count is not enough: 3 x 2 is refused as a target for 2 x 3, and its nines
    // must survive.
    Mat turned = filled(3, 2, 9);
    EXPECT_EQ(arMatrixDup(turned.get(), source.get()), -1);
    EXPECT_EQ(elements(turned.get()), std::vector<double>(6, 9));

    Mat copy(arMatrixAllocDup(source.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->m, source->m);
    EXPECT_EQ(copy->row, 2);
    EXPECT_EQ(elements(copy.get()), elements(source.get()));
}

TEST(VecInnerproduct, SumsInOrderAndEmptyIsZero)
{
    std::vector<double> x = {1e16, 1, -1e16}, ones = {1, 1, 1}, y = {4, 5, 6};
    ARVec vx{x.data(), 3}, vones{ones.data(), 3}, vy{y.data(), 3};
    EXPECT_EQ(arVecInnerproduct(&vx, &vones), 0.0);
    EXPECT_EQ(arVecInnerproduct(&vones, &vy), 15.0);
    ARVec empty{nullptr, 0};
    EXPECT_EQ(arVecInnerproduct(&empty, &empty), 0.0);
}

// A mismatch is said on standard error and the process goes on with NaN, a
// value no two finite vectors give and that every finiteness check refuses.
TEST(VecInnerproduct, LengthMismatchSaysSoAndGivesNaN)
{
    std::vector<double> x = {1, 2, 3};
    ARVec three{x.data(), 3}, two{x.data(), 2};
    const struct {
        ARVec *x, *y;
        const char *message;
    } cases[] = {
        {&three, &two, "arVecInnerproduct: vector lengths differ (3 and 2)\n"},
        {&two, &three, "arVecInnerproduct: vector lengths differ (2 and 3)\n"},
    };
    for (const auto &c : cases) {
        ::testing::internal::CaptureStderr();
        const double result = arVecInnerproduct(c.x, c.y);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        // NaN compares unequal even to itself, so an equality check could not pass here.
        EXPECT_TRUE(std::isnan(result)) << result;
    }
}

}  // namespace
