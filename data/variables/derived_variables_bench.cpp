// Derived variables over 10^3..10^5 input variables, each passed through: Prepare followed by
// the first read of every variable (each fetches from the input under its lock), and reads of
// variables fetched already (each takes the variable's lock shared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/variables/derived_variables.h"
#include "data/variables/testing/mapping_fixtures.h"

namespace {

using namespace qz;

// An input of n integers and the derived variables over it, opened and ready to read. No delegate
// is subscribed, so every output is a pass-through.
struct TSetup {
  explicit TSetup(int64_t n) {
    RegisterDataModule();
    Input->Edit();
    for (int64_t i = 0; i < n; ++i) {
      TQZVariable* v = Input->Items()->AddVariable();
      v->SetName("V" + std::to_string(i));
      v->SetDataType(dtInteger);
      v->SetAsInteger(i);
    }
    Input->Post();
    Input->Open();
    Input->FinishOpen(false);
    // The vendor must be in place before SyncVariables creates the outputs, because it supplies
    // the mapping extension that links them to their infos.
    Vars->Items()->SetVariablesVendor(qz::testing::MakeTestOutputVariablesVendor(
                                          false, {qz::testing::MakeTestVariableMappingVendor()})
                                          .get());
    Vars->SetInputVariables(static_cast<IQZEditableVariables*>(Input.get()));
    Vars->GenerateProxyVariableInfos(gpmGenerate);
    bool unrestored = false;
    Vars->SyncVariables({}, false, unrestored);
    Vars->Prepare();
    Vars->Open();
    Vars->FinishOpen(false);
  }
  // For n = 1000 the sum is 0 + 1 + ... + 999 = 499500. Returning it gives DoNotOptimize a result
  // that depends on every read.
  int64_t ReadAll() {
    int64_t sum = 0;
    TQZVariableItems* items = Vars->Items();
    for (int32_t i = 0, n = items->GetCount(); i < n; ++i)
      sum += items->VariableAt(i)->get_AsInteger();
    return sum;
  }

  // Declared before Vars, so it is destroyed after the variables that read from it.
  Owned<TQZVariables> Input = NewOwned<TQZVariables>();
  Owned<TQZDerivedVariables> Vars = NewOwned<TQZDerivedVariables>();
};

void BM_DerivedPrepareAndFirstReads(benchmark::State& state) {
  const int64_t n = state.range(0);
  TSetup setup(n);
  for (auto _ : state) {
    // Marks every variable unfetched again; without it only the first iteration would fetch.
    setup.Vars->Prepare();
    benchmark::DoNotOptimize(setup.ReadAll());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_DerivedFetchedReads(benchmark::State& state) {
  const int64_t n = state.range(0);
  TSetup setup(n);
  // Fetches everything before timing starts, so the loop measures plain locked reads.
  setup.ReadAll();
  for (auto _ : state) benchmark::DoNotOptimize(setup.ReadAll());
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Runs with 1000, 10000 and 100000 variables; the setup lies outside the timed loop.
BENCHMARK(BM_DerivedPrepareAndFirstReads)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_DerivedFetchedReads)->RangeMultiplier(10)->Range(1000, 100000);
