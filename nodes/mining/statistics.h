// The column statistics of a table: one record (TQZStatInfo) per column, in column order, with
// the indicators computed for it; the records' collection (TQZStatInfos); and the statistics
// object (TQZStatistics) that holds them, follows the table through an acceptor and is what the
// table's statistics controller publishes. The figures are filled by the statistics builder.
//
//     TQZStatInfo* r = statistics->StatInfoAt(0);
//     r->Reset(kAllStatIndicators);
//     r->SetMin(1.0);
//     r->AddComputed(TQZStatIndicatorTypes{sitMin});
//     r->get_Min();                          // 1.0; NaN while sitMin is not computed
//
// The statistics answer IQZStatistics (Computed(ignoreEmpty) is the indicator set every record
// computed), IQZDataStatistics and IQZStatisticsSynchronizer; the records' collection answers
// IQZStatInfoItems, whose getItem is StatInfoItemAt in C++.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "config/component.h"
#include "core/text/locale_format.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/column_defs.h"
#include "data/table/columns.h"
#include "data/table/data_source_acceptor.h"
#include "data/table/stat_types.h"
#include "data/table/stat_unique_values.h"

namespace qz {

class TQZStatInfos;
class TQZStatistics;

// The value of a figure that is not computed.
inline constexpr double kStatNotComputed = std::numeric_limits<double>::quiet_NaN();

// The indicator groups: the plain figures with the row count, the unique values, the figures
// of the differences of consecutive values.
inline constexpr TQZStatIndicatorTypes kStatBasicGroup = TQZStatIndicatorTypes::FromBits(0x27F);
inline constexpr TQZStatIndicatorTypes kStatUniqueGroup = TQZStatIndicatorTypes::FromBits(0x180);
inline constexpr TQZStatIndicatorTypes kStatDifferencesGroup =
    TQZStatIndicatorTypes::FromBits(0x1FC00);

// The derive mode and link path of the records' "Item" sequence in the scheme of the records
// (they follow the table's column definitions, see the derived configuration reader).
inline constexpr uint8_t kStatInfosDeriveMode = 2;
inline constexpr std::string_view kStatInfosDeriveLinkPath = "../../../ColumnDefs/Item";

// The messages of the statistics: SNoDataSetReference of the tables (data/table/columns.h).

// The policy of the statistics' owner (the table) is its IQZDataStatisticsSource: whether nulls
// count as one unique value (get_NullAsValue), which indicators of an item are saved
// (AdjustItemStoredIndicators), the capabilities of an item's unique values (GetItemCapability
// for each TQZStatUniqueValuesCapability) and which items are saved (IsStatInfoStored).

// The statistics of one column. A figure is meaningful only while its indicator is in
// Computed; reset figures are NaN, an empty variant or 0.
class TQZStatInfo : public TQZImplements<TQZColumnInfo, IQZStatInfoItem> {
  QZ_CLASS(TQZStatInfo, TQZColumnInfo)
  QZ_PUBLISHED(TQZStatInfo)

 public:
  // Reset for every indicator.
  TQZStatInfo();
  // Releases the unique values.
  ~TQZStatInfo() override;

  // ---- copying ----
  // From another record: the column part, then every indicator, figure, the row count as the
  // source reports it and the unique values; then the change is notified. From any other
  // object: the column part and no indicators.
  void Assign(TQZObject* source) override;
  // The column part (as a column info copies it), everything reset, then, when source answers
  // IQZStatInfoItem, each indicator and figure through the interface (the unique values too).
  void AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) override;
  // Computed is kept only for the same type, Integer to Float, anything but None to Variant
  // and Variant to anything but None; otherwise everything is reset. A changed data kind
  // drops the unique group from Computed (the list stays with what its values carry, e.g. the
  // factors of the biased sampling, and the next build that computes it takes them over).
  void SetDataType(TQZDataType value) override;
  void SetDataKind(TQZDataKind value) override;

  // ---- persistence ----
  // The column part, then the figures of the indicators in "Computed".
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // The column part, then "Computed" (narrowed by the owner) and the figures of its indicators.
  void SaveConfig(IQZConfigWriterElement* writer) override;
  // False when the owner said the record is not saved.
  bool StoreItem() const override { return fStoredMarker != 1; }
  // 0 the owner did not say, 1 not saved, 2 saved (filled by the statistics before they save).
  uint8_t StoredMarker() const noexcept { return fStoredMarker; }
  void SetStoredMarker(uint8_t value) noexcept { fStoredMarker = value; }

  TQZStatInfos* StatInfos() const noexcept;
  // The statistics whose record this is (nil outside a collection of statistics).
  TQZStatistics* Statistics() const noexcept;

  // ---- the figures (the setters store silently: no notification, Computed unchanged) ----
  TQZStatIndicatorTypes Computed() const noexcept { return fComputed; }
  void SetComputed(TQZStatIndicatorTypes value) noexcept { fComputed = value; }
  void AddComputed(TQZStatIndicatorTypes value) noexcept { fComputed |= value; }
  void RemoveComputed(TQZStatIndicatorTypes value) noexcept { fComputed = fComputed - value; }

  double Min() const noexcept { return fMin; }
  void SetMin(double value) noexcept { fMin = value; }
  double Max() const noexcept { return fMax; }
  void SetMax(double value) noexcept { fMax = value; }
  const Variant& MinValue() const noexcept { return fMinValue; }
  void SetMinValue(const Variant& value) { fMinValue = value; }
  const Variant& MaxValue() const noexcept { return fMaxValue; }
  void SetMaxValue(const Variant& value) { fMaxValue = value; }
  double Avg() const noexcept { return fAvg; }
  void SetAvg(double value) noexcept { fAvg = value; }
  double Sum() const noexcept { return fSum; }
  void SetSum(double value) noexcept { fSum = value; }
  double SumSq() const noexcept { return fSumSq; }
  void SetSumSq(double value) noexcept { fSumSq = value; }
  // The sample standard deviation (divisor n - 1).
  double StDev() const noexcept { return fStDev; }
  void SetStDev(double value) noexcept { fStDev = value; }
  // The population standard deviation (divisor n).
  double SKO() const noexcept { return fSKO; }
  void SetSKO(double value) noexcept { fSKO = value; }

  double DifMin() const noexcept { return fDifMin; }
  void SetDifMin(double value) noexcept { fDifMin = value; }
  double DifMax() const noexcept { return fDifMax; }
  void SetDifMax(double value) noexcept { fDifMax = value; }
  double DifAvg() const noexcept { return fDifAvg; }
  void SetDifAvg(double value) noexcept { fDifAvg = value; }
  double DifSum() const noexcept { return fDifSum; }
  void SetDifSum(double value) noexcept { fDifSum = value; }
  double DifSumSq() const noexcept { return fDifSumSq; }
  void SetDifSumSq(double value) noexcept { fDifSumSq = value; }
  double DifStDev() const noexcept { return fDifStDev; }
  void SetDifStDev(double value) noexcept { fDifStDev = value; }
  double DifSKO() const noexcept { return fDifSKO; }
  void SetDifSKO(double value) noexcept { fDifSKO = value; }
  int64_t DifCount() const noexcept { return fDifCount; }
  void SetDifCount(int64_t value) noexcept { fDifCount = value; }

  int64_t NullCount() const noexcept { return fNullCount; }
  void SetNullCount(int64_t value) noexcept { fNullCount = value; }
  // The own row count: -1 takes the statistics' row count (see GetRowCount).
  int64_t RowCount() const noexcept { return fRowCount; }
  void SetRowCount(int64_t value) noexcept { fRowCount = value; }
  // The own row count, or the statistics' when the own one is -1 (0 without statistics).
  int64_t GetRowCount() const noexcept;

  // The unique values, created on first use (the class the owner's capabilities choose).
  TQZStatUniqueValues* UniqueValues();
  // The unique values when they exist; nil otherwise.
  TQZStatUniqueValues* ExistingUniqueValues() const noexcept {
    return fUniqueValues.load(std::memory_order_acquire);
  }
  // Makes the unique values anew, keeping their content, when the owner's capabilities now
  // choose another class or another string comparison.
  void RefreshUniqueValues();

  // Every figure of the indicators given takes its reset value and leaves Computed; the unique
  // values are cleared when the unique group is touched; the row count becomes -1 when
  // sitTotalCount is given or Computed becomes empty.
  void Reset(TQZStatIndicatorTypes indicators);

  // The column part of source (nothing is reset), then, per indicator group of which source
  // has an indicator computed, that group's indicators and figures; other groups stay.
  void MergeByGroups(const TQZStatInfo& source);

  // Whether the column has no spread, by data type.
  bool ZeroVariance();

  // Notifies the change of the record (its collection's item change).
  void NotifyChanged() { Changed(false); }

  // ---- the column part ----
  std::string DisplayName() const { return GetDisplayName(); }
  // Also Name(), DataType() and DataKind() of the column info.

  // ---- IQZStatInfo ----
  double get_Min() override { return fMin; }
  Variant get_MinValue() override { return fMinValue; }
  double get_Max() override { return fMax; }
  Variant get_MaxValue() override { return fMaxValue; }
  double get_Avg() override { return fAvg; }
  double get_Sum() override { return fSum; }
  double get_SumSq() override { return fSumSq; }
  double get_StDev() override { return fStDev; }
  double get_SKO() override { return fSKO; }
  int64_t get_NullCount() override { return fNullCount; }
  int64_t get_RowCount() override { return GetRowCount(); }
  double get_DifMin() override { return fDifMin; }
  double get_DifMax() override { return fDifMax; }
  double get_DifAvg() override { return fDifAvg; }
  double get_DifSum() override { return fDifSum; }
  double get_DifSumSq() override { return fDifSumSq; }
  double get_DifStDev() override { return fDifStDev; }
  double get_DifSKO() override { return fDifSKO; }
  int64_t get_DifCount() override { return fDifCount; }
  Ref<IQZStatUniqueValues> get_UniqueValues() override;
  TQZStatIndicatorTypes get_Computed() override { return fComputed; }
  TQZDataType get_DataType() override { return DataType(); }
  TQZDataKind get_DataKind() override { return DataKind(); }
  bool get_ZeroVariance() override { return ZeroVariance(); }
  // ---- IQZStatInfoItem ----
  int32_t get_Index() override { return GetIndex(); }
  std::string get_Name() override { return Name(); }
  std::string get_DisplayName() override { return GetDisplayName(); }
  int32_t get_ID() override { return ID(); }
  Ref<IQZStatInfoItems> get_Parent() override;

 private:
  TQZStatIndicatorTypes fComputed;
  double fMin = kStatNotComputed;
  double fMax = kStatNotComputed;
  Variant fMinValue;
  Variant fMaxValue;
  double fAvg = kStatNotComputed;
  double fSum = kStatNotComputed;
  double fSumSq = kStatNotComputed;
  double fStDev = kStatNotComputed;
  double fSKO = kStatNotComputed;
  double fDifMin = kStatNotComputed;
  double fDifMax = kStatNotComputed;
  double fDifAvg = kStatNotComputed;
  double fDifSum = kStatNotComputed;
  double fDifSumSq = kStatNotComputed;
  double fDifStDev = kStatNotComputed;
  double fDifSKO = kStatNotComputed;
  int64_t fDifCount = 0;
  int64_t fNullCount = 0;
  int64_t fRowCount = -1;

  // The class and the string comparison the owner's capabilities choose.
  uint8_t UniqueValuesCapabilities() const;
  TQZStatUniqueValues* NewUniqueValues(uint8_t capabilities);
  // The record hears its list's changes: a change of one value (what the value carries, as
  // its factor of the biased sampling) is told to the statistics (ValueChanged).
  void WatchUniqueValues(TQZStatUniqueValues* list);
  // Copies the figures (not the column part) of another record.
  void CopyFigures(IQZStatInfo* source);
  void SaveFigures(IQZConfigWriterElement* writer);
  void LoadFigures(IQZConfigReaderElement* reader);

  std::atomic<TQZStatUniqueValues*> fUniqueValues{nullptr};
  uint8_t fStoredMarker = 0;
};

// The records of the statistics, in column order.
class TQZStatInfos : public TQZImplements<TQZColumnInfos, IQZStatInfoItems> {
  QZ_CLASS(TQZStatInfos, TQZColumnInfos)
  QZ_PUBLISHED(TQZStatInfos)

 public:
  explicit TQZStatInfos(TQZObject* owner = nullptr);

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZStatInfo>(); }
  TQZStatInfo* StatInfoAt(int32_t index) const { return static_cast<TQZStatInfo*>(GetItem(index)); }
  TQZStatInfo* FindStatInfo(std::string_view name) const {
    return static_cast<TQZStatInfo*>(FindItemByNameInternal(name));
  }
  TQZStatistics* Statistics() const noexcept;

  // The records as items (the list's index error outside; ItemByName raises the collection's
  // not-found error, FindItemByName answers nil).
  Ref<IQZStatInfoItem> StatInfoItemAt(int32_t index) override;
  Ref<IQZStatInfoItem> FindItemByName(std::string_view name) override;
  Ref<IQZStatInfoItem> ItemByName(std::string_view name) override;
};

// The statistics of a table.
class TQZStatistics
    : public TQZImplements<TQZComponent, IQZStatisticsSynchronizer, IQZDataStatistics> {
  QZ_CLASS(TQZStatistics, TQZComponent)
  QZ_PUBLISHED(TQZStatistics)

 public:
  // Called with a record's index (-1: no single record) whenever the records change.
  using TItemChanged = std::function<void(int32_t index)>;

  // Asks the owner for its statistics policy (IQZDataStatisticsSource) once.
  explicit TQZStatistics(TQZIntfComponent* owner = nullptr);
  ~TQZStatistics() override;

  // From other statistics: the row count and the records; else the component part.
  void Assign(TQZObject* source) override;
  // "RowCount" and "StatInfos"; before saving, each record learns from the owner whether it
  // is saved.
  void SaveConfig(IQZConfigWriterElement* writer) override;

  // The owner's policy (nil when the owner has none); FindOwnerPolicy walks the owner chain
  // upward to the first owner that has one.
  IQZDataStatisticsSource* OwnerPolicy() const noexcept { return fOwnerPolicy; }
  IQZDataStatisticsSource* FindOwnerPolicy() const;
  // The format settings of the owner, shared by the records' unique values (the address of
  // the variable that holds them, obtained on first use).
  const TQZLocaleSettings* const* FormatSettingsRef();
  // Whether the acceptor holds the table without a reference.
  void SetWeakDataSource(bool weak) noexcept { fAcceptor.SetWeak(weak); }

  TQZStatInfos* StatInfos() const noexcept { return fStatInfos; }
  int32_t Count() const;
  // A value of a record's unique values changed what it carries (a factor of the biased
  // sampling), nothing the statistics compute: the owner table tells its OnChange
  // (TQZCustomDataSource::StatisticsValuesChanged), the statistics stay as they are.
  void ValueChanged();
  TQZStatInfo* StatInfoAt(int32_t index) const { return fStatInfos->StatInfoAt(index); }

  // The rows of the last build.
  int64_t RowCount() const noexcept { return fRowCount; }
  void SetRowCount(int64_t value) noexcept { fRowCount = value; }

  // The table whose statistics these are, through the acceptor.
  TQZDataSourceAcceptor& Acceptor() noexcept { return fAcceptor; }
  Ref<IQZDataSource> DataSource() const { return fAcceptor.GetDataSource(); }
  void SetDataSource(IQZDataSource* source);

  // The update bracket of the records.
  void BeginUpdate();
  void EndUpdate();

  void SetItemChanged(TItemChanged handler) { fItemChanged = std::move(handler); }

  // The intersection of the records' indicator sets (empty without records); with
  // ignoreEmpty records without indicators are skipped.
  TQZStatIndicatorTypes ComputedIndicators(bool ignoreEmpty = false) const;

  // The records in line with the table's columns: a record stays with the column of its
  // name (moved to the column's place), a column without one gets a new record from its
  // column info, records beyond the columns go.
  void SynchronizeWith(IQZColumnInfos* columns);

  // ---- IQZStatistics ----
  int32_t get_Count() override { return Count(); }
  Ref<IQZStatInfoItem> getItem(int32_t index) override;
  Ref<IQZStatInfoItems> get_StatInfos() override;
  int64_t get_RowCount() override { return fRowCount; }
  TQZStatIndicatorTypes Computed(bool ignoreEmpty = false) override {
    return ComputedIndicators(ignoreEmpty);
  }
  // ---- IQZDataStatistics ----
  Ref<IQZDataSource> GetDataSet() override { return DataSource(); }
  int64_t GetValueIndex(int64_t row, int32_t column) override;
  // ---- IQZStatisticsSynchronizer ----
  void SynchronizeItems() override;

 private:
  // The acceptor's notifications.
  void SourceStateChanged();
  // New data: every record's Computed is cleared and its figures reset; the unique values
  // stay as a list that is not computed (see SetDataKind).
  void SourceDataChanged();
  void SourceChanged();
  void LoadStatInfos(IQZConfigReaderElement* parent);
  void SaveStatInfos(IQZConfigWriterElement* parent);

  TQZStatInfos* fStatInfos = nullptr;
  int64_t fRowCount = 0;
  TQZDataSourceAcceptor fAcceptor;
  TItemChanged fItemChanged;
  IQZDataStatisticsSource* fOwnerPolicy = nullptr;  // the owner's, uncounted
  std::once_flag fFormatSettingsOnce;
  TQZSharedLocaleSettingsRef fFormatSettings;
  const TQZLocaleSettings* fFormatSettingsPtr = nullptr;
};

// Module initialisation: the published classes.
void RegisterStatistics();

}  // namespace qz
