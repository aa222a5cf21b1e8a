/*
 * Checks the JSON answers against the table's own readers and against the rules for a request.
 * Well-formed requests go through Ask, which builds the object and parses the answer; malformed
 * ones are passed as raw text. The tests cover the cells, the clipping to the table, the 32-bit
 * seed and the error messages.
 */
#include "desktop/testing/test_rows_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/testing/test_rows_table.h"

namespace qz::desktop::testing {
namespace {

// The parse throws on an answer that is not valid JSON, so a broken answer fails the calling test
// as well.
nlohmann::json Ask(int64_t rows, int64_t seed, int64_t first, int64_t count) {
  const nlohmann::json request{{"rows", rows}, {"seed", seed}, {"first", first}, {"count", count}};
  return nlohmann::json::parse(AnswerTestRowsJson(request.dump()));
}

TEST(TestRowsJson, TheRowsAreTheTablesCellsAndReadBackExactly) {
  constexpr uint64_t kSeed = 7;
  Owned<TTestRowsTable> table = NewOwned<TTestRowsTable>(1000, kSeed);
  table->UpdateConfigState(false);
  table->Open();
  std::vector<Ref<IQZValuesReader>> readers(kTestRowsColumns);
  for (int32_t c = 0; c < kTestRowsColumns; ++c) table->GetColumnReader(c, readers[c]);
  const nlohmann::json answer = Ask(1000, kSeed, 990, 50);  // clipped at the end
  EXPECT_EQ(answer["first"], 990);
  // 990 + 50 is 1040, clipped to 1000, which leaves the ten rows 990 to 999.
  ASSERT_EQ(answer["rows"].size(), 10u);
  for (int64_t row = 990; row < 1000; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const nlohmann::json& cells = answer["rows"][static_cast<size_t>(row - 990)];
    ASSERT_EQ(cells.size(), static_cast<size_t>(kTestRowsColumns));
    // No row number is -1, so a reader that answers true without writing shows up in the first
    // comparison.
    int64_t i = -1;
    double d = -1;
    std::string s;
    bool b = false;
    ASSERT_TRUE(readers[0]->GetValueAsInteger(row, i));
    EXPECT_EQ(cells[0].get<int64_t>(), i);
    ASSERT_TRUE(readers[1]->GetValueAsInteger(row, i));
    EXPECT_EQ(cells[1].get<int64_t>(), i);
    ASSERT_TRUE(readers[2]->GetValueAsFloat(row, d));
    EXPECT_EQ(cells[2].get<double>(), d);  // the same double, not a rounded one
    ASSERT_TRUE(readers[3]->GetValueAsString(row, s));
    EXPECT_EQ(cells[3].get<std::string>(), s);
    ASSERT_TRUE(readers[4]->GetValueAsBoolean(row, b));
    EXPECT_EQ(cells[4].get<bool>(), b);
  }
}

TEST(TestRowsJson, RowsOutsideTheTableAreLeftOut) {
  // In {100, 99, 5, 1} the end is min(100, 104) = 100, so only row 99 is left. A First of 100 or
  // 5000 leaves nothing, yet the answer still repeats it.
  struct Case {
    int64_t Rows, First, Count;
    size_t Answered;
  } cases[] = {{100, 0, 100, 100}, {100, 99, 5, 1}, {100, 100, 5, 0},
               {100, 5000, 5, 0},  {0, 0, 10, 0},   {100, 3, 0, 0}};
  for (const Case& c : cases) {
    const nlohmann::json answer = Ask(c.Rows, 1, c.First, c.Count);
    EXPECT_EQ(answer["rows"].size(), c.Answered) << c.Rows << " " << c.First << " " << c.Count;
    EXPECT_EQ(answer["first"], c.First);
  }
}

TEST(TestRowsJson, TheSeedIsTakenAsTheNodeTakesItsSetting) {
  // The node's Seed is a 32-bit setting: -1 is the seed 2^32 - 1.
  EXPECT_EQ(Ask(10, -1, 0, 10), Ask(10, 4294967295, 0, 10));
  // 2^32 + 5 and 5 share their low 32 bits.
  EXPECT_EQ(Ask(10, 4294967296 + 5, 0, 10), Ask(10, 5, 0, 10));
  // Without this check the equalities above would also pass if the seed were ignored.
  EXPECT_NE(Ask(10, 5, 0, 10), Ask(10, 6, 0, 10));
  // Row 3 is at index 3 because first is 0, and index 1 is its Integer cell.
  EXPECT_EQ(Ask(10, 5, 0, 10)["rows"][3][1].get<int64_t>(), TestRowsInteger(5, 3));
}

TEST(TestRowsJson, ARequestOfTheWrongShapeIsAnsweredWithItsError) {
  // Each object breaks just one rule, so the expected message does not hang on the order of the
  // checks. The count 1000001 is one above the limit.
  struct Case {
    const char* Request;
    const char* Error;
  } cases[] = {
      {"", "The request is no JSON object"},
      {"{\"rows\":1", "The request is no JSON object"},
      {"[1,2,3,4]", "The request is no JSON object"},
      {R"({"seed":1,"first":0,"count":1})", R"(The request has no whole number "rows")"},
      {R"({"rows":1,"seed":1.5,"first":0,"count":1})", R"(The request has no whole number "seed")"},
      {R"({"rows":1,"seed":1,"first":"0","count":1})",
       R"(The request has no whole number "first")"},
      {R"({"rows":1,"seed":1,"first":0})", R"(The request has no whole number "count")"},
      {R"({"rows":-1,"seed":1,"first":0,"count":1})", R"("rows" is negative)"},
      {R"({"rows":1,"seed":1,"first":-1,"count":1})", R"("first" is negative)"},
      {R"({"rows":1,"seed":1,"first":0,"count":-1})", R"("count" is not between 0 and 1000000)"},
      {R"({"rows":1,"seed":1,"first":0,"count":1000001})",
       R"("count" is not between 0 and 1000000)"},
  };
  for (const Case& c : cases) {
    const nlohmann::json answer = nlohmann::json::parse(AnswerTestRowsJson(c.Request));
    // Comparing the whole object also rules out rows sent beside the error.
    EXPECT_EQ(answer, (nlohmann::json{{"error", c.Error}})) << c.Request;
  }
}

}  // namespace
}  // namespace qz::desktop::testing
