// The engine of the benchmark of derived outputs: "a1" = a + 1 (token 1) computed from the
// first input column (Integer, no nulls), cell by cell or a block of the input at a time.
#pragma once

#include <cstdint>

#include "core/values/batch_read.h"
#include "model/engines/dataset_engine.h"

namespace qz {

struct IQZPlusOneBenchEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZPlusOneBenchEngineVendor, IQZModelComponentEngineVendor,
               "{E7A20100-0000-4000-8000-0000000000B1}", "QZ_Bench")
};

namespace testing {

// "a1" = a + 1 (token 1).
class TBenchPlusOneEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TBenchPlusOneEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;
  bool GetValueAsInteger(int64_t row, int32_t, int64_t& value) override {
    if (!fA->GetValueAsInteger(row, value)) return false;
    ++value;
    return true;
  }
  bool IsValueNull(int64_t row, int32_t) override { return fA->IsNull(row); }
  int64_t ReadIntegerValues(int32_t, int64_t start, TQZIntegerBatch values,
                            TQZNullsBatch nulls) override {
    const int64_t n = ReadIntegerBatch(*fA, start, values, nulls);
    for (int64_t& v : values) ++v;  // no nulls in the bench's input
    return n;
  }

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder*) override {
    builder->AddColumnType(1, "a1", "a + 1", dtInteger, prtOptional);
  }
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    InputDataSource()->GetColumnReader(0, fA);
  }

 private:
  Ref<IQZValuesReader> fA;
};

class TBenchPlusOneVendor
    : public TQZDataSourceEngineVendorOf<IQZPlusOneBenchEngineVendor, TBenchPlusOneEngine> {
  QZ_CLASS(TBenchPlusOneVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

}  // namespace testing
}  // namespace qz
