// The tools run as child processes, their standard output and error caught in
// scratch files, so that tests see what a user sees: the reports, the
// messages and the exit status.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct ToolRun {
    int         status = -1;   // exit status; -1 when a signal ended the tool
    std::string out;
    std::string err;
};

// How the child runs, when not as a plain command.
struct RunSetting {
    std::string           out_path;      // where standard output goes; empty: caught for `out`
    std::optional<rlim_t> file_limit;    // largest file it may write, in bytes; writes beyond fail
    // A tool that hangs is killed after this; a test then fails instead of
    // waiting for CTest's timeout.
    std::chrono::seconds  hang_limit{120};
};

// Runs `program` with `args` to its end.
ToolRun runTool(const std::string &program, const std::vector<std::string> &args,
                const RunSetting &setting = {});

// The whole content of a file, as bytes.
std::string fileBytes(const std::string &path);

// Writes `text` to `path`; false when it cannot.
bool writeFile(const std::string &path, const std::string &text);

}  // namespace velmora
