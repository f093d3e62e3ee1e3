// velmora-track's own picture decoders (PNG, JPEG, PGM and PPM, told apart by
// the first bytes) on arbitrary bytes: a picture is refused with a reason, or
// decoded into an RGB frame of a size the tool takes, its pixels all there.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "velmora_track_pictures.h"

using velmora_fuzz::violation;
namespace track = velmora::track;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const track::PictureKind kind = track::pictureKind(data, size);
    if (kind == track::PictureKind::Other || size == 0) return 0;
    std::FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (in == nullptr) violation("the input cannot be read as a stream");
    track::Frame frame;
    std::string error;
    const bool decoded = track::decodePicture(kind, in, frame, error);
    std::fclose(in);
    if (!decoded) {
        if (error.empty()) violation("a picture refused without a reason");
        return 0;
    }
    if (frame.width < 1 || frame.height < 1 || frame.width > track::kMaxFrameSide ||
        frame.height > track::kMaxFrameSide)
        violation("a picture decoded at a size the tool refuses");
    if (frame.pixels.size() != static_cast<size_t>(frame.width) * frame.height * 3)
        violation("a picture whose pixels do not fill its size");
    return 0;
}
