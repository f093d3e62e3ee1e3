// Writes the printable marker of a 4 x 4 grid design or of a pattern file's
// direction-0 block, so that what is printed is what the library recognises;
// or a whole board of them, as its board file places them.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board_print.h"
#include "marker_design.h"
#include "marker_print.h"
#include "markers.h"
#include "velmora_cli.h"

namespace {

using velmora::cli::UsageError;

constexpr int kDefaultPixels = 400;
constexpr double kDefaultBoardDpi = 300.0;   // a PNG board: a laser printer's resolution
constexpr int kMaxCode = 0xFFFF;   // 16 cells, one bit each

// What the command line asked for, filled in by the handlers of kOptions. The have_ flags tell a
// given option from a default, so that --side 80 with --board is refused although 80 is also the
// default side.
struct Request {
    std::optional<uint16_t> code;
    std::string pattern;
    std::string board;
    velmora::PrintLayout layout;
    bool have_quiet = false;
    bool have_side = false;
    bool have_pixels = false;
    int pixels = kDefaultPixels;
    // 0 means that --dpi was not given; parseDpi refuses 0, so no given value can be mistaken for
    // it.
    double dpi = 0.0;
};

velmora::Paper parsePaper(const std::string &text)
{
    if (text == "a4" || text == "A4") return velmora::kA4;
    if (text == "letter") return velmora::kLetter;
    throw UsageError{"--paper: '" + text + "' is neither a4 nor letter"};
}

double parseDpi(const std::string &text)
{
    const double dpi = velmora::cli::parseDouble(text, "--dpi");
    // Written as a negated comparison so that a NaN is refused as well; dpi <= 0.0 would let it
    // through.
    if (!(dpi > 0.0)) throw UsageError{"--dpi: a resolution is more than 0, not " + text};
    return dpi;
}

// A handler checks and stores its own value only. Rules between options, such as --code against
// --pattern, wait for printMarker and printBoard, when the whole command line has been read, so
// the order of the options does not matter there.
const velmora::cli::Option<Request> kOptions[] = {
    {"code", 0, "N",
     "the 4x4 grid of the 16-bit number N (0-65535, 0x.. for hex): cells row by row from the top "
     "left, most significant bit first, 1 black",
     [](Request &r, const std::string &v) { r.code = parseCode(v, "--code"); }},
    {"pattern", 0, "FILE", "the direction-0 block of pattern file FILE",
     [](Request &r, const std::string &v) { r.pattern = v; }},
    {"board", 0, "FILE",
     "every marker of board file FILE at its place, on one page at exact millimetres, with the "
     "board's name and its origin marked (PNG: 300 dpi unless --dpi)",
     [](Request &r, const std::string &v) { r.board = v; }},
    {"side", 0, "MM", "side of the black square in millimetres (default 80)",
     [](Request &r, const std::string &v) {
         r.layout.side_mm = velmora::cli::parseDouble(v, "--side");
         r.have_side = true;
     }},
    {"quiet", 0, "MM", "white zone around the square up to the cut outline (default a quarter of the side)",
     [](Request &r, const std::string &v) {
         // The flag keeps printMarker from replacing this value by a quarter of the side, which it
         // can work out only once --side is final.
         r.layout.quiet_mm = velmora::cli::parseDouble(v, "--quiet");
         r.have_quiet = true;
     }},
    {"paper", 0, "a4|letter", "the page of an SVG or PDF (default a4)",
     [](Request &r, const std::string &v) { r.layout.paper = parsePaper(v); }},
    {"pixels", 0, "N", "PNG only: pixels across the black square (default 400)",
     [](Request &r, const std::string &v) {
         r.pixels = velmora::cli::parseInt(v, "--pixels", 0, INT_MAX);
         r.have_pixels = true;
     }},
    {"dpi", 0, "DPI", "PNG only: resolution as printed at the chosen side",
     [](Request &r, const std::string &v) { r.dpi = parseDpi(v); }},
};

const velmora::cli::Command kPrint = {
    "markers", "print", "Write printable markers of a design or of a pattern file.",
    {"(--code=N | --pattern=FILE) [OPTION]... OUTPUT...", "--board=FILE [--paper=P] [--dpi=DPI] OUTPUT..."},
    "Each OUTPUT is a file ending in .png, .svg or .pdf. SVG and PDF files are pages to print at "
    "100 %: the black square measures the side, and the caption below the cut outline names the "
    "design and its side. A PNG records its resolution, so that it prints at the side too.\n",
    "",
};

// The design the request names, with its name for the caption; false when a
// pattern file cannot be read (the reader says why).
bool requestedDesign(Request &request, velmora::MarkerDesign &design)
{
    // printMarker has made sure that exactly one of code and pattern is given. Besides the design
    // this sets layout.name, hence the request that is not const: --code 0x5f gives "code 95", and
    // --pattern Data/4x4_95.patt gives "4x4_95".
    if (request.code) {
        design = velmora::gridDesign(*request.code);
        request.layout.name = "code " + std::to_string(*request.code);
        return true;
    }
    request.layout.name = std::filesystem::path(request.pattern).stem().string();
    return velmora::loadPatternDesign(request.pattern, design);
}

std::string printOptions() { return velmora::cli::optionsText(kOptions); }

// The board on each output; its markers' sizes are the file's.
int printBoard(const Request &request, const std::vector<std::string> &outputs)
{
    // Conflicting options are refused before the board file is opened, so a wrong command line is
    // a usage error whatever the file holds.
    if (request.code || !request.pattern.empty()) throw UsageError{"print takes --board alone, not with --code or --pattern"};
    if (request.have_side || request.have_quiet || request.have_pixels)
        throw UsageError{"--board: the board file gives the sizes (no --side, --quiet or --pixels)"};
    velmora::BoardSheet sheet;
    std::string problem;
    if (!velmora::loadBoardSheet(request.board, sheet, problem)) {
        std::fprintf(stderr, "%s: %s\n", request.board.c_str(), problem.c_str());
        return velmora::cli::kExitFailure;
    }
    // The board has its own default resolution because Request's pixel count is for a single
    // marker's square and means nothing for a page of several sizes.
    const double dpi = request.dpi > 0.0 ? request.dpi : kDefaultBoardDpi;
    // The first output that fails ends the run; those before it stay written, and their names have
    // already been printed.
    for (const std::string &output : outputs) {
        if (!velmora::writeBoard(output, sheet, request.layout.paper, dpi, problem)) {
            std::fprintf(stderr, "%s: %s\n", output.c_str(), problem.c_str());
            return velmora::cli::kExitFailure;
        }
        std::printf("%s\n", output.c_str());
    }
    return velmora::cli::kExitSuccess;
}

// Checks run from the general to the particular: answered requests such as help, then the outputs
// that both kinds of print need, then the board, then the rules for a single marker. Wrong
// combinations throw UsageError, while files that fail return kExitFailure.
int printMarker(int argc, char **argv)
{
    Request request;
    std::vector<std::string> outputs;
    if (velmora::cli::parseArguments(kPrint, kOptions, request, argc, argv, outputs) ==
        velmora::cli::Parsed::Answered)
        return velmora::cli::kExitSuccess;
    if (outputs.empty()) throw UsageError{"print needs an output file (.png, .svg or .pdf)"};
    // Has to come before the two checks below, since a board needs neither --code nor --pattern
    // and would be refused by the second.
    if (!request.board.empty()) return printBoard(request, outputs);
    if (request.code && !request.pattern.empty()) throw UsageError{"print takes --code or --pattern, not both"};
    if (!request.code && request.pattern.empty()) throw UsageError{"print needs --code N or --pattern FILE"};
    // Taken from the final side: 80 mm gives a quiet zone of 20 mm, and --side 60 gives 15 mm.
    if (!request.have_quiet) request.layout.quiet_mm = request.layout.side_mm / 4;

    velmora::MarkerDesign design;
    if (!requestedDesign(request, design)) return velmora::cli::kExitFailure;
    // --dpi wins when --pixels is given too. The count is worked out once, from the chosen side,
    // and is the same for every output.
    const int pixels = request.dpi > 0.0 ? velmora::pixelsForDpi(request.layout.side_mm, request.dpi)
                                         : request.pixels;
    for (const std::string &output : outputs) {
        if (!velmora::writeMarker(output, design, request.layout, pixels)) return velmora::cli::kExitFailure;
        std::printf("%s\n", output.c_str());
    }
    return velmora::cli::kExitSuccess;
}

}  // namespace

uint16_t parseCode(const std::string &text, const char *option)
{
    // strtol reports through end and errno, and it leaves errno alone on success, so an old error
    // has to be cleared first.
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base, so "95" and "0x5f" give the same design.
    const long value = std::strtol(text.c_str(), &end, 0);
    // Empty text needs its own test, as strtol would return 0 with end at the terminator, just
    // like a valid "0". The test of *end refuses trailing characters as in "95x", and errno
    // catches numbers too large for long. The range check has to precede the cast below, which
    // would turn 65536 into 0.
    if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > kMaxCode)
        throw UsageError{std::string(option) + ": '" + text +
                         "' is not a design number from 0 to 65535 (0x0 to 0xffff)"};
    return static_cast<uint16_t>(value);
}

velmora::cli::Subcommand printCommand() { return {&kPrint, printOptions, printMarker}; }
