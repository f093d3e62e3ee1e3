// velmora-param from-opencv's reader and lens fit on arbitrary text: a file
// is refused with a message that names it, or gives a calibration whose
// numbers are finite, whose fit either maps no point into the image (which
// the tool refuses) or is finite, and so the camera made from it.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "velmora_param_opencv.h"

using velmora_fuzz::violation;
namespace param = velmora::param;

namespace {

bool finite(const double *values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

void checkCalibration(const param::OpenCvCalibration &c)
{
    if (c.width < 1 || c.width > param::kMaxImageSide || c.height < 1 || c.height > param::kMaxImageSide)
        violation("a calibration accepted with an image size out of range");
    const double lens[] = {c.k1, c.k2, c.p1, c.p2, c.k3};
    if (!finite(&c.camera[0][0], 9) || !finite(lens, 5))
        violation("a calibration accepted with a number that is not finite");
    if (!(c.camera[0][0] > 0.0) || !(c.camera[1][1] > 0.0) || c.camera[1][0] != 0.0 ||
        c.camera[2][0] != 0.0 || c.camera[2][1] != 0.0 || c.camera[2][2] != 1.0)
        violation("a calibration accepted with a camera matrix that is no camera");
}

void checkFit(const param::DistortionFit &fit)
{
    if (!finite(fit.dist_factor, 4) || !std::isfinite(fit.max_error) || !std::isfinite(fit.mean_error))
        violation("a lens fit with a number that is not finite");
    if (!(fit.mean_error >= 0.0) || fit.mean_error > fit.max_error)
        violation("a lens fit whose mean error is not between 0 and its largest");
}

void checkCamera(const ARParam &camera, const param::OpenCvCalibration &c)
{
    if (camera.xsize != c.width || camera.ysize != c.height) violation("a camera of another size");
    if (!finite(&camera.mat[0][0], 12) || !finite(camera.dist_factor, 4))
        violation("a camera with a number that is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = velmora_fuzz::scratchFile(data, size);
    param::OpenCvCalibration calibration;
    std::string error;
    if (!param::readOpenCvCalibration(path, calibration, error)) {
        const std::string named = path + ": ";
        if (error.compare(0, named.size(), named) != 0 || error.size() == named.size())
            violation("a calibration refused without a message that names the file");
        return 0;
    }
    checkCalibration(calibration);
    const param::DistortionFit fit = param::fitDistortion(calibration);
    if (fit.points < 0) violation("a lens fit over a negative number of points");
    if (fit.points == 0) return 0;   // the tool refuses it: no point of the image to fit
    checkFit(fit);
    checkCamera(param::cameraFrom(calibration, fit), calibration);
    return 0;
}
