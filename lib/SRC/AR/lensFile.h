// Calibration files of OpenCV and ROS as their syntax states them: each
// reader turns its syntax into the numbers and where they stood, and
// arLensCameraLoad checks them as one camera, whatever the file's form.
#pragma once

#include <AR/lens.h>

#include <string>
#include <vector>

namespace velmora::lensfile {

// Why a file is refused: the reason, its line in the file (0: none), and
// whether the file is of none of the forms we read rather than a calibration
// at fault.
struct Refusal {
    int         line;
    std::string reason;
    bool        no_calibration = false;
};

// A number and the line it stood on; line 0 when the file did not state it.
struct StatedNumber {
    double value = 0.0;
    int    line = 0;
};

// A matrix as the file states it: its shape, its elements row by row.
struct StatedMatrix {
    StatedNumber        rows, cols;
    std::vector<double> data;
    int                 line = 0;
};

// What a calibration file states, before it is checked as a camera.
struct StatedCalibration {
    StatedNumber width, height;
    StatedMatrix camera, distortion;
    ARLensModel  model = AR_LENS_MODEL_OPENCV;
};

// Key names, as both OpenCV's samples and ROS write them.
constexpr char kWidthKey[]      = "image_width";
constexpr char kHeightKey[]     = "image_height";
constexpr char kCameraKey[]     = "camera_matrix";
constexpr char kDistortionKey[] = "distortion_coefficients";
constexpr char kFisheyeKey[]    = "fisheye_model";   // OpenCV's calibration sample: 1 for its fisheye model

// OpenCV's YAML (with or without its "%YAML:1.0" line) or ROS camera_info
// YAML, told apart by their matrices: OpenCV's name their element type (dt).
// Throws Refusal.
StatedCalibration readYamlCalibration(const std::string &text);

// OpenCV's XML storage. Throws Refusal.
StatedCalibration readXmlCalibration(const std::string &text);

// A matrix's shape as a count: rows and cols of 1 to this many.
constexpr int kMaxMatrixSide = 64;

// The checks every reader makes of a matrix's shape and data: counts from 1 to
// kMaxMatrixSide and exactly rows x cols elements. Throws Refusal.
void checkMatrixShape(const StatedMatrix &matrix, const char *key);

// OpenCV's fisheye flag: 0 or 1. Throws Refusal.
ARLensModel fisheyeModel(const StatedNumber &flag);

}  // namespace velmora::lensfile
