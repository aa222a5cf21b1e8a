#include "data/table/column_readers.h"

#include "core/errors/except_utils.h"

namespace qz {

void TQZCustomColumnReader::RaiseGetCount() const {
  CreateAbstractError(this, "GetCount")->Raise();
  __builtin_unreachable();
}

// ---------------------------------------------------------------------------------------
// TQZConvertDataTypeColumnReader

Ref<TQZConvertDataTypeColumnReader> TQZConvertDataTypeColumnReader::CreateForSource(
    IQZDataSource* source, int32_t column, TQZDataType dataType) {
  return Make<TQZConvertDataTypeColumnReader>(source->get_Columns()->ColumnAt(column), dataType);
}

bool TQZConvertDataTypeColumnReader::GetValueAsBoolean(int64_t row, bool& value) {
  return fColumn->GetValueAsBoolean(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsDateTime(int64_t row, double& value) {
  return fColumn->GetValueAsDateTime(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsFloat(int64_t row, double& value) {
  return fColumn->GetValueAsFloat(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsInteger(int64_t row, int64_t& value) {
  return fColumn->GetValueAsInteger(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsString(int64_t row, std::string& value) {
  return fColumn->GetValueAsString(row, value);
}

Variant TQZConvertDataTypeColumnReader::AsVariant(int64_t row) { return fColumn->AsVariant(row); }

bool TQZConvertDataTypeColumnReader::IsNull(int64_t row) { return fColumn->IsNull(row); }

void TQZConvertDataTypeColumnReader::DoDispose() {
  fColumn = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDirectRowsColumnReader

void TQZDirectRowsColumnReader::DoDispose() {
  fReader = nullptr;
  fRowMap = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

void GetTypedColumnReader(IQZDataSource* source, int32_t column, TQZDataType dataType,
                          TQZBaseIntCachedArray* rowMap, Ref<IQZValuesReader>& reader) {
  Ref<IQZValuesReader> r;
  source->GetColumnReader(column, r);
  if (r->get_DataType() != dataType)
    r = Ref<IQZValuesReader>(
        TQZConvertDataTypeColumnReader::CreateForSource(source, column, dataType));
  if (rowMap)
    r = Ref<IQZValuesReader>(
        Make<TQZDirectRowsColumnReader>(std::move(r), Ref<TQZBaseIntCachedArray>(rowMap)));
  reader = std::move(r);
}

}  // namespace qz
