// Write-behind queue of log texts.
//
// Logging threads push formatted texts; a worker thread of the queue hands them to the writer
// in batches, about one interval (a second by default) after the first text of a batch
// arrived. Drain writes everything waiting before it returns (the worker ends and a later push
// starts a new one); Stop makes the queue synchronous: texts pushed afterwards are written at
// once in the pushing thread. Destroying the queue drops what is still waiting, so owners
// drain or stop it first.
//
// Texts are written in the order they were pushed, one writer call at a time. An exception
// from the writer costs only the text being written: the worker keeps going with the next
// one, the failure is counted and handed to the error callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz {

class TAsyncLogQueue {
 public:
  using TWriter = std::function<void(const std::string& text)>;
  // Writes a whole batch at once (texts in push order); a batch writer deals with its own
  // errors (an exception counts the whole batch as failed).
  using TBatchWriter = std::function<void(const std::vector<std::string>& texts)>;
  using TErrorCallback = std::function<void(std::exception_ptr error)>;

  explicit TAsyncLogQueue(TWriter writer,
                          std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
  explicit TAsyncLogQueue(TBatchWriter writer,
                          std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
  // Drops the waiting texts unwritten.
  ~TAsyncLogQueue();
  TAsyncLogQueue(const TAsyncLogQueue&) = delete;
  TAsyncLogQueue& operator=(const TAsyncLogQueue&) = delete;

  void Push(std::string text);
  // Ends the worker and writes every waiting text before returning.
  void Drain();
  // Drains once and makes later pushes synchronous.
  void Stop();
  bool Stopped() const;
  // Texts waiting for the worker.
  size_t Pending() const;
  // Writer calls that raised (their texts are lost).
  uint64_t FailedWrites() const;
  void SetErrorCallback(TErrorCallback callback);

 private:
  void Run(uint64_t generation);
  void WriteAll(std::vector<std::string>& items);  // under fWriteLock
  void WriteOne(const std::string& text);          // under fWriteLock

  void Failed(uint64_t count);

  TWriter fWriter;
  TBatchWriter fBatchWriter;
  TErrorCallback fOnError;
  const std::chrono::milliseconds fInterval;

  mutable std::mutex fLock;  // the active buffer, the thread, the flags
  std::condition_variable fDataCv;
  std::condition_variable fStopCv;
  std::vector<std::string> fActive;
  std::thread fThread;
  uint64_t fGeneration = 0;  // a worker ends once this differs from the value it started with
  bool fStopped = false;
  bool fDiscarding = false;
  uint64_t fFailedWrites = 0;

  // Serialises the writer calls in push order: a batch is taken from the active buffer and
  // written under it.
  std::mutex fWriteLock;
};

}  // namespace qz
