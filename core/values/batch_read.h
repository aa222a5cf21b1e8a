// Batch reads of a column: one call per block of rows instead of one per cell.
//
// Each helper reads rows start .. start + values.size() - 1 of the reader into values (a null
// cell as the null value: NaN, 0, the empty string) and, when nulls is not empty, 1 or 0 per
// row into nulls; it answers the number of null cells. A reader that answers
// IQZValuesBatchReader does the work itself; any other reader is read cell by cell through
// IQZValuesReader, with the same results.
#pragma once

#include <cstdint>
#include <span>

#include "core/core_intf.h"
#include "core/values/batch_read_types.h"

namespace qz {

int64_t ReadFloatBatch(IQZValuesReader& reader, int64_t start, TQZFloatBatch values,
                       TQZNullsBatch nulls = {});
int64_t ReadIntegerBatch(IQZValuesReader& reader, int64_t start, TQZIntegerBatch values,
                         TQZNullsBatch nulls = {});
// A view points into the reader's data or into store (converted texts). A view into the data is
// valid while the reader lives and the table whose texts it points into stays open, as for any
// table: the reader's own table (a row store frees its texts when it closes), or, for a table
// whose cells are another table's (a node's output over its inputs), the input the cell came
// from, whose close ends the views into it even while the output stays open. A reader's data
// never changes under its views while they are valid: a text met again at the same address and
// length is the same text (the grouping keys texts by their address where the store stays
// empty), so a reader never hands out views into a scratch buffer it reuses.
int64_t ReadStringBatch(IQZValuesReader& reader, int64_t start, TQZStringBatch values,
                        TQZStringBatchStore& store, TQZNullsBatch nulls = {});

// Nulls must be empty or as long as the values: raises "Nulls must be empty or hold %d items"
// otherwise.
void CheckNullsBatch(size_t valueCount, size_t nullCount);

// Rows start .. start + values.size() - 1 cell by cell, for batch readers without a faster way:
// get(row, value) answers false for a null cell, which then reads as nullValue.
template <class T, class Get>
int64_t ReadCellsBatch(int64_t start, std::span<T> values, TQZNullsBatch nulls, T nullValue,
                       Get&& get) {
  CheckNullsBatch(values.size(), nulls.size());
  int64_t nullCount = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const bool has = get(start + static_cast<int64_t>(i), values[i]);
    if (!has) {
      values[i] = nullValue;
      ++nullCount;
    }
    if (!nulls.empty()) nulls[i] = has ? 0 : 1;
  }
  return nullCount;
}

}  // namespace qz
