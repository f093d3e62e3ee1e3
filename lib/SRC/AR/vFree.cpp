// Release of a vector made by arVecAlloc.
#include <AR/matrix.h>

#include <cstdlib>

int arVecFree(ARVec *v)
{
    std::free(v->v);
    std::free(v);
    return 0;
}
