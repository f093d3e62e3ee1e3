// What makes a camera record unusable: the checks arParamLoad applies to
// every record it reads, for cameras handed over in memory too.
#pragma once

#include <AR/param.h>

namespace velmora {

enum class CameraFault {
    kNone,
    kSize,        // an image of no pixels
    kNotFinite,   // a number that is not finite
    kNoScale,     // a distortion scale of 0, which the lens model divides by
};

CameraFault cameraFault(const ARParam &camera);

}  // namespace velmora
