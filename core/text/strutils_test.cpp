/*
 * Runs the string routines on tables of literal inputs and compares each result with a value
 * written out by hand or, for the buffer's upper case, with the result of a second routine. The
 * tests share two constants, a character of two UTF-16 units and the replacement character, and
 * are otherwise independent of one another. Inside a test the order of calls can matter: the
 * upper-case buffers and the byte source carry their state from one check to the next. Most loops
 * attach the input or a case name to a failure, so a new table row needs no code of its own.
 */
#include "core/text/strutils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

// Four bytes but two units, so a limit counted in units can fall in its middle. Being a
// std::string, it joins with literals through +.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string kFffd = "\xEF\xBF\xBD";

TEST(ShapeTest, LineBreaksAndTrims) {
  EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc\nd"), "a\nb\nc\nd");
  EXPECT_EQ(NormalizeLineBreaks("plain\n"), "plain\n");

  struct Case {
    std::string in, out;
  };
  // In the first row the trailing run is " \n \n "; it is cut after its first LF, so the blank
  // before that LF stays. Without an LF the whole run goes.
  const Case trailing[] = {
      {"abc \n \n ", "abc \n"}, {"abc  \t", "abc"}, {"abc", "abc"}, {"  ", ""}, {"a\n", "a\n"}};
  for (const auto& c : trailing) EXPECT_EQ(TrimTrailingBlanks(c.in), c.out) << c.in;

  // The first row mixes blanks of one, two and three bytes at both ends, while the blank between x
  // and y must stay. The last row fails if bytes are compared singly instead of as whole
  // characters.
  const Case unicode[] = {{" \t\xC2\xA0x y\xE2\x80\xAF\xE2\x80\x89\r\n", "x y"},
                          {"x", "x"},
                          {"\xC2\xA0", ""},
                          {"\xD0\xA0", "\xD0\xA0"}};  // Р ends in 0xA0 but is no blank
  for (const auto& c : unicode) EXPECT_EQ(TrimUnicode(c.in), c.out) << c.in;
}

TEST(ShapeTest, TruncateTextCountsUtf16Units) {
  const std::string text(6000, 'a');
  const std::string cut = TruncateText(text, 5000, u"\u2026");
  // The suffix takes one of the 5000 units, which leaves 4999 for the text.
  EXPECT_EQ(cut, std::string(4999, 'a') + "\u2026");

  // The pair fills units 4999 and 5000. Keeping 4999 units would retain its first half, so the cut
  // moves back to 4998 and the result is one unit below the maximum.
  const std::string withPair = std::string(4998, 'a') + kEmoji + std::string(1000, 'b');
  EXPECT_EQ(TruncateText(withPair, 5000, u"\u2026"), std::string(4998, 'a') + "\u2026");

  // A text of exactly the maximum length is not cut and gets no suffix; one of seven units keeps 5
  // - 3 = 2 of them.
  EXPECT_EQ(TruncateText("short", 5, u"..."), "short");
  EXPECT_EQ(TruncateText("toolong", 5, u"..."), "to...");
  std::string s = "abcdef";
  TruncateTextInPlace(s, 4);
  EXPECT_EQ(s, "abc\u2026");
}

TEST(SearchTest, PositionsTable) {
  EXPECT_EQ(PosEx("b", "abcb", 1), 2);
  EXPECT_EQ(PosEx("b", "abcb", 3), 4);
  EXPECT_EQ(PosEx("cb", "abcb", 4), 0);  // would not lie inside the text
  EXPECT_EQ(PosEx("", "abc", 1), 0);
  // Offsets outside 1..length give 0 rather than being moved into range, even though "a" stands at
  // position 1.
  EXPECT_EQ(PosEx("a", "abc", 0), 0);
  EXPECT_EQ(PosEx("a", "abc", 4), 0);
  EXPECT_EQ(LastCharPos('/', "a/b/c"), 4);
  EXPECT_EQ(LastCharPos('/', "a/b/c", 3), 2);
  // The length is 5, so 6 is beyond it and gives 0; it is not taken as the whole text.
  EXPECT_EQ(LastCharPos('/', "a/b/c", 6), 0);
  EXPECT_EQ(LastPosEx("ab", "abxab"), 4);
  // The match at 4 would end at 5, beyond the limit of 4, so the one at 1 is reported. The limit
  // applies to the end of a match, not to its start.
  EXPECT_EQ(LastPosEx("ab", "abxab", 4), 1);
  EXPECT_TRUE(StartsStr("ab", "abc"));
  EXPECT_FALSE(StartsStr("abcd", "abc"));
  EXPECT_TRUE(EndsStr("bc", "abc"));
  EXPECT_FALSE(EndsStr("zabc", "abc"));
  // The string routines' tests: the empty prefix and suffix hold for every text, whereas
  // StartsStr and EndsStr answer false for them.
  for (auto fn : {&StrStartsWith, &StrEndsWith}) {
    // Both functions have the same signature, so one loop can check the answers on which prefix
    // and suffix tests agree.
    EXPECT_TRUE(fn("", "abc"));
    EXPECT_TRUE(fn("", ""));
    EXPECT_TRUE(fn("abc", "abc"));
    EXPECT_FALSE(fn("abcd", "abc"));
    EXPECT_FALSE(fn("x", ""));
  }
  EXPECT_TRUE(StrStartsWith("ab", "abc"));
  EXPECT_FALSE(StrStartsWith("bc", "abc"));
  EXPECT_TRUE(StrEndsWith("bc", "abc"));
  EXPECT_FALSE(StrEndsWith("ab", "abc"));
  EXPECT_FALSE(StrStartsWith("AB", "abc"));  // bytewise
  EXPECT_EQ(LeftStr("hello", 2), "he");
  EXPECT_EQ(LeftStr("hello", 0), "");
  EXPECT_EQ(IfThenStr(false, "a", "b"), "b");
}

TEST(SearchTest, CaseInsensitiveSearch) {
  EXPECT_TRUE(ContainsText("Большой Текст", "ТЕКСТ"));
  EXPECT_TRUE(ContainsText("Hello World", "o w"));
  EXPECT_FALSE(ContainsText("abc", ""));
  EXPECT_FALSE(ContainsText("ab", "abc"));
  const std::vector<std::string> items{"One", "Два", "three"};
  EXPECT_EQ(IndexOfText("два", items), 1);
  // The bound is inclusive: high 1 searches elements 0 and 1, and the match at index 2 is left
  // out.
  EXPECT_EQ(IndexOfText("THREE", items, 1), -1);
  EXPECT_EQ(IndexOfText("none", items), -1);

  TQZUpperAsciiBuffer buf;
  const char* p = UpperAsciiBuffer("abc-Ä", buf);
  // The bytes of Ä pass unchanged because ASCII letters alone are mapped. Length counts bytes, so
  // the string is built from it and not from a terminator.
  EXPECT_EQ(std::string(p, static_cast<size_t>(buf.Length)), "ABC-Ä");
  // 2000 bytes exceed the 1024 inline ones, which moves the result to the heap; using the same
  // buffer again also checks the change from inline to heap storage.
  const std::string big(2000, 'q');
  p = UpperAsciiBuffer(big, buf);
  EXPECT_EQ(std::string(p, 2000), std::string(2000, 'Q'));
}

TEST(SplitJoinTest, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitString("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(SplitString("a,,b", ',', true), (V{"a", "b"}));
  EXPECT_EQ(SplitString("", ','), V{});
  EXPECT_EQ(SplitString("abc", ','), V{"abc"});
  EXPECT_EQ(SplitString(",", ','), (V{"", ""}));
  EXPECT_EQ(SplitStringByChars("a;b c", "; "), (V{"a", "b", "c"}));
  // The semicolon and the blank are each a delimiter, so an empty part lies between them, and
  // removeEmpty drops it.
  EXPECT_EQ(SplitStringByChars("a; b", "; ", true), (V{"a", "b"}));
  V items{"", "x", "", "y"};
  RemoveEmptyItems(items);
  EXPECT_EQ(items, (V{"x", "y"}));

  EXPECT_EQ(JoinStrings(", ", V{}), "");
  EXPECT_EQ(JoinStrings(", ", V{"only"}), "only");
  EXPECT_EQ(JoinStrings(", ", V{"a", "b", "c"}), "a, b, c");
  EXPECT_EQ(JoinStrings("-", V{"a", "b", "c"}, 1), "a-b");
  // A high of -1 selects no element, although the vector holds two.
  EXPECT_EQ(JoinStrings("-", V{"a", "b"}, -1), "");
}

TEST(HexTest, RoundTripAndErrors) {
  const std::vector<uint8_t> bytes{0x00, 0xAB, 0x7F, 0xFF};
  EXPECT_EQ(BytesToHex(bytes), "00AB7FFF");
  EXPECT_EQ(BytesToHex(bytes, false), "00ab7fff");
  EXPECT_EQ(HexToBytes("00ab7FfF"), bytes);
  EXPECT_EQ(HexToBytes("  01"), (std::vector<uint8_t>{0, 1}));
  // Two bytes give four digits, which fill the array without room for a terminator; the string
  // below therefore takes an explicit length.
  char out[4];
  BinToHex("\x01\xfe", out, 2);
  EXPECT_EQ(std::string(out, 4), "01FE");

  // One input for each way to fail: an odd length, a digit outside hexadecimal, and a pair with a
  // single blank, where two blanks would count as 0.
  for (const char* bad : {"abc", "0g", " 1"}) {
    // A try block instead of EXPECT_THROW lets the message be compared as well; ADD_FAILURE is
    // reached when nothing was thrown.
    try {
      HexToBytes(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "\"" + std::string(bad) + "\" string is not a valid view of the sexadecimal number");
    }
  }
}

TEST(HashTest, SeedsLengthsAndOverlappingReads) {
  std::string data(200, '\0');
  // Since 7 is odd, i * 7 + 3 takes 200 different values modulo 256, so no byte value repeats in
  // the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  std::set<uint64_t> seen;
  // Lengths 0 to 200 give 201 hashes under one seed; two equal ones would collapse in the set and
  // lower its size.
  for (size_t n = 0; n <= data.size(); ++n) seen.insert(HashBytes(data.data(), n, 1));
  EXPECT_EQ(seen.size(), data.size() + 1);  // every prefix length differs
  EXPECT_EQ(HashBytes("abc", 3, 5), HashBytes(std::string("abc").data(), 3, 5));
  EXPECT_NE(HashBytes("abc", 3, 5), HashBytes("abc", 3, 6));
  // Every byte position matters, including the middle of long inputs.
  std::string other = data;
  other[100] ^= 1;
  EXPECT_NE(HashBytes(data.data(), 200), HashBytes(other.data(), 200));
}

TEST(Utf8Test, LengthsAndOffsets) {
  const std::string text = "aЖ" + kEmoji + "€b";  // units: 1 + 1 + 2 + 1 + 1
  EXPECT_EQ(Utf16LengthOfUtf8(text.data(), text.size()), 6u);
  // The 20 leading ASCII bytes push the longer characters further into the input, and the total is
  // 20 + 6 + 9 = 35 units.
  const std::string longer = std::string(20, 'x') + text + std::string(9, 'y');
  EXPECT_EQ(Utf16LengthOfUtf8(longer.data(), longer.size()), 35u);
  EXPECT_TRUE(IsAsciiText("plain text that is long enough", 30));
  EXPECT_FALSE(IsAsciiText(longer.data(), longer.size()));
  EXPECT_TRUE(IsAsciiText("", 0));
  // Every length up to 40 bytes, without and with one byte of 0x80 or more at each position
  // (read within the length only: the byte after it is not ASCII).
  for (size_t n = 0; n <= 40; ++n) {
    std::string bytes(n, 'a');
    // This byte lies at index n, just past the length passed on, so a read that goes too far turns
    // the expected true into false.
    bytes.push_back('\xC3');
    EXPECT_TRUE(IsAsciiText(bytes.data(), n)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (const char high : {'\x80', '\xFF'}) {
        std::string one = bytes;
        one[at] = high;
        EXPECT_FALSE(IsAsciiText(one.data(), n)) << n << " " << at;
      }
    }
  }

  struct Case {
    size_t units, bytes;
    TQZUtf8Offset outcome;
  };
  // In bytes the characters end at 1, 3, 7, 10 and 11. Three units end between the halves of the
  // pair, and the offset then covers the whole character: 7, the same as for four units, so the
  // outcome is what tells them apart. Seven units exceed the six present and give the full 11
  // bytes.
  const Case cases[] = {{0, 0, TQZUtf8Offset::Exact},      {2, 3, TQZUtf8Offset::Exact},
                        {3, 7, TQZUtf8Offset::InsidePair}, {4, 7, TQZUtf8Offset::Exact},
                        {6, 11, TQZUtf8Offset::Exact},     {7, 11, TQZUtf8Offset::BeyondEnd}};
  for (const auto& c : cases) {
    TQZUtf8Offset o;
    EXPECT_EQ(Utf8OffsetOfUnits(text.data(), text.size(), c.units, o), c.bytes) << c.units;
    EXPECT_EQ(o, c.outcome) << c.units;
  }
}

TEST(Utf8Test, CopyUnitsReplacesCutPairs) {
  const std::string text = kEmoji + "ab";
  // The pair holds units 1 and 2, so the copy takes its second half, which becomes U+FFFD, and
  // then unit 3.
  EXPECT_EQ(Utf8CopyUnits(text, 2, 2), kFffd + "a");  // starts between the halves
  EXPECT_EQ(Utf8CopyUnits(text, 1, 1), kFffd);        // ends between the halves
  EXPECT_EQ(Utf8CopyUnits(text, 1, 2), kEmoji);
  EXPECT_EQ(Utf8CopyUnits(text, 3, 100), "ab");
  EXPECT_EQ(Utf8CopyUnits(text, 5, 1), "");
  EXPECT_EQ(Utf8CopyUnits(text, 1, 0), "");
  EXPECT_EQ(Utf8LeftUnits("Жук", 2), "Жу");
  EXPECT_EQ(Utf8LeftUnits("Жук", 10), "Жук");
}

TEST(Utf8Test, DecodeStartAndEncode) {
  // Ж starts at byte 0, € at byte 2 and the emoji at byte 5; the pointer offsets below rely on
  // this layout.
  const std::string s = "Ж€" + kEmoji;
  EXPECT_EQ(Utf8DecodeChar(s.data()).Code, 0x416u);
  EXPECT_EQ(Utf8DecodeChar(s.data() + 2).Code, 0x20ACu);
  EXPECT_EQ(Utf8DecodeChar(s.data() + 5).Code, 0x1F600u);
  EXPECT_EQ(Utf8DecodeChar(s.data() + 5).Bytes, 4);
  EXPECT_EQ(Utf8CharStart(s.data() + 4, 4), s.data() + 2);
  EXPECT_EQ(Utf8CharStart(s.data() + 1, 1), s.data());
  // One byte back is byte 3, still a continuation byte, so the pointer comes back unchanged.
  EXPECT_EQ(Utf8CharStart(s.data() + 4, 1), s.data() + 4);  // lead byte out of reach
  EXPECT_EQ(Utf16UnitToUtf8(u'A'), 0x01000041u);
  // Ж is D0 96 in UTF-8. The first byte sits lowest, which gives 96D0, and the count 2 goes into
  // the top byte.
  EXPECT_EQ(Utf16UnitToUtf8(u'Ж'), 0x020096D0u);
  EXPECT_EQ(Utf16UnitToUtf8(u'€'), 0x03AC82E2u);
}

TEST(Utf8Test, AppendEncodesEveryLengthAndReplacesWhatHasNoForm) {
  const struct {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {U'Ж', "\xD0\x96"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {U'€', "\xE2\x82\xAC"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, kFffd},  // surrogates have no UTF-8 form
      {0xDBFF, kFffd},
      {0xDC00, kFffd},
      {0xDFFF, kFffd},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, kFffd},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, kEmoji},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, kFffd},  // beyond the code space
      {0x7FFFFFFF, kFffd},
      {0xFFFFFFFF, kFffd},
  };
  for (const auto& c : cases) {
    // The leading character shows that the encoded bytes are appended and what was there is kept.
    std::string out = "<";
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "<" + c.bytes) << std::hex << static_cast<uint32_t>(c.cp);
    // Replaced values would decode to U+FFFD and not to the input, so they skip the round trip.
    // U+FFFD itself has the same bytes but is a genuine input and stays in.
    if (c.bytes != kFffd || c.cp == 0xFFFD) {
      EXPECT_EQ(Utf8DecodeChar(out.data() + 1).Code, static_cast<uint32_t>(c.cp));
      EXPECT_EQ(Utf8DecodeChar(out.data() + 1).Bytes, static_cast<int32_t>(c.bytes.size()));
    }
  }
}

TEST(Utf16Test, ToUtf8ReplacesOrRejectsUnpairedSurrogates) {
  const std::string kMax = "\xF4\x8F\xBF\xBF";  // U+10FFFF
  // The last row checks that an unpaired high surrogate uses up one unit: the second high must
  // still pair with the low after it.
  const struct {
    const char* name;
    std::u16string units;
    std::string utf8;  // with TQZUtfInvalid::Replace
    bool wellFormed;   // TQZUtfInvalid::Reject gives the same, else empty
  } cases[] = {
      {"empty", u"", "", true},
      {"ASCII", u"abc", "abc", true},
      {"BMP of every length", u"\u007F\u0080\u0416\u07FF\u0800\u20AC\uFFFF",
       "\x7F\xC2\x80\xD0\x96\xDF\xBF\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", true},
      {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3), true},
      {"lone NUL", std::u16string(1, u'\0'), std::string(1, '\0'), true},
      {"pairs", u"\U00010000x\U0001F600\U0010FFFF", "\xF0\x90\x80\x80x" + kEmoji + kMax, true},
      {"high at the end", {u'a', 0xD83D}, "a" + kFffd, false},
      {"high before a non-low", {0xD83D, u'x'}, kFffd + "x", false},
      {"high before NUL", {0xDBFF, 0}, kFffd + std::string(1, '\0'), false},
      {"low alone", {0xDE00, u'x'}, kFffd + "x", false},
      {"low before high", {0xDE00, 0xD83D}, kFffd + kFffd, false},
      {"two highs, one low", {0xD83D, 0xD83D, 0xDE00}, kFffd + kEmoji, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
    EXPECT_EQ(Utf16ToUtf8(c.units, TQZUtfInvalid::Reject), c.wellFormed ? c.utf8 : "");
    // Replacement loses the original units, so the way back is checked for well-formed rows alone.
    if (c.wellFormed) {
      EXPECT_EQ(Utf8ToUtf16(c.utf8, TQZUtfInvalid::Reject), c.units);
    }
  }
}

TEST(Utf16Test, FromUtf8ReplacesEachIllFormedRunOnce) {
  const std::u16string kBad = u"\uFFFD";
  // A run ends where the next byte can no longer continue the sequence. F0 9F 98 at the end is one
  // valid beginning and gives one replacement; E0 cannot be followed by 80, so E0 80 AF gives
  // three. The BMP row contains an encoded U+FFFD, which Reject must accept as ordinary text.
  const struct {
    const char* name;
    std::string utf8;
    std::u16string units;  // with TQZUtfInvalid::Replace
    bool wellFormed;       // TQZUtfInvalid::Reject gives the same, else empty
  } cases[] = {
      {"empty", "", u"", true},
      {"BMP", "A\xD0\x96\xE2\x82\xAC\xEF\xBF\xBD", u"A\u0416\u20AC\uFFFD", true},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"pair", "a" + kEmoji + "b", u"a\U0001F600b", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"stray continuation", "a\x80z", u"a" + kBad + u"z", false},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", kBad + kBad + kBad + kBad, false},
      {"overlong two bytes", "\xC0\xAF", kBad + kBad, false},
      {"overlong three bytes", "\xE0\x80\xAF", kBad + kBad + kBad, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kBad + kBad + kBad + kBad, false},
      {"encoded surrogate", "\xED\xA0\x80", kBad + kBad + kBad, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad, false},
      {"cut at the end", "x\xF0\x9F\x98", u"x" + kBad, false},
      {"cut before ASCII", "\xE2\x82x", kBad + u"x", false},
      {"cut before NUL", std::string("\xD0\0", 2), kBad + std::u16string(1, u'\0'), false},
      {"cut before a new lead", "\xE2\xD0\x96", kBad + u"\u0416", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.units);
    EXPECT_EQ(Utf8ToUtf16(c.utf8, TQZUtfInvalid::Reject), c.wellFormed ? c.units : u"");
  }
}

TEST(Utf8Test, ReadCharFromByteSource) {
  const std::string s = "\x96Ж" + kEmoji + "x";
  size_t i = 0;
  // The index is captured by reference, so each read below continues where the previous one
  // stopped and the checks depend on their order.
  TQZByteSource src = [&](uint8_t& b) {
    if (i >= s.size()) return false;
    b = static_cast<uint8_t>(s[i++]);
    return true;
  };
  // Resynchronising skips the stray continuation byte 96 at the start and returns the character
  // after it.
  EXPECT_EQ(ReadUtf8Char(src, true), 0x416u);
  // The emoji yields a single U+FFFD with all four bytes consumed; otherwise the next read would
  // not return x.
  EXPECT_EQ(ReadUtf8Char(src, false), 0xFFFDu);
  EXPECT_EQ(ReadUtf8Char(src, false), static_cast<uint32_t>('x'));
  EXPECT_EQ(ReadUtf8Char(src, false), 0xFFFFFFFFu);
}

TEST(CaseMappingTest, UpperCaseAndCodePages) {
  EXPECT_EQ(UpperCaseText("straße жук"), "STRASSE ЖУК");
  EXPECT_EQ(LowerCaseText("ЖУК ABC"), "жук abc");
  std::string out;
  int32_t capacity = 0;
  EXPECT_EQ(UpperCaseToBuffer("abcdef", 3, out, capacity), 3);
  EXPECT_EQ(out, "ABC");
  // The capacity grows to 3 x 3 = 9 bytes. The next call converts 6 bytes, needs 18 and grows it
  // again.
  EXPECT_EQ(capacity, 9);
  EXPECT_EQ(UpperCaseToBuffer("жук", -1, out, capacity), 6);
  EXPECT_EQ(out, "ЖУК");
  EXPECT_EQ(capacity, 18);

  EXPECT_EQ(MaxBytesPerChar(65001), 4);
  EXPECT_EQ(MaxBytesPerChar(1200), 4);
  EXPECT_EQ(MaxBytesPerChar(1251), 1);
  EXPECT_EQ(MaxBytesPerChar(1), 0);
}

// The buffer's upper case of every ASCII byte and of texts mixing ASCII with other characters
// is the case map's own (its ASCII way copies nothing).
TEST(CaseMappingTest, UpperCaseToBufferIsTheCaseMapsUpperCase) {
  std::string all;
  for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
  // ß and ﬀ become two letters and ΐ three code points, so the result can have more characters
  // than the input.
  const std::string texts[] = {"",       all,           "id0000040000", "Mixed Case 42_%",
                               "straße", "abc жук xyz", "ǆ ﬀ ΐ",        std::string(5000, 'q')};
  // The old content must vanish even for the empty first text. Output and capacity then pass from
  // text to text, so a short result after a long one must not keep its tail.
  std::string out = "left over";
  int32_t capacity = 0;
  for (const std::string& text : texts) {
    const int32_t n = UpperCaseToBuffer(text, -1, out, capacity);
    EXPECT_EQ(n, static_cast<int32_t>(out.size()));
    EXPECT_EQ(out, UpperCaseText(text)) << text;
    // A prefix cut at a character boundary.
    const int32_t cut = static_cast<int32_t>(text.size() / 2);
    // A cut is skipped when it would fall on a continuation byte, as in "abc жук xyz", where byte
    // 7 is the second half of у.
    if (text.size() < 100 && (text.empty() || static_cast<unsigned char>(text[cut]) < 0x80 ||
                              static_cast<unsigned char>(text[cut]) >= 0xC0)) {
      UpperCaseToBuffer(text, cut, out, capacity);
      EXPECT_EQ(out, UpperCaseText(text.substr(0, static_cast<size_t>(cut)))) << text;
    }
  }
}

TEST(PlaceholderTest, Table) {
  // The return value, not the text of value, says whether a name is known: EMPTY is replaced by
  // nothing, while an unknown name is copied.
  auto resolver = [](std::string_view name, std::string& value) {
    if (name == "HOME")
      value = "/home/u";
    else if (name == "EMPTY")
      value.clear();
    else
      return false;
    return true;
  };
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"%HOME%/x", "/home/u/x"},
      {"a %HOME% b %HOME%", "a /home/u b /home/u"},
      {"50% of %HOME%", "50% of /home/u"},  // unknown name: its closing % opens the next
      {"%EMPTY%!", "!"},
      {"tail %HOME", "tail %HOME"},
      {"no placeholders", "no placeholders"},
  };
  for (const auto& c : cases) {
    const std::string_view t = c.text;
    // find counts from 0 and the routine from 1, so "a %HOME% b %HOME%" is found at 2 and passed
    // as 3; a text without a delimiter passes 0.
    const size_t first = t.find('%');
    EXPECT_EQ(ExpandPlaceholders(
                  t, '%', first == std::string_view::npos ? 0 : static_cast<int32_t>(first + 1),
                  resolver),
              c.expected)
        << c.text;
  }
}

}  // namespace
}  // namespace qz
