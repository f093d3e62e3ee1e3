// Inner product of two vectors of equal length.
#include <AR/matrix.h>

#include <cstdio>
#include <cstdlib>

double arVecInnerproduct(ARVec *x, ARVec *y)
{
    // Every caller passes equal lengths; a mismatch is a programming error, so stop loudly.
    if (x->clm != y->clm) {
        std::fprintf(stderr, "arVecInnerproduct: vector lengths differ (%d and %d)\n",
                     x->clm, y->clm);
        std::exit(EXIT_FAILURE);
    }
    double result = 0.0;
    for (int i = 0; i < x->clm; i++) result += x->v[i] * y->v[i];
    return result;
}
