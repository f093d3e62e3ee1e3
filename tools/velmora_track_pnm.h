// Binary PGM and PPM pictures (P5, P6) read by our own reader: the samples
// scaled to 8 bits whatever the largest sample the header gives, grey
// repeated into red, green and blue.
#pragma once

#include <cstdio>
#include <string>

#include "velmora_track_frames.h"

namespace velmora::track {

// Reads the picture from `in`, positioned at its first byte, into `frame`;
// false, with the reason in `error`, when it is not a whole picture we take.
bool decodePnm(std::FILE *in, Frame &frame, std::string &error);

}  // namespace velmora::track
