// The text import engine without a workflow around it: previews (raw lines and converted rows),
// the format suggestion, the code page settings and the file lists, over files of a temporary
// package folder.
#include "nodes/io/text_import_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/text/collation.h"
#include "core/text/locales.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "nodes/io/file_connection.h"
#include "nodes/io/io_module.h"
#include "nodes/io/matrix_data.h"
#include "nodes/io/native/streams.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/testing/http_test_server.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TScopeStorageResolver;
using testing::TTempFolder;

// The messages a call logs at warning level and above, one per line.
template <class F>
std::string LoggedBy(F&& f) {
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
    f();
  }
  std::string text;
  for (const TQZLogRecord& r : log->Records()) text += r.Message + "\n" + r.Extra + "\n";
  return text;
}

class TextImport : public ::testing::Test {
 protected:
  TextImport() {
    RegisterNodesIoModule();
    fRoot->SetRootPath(fFolder.Path());
    fRoot->Connect();
    fEngine->GetScope()->Add(static_cast<IQZRootFileStorage*>(fRoot.get()));
  }
  // A definition of the given name and type, used.
  void Column(std::string_view name, TQZDataType type, int32_t pos = 0, int32_t len = 0) {
    TQZTextFileColumnDef* def = fEngine->ColumnDefs()->AddDef();
    def->SetName(name);
    def->SetDataType(type);
    def->SetUsageType(utActive);
    def->SetFixedPos(pos);
    def->SetFixedLen(len);
  }
  std::vector<std::vector<Variant>> Rows(int32_t count = 100, bool allAsString = false,
                                         const std::vector<int32_t>& columns = {}) {
    return fEngine->PreviewRows(count, allAsString, columns);
  }

  TScopeStorageResolver fResolver;
  TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fRoot = Make<TQZSimpleRootFileStorage>();
  Ref<TQZImportTextFileEngineVendor> fVendor = Make<TQZImportTextFileEngineVendor>();
  Ref<TQZImportTextFile> fEngine =
      Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
          static_cast<IQZImportTextFileEngineVendor*>(fVendor.get())));
};

TEST_F(TextImport, DelimitedRowsConvertByColumnType) {
  fFolder.Write("a.csv", "Id;Name;Amount\r\n1;\"x;y\";1,5\r\n2;;?\r\nnope;\"multi\r\nline\";2\r\n");
  fEngine->set_FileName("a.csv");
  fEngine->set_DelimiterChar(';');
  fEngine->set_DecimalSeparator(',');
  Column("Id", dtInteger);
  Column("Name", dtString);
  Column("Amount", dtFloat);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], Variant(int64_t{1}));
  EXPECT_EQ(rows[0][1], Variant("x;y"));
  EXPECT_EQ(rows[0][2], Variant(1.5));
  EXPECT_EQ(rows[1][1], Variant(std::string()));  // empty string field: ""
  EXPECT_TRUE(rows[1][2].IsNullOrEmpty());        // ValueNull
  EXPECT_TRUE(rows[2][0].IsNullOrEmpty());        // not an integer
  EXPECT_EQ(rows[2][1], Variant("multi\r\nline"));
  EXPECT_EQ(rows[2][2], Variant(2.0));
}

TEST_F(TextImport, FailedConversionsAreLoggedWithTheirLine) {
  fFolder.Write("a.txt", "N\n1\n12.5\n3\n");
  fEngine->set_FileName("a.txt");
  Column("N", dtInteger);
  std::vector<std::vector<Variant>> rows;
  const std::string log = LoggedBy([&] { rows = Rows(); });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[1][0].IsNullOrEmpty());
  EXPECT_NE(log.find("Error occurred while parsing line 3: Failed to convert \"12.5\" "
                     "value in \"N\" column to integer."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"LINE\""), std::string::npos) << log;
  EXPECT_NE(log.find("1 values of \"N\" column could not be converted"), std::string::npos) << log;
}

// A qualified value over three lines keeps both of its line breaks as the file has them.
TEST_F(TextImport, AQualifiedValueOverThreeLinesKeepsItsLineBreaks) {
  for (std::string_view lineBreak : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(lineBreak)));
    const std::string b(lineBreak);
    fFolder.Write("a.txt", "A;B;C" + b + "1;\"one" + b + "two" + b + "three\";2" + b + "3;x;4" + b);
    fEngine->set_FileName("a.txt");
    fEngine->set_DelimiterChar(';');
    fEngine->ColumnDefs()->Clear();
    Column("A", dtInteger);
    Column("B", dtString);
    Column("C", dtInteger);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], Variant("one" + b + "two" + b + "three"));
    EXPECT_EQ(rows[0][2], Variant(int64_t{2}));
    EXPECT_EQ(rows[1][1], Variant("x"));
  }
}

// A value that does not convert is logged with its line and the type it was to become; the
// first 100 rows with such values are logged one by one, then only the count per column.
TEST_F(TextImport, FailedConversionsNameTheirTypeAndTheFirstRowsAreLogged) {
  struct {
    TQZDataType Type;
    std::string_view Value, Target;
  } cases[] = {
      {dtInteger, "x", "integer."},
      {dtFloat, "abc", "real number."},
      {dtBoolean, "maybe", "logical value."},
      {dtDateTime, "not a date", "date/time."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    std::string text = "N\n";
    for (int i = 0; i < 150; ++i) text += std::string(c.Value) + "\n";
    fFolder.Write("a.txt", text);
    fEngine->set_FileName("a.txt");
    fEngine->ColumnDefs()->Clear();
    Column("N", c.Type);
    std::vector<std::vector<Variant>> rows;
    const std::string log = LoggedBy([&] { rows = Rows(200); });
    ASSERT_EQ(rows.size(), 150u);
    EXPECT_TRUE(rows[149][0].IsNullOrEmpty());
    const std::string failed = "Failed to convert \"" + std::string(c.Value) +
                               "\" value in \"N\" column to " + std::string(c.Target);
    EXPECT_NE(log.find("Error occurred while parsing line 2: " + failed), std::string::npos) << log;
    EXPECT_NE(log.find("Error occurred while parsing line 101: " + failed), std::string::npos);
    EXPECT_EQ(log.find("Error occurred while parsing line 102: "), std::string::npos);
    size_t logged = 0;
    for (size_t at = log.find("Error occurred"); at != std::string::npos;
         at = log.find("Error occurred", at + 1))
      ++logged;
    EXPECT_EQ(logged, 100u);
    EXPECT_NE(log.find("150 values of \"N\" column could not be converted and were left empty"),
              std::string::npos)
        << log;
  }
}

// A qualified value longer than MaxMultilineLength before its qualifier closes is cut off with
// a warning that names its first and its last line; the rows after it are read on.
TEST_F(TextImport, AMultilineLongerThanItsLimitWarns) {
  fFolder.Write("a.txt", "A\tB\n1\t\"first line\nsecond line\nthird line\n2\tx\n");
  fEngine->set_FileName("a.txt");
  fEngine->set_MaxMultilineLength(15);
  Column("A", dtString);
  Column("B", dtString);
  std::vector<std::vector<Variant>> rows;
  const std::string log = LoggedBy([&] { rows = Rows(); });
  EXPECT_NE(log.find("When parsing the text file, the multiline exceeded maximum length 15 "
                     "character before closing text qualifier was found. The file line number "
                     "with multiline start: 2. The last file line included into the multiline: "
                     "3."),
            std::string::npos)
      << log;
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][1], Variant("first line\nsecond line"));
  EXPECT_EQ(rows.back()[1], Variant("x"));
}

// A qualified value that the file's end leaves open: a warning, and the rest is one row. The
// preview reads a file only up to its reading limit (RowsToScan lines' worth): a value that the
// limit cuts is not one the file's end left open, and nothing is logged about it.
TEST_F(TextImport, UnclosedQualifierWarnsAndTakesTheRestAsOneRow) {
  std::string longRest;
  for (int i = 0; i < 10000; ++i) longRest += "2\tx\n";  // beyond the limit of one scanned row
  struct {
    std::string_view What;
    std::string Rest;
    bool Warned;
  } cases[] = {
      {"the file's end", "2\tx\n", true},
      {"the reading limit", longRest, false},
  };
  fEngine->set_FileName("a.txt");
  fEngine->set_RowsToScan(1);
  Column("A", dtString);
  Column("B", dtString);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    fFolder.Write("a.txt", "A\tB\n1\t\"open\n" + c.Rest);
    std::vector<std::vector<Variant>> rows;
    const std::string log = LoggedBy([&] { rows = Rows(); });
    ASSERT_EQ(rows.size(), 1u);
    // The rest up to the file's end or the reading limit: the value's first lines.
    EXPECT_EQ(rows[0][1].RawString().substr(0, 8), "open\n2\tx");
    if (c.Warned) {
      EXPECT_EQ(rows[0][1], Variant("open\n2\tx"));
      EXPECT_NE(log.find("The text file end was reached before closing text qualifier was "
                         "found. The file line number with multiline start: 2."),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(log.empty(), !c.Warned) << log;
  }
}

TEST_F(TextImport, FixedWidthColumns) {
  fFolder.Write("f.txt", "1234 abc 9\n5678 \"d e\"9\n");
  fEngine->set_FileName("f.txt");
  fEngine->set_FormatType(ftFixed);
  fEngine->set_FirstLineAsTitle(false);
  Column("Num", dtInteger, 0, 4);
  Column("Text", dtString, 5, 3);
  Column("Last", dtString, 5, 5);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Variant(int64_t{1234}));
  EXPECT_EQ(rows[0][1], Variant("abc"));
  EXPECT_EQ(rows[1][2], Variant("d e"));  // qualified, qualifiers removed
}

TEST_F(TextImport, PreviewPicksColumnsAndCutsLongCells) {
  fFolder.Write("a.txt", "A\tB\tC\n1\t" + std::string(6000, 'x') + "\t3\n");
  fEngine->set_FileName("a.txt");
  Column("A", dtString);
  Column("B", dtString);
  Column("C", dtString);
  auto rows = Rows(10, true, {2, 0});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<Variant>{Variant("3"), Variant("1")}));
  rows = Rows(10, true);
  const std::string cut = rows[0][1].RawString();
  EXPECT_EQ(cut, std::string(4999, 'x') + "\xE2\x80\xA6");
  // The raw lines: after RowsToSkip, at most RowsToScan, long ones cut.
  std::vector<std::string> lines = fEngine->Preview(25, 4);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "A\tB\xE2\x80\xA6");
}

// A typed cell is cut at 5000 UTF-16 units: 4999 are kept and "…" follows; a character outside
// the basic plane counts two and is not split.
TEST_F(TextImport, PreviewCutsCellsInUtf16Units) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600: two units
  const std::string ellipsis = "\xE2\x80\xA6";
  struct {
    std::string Cell, Shown;
  } cases[] = {
      {std::string(4998, 'x') + face + "yy", std::string(4998, 'x') + ellipsis},
      {std::string(4997, 'x') + face + "yy", std::string(4997, 'x') + face + ellipsis},
      {std::string(4998, 'x') + face, std::string(4998, 'x') + face},
      {std::string(5000, 'x'), std::string(5000, 'x')},
      {std::string(5001, 'x'), std::string(4999, 'x') + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Cell.size());
    fFolder.Write("a.txt", "A\n" + c.Cell + "\n");
    fEngine->set_FileName("a.txt");
    fEngine->ColumnDefs()->Clear();
    Column("A", dtString);
    const auto rows = Rows(10, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].RawString(), c.Shown);
  }
}

TEST_F(TextImport, PreviewCellsAreThePreviewRowsRowAfterRow) {
  fFolder.Write("a.txt", "A\tB\tC\n1\tx\t3\n2\t\t?\n4\ty\t5\n");
  fEngine->set_FileName("a.txt");
  Column("A", dtInteger);
  Column("B", dtString);
  Column("C", dtInteger);
  for (const std::vector<int32_t>& columns :
       {std::vector<int32_t>{2, 0}, std::vector<int32_t>{0, 1, 2}, std::vector<int32_t>{1}}) {
    std::vector<Variant> flat;
    for (const auto& row : Rows(2, false, columns))
      for (const Variant& cell : row) flat.push_back(cell);
    EXPECT_EQ(fEngine->PreviewCells(2, false, columns), flat);
  }
  // Every cell a plain value (a null stays null), so that the cells cross the wire.
  const std::vector<Variant> cells = fEngine->PreviewCells(10, false, {0, 1, 2});
  ASSERT_EQ(cells.size(), 9u);
  EXPECT_EQ(cells[3], Variant(int64_t{2}));
  EXPECT_TRUE(cells[5].IsNullOrEmpty());
  for (const Variant& cell : cells) EXPECT_FALSE(cell.IsArray());
}

TEST_F(TextImport, ListsSkipRowsOnceAndEveryTitle) {
  fFolder.Write("a.txt", "skip\nT\n1\n2\n");
  fFolder.Write("b.txt", "T\n3\n");
  fEngine->set_FileName("a.txt||b.txt|");
  fEngine->set_RowsToSkip(1);
  Column("T", dtInteger);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][0], Variant(int64_t{3}));
}

// The rows of a list or mask whose first file is empty, or ends before its skipped lines and
// title do: the title of the file that takes over is skipped once, and no data row goes with it.
TEST_F(TextImport, AFileThatTakesOverSkipsItsTitleOnce) {
  struct {
    std::string_view Name;
    std::vector<std::pair<std::string, std::string>> Files;
    int32_t RowsToSkip;
    bool Title;
    std::vector<int64_t> Values;
  } cases[] = {
      {"e.txt|b.txt", {{"e.txt", ""}, {"b.txt", "T\n3\n4\n"}}, 0, true, {3, 4}},
      {"e.txt|b.txt", {{"e.txt", ""}, {"b.txt", "junk\nT\n3\n4\n"}}, 1, true, {3, 4}},
      {"e.txt|b.txt", {{"e.txt", ""}, {"b.txt", "3\n4\n"}}, 0, false, {3, 4}},
      {"e.txt|f.txt|b.txt", {{"e.txt", ""}, {"f.txt", ""}, {"b.txt", "T\n3\n"}}, 0, true, {3}},
      // The first file holds only the lines skipped: the second one's title follows them.
      {"a.txt|b.txt", {{"a.txt", "skip\n"}, {"b.txt", "T\n3\n4\n"}}, 1, true, {3, 4}},
      {"a.txt|b.txt", {{"a.txt", "s1\ns2\n"}, {"b.txt", "T\n3\n4\n"}}, 2, true, {3, 4}},
      // Shorter than the lines skipped: they go on into the second file behind its title.
      {"a.txt|b.txt", {{"a.txt", "s1\n"}, {"b.txt", "T\n3\n4\n"}}, 2, true, {4}},
      // The skipped lines and the title in the first file, no data: the second title skipped.
      {"a.txt|b.txt", {{"a.txt", "s\nT\n"}, {"b.txt", "T\n3\n"}}, 1, true, {3}},
      {"a.txt|b.txt", {{"a.txt", "T\n1\n"}, {"b.txt", "T\n3\n"}}, 0, true, {1, 3}},
      {"m/*.txt", {{"m/0.txt", ""}, {"m/1.txt", "T\n3\n4\n"}}, 0, true, {3, 4}},
      {"m/*.txt", {{"m/0.txt", "skip\n"}, {"m/1.txt", "T\n3\n4\n"}}, 1, true, {3, 4}},
      {"m/*.txt", {{"m/0.txt", ""}, {"m/1.txt", "T\n3\n"}, {"m/2.txt", "T\n5\n"}}, 0, true, {3, 5}},
  };
  fFolder.MakeDir("m");
  Column("T", dtInteger);
  for (const auto& c : cases) {
    for (const auto& [name, text] : c.Files) fFolder.Write(name, text);
    fEngine->set_FileName(c.Name);
    fEngine->set_RowsToSkip(c.RowsToSkip);
    fEngine->set_FirstLineAsTitle(c.Title);
    std::vector<std::vector<Variant>> expected;
    for (int64_t v : c.Values) expected.push_back({Variant(v)});
    EXPECT_EQ(Rows(), expected) << c.Name << " skip " << c.RowsToSkip;
    // A run's read, line by line and cut into chunks.
    for (bool parallel : {false, true}) {
      fEngine->SetParallelRead(parallel, 4);
      Ref<TQZMatrixDataWriter> matrix = Make<TQZMatrixDataWriter>(16);
      matrix->SetColumnCount(1);
      fEngine->ReadRunRows(matrix.get());
      matrix->Finish();
      EXPECT_EQ(matrix->TakeRows(), expected)
          << c.Name << " skip " << c.RowsToSkip << " parallel " << parallel;
    }
    for (const auto& file : c.Files) std::filesystem::remove(fFolder / file.first);
  }
}

// A writer that notes, at each row, how far the reading process has come.
class TProgressWatch : public TQZMatrixDataWriter {
  QZ_CLASS(TProgressWatch, TQZMatrixDataWriter)

 public:
  explicit TProgressWatch(TQZProgressTrackerProcess* process) : fProcess(process) {}
  void Post() override {
    TQZMatrixDataWriter::Post();
    Seen.push_back(fProcess->Done());
  }
  std::vector<int64_t> Seen;

 private:
  TQZProgressTrackerProcess* fProcess;
};

// A run's process counts the bytes of its files and steps by the bytes read: on the line by
// line read, on the chunks of a stream and on the chunks of a local file read at their offsets,
// over one file, a list and a mask.
TEST_F(TextImport, RunProgressStepsByTheBytesRead) {
  std::string text = "T\n";
  for (int r = 0; r < 40000; ++r) text += std::to_string(r) + "\n";
  fFolder.MakeDir("m");
  for (const char* name : {"a.txt", "b.txt", "m/1.txt", "m/2.txt"}) fFolder.Write(name, text);
  fFolder.Write("m/0.txt", "");
  struct {
    std::string_view Name;
    int64_t Files;
    bool Parallel;
    bool Local;
  } cases[] = {
      {"a.txt", 1, false, false},       {"a.txt", 1, true, false},
      {"a.txt|b.txt", 2, false, false}, {"a.txt|b.txt", 2, true, false},
      {"m/*.txt", 2, true, false},      {"a.txt", 1, true, true},
      {"a.txt|b.txt", 2, true, true},
  };
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(options);
  for (const auto& c : cases) {
    // A local file is read through no package storage, named by its path.
    Ref<TQZImportTextFile> engine =
        c.Local ? Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
                      static_cast<IQZImportTextFileEngineVendor*>(fVendor.get())))
                : fEngine;
    std::string name(c.Name);
    if (c.Local)
      for (size_t at = 0; at < name.size(); at = name.find('|', at) + 1) {
        name.insert(at, fFolder.Path() + "/");
        if (name.find('|', at) == std::string::npos) break;
      }
    engine->set_FileName(name);
    engine->ColumnDefs()->Clear();
    TQZTextFileColumnDef* def = engine->ColumnDefs()->AddDef();
    def->SetName("T");
    def->SetDataType(dtInteger);
    def->SetUsageType(utActive);
    engine->SetParallelRead(c.Parallel, 4096);
    Ref<IQZProgressTrackerProcess> process;
    tracker->CreateProcess(process, "Import", nullptr);
    TQZObject* object = nullptr;
    ASSERT_TRUE(TryGetInterfaceObject(process.get(), object));
    auto* own = dynamic_cast<TQZProgressTrackerProcess*>(object);
    ASSERT_TRUE(own);
    Ref<TProgressWatch> watch = Make<TProgressWatch>(own);
    watch->SetColumnCount(1);
    engine->ReadRunRows(watch.get(), process.get());
    const int64_t bytes = c.Files * static_cast<int64_t>(text.size());
    const std::string what = name + (c.Parallel ? " in chunks" : " line by line");
    EXPECT_FALSE(process->get_InfiniteProcess()) << what;
    EXPECT_EQ(own->Total(), bytes) << what;
    EXPECT_EQ(own->Done(), bytes) << what;
    ASSERT_EQ(watch->Seen.size(), static_cast<size_t>(40000 * c.Files)) << what;
    EXPECT_TRUE(std::is_sorted(watch->Seen.begin(), watch->Seen.end())) << what;
    // Stepped while the rows were read, not only at the end.
    EXPECT_GT(watch->Seen.back(), 0) << what;
    EXPECT_LT(watch->Seen.front(), watch->Seen.back()) << what;
    EXPECT_LT(watch->Seen[watch->Seen.size() / 2], bytes) << what;
  }
}

// The stored form: the keys in their order, the delimiter's keys only for a delimited file, the
// columns' positions only for a fixed-width one (and never for the key column), CodePage left
// out when 0; loaded back into a new engine through its setters.
TEST_F(TextImport, TheConfigurationKeepsItsKeysInOrder) {
  const auto persist = [](TQZImportTextFile* engine) {
    return static_cast<IQZConfigPersistEx*>(engine);
  };
  const auto fresh = [&] {
    return Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
        static_cast<IQZImportTextFileEngineVendor*>(fVendor.get())));
  };
  // The root element's attributes, in the order written.
  const auto keys = [](const std::string& text) {
    const size_t start = text.find("<Root");
    const std::string tag = text.substr(start, text.find('>', start) - start);
    std::vector<std::string> names;
    for (size_t at = tag.find(' '); at != std::string::npos; at = tag.find(" ", at + 1)) {
      const size_t eq = tag.find('=', at);
      if (eq == std::string::npos) break;
      const std::string name = tag.substr(at + 1, eq - at - 1);
      if (name.find('"') == std::string::npos && name.find(' ') == std::string::npos)
        names.push_back(name);
    }
    return names;
  };
  fEngine->set_FileName("a.csv");
  fEngine->set_FileInfoColumnsType(cntName);
  fEngine->set_CodePage(1251);
  fEngine->set_AddPrimaryKey(true);
  fEngine->set_DelimiterChar(';');
  fEngine->set_MultipleDelimiters(true);
  fEngine->set_TextQualifier('\'');
  fEngine->set_DecimalSeparator(',');
  fEngine->set_DateFormat("dd/MM/yyyy");
  fEngine->set_DateSeparator('.');
  fEngine->set_TimeSeparator(':');
  fEngine->set_RowsToSkip(2);
  fEngine->set_FirstLineAsTitle(false);
  fEngine->set_VariantAsGeneralType(true);
  fEngine->set_ValueFalse("no");
  fEngine->set_ValueTrue("yes");
  fEngine->set_ValueNull("-");
  fEngine->set_RowsToScan(50);
  fEngine->set_MaxMultilineLength(100);  // a run-time property: not stored
  Column("Id", dtInteger, 0, 4);
  Column("Name", dtString, 4, 6);
  fEngine->ColumnDefs()->Def(0)->SetUsageType(utKey);
  fEngine->ColumnDefs()->Def(1)->SetDisplayName("Full name");

  const std::vector<std::string> delimited = {
      "FileName",           "FileInfoColumnsType", "CodePage",
      "FormatType",         "AddPrimaryKey",       "DelimiterChar",
      "MultipleDelimiters", "TextQualifier",       "DecimalSeparator",
      "DateFormat",         "DateSeparator",       "TimeSeparator",
      "RowsToSkip",         "FirstLineAsTitle",    "VariantAsGeneralType",
      "ValueFalse",         "ValueTrue",           "ValueNull",
      "RowsToScan"};
  // The import base's keys come first.
  const auto ownKeys = [&](const std::string& saved) {
    std::vector<std::string> all = keys(saved);
    all.erase(all.begin(), std::find(all.begin(), all.end(), "FileName"));
    return all;
  };
  std::string text = testing::SaveConfigXml(persist(fEngine.get()));
  std::vector<std::string> written = ownKeys(text);
  // FormatType at its default is not written.
  std::vector<std::string> expected = delimited;
  std::erase(expected, "FormatType");
  EXPECT_EQ(written, expected) << text;
  EXPECT_EQ(text.find("FixedPos"), std::string::npos) << text;
  EXPECT_EQ(text.find("MaxMultilineLength"), std::string::npos) << text;
  Ref<TQZImportTextFile> loaded = fresh();
  testing::LoadConfigXml(persist(loaded.get()), text);
  EXPECT_EQ(loaded->get_FileName(), "a.csv");
  EXPECT_EQ(loaded->get_FileInfoColumnsType(), cntName);
  EXPECT_EQ(loaded->get_CodePage(), 1251);
  EXPECT_TRUE(loaded->get_AddPrimaryKey());
  EXPECT_EQ(loaded->get_DelimiterChar(), ';');
  EXPECT_TRUE(loaded->get_MultipleDelimiters());
  EXPECT_EQ(loaded->get_TextQualifier(), '\'');
  EXPECT_EQ(loaded->get_DecimalSeparator(), ',');
  EXPECT_EQ(loaded->get_DateFormat(), "dd/MM/yyyy");
  EXPECT_EQ(loaded->get_DateSeparator(), '.');
  EXPECT_EQ(loaded->get_TimeSeparator(), ':');
  EXPECT_EQ(loaded->get_RowsToSkip(), 2);
  EXPECT_FALSE(loaded->get_FirstLineAsTitle());
  EXPECT_TRUE(loaded->get_VariantAsGeneralType());
  EXPECT_EQ(loaded->get_ValueFalse(), "no");
  EXPECT_EQ(loaded->get_ValueTrue(), "yes");
  EXPECT_EQ(loaded->get_ValueNull(), "-");
  EXPECT_EQ(loaded->get_RowsToScan(), 50);
  EXPECT_EQ(loaded->get_MaxMultilineLength(), 4194304);
  ASSERT_EQ(loaded->ColumnDefs()->GetCount(), 2);
  EXPECT_EQ(loaded->ColumnDefs()->Def(1)->Name(), "Name");
  EXPECT_EQ(loaded->ColumnDefs()->Def(1)->GetDisplayName(), "Full name");
  EXPECT_EQ(loaded->ColumnDefs()->Def(1)->GetFixedPos(), 0);

  // Fixed width: no delimiter keys; the positions of the column that is not the key.
  fEngine->set_FormatType(ftFixed);
  text = testing::SaveConfigXml(persist(fEngine.get()));
  expected = delimited;
  std::erase(expected, "DelimiterChar");
  std::erase(expected, "MultipleDelimiters");
  EXPECT_EQ(ownKeys(text), expected) << text;
  EXPECT_EQ(text.find("FixedPos=\"0\""), std::string::npos) << text;
  EXPECT_NE(text.find("FixedPos=\"4\""), std::string::npos) << text;
  EXPECT_NE(text.find("FixedLen=\"6\""), std::string::npos) << text;
  EXPECT_EQ(text.find("FixedLen=\"4\""), std::string::npos) << text;
  loaded = fresh();
  testing::LoadConfigXml(persist(loaded.get()), text);
  EXPECT_EQ(loaded->get_FormatType(), ftFixed);
  EXPECT_EQ(loaded->get_DelimiterChar(), '\t');
  EXPECT_FALSE(loaded->get_MultipleDelimiters());
  ASSERT_EQ(loaded->ColumnDefs()->GetCount(), 2);
  EXPECT_EQ(loaded->ColumnDefs()->Def(0)->GetFixedLen(), 0);
  EXPECT_EQ(loaded->ColumnDefs()->Def(1)->GetFixedPos(), 4);
  EXPECT_EQ(loaded->ColumnDefs()->Def(1)->GetFixedLen(), 6);

  // CodePage 0 (the locale's) is left out and loads as 0, also where a package wrote it; a
  // refused code page is refused on loading too.
  fEngine->set_CodePage(0);
  text = testing::SaveConfigXml(persist(fEngine.get()));
  EXPECT_EQ(text.find("CodePage"), std::string::npos) << text;
  for (const std::string& stored :
       {text, std::string("<Root CodePage=\"0\"/>"), std::string("<Root/>")}) {
    loaded = fresh();
    testing::LoadConfigXml(persist(loaded.get()), stored);
    EXPECT_EQ(loaded->get_CodePage(), 0) << stored;
  }
  EXPECT_EQ(fresh()->get_CodePage(), 65001);
  loaded = fresh();
  EXPECT_NE(ErrorOf([&] {
              testing::LoadConfigXml(persist(loaded.get()), "<Root CodePage=\"65000\"/>");
            }).find("Codepage 65000 not supported"),
            std::string::npos);
}

// An engine that counts its change notifications and the previous names its hook is given.
class TCountedImport : public TQZImportTextFile {
  QZ_CLASS(TCountedImport, TQZImportTextFile)

 public:
  using TQZImportTextFile::TQZImportTextFile;
  int Changes = 0;
  std::vector<std::string> Previous;

 protected:
  void DoChanged() override {
    TQZImportTextFile::DoChanged();
    ++Changes;
  }
  void FileNameChanged(std::string_view previous) override { Previous.emplace_back(previous); }
};

// Every setter announces a changed value (the run-time MaxMultilineLength too) and nothing for
// the value it holds; the file name's hook hears the previous name.
TEST_F(TextImport, SettersAnnounceAChangedValueOnly) {
  Ref<TCountedImport> engine = Make<TCountedImport>(static_cast<IQZModelComponentEngineVendor*>(
      static_cast<IQZImportTextFileEngineVendor*>(fVendor.get())));
  struct {
    std::string_view What;
    std::function<void()> Set;
  } cases[] = {
      {"FileName", [&] { engine->set_FileName("a.csv"); }},
      {"MaxMultilineLength", [&] { engine->set_MaxMultilineLength(100); }},
      {"CodePage", [&] { engine->set_CodePage(1251); }},
      {"DelimiterChar", [&] { engine->set_DelimiterChar(';'); }},
      {"ValueNull", [&] { engine->set_ValueNull("-"); }},
      {"RowsToScan", [&] { engine->set_RowsToScan(3); }},
  };
  for (const auto& c : cases) {
    const int before = engine->Changes;
    c.Set();
    EXPECT_EQ(engine->Changes, before + 1) << c.What;
    c.Set();
    EXPECT_EQ(engine->Changes, before + 1) << c.What << " again";
  }
  EXPECT_EQ(engine->get_MaxMultilineLength(), 100);
  engine->set_FileName("b.csv");
  EXPECT_EQ(engine->Previous, (std::vector<std::string>{"", "a.csv"}));
}

TEST_F(TextImport, CodePages) {
  fFolder.Write("ru.txt", "\x8F\xE0\xA8\xA2\xA5\xE2\n\xAC\xA8\xE0\n");  // 866
  fEngine->set_FileName("ru.txt");
  fEngine->set_CodePage(1);
  Column("V", dtString);
  EXPECT_EQ(fEngine->EffectiveCodePage(), 866);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Variant("мир"));
  for (int32_t cp : {65000, 12000, 12001})
    EXPECT_NE(ErrorOf([&] {
                fEngine->set_CodePage(cp);
              }).find("Codepage " + std::to_string(cp) + " not supported"),
              std::string::npos);
  EXPECT_EQ(fEngine->get_CodePage(), 1);
}

// CodePage 0 reads the node locale's code page: its ANSI one, for UTF-8 1251 under "ru" and
// 1252 under "en", 1251 without a locale; the locale's formats as the editor starts from them.
TEST_F(TextImport, TheLocaleGivesTheDefaultCodePageAndFormats) {
  const auto withAnsi = [](std::string_view name, uint16_t ansi) {
    TQZLocaleSettings s = DefaultLocaleSettings();
    s.LocaleId = PackLocaleName(name);
    s.AnsiCodePage = ansi;
    return s;
  };
  struct {
    std::string_view What;
    std::optional<TQZLocaleSettings> Locale;
    uint16_t CodePage;
  } cases[] = {
      {"none", std::nullopt, 1251},
      {"ru_RU", withAnsi("ru_RU", 1251), 1251},
      {"de_DE", withAnsi("de_DE", 1252), 1252},
      {"ru UTF-8", withAnsi("ru_RU", 65001), 1251},
      {"en UTF-8", withAnsi("en_US", 65001), 1252},
      {"de UTF-8", withAnsi("de_DE", 65001), 65001},
      {"no code page", withAnsi("de_DE", 0), 1251},
  };
  for (const auto& c : cases) {
    Ref<TQZImportTextFile> engine =
        Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
            static_cast<IQZImportTextFileEngineVendor*>(fVendor.get())));
    Ref<TQZLocaleSettingsContainer> locale = Make<TQZLocaleSettingsContainer>();
    if (c.Locale) {
      locale->SetLocaleSettings(*c.Locale);
      engine->GetScope()->Add(static_cast<IQZLocaleSettingsRef*>(locale.get()));
    }
    engine->set_CodePage(0);
    EXPECT_EQ(engine->EffectiveCodePage(), c.CodePage) << c.What;
    engine->set_CodePage(1);
    EXPECT_EQ(engine->EffectiveCodePage(), 866) << c.What;
  }
  Ref<TQZLocaleSettingsContainer> locale = Make<TQZLocaleSettingsContainer>();
  locale->SetLocaleName("de_DE");
  fEngine->GetScope()->Add(static_cast<IQZLocaleSettingsRef*>(locale.get()));
  const TQZTextFileDefaultFormatSettings d = fEngine->DefaultFormatSettings();
  EXPECT_EQ(d.DecimalSeparator, ',');
  EXPECT_EQ(d.DateSeparator, '.');
  EXPECT_EQ(d.TimeSeparator, ':');
  EXPECT_EQ(d.DateFormat, "dd/mm/yy");
  EXPECT_EQ(d.TimeFormat, "hh:nn:ss");
}

TEST_F(TextImport, SuggestSymbolsOfASemicolonFileWithDecimalCommas) {
  fFolder.Write("s.txt",
                "Name;Value;When\n"
                "a;1,5;31.12.2020 13:45\n"
                "b;2,25;01.01.2021 08:00\n");
  fEngine->set_FileName("s.txt");
  fEngine->SuggestTableSymbols();
  EXPECT_EQ(fEngine->get_DelimiterChar(), ';');
  EXPECT_EQ(fEngine->get_DecimalSeparator(), ',');
  EXPECT_EQ(fEngine->get_DateFormat(), "dd/MM/yyyy");
  EXPECT_EQ(fEngine->get_DateSeparator(), '.');
  EXPECT_EQ(fEngine->get_TimeSeparator(), ':');
}

// The guesser's choices of delimiter, qualifier and MultipleDelimiters, without a preset
// delimiter: ".csv" weighs the locale's list separator and leaves tab and space out; other
// files take a space when every line has one. A choice not made keeps the current setting
// (here "|", no qualifier, and MultipleDelimiters either way).
TEST_F(TextImport, SuggestedDelimiterQualifierAndMultipleDelimiters) {
  struct {
    std::string_view Name;
    char ListSeparator;
    std::string_view Text;
    char Delimiter;
    char Qualifier;
    bool Multiple;  // set by the suggestion
  } cases[] = {
      // ".csv" under ";" with lines holding both: ";"; under ",": ",".
      {"b.csv", ';', "a;b,c\nd;e,f\n", ';', '\0', false},
      {"b.csv", ',', "a;b,c\nd;e,f\n", ',', '\0', false},
      // ".csv" under ";" without any ";": more lines with ",".
      {"b.csv", ';', "a,b\nc,d\n", ',', '\0', false},
      // Spaces: double ones make several delimiters count as one; single ones leave the
      // setting as it was, as every choice not made does.
      {"s.txt", ';', "a  b  c\nd  e  f\n", ' ', '\0', true},
      {"s.txt", ';', "a b c\nd e f\n", ' ', '\0', false},
      // A ".csv" file never takes the space.
      {"s.csv", ';', "a  b\nc  d\n", '|', '\0', false},
      // One line only: not the space.
      {"one.txt", ';', "a b c\n", '|', '\0', false},
      // Qualifiers: the double quote unless another is counted more often.
      {"q.txt", ';', "\"a\",'b'\n\"c\",d\n", ',', '"', false},
      {"q.txt", ';', "\"a\",'b'\n'c',d\n", ',', '\'', false},
      {"q.txt", ';', "`a`,'b'\n`c`,d\n", ',', '`', false},
      {"q.txt", ';', "`a`,'b'\n'c',`d`\n", ',', '\'', false},
      // A quote not followed by the delimiter or the end is no qualifier.
      {"q.txt", ';', "'a'b,c\nd,e\n", ',', '\0', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + ": " + std::string(c.Text));
    Ref<TQZImportTextFile> engine =
        Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
            static_cast<IQZImportTextFileEngineVendor*>(fVendor.get())));
    engine->GetScope()->Add(static_cast<IQZRootFileStorage*>(fRoot.get()));
    TQZLocaleSettings settings = DefaultLocaleSettings();
    settings.FormatSettings.ListSeparator = c.ListSeparator;
    settings.FormatSettings.DecimalSeparator = '.';
    Ref<TQZLocaleSettingsContainer> locale = Make<TQZLocaleSettingsContainer>();
    locale->SetLocaleSettings(settings);
    engine->GetScope()->Add(static_cast<IQZLocaleSettingsRef*>(locale.get()));
    fFolder.Write(std::string(c.Name), std::string(c.Text));
    engine->set_FileName(c.Name);
    for (const bool before : {false, true}) {
      engine->set_DelimiterChar('|');
      engine->set_TextQualifier('\0');
      engine->set_MultipleDelimiters(before);
      engine->SuggestTableSymbols();
      EXPECT_EQ(engine->get_DelimiterChar(), c.Delimiter);
      EXPECT_EQ(engine->get_TextQualifier(), c.Qualifier);
      EXPECT_EQ(engine->get_MultipleDelimiters(), before || c.Multiple) << before;
    }
  }
}

// The reading limit holds for the format suggestion as for the symbols': a first line longer
// than the limit stops it with the limit's message and leaves the definitions as they were.
TEST_F(TextImport, ReadingLimitOfTheFormatSuggestion) {
  fFolder.Write("big.txt", std::string(40000, 'x') + "\nA\n");
  fEngine->set_FileName("big.txt");
  fEngine->set_RowsToScan(1);
  Column("Kept", dtInteger);
  EXPECT_EQ(ErrorOf([&] { fEngine->SuggestFormat({}); }),
            "While parsing the text file, the reading limit of 32772 bytes was reached");
  ASSERT_EQ(fEngine->ColumnDefs()->GetCount(), 1);
  EXPECT_EQ(fEngine->ColumnDefs()->Def(0)->Name(), "Kept");
}

// The limit reached while a qualified value is joined over lines: with lines of the budget left
// (a line longer than the limit's 32768 bytes a scanned row), the joining stops at the limit
// with its message, and the definitions stay as they were. The value opens on the first data
// line (after a title or without one) or on a later line.
TEST_F(TextImport, ReadingLimitReachedWhileJoiningAMultilineValue) {
  const std::string longLine(200000, 'x');
  struct {
    std::string_view What;
    bool Title;
    int32_t RowsToScan;
    std::string Text;
  } cases[] = {
      {"first data line", false, 3, "\"start\n" + longLine + "\nend\"\n"},
      {"after the title", true, 4, "T\n\"start\n" + longLine + "\nend\"\n"},
      {"a later line", false, 4, "1\n\"start\n" + longLine + "\nend\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    fFolder.Write("multi.txt", c.Text);
    fEngine->set_FileName("multi.txt");
    fEngine->set_FirstLineAsTitle(c.Title);
    fEngine->set_RowsToScan(c.RowsToScan);
    fEngine->ColumnDefs()->Clear();
    Column("Kept", dtInteger);
    EXPECT_EQ(ErrorOf([&] { fEngine->SuggestFormat({}); }),
              "While parsing the text file, the reading limit of " +
                  std::to_string(c.RowsToScan * 32768 + 4) + " bytes was reached");
    ASSERT_EQ(fEngine->ColumnDefs()->GetCount(), 1);
    EXPECT_EQ(fEngine->ColumnDefs()->Def(0)->Name(), "Kept");
    EXPECT_EQ(fEngine->ColumnDefs()->Def(0)->DataType(), dtInteger);
  }
}

TEST_F(TextImport, SuggestFormatGuessesColumnsAndTypes) {
  fFolder.Write("s.txt", "Id,Price,Name,\n1,1,x,\n2,2.5,y,\n3,3,z,7\n");
  fEngine->set_FileName("s.txt");
  fEngine->set_DelimiterChar(',');
  fEngine->SuggestFormat({});
  TQZTextFileColumnDefs* defs = fEngine->ColumnDefs();
  ASSERT_EQ(defs->GetCount(), 4);
  EXPECT_EQ(defs->Def(0)->Name(), "Id");
  EXPECT_EQ(defs->Def(0)->DataType(), dtInteger);
  EXPECT_EQ(defs->Def(1)->DataType(), dtFloat);
  EXPECT_EQ(defs->Def(2)->DataType(), dtString);
  EXPECT_EQ(defs->Def(3)->Name(), "COL4");
  EXPECT_EQ(defs->Def(3)->DataType(), dtInteger);  // dtNone at first, then 7
  EXPECT_EQ(defs->Def(0)->get_UsageType(), utActive);
}

// The last character taken from the title line or from the first data line is the delimiter:
// one more column follows, "COL" and its number, its type from the
// later lines, else the general type.
TEST_F(TextImport, ADelimiterEndingTheTitleOrTheDataAddsAColumn) {
  struct {
    std::string_view Text;
    bool Title;
    std::vector<std::string> Names;
    std::vector<TQZDataType> Types;
  } cases[] = {
      {"A;B;\n1;2\n", true, {"A", "B", "COL3"}, {dtInteger, dtInteger, dtString}},
      {"A;B\n1;2;\n", true, {"A", "B", "COL3"}, {dtInteger, dtInteger, dtString}},
      {"A;B\n1;2;\n3;4;5\n", true, {"A", "B", "COL3"}, {dtInteger, dtInteger, dtInteger}},
      {"A;B;\n1;2;\n", true, {"A", "B", "COL3"}, {dtInteger, dtInteger, dtString}},
      {"A;B\n1;2\n", true, {"A", "B"}, {dtInteger, dtInteger}},
      {"A;\"B;\"\n1;2\n", true, {"A", "B_"}, {dtInteger, dtInteger}},
      {"1;2;\n3;4;x\n", false, {"COL1", "COL2", "COL3"}, {dtInteger, dtInteger, dtString}},
      {"A;B\n1\n", true, {"A", "B"}, {dtInteger, dtString}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    fFolder.Write("t.txt", std::string(c.Text));
    fEngine->set_FileName("t.txt");
    fEngine->set_DelimiterChar(';');
    fEngine->set_FirstLineAsTitle(c.Title);
    fEngine->SuggestFormat({});
    std::vector<std::string> names;
    std::vector<TQZDataType> types;
    for (int32_t i = 0; i < fEngine->ColumnDefs()->GetCount(); ++i) {
      names.push_back(fEngine->ColumnDefs()->Def(i)->Name());
      types.push_back(fEngine->ColumnDefs()->Def(i)->DataType());
    }
    EXPECT_EQ(names, c.Names);
    EXPECT_EQ(types, c.Types);
  }
}

// A title repeated (as the definitions compare names: letter case aside, after the conversion
// to an identifier) gives a name they refuse: the suggestion raises their naming error and
// leaves the definitions as they were.
TEST_F(TextImport, ARepeatedTitleIsTheDefinitionsNamingError) {
  struct {
    std::string_view Text;
    TQZTextFileFormatType Format;
    std::string_view Error;
  } cases[] = {
      {"A;B;A\n1;2;3\n", ftDelimited, "Column with \"A\" name already exists"},
      {"Id;ID\n1;2\n", ftDelimited, "Column with \"ID\" name already exists"},
      {"Имя;IMYA\nx;y\n", ftDelimited, "Column with \"IMYA\" name already exists"},
      {"A;COL3;\n1;2;3\n", ftDelimited, "Column with \"COL3\" name already exists"},
      {"AB  AB  \n1   2   \n", ftFixed, "Column with \"AB\" name already exists"},
      {"A;B\n1;2\n", ftDelimited, testing::kNoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    fFolder.Write("t.txt", std::string(c.Text));
    fEngine->set_FileName("t.txt");
    fEngine->set_DelimiterChar(';');
    fEngine->set_FormatType(c.Format);
    fEngine->ColumnDefs()->Clear();
    Column("Kept", dtInteger);
    EXPECT_EQ(ErrorOf([&] { fEngine->SuggestFormat({4}); }), c.Error);
    if (c.Error != testing::kNoError) {
      ASSERT_EQ(fEngine->ColumnDefs()->GetCount(), 1);
      EXPECT_EQ(fEngine->ColumnDefs()->Def(0)->Name(), "Kept");
      EXPECT_EQ(fEngine->ColumnDefs()->Def(0)->DataType(), dtInteger);
    }
  }
}

// The column table's interface: a suggestion that takes only the properties asked for keeps the
// others of the definitions at the same positions; all ten take the suggestion as it is.
TEST_F(TextImport, TheColumnTuningTakesOnlyThePropertiesAsked) {
  fFolder.Write("s.txt", "Id,Price,Name\n1,1.5,x\n2,2.5,y\n");
  fEngine->set_FileName("s.txt");
  fEngine->set_DelimiterChar(',');
  Ref<IQZModelColumnDefsTunningEngine> tuning =
      Ref<IUnknown>(static_cast<IQZImportTextFile*>(fEngine.get()))
          .As<IQZModelColumnDefsTunningEngine>();
  ASSERT_TRUE(tuning);
  EXPECT_EQ(
      tuning->get_ColumnDefs().get(),
      static_cast<IQZColumnDefs*>(static_cast<IQZTextFileColumnDefs*>(fEngine->ColumnDefs())));
  tuning->set_RowsToScan(40);
  EXPECT_EQ(fEngine->get_RowsToScan(), 40);
  EXPECT_EQ(tuning->get_RowsToScan(), 40);
  struct TDef {
    std::string Name, DisplayName;
    TQZDataType Type;
    TQZUsageType Usage;
    bool operator==(const TDef&) const = default;
  };
  const std::vector<TDef> before = {{"A", "Key", dtString, utUnspecified},
                                    {"B", "P", dtInteger, utKey},
                                    {"C", "N", dtFloat, utActive}};
  struct {
    std::string_view What;
    TQZFieldProperties Properties;
    std::vector<TDef> After;
  } cases[] = {
      {"types",
       TQZFieldProperties{fpDataType, fpDataKind},
       {{"A", "Key", dtInteger, utUnspecified},
        {"B", "P", dtFloat, utKey},
        {"C", "N", dtString, utActive}}},
      {"names and captions",
       TQZFieldProperties{fpName, fpDisplayName},
       {{"Id", "Id", dtString, utUnspecified},
        {"Price", "Price", dtInteger, utKey},
        {"Name", "Name", dtFloat, utActive}}},
      {"usage",
       TQZFieldProperties{fpUsageType},
       {{"A", "Key", dtString, utActive},
        {"B", "P", dtInteger, utActive},
        {"C", "N", dtFloat, utActive}}},
      {"all",
       TQZFieldProperties::FromBits(1023),
       {{"Id", "Id", dtInteger, utActive},
        {"Price", "Price", dtFloat, utActive},
        {"Name", "Name", dtString, utActive}}},
  };
  for (const auto& c : cases) {
    fEngine->ColumnDefs()->Clear();
    for (const TDef& d : before) {
      Column(d.Name, d.Type);
      TQZTextFileColumnDef* def = fEngine->ColumnDefs()->Def(fEngine->ColumnDefs()->GetCount() - 1);
      def->SetDisplayName(d.DisplayName);
      def->SetUsageType(d.Usage);
    }
    tuning->SuggestFormat(true, c.Properties);
    std::vector<TDef> after;
    for (int32_t i = 0; i < fEngine->ColumnDefs()->GetCount(); ++i) {
      TQZTextFileColumnDef* def = fEngine->ColumnDefs()->Def(i);
      after.push_back({def->Name(), def->GetDisplayName(), def->DataType(), def->get_UsageType()});
    }
    std::string got;
    for (const TDef& d : after)
      got += d.Name + "/" + d.DisplayName + "/" + std::to_string(d.Type) + "/" +
             std::to_string(d.Usage) + " ";
    EXPECT_TRUE(after == c.After) << c.What << ": " << got;
  }
  EXPECT_EQ(tuning->PreviewData(10, false, {2, 0}), fEngine->PreviewData(10, false, {2, 0}));
}

TEST_F(TextImport, ReadingLimitOfTheSuggestion) {
  fFolder.Write("big.txt", std::string(40000, 'x') + "\nA\n");
  fEngine->set_FileName("big.txt");
  fEngine->set_RowsToScan(1);
  EXPECT_EQ(ErrorOf([&] { fEngine->SuggestTableSymbols(); }),
            "While parsing the text file, the reading limit of 32772 bytes was reached");
}

TEST_F(TextImport, PresetFromExtensionComparesCase) {
  fFolder.Write("DATA.CSV", "a");
  fFolder.Write("data.tsv", "a");
  fEngine->set_FileName("DATA.CSV");
  fEngine->PresetFormatFromFileExt();
  EXPECT_EQ(fEngine->get_DelimiterChar(), '\t');
  fEngine->set_DelimiterChar(';');
  fEngine->set_FileName("data.tsv");
  fEngine->PresetFormatFromFileExt();
  EXPECT_EQ(fEngine->get_DelimiterChar(), '\t');
}

TEST_F(TextImport, FileNameChecks) {
  EXPECT_NE(ErrorOf([&] { fEngine->Verify(); }).find("File name cannot be empty"),
            std::string::npos);
  fEngine->set_FileName("missing.csv");
  EXPECT_NE(ErrorOf([&] { fEngine->Verify(); }).find("\"missing.csv\" file not found"),
            std::string::npos);
  fFolder.Write("a.csv", "x");
  fEngine->set_FileName("a.csv|missing.csv");
  // Before any finder has gone through the list, the check names the whole list; once one has
  // (here: the extension's preset looks at the first file), it names the missing part.
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), "\"a.csv|missing.csv\" file not found");
  EXPECT_FALSE(fEngine->HasFileList());
  fEngine->PresetFormatFromFileExt();
  EXPECT_TRUE(fEngine->HasFileList());
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), "\"missing.csv\" file not found");
  // The check leaves the finder's answer alone: a plain name after the list is checked as one
  // part of it, a list after a plain name as a whole.
  fEngine->set_FileName("other.csv");
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), "\"other.csv\" file not found");
  EXPECT_TRUE(fEngine->HasFileList());
  fEngine->PresetFormatFromFileExt();
  EXPECT_FALSE(fEngine->HasFileList());
  fEngine->set_FileName("a.csv||m.csv");
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), "\"a.csv||m.csv\" file not found");
  fEngine->set_FileName("HTTP://example.invalid/data.csv");
  EXPECT_TRUE(fEngine->FileExists());  // no request made
}

// Inside a queued-exception block the check of a list that a finder has gone through goes on
// past a missing part: every missing part (a plain name or a mask that finds nothing) is
// reported, in the list's order.
TEST_F(TextImport, EveryMissingPartOfAListIsReportedInAQueuedBlock) {
  struct {
    std::string_view Name;
    std::vector<std::string> Missing;
  } cases[] = {
      {"a.csv|b.csv", {}},
      {"a.csv|m1.csv|m2.csv", {"m1.csv", "m2.csv"}},
      {"m1.csv||a.csv|m2.csv|", {"m1.csv", "m2.csv"}},
      {"m1.csv|d/*.csv|b.csv", {"m1.csv", "d/*.csv"}},
      {"d/*.txt|m1.csv", {"m1.csv"}},
  };
  fFolder.Write("a.csv", "x");
  fFolder.Write("b.csv", "x");
  fFolder.MakeDir("d");
  fFolder.Write("d/c.txt", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fEngine->set_FileName(c.Name);
    TQZFileNameFinding& finder = fEngine->Finder();
    finder.FindNextFile(true);
    finder.Reset(true);
    std::vector<std::string> reported;
    try {
      RunQueued(
          qeaRaise, "Checks", [&] { fEngine->Verify(); }, true);
    } catch (const EQZAggregateException& e) {
      for (int32_t i = 0; i < e.Count(); ++i) reported.push_back(e.GetItem(i)->Message());
    }
    std::vector<std::string> expected;
    for (const std::string& part : c.Missing) expected.push_back("\"" + part + "\" file not found");
    EXPECT_EQ(reported, expected);
  }
}

TEST_F(TextImport, MasksMatchTheLiteralSuffix) {
  fFolder.MakeDir("data");
  fFolder.Write("data/x.csv", "1");
  fFolder.Write("data/y.csv", "2");
  fFolder.Write("data/x.csvx", "3");
  fFolder.MakeDir("data/z.csv");
  fEngine->set_FileName("data/*.csv");
  TQZFileNameFinding& finder = fEngine->Finder();
  std::vector<std::string> found;
  for (bool ok = finder.FindNextFile(true); ok; ok = finder.ContinueSearch())
    found.push_back(finder.FileInfo.Name);
  EXPECT_EQ(found, (std::vector<std::string>{"x.csv", "y.csv"}));
  fEngine->set_FileName("data/a*b*.csv");
  fFolder.Write("data/ab.csv", "4");
  EXPECT_FALSE(finder.FindNextFile(true));
  EXPECT_FALSE(fEngine->FileExists());
  fEngine->set_FileName("missing.csv");
  EXPECT_FALSE(finder.FindNextFile(true));
  EXPECT_EQ(finder.FoundCount, 1);
}

TEST_F(TextImport, DownloadsAnAddressAndRefusesAnAnswerOtherThan200) {
  testing::TTestHTTPServer server;
  server.Handle("/data.csv", [](const testing::TTestRequest&, testing::TTestResponse& out) {
    out.Body = "A;B\r\n1;x\r\n2;y\r\n";
  });
  fEngine->set_FileName(server.URL("/data.csv"));
  fEngine->set_DelimiterChar(';');
  Column("A", dtInteger);
  Column("B", dtString);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][1], Variant("y"));
  fEngine->set_FileName(server.URL("/none.csv"));
  EXPECT_EQ(ErrorOf([&] { Rows(); }), "Error executing HTTP request. Status code 404: Not Found");
  EXPECT_EQ(fEngine->HTTPResultCode(), 404);
}

TEST_F(TextImport, SuggestedTypesAndTheGeneralType) {
  struct {
    std::string_view Text;
    bool VariantGeneral;
    std::vector<TQZDataType> Types;
  } cases[] = {
      {"A\tB\tC\n1\t1\t?\nabc\t2.5\t?\n", false, {dtString, dtFloat, dtString}},
      {"A\tB\tC\n1\t1\t?\nabc\t2.5\t?\n", true, {dtVariant, dtFloat, dtVariant}},
      {"A\n31.12.2020\n01.02.2021\n", false, {dtDateTime}},
  };
  for (const auto& c : cases) {
    fFolder.Write("t.txt", std::string(c.Text));
    fEngine->set_FileName("t.txt");
    fEngine->set_DateFormat("dd/MM/yyyy");
    fEngine->set_DateSeparator('.');
    fEngine->set_VariantAsGeneralType(c.VariantGeneral);
    fEngine->SuggestFormat({});
    std::vector<TQZDataType> types;
    for (int32_t i = 0; i < fEngine->ColumnDefs()->GetCount(); ++i)
      types.push_back(fEngine->ColumnDefs()->Def(i)->DataType());
    EXPECT_EQ(types, c.Types) << c.Text;
  }
}

TEST_F(TextImport, SymbolsLeftAsTheyWereWithoutADatePattern) {
  fFolder.Write("t.txt", "A\tB\n13:45\tx\n14:00\ty\n");
  fEngine->set_FileName("t.txt");
  fEngine->set_TimeSeparator('-');
  fEngine->SuggestTableSymbols();
  EXPECT_EQ(fEngine->get_DelimiterChar(), '\t');
  EXPECT_EQ(fEngine->get_DateFormat(), "");
  EXPECT_EQ(fEngine->get_TimeSeparator(), '-');
}

TEST_F(TextImport, FixedWidthSuggestionTakesThePositions) {
  fFolder.Write("f.txt", "Id  Name\n1   abc\n22  de\n");
  fEngine->set_FileName("f.txt");
  fEngine->set_FormatType(ftFixed);
  fEngine->SuggestFormat({4});
  TQZTextFileColumnDefs* defs = fEngine->ColumnDefs();
  ASSERT_EQ(defs->GetCount(), 2);
  EXPECT_EQ(defs->Def(0)->GetDisplayName(), "Id");
  EXPECT_EQ(defs->Def(0)->DataType(), dtInteger);
  EXPECT_EQ(defs->Def(0)->GetFixedPos(), 0);
  EXPECT_EQ(defs->Def(0)->GetFixedLen(), 4);
  EXPECT_EQ(defs->Def(1)->GetDisplayName(), "Name");
  EXPECT_EQ(defs->Def(1)->GetFixedPos(), 4);
  // To the end of the title, the longer line; the refinement (whose last row's field would be
  // 2 long) does not move the positions of the first pass.
  EXPECT_EQ(defs->Def(1)->GetFixedLen(), 4);
}

TEST_F(TextImport, ReadAheadBufferOfALocalFile) {
  fFolder.Write("small.txt", std::string(100, 'a'));
  std::unique_ptr<TQZPlainStream> s =
      fEngine->OpenSourceStream(fFolder / "small.txt", {osoBuffered}, 1048576);
  auto* buffered = dynamic_cast<TQZAsyncInputStream*>(s.get());
  ASSERT_TRUE(buffered);
  EXPECT_EQ(buffered->BufferSize(), 100);
  s = fEngine->OpenSourceStream(fFolder / "small.txt", {osoBuffered}, 0);
  EXPECT_EQ(dynamic_cast<TQZAsyncInputStream*>(s.get())->BufferSize(), 65536);
}

// The import as a node's component whose "Connection" input is linked to a file connection.
class TextImportThroughAConnection : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesIoModule();
    fFiles->SetRootPath(fFolder.Path());
    fFiles->Connect();
    fConnection->Scope()->Add(static_cast<IQZRootFileStorage*>(fFiles.get()));
    fRoot->Place(fVendor->get_Scope().get());
    fComponent = NewComponent(fVendor->AsEngineVendor());
    fEngine = EngineOf<TQZImportTextFile>(fComponent.get());
  }
  void TearDown() override {
    LinkInput(fComponent.get(), "Connection", nullptr);
    fComponent = nullptr;
    DataSetEngineFixture::TearDown();
    fVendor->Dispose();
    fVendor = nullptr;
  }

  TScopeStorageResolver fResolver;
  TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fFiles = Make<TQZSimpleRootFileStorage>();
  Ref<TQZFileConnection> fConnection = Make<TQZFileConnection>(nullptr);
  Ref<TQZImportTextFileEngineVendor> fVendor = Make<TQZImportTextFileEngineVendor>();
  Ref<IQZModelComponent> fComponent;
  TQZImportTextFile* fEngine = nullptr;
};

// A connected file connection is the storage of the names: a plain name, a list and a mask are
// found and read in its folder, not in the package's. One that is not connected has no files:
// the existence checks and the finder give False for every kind of name.
TEST_F(TextImportThroughAConnection, NamesAreTheConnectionsFilesWhileItIsConnected) {
  struct {
    std::string_view Name;
    std::vector<int64_t> Values;  // read through the connected one
  } cases[] = {
      {"a.txt", {1, 2}},
      {"a.txt|b.txt", {1, 2, 3}},
      {"*.txt", {1, 2, 3}},
  };
  fFolder.MakeDir("data");
  fFolder.Write("data/a.txt", "T\n1\n2\n");
  fFolder.Write("data/b.txt", "T\n3\n");
  // The same names outside the connection's folder, which a read must not take.
  fFolder.Write("a.txt", "T\n8\n");
  fFolder.Write("b.txt", "T\n9\n");
  fConnection->set_Directory("data");
  fConnection->Connect();
  ASSERT_TRUE(fConnection->get_Connected());
  Ref<testing::TClosedFileConnection> closed = Make<testing::TClosedFileConnection>();
  TQZTextFileColumnDef* def = fEngine->ColumnDefs()->AddDef();
  def->SetName("T");
  def->SetDataType(dtInteger);
  def->SetUsageType(utActive);
  fEngine->set_FirstLineAsTitle(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fEngine->set_FileName(c.Name);
    LinkInput(fComponent.get(), "Connection", static_cast<IQZFileConnection*>(fConnection.get()));
    EXPECT_TRUE(fEngine->FileExists());
    EXPECT_TRUE(fEngine->Finder().FindNextFile(true));
    std::vector<std::vector<Variant>> expected;
    for (int64_t v : c.Values) expected.push_back({Variant(v)});
    EXPECT_EQ(fEngine->PreviewRows(100, false, {}), expected);
    LinkInput(fComponent.get(), "Connection", static_cast<IQZFileConnection*>(closed.get()));
    EXPECT_FALSE(fEngine->FileExists());
    EXPECT_FALSE(fEngine->Finder().FindNextFile(true));
  }
}

TEST(FileNameParts, EveryPartIsDeliveredTheEmptyOnesToo) {
  TQZFileNamePartEnumerator parts;
  parts.Init("a.csv||b|");
  std::vector<std::string> got;
  while (parts.MoveNext()) got.push_back(parts.Current);
  EXPECT_EQ(got, (std::vector<std::string>{"a.csv", "", "b", ""}));
  EXPECT_TRUE(MatchesMaskSuffix("data/*.CSV", "x.csv"));
  EXPECT_FALSE(MatchesMaskSuffix("data/*.csv", "x.csvx"));
  EXPECT_TRUE(MatchesMaskSuffix("data/*", "anything"));
  EXPECT_FALSE(MatchesMaskSuffix("a*b*.csv", "axbx.csv"));
  EXPECT_TRUE(IsDownloadAddress("HTTP://x"));
  EXPECT_FALSE(IsDownloadAddress("http://"));
}

}  // namespace
}  // namespace qz
