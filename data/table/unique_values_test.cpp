/*
 * Checks the editable list of unique values and the builders that fill such lists, comparing the
 * resulting items, the answered indexes and the notifications sent. Much of it runs through a
 * small recorder that owns a list and stores the notifications of its change handler, so a test
 * clears the record after its setup and then compares what one operation sent. Two index
 * conventions run through the expectations: a null counted as a value takes index 0 and shifts the
 * values by one, while a null not counted answers -2, and -1 means not found. Later tests attach
 * extensions through a behaviors owner, which must be registered before the list builds them, and
 * pass lists through configuration documents. The builder tests follow one order of calls: begin,
 * add, inspect the nodes, finish, end.
 */
#include "data/table/unique_values.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "core/text/locale_settings.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/table/sys_heap.h"
#include "data/table/testing/test_values.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TVariantValue;

// NaN compares unequal to itself, so the tests look for it with std::isnan or by its index, not
// with EXPECT_EQ on the value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One call of the change handler. Besides plain indexes, the tests expect -1 with uvcReset for a
// change of the whole list and -2 for a null that is not counted as a value.
struct TEvent {
  int64_t Index;
  int32_t Action;
  // Lets whole vectors of events be compared in one EXPECT_EQ, which checks their number and order
  // too.
  bool operator==(const TEvent&) const = default;
  friend void PrintTo(const TEvent& e, std::ostream* os) {
    *os << "(" << e.Index << ", " << e.Action << ")";
  }
};

// An editable list of one data type that records its change notifications.
struct TRecordingList {
  Ref<TQZEditableUniqueValues> List = Make<TQZEditableUniqueValues>();
  std::vector<TEvent> Events;

  // The null mode is set while the list is still empty, because a list that holds a null refuses
  // to change it. The handler comes last, so nothing done during the setup can land in Events.
  explicit TRecordingList(TQZDataType dt, bool nullAsValue = true) {
    List->SetNullAsValue(nullAsValue);
    List->SetDataType(dt, true);
    // The handler captures the address of this object, so a recorder must stay where it was
    // constructed: a copy would share the list while the handler kept writing to the first
    // object's Events.
    List->SetOnChange([this](TQZUniqueValues* sender, int64_t index, int32_t action) {
      EXPECT_EQ(sender, List.get());
      Events.push_back({index, action});
    });
  }
  // Gives two ways in: l->Method() goes to the list, while l.Events and l.List are the recorder's
  // own members.
  TQZEditableUniqueValues* operator->() const { return List.get(); }
};

// The items as text, the null as "(null)".
std::vector<std::string> Items(TQZUniqueValues& l) {
  std::vector<std::string> r;
  for (int64_t i = 0; i < l.get_Count(); ++i)
    r.push_back(l.IsNull(i) ? "(null)" : VarToStr(l.AsVariant(i)));
  return r;
}

// Integer counterpart of the text form: a null becomes -999, so a test reading its items this way
// must not use -999 as a real value.
std::vector<int64_t> Ints(TQZUniqueValues& l) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < l.get_Count(); ++i) r.push_back(l.IsNull(i) ? -999 : l.AsInteger(i));
  return r;
}

// Adding 3, 1, 2 and a null gives null, 1, 2, 3. The count includes the null (4) and the value
// count leaves it out (3), so here each value's index is one more than its place among the values.
TEST(UniqueValuesIndexes, NullCountedAsValueTakesIndexZero) {
  TRecordingList l(dtInteger);
  for (int64_t v : {3, 1, 2}) l->AddVariant(Variant(v));
  EXPECT_EQ(l->AddVariant(Variant::Null()), 0);
  EXPECT_EQ(l->get_Count(), 4);
  EXPECT_EQ(l->get_ValueCount(), 3);
  EXPECT_EQ(Ints(*l.List), (std::vector<int64_t>{-999, 1, 2, 3}));
  struct Case {
    Variant probe;
    int64_t index;
  };
  // The last probe, 7, is absent and must answer -1, although the null before the values shifts
  // the indexes of found values by one.
  for (const Case& c : std::vector<Case>{{Variant::Null(), 0},
                                         {Variant(int64_t{1}), 1},
                                         {Variant(int64_t{2}), 2},
                                         {Variant(int64_t{3}), 3},
                                         {Variant(int64_t{7}), -1}}) {
    EXPECT_EQ(l->IndexOfVariant(c.probe), c.index) << VarToStr(c.probe);
  }
  EXPECT_EQ(l->IndexOfInt(3), 3);
  EXPECT_EQ(l->IndexOfInt(0), -1);
  // Probes of another type are matched against the integers: 2.0 finds 2 at index 2 and the text
  // "1" finds 1 at index 1.
  EXPECT_EQ(l->IndexOfFloat(2.0), 2);
  EXPECT_EQ(l->IndexOfStr("1"), 1);
  EXPECT_TRUE(l->ExistsVariant(Variant::Null()));

  // The reads at the null index.
  EXPECT_TRUE(l->IsNull(0));
  EXPECT_TRUE(l->AsVariant(0).IsNull());
  // The typed reads do not raise on a null but give the zero of their type. A caller that must
  // tell a null from a real 0 has to ask IsNull or use GetValueAsInteger.
  EXPECT_FALSE(l->AsBoolean(0));
  EXPECT_EQ(l->AsInteger(0), 0);
  EXPECT_EQ(l->AsFloat(0), 0.0);
  EXPECT_EQ(l->AsDateTime(0), 0.0);
  EXPECT_EQ(l->AsString(0), "");
  // GetValueAsInteger reports through its result whether there was a value: false at the null,
  // true at index 3, where v becomes 3.
  int64_t v = 42;
  EXPECT_FALSE(l->GetValueAsInteger(0, v));
  EXPECT_TRUE(l->GetValueAsInteger(3, v));
  EXPECT_EQ(v, 3);
}

// A null that is not counted stays outside the indexes: -2 says it is present, which differs from
// -1 for not found. Both counts therefore stay at 3, and code testing for presence must not treat
// all negative answers alike.
TEST(UniqueValuesIndexes, NullNotCountedAnswersMinusTwo) {
  TRecordingList l(dtInteger, false);
  for (int64_t v : {3, 1, 2}) l->AddVariant(Variant(v));
  EXPECT_EQ(l->AddVariant(Variant::Null()), -2);
  EXPECT_EQ(l->get_Count(), 3);
  EXPECT_EQ(l->get_ValueCount(), 3);
  EXPECT_TRUE(l->get_NullExists());
  EXPECT_EQ(l->IndexOfVariant(Variant::Null()), -2);
  EXPECT_TRUE(l->ExistsVariant(Variant::Null()));
  // Index 0 belongs to the first value, 1, since no place is reserved for the null.
  EXPECT_FALSE(l->IsNull(0));
  EXPECT_EQ(l->AsInteger(0), 1);
  EXPECT_EQ(l->IndexOfInt(1), 0);

  // Without a null the null probe is not found.
  TRecordingList empty(dtInteger, false);
  EXPECT_EQ(empty->IndexOfVariant(Variant::Null()), -1);
  EXPECT_FALSE(empty->ExistsVariant(Variant::Null()));
  // The list is still empty after the two probes, so looking for a null does not add one.
  EXPECT_TRUE(empty->get_IsEmpty());
}

TEST(UniqueValuesIndexes, IndexOutsideRaisesTheIndexError) {
  TRecordingList l(dtInteger);
  for (int64_t v : {1, 2, 3}) l->AddVariant(Variant(v));
  // The range in the message comes from the current count: three values give [0; 2]. The text
  // names no method, so the same string serves the read, the null test and the deletion.
  const std::string err = "Index value 3 of \"Index\" parameter is out of [0; 2] range";
  EXPECT_EQ(ErrorOf([&] { l->AsInteger(3); }), err);
  EXPECT_EQ(ErrorOf([&] { l->IsNull(3); }), err);
  EXPECT_EQ(ErrorOf([&] { l->Delete(3); }), err);
  EXPECT_EQ(ErrorOf([&] { l->AsVariant(-1); }),
            "Index value -1 of \"Index\" parameter is out of [0; 2] range");
  // The refused Delete must leave all three values in place.
  EXPECT_EQ(l->get_Count(), 3);
}

// The answered index is the place after the insert: "b" goes to 0, then "a" goes in front of it at
// 0, so adding "b" again answers 1. The flag separates a new value from a found one, which the
// index alone cannot do.
TEST(UniqueValuesChanges, AddingAnExistingValueAnswersItsIndexWithoutChange) {
  TRecordingList l(dtString);
  // Starts as true so that the first call has to write false itself.
  bool existed = true;
  EXPECT_EQ(l->AddVariantEx(Variant(std::string("b")), existed), 0);
  EXPECT_FALSE(existed);
  EXPECT_EQ(l->AddVariantEx(Variant(std::string("a")), existed), 0);
  EXPECT_FALSE(existed);
  EXPECT_EQ(l->AddVariantEx(Variant(std::string("b")), existed), 1);
  EXPECT_TRUE(existed);
  // The same lookup with the value read from a value object instead of a variant. The temporary
  // object lives until the end of the full expression, which covers the call.
  EXPECT_EQ(l->AddValueEx(Make<TVariantValue>(Variant(std::string("a"))).get(), existed), 0);
  EXPECT_TRUE(existed);
  // Four adds leave two events, because finding an existing value is not a change.
  EXPECT_EQ(l.Events, (std::vector<TEvent>{{0, uvcAdded}, {0, uvcAdded}}));
}

// The steps run on one list in order, so the expected items of a step are the starting state of
// the next; inserting or moving a step changes the expectations after it. Note the removal of 5:
// with the null counted its list index is 2, yet the event carries 1, its place among the values
// alone. The null's own removal carries 0.
TEST(UniqueValuesChanges, EachChangeNotifiesItsIndexAndAction) {
  TRecordingList l(dtInteger);
  struct Step {
    const char* what;
    // Takes the bare list, so a step can also check the answer of the call it makes.
    std::function<void(TQZEditableUniqueValues&)> run;
    std::vector<int64_t> items;  // -999: the null
    std::vector<TEvent> events;
  };
  const std::vector<Step> steps = {
      {"add 5", [](auto& u) { u.AddVariant(Variant(int64_t{5})); }, {5}, {{0, uvcAdded}}},
      {"add 2", [](auto& u) { u.AddVariant(Variant(int64_t{2})); }, {2, 5}, {{0, uvcAdded}}},
      {"add null", [](auto& u) { u.AddVariant(Variant::Null()); }, {-999, 2, 5}, {{0, uvcAdded}}},
      {"add 9",
       [](auto& u) { u.AddVariant(Variant(int64_t{9})); },
       {-999, 2, 5, 9},
       {{3, uvcAdded}}},
      // Removal reports the list position of the value.
      {"remove 5",
       [](auto& u) { u.RemoveVariant(Variant(int64_t{5})); },
       {-999, 2, 9},
       {{1, uvcRemoved}}},
      {"remove absent",
       [](auto& u) { EXPECT_EQ(u.RemoveVariant(Variant(int64_t{7})), -1); },
       {-999, 2, 9},
       {}},
      // A replace fires nothing.
      {"replace 2 by 4",
       [](auto& u) { EXPECT_EQ(u.ReplaceVariant(Variant(int64_t{2}), Variant(int64_t{4})), 1); },
       {-999, 4, 9},
       {}},
      {"replace absent",
       [](auto& u) { EXPECT_EQ(u.ReplaceVariant(Variant(int64_t{2}), Variant(int64_t{8})), -1); },
       {-999, 4, 9},
       {}},
      {"delete the null", [](auto& u) { u.Delete(0); }, {4, 9}, {{0, uvcRemoved}}},
      {"delete 9", [](auto& u) { u.Delete(1); }, {4}, {{1, uvcRemoved}}},
      {"clear", [](auto& u) { u.Clear(); }, {}, {}},
  };
  for (const Step& s : steps) {
    // Cleared before each step, so that the comparison below sees the events of that step alone.
    l.Events.clear();
    s.run(*l.List);
    EXPECT_EQ(Ints(*l.List), s.items) << s.what;
    EXPECT_EQ(l.Events, s.events) << s.what;
  }
}

TEST(UniqueValuesChanges, RecordsAndItemsOfOtherValuesAddAndFind) {
  // A float list is given an integer record, so both the add and the search have to convert 2 to
  // 2.0.
  TRecordingList l(dtFloat);
  TQZTypedRecord r;
  r.DataType = dtInteger;
  r.AsInteger = 2;
  bool existed = true;
  // The second argument says whether the record stands for a null. When it is true the value 2
  // inside the record plays no part, as the same r is used below to add and find the null.
  EXPECT_EQ(l->AddValueRecord(r, false, existed, true), 0);
  EXPECT_FALSE(existed);
  EXPECT_EQ(l->IndexOfRecord(r, false), 0);
  // Asking for the null before it was added answers -1, even though r still holds the stored value
  // 2.
  EXPECT_EQ(l->IndexOfRecord(r, true), -1);
  EXPECT_EQ(l->AddValueRecord(r, true, existed, true), 0);  // the null
  EXPECT_EQ(l->IndexOfRecord(r, true), 0);
  // The null has taken index 0, which moves 2.0 from 0 to 1.
  EXPECT_EQ(l->IndexOfFloat(2.0), 1);

  // The second list holds a null at index 0 and "0.5" at index 1. The item calls below take an
  // index in that list and answer an index in this one, converting the text to a float on the way.
  TRecordingList other(dtString);
  other->AddVariant(Variant("0.5"));
  other->AddVariant(Variant::Null());
  EXPECT_EQ(l->AddValuesItem(other->UniqueValuesIntf(), 1), 1);  // "0.5" after the null
  EXPECT_EQ(l->IndexOfItem(other->UniqueValuesIntf(), 1), 1);
  EXPECT_EQ(l->IndexOfItem(other->UniqueValuesIntf(), 0), 0);  // the other's null
  EXPECT_TRUE(l->ExistsItem(other->UniqueValuesIntf(), 0));
  EXPECT_EQ(Items(*l.List), (std::vector<std::string>{"(null)", "0.5", "2"}));
}

TEST(UniqueValuesChanges, RemovingAValueKeepsTheNullInPlace) {
  TRecordingList l(dtInteger);
  l->AddVariant(Variant::Null());
  l->AddVariant(Variant(int64_t{4}));
  // Found values are shifted by one for the null. A not-found -1 shifted the same way would become
  // 0, the index of the null, so removing the absent 5 must keep answering -1 and leave the null
  // alone.
  EXPECT_EQ(l->IndexOfInt(5), -1);
  EXPECT_EQ(l->RemoveVariant(Variant(int64_t{5})), -1);
  EXPECT_TRUE(l->get_NullExists());
  EXPECT_EQ(Ints(*l.List), (std::vector<int64_t>{-999, 4}));
}

TEST(UniqueValuesChanges, NullNotCountedIsRemovedByItsProbe) {
  TRecordingList l(dtInteger, false);
  l->AddVariant(Variant(int64_t{4}));
  l->AddVariant(Variant::Null());
  l.Events.clear();
  // A nil value object stands for the null. Both the answer and the event carry -2, since the null
  // has no place among the indexes.
  EXPECT_EQ(l->RemoveValue(nullptr), -2);
  EXPECT_FALSE(l->get_NullExists());
  EXPECT_EQ(l.Events, (std::vector<TEvent>{{-2, uvcRemoved}}));
  // Replacing the null puts the new value in.
  l->AddVariant(Variant::Null());
  // Starts at 0, an index the call must overwrite with -2, so a value left untouched would show.
  int64_t oldIndex = 0;
  // The result is the place of the new value: 1 goes before 4, so it is 0. The place of the
  // replaced null comes back separately in oldIndex.
  EXPECT_EQ(l->ReplaceVariantEx(Variant::Null(), Variant(int64_t{1}), oldIndex), 0);
  EXPECT_EQ(oldIndex, -2);
  EXPECT_FALSE(l->get_NullExists());
  EXPECT_EQ(Ints(*l.List), (std::vector<int64_t>{1, 4}));
}

// Three ways to bring in a null meet the same refusal: a null variant, a nil value object and a
// replacement by an empty variant. The refused replacement must not have removed the old value 1
// first.
TEST(UniqueValuesChanges, NullsCanBeForbidden) {
  TRecordingList l(dtInteger, false);
  l->SetAllowNulls(false);
  l->AddVariant(Variant(int64_t{1}));
  const std::string err = "Addition of the null values to the unique values list is forbidden";
  EXPECT_EQ(ErrorOf([&] { l->AddVariant(Variant::Null()); }), err);
  EXPECT_EQ(ErrorOf([&] { l->AddValue(nullptr); }), err);
  EXPECT_EQ(ErrorOf([&] { l->ReplaceVariant(Variant(int64_t{1}), Variant()); }), err);
  EXPECT_EQ(Ints(*l.List), (std::vector<int64_t>{1}));
  EXPECT_FALSE(l->get_NullExists());
}

TEST(UniqueValuesChanges, NullAsValueChangesOnlyWithoutANull) {
  TRecordingList l(dtInteger, false);
  l->SetAllowNulls(false);
  l->SetNullAsValue(true);  // allowed on an empty list; allows nulls again
  EXPECT_TRUE(l->get_NullAsValue());
  EXPECT_TRUE(l->get_AllowNulls());
  l->AddVariant(Variant::Null());
  // Changing the mode with a null present would move that null from index 0 to -2 and shift the
  // other indexes down by one, so the list raises and keeps its mode.
  EXPECT_EQ(ErrorOf([&] { l->SetNullAsValue(false); }),
            "NullAsValue parameter value of a non-empty list of unique values cannot be changed");
  EXPECT_TRUE(l->get_NullAsValue());
  l->SetNullAsValue(true);  // no change: no error
}

// The result is true when none of the given values was there before. Adding 2 and 3 to a list of 1
// and 3 answers false because of the 3, but the 2 still goes in, as the final 1, 2, 3 shows.
TEST(UniqueValuesChanges, ArrayAddsAnswerWhetherEveryValueWasNewAndNotifyOnce) {
  TRecordingList l(dtInteger);
  EXPECT_TRUE(l->AddVariants({Variant(int64_t{3}), Variant(int64_t{1})}));
  // Two values were added, yet one reset with index -1 is sent in place of two uvcAdded events.
  EXPECT_EQ(l.Events, (std::vector<TEvent>{{-1, uvcReset}}));
  EXPECT_FALSE(l->AddVariants({Variant(int64_t{2}), Variant(int64_t{3})}));
  EXPECT_FALSE(l->AddValueArray({Make<TVariantValue>(Variant(int64_t{1}))}));
  // A nil source has no value that could already exist, so the answer is true and the list stays
  // as it was.
  EXPECT_TRUE(l->AddValues(nullptr));
  EXPECT_EQ(Ints(*l.List), (std::vector<int64_t>{1, 2, 3}));

  TRecordingList copy(dtInteger);
  // The target is empty, so the values taken from the other list are all new to it.
  EXPECT_TRUE(copy->AddValues(l.List->UniqueValuesIntf()));
  EXPECT_TRUE(copy->EqualTo(l.List->UniqueValuesIntf()));
}

// The brackets nest. Ending the inner one with notify set sends nothing, because the outer one is
// still open; the outer end then sends a single reset for both adds.
TEST(UniqueValuesChanges, UpdateBracketsDeferTheNotificationToTheOutermostEnd) {
  TRecordingList l(dtInteger);
  Ref<IQZUpdateCookie> outer, inner;
  l->BeginUpdate(outer);
  l->BeginUpdate(inner);
  l->AddVariant(Variant(int64_t{1}));
  l->AddVariant(Variant(int64_t{2}));
  l->EndUpdate(inner, true);
  EXPECT_TRUE(l.Events.empty());
  l->EndUpdate(outer, true);
  EXPECT_EQ(l.Events, (std::vector<TEvent>{{-1, uvcReset}}));

  // Without notify the pending change is dropped; a bracket without changes is silent.
  l.Events.clear();
  // One cookie variable serves two brackets in turn. The second ends with notify set and stays
  // silent, which shows that the add made in the first was forgotten and not carried over.
  Ref<IQZUpdateCookie> c;
  l->BeginUpdate(c);
  l->AddVariant(Variant(int64_t{3}));
  l->EndUpdate(c, false);
  l->BeginUpdate(c);
  l->EndUpdate(c, true);
  EXPECT_TRUE(l.Events.empty());
  EXPECT_EQ(l->UpdateLevel(), 0);
}

// Releasing the cookie closes the bracket as if it had been ended without notify: the add of 1
// made inside it is not reported.
TEST(UniqueValuesChanges, DroppedCookieEndsTheBracket) {
  TRecordingList l(dtInteger);
  {
    Ref<IQZUpdateCookie> c;
    l->BeginUpdate(c);
    l->AddVariant(Variant(int64_t{1}));
  }
  // A level left above 0 would also hold back the event of the next add.
  EXPECT_EQ(l->UpdateLevel(), 0);
  l->AddVariant(Variant(int64_t{2}));
  // The 2 is inserted after the 1, hence index 1, and it is reported at once because no bracket is
  // open any more.
  EXPECT_EQ(l.Events, (std::vector<TEvent>{{1, uvcAdded}}));
}

// Ordinary comparisons with NaN are false, so a sorted search needs a rule of its own for it. Here
// NaN values equal one another and go before -infinity: five adds give NaN, -inf, -0.5 and 1.
TEST(UniqueValuesOrder, NaNIsOneValueBeforeEveryNumber) {
  TRecordingList l(dtFloat);
  for (double v : {1.0, kNaN, -kInf, kNaN, -0.5}) l->AddVariant(Variant(v));
  ASSERT_EQ(l->get_Count(), 4);
  EXPECT_TRUE(std::isnan(l->AsFloat(0)));
  // NaN is a value and not the null, though both can stand at index 0.
  EXPECT_FALSE(l->IsNull(0));
  EXPECT_EQ(l->AsFloat(1), -kInf);
  EXPECT_EQ(l->AsFloat(2), -0.5);
  EXPECT_EQ(l->AsFloat(3), 1.0);
  EXPECT_EQ(l->IndexOfFloat(kNaN), 0);
  EXPECT_TRUE(l->ExistsFloat(kNaN));
  EXPECT_EQ(l->IndexOfVariant(Variant(kNaN)), 0);
  // Removal finds NaN by the same rule as the searches. One removal is enough, since the two adds
  // made a single entry.
  EXPECT_EQ(l->RemoveVariant(Variant(kNaN)), 0);
  EXPECT_EQ(l->IndexOfFloat(kNaN), -1);
}

// The second "apple" is found by the search and not inserted, so five adds leave four items. The
// indexes asked for below are places in the sorted order, not in the order of adding.
TEST(UniqueValuesOrder, StringsAreKeptSortedWhateverTheAddingOrder) {
  TRecordingList l(dtString);
  for (const char* s : {"pear", "apple", "fig", "apple", ""}) l->AddVariant(Variant(s));
  std::vector<std::string> got;
  for (int64_t i = 0; i < l->get_Count(); ++i) got.push_back(l->AsString(i));
  EXPECT_EQ(got, (std::vector<std::string>{"", "apple", "fig", "pear"}));
  EXPECT_EQ(l->IndexOfStr("fig"), 2);
  EXPECT_EQ(l->IndexOfStr("kiwi"), -1);
}

// The values are sorted again after the conversion: the integers 9, 10 become the strings "10",
// "9", since "1" comes before "9", and the way back turns them round. For booleans 0 gives False
// and 3 gives True.
TEST(UniqueValuesDataType, ConversionKeepsTheValuesSortedInTheNewType) {
  struct Case {
    TQZDataType from;
    std::vector<Variant> values;
    TQZDataType to;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {dtInteger, {Variant(int64_t{10}), Variant(int64_t{9})}, dtString, {"10", "9"}},
      {dtString, {Variant("10"), Variant("9")}, dtInteger, {"9", "10"}},
      {dtFloat, {Variant(2.5), Variant(-1.0)}, dtFloat, {"-1", "2.5"}},
      {dtInteger, {Variant(int64_t{0}), Variant(int64_t{3})}, dtBoolean, {"False", "True"}},
  };
  for (const Case& c : cases) {
    TRecordingList l(c.from);
    for (const Variant& v : c.values) l->AddVariant(v);
    l.Events.clear();
    l->SetDataType(c.to);
    EXPECT_EQ(l->get_DataType(), c.to);
    std::vector<std::string> got;
    for (int64_t i = 0; i < l->get_Count(); ++i) got.push_back(l->AsString(i));
    EXPECT_EQ(got, c.texts);
    const std::vector<TEvent> changed = {{-1, uvcReset}};
    // Setting the type the list already has is no change and sends nothing; a real conversion
    // sends one reset for the whole list.
    EXPECT_EQ(l.Events, c.from == c.to ? std::vector<TEvent>{} : changed);
  }
}

// Both 1.2 and 1.4 become 1 as integers, and a unique list cannot hold 1 twice. The conversion
// must fail as a whole: the type, the values and their order stay as they were, without a
// notification.
TEST(UniqueValuesDataType, ValuesMeetingAfterConversionRaiseAndKeepTheOldList) {
  TRecordingList l(dtFloat);
  l->AddVariant(Variant(1.2));
  l->AddVariant(Variant(1.4));
  l.Events.clear();
  EXPECT_EQ(ErrorOf([&] { l->SetDataType(dtInteger); }),
            "\"1\" value already exists in the list of unique values");
  EXPECT_EQ(l->get_DataType(), dtFloat);
  EXPECT_EQ(Items(*l.List), (std::vector<std::string>{"1.2", "1.4"}));
  EXPECT_TRUE(l.Events.empty());
  // The failed conversion must not leave an update bracket open, or later changes would go
  // unreported.
  EXPECT_EQ(l->UpdateLevel(), 0);
  // A silent change notifies nothing.
  l->SetDataType(dtString, true);
  EXPECT_EQ(l->get_DataType(), dtString);
  EXPECT_TRUE(l.Events.empty());
}

TEST(UniqueValuesDataType, NewSettingsRebuildTheListInTheirOrder) {
  TQZLocaleSettings collating;
  // The list is given the address of a pointer to settings and not the settings themselves. Both
  // pointer variables are declared before the list, so they are still there when it is destroyed.
  const TQZLocaleSettings* none = nullptr;
  const TQZLocaleSettings* current = &collating;
  Ref<TQZEditableUniqueValues> l = Make<TQZEditableUniqueValues>(nullptr, &none);
  l->SetDataType(dtString, true);
  for (const char* s : {"a", "C", "B"}) l->AddVariant(Variant(s));
  EXPECT_EQ(Items(*l), (std::vector<std::string>{"B", "C", "a"}));
  std::vector<TEvent> events;
  // Installed after the three adds, so that the rebuild is the single thing recorded.
  l->SetOnChange([&](TQZUniqueValues*, int64_t index, int32_t action) {
    events.push_back({index, action});
  });
  // The sorted order depends on the comparison: without settings it is bytewise (B, C, a), under
  // the collating settings a, B, C. Searches on items left in the old order would miss values, so
  // the list is sorted anew.
  l->SetFormatSettingsRef(&current);
  EXPECT_EQ(Items(*l), (std::vector<std::string>{"a", "B", "C"}));
  EXPECT_EQ(l->IndexOfStr("B"), 1);
  EXPECT_EQ(events, (std::vector<TEvent>{{-1, uvcReset}}));
  EXPECT_EQ(l->AddVariant(Variant("b")), 1);  // lower case first: a < b < B < C
}

TEST(UniqueValuesCopies, AssignAndAssignFromCopyTypeValuesAndNull) {
  TRecordingList src(dtString, false);
  src->AddVariant(Variant("b"));
  src->AddVariant(Variant("a"));
  src->AddVariant(Variant::Null());

  // The targets start with another type, another null mode and a value of their own, so the checks
  // below show that all of it is replaced and not merged.
  TRecordingList byObject(dtInteger);
  byObject->AddVariant(Variant(int64_t{5}));
  byObject.Events.clear();
  byObject->Assign(src.List.get());
  TRecordingList byInterface(dtInteger);
  byInterface->AddVariant(Variant(int64_t{5}));
  byInterface.Events.clear();
  byInterface->AssignFrom(src.List->UniqueValuesIntf());
  // Goes through pointers because copying a recorder would break the link between its handler and
  // its Events.
  for (TRecordingList* copy : {&byObject, &byInterface}) {
    EXPECT_EQ((*copy)->get_DataType(), dtString);
    // The null mode comes with the copy: the target counted nulls as values before, the source
    // does not.
    EXPECT_FALSE((*copy)->get_NullAsValue());
    EXPECT_TRUE((*copy)->get_NullExists());
    EXPECT_EQ(Items(*copy->List), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE((*copy)->EqualTo(src.List->UniqueValuesIntf()));
    EXPECT_EQ(copy->Events, (std::vector<TEvent>{{-1, uvcReset}}));
    // The copy is independent of its source.
    (*copy)->AddVariant(Variant("c"));
    // The "c" just added to the copy must not reach the source, whose value count stays 2; its
    // null is not part of that count.
    EXPECT_EQ(src->get_ValueCount(), 2);
  }

  Ref<TQZEditableUniqueValues> target = Make<TQZEditableUniqueValues>();
  // Both ways of copying refuse a nil source with the same message.
  EXPECT_EQ(ErrorOf([&] { target->Assign(nullptr); }),
            "Cannot assign a nil to a TQZEditableUniqueValues");
  EXPECT_EQ(ErrorOf([&] { target->AssignFrom(nullptr); }),
            "Cannot assign a nil to a TQZEditableUniqueValues");
}

// A copy keeps its own settings: the values are put in its order (collation: a < B < C), not
// the source's (bytewise: B < C < a).
TEST(UniqueValuesCopies, CopiesTakeTheirOwnOrder) {
  TQZLocaleSettings collating;
  const TQZLocaleSettings* current = &collating;
  TRecordingList src(dtString);
  for (const char* s : {"a", "C", "B"}) src->AddVariant(Variant(s));
  Ref<TQZEditableUniqueValues> byObject = Make<TQZEditableUniqueValues>(nullptr, &current);
  byObject->Assign(src.List.get());
  Ref<TQZEditableUniqueValues> byInterface = Make<TQZEditableUniqueValues>(nullptr, &current);
  byInterface->AssignFrom(src.List->UniqueValuesIntf());
  for (TQZEditableUniqueValues* copy : {byObject.get(), byInterface.get()}) {
    EXPECT_EQ(Items(*copy), (std::vector<std::string>{"a", "B", "C"}));
    // The search has to agree with the order of the copy: "B" stands at 1 here but at 0 in the
    // bytewise source.
    EXPECT_EQ(copy->IndexOfStr("B"), 1);
  }
}

TEST(UniqueValuesCopies, EqualToComparesTypeNullAndValues) {
  // Fills the list in the given order. The first case uses 2, 1 against 1, 2 to show that the
  // order of adding does not matter to equality.
  auto make = [](TQZDataType dt, std::vector<Variant> values) {
    Ref<TQZEditableUniqueValues> l = Make<TQZEditableUniqueValues>();
    l->SetDataType(dt, true);
    for (const Variant& v : values) l->AddVariant(v);
    return l;
  };
  auto base = make(dtInteger, {Variant(int64_t{1}), Variant(int64_t{2})});
  struct Case {
    const char* what;
    Ref<TQZEditableUniqueValues> other;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"same values", make(dtInteger, {Variant(int64_t{2}), Variant(int64_t{1})}), true},
      {"one more null", make(dtInteger, {Variant(int64_t{2}), Variant(int64_t{1}), Variant()}),
       false},
      {"other value", make(dtInteger, {Variant(int64_t{1}), Variant(int64_t{3})}), false},
      {"fewer values", make(dtInteger, {Variant(int64_t{1})}), false},
      {"other type", make(dtFloat, {Variant(1.0), Variant(2.0)}), false},
  };
  // Compared in both directions, since a one-sided check could pass by mistake: from the list
  // holding just 1, its one value is found in the list 1, 2 as well.
  for (const Case& c : cases) {
    EXPECT_EQ(base->EqualTo(c.other->UniqueValuesIntf()), c.equal) << c.what;
    EXPECT_EQ(c.other->EqualTo(base->UniqueValuesIntf()), c.equal) << c.what;
  }
  EXPECT_FALSE(base->EqualTo(nullptr));
}

TEST(UniqueValuesReferences, WeakReferenceAndAccessReference) {
  TRecordingList l(dtInteger);
  Ref<IQZUniqueValuesReference> ref;
  ASSERT_EQ(l->QueryInterface(IQZUniqueValuesReference::IID, ref.put_void()), S_OK);
  Ref<IQZUniqueValuesAccessReference> access = l->GetAccessReference();
  ASSERT_TRUE(access);
  // COM identity is defined by the IUnknown pointer alone, so the objects reached through the
  // references are converted to IUnknown before they are compared.
  IUnknown* identity = l->GetUnknownEntry();
  EXPECT_EQ(ref->GetUniqueValuesTarget().As<IUnknown>().get(), identity);
  EXPECT_EQ(access->GetUniqueValues().As<IUnknown>().get(), identity);
  // Sends a notification through to the handler with the given index and action. The list is empty
  // here, so index 4 is passed on as it is and not checked against the items.
  access->Changed(4, uvcRemoved);
  EXPECT_EQ(l.Events, (std::vector<TEvent>{{4, uvcRemoved}}));

  // Releases the one strong reference to the list. Neither reference object keeps it alive, so
  // both must answer with nothing afterwards, and identity must no longer be used.
  l.List = nullptr;
  EXPECT_FALSE(ref->GetUniqueValuesTarget());
  EXPECT_FALSE(access->GetUniqueValues());
  access->Changed(0, uvcAdded);  // nothing once the list is gone
}

// Extensions of the lists: the kinds the behaviors owner names, each holding the list as its
// owner through the list's access reference.
struct IQZTestListNote : IUnknown {
  // Adds no methods; a test asks an extension for this interface to learn whether it is the kind
  // the vendor makes.
  QZ_INTERFACE(IQZTestListNote, IUnknown, "{0B61D7A4-5C2E-4E8B-9D31-7A2C4F6E8B01}", "QZ_Test")
};
struct IQZTestListNoteVendor : IQZExtensionVendor {
  QZ_INTERFACE(IQZTestListNoteVendor, IQZExtensionVendor, "{0B61D7A4-5C2E-4E8B-9D31-7A2C4F6E8B02}",
               "QZ_Test")
};

// It also follows the list's values: what it was told, as (index, kind, count).
class TListNote : public TQZImplements<TQZCustomExtension, IQZTestListNote>,
                  public TQZUniqueValuesFollower {
  QZ_CLASS(TListNote, TQZCustomExtension)

 public:
  // Kept in the order of the calls, so a test can compare the whole history at once, including the
  // count after each change.
  std::vector<std::array<int64_t, 3>> Told;
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) override {
    Told.push_back({index, kind, newCount});
  }
};

// Produces the note extensions. Its own interface is the key under which a test finds the
// registered vendor; the objects it makes are described by the general extension interface.
class TListNoteVendor : public TQZImplements<TQZExtensionVendor, IQZTestListNoteVendor> {
  QZ_CLASS(TListNoteVendor, TQZExtensionVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZExtensionFactory> GetExtensionFactory() override {
    return TQZExtensionVendor::GetExtensionFactory();
  }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZTestListNoteVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZExtension>(); }
  std::string GetCaption() override { return "note"; }
  // The new object is held by a temporary until the end of the statement. QueryInterface gives r a
  // reference of its own, which keeps the object alive after that.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<TListNote>()->QueryInterface(iid, r.put_void());
    return r;
  }
};

// Stands in the place of a list's behaviors owner: the list asks it for the vendors whose
// extensions it should build. The collection is made anew at each call from the current Vendors.
class TBehaviors : public TQZImplements<TQZInterfacedObject, IQZUniqueValuesBehaviors> {
  QZ_CLASS(TBehaviors, TQZInterfacedObject)

 public:
  std::vector<Ref<IQZExtensionVendor>> Vendors;
  Ref<IQZExtensionVendors> get_UniqueValuesExtensionVendors() override {
    return Make<TQZInterfacedExtensionVendors>(Vendors);
  }
};

// The note's vendor registered for a test, and a behaviors owner naming it.
struct TListNoteRegistered {
  TQZRegisteredSingletonRegistration Reg;
  Ref<TBehaviors> Behaviors = Make<TBehaviors>();
  // The class is registered first, because the locator can find the vendor by its interface only
  // after that. The vendor found is then named to the behaviors owner.
  TListNoteRegistered() {
    RegisterVendorClass<TListNoteVendor>(ExtensionVendors(), Reg);
    Ref<IQZExtensionVendor> vendor;
    ExtensionVendorsLocator()->GetObject(IQZTestListNoteVendor::IID, vendor);
    Behaviors->Vendors.push_back(vendor);
  }
  ~TListNoteRegistered() {
    // The registration is taken out by the address of Reg, so this has to happen while Reg still
    // exists, and before it is finalized.
    ExtensionVendors().RemoveRegistration(&Reg);
    Reg.Finalize();
  }
};

TEST(UniqueValuesExtensions, BuiltFromTheBehaviorsOwnersVendors) {
  // Declared first and so destroyed last: the list in the inner scope and its extensions are gone
  // before the vendor's registration is removed.
  TListNoteRegistered registered;
  Ref<TBehaviors> behaviors = registered.Behaviors;
  {
    Ref<TQZEditableUniqueValues> l =
        Make<TQZEditableUniqueValues>(nullptr, nullptr, behaviors->GetUnknownEntry());
    Ref<IQZExtensions> list = l->get_Extensions();
    ASSERT_EQ(list->get_Count(), 1);
    EXPECT_EQ(l->get_Extensions().get(), list.get());  // built once
    Ref<IQZExtension> note = list->ExtensionAt(0);
    EXPECT_TRUE(note.As<IQZTestListNote>());
    // The extension's owner is the list itself and not the behaviors owner that named its vendor.
    EXPECT_EQ(note->GetOwnerValue().As<IUnknown>().get(), l->GetUnknownEntry());

    // Without a behaviors owner (or vendors) a list has no extensions.
    EXPECT_EQ(Make<TQZEditableUniqueValues>()->get_Extensions()->get_Count(), 0);
  }
}

TEST(UniqueValuesExtensions, FollowersAreToldOfEveryChangeOfTheValues) {
  TListNoteRegistered registered;
  Ref<TBehaviors> behaviors = registered.Behaviors;
  {
    Ref<TQZEditableUniqueValues> l =
        Make<TQZEditableUniqueValues>(nullptr, nullptr, behaviors->GetUnknownEntry());
    l->SetDataType(dtInteger, true);
    l->AddVariant(Variant(int64_t{1}));  // the extensions are not built yet: no one is told
    // Asking for the extensions here is what builds them. The plain pointer to the object behind
    // the interface does not own it and is good as long as the list lives.
    auto* note =
        dynamic_cast<TListNote*>(InterfaceToObject(l->get_Extensions()->ExtensionAt(0).get()));
    ASSERT_NE(note, nullptr);
    l->AddVariant(Variant(int64_t{0}));
    l->AddVariant(Variant(int64_t{0}));                           // there already: nothing changed
    l->ReplaceVariant(Variant(int64_t{1}), Variant(int64_t{5}));  // not notified, still told
    l->Delete(0);
    l->AddVariant(Variant::Null());  // the null counted as a value, at index 0
    l->Clear();
    using T = std::array<int64_t, 3>;
    // Told starts after the first add. Adding 0 gives {0, 1} with count 2; replacing 1 by 5 is
    // told as a removal at 1 (count 1) and an addition at 1 (count 2); deleting index 0 leaves 1
    // item; the null brings it to 2 again; clearing is a reset with count 0. Unlike the change
    // handler, followers hear of replaces and clears.
    EXPECT_EQ(note->Told,
              (std::vector<T>{T{0, uvcAdded, 2}, T{1, uvcRemoved, 1}, T{1, uvcAdded, 2},
                              T{0, uvcRemoved, 1}, T{0, uvcAdded, 2}, T{-1, uvcReset, 0}}));
  }
}

// Lists whose behaviors owner names the settings extension of the fixtures (one stored
// setting, "Note").
class UniqueValuesStoredExtensions : public ::testing::Test {
 protected:
  // One registration serves the tests of the suite, which share the vendor but not the behaviors
  // owner.
  static void SetUpTestSuite() { sVendors = new testing::TTestExtensionVendorsRegistration(); }
  static void TearDownTestSuite() {
    delete sVendors;
    sVendors = nullptr;
  }
  // A new behaviors owner per test, so vendors named in one test do not show up in another.
  void SetUp() override {
    fBehaviors = Make<TBehaviors>();
    fBehaviors->Vendors.push_back(
        testing::RegisteredExtensionVendor(testing::IQZTestSettingsVendor::IID));
  }
  // An integer list with the values and the extension.
  Ref<TQZEditableUniqueValues> NewList(std::vector<int64_t> values = {}) {
    Ref<TQZEditableUniqueValues> l =
        Make<TQZEditableUniqueValues>(nullptr, nullptr, fBehaviors->GetUnknownEntry());
    l->SetDataType(dtInteger, true);
    for (int64_t v : values) l->AddVariant(Variant(v));
    return l;
  }
  // Answers null unless the list has exactly one extension and it is of the fixture's class. The
  // pointer is not an owning one: the list keeps the extension alive after the local reference is
  // gone.
  static testing::TTestSettingsExtension* Settings(TQZUniqueValues& l) {
    Ref<IQZExtensions> list = l.get_Extensions();
    if (list->get_Count() != 1) return nullptr;
    return dynamic_cast<testing::TTestSettingsExtension*>(
        InterfaceToObject(list->ExtensionAt(0).get()));
  }
  static std::string Note(TQZUniqueValues& l) {
    testing::TTestSettingsExtension* s = Settings(l);
    // The text for a missing extension differs from the empty default note, so a failed comparison
    // tells the two cases apart.
    return s ? s->Note : "(no extension)";
  }
  // The list saved as a file's text, and a new list loaded from that text.
  std::string SaveText(TQZUniqueValues& l) {
    Ref<IQZConfig> doc = Document();
    // The root must bear the name "List" given to the scheme in Document(), and LoadText looks for
    // the same name.
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
    l.SaveConfig(root.get());
    return testing::WriteConfigXmlBytes(doc.get(), false);
  }
  void LoadText(TQZUniqueValues& l, const std::string& text) {
    // Reads into a new document, so the text is all that passes from the saved list to the loaded
    // one.
    Ref<IQZConfig> doc = Document();
    testing::ReadConfigXmlBytes(doc.get(), text);
    l.LoadConfig(doc->get_Elements()->FindWriter("List").As<IQZConfigReaderElement>().get());
  }
  static Ref<IQZConfig> Document() {
    // The scheme is built from the list's own configuration type, so saving and loading follow the
    // same description of the elements.
    return CreateConfig(CreateScheme("List", TQZUniqueValues::ConfigSchemeType().get()).get());
  }

  static inline testing::TTestExtensionVendorsRegistration* sVendors = nullptr;
  Ref<TBehaviors> fBehaviors;
};

TEST_F(UniqueValuesStoredExtensions, TheExtensionsSettingsAreSavedAndLoadedWithTheList) {
  Ref<TQZEditableUniqueValues> src = NewList({3, 1});
  ASSERT_NE(Settings(*src), nullptr);
  // Set on the extension object directly; the list's values are not touched by it.
  Settings(*src)->Note = "kept with the values";
  const std::string text = SaveText(*src);
  EXPECT_NE(text.find("<Extensions>"), std::string::npos) << text;

  // The loading list needs the same behaviors owner: its extension has to exist to receive the
  // stored note.
  Ref<TQZEditableUniqueValues> loaded = NewList();
  LoadText(*loaded, text);
  EXPECT_EQ(Ints(*loaded), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(Note(*loaded), "kept with the values");
  // The loaded extension belongs to the list that loaded it.
  EXPECT_EQ(Settings(*loaded)->GetOwnerValue().As<IUnknown>().get(), loaded->GetUnknownEntry());

  // A file without the element leaves the defaults.
  Ref<TQZEditableUniqueValues> plain = Make<TQZEditableUniqueValues>();
  plain->SetDataType(dtInteger, true);
  // A list without extensions writes no element for them. Loading such text must put the note back
  // to its empty default and not keep the one loaded before.
  const std::string without = SaveText(*plain);
  EXPECT_EQ(without.find("Extensions"), std::string::npos) << without;
  LoadText(*loaded, without);
  EXPECT_EQ(Note(*loaded), "");
}

TEST_F(UniqueValuesStoredExtensions, CopiesTakeTheExtensionsSettings) {
  Ref<TQZEditableUniqueValues> src = NewList({5});
  Settings(*src)->Note = "copied";
  Ref<TQZEditableUniqueValues> assigned = NewList();
  assigned->Assign(src.get());
  EXPECT_EQ(Note(*assigned), "copied");
  EXPECT_EQ(Settings(*assigned)->GetOwnerValue().As<IUnknown>().get(), assigned->GetUnknownEntry());
  // This target holds 7 at first; afterwards it has the source's 5 together with the source's
  // note.
  Ref<TQZEditableUniqueValues> from = NewList({7});
  from->AssignFrom(src->UniqueValuesIntf());
  EXPECT_EQ(Note(*from), "copied");
  EXPECT_EQ(Ints(*from), (std::vector<int64_t>{5}));
  // The copy's extension is its own.
  Settings(*assigned)->Note = "changed in the copy";
  // Changing the copy's note must leave the source's as it was, so the settings are copied and the
  // extension object is not shared.
  EXPECT_EQ(Note(*src), "copied");
}

// The settings of the whole list are copied also when the values differ (what is kept per
// value follows the values: the factors' tests of the sampling show it).
TEST_F(UniqueValuesStoredExtensions, SyncExtensionsCopiesTheSettingsOfAnotherList) {
  // The cases cover equal values in either order, missing values, another value, an extra null and
  // an empty list; the note is taken over in all of them.
  struct Case {
    std::vector<int64_t> Values;
    bool Null;
    bool Copied;
  };
  const std::vector<Case> cases = {
      {{2, 4}, false, true}, {{4, 2}, false, true}, {{2}, false, true},
      {{2, 5}, false, true}, {{2, 4}, true, true},  {{}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Values) + (c.Null ? " with the null" : ""));
    Ref<TQZEditableUniqueValues> other = NewList({2, 4});
    Settings(*other)->Note = "from the other list";
    Ref<TQZEditableUniqueValues> l = NewList(c.Values);
    if (c.Null) l->AddVariant(Variant());
    // Gives the list a note of its own first, so the result shows whether it was really replaced.
    Settings(*l)->Note = "own";
    l->SyncExtensions(other.get());
    EXPECT_EQ(Note(*l), c.Copied ? "from the other list" : "");
  }
}

// A list contained in its owner counts through the owner and goes with Free.
TEST(UniqueValuesReferences, ContainedListAnswersForItsOwner) {
  Ref<TQZInterfacedObject> owner = Make<TQZInterfacedObject>();
  // Passing an owner makes the list a contained part of it. The list is held by Owned and not by
  // Ref, because counting references on it counts the owner and cannot decide the list's own
  // lifetime.
  Owned<TQZEditableUniqueValues> l(New<TQZEditableUniqueValues>(owner->GetUnknownEntry()));
  l->SetDataType(dtInteger, true);
  Ref<IQZEditableUniqueValues> writer;
  ASSERT_EQ(l->QueryInterface(IQZEditableUniqueValues::IID, writer.put_void()), S_OK);
  writer->AddVariant(Variant(int64_t{3}));
  Ref<IQZUniqueValuesReference> ref;
  ASSERT_EQ(l->QueryInterface(IQZUniqueValuesReference::IID, ref.put_void()), S_OK);
  // The weak reference still leads to the contained list itself and sees the 3 added through the
  // writer interface.
  EXPECT_EQ(ref->GetUniqueValuesTarget()->get_ValueCount(), 1);
  // The writer points into the list but keeps the owner alive, not the list. It has to be released
  // before the list is freed, or its release would go through a destroyed object.
  writer = nullptr;
  l.reset();
  // The reference object outlives the list and answers with nothing once the list is freed.
  EXPECT_FALSE(ref->GetUniqueValuesTarget());
}

// Saves src and loads the image into dest.
void RoundTrip(TQZUniqueValues& src, TQZUniqueValues& dest, bool expectValues) {
  // Passes the list through a document in memory, without turning it into text. The caller says
  // whether a "Values" element is expected, since a list without values writes none.
  Ref<IQZConfigSchemeType> type = TQZUniqueValues::ConfigSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
  src.SaveConfig(root.get());
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  EXPECT_EQ(static_cast<bool>(reader->get_Elements()->FindReader("Values")), expectValues);
  dest.LoadConfig(reader.get());
}

TEST(UniqueValuesConfig, SaveAndLoadKeepTypeNullAndValues) {
  struct Case {
    TQZDataType dt;
    std::vector<Variant> values;
  };
  const std::vector<Case> cases = {
      {dtInteger, {Variant(int64_t{7}), Variant(), Variant(int64_t{-3})}},
      {dtString, {Variant("z"), Variant("a")}},
      {dtFloat, {Variant(kNaN), Variant(0.25)}},
      {dtDateTime, {Variant::Date(45000.5)}},
      {dtBoolean, {Variant(true), Variant()}},
      {dtInteger, {}},
  };
  for (const Case& c : cases) {
    TRecordingList src(c.dt);
    for (const Variant& v : c.values) src->AddVariant(v);
    // The target starts as a string list with a value of its own, so loading has to replace both
    // the type and the contents.
    TRecordingList dest(dtString);
    dest->AddVariant(Variant("old"));
    dest.Events.clear();
    // The expectation uses the value count, which leaves out the null: a list holding nothing but
    // a null would expect no "Values" element.
    RoundTrip(*src.List, *dest.List, src->get_ValueCount() > 0);
    EXPECT_EQ(dest->get_DataType(), c.dt);
    EXPECT_EQ(dest->get_NullExists(), src->get_NullExists());
    // EqualTo also covers NaN, where a plain comparison of the two stored numbers would fail.
    EXPECT_TRUE(dest->EqualTo(src.List->UniqueValuesIntf())) << int(c.dt);
    EXPECT_EQ(dest.Events, (std::vector<TEvent>{{-1, uvcReset}}));
    // The loaded list stays searchable and sorted for new values.
    if (c.dt == dtInteger && !c.values.empty()) {
      dest->AddVariant(Variant(int64_t{0}));
      // The loaded list is null, -3, 7. A new 0 goes to index 2 and moves 7 to index 3, so the two
      // must be neighbours; this works only if the list knows it is sorted.
      EXPECT_EQ(dest->IndexOfInt(0) + 1, dest->IndexOfInt(7));
    }
  }
}

// Values stored under one comparison (bytewise: B < C < a) and loaded under another
// (collation: a < B < C) are put in the loading list's order, so its searches find them.
TEST(UniqueValuesConfig, LoadingPutsTheValuesInTheListsOwnOrder) {
  TQZLocaleSettings collating;
  const TQZLocaleSettings* current = &collating;
  // This source has no settings and so stores its strings bytewise, while the loading list below
  // is given the collating ones.
  TRecordingList src(dtString);
  for (const char* s : {"a", "C", "B"}) src->AddVariant(Variant(s));
  Ref<TQZEditableUniqueValues> dest = Make<TQZEditableUniqueValues>(nullptr, &current);
  RoundTrip(*src.List, *dest, true);
  EXPECT_EQ(Items(*dest), (std::vector<std::string>{"a", "B", "C"}));
  for (const char* s : {"a", "B", "C"}) EXPECT_GE(dest->IndexOfStr(s), 0) << s;
  // Adding a value that was loaded must find it at its place and not insert it again, so the count
  // below stays 3.
  EXPECT_EQ(dest->AddVariant(Variant("B")), 1);
  EXPECT_EQ(dest->get_ValueCount(), 3);
}

// ---------------------------------------------------------------------------------------
// Builders

TEST(UniqueValuesBuilder, DistinctValuesInOrderWithFirstAppearance) {
  // The additions 5, 3, 5, null, 3 number the new entries by first appearance: 5 is 0, 3 is 1 and
  // the null takes position 2. The null has no node and is not in the distinct count, so two nodes
  // remain.
  Owned<TQZCustomTypedList> target(NewTypedList(dtInteger));
  TQZUniqueValuesListBuilder b(target.get());
  b.BeginBuild();
  std::vector<bool> existed;
  for (const Variant& v : {Variant(int64_t{5}), Variant(int64_t{3}), Variant(int64_t{5}), Variant(),
                           Variant(int64_t{3})}) {
    bool e = false;
    b.Add(v, e);
    existed.push_back(e);
  }
  EXPECT_EQ(existed, (std::vector<bool>{false, false, true, false, true}));
  EXPECT_EQ(b.DistinctCount(), 2);
  EXPECT_EQ(b.NullCount(), 1);
  EXPECT_EQ(b.NullPosition(), 2);
  std::vector<void*> nodes;
  b.GetNodes(nodes);
  ASSERT_EQ(nodes.size(), 2u);
  // Ascending order (3, 5); ordinals of first appearance (5 came first).
  EXPECT_EQ(b.NodeOrdinal(nodes[0]), 1);
  EXPECT_EQ(b.NodeOrdinal(nodes[1]), 0);
  // Finish writes the sorted values to the target and renumbers the nodes to their places in it: 3
  // goes from ordinal 1 to 0, 5 from 0 to 1. A caller that needs the order of first appearance has
  // to read it before this call.
  b.Finish();
  EXPECT_TRUE(b.Built());
  ASSERT_EQ(target->get_Count(), 2);
  EXPECT_EQ(target->AsInteger(0), 3);
  EXPECT_EQ(target->AsInteger(1), 5);
  EXPECT_TRUE(target->get_Sorted());
  EXPECT_EQ(b.NodeOrdinal(nodes[0]), 0);
  EXPECT_EQ(b.NodeOrdinal(nodes[1]), 1);
  EXPECT_EQ(b.NodeOrdinal(nullptr), -1);
  // Ends the life of the nodes, so pointers taken earlier must not be used after it. GetNodes
  // replaces the contents of the vector, which still held two of them.
  b.EndBuild();
  EXPECT_EQ(b.DistinctCount(), 0);
  EXPECT_EQ(b.NullPosition(), -1);
  b.GetNodes(nodes);
  EXPECT_TRUE(nodes.empty());
}

TEST(UniqueValuesBuilder, EveryDataTypeFillsItsListSorted) {
  struct Case {
    TQZDataType dt;
    std::vector<Variant> input;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {dtBoolean, {Variant(true), Variant(false), Variant(true)}, {"False", "True"}},
      {dtFloat, {Variant(2.5), Variant(kNaN), Variant(-1.0), Variant(kNaN)}, {"NAN", "-1", "2.5"}},
      {dtString, {Variant("b"), Variant("B"), Variant("a"), Variant("b")}, {"B", "a", "b"}},
      {dtVariant, {Variant(int64_t{2}), Variant(int64_t{1}), Variant(int64_t{2})}, {"1", "2"}},
      {dtInteger, {}, {}},
  };
  for (const Case& c : cases) {
    Owned<TQZCustomTypedList> target(NewTypedList(c.dt));
    // Leaves five items in the target beforehand. The case without input then shows that a build
    // replaces them even when it has nothing to write.
    target->SetCount(5);  // replaced by the build
    TQZUniqueValuesListBuilder b(target.get());
    b.BeginBuild();
    for (const Variant& v : c.input) {
      bool e = false;
      b.Add(v, e);
    }
    b.Finish();
    std::vector<std::string> got;
    for (int64_t i = 0; i < target->get_Count(); ++i) {
      // NaN is recognized by its value, so the expectation does not depend on how the list writes
      // it as text.
      if (c.dt == dtFloat && std::isnan(target->AsFloat(i)))
        got.push_back("NAN");
      else
        got.push_back(target->AsString(i));
    }
    EXPECT_EQ(got, c.texts) << int(c.dt);
  }
}

// Values of any type are converted to the type of the target before they are compared: the text
// "4" and the float 4.0 meet the integer 4, while the record 6.0 adds the second value, 6. The
// null comes after one distinct value, hence position 1.
TEST(UniqueValuesBuilder, ValueSourcesAndTypedAddsMeetTheSameValues) {
  Owned<TQZCustomTypedList> target(NewTypedList(dtInteger));
  TQZUniqueValuesListBuilder b(target.get());
  b.BeginBuild();
  bool e = false;
  b.AddInteger(4, e);
  b.AddValueFrom(Make<TVariantValue>(Variant("4")).get(), e);
  EXPECT_TRUE(e);
  b.AddValueFrom(Make<TVariantValue>(Variant()).get(), e);  // a failed read is a null
  EXPECT_FALSE(e);
  EXPECT_EQ(b.NullPosition(), 1);
  TQZTypedRecord r;
  r.DataType = dtFloat;
  r.AsFloat = 6.0;
  b.AddRecord(r, false, e);
  EXPECT_FALSE(e);
  b.AddFloat(4.0, e);
  EXPECT_TRUE(e);
  b.Finish();
  EXPECT_EQ(target->get_Count(), 2);
  EXPECT_EQ(target->AsInteger(1), 6);
}

// The tree orders strings exactly as the target list compares them, so the filled list is
// sorted for its own searches: a < B < C by collation, B < C < a bytewise (no settings, or
// unique values under settings asking for binary comparison).
TEST(UniqueValuesBuilder, StringsFollowTheTargetListsComparison) {
  TQZLocaleSettings collating;
  TQZLocaleSettings binary;
  // These settings would collate like the first ones but for this switch, which gives the same
  // order as having no settings.
  binary.BinaryCmpUniqValues = true;
  struct Case {
    const TQZLocaleSettings* ls;
    std::vector<std::string> sorted;
  };
  for (const Case& c : std::vector<Case>{
           {&collating, {"a", "B", "C"}}, {&binary, {"B", "C", "a"}}, {nullptr, {"B", "C", "a"}}}) {
    // The builder is given no settings of its own; it has to take the comparison from the target.
    Owned<TQZCustomTypedList> target(New<TQZStringTypedList>(c.ls, true));
    TQZUniqueValuesListBuilder b(target.get());
    b.BeginBuild();
    bool e = false;
    for (const char* s : {"C", "a", "B", "a"}) b.AddString(s, e);
    b.Finish();
    std::vector<std::string> got;
    for (int64_t i = 0; i < target->get_Count(); ++i) got.push_back(target->AsString(i));
    EXPECT_EQ(got, c.sorted);
    // A binary search misses items that are sorted by another rule than its own, so finding each
    // string at its place shows that the two comparisons agree.
    for (int64_t i = 0; i < target->get_Count(); ++i)
      EXPECT_EQ(target->IndexOfStr(c.sorted[static_cast<size_t>(i)]), i);
  }
}

// Counts the occurrences of each value in the node's own area.
class TCountingBuilder : public TQZCustomUniqueValuesBuilder {
 public:
  using TQZCustomUniqueValuesBuilder::TQZCustomUniqueValuesBuilder;
  // Reads the counter from the area a builder keeps in each node; valid until the build is ended.
  int64_t CountOf(void* node) const { return *static_cast<int64_t*>(NodeData(node)); }

 protected:
  // Eight bytes hold the one int64_t counter and must grow with anything added to the area. The
  // counter is not initialized here: the increment relies on a new node's area being zero.
  int32_t NodeDataSize() const override { return 8; }
  // Called for repeated values too, which is what makes counting possible: "x" added three times
  // reaches 3. A null is left out because it has no node to hold a counter.
  void OnValueAdded(void* node, bool isNull, bool /*existed*/) override {
    if (!isNull) ++*static_cast<int64_t*>(NodeData(node));
  }
};

TEST(UniqueValuesBuilder, FillsAUniqueValuesListWithItsNullInANodeArena) {
  // One heap serves both passes. It is declared outside the loop, so it outlives the builders that
  // take their nodes from it.
  TQZLinearHeap heap;
  for (bool allowNulls : {true, false}) {
    Ref<TQZEditableUniqueValues> l = Make<TQZEditableUniqueValues>();
    l->SetNullAsValue(false);
    // Comes after the null mode, because turning that mode on would allow nulls again.
    l->SetAllowNulls(allowNulls);
    l->SetDataType(dtString, true);
    TCountingBuilder b(l.get());
    b.SetHeap(&heap);
    b.BeginBuild();
    bool e = false;
    for (const char* s : {"x", "y", "x", "x"}) b.AddString(s, e);
    b.AddNull(e);
    std::vector<void*> nodes;
    // The counters are read while the nodes exist, between the last add and EndBuild. The nodes
    // come sorted, so "x" with 3 is first and "y" with 1 second.
    b.GetNodes(nodes);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(b.CountOf(nodes[0]), 3);
    EXPECT_EQ(b.CountOf(nodes[1]), 1);
    b.Finish();
    // A list that forbids nulls raises when one is added to it directly, but the builder just
    // drops its null and fills in the values.
    EXPECT_EQ(l->get_NullExists(), allowNulls);
    EXPECT_EQ(l->get_ValueCount(), 2);
    EXPECT_EQ(l->IndexOfStr("y"), 1);
    b.EndBuild();
  }
}

}  // namespace
}  // namespace qz
