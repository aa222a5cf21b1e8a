#include "nodes/io/text_chunks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool HasByte(std::string_view text, size_t from, size_t to, char ch) noexcept {
  return to > from && std::memchr(text.data() + from, ch, to - from) != nullptr;
}

// Row images as the table reads them back: the tuple (values at the layout's offsets, a set
// bit of the null bytes for a null), then the string payloads (length, bytes, to 4 bytes),
// their offsets in the string slots. A text that an earlier row of the chunk holds in the same
// column is written as a reference back to that row (the form the table reads for a repeated
// value): the rows then share one string instead of a copy each, as long as the column's texts
// repeat often enough to pay for the look-up.
class TImageWriter {
 public:
  explicit TImageWriter(const TQZNativeRowLayout& layout, std::vector<uint8_t>& out)
      : fLayout(layout), fOut(out), fTuple((layout.TupleSize + 3) & ~3) {}
  void Begin() {
    ++fRow;
    fStart = fOut.size();
    fOut.resize(fStart + static_cast<size_t>(fTuple), 0);
    if (fLayout.NullsSize > 0)
      std::memset(fOut.data() + fStart + fLayout.NullsOffset, 0xFF,
                  static_cast<size_t>(fLayout.NullsSize));
  }
  void Present(int32_t column) {
    fOut[fStart + static_cast<size_t>(fLayout.NullsOffset + (column >> 3))] &=
        static_cast<uint8_t>(~(1u << (column & 7)));
  }
  template <class T>
  void Put(int32_t column, T value) {
    Present(column);
    std::memcpy(fOut.data() + fStart + static_cast<size_t>(fLayout.Offsets[column]), &value,
                sizeof value);
  }
  void PutBoolean(int32_t column, bool value) {
    Present(column);
    fOut[fStart + static_cast<size_t>(fLayout.Offsets[column])] = value ? 1 : 0;
  }
  void PutString(int32_t column, std::string_view value) {
    Present(column);
    if (value.empty()) return;
    uint8_t* slot = fOut.data() + fStart + static_cast<size_t>(fLayout.Offsets[column]);
    TSeen* seen = nullptr;
    if (TColumnTexts& texts = Texts(column); texts.Looking) {
      const uint64_t hash = HashBytes(value.data(), value.size());
      seen = &texts.Seen[hash & (kSeen - 1)];
      ++texts.Looks;
      if (seen->Row >= 0 && seen->Hash == hash && seen->Size == value.size() &&
          std::memcmp(fOut.data() + seen->At + 4, value.data(), value.size()) == 0) {
        ++texts.Hits;
        const int64_t back = seen->Row - fRow;
        std::memcpy(slot, &back, 8);
        return;
      }
      // A column of texts that seldom repeat is no longer looked up in this chunk.
      if (texts.Looks == kTrialLooks && texts.Hits * 4 < texts.Looks) texts.Looking = false;
      seen->Hash = hash;
    }
    const auto offset = static_cast<int64_t>(fOut.size() - fStart);
    const auto length = static_cast<int32_t>(value.size());
    const size_t at = fOut.size();
    fOut.resize(at + ((4 + value.size() + 3) & ~size_t{3}), 0);
    std::memcpy(fOut.data() + at, &length, 4);
    std::memcpy(fOut.data() + at + 4, value.data(), value.size());
    std::memcpy(fOut.data() + fStart + static_cast<size_t>(fLayout.Offsets[column]), &offset, 8);
    if (seen) {
      seen->Row = fRow;
      seen->At = at;
      seen->Size = value.size();
    }
  }

 private:
  static constexpr size_t kSeen = 256;          // texts remembered per column
  static constexpr int64_t kTrialLooks = 4096;  // look-ups before a column may be given up
  struct TSeen {
    int64_t Row = -1;  // the chunk's row that holds the text's payload
    size_t At = 0;     // the payload's place in the images
    size_t Size = 0;
    uint64_t Hash = 0;
  };
  struct TColumnTexts {
    bool Looking = true;
    int64_t Looks = 0;
    int64_t Hits = 0;
    std::vector<TSeen> Seen = std::vector<TSeen>(kSeen);
  };
  TColumnTexts& Texts(int32_t column) {
    const auto c = static_cast<size_t>(column);
    if (c >= fTexts.size()) fTexts.resize(c + 1);
    if (!fTexts[c]) fTexts[c] = std::make_unique<TColumnTexts>();
    return *fTexts[c];
  }
  const TQZNativeRowLayout& fLayout;
  std::vector<uint8_t>& fOut;
  int64_t fTuple;
  size_t fStart = 0;
  int64_t fRow = -1;  // the row begun last, counted in the chunk
  std::vector<std::unique_ptr<TColumnTexts>> fTexts;
};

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
  const std::string_view text = rows.Text;
  const char q = f.Qualifier;
  const size_t n = columns.size();
  int32_t width = 0;
  for (int32_t column : columns)
    if (column >= 0) ++width;
  rows.Width = width;
  rows.Failures.assign(n, 0);
  rows.RowCount = 0;
  rows.Lines = 0;
  const bool images = setup.Layout != nullptr;
  TQZTextCell imageCells[64];
  std::vector<TQZTextCell> wideCells;
  static const TQZNativeRowLayout kNoLayout;
  TImageWriter image(setup.Layout ? *setup.Layout : kNoLayout, rows.Images);
  std::vector<int32_t> written;  // the table column of each written definition
  for (int32_t column : columns)
    if (column >= 0) written.push_back(column);
  if (images) {
    rows.Images.reserve(text.size() + text.size() / 2);
    if (width > 64) wideCells.resize(static_cast<size_t>(width));
  } else {
    // About one row per 40 bytes to begin with.
    rows.Cells.reserve(static_cast<size_t>(width) * (text.size() / 40 + 16));
  }
  std::string scratch, errors;
  const bool nullIsText = !f.ValueNull.empty();
  auto store = [&](TQZTextCell& cell, std::string_view value) {
    cell.Kind = TQZTextCell::ckString;
    cell.Length = static_cast<uint32_t>(value.size());
    if (value.empty() ||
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
  size_t pos = 0;
  const size_t end = text.size();
  while (pos < end) {
    if (setup.RowLimit >= 0 && rows.RowCount >= setup.RowLimit) break;
    if ((rows.RowCount & 1023) == 0 && setup.Stop && setup.Stop->load(std::memory_order_relaxed))
      break;
    // The logical row as the line reader joins it.
    const size_t rowStart = pos;
    bool hasQualifier = false;
    size_t e = FindBreakAndQualifier(text, pos, q, hasQualifier);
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
    TQZTextCell* cells;
    if (images) {
      cells = width > 64 ? wideCells.data() : imageCells;
      for (int32_t k = 0; k < width; ++k) cells[k] = TQZTextCell();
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
      TQZTextCell& cell = cells[k++];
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
          if (TryStrToInt64(field, v)) {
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
          if (TryStrToFloatFmt(field, v, &f.Format())) {
            if (!std::isnan(v)) {
              cell.Kind = TQZTextCell::ckFloat;
              cell.Real = v;
            }
          } else {
            failed = true;
          }
          break;
        }
        default: {
          const Variant v = ConvertFieldValue(f, type, field, qualified, failed);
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
      if (failed) {
        ++rows.Failures[i];
        const std::string fmt = "Failed to convert \"%1:s\" value in \"%0:s\" column to " +
                                std::string(ConversionTarget(type));
        const TVarRec args[] = {TVarRec((*setup.Captions)[i]), TVarRec(field)};
        errors += "\r\n";
        errors += Format(fmt, std::span<const TVarRec>(args));
      }
    }
    if (images) {
      image.Begin();
      for (const auto& fixed : setup.Fixed) {
        if (fixed.Type == dtDateTime)
          image.Put(fixed.Column, fixed.Real);
        else
          image.PutString(fixed.Column, fixed.Text);
      }
      if (setup.KeyColumn >= 0) image.Put(setup.KeyColumn, int64_t{0});
      for (int32_t k = 0; k < width; ++k) {
        const TQZTextCell& cell = cells[k];
        const int32_t column = written[static_cast<size_t>(k)];
        switch (cell.Kind) {
          case TQZTextCell::ckString:
            image.PutString(column, cell.View());
            break;
          case TQZTextCell::ckInteger:
            image.Put(column, cell.Integer);
            break;
          case TQZTextCell::ckFloat:
          case TQZTextCell::ckDateTime:
            image.Put(column, cell.Real);
            break;
          case TQZTextCell::ckBoolean:
            image.PutBoolean(column, cell.Integer != 0);
            break;
          default:
            break;
        }
      }
      rows.Ends.push_back(static_cast<int64_t>(rows.Images.size()));
      rows.Extra.clear();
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
