/*
 * Carries connections through model ports. An output socket fetches its connection through a
 * delegate on first demand and keeps it, while an input socket holds the connection it is given
 * and listens for its changes. Vendors create the output sockets and their definitions under the
 * GUIDs that the registered connection kinds name, so those kinds must be registered before
 * RegisterConnectionOutputSockets runs. The input kinds are a fixed set, registered and withdrawn
 * through static registration slots.
 */
#include "model/ports/connection_ports.h"

#include <utility>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/atomics.h"
#include "model/vendors/model_vendors.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZConnectionOutputSocketDefVendor

TQZConnectionOutputSocketDefVendor::TQZConnectionOutputSocketDefVendor(Ref<IQZInterfaceInfo> info)
    : fInfo(info ? QueryInterfaceOrRaise<IQZVendorInfo>(info) : nullptr),
      fGuid(info ? info->get_Guid() : TGUID{}) {}

// True is returned even when fInfo is null, as it is for a vendor made without an info or already
// disposed, so a caller has to test info itself.
bool TQZConnectionOutputSocketDefVendor::GetCustomInfo(Ref<IQZVendorInfo>& info) {
  info = fInfo;
  return true;
}

Ref<IUnknown> TQZConnectionOutputSocketDefVendor::DoCreateInstance(const TGUID& iid) {
  TQZInterfacesScope* scope = Scope();
  Ref<IUnknown> r;
  // The temporary object is released at the end of this statement, so the reference that
  // QueryInterface puts in r is what keeps the definition alive. The scope passed on is null when
  // the vendor has none.
  Make<TQZConnectionOutputSocketDef>(SelfVendor(), scope ? scope->AsScope() : nullptr)
      ->QueryInterface(iid, r.put_void());
  return r;
}

HRESULT TQZConnectionOutputSocketDefVendor::DoQueryInterface(const TGUID& iid,
                                                             void** obj) noexcept {
  // The vendor also answers to the GUID of its info, which is known only at run time and so needs
  // this test ahead of the inherited lookup. The IsEmpty check keeps a vendor made without an info
  // from matching an empty GUID.
  if (!fGuid.IsEmpty() && iid == fGuid) {
    IQZConnectionOutputSocketDefVendor* self = this;
    // The caller receives a reference of its own, hence AddRef. The pointer goes out as void, so
    // it must first be converted to the exact interface; the address of the object itself could
    // differ from it.
    self->AddRef();
    *obj = self;
    return S_OK;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZConnectionOutputSocketDefVendor::DoDispose() {
  fInfo.reset();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZConnectionOutputSocket

TQZConnectionOutputSocket::TQZConnectionOutputSocket(IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor), fGetConnectionPoint(New<TQZGetConnectionDelegateConnectionPoint>()) {}

TQZConnectionOutputSocket::~TQZConnectionOutputSocket() {
  // The field is emptied before Free, so nothing that runs during Free can reach the point through
  // it.
  if (auto* p = std::exchange(fGetConnectionPoint, nullptr)) p->Free();
  fConnection.Clear();
}

void TQZConnectionOutputSocket::DoDispose() {
  // Only the kept connection is dropped here; the connection point stays until the destructor.
  fConnection.Clear();
  TQZImplements::DoDispose();
}

Ref<IUnknown> TQZConnectionOutputSocket::get_Output() {
  // Reading the output may therefore call the delegate, just as reading the connection does.
  Ref<IQZConnection> c = get_Connection();
  return c ? Ref<IUnknown>(static_cast<IUnknown*>(c.get())) : nullptr;
}

Ref<IQZConnection> TQZConnectionOutputSocket::get_Connection() {
  // A kept connection is returned without calling the delegate. Take hands over a counted pointer,
  // so it is adopted rather than counted again.
  if (IQZConnection* c = fConnection.Take()) return Ref<IQZConnection>::Adopt(c);
  if (!fGetConnectionPoint) return nullptr;
  // A connection asked for before a dispose is not kept after it.
  const uint32_t generation = fConnection.Generation();
  // The generation has to be read before this call: read afterwards, it would hide a dispose that
  // ran while the delegate was working.
  Ref<IQZConnection> fresh = fGetConnectionPoint->GetConnection();
  // A null answer is not kept, so the next read asks the delegate again.
  if (!fresh) return nullptr;
  // Of threads that asked at once one connection is kept; the others' are released.
  return Ref<IQZConnection>::Adopt(fConnection.Publish(fresh.detach(), generation));
}

Ref<IQZGetConnectionDelegateConnectionPoint> TQZConnectionOutputSocket::get_OnGetConnection() {
  return fGetConnectionPoint ? Ref<IQZGetConnectionDelegateConnectionPoint>(fGetConnectionPoint)
                             : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZConnectionOutputSocketVendor

TQZConnectionOutputSocketVendor::TQZConnectionOutputSocketVendor(Ref<IQZInterfaceInfo> info)
    : fInfo(std::move(info)), fGuid(fInfo ? fInfo->get_Guid() : TGUID{}) {}

Ref<IUnknown> TQZConnectionOutputSocketVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  Make<TQZConnectionOutputSocket>(SelfVendor())->QueryInterface(iid, r.put_void());
  return r;
}

void TQZConnectionOutputSocketVendor::DoDispose() {
  fInfo.reset();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Registration of the connection output kinds

namespace {

// The locator object behind a locator interface.
TQZVendorsLocator* LocatorObject(IUnknown* locator) {
  // Gives null for a null locator, for one with no object behind it and for an object of another
  // class. The result is a raw pointer, valid while the caller holds the interface.
  TQZObject* obj = nullptr;
  if (!locator || !TryGetInterfaceObject(locator, obj)) return nullptr;
  return dynamic_cast<TQZVendorsLocator*>(obj);
}

// The output-definition vendor infos the registered connection kinds name, in the locator's
// order (a kind that names none is passed over).
std::vector<Ref<IQZInterfaceInfo>> NamedOutputDefVendorInfos() {
  std::vector<Ref<IQZInterfaceInfo>> infos;
  Ref<IQZConnectionVendorsLocator> connections = ConnectionVendorsLocator();
  Ref<IQZEnumerator> e = QueryInterfaceOrRaise<IQZEnumerable>(connections)->GetEnumerator();
  while (e->MoveNext()) {
    Ref<IQZConnectionVendor> vendor = e->get_Current().As<IQZConnectionVendor>();
    // Entries that are not connection vendors are passed over. Infos are not checked for
    // duplicates here; the registration loops deal with them.
    if (!vendor) continue;
    if (Ref<IQZInterfaceInfo> info = vendor->get_ModelOutputSocketDefVendorInfo()) {
      infos.push_back(std::move(info));
    }
  }
  return infos;
}

}  // namespace

void RegisterConnectionOutputSockets() {
  // The lock covers both the lookup and the registration, so two threads cannot both find a GUID
  // missing and register it twice.
  static std::mutex lock;
  std::lock_guard guard(lock);
  const std::vector<Ref<IQZInterfaceInfo>> infos = NamedOutputDefVendorInfos();
  TQZVendorsLocator* defs = ModelOutputSocketDefVendors().GetLocator();
  for (const Ref<IQZInterfaceInfo>& info : infos) {
    const TGUID guid = info->get_Guid();
    Ref<IUnknown> held;
    // Makes repeated calls harmless and handles kinds that share an info: if two kinds name the
    // same GUID, infos has two entries, the first registers a vendor and the second finds it and
    // is skipped.
    if (defs->FindObject(guid, held)) continue;
    Ref<TQZConnectionOutputSocketDefVendor> vendor = Make<TQZConnectionOutputSocketDefVendor>(info);
    RegisterVendorInLocator(defs, guid,
                            static_cast<IQZConnectionOutputSocketDefVendor*>(vendor.get()));
  }
  Ref<IQZModelOutputSocketMappingVendorsLocator> mappingIntf =
      ModelOutputSocketMappingVendorsLocator();
  TQZVendorsLocator* mapping = LocatorObject(mappingIntf.get());
  // The definition vendors are already in place when this raises; a later call finds them and
  // passes over them.
  if (!mapping) CreateFieldNotInitializedError(nullptr, "OutputSocketMapping")->Raise();
  for (const Ref<IQZInterfaceInfo>& info : infos) {
    const TGUID guid = info->get_Guid();
    Ref<IUnknown> held;
    if (mapping->FindObject(guid, held)) continue;
    Ref<TQZConnectionOutputSocketVendor> vendor = Make<TQZConnectionOutputSocketVendor>(info);
    RegisterVendorInLocator(mapping, guid,
                            static_cast<IQZConnectionOutputSocketVendor*>(vendor.get()));
  }
}

// ---------------------------------------------------------------------------------------
// TQZConnectionInputSocket

TGUID TQZConnectionInputSocket::ConnectionIID() const {
  // The GUID is copied out under the lock, as its several fields cannot be read in one step.
  std::lock_guard guard(fLock);
  return fConnectionIID;
}

void TQZConnectionInputSocket::AfterInitialize() {
  TQZModelInputSocket::AfterInitialize();
  Ref<IQZConnectionInputSocketDef> def =
      QueryInterfaceOrRaise<IQZConnectionInputSocketDef>(get_SocketDef());
  // Read before the lock is taken, so the call into the definition does not run under fLock.
  // SetInputInternal asks inputs for this interface, so initialization must come before the first
  // input.
  const TGUID iid = def->get_ConnectionIID();
  std::lock_guard guard(fLock);
  fConnectionIID = iid;
}

Ref<IQZConnection> TQZConnectionInputSocket::get_Connection() {
  std::lock_guard guard(fLock);
  return fConnection;
}

void TQZConnectionInputSocket::SetInputInternal(IUnknown* AInput) {
  const TGUID iid = ConnectionIID();
  Ref<IUnknown> entry;
  Ref<IQZConnection> connection;
  if (AInput) {
    // Both queries come before any state changes, so an input lacking either interface raises and
    // leaves the old connection and its subscription intact.
    QueryInterfaceOrRaise(AInput, iid, entry.put_void());
    connection = QueryInterfaceOrRaise<IQZConnection>(AInput);
  }
  Ref<IQZDelegateConnectionCookie> old;
  {
    std::lock_guard guard(fLock);
    // Setting the same input again, or null when there is none, ends here: no new subscription and
    // no change notice.
    if (entry.get() == fConnectionEntry.get()) return;
    fConnectionEntry = std::move(entry);
    fConnection = connection;
    // Moving the cookie out empties the field, so a dispose running from now on cannot end the
    // same subscription a second time.
    old = std::move(fChangeSubscription);
  }
  // Outside the lock: ending a subscription waits for a change call that is running.
  UnadviseCookie(old, true);
  if (connection) {
    Ref<IQZDelegateConnectionCookie> cookie;
    AdviseMethod(connection->get_OnChange().get(),
                 MakeNotifyMethod<&TQZConnectionInputSocket::ConnectionChanged>(this), cookie);
    std::lock_guard guard(fLock);
    fChangeSubscription = std::move(cookie);
  }
  // Reached with the lock released and the new subscription stored, and also when the input was
  // cleared.
  Changed();
}

TQZModelSocketConfigState TQZConnectionInputSocket::GetConfigState() {
  // An optional socket counts as configured even with nothing connected; a required one without a
  // connection gives NotConfigured.
  if (get_SocketParameters().Contains(spOptional)) return TQZModelSocketConfigState::Configured;
  std::lock_guard guard(fLock);
  return fConnection ? TQZModelSocketConfigState::Configured
                     : TQZModelSocketConfigState::NotConfigured;
}

void TQZConnectionInputSocket::DoDispose() {
  Ref<IQZDelegateConnectionCookie> old;
  {
    std::lock_guard guard(fLock);
    // The fields are emptied under the lock but the subscription ends after it, since a running
    // change call that needed fLock could never finish while this thread waited for it.
    old = std::move(fChangeSubscription);
    fConnection.reset();
    fConnectionEntry.reset();
  }
  // Ended before the inherited dispose, so no change call is still running when the base is taken
  // down.
  UnadviseCookie(old, true);
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// The definition vendors, then the port vendors, of the seven kinds of this layer.
TQZRegisteredSingletonRegistration gInputDefRegs[7];
// Slots are withdrawn by address, so they live in static storage. An eighth kind needs both arrays
// enlarged to 8 and index 7 used in each block of RegisterConnectionSockets.
TQZRegisteredSingletonRegistration gInputRegs[7];

}  // namespace

void RegisterConnectionSockets() {
  TQZRegisteredVendorsList& defs = ModelInputSocketDefVendors();
  RegisterVendorClass<TQZFileConnectionInputSocketDefVendor>(defs, gInputDefRegs[0]);
  RegisterVendorClass<TQZXSDConnectionInputSocketDefVendor>(defs, gInputDefRegs[1]);
  RegisterVendorClass<TQZRESTClientConnectionInputSocketDefVendor>(defs, gInputDefRegs[2]);
  RegisterVendorClass<TQZTableauRestConnectionInputSocketDefVendor>(defs, gInputDefRegs[3]);
  RegisterVendorClass<TQZXSDFilesConnectionInputSocketDefVendor>(defs, gInputDefRegs[4]);
  RegisterVendorClass<TQZDWConnectionInputSocketDefVendor>(defs, gInputDefRegs[5]);
  RegisterVendorClass<TQZ1Cv8ConnectionInputSocketDefVendor>(defs, gInputDefRegs[6]);
  TQZRegisteredVendorsList& ports = ModelInputSocketVendors();
  RegisterVendorClass<TQZFileConnectionInputSocketVendor>(ports, gInputRegs[0]);
  RegisterVendorClass<TQZXSDConnectionInputSocketVendor>(ports, gInputRegs[1]);
  RegisterVendorClass<TQZRESTClientConnectionInputSocketVendor>(ports, gInputRegs[2]);
  RegisterVendorClass<TQZTableauRestConnectionInputSocketVendor>(ports, gInputRegs[3]);
  RegisterVendorClass<TQZXSDFilesConnectionInputSocketVendor>(ports, gInputRegs[4]);
  RegisterVendorClass<TQZDWConnectionInputSocketVendor>(ports, gInputRegs[5]);
  RegisterVendorClass<TQZ1Cv8ConnectionInputSocketVendor>(ports, gInputRegs[6]);
}

// Withdraws the input kinds only; the vendors added by RegisterConnectionOutputSockets stay in
// their locators.
void FinalizeConnectionSockets() noexcept {
  auto withdraw = [](TQZRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) {
    // The function is noexcept, so an exception leaving it would end the program. Swallowing it
    // here also lets Finalize run for this slot and the loops go on to the next.
    try {
      list.RemoveRegistration(&reg);
    } catch (...) {
    }
    reg.Finalize();
  };
  // Port vendors go before definition vendors, the reverse of registration, so no port kind stays
  // listed after its definition is withdrawn.
  for (TQZRegisteredSingletonRegistration& reg : gInputRegs) {
    withdraw(ModelInputSocketVendors(), reg);
  }
  for (TQZRegisteredSingletonRegistration& reg : gInputDefRegs) {
    withdraw(ModelInputSocketDefVendors(), reg);
  }
}

}  // namespace qz
