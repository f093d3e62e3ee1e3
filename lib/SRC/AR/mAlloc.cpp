// Allocation of a heap matrix: the record and its element array, released by arMatrixFree.
#include <AR/matrix.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

ARMat *arMatrixAlloc(int row, int clm)
{
    if (row <= 0 || clm <= 0) return nullptr;          // an empty matrix has no use
    const std::size_t count = static_cast<std::size_t>(row) * static_cast<std::size_t>(clm);
    if (count > SIZE_MAX / sizeof(double)) return nullptr;

    auto *m = static_cast<ARMat *>(std::malloc(sizeof(ARMat)));
    if (m == nullptr) return nullptr;
    m->m = static_cast<double *>(std::malloc(count * sizeof(double)));
    if (m->m == nullptr) {
        std::free(m);
        return nullptr;
    }
    m->row = row;
    m->clm = clm;
    return m;
}
