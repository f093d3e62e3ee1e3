// New templates from pictures: the black-bordered squares a picture shows,
// their interiors captured as arSavePatt captures a detected marker, and the
// average of several captures of one marker.
#pragma once

#include <AR/param.h>

#include <array>
#include <string>
#include <vector>

#include "pattern_file.h"
#include "png_image.h"

namespace velmora {

// A square detection found: its contour corners, clockwise in the picture,
// and its centre and area in pixels.
struct FoundSquare {
    std::array<std::array<int, 2>, 4> corners;
    std::array<double, 2> centre;
    int area;
};

// A camera without distortion for pictures of any size, focal length one
// picture width: squares are found where the picture shows them.
ARParam pictureCamera(int width, int height);

// How dark regions are told from the paper.
struct SquareSearch {
    int  threshold = 100;   // dark when R+G+B <= 3 x threshold
    bool local = false;     // each pixel against its neighbourhood instead
};

// Every square the detection keeps as a marker in the picture, of any size up
// to the whole picture. False, with the reason in problem, when detection fails.
bool findSquares(const RgbImage &picture, const SquareSearch &search,
                 std::vector<FoundSquare> &squares, std::string &problem);

// The corner of the square nearest point (x, y).
int nearestCorner(const FoundSquare &square, double x, double y);

// The square's interior in four directions as arSavePatt samples them, block b
// read from corner first + b: block 0 shows the picture upright when `first`
// is its top-left corner. False when the corners give no usable mapping.
bool captureSquare(const RgbImage &picture, const FoundSquare &square, int first,
                   PatternBlocks &blocks);

// The confidence a template gets on the marker whose centre lies nearest
// (x, y), read as velmora-track reads it by default (refined corners, the
// picture taken through a lens without distortion) with only that template
// loaded; 0 when it is not identified or no marker is found. False, with the
// reason in problem, when the template or the detection fails.
bool confidenceAt(const RgbImage &picture, double x, double y, const std::string &pattern,
                  const SquareSearch &search, double &confidence, std::string &problem);

// The average of captures of one marker. Each capture counts alike, whatever
// its light and contrast: it is made mean-free and of unit size first, which
// the matcher's correlation does not see. The result is stretched over 0..255.
class PatternAverage {
public:
    // Adds a capture as it stands; false, adding nothing, when it is uniform.
    bool add(const PatternBlocks &capture);
    // Adds a capture turned by the quarter turns that best match it to the
    // first capture; `agreement` receives that match's correlation.
    bool addTurned(const PatternBlocks &capture, double &agreement);

    int count() const { return count_; }
    PatternBlocks result() const;

private:
    using Sums = std::array<double, 4 * kPatternSide * kPatternSide * 3>;
    Sums          sums_{};
    PatternBlocks first_{};
    int           count_ = 0;
};

}  // namespace velmora
