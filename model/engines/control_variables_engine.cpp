/*
 * Gives an engine the port through which control variables reach it, and declares the matching
 * input and coupler on the vendor side. The mode steers both halves: 0 switches everything off,
 * and only 2 keeps the variables for a run and answers plug requests. Such a request goes to a
 * plug made on first use, whose output is a fresh vendor bound to the engine. The coupler
 * definition finds its socket by the shared port name, so the socket definition has to be added
 * first. Disposal cuts the plug off before the inherited step frees the port.
 */
#include "model/engines/control_variables_engine.h"

#include <utility>

#include "core/base/interfaces.h"
#include "core/registry/scopes.h"
#include "core/threads/atomics.h"
#include "model/ports/variables_ports.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZEngineControlVariablesControllerVendor

TQZEngineControlVariablesControllerVendor::TQZEngineControlVariablesControllerVendor(
    TQZControlVariablesModelComponentEngine* engine)
    : TQZTuneVariablesControllerVendor(engine) {}

void TQZEngineControlVariablesControllerVendor::AdjustUsageType(IQZVariable* variable,
                                                                TQZUsageType& usageType) {
  // The inherited answer comes first, so the engine sees it in usageType and has the last word.
  TQZTuneVariablesControllerVendor::AdjustUsageType(variable, usageType);
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  GetEngine(hold, object);
  // A null object, or an engine of another class, fails the cast and leaves the inherited usage
  // type in place.
  if (auto* engine = dynamic_cast<TQZControlVariablesModelComponentEngine*>(object))
    engine->AdjustControlVariableUsageType(variable, usageType);
}

// ---------------------------------------------------------------------------------------
// The plug of a mode-2 engine's control-variables coupler: a part of the engine whose output
// is a new controller vendor of the engine.

class TQZControlVariablesModelComponentEngine::TPlug
    : public TQZImplements<TQZContainedObject, IQZControlVariablesVendorCouplerPlug> {
  QZ_CLASS(TPlug, TQZContainedObject)

 public:
  explicit TPlug(TQZControlVariablesModelComponentEngine* engine)
      : TQZImplements(engine->GetUnknownEntry()), fEngine(engine) {}
  // Each read makes a new vendor; after Detach the answer is nil.
  Ref<IUnknown> get_Output() override {
    TQZControlVariablesModelComponentEngine* engine = fEngine.load(std::memory_order_acquire);
    return engine ? Ref<IUnknown>(engine->GetControlVariablesVendor()) : nullptr;
  }
  void Detach() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 protected:
  // The plug interfaces are its own; every other one is the engine's.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    // This list has to cover every interface the engine forwards to the plug. One missing here
    // would go back to the engine, which would send it to the plug again without end. IUnknown is
    // left out on purpose of identity: it resolves to the engine.
    if (iid == IQZControlVariablesVendorCouplerPlug::IID ||
        iid == IQZModelEngineToSocketCouplerPlug::IID || iid == IQZModelElementCouplerPlug::IID ||
        iid == IQZCouplerPlug::IID || iid == IQZPlug::IID)
      return TQZImplements::DoQueryInterface(iid, obj);
    return Controller() ? Controller()->QueryInterface(iid, obj) : E_NOINTERFACE;
  }

 private:
  std::atomic<TQZControlVariablesModelComponentEngine*> fEngine;  // plain: the engine owns it
};

// ---------------------------------------------------------------------------------------
// TQZControlVariablesModelComponentEngine

Ref<IQZTuneVariablesVendor> TQZControlVariablesModelComponentEngine::GetControlVariablesVendor() {
  Ref<TQZEngineControlVariablesControllerVendor> vendor =
      Make<TQZEngineControlVariablesControllerVendor>(this);
  return Ref<IQZTuneVariablesVendor>(static_cast<IQZTuneVariablesVendor*>(vendor.get()));
}

TQZTuneVariablesEngineInputPort*
TQZControlVariablesModelComponentEngine::CreateControlVariablesPort(bool addItem) {
  if (ControlVariablesMode() == 0) return nullptr;
  fControlVariablesPort = NewPort<TQZTuneVariablesEngineInputPort>();
  // Without addItem the port exists but no item names it; AfterConstruction can still free it,
  // since it works from the field.
  if (addItem)
    InputPortItems()->AddPortItem(
        kControlVariablesPortName, kControlVariablesPortCaption,
        static_cast<IQZModelEngineInputPort*>(
            static_cast<IQZTuneVariablesEnginePort*>(fControlVariablesPort)));
  return fControlVariablesPort;
}

void TQZControlVariablesModelComponentEngine::AfterConstruction() noexcept {
  // Before the inherited step: the engine's construction reference still holds it here.
  if (fControlVariablesPort && ControlVariablesMode() == 0) {
    TQZModelEngineInputPortItems* items = InputPortItems();
    // Runs from the end because Delete shifts later items down: with three items and the port at
    // index 1, it visits 2, deletes 1, then visits 0. With no item list it starts at -1 and does
    // nothing.
    for (int32_t i = items ? items->GetCount() - 1 : -1; i >= 0; --i)
      if (items->PortItemObjectAt(i)->PortObject() == fControlVariablesPort) items->Delete(i);
    // The items go before the port, so none is left pointing at a freed one. The field is cleared
    // as well, and GetControlVariables then answers nil.
    FreePort(std::exchange(fControlVariablesPort, nullptr));
  }
  TQZImplements::AfterConstruction();
}

Ref<IQZTuneVariables> TQZControlVariablesModelComponentEngine::GetControlVariables() {
  return fControlVariablesPort ? fControlVariablesPort->get_TuneVariables() : nullptr;
}

void TQZControlVariablesModelComponentEngine::PrepareExecute() {
  TQZImplements::PrepareExecute();
  if (ControlVariablesMode() != 2) return;
  Ref<IQZTuneVariables> variables = GetControlVariables();
  // Assigned even when there is no port or it yields nil, so variables of an earlier run can't
  // carry over.
  fControlVariables = variables ? Ref<IQZVariables>(variables.get()) : nullptr;
}

void TQZControlVariablesModelComponentEngine::ReleaseResults() {
  if (ControlVariablesMode() == 2) fControlVariables = nullptr;
}

HRESULT TQZControlVariablesModelComponentEngine::DoQueryInterface(const TGUID& iid,
                                                                  void** obj) noexcept {
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  // The plug's own interface, and the plug interfaces it derives from (a coupler checks for
  // its kind's plug, then takes the plug through the base interface).
  const bool plugRequest = iid == IQZControlVariablesVendorCouplerPlug::IID ||
                           iid == IQZModelEngineToSocketCouplerPlug::IID ||
                           iid == IQZModelElementCouplerPlug::IID || iid == IQZCouplerPlug::IID ||
                           iid == IQZPlug::IID;
  if (hr == S_OK || !plugRequest) return hr;
  // The disposal check keeps a late request from making a new plug after DoDispose has taken the
  // old one.
  if (ControlVariablesMode() != 2 || IsDisposed()) return hr;
  try {
    TPlug* plug = fPlug.load(std::memory_order_acquire);
    if (!plug) {
      // Two threads may both find no plug and each make one. The first published stays, the other
      // is freed, and the reload below picks up the winner.
      PublishOnce(fPlug, New<TPlug>(this), [](TPlug* lost) { lost->Free(); });
      plug = fPlug.load(std::memory_order_acquire);
    }
    // The reload gives null if disposal took the plug in between.
    return plug ? plug->QueryInterface(iid, obj) : E_NOINTERFACE;
  } catch (...) {
    // New may throw, and no exception may leave this noexcept method.
    return E_UNEXPECTED;
  }
}

void TQZControlVariablesModelComponentEngine::DoDispose() {
  fControlVariables = nullptr;
  // The exchange empties the field in one step, so later requests can't pick up a plug that is
  // about to be freed.
  if (TPlug* plug = fPlug.exchange(nullptr)) {
    // Detach precedes Free so that get_Output stops handing out vendors for an engine being
    // disposed.
    plug->Detach();
    plug->Free();
  }
  TQZImplements::DoDispose();  // frees the port with the engine's other ports
  fControlVariablesPort = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZControlVariablesModelComponentEngineVendor

void TQZControlVariablesModelComponentEngineVendor::AddControlVariablesSocketDef(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelInputSocketDefVendorsLocator* context) {
  const uint8_t mode = ControlVariablesMode();
  if (mode == 0) return;
  Ref<IQZModelInputSocketDefVendorsLocator> locator(context);
  // The scope is searched only when the caller passed no context.
  if (!locator) ScopeGetObject(Scope(), locator);
  Ref<IQZModelInputSocketDefVendor> found;
  locator->GetObject(IQZControlVariablesInputSocketDefVendor::IID, found);
  Ref<IQZControlVariablesInputSocketDefVendor> vendor =
      QueryInterfaceOrRaise<IQZControlVariablesInputSocketDefVendor>(found);
  Ref<IQZControlVariablesInputSocketDefBuilder> def =
      vendor->GetControlVariablesInputSocketDefFactory()->CreateControlVariablesInputSocketDef();
  // Mode 1 gives true, a service port; mode 2 gives false, an ordinary one.
  def->set_IsService(mode == 1);
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->AddInputSocketDefItem();
  // AddControlVariablesCouplerDef looks the item up by this same name, so the two must stay equal.
  item->set_Name(kControlVariablesPortName);
  item->set_DisplayName(kControlVariablesPortCaption);
  item->set_SocketDef(Ref<IQZModelSocketDef>(def).get());
}

void TQZControlVariablesModelComponentEngineVendor::AddControlVariablesCouplerDef(
    IQZModelInputSocketDefItems* inputs, IQZModelElementCouplerDefItemsBuilder* couplers) {
  if (ControlVariablesMode() == 0 || !couplers) return;
  Ref<IQZModelInputSocketDefItem> item =
      inputs ? inputs->FindInputSocketDefItemByName(kControlVariablesPortName) : nullptr;
  // If the inputs are null or lack the item, dest is nil and the coupler definition is still
  // added, with no destination socket.
  Ref<IQZModelSocketDef> dest = item ? item->get_SocketDef() : nullptr;
  Ref<IQZModelElementCouplerDefItemBuilder> added =
      couplers->AddCouplerDefItem(IQZControlVariablesVendorCouplerDefVendor::IID);
  QueryInterfaceOrRaise<IQZModelEngineToSocketCouplerDef>(added->get_CouplerDef())
      ->CoupleEngineVendorToSocketDef(static_cast<IQZModelComponentEngineVendor*>(this),
                                      dest.get());
}

}  // namespace qz
