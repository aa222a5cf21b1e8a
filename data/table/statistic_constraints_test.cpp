// The allowed values of a variable: validity of values, comparison, assignment and the stored
// form (the element "UniqueValues" only when there are allowed values).
#include "data/table/statistic_constraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"

namespace qz {
namespace {

// The type is set while the list is still empty, so there is nothing to convert, and silently, so
// no change is reported. Nulls go through AddVariant like values, so a Null in allowed makes the
// list non-empty by itself.
Ref<TQZStatisticConstraints> Constraints(TQZDataType type, const std::vector<Variant>& allowed) {
  Ref<TQZStatisticConstraints> c = Make<TQZStatisticConstraints>();
  c->SetDataType(type, true);
  for (const Variant& v : allowed) c->UniqueValues()->AddVariant(v);
  return c;
}

// Pins the two regimes of IsValidValue: an empty list accepts any probe, whatever its type, while
// one entry is enough to reject all that is not listed. An unassigned Variant is judged as null,
// so it passes exactly where Null is listed. With only Null listed, the text "a" is refused.
TEST(StatisticConstraints, ValidValues) {
  struct Case {
    const char* name;
    TQZDataType type;
    std::vector<Variant> allowed;
    Variant probe;
    bool valid;
  };
  const Case cases[] = {
      {"empty allows a number", dtInteger, {}, Variant(int64_t{5}), true},
      {"empty allows a text", dtString, {}, Variant("x"), true},
      {"empty allows null", dtInteger, {}, Variant::Null(), true},
      {"empty allows unassigned", dtInteger, {}, Variant(), true},
      {"listed value",
       dtInteger,
       {Variant(int64_t{1}), Variant(int64_t{3})},
       Variant(int64_t{3}),
       true},
      {"unlisted value",
       dtInteger,
       {Variant(int64_t{1}), Variant(int64_t{3})},
       Variant(int64_t{2}),
       false},
      {"null not listed", dtInteger, {Variant(int64_t{1})}, Variant::Null(), false},
      {"unassigned not listed", dtInteger, {Variant(int64_t{1})}, Variant(), false},
      {"null listed", dtInteger, {Variant(int64_t{1}), Variant::Null()}, Variant::Null(), true},
      {"unassigned as null", dtInteger, {Variant(int64_t{1}), Variant::Null()}, Variant(), true},
      {"only null allowed", dtString, {Variant::Null()}, Variant("a"), false},
      {"listed text", dtString, {Variant("a"), Variant("b")}, Variant("b"), true},
  };
  // Constraints are built anew for each case, so no entry carries over from one row to the next.
  for (const Case& c : cases) {
    Ref<TQZStatisticConstraints> k = Constraints(c.type, c.allowed);
    EXPECT_EQ(k->IsValidValue(c.probe), c.valid) << c.name;
  }
}

// Comparison is by content, not by order of insertion: {1, 2} equals {2, 1}, while {1, 3} differs
// in one value.
TEST(StatisticConstraints, EqualToComparesTheAllowedValues) {
  Ref<TQZStatisticConstraints> a =
      Constraints(dtInteger, {Variant(int64_t{1}), Variant(int64_t{2})});
  Ref<TQZStatisticConstraints> same =
      Constraints(dtInteger, {Variant(int64_t{2}), Variant(int64_t{1})});
  Ref<TQZStatisticConstraints> other =
      Constraints(dtInteger, {Variant(int64_t{1}), Variant(int64_t{3})});
  // Holds the same numbers as a, so only the listed null can make the two unequal.
  Ref<TQZStatisticConstraints> withNull =
      Constraints(dtInteger, {Variant(int64_t{1}), Variant(int64_t{2}), Variant::Null()});
  EXPECT_TRUE(a->EqualTo(same.get()));
  EXPECT_FALSE(a->EqualTo(other.get()));
  EXPECT_FALSE(a->EqualTo(withNull.get()));
  // A nil argument must answer false instead of being dereferenced.
  EXPECT_FALSE(a->EqualTo(nullptr));
}

TEST(StatisticConstraints, DataTypeAndAssignment) {
  Ref<TQZStatisticConstraints> a = Constraints(dtInteger, {Variant(int64_t{4})});
  EXPECT_EQ(a->get_DataType(), dtInteger);
  // The cast picks the editable interface, so the calls below go through the virtual methods a
  // holder would use.
  Ref<IQZEditableStatisticConstraints> editable(
      static_cast<IQZEditableStatisticConstraints*>(a.get()));
  // Converts the held integer 4 to a float entry; the check with 4.0 below fails if the change of
  // type drops or keeps the old value unconverted.
  editable->set_DataType(dtFloat);
  EXPECT_EQ(a->get_DataType(), dtFloat);
  EXPECT_EQ(editable->GetEditableUniqueValues()->get_DataType(), dtFloat);
  EXPECT_TRUE(a->IsValidValue(Variant(4.0)));

  // Made without a type or values, so both must come from a through Assign.
  Ref<TQZStatisticConstraints> b = Make<TQZStatisticConstraints>();
  b->Assign(a.get());
  EXPECT_EQ(b->get_DataType(), dtFloat);
  EXPECT_TRUE(b->EqualTo(a.get()));
  // Shows that the list really arrived: had it stayed empty, 5.0 would be accepted.
  EXPECT_FALSE(b->IsValidValue(Variant(5.0)));
  b->Assign(nullptr);  // nothing
  EXPECT_TRUE(b->EqualTo(a.get()));

  // The address of a plain int stands in for an owner. This works only because SetOwner stores the
  // pointer uncounted; any call through it, such as counting a reference, would be undefined
  // behaviour.
  int owner = 0;
  b->SetOwner(reinterpret_cast<IUnknown*>(&owner));
  EXPECT_EQ(b->Owner(), reinterpret_cast<IUnknown*>(&owner));
}

// Saves src under a root element and loads that element into dest; answers whether the saved
// form had "UniqueValues".
bool RoundTrip(TQZStatisticConstraints& src, TQZStatisticConstraints& dest) {
  // The name given to the scheme and the name of the added root element are the same,
  // "Constraints". The document stays in memory, with no XML or binary text between save and load.
  Ref<IQZConfigSchemeType> type = TQZStatisticConstraints::ConfigSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Constraints", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Constraints", nullptr);
  src.SaveConfig(root.get());
  // The element just written is viewed through its reader interface, so dest loads from the very
  // tree src filled.
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  const bool hasValues = static_cast<bool>(reader->get_Elements()->FindReader("UniqueValues"));
  dest.LoadConfig(reader.get());
  return hasValues;
}

TEST(StatisticConstraints, StoredFormHasUniqueValuesOnlyWhenThereAreAny) {
  Ref<TQZStatisticConstraints> src =
      Constraints(dtString, {Variant("b"), Variant("a"), Variant::Null()});
  // Starts with another type and the value 9, so anything the load fails to replace shows up in
  // the checks.
  Ref<TQZStatisticConstraints> dest = Constraints(dtInteger, {Variant(int64_t{9})});
  EXPECT_TRUE(RoundTrip(*src, *dest));
  EXPECT_EQ(dest->get_DataType(), dtString);
  EXPECT_TRUE(dest->EqualTo(src.get()));
  EXPECT_TRUE(dest->IsValidValue(Variant::Null()));

  // No allowed values: nothing written, and loading that leaves the list empty again.
  Ref<TQZStatisticConstraints> empty = Constraints(dtString, {});
  // Here dest still holds "a", "b" and null from the first trip; loading a form without the
  // element has to clear them.
  EXPECT_FALSE(RoundTrip(*empty, *dest));
  EXPECT_TRUE(dest->get_UniqueValues()->get_IsEmpty());
  EXPECT_TRUE(dest->IsValidValue(Variant("anything")));
}

TEST(StatisticConstraints, SchemeElementsAndCaptions) {
  // A holder's scheme type with the constraints' element.
  static TQZSchemeTypeCell holderCell;
  Ref<IQZConfigSchemeType> holder =
      GetClassSchemeType(holderCell, {[](IQZPublishedConfigSchemeTypeBuilder* b) {
                           b->SetName("TStatisticConstraintsHolder");
                           AddStatisticConstraintsElement(b->get_Elements().get(), true);
                         }});
  Ref<IQZConfigSchemeType> own = TQZStatisticConstraints::ConfigSchemeType();
  struct Case {
    IQZConfigSchemeType* type;
    const char* name;
    const char* caption;
    IQZConfigSchemeType* elementType;
  };
  // The cases keep raw pointers, so this reference, like holder and own, must live until the loop
  // is done.
  Ref<IQZConfigSchemeType> uniqueValues = TQZUniqueValues::ConfigSchemeType();
  const Case cases[] = {
      {holder.get(), "StatisticConstraints", "Статистические ограничения", own.get()},
      {own.get(), "UniqueValues", "Уникальные значения", uniqueValues.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IQZConfigSchemeElement> e = c.type->get_Elements()->FindItem(c.name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->get_Caption(), c.caption);
    EXPECT_TRUE(e->get_Optional());
    // Compares addresses, not structure: asking for a class's scheme type again must give the same
    // instance that the element refers to.
    EXPECT_EQ(e->get_SchemeType().get(), c.elementType);
  }
}

}  // namespace
}  // namespace qz
