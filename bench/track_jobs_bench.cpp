// Throughput of velmora-track over a folder of frames with --jobs 1, 2, 4 and
// every core: frames per second from decoding the first file to writing the
// last report, and the process's peak resident memory. Each run is a child
// process of its own; the job counts take turns within each pass, and a
// count's figure is its median over the passes. Prints a table; checks that
// every run reported every frame.
//
//   track_jobs_bench [FRAMES_DIR] [--passes N]
//
// FRAMES_DIR defaults to the sample video (`cmake --build build --target
// sample_video` writes its 300 frames); its frame_*.png files are tracked
// with our camera and the sample's object data file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tool_child.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultPasses = 3;
const std::string kData = std::string(VELMORA_SOURCE_DIR) + "/Data/";

struct Run {
    double seconds = 0.0;
    long   peak_kb = 0;   // the child's largest resident size
    size_t reports = 0;   // lines it wrote
    bool   ok = false;
};

std::vector<std::string> framesIn(const fs::path &dir)
{
    std::vector<std::string> frames;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("frame_", 0) == 0 && entry.path().extension() == ".png")
            frames.push_back(entry.path().string());
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

size_t linesIn(const std::string &path)
{
    std::ifstream in(path);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// Runs velmora-track with `jobs` on the frames, its reports into `out`.
Run track(const std::vector<std::string> &frames, int jobs, const std::string &out)
{
    std::vector<std::string> args = {VELMORA_TRACK, "--camera", kData + "camera_para.dat",
                                     "--objects", kData + "object_data_mio",
                                     "--jobs", std::to_string(jobs)};
    args.insert(args.end(), frames.begin(), frames.end());
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = velmora_bench::startTool(args, out);
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_kb = usage.ru_maxrss;
    run.reports = linesIn(out);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.reports == frames.size();
    return run;
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    fs::path dir = fs::path(VELMORA_BINARY_DIR) / "sample_video";
    int passes = kDefaultPasses;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--passes" && i + 1 < argc) passes = std::max(1, std::atoi(argv[++i]));
        else dir = arg;
    }
    const std::vector<std::string> frames = framesIn(dir);
    if (frames.empty()) {
        std::fprintf(stderr, "no frame_*.png in %s: cmake --build build --target sample_video\n",
                     dir.c_str());
        return 1;
    }
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::set<int> unique = {1, 2, 4, cores};
    const std::vector<int> counts(unique.begin(), unique.end());
    const std::string out = (fs::temp_directory_path() / ("track_jobs_bench_" +
                                                         std::to_string(getpid()))).string();

    std::vector<std::vector<Run>> runs(counts.size());
    for (int p = 0; p < passes; ++p) {
        for (size_t k = 0; k < counts.size(); ++k) {
            const size_t c = (k + static_cast<size_t>(p)) % counts.size();   // turns start one further on
            runs[c].push_back(track(frames, counts[c], out));
            if (!runs[c].back().ok) {
                std::fprintf(stderr, "velmora-track --jobs %d failed or reported %zu of %zu frames\n",
                             counts[c], runs[c].back().reports, frames.size());
                std::remove(out.c_str());
                return 1;
            }
        }
    }
    std::remove(out.c_str());

    std::printf("velmora-track on %zu frames of %s (%d logical CPUs), median of %d passes\n",
                frames.size(), dir.c_str(), cores, passes);
    std::printf("%6s %10s %10s %9s %14s\n", "jobs", "seconds", "frames/s", "speed-up", "peak RSS MB");
    double one = 0.0;
    for (size_t c = 0; c < counts.size(); ++c) {
        std::vector<double> seconds;
        std::vector<long> peaks;
        for (const Run &r : runs[c]) {
            seconds.push_back(r.seconds);
            peaks.push_back(r.peak_kb);
        }
        const double s = median(seconds);
        if (counts[c] == 1) one = s;
        std::printf("%6d %10.2f %10.1f %8.2fx %14.1f\n", counts[c], s, frames.size() / s, one / s,
                    median(peaks) / 1024.0);
    }
    return 0;
}
