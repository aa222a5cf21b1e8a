// The partition node's settings (TQZPartitionSettings, IQZPartition): the train/test partition
// of nodes/mining (TQZPartition) as the object the node editor edits and the node's stored form
// holds. Its questions (the strata, the bias column, the row count) go to the node's engine;
// every change it reports there, except while it is loaded.
//
// Stored form (the element "Partition"): "TestPriority", "TestPriorityPosition",
// "PartitionMethod", "CompleteUniqueValues", "RowCount", "PartitionOrder" (sequence method
// only), then the elements "SamplingType", "SamplingRecordCount" and, for the random uniform
// method only, "GroupSamplingType" and "GroupSize", each with the values "Teach" and "Test".
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "config/persist_object.h"
#include "config/published_props.h"
#include "model/engines/dataset_engines_intf.h"
#include "nodes/mining/partition.h"

namespace qz {

class TQZPartitionSettings
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject, IQZPartition>,
      private TQZPartitionOwner {
  QZ_CLASS(TQZPartitionSettings, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZPartitionSettings)

 public:
  // controller: the object references to the settings keep alive (the engine); owner: asked
  // and told of every change (nil: none).
  TQZPartitionSettings(IUnknown* controller, TQZPartitionOwner* owner);

  TQZPartition& Partition() noexcept { return fPartition; }
  void DetachOwner() noexcept { fOwner.store(nullptr, std::memory_order_release); }

  // ---- IQZPartition ----
  bool get_TestPriority() override { return fPartition.GetTestPriority(); }
  void set_TestPriority(bool value) override { fPartition.SetTestPriority(value); }
  TQZTestPriorityPosition get_TestPriorityPosition() override {
    return fPartition.GetTestPriorityPosition();
  }
  void set_TestPriorityPosition(TQZTestPriorityPosition value) override {
    fPartition.SetTestPriorityPosition(value);
  }
  TQZSamplingMethod get_PartitionMethod() override { return fPartition.GetPartitionMethod(); }
  void set_PartitionMethod(TQZSamplingMethod value) override {
    fPartition.SetPartitionMethod(value);
  }
  TQZSamplingType SamplingType(TQZDataSourceType set) override {
    return fPartition.SamplingType(set);
  }
  void SetSamplingType(TQZDataSourceType set, TQZSamplingType value) override {
    fPartition.SetSamplingType(set, value);
  }
  double SamplingRecordCount(TQZDataSourceType set) override {
    return fPartition.SamplingRecordCount(set);
  }
  void SetSamplingRecordCount(TQZDataSourceType set, double value) override {
    fPartition.SetSamplingRecordCount(set, value);
  }
  double DataSetPercent(TQZDataSourceType set) override { return fPartition.DataSetPercent(set); }
  void SetDataSetPercent(TQZDataSourceType set, double value) override {
    fPartition.SetDataSetPercent(set, value);
  }
  int64_t DataSetSize(TQZDataSourceType set) override { return fPartition.DataSetSize(set); }
  void SetDataSetSize(TQZDataSourceType set, int64_t count) override {
    fPartition.SetDataSetSize(set, count);
  }
  int64_t get_UsableRowCount() override { return fPartition.get_UsableRowCount(); }
  double get_UsablePercent() override { return fPartition.get_UsablePercent(); }
  int64_t get_RowCount() override { return fPartition.get_RowCount(); }
  double GroupSize(TQZDataSourceType set) override { return fPartition.GroupSize(set); }
  void SetGroupSize(TQZDataSourceType set, double value) override {
    fPartition.SetGroupSize(set, value);
  }
  TQZSamplingType GroupSamplingType(TQZDataSourceType set) override {
    return fPartition.GroupSamplingType(set);
  }
  void SetGroupSamplingType(TQZDataSourceType set, TQZSamplingType value) override {
    fPartition.SetGroupSamplingType(set, value);
  }
  bool get_CompleteUniqueValues() override { return fPartition.GetCompleteUniqueValues(); }
  void set_CompleteUniqueValues(bool value) override { fPartition.SetCompleteUniqueValues(value); }
  TQZPartitionOrder get_PartitionOrder() override { return fPartition.GetPartitionOrder(); }
  void set_PartitionOrder(TQZPartitionOrder value) override { fPartition.SetPartitionOrder(value); }
  int64_t PartitionSize(TQZPartitionType type) override { return fPartition.PartitionSize(type); }
  double PartitionPercent(TQZPartitionType type) override {
    return fPartition.PartitionPercent(type);
  }
  int32_t get_DataSourceTypeSize() override { return 2; }
  int32_t get_PartitionTypeSize() override { return 3; }
  double get_TeachDataSetSize() override { return SamplingRecordCount(dstTeach); }
  void set_TeachDataSetSize(double value) override { SetSamplingRecordCount(dstTeach, value); }
  double get_TestDataSetSize() override { return SamplingRecordCount(dstTest); }
  void set_TestDataSetSize(double value) override { SetSamplingRecordCount(dstTest, value); }
  double get_TeachGroupSize() override { return GroupSize(dstTeach); }
  void set_TeachGroupSize(double value) override { SetGroupSize(dstTeach, value); }
  double get_TestGroupSize() override { return GroupSize(dstTest); }
  void set_TestGroupSize(double value) override { SetGroupSize(dstTest, value); }

  // The stored row count (what a save writes) and its load.
  int64_t GetRowCount() const { return fPartition.StoredRowCount(); }
  void SetRowCount(int64_t value) { fPartition.SetStoredRowCount(value); }

  // "PartitionOrder" is stored for the sequence method only.
  bool IsPartitionOrderStored() const { return fPartition.GetPartitionMethod() == smSequence; }

  // The published keys, then the per-set elements; loading tells the owner nothing.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  void SaveConfig(IQZConfigWriterElement* writer) override;

 private:
  // ---- TQZPartitionOwner ----
  void PartitionChanged() override;
  std::vector<int32_t> GetStratColumns() override;
  int32_t GetBiasColumn() override;
  int64_t GetPartitionRowCount() override;
  const TQZObject* PartitionErrorSender() override { return this; }

  std::atomic<TQZPartitionOwner*> fOwner;
  std::atomic<int> fLoading{0};
  TQZPartition fPartition;
};

void RegisterPartitionSettings();
void FinalizePartitionSettings() noexcept;

}  // namespace qz
