// The lock protocol of a supernode's inner workflow: one outer lock per lock period, its kind,
// forbidden inner locks, failures of the outer lock, re-entry by the locking thread, the
// external lock flag, the lock period's context and concurrent inner locks.
#include "model/control/inner_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "model/workflow/node_locking.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A distinct object for a cookie or an owner.
Ref<IUnknown> NewObject() {
  return Ref<IUnknown>(static_cast<IQZExternalLockFlag*>(Make<TQZExternalLockFlag>(nullptr).get()));
}

// The supernode side: records the outer locks.
class TOuter : public IQZInnerLockOuter {
 public:
  void LockOuterNode(uint8_t kind, Ref<IUnknown>& cookie) override {
    if (!Fail.empty()) CreateError(Fail)->Raise();
    Kinds.push_back(kind);
    if (Held.fetch_add(1) != 0) Overlap = true;
    if (OnLock) OnLock();
    cookie = NewObject();
  }
  void UnlockOuterNode(IUnknown* cookie) override {
    EXPECT_TRUE(cookie);
    Held.fetch_sub(1);
    ++Unlocks;
    if (OnUnlock) OnUnlock();
    if (!FailUnlock.empty()) CreateError(FailUnlock)->Raise();
  }
  std::vector<uint8_t> Kinds;
  std::atomic<int> Held{0};
  std::atomic<int> Unlocks{0};
  std::atomic<bool> Overlap{false};
  std::string Fail, FailUnlock;
  std::function<void()> OnLock, OnUnlock;
};

const int kWorkFlow = 0;  // the inner workflow's identity

TEST(InnerLocks, TheOuterLockKindFollowsTheInnerKindAndTheNodes) {
  struct TCase {
    int32_t Kind;
    TQZInnerLockNodes Nodes;
    uint8_t Outer;
  };
  const TCase cases[] = {
      {0, {true, false, false}, 0}, {0, {false, true, false}, 0}, {0, {false, false, true}, 9},
      {1, {true, false, false}, 1}, {1, {false, false, true}, 1}, {1, {false, true, false}, 9},
      {2, {true, true, true}, 9},   {3, {false, true, false}, 9}, {6, {true, false, false}, 9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    EXPECT_EQ(OuterLockKind(c.Kind, c.Nodes), c.Outer);
  }
}

TEST(InnerLocks, OverlappingInnerLocksLockTheOuterNodeOnceUntilTheLastRelease) {
  TOuter outer;
  TQZInnerLockState state(&kWorkFlow, &outer);
  state.BeforeLockNodes(0, {false, true, false});   // the input node's activation
  state.BeforeLockNodes(0, {false, false, false});  // an inner node beside it
  EXPECT_EQ(outer.Kinds, (std::vector<uint8_t>{0}));
  EXPECT_EQ(state.Count(), 2);
  state.AfterUnlockNodes();
  EXPECT_EQ(outer.Unlocks, 0);
  EXPECT_TRUE(state.OuterLocked());
  state.AfterUnlockNodes();
  EXPECT_EQ(outer.Unlocks, 1);
  EXPECT_FALSE(state.OuterLocked());
  // An unbalanced release changes nothing.
  state.AfterUnlockNodes();
  EXPECT_EQ(state.Count(), 0);
  EXPECT_EQ(outer.Unlocks, 1);
  // The next period: an activation that misses the input node locks with kind 9.
  state.BeforeLockNodes(0, {false, false, true});
  EXPECT_EQ(outer.Kinds, (std::vector<uint8_t>{0, 9}));
  state.AfterUnlockNodes();
}

TEST(InnerLocks, ForbiddenInnerLocksAndFailingOuterLocks) {
  TOuter outer;
  TQZInnerLockState state(&kWorkFlow, &outer);
  state.BeforeLockNodes(0, {true, false, false});
  EXPECT_EQ(ErrorOf([&] { state.LockInnerNodes(); }), "Supernode contains locked nodes");
  EXPECT_FALSE(state.Forbidden());
  state.AfterUnlockNodes();
  state.LockInnerNodes();
  EXPECT_EQ(ErrorOf([&] {
              state.BeforeLockNodes(0, {true, false, false});
            }),
            "Internal Supernode nodes locked");
  EXPECT_EQ(state.Count(), 0);
  EXPECT_EQ(outer.Kinds.size(), 1u);
  state.UnlockInnerNodes();
  EXPECT_NO_THROW(state.BeforeLockNodes(1, {true, false, false}));
  state.AfterUnlockNodes();

  // A refused outer lock propagates: nothing counted, no cookie kept.
  outer.Fail = "\"S\" node is locked";
  EXPECT_EQ(ErrorOf([&] {
              state.BeforeLockNodes(0, {true, false, false});
            }),
            "\"S\" node is locked");
  EXPECT_EQ(state.Count(), 0);
  EXPECT_FALSE(state.OuterLocked());
  outer.Fail.clear();
  // A failing release still ends the period.
  state.BeforeLockNodes(0, {true, false, false});
  outer.FailUnlock = "unlock failed";
  EXPECT_EQ(ErrorOf([&] { state.AfterUnlockNodes(); }), "unlock failed");
  EXPECT_EQ(state.Count(), 0);
  EXPECT_FALSE(state.OuterLocked());
}

TEST(InnerLocks, TheLockingThreadReEntersAndTheExternalFlagBypassesTheCount) {
  TOuter outer;
  TQZInnerLockState state(&kWorkFlow, &outer);
  // Locking the outer node locks inner nodes again on the same thread: no wait, no count.
  int reentries = 0;
  outer.OnLock = [&] {
    ++reentries;
    state.BeforeLockNodes(0, {true, false, false});
    state.AfterUnlockNodes();
  };
  state.BeforeLockNodes(0, {true, false, false});
  EXPECT_EQ(reentries, 1);
  EXPECT_EQ(state.Count(), 1);
  state.AfterUnlockNodes();
  outer.OnLock = nullptr;

  // The engine's own work under the flag never changes the count; the flag marks one
  // workflow only and nested guards restore the outer value.
  const int other = 0;
  {
    TQZExternalLockFlagGuard flag(&kWorkFlow);
    EXPECT_TRUE(IsExternallyLocked(&kWorkFlow));
    EXPECT_FALSE(IsExternallyLocked(&other));
    state.BeforeLockNodes(0, {true, false, false});
    EXPECT_EQ(state.Count(), 0);
    {
      TQZExternalLockFlagGuard inner(&other);
      EXPECT_FALSE(IsExternallyLocked(&kWorkFlow));
    }
    EXPECT_TRUE(IsExternallyLocked(&kWorkFlow));
    state.AfterUnlockNodes();
    EXPECT_EQ(state.Count(), 0);
  }
  EXPECT_FALSE(IsExternallyLocked(&kWorkFlow));
  EXPECT_EQ(outer.Kinds.size(), 1u);
}

Ref<IQZModelLockContext> NewContext(bool shared) {
  return Ref<IQZModelLockContext>(
      static_cast<IQZModelLockContext*>(Make<TQZModelLockContext>(shared).get()));
}

TEST(InnerLocks, ALockPeriodHasAContextOfTheOperationThatBeganIt) {
  TOuter outer;
  TQZInnerLockState state(&kWorkFlow, &outer);
  // What the outer node's lock and release see as the current lock context.
  Ref<IQZModelLockContext> atLock, atUnlock;
  outer.OnLock = [&] { TryGetContextValue(atLock); };
  Ref<IQZModelLockContext> mine = NewContext(true);
  Ref<IQZModelLockContext> theirs = NewContext(true);
  EXPECT_NO_THROW(state.CheckOwner(theirs.get())) << "no lock period";
  EXPECT_FALSE(state.EnterContext(true).Entered());
  {
    TQZContextValueGuard current(IQZModelLockContext::IID, mine.get());
    state.BeforeLockNodes(0, {true, false, false}, mine.get());
  }
  // The outer node was locked under the period's own context, which answers the root and the
  // shared value of the operation's: compatible with its locks, and with shared ones only.
  Ref<IQZModelLockContext> period = state.Context();
  ASSERT_TRUE(period);
  EXPECT_FALSE(SameInstance(period.get(), mine.get()));
  EXPECT_TRUE(SameInstance(atLock.get(), period.get()));
  EXPECT_TRUE(SameInstance(period->get_RootContext().get(), mine.get()));
  EXPECT_TRUE(period->get_Shared());
  EXPECT_TRUE(period->IsCompatible(mine.get()));
  EXPECT_TRUE(period->IsCompatible(theirs.get()));
  EXPECT_FALSE(period->IsCompatible(NewContext(false).get()));
  // The operation's own context and its nested ones pass the owner check, another refuses.
  EXPECT_NO_THROW(state.CheckOwner(mine.get()));
  EXPECT_NO_THROW(state.CheckOwner(period.get()));
  EXPECT_NO_THROW(state.CheckOwner(nullptr)) << "nothing current: nothing to compare";
  EXPECT_EQ(ErrorOf([&] { state.CheckOwner(theirs.get()); }),
            "Supernode already locked in another operation");
  // Entered with the check: under another operation's context it refuses; under the owner's
  // the period's context is current for the scope's lifetime.
  {
    TQZContextValueGuard current(IQZModelLockContext::IID, theirs.get());
    EXPECT_EQ(ErrorOf([&] { state.EnterContext(true); }),
              "Supernode already locked in another operation");
    EXPECT_TRUE(state.EnterContext(false).Entered()) << "without the check";
  }
  {
    TQZContextValueGuard current(IQZModelLockContext::IID, mine.get());
    TQZInnerLockContextScope scope = state.EnterContext(true);
    EXPECT_TRUE(scope.Entered());
    Ref<IQZModelLockContext> now;
    ASSERT_TRUE(TryGetContextValue(now));
    EXPECT_TRUE(SameInstance(now.get(), period.get()));
  }
  // The release runs under the period's context too, and ends the period.
  outer.OnUnlock = [&] { TryGetContextValue(atUnlock); };
  state.AfterUnlockNodes();
  EXPECT_TRUE(SameInstance(atUnlock.get(), period.get()));
  EXPECT_FALSE(state.Context());
  EXPECT_NO_THROW(state.CheckOwner(theirs.get()));
  Ref<IQZModelLockContext> none;
  EXPECT_FALSE(TryGetContextValue(none) && none) << "no context left current";

  // A period begun under a nested context belongs to its root; one begun without a context
  // is an operation of its own (not shared), never one of nobody.
  Ref<IQZModelLockContext> nested(
      static_cast<IQZModelLockContext*>(Make<TQZGenericModelLockContext>(mine.get()).get()));
  state.BeforeLockNodes(2, {false, false, false}, nested.get());
  EXPECT_TRUE(SameInstance(state.Context()->get_RootContext().get(), mine.get()));
  EXPECT_NO_THROW(state.CheckOwner(mine.get()));
  state.AfterUnlockNodes();
  state.BeforeLockNodes(2, {false, false, false}, nullptr);
  period = state.Context();
  ASSERT_TRUE(period);
  EXPECT_TRUE(SameInstance(period->get_RootContext().get(), period.get()));
  EXPECT_FALSE(period->get_Shared());
  EXPECT_NO_THROW(state.CheckOwner(period.get()));
  EXPECT_EQ(ErrorOf([&] { state.CheckOwner(mine.get()); }),
            "Supernode already locked in another operation");
  state.AfterUnlockNodes();
}

TEST(InnerLocks, ConcurrentInnerLocksNeverHoldTwoOuterLocks) {
  TOuter outer;
  TQZInnerLockState state(&kWorkFlow, &outer);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        state.BeforeLockNodes(0, {true, false, false});
        state.AfterUnlockNodes();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(outer.Overlap.load());
  EXPECT_EQ(outer.Held.load(), 0);
  EXPECT_EQ(state.Count(), 0);
  EXPECT_EQ(static_cast<int>(outer.Kinds.size()), outer.Unlocks.load());
}

}  // namespace
}  // namespace qz
