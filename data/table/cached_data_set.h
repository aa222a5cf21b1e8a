// The materialised table: the writable derived table that an import, a script or any node that
// produces new rows fills and publishes. Its rows live in memory as tuples of one row layout
// in a linear heap (TQZCachedRows, data/table/cached_rows.h); the table drives that store from
// the write bracket of the writable data set:
//
//     Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
//     ... column definitions (a node maps them onto its description) ...
//     table->set_CacheStrings(true);          // before the first row
//     brackets->BeginOperation(cookie);       // dssEdit
//     table->Append(); table->SetAsString(0, "a"); table->Post();
//     brackets->EndOperation(cookie);         // the begun row posted, the rows compacted
//
// The first BeginRow, PrepareRowsCapacity or AppendRawRow sets the store up from the column
// data types, the locale settings and the string-cache settings of that moment; closing the
// table frees every row and the heap, so that the next write sets up again; a table opened
// without rows is never set up (an empty layout). Readers are made at the end of the open and
// never set the store up; a reader kept past a close, EndRawRead or a re-creation of the
// readers raises "Data set is not in the opened state" instead of reading old or freed rows.
// BeginRawRead rebuilds the readers as raw readers (they read the current rows on every call,
// the appended row too while it is shown) until EndRawRead. Row images (IQZNativeDataSource,
// IQZNativeDataSet) move rows without converting values: ReadRawRow of one table and
// AppendRawRow into another keeps every value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/cached_rows.h"
#include "data/table/derived_data_set.h"

namespace qz {

class TQZVariantCachedDataSet;

// A definition of a materialised table: always stored while its table does not synchronise its
// columns automatically; otherwise as output definitions.
class TQZCachedColumnDef : public TQZOutputColumnDef {
  QZ_CLASS(TQZCachedColumnDef, TQZOutputColumnDef)

 public:
  bool StoreItem() const override;
};

class TQZCachedColumnDefs : public TQZOutputColumnDefs {
  QZ_CLASS(TQZCachedColumnDefs, TQZOutputColumnDefs)

 public:
  // Keeps the owner as the materialised table (nil when the owner is another class).
  explicit TQZCachedColumnDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZCachedColumnDef>(); }
  TQZVariantCachedDataSet* CachedDataSet() const noexcept { return fCachedDataSet; }

 private:
  TQZVariantCachedDataSet* fCachedDataSet;  // the owner
};

class TQZVariantCachedDataSet
    : public TQZImplementsForwarding<TQZDataSet, TQZForwards<IQZCustomDataSet>,
                                     IQZStringCacheSettings, IQZAppendedRowAccess,
                                     IQZRawReadableDataSet, IQZNativeDataSource, IQZNativeDataSet> {
  QZ_CLASS(TQZVariantCachedDataSet, TQZDataSet)

 public:
  explicit TQZVariantCachedDataSet(TQZIntfComponent* owner = nullptr);
  // Contained in controller (a port that owns the table).
  TQZVariantCachedDataSet(IUnknown* controller, TQZIntfComponent* owner);
  // As the writer's Append and Post, with the table's own row steps called directly.
  void Append() final;
  void Post() final;
  // A cell of the column's own type in a begun row goes straight to the row store; any other
  // value, and every refused write, takes the general path with its checks in their order.
  void SetAsFloat(int32_t column, double value) final {
    if (OwnTypeCell(column, dtFloat))
      fRows.WriteFloat(column, value);
    else
      TQZDataSet::SetAsFloat(column, value);
  }
  void SetAsInteger(int32_t column, int64_t value) final {
    if (OwnTypeCell(column, dtInteger))
      fRows.WriteInteger(column, value);
    else
      TQZDataSet::SetAsInteger(column, value);
  }
  void SetAsString(int32_t column, std::string_view value) final {
    if (OwnTypeCell(column, dtString))
      fRows.WriteString(column, value);
    else
      TQZDataSet::SetAsString(column, value);
  }

  // The row store (tests and benchmarks look at its capacity, heap and layout).
  const TQZCachedRows& Rows() const noexcept { return fRows; }
  bool NativeSource() const noexcept { return fNativeSource; }
  bool RawReadersMode() const noexcept { return fRawReadersMode; }
  // SetAsString with a counted string: a String column stores the instance itself, or the
  // cache's instance of its text (found without hashing when the cache already holds that
  // instance); other columns take its text as SetAsString does. Importers with a dictionary of
  // values hand each value's one instance for every row.
  void SetAsCountedString(int32_t column, const TQZStringRef& value) {
    if (OwnTypeCell(column, dtString)) {
      fRows.WriteString(column, value);
      return;
    }
    CheckSetter(column);
    SetAsString(column, value.View());
  }

  // IQZStringCacheSettings: CacheStrings off, StringCacheMaxSize 2^21 entries, WeakRefs on.
  bool get_CacheStrings() override { return fRows.CacheStrings(); }
  int64_t get_StringCacheMaxSize() override { return fRows.StringCacheMaxSize(); }
  bool get_StringCacheWeakRefs() override { return fRows.StringCacheWeakRefs(); }
  void set_CacheStrings(bool value) override { fRows.SetCacheStrings(value); }
  void set_StringCacheMaxSize(int64_t value) override { fRows.SetStringCacheMaxSize(value); }
  void set_StringCacheWeakRefs(bool value) override { fRows.SetStringCacheWeakRefs(value); }

  // IQZAppendedRowAccess: a change takes effect at once (PendingRows follows it).
  bool get_ShowAppendedRow() override { return fRows.ShowAppendedRow(); }
  void set_ShowAppendedRow(bool value) override;

  // IQZRawReadableDataSet
  void BeginRawRead() override;
  void EndRawRead() override;

  // IQZNativeDataSource, IQZNativeDataSet
  void GetRowLayout(TQZNativeRowLayout& layout) override { fRows.GetRowLayout(layout); }
  TQZNativeRowLayout get_RowMetaData() override {
    TQZNativeRowLayout layout;
    fRows.GetRowLayout(layout);
    return layout;
  }
  int64_t ReadRawRow(int64_t row, std::vector<uint8_t>& buffer) override;
  int64_t ReadRawRowCanonical(int64_t row, std::vector<uint8_t>& buffer) override;
  int64_t ReadRawRowWith(int64_t row, std::vector<uint8_t>& buffer, TQZTupleWriteState& state,
                         const TQZSharedValueFinder& finder) override;
  int64_t ReadRawRowCanonicalWith(int64_t row, std::vector<uint8_t>& buffer,
                                  TQZTupleWriteState& state,
                                  const TQZSharedValueFinder& finder) override;
  void ReadStringCells(int64_t first, int64_t count, std::span<TQZStringCell> cells) override {
    fRows.ReadStringCells(first, count, cells);
  }
  // dssEdit ("Data set is not in the edited state"); a begun row is posted first, as Append
  // does; the image becomes the next row (back-references resolved against the rows held).
  void AppendRawRow(TQZConstByteSpan image) override;
  // AppendRawRow for a batch of images (TQZCachedRows::AppendRawRows).
  void AppendRawRows(TQZConstByteSpan images, std::span<const int64_t> ends) override;
  // TQZCachedRows::ReadRawRowsApart and AppendRowBatch.
  void ReadRawRowsApart(TQZConstByteSpan images, std::span<const int64_t> ends,
                        TQZRowBatch& batch) override;
  void AppendRowBatch(TQZRowBatch& batch, int64_t count, int32_t keyColumn,
                      int64_t firstKey) override;
  void SetNativeSource() override { fNativeSource = true; }

 protected:
  // ----- Writing steps -----
  void SetEditing(bool value) final;
  void WriteBoolean(int32_t column, bool value) final { fRows.WriteBoolean(column, value); }
  void WriteDateTime(int32_t column, double value) final { fRows.WriteDateTime(column, value); }
  void WriteFloat(int32_t column, double value) final { fRows.WriteFloat(column, value); }
  void WriteInteger(int32_t column, int64_t value) final { fRows.WriteInteger(column, value); }
  void WriteString(int32_t column, std::string_view value) final {
    fRows.WriteString(column, value);
  }
  void WriteVariant(int32_t column, const Variant& value) final {
    fRows.WriteVariant(column, value);
  }
  void WriteNull(int32_t column) final { fRows.ClearValue(column); }
  void BeginRow() final;
  void WriteRow() final { fRows.WriteRow(); }
  // A count above the capacity sets up and makes room; a smaller one changes nothing.
  void DoPrepareRowsCapacity(int64_t count) override;

  // ----- The table -----
  TQZColumnDefs* CreateColumnDefs() override;
  bool CreateReadersAtEnd() override { return true; }
  // A raw reader in RawReadersMode, else a plain one. Sets nothing up: the readers of a table
  // without rows exist and read no row (a raw one reads the rows written after it).
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override;
  // A plain reader lets go of its row array, a raw one of the table: a reader a client keeps
  // past EndRawRead, a re-creation of the readers or a close raises "Data set is not in the
  // opened state".
  void FinalizeColumnReader(int32_t column, IQZValuesReader* reader) override;
  bool HasReaderFinalization() const override { return true; }
  // Posts a begun row, shrinks the row array to the posted rows and drops the string cache;
  // then the base (interned strings stay shared by the rows holding them).
  void FinishOpen() override;
  // Frees the rows, the layout and the heap (readers see the end of their data), then the base.
  void InternalClose() override;
  bool IsNativeSource() override { return fNativeSource; }

 private:
  // Whether a setter's checks pass (a begun row, a column below the column count) and the
  // column holds type: the setters' own-type store is then the row store's write.
  bool OwnTypeCell(int32_t column, TQZDataType type) const noexcept {
    return Editing() && static_cast<uint32_t>(column) < static_cast<uint32_t>(fColumnCount) &&
           ColumnDataTypes()[static_cast<size_t>(column)] == type;
  }
  // Stores the begun row as the next row: the row store posts it, the row is counted and,
  // outside the write bracket, the data change is reported.
  void PostBegunRow() {
    fRows.WriteRow();
    CountPostedRow();
    if (!Writing()) DataChanged();
  }
  // Sets the store up with the current column types and locale settings when it is not.
  void SetUpRows();

  TQZCachedRows fRows;
  bool fRawReadersMode = false;
  bool fNativeSource = false;
};

}  // namespace qz
