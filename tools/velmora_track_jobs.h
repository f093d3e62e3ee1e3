// Tracking of many inputs on several threads, with every report and message
// in input order. Workers take whole inputs in turn and open and decode them;
// where each frame stands alone they also track them, each with a tracker of
// its own. The calling thread passes on what they hand over, input by input.
// Only a few reports or frames wait between them, so memory does not grow
// with the number of inputs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora_track_frames.h"
#include "velmora_track_report.h"
#include "velmora_track_tracking.h"

namespace velmora::track {

// An input: its name in reports and messages, and how it is opened (null,
// with the reason in error, when it cannot be).
struct Input {
    std::string name;
    std::function<std::unique_ptr<FrameSource>(std::string &error)> open;
};

// What the run hands over, on the calling thread and in input order.
class Results {
public:
    virtual ~Results() = default;
    // A file or frame that could not be used: a line for standard error.
    virtual void failure(const std::string &message) = 0;
    // A frame tracked, or with report.error saying why it could not be.
    virtual void report(const FrameReport &report) = 0;
};

// Tracks every input on one worker per tracker, each with its own; the
// trackers must keep no state from one frame to the next.
void trackIndependently(const std::vector<Input> &inputs, const std::vector<FrameTracker *> &trackers,
                        Results &results);

// Tracks every frame of every input in order with one tracker on the calling
// thread, while `decoders` workers decode the inputs ahead of it.
void trackInOrder(const std::vector<Input> &inputs, FrameTracker &tracker, int decoders,
                  Results &results);

}  // namespace velmora::track
