#include "data/table/column_readers.h"

#include "core/errors/except_utils.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "data/table/data_source.h"

namespace qz {

namespace {

IColumnValuesGather* GatherOf(IQZValuesReader& reader) {
  return dynamic_cast<IColumnValuesGather*>(&reader);
}

// rows[i] cell by cell through get(row, value) (false: a null cell, read as nullValue).
template <class T, class Get>
int64_t GatherCells(TQZRowsBatch rows, std::span<T> values, TQZNullsBatch nulls, T nullValue,
                    Get&& get) {
  CheckGatherBatch(rows.size(), values.size(), nulls.size());
  int64_t nullCount = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool has = get(rows[i], values[i]);
    if (!has) {
      values[i] = nullValue;
      ++nullCount;
    }
    if (!nulls.empty()) nulls[i] = has ? 0 : 1;
  }
  return nullCount;
}

}  // namespace

void CheckGatherBatch(size_t rowCount, size_t valueCount, size_t nullCount) {
  if (valueCount != rowCount)
    CreateErrorFmt("Values must hold %d items", {static_cast<int64_t>(rowCount)})->Raise();
  CheckNullsBatch(valueCount, nullCount);
}

int64_t GatherFloats(IQZValuesReader& reader, TQZRowsBatch rows, TQZFloatBatch values,
                     TQZNullsBatch nulls) {
  if (IColumnValuesGather* g = GatherOf(reader)) return g->GatherFloats(rows, values, nulls);
  return GatherCells<double>(rows, values, nulls, kNullFloat, [&](int64_t row, double& v) {
    return reader.GetValueAsFloat(row, v);
  });
}

int64_t GatherIntegers(IQZValuesReader& reader, TQZRowsBatch rows, TQZIntegerBatch values,
                       TQZNullsBatch nulls) {
  if (IColumnValuesGather* g = GatherOf(reader)) return g->GatherIntegers(rows, values, nulls);
  return GatherCells<int64_t>(rows, values, nulls, 0, [&](int64_t row, int64_t& v) {
    return reader.GetValueAsInteger(row, v);
  });
}

int64_t GatherStrings(IQZValuesReader& reader, TQZRowsBatch rows, TQZStringBatch values,
                      TQZStringBatchStore& store, TQZNullsBatch nulls) {
  if (IColumnValuesGather* g = GatherOf(reader))
    return g->GatherStrings(rows, values, nulls, store);
  std::string text;
  return GatherCells<std::string_view>(
      rows, values, nulls, std::string_view(), [&](int64_t row, std::string_view& v) {
        text.clear();
        if (!reader.GetValueAsString(row, text)) return false;
        v = text.empty() ? std::string_view()
                         : std::string_view(store.emplace_back(std::move(text)));
        return true;
      });
}

void TQZCustomColumnReader::RaiseGetCount() const {
  CreateAbstractError(this, "GetCount")->Raise();
  __builtin_unreachable();
}

void TQZCustomColumnReader::RaiseNotOpened() {
  CreateErrorFmt(SDataSetNotOpened, {})->Raise();
  __builtin_unreachable();
}

// ---------------------------------------------------------------------------------------
// TQZConvertDataTypeColumnReader

Ref<TQZConvertDataTypeColumnReader> TQZConvertDataTypeColumnReader::CreateForSource(
    IQZDataSource* source, int32_t column, TQZDataType dataType) {
  return Make<TQZConvertDataTypeColumnReader>(source->get_Columns()->ColumnAt(column), dataType,
                                              DataGenerationOf(source));
}

bool TQZConvertDataTypeColumnReader::GetValueAsBoolean(int64_t row, bool& value) {
  return LiveColumn()->GetValueAsBoolean(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsDateTime(int64_t row, double& value) {
  return LiveColumn()->GetValueAsDateTime(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsFloat(int64_t row, double& value) {
  return LiveColumn()->GetValueAsFloat(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsInteger(int64_t row, int64_t& value) {
  return LiveColumn()->GetValueAsInteger(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsString(int64_t row, std::string& value) {
  return LiveColumn()->GetValueAsString(row, value);
}

Variant TQZConvertDataTypeColumnReader::AsVariant(int64_t row) {
  return LiveColumn()->AsVariant(row);
}

bool TQZConvertDataTypeColumnReader::IsNull(int64_t row) { return LiveColumn()->IsNull(row); }

void TQZConvertDataTypeColumnReader::DoDispose() {
  fColumn = nullptr;
  fGeneration = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDirectRowsColumnReader

TQZRowsBatch TQZDirectRowsColumnReader::SourceRows(int64_t start, size_t count) {
  CheckGeneration(fGeneration.get());
  if (count == 0) return {};
  const int64_t size = fRowMap->Count();
  const auto n = static_cast<int64_t>(count);
  // The first row outside the map raises the map's own index error.
  if (start < 0 || start >= size) fRowMap->get_Items(start);
  if (n > size - start) fRowMap->get_Items(size);
  return TQZRowsBatch(fRowMap->Data() + start, count);
}

int64_t TQZDirectRowsColumnReader::ReadFloats(int64_t Start, TQZFloatBatch Values,
                                              TQZNullsBatch Nulls) {
  CheckNullsBatch(Values.size(), Nulls.size());
  return GatherFloats(*fReader, SourceRows(Start, Values.size()), Values, Nulls);
}

int64_t TQZDirectRowsColumnReader::ReadIntegers(int64_t Start, TQZIntegerBatch Values,
                                                TQZNullsBatch Nulls) {
  CheckNullsBatch(Values.size(), Nulls.size());
  return GatherIntegers(*fReader, SourceRows(Start, Values.size()), Values, Nulls);
}

int64_t TQZDirectRowsColumnReader::ReadStrings(int64_t Start, TQZStringBatch Values,
                                               TQZNullsBatch Nulls, TQZStringBatchStore& Store) {
  CheckNullsBatch(Values.size(), Nulls.size());
  return GatherStrings(*fReader, SourceRows(Start, Values.size()), Values, Store, Nulls);
}

void TQZDirectRowsColumnReader::DoDispose() {
  fReader = nullptr;
  fRowMap = nullptr;
  fGeneration = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

void GetTypedColumnReader(IQZDataSource* source, int32_t column, TQZDataType dataType,
                          TQZBaseIntCachedArray* rowMap, Ref<IQZValuesReader>& reader) {
  Ref<IQZValuesReader> r;
  source->GetColumnReader(column, r);
  Ref<TQZDataGeneration> generation = DataGenerationOf(source);
  if (r->get_DataType() != dataType)
    r = Ref<IQZValuesReader>(
        TQZConvertDataTypeColumnReader::CreateForSource(source, column, dataType));
  if (rowMap)
    r = Ref<IQZValuesReader>(Make<TQZDirectRowsColumnReader>(
        std::move(r), Ref<TQZBaseIntCachedArray>(rowMap), std::move(generation)));
  reader = std::move(r);
}

}  // namespace qz
