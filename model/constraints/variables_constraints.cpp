#include "model/constraints/variables_constraints.h"

#include <string>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "data/table/derived_types.h"

namespace qz {

namespace {

// The tuned variables of the constraint's port, which must be a tune-variables port (the
// interface-cast error otherwise); nil once the port is gone or while it has none.
Ref<IQZTuneVariableItems> TunedVariablesOf(const TQZModelSocketConstraint* constraint) {
  Ref<IQZModelInputSocket> port = constraint->Socket();
  if (!port) return nullptr;
  Ref<IQZTuneVariables> variables =
      QueryInterfaceOrRaise<IQZTuneVariablesSocket>(port)->get_Variables();
  return variables ? variables->GetTuneElements() : nullptr;
}

std::string GuidText(const TGUID& guid) { return GuidToString(guid); }

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZComponentInputSocketConstraintDef

bool TQZComponentInputSocketConstraintDef::Verify(IUnknown* AObject,
                                                  TQZModelSocketConstraintMode /*AMode*/,
                                                  bool ARaise) {
  if (!AObject && SocketOptional()) return true;
  Ref<IQZModelComponent> component;
  if (AObject && Supports(AObject, component)) {
    Ref<IQZModelComponentEngine> engine = component->get_Engine();
    if (engine && Supports(engine.get(), fGuid)) return true;
    if (ARaise) CreateSenderErrorFmt(this, SInterfaceNotSupported, {GuidText(fGuid)})->Raise();
    return false;
  }
  if (ARaise) CreateSenderError(this, SIncompatibleSockets.Text())->Raise();
  return false;
}

void TQZComponentInputSocketConstraintDef::InitializeWithGuid(
    IQZModelInputSocketDefReference* ASocketDef, const TGUID& AGuid) {
  TQZModelSocketConstraintDef::Initialize(ASocketDef);
  fGuid = AGuid;
}

// ---------------------------------------------------------------------------------------
// Constraints

bool TQZTuneVariablesSocketConstraint::Verify(IUnknown* /*AObject*/,
                                              TQZModelSocketConstraintMode AMode, bool ARaise) {
  if (AMode != mscmActivate) return true;
  Ref<IQZTuneVariableItems> items = TunedVariablesOf(this);
  if (!items) return true;
  const TQZReviveOptions options = ARaise ? TQZReviveOptions{roCanRaiseError} : TQZReviveOptions{};
  const int32_t count = items->get_Count();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZTuneVariable> variable = items->TuneVariableItemAt(i);
    variable->UpdateSourceVariable(options);
    if (variable->get_SourceVariable()) continue;
    if (!variable->get_SourceVariableName().empty()) return false;
  }
  return true;
}

bool TQZTuneVariablesStatisticsSocketConstraint::Verify(IUnknown* /*AObject*/,
                                                        TQZModelSocketConstraintMode AMode,
                                                        bool ARaise) {
  if (AMode != mscmActivate) return true;
  Ref<IQZTuneVariableItems> items = TunedVariablesOf(this);
  if (!items) return true;
  const int32_t count = items->get_Count();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZTuneVariable> variable = items->TuneVariableItemAt(i);
    variable->UpdateSourceVariable(TQZReviveOptions{});
    Ref<IQZExtensions> extensions = variable->get_Extensions();
    Ref<IUnknown> found;
    if (!extensions ||
        !extensions->FindExtension(IQZStatisticConstraintsVariableExtension::IID, found)) {
      continue;
    }
    Ref<IQZStatisticConstraints> constraints =
        found.As<IQZStatisticConstraintsVariableExtension>()->get_StatisticConstraints();
    if (!constraints) continue;
    Ref<IQZValue> value = variable->get_Value();
    const Variant current = value ? value->get_AsVariant() : Variant::Null();
    if (constraints->IsValidValue(current)) continue;
    if (ARaise) {
      const std::string text = !value || value->get_IsNull() ? "NULL" : value->get_AsString();
      CreateSenderErrorFmt(this, SInputVariableValueMismatch, {text, variable->get_Name()})
          ->Raise();
    }
    return false;
  }
  return true;
}

bool TQZComponentInputSocketConstraint::Verify(IUnknown* AObject,
                                               TQZModelSocketConstraintMode AMode, bool ARaise) {
  if (!AObject) return true;
  Ref<IQZModelSocketConstraintDef> def = get_ConstraintDef();
  if (!def) CreateFieldNotInitializedError(this, "ConstraintDef")->Raise();
  return def->Verify(AObject, AMode, ARaise);
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// Tune variables, tune variables statistics, component input.
TQZRegisteredSingletonRegistration gDefRegs[3];
TQZRegisteredSingletonRegistration gConstraintRegs[3];

}  // namespace

void RegisterVariablesSocketConstraints() {
  TQZRegisteredVendorsList& defs = ModelSocketConstraintDefVendors();
  RegisterVendorClass<TQZTuneVariablesSocketConstraintDefVendor>(defs, gDefRegs[0]);
  RegisterVendorClass<TQZTuneVariablesStatisticsSocketConstraintDefVendor>(defs, gDefRegs[1]);
  RegisterVendorClass<TQZComponentInputSocketConstraintDefVendor>(defs, gDefRegs[2]);
  TQZRegisteredVendorsList& constraints = ModelSocketConstraintVendors();
  RegisterVendorClass<TQZTuneVariablesSocketConstraintVendor>(constraints, gConstraintRegs[0]);
  RegisterVendorClass<TQZTuneVariablesStatisticsSocketConstraintVendor>(constraints,
                                                                        gConstraintRegs[1]);
  RegisterVendorClass<TQZComponentInputSocketConstraintVendor>(constraints, gConstraintRegs[2]);
}

void FinalizeVariablesSocketConstraints() noexcept {
  // Out of both lists, and so out of the mapping locator too.
  auto withdraw = [](TQZRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) {
    try {
      list.RemoveRegistration(&reg);
    } catch (...) {
    }
    reg.Finalize();
  };
  for (TQZRegisteredSingletonRegistration& reg : gConstraintRegs) {
    withdraw(ModelSocketConstraintVendors(), reg);
  }
  for (TQZRegisteredSingletonRegistration& reg : gDefRegs) {
    withdraw(ModelSocketConstraintDefVendors(), reg);
  }
}

}  // namespace qz
