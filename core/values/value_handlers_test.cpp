/*
 * Checks the order that each basic handler gives, the fallbacks used for types without their own
 * handler, and the life cycle of registrations and managed values. Most order checks go through
 * Cmp, which fetches a handler from the registry and calls its compare function on raw addresses,
 * as a container would. The tests expect the standard handlers to be registered beforehand, since
 * none of them does so itself. Comparing handler addresses shows whether two types share one
 * handler.
 */
#include "core/values/value_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/containers/hash_table.h"
#include "core/errors/exceptions.h"
#include "core/values/variant.h"

namespace qz {

// Types at namespace level get their identifier from the compiler.
struct TNineBytes {
  char Bytes[9];
};

namespace {

// The two enumerations differ in storage size and sign, so they must reach different integer
// handlers.
enum class EByteEnum : uint8_t { A, B };
enum class EShortEnum : int16_t { A = -1, B = 1 };
struct TTwelve {
  uint32_t A, B, C;
};
// The string member makes this record managed, which rules out the handlers chosen by byte size.
struct TWithString {
  std::string S;
};
struct TPoint {
  int32_t X, Y;
};

// Reduces the result to its sign, because the handlers for char and bool return a difference:
// '\x80' against '\0' gives 128.
template <class T>
int32_t Cmp(const T& a, const T& b) {
  const TQZTypeInfoVariableManager& m = GetVariableManager<T>();
  const int32_t r = m.Compare(&a, &b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

TEST(ValueHandlersTest, BasicOrders) {
  EXPECT_EQ(Cmp<CaseInsensitiveString>("abc", "ABC"), 0);
  EXPECT_EQ(Cmp<CaseInsensitiveString>("abc", "abcd"), -1);
  EXPECT_EQ(Cmp<CaseInsensitiveString>("a", "_"), -1);               // a folds to 0x41, below 0x5F
  EXPECT_EQ(Cmp<CaseInsensitiveString>("\xC3\xA4", "\xC3\x84"), 1);  // only ASCII folds
  EXPECT_EQ(Cmp<std::string>("", ""), 0);
  EXPECT_EQ(Cmp<std::string>("", "a"), -1);
  EXPECT_EQ(Cmp<std::string>("a", "_"), 1);
  EXPECT_EQ(Cmp<std::string>("\x80", "z"), 1);  // bytes compare unsigned
  // The explicit length keeps the text after the zero byte; the result 1 shows that the comparison
  // does not stop there.
  EXPECT_EQ(Cmp<std::string>(std::string("a\0b", 3), std::string("a\0a", 3)), 1);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN sorts below even negative infinity.
  EXPECT_EQ(Cmp<double>(nan, -inf), -1);
  EXPECT_EQ(Cmp<double>(-inf, nan), 1);
  EXPECT_EQ(Cmp<double>(nan, nan), 0);
  EXPECT_EQ(Cmp<double>(-1.0, 2.0), -1);

  EXPECT_EQ(Cmp<int32_t>(-1, 1), -1);
  // Read as signed, 0xFFFFFFFF would be -1 and sort first.
  EXPECT_EQ(Cmp<uint32_t>(0xFFFFFFFFu, 1u), 1);
  EXPECT_EQ(Cmp<int64_t>(INT64_MIN, INT64_MAX), -1);
  EXPECT_EQ(Cmp<uint64_t>(UINT64_MAX, 0), 1);
  EXPECT_EQ(Cmp<int8_t>(-1, 1), -1);
  EXPECT_EQ(Cmp<uint8_t>(255, 1), 1);
  EXPECT_EQ(Cmp<bool>(false, true), -1);
  // Characters are unsigned bytes: 0x80..0xFF after 0x00..0x7F.
  EXPECT_EQ(Cmp<char>('\x80', '\0'), 1);
  // 255 minus 97 is 158, so the sign is positive; with signed characters it would be -1 minus 97.
  EXPECT_EQ(Cmp<char>('\xFF', 'a'), 1);
  EXPECT_EQ(Cmp<char>('a', 'b'), -1);
}

TEST(ValueHandlersTest, FileNamesIgnoreCaseUnderTheLocaleCollation) {
  EXPECT_EQ(Cmp<TFileName>("Report.TXT", "report.txt"), 0);
  EXPECT_EQ(Cmp<TFileName>("a.txt", "B.txt"), -1);         // bytewise 'a' would sort after 'B'
  EXPECT_EQ(Cmp<TFileName>("\xC3\xA4.txt", "b.txt"), -1);  // a-umlaut among the a's
  // TFileName derives from std::string but is a type of its own with its own handler.
  EXPECT_NE(&GetVariableManager<TFileName>(), &GetVariableManager<std::string>());
}

TEST(ValueHandlersTest, VariantOrder) {
  const Variant empty, null = Variant::Null(), one(int32_t{1}), two(2.0);
  struct Case {
    const char* Name;
    Variant A, B;
    int32_t Expected;
  };
  // The rows cover Empty and Null by type code, numbers of mixed types by value, and text read as
  // a number, where "2" becomes 2.0. In the last row the outcome is not comparable, which the
  // handler reports as -1.
  const Case cases[] = {
      {"empty vs integer", empty, one, -1},
      {"integer vs empty", one, empty, 1},
      {"empty vs null", empty, null, -1},
      {"null vs empty", null, empty, 1},
      {"null vs null", null, null, 0},
      {"empty vs empty", empty, empty, 0},
      {"null vs integer", null, one, -1},
      {"integer vs real", one, two, -1},
      {"real vs integer", two, one, 1},
      {"integer vs same real", one, Variant(1.0), 0},
      {"text vs number it reads as", Variant("2"), two, 0},
      {"texts", Variant("b"), Variant("a"), 1},
      {"NaN is unordered", Variant(std::nan("")), Variant(std::nan("")), -1},
  };
  // The row name is printed on failure, since the loop gives no other hint of which case broke.
  for (const Case& c : cases) EXPECT_EQ(Cmp<Variant>(c.A, c.B), c.Expected) << c.Name;
  // A by-reference Variant is followed for the value test.
  Variant target = one;
  EXPECT_EQ(Cmp<Variant>(Variant::ByRef(&target), one), 0);
  // A text that does not read as the other side's number is a conversion error.
  EXPECT_THROW(Cmp<Variant>(Variant("abc"), one), EConvertError);
}

TEST(ValueHandlersTest, VariantHandlerInitialisesCopiesAndClears) {
  const TQZTypeInfoVariableManager& m = GetVariableManager<Variant>();
  EXPECT_EQ(m.Size, static_cast<int32_t>(sizeof(Variant)));
  // Raw aligned bytes stand for a container's slot. Copy assigns to an existing Variant, so
  // Initialize has to construct one first and Finalize has to destroy it at the end.
  alignas(Variant) unsigned char raw[sizeof(Variant)];
  m.Initialize(raw);
  EXPECT_TRUE(reinterpret_cast<Variant*>(raw)->IsEmpty());
  const Variant src(std::string(100, 'x'));
  m.Copy(raw, &src);
  EXPECT_EQ(*reinterpret_cast<Variant*>(raw), src);
  m.Finalize(raw);  // ASan reports a leak if the text is not released

  // As table keys: Empty and Null first, then numbers.
  THashTable<Variant, int32_t> t;
  // The keys go in out of order, so the sequence checked below comes from the table and the
  // Variant handler. The real -1.5 and the integer 5 are compared by value.
  t.Add(Variant(int32_t{5}));
  t.Add(Variant::Null());
  t.Add(Variant());
  t.Add(Variant(-1.5));
  const std::vector<Variant> keys = t.Keys();
  // An assertion that stops the test, because the lines below index the four keys.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(keys[0].IsEmpty());
  EXPECT_TRUE(keys[1].IsNull());
  EXPECT_EQ(keys[2], Variant(-1.5));
  EXPECT_EQ(keys[3], Variant(int32_t{5}));
}

TEST(ValueHandlersTest, GuidsCompareAsTwoLittleEndianWords) {
  // Data2 lies above Data1 in the first little-endian word, so it decides first here.
  TGUID a{0xFFFFFFFFu, 0, 0, {}};
  // The first words are 0x00000000FFFFFFFF for a and 0x0000000100000000 for b, so a is less
  // although its Data1 is larger.
  TGUID b{0, 1, 0, {}};
  EXPECT_EQ(Cmp<TGUID>(a, b), -1);
  TGUID c{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};  // last byte: top of the second word
  TGUID d{0, 0, 0, {0xFF, 0, 0, 0, 0, 0, 0, 0}};
  // The second word is 0x0100000000000000 in c and 0xFF in d. A bytewise comparison would give the
  // opposite result, as it would meet 0 against 0xFF first.
  EXPECT_EQ(Cmp<TGUID>(c, d), 1);
  EXPECT_EQ(Cmp<TGUID>(c, c), 0);
}

TEST(ValueHandlersTest, PlainRecordsCompareWordByWord) {
  const TQZTypeInfoVariableManager* m = FindVariableManager(ValueTypeInfoOf<TTwelve>());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, FindVariableManager(SizeKey(12)));
  // The first fields, 1 and 0, decide, and the larger later fields of y do not count.
  TTwelve x{1, 0, 0}, y{0, 9, 9};
  EXPECT_GT(m->Compare(&x, &y), 0);
  // Three bytes compare byte by byte from the lowest address.
  const TQZTypeInfoVariableManager* m3 = FindVariableManager(SizeKey(3));
  ASSERT_NE(m3, nullptr);
  // Read as one little-endian number, q would be 0xFF00 and larger than p, which is 1; byte by
  // byte, the leading 1 of p wins.
  const unsigned char p[3] = {1, 0, 0}, q[3] = {0, 0xFF, 0};
  EXPECT_GT(m3->Compare(p, q), 0);
}

TEST(ValueHandlersTest, FallBacksByKindOfType) {
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<EByteEnum>()), &GetVariableManager<uint8_t>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<EShortEnum>()), &GetVariableManager<int16_t>());
  // long long may be a different C++ type from int64_t, and then it gets there through its kind
  // and size.
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<long long>()), &GetVariableManager<int64_t>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<char16_t>()), &GetVariableManager<uint16_t>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<Ref<IQZDisposed>>()),
            &GetVariableManager<Ref<IUnknown>>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<TQZInterfacedObject*>()),
            &GetVariableManager<TQZObject*>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<const char*>()), &GetVariableManager<void*>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<TWithString>()), nullptr);
  // A float has 4 bytes but is not a record, so it does not fall back to the 4-byte handler.
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<float>()), nullptr);
  EXPECT_EQ(FindVariableManager(SizeKey(9)), nullptr);
}

TEST(ValueHandlersTest, MissingHandlerRaisesWithTheTypeName) {
  try {
    // This is a plain record, so the lookup also tries the 9-byte size key before it gives up.
    GetVariableManager<TNineBytes>();
    FAIL() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Variable manager for TNineBytes type not registered");
  }
  try {
    // With a bare size key there is no type name, and the message gives the byte count.
    GetVariableManager(SizeKey(9));
    FAIL() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Variable manager for 9 bytes record type not registered");
  }
}

// Negation is enough to reverse the order, as CompareRaw returns -1, 0 or 1.
int32_t ReversePoint(const void* a, const void* b) { return -vm::CompareRaw(a, b, sizeof(TPoint)); }

TEST(ValueHandlersTest, LaterRegistrationWinsAndItsRemovalRestoresTheEarlier) {
  // Remembers the shared 8-byte handler that serves TPoint before it has one of its own. This
  // lookup also makes sure that the index exists, so the registrations below must update it.
  const TQZTypeInfoVariableManager* fallback = FindVariableManager(ValueTypeInfoOf<TPoint>());
  ASSERT_EQ(fallback, FindVariableManager(SizeKey(8)));
  {
    // The inner block ends the life of both registrators, which tests removal by the destructor as
    // well as by Done.
    TQZTypeInfoVariableManagerRegistrator first, second;
    const TTypeInfoVariableManagerIntPtr key = TypeKeyOf(ValueTypeInfoOf<TPoint>());
    RegisterVariableManager(first, key, sizeof(TPoint), nullptr, nullptr, &vm::CopyOp<TPoint>,
                            &ReversePoint);
    EXPECT_EQ(FindVariableManager(key), &first.Manager());
    EXPECT_TRUE(IsVariableManagerNoOp(first.Manager().Initialize));
    // The null compare is accepted at registration, and the error comes when the handler is asked
    // to compare.
    RegisterVariableManager(second, key, sizeof(TPoint), nullptr, nullptr, &vm::CopyOp<TPoint>,
                            nullptr);
    EXPECT_EQ(FindVariableManager(key), &second.Manager());
    TPoint a{1, 2}, b{3, 4};
    try {
      second.Manager().Compare(&a, &b);
      FAIL() << "no error";
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(), "Abstract method calling Compare");
    }
    second.Done();
    // Removing the second registration puts the first back into the index.
    EXPECT_EQ(FindVariableManager(key), &first.Manager());
  }
  // With no exact entry left for TPoint, the lookup falls back to the size handler again.
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<TPoint>()), fallback);
}

TEST(ValueHandlersTest, ManagedTypesAreConstructedCopiedAndDestroyed) {
  const TQZTypeInfoVariableManager& m = GetVariableManager<std::string>();
  EXPECT_FALSE(IsVariableManagerNoOp(m.Initialize));
  alignas(std::string) unsigned char raw[sizeof(std::string)];
  m.Initialize(raw);
  // A hundred characters exceed the usual small-string buffer, so the copy owns heap memory that
  // Finalize has to release.
  const std::string src(100, 'x');
  m.Copy(raw, &src);
  EXPECT_EQ(*reinterpret_cast<std::string*>(raw), src);
  m.Finalize(raw);  // ASan reports a leak if the copy is not released
  EXPECT_TRUE(IsVariableManagerNoOp(GetVariableManager<int32_t>().Finalize));
}

}  // namespace
}  // namespace qz
