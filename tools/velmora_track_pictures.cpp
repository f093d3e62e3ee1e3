// libpng reads row by row from the file and reports through a jump out of its
// call; libjpeg-turbo decodes the whole file from memory. Both hand their
// sizes over before any pixel is allocated.
#include "velmora_track_pictures.h"

#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstring>
#include <utility>
#include <vector>

#include "velmora_track_encoded.h"
#include "velmora_track_pnm.h"

namespace velmora::track {
namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr size_t  kPictureHeadBytes = sizeof kPngSignature;   // enough to tell every kind
// A JPEG file larger than this holds more than a frame of kMaxFrameSide at
// the highest quality: not a picture we take, and not worth reading.
constexpr long kMaxJpegBytes = 512L << 20;

std::string tooLarge(long long width, long long height)
{
    return "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels (at most " + std::to_string(kMaxFrameSide) + " on a side)";
}

bool fitsAFrame(long long width, long long height)
{
    return width >= 1 && height >= 1 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

template <size_t N> bool startsWith(const uint8_t *head, size_t size, const uint8_t (&signature)[N])
{
    return size >= N && std::memcmp(head, signature, N) == 0;
}

// What libpng's callbacks share with the decoder: the file and why it stopped.
struct PngReading {
    std::FILE  *in = nullptr;
    bool        cut_short = false;
    std::string message;
};

void readPngBytes(png_structp png, png_bytep to, size_t bytes)
{
    auto &reading = *static_cast<PngReading *>(png_get_io_ptr(png));
    if (std::fread(to, 1, bytes, reading.in) == bytes) return;
    reading.cut_short = true;
    png_error(png, "cut short");
}

void pngFailed(png_structp png, png_const_charp message)
{
    static_cast<PngReading *>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// Warnings (an odd colour profile, a chunk out of place) leave the pixels as they are.
void pngWarned(png_structp, png_const_charp) {}

// Every layout libpng reads as 8-bit RGB: palette and grey expanded, the
// second byte of 16-bit samples dropped, alpha dropped, interlacing undone.
int askForRgb8(png_structp png, png_infop info)
{
    const int colour = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    png_set_strip_alpha(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

// The picture's rows, read after its size is checked. libpng may jump out of
// any call here: nothing of this function's needs destroying then.
bool readPngRows(png_structp png, png_infop info, Frame &frame, std::string &error)
{
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!fitsAFrame(width, height)) {
        error = tooLarge(width, height);
        return false;
    }
    const int passes = askForRgb8(png, info);
    const size_t row_bytes = static_cast<size_t>(width) * 3;
    if (png_get_rowbytes(png, info) != row_bytes) {
        error = "a PNG layout that does not read as RGB";
        return false;
    }
    frame.width = static_cast<int>(width);
    frame.height = static_cast<int>(height);
    frame.pixels.resize(row_bytes * height);
    for (int pass = 0; pass < passes; ++pass)   // each pass of an interlaced picture fills in the rows
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, &frame.pixels[row_bytes * y], nullptr);
    png_read_end(png, nullptr);   // the rest of the file, for its checksums
    return true;
}

bool decodePng(std::FILE *in, Frame &frame, std::string &error)
{
    PngReading reading;
    reading.in = in;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, pngFailed, pngWarned);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "no memory to decode a PNG";
        return false;
    }
    png_set_read_fn(png, &reading, readPngBytes);
    if (setjmp(png_jmpbuf(png)) != 0) {
        error = reading.cut_short ? "the file stops before the end of its PNG picture"
                                  : "a garbled PNG picture (" + reading.message + ")";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const bool decoded = readPngRows(png, info, frame, error);
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

// The whole file, which must be a JPEG of at most kMaxJpegBytes.
bool readJpegFile(std::FILE *in, std::vector<uint8_t> &bytes, std::string &error)
{
    struct stat status;
    if (fstat(fileno(in), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > kMaxJpegBytes) {
        error = "a JPEG file of " + std::to_string(status.st_size) + " bytes, more than any frame takes";
        return false;
    }
    constexpr size_t kChunk = 1 << 16;
    for (;;) {
        const size_t had = bytes.size();
        if (had > static_cast<size_t>(kMaxJpegBytes)) {
            error = "a JPEG file of more than " + std::to_string(kMaxJpegBytes) + " bytes";
            return false;
        }
        bytes.resize(had + kChunk);
        const size_t got = std::fread(bytes.data() + had, 1, kChunk, in);
        bytes.resize(had + got);
        if (got < kChunk) break;
    }
    if (!std::ferror(in)) return true;
    error = "the file cannot be read";
    return false;
}

struct TurboJpeg {
    tjhandle handle = tjInitDecompress();
    ~TurboJpeg()
    {
        if (handle != nullptr) tjDestroy(handle);
    }
    TurboJpeg() = default;
    TurboJpeg(const TurboJpeg &) = delete;
    TurboJpeg &operator=(const TurboJpeg &) = delete;
};

bool decodeJpeg(std::FILE *in, Frame &frame, std::string &error)
{
    std::vector<uint8_t> bytes;
    if (!readJpegFile(in, bytes, error)) return false;
    // The same words for a picture cut short as for one GStreamer decodes.
    EncodedCheck check;
    check.add(bytes.data(), bytes.size());
    check.end();
    error = check.problem();
    if (!error.empty()) return false;

    const TurboJpeg jpeg;
    if (jpeg.handle == nullptr) {
        error = "no memory to decode a JPEG";
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(jpeg.handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colours) != 0) {
        error = std::string("a garbled JPEG picture (") + tjGetErrorStr2(jpeg.handle) + ")";
        return false;
    }
    if (!fitsAFrame(width, height)) {
        error = tooLarge(width, height);
        return false;
    }
    if (colours == TJCS_CMYK || colours == TJCS_YCCK) {
        error = "a JPEG picture in CMYK, which is not decoded into RGB";
        return false;
    }
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(static_cast<size_t>(width) * height * 3);
    // A warning (damaged data the decoder filled in) fails the picture too.
    if (tjDecompress2(jpeg.handle, bytes.data(), bytes.size(), frame.pixels.data(), width, 0, height,
                      TJPF_RGB, 0) != 0) {
        error = std::string("a garbled JPEG picture (") + tjGetErrorStr2(jpeg.handle) + ")";
        return false;
    }
    return true;
}

struct FileClose {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// One picture: decoded when its frame is asked for, so that the decoding runs
// on the worker that tracks it.
class PictureSource final : public FrameSource {
public:
    PictureSource(PictureKind kind, File in) : kind_(kind), in_(std::move(in)) {}

    Next next(Frame &frame, std::string &error) override
    {
        if (!in_) return Next::End;
        const bool decoded = decodePicture(kind_, in_.get(), frame, error);
        in_.reset();
        frame.time.reset();   // a still picture has no time of its own
        frame.rate.reset();
        frame.still = true;
        return decoded ? Next::Frame : Next::Error;
    }
    std::optional<long> length() const override { return 1; }

private:
    PictureKind kind_;
    File        in_;   // until its picture is decoded
};

}  // namespace

PictureKind pictureKind(const uint8_t *head, size_t size)
{
    if (startsWith(head, size, kPngSignature)) return PictureKind::Png;
    if (startsWith(head, size, kJpegSignature)) return PictureKind::Jpeg;
    // P5 and P6 followed by white space; the other PNM kinds go to GStreamer.
    if (size >= 3 && head[0] == 'P' && (head[1] == '5' || head[1] == '6') &&
        std::strchr(" \t\n\v\f\r", head[2]) != nullptr && head[2] != '\0')
        return PictureKind::Pnm;
    return PictureKind::Other;
}

bool decodePicture(PictureKind kind, std::FILE *in, Frame &frame, std::string &error)
{
    switch (kind) {
    case PictureKind::Png: return decodePng(in, frame, error);
    case PictureKind::Jpeg: return decodeJpeg(in, frame, error);
    case PictureKind::Pnm: return decodePnm(in, frame, error);
    case PictureKind::Other: break;
    }
    error = "not a PNG, JPEG, PGM or PPM picture";
    return false;
}

std::unique_ptr<FrameSource> openPicture(const std::string &path)
{
    File in(std::fopen(path.c_str(), "rb"));
    if (!in) return nullptr;
    uint8_t head[kPictureHeadBytes];
    const size_t got = std::fread(head, 1, sizeof head, in.get());
    const PictureKind kind = pictureKind(head, got);
    if (kind == PictureKind::Other || std::fseek(in.get(), 0, SEEK_SET) != 0) return nullptr;
    return std::make_unique<PictureSource>(kind, std::move(in));
}

}  // namespace velmora::track
