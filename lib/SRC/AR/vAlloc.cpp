// Allocation of a heap vector: the record and its element array, released by arVecFree.
#include <AR/matrix.h>

#include <cstddef>
#include <cstdlib>

ARVec *arVecAlloc(int clm)
{
    if (clm <= 0) return nullptr;                      // an empty vector has no use
    auto *v = static_cast<ARVec *>(std::malloc(sizeof(ARVec)));
    if (v == nullptr) return nullptr;
    v->v = static_cast<double *>(std::malloc(static_cast<std::size_t>(clm) * sizeof(double)));
    if (v->v == nullptr) {
        std::free(v);
        return nullptr;
    }
    v->clm = clm;
    return v;
}
