// Inner product of two vectors of equal length.
#include <AR/matrix.h>

#include <cstdio>
#include <limits>

double arVecInnerproduct(ARVec *x, ARVec *y)
{
    // Every caller in the library passes equal lengths, so a mismatch is a caller's
    // mistake: said once, and answered with NaN rather than a sum that could be
    // taken for a true one (any finite value, -1 too, can be an inner product).
    if (x->clm != y->clm) {
        std::fprintf(stderr, "arVecInnerproduct: vector lengths differ (%d and %d)\n",
                     x->clm, y->clm);
        return std::numeric_limits<double>::quiet_NaN();
    }
    double result = 0.0;
    for (int i = 0; i < x->clm; i++) result += x->v[i] * y->v[i];
    return result;
}
