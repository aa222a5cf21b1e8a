/*
 * Connects the write cycle of a data set to the row store that holds its rows. Each write path
 * sets the store up on first use, so column types and locale settings are fixed at that moment and
 * stay until a close clears the store. A row goes from BeginRow through the cell writes to
 * PostBegunRow, while raw images and batches enter the store directly after a begun row has been
 * posted. Rows are counted as they are stored, and a data change is reported only outside the
 * write bracket.
 */
#include "data/table/cached_data_set.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZCachedColumnDefs, TQZCachedColumnDef

TQZCachedColumnDefs::TQZCachedColumnDefs(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZOutputColumnDefs(owner, itemClass),
      fCachedDataSet(dynamic_cast<TQZVariantCachedDataSet*>(owner)) {}

// Looks up the table through the owning collection. Definitions outside such a collection, or
// whose owner is another class, fall back to the inherited rule.
bool TQZCachedColumnDef::StoreItem() const {
  auto* defs = dynamic_cast<TQZCachedColumnDefs*>(OutputColumnDefs());
  TQZVariantCachedDataSet* table = defs ? defs->CachedDataSet() : nullptr;
  if (table && !table->GetSyncThroughColumns()) return true;
  return TQZOutputColumnDef::StoreItem();
}

// ---------------------------------------------------------------------------------------
// TQZVariantCachedDataSet

TQZVariantCachedDataSet::TQZVariantCachedDataSet(TQZIntfComponent* owner)
    : TQZVariantCachedDataSet(nullptr, owner) {}

TQZVariantCachedDataSet::TQZVariantCachedDataSet(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner), fRows(this) {}

TQZColumnDefs* TQZVariantCachedDataSet::CreateColumnDefs() {
  return New<TQZCachedColumnDefs>(this);
}

// Does nothing once the store is set up, so every write path may call it. The columns must be
// handed over before SetUp, which builds the row layout from them.
void TQZVariantCachedDataSet::SetUpRows() {
  if (fRows.IsSetUp()) return;
  fRows.SetColumns(ColumnDataTypes(), &GetLocaleSettings());
  fRows.SetUp();
}

void TQZVariantCachedDataSet::SetEditing(bool value) {
  TQZDataSet::SetEditing(value);
  // The begun row counts as one pending row only while it is being edited and is also shown.
  fPendingRows = value && fRows.ShowAppendedRow() ? 1 : 0;
}

void TQZVariantCachedDataSet::set_ShowAppendedRow(bool value) {
  if (value == fRows.ShowAppendedRow()) return;
  fRows.SetShowAppendedRow(value);
  // Sets editing to its present value just to have the pending row count worked out again under
  // the new setting.
  SetEditing(Editing());
}

void TQZVariantCachedDataSet::Append() {
  if (State() != dssEdit) RaiseErrorFmt(SDataSetNotEdited, {});
  // A row still being edited is stored first, so Append can be called repeatedly without Post. The
  // class-qualified calls bypass virtual dispatch.
  if (Editing()) {
    PostBegunRow();
    TQZVariantCachedDataSet::SetEditing(false);
  }
  TQZVariantCachedDataSet::SetEditing(true);
  TQZVariantCachedDataSet::BeginRow();
}

void TQZVariantCachedDataSet::Post() {
  if (State() != dssEdit || !Editing()) RaiseErrorFmt(SDataSetNotEdited, {});
  // Editing ends before the row is stored, so the pending row count is already 0 when PostBegunRow
  // reports the change.
  TQZVariantCachedDataSet::SetEditing(false);
  PostBegunRow();
}

void TQZVariantCachedDataSet::BeginRow() {
  SetUpRows();
  fRows.BeginRow();
}

void TQZVariantCachedDataSet::DoPrepareRowsCapacity(int64_t count) {
  // Tested before the set-up, so a request for no rows, or for fewer than the store has room for,
  // leaves an untouched store alone.
  if (count <= fRows.RowCapacity()) return;
  SetUpRows();
  fRows.PrepareRowsCapacity(count);
}

Ref<IQZValuesReader> TQZVariantCachedDataSet::CreateColumnReader(int32_t column,
                                                                 TQZDataType dataType) {
  (void)dataType;  // the row layout is built from the same column types
  // Before the set-up only the column types are handed over: the first write sets up.
  if (!fRows.IsSetUp()) fRows.SetColumns(ColumnDataTypes(), &GetLocaleSettings());
  return fRows.CreateColumnReader(column, fRawReadersMode);
}

void TQZVariantCachedDataSet::FinalizeColumnReader(int32_t column, IQZValuesReader* reader) {
  (void)column;
  TQZCachedRows::DetachColumnReader(reader);
}

void TQZVariantCachedDataSet::FinishOpen() {
  // Post raises outside dssEdit or without a begun row, so both are tested first. It must run
  // before the store is finished, which trims the store to the posted rows.
  if (State() == dssEdit && Editing()) Post();
  fRows.Finish();
  TQZDataSet::FinishOpen();
}

void TQZVariantCachedDataSet::InternalClose() {
  fRows.Clear();
  fRawReadersMode = false;
  TQZDataSet::InternalClose();
}

void TQZVariantCachedDataSet::BeginRawRead() {
  // The flag is raised only while the readers are being made, because CreateColumnReader reads it
  // to choose their kind. It is lowered on failure as well, or readers made later would wrongly be
  // raw ones.
  fRawReadersMode = true;
  try {
    CreateColumnReaders();
  } catch (...) {
    fRawReadersMode = false;
    throw;
  }
  fRawReadersMode = false;
}

void TQZVariantCachedDataSet::EndRawRead() { FinalizeColumnReaders(); }

int64_t TQZVariantCachedDataSet::ReadRawRow(int64_t row, std::vector<uint8_t>& buffer) {
  return fRows.ReadRawRow(row, buffer);
}

int64_t TQZVariantCachedDataSet::ReadRawRowCanonical(int64_t row, std::vector<uint8_t>& buffer) {
  return fRows.ReadRawRowCanonical(row, buffer);
}

int64_t TQZVariantCachedDataSet::ReadRawRowWith(int64_t row, std::vector<uint8_t>& buffer,
                                                TQZTupleWriteState& state,
                                                const TQZSharedValueFinder& finder) {
  return fRows.ReadRawRowWith(row, buffer, state, finder);
}

int64_t TQZVariantCachedDataSet::ReadRawRowCanonicalWith(int64_t row, std::vector<uint8_t>& buffer,
                                                         TQZTupleWriteState& state,
                                                         const TQZSharedValueFinder& finder) {
  return fRows.ReadRawRowCanonicalWith(row, buffer, state, finder);
}

void TQZVariantCachedDataSet::AppendRawRow(TQZConstByteSpan image) {
  if (State() != dssEdit) RaiseErrorFmt(SDataSetNotEdited, {});
  if (Editing()) {
    // The begun row is written as Append writes it.
    PostBegunRow();
    SetEditing(false);
  }
  SetUpRows();
  fRows.AppendRawRow(image);
  // The image went past PostBegunRow, so its counting and reporting are repeated here.
  CountPostedRow();
  if (!Writing()) DataChanged();
}

void TQZVariantCachedDataSet::AppendRawRows(TQZConstByteSpan images,
                                            std::span<const int64_t> ends) {
  if (State() != dssEdit) RaiseErrorFmt(SDataSetNotEdited, {});
  if (Editing()) {
    PostBegunRow();
    SetEditing(false);
  }
  SetUpRows();
  const int64_t before = fRows.StoredRowCount();
  try {
    fRows.AppendRawRows(images, ends);
  } catch (...) {
    // Images stored before the failing one stay in the table, so they are counted before the error
    // goes on. With 10 rows before and 12 after, 2 are counted and, outside the bracket, the
    // change is reported.
    CountPostedRows(fRows.StoredRowCount() - before);
    if (!Writing() && fRows.StoredRowCount() > before) DataChanged();
    throw;
  }
  CountPostedRows(fRows.StoredRowCount() - before);
  if (!Writing() && fRows.StoredRowCount() > before) DataChanged();
}

void TQZVariantCachedDataSet::ReadRawRowsApart(TQZConstByteSpan images,
                                               std::span<const int64_t> ends, TQZRowBatch& batch) {
  // Passes straight to the store: unlike the appends, it checks no state, posts no begun row and
  // counts nothing.
  fRows.ReadRawRowsApart(images, ends, batch);
}

void TQZVariantCachedDataSet::AppendRowBatch(TQZRowBatch& batch, int64_t count, int32_t keyColumn,
                                             int64_t firstKey) {
  if (State() != dssEdit) RaiseErrorFmt(SDataSetNotEdited, {});
  if (Editing()) {
    PostBegunRow();
    SetEditing(false);
  }
  SetUpRows();
  const int64_t before = fRows.StoredRowCount();
  fRows.AppendRowBatch(batch, count, keyColumn, firstKey);
  // The count comes from the growth of the store and not from the count argument, so a call that
  // stores no row reports no change.
  CountPostedRows(fRows.StoredRowCount() - before);
  if (!Writing() && fRows.StoredRowCount() > before) DataChanged();
}

}  // namespace qz
