#include "nodes/io/text_chunks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/date_text_reader.h"
#include "core/text/format.h"
#include "core/text/number_text.h"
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

// The fields of a row without the qualifier, one delimiter after the other, as NextFieldView
// reads them: the delimiters' places come 16 bytes at a time (text is the chunk the row lies in,
// so that every load stays inside it).
class TPlainFields {
 public:
  TPlainFields(std::string_view text, std::string_view row, char delimiter) noexcept
      : fText(text), fRow(row), fDelimiter(delimiter) {}
  std::string_view Next() noexcept {
    if (fPos >= fRow.size()) return {};
    const size_t end = NextDelimiter();
    const std::string_view field = fRow.substr(fPos, end - fPos);
    fPos = end + 1;
    return field;
  }

 private:
  // The first delimiter at or behind fPos, the row's size when none.
  size_t NextDelimiter() noexcept {
    const size_t size = fRow.size();
    for (;;) {
      while (fMask != 0) {
        const size_t at = fBlock + static_cast<size_t>(__builtin_ctz(fMask));
        fMask &= fMask - 1;
        if (at >= size) return size;
        if (at >= fPos) return at;
      }
      if (fLoaded && fBlock + 16 >= size) return size;
      const size_t from = fLoaded ? fBlock + 16 : fPos;
      fLoaded = true;
      fBlock = from;
      const char* p = fRow.data() + from;
#if defined(__SSE2__)
      if (p + 16 <= fText.data() + fText.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        fMask =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(fDelimiter))));
        continue;
      }
#endif
      fMask = 0;
      for (size_t i = 0; i < 16 && from + i < size; ++i)
        if (p[i] == fDelimiter) fMask |= 1u << i;
    }
  }
  std::string_view fText;
  std::string_view fRow;
  char fDelimiter;
  size_t fPos = 0;
  size_t fBlock = 0;
  uint32_t fMask = 0;
  bool fLoaded = false;
};

// A field of 1 to 18 decimal digits after an optional minus sign: its value, as
// TryStrToInt64 reads it (no overflow is possible); false for any other field.
bool PlainDigits(std::string_view field, int64_t& value) noexcept {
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

// A field of an optional sign, digits and, behind the separator, more digits, of 19 digits at
// most whose value without the separator is at most 2^53 and that has at most 22 digits behind
// it: its value, that number divided by the power of ten, which is exactly representable, as
// is the number, so that the one division rounds as TryStrToFloatFmt's reading does (to the
// nearest double); false for any other field (TryStrToFloatFmt reads those).
bool PlainDecimal(std::string_view field, char separator, double& value) noexcept {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const size_t n = field.size();
  size_t i = 0;
  const bool negative = n > 0 && field[0] == '-';
  if (n > 0 && (field[0] == '-' || field[0] == '+')) ++i;
  uint64_t m = 0;
  int digits = 0;
  auto run = [&]() noexcept {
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
  const double v = static_cast<double>(m) / kPowers[fraction];
  value = negative ? -v : v;
  return true;
}

// The answers of IsBooleanText for the few short texts a Boolean column holds, remembered
// within a chunk (the answer depends on the text and the format alone).
class TBooleanTexts {
 public:
  bool Read(const TQZTextFormat& f, std::string_view text, bool& value) {
    for (int k = 0; k < fCount; ++k) {
      const TSeen& s = fSeen[k];
      if (s.Length == text.size() && std::memcmp(s.Text, text.data(), text.size()) == 0) {
        value = s.Value;
        return s.Ok;
      }
    }
    const bool ok = IsBooleanText(f, text, &value);
    if (fCount < kCount && text.size() <= sizeof(TSeen::Text)) {
      TSeen& s = fSeen[fCount++];
      std::memcpy(s.Text, text.data(), text.size());
      s.Length = static_cast<uint8_t>(text.size());
      s.Ok = ok;
      s.Value = value;
    }
    return ok;
  }

 private:
  static constexpr int kCount = 4;
  struct TSeen {
    char Text[16];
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

void ParseTextChunk(const TQZTextChunkSetup& setup, TQZTextChunkRows& rows) {
  const TQZTextFormat& f = *setup.Format;
  const std::vector<int32_t>& columns = *setup.Columns;
  const std::vector<TQZDataType>& types = *setup.Types;
  const std::string_view text = std::string_view(rows.Text).substr(0, rows.Size);
  const char q = f.Qualifier;
  const size_t n = columns.size();
  int32_t width = 0;
  for (int32_t column : columns)
    if (column >= 0) ++width;
  rows.Width = width;
  rows.Failures.assign(n, 0);
  rows.RowCount = 0;
  rows.Lines = 0;
  rows.Short = false;
  // The table's rows are made here, or the cells for the run to write.
  std::optional<TQZRowBatchWriter> tuples;
  if (setup.RowLayout) {
    tuples.emplace(rows.Batch, *setup.RowLayout);
    // About one row per 40 bytes to begin with.
    rows.Batch.Rows.reserve(text.size() / 40 + 16);
  } else {
    rows.Cells.reserve(static_cast<size_t>(width) * (text.size() / 40 + 16));
  }
  std::string scratch, errors;
  const TQZDateTimeTextReader dates(f.Format());
  TBooleanTexts booleans;
  // A separator that is no digit or sign: plain decimals are read straight.
  const char separator = f.Format().DecimalSeparator;
  const bool plainDecimals =
      !(separator >= '0' && separator <= '9') && separator != '+' && separator != '-';
  Variant converted;  // holds the text of a converted string while a cell shows it
  const bool nullIsText = !f.ValueNull.empty();
  // A cell's text is a view while it goes straight into a row, else it has to last.
  auto store = [&](TQZTextCell& cell, std::string_view value) {
    cell.Kind = TQZTextCell::ckString;
    cell.Length = static_cast<uint32_t>(value.size());
    if (value.empty() || tuples ||
        (value.data() >= text.data() && value.data() + value.size() <= text.data() + text.size())) {
      cell.Text = value.data();
    } else {
      rows.Extra.emplace_back(value);
      cell.Text = rows.Extra.back().data();
    }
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
  while (pos < end && pos < limit) {
    if (setup.RowLimit >= 0 && rows.RowCount >= setup.RowLimit) break;
    if ((rows.RowCount & 1023) == 0 && setup.Stop && setup.Stop->load(std::memory_order_relaxed))
      break;
    // The logical row as the line reader joins it.
    const size_t rowStart = pos;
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
      int64_t parity = QualifierParity(text.substr(rowStart, e - rowStart), q, f.Delimiter, 0);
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
          parity = QualifierParity(text.substr(lineStart, e - lineStart), q, f.Delimiter, parity);
        }
      }
    }
    pos = next;
    const std::string_view row = text.substr(rowStart, textEnd - rowStart);
    // The row's fields, converted as the row step converts them.
    TQZTextCell* cells = nullptr;
    if (tuples) {
      tuples->Begin();
      for (const auto& fixed : setup.Fixed) {
        if (fixed.Type == dtDateTime)
          tuples->SetReal(fixed.Column, fixed.Real);
        else
          tuples->SetString(fixed.Column, fixed.Text);
      }
      if (setup.KeyColumn >= 0) tuples->Present(setup.KeyColumn);
    } else {
      const size_t base = rows.Cells.size();
      rows.Cells.resize(base + static_cast<size_t>(width));
      cells = rows.Cells.data() + base;
    }
    errors.clear();
    size_t fieldPos = 0;
    bool qualified = false;
    int32_t k = 0;
    // A row without the qualifier splits at every delimiter.
    const bool plain = !hasQualifier && !f.MultipleDelimiters;
    TPlainFields plainFields(text, row, f.Delimiter);
    for (size_t i = 0; i < n; ++i) {
      const std::string_view field =
          plain ? plainFields.Next() : NextFieldView(f, row, fieldPos, qualified, scratch);
      if (columns[i] < 0) continue;
      TQZTextCell one;
      TQZTextCell& cell = tuples ? one : cells[k++];
      const TQZDataType type = types[i];
      const bool isNull = nullIsText && field == f.ValueNull;
      bool failed = false;
      switch (type) {
        case dtString:
          if (!field.empty() && !isNull)
            store(cell, field);
          else if (field.empty() && nullIsText)
            store(cell, std::string_view());
          break;
        case dtInteger: {
          if (field.empty() || isNull) break;
          int64_t v = 0;
          if (PlainDigits(field, v) || TryStrToInt64(field, v)) {
            cell.Kind = TQZTextCell::ckInteger;
            cell.Integer = v;
          } else {
            failed = true;
          }
          break;
        }
        case dtFloat: {
          if (field.empty() || isNull) break;
          double v = 0;
          if ((plainDecimals && PlainDecimal(field, separator, v)) ||
              TryStrToFloatFmt(field, v, &f.Format())) {
            if (!std::isnan(v)) {
              cell.Kind = TQZTextCell::ckFloat;
              cell.Real = v;
            }
          } else {
            failed = true;
          }
          break;
        }
        case dtBoolean: {
          // As ConvertFieldValue converts it, without the Variant between.
          if (field.empty() || isNull) break;
          bool v = false;
          if (booleans.Read(f, field, v)) {
            cell.Kind = TQZTextCell::ckBoolean;
            cell.Integer = v ? 1 : 0;
          } else {
            failed = true;
          }
          break;
        }
        case dtDateTime: {
          if (field.empty() || isNull) break;
          TDateTime v = 0;
          if (IsDateTimeText(f, field, false, &v, &dates)) {
            cell.Kind = TQZTextCell::ckDateTime;
            cell.Real = v;
          } else {
            failed = true;
          }
          break;
        }
        default: {
          converted = ConvertFieldValue(f, type, field, qualified, failed);
          const Variant& v = converted;
          switch (v.ValueType()) {
            case varBoolean:
              cell.Kind = TQZTextCell::ckBoolean;
              cell.Integer = v.RawBoolean() ? 1 : 0;
              break;
            case varInt64:
              cell.Kind = TQZTextCell::ckInteger;
              cell.Integer = v.RawInt64();
              break;
            case varDouble:
              cell.Kind = TQZTextCell::ckFloat;
              cell.Real = v.RawDouble();
              break;
            case varDate:
              cell.Kind = TQZTextCell::ckDateTime;
              cell.Real = v.RawDouble();
              break;
            case varString:
              if (v.RawString() == field)
                store(cell, field);
              else
                store(cell, v.RawString());
              break;
            default:
              break;
          }
          break;
        }
      }
      if (tuples) {
        const int32_t column = columns[i];
        switch (cell.Kind) {
          case TQZTextCell::ckString:
            tuples->SetString(column, cell.View());
            break;
          case TQZTextCell::ckInteger:
            tuples->SetInteger(column, cell.Integer);
            break;
          case TQZTextCell::ckFloat:
          case TQZTextCell::ckDateTime:
            tuples->SetReal(column, cell.Real);
            break;
          case TQZTextCell::ckBoolean:
            tuples->SetBoolean(column, cell.Integer != 0);
            break;
          default:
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
    }
    if (!errors.empty()) {
      TQZTextChunkEvent ev;
      ev.Kind = TQZTextChunkEvent::ekRowErrors;
      ev.Row = rows.RowCount;
      ev.Line = firstLine;
      ev.Message = errors;
      rows.Events.push_back(std::move(ev));
    }
    ++rows.RowCount;
  }
  rows.End = pos;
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
