/*
 * Runs a program as a child process and hands back its exit status and what it printed. runTool
 * forks; the child redirects its output in execTool and becomes the program, while the parent
 * polls in waitBounded until it ends or is killed. Output passes through files, read back only
 * once the child is reaped, so much of it cannot block the child as a full pipe would.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "scratch_path.h"

namespace velmora {
namespace {

constexpr auto kHangPoll = std::chrono::milliseconds(10);

// In the child: standard output and error to their files, the file limit set,
// then the tool. Beyond the limit a write fails with EFBIG instead of raising
// SIGXFSZ, as on a full disk.
[[noreturn]] void execTool(const std::string &program, std::vector<char *> &argv,
                           const std::string &out_path, const std::string &err_path,
                           const RunSetting &setting)
{
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
    if (setting.file_limit) {
        const rlimit limit = {*setting.file_limit, *setting.file_limit};
        // Both the ignored signal and the limit survive execv, so they hold for the tool itself.
        if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Waits for the child, killing it once it has run past the hang limit.
bool waitBounded(pid_t pid, std::chrono::seconds hang_limit, int &status)
{
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends and reaps the child; the status
            // then normally tells of a signal, which runTool reports as -1.
            return waitpid(pid, &status, 0) == pid;
        }
        std::this_thread::sleep_for(kHangPoll);
    }
}

}  // namespace

ToolRun runTool(const std::string &program, const std::vector<std::string> &args,
                const RunSetting &setting)
{
    const std::string caught_out = scratchPath("tool.out"), err_path = scratchPath("tool.err");
    const std::string out_path = setting.out_path.empty() ? caught_out : setting.out_path;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers reach into the strings of `all`, which must not change from here on.
    for (auto &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    ToolRun run;
    const pid_t pid = fork();
    if (pid == 0) execTool(program, argv, out_path, err_path, setting);
    int status = 0;
    if (pid < 0 || !waitBounded(pid, setting.hang_limit, status)) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (setting.out_path.empty()) run.out = fileBytes(out_path);
    run.err = fileBytes(err_path);
    return run;
}

std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing first lets a failed write of buffered text show in the result.
    return static_cast<bool>(out.flush());
}

}  // namespace velmora
