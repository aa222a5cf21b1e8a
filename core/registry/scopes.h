// Interface scopes: for one owning object, which object in its surroundings implements a
// given interface. A scope asks, in this order, its own interfaces, the interfaces added to
// it (latest first, then the uncounted ones), its owner, and then its parent scope, which
// it reaches through a weak reference set once. Objects placed in a tree of owners (a node
// in a workflow in a package in a session; a vendor in a vendor locator) so find the
// services of their surroundings by interface identifier.
//
// Additions and removals are not locked: the owner of a scope serialises them with its
// lookups. Only the parent link is published thread-safely.
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/object.h"
#include "core/base/reference.h"
#include "core/core_intf.h"
#include "core/registry/scope_types.h"

namespace qz {

// IQZClassObjectsLocator, IQZTypedObjectsLocator, IQZInterfacesScopeReference,
// IQZInterfacesScope, IQZInterfacesScopeEx and IQZInterfacesScopeContainer are declared by the
// generated core/core_intf.h (described in core/core.idl).

// An owner that is asked through its own lookup method instead of QueryInterface (same
// arguments and result convention).
struct IQZScopeOwnerQuery {
  virtual HRESULT ScopeOwnerQuery(const TGUID& iid, void** obj) noexcept = 0;

 protected:
  ~IQZScopeOwnerQuery() = default;
};

class TQZInterfacesScope;

// The weak parent link of a child scope. Never shared: every request makes a new one, so
// one child's link can be cut without touching the others.
class TQZInterfacesScopeReference
    : public TImplements<TQZCustomReference, IQZInterfacesScopeReference> {
  QZ_CLASS(TQZInterfacesScopeReference, TQZCustomReference)

 public:
  bool IsShareable() const noexcept override { return false; }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZReference*>(this));
  }
  static IUnknown* GetTargetInterface(TQZObject* target) noexcept;

  Ref<IUnknown> get_Target() override;
  Ref<IQZInterfacesScope> get_ScopeTarget() override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  // Cuts the link for good: the reference answers nil from now on.
  void Detach() noexcept { fDetached.store(true, std::memory_order_release); }
  bool IsDetached() const noexcept { return fDetached.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> fDetached{false};
};

// The scope. Owner-held (New + Free); the owner pointer is not counted.
class TQZInterfacesScope : public TQZImplements<TQZCustomReferencedObject, IQZInterfacesScopeEx,
                                                IQZTypedObjectsLocator> {
  QZ_CLASS(TQZInterfacesScope, TQZCustomReferencedObject)

 public:
  explicit TQZInterfacesScope(IUnknown* owner = nullptr) noexcept : fOwner(owner) {}
  explicit TQZInterfacesScope(IQZScopeOwnerQuery* ownerQuery) noexcept : fOwnerQuery(ownerQuery) {}

  static TQZInterfacesScope* Create(IUnknown* owner) { return New<TQZInterfacesScope>(owner); }
  static TQZInterfacesScope* CreateWithInterfaces(IUnknown* owner,
                                                  std::span<IUnknown* const> intfs);
  static TQZInterfacesScope* CreateWithOwnerQuery(IQZScopeOwnerQuery* owner) {
    return New<TQZInterfacesScope>(owner);
  }
  // The slot's scope; unless dontCreate, one is created for owner and published into an empty
  // slot (a scope that lost the race is freed). The slot holds the owner's reference.
  static TQZInterfacesScope* GetOrCreate(std::atomic<TQZInterfacesScope*>& slot, IUnknown* owner,
                                         bool dontCreate = false);

  // A new weak reference to this scope (never shared); nil once the scope is disposed.
  Ref<IQZInterfacesScopeReference> GetScopeReference();
  Ref<IQZReference> GetReference() override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  IUnknown* Owner() const noexcept { return fOwner; }
  IQZInterfacesScope* AsScope() noexcept { return static_cast<IQZInterfacesScopeEx*>(this); }

  // IQZClassObjectsLocator / IQZTypedObjectsLocator
  bool Exist(const TGUID& id) override;
  bool FindObject(const TGUID& id, Ref<IUnknown>& obj) override;
  void GetObject(const TGUID& id, Ref<IUnknown>& obj) override;
  bool FindTypedObject(const TGUID& id, void** obj) override;
  void GetTypedObject(const TGUID& id, void** obj) override;
  // IQZInterfacesScope
  Ref<IQZInterfacesScope> get_Parent() override;
  void InitializeEx(Ref<IQZInterfacesScopeReference>& parent, bool strict) override;
  void Initialize(IQZInterfacesScopeReference* parent) override;
  void InitializeInstance(IQZInterfacesScopeReference* parent, IUnknown* instance) override;
  void InitializeInstances(IQZInterfacesScopeReference* parent,
                           std::span<IUnknown* const> instances) override;
  // Undoes a link that never took effect (a registration that failed): when the stored parent
  // is expected, the scope is parentless again and may be initialised anew. The old link is
  // kept (inert) until the scope goes, since lookups may still be walking it.
  bool ResetParent(IQZInterfacesScopeReference* expected) noexcept;
  // IQZInterfacesScopeEx
  void Add(IUnknown* intf) override;
  void AddRange(std::span<IUnknown* const> intfs) override;
  bool Remove(IUnknown* intf) override;
  void AddWeak(IUnknown* intf) override;
  void AddWeakRange(std::span<IUnknown* const> intfs) override;
  bool RemoveWeak(IUnknown* intf) override;
  void Clear() override;
  void Reserved() override {}

  template <Interface I>
  Ref<I> Find() {
    Ref<I> r;
    if (!FindTypedObject(I::IID, r.put_void())) r.reset();
    return r;
  }
  template <Interface I>
  Ref<I> Get() {
    Ref<I> r;
    GetTypedObject(I::IID, r.put_void());
    return r;
  }

 protected:
  void DoDispose() override;
  ~TQZInterfacesScope() override;

 private:
  HRESULT LookUp(const TGUID& iid, void** obj) noexcept;
  [[noreturn]] void RaiseNotFound(const TGUID& id);
  [[noreturn]] void RaiseAlreadyInitialized();
  void CheckParentArg(IQZInterfacesScopeReference* parent);

  IUnknown* fOwner = nullptr;
  IQZScopeOwnerQuery* fOwnerQuery = nullptr;
  std::atomic<IQZInterfacesScopeReference*> fParent{nullptr};  // counted, written once
  std::vector<Ref<IUnknown>> fInterfaces;
  std::vector<IUnknown*> fWeakInterfaces;
  std::mutex fRetiredLock;
  std::vector<Ref<IQZInterfacesScopeReference>> fRetiredParents;  // see ResetParent
};

// ---------------------------------------------------------------------------------------
// Module routines.
extern const std::string_view SContextObjectNotFound;  // "Context does not contain ..."
extern const std::string_view SContextAlreadyInitialized;

// False for a nil scope, else the scope's typed find.
bool ScopeFindObject(TQZInterfacesScope* scope, const TGUID& id, void** obj);
// A nil scope raises "%s parameter of %s method must be initialized" (Scope, ScopeGetObject).
void ScopeGetObject(TQZInterfacesScope* scope, const TGUID& id, void** obj);
template <Interface I>
bool ScopeFindObject(TQZInterfacesScope* scope, Ref<I>& obj) {
  if (ScopeFindObject(scope, I::IID, obj.put_void())) return true;
  obj.reset();
  return false;
}
template <Interface I>
void ScopeGetObject(TQZInterfacesScope* scope, Ref<I>& obj) {
  Ref<I> r;
  ScopeGetObject(scope, I::IID, r.put_void());
  obj = std::move(r);
}

// Links child to parent (child.Initialize with a new reference to parent).
void InitializeChildScope(TQZInterfacesScope* parent, IQZInterfacesScope* child);
// The parent given as an object implementing IQZInterfacesScope.
void InitializeChildScope(IQZInterfacesScope* parent, IQZInterfacesScope* child);

// Links the scope of instance (an IQZInterfacesScopeContainer) to parent. False (ref nil)
// when the instance has no scope. ref receives the link object (uncounted: the instance's
// scope holds it) for callers that cut the link later. Not strict: a link to the same
// parent already stored is accepted and ref is the stored link.
bool TryInitializeContext(TQZInterfacesScope* parent, IUnknown* instance,
                          TQZInterfacesScopeReference*& ref, bool strict = true);
bool TryInitializeContainerContext(TQZInterfacesScope* parent,
                                   IQZInterfacesScopeContainer* container,
                                   TQZInterfacesScopeReference*& ref, bool strict = true);
// As TryInitializeContext; the instance's scope also gets item added.
bool TryInitializeInstanceContext(TQZInterfacesScope* parent, IUnknown* instance, IUnknown* item,
                                  TQZInterfacesScopeReference*& ref);
// Strict forms that raise "Error initializing context of object %p".
void InitializeInterfaceContext(TQZInterfacesScope* parent, IUnknown* instance);
void InitializeObjectContext(TQZInterfacesScope* parent, TQZObject* instance);
void InitializeInstanceContext(TQZInterfacesScope* parent, IUnknown* instance, IUnknown* item);

}  // namespace qz
