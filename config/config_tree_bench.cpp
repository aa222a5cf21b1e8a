// Asking every child of one element for its position (Index), and for comparison only walking
// the children: with the positions kept by the list both grow linearly with the child count.
#include <benchmark/benchmark.h>

#include "config/config_module.h"
#include "config/testing/config_test_types.h"

namespace qz {
namespace {

// Builds, outside the timed loops, a document with one root element and the requested number of
// same-named children; both benchmarks then visit those children by index.
struct Tree {
  explicit Tree(int64_t children) {
    RegisterConfigModule();
    Ref<IQZConfigSchemeType> leaf = testing::TypeMaker("Leaf").Int32("X").Get();
    Ref<IQZConfigSchemeType> node = testing::TypeMaker("Node").Seq("Child", leaf).Get();
    scheme = testing::SchemeWith({{"Root", node}});
    config = CreateConfig(scheme.get());
    Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Root", nullptr);
    Ref<IQZConfigWriterElements> list = root->get_Elements();
    for (int64_t i = 0; i < children; ++i) list->Add("Child", nullptr);
    // The cast goes from the writer interface to the class, since the loops need ItemAt, Index and
    // Depth.
    elements = dynamic_cast<TQZConfigElement*>(root.get())->Elements();
  }
  Ref<TQZInterfacedConfigScheme> scheme;
  Ref<IQZConfig> config;
  // Not counted: valid only while config keeps the tree alive.
  TQZConfigElements* elements = nullptr;
};

void BM_IndexOfEveryChild(benchmark::State& state) {
  Tree tree(state.range(0));
  const int32_t n = tree.elements->Count();
  for (auto _ : state) {
    // 64 bits are needed: for 1000000 children the indexes 0 to 999999 add up to 499999500000.
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += tree.elements->ItemAt(i)->Index();
    benchmark::DoNotOptimize(sum);
  }
  // Counts children visited, so rates compare across sizes.
  state.SetItemsProcessed(state.iterations() * n);
}
// Runs with 1000, 10000, 100000 and 1000000 children.
BENCHMARK(BM_IndexOfEveryChild)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);

void BM_WalkEveryChild(benchmark::State& state) {
  Tree tree(state.range(0));
  const int32_t n = tree.elements->Count();
  for (auto _ : state) {
    int64_t sum = 0;
    // Depth only returns a stored field, 2 for these children, so ItemAt's cost dominates this
    // baseline.
    for (int32_t i = 0; i < n; ++i) sum += tree.elements->ItemAt(i)->Depth();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WalkEveryChild)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
