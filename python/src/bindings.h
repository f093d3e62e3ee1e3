// The parts of the module, each adding its names to it.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::python {

void bindCamera(pybind11::module_ &m);
void bindLensCamera(pybind11::module_ &m);
void bindFrame(pybind11::module_ &m);
void bindMarker(pybind11::module_ &m);
void bindBoardPose(pybind11::module_ &m);
void bindTracker(pybind11::module_ &m);
void bindMarkerImages(pybind11::module_ &m);
void bindCapture(pybind11::module_ &m);

}  // namespace velmora::python
