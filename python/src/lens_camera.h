// velmora.LensCamera: a camera with OpenCV's full lens model (or its fisheye
// model), for trackers that undistort with it; checked once when made.
#pragma once

#include <AR/lens.h>

#include <filesystem>

namespace velmora::python {

class LensCamera {
public:
    // Refuses (ValueError, with the library's reason) a camera the tracker
    // cannot work with.
    explicit LensCamera(const ARLensCamera &camera);

    const ARLensCamera &camera() const { return camera_; }

private:
    ARLensCamera camera_;
};

// The camera of an OpenCV or ROS calibration file: OSError when the file
// cannot be read, ValueError, naming the file and line, when it holds no
// calibration we read.
ARLensCamera loadCalibrationFile(const std::filesystem::path &path);

}  // namespace velmora::python
