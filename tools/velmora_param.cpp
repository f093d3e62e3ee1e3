// velmora-param: shows, makes and converts camera parameter files.
//   show FILE                     prints a camera file (or a stereo file) as the library prints it
//   make --size=WxH ... -o FILE   writes a camera from its intrinsics
//   from-opencv CALIB -o FILE     converts an OpenCV or ROS calibration, fitting our lens model
#include <AR/lens.h>
#include <AR/param.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora_cli.h"
#include "opencv_lens.h"
#include "velmora_param_check.h"

namespace {

using namespace velmora;
using cli::UsageError;

constexpr char kProgram[] = "velmora-param";

// File sizes of the two formats: records of one camera, or one stereo record.
constexpr std::uintmax_t kCameraRecordBytes = 136;
// 360 is no multiple of 136 (2 records make 272 bytes, 3 make 408), so a file's size alone tells a
// stereo record from a run of camera records.
constexpr std::uintmax_t kStereoRecordBytes = 360;
// Records shown from a file of several cameras; the loader takes each as an argument.
constexpr std::uintmax_t kMaxShownRecords = 8;
// Pixels: the farthest our lens model may put a point from where the
// calibration's puts it before the tool says the conversion cannot hold the
// lens; a corner off by more moves a pose visibly.
constexpr double kFaithfulFit = 1.0;

// Hands back the exit status from reportFailure, so a command can report and end in one statement:
// return failure(...).
int failure(const std::string &message) { return cli::reportFailure(kProgram, message); }

// Loads up to kMaxShownRecords records; arParamLoad ignores pointers beyond `count`.
bool loadRecords(const std::string &path, int count, ARParam (&records)[kMaxShownRecords])
{
    // The eight pointers are spelled out by hand and must keep step with kMaxShownRecords: were
    // the limit raised alone, `count` could exceed the pointers passed.
    return arParamLoad(path.c_str(), count, &records[0], &records[1], &records[2], &records[3],
                       &records[4], &records[5], &records[6], &records[7]) == 0;
}

int showStereo(const std::string &path)
{
    ARSParam stereo;
    // arsParamLoad takes a writable char pointer, which the const `path` cannot give, hence the
    // copy.
    std::string name = path;
    if (arsParamLoad(&name[0], &stereo) < 0)
        return failure(path + ": not a camera file (the library refuses the numbers of its stereo record)");
    const std::string problem = param::cameraProblem(stereo);
    if (!problem.empty()) return failure(path + ": not a camera file (" + problem + ")");
    arsParamDisp(&stereo);
    return cli::kExitSuccess;
}

// Loads and checks the records to be shown before printing the first, so a bad third record leaves
// no half listing on standard output. Records past the eighth are neither loaded nor checked, only
// counted.
int showCameras(const std::string &path, std::uintmax_t count)
{
    // The minimum is taken in the wide type, before the cast, so a huge file cannot overflow the
    // int. A file of 1360 bytes has count 10: 8 are shown and the last line says 2 more are not.
    const int shown = static_cast<int>(std::min(count, kMaxShownRecords));
    ARParam records[kMaxShownRecords];
    if (!loadRecords(path, shown, records))
        return failure(path + ": not a camera file (the library refuses the numbers of its records)");
    for (int i = 0; i < shown; ++i) {
        const std::string problem = param::cameraProblem(records[i]);
        if (!problem.empty())
            return failure(path + ": not a camera file (record " + std::to_string(i + 1) + ": " + problem + ")");
    }
    for (int i = 0; i < shown; ++i) arParamDisp(&records[i]);
    if (count > kMaxShownRecords)
        std::printf("(%ju more records not shown)\n", count - kMaxShownRecords);
    return cli::kExitSuccess;
}

const cli::Command kShow = {
    kProgram, "show", "Print a camera file (or a stereo file) as the library prints it.", {"FILE"}, "", "",
};

// Picks the format from the file's size alone; the numbers inside are checked later, by showStereo
// or showCameras.
int show(int argc, char **argv)
{
    std::vector<std::string> operands;
    if (cli::parseOperands(kShow, argc, argv, operands) == cli::Parsed::Answered)
        return cli::kExitSuccess;
    if (operands.empty()) throw UsageError{"show needs a camera file"};
    if (operands.size() > 1) throw UsageError{"show takes one file"};
    const std::string &path = operands[0];
    // With an error_code, file_size reports a missing file through `ec` instead of throwing, so
    // the message can name the path.
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec) return failure(path + ": cannot open the camera file (" + ec.message() + ")");
    // Must come before the test for whole camera records, which would refuse a stereo file: 360 %
    // 136 is 88.
    if (bytes == kStereoRecordBytes) return showStereo(path);
    // Zero needs its own test, since 0 % 136 is 0 too and an empty file would pass as a list of no
    // records.
    if (bytes == 0 || bytes % kCameraRecordBytes != 0) {
        return failure(path + ": not a camera file (" + std::to_string(bytes) +
                       " bytes: records of 136 bytes, or one stereo record of 360)");
    }
    return showCameras(path, bytes / kCameraRecordBytes);
}

// "WxH" as two image sides.
void parseSize(const std::string &text, int &width, int &height)
{
    // Splits at the first lower-case x: "640x480" gives "640" and "480". For "640x" the second
    // part is an empty string, not an out-of-range substr, and is left to parseInt.
    const size_t x = text.find('x');
    if (x == std::string::npos) throw UsageError{"--size: '" + text + "' is not WxH"};
    // Sides start at 1, which leaves a width of 0 free to mean that --size was not given.
    width = cli::parseInt(text.substr(0, x), "--size width", 1, param::kMaxImageSide);
    height = cli::parseInt(text.substr(x + 1), "--size height", 1, param::kMaxImageSide);
}

// Takes the path by value because arParamSave wants a writable char pointer. Both make and
// from-opencv end here, with a camera that has passed intrinsicsProblem.
int write(std::string path, ARParam &camera)
{
    if (arParamSave(&path[0], 1, &camera) < 0) return failure(path + ": cannot write the camera file");
    std::printf("wrote %s\n", path.c_str());
    return cli::kExitSuccess;
}

// The value of a required option, or a usage error naming it.
double required(const std::optional<double> &value, const char *name)
{
    // Tests for presence, not for zero: --cx=0 is a value like another, and a focal length of 0
    // gets its own message from intrinsicsProblem.
    if (!value) throw UsageError{std::string("make needs ") + name};
    return *value;
}

// What make is asked for.
struct MakeRequest {
    int width = 0, height = 0;
    std::optional<double> fx, fy, cx, cy;
    std::vector<double> dist;
    std::string out;
};

// Each entry only converts and stores its value; what is missing or does not fit together is left
// to make, so the options may come in any order. --dist asks for 4 numbers because make reads
// dist[0] to dist[3].
const cli::Option<MakeRequest> kMakeOptions[] = {
    {"size", 0, "WxH", "the image size in pixels",
     [](MakeRequest &r, const std::string &v) { parseSize(v, r.width, r.height); }},
    {"fx", 0, "FX", "horizontal focal length in pixels",
     [](MakeRequest &r, const std::string &v) { r.fx = cli::parseDouble(v, "--fx"); }},
    {"fy", 0, "FY", "vertical focal length in pixels",
     [](MakeRequest &r, const std::string &v) { r.fy = cli::parseDouble(v, "--fy"); }},
    {"cx", 0, "CX", "principal point, x in pixels",
     [](MakeRequest &r, const std::string &v) { r.cx = cli::parseDouble(v, "--cx"); }},
    {"cy", 0, "CY", "principal point, y in pixels",
     [](MakeRequest &r, const std::string &v) { r.cy = cli::parseDouble(v, "--cy"); }},
    {"dist", 0, "CX,CY,F,S",
     "the library's distortion: its centre, factor and scale (default: none, centred at the "
     "principal point)",
     [](MakeRequest &r, const std::string &v) { r.dist = cli::parseDoubles(v, "--dist", 4); }},
    {"output", 'o', "FILE", "the camera file to write",
     [](MakeRequest &r, const std::string &v) { r.out = v; }},
};

const cli::Command kMake = {
    kProgram, "make", "Write a camera file from a camera's intrinsics.",
    {"--size=WxH --fx=FX --fy=FY --cx=CX --cy=CY [--dist=CX,CY,F,S] -o FILE"}, "", "",
};

// Bad or missing values are usage errors here, as they all come from the command line; only the
// write can end in failure().
int make(int argc, char **argv)
{
    MakeRequest r;
    std::vector<std::string> operands;
    if (cli::parseArguments(kMake, kMakeOptions, r, argc, argv, operands) == cli::Parsed::Answered)
        return cli::kExitSuccess;
    if (!operands.empty()) throw UsageError{"make takes no file but -o FILE, not '" + operands[0] + "'"};
    if (r.width == 0) throw UsageError{"make needs --size"};
    const double focal_x = required(r.fx, "--fx"), focal_y = required(r.fy, "--fy");
    const double centre_x = required(r.cx, "--cx"), centre_y = required(r.cy, "--cy");
    if (r.out.empty()) throw UsageError{"make needs -o FILE"};
    std::vector<double> dist = r.dist;
    // The scale must be 1, not 0: lensProblem refuses scales outside 0.5 to 2.
    if (dist.empty()) dist = {centre_x, centre_y, 0.0, 1.0};   // no distortion, centred

    // The matrix is [K | 0] without skew, the form intrinsicsProblem expects: it reads the focal
    // lengths from the diagonal and the principal point from the third column.
    ARParam camera = {r.width, r.height,
                      {{focal_x, 0.0, centre_x, 0.0}, {0.0, focal_y, centre_y, 0.0}, {0.0, 0.0, 1.0, 0.0}},
                      {dist[0], dist[1], dist[2], dist[3]}};
    // For 640x480 centred at (320, 240), the farthest corner is 400 px away, so a distortion
    // factor of 92 passes (0.1472, under 4/27) and 93 is refused. Focal lengths may reach 640000
    // px and the principal point's x may run from -640 to 1280.
    const std::string problem = param::intrinsicsProblem(camera);
    if (!problem.empty()) throw UsageError{"make: not a camera: " + problem};
    return write(r.out, camera);
}

struct FromOpenCvRequest {
    std::string out;
    bool        force = false;
};

const cli::Option<FromOpenCvRequest> kFromOpenCvOptions[] = {
    {"output", 'o', "FILE", "the camera file to write",
     [](FromOpenCvRequest &r, const std::string &v) { r.out = v; }},
    {"force", 0, nullptr, "write the camera even when our lens model is more than 1 px off the calibration's",
     [](FromOpenCvRequest &r, const std::string &) { r.force = true; }},
};

const cli::Command kFromOpenCv = {
    kProgram, "from-opencv",
    "Convert an OpenCV or ROS calibration into a camera file, fitting our lens model to its lens.",
    {"CALIB [--force] -o FILE"},
    "CALIB is OpenCV's YAML or XML (as cv::FileStorage writes it) or ROS camera_info YAML. When our "
    "one-term lens model is more than 1 px off the calibration's somewhere in the image, nothing is "
    "written unless --force is given: track with the calibration file itself (velmora-track --camera "
    "CALIB) instead.\n",
    "",
};

// Why a converted camera is not to be trusted, when its fit is that far off.
std::string unfaithfulFit(const std::string &path, double largest_error)
{
    char error[64];
    // One decimal is for reading only: 1.04 px is over the limit yet shows as 1.0. The fit line
    // that fromOpenCv prints first gives four.
    std::snprintf(error, sizeof error, "largest error %.1f px", largest_error);
    return path + ": " + error + ": our one-term lens model cannot hold this lens; use the calibration "
                  "file itself with --camera";
}

// Loads the calibration, fits our lens model, judges the fit, then builds and checks the camera;
// the output file is not touched until all of that has passed.
int fromOpenCv(int argc, char **argv)
{
    FromOpenCvRequest request;
    std::vector<std::string> operands;
    if (cli::parseArguments(kFromOpenCv, kFromOpenCvOptions, request, argc, argv, operands) ==
        cli::Parsed::Answered)
        return cli::kExitSuccess;
    if (operands.empty()) throw UsageError{"from-opencv needs a calibration file"};
    if (operands.size() > 1) throw UsageError{"from-opencv takes one calibration file"};
    const std::string &calibration_path = operands[0];
    const std::string &out = request.out;
    const bool force = request.force;
    if (out.empty()) throw UsageError{"from-opencv needs -o FILE"};

    ARLensCamera lens;
    char message[512];
    if (arLensCameraLoad(calibration_path.c_str(), &lens, message, sizeof message) != AR_LENS_OK)
        return failure(message);
    const param::DistortionFit fit = param::fitDistortion(lens);
    // Without points the errors measure nothing, so this must stop the command before they are
    // compared with the limit.
    if (fit.points == 0)
        return failure(calibration_path + ": its lens model maps no point into the image");
    // Printed before the verdict, so the figures are there even when the conversion is refused.
    std::printf("distortion fit over %d points: largest error %.4f px, mean error %.4f px\n",
                fit.points, fit.max_error, fit.mean_error);
    // An error of exactly 1 px still counts as faithful; a NaN fails the comparison and counts as
    // unfaithful.
    const bool faithful = fit.max_error <= kFaithfulFit;
    if (!faithful && !force)
        return failure(unfaithfulFit(calibration_path, fit.max_error) + " (--force writes it anyway)");
    ARParam camera = param::cameraFrom(lens, fit);
    // --force excuses a poor fit only; a camera that fails this check is never written.
    const std::string problem = param::intrinsicsProblem(camera);
    if (!problem.empty()) return failure(calibration_path + ": it converts to no camera (" + problem + ")");
    // Reached with a poor fit only under --force. The warning waits until the camera has passed
    // its check, so a refused one gives a single message.
    if (!faithful)
        std::fprintf(stderr, "%s: warning: %s\n", kProgram, unfaithfulFit(calibration_path, fit.max_error).c_str());
    return write(out, camera);
}

const cli::Command kParam = {
    kProgram, nullptr, "Show, make and convert the camera parameter files of the Velmora tracker.", {},
    "'velmora-param COMMAND --help' prints the help of one command.\n",
    "Exit status:\n"
    "  0  done\n"
    "  1  a file could not be read, converted or written\n"
    "  2  the command line does not say what to do\n",
};

}  // namespace

int main(int argc, char **argv)
{
    // A new command needs a Command, a handler returning the exit status, and a row here. The
    // option texts are functions, so a table is formatted only when its help is asked for.
    const std::vector<cli::Subcommand> commands = {
        {&kShow, cli::noOptions, show},
        {&kMake, [] { return cli::optionsText(kMakeOptions); }, make},
        {&kFromOpenCv, [] { return cli::optionsText(kFromOpenCvOptions); }, fromOpenCv},
    };
    // The UsageErrors thrown by the handlers are not caught in them; they pass up to
    // runSubcommands.
    return cli::runSubcommands(kParam, commands, argc, argv);
}
