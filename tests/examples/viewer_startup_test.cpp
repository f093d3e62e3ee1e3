// The viewers' start-up failures as a user meets them: each prints its
// message last and ends with a failure status before any window opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private_display.h"
#include "viewer_session.h"

using namespace velmora;

namespace {

constexpr char kZorlek[]  = VELMORA_ZORLEK;
constexpr char kMorvane[] = VELMORA_MORVANE;

constexpr int kFailureStatus = 1;

// A link to nothing: the description cannot become a pipeline.
constexpr char kUnparsable[] = "videotestsrc ! identity name=velmora !";

const std::string kObjectFile = "Data/object_data_mio";
const std::string kNotLoaded = "Datos de objeto no cargados del archivo " + kObjectFile;

// A file of one object on the given pattern, with the given width line.
DataFile oneObject(const std::string &pattern, const std::string &width)
{
    return {"object_data_mio", "1\nteapot\n" + pattern + "\n" + width + "\n0.0 0.0\n"};
}

struct StartupCase {
    const char *what;
    const char *program;
    std::vector<std::string> linked;     // files of our Data/ the program finds
    std::vector<DataFile> written;       // files made for the case
    std::string pipeline;
    std::vector<std::string> lines;      // expected in this order, the last one last
};

const StartupCase kStartupFailures[] = {
    {"Zorlek without a camera file", kZorlek, {"4x4_95.patt"}, {}, kTestPatternPipeline,
     {"Image size (x,y) = (640,480)", "Camera parameter load error !!"}},
    {"Morvane without a camera file", kMorvane, {"4x4_95.patt", "object_data_mio"}, {},
     kTestPatternPipeline, {"Image size (x,y) = (640,480)", "Camera parameter load error !!"}},
    {"Zorlek without its pattern", kZorlek, {"camera_para.dat"}, {}, kTestPatternPipeline,
     {"*** Camera Parameter ***", "\"Data/4x4_95.patt\" not found!!", "pattern load error !!"}},
    {"Morvane with an object whose pattern is missing", kMorvane, {"camera_para.dat"},
     {oneObject("Data/4x4_95.patt", "80.0")}, kTestPatternPipeline,
     {"*** Camera Parameter ***", "Opening Data File " + kObjectFile,
      "\"Data/4x4_95.patt\" not found!!", "Error en if 3", kNotLoaded}},
    {"Morvane with a malformed object file", kMorvane, {"camera_para.dat", "4x4_95.patt"},
     {oneObject("Data/4x4_95.patt", "wide")}, kTestPatternPipeline,
     {"Opening Data File " + kObjectFile, "About to load 1 Models", "Read in No.1 ",
      "Error en if 4", kNotLoaded}},
    {"Morvane with an object of zero width", kMorvane, {"camera_para.dat", "4x4_95.patt"},
     {oneObject("Data/4x4_95.patt", "0.0")}, kTestPatternPipeline,
     {"Opening Data File " + kObjectFile, "About to load 1 Models", "Read in No.1 ",
      "Error en if 4", kNotLoaded}},
    {"Morvane without an object file", kMorvane, {"camera_para.dat"}, {}, kTestPatternPipeline,
     {"Opening Data File " + kObjectFile, "Can't find the file - quitting ", kNotLoaded}},
    {"Zorlek with a pipeline that does not parse", kZorlek, {"camera_para.dat", "4x4_95.patt"},
     {}, kUnparsable, {"Parse error: syntax error"}},
    {"Morvane with a pipeline that does not parse", kMorvane,
     {"camera_para.dat", "4x4_95.patt", "object_data_mio"}, {}, kUnparsable,
     {"Parse error: syntax error"}},
};

TEST(ViewerStartup, EachFailureEndsWithItsMessageAndAFailureStatus)
{
    const PrivateDisplay display;   // GLUT needs an X server from its first call
    ASSERT_TRUE(display.ok()) << display.error();
    int n = 0;
    for (const StartupCase &c : kStartupFailures) {
        SCOPED_TRACE(c.what);
        const std::string directory =
            viewerDirectory("case" + std::to_string(n++), c.linked, c.written);
        const RunResult run = runChild({c.program}, directory, {{"VELMORA_CONFIG", c.pipeline}});
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.status, kFailureStatus);
        EXPECT_TRUE(endsWithLinesInOrder(run.output, c.lines));
    }
}

}  // namespace
