// The table view's pages on the server: GetDataRange of 100 rows x 20 columns from a table of
// computed cells (the program's test rows), at the first, middle and last window, from 1e6 to
// 1e8 rows; and from a view whose mapping reverses or shuffles the rows (a sorted view's road;
// shuffled rows are the order of random keys, every page's rows far apart). The
// p50 and p99 of the repetitions are reported beside the mean.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "desktop/testing/test_rows_table.h"
#include "views/export/export_stream.h"
#include "views/table/browse_export.h"
#include "views/table/browse_sorting.h"
#include "views/table/browse_view.h"
#include "views/views_module.h"

namespace qz {
namespace {

struct Fixture {
  Owned<desktop::testing::TTestRowsTable> Table;
  TQZBrowseViewDataSource* View = nullptr;
  // mapping: 0 none, 1 the rows reversed, 2 the rows shuffled (a sort's order of random keys).
  explicit Fixture(int64_t rows, int64_t mapping) {
    RegisterViewsModule();
    Table = NewOwned<desktop::testing::TTestRowsTable>(rows, 42);
    Table->UpdateConfigState(false);
    Table->Open();
    View = New<TQZBrowseViewDataSource>();
    Ref<TQZBaseIntCachedArray> order;
    if (mapping != 0) {
      NewBaseIntArray(order);
      order->set_Count(rows);
      for (int64_t r = 0; r < rows; ++r) (*order)[r] = rows - 1 - r;
      if (mapping == 2) {
        std::mt19937_64 rng(7);
        for (int64_t r = rows - 1; r > 0; --r)
          std::swap((*order)[r],
                    (*order)[static_cast<int64_t>(rng() % static_cast<uint64_t>(r + 1))]);
      }
    }
    TQZCustomDataSource* table = Table.get();
    View->Publish(table, order);
  }
  ~Fixture() { View->Free(); }
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void PageOfCells(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const int64_t window = state.range(1);  // 0 first, 1 middle, 2 last
  static std::unique_ptr<Fixture> fixture;
  static int64_t fixtureRows = -1;
  static int64_t fixtureMapping = -1;
  const int64_t mapping = state.range(2);
  if (fixtureRows != rows || fixtureMapping != mapping) {
    fixture.reset();
    fixture = std::make_unique<Fixture>(rows, mapping);
    fixtureRows = rows;
    fixtureMapping = mapping;
  }
  std::vector<int32_t> columns;
  for (int32_t c = 0; c < 20; ++c) columns.push_back(c % 5);
  const int64_t first = window == 0 ? 0 : window == 1 ? rows / 2 : rows - 100;
  for (auto _ : state) {
    auto page = fixture->View->GetDataRange(columns, first, first + 99);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["cells"] = 2000;
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t rows : {1'000'000LL, 10'000'000LL, 100'000'000LL})
    for (int64_t window : {0, 1, 2}) b->Args({rows, window, 0});
  for (int64_t mapping : {1, 2})
    for (int64_t window : {0, 1, 2}) b->Args({10'000'000LL, window, mapping});
}

BENCHMARK(PageOfCells)
    ->Apply(Args)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return Percentile(v, 0.50); })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return Percentile(v, 0.99); })
    ->ReportAggregatesOnly(true);

// The view's sort run (what PrepareViewData runs with a sort key) over the Float column of
// 10,000,000 test rows (random doubles in [0, 1)), ascending, by bytes: with the default
// buffer (0) and with the whole buffer (1).
void SortedView(benchmark::State& state) {
  RegisterViewsModule();
  Owned<desktop::testing::TTestRowsTable> table =
      NewOwned<desktop::testing::TTestRowsTable>(state.range(0), 42);
  table->UpdateConfigState(false);
  table->Open();
  TQZBrowseViewSortingEngine* sorting = New<TQZBrowseViewSortingEngine>();
  sorting->Columns()->AddSortItem()->SetName("Float");
  sorting->SetEnabled(true);
  sorting->SetLocaleAware(false);
  if (state.range(1)) sorting->SetBufferingType(sbtWhole);
  TQZCustomDataSource* source = table.get();
  for (auto _ : state) {
    Ref<TQZBaseIntCachedArray> rows;
    sorting->Sort(source, nullptr, nullptr, nullptr, rows);
    benchmark::DoNotOptimize(rows.get());
  }
  sorting->Free();
}
BENCHMARK(SortedView)
    ->Args({10'000'000, 0})
    ->Args({10'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void ExportGridToHTML(benchmark::State& state) {
  const double before = PeakResidentMiB();
  Fixture fixture(state.range(0), 0);
  fixture.View->ViewColumns()->AssignFromColumnInfos(fixture.Table->get_ColumnDefs().get());
  Ref<TQZBrowseViewOptions> options = Make<TQZBrowseViewOptions>(nullptr);
  options->set_ShowRowNo(false);
  std::vector<uint8_t> piece(65536);
  int64_t bytes = 0;
  for (auto _ : state) {
    auto builder =
        Make<TQZBrowseViewHTMLTableBuilder>(gefHTML, fixture.View, fixture.View->ViewColumns(),
                                            options.get(), TQZSharedLocaleSettingsRef());
    auto stream =
        Make<TQZGenerateOnDemandSynchronizedStream>(Ref<TQZSequentialDataBuilder>(builder.get()));
    bytes = 0;
    double progress = 0;
    int32_t n = 0;
    while (stream->ReadEx(progress, n, TQZByteSpan(piece.data(), piece.size()), -1)) bytes += n;
    bytes += n;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_MiB"] = PeakResidentMiB();
  state.counters["peak_growth_MiB"] = PeakResidentMiB() - before;
}
BENCHMARK(ExportGridToHTML)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qz
