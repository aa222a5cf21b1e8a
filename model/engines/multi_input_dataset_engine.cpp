/*
 * Keeps the ports, change subscriptions and run inputs of an engine that reads several data
 * sources and offers one derived data source, and builds the socket definitions to match. Port
 * callbacks create the ports or bring them into item order; after a sync the subscriptions are
 * renewed, so that changes at the current sources reach the engine through a sink. PrepareExecute
 * takes a snapshot of the sources for the run and ReleaseResults drops it. A second engine adds
 * variables inputs in the same pattern, running the base step first when syncing and preparing. On
 * disposal, subscriptions and sinks go before the ports they belong to.
 */
#include "model/engines/multi_input_dataset_engine.h"

#include <utility>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/progress_process.h"
#include "model/engines/multi_input_ports.h"
#include "model/ports/port_defs.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Ports

void TQZDataSourceMultiInputModelComponentEngine::SyncInputPort(int32_t index,
                                                                TQZEnginePortAction action,
                                                                TQZEnginePortCallbackRecord& item) {
  // Index -1 stands for the list as a whole. A change of a single port needs no work here, as the
  // port object stays the same.
  if (action == TQZEnginePortAction::Changed) {
    // The whole list changed: the port lists follow the items (ports that changed places with
    // their items included; those of deleted items go).
    if (index == -1) {
      AlignPorts(fInputPorts, InputPortItems());
      AlignOwnPorts();
    }
    return;
  }
  // A derived engine may claim the input for itself. The early return keeps such a port out of
  // fInputPorts, whose positions count as data source indexes; unclaimed inputs go on to the
  // shared sync below.
  if (action == TQZEnginePortAction::Create && item.Socket) {
    Ref<IQZModelSocketDef> def = item.Socket->get_SocketDef();
    // The control-variables kind is a tune-variables kind too: it is asked first.
    if (def && !def.As<IQZControlVariablesInputSocketDef>() && IsOwnInputDef(def.get())) {
      item.Port = Ref<IUnknown>(MakeOwnInputPort(def.get()));
      return;
    }
  }
  engines::SyncTunedInputPort<IQZTuneDataSourceSocketDef, IQZTuneDataSourceEngineInputPort>(
      action, index, item, fInputPorts, [] {}, [this] { return CreateControlVariablesPort(false); },
      [this] { return NewPort<TQZTuneDataSourceEngineInputPort>(); });
}

void TQZDataSourceMultiInputModelComponentEngine::SyncOutputPort(
    int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& item) {
  if (action != TQZEnginePortAction::Create || index != 0) return;
  // The member is emptied before the old port is freed, so it does not point to a dead port while
  // the new one is being made.
  FreePort(std::exchange(fOutputPort, nullptr));
  fOutputPort = NewPort<TQZDerivedDataSourceMappingEngineOutputPort>();
  // The casts name one definite path through the port's interfaces on the way to IUnknown.
  item.Port = Ref<IUnknown>(static_cast<IQZModelEngineOutputPort*>(
      static_cast<IQZDerivedDataSourceMappingEngineOutputPort*>(fOutputPort)));
}

void TQZDataSourceMultiInputModelComponentEngine::InputPortsSynced() { RenewInputSubscriptions(); }

void TQZDataSourceMultiInputModelComponentEngine::RenewInputSubscriptions() {
  // The old cookies must be given back before the new ones overwrite them, or the sink would stay
  // subscribed to sources no longer connected. It comes ahead of the disposed check, so a late
  // call still lets go without subscribing anew.
  ReleaseInputSubscriptions();
  if (IsDisposed()) return;
  // The sink is made once and reused by later renewals. It is given this engine, which is why
  // DoDispose detaches it.
  if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
  fInputChangeCookies = engines::AdviseInputChanges(
      fInputPorts,
      [](TQZTuneDataSourceEngineInputPort* port) { return port->get_TuneDataSource(); },
      fInputChangeSink.get());
}

void TQZDataSourceMultiInputModelComponentEngine::ReleaseInputSubscriptions() noexcept {
  engines::UnadviseAll(fInputChangeCookies);
}

void TQZDataSourceMultiInputModelComponentEngine::SyncPorts() {
  TQZModelComponentMultiplePortsEngine::SyncPorts();
  if (IsDisposed()) return;
  // Read after the base sync, which may have replaced the output port; the link must follow the
  // view of the current port. Without an output port the link is given nil.
  Ref<IQZDerivedDataSource> view = fOutputPort ? fOutputPort->get_DerivedDataSource() : nullptr;
  fOutputLink.Connect(view.get(), OutputEvents(), 0);
  RenewInputSubscriptions();
}

void TQZDataSourceMultiInputModelComponentEngine::InvalidateOutput() {
  if (fOutputPort) fOutputPort->Invalidate();
}

// ---------------------------------------------------------------------------------------
// Inputs

Ref<IQZTuneColumnDefs> TQZDataSourceMultiInputModelComponentEngine::ColumnDefs(int32_t Index) {
  // A bad index raises in TuneDataSource, so nil from here means an input that has no source at
  // the moment.
  Ref<IQZTuneDataSource> source = TuneDataSource(Index);
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZTuneDataSource> TQZDataSourceMultiInputModelComponentEngine::TuneDataSource(int32_t Index) {
  // Valid indexes run from 0 to n - 1. With three inputs, index 3 raises with the range 0 to 2;
  // the check also guards the unchecked vector access below.
  const int32_t n = InputDataSourceCount();
  if (Index < 0 || Index >= n)
    CreateIndexError(this, kInputDataSourcesParam, Index, 0, n - 1)->Raise();
  TQZTuneDataSourceEngineInputPort* port = fInputPorts[static_cast<size_t>(Index)];
  return port ? port->get_TuneDataSource() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Run

void TQZDataSourceMultiInputModelComponentEngine::PrepareExecute() {
  TQZModelComponentMultiplePortsEngine::PrepareExecute();
  // Built in a local list and moved over at the end, so an exception while reading a port leaves
  // the member untouched. Ports without a source add nil to keep the positions: with the second of
  // three unconnected the list is source, nil, source.
  std::vector<Ref<IQZTuneDataSource>> sources;
  sources.reserve(fInputPorts.size());
  for (TQZTuneDataSourceEngineInputPort* port : fInputPorts)
    sources.push_back(port ? port->get_TuneDataSource() : nullptr);
  fInputDataSources = std::move(sources);
  // This is the source of input 0, not the first one connected; it is nil when input 0 has none.
  fFirstInputDataSource = fInputDataSources.empty() ? nullptr : fInputDataSources.front();
}

void TQZDataSourceMultiInputModelComponentEngine::FinishExecute() {
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZDataSourceMultiInputModelComponentEngine::ReleaseResults() {
  TQZModelComponentMultiplePortsEngine::ReleaseResults();
  // The counted references end here, so the engine does not keep its input sources alive after the
  // results are released.
  fInputDataSources.clear();
  fFirstInputDataSource = nullptr;
}

void TQZDataSourceMultiInputModelComponentEngine::DoDispose() {
  // Events are cut off first, so that freeing the ports cannot call back into an engine already
  // partly taken down. The sink is counted and may outlive the engine in other hands, hence Detach
  // before the reference is dropped.
  fOutputLink.Disconnect();
  ReleaseInputSubscriptions();
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  ReleaseDerivedOutput();
  TQZImplements::DoDispose();  // releases the results, frees the ports
  // The base has freed the ports by now, so what is left in these members are stale pointers that
  // must not be used again.
  fInputPorts.clear();
  fOutputPort = nullptr;
}

void TQZDataSourceMultiInputModelComponentEngine::AdjustRowCount(int64_t& rowCount) {
  // During a run the snapshot decides; otherwise the first port is asked directly. With neither
  // giving a source, rowCount keeps the value the caller passed in.
  Ref<IQZTuneDataSource> first = fFirstInputDataSource;
  if (!first && !fInputPorts.empty() && fInputPorts.front())
    first = fInputPorts.front()->get_TuneDataSource();
  if (first) rowCount = first->get_RowCount();
}

// ---------------------------------------------------------------------------------------
// Vendor

void TQZDataSourceMultiInputModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs) {
  // Table definitions are added first and the control variables last. The callbacks receive the
  // input's index, through which a derived vendor can set up and name the inputs differently.
  engines::AddTuneDataSourceInputDefs(
      inputs, engines::TuneDataSourceSocketDefVendor().get(), GetInputCount(),
      [this](IQZTuneDataSourceSocketDefBuilder* def, int32_t i) { SetupInputSocketDef(def, i); },
      [this](IQZModelInputSocketDefItemBuilder* item, int32_t i) { NameInputSocketDef(item, i); });
  // The process-wide locator: a scope also holds the supernodes' definition mapping locators
  // under the same interface.
  AddControlVariablesSocketDef(inputs, ModelInputSocketDefVendorsLocator().get());
}

void TQZDataSourceMultiInputModelComponentEngineVendor::SetupOutputSocketDef(
    IQZDerivedDataSourceOutputSocketDefBuilder* builder) {
  engines::SetupDerivedDataSourceOutputDef(builder, *this);
}

void TQZDataSourceMultiInputModelComponentEngineVendor::BuildOutputSocketDefs(
    IQZModelOutputSocketDefItemsBuilder* outputs, Ref<IQZModelOutputSocketDef>& def) {
  engines::AddDerivedDataSourceOutputDef(
      outputs,
      [this](IQZDerivedDataSourceOutputSocketDefBuilder* made) { SetupOutputSocketDef(made); },
      def);
}

void TQZDataSourceMultiInputModelComponentEngineVendor::AddSocketCouplerDef(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDef* inputDef,
    IQZModelOutputSocketDef* outputDef) {
  engines::AddSocketCoupler(couplers, inputDef, outputDef);
}

void TQZDataSourceMultiInputModelComponentEngineVendor::AddSocketCouplerDef(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDefItems* inputs,
    std::string_view inputName, IQZModelOutputSocketDef* outputDef) {
  // Nil arguments, an unknown name and an item whose definition is not an input definition all end
  // quietly without a coupler, so a misspelt name shows up as a missing coupler and not as an
  // error.
  if (!couplers || !inputs || !outputDef) return;
  Ref<IQZModelInputSocketDefItem> item = inputs->FindInputSocketDefItemByName(inputName);
  Ref<IQZModelInputSocketDef> def =
      item ? item->get_SocketDef().As<IQZModelInputSocketDef>() : nullptr;
  if (def) AddSocketCouplerDef(couplers, def.get(), outputDef);
}

// ---------------------------------------------------------------------------------------
// With variables inputs after the tables

bool TQZDataSourceVariablesMultiInputModelComponentEngine::IsOwnInputDef(IQZModelSocketDef* def) {
  // Control variables inputs would match as well, but SyncInputPort has sorted them out before it
  // asks.
  return def && Ref<IQZModelSocketDef>(def).As<IQZTuneVariablesSocketDef>();
}

IUnknown* TQZDataSourceVariablesMultiInputModelComponentEngine::MakeOwnInputPort(
    IQZModelSocketDef* /*def*/) {
  auto* port = NewPort<TQZTuneVariablesEngineInputPort>();
  // Ports are appended as they are created, which need not be the order of the items;
  // AlignOwnPorts brings the list into line when the whole list is reported changed.
  fVariablesPorts.push_back(port);
  return static_cast<IQZModelEngineInputPort*>(static_cast<IQZTuneVariablesEnginePort*>(port));
}

void TQZDataSourceVariablesMultiInputModelComponentEngine::AlignOwnPorts() {
  AlignPorts(fVariablesPorts, InputPortItems());
}

int32_t TQZDataSourceVariablesMultiInputModelComponentEngine::InputVariablesCount() const noexcept {
  // The control variables port is kept outside the list but counts as one more input when it
  // exists.
  return static_cast<int32_t>(fVariablesPorts.size()) + (ControlVariablesPort() ? 1 : 0);
}

Ref<IQZTuneVariables> TQZDataSourceVariablesMultiInputModelComponentEngine::TuneVariables(
    int32_t Index) {
  const int32_t n = InputVariablesCount();
  if (Index < 0 || Index >= n)
    CreateIndexError(this, kInputVariablesParam, Index, 0, n - 1)->Raise();
  // List ports come first and the control variables port last. With two list ports and a control
  // port the count is 3: indexes 0 and 1 read the list, index 2 falls through to the control port.
  TQZTuneVariablesEngineInputPort* port = static_cast<size_t>(Index) < fVariablesPorts.size()
                                              ? fVariablesPorts[static_cast<size_t>(Index)]
                                              : ControlVariablesPort();
  return port ? port->get_TuneVariables() : nullptr;
}

void TQZDataSourceVariablesMultiInputModelComponentEngine::InputPortsSynced() {
  TQZDataSourceMultiInputModelComponentEngine::InputPortsSynced();
  RenewVariablesSubscriptions();
}

void TQZDataSourceVariablesMultiInputModelComponentEngine::SyncPorts() {
  TQZDataSourceMultiInputModelComponentEngine::SyncPorts();
  RenewVariablesSubscriptions();
}

void TQZDataSourceVariablesMultiInputModelComponentEngine::RenewVariablesSubscriptions() {
  // Same order as for the data sources: release first, then stop if disposed, then subscribe
  // again.
  engines::UnadviseAll(fVariablesCookies);
  if (IsDisposed()) return;
  if (!fVariablesChangeSink) fVariablesChangeSink = Make<TVariablesChangeSink>(this);
  // Works on a copy, because adding the control variables port to the member itself would make it
  // count twice in InputVariablesCount.
  std::vector<TQZTuneVariablesEngineInputPort*> ports = fVariablesPorts;
  ports.push_back(ControlVariablesPort());
  fVariablesCookies = engines::AdviseInputChanges(
      ports, [](TQZTuneVariablesEngineInputPort* port) { return port->get_TuneVariables(); },
      fVariablesChangeSink.get());
}

void TQZDataSourceVariablesMultiInputModelComponentEngine::PrepareExecute() {
  TQZDataSourceMultiInputModelComponentEngine::PrepareExecute();
  std::vector<Ref<IQZTuneVariables>> variables;
  // Goes through TuneVariables, so the snapshot has the same indexes, the control variables last
  // and nil where an input has no variables.
  for (int32_t i = 0; i < InputVariablesCount(); ++i) variables.push_back(TuneVariables(i));
  fInputVariables = std::move(variables);
  fFirstInputVariables = fInputVariables.empty() ? nullptr : fInputVariables.front();
}

void TQZDataSourceVariablesMultiInputModelComponentEngine::ReleaseResults() {
  TQZDataSourceMultiInputModelComponentEngine::ReleaseResults();
  fInputVariables.clear();
  fFirstInputVariables = nullptr;
}

void TQZDataSourceVariablesMultiInputModelComponentEngine::DoDispose() {
  // The variables subscriptions must end before the base call, which frees the ports; the port
  // list is cleared after it, when its pointers are stale.
  engines::UnadviseAll(fVariablesCookies);
  if (fVariablesChangeSink) fVariablesChangeSink->Detach();
  fVariablesChangeSink = nullptr;
  TQZDataSourceMultiInputModelComponentEngine::DoDispose();
  fVariablesPorts.clear();
}

void TQZDataSourceVariablesMultiInputModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs) {
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  // The definitions are added as tables, variables, control variables. The control variables being
  // last agrees with the index TuneVariables gives them.
  engines::AddTuneDataSourceInputDefs(
      inputs, engines::TuneDataSourceSocketDefVendor().get(), GetInputCount(),
      [this](IQZTuneDataSourceSocketDefBuilder* def, int32_t i) { SetupInputSocketDef(def, i); },
      [this](IQZModelInputSocketDefItemBuilder* item, int32_t i) { NameInputSocketDef(item, i); });
  engines::AddTuneVariablesInputDefs(
      inputs, locator.get(), GetVariablesInputCount(),
      [this](IQZTuneVariablesSocketDefBuilder* def, int32_t i) { SetupVariablesSocketDef(def, i); },
      [this](IQZModelInputSocketDefItemBuilder* item, int32_t i) {
        // Name and caption come from separate methods, so the text shown can change without
        // affecting lookups by name.
        item->set_Name(GetVariablesPortName(i));
        item->set_DisplayName(GetVariablesPortCaption(i));
      });
  AddControlVariablesSocketDef(inputs, locator.get());
}

void TQZDataSourceVariablesMultiInputModelComponentEngineVendor::SetupVariablesSocketDef(
    IQZTuneVariablesSocketDefBuilder* def, int32_t /*index*/) {
  // The counted reference returned by GetVariablesVendor lasts until this statement ends, so the
  // pointer is valid throughout the call.
  def->set_VariablesVendor(GetVariablesVendor().get());
}

void TQZDataSourceVariablesMultiInputModelComponentEngineVendor::AddVariablesCouplerDef(
    IQZModelElementCouplerDefItemsBuilder* couplers, IQZModelSocketDef* inputDef) {
  engines::AddVendorCouplerDef(couplers, IQZTuneVariablesVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputDef);
}

}  // namespace qz
