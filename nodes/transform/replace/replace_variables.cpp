/*
 * Replaces the values of tuned variables through a table attached to each variable as an
 * extension, and offers the outcome as derived variables. The extension owns its table, loads and
 * saves it, and keeps it in step with the variable's data type. The engine prepares the tables,
 * computes one value per variable during a run and keeps those values for later reads; a read that
 * finds none kept computes its value on the spot. Tables and kept results have separate locks, and
 * no method here takes one while holding the other. The vendor must be registered before the
 * extension vendor is asked for.
 */
#include "nodes/transform/replace/replace_variables.h"

#include <mutex>
#include <vector>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/registry/vendors.h"
#include "core/threads/execution_context.h"
#include "core/values/enum_registry.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gExtensionVendorReg;

class TQZReplaceTuneVariableExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZReplaceTuneVariableExtensionVendor, IQZTuneVariableExtensionFactory,
          IQZReplaceTuneVariableExtension, TQZReplaceTuneVariableExtension> {
  QZ_CLASS(TQZReplaceTuneVariableExtensionVendor, TQZExtensionVendor)
};

// The order follows TQZReplaceMode: rmNone, rmTable, rmSource. A mode added or moved there needs
// the same change here.
constexpr std::string_view kReplaceModeCaptions[] = {"Leave unchanged", "Manual input",
                                                     "Substitution table"};

}  // namespace

// ---------------------------------------------------------------------------------------
// The variable extension

TQZReplaceTuneVariableExtension::TQZReplaceTuneVariableExtension()
    : fTable(New<TQZReplaceTable>(GetUnknownEntry(), static_cast<IQZReplaceTableOwner*>(this))) {}

// The subscription goes first, so no type change is reported to an object being torn down. The
// exchange empties fTable before Free runs, so a method called during the release sees null and
// takes its no-table branch.
void TQZReplaceTuneVariableExtension::DoDispose() {
  UnadviseCookie(fTypeChangeCookie, true);
  if (TQZReplaceTable* t = std::exchange(fTable, nullptr)) t->Free();
  TQZImplements::DoDispose();
}

Ref<IQZReplaceTable> TQZReplaceTuneVariableExtension::get_ReplaceTable() {
  return fTable ? Ref<IQZReplaceTable>(static_cast<IQZReplaceTable*>(fTable)) : nullptr;
}

// Without a variable the result is false and type keeps the caller's value, so callers must test
// the result or set type beforehand.
bool TQZReplaceTuneVariableExtension::GetInputDataType(TQZDataType& type) {
  Ref<IQZTuneVariable> variable = GetTuneVariableValue();
  if (!variable) return false;
  type = variable->get_DataType();
  return true;
}

// The table's own output type wins; dtNone there means it sets none, and the input type passes
// through.
bool TQZReplaceTuneVariableExtension::GetOutputDataType(TQZDataType& type) {
  if (!GetInputDataType(type)) return false;
  if (fTable && fTable->get_OutputDataType() != dtNone) type = fTable->get_OutputDataType();
  return true;
}

std::string TQZReplaceTuneVariableExtension::GetOwnerName() {
  Ref<IQZTuneVariable> variable = GetTuneVariableValue();
  return variable ? variable->get_DisplayName() : std::string();
}

uint8_t TQZReplaceTuneVariableExtension::GetTuneState() {
  return fTable && fTable->get_ReplaceMode() != rmNone ? 3 : 0;
}

// Brings the table in line with its current owner: locale first, then the cleared change mark,
// then conversion to the variable's type. The conversion is skipped while that type is unknown or
// dtNone.
void TQZReplaceTuneVariableExtension::PrepareDefaults() {
  if (!fTable) return;
  const Ref<IUnknown>& access = OwnerReference();
  Ref<IQZVariableInfoAccessReference> variable =
      access ? access.As<IQZVariableInfoAccessReference>() : nullptr;
  Ref<IUnknown> scope = variable ? variable->GetScope() : nullptr;
  fLocale.Renew(scope ? scope.As<IQZInterfacesScope>().get() : nullptr);
  fTable->ApplyLocaleSettings();
  fTable->SetDataTypeChanged(false);
  TQZDataType type = dtNone;
  if (GetInputDataType(type) && type != dtNone) fTable->ConvertOtherTo(type);
  // Dropping the old subscription first lets this method run repeatedly: fTypeChangeCookie holds
  // one subscription, and the owner may differ from last time.
  UnadviseCookie(fTypeChangeCookie, true);
  const Ref<IUnknown>& reference = OwnerReference();
  if (Ref<IQZVariableAccessReference> owner =
          reference ? reference.As<IQZVariableAccessReference>() : nullptr)
    AdviseMethod(owner->GetOnDataTypeChange().get(),
                 MakeNotifyMethod<&TQZReplaceTuneVariableExtension::VariableTypeChanged>(this),
                 fTypeChangeCookie);
}

// Only marks the change; the conversion itself waits for the next PrepareDefaults, which also
// clears the mark.
void TQZReplaceTuneVariableExtension::VariableTypeChanged() {
  if (fTable) fTable->SetDataTypeChanged(true);
}

// A configuration without the element clears the table, so settings from before the load don't
// survive it.
void TQZReplaceTuneVariableExtension::LoadTable(IQZConfigReaderElement* parent) {
  if (!fTable) return;
  if (parent->GetReaderElements()->FindReader("ReplaceTable"))
    parent->ReadObject("ReplaceTable", static_cast<IQZConfigPersist*>(fTable));
  else
    fTable->Clear();
}

void TQZReplaceTuneVariableExtension::SaveTable(IQZConfigWriterElement* parent) {
  if (fTable) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fTable), "ReplaceTable");
}

QZ_PUBLISHED_PROPERTIES(TQZReplaceTuneVariableExtension,
                        ChildElement<&TQZReplaceTuneVariableExtension::LoadTable,
                                     &TQZReplaceTuneVariableExtension::SaveTable>(
                            "ReplaceTable", &TQZReplaceTable::PublishedSchemeType, false, true)
                            .Caption("Таблица замен"))

TQZReplaceTable* ReplaceTableOfVariable(IQZVariableInfo* variable) {
  // The returned pointer is borrowed: the extension frees the table in its DoDispose, so callers
  // must neither free it nor keep it beyond the extension. An extension implemented by another
  // class fails the cast and counts as no table.
  Ref<IUnknown> found;
  if (!FindVariableInfoExtension(variable, IQZReplaceTuneVariableExtension::IID, found))
    return nullptr;
  auto* ext = dynamic_cast<TQZReplaceTuneVariableExtension*>(InterfaceToObject(found.get()));
  return ext ? ext->Table() : nullptr;
}

Ref<IQZExtensionVendor> TQZReplaceTuneVariablesVendor::get_ExtensionVendor() {
  return RegisteredInstanceAs<IQZExtensionVendor>(gExtensionVendorReg);
}

Ref<IQZTuneVariablesVendor> ReplaceTuneVariablesVendor() {
  // Each usage type sets the bit at its own enum value, so values 0 and 3 would give binary 1001.
  // The 64-bit one keeps the shift valid for values above 30.
  constexpr uint64_t bits = (uint64_t{1} << cutUnspecified) | (uint64_t{1} << cutUsed);
  return Ref<IQZTuneVariablesVendor>(FindTuneVariablesVendorOf<TQZReplaceTuneVariablesVendor>(
                                         TQZContextUsageTypes::FromBits(bits), false)
                                         .get());
}

// ---------------------------------------------------------------------------------------
// The engine

void TQZReplaceVariables::PrepareTables(bool keep) {
  // ExecuteEngine calls this with fTablesLock already held by the same thread, so the lock has to
  // be re-entrant.
  std::lock_guard tables(fTablesLock);
  Ref<IQZTuneVariables> variables = get_TuneVariables();
  for (int32_t i = 0; variables && i < variables->get_Count(); ++i) {
    TQZReplaceTable* table = ReplaceTableOfVariable(variables->TuneVariableAt(i).get());
    if (!table) continue;
    table->UpdateDataTypes(true);
    table->Prepare(nullptr);
    // With keep false the preparation serves only to raise the errors of the settings. An
    // exception from Prepare ends the loop, leaving the later tables as they were.
    if (!keep) table->Unprepare();
  }
}

void TQZReplaceVariables::Verify() {
  TQZVariablesModelComponentEngine::Verify();
  // Within an execution context the tables stay prepared for use; otherwise they are released
  // again after the check.
  PrepareTables(GetExecutionContext() != nullptr);
}

void TQZReplaceVariables::ExecuteEngine() {
  // The input variables are active during the run only: the replaced values are computed now
  // and answered when the output's variables are read later. The tables stay locked from their
  // preparation to the last value, so that a check at the same time prepares them again only
  // after.
  std::vector<Variant> results;
  {
    std::lock_guard tables(fTablesLock);
    PrepareTables(true);
    Ref<IQZTuneVariables> variables = get_TuneVariables();
    // Variables without a table get an entry too, because the position is the token used for
    // reading. With three variables and a table only on the second, there are still three entries,
    // and token 2 finds the third.
    for (int32_t i = 0; variables && i < variables->get_Count(); ++i)
      results.push_back(ReplacedValue(variables.get(), i,
                                      ReplaceTableOfVariable(variables->TuneVariableAt(i).get())));
  }
  // Results are swapped in only once all are computed, so an exception above leaves the previous
  // ones in place.
  std::lock_guard guard(fResultsLock);
  fResults = std::move(results);
  fHasResults = true;
}

void TQZReplaceVariables::ReleaseResults() {
  TQZVariablesModelComponentEngine::ReleaseResults();
  {
    // The inner scope releases the results lock before the tables lock is taken. From here on
    // reads go through ValueAside.
    std::lock_guard guard(fResultsLock);
    fResults.clear();
    fHasResults = false;
  }
  std::lock_guard tables(fTablesLock);
  Ref<IQZTuneVariables> variables = get_TuneVariables();
  for (int32_t i = 0; variables && i < variables->get_Count(); ++i)
    if (TQZReplaceTable* table = ReplaceTableOfVariable(variables->TuneVariableAt(i).get()))
      table->Unprepare();
}

// Without a table the key comes back unchanged, so 5 stays 5. With one, a false answer from
// Replace gives Null whatever the result cell holds, and an empty value also becomes Null. The
// table must be prepared by the caller.
Variant TQZReplaceVariables::ReplacedValue(IQZTuneVariables* variables, int32_t index,
                                           const TQZReplaceTable* table) {
  TQZReplaceCell key, result;
  key.SetVariant(variables->Values(index));
  TQZReplaceRequest request{&key, &result};
  const bool notNull = table && table->Replace(request);
  if (!table) result = key;
  const Variant v = result.ToVariant(table ? table->ResultType() : dtVariant);
  if (!(notNull || !table) || v.IsNullOrEmpty()) return Variant::Null();
  return v;
}

void TQZReplaceVariables::UpdateDataTypes() {
  Ref<IQZTuneVariables> variables = get_TuneVariables();
  for (int32_t i = 0; variables && i < variables->get_Count(); ++i)
    if (TQZReplaceTable* table = ReplaceTableOfVariable(variables->TuneVariableAt(i).get()))
      table->UpdateDataTypes(false);
}

void TQZReplaceVariables::DeriveProxyVariable(IQZDeriveProxyVariableInfoItemBuilder* item) {
  Ref<IQZVariableInfo> source = item->get_Source();
  TQZReplaceTable* table = ReplaceTableOfVariable(source.get());
  // The source may not carry the extension itself, so the tuned variable of the same name is tried
  // next. No table, or mode rmNone, adds no derived variable.
  if (!table) {
    Ref<IQZTuneVariables> variables = get_TuneVariables();
    Ref<IQZTuneVariable> tuned =
        variables ? variables->GetTuneElements()->FindTuneVariable(source->get_Name()) : nullptr;
    table = ReplaceTableOfVariable(tuned.get());
  }
  if (!table || table->get_ReplaceMode() == rmNone) return;
  item->AddVariableTypeDisplay(source->get_Index(),
                               table->GetResultDataType(source->get_DataType()), "_Replace",
                               " Replace");
}

Variant TQZReplaceVariables::ValueAside(int32_t token) {
  // A read waits here while a run holds the tables, so it doesn't meet a half-prepared table.
  std::lock_guard tables(fTablesLock);
  Ref<IQZTuneVariables> variables = get_TuneVariables();
  if (!variables || token < 0 || token >= variables->get_Count()) return Variant::Null();
  TQZReplaceTable* table = ReplaceTableOfVariable(variables->TuneVariableAt(token).get());
  // A prepared table can be used directly, and a missing one needs no preparation. The copy below
  // needs the original's owner, so a table without one is also used as it is.
  if (!table || table->Prepared() || !table->Owner())
    return ReplacedValue(variables.get(), token, table);
  // The table as its settings are now, prepared as a copy: the table itself, its settings and
  // its marks stay as they are (a read changes nothing), and a table that does not prepare (its
  // errors are the check's) answers Null.
  TQZReplaceTableCopyOwner owner(table->Owner());
  // The copy is declared after its owner and is therefore destroyed before it; swapping the two
  // would leave the copy with a dangling owner.
  Owned<TQZReplaceTable> copy = NewOwned<TQZReplaceTable>(nullptr, &owner);
  copy->CopySettingsOf(*table);
  try {
    copy->UpdateDataTypes(true);
    copy->Prepare(nullptr);
  } catch (const EAbort&) {
    // This handler must stay ahead of the catch-all, or an abort would be answered as Null instead
    // of reaching the caller.
    throw;
  } catch (...) {
    return Variant::Null();
  }
  return ReplacedValue(variables.get(), token, copy.get());
}

void TQZReplaceVariables::GetDerivedVariableValue(IQZVariable* variable, int32_t token) {
  Ref<IQZEditableVariable> editable = Ref<IQZVariable>(variable).As<IQZEditableVariable>();
  if (!editable) return;
  Ref<IQZEditableValue> value = editable->GetEditableValue();
  Variant v;
  bool kept = false;
  {
    std::lock_guard guard(fResultsLock);
    if (fHasResults && token >= 0 && static_cast<size_t>(token) < fResults.size()) {
      v = fResults[static_cast<size_t>(token)];
      kept = true;
    }
  }
  // The flag decides, not the value: a kept Null is a valid result and must not be computed again.
  // The results lock is already released, since ValueAside may wait long for the tables.
  if (!kept) v = ValueAside(token);
  if (v.IsNullOrEmpty())
    value->Clear();
  else
    value->set_AsVariant(v);
}

void RegisterReplaceVariables() {
  RegisterEnumDescriptions(EnumInfoOf<TQZReplaceMode>(), "Replacement Method",
                           kReplaceModeCaptions);
  RegisterPublishedClasses<TQZReplaceTuneVariableExtension>();
  RegisterVendorClass<TQZReplaceTuneVariableExtensionVendor>(ExtensionVendors(),
                                                             gExtensionVendorReg);
}

// Undoes the registration in reverse order, so the vendor is withdrawn before the class types and
// enum captions go. The exception is swallowed because the function is noexcept and the enum
// descriptions must still be removed.
void FinalizeReplaceVariables() noexcept {
  WithdrawRegistrations(ExtensionVendors(), {&gExtensionVendorReg});
  try {
    ReleasePublishedClassTypes<TQZReplaceTuneVariableExtension>();
  } catch (...) {
  }
  UnregisterEnumDescriptions(EnumInfoOf<TQZReplaceMode>());
}

}  // namespace qz
