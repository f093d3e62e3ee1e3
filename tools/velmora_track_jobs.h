// Tracking of many inputs on several threads, with every report and message
// in input order. Workers take whole inputs in turn and open and decode them;
// where each frame stands alone they also track them, each with a tracker of
// its own. The calling thread passes on what they hand over, input by input.
// Only a few reports or frames wait between them, so memory does not grow
// with the number of inputs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
    // How many frames an input delivers in all, told before its first report
    // when that is not one picture; empty when its source does not know.
    virtual void length(const std::string &input, std::optional<long> frames)
    {
        static_cast<void>(input);
        static_cast<void>(frames);
    }
};

// Tracks every input on `jobs` workers (no more than there are inputs) and
// hands over what they find in input order. Inputs that stand alone are
// tracked by the workers, each with a tracker of its own (a recording's frames
// in order, by one worker); with one id history through every frame or
// continued poses, one tracker on the calling thread takes every frame in
// order while the workers decode. Throws SetupError when the trackers or
// threads cannot be made, and whatever `results` throws.
void trackInputs(const std::vector<Input> &inputs, const TrackingSetup &setup,
                 const TrackingOptions &options, int jobs, Results &results);

}  // namespace velmora::track
