// The text import's parallel road: the bytes of a delimited file cut into chunks at row
// boundaries, each chunk's rows split into fields and converted on the thread pool, and the
// results handed back in file order, equal to what the line-by-line road reads.
//
// A cut is made only where it is proven to start a row: after a complete line break (a CR is
// complete once the byte behind it is known) of a stretch without any qualifier, or where the
// exact row walk (the qualifier parity of every line of a qualified value, as the line reader
// joins them) ends a row. A qualified value that runs longer than a quarter of the multiline
// limit ends the cutting: the rest of the file is one last chunk, read by the same rules as
// the line reader (its warnings, the row the limit ends and the unclosed value at the end).
//
//     TQZTextChunkSplitter splitter(format, maxMultiline);
//     size_t cut = splitter.FindCut(data, atEnd);   // 0: no proven cut yet
//     TQZTextChunkRows rows;
//     rows.Text = chunkUtf8;
//     ParseTextChunk(setup, rows);
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "data/table/cached_rows.h"
#include "nodes/io/text_parse.h"

namespace qz {

// What a chunk parse needs: the format and, per column definition, the written column (-1:
// read over), its type and its caption.
struct TQZTextChunkSetup {
  const TQZTextFormat* Format = nullptr;
  const std::vector<int32_t>* Columns = nullptr;
  const std::vector<TQZDataType>* Types = nullptr;
  const std::vector<std::string>* Captions = nullptr;
  int64_t MaxMultilineLength = 4194304;
  // Rows after which the parse may stop (-1: all); the stop flag ends it early.
  int64_t RowLimit = -1;
  const std::atomic<bool>* Stop = nullptr;
  // The table's rows in place of cells (nil: cells), made in this layout into the chunk's
  // batch: the written definitions' columns, the same values in every row (file information)
  // and a key column whose null bit is cleared (its value is put in when the rows are handed
  // on).
  const TQZTupleMetaData* RowLayout = nullptr;
  struct TFixedCell {
    int32_t Column = -1;
    TQZDataType Type = dtNone;
    std::string Text;
    double Real = 0;
  };
  std::vector<TFixedCell> Fixed;
  int32_t KeyColumn = -1;
};

// One converted cell.
struct TQZTextCell {
  enum TKind : uint8_t { ckNull, ckString, ckInteger, ckFloat, ckDateTime, ckBoolean };
  const char* Text = nullptr;
  union {
    int64_t Integer;
    double Real;
  };
  uint32_t Length = 0;
  TKind Kind = ckNull;
  TQZTextCell() : Integer(0) {}
  std::string_view View() const noexcept { return {Text, Length}; }
};

// A warning or the conversion errors of one row, with the chunk's own line numbers (the lines
// before the chunk are added when it is handed on).
struct TQZTextChunkEvent {
  enum TKind : uint8_t { ekRowErrors, ekMultilineTooLong, ekMultilineNotClosed };
  TKind Kind = ekRowErrors;
  int64_t Row = 0;       // the chunk's row it belongs to
  int64_t Line = 0;      // row errors: the row's first line; multiline: the start line
  int64_t LastLine = 0;  // too long: the last line included
  std::string Message;   // row errors: the messages joined by CR LF
};

// The rows of one chunk: Cells[row * Width + k] for the k-th written definition.
struct TQZTextChunkRows {
  std::string Text;  // the chunk's UTF-8 text (cells point into it or into Extra)
  // The part of Text read: rows from Begin, those that start before Limit, in the first Size
  // bytes (npos: all of Text); AtEnd: those bytes end the data, else the text may stop inside
  // a row. Out: End, behind the last row read, and Short: the bytes ended inside a row, or
  // behind a row before the Limit, before the data's end (the rows are not all there; more
  // bytes are needed).
  size_t Begin = 0;
  size_t Limit = std::string::npos;
  size_t Size = std::string::npos;
  bool AtEnd = true;
  size_t End = 0;
  bool Short = false;
  // A chunk read from the file positionally: the offset of Text's first byte in the data, and
  // Passed when no row starts in it.
  int64_t Offset = 0;
  bool Passed = false;
  std::deque<std::string> Extra;
  std::vector<TQZTextCell> Cells;
  // With a row layout: the table's rows, made on the chunk's thread.
  TQZRowBatch Batch;
  int32_t Width = 0;
  int64_t RowCount = 0;
  int64_t Lines = 0;  // physical lines the chunk's rows took
  std::vector<TQZTextChunkEvent> Events;
  std::vector<int64_t> Failures;  // per definition
};

// A field of 1 to 18 decimal digits after an optional minus sign: its value, as TryStrToInt64
// reads it (no overflow is possible); false for any other field.
bool PlainDigits(std::string_view field, int64_t& value) noexcept;

// A field of an optional sign, digits and, behind the separator, more digits, of 19 digits at
// most whose value without the separator is at most 2^53 and that has at most 22 digits behind
// it: its value, that number divided by the power of ten, which is exactly representable, as
// is the number, so that the one division rounds as TryStrToFloatFmt's reading does (to the
// nearest double); false for any other field (TryStrToFloatFmt reads those). The separator is
// no digit and no sign.
bool PlainDecimal(std::string_view field, char separator, double& value) noexcept;

// PlainDigits and PlainDecimal for a field that lies in text, whose bytes from the field on
// may be read eight at a time: the same answers, a short field's digits read at once.
bool PlainDigitsIn(std::string_view field, std::string_view text, int64_t& value) noexcept;
bool PlainDecimalIn(std::string_view field, char separator, std::string_view text,
                    double& value) noexcept;

// The next field of the text from pos, as NextField reads it, as a view into the text where
// it is one piece of it, else built in scratch.
std::string_view NextFieldView(const TQZTextFormat& format, std::string_view text, size_t& pos,
                               bool& wasQualified, std::string& scratch);

// Parses the rows of a chunk that starts at a row (Text set) and ends at one or at the end of
// the file (the unclosed value and the final line without a break are then read as the line
// reader reads them); with a Limit, the rows that start before it, the last one read to its
// end behind the limit.
void ParseTextChunk(const TQZTextChunkSetup& setup, TQZTextChunkRows& rows);

// Finds proven row starts in raw bytes (an ASCII-compatible code page: the delimiter, the
// qualifier, CR and LF are the same bytes in the text and in its UTF-8 form).
class TQZTextChunkSplitter {
 public:
  TQZTextChunkSplitter(const TQZTextFormat& format, int64_t maxMultilineLength)
      : fQualifier(format.Qualifier),
        fDelimiter(format.Delimiter),
        fMaxRaw(maxMultilineLength / 4) {}
  // The last proven row start in data (which starts at a row), 0 when none is proven; data
  // does not end the file. Sets Unsafe when a qualified value ran past the limit's quarter.
  size_t FindCut(std::string_view data);
  // The same cut found row by row, as the line reader joins lines (FindCut's reference; it
  // serves where the delimiter or the qualifier is a line break or both are the same).
  size_t FindCutByRows(std::string_view data);
  bool Unsafe = false;

 private:
  // The end of the row at pos (behind its break), npos when data does not hold all of it.
  size_t RowEnd(std::string_view data, size_t pos);
  char fQualifier;
  char fDelimiter;
  int64_t fMaxRaw;
};

}  // namespace qz
