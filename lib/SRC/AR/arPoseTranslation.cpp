// The least-squares translation of the pose fit on fixed-size stack storage:
// the normal equations summed point by point, term for term in the order of
// the general matrix product, so the result matches it bit for bit.
#include "arMatrixView.h"
#include "arPose.h"

namespace {

constexpr int kUnknowns = 3;   // tx, ty, tz

using Square = velmora::MatrixStorage<kUnknowns, kUnknowns>;
using Column = velmora::MatrixStorage<kUnknowns, 1>;

// Adds the equation row a . t = c to the sums of A^T A and A^T c, each term
// as the general product forms it: the transposed factor first.
void addEquation(const Column &a, double c, Square &ata, Column &atc)
{
    for (int r = 0; r < kUnknowns; r++) {
        for (int k = 0; k < kUnknowns; k++) ata[r * kUnknowns + k] += a[r] * a[k];
        atc[r] += a[r] * c;
    }
}

}  // namespace

namespace velmora {

bool solveTranslation(const double rot[3][3], const double (*pos2d)[2], const double (*pos3d)[3],
                      int num, const double cpara[3][4], double trans[3])
{
    const double c00 = cpara[0][0], c01 = cpara[0][1], c02 = cpara[0][2];
    const double c11 = cpara[1][1], c12 = cpara[1][2];
    Square ata{};   // every sum starts at +0.0, as in the general product
    Column atc{};
    for (int j = 0; j < num; j++) {
        const double x = pos2d[j][0], y = pos2d[j][1];
        const double *p = pos3d[j];
        const double wx = rot[0][0] * p[0] + rot[0][1] * p[1] + rot[0][2] * p[2];
        const double wy = rot[1][0] * p[0] + rot[1][1] * p[1] + rot[1][2] * p[2];
        const double wz = rot[2][0] * p[0] + rot[2][1] * p[1] + rot[2][2] * p[2];
        addEquation({c00, c01, c02 - x}, wz * x - c00 * wx - c01 * wy - c02 * wz, ata, atc);
        addEquation({0.0, c11, c12 - y}, wz * y - c11 * wy - c12 * wz, ata, atc);
    }
    // The 3 x 3 inversion and product are the library's own, on views of the
    // sums: the same pivots, the same singular verdict, no allocation.
    ARMat inverse = matrixView<kUnknowns, kUnknowns>(ata);
    if (arMatrixSelfInv(&inverse) < 0) return false;
    ARMat  rhs = matrixView<kUnknowns, 1>(atc);
    Column solved;
    ARMat  out = matrixView<kUnknowns, 1>(solved);
    arMatrixMul(&out, &inverse, &rhs);
    for (int k = 0; k < kUnknowns; k++) trans[k] = solved[k];
    return true;
}

}  // namespace velmora
