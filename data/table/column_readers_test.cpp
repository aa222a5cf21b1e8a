#include "data/table/column_readers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "core/values/value_convert.h"
#include "data/table/cached_rows.h"
#include "data/table/testing/fake_table.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TFakeTable;
using testing::TTestTable;

Ref<TQZBaseIntCachedArray> RowMap(std::initializer_list<int64_t> rows) {
  Ref<TQZBaseIntCachedArray> map = Make<TQZBaseIntCachedArray>();
  for (int64_t r : rows) map->Add(r);
  return map;
}

// A table of a real, a string and an integer column over three rows.
Ref<TFakeTable> SampleTable() {
  Ref<TFakeTable> t =
      TFakeTable::Create({dtFloat, dtString, dtInteger}, false, SharedInvariantLocaleSettings());
  t->AddRow({Variant(2.5), Variant("a"), Variant(int64_t{10})});
  t->AddRow({Variant(3.5), Variant::Null(), Variant(int64_t{20})});
  t->AddRow({Variant::Null(), Variant("c"), Variant(int64_t{30})});
  return t;
}

TEST(ColumnReadersTest, OwnTypeWithoutRowMapIsTheSourcesReader) {
  Ref<TFakeTable> t = SampleTable();
  Ref<IQZValuesReader> reader;
  GetTypedColumnReader(t.get(), 0, dtFloat, nullptr, reader);
  Ref<IQZValuesReader> own;
  t->GetColumnReader(0, own);
  EXPECT_EQ(reader.get(), own.get());
  EXPECT_EQ(reader->get_Count(), 3);
  EXPECT_EQ(reader->get_DataType(), dtFloat);
  // The source's checks apply.
  EXPECT_EQ(ErrorOf([&] { GetTypedColumnReader(t.get(), 3, dtFloat, nullptr, reader); }),
            "Column number 3 is out of [0; 2] range");
}

TEST(ColumnReadersTest, AnotherTypeReadsThroughTheColumnsConversion) {
  Ref<TFakeTable> t = SampleTable();
  Ref<IQZValuesReader> reader;
  GetTypedColumnReader(t.get(), 0, dtInteger, nullptr, reader);
  auto* convert = dynamic_cast<TQZConvertDataTypeColumnReader*>(reader.get());
  ASSERT_NE(convert, nullptr);
  EXPECT_EQ(convert->Column(), static_cast<IQZColumn*>(t->Column(0)));
  EXPECT_EQ(reader->get_DataType(), dtInteger);
  int64_t i = -1;
  EXPECT_TRUE(reader->GetValueAsInteger(0, i));
  EXPECT_EQ(i, 2);  // ties to even
  EXPECT_TRUE(reader->GetValueAsInteger(1, i));
  EXPECT_EQ(i, 4);
  EXPECT_FALSE(reader->GetValueAsInteger(2, i));
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(reader->IsNull(2));
  EXPECT_FALSE(reader->IsNull(0));
  // Every getter is the column's.
  double d = 0;
  EXPECT_TRUE(reader->GetValueAsFloat(0, d));
  EXPECT_EQ(d, 2.5);
  std::string s;
  EXPECT_TRUE(reader->GetValueAsString(1, s));
  EXPECT_EQ(s, "3.5");
  bool b = false;
  EXPECT_TRUE(reader->GetValueAsBoolean(0, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(reader->GetValueAsDateTime(0, d));
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(reader->AsVariant(1).RawDouble(), 3.5);
  // A null cell reads as the null real, FFF8000000000000.
  d = 0;
  EXPECT_FALSE(reader->GetValueAsFloat(2, d));
  EXPECT_EQ(std::bit_cast<uint64_t>(d), 0xFFF8000000000000u);
  d = 0;
  EXPECT_FALSE(reader->GetValueAsDateTime(2, d));
  EXPECT_EQ(std::bit_cast<uint64_t>(d), 0xFFF8000000000000u);

  // Created for a source directly.
  Ref<TQZConvertDataTypeColumnReader> direct =
      TQZConvertDataTypeColumnReader::CreateForSource(t.get(), 1, dtFloat);
  EXPECT_EQ(direct->Column(), static_cast<IQZColumn*>(t->Column(1)));
  EXPECT_EQ(direct->get_DataType(), dtFloat);
}

TEST(ColumnReadersTest, RowMapReadsTheMappedRows) {
  Ref<TFakeTable> t = SampleTable();
  Ref<TQZBaseIntCachedArray> map = RowMap({2, 0, 0, 1});
  struct Case {
    int32_t column;
    TQZDataType type;
    bool converts;
    const char* texts;  // AsString of the four mapped rows, "-" for null
  };
  const Case cases[] = {
      {2, dtInteger, false, "30 10 10 20"},
      {2, dtString, true, "30 10 10 20"},
      {1, dtString, false, "c a a -"},
      {0, dtFloat, false, "- 2.5 2.5 3.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    Ref<IQZValuesReader> reader;
    GetTypedColumnReader(t.get(), c.column, c.type, map.get(), reader);
    auto* rows = dynamic_cast<TQZDirectRowsColumnReader*>(reader.get());
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->RowMap(), map.get());
    EXPECT_EQ(dynamic_cast<TQZConvertDataTypeColumnReader*>(rows->Reader()) != nullptr, c.converts);
    EXPECT_EQ(reader->get_DataType(), c.type);
    std::string texts;
    for (int64_t r = 0; r < 4; ++r) {
      std::string s;
      if (!texts.empty()) texts += ' ';
      if (reader->IsNull(r)) {
        texts += '-';
      } else {
        if (c.type == dtString) {
          EXPECT_TRUE(reader->GetValueAsString(r, s));
        } else {
          s = VarToStr(reader->AsVariant(r));
        }
        texts += s;
      }
    }
    EXPECT_EQ(texts, c.texts);
    // A row beyond the map raises the map's index error instead of reading anywhere.
    EXPECT_EQ(ErrorOf([&] { reader->IsNull(4); }),
              "Index value 4 of \"Items\" parameter is out of [0; 3] range");
  }
  // Typed reads through the map.
  Ref<IQZValuesReader> reader;
  GetTypedColumnReader(t.get(), 0, dtFloat, map.get(), reader);
  double d = 0;
  EXPECT_FALSE(reader->GetValueAsFloat(0, d));
  EXPECT_TRUE(std::isnan(d));
  EXPECT_TRUE(reader->GetValueAsFloat(3, d));
  EXPECT_EQ(d, 3.5);
  int64_t i = 0;
  EXPECT_FALSE(reader->GetValueAsInteger(0, i));
  bool b = false;
  EXPECT_TRUE(reader->GetValueAsBoolean(1, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(reader->GetValueAsDateTime(1, d));
  EXPECT_EQ(d, 2.5);
}

TEST(ColumnReadersTest, CountIsNotKnownToTheWrappers) {
  Ref<TFakeTable> t = SampleTable();
  Ref<IQZValuesReader> convert;
  GetTypedColumnReader(t.get(), 0, dtString, nullptr, convert);
  EXPECT_EQ(ErrorOf([&] { convert->get_Count(); }),
            "Abstract method calling TQZConvertDataTypeColumnReader.GetCount");
  Ref<IQZValuesReader> rows;
  GetTypedColumnReader(t.get(), 0, dtFloat, RowMap({0}).get(), rows);
  EXPECT_EQ(ErrorOf([&] { rows->get_Count(); }),
            "Abstract method calling TQZDirectRowsColumnReader.GetCount");
}

// A writable table of a real and a string column, written with rows (2.5, "a"), (3.5, "b").
Owned<TTestTable> WrittenTable() {
  Owned<TTestTable> t = NewOwned<TTestTable>();
  t->AddDef(dtFloat);
  t->AddDef(dtString);
  t->UpdateConfigState(false);
  t->Write([&] {
    for (auto [d, s] : {std::pair{2.5, "a"}, std::pair{3.5, "b"}}) {
      t->Append();
      t->SetAsFloat(0, d);
      t->SetAsString(1, s);
      t->Post();
    }
  });
  return t;
}

// The wrappers a consumer can get over a table: converting, mapping the own reader, mapping a
// converting one.
struct WrappedReaders {
  Ref<IQZValuesReader> convert, rows, convertRows;
  WrappedReaders(TQZCustomDataSource* table, TQZBaseIntCachedArray* map) {
    IQZDataSource* t = static_cast<IQZDataSource*>(table);
    GetTypedColumnReader(t, 0, dtInteger, nullptr, convert);
    GetTypedColumnReader(t, 1, dtString, map, rows);
    GetTypedColumnReader(t, 0, dtString, map, convertRows);
  }
  // Every getter of every wrapper raises message.
  void ExpectEveryReadRaises(const std::string& message) {
    for (IQZValuesReader* r : {convert.get(), rows.get(), convertRows.get()}) {
      SCOPED_TRACE(dynamic_cast<TQZObject*>(r)->ClassName());
      bool b;
      double d;
      int64_t i;
      std::string s;
      EXPECT_EQ(ErrorOf([&] { r->GetValueAsBoolean(0, b); }), message);
      EXPECT_EQ(ErrorOf([&] { r->GetValueAsDateTime(0, d); }), message);
      EXPECT_EQ(ErrorOf([&] { r->GetValueAsFloat(0, d); }), message);
      EXPECT_EQ(ErrorOf([&] { r->GetValueAsInteger(0, i); }), message);
      EXPECT_EQ(ErrorOf([&] { r->GetValueAsString(0, s); }), message);
      EXPECT_EQ(ErrorOf([&] { r->AsVariant(0); }), message);
      EXPECT_EQ(ErrorOf([&] { r->IsNull(0); }), message);
    }
  }
  // Row 0 of each wrapper as text.
  std::string Texts() {
    std::string t, s;
    for (IQZValuesReader* r : {convert.get(), rows.get(), convertRows.get()}) {
      s = "-";
      r->GetValueAsString(0, s);
      t += t.empty() ? s : " " + s;
    }
    return t;
  }
};

TEST(ColumnReadersTest, WrappersRaiseOnceTheirSourceClosesOrIsWrittenAnew) {
  const std::string closed = "Data set is not in the opened state";
  Ref<TQZBaseIntCachedArray> map = RowMap({1, 0});
  struct Case {
    const char* name;
    void (*drop)(TTestTable&);  // what ends the data the readers were made over
  };
  const Case cases[] = {
      {"close", [](TTestTable& t) { t.Close(); }},
      {"close and write anew",
       [](TTestTable& t) {
         t.Close();
         t.Write([&] {
           t.Append();
           t.SetAsFloat(0, 9.5);
           t.Post();
         });
       }},
      {"configure and open again",
       [](TTestTable& t) {
         t.BeginConfigure();
         t.EndConfigure();
         t.Open();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned<TTestTable> t = WrittenTable();
    WrappedReaders readers(t.get(), map.get());
    EXPECT_EQ(readers.Texts(), "2.5 b 3.5");
    int64_t i = 0;
    EXPECT_TRUE(readers.convert->GetValueAsInteger(1, i));
    EXPECT_EQ(i, 4);
    c.drop(*t);
    readers.ExpectEveryReadRaises(closed);
    // Readers made over the data written anew read it.
    if (t->Active() && !t->Rows.empty()) {
      Ref<TQZBaseIntCachedArray> first = RowMap({0});
      EXPECT_EQ(WrappedReaders(t.get(), first.get()).Texts(), "9.5 - 9.5");
    }
  }
}

TEST(ColumnReadersTest, WrappersOfAFailedOpenRaiseToo) {
  Owned<TTestTable> t = WrittenTable();
  Ref<TQZBaseIntCachedArray> map = RowMap({0});
  WrappedReaders readers(t.get(), map.get());
  t->Close();
  t->FailOpenWork = true;
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "open work failed");
  readers.ExpectEveryReadRaises("Data set is not in the opened state");
}

TEST(ColumnReadersTest, RowMapOverARowStoreReaderRaisesOnceTheRowsAreCleared) {
  TQZCachedRows engine;
  const std::vector<TQZDataType> types{dtInteger};
  engine.SetColumns(types, nullptr);
  for (int64_t v : {10, 20}) {
    engine.BeginRow();
    engine.WriteInteger(0, v);
    engine.WriteRow();
  }
  engine.Finish();
  Ref<IQZValuesReader> plain =
      Make<TQZDirectRowsColumnReader>(engine.CreateColumnReader(0), RowMap({1, 0}));
  Ref<IQZValuesReader> raw =
      Make<TQZDirectRowsColumnReader>(engine.CreateColumnReader(0, true), RowMap({1, 0}));
  int64_t i = 0;
  EXPECT_TRUE(plain->GetValueAsInteger(0, i));
  EXPECT_EQ(i, 20);
  EXPECT_EQ(raw->AsVariant(1).RawInt64(), 10);
  engine.Clear();
  EXPECT_EQ(ErrorOf([&] { plain->GetValueAsInteger(0, i); }),
            "Data set is not in the opened state");
  EXPECT_EQ(ErrorOf([&] { raw->AsVariant(1); }), "Data set is not in the opened state");
}

// A block of rows [start, start + size) read as type (Float, Integer or String) by one batch
// read of reader gives what its single reads give: each value, each null flag (a null as the
// null value) and the count of nulls; or, when a single read of the block raises, the first
// such error.
void ExpectBlockIsTheSingleReads(IQZValuesReader& reader, TQZDataType type, int64_t start,
                                 size_t size) {
  std::vector<uint8_t> has(size);
  std::vector<double> f(size);
  std::vector<int64_t> i(size);
  std::vector<std::string> text(size);
  std::string error = testing::kNoError;
  int64_t expected = 0;
  for (size_t k = 0; k < size && error == testing::kNoError; ++k) {
    const int64_t row = start + static_cast<int64_t>(k);
    error = ErrorOf([&] {
      has[k] = type == dtFloat     ? reader.GetValueAsFloat(row, f[k])
               : type == dtInteger ? reader.GetValueAsInteger(row, i[k])
                                   : reader.GetValueAsString(row, text[k]);
    });
    expected += has[k] ? 0 : 1;
  }
  std::vector<uint8_t> nulls(size, 2);
  std::vector<double> fs(size);
  std::vector<int64_t> is(size);
  std::vector<std::string_view> ss(size);
  TQZStringBatchStore store;
  int64_t nullCount = -1;
  const std::string blockError = ErrorOf([&] {
    if (type == dtFloat)
      nullCount = ReadFloatBatch(reader, start, TQZFloatBatch(fs), TQZNullsBatch(nulls));
    else if (type == dtInteger)
      nullCount = ReadIntegerBatch(reader, start, TQZIntegerBatch(is), TQZNullsBatch(nulls));
    else
      nullCount = ReadStringBatch(reader, start, TQZStringBatch(ss), store, TQZNullsBatch(nulls));
  });
  ASSERT_EQ(blockError, error);
  if (error != testing::kNoError) return;
  for (size_t k = 0; k < size; ++k) {
    ASSERT_EQ(nulls[k], has[k] ? 0 : 1) << k;
    if (type == dtFloat)
      ASSERT_EQ(std::bit_cast<uint64_t>(fs[k]), std::bit_cast<uint64_t>(has[k] ? f[k] : kNullFloat))
          << k;
    else if (type == dtInteger)
      ASSERT_EQ(is[k], has[k] ? i[k] : 0) << k;
    else
      ASSERT_EQ(std::string(ss[k]), has[k] ? text[k] : std::string()) << k;
  }
  EXPECT_EQ(nullCount, expected);
}

// A block read through a row map is one gather of the mapped rows (or, for rows that run up, one
// block read of them): over the row store's readers (their own gather) and over readers
// without one (cell by cell: the fake table, a conversion), random maps with repeated rows and
// runs of rows up and down (blocks inside them, across their ends and over the whole of each)
// give at every start and size what the single reads give; the
// nulls count and flags too; for every column read as its own type and as each other type it
// converts to (numbers as text, texts of digits as numbers, dates, Booleans and variants of
// every kind as numbers and as text, the empty text among them). A cell that does not convert
// raises its conversion error in a block as in a single read. A block reaching past the map raises
// the map's index error, and a read after the rows are cleared the closed state's.
TEST(ColumnReadersTest, BlockReadsThroughARowMapGiveTheSingleReads) {
  std::mt19937_64 rng(4242);
  const int64_t n = 700;
  enum { kFloat, kInteger, kText, kDigits, kDate, kBoolean, kVariant, kVariantText, kColumns };
  const std::vector<TQZDataType> types{dtFloat,    dtInteger, dtString,  dtString,
                                       dtDateTime, dtBoolean, dtVariant, dtVariant};
  TQZCachedRows engine;
  engine.SetColumns(types, nullptr);
  Ref<TFakeTable> fake = TFakeTable::Create(types, false, SharedInvariantLocaleSettings());
  for (int64_t r = 0; r < n; ++r) {
    engine.BeginRow();
    std::vector<Variant> row(kColumns, Variant::Null());
    if (rng() % 4) {
      const double f = static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 4;
      engine.WriteFloat(kFloat, f);
      row[kFloat] = Variant(f);
    }
    if (rng() % 4) {
      const auto i = static_cast<int64_t>(rng() % 100000) - 50000;
      engine.WriteInteger(kInteger, i);
      row[kInteger] = Variant(i);
    }
    if (rng() % 4) {
      const uint64_t t = rng() % 51;
      const std::string text = t == 50 ? std::string() : "t" + std::to_string(t);
      engine.WriteString(kText, text);
      row[kText] = Variant(text);
    }
    if (rng() % 4) {
      const std::string digits = std::to_string(static_cast<int64_t>(rng() % 2000) - 1000);
      engine.WriteString(kDigits, digits);
      row[kDigits] = Variant(digits);
    }
    if (rng() % 4) {
      const double d = 45000 + static_cast<double>(rng() % 4000) / 8;
      engine.WriteDateTime(kDate, d);
      row[kDate] = Variant::Date(d);
    }
    if (rng() % 4) {
      const bool b = rng() % 2 != 0;
      engine.WriteBoolean(kBoolean, b);
      row[kBoolean] = Variant(b);
    }
    if (rng() % 5) {
      const Variant kinds[] = {Variant(static_cast<int64_t>(rng() % 1000) - 500),
                               Variant(static_cast<double>(rng() % 800) / 8 - 50),
                               Variant(rng() % 2 != 0), Variant(std::to_string(rng() % 300)),
                               Variant::Date(40000 + static_cast<double>(rng() % 100) / 4)};
      const Variant& v = kinds[rng() % std::size(kinds)];
      engine.WriteVariant(kVariant, v);
      row[kVariant] = v;
    }
    if (rng() % 5) {
      // Texts, the empty one among them, and numbers.
      const uint64_t kind = rng() % 4;
      const Variant v = kind == 0   ? Variant(std::string())
                        : kind == 1 ? Variant("v" + std::to_string(rng() % 20))
                        : kind == 2 ? Variant(std::to_string(rng() % 20))
                                    : Variant(static_cast<int64_t>(rng() % 20));
      engine.WriteVariant(kVariantText, v);
      row[kVariantText] = v;
    }
    engine.WriteRow();
    fake->AddRow(row);
  }
  engine.Finish();
  Ref<TQZBaseIntCachedArray> map = Make<TQZBaseIntCachedArray>();
  for (int64_t k = 0; k < 2 * n; ++k) map->Add(static_cast<int64_t>(rng() % n));
  // Runs: every row up, every row down, short runs up from a middle row and down to row 0, runs
  // of 32 and 31 rows, and rows falling in pairs some of which rise (a column sorted against its
  // order with its ties kept in row order).
  struct TRun {
    int64_t Start, Size;
  };
  std::vector<TRun> runs;
  auto addRun = [&](int64_t from, int64_t step, int64_t size) {
    runs.push_back({map->Count(), size});
    for (int64_t k = 0; k < size; ++k) map->Add(from + step * k);
  };
  addRun(0, 1, n);
  addRun(n - 1, -1, n);
  addRun(n / 2, 1, 9);
  addRun(8, -1, 9);
  addRun(100, 1, 32);
  addRun(300, -1, 31);
  runs.push_back({map->Count(), 2 * 300});
  for (int64_t p = 299; p >= 0; --p) {
    const bool rise = p % 40 == 0;
    map->Add(2 * p + (rise ? 0 : 1));
    map->Add(2 * p + (rise ? 1 : 0));
  }
  const int64_t m = map->Count();
  struct Source {
    const char* name;
    std::vector<Ref<IQZValuesReader>> readers;  // one a column
  };
  Source sources[] = {
      {"row store", {}}, {"raw row store", {}}, {"fake table", {}}, {"conversion", {}}};
  for (int32_t c = 0; c < kColumns; ++c) {
    sources[0].readers.push_back(engine.CreateColumnReader(c));
    sources[1].readers.push_back(engine.CreateColumnReader(c, true));
    Ref<IQZValuesReader> own;
    fake->GetColumnReader(c, own);
    sources[2].readers.push_back(own);
    // The column's own getters behind a reader of another type.
    sources[3].readers.push_back(
        Ref<IQZValuesReader>(TQZConvertDataTypeColumnReader::CreateForSource(
            fake.get(), c, types[static_cast<size_t>(c)] == dtInteger ? dtFloat : dtInteger)));
  }
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    std::vector<Ref<IQZValuesReader>> mapped;
    for (const Ref<IQZValuesReader>& r : source.readers)
      mapped.push_back(Make<TQZDirectRowsColumnReader>(r, Ref<TQZBaseIntCachedArray>(map)));
    for (int32_t c = 0; c < kColumns; ++c) {
      for (TQZDataType type : {dtFloat, dtInteger, dtString}) {
        SCOPED_TRACE(::testing::Message() << "column " << c << " read as " << int{type});
        for (int round = 0; round < 12; ++round) {
          const int64_t start = static_cast<int64_t>(rng() % static_cast<uint64_t>(m));
          const auto size = static_cast<size_t>(rng() % static_cast<uint64_t>(m - start + 1));
          SCOPED_TRACE(start);
          ASSERT_NO_FATAL_FAILURE(
              ExpectBlockIsTheSingleReads(*mapped[static_cast<size_t>(c)], type, start, size));
        }
        // Each run in one block, and the whole map.
        for (const TRun& run : runs)
          ASSERT_NO_FATAL_FAILURE(ExpectBlockIsTheSingleReads(
              *mapped[static_cast<size_t>(c)], type, run.Start, static_cast<size_t>(run.Size)));
        ASSERT_NO_FATAL_FAILURE(ExpectBlockIsTheSingleReads(*mapped[static_cast<size_t>(c)], type,
                                                            0, static_cast<size_t>(m)));
      }
    }
    // Past the map's end, or before its start: the map's index error, nothing read.
    std::vector<double> two(2);
    const std::string beyond = "Index value " + std::to_string(m) +
                               " of \"Items\" parameter is out of [0; " + std::to_string(m - 1) +
                               "] range";
    IQZValuesReader& floats = *mapped[kFloat];
    EXPECT_EQ(ErrorOf([&] { ReadFloatBatch(floats, m - 1, TQZFloatBatch(two)); }), beyond);
    EXPECT_EQ(
        ErrorOf([&] { ReadFloatBatch(floats, -1, TQZFloatBatch(two)); }),
        "Index value -1 of \"Items\" parameter is out of [0; " + std::to_string(m - 1) + "] range");
  }
  // A gather at rows outside the row store raises its row error.
  const int64_t outside[] = {0, n};
  std::vector<double> two(2);
  EXPECT_EQ(ErrorOf([&] { GatherFloats(*engine.CreateColumnReader(0), outside, two); }),
            ErrorOf([&] {
              double d;
              engine.CreateColumnReader(0)->GetValueAsFloat(n, d);
            }));
  // Mapped rows that run up or down past the row store's rows (a few, or a long run after rows
  // that do not run) raise the gather's row error.
  std::vector<int64_t> longRun{5, 3}, longRunDown{5, 3};
  for (int64_t r = n - 40; r <= n + 1; ++r) longRun.push_back(r);
  for (int64_t r = n + 1; r >= n - 40; --r) longRunDown.push_back(r);
  for (const std::vector<int64_t>& rows :
       {std::vector<int64_t>{n - 2, n - 1, n, n + 1}, std::vector<int64_t>{n + 1, n, n - 1},
        longRun, longRunDown}) {
    Ref<TQZBaseIntCachedArray> past = Make<TQZBaseIntCachedArray>();
    for (int64_t r : rows) past->Add(r);
    std::vector<double> values(rows.size());
    Ref<IQZValuesReader> through =
        Make<TQZDirectRowsColumnReader>(engine.CreateColumnReader(0), past);
    EXPECT_EQ(ErrorOf([&] { ReadFloatBatch(*through, 0, TQZFloatBatch(values)); }),
              ErrorOf([&] { GatherFloats(*engine.CreateColumnReader(0), rows, values); }));
  }
  // A store without rows has no row layout yet: its gather raises the same row error.
  {
    TQZCachedRows empty;
    empty.SetColumns(types, nullptr);
    const int64_t first[] = {0};
    std::vector<double> one(1);
    EXPECT_EQ(ErrorOf([&] { GatherFloats(*empty.CreateColumnReader(0), first, one); }),
              ErrorOf([&] {
                double d;
                empty.CreateColumnReader(0)->GetValueAsFloat(0, d);
              }));
  }
  Ref<IQZValuesReader> mapped = Make<TQZDirectRowsColumnReader>(engine.CreateColumnReader(0),
                                                                Ref<TQZBaseIntCachedArray>(map));
  engine.Clear();
  EXPECT_EQ(ErrorOf([&] { ReadFloatBatch(*mapped, 0, TQZFloatBatch(two)); }),
            "Data set is not in the opened state");
}

}  // namespace
}  // namespace qz
