/*
 * Exercises typed arrays and element sequences against a small scheme built in memory. The fixture
 * exposes one element through a writer and a reader interface, so each test writes through one and
 * checks through the other. The tests cover round trips, the stored layout, empty and null
 * arguments, data type conversion, counts that disagree with the items, and the extent of a
 * sequence.
 */
#include "config/config_arrays.h"

#include <gtest/gtest.h>

#include "config/testing/config_test_types.h"
#include "core/containers/lists.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

using testing::TypeMaker;

// Builds a fresh scheme and configuration for each test. The holder type declares one array per
// value type, plus a repeating "Item" and a single "Other" for the sequence test.
class ConfigArraysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto item = [](auto add) { return add(TypeMaker()).Get(); };
    ints = testing::ArrayType(item([](TypeMaker t) { return t.NativeInt(""); }), "Ints");
    int32s = testing::ArrayType(item([](TypeMaker t) { return t.Int32(""); }), "Int32s");
    bools = testing::ArrayType(item([](TypeMaker t) { return t.Bool(""); }), "Bools");
    floats = testing::ArrayType(item([](TypeMaker t) { return t.Float(""); }), "Floats");
    strings = testing::ArrayType(item([](TypeMaker t) { return t.String(""); }), "Strings");
    guids = testing::ArrayType(item([](TypeMaker t) { return t.Guid(""); }), "Guids");
    variants = testing::ArrayType(testing::ValueType(), "Variants");
    Ref<IQZConfigSchemeType> holder = TypeMaker("Holder")
                                          .Elem("N", ints)
                                          .Elem("I", int32s)
                                          .Elem("B", bools)
                                          .Elem("F", floats)
                                          .Elem("S", strings)
                                          .Elem("G", guids)
                                          .Elem("V", variants)
                                          .Seq("Item", testing::ValueType("ItemT"))
                                          .Elem("Other", testing::ValueType("OtherT"));
    // "Ints" is declared at the top level too, so that a test can use an element that is itself
    // the array.
    scheme = testing::SchemeWith({{"H", holder}, {"Ints", ints}});
    config = CreateConfig(scheme.get());
    w = config->get_Elements()->Add("H", nullptr);
    // Same element as w, seen through its reading interface, so writes show up in reads without
    // saving or reloading.
    r = w.As<IQZConfigReaderElement>();
  }

  Ref<IQZConfigSchemeType> ints, int32s, bools, floats, strings, guids, variants;
  Ref<TQZInterfacedConfigScheme> scheme;
  Ref<IQZConfig> config;
  Ref<IQZConfigWriterElement> w;
  Ref<IQZConfigReaderElement> r;
};

TEST_F(ConfigArraysTest, ArraysComeBack) {
  // The last value does not fit into 32 bits, so a narrowing anywhere on the way would show.
  const std::vector<int64_t> n{1, -2, int64_t{1} << 40};
  const std::vector<int32_t> i{3, -4};
  const bool b[] = {true, false, true};
  const std::vector<double> f{0.5, -1e300};
  // The empty string in the middle must still get an "I" child of its own, or the count and the
  // later values would shift.
  const std::vector<std::string> s{"a", "", "юникод"};
  const std::vector<TGUID> g{Guid("{01234567-89AB-CDEF-0123-456789ABCDEF}"), TGUID{}};
  const std::vector<Variant> v{Variant(int32_t{1}), Variant("x"), Variant(2.5)};
  w->WriteNativeIntArray("N", n);
  w->WriteIntegerArray("I", i);
  w->WriteBooleanArray("B", b);
  w->WriteFloatArray("F", f);
  w->WriteStringArray("S", s);
  w->WriteGuidArray("G", g);
  w->WriteVariantArray("V", v);
  EXPECT_EQ(r->ReadNativeIntArray("N"), n);
  EXPECT_EQ(r->ReadIntegerArray("I"), i);
  EXPECT_EQ(r->ReadBooleanArray("B"), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(r->ReadFloatArray("F"), f);
  EXPECT_EQ(r->ReadStringArray("S"), s);
  EXPECT_EQ(r->ReadGuidArray("G"), g);
  std::vector<Variant> back = r->ReadVariantArray("V");
  ASSERT_EQ(back.size(), v.size());
  for (size_t k = 0; k < v.size(); ++k) EXPECT_TRUE(back[k] == v[k]) << k;
  // The layout: "Count" and one "I" child per value.
  auto arr = r->get_Elements()->FindItem("N");
  EXPECT_EQ(arr->ReadNativeInt("Count"), 3);
  EXPECT_EQ(arr->get_Elements()->get_Count(), 3);
  EXPECT_EQ(arr->get_Elements()->getItem(2)->get_Name(), "I");
}

TEST_F(ConfigArraysTest, EmptyArraysWriteNothing) {
  // WriteArray returns before it adds the element, hence the child count of 0 that follows.
  w->WriteNativeIntArray("N", std::span<const int64_t>());
  EXPECT_EQ(r->get_Elements()->get_Count(), 0);
  EXPECT_TRUE(r->ReadNativeIntArray("N").empty());
  auto list = Make<TQZInterfacedList<int64_t>>();
  // The old value proves that reading a missing array resets the container and does not leave it
  // alone.
  list->Add(5);
  r->ReadNativeIntArray("N", list.get());
  EXPECT_EQ(list->get_Count(), 0);
}

TEST_F(ConfigArraysTest, ArrayOnTheElementItself) {
  auto doc = CreateConfig(scheme.get());
  auto e = doc->get_Elements()->Add("Ints", nullptr);
  const std::vector<int64_t> n{7, 8};
  // The empty name puts "Count" and the items straight on the element, with no child in between.
  e->WriteNativeIntArray("", n);
  EXPECT_EQ(e.As<IQZConfigReaderElement>()->ReadNativeInt("Count"), 2);
  EXPECT_EQ(e.As<IQZConfigReaderElement>()->ReadNativeIntArray(""), n);
}

TEST_F(ConfigArraysTest, BytesAreStoredAsNativeInts) {
  // 300 is 256 + 44, so its low byte is 44; 255 is the largest value that survives unchanged.
  const std::vector<int64_t> stored{300, 255};
  w->WriteNativeIntArray("N", stored);
  EXPECT_EQ(r->ReadByteArray("N"), (std::vector<uint8_t>{44, 255}));
  const uint8_t bytes[] = {1, 2};
  auto doc = CreateConfig(scheme.get());
  auto h = doc->get_Elements()->Add("H", nullptr);
  h->WriteByteArray("N", bytes);
  EXPECT_EQ(h.As<IQZConfigReaderElement>()->ReadNativeIntArray("N"), (std::vector<int64_t>{1, 2}));
}

TEST_F(ConfigArraysTest, VariantsWithDataTypesCarryNoVarType) {
  const std::vector<Variant> v{Variant("12"), Variant(int32_t{1})};
  // Each value changes kind on purpose: the text "12" is stored as an integer and the number 1 as
  // text, so the assertions below can tell conversion from plain copying.
  const TQZDataType types[] = {dtInteger, dtString};
  w->WriteVariantArray("V", types, v);
  auto item = r->get_Elements()->FindItem("V")->get_Elements()->getItem(0);
  EXPECT_FALSE(item->IsAssigned("VarType"));
  std::vector<Variant> back = r->ReadVariantArray("V", types);
  EXPECT_EQ(back[0].VarType(), varInt64);
  EXPECT_EQ(back[0].RawInt64(), 12);
  EXPECT_EQ(back[1].VarType(), varString);
  EXPECT_EQ(back[1].RawString(), "1");
  // Two items are stored, so the second one has no data type and the read raises.
  const TQZDataType tooFew[] = {dtInteger};
  EXPECT_ANY_THROW(r->ReadVariantArray("V", tooFew));
  auto values = Make<TQZInterfacedList<Variant>>();
  // One value is needed here, since null data types are accepted when there is nothing to write.
  values->Add(Variant(1));
  EXPECT_EQ(ErrorOf([&] {
              w->WriteVariantArray("V", static_cast<IArray<TQZDataType>*>(nullptr), values.get());
            }),
            "ADataTypes parameter of WriteVariantArray method must be initialized");
}

TEST_F(ConfigArraysTest, InterfaceFormsNeedAResult) {
  const std::vector<int32_t> i{3, 4};
  w->WriteIntegerArray("I", i);
  // The error depends on the array being present; for a missing one a null result is ignored.
  EXPECT_EQ(ErrorOf([&] { r->ReadIntegerArray("I", static_cast<IWriteArray<int32_t>*>(nullptr)); }),
            "Result parameter of ReadIntegerArray method must be initialized");
  auto list = Make<TQZInterfacedList<int32_t>>();
  r->ReadIntegerArray("I", list.get());
  ASSERT_EQ(list->get_Count(), 2);
  EXPECT_EQ(list->get_Items(1), 4);
}

// A stored "Count" is checked against the items actually present before anything is
// allocated: a damaged or hostile configuration cannot make a read reserve a huge array.
TEST_F(ConfigArraysTest, StoredCountIsBoundedByTheItems) {
  const std::vector<int64_t> n{1};
  w->WriteNativeIntArray("N", n);
  auto arr = w->get_Elements()->FindItem("N");
  // Covers a huge count, a count just one above the single child, and a negative one.
  for (int64_t hostile : {int64_t{1} << 40, int64_t{2}, int64_t{-5}}) {
    arr->WriteNativeInt("Count", hostile);
    EXPECT_ANY_THROW(r->ReadNativeIntArray("N")) << hostile;
    auto list = Make<TQZInterfacedList<int64_t>>();
    EXPECT_ANY_THROW(r->ReadNativeIntArray("N", list.get())) << hostile;
    // The count is checked before the container is resized, so the failed read leaves it empty.
    EXPECT_EQ(list->get_Count(), 0);
  }
}

// The error is the one reading the first missing item raises: the list's index error.
TEST_F(ConfigArraysTest, HostileCountRaisesTheListIndexError) {
  const std::vector<int64_t> n{7};
  w->WriteNativeIntArray("N", n);
  auto arr = w->get_Elements()->FindItem("N");
  struct Row {
    int64_t Count;
    const char* Message;
  };
  // With one child the valid range is [0; 0]. Both oversized counts name index 1, the first
  // missing item, while the negative count is reported as itself.
  for (const Row& row :
       {Row{int64_t{1} << 40, "Index value 1 of \"Index\" parameter is out of [0; 0] range"},
        Row{2, "Index value 1 of \"Index\" parameter is out of [0; 0] range"},
        Row{-5, "Index value -5 of \"Index\" parameter is out of [0; 0] range"}}) {
    arr->WriteNativeInt("Count", row.Count);
    try {
      r->ReadNativeIntArray("N");
      // Reached only if the read returned normally, so a missing exception cannot pass unnoticed.
      ADD_FAILURE() << row.Count;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), row.Message) << row.Count;
    }
  }
}

TEST_F(ConfigArraysTest, SequencesRunFromTheFirstToTheLastOfAName) {
  auto list = w->get_Elements();
  auto seq = list->GetSequence("Item");
  ASSERT_TRUE(seq);
  seq->Add(nullptr)->WriteValue(Variant(1));
  seq->Add(false, nullptr)->WriteValue(Variant(2));
  list->Add("Other", nullptr);
  auto last = seq->Add(nullptr);  // appended at the end, after Other
  last->WriteValue(Variant(4));
  // Asking the writer side for an undeclared name gives nil.
  EXPECT_FALSE(list->GetSequence("Nope"));
  EXPECT_EQ(list->getItem(3)->get_Name(), "Item");
  EXPECT_FALSE(list->getItem(1)->get_Flag());

  auto reader = r->get_Elements()->GetSequence("Item");
  // The run spans indexes 0 to 3, from the first "Item" to the last, so the "Other" between them
  // is counted.
  EXPECT_EQ(reader->get_Count(), 4);
  std::vector<std::string> names;
  while (reader->MoveNext()) names.push_back(reader->get_Current()->get_Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Item", "Item", "Other", "Item"}));
  // After the failed MoveNext() the position lies past the run, and Current is nil.
  EXPECT_FALSE(reader->get_Current());
  // The reader side returns an empty reader for an unknown name, in contrast to the writer side
  // above.
  auto none = r->get_Elements()->GetSequence("Missing");
  EXPECT_EQ(none->get_Count(), 0);
  EXPECT_FALSE(none->MoveNext());
}

}  // namespace
}  // namespace qz
