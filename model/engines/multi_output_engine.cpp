#include "model/engines/multi_output_engine.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "model/ports/port_defs.h"

namespace qz {

TQZOutputLayout engines::OutputLayoutOf(IQZModelComponentEngineVendor* vendor) {
  TQZObject* object = nullptr;
  auto* outputs = vendor && TryGetInterfaceObject(vendor, object)
                      ? dynamic_cast<TQZDataSourceMultiOutputModelComponentEngineVendor*>(object)
                      : nullptr;
  if (!outputs) return TQZOutputLayout::Numbered(1);
  TQZOutputLayout layout;
  const int32_t n = outputs->GetOutputCount();
  for (int32_t i = 0; i < n; ++i) {
    layout.Names.push_back(outputs->GetOutputName(i));
    layout.Captions.push_back(outputs->GetOutputCaption(i));
  }
  return layout;
}

TQZDataSourceMultiOutputModelComponentEngine::TQZDataSourceMultiOutputModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TCore(engines::OutputLayoutOf(vendor), vendor) {
  fInputPort = NewPort<TQZTuneDataSourceEngineInputPort>();
  InputPortItems()->AddPortItem(kDataSourcePortName, kInputDataSourceCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fInputPort));
  CreateControlVariablesPort(true);
  CreateOutputPorts();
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

void TQZDataSourceMultiOutputModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  if (IsDisposed()) return;
  ConnectOutputs();
  UnadviseCookie(fInputChangeCookie, true);
  if (Ref<IQZTuneDataSource> input = GetInputTuneDataSource()) {
    if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
    fInputChangeCookie = input->get_OnChange()->Advise(fInputChangeSink.get());
  }
}

void TQZDataSourceMultiOutputModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  fInputDataSource = GetInputTuneDataSource();
  StartRunProgress();
}

void TQZDataSourceMultiOutputModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  fInputDataSource = nullptr;
}

void TQZDataSourceMultiOutputModelComponentEngine::DoDispose() {
  DisconnectOutputs();
  UnadviseCookie(fInputChangeCookie, true);
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  TCore::DoDispose();  // releases the results, frees the ports
  fInputDataSource = nullptr;
  fInputPort = nullptr;
}

void TQZDataSourceMultiOutputModelComponentEngine::AdjustRowCount(int32_t, int64_t& rowCount) {
  Ref<IQZTuneDataSource> input = fInputDataSource ? fInputDataSource : GetInputTuneDataSource();
  if (input) rowCount = input->get_RowCount();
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
    IQZModelInputSocketDef* def) {
  if (Ref<IQZTuneDataSourceSocketDefBuilder> builder =
          Ref<IQZModelInputSocketDef>(def).As<IQZTuneDataSourceSocketDefBuilder>())
    builder->set_ColumnDefsVendor(GetColumnDefsVendor().get());
}

void TQZDataSourceMultiOutputModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, Ref<IQZModelInputSocketDef>& def) {
  Ref<IQZTuneDataSourceSocketDefBuilder> made = engines::TuneDataSourceSocketDefVendor()
                                                    ->GetTuneDataSourceSocketDefFactory()
                                                    ->CreateTuneDataSourceSocketDef();
  def = made.As<IQZModelInputSocketDef>();
  SetupInputSocketDef(def.get());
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
