// Householder vector of a vector, made in place.
#include <AR/matrix.h>

#include <cmath>

// Afterwards I - x x^T maps the original x onto (returned value, 0, ..., 0).
double arVecHousehold(ARVec *x)
{
    double s = std::sqrt(arVecInnerproduct(x, x));
    if (s != 0.0) {
        if (x->v[0] < 0) s = -s;
        x->v[0] += s;
        const double scale = 1.0 / std::sqrt(s * x->v[0]);
        for (int i = 0; i < x->clm; i++) x->v[i] *= scale;
    }
    return -s;
}
