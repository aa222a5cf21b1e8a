/*
 * Makes component vendors straight from connection vendors, so that a connection kind needs no
 * engine vendor of its own. EnumerateConnectionComponentVendors builds an engine vendor around
 * each listed connection vendor and a component vendor around that. The engine vendor takes its
 * captions, groups, vendor information and output socket definition from the connection vendor,
 * and serves as the connection source of the engines it creates. The component ties its connection
 * output socket to the engine's connection through a small sink object, which has to be cut loose
 * before the component goes.
 */
#include "model/vendors/connection_component_vendor.h"

#include <atomic>
#include <utility>

#include "config/config_intf.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/platform/beta_features.h"
#include "core/registry/scopes.h"
#include "model/ports/port_defs.h"
#include "model/ports/socket_items.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZModelConnectionComponentEngineVendor

TQZModelConnectionComponentEngineVendor::TQZModelConnectionComponentEngineVendor(
    IQZConnectionVendor* connectionVendor)
    : fConnectionVendor(connectionVendor) {}

Ref<IQZConnection> TQZModelConnectionComponentEngineVendor::CreateConnection() {
  Ref<IQZConnectionFactory> factory =
      fConnectionVendor ? fConnectionVendor->GetConnectionFactory() : nullptr;
  // Covers both a missing connection vendor and one that gives no factory. The return below relies
  // on Raise not coming back.
  if (!factory) CreateFieldNotInitializedError(this, "ConnectionVendor")->Raise();
  return factory->CreateConnection();
}

HRESULT TQZModelConnectionComponentEngineVendor::DoQueryInterface(const TGUID& iid,
                                                                  void** obj) noexcept {
  // Tested before the inherited lookup, so the settings always come from the connection vendor,
  // and a missing one means the interface is not supported.
  if (iid == IQZComponentConfigurable::IID)
    return fConnectionVendor ? fConnectionVendor->QueryInterface(iid, obj) : E_NOINTERFACE;
  return TQZImplements::DoQueryInterface(iid, obj);
}

Ref<IQZModelComponentVendorInfo>
TQZModelConnectionComponentEngineVendor::get_ComponentVendorInfo() {
  return fConnectionVendor ? fConnectionVendor->get_ModelComponentVendorInfo() : nullptr;
}

bool TQZModelConnectionComponentEngineVendor::GetCustomInfo(Ref<IQZVendorInfo>& info) {
  Ref<IQZModelComponentVendorInfo> component = get_ComponentVendorInfo();
  info = component ? component.As<IQZVendorInfo>() : nullptr;
  return true;
}

Ref<IUnknown> TQZModelConnectionComponentEngineVendor::DoCreateInstance(const TGUID& iid) {
  // The engine receives this object twice: as its vendor and as the source it can ask for a
  // connection. The inner cast names the base through which the vendor pointer is taken.
  Ref<TQZModelConnectionComponentEngine> engine = Make<TQZModelConnectionComponentEngine>(
      static_cast<IQZModelComponentEngineVendor*>(
          static_cast<IQZModelConnectionComponentEngineVendor*>(this)),
      static_cast<IQZConnectionEngineSource*>(this));
  // The result of the query is not checked; an engine that does not answer iid leads to a null
  // result.
  Ref<IUnknown> result;
  static_cast<IQZModelConnectionComponentEngine*>(engine.get())
      ->QueryInterface(iid, result.put_void());
  return result;
}

void TQZModelConnectionComponentEngineVendor::GetGroupTypes(
    std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZModelComponentVendorConnectionGroup>());
}

void TQZModelConnectionComponentEngineVendor::GetGroupGuids(std::vector<TGUID>& guids) {
  // The vector may already hold entries from the caller, so success is measured by growth.
  // Example: with 2 entries on entry and one usable connection group the size becomes 3 and the
  // method returns; with none it stays at 2 and the error is raised.
  const size_t before = guids.size();
  Ref<IQZVendorGroupsMember> member;
  Ref<IQZVendorGroupList> groups;
  if (fConnectionVendor && Supports(fConnectionVendor.get(), member)) groups = member->get_Groups();
  for (int32_t i = 0, n = groups ? groups->get_Count() : 0; i < n; ++i) {
    Ref<IQZVendorGroup> group = groups->getItem(i);
    // Groups of other kinds are passed over, and so are connection groups without group
    // information, since there is no GUID to take from them. Neither counts towards the required
    // one.
    if (!group || !Supports(group.get(), IQZConnectionVendorGroup::IID)) continue;
    Ref<IQZVendorGroupInfo> info;
    if (Supports(group.get(), info)) guids.push_back(info->get_Guid());
  }
  if (guids.size() == before)
    CreateSenderError(this, "Connection vendor must belong to at least one group")->Raise();
}

std::string TQZModelConnectionComponentEngineVendor::GetCaption() {
  Ref<IQZCaptionInfo> caption;
  if (fConnectionVendor && Supports(fConnectionVendor.get(), caption))
    return caption->get_Caption();
  // A connection vendor without a caption falls back to the class name, so the caption does not
  // depend on the vendor offering one.
  return std::string(ClassName());
}

std::string TQZModelConnectionComponentEngineVendor::GetDescription() {
  Ref<IQZDescriptionInfo> description;
  if (fConnectionVendor && Supports(fConnectionVendor.get(), description))
    return description->get_Description();
  return {};
}

void TQZModelConnectionComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // The inherited build goes first, so the coupler definition is added with the inputs as that
  // build left them.
  TQZImplements::BuildDefinitions(inputs, outputs, couplers, socketCouplers);
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZModelConnectionComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  // The process-wide locators: a scope also holds the supernodes' definition mapping locators
  // under the same interfaces.
  AddControlVariablesSocketDef(inputs, ModelInputSocketDefVendorsLocator().get());
  // The connection vendor only names its output socket definition vendor; the GUID is then looked
  // up in the process-wide locator. Without that information there is no output to build, so an
  // error is raised before the item is added.
  Ref<IQZInterfaceInfo> defVendorInfo =
      fConnectionVendor ? fConnectionVendor->get_ModelOutputSocketDefVendorInfo() : nullptr;
  if (!defVendorInfo) CreateFieldNotInitializedError(this, "OutputSocketDefVendor")->Raise();
  Ref<IQZModelOutputSocketDefVendor> defVendor;
  ModelOutputSocketDefVendorsLocator()->GetObject(defVendorInfo->get_Guid(), defVendor);
  // The only output added here. Its definition is created anew by the vendor's factory for each
  // build.
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name("Connection");
  item->set_DisplayName("Connection");
  item->set_SocketDef(defVendor->GetOutputSocketDefFactory()->CreateOutputSocketDef().get());
}

// The reference is dropped after the inherited disposal, so the connection vendor can still be
// reached while that runs.
void TQZModelConnectionComponentEngineVendor::DoDispose() {
  TQZImplements::DoDispose();
  fConnectionVendor.reset();
}

// ---------------------------------------------------------------------------------------
// TQZModelConnectionComponent

// Held by the connection output port; answers the engine's connection until the component
// goes.
class TQZModelConnectionComponent::TGetConnectionSink
    : public TQZImplements<TQZInterfacedObject, IQZGetConnectionDelegate> {
  QZ_CLASS(TGetConnectionSink, TQZInterfacedObject)

 public:
  // Keeps a plain pointer without a reference. The component holds the sink, so a counted
  // reference back would keep both alive for good.
  explicit TGetConnectionSink(TQZModelConnectionComponent* component) : fComponent(component) {}
  void Invoke(Ref<IQZConnection>& Connection) override {
    // Cleared first, so each early way out leaves the caller with null: a dropped component, no
    // engine, an engine of another kind or an engine without a connection.
    Connection = nullptr;
    TQZModelConnectionComponent* c = fComponent.load(std::memory_order_acquire);
    if (!c) return;
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    Ref<IQZModelConnectionComponentEngine> own =
        engine ? engine.As<IQZModelConnectionComponentEngine>() : nullptr;
    Ref<IQZConnectionConfigurator> configurator = own ? own->get_Connection() : nullptr;
    if (configurator) Connection = configurator.As<IQZConnection>();
  }
  // The release store pairs with the acquire load in Invoke: a call that reads the null answers no
  // connection and leaves the component alone.
  void Drop() noexcept { fComponent.store(nullptr, std::memory_order_release); }

 private:
  std::atomic<TQZModelConnectionComponent*> fComponent;
};

TQZModelConnectionComponent::TQZModelConnectionComponent(IQZModelCommonComponentVendor* vendor)
    : TQZForward(vendor) {}

// Null if the component has no common vendor, or if that vendor does not offer the connection
// vendor interface.
Ref<IQZModelConnectionComponentVendor> TQZModelConnectionComponent::GetConnectionVendor() {
  Ref<IQZModelCommonComponentVendor> vendor = GetCommonVendor();
  return vendor ? vendor.As<IQZModelConnectionComponentVendor>() : nullptr;
}

void TQZModelConnectionComponent::CreateInputSockets(TQZModelInputSocketItems* sockets) {
  // A creation step that failed after adding its variables: they belong to sockets that were
  // discarded, and the retry adds its own (creation steps run under the creation lock).
  if (fVariableUtils) {
    if (TQZInterfacesScope* scope = GetScope()) scope->Remove(fVariableUtils.get());
    fVariableUtils = nullptr;
  }
  TQZModelCommonComponent::CreateInputSockets(sockets);
  for (int32_t i = 0, n = sockets ? sockets->GetCount() : 0; i < n; ++i) {
    Ref<IQZModelInputSocket> socket = sockets->InputItemAt(i)->GetInputSocket();
    Ref<IQZTuneVariablesSocket> tuned = socket ? socket.As<IQZTuneVariablesSocket>() : nullptr;
    // Only an optional tune variables socket qualifies. The search ends at the first match, so at
    // most one set of variables is published for a component.
    if (!tuned || !tuned->get_SocketParameters().Contains(spOptional)) continue;
    Ref<IQZTuneVariables> variables = tuned->get_Variables();
    Ref<TQZVariableUtils> utils =
        Make<TQZVariableUtils>(variables ? variables.As<IQZVariables>().get() : nullptr);
    // Without a scope there is nowhere to publish the variables: the new object is let go and
    // fVariableUtils stays null, so a retry has nothing to remove.
    if (TQZInterfacesScope* scope = GetScope()) {
      fVariableUtils = Ref<IQZVariableUtils>(static_cast<IQZVariableUtils*>(utils.get()));
      // The scope gets the same interface pointer that is kept in the field, because the removal
      // at the top of this method uses that pointer.
      scope->Add(fVariableUtils.get());
    }
    break;
  }
}

void TQZModelConnectionComponent::CreateOutputSockets(TQZModelOutputSocketItems* sockets) {
  TQZModelCommonComponent::CreateOutputSockets(sockets);
  for (int32_t i = 0, n = sockets ? sockets->GetCount() : 0; i < n; ++i) {
    Ref<IQZModelOutputSocket> socket = sockets->OutputItemAt(i)->GetOutputSocket();
    Ref<IQZConnectionOutputSocket> out = socket ? socket.As<IQZConnectionOutputSocket>() : nullptr;
    // Only the first connection output socket is wired. If it has no connection point the method
    // returns without looking at later sockets.
    if (!out) continue;
    Ref<IQZGetConnectionDelegateConnectionPoint> point = out->get_OnGetConnection();
    if (!point) return;
    // The sink is made once and used again if the sockets are created anew. The plain pointer
    // beside it gives access to Drop, which the delegate interface does not have, and is valid
    // only as long as fConnectionSource holds the sink.
    if (!fConnectionSource) {
      Ref<TGetConnectionSink> sink = Make<TGetConnectionSink>(this);
      fConnectionSourceTarget = sink.get();
      fConnectionSource =
          Ref<IQZGetConnectionDelegate>(static_cast<IQZGetConnectionDelegate*>(sink.get()));
    }
    // The cookie is kept because DoDispose needs it to end the subscription.
    fConnectionSourceCookie = point->Advise(fConnectionSource.get());
    return;
  }
}

void TQZModelConnectionComponent::DoDispose() {
  // The order matters. The sink loses its pointer first, so an output port that still holds it
  // gets null and not a component being taken apart. The subscription ends next, before the
  // inherited disposal, and the sink's reference is released only after its last use through
  // fConnectionSourceTarget.
  if (fConnectionSourceTarget) fConnectionSourceTarget->Drop();
  if (fConnectionSourceCookie) UnadviseCookie(fConnectionSourceCookie, true);
  fConnectionSourceCookie = nullptr;
  TQZImplements::DoDispose();
  fConnectionSource = nullptr;
  fConnectionSourceTarget = nullptr;
  fVariableUtils = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZModelConnectionComponentVendor

Ref<IUnknown> TQZModelConnectionComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  // The vendor passes itself as the common vendor, which GetConnectionVendor later queries for the
  // connection interface. The requested iid plays no part in the choice of object.
  Ref<TQZModelConnectionComponent> component =
      Make<TQZModelConnectionComponent>(static_cast<IQZModelCommonComponentVendor*>(
          static_cast<IQZModelConnectionComponentVendor*>(this)));
  return Ref<IUnknown>(static_cast<IQZModelConnectionComponent*>(component.get()));
}

void EnumerateConnectionComponentVendors(IQZEnumerable* connectionVendors,
                                         const TQZVendorCallback& callback,
                                         IQZBetaTestingService* betaService) {
  if (!connectionVendors) return;
  Ref<IQZEnumerator> e = connectionVendors->GetEnumerator();
  // The walk keeps the order of the enumeration. Null items, items that are not connection vendors
  // and items the beta switch does not list are skipped without an error.
  while (e && e->MoveNext()) {
    Ref<IUnknown> item = e->get_Current();
    Ref<IQZConnectionVendor> connectionVendor = item ? item.As<IQZConnectionVendor>() : nullptr;
    if (!connectionVendor) continue;
    if (!IsBetaComponentListed(item.get(), betaService)) continue;
    Ref<TQZModelConnectionComponentEngineVendor> engineVendor =
        Make<TQZModelConnectionComponentEngineVendor>(connectionVendor.get());
    Ref<TQZModelConnectionComponentVendor> vendor =
        Make<TQZModelConnectionComponentVendor>(static_cast<IQZModelComponentEngineVendor*>(
            static_cast<IQZModelConnectionComponentEngineVendor*>(engineVendor.get())));
    // The engine vendor is registered nowhere itself: it finds its surroundings (the coupler
    // definition vendors of its definitions) through the component vendor's scope.
    InitializeChildScope(vendor->get_Scope().get(), engineVendor->get_Scope().get());
    // Called only after the scopes are linked, so a callback that asks for definitions at once
    // finds the engine vendor's surroundings in place. The local references end with the
    // iteration, so the callback must take its own to keep the vendor.
    callback(vendor->ComponentVendorGuid(), vendor->GetUnknownEntry());
  }
}

}  // namespace qz
