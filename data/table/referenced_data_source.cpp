/*
 * Presents another data source as its own by forwarding column definitions, row count and column
 * readers to the input held in an acceptor. Definitions come from any connected input, whereas
 * rows and readers need an active one.
 */
#include "data/table/referenced_data_source.h"

#include "data/table/column_readers.h"

namespace qz {

TQZReferencedDataSource::TQZReferencedDataSource(TQZIntfComponent* owner) : TQZForward(owner) {
  CreateAcceptor();
}

TQZReferencedDataSource::TQZReferencedDataSource(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
  CreateAcceptor();
}

void TQZReferencedDataSource::CreateAcceptor() {
  TQZDataSourceAcceptorHandlers handlers;
  handlers.OnChange = MakeNotifyMethod<&TQZReferencedDataSource::InputChanged>(this);
  fAcceptor = std::make_unique<TQZDataSourceAcceptor>(handlers);
}

// Dropping the acceptor first releases the input before the base class is disposed; the accessors
// below therefore test fAcceptor for null.
void TQZReferencedDataSource::DoDispose() {
  fAcceptor.reset();
  TQZImplements::DoDispose();
}

Ref<IQZDataSource> TQZReferencedDataSource::get_InputDataSource() {
  return TQZDataSourceAcceptor::GetDataSource(fAcceptor.get());
}

// Returns false once disposal has dropped the acceptor.
bool TQZReferencedDataSource::SetInputDataSource(IQZDataSource* source) {
  return fAcceptor && fAcceptor->SetDataSource(source);
}

IQZDataSource* TQZReferencedDataSource::ActiveInput() const {
  IQZDataSource* input = fAcceptor ? fAcceptor->Source() : nullptr;
  return input && input->get_Active() ? input : nullptr;
}

Ref<IQZColumnInfos> TQZReferencedDataSource::GetColumnDefs() {
  IQZDataSource* input = fAcceptor ? fAcceptor->Source() : nullptr;
  return input ? input->get_ColumnDefs() : nullptr;
}

void TQZReferencedDataSource::PrepareColumnDefs() { (void)GetColumnDefs(); }

// A configured input is reported as cosDeferred, and its other states pass through unchanged.
TQZConfigurableObjectState TQZReferencedDataSource::GetConfigurableStateInternal() {
  IQZDataSource* input = fAcceptor ? fAcceptor->Source() : nullptr;
  if (!input) return cosNotConfigured;
  const TQZConfigurableObjectState state = input->GetConfigurableState();
  return state == cosConfigured ? cosDeferred : state;
}

// An inactive or absent input counts as zero rows.
void TQZReferencedDataSource::GetRowCount(int64_t& rowCount) {
  IQZDataSource* input = ActiveInput();
  rowCount = input ? input->get_RowCount() : 0;
}

// With an active input its own reader is returned and dataType is not used. Otherwise a converting
// reader is built over this source itself.
Ref<IQZValuesReader> TQZReferencedDataSource::CreateColumnReader(int32_t column,
                                                                 TQZDataType dataType) {
  Ref<IQZValuesReader> reader;
  if (IQZDataSource* input = ActiveInput()) {
    input->GetColumnReader(column, reader);
    return reader;
  }
  IQZDataSource* self = static_cast<TQZCustomDataSource*>(this);
  return TQZConvertDataTypeColumnReader::CreateForSource(self, column, dataType);
}

}  // namespace qz
