// The Native form of blocks and the compressed chunks, against bytes written by hand from the
// format: the types newer than the test server, columns read past, limits, chunk checksums.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "chbridge/cityhash.h"
#include "chbridge/client.h"
#include "chbridge/compression.h"
#include "chbridge/testing/golden.h"
#include "chbridge/testing/test_server.h"
#include "chbridge/testing/unpacked.h"
#include "chbridge/types.h"

namespace qz::chbridge {
namespace {
using namespace testing;

TEST(ChbridgeTypes, ParsesTheNamesTheServerWrites) {
  struct TCase {
    const char* Name;
    ETypeCode Code;
    int64_t Size, Precision, Scale;
  };
  const TCase cases[] = {
      {"Decimal(9, 2)", ETypeCode::Decimal, 0, 9, 2},
      {"Decimal64(4)", ETypeCode::Decimal, 0, 18, 4},
      {"Decimal128(0)", ETypeCode::Decimal, 0, 38, 0},
      {"Decimal256(10)", ETypeCode::Decimal, 0, 76, 10},
      {"FixedString(16)", ETypeCode::FixedString, 16, 0, 0},
      {"DateTime('Europe/Berlin')", ETypeCode::DateTime, 0, 0, 0},
      {"DateTime64(6, 'UTC')", ETypeCode::DateTime64, 0, 6, 0},
      {"Nullable(Int32)", ETypeCode::Nullable, 0, 0, 0},
      {"LowCardinality(Nullable(String))", ETypeCode::LowCardinality, 0, 0, 0},
      {"Array(Nullable(Int8))", ETypeCode::Array, 0, 0, 0},
      {"Tuple(a Int32, `b c` String)", ETypeCode::Tuple, 0, 0, 0},
      {"Map(String, Array(UInt8))", ETypeCode::Map, 0, 0, 0},
      {"MultiPolygon", ETypeCode::MultiPolygon, 0, 0, 0},
      {"UInt256", ETypeCode::OtherFixed, 32, 0, 0},
      {"Bool", ETypeCode::Bool, 0, 0, 0},
      {"SimpleAggregateFunction(sum, UInt64)", ETypeCode::UInt64, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTypePtr t = ParseType(c.Name);
    EXPECT_EQ(t->Code, c.Code);
    EXPECT_EQ(t->Size, c.Size);
    EXPECT_EQ(t->Precision, c.Precision);
    EXPECT_EQ(t->Scale, c.Scale);
    if (c.Code != ETypeCode::UInt64) {
      EXPECT_EQ(t->Name, c.Name);
    }
  }
  const TTypePtr e = ParseType("Enum8('a\\'b' = -1, 'x' = 2)");
  ASSERT_EQ(e->Items.size(), 2u);
  EXPECT_EQ(e->Items[0].Name, "a'b");
  EXPECT_EQ(e->Items[0].Value, -1);
  for (const char* bad : {"AggregateFunction(sum, UInt64)", "Int32(", "Nullable(Array(Int8))",
                          "Decimal(100, 2)", "FixedString(0)", "Enum8('a')", "Object('json')"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseType(bad), TClientError);
  }
}

TEST(ChbridgeTypes, NamesOfMadeTypesReadBack) {
  const TTypePtr e = MakeNullableType(MakeEnumType(ETypeCode::Enum8, {{"b'", 5}, {"a", -1}}));
  EXPECT_EQ(e->Name, "Nullable(Enum8('a' = -1, 'b\\'' = 5))");
  EXPECT_EQ(ParseType(e->Name)->Nested[0]->Items[1].Name, "b'");
  EXPECT_EQ(MakeDecimalType(10, 2)->Name, "Decimal(10, 2)");
  EXPECT_EQ(MakeLowCardinalityType(MakeNullableType(MakeFixedStringType(3)))->Name,
            "LowCardinality(Nullable(FixedString(3)))");
}

// Types the test server (18.16) does not have, read from their Native bytes.
TEST(ChbridgeCodec, NewerTypesFromTheirNativeBytes) {
  const auto ip6 = std::vector<uint8_t>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const TBlock block = DecodeBlock(
      GoldenBlock(2, {
                         {"b", "Bool", {1, 0}},
                         {"d32", "Date32", Bytes<int32_t>({-1, 19000})},
                         {"dt64", "DateTime64(6, 'UTC')", Bytes<int64_t>({1500000, -1})},
                         {"i128", "Int128", Bytes<uint64_t>({~uint64_t{0}, ~uint64_t{0}, 5, 0})},
                         {"ip4", "IPv4", Bytes<uint32_t>({0x0A000001, 0xC0A80101})},
                         {"ip6", "IPv6", Concat({ip6, std::vector<uint8_t>(16, 0)})},
                     }));
  ASSERT_EQ(block.RowCount(), 2u);
  uint8_t isNull = 9;

  ClickHouseColumnUIntReader u = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnUIntReaderCreate(&u, &ctx, Handle(block, 0)), 0) << LastError();
  uint64_t uv = 0;
  EXPECT_EQ(u(ctx, 0, &uv, &isNull), 0);
  EXPECT_EQ(uv, 1u);
  ClickHouseColumnReaderContextFree(&ctx);

  ClickHouseColumnDateTimeReader dt = nullptr;
  int64_t ms = 0;
  ASSERT_EQ(ClickHouseColumnDateTimeReaderCreate(&dt, &ctx, Handle(block, 1)), 0);
  EXPECT_EQ(dt(ctx, 0, &ms, &isNull), 0);
  EXPECT_EQ(ms, -86400000);
  ClickHouseColumnReaderContextFree(&ctx);
  ASSERT_EQ(ClickHouseColumnDateTimeReaderCreate(&dt, &ctx, Handle(block, 2)), 0);
  EXPECT_EQ(dt(ctx, 0, &ms, &isNull), 0);
  EXPECT_EQ(ms, 1500);
  EXPECT_EQ(dt(ctx, 1, &ms, &isNull), 0);
  EXPECT_EQ(ms, 0);  // -1 µs, toward zero
  ClickHouseColumnReaderContextFree(&ctx);

  ClickHouseColumnDecimalReader dec = nullptr;
  StructClickHouseInt128 wide{};
  ASSERT_EQ(ClickHouseColumnDecimalReaderCreate(&dec, &ctx, Handle(block, 3)), 0);
  EXPECT_EQ(dec(ctx, 0, &wide, &isNull), 0);
  EXPECT_EQ(wide.Low, ~uint64_t{0});
  EXPECT_EQ(wide.High, ~uint64_t{0});
  ClickHouseColumnReaderContextFree(&ctx);
  ClickHouseColumnDoubleReader real = nullptr;
  double d = 0;
  ASSERT_EQ(ClickHouseColumnDoubleReaderCreate(&real, &ctx, Handle(block, 3)), 0);
  EXPECT_EQ(real(ctx, 0, &d, &isNull), 0);
  EXPECT_EQ(d, -1.0);
  EXPECT_EQ(real(ctx, 1, &d, &isNull), 0);
  EXPECT_EQ(d, 5.0);
  ClickHouseColumnReaderContextFree(&ctx);

  ASSERT_EQ(ClickHouseColumnUIntReaderCreate(&u, &ctx, Handle(block, 4)), 0);
  EXPECT_EQ(u(ctx, 1, &uv, &isNull), 0);
  EXPECT_EQ(uv, 0xC0A80101u);
  ClickHouseColumnReaderContextFree(&ctx);

  ASSERT_EQ(ClickHouseColumnDecimalReaderCreate(&dec, &ctx, Handle(block, 5)), 0);
  EXPECT_EQ(dec(ctx, 0, &wide, &isNull), 0);
  EXPECT_EQ(std::memcmp(&wide, ip6.data(), 16), 0);
  ClickHouseColumnReaderContextFree(&ctx);
}

// Array, Tuple, Map and geometry columns are read past (type Void) so that the columns after
// them stay readable.
TEST(ChbridgeCodec, SkipsCompositeColumnsAndReadsTheNext) {
  const auto offsets = Bytes<uint64_t>({2, 3});  // rows of 2 and 1 elements
  const std::vector<uint8_t> lcPrefix = Bytes<uint64_t>({1});
  const TBlock block = DecodeBlock(GoldenBlock(
      2,
      {
          {"a", "Array(Nullable(Int16))", Concat({offsets, {0, 1, 0}, Bytes<int16_t>({7, 0, 9})})},
          {"t", "Tuple(String, UInt8)", {1, 'x', 0, 5, 6}},
          {"m", "Map(String, UInt8)", Concat({Bytes<uint64_t>({1, 1}), {1, 'k'}, {42}})},
          {"p", "Polygon",
           Concat({Bytes<uint64_t>({1, 1}), Bytes<uint64_t>({1}), Bytes<double>({1.0, 2.0})})},
          {"al", "Array(LowCardinality(String))",
           Concat({lcPrefix,
                   Bytes<uint64_t>({1, 1}),
                   Bytes<uint64_t>({0 | (1 << 9)}),
                   Bytes<uint64_t>({2}),
                   {0, 1, 'z'},
                   Bytes<uint64_t>({1}),
                   {1}})},
          {"n", "Int32", Bytes<int32_t>({11, 12})},
      }));
  ASSERT_EQ(block.ColumnCount(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    StructClickHouseTypeInfo info{};
    ASSERT_EQ(ClickHouseColumnGetTypeInfo(Handle(block, i), &info), 0);
    EXPECT_EQ(info.Code, ClickHouseTypeVoid) << block.Column(i).Name;
    uint64_t rows = 0;
    ClickHouseColumnGetRowCount(Handle(block, i), &rows);
    EXPECT_EQ(rows, 2u);
    ClickHouseColumnIntReader r = nullptr;
    ClickHouseColumnReaderContext ctx = nullptr;
    EXPECT_EQ(ClickHouseColumnIntReaderCreate(&r, &ctx, Handle(block, i)), 4);
  }
  ClickHouseColumnIntReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnIntReaderCreate(&r, &ctx, Handle(block, 5)), 0);
  int64_t v = 0;
  uint8_t isNull = 0;
  EXPECT_EQ(r(ctx, 1, &v, &isNull), 0);
  EXPECT_EQ(v, 12);
  ClickHouseColumnReaderContextFree(&ctx);
}

TEST(ChbridgeCodec, LowCardinalityColumnsReadAndWriteBack) {
  // LowCardinality(Nullable(String)): key 0 is the null, then '' and 'ab'; rows: ab, null, ab.
  const std::vector<uint8_t> data = Concat({Bytes<uint64_t>({1}),
                                            Bytes<uint64_t>({0 | (1 << 9)}),
                                            Bytes<uint64_t>({3}),
                                            {0, 0, 2, 'a', 'b'},
                                            Bytes<uint64_t>({3}),
                                            {2, 0, 2}});
  const TBlock block =
      DecodeBlock(GoldenBlock(3, {{"s", "LowCardinality(Nullable(String))", data}}));
  const auto* lc = dynamic_cast<const TLowCardinalityColumn*>(block.Column(0).Column.get());
  ASSERT_NE(lc, nullptr);
  EXPECT_TRUE(lc->IsNull(1));
  EXPECT_FALSE(lc->IsNull(0));
  const TItem item = lc->GetItem(2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.Data), item.Size), "ab");

  TOutput out;
  WriteBlock(out, block, ClientRevision);
  const TBlock again = DecodeBlock(out.Bytes());
  const TColumn& copy = *again.Column(0).Column;
  ASSERT_EQ(copy.Size(), 3u);
  EXPECT_TRUE(copy.IsNull(1));
  const TItem back = copy.GetItem(0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data), back.Size), "ab");
}

TEST(ChbridgeCodec, NullsAndPaddingWrittenAsZeroBytesAfterAClear) {
  // Column buffers are not zeroed as they grow: the values a null or a short text stands on
  // are zero all the same, also where earlier values were cleared away.
  struct TCase {
    ClickHouseColumn Column;
    std::vector<uint8_t> Bytes;  // after the clear: a null or "a"
  };
  TCase cases[] = {
      {MakeColumn(ClickHouseTypeUInt32, true), {1, 0, 0, 0, 0}},
      {MakeColumn(ClickHouseTypeFixedString, false, false, 4), {'a', 0, 0, 0}},
      {MakeColumn(ClickHouseTypeFixedString, true, false, 4), {1, 0, 0, 0, 0}},
      {MakeColumn(ClickHouseTypeDecimal, true, false, 30, 2),
       Concat({{1}, std::vector<uint8_t>(16)})},
  };
  ClickHouseBlock block = nullptr;
  ASSERT_EQ(ClickHouseBlockCreate(&block), 0);
  std::vector<TGoldenColumn> golden;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ClickHouseColumn column = cases[i].Column;
    const StructClickHouseTypeInfo type = [&] {
      StructClickHouseTypeInfo t{};
      EXPECT_EQ(ClickHouseColumnGetTypeInfo(column, &t), 0);
      return t;
    }();
    const StructClickHouseInt128 ones{~0ull, 0x0FFFFFFFFFFFFFFFull};
    for (int k = 0; k < 100; ++k) {
      if (type.Code == ClickHouseTypeFixedString) {
        ASSERT_EQ(ClickHouseColumnStringAppendValue(column, "wxyz", 4), 0) << LastError();
      } else if (type.Code == ClickHouseTypeDecimal) {
        ASSERT_NE(ClickHouseColumnDecimalAppendValue(column, &ones), 0) << "too large";
        const StructClickHouseInt128 big{~0ull, 0xFFFF};
        ASSERT_EQ(ClickHouseColumnDecimalAppendValue(column, &big), 0) << LastError();
      } else {
        ASSERT_EQ(ClickHouseColumnUIntAppendValue(column, 0xFFFFFFFFu), 0) << LastError();
      }
    }
    ASSERT_EQ(ClickHouseColumnClear(column), 0);
    if (type.Nullable) {
      ASSERT_EQ(ClickHouseColumnAppendNull(column), 0) << LastError();
    } else {
      ASSERT_EQ(ClickHouseColumnStringAppendValue(column, "a", 1), 0) << LastError();
    }
    const std::string name = "c" + std::to_string(i);
    ASSERT_EQ(ClickHouseBlockAppendColumn(block, name.c_str(), column), 0) << LastError();
    golden.push_back({name, reinterpret_cast<const TBlock*>(block)->Column(i).Column->Type()->Name,
                      cases[i].Bytes});
  }
  TOutput out;
  WriteBlock(out, *reinterpret_cast<const TBlock*>(block), ClientRevision);
  EXPECT_EQ(out.Bytes(), GoldenBlock(1, golden));
  ClickHouseBlockFree(&block);
}

// Sizes are checked before anything is allocated for them; truncated data fails.
TEST(ChbridgeCodec, RefusesImpossibleSizesAndTruncatedData) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;
  };
  std::vector<uint8_t> hugeString = GoldenBlock(1, {{"s", "String", {}}});
  hugeString.insert(hugeString.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  std::vector<uint8_t> hugeRows = {1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0,    1,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  std::vector<uint8_t> manyRows = GoldenBlock(1u << 30, {{"n", "UInt64", {1, 2, 3}}});
  std::vector<uint8_t> truncated = GoldenBlock(4, {{"n", "Int32", Bytes<int32_t>({1, 2, 3})}});
  std::vector<uint8_t> badOffsets =
      GoldenBlock(2, {{"a", "Array(UInt8)", Bytes<uint64_t>({5, 1})}});
  std::vector<uint8_t> badIndex = GoldenBlock(1, {{"s", "LowCardinality(String)",
                                                   Concat({Bytes<uint64_t>({1}),
                                                           Bytes<uint64_t>({1 << 9}),
                                                           Bytes<uint64_t>({1}),
                                                           {0},
                                                           Bytes<uint64_t>({1}),
                                                           {7}})}});
  const TCase cases[] = {
      {"a string of 2^63 bytes", hugeString}, {"2^63 rows", hugeRows},
      {"2^30 rows with 3 bytes", manyRows},   {"one Int32 missing", truncated},
      {"falling array offsets", badOffsets},  {"a key beyond the dictionary", badIndex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TMemoryInput in(c.Bytes.data(), c.Bytes.size());
    EXPECT_THROW(ReadBlock(in, ClientRevision), TClientError);
  }
}

// The test helper that compares relayed bytes: the same data cut into chunks elsewhere unpacks
// to the same bytes, the bytes around the chunks as they are, a chunk with a wrong sum left
// alone.
TEST(ChbridgeCompression, ChunksUnpackInPlaceHoweverTheDataWasCut) {
  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 / 1000);
  const std::string head = "\x02\x00head", tail = "tail\x82";
  auto framed = [&](std::initializer_list<size_t> cuts) {
    TOutput out;
    out.Write(head.data(), head.size());
    size_t from = 0;
    for (const size_t cut : cuts) {
      WriteCompressed(out, data.data() + from, cut - from);
      from = cut;
    }
    out.Write(tail.data(), tail.size());
    return std::string(out.Bytes().begin(), out.Bytes().end());
  };
  const std::string whole = framed({data.size()});
  const std::string cut = framed({1000, 70001, data.size()});
  ASSERT_NE(whole, cut);
  const std::string expected = head + std::string(data.begin(), data.end()) + tail;
  EXPECT_TRUE(testing::UnpackChunks(whole) == expected);
  EXPECT_TRUE(testing::UnpackChunks(cut) == expected);
  std::string damaged = whole;
  damaged[head.size() + 3] ^= 1;  // the first chunk's sum
  const std::string unpacked = testing::UnpackChunks(damaged);
  EXPECT_EQ(unpacked.substr(0, head.size() + 32), damaged.substr(0, head.size() + 32));
  EXPECT_NE(unpacked, expected);
}

TEST(ChbridgeCompression, ChunksReadBackAndAreAtMost65535Bytes) {
  std::vector<uint8_t> data(300000);
  uint32_t x = 1;
  for (auto& b : data) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 24);  // hardly compressible
  }
  TOutput out;
  WriteCompressed(out, data.data(), data.size());
  // Walk the chunks: each one's size in its header, at most 65,535 bytes with the header.
  size_t at = 0;
  int chunks = 0;
  while (at < out.Size()) {
    uint32_t size = 0;
    std::memcpy(&size, out.Bytes().data() + at + 17, 4);
    EXPECT_LE(size, MaxCompressedChunk);
    EXPECT_EQ(out.Bytes()[at + 16], CompressionMethodLZ4);
    at += 16 + size;
    ++chunks;
  }
  EXPECT_EQ(at, out.Size());
  EXPECT_GE(chunks, 5);
  TMemoryInput raw(out.Bytes().data(), out.Size());
  TCompressedInput in(raw);
  std::vector<uint8_t> back(data.size());
  in.ReadExact(back.data(), back.size());
  EXPECT_EQ(back, data);
}

// What an LZ4 block unpacks to, through liblz4 or ours: the bytes unpacked, or -1 for a failure
// (liblz4 tells where it failed, which no caller asks), then those bytes.
struct TUnpacked {
  int Answer;
  std::vector<uint8_t> Bytes;
  bool operator==(const TUnpacked&) const = default;
};
void PrintTo(const TUnpacked& u, std::ostream* os) {
  *os << "answer " << u.Answer << ", " << u.Bytes.size() << " bytes";
}
template <class Unpack>
TUnpacked UnpackWith(Unpack unpack, const std::vector<uint8_t>& block, size_t capacity) {
  // Exactly the room given (the sanitizer sees any byte past it), the input likewise.
  std::vector<uint8_t> in(block);
  std::vector<uint8_t> out(capacity, 0xA5);
  const int n = unpack(in.data(), in.size(), out.data(), capacity);
  if (n < 0) return {-1, {}};
  out.resize(static_cast<size_t>(n));
  return {n, out};
}
TUnpacked ByLiblz4(const std::vector<uint8_t>& block, size_t capacity) {
  return UnpackWith(
      [](const uint8_t* s, size_t n, uint8_t* o, size_t c) {
        return LZ4_decompress_safe(reinterpret_cast<const char*>(s), reinterpret_cast<char*>(o),
                                   static_cast<int>(n), static_cast<int>(c));
      },
      block, capacity);
}
TUnpacked ByOurs(const std::vector<uint8_t>& block, size_t capacity) {
  return UnpackWith(DecompressLZ4, block, capacity);
}

std::vector<uint8_t> Lz4Block(const std::vector<uint8_t>& data, int level) {
  std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
  const auto* src = reinterpret_cast<const char*>(data.data());
  auto* dst = reinterpret_cast<char*>(block.data());
  const int n = level == 0  ? LZ4_compress_default(src, dst, static_cast<int>(data.size()),
                                                   static_cast<int>(block.size()))
                : level < 0 ? LZ4_compress_fast(src, dst, static_cast<int>(data.size()),
                                                static_cast<int>(block.size()), -level)
                            : LZ4_compress_HC(src, dst, static_cast<int>(data.size()),
                                              static_cast<int>(block.size()), level);
  block.resize(static_cast<size_t>(n));
  return block;
}

TEST(ChbridgeCompression, LZ4BlocksUnpackAsLiblz4UnpacksThem) {
  // Data of every shape a column has: ascending numbers of each width (the previous value a
  // short match away), small and repeating values, runs of one byte and of short periods
  // (offsets 1 to 20), texts, random bytes, and mixtures; each compressed fast, as the server
  // does, and thoroughly (longer matches), at sizes about the ends' margins and chunk sizes.
  std::mt19937_64 random(75);
  using TMake = std::function<std::vector<uint8_t>(size_t)>;
  auto ascending = [](size_t width) {
    return TMake([width](size_t n) {
      std::vector<uint8_t> d(n);
      for (size_t i = 0; i + width <= n; i += width) {
        const uint64_t v = 1000000 + i / width;
        std::memcpy(d.data() + i, &v, width);
      }
      return d;
    });
  };
  auto periodic = [](size_t period) {
    return TMake([period](size_t n) {
      std::vector<uint8_t> d(n);
      for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>("qwertyuiopasdfghjklz"[i % period]);
      return d;
    });
  };
  const std::vector<std::pair<std::string, TMake>> shapes = [&] {
    std::vector<std::pair<std::string, TMake>> list = {
        {"UInt64 ascending", ascending(8)},
        {"UInt32 ascending", ascending(4)},
        {"UInt16 ascending", ascending(2)},
        {"zeros", [](size_t n) { return std::vector<uint8_t>(n, 0); }},
        {"random",
         [&](size_t n) {
           std::vector<uint8_t> d(n);
           for (auto& b : d) b = static_cast<uint8_t>(random());
           return d;
         }},
        {"small values",
         [&](size_t n) {
           std::vector<uint8_t> d(n);
           for (size_t i = 0; i + 4 <= n; i += 4) d[i] = static_cast<uint8_t>(random() % 100);
           return d;
         }},
        {"null map",
         [&](size_t n) {
           std::vector<uint8_t> d(n);
           for (auto& b : d) b = random() % 8 == 0;
           return d;
         }},
        {"texts",
         [&](size_t n) {
           std::vector<uint8_t> d;
           while (d.size() < n) {
             const std::string s = "id" + std::to_string(random() % 1000);
             d.push_back(static_cast<uint8_t>(s.size()));
             d.insert(d.end(), s.begin(), s.end());
           }
           d.resize(n);
           return d;
         }},
        {"mixture",
         [&](size_t n) {
           // Stretches of the above one after another: long literals beside long matches.
           std::vector<uint8_t> d;
           while (d.size() < n) {
             const size_t part = 1 + random() % 3000;
             const size_t kind = random() % 3;
             for (size_t i = 0; i < part; ++i) {
               d.push_back(kind == 0   ? static_cast<uint8_t>(random())
                           : kind == 1 ? uint8_t{7}
                                       : static_cast<uint8_t>(i % (1 + part % 13)));
             }
           }
           d.resize(n);
           return d;
         }},
    };
    for (size_t period = 2; period <= 20; ++period) {
      list.emplace_back("period " + std::to_string(period), periodic(period));
    }
    return list;
  }();
  for (const auto& [what, make] : shapes) {
    for (const size_t n :
         {size_t{0}, size_t{1}, size_t{12}, size_t{13}, size_t{31}, size_t{64}, size_t{95},
          size_t{96}, size_t{97}, size_t{200}, size_t{4099}, size_t{65536}, size_t{524288 + 29}}) {
      const std::vector<uint8_t> data = make(n);
      for (const int level : {0, -8, 9}) {
        SCOPED_TRACE(what + ", " + std::to_string(n) + " bytes, level " + std::to_string(level));
        const std::vector<uint8_t> block = Lz4Block(data, level);
        const TUnpacked ours = ByOurs(block, n);
        ASSERT_EQ(ours.Answer, static_cast<int>(n));
        ASSERT_TRUE(ours.Bytes == data);
        // Too little room and more than enough, as liblz4 answers.
        if (n > 0) {
          ASSERT_EQ(ByOurs(block, n - 1), ByLiblz4(block, n - 1));
        }
        ASSERT_EQ(ByOurs(block, n + 100), ByLiblz4(block, n + 100));
      }
    }
  }
}

TEST(ChbridgeCompression, MalformedLZ4BlocksUnpackAsLiblz4UnpacksThem) {
  // Sequences made up at random (literals and matches of any length, offsets of zero, from
  // before the start and anywhere back), and compressed blocks with bytes changed, cut short or
  // lengthened: the answer and the bytes are liblz4's (a zero offset unpacks to zeros there).
  std::mt19937_64 random(1675);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto length = [&](std::vector<uint8_t>& block, size_t extra) {
    for (; extra >= 255; extra -= 255) block.push_back(255);
    block.push_back(static_cast<uint8_t>(extra));
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> block;
    size_t written = 0;
    const size_t sequences = 1 + pick(60);
    for (size_t s = 0; s < sequences; ++s) {
      const size_t literals = pick(4) == 0 ? pick(400) : pick(15);
      const size_t match = 4 + (pick(4) == 0 ? pick(600) : pick(15));
      block.push_back(static_cast<uint8_t>(std::min<size_t>(literals, 15) << 4 |
                                           std::min<size_t>(match - 4, 15)));
      if (literals >= 15) length(block, literals - 15);
      for (size_t i = 0; i < literals; ++i) block.push_back(static_cast<uint8_t>(random()));
      written += literals;
      const size_t offset = pick(20) == 0   ? 0
                            : pick(20) == 0 ? written + 1 + pick(10)
                            : pick(2) == 0  ? 1 + pick(std::min<size_t>(written + 1, 20))
                                            : 1 + pick(std::min<size_t>(written + 1, 65535));
      block.push_back(static_cast<uint8_t>(offset));
      block.push_back(static_cast<uint8_t>(offset >> 8));
      if (match - 4 >= 15) length(block, match - 4 - 15);
      written += match;
    }
    const size_t last = pick(30);
    block.push_back(static_cast<uint8_t>(std::min<size_t>(last, 15) << 4));
    if (last >= 15) length(block, last - 15);
    for (size_t i = 0; i < last; ++i) block.push_back(static_cast<uint8_t>(random()));
    written += last;
    SCOPED_TRACE("round " + std::to_string(round));
    // Rooms about the data's size, and much smaller (long sequences then cross the room's end
    // with input to spare).
    for (const size_t room : {written, written - std::min(written, pick(20)), written + pick(80),
                              written / 2, pick(written + 1)}) {
      ASSERT_EQ(ByOurs(block, room), ByLiblz4(block, room));
    }
  }
  // Lengths of bytes of 255 that run to the block's end, after a first sequence and at once.
  for (const size_t run : {size_t{1}, size_t{31}, size_t{40}, size_t{200}}) {
    for (const bool first : {false, true}) {
      std::vector<uint8_t> block;
      if (first) block = {0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
      block.push_back(0xF0);
      block.insert(block.end(), run, 255);
      SCOPED_TRACE("a length of " + std::to_string(run) + " bytes of 255 to the end");
      for (const size_t room : {size_t{64}, size_t{100000}})
        ASSERT_EQ(ByOurs(block, room), ByLiblz4(block, room));
    }
  }
  // A match far back among the block's last sequences, unpacked by liblz4 after more than
  // 64 KiB: the whole of what is unpacked is its prefix.
  {
    std::vector<uint8_t> block = {0xF0};
    length(block, 65600 - 15);
    for (size_t i = 0; i < 65600; ++i) block.push_back(static_cast<uint8_t>(random()));
    block.insert(block.end(), {8, 0});
    for (int k = 0; k < 7; ++k) block.insert(block.end(), {0x00, 8, 0});
    block.insert(block.end(), {0x10, 0x5A, 0xFF, 0xFF});
    // The last literals: a block's last match starts 12 bytes or more before its end.
    block.insert(block.end(), {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const size_t written = 65600 + 8 * 4 + 1 + 4 + 12;
    for (const size_t room : {written, written + 16, written + 80, written + 200}) {
      SCOPED_TRACE("a far match at the end, room " + std::to_string(room));
      const TUnpacked ours = ByOurs(block, room);
      ASSERT_EQ(ours.Answer, static_cast<int>(written));
      ASSERT_EQ(ours, ByLiblz4(block, room));
    }
  }
  // Real blocks changed.
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t v = i / 8 * (random() % 3 == 0 ? 1 : 3);
    std::memcpy(data.data() + i, &v, 8);
  }
  const std::vector<uint8_t> good = Lz4Block(data, 0);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> block = good;
    switch (round % 3) {
      case 0:
        for (int k = 0; k < 1 + round % 4; ++k)
          block[pick(block.size())] = static_cast<uint8_t>(random());
        break;
      case 1:
        block.resize(pick(block.size()));
        break;
      default:
        for (size_t k = 1 + pick(40); k > 0; --k) block.push_back(static_cast<uint8_t>(random()));
    }
    SCOPED_TRACE("changed block " + std::to_string(round));
    ASSERT_EQ(ByOurs(block, data.size()), ByLiblz4(block, data.size()));
  }
}

TEST(ChbridgeCompression, AFlippedByteFailsTheChecksum) {
  const std::string text(1000, 'a');
  TOutput out;
  WriteCompressed(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (const size_t at : {size_t{3}, size_t{16 + 9 + 2}}) {
    std::vector<uint8_t> bytes = out.Bytes();
    bytes[at] ^= 0x10;
    TMemoryInput raw(bytes.data(), bytes.size());
    TCompressedInput in(raw);
    char c = 0;
    try {
      in.ReadExact(&c, 1);
      ADD_FAILURE() << "no failure";
    } catch (const TConnectionError& e) {
      EXPECT_STREQ(e.what(), "Checksum doesn't match: corrupted data");
    }
  }
}

// A chunk of the method and uncompressed size given, its payload as is, with its checksum.
std::vector<uint8_t> RawChunk(uint8_t method, uint32_t raw, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> body{method};
  const uint32_t size = static_cast<uint32_t>(payload.size() + 9);
  body.insert(body.end(), reinterpret_cast<const uint8_t*>(&size),
              reinterpret_cast<const uint8_t*>(&size) + 4);
  body.insert(body.end(), reinterpret_cast<const uint8_t*>(&raw),
              reinterpret_cast<const uint8_t*>(&raw) + 4);
  body.insert(body.end(), payload.begin(), payload.end());
  const TCityHash128 sum = CityHash128(body.data(), body.size());
  std::vector<uint8_t> out = Bytes<uint64_t>({sum.first, sum.second});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// What reading the chunks gives: bytes or the failure's text. A whole-chunk read has the chunk
// unpacked straight into its buffer; byte by byte, every chunk goes through the window.
std::string ReadChunks(const std::vector<uint8_t>& chunks, size_t size, bool byteByByte) {
  TMemoryInput raw(chunks.data(), chunks.size());
  TCompressedInput in(raw);
  std::string back(size, '\0');
  try {
    if (byteByByte) {
      for (char& c : back) c = static_cast<char>(in.ReadByte());
    } else {
      in.ReadExact(back.data(), back.size());
    }
  } catch (const TConnectionError& e) {
    return std::string("failed: ") + e.what();
  }
  return back;
}

TEST(ChbridgeCompression, WholeChunksReadStraightIntoTheBufferAsThroughTheWindow) {
  // Values as a query result has them: ascending numbers, in chunks of the writer's size, read
  // by the block reader (whose large column reads take whole chunks) and byte by byte.
  TFixedColumn numbers(MakeSimpleType(ETypeCode::UInt64), 8);
  for (uint64_t i = 0; i < 100000; ++i) numbers.AppendRaw(&i);
  TBlock block;
  block.AppendColumn("number", std::make_shared<TFixedColumn>(numbers));
  TOutput plain;
  WriteBlock(plain, block, ClientRevision);
  TOutput packed;
  WriteCompressed(packed, plain.Bytes().data(), plain.Size());
  {
    TMemoryInput raw(packed.Bytes().data(), packed.Size());
    TCompressedInput in(raw);
    const TBlock back = ReadBlock(in, ClientRevision);
    ASSERT_EQ(back.RowCount(), 100000u);
    const auto& column = dynamic_cast<const TFixedColumn&>(*back.Column(0).Column);
    ASSERT_EQ(column.ByteSize(), numbers.ByteSize());
    EXPECT_EQ(std::memcmp(column.Data(), numbers.Data(), numbers.ByteSize()), 0);
  }
  EXPECT_EQ(ReadChunks(packed.Bytes(), plain.Size(), false),
            ReadChunks(packed.Bytes(), plain.Size(), true));
  EXPECT_EQ(ReadChunks(packed.Bytes(), plain.Size(), true),
            std::string(plain.Bytes().begin(), plain.Bytes().end()));

  // The failures are the same either way: a flipped byte in the second chunk, an uncompressed
  // chunk, a chunk of no bytes, a chunk that unpacks to fewer bytes than it says.
  std::vector<uint8_t> flipped = packed.Bytes();
  uint32_t first = 0;
  std::memcpy(&first, flipped.data() + 17, 4);
  flipped[16 + first + 16 + 9 + 5] ^= 0x01;
  const std::vector<uint8_t> text(70000, 'q');
  std::vector<uint8_t> lz4(70000 + 1000);
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(text.data()),
                                     reinterpret_cast<char*>(lz4.data()), 70000, 71000);
  lz4.resize(static_cast<size_t>(n));
  struct TCase {
    const char* What;
    std::vector<uint8_t> Chunks;
    size_t Size;
    std::string Result;
  };
  const TCase cases[] = {
      {"flipped", flipped, plain.Size(), "failed: Checksum doesn't match: corrupted data"},
      {"uncompressed", RawChunk(CompressionMethodNone, 70000, text), 70000,
       std::string(text.begin(), text.end())},
      {"empty", Concat({RawChunk(CompressionMethodNone, 0, {}), RawChunk(0x02, 70000, text)}),
       70000, "failed: Unexpected end of data"},
      {"short", RawChunk(CompressionMethodLZ4, 70001, lz4), 70001,
       "failed: Cannot decompress LZ4 chunk: corrupted data"},
      {"lz4", RawChunk(CompressionMethodLZ4, 70000, lz4), 70000,
       std::string(text.begin(), text.end())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ReadChunks(c.Chunks, c.Size, false), c.Result);
    EXPECT_EQ(ReadChunks(c.Chunks, c.Size, true), c.Result);
  }
}

// The block's compressed form as the client sends it, the runs handed over gathered in one;
// then its columns are asked to pack their next rows, as the client asks a caller's that hands
// blocks over sooner than the server takes them.
std::vector<uint8_t> SentCompressed(const TBlock& block) {
  TOutput plain;
  TOutput out;
  std::vector<uint8_t> sent;
  TPackedOutput packed(plain, out, [&] {
    sent.insert(sent.end(), out.Bytes().begin(), out.Bytes().end());
    out.Clear();
  });
  WriteBlock(packed, block, ClientRevision);
  sent.insert(sent.end(), out.Bytes().begin(), out.Bytes().end());
  for (const auto& entry : block.Columns()) entry.Column->WantPacked(true);
  return sent;
}

TEST(ChbridgeCompression, ColumnsSentCompressedPackTheirNextRowsAsTheyFill) {
  // Each column kind through rounds of a block's life: a first insert, a clear and a refill,
  // rows appended without a clear, a refill under one chunk. Each time the chunks unpack to the
  // block's Native bytes; after the refill, a packing column's chunks follow the header's.
  struct TCase {
    const char* What;
    int32_t Code;
    bool Nullable;
    bool LowCardinality;
    bool Packs;  // the refilled column's own chunks follow a chunk of the header alone
  };
  const TCase cases[] = {
      {"Int32", ClickHouseTypeInt32, false, false, true},
      {"Float64", ClickHouseTypeFloat64, false, false, true},
      {"String", ClickHouseTypeString, false, false, true},
      {"Nullable(Int64)", ClickHouseTypeInt64, true, false, false},
      {"Nullable(String)", ClickHouseTypeString, true, false, false},
      {"LowCardinality(String)", ClickHouseTypeString, false, true, false},
      {"FixedString(3)", ClickHouseTypeFixedString, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ClickHouseColumn column = MakeColumn(c.Code, c.Nullable, c.LowCardinality,
                                         c.Code == ClickHouseTypeFixedString ? 3 : 0);
    ClickHouseBlock handle = nullptr;
    ASSERT_EQ(ClickHouseBlockCreate(&handle), 0);
    ASSERT_EQ(ClickHouseBlockAppendColumn(handle, "c", column), 0) << LastError();
    auto& block = *reinterpret_cast<TBlock*>(handle);
    const auto fill = [&](int from, int to) {
      for (int r = from; r < to; ++r) {
        if (c.Nullable && r % 3 == 0) {
          ASSERT_EQ(ClickHouseColumnAppendNull(column), 0);
        } else if (c.Code == ClickHouseTypeString || c.Code == ClickHouseTypeFixedString) {
          // Lengths from 0 up, some of two-byte length prefixes.
          std::string text = std::to_string(r * 7919);
          text.resize(c.Code == ClickHouseTypeFixedString ? r % 4
                      : r % 997 == 0                      ? 300
                                                          : r % 13,
                      'x');
          ASSERT_EQ(ClickHouseColumnStringAppendValue(column, text.data(), text.size()), 0);
        } else if (c.Code == ClickHouseTypeFloat64) {
          ASSERT_EQ(ClickHouseColumnFloatAppendValue(column, r * 0.37), 0);
        } else {
          ASSERT_EQ(ClickHouseColumnIntAppendValue(column, int64_t{r} * 2654435761), 0);
        }
      }
      block.RefreshRowCount();
    };
    const auto same = [&](const char* round) {
      SCOPED_TRACE(round);
      TOutput plain;
      WriteBlock(plain, block, ClientRevision);
      const std::vector<uint8_t> sent = SentCompressed(block);
      EXPECT_EQ(ReadChunks(sent, plain.Size(), false),
                std::string(plain.Bytes().begin(), plain.Bytes().end()));
      uint32_t first = 0;
      std::memcpy(&first, sent.data() + 21, 4);  // the first chunk's unpacked size
      return first;
    };
    fill(0, 50000);
    EXPECT_EQ(same("first insert"), MaxChunkInput());
    ASSERT_EQ(ClickHouseColumnClear(column), 0);
    fill(50000, 140000);
    const uint32_t first = same("refilled");
    if (c.Packs) {
      EXPECT_LT(first, 64u);
    } else {
      EXPECT_EQ(first, MaxChunkInput());
    }
    fill(140000, 160000);
    same("appended without a clear");
    same("sent again");
    ASSERT_EQ(ClickHouseColumnClear(column), 0);
    fill(0, 10);
    same("under one chunk");
    ClickHouseBlockFree(&handle);
  }
}

}  // namespace
}  // namespace qz::chbridge
