// The tools run as child processes, their standard output and error caught in
// scratch files, so that tests see what a user sees: the reports, the
// messages and the exit status.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct ToolRun {
    int         status = -1;   // exit status; -1 when a signal ended the tool
    std::string out;
    std::string err;
};

// Runs `program` with `args` to its end.
ToolRun runTool(const std::string &program, const std::vector<std::string> &args);

// The whole content of a file, as bytes.
std::string fileBytes(const std::string &path);

// Writes `text` to `path`; false when it cannot.
bool writeFile(const std::string &path, const std::string &text);

}  // namespace velmora
