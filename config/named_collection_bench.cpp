// Adding automatically named items to named collections (with and without a name index, under
// the locale rule and the identifier rule) and looking every item up by name, beside a vector
// plus a hash map doing the same. Per-item times stay flat as the collections grow. Guided
// collections: items added with their GUIDs in one bracket (as a load adds them), every item
// looked up by GUID, and GUID changes each in a bracket of its own (each end checks the GUIDs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config_module.h"
#include "config/guided_collection.h"
#include "config/named_collection.h"

namespace qz {
namespace {

template <TQZCollectionOption... O>
class TBenchCollection : public TQZCollection {
  QZ_CLASS(TBenchCollection, TQZCollection)

 public:
  using TQZCollection::TQZCollection;
  TQZCollectionOptions Options() const override { return {O...}; }
};

template <TQZCollectionOption... O>
TBenchCollection<O...>* NewCollection() {
  RegisterConfigModule();
  return New<TBenchCollection<O...>>(nullptr, ItemClassOf<TQZCollectionItem>());
}

template <TQZCollectionOption... O>
void BM_AddNamedItems(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    TBenchCollection<O...>* c = NewCollection<O...>();
    for (int64_t i = 0; i < n; ++i) c->CreateItem();
    state.PauseTiming();
    c->Free();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Items named in a rename bracket, then given unique names at its end (all start as "Item").
template <TQZCollectionOption... O>
void BM_FixDuplicateNames(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    TBenchCollection<O...>* c = NewCollection<O...>();
    c->BeginUpdate();
    for (int64_t i = 0; i < n; ++i)
      static_cast<TQZCollectionItem*>(c->CreateItem())->SetName("Col" + std::to_string(i % 100));
    c->EndUpdateEx(false);  // leaves equal names for the fix (no same-names check: no index)
    state.ResumeTiming();
    c->FixDuplicateNames();
    state.PauseTiming();
    c->Free();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Hostile: every item under one name (a paste of equal names), then the fix renames all but one.
template <TQZCollectionOption... O>
void BM_FixOneNameForAll(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    TBenchCollection<O...>* c = NewCollection<O...>();
    c->BeginUpdate();
    for (int64_t i = 0; i < n; ++i)
      static_cast<TQZCollectionItem*>(c->CreateItem())->SetName("Col");
    c->EndUpdateEx(false);
    state.ResumeTiming();
    c->FixDuplicateNames();
    state.PauseTiming();
    c->Free();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Hostile: items arrive unnamed (one equal name) after a look-up, then are named one by one, in
// list order and in reverse.
template <TQZCollectionOption... O>
void BM_NameUnnamedItems(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool reverse = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    TBenchCollection<O...>* c = NewCollection<O...>();
    benchmark::DoNotOptimize(c->FindItemByNameInternal("x"));  // the names are kept from now on
    std::vector<TQZCollectionItem*> items;
    for (int64_t i = 0; i < n; ++i)
      items.push_back(static_cast<TQZCollectionItem*>(c->CreateItem()));
    if (reverse) std::reverse(items.begin(), items.end());
    state.ResumeTiming();
    int64_t i = 0;
    for (TQZCollectionItem* item : items) item->SetName("Name" + std::to_string(i++));
    state.PauseTiming();
    c->Free();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <TQZCollectionOption... O>
void BM_FindEveryItemByName(benchmark::State& state) {
  const int64_t n = state.range(0);
  TBenchCollection<O...>* c = NewCollection<O...>();
  std::vector<std::string> names;
  for (int64_t i = 0; i < n; ++i)
    names.push_back(static_cast<TQZCollectionItem*>(c->CreateItem())->Name());
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(c->FindItemByNameInternal(name));
  }
  state.SetItemsProcessed(state.iterations() * n);
  c->Free();
}

// Hostile: many items under one name (unnamed items of a collection without a name index,
// mostly at the start of the list) looked up by that name again and again.
void BM_FindAmongEqualNames(benchmark::State& state) {
  const int64_t n = state.range(0);
  TBenchCollection<>* c = NewCollection<>();
  for (int64_t i = 0; i < n; ++i) {
    auto* item = static_cast<TQZCollectionItem*>(c->CreateItem());
    if (i % 10 == 9) item->SetName("Name" + std::to_string(i));
  }
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(c->FindItemByNameInternal(""));
  }
  state.SetItemsProcessed(state.iterations() * n);
  c->Free();
}

// The yardstick: a vector of items plus a hash map from name to item.
void BM_VectorPlusHashMap(benchmark::State& state) {
  const int64_t n = state.range(0);
  struct Item {
    std::string Name;
    int32_t ID;
  };
  for (auto _ : state) {
    std::vector<Item*> items;
    std::unordered_map<std::string, Item*> byName;
    for (int64_t i = 0; i < n; ++i) {
      auto* item = new Item{"Item" + std::to_string(i), static_cast<int32_t>(i)};
      items.push_back(item);
      byName.emplace(item->Name, item);
    }
    benchmark::DoNotOptimize(byName.find("Item7"));
    state.PauseTiming();
    for (Item* item : items) delete item;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

std::vector<TGUID> RandomGuids(int64_t n) {
  std::vector<TGUID> guids;
  for (int64_t i = 0; i < n; ++i) guids.push_back(NewRandomGuid());
  return guids;
}

TQZGuidedCollection* NewGuidedCollection() {
  RegisterConfigModule();
  return New<TQZGuidedCollection>(nullptr, ItemClassOf<TQZGuidedCollectionItem>());
}

void BM_AddGuidedItemsInABracket(benchmark::State& state) {
  const std::vector<TGUID> guids = RandomGuids(state.range(0));
  for (auto _ : state) {
    TQZGuidedCollection* c = NewGuidedCollection();
    c->BeginUpdate();
    for (const TGUID& guid : guids) c->AddItemWithGuid(guid);
    c->EndUpdate();
    state.PauseTiming();
    c->Free();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FindEveryItemByGuid(benchmark::State& state) {
  const std::vector<TGUID> guids = RandomGuids(state.range(0));
  TQZGuidedCollection* c = NewGuidedCollection();
  for (const TGUID& guid : guids) c->AddItemWithGuid(guid);
  for (auto _ : state) {
    for (const TGUID& guid : guids) benchmark::DoNotOptimize(c->FindItemByGuidInternal(guid));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  c->Free();
}

// Every item of a full collection gets a new GUID, each change in a bracket of its own.
void BM_GuidChangesInOwnBrackets(benchmark::State& state) {
  const int64_t n = state.range(0);
  TQZGuidedCollection* c = NewGuidedCollection();
  for (const TGUID& guid : RandomGuids(n)) c->AddItemWithGuid(guid);
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<TGUID> guids = RandomGuids(n);
    state.ResumeTiming();
    for (int32_t i = 0; i < n; ++i) {
      c->BeginChange();
      c->GuidedItemAt(i)->SetGuid(guids[i]);
      c->EndChange(false);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  c->Free();
}

// The options are the template's arguments, after the upper bound of the range.
#define QZ_NAMED_BENCH(fn, hi, ...)   \
  BENCHMARK_TEMPLATE(fn, __VA_ARGS__) \
      ->RangeMultiplier(10)           \
      ->Range(1000, hi)               \
      ->Unit(benchmark::kMillisecond)

QZ_NAMED_BENCH(BM_AddNamedItems, 100000, coAutoName, coNameIndex);
QZ_NAMED_BENCH(BM_AddNamedItems, 100000, coAutoName);
QZ_NAMED_BENCH(BM_AddNamedItems, 100000, coAutoName, coNameIndex, coIdentifiers);
QZ_NAMED_BENCH(BM_AddNamedItems, 100000, coAutoName, coIdentifiers);
QZ_NAMED_BENCH(BM_FixDuplicateNames, 100000, coAutoName);
QZ_NAMED_BENCH(BM_FixOneNameForAll, 100000, coAutoName);
BENCHMARK(BM_NameUnnamedItems<>)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
QZ_NAMED_BENCH(BM_FindEveryItemByName, 100000, coAutoName, coNameIndex);
QZ_NAMED_BENCH(BM_FindEveryItemByName, 100000, coAutoName);
BENCHMARK(BM_FindAmongEqualNames)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddGuidedItemsInABracket)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindEveryItemByGuid)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuidChangesInOwnBrackets)
    ->RangeMultiplier(10)
    ->Range(1000, 10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorPlusHashMap)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
