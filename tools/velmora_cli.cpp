// Strict parsing of command-line values: a number is the whole argument or a
// usage error, never a prefix silently taken.
#include "velmora_cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace velmora::cli {

Arguments::Arguments(int argc, char **argv, int first)
{
    for (int i = first; i < argc; ++i) args_.emplace_back(argv[i]);
}

const std::string &Arguments::valueOf(const std::string &option)
{
    if (done()) throw UsageError{option + " needs a value"};
    return take();
}

double parseDouble(const std::string &text, const std::string &what)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        throw UsageError{what + ": '" + text + "' is not a number"};
    return value;
}

int parseInt(const std::string &text, const std::string &what, int low, int high)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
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
    if (values.size() != count || (!text.empty() && text.back() == ','))
        throw UsageError{what + ": needs " + std::to_string(count) + " numbers separated by commas"};
    return values;
}

int reportUsage(const char *program, const std::string &message, const char *usage)
{
    std::fprintf(stderr, "%s: %s\n%s", program, message.c_str(), usage);
    return kExitUsage;
}

int reportFailure(const char *program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return kExitFailure;
}

}  // namespace velmora::cli
