// The partition node ("Partitioning", Preprocessing): its input's rows split into a training
// set and a test set by the train/test partition (nodes/mining/partition.h) and published as
// three tables, each the input seen through a row list (nothing is copied): "OutDataSetCommon"
// (the training rows, then the test rows, with the Boolean column "IsTestSet"),
// "OutDataSetTeach" and "OutDataSetTest". Rows of neither set appear in no output. Draws come
// from the node's seeded generator (its "Random" settings), so a seed gives one partition.
// A cancelled run publishes no rows at all (not the sets drawn so far) and ends cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "data/table/cached_array.h"
#include "model/engines/dataset_engines_intf_forward.h"
#include "model/engines/multi_output_engine.h"
#include "model/vendors/column_vendors.h"
#include "nodes/transform/partition/partition_settings.h"
#include "nodes/transform/partition_intf.h"
#include "nodes/transform/sampling/sampling_columns.h"

namespace qz {

inline constexpr std::string_view kPartitionCaption = "Partitioning";

class TQZPartitionEngine
    : public TQZImplementsForwarding<TQZDataSourceMultiOutputModelComponentEngine,
                                     TQZForwards<IQZDataSourceMultiOutputModelComponentEngine>,
                                     IQZPartitionEngine, IQZPartitionProvider>,
      private TQZPartitionOwner {
  QZ_CLASS(TQZPartitionEngine, TQZDataSourceMultiOutputModelComponentEngine)
  QZ_PUBLISHED(TQZPartitionEngine)

 public:
  static constexpr int32_t kCommon = 0, kTeach = 1, kTest = 2;
  // "OutDataSetCommon", "OutDataSetTeach", "OutDataSetTest".
  static TQZOutputLayout OutputLayout();
  explicit TQZPartitionEngine(IQZModelComponentEngineVendor* vendor = nullptr);

  // IQZPartitionEngine and IQZPartitionProvider: the settings.
  Ref<IQZPartition> get_Partition() override;
  TQZPartitionSettings* Settings() const noexcept { return fSettings; }

  // The stored form of the settings: the child element "Partition".
  void LoadPartition(IQZConfigReaderElement* parent);
  void SavePartition(IQZConfigWriterElement* parent);

  // The "IsTestSet" column of the common output: false for a training row, true for a test
  // row.
  bool GetValueAsBoolean(int32_t output, int64_t row, int32_t column, bool& value) override;
  bool IsValueNull(int32_t output, int64_t row, int32_t column) override;
  bool GetValueAsInteger(int32_t output, int64_t row, int32_t column, int64_t& value) override;
  bool GetValueAsString(int32_t output, int64_t row, int32_t column, std::string& value) override;
  Variant GetValueAsVariant(int32_t output, int64_t row, int32_t column) override;

  // The column settings (sampling_columns.h): the kind's vendor, and whether the method is
  // biased.
  Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind();
  bool SamplingBiased() const;

 protected:
  bool UsesRandom(bool& alwaysRandomize) const override {
    alwaysRandomize = false;
    return true;
  }
  void CheckStartProgress(bool& start) override { start = false; }
  void DoProxyColumnsBorn(int32_t output, IQZDeriveProxyColumnInfosBuilder* builder,
                          TQZGenerateProxyMode mode) override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int32_t output, int64_t& rowCount) override;
  void ReleaseResults() override;
  void DoDispose() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  using TPlug = TQZUsageColumnsPlug<TQZPartitionEngine,
                                    TQZSamplingColumnsControllerVendor<TQZPartitionEngine>>;
  // ---- TQZPartitionOwner ----
  void PartitionChanged() override { Changed(); }
  std::vector<int32_t> GetStratColumns() override;
  int32_t GetBiasColumn() override;
  int64_t GetPartitionRowCount() override;
  // The set flag of common row r: 0 training, 1 test, -1 none.
  int Flag(int64_t row) const;

  mutable std::mutex fLock;
  TQZPartitionSettings* fSettings;  // contained
  std::atomic<TPlug*> fPlug{nullptr};
  bool fRan = false;
  Ref<TQZBaseIntCachedArray> fRows[3];
  std::vector<uint8_t> fTypes;
};

// The column settings of the partition: every type and kind, unspecified or used (the strata, the
// biased column); the unique values carry the factors (sampling_columns.h).
Ref<IQZTuneColumnDefsVendor> PartitionColumnDefsVendor();

class TQZPartitionEngineVendor
    : public TQZDataSourceMultiOutputEngineVendorOf<IQZPartitionEngineVendor, TQZPartitionEngine> {
  QZ_CLASS(TQZPartitionEngineVendor, TQZDataSourceMultiOutputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZPartitionEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZPartitionComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kPartitionCaption); }
  std::string GetDescription() override { return "Selection of test and training sets"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return PartitionColumnDefsVendor();
  }
  // Every output passes the input's columns through.
  bool GetGenerateThroughColumns(int32_t) override { return true; }
};

void RegisterPartitionNode();
void FinalizePartitionNode() noexcept;

}  // namespace qz
