// The rows of a table written as text, as the text file export writes them (its run and its
// preview): delimited or fixed-width, in a code page, with an optional header line and text
// qualifier (docs/io.md, "Text files").
//
// One formatter writes the rows in blocks: on the process pool, written in row order by the calling
// thread, the one writer, which formats the next one itself when no pool thread has begun it (a
// busy machine's pool threads may start late); or one block after the other on the calling thread
// (the preview, small tables, tables whose columns give no readers or that are not open for reading
// only). A block reads its columns in batches through their readers (a cell that a batch read flags
// is null only when its reader's IsNull says so: a failed conversion is written as the table's
// cells give it); only readers are read off the calling thread (a converting reader reads its
// column's cells through it), and a column read through the table's cells is read on the calling
// thread before its block is handed out. A block that fails is formatted again cell by cell on the
// calling thread, so that the error raised is the one of the first failing row, after the rows
// before it are written and flushed. A block converts its text to a stateless code page itself; for
// the others the writer converts, given the block's writer calls again. Progress and cancellation
// are the calling thread's: a cancel stops the blocks still running and nothing more is written.
//
//     TQZTextExportSettings s;
//     s.DelimiterChar = ',';
//     WriteTextRows(table, stream, s, locale, 65001, false, process, -1);
#pragma once

#include <cstdint>
#include <string>

#include "core/core_intf.h"
#include "core/text/locale_format.h"
#include "data/data_intf.h"
#include "model/engines/import_engine_types.h"
#include "nodes/io/text_file_types.h"
#include "storage/plain_stream.h"

namespace qz {

struct TQZTextExportSettings {
  int32_t CodePage = 65001;
  bool WriteBOM = false;
  TQZTextFileLineEnding LineEnding = leCRLF;
  TQZTextFileFormatType FormatType = ftDelimited;
  TQZTextFileCaptionType CaptionType = ctUseColumnDisplayNames;
  char DecimalSeparator = '\0';
  std::string DateFormat;
  char DateSeparator = '\0';
  std::string TimeFormat;
  char TimeSeparator = '\0';
  char TextQualifier = '"';
  std::string ValueFalse = "False";
  std::string ValueTrue = "True";
  std::string ValueNull = "?";
  char DelimiterChar = '\t';
};

// Where the rows are formatted. Threads 0: the blocks on the pool, on up to one thread a
// processor (at most kTextExportThreads) and one for every kTextExportThreadRows rows, once the
// table has rows for two blocks; 1: the blocks one after the other on the calling thread.
// On the pool the calling thread formats the next block in row order itself when no pool thread
// has begun it (Helping), so that a busy machine's late pool threads do not keep it waiting.
// BlockRows 0: blocks of about kTextExportBlockCells cells, smaller for small tables.
// The process steps by each block's rows once it is written, so a block that the calling thread
// formats itself (one thread) or whose cells it reads (a column without a reader of its type)
// holds at most kTextExportStepRows rows, and a block that failed on the pool is formatted
// again on the calling thread in slices of that many rows: the process steps, and a cancel is
// seen, at least that often on every road.
inline constexpr int32_t kTextExportThreads = 16;
inline constexpr int64_t kTextExportBlockCells = int64_t{1} << 17;
inline constexpr int64_t kTextExportStepRows = 256;
inline constexpr int64_t kTextExportThreadRows = 16384;
struct TQZTextExportRoad {
  int32_t Threads = 0;
  int64_t BlockRows = 0;
  bool Helping = true;
};

// Writes the rows of a table as text (the export's run and its preview). Answers false when
// the process was cancelled (nothing is flushed then). A row that fails to read raises its
// error once the rows before it are flushed.
bool WriteTextRows(IQZDataSource* source, TQZPlainStream& stream, const TQZTextExportSettings& s,
                   const TQZLocaleSettings& locale, uint16_t codePage, bool bom,
                   IQZProgressTrackerProcess* process, int64_t rowLimit,
                   const TQZTextExportRoad& road = {});

}  // namespace qz
