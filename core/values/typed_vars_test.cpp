/*
 * Checks the typed value managers and the containers built on them, with a map, a single value and
 * a vector of rows standing in for config storage, value sources and columns. A manager is picked
 * by data type and works on a raw slot passed by pointer, so the tests hand it a local of the
 * matching C++ type or a block from AllocValue. Containers add a null state, which their tests
 * follow through set, clear, save, load, assign and compare. Failures are checked by exact message
 * through ErrorOf, often followed by a check that the old value survived.
 */
#include "core/values/typed_vars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/text/locale_format.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A configuration element stand-in: attributes by name, each a Variant.
class StubConfig final : public TQZVariableConfigReader, public TQZVariableConfigWriter {
 public:
  // The transparent std::less<> lets find take a string_view directly, without building a
  // std::string for the lookup.
  std::map<std::string, Variant, std::less<>> Attrs;

  bool ReadBoolean(std::string_view n) override { return Get(n).RawBoolean(); }
  double ReadDateTime(std::string_view n) override { return Get(n).RawDouble(); }
  double ReadFloat(std::string_view n) override { return Get(n).RawDouble(); }
  int64_t ReadNativeInt(std::string_view n) override { return Get(n).RawInt64(); }
  std::string ReadString(std::string_view n) override { return Get(n).RawString(); }
  // The requested data type is ignored: the caller gets back exactly the Variant that was written.
  Variant ReadVariant(std::string_view n, TQZDataType) override { return Get(n); }
  void WriteBoolean(std::string_view n, bool v) override { Attrs[std::string(n)] = Variant(v); }
  void WriteDateTime(std::string_view n, double v) override {
    // Stored as a Date rather than a plain double, so the attribute keeps its date type when read
    // back as a Variant.
    Attrs[std::string(n)] = Variant::Date(v);
  }
  void WriteFloat(std::string_view n, double v) override { Attrs[std::string(n)] = Variant(v); }
  void WriteNativeInt(std::string_view n, int64_t v) override {
    Attrs[std::string(n)] = Variant(v);
  }
  void WriteString(std::string_view n, std::string_view v) override {
    Attrs[std::string(n)] = Variant(v);
  }
  void WriteVariant(std::string_view n, const Variant& v, TQZDataType) override {
    Attrs[std::string(n)] = v;
  }

 private:
  // A missing attribute reads as an Empty Variant instead of failing.
  Variant Get(std::string_view n) const {
    auto it = Attrs.find(n);
    return it == Attrs.end() ? Variant() : it->second;
  }
};

// A value source that may hold no value.
struct StubSource {
  // The typed getters return false and leave v untouched while this is false. The comma expression
  // assigns v and then yields true, so assignment and success happen in one return.
  bool present = false;
  Variant value;
  bool GetValueAsBoolean(bool& v) { return present && (v = value.RawBoolean(), true); }
  bool GetValueAsDateTime(double& v) { return present && (v = value.RawDouble(), true); }
  bool GetValueAsFloat(double& v) { return present && (v = value.RawDouble(), true); }
  bool GetValueAsInteger(int64_t& v) { return present && (v = value.RawInt64(), true); }
  bool GetValueAsString(std::string& v) { return present && (v = value.RawString(), true); }
  // Ignores present. That lets a test hold a Null Variant in a source whose typed getters report
  // no value.
  Variant get_AsVariant() { return value; }
};

// Expected texts such as "3.5" and "1900.01.01 12:00:00" rely on the fixed separators and date
// order of these settings.
const TQZLocaleSettings* Inv() { return &InvariantLocaleSettings(); }

TEST(TypedVarsTest, ManagerTable) {
  const TQZDataType types[] = {dtNone,    dtBoolean, dtDateTime, dtFloat,
                               dtInteger, dtString,  dtVariant};
  // The lookup must return a manager that reports the same type it was asked for. The managed ones
  // are those whose slots hold a std::string or a Variant, objects that need construction and
  // destruction, unlike a plain number or flag.
  for (TQZDataType dt : types) {
    const auto m = VariableManagerClass(dt);
    EXPECT_EQ(m->GetDataType(), dt);
    EXPECT_EQ(m->IsManaged(), dt == dtString || dt == dtVariant);
  }
  EXPECT_EQ(NoneVariableManager()->GetValueSize(), 0);
  EXPECT_EQ(BooleanVariableManager()->GetValueSize(), 1);
  EXPECT_EQ(IntegerVariableManager()->GetValueSize(), 8);
  EXPECT_TRUE(VariantVariableManager()->IsCaseSensitive());
  EXPECT_FALSE(CaseInsensitiveVariantVariableManager()->IsCaseSensitive());
  EXPECT_FALSE(StringVariableManager()->IsCaseSensitive());
  // Case sensitivity does not change the data type: the case-insensitive string manager still
  // reports dtString.
  EXPECT_EQ(CaseInsensitiveStringVariableManager()->GetDataType(), dtString);
  // The base manager can be obtained and called, but its abstract operations raise an error that
  // names the operation.
  EXPECT_EQ(ErrorOf<EQZAbstractException>([] { TQZTypedVariableManager::Base()->GetDataType(); }),
            "Abstract method calling TQZTypedVariableManager.GetDataType");
}

TEST(TypedVarsTest, AllocatedSlotsStartAtTheDefault) {
  const std::pair<TQZDataType, const char*> cases[] = {
      {dtBoolean, "False"}, {dtDateTime, "00:00:00"}, {dtFloat, "0"},
      {dtInteger, "0"},     {dtString, ""},           {dtVariant, ""}};
  // Runs each slot through its whole life: allocate, read the default, write through the integer
  // setter, read back, free. Writing 1 works for every type listed, since it is also True, one
  // day, 1.0 and the text "1".
  for (const auto& [dt, text] : cases) {
    const auto m = VariableManagerClass(dt);
    void* block = m->AllocValue();
    ASSERT_NE(block, nullptr);
    // The block must hold a valid default before anything is written. For strings and Variants
    // this means a constructed object, as reading or assigning raw memory would be undefined.
    EXPECT_EQ(m->GetAsString(block, Inv()), text) << dt;
    m->SetAsInteger(block, 1);
    EXPECT_EQ(m->GetAsInteger(block), 1) << dt;
    // FreeValue takes the pointer by reference and nulls it, so a freed block can't be reused
    // through the same variable.
    m->FreeValue(block);
    EXPECT_EQ(block, nullptr);
  }
  // A type with no value has nothing to allocate, so a null block is the normal result here and
  // not a failure.
  EXPECT_EQ(NoneVariableManager()->AllocValue(), nullptr);
}

// Reads of each manager from one stored value.
TEST(TypedVarsTest, ConversionsOfEachManager) {
  struct Case {
    const char* name;
    TQZDataType dt;
    Variant stored;
    TQZDataType variantType;
    bool asBool;
    double asFloat;
    int64_t asInt;
    const char* asText;
  };
  // Reals become integers by rounding to nearest with ties to even, hence 3.5 gives 4 while 2.5
  // gives 2. Date 2.5 is two and a half days after 1899-12-30, which is noon on 1900-01-01. The
  // dtVariant row reports dtFloat because that manager returns the type of the stored value, not
  // its own.
  const Case cases[] = {
      {"none", dtNone, Variant(), dtNone, false, 0, 0, ""},
      {"boolean", dtBoolean, Variant(true), dtBoolean, true, 1, 1, "True"},
      {"datetime", dtDateTime, Variant::Date(2.5), dtDateTime, true, 2.5, 2, "1900.01.01 12:00:00"},
      {"float", dtFloat, Variant(3.5), dtFloat, true, 3.5, 4, "3.5"},
      {"integer", dtInteger, Variant(int64_t{-7}), dtInteger, true, -7, -7, "-7"},
      {"string", dtString, Variant("12"), dtString, true, 12, 12, "12"},
      {"variant", dtVariant, Variant(2.5), dtFloat, true, 2.5, 2, "2.5"},
  };
  for (const auto& c : cases) {
    const auto m = VariableManagerClass(c.dt);
    void* slot = m->AllocValue();
    m->SetAsVariant(slot, c.stored, Inv());
    EXPECT_EQ(m->GetAsBoolean(slot), c.asBool) << c.name;
    EXPECT_EQ(m->GetAsFloat(slot), c.asFloat) << c.name;
    EXPECT_EQ(m->GetAsInteger(slot), c.asInt) << c.name;
    EXPECT_EQ(m->GetAsString(slot, Inv()), c.asText) << c.name;
    const Variant v = m->GetAsVariant(slot, Inv());
    EXPECT_EQ(VarDataType(v), c.variantType) << c.name;
    m->FreeValue(slot);
  }
}

TEST(TypedVarsTest, GuardedConversionErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Doubles and date/times share the double representation, so one variable serves as the slot of
  // both managers. Only the wording of the message tells which one raised.
  double d = nan;
  EXPECT_EQ(ErrorOf([&] { FloatVariableManager()->GetAsInteger(&d); }),
            "Failed to convert the real value NAN to integer");
  EXPECT_EQ(ErrorOf([&] { FloatVariableManager()->GetAsBoolean(&d); }),
            "Failed to convert the real value NAN to the boolean value");
  EXPECT_EQ(ErrorOf([&] { DateTimeVariableManager()->GetAsBoolean(&d); }),
            "Failed to convert the Date/time value NAN to the boolean value");
  EXPECT_EQ(ErrorOf([&] { DateTimeVariableManager()->GetAsInteger(&d); }),
            "Failed to convert the Date/time value NAN to integer");
  // As a day count, 1e9 lies far beyond the year 9999, which ends near day 2958465. The same limit
  // rejects the integer 30000000 below.
  d = 1e9;
  EXPECT_EQ(ErrorOf([&] { FloatVariableManager()->GetAsDateTime(&d); }),
            "Failed to convert the real value 1000000000 to the Date/time value");
  int64_t i = 30000000;
  EXPECT_EQ(ErrorOf([&] { IntegerVariableManager()->GetAsDateTime(&i); }),
            "Failed to convert the integer value 30000000 to the Date/time value");
  // A failed write leaves the slot unchanged.
  EXPECT_EQ(ErrorOf([&] { IntegerVariableManager()->SetAsString(&i, "4x", Inv()); }),
            "\"4x\" is an invalid integer");
  // Still the value set before the failed parse of "4x", so parsing must finish before the slot is
  // written.
  EXPECT_EQ(i, 30000000);
  uint8_t b = 1;
  EXPECT_EQ(ErrorOf([&] { BooleanVariableManager()->SetAsFloat(&b, nan); }),
            "Failed to convert the real value NAN to the boolean value");
  // The rejected NaN must not have turned the flag into False.
  EXPECT_EQ(b, 1);
  std::string s = "yes?";
  EXPECT_EQ(ErrorOf([&] { StringVariableManager()->GetAsBoolean(&s); }),
            "\"yes?\" string cannot be converted to the boolean value");
}

TEST(TypedVarsTest, EqualityAndOrder) {
  // 2^53 + 1 has no exact double and would round to 2^53. The two values differ only if the
  // manager compares them as integers.
  int64_t a = int64_t{1} << 53, b = a + 1;
  EXPECT_FALSE(IntegerVariableManager()->SameValues(&a, &b));
  EXPECT_EQ(IntegerVariableManager()->CompareValues(&a, &b), -1);

  // Ordering and sameness differ on signed zeros: neither sorts before the other, yet they do not
  // count as the same value. Code that needs one of these answers can't substitute the other.
  double z = 0.0, nz = -0.0;
  EXPECT_EQ(FloatVariableManager()->CompareValues(&z, &nz), 0);
  EXPECT_FALSE(FloatVariableManager()->SameValues(&z, &nz));

  std::string x = "ABC", y = "abc";
  // Sameness of text depends on the manager, not on the settings: the same pair and the same
  // settings give true here and false with the case-sensitive manager.
  EXPECT_TRUE(CaseInsensitiveStringVariableManager()->SameValues(&x, &y, Inv()));
  EXPECT_FALSE(StringVariableManager()->SameValues(&x, &y, Inv()));
  EXPECT_EQ(StringVariableManager()->CompareValues(&x, &y), -1);  // bytewise without settings

  // Null sorts before any value, here before the integer 1.
  Variant vx("ABC"), vy("abc"), vnull = Variant::Null(), v1(1);
  EXPECT_TRUE(CaseInsensitiveVariantVariableManager()->SameValues(&vx, &vy, Inv()));
  EXPECT_FALSE(VariantVariableManager()->SameValues(&vx, &vy, Inv()));
  EXPECT_EQ(VariantVariableManager()->CompareValues(&vnull, &v1), -1);

  uint8_t t = 1, f = 0;
  EXPECT_EQ(BooleanVariableManager()->CompareValues(&t, &f), 1);
  // The manager without a value never needs a slot, so null pointers are valid arguments and two
  // missing values are the same.
  EXPECT_TRUE(NoneVariableManager()->SameValues(nullptr, nullptr));
  EXPECT_EQ(NoneVariableManager()->GetCompareFunction()(nullptr, nullptr, nullptr), 0);
}

TEST(TypedVarsTest, IntegerContainerLifecycle) {
  TQZIntegerVariableContainer c;
  // A new container is null, yet its typed getter still answers with the default 0. Callers must
  // ask IsNull to tell a missing value from a stored zero.
  EXPECT_TRUE(c.IsNull());
  EXPECT_EQ(c.GetValueAsInteger(), 0);
  EXPECT_TRUE(c.GetAsVariant().IsNull());
  c.SetIntegerValue(5);
  EXPECT_FALSE(c.IsNull());
  StubConfig cfg;
  c.SaveToConfig(cfg);
  // operator[] adds an Empty Variant for a missing name, so an attribute that was never written
  // fails the comparison instead of crashing.
  EXPECT_TRUE(cfg.Attrs["IsNull"] == Variant(false));
  EXPECT_TRUE(cfg.Attrs["Value"] == Variant(int64_t{5}));

  TQZIntegerVariableContainer back;
  // Loads into a fresh container, so the value can come only from the saved attributes.
  back.LoadFromConfig(cfg);
  EXPECT_FALSE(back.IsNull());
  EXPECT_EQ(back.GetValueAsInteger(), 5);

  c.Clear();
  StubConfig cfg2;
  c.SaveToConfig(cfg2);
  EXPECT_TRUE(cfg2.Attrs["IsNull"] == Variant(true));
  // A null container writes the flag alone. The check uses count because operator[] would insert
  // the very key it looks for.
  EXPECT_EQ(cfg2.Attrs.count("Value"), 0u);
  // back still holds 5 at this point. Loading a null state must drop that value as well as set the
  // flag, or a stale 5 would remain readable.
  back.LoadFromConfig(cfg2);
  EXPECT_TRUE(back.IsNull());
  EXPECT_EQ(back.GetValueAsInteger(), 0);
}

TEST(TypedVarsTest, NullAndEmptyVariantsClear) {
  TQZStringVariableContainer c;
  // A real value is set again before each case, so the null state can't be left over from the case
  // before.
  c.SetStringValue("x");
  c.SetValue(Variant::Null());
  EXPECT_TRUE(c.IsNull());
  EXPECT_TRUE(c.GetAsVariant().IsNull());
  c.SetStringValue("x");
  // Empty clears just as Null does, so the container has one null state for both.
  c.SetValue(Variant());
  EXPECT_TRUE(c.IsNull());
  EXPECT_EQ(c.GetValueAsString(), "");
  Variant target = Variant::Null();
  c.SetStringValue("x");
  // The reference itself is neither Null nor Empty. The container has to look through it to the
  // target to see that there is no value.
  c.SetValue(Variant::ByRef(&target));
  EXPECT_TRUE(c.IsNull());
}

TEST(TypedVarsTest, ContainerCompare) {
  TQZFloatVariableContainer a, b;
  // Two null containers are equal, and a null one sorts before one with a value, whichever side it
  // is on.
  EXPECT_EQ(a.Compare(b), 0);
  b.SetFloatValue(1);
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  a.SetFloatValue(2);
  EXPECT_EQ(a.Compare(b), 1);
}

TEST(TypedVarsTest, RealFromLocalText) {
  // A copy of the invariant settings with one field changed, so the shared settings stay as they
  // are for other tests.
  TQZLocaleSettings comma = InvariantLocaleSettings();
  comma.FormatSettings.DecimalSeparator = ',';
  TQZFloatVariableContainer c;
  c.SetStringValue("1,5", &comma);
  EXPECT_EQ(c.GetValueAsFloat(), 1.5);
  EXPECT_EQ(ErrorOf<EConvertError>([&] { c.SetStringValue("abc", &comma); }),
            "\"abc\" is an invalid float");
  // A failed parse changes neither the number nor the null flag.
  EXPECT_EQ(c.GetValueAsFloat(), 1.5);
  EXPECT_FALSE(c.IsNull());
}

TEST(TypedVarsTest, TrySetValue) {
  TQZIntegerVariableContainer c;
  c.SetIntegerValue(3);
  // The second argument decides what a failed conversion leaves behind: false keeps the old 3,
  // true clears the container. Both calls report failure by returning false rather than by
  // raising.
  EXPECT_FALSE(c.TrySetValue(Variant("abc"), false));
  EXPECT_FALSE(c.IsNull());
  EXPECT_EQ(c.GetValueAsInteger(), 3);
  EXPECT_FALSE(c.TrySetValue(Variant("abc"), true));
  EXPECT_TRUE(c.IsNull());
  EXPECT_TRUE(c.TrySetValue(Variant("42"), false));
  EXPECT_EQ(c.GetValueAsInteger(), 42);
  // Null is a successful assignment, not a failed conversion, so the result is true although the
  // container ends up null.
  EXPECT_TRUE(c.TrySetValue(Variant::Null(), false));
  EXPECT_TRUE(c.IsNull());

  TQZVariantVariableContainer v;
  // A Variant holding a null interface pointer is still a value of interface type, so the
  // container is not null afterwards.
  EXPECT_TRUE(v.TrySetValue(Variant(Ref<IUnknown>()), false));
  EXPECT_FALSE(v.IsNull());
}

TEST(TypedVarsTest, VariantContainerNullState) {
  TQZVariantVariableContainer v;
  EXPECT_FALSE(v.IsNull());  // a new one holds Empty
  // This container has no separate has-value flag to point at; whether it is null follows from the
  // Variant it holds. Empty counts as a value here, unlike in the typed containers, and Clear
  // moves it to Null.
  EXPECT_EQ(v.GetHasValuePtr(), nullptr);
  v.SetValue(Variant("a"));
  EXPECT_TRUE(v.GetAsVariant() == Variant("a"));
  v.Clear();
  EXPECT_TRUE(v.IsNull());
  StubConfig cfg;
  v.SetValue(Variant(2.5));
  v.SaveToConfig(cfg);
  TQZVariantVariableContainer back;
  back.LoadFromConfig(cfg);
  // The round trip keeps the Variant's own type and not merely its text, since the stub stores the
  // Variant whole.
  EXPECT_TRUE(back.GetAsVariant() == Variant(2.5));
}

TEST(TypedVarsTest, AssignAcrossTypes) {
  TQZStringVariableContainer s;
  s.SetStringValue("42");
  TQZIntegerVariableContainer i;
  // Assign converts between container types: the text "42" is parsed into the integer 42.
  i.Assign(s);
  EXPECT_FALSE(i.IsNull());
  EXPECT_EQ(i.GetValueAsInteger(), 42);

  TQZIntegerVariableContainer j;
  j.Assign(i);
  EXPECT_EQ(j.GetValueAsInteger(), 42);

  TQZBooleanVariableContainer b;
  b.Assign(i);
  EXPECT_TRUE(b.GetValueAsBoolean());

  TQZStringVariableContainer empty;
  // A null source makes the target null without converting anything; an empty text would not parse
  // as an integer.
  i.Assign(empty);
  EXPECT_TRUE(i.IsNull());

  TQZStringVariableContainer bad;
  bad.SetStringValue("x");
  // The conversion fails before the target is touched, so j keeps 42.
  EXPECT_EQ(ErrorOf<EConvertError>([&] { j.Assign(bad); }), "\"x\" is an invalid integer");
  EXPECT_EQ(j.GetValueAsInteger(), 42);
}

TEST(TypedVarsTest, ReadFromValueSource) {
  const auto m = DateTimeVariableManager();
  double slot = 5;
  StubSource none;
  // ReadValue returns true when the source has no value, which is the opposite sense of the
  // source's own getters. It also resets the slot, so the earlier 5 does not survive.
  EXPECT_TRUE(m->ReadValue(&slot, none));
  EXPECT_EQ(slot, 0);
  StubSource some{true, Variant::Date(3)};
  EXPECT_FALSE(m->ReadValue(&slot, some));
  EXPECT_EQ(slot, 3);

  Variant v;
  StubSource nullVar{false, Variant::Null()};
  // The variant manager takes the source's Variant, so Null arrives in the slot as Null rather
  // than as a default value.
  EXPECT_TRUE(VariantVariableManager()->ReadValue(&v, nullVar));
  EXPECT_TRUE(v.IsNull());
  // There is nothing to read into, so the answer is null even though the source holds a value, and
  // the slot pointer may be null.
  EXPECT_TRUE(NoneVariableManager()->ReadValue(nullptr, some));
}

// A column of rows, each a Variant; an Empty or Null row holds no value.
class StubColumn final : public TQZIndexedValuesReader {
 public:
  // An index outside the rows throws std::out_of_range from at, so a wrong index in a manager
  // fails the test instead of reading stray memory.
  std::vector<Variant> Rows;
  bool GetValueAsBoolean(int64_t i, bool& v) override {
    return Has(i) && (v = At(i).RawBoolean(), true);
  }
  bool GetValueAsDateTime(int64_t i, double& v) override {
    return Has(i) && (v = At(i).RawDouble(), true);
  }
  bool GetValueAsFloat(int64_t i, double& v) override {
    return Has(i) && (v = At(i).RawDouble(), true);
  }
  bool GetValueAsInteger(int64_t i, int64_t& v) override {
    return Has(i) && (v = At(i).RawInt64(), true);
  }
  bool GetValueAsString(int64_t i, std::string& v) override {
    return Has(i) && (v = At(i).RawString(), true);
  }
  Variant AsVariant(int64_t i) override { return At(i); }

 private:
  const Variant& At(int64_t i) const { return Rows.at(static_cast<size_t>(i)); }
  // Every typed getter checks this first, so the Raw reads never run on an Empty or Null row.
  bool Has(int64_t i) const { return !At(i).IsNullOrEmpty(); }
};

TEST(TypedVarsTest, ReadValueAtReadsTheRowWithTheTypedRead) {
  StubColumn col;
  col.Rows = {Variant(int64_t{7}), Variant::Null(), Variant("x"), Variant()};
  // A nonzero start value makes the later reset to 0 visible.
  int64_t i = 99;
  EXPECT_FALSE(IntegerVariableManager()->ReadValueAt(&i, col, 0));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(IntegerVariableManager()->ReadValueAt(&i, col, 1));
  EXPECT_EQ(i, 0);  // cleared

  std::string s = "old";
  EXPECT_FALSE(StringVariableManager()->ReadValueAt(&s, col, 2));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(StringVariableManager()->ReadValueAt(&s, col, 3));
  EXPECT_EQ(s, "");

  // The variant manager stores the row's Variant in any case; Null and Empty report null.
  Variant v;
  EXPECT_FALSE(VariantVariableManager()->ReadValueAt(&v, col, 2));
  EXPECT_EQ(v.RawString(), "x");
  EXPECT_TRUE(VariantVariableManager()->ReadValueAt(&v, col, 1));
  EXPECT_TRUE(v.IsNull());
  EXPECT_TRUE(VariantVariableManager()->ReadValueAt(&v, col, 3));
  EXPECT_TRUE(v.IsEmpty());
  // A row with a value still reads as null through the manager of the type without values.
  EXPECT_TRUE(NoneVariableManager()->ReadValueAt(nullptr, col, 0));
}

TEST(TypedVarsTest, BaseManagerReadsThroughAVariant) {
  // The base reads the source as a Variant and stores it with SetAsVariant, which is
  // abstract: the error names SetAsVariant, not GetDataType.
  StubColumn col;
  col.Rows = {Variant(int64_t{1})};
  StubSource src{true, Variant(int64_t{1})};
  const auto base = TQZTypedVariableManager::Base();
  const std::string expected = "Abstract method calling TQZTypedVariableManager.SetAsVariant";
  // The slot pointer may be null because the base raises before it stores anything.
  EXPECT_EQ(ErrorOf<EQZAbstractException>([&] { base->ReadValue(nullptr, src); }), expected);
  EXPECT_EQ(ErrorOf<EQZAbstractException>([&] { base->ReadValueAt(nullptr, col, 0); }), expected);
}

TEST(TypedVarsTest, CompareRefusesContainersOfDifferentClasses) {
  TQZIntegerVariableContainer i;
  TQZStringVariableContainer s;
  TQZVariantVariableContainer v;
  i.SetIntegerValue(1);
  s.SetStringValue("1");
  // Raised before the null checks: a null container of another class is no better.
  TQZFloatVariableContainer nullFloat;
  // The members are references to the base class, so the table compares the original containers
  // and keeps their real classes, which the messages name.
  struct Case {
    const TQZTypedVariableContainer& a;
    const TQZTypedVariableContainer& b;
    const char* message;
  } cases[] = {
      {i, s, "Cannot compare TQZIntegerVariableContainer with TQZStringVariableContainer"},
      {s, v, "Cannot compare TQZStringVariableContainer with TQZVariantVariableContainer"},
      {nullFloat, i, "Cannot compare TQZFloatVariableContainer with TQZIntegerVariableContainer"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { c.a.Compare(c.b); }), c.message) << c.message;
  TQZIntegerVariableContainer j;
  j.SetIntegerValue(2);
  // Containers of the same class still compare by value: 1 sorts before 2.
  EXPECT_EQ(i.Compare(j), -1);
}

TEST(TypedVarsTest, SameAsValueSources) {
  const auto m = IntegerVariableManager();
  int64_t stored = 3;
  StubSource three{true, Variant(int64_t{3})}, four{true, Variant(int64_t{4})}, none;
  // The middle argument says whether the stored side is null. When it is true, the slot's content
  // is ignored: a stored 3 marked null does not match a source holding 3.
  EXPECT_TRUE(m->SameAsValue(&stored, false, three));
  EXPECT_FALSE(m->SameAsValue(&stored, false, four));
  EXPECT_FALSE(m->SameAsValue(&stored, true, three));
  EXPECT_FALSE(m->SameAsValue(&stored, false, none));
  EXPECT_TRUE(m->SameValueSources(three, three));
  // With a typed manager, two sources without a value are not the same, even when they are one
  // object. The variant and none managers answer differently below.
  EXPECT_FALSE(m->SameValueSources(none, none));
  StubSource s1{true, Variant("A")}, s2{true, Variant("a")};
  EXPECT_TRUE(CaseInsensitiveStringVariableManager()->SameValueSources(s1, s2, Inv()));
  // The variant managers compare the Variants whatever their null state.
  StubSource n1{false, Variant::Null()}, n2{false, Variant::Null()};
  EXPECT_TRUE(VariantVariableManager()->SameValueSources(n1, n2));
  EXPECT_TRUE(NoneVariableManager()->SameValueSources(n1, three));
}

TEST(TypedVarsTest, SchemesAndFactory) {
  // The factory returns a container whose class and manager both match the requested type; dtNone
  // has no container and gives null.
  auto c = CreateTypedVariableContainer(dtFloat);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ClassName(), "TQZFloatVariableContainer");
  EXPECT_EQ(c->GetManagerClass(), FloatVariableManager());
  // The scheme lists the same two attributes, in name and order, that SaveToConfig uses: the null
  // flag as a Boolean and the value in the container's own type.
  const auto attrs = c->DefineScheme();
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].Name, "IsNull");
  EXPECT_EQ(attrs[0].DataType, dtBoolean);
  EXPECT_EQ(attrs[0].Caption, "Пропущенное значение");
  EXPECT_EQ(attrs[1].Name, "Value");
  EXPECT_EQ(attrs[1].DataType, dtFloat);
  EXPECT_EQ(attrs[1].Caption, "Значение");
  EXPECT_EQ(CreateTypedVariableContainer(dtNone), nullptr);
  EXPECT_EQ(CreateTypedVariableContainer(dtVariant)->GetManagerClass(), VariantVariableManager());
  EXPECT_TRUE(NoneVariableManager()->DefineScheme().empty());
}

}  // namespace
}  // namespace qz
