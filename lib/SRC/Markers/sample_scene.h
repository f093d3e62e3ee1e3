// The scene of our sample video: ten seconds of our five markers moving,
// tilting, entering and leaving the view of our camera over a cluttered,
// unevenly lit background. The video tool writes it out frame by frame; a
// test renders a few of its frames and checks them against detection.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "render.h"

namespace velmora {

constexpr int    kSampleFrames          = 300;
constexpr int    kSampleFramesPerSecond = 30;
constexpr double kSampleMarkerWidth     = 80.0;   // mm, as the viewers assume

// Our pattern files, in scene order. The first, the single-pattern viewer's
// marker, stays whole in view nearly all the time.
constexpr std::array<const char *, 5> kSamplePatterns = {
    "4x4_95.patt", "4x4_6900.patt", "4x4_7723.patt", "4x4_11143.patt", "4x4_13506.patt",
};

// How much of a marker's black square a frame shows.
enum class InView { None, Part, Whole };

class SampleScene {
public:
    // Reads the marker pictures from the pattern files in data_dir; ok() is
    // false, after a message on stderr, when one of them cannot be read.
    explicit SampleScene(const std::string &data_dir);

    bool ok() const { return designs_.size() == kSamplePatterns.size(); }
    const ARParam &camera() const { return camera_; }

    // Every marker of the scene at frame n, in the order of kSamplePatterns;
    // markers out of view are placed beside the frame.
    std::vector<PlacedMarker> markers(int frame) const;

    // Frame n as the camera delivers it, with its ground truth. The
    // background stays the same; the sensor noise changes from frame to frame.
    RenderedFrame render(int frame) const;

private:
    ARParam camera_;
    std::vector<MarkerDesign> designs_;
};

// How much of the marker's black square lies inside the camera's frame.
InView markerInView(const ARParam &camera, const MarkerTruth &truth);

}  // namespace velmora
