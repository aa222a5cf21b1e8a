// Column readers that present a column of a table with another data type or in another row
// order: TQZConvertDataTypeColumnReader reads through the column's conversions (docs/data.md,
// "Columns and column readers"), TQZDirectRowsColumnReader reads row RowMap[r] of a wrapped
// reader for row r. GetTypedColumnReader builds the reader a consumer needs:
//
//     Ref<IQZValuesReader> reader;
//     GetTypedColumnReader(source, 2, dtFloat, rowMap, reader);   // rowMap may be nil
//
// Neither wrapper knows its count: get_Count raises the abstract-method error. Both carry the
// data generation of the source they were made over (data/table/data_generation.h) and raise
// "Data set is not in the opened state" once the source has closed or its data was written
// anew, instead of reading through a column that has left its table or a stale reader.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/core_intf.h"
#include "core/errors/exceptions.h"
#include "core/values/batch_read_types.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/cached_array.h"
#include "data/table/data_generation.h"

namespace qz {

// read(); false when it fails as a cell may fail (a cancel or a lack of memory goes on): a block
// read that leaves the block to another road where one of its cells fails.
template <class F>
bool TryBlockRead(F&& read) {
  try {
    read();
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const EOutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

class TQZColumn;

// The rows of a gather.
using TQZRowsBatch = std::span<const int64_t>;

// Reads of a column's cells at listed rows (a gather), the side of a column reader that holds
// its rows in memory (the row store's readers): rows[i] into values[i] as IQZValuesBatchReader
// reads a block (a null cell as the null value, nulls empty or one flag per row; the number of
// null cells answered), rows checked as the single reads check them. Callers use the helpers
// below, which find it on a reader and else read cell by cell.
class IColumnValuesGather {
 public:
  virtual int64_t GatherFloats(TQZRowsBatch rows, TQZFloatBatch values, TQZNullsBatch nulls) = 0;
  virtual int64_t GatherIntegers(TQZRowsBatch rows, TQZIntegerBatch values,
                                 TQZNullsBatch nulls) = 0;
  virtual int64_t GatherStrings(TQZRowsBatch rows, TQZStringBatch values, TQZNullsBatch nulls,
                                TQZStringBatchStore& store) = 0;

 protected:
  ~IColumnValuesGather() = default;
};

// The own-type cells of a Date/time or a Boolean column in blocks (rows start ..) and gathers
// (listed rows), the side of a column reader that holds its rows in memory (the row store's
// readers): each cell as the reader's single read GetValueAsDateTime or GetValueAsBoolean gives
// it (a Boolean as 1 or 0), a null cell as the null value (NaN, 0), nulls as the batch reads fill
// them; the number of null cells answered. The converting reader reads them through the helpers
// below, which read any other reader cell by cell.
class IColumnDateTimeBooleanBlocks {
 public:
  virtual int64_t ReadDateTimes(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) = 0;
  virtual int64_t GatherDateTimes(TQZRowsBatch rows, TQZFloatBatch values, TQZNullsBatch nulls) = 0;
  virtual int64_t ReadBooleans(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) = 0;
  virtual int64_t GatherBooleans(TQZRowsBatch rows, TQZIntegerBatch values,
                                 TQZNullsBatch nulls) = 0;

 protected:
  ~IColumnDateTimeBooleanBlocks() = default;
};

// Date/time and Boolean cells of reader (IColumnDateTimeBooleanBlocks): its own blocks, else
// cell by cell through GetValueAsDateTime and GetValueAsBoolean.
int64_t ReadDateTimeBatch(IQZValuesReader& reader, int64_t start, TQZFloatBatch values,
                          TQZNullsBatch nulls = {});
int64_t GatherDateTimes(IQZValuesReader& reader, TQZRowsBatch rows, TQZFloatBatch values,
                        TQZNullsBatch nulls = {});
int64_t ReadBooleanBatch(IQZValuesReader& reader, int64_t start, TQZIntegerBatch values,
                         TQZNullsBatch nulls = {});
int64_t GatherBooleans(IQZValuesReader& reader, TQZRowsBatch rows, TQZIntegerBatch values,
                       TQZNullsBatch nulls = {});

// Gathers of reader: its IColumnValuesGather, else cell by cell. Values must be as long as rows
// ("Values must hold %d items"), nulls empty or as long.
int64_t GatherFloats(IQZValuesReader& reader, TQZRowsBatch rows, TQZFloatBatch values,
                     TQZNullsBatch nulls = {});
int64_t GatherIntegers(IQZValuesReader& reader, TQZRowsBatch rows, TQZIntegerBatch values,
                       TQZNullsBatch nulls = {});
int64_t GatherStrings(IQZValuesReader& reader, TQZRowsBatch rows, TQZStringBatch values,
                      TQZStringBatchStore& store, TQZNullsBatch nulls = {});
void CheckGatherBatch(size_t rowCount, size_t valueCount, size_t nullCount);

class TQZCustomColumnReader : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZCustomColumnReader, TQZCustomInterfacedObject)

 protected:
  // Raises "Abstract method calling %s.GetCount" with the class name.
  [[noreturn]] void RaiseGetCount() const;
  // Raises "Data set is not in the opened state" once generation (when there is one) ended.
  static void CheckGeneration(const TQZDataGeneration* generation) {
    if (generation && !generation->Alive()) RaiseNotOpened();
  }

 private:
  [[noreturn]] static void RaiseNotOpened();
};

// A column read as another data type: the column's own getters, which convert. A block of rows
// (IQZValuesBatchReader, and the date-times and Booleans of IColumnDateTimeBooleanBlocks) or a
// gather (IColumnValuesGather) reads the own-type cells through the source's own reader in one
// go (a Date/time or Boolean column through its blocks of dates and Booleans, a Variant column a
// value a cell) and converts each cell with the column's own conversion
// (data/table/typed_reads.h), so that every cell reads as the column's single read gives it: the
// same value, the same null, the same error. A Variant column read as date-times thus parses its
// texts as dates a block at a time.
class TQZConvertDataTypeColumnReader
    : public TQZImplements<TQZCustomColumnReader, IQZValuesReader, IQZValuesBatchReader>,
      public IColumnValuesGather,
      public IColumnDateTimeBooleanBlocks {
  QZ_CLASS(TQZConvertDataTypeColumnReader, TQZCustomColumnReader)

 public:
  // generation: the data generation the column belongs to (nil: no check of its own).
  // ownReader: the source's reader of the column's own type (nil: blocks are read cell by cell).
  TQZConvertDataTypeColumnReader(Ref<IQZColumn> column, TQZDataType dataType,
                                 Ref<TQZDataGeneration> generation = nullptr,
                                 Ref<IQZValuesReader> ownReader = nullptr) noexcept;
  // The column at index of the source's columns, with the source's current data generation.
  static Ref<TQZConvertDataTypeColumnReader> CreateForSource(
      IQZDataSource* source, int32_t column, TQZDataType dataType,
      Ref<IQZValuesReader> ownReader = nullptr);
  IQZColumn* Column() const noexcept { return fColumn.get(); }
  TQZDataGeneration* Generation() const noexcept { return fGeneration.get(); }

  int64_t get_Count() override { RaiseGetCount(); }
  TQZDataType get_DataType() override { return fDataType; }
  bool GetValueAsBoolean(int64_t row, bool& value) override;
  bool GetValueAsDateTime(int64_t row, double& value) override;
  bool GetValueAsFloat(int64_t row, double& value) override;
  bool GetValueAsInteger(int64_t row, int64_t& value) override;
  bool GetValueAsString(int64_t row, std::string& value) override;
  Variant AsVariant(int64_t row) override;
  bool IsNull(int64_t row) override;

  // IQZValuesBatchReader
  int64_t ReadFloats(int64_t Start, TQZFloatBatch Values, TQZNullsBatch Nulls) override;
  int64_t ReadIntegers(int64_t Start, TQZIntegerBatch Values, TQZNullsBatch Nulls) override;
  int64_t ReadStrings(int64_t Start, TQZStringBatch Values, TQZNullsBatch Nulls,
                      TQZStringBatchStore& Store) override;
  // IColumnValuesGather
  int64_t GatherFloats(TQZRowsBatch rows, TQZFloatBatch values, TQZNullsBatch nulls) override;
  int64_t GatherIntegers(TQZRowsBatch rows, TQZIntegerBatch values, TQZNullsBatch nulls) override;
  int64_t GatherStrings(TQZRowsBatch rows, TQZStringBatch values, TQZNullsBatch nulls,
                        TQZStringBatchStore& store) override;
  // IColumnDateTimeBooleanBlocks: the cells as GetValueAsDateTime and GetValueAsBoolean give them
  // (a Boolean as 1 or 0; a null as NaN or 0).
  int64_t ReadDateTimes(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override;
  int64_t GatherDateTimes(TQZRowsBatch rows, TQZFloatBatch values, TQZNullsBatch nulls) override;
  int64_t ReadBooleans(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override;
  int64_t GatherBooleans(TQZRowsBatch rows, TQZIntegerBatch values, TQZNullsBatch nulls) override;

 protected:
  void DoDispose() override;

 private:
  // The column, checked against the generation first.
  IQZColumn* LiveColumn() const {
    CheckGeneration(fGeneration.get());
    return fColumn.get();
  }
  // The column object whose conversion a block applies to the own reader's cells, checked
  // against the generation; nil when blocks are read cell by cell.
  const TQZColumn* BlockColumn() const;
  // The block's own cells (fetch), each converted as the column converts it; when the fetch
  // fails, the block again by byCells (cell by cell), so that the first failing cell in row
  // order raises, as the cells read.
  template <class T, class Read, class Fetch, class ByCells>
  int64_t ConvertBlock(const TQZColumn& column, std::span<T> values, TQZNullsBatch nulls,
                       TQZStringBatchStore* store, Fetch&& fetch, ByCells&& byCells);
  Ref<IQZColumn> fColumn;
  Ref<TQZDataGeneration> fGeneration;
  Ref<IQZValuesReader> fOwnReader;
  const TQZColumn* fColumnObject = nullptr;  // fColumn's object when blocks convert
  TQZDataType fDataType;
};

// The rows of a wrapped reader in the order (or subset) a row map gives: row r reads row
// RowMap[r]. A row outside the map raises the map's index error; a read after the generation
// ended raises "Data set is not in the opened state" before the wrapped reader is asked. A
// block of rows is read as one gather of the wrapped reader at the map's rows (GatherFloats and
// its kin).
class TQZDirectRowsColumnReader
    : public TQZImplements<TQZCustomColumnReader, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TQZDirectRowsColumnReader, TQZCustomColumnReader)

 public:
  // generation: the data generation of the wrapped reader's source (nil: no check of its own).
  TQZDirectRowsColumnReader(Ref<IQZValuesReader> reader, Ref<TQZBaseIntCachedArray> rowMap,
                            Ref<TQZDataGeneration> generation = nullptr) noexcept
      : fReader(std::move(reader)),
        fRowMap(std::move(rowMap)),
        fGeneration(std::move(generation)) {}
  IQZValuesReader* Reader() const noexcept { return fReader.get(); }
  TQZBaseIntCachedArray* RowMap() const noexcept { return fRowMap.get(); }
  TQZDataGeneration* Generation() const noexcept { return fGeneration.get(); }

  int64_t get_Count() override { RaiseGetCount(); }
  TQZDataType get_DataType() override { return fReader->get_DataType(); }
  bool GetValueAsBoolean(int64_t row, bool& value) override {
    return fReader->GetValueAsBoolean(SourceRow(row), value);
  }
  bool GetValueAsDateTime(int64_t row, double& value) override {
    return fReader->GetValueAsDateTime(SourceRow(row), value);
  }
  bool GetValueAsFloat(int64_t row, double& value) override {
    return fReader->GetValueAsFloat(SourceRow(row), value);
  }
  bool GetValueAsInteger(int64_t row, int64_t& value) override {
    return fReader->GetValueAsInteger(SourceRow(row), value);
  }
  bool GetValueAsString(int64_t row, std::string& value) override {
    return fReader->GetValueAsString(SourceRow(row), value);
  }
  Variant AsVariant(int64_t row) override { return fReader->AsVariant(SourceRow(row)); }
  bool IsNull(int64_t row) override { return fReader->IsNull(SourceRow(row)); }

  // IQZValuesBatchReader
  int64_t ReadFloats(int64_t Start, TQZFloatBatch Values, TQZNullsBatch Nulls) override;
  int64_t ReadIntegers(int64_t Start, TQZIntegerBatch Values, TQZNullsBatch Nulls) override;
  int64_t ReadStrings(int64_t Start, TQZStringBatch Values, TQZNullsBatch Nulls,
                      TQZStringBatchStore& Store) override;

 protected:
  void DoDispose() override;

 private:
  // The map's rows [start, start + count), checked as a single read checks a row.
  TQZRowsBatch SourceRows(int64_t start, size_t count);
  int64_t SourceRow(int64_t row) {
    CheckGeneration(fGeneration.get());
    return fRowMap->get_Items(row);
  }
  Ref<IQZValuesReader> fReader;
  Ref<TQZBaseIntCachedArray> fRowMap;
  Ref<TQZDataGeneration> fGeneration;
};

// The data type a batch of T holds: dtFloat for double, dtInteger for int64_t, dtString for texts.
template <class T>
constexpr TQZDataType BatchDataType() noexcept {
  if constexpr (std::is_same_v<T, double>) {
    return dtFloat;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return dtInteger;
  } else {
    static_assert(std::is_same_v<T, std::string_view>);
    return dtString;
  }
}

// The reader of the source's column at index presenting dataType: the source's own reader
// (its state and index checks apply), wrapped for conversion when its type differs, then for
// the row map when one is given. The wrappers carry the source's data generation.
void GetTypedColumnReader(IQZDataSource* source, int32_t column, TQZDataType dataType,
                          TQZBaseIntCachedArray* rowMap, Ref<IQZValuesReader>& reader);

}  // namespace qz
