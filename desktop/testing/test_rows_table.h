// A table for the program's test build: typed rows that the engines' random generator computes
// from a fixed seed, nothing stored. Each row takes kTestRowsDraws draws of the generator, one
// per random column in column order, so cell (row, column) is draw row * kTestRowsDraws +
// column (counted from 0) of a generator started at the seed; as every draw adds the same
// constant to the state, that draw is computed directly, and reading the table sequentially
// gives exactly what a TQZIntfRandom(seed) gives draw after draw.
//
// Columns:  "Row"      Integer  the row number
//           "Integer"  Integer  NextBelow(1,000,000) of draw 0
//           "Float"    Float    NextDouble of draw 1
//           "Text"     String   "t" + the decimal of NextBelow(1,000) of draw 2
//           "Flag"     Boolean  the low bit of NextUInt64 of draw 3
// Retyped (a table whose input changed under its views): "Integer" is a Float column of the
// same values and "Flag" is gone.
//
//     Owned<TTestRowsTable> table = NewOwned<TTestRowsTable>(10'000'000, 42);
//     table->UpdateConfigState(false);
//     table->Open();
//
// PaceRows is the slow run of the node that shows such a table: a pause per row and a step of
// the run per row, ending at the first refused step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "data/table/data_set.h"

namespace qz::desktop::testing {

inline constexpr int32_t kTestRowsColumns = 5;
inline constexpr int64_t kTestRowsDraws = 4;  // the random columns
inline constexpr uint64_t kTestRowsIntegerRange = 1'000'000;
inline constexpr uint64_t kTestRowsTextRange = 1'000;

// The column names in order.
std::string_view TestRowsColumnName(int32_t column);

// The 64 random bits of draw of a generator started at seed.
uint64_t TestRowsDraw(uint64_t seed, uint64_t draw) noexcept;

// The cells of row (computed, no table needed).
int64_t TestRowsInteger(uint64_t seed, int64_t row) noexcept;
double TestRowsFloat(uint64_t seed, int64_t row) noexcept;
std::string TestRowsText(uint64_t seed, int64_t row);
bool TestRowsFlag(uint64_t seed, int64_t row) noexcept;

class TTestRowsTable : public TQZDataSource {
  QZ_CLASS(TTestRowsTable, TQZDataSource)

 public:
  TTestRowsTable(int64_t rows, uint64_t seed);

  int64_t Rows() const noexcept { return fRows; }
  uint64_t Seed() const noexcept { return fSeed; }
  bool Retyped() const noexcept { return fRetyped; }
  // The rows, seed and columns of the next open, set in the configuration bracket (an open
  // table is closed first, its readers then read nothing).
  void Reconfigure(int64_t rows, uint64_t seed, bool retyped = false);

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override;
  void GetRowCount(int64_t& n) override { n = fRows; }
  void GetKnownRowCountInternal(int64_t& n) override { n = fRows; }

 private:
  void DefineColumns();

  int64_t fRows;
  uint64_t fSeed;
  bool fRetyped = false;
};

// Steps rows rows: step(row) after a pause of delay before each; answers false when a step was
// refused (the rows after it are not paced). A zero delay does not pause.
bool PaceRows(int64_t rows, std::chrono::microseconds delay,
              const std::function<bool(int64_t row)>& step);

}  // namespace qz::desktop::testing
