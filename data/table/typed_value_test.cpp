/*
 * Exercises TQZValue, a single value with a data type, by writing it through one type and reading
 * it back through others, and ReadTypedItem, which copies one item of a reader into a fixed-size
 * record. The first group of tests covers null reads, conversions, type changes, format settings
 * and the notifications a sink receives. The configuration tests save a value into a document and
 * load it into a second value whose initial type or content shows what the load replaced. The last
 * test reads from a small computed column instead of real data.
 */
#include "data/table/typed_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "core/text/locale_settings.h"
#include "core/values/value_convert.h"

namespace qz {
namespace {
using testing::ErrorOf;

// Counts notifications so that a test can tell one from two. The tests hand its address to the
// value, and declare it first so that it outlives the local that points to it.
struct TCountingSink final : TQZValueChangeSink {
  int Count = 0;
  void ValueChanged() override { ++Count; }
};

TEST(TypedValue, NullReadsAnswerTheNullValues) {
  for (TQZDataType dt : {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant}) {
    SCOPED_TRACE(static_cast<int>(dt));
    auto v = Make<TQZValue>(dt);
    // A value is written before Clear, so the null comes from clearing real content and not from
    // the state after construction.
    v->set_AsInteger(5);
    v->Clear();
    EXPECT_TRUE(v->get_IsNull());
    EXPECT_FALSE(v->get_AsBoolean());
    EXPECT_TRUE(std::isnan(v->get_AsDateTime()));
    // NaN compares unequal to itself, so the bits are compared instead; this also pins the exact
    // pattern, where isnan would accept other NaNs.
    EXPECT_EQ(std::bit_cast<uint64_t>(v->get_AsFloat()), 0xFFF8000000000000u);  // the null real
    EXPECT_EQ(v->get_AsInteger(), 0);
    EXPECT_EQ(v->get_AsString(), "");
    // Each out variable starts with something other than its null value (1, 7, "x", true), which
    // proves that a read answering false still overwrites it.
    double f = 1;
    EXPECT_FALSE(v->GetValueAsFloat(f));
    EXPECT_TRUE(std::isnan(f));
    int64_t i = 7;
    EXPECT_FALSE(v->GetValueAsInteger(i));
    EXPECT_EQ(i, 0);
    std::string s = "x";
    EXPECT_FALSE(v->GetValueAsString(s));
    EXPECT_EQ(s, "");
    bool b = true;
    EXPECT_FALSE(v->GetValueAsBoolean(b));
    EXPECT_FALSE(b);
  }
}

TEST(TypedValue, WritesConvertIntoTheDataType) {
  auto ints = Make<TQZValue>(dtInteger);
  EXPECT_TRUE(ints->get_IsNull());
  ints->set_AsString("12");
  EXPECT_FALSE(ints->get_IsNull());
  EXPECT_EQ(ints->get_AsInteger(), 12);
  EXPECT_EQ(ints->get_AsFloat(), 12.0);
  EXPECT_EQ(ints->get_AsVariant(), Variant(int64_t{12}));

  auto strs = Make<TQZValue>(dtString);
  strs->set_AsInteger(42);
  EXPECT_EQ(strs->get_AsString(), "42");
  strs->set_Value(Variant::Null());
  EXPECT_TRUE(strs->get_IsNull());

  auto bools = Make<TQZValue>(dtBoolean);
  bools->set_AsInteger(3);
  // Any check for exactly 1 would fail here: the 3 written above has to become true.
  EXPECT_TRUE(bools->get_AsBoolean());
}

TEST(TypedValue, TextAndVariantValuesReadAsOtherTypes) {
  auto text = Make<TQZValue>(dtString);
  text->set_AsString("12");
  EXPECT_EQ(text->get_AsInteger(), 12);
  EXPECT_EQ(text->get_AsFloat(), 12.0);
  text->set_AsString("1.5");
  EXPECT_EQ(text->get_AsFloat(), 1.5);
  text->set_AsString("True");
  EXPECT_TRUE(text->get_AsBoolean());
  text->set_AsString("False");
  EXPECT_FALSE(text->get_AsBoolean());
  auto any = Make<TQZValue>(dtVariant);
  any->set_AsInteger(3);
  EXPECT_EQ(any->get_AsFloat(), 3.0);
  EXPECT_EQ(any->get_AsString(), "3");
  any->set_Value(Variant(std::string("7")));
  EXPECT_EQ(any->get_AsInteger(), 7);
}

TEST(TypedValue, AFailedConversionRaisesAndKeepsTheValue) {
  auto ints = Make<TQZValue>(dtInteger);
  ints->set_AsInteger(4);
  // The text must be converted before the stored value is touched; otherwise the 4 checked below
  // would be gone or the value would read as null.
  EXPECT_EQ(ErrorOf([&] { ints->set_AsString("abc"); }), "\"abc\" is an invalid integer");
  EXPECT_FALSE(ints->get_IsNull());
  EXPECT_EQ(ints->get_AsInteger(), 4);
}

TEST(TypedValue, DataTypeChangesConvertTheValue) {
  TCountingSink sink;
  auto v = Make<TQZValue>(dtString, &sink);
  v->set_AsString("12");
  // One write, one notification. The type change below adds a second, although the number it holds
  // is still 12.
  EXPECT_EQ(sink.Count, 1);
  v->set_DataType(dtInteger);
  EXPECT_EQ(v->get_DataType(), dtInteger);
  EXPECT_EQ(v->get_AsInteger(), 12);
  EXPECT_EQ(sink.Count, 2);
  // The same type and dtNone change nothing and tell nobody.
  v->set_DataType(dtInteger);
  v->set_DataType(dtNone);
  EXPECT_EQ(v->get_DataType(), dtInteger);
  EXPECT_EQ(v->get_AsInteger(), 12);
  EXPECT_EQ(sink.Count, 2);
  // A null value stays null in the new type.
  v->Clear();
  v->set_DataType(dtFloat);
  EXPECT_TRUE(v->get_IsNull());
  // Two more than before: Clear and the change to dtFloat notify once each, so converting a null
  // is reported as well.
  EXPECT_EQ(sink.Count, 4);
}

TEST(TypedValue, ConversionsUseTheFormatSettings) {
  TQZLocaleSettings comma;
  comma.FormatSettings.DecimalSeparator = ',';
  auto v = Make<TQZValue>(dtFloat);
  // The value is given the address of comma, which is declared first and therefore destroyed after
  // the values that use it.
  v->SetFormatSettingsRef(&comma);
  v->set_AsString("1,5");
  EXPECT_EQ(v->get_AsFloat(), 1.5);
  EXPECT_EQ(v->get_AsString(), "1,5");
  std::string s;
  EXPECT_TRUE(v->GetValueAsString(s));
  EXPECT_EQ(s, "1,5");
  auto text = Make<TQZValue>(dtString);
  text->SetFormatSettingsRef(&comma);
  text->set_AsString("1,5");
  // The left side is a float 1.5 and the right side the text "1,5"; they are equal only if the
  // comparison reads the text with the comma as decimal separator.
  EXPECT_TRUE(v->EqualsValue(text.get()));
  // Float to text and back must use the same separator both ways: 1.5 becomes "1,5", which then
  // has to parse as 1.5 again.
  v->set_DataType(dtString);
  EXPECT_EQ(v->get_AsString(), "1,5");
  v->set_DataType(dtFloat);
  EXPECT_EQ(v->get_AsFloat(), 1.5);
}

TEST(TypedValue, EveryEditNotifiesTheSink) {
  TCountingSink sink;
  auto v = Make<TQZValue>(dtFloat, &sink);
  v->set_AsBoolean(true);
  v->set_AsDateTime(2.5);
  v->set_AsFloat(1.5);
  v->set_AsInteger(2);
  v->set_AsString("3");
  v->set_Value(Variant(4.0));
  v->Clear();
  // Seven writes above, Clear included, with one notification for each.
  EXPECT_EQ(sink.Count, 7);

  // The same edits through the interface a setting hands out.
  Ref<IQZEditableValue> edit;
  ASSERT_TRUE(Supports(static_cast<IQZValue*>(v.get()), edit));
  edit->set_AsVariant(Variant(int64_t{5}));
  EXPECT_EQ(edit->get_AsFloat(), 5.0);
  edit->set_DataType(dtString);
  EXPECT_EQ(edit->get_AsString(), "5");
  edit->Clear();
  EXPECT_TRUE(edit->get_IsNull());
  // The count goes from 7 to 10 for set_AsVariant, set_DataType and Clear; the reads in between
  // add nothing.
  EXPECT_EQ(sink.Count, 10);
}

TEST(TypedValue, ConstructingWithoutADataTypeRaises) {
  EXPECT_EQ(ErrorOf([] { Make<TQZValue>(dtNone); }), "Invalid argument");
}

TEST(TypedValue, EqualsValueComparesInThisValuesType) {
  auto a = Make<TQZValue>(dtInteger);
  auto b = Make<TQZValue>(dtString);
  EXPECT_TRUE(a->EqualsValue(b.get()));  // both null
  a->set_AsInteger(12);
  // A null equals only another null, and the answer must be the same from either side although the
  // two values have different types.
  EXPECT_FALSE(a->EqualsValue(b.get()));
  EXPECT_FALSE(b->EqualsValue(a.get()));
  b->set_AsString("12");
  EXPECT_TRUE(a->EqualsValue(b.get()));
  b->set_AsString("13");
  EXPECT_FALSE(a->EqualsValue(b.get()));
  EXPECT_FALSE(a->EqualsValue(nullptr));
}

// Saves src and loads the image into target.
void RoundTrip(const TQZValue& src, TQZValue& target, bool& dataTypeWritten) {
  Ref<IQZConfigSchemeType> type = TQZValue::ConfigSchemeType();
  // A scratch document whose scheme has a single root "V" of the value's own type, so nothing but
  // the saved element can reach the target.
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("V", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("V", nullptr);
  src.SaveConfig(root.get());
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  int32_t dt = 0;
  // Probed apart from the load, because a loaded value with the right type could also owe it to
  // its constructor.
  dataTypeWritten = reader->TryReadEnum("DataType", dt);
  target.LoadConfig(reader.get());
}

TEST(TypedValueConfig, WithoutAStoredDataTypeTheConstructorsTypeStays) {
  auto src = Make<TQZValue>(dtFloat);
  src->set_AsFloat(7);
  TCountingSink sink;
  auto loaded = Make<TQZValue>(dtFloat, &sink);
  // Starts as the opposite of the expected answer, so the check below proves that RoundTrip set
  // it.
  bool written = true;
  RoundTrip(*src, *loaded, written);
  EXPECT_FALSE(written);
  EXPECT_EQ(loaded->get_DataType(), dtFloat);
  EXPECT_FALSE(loaded->DataTypeStored());
  EXPECT_EQ(loaded->get_AsFloat(), 7.0);
  // A load counts as one change, however many parts of the value it sets.
  EXPECT_EQ(sink.Count, 1);
  // A second trip from the loaded value shows that loading did not switch on the storing of the
  // type.
  auto again = Make<TQZValue>(dtFloat);
  RoundTrip(*loaded, *again, written);
  EXPECT_FALSE(written);
}

TEST(TypedValueConfig, AStoredDataTypeIsApplied) {
  struct Case {
    TQZDataType DataType;
    Variant Value;
  };
  // The integer 1 << 40 does not fit in 32 bits, so a narrowing step on the way would show. The
  // last case stores a type with a null value, which must come back as a null of that type.
  const std::vector<Case> cases = {
      {dtBoolean, Variant(true)},
      {dtDateTime, Variant(45000.25)},
      {dtFloat, Variant(-1.5)},
      {dtInteger, Variant(int64_t{1} << 40)},
      {dtString, Variant(std::string("ab c"))},
      {dtVariant, Variant(int64_t{3})},
      {dtInteger, Variant::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.DataType));
    // The third argument asks for the type to be written with the value; without it the type is
    // left out, as the test above shows.
    auto src = Make<TQZValue>(c.DataType, nullptr, true);
    src->set_Value(c.Value);
    // The target begins as a string holding "old", so the load has to replace both type and
    // content, and in the null case has to clear it.
    auto loaded = Make<TQZValue>(dtString);
    loaded->set_AsString("old");
    bool written = false;
    RoundTrip(*src, *loaded, written);
    EXPECT_TRUE(written);
    EXPECT_TRUE(loaded->DataTypeStored());
    EXPECT_EQ(loaded->get_DataType(), c.DataType);
    EXPECT_EQ(loaded->get_IsNull(), c.Value.IsNullOrEmpty());
    EXPECT_TRUE(loaded->EqualsValue(src.get()));
  }
}

// The value persists as any object of the configuration (IQZConfigPersistEx), and its type is in
// the global scheme from the data module's start: a file that names it as the type of an
// element of another declared type loads.
TEST(TypedValueConfig, TheValuePersistsThroughTheConfigInterfacesAndItsTypeIsRegistered) {
  auto src = Make<TQZValue>(dtInteger, nullptr, true);
  src->set_AsInteger(42);
  Ref<IQZConfigPersistEx> persist;
  ASSERT_EQ(src->QueryInterface(IQZConfigPersistEx::IID, persist.put_void()), S_OK);
  EXPECT_EQ(persist->get_SchemeType()->get_Name(), "TQZValue");
  EXPECT_TRUE(GetScheme()->get_Types()->FindType("TQZValue"));

  // Written under a root declared of the Any type, the element names its own type.
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Root", ValueSchemeType(dtNone).get()).get());
  doc->WriteObjectEx("Root", persist.get());
  const std::string text = testing::WriteConfigXmlBytes(doc.get(), false);
  EXPECT_NE(text.find("xsi:type=\"TQZValue\""), std::string::npos) << text;

  Ref<IQZConfig> read = CreateConfig(CreateScheme("Root", ValueSchemeType(dtNone).get()).get());
  testing::ReadConfigXmlBytes(read.get(), text);
  // Built as a string on purpose: dtInteger can then only come from the stored document.
  auto loaded = Make<TQZValue>(dtString);
  Ref<IQZConfigPersistEx> into;
  ASSERT_EQ(loaded->QueryInterface(IQZConfigPersistEx::IID, into.put_void()), S_OK);
  read->ReadObject("Root", into.get());
  EXPECT_EQ(loaded->get_DataType(), dtInteger);
  EXPECT_EQ(loaded->get_AsInteger(), 42);
}

// An integer column whose odd rows are null.
class TIntReader : public TQZImplements<TQZInterfacedObject, IQZValuesReader> {
  QZ_CLASS(TIntReader, TQZInterfacedObject)

 public:
  // Row i holds i * 10, so the four rows read 0, null, 20, null.
  int64_t get_Count() override { return 4; }
  TQZDataType get_DataType() override { return dtInteger; }
  bool GetValueAsBoolean(int64_t i, bool& v) override { return Get(i, v); }
  bool GetValueAsDateTime(int64_t i, double& v) override { return Get(i, v); }
  bool GetValueAsFloat(int64_t i, double& v) override { return Get(i, v); }
  bool GetValueAsInteger(int64_t i, int64_t& v) override { return Get(i, v); }
  bool GetValueAsString(int64_t i, std::string& v) override {
    if (IsNull(i)) return false;
    v = std::to_string(i * 10);
    return true;
  }
  Variant AsVariant(int64_t i) override { return IsNull(i) ? Variant::Null() : Variant(i * 10); }
  bool IsNull(int64_t i) override { return i % 2 != 0; }

 private:
  // One body serves the boolean, float and integer reads: row 2 gives true, 20.0 or 20. For a null
  // row it answers false and leaves the caller's variable as it was.
  template <class T>
  bool Get(int64_t i, T& v) {
    if (IsNull(i)) return false;
    v = static_cast<T>(i * 10);
    return true;
  }
};

TEST(ReadTypedItem, ReadsTheFixedSizeTypes) {
  auto reader = Make<TIntReader>();
  TQZTypedRecord r;
  // With no type passed the record takes the reader's own type, here dtInteger.
  ASSERT_TRUE(ReadTypedItem(reader.get(), 2, r));
  EXPECT_EQ(r.DataType, dtInteger);
  EXPECT_EQ(r.AsInteger, 20);
  // The same record is reused from here on, so each successful read has to replace both the type
  // tag and the value of the one before.
  ASSERT_TRUE(ReadTypedItem(reader.get(), 2, r, dtFloat));
  EXPECT_EQ(r.DataType, dtFloat);
  EXPECT_EQ(r.AsFloat, 20.0);
  ASSERT_TRUE(ReadTypedItem(reader.get(), 2, r, dtBoolean));
  EXPECT_EQ(r.DataType, dtBoolean);
  EXPECT_TRUE(r.AsBoolean);
  // The record held 20.0 just before; Bits being exactly 1 shows that no bytes of that double
  // remain beside the boolean.
  EXPECT_EQ(r.Bits, 1u);
  // Other types, a nil source and a null item answer false.
  EXPECT_FALSE(ReadTypedItem(reader.get(), 2, r, dtString));
  EXPECT_FALSE(ReadTypedItem(reader.get(), 2, r, dtVariant));
  EXPECT_FALSE(ReadTypedItem(nullptr, 2, r));
  EXPECT_FALSE(ReadTypedItem(reader.get(), 1, r));
}

}  // namespace
}  // namespace qz
