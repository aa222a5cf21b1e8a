#include "data/table/column_readers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "core/testing/error_of.h"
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

}  // namespace
}  // namespace qz
