#include "nodes/io/text_chunks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/date_text_reader.h"
#include "core/text/format.h"
#include "core/text/number_text.h"
#include "core/text/short_text_hash.h"
#include "core/text/strutils.h"

namespace qz {

namespace {

// The first CR or LF from pos (the size when there is none).
size_t FindBreak(std::string_view text, size_t pos) noexcept {
  const char* p = text.data() + pos;
  const char* end = text.data() + text.size();
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return static_cast<size_t>(p - text.data());
}

// The first CR or LF from pos (the size when there is none), and whether the qualifier (not
// the NUL character) occurs before it: one pass, 16 bytes at a time where the text holds them.
size_t FindBreakAndQualifier(std::string_view text, size_t pos, char q,
                             bool& hasQualifier) noexcept {
  const char* const base = text.data();
  const size_t size = text.size();
  bool seen = false;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), qq = _mm_set1_epi8(q);
  for (; pos + 16 <= size; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
    const auto breaks = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    const auto quals =
        q == '\0' ? 0u : static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, qq)));
    if (breaks != 0) {
      const int at = __builtin_ctz(breaks);
      hasQualifier = seen || (quals & ((1u << at) - 1)) != 0;
      return pos + static_cast<size_t>(at);
    }
    seen = seen || quals != 0;
  }
#endif
  for (; pos < size; ++pos) {
    const char ch = base[pos];
    if (ch == '\n' || ch == '\r') break;
    if (ch == q && q != '\0') seen = true;
  }
  hasQualifier = seen;
  return pos;
}

// The set bits of a word, inline: on the baseline x86-64 processor without the bit-count
// instruction the builtin is a library call, which in the row walk's loop costs the registers
// it holds around it.
[[gnu::always_inline]] inline unsigned BitCount(uint64_t x) noexcept {
#if defined(__POPCNT__)
  return static_cast<unsigned>(__builtin_popcountll(x));
#else
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
#endif
}

// The places of the bytes that end a field or a row or may open a qualified value (the
// delimiter, CR, LF and the qualifier) in the text, in order, found 64 bytes at a time: the
// walk of a row over its fields and to its break in one pass. Each kind is kept apart as well,
// so that a row without the qualifier is read from the masks alone (PlainRow).
class TStructuralBytes {
 public:
  // The places PlainRow may write behind the n it keeps.
  static constexpr size_t kEndsSpare = 72;
  TStructuralBytes(std::string_view text, char delimiter, char qualifier) noexcept
      : fData(text.data()),
        fSize(text.size()),
        fDelimiter(delimiter),
        fQualifier(qualifier),
        fHasQualifier(qualifier != '\0') {
#if defined(__SSE2__)
    // Set once: made from the bytes at each load, the one-byte stores and the wider loads
    // that broadcast them stalled every load.
    fDelimiters = _mm_set1_epi8(delimiter);
    fQualifiers = _mm_set1_epi8(qualifier);
#endif
  }
  // The next one behind the last given (from the qualifier PlainRow stopped at).
  size_t Next() noexcept {
    while (fMask == 0) {
      if (fBase + 64 >= fSize) return fSize;
      Load(fBase + 64);
      fMask = fDelims | fQuals | fBreaks;
    }
    const size_t at = fBase + static_cast<size_t>(__builtin_ctzll(fMask));
    fMask &= fMask - 1;
    return at;
  }
  // From pos to the first line break or qualifier, read from the masks alone: the places of
  // the delimiters before it go into ends while k < n (k counts them; ends holds n + kEndsSpare,
  // written eight at a time past the ones counted). True with stop at the break (the size when
  // there is none), false with stop at the qualifier, which Next then goes on behind.
  bool PlainRow(size_t pos, size_t* ends, size_t n, size_t& k, size_t& stop) noexcept {
    if (!fLoaded || pos < fBase || pos - fBase >= 64) Load(pos);
    uint64_t from = ~uint64_t{0} << (pos - fBase);
    for (;;) {
      const uint64_t stops = (fBreaks | fQuals) & from;
      // The bits before the first break or qualifier (all of them when there is none here).
      const uint64_t before = stops ? (stops & (0 - stops)) - 1 : ~uint64_t{0};
      // Eight places a step, whatever their count (a step's exit is then seldom mispredicted):
      // those behind the last delimiter are written but not counted.
      uint64_t delims = fDelims & from & before;
      const auto count = static_cast<size_t>(BitCount(delims));
      for (size_t j = 0; j < count; j += 8) {
        for (size_t t = 0; t < 8; ++t) {
          // The top bit set: no zero for __builtin_ctzll once the delimiters are used up.
          ends[k + j + t] =
              fBase + static_cast<size_t>(__builtin_ctzll(delims | (uint64_t{1} << 63)));
          delims &= delims - 1;
        }
      }
      k = std::min(k + count, n);
      if (stops != 0) {
        const auto at = static_cast<unsigned>(__builtin_ctzll(stops));
        stop = fBase + at;
        if ((fBreaks >> at) & 1) return true;
        fMask = (fDelims | fQuals | fBreaks) & ~before & ~(uint64_t{1} << at);
        return false;
      }
      if (fBase + 64 >= fSize) {
        stop = fSize;
        return true;
      }
      Load(fBase + 64);
      from = ~uint64_t{0};
    }
  }

 private:
  // The bits of the bytes [base, base + 64) inside the text.
  void Load(size_t base) noexcept {
    fBase = base;
    fLoaded = true;
    const char* p = fData + base;
    uint64_t delims = 0, quals = 0, breaks = 0;
#if defined(__SSE2__)
    if (base + 64 <= fSize) {
      const __m128i d = fDelimiters, q = fQualifiers, lf = _mm_set1_epi8('\n'),
                    cr = _mm_set1_epi8('\r');
      auto bits = [](__m128i m) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m)));
      };
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto shift = static_cast<unsigned>(16 * k);
        delims |= bits(_mm_cmpeq_epi8(v, d)) << shift;
        quals |= bits(_mm_cmpeq_epi8(v, q)) << shift;
        breaks |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))) << shift;
      }
      fDelims = delims;
      fQuals = fHasQualifier ? quals : 0;
      fBreaks = breaks;
      return;
    }
#endif
    const size_t count = std::min<size_t>(64, fSize - base);
    for (size_t i = 0; i < count; ++i) {
      const char ch = p[i];
      const uint64_t bit = uint64_t{1} << i;
      if (ch == fDelimiter) delims |= bit;
      if (ch == fQualifier) quals |= bit;
      if (ch == '\n' || ch == '\r') breaks |= bit;
    }
    fDelims = delims;
    fQuals = fHasQualifier ? quals : 0;
    fBreaks = breaks;
  }
  const char* fData;
  size_t fSize;
  char fDelimiter;
  char fQualifier;
  bool fHasQualifier;
  size_t fBase = 0;
  uint64_t fDelims = 0;
  uint64_t fQuals = 0;
  uint64_t fBreaks = 0;
  uint64_t fMask = 0;  // what Next gives from
  bool fLoaded = false;
#if defined(__SSE2__)
  __m128i fDelimiters;
  __m128i fQualifiers;
#endif
};

}  // namespace

namespace {

// PlainDigits and PlainDecimal, inline in the row walk, digit by digit.
[[gnu::always_inline]] inline bool ReadPlainDigits(std::string_view field,
                                                   int64_t& value) noexcept {
  const bool negative = !field.empty() && field[0] == '-';
  const size_t from = negative ? 1 : 0;
  const size_t n = field.size() - from;
  if (n == 0 || n > 18) return false;
  int64_t v = 0;
  for (size_t i = from; i < field.size(); ++i) {
    const auto d = static_cast<unsigned>(field[i] - '0');
    if (d > 9) return false;
    v = v * 10 + static_cast<int64_t>(d);
  }
  value = negative ? -v : v;
  return true;
}

constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
// The same and on, as doubles (each one exact).
constexpr double kRealPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

[[gnu::always_inline]] inline bool ReadPlainDecimal(std::string_view field, char separator,
                                                    double& value) noexcept {
  const size_t n = field.size();
  size_t i = 0;
  const bool negative = n > 0 && field[0] == '-';
  if (n > 0 && (field[0] == '-' || field[0] == '+')) ++i;
  uint64_t m = 0;
  int digits = 0;
  auto run = [&]() __attribute__((always_inline)) {
    const size_t first = i;
    for (; i < n; ++i) {
      const auto d = static_cast<unsigned>(field[i] - '0');
      if (d > 9) break;
      if (++digits > 19) return size_t{0};
      m = m * 10 + d;
    }
    return i - first;
  };
  if (run() == 0) return false;
  size_t fraction = 0;
  if (i < n) {
    if (field[i] != separator) return false;
    ++i;
    fraction = run();
    if (fraction == 0 || i < n) return false;
  }
  if (m > (uint64_t{1} << 53) || fraction > 22) return false;
  const double v = static_cast<double>(m) / kRealPowersOfTen[fraction];
  value = negative ? -v : v;
  return true;
}

// Eight bytes read at once (of a field and the text behind it): how many of the first ones are
// decimal digits (8 when all are), and the number the first n of those make (no branch on the
// count, which varies from field to field: the digit-by-digit loop mispredicts its end).
class TEightBytes {
 public:
  // Whether the eight bytes from p lie inside the text.
  [[gnu::always_inline]] static bool Within(const char* p, std::string_view text) noexcept {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(text.data());
    return at >= begin && at - begin + 8 <= text.size();
  }
  [[gnu::always_inline]] explicit TEightBytes(const char* p) noexcept {
    std::memcpy(&fWord, p, 8);
    // A digit's byte has 3 as its high half, also with 6 added; a carry out of a byte reaches
    // only the bytes behind it, which are past one that is no digit.
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
    const uint64_t off =
        ((fWord & kHigh) ^ kThrees) | (((fWord + 0x0606060606060606ull) & kHigh) ^ kThrees);
    // The top bit of each byte that is no digit.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t marks = (((off & kLow7) + kLow7) | off) & 0x8080808080808080ull;
    fDigits = marks ? static_cast<unsigned>(__builtin_ctzll(marks)) >> 3 : 8;
  }
  unsigned Digits() const noexcept { return fDigits; }
  // n from 1 to Digits.
  [[gnu::always_inline]] uint64_t Value(unsigned n) const noexcept {
    // The n digits at the top, as values, zeros before them (the leading digits).
    const unsigned shift = 8 * (8 - n);
    return Combined((fWord << shift) - (0x3030303030303030ull << shift));
  }
  // Whether the first n (1 to 8) of the eight bytes from p are all digits, and the number they
  // make: the test of those n bytes alone and the value from the same word, for a field whose
  // length is known.
  [[gnu::always_inline]] static bool Number(const char* p, unsigned n, uint64_t& value) noexcept {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const unsigned shift = 8 * (8 - n);
    // The n bytes at the top less '0' each, zeros before them: a digit is 0 to 9 there. A byte
    // below '0' wraps to 0xD0 or more (its borrow reaches only the bytes behind it), one above
    // '9' is 10 or more, and with 0x76 added its top bit is set if it was not already (a carry
    // out of a byte comes only from one whose top bit is set).
    const uint64_t v = (word << shift) - (0x3030303030303030ull << shift);
    if ((((v + 0x7676767676767676ull) | v) & 0x8080808080808080ull) != 0) return false;
    value = Combined(v);
    return true;
  }

 private:
  // The number of the eight digit values of v, the first at its lowest byte.
  [[gnu::always_inline]] static uint64_t Combined(uint64_t v) noexcept {
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (uint64_t{1000000} << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (uint64_t{10000} << 32)))) >>
        32;
    return static_cast<uint32_t>(v);
  }
  uint64_t fWord;
  unsigned fDigits;
};

// The same, where the bytes of the text from the field on may be read eight at a time: a field
// of up to eight digits (a decimal: up to seven, the separator and up to eight) is read at
// once; the others digit by digit.
[[gnu::always_inline]] inline bool ReadPlainDigits(std::string_view field, std::string_view text,
                                                   int64_t& value) noexcept {
  const bool negative = !field.empty() && field[0] == '-';
  const size_t from = negative ? 1 : 0;
  const size_t n = field.size() - from;
  const char* p = field.data() + from;
  if (n - 1 < 8 && TEightBytes::Within(p, text)) {
    uint64_t number = 0;
    if (!TEightBytes::Number(p, static_cast<unsigned>(n), number)) return false;
    const auto v = static_cast<int64_t>(number);
    value = negative ? -v : v;
    return true;
  }
  return ReadPlainDigits(field, value);
}

[[gnu::always_inline]] inline bool ReadPlainDecimal(std::string_view field, char separator,
                                                    std::string_view text, double& value) noexcept {
  const size_t n = field.size();
  const size_t i = n > 0 && (field[0] == '-' || field[0] == '+') ? 1 : 0;
  const char* p = field.data() + i;
  if (i < n && TEightBytes::Within(p, text)) {
    const TEightBytes whole(p);
    const unsigned a = std::min<unsigned>(whole.Digits(), static_cast<unsigned>(n - i));
    if (a == 0) return false;
    if (a < 8) {
      uint64_t m = whole.Value(a);
      size_t fraction = 0;
      const size_t at = i + a;
      if (at < n) {
        if (field[at] != separator) return false;
        const size_t rest = n - at - 1;
        if (rest == 0) return false;
        const char* q = field.data() + at + 1;
        if (!TEightBytes::Within(q, text)) return ReadPlainDecimal(field, separator, value);
        // More than eight digits behind the separator: digit by digit.
        if (rest > 8) return ReadPlainDecimal(field, separator, value);
        uint64_t part = 0;
        if (!TEightBytes::Number(q, static_cast<unsigned>(rest), part)) return false;
        m = m * kPowersOfTen[rest] + part;
        fraction = rest;
      }
      // At most 15 digits: below 2^53, exact, and so is the power of ten.
      const double v = static_cast<double>(m) / kRealPowersOfTen[fraction];
      value = field[0] == '-' ? -v : v;
      return true;
    }
  }
  return ReadPlainDecimal(field, separator, value);
}

}  // namespace

bool PlainDigits(std::string_view field, int64_t& value) noexcept {
  return ReadPlainDigits(field, value);
}

bool PlainDecimal(std::string_view field, char separator, double& value) noexcept {
  return ReadPlainDecimal(field, separator, value);
}

bool PlainDigitsIn(std::string_view field, std::string_view text, int64_t& value) noexcept {
  return ReadPlainDigits(field, text, value);
}

bool PlainDecimalIn(std::string_view field, char separator, std::string_view text,
                    double& value) noexcept {
  return ReadPlainDecimal(field, separator, text, value);
}

namespace {

// The answers of IsBooleanText for the few short texts a Boolean column holds, remembered
// within a chunk (the answer depends on the text and the format alone): a text of up to 16
// bytes by its two words and its length, which hold every byte of it (no library call to
// compare).
class TBooleanTexts {
 public:
  [[gnu::always_inline]] bool Read(const TQZTextFormat& f, std::string_view text, bool& value) {
    const size_t n = text.size();
    if (n > kLongest) return IsBooleanText(f, text, &value);
    const TQZShortTextWords words = ShortTextWords(text.data(), n);
    for (int k = 0; k < fCount; ++k) {
      const TSeen& s = fSeen[k];
      if (s.Length == n && s.Words.A == words.A && s.Words.B == words.B) {
        value = s.Value;
        return s.Ok;
      }
    }
    const bool ok = IsBooleanText(f, text, &value);
    if (fCount < kCount) {
      TSeen& s = fSeen[fCount++];
      s.Words = words;
      s.Length = static_cast<uint8_t>(n);
      s.Ok = ok;
      s.Value = value;
    }
    return ok;
  }

 private:
  static constexpr int kCount = 4;
  static constexpr size_t kLongest = 16;
  struct TSeen {
    TQZShortTextWords Words;
    uint8_t Length;
    bool Ok;
    bool Value;
  };
  TSeen fSeen[kCount];
  int fCount = 0;
};

bool HasByte(std::string_view text, size_t from, size_t to, char ch) noexcept {
  return to > from && std::memchr(text.data() + from, ch, to - from) != nullptr;
}

}  // namespace

std::string_view NextFieldView(const TQZTextFormat& format, std::string_view text, size_t& pos,
                               bool& wasQualified, std::string& scratch) {
  wasQualified = false;
  if (pos >= text.size()) return {};
  const char delimiter = format.Delimiter;
  if (format.MultipleDelimiters)
    while (pos < text.size() && text[pos] == delimiter) ++pos;
  const char q = format.Qualifier;
  if (q != '\0' && pos < text.size() && text[pos] == q) {
    wasQualified = true;
    ++pos;
    // The value is the pieces NextField appends: one view while they follow each other.
    size_t viewStart = pos, viewEnd = pos;
    bool built = false;
    auto append = [&](size_t from, size_t to) {
      if (to <= from) return;
      if (!built && from == viewEnd) {
        viewEnd = to;
        return;
      }
      if (!built) {
        scratch.assign(text.substr(viewStart, viewEnd - viewStart));
        built = true;
      }
      scratch.append(text.substr(from, to - from));
    };
    for (;;) {
      const size_t next = text.find(q, pos);
      if (next == std::string_view::npos) {
        append(pos, text.size());
        pos = text.size();
        break;
      }
      append(pos, next);
      if (next + 1 >= text.size()) {
        pos = text.size();
        break;
      }
      if (text[next + 1] == q) {
        append(next, next + 1);
        pos = next + 2;
        continue;
      }
      const size_t d = text.find(delimiter, next + 1);
      const size_t end = d == std::string_view::npos ? text.size() : d;
      append(next + 1, end);
      pos = d == std::string_view::npos ? text.size() : d + 1;
      break;
    }
    return built ? std::string_view(scratch) : text.substr(viewStart, viewEnd - viewStart);
  }
  const size_t d = text.find(delimiter, pos);
  const size_t end = d == std::string_view::npos ? text.size() : d;
  const std::string_view value = text.substr(pos, end - pos);
  pos = d == std::string_view::npos ? text.size() : d + 1;
  return value;
}

namespace {

// Where a chunk's converted values go: its cells (TCellSink) or the table's rows made in its
// batch (TRowSink), each value to the target of its written definition, made once (Target:
// k counts the written definitions of the row, column is the table's).
class TCellSink {
 public:
  using TTarget = int32_t;
  TTarget Target(int32_t k, int32_t) const noexcept { return k; }
  TCellSink(TQZTextChunkRows& rows, std::string_view text, int32_t width)
      : fRows(rows), fText(text), fWidth(static_cast<size_t>(width)) {
    rows.Cells.reserve(fWidth * (text.size() / 40 + 16));
  }
  void BeginRow() {
    const size_t base = fRows.Cells.size();
    fRows.Cells.resize(base + fWidth);
    fCells = fRows.Cells.data() + base;
  }
  // A cell's text is a view into the chunk where it lies there, else it is kept beside it.
  void String(TTarget k, std::string_view value) {
    TQZTextCell& cell = fCells[k];
    cell.Kind = TQZTextCell::ckString;
    cell.Length = static_cast<uint32_t>(value.size());
    if (value.empty() || (value.data() >= fText.data() &&
                          value.data() + value.size() <= fText.data() + fText.size())) {
      cell.Text = value.data();
    } else {
      fRows.Extra.emplace_back(value);
      cell.Text = fRows.Extra.back().data();
    }
  }
  void Integer(TTarget k, int64_t value) noexcept {
    fCells[k].Kind = TQZTextCell::ckInteger;
    fCells[k].Integer = value;
  }
  void Float(TTarget k, double value) noexcept {
    fCells[k].Kind = TQZTextCell::ckFloat;
    fCells[k].Real = value;
  }
  void DateTime(TTarget k, double value) noexcept {
    fCells[k].Kind = TQZTextCell::ckDateTime;
    fCells[k].Real = value;
  }
  void Boolean(TTarget k, bool value) noexcept {
    fCells[k].Kind = TQZTextCell::ckBoolean;
    fCells[k].Integer = value ? 1 : 0;
  }

 private:
  TQZTextChunkRows& fRows;
  std::string_view fText;
  size_t fWidth;
  TQZTextCell* fCells = nullptr;
};

class TRowSink {
 public:
  TRowSink(TQZTextChunkRows& rows, const TQZTextChunkSetup& setup, size_t bytes)
      : fWriter(rows.Batch, *setup.RowLayout), fSetup(setup) {
    // About one row per 40 bytes to begin with.
    rows.Batch.Rows.reserve(bytes / 40 + 16);
  }
  void BeginRow() {
    fWriter.Begin();
    for (const auto& fixed : fSetup.Fixed) {
      if (fixed.Type == dtDateTime)
        fWriter.SetReal(fixed.Column, fixed.Real);
      else
        fWriter.SetString(fixed.Column, fixed.Text);
    }
    if (fSetup.KeyColumn >= 0) fWriter.Present(fSetup.KeyColumn);
  }
  using TTarget = TQZRowBatchWriter::TSlot;
  TTarget Target(int32_t, int32_t column) const noexcept { return fWriter.Slot(column); }
  void String(const TTarget& slot, std::string_view value) { fWriter.SetString(slot, value); }
  void Integer(const TTarget& slot, int64_t value) noexcept { fWriter.SetInteger(slot, value); }
  void Float(const TTarget& slot, double value) noexcept { fWriter.SetReal(slot, value); }
  void DateTime(const TTarget& slot, double value) noexcept { fWriter.SetReal(slot, value); }
  void Boolean(const TTarget& slot, bool value) noexcept { fWriter.SetBoolean(slot, value); }

 private:
  TQZRowBatchWriter fWriter;
  const TQZTextChunkSetup& fSetup;
};

template <class TSink>
void ParseRows(const TQZTextChunkSetup& setup, TQZTextChunkRows& rows, std::string_view text,
               TSink& sink) {
  const TQZTextFormat& f = *setup.Format;
  const std::vector<int32_t>& columns = *setup.Columns;
  const std::vector<TQZDataType>& types = *setup.Types;
  const char q = f.Qualifier;
  const char d = f.Delimiter;
  const size_t n = columns.size();
  std::string scratch, errors;
  const TQZDateTimeTextReader dates(f.Format());
  TBooleanTexts booleans;
  // A separator that is no digit or sign: plain decimals are read straight.
  const char separator = f.Format().DecimalSeparator;
  const bool plainDecimals =
      !(separator >= '0' && separator <= '9') && separator != '+' && separator != '-';
  Variant converted;  // holds the text of a converted string while it is written
  const bool nullIsText = !f.ValueNull.empty();
  // The sink's target of each written definition.
  using TTarget = typename TSink::TTarget;
  std::vector<TTarget> targets(n);
  for (size_t i = 0, k = 0; i < n; ++i)
    if (columns[i] >= 0) targets[i] = sink.Target(static_cast<int32_t>(k++), columns[i]);
  // The i-th definition's field of the row, converted as the row step converts it, into its
  // target (a text column's field: convert below).
  auto convertAny = [&](size_t i, std::string_view field, bool qualified)
      __attribute__((noinline)) {
    const TTarget& target = targets[i];
    const TQZDataType type = types[i];
    const bool isNull = nullIsText && field == f.ValueNull;
    bool failed = false;
    switch (type) {
      case dtInteger: {
        if (field.empty() || isNull) break;
        int64_t v = 0;
        if (PlainDigits(field, v) || TryStrToInt64(field, v))
          sink.Integer(target, v);
        else
          failed = true;
        break;
      }
      case dtFloat: {
        if (field.empty() || isNull) break;
        double v = 0;
        if ((plainDecimals && PlainDecimal(field, separator, v)) ||
            TryStrToFloatFmt(field, v, &f.Format())) {
          if (!std::isnan(v)) sink.Float(target, v);
        } else {
          failed = true;
        }
        break;
      }
      case dtBoolean: {
        // As ConvertFieldValue converts it, without the Variant between.
        if (field.empty() || isNull) break;
        bool v = false;
        if (booleans.Read(f, field, v))
          sink.Boolean(target, v);
        else
          failed = true;
        break;
      }
      case dtDateTime: {
        if (field.empty() || isNull) break;
        TDateTime v = 0;
        if (IsDateTimeText(f, field, false, &v, &dates))
          sink.DateTime(target, v);
        else
          failed = true;
        break;
      }
      default: {
        converted = ConvertFieldValue(f, type, field, qualified, failed);
        const Variant& v = converted;
        switch (v.ValueType()) {
          case varBoolean:
            sink.Boolean(target, v.RawBoolean());
            break;
          case varInt64:
            sink.Integer(target, v.RawInt64());
            break;
          case varDouble:
            sink.Float(target, v.RawDouble());
            break;
          case varDate:
            sink.DateTime(target, v.RawDouble());
            break;
          case varString:
            sink.String(target, v.RawString() == field ? field : v.RawString());
            break;
          default:
            break;
        }
        break;
      }
    }
    if (failed) {
      ++rows.Failures[i];
      const std::string fmt = "Failed to convert \"%1:s\" value in \"%0:s\" column to " +
                              std::string(ConversionTarget(type));
      const TVarRec args[] = {TVarRec((*setup.Captions)[i]), TVarRec(field)};
      errors += "\r\n";
      errors += Format(fmt, std::span<const TVarRec>(args));
    }
  };
  const std::string_view nullText = f.ValueNull;
  // The same: texts, plain integers, plain decimals, Booleans and dates of ten characters here,
  // the rest apart.
  auto convert = [&](size_t i, const TTarget& target, TQZDataType type, std::string_view field,
                     bool qualified) __attribute__((always_inline)) {
    const bool isNull = nullIsText && field == nullText;
    switch (type) {
      case dtString:
        if (!field.empty() && !isNull)
          sink.String(target, field);
        else if (field.empty() && nullIsText)
          sink.String(target, std::string_view());
        return;
      case dtInteger: {
        if (field.empty() || isNull) return;
        int64_t v = 0;
        if (ReadPlainDigits(field, text, v)) {
          sink.Integer(target, v);
          return;
        }
        break;
      }
      case dtFloat: {
        if (field.empty() || isNull) return;
        double v = 0;
        if (plainDecimals && ReadPlainDecimal(field, separator, text, v)) {
          sink.Float(target, v);
          return;
        }
        break;
      }
      case dtBoolean: {
        if (field.empty() || isNull) return;
        bool v = false;
        if (booleans.Read(f, field, v)) {
          sink.Boolean(target, v);
          return;
        }
        break;
      }
      case dtDateTime: {
        if (field.empty() || isNull) return;
        TDateTime v = 0;
        if (dates.ReadTenCharDate(field, v)) {
          sink.DateTime(target, v);
          return;
        }
        break;
      }
      default:
        break;
    }
    convertAny(i, field, qualified);
  };
  // The written definitions.
  struct TWritten {
    size_t Index;
    TTarget Target;
    TQZDataType Type;
  };
  std::vector<TWritten> written;
  for (size_t i = 0; i < n; ++i)
    if (columns[i] >= 0) written.push_back({i, targets[i], types[i]});
  auto rowErrors = [&](int64_t firstLine) __attribute__((noinline)) {
    TQZTextChunkEvent ev;
    ev.Kind = TQZTextChunkEvent::ekRowErrors;
    ev.Row = rows.RowCount;
    ev.Line = firstLine;
    ev.Message = errors;
    rows.Events.push_back(std::move(ev));
  };
  // (Inline: a row seldom has errors.)
  auto endRow = [&](int64_t firstLine) __attribute__((always_inline)) {
    if (!errors.empty()) [[unlikely]]
      rowErrors(firstLine);
    ++rows.RowCount;
  };
  auto after = [&](size_t e) -> size_t {
    if (e >= text.size()) return text.size();
    if (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') return e + 2;
    return e + 1;
  };
  size_t pos = std::min(rows.Begin, text.size());
  const size_t end = text.size();
  const size_t limit = rows.Limit;
  // Bytes that end before the data does: a row that reaches their end (or a CR at it, which
  // an LF may follow) is not known whole.
  const bool open = !rows.AtEnd;
  auto cut = [&](size_t e) { return open && (e >= end || (text[e] == '\r' && e + 1 >= end)); };
  // A row on one line is walked over its delimiters to its break in one pass, where single
  // delimiters split and neither the delimiter nor the qualifier is a line break or the other;
  // the delimiters of the first n fields are kept, and the qualified values among those fields.
  // A qualified value walked so opens a field, closes before a delimiter, the break or the end
  // of the text, and holds no line break; a row with any other qualifier (a value over lines or
  // unclosed, a qualifier inside an unqualified field or text behind a closing one) is read as
  // the line reader joins it.
  const bool walk = !f.MultipleDelimiters && d != '\n' && d != '\r' && q != '\n' && q != '\r' &&
                    (q == '\0' || q != d);
  TStructuralBytes bytes(text, d, q);
  // The row's delimiters from ends[1] on (PlainRow writes behind n of them); ends[0] is the
  // place before the row.
  std::vector<size_t> ends(1 + n + TStructuralBytes::kEndsSpare);
  size_t* const delimiters = ends.data() + 1;
  struct TQualified {
    size_t Field;  // its index among the row's fields
    size_t From;   // behind the opening qualifier
    size_t To;     // at the closing one
    bool Doubled;  // doubled qualifiers stand for one
  };
  std::vector<TQualified> qualifieds;
  auto isBreak = [&](size_t at) { return text[at] == '\n' || text[at] == '\r'; };
  // The walk of the row from rowStart: true with p at its break (or the end) when it holds
  // only what the walk reads; k: the kept delimiters.
  auto walkRow = [&](size_t rowStart, size_t& p, size_t& k) -> bool {
    k = 0;
    qualifieds.clear();
    size_t from = rowStart;
    // The stretches between qualified values from the masks, each qualified value over the
    // places of its bytes.
    while (!bytes.PlainRow(from, delimiters, n, k, p)) {
      // The qualifier: it opens a qualified value at a field's start only.
      if (p != rowStart && text[p - 1] != d) return false;
      const size_t valueFrom = p + 1;
      bool doubled = false;
      size_t c = bytes.Next();
      for (;;) {
        while (c < end && text[c] == d) c = bytes.Next();
        if (c >= end || isBreak(c)) return false;
        if (c + 1 < end && text[c + 1] == q) {
          doubled = true;
          bytes.Next();
          c = bytes.Next();
          continue;
        }
        break;
      }
      if (c + 1 < end && text[c + 1] != d && !isBreak(c + 1)) return false;
      if (k < n) qualifieds.push_back({k, valueFrom, c, doubled});
      from = c + 1;
    }
    return true;
  };
  while (pos < end && pos < limit) {
    if (setup.RowLimit >= 0 && rows.RowCount >= setup.RowLimit) break;
    if ((rows.RowCount & 1023) == 0 && setup.Stop && setup.Stop->load(std::memory_order_relaxed))
      break;
    const size_t rowStart = pos;
    errors.clear();
    size_t p = 0, kept = 0;
    if (walk && walkRow(rowStart, p, kept)) {
      if (cut(p)) {
        rows.Short = true;
        return;
      }
      pos = after(p);
      const int64_t firstLine = ++rows.Lines;
      sink.BeginRow();
      // Field i runs from behind delimiter i - 1 to delimiter i or the break; the fields
      // behind the row's last one are empty.
      if (qualifieds.empty() && kept + 1 >= n) {
        // Every field is there and none is qualified: field i from behind ends[i] (the place
        // before the row for the first) to ends[i + 1], the break behind the last one.
        ends[0] = rowStart - 1;  // (wraps for the text's first row: its start is 0)
        if (kept < n) delimiters[kept] = p;
        for (const TWritten& w : written) {
          const size_t start = ends[w.Index] + 1, stop = ends[w.Index + 1];
          convert(w.Index, w.Target, w.Type, std::string_view(text.data() + start, stop - start),
                  false);
        }
        endRow(firstLine);
        continue;
      }
      const TQualified* qualified = qualifieds.data();
      const TQualified* const lastQualified = qualified + qualifieds.size();
      for (const TWritten& w : written) {
        const size_t i = w.Index;
        while (qualified != lastQualified && qualified->Field < i) ++qualified;
        if (qualified != lastQualified && qualified->Field == i) {
          std::string_view value = text.substr(qualified->From, qualified->To - qualified->From);
          if (qualified->Doubled) {
            scratch.clear();
            for (size_t j = 0; j < value.size(); ++j) {
              scratch += value[j];
              if (value[j] == q) ++j;
            }
            value = scratch;
          }
          convert(i, w.Target, w.Type, value, true);
          continue;
        }
        const size_t start = i == 0 ? rowStart : i <= kept ? delimiters[i - 1] + 1 : p;
        const size_t stop = i < kept ? delimiters[i] : p;
        // (The places lie in the text: its view made without substr's bounds test.)
        convert(i, w.Target, w.Type, std::string_view(text.data() + start, stop - start), false);
      }
      endRow(firstLine);
      continue;
    }
    bool hasQualifier = false;
    size_t e = FindBreakAndQualifier(text, pos, q, hasQualifier);
    if (cut(e)) {
      rows.Short = true;
      return;
    }
    size_t next = after(e);
    const int64_t firstLine = ++rows.Lines;
    size_t textEnd = e;
    if (hasQualifier) {
      int64_t parity = QualifierParity(text.substr(rowStart, e - rowStart), q, d, 0);
      if ((parity & 1) != 0) {
        const int64_t start = rows.Lines;
        while ((parity & 1) != 0) {
          if (static_cast<int64_t>(textEnd - rowStart) > setup.MaxMultilineLength) {
            TQZTextChunkEvent ev;
            ev.Kind = TQZTextChunkEvent::ekMultilineTooLong;
            ev.Row = rows.RowCount;
            ev.Line = start;
            ev.LastLine = rows.Lines;
            rows.Events.push_back(std::move(ev));
            break;
          }
          if (next >= end && open) {
            rows.Short = true;
            return;
          }
          if (next >= end) {
            TQZTextChunkEvent ev;
            ev.Kind = TQZTextChunkEvent::ekMultilineNotClosed;
            ev.Row = rows.RowCount;
            ev.Line = start;
            rows.Events.push_back(std::move(ev));
            break;
          }
          const size_t lineStart = next;
          e = FindBreak(text, lineStart);
          if (cut(e)) {
            rows.Short = true;
            return;
          }
          next = after(e);
          ++rows.Lines;
          textEnd = e;
          parity = QualifierParity(text.substr(lineStart, e - lineStart), q, d, parity);
        }
      }
    }
    pos = next;
    const std::string_view row = text.substr(rowStart, textEnd - rowStart);
    sink.BeginRow();
    size_t fieldPos = 0;
    bool qualified = false;
    for (size_t i = 0; i < n; ++i) {
      const std::string_view field = NextFieldView(f, row, fieldPos, qualified, scratch);
      if (columns[i] >= 0) convert(i, targets[i], types[i], field, qualified);
    }
    endRow(firstLine);
  }
  // Bytes that end before the data does may be followed by more rows.
  rows.Short = open && pos >= end && pos < limit;
  rows.End = pos;
}

}  // namespace

void ParseTextChunk(const TQZTextChunkSetup& setup, TQZTextChunkRows& rows) {
  const std::string_view text = std::string_view(rows.Text).substr(0, rows.Size);
  const std::vector<int32_t>& columns = *setup.Columns;
  int32_t width = 0;
  for (int32_t column : columns)
    if (column >= 0) ++width;
  rows.Width = width;
  rows.Failures.assign(columns.size(), 0);
  rows.RowCount = 0;
  rows.Lines = 0;
  rows.Short = false;
  // The table's rows are made here, or the cells for the run to write.
  if (setup.RowLayout) {
    TRowSink sink(rows, setup, text.size());
    ParseRows(setup, rows, text, sink);
  } else {
    TCellSink sink(rows, text, width);
    ParseRows(setup, rows, text, sink);
  }
}

// ---------------------------------------------------------------------------------------
// Cutting

size_t TQZTextChunkSplitter::RowEnd(std::string_view data, size_t pos) {
  const size_t size = data.size();
  auto after = [&](size_t e) -> size_t {
    if (data[e] != '\r') return e + 1;
    if (e + 1 >= size) return std::string_view::npos;  // an LF may follow
    return data[e + 1] == '\n' ? e + 2 : e + 1;
  };
  size_t e = FindBreak(data, pos);
  if (e >= size) return std::string_view::npos;
  size_t next = after(e);
  if (next == std::string_view::npos) return next;
  if (!HasByte(data, pos, e, fQualifier)) return next;
  int64_t parity = QualifierParity(data.substr(pos, e - pos), fQualifier, fDelimiter, 0);
  while ((parity & 1) != 0) {
    if (static_cast<int64_t>(e - pos) > fMaxRaw) {
      Unsafe = true;
      return std::string_view::npos;
    }
    const size_t lineStart = next;
    e = FindBreak(data, lineStart);
    if (e >= size) return std::string_view::npos;
    next = after(e);
    if (next == std::string_view::npos) return next;
    parity = QualifierParity(data.substr(lineStart, e - lineStart), fQualifier, fDelimiter, parity);
  }
  return next;
}

size_t TQZTextChunkSplitter::FindCut(std::string_view data) {
  const char q = fQualifier, d = fDelimiter;
  if (q == '\0' || q == '\n' || q == '\r' || d == '\n' || d == '\r' || d == q)
    return FindCutByRows(data);
  // One walk over the fields that hold the qualifier, the stretches between them passed over
  // by memchr: outside a qualified value only the next qualifier matters (the line breaks
  // before it end rows); inside one the next qualifier ends it or, doubled, is text.
  const char* const base = data.data();
  const size_t size = data.size();
  constexpr size_t npos = std::string_view::npos;
  // The last CR or LF in [from, to), npos when none.
  auto lastBreak = [&](size_t from, size_t to) -> size_t {
    if (to <= from) return npos;
    const void* lf = memrchr(base + from, '\n', to - from);
    const void* cr = memrchr(base + from, '\r', to - from);
    const size_t a = lf ? static_cast<size_t>(static_cast<const char*>(lf) - base) : npos;
    const size_t b = cr ? static_cast<size_t>(static_cast<const char*>(cr) - base) : npos;
    if (a == npos) return b;
    if (b == npos) return a;
    return std::max(a, b);
  };
  // The first delimiter, CR or LF from pos (npos when none).
  auto fieldEnd = [&](size_t pos) -> size_t {
    for (; pos < size; ++pos) {
      const char ch = base[pos];
      if (ch == d || ch == '\n' || ch == '\r') return pos;
    }
    return npos;
  };
  size_t rowStart = 0;     // the last proven row start: the current row's
  size_t pos = 0;          // outside a qualified value from here
  bool fieldStart = true;  // pos starts a field (else it is a line break)
  // Outside a value again behind the field that ends at end (npos: not in the data); false
  // when the data ends first.
  auto leaveField = [&](size_t end) -> bool {
    if (end == npos) return false;
    fieldStart = base[end] == d;
    pos = fieldStart ? end + 1 : end;
    return true;
  };
  for (;;) {
    const void* found = std::memchr(base + pos, q, size - pos);
    if (!found) {
      // No qualifier left: every complete line break ends a row.
      size_t last = 0;
      if (const void* lf = memrchr(base + pos, '\n', size - pos))
        last = static_cast<size_t>(static_cast<const char*>(lf) - base) + 1;
      if (size - pos >= 2)
        if (const void* cr = memrchr(base + pos, '\r', size - pos - 1))
          last = std::max(last, static_cast<size_t>(static_cast<const char*>(cr) - base) + 1);
      return std::max(rowStart, last);
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - base);
    const size_t br = lastBreak(pos, at);
    if (br != npos) rowStart = br + 1;
    const bool opens =
        at == pos ? fieldStart : base[at - 1] == d || base[at - 1] == '\n' || base[at - 1] == '\r';
    if (!opens) {
      // A qualifier inside an unqualified field is text.
      if (!leaveField(fieldEnd(at + 1))) return rowStart;
      continue;
    }
    size_t from = at + 1;
    for (;;) {
      const void* next = std::memchr(base + from, q, size - from);
      const size_t close = next ? static_cast<size_t>(static_cast<const char*>(next) - base) : size;
      // The line breaks inside the value: a row that runs on past the limit ends the cutting
      // (a CR that ends the data is not a complete break yet).
      size_t last = lastBreak(from, close);
      if (last != npos && !next && last + 1 == size && base[last] == '\r')
        last = lastBreak(from, last);
      if (last != npos) {
        if (base[last] == '\n' && last > from && base[last - 1] == '\r') --last;
        if (static_cast<int64_t>(last - rowStart) > fMaxRaw) {
          Unsafe = true;
          return rowStart;
        }
      }
      if (!next || close + 1 >= size) return rowStart;
      if (base[close + 1] == q) {
        from = close + 2;
        continue;
      }
      // Closed: what stands before the next delimiter still belongs to the field.
      if (!leaveField(fieldEnd(close + 1))) return rowStart;
      break;
    }
  }
}

size_t TQZTextChunkSplitter::FindCutByRows(std::string_view data) {
  const size_t size = data.size();
  size_t pos = 0, cut = 0;
  while (pos < size && !Unsafe) {
    const void* found =
        fQualifier == '\0' ? nullptr : std::memchr(data.data() + pos, fQualifier, size - pos);
    if (!found) {
      // No qualifier left: every complete line break ends a row.
      size_t last = 0;
      if (const void* lf = memrchr(data.data() + pos, '\n', size - pos))
        last = static_cast<size_t>(static_cast<const char*>(lf) - data.data()) + 1;
      if (size - pos >= 2)
        if (const void* cr = memrchr(data.data() + pos, '\r', size - pos - 1))
          last =
              std::max(last, static_cast<size_t>(static_cast<const char*>(cr) - data.data()) + 1);
      return std::max(cut, last);
    }
    const size_t qpos = static_cast<size_t>(static_cast<const char*>(found) - data.data());
    // The lines before the qualifier's line are rows of their own.
    size_t lineStart = qpos;
    while (lineStart > pos && data[lineStart - 1] != '\n' && data[lineStart - 1] != '\r')
      --lineStart;
    if (lineStart > pos) cut = lineStart;
    const size_t end = RowEnd(data, lineStart);
    if (end == std::string_view::npos) return cut;
    cut = pos = end;
  }
  return cut;
}

}  // namespace qz
