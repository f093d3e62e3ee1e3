// The kind of picture is told by its first bytes. A JPEG picture is complete
// once its end-of-image marker is reached; a binary PNM picture once its
// header's rows have all come; a PNG's header says its depth and colours.
#include "velmora_track_encoded.h"

#include <array>
#include <cctype>

namespace velmora::track {
namespace {

constexpr char kJpegSignature[] = "\xFF\xD8\xFF";
constexpr char kPngSignature[] = "\x89PNG\r\n\x1A\n";
constexpr std::array<const char *, 3> kPnmSignatures = {"P4", "P5", "P6"};   // bitmap, grey, colour

// JPEG markers with no length after them.
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage   = 0xD9;
constexpr uint8_t kStartOfScan  = 0xDA;
constexpr uint8_t kTemporary    = 0x01;
constexpr uint8_t kFill         = 0xFF;
constexpr uint8_t kStuffed      = 0x00;   // FF 00 in entropy-coded data is the byte FF

bool isRestart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// A PNG starts with its signature and the IHDR chunk: length, type, width,
// height, then the bit depth and the colour type.
constexpr size_t  kPngDepthAt     = 24;
constexpr size_t  kPngColourAt    = 25;
constexpr size_t  kPngHeaderBytes = 26;
constexpr uint8_t kPngRgb         = 2;
constexpr uint8_t kPngDeep        = 16;

// A PNM header longer than this (comments) is left to the decoder; numbers
// beyond this are not a picture we could decode.
constexpr size_t   kMaxPnmHeader = 4096;
constexpr uint64_t kMaxPnmNumber = 10000000;

bool startsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Whether `text` could still grow into `signature`.
bool mayBecome(const std::string &text, const char *signature)
{
    return std::string(signature).compare(0, text.size(), text) == 0;
}

enum class Header { More, Done, NotOurs };

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads the next number of a PNM header from text[at], skipping white space
// and comments before it; More when the text ends before the number does.
Header pnmNumber(const std::string &text, size_t &at, uint64_t &value)
{
    while (at < text.size() && (isSpace(text[at]) || text[at] == '#')) {
        if (text[at] == '#')
            while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
        else
            ++at;
    }
    if (at >= text.size()) return Header::More;
    if (!isDigit(text[at])) return Header::NotOurs;
    value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        if (value > kMaxPnmNumber) return Header::NotOurs;
    }
    return at < text.size() ? Header::Done : Header::More;
}

// The bytes of pixels a binary PNM header announces: width, height and (but
// for a bitmap) the largest sample, then one white space before the pixels.
Header pnmPixelBytes(const std::string &text, uint64_t &bytes)
{
    const char type = text[1];
    const int count = type == '4' ? 2 : 3;
    uint64_t numbers[3] = {0, 0, 1};
    size_t at = 2;
    for (int n = 0; n < count; ++n) {
        const Header read = pnmNumber(text, at, numbers[n]);
        if (read != Header::Done) return read;
    }
    if (!isSpace(text[at]) || at + 1 != text.size()) return Header::NotOurs;
    const uint64_t width = numbers[0], height = numbers[1], largest = numbers[2];
    if (width == 0 || height == 0 || largest == 0 || largest > 65535) return Header::NotOurs;
    const uint64_t sample = largest < 256 ? 1 : 2;
    const uint64_t row = type == '4' ? (width + 7) / 8 : width * (type == '6' ? 3 : 1) * sample;
    bytes = row * height;
    return Header::Done;
}

}  // namespace

void EncodedCheck::add(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        switch (kind_) {
        case Kind::Unknown:
            head_.push_back(static_cast<char>(byte));
            recognise();
            break;
        case Kind::Jpeg:
            addJpeg(byte);
            break;
        case Kind::Png:
            head_.push_back(static_cast<char>(byte));
            if (head_.size() < kPngHeaderBytes) break;
            png_rgb16_ = static_cast<uint8_t>(head_[kPngDepthAt]) == kPngDeep &&
                         static_cast<uint8_t>(head_[kPngColourAt]) == kPngRgb;
            kind_ = Kind::Other;   // nothing more to learn from it
            break;
        case Kind::Pnm:
            if (pnm_expected_ > 0) {
                pnm_received_ += size - i;
                return;
            }
            head_.push_back(static_cast<char>(byte));
            readPnmHeader();
            break;
        case Kind::Other:
            return;
        }
    }
}

void EncodedCheck::end() { ended_ = true; }

std::string EncodedCheck::problem() const
{
    if (png_rgb16_) {
        return "a PNG of 16-bit RGB, which GStreamer's PNG decoder returns with its channels "
               "shifted; save it with 8 bits per channel";
    }
    if (!ended_) return "";
    if (kind_ == Kind::Jpeg && jpeg_ != Jpeg::End && jpeg_ != Jpeg::AfterEnd && jpeg_ != Jpeg::Trailing)
        return "the file stops before the end of its JPEG picture";
    if (kind_ == Kind::Pnm && pnm_expected_ > 0 && pnm_received_ < pnm_expected_) {
        return "the file stops before the end of its picture (" + std::to_string(pnm_received_) +
               " of " + std::to_string(pnm_expected_) + " bytes of pixels)";
    }
    return "";
}

void EncodedCheck::recognise()
{
    if (startsWith(head_, kJpegSignature)) {
        kind_ = Kind::Jpeg;
        for (char c : head_) addJpeg(static_cast<uint8_t>(c));
        return;
    }
    if (startsWith(head_, kPngSignature)) {
        kind_ = Kind::Png;
        return;
    }
    for (const char *pnm : kPnmSignatures) {
        if (startsWith(head_, pnm)) {
            kind_ = Kind::Pnm;
            return;
        }
    }
    bool undecided = mayBecome(head_, kJpegSignature) || mayBecome(head_, kPngSignature);
    for (const char *pnm : kPnmSignatures) undecided = undecided || mayBecome(head_, pnm);
    if (!undecided) kind_ = Kind::Other;
}

void EncodedCheck::addJpeg(uint8_t byte)
{
    switch (jpeg_) {
    case Jpeg::Marker:   // between segments, where decoders skip stray bytes
        if (byte == kFill) jpeg_ = Jpeg::Code;
        break;
    case Jpeg::Code:
        jpegCode(byte);
        break;
    case Jpeg::LengthHigh:
        segment_left_ = static_cast<unsigned>(byte) << 8;
        jpeg_ = Jpeg::LengthLow;
        break;
    case Jpeg::LengthLow:
        segment_left_ |= byte;
        segment_left_ = segment_left_ > 2 ? segment_left_ - 2 : 0;   // the length counts itself
        if (segment_left_ == 0) jpeg_ = in_scan_ ? Jpeg::Entropy : Jpeg::Marker;
        else jpeg_ = Jpeg::Segment;
        break;
    case Jpeg::Segment:
        if (--segment_left_ == 0) jpeg_ = in_scan_ ? Jpeg::Entropy : Jpeg::Marker;
        break;
    case Jpeg::Entropy:
        if (byte == kFill) jpeg_ = Jpeg::EntropyMarker;
        break;
    case Jpeg::EntropyMarker:
        if (byte == kStuffed || isRestart(byte)) jpeg_ = Jpeg::Entropy;
        else if (byte != kFill) jpegCode(byte);
        break;
    case Jpeg::End:   // a further picture may follow (FF D8); anything else is trailing data
        jpeg_ = byte == kFill ? Jpeg::AfterEnd : Jpeg::Trailing;
        break;
    case Jpeg::AfterEnd:
        jpeg_ = byte == kStartOfImage ? Jpeg::Marker : Jpeg::Trailing;
        break;
    case Jpeg::Trailing:
        break;
    }
}

void EncodedCheck::jpegCode(uint8_t code)
{
    if (code == kFill) {
        jpeg_ = Jpeg::Code;
    } else if (code == kEndOfImage) {
        jpeg_ = Jpeg::End;
    } else if (code == kStartOfImage || code == kTemporary || isRestart(code)) {
        jpeg_ = Jpeg::Marker;
    } else {
        in_scan_ = code == kStartOfScan;
        jpeg_ = Jpeg::LengthHigh;
    }
}

void EncodedCheck::readPnmHeader()
{
    const Header header = pnmPixelBytes(head_, pnm_expected_);
    if (header == Header::NotOurs || (header == Header::More && head_.size() >= kMaxPnmHeader)) {
        pnm_expected_ = 0;
        kind_ = Kind::Other;
    }
}

}  // namespace velmora::track
