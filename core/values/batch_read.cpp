/*
 * Reads blocks of rows from a column reader, choosing the path anew on each call. BatchOf asks the
 * reader for its batch interface; if there is one, the whole call goes to it, null flags included.
 * Otherwise ReadCellsBatch calls a small lambda per row that fetches one cell.
 */
#include "core/values/batch_read.h"

#include <limits>

#include "core/errors/except_utils.h"
#include "core/values/null_float.h"

namespace qz {

// An empty nulls buffer means that no flags are wanted: for 5 values, 0 or 5 flags pass and 3
// raise.
void CheckNullsBatch(size_t valueCount, size_t nullCount) {
  if (nullCount != 0 && nullCount != valueCount)
    CreateErrorFmt("Nulls must be empty or hold %d items", {static_cast<int64_t>(valueCount)})
        ->Raise();
}

namespace {

// A failed query leaves an empty reference, which the callers take as the sign to read cell by
// cell.
Ref<IQZValuesBatchReader> BatchOf(IQZValuesReader& reader) {
  Ref<IQZValuesBatchReader> batch;
  if (reader.QueryInterface(IQZValuesBatchReader::IID, batch.put_void()) != S_OK) batch.reset();
  return batch;
}

}  // namespace

int64_t ReadFloatBatch(IQZValuesReader& reader, int64_t start, TQZFloatBatch values,
                       TQZNullsBatch nulls) {
  if (Ref<IQZValuesBatchReader> b = BatchOf(reader)) return b->ReadFloats(start, values, nulls);
  return ReadCellsBatch<double>(start, values, nulls, kNullFloat, [&](int64_t row, double& v) {
    return reader.GetValueAsFloat(row, v);
  });
}

int64_t ReadIntegerBatch(IQZValuesReader& reader, int64_t start, TQZIntegerBatch values,
                         TQZNullsBatch nulls) {
  if (Ref<IQZValuesBatchReader> b = BatchOf(reader)) return b->ReadIntegers(start, values, nulls);
  return ReadCellsBatch<int64_t>(start, values, nulls, 0, [&](int64_t row, int64_t& v) {
    return reader.GetValueAsInteger(row, v);
  });
}

int64_t ReadStringBatch(IQZValuesReader& reader, int64_t start, TQZStringBatch values,
                        TQZStringBatchStore& store, TQZNullsBatch nulls) {
  if (Ref<IQZValuesBatchReader> b = BatchOf(reader))
    return b->ReadStrings(start, values, nulls, store);
  std::string text;
  return ReadCellsBatch<std::string_view>(
      start, values, nulls, std::string_view(), [&](int64_t row, std::string_view& v) {
        // The previous row may have moved its text away, which leaves the string with unspecified
        // content.
        text.clear();
        if (!reader.GetValueAsString(row, text)) return false;
        // The text moves into the store before a view of it is taken; an empty text adds no store
        // entry.
        v = text.empty() ? std::string_view()
                         : std::string_view(store.emplace_back(std::move(text)));
        return true;
      });
}

}  // namespace qz
