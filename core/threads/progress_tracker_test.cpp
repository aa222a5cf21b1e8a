/*
 * Exercises the tracker through its public methods, mostly with a manual notifier so that a cycle
 * runs only when a test calls RunNotifierCycle. The fixture builds a tracker with room for 20
 * saved processes, and the tests create processes, end them and compare the listed numbers or the
 * calls their sinks received. Two tests replace that tracker with one whose loop runs on the
 * thread pool, and the last one runs writers against a reader.
 */
#include "core/threads/progress_tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

class ProgressNotifySink : public TQZImplements<TQZInterfacedObject, IQZProgressNotifyDelegate> {
  QZ_CLASS(ProgressNotifySink, TQZInterfacedObject)

 public:
  // The callback runs on whichever thread performs the notifier cycle, so state it shares with a
  // pool loop needs its own synchronisation.
  explicit ProgressNotifySink(std::function<void()> f) : fF(std::move(f)) {}
  void Invoke() override { fF(); }

 private:
  std::function<void()> fF;
};

class BoolSink : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(BoolSink, TQZInterfacedObject)

 public:
  // The vector is borrowed and must outlive the subscription.
  explicit BoolSink(std::vector<bool>* out) : fOut(out) {}
  void Invoke(bool value) override { fOut->push_back(value); }

 private:
  std::vector<bool>* fOut;
};

class ProgressTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { tracker = NewOwned<TQZProgressTracker>(ManualOptions(20)); }
  static TQZProgressTrackerOptions ManualOptions(int32_t saved) {
    TQZProgressTrackerOptions o;
    o.MaxSavedProcesses = saved;
    o.ManualNotifier = true;
    return o;
  }
  Ref<IQZProgressTrackerProcess> Create(const std::string& caption = "P") {
    Ref<IQZProgressTrackerProcess> p;
    tracker->CreateProcess(p, caption, nullptr);
    return p;
  }
  static std::vector<std::string> Numbers(const Ref<IQZProgressTrackerProcessControlList>& l) {
    std::vector<std::string> r;
    for (int32_t i = 0; i < l->get_Count(); ++i) r.push_back(l->getItem(i)->get_Number());
    return r;
  }
  Owned<TQZProgressTracker> tracker;
};

TEST_F(ProgressTrackerTest, KeepsTheLast20TerminatedProcesses) {
  std::vector<Ref<IQZProgressTrackerProcess>> all;
  for (int i = 0; i < 22; ++i) all.push_back(Create());
  // The ring holds 20, so the 21st completion evicts process 1. Saved are 2 to 21, and 22 is still
  // active.
  for (int i = 0; i < 21; ++i) all[static_cast<size_t>(i)]->Complete(kNoStatuses);
  auto list = Numbers(tracker->GetProcessControlList());
  ASSERT_EQ(list.size(), 21u);  // 20 saved, oldest first, then the active one
  EXPECT_EQ(list.front(), "2");
  EXPECT_EQ(list[19], "21");
  EXPECT_EQ(list.back(), "22");
  EXPECT_EQ(Numbers(tracker->GetActiveProcessControlList()), std::vector<std::string>{"22"});
  EXPECT_TRUE(IsDisposed(all[0].get()));  // the evicted one answers as disposed
  EXPECT_FALSE(IsDisposed(all[1].get()));
}

TEST_F(ProgressTrackerTest, DeleteAndClearSavedProcesses) {
  auto a = Create(), b = Create(), c = Create();
  for (auto& p : {a, b, c}) p->Complete(kNoStatuses);
  tracker->DeleteTerminatedProcess(b.get());
  EXPECT_EQ(Numbers(tracker->GetProcessControlList()), (std::vector<std::string>{"1", "3"}));
  tracker->DeleteTerminatedProcess(b.get());  // not saved any more: ignored
  // A session offers the same interface but is not a TQZProgressTrackerProcess, so the conversion
  // in DeleteTerminatedProcess raises even though the process it wraps is still saved.
  Ref<IQZProgressTrackerProcessInfo> foreign(
      static_cast<IQZProgressTrackerProcessInfo*>(static_cast<IQZProgressTrackerProcess*>(
          Make<TQZProgressTrackerProcessSession>(
              Ref<TQZProgressTrackerProcess>(dynamic_cast<TQZProgressTrackerProcess*>(a.get())),
              nullptr, false)
              .get())));
  EXPECT_THROW(tracker->DeleteTerminatedProcess(foreign.get()), EQZException);
  tracker->ClearTerminatedProcesses();
  EXPECT_EQ(tracker->GetProcessControlList()->get_Count(), 0);
}

TEST_F(ProgressTrackerTest, MaxSavedProcessesRules) {
  // Zero leaves a one-slot ring: the completed process evicts itself and both indexes return to 0,
  // which is why the later change to 3 is accepted.
  tracker->SetMaxSavedProcesses(0);
  auto p = Create();
  p->Complete(kNoStatuses);
  EXPECT_EQ(tracker->GetProcessControlList()->get_Count(), 0);
  tracker->SetMaxSavedProcesses(3);  // the ring is back at its start
  // This completion moves the tail to 1, so from here on the size can't be changed.
  Create()->Complete(kNoStatuses);
  struct Case {
    int32_t Value;
    const char* Message;
  };
  const Case cases[] = {
      {5,
       "Failed to change the maximum count of saved processes: buffer of saved processes has "
       "already been used"},
      {-1, "Value -1 of \"Value\" parameter must be more than or equal to 0"}};
  // The value is checked before the ring, so -1 reports the parameter error although the ring is
  // in use too.
  for (const Case& c : cases) {
    try {
      tracker->SetMaxSavedProcesses(c.Value);
      ADD_FAILURE() << c.Value;
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

TEST_F(ProgressTrackerTest, ActivityChangesAreNotifiedOnce) {
  std::vector<bool> values;
  auto cookie = tracker->get_OnActivityChange()->Advise(
      static_cast<IQZBooleanDelegate*>(Make<BoolSink>(&values).get()));
  auto a = Create();
  // Activity is already on, so this creation adds no value. Likewise completing a leaves b
  // running, and only the end of b yields false.
  auto b = Create();
  EXPECT_TRUE(tracker->get_HasActivity());
  a->Complete(kNoStatuses);
  b->CancelProcess(kNoStatuses);
  EXPECT_FALSE(tracker->get_HasActivity());
  EXPECT_EQ(values, (std::vector<bool>{true, false}));
  UnadviseCookie(cookie, true);
}

TEST_F(ProgressTrackerTest, NotifierFiresWhileActiveAndOnceAfterTheLastChange) {
  int calls = 0;
  auto cookie = tracker->get_OnProgress()->Advise(
      static_cast<IQZProgressNotifyDelegate*>(Make<ProgressNotifySink>([&] { ++calls; }).get()));
  auto p = Create();
  // The first cycle consumes the pending flag set by the creation; the second fires only because a
  // process is still active.
  EXPECT_TRUE(tracker->RunNotifierCycle(wrTimeout));
  EXPECT_TRUE(tracker->RunNotifierCycle(wrTimeout));  // no change, still active
  EXPECT_EQ(calls, 2);
  p->Complete(kNoStatuses);
  // The completion set the pending flag again, which gives the third call. The two cycles after it
  // find neither flag nor activity and stay silent.
  tracker->RunNotifierCycle(wrTimeout);  // the final change
  tracker->RunNotifierCycle(wrTimeout);
  tracker->RunNotifierCycle(wrTimeout);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(tracker->RunNotifierCycle(wrSignaled));  // the stop event ends the loop
  UnadviseCookie(cookie, true);
}

TEST_F(ProgressTrackerTest, NotifierRunsOnTheThreadPool) {
  // The fixture's tracker has a manual notifier and would never start a loop, so it is replaced by
  // one with default options and a 1 ms interval.
  tracker.reset();
  TQZProgressTrackerOptions o;
  o.NotifyInterval = 1;
  tracker = NewOwned<TQZProgressTracker>(o);
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  auto cookie = tracker->get_OnProgress()->Advise(
      static_cast<IQZProgressNotifyDelegate*>(Make<ProgressNotifySink>([&] {
                                                // The sink runs on a pool thread, hence the mutex
                                                // around the counter.
                                                std::lock_guard g(m);
                                                ++calls;
                                                cv.notify_all();
                                              }).get()));
  auto p = Create();
  {
    std::unique_lock g(m);
    // The predicate also covers calls made before the wait began. The 30 seconds are only an upper
    // bound; the test goes on as soon as two calls have arrived.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return calls >= 2; }));
  }
  UnadviseCookie(cookie, true);
  // The tracker belongs to the fixture and would outlive the locals captured by the sink, so the
  // loop is ended here.
  tracker.reset();  // stops and waits for the loop
}

TEST_F(ProgressTrackerTest, NotifyIntervalDefaultsToHalfASecond) {
  EXPECT_EQ(tracker->NotifyInterval(), 500);
  EXPECT_EQ(TQZProgressTrackerOptions{}.NotifyInterval, 500);
  // The constructor taking a count builds its own options with a literal interval, so it is
  // checked apart from the struct's default.
  auto plain = NewOwned<TQZProgressTracker>(20);
  EXPECT_EQ(plain->NotifyInterval(), 500);
}

// A subscriber that raises is logged; the others are still called and the notifier goes on.
TEST_F(ProgressTrackerTest, AFailingSubscriberDoesNotStopTheNotifier) {
  struct TFailures : TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
    QZ_CLASS(TFailures, TQZCustomInterfacedObject)

   public:
    TQZLogLevels get_LogLevels() override { return llAll; }
    void Log(TQZLogLevel, std::string_view) override {}
    void LogFmt(TQZLogLevel, std::string_view, TQZLogArgs) override {}
    void LogFmtEx(TQZLogLevel, std::string_view, TQZLogArgNames, TQZLogArgs) override {}
    void LogException(TQZLogLevel level, std::string_view msg, const std::exception* e) override {
      // The pool loop logs from its own thread while the test reads Count, so both go through
      // Lock.
      std::lock_guard g(Lock);
      // Counts only the notifier's own message with the text thrown by the failing sink; other log
      // entries don't disturb the totals.
      if (level == llError && msg == "Progress notification failed" && e &&
          std::string(e->what()) == "subscriber failed")
        ++Count;
    }
    void Flush() override {}
    int Logged() {
      std::lock_guard g(Lock);
      return Count;
    }
    std::mutex Lock;
    int Count = 0;
  };
  Ref<TFailures> spy = Make<TFailures>();
  ScopedLogger logScope(spy);

  // Cycles driven by hand.
  std::atomic<int> calls{0};
  auto failing = Make<ProgressNotifySink>([] { throw EQZException("subscriber failed"); });
  auto counting = Make<ProgressNotifySink>([&] { ++calls; });
  auto c1 =
      tracker->get_OnProgress()->Advise(static_cast<IQZProgressNotifyDelegate*>(failing.get()));
  auto c2 =
      tracker->get_OnProgress()->Advise(static_cast<IQZProgressNotifyDelegate*>(counting.get()));
  auto p = Create();
  // Each cycle must give one logged failure and one call of the counting sink, so two cycles make
  // both totals 2.
  EXPECT_TRUE(tracker->RunNotifierCycle(wrTimeout));
  EXPECT_TRUE(tracker->RunNotifierCycle(wrTimeout));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(spy->Logged(), 2);
  p->Complete(kNoStatuses);
  UnadviseCookie(c1, true);
  UnadviseCookie(c2, true);

  // The loop on the pool.
  tracker.reset();
  TQZProgressTrackerOptions o;
  o.NotifyInterval = 1;
  tracker = NewOwned<TQZProgressTracker>(o);
  // Only the call counter restarts; the spy keeps its 2 entries from the manual cycles.
  calls = 0;
  c1 = tracker->get_OnProgress()->Advise(static_cast<IQZProgressNotifyDelegate*>(failing.get()));
  c2 = tracker->get_OnProgress()->Advise(static_cast<IQZProgressNotifyDelegate*>(counting.get()));
  auto q = Create();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until three calls have come or 60 seconds have passed; the check after the loop turns a
  // timeout into a failure.
  while (calls.load() < 3 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(calls.load(), 3);
  UnadviseCookie(c1, true);
  UnadviseCookie(c2, true);
  tracker.reset();
  // A third counting call means at least two pool cycles had finished, each with one logged
  // failure. With the 2 from before that makes at least 4, read once the reset has ended the loop.
  EXPECT_GE(spy->Logged(), 4);
}

TEST_F(ProgressTrackerTest, LimitSavedChildrenKeepsTheSmartWindow) {
  tracker->LimitSavedChildren = true;
  auto p = Create();
  for (int i = 0; i < 120; ++i) {
    Ref<IQZProgressTrackerProcess> c;
    p->AddChildProcess(c, "", 0, nullptr);
    // Leaves children 1 to 100 completed and 101 to 120 running when the parent ends.
    if (i < 100) c->Complete(kNoStatuses);
  }
  // Trimming happens when the parent moves to the saved ring, not while children are added. Of 120
  // children the last 50 remain, numbered 1.71 to 1.120.
  p->CancelProcess(kNoStatuses);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  p->GetChildProcesses(children);
  ASSERT_EQ(children.size(), 50u);
  EXPECT_EQ(children.front()->get_Number(), "1.71");  // 120 - 50
}

TEST_F(ProgressTrackerTest, ConcurrentProcessesStress) {
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  // Lists processes, reads their states and runs notifier cycles while the writers create, change
  // and evict processes.
  std::thread reader([&] {
    while (!stop.load()) {
      auto list = tracker->GetProcessControlList();
      for (int32_t i = 0; i < list->get_Count(); ++i) list->getItem(i)->GetState();
      tracker->RunNotifierCycle(wrTimeout);
    }
  });
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto p = Create();
        p->StartProcess(100);
        Ref<IQZProgressTrackerProcess> c;
        p->AddChildProcess(c, "", 0, nullptr);
        c->StartProcess(10);
        for (int k = 0; k < 10; ++k) c->Step(1);
        // Mixes both ways of ending: in each thread 67 of the 200 processes are cancelled and 133
        // completed.
        if (i % 3 == 0)
          p->CancelProcess(kNoStatuses);
        else
          p->Complete(kNoStatuses);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Set after the writers have been joined, so the reader keeps running for as long as they do.
  stop = true;
  reader.join();
  EXPECT_FALSE(tracker->get_HasActivity());
  // All 4 * 200 = 800 processes have ended, so the ring is full with 20 and the other 780 were
  // evicted.
  EXPECT_EQ(tracker->GetProcessControlList()->get_Count(), 20);
}

}  // namespace
}  // namespace qz
