#include "nodes/io/text_export_rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/number_text.h"
#include "core/threads/thread_pool.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "core/values/value_convert.h"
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

// The texts of one table's cells as the export writes them, read cell by cell from the table.
class TCellTexts {
 public:
  TCellTexts(IQZDataSource* source, const TQZTextExportSettings& s, const TQZLocaleSettings& locale,
             uint16_t codePage)
      : fSource(source), fSettings(s), fLocale(locale), fCodePage(codePage) {}

  std::string Qualify(std::string text) const {
    const char q = fSettings.TextQualifier;
    if (q == '\0') return text;
    bool needed = TQZCustomTextStreamReader::ContainsLineBreak(text, fCodePage);
    if (fSettings.FormatType == ftDelimited)
      needed = needed || text.find(q) != std::string::npos ||
               text.find(fSettings.DelimiterChar) != std::string::npos;
    else
      needed = needed || text.find(' ') != std::string::npos;
    if (!needed) return text;
    std::string out(1, q);
    for (char c : text) {
      out.push_back(c);
      if (c == q) out.push_back(q);
    }
    out.push_back(q);
    return out;
  }

  std::string Cell(int64_t row, int32_t column, TQZDataType type) const {
    const TQZFormatSettings& fs = fLocale.FormatSettings;
    if (fSource->IsNull(row, column)) return fSettings.ValueNull;
    switch (type) {
      case dtBoolean:
        return BoolToStr(fSource->AsBoolean(row, column), &fLocale);
      case dtDateTime:
        return DateTimeToStr(fSource->AsDateTime(row, column), &fs);
      case dtFloat:
        return FloatToStr(fSource->AsFloat(row, column), &fs);
      case dtInteger:
        return IntToStr(fSource->AsInteger(row, column));
      case dtString:
        return Qualify(fSource->AsString(row, column));
      default: {
        const Variant v = fSource->AsVariant(row, column);
        if (v.IsNullOrEmpty()) return fSettings.ValueNull;
        const TQZDataType t = VarTypeToDataType(v.ValueType());
        switch (t) {
          case dtBoolean:
            return BoolToStr(v.RawBoolean(), &fLocale);
          case dtDateTime:
            return DateTimeToStr(v.RawDouble(), &fs);
          case dtFloat:
            return FloatToStr(v.RawDouble(), &fs);
          case dtInteger:
            return IntToStr(v.RawInt64());
          default:
            return Qualify(VarToStrByTypeDefault(v, t));
        }
      }
    }
  }

 private:
  IQZDataSource* fSource;
  const TQZTextExportSettings& fSettings;
  const TQZLocaleSettings& fLocale;
  uint16_t fCodePage;
};

// ---------------------------------------------------------------------------------------
// The blocks road.

// A column as the blocks read it: in batches through its reader (strings, integers, reals),
// cell by cell through its reader (dates, Booleans), or cell by cell through the table (any
// other type, and a column whose reader is not of the column's type).
struct TBlockColumn {
  enum TRead : uint8_t { rdCells, rdStrings, rdIntegers, rdFloats, rdDateTimes, rdBooleans };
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
  TTextBuffer Text;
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
    Text.Clear();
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

// Formats blocks of rows; shared by the blocks of one run (every member is read only).
class TBlockFormatter {
 public:
  TBlockFormatter(IQZDataSource* source, const TQZTextExportSettings& s,
                  const TQZLocaleSettings& locale, uint16_t codePage,
                  std::vector<TBlockColumn> columns, const std::vector<int64_t>& widths)
      : fCells(source, s, locale, codePage),
        fSettings(s),
        fFormat(locale.FormatSettings),
        fColumns(std::move(columns)),
        fWidths(widths),
        fScan(s, codePage),
        fFixed(s.FormatType == ftFixed),
        fPieces(codePage != 65001),
        fTrue(BoolToStr(true, &locale)),
        fFalse(BoolToStr(false, &locale)),
        fLineBreak(s.LineEnding == leLF ? std::string_view("\n") : std::string_view("\r\n")) {
    for (size_t k = 0; k < fColumns.size(); ++k)
      if (fColumns[k].Read == TBlockColumn::rdStrings) fStringColumns.push_back(k);
  }

  bool RecordsPieces() const noexcept { return fPieces; }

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
      // Cell by cell, as the rows road reads them: the first failing cell raises its error.
      b.Widths.assign(fColumns.size(), 0);
      for (b.Done = 0; b.Done < b.Count; ++b.Done) {
        std::vector<int64_t> row(fColumns.size(), 0);
        try {
          for (size_t k = 0; k < fColumns.size(); ++k)
            row[k] = Utf8Chars(fCells.Cell(b.First + b.Done, fColumns[k].Index, fColumns[k].Type));
        } catch (...) {
          b.Error = std::current_exception();
          return;
        }
        for (size_t k = 0; k < fColumns.size(); ++k) b.Widths[k] = std::max(b.Widths[k], row[k]);
      }
    }
  }

  // The block's lines.
  void Format(TBlock& b) const {
    try {
      Read(b);
      char number[kFloatTextCapacity];
      for (int64_t i = 0; i < b.Count; ++i) {
        Prefetch(b, i + kPrefetchRows);
        for (size_t k = 0; k < fColumns.size(); ++k) Put(b, k, Text(b, k, i, number));
        Put(b, fLineBreak);
      }
      b.Done = b.Count;
    } catch (...) {
      // Cell by cell, as the rows road reads them: the rows before the first failing one are
      // written, then its error is raised.
      b.Text.Clear();
      b.Pieces.clear();
      for (b.Done = 0; b.Done < b.Count; ++b.Done) {
        const size_t text = b.Text.Size(), pieces = b.Pieces.size();
        try {
          for (size_t k = 0; k < fColumns.size(); ++k)
            Put(b, k, fCells.Cell(b.First + b.Done, fColumns[k].Index, fColumns[k].Type));
          Put(b, fLineBreak);
        } catch (...) {
          b.Text.Truncate(text);
          b.Pieces.resize(pieces);
          b.Error = std::current_exception();
          return;
        }
      }
    }
  }

 private:
  // The batch reads of the block's columns.
  void Read(TBlock& b) const {
    b.Batches.resize(fColumns.size());
    const auto n = static_cast<size_t>(b.Count);
    for (size_t k = 0; k < fColumns.size(); ++k) {
      const TBlockColumn& c = fColumns[k];
      TColumnBatch& batch = b.Batches[k];
      batch.Nulls.resize(n);
      switch (c.Read) {
        case TBlockColumn::rdStrings:
          batch.Texts.resize(n);
          batch.Store.clear();
          ReadStringBatch(*c.Reader, b.First, batch.Texts, batch.Store, batch.Nulls);
          break;
        case TBlockColumn::rdIntegers:
          batch.Integers.resize(n);
          ReadIntegerBatch(*c.Reader, b.First, batch.Integers, batch.Nulls);
          break;
        case TBlockColumn::rdFloats:
          batch.Reals.resize(n);
          ReadFloatBatch(*c.Reader, b.First, batch.Reals, batch.Nulls);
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

  // The text of the block's row i in column k (number: room for a number's text).
  std::string_view Text(TBlock& b, size_t k, int64_t i, char* number) const {
    const TBlockColumn& c = fColumns[k];
    TColumnBatch& batch = b.Batches[k];
    const auto j = static_cast<size_t>(i);
    const int64_t row = b.First + i;
    // A cell the batch read flags is null only when its reader says so (as row after row asks
    // the table): a read that answers false on a cell that is not null (a failed conversion)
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
        return {number,
                static_cast<size_t>(
                    std::to_chars(number, number + kFloatTextCapacity, batch.Integers[j]).ptr -
                    number)};
      case TBlockColumn::rdFloats:
        if (batch.Nulls[j]) {
          if (c.Reader->IsNull(row)) return fSettings.ValueNull;
          batch.Reals[j] = kNullFloat;
        }
        return {number,
                static_cast<size_t>(FloatToText(number, batch.Reals[j], fFormat.DecimalSeparator) -
                                    number)};
      case TBlockColumn::rdDateTimes: {
        if (c.Reader->IsNull(row)) return fSettings.ValueNull;
        double value = 0;
        if (!c.Reader->GetValueAsDateTime(row, value)) value = kNullFloat;
        b.Scratch.clear();
        AppendDateTimeText(b.Scratch, value, fFormat);
        return b.Scratch;
      }
      case TBlockColumn::rdBooleans: {
        if (c.Reader->IsNull(row)) return fSettings.ValueNull;
        bool value = false;
        return c.Reader->GetValueAsBoolean(row, value) && value ? fTrue : fFalse;
      }
      case TBlockColumn::rdCells:
        break;
    }
    b.Scratch = fCells.Cell(row, c.Index, c.Type);
    return b.Scratch;
  }

  // The text as written: between qualifiers, with every qualifier doubled, where needed.
  std::string_view Qualified(std::string_view text, std::string& scratch) const {
    if (!fScan.Needed(text)) return text;
    const char q = fScan.Qualifier();
    scratch.clear();
    scratch.push_back(q);
    for (size_t from = 0;;) {
      const size_t at = text.find(q, from);
      if (at == std::string_view::npos) {
        scratch.append(text.substr(from));
        break;
      }
      scratch.append(text.substr(from, at + 1 - from));
      scratch.push_back(q);
      from = at + 1;
    }
    scratch.push_back(q);
    return scratch;
  }

  // The text of column k with what goes before it: the delimiter or, for fixed width, the
  // space and the padding on its side; each piece as the rows road's writer calls take it.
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
    if (!fPieces) return;
    // A writer call takes at most 2^31 - 1 characters.
    for (; n > 0x7FFFFFFF; n -= 0x7FFFFFFF) b.Pieces.push_back(0x7FFFFFFF);
    b.Pieces.push_back(static_cast<uint32_t>(n));
  }

  TCellTexts fCells;
  const TQZTextExportSettings& fSettings;
  const TQZFormatSettings& fFormat;
  std::vector<TBlockColumn> fColumns;
  std::vector<size_t> fStringColumns;
  const std::vector<int64_t>& fWidths;
  TQualifyScan fScan;
  bool fFixed;
  bool fPieces;
  std::string fTrue, fFalse;
  std::string_view fLineBreak;
};

// Runs the blocks of rows on the process pool, at most threads + 2 at once, and hands them to
// the calling thread in row order; every block still running is waited for on the way out.
class TBlockRun {
 public:
  TBlockRun(int64_t rows, int64_t blockRows, size_t threads)
      : fRows(rows), fBlockRows(blockRows), fMaxFlight(threads + 2) {}
  TBlockRun(const TBlockRun&) = delete;
  TBlockRun& operator=(const TBlockRun&) = delete;
  ~TBlockRun() { Drain(); }

  // work(block) on the pool for every block; consume(block) here in row order, false to stop.
  template <class Work, class Consume>
  bool Run(const Work& work, const Consume& consume) {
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
          TBlock* b = block.get();
          const std::atomic<bool>* stop = &fStop;
          Ref<IQZWorkItem> item = pool->QueueExecutable([b, &work, stop] {
            if (!stop->load(std::memory_order_relaxed)) work(*b);
          });
          fFlight.push_back(TFlight{std::move(block), std::move(item)});
        }
        TFlight f = std::move(fFlight.front());
        fFlight.pop_front();
        f.Item->WaitForAndRaise(kWaitInfinite);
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
  };
  void Drain() noexcept {
    fStop.store(true);
    for (TFlight& f : fFlight)
      if (f.Item) f.Item->WaitFor(kWaitInfinite);
    fFlight.clear();
  }

  int64_t fRows;
  int64_t fBlockRows;
  size_t fMaxFlight;
  std::atomic<bool> fStop{false};
  std::deque<TFlight> fFlight;
  std::vector<std::unique_ptr<TBlock>> fSpare;
};

// The columns as the blocks read them; false when the table is not open for reading only or a
// column hands out no reader (the table is then read row after row on the calling thread).
bool BlockColumns(IQZDataSource* source, const std::vector<TQZDataType>& types,
                  std::vector<TBlockColumn>& columns) {
  if (source->get_State() != dssActive) return false;
  columns.clear();
  for (size_t k = 0; k < types.size(); ++k) {
    TBlockColumn c;
    c.Index = static_cast<int32_t>(k);
    c.Type = types[k];
    Ref<IQZValuesReader> reader;
    try {
      source->GetColumnReader(c.Index, reader);
    } catch (...) {
      return false;  // a table without readers: row after row on the calling thread
    }
    if (reader && reader->get_DataType() == c.Type) {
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
        default:
          break;
      }
      if (c.Read != TBlockColumn::rdCells) c.Reader = std::move(reader);
    }
    columns.push_back(std::move(c));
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
  std::vector<int32_t> columns;
  std::vector<TQZDataType> types;
  std::vector<std::string> headers;
  const int32_t count = infos ? infos->get_Count() : 0;
  for (int32_t c = 0; c < count; ++c) {
    Ref<IQZColumnInfo> info = infos->ColumnInfoAt(c);
    columns.push_back(c);
    types.push_back(info->get_DataType());
    headers.push_back(s.CaptionType == ctUseColumnNames ? info->get_Name()
                                                        : info->get_DisplayName());
  }
  int64_t rows = source->get_RowCount();
  if (rowLimit >= 0 && rowLimit < rows) rows = rowLimit;
  const TCellTexts texts(source, s, locale, codePage);
  for (std::string& h : headers) h = texts.Qualify(h);
  const bool header = s.CaptionType != ctNoCaption;
  const bool fixed = s.FormatType == ftFixed;

  // The road: blocks on the pool when there are threads, rows for two blocks (or blocks asked
  // for) and readers.
  const auto threads = static_cast<size_t>(
      road.Threads > 0 ? road.Threads
                       : std::clamp<int64_t>(TQZThreadPool::GetGlobal()->ProcessorCount(), 1,
                                             kTextExportThreads));
  const int64_t blockRows = BlockRowsOf(road, rows, columns.size(), threads);
  std::vector<TBlockColumn> blockColumns;
  const bool blocks = threads > 1 && !columns.empty() &&
                      (road.Threads > 1 || rows >= 2 * blockRows) &&
                      BlockColumns(source, types, blockColumns);
  std::vector<int64_t> widths(columns.size(), 0);
  std::unique_ptr<TBlockFormatter> formatter;
  if (blocks)
    formatter = std::make_unique<TBlockFormatter>(source, s, locale, codePage,
                                                  std::move(blockColumns), widths);

  Ref<IQZProgressTrackerProcess> widthProcess, writeProcess;
  if (process) {
    if (fixed) {
      process->CreateChildProcess(widthProcess, "Column width calculating", 0, nullptr);
      process->CreateChildProcess(writeProcess, "Writing data to file", 0, nullptr);
    } else {
      writeProcess = Ref<IQZProgressTrackerProcess>(process);
    }
  }
  if (fixed) {
    if (widthProcess) widthProcess->StartProcess(rows * static_cast<int64_t>(columns.size()));
    for (size_t k = 0; k < columns.size(); ++k)
      if (header) widths[k] = Utf8Chars(headers[k]);
    if (blocks) {
      TBlockRun run(rows, blockRows, threads);
      const bool going =
          run.Run([&](TBlock& b) { formatter->Measure(b); },
                  [&](TBlock& b) {
                    for (size_t k = 0; k < columns.size(); ++k)
                      widths[k] = std::max(widths[k], b.Widths[k]);
                    if (widthProcess && !widthProcess->Step(static_cast<int32_t>(
                                            b.Done * static_cast<int64_t>(columns.size()))))
                      return false;
                    if (b.Error) std::rethrow_exception(b.Error);
                    return true;
                  });
      if (!going) return false;
    } else {
      for (int64_t r = 0; r < rows; ++r)
        for (size_t k = 0; k < columns.size(); ++k) {
          widths[k] = std::max(widths[k], Utf8Chars(texts.Cell(r, columns[k], types[k])));
          if (widthProcess && !widthProcess->Step(1)) return false;
        }
    }
    if (widthProcess) widthProcess->Complete({});
  }
  TQZTextStreamWriter writer(&stream, codePage, 1024);
  writer.SetWriteBOM(bom);
  writer.LineBreakStyle = s.LineEnding == leLF ? 1 : 0;
  auto writeText = [&](size_t k, const std::string& text) {
    if (k > 0) {
      if (fixed)
        writer.WriteChar(' ');
      else
        writer.WriteChar(s.DelimiterChar);
    }
    if (!fixed) {
      writer.Write(text);
      return;
    }
    const int64_t pad = widths[k] - Utf8Chars(text);
    const std::string spaces(static_cast<size_t>(std::max<int64_t>(pad, 0)), ' ');
    if (RightAligned(types[k])) {
      writer.Write(spaces);
      writer.Write(text);
    } else {
      writer.Write(text);
      writer.Write(spaces);
    }
  };
  if (header) {
    for (size_t k = 0; k < columns.size(); ++k) writeText(k, headers[k]);
    writer.WriteLineBreak();
  }
  if (writeProcess) writeProcess->StartProcess(rows);
  // A row that fails to read raises its error after the rows before it are written, whole and
  // once (on both roads alike).
  auto flushed = [&](auto&& write) {
    try {
      return write();
    } catch (...) {
      try {
        writer.Flush();
      } catch (...) {
        // the read's error is the one raised
      }
      throw;
    }
  };
  if (blocks) {
    TBlockRun run(rows, blockRows, threads);
    const bool going = flushed([&] {
      return run.Run([&](TBlock& b) { formatter->Format(b); },
                     [&](TBlock& b) {
                       const char* p = b.Text.Data();
                       if (formatter->RecordsPieces()) {
                         // The writer's calls again, so that it converts the same
                         // pieces as row after row.
                         for (uint32_t n : b.Pieces) {
                           writer.WriteBuffer(p, static_cast<int32_t>(n));
                           p += n;
                         }
                       } else {
                         for (size_t left = b.Text.Size(); left > 0;) {
                           const size_t n = std::min<size_t>(left, size_t{1} << 30);
                           writer.WriteBuffer(p, static_cast<int32_t>(n));
                           p += n;
                           left -= n;
                         }
                       }
                       if (writeProcess && !writeProcess->Step(static_cast<int32_t>(b.Done)))
                         return false;
                       if (b.Error) std::rethrow_exception(b.Error);
                       return true;
                     });
    });
    if (!going) return false;
  } else {
    std::vector<std::string> cells(columns.size());
    const bool going = flushed([&] {
      for (int64_t r = 0; r < rows; ++r) {
        // The row's cells read before any is written.
        for (size_t k = 0; k < columns.size(); ++k) cells[k] = texts.Cell(r, columns[k], types[k]);
        for (size_t k = 0; k < columns.size(); ++k) writeText(k, cells[k]);
        writer.WriteLineBreak();
        if (writeProcess && !writeProcess->Step(1)) return false;
      }
      return true;
    });
    if (!going) return false;
  }
  writer.Flush();
  if (writeProcess && writeProcess.get() != process) writeProcess->Complete({});
  return true;
}

}  // namespace qz
