// The text import's plain path on the peer kit's G1 CSV (BENCH_G1_CSV, else
// ~/.cache/tavrelo-bench/data/G1_1e6_1e2_0_0.csv; skipped without it): the code-page reader's
// lines alone, and the rows split into fields and converted to the G1 column types (strings,
// integers, the real v3) as the import's row step does, into columnar vectors. Bytes per second
// of the file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "nodes/io/io_module.h"
#include "nodes/io/text_parse.h"
#include "nodes/io/text_stream.h"

namespace qz {
namespace {

std::string G1File() {
  if (const char* f = std::getenv("BENCH_G1_CSV")) return f;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/tavrelo-bench/data/G1_1e6_1e2_0_0.csv";
}

bool Init() {
  static const bool done = [] {
    InitializeModules();
    RegisterNodesIoModule();
    return true;
  }();
  return done;
}

void BM_TextReaderLines(benchmark::State& state) {
  Init();
  const std::string file = G1File();
  if (!std::filesystem::exists(file)) {
    state.SkipWithError("no G1 file");
    return;
  }
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file));
  std::string line;
  for (auto _ : state) {
    auto* stream = new TQZFileStream(file, TQZFileStreamMode::OpenRead);
    TQZTextStreamReader reader(stream, 65001, true, 1 << 20, true);
    int64_t lines = 0;
    while (!reader.Eof()) {
      reader.ReadLine(line);
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_TextImportRowsPlain(benchmark::State& state) {
  Init();
  const std::string file = G1File();
  if (!std::filesystem::exists(file)) {
    state.SkipWithError("no G1 file");
    return;
  }
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file));
  TQZTextFormat format;
  format.Delimiter = ',';
  const TQZDataType types[] = {dtString,  dtString,  dtString,  dtInteger, dtInteger,
                               dtInteger, dtInteger, dtInteger, dtFloat};
  std::string line, field;
  for (auto _ : state) {
    std::vector<std::vector<Variant>> columns(9);
    auto* stream = new TQZFileStream(file, TQZFileStreamMode::OpenRead);
    TQZTextStreamReader reader(stream, 65001, true, 1 << 20, true);
    reader.ReadLine(line);  // the title
    while (!reader.Eof()) {
      reader.ReadLine(line);
      TQZLineParser parser(line);
      bool qualified = false;
      for (int c = 0; c < 9; ++c) {
        NextField(format, parser, false, qualified, field);
        bool failed = false;
        columns[c].push_back(ConvertFieldValue(format, types[c], field, qualified, failed));
      }
    }
    benchmark::DoNotOptimize(columns.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_TextReaderLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextImportRowsPlain)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qz
