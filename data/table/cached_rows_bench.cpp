// The materialised table's row store: filling rows (Integer, Float, String) one by one through
// TQZCachedRows and scanning the Float column by reader, per row and in batches. Sizes
// 10^3..10^6 rows. String patterns (arg 1): 0 = 100 values in random order, 1 = every value
// distinct (hostile for the cache: it turns lossy), 2 = runs of equal values (previous-row
// sharing). Arg 2: string cache on (1) or off (0). Counter "bytes/row": heap blocks plus the
// row array per row (strings not included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/values/batch_read.h"
#include "data/table/cached_rows.h"

namespace {

using namespace qz;

constexpr TQZDataType kTypes[] = {dtInteger, dtFloat, dtString};

// Strings of one pattern for n rows, as counted strings (what a loader hands over).
std::vector<TQZStringRef> Strings(int64_t n, int pattern) {
  std::vector<TQZStringRef> dictionary;
  for (int i = 0; i < 100; ++i) dictionary.emplace_back("value-" + std::to_string(i * 7919));
  std::vector<TQZStringRef> out;
  out.reserve(static_cast<size_t>(n));
  std::mt19937 rng(1);
  for (int64_t i = 0; i < n; ++i) {
    if (pattern == 0)
      out.push_back(dictionary[rng() % 100]);
    else if (pattern == 1)
      out.emplace_back("distinct-" + std::to_string(i));
    else
      out.push_back(dictionary[(i / 16) % 100]);
  }
  return out;
}

void Fill(TQZCachedRows& t, const std::vector<TQZStringRef>& strings, bool cache) {
  t.SetColumns(kTypes, nullptr);
  t.SetCacheStrings(cache);
  const auto n = static_cast<int64_t>(strings.size());
  for (int64_t i = 0; i < n; ++i) {
    t.BeginRow();
    t.WriteInteger(0, i);
    t.WriteFloat(1, static_cast<double>(i) * 0.5);
    t.WriteString(2, strings[static_cast<size_t>(i)]);
    t.WriteRow();
  }
  t.Finish();
}

void BM_CachedRowsFill(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto strings = Strings(n, static_cast<int>(state.range(1)));
  const bool cache = state.range(2) != 0;
  TQZCachedRows t;
  double bytes = 0;
  for (auto _ : state) {
    Fill(t, strings, cache);
    bytes = static_cast<double>(t.Heap()->ReservedBytes() + t.RowCapacity() * 8);
    state.PauseTiming();
    t.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["bytes/row"] = bytes / static_cast<double>(n);
}
BENCHMARK(BM_CachedRowsFill)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Arg 1: 0 = one call per row, 1 = batches of 4096 rows.
void BM_CachedRowsScan(benchmark::State& state) {
  const int64_t n = state.range(0);
  TQZCachedRows t;
  Fill(t, Strings(n, 0), true);
  Ref<IQZValuesReader> reader = t.CreateColumnReader(1);
  const bool batch = state.range(1) != 0;
  std::vector<double> block(4096);
  for (auto _ : state) {
    double sum = 0;
    if (batch) {
      for (int64_t start = 0; start < n; start += 4096) {
        const auto k = static_cast<size_t>(std::min<int64_t>(4096, n - start));
        ReadFloatBatch(*reader, start, std::span(block.data(), k));
        for (size_t i = 0; i < k; ++i) sum += block[i];
      }
    } else {
      double v;
      for (int64_t i = 0; i < n; ++i)
        if (reader->GetValueAsFloat(i, v)) sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CachedRowsScan)->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}});

}  // namespace
