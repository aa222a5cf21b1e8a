// Grouping of a table on several threads, with the result of the one-thread grouping.
//
//     TQZParallelGroupDataSet groups(source, keys, facts, functions, concatInfos);
//     groups.CalculateMedians();
//     for (int64_t g = 0; g < groups.Count(); ++g) {
//       const TQZGroupDataValue& sum = groups.Value(g, 0);  // null unless State is 1
//       Variant key = groups.KeyValue(g, 0);
//     }
//
// The rows are split into parts by the hash of their key (the key read into a tuple of the key
// layout, as the grouping reads it, so rows with equal keys share a part: the hashes fall into
// up to 16 buckets per thread, and neighbouring buckets are joined into a part while together
// they hold at most 32,768 rows and at most a share of the rows that leaves two parts per
// thread); each part is grouped
// by its own TQZGroupDataSet over a filtered view of its rows, on a worker of the process
// thread pool. Every group therefore lies in one part and is aggregated by one thread in row
// order, and the groups of all parts are listed in the order of their first rows: the groups,
// their order and their values (bit for bit: sums in row order, Mode ties, First, Last, Only,
// List) are those of one TQZGroupDataSet over the whole table.
//
// With few groups (Integer, Float or String keys; every fact a Count, a First, or a Sum, Average,
// Null count, Minimum or Maximum of an Integer or Float column) the rows are instead cut into
// chunks in row order (of at least a sixteenth of kChunkedMinRows rows each, up to four per
// thread), each chunk grouped on its own (a row store's cells read where they lie, through
// IColumnCellsView: its column copies' blocks, a text by its data pointer and its bytes read
// once per chunk; other columns by batch reads) and the chunks' groups merged in chunk order:
// counts and the exact integer sums add up, a Float column's sum is added per group over its
// values in row order (each chunk's values read again once its groups are known, ordered by
// group; the groups of a thread added side by side, AddToRunningSum's bits), and the extremes are
// taken in chunk order (of equal ones the first in row order), so the results are again those of
// the one-thread grouping, bit for bit. A chunk that meets more than kChunkGroupLimit groups, or
// more than 4,096 with most rows of a block of 2,048 new groups or more groups than an eighth of
// its rows, ends that road early, and the rows go by parts as above; so does a merge that, once
// 32,768 rows or more are merged, holds more groups than three quarters of the rows merged (small
// chunks of nearly a group per row each), or (in a table of 32,768 rows or more) once 8,192 are,
// more than 15/16 of them (keys all but unique).
//
// Keys are never cached in the parts (each group keeps its first row, which orders the groups);
// without dimValuesCached, KeyValue reads a key from the source at the group's first row. An empty
// input, a grouping without key columns and one thread use a single TQZGroupDataSet over the source
// itself. The source is read from several threads at once: its column readers must allow that (the
// tables of the system do). The key and fact columns of type Integer, Float and String are
// copied per part from batch reads (texts as views into the source's data), so the source must
// stay unchanged while the object lives, as for the one-thread grouping; each part's grouping
// reads its copies by batch reads too.
// A String key column of a row store in a key of two or more columns is instead numbered once
// for every part while the rows are hashed into parts: the chunks of rows look the data pointers
// of their cells up in one table shared by them all (a pointer met again is found without a
// lock; a new one's text is hashed once and numbered under a lock), one code per distinct text
// (bytewise), each with a counted instance of its own once every row is numbered; the parts' copies
// hold the rows' codes, and each part's grouping takes a row's text, hash and shared instance by
// its code (IQZKeyTextCodesReader) instead of hashing and interning the text, so the groups are
// again those of the one-thread grouping. When parts fail (List too long), one part's failure is
// raised as it stands.
//
// With dimValuesCached KeyValue answers as the one-thread grouping's kept tuples do (a Float
// key's one NaN and one zero; the groups still re-read their keys from the first row). SortGroups
// orders the groups as the one-thread grouping's SortGroups with the same dimValuesCached
// (stable with cached keys, the same quicksort without), so the order matches to the tie.
// progress is told the share of rows grouped (from the workers, one call at a time); a false
// answer stops the pass and leaves no groups (Stopped() is true).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/object.h"
#include "core/containers/large_buffer.h"
#include "core/values/batch_read_types.h"
#include "data/table/cached_array.h"
#include "data/table/filtered_data_source.h"
#include "data/table/group_data_set.h"
#include "data/table/sys_heap.h"
#include "data/table/tuple.h"

namespace qz {

class TQZParallelGroupDataSet {
 public:
  // As TQZGroupDataSet's constructor; threads: the most parts grouped at once, 0 for the pool's
  // processor count.
  TQZParallelGroupDataSet(Ref<IQZDataSource> source, std::span<const int32_t> groupColumns,
                          std::span<const int32_t> aggregateColumns,
                          std::span<const TQZGroupDataFunction> functions,
                          std::span<const TQZGroupDataConcatInfo> concatInfos,
                          const TQZLocaleSettings* formatSettings = nullptr,
                          const TQZLocaleSettings* keyFormatSettings = nullptr,
                          bool noSummaryGroup = false, int32_t threads = 0,
                          bool dimValuesCached = false, const TQZGroupProgress& progress = nullptr);
  ~TQZParallelGroupDataSet();
  TQZParallelGroupDataSet(const TQZParallelGroupDataSet&) = delete;
  TQZParallelGroupDataSet& operator=(const TQZParallelGroupDataSet&) = delete;

  // The Median columns of every part, parts on several threads; progress is told the share of
  // parts done (one call at a time): false stops, and the answer is false.
  bool CalculateMedians(const TQZGroupStepProgress& progress = nullptr);
  // As TQZGroupDataSet::SortGroups (a false answer of progress raises the silent abort).
  void SortGroups(const TQZGroupStepProgress& progress = nullptr,
                  const TQZLocaleSettings* orderSettings = nullptr);

  bool Stopped() const noexcept { return fStopped; }
  bool DimValuesCached() const noexcept { return fDimValuesCached; }
  int32_t AggregateCount() const noexcept { return fParts.front().Groups->AggregateCount(); }

  int64_t Count() const noexcept { return fCount; }
  // The groups in the order of their first rows. The items are the parts' own: their values
  // and working areas are the group's, but Key.FirstRow counts rows of the part and Prev links
  // only the part's groups; the group's row in the source is FirstRow, its keys KeyValue.
  std::span<TQZGroupDataSetItem* const> Items() const noexcept {
    return {fItems.get(), static_cast<size_t>(fCount)};
  }
  TQZGroupDataSetItem* Item(int64_t index) const noexcept {
    return fItems[static_cast<size_t>(index)];
  }
  const TQZGroupDataValue& Value(int64_t index, int32_t j) const noexcept {
    return fItems[static_cast<size_t>(index)]->Values[j];
  }
  // The group's first row in the source.
  int64_t FirstRow(int64_t index) const noexcept { return fFirstRows[static_cast<size_t>(index)]; }
  // The value of key column keyIndex of group index (Null when null).
  Variant KeyValue(int64_t index, int32_t keyIndex) const;

  // The result data types and value kinds, one per fact column.
  const std::vector<TQZDataType>& DataTypes() const noexcept;
  const std::vector<TQZGroupValueKind>& ValueKinds() const noexcept;
  // The threads asked for (after 0 was resolved) and the parts made (at most threads * 16, and
  // 255; fewer when buckets were joined; empty parts are not made).
  int32_t Threads() const noexcept { return fThreads; }
  int32_t PartCount() const noexcept { return static_cast<int32_t>(fParts.size()); }
  // Whether the rows were grouped in chunks (see above) rather than by parts.
  bool GroupedInChunks() const noexcept { return fChunked; }

  // The fewest source rows grouped in chunks (kChunkedMinRows by default, INT64_MAX: never; a
  // chunk holds at least a sixteenth of them), the most groups a chunk may meet before the grouping
  // goes by parts instead, and the most cells (2^pairGridBits) of the grid that finds the groups
  // of two key columns by their values' numbers (past it, a table of the pairs); tests lower them
  // to reach every road on small tables.
  static constexpr int64_t kChunkedMinRows = int64_t{1} << 16;
  static constexpr int32_t kChunkGroupLimit = 65536;
  static constexpr int32_t kChunkPairGridBits = 18;
  static void SetChunkedForTesting(int64_t minRows, int32_t groupLimit = kChunkGroupLimit,
                                   int32_t pairGridBits = kChunkPairGridBits) noexcept;

 private:
  struct TPart {
    Ref<TQZBaseIntCachedArray> Rows;  // source rows of the part, ascending; nil: every row
    Owned<TQZFilteredDataSource> View;
    Owned<TQZGroupDataSet> Groups;
  };
  void GroupWhole(const Ref<IQZDataSource>& source, std::span<const int32_t> groupColumns,
                  std::span<const int32_t> aggregateColumns,
                  std::span<const TQZGroupDataFunction> functions,
                  std::span<const TQZGroupDataConcatInfo> concatInfos,
                  const TQZLocaleSettings* formatSettings,
                  const TQZLocaleSettings* keyFormatSettings, bool noSummaryGroup,
                  const TQZGroupProgress& progress);
  class TSharedProgress;
  // The grouping in chunks of rows: false (nothing kept) when it does not apply or gives up.
  bool GroupInChunks(std::span<const int32_t> groupColumns,
                     std::span<const int32_t> aggregateColumns,
                     std::span<const TQZGroupDataFunction> functions,
                     std::span<const TQZGroupDataConcatInfo> concatInfos,
                     const TQZLocaleSettings* formatSettings,
                     const TQZLocaleSettings* keyFormatSettings, bool noSummaryGroup,
                     TSharedProgress& shared);
  void AllocateGroups(int64_t count);
  // A key tuple per group (fKeys), read by the parts on several threads, for the sort.
  void ReadKeys();
  void FreeKeys() noexcept;
  // first: per source row, whether it is its group's first row.
  void OrderByFirstRow(int64_t rows, int64_t chunks, const uint8_t* first, const uint8_t* partOfRow,
                       const std::vector<int32_t>& partIndex);

  Ref<IQZDataSource> fSource;
  int32_t fThreads = 1;
  bool fDimValuesCached = false;
  bool fStopped = false;
  bool fChunked = false;
  std::unique_ptr<TQZTupleMetaData> fKeyMetaData;  // the layout of fKeys
  std::vector<TQZStringBatchStore> fTexts;  // texts converted while the parts' copies were read
  std::vector<TPart> fParts;
  // Per group in output order (left uninitialised until filled: one group per source row is
  // common, and zeroing them first would be a pass of its own on one thread), in large buffers:
  // their first touch faults once per huge page, and a grouping run again of about the same
  // size takes them warm.
  int64_t fCount = 0;
  TLargeBuffer<TQZGroupDataSetItem*> fItems;
  TLargeBuffer<int64_t> fFirstRows;
  TLargeBuffer<uint8_t> fPartOf;       // part of each group
  TLargeBuffer<int64_t> fIndexInPart;  // index of each group in its part
  std::unique_ptr<uint8_t*[]> fKeys;   // key tuples of the groups while they are sorted
  std::vector<std::unique_ptr<TQZLinearHeap>> fKeyHeaps;  // their memory, a heap per part
};

}  // namespace qz
