// OpenCV calibrations for velmora-param: reading the YAML that cv::FileStorage
// writes, and fitting our one-parameter radial model to OpenCV's lens model.
#pragma once

#include <AR/param.h>

#include <string>
#include <vector>

namespace velmora::param {

// Larger images are refused; the fit samples the whole image.
constexpr int kMaxImageSide = 8192;

struct OpenCvCalibration {
    int    width = 0;
    int    height = 0;
    double camera[3][3] = {};            // fx, skew, cx / 0, fy, cy / 0, 0, 1
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;
};

// Reads camera_matrix, distortion_coefficients, image_width and image_height;
// false, with a message that names the file, when any is missing or unusable.
bool readOpenCvCalibration(const std::string &path, OpenCvCalibration &calibration,
                           std::string &error);

// Where OpenCV's model puts an ideal (pinhole) pixel in the observed image.
void openCvIdealToObserved(const OpenCvCalibration &c, double ix, double iy, double &ox, double &oy);

struct DistortionFit {
    double dist_factor[4] = {};   // centre x, centre y, coefficient (1e-8 per pixel^2), scale
    double max_error = 0.0;       // pixels, in the observed image
    double mean_error = 0.0;
    int    points = 0;            // sample points over the image
};

// The distortion factors that bring our model closest, in least squares,
// to OpenCV's over the image.
DistortionFit fitDistortion(const OpenCvCalibration &calibration);

// Our camera record: OpenCV's intrinsics and the fitted distortion.
ARParam cameraFrom(const OpenCvCalibration &calibration, const DistortionFit &fit);

}  // namespace velmora::param
