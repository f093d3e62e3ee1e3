// The camera file readers on arbitrary bytes: a record is either refused or
// holds a usable camera (a size above 0, finite numbers, a distortion scale
// other than 0), which rescales to finite numbers or is refused.
#include <AR/param.h>

#include <cmath>

#include "fuzz_support.h"

using velmora_fuzz::violation;

namespace {

constexpr int kRescaledWidth  = 320;   // any size other than the file's exercises the rescaling
constexpr int kRescaledHeight = 240;

bool finite(const double *values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

void checkCamera(const ARParam &camera, const char *what)
{
    if (camera.xsize <= 0 || camera.ysize <= 0) violation(what);
    if (!finite(&camera.mat[0][0], 12) || !finite(camera.dist_factor, 4)) violation(what);
    if (camera.dist_factor[3] == 0.0) violation(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = velmora_fuzz::scratchFile(data, size);

    ARParam camera;
    if (arParamLoad(path, 1, &camera) == 0) {
        checkCamera(camera, "arParamLoad accepted an unusable camera");
        ARParam rescaled;
        if (arParamChangeSize(&camera, kRescaledWidth, kRescaledHeight, &rescaled) == 0)
            checkCamera(rescaled, "arParamChangeSize gave an unusable camera");
    }

    ARSParam stereo;
    if (arsParamLoad(const_cast<char *>(path), &stereo) == 0) {
        if (stereo.xsize <= 0 || stereo.ysize <= 0 || !finite(&stereo.matL[0][0], 12) ||
            !finite(&stereo.matR[0][0], 12) || !finite(&stereo.matL2R[0][0], 12) ||
            !finite(stereo.dist_factorL, 4) || !finite(stereo.dist_factorR, 4) ||
            stereo.dist_factorL[3] == 0.0 || stereo.dist_factorR[3] == 0.0)
            violation("arsParamLoad accepted an unusable stereo camera");
        ARSParam rescaled;
        if (arsParamChangeSize(&stereo, kRescaledWidth, kRescaledHeight, &rescaled) == 0 &&
            (!finite(&rescaled.matL[0][0], 12) || !finite(rescaled.dist_factorL, 4) ||
             !finite(&rescaled.matR[0][0], 12) || !finite(rescaled.dist_factorR, 4)))
            violation("arsParamChangeSize gave an unusable stereo camera");
    }
    return 0;
}
