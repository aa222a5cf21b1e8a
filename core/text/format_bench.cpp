// Format against snprintf on the same machine: a typical error message, and reals in the
// general and fixed forms (the exact-tie path included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/text/format.h"

namespace qz {
namespace {

// Times Format against snprintf in Google Benchmark loops that end with a std::string, so both
// sides pay for building one. The message and general-form loops come in pairs with the same
// starting values; BM_FormatFixedTie runs alone.
void BM_FormatMessage(benchmark::State& state) {
  const std::string name = "Confidence interval";
  for (auto _ : state) {
    std::string s =
        Format("Value %g of \"%s\" parameter is out of range [%d; %d]", {250.0, name, 0, 100});
    benchmark::DoNotOptimize(s);
  }
}

void BM_SnprintfMessage(benchmark::State& state) {
  const std::string name = "Confidence interval";
  for (auto _ : state) {
    char buf[128];
    const int n =
        std::snprintf(buf, sizeof buf, "Value %.15g of \"%s\" parameter is out of range [%d; %d]",
                      250.0, name.c_str(), 0, 100);
    // n is the length without the terminator. The text has 69 characters, so it fits the 128-byte
    // buffer and n stays within it.
    std::string s(buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(s);
  }
}

void BM_FormatGeneral(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    std::string s = Format("%g", {v});
    benchmark::DoNotOptimize(s);
    // Stepping the value gives each pass another number to convert; the snprintf loop takes the
    // same steps.
    v += 1.37;
  }
}

void BM_SnprintfGeneral(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s(buf, static_cast<size_t>(n));
    benchmark::DoNotOptimize(s);
    v += 1.37;
  }
}

void BM_FormatFixedTie(benchmark::State& state) {
  for (auto _ : state) {
    // 0.125 is exact in binary, so two decimals is a true tie.
    std::string s = Format("%.2f", {0.125});
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_FormatMessage);
BENCHMARK(BM_SnprintfMessage);
BENCHMARK(BM_FormatGeneral);
BENCHMARK(BM_SnprintfGeneral);
BENCHMARK(BM_FormatFixedTie);

}  // namespace
}  // namespace qz
