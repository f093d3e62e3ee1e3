// A new matrix holding the product of two others.
#include <AR/matrix.h>

ARMat *arMatrixAllocMul(ARMat *a, ARMat *b)
{
    ARMat *dest = arMatrixAlloc(a->row, b->clm);
    if (dest == nullptr) return nullptr;
    if (arMatrixMul(dest, a, b) < 0) {
        arMatrixFree(dest);
        return nullptr;
    }
    return dest;
}
