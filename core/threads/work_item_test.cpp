/*
 * Checks the work item contract with GoogleTest: waiting, raising a task's failure, subscribing to
 * its end, waiting for several items, and what becomes of queued items when their pool goes. The
 * WorkItemTest cases each get a fresh two-thread pool and steer it with a gate: tasks blocked on
 * the gate hold workers, so later tasks stay queued until the gate opens. Locals captured by
 * reference must outlive their tasks, so a test opens its gate and waits before returning. The
 * remaining tests run values through execution contexts, using threads of their own or the
 * queueing functions, and look up extensions through small fake objects.
 */
#include "core/threads/work_item.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/events/delegates.h"
#include "core/threads/execution_context.h"
#include "core/threads/thread_pool.h"

namespace qz {
namespace {

struct IQZTestCaption : IUnknown {
  QZ_INTERFACE(IQZTestCaption, IUnknown, "{0D7E3A51-2C9B-4F6E-8A41-5B2C7D9E0F13}", "QZ_Tests")
  virtual std::string Text() = 0;
};
// No object in these tests answers this interface, so it stands for the lookup that misses.
struct IQZTestOther : IUnknown {
  QZ_INTERFACE(IQZTestOther, IUnknown, "{0D7E3A51-2C9B-4F6E-8A41-5B2C7D9E0F14}", "QZ_Tests")
};

// A one-way latch: once opened it stays open, so one Open releases every waiter, and a task that
// reaches Wait later passes straight through.
class TGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> l(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(fLock);
    // The predicate covers both a spurious wake-up and an Open that came before the wait; without
    // it a late waiter would block for good.
    fChanged.wait(l, [this] { return fOpen; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
};

// A notify delegate counting its calls and the threads it ran in.
class TCountingDelegate : public TQZImplements<TQZCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TCountingDelegate, TQZCustomInterfacedObject)

 public:
  void Invoke() override {
    // Stored before the counter goes up. A test that polls Calls until it is non-zero may then
    // read Thread, which is not atomic itself.
    Thread = std::this_thread::get_id();
    ++Calls;
  }
  std::atomic<int> Calls{0};
  std::thread::id Thread;
};

class TBoolDelegate : public TQZImplements<TQZCustomInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TBoolDelegate, TQZCustomInterfacedObject)

 public:
  void Invoke(bool value) override {
    Value = value;
    ++Calls;
  }
  // Plain fields are enough because this delegate is only given to items that have already
  // finished, which call it in the subscribing thread.
  int Calls = 0;
  bool Value = false;
};

class WorkItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TQZThreadPoolOptions o;
    // The tests count on exactly two workers: two gated tasks occupy both, and a third task stays
    // queued.
    o.Threads = 2;
    o.ProcessorCount = 1;
    o.ManualManager = true;
    o.SampleCpuUsage = [] { return 50; };
    o.Destroying = [this] {
      if (fOnDestroying) fOnDestroying();
    };
    fPool = std::make_unique<TQZThreadPool>(o);
  }
  Ref<IQZWorkItem> Queue(TQZProc proc, TQZQueueMode mode = qmQueued) {
    return fPool->QueueExecutable(std::move(proc), mode);
  }
  static TQZProc Failing(std::string message) {
    return [message] { throw EQZException(message); };
  }
  std::unique_ptr<TQZThreadPool> fPool;
  std::function<void()> fOnDestroying;  // called when the pool's destruction has begun
};

const std::string kPoolDeleted =
    "The task cannot be completed because the thread pool containing it has been deleted";

TEST_F(WorkItemTest, ZeroTimeoutPollsAndFinishedItemsSignal) {
  TGate gate;
  Ref<IQZWorkItem> item = Queue([&] { gate.Wait(); });
  // A zero timeout only polls. The closed gate keeps the task from finishing, so the result is the
  // same whether a worker has picked it up yet or not.
  EXPECT_EQ(item->WaitFor(0), wrTimeout);
  EXPECT_FALSE(item->get_Finished());
  gate.Open();
  EXPECT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
  EXPECT_EQ(item->WaitFor(0), wrSignaled);
  EXPECT_TRUE(item->get_Started());
  EXPECT_FALSE(item->get_Failed());
}

TEST_F(WorkItemTest, ATaskWaitingForItselfRaises) {
  for (TQZQueueMode mode : {qmQueued, qmImmediate}) {
    std::string message;
    Ref<IQZWorkItem> item = Queue(
        [&] {
          try {
            // In the immediate case the task runs in the test's thread, where there is no current
            // item. The wrError branch is taken, nothing is raised and message stays empty.
            GetCurrentWorkItem() ? GetCurrentWorkItem()->WaitFor(kWaitInfinite) : wrError;
          } catch (const EQZException& e) {
            message = e.Message();
          }
        },
        mode);
    // The task writes message through a reference, so it must have ended before message is read or
    // goes out of scope.
    item->WaitFor(kWaitInfinite);
    if (mode == qmQueued) {
      EXPECT_EQ(message, "Failed to wait for completion of the same task inside the task");
    } else {
      EXPECT_EQ(message, "");  // not on a worker: no current item
    }
  }
}

TEST_F(WorkItemTest, AnInlineRunTaskWaitingForItsOuterTaskRaisesInsteadOfHanging) {
  TGate gate;
  std::vector<Ref<IQZWorkItem>> blockers{Queue([&] { gate.Wait(); }), Queue([&] { gate.Wait(); })};
  // Both lambdas capture these by reference. outer is still nil when inner is queued, but the
  // blockers keep inner from running until outer has been assigned.
  Ref<IQZWorkItem> outer, inner;
  std::string message;
  inner = Queue([&] {
    try {
      outer->WaitFor(kWaitInfinite);
    } catch (const EQZException& e) {
      message = e.Message();
    }
  });
  outer = Queue([&] { inner->WaitFor(kWaitInfinite); });
  // Both are queued behind the blockers; this thread runs outer, which runs inner.
  EXPECT_EQ(outer->WaitFor(kWaitInfinite), wrSignaled);
  // inner ran on top of outer in the same thread, so its wait could never end: outer cannot finish
  // before inner returns.
  EXPECT_EQ(message, "Failed to wait for completion of the same task inside the task");
  gate.Open();
  WaitForAll(blockers);
}

TEST_F(WorkItemTest, InfiniteWaitRunsAStillQueuedTaskInTheWaitingThread) {
  TGate gate;
  std::vector<Ref<IQZWorkItem>> blockers{Queue([&] { gate.Wait(); }), Queue([&] { gate.Wait(); })};
  std::thread::id ran;
  Ref<IQZWorkItem> item = Queue([&] { ran = std::this_thread::get_id(); });
  // Not a race: both workers are held by the closed gate.
  EXPECT_FALSE(item->get_Started());
  // The gate is still closed here, so this wait can only end if the waiting thread takes the item
  // back from the queue and runs it itself.
  EXPECT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
  EXPECT_EQ(ran, std::this_thread::get_id());
  EXPECT_TRUE(item->get_Started());
  gate.Open();
  EXPECT_EQ(WaitForAll(blockers), wrSignaled);
}

TEST_F(WorkItemTest, TheExceptionIsRaisedOnceAndOnlyAfterAWaitThatDidNotTimeOut) {
  Ref<IQZWorkItem> item = Queue(Failing("boom"));
  try {
    item->WaitForAndRaise(kWaitInfinite);
    // FAIL records the failure and returns from the test; it does not go through the catch below.
    FAIL() << "no exception";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "boom");
  }
  EXPECT_TRUE(item->get_Failed());
  // The first raise used up the exception. The item still reports Failed, but there is nothing
  // left to raise, here or in a second WaitForAndRaise.
  EXPECT_NO_THROW(item->RaiseException());
  EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));

  Ref<IQZWorkItem> again = Queue(Failing("twice"));
  // A plain WaitFor leaves the exception in the item, so the next RaiseException still finds it.
  again->WaitFor(kWaitInfinite);
  EXPECT_THROW(again->RaiseException(), EQZException);
  EXPECT_NO_THROW(again->RaiseException());
}

TEST_F(WorkItemTest, ContinueWithCallsEachSubscriberOnce) {
  // On a finished item: at once, in the calling thread.
  Ref<IQZWorkItem> done = Queue([] {}, qmImmediate);
  auto now = Make<TCountingDelegate>();
  Ref<IQZDelegateConnectionCookie> cookie;
  done->ContinueWith(now.get(), cookie);
  EXPECT_EQ(now->Calls.load(), 1);
  EXPECT_EQ(now->Thread, std::this_thread::get_id());
  EXPECT_TRUE(cookie);

  // On a running item: in the worker that finishes it.
  TGate gate;
  std::thread::id worker;
  Ref<IQZWorkItem> running = Queue([&] {
    worker = std::this_thread::get_id();
    gate.Wait();
  });
  auto later = Make<TCountingDelegate>();
  Ref<IQZDelegateConnectionCookie> cookie2;
  running->ContinueWith(later.get(), cookie2);
  // The closed gate guarantees that the task has not ended, so a call at this point would be
  // premature.
  EXPECT_EQ(later->Calls.load(), 0);
  gate.Open();
  // The end of this wait does not promise that the subscriber has already been called, hence the
  // polling that follows.
  running->WaitFor(kWaitInfinite);
  while (later->Calls.load() == 0) std::this_thread::yield();
  EXPECT_EQ(later->Thread, worker);

  // Racing the end of the task: never twice, never not at all.
  for (int i = 0; i < 300; ++i) {
    // Started at once with an empty body, the task may end before, during or after the
    // subscription below. Repeating it gives the different interleavings a chance to occur.
    Ref<IQZWorkItem> item = Queue([] {}, qmStart);
    auto d = Make<TCountingDelegate>();
    Ref<IQZDelegateConnectionCookie> c;
    item->ContinueWith(d.get(), c);
    item->WaitFor(kWaitInfinite);
    while (d->Calls.load() == 0) std::this_thread::yield();
    // Gives a wrong second call a chance to show up before the count is checked.
    std::this_thread::yield();
    EXPECT_EQ(d->Calls.load(), 1) << i;
  }
  EXPECT_EQ(later->Calls.load(), 1);
}

TEST_F(WorkItemTest, ContinueWithExReportsSuccess) {
  for (bool fail : {false, true}) {
    // The explicit TQZProc gives both branches of the conditional the same type; a bare lambda
    // would not match what Failing returns.
    Ref<IQZWorkItem> item = Queue(fail ? Failing("x") : TQZProc([] {}), qmImmediate);
    auto d = Make<TBoolDelegate>();
    Ref<IQZDelegateConnectionCookie> cookie;
    item->ContinueWithEx(d.get(), cookie);
    EXPECT_EQ(d->Calls, 1);
    EXPECT_EQ(d->Value, !fail);
  }
}

TEST_F(WorkItemTest, SubscribersRunOutsideTheItemLock) {
  // A subscriber that subscribes again to the same item and waits on it must not deadlock.
  TGate gate;
  Ref<IQZWorkItem> item = Queue([&] { gate.Wait(); });
  auto inner = Make<TCountingDelegate>();
  std::atomic<bool> reentered{false};
  struct TReentrant : TQZImplements<TQZCustomInterfacedObject, IQZNotifyDelegate> {
    QZ_CLASS(TReentrant, TQZCustomInterfacedObject)

   public:
    // Raw pointers: the test's own references keep the item and the next delegate alive until the
    // flag has been seen.
    IQZWorkItem* Item = nullptr;
    IQZNotifyDelegate* Next = nullptr;
    std::atomic<bool>* Done = nullptr;
    void Invoke() override {
      Ref<IQZDelegateConnectionCookie> c;
      // The item has finished by the time its subscribers run, so this nested subscription calls
      // Next at once. If subscribers were called under the item's lock, this call would block on
      // it.
      Item->ContinueWith(Next, c);
      Item->WaitFor(kWaitInfinite);
      *Done = true;
    }
  };
  auto outer = Make<TReentrant>();
  outer->Item = item.get();
  outer->Next = inner.get();
  outer->Done = &reentered;
  Ref<IQZDelegateConnectionCookie> cookie;
  item->ContinueWith(outer.get(), cookie);
  gate.Open();
  // The worker may still be inside Invoke after this. The loop below waits for the flag, which
  // Invoke sets last, before inner's count is read.
  item->WaitFor(kWaitInfinite);
  while (!reentered.load()) std::this_thread::yield();
  EXPECT_EQ(inner->Calls.load(), 1);
}

TEST_F(WorkItemTest, RaiseExceptionDelegateReRaisesInTheSubscriber) {
  Ref<IQZWorkItem> item = Queue(Failing("late"), qmImmediate);
  Ref<IQZNotifyDelegate> d = CreateRaiseExceptionDelegate(item.get());
  Ref<IQZDelegateConnectionCookie> cookie;
  // The item has already finished, so the delegate runs inside ContinueWith and the exception
  // comes out of that call.
  EXPECT_THROW(item->ContinueWith(d.get(), cookie), EQZException);
}

TEST_F(WorkItemTest, WaitForAllAndRaiseReportsFailuresAsSpecified) {
  // One failure: the item's own exception.
  {
    std::vector<Ref<IQZWorkItem>> items{Queue([] {}), Queue(Failing("only")), Queue([] {})};
    try {
      WaitForAllAndRaise(items);
      FAIL() << "no exception";
    } catch (const EQZAggregateException&) {
      FAIL() << "a single failure is not aggregated";
    } catch (const EQZException& e) {
      EXPECT_EQ(e.Message(), "only");
    }
  }
  // Two failures: the aggregate with both.
  {
    std::vector<Ref<IQZWorkItem>> items{Queue(Failing("a")), Queue([] {}), Queue(Failing("b"))};
    try {
      WaitForAllAndRaise(items);
      FAIL() << "no exception";
    } catch (const EQZAggregateException& e) {
      EXPECT_EQ(e.Message(), "One or several subtasks failed");
      // An ASSERT rather than an EXPECT, so that a wrong size ends the test before the indexing
      // below goes out of range.
      ASSERT_EQ(e.Items().size(), 2u);
      EXPECT_EQ(e.Items()[0]->Message(), "a");
      // The successful item in the middle leaves no gap: failures of items 0 and 2 become entries
      // 0 and 1, in item order.
      EXPECT_EQ(e.Items()[1]->Message(), "b");
    }
  }
  // A nil entry.
  for (bool withFailure : {false, true}) {
    // The nil entry counts as a failure of its own. Next to a failing task that makes two, so the
    // aggregate is raised; next to a successful one it is the only failure and is raised as
    // itself.
    std::vector<Ref<IQZWorkItem>> items{Queue(withFailure ? Failing("c") : TQZProc([] {})),
                                        nullptr};
    items[0]->WaitFor(kWaitInfinite);
    try {
      WaitForAllAndRaise(items);
      FAIL() << "no exception";
    } catch (const EQZAggregateException& e) {
      ASSERT_TRUE(withFailure);
      ASSERT_EQ(e.Items().size(), 2u);
      EXPECT_EQ(e.Items()[0]->Message(), "c");
      EXPECT_EQ(e.Items()[1]->Message(), "Reference to task object not initialized");
    } catch (const EQZException& e) {
      EXPECT_FALSE(withFailure);
      EXPECT_EQ(e.Message(), "Reference to task object not initialized");
    }
  }
  // Nothing failed.
  std::vector<Ref<IQZWorkItem>> ok{Queue([] {}), Queue([] {})};
  EXPECT_EQ(WaitForAllAndRaise(ok), wrSignaled);
  // Without the raising variant, a nil entry is reported by the result alone.
  EXPECT_EQ(WaitForAll(std::vector<Ref<IQZWorkItem>>{nullptr}), wrError);
}

TEST_F(WorkItemTest, WaitForAllTimesOutOnABlockedItem) {
  TGate gate;
  std::vector<Ref<IQZWorkItem>> items{Queue([&] { gate.Wait(); })};
  EXPECT_EQ(WaitForAll(items, 20), wrTimeout);
  // A time-out is returned as a result, not raised.
  EXPECT_EQ(WaitForAllAndRaise(items, 20), wrTimeout);
  gate.Open();
  EXPECT_EQ(WaitForAll(items, kWaitInfinite), wrSignaled);
}

TEST_F(WorkItemTest, WaitForAnyFindsTheFirstFinishedItem) {
  EXPECT_EQ(WaitForAny({}), -1);
  TGate gate;
  Ref<IQZWorkItem> blocked = Queue([&] { gate.Wait(); });
  Ref<IQZWorkItem> done = Queue([] {}, qmImmediate);
  std::vector<Ref<IQZWorkItem>> withNil{blocked, nullptr};
  // The nil entry decides the answer at once, although the valid item before it is still blocked.
  EXPECT_EQ(WaitForAny(withNil), -1);
  std::vector<Ref<IQZWorkItem>> items{blocked, done};
  EXPECT_EQ(WaitForAny(items), 1);
  // None started: the first is started on a worker.
  Ref<IQZWorkItem> blocked2 = Queue([&] { gate.Wait(); });
  Ref<IQZWorkItem> q1 = Queue([] {});
  Ref<IQZWorkItem> q2 = Queue([&] { gate.Wait(); });
  std::vector<Ref<IQZWorkItem>> queued{q1, q2};
  // blocked and blocked2 hold both workers, yet q1 gets to run because the wait starts it. q2
  // cannot be the answer, since it would block on the closed gate.
  EXPECT_EQ(WaitForAny(queued), 0);
  gate.Open();
  // Everything that captured the gate must end before the gate goes out of scope.
  std::vector<Ref<IQZWorkItem>> all{blocked, blocked2, q2};
  EXPECT_EQ(WaitForAll(all), wrSignaled);
}

TEST_F(WorkItemTest, WaitForAnyOnItemsOfADeletedPoolRaises) {
  TGate gate;
  std::vector<Ref<IQZWorkItem>> blockers{Queue([&] { gate.Wait(); }), Queue([&] { gate.Wait(); })};
  std::vector<Ref<IQZWorkItem>> queued{Queue([] {}), Queue([] {})};
  // The blockers end only once the destruction has begun, so no worker takes the queued
  // items first.
  fOnDestroying = [&] { gate.Open(); };
  // Destroying the pool runs the hook, which opens the gate and lets the blockers end. The two
  // queued items outlive the pool through the references held here.
  fPool.reset();
  EXPECT_FALSE(queued[0]->get_Started());
  EXPECT_FALSE(queued[1]->get_Started());
  try {
    WaitForAny(queued);
    FAIL() << "no exception";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), kPoolDeleted);
  }
}

// ---------------------------------------------------------------------------------------
// Execution-context values

constexpr TGUID kKeyA = Guid("{6B1D43A0-35B5-4E63-9B0C-1C1F3F0B6A01}");
constexpr TGUID kKeyB = Guid("{6B1D43A0-35B5-4E63-9B0C-1C1F3F0B6A02}");

// Only the identity of a value matters: the tests compare references, so a bare object will do.
Ref<IUnknown> NewValue() {
  Ref<TQZInterfacedObject> v = Make<TQZInterfacedObject>();
  return Ref<IUnknown>(static_cast<IUnknown*>(v.get()));
}

Ref<IUnknown> Lookup(const TGUID& key) {
  Ref<IUnknown> v;
  TryFindContextValue(key, v);
  return v;
}

TEST(ContextValues, OnAThreadWithoutContextTheRunCreatesAndEndsOne) {
  Ref<IUnknown> a = NewValue(), b = NewValue();
  // A new thread starts without an execution context, whatever earlier tests left on the main
  // thread.
  std::thread([&] {
    std::vector<TGUID> keys{kKeyA, kKeyB};
    std::vector<Ref<IUnknown>> values{a, b};
    bool seen = false;
    RunWithContextValues(keys, values, [&] { seen = Lookup(kKeyA) == a && Lookup(kKeyB) == b; });
    EXPECT_TRUE(seen);
    EXPECT_FALSE(FindCurrentExecutionContext());
    EXPECT_THROW(RunWithContextValues(keys, values, [] { throw EQZException("x"); }), EQZException);
    // The context created for the run must also be gone when the procedure raised.
    EXPECT_FALSE(FindCurrentExecutionContext());
  }).join();
}

TEST(ContextValues, OnAThreadWithContextThePushedValuesArePoppedAfterwards) {
  Ref<IUnknown> outer = NewValue(), inner = NewValue();
  std::thread([&] {
    Ref<IQZExecutionContext> ctx = GetCurrentExecutionContext();
    // The run pushes inner under the same key, so the lookup gives inner during the run and outer
    // again after it.
    ctx->Push(kKeyA, outer.get());
    std::vector<TGUID> keys{kKeyA};
    std::vector<Ref<IUnknown>> values{inner};
    Ref<IUnknown> during;
    EXPECT_THROW(RunWithContextValues(keys, values,
                                      [&] {
                                        // Kept in a local and compared after the run, because the
                                        // procedure leaves by an exception.
                                        during = Lookup(kKeyA);
                                        throw EQZException("x");
                                      }),
                 EQZException);
    EXPECT_EQ(during, inner);
    EXPECT_EQ(Lookup(kKeyA), outer);
    ctx->Pop(kKeyA);
  }).join();
}

TEST(ContextValues, QueuedMethodsSeeTheGivenValuesOrTheCallersSnapshot) {
  // Static because TTask's functions are plain functions called with a null data pointer: they
  // have no captures, and a local class cannot use the automatic variables around it.
  static Ref<IUnknown> sSeen;
  struct TTask {
    static void Look(void*) { sSeen = Lookup(kKeyA); }
    static void LookArgs(void*, std::span<const TVarRec> args) {
      // Wrong arguments give nil, so an argument lost on the way fails the same comparison as a
      // missing context value.
      sSeen = args.size() == 1 && args[0].AsInteger() == 7 ? Lookup(kKeyA) : nullptr;
    }
    static void Fail(void*) { throw EQZException("failed with values"); }
  };
  Ref<IUnknown> v = NewValue();
  Ref<IQZWorkItem> item =
      QueueWithContext(TQZNotifyMethod{&TTask::Look, nullptr}, {kKeyA}, {v}, qmQueued);
  item->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(sSeen, v);

  Ref<IQZWorkItem> failing =
      QueueWithContext(TQZNotifyMethod{&TTask::Fail, nullptr}, {kKeyA}, {v}, qmQueued);
  EXPECT_THROW(failing->WaitForAndRaise(kWaitInfinite), EQZException);

  // The caller's current context travels as a snapshot.
  TQZContextValueGuard guard(kKeyA, v.get());
  // Cleared before each run; otherwise the value left by the previous case would satisfy the check
  // even if the task found nothing.
  sSeen = nullptr;
  QueueWithCurrentContext(TQZNotifyMethod{&TTask::Look, nullptr}, qmStart)
      ->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(sSeen, v);
  sSeen = nullptr;
  QueueWithCurrentContextEx(TQZArgsMethod{&TTask::LookArgs, nullptr}, TArgs{7}, qmQueued)
      ->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(sSeen, v);
  sSeen = nullptr;
  // No wait is needed: the immediate mode runs the method before the call returns.
  QueueWithCurrentContext(TQZNotifyMethod{&TTask::Look, nullptr}, qmImmediate);
  EXPECT_EQ(sSeen, v);
  // Drops the reference, which the static would otherwise hold until the program exits.
  sSeen = nullptr;
}

// ---------------------------------------------------------------------------------------
// Extensions by interface

// Answers one interface by handing out another object (an extension list or an extension).
class TAnswering : public TQZInterfacedObject {
  QZ_CLASS(TAnswering, TQZInterfacedObject)

 public:
  TAnswering(const TGUID& iid, IUnknown* answer) : fIid(iid), fAnswer(answer) {}

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (iid == fIid) {
      // An object set up with a nil answer denies the interface rather than returning success with
      // a nil pointer.
      if (!fAnswer) return E_NOINTERFACE;
      // By COM rules the caller receives a reference of its own and will release it.
      fAnswer->AddRef();
      *obj = fAnswer.get();
      return S_OK;
    }
    return TQZInterfacedObject::DoQueryInterface(iid, obj);
  }

 private:
  TGUID fIid;
  Ref<IUnknown> fAnswer;
};

class TCaptionExtension : public TQZImplements<TQZInterfacedObject, IQZTestCaption> {
  QZ_CLASS(TCaptionExtension, TQZInterfacedObject)

 public:
  std::string Text() override { return "extension"; }
};

TEST(Extensions, TryGetAndGetExtensionGoThroughTheExtensionList) {
  auto extension = Make<TCaptionExtension>();
  // The cast goes through IQZTestCaption on purpose. TAnswering hands this very pointer out as the
  // answer for that interface, so it must be the IUnknown part of IQZTestCaption and not that of
  // another base.
  IUnknown* extUnknown = static_cast<IQZTestCaption*>(extension.get());
  auto list = Make<TAnswering>(IQZTestCaption::IID, extUnknown);
  auto extendable = Make<TAnswering>(kExtensionListIID, static_cast<IUnknown*>(list.get()));
  IUnknown* target = static_cast<IUnknown*>(extendable.get());

  Ref<IQZTestCaption> found;
  EXPECT_TRUE(TryGetExtension(target, found));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Text(), "extension");
  EXPECT_EQ(GetExtension<IQZTestCaption>(target)->Text(), "extension");

  const std::string missing =
      "Interface with {0D7E3A51-2C9B-4F6E-8A41-5B2C7D9E0F14} identifier not supported by the "
      "object";
  Ref<IQZTestOther> other;
  EXPECT_FALSE(TryGetExtension(target, other));
  EXPECT_FALSE(other);
  try {
    GetExtension<IQZTestOther>(target);
    FAIL() << "no exception";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), missing);
  }
  // No list, and nil.
  IUnknown* noList = static_cast<IUnknown*>(list.get());
  EXPECT_FALSE(TryGetExtension(noList, found));
  // A miss also clears the caller's reference: found still held the extension from the successful
  // lookup above.
  EXPECT_FALSE(found);
  EXPECT_FALSE(TryGetExtension(nullptr, found));
  EXPECT_THROW(GetExtension<IQZTestCaption>(nullptr), EQZException);
}

}  // namespace
}  // namespace qz
