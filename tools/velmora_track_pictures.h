// Still pictures decoded in the process, without a GStreamer pipeline for each
// file: PNG by libpng, JPEG by libjpeg-turbo, binary PGM and PPM by our own
// reader. The kind is told by the file's first bytes, not by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "velmora_track_frames.h"

namespace velmora::track {

enum class PictureKind { Png, Jpeg, Pnm, Other };

// The kind of picture that starts with `head`; Other for what we leave to GStreamer.
PictureKind pictureKind(const uint8_t *head, size_t size);

// Decodes the whole picture of kind `kind` (not Other) from `in`, positioned at
// its first byte, into `frame` as 8-bit RGB; false, with the reason in
// `error`, for a picture cut short or garbled, or larger than kMaxFrameSide on
// a side (refused before its pixels are allocated).
bool decodePicture(PictureKind kind, std::FILE *in, Frame &frame, std::string &error);

// The picture of the file at `path`, when its first bytes say it is one we
// decode here; null for anything else, and for a file that cannot be opened,
// which GStreamer then tells about.
std::unique_ptr<FrameSource> openPicture(const std::string &path);

}  // namespace velmora::track
