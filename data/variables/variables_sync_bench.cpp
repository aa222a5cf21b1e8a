// Synchronisation of a set's variables with 10^3..10^5 source variables: filling an empty set
// (every source gets a variable) and a pass over a set whose variables are all linked (each
// linked source is found among the sources).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/variables.h"

namespace {

using namespace qz;

// Names are distinct and types alternate by index: S0 is Integer, S1 is Float, S2 is Integer
// again.
Owned<TQZVariableInfos> MakeSources(int64_t n) {
  Owned<TQZVariableInfos> sources = NewOwned<TQZVariableInfos>();
  sources->BeginUpdate();
  for (int64_t i = 0; i < n; ++i) {
    auto* v = static_cast<TQZVariableInfo*>(sources->Add());
    v->SetName("S" + std::to_string(i));
    v->SetDataType(i % 2 ? dtFloat : dtInteger);
  }
  sources->EndUpdate();
  return sources;
}

// The vendor is set while the set is still empty, so variables added by a pass get the mapping
// extension that the pass looks up; a variable without one makes it throw.
Owned<TQZVariables> MakeVariables() {
  Owned<TQZVariables> vars = NewOwned<TQZVariables>();
  vars->Items()->SetVariablesVendor(qz::testing::MakeTestVariablesVendor(
                                        std::vector{qz::testing::MakeTestVariableMappingVendor()})
                                        .get());
  return vars;
}

IQZVariableInfos* Intf(TQZVariableInfos* infos) { return static_cast<IQZVariableInfos*>(infos); }

void BM_SyncFillEmptySet(benchmark::State& state) {
  const int64_t n = state.range(0);
  Owned<TQZVariableInfos> sources = MakeSources(n);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a new set, since a second pass over the same one would find its
    // variables already linked. Creation and destruction both stay outside the timed part.
    Owned<TQZVariables> vars = MakeVariables();
    state.ResumeTiming();
    vars->SyncItems(Intf(sources.get()), false, true);
    benchmark::DoNotOptimize(vars->Count());
    state.PauseTiming();
    vars = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SyncLinkedSet(benchmark::State& state) {
  const int64_t n = state.range(0);
  Owned<TQZVariableInfos> sources = MakeSources(n);
  Owned<TQZVariables> vars = MakeVariables();
  // This untimed pass adds and links n variables, so the timed passes find no source missing and
  // the count stays at n.
  vars->SyncItems(Intf(sources.get()), false, true);
  for (auto _ : state) {
    // Leaving out sioUpdateLinked keeps re-initialisation of the linked variables out of the
    // measurement.
    vars->SyncItemsEx(Intf(sources.get()), false, {sioAddMissing});
    benchmark::DoNotOptimize(vars->Count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// The multiplier of 10 gives three sizes: 1000, 10000 and 100000 sources.
BENCHMARK(BM_SyncFillEmptySet)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_SyncLinkedSet)->RangeMultiplier(10)->Range(1000, 100000);
