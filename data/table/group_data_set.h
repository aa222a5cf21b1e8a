// Grouping of a table: the rows of one data source grouped by the values of key columns, with
// one aggregate per listed fact column and group, built in one pass in the constructor.
//
//     Owned<TQZGroupDataSet> groups(New<TQZGroupDataSet>(source, keys, facts, functions,
//                                                          concatInfos, settings, settings));
//     for (int64_t g = 0; g < groups->Count(); ++g) {
//       const TQZGroupDataSetItem* item = groups->Items()[g];
//       Variant key = groups->KeyValue(g, 0);            // the first key column
//       const TQZGroupDataValue& sum = item->Values[0];  // null unless State is 1
//     }
//
// Groups come in the order of their first rows. The pass hashes each row's key (a 64-bit hash
// seeded per process, never stored anywhere) into an open-addressing table that doubles at a
// load of 3/4; a row whose key equals the last created group's key goes to it without a lookup,
// and a run of equal keys is hashed once. Keys are kept as tuples (DimValuesCached) or re-read from
// each group's first row. Keys compare as tuples: nulls equal, NaNs equal to each other (core's
// total order). Columns whose readers answer batch reads in the column's own type (Float,
// Integer, String) are read a block of rows at a time; key texts read in the pass are shared
// (one instance per distinct text while the pass runs), so keys compare by reference.
// Key columns of Integer, Float or String read in blocks are coded instead: each value gets a
// number (null and the empty text their own; doubles by their bits with one NaN and one zero;
// texts by their bytes, one met again at the same address without hashing it), and a row's group
// is found from its numbers alone, by an array for one column and for several by a table of their
// numbers packed into 64 bits, or 128 when the fields every number of the columns can need in the
// table's rows are wider (past 128 bits the key tuples are looked up as above; so are the rest of
// the rows when three or more columns' first 512 rows or more are mostly new groups, which the
// codes cannot fold); each group's key tuple and hash are made from its first row as above, so the
// groups, their order and values do not change.
// A String key column whose reader hands out its rows' codes in a numbering of its texts
// (IQZKeyTextCodesReader: the parallel grouping's parts) takes each row's code, hash and shared
// instance from that numbering, so its texts are neither hashed nor interned by the pass.
//
// Per group and fact column: Sum, Count, Minimum, Maximum, Average, Median (computed by
// CalculateMedians; the sum until then), Mode (the lowest of the most frequent values),
// Standard deviation (sample deviation, 0 for one value), Unique count, Null count, First and
// Last (nulls kept), Only (null when the values differ), List (the values joined). Integer Sum
// and Average add exactly and convert to Double once; Standard deviation accumulates by
// Welford's method. An empty input without keys gives one summary group (counts 0, everything
// else null) unless NoSummaryGroup is set.
//
// All per-group memory comes from the object's linear heap and goes at once with the object.
// The object reads its source for its whole life; one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/cached_array.h"
#include "data/table/column_proxies.h"
#include "data/table/group_data_types.h"
#include "data/table/group_median.h"
#include "data/table/sys_heap.h"
#include "data/table/tuple.h"

namespace qz {

struct TQZLocaleSettings;
class TQZTypedAVLTree;

// One group.
struct TQZGroupDataSetItem {
  uint64_t Hash;              // of the group key
  TQZGroupDataSetItem* Prev;  // the group created just before (nil for the first)
  TQZGroupDataValue* Values;  // AggregateCount values
  uint8_t* Extra;             // ExtraSize working bytes (nil when ExtraSize is 0)
  union {
    int64_t FirstRow;   // keys not cached: the group's first input row
    uint8_t* KeyTuple;  // keys cached: the key values, a tuple of KeyMetaData
  } Key;
};
using PQZGroupDataSetItem = TQZGroupDataSetItem*;

// The working area of a Median column inside a group's Extra: count, extremes, running mean and
// M2 of its non-null values (the sum of the values is the value itself until the medians are
// computed).
using TQZGroupMedianArea = TQZMedianStats;

// Progress of the grouping pass: (percentage, row count); false stops the pass.
using TQZGroupProgress = std::function<bool(int32_t percent, int64_t total)>;
// Progress of the median pass and the sort: a percentage; false stops.
using TQZGroupStepProgress = std::function<bool(int32_t percent)>;

// A block of rows of a fact column that a pass without keys read in the column's own type
// (Float or Integer): rows Base .. Base + Count - 1, their nulls marked (1), the values in Floats
// or Ints. A caller that needs the same values (the table-to-variables node's sorted values)
// takes them here instead of reading the column again.
struct TQZGroupColumnBlock {
  int32_t Column;
  TQZDataType Type;
  int64_t Base;
  size_t Count;
  const double* Floats;  // Float
  const int64_t* Ints;   // Integer
  const uint8_t* Nulls;
};
using TQZGroupBlockSink = std::function<void(const TQZGroupColumnBlock& block)>;

// A Standard deviation's running state (Welford's method) over values in row order: their
// count, their mean and the sum of their squared deviations from it (the mean and the sum
// apart: side by side, the two would be kept packed in one register through a chain of steps).
struct TQZDeviationState {
  double Mean = 0;
  int64_t Count = 0;
  double M2 = 0;
};
// The values x[0, n) whose nulls are 0 added to state in order, each step the one the pass
// takes for a row's value (an Integer converted as Int64ToFloat(v, true) converts it): the
// state the pass would hold after them, bit for bit.
void AddDeviationValues(TQZDeviationState& state, const double* x, const uint8_t* nulls,
                        size_t n) noexcept;
void AddDeviationValues(TQZDeviationState& state, const int64_t* x, const uint8_t* nulls,
                        size_t n) noexcept;
// The Standard deviation of count values (count > 0) whose squared deviations sum to m2, as
// the pass gives it: 0 for one value or a sum not above 0, else the sample deviation.
double GroupStandardDeviation(int64_t count, double m2) noexcept;

// A key read from its row as a kept key tuple gives it (keys cached): a Float key's NaNs as
// one NaN, its zeros as +0; a null or empty value as null.
Variant GroupKeptKeyValue(Variant value, TQZDataType keyType);

// The texts of a String key column numbered once for a whole grouping, a code per distinct text
// (bytewise): code c's text, its hash (HashBytes with ProcessHashSeed(), as the pass hashes a
// text) and its counted instance (nil for the empty text). The arrays live as long as the
// readers that hand them out.
struct TQZKeyTextCodes {
  const std::string_view* Texts = nullptr;
  const uint64_t* Hashes = nullptr;
  const TQZStringRef* Shared = nullptr;
  uint32_t Count = 0;
};

// A String column's reader that hands out its rows' codes in the column's TQZKeyTextCodes
// (found on a key column's reader by dynamic_cast): the pass then takes each row's hash and
// shared instance by its code instead of hashing and interning its text.
class IQZKeyTextCodesReader {
 public:
  virtual const TQZKeyTextCodes& KeyTextCodes() const noexcept = 0;
  // Rows start .. start + codes.size() - 1: each row's code (any number for a null row) and null
  // flag (1: null).
  virtual void ReadKeyTextCodes(int64_t start, std::span<uint32_t> codes,
                                std::span<uint8_t> nulls) = 0;

 protected:
  ~IQZKeyTextCodesReader() = default;
};

// "Maximum string length of %d characters exceeded" is raised with this number.
inline constexpr int64_t kGroupMaxConcatLength = 1073741823;

class TQZGroupDataSet : public TQZObject {
  QZ_CLASS(TQZGroupDataSet, TQZObject)

 public:
  // Groups the rows of source by groupColumns (indexes into the source's columns) and
  // aggregates aggregateColumns[j] with functions[j] (concatInfos[j] for List; may be shorter
  // than the fact columns, missing entries are defaults). formatSettings orders strings and
  // Variants of values, keyFormatSettings of keys (nil: the run-time defaults). A false answer
  // of progress stops the pass: the object may then only be freed (Stopped() is true). A pass
  // without keys that aggregates block-wise tells blockSink every block of each Float or
  // Integer fact column it reads in the column's own type, once per column (told nothing
  // otherwise: the caller reads what it did not receive).
  TQZGroupDataSet(Ref<IQZDataSource> source, std::span<const int32_t> groupColumns,
                  std::span<const int32_t> aggregateColumns,
                  std::span<const TQZGroupDataFunction> functions,
                  std::span<const TQZGroupDataConcatInfo> concatInfos,
                  const TQZLocaleSettings* formatSettings = nullptr,
                  const TQZLocaleSettings* keyFormatSettings = nullptr, bool dimValuesCached = true,
                  const TQZGroupProgress& progress = nullptr, bool noSummaryGroup = false,
                  const TQZGroupBlockSink& blockSink = nullptr);
  ~TQZGroupDataSet() override;

  // Second pass for the Median columns (nothing when there are none): false when progress
  // stopped it (groups not reached keep the sum). A Float column read in blocks from a large
  // source is read once in row order, its values gathered per group; other columns are read
  // along each group's previous-row links. Releases the links.
  bool CalculateMedians(const TQZGroupStepProgress& progress = nullptr);
  // Orders the groups by key (nulls first, column by column), texts compared under
  // orderSettings when given (else the key settings); a false answer of progress raises the
  // silent abort (EAbort).
  void SortGroups(const TQZGroupStepProgress& progress = nullptr,
                  const TQZLocaleSettings* orderSettings = nullptr);
  // The key of group index as the pass compares it and caches it (a tuple of KeyMetaData): the
  // cached tuple, or the group's first row read into a buffer that the next call reuses.
  const uint8_t* GroupKey(int64_t index);

  // Reading.
  int64_t Count() const noexcept { return fCount; }
  // The groups in output order (after the pass).
  std::span<TQZGroupDataSetItem* const> Items() const noexcept {
    return {fItems.data(), static_cast<size_t>(fCount)};
  }
  TQZGroupDataSetItem* Item(int64_t index) const noexcept { return fItems[index]; }
  // The value of key column keyIndex of group index (Null when null).
  Variant KeyValue(int64_t index, int32_t keyIndex) const;
  // The aggregate j of group index.
  const TQZGroupDataValue& Value(int64_t index, int32_t j) const noexcept {
    return fItems[index]->Values[j];
  }
  bool Stopped() const noexcept { return fStopped; }

  IQZDataSource* DataSource() const noexcept { return fDataSource.get(); }
  int32_t GroupCount() const noexcept { return static_cast<int32_t>(fGroupColumns.size()); }
  int32_t AggregateCount() const noexcept { return static_cast<int32_t>(fAggregateColumns.size()); }
  const std::vector<int32_t>& GroupColumns() const noexcept { return fGroupColumns; }
  const std::vector<int32_t>& AggregateColumns() const noexcept { return fAggregateColumns; }
  const std::vector<TQZGroupDataFunction>& Functions() const noexcept { return fFunctions; }
  const std::vector<TQZGroupDataConcatInfo>& ConcatInfos() const noexcept { return fConcatInfos; }
  // The result data types, one per fact column.
  const std::vector<TQZDataType>& DataTypes() const noexcept { return fDataTypes; }
  const std::vector<TQZGroupValueKind>& ValueKinds() const noexcept { return fValueKinds; }
  const std::vector<int32_t>& ExtraOffsets() const noexcept { return fExtraOffsets; }
  int32_t ExtraSize() const noexcept { return fExtraSize; }
  bool DimValuesCached() const noexcept { return fDimValuesCached; }
  bool NoSummaryGroup() const noexcept { return fNoSummaryGroup; }
  const TQZTupleMetaData& KeyMetaData() const noexcept { return *fKeyMetaData; }
  // Hash-table slots minus one while grouping (255 at the start; doubles with the table; stays
  // 255 when the keys were coded).
  uint64_t Mask() const noexcept { return fMask; }
  const TQZLocaleSettings* FormatSettings() const noexcept { return fFormatSettings; }
  const TQZLocaleSettings* KeyFormatSettings() const noexcept { return fKeyFormatSettings; }

  // The limit of a List value's length; tests lower it to reach the check without building a
  // gigabyte string (the message keeps the number 1073741823). 0 restores the limit.
  static void SetConcatLimitForTesting(int64_t limit) noexcept;
  // Whether Integer, Float or String key columns read in blocks are coded (the default), and the
  // most bits their packed numbers may take (kCodedKeyBits by default); tests turn it off to
  // compare the pass with the plain lookup of key tuples, or lower the bits to reach each width.
  static constexpr int32_t kCodedKeyBits = 128;
  static void SetCodedKeysForTesting(bool enabled, int32_t codeBits = kCodedKeyBits) noexcept;
  // Whether the pass by key tuples finds the shared instances of texts met again at the same
  // address of the reader's own data without hashing them, and keeps the last group's key with
  // its texts borrowed (the default); tests turn it off to compare with every text hashed and
  // looked up, and the key copied with its references counted.
  static void SetSharedTextsForTesting(bool enabled) noexcept;
  // Whether a List remembers the tree nodes of the texts it met last by their bytes (the
  // default); tests turn it off to compare the Lists with every text found by the tree.
  static void SetListTextCacheForTesting(bool enabled) noexcept;
  // Whether a pass without keys or with coded keys aggregates a block of rows fact by fact (the
  // default); tests turn it off to compare it with the row-by-row pass.
  static void SetBlockWiseForTesting(bool enabled) noexcept;
  // The fewest source rows whose medians of a Float column read in blocks come from its values
  // gathered per group in one pass over the rows (kGatheredMediansMinRows by default: fewer
  // rows stay in the cache while read along the links); tests set 0 or INT64_MAX to compare
  // both ways.
  static constexpr int64_t kGatheredMediansMinRows = int64_t{1} << 18;
  static void SetGatheredMediansForTesting(int64_t minRows) noexcept;

  // The working state of the pass (opaque to callers).
  struct TImpl;
  class TSorter;

 private:
  void Group(const TQZGroupProgress& progress, const TQZGroupBlockSink& blockSink);
  void ReadKey(uint8_t* tuple, const std::vector<IQZValue*>& values);
  // inBlock: the row lies in the block of rows read last.
  void ReadKeyRow(uint8_t* tuple, int64_t row, bool inBlock = false);
  void CanonicalizeKey(uint8_t* tuple);
  void ReleaseBorrowedKeys() noexcept;
  bool SameKey(const TQZGroupDataSetItem* item);
  void Grow();
  TQZGroupDataSetItem* NewItem(uint64_t hash, int64_t row);
  TQZTypedAVLTree* NewTree(TQZDataType type, int32_t dataSize);
  void AggregateRow(TQZGroupDataSetItem* item, int64_t row, bool isNew);
  void AggregateFact(TQZGroupDataSetItem* item, int32_t j, int64_t row, bool isNew);
  void AggregateRows(TQZGroupDataSetItem* item, int64_t from, int64_t to);
  void AggregateBlock(int64_t base, int64_t rows);
  template <class R>
  int32_t CompareRowValue(const R& r, const TQZGroupDataValue& v) const;
  template <class R>
  void StoreRowValue(const R& r, TQZGroupDataValue& v) const;
  template <class R>
  static void* TreeFindOrAdd(TQZTypedAVLTree* tree, TQZDataType type, const R& r);
  void AppendConcat(std::string& builder, std::string_view text, const TQZGroupDataConcatInfo& info,
                    bool separator) const;
  void FinalizeGroup(TQZGroupDataSetItem* item);
  void FreeGroups() noexcept;

  std::unique_ptr<TQZLinearHeap> fHeap;
  std::vector<TQZGroupDataSetItem*> fItems;
  int64_t fCount = 0;
  uint64_t fMask = 255;
  std::unique_ptr<TQZTupleMetaData> fKeyMetaData;
  bool fDimValuesCached = true;
  bool fNoSummaryGroup = false;
  bool fStopped = false;
  TQZGroupDataSetItem* fLastItem = nullptr;
  Ref<IQZDataSource> fDataSource;
  std::vector<int32_t> fGroupColumns;
  std::vector<int32_t> fAggregateColumns;
  std::vector<TQZGroupDataFunction> fFunctions;
  std::vector<TQZGroupDataConcatInfo> fConcatInfos;
  std::vector<TQZDataType> fDataTypes;
  std::vector<TQZDataType> fColumnTypes;  // the source types of the fact columns
  std::vector<TQZGroupValueKind> fValueKinds;
  const TQZLocaleSettings* fFormatSettings = nullptr;
  const TQZLocaleSettings* fKeyFormatSettings = nullptr;
  Ref<TQZBaseIntCachedArray> fPrevRows;
  std::unique_ptr<uint32_t[]> fRowGroups;  // with medians: each row's group by creation order
  std::vector<int32_t> fExtraOffsets;
  int32_t fExtraSize = 0;
  std::unique_ptr<TImpl> fImpl;
};

}  // namespace qz
