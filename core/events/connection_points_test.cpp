/*
 * Exercises connection points by subscribing small recording sinks, notifying, and comparing the
 * call log, the subscription count and what the cookies answer. The single-threaded tests add or
 * end subscriptions, throw, or free the point from inside a sink call; the threaded ones pin down
 * when Unadvise waits for a running call. The container tests cover lookup by interface and the
 * one-time dispose notification. The closing stress test advises, unadvises, notifies and destroys
 * on several threads, then checks that the count of live sinks is back where it began.
 */
#include "core/events/connection_points.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

// Raised and lowered by the constructors and destructors of TTestSink and TStressSink; TBoolSink
// and TExSink are not counted. It is atomic because sinks are also created and released on worker
// threads. Tests compare it with an earlier reading, not with zero.
std::atomic<int> gLiveSinks{0};

// A notify sink that records its calls in a shared log and may run an action when invoked.
class TTestSink : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TTestSink, TQZInterfacedObject)

 public:
  // A null log makes the sink record nothing. The vector has no lock, so sinks that run at the
  // same time on different threads must not share one.
  TTestSink(std::string name, std::vector<std::string>* log) : fName(std::move(name)), fLog(log) {
    ++gLiveSinks;
  }
  ~TTestSink() override { --gLiveSinks; }
  void Invoke() override {
    if (fLog) fLog->push_back(fName);
    if (fAction) fAction();
  }
  // Runs after the name is logged, so a sink that throws or unsubscribes still leaves its entry.
  // Actions capture test locals by reference and must not run once those locals are gone.
  std::function<void()> fAction;

 private:
  std::string fName;
  std::vector<std::string>* fLog;
};

class TBoolSink : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TBoolSink, TQZInterfacedObject)

 public:
  void Invoke(bool value) override { fValues.push_back(value); }
  std::vector<bool> fValues;
};

class TExSink : public TQZImplements<TQZInterfacedObject, IQZNotifyExDelegate> {
  QZ_CLASS(TExSink, TQZInterfacedObject)

 public:
  void Invoke(IUnknown* sender) override { fSenders.push_back(sender); }
  // Uncounted pointers: enough to compare which sender was passed, but they do not keep it alive.
  std::vector<IUnknown*> fSenders;
};

class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fPoint = NewOwned<TQZNotifyDelegateConnectionPoint>();
    fLiveAtStart = gLiveSinks.load();
  }
  void TearDown() override {
    // Sinks and cookies held by locals of the test body are gone before TearDown runs. Freeing the
    // point drops whatever its subscriptions still hold, so the count has to match the baseline
    // from SetUp. A test that already emptied fPoint passes through here as well.
    fPoint.reset();
    EXPECT_EQ(gLiveSinks.load(), fLiveAtStart) << "a sink was not released";
  }
  Ref<TTestSink> Sink(const std::string& name) { return Make<TTestSink>(name, &fLog); }
  // The caller has to keep the result: dropping the last reference to a cookie ends its
  // subscription. The cast selects the overload that takes a notify delegate.
  Ref<IQZDelegateConnectionCookie> Advise(const Ref<TTestSink>& s) {
    return fPoint->Advise(static_cast<IQZNotifyDelegate*>(s.get()));
  }

  Owned<TQZNotifyDelegateConnectionPoint> fPoint;
  std::vector<std::string> fLog;
  int fLiveAtStart = 0;
};

TEST_F(ConnectionPointTest, NotifiesInSubscriptionOrder) {
  auto a = Sink("A"), b = Sink("B"), c = Sink("C");
  auto ca = Advise(a), cb = Advise(b), cc = Advise(c);
  fPoint->Notify();
  fPoint->Notify();
  EXPECT_EQ(fLog, (std::vector<std::string>{"A", "B", "C", "A", "B", "C"}));
  EXPECT_EQ(fPoint->SubscriptionCount(), 3);
}

TEST_F(ConnectionPointTest, SinkUnsubscribesItselfDuringNotification) {
  auto a = Sink("A"), c = Sink("C");
  auto ca = Advise(a);
  // Declared outside the block because the action reaches it by reference after b is gone. When
  // the block ends, the subscription alone keeps B's sink alive, so unsubscribing is what lets it
  // be destroyed.
  Ref<IQZDelegateConnectionCookie> cb;
  {
    auto b = Sink("B");
    cb = Advise(b);
    b->fAction = [&] { cb->Unadvise(); };
  }
  auto cc = Advise(c);
  // Three sinks of this test are alive here. B ends its own subscription during the pass, C is
  // still reached, and afterwards two are left.
  const int liveBefore = gLiveSinks.load();
  fPoint->Notify();
  EXPECT_EQ(fLog, (std::vector<std::string>{"A", "B", "C"}));
  // B's sink went once the notification had passed it.
  EXPECT_EQ(gLiveSinks.load(), liveBefore - 1);
  EXPECT_FALSE(cb->get_Sink());
  EXPECT_FALSE(cb->get_Owner());
  fLog.clear();
  fPoint->Notify();
  EXPECT_EQ(fLog, (std::vector<std::string>{"A", "C"}));
  cb->Unadvise();  // a second Unadvise is harmless
}

TEST_F(ConnectionPointTest, SinkUnsubscribesAnotherDuringNotification) {
  auto a = Sink("A"), b = Sink("B"), c = Sink("C");
  auto ca = Advise(a), cb = Advise(b), cc = Advise(c);
  // C comes after A and has not been called yet when its subscription ends, so the same pass skips
  // it. The log stops at A, B, and two of the three subscriptions remain.
  a->fAction = [&] { cc->Unadvise(); };
  fPoint->Notify();
  EXPECT_EQ(fLog, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(fPoint->SubscriptionCount(), 2);
}

TEST_F(ConnectionPointTest, SubscriptionAddedDuringNotificationIsReached) {
  auto a = Sink("A"), late = Sink("Late");
  auto ca = Advise(a);
  Ref<IQZDelegateConnectionCookie> cl;
  a->fAction = [&] {
    // The check keeps a second call of A from advising again, which would replace cl and drop the
    // first subscription. The new entry goes behind A, so the pass already under way still comes
    // to it.
    if (!cl) cl = Advise(late);
  };
  fPoint->Notify();
  EXPECT_EQ(fLog, (std::vector<std::string>{"A", "Late"}));
}

TEST_F(ConnectionPointTest, ReleasingTheCookieUnsubscribesAtOnce) {
  auto a = Sink("A");
  auto ca = Advise(a);
  // Dropping the test's own reference leaves the count alone, because the subscription holds the
  // sink. Dropping the cookie then ends the subscription and lowers the count by one, with no
  // Notify needed in between.
  const int live = gLiveSinks.load();
  a = nullptr;
  EXPECT_EQ(gLiveSinks.load(), live) << "the subscription keeps the sink";
  ca = nullptr;
  EXPECT_EQ(gLiveSinks.load(), live - 1);
  EXPECT_EQ(fPoint->SubscriptionCount(), 0);
  fPoint->Notify();
  EXPECT_TRUE(fLog.empty());
}

TEST_F(ConnectionPointTest, CookieAnswersOwnerSinkAndDelegate) {
  auto a = Sink("A");
  auto ca = Advise(a);
  Ref<IUnknown> owner = ca->get_Owner();
  ASSERT_TRUE(owner);
  // The two sides are pointers to different interfaces of one object, so identity is decided by
  // SameInstance and not by comparing addresses.
  EXPECT_TRUE(SameInstance(owner.get(), fPoint->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(ca->get_Sink().get(), static_cast<IQZNotifyDelegate*>(a.get())));
  EXPECT_TRUE(SameInstance(ca->get_Delegate().get(), static_cast<IQZNotifyDelegate*>(a.get())));
  EXPECT_EQ(fPoint->get_ConnectionInterfaceGuid(), IQZNotifyDelegate::IID);
}

TEST_F(ConnectionPointTest, UntypedAdviseQueriesTheSink) {
  // Through IQZConnectionPoint: a sink that supports the notify delegate is accepted...
  auto a = Sink("A");
  // Calls through this pointer see only the untyped Advise, which takes any connection sink and
  // has to find out at run time whether it supports the notify delegate.
  IQZConnectionPoint* cp = fPoint.get();
  Ref<IQZConnectionCookie> ca = cp->Advise(static_cast<IQZConnectionSink*>(a.get()));
  ASSERT_TRUE(ca);
  fPoint->Notify();
  EXPECT_EQ(fLog, std::vector<std::string>{"A"});
  // ...one that does not is refused with the interface error.
  auto wrong = Make<TBoolSink>();
  try {
    cp->Advise(static_cast<IQZConnectionSink*>(wrong.get()));
    // FAIL returns from the test body, so the count check after the block is reached only when
    // Advise threw. The refused sink must leave no entry: the count stays 1, from A.
    FAIL() << "expected an error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Interface with {DE071558-8D4C-476B-9DEA-9C3240246FF5} identifier not supported by "
              "the object");
  }
  EXPECT_EQ(fPoint->SubscriptionCount(), 1);
}

TEST_F(ConnectionPointTest, SinkErrorEndsTheNotification) {
  auto a = Sink("A"), b = Sink("B"), c = Sink("C");
  auto ca = Advise(a), cb = Advise(b), cc = Advise(c);
  // The exception leaves Notify and reaches its caller, so C is not called in this pass.
  // Subscriptions are untouched: the log has two entries while the count is still 3.
  b->fAction = [] { throw EQZException("sink failed"); };
  EXPECT_THROW(fPoint->Notify(), EQZException);
  EXPECT_EQ(fLog, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(fPoint->SubscriptionCount(), 3);
}

TEST_F(ConnectionPointTest, DestroyingThePointReleasesSinksAndLeavesCookiesHarmless) {
  auto a = Sink("A"), b = Sink("B");
  auto ca = Advise(a), cb = Advise(b);
  const int live = gLiveSinks.load();
  // With both local references dropped, only the subscriptions hold the two sinks. Freeing the
  // point therefore lowers the count by 2, although both cookies are still held.
  a = nullptr;
  b = nullptr;
  fPoint.reset();
  EXPECT_EQ(gLiveSinks.load(), live - 2);
  EXPECT_FALSE(ca->get_Owner());
  EXPECT_FALSE(ca->get_Sink());
  // A cookie may outlive its point. Both ways of ending it are tried without one: an explicit
  // Unadvise here, and releasing the last reference for cb.
  ca->Unadvise();
  cb = nullptr;
}

TEST_F(ConnectionPointTest, AdviseOnADisposedPointGivesNoCookie) {
  // An interface reference taken before the reset keeps the object callable, but it does not stop
  // the owner from disposing it. Advise then answers with an empty cookie instead of raising, so
  // callers must test the result.
  Ref<IQZNotifyDelegateConnectionPoint> keep(
      static_cast<IQZNotifyDelegateConnectionPoint*>(fPoint.get()));
  fPoint.reset();
  auto a = Sink("A");
  EXPECT_FALSE(keep->Advise(static_cast<IQZNotifyDelegate*>(a.get())));
}

TEST_F(ConnectionPointTest, UnadviseAllEndsEverySubscription) {
  auto a = Sink("A"), b = Sink("B");
  auto ca = Advise(a), cb = Advise(b);
  // Ends the subscriptions from the point's side while the test still holds both cookies. They
  // turn empty just as after their own Unadvise, and a later Advise on the same point starts with
  // a fresh list.
  fPoint->UnadviseAll();
  EXPECT_EQ(fPoint->SubscriptionCount(), 0);
  EXPECT_FALSE(ca->get_Sink());
  EXPECT_FALSE(cb->get_Owner());
  fPoint->Notify();
  EXPECT_TRUE(fLog.empty());
  ca->Unadvise();  // harmless now
  // The point keeps working.
  auto c = Sink("C");
  auto cc = Advise(c);
  fPoint->Notify();
  EXPECT_EQ(fLog, std::vector<std::string>{"C"});
}

TEST_F(ConnectionPointTest, SinkMayFreeThePointThatCallsIt) {
  auto a = Sink("A"), b = Sink("B");
  auto ca = Advise(a), cb = Advise(b);
  a->fAction = [&] { fPoint.reset(); };
  // Taken beforehand because A's action empties fPoint while Notify is still on the stack. B is
  // subscribed but is not called any more, and both cookies come back empty.
  TQZNotifyDelegateConnectionPoint* point = fPoint.get();
  point->Notify();  // the point goes inside; the notification ends there
  EXPECT_EQ(fLog, std::vector<std::string>{"A"});
  EXPECT_FALSE(ca->get_Sink());
  EXPECT_FALSE(cb->get_Owner());
}

TEST_F(ConnectionPointTest, UnadviseWaitsForACallRunningOnAnotherThread) {
  std::atomic<bool> entered{false}, unadviseStarted{false}, unadviseReturned{false};
  std::atomic<bool> returnedWhileRunning{false};
  auto a = Sink("");
  // Runs on the notifier thread and holds the call open until the main thread is about to
  // unsubscribe. If Unadvise came back while this call was still running, unadviseReturned would
  // be set during the sleep and the last line would catch it.
  a->fAction = [&] {
    entered = true;
    while (!unadviseStarted) std::this_thread::yield();
    // Give Unadvise every chance to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    returnedWhileRunning = unadviseReturned.load();
  };
  // Keeps the sink reachable after a is cleared, so that its action can be reset at the end.
  Ref<TTestSink> held = a;
  auto ca = Advise(a);
  a = nullptr;
  std::thread notifier([&] { fPoint->Notify(); });
  while (!entered) std::this_thread::yield();
  // Has to be set before Unadvise is called. The sink waits for this flag and Unadvise waits for
  // the sink, so the opposite order would hang both threads.
  unadviseStarted = true;
  ca->Unadvise();
  unadviseReturned = true;
  notifier.join();
  EXPECT_FALSE(returnedWhileRunning);
  // A sink unsubscribing itself from inside its call does not wait for itself.
  auto b = Sink("B");
  auto cb = Advise(b);
  // This one runs on the thread that is inside the sink call, where waiting for the call to finish
  // could never end.
  b->fAction = [&] { cb->Unadvise(); };
  // The first Notify logs B, which unsubscribes itself; the second finds no subscription. With the
  // entry from the notifier thread the log holds two.
  fPoint->Notify();
  fPoint->Notify();
  EXPECT_EQ(fLog, (std::vector<std::string>{"", "B"}));
  held->fAction = nullptr;
  b->fAction = nullptr;
}

// An Unadvise from inside a sink call (of another point) returns while the unsubscribed sink
// is still running on another thread, and no later notification calls that sink; a second
// Unadvise from outside every sink call is the one that waits for the running call.
TEST_F(ConnectionPointTest, UnadviseInsideASinkDoesNotWaitAndALaterOneOutsideDoes) {
  std::atomic<bool> entered{false}, leave{false}, secondReturned{false};
  std::atomic<bool> leftOnTimeout{false}, secondReturnedWhileRunning{false};
  std::atomic<int> calls{0};
  auto s = Sink("S");
  s->fAction = [&] {
    ++calls;
    entered = true;
    // Bounded, so that an Unadvise that waits here fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!leave && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // True when the ten seconds ran out before the main thread set leave, which is how a first
    // Unadvise that waited for this call would show up.
    leftOnTimeout = !leave.load();
    // Give the second Unadvise every chance to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    secondReturnedWhileRunning = secondReturned.load();
  };
  Ref<IQZDelegateConnectionCookie> cs = Advise(s);
  std::thread notifier([&] { fPoint->Notify(); });
  while (!entered) std::this_thread::yield();

  // A separate point gives the main thread a sink call of its own to be in while S is still
  // running on the notifier thread.
  Owned<TQZNotifyDelegateConnectionPoint> other = NewOwned<TQZNotifyDelegateConnectionPoint>();
  auto t = Make<TTestSink>("T", nullptr);
  bool returnedWhileRunning = false;
  // leave is set only further down by this same thread, so it is still false here. Had Unadvise
  // waited, S would have given up at its deadline and leftOnTimeout would be true, so the two
  // flags are read together.
  t->fAction = [&] {
    cs->Unadvise();
    returnedWhileRunning = !leave;
  };
  Ref<IQZDelegateConnectionCookie> ct = other->Advise(static_cast<IQZNotifyDelegate*>(t.get()));
  other->Notify();
  EXPECT_TRUE(returnedWhileRunning);
  EXPECT_FALSE(cs->get_Sink());
  // The subscription is already over although its call has not finished, so this pass finds
  // nothing to call and calls stays at 1.
  fPoint->Notify();  // the running call is not joined by a new one
  EXPECT_EQ(calls.load(), 1);

  // Lets S go on into its 30 ms sleep. The Unadvise that follows is made outside every sink call
  // and must return only after S has, so secondReturned cannot be true when S reads it.
  leave = true;
  cs->Unadvise();
  secondReturned = true;
  notifier.join();
  EXPECT_FALSE(leftOnTimeout);
  EXPECT_FALSE(secondReturnedWhileRunning);
  EXPECT_EQ(calls.load(), 1);
  t->fAction = nullptr;
  s->fAction = nullptr;
}

// Two sinks that each unsubscribe the other from inside their calls, on two threads at once.
// A hang is reported by the watchdog (the deadlocked threads cannot be joined).
TEST(ConnectionPointStress, SinksUnsubscribingEachOtherOnTwoThreadsDoNotWaitForEachOther) {
  constexpr int kRounds = 10000;
  auto pa = NewOwned<TQZNotifyDelegateConnectionPoint>();
  auto pb = NewOwned<TQZNotifyDelegateConnectionPoint>();
  Ref<IQZDelegateConnectionCookie> ca, cb;
  std::atomic<int> arrived{0}, calls{0}, rounds{0};
  std::atomic<bool> finished{false};
  auto a = Make<TTestSink>("A", nullptr);
  auto b = Make<TTestSink>("B", nullptr);
  // Neither sink unsubscribes the other before both calls have begun, so no round can lose a call:
  // a sink is removed only once it is running. That is what makes the total exact.
  auto meetAndUnadvise = [&](Ref<IQZDelegateConnectionCookie>& other) {
    ++calls;
    ++arrived;
    while (arrived.load() < 2) std::this_thread::yield();  // both sinks are running now
    other->Unadvise();
  };
  a->fAction = [&] { meetAndUnadvise(cb); };
  b->fAction = [&] { meetAndUnadvise(ca); };

  // Looks at the round counter every 20 ms and aborts when it has not moved for over 60 seconds.
  // The limit is per stretch without progress, not for the whole run. Starting last at -1 makes
  // the first look count as progress.
  std::thread watchdog([&] {
    int last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (const int now = rounds.load(); now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(60)) {
        std::fprintf(stderr, "Two sinks unsubscribing each other hang in round %d\n", now);
        std::abort();
      }
    }
  });
  // Each round: both subscribed again, then both points notified at once.
  std::barrier start(2, [&]() noexcept {
    ca = pa->Advise(static_cast<IQZNotifyDelegate*>(a.get()));
    cb = pb->Advise(static_cast<IQZNotifyDelegate*>(b.get()));
    arrived = 0;
    ++rounds;
  });
  auto run = [&](TQZNotifyDelegateConnectionPoint* point) {
    for (int i = 0; i < kRounds; ++i) {
      start.arrive_and_wait();
      point->Notify();
    }
  };
  std::thread t1(run, pa.get()), t2(run, pb.get());
  t1.join();
  t2.join();
  finished = true;
  watchdog.join();

  // One call per sink and round: 2 * 10000 = 20000. Both cookies are empty because in the last
  // round, too, each sink ended the other's subscription.
  EXPECT_EQ(calls.load(), 2 * kRounds);
  EXPECT_FALSE(ca->get_Sink());
  EXPECT_FALSE(cb->get_Sink());
  EXPECT_EQ(pa->SubscriptionCount() + pb->SubscriptionCount(), 0);
  a->fAction = nullptr;
  b->fAction = nullptr;
}

TEST(ConnectionPointVariants, NotifyExAndBooleanPassTheirArgument) {
  Owned<TQZNotifyExDelegateConnectionPoint> ex = NewOwned<TQZNotifyExDelegateConnectionPoint>();
  Owned<TQZBooleanDelegateConnectionPoint> bp = NewOwned<TQZBooleanDelegateConnectionPoint>();
  auto es = Make<TExSink>();
  auto bs = Make<TBoolSink>();
  auto c1 = ex->Advise(static_cast<IQZNotifyExDelegate*>(es.get()));
  auto c2 = bp->Advise(static_cast<IQZBooleanDelegate*>(bs.get()));
  IUnknown* sender = ex->GetUnknownEntry();
  ex->Notify(sender);
  bp->Notify(true);
  bp->Notify(false);
  EXPECT_EQ(es->fSenders, std::vector<IUnknown*>{sender});
  EXPECT_EQ(bs->fValues, (std::vector<bool>{true, false}));
}

// A single-subscriber point as a subclass would build it.
class TTestSinglePoint : public TQZImplements<TQZCustomSingleDelegateConnectionPoint,
                                              IQZNotifyDelegateConnectionPoint> {
  // The three Advise overloads differ in the sink type they accept, so callers cast to pick one.
  // The two that take a delegate pass an empty cookie on as null.
  QZ_CLASS(TTestSinglePoint, TQZCustomSingleDelegateConnectionPoint)

 public:
  Ref<IQZConnectionPointContainer> get_ConnectionPointContainer() override { return {}; }
  Ref<IQZDelegateConnectionPointContainer> get_DelegateConnectionPointContainer() override {
    return {};
  }
  TGUID get_ConnectionInterfaceGuid() override { return ConnectionInterfaceGuid(); }
  Ref<IQZConnectionCookie> Advise(IQZConnectionSink* s) override {
    return Ref<IQZConnectionCookie>(
        GetInterfaceOrRaise<IQZDelegateConnectionCookie>(DoAdvise(s).get()));
  }
  Ref<IQZDelegateConnectionCookie> Advise(IQZDelegate* s) override {
    auto c = DoAdvise(s);
    return c ? GetInterfaceOrRaise<IQZDelegateConnectionCookie>(c.get()) : nullptr;
  }
  Ref<IQZDelegateConnectionCookie> Advise(IQZNotifyDelegate* s) override {
    auto c = DoAdviseTyped(s);
    return c ? GetInterfaceOrRaise<IQZDelegateConnectionCookie>(c.get()) : nullptr;
  }
  // The local reference keeps the sink alive through its call, even if the call ends the
  // subscription. The sink must implement IQZNotifyDelegate, since the result of the cast is used
  // directly.
  void Fire() {
    Ref<IQZConnectionSink> s = FirstSink();
    if (!s) RaiseNoConnection();
    dynamic_cast<IQZNotifyDelegate*>(s.get())->Invoke();
  }
};

TEST(SingleConnectionPoint, AcceptsOneConnectionAtATime) {
  Owned<TTestSinglePoint> p = NewOwned<TTestSinglePoint>();
  std::vector<std::string> log;
  auto a = Make<TTestSink>("A", &log), b = Make<TTestSink>("B", &log);
  try {
    p->Fire();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Connection point has no connection");
  }
  // A takes the only place, so B is refused until A's cookie is unadvised. The refusal leaves A
  // connected: the next Fire logs A, and the one after B's advise logs B.
  auto ca = p->Advise(static_cast<IQZNotifyDelegate*>(a.get()));
  try {
    p->Advise(static_cast<IQZNotifyDelegate*>(b.get()));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Connection point supports only one connection");
  }
  p->Fire();
  ca->Unadvise();
  auto cb = p->Advise(static_cast<IQZNotifyDelegate*>(b.get()));
  ASSERT_TRUE(cb);
  p->Fire();
  EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
  p.reset();
  EXPECT_FALSE(cb->get_Sink());
}

// ---------------------------------------------------------------------------------------
// Containers

TEST(ConnectionPointContainer, FindsTheFirstJoinedPointAndForgetsDestroyedOnes) {
  Owned<TQZDelegateConnectionPointContainer> c = NewOwned<TQZDelegateConnectionPointContainer>();
  // Passing the container to the constructor is what joins a point to it. p1 and p2 offer the same
  // interface, so the order of creation decides which one a lookup returns.
  Owned<TQZNotifyDelegateConnectionPoint> p1 =
      NewOwned<TQZNotifyDelegateConnectionPoint>(nullptr, c.get());
  Owned<TQZNotifyDelegateConnectionPoint> p2 =
      NewOwned<TQZNotifyDelegateConnectionPoint>(nullptr, c.get());
  Owned<TQZBooleanDelegateConnectionPoint> p3 =
      NewOwned<TQZBooleanDelegateConnectionPoint>(nullptr, c.get());
  Ref<IQZConnectionPointContainer> ci = c->GetContainerInterface();

  Ref<IQZConnectionPoint> found;
  ASSERT_TRUE(ci->FindConnectionPoint(IQZNotifyDelegate::IID, found));
  EXPECT_TRUE(SameInstance(found.get(), p1->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(p1->get_ConnectionPointContainer().get(), ci.get()));
  // A failed lookup also clears the out reference, which still held p1 from the lookup before.
  EXPECT_FALSE(ci->FindConnectionPoint(IQZStringDelegate::IID, found));
  EXPECT_FALSE(found);

  Ref<IQZEnumerator> e = c->GetEnumerator();
  std::vector<IUnknown*> seen;
  while (e->MoveNext()) seen.push_back(e->get_Current().get());
  EXPECT_EQ(seen.size(), 3u);
  e->Reset();
  EXPECT_FALSE(e->get_Current());

  // The destroyed point leaves the container by itself, so the same lookup now gives p2.
  p1.reset();
  Ref<IQZDelegateConnectionPoint> dp;
  ASSERT_TRUE(c->FindConnectionPoint(IQZNotifyDelegate::IID, dp));
  EXPECT_TRUE(SameInstance(dp.get(), p2->GetUnknownEntry()));
  dp = nullptr;
  found = nullptr;
  ci = nullptr;
  e = nullptr;

  c.reset();
  EXPECT_FALSE(p2->get_ConnectionPointContainer());
  // The points keep working without a container.
  std::vector<std::string> log;
  auto s = Make<TTestSink>("S", &log);
  auto ck = p2->Advise(static_cast<IQZNotifyDelegate*>(s.get()));
  p2->Notify();
  EXPECT_EQ(log, std::vector<std::string>{"S"});
}

TEST(ConnectionPointContainer, DisposeNotificationFiresOnce) {
  Owned<TQZDisposeNotifyDelegateConnectionPointContainer> c =
      NewOwned<TQZDisposeNotifyDelegateConnectionPointContainer>();
  Ref<IQZConnectionPoint> p1, p2;
  ASSERT_TRUE(c->FindConnectionPoint(IQZDisposeNotifyDelegate::IID, p1));
  ASSERT_TRUE(c->FindConnectionPoint(IQZDisposeNotifyDelegate::IID, p2));
  // Asking twice gives the same point, so subscribers that look it up separately share one list.
  EXPECT_TRUE(SameInstance(p1.get(), p2.get()));

  class TDisposeSink : public TQZImplements<TQZInterfacedObject, IQZDisposeNotifyDelegate> {
    QZ_CLASS(TDisposeSink, TQZInterfacedObject)

   public:
    explicit TDisposeSink(TQZDisposeNotifyDelegateConnectionPointContainer* c) : fC(c) {}
    void Invoke() override {
      ++fCalls;
      Ref<IQZConnectionPoint> p;
      fFoundDuring = fC->FindConnectionPoint(IQZDisposeNotifyDelegate::IID, p);
    }
    TQZDisposeNotifyDelegateConnectionPointContainer* fC;
    int fCalls = 0;
    // Starts as true so that a false at the end can only come from Invoke having run and looked
    // for the point in vain.
    bool fFoundDuring = true;
  };
  auto sink = Make<TDisposeSink>(c.get());
  auto cookie = p1->Advise(
      static_cast<IQZConnectionSink*>(static_cast<IQZDisposeNotifyDelegate*>(sink.get())));
  ASSERT_TRUE(cookie);
  p1 = nullptr;
  p2 = nullptr;
  // The first call notifies the sink, and by then the point can no longer be found. The second
  // call and the later destruction of the container add nothing, so fCalls stays 1.
  c->FireDisposeNotification();
  c->FireDisposeNotification();
  EXPECT_EQ(sink->fCalls, 1);
  EXPECT_FALSE(sink->fFoundDuring);
  Ref<IQZConnectionPoint> after;
  EXPECT_FALSE(c->FindConnectionPoint(IQZDisposeNotifyDelegate::IID, after));
  c.reset();
  EXPECT_EQ(sink->fCalls, 1);
  EXPECT_FALSE(cookie->get_Sink());
}

TEST(ConnectionPointContainer, DisposeSubscriberMayRefireOrFreeTheContainer) {
  Owned<TQZDisposeNotifyDelegateConnectionPointContainer> c =
      NewOwned<TQZDisposeNotifyDelegateConnectionPointContainer>();
  Ref<IQZDisposeNotifyDelegateConnectionPoint> p;
  {
    Ref<IQZConnectionPoint> found;
    ASSERT_TRUE(c->FindConnectionPoint(IQZDisposeNotifyDelegate::IID, found));
    // The lookup gives the untyped interface; the typed one is needed for advising a dispose
    // delegate. The block drops the untyped reference as soon as it has been converted.
    p = found.As<IQZDisposeNotifyDelegateConnectionPoint>();
  }
  class TSink : public TQZImplements<TQZInterfacedObject, IQZDisposeNotifyDelegate> {
    QZ_CLASS(TSink, TQZInterfacedObject)

   public:
    std::function<void()> fAction;
    int fCalls = 0;
    void Invoke() override {
      ++fCalls;
      if (fAction) fAction();
    }
  };
  auto first = Make<TSink>(), second = Make<TSink>();
  first->fAction = [&] {
    c->FireDisposeNotification();  // fired already: nothing happens
    c.reset();
  };
  auto c1 = p->Advise(static_cast<IQZDisposeNotifyDelegate*>(first.get()));
  auto c2 = p->Advise(static_cast<IQZDisposeNotifyDelegate*>(second.get()));
  p = nullptr;
  // The first sink empties c during the notification, so the call is made through a pointer taken
  // before it.
  TQZDisposeNotifyDelegateConnectionPointContainer* container = c.get();
  container->FireDisposeNotification();
  EXPECT_FALSE(c);
  EXPECT_EQ(first->fCalls, 1);
  EXPECT_EQ(second->fCalls, 0);  // the container (and its point) went during the notification
  EXPECT_FALSE(c1->get_Sink());
  EXPECT_FALSE(c2->get_Sink());
  first->fAction = nullptr;
}

// ---------------------------------------------------------------------------------------
// Many threads advise, unadvise, notify and replace (destroy) the point at once. The run is
// bounded; it must end without deadlock, and every sink must be released at the end.

class TStressSink : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TStressSink, TQZInterfacedObject)

 public:
  explicit TStressSink(bool selfUnadvise) : fSelfUnadvise(selfUnadvise) { ++gLiveSinks; }
  ~TStressSink() override { --gLiveSinks; }
  void Invoke() override {
    fCalls.fetch_add(1, std::memory_order_relaxed);
    if (!fSelfUnadvise) return;
    Ref<IQZDelegateConnectionCookie> c;
    {
      std::lock_guard g(fLock);
      // The cookie is taken out under the lock but unadvised after it is released, so fLock is not
      // held while the point works or the cookie is destroyed. Of several calls at once only one
      // finds the cookie; the others do nothing.
      c = std::move(fCookie);
    }
    if (c) c->Unadvise();
  }
  void SetCookie(Ref<IQZDelegateConnectionCookie> c) {
    std::lock_guard g(fLock);
    fCookie = std::move(c);
  }
  std::atomic<int> fCalls{0};

 private:
  bool fSelfUnadvise;
  std::mutex fLock;
  Ref<IQZDelegateConnectionCookie> fCookie;
};

TEST(ConnectionPointStress, ConcurrentAdviseUnadviseNotifyDestroy) {
  const int liveAtStart = gLiveSinks.load();
  std::mutex slotLock;
  TQZNotifyDelegateConnectionPoint* owned = New<TQZNotifyDelegateConnectionPoint>();
  // Reads the slot and takes a reference in one locked step. The replacing thread swaps under the
  // same lock and frees afterwards, so it cannot free the point between the two.
  auto current = [&] {
    std::lock_guard g(slotLock);
    return Ref<IQZNotifyDelegateConnectionPoint>(
        static_cast<IQZNotifyDelegateConnectionPoint*>(owned));
  };

  constexpr int kWorkers = 6;
  constexpr int kRounds = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per worker gives each its own repeatable sequence of choices, for example 2 *
      // 7919 + 1 = 15839 for worker 2. The interleaving of the threads still varies from run to
      // run.
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      std::vector<Ref<IQZDelegateConnectionCookie>> cookies;
      for (int i = 0; i < kRounds; ++i) {
        Ref<IQZNotifyDelegateConnectionPoint> p = current();
        // Of five equally likely values two advise, one drops a cookie and two notify, so a worker
        // makes about 160 of its 400 rounds subscriptions.
        switch (rng() % 5) {
          case 0:
          case 1: {
            const bool self = rng() % 2 == 0;
            auto s = Make<TStressSink>(self);
            auto c = p->Advise(static_cast<IQZNotifyDelegate*>(s.get()));
            // Another thread may call the sink before this line. It then finds no cookie and stays
            // subscribed until a later call. c is empty when the point was disposed before Advise.
            if (self) s->SetCookie(c);
            if (c) cookies.push_back(std::move(c));
            break;
          }
          case 2:
            if (!cookies.empty()) {
              const size_t k = rng() % cookies.size();
              // Half of the drops unadvise first, the others only release this reference. A sink
              // that holds its own copy of the cookie stays subscribed in the second case.
              if (rng() % 2) cookies[k]->Unadvise();
              cookies.erase(cookies.begin() + static_cast<std::ptrdiff_t>(k));
            }
            break;
          default: {
            TQZObject* obj = nullptr;
            // Notify is called on the point object, so the worker goes back from the interface to
            // the object. When that yields nothing, the round does nothing.
            if (TryGetInterfaceObject(p.get(), obj))
              if (auto* point = dynamic_cast<TQZNotifyDelegateConnectionPoint*>(obj))
                point->Notify();
            break;
          }
        }
      }
      cookies.clear();
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 60; ++i) {
      TQZNotifyDelegateConnectionPoint* fresh = New<TQZNotifyDelegateConnectionPoint>();
      TQZNotifyDelegateConnectionPoint* old;
      {
        std::lock_guard g(slotLock);
        old = std::exchange(owned, fresh);
      }
      // Done outside slotLock, so workers can already pick up the new point while the old one is
      // being destroyed.
      old->Free();  // destroyed while the workers still use it
      std::this_thread::yield();
    }
  });
  for (auto& th : threads) th.join();
  // Self-unsubscribing sinks that were not called still hold their own cookies, which keeps them
  // subscribed after the workers clear theirs. Freeing the last point ends those subscriptions, so
  // it has to come before the count is checked.
  owned->Free();
  EXPECT_EQ(gLiveSinks.load(), liveAtStart);
}

}  // namespace
}  // namespace qz
