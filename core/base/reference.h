// Weak references: IQZReference objects that name a target without keeping it alive.
// Asked for its target, a reference returns a counted reference while the target is live and
// nil from the moment the target is disposed. Targets are "referenced objects": TQZObject
// descendants that answer IQZReference from QueryInterface.
//
// Each target that ever handed out a reference has one anchor: a small counted block with a
// lock, the target pointer and the list of its shareable reference objects. References hold the
// anchor, never the target; the target clears the anchor before its memory goes, so a reference
// can never reach freed memory, and the live test (TryAddRefLive) makes disposed targets answer
// nil. Unshared references hold the anchor too but stay off the list: nobody searches for them,
// so a target with many of them (a parent scope with one per child) finds and frees in constant
// time.
#pragma once

#include <mutex>
#include <vector>

#include "core/base/object.h"

namespace qz {

class TQZCustomReference;
class TQZReference;
template <class R = TQZReference>
Ref<IQZReference> FindOrCreateReference(TQZObject* target, IUnknown* targetIntf = nullptr);

namespace detail {
struct WeakAnchor {
  std::mutex lock;
  TQZObject* target = nullptr;  // nil once the target's memory is going
  // Live shareable reference objects, newest last: at most one per reference class with a
  // non-zero count, besides those whose last release is unlinking them.
  std::vector<TQZCustomReference*> refs;
  std::atomic<int32_t> count{1};  // one for the target, one per reference object

  void AddRefAnchor() noexcept { count.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseAnchor() noexcept {
    if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};
}  // namespace detail

// Base of reference objects (a lightweight interfaced object, not a TQZObject).
class TQZCustomReference : public TCustomInterfacedObject {
  QZ_CLASS(TQZCustomReference, TCustomInterfacedObject)

 public:
  int32_t Release() noexcept override;
  // The live target (counted) or nil.
  Ref<IUnknown> TryGetTarget() noexcept;
  // The live target and the object behind it; both nil when gone.
  bool TryGetTargetObject(Ref<IUnknown>& target, TQZObject*& object) noexcept;
  // One reference object of a shareable class per target is reused while it lives.
  virtual bool IsShareable() const noexcept { return true; }
  virtual Ref<IQZReference> GetReferenceInterface() noexcept = 0;
  // The interface a reference of this class hands out for a target (uncounted); by default the
  // target's IUnknown entry. Reference classes may hide this with their own static function.
  static IUnknown* GetTargetInterface(TQZObject* target) noexcept {
    return target->GetUnknownEntry();
  }
  bool IsAttached() const noexcept;

 protected:
  ~TQZCustomReference() override;
  // The reference's own interfaces; everything else goes to the live target (nothing once
  // the target is gone).
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  friend void DetachWeakAnchor(TQZObject*) noexcept;
  template <class R>
  friend Ref<IQZReference> FindOrCreateReference(TQZObject*, IUnknown*);
  detail::WeakAnchor* fAnchor = nullptr;  // counted; set once when linked
  IUnknown* fTargetIntf = nullptr;        // uncounted; what the reference hands out
  const TClassInfo* fClass = nullptr;     // the class and sharing rule, read under the lock
  bool fShareable = true;
};

// The plain weak reference.
class TQZReference : public TImplements<TQZCustomReference, IQZReference> {
  QZ_CLASS(TQZReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZReference*>(this));
  }
};

// Finds a live shareable reference of class R to the target, or creates one.
// targetIntf is the interface the reference hands out (nil: the target's IUnknown entry).
template <class R>
Ref<IQZReference> FindOrCreateReference(TQZObject* target, IUnknown* targetIntf) {
  static_assert(HasOwnClassInfo<R>, "the reference class lacks QZ_CLASS(Class, Parent)");
  if (!target) return nullptr;
  if (!targetIntf) targetIntf = R::GetTargetInterface(target);
  detail::WeakAnchor* a = detail::AnchorOf(target);
  const TClassInfo* cls = R::StaticClass();
  // A live shareable reference of exactly this class is reused (with the count taken while
  // searching). Only the count test runs under the anchor's lock; objects are built outside.
  auto findShared = [&]() -> TQZCustomReference* {
    for (TQZCustomReference* r : a->refs) {
      if (r->fShareable && r->fClass == cls && r->TryAddRefNonZero()) return r;
    }
    return nullptr;
  };
  TQZCustomReference* found = nullptr;
  {
    std::lock_guard guard(a->lock);
    if (!a->target) return nullptr;  // the target is going
    found = findShared();
  }
  if (!found) {
    R* fresh = new R();
    fresh->fClass = fresh->ClassType();
    fresh->fShareable = fresh->IsShareable();
    fresh->fTargetIntf = targetIntf;  // the creation count (1) is kept as the search count
    bool linked = false;
    {
      std::lock_guard guard(a->lock);
      if (a->target) {
        found = fresh->fShareable ? findShared() : nullptr;
        if (!found) {
          a->AddRefAnchor();
          fresh->fAnchor = a;
          if (fresh->fShareable) a->refs.push_back(fresh);
          linked = true;
        }
      }
    }
    if (!linked) {
      fresh->TCustomInterfacedObject::Release();  // unused: the target is going, or lost a race
      if (!found) return nullptr;
    } else {
      found = fresh;
    }
  }
  Ref<IQZReference> result = found->GetReferenceInterface();
  found->TCustomInterfacedObject::Release();  // the count taken while searching or creating
  return result;
}

// An object held weakly together with its address: both are answered only while it lives (a
// controller vendor's engine, a node's controller).
class TQZWeakObjectLink {
 public:
  explicit TQZWeakObjectLink(TQZObject* object)
      : fReference(object ? FindOrCreateReference(object) : nullptr), fObject(object) {}
  // The object's IUnknown and the object while it lives; both nil once it is gone.
  void Get(Ref<IUnknown>& intf, TQZObject*& object) const {
    intf = fReference ? fReference->get_Target() : nullptr;
    object = intf ? fObject : nullptr;
  }
  // Lets go of the object (disposal).
  void Clear() noexcept {
    fReference = nullptr;
    fObject = nullptr;
  }

 private:
  Ref<IQZReference> fReference;
  TQZObject* fObject;
};

// Weak-reference support (the one implementation) for a TQZObject-derived base: a query for
// IQZReference that the base does not answer gets GetReference() (by default a shared
// TQZReference to this object).
template <class Base>
class TQZReferencedMixin : public Base {
 public:
  using Base::Base;
  virtual Ref<IQZReference> GetReference() { return FindOrCreateReference<TQZReference>(this); }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    const HRESULT hr = Base::DoQueryInterface(iid, obj);
    if (hr == S_OK || iid != IQZReference::IID) return hr;
    Ref<IQZReference> r;
    try {
      r = GetReference();
    } catch (...) {
      return E_UNEXPECTED;
    }
    if (!r) return E_NOINTERFACE;
    *obj = r.detach();
    return S_OK;
  }
};

class TQZCustomReferencedObject : public TQZReferencedMixin<TQZObject> {
  QZ_CLASS(TQZCustomReferencedObject, TQZObject)
};

class TQZReferencedObject : public TQZImplements<TQZCustomReferencedObject, IUnknown> {
  QZ_CLASS(TQZReferencedObject, TQZCustomReferencedObject)
};

class TQZCustomReferencedInterfacedObject : public TQZInterfaceCounted<TQZCustomReferencedObject> {
  QZ_CLASS(TQZCustomReferencedInterfacedObject, TQZCustomReferencedObject)
};

class TQZReferencedInterfacedObject
    : public TQZImplements<TQZCustomReferencedInterfacedObject, IUnknown> {
  QZ_CLASS(TQZReferencedInterfacedObject, TQZCustomReferencedInterfacedObject)
};

class TQZCustomReferencedContainedObject : public TQZReferencedMixin<TQZCustomContainedObject> {
  QZ_CLASS(TQZCustomReferencedContainedObject, TQZCustomContainedObject)

 public:
  explicit TQZCustomReferencedContainedObject(IUnknown* controller) noexcept
      : TQZReferencedMixin(controller) {}
};

class TQZReferencedContainedObject
    : public TQZImplements<TQZCustomReferencedContainedObject, IUnknown> {
  QZ_CLASS(TQZReferencedContainedObject, TQZCustomReferencedContainedObject)

 public:
  using TQZImplements::TQZImplements;
};

class TQZCustomReferencedHybridObject
    : public TQZInterfaceCounted<TQZCustomReferencedContainedObject> {
  QZ_CLASS(TQZCustomReferencedHybridObject, TQZCustomReferencedContainedObject)

 public:
  explicit TQZCustomReferencedHybridObject(IUnknown* controller = nullptr) noexcept
      : TQZInterfaceCounted(controller) {}
};

// The weak reference of an interface: nil when it does not support IQZReference.
Ref<IQZReference> TryGetReference(IUnknown* intf) noexcept;
// The same, raising "Interface with %s identifier not supported by the object" when unsupported.
Ref<IQZReference> GetReference(IUnknown* intf);

}  // namespace qz
