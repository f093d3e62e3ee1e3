// Command lines read with getopt_long from a tool's table of options, and the
// help made from the same table; strict parsing of values: a number is the
// whole argument or a usage error, never a prefix silently taken.
#include "velmora_cli.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "velmora_version.h"

namespace velmora::cli {
namespace {

constexpr size_t kHelpWidth   = 79;   // columns of a help text, for terminals and help2man
constexpr size_t kMaxColumn   = 24;   // where help starts beside the options, at most
// getopt_long's values for options without a letter: past every character.
constexpr int kFirstLongValue = 256;

// readArguments tells these two apart by position, --help first and --version second after the
// tool's own entries, so their order here must match its two index tests.
const OptionInfo kStandardOptions[] = {
    {"help", 'h', nullptr, "print this help and exit"},
    {"version", 0, nullptr, "print the program's version and exit"},
};

// "  -o, --output=FILE" or "      --camera=FILE".
std::string optionSpec(const OptionInfo &o)
{
    // The six spaces are as wide as "  -o, ", so long names line up whether or not an option has a
    // letter.
    std::string spec = o.letter != 0 ? std::string("  -") + o.letter + (o.name ? ", " : "") : "      ";
    if (o.name != nullptr) spec += std::string("--") + o.name + (o.value ? std::string("=") + o.value : "");
    else if (o.value != nullptr) spec += std::string(" ") + o.value;
    return spec;
}

// `text` wrapped at kHelpWidth, every line after the first indented to `column`;
// `line` is what already stands on the first line.
std::string wrapped(std::string line, const std::string &text, size_t column)
{
    std::string out;
    std::istringstream words(text);
    std::string word;
    bool first_word = true;
    while (words >> word) {
        // The test for a first word means that a word too long for the width still goes on the
        // current line and overruns it, instead of leaving an empty line before it.
        if (!first_word && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + "\n";
            line = std::string(column, ' ');
            first_word = true;
        }
        line += (first_word ? "" : " ") + word;
        first_word = false;
    }
    return out + line + "\n";
}

// Free text with its long lines wrapped; indented lines are kept as they are.
std::string wrappedText(const std::string &text)
{
    std::string out;
    std::istringstream lines(text);
    std::string line;
    // Each input line is wrapped on its own, so line breaks and blank lines in the text survive.
    // An empty line fails the length test before its first character is looked at.
    while (std::getline(lines, line))
        out += line.size() > kHelpWidth && line[0] != ' ' ? wrapped("", line, 0) : line + "\n";
    return out;
}

// Two columns: each tag with its text beside it, or under it when the tag is long.
std::string twoColumns(const std::vector<std::pair<std::string, std::string>> &rows)
{
    size_t column = 0;
    // The column is the longest tag plus a gap of two, capped at kMaxColumn. If "  -o,
    // --output=FILE" (19 characters) is the longest, the text starts at column 21.
    for (const auto &row : rows) column = std::max(column, row.first.size() + 2);
    column = std::min(column, kMaxColumn);
    std::string out;
    for (const auto &[tag, text] : rows) {
        std::string line = tag;
        // With the column at its cap of 24, a tag of 22 characters still shares its line. One of
        // 23 gets a line to itself, and its text starts on the next line from an empty, padded
        // one.
        if (line.size() + 2 > column) {
            out += line + "\n";
            line.clear();
        }
        line.resize(column, ' ');
        out += wrapped(line, text, column);
    }
    return out;
}

// Both openings are seven characters wide, which aligns the usages and lets programHelp swap one
// for the other in place.
std::string usageLines(const Command &command, const std::string &prefix)
{
    std::string out;
    for (const std::string &usage : command.usages)
        out += (out.empty() ? "Usage: " : "  or:  ") + prefix + " " + usage + "\n";
    return out;
}

// A summary sentence as a phrase in a list: "print a camera file".
std::string asPhrase(std::string sentence)
{
    // The cast is needed because tolower is undefined for a negative char, which a byte outside
    // ASCII can be.
    if (!sentence.empty()) sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
    if (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
    return sentence;
}

// The standard entries go at the end so that an index into the tool's own table stays valid in the
// longer list.
std::vector<OptionInfo> withStandardOptions(const std::vector<OptionInfo> &options)
{
    std::vector<OptionInfo> all = options;
    all.insert(all.end(), std::begin(kStandardOptions), std::end(kStandardOptions));
    return all;
}

// getopt_long's value for option `index`: its letter, else a number of its own.
int optionValue(const std::vector<OptionInfo> &options, size_t index)
{
    const OptionInfo &o = options[index];
    if (o.letter != 0) return static_cast<unsigned char>(o.letter);
    // Letters stay within 0 to 255, so these numbers cannot collide with them: the option at index
    // 2, if it has no letter, gets 258.
    return kFirstLongValue + static_cast<int>(index);
}

// The index of the option getopt_long reported as `value`, or -1.
long indexOfValue(const std::vector<OptionInfo> &options, int value)
{
    // The first match wins. The tool's entries come before the standard ones, so a tool's own 'h'
    // would be found ahead of --help's letter.
    for (size_t i = 0; i < options.size(); ++i)
        if (optionValue(options, i) == value) return static_cast<long>(i);
    return -1;
}

// How the user wrote option `o` in `typed`: "--jobs" or "-o".
std::string optionName(const OptionInfo &o, const char *typed)
{
    const bool long_form = o.name != nullptr && (o.letter == 0 || std::strncmp(typed, "--", 2) == 0);
    return long_form ? std::string("--") + o.name : std::string("-") + o.letter;
}

// The message for an option getopt_long did not take: unknown, ambiguous, or a
// switch given a value.
std::string refusedOption(const std::vector<OptionInfo> &options, int value, const char *typed)
{
    // getopt_long leaves in optopt the letter it did not know, or the value of a long switch that
    // was given "=something". It leaves 0 for a long name that is unknown or ambiguous, and those
    // are sorted out below from what was typed.
    if (value != 0) {
        const long index = indexOfValue(options, value);
        if (index < 0) return std::string("unknown option '-") + static_cast<char>(value) + "'";
        return "option '" + optionName(options[index], "--") + "' takes no value";
    }
    // Only the name counts for matching: "--out=x" is compared as "--out".
    const std::string written(typed, std::strcspn(typed, "="));
    std::string matches;
    for (const OptionInfo &o : options)
        if (o.name != nullptr && (std::string("--") + o.name).rfind(written, 0) == 0)
            matches += std::string(matches.empty() ? "" : ", ") + "--" + o.name;
    // A comma appears only once a second name has matched. With --verbose in a tool's table,
    // "--ver" gives "--verbose, --version" and is told as ambiguous.
    if (matches.find(',') != std::string::npos)
        return "option '" + written + "' is ambiguous: " + matches;
    return "unknown option '" + written + "'";
}

// What the options asked for, returned without printing anything, because parseArguments and
// runSubcommands answer --help with different texts.
enum class Request { Run, Help, Version };

// Reads the options as parseArguments says; returns what was asked for, and
// in first_operand where the operands start in the (permuted) argv.
Request readArguments(const std::vector<OptionInfo> &table,
                      const std::function<void(size_t, const std::string &)> &apply, int argc, char **argv,
                      bool stop_at_operand, int &first_operand)
{
    const std::vector<OptionInfo> options = withStandardOptions(table);
    std::vector<option> longs;
    // A leading "+" makes getopt_long stop at the first operand instead of moving operands to the
    // end. The ":" makes a missing value come back as ':' rather than '?', so it gets its own
    // message. A table holding only -o with a value gives ":o:h".
    std::string letters = stop_at_operand ? "+:" : ":";
    for (size_t i = 0; i < options.size(); ++i) {
        const OptionInfo &o = options[i];
        const int has_value = o.value != nullptr ? required_argument : no_argument;
        if (o.name != nullptr) longs.push_back({o.name, has_value, nullptr, optionValue(options, i)});
        if (o.letter != 0) letters += std::string(1, o.letter) + (o.value ? ":" : "");
    }
    // getopt_long is given no count, so it finds the end of the table by this all-zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});

    // Keeps getopt_long from printing its own messages; errors leave here as UsageError and are
    // told by whoever catches it.
    opterr = 0;
    optind = 0;   // from the start, whichever argv was read before
    for (;;) {
        const int value = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr);
        if (value == -1) break;
        // After a long option optind is already past the argument, so the one before it is what
        // the user wrote. The messages quote it or take its form, long or short.
        const char *typed = argv[std::min(optind, argc) - 1];
        if (value == '?') throw UsageError{refusedOption(options, optopt, typed)};
        // For a missing value the result is ':' itself, and the option concerned is in optopt.
        const long index = indexOfValue(options, value == ':' ? optopt : value);
        if (index < 0) throw UsageError{refusedOption(options, 0, typed)};
        if (value == ':') throw UsageError{optionName(options[index], typed) + " needs a value"};
        // The first index past the tool's table is --help and the next is --version. Either ends
        // the reading at once: options before it have been applied, and anything after it is not
        // even checked.
        if (static_cast<size_t>(index) == table.size()) return Request::Help;
        if (static_cast<size_t>(index) == table.size() + 1) return Request::Version;
        apply(static_cast<size_t>(index), optarg != nullptr ? optarg : "");
    }
    // Set only when all options were read. By now getopt_long has moved the operands behind the
    // options, unless it was told to stop at the first one.
    first_operand = optind;
    return Request::Run;
}

}  // namespace

std::string Command::name() const
{
    return command != nullptr ? std::string(program) + " " + command : program;
}

// Lists just the options it is given. helpText and programHelp add --help and --version before
// calling it.
std::string optionsText(const std::vector<OptionInfo> &options)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionInfo &o : options) rows.emplace_back(optionSpec(o), o.help);
    return twoColumns(rows);
}

std::string helpText(const Command &command, const std::vector<OptionInfo> &options)
{
    std::string text = std::string(command.summary) + "\n\n" + usageLines(command, command.name());
    if (!command.about.empty()) text += "\n" + wrappedText(command.about);
    text += "\nOptions:\n" + optionsText(withStandardOptions(options));
    if (!command.more.empty()) text += "\n" + wrappedText(command.more);
    return text;
}

// Uses the program's name alone, so a command's --version prints the same line as the program's.
std::string versionText(const Command &command)
{
    return std::string(command.program) + " " + kLibraryVersion + "\n";
}

Parsed parseArguments(const Command &command, const std::vector<OptionInfo> &options,
                      const std::function<void(size_t index, const std::string &value)> &apply,
                      int argc, char **argv, std::vector<std::string> &operands, bool stop_at_operand)
{
    int first_operand = argc;
    switch (readArguments(options, apply, argc, argv, stop_at_operand, first_operand)) {
    case Request::Help:
        std::fputs(helpText(command, options).c_str(), stdout);
        return Parsed::Answered;
    case Request::Version:
        std::fputs(versionText(command).c_str(), stdout);
        return Parsed::Answered;
    case Request::Run:
        break;
    }
    // Replaces whatever `operands` held. When the help or version was printed it is left
    // untouched, so callers must look at the result before using it. Options applied before a
    // UsageError stay applied.
    operands.assign(argv + first_operand, argv + argc);
    return Parsed::Run;
}

Parsed parseOperands(const Command &command, int argc, char **argv, std::vector<std::string> &operands)
{
    // Never called: with an empty table, indexes 0 and 1 are --help and --version, and
    // readArguments returns for both before applying anything.
    const auto none = [](size_t, const std::string &) {};
    return parseArguments(command, {}, none, argc, argv, operands);
}

double parseDouble(const std::string &text, const std::string &what)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would otherwise reject a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // Empty text needs its own test, since strtod then stops at the terminator just as it does
    // after a full number. "3.5x" fails on the leftover "x", "1e999" on ERANGE, and "inf" and
    // "nan" on isfinite.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        throw UsageError{what + ": '" + text + "' is not a number"};
    return value;
}

int parseInt(const std::string &text, const std::string &what, int low, int high)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" is ten and "0x10" is refused at the "x". The range is checked
    // while the value is still a long, which makes the later cast to int lossless.
    const long value = std::strtol(begin, &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high) {
        throw UsageError{what + ": '" + text + "' is not a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high)};
    }
    return static_cast<int>(value);
}

std::vector<double> parseDoubles(const std::string &text, const std::string &what, size_t count)
{
    std::vector<double> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) values.push_back(parseDouble(item, what));
    // getline yields no item after a final comma, so "1,2," would pass as two numbers without the
    // second test. The empty item in "1,,2" has already been refused by parseDouble.
    if (values.size() != count || (!text.empty() && text.back() == ','))
        throw UsageError{what + ": needs " + std::to_string(count) + " numbers separated by commas"};
    return values;
}

int reportUsage(const Command &command, const std::string &message)
{
    // The message opens with the program alone, but the hint uses the full name, so a mistake in a
    // command points to that command's help.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", command.program, message.c_str(),
                 command.name().c_str());
    return kExitUsage;
}

int reportFailure(const char *program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return kExitFailure;
}

std::string noOptions() { return ""; }

std::string programHelp(const Command &program, const std::vector<Subcommand> &commands)
{
    std::string text = std::string(program.summary) + "\n\n";
    std::string usages;
    std::vector<std::pair<std::string, std::string>> summaries;
    for (const Subcommand &c : commands) {
        // Each call opens its own list with "Usage: ". The loop below starts its search at
        // position 1 to spare the very first, and replaces seven characters with seven.
        usages += usageLines(*c.command, c.command->name());
        // A command listed here must have its `command` name set; null is only for the program
        // itself.
        summaries.emplace_back(std::string("  ") + c.command->command, asPhrase(c.command->summary));
    }
    // One "Usage:" opens the list, every other line continues it.
    for (size_t at = usages.find("Usage: ", 1); at != std::string::npos; at = usages.find("Usage: ", at))
        usages.replace(at, 7, "  or:  ");
    text += usages;
    if (!program.about.empty()) text += "\n" + wrappedText(program.about);
    text += "\nCommands:\n" + twoColumns(summaries);
    text += "\nOptions:\n" + optionsText(withStandardOptions({}));
    for (const Subcommand &c : commands) {
        const std::string options = c.options_help();
        // An empty text, as noOptions returns, leaves out the heading too.
        if (!options.empty()) text += std::string("\nOptions of ") + c.command->command + ":\n" + options;
    }
    if (!program.more.empty()) text += "\n" + wrappedText(program.more);
    return text;
}

int runSubcommands(const Command &program, const std::vector<Subcommand> &commands, int argc, char **argv)
{
    int first_operand = argc;
    try {
        const auto none = [](size_t, const std::string &) {};
        // Stopping at the first operand leaves options after the command's name for the command to
        // read. Before it, only --help and --version are accepted.
        switch (readArguments({}, none, argc, argv, true, first_operand)) {
        case Request::Help:
            std::fputs(programHelp(program, commands).c_str(), stdout);
            return kExitSuccess;
        case Request::Version:
            std::fputs(versionText(program).c_str(), stdout);
            return kExitSuccess;
        case Request::Run:
            break;
        }
        if (first_operand >= argc) throw UsageError{"no command"};
    } catch (const UsageError &e) {
        return reportUsage(program, e.message);
    }
    const std::string name = argv[first_operand];
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const Subcommand &c) { return name == c.command->command; });
    if (found == commands.end()) return reportUsage(program, "unknown command " + name);
    try {
        // The command sees its own name as argv[0]: "prog make -o x" reaches it as "make -o x"
        // with argc 3, the layout parseArguments expects. Its return value becomes the exit
        // status.
        return found->run(argc - first_operand, argv + first_operand);
    } catch (const UsageError &e) {
        return reportUsage(*found->command, e.message);
    }
}

}  // namespace velmora::cli
