// Writes the printable marker of a 4 x 4 grid design or of a pattern file's
// direction-0 block, so that what is printed is what the library recognises.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marker_design.h"
#include "marker_print.h"
#include "markers.h"

namespace {

constexpr int kDefaultPixels = 400;

void usage()
{
    std::fprintf(stderr,
                 "usage: markers print (--code N | --pattern FILE) [--side MM] [--quiet MM]\n"
                 "                     [--pixels N | --dpi DPI] OUTPUT...\n"
                 "  --code N      4x4 grid from the 16-bit number N (0..65535, 0x.. for hex):\n"
                 "                cells row by row from the top left, most significant bit\n"
                 "                first, 1 black\n"
                 "  --pattern F   the direction-0 block of pattern file F\n"
                 "  --side MM     side of the black square in millimetres (default 80)\n"
                 "  --quiet MM    white zone around the square up to the cut outline\n"
                 "                (default a quarter of the side)\n"
                 "  --pixels N    PNG only: pixels across the black square (default %d)\n"
                 "  --dpi DPI     PNG only: resolution as printed at the chosen side\n"
                 "  OUTPUT        file ending in .png, .svg or .pdf; SVG and PDF are A4 pages\n"
                 "                to print at 100 %%\n",
                 kDefaultPixels);
}

}  // namespace

bool parseNumber(const char *text, double &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0;
}

bool parseCode(const char *text, uint16_t &code)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > 0xFFFF) return false;
    code = static_cast<uint16_t>(value);
    return true;
}

namespace {

struct Request {
    bool have_code = false;
    uint16_t code = 0;
    std::string pattern;
    velmora::PrintLayout layout;
    bool have_quiet = false;
    int pixels = kDefaultPixels;
    double dpi = 0.0;
    std::vector<std::string> outputs;
};

// Reads the command line; false on anything it does not understand.
bool parseArguments(int argc, char **argv, Request &request)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("--", 0) != 0) {
            request.outputs.push_back(option);
            continue;
        }
        if (i + 1 >= argc) return false;
        const char *value = argv[++i];
        double number = 0.0;
        if (option == "--code") {
            if (!parseCode(value, request.code)) return false;
            request.have_code = true;
        } else if (option == "--pattern") {
            request.pattern = value;
        } else if (option == "--side" && parseNumber(value, number)) {
            request.layout.side_mm = number;
        } else if (option == "--quiet" && parseNumber(value, number)) {
            request.layout.quiet_mm = number;
            request.have_quiet = true;
        } else if (option == "--pixels" && parseNumber(value, number) && number == static_cast<int>(number)) {
            request.pixels = static_cast<int>(number);
        } else if (option == "--dpi" && parseNumber(value, number) && number > 0.0) {
            request.dpi = number;
        } else {
            return false;
        }
    }
    if (!request.have_quiet) request.layout.quiet_mm = request.layout.side_mm / 4;
    const bool one_source = request.have_code != !request.pattern.empty();
    return one_source && !request.outputs.empty();
}

}  // namespace

int printMarker(int argc, char **argv)
{
    Request request;
    if (!parseArguments(argc, argv, request)) {
        usage();
        return 2;
    }
    velmora::MarkerDesign design;
    if (request.have_code)
        design = velmora::gridDesign(request.code);
    else if (!velmora::loadPatternDesign(request.pattern, design))
        return 1;
    const int pixels = request.dpi > 0.0 ? velmora::pixelsForDpi(request.layout.side_mm, request.dpi)
                                         : request.pixels;
    for (const std::string &output : request.outputs) {
        if (!velmora::writeMarker(output, design, request.layout, pixels)) return 1;
        std::printf("%s\n", output.c_str());
    }
    return 0;
}
