// Columns of a table as arrays of reals, for numeric code that reads a column row by row,
// often many times (autocorrelation, outliers, binning, sampling, regressions, charts).
//
// A proxy data source reads selected columns of any table through the table's column readers
// converted to dtFloat; a null cell (and a cell that does not convert) reads as kNullFloat, so
// numeric code needs no separate null test. (Text that does not parse raises the conversion
// error instead where the table's columns parse strictly, as the materialised table's do.) The
// selected columns are the requested input column indexes in ascending order, each once: two
// requests of one column select it once, and ColumnMap / GetColumnOfInput find its position. Every
// requested column is selected; a request of a column outside the table raises the index error, and
// one of a column without a data type (which holds no value to read) raises instead of being left
// out. The row count is taken at construction: rows added to the table later are not seen.
//
//     Owned<TQZProxyDataSource> p(New<TQZFullyCachedProxyDataSource>(source, columns, true));
//     Ref<IArray<double>> x = p->GetColumnOfInput(3);
//     for (int64_t r = 0; r < x->get_Count(); ++r) Use(x->get_Items(r));
//
// Two forms keep what they read: TQZFullyCachedProxyDataSource keeps whole columns (rows read in
// order up to the highest row asked, each once), TQZCachedProxyDataSource keeps a few pages per
// column (2^SlotShift slots of 2^PageShift rows, a page in the slot of its number modulo the
// slot count, filled whole; the last page up to the last row). With FillTogether a fill reads
// the rows of every selected column at once (one fill position or one set of page tags for
// all), for code that reads the columns side by side.
//
// For one column, TQZProxyFloatArray::CreateForColumn builds the fitting proxy and returns its
// array; the array owns the proxy and frees it when it goes:
//
//     Ref<IArray<double>> x = TQZProxyFloatArray::CreateForColumn(source, 2, pfmCached);
//
// A proxy and its arrays are used by one thread at a time (the caches fill on read).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/containers/arrays.h"
#include "core/values/null_float.h"
#include "data/data_intf.h"

namespace qz {

class TQZProxyFloatArray;

class TQZProxyDataSource : public TQZImplements<TQZObject, IQZProxyFloatSource> {
  QZ_CLASS(TQZProxyDataSource, TQZObject)

 public:
  // columns: input column indexes of source, in any order, repeats allowed. Raises the index
  // error for an index outside the source's columns and an error for a column without a data
  // type.
  TQZProxyDataSource(Ref<IQZDataSource> source, std::span<const int32_t> columns);

  int64_t get_RowCount() override { return fRowCount; }
  int32_t get_ColumnCount() override { return fColumnCount; }
  // The array of the selected column at index: created on first request, then the same one.
  // Raises the index error for an index outside the selected columns.
  Ref<IArray<double>> GetColumn(int32_t index) override;
  // GetColumn of the position of input column inputIndex: raises the index error for an index
  // outside the input columns and "Input column %d is not selected" for one not selected.
  Ref<IArray<double>> GetColumnOfInput(int32_t inputIndex);
  // The value of row in the selected column at column. Raises the index error for a row
  // outside 0 .. RowCount - 1 or a column outside the selected ones before anything is read.
  double GetValue(int64_t row, int32_t column) override;

  IQZDataSource* Source() const noexcept { return fSource.get(); }
  // The selected input column indexes, ascending.
  std::span<const int32_t> Columns() const noexcept { return fColumns; }
  // Per input column: its position among Columns, -1 when not selected.
  std::span<const int32_t> ColumnMap() const noexcept { return fColumnMap; }

 protected:
  // The value of a checked row and column.
  virtual double ReadValue(int64_t row, int32_t column);
  // The reader's value: kNullFloat for a null cell or one that does not convert.
  double ReadCell(int64_t row, int32_t column) {
    double v;
    return fReaders[static_cast<size_t>(column)]->GetValueAsFloat(row, v) ? v : kNullFloat;
  }
  // ReadCell of rows first .. first + out.size() - 1 into out, in one batch when the reader
  // reads batches.
  void ReadCells(int32_t column, int64_t first, std::span<double> out);
  void DoDispose() override;

 private:
  friend class TQZProxyFloatArray;
  void CheckColumn(int32_t column, const char* paramName) const;

  int64_t fRowCount;
  int32_t fColumnCount = 0;
  std::vector<TQZProxyFloatArray*> fFloatArrays;
  Ref<IQZDataSource> fSource;
  std::vector<int32_t> fColumns;
  std::vector<int32_t> fColumnMap;
  std::vector<Ref<IQZValuesReader>> fReaders;
  std::vector<Ref<IQZValuesBatchReader>> fBatchReaders;  // nil where the reader has none
  std::vector<uint8_t> fNulls;                           // ReadCells' null marks
};

// Whole columns kept: each read fills the column (every column with FillTogether) up to the row
// asked, and rows at or below the fill position come from the cache.
class TQZFullyCachedProxyDataSource : public TQZProxyDataSource {
  QZ_CLASS(TQZFullyCachedProxyDataSource, TQZProxyDataSource)

 public:
  TQZFullyCachedProxyDataSource(Ref<IQZDataSource> source, std::span<const int32_t> columns,
                                bool fillTogether);
  bool FillTogether() const noexcept { return fFillTogether; }

 protected:
  double ReadValue(int64_t row, int32_t column) override;

 private:
  void Fill(int32_t column, int64_t from, int64_t to);

  std::vector<int64_t> fFilledUpTo;  // one entry with FillTogether, else one per column
  // Per column RowCount reals, valid up to its fill position (allocated at construction, the
  // memory touched only as rows are read).
  std::vector<std::unique_ptr<double[]>> fData;
  bool fFillTogether;
};

// A direct-mapped page cache per column: 2^SlotShift slots of 2^PageShift rows.
class TQZCachedProxyDataSource : public TQZProxyDataSource {
  QZ_CLASS(TQZCachedProxyDataSource, TQZProxyDataSource)

 public:
  // Raises the range error for a page shift outside 0 .. 24 or a slot shift outside 0 .. 24.
  TQZCachedProxyDataSource(Ref<IQZDataSource> source, std::span<const int32_t> columns,
                           int32_t pageShift, int32_t slotShift, bool fillTogether);
  int32_t PageShift() const noexcept { return fPageShift; }
  int64_t PageSize() const noexcept { return fPageSize; }
  int64_t SlotCount() const noexcept { return fSlotCount; }
  bool FillTogether() const noexcept { return fFillTogether; }

 protected:
  double ReadValue(int64_t row, int32_t column) override;

 private:
  void FillSlot(int32_t column, int64_t page, int64_t slot);

  int32_t fPageShift;
  int64_t fPageSize;
  int64_t fSlotCount;
  int64_t fLastPage;
  int64_t fLastPageRows;
  std::vector<std::vector<double>> fPageData;   // per column: SlotCount x PageSize
  std::vector<std::vector<int64_t>> fPageTags;  // per slot, the page held (-1 none)
  bool fFillTogether;
};

// How CreateForColumn keeps the values it read.
enum TQZProxyFloatMode : int32_t {
  pfmPlain = 0,        // nothing kept: every read goes to the source
  pfmCached = 1,       // up to kWholeRows rows whole, larger tables through a page cache
  pfmFullyCached = 2,  // always whole
};

// One selected column of a proxy data source as an IArray<double>: item i is the proxy's value
// of row i in that column. Made by the proxy's GetColumn, it lives inside the proxy (its
// references keep the proxy, and the proxy's end ends it); made by CreateForColumn, it owns
// its proxy and frees it when it goes.
class TQZProxyFloatArray : public TQZImplements<TQZHybridObject, IArray<double>> {
  QZ_CLASS(TQZProxyFloatArray, TQZHybridObject)

 public:
  static constexpr int64_t kWholeRows = 8192;  // pfmCached keeps tables up to this whole
  static constexpr int32_t kPageShift = 7;     // 128 rows a page
  static constexpr int32_t kSlotShift = 4;     // 16 pages kept

  // The fitting proxy over source's column (input index) for mode, with this array for its
  // column 0; releasing the array frees the proxy.
  static Ref<IArray<double>> CreateForColumn(IQZDataSource* source, int32_t column,
                                             TQZProxyFloatMode mode);
  // The same as an object of this class.
  static Ref<TQZProxyFloatArray> CreateOwner(IQZDataSource* source, int32_t column,
                                             TQZProxyFloatMode mode);

  // An array inside owner (its GetColumn).
  TQZProxyFloatArray(TQZProxyDataSource* owner, int32_t columnIndex) noexcept;
  // A standalone array owning owner, for owner's column 0.
  explicit TQZProxyFloatArray(Owned<TQZProxyDataSource> owner) noexcept;

  // The proxy's row count.
  int64_t get_Count() override;
  // Raises the index error for an index outside 0 .. Count - 1 before anything is read.
  double get_Items(int64_t index) override;
  void* GetInterfaceEntry(const TGUID& iid) noexcept override;

  TQZProxyDataSource* Owner() const noexcept { return fOwner; }
  int32_t ColumnIndex() const noexcept { return fColumnIndex; }

 protected:
  void DoDispose() override;

 private:
  friend class TQZProxyDataSource;
  TQZProxyDataSource* CheckedOwner() const;

  TQZProxyDataSource* fOwner;
  Owned<TQZProxyDataSource> fOwned;  // standalone: the proxy this array frees
  int32_t fColumnIndex;
};

// TQZProxyFloatArray::CreateForColumn.
Ref<IArray<double>> CreateProxyFloatArray(IQZDataSource* source, int32_t column,
                                          TQZProxyFloatMode mode);

}  // namespace qz
