// Frames of many markers over a cluttered desk: a textured background with
// dark shapes (blobs, strokes, solid rectangles that pass as squares) that
// never overlap a marker's paper. For tests and benchmarks of large frames.
#pragma once

#include <AR/param.h>

#include <cstdint>
#include <string>

#include "render.h"

namespace velmora {

struct BusySceneSpec {
    int      width       = 640;
    int      height      = 480;
    int      markers     = 1;      // laid out on a grid across the frame
    double   distortion  = 0.0;    // the camera's dist_factor[2]
    int      shapes      = 40;     // dark shapes per 640 x 480 of frame
    int      supersample = 2;
    uint32_t seed        = 1;
    // Another system's marker in every place instead of ours, its picture
    // filling the whole black square.
    const MarkerDesign *foreign = nullptr;
};

// A scene of the given size rendered without supersampling, which is quick
// enough for the tests that compare whole detections.
BusySceneSpec quickBusySpec(int width, int height, int markers, double distortion);

// Our camera's lens on a sensor of the frame's size: principal point in the
// middle, focal length scaled with the width.
ARParam busyCamera(const BusySceneSpec &spec);

// The frame with its truth; marker k shows our pattern file k % 5 of
// kSamplePatterns, read from data_dir (an empty frame when one cannot be
// read), or spec.foreign. The same spec lays out the same poses and clutter
// whatever the marker.
RenderedFrame renderBusyScene(const BusySceneSpec &spec, const std::string &data_dir);

}  // namespace velmora
