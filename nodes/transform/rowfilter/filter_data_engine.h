// The row filter node ("Row Filter", Transformation): its input split by the row-filter
// conditions (nodes/transform/filter/) into "Filtered" (the rows that pass) and "Filtered Out"
// (all others). Both outputs are the input seen through a row mapping in ascending row order;
// nothing is copied, and while every row passes no list is built at all. The node editor gets
// a bounded preview of the passing rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/locale_settings.h"
#include "data/table/cached_array.h"
#include "model/engines/dataset_engines_intf_forward.h"
#include "model/engines/multi_output_engine.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/rowfilter_intf.h"
#include "nodes/transform/usage_plug.h"

namespace qz {

inline constexpr std::string_view kFilterDataCaption = "Row Filter";
inline constexpr TQZMessage<0> SFilterInputNotActive =
    "Failed to apply filter, input not activated";
inline constexpr TQZMessage<1> SMaxScannedRowCountReached = "Maximum scanned row count reached: %d";
// Preview texts longer than this many characters are cut (with an ellipsis).
inline constexpr int32_t kPreviewMaxTextLength = 5000;

class TQZFilterDataEngine
    : public TQZImplementsForwarding<TQZDataSourceMultiOutputModelComponentEngine,
                                     TQZForwards<IQZDataSourceMultiOutputModelComponentEngine>,
                                     IQZFilterDataEngine> {
  QZ_CLASS(TQZFilterDataEngine, TQZDataSourceMultiOutputModelComponentEngine)
  QZ_PUBLISHED(TQZFilterDataEngine)

 public:
  // "DataSource" ("Filtered") and "DataSourceElse" ("Filtered Out").
  static TQZOutputLayout OutputLayout();
  explicit TQZFilterDataEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  void SyncPorts() override;

  // ---- IQZFilterDataEngine ----
  Ref<IQZFilterColumnCollection> get_Filter() override;
  bool get_StatReady() override;
  // Rows as arrays of the input's values, at most maxRowCount of them. A negative scan limit
  // is no limit.
  Variant Preview(int32_t maxRowCount, int64_t maxScannedRowCount) override;
  // What the last preview found (kept for a client, whose PreviewAsync gives no result), its
  // rows also when the scan limit raised.
  TQZFilterDataPreview get_LastPreview() override;
  std::string get_StatRequestColName() override;
  void set_StatRequestColName(std::string_view value) override;

  TQZFilterColumnCollection* Filter() const noexcept { return fFilter; }
  // The passing count of the last run.
  int64_t PassingCount() const;
  // The rows a run scans between two progress steps (tests; 2^20 else).
  void SetScanSliceRows(int64_t rows) noexcept { fScanSliceRows = std::max<int64_t>(1, rows); }
  // utActive for a column a condition names, else utUnspecified (the column settings' usage).
  TQZUsageType ColumnUsage(const std::string& name);
  // The statistics the input computes for the conditions: a date-time column in use that a
  // period condition counts from the data, or (while the node's settings are edited) the
  // column the editor asked for; the container made and computed as the input opens when any
  // condition counts from the data or a column was asked for in an edit.
  bool ComputeStatisticsOf(IQZTuneColumnDef* def);
  TQZStatContainerOptions StatContainerOptions();
  Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind();

  // The stored form of the conditions (element "Filter"; absent: none).
  void LoadFilter(IQZConfigReaderElement* parent);
  void SaveFilter(IQZConfigWriterElement* parent);

 protected:
  void CheckStartProgress(bool& start) override { start = false; }
  // The column-vendor coupler's plug (usage_plug.h).
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void ReleaseResults() override;
  void DoDispose() override;
  // The count request of an output hands it its mapping: the passing rows, or for "Filtered
  // Out" the others (built on its first request).
  void AdjustRowCount(int32_t output, int64_t& rowCount) override;

 private:
  void FilterChanged();
  const TQZSharedLocaleSettingsRef& FormatSettings();

  mutable std::mutex fLock;
  TQZFilterColumnCollection* fFilter;  // contained
  std::string fStatRequestColName;
  TQZSharedLocaleSettingsRef fFormatSettings;
  int64_t fScanSliceRows = int64_t{1} << 20;
  bool fRan = false;
  bool fIdentity = false;
  int64_t fRowCount = 0;
  int64_t fPassingCount = 0;
  Ref<TQZBaseIntCachedArray> fPassing;
  Ref<TQZBaseIntCachedArray> fFailing;
  TQZFilterDataPreview fLastPreview;  // under fLock
  std::atomic<TQZUsageColumnsPlug<TQZFilterDataEngine>*> fPlug{nullptr};
};

// The column settings of the row filter: every type and kind, unspecified or used (by the
// conditions).
Ref<IQZTuneColumnDefsVendor> FilterDataColumnDefsVendor();

class TQZFilterDataEngineVendor
    : public TQZDataSourceMultiOutputEngineVendorOf<IQZFilterDataEngineVendor,
                                                    TQZFilterDataEngine> {
  QZ_CLASS(TQZFilterDataEngineVendor, TQZDataSourceMultiOutputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZFilterDataEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZFilterDataComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kFilterDataCaption); }
  std::string GetDescription() override { return "Row filtering by criteria"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return FilterDataColumnDefsVendor();
  }
  // Both outputs pass the input's columns through.
  bool GetGenerateThroughColumns(int32_t) override { return true; }
};

void RegisterFilterDataNode();
void FinalizeFilterDataNode() noexcept;

}  // namespace qz
