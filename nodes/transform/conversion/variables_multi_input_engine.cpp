/*
 * Runs the ports and the life cycle of a node that takes several variables inputs and derives one
 * output from them, and defines that node's sockets. Port syncing links the output and subscribes
 * to the inputs, and a change in an input then only invalidates the output. A run first takes
 * references to the inputs' variables, which stay held until the results are released. How an
 * output value is found is left to the subclass.
 */
#include "nodes/transform/conversion/variables_multi_input_engine.h"

#include <utility>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/progress_process.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/multi_input_ports.h"
#include "model/ports/port_defs.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Ports

void TQZVariablesMultiInputModelComponentEngine::SyncInputPort(int32_t index,
                                                               TQZEnginePortAction action,
                                                               TQZEnginePortCallbackRecord& item) {
  engines::SyncTunedInputPort<IQZTuneVariablesSocketDef, IQZTuneVariablesEnginePort>(
      action, index, item, fInputPorts, [this] { AlignPorts(fInputPorts, InputPortItems()); },
      [this] { return CreateControlVariablesPort(false); },
      [this] { return NewPort<TQZTuneVariablesEngineInputPort>(); });
}

void TQZVariablesMultiInputModelComponentEngine::SyncOutputPort(int32_t index,
                                                                TQZEnginePortAction action,
                                                                TQZEnginePortCallbackRecord& item) {
  // Only the creation of output 0 is handled; on another action or index the record stays
  // untouched.
  if (action != TQZEnginePortAction::Create || index != 0) return;
  // The field is null before the old port is freed, so OutputVariables and InputChanged can't
  // reach a port that is going away.
  FreePort(std::exchange(fOutputPort, nullptr));
  fOutputPort = NewPort<TQZDerivedVariablesMappingEngineOutputPort>();
  item.Port = Ref<IUnknown>(static_cast<IQZModelEngineOutputPort*>(
      static_cast<IQZDerivedVariablesMappingEngineOutputPort*>(fOutputPort)));
}

Ref<IQZDerivedVariables> TQZVariablesMultiInputModelComponentEngine::OutputVariables() const {
  // Null before the output port is created and again after disposal, so callers have to check.
  return fOutputPort ? fOutputPort->get_DerivedVariables() : nullptr;
}

void TQZVariablesMultiInputModelComponentEngine::SyncPorts() {
  TQZModelComponentMultiplePortsEngine::SyncPorts();
  // A link or subscription made after disposal would have no later DoDispose to undo it.
  if (IsDisposed()) return;
  // Connected after the base's sync, so that the link follows the current output port.
  fOutputLink.Connect(this, OutputVariables().get());
  RenewInputSubscriptions();
}

void TQZVariablesMultiInputModelComponentEngine::InputPortsSynced() {
  RenewInputSubscriptions();
  // Inputs added, removed or moved: the output derives again.
  InputChanged();
}

void TQZVariablesMultiInputModelComponentEngine::InputChanged() {
  // Without an output port there is nothing derived yet, and the change can be dropped.
  if (fOutputPort) fOutputPort->Invalidate();
}

void TQZVariablesMultiInputModelComponentEngine::RenewInputSubscriptions() {
  // Dropping the old cookies first keeps a repeated call from subscribing twice to the same input;
  // a disposed engine ends up with none.
  ReleaseInputSubscriptions();
  if (IsDisposed()) return;
  // One sink serves all renewals. It is made with a pointer to this engine, which is why DoDispose
  // detaches it.
  if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
  fInputCookies = engines::AdviseInputChanges(
      fInputPorts, [](TQZTuneVariablesEngineInputPort* port) { return port->get_TuneVariables(); },
      fInputChangeSink.get());
}

void TQZVariablesMultiInputModelComponentEngine::ReleaseInputSubscriptions() noexcept {
  engines::UnadviseAll(fInputCookies);
}

// ---------------------------------------------------------------------------------------
// Inputs and the run

Ref<IQZTuneVariables> TQZVariablesMultiInputModelComponentEngine::TuneVariables(int32_t Index) {
  const int32_t n = InputCount();
  // With two inputs, index 2 or -1 raises an error that names the range [0; 1].
  if (Index < 0 || Index >= n)
    CreateIndexError(this, kInputVariablesParam, Index, 0, n - 1)->Raise();
  TQZTuneVariablesEngineInputPort* port = fInputPorts[static_cast<size_t>(Index)];
  // An input whose slot holds no port gives null, not an error.
  return port ? port->get_TuneVariables() : nullptr;
}

void TQZVariablesMultiInputModelComponentEngine::GetOutputValue(IQZVariable* /*target*/,
                                                                uint32_t /*key*/) {
  // A subclass that lets its output be read must override this; the base has no mapping from key
  // to variable.
  CreateAbstractError(this, "GetOutputValue")->Raise();
}

void TQZVariablesMultiInputModelComponentEngine::PrepareExecute() {
  TQZModelComponentMultiplePortsEngine::PrepareExecute();
  // Collected in a local first: if TuneVariables raises halfway, the members keep their former
  // state instead of a partial list.
  std::vector<Ref<IQZTuneVariables>> variables;
  variables.reserve(fInputPorts.size());
  // Goes through TuneVariables rather than the ports, so a subclass that overrides it also decides
  // what the run reads. Entries may be null, but positions still match the input indexes.
  for (int32_t i = 0; i < InputCount(); ++i) variables.push_back(TuneVariables(i));
  fInputVariables = std::move(variables);
  fFirstInputVariables = fInputVariables.empty() ? nullptr : fInputVariables.front();
}

void TQZVariablesMultiInputModelComponentEngine::FinishExecute() {
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZVariablesMultiInputModelComponentEngine::ReleaseResults() {
  TQZModelComponentMultiplePortsEngine::ReleaseResults();
  fInputVariables.clear();
  fFirstInputVariables = nullptr;
}

void TQZVariablesMultiInputModelComponentEngine::DoDispose() {
  // Link and subscriptions go before the ports do, so no input change arrives while the ports are
  // being freed.
  fOutputLink.Disconnect();
  ReleaseInputSubscriptions();
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  TQZImplements::DoDispose();  // releases the results, frees the ports
  // These are plain pointers to ports freed just above, so they are cleared to keep later calls
  // from following them.
  fInputPorts.clear();
  fOutputPort = nullptr;
}

// ---------------------------------------------------------------------------------------
// Vendor

void TQZVariablesMultiInputModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs) {
  // The process-wide locator: a scope also holds the supernodes' definition mapping locators
  // under the same interface.
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  engines::AddTuneVariablesInputDefs(
      inputs, locator.get(), GetInputCount(),
      [this](IQZTuneVariablesSocketDefBuilder* def, int32_t i) { SetupVariablesSocketDef(def, i); },
      [this](IQZModelInputSocketDefItemBuilder* item, int32_t i) { NameInputSocketDef(item, i); });
  // Added last, so the variables inputs keep the leading positions, from 0.
  AddControlVariablesSocketDef(inputs, locator.get());
}

void TQZVariablesMultiInputModelComponentEngineVendor::SetupVariablesSocketDef(
    IQZTuneVariablesSocketDefBuilder* def, int32_t /*index*/) {
  // An override that still wants the shared variables vendor has to call this one.
  def->set_VariablesVendor(GetVariablesVendor().get());
}

void TQZVariablesMultiInputModelComponentEngineVendor::BuildOutputSocketDefs(
    IQZModelOutputSocketDefItemsBuilder* outputs, Ref<IQZModelOutputSocketDef>& def) {
  AddDerivedVariablesOutputDef(outputs, GetValidUsageTypes(), GetDefaultProduceType(), def);
}

void AddDerivedVariablesOutputDef(IQZModelOutputSocketDefItemsBuilder* outputs,
                                  TQZUsageTypes validUsageTypes,
                                  TQZDerivedProxyProduceType produceType,
                                  Ref<IQZModelOutputSocketDef>& def) {
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZDerivedVariablesOutputSocketDefVendor::IID,
                                                  found);
  Ref<IQZDerivedVariablesOutputSocketDefBuilder> made =
      QueryInterfaceOrRaise<IQZDerivedVariablesOutputSocketDefVendor>(found)
          ->GetDerivedVariablesOutputSocketDefFactory()
          ->CreateDerivedVariablesOutputSocketDef();
  made->set_ValidUsageTypes(validUsageTypes);
  made->set_DefaultProduceType(produceType);
  made->set_GenerateThroughVariables(false);
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name("Variables");
  item->set_DisplayName("Output variables");
  item->set_SocketDef(made.As<IQZModelSocketDef>().get());
  // Hands back the same definition that the item received, so the caller can refer to this output,
  // for example when coupling it to an input.
  def = made.As<IQZModelOutputSocketDef>();
}

}  // namespace qz
