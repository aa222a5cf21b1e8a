/*
 * Builds blocks byte by byte for tests and decodes them with the bridge's ReadBlock, so the
 * decoder is checked against independent input. GoldenBlock writes lengths and texts through
 * VarUInt and String and copies column data unchanged, so the caller must supply bytes that match
 * the row count.
 */
#include "chbridge/testing/golden.h"

#include <gtest/gtest.h>

#include "chbridge/client.h"
#include "chbridge/testing/test_server.h"

namespace qz::chbridge::testing {
namespace {
// Seven bits per byte, lowest first, with the high bit set while more follow: 300 gives AC 02.
void VarUInt(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
void String(std::vector<uint8_t>& out, const std::string& s) {
  VarUInt(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}
}  // namespace

std::vector<uint8_t> GoldenBlock(uint64_t rows, const std::vector<TGoldenColumn>& columns) {
  std::vector<uint8_t> out = {1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  VarUInt(out, columns.size());
  VarUInt(out, rows);
  for (const auto& c : columns) {
    String(out, c.Name);
    String(out, c.Type);
    out.insert(out.end(), c.Data.begin(), c.Data.end());
  }
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TBlock DecodeBlock(const std::vector<uint8_t>& bytes) {
  TMemoryInput in(bytes.data(), bytes.size());
  TBlock block = ReadBlock(in, ClientRevision);
  // Leftover bytes mean the decoder misjudged the layout even if the block looks right.
  EXPECT_TRUE(in.AtEnd()) << "bytes left after the block";
  return block;
}

ClickHouseColumn MakeColumn(int32_t code, bool nullable, bool low_cardinality, int64_t p1,
                            int64_t p2) {
  StructClickHouseTypeInfo info{code, nullable, low_cardinality, p1, p2};
  ClickHouseColumn column = nullptr;
  EXPECT_EQ(ClickHouseColumnCreate(&column, &info), 0) << LastError();
  return column;
}

}  // namespace qz::chbridge::testing
