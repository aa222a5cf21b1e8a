// The train/test partition of a table's rows (TQZPartition): the sampling method, each set's
// size as a row count or a percentage, the group sizes of group sampling, which set is drawn
// first (and whether a prioritised test set is a run at the start or the end), the order of the
// sets of a sequential partition; and the row lists of the last build: the training rows, the
// test rows, and both together with a set flag per entry (0 training, 1 test).
//
//     TQZPartition p(owner);
//     p.SetDataSetPercent(dstTeach, 70);
//     p.SetDataSetPercent(dstTest, 30);
//     if (p.Build(source, random, process)) use(p.RowIndexes(), p.RowTypes());
//
// Rounding is to the nearest integer with halves to even.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/core_intf.h"
#include "core/text/format.h"
#include "data/data_intf.h"
#include "model/model_intf.h"
#include "nodes/mining/partition_types.h"
#include "nodes/mining/sampling_builder.h"

namespace qz {

inline constexpr TQZMessage<3> SPartitionPercentRange =
    "The selected row percentage %d is out of range [%d; %d]";
inline constexpr TQZMessage<3> SPartitionCountRange =
    "The selected row count %d is out of range [%d; %d]";
inline constexpr TQZMessage<0> SPartitionNoStratum =
    "No fields have been selected that define the stratum.";

// What a partition asks its owner.
class TQZPartitionOwner {
 public:
  virtual void PartitionChanged() = 0;
  // The columns that define the strata (empty when none are chosen).
  virtual std::vector<int32_t> GetStratColumns() = 0;
  // The column whose values bias the sample (negative when none).
  virtual int32_t GetBiasColumn() = 0;
  // The number of rows, -1 while they cannot be counted.
  virtual int64_t GetPartitionRowCount() = 0;
  // The object a build's errors name as their sender (nil: none).
  virtual const TQZObject* PartitionErrorSender() { return nullptr; }

 protected:
  ~TQZPartitionOwner() = default;
};

class TQZPartition {
 public:
  explicit TQZPartition(TQZPartitionOwner* owner = nullptr) : fOwner(owner) {}
  TQZPartition(const TQZPartition&) = delete;
  TQZPartition& operator=(const TQZPartition&) = delete;
  void DetachOwner() noexcept;

  // Settings; every setter tells the owner of a changed value only.
  bool GetTestPriority() const;
  void SetTestPriority(bool value);
  TQZTestPriorityPosition GetTestPriorityPosition() const;
  void SetTestPriorityPosition(TQZTestPriorityPosition value);
  TQZSamplingMethod GetPartitionMethod() const;
  void SetPartitionMethod(TQZSamplingMethod value);
  TQZSamplingType SamplingType(TQZDataSourceType set) const;
  void SetSamplingType(TQZDataSourceType set, TQZSamplingType value);
  double SamplingRecordCount(TQZDataSourceType set) const;
  void SetSamplingRecordCount(TQZDataSourceType set, double value);
  double GroupSize(TQZDataSourceType set) const;
  void SetGroupSize(TQZDataSourceType set, double value);
  TQZSamplingType GroupSamplingType(TQZDataSourceType set) const;
  void SetGroupSamplingType(TQZDataSourceType set, TQZSamplingType value);
  bool GetCompleteUniqueValues() const;
  void SetCompleteUniqueValues(bool value);
  TQZPartitionOrder GetPartitionOrder() const;
  void SetPartitionOrder(TQZPartitionOrder value);

  // The owner's row count (kept), or the kept one without an owner.
  int64_t get_RowCount();
  int64_t StoredRowCount() const;
  void SetStoredRowCount(int64_t value);

  // Sizes of the sets over N = get_RowCount.
  double DataSetPercent(TQZDataSourceType set);
  // A percentage outside [0; 100]: "The selected row percentage %d is out of range [%d; %d]".
  void SetDataSetPercent(TQZDataSourceType set, double value);
  int64_t DataSetSize(TQZDataSourceType set);
  // A count below 0 or above a known row count: "The selected row count %d is out of range".
  void SetDataSetSize(TQZDataSourceType set, int64_t count);
  int64_t get_UsableRowCount();
  double get_UsablePercent();
  int64_t PartitionSize(TQZPartitionType type);
  double PartitionPercent(TQZPartitionType type);

  // The counts of the sets of n rows (the set with priority first).
  void ComputeSetCounts(int64_t n);
  int64_t TeachCount() const { return fTeachCount; }
  int64_t TestCount() const { return fTestCount; }
  int64_t OtherCount() const { return fOtherCount; }

  // Builds the row lists of source's rows; false without rows or when grouping was cancelled
  // (the lists then stay empty). Progress stages under context when given.
  bool Build(IQZDataSource* source, IQZRandom* random, IQZProgressTrackerProcess* context);
  void Clear();
  const TQZRowList& TeachRows() const { return fTeachRows; }
  const TQZRowList& TestRows() const { return fTestRows; }
  const TQZRowList& RowIndexes() const { return fRowIndexes; }
  const std::vector<uint8_t>& RowTypes() const { return fRowTypes; }

 private:
  void Notify();
  // The object the range errors name as their sender (the owner's; nil without an owner).
  const TQZObject* ErrorSender() const;
  int64_t SizeOf(TQZDataSourceType set, int64_t n) const;
  double PercentOf(TQZDataSourceType set, int64_t n) const;

  TQZPartitionOwner* fOwner;
  mutable std::mutex fLock;
  bool fTestPriority = false;
  TQZTestPriorityPosition fTestPriorityPosition = tpDefault;
  TQZSamplingMethod fMethod = smRandom;
  TQZSamplingType fSamplingType[2] = {stRelative, stRelative};
  double fRecordCount[2] = {50, 50};
  double fGroupSize[2] = {25, 25};
  TQZSamplingType fGroupType[2] = {stRelative, stRelative};
  TQZPartitionOrder fOrder = poTeachTestOther;
  bool fCompleteUniqueValues = false;
  int64_t fRowCount = -1;
  int64_t fTeachCount = 0, fTestCount = 0, fOtherCount = 0;
  TQZRowList fTeachRows, fTestRows, fRowIndexes;
  std::vector<uint8_t> fRowTypes;
};

}  // namespace qz
