// Adapts camera parameters calibrated at one image size to another.
#include <AR/param.h>

namespace {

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

// Only the width ratio scales both axes. The scale is taken before anything is
// written, so newparam may be the source record itself.
int arParamChangeSize(ARParam *source, int xsize, int ysize, ARParam *newparam)
{
    const double scale = static_cast<double>(xsize) / static_cast<double>(source->xsize);
    newparam->xsize = xsize;
    newparam->ysize = ysize;
    scaleProjection(source->mat, scale, newparam->mat);
    scaleDistortion(source->dist_factor, scale, newparam->dist_factor);
    return 0;
}

int arsParamChangeSize(ARSParam *source, int xsize, int ysize, ARSParam *newparam)
{
    const double scale = static_cast<double>(xsize) / static_cast<double>(source->xsize);
    newparam->xsize = xsize;
    newparam->ysize = ysize;
    scaleProjection(source->matL, scale, newparam->matL);
    scaleProjection(source->matR, scale, newparam->matR);
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) newparam->matL2R[j][i] = source->matL2R[j][i];
    scaleDistortion(source->dist_factorL, scale, newparam->dist_factorL);
    scaleDistortion(source->dist_factorR, scale, newparam->dist_factorR);
    return 0;
}
