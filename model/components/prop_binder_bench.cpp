// Bind with 1,000 bindings: the tree of a root with 1,000 list items is built from the stored
// bindings, each item's Weight is written from a variable, and the tree is written back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "data/variables/variables.h"
#include "model/components/prop_binder.h"
#include "model/testing/prop_binder_fixtures.h"

namespace {

using namespace qz;

void BM_BindThousandBindings(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  qz::testing::TBinderTestMetadata metadata;
  Ref<qz::testing::TBinderTestRoot> root = Make<qz::testing::TBinderTestRoot>(n);
  Owned<TQZVariables> vars = NewOwned<TQZVariables>();
  vars->Edit();
  TQZVariable* v = vars->Items()->AddVariable();
  v->SetName("Weight");
  v->SetDataType(dtFloat);
  v->SetValue(Variant(1.5));
  vars->Post();
  vars->Open();
  vars->FinishOpen(false);
  Ref<qz::testing::TBinderTestBinder> binder = Make<qz::testing::TBinderTestBinder>();
  binder->Variables = Ref<IQZVariableItems>(static_cast<IQZEditableVariableItems*>(vars->Items()));
  binder->SetRootElement(root->Unknown());
  for (int32_t j = 0; j < n; ++j) {
    const std::string path = "Weight.[" + std::to_string(j) + "].Items.Root.";
    binder->Savers()->AddSaver(path, "Weight", path);
  }
  for (auto _ : state) {
    binder->Bind();
    benchmark::DoNotOptimize(root->Items.back()->Weight);
  }
  if (binder->Savers()->GetCount() != n || root->Items.back()->Weight != 1.5)
    state.SkipWithError("bindings lost");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BindThousandBindings)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
