/*
 * Runs the lifetime protocol of counted objects: taking and dropping references, disposing the
 * state once, and freeing the memory when the count runs out. Free and Dispose mark the count word
 * as disposed before running the disposal chain, while the last Release makes the same change
 * inside ReleaseCount. Atomic changes to that one word decide which thread disposes. Queries, the
 * shared "disposed" answer object and helpers for weak or strong interface fields build on this.
 */
#include "core/base/object.h"

#include "core/base/reference.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {
std::atomic<TDisposeErrorHook> gDisposeErrorHook{nullptr};
// Owns one reference to the shared object, which Finalize gives back.
std::atomic<TQZDisposed*> gDisposed{nullptr};
}  // namespace

void SetDisposeErrorHook(TDisposeErrorHook hook) noexcept { gDisposeErrorHook.store(hook); }

// ---------------------------------------------------------------------------------------
// Count word. The states are those of the protocol: >= 0 live with n references;
// [0xC0000000, -2] disposed (visible = raw + 0x40000000). Changes are compare-and-swap loops.

TQZObject::~TQZObject() = default;

int32_t TQZObject::IncrementCount() noexcept {
  const int32_t raw = fCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  return VisibleCount(raw);
}

int32_t TQZObject::AddRef() noexcept {
  const int32_t visible = IncrementCount();
  AfterAddRef(visible);
  return visible;
}

int32_t TQZObject::TryAddRefLive() noexcept {
  int32_t raw = fCount.load(std::memory_order_acquire);
  do {
    // The maximum is refused too, because one more would wrap to a negative value, which means
    // disposed.
    if (raw < 0 || raw == 0x7FFFFFFF) return -1;
  } while (!fCount.compare_exchange_weak(raw, raw + 1, std::memory_order_acq_rel));
  const int32_t visible = raw + 1;
  AfterAddRef(visible);
  return visible;
}

int32_t TQZObject::DecrementToZeroCount() noexcept {
  return VisibleCount(fCount.fetch_sub(1, std::memory_order_acq_rel) - 1);
}

// Subtracting the bias keeps the references countable: raw 2 becomes 0xC0000002, still visible as
// 2. Of several concurrent callers only one gets true, so the chain runs once.
bool TQZObject::TryMarkDisposed() noexcept {
  int32_t raw = fCount.load(std::memory_order_acquire);
  do {
    if (raw < 0) return false;
  } while (!fCount.compare_exchange_weak(raw, raw - kDisposedBias, std::memory_order_acq_rel));
  return true;
}

int32_t TQZObject::ReleaseCount() noexcept {
  int32_t raw = fCount.load(std::memory_order_acquire);
  int32_t next;
  for (;;) {
    if (raw == 1) {
      // The last reference of a live object: go straight to "disposed, one reference held
      // by the destruction", so that a weak reference can never revive it.
      next = kDisposedDestroying;
    } else if (raw == kDisposedEmpty) {
      next = raw;  // saturates: freeing an unreferenced interfaced object ends here
    } else {
      next = raw - 1;
    }
    if (fCount.compare_exchange_weak(raw, next, std::memory_order_acq_rel)) break;
  }
  if (raw == 1) {
    RunDestructors();
    // Somebody may have taken a reference during the destruction: then only drop ours.
    int32_t expected = kDisposedDestroying;
    // If the word is still 0xC0000001, no new reference remains and the memory can go. If it is
    // 0xC0000002, the recursive call drops ours and the other holder's Release frees the shell
    // later.
    if (fCount.compare_exchange_strong(expected, kDisposedEmpty, std::memory_order_acq_rel)) {
      FreeMemory();
    } else {
      ReleaseCount();
    }
    return 0;
  }
  const int32_t visible = VisibleCount(next);
  if (visible == 0) {
    FreeMemory();
    return 0;
  }
  return visible;
}

int32_t TQZObject::Release() noexcept {
  // Nothing may touch the object after the decrement: another thread can free it at once.
  return ReleaseCount();
}

void TQZObject::RunDestructors() noexcept {
  try {
    DoDispose();
  } catch (...) {
    // Without a hook the error is dropped, since this function cannot let it out.
    if (auto hook = gDisposeErrorHook.load()) hook(this, std::current_exception());
  }
}

void TQZObject::FreeMemory() noexcept {
  DetachWeakAnchor(this);
  delete this;
}

void TQZObject::Free() noexcept {
  BeforeDispose();
  // With one extra reference the word goes 2, 0xC0000002, then 0xC0000001 after the owner's
  // release, so the shell stays. An object already disposed skips the chain but still loses the
  // owner's reference.
  if (TryMarkDisposed()) RunDestructors();
  ReleaseOwnership();
}

void TQZObject::Dispose() noexcept {
  BeforeDispose();
  if (TryMarkDisposed()) RunDestructors();
}

HRESULT TQZObject::QueryInterface(const TGUID& iid, void** obj) noexcept {
  if (!obj) return E_POINTER;
  *obj = nullptr;
  return DoQueryInterface(iid, obj);
}

HRESULT TQZObject::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // Listed interfaces come first, so a class that lists IQZDisposed itself answers with its own
  // entry.
  if (void* e = GetInterfaceEntry(iid)) {
    *obj = e;
    AddRef();
    return S_OK;
  }
  if (iid == IQZDisposed::IID) {
    // A live object answers S_OK with nil: callers treat that as "not disposed".
    if (IsDisposed()) {
      IQZDisposed* d = TQZDisposed::Instance();
      d->AddRef();
      *obj = d;
    }
    return S_OK;
  }
  if (iid == IID_DisposeRequest) {
    Dispose();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------

void TCustomInterfacedObject::Destroy() {
  const int32_t n = RefCount();
  if (n > 0) {
    CreateErrorFmt("Failed to delete the object of %s class due to interface references to it: %d",
                   {ClassName(), n})
        ->Raise();
  }
  delete this;
}

int32_t TCustomInterfacedObject::Release() noexcept {
  const int32_t n = fCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

IQZDisposed* TQZDisposed::Instance() noexcept {
  TQZDisposed* d = gDisposed.load(std::memory_order_acquire);
  if (!d) {
    TQZDisposed* fresh = Make<TQZDisposed>().detach();
    TQZDisposed* expected = nullptr;
    // Threads may race to create the object. The loser's exchange fails and loads the winner into
    // expected, so it releases its own copy and uses the winner's.
    if (gDisposed.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      d = fresh;
    } else {
      fresh->Release();
      d = expected;
    }
  }
  return d;
}

void TQZDisposed::Finalize() noexcept {
  if (TQZDisposed* d = gDisposed.exchange(nullptr)) d->Release();
}

// ---------------------------------------------------------------------------------------

bool IsDisposed(IUnknown* intf) noexcept {
  if (!intf) return true;
  void* d = nullptr;
  // S_OK alone is not enough, because a live object answers it with nil. A pointer that does come
  // back is counted and must be released.
  if (intf->QueryInterface(IQZDisposed::IID, &d) == S_OK && d) {
    static_cast<IQZDisposed*>(d)->Release();
    return true;
  }
  return false;
}

bool IsDisposed(const Ref<IUnknown>& intf) noexcept { return IsDisposed(intf.get()); }

int32_t ReleaseObjectRef(TQZObject* obj) noexcept { return obj ? obj->Release() : -1; }

int32_t IncRefCount(TQZObject* obj) noexcept {
  return obj ? obj->fCount.fetch_add(1, std::memory_order_acq_rel) : 0;
}

int32_t DecRefCount(TQZObject* obj) noexcept {
  return obj ? obj->fCount.fetch_sub(1, std::memory_order_acq_rel) : 0;
}

void ClearRef(IUnknown*& field, bool weak) noexcept {
  // The field is emptied before the release, so code run by the object's disposal cannot find the
  // old pointer there.
  IUnknown* old = std::exchange(field, nullptr);
  if (old && !weak) old->Release();
}

void SetRef(IUnknown*& field, bool weak, IUnknown* value) noexcept {
  ClearRef(field, weak);
  if (value && !weak) value->AddRef();
  field = value;
}

void SetRefEx(IUnknown*& field, bool& storedWeak, IUnknown* value, bool weak) noexcept {
  // The old value is dropped by the kind it was stored with, not by the new one; mixing them would
  // unbalance its count.
  ClearRef(field, storedWeak);
  if (value && !weak) value->AddRef();
  field = value;
  storedWeak = weak;
}

void ChangeRefKind(IUnknown*& field, bool& storedWeak, bool weak) noexcept {
  if (storedWeak == weak) return;
  if (field) {
    if (weak)
      field->Release();
    else
      field->AddRef();
  }
  storedWeak = weak;
}

}  // namespace qz
