/*
 * Works on UTF-8 text held as bytes: trimming and truncating, searching, splitting and joining,
 * hex, hashing, conversion to and from UTF-16, case mapping and placeholder expansion. The byte
 * searches return 1-based positions, with 0 for no match, while lengths given in UTF-16 units are
 * turned into byte offsets by Utf8OffsetOfUnits. Some functions check their UTF-8 and replace bad
 * input; others go by the lead byte alone and expect whole sequences. Between calls the code keeps
 * just a hash seed for the process and an ICU case map for each thread.
 */
#include "core/text/strutils.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/short_text_hash.h"
#include "core/text/string_builder.h"

namespace qz {

namespace {
// char may be signed, so bytes from 0x80 up would compare as negative and could not index a table
// without this cast.
inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }
inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

// ---------------------------------------------------------------------------------------
// Shape and search

std::string NormalizeLineBreaks(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  // The result is never longer than the input, so one reservation is enough: "a\r\nb\rc" becomes
  // "a\nb\nc".
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string TrimTrailingBlanks(std::string text) {
  size_t end = text.size();
  while (end > 0 && U8(text[end - 1]) < 33) --end;
  if (end == text.size()) return text;
  // Looks for the first line feed within the blanks being dropped and keeps the text up to and
  // including it, so "a\n\n\n" becomes "a\n". Blanks before that line feed stay.
  const size_t lf = text.find('\n', end);
  text.resize(lf != std::string::npos ? lf + 1 : end);
  return text;
}

namespace {
// Byte length of a trimmable character at the start of s, 0 when none.
size_t TrimmableAt(std::string_view s, size_t i) {
  const unsigned char c = U8(s[i]);
  // Trimmable are the space, the controls 9 to 13, and the UTF-8 forms of U+00A0, U+2009 and
  // U+202F. The backward loop in TrimUnicode tests the same set from its last byte, so a change
  // here must be made there too.
  if (c == 32 || (c >= 9 && c <= 13)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && U8(s[i + 1]) == 0xA0) return 2;
  if (c == 0xE2 && i + 2 < s.size() && U8(s[i + 1]) == 0x80 &&
      (U8(s[i + 2]) == 0x89 || U8(s[i + 2]) == 0xAF))
    return 3;
  return 0;
}
}  // namespace

std::string TrimUnicode(std::string text) {
  const std::string_view s = text;
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t n = TrimmableAt(s, begin);
    if (!n) break;
    begin += n;
  }
  size_t end = s.size();
  // Goes backwards by whole characters. The checks on end - begin keep the look at earlier bytes
  // inside the part that the first loop left, so a text made up of blanks ends with begin == end.
  while (end > begin) {
    const unsigned char c = U8(s[end - 1]);
    if (c == 32 || (c >= 9 && c <= 13)) {
      --end;
    } else if (end - begin >= 2 && c == 0xA0 && U8(s[end - 2]) == 0xC2) {
      end -= 2;
    } else if (end - begin >= 3 && (c == 0x89 || c == 0xAF) && U8(s[end - 2]) == 0x80 &&
               U8(s[end - 3]) == 0xE2) {
      end -= 3;
    } else {
      break;
    }
  }
  if (begin == 0 && end == s.size()) return text;
  return std::string(s.substr(begin, end - begin));
}

std::string TruncateText(std::string_view text, int32_t maximum, std::u16string_view suffix) {
  if (maximum < 0) maximum = 0;
  // Only the first 3 x maximum + 2 bytes can matter.
  const size_t window = std::min(text.size(), static_cast<size_t>(maximum) * 3 + 2);
  // A text longer than the window has more than maximum units (at most 3 bytes a unit).
  if (window == text.size() &&
      Utf16LengthOfUtf8(text.data(), text.size()) <= static_cast<size_t>(maximum))
    return std::string(text);
  const int32_t keep = std::max<int32_t>(0, maximum - static_cast<int32_t>(suffix.size()));
  TQZUtf8Offset outcome;
  // The window is wide enough for this walk: if keep units end inside a surrogate pair, the bytes
  // passed are at most 3 x (keep - 1) + 4, or 3 x keep + 1.
  size_t bytes = Utf8OffsetOfUnits(text.data(), window, static_cast<size_t>(keep), outcome);
  if (outcome == TQZUtf8Offset::BeyondEnd) return std::string(text);
  if (outcome == TQZUtf8Offset::InsidePair) bytes -= 4;  // keep one unit fewer
  std::string out(text.substr(0, bytes));
  out += Utf16ToUtf8(suffix);
  return out;
}

void TruncateTextInPlace(std::string& text, int32_t maximum) {
  // UTF-8 never has fewer bytes than UTF-16 units, so a text of at most maximum bytes needs no
  // cut. Short non-ASCII text takes the longer way through TruncateText and also comes back whole.
  if (text.size() <= static_cast<size_t>(std::max(maximum, 0)) &&
      IsAsciiText(text.data(), text.size()))
    return;
  text = TruncateText(text, maximum, u"\u2026");
}

const char* UpperAsciiBuffer(std::string_view text, TQZUpperAsciiBuffer& buffer) {
  // The returned pointer leads into buffer, inline or heap, and holds only while buffer lives and
  // is not reused. No terminator is written; the length is in buffer.Length. Bytes outside a to z,
  // including those of multi-byte characters, are copied as they are.
  char* out = buffer.Inline;
  if (text.size() > sizeof buffer.Inline) {
    buffer.Heap.resize(text.size());
    out = buffer.Heap.data();
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  buffer.Length = static_cast<int32_t>(text.size());
  return out;
}

bool StrStartsWith(std::string_view prefix, std::string_view text) noexcept {
  return text.starts_with(prefix);
}

bool StrEndsWith(std::string_view suffix, std::string_view text) noexcept {
  return text.ends_with(suffix);
}

bool ContainsText(std::string_view text, std::string_view sub) {
  // An empty sub is refused here because find would report it at position 0 of any text.
  if (sub.empty() || sub.size() > text.size()) return false;
  return UpperCaseText(text).find(UpperCaseText(sub)) != std::string::npos;
}

int IndexOfText(std::string_view text, const std::vector<std::string>& items, int high) {
  // Clamped to the last item, so a high beyond the list is harmless; an empty list or a negative
  // high skips the loop and gives -1.
  high = std::min(high, static_cast<int>(items.size()) - 1);
  for (int i = 0; i <= high; ++i)
    if (DefaultCompareText(text, items[static_cast<size_t>(i)]) == 0) return i;
  return -1;
}

int IndexOfText(std::string_view text, const std::vector<std::string>& items) {
  return IndexOfText(text, items, static_cast<int>(items.size()) - 1);
}

int32_t PosEx(std::string_view sub, std::string_view text, int32_t offset) noexcept {
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > text.size()) return 0;
  // The offset is 1-based and the result counts from the start of the text: "a" in "banana" from
  // offset 3 is found at index 3 and returned as 4.
  const size_t p = text.find(sub, static_cast<size_t>(offset - 1));
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

int32_t LastCharPos(char c, std::string_view text, int32_t from) noexcept {
  if (from < 0) from = static_cast<int32_t>(text.size());
  if (static_cast<size_t>(from) > text.size() || from == 0) return 0;
  // from is the last 1-based position that may match. For 'a' in "banana" with from 5, the search
  // runs back from index 4, finds index 3 and returns 4.
  const size_t p = text.rfind(c, static_cast<size_t>(from - 1));
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

int32_t LastPosEx(std::string_view sub, std::string_view text, int32_t from) noexcept {
  if (from < 0 || static_cast<size_t>(from) > text.size()) from = static_cast<int32_t>(text.size());
  if (sub.empty() || sub.size() > static_cast<size_t>(from)) return 0;
  // The text is cut first, so the whole match must lie within the first from bytes. "ab" in "abab"
  // with from 3 searches "aba" and returns 1, not 3.
  const size_t p = text.substr(0, static_cast<size_t>(from)).rfind(sub);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

// ---------------------------------------------------------------------------------------
// Splitting and joining

namespace {
template <class IsDelim>
std::vector<std::string> SplitBy(std::string_view text, bool removeEmpty, IsDelim isDelim) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  // One more part than there are delimiters, counted first so that the vector allocates once.
  size_t count = 1;
  for (char c : text)
    if (isDelim(c)) ++count;
  parts.reserve(count);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isDelim(text[i])) {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The part after the last delimiter is added even when empty: "a,,b" gives "a", "", "b" and "a,"
  // gives "a", "". An empty text gives no parts at all, decided above.
  parts.emplace_back(text.substr(start));
  if (removeEmpty) RemoveEmptyItems(parts);
  return parts;
}
}  // namespace

std::vector<std::string> SplitString(std::string_view text, char delimiter, bool removeEmpty) {
  return SplitBy(text, removeEmpty, [delimiter](char c) { return c == delimiter; });
}

std::vector<std::string> SplitStringByChars(std::string_view text, std::string_view delimiters,
                                            bool removeEmpty) {
  // One flag for each byte value makes the test for a delimiter a single lookup. Delimiters are
  // bytes, so a multi-byte character in the list would split at each of its bytes.
  bool set[256] = {};
  for (char c : delimiters) set[U8(c)] = true;
  return SplitBy(text, removeEmpty, [&set](char c) { return set[U8(c)]; });
}

void RemoveEmptyItems(std::vector<std::string>& items) {
  items.erase(
      std::remove_if(items.begin(), items.end(), [](const std::string& s) { return s.empty(); }),
      items.end());
}

std::string JoinStrings(std::string_view separator, const std::vector<std::string>& items,
                        int high) {
  high = std::min(high, static_cast<int>(items.size()) - 1);
  if (high < 0) return {};
  if (high == 0) return items[0];
  // high is the index of the last item and so also the number of separators. Three one-byte items
  // with a two-byte separator need 2 x 2 + 3 = 7 bytes; the writer starts at its minimum of 15 and
  // Finish cuts the result to 7.
  size_t total = separator.size() * static_cast<size_t>(high);
  for (int i = 0; i <= high; ++i) total += items[static_cast<size_t>(i)].size();
  std::string out;
  TQZStringWriter w;
  w.Init(out, {}, static_cast<int32_t>(total));
  for (int i = 0; i <= high; ++i) {
    if (i) w.AppendString(separator);
    w.AppendString(items[static_cast<size_t>(i)]);
  }
  w.Finish(out);
  return out;
}

std::string JoinStrings(std::string_view separator, const std::vector<std::string>& items) {
  return JoinStrings(separator, items, static_cast<int>(items.size()) - 1);
}

// ---------------------------------------------------------------------------------------
// Hexadecimal and hashing

void BinToHex(const void* bytes, char* out, int32_t count) noexcept {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* b = static_cast<const uint8_t*>(bytes);
  // out must have room for 2 x count characters; no terminator is added.
  for (int32_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[b[i] >> 4];
    out[2 * i + 1] = kDigits[b[i] & 15];
  }
}

std::string BytesToHex(const std::vector<uint8_t>& bytes, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::vector<uint8_t> HexToBytes(std::string_view text) {
  auto fail = [&] {
    CreateConvertErrorStr("\"%s\" string is not a valid view of the sexadecimal number", text)
        ->Raise();
  };
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) fail();
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const char a = text[2 * i], b = text[2 * i + 1];
    // A pair of blanks stands for a zero byte, which out already holds from its construction. A
    // single blank beside a digit fails like any other invalid character.
    if (a == ' ' && b == ' ') continue;
    const int hi = digit(a), lo = digit(b);
    if (hi < 0 || lo < 0) fail();
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

namespace {
constexpr uint64_t kP0 = 0xa0761d6478bd642full;
constexpr uint64_t kP1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t kP2 = 0x8ebc6af09c88c6e3ull;
constexpr uint64_t kP3 = 0x589965cc75374cc3ull;

inline uint64_t Mum(uint64_t a, uint64_t b) noexcept {
  // The full 128-bit product is folded by xor, so that its high half also reaches the result.
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
inline uint64_t R8(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian host
}
}  // namespace

uint64_t ProcessHashSeed() noexcept {
  // Drawn once, on the first call, and the language makes that initialization thread-safe. The
  // seed differs from run to run, so hashes made with it have meaning only within this process.
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

uint64_t HashBytes(const void* data, size_t n, uint64_t seed) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  if (n <= 16) return HashShortText(ShortTextWords(p, n), n, seed);
  uint64_t s = seed ^ kP0;
  size_t i = n;
  if (i > 48) {
    uint64_t s1 = s, s2 = s;
    do {
      // Three independent lanes take 16 bytes each from a 48-byte block, which lets the processor
      // overlap the multiplications. They are joined in s once at most 48 bytes remain.
      s = Mum(R8(p) ^ kP1, R8(p + 8) ^ s);
      s1 = Mum(R8(p + 16) ^ kP2, R8(p + 24) ^ s1);
      s2 = Mum(R8(p + 32) ^ kP3, R8(p + 40) ^ s2);
      p += 48;
      i -= 48;
    } while (i > 48);
    s ^= s1 ^ s2;
  }
  while (i > 16) {
    s = Mum(R8(p) ^ kP1, R8(p + 8) ^ s);
    i -= 16;
    p += 16;
  }
  // Between 1 and 16 bytes remain, and the last 16 bytes of the input are read, overlapping bytes
  // already mixed in. For n = 50 one block leaves i = 2 and the reads cover bytes 34 to 49. This
  // stays within the data because n is above 16 here.
  const uint64_t a = R8(p + i - 16);
  const uint64_t b = R8(p + i - 8);
  return Mum(Mum(a ^ kP1, b ^ s), n ^ kP1);
}

// ---------------------------------------------------------------------------------------
// UTF-8 arithmetic

bool IsAsciiText(const void* data, size_t length) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  if (length >= 8) {
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
      uint64_t x, y;
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, p + i + 8, 8);
      if ((x | y) & kHigh) return false;
    }
    // The rest (fewer than 16 bytes) as the word after the whole pairs and the last word, which
    // may overlap them.
    uint64_t x = 0, last;
    if (i + 8 <= length) std::memcpy(&x, p + i, 8);
    // For length 21 the loop covers bytes 0 to 15, no further whole word fits, and this word
    // covers 13 to 20. For length 29 the word above covers 16 to 23 and this one 21 to 28.
    std::memcpy(&last, p + length - 8, 8);
    return !((x | last) & kHigh);
  }
  if (length >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + length - 4, 4);
    return !((a | b) & 0x80808080u);
  }
  unsigned bits = 0;
  for (size_t i = 0; i < length; ++i) bits |= p[i];
  return !(bits & 0x80);
}

TQZUtf8Char Utf8DecodeChar(const char* p) noexcept {
  const unsigned char c = U8(p[0]);
  // A byte below 0xC0 is returned as it stands, a continuation byte included. Nothing is validated
  // and the lead alone decides how many bytes are read, so the whole sequence must be readable at
  // p. E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
  if (c < 0xC0) return {c, 1};
  if (c < 0xE0) return {((c & 0x1Fu) << 6) | (U8(p[1]) & 0x3Fu), 2};
  if (c >= 0xF0)
    return {((c & 0x07u) << 18) | ((U8(p[1]) & 0x3Fu) << 12) | ((U8(p[2]) & 0x3Fu) << 6) |
                (U8(p[3]) & 0x3Fu),
            4};
  return {((c & 0x0Fu) << 12) | ((U8(p[1]) & 0x3Fu) << 6) | (U8(p[2]) & 0x3Fu), 3};
}

const char* Utf8CharStart(const char* p, size_t availableBefore) noexcept {
  if (!IsContinuation(U8(*p))) return p;
  const size_t limit = std::min<size_t>(3, availableBefore);
  for (size_t k = 1; k <= limit; ++k) {
    const unsigned char c = U8(p[-static_cast<ptrdiff_t>(k)]);
    // The first byte that is not a continuation settles it: a lead is the start, while ASCII means
    // that p has no lead and is returned itself. At most 3 steps are taken, since a sequence has
    // at most 3 continuation bytes.
    if (!IsContinuation(c)) return c >= 0xC0 ? p - k : p;
  }
  return p;
}

uint32_t Utf16UnitToUtf8(char16_t unit) noexcept {
  // The result packs the byte count into the top 8 bits and the UTF-8 bytes below it, first byte
  // lowest. U+00E9 becomes 0x0200A9C3: 2 bytes, C3 then A9.
  const uint32_t u = unit;
  if (u < 0x80) return (1u << 24) | u;
  if (u < 0x800) return (2u << 24) | (0xC0 | (u >> 6)) | ((0x80 | (u & 0x3F)) << 8);
  return (3u << 24) | (0xE0 | (u >> 12)) | ((0x80 | ((u >> 6) & 0x3F)) << 8) |
         ((0x80 | (u & 0x3F)) << 16);
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  // Surrogates and values above U+10FFFF have no valid UTF-8 form, so they are written as U+FFFD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  char bytes[4];
  size_t n;
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    n = 4;
  }
  // Each multi-byte form ends with the low 6 bits, so the branches above fill in just the bytes
  // before the last.
  bytes[n - 1] = static_cast<char>(0x80 | (cp & 0x3F));
  out.append(bytes, n);
}

std::string Utf16ToUtf8(std::u16string_view text, TQZUtfInvalid invalid) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Joins the 10 payload bits of each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra ++i skips the second half, which would otherwise be taken for a lone
        // surrogate.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
        ++i;
      } else if (invalid == TQZUtfInvalid::Reject) {
        return {};
      } else {
        cp = 0xFFFD;
      }
    }
    AppendUtf8(out, cp);
  }
  return out;
}

namespace {
// The well-formed UTF-8 sequence at text[i]: its length, its code point in cp. 0 when the
// bytes there are ill-formed; bad then holds the length of the longest prefix that could
// still have begun a sequence (at least 1), which is replaced as one unit.
size_t DecodeUtf8Sequence(std::string_view text, size_t i, char32_t& cp, size_t& bad) noexcept {
  const unsigned char lead = U8(text[i]);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  size_t need;
  char32_t v;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong forms and F5 upwards would exceed U+10FFFF, so these leads
  // fail at once, as does a continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    v = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    v = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    v = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= text.size()) {
      bad = k;
      return 0;
    }
    const unsigned char c = U8(text[i + k]);
    if (c < low || c > high) {
      // k bytes were accepted so far, and the offending byte is not among them, so the caller
      // looks at it again as a possible lead. E2 82 41 gives bad = 2: one replacement, then "A".
      bad = k;
      return 0;
    }
    v = (v << 6) | (c & 0x3Fu);
    // The narrowed range applies to the second byte alone; later bytes may be anything from 80 to
    // BF.
    low = 0x80;
    high = 0xBF;
  }
  cp = v;
  return need;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view text, TQZUtfInvalid invalid) {
  std::u16string out;
  // Enough for the whole result, since no sequence gives more units than it has bytes.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t len = DecodeUtf8Sequence(text, i, cp, bad);
    if (len == 0) {
      if (invalid == TQZUtfInvalid::Reject) return {};
      cp = 0xFFFD;
      i += bad;
    } else {
      i += len;
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      // Subtracting 0x10000 leaves the low 10 bits unchanged, so they are taken from cp directly.
      // U+1F600 gives D83D and DE00.
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

uint32_t ReadUtf8Char(const TQZByteSource& source, bool resynchronise) {
  uint8_t c = 0;
  // The end of the source is reported as 0xFFFFFFFF, which no code point can equal. Ending later,
  // within a sequence, gives U+FFFD instead.
  if (!source(c)) return 0xFFFFFFFFu;
  // Skips the continuation bytes left over when reading starts in the middle of a character;
  // without it each of them would come back as U+FFFD.
  if (resynchronise)
    while (IsContinuation(c))
      if (!source(c)) return 0xFFFFFFFFu;
  if (c < 0x80) return c;
  int more;
  uint32_t code;
  if (c >= 0xC0 && c < 0xE0) {
    more = 1;
    code = c & 0x1Fu;
  } else if (c >= 0xE0 && c < 0xF0) {
    more = 2;
    code = c & 0x0Fu;
  } else {
    // A 4-byte sequence is consumed whole; stray continuation and invalid leads give U+FFFD.
    if (c >= 0xF0 && c < 0xF8)
      for (int i = 0; i < 3; ++i)
        if (!source(c)) break;
    return 0xFFFD;
  }
  for (int i = 0; i < more; ++i) {
    if (!source(c)) return 0xFFFD;
    code = (code << 6) | (c & 0x3Fu);
  }
  return code;
}

size_t Utf16LengthOfUtf8(const char* data, size_t length) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  size_t units = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    // Eight ASCII bytes are eight units, counted at once. Otherwise leads are counted and
    // continuations ignored, so a character may straddle two blocks: 1-, 3- and 4-byte characters
    // in a row are 8 bytes and 1 + 1 + 2 = 4 units.
    if ((x & 0x8080808080808080ull) == 0) {
      units += 8;
      continue;
    }
    for (size_t k = 0; k < 8; ++k) {
      const uint8_t c = p[i + k];
      if (!IsContinuation(c)) units += c >= 0xF0 ? 2 : 1;
    }
  }
  for (; i < length; ++i) {
    const uint8_t c = p[i];
    if (!IsContinuation(c)) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

size_t Utf8OffsetOfUnits(const char* data, size_t length, size_t units,
                         TQZUtf8Offset& outcome) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  size_t i = 0, counted = 0;
  while (counted < units) {
    // Tested only while units are still missing, so a text that ends exactly at units is Exact:
    // "ab" gives offset 2 for 2 units and BeyondEnd for 3.
    if (i >= length) {
      outcome = TQZUtf8Offset::BeyondEnd;
      return length;
    }
    const uint8_t c = p[i];
    size_t bytes = 1;
    if (c >= 0xF0)
      bytes = 4;
    else if (c >= 0xE0)
      bytes = 3;
    else if (c >= 0xC0)
      bytes = 2;
    const size_t u = bytes == 4 ? 2 : 1;
    i = std::min(length, i + bytes);
    counted += u;
  }
  // Only a 4-byte character adds 2 units, so counted can pass units by at most 1. The offset
  // returned then lies after that character, and callers subtract 4 to exclude it.
  outcome = counted > units ? TQZUtf8Offset::InsidePair : TQZUtf8Offset::Exact;
  return i;
}

std::string Utf8CopyUnits(std::string_view text, int32_t start, int32_t count) {
  if (count <= 0 || start < 1) return {};
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  TQZUtf8Offset o1;
  // Units before the start are skipped first. In "a", U+1F600, "b", start 3 skips 2 units and
  // lands inside the pair with from = 5, so the copy begins with U+FFFD and goes on with "b".
  size_t from = Utf8OffsetOfUnits(text.data(), text.size(), static_cast<size_t>(start - 1), o1);
  if (o1 == TQZUtf8Offset::BeyondEnd || from >= text.size()) return {};
  std::string out;
  int32_t remaining = count;
  if (o1 == TQZUtf8Offset::InsidePair) {
    // The start falls on the second half of a 4-byte character.
    out += kReplacement;
    --remaining;
  }
  if (remaining <= 0) return out;
  const std::string_view rest = text.substr(from);
  TQZUtf8Offset o2;
  const size_t len =
      Utf8OffsetOfUnits(rest.data(), rest.size(), static_cast<size_t>(remaining), o2);
  if (o2 == TQZUtf8Offset::InsidePair) {
    // The requested end splits a 4-byte character, so its bytes are left out and U+FFFD stands for
    // the half that was asked for. This keeps the result at the requested number of units.
    out.append(rest.substr(0, len - 4));
    out += kReplacement;
  } else {
    out.append(rest.substr(0, len));
  }
  return out;
}

std::string Utf8LeftUnits(std::string_view text, int32_t count) {
  return Utf8CopyUnits(text, 1, count);
}

int32_t MaxBytesPerChar(uint16_t codePage) {
  switch (codePage) {
    case 1200:
    case 1201:
    case 12000:
    case 12001:
    case 65001:
      return 4;
    default:
      return CodePageMaxCharSize(codePage);
  }
}

namespace {
struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
UCaseMap* ThreadCaseMap() {
  // Opened on a thread's first use and closed when the thread ends, so calls need no lock. The
  // empty locale is ICU's root, which makes the mapping independent of the user's language. If
  // opening gives null, MapCase returns its text unchanged.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

template <bool Upper>
std::string MapCase(std::string_view text) {
  if (text.empty()) return {};
  UCaseMap* m = ThreadCaseMap();
  // Case mapping can lengthen text: U+0390 takes 2 bytes and its upper case 6. Three times the
  // size therefore usually avoids a second attempt.
  std::string out(text.size() * 3, '\0');
  if (!m) return std::string(text);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const auto fn = Upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
    const int32_t n = fn(m, out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt has a buffer of that
      // size. A result that fills the buffer exactly brings just a warning, which U_FAILURE does
      // not count as an error.
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(text);
}
}  // namespace

std::string UpperCaseText(std::string_view text) { return MapCase<true>(text); }
std::string LowerCaseText(std::string_view text) { return MapCase<false>(text); }

int32_t UpperCaseToBuffer(std::string_view text, int32_t length, std::string& output,
                          int32_t& capacity) {
  if (length >= 0 && static_cast<size_t>(length) < text.size())
    text = text.substr(0, static_cast<size_t>(length));
  const int32_t need = static_cast<int32_t>(text.size()) * 3;
  // capacity is the size that output is brought back to on each call, while output itself ends at
  // the length of the result. "abc" with capacity 0 makes both 9 and then cuts output to 3; the
  // next call sees 3 < 9 and widens it again before writing.
  if (capacity < need || static_cast<int32_t>(output.size()) < capacity) {
    capacity = std::max(capacity, need);
    output.resize(static_cast<size_t>(capacity));
  }
  // ASCII text maps to A-Z alone (the root locale's case map does the same), without a copy.
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    char* out = output.data();
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    output.resize(text.size());
    return static_cast<int32_t>(text.size());
  }
  std::string upper = UpperCaseText(text);
  if (upper.size() > output.size()) {
    capacity = static_cast<int32_t>(upper.size());
    output.resize(upper.size());
  }
  std::memcpy(output.data(), upper.data(), upper.size());
  output.resize(upper.size());
  return static_cast<int32_t>(upper.size());
}

// ---------------------------------------------------------------------------------------
// Placeholders

std::string ExpandPlaceholders(std::string_view text, char delimiter, int32_t firstPos,
                               const TQZPlaceholderResolver& resolver) {
  // firstPos is the 1-based place of the first delimiter, which the caller has already found;
  // outside the text, the text comes back unchanged.
  if (firstPos < 1 || static_cast<size_t>(firstPos) > text.size()) return std::string(text);
  TQZStringBuffer out({}, static_cast<int32_t>(text.size()));
  size_t open = static_cast<size_t>(firstPos - 1);
  out.AppendString(text.substr(0, open));
  std::string value;
  for (;;) {
    // text[open] is a delimiter.
    const size_t close = text.find(delimiter, open + 1);
    if (close == std::string_view::npos) {
      out.AppendString(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // Cleared for each name, so that a resolver does not see the value of the one before.
    value.clear();
    if (resolver && resolver(name, value)) {
      // The value goes straight to the output and is not searched for placeholders. With '%' as
      // delimiter, "Hi %name%, %x" and "Bob" for name give "Hi Bob, %x", the unclosed last part
      // being copied as it is.
      out.AppendString(value);
      const size_t next = text.find(delimiter, close + 1);
      if (next == std::string_view::npos) {
        out.AppendString(text.substr(close + 1));
        break;
      }
      out.AppendString(text.substr(close + 1, next - close - 1));
      open = next;
    } else {
      // Unknown: keep the opening delimiter and the name; the closing one opens the next.
      out.AppendString(text.substr(open, close - open));
      // Lets a lone delimiter stand before a real placeholder: in "50% of %name%" the name " of "
      // is unknown, "% of " is copied, and the second '%' then opens "name".
      open = close;
    }
  }
  std::string result;
  out.MoveTo(result);
  return result;
}

}  // namespace qz
