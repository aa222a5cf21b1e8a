#include "nodes/io/text_export_rows.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/collation.h"
#include "core/text/number_text.h"
#include "core/text/strutils.h"
#include "core/threads/thread_pool.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "core/values/value_convert.h"
#include "data/table/column_readers.h"
#include "nodes/io/text_stream.h"

namespace qz {

namespace {

int64_t Utf8Chars(std::string_view text) noexcept {
  int64_t n = 0;
  for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

bool RightAligned(TQZDataType type) noexcept {
  return type == dtDateTime || type == dtFloat || type == dtInteger;
}

// A column as the blocks read it: in batches through its reader (strings, integers, reals,
// dates), cell by cell through its reader (Booleans, Variants), or through the table's cells
// (any other type, a column whose reader is not of the column's type, and every column of a
// table without readers). The table's cells are read on the calling thread only: before a
// block goes to the pool, and for a block formatted again after a failure.
struct TBlockColumn {
  enum TRead : uint8_t {
    rdCells,
    rdStrings,
    rdIntegers,
    rdFloats,
    rdDateTimes,
    rdBooleans,
    rdVariants
  };
  int32_t Index = 0;
  TQZDataType Type = dtNone;
  TRead Read = rdCells;
  Ref<IQZValuesReader> Reader;
};

// One column's values in a block.
struct TColumnBatch {
  std::vector<std::string_view> Texts;
  std::vector<int64_t> Integers;
  std::vector<double> Reals;
  std::vector<uint8_t> Nulls;
  TQZStringBatchStore Store;
  // The texts of a column read through the table's cells, one after the other, and where
  // each ends.
  std::string Cells;
  std::vector<size_t> CellEnds;
};

// A block's text, grown without clearing what it adds.
class TTextBuffer {
 public:
  size_t Size() const noexcept { return fSize; }
  const char* Data() const noexcept { return fData.get(); }
  void Clear() noexcept { fSize = 0; }
  void Truncate(size_t size) noexcept { fSize = size; }
  // Room for n more characters at the end.
  char* Reserve(size_t n) {
    if (fCapacity - fSize < n) {
      const size_t capacity = std::max({fCapacity * 2, fSize + n, size_t{4096}});
      std::unique_ptr<char[]> data(new char[capacity]);
      if (fSize > 0) std::memcpy(data.get(), fData.get(), fSize);
      fData = std::move(data);
      fCapacity = capacity;
    }
    return fData.get() + fSize;
  }
  void Advance(size_t n) noexcept { fSize += n; }
  void Append(const char* p, size_t n) {
    if (n == 0) return;
    std::memcpy(Reserve(n), p, n);
    fSize += n;
  }

 private:
  std::unique_ptr<char[]> fData;
  size_t fSize = 0;
  size_t fCapacity = 0;
};

struct TBlock {
  int64_t First = 0;
  int64_t Count = 0;
  // Rows formatted: Count, or the rows before the one whose error Error holds.
  int64_t Done = 0;
  std::exception_ptr Error;
  // A read or the formatting failed off the calling thread: the block is formatted again cell
  // by cell on the calling thread.
  bool Failed = false;
  TTextBuffer Text;
  // The text in the code page, when the block converts it itself.
  TTextBuffer Bytes;
  // The lengths of the writer calls that made Text (for code pages whose conversion the
  // writer makes piece by piece).
  std::vector<uint32_t> Pieces;
  // The widest text of each column (the fixed-width measuring pass).
  std::vector<int64_t> Widths;
  std::vector<TColumnBatch> Batches;
  std::string Scratch;

  void Reset(int64_t first, int64_t count) {
    First = first;
    Count = count;
    Done = 0;
    Error = nullptr;
    Failed = false;
    Text.Clear();
    Bytes.Clear();
    Pieces.clear();
  }
};

// The characters that make a text qualified (delimited: the qualifier and the delimiter; fixed
// width: the space; both: CR and LF), looked for 16 bytes at a time; for the UTF-16 code pages a
// text holding none of them is still asked whether it holds one of their further line breaks.
class TQualifyScan {
 public:
  TQualifyScan(const TQZTextExportSettings& s, uint16_t codePage) : fCodePage(codePage) {
    fQualifier = s.TextQualifier;
    if (fQualifier == '\0') return;
    fFirst = s.FormatType == ftDelimited ? fQualifier : ' ';
    fSecond = s.FormatType == ftDelimited ? s.DelimiterChar : ' ';
    fMoreBreaks = TQZCustomTextStreamReader::ContainsLineBreak("\v", codePage);
  }
  char Qualifier() const noexcept { return fQualifier; }
  bool Needed(std::string_view text) const noexcept {
    if (fQualifier == '\0') return false;
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(fFirst), second = _mm_set1_epi8(fSecond);
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, first), _mm_cmpeq_epi8(v, second)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
      if (_mm_movemask_epi8(hits) != 0) return true;
    }
#endif
    bool hit = false;
    for (; i < n; ++i) {
      const char c = p[i];
      hit |= (c == fFirst) | (c == fSecond) | (c == '\r') | (c == '\n');
    }
    if (hit) return true;
    return fMoreBreaks && TQZCustomTextStreamReader::ContainsLineBreak(text, fCodePage);
  }

 private:
  char fQualifier = '\0';
  char fFirst = '\0', fSecond = '\0';
  bool fMoreBreaks = false;
  uint16_t fCodePage;
};

// The code page's conversion of the blocks' text. The writer converts what it holds each time
// it hands its buffer on, and a buffer holds whole writer calls; every call of a line is the
// text of a cell or ASCII (a delimiter, spaces, a line break), so a stateless conversion of a
// block's text cut anywhere before an ASCII byte gives the writer's bytes. Those code pages
// are converted in the blocks, on their threads (each with its own converters). The stateful
// ones (a shift state that every conversion ends) and a delimiter outside ASCII leave the
// conversion to the writer, which is then given the calls of the lines again.
class TBlockEncoding {
 public:
  TBlockEncoding(const TQZTextExportSettings& s, uint16_t codePage) : fCodePage(codePage) {
    if (codePage == 65001) return;
    const bool asciiDelimiter =
        s.FormatType == ftFixed || (static_cast<uint8_t>(s.DelimiterChar) & 0x80) == 0;
    fInBlocks = asciiDelimiter && Stateless(codePage);
    fPieces = !fInBlocks;
    if (!fInBlocks) return;
    fAsciiCompatible = codePage != 1200 && codePage != 1201 && CodePageIsAsciiCompatible(codePage);
    fMaxCharSize = codePage == 1200 ? 2 : CodePageMaxCharSize(codePage);
  }

  // The blocks convert their text themselves.
  bool InBlocks() const noexcept { return fInBlocks; }
  // The writer converts, given the calls of the lines again.
  bool RecordsPieces() const noexcept { return fPieces; }

  // The text converted, appended to bytes.
  void Convert(const TTextBuffer& text, TTextBuffer& bytes) const {
    const char* p = text.Data();
    const size_t n = text.Size();
    for (size_t at = 0; at < n;) {
      size_t end = std::min(n, at + kChunk);
      // A cut before an ASCII byte; past a run of kChunk bytes without one, before a byte that
      // is no sequence's continuation (a lead byte, or a continuation byte without a lead
      // byte in the three before it).
      while (end < n && (static_cast<uint8_t>(p[end]) & 0x80) != 0 && end - at < 2 * kChunk) ++end;
      if (end < n) {
        auto continuation = [&](size_t i) { return (static_cast<uint8_t>(p[i]) & 0xC0) == 0x80; };
        size_t cut = end;
        while (cut + 3 > end && cut > at + 1 && continuation(cut)) --cut;
        if (!continuation(cut)) end = cut;
      }
      ConvertPiece(std::string_view(p + at, end - at), bytes);
      at = end;
    }
  }

 private:
  static constexpr size_t kChunk = size_t{1} << 16;

  static bool Stateless(uint16_t codePage) {
    switch (codePage) {
      case 1200:
      case 1201:
      case 932:
      case 936:
      case 949:
      case 950:
      case 54936:
        return true;
      default:
        // One byte a character: no shift state.
        return CodePageMaxCharSize(codePage) == 1;
    }
  }

  // As the writer converts what it holds.
  void ConvertPiece(std::string_view text, TTextBuffer& bytes) const {
    if (fAsciiCompatible &&
        std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; })) {
      bytes.Append(text.data(), text.size());
      return;
    }
    const std::u16string wide = Utf8ToUtf16(text);
    if (fCodePage == 1200) {
      char* out = bytes.Reserve(wide.size() * 2);
      for (size_t i = 0; i < wide.size(); ++i) {
        out[2 * i] = static_cast<char>(wide[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(wide[i] >> 8);
      }
      bytes.Advance(wide.size() * 2);
      return;
    }
    const auto capacity = static_cast<int32_t>(
        (static_cast<int64_t>(fMaxCharSize) * wide.size() + 1023) / 1024 * 1024);
    const int32_t written =
        CodePageFromUtf16(fCodePage, bytes.Reserve(static_cast<size_t>(capacity)), capacity,
                          wide.data(), static_cast<int32_t>(wide.size()));
    if (written > 0) bytes.Advance(static_cast<size_t>(written));
  }

  uint16_t fCodePage;
  bool fInBlocks = false;
  bool fPieces = false;
  bool fAsciiCompatible = false;
  int32_t fMaxCharSize = 1;
};

// Formats blocks of rows, the export's one formatting of its values; shared by the blocks of
// one run (every member is read only).
class TBlockFormatter {
 public:
  TBlockFormatter(IQZDataSource* source, const TQZTextExportSettings& s,
                  const TQZLocaleSettings& locale, uint16_t codePage,
                  std::vector<TBlockColumn> columns, const std::vector<int64_t>& widths)
      : fSource(source),
        fSettings(s),
        fFormat(locale.FormatSettings),
        fDates(locale.FormatSettings),
        fColumns(std::move(columns)),
        fWidths(widths),
        fScan(s, codePage),
        fEncoding(s, codePage),
        fFixed(s.FormatType == ftFixed),
        fTrue(BoolToStr(true, &locale)),
        fFalse(BoolToStr(false, &locale)),
        fLineBreak(s.LineEnding == leLF ? std::string_view("\n") : std::string_view("\r\n")) {
    for (size_t k = 0; k < fColumns.size(); ++k) {
      if (fColumns[k].Read == TBlockColumn::rdStrings) fStringColumns.push_back(k);
      if (fColumns[k].Read == TBlockColumn::rdCells) fCellColumns.push_back(k);
    }
  }

  const TBlockEncoding& Encoding() const noexcept { return fEncoding; }
  // Some column is read through the table's cells (on the calling thread).
  bool ReadsCells() const noexcept { return !fCellColumns.empty(); }

  // The text as written: between qualifiers, with every qualifier doubled, where needed.
  std::string Qualify(std::string_view text) const {
    std::string scratch;
    Qualified(text, scratch, true);
    return scratch;
  }

  // The header line in the block (the texts as written).
  void Header(TBlock& b, const std::vector<std::string>& texts) const {
    for (size_t k = 0; k < texts.size(); ++k) Put(b, k, texts[k]);
    Put(b, fLineBreak);
    Encode(b);
  }

  // On the calling thread before the block is measured or formatted: the columns read through
  // the table's cells. A failure leaves the block to be formatted again cell by cell.
  void Prepare(TBlock& b) const {
    if (fCellColumns.empty()) return;
    b.Batches.resize(fColumns.size());
    try {
      for (size_t k : fCellColumns) {
        TColumnBatch& batch = b.Batches[k];
        batch.Cells.clear();
        batch.CellEnds.clear();
        char number[kFloatTextCapacity];
        for (int64_t i = 0; i < b.Count; ++i) {
          const std::string_view text =
              CellText(b.First + i, fColumns[k].Index, fColumns[k].Type, number, b.Scratch);
          batch.Cells.append(text);
          batch.CellEnds.push_back(batch.Cells.size());
        }
      }
    } catch (...) {
      b.Failed = true;
    }
  }

  // The widest text of each column among the block's rows.
  void Measure(TBlock& b) const {
    b.Widths.assign(fColumns.size(), 0);
    try {
      Read(b);
      char number[kFloatTextCapacity];
      for (int64_t i = 0; i < b.Count; ++i)
        for (size_t k = 0; k < fColumns.size(); ++k)
          b.Widths[k] = std::max(b.Widths[k], Utf8Chars(Text(b, k, i, number)));
      b.Done = b.Count;
    } catch (...) {
      b.Failed = true;
    }
  }

  // The block's lines (in the code page, when the blocks convert it).
  void Format(TBlock& b) const {
    try {
      Read(b);
      char number[kFloatTextCapacity];
      for (int64_t i = 0; i < b.Count; ++i) {
        Prefetch(b, i + kPrefetchRows);
        const auto j = static_cast<size_t>(i);
        for (size_t k = 0; k < fColumns.size(); ++k) {
          const TColumnBatch& batch = b.Batches[k];
          if (!fFixed && fColumns[k].Read == TBlockColumn::rdStrings && !batch.Nulls[j])
            PutString(b, k, batch.Texts[j]);
          else
            Put(b, k, Text(b, k, i, number));
        }
        Put(b, fLineBreak);
      }
      b.Done = b.Count;
      Encode(b);
    } catch (...) {
      b.Failed = true;
    }
  }

  // On the calling thread, for a block that failed: the widths of count of its rows from its
  // row from again, cell by cell through the table, up to the first failing cell, whose error
  // the block then holds; Done counts the rows measured.
  void MeasureByCells(TBlock& b, int64_t from, int64_t count) const {
    b.Widths.assign(fColumns.size(), 0);
    std::vector<int64_t> row(fColumns.size(), 0);
    char number[kFloatTextCapacity];
    for (b.Done = 0; b.Done < count; ++b.Done) {
      try {
        for (size_t k = 0; k < fColumns.size(); ++k)
          row[k] = Utf8Chars(CellText(b.First + from + b.Done, fColumns[k].Index, fColumns[k].Type,
                                      number, b.Scratch));
      } catch (...) {
        b.Error = std::current_exception();
        return;
      }
      for (size_t k = 0; k < fColumns.size(); ++k) b.Widths[k] = std::max(b.Widths[k], row[k]);
    }
  }

  // On the calling thread, for a block that failed: the lines of count of its rows from its
  // row from again, cell by cell through the table; the rows before the first failing one are
  // kept (Done counts them) and its error the block then holds.
  void FormatByCells(TBlock& b, int64_t from, int64_t count) const {
    b.Text.Clear();
    b.Bytes.Clear();
    b.Pieces.clear();
    char number[kFloatTextCapacity];
    for (b.Done = 0; b.Done < count; ++b.Done) {
      const size_t text = b.Text.Size(), pieces = b.Pieces.size();
      try {
        for (size_t k = 0; k < fColumns.size(); ++k)
          Put(b, k,
              CellText(b.First + from + b.Done, fColumns[k].Index, fColumns[k].Type, number,
                       b.Scratch));
        Put(b, fLineBreak);
      } catch (...) {
        b.Text.Truncate(text);
        b.Pieces.resize(pieces);
        b.Error = std::current_exception();
        break;
      }
    }
    Encode(b);
  }

 private:
  void Encode(TBlock& b) const {
    if (fEncoding.InBlocks()) fEncoding.Convert(b.Text, b.Bytes);
  }

  // The batch reads of the block's columns.
  void Read(TBlock& b) const {
    b.Batches.resize(fColumns.size());
    const auto n = static_cast<size_t>(b.Count);
    for (size_t k = 0; k < fColumns.size(); ++k) {
      const TBlockColumn& c = fColumns[k];
      TColumnBatch& batch = b.Batches[k];
      switch (c.Read) {
        case TBlockColumn::rdStrings:
          batch.Nulls.resize(n);
          batch.Texts.resize(n);
          batch.Store.clear();
          ReadStringBatch(*c.Reader, b.First, batch.Texts, batch.Store, batch.Nulls);
          break;
        case TBlockColumn::rdIntegers:
          batch.Nulls.resize(n);
          batch.Integers.resize(n);
          ReadIntegerBatch(*c.Reader, b.First, batch.Integers, batch.Nulls);
          break;
        case TBlockColumn::rdFloats:
          batch.Nulls.resize(n);
          batch.Reals.resize(n);
          ReadFloatBatch(*c.Reader, b.First, batch.Reals, batch.Nulls);
          break;
        case TBlockColumn::rdDateTimes:
          batch.Nulls.resize(n);
          batch.Reals.resize(n);
          ReadDateTimeBatch(*c.Reader, b.First, batch.Reals, batch.Nulls);
          break;
        default:
          break;
      }
    }
  }

  // The texts of the string columns a few rows ahead are asked for from memory while the rows
  // before them are formatted (they lie apart from the rows, mostly outside the caches).
  static constexpr int64_t kPrefetchRows = 12;
  void Prefetch(TBlock& b, int64_t i) const noexcept {
    if (i >= b.Count) return;
    for (size_t k : fStringColumns)
      __builtin_prefetch(b.Batches[k].Texts[static_cast<size_t>(i)].data());
  }

  // The texts of the values (number: room for a number's text; scratch: for a text made).
  std::string_view IntegerText(int64_t value, char* number) const noexcept {
    return {number, static_cast<size_t>(
                        std::to_chars(number, number + kFloatTextCapacity, value).ptr - number)};
  }
  std::string_view FloatText(double value, char* number) const noexcept {
    return {number,
            static_cast<size_t>(FloatToText(number, value, fFormat.DecimalSeparator) - number)};
  }
  std::string_view DateTimeText(double value, std::string& scratch) const {
    return fDates.Text(value, scratch);
  }
  std::string_view BooleanText(bool value) const noexcept { return value ? fTrue : fFalse; }
  std::string_view VariantText(const Variant& v, char* number, std::string& scratch) const {
    if (v.IsNullOrEmpty()) return fSettings.ValueNull;
    const TQZDataType t = VarTypeToDataType(v.ValueType());
    switch (t) {
      case dtBoolean:
        return BooleanText(v.RawBoolean());
      case dtDateTime:
        return DateTimeText(v.RawDouble(), scratch);
      case dtFloat:
        return FloatText(v.RawDouble(), number);
      case dtInteger:
        return IntegerText(v.RawInt64(), number);
      default: {
        const std::string text = VarToStrByTypeDefault(v, t);
        return Qualified(text, scratch, true);
      }
    }
  }

  // The text of a cell read through the table (on the calling thread only).
  std::string_view CellText(int64_t row, int32_t column, TQZDataType type, char* number,
                            std::string& scratch) const {
    if (fSource->IsNull(row, column)) return fSettings.ValueNull;
    switch (type) {
      case dtBoolean:
        return BooleanText(fSource->AsBoolean(row, column));
      case dtDateTime:
        return DateTimeText(fSource->AsDateTime(row, column), scratch);
      case dtFloat:
        return FloatText(fSource->AsFloat(row, column), number);
      case dtInteger:
        return IntegerText(fSource->AsInteger(row, column), number);
      case dtString: {
        const std::string text = fSource->AsString(row, column);
        return Qualified(text, scratch, true);
      }
      default:
        return VariantText(fSource->AsVariant(row, column), number, scratch);
    }
  }

  // The text of the block's row i in column k (number: room for a number's text).
  std::string_view Text(TBlock& b, size_t k, int64_t i, char* number) const {
    const TBlockColumn& c = fColumns[k];
    TColumnBatch& batch = b.Batches[k];
    const auto j = static_cast<size_t>(i);
    const int64_t row = b.First + i;
    // A cell the batch read flags is null only when its reader says so (as the table's cells
    // say it): a read that answers false on a cell that is not null (a failed conversion)
    // writes what the table's cell reads give then, 0, NaN or the empty text.
    switch (c.Read) {
      case TBlockColumn::rdStrings:
        if (batch.Nulls[j]) {
          if (c.Reader->IsNull(row)) return fSettings.ValueNull;
          return Qualified(std::string_view(), b.Scratch);
        }
        return Qualified(batch.Texts[j], b.Scratch);
      case TBlockColumn::rdIntegers:
        if (batch.Nulls[j]) {
          if (c.Reader->IsNull(row)) return fSettings.ValueNull;
          batch.Integers[j] = 0;
        }
        return IntegerText(batch.Integers[j], number);
      case TBlockColumn::rdFloats:
        if (batch.Nulls[j]) {
          if (c.Reader->IsNull(row)) return fSettings.ValueNull;
          batch.Reals[j] = kNullFloat;
        }
        return FloatText(batch.Reals[j], number);
      case TBlockColumn::rdDateTimes:
        if (batch.Nulls[j]) {
          if (c.Reader->IsNull(row)) return fSettings.ValueNull;
          batch.Reals[j] = kNullFloat;
        }
        return DateTimeText(batch.Reals[j], b.Scratch);
      case TBlockColumn::rdBooleans: {
        if (c.Reader->IsNull(row)) return fSettings.ValueNull;
        bool value = false;
        return BooleanText(c.Reader->GetValueAsBoolean(row, value) && value);
      }
      case TBlockColumn::rdVariants:
        if (c.Reader->IsNull(row)) return fSettings.ValueNull;
        return VariantText(c.Reader->AsVariant(row), number, b.Scratch);
      case TBlockColumn::rdCells:
        break;
    }
    const size_t from = j == 0 ? 0 : batch.CellEnds[j - 1];
    return std::string_view(batch.Cells).substr(from, batch.CellEnds[j] - from);
  }

  // The text as written: between qualifiers, with every qualifier doubled, where needed
  // (always in scratch when copy is set: the text given does not outlive the call).
  std::string_view Qualified(std::string_view text, std::string& scratch, bool copy = false) const {
    if (!fScan.Needed(text)) {
      if (!copy) return text;
      scratch.assign(text);
      return scratch;
    }
    scratch.resize(QualifiedRoom(text));
    scratch.resize(WriteQualified(text, scratch.data()));
    return scratch;
  }

  // The room a text needs between qualifiers with every qualifier doubled, at most.
  static size_t QualifiedRoom(std::string_view text) noexcept { return 2 * text.size() + 2; }
  // The text between qualifiers with every qualifier doubled, at out (QualifiedRoom(text)
  // bytes); its length.
  size_t WriteQualified(std::string_view text, char* out) const noexcept {
    const char q = fScan.Qualifier();
    char* at = out;
    *at++ = q;
    for (size_t from = 0;;) {
      const size_t found = text.find(q, from);
      const size_t end = found == std::string_view::npos ? text.size() : found + 1;
      std::memcpy(at, text.data() + from, end - from);
      at += end - from;
      if (found == std::string_view::npos) break;
      *at++ = q;
      from = end;
    }
    *at++ = q;
    return static_cast<size_t>(at - out);
  }

  // A string column's text, delimited: qualified where needed straight into the block.
  void PutString(TBlock& b, size_t k, std::string_view text) const {
    if (k > 0) Put(b, std::string_view(&fSettings.DelimiterChar, 1));
    if (!fScan.Needed(text)) {
      Put(b, text);
      return;
    }
    const size_t n = WriteQualified(text, b.Text.Reserve(QualifiedRoom(text)));
    b.Text.Advance(n);
    AddPiece(b, n);
  }

  // The text of column k with what goes before it: the delimiter or, for fixed width, the
  // space and the padding on its side; each piece as one writer call.
  void Put(TBlock& b, size_t k, std::string_view text) const {
    if (k > 0) Put(b, std::string_view(fFixed ? " " : &fSettings.DelimiterChar, 1));
    if (!fFixed) {
      Put(b, text);
      return;
    }
    const int64_t pad = std::max<int64_t>(fWidths[k] - Utf8Chars(text), 0);
    if (RightAligned(fColumns[k].Type)) {
      PutSpaces(b, pad);
      Put(b, text);
    } else {
      Put(b, text);
      PutSpaces(b, pad);
    }
  }
  void Put(TBlock& b, std::string_view text) const {
    const size_t n = text.size();
    if (n == 0) return;
    char* at = b.Text.Reserve(std::max<size_t>(n, 16));
    if (n <= 16) {
      // Two overlapping 8-byte moves, or bytes one by one below 8 (the room is there).
      if (n >= 8) {
        std::memcpy(at, text.data(), 8);
        std::memcpy(at + n - 8, text.data() + n - 8, 8);
      } else {
        for (size_t i = 0; i < n; ++i) at[i] = text[i];
      }
    } else {
      std::memcpy(at, text.data(), n);
    }
    b.Text.Advance(n);
    AddPiece(b, n);
  }
  void PutSpaces(TBlock& b, int64_t n) const {
    if (n <= 0) return;
    const auto count = static_cast<size_t>(n);
    std::memset(b.Text.Reserve(count), ' ', count);
    b.Text.Advance(count);
    AddPiece(b, count);
  }
  void AddPiece(TBlock& b, size_t n) const {
    if (!fEncoding.RecordsPieces()) return;
    // A writer call takes at most 2^31 - 1 characters.
    for (; n > 0x7FFFFFFF; n -= 0x7FFFFFFF) b.Pieces.push_back(0x7FFFFFFF);
    b.Pieces.push_back(static_cast<uint32_t>(n));
  }

  IQZDataSource* fSource;
  const TQZTextExportSettings& fSettings;
  const TQZFormatSettings& fFormat;
  TQZDateTimeTextWriter fDates;
  std::vector<TBlockColumn> fColumns;
  std::vector<size_t> fStringColumns;
  std::vector<size_t> fCellColumns;
  const std::vector<int64_t>& fWidths;
  TQualifyScan fScan;
  TBlockEncoding fEncoding;
  bool fFixed;
  std::string fTrue, fFalse;
  std::string_view fLineBreak;
};

// Runs the blocks of rows in row order: on the process pool, at most threads + 2 at once, each
// handed to the calling thread in row order (every block still running is waited for on the
// way out); or, with one thread, each block on the calling thread as it comes.
// A block that failed on the pool, again on the calling thread cell by cell (by
// again(block, from, count)) in slices of at most kTextExportStepRows rows, each handed on
// (hand(block), false to stop) before the next: the process steps, and a cancel is seen, that
// often there as well.
template <class Again, class Hand>
bool ByCellsInSlices(TBlock& b, const Again& again, const Hand& hand) {
  for (int64_t from = 0; from < b.Count; from += kTextExportStepRows) {
    again(b, from, std::min(kTextExportStepRows, b.Count - from));
    if (!hand(b)) return false;
    if (b.Error) break;
  }
  return true;
}

class TBlockRun {
 public:
  TBlockRun(int64_t rows, int64_t blockRows, size_t threads, bool helping)
      : fRows(rows),
        fBlockRows(blockRows),
        fThreads(threads),
        fMaxFlight(threads + 2),
        fHelping(helping) {}
  TBlockRun(const TBlockRun&) = delete;
  TBlockRun& operator=(const TBlockRun&) = delete;
  ~TBlockRun() { Drain(); }

  // prepare(block) here before work(block) runs (on the pool or here, unless the block failed
  // in prepare); consume(block) here in row order, false to stop.
  template <class Prepare, class Work, class Consume>
  bool Run(const Prepare& prepare, const Work& work, const Consume& consume) {
    if (fThreads <= 1) {
      TBlock b;
      for (int64_t next = 0; next < fRows; next += b.Count) {
        b.Reset(next, std::min(fBlockRows, fRows - next));
        prepare(b);
        if (!b.Failed) work(b);
        if (!consume(b)) return false;
      }
      return true;
    }
    TQZThreadPool* pool = TQZThreadPool::GetGlobal();
    int64_t next = 0;
    bool going = true;
    try {
      while (going && (next < fRows || !fFlight.empty())) {
        while (next < fRows && fFlight.size() < fMaxFlight) {
          std::unique_ptr<TBlock> block;
          if (fSpare.empty()) {
            block = std::make_unique<TBlock>();
          } else {
            block = std::move(fSpare.back());
            fSpare.pop_back();
          }
          block->Reset(next, std::min(fBlockRows, fRows - next));
          next += block->Count;
          prepare(*block);
          TFlight f{std::move(block), nullptr, nullptr, false};
          if (!f.Block->Failed) {
            // Whoever takes the block first formats it; a task that finds it taken touches
            // nothing but the flag (its block may be reused by then).
            f.Taken = std::make_shared<std::atomic<bool>>(false);
            TBlock* b = f.Block.get();
            const std::atomic<bool>* stop = &fStop;
            f.Item = pool->QueueExecutable([b, &work, stop, taken = f.Taken] {
              if (taken->exchange(true)) return;
              if (!stop->load(std::memory_order_relaxed)) work(*b);
            });
          }
          fFlight.push_back(std::move(f));
        }
        if (fHelping) Help(work);
        TFlight f = std::move(fFlight.front());
        fFlight.pop_front();
        if (f.Item && !f.Mine) f.Item->WaitForAndRaise(kWaitInfinite);
        going = consume(*f.Block);
        fSpare.push_back(std::move(f.Block));
      }
    } catch (...) {
      Drain();
      throw;
    }
    Drain();
    return going;
  }

 private:
  struct TFlight {
    std::unique_ptr<TBlock> Block;
    Ref<IQZWorkItem> Item;
    std::shared_ptr<std::atomic<bool>> Taken;
    bool Mine;  // formatted on the calling thread
  };
  bool Take(TFlight& f) noexcept {
    if (!f.Item || f.Mine || f.Taken->exchange(true)) return false;
    f.Mine = true;
    return true;
  }
  // The oldest block here when no pool thread has begun it (a busy machine's pool threads
  // start late); one a pool thread formats is waited for, so that a pool that keeps up leaves
  // the calling thread to write.
  template <class Work>
  void Help(const Work& work) {
    TFlight& front = fFlight.front();
    if (front.Item && !front.Item->get_Finished() && Take(front)) work(*front.Block);
  }
  void Drain() noexcept {
    fStop.store(true);
    for (TFlight& f : fFlight)
      if (f.Item && !f.Mine && f.Taken->exchange(true)) f.Item->WaitFor(kWaitInfinite);
    fFlight.clear();
  }

  int64_t fRows;
  int64_t fBlockRows;
  size_t fThreads;
  size_t fMaxFlight;
  bool fHelping;
  std::atomic<bool> fStop{false};
  std::deque<TFlight> fFlight;
  std::vector<std::unique_ptr<TBlock>> fSpare;
};

// The columns as the blocks read them: through their readers, or all through the table's
// cells (answering false) when the table is not open for reading only or a column hands out
// no reader.
bool BlockColumns(IQZDataSource* source, const std::vector<TQZDataType>& types,
                  std::vector<TBlockColumn>& columns) {
  columns.clear();
  for (size_t k = 0; k < types.size(); ++k) {
    TBlockColumn c;
    c.Index = static_cast<int32_t>(k);
    c.Type = types[k];
    columns.push_back(std::move(c));
  }
  if (source->get_State() != dssActive) return false;
  std::vector<Ref<IQZValuesReader>> readers(types.size());
  for (size_t k = 0; k < types.size(); ++k) {
    try {
      source->GetColumnReader(static_cast<int32_t>(k), readers[k]);
    } catch (...) {
      return false;  // a table without readers: all through its cells
    }
  }
  for (size_t k = 0; k < types.size(); ++k) {
    TBlockColumn& c = columns[k];
    Ref<IQZValuesReader>& reader = readers[k];
    if (!reader || reader->get_DataType() != c.Type) continue;
    switch (c.Type) {
      case dtString:
        c.Read = TBlockColumn::rdStrings;
        break;
      case dtInteger:
        c.Read = TBlockColumn::rdIntegers;
        break;
      case dtFloat:
        c.Read = TBlockColumn::rdFloats;
        break;
      case dtDateTime:
        c.Read = TBlockColumn::rdDateTimes;
        break;
      case dtBoolean:
        c.Read = TBlockColumn::rdBooleans;
        break;
      case dtVariant:
        c.Read = TBlockColumn::rdVariants;
        break;
      default:
        break;
    }
    if (c.Read != TBlockColumn::rdCells) c.Reader = std::move(reader);
  }
  return true;
}

// Rows to a block: BlockRows when given, else about kTextExportBlockCells cells and at least
// four blocks a thread, never fewer than 256 rows.
int64_t BlockRowsOf(const TQZTextExportRoad& road, int64_t rows, size_t columns, size_t threads) {
  if (road.BlockRows > 0) return road.BlockRows;
  const int64_t byCells = std::max<int64_t>(
      256, kTextExportBlockCells / std::max<int64_t>(1, static_cast<int64_t>(columns)));
  const int64_t byThreads = rows / static_cast<int64_t>(threads * 4);
  return std::clamp<int64_t>(byThreads, 256, byCells);
}

}  // namespace

bool WriteTextRows(IQZDataSource* source, TQZPlainStream& stream, const TQZTextExportSettings& s,
                   const TQZLocaleSettings& locale, uint16_t codePage, bool bom,
                   IQZProgressTrackerProcess* process, int64_t rowLimit,
                   const TQZTextExportRoad& road) {
  Ref<IQZColumnInfos> infos = source->get_ColumnDefs();
  std::vector<TQZDataType> types;
  std::vector<std::string> headers;
  const int32_t count = infos ? infos->get_Count() : 0;
  for (int32_t c = 0; c < count; ++c) {
    Ref<IQZColumnInfo> info = infos->ColumnInfoAt(c);
    types.push_back(info->get_DataType());
    headers.push_back(s.CaptionType == ctUseColumnNames ? info->get_Name()
                                                        : info->get_DisplayName());
  }
  const size_t columns = types.size();
  int64_t rows = source->get_RowCount();
  if (rowLimit >= 0 && rowLimit < rows) rows = rowLimit;
  const bool header = s.CaptionType != ctNoCaption;
  const bool fixed = s.FormatType == ftFixed;

  // The road: blocks on the pool when there are threads, rows for two blocks (or blocks asked
  // for) and readers; else the blocks one after the other on the calling thread.
  auto threads = static_cast<size_t>(
      road.Threads > 0 ? road.Threads
                       : std::clamp<int64_t>(std::min(TQZThreadPool::GetGlobal()->ProcessorCount(),
                                                      rows / kTextExportThreadRows),
                                             1, kTextExportThreads));
  int64_t blockRows = BlockRowsOf(road, rows, columns, threads);
  std::vector<TBlockColumn> blockColumns;
  const bool readers = BlockColumns(source, types, blockColumns);
  if (!(readers && threads > 1 && columns > 0 && (road.Threads > 1 || rows >= 2 * blockRows)))
    threads = 1;
  std::vector<int64_t> widths(columns, 0);
  const TBlockFormatter formatter(source, s, locale, codePage, std::move(blockColumns), widths);
  for (std::string& h : headers) h = formatter.Qualify(h);
  if (threads == 1 || formatter.ReadsCells()) blockRows = std::min(blockRows, kTextExportStepRows);

  Ref<IQZProgressTrackerProcess> widthProcess, writeProcess;
  if (process) {
    if (fixed) {
      process->CreateChildProcess(widthProcess, "Column width calculating", 0, nullptr);
      process->CreateChildProcess(writeProcess, "Writing data to file", 0, nullptr);
    } else {
      writeProcess = Ref<IQZProgressTrackerProcess>(process);
    }
  }
  auto prepare = [&](TBlock& b) { formatter.Prepare(b); };
  if (fixed) {
    if (widthProcess) widthProcess->StartProcess(rows * static_cast<int64_t>(columns));
    for (size_t k = 0; k < columns; ++k)
      if (header) widths[k] = Utf8Chars(headers[k]);
    TBlockRun run(rows, blockRows, threads, road.Helping);
    auto measured = [&](TBlock& b) {
      for (size_t k = 0; k < columns; ++k) widths[k] = std::max(widths[k], b.Widths[k]);
      if (widthProcess &&
          !widthProcess->Step(static_cast<int32_t>(b.Done * static_cast<int64_t>(columns))))
        return false;
      if (b.Error) std::rethrow_exception(b.Error);
      return true;
    };
    auto measureAgain = [&](TBlock& b, int64_t from, int64_t count) {
      formatter.MeasureByCells(b, from, count);
    };
    const bool going = run.Run(
        prepare, [&](TBlock& b) { formatter.Measure(b); },
        [&](TBlock& b) {
          return b.Failed ? ByCellsInSlices(b, measureAgain, measured) : measured(b);
        });
    if (!going) return false;
    if (widthProcess) widthProcess->Complete({});
  }
  TQZTextStreamWriter writer(&stream, codePage, 1024);
  writer.SetWriteBOM(bom);
  // The bytes the blocks converted go out as they are, once the writer has handed on what it
  // holds (the byte-order mark).
  TQZTextStreamWriter bytes(&stream, 65001, 0);
  const TBlockEncoding& encoding = formatter.Encoding();
  auto write = [&](const TBlock& b) {
    const bool converted = encoding.InBlocks();
    const TTextBuffer& text = converted ? b.Bytes : b.Text;
    const char* p = text.Data();
    if (converted) writer.Flush();
    if (encoding.RecordsPieces()) {
      // The writer's calls again, so that it converts the same pieces as they were written.
      for (uint32_t n : b.Pieces) {
        writer.WriteBuffer(p, static_cast<int32_t>(n));
        p += n;
      }
      return;
    }
    TQZTextStreamWriter& out = converted ? bytes : writer;
    for (size_t left = text.Size(); left > 0;) {
      const size_t n = std::min<size_t>(left, size_t{1} << 30);
      out.WriteBuffer(p, static_cast<int32_t>(n));
      p += n;
      left -= n;
    }
  };
  if (header) {
    TBlock b;
    formatter.Header(b, headers);
    write(b);
  }
  if (writeProcess) writeProcess->StartProcess(rows);
  // A row that fails to read raises its error after the rows before it are written, whole and
  // once.
  TBlockRun run(rows, blockRows, threads, road.Helping);
  auto written = [&](TBlock& b) {
    write(b);
    if (writeProcess && !writeProcess->Step(static_cast<int32_t>(b.Done))) return false;
    if (b.Error) std::rethrow_exception(b.Error);
    return true;
  };
  auto formatAgain = [&](TBlock& b, int64_t from, int64_t count) {
    formatter.FormatByCells(b, from, count);
  };
  bool going = false;
  try {
    going = run.Run(
        prepare, [&](TBlock& b) { formatter.Format(b); },
        [&](TBlock& b) {
          return b.Failed ? ByCellsInSlices(b, formatAgain, written) : written(b);
        });
  } catch (...) {
    try {
      writer.Flush();
    } catch (...) {
      // the read's error is the one raised
    }
    throw;
  }
  if (!going) return false;
  writer.Flush();
  if (writeProcess && writeProcess.get() != process) writeProcess->Complete({});
  return true;
}

}  // namespace qz
