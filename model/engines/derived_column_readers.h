// Readers of the computed columns of a table engine's derived output. A derived view asks the
// engine for one reader per computed column; the reader reads row R of that column through the
// engine's typed value operations, cell by cell (IQZValuesReader) or a block of rows at a time
// (IQZValuesBatchReader), never through a copy of the column, a callback object or a Variant
// per value:
//
//     reader->GetValueAsFloat(r, v)   ->  values->ReadFloat(output, r, column, v)
//     ReadFloatBatch(*reader, 0, vs)  ->  values->ReadFloatBlock(output, column, 0, vs, {})
//
// The reader of an engine with one output (TQZDerivedDataSetTokenColumnReader) passes output
// 0; the reader of an engine with several (TQZDerivedDataSetIndexTokenColumnReader) passes the
// index of the output that asked for it.
//
// Once the view has released a reader (the engine's FinalizeColumnReader, or the engine going
// away), the reader no longer reaches the engine: a value read raises "Reference to GetValue
// function must be initialized", a null test "Reference to GetIsNull function must be
// initialized". A reader of a column of type dtNone has no value operation at all: its value
// reads raise the first message from the start, its null test asks the engine. Like every
// column reader of the data layer a reader does not know its count: get_Count raises "Abstract
// method calling %s.GetCount" (the view's row count is the engine's AdjustRowCount).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/core_intf.h"
#include "core/values/batch_read_types.h"
#include "core/values/variant.h"
#include "data/table/column_readers.h"

namespace qz {

// The typed value operations a reader reads through (the engine bases implement them).
class IDerivedColumnValues {
 public:
  virtual bool ReadBoolean(int32_t output, int64_t row, int32_t column, bool& value) = 0;
  virtual bool ReadDateTime(int32_t output, int64_t row, int32_t column, double& value) = 0;
  virtual bool ReadFloat(int32_t output, int64_t row, int32_t column, double& value) = 0;
  virtual bool ReadInteger(int32_t output, int64_t row, int32_t column, int64_t& value) = 0;
  // value is cleared before the call.
  virtual bool ReadString(int32_t output, int64_t row, int32_t column, std::string& value) = 0;
  virtual Variant ReadVariant(int32_t output, int64_t row, int32_t column) = 0;
  virtual bool ReadIsNull(int32_t output, int64_t row, int32_t column) = 0;
  // Rows start .. start + values.size() - 1 as core/values/batch_read.h reads them (null cells
  // as NaN, 0 or the empty string; nulls empty or one flag per row); the number of nulls.
  virtual int64_t ReadFloatBlock(int32_t output, int32_t column, int64_t start,
                                 TQZFloatBatch values, TQZNullsBatch nulls) = 0;
  virtual int64_t ReadIntegerBlock(int32_t output, int32_t column, int64_t start,
                                   TQZIntegerBatch values, TQZNullsBatch nulls) = 0;
  virtual int64_t ReadStringBlock(int32_t output, int32_t column, int64_t start,
                                  TQZStringBatch values, TQZNullsBatch nulls,
                                  TQZStringBatchStore& store) = 0;

 protected:
  ~IDerivedColumnValues() = default;
};

// The batch reads of IDerivedColumnValues cell by cell through its typed operations (what an
// engine answers unless it reads a block faster).
int64_t ReadFloatCells(IDerivedColumnValues& values, int32_t output, int32_t column, int64_t start,
                       TQZFloatBatch batch, TQZNullsBatch nulls);
int64_t ReadIntegerCells(IDerivedColumnValues& values, int32_t output, int32_t column,
                         int64_t start, TQZIntegerBatch batch, TQZNullsBatch nulls);
int64_t ReadStringCells(IDerivedColumnValues& values, int32_t output, int32_t column, int64_t start,
                        TQZStringBatch batch, TQZNullsBatch nulls, TQZStringBatchStore& store);

// A reader of computed column Column of output FirstIndex.
class TQZDerivedDataSetIndexTokenColumnReader
    : public TQZImplements<TQZCustomColumnReader, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TQZDerivedDataSetIndexTokenColumnReader, TQZCustomColumnReader)

 public:
  TQZDerivedDataSetIndexTokenColumnReader(IDerivedColumnValues* values, int32_t firstIndex,
                                          int32_t column, TQZDataType dataType) noexcept
      : fValues(values),
        fFirstIndex(firstIndex),
        fColumn(column),
        fDataType(dataType),
        fHasValue(dataType != dtNone) {}

  int32_t FirstIndex() const noexcept { return fFirstIndex; }
  int32_t ColumnIndex() const noexcept { return fColumn; }
  // The reader no longer reaches the engine (for good).
  void Detach() noexcept { fValues.store(nullptr, std::memory_order_release); }
  bool Detached() const noexcept { return !fValues.load(std::memory_order_acquire); }

  // IQZValuesReader
  int64_t get_Count() override { RaiseGetCount(); }
  TQZDataType get_DataType() override { return fDataType; }
  bool GetValueAsBoolean(int64_t row, bool& value) override {
    return Source()->ReadBoolean(fFirstIndex, row, fColumn, value);
  }
  bool GetValueAsDateTime(int64_t row, double& value) override {
    return Source()->ReadDateTime(fFirstIndex, row, fColumn, value);
  }
  bool GetValueAsFloat(int64_t row, double& value) override {
    return Source()->ReadFloat(fFirstIndex, row, fColumn, value);
  }
  bool GetValueAsInteger(int64_t row, int64_t& value) override {
    return Source()->ReadInteger(fFirstIndex, row, fColumn, value);
  }
  bool GetValueAsString(int64_t row, std::string& value) override {
    value.clear();
    return Source()->ReadString(fFirstIndex, row, fColumn, value);
  }
  Variant AsVariant(int64_t row) override {
    return Source()->ReadVariant(fFirstIndex, row, fColumn);
  }
  bool IsNull(int64_t row) override;

  // IQZValuesBatchReader
  int64_t ReadFloats(int64_t Start, TQZFloatBatch Values, TQZNullsBatch Nulls) override {
    return Source()->ReadFloatBlock(fFirstIndex, fColumn, Start, Values, Nulls);
  }
  int64_t ReadIntegers(int64_t Start, TQZIntegerBatch Values, TQZNullsBatch Nulls) override {
    return Source()->ReadIntegerBlock(fFirstIndex, fColumn, Start, Values, Nulls);
  }
  int64_t ReadStrings(int64_t Start, TQZStringBatch Values, TQZNullsBatch Nulls,
                      TQZStringBatchStore& Store) override {
    return Source()->ReadStringBlock(fFirstIndex, fColumn, Start, Values, Nulls, Store);
  }

 private:
  // The engine's value operations; "Reference to GetValue function must be initialized" once
  // detached, and for a dtNone column.
  IDerivedColumnValues* Source() const {
    IDerivedColumnValues* values = fValues.load(std::memory_order_acquire);
    if (!values || !fHasValue) RaiseNotInitialized("GetValue");
    return values;
  }
  [[noreturn]] static void RaiseNotInitialized(const char* name);

  std::atomic<IDerivedColumnValues*> fValues;
  int32_t fFirstIndex;
  int32_t fColumn;
  TQZDataType fDataType;
  bool fHasValue;
};

// The reader of an engine with one output: output 0.
class TQZDerivedDataSetTokenColumnReader final : public TQZDerivedDataSetIndexTokenColumnReader {
  QZ_CLASS(TQZDerivedDataSetTokenColumnReader, TQZDerivedDataSetIndexTokenColumnReader)

 public:
  TQZDerivedDataSetTokenColumnReader(IDerivedColumnValues* values, int32_t column,
                                     TQZDataType dataType) noexcept
      : TQZDerivedDataSetIndexTokenColumnReader(values, 0, column, dataType) {}
};

}  // namespace qz
