/*
 * Moves texts from pushing threads to a writer callback through one shared buffer and one worker
 * thread. A push starts the worker if none is running; it sleeps until there is data, waits one
 * more interval, then swaps out the buffer and writes it, while a drain retires that worker and
 * writes the rest itself. fLock guards the state and is not held during a writer call; fWriteLock
 * covers taking a batch together with writing it, which keeps the order. Where both are needed,
 * fWriteLock is taken first.
 */
#include "core/log/log_queue.h"

#include <utility>

namespace qz {

TAsyncLogQueue::TAsyncLogQueue(TWriter writer, std::chrono::milliseconds interval)
    : fWriter(std::move(writer)), fInterval(interval) {}

TAsyncLogQueue::TAsyncLogQueue(TBatchWriter writer, std::chrono::milliseconds interval)
    : fBatchWriter(std::move(writer)), fInterval(interval) {}

TAsyncLogQueue::~TAsyncLogQueue() {
  {
    std::lock_guard lock(fLock);
    fDiscarding = true;
  }
  Stop();
}

void TAsyncLogQueue::SetErrorCallback(TErrorCallback callback) {
  std::lock_guard write(fWriteLock);
  fOnError = std::move(callback);
}

bool TAsyncLogQueue::Stopped() const {
  std::lock_guard lock(fLock);
  return fStopped;
}

size_t TAsyncLogQueue::Pending() const {
  std::lock_guard lock(fLock);
  return fActive.size();
}

uint64_t TAsyncLogQueue::FailedWrites() const {
  std::lock_guard lock(fLock);
  return fFailedWrites;
}

void TAsyncLogQueue::Push(std::string text) {
  {
    std::lock_guard lock(fLock);
    if (!fStopped) {
      if (!fThread.joinable()) {
        // Read under the lock, so a worker belongs to the generation in force at its start; the
        // next drain turns 0 into 1 and ends just that worker.
        const uint64_t generation = fGeneration;
        fThread = std::thread([this, generation] { Run(generation); });
      }
      const bool wasEmpty = fActive.empty();
      fActive.push_back(std::move(text));
      // The worker waits for data only while the buffer is empty.
      if (wasEmpty) fDataCv.notify_one();
      return;
    }
  }
  // Stopped: texts that were still waiting go first, so the order stays that of the pushes.
  std::lock_guard write(fWriteLock);
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(fLock);
    waiting.swap(fActive);
  }
  WriteAll(waiting);
  WriteOne(text);
}

void TAsyncLogQueue::Run(uint64_t generation) {
  for (;;) {
    {
      std::unique_lock lock(fLock);
      fDataCv.wait(lock, [&] { return fGeneration != generation || !fActive.empty(); });
      if (fGeneration != generation) return;
      // Let a batch gather; an end request cuts the wait short.
      fStopCv.wait_for(lock, fInterval, [&] { return fGeneration != generation; });
      if (fGeneration != generation) return;
    }
    // This lock comes before the swap: a batch taken without it could be overtaken by a drain or a
    // direct write holding newer texts.
    std::lock_guard write(fWriteLock);
    std::vector<std::string> batch;
    {
      std::lock_guard lock(fLock);
      if (fGeneration != generation) return;  // the drainer writes what is waiting
      batch.swap(fActive);
    }
    WriteAll(batch);
  }
}

void TAsyncLogQueue::Drain() {
  std::thread worker;
  {
    std::lock_guard lock(fLock);
    if (fThread.joinable()) {
      ++fGeneration;
      // With fThread emptied, a push during the join starts a fresh worker under the new number.
      // The join runs without fLock because the old worker needs that lock to see the change and
      // end.
      worker = std::move(fThread);
      fDataCv.notify_all();
      fStopCv.notify_all();
    }
  }
  if (worker.joinable()) worker.join();
  std::lock_guard write(fWriteLock);
  std::vector<std::string> items;
  {
    std::lock_guard lock(fLock);
    items.swap(fActive);
  }
  WriteAll(items);
}

void TAsyncLogQueue::Stop() {
  {
    std::lock_guard lock(fLock);
    if (fStopped) return;
    fStopped = true;
  }
  Drain();
}

void TAsyncLogQueue::WriteAll(std::vector<std::string>& items) {
  if (items.empty()) return;
  if (fBatchWriter) {
    {
      std::lock_guard lock(fLock);
      if (fDiscarding) return items.clear();
    }
    try {
      fBatchWriter(items);
    } catch (...) {
      // A batch of 5 that throws adds 5, since nothing tells which texts got through.
      Failed(items.size());
    }
  } else {
    for (const std::string& text : items) WriteOne(text);
  }
  items.clear();
}

void TAsyncLogQueue::WriteOne(const std::string& text) {
  {
    std::lock_guard lock(fLock);
    if (fDiscarding) return;
  }
  try {
    if (fBatchWriter) {
      fBatchWriter(std::vector<std::string>{text});
    } else {
      fWriter(text);
    }
  } catch (...) {
    Failed(1);
  }
}

// Inside a handler: counts the failed texts and passes the error on.
void TAsyncLogQueue::Failed(uint64_t count) {
  {
    std::lock_guard lock(fLock);
    fFailedWrites += count;
  }
  if (fOnError) {
    try {
      fOnError(std::current_exception());
    } catch (...) {
    }
  }
}

}  // namespace qz
