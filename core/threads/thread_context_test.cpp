/*
 * Checks the context slot on the calling thread and across pool tasks, then the two thread
 * classes. The pool test holds back a single worker with a blocking task, so the submitter can
 * drop its record before the queued task runs. A weak pointer shows who still keeps the record
 * alive without adding an owner.
 */
#include "core/threads/thread_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/errors/exceptions.h"
#include "core/threads/thread_pool.h"

namespace qz {
namespace {

struct TSessionRecord : TQZThreadContext {
  explicit TSessionRecord(std::string user) : User(std::move(user)) {}
  std::string User;
};

TEST(ThreadContext, SetAndClearReturnThePreviousRecord) {
  auto a = std::make_shared<TSessionRecord>("a");
  EXPECT_EQ(SetCurrentContext(a), nullptr);
  EXPECT_EQ(GetCurrentContext(), a);
  EXPECT_EQ(ClearCurrentContext(), a);
  EXPECT_EQ(GetCurrentContext(), nullptr);
}

TEST(ThreadContext, TasksRunWithTheSubmittersRecordWhichOutlivesTheSubmitter) {
  TQZThreadPoolOptions o;
  // With a single worker, the blocker keeps the later tasks queued until open is set.
  o.Threads = 1;
  o.ProcessorCount = 1;
  o.ManualManager = true;
  TQZThreadPool pool(o);

  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  Ref<IQZWorkItem> blocker = pool.QueueExecutable([&] {
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return open; });
  });

  std::weak_ptr<TSessionRecord> watch;
  std::string seenUser;
  Ref<IQZWorkItem> item;
  {
    auto record = std::make_shared<TSessionRecord>("alice");
    watch = record;
    SetCurrentContext(record);
    item = pool.QueueExecutable([&] {
      auto* r = dynamic_cast<TSessionRecord*>(GetCurrentContext().get());
      seenUser = r ? r->User : "";
    });
    ClearCurrentContext();
  }
  // The caller let go of its record; the queued task still holds it.
  EXPECT_FALSE(watch.expired());
  bool emptyAfterwards = false;
  // Submitted after the slot was cleared, so it carries no record; finding one would mean the
  // previous task's record had stayed on the worker.
  Ref<IQZWorkItem> after = pool.QueueExecutable([&] { emptyAfterwards = !GetCurrentContext(); });
  {
    std::lock_guard<std::mutex> l(lock);
    open = true;
    changed.notify_all();
  }
  Ref<IQZWorkItem> all[] = {blocker, item, after};
  for (auto& i : all) {
    // Finite waits keep the tasks on the worker (no inline run in this thread).
    while (i->WaitFor(1000) == wrTimeout) {
    }
  }
  EXPECT_EQ(seenUser, "alice");
  EXPECT_TRUE(emptyAfterwards);
  // The array above still refers to the work item, so the record must be gone although the item
  // itself is alive.
  item = nullptr;
  EXPECT_TRUE(watch.expired());
}

TEST(SyncExecuteThread, RunsOnRequestAndHandsOverItsExceptionOnce) {
  std::atomic<int> runs{0};
  std::atomic<bool> fail{false};
  TQZSyncExecuteThread thread([&] {
    ++runs;
    if (fail) throw EQZException("send failed");
  });
  // The done flag starts out set, so this returns without a thread having been created.
  EXPECT_NO_THROW(thread.WaitAndRaise());  // before any run
  thread.Run();
  thread.WaitAndRaise();
  EXPECT_EQ(runs.load(), 1);
  fail = true;
  thread.Run();
  try {
    thread.WaitAndRaise();
    FAIL() << "no exception";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "send failed");
  }
  EXPECT_NO_THROW(thread.WaitAndRaise());
  fail = false;
  thread.Run();
  thread.Run();  // waits for the previous run first
  thread.WaitAndRaise();
  // One successful run, one that threw after counting, and the two back-to-back runs make 4.
  EXPECT_EQ(runs.load(), 4);
}

TEST(SyncExecuteThread, DestroyingANeverRunThreadDoesNotBlock) {
  auto t = std::make_unique<TQZSyncExecuteThread>([] {});
  // No thread exists before the first Run, so the destructor has nothing to wake or join.
  t.reset();
  SUCCEED();
}

TEST(AnonymousThread, RunsItsProcedureOnceWhenStarted) {
  std::atomic<int> runs{0};
  {
    // Never started, so its destructor returns at once and adds nothing to the count; the single
    // run expected below comes from t.
    TQZAnonymousThread never([&] { ++runs; });
  }
  TQZAnonymousThread t([&] { ++runs; });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace qz
