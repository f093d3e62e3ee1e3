// Release of a matrix made by arMatrixAlloc.
#include <AR/matrix.h>

#include <cstdlib>

int arMatrixFree(ARMat *m)
{
    std::free(m->m);
    std::free(m);
    return 0;
}
