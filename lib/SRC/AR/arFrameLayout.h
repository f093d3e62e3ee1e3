// Frames handed to a tracker: their checks and, for the layouts other than
// packed RGB, their conversion to it.
#pragma once

#include <AR/tracker.h>

#include "arErrorText.h"
#include "arFrame.h"
#include "arGrowingArray.h"

namespace velmora {

constexpr int kMaxFrameSide = 32767;   // keeps areas and contour coordinates within int

// The frame as the stages read it: RGB frames where they lie (any stride),
// others converted into rgb. False, with the reason in error, for a frame that
// cannot be read or for which rgb cannot grow.
bool readableFrame(const ARTrackerFrame *frame, GrowingArray<ARUint8> &rgb, Frame &out,
                   ErrorText &error, int &status);

}  // namespace velmora
