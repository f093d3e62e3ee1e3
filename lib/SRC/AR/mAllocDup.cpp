// A new matrix holding a copy of another.
#include <AR/matrix.h>

ARMat *arMatrixAllocDup(ARMat *source)
{
    ARMat *dest = arMatrixAlloc(source->row, source->clm);
    if (dest == nullptr) return nullptr;
    if (arMatrixDup(dest, source) < 0) {
        arMatrixFree(dest);
        return nullptr;
    }
    return dest;
}
