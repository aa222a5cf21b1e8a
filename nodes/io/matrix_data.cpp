/*
 * Collects rows in a vector sized ahead of use, where fRowCount counts the posted rows and so is
 * also the index of the row being written.
 */
#include "nodes/io/matrix_data.h"

#include "core/errors/except_utils.h"

namespace qz {

Variant& TQZMatrixDataWriter::Cell(int32_t column) {
  if (!fCurrent || column < 0 || column >= fColumnCount)
    CreateIndexError(this, "Column", column, 0, fColumnCount - 1)->Raise();
  return fRows[static_cast<size_t>(fRowCount)][static_cast<size_t>(column)];
}

void TQZMatrixDataWriter::Append() {
  if (fCurrent) Post();
  if (fRowCount >= static_cast<int64_t>(fRows.size())) {
    // With 3 rows prepared, 9 appends grow the vector from 3 to 6 to 12; the initial capacity
    // matters only while it is empty.
    const size_t grown = fRows.empty() ? static_cast<size_t>(fInitialCapacity) : fRows.size() * 2;
    fRows.resize(grown, std::vector<Variant>(static_cast<size_t>(fColumnCount)));
  }
  fCurrent = true;
}

void TQZMatrixDataWriter::Post() {
  if (!fCurrent) return;
  ++fRowCount;
  fCurrent = false;
}

void TQZMatrixDataWriter::PrepareRowsCapacity(int64_t count) {
  if (count <= static_cast<int64_t>(fRows.size())) return;
  fRows.resize(static_cast<size_t>(count), std::vector<Variant>(static_cast<size_t>(fColumnCount)));
}

void TQZMatrixDataWriter::Finish() {
  Post();
  // Drops the spare rows, such as 12 down to 9.
  fRows.resize(static_cast<size_t>(fRowCount));
}

}  // namespace qz
