#include "arWorkers.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "arTracker.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// A frame's runs follow one another closely, and waking a blocked thread
// takes tens of microseconds, as long as many a run; so the threads stay
// awake a little while after each run, first spinning, then yielding the
// core, and only then block, so that an idle tracker holds no core.
constexpr auto kSpinTime  = std::chrono::microseconds(50);    // pausing, from the run's end
constexpr auto kYieldTime = std::chrono::microseconds(200);   // then yielding, up to this
constexpr int  kPausesPerClockRead = 16;

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Whether ready() turned true within the spinning time, or while
// keepYielding() held.
template <typename Ready, typename KeepYielding>
bool spinUntil(Ready ready, KeepYielding keepYielding)
{
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < kSpinTime) {
        for (int i = 0; i < kPausesPerClockRead; ++i) {
            if (ready()) return true;
            pause();
        }
    }
    while (Clock::now() - start < kYieldTime || keepYielding()) {
        if (ready()) return true;
        std::this_thread::yield();
    }
    return ready();
}

template <typename Ready>
bool spinUntil(Ready ready)
{
    return spinUntil(ready, [] { return false; });
}

constexpr std::uint64_t ticket(std::uint32_t count, std::uint32_t next)
{
    return std::uint64_t{count} << 32 | next;
}
constexpr std::uint32_t ticketCount(std::uint64_t t) { return static_cast<std::uint32_t>(t >> 32); }
constexpr std::uint32_t ticketNext(std::uint64_t t) { return static_cast<std::uint32_t>(t); }

}  // namespace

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

bool WorkerPool::hasTask() const
{
    const std::uint64_t t = ticket_.load();
    return ticketNext(t) < ticketCount(t);
}

// Takes the next index of the present run and runs it; false when none is left.
// The task pointer is read only once an index is held, so its run is not over.
bool WorkerPool::runOneTask()
{
    std::uint64_t t = ticket_.load();
    do {
        if (ticketNext(t) >= ticketCount(t)) return false;
    } while (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire));
    (*task_)(static_cast<int>(ticketNext(t)));
    if (finished_.fetch_add(1) + 1 == static_cast<int>(ticketCount(t)) && callerWaiting_.load()) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        done_.notify_one();
    }
    return true;
}

void WorkerPool::run(int count, const std::function<void(int)> &task)
{
    if (count <= 0) return;
    task_ = &task;
    finished_.store(0, std::memory_order_relaxed);
    ticket_.store(ticket(static_cast<std::uint32_t>(count), 0));
    // A worker counted as a sleeper checks for work under the mutex before it
    // blocks, so passing through the mutex here means it sees this run.
    if (sleepers_.load() > 0) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }
    while (runOneTask()) {
    }
    waitUntilFinished(count);
}

void WorkerPool::waitUntilFinished(int count)
{
    const auto finished = [&] { return finished_.load() == count; };
    if (spinUntil(finished)) return;
    callerWaiting_.store(true);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, finished);
    }
    callerWaiting_.store(false);
}

void WorkerPool::hold()
{
    holds_.fetch_add(1);
}

void WorkerPool::release()
{
    released_.store(Clock::now().time_since_epoch().count());
    holds_.fetch_sub(1);
}

bool WorkerPool::heldAwake() const
{
    if (holds_.load() > 0) return true;
    const Clock::time_point released{Clock::duration(released_.load())};
    return Clock::now() - released < kYieldTime;
}

void WorkerPool::waitForTask()
{
    const auto ready = [this] { return stopping_.load() || hasTask(); };
    if (spinUntil(ready, [this] { return heldAwake(); })) return;
    sleepers_.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, ready);
    }
    sleepers_.fetch_sub(1);
}

void WorkerPool::work()
{
    while (true) {
        waitForTask();
        if (stopping_) return;
        while (runOneTask()) {
        }
    }
}

}  // namespace velmora

namespace {
// Fewer tasks than this run on the caller alone: waking the workers costs
// more than a few candidates take (a marker or two among clutter).
constexpr int kMinParallelTasks = 8;
}  // namespace

namespace {

int threadsOf(const velmora::Tracker &t)
{
    return std::max(1, std::min(t.settings.threads, velmora::kMaxThreads));
}

// The tracker's pool for its threads setting, started or restarted when
// needed; null when the threads cannot be started.
velmora::WorkerPool *poolOf(velmora::Tracker &t)
{
    const int threads = threadsOf(t);
    if (!t.workers || t.workers->threads() != threads) {
        t.workers.reset();
        try {
            t.workers = std::make_unique<velmora::WorkerPool>(threads);
        } catch (const std::system_error &) {
            return nullptr;
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    return t.workers.get();
}

}  // namespace

bool velmora::runTasks(Tracker &t, int count, const std::function<void(int)> &task)
{
    if (threadsOf(t) == 1 || count < kMinParallelTasks) {
        for (int i = 0; i < count; ++i) task(i);
        return true;
    }
    WorkerPool *pool = poolOf(t);
    if (pool == nullptr) return false;
    pool->run(count, task);
    return true;
}

velmora::AwakeWorkers::AwakeWorkers(Tracker &t)
    : pool_(threadsOf(t) > 1 ? poolOf(t) : nullptr)
{
    if (pool_ != nullptr) pool_->hold();
}

velmora::AwakeWorkers::~AwakeWorkers()
{
    if (pool_ != nullptr) pool_->release();
}
