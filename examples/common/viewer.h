// What both viewer programs share: the start-up that opens the video source
// and installs the camera, the window and event loop, frame counting and
// detection in the per-frame callback, the light, and the ways they end.
#pragma once

#include <AR/ar.h>
#include <AR/gsub.h>

namespace viewer {

// Exit statuses: a failure must not read as success to whoever started us.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Flushes standard output, so that every line reaches a pipe, and ends the process.
[[noreturn]] void endViewer(int status);

// GLUT with the command line, the video source and its frame size, and our
// camera resized to it and installed as the library's camera, which is printed.
// Ends the process with a failure status when any of them cannot be had.
void openCamera(int *argc, char **argv, ARParam *cparam);

// Opens the window for the camera, starts capture and hands the thread to the
// event loop, which calls mainLoop once per turn; never returns.
[[noreturn]] void runViewer(ARParam *cparam, ARGMainFunc mainLoop);

// The newest frame, counted (the frame rate is measured from the first one);
// null, after a short sleep, before capture has delivered one.
ARUint8 *countedFrame();

// The frame's markers; on a detection failure says so, stops everything and
// ends the process.
void detectOrEnd(ARUint8 *frame, ARMarkerInfo **marker_info, int *marker_num);

// Index of the marker with template `id` and the highest confidence, the
// earliest on ties; -1 when none carries it.
int bestMarker(const ARMarkerInfo *marker_info, int marker_num, int id);

// Clears depth and enables the depth test for solids drawn over the camera image.
void startDepth();

// Light 0 as a directional light fixed in the coordinates of the loaded
// modelview matrix, and lighting on.
void lightMarker();

}  // namespace viewer
