// Printing of camera records on standard output.
#include <AR/param.h>

#include <cstdio>

namespace {

constexpr char kRule[] = "--------------------------------------";

void printMatrix(const double mat[3][4])
{
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 4; i++) std::printf("%7.5f ", mat[j][i]);
        std::printf("\n");
    }
}

void printDistortion(const char *label, const double dist_factor[4])
{
    std::printf("%s = %f %f %f %f\n", label, dist_factor[0], dist_factor[1], dist_factor[2],
                dist_factor[3]);
}

}  // namespace

int arParamDisp(ARParam *param)
{
    std::printf("%s\n", kRule);
    std::printf("SIZE = %d, %d\n", param->xsize, param->ysize);
    printDistortion("Distortion factor", param->dist_factor);
    printMatrix(param->mat);
    std::printf("%s\n", kRule);
    return 0;
}

// The stereo printout labels its lens values "Distotion factor". That text is
// part of our printed format, which readers of the printout match, so it is
// kept even though the single-camera printout spells the word right.
int arsParamDisp(ARSParam *sparam)
{
    std::printf("%s\n", kRule);
    std::printf("SIZE = %d, %d\n", sparam->xsize, sparam->ysize);
    std::printf("-- Left --\n");
    printDistortion("Distotion factor", sparam->dist_factorL);
    printMatrix(sparam->matL);
    std::printf("-- Right --\n");
    printDistortion("Distotion factor", sparam->dist_factorR);
    printMatrix(sparam->matR);
    std::printf("-- Left => Right --\n");
    printMatrix(sparam->matL2R);
    std::printf("%s\n", kRule);
    return 0;
}
