/*
 * Checks the typed attribute store through the element interfaces: what a typed write leaves
 * behind, how reads and try-reads treat unassigned attributes, which errors come out and how the
 * layout of a type is ordered. Most tests build a Doc around a type made by TypeMaker, write
 * through its writer and check the result through its reader. The layout test works on
 * TQZConfigAttributes directly, and the type mapping test needs no element at all.
 */
#include "config/config_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "config/testing/config_test_types.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

using testing::TypeMaker;

// One element of a given type in a fresh document.
struct Doc {
  // The scheme knows one element name, "E". The reader is a second interface of the element that
  // Add returned, so a value written through w is visible through r without saving or loading.
  explicit Doc(Ref<IQZConfigSchemeType> type)
      : scheme(testing::SchemeWith({{"E", type}})), config(CreateConfig(scheme.get())) {
    w = config->get_Elements()->Add("E", nullptr);
    r = w.As<IQZConfigReaderElement>();
  }
  // Declared before config because members are initialised in declaration order and CreateConfig
  // needs the finished scheme.
  Ref<TQZInterfacedConfigScheme> scheme;
  Ref<IQZConfig> config;
  Ref<IQZConfigWriterElement> w;
  Ref<IQZConfigReaderElement> r;
};

TEST(ConfigValues, TypedValuesComeBackAsWritten) {
  const TGUID g = Guid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  Doc d(TypeMaker("T")
            .Bool("B")
            .DateTime("D")
            .Float("F")
            .NativeInt("N")
            .Int32("I")
            .Int64("L")
            .String("S")
            .Char("C")
            .Enum("En", {"a", "b", "c"})
            .Set("St", {"x", "y", "z"})
            .Guid("G")
            .Var("V"));
  d.w->WriteBoolean("B", true);
  d.w->WriteDateTime("D", 45000.5);
  d.w->WriteFloat("F", 2.5);
  // 1 << 40 here and 1 << 50 below need more than 32 bits, so a slot that cut its value to 32 bits
  // would fail the reads.
  d.w->WriteNativeInt("N", int64_t{1} << 40);
  d.w->WriteInt32("I", -7);
  d.w->WriteInt64("L", -(int64_t{1} << 50));
  d.w->WriteString("S", "текст");
  d.w->WriteChar("C", '\xE9');
  d.w->WriteEnum("En", 2);
  // Mask 5 is 1 + 4, the members with ordinals 0 and 2, that is x and z.
  d.w->WriteSet("St", 5);
  d.w->WriteGuid("G", g);
  d.w->WriteVariant("V", Variant(int32_t{3}), dtVariant);
  EXPECT_TRUE(d.r->ReadBoolean("B"));
  EXPECT_EQ(d.r->ReadDateTime("D"), 45000.5);
  EXPECT_EQ(d.r->ReadFloat("F"), 2.5);
  EXPECT_EQ(d.r->ReadNativeInt("N"), int64_t{1} << 40);
  EXPECT_EQ(d.r->ReadInt32("I"), -7);
  EXPECT_EQ(d.r->ReadInt64("L"), -(int64_t{1} << 50));
  EXPECT_EQ(d.r->ReadString("S"), "текст");
  EXPECT_EQ(d.r->ReadChar("C"), '\xE9');
  EXPECT_EQ(d.r->ReadEnum("En"), 2);
  EXPECT_EQ(d.r->ReadSet("St"), 5u);
  EXPECT_EQ(d.r->ReadGuid("G"), g);
  // The slot keeps an Integer Variant: asked for as dtVariant it comes back with its own type,
  // asked for as dtString it comes back as the text "3".
  EXPECT_EQ(d.r->ReadVariant("V", dtVariant).VarType(), varInteger);
  EXPECT_EQ(d.r->ReadVariant("V", dtString).RawString(), "3");
}

TEST(ConfigValues, DataTypesAreNeverConverted) {
  Doc d(TypeMaker("T").NativeInt("N").DateTime("D"));
  // The type captions are taken from the enumeration registry, so the expected message follows the
  // registry and not a copied literal.
  const std::string native = GetEnumValueCaption(EnumInfoOf<TQZSchemeDataType>(), sdtNativeInt);
  const std::string int64 = GetEnumValueCaption(EnumInfoOf<TQZSchemeDataType>(), sdtInt64);
  EXPECT_EQ(ErrorOf([&] { d.r->ReadInt64("N"); }),
            "Error occurred while accessing N attribute value of " + native +
                " type as the value of " + int64 + " type");
  EXPECT_ANY_THROW(d.w->WriteFloat("D", 1.0));  // DateTime is not Float
  EXPECT_EQ(ErrorOf([&] { d.r->ReadBoolean("Nope"); }), "Nope attribute does not exist.");
  EXPECT_EQ(ErrorOf([&] { d.r->IsAssigned("Nope"); }), "Nope attribute does not exist.");
}

// Attribute errors name the tree element they occurred on as their sender.
TEST(ConfigValues, AttributeErrorsCarryTheElementAsSender) {
  Doc d(TypeMaker("T").NativeInt("N"));
  TQZObject* element = testing::Elem(d.w.get());
  ASSERT_TRUE(element);
  // Three ways to fail: a read with the wrong data type, a read of an undeclared name and a write
  // with the wrong data type.
  for (const auto& f : std::vector<std::function<void()>>{[&] { d.r->ReadInt64("N"); },
                                                          [&] { d.r->ReadBoolean("Nope"); },
                                                          [&] { d.w->WriteString("N", "x"); }}) {
    try {
      f();
      // A non-fatal failure, so the remaining calls of the loop are still tried.
      ADD_FAILURE() << "no error";
    } catch (const EQZException& e) {
      EXPECT_EQ(e.Sender().get(), element);
    }
  }
  // A cursor given a value of another kind names both kinds.
  TQZConfigAttributeCursor cursor;
  testing::Elem(d.w.get())->Attributes()->GetAttributeByName("N", cursor);
  const std::string native = GetEnumValueCaption(EnumInfoOf<TQZSchemeDataType>(), sdtNativeInt);
  const std::string text = GetEnumValueCaption(EnumInfoOf<TQZSchemeDataType>(), sdtString);
  EXPECT_EQ(ErrorOf([&] { cursor.SetValue(std::string("x")); }),
            "Error occurred while accessing N attribute value of " + native +
                " type as the value of " + text + " type");
}

TEST(ConfigValues, WritingTheDefaultLeavesTheAttributeUnassigned) {
  Doc d(TypeMaker("T").Int32Ex("I", 10).StringEx("S", "x").Int32("P").VarEx("V", Variant::Null()));
  d.w->WriteInt32("I", 11);
  EXPECT_TRUE(d.r->IsAssigned("I"));
  d.w->WriteInt32("I", 10);
  EXPECT_FALSE(d.r->IsAssigned("I"));
  EXPECT_EQ(d.r->ReadInt32("I"), 10);
  EXPECT_FALSE(d.r->IsEmpty("I"));
  EXPECT_TRUE(d.r->IsEmpty("P"));
  // A plain attribute has no default: its zero is stored as a value.
  d.w->WriteInt32("P", 0);
  EXPECT_TRUE(d.r->IsAssigned("P"));
  // Null never compares equal, so writing Null over a Null default is a value.
  d.w->WriteVariant("V", Variant::Null(), dtVariant);
  EXPECT_TRUE(d.r->IsAssigned("V"));
}

TEST(ConfigValues, TryReadsAndTheirOutValues) {
  Doc d(
      TypeMaker("T").String("S").Int32("I").Enum("E", {"a", "b"}).Set("St", {"a"}).Int32Ex("D", 4));
  std::string s = "old";
  // With nothing assigned and no default, a failed try-read resets the string, enumeration and set
  // results to their zero values but leaves the Int32 result at 42.
  EXPECT_FALSE(d.r->TryReadString("S", s));
  EXPECT_EQ(s, "");
  int32_t i = 42;
  EXPECT_FALSE(d.r->TryReadInt32("I", i));
  EXPECT_EQ(i, 42);
  int32_t e = 1;
  EXPECT_FALSE(d.r->TryReadEnum("E", e));
  EXPECT_EQ(e, 0);
  uint64_t st = 9;
  EXPECT_FALSE(d.r->TryReadSet("St", st));
  EXPECT_EQ(st, 0u);
  // A declared default is enough for a try-read to succeed, although D was not written.
  EXPECT_TRUE(d.r->TryReadInt32("D", i));
  EXPECT_EQ(i, 4);
  EXPECT_EQ(d.r->ReadString("S"), "");
}

TEST(ConfigValues, EnumerationsAndSetsKeepTheirDeclaredSize) {
  Doc d(TypeMaker("T").Enum("E1", {"a"}, 1).Enum("E2", {"a"}, 2).Set("S1", {"a"}, 1));
  // The last argument of Enum and Set is the size in bytes: 0x1FF cut to one byte is 0xFF, 0x1FFFF
  // cut to two is 0xFFFF, and 0x3F0 cut to one is 0xF0.
  d.w->WriteEnum("E1", 0x1FF);
  d.w->WriteEnum("E2", 0x1FFFF);
  d.w->WriteSet("S1", 0x3F0);
  EXPECT_EQ(d.r->ReadEnum("E1"), 0xFF);
  EXPECT_EQ(d.r->ReadEnum("E2"), 0xFFFF);
  EXPECT_EQ(d.r->ReadSet("S1"), 0xF0u);
}

TEST(ConfigValues, LayoutOrderHidingAndPriority) {
  // Derived redeclares B as a string, which hides the Int32 B of Base, and Key is lifted to the
  // front by its priority 5.
  Ref<IQZConfigSchemeType> base = TypeMaker("Base").Int32("A").Int32("B").Int32("C");
  Ref<IQZConfigSchemeType> derived =
      TypeMaker("Derived").Base(base).String("B").Int32("D").Int32("Key").Priority("Key", 5);
  TQZConfigAttributes attrs(derived.get());
  std::vector<std::string> names;
  for (int32_t i = 0; i < attrs.AttributeCount(); ++i) {
    TQZConfigAttributeCursor c;
    attrs.GetAttribute(i, c);
    names.push_back(c.Name());
  }
  // Priority first; then base types first, a redeclared name at the derived declaration.
  EXPECT_EQ(names, (std::vector<std::string>{"Key", "A", "C", "B", "D"}));
  TQZConfigAttributeCursor b;
  attrs.GetAttributeByName("B", b);
  EXPECT_EQ(b.DataType(), sdtString);
  EXPECT_EQ(ErrorOf([&] {
              TQZConfigAttributeCursor c;
              attrs.GetAttribute(5, c);
            }),
            "Index value 5 of \"Attributes\" parameter is out of [0; 4] range");
  // The layout is built once per type and shared.
  TQZConfigAttributes again(derived.get());
  // The addresses are compared, not the contents: both objects must use the one layout cached on
  // the type.
  EXPECT_EQ(&again.TypeInfo(), &attrs.TypeInfo());
  EXPECT_TRUE(attrs.TypeInfo().OwnedByScheme());
}

TEST(ConfigValues, ElementValueKeepsItsVariantType) {
  Doc d(testing::ValueType());
  struct Case {
    Variant value;
    TVarType type;
  } cases[] = {{Variant(int32_t{5}), varInteger}, {Variant(int64_t{5}), varInt64},
               {Variant(2.5), varDouble},         {Variant("s"), varString},
               {Variant(true), varBoolean},       {Variant::Date(3.0), varDate},
               {Variant(uint8_t{7}), varByte}};
  for (const Case& c : cases) {
    // One element serves all cases, so each write must replace both the value and the type left by
    // the case before.
    d.w->WriteValue(c.value);
    Variant v = d.r->ReadValue();
    EXPECT_EQ(v.VarType(), c.type);
    EXPECT_TRUE(v == c.value);
  }
}

// The mapping is many to one: the three string types share vrtString and return as varString,
// while varError has no member of its own and ends in vrtUnknown, which returns as varEmpty.
TEST(ConfigValues, VarTypeMapping) {
  struct Case {
    TVarType var;
    TQZConfigVarType config;
  } cases[] = {{varEmpty, vrtEmpty},     {varDate, vrtDate},         {varOleStr, vrtString},
               {varString, vrtString},   {varUString, vrtString},    {varBoolean, vrtBoolean},
               {varVariant, vrtVariant}, {varShortInt, vrtShortInt}, {varUInt64, vrtUInt64},
               {varUnknown, vrtUnknown}, {varError, vrtUnknown}};
  for (const Case& c : cases) EXPECT_EQ(VarTypeToConfigVarType(c.var), c.config) << c.var;
  EXPECT_EQ(ConfigVarTypeToVarType(vrtString), varString);
  EXPECT_EQ(ConfigVarTypeToVarType(vrtUnknown), varEmpty);
  EXPECT_EQ(ConfigVarTypeToVarType(vrtInt64), varInt64);
}

}  // namespace
}  // namespace qz
