// The layout of a detect_fuzz input, shared by the target and the seed maker:
// a 16-byte header of settings, then a grey picture in square cells, one byte
// a cell, row by row, enlarged to the frame.
//   0-1   frame width less 16, little-endian, modulo 1265 (16..1280)
//   2-3   frame height less 16, modulo 1009 (16..1024)
//   4     threshold
//   5     flags (Flag)
//   6     lens distortion coefficient in quarters (0..63.75)
//   7     picture cell side less 1, modulo 8
//   8     driver (bits 0-1) and stereo camera LorR (bits 2-3, modulo 3)
//   9     arDetectSquareMax plus 3 (-3..252: both ends out of range)
//   10-11 arDetectAreaMin, signed
//   12-14 arDetectAreaMax
//   15    our template to switch off, modulo 8 (5..7: none)
#pragma once

#include <AR/ar.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace velmora_fuzz::detect {

constexpr int    kMinSide = 16, kMaxWidth = 1280, kMaxHeight = 1024;
constexpr int    kHeaderBytes = 16;
constexpr int    kMaxCell = 8;
constexpr double kDistortionStep = 0.25;
constexpr int    kSquaresOffset = 3;
constexpr int    kTemplateChoices = 8;
constexpr int    kTemplates = 5;         // our templates; the other choices switch none off
constexpr int    kNoTemplateOff = -1;

enum Flag : uint8_t {
    kHalfSize      = 1 << 0,
    kBlackWhite    = 1 << 1,
    kWithPca       = 1 << 2,
    kOddProcMode   = 1 << 3,   // arImageProcMode 2: full-size labeling, the sampler's coarse grid
    kRefineCorners = 1 << 4,
    kObservedFit   = 1 << 5,
    kAutoThreshold = 1 << 6,
    kDebugLabeling = 1 << 7,
};

enum class Driver : uint8_t { kFull, kLite, kStereo, kStereoLite };

struct Settings {
    int     width = 160, height = 120;
    int     thresh = 100;
    uint8_t flags = 0;
    double  distortion = 0.0;
    int     cell = 1;
    Driver  driver = Driver::kFull;
    int     LorR = 1;
    int     squares = arDetectSquareMax;   // the library's defaults, as it starts
    int     area_min = arDetectAreaMin, area_max = arDetectAreaMax;
    int     template_off = kNoTemplateOff;   // index of one of our templates, or none
};

inline Settings readHeader(const uint8_t *data)
{
    Settings s;
    s.width = kMinSide + (data[0] | data[1] << 8) % (kMaxWidth - kMinSide + 1);
    s.height = kMinSide + (data[2] | data[3] << 8) % (kMaxHeight - kMinSide + 1);
    s.thresh = data[4];
    s.flags = data[5];
    s.distortion = data[6] * kDistortionStep;
    s.cell = 1 + data[7] % kMaxCell;
    s.driver = static_cast<Driver>(data[8] & 3);
    s.LorR = (data[8] >> 2 & 3) % 3;
    s.squares = data[9] - kSquaresOffset;
    s.area_min = static_cast<int16_t>(data[10] | data[11] << 8);
    s.area_max = data[12] | data[13] << 8 | data[14] << 16;
    const int choice = data[15] % kTemplateChoices;
    s.template_off = choice < kTemplates ? choice : kNoTemplateOff;
    return s;
}

// The header that reads back as s, for settings that the header can hold.
inline std::array<uint8_t, kHeaderBytes> writeHeader(const Settings &s)
{
    const int width = s.width - kMinSide, height = s.height - kMinSide;
    const int area_min = static_cast<uint16_t>(s.area_min);
    const std::array<int, kHeaderBytes> fields = {
        width & 0xff, width >> 8, height & 0xff, height >> 8,
        s.thresh, s.flags, static_cast<int>(std::lround(s.distortion / kDistortionStep)), s.cell - 1,
        static_cast<int>(s.driver) | s.LorR << 2, s.squares + kSquaresOffset,
        area_min & 0xff, area_min >> 8,
        s.area_max & 0xff, s.area_max >> 8 & 0xff, s.area_max >> 16 & 0xff,
        s.template_off == kNoTemplateOff ? kTemplateChoices - 1 : s.template_off,
    };
    std::array<uint8_t, kHeaderBytes> header;
    for (int i = 0; i < kHeaderBytes; ++i) header[i] = static_cast<uint8_t>(fields[i]);
    return header;
}

}  // namespace velmora_fuzz::detect
