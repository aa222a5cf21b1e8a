/*
 * Checks encoding detection and the charset tables, mostly with tables of cases. Detection cases
 * go through one helper that wraps raw bytes in a memory stream, starts at a chosen position and
 * checks that the position comes back; a stream whose reads raise covers the same promise on the
 * error path. Where a failing call matters, the outputs are preset to recognisable values, so that
 * a cleared output can be told from an untouched one.
 */
#include "xml/xml_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/errors/exceptions.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"
#include "storage/testing/failing_stream.h"

namespace qz {
namespace {

struct Detected {
  bool Ok;
  std::string Name;
  uint16_t CodePage;
};

Detected DetectBytes(std::string bytes, int64_t start = 0) {
  // The adapter gets a plain pointer to this local, so memory must be declared before stream:
  // locals are destroyed in reverse order and the adapter has to go first.
  TQZMemoryStream memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(&memory, true, false);
  stream->set_Position(start);
  // No row of the table expects these presets, so a failed detection that left its outputs alone
  // would not pass for {false, "", 0}.
  Detected d{false, "unset", 99};
  d.Ok = TryDetectXMLEncoding(stream.get(), d.Name, d.CodePage);
  EXPECT_EQ(stream->get_Position(), start) << "the position is restored";
  return d;
}

// Writes the low byte first: "<r" becomes 3C 00 72 00. The high byte is always zero, so the input
// has to be ASCII.
std::string Utf16LE(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}
std::string Utf16BE(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

TEST(XmlEncoding, Detection) {
  const std::string decl1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r/>";
  // EBCDIC (code page 37) of: <?xml version="1.0" encoding='IBM037'?>
  const std::string ebcdic =
      "\x4C\x6F\xA7\x94\x93\x40\xA5\x85\x99\xA2\x89\x96\x95\x7E\x7F\xF1\x4B\xF0\x7F\x40\x85\x95"
      "\x83\x96\x84\x89\x95\x87\x7E\x7D\xC9\xC2\xD4\xF0\xF3\xF7\x7D\x6F\x6E\x4C\x99\x61\x6E";
  struct Case {
    const char* Name;
    std::string Bytes;
    // Name and code page may disagree: a declared name replaces the name of the signature, while
    // the code page stays that of the signature, as in {"windows-1251", 65001}.
    Detected Expected;
  } cases[] = {
      {"UTF-8 BOM", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r/>", {true, "UTF-8", 65001}},
      {"UTF-16LE BOM", "\xFF\xFE" + Utf16LE("<r/>"), {true, "UTF-16", 1200}},
      {"UTF-16BE BOM", "\xFE\xFF" + Utf16BE("<r/>"), {true, "unicodeFFFE", 1201}},
      {"declaration names the encoding", decl1251, {true, "windows-1251", 65001}},
      {"single quotes", "<?xml version='1.0' encoding='koi8-r'?>", {true, "koi8-r", 65001}},
      {"declaration without encoding", "<?xml version=\"1.0\"?><r/>", {true, "UTF-8", 65001}},
      {"declaration without end", "<?xml version=\"1.0\" encoding=\"x\"", {true, "UTF-8", 65001}},
      {"UTF-16LE without BOM", Utf16LE("<?xml version=\"1.0\"?>"), {true, "UTF-16", 1200}},
      {"UTF-16BE without BOM", Utf16BE("<?xml version=\"1.0\"?>"), {true, "unicodeFFFE", 1201}},
      {"EBCDIC", ebcdic, {true, "IBM037", 37}},
      {"blank before the declaration", " <?xml version=\"1.0\"?>", {false, "", 0}},
      {"three bytes", "<?x", {false, "", 0}},
      {"empty", "", {false, "", 0}},
  };
  for (const auto& c : cases) {
    Detected d = DetectBytes(c.Bytes);
    EXPECT_EQ(d.Ok, c.Expected.Ok) << c.Name;
    EXPECT_EQ(d.Name, c.Expected.Name) << c.Name;
    EXPECT_EQ(d.CodePage, c.Expected.CodePage) << c.Name;
  }
  // "?" as the last byte of a 41-byte chunk: one more byte is read.
  std::string padded = "<?xml version=\"1.0\" encoding=\"cp866\"";
  // The blanks fill the text up to 44 bytes, indexes 0 to 43. The "?" added next lands on index
  // 44, the last byte of a chunk that covers 4 to 44, and its ">" falls outside that chunk.
  padded.append(4 + 41 - 1 - padded.size(), ' ');
  padded += "?>";
  ASSERT_EQ(padded.find('?', 4), 44u);
  EXPECT_EQ(DetectBytes(padded).Name, "cp866");
  // Detection from the middle of a stream restores that position too.
  EXPECT_EQ(DetectBytes("junk" + decl1251, 4).Name, "windows-1251");
  // A declaration that never ends within the limit gives the code page's name.
  EXPECT_EQ(DetectBytes("<?xml " + std::string(5000, ' ') + "encoding=\"a\"?>").Name, "UTF-8");
}

TEST(XmlEncoding, ARaisingStreamGetsItsPositionBack) {
  std::string text = "  <?xml version=\"1.0\" encoding=\"windows-1251\"?><r/>";
  // Every read fails after it moved the position.
  testing::TFaultPlan plan;
  plan.FailAll(testing::TFaultOp::Read, testing::TFault::Raising("read failed", 1));
  testing::TFailingStream memory(
      plan, std::make_unique<TQZMemoryStream>(std::vector<uint8_t>(text.begin(), text.end())));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(&memory, false, false);
  // Skips the two blanks so that detection starts at the declaration. A start other than 0 also
  // tells a restored position from a rewound one.
  stream->set_Position(2);
  std::string name;
  uint16_t codePage = 0;
  try {
    TryDetectXMLEncoding(stream.get(), name, codePage);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("read failed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(stream->get_Position(), 2);
}

TEST(XmlEncoding, NilStream) {
  std::string name;
  uint16_t cp = 0;
  try {
    TryDetectXMLEncoding(nullptr, name, cp);
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    // The message calls the parameter AXML although the declaration names it xml; the whole text
    // is compared.
    EXPECT_STREQ(e.what(), "AXML parameter of TryDetectXMLEncoding method must be initialized");
  }
}

TEST(XmlEncoding, CharsetMaps) {
  struct Case {
    const char* Name;
    uint16_t CodePage;
  } byName[] = {{"utf-8", 65001},  {"euc-jp", 20932},        {"EUC-JP", 20932},
                {"IBM273", 273},   {"iso-2022-jp", 50220},   {"ISO-10646-UCS-4", 12000},
                {"Unicode", 1200}, {"x-mac-croatian", 10082}};
  for (const auto& c : byName) {
    uint16_t cp = 0;
    EXPECT_TRUE(GetCharsetCodePage(c.Name, cp)) << c.Name;
    EXPECT_EQ(cp, c.CodePage) << c.Name;
  }
  // A failed lookup must leave its output as it was, unlike a failed detection, which clears both
  // outputs. The 7 here and "keep" below show this.
  uint16_t cp = 7;
  EXPECT_FALSE(GetCharsetCodePage("no-such-charset", cp));
  EXPECT_EQ(cp, 7);

  struct NameCase {
    uint16_t CodePage;
    const char* Name;
  } byCodePage[] = {{37, "CP037"},
                    {1200, "UTF-16"},
                    {65001, "UTF-8"},
                    {862, "CP862"},
                    {12001, "ISO-10646-UCS-4"}};
  // Several names can share a code page and the first listed one is wanted: 1200 gives "UTF-16",
  // although "Unicode" maps to 1200 as well.
  for (const auto& c : byCodePage) {
    std::string name;
    EXPECT_TRUE(GetCharsetName(c.CodePage, name));
    EXPECT_EQ(name, c.Name);
  }
  std::string name = "keep";
  EXPECT_FALSE(GetCharsetName(1, name));
  EXPECT_EQ(name, "keep");
}

}  // namespace
}  // namespace qz
