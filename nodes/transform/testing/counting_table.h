// A fixed input table (tests only) that counts its typed reads (with CountReaders also those of
// its column readers) and can cancel a process at a given read: where a node's run stops after
// a cancel, how much of its input it read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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
  bool CountReaders = false;

  bool GetValueAsInteger(int64_t row, int32_t column, int64_t& value) override {
    Count();
    return TFixedInputTable::GetValueAsInteger(row, column, value);
  }
  bool GetValueAsString(int64_t row, int32_t column, std::string& value) override {
    Count();
    return TFixedInputTable::GetValueAsString(row, column, value);
  }
  bool GetValueAsFloat(int64_t row, int32_t column, double& value) override {
    Count();
    return TFixedInputTable::GetValueAsFloat(row, column, value);
  }

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    if (!CountReaders) return TFixedInputTable::CreateColumnReader(column, type);
    return Ref<IQZValuesReader>(Make<TReader>(this, column, type).get());
  }

 private:
  class TReader : public TTestReader {
    QZ_CLASS(TReader, TTestReader)

   public:
    TReader(TCountingTable* table, int32_t column, TQZDataType type) noexcept
        : TTestReader(&table->Rows, &table->PendingRow, column, type), fTable(table) {}
    bool GetValueAsInteger(int64_t i, int64_t& v) override {
      fTable->Count();
      return TTestReader::GetValueAsInteger(i, v);
    }
    bool GetValueAsString(int64_t i, std::string& v) override {
      fTable->Count();
      return TTestReader::GetValueAsString(i, v);
    }
    bool GetValueAsFloat(int64_t i, double& v) override {
      fTable->Count();
      return TTestReader::GetValueAsFloat(i, v);
    }

   private:
    TCountingTable* fTable;
  };

  void Count() {
    if (++Reads == CancelAt && ToCancel) ToCancel->Cancel();
  }
};

}  // namespace qz::testing
