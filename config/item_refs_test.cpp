#include "config/item_refs.h"

#include <gtest/gtest.h>

#include <set>

#include "core/exceptions.h"

namespace qz {
namespace {

TEST(UniqueNames, ParseTrailingNumber) {
  struct Case {
    std::string_view text;
    bool ok;
    int32_t number;
    std::string_view separator;
    int32_t position;
  } cases[] = {
      {"Item", false, 0, "", 0}, {"Item5", true, 5, "", 5}, {"Item_12", true, 12, "_", 5},
      {"12", true, 12, "", 0},   {"", true, 0, "", 0},      {"a-7", true, 7, "", 3},
  };
  for (const Case& c : cases) {
    int32_t number = -1, position = -1;
    std::string separator = "x";
    EXPECT_EQ(ParseTrailingNumber(c.text, number, separator, position), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(number, c.number) << c.text;
    EXPECT_EQ(separator, c.separator) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
  }
}

TEST(UniqueNames, MakeUniqueName) {
  struct Case {
    std::set<std::string, std::less<>> taken;
    std::string_view candidate;
    std::string_view expected;
  } cases[] = {
      {{}, "Item", "Item"},
      {{"Item"}, "Item", "Item_1"},
      {{"Item", "Item_1"}, "Item", "Item_2"},
      {{"Item5"}, "Item5", "Item6"},
      {{"Item5", "Item6"}, "Item5", "Item7"},
      {{"Item_5"}, "Item_5", "Item_6"},
      {{"Item_9", "Item_10"}, "Item_9", "Item_11"},
      {{"12"}, "12", "1213"},
  };
  for (const Case& c : cases) {
    auto contains = [&](std::string_view n) { return c.taken.count(n) > 0; };
    EXPECT_EQ(MakeUniqueName(c.candidate, contains), c.expected) << c.candidate;
  }
}

// Trailing numbers are 32-bit: the number after 2147483647 is -2147483648, and longer digit
// runs wrap as they accumulate.
TEST(UniqueNames, TrailingNumbersAtTheEndsOfTheRange) {
  struct Case {
    std::string_view candidate;
    std::string_view stem;
    int32_t n;
    std::string_view unique;  // the candidate taken
  } cases[] = {
      {"Item2147483647", "Item", INT32_MIN, "Item-2147483648"},
      {"Item_2147483647", "Item", INT32_MIN, "Item_-2147483648"},
      {"Item2147483648", "Item", INT32_MIN + 1, "Item-2147483647"},
      {"Item-2147483648", "Item-", INT32_MIN + 1, "Item--2147483647"},
      {"Item4294967295", "Item", 0, "Item0"},
      {"2147483647", "2147483647", INT32_MIN, "2147483647-2147483648"},
  };
  for (const Case& c : cases) {
    std::string stem(c.candidate), separator;
    int32_t n = 0;
    EXPECT_TRUE(SplitTrailingNumber(stem, separator, n)) << c.candidate;
    EXPECT_EQ(stem, c.stem) << c.candidate;
    EXPECT_EQ(n, c.n) << c.candidate;
    auto contains = [&](std::string_view name) { return name == c.candidate; };
    EXPECT_EQ(MakeUniqueName(c.candidate, contains), c.unique) << c.candidate;
  }
  // Counting up through the largest number.
  std::set<std::string, std::less<>> taken = {"Item2147483646", "Item2147483647"};
  auto contains = [&](std::string_view name) { return taken.count(name) > 0; };
  EXPECT_EQ(MakeUniqueName("Item2147483646", contains), "Item-2147483648");
  EXPECT_EQ(WrapAddInt32(INT32_MIN, -1), INT32_MAX);
}

// An object with a display name, for the same-names error.
class TNamed : public TQZIntfObject, public TQZDisplayNamed {
 public:
  explicit TNamed(std::string d) : fDisplay(std::move(d)) {}
  std::string GetDisplayName() const override { return fDisplay; }

 private:
  std::string fDisplay;
};

class NamedObjectListTest : public ::testing::Test {
 protected:
  void TearDown() override {
    list.reset();
    a->Free();
    b->Free();
    c->Free();
  }
  Ref<TQZInterfacedNamedObjectList> list = Make<TQZInterfacedNamedObjectList>(false);
  TNamed* a = New<TNamed>("Alpha");
  TNamed* b = New<TNamed>("Beta");
  TNamed* c = New<TNamed>("Gamma");
};

TEST_F(NamedObjectListTest, SortedCaseInsensitiveRejectingDuplicates) {
  list->Add("b", b);
  list->Add("A", a);
  EXPECT_EQ(list->get_Names(0), "A");
  EXPECT_EQ(list->FindObject("a"), a);
  EXPECT_EQ(list->FindObject("x"), nullptr);
  try {
    list->Add("B", c);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  try {
    list->ObjectByName("zz");
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Item with \"zz\" name not found");
  }
}

TEST_F(NamedObjectListTest, UpdateBracketAcceptsEqualNamesThenChecks) {
  list->BeginUpdate();
  list->Add("x", a);
  list->Add("X", b);
  list->Add("x", c);
  // Equal names keep their order; IndexOfObject finds each.
  EXPECT_EQ(list->IndexOfObject("x", a), 0);
  EXPECT_EQ(list->IndexOfObject("x", b), 1);
  EXPECT_EQ(list->IndexOfObject("x", c), 2);
  try {
    list->EndUpdate();
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "\"Alpha\" and \"Beta\" items have the same \"X\" names");
  }
}

TEST_F(NamedObjectListTest, RenameAndUniqueNames) {
  list->Add("Item", a);
  EXPECT_EQ(list->Rename(b, "Item", "Other"), -1);  // b is not registered under Item
  EXPECT_EQ(list->FindObject("Item"), a);
  list->Rename(a, "Item", "Renamed");
  EXPECT_EQ(list->FindObject("Item"), nullptr);
  EXPECT_EQ(list->FindObject("renamed"), a);
  EXPECT_EQ(list->MakeUniqueName("Renamed"), "Renamed_1");
  EXPECT_EQ(list->MakeUniqueNameFor(a, "Renamed"), "Renamed");
  EXPECT_EQ(list->MakeUniqueNameFor(b, "Renamed"), "Renamed_1");
}

// A rename the list refuses (the new name is taken) keeps the entry under its old name.
TEST_F(NamedObjectListTest, RefusedRenameKeepsTheEntry) {
  list->Add("Item", a);
  list->Add("Other", b);
  try {
    list->Rename(a, "Item", "OTHER");
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  EXPECT_EQ(list->get_Count(), 2);
  EXPECT_EQ(list->FindObject("Item"), a);
  EXPECT_EQ(list->FindObject("Other"), b);
  EXPECT_EQ(list->IndexOfObject("item", a), 0);
}

TEST_F(NamedObjectListTest, CaseSensitiveList) {
  list->set_CaseSensitive(true);
  list->Add("x", a);
  list->Add("X", b);
  EXPECT_EQ(list->FindObject("X"), b);
  EXPECT_EQ(list->FindObject("x"), a);
}

// An enumerator over a fixed list of elements.
class TVectorEnumerator : public TQZCustomEnumerator {
 public:
  explicit TVectorEnumerator(std::vector<Ref<IUnknown>> items) : fItems(std::move(items)) {}
  Ref<IUnknown> get_Current() override {
    return fPos > 0 && fPos <= fItems.size() ? fItems[fPos - 1] : nullptr;
  }
  bool MoveNext() override {
    if (fPos >= fItems.size()) return false;
    ++fPos;
    return true;
  }
  void Reset() override { fPos = 0; }

 private:
  std::vector<Ref<IUnknown>> fItems;
  size_t fPos = 0;
};

Ref<IUnknown> Element() { return Ref<IUnknown>(Make<TQZInterfacedObject>().get()); }

TEST(UnionEnumerator, SkipsEmptyAndNilAndResets) {
  Ref<IUnknown> x = Element(), y = Element();
  Ref<IQZEnumerator> empty = Make<TQZDummyEnumerator>();
  Ref<IQZEnumerator> two = Make<TVectorEnumerator>(std::vector<Ref<IUnknown>>{x, y});
  Ref<TQZUnionEnumerator> u =
      Make<TQZUnionEnumerator>(std::vector<Ref<IQZEnumerator>>{empty, two, nullptr});
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(u->MoveNext());
    EXPECT_EQ(u->get_Current(), x);
    ASSERT_TRUE(u->MoveNext());
    EXPECT_EQ(u->get_Current(), y);
    EXPECT_FALSE(u->MoveNext());
    u->Reset();
  }
}

TEST(UnionEnumerator, ListTakesSubListsInOrder) {
  Ref<IUnknown> a = Element(), b = Element(), c = Element(), d = Element();
  Ref<IQZEnumerator> one = Make<TVectorEnumerator>(std::vector<Ref<IUnknown>>{a});
  Ref<IQZEnumerator> three = Make<TVectorEnumerator>(std::vector<Ref<IUnknown>>{b, c, d});
  Ref<TQZUnionEnumerator> u = Make<TQZUnionEnumerator>(std::vector<Ref<IQZEnumerator>>{one, three});
  Ref<IQZList> list = Ref<IQZEnumerator>(u.get()).As<IQZList>();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->get_Count(), 4);
  EXPECT_EQ(list->getItem(0), a);
  EXPECT_EQ(list->getItem(3), d);
}

}  // namespace
}  // namespace qz
