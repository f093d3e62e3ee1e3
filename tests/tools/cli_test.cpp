// The command lines of the installed tools behave as GNU tools do: help and
// version on standard output with status 0, options as --opt=value or --opt
// value, and every refusal one line saying why, then where the help is, on
// standard error with status 2.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_path.h"
#include "tool_run.h"

namespace velmora {
namespace {

// These four come from build macros and must stay above the case table. Objects in one file are
// initialized from top to bottom, and the rows join kVersion into their expected text while the
// table is built.
const std::string kTrack = VELMORA_TRACK;   // empty in builds without capture
const std::string kParam = VELMORA_PARAM;
const std::string kMarkers = VELMORA_MARKERS;
const std::string kVersion = VELMORA_VERSION;

// One command line and what it must give. The tool is held by address, so a row can tell at run
// time that its tool was not built. A row with a status other than 0 must set help, because the
// test joins it into a std::string, which a null pointer must not reach.
struct LineCase {
    const std::string *tool;
    std::vector<std::string> args;
    int status;
    std::string first_line;   // of standard output for status 0, of standard error otherwise
    const char *help;         // for a refusal, the command whose help the second line names
};

// Without a newline, find gives npos and substr returns the whole text, so empty output yields an
// empty line.
std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// The second getline overwrites what the first one read. For "a\nb\n" the result is "b", and for
// "a\n" it is empty.
std::string secondLine(const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    return line;
}

// Rows are grouped by tool and pin down precedence as well as wording. Help given before an
// unknown option wins, so "--thresh 50 --help --bogus" still ends with status 0. A unique prefix
// is accepted and reported by its full name ("--min-c" as --min-cf), while "--h" fits three
// options and is refused. "-o" and "--output" are each named as typed. The last column names the
// subcommand once one has been recognized, and the bare program before that.
const LineCase kCases[] = {
    {&kTrack, {"--help"}, 0, "Track square fiducial markers in image files, video files or a GStreamer pipeline.", nullptr},
    {&kTrack, {"--thresh", "50", "--help", "--bogus"}, 0,
     "Track square fiducial markers in image files, video files or a GStreamer pipeline.", nullptr},
    {&kTrack, {"--version"}, 0, "velmora-track " + kVersion, nullptr},
    {&kTrack, {"--x=y"}, 2, "velmora-track: unknown option '--x'", "velmora-track"},
    {&kTrack, {"--frobnicate", "a.png"}, 2, "velmora-track: unknown option '--frobnicate'", "velmora-track"},
    {&kTrack, {"-Z", "a.png"}, 2, "velmora-track: unknown option '-Z'", "velmora-track"},
    {&kTrack, {"--h"}, 2, "velmora-track: option '--h' is ambiguous: --half, --history, --help", "velmora-track"},
    {&kTrack, {"--half=yes", "a.png"}, 2, "velmora-track: option '--half' takes no value", "velmora-track"},
    {&kTrack, {"a.png", "--jobs"}, 2, "velmora-track: --jobs needs a value", "velmora-track"},
    {&kTrack, {"--thresh=abc", "a.png"}, 2, "velmora-track: --thresh: 'abc' is not a whole number from 0 to 255",
     "velmora-track"},
    {&kTrack, {"--min-cf=2", "a.png"}, 2, "velmora-track: --min-cf: a confidence is from 0 to 1", "velmora-track"},
    {&kTrack, {"--min-c", "2", "a.png"}, 2, "velmora-track: --min-cf: a confidence is from 0 to 1",
     "velmora-track"},
    {&kTrack, {}, 2, "velmora-track: no image file to track", "velmora-track"},

    {&kParam, {"--help"}, 0, "Show, make and convert the camera parameter files of the Velmora tracker.", nullptr},
    {&kParam, {"show", "--help"}, 0, "Print a camera file (or a stereo file) as the library prints it.", nullptr},
    {&kParam, {"make", "--size=64x48", "--help"}, 0, "Write a camera file from a camera's intrinsics.", nullptr},
    {&kParam, {"from-opencv", "-h"}, 0,
     "Convert an OpenCV or ROS calibration into a camera file, fitting our lens model to its lens.", nullptr},
    {&kParam, {"--version"}, 0, "velmora-param " + kVersion, nullptr},
    {&kParam, {"make", "--version"}, 0, "velmora-param " + kVersion, nullptr},
    {&kParam, {"--x=y"}, 2, "velmora-param: unknown option '--x'", "velmora-param"},
    {&kParam, {"show", "--frobnicate", "a.dat"}, 2, "velmora-param: unknown option '--frobnicate'",
     "velmora-param show"},
    {&kParam, {"make", "--size=64x"}, 2, "velmora-param: --size height: '' is not a whole number from 1 to 8192",
     "velmora-param make"},
    {&kParam, {"make", "--fx", "abc"}, 2, "velmora-param: --fx: 'abc' is not a number", "velmora-param make"},
    {&kParam, {"from-opencv", "calib.yml", "-o"}, 2, "velmora-param: -o needs a value",
     "velmora-param from-opencv"},
    {&kParam, {"from-opencv", "calib.yml", "--output"}, 2, "velmora-param: --output needs a value",
     "velmora-param from-opencv"},
    {&kParam, {"show"}, 2, "velmora-param: show needs a camera file", "velmora-param show"},
    {&kParam, {"frobnicate"}, 2, "velmora-param: unknown command frobnicate", "velmora-param"},
    {&kParam, {}, 2, "velmora-param: no command", "velmora-param"},

    {&kMarkers, {"--help"}, 0, "Make the Velmora tracker's pattern files and printable markers.", nullptr},
    {&kMarkers, {"print", "--help"}, 0, "Write printable markers of a design or of a pattern file.", nullptr},
    {&kMarkers, {"patterns", "--help"}, 0, "Make our pattern files from our 4x4 grid designs.", nullptr},
    {&kMarkers, {"--version"}, 0, "markers " + kVersion, nullptr},
    {&kMarkers, {"--x=y"}, 2, "markers: unknown option '--x'", "markers"},
    {&kMarkers, {"print", "--code", "70000", "a.pdf"}, 2,
     "markers: --code: '70000' is not a design number from 0 to 65535 (0x0 to 0xffff)", "markers print"},
    {&kMarkers, {"print", "--code=95", "--paper=a5", "a.pdf"}, 2, "markers: --paper: 'a5' is neither a4 nor letter",
     "markers print"},
    {&kMarkers, {"print", "--code=95", "--dpi=0", "a.png"}, 2, "markers: --dpi: a resolution is more than 0, not 0",
     "markers print"},
    {&kMarkers, {"print", "--side=wide", "--code=95", "a.pdf"}, 2, "markers: --side: 'wide' is not a number",
     "markers print"},
    {&kMarkers, {"print", "a.pdf"}, 2, "markers: print needs --code N or --pattern FILE", "markers print"},
    {&kMarkers, {"print", "--code=95"}, 2, "markers: print needs an output file (.png, .svg or .pdf)",
     "markers print"},
    {&kMarkers, {"print", "--code=1", "--pattern=a.patt", "a.pdf"}, 2,
     "markers: print takes --code or --pattern, not both", "markers print"},
    {&kMarkers, {"patterns", "a", "b"}, 2, "markers: patterns takes one output directory", "markers patterns"},
    {&kMarkers, {"frobnicate"}, 2, "markers: unknown command frobnicate", "markers"},
};

// Each row is one run of a tool. The checks are EXPECT, so a failing row is reported and the rows
// after it still run.
TEST(ToolCommandLines, HelpVersionAndRefusalsGoWhereGnuToolsPutThem)
{
    for (const LineCase &c : kCases) {
        // An empty path means there is no program to start, so the row is passed over and does not
        // count as a failure.
        if (c.tool->empty()) continue;
        const std::string line = *c.tool + " " + ::testing::PrintToString(c.args);
        const ToolRun run = runTool(*c.tool, c.args);
        EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
        if (c.status == 0) {
            EXPECT_EQ(firstLine(run.out), c.first_line) << line;
            // Success must leave standard error empty, just as a refusal must leave standard
            // output empty, so that a script can read either stream alone.
            EXPECT_EQ(run.err, "") << line;
        } else {
            EXPECT_EQ(firstLine(run.err), c.first_line) << line;
            EXPECT_EQ(secondLine(run.err), std::string("Try '") + c.help + " --help' for more information.")
                << line;
            // The second newline must be the last character. In "ab\ncd\n" the newlines are at 2
            // and 5, and 5 + 1 equals the size, 6. With a single newline the inner search gives
            // npos, which wraps to 0 when 1 is added and so differs from the size.
            EXPECT_EQ(run.err.find('\n', run.err.find('\n') + 1) + 1, run.err.size()) << line << ": two lines";
            EXPECT_EQ(run.out, "") << line;
        }
    }
}

// Both spellings of an option with a value are the same option: the
// camera file written is the same byte for byte.
TEST(ToolCommandLines, OptionValuesFollowAnEqualsSignOrComeNext)
{
    const std::string joined = scratchPath("joined.dat"), apart = scratchPath("apart.dat");
    const ToolRun first = runTool(kParam, {"make", "--size=640x480", "--fx=700", "--fy=700", "--cx=320",
                                           "--cy=240", "--dist=320,240,0,1", "--output=" + joined});
    // Same values as the first run, each as an argument of its own. The output goes through -o
    // here, so the short form is held equal to --output as well.
    const ToolRun second = runTool(kParam, {"make", "--size", "640x480", "--fx", "700", "--fy", "700", "--cx",
                                            "320", "--cy", "240", "--dist", "320,240,0,1", "-o", apart});
    // Both runs must succeed before their files are worth comparing, hence ASSERT.
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    // Two empty results would also compare equal, so the size is checked first.
    EXPECT_EQ(fileBytes(joined).size(), 136u);
    EXPECT_EQ(fileBytes(joined), fileBytes(apart));
}

#ifdef VELMORA_MAN_DIR
// Each manual page is named by the program's summary and lists every option
// its help gives.
TEST(ToolCommandLines, ManualPagesCarryTheHelp)
{
    for (const std::string *tool : {&kTrack, &kParam, &kMarkers}) {
        if (tool->empty()) continue;
        // Takes what follows the last slash: "/usr/bin/velmora-track" gives "velmora-track", whose
        // page is velmora-track.1. Without a slash, npos + 1 wraps to 0 and the whole name is
        // kept.
        const std::string program = tool->substr(tool->rfind('/') + 1);
        const std::string page = fileBytes(std::string(VELMORA_MAN_DIR) + "/" + program + ".1");
        ASSERT_FALSE(page.empty()) << program;
        const std::string help = runTool(*tool, {"--help"}).out;
        std::string phrase = firstLine(help);   // "Track square ... pipeline." as "track square ... pipeline"
        // The inner cast is needed because tolower is undefined for negative values other than
        // EOF, which a plain char can hold.
        phrase[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(phrase[0])));
        phrase.pop_back();
        // The closing newline makes the summary end the line, so a page that adds words to it does
        // not match.
        EXPECT_NE(page.find(".SH NAME\n" + program + " \\- " + phrase + "\n"), std::string::npos) << program;
        std::istringstream lines(help);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t dashes = line.find("--");
            // Keeps only the rows that introduce an option: indented by two spaces, with the
            // dashes no further in than column 6, where "  -o, --output" has them. A "--" further
            // along belongs to a description.
            if (line.rfind("  ", 0) != 0 || dashes == std::string::npos || dashes > 6) continue;
            // Cuts the name off at its value or at the next space: in "  -o, --output=FILE" the
            // dashes are at 6 and the equals sign at 14, which leaves the 8 characters "--output".
            // If neither follows, the length is huge and substr stops at the end of the line.
            const std::string option = line.substr(dashes, line.find_first_of("= ", dashes) - dashes);
            std::string escaped;   // roff's minus signs: "\-\-max\-area"
            for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find(escaped), std::string::npos) << program << ": " << option;
        }
    }
}
#endif

}  // namespace
}  // namespace velmora
