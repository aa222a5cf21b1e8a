/*
 * Gives a node one output port per datum and hands each datum to the socket of its port.
 * SetInputData works in a fixed order: it resolves the kinds of all data, rebuilds the output
 * items, lets the engine's ports follow and only then attaches the data. One registration object
 * is shared by the functions that register and withdraw the vendor.
 */
#include "model/control/data_input.h"

#include "core/errors/except_utils.h"
#include "model/engines/inner_components.h"
#include "model/workflow/workflow_editing.h"

namespace qz {

static_assert(IQZModelDataInputComponentVendor::IID == kDataInputNodeKindGuid);

namespace {

// The output kind that carries the datum.
TGUID OutputKindOf(IUnknown* datum) {
  // The first interface that answers decides: an object that is both a data source and variables
  // goes out as a table.
  Ref<IUnknown> data(datum);
  if (data.As<IQZDataSource>()) return IQZOutputDataSourceSocketDefVendor::IID;
  if (data.As<IQZVariables>()) return IQZOutputVariablesSocketDefVendor::IID;
  if (data.As<IQZDataTree>()) return IQZOutputDataTreeSocketDefVendor::IID;
  CreateError(SUnsupportedInputData.Text())->Raise();
}

}  // namespace

TQZModelOutputSocketItems* TQZModelDataInputComponent::NewOutputSocketItems(
    IQZInterfacesScope* scope, bool, bool) {
  return New<TQZModelGenericOutputSocketItems>(this, scope, false);
}

TQZModelGenericOutputSocketItems* TQZModelDataInputComponent::Items() {
  // Called for its effect, as the result is dropped; the cast holds because NewOutputSocketItems
  // makes items of this type.
  get_OutputSockets();
  return static_cast<TQZModelGenericOutputSocketItems*>(OutputSocketsObject());
}

Ref<IQZModelComponentEngine> TQZModelDataInputComponent::CreateEngine() {
  Ref<TQZModelInputComponentEngine> engine = Make<TQZModelInputComponentEngine>();
  return Ref<IQZModelComponentEngine>(static_cast<IQZModelInputComponentEngine*>(engine.get()));
}

void TQZModelDataInputComponent::SetInputData(const std::vector<Ref<IUnknown>>& Data,
                                              uint8_t Mode) {
  // The kinds are gathered in full before Clear: with {table, unsupported} the second datum raises
  // while the old outputs and mode still stand.
  std::vector<Ref<IQZModelOutputSocketDefVendor>> kinds;
  TQZModelGenericOutputSocketItems* items = Items();
  for (const Ref<IUnknown>& datum : Data) {
    Ref<IUnknown> found;
    items->Scope()->GetObject(IQZModelOutputSocketDefVendorsLocator::IID, found);
    Ref<IQZModelOutputSocketDefVendorsLocator> locator =
        found.As<IQZModelOutputSocketDefVendorsLocator>();
    if (!locator) EIntfCastError().Raise();
    Ref<IQZModelOutputSocketDefVendor> kind;
    locator->GetObject(OutputKindOf(datum.get()), kind);
    kinds.push_back(std::move(kind));
  }
  fMode = Mode;
  items->Clear();
  for (const Ref<IQZModelOutputSocketDefVendor>& kind : kinds) {
    TQZModelGenericOutputSocketItem* item = items->AddGenericOutputItem();
    item->SetSocketDefVendor(kind.get());
    item->ApplyPortKind(items->MappingLocator().get());
  }
  Ref<IQZModelComponentEngine> engine = get_Engine();
  if (auto* inner = dynamic_cast<TQZModelInnerComponentEngine*>(engine.get()))
    inner->SyncSocketItems(
        static_cast<IQZModelOutputSocketItems*>(static_cast<TQZModelOutputSocketItems*>(items)),
        false);
  // After Clear and one added item per datum, item i belongs to Data[i].
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    Ref<IQZModelSocket> socket = items->GenericItemAt(i)->GetSocket();
    Ref<IQZModelComponentSocketCouplerSlot> slot =
        socket ? socket.As<IQZModelComponentSocketCouplerSlot>() : nullptr;
    if (slot) slot->set_Input(Data[static_cast<size_t>(i)].get());
  }
  Changed();
}

namespace {
TQZRegisteredSingletonRegistration gDataInputReg;
}  // namespace

void RegisterDataInputKind() {
  RegisterVendorClass<TQZModelDataInputComponentVendor>(ModelComponentVendors(), gDataInputReg);
}

void FinalizeDataInputKind() noexcept {
  try {
    // Nothing may leave a noexcept function, so a failed removal is dropped and the registration
    // object is still finalized.
    ModelComponentVendors().RemoveRegistration(&gDataInputReg);
  } catch (...) {
  }
  gDataInputReg.Finalize();
}

}  // namespace qz
