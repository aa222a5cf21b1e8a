/*
 * Exercises the waiting primitives through their public functions, mostly by letting a second
 * thread try what the test thread already holds or waits for. Results cross threads through
 * captured locals, which are read only after the join or are atomic. Handles live in a fixture
 * that closes them at scope end, so threads using them are joined before that. Time-outs of 0 poll
 * the current state without blocking, and the short sleeps only make it likely that a waiter is
 * already waiting; the expected results hold in either order.
 */
#include "core/threads/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/threads/atomics.h"

namespace qz {
namespace {

using testing::ErrorOf;

constexpr int kThreads = 8;

// Passes each thread its index from 0 and returns only after all have ended, so the body may
// capture the caller's locals by reference.
template <class F>
void RunThreads(F body, int threads = kThreads) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(body, t);
  for (std::thread& th : pool) th.join();
}

// Handle variables closed at the end of a test.
class Handles {
 public:
  // The cells start empty. A test that fills only some of them, or none, can still be cleaned up,
  // since closing an empty variable does nothing.
  explicit Handles(size_t count = 0) : items_(count, nullptr) {}
  ~Handles() {
    for (TQZHandle& h : items_) CloseHandleVar(h);
  }
  // Returns the cell itself, so CreateEventHandle and CreateMutexHandle can write the new handle
  // into it.
  TQZHandle& operator[](size_t i) { return items_[i]; }
  std::vector<TQZHandle>& items() { return items_; }

 private:
  std::vector<TQZHandle> items_;
};

// ---------------------------------------------------------------------------
// Synchronizer lock

TEST(SynchronizerLock, SerialisesIncrements) {
  constexpr int kIterations = 100000;
  std::atomic<int32_t> lock{kSynchronizerFree};
  int64_t counter = 0;
  RunThreads([&](int) {
    for (int i = 0; i < kIterations; ++i) {
      TQZSpinLockGuard guard(lock);
      // The counter is a plain integer, so two holders at once could lose an update and the total
      // would fall short of 8 * 100000 = 800000.
      ++counter;
    }
  });
  EXPECT_EQ(counter, int64_t{kThreads} * kIterations);
  EXPECT_EQ(lock.load(), kSynchronizerFree);
}

// Builds the expected text with the lock's address as 16 upper-case hex digits, padded with zeros:
// address 0x7FFE10 gives 00000000007FFE10. The width applies only to the next item written, which
// is the address.
std::string FinalizedMessage(const std::atomic<int32_t>& lock) {
  std::ostringstream text;
  text << "Synchronizer " << std::uppercase << std::hex << std::setw(16) << std::setfill('0')
       << reinterpret_cast<uintptr_t>(&lock) << " cannot be used as it has already been finalized";
  return text.str();
}

TEST(SynchronizerLock, EnteringAFinalizedLockThrows) {
  std::atomic<int32_t> lock{kSynchronizerFree};
  SpinLockFinalize(lock);
  EXPECT_EQ(ErrorOf<EQZException>([&] { SpinLockEnter(lock); }), FinalizedMessage(lock));
  // The failed enter must leave the mark in place, or a later enter could succeed. The fast path
  // writes only when it finds 0, so it does not touch -1.
  EXPECT_EQ(lock.load(), kSynchronizerFinalized);
}

TEST(SynchronizerLock, WaiterThrowsWhenTheHolderFinalizes) {
  std::atomic<int32_t> lock{kSynchronizerFree};
  SpinLockEnter(lock);
  std::string message;
  std::thread waiter([&] { message = ErrorOf<EQZException>([&] { SpinLockEnter(lock); }); });
  SleepMs(2);
  // Finalises instead of leaving, so the cell goes from held straight to -1 and the waiter never
  // sees it free. If the waiter is slow and arrives after this store, it meets the finalised lock
  // at once and throws the same message.
  SpinLockFinalize(lock);
  waiter.join();
  EXPECT_EQ(message, FinalizedMessage(lock));
}

// ---------------------------------------------------------------------------
// Slim reader/writer lock and critical section

TEST(SRWLock, ExclusiveSerialisesAndSharedOwnersCoexist) {
  TQZSRWLock lock;
  int64_t counter = 0;
  RunThreads([&](int t) {
    for (int i = 0; i < 20000; ++i) {
      // Even indexes write and odd ones read, so 4 of the 8 threads add 20000 each and the total
      // is 80000.
      if (t % 2 == 0) {
        std::unique_lock guard(lock);
        ++counter;
      } else {
        std::shared_lock guard(lock);
        // The volatile store keeps the otherwise unused read from being optimised away, so readers
        // really load the counter while they hold the shared lock.
        volatile int64_t seen = counter;
        (void)seen;
      }
    }
  });
  EXPECT_EQ(counter, int64_t{kThreads / 2} * 20000);

  lock.EnterShared();
  // Both flags start as the opposite of what is expected, so they must be set by the thread for
  // the checks to pass.
  bool otherShared = false, otherExclusive = true;
  // The tries need their own thread: calling a try function of std::shared_mutex on a thread that
  // already owns it is undefined behaviour.
  std::thread other([&] {
    otherShared = lock.TryEnterShared();
    if (otherShared) lock.LeaveShared();
    otherExclusive = lock.TryEnterExclusive();
    if (otherExclusive) lock.LeaveExclusive();
  });
  other.join();
  lock.LeaveShared();
  EXPECT_TRUE(otherShared);
  EXPECT_FALSE(otherExclusive);
}

TEST(CriticalSection, IsReentrantForItsOwnerOnly) {
  TQZCriticalSection section;
  section.Enter();
  // The section is now held twice by this thread and needs two leaves: after the first the depth
  // is 1 and others are still refused, after the second it is 0 and they get in.
  EXPECT_TRUE(section.TryEnter());
  auto otherGets = [&] {
    bool got = false;
    // A fresh thread is needed because a try from the owner would succeed through re-entrancy and
    // prove nothing. It leaves what it gets, so the probe does not change the state.
    std::thread other([&] {
      got = section.TryEnter();
      if (got) section.Leave();
    });
    other.join();
    return got;
  };
  EXPECT_FALSE(otherGets());
  section.Leave();
  EXPECT_FALSE(otherGets());
  section.Leave();
  EXPECT_TRUE(otherGets());
}

// ---------------------------------------------------------------------------
// Events

TEST(WaitForHandle, EmptyHandleIsAnError) {
  EXPECT_EQ(WaitForHandle(nullptr, 0), wrError);
  // Even an infinite wait has to return at once here, as nothing could ever signal an empty
  // handle.
  EXPECT_EQ(WaitForHandle(nullptr, kWaitInfinite), wrError);
  EXPECT_FALSE(SetEventHandle(nullptr));
  EXPECT_FALSE(ResetEventHandle(nullptr));
  TQZHandle empty = nullptr;
  CloseHandleVar(empty);
  EXPECT_EQ(empty, nullptr);
}

TEST(WaitForHandle, TimesOutOnAnUnsetEvent) {
  Handles h(1);
  CreateEventHandle(h[0], false, false);
  EXPECT_EQ(WaitForHandle(h[0], 0), wrTimeout);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForHandle(h[0], 20), wrTimeout);
  // The floor of 15 for a 20 ms wait tolerates coarse timers. There is no upper bound, because a
  // busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

TEST(WaitForHandle, ManualResetStaysSetAutoResetReleasesOneWait) {
  struct Row {
    bool ManualReset;
    bool InitialState;
    TQZWaitResult First, Second;
  };
  // The second wait shows whether the first one consumed the signal: for an initially set event it
  // succeeds again with manual reset and times out with auto reset. An unset event times out twice
  // in both modes.
  const Row rows[] = {
      {true, true, wrSignaled, wrSignaled},
      {false, true, wrSignaled, wrTimeout},
      {true, false, wrTimeout, wrTimeout},
      {false, false, wrTimeout, wrTimeout},
  };
  for (const Row& row : rows) {
    Handles h(1);
    CreateEventHandle(h[0], row.ManualReset, row.InitialState);
    EXPECT_EQ(WaitForHandle(h[0], 0), row.First) << row.ManualReset << row.InitialState;
    EXPECT_EQ(WaitForHandle(h[0], 0), row.Second) << row.ManualReset << row.InitialState;
  }

  Handles h(1);
  CreateEventHandle(h[0], true, false);
  EXPECT_TRUE(SetEventHandle(h[0]));
  EXPECT_EQ(WaitForHandle(h[0], 0), wrSignaled);
  EXPECT_TRUE(ResetEventHandle(h[0]));
  EXPECT_EQ(WaitForHandle(h[0], 0), wrTimeout);
}

TEST(WaitForHandle, EachSetOfAnAutoResetEventReleasesOneWaiter) {
  Handles h(1);
  CreateEventHandle(h[0], false, false);
  constexpr int kWaiters = 4;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&] {
      if (WaitForHandle(h[0], kWaitInfinite) == wrSignaled) ++released;
    });
  for (int i = 1; i <= kWaiters; ++i) {
    // Each set waits for the previous release to be counted. Setting an auto-reset event that is
    // still set adds nothing, so four quick sets could release fewer than four waiters and the
    // joins below would hang.
    SetEventHandle(h[0]);
    while (released.load() < i) ThreadYield();
  }
  for (std::thread& w : waiters) w.join();
  EXPECT_EQ(released.load(), kWaiters);
  EXPECT_EQ(WaitForHandle(h[0], 0), wrTimeout);  // every set was consumed
}

TEST(WaitForHandle, ManualResetReleasesEveryWaiter) {
  Handles h(1);
  CreateEventHandle(h[0], true, false);
  std::atomic<int> released{0};
  // Started before RunThreads, which blocks until every waiter has returned. A waiter that arrives
  // after the set still passes, because the event stays set.
  std::thread setter([&] {
    SleepMs(2);
    SetEventHandle(h[0]);
  });
  RunThreads([&](int) {
    if (WaitForHandle(h[0], kWaitInfinite) == wrSignaled) ++released;
  });
  setter.join();
  EXPECT_EQ(released.load(), kThreads);
}

// ---------------------------------------------------------------------------
// Waits on many handles

TEST(WaitForAnyHandle, RejectsMoreThan64Handles) {
  Handles h(65);
  // All 65 handles are valid, so the count is the only reason for the wait to be refused.
  for (TQZHandle& e : h.items()) CreateEventHandle(e, true, false);
  int32_t index = 7;
  EXPECT_EQ(ErrorOf<EQZException>([&] { WaitForAnyHandle(h.items().data(), 65, index, 0); }),
            "Invalid count of 65 objects for waiting operation");

  // Signals the last slot of the largest accepted wait, which shows that 64 handles are allowed
  // and that index 63 is really examined.
  SetEventHandle(h[63]);
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 64, index, kWaitInfinite), wrSignaled);
  EXPECT_EQ(index, 63);
}

TEST(WaitForAnyHandle, ReportsTheLowestSignalledIndex) {
  Handles h(4);
  for (TQZHandle& e : h.items()) CreateEventHandle(e, false, false);
  int32_t index = 7;
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 4, index, 0), wrTimeout);
  EXPECT_EQ(index, -1);

  // Index 3 is set before index 1, yet 1 is reported first: the position in the array decides, not
  // the order of the sets. That wait resets only event 1, so the next one still finds 3 and the
  // last finds nothing.
  SetEventHandle(h[3]);
  SetEventHandle(h[1]);
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 4, index, 0), wrSignaled);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 4, index, 0), wrSignaled);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 4, index, 0), wrTimeout);
}

TEST(WaitForAnyHandle, EmptyHandleOrNoHandlesIsAnError) {
  Handles h(2);
  CreateEventHandle(h[0], true, true);
  int32_t index = 7;
  // The set event at index 0 does not rescue the wait: an empty handle in the array makes the
  // whole call an error, and the index is overwritten with -1.
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 2, index, 0), wrError);  // h[1] empty
  EXPECT_EQ(index, -1);
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 0, index, 0), wrError);
  EXPECT_EQ(index, -1);
}

TEST(WaitForAnyHandle, WakesForAHandleSetByAnotherThread) {
  Handles h(3);
  for (TQZHandle& e : h.items()) CreateEventHandle(e, false, false);
  // Starts at a value that is neither a valid index nor the -1 of a failed wait, so the final 2
  // can only come from the call.
  int32_t index = -5;
  TQZWaitResult result = wrError;
  std::thread waiter([&] { result = WaitForAnyHandle(h.items().data(), 3, index, kWaitInfinite); });
  SleepMs(2);
  SetEventHandle(h[2]);
  waiter.join();
  EXPECT_EQ(result, wrSignaled);
  EXPECT_EQ(index, 2);
}

TEST(WaitForAnyHandle, TimedOutWaitOnManyHandles) {
  Handles h(3);
  for (TQZHandle& e : h.items()) CreateEventHandle(e, false, false);
  int32_t index = 7;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 3, index, 20), wrTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
  EXPECT_EQ(index, -1);
}

TEST(WaitForAnyHandleIn, OffsetsTheIndexAndChecksTheRange) {
  Handles h(5);
  for (TQZHandle& e : h.items()) CreateEventHandle(e, true, false);
  std::span<const TQZHandle> all(h.items());
  int32_t index = 0;

  SetEventHandle(h[1]);  // outside the waited range
  SetEventHandle(h[3]);
  // Covers indexes 2, 3 and 4. The signalled handle is second in that range, and its position 1
  // plus the start 2 gives the reported 3. The set event at index 1 must not be seen.
  EXPECT_EQ(WaitForAnyHandleIn(2, 3, all, index, 0), wrSignaled);
  EXPECT_EQ(index, 3);
  ResetEventHandle(h[3]);
  EXPECT_EQ(WaitForAnyHandleIn(2, 3, all, index, 0), wrTimeout);
  EXPECT_EQ(index, -1);

  struct Row {
    uint32_t Start, Count;
  };
  // With five handles, {5, 1} starts just past the end, {9, 2} starts well beyond it, and {3, 3}
  // starts inside but would end at 6. The message names the requested count, not the array size.
  for (const Row& row : {Row{5, 1}, Row{9, 2}, Row{3, 3}}) {
    EXPECT_EQ(
        ErrorOf<EQZException>([&] { WaitForAnyHandleIn(row.Start, row.Count, all, index, 0); }),
        "Invalid count of " + std::to_string(row.Count) + " objects for waiting operation")
        << row.Start << "+" << row.Count;
  }

  // Event 1 is manual-reset and was never reset, so the wait on the whole array finds it.
  EXPECT_EQ(WaitForAnyHandleOf(all, index, 0), wrSignaled);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(ErrorOf<EQZException>([&] { WaitForAnyHandleOf({}, index, 0); }),
            "Invalid count of 0 objects for waiting operation");
}

// ---------------------------------------------------------------------------
// Mutexes

TEST(MutexHandle, AnOwnerThreadThatEndsAbandonsIt) {
  Handles h(2);
  CreateEventHandle(h[0], true, false);
  // Takes ownership by waiting and ends without a release, which is what abandons the mutex. The
  // variable h[1] is written in this thread, so the join must come before it is read.
  std::thread owner([&] {
    CreateMutexHandle(h[1], false);
    ASSERT_EQ(WaitForHandle(h[1], 0), wrSignaled);
  });
  owner.join();

  int32_t index = -5;
  EXPECT_EQ(WaitForAnyHandle(h.items().data(), 2, index, 0), wrAbandoned);
  EXPECT_EQ(index, 1);
  // Now owned by this thread and no longer abandoned.
  EXPECT_EQ(WaitForHandle(h[1], 0), wrSignaled);
  // The abandoned wait and the one after it each took ownership once, so two releases succeed and
  // the third fails because this thread is no longer the owner.
  EXPECT_TRUE(ReleaseMutexHandle(h[1]));
  EXPECT_TRUE(ReleaseMutexHandle(h[1]));
  EXPECT_FALSE(ReleaseMutexHandle(h[1]));

  TQZWaitResult other = wrError;
  // A different thread must now get wrSignaled: the mutex is fully released and the abandoned
  // state was reported only once.
  std::thread next([&] {
    other = WaitForHandle(h[1], 0);
    ReleaseMutexHandle(h[1]);
  });
  next.join();
  EXPECT_EQ(other, wrSignaled);
}

TEST(MutexHandle, IsReentrantAndExcludesOtherThreads) {
  Handles h(1);
  CreateMutexHandle(h[0], true);
  EXPECT_EQ(WaitForHandle(h[0], 0), wrSignaled);  // recursion 2

  auto otherWait = [&](uint32_t ms) {
    TQZWaitResult r = wrError;
    bool released = true;
    std::thread other([&] {
      r = WaitForHandle(h[0], ms);
      // After a time-out this thread owns nothing, so the release returns false. After a
      // successful wait it returns true and keeps the mutex from being abandoned when the thread
      // ends.
      released = ReleaseMutexHandle(h[0]);
    });
    other.join();
    return std::make_pair(r, released);
  };
  // The initial ownership plus one wait make a depth of 2. Other threads time out at depth 2 and
  // again at depth 1, and get the mutex only after the second release.
  EXPECT_EQ(otherWait(0), std::make_pair(wrTimeout, false));
  EXPECT_TRUE(ReleaseMutexHandle(h[0]));
  EXPECT_EQ(otherWait(0), std::make_pair(wrTimeout, false));
  EXPECT_TRUE(ReleaseMutexHandle(h[0]));
  EXPECT_EQ(otherWait(0), std::make_pair(wrSignaled, true));
  EXPECT_FALSE(SetEventHandle(h[0]));  // not an event
}

TEST(MutexHandle, WaiterGetsTheMutexWhenReleased) {
  Handles h(1);
  CreateMutexHandle(h[0], true);
  TQZWaitResult result = wrError;
  std::thread waiter([&] {
    result = WaitForHandle(h[0], kWaitInfinite);
    ReleaseMutexHandle(h[0]);
  });
  SleepMs(2);
  EXPECT_TRUE(ReleaseMutexHandle(h[0]));
  waiter.join();
  EXPECT_EQ(result, wrSignaled);
}

// ---------------------------------------------------------------------------
// Reference-counted event

TEST(RefCountedEvent, WaitsOnItsOwnEventUntilTheLastRelease) {
  // The object starts with a count of 0 and its destructor is private, so it has to be on the heap
  // and is destroyed through Release. The two AddRef calls below give one reference to this thread
  // and one to the setter.
  auto* event = new TQZRefCountedEvent(false, false);
  IQZEvent* intf = event;
  EXPECT_EQ(intf->AddRef(), 1);
  EXPECT_EQ(intf->AddRef(), 2);

  TQZHandle handle = nullptr;
  // This is the event's own handle, not a second one, so the test neither closes it nor uses it
  // after the last release.
  intf->GetHandle(handle);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(handle, intf->get_Handle());

  EXPECT_EQ(intf->WaitFor(0), wrTimeout);
  intf->SetEvent();
  EXPECT_EQ(intf->WaitFor(0), wrSignaled);
  EXPECT_EQ(intf->WaitFor(0), wrTimeout);  // auto reset
  intf->SetEvent();
  intf->ResetEvent();
  EXPECT_EQ(WaitForHandle(handle, 0), wrTimeout);

  std::thread setter([intf] {
    SleepMs(2);
    intf->SetEvent();
    // Drops the setter's reference, taking the count from 2 to 1. Holding it until after SetEvent
    // keeps the object alive during that call, however soon the waiter wakes.
    intf->Release();
  });
  EXPECT_EQ(intf->WaitFor(kWaitInfinite), wrSignaled);
  setter.join();
  EXPECT_EQ(intf->Release(), 0);  // destroyed; the sanitizer reports a leak otherwise
}

TEST(TickCount64, AdvancesWithASleep) {
  const uint64_t before = TickCount64();
  SleepMs(20);
  EXPECT_GE(TickCount64() - before, 15u);
}

}  // namespace
}  // namespace qz
