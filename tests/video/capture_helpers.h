// Opening real pipelines through the capture layer and reading what they deliver.
#pragma once

#include <AR/videoGStreamer.h>

#include <string>
#include <vector>

#include "png_image.h"

namespace velmora {

// A capture handle and what its open printed. The layer never frees handles,
// so every one opened here stays reachable for the life of the test process.
struct Opened {
    AR2VideoParamT *vid = nullptr;
    std::string     output;
};

// ar2VideoOpen(config) (null when config is null) with its standard output captured.
Opened openCapture(const char *config);
Opened openCapture(const std::string &config);

// Standard output of ar2VideoCapStart.
std::string startCapture(AR2VideoParamT *vid);

// Polls ar2VideoGetImage until it gives a frame; false after a generous deadline.
bool waitForFrame(AR2VideoParamT *vid);

// Waits for the end of a finite stream; false on a pipeline error or after a
// generous deadline.
bool waitForEndOfStream(AR2VideoParamT *vid);

// The frame buffer the caller sees now, width x height packed RGB; empty when null.
std::vector<uint8_t> currentFrame(AR2VideoParamT *vid);

// Frame of the given size where every pixel differs from its neighbours and
// from the same pixel of frames with another seed.
RgbImage patternFrame(int width, int height, int seed);

// Writes frames as <dir>/frame-0.png, frame-1.png, ... in a fresh directory
// named after the running test; returns the multifilesrc location pattern.
std::string writeFrames(const std::vector<RgbImage> &frames);

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);   // value null: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    bool        had_value_;
    std::string old_value_;
};

}  // namespace velmora
