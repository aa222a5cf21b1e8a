// The replace-columns node ("Replace"): every column of its first input has a replacement table
// in its column settings (TQZReplaceTuneColumnExtension); a column whose table does something
// gets derived output columns: the replaced value ("_Replace", replacing the column by default),
// whether a replacement applied ("_Replaced"), the deviation from the matched value ("_Delta",
// with a search precision) and the information columns of its substitution table (an input
// after the first, "ReplaceDataSource", "ReplaceDataSource_2" ...).
//
// Nothing is materialised: a derived value is computed when it is read. The flag, deviation and
// information columns of a row reuse the one computation of that row through a one-row cache
// that each reading thread keeps for itself, so threads reading different rows never evict each
// other's results and reading rows on many threads gives what reading them in order gives.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "model/engines/multi_input_dataset_engine.h"
#include "model/vendors/column_extensions.h"
#include "model/vendors/column_vendors.h"
#include "nodes/transform/replace/replace_table.h"
#include "nodes/transform/replace_intf.h"
#include "nodes/transform/usage_plug.h"

namespace qz {

// Derived-column tokens: bits 29-31 the kind, bits 19-28 the information column's position in
// the substitution table, bits 0-18 the input column's position.
inline constexpr int32_t kReplaceTokenFlag = 1 << 29;
inline constexpr int32_t kReplaceTokenDelta = 1 << 30;
inline constexpr int32_t kReplaceTokenInfo = (1 << 29) | (1 << 30);
inline constexpr int32_t kReplaceInfoShift = 19;
inline constexpr int32_t kReplaceMaxInfoColumns = 1024;

class TQZReplaceTuneColumnExtension
    : public TQZImplementsForwarding<TQZTuneColumnDefExtension,
                                     TQZForwards<IQZTuneColumnDefExtension>,
                                     IQZReplaceTuneColumnExtension>,
      private IQZReplaceTableOwner {
  QZ_CLASS(TQZReplaceTuneColumnExtension, TQZTuneColumnDefExtension)
  QZ_PUBLISHED(TQZReplaceTuneColumnExtension)

 public:
  TQZReplaceTuneColumnExtension();
  Ref<IQZReplaceTable> get_ReplaceTable() override;
  TQZReplaceTable* Table() const noexcept { return fTable; }
  // The refresh of the column settings: the pending type change forgotten, the copy of the
  // column's locale settings renewed (and handed to the table's values) and the other
  // replacement given the result type.
  void OwnerChanged() override;
  // The element "ReplaceTable"; a missing one clears the table.
  void LoadTable(IQZConfigReaderElement* parent);
  void SaveTable(IQZConfigWriterElement* parent);

 protected:
  // 3 while the table does something, else 0.
  uint8_t DoGetTuneState() override;
  void DoDispose() override;

 private:
  // IQZReplaceTableOwner
  void Changed() override { NotifyOwner(); }
  TQZSharedLocaleSettingsRef GetLocaleSettings() override { return fLocale.Settings(); }
  bool GetInputDataType(TQZDataType& type) override;
  bool GetOutputDataType(TQZDataType& type) override;
  std::string GetOwnerName() override;
  bool GetVariantOnly() override { return false; }

  TQZReplaceOwnerLocale fLocale;
  TQZReplaceTable* fTable = nullptr;  // contained
};

// The replacement table of a column's settings (nil when it has none).
TQZReplaceTable* ReplaceTableOfColumn(IQZColumnInfo* column);

// The column settings of the replace node's first input: every column gets the replace
// extension; context usage types unspecified and used, not configurable.
class TQZReplaceTuneColumnsVendor : public TQZCommonTuneColumnDefsVendor {
  QZ_CLASS(TQZReplaceTuneColumnsVendor, TQZCommonTuneColumnDefsVendor)

 public:
  using TQZCommonTuneColumnDefsVendor::TQZCommonTuneColumnDefsVendor;
  Ref<IQZTuneColumnDefExtensionVendor> get_ExtensionVendor() override;
};
// The shared instance.
Ref<IQZTuneColumnDefsVendor> ReplaceTuneColumnsVendor();

class TQZReplaceColumnsEngine;

// The column settings the node's engine hands the first input through the column-vendor coupler:
// those of the replace column settings vendor (every column with its replacement table), whose
// statistics are made and computed, the unique values of the used columns among them, while the
// engine is active (from its run until its results are released); none otherwise.
class TQZReplaceTuneColumnsControllerVendor : public TQZTuneColumnDefsControllerVendor {
  QZ_CLASS(TQZReplaceTuneColumnsControllerVendor, TQZTuneColumnDefsControllerVendor)

 public:
  using TQZTuneColumnDefsControllerVendor::TQZTuneColumnDefsControllerVendor;

 protected:
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override { return ReplaceTuneColumnsVendor(); }
  TQZStatContainerOptions GetStatContainerOptions() override;
  TQZStatIndicatorTypes DoGetStatComputedIndicators(TQZUsageType usage, uint8_t mode) override;

 private:
  bool EngineActive();
};

class TQZReplaceColumnsEngine
    : public TQZImplementsForwarding<TQZDataSourceMultiInputModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>, IQZReplaceColumns> {
  QZ_CLASS(TQZReplaceColumnsEngine, TQZDataSourceMultiInputModelComponentEngine)

 public:
  explicit TQZReplaceColumnsEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  ~TQZReplaceColumnsEngine() override;
  // Prepares every table that does something (their data-type updates and substitution tables
  // checked); outside a run the prepared state is dropped again.
  void Verify() override;

  static int32_t GetDefaultInputCount() { return 2; }
  // "DataSource", "ReplaceDataSource", "ReplaceDataSource_2" ...
  static std::string GetInputPortName(int32_t index);
  // "Input data source", "Substitution table", "Substitution table 2" ...
  static std::string GetInputPortCaption(int32_t index);

  // ---- IQZReplaceColumns ----
  Ref<IQZTuneColumnDefs> get_ColumnDefs() override;
  int32_t get_ReplaceSourcesCount() override;
  TGUID ReplaceSourceGuids(int32_t index) override;
  void UpdateDataTypes() override;

  // ---- the derived columns ----
  bool GetValueAsBoolean(int64_t row, int32_t token, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t token, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t token, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t token, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t token, std::string& value) override;
  Variant GetValueAsVariant(int64_t row, int32_t token) override;
  bool IsValueNull(int64_t row, int32_t token) override;
  // A replaced text column of a text input as a block: the input column's block read, looked
  // up row by row (the texts passed through stay the input's views); other columns cell by
  // cell.
  int64_t ReadStringValues(int32_t token, int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                           TQZStringBatchStore& store) override;

  // While the node's activation is under way (from before its inputs open, whose statistics
  // are computed as they open) and from the run until its results are released.
  bool IsActive();
  // The column settings of the first input (the coupler's controller wraps them).
  static Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind() {
    return ReplaceTuneColumnsVendor();
  }

  // The substitution table of the input port with that GUID, checked against the types (with a
  // sender a missing port or a failed check raises about its "ReplaceSourceID"); nil otherwise.
  Ref<IQZDataSource> BindReplaceSource(const TGUID& guid, TQZDataType keyType,
                                       TQZDataType resultType, const TQZObject* sender);

 protected:
  // The added substitution-table ports get their names and captions by their place among the
  // table inputs ("ReplaceDataSource", "ReplaceDataSource_2" ...; "Substitution table",
  // "Substitution table 2" ...), again after a port before them went.
  void NameInputSockets(IQZModelInputSocketItems* sockets) override;
  void DoDeriveProxyColumn(IQZDeriveProxyColumnInfoBuilder* builder,
                           IProxyColumnInfoListBuilder* list) override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void ReleaseResults() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  struct TRunColumn;
  struct TRunState;
  struct TComputed;
  // The run state of the current run (built when missing).
  std::shared_ptr<const TRunState> State();
  std::shared_ptr<const TRunState> BuildState();
  // A check while a run's results are read: every table that does something is checked and
  // prepared as a copy (the duplicates its preparation finds handed to the table), the prepared
  // tables the readers use untouched.
  void CheckTablesAside();
  void EnsureState();
  void FreeState() noexcept;
  // The computation of row for the replaced column of input position p (this thread's cache).
  const TComputed* Compute(int64_t row, int32_t position, const TRunState*& state);
  // The input source of the run (or the port's).
  Ref<IQZDataSource> InputSource(int32_t index);

  std::mutex fBuildLock;  // one build of the run state at a time
  std::mutex fStateLock;
  std::shared_ptr<const TRunState> fState;
  std::atomic<bool> fActive{false};
  std::atomic<TQZUsageColumnsPlug<TQZReplaceColumnsEngine, TQZReplaceTuneColumnsControllerVendor>*>
      fPlug{nullptr};
};

// The registrations: the extension's stored form and its vendor.
void RegisterReplaceColumns();
void FinalizeReplaceColumns() noexcept;

}  // namespace qz
