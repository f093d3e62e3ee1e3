// OpenCV calibrations for velmora-param: reading the YAML that cv::FileStorage
// writes; the fit to our lens model is in opencv_lens.
#pragma once

#include <string>

#include "opencv_lens.h"

namespace velmora::param {

// Reads camera_matrix, distortion_coefficients, image_width and image_height;
// false, with a message that names the file, when any is missing or unusable.
bool readOpenCvCalibration(const std::string &path, OpenCvCalibration &calibration,
                           std::string &error);

}  // namespace velmora::param
