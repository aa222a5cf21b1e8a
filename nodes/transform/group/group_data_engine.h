// The group node ("Grouping", Transformation): one output row per distinct combination of the
// dimension columns' values (columns of usage "group"), in order of first appearance or sorted,
// with the aggregates of the fact columns (usage "value") that each fact's settings ask for.
// The grouping itself is the table model's group data set; this engine configures it, names
// the output columns ("X_Sum" captioned "X|Sum" ...) and reads them out.
//
// The per-column settings (TQZGroupDataColumnDefExtension) are shared with the node that turns
// a table into variables.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/text/locale_settings.h"
#include "data/table/group_data_set.h"
#include "data/table/group_parallel.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engines_intf_forward.h"
#include "model/vendors/column_extensions.h"
#include "model/vendors/column_vendors.h"
#include "nodes/transform/group_intf.h"

namespace qz {

inline constexpr std::string_view kGroupDataCaption = "Grouping";
inline constexpr TQZMessage<0> SNoColumnsForProcessing = "No columns for processing specified";
inline constexpr TQZMessage<1> SNoFactFunctions =
    "At least one aggregation option for \"%s\" fact must be specified";

class TQZGroupDataColumnDefExtension
    : public TQZImplementsForwarding<TQZTuneColumnDefExtension,
                                     TQZForwards<IQZTuneColumnDefExtension>,
                                     IQZGroupDataColumnDefExtension> {
  QZ_CLASS(TQZGroupDataColumnDefExtension, TQZTuneColumnDefExtension)
  QZ_PUBLISHED(TQZGroupDataColumnDefExtension)

 public:
  TQZGroupDataFunctions get_GroupFunctions() override { return GetGroupFunctions(); }
  int32_t get_Order() override { return GetOrder(); }
  std::string get_Separator() override { return GetSeparator(); }
  bool get_UniqueOnly() override { return GetUniqueOnly(); }
  bool get_Sort() override { return GetSort(); }
  TQZSortDirection get_SortDirection() override { return GetSortDirection(); }
  std::string get_Wrapper() override { return GetWrapper(); }
  void set_GroupFunctions(TQZGroupDataFunctions v) override { SetGroupFunctions(v); }
  void set_Order(int32_t v) override { SetOrder(v); }
  void set_Separator(std::string_view v) override { SetSeparator(std::string(v)); }
  void set_UniqueOnly(bool v) override { SetUniqueOnly(v); }
  void set_Sort(bool v) override { SetSort(v); }
  void set_SortDirection(TQZSortDirection v) override { SetSortDirection(v); }
  void set_Wrapper(std::string_view v) override { SetWrapper(std::string(v)); }

  TQZGroupDataFunctions GetGroupFunctions() const;
  int32_t GetOrder() const;
  std::string GetSeparator() const;
  bool GetUniqueOnly() const;
  bool GetSort() const;
  TQZSortDirection GetSortDirection() const;
  std::string GetWrapper() const;
  // Each stores a changed value and signals the extension's change.
  void SetGroupFunctions(TQZGroupDataFunctions value);
  void SetOrder(int32_t value);
  void SetSeparator(std::string value);
  void SetUniqueOnly(bool value);
  void SetSort(bool value);
  void SetSortDirection(TQZSortDirection value);
  void SetWrapper(std::string value);
  // The List keys are stored only while List is chosen.
  bool StoresConcat() const { return GetGroupFunctions().Contains(gdConcat); }
  TQZGroupDataConcatInfo ConcatInfo() const;

 private:
  template <class T>
  void Store(T& field, T value);

  mutable std::mutex fLock;
  TQZGroupDataFunctions fFunctions{};
  int32_t fOrder = -1;
  std::string fSeparator = ",";
  bool fUniqueOnly = true;
  bool fSort = false;
  TQZSortDirection fSortDirection = sdAsc;
  std::string fWrapper;
};

// The suffix of the output name of function ("_Sum", "_Count", … "_Concat").
std::string_view GroupDataFunctionPostfix(TQZGroupDataFunction function) noexcept;
// The output type and kind of function over a source column of type and kind: Sum, Average
// and Median of an Integer column and Standard deviation of an Integer or Date/time column are
// Float, the counts Integer, List String, the others the column's.
void GroupDataOutputType(TQZGroupDataFunction f, TQZDataType type, TQZDataKind kind,
                         TQZDataType& outType, TQZDataKind& outKind);
// An aggregate as a Variant of the output type (a Date/time result as a date; null: Null).
Variant GroupDataResultVariant(const TQZGroupDataValue& value, TQZDataType type);
// The format settings found in scope (the shared defaults without them).
TQZSharedLocaleSettingsRef ScopeFormatSettings(TQZInterfacesScope* scope);

// The group settings of a column (nil when it has none).
TQZGroupDataColumnDefExtension* GroupDataExtensionOf(IQZColumnInfo* column);

// The column settings of the group node: every type and kind; unspecified, dimension ("group")
// or fact ("value"), set by the user; every column carries the group settings.
class TQZGroupDataColumnDefsVendor : public TQZAnyTypeTuneColumnDefsVendor {
  QZ_CLASS(TQZGroupDataColumnDefsVendor, TQZAnyTypeTuneColumnDefsVendor)

 public:
  using TQZAnyTypeTuneColumnDefsVendor::TQZAnyTypeTuneColumnDefsVendor;
  Ref<IQZTuneColumnDefExtensionVendor> get_ExtensionVendor() override;
};
Ref<IQZTuneColumnDefsVendor> GroupDataColumnDefsVendor();

class TQZGroupDataEngine
    : public TQZImplementsForwarding<TQZDataSourceModelComponentEngine,
                                     TQZForwards<IQZDataSourceModelComponentEngine>,
                                     IQZGroupDataEngine> {
  QZ_CLASS(TQZGroupDataEngine, TQZDataSourceModelComponentEngine)
  QZ_PUBLISHED(TQZGroupDataEngine)

 public:
  explicit TQZGroupDataEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // "No columns for processing specified"; "At least one aggregation option for "%s" fact must
  // be specified" with the first fact without functions.
  void Verify() override;

  bool get_DimValuesCached() override { return GetDimValuesCached(); }
  void set_DimValuesCached(bool value) override { SetDimValuesCached(value); }
  bool get_SortedResult() override { return GetSortedResult(); }
  void set_SortedResult(bool value) override { SetSortedResult(value); }
  bool GetDimValuesCached() const;
  void SetDimValuesCached(bool value);
  bool GetSortedResult() const;
  void SetSortedResult(bool value);

  // The output's computed columns: dimensions (tokens 0 ...), then the facts' aggregates.
  bool GetValueAsBoolean(int64_t row, int32_t token, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t token, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t token, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t token, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t token, std::string& value) override;
  Variant GetValueAsVariant(int64_t row, int32_t token) override;
  bool IsValueNull(int64_t row, int32_t token) override;
  // Block reads of a fact's Float or Integer cells as their own kind under one lock (the cells
  // read as the cell reads above read them); every other cell of the block through those reads.
  int64_t ReadFloatValues(int32_t token, int64_t start, TQZFloatBatch values,
                          TQZNullsBatch nulls) override;
  int64_t ReadIntegerValues(int32_t token, int64_t start, TQZIntegerBatch values,
                            TQZNullsBatch nulls) override;

  // The groups of the last run (nil: none).
  int64_t GroupCount() const;
  // The threads every group node's run uses: 0 (the default) the pool's processors for large
  // inputs; tests compare runs on one thread and on several.
  static void SetGroupThreadsForTesting(int32_t threads) noexcept;

 protected:
  bool NeedsColumnDefsNotification() override { return true; }
  void CheckStartProgress(bool& start) override { start = false; }
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder* list) override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  struct TPlan;
  // The dimensions and facts of the column settings, each list in Order (ties: column order).
  std::shared_ptr<TPlan> BuildPlan();
  const TQZLocaleSettings* FormatSettings();
  Variant CellValue(int64_t row, int32_t token);
  // The value of a fact's cell and the fact's result type; nil for a key column's cell or one
  // outside the output. Under fLock.
  const TQZGroupDataValue* FactValue(int64_t row, int32_t token, TQZDataType& type) const;
  // A read of a fact's Integer (T int64_t) or Float (double) value as its own kind: the answer
  // (value set when true); none for any other cell or kind.
  template <class T>
  std::optional<bool> OwnKindRead(int64_t row, int32_t token, T& value);
  // The value of a fact's cell when OwnKindRead answers it from the value (T int64_t or
  // double); nil otherwise. Under fLock.
  template <class T>
  const TQZGroupDataValue* OwnKindValue(int64_t row, int32_t token) const;
  // The block read of ReadFloatValues (T double) or ReadIntegerValues (T int64_t).
  template <class T>
  int64_t ReadOwnKindBlock(int32_t token, int64_t start, std::span<T> values, TQZNullsBatch nulls);

  mutable std::mutex fLock;
  bool fDimValuesCached = true;
  bool fSortedResult = false;
  TQZSharedLocaleSettingsRef fFormatSettings;
  std::shared_ptr<TPlan> fPlan;
  std::unique_ptr<TQZParallelGroupDataSet> fGroups;
};

class TQZGroupDataEngineVendor
    : public TQZDataSourceEngineVendorOf<IQZGroupDataEngineVendor, TQZGroupDataEngine> {
  QZ_CLASS(TQZGroupDataEngineVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZGroupDataEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZGroupDataComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kGroupDataCaption); }
  std::string GetDescription() override { return "Group data"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return GroupDataColumnDefsVendor();
  }
  // The output holds the groups' columns only.
  bool GetGenerateThroughColumns() override { return false; }
};

void RegisterGroupDataNode();
void FinalizeGroupDataNode() noexcept;

}  // namespace qz
