// Row orders of a table: the permutation that lists a table's rows sorted by a list of key
// columns (element k is the source row placed k-th). No row is copied; the caller shows the
// source through the permutation (the sort node, the table view's sorting, the duplicates
// node).
//
//     Ref<TQZBaseIntCachedArray> rows;
//     SortDataSource(source, columns, rows, &locale, sbtDefault, 12, process);
//
// The order is stable (equal keys keep their source order, in both directions), nulls come
// first ascending and last descending (a null string before ""), and strings compare under the
// collator of the locale settings' locale, or by bytes without one (nil or the invariant
// settings); case-insensitive keys then fold only ASCII A-Z onto a-z.
//
// Two roads give that order. One plain-typed key on a table of up to 65,536 rows (or any size
// when the buffer covers the table; Boolean keys always) is read once into a typed array and
// an index array is sorted over it (progress steps "Caching" and "Data sorting" under the
// caller's process). Every other case is the keyed road, where the process itself receives the
// sort's percentage: keys that are all numbers (Boolean, DateTime, Float, Integer) are read once
// into 64-bit order keys (9 bytes a row and key, beside the order's own 8) and radix-sorted
// (a first key read already in the order wanted, or without nulls in the opposite one, takes
// it unsorted; a key whose column the row store knows to hold one key in every row orders
// nothing and is not read, and a lone key it knows to come in the order wanted already, without
// a null or a NaN, gives the row order unread: TQZCachedRows' bounds);
// other keys are compared through key tuples held in a bounded buffer of row slots (4096 by
// default), re-reading a row's keys when its slot holds another row, so that memory stays
// bounded whatever the size of the rows' texts. Both roads give the stable merge sort's order.
//
// Cancellation: during "Caching" the routine returns at once and leaves rows as it was (the
// caller asks the process); during a merge it raises EAbort "Operation aborted".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/core_intf.h"
#include "data/data_intf.h"
#include "data/table/cached_array.h"
#include "nodes/transform/sort/sorting_types.h"

namespace qz {

struct TQZLocaleSettings;
class TQZSortingColumnCollection;

// One key: the source column, its type, the direction and (strings, variants) the case rule.
struct TQZSortKey {
  int32_t Column = 0;
  TQZDataType DataType = dtNone;
  TQZSortDirection Direction = sdAsc;
  bool CaseSensitive = true;
};

// Rows held by the keyed sort for a table of rowCount rows: 4096, rowCount - 1, 1, or 2 to the
// power depth (a depth of 0 or less is written back as 12; above 30 the whole table).
int64_t GetSortBufferSize(TQZSortingBufferingType type, int32_t& depth, int64_t rowCount);

// The order of source by the columns' items (first item primary). Nil rows for an empty table
// or no items, (0) for one row without a read. An item whose column the source lacks raises
// the column list's not-found error and leaves rows as it was.
void SortDataSource(IQZDataSource* source, TQZSortingColumnCollection* columns,
                    Ref<TQZBaseIntCachedArray>& rows, const TQZLocaleSettings* settings,
                    TQZSortingBufferingType bufferingType, int32_t bufferDepth,
                    IQZProgressTrackerProcess* progress);
// The same with the keys resolved (the kernel's entry for callers that hold column indexes).
void SortDataSourceByKeys(IQZDataSource* source, std::span<const TQZSortKey> keys,
                          Ref<TQZBaseIntCachedArray>& rows, const TQZLocaleSettings* settings,
                          TQZSortingBufferingType bufferingType, int32_t bufferDepth,
                          IQZProgressTrackerProcess* progress);

// The two roads, callable on their own (the dispatch above picks one). The typed road takes a
// key of type Boolean, DateTime, Float, Integer or String.
void SortByColumn(IQZDataSource* source, const TQZSortKey& key, Ref<TQZBaseIntCachedArray>& rows,
                  const TQZLocaleSettings* settings, IQZProgressTrackerProcess* progress);
void SortByKeys(IQZDataSource* source, std::span<const TQZSortKey> keys,
                Ref<TQZBaseIntCachedArray>& rows, const TQZLocaleSettings* settings,
                TQZSortingBufferingType bufferingType, int32_t bufferDepth,
                IQZProgressTrackerProcess* progress);
// The keyed road through key tuples in row slots, whatever the keys (SortByKeys takes it for keys
// other than numbers; numbers' keys are read once into 64-bit order keys instead, which gives the
// same permutation: the comparison is a total preorder, so the stable order is unique).
void SortByKeyTuples(IQZDataSource* source, std::span<const TQZSortKey> keys,
                     Ref<TQZBaseIntCachedArray>& rows, const TQZLocaleSettings* settings,
                     TQZSortingBufferingType bufferingType, int32_t bufferDepth,
                     IQZProgressTrackerProcess* progress);

// The stable merge sort of index[0, count) under compare (negative, 0, positive), with
// insertion sort below 8 elements. progress (may be empty) receives percentages at the upper
// levels (100 at the end); a false answer raises EAbort "Operation aborted".
using TQZSortIndexCompare = std::function<int(int64_t a, int64_t b)>;
using TQZSortProgress = std::function<bool(int32_t percent)>;
void MergeSortIndexes(int64_t* index, int64_t count, const TQZSortIndexCompare& compare,
                      const TQZSortProgress& progress = {});

// The workers of the kernel's pool passes, and so the chunks a large column is read and ordered
// in: 0 (the default) the process pool's processors; tests set a count so that the roads of
// several chunks run on a machine of any size.
void SetSortWorkersForTesting(int64_t workers) noexcept;
// The radix sort keeps a row in 32 bits for a table of up to 2^32 rows; tests set true so that
// its 64-bit rows run on a table of any size.
void SetSortWideRowsForTesting(bool wide) noexcept;

// The string order of the kernel: by the locale's collator (case-respecting or not), else by
// bytes (case-insensitive: ASCII A-Z folded onto a-z). The invariant settings have no locale.
int CompareSortStrings(std::string_view a, std::string_view b, bool caseSensitive,
                       const TQZLocaleSettings* settings);

}  // namespace qz
