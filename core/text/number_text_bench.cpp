// Number texts against std::to_chars / std::from_chars on the same machine, over growing
// batches of values: random doubles of every magnitude, and exact decimal ties (x/8), the
// hostile case for ties-away-from-zero rounding. Each reference builds a std::string too.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "core/text/number_text.h"

namespace qz {
namespace {

// The values index the two-element caches in Values and Texts and travel as a benchmark's second
// argument, so they must stay 0 and 1 unless the arrays grow with them.
enum TInput { kRandom = 0, kTies = 1 };

// Keeps one list for each kind and refills it from the fixed seed when a larger count is asked
// for, so a size starts with the same numbers as the smaller ones. The list may hold more than
// count values after an earlier, larger call; callers index the first count. A refill changes the
// contents behind a reference handed out before.
const std::vector<double>& Values(int64_t count, int64_t kind) {
  static std::vector<double> cache[2];
  std::vector<double>& v = cache[kind];
  if (static_cast<int64_t>(v.size()) < count) {
    std::mt19937_64 rng(20261218);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::uniform_int_distribution<int64_t> whole(0, 1'000'000);
    std::uniform_int_distribution<int> eighth(0, 3);
    v.clear();
    for (int64_t i = 0; i < count; ++i) {
      // Random values run from 1e-12 to just under 1e13 with the sign alternating by index. The
      // ties are exact in binary: a draw of 2 gives (2 * 2 + 1) / 8 = 0.625, which lies halfway
      // between 0.62 and 0.63.
      if (kind == kRandom)
        v.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)) * (i % 2 ? -1 : 1));
      else  // 1/8, 3/8, 5/8, 7/8: a tie at two decimals
        v.push_back(static_cast<double>(whole(rng)) + (2 * eighth(rng) + 1) / 8.0);
    }
  }
  return v;
}

// Writes the numbers of Values in their shortest form, so both parsers read identical texts. These
// never begin with a "+", which std::from_chars would refuse.
const std::vector<std::string>& Texts(int64_t count, int64_t kind) {
  static std::vector<std::string> cache[2];
  std::vector<std::string>& t = cache[kind];
  if (static_cast<int64_t>(t.size()) < count) {
    t.clear();
    for (double d : Values(count, kind)) {
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, d);
      t.emplace_back(buf, r.ptr);
    }
  }
  return t;
}

// Fetches the values before the timed loop, so generating them is not measured. What is measured
// includes building and destroying the returned string.
template <typename F>
void RunOver(benchmark::State& state, F&& f) {
  const int64_t n = state.range(0);
  const std::vector<double>& v = Values(n, state.range(1));
  for (auto _ : state)
    for (int64_t i = 0; i < n; ++i) {
      std::string s = f(v[static_cast<size_t>(i)]);
      // Without this the optimizer could drop a result that nobody reads, and the conversion with
      // it.
      benchmark::DoNotOptimize(s);
    }
  // Counts single values, not batches: 50 iterations over 1000 values are 50000 items, which makes
  // the rates of different batch sizes comparable.
  state.SetItemsProcessed(state.iterations() * n);
}

// A negative precision selects the overload that writes the shortest round-trip digits. The buffer
// has room for the widest fixed text at two decimals: 309 integer digits, sign, point and
// decimals.
std::string ToChars(double d, std::chars_format fmt, int precision) {
  char buf[400];
  const auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, d, fmt)
                               : std::to_chars(buf, buf + sizeof buf, d, fmt, precision);
  return std::string(buf, r.ptr);
}

// Passed explicitly because a nil record would select the run-time default, whose separators could
// change the texts.
const TQZFormatSettings& Invariant() { return PointFormatSettings(); }

void BM_FloatToStr(benchmark::State& state) {
  RunOver(state, [](double d) { return FloatToStr(d, &Invariant()); });
}
void BM_ToCharsShortest(benchmark::State& state) {
  RunOver(state, [](double d) { return ToChars(d, std::chars_format::general, -1); });
}
void BM_FloatToStrGeneral15(benchmark::State& state) {
  RunOver(state, [](double d) { return FloatToStrGeneral(d, 15, &Invariant()); });
}
void BM_ToCharsGeneral15(benchmark::State& state) {
  RunOver(state, [](double d) { return ToChars(d, std::chars_format::general, 15); });
}
void BM_FloatToStrFixed2(benchmark::State& state) {
  RunOver(state, [](double d) { return FloatToStrFixed(d, 2, &Invariant()); });
}
void BM_ToCharsFixed2(benchmark::State& state) {
  RunOver(state, [](double d) { return ToChars(d, std::chars_format::fixed, 2); });
}
// Rounds to two decimals like BM_FloatToStrFixed2, so the gap between the two shows what reading
// the picture costs.
void BM_FormatFloatPicture(benchmark::State& state) {
  RunOver(state, [](double d) { return FormatFloat("0.00", d, &Invariant()); });
}
void BM_FormatF2(benchmark::State& state) {
  RunOver(state, [](double d) { return Format("%.2f", {d}); });
}
void BM_SnprintfF2(benchmark::State& state) {
  RunOver(state, [](double d) {
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.2f", d);
    return std::string(buf, static_cast<size_t>(n));
  });
}
void BM_FormatG(benchmark::State& state) {
  RunOver(state, [](double d) { return Format("%g", {d}); });
}

// Does not use RunOver, since the input is text and no string is built.
void BM_TryStrToFloatInvariant(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<std::string>& t = Texts(n, state.range(1));
  for (auto _ : state)
    for (int64_t i = 0; i < n; ++i) {
      double d = 0;
      benchmark::DoNotOptimize(TryStrToFloatInvariant(t[static_cast<size_t>(i)], d));
      benchmark::DoNotOptimize(d);
    }
  state.SetItemsProcessed(state.iterations() * n);
}
void BM_FromChars(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<std::string>& t = Texts(n, state.range(1));
  for (auto _ : state)
    for (int64_t i = 0; i < n; ++i) {
      const std::string& s = t[static_cast<size_t>(i)];
      double d = 0;
      benchmark::DoNotOptimize(std::from_chars(s.data(), s.data() + s.size(), d));
      benchmark::DoNotOptimize(d);
    }
  state.SetItemsProcessed(state.iterations() * n);
}

// Batch sizes 10^3 .. 10^6; second argument: 0 random values, 1 exact ties.
void Sizes(benchmark::internal::Benchmark* b) {
  // Gives eight runs for a benchmark: four sizes for random values, then four for ties.
  for (int64_t kind : {kRandom, kTies})
    for (int64_t n = 1000; n <= 1'000'000; n *= 10) b->Args({n, kind});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FloatToStr)->Apply(Sizes);
BENCHMARK(BM_ToCharsShortest)->Apply(Sizes);
BENCHMARK(BM_FloatToStrGeneral15)->Apply(Sizes);
BENCHMARK(BM_ToCharsGeneral15)->Apply(Sizes);
BENCHMARK(BM_FloatToStrFixed2)->Apply(Sizes);
BENCHMARK(BM_FormatFloatPicture)->Apply(Sizes);
BENCHMARK(BM_ToCharsFixed2)->Apply(Sizes);
BENCHMARK(BM_FormatF2)->Apply(Sizes);
BENCHMARK(BM_SnprintfF2)->Apply(Sizes);
BENCHMARK(BM_FormatG)->Apply(Sizes);
BENCHMARK(BM_TryStrToFloatInvariant)->Apply(Sizes);
BENCHMARK(BM_FromChars)->Apply(Sizes);

}  // namespace
}  // namespace qz
