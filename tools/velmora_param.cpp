// velmora-param: shows, makes and converts camera parameter files.
//   show FILE                    prints a camera file (or a stereo file) as the library prints it
//   make --size WxH ... -o FILE  writes a camera from its intrinsics
//   from-opencv CALIB -o FILE    converts an OpenCV or ROS calibration, fitting our lens model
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
constexpr char kUsage[] =
    "usage: velmora-param show FILE\n"
    "       velmora-param make --size WxH --fx FX --fy FY --cx CX --cy CY [--dist CX,CY,F,S] -o FILE\n"
    "       velmora-param from-opencv CALIB [--force] -o FILE\n"
    "         CALIB: OpenCV's YAML or XML, or ROS camera_info YAML\n";

// File sizes of the two formats: records of one camera, or one stereo record.
constexpr std::uintmax_t kCameraRecordBytes = 136;
constexpr std::uintmax_t kStereoRecordBytes = 360;
// Records shown from a file of several cameras; the loader takes each as an argument.
constexpr std::uintmax_t kMaxShownRecords = 8;
// Pixels: the farthest our lens model may put a point from where the
// calibration's puts it before the tool says the conversion cannot hold the
// lens; a corner off by more moves a pose visibly.
constexpr double kFaithfulFit = 1.0;

int failure(const std::string &message) { return cli::reportFailure(kProgram, message); }

// Loads up to kMaxShownRecords records; arParamLoad ignores pointers beyond `count`.
bool loadRecords(const std::string &path, int count, ARParam (&records)[kMaxShownRecords])
{
    return arParamLoad(path.c_str(), count, &records[0], &records[1], &records[2], &records[3],
                       &records[4], &records[5], &records[6], &records[7]) == 0;
}

int showStereo(const std::string &path)
{
    ARSParam stereo;
    std::string name = path;
    if (arsParamLoad(&name[0], &stereo) < 0)
        return failure(path + ": not a camera file (the library refuses the numbers of its stereo record)");
    const std::string problem = param::cameraProblem(stereo);
    if (!problem.empty()) return failure(path + ": not a camera file (" + problem + ")");
    arsParamDisp(&stereo);
    return cli::kExitSuccess;
}

int showCameras(const std::string &path, std::uintmax_t count)
{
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

int show(cli::Arguments &args)
{
    if (args.done()) throw UsageError{"show needs a camera file"};
    const std::string path = args.take();
    if (!args.done()) throw UsageError{"show takes one file"};
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec) return failure(path + ": cannot open the camera file (" + ec.message() + ")");
    if (bytes == kStereoRecordBytes) return showStereo(path);
    if (bytes == 0 || bytes % kCameraRecordBytes != 0) {
        return failure(path + ": not a camera file (" + std::to_string(bytes) +
                       " bytes: records of 136 bytes, or one stereo record of 360)");
    }
    return showCameras(path, bytes / kCameraRecordBytes);
}

// "WxH" as two image sides.
void parseSize(const std::string &text, int &width, int &height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos) throw UsageError{"--size: '" + text + "' is not WxH"};
    width = cli::parseInt(text.substr(0, x), "--size width", 1, param::kMaxImageSide);
    height = cli::parseInt(text.substr(x + 1), "--size height", 1, param::kMaxImageSide);
}

int write(std::string path, ARParam &camera)
{
    if (arParamSave(&path[0], 1, &camera) < 0) return failure(path + ": cannot write the camera file");
    std::printf("wrote %s\n", path.c_str());
    return cli::kExitSuccess;
}

// The value of a required option, or a usage error naming it.
double required(const std::optional<double> &value, const char *name)
{
    if (!value) throw UsageError{std::string("make needs ") + name};
    return *value;
}

int make(cli::Arguments &args)
{
    int width = 0, height = 0;
    std::optional<double> fx, fy, cx, cy;
    std::vector<double> dist;
    std::string out;
    while (!args.done()) {
        const std::string arg = args.take();
        if (arg == "--size") parseSize(args.valueOf(arg), width, height);
        else if (arg == "--fx") fx = cli::parseDouble(args.valueOf(arg), arg);
        else if (arg == "--fy") fy = cli::parseDouble(args.valueOf(arg), arg);
        else if (arg == "--cx") cx = cli::parseDouble(args.valueOf(arg), arg);
        else if (arg == "--cy") cy = cli::parseDouble(args.valueOf(arg), arg);
        else if (arg == "--dist") dist = cli::parseDoubles(args.valueOf(arg), arg, 4);
        else if (arg == "-o") out = args.valueOf(arg);
        else throw UsageError{"make: unknown option " + arg};
    }
    if (width == 0) throw UsageError{"make needs --size"};
    const double focal_x = required(fx, "--fx"), focal_y = required(fy, "--fy");
    const double centre_x = required(cx, "--cx"), centre_y = required(cy, "--cy");
    if (out.empty()) throw UsageError{"make needs -o FILE"};
    if (dist.empty()) dist = {centre_x, centre_y, 0.0, 1.0};   // no distortion, centred

    ARParam camera = {width, height,
                      {{focal_x, 0.0, centre_x, 0.0}, {0.0, focal_y, centre_y, 0.0}, {0.0, 0.0, 1.0, 0.0}},
                      {dist[0], dist[1], dist[2], dist[3]}};
    const std::string problem = param::intrinsicsProblem(camera);
    if (!problem.empty()) throw UsageError{"make: not a camera: " + problem};
    return write(out, camera);
}

// Why a converted camera is not to be trusted, when its fit is that far off.
std::string unfaithfulFit(const std::string &path, double largest_error)
{
    char error[64];
    std::snprintf(error, sizeof error, "largest error %.1f px", largest_error);
    return path + ": " + error + ": our one-term lens model cannot hold this lens; use the calibration "
                  "file itself with --camera";
}

int fromOpenCv(cli::Arguments &args)
{
    std::string calibration_path, out;
    bool force = false;
    while (!args.done()) {
        const std::string arg = args.take();
        if (arg == "-o") out = args.valueOf(arg);
        else if (arg == "--force") force = true;
        else if (arg.size() > 1 && arg[0] == '-') throw UsageError{"from-opencv: unknown option " + arg};
        else if (calibration_path.empty()) calibration_path = arg;
        else throw UsageError{"from-opencv takes one calibration file"};
    }
    if (calibration_path.empty()) throw UsageError{"from-opencv needs a calibration file"};
    if (out.empty()) throw UsageError{"from-opencv needs -o FILE"};

    ARLensCamera lens;
    char message[512];
    if (arLensCameraLoad(calibration_path.c_str(), &lens, message, sizeof message) != AR_LENS_OK)
        return failure(message);
    const param::DistortionFit fit = param::fitDistortion(lens);
    if (fit.points == 0)
        return failure(calibration_path + ": its lens model maps no point into the image");
    std::printf("distortion fit over %d points: largest error %.4f px, mean error %.4f px\n",
                fit.points, fit.max_error, fit.mean_error);
    const bool faithful = fit.max_error <= kFaithfulFit;
    if (!faithful && !force)
        return failure(unfaithfulFit(calibration_path, fit.max_error) + " (--force writes it anyway)");
    ARParam camera = param::cameraFrom(lens, fit);
    const std::string problem = param::intrinsicsProblem(camera);
    if (!problem.empty()) return failure(calibration_path + ": it converts to no camera (" + problem + ")");
    if (!faithful)
        std::fprintf(stderr, "%s: warning: %s\n", kProgram, unfaithfulFit(calibration_path, fit.max_error).c_str());
    return write(out, camera);
}

int run(int argc, char **argv)
{
    if (argc < 2) throw UsageError{"no command"};
    const std::string command = argv[1];
    cli::Arguments args(argc, argv, 2);
    if (command == "show") return show(args);
    if (command == "make") return make(args);
    if (command == "from-opencv") return fromOpenCv(args);
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return cli::kExitSuccess;
    }
    throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const UsageError &e) {
        return cli::reportUsage(kProgram, e.message, kUsage);
    }
}
