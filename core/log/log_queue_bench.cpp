// Records per second through the write-behind log queue and the file logger.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "core/log/log_queue.h"
#include "core/log/logger_file.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Pushes only; the queue's worker writes into a counter.
void BM_LogQueuePush(benchmark::State& state) {
  static std::atomic<uint64_t> bytes{0};
  static std::unique_ptr<TAsyncLogQueue> queue;
  if (state.thread_index() == 0)
    queue = std::make_unique<TAsyncLogQueue>(
        [](const std::string& t) { bytes.fetch_add(t.size(), std::memory_order_relaxed); });
  const std::string text(120, 'r');
  for (auto _ : state) queue->Push(text);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    queue->Drain();
    queue.reset();
  }
}
BENCHMARK(BM_LogQueuePush)->Threads(1)->Threads(4)->UseRealTime();

struct TempLog {
  fs::path dir = fs::temp_directory_path() / ("qz_logbench_" + std::to_string(::getpid()));
  TLogHierarchy hierarchy;
  Ref<TQZLoggerLog4D> logger = Make<TQZLoggerLog4D>(llInfo, "", &hierarchy);
  TempLog() {
    TQZLogFileConfig config;
    config.LogFolder = dir.string();
    logger->Configure(config);
  }
  ~TempLog() {
    hierarchy.ResetAll();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// What a logging call costs the caller: format the line, push it (the worker writes the file
// meanwhile, in batches).
void BM_FileLoggerCall(benchmark::State& state) {
  TempLog log;
  const TVarRec args[] = {TVarRec("table"), TVarRec(42)};
  for (auto _ : state) log.logger->LogFmt(llInfo, "Loaded %s: %d rows", args);
  state.SetItemsProcessed(state.iterations());
  log.logger->Flush();  // after the timed loop
}
BENCHMARK(BM_FileLoggerCall)->UseRealTime();

// Until the records are in the file: the calls plus the flush.
void BM_FileLoggerToFile(benchmark::State& state) {
  TempLog log;
  const TVarRec args[] = {TVarRec("table"), TVarRec(42)};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) log.logger->LogFmt(llInfo, "Loaded %s: %d rows", args);
    log.logger->Flush();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FileLoggerToFile)->UseRealTime();

}  // namespace
}  // namespace qz
