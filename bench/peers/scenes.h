// The scenes every system is run on: our marker refinement sets (near, far,
// steeply tilted; clean, noisy, blurred, dim), and each pose of them rendered
// again with every peer's marker.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "trackers.h"

namespace peers {

struct SceneSet {
    std::string name;
    bool clean = false;                                     // no noise, blur or dim light
    std::array<std::vector<Frame>, kMarkerKinds> frames;    // by MarkerKind, pose for pose alike
};

struct PeerMarkers {
    PrintedMarker aruco, apriltag;
};

// Every set, `count` frames each; our marker is the sets' own 4x4_95.
std::vector<SceneSet> renderSceneSets(const PeerMarkers &markers, int count);

}  // namespace peers
