// The materialised data tree: writing records through the writer (Append, setters, Post) and
// reading them back by walking the row ranges of every array. Sizes 10^3..10^6 rows in all.
// Shapes (arg 1): 0 = flat records of a String, a Float and an Integer value (one table);
// 1 = hostile: arrays nested 8 deep, one occurrence each, every level with a String value of
// one text and an Integer (nine tables, the deepest row found by a search in every table).
// Arg 2: string cache on (1) or off (0: equal strings share through the previous row).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "data/data_module.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/testing/tree_fixtures.h"

namespace {

using namespace qz;

constexpr int kDepth = 8;

struct Shape {
  // Per level (0 = root): the record node, its String and its Integer value.
  std::vector<Ref<IQZDataTreeNodeInfo>> Records, Strings, Ints;
  Ref<IQZDataTreeNodeInfo> Float;
};

Shape Build(TQZVariantCachedDataTree* tree, bool deep) {
  TQZDataTreeNodeDef* level = tree->NodeDefTree()->RootDef();
  std::vector<TQZDataTreeNodeDef*> records{level};
  TQZDataTreeNodeDef* flt = nullptr;
  for (int d = 0; d <= (deep ? kDepth : 0); ++d) {
    if (d > 0) {
      TQZDataTreeNodeDef* item = level->SubNodeDefs()->AddDef();
      item->SetName("Item");
      item->SetIsContainer(true);
      item->SetIsArray(true);
      records.push_back(item);
      level = item;
    }
    TQZDataTreeNodeDef* s = level->SubNodeDefs()->AddDef();
    s->SetName("S");
    s->SetDataType(dtString);
    TQZDataTreeNodeDef* i = level->SubNodeDefs()->AddDef();
    i->SetName("I");
    i->SetDataType(dtInteger);
    if (!deep) {
      flt = level->SubNodeDefs()->AddDef();
      flt->SetName("F");
      flt->SetDataType(dtFloat);
    }
  }
  tree->UpdateConfigState(false);
  Shape shape;
  std::string path = "Root";
  for (size_t d = 0; d < records.size(); ++d) {
    if (d > 0) path += "/Item";
    shape.Records.push_back(testing::NodeAt(tree, path));
    shape.Strings.push_back(testing::NodeAt(tree, path + "/S"));
    shape.Ints.push_back(testing::NodeAt(tree, path + "/I"));
  }
  if (flt) shape.Float = testing::NodeAt(tree, "Root/F");
  return shape;
}

// Writes records until about n rows are written in all.
void Write(TQZVariantCachedDataTree* tree, const Shape& shape, int64_t n) {
  Ref<IQZBracketedActivatable> brackets = tree->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  Ref<IQZDataTreeWriter> w = tree->GetWriter();
  const auto levels = static_cast<int64_t>(shape.Records.size());
  for (int64_t r = 0; r < n / levels; ++r) {
    for (int64_t d = 0; d < levels; ++d) {
      w->Append(shape.Records[d].get());
      w->SetAsString(shape.Strings[d].get(), "the same text at every level");
      w->SetAsInteger(shape.Ints[d].get(), r);
      if (shape.Float) w->SetAsFloat(shape.Float.get(), static_cast<double>(r) * 0.5);
    }
    for (int64_t d = levels - 1; d >= 0; --d) w->Post(shape.Records[d].get());
  }
  brackets->EndOperation(cookie, false);
}

void Init() {
  static const bool registered = [] {
    InitializeModules();
    RegisterDataModule();
    return true;
  }();
  (void)registered;
}

void BM_CachedDataTreeWrite(benchmark::State& state) {
  Init();
  const int64_t n = state.range(0);
  Owned<TQZVariantCachedDataTree> tree = NewOwned<TQZVariantCachedDataTree>();
  const Shape shape = Build(tree.get(), state.range(1) != 0);
  tree->set_CacheStrings(state.range(2) != 0);
  for (auto _ : state) {
    Write(tree.get(), shape, n);
    state.PauseTiming();
    tree->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CachedDataTreeReadRanges(benchmark::State& state) {
  Init();
  const int64_t n = state.range(0);
  Owned<TQZVariantCachedDataTree> tree = NewOwned<TQZVariantCachedDataTree>();
  const Shape shape = Build(tree.get(), state.range(1) != 0);
  tree->set_CacheStrings(state.range(2) != 0);
  Write(tree.get(), shape, n);
  TQZDataTreeNodeList nodes;
  const auto levels = static_cast<int32_t>(shape.Records.size());
  for (int32_t d = 0; d < levels; ++d) nodes.push_back(shape.Records[d]);
  for (int32_t d = 0; d < levels; ++d) nodes.push_back(shape.Strings[d]);
  for (int32_t d = 0; d < levels; ++d) nodes.push_back(shape.Ints[d]);
  Ref<IQZDataTreeReader> r = tree->DataTreeIntf()->GetReader(nodes);
  for (auto _ : state) {
    int64_t sum = 0;
    size_t chars = 0;
    // Depth first through the ranges of every array.
    auto walk = [&](auto& self, int32_t level, int64_t parentRow) -> void {
      int64_t first = 0, count = 0;
      r->GetRowRange(level, parentRow, first, count);
      for (int64_t row = first; row < first + count; ++row) {
        sum += r->AsInteger(2 * levels + level, row);
        chars += r->AsString(levels + level, row).size();
        if (level + 1 < levels) self(self, level + 1, row);
      }
    };
    walk(walk, 0, -1);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000, 100000, 1000000})
    for (int shape : {0, 1})
      for (int cache : {0, 1}) b->Args({n, shape, cache});
}

BENCHMARK(BM_CachedDataTreeWrite)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedDataTreeReadRanges)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace
