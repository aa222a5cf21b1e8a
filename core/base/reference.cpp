#include "core/base/reference.h"

#include <algorithm>

namespace qz {

namespace detail {
WeakAnchor* AnchorOf(TQZObject* target) noexcept {
  WeakAnchor* a = target->fWeakAnchor.load(std::memory_order_acquire);
  if (a) return a;
  auto* fresh = new WeakAnchor();
  fresh->target = target;
  if (target->fWeakAnchor.compare_exchange_strong(a, fresh, std::memory_order_acq_rel))
    return fresh;
  delete fresh;
  return a;
}
}  // namespace detail

void DetachWeakAnchor(TQZObject* target) noexcept {
  detail::WeakAnchor* a = target->fWeakAnchor.exchange(nullptr, std::memory_order_acq_rel);
  if (!a) return;
  {
    std::lock_guard guard(a->lock);
    a->target = nullptr;
  }
  a->ReleaseAnchor();
}

TQZCustomReference::~TQZCustomReference() {
  if (detail::WeakAnchor* a = std::exchange(fAnchor, nullptr)) {
    if (fShareable) {  // only shareable references are listed
      std::lock_guard guard(a->lock);
      auto it = std::find(a->refs.begin(), a->refs.end(), this);
      if (it != a->refs.end()) a->refs.erase(it);
    }
    a->ReleaseAnchor();
  }
}

int32_t TQZCustomReference::Release() noexcept {
  // The last release unlinks the reference (under the anchor's lock, inside the destructor)
  // before the memory goes; a concurrent search skips it because its count is 0.
  return TCustomInterfacedObject::Release();
}

bool TQZCustomReference::IsAttached() const noexcept {
  detail::WeakAnchor* a = fAnchor;
  if (!a) return false;
  std::lock_guard guard(a->lock);
  return a->target != nullptr;
}

Ref<IUnknown> TQZCustomReference::TryGetTarget() noexcept {
  Ref<IUnknown> target;
  TQZObject* object = nullptr;
  TryGetTargetObject(target, object);
  return target;
}

bool TQZCustomReference::TryGetTargetObject(Ref<IUnknown>& target, TQZObject*& object) noexcept {
  target = nullptr;
  object = nullptr;
  detail::WeakAnchor* a = fAnchor;
  if (!a) return false;
  std::lock_guard guard(a->lock);
  if (!a->target || !fTargetIntf) return false;
  if (a->target->TryAddRefLive() < 0) return false;
  // The live test took the reference that the caller now holds.
  target = Ref<IUnknown>::Adopt(fTargetIntf);
  object = a->target;
  return true;
}

HRESULT TQZCustomReference::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (TCustomInterfacedObject::DoQueryInterface(iid, obj) == S_OK) return S_OK;
  // Every other interface of the live target is answered through the reference.
  Ref<IUnknown> target = TryGetTarget();
  if (!target) return E_NOINTERFACE;
  return target->QueryInterface(iid, obj);
}

Ref<IQZReference> TryGetReference(IUnknown* intf) noexcept {
  Ref<IQZReference> r;
  if (intf && intf->QueryInterface(IQZReference::IID, r.put_void()) != S_OK) r.reset();
  return r;
}

}  // namespace qz
