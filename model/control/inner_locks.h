// How the locks of a supernode's inner workflow tie in with the workflow around it.
//
// The first lock taken on any inner nodes locks the supernode's node in the outer workflow
// too, and the last release lets it go; nested inner locks only count. While the supernode's
// engine itself works on its inner workflow inside an outer operation (running, deactivating,
// loading, saving, port edits) it marks that in the thread's execution context
// (TQZExternalLockFlagGuard), and the inner locks leave the outer node alone. An operation that
// replaces the supernode's configuration can forbid inner locks meanwhile (LockInnerNodes).
//
//     TQZInnerLockState state(&outer);            // outer: locks the supernode's node
//     state.BeforeLockNodes(kind, info, owner);   // from the inner workflow's lock
//     ...                                         // the inner nodes are locked
//     state.AfterUnlockNodes();                   // from its unlock
//
// A lock period has a lock context of its own (TQZGenericModelLockContext) that answers the
// root and the shared value of the context under which the period began: the outer node is
// locked and released under it, and before the inner workflow acts on the outer one (the
// "External data" activation, the deactivation of the supernode's node, a configuration of an
// inner node) it becomes current (EnterContext), after a check that the current context
// belongs to the operation that began the period ("Supernode already locked in another
// operation" otherwise). So the outer locks of an inner period are compatible with the locks
// of the operation that began it, whichever thread takes or releases them.
//
// Lock order: the state's mutex (its count and the outer lock being established or released)
// may be held while the outer node is locked or unlocked, never the reverse: the outer
// workflow never calls into an inner lock state while it holds its own lock table. The thread
// that establishes or releases the outer lock may re-enter the hooks (the outer lock may lock
// inner nodes again); such re-entries change nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/object.h"
#include "core/text/format.h"
#include "core/threads/execution_context.h"
#include "model/control/control_intf.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SInnerNodesLockForbidden = "Internal Supernode nodes locked";
inline constexpr TQZMessage<0> SSupernodeContainsLockedNodes = "Supernode contains locked nodes";
inline constexpr TQZMessage<0> SSupernodeLockedInAnotherOperation =
    "Supernode already locked in another operation";

// The lock kind of the outer node is 9 where the inner lock does not reach the outer node's
// own ports.
inline constexpr uint8_t kOuterInnerLockKind = 9;

// What the lock state needs of the supernode around the inner workflow.
class IQZInnerLockOuter {
 public:
  // Locks the supernode's node in the outer workflow with that kind (errors propagate).
  virtual void LockOuterNode(uint8_t kind, Ref<IUnknown>& cookie) = 0;
  // Releases the lock of the cookie.
  virtual void UnlockOuterNode(IUnknown* cookie) = 0;

 protected:
  ~IQZInnerLockOuter() = default;
};

// What an inner lock covers: whether the locked nodes are none (the whole workflow) and
// whether they hold the inner input or output node.
struct TQZInnerLockNodes {
  bool Empty = false;
  bool HasInputNode = false;
  bool HasOutputNode = false;
};

// The outer lock kind for an inner lock of kind: activation (0) keeps 0 when it reaches the
// inner input node (or covers everything), deactivation (1) keeps 1 when it reaches the inner
// output node (or covers everything); everything else is 9.
uint8_t OuterLockKind(int32_t kind, const TQZInnerLockNodes& nodes) noexcept;

// The mark of the external lock flag: for one inner workflow (compared by identity).
class TQZExternalLockFlag : public TQZImplements<TQZCustomInterfacedObject, IQZExternalLockFlag> {
  QZ_CLASS(TQZExternalLockFlag, TQZCustomInterfacedObject)

 public:
  explicit TQZExternalLockFlag(const void* workflow) noexcept : fWorkFlow(workflow) {}
  bool Marks(IUnknown* WorkFlow) override { return WorkFlow == fWorkFlow; }
  bool MarksObject(const void* workflow) const noexcept { return workflow == fWorkFlow; }

 private:
  const void* fWorkFlow;
};

// Sets the external lock flag for workflow in the calling thread's execution context for the
// guard's lifetime; nested guards restore the outer value.
class TQZExternalLockFlagGuard {
 public:
  explicit TQZExternalLockFlagGuard(const void* workflow);
  ~TQZExternalLockFlagGuard();
  TQZExternalLockFlagGuard(const TQZExternalLockFlagGuard&) = delete;
  TQZExternalLockFlagGuard& operator=(const TQZExternalLockFlagGuard&) = delete;

 private:
  Ref<IQZExecutionContext> fContext;
  Ref<IQZExternalLockFlag> fFlag;
};

// The flag as a pair of steps, for a before and an after hook around one step on one thread:
// Set pushes a flag for workflow, Clear takes the innermost flag that marks workflow away
// (nothing when there is none, as after a Set that another hook replaced).
void SetExternalLockFlag(const void* workflow);
void ClearExternalLockFlag(const void* workflow);

// The calling thread's execution context marks workflow.
bool IsExternallyLocked(const void* workflow);

// The lock context of one inner lock period: a nested workflow's context, whose root and
// shared value are those of the context that began the period (its parent; a period begun
// without one is its own root). The workflow's locks count its nesting; whoever makes it
// current installs it (TQZInnerLockState::EnterContext).
class TQZGenericModelLockContext
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelLockContext> {
  QZ_CLASS(TQZGenericModelLockContext, TQZCustomInterfacedObject)

 public:
  explicit TQZGenericModelLockContext(IQZModelLockContext* parent);
  int32_t IncNesting() override { return ++fNesting; }
  int32_t DecNesting() override { return --fNesting; }
  Ref<IQZModelLockContext> get_RootContext() override;
  bool get_Shared() override { return fShared; }
  // Same root, or both roots shared.
  bool IsCompatible(IQZModelLockContext* Other) override;

 private:
  std::atomic<int32_t> fNesting{0};
  bool fShared;
  Ref<IQZModelLockContext> fRoot;  // nil: the context is its own root
};

// Keeps a lock period's context current in the calling thread's execution context for its
// lifetime (nothing when made empty).
class TQZInnerLockContextScope {
 public:
  TQZInnerLockContextScope() noexcept = default;
  explicit TQZInnerLockContextScope(IQZModelLockContext* context);
  TQZInnerLockContextScope(TQZInnerLockContextScope&&) noexcept = default;
  TQZInnerLockContextScope& operator=(TQZInnerLockContextScope&&) = delete;
  bool Entered() const noexcept { return fGuard != nullptr; }

 private:
  std::unique_ptr<TQZContextValueGuard> fGuard;
};

// The root of the calling thread's current lock context (nil: none).
Ref<IQZModelLockContext> CurrentLockRoot();

// The lock state of one inner workflow.
class TQZInnerLockState {
 public:
  // workflow: the inner workflow (its identity for the external lock flag); outer: the
  // supernode side (uncounted; outlives the state).
  TQZInnerLockState(const void* workflow, IQZInnerLockOuter* outer) noexcept
      : fWorkFlow(workflow), fOuter(outer) {}
  // Releases an outer lock still held.
  ~TQZInnerLockState();
  TQZInnerLockState(const TQZInnerLockState&) = delete;
  TQZInnerLockState& operator=(const TQZInnerLockState&) = delete;

  // Before the inner workflow locks nodes. Nothing under the external lock flag or on
  // re-entry; otherwise the first lock raises "Internal Supernode nodes locked" while inner
  // locks are forbidden, makes the period's lock context from parent (the context of the
  // lock that begins the period; nil: none, the period is its own operation) and locks the
  // outer node under it (a failure propagates and counts nothing).
  void BeforeLockNodes(int32_t kind, const TQZInnerLockNodes& nodes,
                       IQZModelLockContext* parent = nullptr);
  // After the inner workflow released nodes: the last release lets the outer node go (the
  // count drops also when that fails). An unbalanced release changes nothing.
  void AfterUnlockNodes();
  // Forbids inner locks; "Supernode contains locked nodes" while inner nodes are locked.
  void LockInnerNodes();
  void UnlockInnerNodes();
  // "Supernode already locked in another operation" when a lock period runs and context
  // (nil: none, nothing to check) belongs to another operation (another root).
  void CheckOwner(IQZModelLockContext* context) const;
  // Makes the period's lock context current for the scope's lifetime (an empty scope outside
  // a period); check: CheckOwner with the calling thread's current context first.
  TQZInnerLockContextScope EnterContext(bool check) const;
  // The period's lock context (nil outside a period).
  Ref<IQZModelLockContext> Context() const;

  int32_t Count() const;
  bool Forbidden() const;
  bool OuterLocked() const;

 private:
  bool ReEntered() const noexcept { return fLockingThread.load() == std::this_thread::get_id(); }

  const void* fWorkFlow;
  IQZInnerLockOuter* fOuter;
  mutable std::mutex fLock;  // the fields below
  int32_t fCount = 0;
  bool fForbidden = false;
  Ref<IUnknown> fOuterCookie;
  Ref<IQZModelLockContext> fContext;  // the period's
  // The thread establishing or releasing the outer lock (while it holds fLock).
  std::atomic<std::thread::id> fLockingThread{};
};

}  // namespace qz
