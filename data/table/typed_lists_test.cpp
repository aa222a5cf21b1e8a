/*
 * Exercises the typed lists through their public calls: a list is built for one data type, filled,
 * changed, and then read back, searched, saved or loaded. The small builders size the list first
 * and then write item by item, because a write is only valid inside the current count. Searches
 * are checked for both of their paths, the direct one over items declared sorted and the one that
 * needs no order, together with the -1 and -2 answers. The configuration cases pass a list through
 * a document and also feed it contradictory or unsuitable data, where the old items have to
 * survive. The last cases reach the list through its interfaces and render items as display text.
 */
#include "data/table/typed_lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "core/text/locale_settings.h"
#include "core/values/value_convert.h"
#include "data/table/testing/test_values.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The three numeric list types treat this value differently: a Float list takes it as a null
// probe, a DateTime list as an ordinary value, and an Integer list raises a conversion error.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The list gets no locale settings, so its strings compare bytewise. NewTypedList hands ownership
// to the caller, and Owned takes it over here.
Owned<TQZCustomTypedList> MakeList(TQZDataType dt) { return Owned(NewTypedList(dt)); }

// Stores the values in the order given; sorted only sets the flag and reorders nothing. A caller
// that passes true and then searches must supply ascending values, since the search relies on that
// promise.
Owned<TQZCustomTypedList> Integers(const std::vector<int64_t>& values, bool sorted = false) {
  auto l = MakeList(dtInteger);
  l->SetCount(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) l->SetAsInteger(static_cast<int64_t>(i), values[i]);
  l->SetSorted(sorted);
  return l;
}

// The result is never declared sorted, so searches on it go through the list's cached order of
// item indexes, and the answers must still be positions in the order given here.
Owned<TQZCustomTypedList> Strings(const std::vector<std::string>& values) {
  auto l = MakeList(dtString);
  l->SetCount(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) l->SetAsString(static_cast<int64_t>(i), values[i]);
  return l;
}

// Serves both Float and DateTime lists, whose slots are each a double. Writing through SetAsFloat
// lets a NaN reach either kind of list as an item.
Owned<TQZCustomTypedList> Reals(TQZDataType dt, const std::vector<double>& values,
                                bool sorted = false) {
  auto l = MakeList(dt);
  l->SetCount(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) l->SetAsFloat(static_cast<int64_t>(i), values[i]);
  l->SetSorted(sorted);
  return l;
}

// A None item takes no storage at all, so such a list is nothing more than a count. The string and
// Variant sizes are written as sizeof because they depend on the platform and its library.
TEST(TypedListClasses, EachDataTypeHasItsClassAndItemSize) {
  struct Case {
    TQZDataType dt;
    std::string_view name;
    int64_t itemSize;
  };
  for (const Case& c : std::vector<Case>{{dtNone, "TQZNoneTypedList", 0},
                                         {dtBoolean, "TQZBooleanTypedList", 1},
                                         {dtDateTime, "TQZDateTimeTypedList", 8},
                                         {dtFloat, "TQZFloatTypedList", 8},
                                         {dtInteger, "TQZIntegerTypedList", 8},
                                         {dtString, "TQZStringTypedList", sizeof(std::string)},
                                         {dtVariant, "TQZVariantTypedList", sizeof(Variant)}}) {
    auto l = MakeList(c.dt);
    EXPECT_EQ(l->ClassName(), c.name);
    EXPECT_EQ(l->get_DataType(), c.dt);
    EXPECT_EQ(l->ItemSize(), c.itemSize) << c.name;
  }
}

// The cases show the step added to the needed count: 4 up to 8 items (8 + 4 = 12), 16 from 9 to 64
// (9 + 16 = 25), and a quarter of the count above that, rounded down (65 + 16 = 81, 100 + 25 =
// 125). Growing makes room only, so the count stays 0.
TEST(TypedListCapacity, GrowMakesRoomForTheCountPlusItsStep) {
  struct Case {
    int64_t needed, capacity;
  };
  for (const Case& c :
       std::vector<Case>{{1, 5}, {8, 12}, {9, 25}, {64, 80}, {65, 81}, {100, 125}}) {
    auto l = MakeList(dtInteger);
    l->Grow(c.needed);
    EXPECT_EQ(l->get_Capacity(), c.capacity) << c.needed;
    EXPECT_EQ(l->get_Count(), 0);
  }
}

// The step follows the requested count, not the old capacity: 9 gives 25, and 100, which no longer
// fits in 25, gives 100 + 25 = 125.
TEST(TypedListCapacity, SetCountBeyondTheCapacityGrowsByTheSameRule) {
  auto l = MakeList(dtFloat);
  l->SetCount(9);
  EXPECT_EQ(l->get_Capacity(), 25);
  l->SetCount(100);
  EXPECT_EQ(l->get_Capacity(), 125);
}

// Values cut off by a smaller count must not come back when the count grows over the same
// positions again.
TEST(TypedListCapacity, NewItemsReadAsZeroAfterShrinkingAndGrowingAgain) {
  auto ints = Integers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ints->SetCount(3);
  ints->SetCount(10);
  // Items 0 to 2 still read 1, 2, 3; items 3 to 9 read 0 where 4 to 10 stood before the cut.
  for (int64_t i = 0; i < 10; ++i) EXPECT_EQ(ints->AsInteger(i), i < 3 ? i + 1 : 0) << i;

  auto strs = Strings({"a", "b", "c", "d"});
  strs->SetCount(1);
  strs->SetCount(4);
  EXPECT_EQ(strs->AsString(0), "a");
  for (int64_t i = 1; i < 4; ++i) EXPECT_EQ(strs->AsString(i), "") << i;

  // The cut item owned a string. After regrowing, the position must hold a fresh Variant, whose
  // zero value is null, and not what is left of "x".
  auto vars = MakeList(dtVariant);
  vars->SetCount(2);
  vars->SetAsVariant(1, Variant(std::string("x")));
  vars->SetCount(1);
  vars->SetCount(2);
  EXPECT_TRUE(vars->IsNull(1));
}

// The count can't exceed the capacity, so reducing the capacity to 2 drops the last item, while
// the two before it stay readable.
TEST(TypedListCapacity, ShrinkingTheCapacityCutsTheCount) {
  auto l = Strings({"a", "b", "c"});
  l->SetCapacity(2);
  EXPECT_EQ(l->get_Count(), 2);
  EXPECT_EQ(l->AsString(1), "b");
}

TEST(TypedListIndexes, OutOfRangeRaisesTheItemsIndexError) {
  auto l = Integers({1, 2, 3});
  const std::string items = "Index value 3 of \"Items\" parameter is out of [0; 2] range";
  EXPECT_EQ(ErrorOf([&] { l->AsInteger(3); }), items);
  EXPECT_EQ(ErrorOf([&] { l->IsNull(3); }), items);
  EXPECT_EQ(ErrorOf([&] { l->SetAsInteger(3, 0); }), items);
  EXPECT_EQ(ErrorOf([&] { l->Delete(3); }), items);
  EXPECT_EQ(ErrorOf([&] { l->AsInteger(-1); }),
            "Index value -1 of \"Items\" parameter is out of [0; 2] range");
  // Insert accepts one index more than the other calls, the count itself, which is why its range
  // ends at 3 where reads, writes and Delete end at 2.
  EXPECT_EQ(ErrorOf([&] { l->Insert(4); }),
            "Index value 4 of \"Items\" parameter is out of [0; 3] range");
  // None of the rejected calls may have touched the list: the range check comes before any change.
  EXPECT_EQ(l->get_Count(), 3);
  // Inserting at the count appends.
  l->Insert(3);
  EXPECT_EQ(l->get_Count(), 4);
}

// Strings own memory, so the opened slot has to be a proper empty string of its own and not a
// leftover of "x", which has moved to index 1.
TEST(TypedListEdit, InsertMovesUpAndZeroesTheSlot) {
  auto l = Strings({"x", "y"});
  l->Insert(0);
  ASSERT_EQ(l->get_Count(), 3);
  EXPECT_EQ(l->AsString(0), "");
  EXPECT_EQ(l->AsString(1), "x");
  EXPECT_EQ(l->AsString(2), "y");
}

TEST(TypedListEdit, DeleteMovesDownAndKeepsTheLaterItemsValid) {
  auto l = Strings({"x", "y"});
  l->Delete(0);
  ASSERT_EQ(l->get_Count(), 1);
  EXPECT_EQ(l->AsString(0), "y");
  // Grows the list back over the position that "y" left when it moved down; it has to read as
  // empty, not as a second "y".
  l->SetCount(2);
  EXPECT_EQ(l->AsString(1), "");
}

// The Sorted flag travels with the items. Between different data types the call is a silent no-op,
// with neither conversion nor error, unlike SetItemFromList, which converts.
TEST(TypedListEdit, AssignCopiesOnlyFromTheSameDataType) {
  auto src = Integers({5, 7}, true);
  auto dst = Integers({1});
  dst->Assign(*src);
  ASSERT_EQ(dst->get_Count(), 2);
  EXPECT_EQ(dst->AsInteger(1), 7);
  EXPECT_TRUE(dst->get_Sorted());

  auto reals = Reals(dtFloat, {1.5});
  reals->Assign(*src);
  ASSERT_EQ(reals->get_Count(), 1);
  EXPECT_EQ(reals->AsFloat(0), 1.5);
}

TEST(TypedListNone, EveryItemIsNullAndNothingIsFound) {
  auto l = MakeList(dtNone);
  l->SetCount(3);
  EXPECT_TRUE(l->IsNull(2));
  EXPECT_EQ(l->AsInteger(2), 0);
  EXPECT_EQ(l->AsString(2), "");
  // Although items read as 0, they are null and equal no probe, so a real value answers -1. A null
  // probe answers -2 even here, where each item is null: null never matches null.
  EXPECT_EQ(l->IndexOfInt(0), -1);
  EXPECT_EQ(l->IndexOfVariant(Variant::Null()), -2);
  // 42 is a marker: a null item must report false and leave the caller's variable alone.
  int64_t v = 42;
  EXPECT_FALSE(l->GetValueAsInteger(0, v));
  EXPECT_EQ(v, 42);
}

// For a value that isn't there, the position is the number of smaller items. Probe 4 has 1 and 3
// below it, so it belongs at 2; probe 6 belongs at 3, one past the end.
TEST(TypedListSearch, SortedIntegersReportTheInsertionPosition) {
  auto l = Integers({1, 3, 5}, true);
  struct Case {
    int64_t probe;
    bool found;
    int64_t index;
  };
  for (const Case& c : std::vector<Case>{{0, false, 0},
                                         {1, true, 0},
                                         {2, false, 1},
                                         {3, true, 1},
                                         {4, false, 2},
                                         {5, true, 2},
                                         {6, false, 3}}) {
    // -9 is no possible answer, so an index that the call failed to set would show up.
    int64_t index = -9;
    EXPECT_EQ(l->FindInt(c.probe, index), c.found) << c.probe;
    EXPECT_EQ(index, c.index) << c.probe;
  }
}

// The first search builds the cached order, and each later write, Delete and Insert has to discard
// it. The items go from b, a, b to b, c, b, then c, b, and finally a, c, b; an order kept from an
// earlier stage would find values that are gone or answer shifted indexes.
TEST(TypedListSearch, UnsortedStringsFollowItemChanges) {
  auto l = Strings({"b", "a", "b"});
  EXPECT_EQ(l->IndexOfStr("a"), 1);
  l->SetAsString(1, "c");
  EXPECT_EQ(l->IndexOfStr("a"), -1);
  EXPECT_EQ(l->IndexOfStr("c"), 1);
  l->Delete(0);
  EXPECT_EQ(l->IndexOfStr("c"), 0);
  EXPECT_EQ(l->IndexOfStr("b"), 1);
  l->Insert(0);
  l->SetAsString(0, "a");
  EXPECT_EQ(l->IndexOfStr("a"), 0);
  EXPECT_EQ(l->IndexOfStr("b"), 2);
}

TEST(TypedListSearch, NullProbesAnswerMinusTwo) {
  auto strs = MakeList(dtString);
  // A real probe on an empty list is simply not found, -1. Only the probe being null makes the
  // answer -2, whatever the list holds.
  EXPECT_EQ(strs->IndexOfStr("x"), -1);
  EXPECT_EQ(strs->IndexOfVariant(Variant::Null()), -2);
  EXPECT_EQ(strs->IndexOfVariant(Variant()), -2);
  EXPECT_FALSE(strs->ExistsVariant(Variant::Null()));

  auto reals = Reals(dtFloat, {kNaN, 1.0});
  EXPECT_EQ(reals->IndexOfFloat(kNaN), -2);
  int64_t index = 0;
  EXPECT_FALSE(reals->FindFloat(kNaN, index));
  // A failed Find normally leaves an insertion position, but here it leaves -2. Code that inserts
  // at the returned index must first rule out a negative one.
  EXPECT_EQ(index, -2);

  // A NaN date is a value of the date list.
  auto dates = Reals(dtDateTime, {1.0, kNaN});
  EXPECT_EQ(dates->IndexOfDateTime(kNaN), 1);

  auto vars = MakeList(dtVariant);
  // The one item is itself null, and a null probe still doesn't find it.
  vars->SetCount(1);
  EXPECT_EQ(vars->IndexOfVariant(Variant::Null()), -2);
  auto other = MakeList(dtVariant);
  other->SetCount(1);
  EXPECT_EQ(vars->IndexOfItem(*other, 0), -2);
}

// NaN sits before every number and equals only NaN, in sorted and unsorted lists alike.
TEST(TypedListSearch, NaNHasTheTotalOrder) {
  auto unsorted = Reals(dtDateTime, {1.0, kNaN, 2.0});
  // A comparison that took "neither less nor greater" for equality would stop at the NaN and
  // answer 1; the right answer is 2.
  EXPECT_EQ(unsorted->IndexOfDateTime(2.0), 2);
  EXPECT_EQ(unsorted->IndexOfDateTime(kNaN), 1);
  EXPECT_EQ(unsorted->IndexOfDateTime(3.0), -1);

  // The binary search depends on NaN counting as smaller than the numbers. Probe 0.5 ends between
  // the NaN and 1.0, where nothing is equal, hence -1.
  auto sorted = Reals(dtDateTime, {kNaN, 1.0, 2.0, 3.0}, true);
  struct Case {
    double probe;
    int64_t index;
  };
  for (const Case& c : std::vector<Case>{{kNaN, 0}, {1.0, 1}, {2.0, 2}, {3.0, 3}, {0.5, -1}})
    EXPECT_EQ(sorted->IndexOfDateTime(c.probe), c.index) << c.probe;

  // A NaN item doesn't disturb the search for the numbers after it, even though a Float list can't
  // be asked for NaN itself.
  auto floats = Reals(dtFloat, {5.0, kNaN, 7.0});
  EXPECT_EQ(floats->IndexOfFloat(7.0), 2);

  // In ascending order the items are NaN, 1.0, 2.0, which are the indexes 1, 2, 0. The search runs
  // over that order and has to map its hit back, so 1.0 answers 2 and not its rank 1. A Variant
  // list does find NaN, unlike a Float list.
  auto vars = MakeList(dtVariant);
  vars->SetCount(3);
  vars->SetAsVariant(0, Variant(2.0));
  vars->SetAsVariant(1, Variant(kNaN));
  vars->SetAsVariant(2, Variant(1.0));
  EXPECT_EQ(vars->IndexOfVariant(Variant(1.0)), 2);
  EXPECT_EQ(vars->IndexOfVariant(Variant(kNaN)), 1);
  EXPECT_EQ(vars->IndexOfVariant(Variant(3.0)), -1);
}

// With settings strings compare by the locale's collation (a < B < C); without them, or for
// unique values under settings that ask for binary comparison, bytewise (B < C < a).
TEST(TypedListSearch, StringsCompareByCollationUnlessUniqueValuesAskForBytes) {
  TQZLocaleSettings collating;
  TQZLocaleSettings binary;
  binary.BinaryCmpUniqValues = true;
  struct Case {
    const TQZLocaleSettings* ls;
    bool forUniqueValues;
    int64_t positionOfC;
  };
  // The expected number is a rank in the search order, not an item index. With collation, "C"
  // follows both "a" and "B", so it is 2; bytewise only "B" precedes it, so it is 1. The binary
  // flag takes effect only together with forUniqueValues, as the third and fourth rows show.
  for (const Case& c : std::vector<Case>{{&collating, false, 2},
                                         {&collating, true, 2},
                                         {&binary, false, 2},
                                         {&binary, true, 1},
                                         {nullptr, false, 1}}) {
    Owned<TQZCustomTypedList> l(New<TQZStringTypedList>(c.ls, c.forUniqueValues));
    l->SetCount(2);
    l->SetAsString(0, "a");
    l->SetAsString(1, "B");
    int64_t index = -9;
    EXPECT_FALSE(l->FindStr("C", index));
    EXPECT_EQ(index, c.positionOfC) << c.forUniqueValues << " " << (c.ls == &binary);
    // A hit answers the item's own index, 1, under either order, and "b" never matches "B":
    // collation changes the order but doesn't make letters of different case equal.
    EXPECT_EQ(l->IndexOfStr("B"), 1);
    EXPECT_EQ(l->IndexOfStr("b"), -1);
  }
}

// The list keeps the address of the pointer and follows it when asked, so the settings may be
// supplied after construction. The pointer variable has to outlive the list; here it is declared
// first and therefore destroyed last.
TEST(TypedListSearch, SettingsReachedThroughARefFollowItsTarget) {
  TQZLocaleSettings collating;
  const TQZLocaleSettings* current = nullptr;
  Owned<TQZCustomTypedList> l(New<TQZStringTypedList>(&current, false));
  EXPECT_EQ(l->EffectiveSettings(), nullptr);
  current = &collating;
  EXPECT_EQ(l->EffectiveSettings(), &collating);
}

// The probe is converted, never the items. In an Integer list "20" is looked up as the number 20,
// while in a String list the number 20 is looked up as the text "20".
TEST(TypedListSearch, ProbesOfAnotherTypeAreConvertedToTheItemType) {
  auto ints = Integers({10, 20, 30});
  EXPECT_EQ(ints->IndexOfStr("20"), 1);
  EXPECT_EQ(ints->IndexOfFloat(30.0), 2);
  EXPECT_EQ(ints->IndexOfVariant(Variant(int64_t{10})), 0);
  // A probe that does not convert raises the conversion error.
  EXPECT_EQ(ErrorOf([&] { ints->IndexOfFloat(kNaN); }),
            "Overflow while converting variant of type (Double) into type (Int64)");
  auto strs = Strings({"10", "20"});
  EXPECT_EQ(strs->IndexOfInt(20), 1);
  // Item 0 of the Integer list is 10 and becomes the text "10", found at 0. Item 2 is 30, which
  // converts but has no equal, so the answer is -1.
  EXPECT_EQ(strs->IndexOfItem(*ints, 0), 0);
  EXPECT_EQ(strs->IndexOfItem(*ints, 2), -1);
  EXPECT_TRUE(ints->ExistsItem(*strs, 1));
}

// A nil value and a value holding null are the same null probe. Each temporary object lives until
// the end of its full expression, so the raw pointer from get() stays valid during the search.
TEST(TypedListSearch, ValueProbes) {
  auto ints = Integers({10, 20});
  EXPECT_EQ(ints->IndexOfValue(Make<testing::TVariantValue>(Variant(std::string("20"))).get()), 1);
  EXPECT_EQ(ints->IndexOfValue(Make<testing::TVariantValue>(Variant(int64_t{30})).get()), -1);
  EXPECT_EQ(ints->IndexOfValue(Make<testing::TVariantValue>(Variant::Null()).get()), -2);
  EXPECT_EQ(ints->IndexOfValue(nullptr), -2);
  EXPECT_TRUE(ints->ExistsValue(Make<testing::TVariantValue>(Variant(10.0)).get()));
}

TEST(TypedListValues, ReadsConvertTheItem) {
  auto ints = Integers({0, 7});
  EXPECT_FALSE(ints->AsBoolean(0));
  EXPECT_TRUE(ints->AsBoolean(1));
  EXPECT_EQ(ints->AsFloat(1), 7.0);
  EXPECT_EQ(ints->AsString(1), "7");
  EXPECT_EQ(ints->AsVariant(1), Variant(int64_t{7}));

  auto bools = MakeList(dtBoolean);
  bools->SetCount(2);
  // Any nonzero number is stored as true, so the 5 reads back as 1.
  bools->SetAsInteger(1, 5);
  EXPECT_EQ(bools->AsInteger(0), 0);
  EXPECT_EQ(bools->AsInteger(1), 1);
  // A fresh Boolean item is false, which is a value, not null.
  EXPECT_FALSE(bools->IsNull(0));

  auto strs = Strings({"12"});
  EXPECT_EQ(strs->AsInteger(0), 12);
  std::string s;
  EXPECT_TRUE(strs->GetValueAsString(0, s));
  EXPECT_EQ(s, "12");
}

// The conversion has to succeed before the slot is written, so after either error the item is
// still 4.
TEST(TypedListValues, AFailedConversionLeavesTheItem) {
  auto ints = Integers({4});
  EXPECT_NE(ErrorOf([&] { ints->SetAsString(0, "abc"); }), testing::kNoError);
  EXPECT_EQ(ints->AsInteger(0), 4);
  EXPECT_NE(ErrorOf([&] { ints->SetAsFloat(0, kNaN); }), testing::kNoError);
  EXPECT_EQ(ints->AsInteger(0), 4);
}

TEST(TypedListValues, ItemsCopyBetweenLists) {
  auto a = Strings({"p", "q"});
  auto b = Strings({"", ""});
  b->SetItemFromList(0, *a, 1);
  EXPECT_EQ(b->AsString(0), "q");
  // The lists differ in data type, so the text "42" is converted on the way and arrives as the
  // number 42.
  auto ints = Integers({0});
  auto nums = Strings({"42"});
  ints->SetItemFromList(0, *nums, 0);
  EXPECT_EQ(ints->AsInteger(0), 42);
}

// Saves src and loads the image into a fresh list of the same data type.
Owned<TQZCustomTypedList> RoundTrip(const TQZCustomTypedList& src) {
  Ref<IQZConfigSchemeType> type = TQZCustomTypedList::ConfigSchemeType(src.get_DataType());
  // The document needs a scheme that knows a root element "List" of the list's own configuration
  // type before anything can be added under that name.
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
  src.SaveConfig(root.get());
  // The same element is read through its reader interface, so no bytes are written or parsed here;
  // the stored file forms are covered separately.
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  // The stored count and the number of item elements must agree, because a load refuses a list in
  // which they differ.
  EXPECT_EQ(reader->ReadNativeInt("Count"), src.get_Count());
  EXPECT_EQ(reader->get_Elements()->get_Count(), src.get_Count());
  auto loaded = MakeList(src.get_DataType());
  loaded->SetCount(7);  // loading replaces what was there
  loaded->LoadConfig(reader.get());
  return loaded;
}

TEST(TypedListConfig, SaveAndLoadKeepItemsOrderAndSorted) {
  // The values are deliberately not ascending though flagged as sorted: it shows that order and
  // flag are carried over as they are and that loading sorts nothing. The list is only read by
  // index, as a binary search over it would be meaningless.
  auto ints = RoundTrip(*Integers({3, -1, 9}, true));
  ASSERT_EQ(ints->get_Count(), 3);
  EXPECT_TRUE(ints->get_Sorted());
  EXPECT_EQ(ints->AsInteger(0), 3);
  EXPECT_EQ(ints->AsInteger(1), -1);
  EXPECT_EQ(ints->AsInteger(2), 9);

  auto strs = RoundTrip(*Strings({"b", "", "a"}));
  ASSERT_EQ(strs->get_Count(), 3);
  EXPECT_FALSE(strs->get_Sorted());
  EXPECT_EQ(strs->AsString(0), "b");
  EXPECT_EQ(strs->AsString(1), "");
  EXPECT_EQ(strs->IndexOfStr("a"), 2);

  // Item 1 is never written and stays null. It must still take its place in the stored list, or
  // "x" would move from index 2 to 1.
  auto vars = MakeList(dtVariant);
  vars->SetCount(3);
  vars->SetAsVariant(0, Variant(2.5));
  vars->SetAsVariant(2, Variant(std::string("x")));
  auto loadedVars = RoundTrip(*vars);
  ASSERT_EQ(loadedVars->get_Count(), 3);
  EXPECT_EQ(loadedVars->AsFloat(0), 2.5);
  EXPECT_TRUE(loadedVars->IsNull(1));
  EXPECT_EQ(loadedVars->AsString(2), "x");

  // None items have no value to store, yet their number has to survive.
  auto none = MakeList(dtNone);
  none->SetCount(2);
  EXPECT_EQ(RoundTrip(*none)->get_Count(), 2);

  EXPECT_EQ(RoundTrip(*MakeList(dtFloat))->get_Count(), 0);
}

// The items of a Variant list read back with their own type and value from every stored form:
// XML (the form of the configuration files and package parts) as well as binary.
TEST(TypedListConfig, VariantItemsKeepTheirTypeInEveryStoredForm) {
  // The strings that look like a number or a Boolean are the delicate ones: in a text form "42"
  // and 42 look alike unless the type is stored too. The markup characters and the line break test
  // escaping, and 9000000000 doesn't fit in 32 bits.
  const std::vector<std::pair<const char*, Variant>> items = {
      {"Null", Variant::Null()},
      {"Empty", Variant()},
      {"Integer", Variant(int32_t{-7})},
      {"Int64", Variant(int64_t{9000000000})},
      {"Double", Variant(2.5)},
      {"NaN", Variant(kNaN)},
      {"Date", Variant::Date(45000.25)},
      {"Boolean", Variant(true)},
      {"String", Variant("x")},
      {"empty String", Variant("")},
      {"String of an integer", Variant("42")},
      {"String of a float", Variant("2.5")},
      {"String of a Boolean", Variant("false")},
      {"String with XML-special characters", Variant("<a href=\"x&y\">'</a>")},
      {"String with a line break", Variant("a\n\tb")},
  };
  auto list = MakeList(dtVariant);
  list->SetCount(static_cast<int64_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i)
    list->SetAsVariant(static_cast<int64_t>(i), items[i].second);
  Ref<IQZConfigSchemeType> type = TQZCustomTypedList::ConfigSchemeType(dtVariant);
  for (const testing::TConfigForm& form : testing::kConfigForms) {
    SCOPED_TRACE(form.Ext);
    Ref<IQZConfig> written = CreateConfig(CreateScheme("List", type.get()).get());
    list->SaveConfig(written->get_Elements()->Add("List", nullptr).get());
    // Each form goes through real bytes and a second document, so nothing can be carried over in
    // memory from the written one.
    const std::string bytes = form.Write(written.get());
    Ref<IQZConfig> read = CreateConfig(CreateScheme("List", type.get()).get());
    form.Read(read.get(), bytes);
    auto loaded = MakeList(dtVariant);
    loaded->LoadConfig(read->get_Elements()->FindWriter("List").As<IQZConfigReaderElement>().get());
    ASSERT_EQ(loaded->get_Count(), list->get_Count());
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(items[i].first);
      const Variant expected = items[i].second;
      const Variant actual = loaded->AsVariant(static_cast<int64_t>(i));
      // The type is compared before the value, because the later comparison is by text and would
      // accept the string "42" for the integer 42.
      ASSERT_EQ(VarTypeAsText(actual.VarType()), VarTypeAsText(expected.VarType()));
      // Null and Empty have no value beyond their type, so the type check is enough for them.
      if (expected.IsNullOrEmpty()) continue;
      // NaN is unequal to itself, so it is recognized by isnan and not by comparison.
      if (expected.VarType() == varDouble && std::isnan(expected.RawDouble()))
        EXPECT_TRUE(std::isnan(actual.RawDouble()));
      else
        EXPECT_EQ(VarToStr(actual), VarToStr(expected));
    }
  }
}

// A stored "Count" is the number of items written: one that disagrees with the items stored is
// an error naming it, and the list keeps what it held; room is taken for the items read, never
// for a count that claims more (the largest Int64 must not overflow the growth).
TEST(TypedListConfig, AStoredCountThatDisagreesWithTheItemsIsRefused) {
  struct Case {
    TQZDataType DataType;
    int64_t Count;
    int64_t Items;
  };
  // The counts are wrong in each direction: too high, too low and negative. Those at or near the
  // Int64 limit would overflow if a growth step were added to them.
  const std::vector<Case> cases = {
      {dtInteger, 5, 2},
      {dtInteger, 1, 3},
      {dtInteger, -1, 0},
      {dtInteger, std::numeric_limits<int64_t>::max(), 1},
      {dtString, std::numeric_limits<int64_t>::max() - 3, 0},
      {dtVariant, 100000000, 1},
      {dtNone, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.DataType)) + ": " + std::to_string(c.Count) + " of " +
                 std::to_string(c.Items));
    auto stored = MakeList(c.DataType);
    stored->SetCount(c.Items);
    for (int64_t i = 0; i < c.Items && c.DataType != dtNone; ++i) stored->SetAsInteger(i, i + 10);
    Ref<IQZConfigSchemeType> type = TQZCustomTypedList::ConfigSchemeType(c.DataType);
    Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", type.get()).get());
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
    stored->SaveConfig(root.get());
    // Replaces the correct count that SaveConfig has just stored, leaving the item elements
    // untouched.
    root->WriteNativeInt("Count", c.Count);

    auto loaded = MakeList(c.DataType);
    // One item with the value 42 marks the list's old state, so a partial load would show in the
    // count or the value.
    loaded->SetCount(1);
    if (c.DataType != dtNone) loaded->SetAsInteger(0, 42);
    EXPECT_EQ(ErrorOf([&] { loaded->LoadConfig(root.As<IQZConfigReaderElement>().get()); }),
              "The stored \"Count\" value " + std::to_string(c.Count) + " differs from the " +
                  std::to_string(c.Items) + " items stored");
    ASSERT_EQ(loaded->get_Count(), 1);
    if (c.DataType != dtNone) {
      EXPECT_EQ(loaded->AsInteger(0), 42);
    }
    // The bound is the capacity the growth rule gives for 9 items, ample for these few. Reserving
    // for a claimed 100000000 would exceed it by far.
    EXPECT_LE(loaded->get_Capacity(), 25);
  }
}

// A failed item leaves the list as it was.
TEST(TypedListConfig, AnItemThatDoesNotLoadKeepsTheItems) {
  Ref<IQZConfigSchemeType> type = TQZCustomTypedList::ConfigSchemeType(dtString);
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
  // Two strings that are no numbers are stored and then offered to an Integer list of three items.
  // Both the count of 3 and the final 9 must remain, so the list can't be emptied or overwritten
  // before the whole load has succeeded.
  Strings({"a", "b"})->SaveConfig(root.get());
  auto ints = Integers({7, 8, 9});
  EXPECT_NE(ErrorOf([&] { ints->LoadConfig(root.As<IQZConfigReaderElement>().get()); }), "");
  ASSERT_EQ(ints->get_Count(), 3);
  EXPECT_EQ(ints->AsInteger(2), 9);
}

// The list is a value list for anyone who holds it as IQZValues / IQZValuesEx, and persists as
// IQZConfigPersistEx; its owner still ends it with Free, after which the interfaces read an empty
// list.
TEST(TypedListInterfaces, TheListAnswersTheValueInterfaces) {
  auto ints = Integers({5, 1, 5});
  Ref<IQZValuesEx> values;
  ASSERT_EQ(ints->QueryInterface(IQZValuesEx::IID, values.put_void()), S_OK);
  Ref<IQZValues> plain = values.As<IQZValues>();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_Count(), 3);
  EXPECT_EQ(plain->get_DataType(), dtInteger);
  EXPECT_EQ(plain->AsString(1), "1");
  EXPECT_FALSE(plain->IsNull(1));
  double real = 0;
  EXPECT_TRUE(plain->GetValueAsFloat(2, real));
  EXPECT_EQ(real, 5.0);
  // 5 occurs at 0 and 2, and the search answers the first.
  EXPECT_EQ(values->IndexOfInt(5), 0);
  EXPECT_EQ(values->IndexOfStr("1"), 1);
  EXPECT_EQ(values->IndexOfVariant(Variant()), -2);
  EXPECT_FALSE(values->ExistsFloat(2.5));

  // Items of other value lists are probes: a null item (or no list) is the null probe.
  auto vars = MakeList(dtVariant);
  vars->SetCount(2);
  vars->SetAsVariant(0, Variant("1"));
  // Another list serves as the source of probes through its interface alone. Its text "1" is
  // converted to the Integer list's type and found at index 1; its second item was never set and
  // so is null.
  Ref<IQZValues> other(static_cast<IQZValues*>(vars.get()));
  EXPECT_EQ(values->IndexOfItem(other.get(), 0), 1);
  EXPECT_TRUE(values->ExistsItem(other.get(), 0));
  EXPECT_EQ(values->IndexOfItem(other.get(), 1), -2);
  EXPECT_EQ(values->IndexOfItem(nullptr, 0), -2);
  EXPECT_EQ(ErrorOf([&] { plain->AsInteger(3); }),
            "Index value 3 of \"Items\" parameter is out of [0; 2] range");

  // Saved and loaded as any persistent object of the configuration.
  Ref<IQZConfigPersistEx> persist = values.As<IQZConfigPersistEx>();
  ASSERT_TRUE(persist);
  EXPECT_EQ(persist->get_SchemeType()->get_Name(), "TQZIntegerTypedList");
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", persist->get_SchemeType().get()).get());
  // Writing and reading use nothing but the persistence interface, so the document needs no
  // knowledge of the list class.
  doc->WriteObjectEx("List", persist.get());
  auto loaded = MakeList(dtInteger);
  Ref<IQZConfigPersistEx> into;
  ASSERT_EQ(loaded->QueryInterface(IQZConfigPersistEx::IID, into.put_void()), S_OK);
  doc->ReadObject("List", into.get());
  ASSERT_EQ(loaded->get_Count(), 3);
  EXPECT_EQ(loaded->AsInteger(2), 5);

  // This has to come last, since it ends the list while interface references are still held. Those
  // references keep the object itself alive, so the next call is valid and sees a count of 0.
  ints.reset();
  EXPECT_EQ(plain->get_Count(), 0);
}

// An item's text under a display format, as the views show a value of its type, with the list's
// settings.
TEST(TypedListValues, FormatItemShowsTheItemUnderADisplayFormat) {
  // The separators are swapped against the usual English ones so that text made without the list's
  // settings would differ.
  TQZLocaleSettings ls;
  ls.FormatSettings.DecimalSeparator = ',';
  ls.FormatSettings.ThousandSeparator = '.';
  ls.FormatSettings.TrueStrings = {"Ja"};
  ls.FormatSettings.FalseStrings = {"Nein"};
  struct Case {
    TQZDataType DataType;
    Variant Item;
    const char* Format;
    bool Found;
    const char* Text;
  };
  // In a format the comma and the point are placeholders, and the settings supply the characters
  // shown: 1234.5 becomes "1.234,50". The fraction .5 of a date is noon, hence 12:00. A numeric
  // format leaves a string as it is, and a Variant item is shown by the type of its content.
  const std::vector<Case> cases = {
      {dtFloat, Variant(1234.5), "#,##0.00", true, "1.234,50"},
      {dtFloat, Variant(1.0 / 3), "", true, "0,3333333333"},
      {dtInteger, Variant(int64_t{1234567}), "#,##0", true, "1.234.567"},
      {dtInteger, Variant(int64_t{-5}), "", true, "-5"},
      {dtDateTime, Variant::Date(45000.5), "yyyy-mm-dd hh:nn", true, "2023-03-15 12:00"},
      {dtBoolean, Variant(true), "", true, "Ja"},
      {dtString, Variant("text"), "0.00", true, "text"},
      {dtVariant, Variant(2.5), "", true, "2,5"},
      {dtVariant, Variant(), "", false, ""},
      {dtNone, Variant(), "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.DataType)) + " " + c.Format);
    // The list refers to ls by pointer, so ls must live longer; it is declared outside the loop.
    Owned<TQZCustomTypedList> list(NewTypedList(c.DataType, &ls));
    list->SetCount(1);
    // Rows without a value need no write, since a new None or Variant item is already null.
    if (!c.Item.IsNullOrEmpty()) list->SetAsVariant(0, c.Item);
    // The old text must be gone even when the item is null and the call answers false.
    std::string text = "stale";
    EXPECT_EQ(list->FormatItem(text, 0, c.Format), c.Found);
    EXPECT_EQ(text, c.Text);
  }
  // A bad index raises an error instead of answering false, which is reserved for a null item.
  auto ints = Integers({1});
  std::string text;
  EXPECT_EQ(ErrorOf([&] { ints->FormatItem(text, 1, ""); }),
            "Index value 1 of \"Items\" parameter is out of [0; 0] range");
}

}  // namespace
}  // namespace qz
