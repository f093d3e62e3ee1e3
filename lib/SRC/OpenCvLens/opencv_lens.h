// OpenCV's camera model, k1, k2, p1, p2 and k3, and the fit of our
// one-parameter radial model to it: how velmora-param and the Python module
// turn an OpenCV calibration into our camera.
#pragma once

#include <AR/param.h>

#include <string>
#include <vector>

namespace velmora::param {

// Larger images are refused; the fit samples the whole image.
constexpr int kMaxImageSide = 8192;
// Pixels: a conversion worse than this puts marker corners farther off than
// detection can make up for; such a lens needs a model we do not have.
constexpr double kMaxFitError = 10.0;

struct OpenCvCalibration {
    int    width = 0;
    int    height = 0;
    double camera[3][3] = {};            // fx, skew, cx / 0, fy, cy / 0, 0, 1
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;
};

// Empty when the 3 x 3 matrix is a camera (finite, fx and fy positive, zeros
// below the diagonal, last row 0 0 1), else what is wrong with it.
std::string cameraMatrixProblem(const double camera[3][3]);

// Takes OpenCV's distortion coefficients (4, 5, 8, 12 or 14 of them; the
// terms beyond k3 must be zero, having no counterpart in our model) into the
// calibration; empty, or why they cannot be taken.
std::string setDistortion(OpenCvCalibration &calibration, const std::vector<double> &coefficients);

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
