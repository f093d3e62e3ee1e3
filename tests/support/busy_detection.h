// A tracker set up on a busy scene (its camera, our templates, the settings a
// test asks for) and the markers it detects there, for tests that compare
// what the library then makes of those markers.
#pragma once

#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <vector>

#include "busy_scene.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {

struct BusyDetection {
    ARParam                   camera{};
    TrackerPtr                tracker;
    std::vector<ARMarkerInfo> markers;   // copied out of the tracker's records
};

// Renders spec's scene and detects it with settings into d; a failing step
// fails the calling test (check HasFatalFailure() after).
inline void detectBusyScene(const BusySceneSpec &spec, const ARTrackerSettings &settings,
                            BusyDetection &d)
{
    const RenderedFrame frame = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
    ASSERT_FALSE(frame.image.pixels.empty());
    d.camera = busyCamera(spec);
    d.tracker.reset(arTrackerCreate());
    ASSERT_EQ(arTrackerSetSettings(d.tracker.get(), &settings), AR_TRACKER_OK);
    ASSERT_EQ(arTrackerSetCamera(d.tracker.get(), &d.camera), AR_TRACKER_OK);
    for (const char *name : kSamplePatterns)
        ASSERT_GE(arTrackerLoadPattern(d.tracker.get(), dataFile(name).c_str()), 0);
    const ARTrackerFrame input = rgbFrame(frame.image);
    ARMarkerInfo *found = nullptr;
    int count = 0;
    ASSERT_EQ(arTrackerDetect(d.tracker.get(), &input, &found, &count), AR_TRACKER_OK);
    d.markers.assign(found, found + count);
}

}  // namespace velmora
