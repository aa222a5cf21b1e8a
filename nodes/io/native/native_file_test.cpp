// The native data file end to end below the nodes: tables written (serialized and value by
// value, plain and compressed) and read back into tables, the bytes of the format, the old
// versions through their fixtures, and damaged or hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>

#include "core/testing/error_of.h"
#include "data/table/cached_data_set.h"
#include "data/table/testing/value_bounds.h"
#include "data/table/unaligned.h"
#include "nodes/io/native/compression_streams.h"
#include "nodes/io/native/native_reader.h"
#include "nodes/io/native/native_writer.h"
#include "nodes/io/native/testing/old_native_writer.h"
#include "storage/testing/failing_stream.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using Rows = std::vector<std::vector<Variant>>;

struct TCol {
  std::string Name;
  TQZDataType Type;
  std::string DisplayName = {};
};

template <class T = TQZVariantCachedDataSet>
Owned<T> MakeTable(const std::vector<TCol>& columns) {
  Owned<T> t = NewOwned<T>();
  TQZColumnDefs* defs = t->ColumnDefs();
  for (const auto& c : columns) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(c.Name);
    if (!c.DisplayName.empty()) def->set_DisplayName(c.DisplayName);
    def->set_DataType(c.Type);
  }
  return t;
}

template <class F>
void Write(TQZVariantCachedDataSet* t, F fill) {
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  fill();
  brackets->EndOperation(cookie);
}

Owned<TQZVariantCachedDataSet> Table(const std::vector<TCol>& columns, const Rows& rows) {
  Owned<TQZVariantCachedDataSet> t = MakeTable(columns);
  Write(t.get(), [&] {
    for (const auto& row : rows) {
      t->Append();
      for (size_t c = 0; c < row.size(); ++c)
        if (!row[c].IsNullOrEmpty()) t->SetAsVariant(static_cast<int32_t>(c), row[c]);
      t->Post();
    }
  });
  return t;
}

IQZDataSource* Src(TQZVariantCachedDataSet* t) {
  return static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(t));
}

std::vector<TQZDataType> TypesOf(TQZVariantCachedDataSet* table) {
  IQZDataSource* t = Src(table);
  std::vector<TQZDataType> types;
  Ref<IQZColumnInfos> defs = t->get_ColumnDefs();
  for (int32_t i = 0; i < defs->get_Count(); ++i)
    types.push_back(defs->ColumnInfoAt(i)->get_DataType());
  return types;
}

std::vector<int32_t> Identity(size_t n) {
  std::vector<int32_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<int32_t>(i);
  return m;
}

struct TWriteOptions {
  TQZOXDCompression Compression = dcNone;
  TQZOXDChecksum Checksum = wcsCompressedOnly;
  bool Native = true;
  int64_t Cache = 131072;
  std::vector<int32_t> Mapping = {};  // serialized path only; empty: every column in order
  // Serialized path: the rows in runs of these lengths (WriteNativeRows; the last one repeats
  // until the end) instead of one by one.
  std::vector<int64_t> Runs = {};
  // LZ4 compressed block by block in the write-behind thread (else side by side).
  bool BlockByBlock = false;
};

// CreateNativeFileOutput's chain, with LZ4 compressed block by block.
std::unique_ptr<TQZCustomStreamAdapter> BlockByBlockOutput(TQZPlainStream& target,
                                                           TQZOXDCompression c,
                                                           TQZOXDChecksum checksum) {
  if (c != dcLZ4) return CreateNativeFileOutput(target, c, checksum);
  auto lz4 = std::make_unique<TQZLZ4CompressStream>(
      target, NativeFileHeaderSize,
      checksum == wcsCompressedOnly || checksum == wcsCompressedAndContent,
      checksum == wcsCompressedAndContent);
  lz4->SetSideBySide(false);
  auto out = std::make_unique<TQZAsyncOutputStream>(std::move(lz4), 65536);
  out->SetFlushOnDestroy(false);
  return out;
}

std::vector<uint8_t> WriteFile(TQZVariantCachedDataSet* t, const TWriteOptions& o = {}) {
  TQZMemoryStream mem;
  auto out = o.BlockByBlock ? BlockByBlockOutput(mem, o.Compression, o.Checksum)
                            : CreateNativeFileOutput(mem, o.Compression, o.Checksum);
  TQZNativeFileWriter w(*out, o.Compression, o.Cache);
  w.WriteHeader();
  const int64_t rows = t->get_RowCount();
  const std::vector<TQZDataType> types = TypesOf(t);
  if (o.Native) {
    const std::vector<int32_t> mapping = o.Mapping.empty() ? Identity(types.size()) : o.Mapping;
    EXPECT_TRUE(TQZNativeFileWriter::ColumnTypesMatch(types, types, Identity(types.size())));
    w.PrepareNative(static_cast<IQZNativeDataSource*>(t), types, mapping, rows);
    Ref<IQZColumnInfos> defs = t->get_ColumnDefs();
    std::vector<TQZOXDColumnInfo> columns;
    for (int32_t s : mapping) {
      Ref<IQZColumnInfo> d = defs->ColumnInfoAt(s);
      columns.push_back({d->get_Name(), d->get_DisplayName(), d->get_DataType(), d->get_DataKind(),
                         d->get_DefaultUsageType()});
    }
    w.WriteStructure(columns, rows);
    if (o.Runs.empty()) {
      for (int64_t r = 0; r < rows; ++r) w.WriteNativeRow(r);
    } else {
      for (int64_t r = 0, k = 0; r < rows; ++k) {
        const int64_t n =
            std::min(rows - r, o.Runs[std::min(static_cast<size_t>(k), o.Runs.size() - 1)]);
        w.WriteNativeRows(r, n);
        r += n;
      }
    }
  } else {
    w.Prepare(Src(t));
    w.WriteStructureFor(Src(t), rows);
    for (int64_t r = 0; r < rows; ++r) w.WriteRow(r);
  }
  w.Finish();
  out->Commit();
  return mem.Data();
}

std::unique_ptr<TQZNativeFileReader> OpenBytes(const std::vector<uint8_t>& bytes,
                                               TQZNativeOpenOptions options = {}) {
  return TQZNativeFileReader::Open(std::make_unique<TQZMemoryStream>(bytes), options);
}

// A new table of the file's columns that mapping names (every column in order when it is
// empty: mapping is filled in), and their types.
Owned<TQZVariantCachedDataSet> MappedTable(TQZNativeFileReader& reader,
                                           std::vector<int32_t>& mapping,
                                           std::vector<TQZDataType>& types) {
  reader.ReadStructure();
  if (mapping.empty()) mapping = Identity(reader.ColumnInfos().size());
  std::vector<TCol> cols;
  types.clear();
  for (int32_t s : mapping) {
    const auto& c = reader.ColumnInfos()[static_cast<size_t>(s)];
    cols.push_back({c.Name, c.DataType, c.DisplayName});
    types.push_back(c.DataType);
  }
  return MakeTable(cols);
}

// Reads the file into a new table of the file's columns (mapping: file column of each target
// column; the target's columns are the mapped file columns).
Owned<TQZVariantCachedDataSet> ReadFile(const std::vector<uint8_t>& bytes,
                                        TQZNativeOpenOptions options = {},
                                        std::vector<int32_t> mapping = {},
                                        int64_t batch = 0) {  // 0: row by row
  auto reader = OpenBytes(bytes, std::move(options));
  std::vector<TQZDataType> types;
  Owned<TQZVariantCachedDataSet> t = MappedTable(*reader, mapping, types);
  Write(t.get(), [&] {
    if (reader->RowCount() == 0) return;
    t->PrepareRowsCapacity(reader->CapacityHint());
    reader->BindTarget(static_cast<IQZNativeDataSet*>(t.get()), types, mapping);
    auto* target = static_cast<IQZNativeDataSet*>(t.get());
    while (!reader->Eof()) batch > 0 ? reader->ReadRows(target, batch) : reader->ReadRow(target);
  });
  return t;
}

Rows Cells(TQZVariantCachedDataSet* t) {
  Rows rows;
  const int32_t n = static_cast<int32_t>(TypesOf(t).size());
  for (int64_t r = 0; r < t->get_RowCount(); ++r) {
    rows.emplace_back();
    for (int32_t c = 0; c < n; ++c) rows.back().push_back(t->AsVariant(r, c));
  }
  return rows;
}

const std::vector<TCol> kAllTypes = {{"Id", dtInteger},   {"Name", dtString, "The name"},
                                     {"Flag", dtBoolean}, {"When", dtDateTime},
                                     {"X", dtFloat},      {"Any", dtVariant},
                                     {"Nothing", dtNone}};

Rows AllTypeRows() {
  const Variant variants[] = {Variant(int16_t{-2}),
                              Variant(int32_t{-3}),
                              Variant(1.5f),
                              Variant(2.25),
                              Variant(TCurrency{12345}),
                              Variant::Date(45000.5),
                              Variant::String("ole", varOleStr),
                              Variant(true),
                              Variant(int8_t{-8}),
                              Variant(uint8_t{200}),
                              Variant(uint16_t{60000}),
                              Variant(uint32_t{4000000000u}),
                              Variant(int64_t{-1} << 40),
                              Variant(uint64_t{1} << 63),
                              Variant::String("ansi", varString),
                              Variant::String("üñï €", varUString),
                              Variant::String("", varString)};
  Rows rows;
  int i = 0;
  for (const Variant& v : variants) {
    rows.push_back({Variant(int64_t{i} * 1000000007),
                    Variant(i % 3 ? std::string("text ") + std::to_string(i % 4) : ""),
                    Variant(i % 2 == 0), Variant::Date(40000.25 + i), Variant(i * 0.5), v,
                    Variant::Null()});
    ++i;
  }
  rows.push_back({Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
                  Variant::Null(), Variant::Null(), Variant::Null()});
  rows.push_back({Variant(int64_t{7}), Variant("repeat"), Variant(false), Variant::Date(1.0),
                  Variant(-0.0), Variant::String("repeat", varString), Variant::Null()});
  rows.push_back({Variant(int64_t{8}), Variant("repeat"), Variant(true), Variant::Date(2.0),
                  Variant(1e300), Variant::String("repeat", varString), Variant::Null()});
  return rows;
}

TEST(NativeFile, EveryTypeNullsAndEmptyTextsRoundTripThroughEachCompression) {
  Owned<TQZVariantCachedDataSet> source = Table(kAllTypes, AllTypeRows());
  const Rows expected = Cells(source.get());
  ASSERT_EQ(expected.size(), AllTypeRows().size());
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    for (bool native : {true, false}) {
      SCOPED_TRACE(std::to_string(c) + (native ? " serialized" : " values"));
      const auto file = WriteFile(source.get(), {c, wcsCompressedAndContent, native});
      auto reader = OpenBytes(file);
      EXPECT_EQ(reader->HeaderInfo().Compression, c);
      EXPECT_EQ(reader->ColumnInfos()[1].DisplayName, "The name");
      EXPECT_EQ(reader->ColumnInfos()[0].DisplayName, "Id");
      Owned<TQZVariantCachedDataSet> back = ReadFile(file);
      EXPECT_EQ(Cells(back.get()), expected);
    }
  }
  // No rows.
  Owned<TQZVariantCachedDataSet> empty = Table(kAllTypes, {});
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    const auto file = WriteFile(empty.get(), {c});
    EXPECT_EQ(ReadFile(file)->get_RowCount(), 0);
    EXPECT_EQ(OpenBytes(file)->RowCount(), 0);
  }
}

TEST(NativeFile, VariantEmptyAndNullStoredAsValuesRoundTripThroughEachCompression) {
  // A Variant column whose slots hold type 0 (empty) and type 1 (null) with the value 0 and the
  // null bit clear, beside a null cell and a plain value: the rows written with int32 values,
  // then their slots set to those types.
  Owned<TQZVariantCachedDataSet> written =
      Table({{"Id", dtInteger}, {"Any", dtVariant}}, {{Variant(int64_t{1}), Variant(int32_t{5})},
                                                      {Variant(int64_t{2}), Variant(int32_t{6})},
                                                      {Variant(int64_t{3}), Variant::Null()},
                                                      {Variant(int64_t{4}), Variant(int32_t{8})}});
  std::vector<uint8_t> file = WriteFile(written.get(), {dcNone});
  // Rows of a length prefix, the variant slot (24 bytes), the integer, the bitmap, padded to 36.
  constexpr size_t kRow = 4 + 36;
  ASSERT_GE(file.size(), 4 * kRow);
  const size_t first = file.size() - 4 * kRow;
  for (const auto& [row, type] : {std::pair<size_t, uint16_t>{0, 0}, {1, 1}}) {
    uint8_t* at = file.data() + first + row * kRow;
    ASSERT_EQ(at[0], 36);
    ASSERT_EQ(at[4], 3);  // varInteger
    at[4] = static_cast<uint8_t>(type);
    std::fill(at + 4 + 8, at + 4 + 16, uint8_t{0});
  }
  const auto check = [](TQZVariantCachedDataSet* t) {
    ASSERT_EQ(t->get_RowCount(), 4);
    EXPECT_FALSE(t->IsNull(0, 1));
    EXPECT_TRUE(t->AsVariant(0, 1).IsEmpty());
    EXPECT_FALSE(t->IsNull(1, 1));
    EXPECT_TRUE(t->AsVariant(1, 1).IsNull());
    EXPECT_TRUE(t->IsNull(2, 1));
    EXPECT_EQ(t->AsVariant(3, 1), Variant(int32_t{8}));
    EXPECT_EQ(t->AsVariant(3, 0), Variant(int64_t{4}));
  };
  // The preview's values.
  auto preview = OpenBytes(file);
  std::vector<Variant> values;
  ASSERT_TRUE(preview->ReadRowValues(values));
  EXPECT_TRUE(values[1].IsEmpty());
  ASSERT_TRUE(preview->ReadRowValues(values));
  EXPECT_TRUE(values[1].IsNull());
  Owned<TQZVariantCachedDataSet> source = ReadFile(file);
  check(source.get());
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    for (bool native : {true, false}) {
      SCOPED_TRACE(std::to_string(c) + (native ? " serialized" : " values"));
      const auto again = WriteFile(source.get(), {c, wcsCompressedAndContent, native});
      if (c == dcNone) {
        EXPECT_EQ(again, file);
      }
      Owned<TQZVariantCachedDataSet> back = ReadFile(again);
      check(back.get());
      EXPECT_EQ(Cells(back.get()), Cells(source.get()));
    }
  }
}

TEST(NativeFile, BatchedReadsGiveTheRowsOfTheRowByRowRead) {
  // Enough rows for a batch to be read in parts; texts repeat near and far (back-references
  // inside a part, across parts and into earlier batches).
  Rows rows;
  for (int64_t i = 0; i < 30000; ++i) {
    rows.push_back({Variant(i),
                    i % 9 == 4 ? Variant::Null() : Variant("t" + std::to_string(i * 7919 % 2500)),
                    Variant(i % 2 == 0), Variant::Date(40000.0 + i), Variant(i * 0.25),
                    i % 4 ? Variant::String("v" + std::to_string(i % 1300), varString) : Variant(i),
                    Variant::Null()});
  }
  Owned<TQZVariantCachedDataSet> source = Table(kAllTypes, rows);
  const Rows expected = Cells(source.get());
  Rows reversed = expected;
  for (auto& r : reversed) std::reverse(r.begin(), r.end());
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    SCOPED_TRACE(c);
    const auto file = WriteFile(source.get(), {c});
    for (int64_t batch : {int64_t{65536}, int64_t{9001}}) {
      SCOPED_TRACE(batch);
      EXPECT_EQ(Cells(ReadFile(file, {}, {}, batch).get()), expected);
      // Through the converter.
      EXPECT_EQ(Cells(ReadFile(file, {}, {6, 5, 4, 3, 2, 1, 0}, batch).get()), reversed);
    }
    EXPECT_EQ(Cells(ReadFile(file, {}, {6, 5, 4, 3, 2, 1, 0}).get()), reversed);
  }
}

// A reader of the file over a memory stream, or over the read-ahead stream (whose buffered rows
// a batch takes straight from its buffer).
std::unique_ptr<TQZNativeFileReader> OpenBytesAs(const std::vector<uint8_t>& bytes, bool ahead) {
  if (!ahead) return OpenBytes(bytes);
  return TQZNativeFileReader::Open(
      std::make_unique<TQZAsyncInputStream>(std::make_unique<TQZMemoryStream>(bytes), 1048576));
}

TEST(NativeFile, ABatchReachesTheTableInRunsWithProgressBetweenThemAndStopsWhereItIsCancelled) {
  ASSERT_EQ(NativeHandOverRows, 131072);  // two runs a batch of 262,144 rows
  // More rows than a batch; texts repeat near and far (references into earlier runs and
  // batches), now and then a null.
  Rows rows;
  for (int64_t i = 0; i < 300000; ++i)
    rows.push_back({Variant(i), i % 7 == 3 ? Variant::Null()
                                           : Variant("t" + std::to_string(i * 7919 % 70001))});
  Owned<TQZVariantCachedDataSet> source = Table({{"I", dtInteger}, {"S", dtString}}, rows);
  const Rows expected = Cells(source.get());
  Rows reversed = expected;
  for (auto& r : reversed) std::reverse(r.begin(), r.end());
  struct TCase {
    TQZOXDCompression Compression;
    bool Ahead;                  // through the read-ahead stream
    std::vector<int32_t> Order;  // {1, 0}: through the converter
  };
  const TCase cases[] = {{dcNone, false, {0, 1}},
                         {dcNone, true, {1, 0}},
                         {dcLZ4, false, {1, 0}},
                         {dcLZ4, true, {0, 1}}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << k.Compression << (k.Ahead ? " read ahead" : "") << " " << k.Order[0]);
    const auto file = WriteFile(source.get(), {k.Compression});
    const Rows& want = k.Order[0] == 0 ? expected : reversed;
    // Read without stopping, then cancelled inside the first batch and read on by a row, by a
    // smaller batch and by batches again: the calls' results and the progress seen.
    for (bool cancel : {false, true}) {
      SCOPED_TRACE(cancel ? "cancelled" : "uninterrupted");
      auto reader = OpenBytesAs(file, k.Ahead);
      std::vector<int32_t> mapping = k.Order;
      std::vector<TQZDataType> types;
      Owned<TQZVariantCachedDataSet> t = MappedTable(*reader, mapping, types);
      std::vector<int64_t> seen;
      auto progress = [&](int64_t row) {
        seen.push_back(row);
        return !(cancel && row == NativeHandOverRows);
      };
      std::vector<int64_t> results;
      Write(t.get(), [&] {
        auto* target = static_cast<IQZNativeDataSet*>(t.get());
        t->PrepareRowsCapacity(reader->CapacityHint());
        reader->BindTarget(target, types, mapping);
        results.push_back(reader->ReadRows(target, 262144, progress));
        if (cancel) {
          EXPECT_EQ(reader->CapacityHint(), 300000 - NativeHandOverRows);
          results.push_back(reader->ReadRow(target));
          results.push_back(reader->ReadRows(target, 100000, progress));
        }
        while (!reader->Eof()) results.push_back(reader->ReadRows(target, 262144, progress));
      });
      if (cancel) {
        EXPECT_EQ(results, (std::vector<int64_t>{131072, 131073, 231073, 262144, 300000}));
      } else {
        EXPECT_EQ(results, (std::vector<int64_t>{262144, 300000}));
      }
      // After the first run of the first batch; the others end their batches.
      EXPECT_EQ(seen, std::vector<int64_t>{131072});
      EXPECT_EQ(Cells(t.get()), want);
    }
  }
}

TEST(NativeFile, ABatchHoldsAtMost16MiBOfImagesUnlessOneRowAloneIsLarger) {
  // Rows of one length, distinct texts (no back-references): a batch takes the rows that fit.
  // The texts are sized so that the images of a batch's rows fill 16 MiB exactly: the last
  // of them still joins it.
  auto source20000 = [](size_t textLength) {
    Rows rows;
    for (int64_t i = 0; i < 20000; ++i) {
      std::string text = std::to_string(1000000 + i);
      text.resize(textLength, 'x');
      rows.push_back({Variant(i), Variant(text)});
    }
    return Table({{"I", dtInteger}, {"S", dtString}}, rows);
  };
  // The rows' images: the plain body's bytes after the layout, less each row's length.
  auto imageOf = [](const std::vector<uint8_t>& plain) {
    const int64_t blockSize = LoadUnaligned<uint32_t>(plain.data() + 16);
    const int64_t rowsStart = 16 + ((blockSize + 3) & ~int64_t{3}) + 4 + 4 * 2 + 8;
    return (static_cast<int64_t>(plain.size()) - rowsStart) / 20000 - 4;
  };
  const int64_t image1000 = imageOf(WriteFile(source20000(1000).get(), {dcNone}));
  Owned<TQZVariantCachedDataSet> source = source20000(static_cast<size_t>(1000 + 1024 - image1000));
  const auto plain = WriteFile(source.get(), {dcNone});
  const int64_t image = imageOf(plain);
  ASSERT_EQ(image, 1024);
  const int64_t perBatch = static_cast<int64_t>(NativeBatchBytes) / image;
  ASSERT_EQ(perBatch * image, static_cast<int64_t>(NativeBatchBytes));
  ASSERT_EQ(perBatch, 16384);
  // A row of 17 MiB between two small ones: a batch of its own.
  Rows large = {{Variant(int64_t{1}), Variant("a")},
                {Variant(int64_t{2}), Variant(std::string(17 << 20, 'L'))},
                {Variant(int64_t{3}), Variant("b")}};
  Owned<TQZVariantCachedDataSet> largeSource = Table({{"I", dtInteger}, {"S", dtString}}, large);
  for (TQZOXDCompression c : {dcNone, dcLZ4}) {
    const auto file = c == dcNone ? plain : WriteFile(source.get(), {c});
    const auto largeFile = WriteFile(largeSource.get(), {c});
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c << (ahead ? " read ahead" : ""));
      auto batches = [&](const std::vector<uint8_t>& bytes, TQZVariantCachedDataSet* want) {
        auto reader = OpenBytesAs(bytes, ahead);
        std::vector<int32_t> mapping;
        std::vector<TQZDataType> types;
        Owned<TQZVariantCachedDataSet> t = MappedTable(*reader, mapping, types);
        std::vector<int64_t> results;
        Write(t.get(), [&] {
          auto* target = static_cast<IQZNativeDataSet*>(t.get());
          reader->BindTarget(target, types, mapping);
          while (!reader->Eof()) results.push_back(reader->ReadRows(target));
        });
        EXPECT_EQ(Cells(t.get()), Cells(want));
        return results;
      };
      std::vector<int64_t> want;
      for (int64_t r = perBatch; r < 20000; r += perBatch) want.push_back(r);
      want.push_back(20000);
      EXPECT_EQ(batches(file, source.get()), want);
      EXPECT_EQ(batches(largeFile, largeSource.get()), (std::vector<int64_t>{1, 2, 3}));
    }
  }
}

// A table that refuses the image of its row RefuseAt once ("image refused"), in a batch after
// the rows before it.
class TRefusingTable : public TQZVariantCachedDataSet {
  QZ_CLASS(TRefusingTable, TQZVariantCachedDataSet)

 public:
  using TQZVariantCachedDataSet::TQZVariantCachedDataSet;
  int64_t RefuseAt = -1;
  int64_t Appended = 0;
  void AppendRawRow(TQZConstByteSpan image) override {
    if (Appended == RefuseAt) Refuse();
    TQZVariantCachedDataSet::AppendRawRow(image);
    ++Appended;
  }
  void AppendRawRows(TQZConstByteSpan images, std::span<const int64_t> ends) override {
    const int64_t first = Appended;
    if (RefuseAt < first || RefuseAt >= first + static_cast<int64_t>(ends.size())) {
      TQZVariantCachedDataSet::AppendRawRows(images, ends);
      Appended += static_cast<int64_t>(ends.size());
      return;
    }
    const auto before = static_cast<size_t>(RefuseAt - first);
    if (before > 0)
      TQZVariantCachedDataSet::AppendRawRows(images.first(static_cast<size_t>(ends[before - 1])),
                                             ends.first(before));
    Appended += static_cast<int64_t>(before);
    Refuse();
  }
  // Once: the rows after it are taken.
  void Refuse() {
    RefuseAt = -1;
    CreateError("image refused")->Raise();
  }
};

// A memory stream that counts the bytes read from it. A read reaching FailAt fails there once
// ("read failed"; the reads after it go on from there); a read from Gate on waits until the
// gate is opened, and from then on every read gives one byte.
class TCountingStream : public TQZMemoryStream {
 public:
  using TQZMemoryStream::TQZMemoryStream;
  int32_t Read(void* buffer, int32_t count) override {
    if (Taken.load() >= Gate) {
      std::unique_lock lock(fLock);
      fOpened.wait(lock, [&] { return fOpen; });
      count = std::min(count, 1);
    }
    if (FailAt >= 0 && Taken.load() + count > FailAt) {
      if (Taken.load() == FailAt) {
        FailAt = -1;
        CreateError("read failed")->Raise();
      }
      count = static_cast<int32_t>(FailAt - Taken.load());
    }
    const int32_t n = TQZMemoryStream::Read(buffer, count);
    Taken += n;
    return n;
  }
  void OpenGate() {
    std::lock_guard lock(fLock);
    fOpen = true;
    fOpened.notify_all();
  }
  std::atomic<int64_t> Taken{0};
  int64_t FailAt = -1;
  int64_t Gate = INT64_MAX;

 private:
  std::mutex fLock;
  std::condition_variable fOpened;
  bool fOpen = false;
};

// The rows of a plain file of one integer column: where they start and the bytes of each.
struct TPlainRows {
  int64_t Start;
  int64_t Image;
};
TPlainRows PlainRowsOf(const std::vector<uint8_t>& plain, int64_t rows) {
  const int64_t blockSize = LoadUnaligned<uint32_t>(plain.data() + 16);
  const int64_t start = 16 + ((blockSize + 3) & ~int64_t{3}) + 4 + 4 + 8;
  return {start, (static_cast<int64_t>(plain.size()) - start) / rows};
}

std::vector<uint8_t> IntegerFile(int64_t rows) {
  Rows values;
  for (int64_t i = 0; i < rows; ++i) values.push_back({Variant(i * 3)});
  Owned<TQZVariantCachedDataSet> source = Table({{"I", dtInteger}}, values);
  return WriteFile(source.get(), {dcNone});
}

std::string MetadataMismatch() {
  return ErrorOf([] { CreateError(SMetadataMismatch)->Raise(); });
}

// A new table of the file's columns, written by reads(target, types, mapping) after the reader
// is bound to it.
template <class F>
Owned<TQZVariantCachedDataSet> ReadBound(TQZNativeFileReader& reader, F reads) {
  std::vector<int32_t> mapping;
  std::vector<TQZDataType> types;
  Owned<TQZVariantCachedDataSet> t = MappedTable(reader, mapping, types);
  Write(t.get(), [&] {
    auto* target = static_cast<IQZNativeDataSet*>(t.get());
    reader.BindTarget(target, types, mapping);
    reads(target, types, mapping);
  });
  return t;
}

TEST(NativeFile, WhileAStoppedBatchsRestIsHeldBindingAndReadingValuesAreRefused) {
  const auto file = IntegerFile(140000);
  auto reader = OpenBytes(file);
  auto reads = [&](IQZNativeDataSet* target, const std::vector<TQZDataType>& types,
                   const std::vector<int32_t>& mapping) {
    EXPECT_EQ(reader->ReadRows(target, 139000, [](int64_t) { return false; }), 131072);
    std::vector<Variant> values;
    Rows matrix;
    EXPECT_EQ(ErrorOf([&] { reader->BindTarget(target, types, mapping); }), MetadataMismatch());
    EXPECT_EQ(ErrorOf([&] { reader->ReadRowValues(values); }), MetadataMismatch());
    EXPECT_EQ(ErrorOf([&] { reader->ReadRows(matrix, 10); }), MetadataMismatch());
    EXPECT_EQ(reader->RowIndex(), 131072);
    // The rest reaches the table; then the reader binds again and reads on.
    EXPECT_EQ(reader->ReadRows(target, 7000), 138072);
    EXPECT_EQ(ErrorOf([&] { reader->ReadRowValues(values); }), MetadataMismatch());
    EXPECT_EQ(reader->ReadRows(target, 7000), 139000);
    reader->BindTarget(target, types, mapping);
    ASSERT_TRUE(reader->ReadRowValues(values));
    EXPECT_EQ(values, std::vector<Variant>{Variant(int64_t{139000 * 3})});
    reader->ReadRows(matrix, 10);
    ASSERT_EQ(matrix.size(), 10u);
    EXPECT_EQ(matrix[9], std::vector<Variant>{Variant(int64_t{139010 * 3})});
  };
  EXPECT_EQ(ReadBound(*reader, reads)->get_RowCount(), 139000);
}

// A stopped batch whose rows end in a read error (a fault once, the stream sound after it):
// the error comes after the held rows, through ReadRow and ReadRows; an image refused among
// them counts its row as read and leaves the error to the next read (the reads never go on
// behind the fault). A refused row read row by row counts as read too.
TEST(NativeFile, AStoppedBatchsReadErrorFollowsItsHeldRowsAlsoAfterARefusedImage) {
  const int64_t n = 140000;
  const auto file = IntegerFile(n);
  const TPlainRows layout = PlainRowsOf(file, n);
  const int64_t whole = 135000;  // rows before the fault
  struct TCase {
    const char* Name;
    bool ByRow;        // the rest read by ReadRow, else by ReadRows
    int64_t RefuseAt;  // -1: none
  };
  const TCase cases[] = {{"rows", true, -1},
                         {"a batch", false, -1},
                         {"rows, the last held one refused", true, whole - 1},
                         {"a batch, its last row refused", false, whole - 1},
                         {"a batch, a row inside refused", false, whole - 100}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    auto stream = std::make_unique<TCountingStream>(file);
    stream->FailAt = layout.Start + whole * layout.Image + 3;
    auto reader = TQZNativeFileReader::Open(std::move(stream));
    std::vector<int32_t> mapping;
    std::vector<TQZDataType> types;
    reader->ReadStructure();
    mapping = Identity(1);
    types = reader->ColumnTypes();
    Owned<TRefusingTable> t = MakeTable<TRefusingTable>({{"I", dtInteger}});
    t->RefuseAt = k.RefuseAt;
    std::vector<std::string> errors;
    Write(t.get(), [&] {
      auto* target = static_cast<IQZNativeDataSet*>(t.get());
      reader->BindTarget(target, types, mapping);
      EXPECT_EQ(reader->ReadRows(target, 262144, [](int64_t) { return false; }), 131072);
      // Up to the read error (the reads after it would read on behind the fault).
      const size_t expected = k.RefuseAt < 0 ? 1 : 2;
      for (int i = 0; i < 8000 && errors.size() < expected && !reader->Eof(); ++i) {
        const std::string e =
            ErrorOf([&] { k.ByRow ? reader->ReadRow(target) : reader->ReadRows(target, 262144); });
        if (e != testing::kNoError) {
          errors.push_back(e);
          EXPECT_EQ(reader->RowIndex(), whole);
        }
      }
    });
    if (k.RefuseAt < 0) {
      EXPECT_EQ(errors, std::vector<std::string>{"read failed"});
      EXPECT_EQ(t->get_RowCount(), whole);
    } else {
      EXPECT_EQ(errors, (std::vector<std::string>{"image refused", "read failed"}));
      EXPECT_EQ(t->get_RowCount(), k.RefuseAt);
    }
    EXPECT_EQ(reader->RowIndex(), whole);
    for (int64_t r = 0; r < t->get_RowCount(); r += 997)
      ASSERT_EQ(t->AsString(r, 0), std::to_string(r * 3)) << r;
  }
  // Row by row: the refused row counts as read, the next row is the one after it.
  auto reader = OpenBytes(file);
  Owned<TRefusingTable> t = MakeTable<TRefusingTable>({{"I", dtInteger}});
  t->RefuseAt = 5;
  Write(t.get(), [&] {
    auto* target = static_cast<IQZNativeDataSet*>(t.get());
    reader->BindTarget(target, reader->ColumnTypes(), Identity(1));
    for (int i = 0; i < 5; ++i) reader->ReadRow(target);
    EXPECT_EQ(ErrorOf([&] { reader->ReadRow(target); }), "image refused");
    EXPECT_EQ(reader->RowIndex(), 6);
    EXPECT_EQ(reader->ReadRow(target), 7);
  });
  ASSERT_EQ(t->get_RowCount(), 6);
  EXPECT_EQ(t->AsString(5, 0), std::to_string(6 * 3));
}

// A stop in the rest of a stopped batch larger than two runs: the progress after each run of
// the call but its last, the rest's rows where the stops leave them.
TEST(NativeFile, ARestOfMoreThanTwoRunsStopsAgainAndReadsOn) {
  const auto file = IntegerFile(600000);
  auto reader = OpenBytes(file);
  std::vector<int64_t> seen, results;
  int64_t stopAt = 0;
  auto progress = [&](int64_t row) {
    seen.push_back(row);
    return row != stopAt;
  };
  Owned<TQZVariantCachedDataSet> t =
      ReadBound(*reader, [&](IQZNativeDataSet* target, auto&, auto&) {
        stopAt = 131072;
        results.push_back(reader->ReadRows(target, 500000, progress));
        stopAt = 262144;
        results.push_back(reader->ReadRows(target, 500000, progress));
        stopAt = -1;
        results.push_back(reader->ReadRows(target, 500000, progress));
        while (!reader->Eof()) results.push_back(reader->ReadRows(target, 500000, progress));
      });
  EXPECT_EQ(results, (std::vector<int64_t>{131072, 262144, 500000, 600000}));
  EXPECT_EQ(seen, (std::vector<int64_t>{131072, 262144, 393216}));
  ASSERT_EQ(t->get_RowCount(), 600000);
  for (int64_t r = 0; r < 600000; r += 4999)
    ASSERT_EQ(t->AsString(r, 0), std::to_string(r * 3)) << r;
}

// A reader destroyed while the rest of a stopped batch is held does not wait for the whole next
// batch read ahead behind it: the read ahead stops at its next row. (The stream holds the read
// ahead back until the reader goes, then gives a byte a read.)
TEST(NativeFile, ADestroyedReaderStopsTheReadAheadAtItsNextRow) {
  const int64_t n = 400000;
  const auto file = IntegerFile(n);
  const TPlainRows layout = PlainRowsOf(file, n);
  TCountingStream stream(file);
  stream.Gate = layout.Start + 262144 * layout.Image;
  auto reader = TQZNativeFileReader::Open(stream);
  ReadBound(*reader, [&](IQZNativeDataSet* target, auto&, auto&) {
    EXPECT_EQ(reader->ReadRows(target, 262144, [](int64_t) { return false; }), 131072);
  });
  EXPECT_LE(stream.Taken.load(), stream.Gate + 262144);
  stream.OpenGate();
  reader.reset();
  // Without the stop, the whole next batch (the rest of the file) would have been read.
  EXPECT_LT(stream.Taken.load(),
            stream.Gate + (static_cast<int64_t>(file.size()) - stream.Gate) / 2);
}

// The rows a read appends before it ends, and its error (kNoError when it reads them all). The
// reads follow the schedule in turn: a count reads a batch of at most that many rows, 0 one row.
struct TReadOutcome {
  Rows Cells;
  std::string Error;
};

TReadOutcome ReadOutcome(const std::vector<uint8_t>& bytes, const std::vector<int64_t>& schedule,
                         TQZNativeOpenOptions options = {}) {
  auto reader = OpenBytes(bytes, std::move(options));
  reader->ReadStructure();
  std::vector<TCol> cols;
  for (const auto& c : reader->ColumnInfos()) cols.push_back({c.Name, c.DataType, c.DisplayName});
  Owned<TQZVariantCachedDataSet> t = MakeTable(cols);
  TReadOutcome out;
  Write(t.get(), [&] {
    out.Error = ErrorOf([&] {
      t->PrepareRowsCapacity(reader->CapacityHint());
      auto* target = static_cast<IQZNativeDataSet*>(t.get());
      reader->BindTarget(target, reader->ColumnTypes(), Identity(cols.size()));
      for (size_t k = 0; !reader->Eof(); ++k) {
        const int64_t count = schedule[k % schedule.size()];
        count > 0 ? reader->ReadRows(target, count) : reader->ReadRow(target);
      }
    });
  });
  out.Cells = Cells(t.get());
  return out;
}

TEST(NativeFile, BatchesReadAheadGiveTheRowsAndErrorsOfTheRowByRowRead) {
  // Several batches, each read while the one before is appended: every type, nulls, empty texts,
  // texts repeated in the next rows and 20,001 rows back (a back-reference into an earlier
  // batch), Variant texts; batches of changing sizes (rows held back for the next read) and rows
  // read one by one between them. Damaged files end with the same rows and the same error (a
  // file cut short always fails; a changed byte fails where it breaks the file's checks).
  Rows rows;
  const int64_t n = 45000;
  for (int64_t i = 0; i < n; ++i)
    rows.push_back({Variant(i * 1000003),
                    i % 11 == 3   ? Variant::Null()
                    : i % 11 == 5 ? Variant(std::string())
                    : i % 2       ? Variant("near" + std::to_string(i / 4))
                                  : Variant("far" + std::to_string(i % 20001)),
                    i % 7 == 0 ? Variant::Null() : Variant(i % 3 == 0), Variant::Date(40000.5 + i),
                    Variant(i * 0.125),
                    i % 5 == 0   ? Variant(int32_t(i))
                    : i % 5 == 1 ? Variant::Null()
                                 : Variant::String("v" + std::to_string(i % 1700), varString),
                    Variant::Null()});
  Owned<TQZVariantCachedDataSet> source = Table(kAllTypes, rows);
  const Rows expected = Cells(source.get());
  const std::vector<std::vector<int64_t>> schedules = {{16384}, {9001, 20000, 100, 0, 0, 12000}};
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    SCOPED_TRACE(c);
    const auto file = WriteFile(source.get(), {c, wcsCompressedAndContent});
    for (const auto& schedule : schedules) {
      const TReadOutcome read = ReadOutcome(file, schedule);
      EXPECT_EQ(read.Error, testing::kNoError) << schedule.front();
      EXPECT_TRUE(read.Cells == expected) << schedule.front();
    }
    // Cut short (in the first, the second and the last batch) and bytes changed.
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t cut : {file.size() / 5, file.size() / 2, file.size() - 3})
      damaged.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    for (size_t at : {file.size() * 3 / 10, file.size() * 7 / 10 + 1}) {
      damaged.push_back(file);
      damaged.back()[at] ^= 0x5A;
    }
    for (size_t d = 0; d < damaged.size(); ++d) {
      const TReadOutcome plain = ReadOutcome(damaged[d], {0});
      if (d < 3) {
        EXPECT_NE(plain.Error, testing::kNoError) << d;
      }
      for (const auto& schedule : schedules) {
        const TReadOutcome read = ReadOutcome(damaged[d], schedule);
        EXPECT_EQ(read.Error, plain.Error) << d << " " << schedule.front();
        EXPECT_EQ(read.Cells.size(), plain.Cells.size()) << d << " " << schedule.front();
        EXPECT_TRUE(read.Cells == plain.Cells) << d << " " << schedule.front();
      }
    }
  }
}

TEST(NativeFile, ADamagedEndAfterTheLastRowsFailsTheRead) {
  // What follows the last rows is broken: an LZ4 file whose end mark has a bit changed, an LZO
  // file with bytes after its last block. The read fails (it does not end as if the file were
  // sound), the rows read before the error are the file's first rows, and the batches end as
  // the row-by-row read does; the sound files read whole without an error.
  Rows rows;  // enough for many fills of the decoder: the end is not in the first
  for (int64_t i = 0; i < 150'000; ++i)
    rows.push_back({Variant(i * 7919), Variant("row " + std::to_string(i))});
  Owned<TQZVariantCachedDataSet> source = Table({{"Id", dtInteger}, {"Name", dtString}}, rows);
  const Rows expected = Cells(source.get());
  for (TQZOXDCompression c : {dcLZO, dcLZ4}) {
    SCOPED_TRACE(static_cast<int>(c));
    const auto file = WriteFile(source.get(), {c, wcsCompressedAndContent});
    std::vector<uint8_t> damaged = file;
    if (c == dcLZ4)
      damaged[damaged.size() - 2] ^= 0x10;
    else
      damaged.insert(damaged.end(), {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    const TReadOutcome plain = ReadOutcome(damaged, {0});
    EXPECT_NE(plain.Error, testing::kNoError);
    ASSERT_LE(plain.Cells.size(), expected.size());
    EXPECT_TRUE(std::equal(plain.Cells.begin(), plain.Cells.end(), expected.begin()));
    for (const std::vector<int64_t>& schedule : {std::vector<int64_t>{2}, {65536}}) {
      SCOPED_TRACE(schedule.front());
      const TReadOutcome sound = ReadOutcome(file, schedule);
      EXPECT_EQ(sound.Error, testing::kNoError);
      EXPECT_TRUE(sound.Cells == expected);
      const TReadOutcome read = ReadOutcome(damaged, schedule);
      EXPECT_EQ(read.Error, plain.Error);
      EXPECT_TRUE(read.Cells == plain.Cells) << read.Cells.size() << " " << plain.Cells.size();
    }
  }
}

TEST(NativeFile, RowsLongerThanTheReadAheadChunksReadAsRowByRow) {
  // The batches read the body ahead in chunks: rows of texts longer than a chunk (and of a few
  // bytes) between short ones, rows crossing the chunks' ends, files cut short inside a long
  // row, inside a length and after it; batches and single rows read in turn.
  Rows rows;
  const int64_t n = 12000;
  for (int64_t i = 0; i < n; ++i) {
    std::string text = "t" + std::to_string(i % 900);
    if (i % 2500 == 17) text = std::string(300000 + static_cast<size_t>(i), 'a' + i % 26);
    if (i % 2500 == 18) text = std::string(70000, 'q');
    rows.push_back({Variant(i), Variant(text), Variant(i % 2 == 0), Variant::Date(40000.0 + i),
                    Variant(i * 0.5), i % 3 ? Variant(text.substr(0, 5)) : Variant(i),
                    Variant::Null()});
  }
  Owned<TQZVariantCachedDataSet> source = Table(kAllTypes, rows);
  const Rows expected = Cells(source.get());
  const std::vector<std::vector<int64_t>> schedules = {{65536}, {3000, 0, 17, 5000, 0}};
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    SCOPED_TRACE(c);
    const auto file = WriteFile(source.get(), {c, wcsCompressedAndContent});
    for (const auto& schedule : schedules) {
      const TReadOutcome read = ReadOutcome(file, schedule);
      EXPECT_EQ(read.Error, testing::kNoError) << schedule.front();
      EXPECT_TRUE(read.Cells == expected) << schedule.front();
    }
    std::vector<std::vector<uint8_t>> damaged;
    std::vector<size_t> cuts = {file.size() / 3, file.size() / 2 + 1, file.size() - 2,
                                file.size() - 70000};
    // Inside the first long text (where the body is plain).
    const std::string run(1000, 'r');
    const auto at = std::search(file.begin(), file.end(), run.begin(), run.end());
    if (at != file.end()) cuts.push_back(static_cast<size_t>(at - file.begin()) + 150000);
    for (size_t cut : cuts)
      damaged.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    for (size_t d = 0; d < damaged.size(); ++d) {
      const TReadOutcome plain = ReadOutcome(damaged[d], {0});
      EXPECT_NE(plain.Error, testing::kNoError) << d;
      for (const auto& schedule : schedules) {
        const TReadOutcome read = ReadOutcome(damaged[d], schedule);
        EXPECT_EQ(read.Error, plain.Error) << d << " " << schedule.front();
        EXPECT_EQ(read.Cells.size(), plain.Cells.size()) << d << " " << schedule.front();
        EXPECT_TRUE(read.Cells == plain.Cells) << d << " " << schedule.front();
      }
    }
  }
}

TEST(NativeFile, TheSerializedAndTheValuePathWriteTheSameBytes) {
  Rows rows = AllTypeRows();
  for (int i = 0; i < 300; ++i)
    rows.push_back({Variant(int64_t{i}), Variant("v" + std::to_string(i % 7)), Variant(i % 5 == 0),
                    Variant::Date(i), Variant(i * 1.25),
                    Variant::String("s" + std::to_string(i % 3), varString), Variant::Null()});
  Owned<TQZVariantCachedDataSet> source = Table(kAllTypes, rows);
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4})
    for (int64_t cache : {int64_t{0}, int64_t{131072}, int64_t{1}})
      EXPECT_EQ(WriteFile(source.get(), {c, wcsCompressedOnly, true, cache}),
                WriteFile(source.get(), {c, wcsCompressedOnly, false, cache}))
          << c << " " << cache;
}

Rows RandomRows(const std::vector<TCol>& columns, int64_t count, uint32_t seed);

TEST(NativeFile, RunsOfRowsWriteTheBytesOfTheRowByRowWrite) {
  // Texts repeated near and far, texts of their own, empty and null texts: every cache
  // decision, with caches large, tiny (every text collides) and off, over runs long enough to be
  // imaged side by side and short ones between them.
  const std::vector<TCol> columns = {{"I", dtInteger},  {"Few", dtString},  {"Own", dtString},
                                     {"F", dtFloat},    {"Gaps", dtString}, {"B", dtBoolean},
                                     {"D", dtDateTime}, {"Far", dtString}};
  Rows rows;
  const int n = 40000;
  for (int i = 0; i < n; ++i) {
    Variant gaps = i % 5 == 0   ? Variant::Null()
                   : i % 5 == 1 ? Variant(std::string())
                                : Variant("g" + std::to_string(i % 11));
    rows.push_back({Variant(int64_t{i}), Variant("few" + std::to_string(i % 7)),
                    Variant("own" + std::to_string(i)), i % 3 ? Variant(i * 0.5) : Variant::Null(),
                    gaps, Variant(i % 2 == 0), Variant::Date(i % 1000),
                    Variant("far" + std::to_string((i * 7919) % 40000))});
  }
  Owned<TQZVariantCachedDataSet> source = Table(columns, rows);
  for (int64_t cache : {int64_t{131072}, int64_t{5}, int64_t{0}}) {
    const auto oneByOne = WriteFile(source.get(), {dcNone, wcsNo, true, cache});
    for (const std::vector<int64_t>& runs :
         {std::vector<int64_t>{16384}, std::vector<int64_t>{10000, 3000, 20000},
          std::vector<int64_t>{9000, 3}})
      EXPECT_EQ(WriteFile(source.get(), {dcNone, wcsNo, true, cache, {}, runs}), oneByOne)
          << cache << " " << runs.front();
  }
  // Compressed, and with the columns reordered (rows converted one by one).
  EXPECT_EQ(WriteFile(source.get(), {dcLZ4, wcsCompressedOnly, true, 131072, {}, {n}}),
            WriteFile(source.get(), {dcLZ4, wcsCompressedOnly, true, 131072}));
  const std::vector<int32_t> reversed = {7, 6, 5, 4, 3, 2, 1, 0};
  EXPECT_EQ(WriteFile(source.get(), {dcNone, wcsNo, true, 131072, reversed, {n}}),
            WriteFile(source.get(), {dcNone, wcsNo, true, 131072, reversed}));
  // Texts enough that a run is split where its texts would pass 2^20 (43,690 rows of 24), the
  // caches going on across the split.
  std::vector<TCol> wide;
  for (int i = 0; i < 24; ++i) wide.push_back({"W" + std::to_string(i), dtString});
  wide.push_back({"I", dtInteger});
  Owned<TQZVariantCachedDataSet> w = Table(wide, RandomRows(wide, 56000, 24));
  for (int64_t cache : {int64_t{131072}, int64_t{5}})
    EXPECT_EQ(WriteFile(w.get(), {dcNone, wcsNo, true, cache, {}, {65536}}),
              WriteFile(w.get(), {dcNone, wcsNo, true, cache}))
        << cache;
  // Variant columns are written row by row within runs too.
  Rows variants;
  for (int i = 0; i < 20000; ++i)
    variants.push_back({Variant("v" + std::to_string(i % 13)), Variant(int64_t{i})});
  Owned<TQZVariantCachedDataSet> v = Table({{"V", dtVariant}, {"I", dtInteger}}, variants);
  EXPECT_EQ(WriteFile(v.get(), {dcNone, wcsNo, true, 131072, {}, {20000}}),
            WriteFile(v.get(), {dcNone, wcsNo, true, 131072}));
}

// Random rows of the columns: a sixth of the cells null, texts repeated from a few, of their own,
// empty, Unicode and now and then longer than an LZ4 block; variants of every stored kind.
Rows RandomRows(const std::vector<TCol>& columns, int64_t count, uint32_t seed) {
  std::mt19937 g(seed);
  const std::string few[] = {"alpha", "beta", "Grüße", "日本語テキスト", "€ 12,50", "x"};
  auto text = [&](int64_t r) -> std::string {
    switch (g() % 8) {
      case 0:
        return "";
      case 1:
        return "own " + std::to_string(r) + " ☃";
      case 2:
        return g() % 400 == 0 ? std::string(70000 + g() % 5000, static_cast<char>('a' + g() % 26))
                              : "t" + std::to_string(g() % 5000);
      default:
        return few[g() % 6];
    }
  };
  Rows rows;
  for (int64_t r = 0; r < count; ++r) {
    std::vector<Variant> row;
    for (const TCol& c : columns) {
      if (g() % 6 == 0 || c.Type == dtNone) {
        row.push_back(Variant::Null());
        continue;
      }
      switch (c.Type) {
        case dtInteger:
          row.push_back(Variant(static_cast<int64_t>(g()) * (g() % 2 ? 1 : -1000003)));
          break;
        case dtFloat:
          row.push_back(Variant(static_cast<double>(g() % 100000) / 7.0 - 5000));
          break;
        case dtDateTime:
          row.push_back(Variant::Date(40000 + static_cast<double>(g() % 100000) / 96));
          break;
        case dtBoolean:
          row.push_back(Variant(g() % 2 == 0));
          break;
        case dtString:
          row.push_back(Variant(text(r)));
          break;
        default:
          switch (g() % 6) {
            case 0:
              row.push_back(Variant(static_cast<int32_t>(g() % 1000)));
              break;
            case 1:
              row.push_back(Variant(static_cast<double>(g() % 1000) / 8));
              break;
            case 2:
              row.push_back(Variant::String(text(r), varString));
              break;
            case 3:
              row.push_back(Variant::String(text(r), varUString));
              break;
            case 4:
              row.push_back(Variant(g() % 2 == 1));
              break;
            default:
              row.push_back(Variant::Date(45000.25));
          }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(NativeFile, TheExportsRoadWritesTheBytesOfRowByRowAndBlockByBlock) {
  // The export's road (runs of rows imaged on the pool and written beside the next run, LZ4
  // blocks compressed side by side) against rows one by one and LZ4 block by block: tables of
  // every type (Variant columns are imaged row by row) and of texts and numbers only, small and
  // of many blocks.
  const std::vector<TCol> every = {{"I", dtInteger},  {"S", dtString}, {"B", dtBoolean},
                                   {"D", dtDateTime}, {"F", dtFloat},  {"V", dtVariant},
                                   {"N", dtNone},     {"S2", dtString}};
  const std::vector<TCol> plain = {{"S", dtString}, {"I", dtInteger}, {"T", dtString},
                                   {"F", dtFloat},  {"B", dtBoolean}, {"D", dtDateTime},
                                   {"U", dtString}};
  struct TCase {
    const std::vector<TCol>* Columns;
    int64_t Rows;
  };
  for (const TCase& k :
       {TCase{&every, 9}, TCase{&every, 3000}, TCase{&plain, 7}, TCase{&plain, 60000}}) {
    Owned<TQZVariantCachedDataSet> t =
        Table(*k.Columns, RandomRows(*k.Columns, k.Rows, static_cast<uint32_t>(k.Rows)));
    for (const auto& [c, checksum] :
         {std::pair{dcNone, wcsNo}, std::pair{dcLZO, wcsNo}, std::pair{dcLZ4, wcsCompressedOnly},
          std::pair{dcLZ4, wcsCompressedAndContent}, std::pair{dcLZ4, wcsNo}}) {
      for (int64_t cache : {int64_t{131072}, int64_t{3}}) {
        SCOPED_TRACE(::testing::Message()
                     << k.Rows << " rows, " << c << "/" << checksum << ", cache " << cache);
        const auto road = WriteFile(t.get(), {c, checksum, true, cache, {}, {65536}});
        const auto old = WriteFile(t.get(), {c, checksum, true, cache, {}, {}, true});
        EXPECT_TRUE(road == old);
        if (cache == 3 && c == dcLZ4) {
          EXPECT_EQ(Cells(ReadFile(road).get()), Cells(t.get()));
        }
      }
    }
  }
}

TEST(NativeFile, AFailedWriteOfRunsIsRaisedByTheWriterAndNothingIsCommitted) {
  // The target fails at its first write, in the middle and at its last: the runs' output
  // (written beside the next run) raises at the writer's next call or its Finish, and the chain
  // never commits.
  const std::vector<TCol> columns = {{"S", dtString}, {"I", dtInteger}, {"T", dtString}};
  Owned<TQZVariantCachedDataSet> t = Table(columns, RandomRows(columns, 60000, 11));
  const std::vector<TQZDataType> types = TypesOf(t.get());
  const std::vector<TQZOXDColumnInfo> infos = {
      {"S", "S", dtString}, {"I", "I", dtInteger}, {"T", "T", dtString}};
  auto write = [&](TQZPlainStream& target, TQZOXDCompression c) {
    return ErrorOf([&] {
      auto out = CreateNativeFileOutput(target, c, wcsCompressedOnly);
      TQZNativeFileWriter w(*out, c, 131072);
      w.WriteHeader();
      w.PrepareNative(static_cast<IQZNativeDataSource*>(t.get()), types, Identity(types.size()),
                      60000);
      w.WriteStructure(infos, 60000);
      for (int64_t r = 0; r < 60000; r += 15000) w.WriteNativeRows(r, 15000);
      w.Finish();
      out->Commit();
    });
  };
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    testing::TFaultPlan none;
    testing::TFailingStream whole(none);
    ASSERT_EQ(write(whole, c), "(no error)");
    const int64_t writes = none.Count(testing::TFaultOp::Write);
    for (int64_t failAt : {int64_t{1}, writes / 2, writes}) {
      SCOPED_TRACE(::testing::Message() << c << ", write " << failAt << " of " << writes);
      testing::TFaultPlan plan;
      plan.Fail(testing::TFaultOp::Write, failAt, testing::TFault::Raising("disk full"), true);
      bool committed = false;
      testing::TFailingStream target(plan);
      target.Committed = &committed;
      EXPECT_NE(write(target, c), "(no error)");
      EXPECT_FALSE(committed);
    }
  }
}

TEST(NativeFile, ARunThatFailsAtARowWritesTheRowsBeforeItAsRowByRow) {
  // Rows asked for past the table's end fail where they begin: in the first part of a run, in a
  // later part, in the run after a whole one; the parts go to the stream as they are imaged, and
  // the stream then holds what the rows one by one wrote before the same failure. Without texts
  // the image fails, with texts their gathering.
  const std::vector<std::vector<TCol>> layouts = {{{"I", dtInteger}, {"F", dtFloat}},
                                                  {{"S", dtString}, {"I", dtInteger}}};
  for (const std::vector<TCol>& columns : layouts) {
    const int64_t n = 30000;
    Owned<TQZVariantCachedDataSet> t = Table(columns, RandomRows(columns, n, 31));
    const std::vector<TQZDataType> types = TypesOf(t.get());
    for (const auto& [first, count] :
         {std::pair<int64_t, int64_t>{n - 100, 20000}, {0, n + 9000}, {n - 20000, 40000}}) {
      SCOPED_TRACE(::testing::Message() << columns[0].Name << " " << first << "+" << count);
      auto prepared = [&](TQZNativeFileWriter& w) {
        w.PrepareNative(static_cast<IQZNativeDataSource*>(t.get()), types, Identity(types.size()),
                        n);
      };
      TQZMemoryStream one;
      std::string oneError;
      {
        TQZNativeFileWriter w(one, dcNone, 131072);
        prepared(w);
        oneError = ErrorOf([&] {
          for (int64_t r = first; r < first + count; ++r) w.WriteNativeRow(r);
        });
      }
      TQZMemoryStream runs;
      TQZNativeFileWriter w(runs, dcNone, 131072);
      prepared(w);
      const std::string error = ErrorOf([&] {
        for (int64_t r = first; r < first + count; r += 20000)
          w.WriteNativeRows(r, std::min<int64_t>(20000, first + count - r));
      });
      ASSERT_NE(oneError, "(no error)");
      EXPECT_EQ(error, oneError);
      ErrorOf([&] { w.Finish(); });
      EXPECT_TRUE(runs.Data() == one.Data());
      EXPECT_GT(runs.Data().size(), 0u);
    }
  }
}

TEST(NativeFile, AWriteThatFailedOnceRefusesEveryLaterOne) {
  // The target fails at one write only; a caller that goes on after the error meets it again at
  // every later call, and the chain never commits (no file with a hole in it).
  const std::vector<TCol> columns = {{"S", dtString}, {"I", dtInteger}};
  Owned<TQZVariantCachedDataSet> t = Table(columns, RandomRows(columns, 60000, 12));
  const std::vector<TQZDataType> types = TypesOf(t.get());
  const std::vector<TQZOXDColumnInfo> infos = {{"S", "S", dtString}, {"I", "I", dtInteger}};
  for (TQZOXDCompression c : {dcNone, dcLZ4}) {
    SCOPED_TRACE(c);
    testing::TFaultPlan plan;
    plan.Fail(testing::TFaultOp::Write, 3, testing::TFault::Raising("disk full"));
    bool committed = false;
    testing::TFailingStream target(plan);
    target.Committed = &committed;
    auto out = CreateNativeFileOutput(target, c, wcsNo);
    TQZNativeFileWriter w(*out, c, 131072);
    w.WriteHeader();
    w.PrepareNative(static_cast<IQZNativeDataSource*>(t.get()), types, Identity(types.size()),
                    60000);
    w.WriteStructure(infos, 60000);
    // Every call from the first failing one on raises "disk full".
    std::vector<std::string> errors;
    for (int64_t r = 0; r < 60000; r += 5000)
      errors.push_back(ErrorOf([&] { w.WriteNativeRows(r, 5000); }));
    errors.push_back(ErrorOf([&] {
      w.Finish();
      out->Commit();
    }));
    const auto first = std::find(errors.begin(), errors.end(), "disk full");
    ASSERT_NE(first, errors.end());
    EXPECT_TRUE(
        std::all_of(first, errors.end(), [](const std::string& e) { return e == "disk full"; }));
    EXPECT_FALSE(committed);
  }
}

TEST(NativeFile, HeaderColumnBlockAndLayoutBytes) {
  Owned<TQZVariantCachedDataSet> t =
      Table({{"ab", dtInteger}, {"c", dtFloat, "Cé"}}, {{Variant(int64_t{5}), Variant(0.5)}});
  const auto file = WriteFile(t.get());
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "QZDATA");
  EXPECT_EQ(LoadUnaligned<uint16_t>(file.data() + 6), 3);
  EXPECT_EQ(file[8], 2);
  EXPECT_EQ(file[10], 0);
  for (int i : {9, 11, 12, 13, 14, 15}) EXPECT_EQ(file[static_cast<size_t>(i)], 0);
  for (auto [c, byte] : {std::pair{dcLZO, 1}, std::pair{dcLZ4, 3}})
    EXPECT_EQ(WriteFile(t.get(), {c})[10], byte);
  // 8 + 11 x 2 + "ab" + "c" + "Cé" (3 bytes): 36; a multiple of 4 already.
  const uint8_t* b = file.data() + 16;
  EXPECT_EQ(LoadUnaligned<uint32_t>(b), 36u);
  EXPECT_EQ(LoadUnaligned<uint32_t>(b + 4), 2u);
  EXPECT_EQ(LoadUnaligned<int32_t>(b + 8), 2);
  EXPECT_EQ(LoadUnaligned<int32_t>(b + 14), -1);  // the display name is the name
  EXPECT_EQ(b[20], dtInteger);
  EXPECT_EQ(LoadUnaligned<int32_t>(b + 21), 1);
  EXPECT_EQ(LoadUnaligned<int32_t>(b + 26), 3);
  EXPECT_EQ(std::string(b + 30, b + 33), "Cé");
  // Layout: Float at 0, Integer at 8, the bitmap at 16: rows of 17 bytes without a prefix.
  EXPECT_EQ(LoadUnaligned<uint32_t>(b + 36), 2u);
  EXPECT_EQ(LoadUnaligned<int32_t>(b + 40), 8);
  EXPECT_EQ(LoadUnaligned<int32_t>(b + 44), 0);
  EXPECT_EQ(LoadUnaligned<int64_t>(b + 48), 1);
  ASSERT_EQ(file.size(), 16u + 56 + 17);
  EXPECT_EQ(LoadUnaligned<double>(b + 56), 0.5);
  EXPECT_EQ(LoadUnaligned<int64_t>(b + 64), 5);
  EXPECT_EQ(b[72], 0);  // no null, spare bits 0
  // Padding of an odd block: "a" gives 8 + 11 + 1 = 20; "abc" 22, padded to 24.
  Owned<TQZVariantCachedDataSet> odd = Table({{"abc", dtBoolean}}, {});
  const auto f2 = WriteFile(odd.get());
  EXPECT_EQ(LoadUnaligned<uint32_t>(f2.data() + 16), 22u);
  EXPECT_EQ(LoadUnaligned<uint16_t>(f2.data() + 16 + 22), 0);
  EXPECT_EQ(LoadUnaligned<uint32_t>(f2.data() + 16 + 24), 1u);
}

// The bytes of a Variant column's slot and item, one value a case, against the format: a
// uint16 type code, 6 reserved bytes, 8 value bytes (the natural width, the rest zero), 8
// reserved bytes; a text's item at the variable area's start (the fixed row of 25 bytes raised
// to 28).
TEST(NativeFile, VariantSlotsAndItemsHoldTheFormatsBytes) {
  using B = std::vector<uint8_t>;
  auto units = [](std::u16string_view w) {
    B b(4 + 2 * w.size());
    StoreUnaligned<int32_t>(b.data(), static_cast<int32_t>(w.size()));
    std::memcpy(b.data() + 4, w.data(), 2 * w.size());
    return b;
  };
  struct TCase {
    const char* Name;
    Variant Value;
    uint16_t Code;
    B Value8;  // the value bytes (padded with zeros to 8); for texts: the item's offset
    B Item;    // the text's item
  };
  auto le = [](auto v) {
    B b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  B code256 = {4, 0, 0, 0, 0xE9, 0xFD, 0, 0, 'a', 'n', 's', 'i'};  // code page 65001
  const TCase cases[] = {
      {"int16", Variant(int16_t{-2}), 2, {0xFE, 0xFF}, {}},
      {"int32", Variant(int32_t{-3}), 3, {0xFD, 0xFF, 0xFF, 0xFF}, {}},
      {"single", Variant(1.5f), 4, le(1.5f), {}},
      {"double", Variant(2.25), 5, le(2.25), {}},
      {"currency", Variant(TCurrency{12345}), 6, le(int64_t{12345}), {}},
      {"date", Variant::Date(45000.5), 7, le(45000.5), {}},
      {"boolean true", Variant(true), 11, {0xFF, 0xFF}, {}},
      {"boolean false", Variant(false), 11, {}, {}},
      {"int8", Variant(int8_t{-8}), 16, {0xF8}, {}},
      {"uint8", Variant(uint8_t{200}), 17, {200}, {}},
      {"uint16", Variant(uint16_t{60000}), 18, le(uint16_t{60000}), {}},
      {"uint32", Variant(uint32_t{4000000000u}), 19, le(uint32_t{4000000000u}), {}},
      {"int64", Variant(int64_t{-1} << 40), 20, le(int64_t{-1} << 40), {}},
      {"uint64", Variant(uint64_t{1} << 63), 21, le(uint64_t{1} << 63), {}},
      {"code-paged text", Variant::String("ansi", varString), 256, {28}, code256},
      {"Unicode text", Variant::String("üñ€", varUString), 258, {28}, units(u"üñ€")},
      {"wide text", Variant::String("ole", varOleStr), 8, {28}, units(u"ole")},
      {"empty text", Variant::String("", varString), 256, {}, {}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Owned<TQZVariantCachedDataSet> t = Table({{"V", dtVariant}}, {{k.Value}});
    for (bool native : {true, false}) {
      SCOPED_TRACE(native ? "serialized" : "values");
      const auto file = WriteFile(t.get(), {dcNone, wcsNo, native});
      // Header 16, column block 20, layout 4 + 4 + 8: the row's length at 52.
      ASSERT_GE(file.size(), 56u + 25);
      const uint32_t length = LoadUnaligned<uint32_t>(file.data() + 52);
      const uint8_t* row = file.data() + 56;
      ASSERT_EQ(file.size(), 56u + length);
      EXPECT_EQ(LoadUnaligned<uint16_t>(row), k.Code);
      EXPECT_EQ(B(row + 2, row + 8), B(6, 0));
      B value = k.Value8;
      value.resize(8, 0);
      EXPECT_EQ(B(row + 8, row + 16), value);
      EXPECT_EQ(B(row + 16, row + 24), B(8, 0));
      EXPECT_EQ(row[24], 0);  // not null
      if (k.Item.empty()) {
        EXPECT_EQ(length, 28u);
        continue;
      }
      ASSERT_EQ(length, 28 + k.Item.size());
      EXPECT_EQ(B(row + 25, row + 28), B(3, 0));
      EXPECT_EQ(B(row + 28, row + length), k.Item);
    }
  }
}

// The rows of a plain file with one String column (after its prefix).
std::vector<std::vector<uint8_t>> StringRows(const std::vector<uint8_t>& file, int32_t blockEnd) {
  std::vector<std::vector<uint8_t>> rows;
  size_t at = static_cast<size_t>(blockEnd);
  while (at < file.size()) {
    const uint32_t n = LoadUnaligned<uint32_t>(file.data() + at);
    rows.emplace_back(file.begin() + static_cast<long>(at) + 4,
                      file.begin() + static_cast<long>(at + 4 + n));
    at += 4 + n;
  }
  return rows;
}

TEST(NativeFile, RepeatedStringsBecomeBackReferencesUnlessTheCacheIsOff) {
  Owned<TQZVariantCachedDataSet> t = Table({{"S", dtString}}, {{Variant("abc")},
                                                               {Variant("xyz")},
                                                               {Variant("abc")},
                                                               {Variant("")},
                                                               {Variant::Null()},
                                                               {Variant("abc")}});
  // Column block 8 + 11 + 1 = 20, layout 4 + 4 + 8: rows from 16 + 36.
  const auto on = StringRows(WriteFile(t.get()), 52);
  ASSERT_EQ(on.size(), 6u);
  EXPECT_EQ(on[0].size(), 19u);  // slot 8, bitmap 1, gap 3, length 4 and "abc": ends at the item
  EXPECT_EQ(LoadUnaligned<int64_t>(on[0].data()), 12);
  EXPECT_EQ(LoadUnaligned<int64_t>(on[2].data()), -2);
  EXPECT_EQ(on[2].size(), 12u);  // no item: the fixed size raised to 4
  EXPECT_EQ(LoadUnaligned<int64_t>(on[3].data()), 0);
  EXPECT_EQ(on[4][8], 1);
  EXPECT_EQ(LoadUnaligned<int64_t>(on[5].data()), -3);
  const auto off = StringRows(WriteFile(t.get(), {dcNone, wcsNo, true, 0}), 52);
  for (size_t r : {0, 1, 2, 5}) EXPECT_EQ(LoadUnaligned<int64_t>(off[r].data()), 12) << r;
  // Both read back to the same cells.
  EXPECT_EQ(Cells(ReadFile(WriteFile(t.get())).get()), Cells(t.get()));
}

TEST(NativeFile, StringCachesShareTheMaximumAmongTheStringColumns) {
  TQZMemoryStream m;
  TQZNativeFileWriter w(m, dcNone, 131072);
  w.Prepare(std::vector<TQZDataType>{dtString, dtInteger, dtVariant}, 1000000);
  EXPECT_EQ(w.StringCacheSizes(), (std::vector<int64_t>{65536, 65536}));
  w.Prepare(std::vector<TQZDataType>{dtString, dtString}, 3);
  EXPECT_EQ(w.StringCacheSizes(), (std::vector<int64_t>{4, 4}));
  w.Prepare(std::vector<TQZDataType>{dtString, dtString, dtString}, 1000000);
  EXPECT_EQ(w.StringCacheSizes(), (std::vector<int64_t>{65536, 65536, 65536}));  // 43690 raised
  w.Prepare(std::vector<TQZDataType>{dtInteger}, 10);
  EXPECT_TRUE(w.StringCacheSizes().empty());
  // The editor's figure: 16 bytes an entry.
  EXPECT_EQ(16 * 2 * TQZNativeFileWriter::StringCacheEntries(131072, INT64_MAX, 2), 2097152);
  EXPECT_EQ(TQZNativeFileWriter::StringCacheEntries(1, INT64_MAX, 3), 1);
  EXPECT_EQ(TQZNativeFileWriter::StringCacheEntries(0, INT64_MAX, 3), 0);
  TQZNativeFileWriter none(m, dcNone, 0);
  none.Prepare(std::vector<TQZDataType>{dtString}, 10);
  EXPECT_TRUE(none.StringCacheSizes().empty());
}

TEST(NativeFile, TheLz4ToolDecodesTheBodyToThePlainFile) {
  Rows rows;
  for (int i = 0; i < 20000; ++i)
    rows.push_back({Variant(int64_t{i}), Variant("row " + std::to_string(i % 100))});
  Owned<TQZVariantCachedDataSet> t = Table({{"I", dtInteger}, {"S", dtString}}, rows);
  const auto plain = WriteFile(t.get());
  const auto lz4 = WriteFile(t.get(), {dcLZ4, wcsCompressedAndContent});
  EXPECT_EQ(lz4[16 + 4], 0x54);  // FLG after the header and the magic
  EXPECT_EQ(WriteFile(t.get(), {dcLZ4, wcsCompressedOnly})[16 + 4], 0x50);
  testing::TTempFolder dir;
  dir.Write("f.tvd", std::string(lz4.begin(), lz4.end()));
  const std::string cmd =
      "tail -c +17 '" + (dir / "f.tvd") + "' | lz4 -d -q -c > '" + (dir / "body") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(dir.Read("body"), std::string(plain.begin() + 16, plain.end()));
}

// The offset of a byte in the middle of a run of at least 1,000 literals in an LZ4 block of
// the frame after the first one; 0 when there is none.
size_t LiteralInALaterBlock(const std::vector<uint8_t>& file, bool blockChecksums) {
  size_t at = 16 + 7;
  for (int block = 0;; ++block) {
    const uint32_t word = LoadUnaligned<uint32_t>(file.data() + at);
    if (word == 0) return 0;
    const size_t data = at + 4, end = data + (word & 0x7FFFFFFF);
    if (block > 0 && (word & 0x80000000u) == 0) {
      for (size_t p = data; p < end;) {
        const uint8_t token = file[p++];
        size_t lit = token >> 4;
        if (lit == 15) {
          uint8_t b;
          do {
            b = file[p++];
            lit += b;
          } while (b == 255);
        }
        if (lit >= 1000) return p + lit / 2;
        p += lit + 2;
        if ((token & 15) == 15)
          while (file[p++] == 255) {
          }
      }
    }
    at = end + (blockChecksums ? 4 : 0);
  }
}

TEST(NativeFile, ChecksumsAreVerifiedOnlyWhenAsked) {
  // A row of 2,000 letters without repeats far into the rows: a long run of literals in a later
  // block.
  std::string letters;
  uint32_t x = 12345;
  while (letters.size() < 2000) {
    x = x * 1103515245u + 12345u;
    letters.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  Rows rows;
  for (int i = 0; i < 5000; ++i)
    rows.push_back({Variant(i == 3000 ? letters : "value number " + std::to_string(i))});
  Owned<TQZVariantCachedDataSet> t = Table({{"S", dtString}}, rows);
  auto file = WriteFile(t.get(), {dcLZ4, wcsCompressedAndContent});
  EXPECT_EQ(OpenBytes(file)->HeaderInfo().Checksum, wcsCompressedAndContent);
  EXPECT_EQ(OpenBytes(WriteFile(t.get(), {dcLZ4, wcsCompressedOnly}))->HeaderInfo().Checksum,
            wcsCompressedOnly);
  EXPECT_EQ(OpenBytes(WriteFile(t.get(), {dcLZ4, wcsNo}))->HeaderInfo().Checksum, wcsNo);
  const size_t letter = LiteralInALaterBlock(file, true);
  ASSERT_NE(letter, 0u);
  ASSERT_GE(file[letter], 'a');
  ASSERT_LE(file[letter], 'z');
  file[letter] ^= 0x01;
  TQZNativeOpenOptions verify;
  EXPECT_EQ(ErrorOf([&] { ReadFile(file, verify); }), "Checksum error");
  TQZNativeOpenOptions trust;
  trust.VerifyChecksum = false;
  Owned<TQZVariantCachedDataSet> damaged = ReadFile(file, trust);
  EXPECT_EQ(damaged->get_RowCount(), 5000);
  EXPECT_NE(damaged->AsString(3000, 0), letters);
  EXPECT_EQ(damaged->AsString(4999, 0), "value number 4999");
}

TEST(NativeFile, OpeningErrors) {
  Owned<TQZVariantCachedDataSet> t = Table({{"A", dtInteger}}, {{Variant(int64_t{1})}});
  const auto good = WriteFile(t.get());
  auto inner = [](const std::vector<uint8_t>& bytes) {
    return testing::DescribedErrorOf<EQZException>(
        [&] { OpenBytes(bytes); },
        [](const EQZException& e) {
          EXPECT_EQ(e.Message(), "Not Tavrelo file");
          EXPECT_EQ(e.ExceptionType(), etWarning);
          return e.InnerException() ? e.InnerException()->Message() : std::string("(none)");
        });
  };
  EXPECT_EQ(inner(std::vector<uint8_t>(good.begin(), good.begin() + 7)), "Invalid version");
  const std::string csv = "a;b;c\n1;2;3\n";
  EXPECT_EQ(inner(std::vector<uint8_t>(csv.begin(), csv.end())), "Invalid version");
  auto v9 = good;
  v9[6] = 9;
  EXPECT_EQ(inner(v9), "Invalid version");
  EXPECT_EQ(inner(std::vector<uint8_t>(good.begin(), good.begin() + 12)), "Header reading error");
  auto comp = good;
  comp[10] = 4;
  EXPECT_EQ(inner(comp), "Unknown compression");
  auto custom = WriteFile(t.get(), {dcLZ4});
  custom[10] = 2;  // both LZ4 bytes read as LZ4
  EXPECT_EQ(OpenBytes(custom)->HeaderInfo().Compression, dcLZ4);
  EXPECT_EQ(Cells(ReadFile(custom).get()), Cells(t.get()));
  // The row count of -1.
  auto negative = good;
  StoreUnaligned<int64_t>(negative.data() + 16 + 20 + 8, -1);
  auto reader = OpenBytes(negative);
  EXPECT_EQ(ErrorOf([&] { reader->ReadStructure(); }),
            "Invalid rows count -1 is specified in the file header");
  // Another layout: the bitmap elsewhere.
  auto moved = good;
  StoreUnaligned<int32_t>(moved.data() + 16 + 20 + 4, 8);
  EXPECT_EQ(ErrorOf([&] { ReadFile(moved); }),
            "Metadata does not comply with the previously declared metadata");
}

TEST(NativeFile, ATargetColumnOfAnotherTypeIsRefused) {
  Owned<TQZVariantCachedDataSet> t = Table({{"A", dtInteger}}, {{Variant(int64_t{1})}});
  auto reader = OpenBytes(WriteFile(t.get()));
  Owned<TQZVariantCachedDataSet> target = MakeTable({{"A", dtString}});
  EXPECT_EQ(ErrorOf([&] {
              reader->BindTarget(static_cast<IQZNativeDataSet*>(target.get()),
                                 std::vector<TQZDataType>{dtString}, std::vector<int32_t>{0});
            }),
            "Change of \"A\" column type is not supported in UVD Import");
}

TEST(NativeFile, ATableWithoutColumnsIsRefusedByWriterAndReader) {
  TQZMemoryStream m;
  TQZNativeFileWriter w(m, dcNone);
  EXPECT_EQ(ErrorOf([&] { w.Prepare(std::vector<TQZDataType>{}, 0); }),
            "A table without columns cannot be written");
  EXPECT_EQ(ErrorOf([&] { w.WriteStructure(std::vector<TQZOXDColumnInfo>{}, 0); }),
            "A table without columns cannot be written");
  std::vector<uint8_t> file = {'Q', 'Z', 'D', 'A', 'T', 'A', 3, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                               8,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  try {
    OpenBytes(file);
    ADD_FAILURE();
  } catch (const EQZException& e) {
    ASSERT_TRUE(e.InnerException());
    EXPECT_EQ(e.InnerException()->Message(), "A Tavrelo file holds at least one column");
  }
}

TEST(NativeFile, TheWriterRefusesVariantsTheReadersRefuse) {
  Owned<TQZVariantCachedDataSet> t = Table({{"V", dtVariant}}, {{Variant::Error(5)}});
  ASSERT_EQ(t->AsVariant(0, 0).VarType(), varError);
  for (bool native : {true, false})
    EXPECT_EQ(ErrorOf([&] {
                WriteFile(t.get(), {dcNone, wcsNo, native});
              }),
              "Unsupported Variant subtype");
}

TEST(NativeFile, ReverseColumnOrderMovesTheNullBitsAlong) {
  const std::vector<TCol> cols = {
      {"I", dtInteger}, {"S", dtString}, {"F", dtFloat}, {"T", dtString}};
  Rows rows = {{Variant(int64_t{1}), Variant::Null(), Variant(1.5), Variant("t1")},
               {Variant::Null(), Variant("s2"), Variant::Null(), Variant("t1")},
               {Variant(int64_t{3}), Variant("s3"), Variant(3.5), Variant::Null()}};
  Owned<TQZVariantCachedDataSet> t = Table(cols, rows);
  const auto file = WriteFile(t.get());
  Owned<TQZVariantCachedDataSet> back = ReadFile(file, {}, {3, 2, 1, 0});
  const Rows cells = Cells(back.get());
  ASSERT_EQ(cells.size(), 3u);
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(cells[r][c], Cells(t.get())[r][3 - c]) << r << c;
  // A file written in another column order than its table reads back in that order.
  const auto reordered = WriteFile(t.get(), {dcNone, wcsNo, true, 131072, {2, 0, 3}});
  const Rows got = Cells(ReadFile(reordered).get());
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(got[r][0], Cells(t.get())[r][2]);
    EXPECT_EQ(got[r][1], Cells(t.get())[r][0]);
    EXPECT_EQ(got[r][2], Cells(t.get())[r][3]);
  }
}

TEST(NativeFile, PreviewRowsResolveBackReferencesInsideTheMatrix) {
  Owned<TQZVariantCachedDataSet> t =
      Table({{"S", dtString}, {"V", dtVariant}}, {{Variant("a"), Variant::String("x", varString)},
                                                  {Variant("a"), Variant::String("x", varString)},
                                                  {Variant("b"), Variant(int32_t{4})},
                                                  {Variant("a"), Variant::String("x", varString)}});
  auto reader = OpenBytes(WriteFile(t.get()));
  Rows rows;
  reader->ReadRows(rows, 60);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][0].RawString(), "a");
  EXPECT_EQ(rows[3][1].RawString(), "x");
  EXPECT_EQ(rows[3][1].VarType(), varString);
  EXPECT_EQ(rows[2][1], Variant(int32_t{4}));
  // Without a resolver a back-reference cannot be read.
  auto again = OpenBytes(WriteFile(t.get()));
  std::vector<Variant> values;
  again->ReadRowValues(values);
  EXPECT_EQ(ErrorOf([&] { again->ReadRowValues(values); }), "Invalid string data");
}

TEST(NativeFile, AVariantBackReferenceThatCannotBeResolvedIsInvalidVariantData) {
  // Row 1's 8-bit string repeats row 0's: its slot holds the back-reference −1, here made −2
  // (before the file's first row).
  Owned<TQZVariantCachedDataSet> t = Table(
      {{"V", dtVariant}}, {{Variant::String("x", varString)}, {Variant::String("x", varString)}});
  const std::vector<uint8_t> file = WriteFile(t.get());
  // The last row: its length prefix, the slot (24 bytes) and the bitmap, padded to 28.
  ASSERT_GE(file.size(), 32u);
  const size_t value = file.size() - 32 + 4 + 8;
  ASSERT_EQ(file[file.size() - 32], 28);
  int64_t back;
  std::memcpy(&back, file.data() + value, 8);
  ASSERT_EQ(back, -1);
  std::vector<uint8_t> broken = file;
  back = -2;
  std::memcpy(broken.data() + value, &back, 8);
  // Row by row without a resolver, even where the row it names was read.
  for (const std::vector<uint8_t>* bytes :
       {&file, static_cast<const std::vector<uint8_t>*>(&broken)}) {
    auto reader = OpenBytes(*bytes);
    std::vector<Variant> values;
    ASSERT_TRUE(reader->ReadRowValues(values));
    EXPECT_EQ(ErrorOf([&] { reader->ReadRowValues(values); }), "Invalid Variant data");
  }
  // The preview's batch, which resolves inside its rows.
  Rows rows;
  OpenBytes(file)->ReadRows(rows, 60);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0].RawString(), "x");
  EXPECT_EQ(ErrorOf([&] { OpenBytes(broken)->ReadRows(rows, 60); }), "Invalid Variant data");
  // Into a table, row by row and in batches.
  EXPECT_EQ(Cells(ReadFile(file).get()), Cells(t.get()));
  EXPECT_EQ(ErrorOf([&] { ReadFile(broken); }), "Invalid Variant data");
  EXPECT_EQ(ErrorOf([&] { ReadFile(broken, {}, {}, 65536); }), "Invalid Variant data");
}

// ---------------------------------------------------------------------------------------
// Old versions

TEST(NativeFileOldVersions, Version2In32BitsWidensIntegersAndConvertsText) {
  const std::vector<testing::TOldColumn> cols = {{"Zahl", "Zahl", dtInteger, 1, 3},
                                                 {"Groesse", "Größe ä", dtString, 2, 0},
                                                 {"V", "V", dtVariant, 0, 0},
                                                 {"B", "B", dtBoolean, 0, 0}};
  const Rows rows = {
      {Variant(int64_t{-1}), Variant("Привет"), Variant::String("Ünïcode", varUString),
       Variant(true)},
      {Variant(int64_t{2147483647}), Variant("Привет"), Variant(int32_t{-7}), Variant::Null()},
      {Variant::Null(), Variant::Null(), Variant::String("ansi", varString), Variant(false)}};
  for (bool x64 : {false, true}) {
    SCOPED_TRACE(x64);
    const auto file = testing::WriteVersion2File(cols, rows, x64, true);
    std::vector<std::string> hints;
    TQZNativeOpenOptions o;
    o.Hint = [&](const std::string& h) { hints.push_back(h); };
    auto reader = OpenBytes(file, o);
    EXPECT_EQ(reader->HeaderInfo().Version, 2);
    EXPECT_EQ(reader->HeaderInfo().System, x64 ? dsX64 : dsX32);
    EXPECT_EQ(hints, x64 ? std::vector<std::string>{}
                         : std::vector<std::string>{"File was opened in compatibility mode"});
    EXPECT_EQ(reader->ColumnInfos()[1].Name, "Groesse");
    EXPECT_EQ(reader->ColumnInfos()[1].DisplayName, "Größe ä");
    EXPECT_EQ(reader->ColumnInfos()[0].DataKind, dkContinuous);
    EXPECT_EQ(reader->ColumnInfos()[0].DefaultUsageType, static_cast<TQZUsageType>(3));
    Owned<TQZVariantCachedDataSet> t = ReadFile(file, o);
    ASSERT_EQ(t->get_RowCount(), 3);
    EXPECT_EQ(t->AsInteger(0, 0), -1);
    EXPECT_EQ(t->AsInteger(1, 0), 2147483647);
    EXPECT_TRUE(t->IsNull(2, 0));
    EXPECT_EQ(t->AsString(0, 1), "Привет");
    EXPECT_EQ(t->AsString(1, 1), "Привет");  // written as a back-reference
    const Variant u = t->AsVariant(0, 2);
    EXPECT_EQ(u.VarType(), varString);
    EXPECT_EQ(u.RawString(), "Ünïcode");
    EXPECT_EQ(t->AsVariant(1, 2), Variant(int32_t{-7}));
    EXPECT_EQ(t->AsVariant(2, 2).RawString(), "ansi");
    EXPECT_TRUE(t->AsBoolean(0, 3));
    EXPECT_TRUE(t->IsNull(1, 3));
    // The converted row: the variant text as a code-paged string with code page 65001.
    auto r2 = OpenBytes(file, o);
    Rows preview;
    r2->ReadRows(preview, 10);
    EXPECT_EQ(preview[1][1].RawString(), "Привет");
    EXPECT_EQ(preview[0][2].VarType(), varString);
  }
}

TEST(NativeFileOldVersions, TheConverterRewritesVersion2VariantTextAsUtf8WithCodePage65001) {
  const std::vector<testing::TOldColumn> cols = {{"V", "V", dtVariant, 0, 0}};
  const auto file = testing::WriteVersion2File(cols, {{Variant::String("é", varUString)}}, false);
  auto reader = OpenBytes(file);
  const TQZNativeFileLayout& layout = reader->FileLayout();
  ASSERT_EQ(layout.FixedSize, 17);
  // The row after its prefix: the fixed 17 bytes, 3 zero bytes, the item (1 unit).
  ASSERT_EQ(LoadUnaligned<uint32_t>(file.data() + file.size() - 30), 26u);
  const std::vector<uint8_t> row(file.end() - 26, file.end());
  EXPECT_EQ(LoadUnaligned<uint16_t>(row.data()), varUString);
  TQZNativeRowConverter conv(layout, TupleRowLayout(std::vector<TQZDataType>{dtVariant}),
                             std::vector<int32_t>{0});
  const auto out = conv.ConvertRow(row.data(), static_cast<int64_t>(row.size()));
  // Slot 24 + bitmap 1, item at 28: length 2, code page 65001, reserved, "é".
  ASSERT_EQ(out.size(), 38u);
  EXPECT_EQ(LoadUnaligned<uint16_t>(out.data()), varString);
  EXPECT_EQ(LoadUnaligned<int64_t>(out.data() + 8), 28);
  EXPECT_EQ(LoadUnaligned<int32_t>(out.data() + 28), 2);
  EXPECT_EQ(LoadUnaligned<uint16_t>(out.data() + 32), 65001);
  EXPECT_EQ(std::string(out.begin() + 36, out.end()), "é");
}

TEST(NativeFileOldVersions, Version1RepeatsBecomeBackReferences) {
  const std::vector<testing::TOldColumn> cols = {
      {"Name", "Имя", dtString, 2, 9}, {"N", "Number", dtInteger, 0, 4}, {"D", "D", dtFloat, 0, 0}};
  const Rows rows = {{Variant("abc"), Variant(int64_t{-5}), Variant(0.25)},
                     {Variant("abc"), Variant(int64_t{6}), Variant::Null()},
                     {Variant("abc"), Variant::Null(), Variant(2.5)},
                     {Variant("Жук"), Variant(int64_t{1}), Variant(1.0)},
                     {Variant::Null(), Variant(int64_t{1}), Variant(1.0)},
                     {Variant("Жук"), Variant(int64_t{1}), Variant(1.0)}};
  const auto file = testing::WriteVersion1File(cols, rows, 1251);
  TQZNativeOpenOptions o;
  o.Version1CodePage = 1251;
  auto reader = OpenBytes(file, o);
  EXPECT_EQ(reader->HeaderInfo().Version, 1);
  EXPECT_EQ(reader->HeaderInfo().System, dsX32);
  EXPECT_EQ(reader->ColumnInfos()[0].DisplayName, "Имя");
  EXPECT_EQ(reader->ColumnInfos()[0].DefaultUsageType, utValue);   // old code 9
  EXPECT_EQ(reader->ColumnInfos()[1].DefaultUsageType, utActive);  // old code 4
  EXPECT_EQ(reader->ColumnInfos()[1].DisplayName, "Number");
  // The converted slots of the String column: an item, then -1 twice; -2 after a null.
  const TQZNativeFileLayout& layout = reader->FileLayout();
  const TQZNativeRowLayout target =
      TupleRowLayout(std::vector<TQZDataType>{dtString, dtInteger, dtFloat});
  TQZNativeRowConverter conv(layout, target, std::vector<int32_t>{0, 1, 2}, 1251);
  std::vector<int64_t> slots;
  size_t at = 8 + 2 + 4;
  for (int i = 0; i < 3; ++i) {  // skip the column definitions
    at += 4;
    at += 4 + LoadUnaligned<int32_t>(file.data() + at);
    at += 4 + LoadUnaligned<int32_t>(file.data() + at);
    at += 3;
  }
  at += 4 + 3 + 8;
  for (int r = 0; r < 6; ++r) {
    const uint32_t n = LoadUnaligned<uint32_t>(file.data() + at);
    const auto out = conv.ConvertRow(file.data() + at + 4, n);
    slots.push_back(LoadUnaligned<int64_t>(out.data() + target.Offsets[0]));
    at += 4 + n;
  }
  EXPECT_GT(slots[0], 0);
  EXPECT_EQ(slots[1], -1);
  EXPECT_EQ(slots[2], -1);
  EXPECT_GT(slots[3], 0);
  EXPECT_EQ(slots[5], -2);
  Owned<TQZVariantCachedDataSet> t = ReadFile(file, o);
  ASSERT_EQ(t->get_RowCount(), 6);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(t->AsString(r, 0), "abc");
  EXPECT_EQ(t->AsString(5, 0), "Жук");
  EXPECT_TRUE(t->IsNull(4, 0));
  EXPECT_EQ(t->AsInteger(0, 1), -5);
  EXPECT_TRUE(t->IsNull(2, 1));
  EXPECT_TRUE(t->IsNull(1, 2));
  EXPECT_EQ(t->AsFloat(2, 2), 2.5);
}

// Version-1 String cells, one column: a null, an empty text (offset 0, or an item of no bytes)
// and a text; the converted slots.
TEST(NativeFileOldVersions, EmptyVersion1TextsCountTowardsTheBackReferenceDistance) {
  enum TCell { kNull, kEmpty, kEmptyItem, kAbc, kXyz };
  auto row = [](TCell cell) {
    std::vector<uint8_t> r(5, 0);
    r[0] = cell == kNull ? 0 : 1;
    if (cell == kNull || cell == kEmpty) return r;
    const std::string text = cell == kAbc ? "abc" : cell == kXyz ? "xyz" : "";
    r.resize(9 + text.size());
    StoreUnaligned<int32_t>(r.data() + 1, 9);
    StoreUnaligned<int32_t>(r.data() + 5, static_cast<int32_t>(text.size()));
    std::memcpy(r.data() + 9, text.data(), text.size());
    return r;
  };
  constexpr int64_t kItem = 1;  // any item (a positive slot)
  struct TCase {
    const char* Name;
    std::vector<TCell> Cells;
    std::vector<int64_t> Slots;  // of the last cell of each prefix; 0: empty or null
  };
  const TCase cases[] = {
      {"repeats", {kAbc, kAbc, kAbc}, {kItem, -1, -1}},
      {"a null between", {kAbc, kNull, kAbc}, {kItem, 0, -2}},
      {"an empty text between", {kAbc, kEmpty, kAbc}, {kItem, 0, -2}},
      {"an empty item between", {kAbc, kEmptyItem, kAbc}, {kItem, 0, -2}},
      {"empty items only", {kEmptyItem, kEmptyItem}, {0, 0}},
      {"another text between", {kAbc, kXyz, kAbc}, {kItem, kItem, kItem}},
      {"two of each", {kAbc, kEmptyItem, kNull, kAbc, kAbc}, {kItem, 0, 0, -3, -1}},
  };
  const std::vector<TQZDataType> types = {dtString};
  const TQZNativeRowLayout target = TupleRowLayout(types);
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TQZNativeRowConverter conv(Version1FileLayout(types), target, std::vector<int32_t>{0}, 1252);
    for (size_t i = 0; i < k.Cells.size(); ++i) {
      const std::vector<uint8_t> r = row(k.Cells[i]);
      const auto out = conv.ConvertRow(r.data(), static_cast<int64_t>(r.size()));
      const int64_t slot = LoadUnaligned<int64_t>(out.data() + target.Offsets[0]);
      const bool null = (out[static_cast<size_t>(target.NullsOffset)] & 1) != 0;
      EXPECT_EQ(null, k.Cells[i] == kNull) << i;
      if (k.Slots[i] == kItem)
        EXPECT_GT(slot, 0) << i;
      else
        EXPECT_EQ(slot, k.Slots[i]) << i;
    }
  }
}

TEST(NativeFileOldVersions, TheCodePageOfVersion1Text) {
  EXPECT_EQ(Version1CodePageFor(1251, "ru_RU"), 1251);
  EXPECT_EQ(Version1CodePageFor(65001, "en_US"), 1252);
  EXPECT_EQ(Version1CodePageFor(65001, "de_DE"), 1251);
  EXPECT_EQ(Version1CodePageFor(0, "en"), 1252);
}

// ---------------------------------------------------------------------------------------
// Hostile files

TEST(NativeFile, AnOffsetCountOtherThanTheColumnCountIsMetadataThatDoesNotComply) {
  Owned<TQZVariantCachedDataSet> t = Table({{"S", dtString}}, {{Variant("abc")}});
  const auto good = WriteFile(t.get());
  // The layout block after the column block of 20 bytes: the offset count, the offset, the row
  // count.
  constexpr size_t kLayout = 16 + 20;
  ASSERT_EQ(LoadUnaligned<uint32_t>(good.data() + kLayout), 1u);
  std::vector<uint8_t> more = good;  // a second offset
  StoreUnaligned<uint32_t>(more.data() + kLayout, 2);
  more.insert(more.begin() + kLayout + 8, {0, 0, 0, 0});
  std::vector<uint8_t> none = good;  // no offset
  StoreUnaligned<uint32_t>(none.data() + kLayout, 0);
  none.erase(none.begin() + kLayout + 4, none.begin() + kLayout + 8);
  for (const auto& [name, bytes] :
       {std::pair<const char*, const std::vector<uint8_t>*>{"more", &more}, {"none", &none}}) {
    SCOPED_TRACE(name);
    // The file opens and tells its rows; its rows are refused, in a preview and for a table.
    auto reader = OpenBytes(*bytes);
    EXPECT_EQ(reader->RowCount(), 1);
    std::vector<Variant> values;
    EXPECT_EQ(ErrorOf([&] { reader->ReadRowValues(values); }),
              "Metadata does not comply with the previously declared metadata");
    EXPECT_EQ(ErrorOf([&] { ReadFile(*bytes); }),
              "Metadata does not comply with the previously declared metadata");
    EXPECT_EQ(ErrorOf([&] { ReadFile(*bytes, {}, {}, 65536); }),
              "Metadata does not comply with the previously declared metadata");
  }
  EXPECT_EQ(Cells(ReadFile(good).get()), Cells(t.get()));
}

TEST(NativeFile, HostileHeadersAllocateNothingLarge) {
  Owned<TQZVariantCachedDataSet> t = Table({{"S", dtString}}, {{Variant("abc")}});
  const auto good = WriteFile(t.get());
  auto patched = [&](size_t at, auto value) {
    auto f = good;
    StoreUnaligned<decltype(value)>(f.data() + at, value);
    return f;
  };
  auto innerOf = [](const std::vector<uint8_t>& bytes) {
    return testing::DescribedErrorOf<EQZException>(
        [&] { OpenBytes(bytes); },
        [](const EQZException& e) {
          return e.InnerException() ? e.InnerException()->Message() : e.Message();
        });
  };
  EXPECT_EQ(innerOf(patched(16 + 4, uint32_t{0x7FFFFFFF})),
            "The column definitions do not agree with their declared size");
  EXPECT_EQ(innerOf(patched(16, uint32_t{0xFFFFFFF0})),
            "The column definitions do not agree with their declared size");
  EXPECT_EQ(innerOf(patched(16 + 8, int32_t{0x7FFFFFF0})),
            "The column definitions do not agree with their declared size");
  EXPECT_EQ(innerOf(patched(16 + 8, int32_t{-5})),
            "The column definitions do not agree with their declared size");
  EXPECT_EQ(innerOf(patched(16 + 19, uint8_t{9})),
            "The column definitions do not agree with their declared size");
  // Layout block: an offset count or an offset that cannot be.
  // (A million offsets are passed over as they arrive: the data ends before them.)
  auto reader = OpenBytes(patched(16 + 20, uint32_t{1000000}));
  EXPECT_EQ(ErrorOf([&] { reader->ReadStructure(); }), "Stream read error");
  reader = OpenBytes(patched(16 + 24, int32_t{1 << 30}));
  EXPECT_EQ(ErrorOf([&] { reader->ReadStructure(); }), "The row layout of the file is invalid");
  // A huge row count pre-sizes the table only as far as the file holds rows.
  reader = OpenBytes(patched(16 + 28, int64_t{1} << 60));
  EXPECT_EQ(reader->CapacityHint(), 1);
  // A row longer than what remains is the stream's read error.
  EXPECT_EQ(ErrorOf([&] { ReadFile(patched(16 + 36, uint32_t{0xFFFFFFF0})); }),
            "Stream read error");
  // A compressed file's hint is bounded.
  {
    std::vector<uint8_t> huge = patched(16 + 28, int64_t{1} << 60);
    huge[10] = cbLZ4Standart;
    TQZMemoryStream out;
    {
      TQZLZ4CompressStream c(out, 16, false, false);
      c.Write(huge.data(), static_cast<int32_t>(huge.size()));
      c.Commit();
    }
    EXPECT_EQ(OpenBytes(out.Data())->CapacityHint(), NativeCompressedCapacityBound);
  }
  // Damaged row data.
  auto slot = patched(16 + 40, int64_t{1000});
  EXPECT_EQ(ErrorOf([&] { ReadFile(slot); }), "Invalid string data");
  auto backRef = patched(16 + 40, int64_t{-1});
  EXPECT_EQ(ErrorOf([&] { ReadFile(backRef); }), "Invalid string data");
}

TEST(NativeFile, ARowLongerThanACompressedBodyHoldsAllocatesNothingLarge) {
  // A compressed body does not tell the bytes left: a row declaring some 4 GiB is met by the
  // stream's read error once its few bytes are read, row by row and in batches.
  Owned<TQZVariantCachedDataSet> t = Table({{"S", dtString}}, {{Variant("abc")}});
  std::vector<uint8_t> plain = WriteFile(t.get());
  StoreUnaligned<uint32_t>(plain.data() + 16 + 36, 0xFFFFFFF0u);
  plain[10] = cbLZ4Standart;
  TQZMemoryStream out;
  {
    TQZLZ4CompressStream c(out, 16, false, false);
    c.Write(plain.data(), static_cast<int32_t>(plain.size()));
    c.Commit();
  }
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "row by row");
    auto reader = OpenBytes(out.Data());
    std::vector<int32_t> mapping;
    std::vector<TQZDataType> types;
    Owned<TQZVariantCachedDataSet> back = MappedTable(*reader, mapping, types);
    ASSERT_EQ(reader->RowCount(), 1);
    auto* target = static_cast<IQZNativeDataSet*>(back.get());
    std::string error;
    Write(back.get(), [&] {
      reader->BindTarget(target, types, mapping);
      error = ErrorOf([&] { batch ? reader->ReadRows(target) : reader->ReadRow(target); });
    });
    EXPECT_EQ(error, "Stream read error");
    EXPECT_LT(reader->RowBufferBytes(), size_t{1} << 24);
    EXPECT_EQ(back->get_RowCount(), 0);
  }
}

TEST(NativeFile, AMappingOutsideTheFilesColumnsNamesProxyColumnIndex) {
  Owned<TQZVariantCachedDataSet> t = Table({{"S", dtString}}, {{Variant("abc")}});
  auto reader = OpenBytes(WriteFile(t.get()));
  reader->ReadStructure();
  Owned<TQZVariantCachedDataSet> back = MakeTable({{"S", dtString}});
  for (const int32_t bad : {1, -1}) {
    const std::vector<int32_t> mapping{bad};
    const std::vector<TQZDataType> types{dtString};
    std::string error;
    Write(back.get(), [&] {
      error = ErrorOf(
          [&] { reader->BindTarget(static_cast<IQZNativeDataSet*>(back.get()), types, mapping); });
    });
    EXPECT_EQ(error, "Index value " + std::to_string(bad) +
                         " of \"ProxyColumnIndex\" parameter is out of [0; 0] range");
  }
}

TEST(NativeFile, PreviewTextsAreCutAfter5000Characters) {
  std::string longText;
  for (int i = 0; i < 10000; ++i) longText += i % 2 ? "ж" : "a";
  const std::string exact(5000, 'b');
  Variant target = Variant::String(longText, varUString);
  Rows rows = {{Variant(longText), Variant::String(longText, varOleStr), Variant(int64_t{1})},
               {Variant(exact), Variant::ByRef(&target), Variant(int64_t{2})}};
  TruncatePreviewTexts(rows, std::vector<TQZDataType>{dtString, dtVariant, dtInteger});
  const std::string cut =
      longText.substr(0, 7500) + "\u2026";  // 2,500 one-byte and two-byte letters
  EXPECT_EQ(rows[0][0].RawString(), cut);
  EXPECT_EQ(rows[0][1].RawString(), cut);
  EXPECT_EQ(rows[0][1].VarType(), varOleStr);
  EXPECT_EQ(rows[1][0].RawString(), exact);
  EXPECT_EQ(rows[1][1].RawString(), cut);
  EXPECT_EQ(rows[1][1].VarType(), varUString);
}

TEST(NativeFile, TheReadBufferFollowsTheFileSize) {
  EXPECT_EQ(NativeReadBufferSize(0, -1), 1048576);
  EXPECT_EQ(NativeReadBufferSize(0, 3000000), 3000000);
  EXPECT_EQ(NativeReadBufferSize(65536, 3000000), 65536);
  EXPECT_EQ(NativeReadBufferSize(0, 4194304), 4194304);
  EXPECT_EQ(NativeReadBufferSize(0, 20000000), 8388608);
  EXPECT_EQ(NativeReadBufferSize(0, 33554432), 16777216);
}

TEST(NativeFile, AFileOnDiskThroughTheReadAheadStream) {
  Rows rows;
  for (int i = 0; i < 100000; ++i)
    rows.push_back({Variant(int64_t{i}), Variant("r" + std::to_string(i % 1000))});
  Owned<TQZVariantCachedDataSet> t = Table({{"I", dtInteger}, {"S", dtString}}, rows);
  testing::TTempFolder dir;
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    const auto bytes = WriteFile(t.get(), {c});
    dir.Write("f.tvd", std::string(bytes.begin(), bytes.end()));
    // Row by row, then in batches: the second reader's buffers (of more than a MiB) are the
    // blocks the first one gave back, with its bytes still in them.
    for (const bool batches : {false, true}) {
      auto file = std::make_unique<TQZFileStream>(dir / "f.tvd", TQZFileStreamMode::OpenRead);
      const int32_t buffer = NativeReadBufferSize(0, file->GetSize());
      auto reader =
          TQZNativeFileReader::Open(std::make_unique<TQZAsyncInputStream>(std::move(file), buffer));
      Owned<TQZVariantCachedDataSet> back = MakeTable({{"I", dtInteger}, {"S", dtString}});
      Write(back.get(), [&] {
        auto* target = static_cast<IQZNativeDataSet*>(back.get());
        back->PrepareRowsCapacity(reader->CapacityHint());
        reader->BindTarget(target, TypesOf(t.get()), Identity(2));
        EXPECT_FALSE(reader->NeedsConverter());
        while (!reader->Eof()) batches ? reader->ReadRows(target, 30000) : reader->ReadRow(target);
      });
      EXPECT_EQ(Cells(back.get()), Cells(t.get())) << c << " " << batches;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The batched read against the row-by-row read

// A random table of every type: nulls, empty texts, texts repeated near and far (the file's
// back-references), distinct texts, now and then a text longer than a compression block, and
// Variants of every storable kind.
Rows RandomRows(std::mt19937_64& random, int64_t count, bool variants) {
  auto pick = [&](uint64_t n) { return random() % n; };
  auto text = [&]() -> std::string {
    switch (pick(8)) {
      case 0:
        return std::string();
      case 1:
        return "u" + std::to_string(random());
      case 2:
        return pick(50) == 0 ? std::string(70000 + pick(9000), static_cast<char>('a' + pick(26)))
                             : "far " + std::to_string(pick(30000));
      case 3:
        return "ünï €" + std::to_string(pick(40));
      default:
        return "id" + std::to_string(pick(100));
    }
  };
  auto variant = [&]() -> Variant {
    switch (pick(11)) {
      case 0:
        return Variant(static_cast<int32_t>(random()));
      case 1:
        return Variant(static_cast<double>(random() % 100000) / 7);
      case 2:
        return Variant(pick(2) == 0);
      case 3:
        return Variant::Date(40000 + static_cast<double>(pick(100000)) / 16);
      case 4:
        return Variant(static_cast<int64_t>(random()));
      case 5:
        return Variant(static_cast<uint8_t>(random()));
      case 6:
        return Variant::String(text(), varUString);
      case 7:
        return Variant::String(text(), varOleStr);
      default:
        return Variant::String(text(), varString);
    }
  };
  Rows rows;
  for (int64_t r = 0; r < count; ++r) {
    auto cell = [&](Variant v) { return pick(9) == 0 ? Variant::Null() : v; };
    rows.push_back({cell(Variant(static_cast<int64_t>(random()) >> pick(64))),
                    cell(Variant(text())), cell(Variant(pick(2) == 0)),
                    cell(Variant::Date(30000 + static_cast<double>(pick(1 << 20)) / 64)),
                    cell(Variant(std::ldexp(static_cast<double>(random() >> 11), -20))),
                    variants ? cell(variant()) : Variant::Null(), Variant::Null(),
                    cell(Variant(text()))});
  }
  return rows;
}

// A plain native file's body passed through the compressing stream.
std::vector<uint8_t> CompressBody(const std::vector<uint8_t>& plain, TQZOXDCompression c) {
  if (c == dcNone) return plain;
  TQZMemoryStream mem;
  auto out = CreateNativeFileOutput(mem, c, wcsCompressedAndContent);
  std::vector<uint8_t> header(plain.begin(), plain.begin() + NativeFileHeaderSize);
  header[10] = CompressionByteOf(c);
  WriteStreamExact(*out, header.data(), static_cast<int64_t>(header.size()));
  WriteStreamExact(*out, plain.data() + NativeFileHeaderSize,
                   static_cast<int64_t>(plain.size()) - NativeFileHeaderSize);
  out->Commit();
  return mem.Data();
}

// The rows and the error of a read of the stream that open gives through the read-ahead stream
// (buffer bytes; 0: the stream itself) in the schedule's batches (0: one row), into the mapped
// columns.
TReadOutcome ReadFrom(const std::function<std::unique_ptr<TQZPlainStream>()>& open, int32_t buffer,
                      const std::vector<int64_t>& schedule, std::vector<int32_t> mapping = {},
                      TQZNativeOpenOptions options = {}) {
  TReadOutcome out;
  Owned<TQZVariantCachedDataSet> t;
  std::string read = testing::kNoError;  // of the rows (the opening's error is out.Error)
  out.Error = ErrorOf([&] {
    std::unique_ptr<TQZPlainStream> mem = open();
    auto reader = buffer > 0
                      ? TQZNativeFileReader::Open(
                            std::make_unique<TQZAsyncInputStream>(std::move(mem), buffer), options)
                      : TQZNativeFileReader::Open(std::move(mem), options);
    std::vector<TQZDataType> types;
    t = MappedTable(*reader, mapping, types);
    Write(t.get(), [&] {
      read = ErrorOf([&] {
        if (reader->RowCount() == 0) return;
        t->PrepareRowsCapacity(reader->CapacityHint());
        auto* target = static_cast<IQZNativeDataSet*>(t.get());
        reader->BindTarget(target, types, mapping);
        for (size_t k = 0; !reader->Eof(); ++k) {
          const int64_t count = schedule[k % schedule.size()];
          count > 0 ? reader->ReadRows(target, count) : reader->ReadRow(target);
        }
      });
    });
  });
  if (out.Error == testing::kNoError) out.Error = read;
  if (t) out.Cells = Cells(t.get());
  return out;
}

// ReadFrom of the bytes in memory.
TReadOutcome ReadThrough(const std::vector<uint8_t>& bytes, int32_t buffer,
                         const std::vector<int64_t>& schedule, std::vector<int32_t> mapping = {},
                         TQZNativeOpenOptions options = {}) {
  return ReadFrom([&] { return std::make_unique<TQZMemoryStream>(bytes); }, buffer, schedule,
                  std::move(mapping), std::move(options));
}

TEST(NativeFile, FixedRowsReadAheadUpToAFailedFill) {
  // Rows of one width (no text or Variant column: no length before a row) through the read-ahead
  // stream, whose second fill fails, after a first buffer that ends where a row ends or inside
  // a row: the batches give the rows and the error of the row-by-row read, which are the rows
  // whole in the first buffer and the failure; without the failure every row.
  const std::vector<TCol> columns = {
      {"I", dtInteger}, {"F", dtFloat}, {"B", dtBoolean}, {"D", dtDateTime}};
  const int64_t count = 3000;
  Rows rows;
  for (int64_t i = 0; i < count; ++i)
    rows.push_back({i % 7 == 3 ? Variant::Null() : Variant(i * 1000003), Variant(i / 8.0),
                    i % 5 == 1 ? Variant::Null() : Variant(i % 2 == 0),
                    Variant::Date(40000.0 + i)});
  Owned<TQZVariantCachedDataSet> source = Table(columns, rows);
  const Rows expected = Cells(source.get());
  const auto file = WriteFile(source.get(), {dcNone});
  auto probe = OpenBytes(file);
  ASSERT_FALSE(probe->FileLayout().Variable);
  const int64_t width = probe->FileLayout().FixedSize;
  const auto head = static_cast<int64_t>(file.size()) - count * width;
  for (const int64_t whole : {int64_t{1000}, int64_t{1001}}) {
    for (const int64_t more : {int64_t{0}, width / 2}) {
      SCOPED_TRACE(std::to_string(whole) + " " + std::to_string(more));
      const auto buffer = static_cast<int32_t>(head + whole * width + more);
      for (const std::vector<int64_t>& schedule : {std::vector<int64_t>{65536}, {7, 0, 999}})
        EXPECT_TRUE(ReadThrough(file, buffer, schedule).Cells == expected);
      auto failing = [&](testing::TFaultPlan& plan) {
        plan.Fail(testing::TFaultOp::Read, 2, testing::TFault::Raising("disk gone"), true);
        return [&] {
          return std::make_unique<testing::TFailingStream>(plan,
                                                           std::make_unique<TQZMemoryStream>(file));
        };
      };
      testing::TFaultPlan plainPlan;
      const TReadOutcome plain = ReadFrom(failing(plainPlan), buffer, {0});
      EXPECT_NE(plain.Error.find("disk gone"), std::string::npos) << plain.Error;
      ASSERT_EQ(static_cast<int64_t>(plain.Cells.size()), whole);
      EXPECT_TRUE(std::equal(plain.Cells.begin(), plain.Cells.end(), expected.begin()));
      for (const std::vector<int64_t>& schedule : {std::vector<int64_t>{65536}, {7, 0, 999}}) {
        testing::TFaultPlan plan;
        const TReadOutcome read = ReadFrom(failing(plan), buffer, schedule);
        EXPECT_EQ(read.Error, plain.Error) << schedule.front();
        EXPECT_TRUE(read.Cells == plain.Cells) << read.Cells.size() << " " << schedule.front();
      }
    }
  }
}

TEST(NativeFile, RowsInALargeReadAheadBufferReadAsRowByRow) {
  // Rows taken straight from read-ahead buffers of several MiB: rows whose integer holds the
  // row's own length (a second chain of plausible lengths four bytes after the rows' starts),
  // texts that are rows of lengths and bytes themselves, empty texts and nulls, texts of
  // hundreds of KiB, rows crossing the buffers' ends; damaged lengths and files cut short end
  // with the rows and the error of the row-by-row read.
  Rows rows;
  std::string inner;  // rows of 17 bytes, each after its length
  for (int k = 0; k < 12; ++k) {
    inner.append(std::string("\x11\0\0\0", 4));
    inner.append(17, static_cast<char>('a' + k));
  }
  const int64_t n = 90000;
  for (int64_t i = 0; i < n; ++i) {
    std::string text = "abc";
    int64_t id = 27;  // the image's length: 24 bytes before the text
    if (i % 1000 >= 700) {
      text = i % 3 ? inner.substr(0, static_cast<size_t>(21 * (1 + i % 12))) : std::string();
      id = i;
    }
    if (i % 20011 == 5) text = std::string(300000 + static_cast<size_t>(i), 'L');
    rows.push_back({i % 997 == 1 ? Variant::Null() : Variant(id),
                    i % 1013 == 2 ? Variant::Null() : Variant(text)});
  }
  Owned<TQZVariantCachedDataSet> source = Table({{"I", dtInteger}, {"S", dtString}}, rows);
  const Rows expected = Cells(source.get());
  const auto file = WriteFile(source.get(), {dcNone, wcsCompressedOnly, true, 0});
  ASSERT_GT(file.size(), size_t{6} << 20);
  // The rows' lengths: damaged at a row in the first buffer, one in a later one.
  const int64_t start = PlainRowsOf(file, 1).Start + 4;
  std::vector<int64_t> lengthAt;
  for (int64_t at = start; at + 4 <= static_cast<int64_t>(file.size());
       at += 4 + LoadUnaligned<uint32_t>(file.data() + at))
    lengthAt.push_back(at);
  ASSERT_EQ(static_cast<int64_t>(lengthAt.size()), n);
  ASSERT_EQ(LoadUnaligned<uint32_t>(file.data() + lengthAt[0]), 27u);
  std::vector<std::vector<uint8_t>> files = {file};
  for (const int64_t row : {int64_t{31000}, int64_t{70001}}) {
    files.push_back(file);
    files.back()[static_cast<size_t>(lengthAt[static_cast<size_t>(row)]) + 3] = 0x40;
    files.push_back(file);
    StoreUnaligned<uint32_t>(files.back().data() + lengthAt[static_cast<size_t>(row)], 3);
  }
  files.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(f);
    const TReadOutcome plain = ReadThrough(files[f], 0, {0});
    if (f == 0) {
      EXPECT_EQ(plain.Error, testing::kNoError);
      EXPECT_TRUE(plain.Cells == expected);
    } else {
      EXPECT_NE(plain.Error, testing::kNoError);
    }
    for (const int32_t buffer : {4 << 20, (2 << 20) + 13}) {
      for (const std::vector<int64_t>& schedule : {std::vector<int64_t>{262144}, {50000, 0, 7}}) {
        const TReadOutcome read = ReadThrough(files[f], buffer, schedule);
        EXPECT_EQ(read.Error, plain.Error) << buffer << " " << schedule.front();
        EXPECT_TRUE(read.Cells == plain.Cells) << buffer << " " << schedule.front() << ": "
                                               << read.Cells.size() << " " << plain.Cells.size();
      }
    }
  }
}

TEST(NativeFile, RandomFilesOfEveryVersionReadInBatchesAsRowByRow) {
  // Files of every version and compression, small and of many blocks, read whole and cut short,
  // through the memory stream and read-ahead buffers of several sizes, in batches of several
  // schedules, in the file's and in the reverse column order: every cell and the error equal
  // those of the row-by-row read of the plain stream.
  const std::vector<TCol> columns = {{"I", dtInteger},  {"S", dtString}, {"B", dtBoolean},
                                     {"D", dtDateTime}, {"F", dtFloat},  {"V", dtVariant},
                                     {"N", dtNone},     {"T", dtString}};
  std::vector<testing::TOldColumn> old;
  for (const TCol& c : columns) old.push_back({c.Name, c.Name, c.Type});
  std::vector<testing::TOldColumn> old1 = old;
  old1.erase(old1.begin() + 5);  // version 1 has no Variant columns
  std::mt19937_64 random(20270101);
  // Read-ahead buffers (0: none) with their schedules.
  const std::vector<std::pair<int32_t, std::vector<int64_t>>> reads = {
      {0, {65536}}, {4096, {4097, 0, 9000, 3}}, {65543, {65536}}};
  for (int64_t count : {int64_t{5}, int64_t{9000}}) {
    struct TFile {
      std::string Name;
      std::vector<uint8_t> Bytes;
      TQZNativeOpenOptions Options;
    };
    std::vector<TFile> files;
    const Rows rows = RandomRows(random, count, true);
    Owned<TQZVariantCachedDataSet> source = Table(columns, rows);
    for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
      const std::string k = std::to_string(static_cast<int>(c));
      files.push_back({"3 " + k, WriteFile(source.get(), {c, wcsCompressedAndContent}), {}});
      for (bool x64 : {false, true})
        files.push_back({std::string("2 ") + (x64 ? "x64 " : "x32 ") + k,
                         CompressBody(testing::WriteVersion2File(old, rows, x64, true), c),
                         {}});
    }
    Rows rows1 = RandomRows(random, count, false);
    for (auto& r : rows1) r.erase(r.begin() + 5);
    TQZNativeOpenOptions cp1251;
    cp1251.Version1CodePage = 1251;
    files.push_back({"1", testing::WriteVersion1File(old1, rows1, 1251), cp1251});
    for (const TFile& f : files) {
      SCOPED_TRACE(f.Name + " rows " + std::to_string(count));
      const std::vector<std::vector<uint8_t>> variants = {
          f.Bytes, std::vector<uint8_t>(
                       f.Bytes.begin(),
                       f.Bytes.begin() + static_cast<std::ptrdiff_t>(f.Bytes.size() * 6 / 10 + 1))};
      for (size_t v = 0; v < variants.size(); ++v) {
        const size_t n = f.Name == "1" ? old1.size() : old.size();
        std::vector<int32_t> reverse(n);
        for (size_t i = 0; i < n; ++i) reverse[i] = static_cast<int32_t>(n - 1 - i);
        // The reverse order (through the converter) on the whole file.
        for (const std::vector<int32_t>& mapping : {std::vector<int32_t>{}, reverse}) {
          if (v > 0 && !mapping.empty()) continue;
          const TReadOutcome plain = ReadThrough(variants[v], 0, {0}, mapping, f.Options);
          if (v == 0) {
            EXPECT_EQ(plain.Error, testing::kNoError);
            EXPECT_EQ(static_cast<int64_t>(plain.Cells.size()), count);
          } else {
            EXPECT_NE(plain.Error, testing::kNoError);
          }
          for (const auto& [buffer, schedule] : reads) {
            const TReadOutcome read =
                ReadThrough(variants[v], buffer, schedule, mapping, f.Options);
            EXPECT_EQ(read.Error, plain.Error) << v << " " << buffer << " " << mapping.size();
            EXPECT_TRUE(read.Cells == plain.Cells) << v << " " << buffer << " " << mapping.size();
          }
        }
      }
    }
  }
}

// A table read from a file knows the bounds of its numeric columns as the table written row by
// row does (the least and greatest, nulls, NaNs, whether the values rise or fall), whether it is
// read row by row, in batches read in parts on the pool or through the converter: rising, falling,
// one value, a NaN, +0 and -0, nulls and no values, each as its file's Float, Date/time or Integer
// column; a text column keeps none.
TEST(NativeFile, ATableReadKnowsTheBoundsOfItsNumericColumnsAsTheTableWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int64_t n = 30000;
  Rows rows;
  for (int64_t i = 0; i < n; ++i)
    rows.push_back({Variant(i), Variant(2.5), Variant::Date(50000.0 - static_cast<double>(i)),
                    Variant(i == 17000 ? nan : static_cast<double>(i) / 8),
                    Variant(i % 3 ? 0.0 : -0.0), i % 7 == 2 ? Variant::Null() : Variant(n - i / 2),
                    Variant::Null(), Variant("t" + std::to_string(i % 13))});
  Owned<TQZVariantCachedDataSet> source = Table({{"I", dtInteger},
                                                 {"F", dtFloat},
                                                 {"D", dtDateTime},
                                                 {"N", dtFloat},
                                                 {"Z", dtFloat},
                                                 {"J", dtInteger},
                                                 {"A", dtFloat},
                                                 {"S", dtString}},
                                                rows);
  for (TQZOXDCompression c : {dcNone, dcLZ4}) {
    SCOPED_TRACE(c);
    const auto file = WriteFile(source.get(), {c});
    for (int64_t batch : {int64_t{0}, int64_t{65536}, int64_t{9001}}) {
      SCOPED_TRACE(batch);
      testing::ExpectSameBounds(ReadFile(file, {}, {}, batch)->Rows(), source->Rows());
      const std::vector<int32_t> reversed = {7, 6, 5, 4, 3, 2, 1, 0};
      testing::ExpectSameBounds(ReadFile(file, {}, reversed, batch)->Rows(), source->Rows(),
                                reversed);
    }
  }
}

}  // namespace
}  // namespace qz
