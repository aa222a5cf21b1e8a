#include "config/item_refs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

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
  QZ_CLASS(TNamed, TQZIntfObject)

 public:
  explicit TNamed(std::string d) : fDisplay(std::move(d)) {}
  std::string GetDisplayName() const override { return fDisplay; }

 private:
  std::string fDisplay;
};

class NamedObjectListTest : public ::testing::Test {
 protected:
  void TearDown() override { list.reset(); }
  Ref<TQZInterfacedNamedObjectList> list = Make<TQZInterfacedNamedObjectList>(false);
  Owned<TNamed> fA = NewOwned<TNamed>("Alpha");
  Owned<TNamed> fB = NewOwned<TNamed>("Beta");
  Owned<TNamed> fC = NewOwned<TNamed>("Gamma");
  TNamed* a = fA.get();
  TNamed* b = fB.get();
  TNamed* c = fC.get();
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

// The refusals of the list, each leaving it as it was: its messages and its entries.
TEST_F(NamedObjectListTest, RefusalsLeaveTheListAsItWas) {
  list->Add("Item", a);
  list->Add("Other", b);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"remove an absent pair", [&] { list->Remove("Item", b); }, "List index (-1) out of bounds"},
      {"remove under an absent name", [&] { list->Remove("None", a); },
       "List index (-1) out of bounds"},
      {"object of an absent name", [&] { list->ObjectByName("None"); },
       "Item with \"None\" name not found"},
      {"replace under an absent name", [&] { list->ReplaceObject("None", c); },
       "Item with \"None\" name not found"},
      {"add a taken name", [&] { list->Add("ITEM", c); }, "String list does not allow duplicates"},
      {"rename onto a taken name", [&] { list->Rename(b, "Other", "item"); },
       "String list does not allow duplicates"},
      {"position past the end", [&] { list->get_Objects(2); }, "List index (2) out of bounds"},
      {"delete before the start", [&] { list->Delete(-1); }, "List index (-1) out of bounds"},
  };
  for (const Case& cs : cases) {
    try {
      cs.call();
      ADD_FAILURE() << cs.what << ": no error";
    } catch (const EQZException& e) {
      EXPECT_EQ(std::string(e.what()), cs.message) << cs.what;
    }
    ASSERT_EQ(list->get_Count(), 2) << cs.what;
    EXPECT_EQ(list->get_Objects(0), a) << cs.what;
    EXPECT_EQ(list->get_Objects(1), b) << cs.what;
    EXPECT_EQ(list->IndexOfObject("other", b), 1) << cs.what;
    EXPECT_TRUE(list->TryRemove("ITEM", a)) << cs.what;  // and the entries are intact
    list->Add("Item", a);
  }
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

std::string DisplayNameOf(TQZObject* object) {
  auto* d = dynamic_cast<TQZDisplayNamed*>(object);
  return d ? d->GetDisplayName() : std::string();
}

// The plain way the named object list answers: a vector sorted with the list's own name
// comparison, binary searches, inserts and erases in the middle.
class TPlainNamedList {
 public:
  explicit TPlainNamedList(IQZNamedObjectList* rule) : fRule(rule) {}
  struct Entry {
    std::string Name;
    TQZObject* Object;
  };
  std::vector<Entry> Entries;
  bool AcceptDuplicates = false;

  int32_t LowerBound(std::string_view name) const {
    auto it = std::lower_bound(Entries.begin(), Entries.end(), name, [&](const Entry& e, auto n) {
      return fRule->CompareNames(e.Name, n) < 0;
    });
    return static_cast<int32_t>(it - Entries.begin());
  }
  bool Equal(int32_t i, std::string_view name) const {
    return i < static_cast<int32_t>(Entries.size()) &&
           fRule->CompareNames(Entries[static_cast<size_t>(i)].Name, name) == 0;
  }
  int32_t IndexOf(std::string_view name) const {
    const int32_t i = LowerBound(name);
    return Equal(i, name) ? i : -1;
  }
  int32_t IndexOfObject(std::string_view name, TQZObject* object) const {
    for (int32_t i = IndexOf(name); i >= 0 && Equal(i, name); ++i)
      if (Entries[static_cast<size_t>(i)].Object == object) return i;
    return -1;
  }
  // The new index, or -1 for a refused duplicate.
  int32_t Add(std::string_view name, TQZObject* object) {
    int32_t i = LowerBound(name);
    if (Equal(i, name) && !AcceptDuplicates) return -1;
    while (Equal(i, name)) ++i;
    Entries.insert(Entries.begin() + i, Entry{std::string(name), object});
    return i;
  }
  std::string MakeUniqueNameFor(TQZObject* object, std::string_view candidate) const {
    const int32_t i = IndexOf(candidate);
    if (i >= 0 && Entries[static_cast<size_t>(i)].Object == object && !Equal(i + 1, candidate))
      return std::string(candidate);
    return MakeUniqueName(candidate, [&](std::string_view n) { return IndexOf(n) >= 0; });
  }

 private:
  IQZNamedObjectList* fRule;
};

// Random adds, renames, removals and look-ups give what the plain sorted list gives, under each
// rule, with names that compare equal but differ in bytes (case; composed and decomposed
// accents; an ignorable soft hyphen; ill-formed UTF-8), short and long (a look-up's key is
// written on the stack up to 64 bytes: a name of exactly 64, and longer ones).
TEST(NamedObjectListIdentity, RandomOperationsAgreeWithThePlainSortedList) {
  const std::string long64 = "Input Port Of The Request Node Number Sixty-Four Bytes Long_xyzw";
  ASSERT_EQ(long64.size(), 64u);
  std::vector<std::string> parts = {
      "a", "A", "b", "B", "\xC3\xA9", "e\xCC\x81", "\xC3\x89", "\xC2\xAD", "_", "1", "9", "\xFF",
  };
  parts.push_back(long64);
  parts.push_back("INPUT PORT OF THE REQUEST NODE NUMBER SIXTY-FOUR BYTES LONG_XYZW");
  std::vector<Owned<TNamed>> objects;
  for (int i = 0; i < 12; ++i) objects.push_back(NewOwned<TNamed>("o" + std::to_string(i)));
  std::mt19937 rng(777);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto randomName = [&] {
    std::string n;
    const size_t len = 1 + pick(3);
    for (size_t k = 0; k < len; ++k) n += parts[pick(parts.size())];
    return n;
  };
  struct Rule {
    bool useLocale, caseSensitive;
  } rules[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Rule& rule : rules) {
    SCOPED_TRACE(::testing::Message()
                 << "locale " << rule.useLocale << " case " << rule.caseSensitive);
    Ref<TQZInterfacedNamedObjectList> list = Make<TQZInterfacedNamedObjectList>(false);
    list->set_UseLocale(rule.useLocale);
    list->set_CaseSensitive(rule.caseSensitive);
    TPlainNamedList plain(list.get());
    bool open = false;  // an update bracket is open: equal names are let in
    auto sameView = [&] {
      ASSERT_EQ(list->get_Count(), static_cast<int32_t>(plain.Entries.size()));
      for (int32_t i = 0; i < list->get_Count(); ++i) {
        ASSERT_EQ(list->get_Names(i), plain.Entries[static_cast<size_t>(i)].Name) << i;
        ASSERT_EQ(list->get_Objects(i), plain.Entries[static_cast<size_t>(i)].Object) << i;
      }
    };
    for (int step = 0; step < 1500; ++step) {
      const std::string name = randomName();
      TNamed* object = objects[pick(objects.size())].get();
      switch (pick(11)) {
        case 0: {  // open or close an update bracket: closing checks the names again
          if (!open) {
            list->BeginUpdate();
            open = true;
            break;
          }
          open = false;
          std::string expected = testing::kNoError;
          for (size_t i = 1; i < plain.Entries.size(); ++i) {
            if (list->CompareNames(plain.Entries[i - 1].Name, plain.Entries[i].Name) != 0) continue;
            expected = "\"" + DisplayNameOf(plain.Entries[i - 1].Object) + "\" and \"" +
                       DisplayNameOf(plain.Entries[i].Object) + "\" items have the same \"" +
                       plain.Entries[i].Name + "\" names";
            break;
          }
          const std::string got = testing::ErrorOf<EQZException>([&] { list->EndUpdate(); });
          ASSERT_EQ(got, expected);
          break;
        }
        case 1: {  // add
          plain.AcceptDuplicates = open;
          const int32_t expected = plain.Add(name, object);
          int32_t got = -1;
          try {
            got = list->Add(name, object);
          } catch (const EQZException& e) {
            EXPECT_STREQ(e.what(), SStringListDuplicates.data());
          }
          ASSERT_EQ(got, expected) << name;
          break;
        }
        case 2: {  // the add that answers no index
          plain.AcceptDuplicates = open;
          const bool expected = plain.Add(name, object) >= 0;
          bool got = true;
          try {
            list->AddEntry(name, object);
          } catch (const EQZException&) {
            got = false;
          }
          ASSERT_EQ(got, expected) << name;
          break;
        }
        case 3: {  // rename an entry (or a name it does not hold)
          if (plain.Entries.empty()) break;
          const auto& e = plain.Entries[pick(plain.Entries.size())];
          const std::string oldName = pick(4) == 0 ? randomName() : e.Name;
          TQZObject* target = e.Object;
          const int32_t at = plain.IndexOfObject(oldName, target);
          int32_t expected = -1;
          if (at >= 0) {
            TPlainNamedList::Entry kept = plain.Entries[static_cast<size_t>(at)];
            plain.Entries.erase(plain.Entries.begin() + at);
            plain.AcceptDuplicates = open;
            expected = plain.Add(name, target);
            if (expected < 0) plain.Entries.insert(plain.Entries.begin() + at, kept);
          }
          int32_t got = -1;
          try {
            got = list->Rename(target, oldName, name);
          } catch (const EQZException&) {
            got = -1;
          }
          ASSERT_EQ(got, expected) << oldName << " -> " << name;
          break;
        }
        case 4: {  // remove by name and object
          if (plain.Entries.empty()) break;
          const auto e = plain.Entries[pick(plain.Entries.size())];
          const int32_t at = plain.IndexOfObject(e.Name, e.Object);
          plain.Entries.erase(plain.Entries.begin() + at);
          ASSERT_TRUE(list->TryRemove(e.Name, e.Object));
          ASSERT_FALSE(list->TryRemove(name, nullptr));
          break;
        }
        case 5: {  // delete by position
          if (plain.Entries.empty()) break;
          const int32_t at = static_cast<int32_t>(pick(plain.Entries.size()));
          plain.Entries.erase(plain.Entries.begin() + at);
          list->Delete(at);
          break;
        }
        case 6: {  // look-ups
          const int32_t i = plain.IndexOf(name);
          ASSERT_EQ(list->IndexOf(name), i) << name;
          ASSERT_EQ(list->FindObject(name),
                    i < 0 ? nullptr : plain.Entries[static_cast<size_t>(i)].Object);
          ASSERT_EQ(list->IndexOfObject(name, object), plain.IndexOfObject(name, object));
          bool other = false;
          for (int32_t k = i; k >= 0 && plain.Equal(k, name); ++k)
            other = other || plain.Entries[static_cast<size_t>(k)].Object != object;
          ASSERT_EQ(list->ContainsOther(name, object), other);
          break;
        }
        case 7: {  // unique names
          ASSERT_EQ(list->MakeUniqueNameFor(object, name), plain.MakeUniqueNameFor(object, name));
          ASSERT_EQ(list->MakeUniqueName(name), MakeUniqueName(name, [&](std::string_view n) {
                      return plain.IndexOf(n) >= 0;
                    }));
          break;
        }
        case 9: {  // another object for an entry, by position or by name
          if (plain.Entries.empty()) break;
          if (pick(2)) {
            const int32_t at = static_cast<int32_t>(pick(plain.Entries.size()));
            plain.Entries[static_cast<size_t>(at)].Object = object;
            list->set_Objects(at, object);
          } else {
            const int32_t at = plain.IndexOf(name);
            if (at >= 0) plain.Entries[static_cast<size_t>(at)].Object = object;
            bool refused = false;
            try {
              list->ReplaceObject(name, object);
            } catch (const EQZException&) {
              refused = true;
            }
            ASSERT_EQ(refused, at < 0) << name;
          }
          break;
        }
        case 10: {  // the entries of some objects go at once (a collection's leaving)
          if (!plain.Entries.empty() && pick(2)) {  // after a change: the view is out of order
            const auto e = plain.Entries[pick(plain.Entries.size())];
            plain.Entries.erase(plain.Entries.begin() + plain.IndexOfObject(e.Name, e.Object));
            ASSERT_TRUE(list->TryRemove(e.Name, e.Object));
          }
          const uint32_t chosen = pick(4) == 0 ? ~0u : static_cast<uint32_t>(rng());
          auto picked = [&](const TQZObject* o) {
            for (size_t k = 0; k < objects.size(); ++k)
              if (objects[k].get() == o) return ((chosen >> k) & 1u) != 0;
            return false;
          };
          std::erase_if(plain.Entries, [&](const auto& e) { return picked(e.Object); });
          list->RemoveObjectsIf(picked);
          break;
        }
        case 8: {  // neighbours compare as the plain list's names do
          if (plain.Entries.size() < 2) break;
          const int32_t i = 1 + static_cast<int32_t>(pick(plain.Entries.size() - 1));
          ASSERT_EQ(list->CompareItems(i - 1, i),
                    list->CompareNames(plain.Entries[static_cast<size_t>(i - 1)].Name,
                                       plain.Entries[static_cast<size_t>(i)].Name));
          ASSERT_EQ(list->CompareAt(i, name),
                    list->CompareNames(plain.Entries[static_cast<size_t>(i)].Name, name));
          break;
        }
      }
      sameView();
      if (HasFatalFailure()) break;
    }
  }
}

// An object that writes its name into a log when it is freed.
class TLogged : public TQZObject {
  QZ_CLASS(TLogged, TQZObject)

 public:
  TLogged(std::string name, std::vector<std::string>& log) : fName(std::move(name)), fLog(log) {}
  ~TLogged() override { fLog.push_back(fName); }

 private:
  std::string fName;
  std::vector<std::string>& fLog;
};

// A list that owns its objects frees those it takes out at once from the end of the list, as
// deleting them one by one from the end would; the others stay in their order.
TEST(NamedObjectListOwning, RemovedObjectsAreFreedFromTheEndOfTheList) {
  std::vector<std::string> freed;
  Ref<TQZInterfacedNamedObjectList> list = Make<TQZInterfacedNamedObjectList>(true);
  std::vector<TLogged*> objects;
  for (const char* name : {"d", "a", "c", "b", "e"}) {
    objects.push_back(New<TLogged>(name, freed));
    list->Add(name, objects.back());
  }
  list->RemoveObjectsIf([&](const TQZObject* o) { return o != objects[0] && o != objects[4]; });
  EXPECT_EQ(freed, (std::vector<std::string>{"c", "b", "a"}));
  ASSERT_EQ(list->get_Count(), 2);
  EXPECT_EQ(list->get_Names(0), "d");
  EXPECT_EQ(list->get_Names(1), "e");
  list.reset();
  EXPECT_EQ(freed, (std::vector<std::string>{"c", "b", "a", "d", "e"}));
}

// Counting up for a unique name continues where an earlier count found the names taken, and
// starts over once a name became free.
TEST_F(NamedObjectListTest, UniqueNamesContinueTakenRunsUntilANameIsFreed) {
  std::vector<Owned<TNamed>> owners;
  std::vector<TNamed*> more;
  for (int i = 1; i <= 5; ++i) {
    more.push_back(owners.emplace_back(NewOwned<TNamed>("n" + std::to_string(i))).get());
    list->AddEntry("Item_" + std::to_string(i), more.back());
  }
  list->AddEntry("Item", a);
  EXPECT_EQ(list->MakeUniqueName("Item"), "Item_6");
  list->AddEntry("ITEM_6", b);  // equal under the list's rule
  EXPECT_EQ(list->MakeUniqueName("Item"), "Item_7");
  EXPECT_EQ(list->MakeUniqueName("Item_2"), "Item_7");
  EXPECT_EQ(list->MakeUniqueName("Item_0"), "Item_0");
  ASSERT_TRUE(list->TryRemove("Item_3", more[2]));
  EXPECT_EQ(list->MakeUniqueName("Item"), "Item_3");
  EXPECT_EQ(list->MakeUniqueName("Item_4"), "Item_7");
  // An object's own name counts as free for it alone.
  EXPECT_EQ(list->MakeUniqueNameExcept(b, "ITEM_6", "Item_5"), "Item_6");
  EXPECT_EQ(list->MakeUniqueNameExcept(c, "", "Item_5"), "Item_7");
  list->Clear();
}

// Switching the case rule keeps equal names in their order and checks them again.
TEST_F(NamedObjectListTest, ChangingTheRuleKeepsTheOrderOfEqualNames) {
  list->set_CaseSensitive(true);
  list->Add("x", a);
  list->Add("Y", b);
  list->Add("X", c);
  list->set_AllowDuplicates(true);
  list->set_CaseSensitive(false);             // x and X are equal now and keep their order
  EXPECT_EQ(list->IndexOfObject("x", c), 0);  // X came before x in the bytewise order
  EXPECT_EQ(list->IndexOfObject("x", a), 1);
  EXPECT_EQ(list->get_Names(2), "Y");
  EXPECT_EQ(list->MakeUniqueNameFor(a, "x"), "x_1");
  try {
    list->set_AllowDuplicates(false);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "\"Gamma\" and \"Alpha\" items have the same \"x\" names");
  }
}

// An enumerator over a fixed list of elements.
class TVectorEnumerator : public TQZCustomEnumerator {
  QZ_CLASS(TVectorEnumerator, TQZCustomEnumerator)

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

// Readers may ask a list for positions and unique names at the same time: the first to need the
// entries in order sorts them, the others wait for it or find them in order.
TEST(NamedObjectListReaders, ConcurrentPositionsAfterChanges) {
  constexpr int kEntries = 4000, kThreads = 6;
  // Declared ahead of the list: the list goes first on every path.
  std::vector<Owned<TNamed>> objects;
  for (int i = 0; i < kEntries; ++i) objects.push_back(NewOwned<TNamed>("N" + std::to_string(i)));
  Ref<TQZInterfacedNamedObjectList> list = Make<TQZInterfacedNamedObjectList>(false);
  const std::string firstFree = "N" + std::to_string(kEntries);
  for (int round = 0; round < 10; ++round) {
    list->Clear();
    for (int i = kEntries - 1; i >= 0; --i)
      list->AddEntry("n" + std::to_string(i), objects[i].get());
    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
      readers.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = t; i < kEntries; i += 5) {
          const std::string name = "N" + std::to_string(i);
          const int32_t at = list->IndexOf(name);
          if (at < 0 || list->get_Objects(at) != objects[static_cast<size_t>(i)].get() ||
              list->CompareAt(at, name) != 0)
            wrong.fetch_add(1);
          if (list->MakeUniqueName(name) != firstFree) wrong.fetch_add(1);
        }
      });
    }
    for (std::thread& r : readers) r.join();
    ASSERT_EQ(wrong.load(), 0) << round;
  }
  list = nullptr;
}

}  // namespace
}  // namespace qz
