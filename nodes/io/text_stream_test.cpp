/*
 * Checks the text readers and writers against in-memory streams, comparing decoded lines together
 * with the break that ended each one. The reader cases mostly run through ReadAll, which drains a
 * reader into a list of TLine; the writer cases run through Written, which returns the raw bytes
 * produced. Small buffer sizes are passed on purpose, so that breaks and end markers fall on
 * buffer edges. The last case joins both halves by reading back what a writer produced.
 */
#include "nodes/io/text_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "storage/intf_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Copies the bytes, so the argument need not outlive the call. A plain literal ends at its first
// zero byte when it becomes a string_view; callers with UTF-16 data therefore pass a std::string
// built with an explicit length.
std::unique_ptr<TQZMemoryStream> Memory(std::string_view bytes) {
  return std::make_unique<TQZMemoryStream>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

struct TLine {
  std::string Text;
  TQZLineBreakKind Break;
  bool operator==(const TLine&) const = default;
};

// Eof has to be asked before each ReadLine, because ReadLine raises at the end of the data. The
// break is stored at once, since the next line read replaces it.
std::vector<TLine> ReadAll(TQZCustomTextStreamReader& reader) {
  std::vector<TLine> lines;
  std::string line;
  while (!reader.Eof()) {
    reader.ReadLine(line);
    lines.push_back({line, reader.LastLineBreak()});
  }
  return lines;
}

// The reader is told that it owns the stream, which is why the unique_ptr is released into it. The
// end-marker check is on by default here, so a case that wants a final 0x1A kept must pass false.
std::vector<TLine> ReadAll(std::string_view bytes, uint16_t codePage, int32_t bufferSize = 3840,
                           bool checkEof = true) {
  TQZTextStreamReader reader(Memory(bytes).release(), codePage, checkEof, bufferSize, true);
  return ReadAll(reader);
}

TEST(TextStreamReader, BreaksOfEveryKindAndTheLastLineWithoutOne) {
  EXPECT_EQ(ReadAll("a\r\nb\rc\nd", 65001),
            (std::vector<TLine>{{"a", lbkCRLF}, {"b", lbkCR}, {"c", lbkLF}, {"d", lbkNone}}));
  EXPECT_EQ(ReadAll("a\n\nb\n", 65001),
            (std::vector<TLine>{{"a", lbkLF}, {"", lbkLF}, {"b", lbkLF}}));
}

TEST(TextStreamReader, CrEndingOneBufferAndLfStartingTheNextAreOneBreak) {
  // Buffers of 4 bytes: "abc\r" | "\nde" ...
  for (int32_t size : {1, 2, 3, 4, 5}) {
    // Cut into chunks of 1, 2 or 4 bytes, both CR LF pairs are split; with 3 or 5 both stay whole.
    // The lines must not depend on which happens.
    SCOPED_TRACE(size);
    EXPECT_EQ(ReadAll("abc\r\nde\r\n", 65001, size),
              (std::vector<TLine>{{"abc", lbkCRLF}, {"de", lbkCRLF}}));
  }
}

TEST(TextStreamReader, Utf8MarkIsSkippedUnderCodePageZeroAlsoAfterReset) {
  TQZTextStreamReader reader(Memory("\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F\r\nx").release(), 0, true, 3840,
                             true);
  EXPECT_EQ(ReadAll(reader), (std::vector<TLine>{{"grüß", lbkCRLF}, {"x", lbkNone}}));
  reader.Reset();
  EXPECT_EQ(ReadAll(reader), (std::vector<TLine>{{"grüß", lbkCRLF}, {"x", lbkNone}}));
  // The code page asked for was 0; after reading, the reader reports the one it really used.
  EXPECT_EQ(reader.CodePage(), 65001);
}

// A memory stream that tells when it is freed.
class TWatchedMemory : public TQZMemoryStream {
 public:
  // The flag is held by reference and written in the destructor, so it must outlive the stream.
  TWatchedMemory(std::string_view bytes, bool& freed)
      : TQZMemoryStream(std::vector<uint8_t>(bytes.begin(), bytes.end())), fFreed(freed) {}
  ~TWatchedMemory() override { fFreed = true; }

 private:
  bool& fFreed;
};

// The reader over an interfaced stream: its lines, again from the start after Reset (the mark
// skipped again), and a new source that lets the old one go, disposed only when it was owned.
TEST(TextIStreamReader, ReadsResetsAndDisposesTheSourceItOwns) {
  for (const bool owns : {true, false}) {
    SCOPED_TRACE(owns);
    // Declared before the two references, so the flags still exist when a stream that the reader
    // did not dispose is freed at the end of the loop body.
    bool freedA = false, freedB = false;
    // The literal is split after the mark because the letter a is a hex digit and would otherwise
    // be taken into the \xBF escape.
    Ref<IQZStream> a = TQZInterfacedStreamAdapter::CreateIntf(new TWatchedMemory("\xEF\xBB\xBF"
                                                                                 "a\r\nb",
                                                                                 freedA),
                                                              true, true);
    Ref<IQZStream> b =
        TQZInterfacedStreamAdapter::CreateIntf(new TWatchedMemory("c", freedB), true, true);
    {
      TQZTextIStreamReader reader(a, 0, true, 3840, owns);
      const std::vector<TLine> lines{{"a", lbkCRLF}, {"b", lbkNone}};
      EXPECT_EQ(ReadAll(reader), lines);
      reader.Reset();
      EXPECT_EQ(ReadAll(reader), lines);
      reader.SetSource(b, 65001, true, 3840, owns);
      // The variable a still holds a reference here, so the flag can only be set if an owning
      // reader disposes the stream itself, not merely drops its reference.
      EXPECT_EQ(freedA, owns);
      EXPECT_EQ(ReadAll(reader), (std::vector<TLine>{{"c", lbkNone}}));
    }
    EXPECT_EQ(freedB, owns);
  }
}

TEST(TextStreamReader, MarkOfAnExplicitSingleByteCodePageIsText) {
  // 1252 does not look for a mark: the three bytes are characters.
  EXPECT_EQ(ReadAll("\xEF\xBB\xBF"
                    "a",
                    1252)[0]
                .Text,
            "\xC3\xAF\xC2\xBB\xC2\xBF"
            "a");
}

// FF FE with nothing behind it is kept as data: the line is those two bytes, unchanged.
TEST(TextStreamReader, FileOfOnlyTheTwoByteMarkHasNoMark) {
  TQZTextStreamReader reader(Memory("\xFF\xFE").release(), 0, false, 3840, true);
  ASSERT_FALSE(reader.Eof());
  std::string line;
  reader.ReadLine(line);
  EXPECT_EQ(reader.CodePage(), 65001);  // not switched to UTF-16
  EXPECT_EQ(line.size(), 2u);
}

TEST(TextStreamReader, Utf16ByMarkAndByCodePage) {
  // The length 16 is given because the data holds zero bytes. U+2028 is stored low byte first, as
  // 28 20.
  const std::string le(
      "\xFF\xFE"
      "a\0\xE4\0\r\0\n\0"
      "b\0\x28\x20"
      "c\0",
      16);
  EXPECT_EQ(ReadAll(le, 0),
            (std::vector<TLine>{{"a\xC3\xA4", lbkCRLF}, {"b", lbkLS}, {"c", lbkNone}}));
  const std::string be("\0a\0\x0B\0b", 6);
  EXPECT_EQ(ReadAll(be, 1201), (std::vector<TLine>{{"a", lbkVT}, {"b", lbkNone}}));
  // CR LF split across buffers of two bytes.
  const std::string crlf("x\0\r\0\n\0y\0", 8);
  EXPECT_EQ(ReadAll(crlf, 1200, 2), (std::vector<TLine>{{"x", lbkCRLF}, {"y", lbkNone}}));
}

// Three bytes cannot be whole 16-bit units. The error already comes out of Eof, before any line is
// asked for.
TEST(TextStreamReader, OddUtf16DataIsRefused) {
  TQZTextStreamReader reader(Memory(std::string("a\0b", 3)).release(), 1200, false, 3840, true);
  EXPECT_EQ(ErrorOf([&] { reader.Eof(); }), "Source data stream has invalid Unicode format");
}

TEST(TextStreamReader, OnlyALastCtrlZIsDropped) {
  EXPECT_EQ(ReadAll("a\x1A"
                    "b\r\nc\x1A",
                    65001),
            (std::vector<TLine>{{"a\x1A"
                                 "b",
                                 lbkCRLF},
                                {"c", lbkNone}}));
  // A marker directly behind a break adds no empty last line.
  EXPECT_EQ(ReadAll("a\r\n\x1A", 65001), (std::vector<TLine>{{"a", lbkCRLF}}));
  // The marker alone in the last buffer, and as the last byte of a full buffer.
  EXPECT_EQ(ReadAll("ab\r\n\x1A", 65001, 4), (std::vector<TLine>{{"ab", lbkCRLF}}));
  // The four bytes fill the buffer exactly, so whether the marker is the last character can only
  // be told by looking past the buffer.
  EXPECT_EQ(ReadAll("a\r\n\x1A", 65001, 4), (std::vector<TLine>{{"a", lbkCRLF}}));
  // A marker that is not the last character stays text, also at a buffer's end.
  EXPECT_EQ(ReadAll("a\r\n\x1Ax", 65001, 4),
            (std::vector<TLine>{{"a", lbkCRLF}, {"\x1Ax", lbkNone}}));
  // Without the check it is text.
  EXPECT_EQ(ReadAll("a\x1A", 65001, 3840, false), (std::vector<TLine>{{"a\x1A", lbkNone}}));
  // In UTF-16 the marker is a whole unit, 1A 00, not a single byte.
  const std::string le("a\0\x1A\0", 4);
  EXPECT_EQ(ReadAll(le, 1200), (std::vector<TLine>{{"a", lbkNone}}));
}

TEST(TextStreamReader, ReadLimitCutsTheSourceAndEndsTheData) {
  std::string data;
  // Each line takes 9 bytes, so a limit of 100 covers 11 lines (99 bytes) and one byte more.
  for (int i = 0; i < 100; ++i) data += "lines " + std::to_string(i % 10) + "\r\n";  // 900 bytes
  data += std::string(100, 'z');
  ASSERT_EQ(data.size(), 1000u);
  TQZTextStreamReader reader(Memory(data).release(), 65001, true, 3840, true);
  // Must be set before the first Eof or ReadLine: the buffer of 3840 bytes could take all 1000
  // bytes in one read.
  reader.ReadLimit = 100;
  std::vector<TLine> lines = ReadAll(reader);
  EXPECT_EQ(reader.TotalBytesRead(), 100);
  EXPECT_TRUE(reader.ReadLimitReached());
  EXPECT_TRUE(reader.Eof());
  EXPECT_EQ(lines.size(), 12u);  // 11 whole lines and "l" of the twelfth
  EXPECT_EQ(lines.back().Text, "l");
}

TEST(TextStreamReader, SingleByteCodePagesConvertAndAsciiPassesThrough) {
  EXPECT_EQ(ReadAll("\xCF\xF0\xE8\xE2\xE5\xF2", 1251)[0].Text, "Привет");
  EXPECT_EQ(ReadAll("\x8F\xE0\xA8\xA2\xA5\xE2", 866)[0].Text, "Привет");
  EXPECT_EQ(ReadAll("plain", 866)[0].Text, "plain");
}

TEST(TextStreamReader, UnsupportedCodePagesAndMissingSource) {
  EXPECT_EQ(ErrorOf([] { ReadAll("x", 12000); }), "Codepage with number 12000 not supported");
  EXPECT_EQ(ErrorOf([] { ReadAll("x", 12001); }), "Codepage with number 12001 not supported");
  EXPECT_EQ(ErrorOf([] { ReadAll("x", 4711); }), "Codepage with number 4711 not supported");
  // Eof is true both without a source and with an empty one; only the ReadLine error tells the two
  // apart.
  TQZTextStreamReader none(nullptr, 65001, false, 3840, false);
  EXPECT_TRUE(none.Eof());
  EXPECT_EQ(ErrorOf([&] { none.ReadLine(); }), "Source data stream not initialized");
  TQZTextStreamReader empty(Memory("").release(), 65001, false, 3840, true);
  EXPECT_EQ(ErrorOf([&] { empty.ReadLine(); }), "Attempted to read outside the file");
}

// A search for byte 10 would miss this break and leave 0x25 at the start of the second line.
TEST(TextStreamReader, EbcdicLineFeedByteIsTheCodePagesOwn) {
  // Code page 37: CR is 0x0D, the line feed 0x25; "AB" is C1 C2.
  EXPECT_EQ(ReadAll("\xC1\xC2\x0D\x25\xC1", 37),
            (std::vector<TLine>{{"AB", lbkCRLF}, {"A", lbkNone}}));
}

TEST(TextStreamReader, ConsumedBytesFollowTheLines) {
  TQZTextStreamReader reader(Memory("ab\r\ncd\r\nef").release(), 65001, true, 3, true);
  reader.ReadLine();
  // Bytes buffered but not yet handed out do not count. Taken in threes, 6 bytes have been read
  // when the first line ends, with 1 of the last 3 used: 6 + 1 - 3 = 4.
  EXPECT_EQ(reader.BytesConsumed(), 4);
  reader.ReadLine();
  EXPECT_EQ(reader.BytesConsumed(), 8);
}

TEST(TextStreamReader, ContainsLineBreak) {
  EXPECT_TRUE(TQZCustomTextStreamReader::ContainsLineBreak("a\nb", 65001));
  EXPECT_TRUE(TQZCustomTextStreamReader::ContainsLineBreak("a\rb", 1251));
  EXPECT_FALSE(TQZCustomTextStreamReader::ContainsLineBreak("a\vb", 65001));
  EXPECT_TRUE(TQZCustomTextStreamReader::ContainsLineBreak("a\vb", 1200));
  // The text is UTF-8 whatever the code page, here E2 80 A9 for U+2029; the code page only decides
  // which characters count as breaks.
  EXPECT_TRUE(TQZCustomTextStreamReader::ContainsLineBreak("a\xE2\x80\xA9", 1201));
}

std::string Written(uint16_t codePage, bool bom, std::string_view text, int32_t bufferSize = 1024) {
  TQZMemoryStream out;
  {
    TQZTextStreamWriter writer(&out, codePage, bufferSize);
    writer.SetWriteBOM(bom);
    writer.Write(text);
    // Needed because a writer discards what is still buffered when it is destroyed, unless
    // FlushOnDestroy is set.
    writer.Flush();
  }
  return std::string(out.Data().begin(), out.Data().end());
}

TEST(TextStreamWriter, CodePagesAndMarks) {
  EXPECT_EQ(Written(1252, false, "\xC3\xA4"), "\xE4");
  EXPECT_EQ(Written(1252, false,
                    "a\xD0\x96"
                    "b"),
            "a\x1A"
            "b");  // Ж is not in 1252
  EXPECT_EQ(Written(1200, true, "a"), std::string("\xFF\xFE"
                                                  "a\0",
                                                  4));
  EXPECT_EQ(Written(1201, true, "a"), std::string("\xFE\xFF\0a", 4));
  // 1251 has no byte-order mark, so asking for one changes nothing.
  EXPECT_EQ(Written(1251, true, "\xD0\x96"), "\xC6");
  EXPECT_EQ(Written(65001, true, "x"), "\xEF\xBB\xBFx");
  EXPECT_EQ(Written(866, false, "Привет"), "\x8F\xE0\xA8\xA2\xA5\xE2");
  EXPECT_EQ(ErrorOf([] { Written(4711, false, "x"); }), "Codepage with number 4711 not supported");
}

TEST(TextStreamWriter, LineBreaksBuffersAndDiscardWithoutFlush) {
  TQZMemoryStream out;
  {
    TQZTextStreamWriter writer(&out, 65001, 4);
    writer.Write("ab");
    writer.WriteLineBreak();
    // The style is looked up at each WriteLineBreak, so the break already written stays CR LF.
    writer.LineBreakStyle = 1;
    writer.Write("longer than the buffer");
    writer.WriteLineBreak();
    writer.Flush();
    // Four bytes fill the buffer exactly, and even so nothing is passed on before a flush or
    // further text.
    writer.Write("lost");  // not flushed: discarded
  }
  EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), "ab\r\nlonger than the buffer\n");
  TQZMemoryStream kept;
  {
    TQZTextStreamWriter writer(&kept, 65001, 0);  // no buffer: straight through
    writer.WriteChar('x');
    writer.FlushOnDestroy = true;
  }
  // One byte, not two: the flush on destruction must not repeat a character that already went
  // through.
  EXPECT_EQ(kept.Data().size(), 1u);
}

TEST(TextStreamWriter, ReaderReadsBackWhatTheWriterWrote) {
  const std::string text = "Zeile \xC3\xA4\xC3\xB6\xC3\xBC;\"q\"";
  for (uint16_t cp : {uint16_t(1252), uint16_t(1200), uint16_t(1201), uint16_t(65001)}) {
    SCOPED_TRACE(cp);
    const std::string bytes = Written(cp, true, text + "\r\n" + text);
    // 1252 output carries no mark, so its code page must be named; the other three are recognised
    // by their mark under code page 0.
    EXPECT_EQ(ReadAll(bytes, cp == 1252 ? 1252 : 0),
              (std::vector<TLine>{{text, lbkCRLF}, {text, lbkNone}}));
  }
}

}  // namespace
}  // namespace qz
