// Every road that reads a cell as another data type gives what the table's single read of that
// cell gives (the same value bit for bit, the same null, the same error): the typed reader's
// single reads, its blocks, its gathers and the blocks of a row-mapped reader, over the row
// store, the Variant test tables (a writable one, whose text columns parse strictly, and a
// read-only one) and a filtered view of the row store; Date/time, Boolean and Variant columns as
// well (their blocks of dates, Booleans and Variants converted in one pass).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/column_readers.h"
#include "data/table/filtered_data_source.h"
#include "data/table/testing/stored_tables.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::TFixedInputTable;
using testing::TTestRows;
using testing::TTestTable;

// The infinities and the two ends of int64_t feed the edge lists below. kMaxInt,
// 9223372036854775807, has no exact double: the nearest one is 9223372036854775808, already
// outside int64_t, while kMinInt converts to a double exactly.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

// The position of a type in this list is its column index in the edge tables: EdgeRows,
// EdgeColumns and ExpectEveryRoadAsCells index by it, so a type added here becomes a column in
// each of them. EdgeValues has to know the type too, since its default branch answers the mixed
// list meant for dtVariant.
const std::vector<TQZDataType>& SourceTypes() {
  static const std::vector<TQZDataType> types{dtFloat,    dtInteger, dtString,
                                              dtDateTime, dtBoolean, dtVariant};
  return types;
}

// The edge values of each source type (its own type, Null for a null cell).
std::vector<Variant> EdgeValues(TQZDataType type) {
  const Variant null = Variant::Null();
  switch (type) {
    // 2.5, 3.5 and -2.5 are ties that tell rounding modes apart: to even gives 2, 4 and -2, away
    // from zero 3, 4 and -3. 9.2233720368547758e18 is 2^63, one above kMaxInt, while its negative
    // is exactly kMinInt, so only one of the pair fits an int64_t. 0.0 and -0.0 differ in the sign
    // bit alone, which SameValue sees.
    case dtFloat:
      return {null,
              Variant(kNullFloat),
              Variant(kInf),
              Variant(-kInf),
              Variant(0.0),
              Variant(-0.0),
              Variant(1e30),
              Variant(-1e30),
              Variant(2.5),
              Variant(3.5),
              Variant(-2.5),
              Variant(9.2233720368547758e18),
              Variant(-9.2233720368547758e18),
              Variant(1e19),
              Variant(23242572.0),
              Variant(23242573.0),
              Variant(-693594.0),
              Variant(0.1)};
    // kMaxInt cannot pass through a double unchanged, so a road that takes such a detour shows up
    // here. 2147483648 is 2^31, one more than a signed 32-bit integer holds.
    case dtInteger:
      return {null,
              Variant(int64_t{0}),
              Variant(int64_t{1}),
              Variant(int64_t{-1}),
              Variant(kMaxInt),
              Variant(kMinInt),
              Variant(int64_t{2147483648}),
              Variant(int64_t{23242572}),
              Variant(int64_t{23242573}),
              Variant(int64_t{-693593}),
              Variant(int64_t{-693594})};
    // The long digit texts are kMaxInt, one more than it, and kMinInt, so the middle one alone
    // leaves the int64_t range. Others vary one detail of a number's spelling: a leading blank, a
    // signed zero, an exponent, a hexadecimal prefix, or a comma in place of the point.
    case dtString:
      return {null,
              Variant(std::string()),
              Variant("abc"),
              Variant("1.5"),
              Variant("12"),
              Variant(" 12"),
              Variant("-0"),
              Variant("1e30"),
              Variant("NAN"),
              Variant("INF"),
              Variant("9223372036854775807"),
              Variant("9223372036854775808"),
              Variant("-9223372036854775808"),
              Variant("2147483648"),
              Variant("True"),
              Variant("0x10"),
              Variant("1,5"),
              Variant("12.01.2020")};
    // Dates are built from doubles, so they can carry NaN, the infinities, a bare fraction (0.75)
    // and a negative fraction (-0.25) as well as whole days.
    case dtDateTime:
      return {null,
              Variant::Date(0),
              Variant::Date(1.5),
              Variant::Date(45000.25),
              Variant::Date(-693593),
              Variant::Date(23242572),
              Variant::Date(0.75),
              Variant::Date(kNullFloat),
              Variant::Date(kInf),
              Variant::Date(-kInf),
              Variant::Date(2958465.99999),
              Variant::Date(-0.25)};
    case dtBoolean:
      return {null, Variant(true), Variant(false)};
    // Reached for dtVariant. The value type changes from cell to cell here, so a block read cannot
    // settle on one conversion for the whole column. 2024.02.30 has the form of a date but names a
    // day that does not exist, and the text of 300 nines is far beyond int64_t yet still a finite
    // double (about 1e300).
    default:
      return {null,
              Variant(1.5),
              Variant("abc"),
              Variant(kMaxInt),
              Variant(kNullFloat),
              Variant("12"),
              Variant(true),
              Variant(1e30),
              Variant::Date(45000.5),
              Variant(std::string()),
              Variant(),
              Variant(kInf),
              Variant(-kInf),
              Variant(-0.0),
              Variant(kMinInt),
              Variant(false),
              Variant(1.5f),
              Variant("NAN"),
              Variant("1e30"),
              Variant("-INF"),
              Variant("12.01.2020"),
              Variant("2024.03.15"),
              Variant("2024.02.30"),
              Variant("10000.12.31"),
              Variant("99999.01.01"),
              Variant(std::string(300, '9')),
              Variant("15.03.24"),
              Variant("15:30"),
              Variant::Date(-693594),
              Variant::Date(23242573),
              Variant::Date(kNullFloat)};
  }
}

// Rows of every edge value of every source type, one column per source type (Null where a
// type has fewer values).
TTestRows EdgeRows() {
  size_t n = 0;
  // The longest list sets the height of the table: the Variant list with its 31 values, against 18
  // for Float and 3 for Boolean.
  for (TQZDataType t : SourceTypes()) n = std::max(n, EdgeValues(t).size());
  // Starting from Null in each cell pads the shorter columns: the Boolean column has values in
  // rows 0 to 2 and Null in rows 3 to 30.
  TTestRows rows(n, std::vector<Variant>(SourceTypes().size(), Variant::Null()));
  for (size_t c = 0; c < SourceTypes().size(); ++c) {
    const std::vector<Variant> values = EdgeValues(SourceTypes()[c]);
    for (size_t r = 0; r < values.size(); ++r) rows[r][c] = values[r];
  }
  return rows;
}

// One read of a cell: its value (none for a null cell) or the error it raised.
template <class T>
struct TRead {
  // Empty together with an empty Error means a null cell; empty with a text in Error means the
  // read raised. Look at Error first, as Describe does.
  std::optional<T> Value;
  std::string Error;
};

template <class T>
bool SameValue(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  } else {
    return a == b;
  }
}

// Serves the failure messages, and ExpectSingleReadsAsCells also compares Boolean reads through
// it. It is too coarse for comparing doubles: std::to_string prints six decimals, so values that
// differ further down give the same text.
template <class T>
std::string Describe(const TRead<T>& r) {
  if (!r.Error.empty()) return "error " + r.Error;
  if (!r.Value) return "null";
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    // The quotes keep a cell whose text is null (shown as "null" in quotes) apart from a null
    // cell, shown as the bare word.
    return "\"" + std::string(*r.Value) + "\"";
  } else {
    return std::to_string(*r.Value);
  }
}

// Turns a raised std::exception into data, so that errors can be compared like values. Anything
// else thrown passes through to the test framework. T cannot be deduced from a lambda, so callers
// name it, as in Catch<V>(...).
template <class T>
TRead<T> Catch(const std::function<std::optional<T>()>& read) {
  try {
    return {read(), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

// The batch kinds: the value type of a block, the null value, the table's single read and the
// block and gather reads.
struct TFloatKind {
  using Value = double;
  // The type the roads ask of GetTypedColumnReader; it has to match the reads the kind calls
  // below.
  static constexpr TQZDataType Type = dtFloat;
  static std::optional<double> Cell(IQZDataSource* s, int64_t r, int32_t c) {
    double v = 0;
    // A false answer means a null cell; a failed conversion arrives as an exception, which the
    // caller's Catch records.
    if (!s->GetValueAsFloat(r, c, v)) return std::nullopt;
    return v;
  }
  static std::optional<double> Single(IQZValuesReader& reader, int64_t r) {
    double v = 0;
    if (!reader.GetValueAsFloat(r, v)) return std::nullopt;
    return v;
  }
  // What a batch must leave in the slot of a null cell. Any NaN will do: the bits are not
  // compared, since a null cell has no value to compare with.
  static bool IsNullValue(double v) { return std::isnan(v); }
  // The unnamed store is not needed for numbers; it is there so that the generic checks can call
  // Block and Gather of each kind with the same arguments.
  static int64_t Block(IQZValuesReader& reader, int64_t start, std::vector<double>& v,
                       std::vector<uint8_t>& nulls, TQZStringBatchStore&) {
    return ReadFloatBatch(reader, start, v, nulls);
  }
  static int64_t Gather(IQZValuesReader& reader, const std::vector<int64_t>& rows,
                        std::vector<double>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore&) {
    return GatherFloats(reader, rows, v, nulls);
  }
};

// The null value of this kind is 0, which is also an ordinary cell value. The value alone
// therefore cannot tell a null from a zero, and the checks compare the null flags separately.
struct TIntegerKind {
  using Value = int64_t;
  static constexpr TQZDataType Type = dtInteger;
  static std::optional<int64_t> Cell(IQZDataSource* s, int64_t r, int32_t c) {
    int64_t v = 0;
    if (!s->GetValueAsInteger(r, c, v)) return std::nullopt;
    return v;
  }
  static std::optional<int64_t> Single(IQZValuesReader& reader, int64_t r) {
    int64_t v = 0;
    if (!reader.GetValueAsInteger(r, v)) return std::nullopt;
    return v;
  }
  static bool IsNullValue(int64_t v) { return v == 0; }
  static int64_t Block(IQZValuesReader& reader, int64_t start, std::vector<int64_t>& v,
                       std::vector<uint8_t>& nulls, TQZStringBatchStore&) {
    return ReadIntegerBatch(reader, start, v, nulls);
  }
  static int64_t Gather(IQZValuesReader& reader, const std::vector<int64_t>& rows,
                        std::vector<int64_t>& v, std::vector<uint8_t>& nulls,
                        TQZStringBatchStore&) {
    return GatherIntegers(reader, rows, v, nulls);
  }
};

// Values are views, so the characters must live elsewhere for as long as they are compared: in the
// deques below for Cell and Single, and for batches at least until the caller's store goes away.
struct TStringKind {
  using Value = std::string_view;
  static constexpr TQZDataType Type = dtString;
  static std::optional<std::string_view> Cell(IQZDataSource* s, int64_t r, int32_t c) {
    // A deque leaves its elements in place when it grows at the end, so views handed out earlier
    // stay valid. A vector would move its strings on growth, and views into short texts stored
    // inside the string objects would dangle. Nothing is erased, because ExpectRoadsAsCells keeps
    // the views of a whole column.
    static thread_local std::deque<std::string> texts;
    texts.emplace_back();
    if (!s->GetValueAsString(r, c, texts.back())) return std::nullopt;
    return std::string_view(texts.back());
  }
  static std::optional<std::string_view> Single(IQZValuesReader& reader, int64_t r) {
    // A separate deque from the one in Cell, with the same need for stable addresses.
    static thread_local std::deque<std::string> texts;
    texts.emplace_back();
    if (!reader.GetValueAsString(r, texts.back())) return std::nullopt;
    return std::string_view(texts.back());
  }
  static bool IsNullValue(std::string_view v) { return v.empty(); }
  static int64_t Block(IQZValuesReader& reader, int64_t start, std::vector<std::string_view>& v,
                       std::vector<uint8_t>& nulls, TQZStringBatchStore& store) {
    // The store comes from the caller and must outlive the use of v, since the views may point
    // into it.
    return ReadStringBatch(reader, start, v, store, nulls);
  }
  static int64_t Gather(IQZValuesReader& reader, const std::vector<int64_t>& rows,
                        std::vector<std::string_view>& v, std::vector<uint8_t>& nulls,
                        TQZStringBatchStore& store) {
    return GatherStrings(reader, rows, v, store, nulls);
  }
};

// Date-times and Booleans (1 or 0) in blocks and gathers (ReadDateTimeBatch and its kin).
struct TDateTimeKind {
  using Value = double;
  // Shares the value type and the NaN null with TFloatKind; the requested type and the functions
  // called are what make it another conversion.
  static constexpr TQZDataType Type = dtDateTime;
  static std::optional<double> Cell(IQZDataSource* s, int64_t r, int32_t c) {
    double v = 0;
    if (!s->GetValueAsDateTime(r, c, v)) return std::nullopt;
    return v;
  }
  static std::optional<double> Single(IQZValuesReader& reader, int64_t r) {
    double v = 0;
    if (!reader.GetValueAsDateTime(r, v)) return std::nullopt;
    return v;
  }
  static bool IsNullValue(double v) { return std::isnan(v); }
  static int64_t Block(IQZValuesReader& reader, int64_t start, std::vector<double>& v,
                       std::vector<uint8_t>& nulls, TQZStringBatchStore&) {
    return ReadDateTimeBatch(reader, start, v, nulls);
  }
  static int64_t Gather(IQZValuesReader& reader, const std::vector<int64_t>& rows,
                        std::vector<double>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore&) {
    return GatherDateTimes(reader, rows, v, nulls);
  }
};

// Single reads deliver a bool while blocks and gathers fill int64_t, so Cell and Single widen to 1
// or 0 to make both comparable. A null slot holds 0, the same as false, and only the null flag
// separates them.
struct TBooleanKind {
  using Value = int64_t;
  static constexpr TQZDataType Type = dtBoolean;
  static std::optional<int64_t> Cell(IQZDataSource* s, int64_t r, int32_t c) {
    bool v = false;
    if (!s->GetValueAsBoolean(r, c, v)) return std::nullopt;
    return v ? 1 : 0;
  }
  static std::optional<int64_t> Single(IQZValuesReader& reader, int64_t r) {
    bool v = false;
    if (!reader.GetValueAsBoolean(r, v)) return std::nullopt;
    return v ? 1 : 0;
  }
  static bool IsNullValue(int64_t v) { return v == 0; }
  static int64_t Block(IQZValuesReader& reader, int64_t start, std::vector<int64_t>& v,
                       std::vector<uint8_t>& nulls, TQZStringBatchStore&) {
    return ReadBooleanBatch(reader, start, v, nulls);
  }
  static int64_t Gather(IQZValuesReader& reader, const std::vector<int64_t>& rows,
                        std::vector<int64_t>& v, std::vector<uint8_t>& nulls,
                        TQZStringBatchStore&) {
    return GatherBooleans(reader, rows, v, nulls);
  }
};

// A block (or gather) of the listed rows against the cells: it fails with the first failing
// cell's error, else every value, null flag and the null count are the cells'.
template <class K>
void ExpectBatchAsCells(
    const std::vector<TRead<typename K::Value>>& cells, const std::vector<int64_t>& rows,
    const std::function<int64_t(std::vector<typename K::Value>&, std::vector<uint8_t>&,
                                TQZStringBatchStore&)>& read,
    const std::string& road) {
  using V = typename K::Value;
  std::vector<V> values(rows.size());
  // 7 is neither of the legal flags 0 and 1, so a flag that the read leaves unwritten fails the
  // comparison instead of passing by luck.
  std::vector<uint8_t> nulls(rows.size(), 7);
  // Declared in this scope so that string views read into values stay usable through the
  // comparisons further down.
  TQZStringBatchStore store;
  std::string error;
  int64_t count = -1;
  try {
    count = read(values, nulls, store);
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::string firstError;
  // The order that counts is that of the list, not of the row numbers: for rows listed last first,
  // the expected error is that of the highest failing row.
  for (int64_t r : rows)
    if (!cells[static_cast<size_t>(r)].Error.empty()) {
      firstError = cells[static_cast<size_t>(r)].Error;
      break;
    }
  // Covers both outcomes, as two empty texts mean that neither side raised. The ASSERT leaves this
  // helper only; the caller goes on with its next road.
  ASSERT_EQ(error, firstError) << road;
  // After an expected error the contents of the buffers are not examined. From here on none of the
  // listed cells has an error, so an empty Value can only mean null.
  if (!error.empty()) return;
  int64_t want = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRead<V>& cell = cells[static_cast<size_t>(rows[i])];
    want += cell.Value ? 0 : 1;
    EXPECT_EQ(nulls[i], cell.Value ? 0 : 1) << road << " row " << rows[i];
    if (cell.Value) {
      EXPECT_TRUE(SameValue(values[i], *cell.Value))
          << road << " row " << rows[i] << ": " << Describe(cell);
    } else {
      // The slot of a null cell must hold the kind's null value too, so leftovers from a
      // neighbouring cell are caught even when the flag is right.
      EXPECT_TRUE(K::IsNullValue(values[i])) << road << " row " << rows[i];
    }
  }
  // The batch's return value is the number of null cells among the rows read.
  EXPECT_EQ(count, want) << road;
}

// Column c of source read as K's type by every road against the source's cell reads.
template <class K>
void ExpectRoadsAsCells(IQZDataSource* source, int32_t c) {
  using V = typename K::Value;
  SCOPED_TRACE(std::string("read as type ") + std::to_string(K::Type));
  const int64_t n = source->get_RowCount();
  std::vector<TRead<V>> cells;
  // These reads through the source are the yardstick for the roads below. Errors are kept per row,
  // so one failing cell does not end the collection.
  for (int64_t r = 0; r < n; ++r) cells.push_back(Catch<V>([&] { return K::Cell(source, r, c); }));
  Ref<IQZValuesReader> reader;
  // A null map leaves the rows in the source's own order; the mapped reader below gets a real one.
  GetTypedColumnReader(source, c, K::Type, nullptr, reader);
  ASSERT_TRUE(reader);
  std::vector<int64_t> all(static_cast<size_t>(n)), reversed;
  for (int64_t r = 0; r < n; ++r) all[static_cast<size_t>(r)] = r;
  reversed.assign(all.rbegin(), all.rend());
  Ref<TQZBaseIntCachedArray> map = Make<TQZBaseIntCachedArray>();
  // Entry i of the map is source row n-1-i. With 31 rows, row 0 of the mapped reader is source row
  // 30 and its row 30 is source row 0.
  for (int64_t r : reversed) map->Add(r);
  Ref<IQZValuesReader> mapped;
  GetTypedColumnReader(source, c, K::Type, map.get(), mapped);
  for (int64_t r = 0; r < n; ++r) {
    SCOPED_TRACE("row " + std::to_string(r) + ": " + Describe(cells[static_cast<size_t>(r)]));
    const TRead<V> single = Catch<V>([&] { return K::Single(*reader, r); });
    EXPECT_EQ(single.Error, cells[static_cast<size_t>(r)].Error);
    EXPECT_EQ(single.Value.has_value(), cells[static_cast<size_t>(r)].Value.has_value());
    // The EXPECTs above do not stop the test on a mismatch, so both sides have to be checked
    // before either optional is dereferenced.
    if (single.Value && cells[static_cast<size_t>(r)].Value) {
      EXPECT_TRUE(SameValue(*single.Value, *cells[static_cast<size_t>(r)].Value));
    }
    // One-row batches matter because a larger batch with a failing cell is checked for its error
    // alone. Read one at a time, the values beside a failing cell are still compared.
    const std::vector<int64_t> one{r};
    ExpectBatchAsCells<K>(
        cells, one,
        [&](std::vector<V>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore& store) {
          return K::Block(*reader, r, v, nulls, store);
        },
        "block of one");
    ExpectBatchAsCells<K>(
        cells, one,
        [&](std::vector<V>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore& store) {
          return K::Gather(*reader, one, v, nulls, store);
        },
        "gather of one");
  }
  // If any cell of the column raises, this checks that the whole block raises the first such
  // error; otherwise it compares each value and flag.
  ExpectBatchAsCells<K>(
      cells, all,
      [&](std::vector<V>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore& store) {
        return K::Block(*reader, 0, v, nulls, store);
      },
      "block of all");
  ExpectBatchAsCells<K>(
      cells, reversed,
      [&](std::vector<V>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore& store) {
        return K::Gather(*reader, reversed, v, nulls, store);
      },
      "gather of all, last first");
  // The block starts at row 0 of the map, which is the last source row, so the expected order is
  // reversed although the read itself runs forward.
  ExpectBatchAsCells<K>(
      cells, reversed,
      [&](std::vector<V>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore& store) {
        return K::Block(*mapped, 0, v, nulls, store);
      },
      "block of a row map, last first");
}

// Also the Boolean and date/time single reads of the typed readers against the cell reads.
void ExpectSingleReadsAsCells(IQZDataSource* source, int32_t c) {
  Ref<IQZValuesReader> asBoolean, asDate;
  GetTypedColumnReader(source, c, dtBoolean, nullptr, asBoolean);
  GetTypedColumnReader(source, c, dtDateTime, nullptr, asDate);
  for (int64_t r = 0; r < source->get_RowCount(); ++r) {
    SCOPED_TRACE(r);
    // The return type is spelled out because the lambda returns both std::nullopt and a bool, from
    // which no common type can be deduced.
    const auto cellB = Catch<bool>([&]() -> std::optional<bool> {
      bool v = false;
      if (!source->GetValueAsBoolean(r, c, v)) return std::nullopt;
      return v;
    });
    const auto readB = Catch<bool>([&]() -> std::optional<bool> {
      bool v = false;
      if (!asBoolean->GetValueAsBoolean(r, v)) return std::nullopt;
      return v;
    });
    // One comparison covers error, null and value, as the texts are "error ...", "null", "1" or
    // "0".
    EXPECT_EQ(Describe(readB), Describe(cellB));
    const auto cellD = Catch<double>([&]() -> std::optional<double> {
      double v = 0;
      if (!source->GetValueAsDateTime(r, c, v)) return std::nullopt;
      return v;
    });
    const auto readD = Catch<double>([&]() -> std::optional<double> {
      double v = 0;
      if (!asDate->GetValueAsDateTime(r, v)) return std::nullopt;
      return v;
    });
    // Error, null state and value are compared one by one here: the text of a double would hide
    // small differences, which SameValue finds in the bits.
    EXPECT_EQ(readD.Error, cellD.Error);
    EXPECT_EQ(readD.Value.has_value(), cellD.Value.has_value());
    if (readD.Value && cellD.Value) {
      EXPECT_TRUE(SameValue(*readD.Value, *cellD.Value));
    }
  }
}

void ExpectEveryRoadAsCells(IQZDataSource* source) {
  // A table that lost or gained rows while being filled would shift or drop edge cases, so it is
  // rejected before any reads are compared.
  ASSERT_EQ(source->get_RowCount(), static_cast<int64_t>(EdgeRows().size()));
  // Column c must hold the values of SourceTypes()[c]. Six source types read as five target types
  // make 30 conversions for each kind of table.
  for (size_t c = 0; c < SourceTypes().size(); ++c) {
    SCOPED_TRACE("source type " + std::to_string(SourceTypes()[c]));
    const auto column = static_cast<int32_t>(c);
    ExpectRoadsAsCells<TFloatKind>(source, column);
    ExpectRoadsAsCells<TIntegerKind>(source, column);
    ExpectRoadsAsCells<TStringKind>(source, column);
    ExpectRoadsAsCells<TDateTimeKind>(source, column);
    ExpectRoadsAsCells<TBooleanKind>(source, column);
    ExpectSingleReadsAsCells(source, column);
  }
}

// Columns are named C0 to C5 and follow the order of SourceTypes, the order in which EdgeRows lays
// out its cells. The two must stay in step, or values would land in columns of another type.
testing::TStoredColumns EdgeColumns() {
  testing::TStoredColumns columns;
  for (size_t c = 0; c < SourceTypes().size(); ++c)
    columns.emplace_back(SourceTypes()[c], "C" + std::to_string(c));
  return columns;
}

// A template because it serves two table classes, of which it needs only ColumnDefs(). Both tests
// call it before they put in any rows.
template <class Table>
void DefineEdgeColumns(Table* t) {
  for (const auto& [type, name] : EdgeColumns()) testing::AddTestDef(t->ColumnDefs(), type, name);
}

TEST(ColumnConversionRoads, RowStore) {
  RegisterDataModule();
  Owned<TQZVariantCachedDataSet> t = testing::StoredTable(EdgeColumns(), EdgeRows());
  ExpectEveryRoadAsCells(testing::AsSource(t.get()));
}

TEST(ColumnConversionRoads, FilteredViewOfTheRowStore) {
  RegisterDataModule();
  Owned<TQZVariantCachedDataSet> t = testing::StoredTable(EdgeColumns(), EdgeRows());
  Owned<TQZFilteredDataSource> view = NewOwned<TQZFilteredDataSource>();
  view->SetSource(testing::AsSource(t.get()));
  Ref<TQZBaseIntCachedArray> rows = Make<TQZBaseIntCachedArray>();
  // The index lists each stored row once and in order, so row r of the view is row r of the table
  // and the row count check still holds.
  for (int64_t r = 0; r < t->get_RowCount(); ++r) rows->Add(r);
  view->SetRowIndexes(rows.get());
  view->Open();
  ExpectEveryRoadAsCells(testing::AsSource(view.get()));
}

TEST(ColumnConversionRoads, WritableTestTable) {
  Owned<TTestTable> t = NewOwned<TTestTable>();
  DefineEdgeColumns(t.get());
  t->Write([&] {
    for (const std::vector<Variant>& row : EdgeRows()) {
      t->Append();
      // Null cells are not written; they stay as Append left them.
      for (size_t c = 0; c < row.size(); ++c)
        if (!row[c].IsNull()) t->SetAsVariant(static_cast<int32_t>(c), row[c]);
      t->Post();
    }
  });
  ExpectEveryRoadAsCells(testing::AsSource(t.get()));
}

TEST(ColumnConversionRoads, ReadOnlyTestTable) {
  Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
  DefineEdgeColumns(t.get());
  // The rows are handed over whole, Null cells included, and before Open.
  t->Rows = EdgeRows();
  t->Open();
  ExpectEveryRoadAsCells(testing::AsSource(t.get()));
}

// A Variant column of random cells (dates, texts that parse as dates and texts that do not,
// numbers, Booleans, nulls) read as date-times and as Booleans: its blocks and gathers, which
// convert the block's cells in one pass, give what the cells give, in the row store, the
// read-only test table and a filtered view.
TEST(ColumnConversionRoads, RandomVariantCellsAsDateTimesAndBooleans) {
  RegisterDataModule();
  // The fixed seed makes a failure repeatable. The C++ standard fixes the output of this
  // generator, and taking remainders avoids the distribution classes, whose results may differ
  // between libraries.
  std::mt19937_64 rng(20270102);
  TTestRows rows;
  // Nine equally likely cases over 3,000 rows give about 333 cells of each sort.
  for (int r = 0; r < 3'000; ++r) {
    const auto pick = rng() % 9;
    Variant v;
    switch (pick) {
      case 0:
        v = Variant::Null();
        break;
      case 1:
        // Eighths of a day, three hours each, are exact in binary: the values run from 40000 to
        // 40499.875 without rounding.
        v = Variant::Date(40'000 + static_cast<double>(rng() % 4'000) / 8);
        break;
      case 2:  // a date's text in the default forms, which parses back
        v = Variant(VarToStr(Variant::Date(40'000 + static_cast<double>(rng() % 4'000))));
        break;
      case 3:  // with a time of day
        v = Variant(VarToStr(Variant::Date(40'000 + static_cast<double>(rng() % 32'000) / 8)));
        break;
      case 4: {  // texts that are no dates
        const char* texts[] = {"abc", "", "2024.13.40", "2024.02.30", "True", "1e400", " "};
        v = Variant(texts[rng() % std::size(texts)]);
        break;
      }
      case 5:
        // The cast comes before the subtraction because rng() is unsigned: a remainder of 10 has
        // to become -49990 and not wrap to a huge number. The range is -50000 to 49999.
        v = Variant(static_cast<int64_t>(rng() % 100'000) - 50'000);
        break;
      case 6:
        // Sixteenths are exact as doubles; the values run from -62500 to 62499.9375.
        v = Variant(static_cast<double>(static_cast<int64_t>(rng() % 2'000'000) - 1'000'000) / 16);
        break;
      case 7:
        v = Variant(rng() % 2 != 0);
        break;
      default:  // numbers as text
        v = Variant(std::to_string(static_cast<int64_t>(rng() % 90'000)));
        break;
    }
    rows.push_back({v});
  }
  const testing::TStoredColumns columns{{dtVariant, "V"}};
  Owned<TQZVariantCachedDataSet> stored = testing::StoredTable(columns, rows);
  Owned<TFixedInputTable> fixed = NewOwned<TFixedInputTable>();
  testing::AddTestDef(fixed->ColumnDefs(), dtVariant, "V");
  fixed->Rows = rows;
  fixed->Open();
  Owned<TQZFilteredDataSource> view = NewOwned<TQZFilteredDataSource>();
  view->SetSource(testing::AsSource(stored.get()));
  Ref<TQZBaseIntCachedArray> all = Make<TQZBaseIntCachedArray>();
  for (int64_t r = 0; r < stored->get_RowCount(); ++r) all->Add(r);
  view->SetRowIndexes(all.get());
  view->Open();
  // Each source is held against its own cell reads, not against those of the other two.
  for (IQZDataSource* source : {testing::AsSource(stored.get()), testing::AsSource(fixed.get()),
                                testing::AsSource(view.get())}) {
    ExpectRoadsAsCells<TDateTimeKind>(source, 0);
    ExpectRoadsAsCells<TBooleanKind>(source, 0);
  }
  // Texts parsed as dates are among the cells: the test reads them.
  int64_t parsed = 0;
  for (int64_t r = 0; r < stored->get_RowCount(); ++r) {
    double d = 0;
    try {
      // Only cells stored as text count. Date cells also read as dates and would push the number
      // up without showing that any text was parsed. Texts that raise are caught below and not
      // counted.
      if (IsStringVarType(rows[static_cast<size_t>(r)][0].ValueType()) &&
          testing::AsSource(stored.get())->GetValueAsDateTime(r, 0, d))
        ++parsed;
    } catch (const std::exception&) {
    }
  }
  // Cases 2 and 3 write dates as text, about 667 of the 3,000 cells, so 300 leaves ample room for
  // chance and still fails if such texts stop parsing.
  EXPECT_GT(parsed, 300);
}

// A block or gather that runs past the rows, with a cell before the end that raises as K's type,
// raises that cell's error as the cells read in row order do (not the error of the rows beyond the
// table): a text column that parses strictly, "abc" the last row but one.
template <class K>
void ExpectFirstFailingCellRaises() {
  SCOPED_TRACE(std::string("read as type ") + std::to_string(K::Type));
  using V = typename K::Value;
  Owned<TTestTable> t = NewOwned<TTestTable>();
  testing::AddTestDef(t->ColumnDefs(), dtString, "S");
  t->Write([&] {
    // Four rows, so n is 4 and "abc" is row n-2 = 2, with one good row between it and the end.
    for (const char* v : {"12", "7", "abc", "3"}) {
      t->Append();
      t->SetAsVariant(0, Variant(v));
      t->Post();
    }
  });
  IQZDataSource* source = testing::AsSource(t.get());
  const int64_t n = source->get_RowCount();
  const std::string failing = Catch<V>([&] { return K::Cell(source, n - 2, 0); }).Error;
  // Row n is the first one past the table; its error is what a read that checks the range before
  // converting would raise.
  const std::string beyond = Catch<V>([&] { return K::Cell(source, n, 0); }).Error;
  // These three checks give the test its meaning: both reads must fail, and with different texts,
  // or the comparisons below could not tell which error came first.
  ASSERT_FALSE(failing.empty());
  ASSERT_FALSE(beyond.empty());
  ASSERT_NE(failing, beyond);
  Ref<IQZValuesReader> reader;
  GetTypedColumnReader(source, 0, K::Type, nullptr, reader);
  // Four slots from row 2 cover rows 2 to 5, of which 4 and 5 do not exist.
  std::vector<V> block(4);
  std::vector<uint8_t> nulls(4);
  TQZStringBatchStore store;
  EXPECT_EQ(testing::ErrorOf([&] { K::Block(*reader, n - 2, block, nulls, store); }), failing)
      << "block";
  // The same four rows as the block, listed one by one, so both roads must settle on the error of
  // row 2.
  const std::vector<int64_t> rows{n - 2, n - 1, n, n + 1};
  EXPECT_EQ(testing::ErrorOf([&] { K::Gather(*reader, rows, block, nulls, store); }), failing)
      << "gather";
}

// Only kinds for which the text "abc" raises can be used here; another kind would stop at the
// check that the failing error is not empty.
TEST(ColumnConversionRoads, BlockPastTheEndRaisesTheFirstFailingCell) {
  ExpectFirstFailingCellRaises<TFloatKind>();
  ExpectFirstFailingCellRaises<TIntegerKind>();
}

}  // namespace
}  // namespace qz
