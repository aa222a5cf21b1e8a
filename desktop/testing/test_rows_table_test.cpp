// The generated table of the test build: every cell is the generator's draw for its place (the
// same values a generator read draw after draw gives), 10^7 rows are read without the process
// growing, and the paced run ends at the first refused step.
#include "desktop/testing/test_rows_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/values/batch_read.h"
#include "model/engines/random_config.h"

namespace qz::desktop::testing {
namespace {

constexpr uint64_t kSeed = 20261220;

// The process's resident size in bytes.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  // statm counts in pages and its second number is the resident ones, hence the factor for pages
  // of 4096 bytes.
  return resident * 4096;
}

Owned<TTestRowsTable> OpenTable(int64_t rows, uint64_t seed = kSeed) {
  Owned<TTestRowsTable> table = NewOwned<TTestRowsTable>(rows, seed);
  table->UpdateConfigState(false);
  table->Open();
  return table;
}

// Asks for all five columns, so it suits only a table that is not retyped. The index in the result
// is the column number.
std::vector<Ref<IQZValuesReader>> Readers(TTestRowsTable* table) {
  std::vector<Ref<IQZValuesReader>> readers(kTestRowsColumns);
  for (int32_t c = 0; c < kTestRowsColumns; ++c) table->GetColumnReader(c, readers[c]);
  return readers;
}

// The cells a generator started at seed gives for the next row, drawn in column order.
struct TExpectedRow {
  int64_t Integer;
  double Float;
  std::string Text;
  bool Flag;
};
// The order of these four calls is the layout under test: swapping two would give each column the
// other's bits. The generator moves on by one row per call.
TExpectedRow NextRow(TQZIntfRandom& random) {
  TExpectedRow row;
  row.Integer = static_cast<int64_t>(random.NextBelow(kTestRowsIntegerRange));
  row.Float = random.NextDouble();
  row.Text = "t" + std::to_string(random.NextBelow(kTestRowsTextRange));
  row.Flag = (random.NextUInt64() & 1) != 0;
  return row;
}

// A failed ASSERT leaves only this helper, so the calling test goes on; the trace tells which row
// it was.
void ExpectRow(std::vector<Ref<IQZValuesReader>>& readers, int64_t row, const TExpectedRow& want) {
  SCOPED_TRACE("row " + std::to_string(row));
  int64_t i = -1;
  double d = -1;
  std::string s;
  bool b = false;
  ASSERT_TRUE(readers[0]->GetValueAsInteger(row, i));
  EXPECT_EQ(i, row);
  ASSERT_TRUE(readers[1]->GetValueAsInteger(row, i));
  EXPECT_EQ(i, want.Integer);
  ASSERT_TRUE(readers[2]->GetValueAsFloat(row, d));
  EXPECT_EQ(d, want.Float);
  ASSERT_TRUE(readers[3]->GetValueAsString(row, s));
  EXPECT_EQ(s, want.Text);
  ASSERT_TRUE(readers[4]->GetValueAsBoolean(row, b));
  EXPECT_EQ(b, want.Flag);
  // AsVariant picks its value in a switch of its own, so the typed reads above do not cover it.
  EXPECT_EQ(readers[4]->AsVariant(row), Variant(want.Flag));
}

TEST(TestRowsTable, TheColumnsAreTypedAndTheRowCountKnownAtOpen) {
  Owned<TTestRowsTable> table = OpenTable(10'000'000);
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->get_RowCount(), 10'000'000);
  Ref<IQZColumnInfos> defs = table->GetColumnDefs();
  ASSERT_EQ(defs->get_Count(), kTestRowsColumns);
  // Spelled out again because the table's own list is local to its source file.
  const TQZDataType types[] = {dtInteger, dtInteger, dtFloat, dtString, dtBoolean};
  for (int32_t c = 0; c < kTestRowsColumns; ++c) {
    EXPECT_EQ(defs->ColumnInfoAt(c)->get_Name(), TestRowsColumnName(c));
    EXPECT_EQ(defs->ColumnInfoAt(c)->get_DataType(), types[c]);
  }
}

// Retyped: "Integer" a Float column of the same values, "Flag" gone; and back again.
TEST(TestRowsTable, ARetypedTableChangesItsColumnsAtTheNextOpen) {
  Owned<TTestRowsTable> table = OpenTable(10);
  int64_t integer = 0;
  // Read before any change, so that both shapes are compared with the same number.
  Readers(table.get())[1]->GetValueAsInteger(3, integer);
  for (const bool retyped : {true, false}) {
    SCOPED_TRACE(retyped);
    // Called on an open table. The new shape shows after the Open that follows, so definitions and
    // reader are fetched anew in each pass.
    table->Reconfigure(10, kSeed, retyped);
    table->Open();
    Ref<IQZColumnInfos> defs = table->GetColumnDefs();
    ASSERT_EQ(defs->get_Count(), retyped ? kTestRowsColumns - 1 : kTestRowsColumns);
    EXPECT_EQ(defs->ColumnInfoAt(1)->get_Name(), "Integer");
    EXPECT_EQ(defs->ColumnInfoAt(1)->get_DataType(), retyped ? dtFloat : dtInteger);
    Ref<IQZValuesReader> reader;
    table->GetColumnReader(1, reader);
    EXPECT_EQ(reader->get_DataType(), retyped ? dtFloat : dtInteger);
    const Variant v = reader->AsVariant(3);
    EXPECT_EQ(v, retyped ? Variant(static_cast<double>(integer)) : Variant(integer));
  }
}

TEST(TestRowsTable, EveryRowIsWhatTheGeneratorDrawsForItsPlace) {
  constexpr int64_t kRows = 10'000'000;
  Owned<TTestRowsTable> table = OpenTable(kRows);
  std::vector<Ref<IQZValuesReader>> readers = Readers(table.get());
  TQZIntfRandom random(kSeed);
  // The generator runs on from row to row; these 64 rows use its draws 0 to 255.
  for (int64_t row = 0; row < 64; ++row) ExpectRow(readers, row, NextRow(random));
  // The last row without reading the ones between: the generator walked there draw by draw.
  for (int64_t draw = 64 * kTestRowsDraws; draw < (kRows - 1) * kTestRowsDraws; ++draw)
    random.NextUInt64();
  // By now 9,999,999 * 4 = 39,999,996 draws are used up, so the next one is the first of the last
  // row.
  ExpectRow(readers, kRows - 1, NextRow(random));
  // Another seed gives another table.
  Owned<TTestRowsTable> other = OpenTable(kRows, kSeed + 1);
  std::vector<Ref<IQZValuesReader>> otherReaders = Readers(other.get());
  int64_t a = 0, b = 0;
  readers[1]->GetValueAsInteger(5, a);
  otherReaders[1]->GetValueAsInteger(5, b);
  // The seeds differ by just 1, and the same cell must still differ.
  EXPECT_NE(a, b);
}

TEST(TestRowsTable, BlocksReadWhatCellsRead) {
  Owned<TTestRowsTable> table = OpenTable(1000);
  std::vector<Ref<IQZValuesReader>> readers = Readers(table.get());
  // A block running past the end: the rows outside read as nulls.
  constexpr int64_t kStart = 990;
  // Twenty cells from row 990 on reach to row 1009: ten inside the table and ten past its end.
  std::vector<int64_t> ints(20);
  std::vector<double> floats(20);
  std::vector<std::string_view> texts(20);
  std::vector<uint8_t> nulls(20);
  TQZStringBatchStore store;
  // The 10 stands for the rows that exist, not for the block's 20.
  EXPECT_EQ(ReadIntegerBatch(*readers[1], kStart, ints, nulls), 10);
  for (int64_t k = 0; k < 20; ++k) {
    int64_t v = 0;
    const bool has = readers[1]->GetValueAsInteger(kStart + k, v);
    EXPECT_EQ(has, kStart + k < 1000);
    // The block marks a missing cell with 1 and a present one with 0.
    EXPECT_EQ(nulls[k], has ? 0 : 1);
    if (has) {
      EXPECT_EQ(ints[k], v);
    }
  }
  EXPECT_EQ(ReadFloatBatch(*readers[2], kStart, floats), 10);
  // The texts are views into store, which must therefore outlive the comparisons below.
  EXPECT_EQ(ReadStringBatch(*readers[3], kStart, texts, store), 10);
  for (int64_t k = 0; k < 10; ++k) {
    EXPECT_EQ(floats[k], TestRowsFloat(kSeed, kStart + k));
    EXPECT_EQ(texts[k], TestRowsText(kSeed, kStart + k));
  }
  // Both edges of the range: rows count from 0, so 1000 is the first row past the end and 999 the
  // last one in it.
  EXPECT_TRUE(readers[0]->IsNull(1000));
  EXPECT_TRUE(readers[0]->IsNull(-1));
  EXPECT_FALSE(readers[0]->IsNull(999));
  EXPECT_TRUE(readers[3]->AsVariant(1000).IsNullOrEmpty());
}

TEST(TestRowsTable, TenMillionRowsAreReadWithoutTheProcessGrowing) {
  constexpr int64_t kRows = 10'000'000;
  constexpr size_t kBlock = 65'536;
  // Taken before the table and the buffers exist, so that both count as growth.
  const int64_t before = ResidentBytes();
  Owned<TTestRowsTable> table = OpenTable(kRows);
  std::vector<Ref<IQZValuesReader>> readers = Readers(table.get());
  // The two buffers take 65,536 * 8 bytes each, 1 MB together, far below the limit checked at the
  // end.
  std::vector<int64_t> ints(kBlock);
  std::vector<double> floats(kBlock);
  int64_t rowSum = 0, flags = 0;
  double floatSum = 0;
  std::string text;
  int64_t textChars = 0;
  for (int64_t start = 0; start < kRows; start += static_cast<int64_t>(kBlock)) {
    // The last block is shorter: after 152 full blocks 38,528 rows remain. Without the min the
    // sums would take in cells past the end.
    const auto n = static_cast<size_t>(std::min<int64_t>(kRows - start, kBlock));
    ReadIntegerBatch(*readers[0], start, TQZIntegerBatch(ints.data(), n));
    for (size_t k = 0; k < n; ++k) rowSum += ints[k];
    ReadFloatBatch(*readers[2], start, TQZFloatBatch(floats.data(), n));
    for (size_t k = 0; k < n; ++k) floatSum += floats[k];
    // A flag read as an integer is 1 or 0, so the sum counts the true rows. Reusing ints is fine
    // because the row numbers are already summed.
    ReadIntegerBatch(*readers[4], start, TQZIntegerBatch(ints.data(), n));
    for (size_t k = 0; k < n; ++k) flags += ints[k];
  }
  // Each text read builds a string, so this loop takes one row in 97 and reuses the same string
  // for it.
  for (int64_t row = 0; row < kRows; row += 97) {
    readers[3]->GetValueAsString(row, text);
    textChars += static_cast<int64_t>(text.size());
  }
  // The sum of 0 to n - 1; a block skipped or read twice would change it.
  EXPECT_EQ(rowSum, kRows * (kRows - 1) / 2);
  // The seed is fixed, so the mean is the same in each run and the tolerance cannot fail by
  // chance.
  EXPECT_NEAR(floatSum / kRows, 0.5, 0.001);
  EXPECT_NEAR(static_cast<double>(flags) / kRows, 0.5, 0.001);
  EXPECT_GT(textChars, 0);
  // One stored column of the table would be 80 MB.
  EXPECT_LT(ResidentBytes() - before, int64_t{32} << 20);
}

// Steps counts the refused step too: RefuseAt 2 means steps 0, 1 and 2, so 3.
struct TPaceCase {
  const char* Name;
  int64_t Rows;
  int64_t RefuseAt;  // -1: never
  bool Completed;
  int64_t Steps;
};

TEST(TestRowsTable, APacedRunEndsAtTheFirstRefusedStep) {
  const TPaceCase cases[] = {
      {"all rows", 5, -1, true, 5},
      {"refused at the first row", 5, 0, false, 1},
      {"refused in the middle", 5, 2, false, 3},
      {"refused at the last row", 5, 4, false, 5},
      {"no rows", 0, -1, true, 0},
  };
  for (const TPaceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int64_t> stepped;
    const bool completed = PaceRows(c.Rows, std::chrono::microseconds(100), [&](int64_t row) {
      // Recorded before the answer, so the refused row is in the list as well.
      stepped.push_back(row);
      return row != c.RefuseAt;
    });
    EXPECT_EQ(completed, c.Completed);
    // Must be an ASSERT, as the loop below indexes stepped up to c.Steps.
    ASSERT_EQ(static_cast<int64_t>(stepped.size()), c.Steps);
    for (int64_t k = 0; k < c.Steps; ++k) EXPECT_EQ(stepped[k], k);
  }
}

TEST(TestRowsTable, ASlowRunCancelledFromAnotherThreadStopsEarly) {
  // A million rows of 1 ms would take a quarter of an hour: the cancel must end it.
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> steps{0};
  // Waits for three steps, so the cancel hits a run that is under way and not one that has yet to
  // start.
  std::thread user([&] {
    while (steps.load() < 3) std::this_thread::yield();
    cancelled = true;
  });
  const bool completed = PaceRows(1'000'000, std::chrono::milliseconds(1), [&](int64_t) {
    ++steps;
    return !cancelled.load();
  });
  // The run can stop early only once the flag is set, which is the thread's last act, so the join
  // does not wait long.
  user.join();
  EXPECT_FALSE(completed);
  // The bound is loose because the number of steps made before the cancel is seen depends on
  // scheduling.
  EXPECT_LT(steps.load(), 1'000'000);
}

}  // namespace
}  // namespace qz::desktop::testing
