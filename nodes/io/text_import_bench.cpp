// The text import's plain path on the peer kit's G1 CSV (BENCH_G1_CSV, else
// ~/.cache/tavrelo-bench/data/G1_1e6_1e2_0_0.csv; skipped without it): the code-page reader's
// lines alone, and the rows split into fields and converted to the G1 column types (strings,
// integers, the real v3) as the import's row step does, into columnar vectors. Bytes per second
// of the file. The chunked road's parse on one thread: the G1 and W1 files (BENCH_W1_CSV, else
// W1_1e5_mixed.csv beside the G1 one) cut into 2 MiB chunks at row starts, each chunk's rows
// converted into a table's rows (their texts interned as the run interns them), the table
// itself not filled.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "data/table/cached_data_set.h"
#include "nodes/io/io_module.h"
#include "nodes/io/text_chunks.h"
#include "nodes/io/text_import_engine.h"
#include "nodes/io/text_parse.h"
#include "nodes/io/text_stream.h"

namespace qz {
namespace {

std::string G1File() {
  if (const char* f = std::getenv("BENCH_G1_CSV")) return f;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/tavrelo-bench/data/G1_1e6_1e2_0_0.csv";
}

std::string W1File() {
  if (const char* f = std::getenv("BENCH_W1_CSV")) return f;
  return std::filesystem::path(G1File()).parent_path() / "W1_1e5_mixed.csv";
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

// The rows of the file's chunks on this thread, as a run of the engine (its column types
// suggested, the kit's settings) converts them into the rows of a table.
void ChunkParse(benchmark::State& state, const std::string& file) {
  Init();
  if (!std::filesystem::exists(file)) {
    state.SkipWithError("no file");
    return;
  }
  std::string data;
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    data = ss.str();
  }
  Ref<TQZImportTextFileEngineVendor> vendor = Make<TQZImportTextFileEngineVendor>();
  Ref<TQZImportTextFile> engine =
      Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
          static_cast<IQZImportTextFileEngineVendor*>(vendor.get())));
  engine->set_FileName(file);
  engine->set_CodePage(65001);
  engine->set_DelimiterChar(',');
  engine->set_TextQualifier('"');
  engine->set_DecimalSeparator('.');
  engine->set_DateFormat("yyyy/MM/dd");
  engine->set_DateSeparator('-');
  engine->set_ValueNull("");
  engine->set_ValueTrue("true");
  engine->set_ValueFalse("false");
  engine->SuggestFormat({});
  const TQZTextFormat format = engine->PrepareFormat();
  std::vector<int32_t> columns;
  std::vector<TQZDataType> types;
  std::vector<std::string> captions;
  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  for (int32_t i = 0; i < engine->ColumnDefs()->GetCount(); ++i) {
    TQZTextFileColumnDef* source = engine->ColumnDefs()->Def(i);
    auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
    def->set_Name(source->Name());
    def->set_DataType(source->DataType());
    columns.push_back(i);
    types.push_back(source->DataType());
    captions.push_back(source->Name());
  }
  Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  Ref<IQZDataSource> source(static_cast<TQZCustomDataSource*>(table.get()));
  Ref<IQZNativeDataSet> native = Ref<IUnknown>(source).As<IQZNativeDataSet>();
  native->AppendRawRows(TQZConstByteSpan(), std::span<const int64_t>());
  TQZRowBatch probe;
  native->ReadRawRowsApart(TQZConstByteSpan(), std::span<const int64_t>(), probe);
  TQZTextChunkSetup setup;
  setup.Format = &format;
  setup.Columns = &columns;
  setup.Types = &types;
  setup.Captions = &captions;
  setup.RowLayout = probe.Layout;
  // The chunks: the title line passed over, cuts behind the first line break past every 2 MiB.
  std::vector<size_t> cuts{data.find('\n') + 1};
  while (cuts.back() < data.size()) {
    const size_t at = std::min(cuts.back() + (size_t{2} << 20), data.size());
    const size_t br = data.find('\n', at);
    cuts.push_back(br == std::string::npos ? data.size() : br + 1);
  }
  TQZTextChunkRows rows;
  int64_t count = 0;
  for (auto _ : state) {
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      rows.Text.assign(data, cuts[k], cuts[k + 1] - cuts[k]);
      rows.Begin = 0;
      rows.Limit = std::string::npos;
      rows.Size = std::string::npos;
      rows.AtEnd = true;
      rows.Events.clear();
      ParseTextChunk(setup, rows);
      count += rows.RowCount;
      state.PauseTiming();
      rows.Batch.Free();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  brackets->EndOperation(cookie);
  table->Close();
}

void BM_TextChunkParseG1(benchmark::State& state) { ChunkParse(state, G1File()); }
void BM_TextChunkParseW1(benchmark::State& state) { ChunkParse(state, W1File()); }

BENCHMARK(BM_TextChunkParseG1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TextChunkParseW1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TextReaderLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextImportRowsPlain)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qz
