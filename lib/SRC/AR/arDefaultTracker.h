// The trackers the specified functions run on, one per camera of a stereo
// pair (the left one also serves the single camera), with their settings
// filled from the library's globals at each call, and the process's template
// store that arLoadPatt fills.
#pragma once

#include <AR/ar.h>

#include "arFrame.h"
#include "arPatternStore.h"
#include "arPose.h"
#include "arTracker.h"

namespace velmora {

// Left for any non-zero LorR, right for 0.
Tracker &defaultTracker(int LorR);

// A frame of arImXsize x arImYsize pixels, rows without gaps.
Frame defaultFrame(const ARUint8 *image);

// Whether the specified labeling of image for camera LorR can run, and the
// debug picture it paints (null unless arDebug asks for one); false for a null
// image or a debug picture that cannot be allocated ("malloc error!!").
bool defaultLabelingInput(const ARUint8 *image, int LorR, ARUint8 *&picture);

// The current single camera, or the camera LorR of the current stereo pair.
ARParam currentCamera();
ARParam currentStereoCamera(int LorR);

PatternStore &defaultPatterns();

// The history slot of arsDetectMarker for LorR 0 or 1.
History &stereoHistory(int LorR);

// The default tracker whose detection ran last (null before any): the one
// whose candidates arSavePatt looks a marker up in.
Tracker *lastDefaultDetector();
void     setLastDefaultDetector(Tracker &t);

// What a pose of marker is fitted with: the current camera (arParam) and
// arFittingMode, as the specified functions read them at each call, and the
// corner mode of the detection the marker came from (arCornerRefineMode for a
// marker no detection returned), since a pose must stop as its corners allow.
PoseSetup defaultPoseSetup(const ARMarkerInfo &marker);

}  // namespace velmora
