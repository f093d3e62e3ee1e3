// A PNM header is the magic number, then width, height and the largest
// sample as decimal numbers among white space and comments, then one white
// space before the samples: one byte each up to 255, two (most significant
// first) beyond.
#include "velmora_track_pnm.h"

#include <cctype>
#include <cstdint>
#include <vector>

namespace velmora::track {
namespace {

constexpr int      kMaxSample16 = 65535;   // the format's largest
constexpr int      kMaxSample8  = 255;     // one byte a sample up to here
// Numbers beyond this are no size or sample of a picture we take; stops the
// digits before they overflow.
constexpr uint64_t kMaxNumber   = 10000000;

struct Header {
    int  width = 0, height = 0, max_sample = 0;
    int  channels = 0;   // 1 for grey (P5), 3 for colour (P6)
};

bool isSpace(int c) { return c != EOF && std::isspace(c) != 0; }

// Skips white space and comments (from '#' to the end of the line); the next character.
int skipToNumber(std::FILE *in)
{
    int c = std::getc(in);
    while (isSpace(c) || c == '#') {
        if (c == '#')
            while (c != EOF && c != '\n' && c != '\r') c = std::getc(in);
        c = std::getc(in);
    }
    return c;
}

// The next number of the header, and the character after it in `after`.
bool readNumber(std::FILE *in, uint64_t &value, int &after)
{
    int c = skipToNumber(in);
    if (c == EOF || !std::isdigit(c)) return false;
    value = 0;
    for (; c != EOF && std::isdigit(c); c = std::getc(in)) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > kMaxNumber) return false;
    }
    after = c;
    return true;
}

bool readHeader(std::FILE *in, Header &header, std::string &error)
{
    const int p = std::getc(in), kind = std::getc(in);
    if (p != 'P' || (kind != '5' && kind != '6')) {
        error = "not a binary PGM or PPM picture";
        return false;
    }
    header.channels = kind == '5' ? 1 : 3;
    uint64_t numbers[3];
    int after = EOF;
    for (uint64_t &number : numbers) {
        if (!readNumber(in, number, after)) {
            error = "a PGM or PPM header without its width, height and largest sample";
            return false;
        }
    }
    if (!isSpace(after)) {
        error = "a PGM or PPM header not ended by white space";
        return false;
    }
    if (numbers[0] < 1 || numbers[1] < 1 || numbers[0] > kMaxFrameSide || numbers[1] > kMaxFrameSide) {
        error = "a picture of " + std::to_string(numbers[0]) + " x " + std::to_string(numbers[1]) +
                " pixels (at least 1 and at most " + std::to_string(kMaxFrameSide) + " on a side)";
        return false;
    }
    if (numbers[2] < 1 || numbers[2] > kMaxSample16) {
        error = "a PGM or PPM picture whose largest sample is " + std::to_string(numbers[2]) +
                " (1 to 65535)";
        return false;
    }
    header.width = static_cast<int>(numbers[0]);
    header.height = static_cast<int>(numbers[1]);
    header.max_sample = static_cast<int>(numbers[2]);
    return true;
}

// Reads `bytes` bytes, counting what came; false when the file ends first.
bool readBytes(std::FILE *in, uint8_t *to, size_t bytes, uint64_t &received)
{
    const size_t got = std::fread(to, 1, bytes, in);
    received += got;
    return got == bytes;
}

std::string cutShort(uint64_t received, uint64_t expected)
{
    return "the file stops before the end of its picture (" + std::to_string(received) + " of " +
           std::to_string(expected) + " bytes of pixels)";
}

// Samples of one row, one or two bytes each, as 8-bit values; false at a
// sample above the header's largest.
bool scaleRow(const Header &h, const std::vector<uint8_t> &row, std::vector<uint8_t> &scaled,
              std::string &error)
{
    const bool wide = h.max_sample > kMaxSample8;
    for (size_t k = 0; k < scaled.size(); ++k) {
        const unsigned sample = wide ? (row[2 * k] << 8 | row[2 * k + 1]) : row[k];
        if (sample > static_cast<unsigned>(h.max_sample)) {
            error = "a sample of " + std::to_string(sample) + " above the picture's largest, " +
                    std::to_string(h.max_sample);
            return false;
        }
        scaled[k] = static_cast<uint8_t>((sample * kMaxSample8 + h.max_sample / 2) / h.max_sample);
    }
    return true;
}

bool readPixels(std::FILE *in, const Header &h, Frame &frame, std::string &error)
{
    const size_t samples_per_row = static_cast<size_t>(h.width) * h.channels;
    const size_t sample_bytes = h.max_sample > kMaxSample8 ? 2 : 1;
    const uint64_t expected = static_cast<uint64_t>(samples_per_row) * sample_bytes * h.height;
    uint64_t received = 0;
    frame.width = h.width;
    frame.height = h.height;
    frame.pixels.resize(static_cast<size_t>(h.width) * h.height * 3);
    if (h.channels == 3 && h.max_sample == kMaxSample8) {   // the common case, read in place
        if (readBytes(in, frame.pixels.data(), frame.pixels.size(), received)) return true;
        error = cutShort(received, expected);
        return false;
    }
    std::vector<uint8_t> row(samples_per_row * sample_bytes), scaled(samples_per_row);
    for (int y = 0; y < h.height; ++y) {
        if (!readBytes(in, row.data(), row.size(), received)) {
            error = cutShort(received, expected);
            return false;
        }
        if (!scaleRow(h, row, scaled, error)) return false;
        uint8_t *out = &frame.pixels[static_cast<size_t>(y) * h.width * 3];
        for (int x = 0; x < h.width; ++x) {
            const uint8_t *pixel = &scaled[static_cast<size_t>(x) * h.channels];
            for (int c = 0; c < 3; ++c) out[x * 3 + c] = pixel[h.channels == 3 ? c : 0];   // grey into all three
        }
    }
    return true;
}

}  // namespace

bool decodePnm(std::FILE *in, Frame &frame, std::string &error)
{
    Header header;
    return readHeader(in, header, error) && readPixels(in, header, frame, error);
}

}  // namespace velmora::track
