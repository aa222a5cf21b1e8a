// The two shapes of tables that the rest of the system subclasses:
//
// TQZDataSource owns its column definitions (TQZColumnDefs), saves and loads them (element
// "ColumnDefs", beside its storable statistics in "Statistics") and rebuilds its columns from
// them at every open. Every change of a definition
// reaches OnChange (or is recorded as pending inside an update bracket).
//
// TQZCustomDataSet adds the row writer (IQZCustomDataSet, IQZDataSetWriter, IQZTupleWriter): a
// table filled row by row, value by value, while its state is dssEdit. A writer opens the write
// bracket through the activation brackets:
//
//     Ref<IQZOperationBracketsCookie> cookie;
//     auto brackets = table->GetOperationBrackets();
//     brackets->BeginOperation(cookie);      // PrepareOpen: columns built, dssEdit
//     table->Append(); table->SetAsInteger(0, 42); table->Post();  // ... rows
//     brackets->EndOperation(cookie);         // FinishOpen: a begun row posted; dssActive
//
// Inside the bracket no OnDataChange fires per row. The storage of the rows is the business of
// the subclasses: they override BeginRow, WriteRow, the Write… steps, ClearValue, SetEditing,
// PrepareRowsCapacity (and CreateColumnReader, GetRowCount of the base).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "data/data_intf_forward.h"
#include "data/table/column_defs.h"
#include "data/table/data_source.h"
#include "data/table/item_infos.h"

namespace qz {

// What SynchronizeColumnDefs does beside linking: the synchronisation options of every
// described collection, under the column definitions' names.
using TQZSyncColumnDefsFlag = TQZSyncItemsOption;
using TQZSyncColumnDefsFlags = TQZSyncItemsOptions;
// A definition for every source column none is linked to.
inline constexpr TQZSyncColumnDefsFlag scfAddMissing = sioAddMissing;
// Linked definitions take their source's properties again.
inline constexpr TQZSyncColumnDefsFlag scfUpdateLinked = sioUpdateLinked;
// Definitions without a source are deleted.
inline constexpr TQZSyncColumnDefsFlag scfDeleteUnlinked = sioDeleteUnlinked;
inline constexpr TQZSyncColumnDefsFlags scfAll = sioAll;

// Kinds of a synchronisation event.
enum TQZSyncColumnKind : int32_t {
  sckAdded = sikAdded,
  sckUpdated = sikUpdated,
  sckRemoved = sikRemoved
};
// (kind, source column info or nil, definition or nil).
using TQZSyncColumnEvent =
    std::function<void(int32_t kind, IQZColumnInfo* source, IQZColumnDef* def)>;
// True keeps the definition as it is (neither updated nor deleted).
using TQZKeepColumnDefEvent = std::function<bool(IQZColumnDef* def)>;

class TQZDataSource : public TQZCustomDataSource {
  QZ_CLASS(TQZDataSource, TQZCustomDataSource)
  QZ_PUBLISHED(TQZDataSource)

 public:
  using TQZCustomDataSource::TQZCustomDataSource;

  // The definitions, created on first use.
  TQZColumnDefs* ColumnDefs();
  Ref<IQZColumnInfos> GetColumnDefs() override;

  // Links the definitions of defs to the source column infos and, as flags say, adds, updates
  // and deletes definitions (every definition carries an IQZColumnDefMappingExtension, else the
  // extension lookup error). Then the columns are rebuilt and, on a closed table, the closed
  // state is computed again (OnStateChange).
  void SynchronizeColumnDefs(TQZColumnDefs* defs, IQZColumnInfos* sourceInfos, bool copyUsage,
                             TQZSyncColumnDefsFlags flags, bool strictTypes,
                             const TQZSyncColumnEvent& onSync = {},
                             const TQZKeepColumnDefEvent& keepDef = {});
  // As SynchronizeColumnDefs, but onSync hears a kind only when its flag is set (added:
  // scfAddMissing, updated: scfUpdateLinked, removed: scfDeleteUnlinked).
  void SynchronizeColumnDefsMasked(TQZColumnDefs* defs, IQZColumnInfos* sourceInfos, bool copyUsage,
                                   TQZSyncColumnDefsFlags flags, bool strictTypes,
                                   const TQZSyncColumnEvent& onSync = {},
                                   const TQZKeepColumnDefEvent& keepDef = {});
  // Full gives all three flags, otherwise none.
  void SynchronizeColumnDefsEx(TQZColumnDefs* defs, IQZColumnInfos* sourceInfos, bool copyUsage,
                               bool full, bool strictTypes, const TQZSyncColumnEvent& onSync = {},
                               const TQZKeepColumnDefEvent& keepDef = {});

  // Persistence (the published table of the class): the definitions in the child element
  // "ColumnDefs", required when loading, written with ColumnDefsSchemeType.
  void LoadColumnDefs(IQZConfigReaderElement* parent);
  void SaveColumnDefs(IQZConfigWriterElement* parent);
  // The scheme type "ColumnDefs" is written with; nil (here) for the declared one, tables whose
  // definitions store more name their own.
  virtual Ref<IQZConfigSchemeType> ColumnDefsSchemeType() const { return nullptr; }
  // The statistics in the optional child element "Statistics", only with scoStorable among
  // GetStatisticsOptions. Loading asks get_Statistics (which makes them with scoAutoCreate) and
  // loads them from the element when it exists and they answer IQZConfigPersist; when nothing
  // was loaded their holder hears NoStoredStatistics. Saving writes the element when the
  // statistics exist (their own scheme type when they answer IQZConfigPersistEx; nothing when
  // they do not persist).
  void LoadStatistics(IQZConfigReaderElement* parent);
  void SaveStatistics(IQZConfigWriterElement* parent);

 protected:
  // The definitions object (TQZColumnDefs with the table as owner); subclasses create their
  // own class of definitions here.
  virtual TQZColumnDefs* CreateColumnDefs();
  // A change of the data: OnDataChange now outside an update bracket, else recorded as pending
  // (reported as OnChange at the end of the bracket).
  virtual void DataChanged();
  void PrepareColumnDefs() override { ColumnDefs(); }
  // cosConfigured with at least one definition (the definitions are not created to answer).
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // Rebuilds the columns from the definitions.
  void PrepareOpen() override;
  // Closes without notification, frees the definitions, then the base.
  void DoDispose() override;

 private:
  std::atomic<TQZColumnDefs*> fColumnDefs{nullptr};
};

class TQZCustomDataSet : public TQZImplementsForwarding<TQZDataSource, TQZForwards<IQZDataSource>,
                                                        IQZDataSetWriter, IQZCustomDataSet> {
  QZ_CLASS(TQZCustomDataSet, TQZDataSource)

 public:
  using TQZForward::TQZForward;

  bool Editing() const noexcept { return fEditing; }
  bool Writing() const noexcept { return fWriting; }
  // The data columns (TQZDataColumns).
  TQZDataColumns* DataColumns() { return static_cast<TQZDataColumns*>(GetColumns()); }

  // IQZCustomDataSet, IQZDataSetWriter, IQZTupleWriter. The setters need a begun row ("Data set
  // is not in the edited state") and a column below the column count; a value of the column's
  // own type is stored by the matching Write…, any other is converted by the data column,
  // which stores it through the setter of the column's type. SetAsVariant follows references;
  // Null and Empty clear the cell.
  Ref<IQZDataColumns> GetDataColumns() override;
  void SetAsBoolean(int32_t column, bool value) override;
  void SetAsDateTime(int32_t column, double value) override;
  void SetAsFloat(int32_t column, double value) override;
  void SetAsInteger(int32_t column, int64_t value) override;
  void SetAsString(int32_t column, std::string_view value) override;
  void SetAsVariant(int32_t column, const Variant& value) override;
  void ClearValue(int32_t column) override;
  // dssEdit: posts a begun row (as Post does), then begins a new one.
  void Append() override;
  // dssEdit and a begun row: stores it as the next row.
  void Post() override;
  // dssEdit: reserves room for the expected rows.
  void PrepareRowsCapacity(int64_t count) override;

 protected:
  // ----- Row storage: supplied by subclasses -----
  // Stores editing; a subclass adds to it (counting the row being appended, say). Call the
  // base.
  virtual void SetEditing(bool value) { fEditing = value; }
  // Store a value of the column's own type into the current row.
  virtual void WriteBoolean(int32_t column, bool value) = 0;
  virtual void WriteDateTime(int32_t column, double value) = 0;
  virtual void WriteFloat(int32_t column, double value) = 0;
  virtual void WriteInteger(int32_t column, int64_t value) = 0;
  virtual void WriteString(int32_t column, std::string_view value) = 0;
  virtual void WriteVariant(int32_t column, const Variant& value) = 0;
  // Make the current row's cell null.
  virtual void WriteNull(int32_t column) = 0;
  // Start a new, empty current row.
  virtual void BeginRow() = 0;
  // Store the current row as the next row of the table.
  virtual void WriteRow() = 0;
  // Reserve room for count rows (nothing).
  virtual void DoPrepareRowsCapacity(int64_t count) { (void)count; }

  // The data columns' collection.
  TQZColumns* CreateColumns() override;
  // The write bracket: columns built, dssEdit, an update nesting opened, Writing.
  void PrepareOpen() override;
  // Posts a begun row, ends the nesting (OnDataChange when a change was pending).
  void FinishOpen() override;
  // Drops the begun row and ends the nesting without notification.
  void AbortOpen() override;
  // The checks of every setter: a begun row ("Data set is not in the edited state") and a
  // column below the column count.
  void CheckSetter(int32_t column) const;

 private:
  void CheckEdited() const;
  TQZDataColumn* DataColumnAt(int32_t column);
  void AppendPosted();
  // The own-type store (direct) or the data column's conversion (convert).
  template <class Direct, class Convert>
  void Store(int32_t column, TQZDataType own, TVarType from, Direct direct, Convert convert);

  bool fEditing = false;
  bool fWriting = false;
  int32_t fConvertingColumn = -1;  // the column whose data column is converting a value
};

// Module initialisation: the configuration scheme of the tables (once).
void RegisterDataSets();

}  // namespace qz
