// What the encoded bytes of a picture tell that its decoder keeps to itself:
// GStreamer's JPEG decoder and gdk-pixbuf's PNM loader fill in a picture whose
// file stops early without a word, and GStreamer's PNG decoder returns 16-bit
// RGB with its channels shifted. The check follows the bytes the decoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::track {

class EncodedCheck {
public:
    // The next bytes of the stream, in order.
    void add(const uint8_t *data, size_t size);
    // The stream has ended.
    void end();
    // Why the decoded picture cannot be trusted; empty while nothing is known
    // against it.
    std::string problem() const;

private:
    enum class Kind { Unknown, Jpeg, Png, Pnm, Other };
    // A JPEG stream followed from marker to marker: segments skipped by their
    // length, entropy-coded data up to the next marker.
    enum class Jpeg { Marker, Code, LengthHigh, LengthLow, Segment, Entropy, EntropyMarker, End,
                      AfterEnd, Trailing };

    void recognise();
    void addJpeg(uint8_t byte);
    void jpegCode(uint8_t code);
    void readPnmHeader();

    std::string head_;          // the first bytes, until the kind and its header are known
    Kind        kind_ = Kind::Unknown;
    bool        ended_ = false;
    Jpeg        jpeg_ = Jpeg::Marker;
    bool        in_scan_ = false;     // the segment being skipped is a scan header
    unsigned    segment_left_ = 0;
    bool        png_rgb16_ = false;
    uint64_t    pnm_expected_ = 0;    // bytes of pixels its header announces; 0 while not known
    uint64_t    pnm_received_ = 0;
};

}  // namespace velmora::track
