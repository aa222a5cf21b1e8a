// A table that shows rows of an input table through a row-index list: its row i is the input's
// row RowIndexes[i] (the row filter, the search and filter of a browse view, drill-down).
//
// The list is a TQZBaseIntCachedArray of input row numbers (the row map of the column readers,
// data/table/column_readers.h), held by reference and read as it is: hand another list to
// change the rows, do not change a list the table holds. Without a list the table shows every
// row of its input. Changing the list of an open table takes effect at once (OnDataChange).
//
// Columns are the input's (built from its definitions at open), readers map the input's
// readers; the input must be open when the table opens (its state error passes through).
// Reads of the table check the row against the list; an entry is handed to the input's reader
// as it stands (readers do not check rows), so lists are built from the input's current rows.
//
// The list, its count and the readers over it form one immutable mapping, replaced whole by
// SetRowIndexes: every read (the row count, a reader, a cell) takes the mapping once, under a
// short lock, and holds it, so a reader on another thread while the rows are replaced sees
// the old rows or the new ones, never freed or mixed rows. A reader handed out keeps the rows
// it was made over.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "data/table/cached_array.h"
#include "data/table/data_source.h"
#include "data/table/data_source_acceptor.h"

namespace qz {

class TQZFilteredDataSource : public TQZCustomDataSource {
  QZ_CLASS(TQZFilteredDataSource, TQZCustomDataSource)

 public:
  explicit TQZFilteredDataSource(TQZIntfComponent* owner = nullptr);
  TQZFilteredDataSource(IUnknown* controller, TQZIntfComponent* owner);

  // Connects the input through the acceptor (no handlers): false when it is connected already.
  bool SetSource(IQZDataSource* source);
  // The input (nil when none, and once disposed).
  IQZDataSource* Source() const noexcept { return fAcceptor ? fAcceptor->Source() : nullptr; }
  TQZDataSourceAcceptor* Acceptor() const noexcept { return fAcceptor.get(); }

  // Nothing when list is the current list; otherwise stores it (nil: every input row), takes
  // the row count again, rebuilds the readers of an open table, then DataChanged.
  void SetRowIndexes(TQZBaseIntCachedArray* list);
  TQZBaseIntCachedArray* RowIndexes() const { return Mapping()->Rows.get(); }
  // The list's count; 0 without a list.
  int64_t GetRowIndexCount() const { return Mapping()->Count; }
  // The input row shown as row; "Row number %d is out of [%d; %d] range" (the list's range)
  // for a row outside the list, and for every row without a list.
  int64_t GetSourceRow(int64_t row) const;

  // The input's definitions; nil without an input.
  Ref<IQZColumnInfos> GetColumnDefs() override;

  // The table's reads, each under one mapping taken once (a row outside it raises the row
  // range error naming the mapping's last row).
  int64_t get_RowCount() override;
  int64_t GetKnownRowCount() override;
  void GetColumnReader(int32_t column, Ref<IQZValuesReader>& reader) override;
  bool GetValueAsBoolean(int64_t row, int32_t column, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t column, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t column, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t column, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t column, std::string& value) override;
  Variant AsVariant(int64_t row, int32_t column) override;
  bool IsNull(int64_t row, int32_t column) override;

 protected:
  // A change of the shown rows: OnDataChange outside any update bracket, else recorded as
  // pending (reported as OnChange at the end of the outermost bracket).
  virtual void DataChanged();
  // Asks the input for its definitions.
  void PrepareColumnDefs() override;
  // Rebuilds the columns from the input's definitions; the readers made at the open serve the
  // mapping until the rows change.
  void PrepareOpen() override;
  // The list's count; without a list the input's row count while the input is open (else the
  // count stays as it was).
  void GetRowCount(int64_t& rowCount) override;
  // The input's reader of column as dataType, mapped through the list.
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override;
  // Frees the acceptor first.
  void DoDispose() override;

 private:
  // One state of the rows: the list (nil: every input row), its count, and the readers over
  // it (none: the readers made at the open, over the same list).
  struct TMapping {
    Ref<TQZBaseIntCachedArray> Rows;
    int64_t Count = 0;
    std::vector<Ref<IQZValuesReader>> Readers;
  };
  using TMappingRef = std::shared_ptr<const TMapping>;
  TMappingRef Mapping() const;
  void SetMapping(TMappingRef mapping);
  // The checks of a cell read under m (open, column, row); the reader of column under m.
  void CheckCell(const TMapping& m, int64_t row, int32_t column);
  IQZValuesReader* MappedReader(const TMapping& m, int32_t column) const;
  // The reader of column over m's rows, made by CreateColumnReader.
  Ref<IQZValuesReader> MakeReaderOver(const TMapping& m, int32_t column);
  template <class Same, class Other>
  bool ReadMapped(int64_t row, int32_t column, TQZDataType own, Same same, Other other);

  std::unique_ptr<TQZDataSourceAcceptor> fAcceptor;
  mutable std::mutex fMappingLock;
  TMappingRef fMapping = std::make_shared<const TMapping>();
  // The mapping whose readers SetRowIndexes is making (on the thread that changes the rows).
  const TMapping* fMaking = nullptr;
};

}  // namespace qz
