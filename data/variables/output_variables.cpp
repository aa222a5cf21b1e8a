/*
 * Implements workflow output variables, their collection and the weak-style access references
 * through which others reach them, and reconnects stored mappings to their source variables. The
 * collection keeps its vendor in two forms, one in the base class and one with the output
 * interface, and a variable asks the latter whether its default usage may be configured. An access
 * reference looks up its variable on each call and does nothing, or returns null, once the
 * variable is gone. Restoring a mapping finds the source by name, checks its type and then
 * connects, records a failure or raises, as the options say.
 */
#include "data/variables/output_variables.h"

#include <string>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/table/item_infos.h"
#include "data/table/output_column_defs.h"
#include "data/variables/variable_extensions.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZOutputVariable

TQZOutputVariableItems* TQZOutputVariable::OutputItems() const noexcept {
  // Null when the variable is in no collection or in one of another class, so callers must check
  // it.
  return dynamic_cast<TQZOutputVariableItems*>(VariableInfos());
}

// Custom and pattern variables are always stored. Others are stored only for extensions beside the
// mapping: a count of 1 gives false, and a count of 2 gives true only if the list reports stored
// data.
bool TQZOutputVariable::StoreItem() const {
  const TQZItemOriginType origin = OriginType();
  if (origin == iotCustom || origin == iotPattern) return true;
  auto* self = const_cast<TQZOutputVariable*>(this);
  Ref<IQZExtensions> list = self->GetExtensions();
  if (list->get_Count() == 0) return false;
  // The mapping extension must be there; only what the variable carries beside it, with
  // settings to store, is saved.
  VariableMappingExtensionOf(VariableInfoIntf(self));
  if (list->get_Count() <= 1) return false;
  auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get()));
  return extensions && extensions->HasStoredData();
}

void TQZOutputVariable::AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) {
  TQZVariable::AssignVariableInfo(source, resetUsage);
  AssignChainedExtensions(source, 1);
}

void TQZOutputVariable::ExtensionsCreated() {
  TQZVariable::ExtensionsCreated();
  Ref<IQZExtensions> list = GetExtensions();
  if (auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get())))
    extensions->SetStoreAll(false);
}

Ref<IQZOutputVariableAccessReference> TQZOutputVariable::GetOutputAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZOutputVariableAccessReference>(this);
  // The static cast relies on the reference being of the class named in the line above; a null
  // reference is passed on as null.
  return r ? Ref<IQZOutputVariableAccessReference>(
                 static_cast<IQZOutputVariableAccessReference*>(r.get()))
           : nullptr;
}

Ref<IQZEditableVariableAccessReference> TQZOutputVariable::GetEditableAccessReference() {
  // The editable reference is the output reference seen through another interface, so both getters
  // lead to the same object.
  Ref<IQZOutputVariableAccessReference> r = GetOutputAccessReference();
  return r ? Ref<IQZEditableVariableAccessReference>(r.get()) : nullptr;
}

void TQZOutputVariable::AssignOutputDefaultUsageType(IQZVariableInfo* source, bool notify) {
  // Outside a collection there is no vendor to declare the default usage configurable: the
  // source's is taken.
  TQZOutputVariableItems* items = OutputItems();
  IQZOutputVariablesVendor* vendor = items ? items->OutputVendor() : nullptr;
  const bool configurable = vendor && vendor->get_DefaultUsageTypeConfigurable();
  AssignDefaultUsageType(source, notify, configurable);
}

// ---------------------------------------------------------------------------------------
// TQZOutputVariableItems

void TQZOutputVariableItems::SetVendor(IQZVariableInfosVendor* vendor) {
  Ref<IQZVariablesVendor> v = vendor ? Ref<IUnknown>(vendor).As<IQZVariablesVendor>() : nullptr;
  SetVariablesVendor(v.get());
}

void TQZOutputVariableItems::SetVariablesVendor(IQZVariablesVendor* vendor) {
  Ref<IQZOutputVariablesVendor> output =
      vendor ? Ref<IUnknown>(vendor).As<IQZOutputVariablesVendor>() : nullptr;
  // The base class gets the same vendor as fOutputVendor. The move comes after this call because
  // it would empty the local reference that the call still reads.
  TQZVariableItems::SetVariablesVendor(output.get());
  fOutputVendor = std::move(output);
}

void TQZOutputVariableItems::DoDispose() {
  fOutputVendor = nullptr;
  TQZVariableItems::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZOutputVariableAccessReference

TQZOutputVariable* TQZOutputVariableAccessReference::LiveVariable(Ref<IUnknown>& hold) {
  // The caller's hold keeps the target alive while the raw pointer is in use, so it must be
  // declared outside the block that uses the variable. A dead target or one of another class gives
  // null.
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<TQZOutputVariable*>(object);
}

Ref<IUnknown> TQZOutputVariableAccessReference::GetScope() {
  Ref<IUnknown> hold;
  TQZOutputVariable* variable = LiveVariable(hold);
  return CollectionOwnerScope(variable ? variable->NamedCollection() : nullptr);
}

void TQZOutputVariableAccessReference::NotifyChanged() {
  Ref<IUnknown> hold;
  if (TQZOutputVariable* variable = LiveVariable(hold)) variable->Changed(false);
}

Ref<IQZNotifyDelegateConnectionPoint> TQZOutputVariableAccessReference::GetOnDataTypeChange() {
  Ref<IUnknown> hold;
  TQZOutputVariable* variable = LiveVariable(hold);
  return variable ? variable->OnDataTypeChange() : nullptr;
}

void TQZOutputVariableAccessReference::AssignVariableInfo(IQZVariableInfo* source,
                                                          bool resetUsage) {
  Ref<IUnknown> hold;
  if (TQZOutputVariable* variable = LiveVariable(hold))
    variable->AssignVariableInfo(source, resetUsage);
}

void TQZOutputVariableAccessReference::AssignDefaultUsageType(IQZVariableInfo* source,
                                                              bool notify) {
  Ref<IUnknown> hold;
  if (TQZOutputVariable* variable = LiveVariable(hold))
    variable->AssignOutputDefaultUsageType(source, notify);
}

Ref<IQZChainedExtensionsAccess> TQZOutputVariableAccessReference::GetChainedExtensionHelper() {
  Ref<IUnknown> hold;
  TQZOutputVariable* variable = LiveVariable(hold);
  return variable ? CreateChainedExtensionHelper(variable->GetExtensions().get()) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Restoring a stored mapping

void ResolveOutputMappingSource(const TQZObject* sender, IQZVariableInfos* sourceInfos,
                                IQZVariableInfo* variable, TQZReviveOptions options, bool& failed) {
  Ref<IQZOutputVariableMappingExtension> extension = OutputVariableMappingExtensionOf(variable);
  Ref<IQZOutputVariableMapping> mapping = extension->GetOutputMapping();
  // The name is copied before the mapping may be cleared below, so the error message can still
  // give it.
  const std::string sourceName = mapping->get_SourceName();
  // A mapping without a source name has nothing to restore and does not count as a failure.
  if (sourceName.empty()) return;
  Ref<IQZVariableInfo> source = sourceInfos ? sourceInfos->FindVariableInfo(sourceName) : nullptr;
  // A source that exists but has an unsuitable type is treated like a missing one; only the
  // message differs.
  if (source && DerivedTypesPass(variable->get_DataType(), source->get_DataType(), false)) {
    mapping->SetSourceEx(source.get(), 3);
    return;
  }
  const bool raise = options.Contains(roCanRaiseError);
  // The flag is set but never cleared here, so one flag can gather the result of several variables
  // if the caller starts it at false. When raising is allowed it stays untouched.
  if (!raise) failed = true;
  // The source is dropped before any error is raised, so the mapping is cleared in both modes.
  // Without this option it is left as it was.
  if (options.Contains(roKillUnrestored)) mapping->SetSource(nullptr, 0);
  if (!raise) return;
  if (source)
    CreateSenderErrorFmt(sender, SVariableTypeNotCompatible,
                         {variable->get_Name(), source->get_Name()})
        ->Raise();
  CreateSenderErrorFmt(sender, SSourceVariableNotFound, {sourceName, variable->get_Name()})
      ->Raise();
}

}  // namespace qz
