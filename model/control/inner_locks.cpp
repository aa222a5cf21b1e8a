#include "model/control/inner_locks.h"

#include <utility>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"

namespace qz {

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
    fContext->PopValue(IQZExternalLockFlag::IID, fFlag.get());
  } catch (...) {
    // The value was popped by someone else; nothing is left to restore.
  }
}

bool IsExternallyLocked(const void* workflow) {
  Ref<IQZExternalLockFlag> flag;
  if (!TryGetContextValue(flag)) return false;
  auto* mark = dynamic_cast<TQZExternalLockFlag*>(flag.get());
  return mark && mark->MarksObject(workflow);
}

// ---------------------------------------------------------------------------------------
// The lock state

TQZInnerLockState::~TQZInnerLockState() {
  Ref<IUnknown> cookie = std::move(fOuterCookie);
  if (!cookie || !fOuter) return;
  try {
    fOuter->UnlockOuterNode(cookie.get());
  } catch (...) {
    // The workflow goes; an outer lock it cannot release is the outer workflow's to drop.
  }
}

void TQZInnerLockState::BeforeLockNodes(int32_t kind, const TQZInnerLockNodes& nodes,
                                        IUnknown* owner) {
  if (IsExternallyLocked(fWorkFlow) || ReEntered()) return;
  std::lock_guard lock(fLock);
  if (fCount == 0) {
    if (fForbidden) CreateError(SInnerNodesLockForbidden)->Raise();
    Ref<IUnknown> cookie;
    fLockingThread = std::this_thread::get_id();
    try {
      if (fOuter) fOuter->LockOuterNode(OuterLockKind(kind, nodes), cookie);
    } catch (...) {
      fLockingThread = std::thread::id();
      throw;
    }
    fLockingThread = std::thread::id();
    fOuterCookie = std::move(cookie);
    fOwner = Ref<IUnknown>(owner);
  }
  ++fCount;
}

void TQZInnerLockState::AfterUnlockNodes() {
  if (IsExternallyLocked(fWorkFlow) || ReEntered()) return;
  std::lock_guard lock(fLock);
  if (fCount == 0) return;
  --fCount;
  if (fCount > 0) return;
  Ref<IUnknown> cookie = std::move(fOuterCookie);
  fOwner = nullptr;
  if (!cookie || !fOuter) return;
  fLockingThread = std::this_thread::get_id();
  try {
    fOuter->UnlockOuterNode(cookie.get());
  } catch (...) {
    fLockingThread = std::thread::id();
    throw;
  }
  fLockingThread = std::thread::id();
}

void TQZInnerLockState::LockInnerNodes() {
  std::lock_guard lock(fLock);
  if (fCount != 0) CreateError(SSupernodeContainsLockedNodes)->Raise();
  fForbidden = true;
}

void TQZInnerLockState::UnlockInnerNodes() {
  std::lock_guard lock(fLock);
  fForbidden = false;
}

void TQZInnerLockState::CheckOwner(IUnknown* owner) const {
  std::lock_guard lock(fLock);
  if (fCount > 0 && !SameInstance(fOwner.get(), owner))
    CreateError(SSupernodeLockedInAnotherOperation)->Raise();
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
  return fOuterCookie != nullptr;
}

}  // namespace qz
