/*
 * Answers row-count, reader and cell requests by taking one snapshot of the row mapping and
 * passing the input's values through it. Opening builds the columns and lets the base's readers
 * run over the list in force. Replacing the list of an open table builds a complete new snapshot,
 * publishes it with a pointer swap, then takes the count again and reports the change. While that
 * snapshot's readers are being made, fMaking carries its still unpublished list to the virtual
 * reader maker.
 */
#include "data/table/filtered_data_source.h"

#include <utility>

#include "data/table/column_readers.h"

namespace qz {

TQZFilteredDataSource::TQZFilteredDataSource(TQZIntfComponent* owner)
    : TQZCustomDataSource(owner), fAcceptor(std::make_unique<TQZDataSourceAcceptor>()) {}

TQZFilteredDataSource::TQZFilteredDataSource(IUnknown* controller, TQZIntfComponent* owner)
    : TQZCustomDataSource(controller, owner),
      fAcceptor(std::make_unique<TQZDataSourceAcceptor>()) {}

void TQZFilteredDataSource::DoDispose() {
  fAcceptor.reset();
  // An empty mapping, not a null one: callers of Mapping() dereference the result unchecked, so
  // fMapping must always point at something.
  SetMapping(std::make_shared<const TMapping>());
  TQZCustomDataSource::DoDispose();
}

// The copied pointer shares ownership, so a caller keeps it in a local for as long as it uses the
// list or the readers inside.
TQZFilteredDataSource::TMappingRef TQZFilteredDataSource::Mapping() const {
  std::lock_guard guard(fMappingLock);
  return fMapping;
}

void TQZFilteredDataSource::SetMapping(TMappingRef mapping) {
  TMappingRef old;
  {
    std::lock_guard guard(fMappingLock);
    old = std::exchange(fMapping, std::move(mapping));
  }
  // The old mapping goes with its last reader (here, outside the lock, when it was the last).
}

void TQZFilteredDataSource::PrepareOpen() {
  BuildColumns();
  // The open makes the readers over the list in force: the mapping keeps none of its own.
  TMappingRef m = Mapping();
  // A list set while the table was open left its own readers here, and after a close and reopen
  // they would still wrap the readers of the earlier open. With none, MappedReader falls back to
  // the base's.
  if (!m->Readers.empty()) {
    auto made = std::make_shared<TMapping>();
    made->Rows = m->Rows;
    made->Count = m->Count;
    SetMapping(std::move(made));
  }
}

bool TQZFilteredDataSource::SetSource(IQZDataSource* source) {
  // Also false once disposed, when the acceptor is gone.
  return fAcceptor && fAcceptor->SetDataSource(source);
}

void TQZFilteredDataSource::SetRowIndexes(TQZBaseIntCachedArray* list) {
  // Compared by identity: another list object with the same rows still replaces the mapping and is
  // reported, while nil on a table without a list does nothing.
  if (list == Mapping()->Rows.get()) return;
  // The whole new mapping is made before it is published: readers meanwhile keep the old one.
  auto made = std::make_shared<TMapping>();
  made->Rows = Ref<TQZBaseIntCachedArray>(list);
  // The count is fixed here, so rows added to the list afterwards stay outside the range that
  // reads check.
  made->Count = list ? list->Count() : 0;
  // A closed table gets no readers now; its next open makes them over this list.
  if (State() == dssActive) {
    made->Readers.resize(static_cast<size_t>(fColumnCount));
    for (int32_t i = 0; i < fColumnCount; ++i)
      made->Readers[static_cast<size_t>(i)] = MakeReaderOver(*made, i);
  }
  // If making a reader raises, this line is not reached and the old mapping stays in force. The
  // count is taken after it because GetRowCount reads the published mapping.
  SetMapping(std::move(made));
  UpdateRowCount();
  DataChanged();
}

int64_t TQZFilteredDataSource::GetSourceRow(int64_t row) const {
  const TMappingRef m = Mapping();
  // Without a list Count is 0, so the error names the range [0; -1], the same as for an empty
  // list.
  if (!m->Rows || row < 0 || row >= m->Count)
    RaiseErrorFmt(SRowOutOfRange, {row, int64_t{0}, m->Count - 1});
  return (*m->Rows)[row];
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
  // With a list the input is not asked at all, so the count is right even while the input is
  // closed.
  if (const TMappingRef m = Mapping(); m->Rows) {
    rowCount = m->Count;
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
  GetTypedColumnReader(input, column, dataType,
                       fMaking ? fMaking->Rows.get() : Mapping()->Rows.get(), reader);
  return reader;
}

Ref<IQZValuesReader> TQZFilteredDataSource::MakeReaderOver(const TMapping& m, int32_t column) {
  // Through the virtual maker (tables over this one wrap its readers), over m's rows.
  struct TMaking {
    const TMapping*& At;
    // Runs also when CreateColumnReader raises. Otherwise fMaking would keep pointing at a mapping
    // that has been dropped, and the next open would take its rows from there.
    ~TMaking() { At = nullptr; }
  } making{fMaking = &m};
  return CreateColumnReader(column, fColumnDataTypes[static_cast<size_t>(column)]);
}

// ---------------------------------------------------------------------------------------
// Reads under one mapping

int64_t TQZFilteredDataSource::get_RowCount() {
  const TMappingRef m = Mapping();
  if (!m->Rows) return TQZCustomDataSource::get_RowCount();
  // The list's count is known on a closed table too, but this read still raises there;
  // GetKnownRowCount is the one that answers without an open table.
  CheckOpened();
  return m->Count;
}

int64_t TQZFilteredDataSource::GetKnownRowCount() {
  const TMappingRef m = Mapping();
  return m->Rows ? m->Count : TQZCustomDataSource::GetKnownRowCount();
}

IQZValuesReader* TQZFilteredDataSource::MappedReader(const TMapping& m, int32_t column) const {
  // column must have been checked by the caller, since the indexing below has no bounds check.
  if (m.Readers.empty()) return Reader(column);
  IQZValuesReader* r = m.Readers[static_cast<size_t>(column)].get();
  if (!r) RaiseErrorFmt(SDataSetNotOpened, {});
  return r;
}

void TQZFilteredDataSource::GetColumnReader(int32_t column, Ref<IQZValuesReader>& reader) {
  const TMappingRef m = Mapping();
  if (State() != dssActive) RaiseErrorFmt(SDataSetNotOpened, {});
  CheckColumn(column);
  reader = Ref<IQZValuesReader>(MappedReader(*m, column));
}

// Checks the row against the mapping the caller holds, not the table's current count, which may
// already belong to a newer list. The column is checked before the row, so its error wins when
// both are wrong.
void TQZFilteredDataSource::CheckCell(const TMapping& m, int64_t row, int32_t column) {
  CheckOpened();
  CheckColumn(column);
  if (!m.Rows) {
    CheckRow(row);
  } else if (row < 0 || row >= m.Count) {
    RaiseErrorFmt(SRowOutOfRange, {row, int64_t{0}, m.Count - 1});
  }
}

// own is the type the calling accessor reads. GetValueAsString on an Integer column compares
// dtInteger with dtString, finds them different and goes through the column object.
template <class Same, class Other>
bool TQZFilteredDataSource::ReadMapped(int64_t row, int32_t column, TQZDataType own, Same same,
                                       Other other) {
  const TMappingRef m = Mapping();
  CheckCell(*m, row, column);
  if (fColumnDataTypes[static_cast<size_t>(column)] == own) return same(MappedReader(*m, column));
  // Another type: the column converts this table's own read of the cell (one mapping again).
  return other(ColumnObject(column));
}

bool TQZFilteredDataSource::GetValueAsBoolean(int64_t row, int32_t column, bool& value) {
  return ReadMapped(
      row, column, dtBoolean, [&](IQZValuesReader* r) { return r->GetValueAsBoolean(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsBoolean(row, value); });
}

bool TQZFilteredDataSource::GetValueAsDateTime(int64_t row, int32_t column, double& value) {
  return ReadMapped(
      row, column, dtDateTime,
      [&](IQZValuesReader* r) { return r->GetValueAsDateTime(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsDateTime(row, value); });
}

bool TQZFilteredDataSource::GetValueAsFloat(int64_t row, int32_t column, double& value) {
  return ReadMapped(
      row, column, dtFloat, [&](IQZValuesReader* r) { return r->GetValueAsFloat(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsFloat(row, value); });
}

bool TQZFilteredDataSource::GetValueAsInteger(int64_t row, int32_t column, int64_t& value) {
  return ReadMapped(
      row, column, dtInteger, [&](IQZValuesReader* r) { return r->GetValueAsInteger(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsInteger(row, value); });
}

bool TQZFilteredDataSource::GetValueAsString(int64_t row, int32_t column, std::string& value) {
  return ReadMapped(
      row, column, dtString, [&](IQZValuesReader* r) { return r->GetValueAsString(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsString(row, value); });
}

Variant TQZFilteredDataSource::AsVariant(int64_t row, int32_t column) {
  Variant v;
  ReadMapped(
      row, column, dtVariant,
      [&](IQZValuesReader* r) {
        v = r->AsVariant(row);
        // Only satisfies ReadMapped's bool result; a null cell is told by the Variant itself.
        return true;
      },
      [&](TQZColumn* c) {
        v = c->AsVariant(row);
        return true;
      });
  return v;
}

bool TQZFilteredDataSource::IsNull(int64_t row, int32_t column) {
  const TMappingRef m = Mapping();
  CheckCell(*m, row, column);
  // Being null does not depend on the type asked for, so the column's own reader answers without
  // ReadMapped.
  return MappedReader(*m, column)->IsNull(row);
}

}  // namespace qz
