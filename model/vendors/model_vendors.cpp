/*
 * Keeps the vendors of nodes, engines and connections in registration order, and answers requests
 * for their interface information. Registration lists note each key in an ordered locator, whose
 * enumeration walks a snapshot of the vendors found under those keys. Engine vendors build their
 * port and coupler definitions once, on first request, and then serve them without a lock.
 * Information lookups rely on the registrations made by RegisterModelVendors, which also hooks the
 * component settings up to these locators. FinalizeModelVendors removes the hooks, then the
 * locators, then the registrations.
 */
#include "model/vendors/model_vendors.h"

#include <algorithm>

#include "config/component_settings.h"
#include "core/base/interfaces.h"
#include "core/containers/enumerators.h"
#include "core/registry/locators.h"
#include "core/threads/atomics.h"
#include "model/couplers/coupler_def_items.h"
#include "model/ports/socket_def_items.h"

namespace qz {

namespace {

// Walks a snapshot of objects.
class TQZSnapshotEnumerator : public TQZCustomEnumerator {
  QZ_CLASS(TQZSnapshotEnumerator, TQZCustomEnumerator)

 public:
  // The enumerator owns its list of counted references, so vendors registered or removed during a
  // walk neither change it nor invalidate it.
  explicit TQZSnapshotEnumerator(std::vector<Ref<IUnknown>> items) : fItems(std::move(items)) {}
  Ref<IUnknown> get_Current() override {
    // Position 0 (before the first MoveNext) and size + 1 (past the end) both answer nil.
    return fPos > 0 && fPos <= fItems.size() ? fItems[fPos - 1] : nullptr;
  }
  bool MoveNext() override {
    // Stops the position at size + 1. With two items, MoveNext answers true at 1 and 2 and false
    // at 3, and further calls stay at 3 until Reset.
    if (fPos > fItems.size()) return false;
    ++fPos;
    return fPos <= fItems.size();
  }
  void Reset() override { fPos = 0; }
  int32_t GetCapacityHint() override { return static_cast<int32_t>(fItems.size()); }

 private:
  std::vector<Ref<IUnknown>> fItems;
  size_t fPos = 0;  // 1-based position of the current item
};

// Publishes a counted value into an empty slot; answers the slot's content.
template <class I>
Ref<I> PublishInfo(std::atomic<I*>& slot, Ref<I> value) {
  // A filled slot wins at once, and the reference passed in value is dropped with the parameter.
  if (I* cur = slot.load(std::memory_order_acquire)) return Ref<I>(cur);
  if (!value) return nullptr;
  // The slot takes over the reference given up by detach. If another thread filled the slot first,
  // the losing value is released.
  PublishOnce(slot, value.detach(), [](I* lost) { lost->Release(); });
  // Reads the slot again instead of using value, so threads that raced all answer the object that
  // was kept.
  return Ref<I>(slot.load(std::memory_order_acquire));
}

template <class I>
void ReleaseInfo(std::atomic<I*>& slot) noexcept {
  // The exchange hands the pointer to one caller only, so a repeated or concurrent call finds null
  // and the count drops once.
  if (I* p = slot.exchange(nullptr, std::memory_order_acq_rel)) p->Release();
}

// Answers the vendor information asked for as iid (hr when there is none).
HRESULT AnswerInfo(IUnknown* info, const TGUID& iid, void** obj, HRESULT hr) noexcept {
  // The information object's own result replaces hr; hr comes back only when there is no
  // information.
  if (info) return info->QueryInterface(iid, obj);
  *obj = nullptr;
  return hr;
}

// These records are filled by RegisterModelVendors and passed again to FinalizeModelVendors, so
// they must live as long as the module.
TQZInterfaceInfoRegistration gComponentVendorInfoReg;
TQZInterfaceInfoRegistration gEngineVendorInfoReg;
TQZInterfaceInfoRegistration gConnectionVendorInfoReg;

}  // namespace

// ---------------------------------------------------------------------------------------
// Ordered locators

void TQZOrderedClassVendorsLocator::Add(const TGUID& guid, IUnknown* vendor) {
  // Registration comes first: a known GUID raises here, and the order list stays untouched.
  RegisterEx(guid, vendor, true, true);
  NoteRegistered(guid);
}

void TQZOrderedClassVendorsLocator::NoteRegistered(const TGUID& guid) {
  std::lock_guard guard(fOrderLock);
  // A key noted twice keeps its first place: noting A, B, A leaves A, B. A key that was removed
  // and comes back goes to the end.
  if (std::find(fOrder.begin(), fOrder.end(), guid) == fOrder.end()) fOrder.push_back(guid);
}

void TQZOrderedClassVendorsLocator::NoteUnregistered(const TGUID& guid) {
  std::lock_guard guard(fOrderLock);
  // Erasing a key that was not noted does nothing.
  std::erase(fOrder, guid);
}

std::vector<Ref<IUnknown>> TQZOrderedClassVendorsLocator::OrderedObjects() {
  std::vector<TGUID> keys;
  {
    // Only the copy of the keys is made under the order lock; it is free again before the locator
    // is searched, so the two are not held up by each other.
    std::lock_guard guard(fOrderLock);
    keys = fOrder;
  }
  std::vector<Ref<IUnknown>> result;
  result.reserve(keys.size());
  for (const TGUID& key : keys) {
    Ref<IUnknown> obj;
    // A key may have lost its entry since the copy was made, so the result can be shorter than the
    // key list.
    if (FindEntry(key, obj)) result.push_back(std::move(obj));
  }
  return result;
}

Ref<IQZEnumerator> TQZOrderedClassVendorsLocator::GetEnumerator() {
  Ref<TQZSnapshotEnumerator> e = Make<TQZSnapshotEnumerator>(OrderedObjects());
  return Ref<IQZEnumerator>(static_cast<IQZEnumerator*>(e.get()));
}

void TQZOrderedClassVendorsList::AfterRegister(TQZVendorsLocator* locator,
                                               TQZRegiseredSingleton* inst) {
  // The cast yields null for a locator of another class, and then no order is kept.
  if (auto* ordered = dynamic_cast<TQZOrderedClassVendorsLocator*>(locator))
    ordered->NoteRegistered(GetKey(inst));
}

void TQZOrderedClassVendorsList::BeforeUnregister(TQZVendorsLocator* locator,
                                                  TQZRegiseredSingleton* inst) {
  // The position is forgotten before the entry goes, so an enumeration started in between already
  // leaves this vendor out.
  if (auto* ordered = dynamic_cast<TQZOrderedClassVendorsLocator*>(locator))
    ordered->NoteUnregistered(GetKey(inst));
}

// The locator must not be null. Both branches register with the same flags; the ordered one goes
// through Add so that the position is noted as well.
void RegisterVendorInLocator(TQZVendorsLocator* locator, const TGUID& guid, IUnknown* vendor) {
  if (auto* ordered = dynamic_cast<TQZOrderedClassVendorsLocator*>(locator))
    ordered->Add(guid, vendor);
  else
    locator->RegisterEx(guid, vendor, true, true);
}

// ---------------------------------------------------------------------------------------
// Component vendors

HRESULT TQZModelComponentVendor::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  // The extra answer applies only when the inherited lookup failed, there is somewhere to put the
  // result, and the vendor information was asked for.
  if (hr == S_OK || !obj || iid != IQZModelComponentVendorInfo::IID) return hr;
  try {
    // The method is noexcept, so an exception leaving the lookup would end the program. It is
    // swallowed, and the caller sees a null pointer with the original failure code.
    return AnswerInfo(GetVendorInfo().get(), iid, obj, hr);
  } catch (...) {
  }
  *obj = nullptr;
  return hr;
}

Ref<IQZVendorGroupList> TQZGroupedModelComponentVendor::get_Groups() {
  // The lambdas call virtual methods, so a descendant picks its groups by overriding them and
  // needs no code here.
  return fGroups.GetGroups(
      Scope(), [this](std::vector<const TQZTypeInfo*>& types) { GetGroupTypes(types); },
      [this](std::vector<TGUID>& guids) { GetGroupGuids(guids); });
}

void TQZGroupedModelComponentVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZModelComponentVendorDefaultGroup>());
}

void TQZGroupedModelComponentVendor::DoDispose() {
  // Drops the cached groups before the inherited disposal runs.
  fGroups.Clear();
  TQZImplements::DoDispose();
}

// Doesn't call the inherited method, so service components appear in the service group instead of
// the default group, not in both.
void TQZServiceModelComponentVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZModelComponentVendorServiceGroup>());
}

// ---------------------------------------------------------------------------------------
// Engine vendors

Ref<IQZModelComponentVendorInfo> TQZCustomModelComponentEngineVendor::get_ComponentVendorInfo() {
  if (IQZModelComponentVendorInfo* cur = fComponentVendorInfo.load(std::memory_order_acquire))
    return Ref<IQZModelComponentVendorInfo>(cur);
  // Threads may fetch this at the same time; PublishInfo keeps one result for all. Missing
  // information is not cached, so a later call looks again.
  Ref<IQZInterfaceInfo> info = GetInterfaceInfo(ComponentVendorType());
  return PublishInfo(fComponentVendorInfo,
                     info ? QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(info)
                          : Ref<IQZModelComponentVendorInfo>());
}

void TQZCustomModelComponentEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZModelComponentVendorDefaultGroup>());
}

HRESULT TQZCustomModelComponentEngineVendor::DoQueryInterface(const TGUID& iid,
                                                              void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || !obj) return hr;
  try {
    // This is the information of the component vendor served, while the next case is the engine
    // vendor's own; a mix-up would hand out the wrong kind's description.
    if (iid == IQZModelComponentVendorInfo::IID)
      return AnswerInfo(get_ComponentVendorInfo().get(), iid, obj, hr);
    if (iid == IQZModelComponentEngineVendorInfo::IID)
      return AnswerInfo(GetVendorInfo().get(), iid, obj, hr);
  } catch (...) {
  }
  *obj = nullptr;
  return hr;
}

void TQZCustomModelComponentEngineVendor::DoDispose() {
  // Gives back the reference the cache slot holds.
  ReleaseInfo(fComponentVendorInfo);
  TQZImplements::DoDispose();
}

void TQZModelEngineDefinitions::Free() noexcept {
  // Each pointer is cleared before its collection is freed, so a second Free on the same structure
  // does nothing. Copies share the pointers, so only one copy may be freed.
  if (auto* p = std::exchange(InputSocketDefs, nullptr)) p->Free();
  if (auto* p = std::exchange(OutputSocketDefs, nullptr)) p->Free();
  if (auto* p = std::exchange(CouplerDefs, nullptr)) p->Free();
  if (auto* p = std::exchange(SocketCouplerDefs, nullptr)) p->Free();
}

// The collections are freed here and not at disposal, because callers may still hold them after
// the vendor has been disposed.
TQZModelComponentEngineVendor::~TQZModelComponentEngineVendor() {
  // References to the collections count on the vendor, so none is left now.
  fDefs.Free();
}

// The element coupler builder is not passed on, so a kind that needs such couplers has to override
// this method rather than BuildSocketDefs.
void TQZModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* /*couplers*/,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  BuildSocketDefs(inputs, outputs, socketCouplers);
}

const TQZModelEngineDefinitions& TQZModelComponentEngineVendor::Definitions() {
  // The acquire load pairs with the release store at the end of the build: a thread that sees true
  // also sees the finished fDefs.
  if (fDefsBuilt.load(std::memory_order_acquire)) return fDefs;
  // This test must come before the lock. If BuildDefinitions asks its own vendor for definitions,
  // locking the non-recursive mutex again on this thread would deadlock; instead it gets the
  // partly filled collections.
  if (fBuildingThread.load(std::memory_order_acquire) == std::this_thread::get_id())
    return fBuilding;
  std::lock_guard guard(fDefsLock);
  // Another thread may have finished the build while this one waited. A relaxed load is enough
  // because the mutex already orders the two.
  if (fDefsBuilt.load(std::memory_order_relaxed)) return fDefs;
  TQZInterfacesScope* scope = Scope();
  // A vendor without a scope still builds; its collections then get a null scope.
  IQZInterfacesScope* context = scope ? scope->AsScope() : nullptr;
  TQZModelEngineDefinitions defs;
  defs.InputSocketDefs = New<TQZModelInputSocketDefItems>(this);
  defs.OutputSocketDefs = New<TQZModelOutputSocketDefItems>(this);
  defs.CouplerDefs = New<TQZModelElementCouplerDefItems>(this);
  defs.SocketCouplerDefs = New<TQZModelComponentSocketCouplerDefItems>(this);
  defs.InputSocketDefs->SetScope(context);
  defs.OutputSocketDefs->SetScope(context);
  defs.CouplerDefs->SetScope(context);
  defs.SocketCouplerDefs->SetScope(context);
  // The copy shares the collection pointers with defs and is set before the thread id, so a nested
  // request finds them in place.
  fBuilding = defs;
  fBuildingThread.store(std::this_thread::get_id(), std::memory_order_release);
  try {
    // The builders go when the build ends.
    auto inputs = Make<TQZModelInputSocketDefItemsBuilder>(defs.InputSocketDefs);
    auto outputs = Make<TQZModelOutputSocketDefItemsBuilder>(defs.OutputSocketDefs);
    auto couplers = Make<TQZModelElementCouplerDefItemsBuilder>(defs.CouplerDefs);
    auto socketCouplers =
        Make<TQZModelComponentSocketCouplerDefItemsBuilder>(defs.SocketCouplerDefs);
    BuildDefinitions(inputs.As<IQZModelInputSocketDefItemsBuilder>().get(),
                     outputs.As<IQZModelOutputSocketDefItemsBuilder>().get(),
                     couplers.As<IQZModelElementCouplerDefItemsBuilder>().get(),
                     socketCouplers.As<IQZModelComponentSocketCouplerDefItemsBuilder>().get());
  } catch (...) {
    // The nested-request path is closed and the shared pointers cleared before the collections are
    // freed, so neither leads to freed memory. The guard then unlocks as the exception leaves, and
    // the next request starts over.
    fBuildingThread.store(std::thread::id{}, std::memory_order_release);
    fBuilding = {};
    defs.Free();  // a failed build keeps nothing
    throw;
  }
  fDefs = defs;
  fBuilding = {};
  // Must follow the write to fDefs: from here on other threads read it without the lock.
  fDefsBuilt.store(true, std::memory_order_release);
  fBuildingThread.store(std::thread::id{}, std::memory_order_release);
  return fDefs;
}

// As with the other three getters, the first call may run the whole build and pass on its
// exception. During the build it answers the collection being filled.
Ref<IQZModelInputSocketDefItems> TQZModelComponentEngineVendor::GetInputSocketDefs() {
  TQZModelInputSocketDefItems* p = Definitions().InputSocketDefs;
  return p ? Ref<IQZModelInputSocketDefItems>(p) : nullptr;
}

Ref<IQZModelOutputSocketDefItems> TQZModelComponentEngineVendor::GetOutputSocketDefs() {
  TQZModelOutputSocketDefItems* p = Definitions().OutputSocketDefs;
  return p ? Ref<IQZModelOutputSocketDefItems>(p) : nullptr;
}

Ref<IQZModelElementCouplerDefItems> TQZModelComponentEngineVendor::GetCouplerDefs() {
  TQZModelElementCouplerDefItems* p = Definitions().CouplerDefs;
  return p ? Ref<IQZModelElementCouplerDefItems>(p) : nullptr;
}

Ref<IQZModelComponentSocketCouplerDefItems> TQZModelComponentEngineVendor::GetSocketCouplerDefs() {
  TQZModelComponentSocketCouplerDefItems* p = Definitions().SocketCouplerDefs;
  return p ? Ref<IQZModelComponentSocketCouplerDefItems>(p) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Connection vendors

Ref<IQZModelComponentVendorInfo> TQZConnectionVendor::get_ModelComponentVendorInfo() {
  // Looked up on every call, with no cache. Missing information gives nil, but information of the
  // wrong kind raises.
  Ref<IQZInterfaceInfo> info = GetInterfaceInfo(ModelComponentVendorType());
  return info ? QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(info) : nullptr;
}

HRESULT TQZConnectionVendor::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || !obj || iid != IQZConnectionVendorInfo::IID) return hr;
  try {
    // As in the other vendors, an exception turns into the original failure code, since none may
    // leave a noexcept method.
    return AnswerInfo(GetVendorInfo().get(), iid, obj, hr);
  } catch (...) {
  }
  *obj = nullptr;
  return hr;
}

Ref<IQZInterfaceInfo> TQZConnectionVendor::get_ModelOutputSocketDefVendorInfo() {
  // The plain information is returned unconverted, so an override may name any definition vendor
  // interface.
  return GetInterfaceInfo(OutputSocketDefVendorType());
}

const TQZTypeInfo* TQZConnectionVendor::OutputSocketDefVendorType() const {
  return TypeInfoOf<IQZConnectionOutputSocketDefVendor>();
}

const TQZTypeInfo* TQZConnectionVendor::ModelComponentVendorType() const {
  return TypeInfoOf<IQZModelConnectionComponentVendor>();
}

// ---------------------------------------------------------------------------------------
// Lists

TQZModelComponentVendorsList& ModelComponentVendors() {
  // A local static is built on the first call, so registrations made during static initialisation
  // elsewhere find the list ready. The list keeps only a view of its name, which a literal
  // outlives.
  static TQZModelComponentVendorsList list("component");
  return list;
}

TQZModelComponentEngineVendorsList& ModelComponentEngineVendors() {
  static TQZModelComponentEngineVendorsList list("component engine vendor");
  return list;
}

TQZConnectionVendorsList& ConnectionVendors() {
  static TQZConnectionVendorsList list("connection vendor");
  return list;
}

Ref<IQZModelComponentVendorsLocator> ModelComponentVendorsLocator() {
  return ModelComponentVendors().Locator();
}

Ref<IQZModelComponentEngineVendorsLocator> ModelComponentEngineVendorsLocator() {
  return ModelComponentEngineVendors().Locator();
}

Ref<IQZConnectionVendorsLocator> ConnectionVendorsLocator() {
  return ConnectionVendors().Locator();
}

bool DecodeMappingUpdateKind(uint8_t kind, int32_t& level, bool& flag) noexcept {
  // Level alone doesn't identify a kind: 0 and 2 both give level 1 and differ only in flag.
  switch (kind) {
    case 0:
      level = 1, flag = false;
      return true;
    case 1:
      level = 2, flag = false;
      return true;
    case 2:
      level = 1, flag = true;
      return true;
    case 3:
      level = 0, flag = false;
      return true;
    default:
      // Nothing is written here, so the caller must test the result before using level or flag.
      return false;
  }
}

namespace {

// The component settings find a node kind's vendor in the component vendors locator of their
// scope chain.
Ref<IUnknown> FindComponentVendor(IQZInterfacesScope* scope, const TGUID& guid) {
  Ref<IQZModelComponentVendorsLocator> locator;
  // A null scope ends the test before any lookup; the last check covers a lookup that succeeds
  // without giving a locator.
  if (!scope ||
      !LocatorTryGetObject(scope, IQZModelComponentVendorsLocator::IID, locator.put_void()) ||
      !locator)
    return nullptr;
  Ref<IUnknown> vendor;
  // FindObject is used rather than GetObject because an unknown kind should give nil here, not
  // raise.
  return locator->FindObject(guid, vendor) ? vendor : nullptr;
}

// The engine vendor behind a common component vendor (whose settings a node kind without a
// component vendor of its own carries).
Ref<IUnknown> CommonComponentEngineVendor(IUnknown* componentVendor) {
  Ref<IQZModelCommonComponentVendor> common;
  // A component vendor that is not a common one has no engine vendor to offer here, so the answer
  // is nil.
  if (!componentVendor || !Supports(componentVendor, common)) return nullptr;
  Ref<IQZModelComponentEngineVendor> engine = common->get_EngineVendor();
  return engine ? Ref<IUnknown>(static_cast<IUnknown*>(engine.get())) : nullptr;
}

}  // namespace

// Has to run before any vendor is asked for its information, since GetInterfaceInfo looks up what
// is registered here.
void RegisterModelVendors() {
  SetComponentVendorFinder(&FindComponentVendor);
  SetEngineVendorGetter(&CommonComponentEngineVendor);
  RegisterInterfaceInfo<IQZModelComponentVendor, IQZModelComponentVendorInfo>(
      gComponentVendorInfoReg);
  RegisterInterfaceInfo<IQZModelComponentEngineVendor, IQZModelComponentEngineVendorInfo>(
      gEngineVendorInfoReg);
  RegisterInterfaceInfo<IQZConnectionVendor, IQZConnectionVendorInfo>(gConnectionVendorInfoReg);
}

void FinalizeModelVendors() noexcept {
  // The hooks go first, so the component settings no longer call into this module while its
  // locators are released.
  SetEngineVendorGetter(nullptr);
  SetComponentVendorFinder(nullptr);
  // The locators go before the registrations, because engine vendors may hold counted references
  // to that information until they are disposed.
  ModelComponentVendors().ReleaseLocator();
  ModelComponentEngineVendors().ReleaseLocator();
  ConnectionVendors().ReleaseLocator();
  UnregisterInterfaceInfo(gConnectionVendorInfoReg);
  UnregisterInterfaceInfo(gEngineVendorInfoReg);
  UnregisterInterfaceInfo(gComponentVendorInfoReg);
}

}  // namespace qz
