#include "model/engines/export_engine.h"

#include <utility>

#include "core/base/interfaces.h"
#include "model/engines/dataset_engine.h"
#include "model/ports/port_defs.h"
#include "model/vendors/column_vendors.h"

namespace qz {

TQZExportModelComponentEngine::TQZExportModelComponentEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor),
      fConnectionPort(NewPort<TQZConnectionEngineInputPort>()),
      fDataSourcePort(NewPort<TQZTuneDataSourceEngineInputPort>()) {
  InputPortItems()->AddPortItem(kExportConnectionPortName, kExportConnectionPortName,
                                static_cast<IQZConnectionEngineInputPort*>(fConnectionPort));
  InputPortItems()->AddPortItem(kExportDataSourcePortName, kExportDataSourcePortCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fDataSourcePort));
  CreateControlVariablesPort(true);
}

Ref<IQZConnection> TQZExportModelComponentEngine::GetConnection() {
  return fConnectionPort ? fConnectionPort->get_Connection() : nullptr;
}

Ref<IQZTuneDataSource> TQZExportModelComponentEngine::GetExportDataSource() {
  {
    std::lock_guard guard(fLock);
    if (fExportDataSource) return fExportDataSource;
  }
  return fDataSourcePort ? fDataSourcePort->get_TuneDataSource() : nullptr;
}

Ref<IQZTuneColumnDefs> TQZExportModelComponentEngine::GetColumnDefs() {
  Ref<IQZTuneDataSource> source = GetExportDataSource();
  return source ? source->GetTuneColumnDefs() : nullptr;
}

void TQZExportModelComponentEngine::SetExportDataSource(Ref<IQZTuneDataSource> value) {
  std::lock_guard guard(fLock);
  fExportDataSource = std::move(value);
}

void TQZExportModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  SetExportDataSource(GetExportDataSource());
}

void TQZExportModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  SetExportDataSource(nullptr);
}

void TQZExportModelComponentEngine::DoDispose() {
  SetExportDataSource(nullptr);
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Vendor

Ref<IUnknown> TQZExportModelComponentEngineVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZExportModelComponentEngine> engine = ExportEngineClass();
  Ref<IUnknown> result;
  // An engine lacking iid raises "Interface with %s identifier not supported by the object".
  if (engine) GetInterfaceOrRaise(engine.get(), iid, result.put_void());
  return result;
}

void TQZExportModelComponentEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZExportModelComponentVendorGroup>());
}

Ref<IQZTuneColumnDefsVendor> TQZExportModelComponentEngineVendor::GetColumnDefsVendor() {
  Ref<IQZCommonTuneColumnDefsVendor> shared =
      FindColumnDefsVendor(TQZContextUsageTypes::FromBits(8), false);
  return shared ? Ref<IQZTuneColumnDefsVendor>(shared.get()) : nullptr;
}

void TQZExportModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  engines::AddVendorCouplerDef(couplers, IQZTuneColumnDefsVendorCouplerDefVendor::IID,
                               AsEngineVendor(), inputs, kExportDataSourcePortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZExportModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* /*outputs*/,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  Ref<IQZModelInputSocketDefVendor> connectionVendor;
  locator->GetObject(GetConnectionSocketDefVendorType()->Guid, connectionVendor);
  Ref<IQZModelInputSocketDefVendor> found;
  locator->GetObject(IQZTuneDataSourceSocketDefVendor::IID, found);
  Ref<IQZTuneDataSourceSocketDefVendor> tuneVendor =
      QueryInterfaceOrRaise<IQZTuneDataSourceSocketDefVendor>(found);

  Ref<IQZModelInputSocketDefItemBuilder> connection = inputs->get_Add();
  connection->set_Name(kExportConnectionPortName);
  connection->set_DisplayName(kExportConnectionPortName);
  connection->set_SocketDef(
      connectionVendor->GetInputSocketDefFactory()->CreateInputSocketDef().get());

  Ref<IQZTuneDataSourceSocketDefBuilder> def =
      tuneVendor->GetTuneDataSourceSocketDefFactory()->CreateTuneDataSourceSocketDef();
  def->set_ColumnDefsVendor(GetColumnDefsVendor().get());
  Ref<IQZModelInputSocketDefItemBuilder> source = inputs->get_Add();
  source->set_Name(kExportDataSourcePortName);
  source->set_DisplayName(kExportDataSourcePortCaption);
  source->set_SocketDef(def.As<IQZModelSocketDef>().get());

  AddControlVariablesSocketDef(inputs, locator.get());
}

}  // namespace qz
