/*
 * Implements the scheme model: a type owns lists of attributes and elements, and a scheme owns
 * root elements plus a registry of named types. A fill walks the process-wide registration list; a
 * node's getter yields a type, which passes through the registry's AddType and back to the
 * scheme's TypeAdded, where it is bound to its type information. Getters may ask Lookup for
 * further types, and Lookup then advances the same walk until the binding appears. The caller
 * marks its thread with SetThreadBuildingScheme first, because nested lookups continue only there.
 * Disposal drops references between types, which may form cycles.
 */
#include "config/scheme_model.h"

#include <mutex>

#include "config/scheme_builder.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {
constexpr TQZMessage<1> SListIndexError = "List index (%d) out of bounds";
constexpr TQZMessage<1> SAttributeNotFound = "Schema attribute with \"%s\" name not found.";
constexpr TQZMessage<1> SEnumItemNotFound = "Enumeration item with \"%s\" name was not found.";
constexpr TQZMessage<1> STypeNotFound = "Type with \"%s\" name not found.";

// Uncounted: it does not keep the scheme alive, and the code here only hands it out or compares
// its address.
thread_local TQZInterfacedConfigScheme* tBuildingScheme = nullptr;

// Constant-initialised, so a registration made from another module's static initialiser already
// finds a valid empty list.
std::atomic<TQZSchemeRegistration*> gRegistrationHead{nullptr};
}  // namespace

// ---------------------------------------------------------------------------------------

template <class Intf, TQZSchemeDataType DT, class D>
std::string TQZSchemeItemsAttribute<Intf, DT, D>::get_ItemName(int32_t index) {
  const auto count = static_cast<int32_t>(fItems.Names.size());
  // With no items count is 0, so even index 0 raises. ValueToName comes through here too, so an
  // unknown value raises as well.
  if (index < 0 || index >= count)
    CreateIndexError(this, "ItemNames", index, 0, count - 1)->Raise();
  return fItems.Names[static_cast<size_t>(index)];
}

template <class Intf, TQZSchemeDataType DT, class D>
std::string TQZSchemeItemsAttribute<Intf, DT, D>::get_ItemDesc(int32_t index) {
  // Descriptions are optional as a whole; without them the name stands in. Once there are some,
  // the index is checked against their own count, not that of the names.
  if (fItems.Descs.empty()) return get_ItemName(index);
  const auto count = static_cast<int32_t>(fItems.Descs.size());
  if (index < 0 || index >= count)
    CreateIndexError(this, "ItemDescs", index, 0, count - 1)->Raise();
  return fItems.Descs[static_cast<size_t>(index)];
}

template <class Intf, TQZSchemeDataType DT, class D>
int32_t TQZSchemeItemsAttribute<Intf, DT, D>::NameToValue(std::string_view name) {
  // A name's position is its value, and names win over aliases. With Names {"a", "b"} and the
  // alias ("c", 1), both "b" and "c" give 1.
  for (size_t i = 0; i < fItems.Names.size(); ++i)
    if (fItems.Names[i] == name) return static_cast<int32_t>(i);
  for (const auto& [alias, value] : fItems.Aliases)
    if (alias == name) return value;
  CreateSenderErrorFmt(this, SEnumItemNotFound, {name})->Raise();
}

// The member bodies live in this file, so these instantiations provide them to the enumeration and
// set classes of the header. Another combination of arguments needs its own line here, after the
// definitions, or it will not link.
template class TQZSchemeItemsAttribute<IQZConfigSchemeAttributeEnum, sdtEnum, int32_t>;
template class TQZSchemeItemsAttribute<IQZConfigSchemeAttributeSet, sdtSet, uint64_t>;

// ---------------------------------------------------------------------------------------

HRESULT TQZConfigSchemeElement::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The class inherits the sequence interface even for single elements, so the base would answer
  // for it. Refusing here lets callers use the query itself as the test for a repeated element.
  if (iid == IQZConfigSchemeElementSequence::IID && !IsSequence()) {
    return E_NOINTERFACE;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZConfigSchemeElement::DoDispose() {
  // An element whose type contains that same element closes a cycle: type, list, element, type.
  // Dropping the type here opens it.
  fType = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

TQZConfigSchemeAttributes::TQZConfigSchemeAttributes(IQZConfigSchemeType* owner)
    : TQZImplements(owner), fOwner(owner) {}

Ref<IQZConfigSchemeAttribute> TQZConfigSchemeAttributes::getItem(int32_t index) {
  if (index < 0 || index >= get_Count()) CreateErrorFmt(SListIndexError, {index})->Raise();
  // The attribute base class does not derive from the interface; the typed subclasses do, so the
  // pointer has to come from Intf().
  return Ref<IQZConfigSchemeAttribute>(fItems[static_cast<size_t>(index)]->Intf());
}

Ref<IQZConfigSchemeAttribute> TQZConfigSchemeAttributes::FindItem(std::string_view name) {
  const int32_t i = IndexOf(name);
  if (i < 0) return nullptr;
  return Ref<IQZConfigSchemeAttribute>(fItems[static_cast<size_t>(i)]->Intf());
}

// The raising counterpart of FindItem. The pointer is uncounted and stays valid while the list
// holds the item.
TQZConfigSchemeAttribute* TQZConfigSchemeAttributes::ObjectByName(std::string_view name) {
  const int32_t i = IndexOf(name);
  if (i < 0) CreateSenderErrorFmt(this, SAttributeNotFound, {name})->Raise();
  return fItems[static_cast<size_t>(i)].get();
}

Ref<IQZConfigSchemeAttribute> TQZConfigSchemeAttributes::ItemByName(std::string_view name) {
  return Ref<IQZConfigSchemeAttribute>(ObjectByName(name)->Intf());
}

// Takes no lock and does not compare names, so it belongs to the building phase. If two items
// shared a name, IndexOf could return either one, depending on where the last hit was.
void TQZConfigSchemeAttributes::Add(Ref<TQZConfigSchemeAttribute> item) {
  if (fItems.capacity() == 0) {
    // Keeps short lists small: capacity goes to 1 for the first item and to at least 4 for the
    // second; from the fifth on the vector's own growth applies.
    fItems.reserve(1);
  } else if (fItems.size() == 1) {
    fItems.reserve(4);
  }
  fItems.push_back(std::move(item));
}

void TQZConfigSchemeAttributes::DoDispose() {
  std::vector<Ref<TQZConfigSchemeAttribute>> items;
  // The items move to a local first, so code that runs while they are released finds this list
  // already empty.
  items.swap(fItems);
  items.clear();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

TQZConfigSchemeElements::TQZConfigSchemeElements(IUnknown* controller,
                                                 IQZConfigSchemeType* ownerType)
    : TQZImplements(controller), fOwner(ownerType) {}

Ref<IQZConfigSchemeElement> TQZConfigSchemeElements::getItem(int32_t index) {
  if (index < 0 || index >= get_Count()) CreateErrorFmt(SListIndexError, {index})->Raise();
  // Unlike attributes, elements implement their interface directly, so the object pointer converts
  // without a helper.
  return Ref<IQZConfigSchemeElement>(fItems[static_cast<size_t>(index)].get());
}

Ref<IQZConfigSchemeElement> TQZConfigSchemeElements::FindItem(std::string_view name) {
  const int32_t i = IndexOf(name);
  if (i < 0) return nullptr;
  return Ref<IQZConfigSchemeElement>(fItems[static_cast<size_t>(i)].get());
}

TQZConfigSchemeElement* TQZConfigSchemeElements::ObjectByName(std::string_view name) {
  const int32_t i = IndexOf(name);
  if (i < 0) CreateSenderErrorFmt(this, SSchemeElementMissing, {name})->Raise();
  return fItems[static_cast<size_t>(i)].get();
}

Ref<IQZConfigSchemeElement> TQZConfigSchemeElements::ItemByName(std::string_view name) {
  return Ref<IQZConfigSchemeElement>(ObjectByName(name));
}

void TQZConfigSchemeElements::Add(Ref<TQZConfigSchemeElement> item) {
  if (fItems.capacity() == 0) {
    fItems.reserve(1);
  } else if (fItems.size() == 1) {
    fItems.reserve(4);
  }
  fItems.push_back(std::move(item));
}

void TQZConfigSchemeElements::DoDispose() {
  std::vector<Ref<TQZConfigSchemeElement>> items;
  items.swap(fItems);
  items.clear();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

TQZConfigSchemeType::TQZConfigSchemeType()
    : fAttributes(New<TQZConfigSchemeAttributes>(this)),
      fElements(New<TQZConfigSchemeElements>(static_cast<IQZConfigSchemeType*>(this), this)) {}

// The lists are held by raw pointer, not by Ref: they are contained in this type, and a reference
// on one keeps its owner alive, so a counted member would make the type hold itself.
TQZConfigSchemeType::~TQZConfigSchemeType() {
  if (fAttributes) fAttributes->Free();
  if (fElements) fElements->Free();
}

void TQZConfigSchemeType::DoDispose() {
  // Breaks reference cycles of self-referencing types: the lists drop their declarations.
  if (fAttributes) fAttributes->Dispose();
  // The list objects survive disposal, emptied; the destructor frees them.
  if (fElements) fElements->Dispose();
  fBaseType = nullptr;
  TQZImplements::DoDispose();
}

HRESULT TQZConfigSchemeType::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZAtomicObjectSlot::IID) {
    // Not counted: the slot lives as long as the type.
    *obj = static_cast<IQZAtomicObjectSlot*>(&fSlot);
    return S_OK;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

Ref<IQZConfigSchemeAttributes> TQZConfigSchemeType::get_Attributes() {
  return Ref<IQZConfigSchemeAttributes>(fAttributes);
}

Ref<IQZConfigSchemeElements> TQZConfigSchemeType::get_Elements() {
  return Ref<IQZConfigSchemeElements>(fElements);
}

// The whole base chain must be empty too: a type with no declarations of its own whose base has
// one attribute is not empty.
bool TQZConfigSchemeType::IsEmpty() {
  if (fAttributes->get_Count() != 0 || fElements->get_Count() != 0) return false;
  return !fBaseType || fBaseType->IsEmpty();
}

// True when nothing declared here or in a base is required, so an empty type counts as optional. A
// sequence with a minimum count of 0 passes; one with 1 does not. The recursion relies on the base
// chain having an end.
bool TQZConfigSchemeType::IsOptional() {
  for (const auto& a : fAttributes->Items())
    if (!a->Optional()) return false;
  for (const auto& e : fElements->Items())
    if (!e->IsOptional()) return false;
  return !fBaseType || fBaseType->IsOptional();
}

Ref<IQZConfigSchemeElement> TQZConfigSchemeType::FindElement(std::string_view name) {
  // Own declarations come first, so an element hides one of the same name in a base type.
  if (auto e = fElements->FindItem(name)) return e;
  if (fBaseType) return fBaseType->FindElement(name);
  return nullptr;
}

Ref<IQZConfigSchemeAttribute> TQZConfigSchemeType::FindAttribute(std::string_view name) {
  if (auto a = fAttributes->FindItem(name)) return a;
  if (fBaseType) return fBaseType->FindAttribute(name);
  return nullptr;
}

bool TQZConfigSchemeType::IsSameAs(IQZConfigSchemeType* other) {
  if (!other) return false;
  if (other == static_cast<IQZConfigSchemeType*>(this)) return true;
  // One object can be reached through different interface pointers. The cast to void yields the
  // address of the complete object, which is equal exactly when both are the same instance.
  return dynamic_cast<const void*>(other) == dynamic_cast<const void*>(this);
}

IQZAtomicObjectSlot* SchemeTypeObjectSlot(IQZConfigSchemeType* type) noexcept {
  if (!type) return nullptr;
  void* p = nullptr;
  if (type->QueryInterface(IQZAtomicObjectSlot::IID, &p) != S_OK) return nullptr;
  // The query hands the slot out uncounted, so there is nothing to release.
  return static_cast<IQZAtomicObjectSlot*>(p);
}

// ---------------------------------------------------------------------------------------

TQZConfigSchemeTypes::TQZConfigSchemeTypes(TQZInterfacedConfigScheme* owner)
    : TQZImplements(static_cast<IQZConfigScheme*>(owner)), fOwner(owner) {}

Ref<IQZConfigSchemeType> TQZConfigSchemeTypes::FindRegistered(std::string_view name) {
  std::lock_guard lock(fLock);
  auto it = fMap.find(name);
  return it == fMap.end() ? nullptr : it->second;
}

Ref<IQZConfigSchemeType> TQZConfigSchemeTypes::FindType(std::string_view name) {
  if (auto t = FindRegistered(name)) return t;
  std::vector<Ref<IQZConfigSchemeTypeProvider>> providers;
  {
    std::lock_guard lock(fLock);
    // Providers are called on a copy, outside the lock: they receive this registry and may call
    // back into it, and the mutex is not recursive. They are asked in the order they were added,
    // and a type found this way is not entered in the map here.
    providers = fProviders;
  }
  for (const auto& p : providers)
    if (auto t = p->FindType(name, this)) return t;
  return nullptr;
}

Ref<IQZConfigSchemeType> TQZConfigSchemeTypes::TypeByName(std::string_view name) {
  if (auto t = FindType(name)) return t;
  CreateSenderErrorFmt(this, STypeNotFound, {name})->Raise();
}

void TQZConfigSchemeTypes::AddType(const Ref<IQZConfigSchemeType>& type) {
  if (!type) return;
  {
    std::lock_guard lock(fLock);
    fMap.try_emplace(type->get_Name(), type);
  }
  // Called after the lock is released, because the owner takes its own lock and may raise. The
  // owner is nil once the registry is disposed.
  if (fOwner) fOwner->TypeAdded(type);
}

void TQZConfigSchemeTypes::AddProvider(Ref<IQZConfigSchemeTypeProvider> provider) {
  if (!provider) return;
  std::lock_guard lock(fLock);
  fProviders.push_back(std::move(provider));
}

std::vector<Ref<IQZConfigSchemeType>> TQZConfigSchemeTypes::RegisteredTypes() {
  std::lock_guard lock(fLock);
  std::vector<Ref<IQZConfigSchemeType>> types;
  types.reserve(fMap.size());
  // The order follows the hash map, not the order of registration.
  for (const auto& [name, type] : fMap) types.push_back(type);
  return types;
}

void TQZConfigSchemeTypes::RemoveProvider(IQZConfigSchemeTypeProvider* provider) {
  std::lock_guard lock(fLock);
  for (auto it = fProviders.begin(); it != fProviders.end(); ++it)
    if (it->get() == provider) {
      fProviders.erase(it);
      return;
    }
}

void TQZConfigSchemeTypes::DoDispose() {
  // These locals are destroyed at the end of the function, so the types and providers are released
  // without fLock held.
  decltype(fMap) map;
  decltype(fProviders) providers;
  {
    std::lock_guard lock(fLock);
    map.swap(fMap);
    providers.swap(fProviders);
  }
  fOwner = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

void RegisterSchemeClass(TQZSchemeRegistration& node) {
  // Nodes are only ever pushed at the head, so a walk that began earlier stays valid; the
  // registering threads serialise among themselves so a node is never pushed twice.
  static std::mutex registerLock;
  std::lock_guard lock(registerLock);
  TQZSchemeRegistration* head = gRegistrationHead.load(std::memory_order_acquire);
  for (TQZSchemeRegistration* n = head; n; n = n->Next)
    if (n == &node) return;
  // Next must be set before the release store: a reader that loads the new head with acquire then
  // sees a complete link to the rest of the list. The list keeps the node's address, so the node
  // must outlive it.
  node.Next = head;
  gRegistrationHead.store(&node, std::memory_order_release);
}

TQZSchemeRegistration* SchemeRegistrationHead() noexcept {
  return gRegistrationHead.load(std::memory_order_acquire);
}

TQZInterfacedConfigScheme* ThreadBuildingScheme() noexcept { return tBuildingScheme; }
void SetThreadBuildingScheme(TQZInterfacedConfigScheme* scheme) noexcept {
  tBuildingScheme = scheme;
}

TQZInterfacedConfigScheme::TQZInterfacedConfigScheme()
    : fElements(New<TQZConfigSchemeElements>(static_cast<IQZConfigScheme*>(this), nullptr)),
      fTypes(New<TQZConfigSchemeTypes>(this)) {}

TQZInterfacedConfigScheme::~TQZInterfacedConfigScheme() {
  if (fElements) fElements->Free();
  if (fTypes) fTypes->Free();
}

void TQZInterfacedConfigScheme::DoDispose() {
  // Unlocked calls come first; the bindings are cleared afterwards, so the type references held
  // there go too.
  fElements->Dispose();
  fTypes->Dispose();
  {
    std::lock_guard lock(fBindingsLock);
    fBindings.clear();
    fPendingBindings.clear();
  }
  TQZImplements::DoDispose();
}

Ref<IQZConfigSchemeElements> TQZInterfacedConfigScheme::get_Elements() {
  return Ref<IQZConfigSchemeElements>(fElements);
}

Ref<IQZConfigSchemeTypes> TQZInterfacedConfigScheme::get_Types() {
  return Ref<IQZConfigSchemeTypes>(fTypes);
}

void TQZInterfacedConfigScheme::AddRootElement(std::string name, Ref<IQZConfigSchemeType> type,
                                               std::string caption) {
  // Root elements are single and not optional. Their list has no owner type, so its get_SchemeType
  // gives nil.
  fElements->Add(
      Make<TQZConfigSchemeElement>(std::move(name), std::move(type), false, std::move(caption)));
}

void TQZInterfacedConfigScheme::FillFrom(TQZSchemeRegistration* head) {
  // Must precede the walk, so that lookups made by the first getter do not stop at the
  // fHasBindings test.
  BeginFill();
  fPending.store(head, std::memory_order_release);
  while (FillNext()) {
  }
}

void TQZInterfacedConfigScheme::FillRange(TQZSchemeRegistration* head,
                                          TQZSchemeRegistration* stop) {
  fStop = stop;
  // With the list C, B, A and a scheme built when B was the head, the call (C, B) processes C
  // alone.
  fPending.store(head == stop ? nullptr : head, std::memory_order_release);
  try {
    while (FillNext()) {
    }
  } catch (...) {
    // Clears the rest of the range, so a later Lookup does not resume a walk that failed.
    fPending.store(nullptr, std::memory_order_release);
    fStop = nullptr;
    throw;
  }
  fStop = nullptr;
}

bool TQZInterfacedConfigScheme::FillNext() {
  TQZSchemeRegistration* node = fPending.load(std::memory_order_acquire);
  if (!node || node == fStop) {
    fPending.store(nullptr, std::memory_order_release);
    return false;
  }
  // With the list C, B, A, C's getter may look up B's type: the nested call takes B and moves on
  // to A, and the outer loop then continues with A. Advancing after the getter would run C again
  // without end.
  fPending.store(node->Next, std::memory_order_release);
  // A node without a getter is skipped but still counts as progress; a nil type from a getter is
  // ignored by AddType.
  if (node->GetType) AddType(node->GetType(node->Class));
  return true;
}

bool TQZInterfacedConfigScheme::IsBuildingOnThisThread() const noexcept {
  return tBuildingScheme == this;
}

void TQZInterfacedConfigScheme::BeginFill() {
  std::lock_guard lock(fBindingsLock);
  fHasBindings = true;
}

void TQZInterfacedConfigScheme::AttachBuilder(TQZConfigSchemeTypeBuilder* builder) {
  // The builder records the type it builds as pending once it learns its type information,
  // so build procedures of types that refer to each other find the type under construction.
  if (builder) builder->SetScheme(this);
}

void TQZInterfacedConfigScheme::AddPendingBinding(const TQZSchemeTypeInfo& info,
                                                  const Ref<IQZConfigSchemeType>& type) {
  if (!info || !type) return;
  std::lock_guard lock(fBindingsLock);
  fHasBindings = true;
  // Pending entries stay apart from fBindings because these types are still being built;
  // FindBinding shows them to the filling thread only.
  fPendingBindings.try_emplace(info.Key(), type);
}

void TQZInterfacedConfigScheme::TypeAdded(const Ref<IQZConfigSchemeType>& type) {
  // Types that do not publish type information, or publish an empty one, remain reachable by name
  // only.
  auto published = type.As<IQZPublishedConfigSchemeType>();
  if (!published) return;
  const TQZSchemeTypeInfo info = published->get_TypeInfo();
  if (!info) return;
  {
    std::unique_lock lock(fBindingsLock);
    fHasBindings = true;
    auto [it, added] = fBindings.try_emplace(info.Key(), type);
    // Adding the same object again is harmless; a different type for the same type information is
    // an error.
    if (!added && !it->second->IsSameAs(type.get())) {
      lock.unlock();
      CreateSenderErrorFmt(this,
                           "%s configuration schema type has already been added to the schema",
                           {type->get_Name()})
          ->Raise();
    }
    // The type is now in fBindings, visible to all threads, so the pending entry has served its
    // purpose.
    fPendingBindings.erase(info.Key());
  }
}

Ref<IQZConfigSchemeType> TQZInterfacedConfigScheme::FindBinding(const void* key, bool building) {
  std::lock_guard lock(fBindingsLock);
  // Finished types win over pending ones with the same key.
  if (auto it = fBindings.find(key); it != fBindings.end()) return it->second;
  if (building)
    if (auto it = fPendingBindings.find(key); it != fPendingBindings.end()) return it->second;
  return nullptr;
}

Ref<IQZConfigSchemeType> TQZInterfacedConfigScheme::Lookup(const TQZSchemeTypeInfo& info) {
  if (!info) return nullptr;
  const bool building = IsBuildingOnThisThread();
  if (auto t = FindBinding(info.Key(), building)) return t;
  {
    std::lock_guard lock(fBindingsLock);
    if (!fHasBindings) return nullptr;
  }
  // Only the filling thread continues the walk; on a built scheme nothing is pending.
  if (!building) return nullptr;
  // Getters run without fBindingsLock held, since they enter types and may call Lookup again. The
  // binding is tested after each node, so the walk goes only as far as needed and the outer fill
  // takes over from there.
  while (FillNext()) {
    if (auto t = FindBinding(info.Key(), building)) return t;
  }
  return nullptr;
}

}  // namespace qz
