// Workers and the ordered hand-over of what they find: events queue per
// input, and the calling thread takes them out one input after the other.
#include "velmora_track_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace velmora::track {
namespace {

// Events that may wait for the calling thread, per worker. Reports are small,
// so a worker may finish inputs well ahead of a slow one before it; frames
// are whole pictures, so decoders keep only enough ready to feed the tracker.
constexpr size_t kReportsAheadPerWorker = 16;
constexpr size_t kFramesAheadPerDecoder = 2;

struct Failure {
    std::string message;
};

// A frame for the calling thread to track.
struct Decoded {
    std::string file;
    int         index;
    bool        first;   // the first frame of its input
    Frame       frame;
};

// The frames an input delivers in all, as far as its source knows.
struct Length {
    std::string         input;
    std::optional<long> frames;
};

using Event = std::variant<Failure, FrameReport, Decoded, Length, std::exception_ptr>;

// The events of the inputs in flight, from the workers to the calling thread
// in input order. Inputs are claimed in order, and an input's events are taken
// out once every earlier input's have been. At most `budget` events wait,
// beyond which only the input being taken out may hand over one, when it has
// none waiting: so its worker never waits for the others, and the calling
// thread always has something to take out or a worker that is busy.
class OrderedEvents {
public:
    OrderedEvents(size_t inputs, size_t budget) : inputs_(inputs), budget_(budget) {}

    // The next input to work on; empty when none is left or the run stopped.
    std::optional<size_t> claim()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (stopped_ || next_ == inputs_) return std::nullopt;
        slots_[next_];
        return next_++;
    }

    // Hands over an event of a claimed input, waiting for room; false when the run stopped.
    bool push(size_t input, Event event)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return stopped_ || hasRoom(input); });
        if (stopped_) return false;
        slots_[input].events.push_back(std::move(event));
        ++waiting_;
        changed_.notify_all();
        return true;
    }

    // The input has no more events.
    void finish(size_t input)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        slots_[input].finished = true;
        changed_.notify_all();
    }

    // The next event in input order, once it is there; empty after the last.
    std::optional<Event> pop()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            if (head_ == inputs_) return std::nullopt;
            const auto slot = slots_.find(head_);
            if (slot != slots_.end() && !slot->second.events.empty()) {
                Event event = std::move(slot->second.events.front());
                slot->second.events.pop_front();
                --waiting_;
                changed_.notify_all();
                return event;
            }
            if (slot != slots_.end() && slot->second.finished) {
                slots_.erase(slot);
                ++head_;
                changed_.notify_all();
                continue;
            }
            changed_.wait(hold);
        }
    }

    // Ends the run early: waiting workers give up, and none claims another input.
    void stop()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    struct Slot {
        std::deque<Event> events;
        bool              finished = false;
    };

    bool hasRoom(size_t input) const
    {
        return waiting_ < budget_ || (input == head_ && slots_.at(input).events.empty());
    }

    std::mutex              lock_;
    std::condition_variable changed_;
    std::map<size_t, Slot>  slots_;   // inputs claimed whose events are not all taken out
    const size_t            inputs_;
    const size_t            budget_;
    size_t                  next_ = 0;      // the next input to claim
    size_t                  head_ = 0;      // the input being taken out
    size_t                  waiting_ = 0;   // events in all slots
    bool                    stopped_ = false;
};

FrameReport trackFrame(FrameTracker &tracker, const Frame &frame, const std::string &file, int index,
                       bool first)
{
    if (first) tracker.startInput();
    FrameReport report;
    report.file = file;
    report.frame = index;
    report.time = frame.time;
    report.still = frame.still;
    report.rate = frame.rate;
    tracker.process(frame, report);
    return report;
}

// Hands over every frame of one input, tracked when there is a tracker;
// stops early when the run does.
void decodeInput(const Input &input, size_t slot, FrameTracker *tracker, OrderedEvents &events)
{
    std::string error;
    const std::unique_ptr<FrameSource> source = input.open(error);
    if (!source) {
        events.push(slot, Failure{input.name + ": " + error});
        return;
    }
    Frame frame;
    int index = 0;
    bool first = true;   // no frame of the input handed over for tracking yet
    for (;; ++index) {
        const Next next = source->next(frame, error);
        if (next == Next::End) break;
        if (next == Next::Error) {
            events.push(slot, Failure{input.name + ": " + error});
            return;
        }
        if (index == 0 && source->length() != 1 &&
            !events.push(slot, Length{input.name, source->length()}))
            return;
        bool handed;
        if (next == Next::Skip)
            handed = events.push(slot, Failure{input.name + ": frame " + std::to_string(index) +
                                               " skipped: " + error});
        else if (tracker != nullptr)
            handed = events.push(slot, trackFrame(*tracker, frame, input.name, index, first));
        else
            handed = events.push(slot, Decoded{input.name, index, first, std::move(frame)});
        if (!handed) return;
        first = first && next == Next::Skip;
    }
    if (index == 0) events.push(slot, Failure{input.name + ": no picture in it"});
}

// Takes inputs until none is left; what goes wrong in one is handed over with it.
void work(const std::vector<Input> &inputs, FrameTracker *tracker, OrderedEvents &events)
{
    while (const std::optional<size_t> slot = events.claim()) {
        try {
            decodeInput(inputs[*slot], *slot, tracker, events);
        } catch (...) {
            events.push(*slot, std::current_exception());
        }
        events.finish(*slot);
    }
}

// The worker threads, one per tracker (null: a decoder only), stopped and
// joined when the run ends, however it ends.
class Workers {
public:
    Workers(const std::vector<Input> &inputs, const std::vector<FrameTracker *> &trackers,
            OrderedEvents &events)
        : events_(events)
    {
        try {
            for (FrameTracker *tracker : trackers)
                threads_.emplace_back(work, std::cref(inputs), tracker, std::ref(events));
        } catch (const std::system_error &e) {
            stopAndJoin();
            throw SetupError{"cannot start " + std::to_string(trackers.size()) +
                             " worker threads (" + e.what() + ")"};
        }
    }
    ~Workers() { stopAndJoin(); }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

private:
    void stopAndJoin()
    {
        events_.stop();
        for (std::thread &thread : threads_) thread.join();
        threads_.clear();
    }

    OrderedEvents           &events_;
    std::vector<std::thread> threads_;
};

// A tracked frame: the line saying why it could not be tracked first, as a
// failure is told before the report that carries it.
void handOver(const FrameReport &report, Results &results)
{
    if (!report.error.empty())
        results.failure(report.file + ": frame " + std::to_string(report.frame) + ": " + report.error);
    results.report(report);
}

// Passes on every event in input order; frames handed over untracked are
// tracked here, with `tracker`.
void passOn(OrderedEvents &events, FrameTracker *tracker, Results &results)
{
    while (std::optional<Event> event = events.pop()) {
        if (const auto *failure = std::get_if<Failure>(&*event)) {
            results.failure(failure->message);
        } else if (const auto *report = std::get_if<FrameReport>(&*event)) {
            handOver(*report, results);
        } else if (const auto *decoded = std::get_if<Decoded>(&*event)) {
            handOver(trackFrame(*tracker, decoded->frame, decoded->file, decoded->index, decoded->first),
                     results);
        } else if (const auto *length = std::get_if<Length>(&*event)) {
            results.length(length->input, length->frames);
        } else {
            std::rethrow_exception(std::get<std::exception_ptr>(*event));
        }
    }
}

}  // namespace

void trackInputs(const std::vector<Input> &inputs, const TrackingSetup &setup,
                 const TrackingOptions &options, int jobs, Results &results)
{
    const size_t workers = std::min(static_cast<size_t>(std::max(jobs, 1)), inputs.size());
    const bool in_order = options.history == HistoryMode::On || options.cont;
    std::vector<std::unique_ptr<FrameTracker>> trackers;
    for (size_t k = 0; k < (in_order ? 1 : workers); ++k)
        trackers.push_back(std::make_unique<FrameTracker>(setup, options));

    // Each worker's tracker; none when the workers only decode.
    std::vector<FrameTracker *> theirs(workers, nullptr);
    if (!in_order)
        for (size_t k = 0; k < workers; ++k) theirs[k] = trackers[k].get();
    // Reports that carry their pictures weigh as much as frames.
    const bool frames_ahead = in_order || options.keep_pictures;
    OrderedEvents events(inputs.size(), workers * (frames_ahead ? kFramesAheadPerDecoder
                                                                : kReportsAheadPerWorker));
    const Workers running(inputs, theirs, events);
    passOn(events, in_order ? trackers[0].get() : nullptr, results);
}

}  // namespace velmora::track
