// The calibration file reader and the fit of our lens model on arbitrary
// text: a file is refused with a message that names it, or gives a camera
// whose numbers are finite and describe a camera, whose fit either maps no
// point into the image (which velmora-param refuses) or is finite, and so
// the camera record made from it.
#include <AR/lens.h>

#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "opencv_lens.h"

using velmora_fuzz::violation;
namespace param = velmora::param;

namespace {

bool finite(const double *values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

void checkCamera(const ARLensCamera &c)
{
    if (c.xsize < 1 || c.ysize < 1) violation("a calibration accepted with an image of no pixels");
    const double intrinsics[] = {c.fx, c.fy, c.cx, c.cy, c.skew};
    if (!finite(intrinsics, 5) || !finite(c.k, AR_LENS_COEFFICIENTS))
        violation("a calibration accepted with a number that is not finite");
    if (!(c.fx > 0.0) || !(c.fy > 0.0)) violation("a calibration accepted with a focal length not above 0");
    if (c.model != AR_LENS_MODEL_OPENCV && c.model != AR_LENS_MODEL_FISHEYE)
        violation("a calibration accepted with an unknown lens model");
    if (c.model == AR_LENS_MODEL_FISHEYE && (c.k[4] != 0 || c.k[5] != 0 || c.k[6] != 0 || c.k[7] != 0))
        violation("a fisheye calibration with terms beyond k4");
}

void checkFit(const param::DistortionFit &fit)
{
    if (!finite(fit.dist_factor, 4) || !std::isfinite(fit.max_error) || !std::isfinite(fit.mean_error))
        violation("a lens fit with a number that is not finite");
    if (!(fit.mean_error >= 0.0) || fit.mean_error > fit.max_error)
        violation("a lens fit whose mean error is not between 0 and its largest");
}

void checkRecord(const ARParam &record, const ARLensCamera &c)
{
    if (record.xsize != c.xsize || record.ysize != c.ysize) violation("a camera record of another size");
    if (!finite(&record.mat[0][0], 12) || !finite(record.dist_factor, 4))
        violation("a camera record with a number that is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = velmora_fuzz::scratchFile(data, size);
    ARLensCamera camera;
    char message[256];
    if (arLensCameraLoad(path.c_str(), &camera, message, sizeof message) != AR_LENS_OK) {
        const std::string text = message, named = path + ":";
        if (text.compare(0, named.size(), named) != 0 || text.size() <= named.size() + 1)
            violation("a calibration refused without a message that names the file");
        return 0;
    }
    checkCamera(camera);
    const param::DistortionFit fit = param::fitDistortion(camera);
    if (fit.points < 0) violation("a lens fit over a negative number of points");
    if (fit.points == 0) return 0;   // velmora-param refuses it: no point of the image to fit
    checkFit(fit);
    checkRecord(param::cameraFrom(camera, fit), camera);
    return 0;
}
