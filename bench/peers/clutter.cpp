/*
 * Times the marker trackers and three plain memory jobs on rendered cluttered scenes and returns
 * the results as a Markdown table. For each scene, measureScene renders all frames up front, runs
 * an untimed warm-up pass that also counts markers, then runs the timed passes into one Row per
 * job. The trackers' rows come first and the floor rows after them, and that index arithmetic ties
 * jobs, rows and names together. clutterReport then takes medians and needs two walks over the
 * rows, since the ratios depend on the fastest peer and the byte-read floor.
 */
#include "clutter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "busy_scene.h"
#include "report.h"
#include "statistics.h"
#include "trackers.h"

namespace peers {
namespace {

struct BusyScene {
    const char *name;
    int width, height, markers;
};
const BusyScene kBusyScenes[] = {
    {"640x480, 1 marker", 640, 480, 1},
    {"1920x1080, 1 marker", 1920, 1080, 1},
    {"1920x1080, 100 markers", 1920, 1080, 100},
    {"3840x2160, 100 markers", 3840, 2160, 100},
};
constexpr int kOurThreads = 4;      // the threads the targets give us at 1080p
constexpr int kAprilThreads = 4;    // as AprilTag's own examples run it

std::vector<uint8_t> greyOf(const velmora::RgbImage &image)
{
    // Adding 1 before dividing by 3 rounds the mean to the nearest integer: a sum of 4 gives 1, a
    // sum of 5 gives 2. The largest sum, 765, gives 255, so the cast loses nothing.
    std::vector<uint8_t> grey(image.pixels.size() / 3);
    for (size_t p = 0; p < grey.size(); p++)
        grey[p] = static_cast<uint8_t>((image.pixels[3 * p] + image.pixels[3 * p + 1] + image.pixels[3 * p + 2] + 1) / 3);
    return grey;
}

// The seed and sizes fix the scene, and foreign selects the marker design: nullptr for our own
// markers, a peer's design otherwise.
BusyFrame busyFrame(const BusyScene &scene, uint32_t seed, const velmora::MarkerDesign *foreign)
{
    velmora::BusySceneSpec spec;
    spec.width = scene.width;
    spec.height = scene.height;
    spec.markers = scene.markers;
    spec.seed = seed;
    spec.foreign = foreign;
    velmora::RenderedFrame rendered = velmora::renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
    const ARParam camera = velmora::busyCamera(spec);
    BusyFrame frame;
    // The grey copy has to be made before the next line moves the image away.
    frame.grey = greyOf(rendered.image);
    frame.rgb = std::move(rendered.image);
    frame.truths = std::move(rendered.markers);
    // Order matters here: the two focal lengths, then the two coordinates of the principal point.
    frame.camera = {camera.mat[0][0], camera.mat[1][1], camera.mat[0][2], camera.mat[1][2]};
    return frame;
}

// Reports within a quarter side of a true marker's centre, each truth once.
int found(const Reports &reports, const std::vector<velmora::MarkerTruth> &truths)
{
    int count = 0;
    for (const velmora::MarkerTruth &t : truths) {
        // The centre is the mean of the four observed corners, hence the division by 4 as they are
        // added.
        double cx = 0.0, cy = 0.0;
        for (const Point2 &p : t.observed) {
            cx += p[0] / 4;
            cy += p[1] / 4;
        }
        // The first edge stands for the marker's size, so the tolerance scales with it: a 40 px
        // side accepts reports less than 10 px from the centre.
        const double side = std::hypot(t.observed[1][0] - t.observed[0][0], t.observed[1][1] - t.observed[0][1]);
        count += std::any_of(reports.centres.begin(), reports.centres.end(),
                             [&](const Point2 &c) { return std::hypot(c[0] - cx, c[1] - cy) < side / 4; });
    }
    return count;
}

// ---- the floor --------------------------------------------------------------

uint32_t sumOfBytes(const std::vector<uint8_t> &bytes)
{
    // A bright 3840x2160 frame can exceed 32 bits; unsigned arithmetic then wraps, which does no
    // harm because callers use the sum only to force the reads.
    uint32_t sum = 0;
    for (const uint8_t b : bytes) sum += b;   // vectorised by the compiler
    return sum;
}

// 32 bytes at a time into four running words, as fast as memory allows.
uint64_t sumOf32Bytes(const std::vector<uint8_t> &bytes)
{
    uint64_t sum[4] = {};
    // A tail shorter than 32 bytes is left out. The scene sizes here leave none: 640 x 480 x 3 =
    // 921600 bytes is 28800 full steps.
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        uint64_t words[4];
        // memcpy reads the words without any demand on the alignment of the byte buffer.
        std::memcpy(words, bytes.data() + at, sizeof words);
        for (int k = 0; k < 4; k++) sum[k] += words[k];
    }
    return sum[0] + sum[1] + sum[2] + sum[3];
}

// One pass that reads each pixel and writes a label image: 1 where dark.
int16_t labelPass(const std::vector<uint8_t> &rgb, std::vector<int16_t> &labels)
{
    // labels must already hold an entry for each pixel; nothing is resized here, so that
    // allocation stays out of the timing. Returning one label gives the caller a value to keep
    // alive.
    const size_t pixels = rgb.size() / 3;
    for (size_t p = 0; p < pixels; p++)
        labels[p] = static_cast<int16_t>(rgb[3 * p] + rgb[3 * p + 1] + rgb[3 * p + 2] <= 300);
    return labels[pixels / 2];
}

// The job's result is discarded, so the job itself must keep its work from being optimised away.
double timed(const std::function<void()> &job)
{
    const Clock::time_point start = Clock::now();
    job();
    return secondsBetween(start, Clock::now());
}

// One line of the report: a tracker or a floor job. Floor rows keep their counts at zero.
struct Row {
    std::string system;
    bool peer = false;
    std::vector<std::vector<double>> times;   // [frame][pass]
    int found = 0, reported = 0, markers = 0;
    double median_ms() const
    {
        std::vector<double> per_frame;
        // Taking the median over passes first removes a burst of load from a single frame. Passes
        // of 2, 9 and 3 ms give 3 ms; frames at 3, 4 and 8 ms then give 4 ms. Each frame needs at
        // least one timed pass.
        for (const auto &passes : times) per_frame.push_back(1e3 * velmora::median(passes));
        return velmora::median(per_frame);
    }
};

std::string ratio(double x) { char b[32]; std::snprintf(b, sizeof b, "%.1fx", x); return b; }
std::string millis(double x) { char b[32]; std::snprintf(b, sizeof b, "%.3f", x); return b; }

// Every system, floor job and frame of one scene, taking turns frame by frame.
std::vector<Row> measureScene(const BusyScene &scene, const PeerMarkers &markers, int frames, int passes)
{
    std::vector<std::unique_ptr<BusyTracker>> systems;
    systems.push_back(makeVelmoraBusy(1, false));
    systems.push_back(makeVelmoraBusy(kOurThreads, false));
    systems.push_back(makeVelmoraBusy(1, true));
    systems.push_back(makeVelmoraBusy(1, false, true));
    systems.push_back(makeArucoBusy(1));
    systems.push_back(makeArucoBusy(0));
    systems.push_back(makeAprilTagBusy(1));
    systems.push_back(makeAprilTagBusy(kAprilThreads));
    // Each frame number is rendered once per marker kind from the same seed, so the systems face
    // matching scenes that differ in the marker design. Rendering finishes before any timing
    // starts.
    std::vector<std::array<BusyFrame, kMarkerKinds>> scene_frames(frames);
    for (int f = 0; f < frames; f++) {
        const uint32_t seed = 100 + f;
        scene_frames[f][static_cast<int>(MarkerKind::Ours)] = busyFrame(scene, seed, nullptr);
        scene_frames[f][static_cast<int>(MarkerKind::Aruco)] = busyFrame(scene, seed, &markers.aruco.design);
        scene_frames[f][static_cast<int>(MarkerKind::AprilTag)] = busyFrame(scene, seed, &markers.apriltag.design);
    }
    const char *floors[] = {"floor: byte read", "floor: 32-byte read", "floor: read + label image"};
    // Rows 0 to systems.size() - 1 belong to the trackers, the last three to the floors; the job
    // numbers below rely on this layout.
    std::vector<Row> rows(systems.size() + 3);
    for (size_t s = 0; s < systems.size(); s++) {
        rows[s].system = systems[s]->name();
        rows[s].peer = systems[s]->marker() != MarkerKind::Ours;
    }
    for (int k = 0; k < 3; k++) rows[systems.size() + k].system = floors[k];
    for (Row &r : rows) r.times.resize(frames);

    std::vector<int16_t> labels(static_cast<size_t>(scene.width) * scene.height);
    for (int pass = 0; pass <= passes; pass++)   // pass 0 warms up and counts
        for (int f = 0; f < frames; f++)
            for (size_t turn = 0; turn < rows.size(); turn++) {
                // The starting job moves on by one with each frame and pass, so no job always
                // follows the same moment of load. With 11 rows, frame 2 of pass 1 starts at job
                // 3, runs to 10 and wraps to 0, 1 and 2.
                const size_t job = (turn + f + pass) % rows.size();
                const BusyFrame &ours = scene_frames[f][0];
                double seconds;
                if (job < systems.size()) {
                    const BusyFrame &frame = scene_frames[f][static_cast<int>(systems[job]->marker())];
                    // An untimed read of the colour pixels brings them into the cache, as far as
                    // they fit, before the tracker runs.
                    benchmark::DoNotOptimize(sumOfBytes(frame.rgb.pixels));
                    const Reports reports = systems[job]->track(frame);
                    // The tracker supplies its own time, so copying and matching the reports are
                    // not charged to it.
                    seconds = reports.seconds;
                    // Counting in one pass only keeps the totals at one count per frame, whatever
                    // the number of passes.
                    if (pass == 0) {
                        rows[job].found += found(reports, frame.truths);
                        rows[job].reported += static_cast<int>(reports.centres.size());
                        rows[job].markers += static_cast<int>(frame.truths.size());
                    }
                } else {
                    const std::vector<uint8_t> &pixels = ours.rgb.pixels;
                    benchmark::DoNotOptimize(sumOfBytes(pixels));
                    const size_t which = job - systems.size();
                    seconds = timed([&] {
                        if (which == 0) benchmark::DoNotOptimize(sumOfBytes(pixels));
                        else if (which == 1) benchmark::DoNotOptimize(sumOf32Bytes(pixels));
                        else benchmark::DoNotOptimize(labelPass(pixels, labels));
                    });
                }
                // Each frame ends up with exactly `passes` times, the warm-up being dropped.
                if (pass > 0) rows[job].times[f].push_back(seconds);
            }
    return rows;
}

}  // namespace

std::string clutterReport(const PeerMarkers &markers, int frames, int passes)
{
    std::string text = "Machine: " + processorLine() + "; " + std::to_string(frames) + " frames a scene, times the median of " +
                       std::to_string(passes) + " passes. Every system detects and poses every marker it finds.\n\n";
    text += "| scene | system | detect+pose ms | markers found | false reports | vs fastest peer, 1 thread | "
            "vs fastest peer, its threads | / byte read |\n";
    text += "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |\n";
    for (const BusyScene &scene : kBusyScenes) {
        std::fprintf(stderr, "measuring %s...\n", scene.name);
        const std::vector<Row> rows = measureScene(scene, markers, frames, passes);
        double peer_one = 1e300, peer_any = 1e300, byte_read = 0.0;
        for (const Row &r : rows) {
            // A peer that found no marker in the whole scene cannot set the time to beat, however
            // quick it was.
            if (r.peer && r.found > 0) {
                peer_any = std::min(peer_any, r.median_ms());
                // Single-threaded peers are recognised by their name, so a tracker's name decides
                // whether it enters this column.
                if (r.system.find("1 thread") != std::string::npos) peer_one = std::min(peer_one, r.median_ms());
            }
            // This text must stay equal to the first entry of floors in measureScene; otherwise
            // byte_read stays 0 and the last column divides by it.
            if (r.system == "floor: byte read") byte_read = r.median_ms();
        }
        for (const Row &r : rows) {
            const double t = r.median_ms();
            const bool floor = r.system.rfind("floor", 0) == 0;
            // The peer ratios are filled in for our rows alone: a peer at 40 ms against our 2 ms
            // prints 20.0x. The last column is filled for every row.
            text += std::string("| ") + scene.name + " | " + r.system + " | " + millis(t) + " | " +
                    (floor ? "" : std::to_string(r.found) + "/" + std::to_string(r.markers)) + " | " +
                    (floor ? "" : std::to_string(r.reported - r.found)) + " | " + (r.peer || floor ? "" : ratio(peer_one / t)) +
                    " | " + (r.peer || floor ? "" : ratio(peer_any / t)) + " | " + ratio(t / byte_read) + " |\n";
        }
    }
    return text;
}

}  // namespace peers
