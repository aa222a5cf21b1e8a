// Uncontended and lightly contended enter/leave of the system's locks against
// std::mutex on the same machine.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

#include "core/threads/atomics.h"
#include "core/threads/sync.h"

namespace qz {
namespace {

// Namespace-scope objects are shared by all threads of a benchmark run, so the multi-threaded runs
// contend for the same lock.
std::atomic<int32_t> g_synchronizer{kSynchronizerFree};
std::atomic<int32_t> g_countWord{0};
std::mutex g_mutex;
TQZSRWLock g_srw;
TQZCriticalSection g_section;
// Plain, not atomic: every increment happens while the benchmark's own lock is held exclusively.
int64_t g_counter = 0;

void BM_SynchronizerLock(benchmark::State& state) {
  for (auto _ : state) {
    SpinLockEnter(g_synchronizer);
    benchmark::DoNotOptimize(++g_counter);
    SpinLockLeave(g_synchronizer);
  }
}

void BM_CountWordLockInt32Live(benchmark::State& state) {
  for (auto _ : state) {
    const int32_t value = LockInt32Live(g_countWord);
    // The loop has no separate leave call; this release store of value + 1 is the only write that
    // follows LockInt32Live.
    g_countWord.store(value + 1, std::memory_order_release);
  }
}

void BM_StdMutex(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard lock(g_mutex);
    benchmark::DoNotOptimize(++g_counter);
  }
}

void BM_SRWLockExclusive(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_lock lock(g_srw);
    benchmark::DoNotOptimize(++g_counter);
  }
}

void BM_SRWLockShared(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_lock lock(g_srw);
    // Only reads the counter, because shared owners may overlap and an increment here would be a
    // data race.
    benchmark::DoNotOptimize(g_counter);
  }
}

void BM_CriticalSection(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard lock(g_section);
    benchmark::DoNotOptimize(++g_counter);
  }
}

void BM_EventSetAndWait(benchmark::State& state) {
  TQZHandle event = nullptr;
  CreateEventHandle(event, false, false);
  for (auto _ : state) {
    SetEventHandle(event);
    // The event is auto-reset, so this wait consumes the set just made and the next iteration
    // starts from an unset event. The zero time-out means it never blocks.
    benchmark::DoNotOptimize(WaitForHandle(event, 0));
  }
  CloseHandleVar(event);
}

// ThreadRange(1, 4) runs the benchmark with 1, 2 and 4 threads.
BENCHMARK(BM_SynchronizerLock)->ThreadRange(1, 4);
BENCHMARK(BM_CountWordLockInt32Live)->ThreadRange(1, 4);
BENCHMARK(BM_StdMutex)->ThreadRange(1, 4);
BENCHMARK(BM_SRWLockExclusive)->ThreadRange(1, 4);
BENCHMARK(BM_SRWLockShared)->ThreadRange(1, 4);
BENCHMARK(BM_CriticalSection);
BENCHMARK(BM_EventSetAndWait);

}  // namespace
}  // namespace qz
