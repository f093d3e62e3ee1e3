// Programs run as child processes: standard output read through a pipe, and
// every wait bounded, so a program that hangs fails its test instead of
// blocking the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// A generous bound for anything a child does on a slow shared machine.
constexpr std::chrono::seconds kChildDeadline{30};

using EnvVar = std::pair<std::string, std::string>;

class Child {
public:
    // Starts args[0] (a path, or a name looked up in PATH) in `directory`
    // (empty: ours) with our environment plus `env`. Its standard error stays ours.
    explicit Child(const std::vector<std::string> &args, const std::string &directory = "",
                   const std::vector<EnvVar> &env = {});
    ~Child();   // kills a child still running, and reaps it
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }
    bool running() { return started() && !exited_ && !reap(false); }

    // Waits up to `timeout` for the child to end and its output to close;
    // false when it is still running.
    bool wait(std::chrono::milliseconds timeout = kChildDeadline);

    // After a successful wait: the exit status, or -1 when a signal ended it.
    int exitStatus() const { return status_; }

    // Everything the child has written to its standard output so far.
    const std::string &output();

private:
    bool readOutput(int timeout_ms);   // false once the pipe is closed
    bool reap(bool block);

    pid_t       pid_ = -1;
    int         out_fd_ = -1;
    bool        exited_ = false;
    int         status_ = -1;
    std::string output_;
};

struct RunResult {
    bool        finished = false;   // ended within the deadline
    int         status = -1;
    std::string output;
};

// Runs a child to its end.
RunResult runChild(const std::vector<std::string> &args, const std::string &directory = "",
                   const std::vector<EnvVar> &env = {});

}  // namespace velmora
