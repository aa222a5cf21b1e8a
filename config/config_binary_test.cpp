/*
 * Checks the binary configuration form from both sides: hand-written byte sequences fix what the
 * writer must produce and what the reader must accept, and random trees check that the two agree.
 * Small helpers build the expected bytes, and the fixture supplies a scheme with each data type, a
 * tree over it and that tree's exact encoding. The tests go from packed integers to the current
 * form, then to load problems, the headerless form, random round trips and damaged streams. Most
 * reads go through a helper that loads a byte vector into a new document and lets the reader's
 * error reach the test. Tests that read an explicit element type first make their scheme the
 * global one and keep it so during the read.
 */
#include "config/config_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "config/config_values.h"
#include "config/config_xml.h"
#include "config/testing/config_test_types.h"
#include "config/testing/random_config.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "core/testing/scoped_logger.h"
#include "storage/testing/failing_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

using testing::TypeMaker;
using Bytes = std::vector<uint8_t>;

// Keeps the raw memory stream beside the interface that wraps it: the functions under test take
// the interface, while the tests need Data() of the raw one to see the bytes.
struct MemStream {
  TQZMemoryStream* plain;
  Ref<IQZStream> stream;
};
MemStream NewStream(Bytes data = {}) {
  auto* plain = new TQZMemoryStream(std::move(data));
  return {plain, TQZInterfacedStreamAdapter::CreateIntf(plain, false, true)};
}

// Returns the bytes by value, so the result stays valid after the stream of this call is gone.
Bytes Written(TQZConfig* config) {
  MemStream m = NewStream();
  WriteConfigStream(config, m.stream.get());
  return m.plain->Data();
}

TQZConfig* ConfigOf(const Ref<IQZConfig>& c) { return dynamic_cast<TQZConfig*>(c.get()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The length is a packed integer, whose last byte has six value bits, so this holds for texts of
// up to 63 bytes: Str("Cx") gives 02 43 78. A text of 64 bytes would need the two length bytes C0
// 00; the single byte 0x40 would read as a length of zero. An empty text gives the single byte 00,
// which the streams below use for "no explicit type".
Bytes Str(std::string_view s) {  // short strings only: one length byte
  Bytes b(s.size() + 1);
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}
const Bytes kHeader = {0x51, 0x5A, 0x42, 0xC3, 0x01, 0x00, 0x00, 0x00};

// Copies the integer as it lies in memory, so the result matches the stream on a little-endian
// machine: I32(5) gives 05 00 00 00. The headerless form uses this for its counts, where the
// current form has packed integers.
Bytes I32(int32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// ---------------------------------------------------------------------------------------
// Packed integers.

TEST(PackedIntTest, EncodesAndDecodesTheDocumentedValues) {
  struct Case {
    int64_t value;
    Bytes bytes;
    bool fits32;
  };
  // The pairs sit at the borders where a further byte becomes necessary. 63 fills the six value
  // bits of a last byte; 64 does not fit, so its low seven bits go out as C0 and a last byte 00
  // follows. For 300 the low seven bits are 2C, written as AC with the continuation bit, and the
  // remaining 2 is the last byte. A negative number differs in the sign bit of the last byte: -64
  // is C0 40. The minimum values matter because their magnitude has no positive counterpart in the
  // same type.
  const Case cases[] = {
      {0, {0x00}, true},
      {1, {0x01}, true},
      {-1, {0x41}, true},
      {63, {0x3F}, true},
      {-63, {0x7F}, true},
      {64, {0xC0, 0x00}, true},
      {-64, {0xC0, 0x40}, true},
      {300, {0xAC, 0x02}, true},
      {8191, {0xFF, 0x3F}, true},
      {8192, {0x80, 0xC0, 0x00}, true},
      {2147483647, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}, true},
      {-2147483648LL, {0x80, 0x80, 0x80, 0x80, 0x48}, true},
      {int64_t{1} << 62, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xC0, 0x00}, false},
      {INT64_MIN, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x41}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t buf[10];
    const int32_t n64 = WritePackedInt64(buf, c.value);
    EXPECT_EQ(Bytes(buf, buf + n64), c.bytes);
    // Starts from a value that no case uses, so a decoder that returns the right byte count but
    // never stores the number is noticed, also in the case of 0.
    int64_t v64 = 7;
    EXPECT_EQ(ReadPackedInt64(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), v64), n64);
    EXPECT_EQ(v64, c.value);
    // The 32-bit functions must give the same bytes for the same number. The two largest cases are
    // left out, as the cast would change them.
    if (!c.fits32) continue;
    const int32_t n32 = WritePackedInt32(buf, static_cast<int32_t>(c.value));
    EXPECT_EQ(Bytes(buf, buf + n32), c.bytes);
    int32_t v32 = 7;
    EXPECT_EQ(ReadPackedInt32(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), v32), n32);
    EXPECT_EQ(v32, c.value);
  }
}

TEST(PackedIntTest, RejectsOverlongAndIncompleteNumbers) {
  int32_t v32 = 0;
  int64_t v64 = 0;
  // A sign bit without magnitude is accepted as plain 0, although the writer gives 00 for it.
  const Bytes negativeZero = {0x40};
  EXPECT_EQ(ReadPackedInt64(negativeZero.data(), 1, v64), 1);
  EXPECT_EQ(v64, 0);
  // Five continued bytes exceed the five-byte limit of a 32-bit number, so that decoder reports 0
  // bytes used. The 64-bit one has room for ten and reads the same bytes as the value 0, six bytes
  // long.
  const Bytes fiveContinued = {0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  EXPECT_EQ(ReadPackedInt32(fiveContinued.data(), 6, v32), 0);
  EXPECT_EQ(ReadPackedInt64(fiveContinued.data(), 6, v64), 6);
  const Bytes tenContinued(11, 0x80);
  EXPECT_EQ(ReadPackedInt64(tenContinued.data(), 11, v64), 0);
  const Bytes incomplete = {0x80, 0x80};
  EXPECT_EQ(ReadPackedInt64(incomplete.data(), 2, v64), 0);
  // The top byte keeps only the bits that fit: the low four (32-bit), bit 0 (64-bit).
  const Bytes top32 = {0x80, 0x80, 0x80, 0x80, 0x3F};
  EXPECT_EQ(ReadPackedInt32(top32.data(), 5, v32), 5);
  // The fifth byte 3F has its sign bit clear and the value bits 111111. Its bits start at position
  // 28, where a 32-bit number has room for four, so the upper two fall away and F0000000 remains.
  EXPECT_EQ(static_cast<uint32_t>(v32), 0xF0000000u);
}

TEST(PackedIntTest, ByteSourceStopsAtTheEndAndAfterTenBytes) {
  auto sourceOf = [](Bytes data) {
    // std::function copies the lambda it holds, and a captured plain counter would be copied along
    // with it. The shared pointer gives the copies one common position, and it can be advanced
    // although the lambda is not mutable.
    auto pos = std::make_shared<size_t>(0);
    return TQZPackedByteSource([data, pos](uint8_t& b) -> int32_t {
      if (*pos >= data.size()) return 0;
      b = data[(*pos)++];
      return 1;
    });
  };
  int64_t v = 0;
  // The byte 02 is below 0x80 and ends the number, so 99 stays unread in the source.
  EXPECT_TRUE(TryReadPackedInt64(sourceOf({0xAC, 0x02, 0x99}), v));
  EXPECT_EQ(v, 300);
  EXPECT_FALSE(TryReadPackedInt64(sourceOf({0xAC}), v));
  EXPECT_FALSE(TryReadPackedInt64(sourceOf(Bytes(12, 0x81)), v));
  int32_t v32 = 0;
  // Collecting the bytes succeeds here, as six are fewer than ten; the number is refused
  // afterwards because it is too long for 32 bits.
  EXPECT_FALSE(TryReadPackedInt32(sourceOf({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), v32));
  EXPECT_TRUE(TryReadPackedInt32(sourceOf({0x80, 0x80, 0x80, 0x80, 0x48}), v32));
  EXPECT_EQ(v32, INT32_MIN);
}

// ---------------------------------------------------------------------------------------
// A small scheme written out by hand.

class ConfigBinaryTest : public ::testing::Test {
 protected:
  // Builds a scheme with one root element R that has an attribute of each data type and a child C
  // of type Leaf. Cx derives from Leaf, so a C element may name it as its explicit type. Both leaf
  // types are added to the scheme so that this name can be found.
  void SetUp() override {
    leaf = TypeMaker("Leaf").Get();
    leafX = TypeMaker("Cx").Base(leaf).Get();
    // The number after the item names is the size of the value in bytes. The current form packs
    // ordinals and masks, but the headerless form stores them in that size: one byte for E and T,
    // two for E2. T names seven members, which leaves bit 7 of its byte without a name; a test
    // below needs that gap.
    golden = TypeMaker("Golden")
                 .Int32("I")
                 .String("S")
                 .Enum("E", {"a", "b", "c"}, 1)
                 .Set("T", {"x", "y", "z", "u", "v", "w", "t"}, 1)
                 .NativeInt("N")
                 .Char("H")
                 .Guid("G")
                 .Var("V")
                 .Float("F")
                 .DateTime("D")
                 .Int64("L")
                 .Bool("B")
                 .Int32Ex("ID", 7)
                 .Enum("E2", {"a", "b"}, 2)
                 .Elem("C", leaf)
                 .Get();
    scheme = testing::SchemeWith({{"R", golden}});
    scheme->AddType(leaf);
    scheme->AddType(leafX);
  }

  Ref<IQZConfig> NewConfig() { return CreateConfig(scheme.get()); }
  // Loads the bytes into a new document from a stream standing at its first byte. An error of the
  // reader passes through to the caller, so the error tests wrap this call.
  Ref<IQZConfig> Read(Bytes data) {
    Ref<IQZConfig> c = NewConfig();
    MemStream m = NewStream(std::move(data));
    ReadConfigStream(ConfigOf(c), m.stream.get());
    return c;
  }
  TQZConfigElement* Root(const Ref<IQZConfig>& c, int32_t i = 0) {
    return ConfigOf(c)->Elements()->ItemAt(i);
  }

  // The bytes differ from each other, so a swapped field shows. In the stream the first three
  // fields appear with their low byte first (33 22 11 00, 55 44, 77 66) and the last eight bytes
  // in the order given here.
  static TGUID SampleGuid() {
    TGUID g;
    g.D1 = 0x00112233;
    g.D2 = 0x4455;
    g.D3 = 0x6677;
    const uint8_t d4[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::memcpy(g.D4, d4, 8);
    return g;
  }

  // The golden tree: every data type once, a defaulted attribute, two children, one with an
  // explicit type.
  Ref<IQZConfig> GoldenTree() {
    Ref<IQZConfig> c = NewConfig();
    TQZConfigElements* roots = ConfigOf(c)->Elements();
    TQZConfigElement* r = roots->AddElement("R", true, nullptr);
    r->WriteInt32("I", -2);
    r->WriteString("S", "h\xC3\xA9");
    r->WriteEnum("E", 2);
    // Bit 0 and bit 6, the members x and t. The mask is above 63, so its packed form takes two
    // bytes.
    r->WriteSet("T", 0x41);
    r->WriteNativeInt("N", -300);
    r->WriteChar("H", 'q');
    r->WriteGuid("G", SampleGuid());
    r->WriteVariant("V", Variant(uint16_t{7}), dtVariant);
    r->WriteFloat("F", 1.5);
    r->WriteDateTime("D", 2.0);
    r->WriteInt64("L", 1);
    r->WriteBoolean("B", true);
    r->WriteInt32("ID", 7);  // the default: not stored
    r->Elements()->AddElement("C", true, nullptr);
    // This child carries an explicit type, so its type name is written; the child before it has an
    // empty name there.
    r->Elements()->AddElement("C", true, leafX.get());
    return c;
  }
  static Bytes GoldenBytes() {
    // After the header come the root count, then for each element its name, its explicit type
    // name, the attribute count, the attributes and the child count. 0C counts twelve attributes:
    // ID holds its default and E2 was never set, so neither is written. An attribute is its name,
    // a type code and the value. The mask 0x41 becomes C1 00, since its seven bits do not fit one
    // last byte, and -300 becomes AC 42: 2C with the continuation bit, then 2 with the sign bit.
    // Int32, Int64 and floating-point values keep their fixed width.
    return Cat({kHeader,
                {0x01},
                Str("R"),
                {0x00},
                {0x0C},
                Str("I"),
                {0x05, 0xFE, 0xFF, 0xFF, 0xFF},
                Str("S"),
                {0x07, 0x03, 0x68, 0xC3, 0xA9},
                Str("E"),
                {0x09, 0x02},
                Str("T"),
                {0x0A, 0xC1, 0x00},
                Str("N"),
                {0x04, 0xAC, 0x42},
                Str("H"),
                {0x08, 0x71},
                Str("G"),
                {0x0B, 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                 0xDD, 0xEE, 0xFF},
                Str("V"),
                {0x00, 0x12, 0x00, 0x07, 0x00, 0x00, 0x00},
                Str("F"),
                {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F},
                Str("D"),
                {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40},
                Str("L"),
                {0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                Str("B"),
                {0x01, 0x01},
                {0x02},
                Str("C"),
                {0x00, 0x00, 0x00},
                Str("C"),
                Str("Cx"),
                {0x00, 0x00}});
  }

  Ref<IQZConfigSchemeType> leaf, leafX, golden;
  Ref<TQZInterfacedConfigScheme> scheme;
};

// Compares whole streams, so any change to the written form fails here even if the reader would
// still accept it.
TEST_F(ConfigBinaryTest, WritesTheGoldenBytes) {
  Ref<IQZConfig> c = GoldenTree();
  EXPECT_EQ(Written(ConfigOf(c)), GoldenBytes());
  // The interface overload writes the same.
  MemStream m = NewStream();
  WriteConfigStream(c.get(), m.stream.get());
  EXPECT_EQ(m.plain->Data(), GoldenBytes());
}

TEST_F(ConfigBinaryTest, ReadsTheGoldenBytes) {
  // The second child names its type Cx, so the fixture's scheme is made global before the read.
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(scheme.get()));
  Ref<IQZConfig> c = Read(GoldenBytes());
  ASSERT_EQ(ConfigOf(c)->Elements()->Count(), 1);
  TQZConfigElement* r = Root(c);
  EXPECT_EQ(r->Name(), "R");
  EXPECT_EQ(r->ReadInt32("I"), -2);
  EXPECT_EQ(r->ReadString("S"), "h\xC3\xA9");
  EXPECT_EQ(r->ReadEnum("E"), 2);
  EXPECT_EQ(r->ReadSet("T"), 0x41u);
  EXPECT_EQ(r->ReadNativeInt("N"), -300);
  EXPECT_EQ(r->ReadChar("H"), 'q');
  EXPECT_EQ(r->ReadGuid("G"), SampleGuid());
  const Variant v = r->ReadVariant("V", dtVariant);
  EXPECT_EQ(v.VarType(), varInteger);  // a Word comes back as an Integer
  EXPECT_EQ(v.RawInt64(), 7);
  EXPECT_EQ(r->ReadFloat("F"), 1.5);
  EXPECT_EQ(r->ReadDateTime("D"), 2.0);
  EXPECT_EQ(r->ReadInt64("L"), 1);
  EXPECT_TRUE(r->ReadBoolean("B"));
  // The stream has no record for ID: the attribute counts as not assigned, and reading it gives
  // the 7 of the scheme.
  EXPECT_FALSE(r->IsAssigned("ID"));
  EXPECT_EQ(r->ReadInt32("ID"), 7);
  EXPECT_FALSE(r->IsAssigned("E2"));
  ASSERT_EQ(r->Elements()->Count(), 2);
  // An empty type name leaves the explicit type null, while "Cx" must lead to the very type object
  // of the scheme, not to an equal one.
  EXPECT_EQ(r->Elements()->ItemAt(0)->ExplicitSchemeType(), nullptr);
  EXPECT_EQ(r->Elements()->ItemAt(1)->ExplicitSchemeType(), leafX.get());
}

TEST_F(ConfigBinaryTest, SmallestForms) {
  EXPECT_EQ(Written(ConfigOf(NewConfig())), Cat({kHeader, {0x00}}));
  Ref<IQZConfig> c = NewConfig();
  ConfigOf(c)->Elements()->AddElement("R", true, nullptr);
  // The three zero bytes after the name are the empty type name, the attribute count and the child
  // count.
  EXPECT_EQ(Written(ConfigOf(c)), Cat({kHeader, {0x01}, Str("R"), {0x00, 0x00, 0x00}}));
  // A headerless stream with no root elements.
  EXPECT_EQ(ConfigOf(Read({0x00, 0x00, 0x00, 0x00}))->Elements()->Count(), 0);
  // Reading appends to what the document already holds.
  Ref<IQZConfig> twice = Read(Written(ConfigOf(c)));
  MemStream m = NewStream(Written(ConfigOf(c)));
  ReadConfigStream(twice.get(), m.stream.get());
  EXPECT_EQ(ConfigOf(twice)->Elements()->Count(), 2);
}

TEST_F(ConfigBinaryTest, AFailedWriteIsReported) {
  // A stream that takes nothing: the writer's error reaches the caller, who then throws the
  // incomplete content away instead of committing it.
  testing::TFaultPlan plan;
  // The plan makes a write take no bytes instead of raising an error itself, so the message comes
  // from WriteBuffer noticing the short count.
  plan.FailAll(testing::TFaultOp::Write, testing::TFault::ShortCount());
  Ref<IQZStream> full =
      TQZInterfacedStreamAdapter::CreateIntf(new testing::TFailingStream(plan), false, true);
  // The expected message names the size of the complete stream, which means the writer hands over
  // its output in a single call. A writer that sent it in portions would report a smaller number
  // here.
  EXPECT_EQ(ErrorOf([&] { WriteConfigStream(GoldenTree().get(), full.get()); }),
            "When writing bytes to the data stream, 0 was written instead of " +
                std::to_string(GoldenBytes().size()));
}

TEST_F(ConfigBinaryTest, CharactersBeyondAsciiBecomeSubstitutes) {
  Ref<IQZConfig> c = NewConfig();
  TQZConfigElement* r = ConfigOf(c)->Elements()->AddElement("R", true, nullptr);
  // A single byte E9 is not ASCII. The writer stores the UTF-8 sequence EF BF BD of the
  // replacement character in its place, and the reader turns that into 0x1A, so the original
  // character is lost.
  r->WriteChar("H", static_cast<char>(0xE9));
  const Bytes bytes = Written(ConfigOf(c));
  EXPECT_EQ(
      bytes,
      Cat({kHeader, {0x01}, Str("R"), {0x00, 0x01}, Str("H"), {0x08, 0xEF, 0xBF, 0xBD}, {0x00}}));
  EXPECT_EQ(Root(Read(bytes))->ReadChar("H"), '\x1A');
  // Every lead byte form: two and three byte sequences of ASCII decode to the character.
  struct Case {
    Bytes utf8;
    char expected;
  };
  // Longer sequences are decoded by their bits even when a shorter one would do: C1 81 gives 1 *
  // 64 + 1 = 0x41, the letter A. C3 A9 decodes beyond ASCII and gives the substitute. For F0 9F
  // the reader must take exactly two bytes, because the 00 that follows has to remain as the child
  // count.
  const Case cases[] = {{{0x41}, 'A'},          {{0xC1, 0x81}, 'A'},    {{0xE0, 0x81, 0x81}, 'A'},
                        {{0xC3, 0xA9}, '\x1A'}, {{0xF0, 0x9F}, '\x1A'}, {{0x9F, 0x41}, '\x1A'}};
  for (const Case& k : cases) {
    const Bytes in =
        Cat({kHeader, {0x01}, Str("R"), {0x00, 0x01}, Str("H"), {0x08}, k.utf8, {0x00}});
    EXPECT_EQ(Root(Read(in))->ReadChar("H"), k.expected);
  }
}

// How each Variant comes back from the stream: the code written and the value read.
TEST_F(ConfigBinaryTest, VariantCodesAndWhatTheyReadBackAs) {
  // The "by reference" case keeps a pointer to this Variant, so it is declared before the cases
  // and lives through the whole test.
  Variant target(int64_t{-5});
  struct Case {
    const char* what;
    Variant in;
    Bytes written;  // code and payload
    TVarType readType;
  };
  // The first two bytes of each entry are the type code, low byte first, and the rest is the
  // payload. Integers of up to 32 bits are written in four bytes under their own code, yet come
  // back as Integer, except for LongWord. Currency counts ten-thousandths: 15000 is 1.5 and is
  // written as that double. Interface and array values leave no payload, so their content is lost.
  // A reference is written as the value it refers to, here -5.
  const Case cases[] = {
      {"empty", Variant(), {0x00, 0x00}, varEmpty},
      {"null", Variant::Null(), {0x01, 0x00}, varNull},
      {"boolean", Variant(true), {0x0B, 0x00, 0x01}, varBoolean},
      {"smallint", Variant(int16_t{-2}), {0x02, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}, varInteger},
      {"shortint", Variant(int8_t{3}), {0x10, 0x00, 0x03, 0x00, 0x00, 0x00}, varInteger},
      {"byte", Variant(uint8_t{200}), {0x11, 0x00, 0xC8, 0x00, 0x00, 0x00}, varInteger},
      {"word", Variant(uint16_t{7}), {0x12, 0x00, 0x07, 0x00, 0x00, 0x00}, varInteger},
      {"integer", Variant(int32_t{-1}), {0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, varInteger},
      {"longword",
       Variant(uint32_t{0xFFFFFFFE}),
       {0x13, 0x00, 0xFE, 0xFF, 0xFF, 0xFF},
       varLongWord},
      {"int64",
       Variant(int64_t{-2}),
       {0x14, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       varInt64},
      {"uint64", Variant(uint64_t{1}), {0x15, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}, varUInt64},
      {"single", Variant(1.5f), {0x04, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, varDouble},
      {"currency",
       Variant(TCurrency{15000}),
       {0x06, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
       varDouble},
      {"date", Variant::Date(2.0), {0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x40}, varDate},
      {"olestr", Variant::String("ab", varOleStr), {0x08, 0x00, 0x02, 'a', 'b'}, varString},
      {"ustring", Variant::String("ab", varUString), {0x02, 0x01, 0x02, 'a', 'b'}, varString},
      {"string", Variant("ab"), {0x00, 0x01, 0x02, 'a', 'b'}, varString},
      {"string argument 72",
       Variant::String("ab", varStrArg),
       {0x48, 0x00, 0x02, 'a', 'b'},
       varString},
      {"string argument 73",
       Variant::String("ab", varUStrArg),
       {0x49, 0x00, 0x02, 'a', 'b'},
       varString},
      // Untyped text (of the XML form) is kept as the text it is, as a String.
      {"untyped text", MakeConfigXMLVariant("42"), {0x00, 0x01, 0x02, '4', '2'}, varString},
      {"unknown", Variant(Ref<IUnknown>()), {0x0D, 0x00}, varEmpty},
      {"dispatch", Variant::Dispatch(Ref<IUnknown>()), {0x09, 0x00}, varEmpty},
      {"error", Variant::Error(5), {0x0A, 0x00}, varNull},
      {"array", Variant::Array(varInteger, {Variant(int32_t{1})}), {0x03, 0x20}, varNull},
      {"by reference",
       Variant::ByRef(&target),
       {0x14, 0x00, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       varInt64},
  };
  ASSERT_NE(ConfigXMLVariantType(), 0);  // the untyped kind is registered
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Ref<IQZConfig> c = NewConfig();
    TQZConfigElement* r = ConfigOf(c)->Elements()->AddElement("R", true, nullptr);
    TQZConfigAttributeCursor cursor;
    r->Attributes()->GetAttributeByName("V", cursor);
    cursor.SetValue(k.in);
    const Bytes bytes = Written(ConfigOf(c));
    // The 00 before the code and payload is the data type of the attribute, Variant; the type code
    // that follows belongs to the value. The last 00 is the child count.
    EXPECT_EQ(bytes,
              Cat({kHeader, {0x01}, Str("R"), {0x00, 0x01}, Str("V"), {0x00}, k.written, {0x00}}));
    const Variant back = Root(Read(bytes))->ReadVariant("V", dtVariant);
    EXPECT_EQ(back.VarType(), k.readType);
  }
  // Values of the collapsing codes survive.
  Ref<IQZConfig> c = NewConfig();
  TQZConfigElement* r = ConfigOf(c)->Elements()->AddElement("R", true, nullptr);
  r->WriteVariant("V", Variant(1.5f), dtVariant);
  EXPECT_EQ(Root(Read(Written(ConfigOf(c))))->ReadVariant("V", dtVariant).RawDouble(), 1.5);
  // An unknown code in the stream has no payload and reads as Null.
  const Bytes unknownCode =
      Cat({kHeader, {0x01}, Str("R"), {0x00, 0x01}, Str("V"), {0x00, 0x0E, 0x00}, {0x00}});
  EXPECT_TRUE(Root(Read(unknownCode))->ReadVariant("V", dtVariant).IsNull());
  // The string-argument codes read back as Strings with their text.
  for (uint8_t code : {uint8_t{0x48}, uint8_t{0x49}}) {
    SCOPED_TRACE(int{code});
    const Bytes bytes = Cat(
        {kHeader, {0x01}, Str("R"), {0x00, 0x01}, Str("V"), {0x00, code, 0x00}, Str("xy"), {0x00}});
    const Variant back = Root(Read(bytes))->ReadVariant("V", dtVariant);
    EXPECT_EQ(back.VarType(), varString);
    EXPECT_EQ(back.RawString(), "xy");
  }
}

TEST_F(ConfigBinaryTest, ReadsFromTheMiddleOfAStreamAndStopsAtTheEndOfTheData) {
  // Long strings take the paths of bulk reads; the data sits between other bytes.
  Ref<IQZConfig> c = NewConfig();
  TQZConfigElement* r = ConfigOf(c)->Elements()->AddElement("R", true, nullptr);
  std::string longText(200000, 'x');
  // Changes each seventh character to a letter that depends on its position (a, h, o, v, c and so
  // on), so a block that a bulk read shifted, repeated or dropped does not compare equal.
  for (size_t i = 0; i < longText.size(); i += 7) longText[i] = static_cast<char>('a' + i % 26);
  r->WriteString("S", longText);
  r->WriteInt32("I", 9);
  const Bytes data = Written(ConfigOf(c));
  for (bool headerless : {false, true}) {
    SCOPED_TRACE(headerless);
    const Bytes prefix = {0xEE, 0xEE, 0xEE};
    // The headerless body is written by hand and holds just I, as the writer does not produce this
    // form. That is why the long text is compared in the other round only.
    const Bytes body =
        headerless
            ? Cat({I32(1), Str("R"), {0x00}, I32(1), Str("I"), {0x09, 0x00, 0x00, 0x00}, I32(0)})
            : data;
    MemStream m = NewStream(Cat({prefix, body, {'T', 'A', 'I', 'L'}}));
    // Reading starts at the current position, so the stream has to be moved past the three prefix
    // bytes first.
    m.stream->set_Position(static_cast<int64_t>(prefix.size()));
    Ref<IQZConfig> back = NewConfig();
    ReadConfigStream(ConfigOf(back), m.stream.get());
    // The position must end right before TAIL. A reader that fetches data ahead would have to set
    // the position back for whoever reads the stream next.
    EXPECT_EQ(m.stream->get_Position(), static_cast<int64_t>(prefix.size() + body.size()));
    EXPECT_EQ(Root(back)->ReadInt32("I"), 9);
    if (!headerless) {
      EXPECT_EQ(Root(back)->ReadString("S"), longText);
    }
  }
  // Through a file.
  const std::string name = qz::ProcessTempPath("config_binary_test.bin");
  {
    // The block ends the life of the writing stream after its commit, before the same file is
    // opened for reading.
    Ref<IQZStream> file = TQZInterfacedStreamAdapter::CreateIntf(
        new TQZFileStream(name, TQZFileStreamMode::Create), false, true);
    WriteConfigStream(ConfigOf(c), file.get());
    CommitStream(file.get());
  }
  Ref<IQZStream> file = TQZInterfacedStreamAdapter::CreateIntf(
      new TQZFileStream(name, TQZFileStreamMode::OpenRead), true, true);
  Ref<IQZConfig> back = NewConfig();
  ReadConfigStream(ConfigOf(back), file.get());
  EXPECT_EQ(Root(back)->ReadString("S"), longText);
  // Lets go of the stream first, so the file is no longer held by this test when it is removed.
  file = nullptr;
  std::remove(name.c_str());
}

// ---------------------------------------------------------------------------------------
// Load problems.

TEST_F(ConfigBinaryTest, HeaderErrors) {
  struct Case {
    Bytes bytes;
    std::string error;
  };
  // The first four bytes are read as one int32. With C3 or C4 as the last of them the number is
  // negative and cannot be a count, so the stream must carry the exact signature or is refused.
  // With 43 it is positive and taken as a headerless root count, and the error then comes from the
  // missing length of the first name. A version other than 1 is refused, -1 as well as 2.
  const Case cases[] = {
      {{0x51, 0x5A, 0x42, 0xC4, 1, 0, 0, 0, 0}, "Unsupported configuration data stream"},
      {{0x51, 0x5A, 0x43, 0xC3, 1, 0, 0, 0, 0}, "Unsupported configuration data stream"},
      {{0x51, 0x5A, 0x42, 0xC3, 2, 0, 0, 0, 0},
       "Unsupported version of configuration data stream 2"},
      {{0x51, 0x5A, 0x42, 0xC3, 0xFF, 0xFF, 0xFF, 0xFF, 0},
       "Unsupported version of configuration data stream -1"},
      // The signature with the high bit clear is a headerless count of 1128422993 roots.
      {{0x51, 0x5A, 0x42, 0x43}, "Error reading packed integer number"},
      {{0x51, 0x5A}, "When reading bytes from the data stream, 2 was read instead of 4"},
      {{}, "When reading bytes from the data stream, 0 was read instead of 4"},
  };
  for (const Case& k : cases) EXPECT_EQ(ErrorOf([&] { Read(k.bytes); }), k.error);
}

TEST_F(ConfigBinaryTest, CorruptFieldsAndHostileLengths) {
  struct Case {
    const char* what;
    Bytes body;  // after the header
    std::string error;
  };
  // The lengths are packed: 80 80 80 32 is 50 shifted left by 21 bits, 104857600, and five bytes
  // 80 followed by 20 give 32 shifted by 35, which is 2^40. A length that fits 32 bits is compared
  // with what is left and reported as a short read; a larger or negative one is called invalid.
  // The huge root count loads the one record present and then fails on the next name, so the count
  // alone costs nothing. Type code 12 is the first one after the Guid's 0B.
  const Case cases[] = {
      {"count cut short", {0x81}, "Error reading packed integer number"},
      {"count of six bytes",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       "Error reading packed integer number"},
      {"huge root count",
       {0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01, 'R', 0x00, 0x00, 0x00},
       "Error reading packed integer number"},
      {"name longer than the stream",
       {0x01, 0x80, 0x80, 0x80, 0x32, 'R', 'R'},
       "When reading bytes from the data stream, 2 was read instead of 104857600"},
      {"name of 2^40 bytes",
       {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
       "Invalid string length 1099511627776 in configuration data stream"},
      {"negative name length",
       {0x01, 0x45, 'R'},
       "Invalid string length -5 in configuration data stream"},
      {"short name",
       {0x01, 0x03, 'R'},
       "When reading bytes from the data stream, 1 was read instead of 3"},
      {"type code 12",
       {0x01, 0x01, 'R', 0x00, 0x01, 0x01, 'I', 0x0C, 0x00},
       "Invalid attribute data type 12 in configuration data stream"},
      {"int32 cut short",
       {0x01, 0x01, 'R', 0x00, 0x01, 0x01, 'I', 0x05, 0x01, 0x02},
       "When reading bytes from the data stream, 2 was read instead of 4"},
      {"variant string cut short",
       {0x01, 0x01, 'R', 0x00, 0x01, 0x01, 'V', 0x00, 0x00, 0x01, 0x05},
       "When reading bytes from the data stream, 0 was read instead of 5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(ErrorOf([&] { Read(Cat({kHeader, k.body})); }), k.error);
  }
}

TEST_F(ConfigBinaryTest, EveryTruncationFailsCleanly) {
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(scheme.get()));
  const Bytes full = GoldenBytes();
  // Even the longest cut lacks the final child count, so each prefix must raise an error. There is
  // no queued-exception block around the reads, so nothing can hold the error back.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(Read(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut))), Exception);
  }
}

TEST_F(ConfigBinaryTest, DeepNestingIsRefusedNotRecursed) {
  // 100000 nested records of an undeclared element: its content is skipped, not followed
  // without end.
  Bytes body = {0x01};
  // One record takes five bytes: the name Z, an empty type, no attributes and one child, which is
  // the next record. The last one promises a child that does not exist, but the depth limit is
  // reached long before, as the expected message shows. The skipping of unknown content therefore
  // has to count levels too.
  for (int i = 0; i < 100000; ++i) body.insert(body.end(), {0x01, 'Z', 0x00, 0x00, 0x01});
  EXPECT_EQ(ErrorOf([&] {
              Read(Cat({kHeader, body}));
            }),
            "Configuration elements are nested deeper than 512 levels");
}

// The type tags are what make this possible: the reader knows the length of a value even if it
// cannot use it. It steps over Z with its attribute and its child, then over the text of Q and
// over the native integer stored for the Int32 attribute I, and still finds S and the child C.
TEST_F(ConfigBinaryTest, TypedProblemsAreQueuedInsideABlockAndTheRestLoads) {
  // An undeclared root element, an undeclared attribute, a type mismatch, then good data.
  const Bytes bytes = Cat({kHeader,
                           {0x02},
                           Str("Z"),
                           {0x00, 0x01},
                           Str("I"),
                           {0x05, 1, 0, 0, 0},
                           {0x01},
                           Str("C"),
                           {0x00, 0x00, 0x00},
                           Str("R"),
                           {0x00, 0x03},
                           Str("Q"),
                           {0x07, 0x01, 'x'},
                           Str("I"),
                           {0x04, 0x05},
                           Str("S"),
                           {0x07, 0x02, 'o', 'k'},
                           {0x01},
                           Str("C"),
                           {0x00, 0x00, 0x00}});
  {
    TQZQueuedExceptionsBlock block;
    Ref<IQZConfig> c = Read(bytes);
    auto* context = dynamic_cast<TQZQueueExceptionContext*>(block.Context().get());
    ASSERT_NE(context, nullptr);
    // One problem each for Z, Q and I. The attribute and the child inside Z add none of their own,
    // because they are skipped together with it.
    EXPECT_EQ(context->Count(), 3);
    ASSERT_EQ(ConfigOf(c)->Elements()->Count(), 1);
    TQZConfigElement* r = Root(c);
    EXPECT_FALSE(r->IsAssigned("I"));
    EXPECT_EQ(r->ReadString("S"), "ok");
    EXPECT_EQ(r->Elements()->Count(), 1);
    std::vector<std::string> messages;
    try {
      // Ending the block raises the collected problems as one aggregate, whose items must come in
      // stream order. If nothing were raised, the list would stay empty and the comparison below
      // would fail.
      block.End(qeaRaise);
    } catch (const EQZAggregateException& e) {
      for (const auto& item : e.Items()) messages.push_back(item->Message());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Schema element with \"Z\" name was not found.",
                                                  "Q attribute does not exist.",
                                                  "\"I\" attribute data type mismatch"}));
  }
  // Outside a block: the undeclared element is logged and skipped, attribute problems raise.
  const Bytes onlyElement =
      Cat({kHeader, {0x02}, Str("Z"), {0x00, 0x00, 0x00}, Str("R"), {0x00, 0x00, 0x00}});
  EXPECT_EQ(ConfigOf(Read(onlyElement))->Elements()->Count(), 1);
  const Bytes undeclared =
      Cat({kHeader, {0x01}, Str("R"), {0x00, 0x01}, Str("Q"), {0x07, 0x00}, {0x00}});
  EXPECT_EQ(ErrorOf([&] { Read(undeclared); }), "Q attribute does not exist.");
  const Bytes mismatch =
      Cat({kHeader, {0x01}, Str("R"), {0x00, 0x01}, Str("I"), {0x04, 0x00}, {0x00}});
  EXPECT_EQ(ErrorOf([&] { Read(mismatch); }), "\"I\" attribute data type mismatch");
}

// An enumeration ordinal or set member that the scheme does not (or no longer) name: the stream
// keeps ordinals and masks, so a file from an older scheme loads the value as stored, with a
// warning, inside a queued-exception block or not.
TEST_F(ConfigBinaryTest, ItemValuesTheSchemeDoesNotNameLoadAsStored) {
  struct Case {
    const char* what;
    Bytes record;  // attribute record of R
    const char* attribute;
    uint64_t value;
    std::string warning;
  };
  // E has the ordinals 0 to 2, so 3 is the first one without an item. DD 01 is 93 + 128 = 221. The
  // byte 41 is -1, which becomes 255 when cut to the one byte of E. 80 01 is 128, bit 7, the one
  // bit of T's byte that has no member name.
  const Case cases[] = {
      {"ordinal past the items", Cat({Str("E"), {0x09, 0x03}}), "E", 3,
       "Value 3 of \"E\" attribute is not an item of its enumeration"},
      {"wide ordinal", Cat({Str("E2"), {0x09, 0xDD, 0x01}}), "E2", 221,
       "Value 221 of \"E2\" attribute is not an item of its enumeration"},
      {"negative ordinal, cut to the value size", Cat({Str("E"), {0x09, 0x41}}), "E", 255,
       "Value 255 of \"E\" attribute is not an item of its enumeration"},
      {"member past the named items", Cat({Str("T"), {0x0A, 0x80, 0x01}}), "T", 128,
       "Value 128 of \"T\" attribute holds members that its set does not name"},
  };
  // The trace level lets the logger record the less important messages too, so the count of one
  // record below also shows that nothing else was logged.
  auto log = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger logScope(log);
  // Among the attributes used here only the set's name begins with T; E and E2 are enumerations.
  auto stored = [](TQZConfigElement* r, const char* name) {
    return name[0] == 'T' ? r->ReadSet(name) : static_cast<uint64_t>(r->ReadEnum(name));
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Bytes bytes = Cat({kHeader,
                             {0x01},
                             Str("R"),
                             {0x00, 0x02},
                             k.record,
                             Str("S"),
                             {0x07, 0x02, 'o', 'k'},
                             {0x00}});
    for (bool queued : {false, true}) {
      SCOPED_TRACE(queued ? "in a queued block" : "outside a block");
      // The previous pass read the same value again after its checks, which may have logged
      // further warnings. Clearing here makes the count refer to the first read of this pass.
      log->Clear();
      // The block has to be open before the read, but must not exist at all in the first pass; the
      // optional allows both in one loop body.
      std::optional<TQZQueuedExceptionsBlock> block;
      if (queued) block.emplace();
      Ref<IQZConfig> c = Read(bytes);
      TQZConfigElement* r = Root(c);
      EXPECT_TRUE(r->IsAssigned(k.attribute));
      EXPECT_EQ(stored(r, k.attribute), k.value);
      EXPECT_EQ(r->ReadString("S"), "ok");  // the rest of the element loads
      ASSERT_EQ(log->Records().size(), 1u);
      EXPECT_EQ(log->Records()[0].Level, llWarn);
      EXPECT_EQ(log->Records()[0].Message, k.warning);
      if (block) {
        // The warning goes to the log and not into the queue, so ending the block with qeaRaise
        // finds nothing to raise.
        EXPECT_EQ(ErrorOf([&] { block->End(qeaRaise); }), testing::kNoError);
      }
      // The stream keeps the value as it came, and so does the XML form (in decimal).
      EXPECT_EQ(stored(Root(Read(Written(ConfigOf(c)))), k.attribute), k.value);
      auto* mem = new TQZMemoryStream();
      Ref<IQZStream> xml = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
      ASSERT_NO_THROW(WriteConfigXML(ConfigOf(c), xml.get(), false));
      // Writing left the position at the end of the text, and the reader begins where the stream
      // stands.
      xml->set_Position(0);
      Ref<IQZConfig> back = NewConfig();
      ReadConfigXML(ConfigOf(back), xml.get());
      EXPECT_EQ(stored(Root(back), k.attribute), k.value);
    }
  }
  // The older form loads the same way.
  log->Clear();
  // Without type tags the ordinal is the single byte 07, its width given by the value size of E.
  const Bytes headerless = Cat({I32(1), Str("R"), {0x00}, I32(1), Str("E"), {0x07}, I32(0)});
  EXPECT_EQ(Root(Read(headerless))->ReadEnum("E"), 7);
  ASSERT_EQ(log->Records().size(), 1u);
  EXPECT_EQ(log->Records()[0].Message,
            "Value 7 of \"E\" attribute is not an item of its enumeration");
  // Every named item and member still loads.
  const Bytes named = Cat({kHeader,
                           {0x01},
                           Str("R"),
                           {0x00, 0x02},
                           Str("E"),
                           {0x09, 0x02},
                           Str("T"),
                           {0x0A, 0xFF, 0x00},
                           {0x00}});
  // The largest values that are fully named: ordinal 2 is the last item of E, and FF 00 is 127,
  // the seven members of T together. The test reads them after the warning cases to mark the
  // border from the other side.
  Ref<IQZConfig> c = Read(named);
  EXPECT_EQ(Root(c)->ReadEnum("E"), 2);
  EXPECT_EQ(Root(c)->ReadSet("T"), 0x7Fu);
}

// ---------------------------------------------------------------------------------------
// The older form without signature.

TEST_F(ConfigBinaryTest, ReadsTheHeaderlessForm) {
  // Counts take four bytes here, while the lengths of strings are packed as in the current form.
  // There are no type codes, so the scheme decides how many bytes a value has: four for I, one for
  // E, two for E2, one for T. T is stored as the plain byte 41, not packed as C1 00; N is packed
  // in both forms.
  const Bytes bytes =
      Cat({I32(1),   Str("R"),     {0x00},    I32(5),       Str("I"), {0xFE, 0xFF, 0xFF, 0xFF},
           Str("E"), {0x02},       Str("E2"), {0x01, 0x00}, Str("T"), {0x41},
           Str("N"), {0xAC, 0x42}, I32(2),    Str("C"),     {0x00},   I32(0),
           I32(0),   Str("C"),     Str("Cx"), I32(0),       I32(0)});
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(scheme.get()));
  Ref<IQZConfig> c = Read(bytes);
  TQZConfigElement* r = Root(c);
  EXPECT_EQ(r->ReadInt32("I"), -2);
  EXPECT_EQ(r->ReadEnum("E"), 2);
  EXPECT_EQ(r->ReadEnum("E2"), 1);
  EXPECT_EQ(r->ReadSet("T"), 0x41u);
  EXPECT_EQ(r->ReadNativeInt("N"), -300);
  ASSERT_EQ(r->Elements()->Count(), 2);
  EXPECT_EQ(r->Elements()->ItemAt(1)->ExplicitSchemeType(), leafX.get());
  // An element that cannot be created is an error here.
  EXPECT_EQ(ErrorOf([&] {
              // In the current form an undeclared root element is logged and skipped. Here the
              // values carry no type, so the length of an unknown element's content cannot be told
              // and the read fails.
              Read(Cat({I32(1), Str("Z"), {0x00}, I32(0), I32(0)}));
            }),
            "Schema element with \"Z\" name was not found.");
}

// Values of the older form are encoded as in the current one, typed by the scheme.
TEST_F(ConfigBinaryTest, HeaderlessValuesOfEveryEncoding) {
  const TGUID guid = SampleGuid();
  // Each value follows its name directly. F ends in F8 BF, the high bytes of the double -1.5, and
  // H is one raw byte. The Variant still has its own two-byte code, 08 00 for an OleStr, and comes
  // back as a String.
  const Bytes bytes = Cat({I32(1),
                           Str("R"),
                           {0x00},
                           I32(6),
                           Str("S"),
                           Str("h\xC3\xA9"),
                           Str("G"),
                           {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB,
                            0xCC, 0xDD, 0xEE, 0xFF},
                           Str("V"),
                           {0x08, 0x00, 0x02, 'a', 'b'},
                           Str("F"),
                           {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xBF},
                           Str("H"),
                           {'q'},
                           Str("D"),
                           {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40},
                           I32(0)});
  Ref<IQZConfig> c = Read(bytes);
  TQZConfigElement* r = Root(c);
  EXPECT_EQ(r->ReadString("S"), "h\xC3\xA9");
  EXPECT_EQ(r->ReadGuid("G"), guid);
  const Variant v = r->ReadVariant("V", dtVariant);
  EXPECT_EQ(v.VarType(), varString);
  EXPECT_EQ(v.RawString(), "ab");
  EXPECT_EQ(r->ReadFloat("F"), -1.5);
  EXPECT_EQ(r->ReadChar("H"), 'q');
  EXPECT_EQ(r->ReadDateTime("D"), 2.0);
  // A character beyond ASCII becomes the substitute, as in the current form.
  const Bytes wide = Cat({I32(1), Str("R"), {0x00}, I32(1), Str("H"), {0xC3, 0xA9}, I32(0)});
  // Both bytes of the character have to be consumed. If A9 were left over, it would become the
  // first byte of the child count and the read would fail.
  EXPECT_EQ(Root(Read(wide))->ReadChar("H"), '\x1A');
}

TEST_F(ConfigBinaryTest, HeaderlessUndeclaredAttributesResynchronise) {
  // "Old" is no longer declared: its four value bytes are skipped up to the next known name.
  const Bytes toAttribute = Cat({I32(1),
                                 Str("R"),
                                 {0x00},
                                 I32(2),
                                 Str("Old"),
                                 {0x00, 0x00, 0x00, 0x00},
                                 Str("I"),
                                 {0x05, 0x00, 0x00, 0x00},
                                 I32(1),
                                 Str("C"),
                                 {0x00},
                                 I32(0),
                                 I32(0)});
  Ref<IQZConfig> c = Read(toAttribute);
  TQZConfigElement* r = Root(c);
  EXPECT_EQ(r->ReadInt32("I"), 5);
  EXPECT_EQ(r->Elements()->Count(), 1);
  // Up to a declared child: the attribute list ends there, however large its count.
  for (int32_t count : {1, 3, INT32_MAX}) {
    SCOPED_TRACE(count);
    // The next known name is that of a child, and the child count lies between it and the skipped
    // value. Counts of 3 and INT32_MAX promise attributes that are not there, but finding the
    // child ends the list, and the one child is still loaded.
    const Bytes toChild = Cat({I32(1),
                               Str("R"),
                               {0x00},
                               I32(count),
                               Str("Old"),
                               {0x00, 0x00, 0x00, 0x00},
                               I32(1),
                               Str("C"),
                               {0x00},
                               I32(0),
                               I32(0)});
    Ref<IQZConfig> c2 = Read(toChild);
    TQZConfigElement* e = Root(c2);
    EXPECT_FALSE(e->IsAssigned("I"));
    EXPECT_EQ(e->Elements()->Count(), 1);
  }
  // No known name up to the end.
  const Bytes nothing = Cat({I32(1), Str("R"), {0x00}, I32(1), Str("Old"), {0xC3, 0xA9, 0x7F}});
  // With no known name left there is no place to continue from, so the error names the attribute
  // that started the search.
  EXPECT_EQ(ErrorOf([&] { Read(nothing); }), "Old attribute does not exist.");
}

// ---------------------------------------------------------------------------------------
// Random trees.

// What the stream keeps of a Variant.
Variant AfterStream(const Variant& in) {
  const Variant& v = in.Deref();
  // The expected side of the random tests: it maps a Variant to the type and value that the stream
  // gives back, such as a Word 7 to an Integer 7 and a Currency 15000 to the double 1.5. It states
  // the same rules as the table of Variant codes above, so a change to the conversions has to be
  // made in both.
  switch (v.VarType()) {
    case varEmpty:
    case varDispatch:
    case varVariant:
    case varUnknown:
      return Variant();
    case varBoolean:
      return Variant(v.RawBoolean());
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      return Variant(static_cast<int32_t>(v.RawInt64()));
    case varLongWord:
      return Variant(static_cast<uint32_t>(v.RawUInt64()));
    case varInt64:
      return Variant(v.RawInt64());
    case varUInt64:
      return Variant(v.RawUInt64());
    case varSingle:
    case varDouble:
      return Variant(v.RawDouble());
    case varCurrency:
      return Variant(static_cast<double>(v.RawInt64()) / 10000.0);
    case varDate:
      return Variant::Date(v.RawDouble());
    case varOleStr:
    case varStrArg:
    case varUStrArg:
    case varUntypedText:  // the untyped text of the XML form
    case varString:
    case varUString:
      return Variant(v.RawString());
    default:
      // Null itself, error values and arrays end up here, as the stream keeps nothing of their
      // content.
      return Variant::Null();
  }
}

// Compares the bits and not the numbers: a NaN equals itself this way, and 0.0 differs from -0.0,
// which == would get the other way round.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

void ExpectSameVariant(const Variant& expected, const Variant& actual) {
  // Must come first, because the expected type alone selects the accessors used on both values.
  ASSERT_EQ(expected.VarType(), actual.VarType());
  switch (expected.VarType()) {
    case varDouble:
    case varDate:
      EXPECT_TRUE(SameBits(expected.RawDouble(), actual.RawDouble()));
      break;
    case varString:
      EXPECT_EQ(expected.RawString(), actual.RawString());
      break;
    case varEmpty:
    case varNull:
      break;
    default:
      EXPECT_EQ(expected.RawInt64(), actual.RawInt64());
  }
}

// Walks both trees in step, elements by position and attributes by index, and calls itself for the
// children. A failed ASSERT leaves just the current call, so the levels above go on with their
// next element.
void ExpectReadBack(TQZConfigElements* original, TQZConfigElements* read) {
  ASSERT_EQ(original->Count(), read->Count());
  for (int32_t i = 0; i < original->Count(); ++i) {
    TQZConfigElement* a = original->ItemAt(i);
    TQZConfigElement* b = read->ItemAt(i);
    ASSERT_EQ(a->Name(), b->Name());
    // Compares type objects by address, so both documents have to be created from the same scheme.
    ASSERT_EQ(a->ExplicitSchemeType(), b->ExplicitSchemeType());
    TQZConfigAttributes* aa = a->Attributes();
    TQZConfigAttributes* ba = b->Attributes();
    ASSERT_EQ(aa->AttributeCount(), ba->AttributeCount());
    TQZConfigAttributeCursor ca, cb;
    for (int32_t k = 0; k < aa->AttributeCount(); ++k) {
      aa->GetAttribute(k, ca);
      ba->GetAttribute(k, cb);
      SCOPED_TRACE(ca.Name());
      // The loop also visits attributes without a stored value. Both sides must agree on that
      // state before the values are fetched.
      ASSERT_EQ(ca.IsAssigned(), cb.IsAssigned());
      if (!ca.IsAssigned()) continue;
      const TQZConfigValue& va = ca.Value();
      const TQZConfigValue& vb = cb.Value();
      // The data type selects the alternative taken from the value; std::get with a wrong one
      // would throw. The cases before the default are those where plain equality is too strict or
      // too loose: Variants, floating-point numbers and characters.
      switch (ca.DataType()) {
        case sdtVariant:
          ExpectSameVariant(AfterStream(std::get<Variant>(va)), std::get<Variant>(vb));
          break;
        case sdtDateTime:
        case sdtFloat:
          EXPECT_TRUE(SameBits(std::get<double>(va), std::get<double>(vb)));
          break;
        case sdtChar: {
          const int64_t c = std::get<int64_t>(va);
          // A character from 0x80 on has become the substitute: E9 is expected as 1A, while q
          // stays as it is.
          EXPECT_EQ(c < 0x80 ? c : 0x1A, std::get<int64_t>(vb));
          break;
        }
        default:
          EXPECT_TRUE(va == vb);
      }
    }
    ExpectReadBack(a->Elements(), b->Elements());
  }
}

class ConfigBinaryRandomTest : public ::testing::TestWithParam<uint64_t> {};

// Uses the generator's default choice of characters and Variants, so the comparison goes through
// the rules for values that change on the way.
TEST_P(ConfigBinaryRandomTest, RoundTripKeepsEverythingButTheLossyCases) {
  testing::RandomConfigScheme shape;
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(shape.Scheme().get()));
  testing::RandomConfigOptions options;
  options.elementCount = 300;
  Ref<IQZConfig> original = CreateConfig(shape.Scheme().get());
  testing::FillRandomConfig(ConfigOf(original), shape, GetParam(), options);
  const Bytes bytes = Written(ConfigOf(original));

  Ref<IQZConfig> read = CreateConfig(shape.Scheme().get());
  MemStream m = NewStream(bytes);
  ReadConfigStream(ConfigOf(read), m.stream.get());
  // The whole stream must be used up; a leftover would mean that the writer and the reader
  // disagree on the length of some record.
  EXPECT_EQ(m.stream->get_Position(), static_cast<int64_t>(bytes.size()));
  ExpectReadBack(ConfigOf(original)->Elements(), ConfigOf(read)->Elements());
}

TEST_P(ConfigBinaryRandomTest, LosslessTreesRewriteToTheSameBytes) {
  testing::RandomConfigScheme shape;
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(shape.Scheme().get()));
  testing::RandomConfigOptions options;
  options.elementCount = 300;
  // Excludes what the stream alters, as such a value would be written differently the second time.
  // A Word 7 goes out under code 12 but is read as an Integer, which would be rewritten under code
  // 03.
  options.nonAsciiChars = false;
  options.variantKinds = {testing::rvkPlain};
  Ref<IQZConfig> original = CreateConfig(shape.Scheme().get());
  testing::FillRandomConfig(ConfigOf(original), shape, GetParam(), options);
  const Bytes bytes = Written(ConfigOf(original));
  Ref<IQZConfig> read = CreateConfig(shape.Scheme().get());
  MemStream m = NewStream(bytes);
  ReadConfigStream(ConfigOf(read), m.stream.get());
  EXPECT_EQ(Written(ConfigOf(read)), bytes);
  ExpectReadBack(ConfigOf(original)->Elements(), ConfigOf(read)->Elements());
}

// Fixed seeds give the same trees on each run, so a failure can be repeated by its seed.
INSTANTIATE_TEST_SUITE_P(Seeds, ConfigBinaryRandomTest, ::testing::Values(1u, 2u, 3u, 42u, 1234u));

// Damaged copies of a real stream: each either loads or fails with an error; none crashes,
// hangs or takes memory the stream cannot account for.
TEST(ConfigBinaryFuzzTest, MutatedStreamsFailCleanly) {
  testing::RandomConfigScheme shape;
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(shape.Scheme().get()));
  testing::RandomConfigOptions options;
  options.elementCount = 40;
  Ref<IQZConfig> original = CreateConfig(shape.Scheme().get());
  testing::FillRandomConfig(ConfigOf(original), shape, 7, options);
  const Bytes bytes = Written(ConfigOf(original));
  // The generator has a fixed seed too, so a failing round comes back with the same damage.
  std::mt19937 random(99);
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = bytes;
    // Overwrites one to four bytes at random places. A place may be hit twice or receive the value
    // it already had, so a round may also load normally.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f)
      damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    // Every second round drops the eight header bytes, so that damaged data reaches the headerless
    // reader as well.
    if (round % 2 == 1) damaged.erase(damaged.begin(), damaged.begin() + 8);  // headerless
    // With a block open, typed problems are collected instead of ending the read at the first of
    // them, so the reader gets further into the damaged data. Each round has its own block.
    TQZQueuedExceptionsBlock block;
    // Both a normal load and an Exception count as passing. An error of another kind, such as a
    // standard allocation failure, is not caught and fails the test.
    try {
      Ref<IQZConfig> c = CreateConfig(shape.Scheme().get());
      MemStream m = NewStream(damaged);
      ReadConfigStream(ConfigOf(c), m.stream.get());
    } catch (const Exception&) {
    }
    // Drops the problems collected in this round, so they are not raised by the block or carried
    // into the next round.
    block.End(qeaIgnore);
  }
}

}  // namespace
}  // namespace qz
