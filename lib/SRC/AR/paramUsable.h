// Whether a camera record holds numbers the library can work with: the check
// arParamLoad and arsParamLoad make before they keep a record, for our own
// tools that write or show cameras.
#pragma once

#include <AR/param.h>

namespace velmora {

// An image of at least one pixel, finite numbers, and distortion scales the
// library can divide by.
bool paramUsable(const ARParam &param);
bool paramUsable(const ARSParam &sparam);

}  // namespace velmora
