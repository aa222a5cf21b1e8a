// The table view's pages on the server: GetDataRange of 100 rows x 20 columns from a table of
// computed cells (the program's test rows), at the first, middle and last window, from 1e6 to
// 1e8 rows; and from a view whose mapping reverses or shuffles the rows (a sorted view's road;
// shuffled rows are the order of random keys, every page's rows far apart). Then the same
// pages of a filtered and of a sorted table view of a G1-like table of 1e7 rows (the group-by
// benchmark's nine columns, generated here from a fixed seed), the mapping made by the view's
// own filter and sort engines. The p50 and p99 of the repetitions are reported beside the
// mean.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "core/threads/progress_tracker.h"
#include "core/values/value_convert.h"
#include "data/table/cached_data_set.h"
#include "desktop/testing/test_rows_table.h"
#include "model/components/component.h"
#include "model/model_module.h"
#include "model/ports/tune_data_source.h"
#include "model/testing/model_scope.h"
#include "model/vendors/common_component_vendor.h"
#include "views/export/export_stream.h"
#include "views/table/browse_export.h"
#include "views/table/browse_filter.h"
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

// A G1-like table: id1, id2 ("id001".."id100"), id3 ("id0000000001".. of rows / 100 values)
// strings; id4, id5 (1..100), id6 (1..rows / 100), v1 (1..5), v2 (1..15) integers; v3 a
// float in [0, 100) with six decimals; drawn from one fixed seed.
Owned<TQZVariantCachedDataSet> G1Table(int64_t rows) {
  constexpr int64_t k = 100;
  const int64_t nk = std::max<int64_t>(rows / k, 1);
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  const char* names[] = {"id1", "id2", "id3", "id4", "id5", "id6", "v1", "v2", "v3"};
  const TQZDataType types[] = {dtString,  dtString,  dtString,  dtInteger, dtInteger,
                               dtInteger, dtInteger, dtInteger, dtFloat};
  for (int c = 0; c < 9; ++c) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name(names[c]);
    def->set_DataType(types[c]);
  }
  std::vector<TQZStringRef> small, large;
  char text[32];
  for (int64_t i = 1; i <= k; ++i) {
    std::snprintf(text, sizeof text, "id%03lld", static_cast<long long>(i));
    small.emplace_back(text);
  }
  for (int64_t i = 1; i <= nk; ++i) {
    std::snprintf(text, sizeof text, "id%010lld", static_cast<long long>(i));
    large.emplace_back(text);
  }
  std::mt19937_64 rng(108);
  auto below = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  t->set_CacheStrings(true);
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  t->PrepareRowsCapacity(rows);
  for (int64_t r = 0; r < rows; ++r) {
    t->Append();
    t->SetAsCountedString(0, small[static_cast<size_t>(below(k))]);
    t->SetAsCountedString(1, small[static_cast<size_t>(below(k))]);
    t->SetAsCountedString(2, large[static_cast<size_t>(below(nk))]);
    t->SetAsInteger(3, 1 + below(k));
    t->SetAsInteger(4, 1 + below(k));
    t->SetAsInteger(5, 1 + below(nk));
    t->SetAsInteger(6, 1 + below(5));
    t->SetAsInteger(7, 1 + below(15));
    t->SetAsFloat(8, std::round(static_cast<double>(rng() >> 11) * 0x1p-53 * 1e8) / 1e6);
    t->Post();
  }
  brackets->EndOperation(cookie);
  return t;
}

// One G1 table of rows for the sort benchmarks below, made on first use and kept.
TQZVariantCachedDataSet* SharedG1Table(int64_t rows) {
  static Owned<TQZVariantCachedDataSet> table;
  static int64_t made = -1;
  if (made != rows) {
    table.reset();
    table = G1Table(rows);
    made = rows;
  }
  return table.get();
}

// A table view's data source over G1 with the mapping of its filter (1: v3 between 20 and 60,
// about 40% of the rows, far apart) or of its sort (2: by v3 ascending, the rows in random
// order), as PrepareViewData computes them.
struct G1Fixture {
  Owned<TQZVariantCachedDataSet> Table;
  TQZBrowseViewDataSource* View = nullptr;
  int64_t Rows = 0;
  G1Fixture(int64_t rows, int64_t kind) : Table(G1Table(rows)) {
    RegisterViewsModule();
    IQZDataSource* source =
        static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(Table.get()));
    View = New<TQZBrowseViewDataSource>();
    Ref<TQZBaseIntCachedArray> mapping;
    if (kind == 1) {
      TQZSharedLocaleSettingsRef locale;
      TQZBrowseViewFilterEngine* filter = New<TQZBrowseViewFilterEngine>(
          nullptr, [source] { return source->get_ColumnDefs(); }, &locale);
      TQZFilterColumnItem* between = filter->Columns()->AddCondition("v3", dtFloat, frtBetween);
      between->set_CompareValueLowerBound(Variant(20.0));
      between->set_CompareValueUpperBound(Variant(60.0));
      filter->SetEnabled(true);
      filter->Filter(source, nullptr);
      mapping = filter->FilterRows();
      filter->Free();
    } else {
      TQZBrowseViewSortingEngine* sorting = New<TQZBrowseViewSortingEngine>();
      sorting->Columns()->AddSortItem()->SetName("v3");
      sorting->SetEnabled(true);
      sorting->SetLocaleAware(false);
      sorting->Sort(source, nullptr, nullptr, nullptr, mapping);
      sorting->Free();
    }
    View->Publish(source, mapping);
    Rows = View->get_ViewRowCount();
  }
  ~G1Fixture() { View->Free(); }
};

// Pages of 100 rows x 20 columns (the nine columns over and over) of the G1 view: kind 1
// filtered, 2 sorted; window 0 first, 1 middle, 2 last.
void G1PageOfCells(benchmark::State& state) {
  const int64_t kind = state.range(0);
  const int64_t window = state.range(1);
  static std::unique_ptr<G1Fixture> fixture;
  static int64_t fixtureKind = -1;
  if (fixtureKind != kind) {
    fixture.reset();
    fixture = std::make_unique<G1Fixture>(10'000'000, kind);
    fixtureKind = kind;
  }
  std::vector<int32_t> columns;
  for (int32_t c = 0; c < 20; ++c) columns.push_back(c % 9);
  const int64_t rows = fixture->Rows;
  const int64_t first = window == 0 ? 0 : window == 1 ? rows / 2 : rows - 100;
  for (auto _ : state) {
    auto page = fixture->View->GetDataRange(columns, first, first + 99);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["view_rows"] = static_cast<double>(rows);
}

BENCHMARK(G1PageOfCells)
    ->ArgsProduct({{1, 2}, {0, 1, 2}})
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

// What PrepareViewData does with one sort key and no filter over G1 (1e7 rows): the sort run
// by v3 ascending with the view's stored sort settings, then the new mapping installed in the
// view's data source (the snapshot the pages then read), the two steps called directly. The
// table is made once, untimed. G1PrepareViewData below runs the view node's own.
void G1PrepareSortedView(benchmark::State& state) {
  RegisterViewsModule();
  TQZVariantCachedDataSet* table = SharedG1Table(state.range(0));
  IQZDataSource* source = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(table));
  TQZBrowseViewDataSource* view = New<TQZBrowseViewDataSource>();
  TQZBrowseViewSortingEngine* sorting = New<TQZBrowseViewSortingEngine>();
  sorting->Columns()->AddSortItem()->SetName("v3");
  sorting->SetEnabled(true);
  for (auto _ : state) {
    Ref<TQZBaseIntCachedArray> rows;
    sorting->Sort(source, nullptr, nullptr, nullptr, rows);
    view->Publish(source, rows);
    benchmark::DoNotOptimize(view->get_ViewRowCount());
  }
  sorting->Free();
  view->Free();
}
BENCHMARK(G1PrepareSortedView)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return Percentile(v, 0.50); })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return Percentile(v, 0.99); })
    ->ReportAggregatesOnly(true);

// The same through the table view node itself: a Table view component (its vendor, ports and
// engine as a workflow builds them) whose "DataSource" input is linked to the G1 table (1e7
// rows) and opened, run once (its columns reconciled with the input, no sort), then given one
// sort key, v3 ascending, with the stored sort settings. Each iteration is the view's own
// PrepareViewData: the compute lock, the export's stop, the sort run over the input port's
// tuned source and the new mapping installed. The table, the node and its run are made once,
// untimed; every PrepareViewData sorts from the input again, so nothing is reset between them.
template <class T>
T* ObjectOf(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

void G1PrepareViewData(benchmark::State& state) {
  RegisterModelModule();
  RegisterViewsModule();
  TQZVariantCachedDataSet* table = SharedG1Table(state.range(0));
  IQZDataSource* source = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(table));
  {
    testing::TModelRootScope root;
    root.Serve(ModelInputSocketDefVendors());
    root.Serve(ModelOutputSocketDefVendors());
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    TQZProgressTracker* tracker = New<TQZProgressTracker>(options);
    Ref<TQZBrowseViewEngineVendor> engineVendor = Make<TQZBrowseViewEngineVendor>();
    root.Place(engineVendor->Scope()->AsScope());
    Ref<TQZModelCommonComponentVendor> vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZBrowseViewEngineVendor*>(engineVendor.get()));
    Ref<IQZModelComponent> node = vendor->CreateComponent();
    root.Place(ObjectOf<TQZModelCommonComponent>(node.get())->GetScope()->AsScope());
    Ref<IQZModelComponentEngine> engine = node->get_Engine();
    TQZBrowseView* view = ObjectOf<TQZBrowseView>(engine.get());
    // The input linked and opened as an activation does, then the node's run.
    node->get_InputSockets()
        ->InputSocketItemByName(kViewDataSourcePortName)
        ->GetInputSocket()
        ->set_Input(source);
    Ref<IQZModelSocket> port =
        node->get_InputSockets()->SocketItemByName(kViewDataSourcePortName)->get_Socket();
    Ref<IQZTuneDataSource> tunedIntf = port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
    TQZTuneDataSource* tuned = ObjectOf<TQZTuneDataSource>(tunedIntf.get());
    if (!tuned->Active()) tuned->Open();
    view->BroadcastPortState(2);
    Ref<IQZProgressTrackerProcess> run;
    tracker->CreateProcess(run, "Run", nullptr);
    view->ExecuteEx(run.get());
    view->Sorting()->Columns()->AddSortItem()->SetName("v3");
    view->Sorting()->set_Enabled(true);
    for (auto _ : state) {
      view->PrepareViewData();
      benchmark::DoNotOptimize(view->ViewDataSource()->get_ViewRowCount());
    }
    // The view's first 100 rows hold v3's smallest values, ascending.
    bool ascending = !view->get_ViewDataInvalid() &&
                     view->ViewDataSource()->get_ViewRowCount() == state.range(0);
    double previous = -1;
    for (const auto& row : view->ViewDataSource()->GetDataRange({8}, 0, 99)) {
      double v3 = -1;
      for (const TQZBrowseViewValueAttribute& a : row[0])
        if (a.Kind == cvkValueText) v3 = std::strtod(VarToStr(a.Value).c_str(), nullptr);
      ascending = ascending && v3 >= previous;
      previous = v3;
    }
    if (!ascending || previous < 0 || previous > 1)
      state.SkipWithError("the view's data was not sorted by v3");
    DisposeObject(node.get(), false);
    node = nullptr;
    tracker->Free();
  }
}
BENCHMARK(G1PrepareViewData)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return Percentile(v, 0.50); })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return Percentile(v, 0.99); })
    ->ReportAggregatesOnly(true);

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
