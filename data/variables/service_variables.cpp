/*
 * Builds sets of named texts and lets each set answer one extra interface chosen by its kind.
 * InitializeKind fixes the kind, and from then on DoQueryInterface answers that kind's marker.
 * FillSystemVariables marks a set as svkSystem if needed, then adds one variable per environment
 * entry between Edit and Post. A failed addition removes its own variable, and a failed fill still
 * closes the editing.
 */
#include "data/variables/service_variables.h"

#include "core/errors/except_utils.h"
#include "data/variables/system_environment.h"

namespace qz {

void TQZServiceVariables::InitializeKind(TQZServiceVariablesKind kind) {
  if (fInitialized) RaiseError(SServiceVariablesAlreadyInitialized);
  fServiceKind = kind;
  fInitialized = true;
}

TQZServiceVariable* TQZServiceVariables::AddServiceVariable(std::string_view name,
                                                            std::string_view text) {
  TQZVariableItems* items = Items();
  // The cast holds because ItemsClass selects a list whose items are TQZServiceVariable; a
  // subclass that changes the list must keep this.
  auto* variable = static_cast<TQZServiceVariable*>(items->AddVariable());
  try {
    // Inside the editing bracket the list takes a repeated name until Post; a service
    // variable refuses it at once.
    if (items->FindVariable(name))
      CreateSenderErrorFmt(items, SItemNameExists, {variable->ItemTypeName(), std::string(name)})
          ->Raise();
    variable->SetName(name);
    variable->SetDataType(dtString);
    variable->SetAsString(text);
  } catch (...) {
    // The variable joined the list before its name was checked, so a failure has to take it out
    // again.
    items->Delete(variable->GetIndex());
    throw;
  }
  return variable;
}

const TGUID* TQZServiceVariables::MarkerInterfaceOf(TQZServiceVariablesKind kind) noexcept {
  switch (kind) {
    case svkSystem:
      return &IQZSystemVariables::IID;
    case svkToken:
      return &IQZTokenVariables::IID;
    case svkSession:
      return &IQZSessionVariables::IID;
    case svkPackage:
      return &IQZPackageVariables::IID;
    case svkPackageCustom:
      return nullptr;
  }
  return nullptr;
}

HRESULT TQZServiceVariables::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  // An unmarked set must stop here: its kind field already reads svkSystem, and it would otherwise
  // answer the system marker.
  if (hr == S_OK || !fInitialized) return hr;
  const TGUID* marker = MarkerInterfaceOf(fServiceKind);
  if (!marker || *marker != iid) return hr;
  IQZServiceVariables* intf = this;
  // The caller receives its own reference, as QueryInterface requires.
  intf->AddRef();
  *obj = intf;
  return S_OK;
}

void FillSystemVariables(TQZServiceVariables& vars, const std::vector<std::string>& environment,
                         const std::vector<std::string>& allowList, std::string_view productVersion,
                         std::string_view productEdition) {
  // A set of another kind also goes to InitializeKind, which raises before editing starts and so
  // leaves the set as it was.
  if (!vars.Initialized() || vars.ServiceKind() != svkSystem) vars.InitializeKind(svkSystem);
  const std::vector<TQZEnvironmentEntry> entries =
      SystemEnvironmentEntries(environment, allowList, productVersion, productEdition);
  vars.Edit();
  try {
    for (const TQZEnvironmentEntry& entry : entries)
      vars.AddServiceVariable(entry.Name, entry.Value);
  } catch (...) {
    // The failure of the fill is the one reported, not one of closing the editing.
    try {
      vars.Post();
    } catch (...) {
    }
    throw;
  }
  vars.Post();
}

void FillSystemVariables(TQZServiceVariables& vars, const std::vector<std::string>& allowList,
                         std::string_view productVersion, std::string_view productEdition) {
  FillSystemVariables(vars, ProcessEnvironment(), allowList, productVersion, productEdition);
}

}  // namespace qz
