// The sort node ("Sort", Transformation): its input's rows ordered by a list of sort keys. The
// output is the input seen through the row permutation of the sorting kernel (sorting.h); no
// row is copied, and no sort keys show the input in its own order.
//
// Settings: the keys ("SortingColumns"), the keyed sort's buffer ("SortingBufferingType",
// "BufferDepth") and whether strings compare under the workflow's locale ("LocaleAware"; off:
// by bytes). The column settings follow the keys at once: a column named by a key is active,
// every other column unspecified.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/locale_settings.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engines_intf_forward.h"
#include "nodes/transform/sort/sorting.h"
#include "nodes/transform/sort/sorting_columns.h"
#include "nodes/transform/sort/sorting_preview.h"
#include "nodes/transform/sort_intf.h"
#include "nodes/transform/usage_plug.h"

namespace qz {

inline constexpr std::string_view kSortingCaption = "Sort";

inline constexpr TQZMessage<0> SSortInputNotActive = "Failed to sort, input not activated";
// Preview texts longer than this many characters are cut (with an ellipsis).
inline constexpr int32_t kSortPreviewMaxTextLength = 5000;

// The node's settings editor is made for the last interface listed: IQZSortingEngine.
class TQZSortingEngine
    : public TQZImplementsForwarding<TQZDataSourceModelComponentEngine,
                                     TQZForwards<IQZDataSourceModelComponentEngine>,
                                     IQZSortingPreview, IQZSortingEngine> {
  QZ_CLASS(TQZSortingEngine, TQZDataSourceModelComponentEngine)
  QZ_PUBLISHED(TQZSortingEngine)

 public:
  explicit TQZSortingEngine(IQZModelComponentEngineVendor* vendor = nullptr);

  // ---- IQZSortingEngine ----
  Ref<IQZSortingColumnCollection> get_SortingColumns() override;
  TQZSortingBufferingType get_BufferingType() override { return GetBufferingType(); }
  int32_t get_BufferDepth() override { return GetBufferDepth(); }
  bool get_BufferWhole() override { return GetBufferingType() == sbtWhole; }
  bool get_LocaleAware() override { return GetLocaleAware(); }
  void set_BufferingType(TQZSortingBufferingType value) override { SetBufferingType(value); }
  void set_BufferDepth(int32_t value) override { SetBufferDepth(value); }
  void set_BufferWhole(bool value) override;
  void set_LocaleAware(bool value) override { SetLocaleAware(value); }

  // ---- IQZSortingPreview ----
  // The first maxRowCount rows of the active tuned input in the order the settings give (the
  // run's sort, its permutation not kept): one Variant array of the input's values per row,
  // texts longer than kSortPreviewMaxTextLength cut.
  Variant Preview(int32_t maxRowCount) override;
  TQZSortingPreview get_LastPreview() override;

  TQZSortingColumnCollection* SortingColumns() const noexcept { return fColumns; }
  TQZSortingBufferingType GetBufferingType() const;
  void SetBufferingType(TQZSortingBufferingType value);
  int32_t GetBufferDepth() const;
  // A negative value raises "Value %d of "BufferDepth" parameter must be more than or equal
  // to 0" and keeps the stored one.
  void SetBufferDepth(int32_t value);
  bool GetLocaleAware() const;
  void SetLocaleAware(bool value);
  // The permutation of the last run (nil: none, or the input in its own order).
  Ref<TQZBaseIntCachedArray> Rows() const;

  // utActive for a column a key names, else utUnspecified (the column settings' usage).
  TQZUsageType ColumnUsage(const std::string& name);
  Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind();

  // The stored form of the keys (element "SortingColumns"; absent: no keys).
  void LoadSortingColumns(IQZConfigReaderElement* parent);
  void SaveSortingColumns(IQZConfigWriterElement* parent);

 protected:
  void CheckStartProgress(bool& start) override { start = false; }
  // The column-vendor coupler's plug (usage_plug.h).
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  // The output's count request hands it the permutation.
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  // The keys changed: the engine's change, then the column settings follow the keys.
  void SortingColumnsChanged();
  const TQZLocaleSettings* FormatSettings();
  // Loading: the stored rule, without a change of its own.
  void LoadLocaleAware(bool value);

  mutable std::mutex fLock;
  TQZSortingColumnCollection* fColumns;  // contained
  TQZSortingBufferingType fBufferingType = sbtDefault;
  int32_t fBufferDepth = 12;
  bool fLocaleAware = true;
  TQZSharedLocaleSettingsRef fFormatSettings;
  Ref<TQZBaseIntCachedArray> fRows;
  TQZSortingPreview fLastPreview;  // under fLock
  std::atomic<TQZUsageColumnsPlug<TQZSortingEngine>*> fPlug{nullptr};
};

// The column settings of the sort node: every type and kind, unspecified or used (by the keys).
Ref<IQZTuneColumnDefsVendor> SortingColumnDefsVendor();

class TQZSortingEngineVendor
    : public TQZDataSourceEngineVendorOf<IQZSortingEngineVendor, TQZSortingEngine> {
  QZ_CLASS(TQZSortingEngineVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZSortingEngine>(); }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZSortingComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kSortingCaption); }
  std::string GetDescription() override { return "Data sorting"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // Every type and kind; the columns are unspecified or used, set by the keys.
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override { return SortingColumnDefsVendor(); }
};

// The buffering captions, the stored forms of the keys and of the engine, the node kind.
void RegisterSortingNode();
void FinalizeSortingNode() noexcept;

}  // namespace qz
