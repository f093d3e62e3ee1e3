/*
 * Turns library statuses and errno values into Python exceptions, with Failure carrying a status
 * out of code that runs without the interpreter.
 */
#include "status.h"

#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdio>

namespace py = pybind11;

namespace velmora::python {
namespace {

PyObject *exceptionFor(int status)
{
    switch (status) {
    case AR_TRACKER_ERROR_FILE:      return PyExc_OSError;
    case AR_TRACKER_ERROR_MEMORY:    return PyExc_MemoryError;
    case AR_TRACKER_ERROR_ARGUMENT:
    case AR_TRACKER_ERROR_NO_CAMERA:
    case AR_TRACKER_ERROR_FRAME:
    case AR_TRACKER_ERROR_LABELS:    return PyExc_ValueError;
    default:                         return PyExc_RuntimeError;
    }
}

}  // namespace

// Zero and positive returns are successes, ids and indexes included: 3 from a pattern load gives
// an empty Failure.
Failure trackerFailure(int status, const ARTracker *tracker)
{
    if (status >= 0) return {};
    return {status, arTrackerLastError(tracker)};
}

// The interpreter must be held, as this sets the Python error.
void raise(const Failure &failure)
{
    const std::string message =
        failure.message.empty() ? "tracker call failed with status " + std::to_string(failure.status)
                                : failure.message;
    PyErr_SetString(exceptionFor(failure.status), message.c_str());
    throw py::error_already_set();
}

void raiseIfFailed(const Failure &failure)
{
    if (failure) raise(failure);
}

// errno is set again just before the call that reads it; from its value Python picks the subclass,
// FileNotFoundError for ENOENT.
void raiseFileError(int error_number, const std::string &path)
{
    errno = error_number;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

void checkOpens(const std::filesystem::path &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) raiseFileError(errno, path.string());
    std::fclose(file);
}

}  // namespace velmora::python
