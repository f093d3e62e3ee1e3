// Reading and writing 8-bit RGB PNG files, for test frames, sample video
// frames and printable markers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;   // width * height * 3 bytes, rows top down
};

// Writes image as an 8-bit RGB PNG; false (with a message on stderr) on failure.
bool writePng(const std::string &path, const RgbImage &image);
// The same, with the reason for a failure in problem instead of on stderr,
// and, when pixels_per_metre is not 0, the image's resolution recorded (pHYs).
bool writePng(const std::string &path, const RgbImage &image, std::string &problem,
              uint32_t pixels_per_metre = 0);

// Reads an 8-bit RGB PNG (grey, palette and alpha are converted to RGB);
// false (with a message on stderr) when the file is missing or not a PNG.
bool readPng(const std::string &path, RgbImage &image);

}  // namespace velmora
