/*
 * Tests drive progress processes through their interfaces and read back number, caption, percent,
 * status and kept error. A fixture builds a fresh tracker on a hand-moved clock, so time-outs are
 * checked to the millisecond without waiting. A typical test creates a process through the
 * tracker, hangs children or sessions under it, starts, steps and ends them, then checks how the
 * outcome spreads up to the parent and down to the descendants. Order matters in many tests:
 * numbers follow creation order, and an end, a cancel or an error has different effects depending
 * on what has already been started or finished.
 */
#include "core/threads/progress_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/progress_tracker.h"

namespace qz {
namespace {

// A clock that moves only when told.
struct ManualClock {
  // Milliseconds, the unit the time-outs are measured in. Advance moves this and Days together so
  // that both views of time agree.
  uint64_t Ticks = 1000;
  TDateTime Days = 45000.0;
  // The three callbacks capture this and read the fields at call time, so a later Advance is seen
  // by trackers already built. The ManualClock must therefore outlive a tracker that uses it and
  // must not be moved in memory.
  TQZProgressClockPtr Make() {
    return std::make_shared<const TQZProgressClock>(TQZProgressClock{
        [this] { return Ticks; }, [this] { return Days; }, [this] { return Days; }});
  }
  void Advance(uint64_t ms) {
    Ticks += ms;
    // Days counts whole days, and a day has 86,400,000 ms: advancing by 43,200,000 adds 0.5.
    Days += static_cast<double>(ms) / 86400000.0;
  }
};

class ProgressProcessTest : public ::testing::Test {
 protected:
  // Runs before each test with a new fixture object, so top-level numbering begins at 1 again and
  // no process leaks from one test into the next.
  void SetUp() override {
    TQZProgressTrackerOptions o;
    o.Clock = clock.Make();
    o.ManualNotifier = true;
    tracker = NewOwned<TQZProgressTracker>(o);
  }

  Ref<IQZProgressTrackerProcess> NewProcess(const std::string& caption = "Work") {
    Ref<IQZProgressTrackerProcess> p;
    tracker->CreateProcess(p, caption, nullptr);
    return p;
  }
  // With the default empty caption the child shows its parent's caption. Errors raised by
  // AddChildProcess pass through to the caller, which the tests of ended parents rely on.
  static Ref<IQZProgressTrackerProcess> Child(const Ref<IQZProgressTrackerProcess>& parent,
                                              const std::string& caption = {}) {
    Ref<IQZProgressTrackerProcess> c;
    parent->AddChildProcess(c, caption, 0, nullptr);
    return c;
  }
  static int32_t Percent(const Ref<IQZProgressTrackerProcess>& p) {
    // Starts at -1, which is no valid percentage, so a call that failed to fill it in would show
    // up in the comparison.
    int32_t percent = -1;
    std::string text;
    p->GetStatusEx(percent, text);
    return percent;
  }

  // Declared before the tracker on purpose: members are destroyed in reverse order, so the clock
  // is still there while the tracker, whose callbacks point into it, goes down.
  ManualClock clock;
  Owned<TQZProgressTracker> tracker;
};

TEST(ProgressProcessStatus, Captions) {
  const TQZEnumTypeInfo* info = EnumInfoOf<TQZProgressTrackerProcessStatus>();
  EXPECT_EQ(GetEnumTypeCaption(info), "Process status");
  EXPECT_EQ(GetEnumValueCaption(info, ptpsExplicitCanceled), "Canceled");
  EXPECT_EQ(GetEnumValueCaption(info, ptpsParentError), "Error in parent process");
  // Pins the exact set of ends. ptpsNotResponding is not among them: a silent process can come
  // back.
  EXPECT_EQ(kTerminalStatuses, TQZProgressTrackerProcessStatuses{ptpsCompleted} |
                                   TQZProgressTrackerProcessStatuses{ptpsExplicitCanceled} |
                                   TQZProgressTrackerProcessStatuses{ptpsError} |
                                   TQZProgressTrackerProcessStatuses{ptpsParentCanceled} |
                                   TQZProgressTrackerProcessStatuses{ptpsParentError});
}

TEST_F(ProgressProcessTest, NumbersTopLevelAndChildrenIndependently) {
  auto p1 = NewProcess();
  auto p2 = NewProcess();
  // The declarators are initialised from left to right, so c11 is created before c12 and the
  // numbers below are fixed.
  auto c11 = Child(p1), c12 = Child(p1), c21 = Child(p2);
  auto c111 = Child(c11);
  EXPECT_EQ(p1->get_Number(), "1");
  EXPECT_EQ(p2->get_Number(), "2");
  EXPECT_EQ(c11->get_Number(), "1.1");
  EXPECT_EQ(c12->get_Number(), "1.2");
  EXPECT_EQ(c21->get_Number(), "2.1");
  EXPECT_EQ(c111->get_Number(), "1.1.1");
  // An empty caption falls back to the parent's, the top one to the number.
  EXPECT_EQ(c111->get_Caption(), "Work");
  // Children do not use up top-level numbers: after p1, p2 and four descendants the next top-level
  // process is still 3.
  auto unnamed = NewProcess("");
  EXPECT_EQ(unnamed->get_Caption(), "3");
}

// One row of the table: a process started with Total takes a single step of Done and must then
// show Percent.
struct PercentCase {
  int64_t Total;
  int32_t Done;
  int32_t Percent;
};

class ProgressPercentTest : public ProgressProcessTest,
                            public ::testing::WithParamInterface<PercentCase> {};

// The rows 1.5 and 2.5 both expect 2. Rounding half up would give 3 for the second, and cutting
// off the fraction would give 1 for the first, so the pair pins half-to-even.
TEST_P(ProgressPercentTest, RoundsHalfToEvenAndLimits) {
  const PercentCase& c = GetParam();
  auto p = NewProcess();
  p->StartProcess(c.Total);
  // Step answers whether work may go on, not whether the count makes sense: it stays true for 25
  // of 10 and for a zero or negative total.
  EXPECT_TRUE(p->Step(c.Done));
  EXPECT_EQ(Percent(p), c.Percent);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressPercentTest,
                         ::testing::Values(PercentCase{200, 1, 0},    // 0.5 -> 0
                                           PercentCase{200, 3, 2},    // 1.5 -> 2
                                           PercentCase{200, 5, 2},    // 2.5 -> 2
                                           PercentCase{3, 1, 33},     // 33.3
                                           PercentCase{3, 2, 67},     // 66.7
                                           PercentCase{10, 25, 100},  // above the total
                                           PercentCase{0, 5, 0},      // no total
                                           PercentCase{-10, 5, 0}));  // negative total

TEST_F(ProgressProcessTest, StepIgnoresNonPositiveDeltasAndTotalZeroCompletesAt100) {
  auto p = NewProcess();
  p->StartProcess(0);
  p->Step(0);
  p->Step(-3);
  // Done is read from the concrete class, since with a total of 0 the percentage is 0 whatever was
  // counted and would not reveal a wrongly added delta.
  EXPECT_EQ(dynamic_cast<TQZProgressTrackerProcess*>(p.get())->Done(), 0);
  EXPECT_EQ(Percent(p), 0);
  // Without a total there is nothing to divide by, so the percentage stays 0 while running and
  // jumps to 100 on completion.
  p->Complete(kNoStatuses);
  EXPECT_EQ(Percent(p), 100);
  EXPECT_EQ(p->GetStatus(), ptpsCompleted);
}

TEST_F(ProgressProcessTest, InfiniteProcessGoesNotRespondingAndBack) {
  auto p = NewProcess();
  p->StartInfiniteProcess(1000);
  EXPECT_EQ(p->GetStatus(), ptpsProcessing);
  // Silence now equals the time-out of 1000 and is still tolerated; the next Advance makes it
  // 2000, which is over.
  clock.Advance(1000);
  EXPECT_EQ(p->GetStatus(), ptpsProcessing);  // "more than" the time-out
  clock.Advance(1000);
  EXPECT_EQ(p->GetStatus(), ptpsNotResponding);
  EXPECT_TRUE(kActiveStatuses.Contains(p->GetStatus()));
  // A step of 0 adds nothing to the count but still marks activity, which is how an infinite
  // process reports that it is alive.
  p->Step(0);
  EXPECT_EQ(p->GetStatus(), ptpsProcessing);
  EXPECT_TRUE(p->get_InfiniteProcess());
}

// The time-out is an unsigned number of milliseconds: -1 is 4,294,967,295 ms, so such a
// process does not go silent in practice.
TEST_F(ProgressProcessTest, InfiniteTimeoutIsUnsigned) {
  auto p = NewProcess();
  p->StartInfiniteProcess(-1);
  clock.Advance(1);
  EXPECT_EQ(p->GetStatus(), ptpsProcessing);
  clock.Advance(4294967294ull);  // exactly the time-out since the start
  EXPECT_EQ(p->GetStatus(), ptpsProcessing);
  clock.Advance(1);
  EXPECT_EQ(p->GetStatus(), ptpsNotResponding);

  // The clock has already moved past four billion ms here, so this also shows that silence is
  // measured from the process's own start and not from the clock's origin.
  auto q = NewProcess();
  q->StartInfiniteProcess(-2);  // 4,294,967,294 ms
  clock.Advance(4294967294ull);
  EXPECT_EQ(q->GetStatus(), ptpsProcessing);
  clock.Advance(1);
  EXPECT_EQ(q->GetStatus(), ptpsNotResponding);

  // A time-out of 0 does not switch the check off: the process responds within the tick it started
  // in and is silent one millisecond later.
  auto z = NewProcess();
  z->StartInfiniteProcess(0);
  EXPECT_EQ(z->GetStatus(), ptpsProcessing);
  clock.Advance(1);
  EXPECT_EQ(z->GetStatus(), ptpsNotResponding);
}

// Items counted on the activity counter keep an infinite process responding without a Step;
// a counter that stands still lets it go silent.
TEST_F(ProgressProcessTest, TheActivityCounterCountsAsActivityWhenTheStatusIsRead) {
  auto p = NewProcess();
  p->StartInfiniteProcess(1000);
  std::atomic<uint64_t>* counter = ProcessActivityCounter(p.get());
  ASSERT_NE(counter, nullptr);
  // 300 rounds of 5 ms make 1500 ms, more than the time-out of 1000, with no Step at all. The loop
  // passes only if the counter's change is noticed when the status is read.
  for (int i = 0; i < 300; ++i) {
    clock.Advance(5);
    counter->fetch_add(1, std::memory_order_relaxed);
    ASSERT_EQ(p->GetStatus(), ptpsProcessing) << i;
  }
  // Counted from the last status read in the loop, which was the last to see the counter change;
  // 1001 is the smallest silence that exceeds the time-out.
  clock.Advance(1001);
  EXPECT_EQ(p->GetStatus(), ptpsNotResponding);
  // The clock stands still here, so the return to processing comes from the counter alone.
  counter->fetch_add(1, std::memory_order_relaxed);
  EXPECT_EQ(p->GetStatus(), ptpsProcessing);

  // A session answers its process's counter; nil has none.
  Ref<IQZProgressTrackerProcessSession> session;
  Ref<IQZProgressTrackerProcessSessionFactory> factory =
      p.As<IQZProgressTrackerProcessSessionFactory>();
  factory->CreateSession(session, false);
  // Compares addresses: work holding just a session bumps the same counter as work holding the
  // process itself.
  EXPECT_EQ(ProcessActivityCounter(session.get()), counter);
  EXPECT_EQ(ProcessActivityCounter(nullptr), nullptr);
}

TEST_F(ProgressProcessTest, ParentPercentIsTheMeanOfItsChildren) {
  auto p = NewProcess();
  // The parent is never started itself; its status and percentage below come entirely from these
  // two children.
  auto a = Child(p), b = Child(p);
  a->StartProcess(4);
  a->Step(1);  // 25
  b->StartProcess(2);
  b->Step(1);                                 // 50
  EXPECT_EQ(p->GetStatus(), ptpsProcessing);  // a child's start set it running
  // The mean is (25 + 50) / 2 = 37.5, and half-to-even gives 38 because 38 is even.
  EXPECT_EQ(Percent(p), 38);                  // 37.5 -> 38
  int32_t percent;
  TDateTime start, finish, time;
  std::string text;
  p->GetStatusDetailed(percent, start, finish, time, text);
  // The clock has not moved in this test, so the start time equals the current Days exactly. A
  // finish that has not happened yet is reported as NaN, not as 0.
  EXPECT_DOUBLE_EQ(start, clock.Days);
  EXPECT_TRUE(std::isnan(finish));
}

TEST_F(ProgressProcessTest, CancelRequestAndParentCancellation) {
  auto p = NewProcess();
  // Three situations under one parent: a running child, a finished child, and a grandchild that
  // shows whether a cancel reaches deeper than one level.
  auto running = Child(p), done = Child(p);
  auto grandchild = Child(running);
  running->StartProcess(10);
  grandchild->StartProcess(10);
  done->StartProcess(1);
  done->Complete(kNoStatuses);

  int notified = 0;
  // Counts the cancel notifications. It lives on the stack and is called through a raw pointer, so
  // the connection must be undone before the test returns.
  struct Sink {
    int* n;
    void On() { ++*n; }
  } sink{&notified};
  Ref<IQZNotifyDelegateConnectionPoint> point;
  p->get_OnCancel(point);
  auto cookie =
      point->Advise(TQZNotifyDelegateHelper::New(MakeNotifyMethod<&Sink::On>(&sink)).get());

  // The request only makes Step answer false, here and in the descendants.
  dynamic_cast<IQZProgressTrackerProcessControl*>(p.get())->Cancel();
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(grandchild->Step(1));
  EXPECT_EQ(running->GetStatus(), ptpsProcessing);
  // A child added after the request is cancelled at once.
  EXPECT_FALSE(Child(p)->Step(1));

  // This is the actual end, unlike the request above. The process itself becomes explicitly
  // cancelled, its unfinished descendants are marked as cancelled by the parent, and the child
  // that had completed keeps its result.
  p->CancelProcess(kNoStatuses);
  EXPECT_EQ(p->GetStatus(), ptpsExplicitCanceled);
  EXPECT_EQ(running->GetStatus(), ptpsParentCanceled);
  EXPECT_EQ(grandchild->GetStatus(), ptpsParentCanceled);
  EXPECT_EQ(done->GetStatus(), ptpsCompleted);
  UnadviseCookie(cookie, true);
}

// The argument lists the statuses that CancelProcess must leave alone. With ptpsCompleted in the
// set the call changes nothing; with the empty set even a completed process is turned into a
// cancelled one.
TEST_F(ProgressProcessTest, CancelProcessOfACompletedProcess) {
  auto p = NewProcess();
  p->StartProcess(1);
  p->Complete(kNoStatuses);
  p->CancelProcess(TQZProgressTrackerProcessStatuses{ptpsCompleted});
  EXPECT_EQ(p->GetStatus(), ptpsCompleted);
  p->CancelProcess(kNoStatuses);
  EXPECT_EQ(p->GetStatus(), ptpsExplicitCanceled);
}

// The end of a piece of work: completed, cancelled when a cancel was asked for, and an ended
// process (completed, cancelled or failed) keeps its status.
TEST_F(ProgressProcessTest, CompleteUnlessEndedKeepsEveryEnd) {
  auto plain = NewProcess();
  plain->StartProcess(1);
  CompleteUnlessEnded(plain.get());
  EXPECT_EQ(plain->GetStatus(), ptpsCompleted);

  // A request alone leaves the process running. It is the end of the work that turns the pending
  // request into the cancelled status, in place of completed.
  auto asked = NewProcess();
  asked->StartProcess(1);
  asked.As<IQZProgressTrackerProcessControl>()->Cancel();
  CompleteUnlessEnded(asked.get());
  EXPECT_EQ(asked->GetStatus(), ptpsExplicitCanceled);

  // The error came first, so neither the later cancel request nor the end of the work may hide it.
  auto failed = NewProcess();
  failed->StartProcess(1);
  failed->SetError(
      TQZRaiseExceptionNotifyDelegateHelper::New(std::make_exception_ptr(EQZException("Disk full")))
          .get());
  failed.As<IQZProgressTrackerProcessControl>()->Cancel();  // too late to matter
  CompleteUnlessEnded(failed.get());
  EXPECT_EQ(failed->GetStatus(), ptpsError);

  auto cancelled = NewProcess();
  cancelled->StartProcess(1);
  cancelled->CancelProcess(kNoStatuses);
  CompleteUnlessEnded(cancelled.get());
  EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);
  // A null process is accepted, so callers with optional progress need no check of their own.
  CompleteUnlessEnded(nullptr);
}

// The two asks of work that checks for a cancel between its parts: a pending cancel (of the
// process or of an ancestor), and that or an end as cancelled that nobody asked of it (its
// own CancelProcess, its parent's). Completed, failed and running processes are neither.
TEST_F(ProgressProcessTest, CancelAskedAndProcessCancelled) {
  // What is done to a started parent with a started child, and which of the two is asked.
  struct Case {
    const char* Name;
    std::function<void(const Ref<IQZProgressTrackerProcess>&)> Do;
    bool OfChild;
    bool Asked;
    bool Cancelled;
  };
  auto cancel = [](const Ref<IQZProgressTrackerProcess>& p) {
    p.As<IQZProgressTrackerProcessControl>()->Cancel();
  };
  auto end = [](const Ref<IQZProgressTrackerProcess>& p) { p->CancelProcess(kNoStatuses); };
  auto complete = [](const Ref<IQZProgressTrackerProcess>& p) { p->Complete(kNoStatuses); };
  auto fail = [](const Ref<IQZProgressTrackerProcess>& p) {
    p->SetError(TQZRaiseExceptionNotifyDelegateHelper::New(
                    std::make_exception_ptr(EQZException("Disk full")))
                    .get());
  };
  // The two answers differ in the rows that end a process without a request: CancelAsked stays
  // false while ProcessCancelled is true. A pending request makes both true, for the child too
  // when it was made on the parent.
  const Case cases[] = {
      {"running", [](const Ref<IQZProgressTrackerProcess>&) {}, false, false, false},
      {"cancel asked", cancel, false, true, true},
      {"cancel asked of the parent", cancel, true, true, true},
      {"ended cancelled", end, false, false, true},
      {"parent ended cancelled", end, true, false, true},
      {"completed", complete, false, false, false},
      {"failed", fail, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto parent = NewProcess();
    parent->StartProcess(10);
    auto child = Child(parent);
    // The child is started before the action, so an action on the parent meets a running child.
    child->StartProcess(10);
    c.Do(parent);
    const Ref<IQZProgressTrackerProcess>& p = c.OfChild ? child : parent;
    EXPECT_EQ(CancelAsked(p.get()), c.Asked);
    EXPECT_EQ(ProcessCancelled(p.get()), c.Cancelled);
    // Asking steps nothing.
    EXPECT_EQ(dynamic_cast<TQZProgressTrackerProcess*>(p.get())->Done(), 0);
  }
  EXPECT_FALSE(CancelAsked(nullptr));
  EXPECT_FALSE(ProcessCancelled(nullptr));
}

TEST_F(ProgressProcessTest, AddingAChildToACompletedProcessKeepsItsOwnWork) {
  auto p = NewProcess("Load");
  // The start caption differs from the creation caption "Load", so the check below can tell which
  // of the two the split-off child takes.
  p->StartProcessEx("Loading", 10);
  p->Step(10);
  p->Complete(kNoStatuses);
  // A process with children gets its progress from them, so the finished work of p would be lost.
  // It is moved into a first child, 1.1, and the new child becomes 1.2.
  auto added = Child(p, "Extra");
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  p->GetChildProcesses(children);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->get_Number(), "1.1");
  EXPECT_EQ(children[0]->get_Caption(), "Loading");  // the start caption
  EXPECT_EQ(children[0]->GetStatus(), ptpsCompleted);
  EXPECT_EQ(children[1].get(), added.get());
  EXPECT_EQ(added->get_Number(), "1.2");
  // The added child has not finished, so the parent, although completed before, is running again.
  EXPECT_EQ(p->GetStatus(), ptpsProcessing);
}

// Here the process was ended by a cancel. Unlike a completed one it cannot be reopened, so the
// attempt to add a child raises.
TEST_F(ProgressProcessTest, AddingAChildToAFailedProcessRaises) {
  auto p = NewProcess();
  p->StartProcess(1);
  p->CancelProcess(kNoStatuses);
  try {
    Child(p);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Failed to add subprocess to the incorrectly terminated process");
  }
}

// A process keeps an error that a process raised (itself, on a child added under it once it
// was cancelled) with that process's class only: a counted sender would keep the process alive
// through its own error. Other senders stay.
TEST_F(ProgressProcessTest, AKeptErrorDoesNotHoldTheProcessThatRaisedIt) {
  // Two ways for the error to reach the process: directly as an exception, or through a delegate
  // that raises it. Both must drop the counted sender.
  enum TSet { kAsException, kThroughRaiser };
  for (TSet set : {kAsException, kThroughRaiser}) {
    SCOPED_TRACE(set == kAsException ? "as exception" : "through raiser");
    // A tracker of its own, which lets go of its processes when it goes.
    TQZProgressTrackerOptions options;
    options.Clock = clock.Make();
    options.ManualNotifier = true;
    Owned<TQZProgressTracker> own = NewOwned<TQZProgressTracker>(options);
    Ref<IQZProgressTrackerProcess> p;
    own->CreateProcess(p, "Work", nullptr);
    p->StartProcess(1);
    p->CancelProcess(kNoStatuses);
    std::exception_ptr raised;
    try {
      Child(p);
    } catch (const EQZException& e) {
      // Checks the starting point of the test: the raised error really names the process as its
      // sender. Without that the release check further down would prove nothing.
      ASSERT_EQ(e.Sender().get(), dynamic_cast<TQZObject*>(p.get()));
      // Keeps the exception alive beyond this handler so that it can be handed back to the
      // process.
      raised = std::current_exception();
    }
    ASSERT_TRUE(raised);
    if (set == kAsException) {
      // Thrown again so that CurrentException is called inside a handler, where there is a current
      // exception to fetch.
      try {
        std::rethrow_exception(raised);
      } catch (...) {
        dynamic_cast<TQZProgressTrackerProcess*>(p.get())->SetErrorException(CurrentException(),
                                                                             true);
      }
    } else {
      p->SetError(TQZRaiseExceptionNotifyDelegateHelper::New(raised).get());
    }
    // The raised exception still counts the process as its sender. If the test kept it, the
    // process would stay alive whatever the process itself does.
    raised = nullptr;
    TQZExceptionInfo info;
    ASSERT_TRUE(p->GetErrorDetailsInfo(info, false));
    EXPECT_EQ(info.Message, "Failed to add subprocess to the incorrectly terminated process");
    EXPECT_EQ(info.SenderClass, "TQZProgressTrackerProcess");
    // Taken while the process is alive; it gives access to the target later without keeping it
    // alive.
    Ref<IQZReference> weak = FindOrCreateReference(dynamic_cast<TQZObject*>(p.get()));
    // The test's reference goes first and then the tracker's. If the target is still there
    // afterwards, the kept error is what holds it.
    p = nullptr;
    own.reset();
    EXPECT_EQ(weak->get_Target(), nullptr);
  }
  // An object of another kind stays the error's sender.
  Ref<IQZNotifyDelegate> other = TQZRaiseExceptionNotifyDelegateHelper::New(nullptr);
  auto* sender = dynamic_cast<TQZObject*>(other.get());
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  p->StartProcess(1);
  dynamic_cast<TQZProgressTrackerProcess*>(p.get())->SetErrorException(
      ExceptionPtr(std::make_shared<EQZException>(sender, "Disk full")), true);
  TQZExceptionInfo info;
  ASSERT_TRUE(p->GetErrorDetailsInfo(info, false));
  EXPECT_EQ(info.SenderClass, "TQZRaiseExceptionNotifyDelegateHelper");
  EXPECT_EQ(sender->RefCount(), 2);  // ours and the kept error's
}

TEST_F(ProgressProcessTest, SetErrorKeepsTheErrorAndRaisesCopies) {
  auto p = NewProcess();
  p->StartProcess(1);
  auto raiser = TQZRaiseExceptionNotifyDelegateHelper::New(
      std::make_exception_ptr(EQZException("Disk full")));
  p->SetError(raiser.get());
  EXPECT_EQ(p->GetStatus(), ptpsError);
  std::string msg;
  EXPECT_TRUE(p->GetErrorDetails(msg));
  EXPECT_EQ(msg, "Disk full");
  // Raises twice to show that raising does not use up the kept error.
  for (int i = 0; i < 2; ++i) {
    try {
      p->RaiseError(false);
      FAIL();
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(), "Disk full");
    }
  }
  const TQZProgressTrackerProcessState s = p->GetState();
  EXPECT_FALSE(s.IsChildError);
  EXPECT_EQ(s.ErrorDetails.Message, "Disk full");
}

TEST_F(ProgressProcessTest, SetErrorGoesToTheChildRunByAnActiveSession) {
  auto p = NewProcess();
  Ref<IQZProgressTrackerProcessSession> session;
  Ref<IQZProgressTrackerProcessSessionFactory>(dynamic_cast<TQZProgressTrackerProcess*>(p.get()))
      ->CreateSession(session, false);
  Ref<IQZProgressTrackerProcess> childSession, idle;
  // Added through the session and started below, while the idle child is added to the process
  // directly and never started. That difference decides which of them receives the error.
  session->AddChildProcess(childSession, "Running", 0, nullptr);
  childSession->StartProcess(5);
  p->AddChildProcess(idle, "Idle", 0, nullptr);

  auto raiser =
      TQZRaiseExceptionNotifyDelegateHelper::New(std::make_exception_ptr(EQZException("Broken")));
  // The error is set on the parent but lands on the child the session is running. The parent then
  // reports it as a child's error, and the idle child is marked as ended by its parent's error.
  p->SetError(raiser.get());
  const TQZProgressTrackerProcessState s = p->GetState();
  EXPECT_EQ(s.Status, ptpsError);
  EXPECT_TRUE(s.IsChildError);
  EXPECT_EQ(s.ErrorDetails.Message, "Broken");
  EXPECT_EQ(childSession->GetStatus(), ptpsError);
  EXPECT_EQ(idle->GetStatus(), ptpsParentError);
}

TEST_F(ProgressProcessTest, AutoErrorSessionReleasedInAHandlerMarksTheError) {
  auto p = NewProcess();
  auto* obj = dynamic_cast<TQZProgressTrackerProcess*>(p.get());
  Ref<IQZProgressTrackerProcessSession> session;
  obj->CreateSession(session, true);
  session->StartProcess(3);
  try {
    CreateError("Parse failed")->Raise();
  } catch (...) {
    // Released while the handler is active, so the exception being handled can still be read and
    // its own message is kept. Releasing it after the handler would lose that.
    session = nullptr;
  }
  EXPECT_EQ(p->GetStatus(), ptpsError);
  std::string msg;
  EXPECT_TRUE(p->GetErrorDetails(msg, false));
  EXPECT_EQ(msg, "Parse failed");
  EXPECT_FALSE(p->GetState().IsChildError);
}

// A session held by a scope that an exception unwinds is released before any handler runs.
TEST_F(ProgressProcessTest, AutoErrorSessionReleasedByUnwindingMarksTheError) {
  for (bool autoError : {true, false}) {
    SCOPED_TRACE(autoError);
    auto p = NewProcess();
    auto* obj = dynamic_cast<TQZProgressTrackerProcess*>(p.get());
    try {
      // Declared inside the try block, so unwinding destroys it before the handler is entered. No
      // exception is current at that moment, which is why the expected text is a general one and
      // not "Parse failed".
      Ref<IQZProgressTrackerProcessSession> session;
      obj->CreateSession(session, autoError);
      session->StartProcess(3);
      CreateError("Parse failed")->Raise();
    } catch (...) {
    }
    std::string msg;
    if (autoError) {
      EXPECT_EQ(p->GetStatus(), ptpsError);
      EXPECT_TRUE(p->GetErrorDetails(msg, false));
      EXPECT_EQ(msg, "Process terminated by an exception");
      EXPECT_FALSE(p->GetState().IsChildError);
    } else {
      // Without the automatic error the same unwinding leaves no error on the process.
      EXPECT_NE(p->GetStatus(), ptpsError);
      EXPECT_FALSE(p->GetErrorDetails(msg, false));
    }
  }
  // Released normally, also inside a destructor that runs while unwinding, it marks nothing.
  auto p = NewProcess();
  auto* obj = dynamic_cast<TQZProgressTrackerProcess*>(p.get());
  // Its destructor runs during unwinding, yet the session is both created and released normally
  // inside it. An exception is in flight at both moments, so merely testing for one would wrongly
  // mark the process as failed.
  struct TScope {
    TQZProgressTrackerProcess* Obj;
    ~TScope() {
      Ref<IQZProgressTrackerProcessSession> session;
      Obj->CreateSession(session, true);
      session->StartProcess(1);
    }
  };
  try {
    TScope scope{obj};
    CreateError("elsewhere")->Raise();
  } catch (...) {
  }
  EXPECT_NE(p->GetStatus(), ptpsError);
}

TEST_F(ProgressProcessTest, SessionChildRequestFirstReturnsTheSessionItself) {
  // The empty caption leaves room for the caption given with the first child request to show on
  // the process.
  auto p = NewProcess("");
  Ref<IQZProgressTrackerProcessSession> session;
  dynamic_cast<TQZProgressTrackerProcess*>(p.get())->CreateSession(session, false);
  Ref<IQZProgressTrackerProcess> own;
  session->CreateChildProcess(own, "Own work", 0, nullptr);
  // Both sides are brought to IUnknown because the pointers have different interface types; equal
  // IUnknown pointers mean the same object.
  EXPECT_EQ(static_cast<IUnknown*>(own.get()),
            static_cast<IUnknown*>(static_cast<IQZProgressTrackerProcess*>(session.get())));
  EXPECT_EQ(p->get_Caption(), "Own work");
  own->StartProcess(1);
  own->Complete(kNoStatuses);
  Ref<IQZProgressTrackerProcess> second;
  // The session's own work is already used, so this request needs a real second child. The earlier
  // work becomes the first child, keeping its caption, and the process now has two.
  session->CreateChildProcess(second, "Second", 0, nullptr);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  p->GetChildProcesses(children);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->get_Caption(), "Own work");
  EXPECT_TRUE(second->HasAncestor(p.get()));
}

TEST_F(ProgressProcessTest, SmartSegmentWindow) {
  struct Case {
    int Children, Completed, Count;
    bool Smart;
    int First, Size;
  };
  // With 120 of 200 completed the window starts ten before the first unfinished child: 120 - 10 =
  // 110. When all are completed it is held back to 200 - 50 = 150 so that it stays full. Without
  // the smart choice it starts at 0, and a count of -1 or one above the number of children takes
  // them all.
  const Case cases[] = {{200, 120, 50, true, 110, 50},
                        {200, 200, 50, true, 150, 50},
                        {200, 120, 50, false, 0, 50},
                        {30, 0, 50, true, 0, 30},
                        {30, 5, -1, true, 0, 30}};
  for (const Case& c : cases) {
    std::vector<TQZProgressTrackerProcessStatus> st(static_cast<size_t>(c.Children),
                                                    ptpsProcessing);
    for (int i = 0; i < c.Completed; ++i) st[static_cast<size_t>(i)] = ptpsCompleted;
    int32_t n = 0;
    EXPECT_EQ(SmartSelectWindowStart(st, c.Count, c.Smart, n), c.First) << c.Children;
    EXPECT_EQ(n, c.Size);
  }
  // The same through the control interface, with the index error of the list.
  auto p = NewProcess();
  for (int i = 0; i < 60; ++i) Child(p)->Complete(kNoStatuses);
  // All 60 are completed, so the window of 50 starts at index 60 - 50 = 10. Its first item is the
  // eleventh child, number 1.11.
  auto seg =
      dynamic_cast<TQZProgressTrackerProcess*>(p.get())->GetChildProcessControlListSmartSelect();
  EXPECT_EQ(seg->get_TotalCount(), 60);
  EXPECT_EQ(seg->get_Count(), 50);
  EXPECT_EQ(seg->getItem(0)->get_Number(), "1.11");
  try {
    // Valid indexes run from 0 to 49, so 50 is the first one outside.
    seg->getItem(50);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Index value 50 of \"Items\" parameter is out of [0; 49] range");
  }
}

TEST_F(ProgressProcessTest, FindProcessByWorkItemLooksIntoChildrenOnlyWhenRecursive) {
  // Static because the source below is a lambda without captures. It must be emptied before the
  // test ends, or it would hold the object until the program exits.
  static Ref<IUnknown> sItem;
  Ref<IUnknown> topItem(Make<TQZInterfacedObject>().get());
  Ref<IUnknown> childItem(Make<TQZInterfacedObject>().get());
  // A process takes its work item from this source when it is created, so changing sItem between
  // the two creations gives parent and child different items. The previous source is put back
  // because it is shared beyond this test.
  auto old = SetCurrentWorkItemSource([] { return sItem; });
  sItem = topItem;
  auto p = NewProcess();
  sItem = childItem;
  auto c = Child(p);
  sItem = nullptr;
  SetCurrentWorkItemSource(old);

  // The lookup returns a control interface while the tests hold process interfaces, so object
  // identity is compared, not pointers. An empty result counts as no match.
  auto same = [](const Ref<IQZProgressTrackerProcessControl>& found,
                 const Ref<IQZProgressTrackerProcess>& expected) {
    return found && SameInterfaceInstance(found.get(), expected.get());
  };
  EXPECT_TRUE(same(tracker->FindProcessByWorkItem(topItem.get(), false), p));
  EXPECT_TRUE(same(tracker->FindProcessByWorkItem(topItem.get(), true), p));
  EXPECT_FALSE(tracker->FindProcessByWorkItem(childItem.get(), false));
  EXPECT_TRUE(same(tracker->FindProcessByWorkItem(childItem.get(), true), c));
  Ref<IUnknown> unknown(Make<TQZInterfacedObject>().get());
  EXPECT_FALSE(tracker->FindProcessByWorkItem(unknown.get(), true));
  EXPECT_FALSE(tracker->FindProcessByWorkItem(nullptr, true));
  c->Complete(kNoStatuses);
  p->Complete(kNoStatuses);
}

TEST_F(ProgressProcessTest, FindChildByWorkItemAndTheProcessOutlivesItsTracker) {
  static Ref<IUnknown> item;
  item = Ref<IUnknown>(Make<TQZInterfacedObject>().get());
  auto old = SetCurrentWorkItemSource([] { return item; });
  // Parent and child are created under the same item, so the child lookup and the non-recursive
  // tracker lookup can both succeed with it.
  auto p = NewProcess();
  auto c = Child(p);
  SetCurrentWorkItemSource(old);
  auto* obj = dynamic_cast<TQZProgressTrackerProcess*>(p.get());
  EXPECT_TRUE(obj->FindChildProcessByWorkItem(item.get()));
  EXPECT_TRUE(tracker->FindProcessByWorkItem(item.get(), false));
  c->Complete(kNoStatuses);
  EXPECT_FALSE(c->get_WorkItem());  // released when terminated
  item = nullptr;

  // The client still holds the process after the tracker is gone.
  tracker.reset();
  tracker = NewOwned<TQZProgressTracker>(0);
  // Both calls must return without raising although the tracker is gone; an exception escaping
  // here would fail the test.
  p->StartProcess(1);
  p->Complete(kNoStatuses);
  EXPECT_TRUE(IsDisposed(p.get()));  // discarded: answers as disposed
}

}  // namespace
}  // namespace qz
