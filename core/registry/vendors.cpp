#include "core/registry/vendors.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/threads/atomics.h"

namespace qz {

namespace {
// Publishes a counted interface into an empty cache slot; answers the slot's content.
template <class I>
Ref<I> PublishCached(std::atomic<I*>& slot, Ref<I> value) {
  if (I* cur = slot.load(std::memory_order_acquire)) return Ref<I>(cur);
  if (!value) return nullptr;
  I* raw = value.detach();
  PublishOnce(slot, raw, [](I* lost) { lost->Release(); });
  return Ref<I>(slot.load(std::memory_order_acquire));
}

template <class I>
void ReleaseCached(std::atomic<I*>& slot) noexcept {
  if (I* p = slot.exchange(nullptr, std::memory_order_acq_rel)) p->Release();
}
}  // namespace

// ---------------------------------------------------------------------------------------
// TQZInterfacedVendor

TQZInterfacedVendor::TQZInterfacedVendor() {
  fScope = TQZInterfacesScope::Create(static_cast<IQZInterfacesScopeContainer*>(this));
}

void TQZInterfacedVendor::DoDispose() {
  if (TQZInterfacesScope* s = std::exchange(fScope, nullptr)) s->Free();
  ReleaseCached(fVendorInfo);
  TQZImplements::DoDispose();
}

Ref<IQZInterfacesScope> TQZInterfacedVendor::get_Scope() {
  return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
}

Ref<IQZVendorInfo> TQZInterfacedVendor::GetVendorInfo() {
  Ref<IQZVendorInfo> custom;
  if (GetCustomInfo(custom)) return custom;
  if (IQZVendorInfo* cur = fVendorInfo.load(std::memory_order_acquire))
    return Ref<IQZVendorInfo>(cur);
  Ref<IQZInterfaceInfo> info = GetInterfaceInfo(VendorInterfaceType());
  return PublishCached(fVendorInfo, info.As<IQZVendorInfo>());
}

HRESULT TQZInterfacedVendor::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || !obj) return hr;
  if (iid == IQZVendorInfo::IID || iid == IQZInterfaceInfo::IID) {
    try {
      Ref<IQZVendorInfo> info = GetVendorInfo();
      if (info) return info->QueryInterface(iid, obj);
    } catch (...) {
    }
    *obj = nullptr;
  }
  return hr;
}

// ---------------------------------------------------------------------------------------
// TQZVendorGroup

Ref<IQZVendorGroupInfo> TQZVendorGroup::GetGroupInfo() {
  if (IQZVendorGroupInfo* cur = fGroupInfo.load(std::memory_order_acquire))
    return Ref<IQZVendorGroupInfo>(cur);
  Ref<IQZInterfaceInfo> info = GetInterfaceInfo(VendorInterfaceType());
  return PublishCached(fGroupInfo, info.As<IQZVendorGroupInfo>());
}

HRESULT TQZVendorGroup::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZVendorGroupInfo::IID) return hr;
  try {
    if (Ref<IQZVendorGroupInfo> info = GetGroupInfo()) {
      *obj = info.detach();
      return S_OK;
    }
  } catch (...) {
  }
  *obj = nullptr;
  return hr;
}

void TQZVendorGroup::DoDispose() {
  ReleaseCached(fGroupInfo);
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Locators

bool TQZVendorsLocator::FindObject(const TGUID& guid, Ref<IQZVendor>& vendor) {
  vendor.reset();
  Ref<IUnknown> obj;
  if (!FindEntry(guid, obj)) return false;
  vendor = obj.As<IQZVendor>();
  return static_cast<bool>(vendor);
}

void TQZVendorsLocator::GetObject(const TGUID& guid, Ref<IQZVendor>& vendor) {
  Ref<IUnknown> obj;
  TQZClassObjectsLocator::GetObject(guid, obj);
  vendor = QueryInterfaceOrRaise<IQZVendor>(obj);
}

bool TQZVendorGroupsLocator::FindObject(const TGUID& guid, Ref<IQZVendorGroup>& group) {
  group.reset();
  Ref<IUnknown> obj;
  if (!FindEntry(guid, obj)) return false;
  group = obj.As<IQZVendorGroup>();
  return static_cast<bool>(group);
}

void TQZVendorGroupsLocator::GetObject(const TGUID& guid, Ref<IQZVendorGroup>& group) {
  Ref<IUnknown> obj;
  TQZClassObjectsLocator::GetObject(guid, obj);
  group = QueryInterfaceOrRaise<IQZVendorGroup>(obj);
}

// ---------------------------------------------------------------------------------------
// TQZVendorGroupsContainer

void TQZVendorGroupsContainer::DoDispose() {
  fItems.clear();
  TQZImplements::DoDispose();
}

void TQZVendorGroupsContainer::RaiseMissing(const TGUID& guid) {
  CreateSenderErrorFmt(this, SIdentifierDoesNotExist,
                       {InterfaceIdToString(guid, true), "vendor group"})
      ->Raise();
}

bool TQZVendorGroupsContainer::FindObject(const TGUID& id, Ref<IUnknown>& obj) {
  obj.reset();
  for (const Ref<IUnknown>& item : fItems) {
    if (item && item->QueryInterface(id, obj.put_void()) == S_OK) return true;
  }
  obj.reset();
  return false;
}

bool TQZVendorGroupsContainer::Exist(const TGUID& id) {
  Ref<IUnknown> obj;
  return FindObject(id, obj);
}

void TQZVendorGroupsContainer::GetObject(const TGUID& id, Ref<IUnknown>& obj) {
  if (!FindObject(id, obj)) RaiseMissing(id);
}

bool TQZVendorGroupsContainer::FindObject(const TGUID& guid, Ref<IQZVendor>& vendor) {
  Ref<IUnknown> obj;
  vendor = FindObject(guid, obj) ? obj.As<IQZVendor>() : nullptr;
  return static_cast<bool>(vendor);
}

void TQZVendorGroupsContainer::GetObject(const TGUID& guid, Ref<IQZVendor>& vendor) {
  if (!FindObject(guid, vendor)) RaiseMissing(guid);
}

bool TQZVendorGroupsContainer::FindObject(const TGUID& guid, Ref<IQZVendorGroup>& group) {
  Ref<IUnknown> obj;
  group = FindObject(guid, obj) ? obj.As<IQZVendorGroup>() : nullptr;
  return static_cast<bool>(group);
}

void TQZVendorGroupsContainer::GetObject(const TGUID& guid, Ref<IQZVendorGroup>& group) {
  if (!FindObject(guid, group)) RaiseMissing(guid);
}

// ---------------------------------------------------------------------------------------
// Group lists

Ref<IQZVendorGroup> TQZVendorGroupList::getItem(int32_t index) {
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Index", index, 0, get_Count() - 1)->Raise();
  return fGroups[static_cast<size_t>(index)];
}

bool TQZVendorGroupList::Contains(const TGUID& guid) {
  for (const Ref<IQZVendorGroup>& g : fGroups)
    if (g && Supports(g.get(), guid)) return true;
  return false;
}

void TQZVendorGroupList::DoDispose() {
  fGroups.clear();
  TQZImplements::DoDispose();
}

Ref<IQZVendorGroupList> TQZVendorGroupsMemberHelper::GetGroups(TQZInterfacesScope* scope,
                                                               const TGroupTypes& groupTypes,
                                                               const TGroupGuids& groupGuids,
                                                               const TGroupsBuilt& built) {
  if (!fGroups.load(std::memory_order_acquire)) {
    Ref<IQZVendorGroupsLocator> locator;
    ScopeGetObject(scope, locator);
    std::vector<Ref<IQZVendorGroup>> groups;
    std::vector<const TQZTypeInfo*> types;
    if (groupTypes) groupTypes(types);
    for (const TQZTypeInfo* t : types) {
      Ref<IQZVendorGroup> g;
      locator->GetObject(t->Guid, g);
      groups.push_back(std::move(g));
    }
    std::vector<TGUID> guids;
    if (groupGuids) groupGuids(guids);
    for (const TGUID& id : guids) {
      Ref<IQZVendorGroup> g;
      locator->GetObject(id, g);
      groups.push_back(std::move(g));
    }
    Ref<TQZVendorGroupList> list = Make<TQZVendorGroupList>(std::move(groups));
    PublishCached(fGroups, Ref<IQZVendorGroupList>(static_cast<IQZVendorGroupList*>(list.get())));
  }
  Ref<IQZVendorGroupList> result(fGroups.load(std::memory_order_acquire));
  if (built) built(result.get());
  return result;
}

void TQZVendorGroupsMemberHelper::Clear() noexcept { ReleaseCached(fGroups); }

// ---------------------------------------------------------------------------------------
// Registered vendor lists

TQZBaseRegisteredVendorsList::~TQZBaseRegisteredVendorsList() { ReleaseLocator(); }

void TQZBaseRegisteredVendorsList::ReleaseLocator() noexcept {
  if (TQZVendorsLocator* l = fLocator.exchange(nullptr, std::memory_order_acq_rel)) l->Free();
}

Ref<IQZVendor> TQZBaseRegisteredVendorsList::GetVendor(TQZRegiseredSingleton* instance) {
  return GetInterfaceOrRaise<IQZVendor>(instance);
}

void TQZBaseRegisteredVendorsList::RegisterInstance(TQZVendorsLocator* locator,
                                                    TQZRegisteredSingletonRegistration* node) {
  TQZRegiseredSingleton* inst = node->GetInstance();
  if (!inst) return;
  Ref<IQZVendor> vendor = GetVendor(inst);
  const TGUID key = GetKey(inst);
  locator->Register(key, vendor.get());
  try {
    AfterRegister(locator, inst);
  } catch (...) {
    // A vendor its hook refuses (a duplicate in a mapping) is not registered at all.
    locator->Withdraw(key);
    throw;
  }
}

TQZVendorsLocator* TQZBaseRegisteredVendorsList::GetLocator() {
  if (TQZVendorsLocator* l = fLocator.load(std::memory_order_acquire)) return l;
  // Built under a lock: with contexts, registering links each vendor's scope, so two racing
  // builds would make the second one fail on every vendor.
  std::lock_guard guard(fBuildLock);
  if (TQZVendorsLocator* l = fLocator.load(std::memory_order_acquire)) return l;
  // The list holds the locator's reference and ends it with Free().
  Owned<TQZVendorsLocator> locator(CreateLocator(InitializesContexts()).detach());
  try {
    ForEach([&](TQZRegistration* r) {
      RegisterInstance(locator.get(), static_cast<TQZRegisteredSingletonRegistration*>(r));
    });
  } catch (...) {
    // A failed build leaves no vendor linked to the dead locator: a later build (after the
    // offending registration is removed) starts from clean scopes and reports the same error.
    locator->ClearAndResetContexts();
    throw;
  }
  TQZVendorsLocator* built = locator.detach();
  fLocator.store(built, std::memory_order_release);
  return built;
}

void TQZBaseRegisteredVendorsList::AddRegistration(TQZRegisteredSingletonRegistration* node) {
  if (!node) return;
  std::lock_guard guard(fBuildLock);
  // A registration the built locator rejects (a duplicate key) is not listed.
  if (TQZVendorsLocator* l = fLocator.load(std::memory_order_acquire)) RegisterInstance(l, node);
  Append(node);
}

void TQZBaseRegisteredVendorsList::RemoveRegistration(TQZRegisteredSingletonRegistration* node) {
  if (!node || node->Owner() != this) return;
  std::lock_guard guard(fBuildLock);
  Remove(node);
  TQZVendorsLocator* l = fLocator.load(std::memory_order_acquire);
  if (!l) return;
  TQZRegiseredSingleton* inst = node->GetInstance();
  if (!inst) return;
  const TGUID key = GetKey(inst);
  // Only the node's own vendor is unregistered, never another one under the same key.
  Ref<IUnknown> registered;
  if (!l->FindEntry(key, registered) ||
      !SameInterfaceInstance(registered.get(), GetVendor(inst).get()))
    return;
  BeforeUnregister(l, inst);
  l->Unregister(key);
}

void WithdrawRegistrations(
    TQZBaseRegisteredVendorsList& list,
    std::initializer_list<TQZRegisteredSingletonRegistration*> registrations) noexcept {
  for (TQZRegisteredSingletonRegistration* registration : registrations) {
    try {
      list.RemoveRegistration(registration);
    } catch (...) {
    }
    registration->Finalize();
  }
}

Ref<IQZVendorInfo> TQZRegisteredVendorsList::GetVendorInfo(TQZRegiseredSingleton* instance) {
  return GetInterfaceOrRaise<IQZVendorInfo>(instance);
}

TGUID TQZRegisteredVendorsList::GetKey(TQZRegiseredSingleton* instance) {
  return GetVendorInfo(instance)->get_Guid();
}

Ref<TQZVendorsLocator> TQZRegisteredVendorsList::CreateLocator(bool initContexts) {
  return Make<TQZVendorsLocator>(initContexts);
}

Ref<IQZVendorInfo> TQZRegisteredVendorGroupsList::GetVendorInfo(TQZRegiseredSingleton* instance) {
  Ref<IQZVendorGroupInfo> info = GetInterfaceOrRaise<IQZVendorGroupInfo>(instance);
  return Ref<IQZVendorInfo>(info.get());
}

Ref<TQZVendorsLocator> TQZRegisteredVendorGroupsList::CreateLocator(bool initContexts) {
  return Make<TQZVendorGroupsLocator>(initContexts);
}

// ---------------------------------------------------------------------------------------

namespace {
TQZInterfaceInfoRegistration gVendorInfoReg;
TQZInterfaceInfoRegistration gVendorGroupInfoReg;
}  // namespace

void RegisterVendors() {
  RegisterInterfaceInfo<IQZVendor, IQZVendorInfo>(gVendorInfoReg);
  RegisterInterfaceInfo<IQZVendorGroup, IQZVendorGroupInfo>(gVendorGroupInfoReg);
}

void UnregisterVendors() noexcept {
  UnregisterInterfaceInfo(gVendorGroupInfoReg);
  UnregisterInterfaceInfo(gVendorInfoReg);
}

}  // namespace qz
