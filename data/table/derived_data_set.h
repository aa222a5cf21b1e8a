// Derived tables: tables whose column definitions follow a description of proxy column infos
// that a node writes through its delegates.
//
// TQZDataSet is a writable table (the materialised tables derive from it): the node's born
// delegate adds the columns (newborn infos), and the output column definitions are mapped onto
// them. TQZDerivedDataSource is a view that stores nothing: its columns pass input columns
// through (converted or row-mapped when needed, never copied) or are computed by the node,
// whose data-events delegate hands out their readers.
//
// A node's engine drives either table in this order:
//
//     table->GenerateProxyColumnInfos(gpmGenerate, changed);  // the delegates describe
//     table->SyncColumnDefs({roCanRaiseError}, true, unrestored);  // definitions follow
//     table->Verify(nullptr, nullptr, false);  // every unmapped required column at once
//     ... open the table through its activation brackets ...
//
// The mapping of a definition is its column-definition mapping extension (its output vendor
// supplies it): a linked source info or only a recorded source name. TargetIndexes, the
// definition mapped to each info, is built on first use and discarded by every change.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/cached_array.h"
#include "data/table/data_set.h"
#include "data/table/data_source_acceptor.h"
#include "data/table/derived_types.h"
#include "data/table/item_infos.h"
#include "data/table/output_column_defs.h"
#include "data/table/proxy_column_infos.h"

namespace qz {

inline constexpr TQZMessage<2> SColumnTypeNotCompatible =
    "%s column type is not compatible with %s source column type";
inline constexpr TQZMessage<2> SSourceColumnNotFound =
    "Failed to find source %s column for output %s column";
inline constexpr TQZMessage<1> SRequiredOutputColumnNotMapped =
    "The required output column %s has not been mapped to the input column";
inline constexpr TQZMessage<1> SRequiredInputColumnNotMapped =
    "The required input column %s has not been mapped to the output column";

// The mapping of definitions onto a description that both derived tables share: the target
// lookup, the mapping test of SyncColumnDefs, the mapping check of Verify and the configured
// state. Not an object of its own: the tables hold one.
class TQZProxyColumnMapping {
 public:
  TQZProxyColumnMapping() = default;
  TQZProxyColumnMapping(const TQZProxyColumnMapping&) = delete;
  TQZProxyColumnMapping& operator=(const TQZProxyColumnMapping&) = delete;

  // The definition index mapped to the info at infoIndex (-1 when none); builds the table on
  // first use: for each definition in order whose mapping is linked to an info of infos, the
  // entry of that info := the definition's index.
  int32_t TargetIndex(TQZProxyColumnInfos* infos, TQZColumnDefs* defs, int32_t infoIndex);
  // Drops the table; the next lookup builds it again.
  void Discard();

  // The mapping test (only when syncThrough is off): for each definition with a recorded source
  // name, the info of that name must exist and pass the type test; it is linked then. A
  // failure raises (roCanRaiseError) or sets unrestored, and with roKillUnrestored clears the
  // mapping's source.
  static void ReviveMappings(const TQZObject* sender, TQZProxyColumnInfos* infos,
                             TQZColumnDefs* defs, TQZReviveOptions options, bool strict,
                             bool& unrestored);
  // The mapping check: every definition is linked, or names an info (of a passing type when
  // checkTypes); every Required info is linked by a definition. Each problem goes through
  // QueueOrRaise.
  static void CheckMappings(const TQZObject* sender, TQZProxyColumnInfos* infos,
                            TQZColumnDefs* defs, bool checkTypes, bool strict);
  // The configured state of definitions over a description.
  TQZConfigurableObjectState ConfigurableState(TQZProxyColumnInfos* infos, TQZColumnDefs* defs,
                                               bool syncThrough);
  // SyncColumnDefs of a derived table (the definitions defs of table): with the table discarded
  // before and after, the mapping test unless syncThrough, then the definitions follow the
  // description (in full with syncThrough), types strict with strict.
  void SyncColumnDefs(TQZDataSource* table, TQZProxyColumnInfos* infos, TQZColumnDefs* defs,
                      TQZReviveOptions options, bool assignUsage, bool syncThrough, bool strict,
                      bool& unrestored);
  // SynchronizeSource of a derived table: with the table discarded before and after, the
  // definitions follow the description (in full with syncAll), types not strict.
  void SynchronizeSource(TQZDataSource* table, TQZProxyColumnInfos* infos, TQZColumnDefs* defs,
                         bool assignUsage, bool syncAll);

 private:
  TQZProxyTargetIndexes fTargets;
};

// Runs the verification of source: inside an open queued-exception block its problems join
// that block; outside one they are collected and raised together when it ends.
void VerifyDerivedTable(TQZCustomDataSource* source, IUnknown* context, IUnknown* owner, bool deep);

// ---------------------------------------------------------------------------------------
// The writable derived table

class TQZDataSet : public TQZImplementsForwarding<TQZCustomDataSet, TQZForwards<IQZCustomDataSet>,
                                                  IQZDataSet, IQZCustomDerivedDataSource>,
                   public TQZProxyColumnTargetLookup {
  QZ_CLASS(TQZDataSet, TQZCustomDataSet)
  QZ_PUBLISHED(TQZDataSet)

 public:
  explicit TQZDataSet(TQZIntfComponent* owner = nullptr);
  // Contained in controller (a port that owns the table).
  TQZDataSet(IUnknown* controller, TQZIntfComponent* owner);

  TQZProxyColumnInfos* ProxyColumnInfos() const noexcept { return fProxyColumnInfos; }
  TQZProxyColumnsBornConnectionPoint* OnProxyColumnsBorn() const noexcept { return fBorn; }
  TQZOutputColumnDefs* OutputColumnDefs() {
    return static_cast<TQZOutputColumnDefs*>(ColumnDefs());
  }
  bool GetSyncThroughColumns() const noexcept { return fSyncThroughColumns; }
  // set_SyncThroughColumns: nothing when unchanged; otherwise, inside an update bracket of the
  // table, stores value and on true synchronises in full (SynchronizeSource(true, true)).
  void SetSyncThroughColumns(bool value);
  // Stores the setting without synchronising (loading the configuration).
  void StoreSyncThroughColumns(bool value) noexcept { fSyncThroughColumns = value; }
  bool StrictDataTypes() const noexcept { return fStrictDataTypes; }
  // A definition mapped by name must then have its info's data type exactly.
  void SetStrictDataTypes(bool value) noexcept { fStrictDataTypes = value; }
  // The description no longer holds: it is cleared (the node describes the columns again)
  // and the target lookup is discarded; with notify the table announces the change (OnChange,
  // or a pending change inside an update bracket). Nothing once disposed.
  // A table that is not open and announced its lost description already, with nothing made of
  // it since (no generation, synchronisation, close or other change), does not announce it
  // again: its listeners know. So the inputs of a node linked one after another while a package
  // loads tell the nodes below it once, not once an input.
  void InvalidateProxyColumnInfos(bool notify);
  // Whether the table announced its lost description and nothing was made of it since.
  bool InvalidAnnounced() const noexcept {
    return fInvalidAnnounced.load(std::memory_order_acquire);
  }

  // IQZDataSet, IQZCustomDerivedDataSource
  Ref<IQZProxyColumnInfos> get_ProxyColumnInfos() override;
  Ref<IQZProxyColumnsBornConnectionPoint> get_OnProxyColumnsBorn() override;
  bool get_SyncThroughColumns() override { return fSyncThroughColumns; }
  void set_SyncThroughColumns(bool value) override { SetSyncThroughColumns(value); }
  bool get_StrictDataTypes() override { return fStrictDataTypes; }
  // Clears the description, fires the born delegate (when subscribed) with a builder, mode and
  // changed, then makes the names final.
  void GenerateProxyColumnInfos(TQZGenerateProxyMode mode, bool& changed) override;
  // Discards TargetIndexes; the mapping test unless SyncThroughColumns; then the definitions
  // follow the description (in full when SyncThroughColumns), with the strict-types setting.
  void SyncColumnDefs(TQZReviveOptions options, bool assignUsage, bool& unrestored) override;
  // Discards TargetIndexes; the definitions follow the description (in full with syncAll),
  // types not strict.
  void SynchronizeSource(bool assignUsage, bool syncAll) override;
  void Verify(IUnknown* context, IUnknown* owner, bool deep) override;

  // The mapping check: the types are tested only when IsNativeSource answers true.
  void VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) override;

  // TQZProxyColumnTargetLookup
  Ref<IQZColumnDef> FindProxyTarget(int32_t infoIndex) override;
  int32_t FindProxyTargetIndex(int32_t infoIndex) override;

 protected:
  // ----- Hooks of the classes built on the writable derived table -----
  // Fires OnProxyColumnsBorn with the builder, mode and changed when a delegate is subscribed;
  // nothing otherwise.
  virtual void FireProxyColumnsBorn(IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode mode,
                                    bool& changed);
  // Whether the table reads a native source, whose verification also tests the data types of
  // definitions mapped by name (false).
  virtual bool IsNativeSource() { return false; }

  // The output column definitions.
  TQZColumnDefs* CreateColumnDefs() override;
  // Definitions resolved, a non-empty description and every Required info mapped: configured;
  // see TQZProxyColumnMapping::ConfigurableState.
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // Discards TargetIndexes, then the base.
  void InternalClose() override;
  // The base's notification, then TargetIndexes is discarded.
  void Changed() override;
  void DoDispose() override;

 private:
  TQZProxyColumnInfos* fProxyColumnInfos = nullptr;
  TQZProxyColumnsBornConnectionPoint* fBorn = nullptr;
  bool fSyncThroughColumns = true;
  bool fStrictDataTypes = false;
  std::atomic<bool> fInvalidAnnounced{false};
  TQZProxyColumnMapping fMapping;
};

// ---------------------------------------------------------------------------------------
// The derived view

class TQZDerivedDataSource;

// A definition of a derived view: always stored while its table does not synchronise its
// columns automatically (the user's mapping is all there is); otherwise as output definitions.
class TQZDerivedColumnDef : public TQZOutputColumnDef {
  QZ_CLASS(TQZDerivedColumnDef, TQZOutputColumnDef)

 public:
  bool StoreItem() const override;
};

class TQZDerivedColumnDefs : public TQZOutputColumnDefs {
  QZ_CLASS(TQZDerivedColumnDefs, TQZOutputColumnDefs)

 public:
  // Keeps the owner as the derived view (nil when the owner is another class).
  explicit TQZDerivedColumnDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZDerivedColumnDef>(); }
  TQZDerivedDataSource* DerivedDataSource() const noexcept { return fDerivedDataSource; }

 private:
  TQZDerivedDataSource* fDerivedDataSource;  // the owner
};

class TQZDerivedDataSource
    : public TQZImplementsForwarding<TQZDataSource, TQZForwards<IQZDataSource>,
                                     IQZDerivedDataSource, IQZCustomDerivedDataSource>,
      public TQZProxyColumnTargetLookup,
      protected TQZDerivedViewHook {
  QZ_CLASS(TQZDerivedDataSource, TQZDataSource)
  QZ_PUBLISHED(TQZDerivedDataSource)

 public:
  explicit TQZDerivedDataSource(TQZIntfComponent* owner = nullptr);
  // Contained in controller (a port that owns the view).
  TQZDerivedDataSource(IUnknown* controller, TQZIntfComponent* owner);

  TQZDeriveProxyColumnInfos* ProxyColumnInfos() const noexcept { return fProxyColumnInfos; }
  TQZDerivedDataSourceDataEventsConnectionPoint* DataEvents() const noexcept { return fDataEvents; }
  // The input: false when it is connected already; otherwise OnChange fires.
  bool SetInputDataSource(IQZDataSource* source);
  // The connected input (not counted); nil when none.
  IQZDataSource* InputDataSource() const noexcept;

  bool GetSyncThroughColumns() const noexcept { return fSyncThroughColumns; }
  // As the writable derived table's.
  void SetSyncThroughColumns(bool value);
  void StoreSyncThroughColumns(bool value) noexcept { fSyncThroughColumns = value; }
  bool GenerateThroughColumns() const noexcept { return fGenerateThroughColumns; }
  // A change clears the description and frees the per-column arrays; the node releases the
  // readers of an open view first (reads raise "Data set is not in the opened state" until the
  // view opens again).
  void SetGenerateThroughColumns(bool value);
  // The column set no longer holds: as a change of GenerateThroughColumns does, the description
  // is cleared and the readers of an open view are released; with notify the view announces
  // the change. Then a closed view computes its closed state again. Nothing once disposed.
  // A view that is not open and announced its lost column set already, with nothing made of
  // it since (no generation, synchronisation, open, close, new input or other change), does
  // not announce it again: its listeners know, and neither this nor a change of its input
  // gives them anything new. So one change at the head of a chain of views reaches each view
  // below a bounded number of times, and the repeated invalidations of one edit stop at the
  // first view still invalid.
  void InvalidateProxyColumnInfos(bool notify);
  // Whether the view announced its lost column set and nothing was made of it since.
  bool InvalidAnnounced() const noexcept {
    return fInvalidAnnounced.load(std::memory_order_acquire);
  }
  TQZDerivedProxyProduceType DefaultProduceType() const noexcept { return fDefaultProduceType; }
  void SetDefaultProduceType(TQZDerivedProxyProduceType value) noexcept {
    fDefaultProduceType = value;
  }
  // The row map of the readers; nil when unset.
  TQZBaseIntCachedArray* RowIndexes() const noexcept { return fRowIndexes.get(); }
  // True while the row count is being computed.
  bool InRowCount() const noexcept { return fInRowCount.load(std::memory_order_acquire); }

  // IQZDerivedDataSource, IQZCustomDerivedDataSource
  Ref<IQZProxyColumnInfos> get_ProxyColumnInfos() override;
  Ref<IQZDeriveProxyColumnInfos> GetDeriveProxyColumnInfos() override;
  Ref<IQZDataSource> get_InputDataSource() override;
  Ref<IQZDerivedDataSourceDataEventsConnectionPoint> get_DataEvents() override;
  bool get_GenerateThroughColumns() override { return fGenerateThroughColumns; }
  bool get_SyncThroughColumns() override { return fSyncThroughColumns; }
  void set_SyncThroughColumns(bool value) override { SetSyncThroughColumns(value); }
  // The view has no strict-types setting.
  bool get_StrictDataTypes() override { return false; }
  Ref<IQZDeriveProxyColumnsBornConnectionPoint> GetOnDeriveProxyColumnsBorn() override;
  Ref<IQZDeriveProxyColumnDeriveConnectionPoint> get_OnProxyColumnDerive() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnBeforeBuildColumnInfos() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnAfterBuildColumnInfos() override;
  // Before-build, the derive event per input column, born, after-build, the pass-through
  // infos (GenerateThroughColumns), then the final names.
  void GenerateProxyColumnInfos(TQZGenerateProxyMode mode, bool& changed) override;
  // As the writable derived table's, types never strict.
  void SyncColumnDefs(TQZReviveOptions options, bool assignUsage, bool& unrestored) override;
  void SynchronizeSource(bool assignUsage, bool syncAll) override;
  // Allowed while the table opens (dssOpening) or counts its rows, else "Data set is not in
  // the edited state"; the current list (the same object the caller gave before) changes
  // nothing; on an active table the readers are built again over the new map. A list that is
  // not a native integer cached array is copied.
  void SetRowIndexes(IArray<int64_t>* rows) override;
  void Verify(IUnknown* context, IUnknown* owner, bool deep) override;

  // The mapping check; types are never tested.
  void VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) override;

  // TQZProxyColumnTargetLookup
  Ref<IQZColumnDef> FindProxyTarget(int32_t infoIndex) override;
  int32_t FindProxyTargetIndex(int32_t infoIndex) override;

 protected:
  // ----- Hooks -----
  // Each fires its point only when a delegate is subscribed.
  void FireBorn(IQZDeriveProxyColumnInfosBuilder* builder, TQZGenerateProxyMode mode,
                bool& changed) override;
  void FireDerive(IQZDeriveProxyColumnInfoBuilder* builder) override;

  // TQZDerivedViewHook
  Ref<IQZColumnInfos> GetInputInfos() override;
  bool GetGenerateThrough() override { return fGenerateThroughColumns; }
  TQZDerivedProxyProduceType GetDefaultProduceType() override { return fDefaultProduceType; }
  void FireBeforeBuild() override { NotifyPoint(fBeforeBuild); }
  void FireAfterBuild() override { NotifyPoint(fAfterBuild); }

  // ----- The table -----
  TQZColumnDefs* CreateColumnDefs() override;
  // Per output column: the input column a pass-through column reads, the token and data type
  // of a computed one. On an open view the node first releases the readers with their tokens;
  // SyncColumnDefs and SynchronizeSource make them again.
  void BeforeBuildColumns() override;
  // The typed reader of the input column (the input's own reader when the types agree and no
  // row map is set), or the node's reader of a computed column.
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override;
  // The node releases the readers of computed columns (when it is still subscribed).
  void FinalizeColumnReader(int32_t column, IQZValuesReader* reader) override;
  bool HasReaderFinalization() const override { return true; }
  // A computed column is a data column of the column's type.
  TQZColumnClass GetColumnClass(int32_t column) override;
  // The count of RowIndexes (GenerateThroughColumns and a map set); otherwise the active
  // input's count unless the proposal is -2; then the node's AdjustRowCount.
  void GetRowCount(int64_t& rowCount) override;
  // GetRowCount under the row-count lock, InRowCount set.
  void CountRows(int64_t& rowCount) override;
  // The node's GetActivationRequiredRowCount when subscribed.
  void GetKnownRowCountInternal(int64_t& rowCount) override;
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // Frees the per-column arrays, discards TargetIndexes and drops RowIndexes, then the base.
  void InternalClose() override;
  void Changed() override;
  void DoDispose() override;

 private:
  // A change of the input: announced unless the view's lost column set is announced already.
  void InputChanged();
  // The announcement of a change without touching the invalid mark.
  void NotifyChanged();
  // The view is made again or changed otherwise: its next invalidation is announced.
  void ClearInvalidAnnounced() noexcept {
    fInvalidAnnounced.store(false, std::memory_order_release);
  }
  // The lost column set is announced already and the view is not open.
  bool InvalidAlreadyAnnounced() const noexcept;
  // Clears the description, releases the readers and frees the per-column arrays.
  void InvalidateColumnSet();
  void ClearColumnArrays();
  // After a synchronisation: the readers that the column build released on an open view are
  // made again.
  void RecreateDroppedReaders();

  std::unique_ptr<TQZDataSourceAcceptor> fAcceptor;
  TQZDeriveProxyColumnInfos* fProxyColumnInfos = nullptr;
  TQZDerivedDataSourceDataEventsConnectionPoint* fDataEvents = nullptr;
  TQZDeriveProxyColumnsBornConnectionPoint* fBorn = nullptr;
  TQZDeriveProxyColumnDeriveConnectionPoint* fDerive = nullptr;
  TQZNotifyDelegateConnectionPoint* fBeforeBuild = nullptr;
  TQZNotifyDelegateConnectionPoint* fAfterBuild = nullptr;
  bool fGenerateThroughColumns = true;
  bool fSyncThroughColumns = true;
  TQZDerivedProxyProduceType fDefaultProduceType = dptDefault;
  std::vector<int32_t> fSourceIndexes;
  std::vector<int32_t> fTokens;
  TQZProxyColumnMapping fMapping;
  Ref<TQZBaseIntCachedArray> fRowIndexes;
  Ref<IArray<int64_t>> fRowIndexList;  // the list as the caller gave it (fRowIndexes or copied)
  std::mutex fRowCountLock;
  std::atomic<bool> fInRowCount{false};
  bool fReadersDropped = false;
  std::atomic<bool> fInvalidAnnounced{false};
};

// Module initialisation: the configuration schemes of the derived tables (once).
void RegisterDerivedDataSets();

}  // namespace qz
