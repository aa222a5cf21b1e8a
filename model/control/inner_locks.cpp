/*
 * Ties a nested workflow's node locks to one lock on the enclosing node. BeforeLockNodes and
 * AfterUnlockNodes count the inner locks; going from 0 to 1 takes the outer lock and returning to
 * 0 releases it, in both cases with the period's own lock context current. Two values in the
 * thread's execution context steer this: a flag that switches the counting off for one workflow,
 * and the current lock context, whose root identifies the operation. Count, cookie and context
 * change under fLock, which stays held during the outer call.
 */
#include "model/control/inner_locks.h"

#include <utility>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "model/workflow/node_locking.h"

namespace qz {

// An activation that holds just the output node maps from 0 to 9, and so does a deactivation that
// holds just the input node from 1. Kind 2 gives 9 even when Empty is set.
uint8_t OuterLockKind(int32_t kind, const TQZInnerLockNodes& nodes) noexcept {
  if (kind == 0) return nodes.Empty || nodes.HasInputNode ? 0 : kOuterInnerLockKind;
  if (kind == 1) return nodes.Empty || nodes.HasOutputNode ? 1 : kOuterInnerLockKind;
  return kOuterInnerLockKind;
}

// ---------------------------------------------------------------------------------------
// The external lock flag

TQZExternalLockFlagGuard::TQZExternalLockFlagGuard(const void* workflow)
    : fContext(GetCurrentExecutionContext()),
      fFlag(Ref<IQZExternalLockFlag>(Make<TQZExternalLockFlag>(workflow).get())) {
  fContext->Push(IQZExternalLockFlag::IID, fFlag.get());
}

TQZExternalLockFlagGuard::~TQZExternalLockFlagGuard() {
  try {
    // Pops from the context captured at construction, with the same flag object that was pushed.
    fContext->PopValue(IQZExternalLockFlag::IID, fFlag.get());
  } catch (...) {
    // The value was popped by someone else; nothing is left to restore.
  }
}

void SetExternalLockFlag(const void* workflow) {
  auto flag = Make<TQZExternalLockFlag>(workflow);
  GetCurrentExecutionContext()->Push(IQZExternalLockFlag::IID,
                                     static_cast<IQZExternalLockFlag*>(flag.get()));
}

void ClearExternalLockFlag(const void* workflow) {
  Ref<IQZExternalLockFlag> flag;
  if (!TryGetContextValue(flag)) return;
  auto* mark = dynamic_cast<TQZExternalLockFlag*>(flag.get());
  // Looks at the current flag alone: when that one marks another workflow, nothing is removed.
  if (mark && mark->MarksObject(workflow)) RemoveContextValue(IQZExternalLockFlag::IID, flag.get());
}

bool IsExternallyLocked(const void* workflow) {
  Ref<IQZExternalLockFlag> flag;
  if (!TryGetContextValue(flag)) return false;
  auto* mark = dynamic_cast<TQZExternalLockFlag*>(flag.get());
  return mark && mark->MarksObject(workflow);
}

// ---------------------------------------------------------------------------------------
// The lock context of a lock period

TQZGenericModelLockContext::TQZGenericModelLockContext(IQZModelLockContext* parent)
    : fShared(parent && parent->get_Shared()) {
  if (!parent) return;
  fRoot = parent->get_RootContext();
  // A parent that reports no root is the root itself. Roots are thus flattened: a context nested
  // two deep still answers the outermost one.
  if (!fRoot) fRoot = Ref<IQZModelLockContext>(parent);
}

Ref<IQZModelLockContext> TQZGenericModelLockContext::get_RootContext() {
  // fRoot stays nil for a root context because a counted reference to itself would keep it alive
  // for ever.
  return fRoot ? fRoot : Ref<IQZModelLockContext>(static_cast<IQZModelLockContext*>(this));
}

bool TQZGenericModelLockContext::IsCompatible(IQZModelLockContext* Other) {
  return LockContextsCompatible(this, Other);
}

TQZInnerLockContextScope::TQZInnerLockContextScope(IQZModelLockContext* context) {
  if (context) fGuard = std::make_unique<TQZContextValueGuard>(IQZModelLockContext::IID, context);
}

Ref<IQZModelLockContext> CurrentLockRoot() {
  Ref<IQZModelLockContext> context;
  if (!TryGetContextValue(context) || !context) return nullptr;
  Ref<IQZModelLockContext> root = context->get_RootContext();
  return root ? root : context;
}

// ---------------------------------------------------------------------------------------
// The lock state

TQZInnerLockState::~TQZInnerLockState() {
  Ref<IUnknown> cookie = std::move(fOuterCookie);
  Ref<IQZModelLockContext> context = std::move(fContext);
  if (!cookie || !fOuter) return;
  try {
    TQZInnerLockContextScope scope(context.get());
    fOuter->UnlockOuterNode(cookie.get());
  } catch (...) {
    // The workflow goes; an outer lock it cannot release is the outer workflow's to drop.
  }
}

void TQZInnerLockState::BeforeLockNodes(int32_t kind, const TQZInnerLockNodes& nodes,
                                        IQZModelLockContext* parent) {
  // The re-entry test has to come before the mutex, since std::mutex is not recursive and the
  // locking thread already holds it.
  if (IsExternallyLocked(fWorkFlow) || ReEntered()) return;
  std::lock_guard lock(fLock);
  if (fCount == 0) {
    // Testing this for the first lock is enough: LockInnerNodes refuses while the count is above
    // 0, so a running period is never forbidden.
    if (fForbidden) CreateError(SInnerNodesLockForbidden)->Raise();
    Ref<IQZModelLockContext> context(
        static_cast<IQZModelLockContext*>(Make<TQZGenericModelLockContext>(parent).get()));
    context->IncNesting();
    Ref<IUnknown> cookie;
    fLockingThread = std::this_thread::get_id();
    try {
      TQZInnerLockContextScope scope(context.get());
      // The first lock alone decides the outer kind. If it gives 9, a later overlapping lock that
      // would give 0 leaves it at 9.
      if (fOuter) fOuter->LockOuterNode(OuterLockKind(kind, nodes), cookie);
    } catch (...) {
      // A default id equals no running thread, so ReEntered is false again for everyone before
      // fLock is released.
      fLockingThread = std::thread::id();
      context->DecNesting();
      throw;
    }
    fLockingThread = std::thread::id();
    // Stored after the outer lock succeeded, so a failure leaves count 0 and no cookie, and the
    // next call starts afresh.
    fOuterCookie = std::move(cookie);
    fContext = std::move(context);
  }
  ++fCount;
}

void TQZInnerLockState::AfterUnlockNodes() {
  // A lock and its release must see the same flag state. Locking without the flag and releasing
  // under it would leave the count at 1 and the outer node locked.
  if (IsExternallyLocked(fWorkFlow) || ReEntered()) return;
  std::lock_guard lock(fLock);
  if (fCount == 0) return;
  --fCount;
  if (fCount > 0) return;
  // Emptied before the outer call, so the state is already outside a period if that call throws.
  Ref<IUnknown> cookie = std::move(fOuterCookie);
  Ref<IQZModelLockContext> context = std::move(fContext);
  // The period's context ends with it, also when the release fails.
  struct TEnd {
    Ref<IQZModelLockContext>& Context;
    // Balances the IncNesting of the period's start on each way out, including the early return
    // without a cookie.
    ~TEnd() {
      if (Context) Context->DecNesting();
    }
  } end{context};
  if (!cookie || !fOuter) return;
  fLockingThread = std::this_thread::get_id();
  try {
    TQZInnerLockContextScope scope(context.get());
    fOuter->UnlockOuterNode(cookie.get());
  } catch (...) {
    fLockingThread = std::thread::id();
    throw;
  }
  fLockingThread = std::thread::id();
}

// Takes fLock without the re-entry test, so it must not be called on the same thread from within
// LockOuterNode or UnlockOuterNode.
void TQZInnerLockState::LockInnerNodes() {
  std::lock_guard lock(fLock);
  if (fCount != 0) CreateError(SSupernodeContainsLockedNodes)->Raise();
  fForbidden = true;
}

void TQZInnerLockState::UnlockInnerNodes() {
  std::lock_guard lock(fLock);
  // The ban is not counted: one call lifts it however often LockInnerNodes ran.
  fForbidden = false;
}

void TQZInnerLockState::CheckOwner(IQZModelLockContext* context) const {
  if (!context) return;
  Ref<IQZModelLockContext> root = context->get_RootContext();
  if (!root) root = Ref<IQZModelLockContext>(context);
  Ref<IQZModelLockContext> period = Context();
  // Stricter than IsCompatible: two different roots are refused here even when both are shared.
  if (period && !SameInstance(period->get_RootContext().get(), root.get()))
    CreateError(SSupernodeLockedInAnotherOperation)->Raise();
}

TQZInnerLockContextScope TQZInnerLockState::EnterContext(bool check) const {
  if (check) {
    Ref<IQZModelLockContext> current;
    if (TryGetContextValue(current)) CheckOwner(current.get());
  }
  Ref<IQZModelLockContext> period = Context();
  return period ? TQZInnerLockContextScope(period.get()) : TQZInnerLockContextScope();
}

Ref<IQZModelLockContext> TQZInnerLockState::Context() const {
  // The thread establishing or releasing the outer lock holds the state and has made the
  // period's context current itself.
  if (ReEntered()) return nullptr;
  std::lock_guard lock(fLock);
  // The returned reference keeps the context alive for the caller even if another thread ends the
  // period meanwhile.
  return fCount > 0 ? fContext : nullptr;
}

int32_t TQZInnerLockState::Count() const {
  std::lock_guard lock(fLock);
  return fCount;
}

bool TQZInnerLockState::Forbidden() const {
  std::lock_guard lock(fLock);
  return fForbidden;
}

bool TQZInnerLockState::OuterLocked() const {
  std::lock_guard lock(fLock);
  // Can be false while Count is above 0, as when there is no fOuter or it handed back no cookie.
  return fOuterCookie != nullptr;
}

}  // namespace qz
