// Matrix product into a caller's matrix of the right shape.
#include <AR/matrix.h>

#include <cstddef>

int arMatrixMul(ARMat *dest, ARMat *a, ARMat *b)
{
    if (a->clm != b->row || dest->row != a->row || dest->clm != b->clm) return -1;

    // Each element is summed in place from i = 0 upward; dest must not share storage with a or b.
    const std::size_t bclm = static_cast<std::size_t>(b->clm);
    for (int r = 0; r < dest->row; r++) {
        const double *arow = a->m + static_cast<std::size_t>(r) * a->clm;
        double *drow = dest->m + static_cast<std::size_t>(r) * dest->clm;
        for (int c = 0; c < dest->clm; c++) {
            drow[c] = 0.0;
            for (int i = 0; i < a->clm; i++) drow[c] += arow[i] * b->m[i * bclm + c];
        }
    }
    return 0;
}
