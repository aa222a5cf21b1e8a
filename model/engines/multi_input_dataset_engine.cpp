#include "model/engines/multi_input_dataset_engine.h"

#include <utility>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/progress_process.h"
#include "model/port_defs.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Ports

void TQZDataSourceMultiInputModelComponentEngine::SyncInputPort(int32_t index,
                                                                TQZEnginePortAction action,
                                                                TQZEnginePortCallbackRecord& item) {
  if (action == TQZEnginePortAction::Changed) {
    // The whole list changed: the port list follows the items (ports that changed places
    // with their items included; those of deleted items go).
    if (index == -1) AlignPorts(fInputPorts, InputPortItems());
    return;
  }
  if (action != TQZEnginePortAction::Create) return;
  Ref<IQZModelSocketDef> def = item.Socket ? item.Socket->get_SocketDef() : nullptr;
  if (!def) return;
  if (def.As<IQZControlVariablesInputSocketDef>()) {
    if (TQZTuneVariablesEngineInputPort* port = CreateControlVariablesPort(false))
      item.Port = Ref<IUnknown>(
          static_cast<IQZModelEngineInputPort*>(static_cast<IQZTuneVariablesEnginePort*>(port)));
    return;
  }
  if (def.As<IQZTuneDataSourceSocketDef>()) {
    auto* port = NewPort<TQZTuneDataSourceEngineInputPort>();
    fInputPorts.push_back(port);
    item.Port = Ref<IUnknown>(static_cast<IQZModelEngineInputPort*>(
        static_cast<IQZTuneDataSourceEngineInputPort*>(port)));
  }
}

void TQZDataSourceMultiInputModelComponentEngine::SyncOutputPort(
    int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& item) {
  if (action != TQZEnginePortAction::Create || index != 0) return;
  FreePort(std::exchange(fOutputPort, nullptr));
  fOutputPort = NewPort<TQZDerivedDataSourceMappingEngineOutputPort>();
  item.Port = Ref<IUnknown>(static_cast<IQZModelEngineOutputPort*>(
      static_cast<IQZDerivedDataSourceMappingEngineOutputPort*>(fOutputPort)));
}

void TQZDataSourceMultiInputModelComponentEngine::InputPortsSynced() { RenewInputSubscriptions(); }

void TQZDataSourceMultiInputModelComponentEngine::RenewInputSubscriptions() {
  ReleaseInputSubscriptions();
  if (IsDisposed()) return;
  if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
  std::vector<Ref<IQZDelegateConnectionCookie>> cookies(fInputPorts.size());
  for (size_t i = 0; i < fInputPorts.size(); ++i) {
    Ref<IQZTuneDataSource> source = fInputPorts[i] ? fInputPorts[i]->get_TuneDataSource() : nullptr;
    if (source) cookies[i] = source->get_OnChange()->Advise(fInputChangeSink.get());
  }
  fInputChangeCookies = std::move(cookies);
}

void TQZDataSourceMultiInputModelComponentEngine::ReleaseInputSubscriptions() noexcept {
  for (Ref<IQZDelegateConnectionCookie>& cookie : fInputChangeCookies)
    if (cookie) UnadviseCookie(cookie, true);
  fInputChangeCookies.clear();
}

void TQZDataSourceMultiInputModelComponentEngine::SyncPorts() {
  TQZModelComponentMultiplePortsEngine::SyncPorts();
  if (IsDisposed()) return;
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
  Ref<IQZTuneDataSource> source = TuneDataSource(Index);
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZTuneDataSource> TQZDataSourceMultiInputModelComponentEngine::TuneDataSource(int32_t Index) {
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
  std::vector<Ref<IQZTuneDataSource>> sources;
  sources.reserve(fInputPorts.size());
  for (TQZTuneDataSourceEngineInputPort* port : fInputPorts)
    sources.push_back(port ? port->get_TuneDataSource() : nullptr);
  fInputDataSources = std::move(sources);
  fFirstInputDataSource = fInputDataSources.empty() ? nullptr : fInputDataSources.front();
}

void TQZDataSourceMultiInputModelComponentEngine::FinishExecute() {
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZDataSourceMultiInputModelComponentEngine::ReleaseResults() {
  TQZModelComponentMultiplePortsEngine::ReleaseResults();
  fInputDataSources.clear();
  fFirstInputDataSource = nullptr;
}

void TQZDataSourceMultiInputModelComponentEngine::DoDispose() {
  fOutputLink.Disconnect();
  ReleaseInputSubscriptions();
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  ReleaseDerivedOutput();
  TQZImplements::DoDispose();  // releases the results, frees the ports
  fInputPorts.clear();
  fOutputPort = nullptr;
}

void TQZDataSourceMultiInputModelComponentEngine::AdjustRowCount(int64_t& rowCount) {
  Ref<IQZTuneDataSource> first = fFirstInputDataSource;
  if (!first && !fInputPorts.empty() && fInputPorts.front())
    first = fInputPorts.front()->get_TuneDataSource();
  if (first) rowCount = first->get_RowCount();
}

// ---------------------------------------------------------------------------------------
// Vendor

void TQZDataSourceMultiInputModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs) {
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

}  // namespace qz
