// Class-object locators: thread-safe registries from a GUID to one object, and the lookup
// routines over any locator or scope.
//
// A locator created with context initialisation links the interfaces scope of every object
// registered in it to the locator's own scope, so that the object finds through its scope what
// the locator's surroundings provide; unregistering cuts that link for good (the object's
// scope keeps a dead parent link and cannot be linked again).
#pragma once

#include <atomic>
#include <string_view>

#include "core/base/interfaces.h"
#include "core/containers/enumerators.h"
#include "core/containers/hash_table.h"
#include "core/registry/scopes.h"

namespace qz {

extern const std::string_view
    SIdentifierAlreadyExists;                           // "%s already exists in %s identifier list"
extern const std::string_view SIdentifierDoesNotExist;  // "%s does not exist in %s identifier list"

// One entry of a locator with contexts: the object (counted) and its scope's parent link.
// The link is counted here as well, so that cutting it never reaches a freed link when the
// object's scope went first.
struct TQZClassObjectsLocatorValueTypeInfo {
  Ref<IUnknown> Object;
  Ref<IQZInterfacesScopeReference> Context;
};

class TQZClassObjectsLocator
    : public TQZImplements<TQZCustomInterfacedObject, IQZClassObjectsLocator, IQZEnumerable,
                           IQZInterfacesScopeContainer> {
  QZ_CLASS(TQZClassObjectsLocator, TQZCustomInterfacedObject)

 public:
  explicit TQZClassObjectsLocator(bool initContexts = false);

  // Adds (id, obj); a present id raises "%s already exists in %s identifier list" and keeps
  // the first entry. With contexts: RegisterEx(id, obj, true, strict).
  void Register(const TGUID& id, IUnknown* obj, bool strict = true);
  // With contexts, links obj's scope first; an object without a scope raises "Error
  // initializing the context of the added object %p" when raiseIfNoContext, else it is added
  // without a link. A duplicate undoes the link just made (the object's scope is parentless
  // again) before raising.
  void RegisterEx(const TGUID& id, IUnknown* obj, bool raiseIfNoContext, bool strict);
  // Removes the entry (cutting its link); false when absent.
  bool Unregister(const TGUID& id);
  // Undoes a registration that did not take effect: the entry goes and, with contexts, the
  // object's scope is parentless again, as if it had never been registered; false when absent.
  bool Withdraw(const TGUID& id) noexcept;
  // Removes every entry (cutting their links).
  void Clear();
  // Removes every entry and undoes the links to this locator's scope, so the objects may be
  // registered again elsewhere: the roll-back of a build that failed half-way.
  void ClearAndResetContexts() noexcept;

  // As FindObject: an entry holding a nil object does not count.
  bool Exist(const TGUID& id) override;
  bool FindObject(const TGUID& id, Ref<IUnknown>& obj) override;
  void GetObject(const TGUID& id, Ref<IUnknown>& obj) override;
  Ref<IQZEnumerator> GetEnumerator() override;
  Ref<IQZInterfacesScope> get_Scope() override;

  TQZInterfacesScope* Scope() const noexcept { return fScope; }
  bool InitContexts() const noexcept { return fInitContexts; }
  int32_t Count();

  // The registered object or nil.
  virtual bool FindEntry(const TGUID& id, Ref<IUnknown>& obj);
  // The word used in messages.
  virtual std::string_view ItemKindName() const { return "object"; }

 protected:
  void DoDispose() override;
  IQZHashTable* Table() const noexcept { return fTable.load(std::memory_order_acquire); }

 private:
  IQZHashTable* EnsureTable();
  [[noreturn]] void RaiseExists(const TGUID& id);

  std::atomic<IQZHashTable*> fTable{nullptr};
  TQZInterfacesScope* fScope = nullptr;  // owned
  const bool fInitContexts;
};

// A locator whose QueryInterface may also answer registered objects.
class TQZInterfacesLocator : public TQZClassObjectsLocator {
  QZ_CLASS(TQZInterfacesLocator, TQZClassObjectsLocator)

 public:
  using TQZClassObjectsLocator::TQZClassObjectsLocator;
  // Own interfaces first; then, when ResolvesQueryInterface(iid), the object registered under
  // iid asked for iid.
 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  virtual bool ResolvesQueryInterface(const TGUID& /*iid*/) { return false; }
};

// Behaves like an object implementing every interface registered in it.
class TQZQueryInterfacesLocator : public TQZInterfacesLocator {
  QZ_CLASS(TQZQueryInterfacesLocator, TQZInterfacesLocator)

 public:
  using TQZInterfacesLocator::TQZInterfacesLocator;
  bool ResolvesQueryInterface(const TGUID& /*iid*/) override { return true; }
};

// ---------------------------------------------------------------------------------------
// Lookups over any locator. The typed locator answers when the locator is one; otherwise the
// found object is converted with QueryInterfaceOrRaise, so a found object that does not
// support iid raises even in the try forms.

// Nil locator: false.
bool LocatorTryGetObject(IQZClassObjectsLocator* locator, const TGUID& iid, void** obj);
// Nil locator raises "%s parameter of %s method must be initialized" (Locator,
// LocatorGetObject).
void LocatorGetObject(IQZClassObjectsLocator* locator, const TGUID& iid, void** obj);
// Two steps: the intermediate locator by locatorIid (looked up once: a non-nil variable is
// used as it is), then iid in it.
bool LocatorTryGetLocatorObject(IQZClassObjectsLocator* locator, const TGUID& locatorIid,
                                const TGUID& iid, Ref<IQZClassObjectsLocator>& intermediate,
                                void** obj);
void LocatorGetLocatorObject(IQZClassObjectsLocator* locator, const TGUID& locatorIid,
                             const TGUID& iid, Ref<IQZClassObjectsLocator>& intermediate,
                             void** obj);
// The same two steps from a scope object.
bool ScopeFindLocatorObject(TQZInterfacesScope* scope, const TGUID& locatorIid, const TGUID& iid,
                            Ref<IQZClassObjectsLocator>& locator, void** obj);
void ScopeGetLocatorObject(TQZInterfacesScope* scope, const TGUID& locatorIid, const TGUID& iid,
                           Ref<IQZClassObjectsLocator>& locator, void** obj);

// Lookups in the scope of an object (an IQZInterfacesScopeContainer). The try forms answer
// false when the object is nil or no scope container; ScopeGetObject raises "Null object
// reference" for nil and the not-supported or not-found errors otherwise.
bool ScopeExists(IUnknown* object, const TGUID& iid);
bool ScopeTryGetObject(IUnknown* object, const TGUID& iid, void** obj);
void ScopeGetObject(IUnknown* object, const TGUID& iid, void** obj);

// The source's GetObject, converted with QueryInterfaceOrRaise.
void LocateOrRaise(IQZClassObjectsLocator* source, const TGUID& iid, void** obj);

// Typed forms.
template <Interface I>
bool LocatorTryGetObject(IQZClassObjectsLocator* locator, Ref<I>& obj) {
  Ref<I> r;
  const bool found = LocatorTryGetObject(locator, I::IID, r.put_void());
  obj = found ? std::move(r) : Ref<I>();
  return found;
}
template <Interface I>
Ref<I> LocatorGetObject(IQZClassObjectsLocator* locator) {
  Ref<I> r;
  LocatorGetObject(locator, I::IID, r.put_void());
  return r;
}
template <Interface I>
bool ScopeTryGetObject(IUnknown* object, Ref<I>& obj) {
  Ref<I> r;
  const bool found = ScopeTryGetObject(object, I::IID, r.put_void());
  obj = found ? std::move(r) : Ref<I>();
  return found;
}
template <Interface I>
Ref<I> ScopeGetObject(IUnknown* object) {
  Ref<I> r;
  ScopeGetObject(object, I::IID, r.put_void());
  return r;
}

// Module initialisation: registers the value handler of the entry record; finalisation
// removes it again.
void RegisterClassObjectsLocator();
void UnregisterClassObjectsLocator() noexcept;

}  // namespace qz
