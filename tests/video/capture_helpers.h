// Opening real pipelines through the capture layer and reading what they deliver.
#pragma once

#include <AR/videoGStreamer.h>

#include <cstdio>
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

// The description of a pipeline fed by FrameFeed: an appsrc named "feed" of
// width x height packed RGB into a sink that does not wait for a first frame,
// so neither does the open. Rows of width * 3 bytes carry no padding only when
// that is a multiple of 4.
std::string feedSource(int width, int height);
// The same appsrc, live, as a camera: the open waits for its first frame.
std::string liveFeedSource(int width, int height);

// Lines the capture layer prints when a started stream stops.
extern const char kEndOfStreamLine[];
extern const char kStreamFailedLine[];   // followed by "error from <element>: <why>"

// ar2VideoCapStart, then waits for the line that tells the stream stopped;
// returns everything printed meanwhile, up to a generous deadline.
std::string playToEnd(AR2VideoParamT *vid);

// Polls ar2VideoGetImage until it gives a frame; false after a generous deadline.
bool waitForFrame(AR2VideoParamT *vid);
// The same, for a frame other than old.
bool waitForNewFrame(AR2VideoParamT *vid, const std::vector<uint8_t> &old);

bool contains(const std::string &text, const std::string &part);
int  occurrences(const std::string &text, const std::string &part);

// Standard output, from construction to destruction, into a file that can be
// read while other threads keep printing.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    std::string text() const;                      // all printed so far
    bool waitFor(const std::string &part) const;   // false after a generous deadline

private:
    std::FILE *file_;
    int        saved_stdout_;
};

// The appsrc named "feed" of an opened pipeline, pushed from any one thread.
class FrameFeed {
public:
    explicit FrameFeed(AR2VideoParamT *vid);
    ~FrameFeed();
    FrameFeed(const FrameFeed &) = delete;
    FrameFeed &operator=(const FrameFeed &) = delete;

    bool found() const { return source_ != nullptr; }
    struct _GstElement *source() const { return source_; }
    bool push(const std::vector<uint8_t> &frame);   // false once the pipeline takes no more
    void end();                                      // end of stream after the frames pushed

private:
    struct _GstElement *source_;
};

// While it lives, the appsrc named "feed" of every pipeline built pushes frame
// once, when it first asks for data: so a live feed sends a first frame during
// the open, before FrameFeed can reach it.
class FirstFeed {
public:
    explicit FirstFeed(std::vector<uint8_t> frame);
    ~FirstFeed();
    FirstFeed(const FirstFeed &) = delete;
    FirstFeed &operator=(const FirstFeed &) = delete;

private:
    std::vector<uint8_t> frame_;
    unsigned             signal_;
    unsigned long        hook_;
};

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
