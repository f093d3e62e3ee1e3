// The extension module velmora._velmora; the package velmora re-exports it.
#include <pybind11/pybind11.h>

#include "bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(_velmora, m)
{
    m.doc() = "Velmora's tracker for Python: numpy frames in, identified markers and their poses out.";
    // Classes and signatures are named where users meet them, as velmora.X
    // (the package re-exports everything); the module keeps its own name.
    const py::object name = m.attr("__name__");
    m.attr("__name__") = "velmora";
    velmora::python::bindCamera(m);
    velmora::python::bindLensCamera(m);
    velmora::python::bindFrame(m);
    velmora::python::bindMarker(m);
    velmora::python::bindBoardPose(m);
    velmora::python::bindTracker(m);
    velmora::python::bindMarkerImages(m);
    velmora::python::bindCapture(m);
    m.attr("__name__") = name;
}
