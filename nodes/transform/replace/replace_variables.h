// The replace-variables node ("Replace (variables)"): every input variable has a replacement
// table in its variable settings (TQZReplaceTuneVariableExtension); a variable whose table does
// something gets the derived output variable "<name>_Replace" with the replaced value (in place
// of the input variable by default). Variables hold variants, so the tables work with variant
// keys and results; there is no substitution table and no flag or deviation variable.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "model/engines/variables_engine.h"
#include "model/vendors/variable_def_extensions.h"
#include "model/vendors/variable_vendors.h"
#include "nodes/transform/replace/replace_table.h"
#include "nodes/transform/replace_intf.h"

namespace qz {

class TQZReplaceTuneVariableExtension
    : public TQZImplementsForwarding<TQZTuneVariableExtension,
                                     TQZForwards<IQZTuneVariableExtension>,
                                     IQZReplaceTuneVariableExtension>,
      private IQZReplaceTableOwner {
  QZ_CLASS(TQZReplaceTuneVariableExtension, TQZTuneVariableExtension)
  QZ_PUBLISHED(TQZReplaceTuneVariableExtension)

 public:
  TQZReplaceTuneVariableExtension();
  // The refresh of the variable settings: the other replacement takes the variable's type, and
  // a later change of that type marks the table's values as waiting for conversion.
  void PrepareDefaults() override;
  // 3 while the table does something, else 0.
  uint8_t GetTuneState() override;
  Ref<IQZReplaceTable> get_ReplaceTable() override;
  TQZReplaceTable* Table() const noexcept { return fTable; }
  void LoadTable(IQZConfigReaderElement* parent);
  void SaveTable(IQZConfigWriterElement* parent);

 protected:
  void DoDispose() override;

 private:
  void Changed() override { NotifyOwner(); }
  TQZSharedLocaleSettingsRef GetLocaleSettings() override { return fLocale.Settings(); }
  bool GetInputDataType(TQZDataType& type) override;
  bool GetOutputDataType(TQZDataType& type) override;
  std::string GetOwnerName() override;
  bool GetVariantOnly() override { return true; }
  // The variable's data type changed.
  void VariableTypeChanged();

  TQZReplaceOwnerLocale fLocale;                       // of the variable, renewed on refresh
  TQZReplaceTable* fTable = nullptr;                   // contained
  Ref<IQZDelegateConnectionCookie> fTypeChangeCookie;  // on the variable's OnDataTypeChange
};

// The replacement table of a variable's settings (nil when it has none).
TQZReplaceTable* ReplaceTableOfVariable(IQZVariableInfo* variable);

// The variable settings of the node's input: every variable gets the replace extension;
// context usage types unspecified and used, not configurable.
class TQZReplaceTuneVariablesVendor : public TQZCommonTuneVariablesVendor {
  QZ_CLASS(TQZReplaceTuneVariablesVendor, TQZCommonTuneVariablesVendor)

 public:
  using TQZCommonTuneVariablesVendor::TQZCommonTuneVariablesVendor;
  Ref<IQZExtensionVendor> get_ExtensionVendor() override;
};
Ref<IQZTuneVariablesVendor> ReplaceTuneVariablesVendor();

class TQZReplaceVariables
    : public TQZImplementsForwarding<TQZVariablesModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>, IQZReplaceVariables> {
  QZ_CLASS(TQZReplaceVariables, TQZVariablesModelComponentEngine)

 public:
  using TQZForward::TQZForward;
  // Prepares every table (their data-type updates first); outside a run they are unprepared
  // again.
  void Verify() override;

  Ref<IQZTuneVariables> get_Variables() override { return get_TuneVariables(); }
  void UpdateDataTypes() override;

 protected:
  void DeriveProxyVariable(IQZDeriveProxyVariableInfoItemBuilder* item) override;
  void GetDerivedVariableValue(IQZVariable* variable, int32_t token) override;
  void ExecuteEngine() override;
  void ReleaseResults() override;

 private:
  void PrepareTables(bool keep);
  // The replaced value of variable token read outside a run's results: through the table a run
  // keeps prepared, or else through a prepared copy of it.
  Variant ValueAside(int32_t token);
  // The replaced value of input variable index through table, prepared (Null when null; the
  // value itself without a table); the variables active.
  static Variant ReplacedValue(IQZTuneVariables* variables, int32_t index,
                               const TQZReplaceTable* table);

  std::mutex fResultsLock;
  std::vector<Variant> fResults;  // of the last run, by token
  bool fHasResults = false;
  // Held while the tables are prepared or unprepared, while a run computes its values through
  // them and while a value is read through a table a run keeps prepared; recursive, as the
  // notification of a conversion during a preparation may read a value again.
  std::recursive_mutex fTablesLock;
};

void RegisterReplaceVariables();
void FinalizeReplaceVariables() noexcept;

}  // namespace qz
