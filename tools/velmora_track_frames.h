// Frames for velmora-track, as packed RGB: the picture of an image file
// (PNG, JPEG, PGM and PPM decoded here, whatever else GStreamer decodes),
// every frame of a recording, or every frame of a launch description.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::track {

// Larger frames are refused: the library's work images grow with the frame,
// and no camera we know of delivers more than 8K on a side.
constexpr int kMaxFrameSide = 8192;

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;   // width * height * 3 bytes, RGB, rows top down, no gaps
    // Seconds from the start of its stream at which the frame is shown; empty
    // for a still picture and for a frame its source gives no time.
    std::optional<double> time;
    bool still = false;   // a picture of its own, not a frame of a recording or a pipeline
    // Frames a second that its stream declares; empty for a still picture and
    // for a stream that declares none (a variable rate).
    std::optional<double> rate;
};

enum class Next {
    Frame,   // `frame` holds the next frame
    End,     // the source has no more frames
    Error,   // the source failed; `error` says why and nothing more will come
    Skip,    // this frame cannot be used (`error` says why); later ones may
};

// How long a source may go without delivering a frame (or, for a named pipe,
// without a writer) before it is given up.
using FrameWait = std::chrono::milliseconds;

class FrameSource {
public:
    // An image file or a recording, told apart by their content: PNG, JPEG,
    // PGM and PPM decoded here, anything else by whatever decoder GStreamer
    // picks; also a named pipe or a device that delivers either.
    static std::unique_ptr<FrameSource> openFile(const std::string &path, FrameWait wait,
                                                 std::string &error);
    // A launch description whose last element delivers raw video; conversion to
    // RGB and our sink are appended.
    static std::unique_ptr<FrameSource> openPipeline(const std::string &description,
                                                     FrameWait wait, std::string &error);
    virtual ~FrameSource() = default;
    virtual Next next(Frame &frame, std::string &error) = 0;
    // The frames it delivers in all, once the first is out: 1 for a still
    // picture, a recording's from its duration and frame rate; empty when
    // not known, as for a live source.
    virtual std::optional<long> length() const { return std::nullopt; }
};

}  // namespace velmora::track
