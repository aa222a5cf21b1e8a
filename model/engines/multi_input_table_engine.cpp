#include "model/engines/multi_input_table_engine.h"

#include <atomic>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/multi_input_ports.h"
#include "model/ports/port_defs.h"

namespace qz {

namespace {

std::string Numbered(std::string_view first, std::string_view separator, int32_t index) {
  std::string text(first);
  if (index > 0) text += std::string(separator) + std::to_string(index + 1);
  return text;
}

Ref<IUnknown> InputPortUnknown(IQZModelEngineInputPort* port) { return Ref<IUnknown>(port); }

}  // namespace

std::string DataSourceInputPortName(int32_t index) { return Numbered("DataSource", "_", index); }
std::string DataSourceInputPortCaption(int32_t index) {
  return Numbered("Input data source", " ", index);
}
std::string VariablesInputPortName(int32_t index) { return Numbered("Variables", "_", index); }
std::string VariablesInputPortCaption(int32_t index) {
  return Numbered("Input variables", " ", index);
}

// ---------------------------------------------------------------------------------------
// The output table's announced columns.

// Held by the table's connection point; forwards to the engine until the engine goes.
class TQZDataSourceMultiInputDataSetOutputModelComponentEngine::TColumnsBornSink
    : public TQZImplements<TQZInterfacedObject, IQZProxyColumnsBornDelegate> {
  QZ_CLASS(TColumnsBornSink, TQZInterfacedObject)

 public:
  explicit TColumnsBornSink(TQZDataSourceMultiInputDataSetOutputModelComponentEngine* engine)
      : fEngine(engine) {}
  void Invoke(IQZProxyColumnInfosBuilder* Builder, TQZGenerateProxyMode Mode,
              bool& Changed) override {
    if (auto* e = fEngine.load(std::memory_order_acquire)) e->ColumnsBorn(Builder, Mode, Changed);
  }
  void Drop() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 private:
  std::atomic<TQZDataSourceMultiInputDataSetOutputModelComponentEngine*> fEngine;
};

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::SyncPorts() {
  TQZModelComponentMultiplePortsEngine::SyncPorts();
  if (IsDisposed()) return;
  Ref<IQZDataSet> table = fOutputPort ? fOutputPort->DataSet() : nullptr;
  Ref<IQZProxyColumnsBornConnectionPoint> point = table ? table->get_OnProxyColumnsBorn() : nullptr;
  if (fColumnsBornCookie) UnadviseCookie(fColumnsBornCookie, true);
  fColumnsBornCookie = nullptr;
  if (!point) return;
  if (!fColumnsBornSink) {
    Ref<TColumnsBornSink> sink = Make<TColumnsBornSink>(this);
    fColumnsBornTarget = sink.get();
    fColumnsBornSink =
        Ref<IQZProxyColumnsBornDelegate>(static_cast<IQZProxyColumnsBornDelegate*>(sink.get()));
  }
  fColumnsBornCookie = point->Advise(fColumnsBornSink.get());
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::ColumnsBorn(
    IQZProxyColumnInfosBuilder* infos, TQZGenerateProxyMode mode, bool& result) {
  result = GetProxyColumnsBornResult(infos, mode);
  if (fOutputPort) fOutputPort->SetKeepColumnDefs(GetOutputPortOption());
  DoProxyColumnsBorn(infos, mode, result);
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::ReleaseColumnsBorn() noexcept {
  if (TColumnsBornSink* sink = std::exchange(fColumnsBornTarget, nullptr)) sink->Drop();
  if (fColumnsBornCookie) UnadviseCookie(fColumnsBornCookie, true);
  fColumnsBornCookie = nullptr;
  fColumnsBornSink = nullptr;
}

// ---------------------------------------------------------------------------------------
// Ports

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::SyncInputPort(
    int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& item) {
  if (action == TQZEnginePortAction::Changed) {
    // The whole list changed: the port lists follow the items (ports that changed places
    // with their items included; those of deleted items go).
    if (index == -1) {
      AlignPorts(fInputPorts, InputPortItems());
      AlignOwnPorts();
    }
    return;
  }
  if (action != TQZEnginePortAction::Create) return;
  Ref<IQZModelSocketDef> def = item.Socket ? item.Socket->get_SocketDef() : nullptr;
  if (!def) return;
  if (def.As<IQZControlVariablesInputSocketDef>()) {
    if (TQZTuneVariablesEngineInputPort* port = CreateControlVariablesPort(false))
      item.Port = InputPortUnknown(static_cast<IQZTuneVariablesEnginePort*>(port));
    return;
  }
  if (IsOwnInputDef(def.get())) {
    item.Port = Ref<IUnknown>(MakeOwnInputPort(def.get()));
    return;
  }
  if (def.As<IQZTuneDataSourceSocketDef>()) {
    auto* port = NewPort<TQZTuneDataSourceEngineInputPort>();
    fInputPorts.push_back(port);
    item.Port = InputPortUnknown(static_cast<IQZTuneDataSourceEngineInputPort*>(port));
  }
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::SyncOutputPort(
    int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& item) {
  if (action != TQZEnginePortAction::Create || index != 0) return;
  FreePort(std::exchange(fOutputPort, nullptr));
  fOutputPort = NewPort<TQZDataSetColumnsMappingEngineOutputPort>();
  item.Port = Ref<IUnknown>(static_cast<IQZModelEngineOutputPort*>(
      static_cast<IQZColumnsMappingEngineOutputPort*>(fOutputPort)));
}

// ---------------------------------------------------------------------------------------
// Inputs

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::CheckInputIndex(
    std::string_view param, int32_t index, size_t count) const {
  const auto n = static_cast<int32_t>(count);
  if (index < 0 || index >= n) CreateIndexError(this, param, index, 0, n - 1)->Raise();
}

int32_t TQZDataSourceMultiInputDataSetOutputModelComponentEngine::get_InputDataSourceCount() {
  return static_cast<int32_t>(fInputPorts.size());
}

Ref<IQZTuneColumnDefs> TQZDataSourceMultiInputDataSetOutputModelComponentEngine::ColumnDefs(
    int32_t Index) {
  Ref<IQZTuneDataSource> source = TuneDataSource(Index);
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZTuneDataSource> TQZDataSourceMultiInputDataSetOutputModelComponentEngine::TuneDataSource(
    int32_t Index) {
  CheckInputIndex(kInputDataSourcesParam, Index, fInputPorts.size());
  TQZTuneDataSourceEngineInputPort* port = fInputPorts[static_cast<size_t>(Index)];
  return port ? port->get_TuneDataSource() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Run

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::PrepareExecute() {
  TQZModelComponentMultiplePortsEngine::PrepareExecute();
  std::vector<Ref<IQZTuneDataSource>> sources;
  sources.reserve(fInputPorts.size());
  for (TQZTuneDataSourceEngineInputPort* port : fInputPorts)
    sources.push_back(port ? port->get_TuneDataSource() : nullptr);
  fInputDataSources = std::move(sources);
  fFirstInputDataSource = fInputDataSources.empty() ? nullptr : fInputDataSources.front();
  fOutputDataSet = fOutputPort ? fOutputPort->DataSet() : nullptr;
  bool start = true;
  CheckStartProgress(start);
  if (start) {
    if (Ref<IQZProgressTrackerProcess> process = GetExecutionContext()) process->StartProcess(-1);
  }
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::FinishExecute() {
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::ReleaseResults() {
  TQZModelComponentMultiplePortsEngine::ReleaseResults();
  fInputDataSources.clear();
  fFirstInputDataSource = nullptr;
  fOutputDataSet = nullptr;
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::PublishOutput(uint8_t state,
                                                                             bool invalidate) {
  if (!fOutputPort) return;
  if (invalidate) fOutputPort->Invalidate();
  fOutputPort->SyncToOutside(state);
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngine::DoDispose() {
  ReleaseColumnsBorn();
  // The results go first (the root's step), while the ports still exist; the ports are freed
  // with the engine's other ports.
  TQZModelComponentMultiplePortsEngine::DoDispose();
  fInputPorts.clear();
  fOutputPort = nullptr;
}

// ---------------------------------------------------------------------------------------
// With variables inputs

bool TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::IsOwnInputDef(
    IQZModelSocketDef* def) {
  // The control-variables kind is a tune-variables kind too; the base gives it the control
  // port before asking here.
  return def && Ref<IQZModelSocketDef>(def).As<IQZTuneVariablesSocketDef>();
}

IUnknown* TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::MakeOwnInputPort(
    IQZModelSocketDef* /*def*/) {
  auto* port = NewPort<TQZTuneVariablesEngineInputPort>();
  fVariablesPorts.push_back(port);
  return static_cast<IQZModelEngineInputPort*>(static_cast<IQZTuneVariablesEnginePort*>(port));
}

void TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::AlignOwnPorts() {
  AlignPorts(fVariablesPorts, InputPortItems());
}

int32_t
TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::get_InputVariablesCount() {
  return static_cast<int32_t>(fVariablesPorts.size());
}

Ref<IQZTuneVariables>
TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::TuneVariables(int32_t Index) {
  CheckInputIndex(kInputVariablesParam, Index, fVariablesPorts.size());
  TQZTuneVariablesEngineInputPort* port = fVariablesPorts[static_cast<size_t>(Index)];
  return port ? port->get_TuneVariables() : nullptr;
}

void TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::PrepareExecute() {
  TQZDataSourceMultiInputDataSetOutputModelComponentEngine::PrepareExecute();
  std::vector<Ref<IQZVariables>> variables;
  variables.reserve(fVariablesPorts.size());
  for (TQZTuneVariablesEngineInputPort* port : fVariablesPorts) {
    Ref<IQZTuneVariables> tuned = port ? port->get_TuneVariables() : nullptr;
    variables.push_back(tuned ? Ref<IQZVariables>(tuned.get()) : nullptr);
  }
  fInputVariables = std::move(variables);
  fFirstInputVariables = fInputVariables.empty() ? nullptr : fInputVariables.front();
}

void TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::ReleaseResults() {
  TQZDataSourceMultiInputDataSetOutputModelComponentEngine::ReleaseResults();
  fInputVariables.clear();
  fFirstInputVariables = nullptr;
}

// ---------------------------------------------------------------------------------------
// Vendors

void TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor::BuildTableInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelInputSocketDefVendorsLocator* locator) {
  engines::AddTuneDataSourceInputDefs(
      inputs, engines::TuneDataSourceSocketDefVendor(locator).get(), GetInputCount(),
      [this](IQZTuneDataSourceSocketDefBuilder* def, int32_t i) { SetupInputSocketDef(def, i); },
      [this](IQZModelInputSocketDefItemBuilder* item, int32_t i) { NameInputSocketDef(item, i); });
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs) {
  // The process-wide locator: a scope also holds the supernodes' definition mapping locators
  // under the same interface.
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  BuildTableInputSocketDefs(inputs, locator.get());
  AddControlVariablesSocketDef(inputs, locator.get());
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor::SetupOutputSocketDef(
    IQZDataSetOutputSocketDefBuilder* def) {
  def->set_ValidUsageTypes(GetValidUsageTypes());
}

void TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor::BuildOutputSocketDefs(
    IQZModelOutputSocketDefItemsBuilder* outputs, Ref<IQZModelOutputSocketDef>& def) {
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZDataSetOutputSocketDefVendor::IID, found);
  Ref<IQZDataSetOutputSocketDefVendor> vendor =
      QueryInterfaceOrRaise<IQZDataSetOutputSocketDefVendor>(found);
  Ref<IQZDataSetOutputSocketDefBuilder> made =
      vendor->GetDataSetOutputSocketDefFactory()->CreateDataSetOutputSocketDef();
  SetupOutputSocketDef(made.get());
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name("DataSet");
  item->set_DisplayName("Output data set");
  item->set_SocketDef(made.As<IQZModelSocketDef>().get());
  def = made.As<IQZModelOutputSocketDef>();
}

void TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor::
    AddVariablesCouplerDef(IQZModelElementCouplerDefItemsBuilder* couplers,
                           IQZModelSocketDef* inputDef) {
  engines::AddVendorCouplerDef(couplers, IQZTuneVariablesVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputDef);
}

void TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs) {
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  BuildTableInputSocketDefs(inputs, locator.get());
  engines::AddTuneVariablesInputDefs(
      inputs, locator.get(), GetVariablesInputCount(),
      [this](IQZTuneVariablesSocketDefBuilder* def, int32_t i) { SetupVariablesSocketDef(def, i); },
      [this](IQZModelInputSocketDefItemBuilder* item, int32_t i) {
        NameVariablesSocketDef(item, i);
      });
  AddControlVariablesSocketDef(inputs, locator.get());
}

void TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor::
    SetupVariablesSocketDef(IQZTuneVariablesSocketDefBuilder* def, int32_t /*index*/) {
  def->set_VariablesVendor(GetVariablesVendor().get());
}

void TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor::
    NameVariablesSocketDef(IQZModelInputSocketDefItemBuilder* item, int32_t index) {
  item->set_Name(GetVariablesPortName(index));
  item->set_DisplayName(GetVariablesPortCaption(index));
}

}  // namespace qz
