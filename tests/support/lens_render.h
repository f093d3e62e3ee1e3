// Frames seen through a full lens (OpenCV's distortion or its fisheye model):
// our renderer draws the ideal (pinhole) picture on a finer canvas that holds
// everything the lens shows, and each frame pixel averages the canvas at the
// ideal points of its sub-pixels. The lens is written here from OpenCV's
// formulas, apart from the library's.
#pragma once

#include <AR/lens.h>
#include <AR/param.h>

#include <vector>

#include "render.h"

namespace velmora {

// A webcam calibrated with OpenCV at 640 x 480: strong barrel distortion.
ARLensCamera webcamLens();
// A fisheye (equidistant) camera at 640 x 480, about 110 degrees across the diagonal.
ARLensCamera fisheyeLens();

// Where the lens shows an ideal pixel (OpenCV's formulas), and its inverse by
// Newton's method run to convergence.
Point2 lensObserved(const ARLensCamera &lens, Point2 ideal);
Point2 lensIdeal(const ARLensCamera &lens, Point2 observed);
Point2 lensIdeal(const ARLensCamera &lens, Point2 observed, Point2 start);

// Our camera file's one-term model fitted to an OpenCV lens over its image,
// as velmora-param from-opencv converts a calibration; the fit's mean and
// largest error in pixels go to the pointers given.
ARParam oneTermCamera(const ARLensCamera &lens, double *mean_error = nullptr,
                      double *max_error = nullptr);

class LensRenderer {
public:
    explicit LensRenderer(const ARLensCamera &lens);

    // The camera matrix as our record, without distortion: the ideal image,
    // in which the truth's ideal corners and the poses are given.
    const ARParam &pinhole() const { return pinhole_; }

    // The markers as the lens shows them; the truth's observed corners are
    // through the lens. Noise and blur are those of the ideal picture.
    RenderedFrame render(const std::vector<PlacedMarker> &markers,
                         const RenderOptions &options = {}) const;

private:
    ARLensCamera       lens_;
    ARParam            pinhole_;
    ARParam            canvas_;      // the ideal picture, finer and shifted
    std::vector<float> canvas_xy_;   // canvas position of every sub-pixel of the frame
};

}  // namespace velmora
