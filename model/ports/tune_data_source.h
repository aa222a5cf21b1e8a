// The tuned data source: the table a node sees on a table input port. It wraps the input table
// (the table linked to the port, held by an acceptor) and presents the node's tuned column
// definitions (model/ports/tune_column_defs.h) as its columns: each definition is linked by name to
// an input column, carries a usage type and may ask for another, compatible data type. Reading a
// value reads the linked input column, converted where the types differ, optionally through a
// list of input rows (SetDirectRows) or through readers and a row count of the node's
// (SetDataEvents). The source keeps the definitions in step with the input's columns
// (synchronisation), tells whether the column setup is complete (its configured state), and
// answers the questions of its statistics from the vendor of its column definitions.
//
//     Owned<TQZTuneDataSource> tuned = NewOwned<TQZTuneDataSource>();
//     tuned->SetColumnDefsVendor(vendor);       // kept as IQZTuneColumnDefsVendor
//     tuned->SetInputDataSource(input);         // the links are found again by name
//     tuned->SynchronizeSource(true, true);     // a definition per input column
//     tuned->Open();                            // dssConfigured: every definition is linked
//     tuned->AsFloat(0, 1);                     // input row 0 of the column linked to def 1
//
// The tuned input ports of the node model own one each; the tuned normalised source of learner
// nodes derives from it. The source lives in the node model's library beside the column vendors
// it rests on (docs/model.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/containers/arrays.h"
#include "core/events/connection_points.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/cached_array.h"
#include "data/table/data_set.h"
#include "data/table/data_source_acceptor.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/learn_data.h"
#include "model/ports/tune_column_defs.h"

namespace qz {

// The options of GetColumnsHash (bits): the name, the data type, the data kind of each column.
inline constexpr uint8_t kColumnsHashName = 1;
inline constexpr uint8_t kColumnsHashDataType = 2;
inline constexpr uint8_t kColumnsHashDataKind = 4;

using TQZStatisticsBuilderBehaviors = TQZSet<TQZStatisticsBuilderBehavior, uint8_t>;

class TQZTuneDataSource
    : public TQZImplementsForwarding<TQZDataSource, TQZForwards<IQZDataSource>, IQZTuneDataSource> {
  QZ_CLASS(TQZTuneDataSource, TQZDataSource)
  QZ_PUBLISHED(TQZTuneDataSource)

 public:
  explicit TQZTuneDataSource(TQZIntfComponent* owner = nullptr);
  TQZTuneDataSource(IUnknown* controller, TQZIntfComponent* owner);

  // The definitions, made on first use (nil once disposed).
  TQZTuneColumnDefs* TuneColumnDefs();
  // The definitions' vendor: kept as IQZTuneColumnDefsVendor (cleared for another object).
  void SetColumnDefsVendor(IUnknown* vendor);
  IQZTuneColumnDefsVendor* ColumnDefsVendor();

  // ----- For the port -----
  // The input: when it differs from the current one, every definition drops its link first
  // (the names stay; not while the source is being disposed), then the input is switched and
  // followed (its OnChange recomputes the closed state and fires OnChange). False when it is
  // connected already.
  bool SetInputDataSource(IQZDataSource* source);
  IQZDataSource* InputDataSource() const noexcept {
    return fAcceptor ? fAcceptor->Source() : nullptr;
  }
  bool HasInputDataSource() const noexcept { return InputDataSource() != nullptr; }
  bool IsInputActive() const;
  // SynchronizeSource(no definitions yet, SyncThroughColumns). After FollowReplacedInput it
  // first drops the definitions the new input lacks, once its columns are known.
  void AutoSynchronize();
  // The input was replaced by another table (a link in place of another): the definitions
  // follow the new input's columns. With SyncThroughColumns, every definition made from an
  // input column (origin iotUnspecified, not derived) that finds no compatible column of its
  // stored name in the new input goes, also one the node marked with a usage type (which an
  // ordinary synchronisation keeps); the surviving definitions keep their settings, and
  // AutoSynchronize adds the new columns. An input whose columns are not known yet (none, as
  // an import not run) leaves this to the first synchronisation that sees them.
  void FollowReplacedInput();
  // A load: the definitions are those of the input the stored link names (nothing to follow).
  void ForgetReplacedInput() noexcept { fFollowInput.store(false); }
  // Only these input rows, in their order (nil: all). Raises "Data set not configured" unless
  // the source is configured (an open one counts as configured); the list it holds, without
  // force, changes nothing; otherwise the row count is taken again, the readers of an open
  // source are made again and the data change is reported. Closing drops the list.
  void SetDirectRows(IArray<int64_t>* rows, bool force);
  IArray<int64_t>* DirectRows() const noexcept { return fDirectRowsList.get(); }
  // The node's data events: the row count passes through its AdjustRowCount and the readers
  // are its GetColumnReader's (the linked input column's when it gives none, released through
  // its FinalizeColumnReader). The checks and the refresh of SetDirectRows. They stay installed
  // when the source closes (a reopened source reads through them again) until others, or none,
  // are installed or the source is destroyed.
  void SetDataEvents(IQZDerivedDataSourceDataEvents* events, bool force);
  IQZDerivedDataSourceDataEvents* DataEvents() const noexcept { return fDataEvents.get(); }

  bool SyncThroughColumns() const noexcept { return fSyncThroughColumns; }
  // Without synchronising (a load, a port taking its definition's setting).
  void StoreSyncThroughColumns(bool value) noexcept { fSyncThroughColumns = value; }
  // Per definition the index of its linked column among the input's columns (-1 when none),
  // built when the source opens.
  const std::vector<int32_t>& ColumnMap() const noexcept { return fColumnMap; }

  // ----- Statistics answers of the vendor (the base's without one) -----
  // Whether the statistics of the column are stored: the definition's StoreItem (false beyond
  // the last definition).
  bool IsColumnStatisticsStored(int32_t column);
  TQZStatisticsBuilderBehavior GetStatisticsBuilderBehavior(TQZUsageType usageType, uint8_t flag);
  // The behaviours of the usage types the vendor's context usage types stand for, collected
  // until all three are present ({sbbRebuild} without a vendor).
  TQZStatisticsBuilderBehaviors GetStatisticsBuilderBehaviors(uint8_t flag);
  uint8_t GetUniqueValuesCapabilities(TQZUsageType usageType);

  bool get_NullAsValue() override;
  // The vendor's GetStatComputedIndicators(usageType, flag).
  TQZStatIndicatorTypes GetUsageIndicators(TQZUsageType usageType, uint8_t flag,
                                           int32_t argument) override;
  // The vendor's AdjustStatStoredIndicators.
  void AdjustUsageIndicators(TQZUsageType usageType, TQZStatIndicatorTypes& indicators) override;
  // Bit capability of the vendor's unique-values capabilities of the usage type.
  bool GetUsageCapability(TQZUsageType usageType, uint8_t capability) override;
  // The builder behaviour of the usage type (flag 0) is sbbKeepExisting.
  bool GetUsageKeepExisting(TQZUsageType usageType) override;
  TQZStatContainerOptions GetStatisticsOptions() override;
  // Per usage type the vendor's indicators with flag 0 (mode 0) and flag 1 (mode 1).
  void GetStatIndicators(TQZStatIndicatorsTable& table, TQZUsageTypes usageTypes,
                         uint8_t modes) override;

  // IQZTuneDataSource
  Ref<IQZTuneColumnDefs> GetTuneColumnDefs() override;
  Ref<IQZDataSource> get_InputDataSource() override;
  bool get_SyncThroughColumns() override { return fSyncThroughColumns; }
  // When it changes, inside an update bracket (one OnChange at its end): stored, and switching
  // on synchronises in full.
  void set_SyncThroughColumns(bool value) override;
  // The column synchronisation against the input's columns (none without an input), names
  // compared without regard to letter case: Through adds, deletes and re-assigns; definitions
  // the vendor's GetColumnDefRequired keeps (without a vendor the required ones) are neither
  // deleted nor re-assigned. A closed source computes its state again afterwards.
  void SynchronizeSource(bool assignUsage, bool through) override;
  void Verify(IUnknown* context, IUnknown* owner, bool deep) override {
    VerifyDataSource(this, context, owner, deep);
  }
  std::vector<uint8_t> GetColumnsHash(TQZUsageTypes usageTypes, uint8_t options) override;

 protected:
  TQZColumnDefs* CreateColumnDefs() override;
  Ref<IQZConfigSchemeType> ColumnDefsSchemeType() const override;
  // The report of a synchronisation: an added definition is prepared; a list that got its first
  // definitions is prepared by the vendor (PrepareColumnsDefaults).
  virtual void ItemSynchronized(int32_t kind, IQZColumnInfo* column, TQZTuneColumnDef* def);
  // Without an input: not configured without definitions, else deferred. With an input and
  // definitions: every definition linked is configured; an unlinked one of an open input makes
  // the source not configured when SyncThroughColumns is off or it is required, custom, pattern
  // or derived, else deferred; one of a closed input makes it deferred. With an input and no
  // definitions: not configured when SyncThroughColumns is off or the open input has no
  // columns, else deferred.
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // The columns, then the column map.
  void PrepareOpen() override;
  // The data events' reader, else the input's reader of the linked column converted to the
  // type and read through the direct rows.
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override;
  void FinalizeColumnReader(int32_t column, IQZValuesReader* reader) override;
  bool HasReaderFinalization() const override { return true; }
  // The count of the direct rows, else the open input's count (-1 without an input), then the
  // data events' AdjustRowCount.
  void GetRowCount(int64_t& rowCount) override;
  // The vendor's GetComputeStatistics for the column's definition.
  bool ColumnNeedsStatistics(int32_t column, int32_t mode) override;
  // The base's closing, then the column map, the direct rows and the data events go.
  void InternalClose() override;
  // Frees the acceptor (ending its subscriptions to the input) first.
  void DoDispose() override;
  // IQZUniqueValuesBehaviors is the vendor's: the unique values of the source's statistics
  // take their extensions from it.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  void CreateAcceptor();
  void InputChanged();
  // The check and the refresh of SetDirectRows and SetDataEvents.
  void CheckConfiguredForRows();
  void RefreshRows();
  bool IsDefinitionKept(TQZTuneColumnDef* def);
  // The step of FollowReplacedInput once the new input's columns are known.
  void DropDefinitionsTheInputLacks();

  std::unique_ptr<TQZDataSourceAcceptor> fAcceptor;
  bool fSyncThroughColumns = true;
  std::atomic<bool> fFollowInput{false};  // a replaced input whose columns are still followed
  std::vector<int32_t> fColumnMap;
  Ref<TQZBaseIntCachedArray> fDirectRows;
  Ref<IArray<int64_t>> fDirectRowsList;  // as the caller gave it (fDirectRows or copied)
  Ref<IQZDerivedDataSourceDataEvents> fDataEvents;
  std::vector<bool> fEventReaders;  // per column: the reader is the data events'
};

// The tuned definitions of learner nodes: their vendor is kept only as an
// IQZTuneNormColumnDefsVendor (cleared for another one).
class TQZTuneNormColumnDefs : public TQZImplements<TQZTuneColumnDefs, IQZTuneNormColumnDefs> {
  QZ_CLASS(TQZTuneNormColumnDefs, TQZTuneColumnDefs)

 public:
  using TQZImplements::TQZImplements;
  // IQZTuneNormColumnDefs
  Ref<IQZTuneColumnDef> FindTuneNormColumnDef(std::string_view Name) override {
    return FindTuneColumnDef(Name);
  }
  void SetColumnDefsVendor(IQZColumnDefsVendor* vendor) override;
  IQZTuneNormColumnDefsVendor* TuneNormVendor() const noexcept { return fNormVendor.get(); }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZTuneNormColumnDefsVendor> fNormVendor;
};

// The tuned source of learner nodes: a tuned source answering IQZTuneNormDataSource whose
// definitions take a tune-norm column vendor. Its control side (IQZTuneNormDataSourceControl)
// takes the engine's collaborators: the options controllers and the missing-values controller
// (held), the random configurator (held weakly); it answers the learn partition, announces
// partition changes (NotifyPartitionChange) and counts the run preparations. The learner data
// it provides come with the learning-data family.
class TQZTuneNormDataSource
    : public TQZImplementsForwarding<TQZTuneDataSource, TQZForwards<IQZTuneDataSource>,
                                     IQZTuneNormDataSource, IQZTuneNormDataSourceControl,
                                     IQZNormalDataProvider> {
  QZ_CLASS(TQZTuneNormDataSource, TQZTuneDataSource)
  QZ_PUBLISHED(TQZTuneNormDataSource)

 public:
  explicit TQZTuneNormDataSource(TQZIntfComponent* owner = nullptr);
  TQZTuneNormDataSource(IUnknown* controller, TQZIntfComponent* owner);

  TQZTuneNormColumnDefs* TuneNormColumnDefs() {
    return static_cast<TQZTuneNormColumnDefs*>(TuneColumnDefs());
  }
  TQZLearnPartitionSettings* LearnPartition() const noexcept { return fLearnPartition.get(); }
  // Fires OnPartitionChange.
  void NotifyPartitionChange();
  int PreparedRuns() const noexcept { return fPreparedRuns.load(); }

  // IQZTuneNormDataSourceControl
  Ref<IQZTuneNormColumnDefs> get_TuneNormColumnDefs() override;
  Ref<IQZLearnPartition> get_LearnPartition() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnPartitionChange() override;
  Ref<IQZNormalDataOptionsController> get_NormalDataOptionsController() override;
  void set_NormalDataOptionsController(IQZNormalDataOptionsController* Value) override;
  Ref<IQZLearnDataOptionsController> get_LearnDataOptionsController() override;
  void set_LearnDataOptionsController(IQZLearnDataOptionsController* Value) override;
  Ref<IQZAllowMissingValuesController> get_AllowMissingValuesController() override;
  void set_AllowMissingValuesController(IQZAllowMissingValuesController* Value) override;
  Ref<IQZRandomConfigurator> get_RandomConfigurator() override;
  void set_RandomConfigurator(IQZRandomConfigurator* Value) override;
  void PrepareRun() override { ++fPreparedRuns; }

 protected:
  TQZColumnDefs* CreateColumnDefs() override;
  void DoDispose() override;

 private:
  void Init();

  std::mutex fControlLock;  // the collaborators below
  Ref<TQZLearnPartitionSettings> fLearnPartition;
  TQZNotifyDelegateConnectionPoint* fOnPartitionChange = nullptr;
  Ref<IQZNormalDataOptionsController> fNormalOptions;
  Ref<IQZLearnDataOptionsController> fLearnOptions;
  Ref<IQZAllowMissingValuesController> fMissingValues;
  Ref<IQZReference> fRandom;  // weakly
  std::atomic<int> fPreparedRuns{0};
};

// Module initialisation: the published classes.
void RegisterTuneDataSources();

}  // namespace qz
