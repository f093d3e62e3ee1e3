// The lens detection sees a frame through: the camera file's radial model
// (its distortion factors) or a full lens model. The stages move points
// between the observed and the ideal image through it, one point at a time
// or, for contour pixels, many at once.
#pragma once

#include <AR/param.h>

#include "arDistortion.h"
#include "arLensModel.h"

namespace velmora {

class Lens {
public:
    explicit Lens(const double *dist_factor) : dist_factor_(dist_factor) {}
    explicit Lens(const LensModel &model) : model_(&model) {}

    void toIdeal(double ox, double oy, double *ix, double *iy) const
    {
        if (model_ != nullptr) return model_->toIdeal(ox, oy, *ix, *iy);
        arParamObserv2Ideal(dist_factor_, ox, oy, ix, iy);
    }
    // Pixels (xs[i], ys[i]), i < count, to (x, y) pairs in ideal, each as
    // toIdeal moves it.
    void toIdeal(const int *xs, const int *ys, int count, double *ideal) const
    {
        if (model_ == nullptr) return pixelsToIdeal(dist_factor_, xs, ys, count, ideal);
        for (int i = 0; i < count; i++) model_->toIdeal(xs[i], ys[i], ideal[2 * i], ideal[2 * i + 1]);
    }
    void toObserved(double ix, double iy, double *ox, double *oy) const
    {
        if (model_ != nullptr) return model_->toObserved(ix, iy, *ox, *oy);
        arParamIdeal2Observ(dist_factor_, ix, iy, ox, oy);
    }
    // A full lens model rather than the camera file's radial one.
    bool full() const { return model_ != nullptr; }
    // A radial model without distortion (no coefficient, unit scale), which
    // leaves every point where it is.
    bool plain() const
    {
        return model_ == nullptr && dist_factor_[2] == 0.0 && dist_factor_[3] == 1.0;
    }

private:
    const double    *dist_factor_ = nullptr;
    const LensModel *model_       = nullptr;
};

}  // namespace velmora
