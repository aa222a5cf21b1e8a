// The lag node ("Lag", Transformation): a series stored down the rows turned into columns. Each
// input column with a history depth h and a forecast horizon f gets, around itself, the columns
// of its 1st ... h-th previous rows ("Sales_H_2" captioned "... [-2]") and 1st ... f-th following
// rows ("Sales_F_1", "[+1]"). Nothing is copied: a cell reads the input at a shifted row. The
// rows at the edges lack some values; the setting keeps them, keeps only the input's rows, or
// drops every incomplete row.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "data/data_intf_forward.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engines_intf_forward.h"
#include "model/vendors/column_extensions.h"
#include "model/vendors/column_vendors.h"
#include "nodes/transform/lag/lag_types.h"
#include "nodes/transform/lag_intf.h"

namespace qz {

inline constexpr std::string_view kLagCaption = "Lag";
inline constexpr TQZMessage<0> SLagTooHigh =
    "Too high values are specified for Depth period and/or Forecast horizon";

class TQZSlidingWindowColumnDefExtension
    : public TQZImplementsForwarding<TQZTuneColumnDefExtension,
                                     TQZForwards<IQZTuneColumnDefExtension>,
                                     IQZSlidingWindowColumnDefExtension> {
  QZ_CLASS(TQZSlidingWindowColumnDefExtension, TQZTuneColumnDefExtension)
  QZ_PUBLISHED(TQZSlidingWindowColumnDefExtension)

 public:
  int32_t get_History() override { return GetHistory(); }
  void set_History(int32_t value) override { SetHistory(value); }
  int32_t get_Forecast() override { return GetForecast(); }
  void set_Forecast(int32_t value) override { SetForecast(value); }

  int32_t GetHistory() const;
  int32_t GetForecast() const;
  // Equal: nothing; a negative value is stored as 0; the column is usable while it has a
  // history or a forecast.
  void SetHistory(int32_t value);
  void SetForecast(int32_t value);

 private:
  void Set(int32_t& field, int32_t value);
  mutable std::mutex fLock;
  int32_t fHistory = 0;
  int32_t fForecast = 0;
};

TQZSlidingWindowColumnDefExtension* LagExtensionOf(IQZColumnInfo* column);

// The column settings of the lag node: informative or used, set by the node; the plain
// constraints (a used column is Boolean, date-time, real, integer or string, continuous or
// discrete); every column carries the lag settings.
class TQZSlidingWindowColumnDefsVendor : public TQZCommonTuneColumnDefsVendor {
  QZ_CLASS(TQZSlidingWindowColumnDefsVendor, TQZCommonTuneColumnDefsVendor)

 public:
  using TQZCommonTuneColumnDefsVendor::TQZCommonTuneColumnDefsVendor;
  Ref<IQZTuneColumnDefExtensionVendor> get_ExtensionVendor() override;
};
Ref<IQZTuneColumnDefsVendor> SlidingWindowColumnDefsVendor();

class TQZSlidingWindowEngine
    : public TQZImplementsForwarding<TQZDataSourceModelComponentEngine,
                                     TQZForwards<IQZDataSourceModelComponentEngine>,
                                     IQZSlidingWindowEngine> {
  QZ_CLASS(TQZSlidingWindowEngine, TQZDataSourceModelComponentEngine)
  QZ_PUBLISHED(TQZSlidingWindowEngine)

 public:
  explicit TQZSlidingWindowEngine(IQZModelComponentEngineVendor* vendor = nullptr)
      : TQZForward(vendor) {}
  TQZSlidingWindowIncompleteRecordsProcessing get_IncompleteRecordsProcessing() override {
    return GetIncompleteRecordsProcessing();
  }
  void set_IncompleteRecordsProcessing(TQZSlidingWindowIncompleteRecordsProcessing v) override {
    SetIncompleteRecordsProcessing(v);
  }
  TQZSlidingWindowIncompleteRecordsProcessing GetIncompleteRecordsProcessing() const;
  void SetIncompleteRecordsProcessing(TQZSlidingWindowIncompleteRecordsProcessing value);

  bool GetValueAsBoolean(int64_t row, int32_t token, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t token, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t token, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t token, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t token, std::string& value) override;
  Variant GetValueAsVariant(int64_t row, int32_t token) override;
  bool IsValueNull(int64_t row, int32_t token) override;

 protected:
  bool NeedsColumnDefsNotification() override { return true; }
  void DoDeriveProxyColumn(IQZDeriveProxyColumnInfoBuilder* builder,
                           IProxyColumnInfoListBuilder* list) override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;

 private:
  struct TMap {
    std::vector<int32_t> Source;
    std::vector<int64_t> Offset;
    std::vector<int32_t> First;  // per input column: its first token
    int64_t MaxHistory = 0, MaxForecast = 0;
  };
  // The output column map of the settings ("Too high ..." when the count overflows).
  TMap BuildMap();
  // The input row of an output cell; false outside the input.
  bool SourceRow(int64_t row, int32_t token, int64_t& sourceRow, int32_t& column);

  mutable std::mutex fLock;
  TQZSlidingWindowIncompleteRecordsProcessing fProcessing = irpCutAll;
  TMap fMap;
  int64_t fTopShift = 0;
  int64_t fInputRows = 0;
  int64_t fOutputRows = 0;
};

class TQZSlidingWindowEngineVendor
    : public TQZDataSourceEngineVendorOf<IQZSlidingWindowEngineVendor, TQZSlidingWindowEngine> {
  QZ_CLASS(TQZSlidingWindowEngineVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZSlidingWindowEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZSlidingWindowComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kLagCaption); }
  std::string GetDescription() override {
    return "Transpose one or several data columns using lag";
  }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return SlidingWindowColumnDefsVendor();
  }
};

void RegisterLagNode();
void FinalizeLagNode() noexcept;

}  // namespace qz
