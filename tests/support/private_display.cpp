/*
 * Starts Xvfb as a child process, learns its display number through a pipe and points DISPLAY at
 * it until destruction. The constructor reports failure through error_ and leaves name_ empty, and
 * the destructor relies on that to know whether DISPLAY was changed.
 */
#include "private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velmora {
namespace {

constexpr int kStartTimeoutMs = 15000;   // Xvfb with GLX starts in well under a second

// Reads the display number Xvfb writes (followed by a newline) once it
// accepts connections; empty when it exits or stays silent.
std::string readDisplayNumber(int fd)
{
    std::string number;
    char c;
    pollfd waiting{fd, POLLIN, 0};
    // The timeout starts afresh for each byte. If the server exits, read returns 0 at end of file
    // and the loop ends.
    while (poll(&waiting, 1, kStartTimeoutMs) == 1 && read(fd, &c, 1) == 1) {
        if (c == '\n') return number;
        number += c;
    }
    return {};
}

}  // namespace

PrivateDisplay::PrivateDisplay(int width, int height)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        error_ = "cannot make a pipe for Xvfb";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd_text = std::to_string(pipe_fds[1]);
    server_ = fork();
    if (server_ == 0) {
        close(pipe_fds[0]);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {            // keep the test's output free of server chatter
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        // Reached only when exec fails; _exit leaves the parent's exit handlers and buffered
        // output alone.
        _exit(127);
    }
    // With this copy of the write end open, a server that died would never show as end of file.
    close(pipe_fds[1]);
    if (server_ < 0) {
        close(pipe_fds[0]);
        error_ = "cannot fork for Xvfb";
        return;
    }
    const std::string number = readDisplayNumber(pipe_fds[0]);
    close(pipe_fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    name_ = ":" + number;
    // The old value is copied because setenv may invalidate the pointer from getenv.
    if (const char *previous = std::getenv("DISPLAY")) {
        had_display_ = true;
        previous_display_ = previous;
    }
    setenv("DISPLAY", name_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay()
{
    // After a failed start server_ may be -1, and kill(-1) would signal every process it is
    // allowed to.
    if (server_ > 0) {
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
    }
    if (!ok()) return;
    if (had_display_) {
        setenv("DISPLAY", previous_display_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace velmora
