// Shared string routines: shape and search, splitting and joining, hexadecimal and hashing,
// UTF-8 position arithmetic counted in UTF-16 units, case mapping and placeholder expansion.
// Positions are 1-based byte positions; 0 means not found.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/sysutils.h"

namespace qz {

// ---- Shape and search
// CR LF and lone CR become LF; a text without CR comes back unchanged.
std::string NormalizeLineBreaks(std::string text);
// Trailing run of characters below 33: cut just after its first LF when it holds one, else
// just after the last character of 33 or more.
std::string TrimTrailingBlanks(std::string text);
// Removes 9-13, 32, U+00A0, U+2009 and U+202F from both ends.
std::string TrimUnicode(std::string text);
// Cuts to at most maximum UTF-16 units, the last length(suffix) replaced by the suffix (one
// unit fewer when the cut would split a surrogate pair).
std::string TruncateText(std::string_view text, int32_t maximum, std::u16string_view suffix);
void TruncateTextInPlace(std::string& text, int32_t maximum);  // suffix "…"

// Upper-cases ASCII letters into a caller-owned buffer: 1024 bytes inline, heap above.
struct TQZUpperAsciiBuffer {
  char Inline[1024];
  std::string Heap;
  int32_t Length = 0;
};
const char* UpperAsciiBuffer(std::string_view text, TQZUpperAsciiBuffer& buffer);

// Bytewise prefix and suffix tests of the string routines: every text starts and ends with
// the empty text. (StartsStr and EndsStr of core/platform/sysutils.h answer false for it; LeftStr
// comes from there too.)
bool StrStartsWith(std::string_view prefix, std::string_view text) noexcept;
bool StrEndsWith(std::string_view suffix, std::string_view text) noexcept;
// sub occurs in text after both are upper-cased (ICU); an empty or longer sub gives false.
bool ContainsText(std::string_view text, std::string_view sub);
// Index of the first element equal without regard to case (elements 0..high); -1 when none.
int IndexOfText(std::string_view text, const std::vector<std::string>& items, int high);
int IndexOfText(std::string_view text, const std::vector<std::string>& items);
// First occurrence of sub at or after offset lying wholly inside text.
int32_t PosEx(std::string_view sub, std::string_view text, int32_t offset = 1) noexcept;
// Last occurrence of the byte at or before from (whole text when from < 0); 0 when from
// exceeds the length.
int32_t LastCharPos(char c, std::string_view text, int32_t from = -1) noexcept;
// Last occurrence of sub that ends at or before from (whole text when from < 0).
int32_t LastPosEx(std::string_view sub, std::string_view text, int32_t from = -1) noexcept;
inline std::string IfThenStr(bool condition, std::string_view a, std::string_view b) {
  return std::string(condition ? a : b);
}

// ---- Splitting and joining
// n delimiters give n + 1 parts; the empty text gives none.
std::vector<std::string> SplitString(std::string_view text, char delimiter,
                                     bool removeEmpty = false);
std::vector<std::string> SplitStringByChars(std::string_view text, std::string_view delimiters,
                                            bool removeEmpty = false);
void RemoveEmptyItems(std::vector<std::string>& items);
// Elements 0..high joined by separator (high -1: empty text).
std::string JoinStrings(std::string_view separator, const std::vector<std::string>& items,
                        int high);
std::string JoinStrings(std::string_view separator, const std::vector<std::string>& items);

// ---- Hexadecimal and hashing
void BinToHex(const void* bytes, char* out, int32_t count) noexcept;  // upper case
std::string BytesToHex(const std::vector<uint8_t>& bytes, bool upperCase = true);
// Raises EConvertError "\"%s\" string is not a valid view of the sexadecimal number" for an
// odd length or a non-hex pair; a pair of two blanks gives 0.
std::vector<uint8_t> HexToBytes(std::string_view text);
// wyhash-family 64-bit hash; in-process use only.
uint64_t HashBytes(const void* data, size_t length, uint64_t seed = 0) noexcept;
// A seed for hash tables keyed by outside data: random per process and never stored, so no
// input crafted against one run's hashes can rely on it.
uint64_t ProcessHashSeed() noexcept;

// ---- UTF-8 position arithmetic (UTF-16 units; a 4-byte sequence counts 2)
bool IsAsciiText(const void* data, size_t length) noexcept;
struct TQZUtf8Char {
  uint32_t Code;
  int32_t Bytes;
};
// From the lead byte alone, no validation.
TQZUtf8Char Utf8DecodeChar(const char* p) noexcept;
// Lead byte of the character containing p (looking back at most 3 of the available bytes).
const char* Utf8CharStart(const char* p, size_t availableBefore) noexcept;
// UTF-8 of one UTF-16 unit in the low three bytes, the byte count in the top byte.
uint32_t Utf16UnitToUtf8(char16_t unit) noexcept;
// Appends the 1- to 4-byte UTF-8 form of cp. A surrogate (U+D800..U+DFFF) or a value above
// U+10FFFF has no UTF-8 form and is written as U+FFFD, so the output is always well-formed.
void AppendUtf8(std::string& out, char32_t cp);
// What a text conversion does with input that has no counterpart in the other form: an
// unpaired UTF-16 surrogate, or a UTF-8 byte run that is not a well-formed sequence (overlong,
// surrogate, above U+10FFFF, cut short, a stray continuation byte).
enum class TQZUtfInvalid {
  Replace,  // each such unit, resp. each maximal ill-formed byte run, becomes U+FFFD
  Reject,   // the whole result is empty
};
// Whole-text conversions; NUL characters pass like any other.
std::string Utf16ToUtf8(std::u16string_view text, TQZUtfInvalid invalid = TQZUtfInvalid::Replace);
std::u16string Utf8ToUtf16(std::string_view text, TQZUtfInvalid invalid = TQZUtfInvalid::Replace);
// Reads one character; source returns false at the end (then 0xFFFFFFFF is returned).
// A 4-byte sequence or an invalid lead byte gives U+FFFD.
using TQZByteSource = std::function<bool(uint8_t&)>;
uint32_t ReadUtf8Char(const TQZByteSource& source, bool resynchronise);
size_t Utf16LengthOfUtf8(const char* data, size_t length) noexcept;
enum class TQZUtf8Offset { Exact, BeyondEnd, InsidePair };
// Byte length of the first units UTF-16 units.
size_t Utf8OffsetOfUnits(const char* data, size_t length, size_t units,
                         TQZUtf8Offset& outcome) noexcept;
// Substring by UTF-16 units (1-based start); a cut 4-byte character becomes U+FFFD.
std::string Utf8CopyUnits(std::string_view text, int32_t start, int32_t count);
std::string Utf8LeftUnits(std::string_view text, int32_t count);
// 4 for UTF-16/32 and UTF-8 code pages, else the converter's maximum; 0 when none.
int32_t MaxBytesPerChar(uint16_t codePage);
// Upper-cases (ICU case mapping) into a reusable output; grows it to 3 x length when its
// capacity is smaller. Returns the result length. length -1: the whole text.
int32_t UpperCaseToBuffer(std::string_view text, int32_t length, std::string& output,
                          int32_t& capacity);
std::string UpperCaseText(std::string_view text);
std::string LowerCaseText(std::string_view text);

// ---- Placeholders
// Resolver: true and the value when the name is known.
using TQZPlaceholderResolver = std::function<bool(std::string_view name, std::string& value)>;
// Replaces delimiter name delimiter, scanning from the 1-based position of the first
// delimiter. An unknown name is copied with its opening delimiter, and its closing delimiter
// opens the next placeholder; an unclosed delimiter is copied with the rest. The resolver is
// called in text order with each name as a view into text.
std::string ExpandPlaceholders(std::string_view text, char delimiter, int32_t firstPos,
                               const TQZPlaceholderResolver& resolver);

}  // namespace qz
