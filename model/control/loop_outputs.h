// The rows a loop collects: each iteration's table appended to the loop's output table, with
// the iteration's identifier (and, for groups by unique values, the group's key values) in the
// columns that follow, and one status row per iteration when errors are ignored.
//
//     CheckIterationColumns(loop, out, src, appendIds, ids);   // after the first iteration
//     AppendIterationRows(out, src, index, appendIds, ids, step);
//     WriteIterationStatus(status, columns, index, ids, false, message, details);
//
// Threads: a caller appends to one output under that output's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/base/object.h"
#include "data/data_intf.h"
#include "data/table/tuple.h"

namespace qz {

inline constexpr TQZMessage<0> SLoopColumnCountChanged =
    "The column count in the data set differs from the previous iteration";
inline constexpr TQZMessage<0> SLoopColumnTypesChanged =
    "The column data types in the data set differ from the previous iteration";

// The identifier columns' names and captions.
inline constexpr std::string_view kIterationIdColumn = "IterationId";
inline constexpr std::string_view kIterationIdCaption = "Iteration identifier";
inline constexpr std::string_view kIterationSuccessColumn = "IterationSuccessFlag";
inline constexpr std::string_view kIterationSuccessCaption = "Success flag field";
inline constexpr std::string_view kIterationMessageColumn = "IterationErrorMessage";
inline constexpr std::string_view kIterationMessageCaption = "Error message";
inline constexpr std::string_view kIterationDetailsColumn = "IterationErrorDetails";
inline constexpr std::string_view kIterationDetailsCaption = "Detailed error information";
inline constexpr std::string_view kIterationStatusPort = "IterationStatus";
inline constexpr std::string_view kIterationStatusCaption = "Iteration execution status";

// The key values of the current group, written into a row by their own types.
class TQZGroupIdentifiers {
 public:
  explicit TQZGroupIdentifiers(const TQZTupleMetaData* layout) noexcept : fLayout(layout) {}
  const uint8_t* Current() const noexcept { return fCurrent; }
  void SetCurrent(const uint8_t* tuple) noexcept { fCurrent = tuple; }
  const TQZTupleMetaData* Layout() const noexcept { return fLayout; }
  int32_t Count() const noexcept { return fLayout->ColumnCount(); }
  // Value k of the current key into column of the row being written.
  void WriteValue(IQZCustomDataSet* out, int32_t k, int32_t column) const;

 private:
  const TQZTupleMetaData* fLayout;
  const uint8_t* fCurrent = nullptr;
};

// The columns an iteration's table gives: an open table's own columns (a table that refers to
// another shows that one's), else its column definitions.
Ref<IQZColumnInfos> IterationColumnsOf(IQZDataSource* source);
// The output's column count and types must be those of the first iteration.
void CheckIterationColumns(const TQZObject* sender, IQZDataSource* out, IQZDataSource* src,
                           bool appendIds, const TQZGroupIdentifiers* ids);
// Appends every row of src; step is called once per row and answers false when cancelled
// (the appending stops, the answer is false).
bool AppendIterationRows(IQZCustomDataSet* out, IQZDataSource* src, int64_t index, bool appendIds,
                         const TQZGroupIdentifiers* ids, const std::function<bool()>& step);
// The identifier columns of the row being written: identifier k into column start + k, or,
// with a map, into map[start + k] (skipped when negative).
void WriteIterationIdentifiers(IQZCustomDataSet* out, int32_t start, int64_t index,
                               const TQZGroupIdentifiers* ids, std::span<const int32_t> map = {});
// One status row. columns: the current index of each status column in order (identifiers,
// success, message, details), -1 for a column the user removed.
void WriteIterationStatus(IQZCustomDataSet* out, std::span<const int32_t> columns, int64_t index,
                          const TQZGroupIdentifiers* ids, bool success, std::string_view message,
                          std::string_view details);

}  // namespace qz
