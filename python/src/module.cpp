// The extension module velmora._velmora; the package velmora re-exports it.
#include <pybind11/pybind11.h>

#include "bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(_velmora, m)
{
    m.doc() = "Velmora's tracker for Python: numpy frames in, identified markers and their poses out.";
    velmora::python::bindCamera(m);
    velmora::python::bindFrame(m);
    velmora::python::bindMarker(m);
    velmora::python::bindTracker(m);
    velmora::python::bindMarkerImages(m);
    velmora::python::bindCapture(m);
}
