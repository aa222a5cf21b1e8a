// A fixed input table (tests only) that counts the typed reads of its cells (through the table
// or its column readers, single or in batches) and can cancel a process at a given read: where a
// node's run stops after a cancel, how much of its input it read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/threads/progress_tracker.h"
#include "data/table/testing/test_tables.h"

namespace qz::testing {

class TCountingTable : public TFixedInputTable {
  QZ_CLASS(TCountingTable, TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;
  std::atomic<int64_t> Reads{0};
  int64_t CancelAt = -1;
  IQZProgressTrackerProcessControl* ToCancel = nullptr;
  // Called at read CancelAt too (a process made during the run cancelled by finding it).
  std::function<void()> AtCancel;

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Make<TCountingReader>(TFixedInputTable::CreateColumnReader(column, type), this);
  }

 private:
  // The table's own reader, each typed read counted.
  class TCountingReader : public TImplements<TCustomInterfacedObject, IQZValuesReader> {
    QZ_CLASS(TCountingReader, TCustomInterfacedObject)

   public:
    TCountingReader(Ref<IQZValuesReader> reader, TCountingTable* table) noexcept
        : fReader(std::move(reader)), fTable(table) {}
    int64_t get_Count() override { return fReader->get_Count(); }
    TQZDataType get_DataType() override { return fReader->get_DataType(); }
    bool GetValueAsBoolean(int64_t i, bool& v) override { return fReader->GetValueAsBoolean(i, v); }
    bool GetValueAsDateTime(int64_t i, double& v) override {
      fTable->Count();
      return fReader->GetValueAsDateTime(i, v);
    }
    bool GetValueAsFloat(int64_t i, double& v) override {
      fTable->Count();
      return fReader->GetValueAsFloat(i, v);
    }
    bool GetValueAsInteger(int64_t i, int64_t& v) override {
      fTable->Count();
      return fReader->GetValueAsInteger(i, v);
    }
    bool GetValueAsString(int64_t i, std::string& v) override {
      fTable->Count();
      return fReader->GetValueAsString(i, v);
    }
    Variant AsVariant(int64_t i) override { return fReader->AsVariant(i); }
    bool IsNull(int64_t i) override { return fReader->IsNull(i); }

   private:
    Ref<IQZValuesReader> fReader;
    TCountingTable* fTable;  // owns the reader
  };
  void Count() {
    if (++Reads != CancelAt) return;
    if (ToCancel) ToCancel->Cancel();
    if (AtCancel) AtCancel();
  }
};

}  // namespace qz::testing
