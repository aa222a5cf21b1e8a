/*
 * Joins the variables of several inputs into one output set, with one optional output variable per
 * input variable. BuildOutputVariables gives each variable a key made from its input and its
 * position, and GetOutputValue splits that key to find the source value again. ExecuteEngine
 * copies no values; it only records in fActive which inputs are active, and inactive ones yield
 * cleared outputs. The vendor below sets up the sockets to accept such inactive inputs.
 */
#include "nodes/transform/conversion/union_variables.h"

#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_process.h"
#include "model/engines/dataset_engine.h"
#include "model/vendors/model_vendors.h"
#include "model/vendors/variable_vendors.h"

namespace qz {

namespace {

// Filled by RegisterUnionVariablesNode and handed back by FinalizeUnionVariablesNode to withdraw
// the same registration.
TQZRegisteredSingletonRegistration gUnionVariablesVendorReg;

}  // namespace

// ---------------------------------------------------------------------------------------
// The engine

void TQZUnionVariables::CheckInputPorts() {
  if (InputCount() > MaxInputPorts())
    CreateSenderErrorFmt(this, SUnionTooManyPorts, {MaxInputPorts()})->Raise();
}

void TQZUnionVariables::Verify() {
  TQZVariablesMultiInputModelComponentEngine::Verify();
  CheckInputPorts();
}

void TQZUnionVariables::BuildOutputVariables(IQZDeriveProxyVariableInfosBuilder* builder) {
  CheckInputPorts();
  for (int32_t i = 0; i < InputCount(); ++i) {
    Ref<IQZTuneVariables> variables = TuneVariables(i);
    const int32_t n = variables ? variables->get_Count() : 0;
    // Checked before any variable of this input is added. The position has to fit the low 20 bits
    // of the key, or it would be read back as part of the input number.
    if (n > MaxInputVariables())
      CreateSenderErrorFmt(this, SUnionTooManyVariables, {MaxInputVariables()})->Raise();
    for (int32_t j = 0; j < n; ++j) {
      Ref<IQZVariable> v = variables->VariableItemAt(j);
      builder->AddVariableUsage(static_cast<int32_t>(KeyOf(i, j)), v->get_Name(),
                                v->get_DisplayName(), v->get_DataType(), v->get_DefaultUsageType(),
                                prtOptional);
    }
  }
}

void TQZUnionVariables::GetOutputValue(IQZVariable* target, uint32_t key) {
  Ref<IQZEditableValue> value =
      Ref<IQZVariable>(target).As<IQZEditableVariable>()->GetEditableValue();
  // The upper 12 bits are the input and the lower 20 the variable's position: key 2097157 is 2 *
  // 1048576 + 5, so input 2, variable 5.
  const size_t input = key >> 20;
  const int32_t index = static_cast<int32_t>(key & 0xFFFFF);
  const std::vector<Ref<IQZTuneVariables>>& inputs = InputVariables();
  // The size tests come first because fActive is empty before a run and after ReleaseResults, and
  // may differ in length from the current inputs. Whatever cannot be resolved becomes a cleared
  // value, not an error.
  if (input >= fActive.size() || input >= inputs.size() || !fActive[input] || !inputs[input] ||
      index >= inputs[input]->get_Count()) {
    value->Clear();
    return;
  }
  Ref<IQZValue> source = inputs[input]->VariableItemAt(index)->get_Value();
  if (source->get_IsNull())
    value->Clear();
  else
    value->set_AsVariant(source->get_AsVariant());
}

void TQZUnionVariables::ExecuteEngine() {
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  if (process) process->StartProcess(1000);
  const std::vector<Ref<IQZTuneVariables>>& inputs = InputVariables();
  std::vector<uint8_t> active(inputs.size(), 0);
  bool any = false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    active[i] = inputs[i] && inputs[i]->get_Active() ? 1 : 0;
    any = any || active[i];
  }
  // Some inactive inputs are fine, but a run with none active fails. fActive is assigned only
  // after this check, so a failed run leaves the earlier flags as they were.
  if (!any) CreateSenderError(this, SUnionNoActiveInputs)->Raise();
  fActive = std::move(active);
  if (process) process->Complete({});
}

void TQZUnionVariables::ReleaseResults() {
  TQZVariablesMultiInputModelComponentEngine::ReleaseResults();
  // From here until the next successful run GetOutputValue clears every target.
  fActive.clear();
}

// ---------------------------------------------------------------------------------------
// The vendor

void TQZUnionVariablesEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZVariableModelComponentVendorGroup>());
}

Ref<IQZTuneVariablesVendor> TQZUnionVariablesEngineVendor::GetVariablesVendor() {
  // Each usage type is a bit at its enum value, so the set holds cutInfo and cutUsed.
  constexpr uint64_t bits = (uint64_t{1} << cutInfo) | (uint64_t{1} << cutUsed);
  return Ref<IQZTuneVariablesVendor>(
      FindTuneVariablesVendor(TQZContextUsageTypes::FromBits(bits), true).get());
}

void TQZUnionVariablesEngineVendor::SetupVariablesSocketDef(IQZTuneVariablesSocketDefBuilder* def,
                                                            int32_t index) {
  TQZVariablesMultiInputModelComponentEngineVendor::SetupVariablesSocketDef(def, index);
  def->set_Minor(true);
  def->set_AllowInactiveInput(true);
  // Socket 0 keeps the base setting; only those from index 1 on are set to multiple.
  if (index >= 1) QueryInterfaceOrRaise<IQZModelInputSocketDefBuilder>(def)->set_Multiple(true);
}

void TQZUnionVariablesEngineVendor::BuildSocketCouplerDefs(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDefItems* inputs,
    IQZModelOutputSocketDef* output) {
  // Only the first input socket is coupled with the output, so with no input there is nothing to
  // couple.
  if (!couplers || !inputs || !output || inputs->get_Count() == 0) return;
  Ref<IQZModelInputSocketDef> first =
      inputs->InputSocketDefItemAt(0)->get_SocketDef().As<IQZModelInputSocketDef>();
  engines::AddSocketCoupler(couplers, first.get(), output);
}

void RegisterUnionVariablesNode() {
  RegisterVendorClass<TQZUnionVariablesEngineVendor>(ModelComponentEngineVendors(),
                                                     gUnionVariablesVendorReg);
}

void FinalizeUnionVariablesNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gUnionVariablesVendorReg});
}

}  // namespace qz
