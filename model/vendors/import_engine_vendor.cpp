/*
 * Gives an import node its connection and control-variables inputs, its table output and its
 * engine. A derived kind supplies what varies, namely the connection's definition interface, the
 * names, the strictness and the engine, through virtual methods that are called while the
 * definitions are built. Definition vendors come from process-wide locators, and their factories
 * make the definitions.
 */
#include "model/vendors/import_engine_vendor.h"

#include "data/table/column_types.h"
#include "model/ports/port_defs.h"

namespace qz {

Ref<IUnknown> TQZImportModelComponentEngineVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZImportModelComponentEngine> engine = ImportEngineClass();
  Ref<IUnknown> result;
  // A kind that answers no engine gives an empty result, as does an interface the engine lacks.
  if (engine)
    static_cast<IQZImportModelComponentEngine*>(engine.get())
        ->QueryInterface(iid, result.put_void());
  return result;
}

void TQZImportModelComponentEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZImportModelComponentVendorGroup>());
}

void TQZImportModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  // Goes after the inherited step and gets the inputs, because the coupler refers to the
  // control-variables definition among them.
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZImportModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  // The process-wide locator: a scope also holds the supernodes' definition mapping locators
  // under the same interface.
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  Ref<IQZModelInputSocketDefVendor> defVendor;
  // The key is the GUID of the interface the kind names, so a vendor must be registered under it.
  locator->GetObject(GetConnectionInterfaceType()->Guid, defVendor);
  Ref<IQZModelInputSocketDefItemBuilder> connection = inputs->get_Add();
  connection->set_Name(ConnectionSocketName());
  connection->set_DisplayName(ConnectionSocketCaption());
  connection->set_SocketDef(defVendor->GetInputSocketDefFactory()->CreateInputSocketDef().get());
  // The order of adding is the order of the inputs: the connection first, the variables second.
  AddControlVariablesSocketDef(inputs, locator.get());
  AddDataSetOutputSocketDef(outputs);
}

void TQZImportModelComponentEngineVendor::AddDataSetOutputSocketDef(
    IQZModelOutputSocketDefItemsBuilder* outputs) {
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZDataSetOutputSocketDefVendor::IID, found);
  // The locator answers the general interface; a vendor without the data set one raises here.
  Ref<IQZDataSetOutputSocketDefVendor> defVendor =
      QueryInterfaceOrRaise<IQZDataSetOutputSocketDefVendor>(found);
  Ref<IQZDataSetOutputSocketDefBuilder> def =
      defVendor->GetDataSetOutputSocketDefFactory()->CreateDataSetOutputSocketDef();
  def->set_DefaultUsageTypeConfigurable(true);
  def->set_ValidUsageTypes(utAdjustable);
  def->set_StrictDataTypes(StrictDataTypes());
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name("DataSet");
  item->set_DisplayName("Data set");
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

}  // namespace qz
