// Test helper: blocks in the Native form written by hand from the format (not by the bridge's
// encoder), and the C handles of their columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chbridge/block.h"
#include "chbridge/chbridge.h"

namespace qz::chbridge::testing {

struct TGoldenColumn {
  std::string Name;
  std::string Type;
  std::vector<uint8_t> Data;  // the column's bytes in the Native form
};

// A block with block info (is_overflows 0, bucket_num -1), the columns and rows given.
std::vector<uint8_t> GoldenBlock(uint64_t rows, const std::vector<TGoldenColumn>& columns);

// Little-endian bytes of a value.
template <class T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
  std::vector<uint8_t> out;
  for (const T v : values) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
  }
  return out;
}
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

// Decodes the bytes as the server would send them to a client of ClientRevision.
TBlock DecodeBlock(const std::vector<uint8_t>& bytes);

inline ClickHouseColumn Handle(const TBlock& block, size_t index) {
  return reinterpret_cast<ClickHouseColumn>(
      static_cast<TBridgeObject*>(block.Column(index).Column.get()));
}

// A column made through the C interface (fails the test when it cannot be made).
ClickHouseColumn MakeColumn(int32_t code, bool nullable = false, bool low_cardinality = false,
                            int64_t p1 = 0, int64_t p2 = 0);

}  // namespace qz::chbridge::testing
