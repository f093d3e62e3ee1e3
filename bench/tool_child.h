// What the benchmarks that run our tools as a user does share: the tool as a
// child process, its standard output into a file, its standard error dropped.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velmora_bench {

// Starts `args` (the program first); the child's id, or -1 when it cannot start.
inline pid_t startTool(std::vector<std::string> args, const std::string &out)
{
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int quiet = open("/dev/null", O_WRONLY);
        if (fd < 0 || quiet < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(quiet, STDERR_FILENO) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace velmora_bench
