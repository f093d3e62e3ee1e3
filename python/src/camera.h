// A calibrated camera as the module's users hold it: our ARParam record,
// checked once when made, then read-only.
#pragma once

#include <AR/param.h>

#include <pybind11/pybind11.h>

#include <optional>

namespace velmora::python {

// How far our lens model is from the one a camera was converted from, pixels.
struct FitError {
    double mean;
    double largest;
};

class Camera {
public:
    // Refuses (ValueError, with the library's reason) a record the tracker
    // cannot work with.
    explicit Camera(const ARParam &param, std::optional<FitError> fit = std::nullopt);

    const ARParam                 &param() const { return param_; }
    const std::optional<FitError> &fit() const { return fit_; }

private:
    ARParam                 param_;
    std::optional<FitError> fit_;
};

}  // namespace velmora::python
