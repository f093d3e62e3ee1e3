/*
 * Converts between Python array-likes and plain row-major blocks of doubles. Incoming values are
 * turned into a contiguous double array by asDoubles, then checked for shape and for NaN or
 * infinity before the caller gets them. Outgoing arrays are allocated here and filled by copying,
 * so Python holds no pointer into a C++ record. Points carries its shape beside its flat
 * coordinates, which lets pointsArray give back the layout that readPoints took in.
 */
#include "arrays.h"

#include <cmath>
#include <sstream>

namespace py = pybind11;

namespace velmora::python {
namespace {

// Writes a shape as Python prints it: (3, 4), or (5,) with the trailing comma of a one-element
// tuple.
std::string shapeText(const py::array &a)
{
    std::ostringstream text;
    text << "(";
    for (ssize_t i = 0; i < a.ndim(); ++i) text << (i ? ", " : "") << a.shape(i);
    text << (a.ndim() == 1 ? ",)" : ")");
    return text.str();
}

py::array_t<double> asDoubles(py::handle values, const char *what)
{
    try {
        // c_style makes the data one row-major block, which the callers rely on when they walk it
        // from data() to data() + size().
        return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
    } catch (const py::error_already_set &) {
    }
    throw py::value_error(std::string(what) + " must be numbers");
}

void requireFinite(const double *values, size_t count, const char *what)
{
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) throw py::value_error(std::string(what) + " must be finite");
}

}  // namespace

py::object optionalArray(bool present, const double *values, int rows, int cols)
{
    if (!present) return py::none();
    return newArray(values, rows, cols);
}

py::array_t<double> newArray(const double *values, int rows, int cols)
{
    py::array_t<double> out = rows > 0 ? py::array_t<double>({rows, cols}) : py::array_t<double>(cols);
    // values must hold this many doubles: 12 for 3 x 4, 3 for rows 0 and cols 3.
    std::copy(values, values + (rows > 0 ? rows : 1) * cols, out.mutable_data());
    return out;
}

void readArray(py::handle values, int rows, int cols, const char *what, double *out)
{
    const py::array_t<double> a = asDoubles(values, what);
    const bool matches = rows > 0 ? a.ndim() == 2 && a.shape(0) == rows && a.shape(1) == cols
                                  : a.ndim() == 1 && a.shape(0) == cols;
    if (!matches) {
        std::ostringstream text;
        text << what << " must have shape (" << (rows > 0 ? std::to_string(rows) + ", " : "") << cols
             << (rows > 0 ? ")" : ",)") << ", not " << shapeText(a);
        throw py::value_error(text.str());
    }
    // Checked before the copy, so out stays untouched when a number is refused.
    requireFinite(a.data(), static_cast<size_t>(a.size()), what);
    std::copy(a.data(), a.data() + a.size(), out);
}

Points readPoints(py::handle values, const char *what)
{
    const py::array_t<double> a = asDoubles(values, what);
    // A single point of shape (2,) passes, and so does an empty (0, 2).
    if (a.ndim() < 1 || a.shape(a.ndim() - 1) != 2)
        throw py::value_error(std::string(what) + " must have shape (..., 2), not " + shapeText(a));
    Points points;
    points.shape.assign(a.shape(), a.shape() + a.ndim());
    points.xy.assign(a.data(), a.data() + a.size());
    requireFinite(points.xy.data(), points.xy.size(), what);
    return points;
}

py::array_t<double> pointsArray(const Points &points)
{
    // The product of shape must equal xy.size(), as readPoints leaves it.
    py::array_t<double> out(points.shape);
    std::copy(points.xy.begin(), points.xy.end(), out.mutable_data());
    return out;
}

}  // namespace velmora::python
