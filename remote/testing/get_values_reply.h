// The benchmarks' GetValues reply of a cached data source: 100 rows of 10 columns (two each of
// Boolean, DateTime, Float and Integer, one String, one Variant) as seven arrays of arrays
// (null flags, then the values of each column kind), written into a message buffer by the
// codec and read back. The codec benchmark and the Protocol Buffers comparison share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remote/message_factory.h"

namespace qz::testing {

inline constexpr int kGetValuesRows = 100;
inline constexpr int kGetValuesColumns = 10;
// The reply's static part: the reply header, then one slot per array.
inline constexpr int32_t kGetValuesStaticSize = 20 + 28;

enum TColumnKind { ckBoolean, ckDateTime, ckFloat, ckInteger, ckString, ckVariant };
inline constexpr TColumnKind kGetValuesKinds[kGetValuesColumns] = {
    ckBoolean, ckBoolean, ckDateTime, ckDateTime, ckFloat,
    ckFloat,   ckInteger, ckInteger,  ckString,   ckVariant};

struct TGetValuesBlock {
  std::vector<std::vector<bool>> Nulls;
  std::vector<std::vector<bool>> Booleans;
  std::vector<std::vector<double>> Dates, Floats;
  std::vector<std::vector<int64_t>> Integers;
  std::vector<std::vector<std::string>> Strings;
  std::vector<std::vector<Variant>> Variants;
};

inline TGetValuesBlock MakeGetValuesBlock() {
  constexpr int kRows = kGetValuesRows;
  TGetValuesBlock b;
  for (TColumnKind k : kGetValuesKinds) {
    b.Nulls.emplace_back(kRows);
    for (int r = 0; r < kRows; ++r) b.Nulls.back()[r] = r % 17 == 0;
    switch (k) {
      case ckBoolean:
        b.Booleans.emplace_back(kRows);
        for (int r = 0; r < kRows; ++r) b.Booleans.back()[r] = r % 3 == 0;
        break;
      case ckDateTime:
        b.Dates.emplace_back(kRows);
        for (int r = 0; r < kRows; ++r) b.Dates.back()[r] = 45000.5 + r;
        break;
      case ckFloat:
        b.Floats.emplace_back(kRows);
        for (int r = 0; r < kRows; ++r) b.Floats.back()[r] = r * 1.25;
        break;
      case ckInteger:
        b.Integers.emplace_back(kRows);
        for (int r = 0; r < kRows; ++r) b.Integers.back()[r] = r * 1000003LL;
        break;
      case ckString:
        b.Strings.emplace_back(kRows);
        for (int r = 0; r < kRows; ++r) b.Strings.back()[r] = "Customer " + std::to_string(r);
        break;
      case ckVariant:
        b.Variants.emplace_back(kRows);
        for (int r = 0; r < kRows; ++r)
          b.Variants.back()[r] = r % 2 ? Variant(r * 0.5) : Variant(static_cast<int32_t>(r));
        break;
    }
  }
  return b;
}

template <class T, class F>
void WriteGetValuesArrays(TQZMessageDynamicData& m, int32_t slot,
                          const std::vector<std::vector<T>>& a, F write) {
  m.SetSlot(slot, m.WriteCount(static_cast<int64_t>(a.size())));
  for (const auto& inner : a) {
    m.WriteCount(static_cast<int64_t>(inner.size()));
    for (const auto& v : inner) write(v);
  }
}

inline void WriteGetValuesReply(TQZMessageDynamicData& m, const TGetValuesBlock& b) {
  m.set_StaticDataSize(kGetValuesStaticSize);
  m.WriteReplyHeader(mtResponse, 0, 1, 7);
  WriteGetValuesArrays(m, 20, b.Nulls, [&](bool v) { m.Write<uint8_t>(v); });
  WriteGetValuesArrays(m, 24, b.Booleans, [&](bool v) { m.Write<uint8_t>(v); });
  WriteGetValuesArrays(m, 28, b.Dates, [&](double v) { m.Write(v); });
  WriteGetValuesArrays(m, 32, b.Floats, [&](double v) { m.Write(v); });
  WriteGetValuesArrays(m, 36, b.Integers, [&](int64_t v) { m.Write(v); });
  WriteGetValuesArrays(m, 40, b.Strings, [&](const std::string& v) { m.WriteString(v); });
  WriteGetValuesArrays(m, 44, b.Variants, [&](const Variant& v) { m.WriteVariant(v); });
}

template <class T, class F>
void ReadGetValuesArrays(const TQZMessageDynamicData& m, int32_t slot, int32_t minSize,
                         std::vector<std::vector<T>>& a, F read) {
  int32_t pos = m.GetSlot<int32_t>(slot), n;
  pos = m.ReadCount(pos, 4, n);
  a.resize(static_cast<size_t>(n));
  for (auto& inner : a) {
    int32_t k;
    pos = m.ReadCount(pos, minSize, k);
    inner.resize(static_cast<size_t>(k));
    for (int32_t i = 0; i < k; ++i) pos = read(pos, inner, i);
  }
}

// Reads a received reply (its StaticDataSize set) into b; b's vectors keep their room.
inline void ReadGetValuesReply(const TQZMessageDynamicData& m, TGetValuesBlock& b) {
  auto boolean = [&](int32_t pos, std::vector<bool>& v, int32_t i) {
    uint8_t x;
    pos = m.Read(pos, x);
    v[i] = x != 0;
    return pos;
  };
  auto fixed = [&](int32_t pos, auto& v, int32_t i) { return m.Read(pos, v[i]); };
  ReadGetValuesArrays(m, 20, 1, b.Nulls, boolean);
  ReadGetValuesArrays(m, 24, 1, b.Booleans, boolean);
  ReadGetValuesArrays(m, 28, 8, b.Dates, fixed);
  ReadGetValuesArrays(m, 32, 8, b.Floats, fixed);
  ReadGetValuesArrays(m, 36, 8, b.Integers, fixed);
  ReadGetValuesArrays(
      m, 40, 4, b.Strings,
      [&](int32_t pos, std::vector<std::string>& v, int32_t i) { return m.ReadString(pos, v[i]); });
  ReadGetValuesArrays(m, 44, 10, b.Variants, [&](int32_t pos, std::vector<Variant>& v, int32_t i) {
    return m.ReadVariant(pos, v[i]);
  });
}

}  // namespace qz::testing
