#include "model/engines/multi_output_engine.h"

#include "core/errors/except_utils.h"
#include "model/port_defs.h"

namespace qz {

TQZDataSourceMultiOutputModelComponentEngine::TQZDataSourceMultiOutputModelComponentEngine(
    IQZModelComponentEngineVendor* vendor, TQZOutputLayout layout)
    : TQZImplements(vendor), fLayout(std::move(layout)) {
  fInputPort = NewPort<TQZTuneDataSourceEngineInputPort>();
  InputPortItems()->AddPortItem(kDataSourcePortName, kInputDataSourceCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fInputPort));
  CreateControlVariablesPort(true);
  for (int32_t i = 0; i < fLayout.Count(); ++i) {
    auto* port = NewPort<TQZDerivedDataSourceMappingEngineOutputPort>();
    fOutputs.AddPort(port);
    OutputPortItems()->AddPortItem(GetOutputName(i), GetOutputCaption(i),
                                   static_cast<IQZDerivedDataSourceMappingEngineOutputPort*>(port));
  }
}

Ref<IQZTuneColumnDefs> TQZDataSourceMultiOutputModelComponentEngine::get_ColumnDefs() {
  Ref<IQZTuneDataSource> source = GetInputTuneDataSource();
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZTuneDataSource> TQZDataSourceMultiOutputModelComponentEngine::get_TuneDataSource() {
  return GetInputTuneDataSource();
}

Ref<IQZTuneDataSource> TQZDataSourceMultiOutputModelComponentEngine::GetInputTuneDataSource() {
  return fInputPort ? fInputPort->get_TuneDataSource() : nullptr;
}

void TQZDataSourceMultiOutputModelComponentEngine::GetOutputDerivedDataSource(
    int32_t index, Ref<IQZDerivedDataSource>& source) {
  if (index < 0 || index >= fOutputs.Count())
    CreateIndexError(this, "OutputDataSource", index, 0, GetOutputCount() - 1)->Raise();
  source = fOutputs.View(index);
}

void TQZDataSourceMultiOutputModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  if (IsDisposed()) return;
  fOutputs.Connect(this);
  UnadviseCookie(fInputChangeCookie, true);
  if (Ref<IQZTuneDataSource> input = GetInputTuneDataSource()) {
    if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
    fInputChangeCookie = input->get_OnChange()->Advise(fInputChangeSink.get());
  }
}

void TQZDataSourceMultiOutputModelComponentEngine::InvalidateOutputs() { fOutputs.InvalidateAll(); }

void TQZDataSourceMultiOutputModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  fInputDataSource = GetInputTuneDataSource();
  bool start = true;
  CheckStartProgress(start);
  if (start)
    if (Ref<IQZProgressTrackerProcess> process = GetExecutionContext()) process->StartProcess(-1);
}

void TQZDataSourceMultiOutputModelComponentEngine::Execute() {
  Ref<TQZDerivedProxyColumnInfoListReader> columns =
      Make<TQZDerivedProxyColumnInfoListReader>(fOutputs.ProxyColumns());
  RunExecuteEngine(columns.get());
}

void TQZDataSourceMultiOutputModelComponentEngine::FinishExecute() {
  engines::CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZDataSourceMultiOutputModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  fInputDataSource = nullptr;
}

void TQZDataSourceMultiOutputModelComponentEngine::DoDispose() {
  fOutputs.Disconnect();
  UnadviseCookie(fInputChangeCookie, true);
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  TQZImplements::DoDispose();  // releases the results, frees the ports
  fInputDataSource = nullptr;
  fInputPort = nullptr;
}

void TQZDataSourceMultiOutputModelComponentEngine::DeriveProxyColumn(
    int32_t output, IQZDeriveProxyColumnInfoBuilder* builder, IProxyColumnInfoListBuilder* list) {
  DoDeriveProxyColumn(output, builder, list);
}

void TQZDataSourceMultiOutputModelComponentEngine::ProxyColumnsBorn(
    int32_t output, IQZDeriveProxyColumnInfosBuilder* builder, TQZGenerateProxyMode mode,
    IProxyColumnInfoListBuilder* /*list*/, bool& /*result*/) {
  DoProxyColumnsBorn(output, builder, mode);
}

void TQZDataSourceMultiOutputModelComponentEngine::RunExecuteEngine(
    TQZDerivedProxyColumnInfoListReader* columns) {
  ExecuteEngine(columns);
}

void TQZDataSourceMultiOutputModelComponentEngine::ExecuteEngine(
    TQZDerivedProxyColumnInfoListReader*) {
  CreateAbstractError(this, "ExecuteEngine")->Raise();
}

void TQZDataSourceMultiOutputModelComponentEngine::GetColumnReader(Ref<IQZValuesReader>& reader,
                                                                   int32_t output, int32_t column,
                                                                   TQZDataType dataType) {
  Ref<TQZDerivedDataSetIndexTokenColumnReader> made = Make<TQZDerivedDataSetIndexTokenColumnReader>(
      static_cast<IDerivedColumnValues*>(this), output, column, dataType);
  fOutputs.Readers().Add(made.get());
  reader = Ref<IQZValuesReader>(static_cast<IQZValuesReader*>(made.get()));
}

void TQZDataSourceMultiOutputModelComponentEngine::FinalizeColumnReader(int32_t, int32_t,
                                                                        IQZValuesReader* reader) {
  fOutputs.Readers().Finalize(reader);
}

void TQZDataSourceMultiOutputModelComponentEngine::AdjustRowCount(int32_t, int64_t& rowCount) {
  Ref<IQZTuneDataSource> input = fInputDataSource ? fInputDataSource : GetInputTuneDataSource();
  if (input) rowCount = input->get_RowCount();
}

bool TQZDataSourceMultiOutputModelComponentEngine::GetValueAsBoolean(int32_t, int64_t, int32_t,
                                                                     bool&) {
  CreateAbstractError(this, "GetValueAsBoolean")->Raise();
  return false;
}
bool TQZDataSourceMultiOutputModelComponentEngine::GetValueAsDateTime(int32_t, int64_t, int32_t,
                                                                      double&) {
  CreateAbstractError(this, "GetValueAsDateTime")->Raise();
  return false;
}
bool TQZDataSourceMultiOutputModelComponentEngine::GetValueAsFloat(int32_t, int64_t, int32_t,
                                                                   double&) {
  CreateAbstractError(this, "GetValueAsFloat")->Raise();
  return false;
}
bool TQZDataSourceMultiOutputModelComponentEngine::GetValueAsInteger(int32_t, int64_t, int32_t,
                                                                     int64_t&) {
  CreateAbstractError(this, "GetValueAsInteger")->Raise();
  return false;
}
bool TQZDataSourceMultiOutputModelComponentEngine::GetValueAsString(int32_t, int64_t, int32_t,
                                                                    std::string& value) {
  value.clear();
  CreateAbstractError(this, "GetValueAsString")->Raise();
  return false;
}
Variant TQZDataSourceMultiOutputModelComponentEngine::GetValueAsVariant(int32_t, int64_t, int32_t) {
  CreateAbstractError(this, "GetValueAsVariant")->Raise();
  return Variant();
}
bool TQZDataSourceMultiOutputModelComponentEngine::IsValueNull(int32_t, int64_t, int32_t) {
  CreateAbstractError(this, "IsValueNull")->Raise();
  return true;
}

int64_t TQZDataSourceMultiOutputModelComponentEngine::ReadFloatValues(int32_t output,
                                                                      int32_t column, int64_t start,
                                                                      TQZFloatBatch values,
                                                                      TQZNullsBatch nulls) {
  return ReadFloatCells(*this, output, column, start, values, nulls);
}
int64_t TQZDataSourceMultiOutputModelComponentEngine::ReadIntegerValues(
    int32_t output, int32_t column, int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) {
  return ReadIntegerCells(*this, output, column, start, values, nulls);
}
int64_t TQZDataSourceMultiOutputModelComponentEngine::ReadStringValues(
    int32_t output, int32_t column, int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
    TQZStringBatchStore& store) {
  return ReadStringCells(*this, output, column, start, values, nulls, store);
}

// ---------------------------------------------------------------------------------------
// TQZDataSourceMultiOutputModelComponentEngineVendor

void TQZDataSourceMultiOutputModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  engines::AddVendorCouplerDef(couplers, ColumnDefsCouplerKind(),
                               static_cast<IQZModelComponentEngineVendor*>(this), inputs,
                               kDataSourcePortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

TGUID TQZDataSourceMultiOutputModelComponentEngineVendor::ColumnDefsCouplerKind() const {
  return IQZTuneColumnDefsVendorCouplerDefVendor::IID;
}

void TQZDataSourceMultiOutputModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  Ref<IQZModelInputSocketDef> input;
  BuildInputSocketDefs(inputs, input);
  BuildOutputSocketDefs(outputs);
  BuildSocketCouplerDefs(socketCouplers, input.get(), outputs);
}

void TQZDataSourceMultiOutputModelComponentEngineVendor::SetupInputSocketDef(
    IQZTuneDataSourceSocketDefBuilder* def) {
  def->set_ColumnDefsVendor(GetColumnDefsVendor().get());
}

void TQZDataSourceMultiOutputModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, Ref<IQZModelInputSocketDef>& def) {
  Ref<IQZTuneDataSourceSocketDefBuilder> made = engines::TuneDataSourceSocketDefVendor()
                                                    ->GetTuneDataSourceSocketDefFactory()
                                                    ->CreateTuneDataSourceSocketDef();
  SetupInputSocketDef(made.get());
  def = made.As<IQZModelInputSocketDef>();
  engines::AddInputDef(inputs, kDataSourcePortName, kInputDataSourceCaption, def.get());
  AddControlVariablesSocketDef(inputs, ModelInputSocketDefVendorsLocator().get());
}

void TQZDataSourceMultiOutputModelComponentEngineVendor::SetupOutputSocketDef(
    IQZDerivedDataSourceOutputSocketDefBuilder* builder, int32_t index) {
  builder->set_ValidUsageTypes(GetValidUsageTypes(index));
  builder->set_DefaultProduceType(GetDefaultProduceType(index));
  builder->set_GenerateThroughColumns(GetGenerateThroughColumns(index));
}

void TQZDataSourceMultiOutputModelComponentEngineVendor::SetupOutputSocketDefItem(
    IQZModelOutputSocketDefItemBuilder* item, int32_t index) {
  item->set_Name(GetOutputName(index));
  item->set_DisplayName(GetOutputCaption(index));
}

void TQZDataSourceMultiOutputModelComponentEngineVendor::BuildOutputSocketDefs(
    IQZModelOutputSocketDefItemsBuilder* outputs) {
  Ref<IQZDerivedDataSourceOutputSocketDefVendor> vendor =
      engines::DerivedDataSourceOutputSocketDefVendor();
  const int32_t n = GetOutputCount();
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZDerivedDataSourceOutputSocketDefBuilder> builder =
        vendor->GetDerivedDataSourceOutputSocketDefFactory()
            ->CreateDerivedDataSourceOutputSocketDef();
    SetupOutputSocketDef(builder.get(), i);
    Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
    SetupOutputSocketDefItem(item.get(), i);
    item->set_SocketDef(builder.As<IQZModelOutputSocketDef>().get());
  }
}

void TQZDataSourceMultiOutputModelComponentEngineVendor::BuildSocketCouplerDefs(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDef* input,
    IQZModelOutputSocketDefItems* outputs) {
  for (int32_t i = 0; outputs && i < outputs->get_Count(); ++i)
    engines::AddSocketCoupler(couplers, input,
                              outputs->OutputSocketDefItemAt(i)->GetOutputSocketDef().get());
}

}  // namespace qz
