// numpy arrays in and out of our fixed-size records.
#pragma once

#include <pybind11/numpy.h>

#include <string>
#include <vector>

namespace velmora::python {

// A new rows x cols (or, with rows 0, a 1-D cols) array holding the values,
// row-major.
pybind11::array_t<double> newArray(const double *values, int rows, int cols);
// The same when present, else None.
pybind11::object optionalArray(bool present, const double *values, int rows, int cols);

// Reads an array-like of exactly rows x cols finite numbers (rows 0: a 1-D
// array of cols) into out, row-major; ValueError naming `what` otherwise.
void readArray(pybind11::handle values, int rows, int cols, const char *what, double *out);

// Reads an array-like of points, shape (..., 2), finite; keeps its shape.
struct Points {
    std::vector<double>  xy;      // x0, y0, x1, y1, ...
    std::vector<ssize_t> shape;
};
Points readPoints(pybind11::handle values, const char *what);
pybind11::array_t<double> pointsArray(const Points &points);

}  // namespace velmora::python
