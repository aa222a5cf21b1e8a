// The settings of a sampling (TQZSampling, IQZSampling): the method, the sample's size as a
// row count or a percentage of the rows, the block size of the random uniform method, where
// the sequence method takes its rows, and whether every stratum keeps a row. The counts and
// percentages the editor shows come from the input's row count as last asked; the selected rows
// of the last run live here too.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "config/persist_object.h"
#include "config/published_props.h"
#include "model/model_intf.h"
#include "nodes/mining/sampling_builder.h"
#include "nodes/transform/sampling_intf.h"

namespace qz {

// What a sampling asks its owner (the node's engine).
class TQZSamplingOwner {
 public:
  virtual void SamplingChanged() = 0;
  // The input columns marked as used.
  virtual std::vector<int32_t> GetColumnsByUsage() = 0;
  // The first of them, -1 when there is none.
  virtual int32_t GetFirstColumnByUsage() = 0;
  // The input's row count when it is open, else -1.
  virtual int64_t GetInputRowCount() = 0;

 protected:
  ~TQZSamplingOwner() = default;
};

class TQZSampling
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject, IQZSampling> {
  QZ_CLASS(TQZSampling, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZSampling)

 public:
  // controller: the object references to the settings keep alive (the engine); owner: told of
  // every change.
  TQZSampling(IUnknown* controller, TQZSamplingOwner* owner);

  TQZSamplingMethod get_SamplingMethod() override;
  void set_SamplingMethod(TQZSamplingMethod value) override;
  TQZSamplingType get_SamplingType() override;
  // stRelative: the last percentage becomes SamplingRecordCount; stAbsolute: the last count.
  void set_SamplingType(TQZSamplingType value) override;
  double get_SamplingRecordCount() override;
  void set_SamplingRecordCount(double value) override;
  double get_GroupSize() override;
  void set_GroupSize(double value) override;
  TQZSamplingType get_GroupSamplingType() override;
  void set_GroupSamplingType(TQZSamplingType value) override;
  TQZSamplingPlace get_SamplingPlace() override;
  void set_SamplingPlace(TQZSamplingPlace value) override;
  int64_t get_SamplingCount() override;
  double get_SamplingPercent() override;
  double get_GroupSamplingPercent() override;
  int64_t get_GroupSamplingCount() override;
  bool get_CompleteUniqueValues() override;
  void set_CompleteUniqueValues(bool value) override;
  // Asks the owner, keeps and answers its count.
  int64_t get_RowCount() override;

  // The stored row count (what a save writes) and its load.
  int64_t GetRowCount() const;
  void SetRowCount(int64_t value);
  double GetSamplingRecordCount() const {
    std::lock_guard guard(fLock);
    return fRecordCount;
  }
  void SetSamplingRecordCount(double value) { set_SamplingRecordCount(value); }
  double GetGroupSize() const {
    std::lock_guard guard(fLock);
    return fGroupSize;
  }
  void SetGroupSize(double value) { set_GroupSize(value); }

  // Reads the published keys, then refreshes the last counts and percentages.
  void LoadConfig(IQZConfigReaderElement* reader) override;

  // The rows of the last run, in output order.
  TQZRowList Rows() const;
  void SetRows(TQZRowList rows);
  void ClearRows();
  void DetachOwner() noexcept { fOwner.store(nullptr, std::memory_order_release); }

 private:
  void Notify();
  // The count or percentage of value (of N = RowCount) with the last ones while unknown.
  static int64_t CountOf(int64_t rows, TQZSamplingType type, double value, int64_t last);
  static double PercentOf(int64_t rows, TQZSamplingType type, double value, double last);
  void RefreshLast();

  std::atomic<TQZSamplingOwner*> fOwner;
  mutable std::mutex fLock;
  TQZSamplingMethod fMethod = smRandom;
  TQZSamplingType fType = stRelative;
  double fRecordCount = 50.0;
  TQZSamplingType fGroupType = stRelative;
  double fGroupSize = 50.0;
  TQZSamplingPlace fPlace = spBegin;
  bool fCompleteUniqueValues = false;
  int64_t fRowCount = -1;
  int64_t fLastCount = 100;
  double fLastPercent = 50.0;
  int64_t fLastGroupCount = 100;
  double fLastGroupPercent = 50.0;
  TQZRowList fRows;
};

void RegisterSamplingSettings();
void FinalizeSamplingSettings() noexcept;

}  // namespace qz
