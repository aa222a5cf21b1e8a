/*
 * Reads blocks of computed cells through the typed per-cell operations, and holds the null test
 * and error path of a reader that may be detached. The three block functions each pass a per-row
 * lambda to ReadCellsBatch and differ in the null filler and, for strings, in where the text is
 * kept.
 */
#include "model/engines/derived_column_readers.h"

#include "core/errors/except_utils.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"

namespace qz {

int64_t ReadFloatCells(IDerivedColumnValues& values, int32_t output, int32_t column, int64_t start,
                       TQZFloatBatch batch, TQZNullsBatch nulls) {
  return ReadCellsBatch<double>(start, batch, nulls, kNullFloat, [&](int64_t row, double& v) {
    return values.ReadFloat(output, row, column, v);
  });
}

int64_t ReadIntegerCells(IDerivedColumnValues& values, int32_t output, int32_t column,
                         int64_t start, TQZIntegerBatch batch, TQZNullsBatch nulls) {
  return ReadCellsBatch<int64_t>(start, batch, nulls, 0, [&](int64_t row, int64_t& v) {
    return values.ReadInteger(output, row, column, v);
  });
}

int64_t ReadStringCells(IDerivedColumnValues& values, int32_t output, int32_t column, int64_t start,
                        TQZStringBatch batch, TQZNullsBatch nulls, TQZStringBatchStore& store) {
  std::string text;
  return ReadCellsBatch<std::string_view>(
      start, batch, nulls, std::string_view(), [&](int64_t row, std::string_view& v) {
        // The previous row may have moved text into the store, which leaves its content
        // unspecified, and ReadString expects a cleared value.
        text.clear();
        if (!values.ReadString(output, row, column, text)) return false;
        // The view points into the string held by store, so store must outlive the use of batch;
        // an empty text adds no entry.
        v = text.empty() ? std::string_view()
                         : std::string_view(store.emplace_back(std::move(text)));
        return true;
      });
}

bool TQZDerivedDataSetIndexTokenColumnReader::IsNull(int64_t row) {
  // One load serves both the test and the call, so a Detach in between cannot turn the pointer
  // null.
  IDerivedColumnValues* values = fValues.load(std::memory_order_acquire);
  if (!values) RaiseNotInitialized("GetIsNull");
  return values->ReadIsNull(fFirstIndex, row, fColumn);
}

void TQZDerivedDataSetIndexTokenColumnReader::RaiseNotInitialized(const char* name) {
  CreateFuncNotInitializedError(name)->Raise();
  __builtin_unreachable();
}

}  // namespace qz
