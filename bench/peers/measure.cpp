#include "measure.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pose_fixture.h"
#include "statistics.h"

namespace peers {
namespace {

using velmora::median;
using velmora::percentile;

constexpr double kWrongWayShare = 0.25;   // of the side: a corner this far off is another corner
constexpr double kTopShare = 0.95;        // the percentile reported beside the median

// Per-frame times over the passes: times[frame][pass], seconds.
using FrameTimes = std::vector<std::vector<double>>;

TimeFigures summarise(const FrameTimes &times)
{
    std::vector<double> per_frame;
    for (const auto &passes : times) per_frame.push_back(1e3 * median(passes));
    return {median(per_frame), percentile(per_frame, kTopShare)};
}

uint32_t sumOfBytes(const std::vector<uint8_t> &bytes)
{
    uint32_t sum = 0;
    for (const uint8_t b : bytes) sum += b;
    return sum;
}

uint64_t sumOfWords(const std::vector<uint8_t> &bytes)
{
    uint64_t sum = 0;
    for (size_t at = 0; at + sizeof(uint64_t) <= bytes.size(); at += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        sum += word;
    }
    return sum;
}

template <class Read>
double timeRead(const std::vector<uint8_t> &bytes, Read read)
{
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(read(bytes));
    return secondsBetween(start, Clock::now());
}

double distanceBetween(const Point2 &a, const Point2 &b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Accuracy figures of one system, gathered frame by frame.
class Accuracy {
public:
    void add(const Sighting &sighting, const velmora::MarkerTruth &truth)
    {
        frames_++;
        false_reports_ += sighting.other_reports;
        if (!sighting.found) return;
        if (!rightWayRound(sighting, truth)) {
            false_reports_++;
            return;
        }
        detected_++;
        for (int k = 0; k < 4; k++) squared_sum_ += std::pow(distanceBetween(sighting.corners[k], truth.ideal[k]), 2);
        if (!sighting.has_pose) return;
        const double distance = std::hypot(truth.pose[0][3], truth.pose[1][3], truth.pose[2][3]);
        translation_pct_.push_back(100.0 * velmora::translationError(sighting.pose, truth.pose) / distance);
        rotation_deg_.push_back(velmora::rotationErrorDeg(sighting.pose, truth.pose));
    }

    void fill(SystemFigures &figures) const
    {
        figures.frames = frames_;
        figures.detected = detected_;
        figures.false_reports = false_reports_;
        figures.corner_rms_px = detected_ == 0 ? NAN : std::sqrt(squared_sum_ / (4.0 * detected_));
        figures.translation_pct = median(translation_pct_);
        figures.rotation_deg = median(rotation_deg_);
    }

private:
    // Our camera has no distortion, so the ideal corners are also the ones
    // the peers, given no distortion model, see in the frame.
    static bool rightWayRound(const Sighting &sighting, const velmora::MarkerTruth &truth)
    {
        const double side = distanceBetween(truth.ideal[0], truth.ideal[1]);
        for (int k = 0; k < 4; k++)
            if (distanceBetween(sighting.corners[k], truth.ideal[k]) >= kWrongWayShare * side) return false;
        return true;
    }

    int frames_ = 0, detected_ = 0, false_reports_ = 0;
    double squared_sum_ = 0.0;
    std::vector<double> translation_pct_, rotation_deg_;
};

const std::vector<Frame> &framesFor(const SceneSet &set, const Tracker &tracker)
{
    return set.frames[static_cast<int>(tracker.marker())];
}

// One system after another, each over the whole set: what each makes of it.
void accuracyPass(const SceneSet &set, const std::vector<std::unique_ptr<Tracker>> &trackers, SetFigures &figures)
{
    for (size_t t = 0; t < trackers.size(); t++) {
        Accuracy accuracy;
        for (const Frame &frame : framesFor(set, *trackers[t])) accuracy.add(trackers[t]->track(frame), frame.truth);
        figures.systems[t].system = trackers[t]->name();
        figures.systems[t].ours = trackers[t]->marker() == MarkerKind::Ours;
        accuracy.fill(figures.systems[t]);
    }
}

// The bytes a tracker reads of a frame.
const std::vector<uint8_t> &inputOf(const Tracker &tracker, const Frame &frame)
{
    return tracker.marker() == MarkerKind::Ours ? frame.rgb.pixels : frame.grey;
}

// The jobs timed on each frame besides the trackers.
enum Reference { kReadBytes, kReadWords, kLabeling, kReferences };

// Every job is timed on every frame in every pass, its input read once just
// before so that it finds it in the cache. On each frame the jobs take turns,
// starting one further along each time, so that a burst of load on a shared
// machine falls on all of them alike and a frame's median over the passes
// votes it out.
void timingPasses(const SceneSet &set, const std::vector<std::unique_ptr<Tracker>> &trackers, int passes,
                  SetFigures &figures)
{
    const size_t frame_count = set.frames[0].size();
    const size_t tracker_count = trackers.size();
    const size_t jobs = tracker_count + kReferences;
    std::vector<FrameTimes> detect(tracker_count, FrameTimes(frame_count)), total = detect;
    std::vector<FrameTimes> reference(kReferences, FrameTimes(frame_count));
    const auto &ours = set.frames[static_cast<int>(MarkerKind::Ours)];
    for (int pass = 0; pass < passes; pass++)
        for (size_t f = 0; f < frame_count; f++)
            for (size_t turn = 0; turn < jobs; turn++) {
                const size_t job = (turn + f + pass) % jobs;
                if (job < tracker_count) {
                    const Frame &frame = framesFor(set, *trackers[job])[f];
                    benchmark::DoNotOptimize(sumOfBytes(inputOf(*trackers[job], frame)));
                    const Sighting s = trackers[job]->track(frame);
                    detect[job][f].push_back(s.detect_s);
                    total[job][f].push_back(s.total_s);
                    continue;
                }
                const int which = static_cast<int>(job - tracker_count);
                const std::vector<uint8_t> &pixels = ours[f].rgb.pixels;
                benchmark::DoNotOptimize(sumOfBytes(pixels));
                reference[which][f].push_back(which == kReadBytes   ? timeRead(pixels, sumOfBytes)
                                              : which == kReadWords ? timeRead(pixels, sumOfWords)
                                                                    : timeOurLabeling(ours[f]));
            }
    for (size_t t = 0; t < tracker_count; t++) {
        figures.systems[t].detect = summarise(detect[t]);
        figures.systems[t].total = summarise(total[t]);
    }
    figures.read_bytes = summarise(reference[kReadBytes]);
    figures.read_words = summarise(reference[kReadWords]);
    figures.labeling = summarise(reference[kLabeling]);
}

}  // namespace

SetFigures measureSet(const SceneSet &set, const std::vector<std::unique_ptr<Tracker>> &trackers, int passes)
{
    SetFigures figures;
    figures.name = set.name;
    figures.clean = set.clean;
    figures.systems.resize(trackers.size());
    accuracyPass(set, trackers, figures);
    timingPasses(set, trackers, passes, figures);
    return figures;
}

}  // namespace peers
