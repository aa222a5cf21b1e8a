/*
 * Computes table cells from a seed and a row number and shows them through a data source that
 * stores no rows. A cell's place gives a draw number, the draw gives 64 bits, and the TestRows
 * functions shape those bits to the column's type. The column readers call the same functions,
 * with copies of the row count and seed taken when they are created. A table is configured first
 * and then opened; its shape changes only through Reconfigure. PaceRows stands apart and only
 * times the steps of a run.
 */
#include "desktop/testing/test_rows_table.h"

#include <array>
#include <thread>

#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "core/values/value_convert.h"
#include "model/engines/random_config.h"

namespace qz::desktop::testing {

namespace {

constexpr std::array<std::string_view, kTestRowsColumns> kNames = {"Row", "Integer", "Float",
                                                                   "Text", "Flag"};
constexpr std::array<TQZDataType, kTestRowsColumns> kTypes = {dtInteger, dtInteger, dtFloat,
                                                              dtString, dtBoolean};

// Here column counts the random columns only, one less than the table's column number, because Row
// takes no draw. The Text cell of row 3 is draw 3 * 4 + 2 = 14.
uint64_t Draw(uint64_t seed, int64_t row, int64_t column) noexcept {
  return TestRowsDraw(seed, static_cast<uint64_t>(row * kTestRowsDraws + column));
}

// Scales bits to [0, n) by keeping the high half of the 128-bit product: bits = 2^63 and n = 1000
// give 500. A 64-bit product would lose that half.
uint64_t Below(uint64_t bits, uint64_t n) noexcept {
  __extension__ using TUInt128 = unsigned __int128;
  return static_cast<uint64_t>((static_cast<TUInt128>(bits) * n) >> 64);
}

// One column of the table: every cell computed when it is read.
class TTestRowsReader
    : public TImplements<TCustomInterfacedObject, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TTestRowsReader, TCustomInterfacedObject)

 public:
  TTestRowsReader(int64_t rows, uint64_t seed, int32_t column, TQZDataType type) noexcept
      : fRows(rows), fSeed(seed), fColumn(column), fType(type) {}

  int64_t get_Count() override { return fRows; }
  TQZDataType get_DataType() override { return fType; }
  bool IsNull(int64_t row) override { return !Inside(row); }

  // On false v is untouched: the row is outside the table, or the column is Text, which has no
  // number form here.
  bool GetValueAsInteger(int64_t row, int64_t& v) override {
    if (!Inside(row)) return false;
    switch (fColumn) {
      case 0:
        v = row;
        break;
      case 1:
        v = TestRowsInteger(fSeed, row);
        break;
      case 2:
        // The cast cuts the fraction off, so 0.9 reads as 0.
        v = static_cast<int64_t>(TestRowsFloat(fSeed, row));
        break;
      case 3:
        return false;
      default:
        v = TestRowsFlag(fSeed, row) ? 1 : 0;
        break;
    }
    return true;
  }
  bool GetValueAsFloat(int64_t row, double& v) override {
    if (!Inside(row) || fColumn == 3) return false;
    if (fColumn == 2) {
      v = TestRowsFloat(fSeed, row);
    } else {
      int64_t i = 0;
      // The result can be ignored: a row outside and the Text column, the two ways to fail, are
      // ruled out above.
      GetValueAsInteger(row, i);
      v = static_cast<double>(i);
    }
    return true;
  }
  bool GetValueAsDateTime(int64_t row, double& v) override { return GetValueAsFloat(row, v); }
  bool GetValueAsBoolean(int64_t row, bool& v) override {
    if (!Inside(row) || fColumn == 3) return false;
    if (fColumn == 4) {
      v = TestRowsFlag(fSeed, row);
    } else {
      double d = 0;
      GetValueAsFloat(row, d);
      // Numbers are true unless zero, so in the Row column only row 0 reads as false.
      v = d != 0;
    }
    return true;
  }
  bool GetValueAsString(int64_t row, std::string& v) override {
    if (!Inside(row)) return false;
    switch (fColumn) {
      case 2:
        v = VarToStr(Variant(TestRowsFloat(fSeed, row)));
        break;
      case 3:
        v = TestRowsText(fSeed, row);
        break;
      case 4:
        v = TestRowsFlag(fSeed, row) ? "True" : "False";
        break;
      default: {
        int64_t i = 0;
        GetValueAsInteger(row, i);
        v = std::to_string(i);
      }
    }
    return true;
  }
  Variant AsVariant(int64_t row) override {
    if (!Inside(row)) return Variant::Null();
    switch (fColumn) {
      case 2:
        return Variant(TestRowsFloat(fSeed, row));
      case 3:
        return Variant(TestRowsText(fSeed, row));
      case 4:
        return Variant(TestRowsFlag(fSeed, row));
      default: {
        int64_t i = 0;
        GetValueAsInteger(row, i);
        // Column 1 of a retyped table comes here with dtFloat. Its draw stays the same, but the
        // variant must carry the declared type.
        return fType == dtFloat ? Variant(static_cast<double>(i)) : Variant(i);
      }
    }
  }

  int64_t ReadFloats(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override {
    return ReadCellsBatch<double>(start, values, nulls, kNullFloat,
                                  [&](int64_t row, double& v) { return GetValueAsFloat(row, v); });
  }
  int64_t ReadIntegers(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    return ReadCellsBatch<int64_t>(start, values, nulls, 0, [&](int64_t row, int64_t& v) {
      return GetValueAsInteger(row, v);
    });
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    return ReadCellsBatch<std::string_view>(start, values, nulls, std::string_view{},
                                            [&](int64_t row, std::string_view& v) {
                                              std::string s;
                                              if (!GetValueAsString(row, s)) return false;
                                              // The view has to point into store, since s ends
                                              // with this call. Earlier views hold only if the
                                              // store keeps its strings in place as it grows.
                                              store.push_back(std::move(s));
                                              v = store.back();
                                              return true;
                                            });
  }

 private:
  bool Inside(int64_t row) const noexcept { return row >= 0 && row < fRows; }

  int64_t fRows;
  uint64_t fSeed;
  int32_t fColumn;
  TQZDataType fType;
};

}  // namespace

std::string_view TestRowsColumnName(int32_t column) {
  // at() throws std::out_of_range for a column outside 0 to 4; a negative one turns into a huge
  // index in the cast.
  return kNames.at(static_cast<size_t>(column));
}

uint64_t TestRowsDraw(uint64_t seed, uint64_t draw) noexcept {
  // The state after draw + 1 steps (the increment wraps as the generator's own additions do).
  const uint64_t state = seed + (draw + 1) * kWyRandIncrement;
  // The mix depends on the state alone, so a late draw costs no more than the first.
  return WyMix(state, state ^ kWyRandMixer);
}

int64_t TestRowsInteger(uint64_t seed, int64_t row) noexcept {
  return static_cast<int64_t>(Below(Draw(seed, row, 0), kTestRowsIntegerRange));
}

double TestRowsFloat(uint64_t seed, int64_t row) noexcept {
  return RandomBitsToDouble(Draw(seed, row, 1));
}

std::string TestRowsText(uint64_t seed, int64_t row) {
  // The number is not padded: the texts run from "t0" to "t999".
  return "t" + std::to_string(Below(Draw(seed, row, 2), kTestRowsTextRange));
}

bool TestRowsFlag(uint64_t seed, int64_t row) noexcept { return (Draw(seed, row, 3) & 1) != 0; }

TTestRowsTable::TTestRowsTable(int64_t rows, uint64_t seed) : fRows(rows), fSeed(seed) {
  DefineColumns();
}

void TTestRowsTable::DefineColumns() {
  // Runs again when the table is retyped, so the old definitions must go first.
  ColumnDefs()->Clear();
  // Flag is the last column, so leaving it out keeps the numbers of the others, and the readers
  // need no mapping.
  const int32_t count = fRetyped ? kTestRowsColumns - 1 : kTestRowsColumns;
  for (int32_t c = 0; c < count; ++c) {
    auto* def = static_cast<TQZColumnDef*>(ColumnDefs()->Add());
    def->set_DataType(fRetyped && c == 1 ? dtFloat : kTypes[static_cast<size_t>(c)]);
    def->set_Name(kNames[static_cast<size_t>(c)]);
  }
}

void TTestRowsTable::Reconfigure(int64_t rows, uint64_t seed, bool retyped) {
  // Row count, seed and columns change together inside the bracket. The definitions are rebuilt
  // only when the shape changes.
  BeginConfigure();
  fRows = rows;
  fSeed = seed;
  if (retyped != fRetyped) {
    fRetyped = retyped;
    DefineColumns();
  }
  EndConfigure();
}

Ref<IQZValuesReader> TTestRowsTable::CreateColumnReader(int32_t column, TQZDataType) {
  // The type follows fRetyped, not the type passed in. The index into kTypes is unchecked, so
  // column must be 0 to 4.
  const TQZDataType type = fRetyped && column == 1 ? dtFloat : kTypes[static_cast<size_t>(column)];
  return Ref<IQZValuesReader>(Make<TTestRowsReader>(fRows, fSeed, column, type).get());
}

// If the step refuses row 2 of 5, it has run for rows 0, 1 and 2 and the answer is false. With no
// rows the step is never called and the answer is true.
bool PaceRows(int64_t rows, std::chrono::microseconds delay,
              const std::function<bool(int64_t row)>& step) {
  for (int64_t row = 0; row < rows; ++row) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (!step(row)) return false;
  }
  return true;
}

}  // namespace qz::desktop::testing
