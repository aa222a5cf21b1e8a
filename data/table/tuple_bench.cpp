// Row storage: filling and scanning tuples (Integer, Float, String, Boolean) in a linear heap,
// strings of 1000 categories interned by the string cache (arg 1) or stored one per cell (arg 0),
// against rows of Variants. Sizes 10^3..10^6 rows; counter "bytes/row" is the heap's blocks plus
// the row array per row (strings not included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "data/table/string_cache.h"
#include "data/table/tuple.h"

namespace {

using namespace qz;

// Built once, on the first call, and shared by every benchmark afterwards. The 1000 texts are all
// different, since i * 7919 differs for each i; the largest number, 999 * 7919 = 7911081, fits an
// int.
const std::vector<std::string>& Categories() {
  static const std::vector<std::string> c = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 1000; ++i) v.push_back("category-" + std::to_string(i * 7919));
    return v;
  }();
  return c;
}

// A million indexes into Categories, each 0 to 999. The fixed seed gives every benchmark the same
// sequence, so cached, uncached and Variant rows hold the same texts. Users index it by row number
// without a bounds check, so no benchmark may ask for more than 1000000 rows.
const std::vector<int>& Picks() {
  static const std::vector<int> p = [] {
    std::vector<int> v(1'000'000);
    std::mt19937 rng(1);
    for (auto& x : v) x = static_cast<int>(rng() % 1000);
    return v;
  }();
  return p;
}

// Fill and BM_TupleScan address the columns by their position here (0 Integer, 1 Float, 2 String,
// 3 Boolean), so reordering the types means changing both.
constexpr TQZDataType kTypes[] = {dtInteger, dtFloat, dtString, dtBoolean};

struct Table {
  // Must stay declared before Meta, which is given its address. The destructor body runs before
  // either member is destroyed, so the rows are freed while layout and heap still exist.
  TQZLinearHeap Heap;
  TQZTupleMetaData Meta{std::span<const TQZDataType>(kTypes), nullptr, &Heap};
  std::vector<uint8_t*> Rows;
  ~Table() {
    HeapScope(&Heap, [&] {
      for (auto& r : Rows) Meta.FreeTuple(r, &Heap);
    });
  }
};

void Fill(Table& t, int64_t n, bool cache) {
  // The cache lives only for this call, while the rows outlive it: the interned texts survive
  // through the counted references held in the String slots.
  TQZStringCache strings(1 << 21);
  const auto& cats = Categories();
  const auto& picks = Picks();
  t.Rows.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    uint8_t* r = nullptr;
    t.Meta.AllocTuple(r, &t.Heap);
    t.Meta.SetAsInteger(r, 0, i);
    t.Meta.SetAsFloat(r, 1, static_cast<double>(i) * 0.5);
    const std::string& s = cats[static_cast<size_t>(picks[static_cast<size_t>(i)])];
    if (cache)
      t.Meta.SetAsStringRef(r, 2, strings.Intern(std::string_view(s)));
    else
      t.Meta.SetAsString(r, 2, s);
    // Every third row sets nothing here and relies on a new tuple starting with its columns null.
    // Rows 0 to 5 give null, false, true, null, true, false.
    if (i % 3 != 0) t.Meta.SetAsBoolean(r, 3, i % 2 == 0);
    t.Rows.push_back(r);
  }
}

void BM_TupleFill(benchmark::State& state) {
  InitializeModules();
  const int64_t n = state.range(0);
  double bytes = 0;
  for (auto _ : state) {
    // Declared inside the loop, so the time covers freeing the rows as well as making them.
    Table t;
    Fill(t, n, state.range(1) != 0);
    // The 8.0 is the row pointer in Rows; the figure kept is that of the last iteration.
    bytes = static_cast<double>(t.Heap.ReservedBytes()) + 8.0 * static_cast<double>(n);
    benchmark::DoNotOptimize(t.Rows.data());
  }
  state.counters["bytes/row"] = bytes / static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_TupleScan(benchmark::State& state) {
  InitializeModules();
  const int64_t n = state.range(0);
  Table t;
  // Filled once outside the loop, so only reading is timed.
  Fill(t, n, true);
  for (auto _ : state) {
    double sum = 0;
    int64_t nulls = 0, chars = 0;
    for (const uint8_t* r : t.Rows) {
      double v;
      // v is set only when the call answers true, so a null must not reach the sum.
      if (t.Meta.TryGetAsFloat(r, 1, v)) sum += v;
      bool b;
      if (!t.Meta.TryGetAsBoolean(r, 3, b)) ++nulls;
      chars += static_cast<int64_t>(t.Meta.GetStringView(r, 2).size());
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(nulls);
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same rows as vectors of Variants.
void BM_VariantRowsFill(benchmark::State& state) {
  InitializeModules();
  const int64_t n = state.range(0);
  const auto& cats = Categories();
  const auto& picks = Picks();
  for (auto _ : state) {
    std::vector<std::vector<Variant>> rows;
    rows.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      std::vector<Variant> r(4);
      r[0] = Variant(i);
      r[1] = Variant(static_cast<double>(i) * 0.5);
      r[2] = Variant(cats[static_cast<size_t>(picks[static_cast<size_t>(i)])]);
      // Same null pattern as Fill, to keep the two row forms comparable.
      r[3] = i % 3 != 0 ? Variant(i % 2 == 0) : Variant::Null();
      rows.push_back(std::move(r));
    }
    benchmark::DoNotOptimize(rows.data());
  }
  // Computed from sizes, not measured, so it is the same for every row count and leaves out the
  // string texts.
  state.counters["bytes/row"] = static_cast<double>(4 * sizeof(Variant) + 24);
  state.SetItemsProcessed(state.iterations() * n);
}

// Interning 10^6 strings: arg 0 the number of distinct values (1000 categories or all
// distinct, the hostile case), arg 1 MaxSize (2^21 stays exact; 2^10 turns lossy).
void BM_StringCacheIntern(benchmark::State& state) {
  InitializeModules();
  const bool distinct = state.range(0) != 0;
  std::vector<std::string> keys;
  keys.reserve(1'000'000);
  const auto& cats = Categories();
  const auto& picks = Picks();
  for (int i = 0; i < 1'000'000; ++i)
    keys.push_back(distinct ? "value-" + std::to_string(i)
                            : cats[static_cast<size_t>(picks[static_cast<size_t>(i)])]);
  for (auto _ : state) {
    // A new cache for each iteration, so each starts with no text interned; the keys are made
    // beforehand and their construction is not timed.
    TQZStringCache cache(state.range(1));
    int64_t shared = 0;
    for (const std::string& k : keys) shared += cache.Intern(std::string_view(k)).RefCount() > 2;
    benchmark::DoNotOptimize(shared);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}

// Eight runs: each row count without the cache, then with it. The count arrives as range(0), the
// cache flag as range(1).
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1'000, 10'000, 100'000, 1'000'000})
    for (int64_t cache : {0, 1}) b->Args({n, cache});
}

BENCHMARK(BM_TupleFill)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TupleScan)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringCacheIntern)
    ->Args({0, 1 << 21})
    ->Args({1, 1 << 21})
    ->Args({0, 1 << 10})
    ->Args({1, 1 << 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariantRowsFill)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
