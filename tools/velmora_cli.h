// What velmora-track and velmora-param share on their command lines: exit
// statuses, strict number parsing and the way a usage error is told.
#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// Exit statuses: 1 for a file or frame that could not be used, 2 for a command
// line that does not say what to do.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage   = 2;

// A usage error: the message names the option at fault.
struct UsageError {
    std::string message;
};

// Walks the arguments after the program (or subcommand) name.
class Arguments {
public:
    Arguments(int argc, char **argv, int first);
    bool done() const { return next_ >= args_.size(); }
    const std::string &take() { return args_[next_++]; }
    // The value of `option`, which must follow it; throws UsageError when missing.
    const std::string &valueOf(const std::string &option);

private:
    std::vector<std::string> args_;
    size_t                   next_ = 0;
};

// The whole text as a finite number; throws UsageError naming `what` otherwise.
double parseDouble(const std::string &text, const std::string &what);
// The whole text as an integer in [low, high]; throws UsageError otherwise.
int parseInt(const std::string &text, const std::string &what, int low, int high);
// Numbers separated by commas, exactly `count` of them.
std::vector<double> parseDoubles(const std::string &text, const std::string &what, size_t count);

// Prints "program: message" and the usage text on standard error; returns kExitUsage.
int reportUsage(const char *program, const std::string &message, const char *usage);
// Prints "program: message" on standard error; returns kExitFailure.
int reportFailure(const char *program, const std::string &message);

}  // namespace velmora::cli
