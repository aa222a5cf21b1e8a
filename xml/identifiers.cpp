#include "xml/identifiers.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qz {
namespace {

// Latin spellings of U+0410 ... U+044F, then U+0401 and U+0451.
constexpr std::array<std::string_view, 66> kCyrillic = {
    "A",  "B",   "V",  "G",  "D", "E", "ZH", "Z",  "I",  "Y",  "K",  "L",   "M",  "N",
    "O",  "P",   "R",  "S",  "T", "U", "F",  "KH", "TS", "CH", "SH", "SCH", "",   "Y",
    "",   "E",   "YU", "YA", "a", "b", "v",  "g",  "d",  "e",  "zh", "z",   "i",  "y",
    "k",  "l",   "m",  "n",  "o", "p", "r",  "s",  "t",  "u",  "f",  "kh",  "ts", "ch",
    "sh", "sch", "",   "y",  "",  "e", "yu", "ya", "YO", "yo"};

// Index into kCyrillic, -1 for a character outside the table.
int TableIndex(uint32_t cp) noexcept {
  if (cp >= 0x410 && cp <= 0x44F) return static_cast<int>(cp - 0x410);
  if (cp == 0x401) return 64;
  if (cp == 0x451) return 65;
  return -1;
}

bool IsAsciiLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Decodes one character at pos; its byte length goes to len (never past the end of text).
uint32_t ReadChar(std::string_view text, size_t pos, size_t& len) noexcept {
  auto lead = static_cast<uint8_t>(text[pos]);
  size_t want = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  len = std::min(want, text.size() - pos);
  if (want == 1) return lead;
  uint32_t cp = lead & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<uint8_t>(text[pos + i]) & 0x3F);
  return cp;
}

uint32_t PeekChar(std::string_view text, size_t pos) noexcept {
  if (pos >= text.size()) return 0;
  size_t len = 0;
  return ReadChar(text, pos, len);
}

}  // namespace

void StrToIdentifier(std::string& result, std::string_view text, std::string_view defaultName) {
  if (text.empty()) {
    result = defaultName;
    return;
  }
  std::string out;
  bool started = false;
  bool onlyUnderscores = true;
  size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    bool passes = IsAsciiLetter(c) || c == '_' || (IsDigit(c) && pos > 0);
    if (passes) {
      if (started) out += c;
      if (c != '_') onlyUnderscores = false;
      ++pos;
      continue;
    }
    if (!started) {
      out.assign(text.substr(0, pos));
      started = true;
    }
    if (IsDigit(c)) {  // only at the first position
      out += '_';
      out += c;
      onlyUnderscores = false;
      ++pos;
      continue;
    }
    size_t len = 0;
    uint32_t cp = ReadChar(text, pos, len);
    pos += len;
    if (cp > 0xFFFF) {
      out += '_';
      continue;
    }
    uint32_t next = PeekChar(text, pos);
    if ((cp == 0x42A || cp == 0x44A) && (next == 0x415 || next == 0x435)) {
      out += cp == 0x42A ? 'Y' : 'y';
      continue;
    }
    if ((cp == 0x42B || cp == 0x44B) && (next == 0x419 || next == 0x439)) {
      size_t nextLen = 0;
      ReadChar(text, pos, nextLen);
      size_t after = pos + nextLen;
      if (after >= text.size() || TableIndex(PeekChar(text, after)) < 0) {
        out += cp == 0x42B ? 'I' : 'i';
        continue;
      }
    }
    int index = TableIndex(cp);
    if (index < 0) {
      out += '_';
      continue;
    }
    std::string_view latin = kCyrillic[static_cast<size_t>(index)];
    out += latin;
    if (!latin.empty()) onlyUnderscores = false;
  }
  if (!started)
    result = text;
  else if (onlyUnderscores)
    result = defaultName;
  else
    result = std::move(out);
}

std::string StrToIdentifier(std::string_view text, std::string_view defaultName) {
  std::string result;
  StrToIdentifier(result, text, defaultName);
  return result;
}

}  // namespace qz
