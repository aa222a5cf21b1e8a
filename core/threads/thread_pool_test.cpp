#include "core/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

// A latch the test opens; tasks block on it.
class TGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> l(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(fLock);
    fChanged.wait(l, [this] { return fOpen; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
};

// Waits (without a deadline that a slow machine could miss) until cond holds.
void Eventually(const std::function<bool()>& cond) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "condition never became true";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Collects the messages logged from any thread.
class TLogSpy : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TLogSpy, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel, std::string_view msg) override { Add(msg); }
  void LogFmt(TQZLogLevel, std::string_view fmt, TQZLogArgs) override { Add(fmt); }
  void LogFmtEx(TQZLogLevel, std::string_view fmt, TQZLogArgNames, TQZLogArgs) override {
    Add(fmt);
  }
  void LogException(TQZLogLevel, std::string_view msg, const std::exception*) override { Add(msg); }
  void Flush() override {}
  int Count(std::string_view msg) {
    std::lock_guard<std::mutex> l(fLock);
    return static_cast<int>(std::count(fMessages.begin(), fMessages.end(), msg));
  }

 private:
  void Add(std::string_view msg) {
    std::lock_guard<std::mutex> l(fLock);
    fMessages.emplace_back(msg);
  }
  std::mutex fLock;
  std::vector<std::string> fMessages;
};

// Installs a spy logger for the scope.
class TLogCapture {
 public:
  Ref<TLogSpy> Spy = Make<TLogSpy>();

 private:
  ScopedLogger fScope{Spy};
};

class ThreadPoolTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQZThreadPool> MakePool(int64_t threads, int64_t maxThreads = -1,
                                          int64_t threadLimit = 0) {
    TQZThreadPoolOptions o;
    o.Threads = threads;
    o.MaxThreads = maxThreads;
    o.ProcessorCount = 1;
    o.ThreadLimit = threadLimit;
    o.ManualManager = true;
    o.SampleCpuUsage = [this] { return fCpu.load(); };
    o.ManagerStarting = [this] {
      if (fFailManagerStart) throw EQZException("no thread");
    };
    o.Destroying = [this] {
      if (fOnDestroying) fOnDestroying();
    };
    return std::make_unique<TQZThreadPool>(o);
  }
  Ref<IQZWorkItem> Blocking(TQZThreadPool& pool, TGate& gate, TQZQueueMode mode = qmQueued) {
    return pool.QueueExecutable(
        [this, &gate] {
          ++fStarted;
          gate.Wait();
        },
        mode);
  }

  std::atomic<int32_t> fCpu{50};
  std::atomic<int> fStarted{0};
  std::atomic<bool> fFailManagerStart{false};
  std::function<void()> fOnDestroying;
};

TEST_F(ThreadPoolTest, DefaultsFollowTheProcessorCount) {
  TQZThreadPoolOptions o;
  o.ProcessorCount = 3;
  o.ManualManager = true;
  TQZThreadPool pool(o);
  EXPECT_EQ(pool.Threads(), 6);
  EXPECT_EQ(pool.MaxThreads(), 96);
  EXPECT_EQ(pool.ThreadLimit(), 1536);
  pool.SetMaxThreads(5);
  EXPECT_EQ(pool.MaxThreads(), 5);
  pool.SetMaxThreads(-1);
  EXPECT_EQ(pool.MaxThreads(), 96);
}

TEST_F(ThreadPoolTest, QueuedTasksBeyondTheBusyLimitWaitForTheManagerUnderLowCpu) {
  auto pool = MakePool(2);
  TGate gate;
  std::vector<Ref<IQZWorkItem>> items;
  for (int i = 0; i < 3; ++i) items.push_back(Blocking(*pool, gate));
  Eventually([&] { return fStarted.load() == 2; });
  EXPECT_EQ(pool->BusyCount(), 2);
  EXPECT_EQ(pool->QueuedCount(), 1);
  EXPECT_EQ(pool->ManagerState(), 1);
  EXPECT_FALSE(items[2]->get_Started());

  fCpu = 90;  // busy machine: the manager holds the queued task back
  EXPECT_TRUE(pool->RunManagerCycle());
  EXPECT_EQ(pool->CpuUsage(), 90);
  EXPECT_EQ(pool->QueuedCount(), 1);

  fCpu = 40;  // one more task on an extra worker
  EXPECT_TRUE(pool->RunManagerCycle());
  Eventually([&] { return fStarted.load() == 3; });
  EXPECT_EQ(pool->BusyCount(), 3);
  EXPECT_EQ(pool->WorkerCount(), 3);
  gate.Open();
  EXPECT_EQ(WaitForAll(items), wrSignaled);
  Eventually([&] { return pool->BusyCount() == 0; });
}

TEST_F(ThreadPoolTest, AFinishingWorkerTakesTheNextQueuedTask) {
  auto pool = MakePool(1);
  TGate first, second;
  Ref<IQZWorkItem> a = Blocking(*pool, first);
  Ref<IQZWorkItem> b = Blocking(*pool, second);
  Eventually([&] { return fStarted.load() == 1; });
  EXPECT_FALSE(b->get_Started());
  first.Open();
  Eventually([&] { return b->get_Started(); });  // no manager cycle ran
  EXPECT_EQ(pool->WorkerCount(), 1);
  second.Open();
  EXPECT_EQ(b->WaitFor(kWaitInfinite), wrSignaled);
}

TEST_F(ThreadPoolTest, StartAndBackgroundModesRunAtOncePastTheLimit) {
  auto pool = MakePool(1);
  TGate gate;
  std::vector<Ref<IQZWorkItem>> items{Blocking(*pool, gate), Blocking(*pool, gate, qmStart),
                                      Blocking(*pool, gate, qmBackground),
                                      Blocking(*pool, gate, qmBackground)};
  Eventually([&] { return fStarted.load() == 4; });
  EXPECT_EQ(pool->BusyCount(), 2);  // background tasks never count
  EXPECT_EQ(items[2]->get_WorkType(), wtBackground);
  EXPECT_EQ(items[1]->get_WorkType(), wtDefault);
  gate.Open();
  EXPECT_EQ(WaitForAll(items), wrSignaled);
  Eventually([&] { return pool->BusyCount() == 0 && pool->IdleCount() == 4; });
}

TEST_F(ThreadPoolTest, ImmediateModeRunsInTheCallerAndRunMethodAndWaitRaisesOnlyThere) {
  auto pool = MakePool(1);
  const auto caller = std::this_thread::get_id();
  std::thread::id ran;
  Ref<IQZWorkItem> item =
      pool->QueueExecutable([&] { ran = std::this_thread::get_id(); }, qmImmediate);
  EXPECT_TRUE(item->get_Finished());
  EXPECT_EQ(ran, caller);

  static std::atomic<int> calls{0};
  calls = 0;
  struct TTask {
    static void Fail(void*) {
      ++calls;
      throw EQZException("task failed");
    }
  };
  const TQZNotifyMethod fail{&TTask::Fail, nullptr};
  EXPECT_THROW(pool->RunMethodAndWait(fail, qmImmediate), EQZException);
  EXPECT_NO_THROW(pool->RunMethodAndWait(fail, qmQueued));
  Eventually([&] { return calls.load() == 2; });
}

TEST_F(ThreadPoolTest, LoweringMaxThreadsRetiresSurplusParkedWorkersAtOnce) {
  auto pool = MakePool(1, 8);
  TGate gate;
  std::vector<Ref<IQZWorkItem>> items;
  for (int i = 0; i < 5; ++i) items.push_back(Blocking(*pool, gate, qmStart));
  gate.Open();
  ASSERT_EQ(WaitForAll(items), wrSignaled);
  Eventually([&] { return pool->IdleCount() == 5; });
  EXPECT_EQ(pool->WorkerCount(), 5);
  pool->SetMaxThreads(2);
  EXPECT_EQ(pool->IdleCount(), 2);
  EXPECT_EQ(pool->WorkerCount(), 2);
}

TEST_F(ThreadPoolTest, ManagerRetiresSurplusWorkersAndEndsAfterSixtyIdleCycles) {
  auto pool = MakePool(1, 8);
  TGate gate;
  std::vector<Ref<IQZWorkItem>> items;
  for (int i = 0; i < 3; ++i) items.push_back(Blocking(*pool, gate, qmStart));
  gate.Open();
  ASSERT_EQ(WaitForAll(items), wrSignaled);
  Eventually([&] { return pool->IdleCount() == 3; });
  pool->QueueExecutable([] {}, qmQueued)->WaitFor(kWaitInfinite);  // starts the manager
  Eventually([&] { return pool->IdleCount() == 3; });
  ASSERT_NE(pool->ManagerState(), 0);

  // One parked worker retires every tenth cycle while more workers exist than Threads.
  int cycles = 0;
  while (pool->WorkerCount() > 1) {
    ASSERT_TRUE(pool->RunManagerCycle());
    ++cycles;
  }
  EXPECT_EQ(cycles, 20);
  // Sixty cycles without new work end the manager; new work starts it again.
  for (int i = 1; i < 60; ++i) ASSERT_TRUE(pool->RunManagerCycle()) << i;
  EXPECT_FALSE(pool->RunManagerCycle());
  EXPECT_EQ(pool->ManagerState(), 0);
  TGate hold;
  Ref<IQZWorkItem> busy = Blocking(*pool, hold);
  Ref<IQZWorkItem> queued = pool->QueueExecutable([] {});
  EXPECT_EQ(pool->ManagerState(), 1);
  hold.Open();
  EXPECT_EQ(queued->WaitFor(kWaitInfinite), wrSignaled);
}

TEST_F(ThreadPoolTest, WorkersHaveAHardCap) {
  auto pool = MakePool(1, 8, /*threadLimit=*/2);
  TGate gate;
  std::vector<Ref<IQZWorkItem>> items;
  for (int i = 0; i < 4; ++i) items.push_back(Blocking(*pool, gate, qmStart));
  Eventually([&] { return fStarted.load() == 2; });
  EXPECT_EQ(pool->WorkerCount(), 2);
  EXPECT_TRUE(pool->LimitReached());
  EXPECT_EQ(pool->QueuedCount(), 2);
  // No worker to be had: the head item is not even taken out of the queue, so it keeps its
  // place ahead of the later one.
  const int32_t head = WorkItemOf(items[2].get())->QueueIndex();
  const int32_t next = WorkItemOf(items[3].get())->QueueIndex();
  ASSERT_GE(head, 0);
  EXPECT_TRUE(pool->RunManagerCycle());
  EXPECT_EQ(WorkItemOf(items[2].get())->QueueIndex(), head);
  EXPECT_EQ(WorkItemOf(items[3].get())->QueueIndex(), next);
  EXPECT_EQ(pool->QueuedCount(), 2);
  EXPECT_EQ(pool->WorkerCount(), 2);
  gate.Open();
  EXPECT_EQ(WaitForAll(items), wrSignaled);
  EXPECT_EQ(fStarted.load(), 4);
  EXPECT_LE(pool->WorkerCount(), 2);
}

TEST_F(ThreadPoolTest, AtTheWorkerCapAnInfiniteWaiterRunsTheQueuedTaskItself) {
  auto pool = MakePool(1, 8, /*threadLimit=*/2);
  TGate gate;
  std::vector<Ref<IQZWorkItem>> blockers{Blocking(*pool, gate), Blocking(*pool, gate, qmStart)};
  Eventually([&] { return fStarted.load() == 2; });
  std::thread::id ran;
  Ref<IQZWorkItem> queued = pool->QueueExecutable([&] { ran = std::this_thread::get_id(); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->RunManagerCycle());
  EXPECT_EQ(queued->WaitFor(kWaitInfinite), wrSignaled);
  EXPECT_EQ(ran, std::this_thread::get_id());
  gate.Open();
  EXPECT_EQ(WaitForAll(blockers), wrSignaled);
}

// A default task finishing while more tasks are busy than Threads gives its slot back when
// the processors are loaded (95 percent or more); under that it takes the next queued task.
TEST_F(ThreadPoolTest, AFinishingTaskGivesTheSlotBackUnderHighCpu) {
  struct TCase {
    int32_t Cpu;
    bool NextStarts;
  };
  for (const TCase& c : {TCase{97, false}, TCase{95, false}, TCase{94, true}}) {
    SCOPED_TRACE(c.Cpu);
    fCpu = c.Cpu;
    fStarted = 0;
    auto pool = MakePool(1);
    ASSERT_TRUE(pool->RunManagerCycle());  // samples the usage
    ASSERT_EQ(pool->CpuUsage(), c.Cpu);
    TGate first, rest;
    Ref<IQZWorkItem> a = Blocking(*pool, first);
    Ref<IQZWorkItem> b = Blocking(*pool, rest, qmStart);
    Eventually([&] { return fStarted.load() == 2; });
    Ref<IQZWorkItem> c3 = Blocking(*pool, rest);
    ASSERT_EQ(pool->BusyCount(), 2);
    ASSERT_EQ(pool->QueuedCount(), 1);
    first.Open();
    ASSERT_EQ(a->WaitFor(kWaitInfinite), wrSignaled);
    if (c.NextStarts) {
      Eventually([&] { return c3->get_Started(); });
      EXPECT_EQ(pool->BusyCount(), 2);
    } else {
      Eventually([&] { return pool->IdleCount() == 1; });
      EXPECT_FALSE(c3->get_Started());
      EXPECT_EQ(pool->QueuedCount(), 1);
      EXPECT_EQ(pool->BusyCount(), 1);
    }
    rest.Open();
    EXPECT_EQ(WaitForAll(std::vector<Ref<IQZWorkItem>>{b, c3}), wrSignaled);
  }
}

TEST_F(ThreadPoolTest, AFailedManagerStartIsLoggedAndRetried) {
  TLogCapture log;
  const std::string failed = "Thread pool manager could not be started";
  fFailManagerStart = true;
  fCpu = 10;
  auto pool = MakePool(1);
  TGate first, rest;
  Ref<IQZWorkItem> a = Blocking(*pool, first);
  Ref<IQZWorkItem> b = Blocking(*pool, rest, qmStart);
  Eventually([&] { return fStarted.load() == 2; });
  // Queueing past the limit signals the manager from the caller.
  Ref<IQZWorkItem> c = Blocking(*pool, rest);
  EXPECT_EQ(pool->ManagerState(), 0);
  EXPECT_EQ(log.Spy->Count(failed), 1);
  // The finishing worker signals it again (more busy than Threads, low usage): the failure
  // is logged there too, and the worker goes on with the queued task.
  first.Open();
  Eventually([&] { return c->get_Started(); });
  EXPECT_EQ(log.Spy->Count(failed), 2);
  EXPECT_EQ(pool->ManagerState(), 0);
  rest.Open();
  EXPECT_EQ(WaitForAll(std::vector<Ref<IQZWorkItem>>{a, b, c}), wrSignaled);
  Eventually([&] { return pool->BusyCount() == 0; });
  const int logged = log.Spy->Count(failed);

  // The next signal starts it.
  fFailManagerStart = false;
  TGate hold;
  Ref<IQZWorkItem> busy = Blocking(*pool, hold);
  Ref<IQZWorkItem> queued = pool->QueueExecutable([] {});
  EXPECT_NE(pool->ManagerState(), 0);
  hold.Open();
  EXPECT_EQ(queued->WaitFor(kWaitInfinite), wrSignaled);
  EXPECT_EQ(log.Spy->Count(failed), logged);
}

// An activation queues node tasks and waits for them; nodes wait for their own sub-tasks.
// With one or two busy slots and no manager help this must still complete.
TEST_F(ThreadPoolTest, NestedWaitsNeverDeadlockOnASmallPool) {
  for (int64_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    auto pool = MakePool(threads);
    std::atomic<int> leaves{0};
    std::function<void(int)> node = [&](int depth) {
      if (depth == 0) {
        ++leaves;
        return;
      }
      std::vector<Ref<IQZWorkItem>> children;
      for (int i = 0; i < 3; ++i)
        children.push_back(pool->QueueExecutable([&node, depth] { node(depth - 1); }));
      if (depth % 2) {
        WaitForAllAndRaise(children);
      } else {
        std::vector<Ref<IQZWorkItem>> pending = children;
        while (!pending.empty()) {
          const int32_t i = WaitForAny(pending);
          ASSERT_GE(i, 0);
          pending.erase(pending.begin() + i);
        }
      }
    };
    std::vector<Ref<IQZWorkItem>> activations;
    for (int i = 0; i < 4; ++i) activations.push_back(pool->QueueExecutable([&node] { node(3); }));
    EXPECT_EQ(WaitForAllAndRaise(activations), wrSignaled);
    EXPECT_EQ(leaves.load(), 4 * 27);
  }
}

TEST_F(ThreadPoolTest, AWaitingWorkerGivesItsSlotToAQueuedTask) {
  auto pool = MakePool(1);
  TGate gate;
  Ref<IQZWorkItem> inner;
  Ref<IQZWorkItem> outer = pool->QueueExecutable([&] {
    inner = pool->QueueExecutable([&] { gate.Wait(); });
    // A finite wait does not run the task here; the slot this worker gives up lets the
    // queued task start on another worker.
    while (inner->WaitFor(10) == wrTimeout) {
      if (inner->get_Started()) gate.Open();
    }
  });
  EXPECT_EQ(outer->WaitFor(kWaitInfinite), wrSignaled);
  EXPECT_TRUE(inner->get_Finished());
}

TEST_F(ThreadPoolTest, DestroyingThePoolAbandonsQueuedItems) {
  auto pool = MakePool(1);
  TGate gate;
  Ref<IQZWorkItem> running = Blocking(*pool, gate);
  Ref<IQZWorkItem> queued = pool->QueueExecutable([] {});
  Eventually([&] { return running->get_Started(); });
  // A thread already blocked in a finite wait is woken by the destruction and raises.
  std::atomic<bool> waiterRaised{false};
  std::thread waiter([&] {
    try {
      queued->WaitFor(600000);
    } catch (const EQZException& e) {
      waiterRaised = e.Message() ==
                     "The task cannot be completed because the thread pool containing it has "
                     "been deleted";
    }
  });
  // The running task ends only once the destruction has begun, so its worker never takes
  // the queued item.
  fOnDestroying = [&] { gate.Open(); };
  pool.reset();
  waiter.join();
  EXPECT_TRUE(waiterRaised.load());
  EXPECT_TRUE(running->get_Finished());
  EXPECT_FALSE(queued->get_Started());
  try {
    queued->WaitFor(kWaitInfinite);
    FAIL() << "no exception";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(),
              "The task cannot be completed because the thread pool containing it has been "
              "deleted");
  }
}

// Waiters racing the destruction either take the item back and run it, or raise; neither
// reaches the freed pool (the sanitizer run checks that).
TEST_F(ThreadPoolTest, WaitersRacingTheDestructionNeverTouchTheFreedPool) {
  const std::string deleted =
      "The task cannot be completed because the thread pool containing it has been deleted";
  for (int round = 0; round < 100; ++round) {
    auto pool = MakePool(1);
    TGate gate;
    Ref<IQZWorkItem> running = Blocking(*pool, gate);
    std::vector<Ref<IQZWorkItem>> queued{pool->QueueExecutable([] {}),
                                         pool->QueueExecutable([] {})};
    std::atomic<bool> go{false};
    std::string waitMessage, anyMessage;
    std::thread waiter([&] {
      while (!go) std::this_thread::yield();
      try {
        EXPECT_EQ(queued[0]->WaitFor(kWaitInfinite), wrSignaled);
      } catch (const EQZException& e) {
        waitMessage = e.Message();
      }
    });
    std::thread anyWaiter([&] {
      while (!go) std::this_thread::yield();
      try {
        std::vector<Ref<IQZWorkItem>> second{queued[1], queued[1]};
        EXPECT_EQ(WaitForAny(second), 0);
      } catch (const EQZException& e) {
        anyMessage = e.Message();
      }
    });
    fOnDestroying = [&] { gate.Open(); };
    go = true;
    pool.reset();
    waiter.join();
    anyWaiter.join();
    fOnDestroying = nullptr;
    EXPECT_TRUE(waitMessage.empty() ? queued[0]->get_Finished() : waitMessage == deleted)
        << waitMessage;
    EXPECT_TRUE(anyMessage.empty() ? queued[1]->get_Finished() : anyMessage == deleted)
        << anyMessage;
  }
}

// The arguments are copied for the queued modes: the task reads them after the caller's
// values are gone.
TEST_F(ThreadPoolTest, QueueProcCopiesTheArgumentsForLaterRuns) {
  struct TTask {
    static void Run(void* data, std::span<const TVarRec> args) {
      auto* self = static_cast<TTask*>(data);
      self->Gate.Wait();
      self->Seen = args.size() == 2 ? args[0].AsString() + "/" + std::to_string(args[1].AsInteger())
                                    : "wrong count";
    }
    TGate Gate;
    std::string Seen;
  };
  for (TQZQueueMode mode : {qmQueued, qmStart, qmBackground}) {
    SCOPED_TRACE(int(mode));
    auto pool = MakePool(1);
    TTask task;
    Ref<IQZWorkItem> item;
    {
      std::string text(40, 'x');  // beyond any small-string buffer
      TArgs args{text, 42};
      item = pool->QueueProc(TQZArgsMethod{&TTask::Run, &task}, args, mode);
      text.assign(40, 'y');
    }  // the caller's arguments end here
    task.Gate.Open();
    ASSERT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
    EXPECT_EQ(task.Seen, std::string(40, 'x') + "/42");
  }
}

// Items of which only some have started, and more than the wait-handle limit: WaitForAny
// polls and still answers the first finished one.
TEST_F(ThreadPoolTest, WaitForAnyPollsMixedAndLargeSets) {
  {
    auto pool = MakePool(1);
    TGate gate;
    Ref<IQZWorkItem> started = Blocking(*pool, gate);
    Ref<IQZWorkItem> queued = pool->QueueExecutable([] {});
    Eventually([&] { return started->get_Started(); });
    ASSERT_FALSE(queued->get_Started());
    std::thread opener([&] { gate.Open(); });
    std::vector<Ref<IQZWorkItem>> mixed{started, queued};
    EXPECT_EQ(WaitForAny(mixed), 0);
    opener.join();
    EXPECT_EQ(queued->WaitFor(kWaitInfinite), wrSignaled);
  }
  {
    constexpr int kItems = 70, kChosen = 67;
    auto pool = MakePool(1);
    std::mutex lock;
    std::condition_variable changed;
    int release = -1;  // the item let go; kItems: all
    auto setRelease = [&](int value) {
      std::lock_guard<std::mutex> l(lock);
      release = value;
      changed.notify_all();
    };
    std::vector<Ref<IQZWorkItem>> items;
    for (int i = 0; i < kItems; ++i)
      items.push_back(pool->QueueExecutable(
          [&, i] {
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [&] { return release == i || release == kItems; });
          },
          qmBackground));
    Eventually([&] {
      return std::all_of(items.begin(), items.end(), [](auto& it) { return it->get_Started(); });
    });
    std::thread releaser([&] { setRelease(kChosen); });
    EXPECT_EQ(WaitForAny(items), kChosen);
    releaser.join();
    setRelease(kItems);
    EXPECT_EQ(WaitForAll(items), wrSignaled);
  }
}

// Workers that finish their tasks (and retire: no parked workers allowed) while the pool is
// destroyed are ended and freed once (the sanitizer run checks that).
TEST_F(ThreadPoolTest, WorkersRetiringDuringTheDestructionAreFreedOnce) {
  for (int round = 0; round < 200; ++round) {
    auto pool = MakePool(1, /*maxThreads=*/0);
    std::vector<Ref<IQZWorkItem>> items;
    for (int i = 0; i < 8; ++i) items.push_back(pool->QueueExecutable([] {}, qmStart));
    ASSERT_EQ(WaitForAll(items), wrSignaled);
    pool.reset();  // some workers are still between their task and retiring
  }
}

TEST_F(ThreadPoolTest, ItemsReturnToTheCacheWhenReleased) {
  auto pool = MakePool(1);
  Ref<IQZWorkItem> item = pool->QueueExecutable([] {}, qmImmediate);
  IQZWorkItem* first = item.get();
  item = nullptr;
  item = pool->QueueExecutable([] {}, qmImmediate);
  EXPECT_EQ(item.get(), first);
  EXPECT_TRUE(item->get_Finished());
  EXPECT_FALSE(item->get_Failed());
}

TEST(ThreadPoolStress, ManyThreadsQueueManyTinyTasks) {
  TQZThreadPool pool(4, -1);
  constexpr int kThreads = 8, kTasks = 10000;
  std::atomic<int64_t> sum{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      std::vector<Ref<IQZWorkItem>> items;
      items.reserve(kTasks);
      for (int i = 0; i < kTasks; ++i) {
        const TQZQueueMode mode = static_cast<TQZQueueMode>((i + t) % 4);
        items.push_back(pool.QueueExecutable([&sum, i] { sum += i; }, mode));
      }
      EXPECT_EQ(WaitForAllAndRaise(items), wrSignaled);
    });
  for (auto& p : producers) p.join();
  EXPECT_EQ(sum.load(), int64_t{kThreads} * kTasks * (kTasks - 1) / 2);
  EXPECT_LE(pool.WorkerCount(), pool.ThreadLimit());
}

TEST(ThreadPoolGlobal, IsCreatedOnceAndShared) {
  TQZThreadPool* pool = TQZThreadPool::GetGlobal();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(TQZThreadPool::GetGlobal(), pool);
  EXPECT_EQ(pool->QueueExecutable([] {})->WaitFor(kWaitInfinite), wrSignaled);
}

// RunPoolTasks with the caller taking part: every task runs once, on the calling thread alone
// when one worker is allowed, beside at most workers - 1 pool workers otherwise; the failure of
// the lowest failed task leaves, whichever thread ran it (the first task is the caller's own).
TEST(ThreadPoolGlobal, PoolTasksTheCallerTakesPartInRunEachOnce) {
  constexpr int64_t kTasks = 64;
  const std::thread::id caller = std::this_thread::get_id();
  for (const int64_t workers : {1, 2, 5}) {
    SCOPED_TRACE(workers);
    std::vector<std::atomic<int32_t>> runs(kTasks);
    std::atomic<int64_t> onCaller{0}, running{0}, most{0};
    RunPoolTasks(
        kTasks, workers,
        [&](int64_t i) {
          const int64_t now = running.fetch_add(1) + 1;
          for (int64_t m = most.load(); m < now && !most.compare_exchange_weak(m, now);) {
          }
          runs[static_cast<size_t>(i)].fetch_add(1);
          if (std::this_thread::get_id() == caller) onCaller.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          running.fetch_sub(1);
        },
        true);
    for (const std::atomic<int32_t>& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(most.load(), workers);
    if (workers == 1) {
      EXPECT_EQ(onCaller.load(), kTasks);
    } else {
      EXPECT_GE(onCaller.load(), 1);
    }
    for (const int64_t failing : {int64_t{0}, int64_t{5}}) {
      const std::string raised = testing::ErrorOf([&] {
        RunPoolTasks(
            8, workers,
            [&](int64_t i) {
              if (i == failing || i == 7) CreateErrorFmt("task %d", {i})->Raise();
            },
            true);
      });
      EXPECT_EQ(raised, "task " + std::to_string(failing));
    }
  }
}

// A queueing of RunPoolTasks' workers that fails (no thread, memory running out) leaves with
// its failure only once the workers queued before it have ended: no task is begun or left
// running after it, and none is begun twice. Each place of the failing queueing in turn.
TEST(ThreadPoolGlobal, AFailedQueueingOfPoolTasksLeavesNoWorkerBehind) {
  constexpr int64_t kTasks = 400;
  // Disarmed however the test leaves, so no later test's queueing fails for it.
  struct TDisarm {
    ~TDisarm() { TQZThreadPool::SetQueueFailureForTesting(-1); }
  } disarm;
  for (const int64_t failing : {0, 1, 3}) {
    SCOPED_TRACE(failing);
    std::vector<std::atomic<int32_t>> runs(kTasks);
    std::atomic<int64_t> begun{0}, ended{0};
    TQZThreadPool::SetQueueFailureForTesting(failing);
    EXPECT_THROW(RunPoolTasks(kTasks, 4,
                              [&](int64_t i) {
                                begun.fetch_add(1);
                                runs[static_cast<size_t>(i)].fetch_add(1);
                                std::this_thread::sleep_for(std::chrono::microseconds(200));
                                ended.fetch_add(1);
                              }),
                 std::bad_alloc);
    EXPECT_FALSE(TQZThreadPool::QueueFailureForTesting(static_cast<size_t>(failing)))
        << "the queueing was not reached";
    const int64_t begunThen = begun.load();
    EXPECT_EQ(ended.load(), begunThen) << "a task still runs after the failure left";
    if (failing == 0) {
      EXPECT_EQ(begunThen, 0);
    } else {
      // The workers queued stopped taking tasks at the failure rather than running them all.
      EXPECT_LT(begunThen, kTasks);
    }
    // A worker left behind would go on taking tasks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(begun.load(), begunThen) << "a task was begun after the failure left";
    for (const std::atomic<int32_t>& r : runs) EXPECT_LE(r.load(), 1);
  }
}

}  // namespace
}  // namespace qz
