// A tracker's worker threads: started once, when a detection first asks for
// more than one thread, and kept until the tracker goes; each frame's work is
// handed to them as numbered tasks, so no thread is started per frame.
#pragma once

#include <condition_variable>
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

private:
    void work();
    bool takeTask(int &index);

    std::vector<std::thread>         workers_;
    std::mutex                       mutex_;
    std::condition_variable          wake_, done_;
    const std::function<void(int)>  *task_ = nullptr;
    int  count_ = 0, next_ = 0, finished_ = 0;
    long round_ = 0;       // which run the workers last saw
    bool stopping_ = false;
};

}  // namespace velmora
