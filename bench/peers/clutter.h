// The cluttered comparison: desks with dark shapes at 640 x 480 (one marker),
// 1920 x 1080 (one and 100) and 3840 x 2160 (100), every system detecting and
// posing every marker, ours with its five templates, the peers on one thread
// and on their own threads; beside them the floor of a frame's cost.
#pragma once

#include <string>

#include "scenes.h"

namespace peers {

// Runs the comparison, frames a scene and passes as given; the Markdown report.
std::string clutterReport(const PeerMarkers &markers, int frames, int passes);

}  // namespace peers
