#include "core/values/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/object.h"

namespace qz {
namespace {

struct CodeCase {
  const char* name;
  Variant value;
  TVarType code;
};

TEST(VariantTest, ConstructionKeepsTheTypeCodes) {
  const CodeCase cases[] = {
      {"empty", Variant(), varEmpty},
      {"null", Variant::Null(), varNull},
      {"int16", Variant(int16_t{-2}), varSmallint},
      {"int32", Variant(int32_t{7}), varInteger},
      {"float", Variant(1.5f), varSingle},
      {"double", Variant(2.5), varDouble},
      {"currency", Variant(TCurrency{15000}), varCurrency},
      {"date", Variant::Date(45000.5), varDate},
      {"olestr", Variant::String("x", varOleStr), varOleStr},
      {"dispatch", Variant::Dispatch(nullptr), varDispatch},
      {"error", Variant::Error(-5), varError},
      {"bool", Variant(true), varBoolean},
      {"unknown", Variant(Ref<IUnknown>()), varUnknown},
      {"int8", Variant(int8_t{-1}), varShortInt},
      {"uint8", Variant(uint8_t{200}), varByte},
      {"uint16", Variant(uint16_t{60000}), varWord},
      {"uint32", Variant(uint32_t{4000000000u}), varLongWord},
      {"int64", Variant(int64_t{1} << 40), varInt64},
      {"uint64", Variant(~uint64_t{0}), varUInt64},
      {"string", Variant("abc"), varString},
      {"ustring", Variant::String("abc", varUString), varUString},
      {"string argument", Variant::String("abc", varStrArg), varStrArg},
      {"untyped text", Variant::String("abc", varUntypedText), varUntypedText},
      {"array", Variant::Array(varVariant, {Variant(1), Variant("a")}), varArray | varVariant},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.VarType(), c.code) << c.name;
}

TEST(VariantTest, PayloadsReadBackUnconverted) {
  EXPECT_EQ(Variant(int8_t{-1}).RawInt64(), -1);
  EXPECT_EQ(Variant(uint32_t{4000000000u}).RawInt64(), 4000000000);
  EXPECT_EQ(Variant(~uint64_t{0}).RawUInt64(), ~uint64_t{0});
  EXPECT_DOUBLE_EQ(Variant(1.5f).RawDouble(), 1.5);
  EXPECT_EQ(Variant(TCurrency{15000}).RawInt64(), 15000);
  EXPECT_TRUE(Variant(true).RawBoolean());
  EXPECT_EQ(Variant::Error(-5).RawError(), -5);
  const Variant arr = Variant::Array(varInteger, {Variant(1), Variant(2)});
  ASSERT_NE(arr.ArrayData(), nullptr);
  EXPECT_EQ(arr.ArrayData()->ElementType, varInteger);
  EXPECT_EQ(arr.ArrayData()->Elements.size(), 2u);
  // A string kind that is no string code falls back to String.
  EXPECT_EQ(Variant::String("a", varDouble).VarType(), varString);
}

TEST(VariantTest, ByReferenceIsFollowed) {
  Variant target(int64_t{20});
  const Variant ref = Variant::ByRef(&target);
  EXPECT_EQ(ref.VarType(), varByRefVariant);
  EXPECT_EQ(ref.ValueType(), varInt64);
  EXPECT_EQ(ref.RawInt64(), 20);
  Variant ref2 = Variant::ByRef(const_cast<Variant*>(&ref));
  EXPECT_EQ(ref2.ValueType(), varInt64);
  target = Variant::Null();
  EXPECT_TRUE(ref2.IsNull());
  EXPECT_TRUE(ref2.IsNullOrEmpty());
  EXPECT_EQ(Variant::ByRef(nullptr).VarType(), varEmpty);
  // A cycle made by mistake ends instead of looping.
  Variant a, b;
  a = Variant::ByRef(&b);
  b = Variant::ByRef(&a);
  EXPECT_EQ(a.ValueType(), varByRefVariant);
}

TEST(VariantTest, CopyAndMove) {
  Variant a("text");
  Variant b = a;
  b = Variant("other");
  EXPECT_EQ(a.RawString(), "text");
  Variant c = std::move(a);
  EXPECT_EQ(c.RawString(), "text");
  EXPECT_EQ(a.VarType(), varEmpty);  // NOLINT(bugprone-use-after-move)
  c = c;                             // self-assignment keeps the value
  EXPECT_EQ(c.RawString(), "text");
  c.Clear();
  EXPECT_TRUE(c.IsEmpty());
}

// A move assignment between any two kinds: the target takes the source's type and value (and
// lets its own go: an interface it held is released), the source is left Empty, holding no
// text, interface or array.
TEST(VariantTest, MoveAssignmentTakesTheValueAndEmptiesTheSource) {
  struct Obj : TQZInterfacedObject {
    QZ_CLASS(Obj, TQZInterfacedObject)
  };
  Ref<Obj> held = Make<Obj>(), taken = Make<Obj>();
  Variant referenced("referenced"), referencedByTarget(int64_t{3});
  const std::string longText(100, 'x');
  auto make = [&](int kind, bool source) -> Variant {
    switch (kind) {
      case 0:
        return Variant();
      case 1:
        return Variant::Null();
      case 2:
        return Variant(int64_t{source ? -7 : 9});
      case 3:
        return Variant(source ? 0.25 : 1e300);
      case 4:
        return Variant(source ? "short" : "other");
      case 5:
        return Variant(source ? longText : longText + "y");
      case 6:
        return Variant(Ref<IUnknown>(static_cast<IUnknown*>((source ? taken : held).get())));
      case 7:
        return Variant::Array(varVariant, {Variant(source ? 1 : 2), Variant("e")});
      case 8:
        return source ? Variant::ByRef(&referenced) : Variant::String("u", varUString);
      case 9:
        return Variant(TCurrency{source ? -12345 : 67890});
      case 10:
        return Variant::Date(source ? 45000.5 : -1.25);
      case 11:
        return Variant(source);
      case 12:
        return Variant::Error(source ? -5 : 7);
      default:
        return Variant::ByRef(source ? &referenced : &referencedByTarget);
    }
  };
  constexpr int kKinds = 14;
  const int32_t heldCount = held->RefCount(), takenCount = taken->RefCount();
  for (int target = 0; target < kKinds; ++target) {
    for (int source = 0; source < kKinds; ++source) {
      SCOPED_TRACE("target " + std::to_string(target) + ", source " + std::to_string(source));
      Variant to = make(target, false), from = make(source, true);
      const Variant expected = make(source, true);
      to = std::move(from);
      EXPECT_EQ(to.VarType(), expected.VarType());
      EXPECT_TRUE(to == expected);
      EXPECT_EQ(to.RawString(), expected.RawString());
      EXPECT_EQ(from.VarType(), varEmpty);  // NOLINT(bugprone-use-after-move)
      EXPECT_EQ(from.RawString(), "");
      EXPECT_FALSE(from.RawInterface());
      EXPECT_EQ(from.ArrayData(), nullptr);
      EXPECT_EQ(held->RefCount(), heldCount);
      EXPECT_EQ(taken->RefCount(), takenCount + (source == 6 ? 2 : 0));
    }
  }
  EXPECT_EQ(taken->RefCount(), takenCount);
  // A Variant moved onto itself keeps its value.
  for (int kind = 0; kind < kKinds; ++kind) {
    SCOPED_TRACE("self " + std::to_string(kind));
    Variant v = make(kind, true);
    Variant& same = v;
    v = std::move(same);
    EXPECT_TRUE(v == make(kind, true));
    EXPECT_EQ(v.VarType(), make(kind, true).VarType());
  }
  EXPECT_EQ(referencedByTarget.RawInt64(), 3);  // a by-reference target is let go, not written
}

// A move assignment frees the target's own text: neither the target (given a short or no
// text) nor the moved-from source (given a long one) is left holding the old buffer.
TEST(VariantTest, MoveAssignmentFreesTheTargetsText) {
  const std::string mega(size_t{1} << 20, 'm');
  for (const Variant& source : {Variant(), Variant("short"), Variant(std::string(1000, 's'))}) {
    SCOPED_TRACE(source.RawString().size());
    Variant to(mega), from(source);
    to = std::move(from);
    EXPECT_EQ(to.RawString(), source.RawString());
    EXPECT_LT(to.RawString().capacity(), mega.size());
    EXPECT_LT(from.RawString().capacity(), mega.size());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(from.RawString().empty());
  }
}

TEST(VariantTest, InterfaceReferenceIsCounted) {
  struct Obj : TQZInterfacedObject {
    QZ_CLASS(Obj, TQZInterfacedObject)

   public:
  };
  Ref<Obj> o = Make<Obj>();
  const int32_t before = o->RefCount();
  {
    Variant v(Ref<IUnknown>(static_cast<IUnknown*>(o.get())));
    Variant copy = v;
    EXPECT_EQ(o->RefCount(), before + 2);
    EXPECT_TRUE(v == copy);
  }
  EXPECT_EQ(o->RefCount(), before);
}

TEST(VariantTest, EqualityIsSameTypeAndValue) {
  struct Case {
    Variant a, b;
    bool equal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {Variant::Null(), Variant::Null(), true},
      {Variant(), Variant(), true},
      {Variant(), Variant::Null(), false},
      {Variant(1), Variant(int64_t{1}), false},  // Integer and Int64
      {Variant(1), Variant(1), true},
      {Variant(nan), Variant(nan), false},
      {Variant(0.0), Variant(-0.0), true},
      {Variant("a"), Variant("a"), true},
      {Variant("a"), Variant::String("a", varOleStr), false},
      {Variant::String("a", varUntypedText), Variant::String("a", varUntypedText), true},
      {Variant::String("a", varUntypedText), Variant::String("a", varStrArg), false},
      {Variant(true), Variant(true), true},
      {Variant::Array(varVariant, {Variant(1)}), Variant::Array(varVariant, {Variant(1)}), true},
      {Variant::Array(varVariant, {Variant(1)}), Variant::Array(varVariant, {Variant(2)}), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
}

TEST(VariantTest, TypeNames) {
  const std::pair<TVarType, const char*> cases[] = {
      {varEmpty, "Empty"},
      {varNull, "Null"},
      {varSmallint, "Smallint"},
      {varInteger, "Integer"},
      {varSingle, "Single"},
      {varDouble, "Double"},
      {varCurrency, "Currency"},
      {varDate, "Date"},
      {varOleStr, "OleStr"},
      {varBoolean, "Boolean"},
      {varUnknown, "Unknown"},
      {varShortInt, "ShortInt"},
      {varLongWord, "LongWord"},
      {varInt64, "Int64"},
      {varUInt64, "UInt64"},
      {varString, "String"},
      {varUString, "UnicodeString"},
      {varUntypedText, "String"},
      {0x0F, "$000F"},
      {varArray | varInteger, "Array Integer"},
      {varByRefVariant, "Ref Variant"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(VarTypeAsText(code), name);
}

TEST(VariantTest, CastErrorsCarryTheTypeNames) {
  try {
    RaiseVarCastError(varNull, varBoolean);
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Boolean)");
    EXPECT_EQ(e.ClassName(), "EVariantTypeCastError");
  }
  try {
    RaiseVarOverflowError(varInt64, varByte);
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Overflow while converting variant of type (Int64) into type (Byte)");
  }
}

}  // namespace
}  // namespace qz
