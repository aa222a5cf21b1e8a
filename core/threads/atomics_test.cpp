/*
 * Checks the spin locks, back-off schedule, publish-once slots, paired words, locked strings and
 * nesting words with fixed value sequences and with threads racing on one cell. The threaded cases
 * share a pattern: RunThreads starts workers on a shared local, joins them, and the test then
 * compares the final state with a total that a lost update, torn read or second winner would
 * change. Ownership is tracked by counters, Counted for objects that are deleted and TCounted for
 * references. Tests that switch the process-wide multiprocessor flag use the MultiProcessorFlag
 * fixture, which puts it back.
 */
#include "core/threads/atomics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

// Several tests depend on this number: the thread index selects reader or writer by its parity,
// and the nesting test gives each thread its own bit of a 32-bit flag word, so it has to stay
// below 32.
constexpr int kThreads = 8;

// Runs body(threadIndex) on kThreads threads and joins them.
template <class F>
void RunThreads(F body, int threads = kThreads) {
  // Every thread gets its own copy of body, but lambdas that capture by reference still reach the
  // caller's locals. Joining before the return keeps those locals alive for as long as a thread
  // can use them.
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(body, t);
  for (std::thread& th : pool) th.join();
}

// Restores the multiprocessor flag that a test changed.
class MultiProcessorFlag : public ::testing::Test {
 protected:
  // Runs even when an expectation in the test body failed, so a forced value does not leak into
  // later tests.
  void TearDown() override { SetMultiProcessor(saved_); }
  // Initialised when the fixture is constructed, before the test body can override the flag.
  const bool saved_ = IsMultiProcessor();
};

// ---------------------------------------------------------------------------
// Back-off schedule

struct BackoffRow {
  // One expected step. PauseCount in Expected is 0 for each action other than Pause, and it is
  // compared too.
  uint32_t Attempt;
  bool MultiProcessor;
  TQZBackoffAction Expected;
};

TEST(SpinBackoffAction, FollowsTheSchedule) {
  using K = TQZBackoffKind;
  // The rows follow a position m, which is the attempt itself below 5 and attempt - 5 from there
  // on. m mod 300 = 299 gives the 1 ms sleep, otherwise m mod 5 = 4 gives the 0 ms sleep,
  // otherwise a yield. Attempt 309 has m = 304, so Sleep0; attempt 304 has m = 299, which meets
  // both conditions, and Sleep1 takes precedence.
  const BackoffRow rows[] = {
      // single processor: no pause phase
      {0, false, {K::Yield, 0}},
      {3, false, {K::Yield, 0}},
      {4, false, {K::Sleep0, 0}},
      {5, false, {K::Yield, 0}},
      {9, false, {K::Sleep0, 0}},
      {303, false, {K::Yield, 0}},
      {304, false, {K::Sleep1, 0}},
      {305, false, {K::Yield, 0}},
      {309, false, {K::Sleep0, 0}},
      {604, false, {K::Sleep1, 0}},
      // multiprocessor: attempts 0 to 5 pause attempt + 1 times
      {0, true, {K::Pause, 1}},
      {4, true, {K::Pause, 5}},
      {5, true, {K::Pause, 6}},
      {6, true, {K::Yield, 0}},
      {9, true, {K::Sleep0, 0}},
      {304, true, {K::Sleep1, 0}},
      {0xFFFFFFFFu, true, {K::Yield, 0}},  // m = 0xFFFFFFFA: m mod 5 = 0, m mod 300 = 190
  };
  for (const BackoffRow& row : rows) {
    const TQZBackoffAction got = SpinBackoffAction(row.Attempt, row.MultiProcessor);
    EXPECT_EQ(got.Kind, row.Expected.Kind)
        << "attempt " << row.Attempt << " mp " << row.MultiProcessor;
    EXPECT_EQ(got.PauseCount, row.Expected.PauseCount) << "attempt " << row.Attempt;
  }
}

TEST(SpinBackoffAction, IsSleepAttemptMatchesTheOneMillisecondSleeps) {
  // 0 can stand for "none found yet" because attempt 0 is not a sleep attempt.
  uint32_t first = 0;
  // The range holds six long sleeps, at 304, 604 and so on up to 1804, so the period is checked as
  // well as the first hit. Both processor modes must agree, since IsSleepAttempt takes no mode.
  for (uint32_t attempt = 0; attempt < 2000; ++attempt) {
    for (bool mp : {false, true}) {
      const bool sleeps = SpinBackoffAction(attempt, mp).Kind == TQZBackoffKind::Sleep1;
      EXPECT_EQ(IsSleepAttempt(attempt), sleeps) << "attempt " << attempt << " mp " << mp;
    }
    if (!first && IsSleepAttempt(attempt)) first = attempt;
  }
  EXPECT_EQ(first, 304u);
}

TEST(SpinBackoffAction, AttemptCounterNeverReturnsToThePausePhase) {
  EXPECT_EQ(NextSpinAttempt(0), 1u);
  EXPECT_EQ(NextSpinAttempt(5), 6u);
  EXPECT_EQ(NextSpinAttempt(0xFFFFFFFEu), 0xFFFFFFFFu);
  // Wrapping to 0 would restart the pauses; 6 is the first attempt after the multiprocessor pause
  // phase of 0 to 5.
  EXPECT_EQ(NextSpinAttempt(0xFFFFFFFFu), 6u);
}

TEST_F(MultiProcessorFlag, CanBeSetForTests) {
  SetMultiProcessor(false);
  EXPECT_FALSE(IsMultiProcessor());
  // Twelve attempts reach the 0 ms sleeps at 4 and 9 but stay far below 304, the first 1 ms sleep.
  // There is no result to compare; the calls just have to return.
  for (uint32_t attempt = 0; attempt < 12; ++attempt) {
    SpinBackoff(attempt);  // yields and 0-ms sleeps only
    SpinOrYield(attempt);
  }
  SetMultiProcessor(true);
  EXPECT_TRUE(IsMultiProcessor());
}

// ---------------------------------------------------------------------------
// Spin locks

TEST_F(MultiProcessorFlag, LockInt32LiveSerialisesIncrements) {
  // Runs the same contention with and without the pause phase of the back-off.
  for (bool mp : {true, false}) {
    SetMultiProcessor(mp);
    constexpr int kIterations = 100000;
    std::atomic<int32_t> cell{0};
    RunThreads([&](int) {
      for (int i = 0; i < kIterations; ++i) {
        const int32_t value = LockInt32Live(cell);
        // The release store is the unlock. The new value must not be -1 or -2, which would read as
        // locked or dead; counting up from 0 to 800000 keeps clear of both.
        cell.store(value + 1, std::memory_order_release);
      }
    });
    EXPECT_EQ(cell.load(), kThreads * kIterations) << "mp " << mp;
  }
}

TEST(SpinLock, LockInt64WithOwnLockValueSerialisesIncrements) {
  // The lock value has to be one the data cannot take. The cell counts upwards from 2^40, so it
  // does not meet INT64_MIN.
  constexpr int64_t kLock = INT64_MIN;
  constexpr int kIterations = 50000;
  // Starts above the 32-bit range, so an exchange that handled just the low half would spoil the
  // final sum.
  std::atomic<int64_t> cell{int64_t{1} << 40};
  RunThreads([&](int) {
    for (int i = 0; i < kIterations; ++i) {
      const int64_t value = LockInt64(cell, kLock);
      cell.store(value + 1, std::memory_order_release);
    }
  });
  EXPECT_EQ(cell.load(), (int64_t{1} << 40) + kThreads * kIterations);
}

TEST(SpinLock, LockInt32ReturnsTheValueAndLeavesTheLockValue) {
  std::atomic<int32_t> cell{42};
  EXPECT_EQ(LockInt32(cell, 7), 42);
  // The cell stays locked because unlocking is the caller's store. Another LockInt32 with 7 would
  // spin here until someone stored a different value.
  EXPECT_EQ(cell.load(), 7);
}

TEST(SpinLock, LockPtrLiveWaitsWhileTheCellIsDetaching) {
  int target = 0;
  std::atomic<int*> cell{CellMarker<int>(kDeadCell)};
  std::atomic<int*> got{nullptr};
  std::thread locker([&] { got.store(LockPtrLive(cell)); });
  // Gives the locker time to start and meet the dead marker. If it starts late the test still
  // passes, as got is null until the lock is taken.
  SleepMs(5);
  EXPECT_EQ(got.load(), nullptr);  // still waiting on -2
  cell.store(&target, std::memory_order_release);
  locker.join();
  EXPECT_EQ(got.load(), &target);
  // The locker thread ended without unlocking, so its marker is still in the cell.
  EXPECT_EQ(cell.load(), CellMarker<int>(kLockedCell));
}

TEST(SpinLock, LockPtrLiveSerialisesAPointerCell) {
  // The cell's pointer is replaced by the next slot on every locked step.
  constexpr int kIterations = 20000;
  // One element more than the 160000 steps, so the final pointer still refers to an element of the
  // vector.
  std::vector<int> slots(kThreads * kIterations + 1);
  std::atomic<int*> cell{slots.data()};
  RunThreads([&](int) {
    for (int i = 0; i < kIterations; ++i) {
      int* p = LockPtrLive(cell);
      cell.store(p + 1, std::memory_order_release);
    }
  });
  EXPECT_EQ(cell.load(), slots.data() + kThreads * kIterations);
}

TEST(SpinLock, TryLockGivesUpOnDeadCell) {
  std::atomic<int32_t> cell{kDeadCell};
  int32_t value = 99;
  EXPECT_FALSE(TryLockInt32(cell, value));
  // A failed try leaves the output argument as it was, here and in the pointer version below.
  EXPECT_EQ(value, 99);
  EXPECT_EQ(cell.load(), kDeadCell);

  cell.store(5);
  EXPECT_TRUE(TryLockInt32(cell, value));
  EXPECT_EQ(value, 5);
  EXPECT_EQ(cell.load(), kLockedCell);

  int target = 0;
  std::atomic<int*> ptr{CellMarker<int>(kDeadCell)};
  int* out = &target;
  EXPECT_FALSE(TryLockPtr(ptr, out));
  EXPECT_EQ(out, &target);
  ptr.store(&target);
  out = nullptr;
  EXPECT_TRUE(TryLockPtr(ptr, out));
  EXPECT_EQ(out, &target);
  EXPECT_EQ(ptr.load(), CellMarker<int>(kLockedCell));
}

TEST(SpinLock, TryLockGivesUpWhenTheHolderMarksTheCellDead) {
  // No thread holds this lock; the main thread plays the holder by storing the dead marker later.
  std::atomic<int32_t> cell{kLockedCell};
  std::atomic<int> result{-1};
  std::thread locker([&] {
    int32_t value = 0;
    result.store(TryLockInt32(cell, value) ? 1 : 0);
  });
  // Makes it likely that the locker is already spinning on -1. Should it start after the store, it
  // sees -2 at once and the result is the same.
  SleepMs(2);
  cell.store(kDeadCell, std::memory_order_release);
  locker.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(SpinLock, WaitUntilEqualsReturnsAddressOnlyWithoutWaiting) {
  std::atomic<int32_t> cell{3};
  EXPECT_EQ(WaitUntilEquals(cell, 3), &cell);

  // The setter changes the cell only well after the waiter announced it is about to wait.
  std::atomic<bool> waiting{false};
  // The flag and the long sleep make the waiter's first check see 3. If the setter stored 4 before
  // that check, the call would return &cell instead of nullptr.
  std::thread setter([&] {
    while (!waiting.load(std::memory_order_acquire)) std::this_thread::yield();
    SleepMs(100);
    cell.store(4, std::memory_order_release);
  });
  waiting.store(true, std::memory_order_release);
  EXPECT_EQ(WaitUntilEquals(cell, 4), nullptr);
  setter.join();

  int a = 0;
  std::atomic<int*> ptr{&a};
  EXPECT_EQ(WaitUntilEquals(ptr, &a), &ptr);
  std::atomic<int64_t> wide{0};
  std::thread wideSetter([&] { wide.store(int64_t{1} << 35); });
  // The 64-bit overload returns nothing, so it does not matter whether the store comes before or
  // after the call.
  WaitUntilEquals(wide, int64_t{1} << 35);
  wideSetter.join();
  EXPECT_EQ(wide.load(), int64_t{1} << 35);
}

// ---------------------------------------------------------------------------
// Publication and exchange

struct Counted {
  // The shared counter shows a leak as a value that is too high and a double delete as one that is
  // too low.
  explicit Counted(std::atomic<int>& live) : Live(live) { ++Live; }
  ~Counted() { --Live; }
  std::atomic<int>& Live;
};

TEST(PublishOnce, LoserIsReleasedAndSlotKeepsTheWinner) {
  std::atomic<int> live{0};
  std::atomic<Counted*> slot{nullptr};
  auto release = [](Counted* c) { delete c; };

  auto* first = new Counted(live);
  EXPECT_TRUE(PublishOnce(slot, first, release));
  // The test keeps no pointer to this second object, so the release callback is what frees it and
  // brings live back to 1.
  EXPECT_FALSE(PublishOnce(slot, new Counted(live), release));
  EXPECT_EQ(slot.load(), first);
  EXPECT_EQ(live.load(), 1);

  // In this overload the loser remains owned by the unique_ptr parameter, whose destruction frees
  // it; no callback is involved.
  EXPECT_FALSE(PublishOnce(slot, std::make_unique<Counted>(live)));
  EXPECT_EQ(slot.load(), first);
  EXPECT_EQ(live.load(), 1);
  EXPECT_TRUE(ExchangeClear(slot, release));
  // The slot is already null, so release is not called again and live does not drop below 0.
  EXPECT_FALSE(ExchangeClear(slot, release));
  EXPECT_EQ(live.load(), 0);
}

TEST(PublishOnce, ExactlyOneOfManyRacersWins) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> live{0};
    std::atomic<int> wins{0};
    std::atomic<Counted*> slot{nullptr};
    RunThreads([&](int) {
      if (PublishOnce(slot, std::make_unique<Counted>(live))) ++wins;
    });
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(live.load(), 1);
    // The slot is a plain atomic pointer without a destructor, so the winner has to be deleted by
    // hand.
    delete slot.load();
  }
}

TEST(ExchangeInterface, HandsBackThePreviousValue) {
  int a = 1, b = 2;
  std::atomic<int*> slot{&a};
  EXPECT_EQ(ExchangeInterface(slot, &b), &a);
  EXPECT_EQ(slot.load(), &b);
  // The cast is needed because T is deduced from both arguments and a bare nullptr gives no
  // pointer type to deduce from.
  EXPECT_EQ(ExchangeInterface(slot, static_cast<int*>(nullptr)), &b);
  EXPECT_EQ(slot.load(), nullptr);
}

TEST(AtomicPair, LoadsAndExchangesBothWords) {
  TQZAtomicPair cell;
  // Nonzero start values prove that the load overwrites both words.
  TQZAtomicPair pair{7, 8};
  AtomicLoadPair(cell, pair);
  EXPECT_EQ(pair, (TQZAtomicPair{0, 0}));

  EXPECT_EQ(AtomicExchangePair(cell, {1, 2}), 0u);
  // Just the previous first word comes back, 1 from {1, 2}; the second word is not reported.
  EXPECT_EQ(AtomicExchangePair(cell, {3, 4}), 1u);
  AtomicLoadPair(cell, pair);
  EXPECT_EQ(pair, (TQZAtomicPair{3, 4}));
}

TEST(AtomicPair, ReadersNeverSeeATornPair) {
  TQZAtomicPair cell;
  // Sets up the rule the readers check, Second == ~First, before any thread starts. The default
  // pair {0, 0} would break it and count as torn.
  AtomicExchangePair(cell, {0, ~uintptr_t{0}});
  std::atomic<int> torn{0};
  RunThreads(
      [&](int t) {
        for (uintptr_t i = 1; i <= 20000; ++i) {
          if (t % 2 == 0) {
            // Threads 0 and 2 write, 1 and 3 read. The factor changes the low and the high 16 bits
            // together, and adding t keeps the writers' values apart: i = 1 gives 0x10001 for
            // thread 0 and 0x10003 for thread 2.
            const uintptr_t v = i * 0x10001u + static_cast<uintptr_t>(t);
            AtomicExchangePair(cell, {v, ~v});
          } else {
            TQZAtomicPair p;
            AtomicLoadPair(cell, p);
            if (p.Second != ~p.First) ++torn;
          }
        }
      },
      4);
  EXPECT_EQ(torn.load(), 0);
}

// ---------------------------------------------------------------------------
// Locked strings

TEST(LockedString, SetOnlyIfDifferentKeepsTheStorageOfAnEqualValue) {
  TQZLockedString field("abc");
  const std::string* before = field.Peek();
  ASSERT_NE(before, nullptr);

  EXPECT_FALSE(LockedSetString(field, "abc", true));
  // The same address shows that the text was not replaced by an equal copy.
  EXPECT_EQ(field.Peek(), before);

  EXPECT_TRUE(LockedSetString(field, "abc", false));  // replaced even if equal
  EXPECT_TRUE(LockedSetString(field, "abd", true));
  std::string copy;
  LockedAssignString(copy, field);
  EXPECT_EQ(copy, "abd");

  EXPECT_TRUE(LockedSetString(field, "", true));
  // Empty text is stored as a null pointer, and the next call shows that null compares equal to
  // "".
  EXPECT_EQ(field.Peek(), nullptr);
  EXPECT_FALSE(LockedSetString(field, "", true));
  // Filled beforehand so that reading an empty field has to clear the target.
  copy = "x";
  LockedAssignString(copy, field);
  EXPECT_EQ(copy, "");
}

TEST(LockedString, ReadersSeeWholeValuesWhileWritersReplaceThem) {
  // The values differ in both length and letter, so a copy that mixed them would match neither.
  const std::string a(200, 'a');
  const std::string b(300, 'b');
  TQZLockedString field(a);
  std::atomic<int> bad{0};
  RunThreads([&](int t) {
    std::string copy;
    for (int i = 0; i < 5000; ++i) {
      if (t % 2 == 0) {
        // Even threads write. Of these, 0 and 4 skip equal values while 2 and 6 replace every
        // time, so both paths run against the readers.
        LockedSetString(field, (i % 2) ? a : b, t % 4 == 0);
      } else {
        LockedAssignString(copy, field);
        if (copy != a && copy != b) ++bad;
      }
    }
  });
  EXPECT_EQ(bad.load(), 0);
}

// ---------------------------------------------------------------------------
// Nesting words

TEST(NestingWord, OutermostEndFiresOnceWithPendingChanges) {
  std::atomic<int64_t> word{0};
  EXPECT_TRUE(MarkPendingIfNested(word));  // not nested: act now
  EXPECT_EQ(word.load(), 0);

  EXPECT_TRUE(BeginNesting(word));
  EXPECT_FALSE(BeginNesting(word));
  // Sets all 32 flag bits and leaves the count at 2, so the word is 0xFFFFFFFF00000002.
  EXPECT_FALSE(MarkPendingIfNested(word));
  EXPECT_EQ(NestingFlags(word.load()), 0xFFFFFFFFu);
  EXPECT_EQ(NestingCount(word.load()), 2);

  // Flags are pending, but the count goes from 2 to 1, so nothing fires yet and the flags are kept
  // for the outer end.
  EXPECT_FALSE(EndNestingPending(word));  // inner end
  EXPECT_TRUE(EndNestingPending(word));   // outermost end, pending
  EXPECT_EQ(word.load(), 0);
  EXPECT_FALSE(EndNestingPending(word));
}

TEST(NestingWord, EndWithoutBeginChangesNothing) {
  std::atomic<int64_t> word{0};
  EXPECT_FALSE(EndNesting(word));
  // Preset to the opposite of the expected result, like flags below, to show that the output is
  // written even when there is nothing to end.
  bool pending = true;
  EXPECT_EQ(EndNestingState(word, pending), 2);
  EXPECT_FALSE(pending);
  uint32_t flags = 1;
  EXPECT_FALSE(EndNestingGetFlagValue(word, flags));
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(word.load(), 0);

  // Leftover flags with a zero count stay untouched by an end...
  const int64_t leftover = static_cast<int64_t>(uint64_t{0xF} << 32);
  word.store(leftover);
  pending = true;
  EXPECT_EQ(EndNestingState(word, pending), 2);
  EXPECT_FALSE(pending);
  EXPECT_EQ(word.load(), leftover);
  // ...and are cleared by the next outermost begin.
  EXPECT_TRUE(BeginNesting(word));
  EXPECT_EQ(NestingFlags(word.load()), 0u);
  EXPECT_EQ(NestingCount(word.load()), 1);
}

TEST(NestingWord, FlagVariantsReportThePendingFlags) {
  std::atomic<int64_t> word{0};
  BeginNesting(word);
  BeginNesting(word);
  EXPECT_FALSE(MarkPendingFlagsIfNested(word, 0x1));
  EXPECT_FALSE(MarkPendingFlagsIfNested(word, 0x4));

  bool pending = false;
  // The count goes from 2 to 1, hence 0 for still nested; anyPending already reports the flags on
  // this inner exit.
  EXPECT_EQ(EndNestingState(word, pending), 0);
  EXPECT_TRUE(pending);
  uint32_t flags = 0;
  EXPECT_TRUE(EndNestingGetFlagValue(word, flags));
  // 0x1 and 0x4 were OR-ed together, and the inner exit did not clear them.
  EXPECT_EQ(flags, 0x5u);
  EXPECT_EQ(word.load(), 0);

  BeginNesting(word);
  EXPECT_TRUE(EndNestingGetFlags(word, pending));
  // The previous last exit zeroed the whole word, so the new bracket starts without flags.
  EXPECT_FALSE(pending);
  EXPECT_EQ(word.load(), 0);
}

TEST(NestingWord, ConcurrentInnerBracketsLeaveTheOutermostEndToFireOnce) {
  std::atomic<int64_t> word{0};
  // This outer bracket stays open while the threads run, so the count does not fall below 1 and
  // neither a mark nor an inner end may return true.
  ASSERT_TRUE(BeginNesting(word));
  std::atomic<int> innerFires{0};
  RunThreads([&](int t) {
    for (int i = 0; i < 10000; ++i) {
      BeginNesting(word);
      if (MarkPendingFlagsIfNested(word, 1u << (t % 32))) ++innerFires;
      if (EndNestingPending(word)) ++innerFires;
    }
  });
  EXPECT_EQ(innerFires.load(), 0);
  EXPECT_EQ(NestingCount(word.load()), 1);
  uint32_t flags = 0;
  EXPECT_TRUE(EndNestingGetFlagValue(word, flags));
  // Threads 0 to 7 set bits 0 to 7, which gives 0xFF. A missing bit would mean that a concurrent
  // begin or end had overwritten a flag.
  EXPECT_EQ(flags, (1u << kThreads) - 1);
  EXPECT_EQ(word.load(), 0);
}

// ---------------------------------------------------------------------------
// Atomic single-object container

TEST(AtomicSingleObjectContainer, FirstKeyAndFirstObjectWin) {
  std::atomic<int> live{0};
  // The addresses serve as keys; the container compares the pointers and does not read the ints.
  int keyA = 0, keyB = 0;
  {
    TQZAtomicSingleObjectContainerHelper<Counted> box;
    EXPECT_EQ(box.Get(&keyA), nullptr);

    auto first = std::make_unique<Counted>(live);
    Counted* stored = first.get();
    EXPECT_TRUE(box.TrySet(&keyA, std::move(first)));
    EXPECT_EQ(box.Get(&keyA), stored);
    EXPECT_EQ(box.Get(&keyB), nullptr);

    EXPECT_FALSE(box.TrySet(&keyB, std::make_unique<Counted>(live)));  // other key
    // The key matches, so this call passes the key check and is refused at the object slot, which
    // is already filled.
    EXPECT_FALSE(box.TrySet(&keyA, std::make_unique<Counted>(live)));  // already stored
    EXPECT_EQ(box.Get(&keyA), stored);
    EXPECT_EQ(live.load(), 1);
  }
  EXPECT_EQ(live.load(), 0);  // freed with the container
}

// A counted object: the test holds the first reference.
struct TCounted {
  // Release does not delete at 0, so the test can put the objects on the stack and still read
  // their counts afterwards.
  std::atomic<int> Refs{1};
  void AddRef() { ++Refs; }
  void Release() { --Refs; }
};

// One reference is kept; a lookup overtaken by a Clear is handed back and not kept; Clear
// drops the kept reference.
TEST(LockedReferenceCell, KeepsOneAndRefusesALookupOvertakenByAClear) {
  TCounted a, b;
  {
    TQZLockedReferenceCell<TCounted> cell;
    EXPECT_EQ(cell.Take(), nullptr);
    // Reads the generation as a lookup would before it starts. The Clear that follows advances it
    // even though the cell is empty, which makes this value stale.
    const uint32_t before = cell.Generation();
    cell.Clear();
    EXPECT_EQ(cell.Publish(&a, before), &a);  // the caller's reference, not kept
    EXPECT_EQ(a.Refs.load(), 1);
    EXPECT_EQ(cell.Take(), nullptr);

    EXPECT_EQ(cell.Publish(&a, cell.Generation()), &a);  // kept: the cell's and the caller's
    EXPECT_EQ(a.Refs.load(), 2);
    EXPECT_EQ(cell.Publish(&b, cell.Generation()), &a);  // the loser is released
    // b's one reference was handed over and dropped, while a gained one for the caller: 2 becomes
    // 3.
    EXPECT_EQ(b.Refs.load(), 0);
    EXPECT_EQ(a.Refs.load(), 3);
    EXPECT_EQ(cell.Take(), &a);
    EXPECT_EQ(a.Refs.load(), 4);
    cell.Clear();
    EXPECT_EQ(a.Refs.load(), 3);
    // Fills the cell again, raising the count to 4, so that the end of the scope has a reference
    // to drop.
    EXPECT_EQ(cell.Publish(&a, cell.Generation()), &a);
  }
  EXPECT_EQ(a.Refs.load(), 3);  // the destroyed cell released its reference
}

// Readers taking references while another thread publishes and clears: every reference taken
// is one the reader owns (the object is never released below the test's own reference).
TEST(LockedReferenceCell, TakesAndClearsOnThreads) {
  TCounted object;
  TQZLockedReferenceCell<TCounted> cell;
  std::atomic<bool> done{false};
  std::atomic<int> lowest{1 << 30};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (TCounted* held = cell.Take()) {
          const int refs = held->Refs.load();
          if (refs < lowest.load()) lowest.store(refs);
          held->Release();
        }
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    // Creates the reference that Publish takes over. This thread alone fills and clears the cell,
    // so it is empty at the start of each round and the object is stored every time.
    object.AddRef();
    TCounted* kept = cell.Publish(&object, cell.Generation());
    // Gives back the caller's reference. With the cell's own dropped by Clear, a round ends with
    // the test's reference plus whatever the readers hold.
    if (kept) kept->Release();
    cell.Clear();
  }
  done.store(true);
  for (std::thread& th : readers) th.join();
  EXPECT_GE(lowest.load(), 2);  // the test's reference and the reader's
  // Every reference taken by the cell and the readers has been returned; a higher count would be a
  // leak, a lower one a double release.
  EXPECT_EQ(object.Refs.load(), 1);
}

}  // namespace
}  // namespace qz
