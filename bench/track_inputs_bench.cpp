// Where velmora-track's time goes on a folder of PNG frames: the whole run on
// one job, the detection and pose its reports give, and a bare libpng loop
// that only decodes the same files. Prints the figures and the ratios of the
// run to the decoding alone and to decoding plus detection; each figure is
// the median over the passes.
//
//   track_inputs_bench [FRAMES_DIR] [--track PROGRAM] [--passes N]
//
// FRAMES_DIR defaults to the sample video's 300 frames (`cmake --build build
// --target sample_video`); PROGRAM defaults to this build's velmora-track, so
// that another build's can be measured on the same frames.
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tool_child.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultPasses = 3;
const std::string kData = std::string(VELMORA_SOURCE_DIR) + "/Data/";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> pngFramesIn(const fs::path &dir)
{
    std::vector<std::string> frames;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind("frame_", 0) == 0 && entry.path().extension() == ".png")
            frames.push_back(entry.path().string());
    std::sort(frames.begin(), frames.end());
    return frames;
}

// Decodes every file to 8-bit RGB with libpng's simplified interface; the
// seconds it took, or a negative number when a file does not decode.
double decodeAll(const std::vector<std::string> &frames)
{
    std::vector<uint8_t> pixels;
    const auto start = Clock::now();
    for (const std::string &file : frames) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, file.c_str())) return -1.0;
        image.format = PNG_FORMAT_RGB;
        pixels.resize(PNG_IMAGE_SIZE(image));
        const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        png_image_free(&image);
        if (!read) return -1.0;
    }
    return secondsSince(start);
}

struct Run {
    double seconds = 0.0;
    double detect = 0.0;   // s, the reports' detection times summed
    double pose = 0.0;
    size_t reports = 0;
    bool   ok = false;
};

// The number after `key` in a report line, 0 when it is not there.
double numberAfter(const std::string &line, const char *key)
{
    const size_t at = line.find(key);
    return at == std::string::npos ? 0.0 : std::strtod(line.c_str() + at + std::strlen(key), nullptr);
}

Run track(const std::string &program, const std::vector<std::string> &frames, const std::string &out)
{
    std::vector<std::string> args = {program, "--camera", kData + "camera_para.dat", "--objects",
                                     kData + "object_data_mio", "--jobs", "1"};
    args.insert(args.end(), frames.begin(), frames.end());
    Run run;
    const auto start = Clock::now();
    const pid_t pid = velmora_bench::startTool(args, out);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
    run.seconds = secondsSince(start);
    std::ifstream in(out);
    for (std::string line; std::getline(in, line); ++run.reports) {
        run.detect += numberAfter(line, "\"detect\":") / 1000.0;
        run.pose += numberAfter(line, "\"pose\":") / 1000.0;
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.reports == frames.size();
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    fs::path dir = fs::path(VELMORA_BINARY_DIR) / "sample_video";
    std::string program = VELMORA_TRACK;
    int passes = kDefaultPasses;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--passes" && i + 1 < argc) passes = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--track" && i + 1 < argc) program = argv[++i];
        else dir = arg;
    }
    const std::vector<std::string> frames = pngFramesIn(dir);
    if (frames.empty()) {
        std::fprintf(stderr, "no frame_*.png in %s: cmake --build build --target sample_video\n", dir.c_str());
        return 1;
    }
    const std::string out = (fs::temp_directory_path() / ("track_inputs_bench_" + std::to_string(getpid()))).string();
    std::vector<double> totals, detects, poses, decodes;
    for (int p = 0; p < passes; ++p) {
        decodes.push_back(decodeAll(frames));
        const Run run = track(program, frames, out);
        if (!run.ok || decodes.back() < 0.0) {
            std::fprintf(stderr, "%s failed, reported %zu of %zu frames, or a frame does not decode\n",
                         program.c_str(), run.reports, frames.size());
            std::remove(out.c_str());
            return 1;
        }
        totals.push_back(run.seconds);
        detects.push_back(run.detect);
        poses.push_back(run.pose);
    }
    std::remove(out.c_str());

    const double total = median(totals), detect = median(detects), pose = median(poses),
                 decode = median(decodes);
    const double per_frame = 1000.0 / static_cast<double>(frames.size());
    std::printf("%s --jobs 1 on %zu frames of %s, median of %d passes\n", program.c_str(),
                frames.size(), dir.c_str(), passes);
    std::printf("%-42s %9s %11s\n", "", "seconds", "ms a frame");
    const auto row = [&](const char *what, double s) { std::printf("%-42s %9.3f %11.2f\n", what, s, s * per_frame); };
    row("whole run", total);
    row("detection (reports)", detect);
    row("pose (reports)", pose);
    row("bare libpng decoding loop", decode);
    row("rest (run - decoding - detection - pose)", total - decode - detect - pose);
    std::printf("run / bare decoding: %.2fx; run / (decoding + detection + pose): %.2fx\n", total / decode,
                total / (decode + detect + pose));
    return 0;
}
