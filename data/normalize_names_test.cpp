/*
 * Checks name normalisation through a table of small lists and two error cases. The helper builds
 * a list from plain rows, normalises it with '#' and "COL", and returns the names for comparison
 * with the expected ones.
 */
#include "data/normalize_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/item_refs.h"
#include "core/errors/exceptions.h"

namespace qz {
namespace {

struct TItem {
  std::string Name;
  TQZProxyDeriveType Type = pdtOriginal;
  int32_t Priority = 0;
  // Has to point to an earlier row, because the helper looks the parent up while it is still
  // adding items; -1 means no parent.
  int32_t Parent = -1;  // index of the parent info
  uint32_t Id = 0;
};

// Names come back in list order, not in the order they were assigned: with priorities 0 and 5,
// "X#1" and "X#2" give "X1", "X".
std::vector<std::string> Normalize(const std::vector<TItem>& items) {
  TQZProxyItemInfoList list;
  for (const TItem& item : items)
    list.Add(item.Name, item.Id, item.Priority, item.Type,
             item.Parent >= 0 ? list.Items(item.Parent) : nullptr);
  list.Normalize('#', "COL");
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Items(i)->Name);
  return names;
}

TEST(NormalizeNamesTest, NamesComeOutFinalAndUnique) {
  struct TCase {
    const char* What;
    std::vector<TItem> Items;
    std::vector<std::string> Expected;
  };
  // Omitted fields take the defaults of TItem, so a bare {"A"} is an original with priority 0. The
  // id shows only where the joined name is empty: "#" with id 7 becomes "COL7", or "COL8" when
  // "COL7" is taken.
  const std::vector<TCase> cases = {
      {"no separator: names unchanged, duplicates too",
       {{"A"}, {"A"}, {"b", pdtChild}},
       {"A", "A", "b"}},
      {"a child takes its base, the next joins",
       {{"Amount#Sum", pdtChild}, {"Amount#Avg", pdtChild}},
       {"Amount", "AmountAvg"}},
      {"newborn joins", {{"Total#", pdtNewborn}}, {"Total"}},
      {"newborn joined and numbered", {{"Total"}, {"Total#", pdtNewborn}}, {"Total", "Total_1"}},
      {"trailing number counts on", {{"Item2"}, {"Item#2", pdtNewborn}}, {"Item2", "Item3"}},
      {"underscore number counts on", {{"Item_2"}, {"Item_#2", pdtNewborn}}, {"Item_2", "Item_3"}},
      {"all digits", {{"12"}, {"1#2", pdtNewborn}}, {"12", "1213"}},
      {"leading separator joins, never an empty base", {{"#Sum", pdtChild}}, {"Sum"}},
      {"trailing separator joins and is numbered",
       {{"Amount"}, {"Amount#", pdtChild}},
       {"Amount", "Amount_1"}},
      {"a child with a parent info never takes the bare base",
       {{"Amount", pdtParent}, {"Amount#Sum", pdtChild, 0, 0}},
       {"Amount", "AmountSum"}},
      {"empty joined name: default name and id", {{"#", pdtNewborn, 0, -1, 7}}, {"COL7"}},
      {"default name made unique", {{"COL7"}, {"#", pdtNewborn, 0, -1, 7}}, {"COL7", "COL8"}},
      {"taken names ignore A-Z case",
       {{"amount"}, {"Amount#Sum", pdtChild}},
       {"amount", "AmountSum"}},
      {"original with separator keeps it",
       {{"A#B", pdtOriginal}, {"C#", pdtNewborn}},
       {"A#B", "C"}},
      {"equal priorities keep the caller's order",
       {{"X#1", pdtChild}, {"X#2", pdtChild}},
       {"X", "X2"}},
      {"higher priority wins the bare base",
       {{"X#1", pdtChild, 0}, {"X#2", pdtChild, 5}},
       {"X1", "X"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Normalize(c.Items), c.Expected) << c.What;
}

TEST(NormalizeNamesTest, KeptNamesEqualApartFromCaseFail) {
  TQZProxyItemInfoList list;
  // This postponed item makes the list track taken names; without it "x" and "X" would pass
  // unchanged. Both are recorded as "X", so the second one raises.
  list.Add("A#", 1, 0, pdtNewborn);
  list.Add("x", 2, 0, pdtOriginal);
  list.Add("X", 3, 0, pdtOriginal);
  try {
    list.Normalize('#', "COL");
    // FAIL returns from the test, so it is reached only when Normalize did not raise.
    FAIL() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), SStringListDuplicates.data());
  }
}

TEST(NormalizeNamesTest, IndexOutOfRangeRaises) {
  TQZProxyItemInfoList list;
  list.Add("A", 1, 0, pdtOriginal);
  try {
    // With one item, index 1 is the first past the end, and the upper bound in the message is
    // Count - 1 = 0.
    list.Items(1);
    FAIL() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Index value 1 of \"Index\" parameter is out of [0; 0] range");
  }
}

}  // namespace
}  // namespace qz
