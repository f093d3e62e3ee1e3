// Copy of one matrix into another of the same shape.
#include <AR/matrix.h>

#include <cstddef>

int arMatrixDup(ARMat *dest, ARMat *source)
{
    if (dest->row != source->row || dest->clm != source->clm) return -1;
    const std::size_t count = static_cast<std::size_t>(source->row) * source->clm;
    for (std::size_t i = 0; i < count; i++) dest->m[i] = source->m[i];
    return 0;
}
