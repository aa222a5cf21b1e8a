// Reading Date/time, Boolean and Variant columns of a materialised table as another type through
// the converting reader (GetTypedColumnReader): in blocks of 16 384 rows (the own cells read in
// one go and converted in one pass) and cell by cell (each cell through the column's single
// read, the road every block took before). Arg 0: the column (0 Date/time, 1 Boolean, 2 Variant
// of reals, integers and texts of numbers); arg 1: the type read (0 Float, 1 Integer, 2 String);
// arg 2: blocks (0) or cells (1).
// 10^6 rows, every 10th cell null.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "core/values/batch_read.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/column_readers.h"

namespace {

using namespace qz;

constexpr int64_t kRows = 1000000;
constexpr int64_t kBlock = 0x4000;
constexpr TQZDataType kReadTypes[] = {dtFloat, dtInteger, dtString};

IQZDataSource* Table() {
  static Owned<TQZVariantCachedDataSet> t;
  if (t) return static_cast<TQZCustomDataSource*>(t.get());
  InitializeModules();
  RegisterDataModule();
  t = NewOwned<TQZVariantCachedDataSet>();
  const TQZDataType types[] = {dtDateTime, dtBoolean, dtVariant};
  for (int32_t c = 0; c < 3; ++c) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name("c" + std::to_string(c));
    def->set_DataType(types[c]);
  }
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  t->PrepareRowsCapacity(kRows);
  for (int64_t r = 0; r < kRows; ++r) {
    t->Append();
    if (r % 10 != 0) {
      t->SetAsDateTime(0, 40000.0 + static_cast<double>(r % 5000) * 0.25);
      t->SetAsBoolean(1, r % 3 == 0);
      const int64_t k = r % 1000;
      t->SetAsVariant(2, r % 3 == 0   ? Variant(static_cast<double>(k) * 0.5)
                         : r % 3 == 1 ? Variant(k)
                                      : Variant(std::to_string(k)));
    }
    t->Post();
  }
  brackets->EndOperation(cookie);
  return static_cast<TQZCustomDataSource*>(t.get());
}

// Every cell of the column as the type, block after block; the blocks' null count.
int64_t ReadBlocks(IQZValuesReader& reader, TQZDataType type) {
  std::vector<double> floats(kBlock);
  std::vector<int64_t> integers(kBlock);
  std::vector<std::string_view> texts(kBlock);
  std::vector<uint8_t> nulls(kBlock);
  int64_t count = 0;
  for (int64_t start = 0; start < kRows; start += kBlock) {
    const auto m = static_cast<size_t>(std::min(kBlock, kRows - start));
    if (type == dtFloat) {
      count +=
          ReadFloatBatch(reader, start, std::span(floats.data(), m), std::span(nulls.data(), m));
    } else if (type == dtInteger) {
      count += ReadIntegerBatch(reader, start, std::span(integers.data(), m),
                                std::span(nulls.data(), m));
    } else {
      TQZStringBatchStore store;
      count += ReadStringBatch(reader, start, std::span(texts.data(), m), store,
                               std::span(nulls.data(), m));
    }
  }
  return count;
}

// The same cells one at a time through the column's single reads.
int64_t ReadCells(IQZValuesReader& reader, TQZDataType type) {
  int64_t count = 0;
  double f = 0;
  int64_t k = 0;
  std::string s;
  for (int64_t r = 0; r < kRows; ++r) {
    const bool has = type == dtFloat     ? reader.GetValueAsFloat(r, f)
                     : type == dtInteger ? reader.GetValueAsInteger(r, k)
                                         : reader.GetValueAsString(r, s);
    count += has ? 0 : 1;
  }
  return count;
}

// Arg 2: 0 blocks, 1 cells.
void BM_ConvertingReader(benchmark::State& state) {
  const auto column = static_cast<int32_t>(state.range(0));
  const TQZDataType type = kReadTypes[state.range(1)];
  const bool cells = state.range(2) != 0;
  Ref<IQZValuesReader> reader;
  GetTypedColumnReader(Table(), column, type, nullptr, reader);
  for (auto _ : state)
    benchmark::DoNotOptimize(cells ? ReadCells(*reader, type) : ReadBlocks(*reader, type));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ConvertingReader)->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}});

}  // namespace
