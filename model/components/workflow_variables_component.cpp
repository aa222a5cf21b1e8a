/*
 * Builds a node that publishes variables and computes nothing. One table, kOutputs, drives the
 * output definitions, the engine's ports and the socket lookups, so the three agree on names and
 * order. The component vendor creates components and finds the engine vendor through its scope;
 * that engine vendor supplies both the output definitions and the engines of the components. Once
 * a component's sockets exist, its user variables are joined into the combined output.
 * Registration has to come before the vendors can be looked up in their lists, and finalisation
 * undoes it in the opposite order.
 */
#include "model/components/workflow_variables_component.h"

#include "config/scheme_service.h"
#include "core/base/interfaces.h"
#include "core/registry/scopes.h"
#include "core/threads/atomics.h"
#include "model/components/component_prop_binder.h"
#include "model/ports/port_defs.h"
#include "model/ports/socket_items.h"

namespace qz {

namespace {

// Name is also the key by which CreateOutputSockets finds a socket again. Kind is read for the
// rows before kUserOutput; the user row gets a definition without a kind.
struct TOutputSpec {
  std::string_view Name;
  std::string_view DisplayName;
  TQZModelVariablesKind Kind;
};

// The outputs of the node, in their order; the last one is the editable user variables.
constexpr TOutputSpec kOutputs[] = {
    {"Variables", "Variables", mvkCombined},
    {"SystemVariables", "System variables", mvkSystem},
    {"SessionVariables", "Session variables", mvkSession},
    {"PackageVariables", "Package variables", mvkPackage},
    {"UserVariables", "User variables", mvkUser},
};
// Both the index of the user row and the number of rows before it, so the loop over model
// variables runs from 0 to 3. A row added to kOutputs shifts it, and also the literal indexes used
// further down.
constexpr int kUserOutput = 4;

// The port of the named output item (the list's not-found error when there is none), as I.
template <Interface I>
Ref<I> OutputSocketAs(TQZModelOutputSocketItems* sockets, std::string_view name) {
  // An item of another class ends up as a null socket here instead of being dereferenced.
  auto* item = dynamic_cast<TQZModelSocketItem*>(sockets->GetItemByName(name));
  Ref<IQZModelSocket> socket = item ? item->GetSocket() : nullptr;
  return QueryInterfaceOrRaise<I>(socket);
}

// The lists are given these objects by address at registration and again at removal, so they live
// at namespace scope.
TQZRegisteredSingletonRegistration gEngineVendorReg;
TQZRegisteredSingletonRegistration gComponentVendorReg;
TQZSchemeTypeCell gEngineSchemeCell;
// The scheme type is built when the lambda is called, not during static initialisation.
TQZSchemeRegistration gEngineSchemeReg{
    [](const TClassInfo*) { return TQZModelVariablesComponentEngine::ConfigSchemeType(); },
    TQZModelVariablesComponentEngine::StaticClass()};

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZModelVariablesComponentEngineVendor

Ref<IUnknown> TQZModelVariablesComponentEngineVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZModelVariablesComponentEngine> engine =
      Make<TQZModelVariablesComponentEngine>(static_cast<IQZModelComponentEngineVendor*>(
          static_cast<IQZModelVariablesComponentEngineVendor*>(this)));
  Ref<IUnknown> r;
  // The requested interface is taken while engine still holds the object. That local reference
  // goes at return, and the one in r is handed to the caller.
  engine->QueryInterface(iid, r.put_void());
  return r;
}

void TQZModelVariablesComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* /*inputs*/, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  // Both definition vendors are found before the first output is added, so an error raised by a
  // lookup leaves the outputs untouched.
  Ref<IQZModelOutputSocketDefVendorsLocator> locator;
  ScopeGetObject(Scope(), locator);
  Ref<IQZModelOutputSocketDefVendor> found;
  locator->GetObject(IQZModelVariablesOutputSocketDefVendor::IID, found);
  Ref<IQZModelVariablesOutputSocketDefVendor> modelVendor =
      QueryInterfaceOrRaise<IQZModelVariablesOutputSocketDefVendor>(found);
  locator->GetObject(IQZEditableVariablesOutputSocketDefVendor::IID, found);
  Ref<IQZEditableVariablesOutputSocketDefVendor> editableVendor =
      QueryInterfaceOrRaise<IQZEditableVariablesOutputSocketDefVendor>(found);
  // The order of the calls is the order of the outputs. For i = 2 this adds "SessionVariables"
  // with kind mvkSession.
  for (int i = 0; i < kUserOutput; ++i) {
    Ref<IQZModelVariablesOutputSocketDefBuilder> def =
        modelVendor->GetModelVariablesOutputSocketDefFactory()
            ->CreateModelVariablesOutputSocketDef();
    def->set_ModelVariablesKind(kOutputs[i].Kind);
    Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->AddOutputSocketDefItem();
    item->set_Name(kOutputs[i].Name);
    item->set_DisplayName(kOutputs[i].DisplayName);
    item->set_SocketDef(Ref<IQZModelSocketDef>(def).get());
  }
  // The user output is added after the loop and so lands at index 4, matching kUserOutput. It
  // comes from another factory because its variables are editable.
  Ref<IQZEditableVariablesOutputSocketDefBuilder> user =
      editableVendor->GetEditableVariablesOutputSocketDefFactory()
          ->CreateEditableVariablesOutputSocketDef();
  user->set_DefaultUsageTypeConfigurable(true);
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->AddOutputSocketDefItem();
  item->set_Name(kOutputs[kUserOutput].Name);
  item->set_DisplayName(kOutputs[kUserOutput].DisplayName);
  item->set_SocketDef(Ref<IQZModelSocketDef>(user).get());
}

// ---------------------------------------------------------------------------------------
// TQZModelVariablesComponentEngine

TQZModelVariablesComponentEngine::TQZModelVariablesComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor) {
  // Ports are added in table order, so the port and the output definition at the same index share
  // a name.
  fVariables = AddPort(kOutputs[0].Name, kOutputs[0].DisplayName);
  fSystem = AddPort(kOutputs[1].Name, kOutputs[1].DisplayName);
  fSession = AddPort(kOutputs[2].Name, kOutputs[2].DisplayName);
  fPackage = AddPort(kOutputs[3].Name, kOutputs[3].DisplayName);
  fUser = AddPort(kOutputs[4].Name, kOutputs[4].DisplayName);
}

// The returned pointer is not counted; the engine owns the port, and DoDispose clears the fields
// that keep these pointers.
TQZVariablesEngineOutputPort* TQZModelVariablesComponentEngine::AddPort(
    std::string_view name, std::string_view displayName) {
  TQZVariablesEngineOutputPort* port = NewPort<TQZVariablesEngineOutputPort>();
  OutputPortItems()->AddPortItem(
      name, displayName,
      static_cast<IQZModelEngineOutputPort*>(static_cast<IQZVariablesEngineOutputPort*>(port)));
  return port;
}

// Without an execution context there is no progress to complete, and the run does nothing at all.
void TQZModelVariablesComponentEngine::Execute() {
  if (Ref<IQZProgressTrackerProcess> process = GetExecutionContext())
    process->Complete(kNoStatuses);
}

void TQZModelVariablesComponentEngine::DoDispose() {
  TQZImplements::DoDispose();  // the ports go with the engine's other ports
  fVariables = fSystem = fSession = fPackage = fUser = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZModelVariablesComponentVendor

Ref<IQZModelVariablesComponentEngineVendor> TQZModelVariablesComponentVendor::get_EngineVendor() {
  // The usual path after the first call: no lookup, just a new reference for the caller beside the
  // one the slot holds.
  if (IQZModelVariablesComponentEngineVendor* kept = fEngineVendor.load(std::memory_order_acquire))
    return Ref<IQZModelVariablesComponentEngineVendor>(kept);
  Ref<IQZModelComponentEngineVendorsLocator> locator;
  ScopeGetObject(Scope(), locator);
  Ref<IQZModelComponentEngineVendor> found;
  locator->GetObject(IQZModelVariablesComponentEngineVendor::IID, found);
  Ref<IQZModelVariablesComponentEngineVendor> vendor =
      QueryInterfaceOrRaise<IQZModelVariablesComponentEngineVendor>(found);
  PublishOnce(fEngineVendor, vendor.get(), [](IQZModelVariablesComponentEngineVendor*) {});
  // Read again because another thread may have published first; the caller gets what the slot
  // holds, not necessarily the vendor found here.
  IQZModelVariablesComponentEngineVendor* kept = fEngineVendor.load(std::memory_order_acquire);
  if (kept == vendor.get()) vendor.detach();  // the published reference is the slot's
  return Ref<IQZModelVariablesComponentEngineVendor>(kept);
}

// This and the three getters below keep no definitions of their own. They ask the engine vendor,
// so the first call may trigger its lookup.
Ref<IQZModelInputSocketDefItems> TQZModelVariablesComponentVendor::GetInputSocketDefs() {
  return get_EngineVendor()->get_InputSocketDefs();
}

Ref<IQZModelOutputSocketDefItems> TQZModelVariablesComponentVendor::GetOutputSocketDefs() {
  return get_EngineVendor()->get_OutputSocketDefs();
}

Ref<IQZModelElementCouplerDefItems> TQZModelVariablesComponentVendor::GetCouplerDefs() {
  return get_EngineVendor()->get_CouplerDefs();
}

Ref<IQZModelComponentSocketCouplerDefItems>
TQZModelVariablesComponentVendor::GetSocketCouplerDefs() {
  return get_EngineVendor()->get_SocketCouplerDefs();
}

// The requested interface is not consulted: the component is returned as IUnknown, reached through
// its own interface.
Ref<IUnknown> TQZModelVariablesComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  Ref<TQZModelVariablesComponent> component = Make<TQZModelVariablesComponent>(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZModelVariablesComponentVendor*>(this)));
  return Ref<IUnknown>(static_cast<IQZModelVariablesComponent*>(component.get()));
}

// The exchange empties the slot before the release, so a repeated call finds null and cannot
// release the same reference twice.
void TQZModelVariablesComponentVendor::DoDispose() {
  if (IQZModelVariablesComponentEngineVendor* kept = fEngineVendor.exchange(nullptr))
    kept->Release();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZModelVariablesComponent

TQZModelVariablesComponent::TQZModelVariablesComponent(IQZModelComponentVendor* vendor)
    : TQZForward(vendor) {}

// A missing vendor or engine vendor yields a null engine instead of an error.
Ref<IQZModelComponentEngine> TQZModelVariablesComponent::CreateEngine() {
  Ref<IQZModelVariablesComponentVendor> vendor = GetVariablesVendor();
  Ref<IQZModelVariablesComponentEngineVendor> engineVendor =
      vendor ? vendor->get_EngineVendor() : nullptr;
  return engineVendor ? engineVendor->GetEngineFactory()->CreateEngine() : nullptr;
}

void TQZModelVariablesComponent::CreateOutputSockets(TQZModelOutputSocketItems* sockets) {
  // The base call has to come first: it fills the list in which the lookups below search by name.
  TQZBaseModelComponent::CreateOutputSockets(sockets);
  Ref<IQZVariablesOutputSocket> user =
      OutputSocketAs<IQZVariablesOutputSocket>(sockets, kOutputs[kUserOutput].Name);
  Ref<IQZModelVariablesOutputSocket> combined =
      OutputSocketAs<IQZModelVariablesOutputSocket>(sockets, kOutputs[0].Name);
  Ref<IQZModelVariablesOutputSocket> package =
      OutputSocketAs<IQZModelVariablesOutputSocket>(sockets, kOutputs[3].Name);
  package->RefreshPackageCustomVariables();
  // The combined output receives the user socket's variables object itself, so variables edited
  // later show up there too.
  combined->SetUserVariables(user->get_Variables().get());
}

// ---------------------------------------------------------------------------------------
// Module

Ref<IQZConfigSchemeType> TQZModelVariablesComponentEngine::ConfigSchemeType() {
  // The type is built on the first call and then served from the cell, so callers share one
  // instance until the cell is cleared.
  if (gEngineSchemeCell.IsSet()) return gEngineSchemeCell.Get();
  // Nothing is declared: the engine has no settings (not even the base's "Random").
  return GetClassSchemeType(gEngineSchemeCell, {[](IQZPublishedConfigSchemeTypeBuilder*) {},
                                                TQZModelVariablesComponentEngine::StaticClass()});
}

void RegisterWorkflowVariablesComponent() {
  RegisterSchemeClass(gEngineSchemeReg);
  RegisterVendorClass<TQZModelVariablesComponentEngineVendor>(ModelComponentEngineVendors(),
                                                              gEngineVendorReg);
  RegisterVendorClass<TQZModelVariablesComponentVendor>(ModelComponentVendors(),
                                                        gComponentVendorReg);
}

void FinalizeWorkflowVariablesComponent() noexcept {
  // The function is noexcept, so an exception leaving it would end the program. Catching it here
  // also lets the registration be finalised when the removal fails.
  auto withdraw = [](TQZBaseRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) {
    try {
      list.RemoveRegistration(&reg);
    } catch (...) {
    }
    reg.Finalize();
  };
  // The component vendor goes first because it may still hold a counted reference to the engine
  // vendor.
  withdraw(ModelComponentVendors(), gComponentVendorReg);
  withdraw(ModelComponentEngineVendors(), gEngineVendorReg);
  gEngineSchemeCell.Clear();
}

}  // namespace qz
