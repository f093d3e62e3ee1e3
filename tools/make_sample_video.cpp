// Writes our sample video: ten seconds at 30 frames/s of our five markers
// seen by our camera, as PNG frames frame_0000.png ... frame_0299.png, and
// ground_truth.csv with every pose and corner the frames show. The same
// bytes on every run, however many threads render them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sample_scene.h"

namespace {

using velmora::InView;
using velmora::SampleScene;

constexpr const char *kTruthName = "ground_truth.csv";

// writeTruthLine must print its fields in the order of the last line here: 4 for frame, pattern,
// width and view, then 12 of the pose, then 8 of the corners, 24 in all. The lines before it start
// with '#', so a reader has to skip them.
constexpr const char *kTruthHeader =
    "# One line per marker and frame while some of its black square is in view. pattern: our "
    "pattern file in Data; width_mm: side of the black square; view: whole or part of it in the "
    "frame; p<row><column>: the 3x4 pose, marker mm (x right, y up, marker in its z = 0 plane, "
    "centred) to camera mm; x<k>,y<k>: ideal image position in pixels of corner k, 0 to 3 = "
    "top-left, top-right, bottom-right, bottom-left of the picture (the camera has no distortion, "
    "so the frame shows them there)\n"
    "frame,pattern,width_mm,view,p00,p01,p02,p03,p10,p11,p12,p13,p20,p21,p22,p23,"
    "x0,y0,x1,y1,x2,y2,x3,y3\n";

// unique_ptr calls this only for a pointer that is not null, so a failed fopen needs no special
// care. The result of fclose is lost here, which is why writeTruth closes the file itself on the
// way to success.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string framePath(const std::filesystem::path &directory, int frame)
{
    char name[32];
    // Zero padding makes the names sort in frame order: frame 7 becomes frame_0007.png.
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    return (directory / name).string();
}

// The caller must have left out InView::None, because anything but Whole is written as "part".
void writeTruthLine(std::FILE *file, int frame, const char *pattern, InView view,
                    const velmora::MarkerTruth &truth)
{
    std::fprintf(file, "%d,%s,%.1f,%s", frame, pattern, truth.width,
                 view == InView::Whole ? "whole" : "part");
    for (const auto &row : truth.pose)
        for (double value : row) std::fprintf(file, ",%.6f", value);
    for (const auto &corner : truth.ideal) std::fprintf(file, ",%.4f,%.4f", corner[0], corner[1]);
    std::fprintf(file, "\n");
}

// The ground truth needs no rendering: the poses and corners of every frame.
bool writeTruth(const SampleScene &scene, const std::string &path)
{
    File file(std::fopen(path.c_str(), "w"));
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    std::fputs(kTruthHeader, file.get());
    for (int frame = 0; frame < velmora::kSampleFrames; ++frame) {
        const auto markers = scene.markers(frame);
        // Index k ties a marker to its pattern name, so scene.markers and kSamplePatterns have to
        // keep the same order.
        for (size_t k = 0; k < markers.size(); ++k) {
            const auto truth = velmora::markerTruth(scene.camera(), markers[k].pose, markers[k].width);
            const InView view = velmora::markerInView(scene.camera(), truth);
            if (view != InView::None)
                writeTruthLine(file.get(), frame, velmora::kSamplePatterns[k], view, truth);
        }
    }
    // Buffered text may reach the disk only in fclose, so its result counts as much as ferror's.
    // release() gives up ownership first, or FileCloser would close the file a second time. When
    // ferror already reports a failure, fclose is not reached here and the File closes it on
    // return.
    if (std::ferror(file.get()) != 0 || std::fclose(file.release()) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

// Renders and writes frames first, first + step, ...; false after the first
// frame that cannot be written (writePng has said why).
bool writeFrames(const SampleScene &scene, const std::filesystem::path &directory, int first,
                 int step)
{
    // Workers interleave instead of taking blocks: with step 4, the worker with first = 1 writes
    // frames 1, 5, 9 and so on, and no two workers write the same file.
    for (int frame = first; frame < velmora::kSampleFrames; frame += step)
        if (!velmora::writePng(framePath(directory, frame), scene.render(frame).image)) return false;
    return true;
}

// Each frame depends on its number only, so threads can share them out freely.
bool writeAllFrames(const SampleScene &scene, const std::filesystem::path &directory)
{
    // hardware_concurrency may return 0 when the count is unknown; without the lower bound no
    // worker would start and the function would report success with no frame written.
    const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::future<bool>> done;
    for (int first = 0; first < workers; ++first)
        done.push_back(std::async(std::launch::async, writeFrames, std::cref(scene), directory,
                                  first, workers));
    bool ok = true;
    // get() stands left of && so that every worker is waited for and asked, even after one has
    // failed.
    for (auto &worker : done) ok = worker.get() && ok;
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: make_sample_video OUTPUT_DIR [DATA_DIR (default Data)]\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    const std::string data_dir = argc > 2 ? argv[2] : "Data";

    std::error_code error;
    // The return value is false for a directory that already exists too, so only the error code
    // and the check below decide.
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory)) {
        std::fprintf(stderr, "make_sample_video: cannot make the directory %s: %s\n",
                     directory.c_str(), error ? error.message().c_str() : "a file is in the way");
        return 1;
    }
    const SampleScene scene(data_dir);
    if (!scene.ok()) {
        std::fprintf(stderr, "make_sample_video: cannot read our pattern files in %s\n",
                     data_dir.c_str());
        return 1;
    }
    // The truth comes first because it is quick: an output directory that cannot be written to
    // ends the run before any rendering.
    if (!writeTruth(scene, (directory / kTruthName).string())) return 1;
    if (!writeAllFrames(scene, directory)) return 1;
    std::printf("wrote %d frames and %s to %s\n", velmora::kSampleFrames, kTruthName,
                directory.c_str());
    return 0;
}
