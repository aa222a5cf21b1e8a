#include "data/table/column_readers.h"

#include "core/errors/except_utils.h"
#include "data/table/data_source.h"

namespace qz {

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
