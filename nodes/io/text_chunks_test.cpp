// The text import's chunked parallel read against its line-by-line read over random hostile
// files: qualified values with delimiters, doubled qualifiers and line breaks of every kind
// across chunk edges, CR LF pairs split by a cut, empty fields, null texts, failed
// conversions, byte-order marks, a last Ctrl-Z, one-byte code pages, UTF-16, title and skipped
// rows, file lists, the multiline limit and unclosed values. Rows, their values and types, and
// the warnings logged (with their line numbers) must be the same.
#include "nodes/io/text_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/testing/scoped_logger.h"
#include "core/text/number_text.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "data/table/cached_data_set.h"
#include "data/table/testing/value_bounds.h"
#include "nodes/io/io_module.h"
#include "nodes/io/matrix_data.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/text_import_engine.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::TScopeStorageResolver;
using testing::TTempFolder;

struct TRead {
  std::vector<std::vector<Variant>> Rows;
  std::string Log;
};

class TextChunks : public ::testing::Test {
 protected:
  TextChunks() {
    RegisterNodesIoModule();
    fRoot->SetRootPath(fFolder.Path());
    fRoot->Connect();
  }
  // local: without the package's storage, the files named by their paths (local files, which
  // the parallel read reads on its threads).
  Ref<TQZImportTextFile> NewEngine(bool local = false) {
    Ref<TQZImportTextFile> engine =
        Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
            static_cast<IQZImportTextFileEngineVendor*>(fVendor.get())));
    if (!local) engine->GetScope()->Add(static_cast<IQZRootFileStorage*>(fRoot.get()));
    return engine;
  }
  // The local file at path, its two comma-separated String columns A and B.
  Ref<TQZImportTextFile> NewLocalTextEngine(const std::string& path) {
    Ref<TQZImportTextFile> engine = NewEngine(true);
    engine->set_FileName(path);
    engine->set_DelimiterChar(',');
    for (const char* column : {"A", "B"}) {
      TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
      def->SetName(column);
      def->SetDataType(dtString);
      def->SetUsageType(utActive);
    }
    return engine;
  }
  // into: the writer of the rows (nil: a matrix of its own).
  TRead Read(TQZImportTextFile& engine, bool parallel, int64_t chunkBytes,
             TQZMatrixDataWriter* into = nullptr) {
    engine.SetParallelRead(parallel, chunkBytes);
    Ref<TQZMatrixDataWriter> matrix =
        into ? Ref<TQZMatrixDataWriter>(into) : Make<TQZMatrixDataWriter>(128);
    matrix->SetColumnCount(engine.ColumnDefs()->GetCount());
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llWarn);
    {
      ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
      engine.ReadRunRows(matrix.get());
    }
    matrix->Finish();
    TRead r;
    r.Rows = matrix->TakeRows();
    for (const TQZLogRecord& rec : log->Records()) r.Log += rec.Message + "\n";
    return r;
  }

  // The same into a materialised table of one column per definition (which read sees once it is
  // written).
  TRead ReadTable(TQZImportTextFile& engine, bool parallel, int64_t chunkBytes,
                  IQZProgressTrackerProcess* process = nullptr,
                  const std::function<void(TQZVariantCachedDataSet&)>& read = {}) {
    engine.SetParallelRead(parallel, chunkBytes);
    Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
    const int32_t n = engine.ColumnDefs()->GetCount();
    for (int32_t i = 0; i < n; ++i) {
      auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
      def->set_Name(engine.ColumnDefs()->Def(i)->Name());
      def->set_DataType(engine.ColumnDefs()->Def(i)->DataType());
    }
    Ref<IQZDataSource> data(static_cast<TQZCustomDataSource*>(table.get()));
    Ref<IQZDataSetWriter> writer = Ref<IUnknown>(data).As<IQZDataSetWriter>();
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llWarn);
    {
      ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
      Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
      Ref<IQZOperationBracketsCookie> cookie;
      brackets->BeginOperation(cookie);
      brackets->ExecuteEx(nullptr);
      engine.ReadRunRows(writer.get(), process);
      brackets->EndOperation(cookie);
    }
    if (read) read(*table);
    TRead r;
    const int64_t rows = table->get_RowCount();
    r.Rows.assign(static_cast<size_t>(rows), std::vector<Variant>(static_cast<size_t>(n)));
    for (int32_t k = 0; k < n; ++k) {
      Ref<IQZValuesReader> reader;
      table->GetColumnReader(k, reader);
      for (int64_t i = 0; i < rows; ++i)
        r.Rows[static_cast<size_t>(i)][static_cast<size_t>(k)] =
            reader->IsNull(i) ? Variant::Null() : reader->AsVariant(i);
    }
    for (const TQZLogRecord& rec : log->Records()) r.Log += rec.Message + "\n";
    return r;
  }
  Ref<TQZImportTextFile> RandomCase(std::mt19937& rng, int trial, bool variants,
                                    bool local = false);

  TScopeStorageResolver fResolver;
  TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fRoot = Make<TQZSimpleRootFileStorage>();
  Ref<TQZImportTextFileEngineVendor> fVendor = Make<TQZImportTextFileEngineVendor>();
};

// A random field's text (UTF-8) for the delimiter d and the qualifier q (dates: more dates and
// times, of several shapes).
std::string RandomField(std::mt19937& rng, char d, char q, bool dates = false) {
  const std::string breaks[] = {"\r\n", "\n", "\r"};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  if (dates && pick(3) == 0) {
    const char* shapes[] = {"2020-12-31", "1999-02-29", "2024-02-29 13:45:07.5",
                            "2024/01/15 23:59:59", "15.01.2024 7:05", "01/15/2024", "15-01-24",
                            "2024-13-01", "2024-01-15 24:00:00", " 2024-01-15", "2024-01-15T10:00",
                            "10:30",
                            // Ten characters in each order, valid or not, or of another shape.
                            "31-12-2020", "12.31.2024", "15/01/2024", "2024.02.30", "0000-01-01",
                            "2023-02-29", "15.13.2024", "2024-1-015", "29/02/2000"};
    return shapes[pick(21)];
  }
  if (dates && pick(3) == 0) {
    // A decimal of up to 20 digits, signed now and then, with either separator: the plain ones
    // read straight, the longer ones, -0 and 2^53 + 1 the long way.
    std::string s = pick(4) == 0 ? "-" : (pick(8) == 0 ? "+" : "");
    for (int k = pick(12); k >= 0; --k) s.push_back(static_cast<char>('0' + pick(10)));
    if (pick(3) != 0) {
      s.push_back(pick(4) == 0 ? ',' : '.');
      for (int k = pick(10); k >= 0; --k) s.push_back(static_cast<char>('0' + pick(10)));
    }
    const char* edges[] = {"-0", "9007199254740993", "9007199254740992.5", "1.", ".5", "-0.000"};
    return pick(8) == 0 ? edges[pick(6)] : s;
  }
  if (dates && pick(4) == 0) {
    const char* truths[] = {"yes", "no", "TRUE", "false", "0", "1", "-1", "Yes", "t"};
    return truths[pick(9)];
  }
  switch (pick(17)) {
    case 0:
      return "";
    case 1:
      return "?";
    case 2:
      return std::to_string(static_cast<int>(rng() % 20000) - 10000);
    case 3:
      return std::to_string(pick(1000)) + "." + std::to_string(pick(100));
    case 4:
      return "12.5x";  // no number
    case 5:
      return std::string(1, q) + "a" + d + "b" + std::string(2, q) + "c" + std::string(1, q);
    case 6:
      return std::string(1, q) + "line" + breaks[pick(3)] + "next" + breaks[pick(3)] + "end" + q;
    case 7:
      return std::string(1, q) + std::string(1, q);  // qualified empty
    case 8:
      return "ab" + std::string(1, q) + "c";  // a qualifier inside an unqualified field
    case 9:
      return std::string(1, q) + "x" + q + "y";  // text after the closing qualifier
    case 10:
      return "\xC3\xA4\xD0\x96t";  // U+00E4, U+0416
    case 11:
      return "True";
    case 12:
      return "31.12.2020";
    case 13:
      return std::string(1, q) + std::string(3, q) + breaks[pick(3)] + q;
    case 14: {
      // An integer of up to 20 digits, leading zeros and a sign now and then (the short ones
      // are read eight bytes at once, also at a chunk's end).
      std::string s = pick(4) == 0 ? "-" : (pick(8) == 0 ? "+" : "");
      for (int k = pick(20); k >= 0; --k) s.push_back(static_cast<char>('0' + pick(10)));
      return s;
    }
    default: {
      std::string s;
      for (int i = pick(6); i >= 0; --i) s.push_back(static_cast<char>('a' + pick(26)));
      return s;
    }
  }
}

// The bytes of text (UTF-8 made of the fields' characters) in a code page.
std::string Encode(const std::string& text, int32_t codePage) {
  if (codePage == 65001) return text;
  std::u16string wide;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    char32_t ch = b;
    size_t len = 1;
    if (b >= 0xC0) {
      ch = ((b & 0x1F) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F);
      len = 2;
    }
    wide.push_back(static_cast<char16_t>(ch));
    i += len;
  }
  std::string out;
  if (codePage == 1200) {
    for (char16_t u : wide) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
    return out;
  }
  for (char16_t u : wide) {
    if (u < 0x80)
      out.push_back(static_cast<char>(u));
    else if (u == 0xE4)
      out.push_back(codePage == 1251 ? '\xE4' : '\x84');  // "д" in 1251, "Д" in 866
    else
      out.push_back(codePage == 1251 ? '\xC6' : '\x86');  // "Ж"
  }
  return out;
}

// A random file list and import settings (Variant columns only with variants).
Ref<TQZImportTextFile> TextChunks::RandomCase(std::mt19937& rng, int trial, bool variants,
                                              bool local) {
  const TQZDataType kinds[] = {dtString, dtInteger, dtFloat, dtBoolean, dtDateTime, dtVariant};
  const int32_t codePages[] = {65001, 65001, 65001, 1251, 1, 1200};
  const char delimiters[] = {',', ';', '\t', '|'};
  const std::string breaks[] = {"\r\n", "\n", "\r"};
  const char d = delimiters[rng() % 4];
  const char q = rng() % 8 == 0 ? '\'' : '"';
  const int32_t codePage = codePages[rng() % 6];
  const int cols = 1 + static_cast<int>(rng() % 6);
  const bool title = rng() % 2 == 0;
  const int skip = static_cast<int>(rng() % 3);
  const bool twoFiles = rng() % 5 == 0;
  Ref<TQZImportTextFile> engine = NewEngine(local);
  engine->set_DelimiterChar(d);
  engine->set_TextQualifier(q);
  engine->set_CodePage(codePage);
  engine->set_FirstLineAsTitle(title);
  engine->set_RowsToSkip(skip);
  engine->set_MultipleDelimiters(rng() % 6 == 0);
  engine->set_DecimalSeparator('.');
  engine->set_ValueNull(rng() % 4 == 0 ? "" : "?");
  if (rng() % 6 == 0) engine->set_MaxMultilineLength(static_cast<int32_t>(4 + rng() % 40));
  if (local) {
    // Date settings: the locale's, ISO, day first with points, month first with slashes.
    const char* formats[] = {"", "yyyy/MM/dd", "dd/MM/yyyy", "MM/dd/yyyy"};
    const char separators[] = {'\0', '-', '.', '/'};
    const int k = static_cast<int>(rng() % 4);
    engine->set_DateFormat(formats[k]);
    engine->set_DateSeparator(separators[k]);
    engine->set_TimeSeparator(rng() % 2 ? ':' : '\0');
    engine->set_DecimalSeparator(rng() % 3 == 0 ? ',' : '.');
    engine->set_ValueTrue(rng() % 2 ? "yes" : "");
    engine->set_ValueFalse(rng() % 2 ? "no" : "");
  }
  for (int k = 0; k < cols + 1; ++k) {
    TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
    def->SetName("C" + std::to_string(k));
    def->SetDataType(kinds[rng() % (variants ? 6 : 5)]);
    def->SetUsageType(k == 1 && rng() % 2 ? utUnspecified : utActive);
  }
  std::string names;
  for (int file = 0; file < (twoFiles ? 2 : 1); ++file) {
    std::string text;
    for (int k = 0; k < skip; ++k) text += "skipped " + std::string(1, q) + breaks[rng() % 3];
    if (title) text += "A" + std::string(1, d) + "B" + breaks[rng() % 3];
    const int rows = static_cast<int>(rng() % 300);
    for (int r = 0; r < rows; ++r) {
      const int fields = cols + static_cast<int>(rng() % 3) - 1;
      for (int k = 0; k < fields; ++k) {
        if (k > 0) text += d;
        text += RandomField(rng, d, q, local);
      }
      if (r + 1 < rows || rng() % 2) text += breaks[rng() % 3];
    }
    if (rng() % 8 == 0) text += std::string(1, q) + "open" + breaks[rng() % 3] + "rest";
    std::string bytes = Encode(text, codePage);
    if (codePage == 65001 && rng() % 4 == 0) bytes = "\xEF\xBB\xBF" + bytes;
    if (codePage == 1200) bytes = "\xFF\xFE" + bytes;
    if (codePage != 1200 && rng() % 5 == 0) bytes += '\x1A';
    const std::string name = "t" + std::to_string(trial) + "_" + std::to_string(file) + ".csv";
    fFolder.Write(name, bytes);
    names += (file ? "|" : "") + (local ? fFolder / name : name);
  }
  engine->set_FileName(names);
  return engine;
}

void ExpectSameRows(const TRead& plain, const TRead& parallel) {
  ASSERT_EQ(parallel.Rows.size(), plain.Rows.size());
  for (size_t r = 0; r < plain.Rows.size(); ++r) {
    ASSERT_EQ(parallel.Rows[r].size(), plain.Rows[r].size());
    for (size_t k = 0; k < plain.Rows[r].size(); ++k) {
      const Variant& a = plain.Rows[r][k];
      const Variant& b = parallel.Rows[r][k];
      ASSERT_EQ(a.ValueType(), b.ValueType()) << "row " << r << " column " << k;
      ASSERT_TRUE(a.IsNullOrEmpty() || a == b) << "row " << r << " column " << k;
    }
  }
  EXPECT_EQ(parallel.Log, plain.Log);
}

TEST_F(TextChunks, ParallelReadEqualsLineReadOnRandomFiles) {
  std::mt19937 rng(20261231);
  for (int trial = 0; trial < 120; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Ref<TQZImportTextFile> engine = RandomCase(rng, trial, true);
    const TRead plain = Read(*engine, false, 0);
    for (const int64_t chunk :
         {int64_t{1}, int64_t{7} + static_cast<int64_t>(rng() % 60), int64_t{4096}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectSameRows(plain, Read(*engine, true, chunk));
    }
  }
}

// Local files, whose chunks the threads read themselves, cut at guessed row starts that the rows
// before them prove or refute: chunks of one byte and of a few (every cut a guess, many inside
// qualified values over several lines, CR LF pairs split, rows longer than what a chunk reads
// at first), of a few thousand (one chunk for most files); into cells and into a table.
TEST_F(TextChunks, LocalFilesReadOnTheThreadsEqualTheLineRead) {
  std::mt19937 rng(20270101);
  for (int trial = 0; trial < 150; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Ref<TQZImportTextFile> engine = RandomCase(rng, 2000 + trial, trial % 2 == 0, true);
    const bool table = trial % 2 == 1;
    const TRead plain = table ? ReadTable(*engine, false, 0) : Read(*engine, false, 0);
    for (const int64_t chunk : {int64_t{1}, int64_t{2} + static_cast<int64_t>(rng() % 40),
                                int64_t{64} + static_cast<int64_t>(rng() % 200), int64_t{4096}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectSameRows(plain, table ? ReadTable(*engine, true, chunk) : Read(*engine, true, chunk));
      // The same through the reader, as a file of a package's storage is read.
      engine->SetPositionalRead(false);
      ExpectSameRows(plain, table ? ReadTable(*engine, true, chunk) : Read(*engine, true, chunk));
      engine->SetPositionalRead(true);
    }
  }
}

// The chunks of a local file: the size asked for, smaller ones for a file of fewer than 8 a
// thread down to the least size, and an asked size below that kept.
TEST(LocalTextChunkBytes, AreTheAskedSizeOrSmallerForASmallFileDownToTheLeast) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  struct TCase {
    int64_t File, Asked, Threads, Chunk;
  } cases[] = {
      {0, kTextChunkBytes, 16, kMinTextChunkBytes},
      {3 * kMiB, kTextChunkBytes, 16, kMinTextChunkBytes},
      {64 * kMiB, kTextChunkBytes, 16, kMiB / 2},
      {8 * 16 * kTextChunkBytes - 1, kTextChunkBytes, 16, kTextChunkBytes - 1},
      {8 * 16 * kTextChunkBytes, kTextChunkBytes, 16, kTextChunkBytes},
      {1024 * kMiB, kTextChunkBytes, 16, kTextChunkBytes},
      {12 * kMiB, kTextChunkBytes, 1, 3 * kMiB / 2},
      {12 * kMiB, kTextChunkBytes, 0, 3 * kMiB / 2},
      {1024 * kMiB, 4096, 16, 4096},
      {0, 1, 16, 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(LocalTextChunkBytes(c.File, c.Asked, c.Threads), c.Chunk)
        << c.File << " bytes, " << c.Asked << " asked, " << c.Threads << " threads";
}

// The rows a file will have, told by a sample of them: the sample's rows a byte for the bytes
// left, a 32nd and 16 rows more, at most a row for every 32 bytes left, never below the rows
// read nor above the limit; nothing more without a sample or bytes left.
TEST(EstimatedTextRows, AreTheSamplesProportionAndALittleMore) {
  struct TCase {
    int64_t Rows, Left, SampleBytes, SampleRows, Limit, Estimate;
  } cases[] = {
      {1000, 64000, 64000, 1000, -1, 1000 + 1031 + 16},
      {1000, 64000, 64000, 1000, 1500, 1500},
      {1000, 64000, 64000, 1000, 10, 1000},
      {1000, 64000, 16000, 1000, -1, 1000 + 2000},
      {1000, 64000, 32, 1000, -1, 1000 + 2000},
      {1000, 0, 32000, 1000, -1, 1000},
      {1000, 64000, 0, 1000, -1, 1000},
      {1000, 64000, 32000, 0, -1, 1000},
      {0, int64_t{3200} << 30, 64, 1, -1, (int64_t{50} << 30) * 33 / 32 + 16},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(EstimatedTextRows(c.Rows, c.Left, c.SampleBytes, c.SampleRows, c.Limit), c.Estimate)
        << c.Rows << " rows, " << c.Left << " bytes left, " << c.SampleRows << " rows in "
        << c.SampleBytes << " bytes, limit " << c.Limit;
}

// A local file read in chunks asks its writer for room for its rows once, when the first chunk
// is handed on: as many as the file holds and a few more; a file of one chunk asks for none.
class TAskedWriter : public TQZMatrixDataWriter {
  QZ_CLASS(TAskedWriter, TQZMatrixDataWriter)

 public:
  void PrepareRowsCapacity(int64_t count) override {
    Asked.push_back(count);
    TQZMatrixDataWriter::PrepareRowsCapacity(count);
  }
  std::vector<int64_t> Asked;
};

TEST_F(TextChunks, ALocalFileAsksForRoomForItsRowsOnce) {
  const int64_t rows = 5000;  // behind the title
  std::string text = "A,Bcdefg\n";
  for (int64_t r = 0; r < rows; ++r)
    text += std::to_string(10000 + r) + ",abcdefghijklmnopqrstuvwxyz\n";  // 33 bytes
  fFolder.Write("rows.csv", text);
  Ref<TQZImportTextFile> engine = NewLocalTextEngine(fFolder / "rows.csv");
  for (const int64_t chunk : {int64_t{4096}, int64_t{1} << 20}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    Ref<TAskedWriter> writer = Make<TAskedWriter>();
    const TRead read = Read(*engine, true, chunk, writer.get());
    ASSERT_EQ(read.Rows.size(), static_cast<size_t>(rows));
    if (chunk > static_cast<int64_t>(text.size())) {
      EXPECT_TRUE(writer->Asked.empty());
      continue;
    }
    ASSERT_EQ(writer->Asked.size(), 1u);
    EXPECT_GE(writer->Asked[0], rows);
    EXPECT_LE(writer->Asked[0], rows + rows / 32 + 16);
  }
}

// A local file of a few MiB read in the chunks of its own size (the least size on most
// machines): qualified values over CR LF and LF lines, some longer than a chunk, cross the
// chunks' edges; the rows are those of the line read.
TEST_F(TextChunks, ALocalFileReadInChunksOfItsOwnSizeEqualsTheLineRead) {
  std::mt19937 rng(20270102);
  std::string text = "A,B\r\n";
  while (text.size() < 3 * (size_t{1} << 20)) {
    std::string value;
    const int kind = static_cast<int>(rng() % 100);
    const size_t length = kind == 0 ? 200000 + rng() % 200000 : rng() % 60;
    for (size_t i = 0; i < length; ++i) {
      const unsigned pick = rng() % 40;
      value += pick == 0   ? std::string("\r\n")
               : pick == 1 ? std::string("\n")
               : pick == 2 ? std::string("\"\"")
               : pick == 3 ? std::string(",")
                           : std::string(1, static_cast<char>('a' + pick % 26));
    }
    text += std::to_string(rng() % 100000) + ",\"" + value + "\"" + (rng() % 2 ? "\r\n" : "\n");
  }
  const std::string path = fFolder / "sized.csv";
  fFolder.Write("sized.csv", text);
  Ref<TQZImportTextFile> engine = NewLocalTextEngine(path);
  const TRead plain = ReadTable(*engine, false, 0);
  ASSERT_GT(plain.Rows.size(), 1000u);
  ExpectSameRows(plain, ReadTable(*engine, true, kTextChunkBytes));
  ExpectSameRows(plain, Read(*engine, true, kTextChunkBytes));
}

// Rows whose first qualifier stands inside a field (every line a guess passes over), the file
// without a last line break: rows the limit of an earlier chunk leaves inside a later chunk
// whose own guess found no row start are read all the same.
TEST_F(TextChunks, LinesAGuessPassesOverAtTheFilesEndAreRead) {
  std::string text = "C0,C1\n";
  for (int r = 0; r < 40; ++r) text += std::to_string(r) + ",Pipe 3\" steel" + (r < 39 ? "\n" : "");
  fFolder.Write("pipes.csv", text);
  Ref<TQZImportTextFile> engine = NewEngine(true);
  engine->set_DelimiterChar(',');
  engine->set_TextQualifier('"');
  engine->set_FirstLineAsTitle(true);
  for (const char* name : {"C0", "C1"}) {
    TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
    def->SetName(name);
    def->SetDataType(dtString);
    def->SetUsageType(utActive);
  }
  engine->set_FileName(fFolder / "pipes.csv");
  const TRead plain = Read(*engine, false, 0);
  ASSERT_EQ(plain.Rows.size(), 40u);
  for (int64_t chunk = 1; chunk <= 40; ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    ExpectSameRows(plain, Read(*engine, true, chunk));
  }
}

// A matrix writer that appends a text to a file once its first row is posted.
class TGrowingFileWriter : public TQZMatrixDataWriter {
  QZ_CLASS(TGrowingFileWriter, TQZMatrixDataWriter)

 public:
  TGrowingFileWriter(std::string path, std::string tail)
      : TQZMatrixDataWriter(128), fPath(std::move(path)), fTail(std::move(tail)) {}
  // Cuts the file to cutTo bytes instead of growing it.
  TGrowingFileWriter(std::string path, uintmax_t cutTo)
      : TQZMatrixDataWriter(128), fPath(std::move(path)), fCutTo(cutTo) {}
  void Post() override {
    TQZMatrixDataWriter::Post();
    if (fGrown) return;
    fGrown = true;
    if (fCutTo)
      std::filesystem::resize_file(fPath, *fCutTo);
    else
      std::ofstream(fPath, std::ios::binary | std::ios::app) << fTail;
  }

 private:
  std::string fPath;
  std::string fTail;
  std::optional<uintmax_t> fCutTo;
  bool fGrown = false;
};

// A local file that grows while it is read (once its first row is handed on, before the
// threads reach its end) is read to its end as it is then, as a read of the grown file reads
// it: also where the first part ends inside a row or inside a qualified value, or with an
// end-of-file marker, which then is no last byte. Only a short read ends the data, as the
// stream's does.
TEST_F(TextChunks, AFileThatGrowsWhileItIsReadIsReadToItsEnd) {
  struct Case {
    std::string Last;  // the end of the file at the start
    std::string Tail;  // written to it while it is read
    size_t Rows;       // the rows then
  };
  const Case cases[] = {{"7,last\n", "8,more\n9,\"x\r\ny\"\n", 302},
                        {"7,la", "st\n8,more", 301},
                        {"7,last\n\x1A", "8,more\n", 301},
                        {"7,\"open", " value\"\n8,more\n", 301}};
  int trial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(trial));
    std::string text = "A,B\n";
    for (int r = 0; r < 299; ++r) text += std::to_string(r) + ",text" + std::to_string(r) + "\n";
    text += c.Last;
    const std::string name = "grow" + std::to_string(trial++) + ".csv";
    const std::string path = fFolder / name;
    Ref<TQZImportTextFile> engine = NewLocalTextEngine(path);
    fFolder.Write(name, text + c.Tail);
    const TRead grown = Read(*engine, false, 0);
    ASSERT_EQ(grown.Rows.size(), c.Rows);
    // Chunks of a few bytes: the last ones are read after the first row is handed on.
    for (const int64_t chunk : {int64_t{1}, int64_t{37}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      fFolder.Write(name, text);
      Ref<TGrowingFileWriter> writer = Make<TGrowingFileWriter>(path, c.Tail);
      ExpectSameRows(grown, Read(*engine, true, chunk, writer.get()));
    }
  }
}

// A local file cut short while it is read (once its first row is handed on) gives its rows in
// order up to where the reads found it ending, at least those wholly before the cut, and no
// more than it held.
TEST_F(TextChunks, AFileCutShortWhileItIsReadGivesItsFirstRows) {
  std::string text = "A,B\n";
  for (int r = 0; r < 20000; ++r) text += std::to_string(r) + ",text" + std::to_string(r) + "\n";
  const std::string name = "cut.csv";
  const std::string path = fFolder / name;
  Ref<TQZImportTextFile> engine = NewLocalTextEngine(path);
  const size_t cut = text.size() / 3;
  const size_t whole = static_cast<size_t>(std::count(text.begin(), text.begin() + cut, '\n'));
  for (const int64_t chunk : {int64_t{37}, int64_t{4096}}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    fFolder.Write(name, text);
    Ref<TGrowingFileWriter> writer = Make<TGrowingFileWriter>(path, uintmax_t{cut});
    const TRead read = Read(*engine, true, chunk, writer.get());
    ASSERT_GE(read.Rows.size() + 1, whole);
    ASSERT_LE(read.Rows.size(), size_t{20000});
    for (size_t r = 0; r + 1 < read.Rows.size(); ++r) {
      ASSERT_EQ(read.Rows[r][0], Variant(std::to_string(r)));
      ASSERT_EQ(read.Rows[r][1], Variant("text" + std::to_string(r)));
    }
  }
}

// Into a table that takes row images: the images built on the threads give the table the same
// cells as the line-by-line read's cell writes.
TEST_F(TextChunks, RowImagesGiveTheTableTheSameCells) {
  std::mt19937 rng(7031);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Ref<TQZImportTextFile> engine = RandomCase(rng, 1000 + trial, false);
    const TRead plain = ReadTable(*engine, false, 0);
    for (const int64_t chunk : {int64_t{1}, int64_t{4096}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectSameRows(plain, ReadTable(*engine, true, chunk));
    }
  }
}

// Texts that repeat, down one column and in rows far apart, reach the table as the line read's
// cells also when the chunk writes them as references to an earlier row: a column of three
// values, one of a text per row, one that repeats at first and then no more, a qualified value
// built from pieces, and empty texts between them; in chunks of many rows, so that the table
// takes them in parts on several threads.
TEST_F(TextChunks, RepeatedTextsGiveTheTableTheSameCells) {
  std::string text = "Kind,Id,Phase,Quoted,Gap\n";
  const char* kinds[] = {"north", "south", "east"};
  for (int r = 0; r < 40000; ++r) {
    text += kinds[(r * 7) % 3];
    text += ",id" + std::to_string(r) + ",";
    text += r < 6000 ? "early" + std::to_string(r % 2) : "late" + std::to_string(r);
    text += r % 5 == 0 ? ",\"a,\"\"b\"\"\"" : ",plain";
    text += r % 4 == 0 ? ",\n" : ",g\n";
  }
  fFolder.Write("repeat.csv", text);
  Ref<TQZImportTextFile> engine = NewEngine();
  engine->set_DelimiterChar(',');
  engine->set_TextQualifier('"');
  engine->set_FirstLineAsTitle(true);
  for (const char* name : {"Kind", "Id", "Phase", "Quoted", "Gap"}) {
    TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
    def->SetName(name);
    def->SetDataType(dtString);
    def->SetUsageType(utActive);
  }
  engine->set_FileName("repeat.csv");
  const TRead plain = ReadTable(*engine, false, 0);
  ASSERT_EQ(plain.Rows.size(), 40000u);
  EXPECT_EQ(plain.Rows[5][3], Variant(std::string("a,\"b\"")));
  for (const int64_t chunk : {int64_t{4096}, int64_t{1} << 20}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    ExpectSameRows(plain, ReadTable(*engine, true, chunk));
  }
}

// The rows the threads read in batches give the table the bounds of its numeric columns that the
// line read's rows posted one by one give it: rising, one value, falling with empty fields
// (nulls), a step down in the middle, -0 and 0, no values; in chunks of a few rows and of many.
// Files of fewer rows than a batch notes at once, of one such run and one row more, of many;
// with a column read over among those written (the written values then go to columns after
// their definitions' places).
TEST_F(TextChunks, RowsReadOnTheThreadsGiveTheTableTheBoundsOfTheLineRead) {
  struct Case {
    int64_t Rows;
    bool ReadOver;  // column G read over
  };
  const Case cases[] = {{40000, false}, {40000, true}, {63, true}, {65, false}, {129, true}};
  int trial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rows " << c.Rows << " read over " << c.ReadOver);
    const int64_t n = c.Rows;
    std::string text = "I,F,G,J,Z,E,S\n";
    for (int64_t r = 0; r < n; ++r) {
      text += std::to_string(r) + ",2.5,";
      text += r % 1000 == 7 ? "" : std::to_string(-static_cast<double>(r) / 4);
      text += "," + std::to_string(r < n / 2 ? r : r - n) + ",";
      text += r % 3 ? "0" : "-0";
      text += ",,t" + std::to_string(r % 11) + "\n";
    }
    const std::string name = "bounds" + std::to_string(trial++) + ".csv";
    fFolder.Write(name, text);
    Ref<TQZImportTextFile> engine = NewEngine();
    engine->set_DelimiterChar(',');
    engine->set_FirstLineAsTitle(true);
    const std::pair<const char*, TQZDataType> columns[] = {
        {"I", dtInteger}, {"F", dtFloat}, {"G", dtFloat}, {"J", dtInteger},
        {"Z", dtFloat},   {"E", dtFloat}, {"S", dtString}};
    for (const auto& [column, type] : columns) {
      TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
      def->SetName(column);
      def->SetDataType(type);
      def->SetUsageType(c.ReadOver && std::string(column) == "G" ? utUnspecified : utActive);
    }
    engine->set_FileName(name);
    const TQZCachedRows* plain = nullptr;
    Owned<TQZVariantCachedDataSet> kept;
    const TRead lines = ReadTable(*engine, false, 0, nullptr, [&](TQZVariantCachedDataSet& t) {
      // The line read's rows, posted one by one, kept as a copy of their own.
      kept = NewOwned<TQZVariantCachedDataSet>();
      for (const auto& [column, type] : columns) {
        auto* def = static_cast<TQZColumnDef*>(kept->ColumnDefs()->Add());
        def->set_Name(column);
        def->set_DataType(type);
      }
      Ref<IQZBracketedActivatable> brackets = kept->GetOperationBrackets();
      Ref<IQZOperationBracketsCookie> cookie;
      brackets->BeginOperation(cookie);
      brackets->ExecuteEx(nullptr);
      std::vector<uint8_t> image;
      for (int64_t r = 0; r < t.get_RowCount(); ++r) {
        t.ReadRawRow(r, image);
        kept->AppendRawRow(image);
      }
      brackets->EndOperation(cookie);
      plain = &kept->Rows();
    });
    ASSERT_EQ(lines.Rows.size(), static_cast<size_t>(n));
    ASSERT_NE(plain, nullptr);
    TQZColumnValueBounds b;
    ASSERT_TRUE(plain->ColumnValueBounds(0, b));
    EXPECT_TRUE(b.Rising);
    for (const int64_t chunk : {int64_t{4096}, int64_t{1} << 20}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectSameRows(lines,
                     ReadTable(*engine, true, chunk, nullptr, [&](TQZVariantCachedDataSet& t) {
                       testing::ExpectSameBounds(t.Rows(), *plain);
                     }));
    }
  }
}

// Rows of fields of every length up to three times 16 bytes, so that delimiters, qualifiers
// and line breaks fall on every place of a 16-byte block and the last row ends a few bytes
// before the end of the file: a qualified field now and then (also one that opens just behind
// a line break), a qualifier inside an unqualified field, empty fields, more or fewer fields
// than columns; read into cells and into a table, in chunks of one row and of many.
TEST_F(TextChunks, FieldsAtEveryPlaceOfLongRowsReadAsTheLineReadReadsThem) {
  struct Case {
    char Delimiter;
    char Qualifier;
    bool Multiple;
    const char* Break;
    bool LastBreak;
  };
  const Case cases[] = {{',', '"', false, "\n", true},    {',', '"', false, "\r\n", false},
                        {';', '\'', false, "\r", true},   {'\t', '"', true, "\n", false},
                        {'|', '\0', false, "\r\n", true}, {',', '"', true, "\r", false}};
  int trial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "delimiter " << int(c.Delimiter) << " qualifier "
                                      << int(c.Qualifier) << " multiple " << c.Multiple);
    const std::string q(c.Qualifier ? 1 : 0, c.Qualifier);
    std::string text;
    const int rows = 700;
    for (int r = 0; r < rows; ++r) {
      const int fields = 1 + (r * 5) % 7;
      for (int k = 0; k < fields; ++k) {
        if (k > 0) text += c.Delimiter;
        const int length = (r * 7 + k * 13) % 49;
        if (k == 2 && r % 9 == 0) {
          text += std::to_string(r * 31 - 4000);
        } else if (!q.empty() && k == 1 && r % 11 == 0) {
          text += q + std::string(static_cast<size_t>(length), 'q') + c.Delimiter + q + q + q;
        } else if (!q.empty() && k == 3 && r % 13 == 0) {
          text += std::string(static_cast<size_t>(length % 20), 'u') + q + "v";
        } else {
          for (int i = 0; i < length; ++i) text += static_cast<char>('a' + (r + i) % 26);
        }
      }
      if (r + 1 < rows || c.LastBreak) text += c.Break;
      if (!q.empty() && r % 17 == 3) text += q + "n" + c.Delimiter + "m" + q + c.Break;
    }
    const std::string name = "long" + std::to_string(trial++) + ".csv";
    fFolder.Write(name, text);
    Ref<TQZImportTextFile> engine = NewEngine();
    engine->set_FileName(name);
    engine->set_DelimiterChar(c.Delimiter);
    engine->set_TextQualifier(c.Qualifier);
    engine->set_MultipleDelimiters(c.Multiple);
    engine->set_FirstLineAsTitle(false);
    engine->set_ValueNull("");
    for (int k = 0; k < 6; ++k) {
      TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
      def->SetName("C" + std::to_string(k));
      def->SetDataType(k == 2 ? dtInteger : dtString);
      def->SetUsageType(k == 4 ? utUnspecified : utActive);
    }
    const TRead plain = Read(*engine, false, 0);
    ASSERT_GE(plain.Rows.size(), static_cast<size_t>(rows));
    const TRead plainTable = ReadTable(*engine, false, 0);
    for (const int64_t chunk : {int64_t{1}, int64_t{100}, int64_t{4096}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectSameRows(plain, Read(*engine, true, chunk));
      ExpectSameRows(plainTable, ReadTable(*engine, true, chunk));
    }
  }
}

// Rows of many short fields, up to 64 delimiters in a 64-byte block (the row walk takes their
// places eight at a time): more and fewer fields than the definitions, empty ones, a number
// column among text ones, a qualified value now and then; in chunks of one row and of many.
TEST_F(TextChunks, ManyShortFieldsReadAsTheLineReadReadsThem) {
  const int columns[] = {3, 9, 40, 70};
  int trial = 0;
  for (const int width : columns) {
    SCOPED_TRACE(::testing::Message() << "columns " << width);
    std::string text;
    const int rows = 400;
    for (int r = 0; r < rows; ++r) {
      const int fields = 1 + (r * 11) % (width + 20);
      for (int k = 0; k < fields; ++k) {
        if (k > 0) text += ',';
        if (k == 1) {
          text += std::to_string(r % 50);
        } else if (r % 23 == 5 && k == fields / 2) {
          text += "\"x,y\"";
        } else {
          for (int i = 0; i < (r + k) % 3; ++i) text += static_cast<char>('a' + (r * k + i) % 26);
        }
      }
      text += r % 2 ? "\n" : "\r\n";
    }
    const std::string name = "short" + std::to_string(trial++) + ".csv";
    fFolder.Write(name, text);
    Ref<TQZImportTextFile> engine = NewEngine();
    engine->set_FileName(name);
    engine->set_DelimiterChar(',');
    engine->set_TextQualifier('"');
    engine->set_FirstLineAsTitle(false);
    engine->set_ValueNull("");
    for (int k = 0; k < width; ++k) {
      TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
      def->SetName("C" + std::to_string(k));
      def->SetDataType(k == 1 ? dtInteger : dtString);
      def->SetUsageType(k % 5 == 4 ? utUnspecified : utActive);
    }
    const TRead plain = Read(*engine, false, 0);
    ASSERT_EQ(plain.Rows.size(), static_cast<size_t>(rows));
    const TRead plainTable = ReadTable(*engine, false, 0);
    for (const int64_t chunk : {int64_t{1}, int64_t{4096}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectSameRows(plain, Read(*engine, true, chunk));
      ExpectSameRows(plainTable, ReadTable(*engine, true, chunk));
    }
  }
}

// A Boolean column of texts that differ from the ones it reads (and from each other) in one
// byte at any place, in case or in length, up to past 16 bytes, more than a chunk remembers:
// the values, the nulls and the failures logged are the line read's.
TEST_F(TextChunks, BooleanTextsNearTheTrueAndFalseOnesReadAsTheLineReadReadsThem) {
  std::vector<std::string> texts = {"",  "true", "false", "True", "FALSE", "yes",     "no",
                                    "1", "0",    "-1",    "t",    "f",     "trueish", "falsehood"};
  for (const std::string base : {"true", "false", "yes", "1"}) {
    for (size_t at = 0; at < base.size(); ++at) {
      std::string other = base;
      other[at] = static_cast<char>(other[at] ^ 1);
      texts.push_back(other);
    }
  }
  for (size_t n = 14; n <= 19; ++n) {
    texts.push_back("true" + std::string(n - 4, ' '));
    texts.push_back(std::string(n - 5, ' ') + "false");
    texts.push_back(std::string(n, 'x'));
  }
  std::mt19937 rng(20270103);
  std::string text;
  const int rows = 3000;
  for (int r = 0; r < rows; ++r)
    text += std::to_string(r) + "," + texts[rng() % texts.size()] + (r % 3 ? "\n" : "\r\n");
  fFolder.Write("flags.csv", text);
  Ref<TQZImportTextFile> engine = NewEngine(true);
  engine->set_FileName(fFolder / "flags.csv");
  engine->set_DelimiterChar(',');
  engine->set_FirstLineAsTitle(false);
  engine->set_ValueNull("");
  for (const TQZDataType type : {dtInteger, dtBoolean}) {
    TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
    def->SetName(type == dtInteger ? "Id" : "Flag");
    def->SetDataType(type);
    def->SetUsageType(utActive);
  }
  const TRead plain = Read(*engine, false, 0);
  ASSERT_EQ(plain.Rows.size(), static_cast<size_t>(rows));
  const TRead plainTable = ReadTable(*engine, false, 0);
  for (const int64_t chunk : {int64_t{64}, int64_t{4096}, int64_t{1} << 20}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    ExpectSameRows(plain, Read(*engine, true, chunk));
    ExpectSameRows(plainTable, ReadTable(*engine, true, chunk));
  }
}

// Rows of qualified values on one line, which the chunks walk in one pass with the rest of
// the row, beside those they read as the line reader joins them: a value opening and closing a
// field, empty, of delimiters and doubled qualifiers only, a doubled one at either end, a
// qualifier closing the file without a break, a value as a number, as a null text or as a
// Variant's string, in a field read over and behind the defined ones; and the shapes the walk
// leaves to the line reader (text behind a closing qualifier, a qualifier inside an
// unqualified field, an unclosed value, a value over two lines). Every column type, a random
// pick of them a row; into cells and into a table, local and through the reader, in chunks of
// one byte, a few and a few thousand.
TEST_F(TextChunks, QualifiedValuesOnOneLineReadAsTheLineReadReadsThem) {
  std::mt19937 rng(20270102);
  const TQZDataType kinds[] = {dtString, dtInteger, dtFloat, dtBoolean, dtDateTime, dtVariant};
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const char d = ",;\t|"[trial % 4];
    const char q = trial % 5 == 4 ? '\'' : '"';
    const std::string Q(1, q), D(1, d);
    const std::string shapes[] = {Q + "abc" + Q,
                                  Q + Q,
                                  Q + D + D + Q,
                                  Q + Q + Q + Q,
                                  Q + Q + Q + "x" + Q,
                                  Q + "x" + Q + Q + Q,
                                  Q + "a" + D + "b" + Q + Q + "c" + Q,
                                  Q + "12" + Q,
                                  Q + "-3.25" + Q,
                                  Q + "?" + Q,
                                  Q + "true" + Q,
                                  Q + "2024-01-15" + Q,
                                  Q + " 7 " + Q,
                                  "12",
                                  "",
                                  "?",
                                  "plain",
                                  Q + "x" + Q + "y",
                                  "ab" + Q + "c",
                                  "c" + Q,
                                  Q + "x" + Q + Q + "y" + Q + "z",
                                  Q + "two\nlines" + Q,
                                  Q + "open"};
    const size_t common = 17;  // the shapes before the line reader's own
    const bool local = trial % 2 == 0;
    Ref<TQZImportTextFile> engine = NewEngine(local);
    engine->set_DelimiterChar(d);
    engine->set_TextQualifier(q);
    engine->set_FirstLineAsTitle(false);
    engine->set_DecimalSeparator('.');
    engine->set_DateFormat("yyyy/MM/dd");
    engine->set_DateSeparator('-');
    engine->set_ValueNull(trial % 3 == 0 ? "" : "?");
    const int cols = 1 + trial % 5;
    for (int k = 0; k < cols; ++k) {
      TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
      def->SetName("C" + std::to_string(k));
      def->SetDataType(kinds[rng() % 6]);
      def->SetUsageType(k == 1 ? utUnspecified : utActive);
    }
    std::string text;
    const char* breaks[] = {"\n", "\r\n", "\r"};
    for (int r = 0; r < 400; ++r) {
      const int fields = cols + static_cast<int>(rng() % 4) - 1;
      for (int k = 0; k < fields; ++k) {
        if (k > 0) text += d;
        // Mostly the shapes the walk reads, now and then one it leaves.
        text += shapes[rng() % 5 == 0 ? rng() % std::size(shapes) : rng() % common];
      }
      if (r < 399 || trial % 3 != 0) text += breaks[rng() % 3];
    }
    if (trial % 3 == 0) text += d + Q + "last" + D + "one" + Q;
    const std::string name = "q" + std::to_string(trial) + ".csv";
    fFolder.Write(name, text);
    engine->set_FileName(local ? fFolder / name : name);
    const TRead plain = Read(*engine, false, 0);
    const TRead plainTable = ReadTable(*engine, false, 0);
    for (const int64_t chunk :
         {int64_t{1}, int64_t{3} + static_cast<int64_t>(rng() % 90), int64_t{4096}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectSameRows(plain, Read(*engine, true, chunk));
      ExpectSameRows(plainTable, ReadTable(*engine, true, chunk));
      if (!local) continue;
      engine->SetPositionalRead(false);
      ExpectSameRows(plain, Read(*engine, true, chunk));
      engine->SetPositionalRead(true);
    }
  }
}

// A file longer than the run's read-ahead buffers, of wide rows: numbers at their extremes
// and just past them, qualified values holding delimiters, doubled qualifiers and line breaks
// (so that chunk edges and buffer edges fall inside them), empty fields and CR LF ends; read
// in chunks of the default size and of a few KB, into cells and into a table.
TEST_F(TextChunks, AFileLongerThanTheReadBuffersReadsAsTheLineReadReadsIt) {
  const char* integers[] = {"9223372036854775807",
                            "-9223372036854775808",
                            "9223372036854775808",
                            "-0",
                            "007",
                            "",
                            "123456789012345678",
                            "1e3"};
  const char* floats[] = {"1.7976931348623157e308",   "4.9e-324", "-0.0", "1e309", "", "0.1",
                          "-2.2250738585072014e-308", "12.5x"};
  const char* texts[] = {"\"a,b\"", "\"line\r\nnext\"", "", "\"say \"\"hi\"\"\"", "plain",
                         "\"\"",    "\"x\ny,z\""};
  constexpr int kColumns = 36;
  std::string text;
  for (int r = 0; text.size() < (size_t{kTextSourceBufferSize} * 5) / 4; ++r) {
    for (int k = 0; k < kColumns; ++k) {
      if (k > 0) text += ',';
      const int pick = (r * 7 + k * 3) % 8;
      if (k % 3 == 0)
        text += integers[pick];
      else if (k % 3 == 1)
        text += floats[pick];
      else
        text += texts[pick % 7];
    }
    text += r % 2 ? "\r\n" : "\n";
  }
  fFolder.Write("wide.csv", text);
  Ref<TQZImportTextFile> engine = NewEngine();
  engine->set_FileName("wide.csv");
  engine->set_DelimiterChar(',');
  engine->set_TextQualifier('"');
  engine->set_DecimalSeparator('.');
  engine->set_FirstLineAsTitle(false);
  engine->set_ValueNull("");
  for (int k = 0; k < kColumns; ++k) {
    TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
    def->SetName("C" + std::to_string(k));
    def->SetDataType(k % 3 == 0 ? dtInteger : k % 3 == 1 ? dtFloat : dtString);
    def->SetUsageType(utActive);
  }
  const TRead plain = Read(*engine, false, 0);
  ASSERT_GT(plain.Rows.size(), 1000u);
  EXPECT_EQ(plain.Rows[0][0], Variant(int64_t{9223372036854775807}));
  const TRead plainTable = ReadTable(*engine, false, 0);
  for (const int64_t chunk : {kTextChunkBytes, int64_t{5000}}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    ExpectSameRows(plain, Read(*engine, true, chunk));
    ExpectSameRows(plainTable, ReadTable(*engine, true, chunk));
  }
}

// A run cancelled before it reads keeps the row its first progress step follows, on both
// roads, also where the chunk's row images would hold more.
TEST_F(TextChunks, ACancelledRunStopsAtTheSameRow) {
  std::string text = "A,B\n";
  for (int r = 0; r < 5000; ++r) text += std::to_string(r) + ",\"x\ny\"\n";
  fFolder.Write("c.csv", text);
  Ref<TQZImportTextFile> engine = NewEngine();
  engine->set_FileName("c.csv");
  engine->set_DelimiterChar(',');
  for (const char* name : {"A", "B"}) {
    TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
    def->SetName(name);
    def->SetDataType(std::string_view(name) == "A" ? dtInteger : dtString);
    def->SetUsageType(utActive);
  }
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(options);
  std::vector<TRead> reads;
  for (const bool parallel : {false, true}) {
    Ref<IQZProgressTrackerProcess> process;
    tracker->CreateProcess(process, "Import", nullptr);
    process->StartInfiniteProcess(1000);
    // The user's cancel, asked before the first row.
    process.As<IQZProgressTrackerProcessControl>()->Cancel();
    reads.push_back(ReadTable(*engine, parallel, 4096, process.get()));
  }
  tracker.reset();
  ASSERT_EQ(reads[0].Rows.size(), 1u);
  ExpectSameRows(reads[0], reads[1]);
}

// A local file of many more chunks than threads, its run cancelled at its first step while
// every busy slot of the pool is held (so that the chunks wait in its queue, and the run's wait
// for one runs it on the calling thread): the chunks that start after the cancel are neither
// read nor converted, and the run keeps the rows the line read keeps.
TEST_F(TextChunks, ChunksThatStartAfterACancelAreLeftUnread) {
  std::string text = "A,B\n";
  for (int64_t r = 0; text.size() < 12 * (size_t{1} << 20); ++r)
    text += std::to_string(r) + ",value " + std::to_string(r * 7) + "\n";
  fFolder.Write("many.csv", text);
  Ref<TQZImportTextFile> engine = NewLocalTextEngine(fFolder / "many.csv");
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(options);
  auto cancelledRead = [&](bool parallel) {
    Ref<IQZProgressTrackerProcess> process;
    tracker->CreateProcess(process, "Import", nullptr);
    process->StartInfiniteProcess(1000);
    process.As<IQZProgressTrackerProcessControl>()->Cancel();
    return ReadTable(*engine, parallel, kTextChunkBytes, process.get());
  };
  const TRead plain = cancelledRead(false);
  TQZThreadPool* pool = TQZThreadPool::GetGlobal();
  std::mutex lock;
  std::condition_variable changed;
  int64_t holding = 0;
  bool release = false;
  std::vector<Ref<IQZWorkItem>> holders;
  for (int64_t i = 0; i < pool->Threads(); ++i)
    holders.push_back(pool->QueueExecutable([&] {
      std::unique_lock guard(lock);
      ++holding;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
    }));
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return holding == pool->Threads(); });
  }
  const TQZImportTextFile::TChunkCounts before = engine->ChunkCounts();
  const TRead parallel = cancelledRead(true);
  const TQZImportTextFile::TChunkCounts after = engine->ChunkCounts();
  {
    std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  for (const Ref<IQZWorkItem>& holder : holders) holder->WaitFor(kWaitInfinite);
  tracker.reset();
  ASSERT_FALSE(plain.Rows.empty());
  ExpectSameRows(plain, parallel);
  const int64_t chunks =
      static_cast<int64_t>(text.size()) /
      LocalTextChunkBytes(static_cast<int64_t>(text.size()), kTextChunkBytes, kTextChunkThreads);
  ASSERT_GE(chunks, 3 * kTextChunkThreads);
  const int64_t converted = after.Converted - before.Converted;
  const int64_t unread = after.Unread - before.Unread;
  // The first chunk (a worker the pool may start meanwhile takes at most a few more).
  EXPECT_GE(converted, 1);
  EXPECT_LE(converted, 4);
  EXPECT_GE(unread, 2 * kTextChunkThreads);
}

// A cut lands only where a row starts: qualified line breaks, a CR whose LF is not read yet,
// and a stretch without a proven start give no cut.
// The straight reads of plain numbers against the general ones over random and hostile
// fields: a field a straight read takes has the general read's value to the bit (a negative
// zero included); the plain shapes of the files are taken.
TEST(PlainNumbers, ReadAsTheGeneralReadsReadThem) {
  std::mt19937 rng(20270102);
  const char alphabet[] = "0123456789012345678901234567890123456789.,-+eE x\xC3";
  const std::vector<std::string> hostile = {"",
                                            "-",
                                            "+",
                                            ".",
                                            ",",
                                            "-.",
                                            "+,",
                                            "1.",
                                            ".5",
                                            ",5",
                                            "-0",
                                            "+0",
                                            "-0.0",
                                            "0.000",
                                            "9007199254740992",
                                            "9007199254740993",
                                            "-9007199254740992.5",
                                            "900719925474099.3",
                                            "1234567890123456789",
                                            "12345678901234567890",
                                            "1.234567890123456789",
                                            "0.0000000000000000001",
                                            "00000000000000000001.5",
                                            "999999999999999999",
                                            "9999999999999999999",
                                            "-999999999999999999",
                                            "1..2",
                                            "1.2.3",
                                            "1,2",
                                            "1e5",
                                            " 1",
                                            "1 ",
                                            "++1",
                                            "--1",
                                            "-+1",
                                            "1-",
                                            "55860.80",
                                            "-0.797929",
                                            "37.211254",
                                            "0x10",
                                            "\xC3\xA4"};
  std::vector<std::string> fields = hostile;
  for (int i = 0; i < 200000; ++i) {
    std::string f;
    const int length = static_cast<int>(rng() % 24);
    for (int k = 0; k < length; ++k) f += alphabet[rng() % (sizeof alphabet - 1)];
    fields.push_back(f);
  }
  for (const char separator : {'.', ','}) {
    TQZFormatSettings settings;
    settings.DecimalSeparator = separator;
    int64_t taken = 0;
    for (const std::string& f : fields) {
      double fast = 0, general = 0;
      if (PlainDecimal(f, separator, fast)) {
        ++taken;
        ASSERT_TRUE(TryStrToFloatFmt(f, general, &settings)) << f;
        ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0)
            << f << " " << fast << " " << general;
      }
      int64_t a = 0, b = 0;
      if (PlainDigits(f, a)) {
        ASSERT_TRUE(TryStrToInt64(f, b)) << f;
        ASSERT_EQ(a, b) << f;
      }
    }
    EXPECT_GT(taken, 1000);
    for (const char* plain : {"55860.80", "-0.797929", "37.211254", "12", "+1.5", "-0"}) {
      std::string f = plain;
      std::replace(f.begin(), f.end(), '.', separator);
      double v = 0;
      EXPECT_TRUE(PlainDecimal(f, separator, v)) << f;
    }
  }
}

// The reads of plain numbers inside a text (eight bytes at a time where they lie in it) give
// the digit-by-digit reads' answers, to the bit: every length up to 20 around the eight-byte
// edges, one byte of every value put at every place, signs, separators and no fraction, the
// field at the text's end, in its middle and followed by digits, separators or bytes of any
// value (which the eight bytes read as well).
TEST(PlainNumbers, ReadsInsideATextAnswerAsTheDigitByDigitReads) {
  std::mt19937 rng(20270103);
  auto digits = [&](int count) {
    std::string s;
    for (int k = 0; k < count; ++k) s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
  };
  std::vector<std::string> fields = {"",
                                     "-",
                                     "+",
                                     ".",
                                     "-.",
                                     "1.",
                                     ".5",
                                     "-0",
                                     "+0",
                                     "-0.0",
                                     "0.000",
                                     "00000000",
                                     "99999999",
                                     "9999999.99999999",
                                     "1234567.12345678",
                                     "12345678.1",
                                     "1.123456789"};
  for (int length = 1; length <= 20; ++length) {
    for (int trial = 0; trial < 40; ++trial) {
      std::string plain = digits(length);
      fields.push_back(plain);
      fields.push_back("-" + plain);
      fields.push_back("+" + plain);
      // A separator at each place, and a byte of any value at a random one.
      const auto place = static_cast<size_t>(rng() % static_cast<unsigned>(length + 1));
      fields.push_back(plain.substr(0, place) + "." + plain.substr(place));
      fields.push_back("-" + plain.substr(0, place) + "," + plain.substr(place));
      std::string odd = plain;
      odd[rng() % odd.size()] = static_cast<char>(rng() % 256);
      fields.push_back(odd);
      fields.push_back(plain.substr(0, place) + "." + odd);
    }
  }
  // Every byte value at every place of a short field.
  for (int value = 0; value < 256; ++value)
    for (size_t place = 0; place < 9; ++place) {
      std::string f = digits(9);
      f[place] = static_cast<char>(value);
      fields.push_back(f);
      fields.push_back("1." + f.substr(0, 6));
      fields.push_back(f.substr(0, 4) + "." + f.substr(4));
    }
  const std::string tails[] = {"",
                               ",",
                               "\n",
                               "0",
                               "1234567890123456",
                               ".5",
                               ",5",
                               "-1",
                               "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                               "\"9\"",
                               "e5"};
  int64_t fast = 0;
  for (const char separator : {'.', ','}) {
    for (const std::string& f : fields) {
      for (const std::string& tail : tails) {
        for (const std::string& head : {std::string(), std::string("7,")}) {
          const std::string text = head + f + tail;
          const std::string_view within = text;
          const std::string_view field = within.substr(head.size(), f.size());
          int64_t a = 0, b = 0;
          const bool digitsPlain = PlainDigits(f, a);
          ASSERT_EQ(PlainDigitsIn(field, within, b), digitsPlain) << f << "|" << tail;
          if (digitsPlain) {
            ASSERT_EQ(a, b) << f << "|" << tail;
          }
          double x = 0, y = 0;
          const bool decimalPlain = PlainDecimal(f, separator, x);
          ASSERT_EQ(PlainDecimalIn(field, separator, within, y), decimalPlain)
              << f << "|" << tail << " " << separator;
          if (decimalPlain) {
            ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << f << "|" << tail;
            fast += head.size() + f.size() + 8 <= text.size() ? 1 : 0;
          }
        }
      }
    }
  }
  // The eight-byte reads were taken often.
  EXPECT_GT(fast, 10000);
}

TEST(TextChunkSplitter, CutsOnlyAtProvenRowStarts) {
  TQZTextFormat f;
  f.Delimiter = ',';
  struct TCase {
    std::string Data;
    size_t Cut;
  } cases[] = {
      {"a,b\nc,d\ne", 8},      {"a,b\r", 0},  // the LF may follow
      {"a,b\r\nc", 5},                        //
      {"a,\"x\ny\",z\nq", 10},                // the break inside the value is no start
      {"a,\"x\ny", 0},                        // the value is still open
      {"a,b\nc,\"x\ny", 4},                   // before the open row
      {"ab\"c\nd\n", 7},                      // a qualifier inside an unqualified field is text
      {"\"x\"\"\n\"\n", 7},                   // a doubled qualifier keeps the value open
      {"a\rb\rc", 4},                         // CR line ends
  };
  for (const TCase& c : cases) {
    TQZTextChunkSplitter splitter(f, 4194304);
    EXPECT_EQ(splitter.FindCut(c.Data), c.Cut) << c.Data;
    EXPECT_FALSE(splitter.Unsafe);
  }
  TQZTextChunkSplitter small(f, 16);
  EXPECT_EQ(small.FindCut("a\n\"0123456789\n0123456789\n\"\n"), 2u);
  EXPECT_TRUE(small.Unsafe);
}

// The walk over the qualified fields finds the cut the row-by-row walk finds, and gives up at
// the same place, on random bytes of delimiters, qualifiers (doubled, inside unqualified
// fields, behind a closing one), line breaks of every kind (a CR at the very end too) and
// text, under small and large multiline limits.
TEST(TextChunkSplitter, TheFieldWalkCutsWhereTheRowWalkCuts) {
  std::mt19937 rng(20270101);
  const std::string alphabet[] = {"a", "bc", ",", ";", "\"", "\"\"", "'", "\n", "\r", "\r\n"};
  const int64_t limits[] = {4, 16, 64, 4194304};
  int64_t unsafe = 0, cuts = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    TQZTextFormat f;
    f.Delimiter = trial % 3 == 0 ? ';' : ',';
    f.Qualifier = trial % 7 == 0 ? '\'' : '"';
    std::string data;
    const auto length = static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) data += alphabet[rng() % std::size(alphabet)];
    const int64_t limit = limits[rng() % std::size(limits)];
    TQZTextChunkSplitter byFields(f, limit), byRows(f, limit);
    const size_t cut = byFields.FindCut(data);
    ASSERT_EQ(cut, byRows.FindCutByRows(data)) << ::testing::PrintToString(data);
    ASSERT_EQ(byFields.Unsafe, byRows.Unsafe) << ::testing::PrintToString(data);
    unsafe += byFields.Unsafe ? 1 : 0;
    cuts += cut > 0 ? 1 : 0;
  }
  // Both outcomes were met often.
  EXPECT_GT(unsafe, 100);
  EXPECT_GT(cuts, 1000);
}

}  // namespace
}  // namespace qz
