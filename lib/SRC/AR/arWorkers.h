// A tracker's worker threads: started once, when a detection first asks for
// more than one thread, and kept until the tracker goes; each frame's work is
// handed to them as numbered tasks, so no thread is started per frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

class WorkerPool {
public:
    explicit WorkerPool(int threads);   // threads - 1 workers; the caller is the last
    ~WorkerPool();
    WorkerPool(const WorkerPool &)            = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(0) .. task(count - 1), each once, on the workers and the
    // caller; returns when all are done.
    void run(int count, const std::function<void(int)> &task);

    // While a hold is open, and for a short while after it closes, workers
    // between runs keep yielding instead of blocking: a frame's serial steps
    // between runs (joining the bands, choosing candidates) would otherwise
    // let them fall asleep and each run pay for waking them.
    void hold();
    void release();

private:
    void work();
    bool runOneTask();
    bool hasTask() const;
    bool heldAwake() const;
    void waitForTask();
    void waitUntilFinished(int count);

    std::vector<std::thread>        workers_;
    const std::function<void(int)> *task_ = nullptr;   // published by ticket_
    // The run's task count in the high half, the next index to take in the
    // low half: one word, so a worker that slept through runs can never take
    // an index of one run against the count of another.
    std::atomic<std::uint64_t> ticket_{0};
    std::atomic<int>           finished_{0};
    std::atomic<int>           sleepers_{0};            // workers blocked on wake_
    std::atomic<bool>          callerWaiting_{false};   // the caller blocked on done_
    std::atomic<bool>          stopping_{false};
    std::atomic<int>           holds_{0};
    std::atomic<std::int64_t>  released_{0};            // when the last hold closed, clock ticks
    std::mutex                 mutex_;
    std::condition_variable    wake_, done_;
};

}  // namespace velmora
