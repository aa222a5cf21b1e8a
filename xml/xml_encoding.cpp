/*
 * Translates between code pages and charset names, detects the encoding of an XML stream from its
 * first bytes, and decodes single UTF-8 characters. Detection takes four bytes: a byte order mark
 * settles the matter at once, otherwise the bytes must match the start of an XML declaration in
 * one of four known forms. For the two single-byte forms the rest of the declaration is then read
 * to find the encoding it names. The public entry point wraps these steps and puts the stream back
 * where it stood. Both name lookups use one pair of maps filled from a constant table.
 */
#include "xml/xml_encoding.h"

#include <array>
#include <unordered_map>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"
#include "storage/intf_stream.h"

namespace qz {

namespace {

// Row order matters, because the first row wins wherever a code page or a name occurs twice. Page
// 37 is therefore named "CP037", the name "IBM273" gives 273 and not 20273, and "EUC-JP" gives
// 20932 because it equals "euc-jp" of 51932 once case is ignored. Put a new alias below the
// preferred name of its page.
constexpr TQZCharsetRec kCharsets[] = {{37, "CP037"},
                                       {37, "IBM037"},
                                       {273, "CP273"},
                                       {273, "IBM273"},
                                       {277, "IBM277"},
                                       {278, "CP278"},
                                       {278, "IBM278"},
                                       {280, "CP280"},
                                       {280, "IBM280"},
                                       {284, "CP284"},
                                       {284, "IBM284"},
                                       {285, "CP285"},
                                       {285, "IBM285"},
                                       {290, "CP290"},
                                       {290, "IBM290"},
                                       {297, "CP297"},
                                       {297, "IBM297"},
                                       {367, "CP367"},
                                       {367, "IBM367"},
                                       {420, "CP420"},
                                       {420, "IBM420"},
                                       {423, "CP423"},
                                       {423, "IBM423"},
                                       {424, "CP424"},
                                       {424, "IBM424"},
                                       {437, "CP437"},
                                       {437, "IBM437"},
                                       {500, "CP500"},
                                       {500, "IBM500"},
                                       {708, "ASMO-708"},
                                       {720, "DOS-720"},
                                       {737, "IBM737"},
                                       {775, "IBM775"},
                                       {819, "CP819"},
                                       {819, "IBM819"},
                                       {850, "CP850"},
                                       {850, "IBM850"},
                                       {852, "CP852"},
                                       {852, "IBM852"},
                                       {855, "CP855"},
                                       {855, "IBM855"},
                                       {857, "CP857"},
                                       {857, "IBM857"},
                                       {858, "CP858"},
                                       {858, "IBM00858"},
                                       {860, "CP860"},
                                       {860, "IBM860"},
                                       {861, "CP861"},
                                       {861, "IBM861"},
                                       {862, "CP862"},
                                       {862, "DOS-862"},
                                       {862, "IBM862"},
                                       {863, "CP863"},
                                       {863, "IBM863"},
                                       {864, "CP864"},
                                       {864, "IBM864"},
                                       {865, "CP865"},
                                       {865, "IBM865"},
                                       {866, "CP866"},
                                       {866, "IBM866"},
                                       {869, "CP869"},
                                       {869, "IBM869"},
                                       {870, "CP870"},
                                       {870, "IBM870"},
                                       {871, "CP871"},
                                       {871, "IBM871"},
                                       {874, "windows-874"},
                                       {875, "CP875"},
                                       {905, "CP905"},
                                       {905, "IBM905"},
                                       {930, "CP930"},
                                       {932, "shift_jis"},
                                       {933, "CP933"},
                                       {935, "CP935"},
                                       {936, "gb2312"},
                                       {937, "CP937"},
                                       {939, "CP939"},
                                       {949, "ks_c_5601-1987"},
                                       {950, "big5"},
                                       {1026, "CP1026"},
                                       {1026, "IBM1026"},
                                       {1047, "IBM01047"},
                                       {1140, "IBM01140"},
                                       {1141, "IBM01141"},
                                       {1142, "IBM01142"},
                                       {1143, "IBM01143"},
                                       {1144, "IBM01144"},
                                       {1145, "IBM01145"},
                                       {1146, "IBM01146"},
                                       {1147, "IBM01147"},
                                       {1148, "IBM01148"},
                                       {1149, "IBM01149"},
                                       {1200, "UTF-16"},
                                       {1200, "ISO-10646-UCS-2"},
                                       {1200, "UTF-16LE"},
                                       {1200, "unicode"},
                                       {1201, "unicodeFFFE"},
                                       {1250, "windows-1250"},
                                       {1251, "windows-1251"},
                                       {1252, "windows-1252"},
                                       {1253, "windows-1253"},
                                       {1254, "windows-1254"},
                                       {1255, "windows-1255"},
                                       {1256, "CP1256"},
                                       {1256, "windows-1256"},
                                       {1257, "windows-1257"},
                                       {1258, "windows-1258"},
                                       {1361, "Johab"},
                                       {10000, "macintosh"},
                                       {10001, "x-mac-japanese"},
                                       {10002, "x-mac-chinesetrad"},
                                       {10003, "x-mac-korean"},
                                       {10004, "x-mac-arabic"},
                                       {10005, "x-mac-hebrew"},
                                       {10006, "x-mac-greek"},
                                       {10007, "x-mac-cyrillic"},
                                       {10008, "x-mac-chinesesimp"},
                                       {10010, "x-mac-romanian"},
                                       {10017, "x-mac-ukrainian"},
                                       {10021, "x-mac-thai"},
                                       {10029, "x-mac-ce"},
                                       {10079, "x-mac-icelandic"},
                                       {10081, "x-mac-turkish"},
                                       {10082, "x-mac-croatian"},
                                       {12000, "ISO-10646-UCS-4"},
                                       {12001, "ISO-10646-UCS-4"},
                                       {20000, "x-Chinese-CNS"},
                                       {20001, "x-CP20001"},
                                       {20002, "x-Chinese-Eten"},
                                       {20003, "x-CP20003"},
                                       {20004, "x-CP20004"},
                                       {20005, "x-CP20005"},
                                       {20105, "x-IA5"},
                                       {20106, "x-IA5-German"},
                                       {20107, "x-IA5-Swedish"},
                                       {20108, "x-IA5-Norwegian"},
                                       {20127, "us-ascii"},
                                       {20261, "x-CP20261"},
                                       {20269, "x-CP20269"},
                                       {20273, "IBM273"},
                                       {20277, "IBM277"},
                                       {20278, "IBM278"},
                                       {20280, "IBM280"},
                                       {20284, "IBM284"},
                                       {20285, "IBM285"},
                                       {20290, "IBM290"},
                                       {20297, "IBM297"},
                                       {20420, "IBM420"},
                                       {20423, "IBM423"},
                                       {20424, "IBM424"},
                                       {20833, "x-EBCDIC-KoreanExtended"},
                                       {20838, "IBM-Thai"},
                                       {20866, "koi8-r"},
                                       {20871, "IBM871"},
                                       {20880, "IBM880"},
                                       {20880, "CP880"},
                                       {20905, "IBM905"},
                                       {20924, "IBM00924"},
                                       {20932, "EUC-JP"},
                                       {20936, "x-CP20936"},
                                       {20949, "x-CP20949"},
                                       {21025, "CP1025"},
                                       {21866, "koi8-u"},
                                       {28591, "iso-8859-1"},
                                       {28592, "iso-8859-2"},
                                       {28593, "iso-8859-3"},
                                       {28594, "iso-8859-4"},
                                       {28595, "iso-8859-5"},
                                       {28596, "iso-8859-6"},
                                       {28597, "iso-8859-7"},
                                       {28598, "iso-8859-8"},
                                       {28599, "iso-8859-9"},
                                       {28603, "iso-8859-13"},
                                       {28605, "iso-8859-15"},
                                       {29001, "x-Europa"},
                                       {38598, "iso-8859-8-i"},
                                       {50220, "iso-2022-jp"},
                                       {50221, "csISO2022JP"},
                                       {50222, "iso-2022-jp"},
                                       {50225, "iso-2022-kr"},
                                       {50227, "x-CP50227"},
                                       {51932, "euc-jp"},
                                       {51936, "EUC-CN"},
                                       {51949, "euc-kr"},
                                       {52936, "hz-gb-2312"},
                                       {54936, "GB18030"},
                                       {57002, "x-iscii-de"},
                                       {57003, "x-iscii-be"},
                                       {57004, "x-iscii-ta"},
                                       {57005, "x-iscii-te"},
                                       {57006, "x-iscii-as"},
                                       {57007, "x-iscii-or"},
                                       {57008, "x-iscii-ka"},
                                       {57009, "x-iscii-ma"},
                                       {57010, "x-iscii-gu"},
                                       {57011, "x-iscii-pa"},
                                       {65000, "UTF-7"},
                                       {65001, "UTF-8"}};

// Changes the letters a to z only, whatever the locale; all other bytes, including those of
// multi-byte characters, pass through as they are.
std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

struct TCharsetMaps {
  // The views point at the names in kCharsets, which last as long as the program, so nothing is
  // copied.
  std::unordered_map<uint16_t, std::string_view> ByCodePage;
  std::unordered_map<std::string, uint16_t> ByName;  // upper-case keys
};

// Built once on first use (thread-safe), read without locking afterwards.
const TCharsetMaps& CharsetMaps() {
  static const TCharsetMaps maps = [] {
    TCharsetMaps m;
    for (const auto& rec : kCharsets) {
      // try_emplace leaves an existing entry alone, which is what makes the first row win; plain
      // assignment would let the last one win.
      m.ByCodePage.try_emplace(rec.CodePage, rec.Name);
      m.ByName.try_emplace(AsciiUpper(rec.Name), rec.CodePage);
    }
    return m;
  }();
  return maps;
}

// Bytes per read of the declaration. The raw and the converted buffer are both sized from it, so a
// read must not ask for more.
constexpr size_t kChunk = 41;
// Limit on the text gathered without finding the end, so that a long stream is not read through.
// It is tested after a chunk is added: with full chunks of 41 bytes the search gives up after the
// hundredth, at 4100.
constexpr size_t kMaxDeclaration = 4096;

// UTF-8 text of EBCDIC (code page 37) bytes; the character count through count.
std::string Ebcdic37ToUtf8(const uint8_t* bytes, size_t n, size_t& count) {
  // Code page 37 has one character per byte, so a full chunk fits with one unit to spare. n must
  // not exceed kChunk.
  std::array<char16_t, kChunk + 1> units{};
  int32_t len = CodePageToUtf16(37, units.data(), static_cast<int32_t>(units.size()),
                                reinterpret_cast<const char*>(bytes), static_cast<int32_t>(n));
  // A conversion that answers zero or a negative length becomes empty text with a count of 0,
  // which the caller notices as fewer characters than bytes.
  count = len > 0 ? static_cast<size_t>(len) : 0;
  return Utf16ToUtf8(std::u16string_view(units.data(), count));
}

// The XML declaration's text read from the stream (which stands after the signature); empty
// when no "?>" comes within the limit.
std::string ReadDeclaration(IQZStream* xml, uint16_t codePage) {
  std::string gathered;
  std::array<uint8_t, kChunk> raw{};
  for (;;) {
    int32_t n = xml->Read(std::span<uint8_t>(raw), static_cast<int32_t>(kChunk));
    // The stream ended before "?>", so whatever was gathered is discarded: half a declaration is
    // never returned.
    if (n <= 0) return {};
    std::string chunk;
    bool lastChunk = false;
    if (codePage == 37) {
      size_t count = 0;
      chunk = Ebcdic37ToUtf8(raw.data(), static_cast<size_t>(n), count);
      // As one byte gives one character here, a shorter result means the conversion did not cover
      // the whole chunk. This chunk is still searched, but no further one is read.
      lastChunk = count < static_cast<size_t>(n);
    } else {
      chunk.assign(reinterpret_cast<const char*>(raw.data()), static_cast<size_t>(n));
    }
    // The opening "<?" went with the signature, so the next question mark is normally the closing
    // one.
    size_t q = chunk.find('?');
    if (q != std::string::npos) {
      // The question mark is the last character of the chunk, so a following '>' would arrive only
      // with the next read, where the pair could no longer be seen together. One more byte is
      // fetched to complete it.
      if (q + 1 == chunk.size()) {
        uint8_t one = 0;
        if (xml->Read(std::span<uint8_t>(&one, 1), 1) == 1) {
          if (codePage == 37) {
            // 0x6E is '>' in code page 37, the one byte that matters here, so it is matched
            // directly; any other goes through the conversion.
            if (one == 0x6E) {
              chunk += '>';
            } else {
              size_t count = 0;
              chunk += Ebcdic37ToUtf8(&one, 1, count);
            }
          } else {
            chunk += static_cast<char>(one);
          }
        }
      }
      // The size test covers the case that no further byte could be read. What follows "?>" in the
      // chunk is cut off, and the stream is by then past the declaration, which
      // TryDetectXMLEncoding undoes.
      if (q + 1 < chunk.size() && chunk[q + 1] == '>') return gathered + chunk.substr(0, q + 2);
    }
    gathered += chunk;
    if (lastChunk || gathered.size() > kMaxDeclaration) return {};
  }
}

// Takes the quoted value after the word "encoding". The text starts behind the signature, for
// example: l version="1.0" encoding="utf-8"?>. There p is 16, the opening quote is at 25 and the
// closing one at 31, so the five characters from 26 on, utf-8, are returned. If the word or either
// quote is missing the result is empty.
std::string EncodingOfDeclaration(std::string_view declaration) {
  size_t p = declaration.find("encoding");
  if (p == std::string_view::npos) return {};
  // The search starts 8 characters on, just behind the word itself, which skips the equals sign
  // and any blanks around it.
  size_t open = declaration.find_first_of("\"'", p + 8);
  if (open == std::string_view::npos) return {};
  // The closing quote must be of the same kind as the opening one, as XML allows both.
  size_t close = declaration.find(declaration[open], open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(declaration.substr(open + 1, close - open - 1));
}

}  // namespace

// An unknown code page answers false and leaves name as it was. Where a page has several names the
// first in the table is given, so 1200 gives "UTF-16".
bool GetCharsetName(uint16_t codePage, std::string& name) {
  const auto& maps = CharsetMaps().ByCodePage;
  auto it = maps.find(codePage);
  if (it == maps.end()) return false;
  name = std::string(it->second);
  return true;
}

// Letter case is ignored by raising the name to upper case like the keys of the map: "utf-8" finds
// 65001. Blanks are not trimmed, and an unknown name leaves codePage unchanged.
bool GetCharsetCodePage(std::string_view name, uint16_t& codePage) {
  const auto& maps = CharsetMaps().ByName;
  auto it = maps.find(AsciiUpper(name));
  if (it == maps.end()) return false;
  codePage = it->second;
  return true;
}

namespace {

// Does the detection from the stream's current position and leaves the stream wherever reading
// stopped, so call it only through TryDetectXMLEncoding. When it answers false, the name is empty
// and the code page 0.
bool Detect(IQZStream* xml, std::string& encodingName, uint16_t& codePage) {
  encodingName.clear();
  codePage = 0;
  std::array<uint8_t, 4> b{};
  // Four bytes are required even though the marks are shorter. The smallest XML document, such as
  // <a/>, already has four.
  if (xml->Read(std::span<uint8_t>(b), 4) < 4) return false;

  // Gives an empty name for a page that is not in the table; the four pages assigned in this
  // function all are.
  auto nameOf = [](uint16_t cp) {
    std::string name;
    GetCharsetName(cp, name);
    return name;
  };
  // A byte order mark is tested first and is decisive: the name then comes from the table and no
  // declaration is read.
  if (b[0] == 0xFE && b[1] == 0xFF)
    codePage = 1201;
  else if (b[0] == 0xFF && b[1] == 0xFE)
    codePage = 1200;
  else if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
    codePage = 65001;
  if (codePage) {
    encodingName = nameOf(codePage);
    return true;
  }
  // The bytes are packed with the first one highest, regardless of the machine's byte order, so
  // the constants below read in stream order.
  const uint32_t sig =
      (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  switch (sig) {
    // The two UTF-16 forms hold just "<?", because each character takes two bytes; where the zero
    // bytes stand tells the byte order.
    case 0x003C003Fu:
      codePage = 1201;
      break;
    case 0x3C003F00u:
      codePage = 1200;
      break;
    // The four bytes are "<?xm" in ASCII, which UTF-8 shares with many other charsets, so the
    // declaration decides on the name.
    case 0x3C3F786Du:
      codePage = 65001;
      break;
    // The same four characters "<?xm" in EBCDIC.
    case 0x4C6FA794u:
      codePage = 37;
      break;
    // A document without a declaration or a mark, such as one starting with "<a", ends here, and
    // the choice of a default is left to the caller.
    default:
      return false;
  }
  // Only these two forms can be read one byte per character, which the search for "?>" relies on.
  // The declaration changes the name but not the code page: a file declared as windows-1252
  // answers that name together with 65001.
  if (codePage == 65001 || codePage == 37)
    encodingName = EncodingOfDeclaration(ReadDeclaration(xml, codePage));
  // Applies to the UTF-16 forms, and to a declaration that names no encoding or has no end within
  // the limit.
  if (encodingName.empty()) encodingName = nameOf(codePage);
  return true;
}

}  // namespace

bool TryDetectXMLEncoding(IQZStream* xml, std::string& encodingName, uint16_t& codePage) {
  if (!xml) CreateParamNotInitializedError("AXML", "TryDetectXMLEncoding")->Raise();
  // Taken before the first read, since the caller will normally parse the document from this very
  // place afterwards.
  const int64_t position = xml->get_Position();
  bool result = false;
  try {
    result = Detect(xml, encodingName, codePage);
  } catch (...) {
    // The position is restored on failure too. An error from this Seek is swallowed so that the
    // first one, which tells the cause, reaches the caller.
    try {
      xml->Seek(position, ssoBegin);
    } catch (...) {
    }
    throw;
  }
  // Here an error from Seek does reach the caller, because the stream would otherwise be left
  // somewhere inside the declaration.
  xml->Seek(position, ssoBegin);
  return result;
}

// Decodes the character that starts at s[i]; i must be below s.size(), as this is not checked. On
// false c has no meaning and may be unset or half built, while len is set in either case.
bool DecodeUtf8Char(std::string_view s, size_t i, uint32_t& c, size_t& len) noexcept {
  auto b = static_cast<unsigned char>(s[i]);
  // The length comes from the first byte alone: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0
  // gives 4. A stray continuation byte gives 1. On failure len may reach past the end of s.
  len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (b < 0x80) {
    c = b;
    return true;
  }
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and bytes above 0xF4 would lead past
  // U+10FFFF. The last test refuses a character cut off by the end of the text and keeps the loop
  // below within bounds.
  if (b < 0xC2 || b > 0xF4 || i + len > s.size()) return false;
  // Keeps the payload bits of the first byte; each following byte adds six more. For E2 82 AC, c
  // goes from 0x2 to 0x82 and then to 0x20AC, the euro sign.
  c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    // Each following byte must have the form 10xxxxxx. Without this test a broken sequence would
    // swallow the start of the next character.
    if ((cb & 0xC0) != 0x80) return false;
    c = (c << 6) | (cb & 0x3F);
  }
  // Refuses what the first byte alone does not show: overlong forms (E0 80 80 would give 0),
  // values above the Unicode range (F4 90 80 80 gives 0x110000) and surrogates (ED A0 80 gives
  // 0xD800). Two-byte forms need no test, since a first byte of 0xC2 or more already gives at
  // least 0x80.
  return !((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
           (c >= 0xD800 && c <= 0xDFFF));
}

}  // namespace qz
