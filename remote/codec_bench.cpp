// The codec on the reply of a cached data source's GetValues: 100 rows of 10 columns (two
// each of Boolean, DateTime, Float and Integer, one String, one Variant), as seven arrays of
// arrays, written into a pooled buffer and read back. Reports bytes per second and the heap
// allocations per reply (counted by this program's operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "remote/message_factory.h"

namespace {
std::atomic<int64_t> gAllocations{0};
}  // namespace

// The replacements stay out of line: inlined, GCC pairs the built-in new or delete with malloc
// or free and warns of a mismatch.
[[gnu::noinline]] void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace qz {
namespace {

constexpr int kRows = 100;
enum TColumnKind { ckBoolean, ckDateTime, ckFloat, ckInteger, ckString, ckVariant };
constexpr TColumnKind kColumns[10] = {ckBoolean, ckBoolean, ckDateTime, ckDateTime, ckFloat,
                                      ckFloat,   ckInteger, ckInteger,  ckString,   ckVariant};

struct TBlock {
  std::vector<std::vector<bool>> Nulls;
  std::vector<std::vector<bool>> Booleans;
  std::vector<std::vector<double>> Dates, Floats;
  std::vector<std::vector<int64_t>> Integers;
  std::vector<std::vector<std::string>> Strings;
  std::vector<std::vector<Variant>> Variants;
};

TBlock MakeBlock() {
  TBlock b;
  for (TColumnKind k : kColumns) {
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
void WriteArrays(TQZMessageDynamicData& m, int32_t slot, const std::vector<std::vector<T>>& a,
                 F write) {
  m.SetSlot(slot, m.WriteCount(static_cast<int64_t>(a.size())));
  for (const auto& inner : a) {
    m.WriteCount(static_cast<int64_t>(inner.size()));
    for (const auto& v : inner) write(v);
  }
}

void WriteReply(TQZMessageDynamicData& m, const TBlock& b) {
  m.set_StaticDataSize(20 + 28);
  m.WriteReplyHeader(mtResponse, 0, 1, 7);
  WriteArrays(m, 20, b.Nulls, [&](bool v) { m.Write<uint8_t>(v); });
  WriteArrays(m, 24, b.Booleans, [&](bool v) { m.Write<uint8_t>(v); });
  WriteArrays(m, 28, b.Dates, [&](double v) { m.Write(v); });
  WriteArrays(m, 32, b.Floats, [&](double v) { m.Write(v); });
  WriteArrays(m, 36, b.Integers, [&](int64_t v) { m.Write(v); });
  WriteArrays(m, 40, b.Strings, [&](const std::string& v) { m.WriteString(v); });
  WriteArrays(m, 44, b.Variants, [&](const Variant& v) { m.WriteVariant(v); });
}

template <class T, class F>
void ReadArrays(const TQZMessageDynamicData& m, int32_t slot, int32_t minSize,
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

void ReadReply(const TQZMessageDynamicData& m, TBlock& b) {
  auto boolean = [&](int32_t pos, std::vector<bool>& v, int32_t i) {
    uint8_t x;
    pos = m.Read(pos, x);
    v[i] = x != 0;
    return pos;
  };
  auto fixed = [&](int32_t pos, auto& v, int32_t i) { return m.Read(pos, v[i]); };
  ReadArrays(m, 20, 1, b.Nulls, boolean);
  ReadArrays(m, 24, 1, b.Booleans, boolean);
  ReadArrays(m, 28, 8, b.Dates, fixed);
  ReadArrays(m, 32, 8, b.Floats, fixed);
  ReadArrays(m, 36, 8, b.Integers, fixed);
  ReadArrays(m, 40, 4, b.Strings, [&](int32_t pos, std::vector<std::string>& v, int32_t i) {
    return m.ReadString(pos, v[i]);
  });
  ReadArrays(m, 44, 10, b.Variants, [&](int32_t pos, std::vector<Variant>& v, int32_t i) {
    return m.ReadVariant(pos, v[i]);
  });
}

void BM_GetValuesReplyWrite(benchmark::State& state) {
  Ref<TQZBinaryMessage> factory = Make<TQZBinaryMessage>();
  const TBlock block = MakeBlock();
  int64_t bytes = 0;
  const int64_t before = gAllocations.load();
  for (auto _ : state) {
    Ref<TQZMessageDynamicData> m = factory->GetMessageData();
    WriteReply(*m, block);
    bytes += m->DataSize();
    benchmark::DoNotOptimize(m->Data());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/reply"] = benchmark::Counter(
      static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetValuesReplyWrite);

void BM_GetValuesReplyRead(benchmark::State& state) {
  Ref<TQZMessageDynamicData> reply = NewMessageData();
  WriteReply(*reply, MakeBlock());
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->AssignReceived(reply->Data(), reply->DataSize());
  m->set_StaticDataSize(48);
  TBlock block;
  ReadReply(*m, block);  // warm: the vectors keep their room
  const int64_t before = gAllocations.load();
  for (auto _ : state) {
    ReadReply(*m, block);
    benchmark::DoNotOptimize(block.Strings.data());
  }
  state.SetBytesProcessed(state.iterations() * m->DataSize());
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/reply"] = benchmark::Counter(
      static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetValuesReplyRead);

}  // namespace
}  // namespace qz
