// Condition predicates: one condition compiled against the column reader chosen for it. The
// compare values are converted to the reader's type, patterns upper-cased and period bounds
// computed once when the predicate is made; per row only the value is read and compared.
//
//     std::unique_ptr<TQZRowPredicate> p = CreatePredicate(spec, reader);
//     p->Invoke(17);                       // row 17 passes
//     n = p->Filter(rows, n, &block);      // keeps the passing rows of a selection
//
// One template over the value type gives the eight instances: Boolean, date-time, float and
// integer readers, string readers compared with and without regard to case, variant readers
// with and without regard to case. A relation an instance does not handle answers false. A
// missing value makes every relation false except "null". Filter narrows a selection vector
// (ascending rows of one block) with the same tests as Invoke; the float, integer and string
// instances read the block's values once through the column's batch reads
// (TQZFilterColumnBlock), shared by the predicates of the column, so a selection keeps the
// rows Invoke passes. A predicate and its block keep scratch buffers: one thread uses them at
// a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_intf.h"
#include "core/text/locale_settings.h"
#include "core/values/batch_read_types.h"
#include "core/values/variant.h"
#include "nodes/transform/filter/filter_periods.h"
#include "nodes/transform/filter/filter_types.h"

namespace qz {

// Values of one column read for a run of rows (the nulls flagged, a null's slot holding the null
// value): floats, integers or views of strings (into the reader's data or a store).
struct TQZFilterColumnValues {
  std::vector<double> Floats;
  std::vector<int64_t> Integers;
  std::vector<std::string_view> Strings;
  std::vector<uint8_t> Nulls;
};

// The values of one column for the rows of the current block, read once and shared by the
// predicates on that column: floats and integers by batch reads (as the reader's single reads
// give them), strings as views into the reader's data or Store, date-times by the date-time
// batch read (ReadDateTimeBatch). Boolean and variant columns are read by their predicates row by
// row. A few listed rows of the block can be read alone (Gather), without the block's values.
struct TQZFilterColumnBlock {
  Ref<IQZValuesReader> Reader;
  TQZDataType DataType = dtNone;
  // Whether Reader converts the column's own type (a conversion may raise on a cell, a text that
  // is no number, so only the scan can say whether a condition on it passes).
  bool Converted = false;
  // The rows of the current block, and whether its values are read.
  int64_t Start = 0;
  int64_t Count = 0;
  bool Loaded = false;
  TQZFilterColumnValues Values;    // row Start + i at i, once Loaded
  TQZFilterColumnValues Gathered;  // rows[i] at i, after Gather
  TQZStringBatchStore Store;

  bool Readable() const noexcept {
    return DataType == dtFloat || DataType == dtDateTime || DataType == dtInteger ||
           DataType == dtString;
  }
  // Floats (not date-times), integers and strings can be gathered.
  bool Gatherable() const noexcept {
    return DataType == dtFloat || DataType == dtInteger || DataType == dtString;
  }
  // A new current block (its values not read yet).
  void Select(int64_t start, int64_t count) noexcept {
    Start = start;
    Count = count;
    Loaded = false;
  }
  // Reads the current block's values (once).
  void Load();
  // Reads the values of the listed rows (ascending, within the current block) into Gathered;
  // the block's own values stay as they are.
  void Gather(const int64_t* rows, size_t count);
};

struct TQZColumnValueBounds;

// What a column's bounds tell of a condition: every row passes, no row passes, or nothing.
enum class TQZBoundsAnswer { Unknown, EveryRow, NoRow };

class TQZRowPredicate {
 public:
  virtual ~TQZRowPredicate() = default;
  virtual bool Invoke(int64_t row) = 0;
  // What the bounds of the column this predicate reads tell of its rows (the bounds hold of
  // every row the reader reads): the number instances answer the comparisons, ranges and null
  // tests of a column of their own type; the rest, nothing.
  virtual TQZBoundsAnswer Decide(const TQZColumnValueBounds&) const {
    return TQZBoundsAnswer::Unknown;
  }
  // Whether evaluating a row may raise (a comparison of variants, a text test without a
  // pattern): a filter holding such a condition is not answered from bounds, as the scan would
  // raise where the bounds pass over the condition.
  virtual bool MayRaise() const { return true; }
  // Keeps, in order, the rows of rows[0 .. count - 1] that pass and answers how many remain.
  // The rows are ascending and lie within the block's current rows (when a block is given).
  virtual size_t Filter(int64_t* rows, size_t count, TQZFilterColumnBlock* block);
};

// What a predicate is built from (the condition as the preparation resolved it).
struct TQZPredicateSpec {
  TQZFilterRelationType Relation = frtEqual;
  TQZDataType DataType = dtNone;  // the condition's data type (variant comparisons)
  bool CaseSensitive = false;     // the effective case sensitivity
  Variant CompareValue;
  Variant LowerBound;
  Variant UpperBound;
  std::vector<Variant> List;
  TQZFilterPeriodBounds Period;
  const TQZLocaleSettings* Settings = nullptr;  // string and variant instances
};

// The predicate of the instance that the reader's data type selects (dtString and dtVariant by
// the case sensitivity); nil for a dtNone reader.
std::unique_ptr<TQZRowPredicate> CreatePredicate(const TQZPredicateSpec& spec,
                                                 Ref<IQZValuesReader> reader);

// The byte length of the first UTF-8 character of a pattern (1 below 192, 2 below 224, 3 below
// 240, else 4; 1 for an empty or shorter pattern).
int32_t FirstCharLength(std::string_view pattern) noexcept;
// The longest prefix of text of at most length bytes that ends at a character boundary.
std::string_view Utf8Prefix(std::string_view text, size_t length) noexcept;

}  // namespace qz
