// The table's array lines: texts and integers through accessors or fields, values typed by a
// list of types the object holds; their scheme, their stored form, absent and damaged arrays.
#include "config/published_arrays.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/persist_object.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// An object with one plain property and three array lines, each reaching its array differently:
// Names through a getter and setter, Codes straight through a field, Values through a field typed
// by a second field.
class TQZArrayLines : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZArrayLines, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZArrayLines)

 public:
  // At its default of 0 the property is not written, so the cases that leave it alone expect a
  // root without attributes.
  int32_t Size = 0;
  std::vector<int32_t> Codes;
  std::vector<Variant> Values;
  // The table has no line for this list, so neither a save nor a load fills it. The tests must set
  // it on both the source and the target before the values can pass through.
  std::vector<TQZDataType> Types;
  std::vector<std::string> GetNames() const { return fNames; }
  void SetNames(std::vector<std::string> names) {
    ++NameSets;
    fNames = std::move(names);
  }
  // Counts the setter's calls, so a test can tell one assignment of the whole array from several,
  // or from none after a failed load.
  int32_t NameSets = 0;

 private:
  std::vector<std::string> fNames;
};
QZ_PUBLISHED_PROPERTIES(
    TQZArrayLines, QZ_PROP_FIELD(Size, Size).Default(0).Caption("Size"),
    ArrayElement<&TQZArrayLines::GetNames, &TQZArrayLines::SetNames>("Names").Caption("Names"),
    ArrayElement<&TQZArrayLines::Codes, &TQZArrayLines::Codes>("Codes").Caption("Codes"),
    TypedVariantArray<&TQZArrayLines::Values, &TQZArrayLines::Types>("Values").Caption("Values"))

class PublishedArrays : public ::testing::Test {
 protected:
  void SetUp() override { RegisterPublishedClass<TQZArrayLines>(); }
  // The pointer is borrowed: the caller's Ref must keep the object alive while the save or load
  // runs.
  static IQZConfigPersistEx* Persist(TQZArrayLines* o) {
    return static_cast<IQZConfigPersistEx*>(o);
  }
};

// An array is one optional element that holds its items, not a repeated element, hence optional
// but not a sequence. The table captions each line with its own name, so one string serves for
// both the lookup and the caption check.
TEST_F(PublishedArrays, TheSchemeDeclaresEachArrayAsAnOptionalElementOfItsArrayType) {
  Ref<IQZConfigSchemeType> type = TQZArrayLines::PublishedSchemeType();
  struct Case {
    const char* Name;
    Ref<IQZConfigSchemeType> Type;
  };
  const Case cases[] = {{"Names", SchemeService()->GetStringArraySchemeType()},
                        {"Codes", SchemeService()->GetIntegerArraySchemeType()},
                        {"Values", SchemeService()->GetVariantArrayValueSchemeType()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZConfigSchemeElement> element = type->FindElement(c.Name);
    ASSERT_TRUE(element);
    EXPECT_TRUE(element->get_Optional());
    EXPECT_FALSE(element->get_IsSequence());
    EXPECT_EQ(element->get_Caption(), c.Name);
    // IsSameAs compares the types themselves, so the check does not depend on both sides being the
    // same object.
    EXPECT_TRUE(element->get_SchemeType()->IsSameAs(c.Type.get()));
  }
}

// Each case saved, pinned as text and loaded into an object holding other arrays.
TEST_F(PublishedArrays, ArraysRoundTripAndAnEmptyOneWritesNothing) {
  struct Case {
    const char* Title;
    std::vector<std::string> Names;
    std::vector<int32_t> Codes;
    std::vector<Variant> Values;
    // Given to the source and the target alike, because the stored text does not carry this list.
    std::vector<TQZDataType> Types;
    std::string Body;  // the root element's contents
  };
  // The first case has a type but no values, which shows that types alone write nothing. The
  // second keeps the order b, empty, a, so items are not sorted and an empty text still counts as
  // one of the three. In the third, the null is stored as vrtNull although its place is typed
  // dtInteger, and 7 comes back as a 64-bit integer.
  const Case cases[] = {
      {"empty", {}, {}, {}, {dtString}, ""},
      {"texts and numbers",
       {"b", "", "a"},
       {5, -1},
       {},
       {},
       "\t<Names Count=\"3\">\n\t\t<I>b</I>\n\t\t<I></I>\n\t\t<I>a</I>\n\t</Names>\n"
       "\t<Codes Count=\"2\">\n\t\t<I>5</I>\n\t\t<I>-1</I>\n\t</Codes>\n"},
      {"typed values",
       {},
       {},
       {Variant(std::string("x")), Variant::Null(), Variant(int64_t{7})},
       {dtString, dtInteger, dtInteger},
       "\t<Values Count=\"3\">\n\t\t<I _.VarType=\"vrtString\">x</I>\n"
       "\t\t<I _.VarType=\"vrtNull\"/>\n\t\t<I _.VarType=\"vrtInt64\">7</I>\n\t</Values>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    auto src = Make<TQZArrayLines>();
    src->SetNames(c.Names);
    src->Codes = c.Codes;
    src->Values = c.Values;
    src->Types = c.Types;
    const std::string xml = testing::SaveObjectXml("Root", Persist(src.get()));
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // An object with nothing to store gives a self-closed root, so an empty body needs its own
    // expected form.
    EXPECT_EQ(xml, c.Body.empty() ? head + "<Root/>\n" : head + "<Root>\n" + c.Body + "</Root>\n");

    // The target starts with other contents in all three arrays, so a load that appended to them,
    // or skipped an absent element, would fail the comparisons below.
    auto back = Make<TQZArrayLines>();
    back->SetNames({"old"});
    back->Codes = {1, 2, 3};
    back->Values = {Variant(int32_t{1})};
    back->Types = c.Types;
    // Preparing the target has already called the setter once; the count restarts so that it
    // covers the load alone.
    back->NameSets = 0;
    testing::LoadObjectXml("Root", Persist(back.get()), xml);
    EXPECT_EQ(back->GetNames(), c.Names);
    // This holds for the empty case too: an absent element is read as an empty array, which is
    // still passed to the setter.
    EXPECT_EQ(back->NameSets, 1) << "the setter takes the whole array once";
    EXPECT_EQ(back->Codes, c.Codes);
    EXPECT_EQ(back->Values, c.Values);
    EXPECT_EQ(testing::SaveObjectXml("Root", Persist(back.get())), xml);
  }
}

// Without types the values are not read; a value past the last type is refused by the save.
TEST_F(PublishedArrays, ValuesAreReadAndWrittenByTheTypesTheObjectHolds) {
  auto src = Make<TQZArrayLines>();
  src->Values = {Variant(int64_t{3}), Variant(int64_t{4})};
  src->Types = {dtInteger, dtInteger};
  const std::string xml = testing::SaveObjectXml("Root", Persist(src.get()));
  auto back = Make<TQZArrayLines>();
  back->Values = {Variant(int32_t{1})};
  // The target has no types yet, so the read is skipped and an empty array is assigned. The old
  // value 1 is therefore cleared and not kept.
  testing::LoadObjectXml("Root", Persist(back.get()), xml);
  EXPECT_TRUE(back->Values.empty());
  back->Types = {dtInteger, dtInteger};
  testing::LoadObjectXml("Root", Persist(back.get()), xml);
  EXPECT_EQ(back->Values, src->Values);

  // Two values remain but there is one type, so the value at index 1 has none and the save raises
  // an error.
  src->Types = {dtInteger};
  EXPECT_NE(ErrorOf([&] { testing::SaveObjectXml("Root", Persist(src.get())); }),
            testing::kNoError);
}

// A damaged array (a count past its items) fails the load before anything is assigned.
TEST_F(PublishedArrays, ADamagedArrayLeavesTheObjectAsItWas) {
  auto src = Make<TQZArrayLines>();
  // A value other than the default, so that it is stored. The target's Size staying 1 then shows
  // that plain properties are held back as well as arrays.
  src->Size = 4;
  src->SetNames({"a", "b"});
  src->Codes = {9};
  std::string xml = testing::SaveObjectXml("Root", Persist(src.get()));
  const std::string count = "<Names Count=\"2\">";
  // Guards the replace below: with the text not found, the position would be npos and replace
  // would throw std::out_of_range.
  ASSERT_NE(xml.find(count), std::string::npos) << xml;
  // The element now claims five items but holds two, so reading Names raises an error before the
  // assignments that the lines have prepared are run.
  xml.replace(xml.find(count), count.size(), "<Names Count=\"5\">");
  auto back = Make<TQZArrayLines>();
  back->Size = 1;
  back->Codes = {1};
  back->NameSets = 0;
  EXPECT_NE(ErrorOf([&] { testing::LoadObjectXml("Root", Persist(back.get()), xml); }),
            testing::kNoError);
  EXPECT_EQ(back->Size, 1);
  EXPECT_EQ(back->Codes, (std::vector<int32_t>{1}));
  EXPECT_EQ(back->NameSets, 0);
}

// A list kept as an optional array of 64-bit integers: an absent element is no array.
class TQZOptionalArrayLines : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOptionalArrayLines, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOptionalArrayLines)

 public:
  std::optional<std::vector<int64_t>> Counts;
};
QZ_PUBLISHED_PROPERTIES(
    TQZOptionalArrayLines,
    ArrayElement<&TQZOptionalArrayLines::Counts, &TQZOptionalArrayLines::Counts>("Counts").Caption(
        "Counts"))

TEST_F(PublishedArrays, AnOptionalArrayTellsAnAbsentElementFromAStoredOne) {
  // The fixture's SetUp registers the other class, so this one is registered by the test itself.
  RegisterPublishedClass<TQZOptionalArrayLines>();
  Ref<IQZConfigSchemeElement> element =
      TQZOptionalArrayLines::PublishedSchemeType()->FindElement("Counts");
  ASSERT_TRUE(element);
  EXPECT_TRUE(element->get_Optional());
  EXPECT_TRUE(
      element->get_SchemeType()->IsSameAs(SchemeService()->GetNativeIntArraySchemeType().get()));
  struct Case {
    const char* Title;
    std::optional<std::vector<int64_t>> Counts;
    std::string Body;  // the root element's contents
  };
  // The extremes of int64_t show that no value is narrowed or passed through a floating-point type
  // on its way to text and back.
  const Case cases[] = {
      {"none", std::nullopt, ""},
      {"the 64-bit range", std::vector<int64_t>{INT64_MIN, 0, INT64_MAX},
       "\t<Counts Count=\"3\">\n\t\t<I>-9223372036854775808</I>\n\t\t<I>0</I>\n"
       "\t\t<I>9223372036854775807</I>\n\t</Counts>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    auto src = Make<TQZOptionalArrayLines>();
    src->Counts = c.Counts;
    const std::string xml =
        testing::SaveObjectXml("Root", static_cast<IQZConfigPersistEx*>(src.get()));
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    EXPECT_EQ(xml, c.Body.empty() ? head + "<Root/>\n" : head + "<Root>\n" + c.Body + "</Root>\n");
    auto back = Make<TQZOptionalArrayLines>();
    // Starts with an array present, so in the first case the load has to reset it to no value, not
    // merely leave it alone.
    back->Counts = std::vector<int64_t>{5};
    testing::LoadObjectXml("Root", static_cast<IQZConfigPersistEx*>(back.get()), xml);
    EXPECT_EQ(back->Counts, c.Counts);
  }
}

// GUID arrays, one assigned with the lines and one assigned as it is read; a child that loads
// after the lines' assignment sees which of them it can consult. Its array, written last,
// follows the child in the file.
class TQZGuidArrayLines : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZGuidArrayLines, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZGuidArrayLines)

 public:
  std::vector<TGUID> Later;
  std::vector<TGUID> Early;
  std::vector<int32_t> Codes;
  // What the child's load found in both arrays.
  std::vector<TGUID> LaterSeen;
  std::vector<TGUID> EarlySeen;
  // Ignores its reader and copies both arrays as they stand at this moment, which records what a
  // child's load could consult.
  void LoadProbe(IQZConfigReaderElement*) {
    LaterSeen = Later;
    EarlySeen = Early;
  }
  // Stores Codes under the child's name, so the same numbers appear twice in the text. A load
  // takes Codes from its own line, since the child's load reads nothing.
  void SaveProbe(IQZConfigWriterElement* parent) { parent->WriteIntegerArray("Probe", Codes); }
};
// The order matters. Probe comes first, so its load runs before Later is assigned, while Early is
// already set by its read. Codes comes last, so damaging it makes a read fail after Early has been
// read.
QZ_PUBLISHED_PROPERTIES(
    TQZGuidArrayLines,
    ChildElement<&TQZGuidArrayLines::LoadProbe, &TQZGuidArrayLines::SaveProbe>(
        "Probe", [] { return SchemeService()->GetIntegerArraySchemeType(); }, false, true),
    ArrayElement<&TQZGuidArrayLines::Later, &TQZGuidArrayLines::Later>("Later").Caption("Later"),
    ArrayElement<&TQZGuidArrayLines::Early, &TQZGuidArrayLines::Early, TQZArrayAssigned::WhenRead>(
        "Early")
        .Caption("Early"),
    ArrayElement<&TQZGuidArrayLines::Codes, &TQZGuidArrayLines::Codes>("Codes").Caption("Codes"))

TEST_F(PublishedArrays, AGuidArrayAssignedWhenReadIsThereForTheLoadsOfTheLines) {
  RegisterPublishedClass<TQZGuidArrayLines>();
  for (const char* name : {"Later", "Early"}) {
    Ref<IQZConfigSchemeElement> element =
        TQZGuidArrayLines::PublishedSchemeType()->FindElement(name);
    ASSERT_TRUE(element) << name;
    EXPECT_TRUE(element->get_Optional());
    EXPECT_TRUE(element->get_SchemeType()->IsSameAs(TQZGuidArrayScheme::SchemeType().get()));
  }
  // The bytes all differ, so a swapped field or byte order would show in the text: 9 and 10 become
  // 090a, and the final 16 becomes 10. The second GUID has the top bit of its first field set and
  // checks the lower-case digits.
  const TGUID a{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const TGUID b{0xA0000001, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  auto src = Make<TQZGuidArrayLines>();
  src->Later = {b};
  src->Early = {a, TGUID{}, b};
  src->Codes = {7};
  std::string xml = testing::SaveObjectXml("Root", static_cast<IQZConfigPersistEx*>(src.get()));
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n"
            "\t<Probe Count=\"1\">\n\t\t<I>7</I>\n\t</Probe>\n"
            "\t<Later Count=\"1\">\n\t\t<I>a0000001-0000-4000-8000-000000000002</I>\n\t</Later>\n"
            "\t<Early Count=\"3\">\n\t\t<I>01020304-0506-0708-090a-0b0c0d0e0f10</I>\n"
            "\t\t<I>00000000-0000-0000-0000-000000000000</I>\n"
            "\t\t<I>a0000001-0000-4000-8000-000000000002</I>\n\t</Early>\n"
            "\t<Codes Count=\"1\">\n\t\t<I>7</I>\n\t</Codes>\n</Root>\n");

  auto back = Make<TQZGuidArrayLines>();
  // Differs from the stored Later, which holds b, so LaterSeen tells the value before assignment
  // from the value after it.
  back->Later = {a};
  testing::LoadObjectXml("Root", static_cast<IQZConfigPersistEx*>(back.get()), xml);
  EXPECT_EQ(back->EarlySeen, src->Early);
  EXPECT_EQ(back->LaterSeen, (std::vector<TGUID>{a})) << "assigned after the child's load";
  EXPECT_EQ(back->Later, src->Later);
  EXPECT_EQ(back->Early, src->Early);

  // A read that fails after it keeps the array assigned as it was read, and nothing else.
  const std::string count = "<Codes Count=\"1\">";
  ASSERT_NE(xml.find(count), std::string::npos);
  // One item is left under a count of four, so the read of Codes fails.
  xml.replace(xml.find(count), count.size(), "<Codes Count=\"4\">");
  auto damaged = Make<TQZGuidArrayLines>();
  EXPECT_NE(ErrorOf([&] {
              testing::LoadObjectXml("Root", static_cast<IQZConfigPersistEx*>(damaged.get()), xml);
            }),
            testing::kNoError);
  EXPECT_EQ(damaged->Early, src->Early);
  // Later had been read by then, but its assignment waits until the reads are done, so it never
  // runs.
  EXPECT_TRUE(damaged->Later.empty());
  // Empty although Early itself is filled: the child's load, which would have copied it, was not
  // reached.
  EXPECT_TRUE(damaged->EarlySeen.empty());
}

}  // namespace
}  // namespace qz
