#include "arWorkers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "arTracker.h"

namespace velmora {

WorkerPool::WorkerPool(int threads)
{
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &w : workers_) w.join();
}

// Tasks are few and each costs microseconds or more, so one lock per task is cheap.
bool WorkerPool::takeTask(int &index)
{
    if (next_ >= count_) return false;
    index = next_++;
    return true;
}

void WorkerPool::run(int count, const std::function<void(int)> &task)
{
    if (count <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    task_     = &task;
    count_    = count;
    next_     = 0;
    finished_ = 0;
    ++round_;
    wake_.notify_all();
    int index;
    while (takeTask(index)) {
        lock.unlock();
        task(index);
        lock.lock();
        ++finished_;
    }
    done_.wait(lock, [this] { return finished_ == count_; });
    task_ = nullptr;
}

void WorkerPool::work()
{
    long seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || (round_ != seen && next_ < count_); });
        if (stopping_) return;
        seen = round_;
        int index;
        while (takeTask(index)) {
            const std::function<void(int)> &task = *task_;
            lock.unlock();
            task(index);
            lock.lock();
            if (++finished_ == count_) done_.notify_all();
        }
    }
}

}  // namespace velmora

namespace {
// Fewer tasks than this run on the caller alone: waking the workers costs
// more than a few candidates take (a marker or two among clutter).
constexpr int kMinParallelTasks = 8;
}  // namespace

bool velmora::runTasks(Tracker &t, int count, const std::function<void(int)> &task)
{
    const int threads = std::max(1, std::min(t.settings.threads, kMaxThreads));
    if (threads == 1 || count < kMinParallelTasks) {
        for (int i = 0; i < count; ++i) task(i);
        return true;
    }
    if (!t.workers || t.workers->threads() != threads) {
        t.workers.reset();
        try {
            t.workers = std::make_unique<WorkerPool>(threads);
        } catch (const std::system_error &) {
            return false;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    t.workers->run(count, task);
    return true;
}
