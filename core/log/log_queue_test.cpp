/*
 * Checks the write-behind queue through writers that record what reaches them. An interval of one
 * hour keeps the worker from writing during a test, so the drain, the stop or the destructor alone
 * decides what is written; an interval of 1 ms lets the worker write by itself. Recorders and the
 * promise are declared before their queue, so the queue and its worker are gone before the things
 * the writer refers to.
 */
#include "core/log/log_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

// A writer that records what it was given; the queue's interval is long, so only Drain (or
// Stop) writes, unless a test asks for a short one.
struct Recorder {
  std::mutex lock;
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;

  TAsyncLogQueue::TWriter Writer() {
    return [this](const std::string& t) {
      std::lock_guard g(lock);
      texts.push_back(t);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard g(lock);
    return texts;
  }
};

TEST(TAsyncLogQueue, DrainWritesEverythingInPushOrderAndALaterPushStartsAgain) {
  Recorder rec;
  TAsyncLogQueue queue(rec.Writer(), 1h);
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    expected.push_back("t" + std::to_string(i));
    queue.Push(expected.back());
  }
  // The worker has at most begun its one-hour wait by now, so all 500 texts are still in the
  // buffer.
  EXPECT_TRUE(rec.Texts().empty());
  queue.Drain();
  EXPECT_EQ(rec.Texts(), expected);
  EXPECT_EQ(queue.Pending(), 0u);

  queue.Push("after");
  queue.Drain();
  expected.push_back("after");
  EXPECT_EQ(rec.Texts(), expected);
}

TEST(TAsyncLogQueue, TextsOfEachThreadKeepTheirOrder) {
  Recorder rec;
  TAsyncLogQueue queue(rec.Writer(), 1ms);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.Push(std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  queue.Drain();
  const auto texts = rec.Texts();
  // 4 threads with 2000 texts each give 8000. The order between threads is open, so each thread
  // has its own counter below: "2:17" must find next[2] at 17.
  ASSERT_EQ(texts.size(), size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (const auto& s : texts) {
    const int t = std::stoi(s.substr(0, s.find(':')));
    EXPECT_EQ(std::stoi(s.substr(s.find(':') + 1)), next[t]++) << s;
  }
}

TEST(TAsyncLogQueue, WorkerWritesABatchWithoutADrain) {
  std::promise<std::string> first;
  std::once_flag once;
  TAsyncLogQueue queue(
      [&](const std::string& t) { std::call_once(once, [&] { first.set_value(t); }); }, 1ms);
  queue.Push("batch");
  // The shared state exists from the promise's construction, so a value set before this call is
  // still delivered.
  auto done = first.get_future();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(done.get(), "batch");
}

TEST(TAsyncLogQueue, AfterStopPushWritesAtOnceInTheCallingThread) {
  Recorder rec;
  TAsyncLogQueue queue(rec.Writer(), 1h);
  queue.Push("queued");
  queue.Stop();
  EXPECT_TRUE(queue.Stopped());
  queue.Push("direct");
  ASSERT_EQ(rec.Texts(), (std::vector<std::string>{"queued", "direct"}));
  // Stop has joined the worker, so nothing else touches the vector and it can be read without the
  // lock.
  EXPECT_EQ(rec.threads.back(), std::this_thread::get_id());
}

TEST(TAsyncLogQueue, DestroyingAQueueWritesNoneOfItsItems) {
  Recorder rec;
  {
    TAsyncLogQueue queue(rec.Writer(), 1h);
    queue.Push("a");
    queue.Push("b");
  }
  EXPECT_TRUE(rec.Texts().empty());
}

TEST(TAsyncLogQueue, AFailedWriteLosesOnlyItsTextAndIsReported) {
  Recorder rec;
  auto record = rec.Writer();
  TAsyncLogQueue queue(
      [&](const std::string& t) {
        if (t == "bad") throw std::runtime_error("disk full");
        record(t);
      },
      1h);
  std::vector<std::string> errors;
  // The drain does the writing here, so the callback runs in the test's own thread and errors
  // needs no lock.
  queue.SetErrorCallback([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
    }
  });
  for (const char* t : {"a", "bad", "c", "bad", "e"}) queue.Push(t);
  queue.Drain();
  EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_EQ(queue.FailedWrites(), 2u);
  EXPECT_EQ(errors, (std::vector<std::string>{"disk full", "disk full"}));
  // The queue still works.
  queue.Push("f");
  queue.Drain();
  EXPECT_EQ(rec.Texts().back(), "f");
}

}  // namespace
}  // namespace qz
