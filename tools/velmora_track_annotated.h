// Where velmora-track's annotated frames go: PNG files in a directory, or one
// Motion-JPEG AVI file that GStreamer encodes.
#pragma once

#include <memory>
#include <string>

#include "png_image.h"
#include "velmora_track_report.h"

namespace velmora::track {

class AnnotatedOutput {
public:
    // A target whose name ends in ".avi" (in any case) is a video file, at
    // the rate of the first frames' stream; any other a directory, made when
    // missing. In a directory a picture is named after its file, each frame
    // of a video file after the file and its index (NAME_NNNNNN.png); with
    // `numbered` (a pipeline's frames) each is frame_NNNNNN.png. Throws
    // SetupError when the target cannot be written.
    static std::unique_ptr<AnnotatedOutput> open(const std::string &target, bool numbered);

    virtual ~AnnotatedOutput() = default;
    // Writes the annotated picture of the report's frame. Returns why this
    // frame alone was not written (empty when it was); throws OutputError when
    // no more can be.
    virtual std::string write(const FrameReport &report, const RgbImage &image) = 0;
    // Completes the output; throws OutputError when it did not end whole.
    virtual void close() = 0;
};

}  // namespace velmora::track
