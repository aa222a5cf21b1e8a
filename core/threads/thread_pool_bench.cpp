// Throughput of many tiny tasks and the round-trip latency of one queued task, on the
// system's pool and on a plain fixed pool of std::threads with one locked queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads/thread_pool.h"

namespace qz {
namespace {

// Each throughput benchmark resets one shared counter, queues a million increments from the
// benchmark thread and spins until the count is complete, so the time covers queueing as well as
// running. The latency benchmarks wait for a single task per iteration instead. Pools are built
// before the timed loops and reused across iterations.
constexpr int kTinyTasks = 1000000;

// Resetting this between iterations works because the previous iteration has already waited for
// its last increment.
std::atomic<int64_t> gDone{0};
void Tiny(void*) { gDone.fetch_add(1, std::memory_order_relaxed); }

// The baseline: fixed workers, one mutex-guarded FIFO, a condition variable.
class TPlainPool {
 public:
  explicit TPlainPool(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      fThreads.emplace_back([this] {
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock<std::mutex> l(fLock);
            fWake.wait(l, [this] { return fStop || !fTasks.empty(); });
            // An empty queue gets past the wait only when fStop is set, so tasks still queued at
            // destruction run before the workers exit.
            if (fTasks.empty()) return;
            task = std::move(fTasks.front());
            fTasks.pop_front();
          }
          // Runs with fLock released; otherwise tasks would run one at a time and a task calling
          // Post would deadlock.
          task();
        }
      });
  }
  ~TPlainPool() {
    {
      std::lock_guard<std::mutex> l(fLock);
      // Set under fLock so that a worker between testing the predicate and blocking cannot miss
      // the wake-up.
      fStop = true;
    }
    fWake.notify_all();
    for (auto& t : fThreads) t.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> l(fLock);
      fTasks.push_back(std::move(task));
    }
    fWake.notify_one();
  }

 private:
  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<std::function<void()>> fTasks;
  std::vector<std::thread> fThreads;
  bool fStop = false;
};

void WaitForCount(int64_t target) {
  while (gDone.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void BM_PoolTinyTasks(benchmark::State& state) {
  TQZThreadPool pool;
  for (auto _ : state) {
    gDone = 0;
    for (int i = 0; i < kTinyTasks; ++i) pool.QueueMethod(TQZNotifyMethod{&Tiny, nullptr});
    WaitForCount(kTinyTasks);
  }
  state.SetItemsProcessed(state.iterations() * kTinyTasks);
}
// Real time, because the tasks' work is on other threads and the benchmark thread's CPU time would
// leave it out.
BENCHMARK(BM_PoolTinyTasks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PlainTinyTasks(benchmark::State& state) {
  TPlainPool pool(2 * std::thread::hardware_concurrency());
  for (auto _ : state) {
    gDone = 0;
    for (int i = 0; i < kTinyTasks; ++i) pool.Post([] { Tiny(nullptr); });
    WaitForCount(kTinyTasks);
  }
  state.SetItemsProcessed(state.iterations() * kTinyTasks);
}
BENCHMARK(BM_PlainTinyTasks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PoolQueuedLatency(benchmark::State& state) {
  TQZThreadPool pool;
  pool.QueueMethod(TQZNotifyMethod{&Tiny, nullptr})->WaitFor(kWaitInfinite);  // warm worker
  for (auto _ : state) {
    Ref<IQZWorkItem> item = pool.QueueMethod(TQZNotifyMethod{&Tiny, nullptr});
    // A finite wait: an infinite one would run a still-queued task in this thread.
    item->WaitFor(60000);
  }
}
BENCHMARK(BM_PoolQueuedLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainQueuedLatency(benchmark::State& state) {
  TPlainPool pool(2 * std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    pool.Post([&] {
      std::lock_guard<std::mutex> l(m);
      done = true;
      // Notifying while m is held keeps the waiter from returning and destroying cv before
      // notify_one is done.
      cv.notify_one();
    });
    std::unique_lock<std::mutex> l(m);
    // The predicate covers a task that finished before this wait began.
    cv.wait(l, [&] { return done; });
  }
}
BENCHMARK(BM_PlainQueuedLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace qz
