// Adapts camera parameters calibrated at one image size to another.
#include <AR/param.h>

#include "arFinite.h"

namespace {

bool finiteCamera(const double mat[3][4], const double dist_factor[4])
{
    return velmora::allFinite(&mat[0][0], 12) && velmora::allFinite(dist_factor, 4);
}

// Rows 0 and 1 of the projection scale with the image; row 2 does not.
void scaleProjection(const double source[3][4], double scale, double dest[3][4])
{
    for (int i = 0; i < 4; i++) {
        dest[0][i] = source[0][i] * scale;
        dest[1][i] = source[1][i] * scale;
        dest[2][i] = source[2][i];
    }
}

// Dividing the coefficient by scale^2 keeps the distortion of a scene point.
void scaleDistortion(const double source[4], double scale, double dest[4])
{
    dest[0] = source[0] * scale;
    dest[1] = source[1] * scale;
    dest[2] = source[2] / (scale * scale);
    dest[3] = source[3];
}

}  // namespace

// Only the width ratio scales both axes. The result is built aside, so newparam
// may be the source record itself; a camera whose numbers the rescaling would
// overflow is refused (-1) and newparam left as it was.
int arParamChangeSize(ARParam *source, int xsize, int ysize, ARParam *newparam)
{
    const double scale = static_cast<double>(xsize) / static_cast<double>(source->xsize);
    ARParam result;
    result.xsize = xsize;
    result.ysize = ysize;
    scaleProjection(source->mat, scale, result.mat);
    scaleDistortion(source->dist_factor, scale, result.dist_factor);
    if (!finiteCamera(result.mat, result.dist_factor)) return -1;
    *newparam = result;
    return 0;
}

int arsParamChangeSize(ARSParam *source, int xsize, int ysize, ARSParam *newparam)
{
    const double scale = static_cast<double>(xsize) / static_cast<double>(source->xsize);
    ARSParam result;
    result.xsize = xsize;
    result.ysize = ysize;
    scaleProjection(source->matL, scale, result.matL);
    scaleProjection(source->matR, scale, result.matR);
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) result.matL2R[j][i] = source->matL2R[j][i];
    scaleDistortion(source->dist_factorL, scale, result.dist_factorL);
    scaleDistortion(source->dist_factorR, scale, result.dist_factorR);
    if (!finiteCamera(result.matL, result.dist_factorL) ||
        !finiteCamera(result.matR, result.dist_factorR)) {
        return -1;
    }
    *newparam = result;
    return 0;
}
