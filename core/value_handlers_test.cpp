/*
 * Checks the value handlers found by type, by type key or by byte size: how they order values,
 * which handler a type without its own falls back to, and how registrations stack. Lookups go
 * through FindVariableManager, which answers null on a miss, or GetVariableManager, which raises.
 * Handlers are compared by address, so a match means the very same handler object and not just
 * equal behaviour. The registration test must leave the lookup as it found it, since other tests
 * read the same registry.
 */
#include "core/value_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/exceptions.h"

namespace qz {

// Types at namespace level get their identifier from the compiler.
struct TNineBytes {
  // Nine bytes is a size without a handler, so this type has no fallback to land on.
  char Bytes[9];
};

namespace {

// The two enumerations differ in width and sign, so each must reach the integer handler of its own
// underlying type.
enum class EByteEnum : uint8_t { A, B };
enum class EShortEnum : int16_t { A = -1, B = 1 };
struct TTwelve {
  uint32_t A, B, C;
};
// Copying this record byte by byte would leave two strings claiming one buffer, so the lookup must
// not offer a handler by size.
struct TWithString {
  std::string S;
};
struct TPoint {
  int32_t X, Y;
};

// Reduces a handler's result to its sign, so the expectations do not depend on the size of the
// number a handler returns.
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
  // The explicit length keeps the embedded zero; the texts differ only after it, so a comparison
  // that stopped at the zero would answer 0.
  EXPECT_EQ(Cmp<std::string>(std::string("a\0b", 3), std::string("a\0a", 3)), 1);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN sorts below minus infinity and equals itself, which gives doubles a total order that the
  // built-in operators lack.
  EXPECT_EQ(Cmp<double>(nan, -inf), -1);
  EXPECT_EQ(Cmp<double>(-inf, nan), 1);
  EXPECT_EQ(Cmp<double>(nan, nan), 0);
  EXPECT_EQ(Cmp<double>(-1.0, 2.0), -1);

  EXPECT_EQ(Cmp<int32_t>(-1, 1), -1);
  EXPECT_EQ(Cmp<uint32_t>(0xFFFFFFFFu, 1u), 1);
  // Subtracting these two would overflow, so the sign cannot come from a plain difference.
  EXPECT_EQ(Cmp<int64_t>(INT64_MIN, INT64_MAX), -1);
  EXPECT_EQ(Cmp<uint64_t>(UINT64_MAX, 0), 1);
  EXPECT_EQ(Cmp<int8_t>(-1, 1), -1);
  // 255 has the same bits as the -1 of the line above; only the signedness of the handler turns
  // the answer round.
  EXPECT_EQ(Cmp<uint8_t>(255, 1), 1);
  EXPECT_EQ(Cmp<bool>(false, true), -1);
}

TEST(ValueHandlersTest, GuidsCompareAsTwoLittleEndianWords) {
  // Data2 lies above Data1 in the first little-endian word, so it decides first here.
  TGUID a{0xFFFFFFFFu, 0, 0, {}};
  TGUID b{0, 1, 0, {}};
  // As first words, a is 0x00000000FFFFFFFF and b is 0x0000000100000000, so a is smaller although
  // its Data1 is larger.
  EXPECT_EQ(Cmp<TGUID>(a, b), -1);
  TGUID c{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};  // last byte: top of the second word
  TGUID d{0, 0, 0, {0xFF, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(Cmp<TGUID>(c, d), 1);
  EXPECT_EQ(Cmp<TGUID>(c, c), 0);
}

TEST(ValueHandlersTest, PlainRecordsCompareWordByWord) {
  const TQZTypeInfoVariableManager* m = FindVariableManager(ValueTypeInfoOf<TTwelve>());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, FindVariableManager(SizeKey(12)));
  // The first four-byte word decides, 1 against 0. Read as one little-endian eight-byte word, y
  // would start with 9 in the upper half and come out larger.
  TTwelve x{1, 0, 0}, y{0, 9, 9};
  EXPECT_GT(m->Compare(&x, &y), 0);
  // Three bytes compare byte by byte from the lowest address.
  const TQZTypeInfoVariableManager* m3 = FindVariableManager(SizeKey(3));
  ASSERT_NE(m3, nullptr);
  const unsigned char p[3] = {1, 0, 0}, q[3] = {0, 0xFF, 0};
  EXPECT_GT(m3->Compare(p, q), 0);
}

TEST(ValueHandlersTest, FallBacksByKindOfType) {
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<EByteEnum>()), &GetVariableManager<uint8_t>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<EShortEnum>()), &GetVariableManager<int16_t>());
  // Where int64_t is long, long long is a distinct type of the same size and still has to find the
  // 64-bit handler.
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<long long>()), &GetVariableManager<int64_t>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<char16_t>()), &GetVariableManager<uint16_t>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<Ref<IQZDisposed>>()),
            &GetVariableManager<Ref<IUnknown>>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<TQZInterfacedObject*>()),
            &GetVariableManager<TQZObject*>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<const char*>()), &GetVariableManager<void*>());
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<TWithString>()), nullptr);
  // Four bytes wide, yet float does not fall back to a handler by size.
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<float>()), nullptr);
  EXPECT_EQ(FindVariableManager(SizeKey(9)), nullptr);
}

TEST(ValueHandlersTest, MissingHandlerRaisesWithTheTypeName) {
  try {
    GetVariableManager<TNineBytes>();
    FAIL() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Variable manager for TNineBytes type not registered");
  }
  try {
    // A lookup by size has no type name to report, so the message gives the byte count instead.
    GetVariableManager(SizeKey(9));
    FAIL() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Variable manager for 9 bytes record type not registered");
  }
}

int32_t ReversePoint(const void* a, const void* b) { return -vm::CompareRaw(a, b, sizeof(TPoint)); }

TEST(ValueHandlersTest, LaterRegistrationWinsAndItsRemovalRestoresTheEarlier) {
  const TQZTypeInfoVariableManager* fallback = FindVariableManager(ValueTypeInfoOf<TPoint>());
  ASSERT_EQ(fallback, FindVariableManager(SizeKey(8)));
  {
    // Second is withdrawn by its Done call, first when the block ends; the check after the block
    // relies on that.
    TQZTypeInfoVariableManagerRegistrator first, second;
    const TTypeInfoVariableManagerIntPtr key = TypeKeyOf(ValueTypeInfoOf<TPoint>());
    RegisterVariableManager(first, key, sizeof(TPoint), nullptr, nullptr, &vm::CopyOp<TPoint>,
                            &ReversePoint);
    EXPECT_EQ(FindVariableManager(key), &first.Manager());
    // The null Initialize passed above has become a no-op function, so callers need no null test.
    EXPECT_TRUE(IsVariableManagerNoOp(first.Manager().Initialize));
    RegisterVariableManager(second, key, sizeof(TPoint), nullptr, nullptr, &vm::CopyOp<TPoint>,
                            nullptr);
    EXPECT_EQ(FindVariableManager(key), &second.Manager());
    TPoint a{1, 2}, b{3, 4};
    try {
      // A null Compare is accepted at registration and raises when it is called.
      second.Manager().Compare(&a, &b);
      FAIL() << "no error";
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(), "Abstract method calling Compare");
    }
    second.Done();
    EXPECT_EQ(FindVariableManager(key), &first.Manager());
  }
  EXPECT_EQ(FindVariableManager(ValueTypeInfoOf<TPoint>()), fallback);
}

TEST(ValueHandlersTest, ManagedTypesAreConstructedCopiedAndDestroyed) {
  const TQZTypeInfoVariableManager& m = GetVariableManager<std::string>();
  EXPECT_FALSE(IsVariableManagerNoOp(m.Initialize));
  // Initialize builds a string in this raw storage, so it needs the alignment of a string as well
  // as its size.
  alignas(std::string) unsigned char raw[sizeof(std::string)];
  m.Initialize(raw);
  // A hundred characters exceed the in-place buffer of the common string implementations, so the
  // copy owns heap memory that Finalize must release.
  const std::string src(100, 'x');
  m.Copy(raw, &src);
  EXPECT_EQ(*reinterpret_cast<std::string*>(raw), src);
  m.Finalize(raw);  // ASan reports a leak if the copy is not released
  EXPECT_TRUE(IsVariableManagerNoOp(GetVariableManager<int32_t>().Finalize));
}

}  // namespace
}  // namespace qz
