// A full lens model (OpenCV's distortion or its fisheye model) at one frame
// size, with the lookup that makes its inverse cheap: ideal positions on a
// grid over the frame, each query started from the grid and finished by
// Newton steps on the exact model.
#pragma once

#include <AR/lens.h>
#include <AR/param.h>

#include <memory>
#include <vector>

#include "arErrorText.h"

namespace velmora {

class LensModel {
public:
    // The model of camera over its own image, or null with the reason in
    // error and status: AR_TRACKER_ERROR_ARGUMENT for a record that is not
    // finite, focal lengths that are not positive, a size out of range, an
    // unknown model, or a lens that folds over (or cannot be inverted) inside
    // the image; AR_TRACKER_ERROR_MEMORY when memory runs out.
    static std::unique_ptr<LensModel> make(const ARLensCamera &camera, ErrorText &error,
                                           int &status);

    const ARLensCamera &camera() const { return camera_; }

    // Where the lens shows an ideal (pinhole) pixel, and the ideal pixel of
    // an observed one; pixel centres at whole numbers, as in the frame.
    void toObserved(double ix, double iy, double &ox, double &oy) const;
    void toIdeal(double ox, double oy, double &ix, double &iy) const;

    // The pinhole camera of the ideal image: the camera matrix, and
    // distortion factors that leave points where they are.
    ARParam pinhole() const;

private:
    struct Node {
        double x, y;
    };

    explicit LensModel(const ARLensCamera &camera);
    int  buildGrid(ErrorText &error);
    Node gridStart(double ox, double oy) const;

    ARLensCamera      camera_;
    double            inverse_fx_, inverse_fy_;
    bool              rational_;       // OpenCV's model with a denominator
    double            done_squared_;   // a query's last correction, normalised units squared
    int               columns_ = 0, rows_ = 0;
    double            spacing_x_ = 1.0, spacing_y_ = 1.0;   // observed pixels between nodes
    std::vector<Node> grid_;   // ideal positions of the nodes, row by row
};

// camera for frames of xsize x ysize, the same picture scaled: pixel centres
// keep their place in the picture, so the principal point moves by half a
// pixel more than the scale alone would move it.
ARLensCamera rescaledLensCamera(const ARLensCamera &camera, int xsize, int ysize);

}  // namespace velmora
