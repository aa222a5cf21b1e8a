#include "data/table/filtered_data_source.h"

#include "data/table/column_readers.h"

namespace qz {

TQZFilteredDataSource::TQZFilteredDataSource(TQZIntfComponent* owner)
    : TQZCustomDataSource(owner), fAcceptor(std::make_unique<TQZDataSourceAcceptor>()) {}

TQZFilteredDataSource::TQZFilteredDataSource(IUnknown* controller, TQZIntfComponent* owner)
    : TQZCustomDataSource(controller, owner),
      fAcceptor(std::make_unique<TQZDataSourceAcceptor>()) {}

void TQZFilteredDataSource::DoDispose() {
  fAcceptor.reset();
  fRowIndexes = nullptr;
  TQZCustomDataSource::DoDispose();
}

bool TQZFilteredDataSource::SetSource(IQZDataSource* source) {
  return fAcceptor && fAcceptor->SetDataSource(source);
}

void TQZFilteredDataSource::SetRowIndexes(TQZBaseIntCachedArray* list) {
  if (list == fRowIndexes.get()) return;
  fRowIndexes = Ref<TQZBaseIntCachedArray>(list);
  UpdateRowCount();
  if (State() == dssActive) CreateColumnReaders();
  DataChanged();
}

int64_t TQZFilteredDataSource::GetSourceRow(int64_t row) const {
  const int64_t count = GetRowIndexCount();
  if (row < 0 || row >= count) RaiseErrorFmt(SRowOutOfRange, {row, int64_t{0}, count - 1});
  return (*fRowIndexes)[row];
}

void TQZFilteredDataSource::DataChanged() {
  if (MarkChangePending()) NotifyDataChange();
}

Ref<IQZColumnInfos> TQZFilteredDataSource::GetColumnDefs() {
  IQZDataSource* input = Source();
  return input ? input->get_ColumnDefs() : nullptr;
}

void TQZFilteredDataSource::PrepareColumnDefs() { (void)GetColumnDefs(); }

void TQZFilteredDataSource::GetRowCount(int64_t& rowCount) {
  if (fRowIndexes) {
    rowCount = fRowIndexes->Count();
  } else if (IQZDataSource* input = Source(); input && input->get_Active()) {
    rowCount = input->get_RowCount();
  }
}

Ref<IQZValuesReader> TQZFilteredDataSource::CreateColumnReader(int32_t column,
                                                               TQZDataType dataType) {
  IQZDataSource* input = Source();
  // Without an input there is nothing open to read.
  if (!input) RaiseErrorFmt(SDataSetNotOpened, {});
  Ref<IQZValuesReader> reader;
  GetTypedColumnReader(input, column, dataType, fRowIndexes.get(), reader);
  return reader;
}

}  // namespace qz
