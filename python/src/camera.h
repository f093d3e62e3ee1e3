// A calibrated camera as the module's users hold it: our ARParam record,
// checked once when made, then read-only.
#pragma once

#include <AR/param.h>

#include <pybind11/pybind11.h>

namespace velmora::python {

class Camera {
public:
    // Refuses (ValueError, with the library's reason) a record the tracker
    // cannot work with.
    explicit Camera(const ARParam &param);

    const ARParam &param() const { return param_; }

private:
    ARParam param_;
};

}  // namespace velmora::python
