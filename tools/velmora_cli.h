// What our tools share on their command lines: exit statuses, a table of
// options read with getopt_long, the help and version texts made from it,
// strict number parsing and the way a usage error is told.
#pragma once

#include <functional>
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

// One option of a tool, applied to the tool's request of type Target as the
// command line names it. A new option is one entry of the tool's table.
template <class Target>
struct Option {
    const char *name;     // the long name, without "--"
    char        letter;   // the short name, or 0
    const char *value;    // the value's name in the help ("FILE"); null for a switch
    const char *help;     // what it does, one paragraph, wrapped in the help
    void (*apply)(Target &target, const std::string &value);
};

// An option as the parser and the help see it, whatever it applies to.
struct OptionInfo {
    const char *name;
    char        letter;
    const char *value;
    const char *help;
};

// What the help tells around the options.
struct Command {
    const char *program;                 // "velmora-param"
    const char *command;                 // "make", or null for the program itself
    const char *summary;                 // one line: what it does
    std::vector<std::string> usages;     // each after the name: "[OPTION]... IMAGE..."
    std::string about;                   // paragraphs between the usage and the options; may be empty
    std::string more;                    // paragraphs after the options (exit status); may be empty

    std::string name() const;            // "velmora-param make"
};

// The options part of a help text: one line per option, the help wrapped
// beside it; --help and --version close the list.
std::string optionsText(const std::vector<OptionInfo> &options);
// The whole help: summary, usage lines, what it is about, "Options:" and the
// closing paragraphs.
std::string helpText(const Command &command, const std::vector<OptionInfo> &options);
// "velmora-track 2.72.0": the program and the library's version.
std::string versionText(const Command &command);

// Why the command line stops here: the operands are to be worked on (Run), or
// the help or the version was asked for and printed (Answered).
enum class Parsed { Run, Answered };

// Reads argv[1..argc) with getopt_long: "--opt=value", "--opt value", "-o
// value", unambiguous abbreviations, "--" before operands; each option is
// applied in order through `apply`, with its index in `options`. --help and
// --version print on standard output. The operands, in their order, go to
// `operands`; with stop_at_operand (a program with commands) the first one
// ends the options and it and everything after it are operands. Throws
// UsageError on an unknown, ambiguous or malformed option.
Parsed parseArguments(const Command &command, const std::vector<OptionInfo> &options,
                      const std::function<void(size_t index, const std::string &value)> &apply,
                      int argc, char **argv, std::vector<std::string> &operands,
                      bool stop_at_operand = false);

template <class Target, size_t N>
std::vector<OptionInfo> infoOf(const Option<Target> (&table)[N])
{
    std::vector<OptionInfo> infos;
    for (const Option<Target> &o : table) infos.push_back({o.name, o.letter, o.value, o.help});
    return infos;
}

template <class Target, size_t N>
std::string optionsText(const Option<Target> (&table)[N])
{
    return optionsText(infoOf(table));
}

template <class Target, size_t N>
std::string helpText(const Command &command, const Option<Target> (&table)[N])
{
    return helpText(command, infoOf(table));
}

// parseArguments over a tool's table, applying each option to `target`.
template <class Target, size_t N>
Parsed parseArguments(const Command &command, const Option<Target> (&table)[N], Target &target,
                      int argc, char **argv, std::vector<std::string> &operands)
{
    return parseArguments(
        command, infoOf(table), [&](size_t index, const std::string &value) { table[index].apply(target, value); },
        argc, argv, operands);
}

// parseArguments for a command with no options but --help and --version.
Parsed parseOperands(const Command &command, int argc, char **argv, std::vector<std::string> &operands);

// The whole text as a finite number; throws UsageError naming `what` otherwise.
double parseDouble(const std::string &text, const std::string &what);
// The whole text as an integer in [low, high]; throws UsageError otherwise.
int parseInt(const std::string &text, const std::string &what, int low, int high);
// Numbers separated by commas, exactly `count` of them.
std::vector<double> parseDoubles(const std::string &text, const std::string &what, size_t count);

// Prints "program: message" and where the help is on standard error; returns kExitUsage.
int reportUsage(const Command &command, const std::string &message);
// Prints "program: message" on standard error; returns kExitFailure.
int reportFailure(const char *program, const std::string &message);

// A command of a program that has several: its help and what runs it, given
// the arguments from its own name on.
struct Subcommand {
    const Command *command;
    std::string (*options_help)();   // its options, as optionsText gives them
    int (*run)(int argc, char **argv);
};

// The options_help of a command with no options of its own.
std::string noOptions();

// The help of a program with commands: its summary, every command's usage
// lines, the commands with their summaries, and each command's options.
std::string programHelp(const Command &program, const std::vector<Subcommand> &commands);

// Runs the command named first on the command line (after the program's own
// --help or --version). A UsageError from a command is told with a pointer to
// that command's help. Returns the exit status.
int runSubcommands(const Command &program, const std::vector<Subcommand> &commands, int argc, char **argv);

}  // namespace velmora::cli
