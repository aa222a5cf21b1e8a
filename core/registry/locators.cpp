/*
 * Keeps objects in a hash table keyed by GUID and hands them out by interface. A locator works in
 * one of two modes, fixed at construction: it stores plain references, or it stores each object
 * together with a link that ties the object's scope to the locator's own. Removal in the second
 * mode must also cut that link. The table is created on the first registration, and lookups take a
 * missing table as empty. The free functions at the end build typed lookups on top, in pairs where
 * one returns false and the other raises when nothing is registered.
 */
#include "core/registry/locators.h"

#include <vector>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/values/value_handlers.h"

namespace qz {

const std::string_view SIdentifierAlreadyExists = "%s already exists in %s identifier list";
const std::string_view SIdentifierDoesNotExist = "%s does not exist in %s identifier list";

namespace {
constexpr TQZMessage<1> SErrorInitializingAddedContext =
    "Error initializing the context of the added object %p";

using TEntry = TQZClassObjectsLocatorValueTypeInfo;

struct EntryTraits {
  // Two unsigned 64-bit words: the object's address, then the link's.
  static int32_t Compare(const TEntry& a, const TEntry& b) {
    // Compared as integers because < on pointers to unrelated objects has no specified order. The
    // result is picked and not subtracted, since a difference of 64-bit addresses may not fit into
    // int32_t.
    const auto ao = reinterpret_cast<uintptr_t>(a.Object.get());
    const auto bo = reinterpret_cast<uintptr_t>(b.Object.get());
    if (ao != bo) return ao < bo ? -1 : 1;
    const auto ac = reinterpret_cast<uintptr_t>(a.Context.get());
    const auto bc = reinterpret_cast<uintptr_t>(b.Context.get());
    return ac == bc ? 0 : (ac < bc ? -1 : 1);
  }
};

// A null context, or one of another class, makes the cast yield null, and nothing happens. The
// object's scope is not touched here; UndoLink does that as well.
void CutLink(const Ref<IQZInterfacesScopeReference>& context) noexcept {
  if (auto* r = dynamic_cast<TQZInterfacesScopeReference*>(context.get())) r->Detach();
}

// Cuts the link and leaves obj's scope parentless again, as if it had never been registered.
void UndoLink(IUnknown* obj, const Ref<IQZInterfacesScopeReference>& context) noexcept {
  // Without a link the object's scope was not tied to this locator, so its parent must stay as it
  // is.
  if (!context) return;
  // Comes before the try block, so the link is cut even when reaching the object's scope fails
  // afterwards.
  CutLink(context);
  try {
    Ref<IQZInterfacesScopeContainer> c;
    if (!obj || !Supports(obj, c)) return;
    Ref<IQZInterfacesScope> scope = c->get_Scope();
    if (auto* s = dynamic_cast<TQZInterfacesScope*>(scope.get())) s->ResetParent(context.get());
  } catch (...) {
  }
}

// Enumerates the registered objects through the table's own enumerator.
class TQZClassObjectsEnumerator : public TQZCustomEnumerator {
  QZ_CLASS(TQZClassObjectsEnumerator, TQZCustomEnumerator)

 public:
  // records has to match the mode of the locator that owns the table, because GetValue writes
  // through an untyped pointer: a two-reference record read into a single reference would overrun
  // it. A null table gives an empty enumeration.
  TQZClassObjectsEnumerator(IQZHashTable* table, bool records)
      : fRecords(records), fCount(table ? table->get_Count() : 0) {
    if (table) fEnum = GetHashTableEnumerator(table);
  }
  // Null can mean that there is no current entry, but also an entry registered with a nil object,
  // so the end of the walk has to be taken from MoveNext.
  Ref<IUnknown> get_Current() override {
    if (!fEnum) return nullptr;
    Ref<IQZHashTableEntry> e = fEnum->GetCurrentEntry();
    if (!e) return nullptr;
    if (fRecords) {
      TEntry rec;
      e->GetValue(&rec);
      return rec.Object;
    }
    Ref<IUnknown> obj;
    e->GetValue(&obj);
    return obj;
  }
  bool MoveNext() override { return fEnum && fEnum->MoveNext(); }
  void Reset() override {
    if (fEnum) fEnum->Reset();
  }
  // The count taken at construction; it does not follow later changes to the table.
  int32_t GetCapacityHint() override { return fCount; }

 protected:
  void DoDispose() override {
    // Once this is released, MoveNext returns false and get_Current returns null, so a disposed
    // enumerator behaves like an empty one.
    fEnum = nullptr;
    TQZCustomEnumerator::DoDispose();
  }

 private:
  Ref<IQZHashTableEnumerator> fEnum;
  const bool fRecords;
  const int32_t fCount;
};
}  // namespace

// ---------------------------------------------------------------------------------------
// TQZClassObjectsLocator

TQZClassObjectsLocator::TQZClassObjectsLocator(bool initContexts) : fInitContexts(initContexts) {
  fScope = TQZInterfacesScope::Create(static_cast<IQZClassObjectsLocator*>(this));
}

// The table goes first, so registered objects are let go while the scope still exists. The
// exchange clears fScope before Free runs, so get_Scope answers null from then on.
void TQZClassObjectsLocator::DoDispose() {
  ReleaseHashTableSlot(fTable);
  if (TQZInterfacesScope* s = std::exchange(fScope, nullptr)) s->Free();
  TQZImplements::DoDispose();
}

IQZHashTable* TQZClassObjectsLocator::EnsureTable() {
  if (IQZHashTable* t = Table()) return t;
  // The value type depends on the mode, and the table is filled and read through untyped pointers.
  // Methods that pass a record or a reference must therefore branch on fInitContexts in the same
  // way as here.
  const TQZValueTypeInfo* valueType =
      fInitContexts ? ValueTypeInfoOf<TEntry>() : ValueTypeInfoOf<Ref<IUnknown>>();
  return CreateHashTableOnce(fTable, ValueTypeInfoOf<TGUID>(), valueType, true);
}

void TQZClassObjectsLocator::RaiseExists(const TGUID& id) {
  CreateSenderErrorFmt(this, SIdentifierAlreadyExists,
                       {InterfaceIdToString(id, true), ItemKindName()})
      ->Raise();
}

void TQZClassObjectsLocator::Register(const TGUID& id, IUnknown* obj, bool strict) {
  if (fInitContexts) {
    // In this mode a missing context is an error. Without contexts, strict has no effect.
    RegisterEx(id, obj, true, strict);
    return;
  }
  IQZHashTable* t = EnsureTable();
  const Ref<IUnknown> value(obj);
  // An id that is already present is refused, and the first object stays registered.
  if (!t->AddValue(&id, &value)) RaiseExists(id);
}

void TQZClassObjectsLocator::RegisterEx(const TGUID& id, IUnknown* obj, bool raiseIfNoContext,
                                        bool strict) {
  if (!fInitContexts) {
    IQZHashTable* t = EnsureTable();
    const Ref<IUnknown> value(obj);
    if (!t->AddValue(&id, &value)) RaiseExists(id);
    return;
  }
  // Created before the object is linked, so a failure here leaves the object's scope untouched.
  IQZHashTable* t = EnsureTable();
  TQZInterfacesScopeReference* link = nullptr;
  // When raiseIfNoContext is false, the object is registered even though no context could be set.
  // If link is still null then, CutLink and UndoLink later pass over the entry.
  if (!TryInitializeContext(fScope, obj, link, strict) && raiseIfNoContext)
    CreateSenderErrorFmt(this, SErrorInitializingAddedContext, {static_cast<const void*>(obj)})
        ->Raise();
  TEntry rec{Ref<IUnknown>(obj), Ref<IQZInterfacesScopeReference>(link)};
  if (!t->AddValue(&id, &rec)) {
    // The rejected object keeps no trace of this locator: its scope may be linked elsewhere.
    UndoLink(obj, rec.Context);
    RaiseExists(id);
  }
}

bool TQZClassObjectsLocator::Unregister(const TGUID& id) {
  IQZHashTable* t = Table();
  if (!t) return false;
  if (!fInitContexts) return t->Remove(&id);
  TEntry rec;
  // Extracting removes the entry and moves its contents into rec, so the object stays alive while
  // its link is being cut.
  if (!t->ExtractValue(&id, &rec)) return false;
  CutLink(rec.Context);
  return true;  // the object goes with rec
}

// Unlike Unregister, it also resets the parent of the object's scope, and it does not throw. False
// therefore means either that the id was absent or that the removal failed.
bool TQZClassObjectsLocator::Withdraw(const TGUID& id) noexcept {
  try {
    IQZHashTable* t = Table();
    if (!t) return false;
    if (!fInitContexts) return t->Remove(&id);
    TEntry rec;
    if (!t->ExtractValue(&id, &rec)) return false;
    UndoLink(rec.Object.get(), rec.Context);
    return true;
  } catch (...) {
    return false;
  }
}

void TQZClassObjectsLocator::Clear() {
  // Without links the table can be emptied in place and stays in use.
  if (!fInitContexts) {
    if (IQZHashTable* t = Table()) t->Clear();
    return;
  }
  // Concurrent users see either the full table or none.
  Ref<IQZHashTable> t =
      Ref<IQZHashTable>::Adopt(fTable.exchange(nullptr, std::memory_order_acq_rel));
  if (!t) return;
  THashTable<TGUID, TEntry> typed(t);
  typed.ForEach([](const TGUID&, const TEntry& rec) { CutLink(rec.Context); });
}

void TQZClassObjectsLocator::ClearAndResetContexts() noexcept {
  Ref<IQZHashTable> t =
      Ref<IQZHashTable>::Adopt(fTable.exchange(nullptr, std::memory_order_acq_rel));
  // Without contexts, taking the table out is enough: leaving the method releases it together with
  // its objects.
  if (!t || !fInitContexts) return;
  // UndoLink does not throw, so this guards the walk over the table.
  try {
    THashTable<TGUID, TEntry> typed(t);
    typed.ForEach([](const TGUID&, const TEntry& rec) { UndoLink(rec.Object.get(), rec.Context); });
  } catch (...) {
  }
}

int32_t TQZClassObjectsLocator::Count() {
  IQZHashTable* t = Table();
  // Entries with a nil object are included, although Exist reports them as absent.
  return t ? t->get_Count() : 0;
}

bool TQZClassObjectsLocator::FindEntry(const TGUID& id, Ref<IUnknown>& obj) {
  // Cleared first, so the caller gets null and not an old reference on the paths that find
  // nothing.
  obj.reset();
  IQZHashTable* t = Table();
  if (!t) return false;
  if (fInitContexts) {
    TEntry rec;
    if (!t->TryGetValue(&id, &rec)) return false;
    obj = std::move(rec.Object);
  } else if (!t->TryGetValue(&id, &obj)) {
    return false;
  }
  // A nil entry counts as not found but still occupies its id: registering that id again raises
  // "already exists".
  return static_cast<bool>(obj);
}

bool TQZClassObjectsLocator::Exist(const TGUID& id) {
  // As FindObject: an entry registered with a nil object counts as absent.
  Ref<IUnknown> obj;
  return FindEntry(id, obj);
}

bool TQZClassObjectsLocator::FindObject(const TGUID& id, Ref<IUnknown>& obj) {
  obj.reset();
  return FindEntry(id, obj);
}

void TQZClassObjectsLocator::GetObject(const TGUID& id, Ref<IUnknown>& obj) {
  if (!FindEntry(id, obj))
    CreateSenderErrorFmt(this, SIdentifierDoesNotExist,
                         {InterfaceIdToString(id, true), ItemKindName()})
        ->Raise();
}

Ref<IQZEnumerator> TQZClassObjectsLocator::GetEnumerator() {
  Ref<TQZClassObjectsEnumerator> e = Make<TQZClassObjectsEnumerator>(Table(), fInitContexts);
  return Ref<IQZEnumerator>(static_cast<IQZEnumerator*>(e.get()));
}

Ref<IQZInterfacesScope> TQZClassObjectsLocator::get_Scope() {
  return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
}

// ---------------------------------------------------------------------------------------

HRESULT TQZInterfacesLocator::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZClassObjectsLocator::DoQueryInterface(iid, obj);
  // The locator's own interfaces take precedence; registered objects are asked only when the
  // inherited query fails.
  if (hr == S_OK || !obj) return hr;
  try {
    // Lets the class decide which ids may be answered by registered objects; for others the
    // inherited result stands.
    if (!ResolvesQueryInterface(iid)) return hr;
    Ref<IUnknown> found;
    if (!FindObject(iid, found) || !found) return E_NOINTERFACE;
    return found->QueryInterface(iid, obj);
  } catch (...) {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
}

// ---------------------------------------------------------------------------------------
// Lookup routines

bool LocatorTryGetObject(IQZClassObjectsLocator* locator, const TGUID& iid, void** obj) {
  if (!locator) return false;
  Ref<IQZTypedObjectsLocator> typed;
  // A typed locator does the lookup and the conversion itself, and its answer is final: there is
  // no second attempt through FindObject.
  if (Supports(locator, typed)) return typed->FindTypedObject(iid, obj);
  Ref<IUnknown> found;
  if (!locator->FindObject(iid, found)) return false;
  // False means "not registered". An object that is registered but lacks the requested interface
  // raises, even in this Try variant.
  QueryInterfaceOrRaise(found.get(), iid, obj);
  return true;
}

void LocatorGetObject(IQZClassObjectsLocator* locator, const TGUID& iid, void** obj) {
  if (!locator) CreateParamNotInitializedError("Locator", "LocatorGetObject")->Raise();
  Ref<IQZTypedObjectsLocator> typed;
  if (Supports(locator, typed)) {
    typed->GetTypedObject(iid, obj);
    return;
  }
  Ref<IUnknown> found;
  locator->GetObject(iid, found);
  QueryInterfaceOrRaise(found.get(), iid, obj);
}

bool LocatorTryGetLocatorObject(IQZClassObjectsLocator* locator, const TGUID& locatorIid,
                                const TGUID& iid, Ref<IQZClassObjectsLocator>& intermediate,
                                void** obj) {
  // intermediate is both a result and a cache. Once it is set, locator and locatorIid are ignored,
  // so a caller must not reuse one variable for different locators. If the first step finds
  // nothing it stays null, and the next call tries again.
  if (!intermediate) {
    Ref<IUnknown> found;
    if (!LocatorTryGetObject(locator, locatorIid, found.put_void())) return false;
    intermediate = QueryInterfaceOrRaise<IQZClassObjectsLocator>(found.get());
  }
  return LocatorTryGetObject(intermediate.get(), iid, obj);
}

void LocatorGetLocatorObject(IQZClassObjectsLocator* locator, const TGUID& locatorIid,
                             const TGUID& iid, Ref<IQZClassObjectsLocator>& intermediate,
                             void** obj) {
  if (!intermediate) {
    Ref<IUnknown> found;
    LocatorGetObject(locator, locatorIid, found.put_void());
    intermediate = QueryInterfaceOrRaise<IQZClassObjectsLocator>(found.get());
  }
  LocatorGetObject(intermediate.get(), iid, obj);
}

bool ScopeFindLocatorObject(TQZInterfacesScope* scope, const TGUID& locatorIid, const TGUID& iid,
                            Ref<IQZClassObjectsLocator>& locator, void** obj) {
  if (!locator) {
    Ref<IUnknown> found;
    // The call fills an IUnknown reference with a pointer to the locatorIid interface, which works
    // because COM interfaces begin with the methods of IUnknown. The real locator interface is
    // queried on the next line.
    if (!ScopeFindObject(scope, locatorIid, found.put_void())) return false;
    locator = QueryInterfaceOrRaise<IQZClassObjectsLocator>(found.get());
  }
  return LocatorTryGetObject(locator.get(), iid, obj);
}

void ScopeGetLocatorObject(TQZInterfacesScope* scope, const TGUID& locatorIid, const TGUID& iid,
                           Ref<IQZClassObjectsLocator>& locator, void** obj) {
  if (!locator) {
    Ref<IUnknown> found;
    ScopeGetObject(scope, locatorIid, found.put_void());
    locator = QueryInterfaceOrRaise<IQZClassObjectsLocator>(found.get());
  }
  LocatorGetObject(locator.get(), iid, obj);
}

namespace {
// Null covers a null object, one that is no scope container, and a container whose scope is null.
// ScopeExists and ScopeTryGetObject turn each of these into false.
Ref<IQZInterfacesScope> ScopeOf(IUnknown* object) {
  Ref<IQZInterfacesScopeContainer> c;
  if (!object || !Supports(object, c)) return nullptr;
  return c->get_Scope();
}
}  // namespace

bool ScopeExists(IUnknown* object, const TGUID& iid) {
  Ref<IQZInterfacesScope> s = ScopeOf(object);
  return s && s->Exist(iid);
}

bool ScopeTryGetObject(IUnknown* object, const TGUID& iid, void** obj) {
  Ref<IQZInterfacesScope> s = ScopeOf(object);
  return s && LocatorTryGetObject(s.get(), iid, obj);
}

void ScopeGetObject(IUnknown* object, const TGUID& iid, void** obj) {
  Ref<IQZInterfacesScopeContainer> c =
      QueryInterfaceOrRaiseNotNil<IQZInterfacesScopeContainer>(object);
  Ref<IQZInterfacesScope> s = c->get_Scope();
  // A container that returns no scope reaches LocatorGetObject as a null locator and raises there.
  LocatorGetObject(s.get(), iid, obj);
}

// Goes straight to GetObject and, unlike LocatorGetObject, makes no special case of typed
// locators.
void LocateOrRaise(IQZClassObjectsLocator* source, const TGUID& iid, void** obj) {
  if (!source) CreateParamNotInitializedError("Source", "LocateOrRaise")->Raise();
  Ref<IUnknown> found;
  source->GetObject(iid, found);
  QueryInterfaceOrRaise(found.get(), iid, obj);
}

namespace {
TQZTypeInfoVariableManagerRegistrator gEntryRegistrator;
}  // namespace

void RegisterClassObjectsLocator() {
  // The check makes repeated calls harmless. The registration supplies EntryTraits as the way to
  // compare the object-and-link records.
  if (!gEntryRegistrator.Registered()) RegisterValueHandler<TEntry, EntryTraits>(gEntryRegistrator);
}

void UnregisterClassObjectsLocator() noexcept { gEntryRegistrator.Done(); }

}  // namespace qz
