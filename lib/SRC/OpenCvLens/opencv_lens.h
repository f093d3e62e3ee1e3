// OpenCV's lens models, its distortion terms and its fisheye model, and the
// fit of our one-parameter radial model to them: how velmora-param and the
// Python module turn an OpenCV calibration into our camera.
#pragma once

#include <AR/lens.h>
#include <AR/param.h>

#include <string>
#include <vector>

namespace velmora::param {

// Larger images are refused; the fit samples the whole image.
constexpr int kMaxImageSide = 8192;
// Pixels: a conversion worse than this puts marker corners farther off than
// detection can make up for; such a lens needs a model we do not have.
constexpr double kMaxFitError = 10.0;

// Takes a 3 x 3 camera matrix into the camera; empty when it is a camera
// (finite, fx and fy positive, zeros below the diagonal, last row 0 0 1),
// else what is wrong with it.
std::string setCameraMatrix(ARLensCamera &camera, const double matrix[3][3]);

// Takes OpenCV's distortion coefficients (4, 5, 8, 12 or 14 of them; the
// thin-prism and tilt terms beyond k6 must be zero) into the camera; empty,
// or why they cannot be taken.
std::string setDistortion(ARLensCamera &camera, const std::vector<double> &coefficients);

// Where OpenCV's model (or its fisheye model) puts an ideal (pinhole) pixel
// in the observed image.
void openCvIdealToObserved(const ARLensCamera &c, double ix, double iy, double &ox, double &oy);

struct DistortionFit {
    double dist_factor[4] = {};   // centre x, centre y, coefficient (1e-8 per pixel^2), scale
    double max_error = 0.0;       // pixels, in the observed image
    double mean_error = 0.0;
    int    points = 0;            // sample points over the image
};

// The distortion factors that bring our model closest, in least squares,
// to OpenCV's over the image.
DistortionFit fitDistortion(const ARLensCamera &camera);

// Our camera record: OpenCV's intrinsics and the fitted distortion.
ARParam cameraFrom(const ARLensCamera &camera, const DistortionFit &fit);

}  // namespace velmora::param
