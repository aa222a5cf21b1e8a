#include "remote/remote_invoker.h"

#include "core/errors/except_utils.h"

namespace qz {

TQZRemoteInvoker::TQZRemoteInvoker(Ref<IUnknown> target, int32_t interfaceId) noexcept
    : fTarget(std::move(target)), fInterfaceID(interfaceId) {}

int32_t TQZRemoteInvoker::IncrementRemoteRefCount() noexcept {
  int32_t old = fRemoteRefCount.load(std::memory_order_relaxed);
  int32_t next;
  do {
    next = WrapRemoteRefCount(int64_t{old} + 1);
  } while (!fRemoteRefCount.compare_exchange_weak(old, next, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed));
  return next;
}

int32_t TQZRemoteInvoker::SubtractRemoteRefCount(int32_t n) noexcept {
  int32_t old = fRemoteRefCount.load(std::memory_order_relaxed);
  int32_t next;
  do {
    next = WrapRemoteRefCount(int64_t{old} - n);
  } while (!fRemoteRefCount.compare_exchange_weak(old, next, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed));
  return next;
}

void TQZRemoteInvoker::DoDispose() {
  fTarget = nullptr;
  const int32_t count = RemoteRefCount();
  TQZObject::DoDispose();
  if (count > 0) CreateErrorFmt(SReferencedInvoker, {ClassName(), count})->Raise();
}

}  // namespace qz
