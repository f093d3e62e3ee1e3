#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char **environ;

namespace velmora {
namespace {

constexpr int kPollSliceMs = 50;   // how long one look at the pipe may block

// Our environment with `env` laid over it, as NAME=value strings.
std::vector<std::string> childEnvironment(const std::vector<EnvVar> &env)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const EnvVar &var : env) replaced = replaced || var.first == name;
        if (!replaced) entries.push_back(text);
    }
    for (const EnvVar &var : env) entries.push_back(var.first + "=" + var.second);
    return entries;
}

// Pointers into `strings`, ended by a null, for exec.
std::vector<char *> pointerList(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Child::Child(const std::vector<std::string> &args, const std::string &directory,
             const std::vector<EnvVar> &env)
{
    // Everything exec needs is built before the fork: the child only calls
    // functions that are safe there.
    std::vector<std::string> arg_strings = args;
    std::vector<std::string> env_strings = childEnvironment(env);
    std::vector<char *> argv = pointerList(arg_strings);
    std::vector<char *> envp = pointerList(env_strings);

    int fds[2];
    if (args.empty() || pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);   // its own group, so that whatever it starts goes with it
        dup2(fds[1], STDOUT_FILENO);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    out_fd_ = fds[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

Child::~Child()
{
    if (pid_ > 0 && !exited_) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

bool Child::readOutput(int timeout_ms)
{
    if (out_fd_ < 0) return false;
    pollfd waiting{out_fd_, POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) <= 0) return true;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n > 0) {
            output_.append(chunk, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        } else {   // end of file, or an error that ends the stream all the same
            close(out_fd_);
            out_fd_ = -1;
            return false;
        }
    }
}

bool Child::reap(bool block)
{
    int raw;
    const pid_t result = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    if (result != pid_) return false;
    exited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
}

bool Child::wait(std::chrono::milliseconds timeout)
{
    if (!started()) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_ && !reap(false)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!readOutput(kPollSliceMs)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever it wrote before it ended is in the pipe now; a process it left
    // behind may hold the pipe open, so take what is there without waiting.
    readOutput(0);
    return true;
}

const std::string &Child::output()
{
    readOutput(0);
    return output_;
}

RunResult runChild(const std::vector<std::string> &args, const std::string &directory,
                   const std::vector<EnvVar> &env)
{
    Child child(args, directory, env);
    RunResult result;
    result.finished = child.wait();
    result.status = child.exitStatus();
    result.output = child.output();
    return result;
}

}  // namespace velmora
