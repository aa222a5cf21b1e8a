// Helpers of the variables port tests: definitions made by the registered definition vendors,
// ports made by the port vendors the mapping locators hold for them (placed in the model's root
// scope and initialised), and open upstream variables.
//
//     TModelRootScope root;
//     root.Serve(ModelInputSocketDefVendors());
//     auto def =
//     NewInputDef<IQZTuneVariablesSocketDefBuilder>(IQZTuneVariablesSocketDefVendor::IID);
//     TPortOf<IQZModelInputSocket> port = NewInputPort(root, def.get());
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/base/interfaces.h"
#include "data/variables/variables.h"
#include "model/model_intf.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/testing/model_scope.h"
#include "model/testing/port_fixtures.h"

namespace qz::testing {

// A new definition of the registered definition vendor of that key, as I.
template <Interface I>
Ref<I> NewInputDef(const TGUID& vendorGuid) {
  Ref<IQZModelInputSocketDefVendor> vendor;
  ModelInputSocketDefVendorsLocator()->GetObject(vendorGuid, vendor);
  return QueryInterfaceOrRaise<I>(vendor->GetInputSocketDefFactory()->CreateBuilder());
}
template <Interface I>
Ref<I> NewOutputDef(const TGUID& vendorGuid) {
  Ref<IQZModelOutputSocketDefVendor> vendor;
  ModelOutputSocketDefVendorsLocator()->GetObject(vendorGuid, vendor);
  return QueryInterfaceOrRaise<I>(vendor->GetOutputSocketDefFactory()->CreateOutputSocketDef());
}

// A port of the definition's kind: made by the port vendor mapped under the definition vendor's
// GUID, its scope a child of the root, initialised with the definition (its access reference in
// access when given).
inline Ref<IQZModelInputSocket> NewInputPort(
    TModelRootScope& root, IUnknown* def,
    Ref<IQZModelInputSocketAccessReference>* access = nullptr) {
  Ref<IQZModelInputSocketDef> d = QueryInterfaceOrRaise<IQZModelInputSocketDef>(def);
  Ref<IQZModelInputSocket> port = NewInputPortFor(d.get());
  root.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope().get());
  Ref<IQZModelInputSocketAccessReference> a = port->Initialize(d.get(), false);
  if (access) *access = std::move(a);
  return port;
}
// An output port as NewInputPort makes one; its scope a child of parent when given (a scope
// under the root), else of the root.
inline Ref<IQZModelOutputSocket> NewOutputPort(
    TModelRootScope& root, IUnknown* def,
    Ref<IQZModelOutputSocketAccessReference>* access = nullptr,
    TQZInterfacesScope* parent = nullptr) {
  Ref<IQZModelOutputSocketDef> d = QueryInterfaceOrRaise<IQZModelOutputSocketDef>(def);
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(d.get());
  Ref<IQZInterfacesScope> scope =
      QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope();
  if (parent) {
    InitializeChildScope(parent, scope.get());
  } else {
    root.Place(scope.get());
  }
  Ref<IQZModelOutputSocketAccessReference> a = port->Initialize(d.get(), false);
  if (access) *access = std::move(a);
  return port;
}

// Variables of the given names and types (values set), then open when opened is true.
struct TVariableSpec {
  std::string_view Name;
  TQZDataType Type;
  Variant Value;
};
inline Owned<TQZVariables> NewVariables(const std::vector<TVariableSpec>& specs,
                                        bool opened = true) {
  Owned<TQZVariables> vars = NewOwned<TQZVariables>();
  vars->Edit();
  for (const TVariableSpec& s : specs) {
    TQZVariable* v = vars->Items()->AddVariable();
    v->SetName(s.Name);
    v->SetDataType(s.Type);
    v->SetValue(s.Value);
  }
  vars->Post();
  if (opened) {
    vars->Open();
    vars->FinishOpen(false);
  }
  return vars;
}

// A set as IQZVariables (through its editable interface: the class has two IQZVariables).
inline IQZVariables* Vars(const Owned<TQZVariables>& vars) {
  return static_cast<IQZEditableVariables*>(vars.get());
}

// The names of the variables, in order.
inline std::vector<std::string> NamesOf(IQZVariables* vars) {
  std::vector<std::string> names;
  Ref<IQZVariableItems> items = vars ? vars->get_Elements() : nullptr;
  for (int32_t i = 0; items && i < items->get_Count(); ++i) {
    names.push_back(items->VariableItemAt(i)->get_Name());
  }
  return names;
}

}  // namespace qz::testing
