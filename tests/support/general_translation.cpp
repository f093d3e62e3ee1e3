// The pose fit's translation through the library's general heap matrices,
// the reference of its stack solve.
#include "general_translation.h"

#include <AR/matrix.h>

#include <cstring>
#include <memory>

namespace velmora {
namespace {

// Frees the matrices on every return path; unique_ptr does not call it for a null pointer.
struct MatrixDelete {
    void operator()(ARMat *m) const { arMatrixFree(m); }
};
using Matrix = std::unique_ptr<ARMat, MatrixDelete>;

}  // namespace

bool generalTranslation(const double rot[3][3], const double (*pos2d)[2], const double (*pos3d)[3],
                        int num, const double cpara[3][4], double trans[3])
{
    // Each point gives two equations in the three unknowns of trans, so at least two points are
    // needed.
    const int rows = 2 * num;
    Matrix a(arMatrixAlloc(rows, 3)), b(arMatrixAlloc(3, rows)), c(arMatrixAlloc(rows, 1));
    Matrix d(arMatrixAlloc(3, 3)), e(arMatrixAlloc(3, 1)), f(arMatrixAlloc(3, 1));
    if (!a || !b || !c || !d || !e || !f) return false;
    for (int j = 0; j < num; j++) {
        const double x = pos2d[j][0], y = pos2d[j][1];
        const double *p = pos3d[j];
        const double wx = rot[0][0] * p[0] + rot[0][1] * p[1] + rot[0][2] * p[2];
        const double wy = rot[1][0] * p[0] + rot[1][1] * p[1] + rot[1][2] * p[2];
        const double wz = rot[2][0] * p[0] + rot[2][1] * p[1] + rot[2][2] * p[2];
        // Comes from multiplying x = (cpara row 0 * (w + t)) / (wz + tz) by its denominator and
        // moving the t terms to the left. With focal length 700, centre 320, no skew, w = 0 and x
        // = 390, the row reads 700 tx - 70 tz = 0.
        const double row[2][3] = {{cpara[0][0], cpara[0][1], cpara[0][2] - x},
                                  {0.0, cpara[1][1], cpara[1][2] - y}};
        std::memcpy(a->m + 6 * j, row, sizeof row);
        c->m[2 * j]     = wz * x - cpara[0][0] * wx - cpara[0][1] * wy - cpara[0][2] * wz;
        c->m[2 * j + 1] = wz * y - cpara[1][1] * wy - cpara[1][2] * wz;
    }
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < 3; k++) b->m[k * rows + r] = a->m[r * 3 + k];
    // Least squares through the normal equations: d = b * a and e = b * c, with b the transpose of
    // a.
    arMatrixMul(d.get(), b.get(), a.get());
    arMatrixMul(e.get(), b.get(), c.get());
    // On failure trans is left unwritten.
    if (arMatrixSelfInv(d.get()) < 0) return false;
    arMatrixMul(f.get(), d.get(), e.get());
    std::memcpy(trans, f->m, 3 * sizeof(double));
    return true;
}

}  // namespace velmora
