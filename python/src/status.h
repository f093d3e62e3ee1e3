// Library statuses and the Python exceptions they become. Work done with the
// interpreter released keeps its failure as a value and raises it once the
// interpreter is held again.
#pragma once

#include <AR/tracker.h>

#include <filesystem>
#include <string>

namespace velmora::python {

// What went wrong in a call that ran without the interpreter.
struct Failure {
    int         status = AR_TRACKER_OK;
    std::string message;

    explicit operator bool() const { return status != AR_TRACKER_OK; }
};

// The tracker's status and text after a call that returned status.
Failure trackerFailure(int status, const ARTracker *tracker);

// Raises the exception of the status: OSError for files, MemoryError for
// memory, ValueError for arguments, frames and settings, RuntimeError else.
[[noreturn]] void raise(const Failure &failure);
void raiseIfFailed(const Failure &failure);

// Raises OSError with errno's text for a file that could not be opened.
[[noreturn]] void raiseFileError(int error_number, const std::string &path);

// OSError of errno's kind (FileNotFoundError, PermissionError) when the file cannot be opened.
void checkOpens(const std::filesystem::path &path);

}  // namespace velmora::python
