// The base of every table that flows between nodes: the state machine, the open and close
// protocol, the configuration and update brackets, the six change events, cell reads by row
// and column, the row count, the columns rebuilt at every open and the per-column readers.
//
// Open protocol (through the activation brackets, GetOperationBrackets):
//   BeginOperation -> BeginOpen: dssOpening, OnStateChange, locale settings, PrepareColumnDefs,
//                     RowCount 0, PrepareOpen
//   ExecuteEx      -> DoOpen:    InternalOpen, UpdateRowCount, CreateColumnReaders (unless
//                                CreateReadersAtEnd), statistics hook
//   EndOperation   -> EndOpen:   FinishOpen, readers (when at end), dssActive, OnStateChange,
//                                AfterOpen
// A cookie dropped without EndOperation (the open work raised) ends the operation as failed:
// the columns are cleared, InternalClose, AbortOpen, and the closed state is computed again
// (OnStateChange), so a failed open leaves the table closed and never fires AfterOpen.
//
// Subclasses supply the column definitions (GetColumnDefs, PrepareColumnDefs), the readers
// (CreateColumnReader), the row count (GetRowCount, CountRows, GetKnownRowCount) and the data;
// everything else here is shared. One thread at a time opens, closes, configures or writes a
// table; open tables may be read from several threads through their readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/component.h"
#include "core/base/reference.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "core/text/locale_cache.h"
#include "data/data_intf.h"
#include "data/table/columns.h"
#include "data/table/data_generation.h"
#include "data/table/data_source_types.h"
#include "data/table/stat_types.h"

namespace qz {

inline constexpr TQZMessage<0> SDataSetNotOpened = "Data set is not in the opened state";
inline constexpr TQZMessage<0> SDataSetNotClosed = "Data set is not in the closed state";
inline constexpr TQZMessage<0> SDataSetNotEdited = "Data set is not in the edited state";
inline constexpr TQZMessage<0> SDataSetNotConfigured = "Data set not configured";
inline constexpr TQZMessage<0> SColumnDefsNotInitialized = "Column definitions not initialized";
inline constexpr TQZMessage<0> SEndUpdateWithoutBegin =
    "Failed to call EndUpdate method without calling BeginUpdate first";

class TQZDataStatisticsController;
class TQZContainedDataStatistics;

class TQZCustomDataSource : public TQZImplements<TQZComponent, IQZUpdatable, IQZDataSource,
                                                 IQZStatisticsContainer, IQZDataStatisticsSource>,
                            protected IQZBracketedActivatableController {
  QZ_CLASS(TQZCustomDataSource, TQZComponent)

 public:
  explicit TQZCustomDataSource(TQZIntfComponent* owner = nullptr);
  TQZCustomDataSource(IUnknown* controller, TQZIntfComponent* owner);
  ~TQZCustomDataSource() override;
  // Computes the closed state from the configuration, without notification.
  void AfterConstruction() noexcept override;

  TQZDataSourceState State() const noexcept { return fState.load(std::memory_order_acquire); }
  bool Active() const noexcept { return State() == dssActive || State() == dssEdit; }
  int32_t ColumnCount() const noexcept { return fColumnCount; }
  // The data types fixed at the last open (one per column).
  const std::vector<TQZDataType>& ColumnDataTypes() const noexcept { return fColumnDataTypes; }
  int32_t PendingRows() const noexcept { return fPendingRows; }
  // The data type of a column of an open table (the state and column checks of cell reads).
  TQZDataType ColumnDataType(int32_t column) const;

  // Open protocol; raises "Data set is not in the closed state" from dssActive upwards.
  void Open();
  // Nothing unless dssActive or dssEdit. Without notify the state stays dssClosing (used when
  // the table is being disposed).
  void Close(bool notify = true);
  // True and a state below dssActive: Open; false and an open state: Close; else nothing.
  void SetActive(bool value);

  // Configuration bracket. BeginConfigure closes an open table first; BeginConfigureChecked
  // refuses any state from dssActive upwards, dssConfiguring included ("Data set is not in the
  // closed state"). A BeginConfigure inside the bracket opens no further update level: one
  // EndConfigure ends the bracket.
  void BeginConfigure();
  void BeginConfigureChecked();
  void EndConfigure(bool silent = false);
  // The closed state from the configuration (dssInactive once disposed); OnStateChange with
  // notify.
  void UpdateConfigState(bool notify);
  // The same without notification for a closed table only, by compare-and-swap: a table that
  // opens, closes or is being configured meanwhile keeps its state. True when it stored one.
  bool RefreshClosedState();

  // The activation brackets of the open protocol, created on first use.
  Ref<IQZBracketedActivatable> GetOperationBrackets();
  // The generation of the table's data: a new one at every open (or write), ended when the
  // table closes or its open fails; nil before the first open. Readers made over the table
  // keep it and raise "Data set is not in the opened state" once it has ended.
  const Ref<TQZDataGeneration>& DataGeneration() const noexcept { return fDataGeneration; }
  // The columns collection, created on first use (ColumnsClass).
  TQZColumns* GetColumns();
  // The locale settings used to turn values into text (taken on first need).
  const TQZLocaleSettings& GetLocaleSettings();
  void EnsureLocaleSettings();
  // The cacher of the locale settings of the table's surroundings, created on first use.
  TQZLocaleSettingsRefCacher* LocaleSettingsCacher();

  // The weak reference of the table (also its GetReference).
  Ref<IQZDataSourceReference> GetSourceReference();
  Ref<IQZReference> GetReference() override;

  // IQZUpdatable
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override;
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) override;

  // IQZDataSource
  bool get_Active() override { return Active(); }
  TQZDataSourceState get_State() override { return State(); }
  Ref<IQZColumnInfos> get_ColumnDefs() override { return GetColumnDefs(); }
  Ref<IQZColumns> get_Columns() override;
  int64_t get_RowCount() override;
  void GetColumnReader(int32_t column, Ref<IQZValuesReader>& reader) override;
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override { return Point(fAfterOpen); }
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override { return Point(fBeforeClose); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override {
    return Point(fOnStateChange);
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override { return Point(fOnDataChange); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return Point(fOnChange); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnItemCountChange() override {
    return Point(fOnItemCountChange);
  }
  bool GetValueAsBoolean(int64_t row, int32_t column, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t column, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t column, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t column, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t column, std::string& value) override;
  Variant AsVariant(int64_t row, int32_t column) override;
  bool IsNull(int64_t row, int32_t column) override;
  bool AsBoolean(int64_t row, int32_t column) override;
  double AsDateTime(int64_t row, int32_t column) override;
  double AsFloat(int64_t row, int32_t column) override;
  int64_t AsInteger(int64_t row, int32_t column) override;
  std::string AsString(int64_t row, int32_t column) override;
  // cosNotConfigured once disposed, else the virtual GetConfigurableStateInternal.
  TQZConfigurableObjectState GetConfigurableState() override;
  int64_t GetKnownRowCount() override;
  bool IsRowCountKnown() override { return !fRowCountUnknown.load(std::memory_order_acquire); }

  // IQZStatisticsContainer: the statistics, made through the registered statistics factory on
  // the first request when GetStatisticsOptions has scoAutoCreate; nil without them. In
  // dssConfiguring statistics marked out of date are synchronised with the columns first.
  Ref<IQZStatistics> get_Statistics() override;
  // Makes the statistics through the registered factory unless they exist (whatever the
  // options); false when there is no factory or it gave none.
  bool CreateStatistics();
  // The statistics controller and holder; nil until the statistics exist.
  TQZDataStatisticsController* StatisticsController() const noexcept;
  TQZContainedDataStatistics* ContainedStatistics() const noexcept;

  // IQZDataStatisticsSource: the table's answers (overridden by tables that know better); the
  // common indicators, the usage types with indicators and the members that take an item are
  // answered by the statistics controller (a transient one while there are no statistics).
  bool get_NullAsValue() override { return true; }
  // The plain indicators sitMin .. sitTotalCount.
  TQZStatIndicatorTypes GetUsageIndicators(TQZUsageType usageType, uint8_t flag,
                                           int32_t argument) override;
  void AdjustUsageIndicators(TQZUsageType usageType, TQZStatIndicatorTypes& indicators) override {
    (void)usageType, (void)indicators;
  }
  bool GetUsageCapability(TQZUsageType usageType, uint8_t capability) override {
    (void)usageType, (void)capability;
    return false;
  }
  bool GetUsageKeepExisting(TQZUsageType usageType) override {
    (void)usageType;
    return false;
  }
  // The options of the statistics container (none).
  TQZStatContainerOptions GetStatisticsOptions() override { return {}; }
  bool get_AllowNulls() override { return true; }
  bool get_StatisticsReadOnly() override { return false; }
  TQZStatIndicatorTypes GetCommonIndicators() override;
  TQZUsageTypes GetIndicatorUsageTypes() override;
  // Every entry asked for (usage type in usageTypes, mode bit in modes) gets the plain
  // indicators; the others are left as they are.
  void GetStatIndicators(TQZStatIndicatorsTable& table, TQZUsageTypes usageTypes,
                         uint8_t modes) override;
  TQZStatIndicatorTypes GetUsageComputedIndicators(TQZUsageType usageType, uint8_t ignored,
                                                   int32_t argument) override;
  TQZStatIndicatorTypes GetItemIndicators(IQZStatInfoItem* item, int32_t mode) override;
  TQZStatIndicatorTypes GetItemStoredIndicators(IQZStatInfoItem* item) override;
  // Leaves the set as it is.
  void AdjustItemIndicators(IQZStatInfoItem* item, int32_t mode,
                            TQZStatIndicatorTypes& indicators) override {
    (void)item, (void)mode, (void)indicators;
  }
  void AdjustItemStoredIndicators(IQZStatInfoItem* item,
                                  TQZStatIndicatorTypes& indicators) override;
  bool GetItemCapability(IQZStatInfoItem* item, uint8_t capability) override;
  bool get_ComputeStatistics() override { return true; }
  bool GetItemKeepExisting(IQZStatInfoItem* item) override;
  // The table does not say which statistics items are saved.
  bool IsStatInfoStored(int32_t index, bool& stored) override {
    (void)index, (void)stored;
    return false;
  }

  // The definitions the columns are built from (nil when there are none).
  virtual Ref<IQZColumnInfos> GetColumnDefs() = 0;
  // The statistics changed what they keep without a computation (a factor of a column's
  // unique values): OnChange now outside an update bracket, else recorded as pending; the
  // statistics are not marked out of date.
  void StatisticsValuesChanged();
  // Verification of a port: here nothing (the vendor's check is run by VerifyDataSource).
  virtual void VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) {
    (void)context, (void)owner, (void)deep;
  }

 protected:
  // ----- Statistics hooks (the statistics of tables plug in here; nothing in the base) -----
  // The last step of the open work, with the parent process (nil for Open): nothing unless
  // the statistics exist and GetStatisticsOptions has scoAutoCompute; otherwise the columns of
  // SelectStatisticsColumns for the processing mode of the table's scope are computed by the
  // statistics under a child process "Calculate statistics" of the parent process.
  virtual void ComputeStatisticsAfterOpen(IUnknown* parentProcess);
  // The columns whose statistics are computed after the open in mode (0 execute, 1 teach): those
  // of a usage type with indicators in that mode (GetStatIndicators) for which
  // ColumnNeedsStatistics agrees. True when that is every definition (columns is then left
  // empty: all columns), false with the selection otherwise (none when no usage type has
  // indicators).
  bool SelectStatisticsColumns(int32_t mode, std::vector<int32_t>& columns);
  // Marks the statistics, when there are any, out of date (every change of the table).
  virtual void MarkStatisticsOutOfDate() noexcept;

  // ----- Steps of the open protocol (base behaviour in brackets) -----
  // Last step of BeginOpen (nothing). Writable tables put the table into dssEdit here.
  virtual void PrepareOpen() {}
  // First step of a successful EndOpen (nothing).
  virtual void FinishOpen() {}
  // Step of a failed EndOpen, after InternalClose (nothing).
  virtual void AbortOpen() {}
  // The open work between BeginOpen and EndOpen (nothing).
  virtual void InternalOpen(IUnknown* parentProcess) { (void)parentProcess; }
  // Finalises the readers, clears the column types, ColumnCount and RowCount 0. An override
  // releases its own data and calls the base.
  virtual void InternalClose();
  // Makes sure the definitions exist.
  virtual void PrepareColumnDefs() = 0;
  // cosConfigured when GetColumnDefs gives at least one definition.
  virtual TQZConfigurableObjectState GetConfigurableStateInternal();

  // ----- Columns and readers -----
  // The column class to create at that index; nil picks the class by data type.
  virtual TQZColumnClass GetColumnClass(int32_t column) {
    (void)column;
    return {};
  }
  // The columns collection of the table's class (TQZColumns here; writable tables create
  // TQZDataColumns). Owned by the table.
  virtual TQZColumns* CreateColumns();
  // Called first by BuildColumns (nothing).
  virtual void BeforeBuildColumns() {}
  // True moves the creation of the readers from the open work to the end of the open.
  virtual bool CreateReadersAtEnd() { return false; }
  // The reader of column with the column's data type. Every table class supplies its own.
  virtual Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) = 0;
  // Releases what a reader holds; the readers are walked only when a class answers true from
  // HasReaderFinalization.
  virtual void FinalizeColumnReader(int32_t column, IQZValuesReader* reader) {
    (void)column, (void)reader;
  }
  virtual bool HasReaderFinalization() const { return false; }
  // Whether column needs statistics in the processing mode (true).
  virtual bool ColumnNeedsStatistics(int32_t column, int32_t mode) {
    (void)column, (void)mode;
    return true;
  }

  // ----- Row count -----
  // The row count after the open work (leaves RowCount, 0 after BeginOpen, as it is).
  virtual void GetRowCount(int64_t& rowCount) { (void)rowCount; }
  // The counting pass for a table whose count was not known at open (nothing).
  virtual void CountRows(int64_t& rowCount) { (void)rowCount; }
  // The count without a counting pass; -2 when not determined (leaves the value).
  virtual void GetKnownRowCountInternal(int64_t& rowCount) { (void)rowCount; }

  // ----- Notification -----
  // A change of the table: OnChange now outside an update bracket, else recorded as pending.
  virtual void Changed();
  void NotifyPoint(TQZNotifyDelegateConnectionPoint* point);
  void NotifyStateChange() { NotifyPoint(fOnStateChange); }
  void NotifyDataChange() { NotifyPoint(fOnDataChange); }
  void NotifyChange() { NotifyPoint(fOnChange); }
  // The update nesting word's own bracket, without a cookie (write brackets).
  void BeginUpdateNesting();
  // Ends one level; true on the last exit when changes were pending.
  bool EndUpdateNesting();
  // Marks a change pending inside a bracket; true when outside any (the caller notifies now).
  bool MarkChangePending();
  int32_t UpdateLevel() const noexcept;

  // ----- For subclasses -----
  void SetState(TQZDataSourceState value) noexcept {
    fState.store(value, std::memory_order_release);
  }
  // Rebuilds the columns from the definitions ("Column definitions not initialized" when
  // there are none); fixes the column types and ColumnCount.
  void BuildColumns();
  // Fixes the column types and ColumnCount from the columns collection.
  void TakeColumnLayout();
  // RowCount from GetRowCount; unknown while it is -2.
  void UpdateRowCount();
  void CreateColumnReaders();
  void FinalizeColumnReaders();
  // Raises "Data set is not in the opened state" below dssActive.
  void CheckOpened() const;
  // Raises "Column number %d is out of [%d; %d] range".
  void CheckColumn(int32_t column) const;
  // Raises "Row number %d is out of [%d; %d] range" (naming RowCount - 1). A row count that is
  // not known yet is counted first, as get_RowCount does.
  void CheckRow(int64_t row);
  // The column object and the reader of a column that passed CheckColumn; both raise "Data set
  // is not in the opened state" while they do not exist (readers created at the end of the
  // open, columns rebuilt with fewer entries).
  TQZColumn* ColumnObject(int32_t column);
  IQZValuesReader* Reader(int32_t column) const;

  // Written by the owning thread while it opens, closes or writes the table, and by the one
  // reader that counts a count not known yet (under fRowCountLock); read without a lock.
  std::atomic<int64_t> fRowCount{0};  // -2: not known yet
  // One more posted row; only the writing thread changes a known count, so no locked add.
  void CountPostedRow() noexcept { CountPostedRows(1); }
  void CountPostedRows(int64_t count) noexcept {
    fRowCount.store(fRowCount.load(std::memory_order_relaxed) + count, std::memory_order_release);
  }
  std::atomic<bool> fRowCountUnknown{false};
  int32_t fPendingRows = 0;
  int32_t fColumnCount = 0;
  std::vector<TQZDataType> fColumnDataTypes;
  std::vector<Ref<IQZValuesReader>> fColumnReaders;

  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // Releases the events, the columns, the brackets and the locale settings; does not close.
  void DoDispose() override;
  // The table's scope answers the locale-settings interfaces with LocaleSettingsCacher(),
  // everything else as the table does.
  TQZInterfacesScope* CreateScope() override;

 private:
  // IQZBracketedActivatableController: the brackets object calls back BeginOpen, DoOpen and
  // EndOpen.
  void BeginOperation() override { BeginOpen(); }
  void EndOperation(bool failed) override { EndOpen(failed); }
  void ExecuteOperation(IUnknown* context) override { DoOpen(context); }
  void BeginOpen();
  void DoOpen(IUnknown* parentProcess);
  void EndOpen(bool failed);
  void FailOpen() noexcept;
  void ClearColumns();
  void EndDataGeneration() noexcept;
  void EndUpdateLevel(bool notify);
  void CreatePoints();
  Ref<IQZNotifyDelegateConnectionPoint> Point(TQZNotifyDelegateConnectionPoint* p);
  // The slow path of get_RowCount: counts under fRowCountLock unless another reader has counted
  // meanwhile; OnItemCountChange fires after the lock is left.
  int64_t CountUnknownRows();
  template <class T, class ReadSame, class ReadOther>
  bool ReadCell(int64_t row, int32_t column, TQZDataType own, ReadSame same, ReadOther other);

  struct TStatisticsHolder;
  // The statistics made by the factory with their controller; installed by compare-and-swap.
  TStatisticsHolder* InstallStatistics();
  void FreeStatistics() noexcept;
  template <class F>
  auto WithStatisticsController(F&& f);

  std::atomic<TQZDataSourceState> fState{dssInactive};
  std::atomic<TStatisticsHolder*> fStatistics{nullptr};
  std::atomic<TQZColumns*> fColumns{nullptr};
  std::atomic<TQZContainedBracketedActivatableAssist*> fBrackets{nullptr};
  std::atomic<TQZLocaleSettingsRefCacher*> fLocaleCacher{nullptr};
  TQZSharedLocaleSettingsRef fLocaleSettings;
  TQZLocaleScopeOwner fScopeOwner{
      this, [this] { return IsDisposed() ? nullptr : LocaleSettingsCacher(); }};
  Ref<TQZDataGeneration> fDataGeneration;
  std::atomic<int64_t> fUpdateNesting{0};
  // Serialises the counting of a count not known yet: one reader counts, the others wait and
  // take its result.
  std::recursive_mutex fRowCountLock;
  bool fConfiguring = false;
  TQZNotifyDelegateConnectionPoint* fAfterOpen = nullptr;
  TQZNotifyDelegateConnectionPoint* fBeforeClose = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnStateChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnDataChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnItemCountChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnChange = nullptr;
};

// The weak reference of a table: its target is nil once the table is gone.
class TQZDataSourceReference : public TImplements<TQZCustomReference, IQZDataSourceReference> {
  QZ_CLASS(TQZDataSourceReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZDataSource> GetDataSourceTarget() override { return TryGetTarget().As<IQZDataSource>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZDataSourceReference*>(this));
  }
};

// cosConfigured in dssConfigured and dssActive, cosDeferred in dssPartlyConfigured, otherwise
// what the table's configuration says.
TQZConfigurableObjectState GetDataSourceConfigurableState(TQZCustomDataSource* source);
// The table's own verification with the port's arguments, then the definitions' vendor's
// Verify when the definitions carry a vendor that verifies column definitions.
void VerifyDataSource(TQZCustomDataSource* source, IUnknown* context, IUnknown* owner, bool deep);
// The data generation of a table built on TQZCustomDataSource (nil for any other table, or
// before its first open).
Ref<TQZDataGeneration> DataGenerationOf(IQZDataSource* source) noexcept;

// The statistics of an object that answers IQZStatisticsContainer: true when it gives any;
// false (statistics nil) for nil, for an object without the interface and for one without
// statistics.
bool TryGetStatistics(IUnknown* object, Ref<IQZStatistics>& statistics);
// As TryGetStatistics, but an object without IQZStatisticsContainer raises "Interface with %s
// identifier not supported by the object"; nil gives nil.
Ref<IQZStatistics> GetStatistics(IUnknown* object);

// The text of a cell by its column's data type, with the table's locale settings: Booleans as
// the true and false texts, date/times and integers through format, reals through format or
// (empty format) as general text of 10 digits, strings as they are, variants as their text.
// False for a null cell: the text is "<Null>" for a String column, else empty.
bool FormatCellText(TQZCustomDataSource* source, int64_t row, int32_t column,
                    std::string_view format, std::string& text);

}  // namespace qz
