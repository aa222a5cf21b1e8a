/*
 * Finds an object's services by interface identifier, walking from a scope's own interfaces
 * through its entries and owner up to its parent scope. The Find, Get and Exist methods and the
 * free functions all go through QueryInterface, which lands in DoQueryInterface and then LookUp.
 * The parent is held through a counted link object that refers weakly to the parent scope, so a
 * child does not keep its parent alive. The link is published atomically and a second one is
 * refused until ResetParent clears the slot, while the entry vectors have no lock.
 */
#include "core/registry/scopes.h"

#include <algorithm>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/threads/atomics.h"

namespace qz {

const std::string_view SContextObjectNotFound =
    "Context does not contain the object with %s identifier";
const std::string_view SContextAlreadyInitialized = "Contect container already initialized";

namespace {
constexpr TQZMessage<1> SErrorInitializingContext = "Error initializing context of object %p";

// Serves both entry lists: emplace_back builds a counted Ref for the one and stores the bare
// pointer for the other.
template <class T>
void AppendAll(std::vector<T>& v, std::span<IUnknown* const> intfs) {
  v.reserve(v.size() + intfs.size());
  for (IUnknown* i : intfs) v.emplace_back(i);
}
}  // namespace

// ---------------------------------------------------------------------------------------
// TQZInterfacesScopeReference

IUnknown* TQZInterfacesScopeReference::GetTargetInterface(TQZObject* target) noexcept {
  auto* scope = dynamic_cast<TQZInterfacesScope*>(target);
  return scope ? static_cast<IUnknown*>(scope->AsScope()) : nullptr;
}

Ref<IUnknown> TQZInterfacesScopeReference::get_Target() {
  // A cut link answers nil even while the scope it pointed to is still alive.
  if (IsDetached()) return nullptr;
  return TryGetTarget();
}

Ref<IQZInterfacesScope> TQZInterfacesScopeReference::get_ScopeTarget() {
  // The reference hands out the scope's IQZInterfacesScope entry (see GetTargetInterface).
  Ref<IUnknown> t = get_Target();
  // detach and Adopt pass the one reference on to the new type without counting up or down.
  return Ref<IQZInterfacesScope>::Adopt(static_cast<IQZInterfacesScope*>(t.detach()));
}

// A child scope asks its parent through this method, so after Detach the child's lookups simply
// end at this step as if there were no parent.
HRESULT TQZInterfacesScopeReference::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const bool own =
      iid == IUnknown::IID || iid == IQZReference::IID || iid == IQZInterfacesScopeReference::IID;
  // Everything but the reference's own interfaces is answered only while the scope lives.
  if (!own && IsDetached()) {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  return TImplements::DoQueryInterface(iid, obj);
}

// ---------------------------------------------------------------------------------------
// TQZInterfacesScope

TQZInterfacesScope::~TQZInterfacesScope() = default;

TQZInterfacesScope* TQZInterfacesScope::CreateWithInterfaces(IUnknown* owner,
                                                             std::span<IUnknown* const> intfs) {
  TQZInterfacesScope* s = Create(owner);
  s->AddRange(intfs);
  return s;
}

// Callers may race on an empty slot. With dontCreate set, the result is null when nothing has been
// published yet.
TQZInterfacesScope* TQZInterfacesScope::GetOrCreate(std::atomic<TQZInterfacesScope*>& slot,
                                                    IUnknown* owner, bool dontCreate) {
  if (dontCreate) return slot.load(std::memory_order_acquire);
  if (TQZInterfacesScope* s = slot.load(std::memory_order_acquire)) return s;
  TQZInterfacesScope* fresh = Create(owner);
  PublishOnce(slot, fresh, [](TQZInterfacesScope* lost) { lost->Free(); });
  // Reads the slot again instead of returning fresh, because fresh has been freed if another
  // thread published first.
  return slot.load(std::memory_order_acquire);
}

// Empties every source a lookup could use, so a scope that is disposed but still referenced no
// longer reaches its entries, owner or parent.
void TQZInterfacesScope::DoDispose() {
  Clear();
  fOwner = nullptr;
  fOwnerQuery = nullptr;
  // The exchange takes the pointer out of the slot in one step, so the count the slot held is
  // given back exactly once.
  if (IQZInterfacesScopeReference* p = fParent.exchange(nullptr, std::memory_order_acq_rel))
    p->Release();
  {
    std::lock_guard guard(fRetiredLock);
    fRetiredParents.clear();
  }
  TQZImplements::DoDispose();
}

// Each call yields a separate link object, which lets one child be detached without affecting its
// siblings.
Ref<IQZInterfacesScopeReference> TQZInterfacesScope::GetScopeReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZInterfacesScopeReference>(this);
  return Ref<IQZInterfacesScopeReference>::Adopt(
      static_cast<IQZInterfacesScopeReference*>(r.detach()));
}

Ref<IQZReference> TQZInterfacesScope::GetReference() {
  return FindOrCreateReference<TQZInterfacesScopeReference>(this);
}

// The scope's own interfaces win over entries, owner and parent, so an added object cannot replace
// what the scope itself implements.
HRESULT TQZInterfacesScope::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // 1. Own interfaces and the weak-reference protocol (IQZReference: a new scope reference).
  if (TQZImplements::DoQueryInterface(iid, obj) == S_OK) return S_OK;
  *obj = nullptr;
  // 2. The scope's own reference.
  if (iid == IQZInterfacesScopeReference::IID) {
    Ref<IQZInterfacesScopeReference> r = GetScopeReference();
    if (r) {
      *obj = r.detach();
      return S_OK;
    }
  }
  return LookUp(iid, obj);
}

HRESULT TQZInterfacesScope::LookUp(const TGUID& iid, void** obj) noexcept {
  // 3. Counted entries, latest first. A copy of each entry is held while it is asked, so an
  // entry that removes itself meanwhile stays valid.
  for (size_t i = fInterfaces.size(); i-- > 0;) {
    if (i >= fInterfaces.size()) continue;
    Ref<IUnknown> e = fInterfaces[i];
    if (e && e->QueryInterface(iid, obj) == S_OK) return S_OK;
  }
  // 4. Uncounted entries, latest first.
  for (size_t i = fWeakInterfaces.size(); i-- > 0;) {
    if (i >= fWeakInterfaces.size()) continue;
    // No reference is taken here, so whoever added the entry must keep it alive until RemoveWeak
    // or Clear.
    IUnknown* e = fWeakInterfaces[i];
    if (e && e->QueryInterface(iid, obj) == S_OK) return S_OK;
  }
  // 5. The owner.
  if (fOwnerQuery) {
    if (fOwnerQuery->ScopeOwnerQuery(iid, obj) == S_OK) return S_OK;
  } else if (fOwner) {
    if (fOwner->QueryInterface(iid, obj) == S_OK) return S_OK;
  }
  // 6. The parent scope, through the weak link (which forwards to the live scope).
  if (IQZInterfacesScopeReference* p = fParent.load(std::memory_order_acquire)) {
    if (p->QueryInterface(iid, obj) == S_OK) return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

void TQZInterfacesScope::RaiseNotFound(const TGUID& id) {
  CreateSenderErrorFmt(this, SContextObjectNotFound, {InterfaceIdToString(id, true)})->Raise();
}

void TQZInterfacesScope::RaiseAlreadyInitialized() {
  CreateSenderError(this, SContextAlreadyInitialized)->Raise();
}

// Runs the complete lookup, parents included, and drops the reference it obtained on return.
bool TQZInterfacesScope::Exist(const TGUID& id) {
  Ref<IUnknown> r;
  return FindObject(id, r);
}

bool TQZInterfacesScope::FindObject(const TGUID& id, Ref<IUnknown>& obj) {
  // Clears the caller's old value first, so a failed search cannot leave a stale object in it.
  obj.reset();
  return QueryInterface(id, obj.put_void()) == S_OK;
}

void TQZInterfacesScope::GetObject(const TGUID& id, Ref<IUnknown>& obj) {
  if (!FindObject(id, obj)) RaiseNotFound(id);
}

bool TQZInterfacesScope::FindTypedObject(const TGUID& id, void** obj) {
  if (!obj) return false;
  return QueryInterface(id, obj) == S_OK;
}

// On failure this raises with the identifier in the message. A null obj counts as not found and
// raises too.
void TQZInterfacesScope::GetTypedObject(const TGUID& id, void** obj) {
  if (!FindTypedObject(id, obj)) RaiseNotFound(id);
}

// Nil when no parent was set, and also when the link has been detached or its scope is gone.
Ref<IQZInterfacesScope> TQZInterfacesScope::get_Parent() {
  IQZInterfacesScopeReference* p = fParent.load(std::memory_order_acquire);
  return p ? p->get_ScopeTarget() : nullptr;
}

void TQZInterfacesScope::CheckParentArg(IQZInterfacesScopeReference* parent) {
  if (!parent)
    CreateSenderParamNotInitializedError(this, "AParent", "TQZInterfacesScope.Initialize")->Raise();
}

void TQZInterfacesScope::Initialize(IQZInterfacesScopeReference* parent) {
  CheckParentArg(parent);
  // The count is taken before publishing, since other threads may use the link as soon as it is in
  // the slot. If the slot was already filled, the callback gives the count back and the call
  // raises, even for the same parent.
  parent->AddRef();
  if (!PublishOnce(fParent, parent, [](IQZInterfacesScopeReference* p) { p->Release(); }))
    RaiseAlreadyInitialized();
}

// Like Initialize, but when not strict it tolerates a repeated link to the same parent scope.
void TQZInterfacesScope::InitializeEx(Ref<IQZInterfacesScopeReference>& parent, bool strict) {
  CheckParentArg(parent.get());
  parent->AddRef();
  if (PublishOnce(fParent, parent.get(), [](IQZInterfacesScopeReference* p) { p->Release(); }))
    return;
  if (!strict) {
    IQZInterfacesScopeReference* stored = fParent.load(std::memory_order_acquire);
    // Compares the scopes behind the links, not the links themselves: two requests to one parent
    // produce two different link objects.
    Ref<IUnknown> a = stored->get_Target();
    Ref<IUnknown> b = parent->get_Target();
    if (SameInterfaceInstance(a.get(), b.get())) {
      // The caller's variable now holds the link that is really in use, so detaching through it
      // affects this scope.
      parent = Ref<IQZInterfacesScopeReference>(stored);
      return;
    }
  }
  RaiseAlreadyInitialized();
}

// Clears the slot only if it holds exactly the expected link object; another link to the same
// parent does not match and gives false.
bool TQZInterfacesScope::ResetParent(IQZInterfacesScopeReference* expected) noexcept {
  if (!expected) return false;
  IQZInterfacesScopeReference* cur = expected;
  if (!fParent.compare_exchange_strong(cur, nullptr, std::memory_order_acq_rel)) return false;
  // Lookups read the slot without a reference: the old link stays alive with the scope.
  std::lock_guard guard(fRetiredLock);
  // Adopt takes over the count that the slot held, so no further AddRef or Release is needed.
  fRetiredParents.push_back(Ref<IQZInterfacesScopeReference>::Adopt(expected));
  return true;
}

// Linking comes first: if the scope already has a parent, Initialize raises and the instance is
// not added.
void TQZInterfacesScope::InitializeInstance(IQZInterfacesScopeReference* parent,
                                            IUnknown* instance) {
  Initialize(parent);
  Add(instance);
}

void TQZInterfacesScope::InitializeInstances(IQZInterfacesScopeReference* parent,
                                             std::span<IUnknown* const> instances) {
  Initialize(parent);
  AddRange(instances);
}

// Nothing filters duplicates, so an object added twice is stored twice and needs two calls to
// Remove.
void TQZInterfacesScope::Add(IUnknown* intf) { fInterfaces.emplace_back(intf); }

void TQZInterfacesScope::AddRange(std::span<IUnknown* const> intfs) {
  AppendAll(fInterfaces, intfs);
}

// Compares raw pointers, so it must get the same interface pointer that was added. For a
// duplicate, the latest entry goes first.
bool TQZInterfacesScope::Remove(IUnknown* intf) {
  for (size_t i = fInterfaces.size(); i-- > 0;) {
    if (fInterfaces[i].get() == intf) {
      // Releasing an entry may run its destructor, which can call back into this scope. Moving it
      // out first means such a call finds a consistent vector.
      Ref<IUnknown> removed = std::move(fInterfaces[i]);
      fInterfaces.erase(fInterfaces.begin() + static_cast<ptrdiff_t>(i));
      return true;  // released after the gap is closed
    }
  }
  return false;
}

void TQZInterfacesScope::AddWeak(IUnknown* intf) { fWeakInterfaces.push_back(intf); }

void TQZInterfacesScope::AddWeakRange(std::span<IUnknown* const> intfs) {
  AppendAll(fWeakInterfaces, intfs);
}

bool TQZInterfacesScope::RemoveWeak(IUnknown* intf) {
  for (size_t i = fWeakInterfaces.size(); i-- > 0;) {
    if (fWeakInterfaces[i] == intf) {
      fWeakInterfaces.erase(fWeakInterfaces.begin() + static_cast<ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

void TQZInterfacesScope::Clear() {
  std::vector<Ref<IUnknown>> released;
  // Should the release of an entry call Remove or a lookup on this scope, it meets an empty list
  // and not one that is half destroyed.
  released.swap(fInterfaces);
  fWeakInterfaces.clear();
  // The entries are released here, after the arrays are empty.
}

// ---------------------------------------------------------------------------------------
// Module routines

bool ScopeFindObject(TQZInterfacesScope* scope, const TGUID& id, void** obj) {
  if (!scope) return false;
  return scope->FindTypedObject(id, obj);
}

void ScopeGetObject(TQZInterfacesScope* scope, const TGUID& id, void** obj) {
  if (!scope) CreateParamNotInitializedError("Scope", "ScopeGetObject")->Raise();
  scope->GetTypedObject(id, obj);
}

// The child's scope takes its own count on the link, so the local reference can be dropped on
// return.
void InitializeChildScope(TQZInterfacesScope* parent, IQZInterfacesScope* child) {
  Ref<IQZInterfacesScopeReference> r = parent->GetScopeReference();
  child->Initialize(r.get());
}

void InitializeChildScope(IQZInterfacesScope* parent, IQZInterfacesScope* child) {
  Ref<IQZInterfacesScopeReference> r =
      QueryInterfaceOrRaise<IQZInterfacesScopeReference>(static_cast<IUnknown*>(parent));
  child->Initialize(r.get());
}

// False means that there was nothing to link: no container, no scope in it, or no link to the
// parent. A scope that already has a different parent raises from the Initialize call instead.
bool TryInitializeContainerContext(TQZInterfacesScope* parent,
                                   IQZInterfacesScopeContainer* container,
                                   TQZInterfacesScopeReference*& ref, bool strict) {
  ref = nullptr;
  if (!container) return false;
  Ref<IQZInterfacesScope> scope = container->get_Scope();
  if (!scope) return false;
  Ref<IQZInterfacesScopeReference> r = parent->GetScopeReference();
  if (!r) return false;
  // Remembers the new link, because InitializeEx may replace r with the one already stored.
  IQZInterfacesScopeReference* made = r.get();
  if (strict) {
    scope->Initialize(made);
  } else {
    scope->InitializeEx(r, false);
  }
  // The scope holds the link now; the object behind it is handed out uncounted.
  ref = dynamic_cast<TQZInterfacesScopeReference*>(r.get());
  // r differs from made only when an existing link was taken over. If that link is of another
  // class, it cannot be returned through ref, so this raises rather than reporting success with a
  // null ref.
  if (!ref && r.get() != made)
    CreateNotDescendantError(TQZInterfacesScopeReference::StaticClass())->Raise();
  return true;
}

bool TryInitializeContext(TQZInterfacesScope* parent, IUnknown* instance,
                          TQZInterfacesScopeReference*& ref, bool strict) {
  ref = nullptr;
  Ref<IQZInterfacesScopeContainer> container;
  if (!instance || !Supports(instance, container)) return false;
  return TryInitializeContainerContext(parent, container.get(), ref, strict);
}

// Always strict: an instance whose scope already has a parent raises and does not receive item.
bool TryInitializeInstanceContext(TQZInterfacesScope* parent, IUnknown* instance, IUnknown* item,
                                  TQZInterfacesScopeReference*& ref) {
  ref = nullptr;
  Ref<IQZInterfacesScopeContainer> container;
  if (!instance || !Supports(instance, container)) return false;
  Ref<IQZInterfacesScope> scope = container->get_Scope();
  if (!scope) return false;
  Ref<IQZInterfacesScopeReference> r = parent->GetScopeReference();
  if (!r) return false;
  scope->InitializeInstance(r.get(), item);
  ref = dynamic_cast<TQZInterfacesScopeReference*>(r.get());
  return true;
}

void InitializeInterfaceContext(TQZInterfacesScope* parent, IUnknown* instance) {
  // The link object is of no interest to this caller; it stays in the instance's scope.
  TQZInterfacesScopeReference* ref = nullptr;
  if (!TryInitializeContext(parent, instance, ref, true))
    CreateErrorFmt(SErrorInitializingContext, {static_cast<const void*>(instance)})->Raise();
}

void InitializeObjectContext(TQZInterfacesScope* parent, TQZObject* instance) {
  // Holds the object for the duration of the call. A null instance gives a nil interface, which
  // ends in the error below.
  Ref<IUnknown> intf = instance ? ObjectToIUnknown(instance) : nullptr;
  TQZInterfacesScopeReference* ref = nullptr;
  if (!TryInitializeContext(parent, intf.get(), ref, true))
    CreateErrorFmt(SErrorInitializingContext, {static_cast<const void*>(instance)})->Raise();
}

void InitializeInstanceContext(TQZInterfacesScope* parent, IUnknown* instance, IUnknown* item) {
  TQZInterfacesScopeReference* ref = nullptr;
  if (!TryInitializeInstanceContext(parent, instance, item, ref))
    CreateErrorFmt(SErrorInitializingContext, {static_cast<const void*>(instance)})->Raise();
}

}  // namespace qz
