/*
 * Gives the vendors of the two replace nodes their palette groups, input settings and couplers,
 * and registers both kinds. While a column node's ports are built, the input at index 0 gets the
 * settings that carry the replacement tables, and the later inputs get common settings for
 * substitution columns. The couplers then tie the output and the column settings to the input
 * named "DataSource". Registration sets up the tables and node code before the vendors that create
 * such nodes, and finalizing runs the other way round.
 */
#include "nodes/transform/replace/replace_vendors.h"

#include "core/registry/vendors.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"

namespace qz {

namespace {

// Each handle is filled by RegisterVendorClass and handed back to WithdrawRegistrations in
// FinalizeReplaceNodes.
TQZRegisteredSingletonRegistration gColumnsVendorReg;
TQZRegisteredSingletonRegistration gVariablesVendorReg;

// The columns of a substitution table: unspecified, input (its value column), output (its
// replacement) and group (its information columns).
constexpr uint64_t kSubstitutionContexts = (uint64_t{1} << cutUnspecified) |
                                           (uint64_t{1} << cutInput) | (uint64_t{1} << cutOutput) |
                                           (uint64_t{1} << cutGroup);

}  // namespace

void TQZReplaceVariablesEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZVariableModelComponentVendorGroup>());
}

Ref<IQZTuneVariablesVendor> TQZReplaceVariablesEngineVendor::GetVariablesVendor() {
  return ReplaceTuneVariablesVendor();
}

void TQZReplaceColumnsEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZReformModelComponentVendorGroup>());
}

// Index 0 is the data to be replaced and returns early, so it stays a single input; any higher
// index is set up as a substitution table.
void TQZReplaceColumnsEngineVendor::SetupInputSocketDef(IQZTuneDataSourceSocketDefBuilder* def,
                                                        int32_t index) {
  if (index == 0) {
    def->set_ColumnDefsVendor(ReplaceTuneColumnsVendor().get());
    return;
  }
  Ref<IQZCommonTuneColumnDefsVendor> common =
      FindColumnDefsVendor(TQZContextUsageTypes::FromBits(kSubstitutionContexts), false);
  def->set_ColumnDefsVendor(static_cast<IQZTuneColumnDefsVendor*>(common.get()));
  def->set_Multiple(true);
  if (Ref<IQZModelMultipleSocketDefBuilder> multiple =
          Ref<IUnknown>(def).As<IQZModelMultipleSocketDefBuilder>())
    multiple->set_MinOccurs(0);
}

void TQZReplaceColumnsEngineVendor::BuildSocketCouplerDefs(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDefItems* inputs,
    IQZModelOutputSocketDef* output) {
  AddSocketCouplerDef(couplers, inputs, "DataSource", output);
}

void TQZReplaceColumnsEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // The base creates the input definitions, so the lookup by name below would find nothing if it
  // ran first.
  TQZMultiInputDataSourceEngineVendorOf::BuildDefinitions(inputs, outputs, couplers,
                                                          socketCouplers);
  // Without inputs or element couplers there is nothing to attach to, and the base's result stands
  // alone.
  if (!inputs || !couplers) return;
  Ref<IQZModelInputSocketDefItem> item = inputs->FindInputSocketDefItemByName("DataSource");
  if (Ref<IQZModelSocketDef> def = item ? item->get_SocketDef() : nullptr)
    AddColumnDefsCouplerDef(couplers, def.get());
}

void RegisterReplaceNodes() {
  RegisterReplaceTables();
  RegisterReplaceColumns();
  RegisterReplaceVariables();
  RegisterVendorClass<TQZReplaceColumnsEngineVendor>(ModelComponentEngineVendors(),
                                                     gColumnsVendorReg);
  RegisterVendorClass<TQZReplaceVariablesEngineVendor>(ModelComponentEngineVendors(),
                                                       gVariablesVendorReg);
}

void FinalizeReplaceNodes() noexcept {
  // The vendors go first, so that no kind can still be looked up in the registry while the code
  // behind it is being finalized.
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gVariablesVendorReg, &gColumnsVendorReg});
  FinalizeReplaceVariables();
  FinalizeReplaceColumns();
  FinalizeReplaceTables();
}

}  // namespace qz
