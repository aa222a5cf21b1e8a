// The text export's roads, blocks one after the other on the calling thread and blocks on the
// pool: the bytes of the plain row-after-row writing for random tables of every column type
// under every setting and code page, the first failing row's error, the table's cells read on
// the calling thread only, the process's steps, and a cancel that stops the writing.
#include "nodes/io/text_export_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "data/table/cached_data_set.h"
#include "data/table/column_readers.h"
#include "data/table/testing/fake_table.h"
#include "nodes/io/testing/step_recording_session.h"
#include "nodes/io/testing/text_rows_reference.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::RecordingSession;
using testing::TFakeTable;
using testing::TStepRecordingSession;

const std::vector<TQZDataType> kTypes = {dtString,  dtInteger, dtFloat, dtDateTime,
                                         dtBoolean, dtVariant, dtString};

// Texts with what makes a value qualified: qualifiers, delimiters, spaces and line breaks of
// every kind, non-ASCII characters, empty and long texts.
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> parts = {"a",
                                                 "Z",
                                                 "1",
                                                 " ",
                                                 "\"",
                                                 "'",
                                                 ",",
                                                 ";",
                                                 "\t",
                                                 "\r",
                                                 "\n",
                                                 "\r\n",
                                                 "Ж",
                                                 "€",
                                                 "😀",
                                                 "\v",
                                                 "\f",
                                                 "\xE2\x80\xA8",
                                                 "\xE2\x80\xA9",
                                                 "|",
                                                 "id0001",
                                                 "."};
  const int kind = static_cast<int>(rng() % 20);
  if (kind == 0) return {};
  size_t n = kind == 1 ? 400 + rng() % 700 : rng() % 8;
  std::string s;
  while (n-- > 0) s += parts[rng() % parts.size()];
  return s;
}

double RandomReal(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      return static_cast<double>(static_cast<int32_t>(rng() % 2001) - 1000);
    case 1:
      return std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 60));
    case 2:
      return -1e-7 * static_cast<double>(rng() % 1000);
    case 3:
      return 1e15 * static_cast<double>(rng());
    case 4:
      return std::round(std::uniform_real_distribution<double>(0, 100)(rng) * 1e6) / 1e6;
    default:
      return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  }
}

double RandomDate(std::mt19937& rng) {
  const double day = static_cast<double>(static_cast<int32_t>(rng() % 80000) - 20000);
  switch (rng() % 4) {
    case 0:
      return day;  // a date alone
    case 1:
      return static_cast<double>(rng() % 86400) / 86400.0;  // a time alone
    default:
      return day + (day < 0 ? -1 : 1) * static_cast<double>(rng() % 86400000) / 86400000.0;
  }
}

Variant RandomVariant(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      return Variant(static_cast<int64_t>(rng()) - (int64_t{1} << 31));
    case 1:
      return Variant(RandomReal(rng));
    case 2:
      return Variant(RandomText(rng));
    case 3:
      return Variant(rng() % 2 == 0);
    case 4:
      return Variant::Date(RandomDate(rng));
    default:
      return Variant::Null();
  }
}

// A materialised table of the types above, a fifth of its cells null.
Owned<TQZVariantCachedDataSet> RandomTable(std::mt19937& rng, int64_t rows) {
  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  for (size_t k = 0; k < kTypes.size(); ++k) {
    auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
    def->set_Name("C" + std::to_string(k));
    def->set_DisplayName("Column " + std::to_string(k) + (k == 0 ? " \"x\";y,z" : ""));
    def->set_DataType(kTypes[k]);
  }
  Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  for (int64_t r = 0; r < rows; ++r) {
    table->Append();
    for (size_t k = 0; k < kTypes.size(); ++k) {
      const auto c = static_cast<int32_t>(k);
      if (rng() % 5 == 0) {
        table->ClearValue(c);
        continue;
      }
      switch (kTypes[k]) {
        case dtString:
          table->SetAsString(c, RandomText(rng));
          break;
        case dtInteger:
          table->SetAsInteger(c,
                              static_cast<int64_t>(rng() % 3 == 0 ? rng() * rng() : rng() % 100) *
                                  (rng() % 2 == 0 ? -1 : 1));
          break;
        case dtFloat:
          table->SetAsFloat(c, RandomReal(rng));
          break;
        case dtDateTime:
          table->SetAsDateTime(c, RandomDate(rng));
          break;
        case dtBoolean:
          table->SetAsBoolean(c, rng() % 2 == 0);
          break;
        default:
          table->SetAsVariant(c, RandomVariant(rng));
          break;
      }
    }
    table->Post();
  }
  brackets->EndOperation(cookie);
  return table;
}

struct TWritten {
  bool Completed = false;
  std::string Bytes;
  std::string Error;
};

TQZLocaleSettings LocaleOf(const TQZTextExportSettings& s) {
  TQZLocaleSettings locale;
  TQZFormatSettings& fs = locale.FormatSettings;
  if (s.DecimalSeparator != '\0') fs.DecimalSeparator = s.DecimalSeparator;
  if (s.DateSeparator != '\0') fs.DateSeparator = s.DateSeparator;
  if (!s.DateFormat.empty()) fs.ShortDateFormat = s.DateFormat;
  if (!s.TimeFormat.empty()) fs.LongTimeFormat = s.TimeFormat;
  if (!s.ValueTrue.empty()) fs.TrueStrings = {s.ValueTrue};
  if (!s.ValueFalse.empty()) fs.FalseStrings = {s.ValueFalse};
  return locale;
}

TWritten Write(IQZDataSource* source, const TQZTextExportSettings& s, uint16_t codePage, bool bom,
               const TQZTextExportRoad& road, IQZProgressTrackerProcess* process = nullptr) {
  const TQZLocaleSettings locale = LocaleOf(s);
  TQZMemoryStream out;
  TWritten w;
  w.Error = ErrorOf([&] {
    w.Completed = WriteTextRows(source, out, s, locale, codePage, bom, process, -1, road);
  });
  w.Bytes.assign(out.Data().begin(), out.Data().end());
  return w;
}

// The plain row-after-row writing.
TWritten Reference(IQZDataSource* source, const TQZTextExportSettings& s, uint16_t codePage,
                   bool bom) {
  const TQZLocaleSettings locale = LocaleOf(s);
  TQZMemoryStream out;
  TWritten w;
  w.Error = ErrorOf([&] {
    w.Completed = testing::TRowByRowText(source, s, locale, codePage).Write(out, bom, nullptr, -1);
  });
  w.Bytes.assign(out.Data().begin(), out.Data().end());
  return w;
}

// The roads of a table of a few blocks: the calling thread's, and the pool's in blocks of 1 row
// to more than the table.
const TQZTextExportRoad kRoads[] = {{1, 0}, {1, 5}, {4, 1}, {4, 7}, {4, 64}, {3, 1000}};

// One setting of the export: a change to the defaults, with the code page and the mark.
struct TSetting {
  const char* Caption;
  void (*Apply)(TQZTextExportSettings&);
  uint16_t CodePage = 65001;
  bool Bom = false;
};

const TSetting kSettings[] = {
    {"tab, CR LF, display names", [](TQZTextExportSettings&) {}},
    {"comma, LF, names, BOM",
     [](TQZTextExportSettings& s) {
       s.DelimiterChar = ',';
       s.LineEnding = leLF;
       s.CaptionType = ctUseColumnNames;
     },
     65001, true},
    {"semicolon, decimal comma, no header, empty null",
     [](TQZTextExportSettings& s) {
       s.DelimiterChar = ';';
       s.DecimalSeparator = ',';
       s.CaptionType = ctNoCaption;
       s.ValueNull = "";
     }},
    {"comma as decimal and delimiter, apostrophe",
     [](TQZTextExportSettings& s) {
       s.DelimiterChar = ',';
       s.DecimalSeparator = ',';
       s.TextQualifier = '\'';
     }},
    {"no qualifier, space delimiter",
     [](TQZTextExportSettings& s) {
       s.DelimiterChar = ' ';
       s.TextQualifier = '\0';
     }},
    {"dates, times and Booleans of their own",
     [](TQZTextExportSettings& s) {
       s.DelimiterChar = '|';
       s.DateFormat = "dd/mm/yyyy ddd";
       s.DateSeparator = '.';
       s.TimeFormat = "hh:nn:ss.zzz am/pm";
       s.ValueTrue = "yes";
       s.ValueFalse = "no";
       s.ValueNull = "NULL";
     }},
    {"fixed width", [](TQZTextExportSettings& s) { s.FormatType = ftFixed; }},
    {"fixed width, LF, no header, no qualifier",
     [](TQZTextExportSettings& s) {
       s.FormatType = ftFixed;
       s.LineEnding = leLF;
       s.CaptionType = ctNoCaption;
       s.TextQualifier = '\0';
     }},
    {"1251", [](TQZTextExportSettings& s) { s.DelimiterChar = ';'; }, 1251, true},
    {"866, fixed width", [](TQZTextExportSettings& s) { s.FormatType = ftFixed; }, 866},
    {"UTF-16 LE with its mark", [](TQZTextExportSettings& s) { s.DelimiterChar = ','; }, 1200,
     true},
    {"UTF-16 BE", [](TQZTextExportSettings&) {}, 1201},
    {"932", [](TQZTextExportSettings& s) { s.DelimiterChar = ','; }, 932},
    {"930, shift states", [](TQZTextExportSettings& s) { s.DelimiterChar = ';'; }, 930},
    {"1201, fixed width, with its mark", [](TQZTextExportSettings& s) { s.FormatType = ftFixed; },
     1201, true},
};

// Every setting over random tables of every size around the block edges: every road writes
// the bytes of the plain row-after-row writing.
TEST(TextExportRoads, EveryRoadWritesTheBytesOfTheRows) {
  std::mt19937 rng(20270101);
  const int64_t sizes[] = {0, 1, 2, 17, 300};
  for (int64_t rows : sizes) {
    Owned<TQZVariantCachedDataSet> table = RandomTable(rng, rows);
    Ref<IQZDataSource> source(static_cast<TQZCustomDataSource*>(table.get()));
    for (const TSetting& setting : kSettings) {
      TQZTextExportSettings s;
      setting.Apply(s);
      const TWritten plain = Reference(source.get(), s, setting.CodePage, setting.Bom);
      ASSERT_EQ(plain.Error, testing::kNoError) << setting.Caption;
      ASSERT_TRUE(plain.Completed);
      for (const TQZTextExportRoad& road : kRoads) {
        SCOPED_TRACE(std::string(setting.Caption) + ", " + std::to_string(rows) + " rows, " +
                     std::to_string(road.Threads) + " threads, blocks of " +
                     std::to_string(road.BlockRows));
        const TWritten blocks = Write(source.get(), s, setting.CodePage, setting.Bom, road);
        EXPECT_EQ(blocks.Error, testing::kNoError);
        EXPECT_TRUE(blocks.Completed);
        EXPECT_EQ(blocks.Bytes, plain.Bytes);
      }
    }
  }
  // The road chosen by itself for a table of many blocks.
  Owned<TQZVariantCachedDataSet> table = RandomTable(rng, 3000);
  Ref<IQZDataSource> source(static_cast<TQZCustomDataSource*>(table.get()));
  TQZTextExportSettings s;
  s.DelimiterChar = ',';
  EXPECT_EQ(Write(source.get(), s, 65001, false, {}).Bytes,
            Reference(source.get(), s, 65001, false).Bytes);
}

// Tables around the rows that make a pool thread of their own and around the blocks' edges,
// with the calling thread formatting blocks too and without: the road chosen by itself and the
// pool's write the bytes of the plain row-after-row writing.
TEST(TextExportRoads, TablesAtTheThreadAndBlockEdgesWriteTheBytesOfTheRows) {
  constexpr int64_t kTwoThreads = 2 * kTextExportThreadRows;
  std::mt19937 rng(20270103);
  Owned<TQZVariantCachedDataSet> table = RandomTable(rng, kTwoThreads + 1);
  Ref<IQZDataSource> source(static_cast<TQZCustomDataSource*>(table.get()));
  struct TCase {
    int64_t Rows;
    TQZTextExportRoad Road;
  };
  const TCase cases[] = {
      {kTwoThreads - 1, {}}, {kTwoThreads, {}},     {kTwoThreads + 1, {0, 0, false}},
      {600, {3, 150}},       {601, {3, 150}},       {599, {3, 150, false}},
      {300, {16, 1}},        {600, {2, 599}},       {600, {2, 599, false}},
      {2049, {4, 0}},        {2049, {4, 0, false}}, {257, {5, 0}},
  };
  for (const TSetting& setting : kSettings) {
    TQZTextExportSettings s;
    setting.Apply(s);
    const TQZLocaleSettings locale = LocaleOf(s);
    for (const TCase& c : cases) {
      // The large tables in the first setting only.
      if (c.Rows > kTextExportThreadRows && &setting != &kSettings[0]) continue;
      SCOPED_TRACE(std::string(setting.Caption) + ", " + std::to_string(c.Rows) + " rows, " +
                   std::to_string(c.Road.Threads) + " threads, blocks of " +
                   std::to_string(c.Road.BlockRows) + (c.Road.Helping ? ", helping" : ""));
      TQZMemoryStream plain, blocks;
      ASSERT_TRUE(testing::TRowByRowText(source.get(), s, locale, setting.CodePage)
                      .Write(plain, setting.Bom, nullptr, c.Rows));
      EXPECT_TRUE(WriteTextRows(source.get(), blocks, s, locale, setting.CodePage, setting.Bom,
                                nullptr, c.Rows, c.Road));
      EXPECT_EQ(blocks.Data().size(), plain.Data().size());
      EXPECT_TRUE(blocks.Data() == plain.Data());
    }
  }
}

// Random rows of the types into a fake table, a fifth of the cells null.
void AddRandomRows(std::mt19937& rng, TFakeTable& t, const std::vector<TQZDataType>& types,
                   int rows) {
  for (int r = 0; r < rows; ++r) {
    std::vector<Variant> row;
    for (TQZDataType type : types) {
      if (rng() % 5 == 0) {
        row.push_back(Variant::Null());
        continue;
      }
      switch (type) {
        case dtString:
          row.push_back(Variant(RandomText(rng)));
          break;
        case dtInteger:
          row.push_back(Variant(static_cast<int64_t>(rng() % 100000) - 50000));
          break;
        case dtFloat:
          row.push_back(Variant(RandomReal(rng)));
          break;
        case dtDateTime:
          row.push_back(Variant::Date(RandomDate(rng)));
          break;
        case dtBoolean:
          row.push_back(Variant(rng() % 2 == 0));
          break;
        default:
          row.push_back(RandomVariant(rng));
          break;
      }
    }
    t.AddRow(row);
  }
}

// A table whose readers read cell by cell (no batch reads): the same bytes.
TEST(TextExportRoads, ReadersWithoutBatchReadsWriteTheSameBytes) {
  std::mt19937 rng(7);
  Ref<TFakeTable> t = TFakeTable::Create(kTypes, false);
  AddRandomRows(rng, *t, kTypes, 200);
  for (const TSetting& setting : kSettings) {
    SCOPED_TRACE(setting.Caption);
    TQZTextExportSettings s;
    setting.Apply(s);
    const TWritten plain = Reference(t.get(), s, setting.CodePage, setting.Bom);
    ASSERT_EQ(plain.Error, testing::kNoError);
    EXPECT_EQ(Write(t.get(), s, setting.CodePage, setting.Bom, {1, 0}).Bytes, plain.Bytes);
    EXPECT_EQ(Write(t.get(), s, setting.CodePage, setting.Bom, {3, 9}).Bytes, plain.Bytes);
  }
}

// A table that hands out no readers is read through its cells on the calling thread, whatever
// the road asked for.
class TReaderlessTable : public TFakeTable {
  QZ_CLASS(TReaderlessTable, TFakeTable)

 public:
  // Its cells are read on the calling thread only.
  std::thread::id Reader = std::this_thread::get_id();
  std::atomic<bool> ReadElsewhere{false};
  bool IsNull(int64_t row, int32_t col) override {
    if (std::this_thread::get_id() != Reader) ReadElsewhere = true;
    return TFakeTable::IsNull(row, col);
  }
  void GetColumnReader(int32_t, Ref<IQZValuesReader>&) override {
    CreateErrorFmt("No readers here", {})->Raise();
  }
};

TEST(TextExportRoads, ATableWithoutReadersIsReadByItsCells) {
  Ref<TReaderlessTable> t = Make<TReaderlessTable>();
  t->Build({dtString, dtInteger, dtFloat}, false);
  for (int r = 0; r < 40; ++r)
    t->AddRow({Variant("a;\"" + std::to_string(r)), Variant(int64_t{r}), Variant(r / 8.0)});
  TQZTextExportSettings s;
  s.DelimiterChar = ';';
  const TWritten plain = Reference(t.get(), s, 65001, false);
  ASSERT_EQ(plain.Error, testing::kNoError);
  for (const TQZTextExportRoad road : {TQZTextExportRoad{1, 0}, TQZTextExportRoad{4, 6}}) {
    const TWritten written = Write(t.get(), s, 65001, false, road);
    EXPECT_EQ(written.Error, testing::kNoError);
    EXPECT_EQ(written.Bytes, plain.Bytes);
  }
  EXPECT_FALSE(t->ReadElsewhere);
}

// A table whose cells are read on the calling thread only, with readers of their own (those of
// a twin holding the same cells) that the pool's threads read; a column whose twin's reader is
// of another type is read through the cells.
class TWatchedTable : public TFakeTable {
  QZ_CLASS(TWatchedTable, TFakeTable)

 public:
  std::thread::id Reader = std::this_thread::get_id();
  std::atomic<bool> ReadElsewhere{false};
  std::atomic<int64_t> CellReads{0};
  Ref<TFakeTable> Twin;
  bool IsNull(int64_t row, int32_t col) override {
    if (std::this_thread::get_id() != Reader) ReadElsewhere = true;
    ++CellReads;
    return TFakeTable::IsNull(row, col);
  }
  void GetColumnReader(int32_t col, Ref<IQZValuesReader>& reader) override {
    Twin->GetColumnReader(col, reader);
  }
};

TEST(TextExportRoads, ThePoolReadsOnlyThroughReaders) {
  const std::vector<TQZDataType> types = {dtVariant, dtDateTime, dtBoolean, dtString,
                                          dtInteger, dtFloat,    dtDateTime};
  std::vector<TQZDataType> twinTypes = types;
  twinTypes.back() = dtString;
  std::mt19937 rng(11);
  Ref<TWatchedTable> t = Make<TWatchedTable>();
  t->Build(types, false);
  AddRandomRows(rng, *t, types, 300);
  t->Twin = TFakeTable::Create(twinTypes, false);
  t->Twin->Cells = t->Cells;
  for (const TSetting& setting : kSettings) {
    TQZTextExportSettings s;
    setting.Apply(s);
    const TWritten plain = Reference(t.get(), s, setting.CodePage, setting.Bom);
    ASSERT_EQ(plain.Error, testing::kNoError) << setting.Caption;
    for (const TQZTextExportRoad road : {TQZTextExportRoad{4, 1}, TQZTextExportRoad{4, 16}}) {
      SCOPED_TRACE(std::string(setting.Caption) + ", blocks of " + std::to_string(road.BlockRows));
      t->CellReads = 0;
      const TWritten blocks = Write(t.get(), s, setting.CodePage, setting.Bom, road);
      EXPECT_EQ(blocks.Error, testing::kNoError);
      EXPECT_EQ(blocks.Bytes, plain.Bytes);
      // The last column's cells, on the calling thread, once a pass.
      EXPECT_EQ(t->CellReads, (s.FormatType == ftFixed ? 2 : 1) * 300);
    }
  }
  EXPECT_FALSE(t->ReadElsewhere);
}

// Texts longer than the blocks convert at once, without ASCII, or not well-formed UTF-8, and a
// delimiter outside ASCII: in every code page, converted in the blocks or by the writer, the
// bytes of the plain writing.
TEST(TextExportRoads, LongAndIllFormedTextsConvertAsTheWriterConvertsThem) {
  auto times = [](std::string_view text, size_t n) {
    std::string out;
    while (n-- > 0) out += text;
    return out;
  };
  const std::vector<std::string> texts = {times("Ж", 70000),
                                          times("日本語", 5000) + "a" + times("€", 5000),
                                          "\xE2\x82",
                                          "\xE2\x82x\xFF\xC2",
                                          "\xED\xA0\x80\xF4\x90\x80\x80",
                                          "\x80\x80"
                                          "abc\xC0\xAF",
                                          times("\xE2\x82\xAC\xE2", 3000),
                                          times("\x80", 140000),
                                          "😀 ok \"q\"",
                                          ""};
  Ref<TFakeTable> t = TFakeTable::Create({dtString, dtString, dtInteger}, false);
  for (size_t r = 0; r < texts.size(); ++r)
    t->AddRow({Variant(texts[r % texts.size()]), Variant(texts[(r * 7 + 3) % texts.size()]),
               Variant(static_cast<int64_t>(r))});
  for (const uint16_t codePage : {1251, 866, 1200, 1201, 932, 930}) {
    for (const int variant : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(codePage) + ", " + std::to_string(variant));
      TQZTextExportSettings s;
      if (variant == 1) s.FormatType = ftFixed;
      if (variant == 2) s.DelimiterChar = '\xA7';
      const TWritten plain = Reference(t.get(), s, codePage, true);
      ASSERT_EQ(plain.Error, testing::kNoError);
      for (const TQZTextExportRoad road :
           {TQZTextExportRoad{1, 0}, TQZTextExportRoad{4, 1}, TQZTextExportRoad{4, 4}}) {
        const TWritten written = Write(t.get(), s, codePage, true, road);
        EXPECT_EQ(written.Error, testing::kNoError);
        // (not printed: megabytes)
        EXPECT_TRUE(written.Bytes == plain.Bytes)
            << written.Bytes.size() << " bytes against " << plain.Bytes.size();
      }
    }
  }
}

// A table whose columns are exported as other types (the export's column definitions changed):
// its definitions tell the export types, its readers convert the stored values (a failed
// conversion answers false on a cell that is not null), its cells convert through its columns.
class TRetypedTable : public TFakeTable {
  QZ_CLASS(TRetypedTable, TFakeTable)

 public:
  void Retype(const std::vector<TQZDataType>& exported) {
    fExported = exported;
    fShape = TFakeTable::Create(exported, false);
  }
  Ref<IQZColumnInfos> get_ColumnDefs() override { return fShape->get_ColumnDefs(); }
  void GetColumnReader(int32_t col, Ref<IQZValuesReader>& reader) override {
    reader = Ref<IQZValuesReader>(TQZConvertDataTypeColumnReader::CreateForSource(
        this, col, fExported.at(static_cast<size_t>(col))));
  }

 private:
  std::vector<TQZDataType> fExported;
  Ref<TFakeTable> fShape;
};

// Every stored type exported as a type its values may fail to convert to: both roads write the
// same bytes, a failed conversion of a cell that is not null as row after row writes it.
TEST(TextExportRoads, ConvertedColumnsWriteTheSameBytesOnBothRoads) {
  struct TPair {
    TQZDataType Stored, Exported;
  };
  const TPair pairs[] = {{dtFloat, dtInteger},   {dtFloat, dtDateTime},   {dtFloat, dtBoolean},
                         {dtString, dtInteger},  {dtString, dtFloat},     {dtString, dtDateTime},
                         {dtString, dtBoolean},  {dtVariant, dtInteger},  {dtVariant, dtFloat},
                         {dtVariant, dtString},  {dtVariant, dtDateTime}, {dtVariant, dtBoolean},
                         {dtInteger, dtBoolean}, {dtDateTime, dtInteger}, {dtBoolean, dtDateTime}};
  std::vector<TQZDataType> stored, exported;
  for (const TPair& p : pairs) {
    stored.push_back(p.Stored);
    exported.push_back(p.Exported);
  }
  const std::vector<Variant> values[] = {
      /* Float */ {Variant(1.5), Variant(1e300), Variant(std::nan("")), Variant::Null(),
                   Variant(-2.0), Variant(-1e300)},
      /* String */
      {Variant("12"), Variant("abc"), Variant(""), Variant::Null(), Variant("2.5"),
       Variant("True")},
      /* Variant */
      {Variant(int64_t{7}), Variant("abc"), Variant(2.5), Variant::Null(), Variant(true),
       Variant(1e300), Variant::Error(5)},
      /* Integer */
      {Variant(int64_t{0}), Variant(int64_t{5}), Variant(int64_t{-1}), Variant::Null(),
       Variant(int64_t{1} << 62), Variant(int64_t{1})},
      /* DateTime */
      {Variant::Date(1e300), Variant::Date(45000.5), Variant::Date(std::nan("")), Variant::Null(),
       Variant::Date(-1e20), Variant::Date(0)},
      /* Boolean */
      {Variant(true), Variant(false), Variant(true), Variant::Null(), Variant(false),
       Variant(true)}};
  auto valuesOf = [&](TQZDataType type) -> const std::vector<Variant>& {
    switch (type) {
      case dtFloat:
        return values[0];
      case dtString:
        return values[1];
      case dtVariant:
        return values[2];
      case dtInteger:
        return values[3];
      case dtDateTime:
        return values[4];
      default:
        return values[5];
    }
  };
  Ref<TRetypedTable> t = Make<TRetypedTable>();
  t->Build(stored, false);
  t->Retype(exported);
  for (size_t r = 0; r < 60; ++r) {
    std::vector<Variant> row;
    for (size_t k = 0; k < stored.size(); ++k) {
      const std::vector<Variant>& v = valuesOf(stored[k]);
      row.push_back(v[(r + k) % v.size()]);
    }
    t->AddRow(row);
  }
  for (const TSetting& setting : kSettings) {
    TQZTextExportSettings s;
    setting.Apply(s);
    const TWritten plain = Reference(t.get(), s, setting.CodePage, setting.Bom);
    ASSERT_EQ(plain.Error, testing::kNoError) << setting.Caption;
    for (const TQZTextExportRoad& road : kRoads) {
      SCOPED_TRACE(std::string(setting.Caption) + ", " + std::to_string(road.Threads) +
                   " threads, blocks of " + std::to_string(road.BlockRows));
      const TWritten blocks = Write(t.get(), s, setting.CodePage, setting.Bom, road);
      EXPECT_EQ(blocks.Error, testing::kNoError);
      EXPECT_EQ(blocks.Bytes, plain.Bytes);
    }
  }
  // The null text stands for the null cells only: a failed conversion writes what row after row
  // writes (0 for an integer).
  TQZTextExportSettings s;
  s.CaptionType = ctNoCaption;
  s.ValueNull = "NULL";
  const std::string bytes = Write(t.get(), s, 65001, false, {4, 5}).Bytes;
  const std::string second = bytes.substr(bytes.find("\r\n") + 2);
  EXPECT_EQ(second.substr(0, second.find('\t')), "0");  // 1e300 as an integer
}

// A table whose cells fail to read at two rows of different blocks.
class TFailingTable : public TFakeTable {
  QZ_CLASS(TFailingTable, TFakeTable)

 public:
  bool IsNull(int64_t row, int32_t col) override {
    Fail(row, col);
    return TFakeTable::IsNull(row, col);
  }
  bool GetValueAsString(int64_t row, int32_t col, std::string& v) override {
    Fail(row, col);
    return TFakeTable::GetValueAsString(row, col, v);
  }
  bool GetValueAsInteger(int64_t row, int32_t col, int64_t& v) override {
    Fail(row, col);
    return TFakeTable::GetValueAsInteger(row, col, v);
  }

 private:
  static void Fail(int64_t row, int32_t col) {
    if ((row == 13 && col == 1) || (row == 41 && col == 0))
      CreateErrorFmt("The cell of row %d cannot be read", {row})->Raise();
  }
};

TEST(TextExportRoads, TheErrorIsTheFirstFailingRowsOnBothRoads) {
  for (const TQZTextFileFormatType format : {ftDelimited, ftFixed}) {
    Ref<TFailingTable> t = Make<TFailingTable>();
    t->Build({dtString, dtInteger}, false);
    // Rows longer than the writer's buffer.
    const std::string tail(90, '-');
    for (int r = 0; r < 60; ++r)
      t->AddRow({Variant("r" + std::to_string(r) + tail), Variant(int64_t{r})});
    TQZTextExportSettings s;
    s.FormatType = format;
    const TWritten plain = Reference(t.get(), s, 65001, false);
    EXPECT_EQ(plain.Error, "The cell of row 13 cannot be read");
    EXPECT_FALSE(plain.Completed);
    if (format == ftDelimited) {
      // The header and rows 0 to 12.
      std::string expected = "COL1\tCOL2\r\n";
      for (int r = 0; r < 13; ++r)
        expected += "r" + std::to_string(r) + tail + "\t" + std::to_string(r) + "\r\n";
      EXPECT_EQ(plain.Bytes, expected);
    } else {
      EXPECT_EQ(plain.Bytes, "");  // the widths are measured before anything is written
    }
    // Converted in the blocks (1251, 1200, 932) or replayed through the writer (930): the
    // same bytes before the error as the reference under the same code page.
    for (const int codePage : {65001, 1251, 1200, 932, 930}) {
      const TWritten reference = Reference(t.get(), s, codePage, false);
      EXPECT_EQ(reference.Error, plain.Error);
      for (const TQZTextExportRoad road :
           {TQZTextExportRoad{1, 0}, TQZTextExportRoad{1, 20}, TQZTextExportRoad{4, 1},
            TQZTextExportRoad{4, 5}, TQZTextExportRoad{4, 20}, TQZTextExportRoad{4, 100}}) {
        SCOPED_TRACE(std::to_string(codePage) + ", " + std::to_string(road.Threads) +
                     " threads, blocks of " + std::to_string(road.BlockRows));
        const TWritten blocks = Write(t.get(), s, codePage, false, road);
        EXPECT_EQ(blocks.Error, plain.Error);
        EXPECT_FALSE(blocks.Completed);
        // What was written before the error: the rows before the failing one, each once.
        EXPECT_EQ(blocks.Bytes, reference.Bytes);
      }
    }
  }
}

// A cancel stops the writing on both roads: the call answers false before the rows are all
// written.
TEST(TextExportRoads, ACancelStopsTheBlocks) {
  std::mt19937 rng(3);
  Owned<TQZVariantCachedDataSet> table = RandomTable(rng, 2000);
  Ref<IQZDataSource> source(static_cast<TQZCustomDataSource*>(table.get()));
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  auto tracker = NewOwned<TQZProgressTracker>(options);
  for (const TQZTextFileFormatType format : {ftDelimited, ftFixed}) {
    TQZTextExportSettings s;
    s.FormatType = format;
    const std::string whole = Reference(source.get(), s, 65001, false).Bytes;
    for (const TQZTextExportRoad road : {TQZTextExportRoad{1, 0}, TQZTextExportRoad{4, 50}}) {
      SCOPED_TRACE(road.Threads);
      Ref<IQZProgressTrackerProcess> process;
      tracker->CreateProcess(process, "Export", nullptr);
      process->StartInfiniteProcess(1000);
      process.As<IQZProgressTrackerProcessControl>()->Cancel();
      const TWritten cancelled = Write(source.get(), s, 65001, false, road, process.get());
      EXPECT_EQ(cancelled.Error, testing::kNoError);
      EXPECT_FALSE(cancelled.Completed);
      EXPECT_LT(cancelled.Bytes.size(), whole.size());
    }
  }
}

// The process steps by the rows written, and a block that the calling thread formats itself
// (one thread) or whose cells it reads (a table without readers, a column without a reader of
// its type) steps at least every kTextExportStepRows rows; a cancel at the first step stops
// there.
TEST(TextExportRoads, TheProcessStepsByTheRowsWrittenOnEveryRoad) {
  std::mt19937 rng(5);
  const int64_t rows = 20000;
  Owned<TQZVariantCachedDataSet> table = RandomTable(rng, rows);
  Ref<TReaderlessTable> readerless = Make<TReaderlessTable>();
  readerless->Build({dtString, dtInteger}, false);
  Ref<TWatchedTable> watched = Make<TWatchedTable>();
  watched->Build({dtInteger, dtFloat}, false);
  watched->Twin = TFakeTable::Create({dtInteger, dtString}, false);
  for (int64_t r = 0; r < rows; ++r) {
    readerless->AddRow({Variant("r" + std::to_string(r)), Variant(r)});
    watched->AddRow({Variant(r), Variant(static_cast<double>(r) / 4)});
  }
  watched->Twin->Cells = watched->Cells;
  struct TCase {
    const char* Caption;
    IQZDataSource* Source;
    TQZTextExportRoad Road;
    bool CallingThreadSteps;  // every step at most kTextExportStepRows rows
  };
  const TCase cases[] = {
      {"one thread", static_cast<TQZCustomDataSource*>(table.get()), {1, 0}, true},
      {"the pool", static_cast<TQZCustomDataSource*>(table.get()), {4, 0}, false},
      {"no readers", readerless.get(), {4, 0}, true},
      {"a column through its cells", watched.get(), {4, 0}, true},
  };
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  auto tracker = NewOwned<TQZProgressTracker>(options);
  for (const TCase& c : cases) {
    TQZTextExportSettings s;
    s.CaptionType = ctNoCaption;
    const std::string whole = Reference(c.Source, s, 65001, false).Bytes;
    for (const int64_t cancelAt : {int64_t{-1}, int64_t{1}}) {
      SCOPED_TRACE(std::string(c.Caption) + (cancelAt < 0 ? "" : ", cancelled"));
      Ref<TStepRecordingSession> session = RecordingSession(tracker.get(), "Export");
      ASSERT_TRUE(session);
      session->CancelAtRows = cancelAt;
      const TWritten w = Write(c.Source, s, 65001, false, c.Road,
                               static_cast<IQZProgressTrackerProcess*>(session.get()));
      EXPECT_EQ(w.Error, testing::kNoError);
      ASSERT_FALSE(session->Steps.empty());
      if (c.CallingThreadSteps) {
        for (const int64_t step : session->Steps) EXPECT_LE(step, kTextExportStepRows);
      }
      if (cancelAt < 0) {
        EXPECT_TRUE(w.Completed);
        EXPECT_EQ(session->Stepped, rows);
        EXPECT_EQ(w.Bytes, whole);
      } else {
        EXPECT_FALSE(w.Completed);
        EXPECT_EQ(session->Steps.size(), 1u);
        EXPECT_LT(w.Bytes.size(), whole.size());
      }
    }
  }
}

// A table whose reads fail at one row on the pool's threads only: the block holding that row
// is formatted again on the calling thread, through the cells.
class TPoolFailingTable : public TFakeTable {
  QZ_CLASS(TPoolFailingTable, TFakeTable)

 public:
  std::thread::id Caller = std::this_thread::get_id();
  int64_t FailRow = -1;
  std::atomic<int64_t> PoolFailures{0};
  bool IsNull(int64_t row, int32_t col) override {
    Fail(row);
    return TFakeTable::IsNull(row, col);
  }
  bool GetValueAsString(int64_t row, int32_t col, std::string& v) override {
    Fail(row);
    return TFakeTable::GetValueAsString(row, col, v);
  }
  bool GetValueAsInteger(int64_t row, int32_t col, int64_t& v) override {
    Fail(row);
    return TFakeTable::GetValueAsInteger(row, col, v);
  }

 private:
  void Fail(int64_t row) {
    if (row != FailRow || std::this_thread::get_id() == Caller) return;
    ++PoolFailures;
    CreateErrorFmt("Not on this thread", {})->Raise();
  }
};

// A large block that fails on the pool at a late row is formatted again on the calling thread
// in slices: the process steps at most every kTextExportStepRows rows there, the bytes are the
// plain writing's, and a cancel at its first step stops it after that step's rows.
TEST(TextExportRoads, ABlockFormattedAgainOnTheCallingThreadStepsBySlices) {
  constexpr int64_t kRows = 12000, kBlockRows = 6000;
  Ref<TPoolFailingTable> t = Make<TPoolFailingTable>();
  t->Build({dtString, dtInteger}, false);
  for (int64_t r = 0; r < kRows; ++r) t->AddRow({Variant("row " + std::to_string(r)), Variant(r)});
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  auto tracker = NewOwned<TQZProgressTracker>(options);
  for (const TQZTextFileFormatType format : {ftDelimited, ftFixed}) {
    TQZTextExportSettings s;
    s.CaptionType = ctNoCaption;
    s.FormatType = format;
    const std::string whole = Reference(t.get(), s, 65001, false).Bytes;
    const size_t lineBytes = whole.find("\r\n") + 2;  // the fixed format's, the first's otherwise
    for (const int64_t cancelAt : {int64_t{-1}, int64_t{1}}) {
      SCOPED_TRACE(std::string(format == ftFixed ? "fixed" : "delimited") +
                   (cancelAt < 0 ? "" : ", cancelled"));
      t->FailRow = kBlockRows - 100;  // in the first block, late
      t->PoolFailures = 0;
      // The fixed format's widths step a process of their own: the cancel is the writing's.
      Ref<TStepRecordingSession> session = RecordingSession(tracker.get(), "Export");
      ASSERT_TRUE(session);
      session->CancelAtRows = cancelAt;
      // The pool formats every block: the calling thread does not take one it has not begun.
      const TWritten w = Write(t.get(), s, 65001, false, {4, kBlockRows, false},
                               static_cast<IQZProgressTrackerProcess*>(session.get()));
      EXPECT_EQ(w.Error, testing::kNoError);
      EXPECT_GT(t->PoolFailures, 0);
      if (format == ftDelimited) {
        ASSERT_FALSE(session->Steps.empty());
        // The first block's steps, then those of the second block (formatted on the pool).
        int64_t first = 0;
        for (size_t i = 0; i < session->Steps.size() && first < kBlockRows; ++i) {
          EXPECT_LE(session->Steps[i], kTextExportStepRows) << i;
          first += session->Steps[i];
        }
        if (cancelAt >= 0) {
          EXPECT_EQ(session->Steps.size(), 1u);
        }
      }
      if (cancelAt < 0) {
        EXPECT_TRUE(w.Completed);
        EXPECT_EQ(w.Bytes, whole);
      } else if (format == ftDelimited) {
        EXPECT_FALSE(w.Completed);
        // At most the lines of the first step reached the stream.
        EXPECT_EQ(w.Bytes, whole.substr(0, w.Bytes.size()));
        EXPECT_LE(w.Bytes.size(), static_cast<size_t>(kTextExportStepRows) * (lineBytes + 8));
      }
    }
  }
}

}  // namespace
}  // namespace qz
