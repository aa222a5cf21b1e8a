// The sampling node ("Sampling", Preprocessing): a subset of its input's rows, the input seen
// through the selected row list (nothing is copied). The methods: a random sample, a random
// sample spread over consecutive blocks, a stratified sample keeping the shares of the values of
// the columns marked as used, a run of rows at the start or the end, and a biased sample that
// resamples the rows of each value of the first used column by a factor. Draws come from the
// node's seeded generator (its "Random" settings), so a seed gives one sample.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engines_intf_forward.h"
#include "model/vendors/column_vendors.h"
#include "nodes/transform/sampling/sampling_columns.h"
#include "nodes/transform/sampling/sampling_settings.h"
#include "nodes/transform/sampling_intf.h"

namespace qz {

inline constexpr std::string_view kSamplingCaption = "Sampling";
inline constexpr TQZMessage<0> SNoStratumFields =
    "No fields have been selected that define the stratum.";

// The rows of a sampling of source (row count n) by settings, drawn from random; progress under
// context. False when it was cancelled (rows then hold nothing usable).
bool SelectSamplingRows(TQZSampling* settings, IQZDataSource* source,
                        const std::vector<int32_t>& usedColumns, IQZRandom* random,
                        IQZProgressTrackerProcess* context, TQZRowList& rows);

class TQZSamplingEngine
    : public TQZImplementsForwarding<TQZDataSourceModelComponentEngine,
                                     TQZForwards<IQZDataSourceModelComponentEngine>,
                                     IQZSamplingEngine>,
      public TQZSamplingOwner {
  QZ_CLASS(TQZSamplingEngine, TQZDataSourceModelComponentEngine)
  QZ_PUBLISHED(TQZSamplingEngine)

 public:
  explicit TQZSamplingEngine(IQZModelComponentEngineVendor* vendor = nullptr);

  Ref<IQZSampling> get_Sampling() override;
  TQZSampling* Sampling() const noexcept { return fSampling; }

  // ---- TQZSamplingOwner ----
  void SamplingChanged() override { Changed(); }
  std::vector<int32_t> GetColumnsByUsage() override;
  int32_t GetFirstColumnByUsage() override;
  int64_t GetInputRowCount() override;

  // The column settings (sampling_columns.h): the kind's vendor, and whether the method is
  // biased.
  Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind();
  bool SamplingBiased() const;

  // The stored form of the settings: the child element "Sampling".
  void LoadSampling(IQZConfigReaderElement* parent);
  void SaveSampling(IQZConfigWriterElement* parent);

 protected:
  bool UsesRandom(bool& alwaysRandomize) const override {
    alwaysRandomize = false;
    return true;
  }
  void CheckStartProgress(bool& start) override { start = false; }
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;
  void DoDispose() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  using TPlug =
      TQZUsageColumnsPlug<TQZSamplingEngine, TQZSamplingColumnsControllerVendor<TQZSamplingEngine>>;
  mutable std::mutex fLock;
  TQZSampling* fSampling;  // contained
  std::atomic<TPlug*> fPlug{nullptr};
  Ref<TQZBaseIntCachedArray> fRows;
};

// The column settings of the sampling: every type and kind, unspecified or used (the strata, the
// biased column); the unique values carry the factors (sampling_columns.h).
Ref<IQZTuneColumnDefsVendor> SamplingColumnDefsVendor();

class TQZSamplingEngineVendor
    : public TQZDataSourceEngineVendorOf<IQZSamplingEngineVendor, TQZSamplingEngine> {
  QZ_CLASS(TQZSamplingEngineVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZSamplingEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZSamplingComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kSamplingCaption); }
  std::string GetDescription() override { return "Selection of representative subset"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override { return SamplingColumnDefsVendor(); }
};

void RegisterSamplingNode();
void FinalizeSamplingNode() noexcept;

}  // namespace qz
