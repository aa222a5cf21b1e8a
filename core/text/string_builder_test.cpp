/*
 * Checks the growth arithmetic, the builder, buffer and writer, the slice, the reader and the
 * local string through their public methods. Expected capacities follow from the growth rule, so a
 * change to StringGrowCapacity or to the minimum of 15 shows up in several tests. The reader tests
 * run calls in sequence on one object, where each result depends on the position left by the call
 * before.
 */
#include "core/text/string_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qz {
namespace {

TEST(StringGrowTest, Table) {
  struct Case {
    int32_t capacity, needed, expected;
  };
  // The rows take each path in turn: the minimum, doubling that just suffices, twice the needed
  // length, plain doubling, and the needed length alone.
  const Case cases[] = {
      {0, 1, 15},
      {15, 30, 30},
      {15, 110, 220},
      {100, 101, 200},
      {0x50000000, 0x50000001, 0x50000001},  // doubling would overflow
  };
  for (const auto& c : cases) EXPECT_EQ(StringGrowCapacity(c.capacity, c.needed), c.expected);
}

TEST(StringBuilderTest, GrowthFromTheEdgeCases) {
  TQZStringBuilder b;
  b.AppendChar('x');
  EXPECT_EQ(b.Capacity(), 15);
  b.AppendString("123456789");
  EXPECT_EQ(b.Length(), 10);
  // Both copies start with 10 bytes in a capacity of 15. Adding 20 needs 30, which doubling
  // reaches; adding 100 needs 110, so the capacity becomes 2 x 110.
  TQZStringBuilder b20 = b;
  b20.AppendString(std::string(20, 'a'));
  EXPECT_EQ(b20.Capacity(), 30);
  b.AppendString(std::string(100, 'a'));
  EXPECT_EQ(b.Capacity(), 220);
  EXPECT_EQ(b.Length(), 110);
}

TEST(StringBuilderTest, AppendVariantsAndHandOver) {
  TQZStringBuilder b("ab", 4);
  EXPECT_EQ(b.Capacity(), 15);
  b.Append("zz", -1);
  b.AppendSub("hello", 4, 10);  // tail "lo"
  b.AppendSub("hello", 6, 1);   // beyond the text: nothing
  b.AppendSub("", 1, 1);
  b.AppendSub("hello", 2, 2);  // "el"
  std::string copy;
  b.CopyTo(copy);
  EXPECT_EQ(copy, "abloel");
  EXPECT_EQ(b.Length(), 6);
  EXPECT_EQ(b.GetString(), "abloel");
  EXPECT_EQ(b.Length(), 0);
  EXPECT_EQ(b.Capacity(), 0);

  b.AppendString(std::string(15, 'q'));  // length == capacity
  // Growing from capacity 0 for 15 bytes allocates 30, more than common libraries hold inside the
  // string object. The cut in MoveTo keeps that allocation, so the pointer can be compared after
  // the move.
  const char* storage = b.Data();
  std::string moved;
  b.MoveTo(moved);
  EXPECT_EQ(moved.data(), storage);  // handed over without reallocation
  EXPECT_EQ(moved, std::string(15, 'q'));
}

TEST(StringBuilderTest, SetCapacityCutsAndClearReleases) {
  TQZStringBuffer buf("hello world");
  buf.SetCapacity(5);
  EXPECT_EQ(buf.View(), "hello");
  buf.Assign("xy");
  EXPECT_EQ(buf.View(), "xy");
  buf.Clear();
  EXPECT_EQ(buf.Capacity(), 0);
  EXPECT_EQ(buf.View(), "");
}

TEST(StringWriterTest, ReusesTargetAndFinishes) {
  std::string target = "0123456789";
  const std::string other = target;  // another holder keeps its text
  TQZStringWriter w;
  w.Init(target, "ab");
  EXPECT_EQ(w.Capacity(), 10);
  // 2 bytes are written in a capacity of 10, so 10 more need 12 and the capacity doubles to 20.
  w.AppendString(std::string(10, 'c'));
  EXPECT_EQ(w.Capacity(), 20);
  std::string result;
  w.Finish(result);
  EXPECT_EQ(result, "ab" + std::string(10, 'c'));
  EXPECT_EQ(target, "");
  EXPECT_EQ(other, "0123456789");

  std::string s;
  w.Init(s, {}, 4);
  EXPECT_EQ(w.Capacity(), 15);
  w.AppendChar('z');
  // The target is also the destination here, so Finish cuts it in place instead of moving it.
  w.Finish(s);
  EXPECT_EQ(s, "z");
}

TEST(StringSliceTest, WholeAndPart) {
  TQZStringSlice s;
  s.InitWhole("");
  EXPECT_EQ(s.Start, 0);
  s.InitWhole("abcdef");
  EXPECT_EQ(s.View(), "abcdef");
  s.Init("abcdef", 2, 3);
  std::string out;
  s.ToString(out);
  EXPECT_EQ(out, "bcd");
  s.Init("abcdef", 2, 0);
  EXPECT_EQ(s.View(), "");
}

TEST(StringReaderTest, ReadToCharSequence) {
  TQZStringReader r("a;b");
  std::string out;
  r.ReadToChar(out, ';');
  EXPECT_EQ(out, "a");
  r.ReadToChar(out, ';');
  EXPECT_EQ(out, "b");
  r.ReadToChar(out, ';');
  EXPECT_EQ(out, "");
  EXPECT_TRUE(r.AtEnd());
}

TEST(StringReaderTest, ReadToDistanceRestRefAndSlice) {
  TQZStringReader r("abc,defg");
  std::string out;
  r.ReadTo(out, 0);
  EXPECT_EQ(out, "");
  // Distance 4 counts the comma: 3 bytes are copied and the position goes from 1 to 5.
  r.ReadTo(out, 4);  // "abc", skips ','
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(r.Position(), 5);
  r.ReadTo(out, 100);  // beyond the end: the rest
  EXPECT_EQ(out, "defg");
  EXPECT_TRUE(r.AtEnd());

  r.InitText("x|yy|");
  int32_t len = -1;
  const char* p = r.ReadToCharRef('|', len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, static_cast<size_t>(len)), "x");
  TQZStringSlice slice;
  r.ReadToCharSlice('|', slice);
  EXPECT_EQ(slice.View(), "yy");
  // The final '|' was consumed with "yy", so the position is past the end and no empty last field
  // is reported.
  EXPECT_EQ(r.ReadToCharRef('|', len), nullptr);

  r.InitText("k=v");
  r.SkipToChar('=');
  r.ReadRest(out);
  EXPECT_EQ(out, "v");
  r.ReadRest(out);
  EXPECT_EQ(out, "");
}

TEST(LocalStringTest, InlineUpTo4063Bytes) {
  TQZLocalString s(4063);
  EXPECT_TRUE(s.IsInline());
  EXPECT_EQ(s.Capacity(), 4063);
  s.SetLength(4064);
  EXPECT_FALSE(s.IsInline());
  EXPECT_EQ(s.Capacity(), 4064);
  // 0 lies outside the inline range of 1 to 4063, so it switches to the empty heap string.
  s.SetLength(0);
  EXPECT_FALSE(s.IsInline());
  s.SetLength(3);
  std::memcpy(s.Data(), "abc", 3);
  EXPECT_EQ(s.ToString(), "abc");
}

}  // namespace
}  // namespace qz
