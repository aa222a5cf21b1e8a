// The table view ("Table", "Table data view"): a view of one input table that the client
// pages through. It never hands out the whole table: the client asks for the row count and
// for pages of cells, each cell a short list of display attributes over its column's default
// style (text, alignment, style).
//
// The rows the client sees are the input through a row mapping (nil: every input row). The
// mapping is an immutable snapshot held by every reader: a page is read wholly under the
// snapshot it started with, so a PrepareViewData that replaces the mapping meanwhile never
// shows a reader freed or mixed rows, and every page names the generation it was read under
// (GetDataPage), so the client drops pages of an older one. Ranges are capped before anything
// is allocated (kMaxCellsPerRequest cells a request: the range error naming "LastRow").
//
// Runs: Execute reconciles the shown columns with the input (logged), then PrepareViewData
// computes the mapping under the view's computation lock (view_engine.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/locale_settings.h"
#include "data/table/data_generation.h"
#include "data/table/data_set.h"
#include "data/table/filtered_data_source.h"
#include "views/detailing/detailing.h"
#include "views/export/export_stream.h"
#include "views/table/browse_columns.h"
#include "views/table/browse_filter.h"
#include "views/table/browse_search.h"
#include "views/table/browse_sorting.h"
#include "views/table/browse_types.h"
#include "views/view_engine.h"

namespace qz {

inline constexpr std::string_view kBrowseViewCaption = "Table";
inline constexpr std::string_view kBrowseViewDescription = "Table data view";
inline constexpr int64_t kMaxCellsPerRequest = 65536;

inline constexpr TQZMessage<1> SBrowseColumnDeleted =
    "No %s field found in the input data set. The field has been deleted from the displayed "
    "fields.";
inline constexpr TQZMessage<1> SBrowseColumnAdded =
    "New %s field appeared in the input data set. The field has been added to the displayed "
    "fields.";
inline constexpr TQZMessage<0> SExportInModification =
    "Failed to export table in the process of data modification";
inline constexpr TQZMessage<0> SExportUnprepared = "Failed to export table with unprepared data";
inline constexpr std::string_view kExportDeactivated =
    "Export deactivated due to node deactivation";

class TQZGenerateOnDemandSynchronizedStream;

// The view's running export, shared with the export's end notification (which may come after
// the view is gone).
struct TQZBrowseExportSlot {
  std::mutex Lock;
  Ref<TQZGenerateOnDemandSynchronizedStream> Running;
};

// What one reader of the view holds: the input, the mapping and its generation.
struct TQZBrowseViewRows {
  Ref<IQZDataSource> Input;
  Ref<TQZBaseIntCachedArray> Rows;  // nil: every input row
  int64_t Count = 0;
  int64_t Generation = 0;
  // The data generations of the input, and of the tables under a tuned input, when the rows
  // were taken: one that ended means the input closed since (and maybe opened again, with
  // other rows).
  std::vector<Ref<TQZDataGeneration>> InputData;
  // The input's column types and readers when the rows were taken (none while it was closed).
  // Cells are read through these, never through the input's cell reads: the input may close
  // under a read (its readers released), the readers held here may not go, and once their data
  // is gone they raise (or the rows answer as closed) instead of reading it.
  std::vector<TQZDataType> Types;
  std::vector<Ref<IQZValuesReader>> Readers;
  int64_t SourceRow(int64_t row) const { return Rows ? (*Rows)[row] : row; }
  // The reader and type of an input column (the index error outside the columns; "Data set is
  // not in the opened state" without a reader).
  IQZValuesReader* Reader(int32_t column) const;
  TQZDataType Type(int32_t column) const;
  // Whether the rows still stand for the input's: it is open, and has stayed open since they
  // were taken. Rows that are not answer as a closed input's (none).
  bool Live() const;
  // The row count the readers see: Count while Live, else 0.
  int64_t LiveCount() const { return Live() ? Count : 0; }
};
using TQZBrowseViewRowsRef = std::shared_ptr<const TQZBrowseViewRows>;

class TQZBrowseViewDataSource
    : public TQZImplementsForwarding<TQZFilteredDataSource, TQZForwards<IQZDataSource>,
                                     IQZBrowseViewDataSource> {
  QZ_CLASS(TQZBrowseViewDataSource, TQZFilteredDataSource)

 public:
  explicit TQZBrowseViewDataSource(TQZIntfComponent* owner = nullptr);

  // ---- IQZBrowseViewDataSource ----
  // 0 while the input is closed, or once it closed after the rows were taken.
  int64_t get_ViewRowCount() override { return Snapshot()->LiveCount(); }
  bool GetDisplayText(int64_t Row, int32_t Column, std::string& Text) override;
  // The display text of a cell of rows (a view row below its count): false for a null cell
  // (a string column's then "<Null>").
  bool DisplayText(const TQZBrowseViewRows& rows, int64_t row, int32_t column, std::string& text);
  std::vector<std::vector<std::vector<TQZBrowseViewValueAttribute>>> GetDataRange(
      const std::vector<int32_t>& ColumnIndexes, int64_t FirstRow, int64_t LastRow) override;
  std::vector<std::vector<Variant>> GetVariantRange(const std::vector<int32_t>& ColumnIndexes,
                                                    int64_t FirstRow, int64_t LastRow) override;
  std::vector<int64_t> GetRecIndexes(int64_t FirstRow, int64_t LastRow) override;
  std::vector<std::vector<TQZBrowseViewValueAttribute>> GetDefaultStyle(
      const std::vector<int32_t>& ColumnIndexes) override;
  int64_t get_DataGeneration() override { return Snapshot()->Generation; }
  TQZBrowseViewDataPage GetDataPage(const std::vector<int32_t>& ColumnIndexes, int64_t FirstRow,
                                    int64_t LastRow) override;

  TQZBrowseColumnCollection* ViewColumns() const noexcept { return fColumns; }
  // The current snapshot (never nil).
  TQZBrowseViewRowsRef Snapshot() const;
  // A new snapshot of input through rows (nil: every row), with the next generation; the
  // filtered table's face follows.
  void Publish(IQZDataSource* input, Ref<TQZBaseIntCachedArray> rows);
  // The row mapping in force (nil: none).
  Ref<TQZBaseIntCachedArray> Mapping() const { return Snapshot()->Rows; }
  void SetFormatSettings(TQZSharedLocaleSettingsRef settings);

 protected:
  void DoDispose() override;

 private:
  using TCells = std::vector<std::vector<TQZBrowseViewCell>>;
  // The rows [first, last] clipped to count (the snapshot's live count, taken once); false
  // when none remain (raises above the cap).
  bool ClipRange(int64_t count, int64_t first, int64_t& last, size_t columnCount) const;
  // The cells of a page under one snapshot of the rows, of the columns' settings and of the
  // format settings, all held until the page is built.
  TCells ReadCells(const TQZBrowseViewRows& rows, const std::vector<int32_t>& columns,
                   int64_t first, int64_t last);
  static bool CellText(const TQZBrowseViewRows& rows, int64_t row, int32_t column, TQZDataType type,
                       const std::string& format, const TQZLocaleSettings* ls, std::string& text);
  TQZSharedLocaleSettingsRef LocaleSettings() const;

  TQZBrowseColumnCollection* fColumns;                         // contained
  std::shared_ptr<TQZBrowseColumnsPublication> fColumnsState;  // fColumns' state
  mutable std::mutex fSnapshotLock;
  TQZBrowseViewRowsRef fSnapshot;
  std::atomic<int64_t> fGeneration{0};
  TQZSharedLocaleSettingsRef fFormatSettings;
};

// The default style of a column of type: empty text, the type's alignment, no style.
TQZBrowseViewCell BrowseDefaultStyle(TQZDataType type);
int32_t BrowseDefaultAlignment(TQZDataType type);

class TQZBrowseView;

class TQZBrowseViewOptions
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject,
                                        IQZBrowseViewOptions> {
  QZ_CLASS(TQZBrowseViewOptions, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZBrowseViewOptions)

 public:
  explicit TQZBrowseViewOptions(TQZBrowseView* view);

  bool get_HeaderWordWrap() override { return fFlags[kHeaderWordWrap]; }
  bool get_ShowDataDetail() override { return fFlags[kShowDataDetail]; }
  bool get_ShowDataTypeIcons() override { return fFlags[kShowDataTypeIcons]; }
  bool get_ShowRowNo() override { return fFlags[kShowRowNo]; }
  bool get_ShowRecNo() override { return fFlags[kShowRecNo]; }
  bool get_ShowNulls() override { return fFlags[kShowNulls]; }
  bool get_ShowDisplayNameInDetail() override { return fFlags[kShowDisplayNameInDetail]; }
  bool get_ShowNameInDetail() override { return fFlags[kShowNameInDetail]; }
  void set_HeaderWordWrap(bool v) override { Set(kHeaderWordWrap, v); }
  void set_ShowDataDetail(bool v) override { Set(kShowDataDetail, v); }
  void set_ShowDataTypeIcons(bool v) override { Set(kShowDataTypeIcons, v); }
  void set_ShowRowNo(bool v) override { Set(kShowRowNo, v); }
  void set_ShowRecNo(bool v) override { Set(kShowRecNo, v); }
  void set_ShowNulls(bool v) override { Set(kShowNulls, v); }
  void set_ShowDisplayNameInDetail(bool v) override { Set(kShowDisplayNameInDetail, v); }
  void set_ShowNameInDetail(bool v) override { Set(kShowNameInDetail, v); }

  // The stored form's accessors.
  bool GetHeaderWordWrap() const { return fFlags[kHeaderWordWrap]; }
  void SetHeaderWordWrap(bool v) { Set(kHeaderWordWrap, v); }
  bool GetShowRowNo() const { return fFlags[kShowRowNo]; }
  void SetShowRowNo(bool v) { Set(kShowRowNo, v); }
  bool GetShowRecNo() const { return fFlags[kShowRecNo]; }
  void SetShowRecNo(bool v) { Set(kShowRecNo, v); }
  bool GetShowDataTypeIcons() const { return fFlags[kShowDataTypeIcons]; }
  void SetShowDataTypeIcons(bool v) { Set(kShowDataTypeIcons, v); }
  bool GetShowDataDetail() const { return fFlags[kShowDataDetail]; }
  void SetShowDataDetail(bool v) { Set(kShowDataDetail, v); }
  bool GetShowNull() const { return fFlags[kShowNulls]; }
  void SetShowNull(bool v) { Set(kShowNulls, v); }
  bool GetShowDisplayNameInDetail() const { return fFlags[kShowDisplayNameInDetail]; }
  void SetShowDisplayNameInDetail(bool v) { Set(kShowDisplayNameInDetail, v); }
  bool GetShowNameInDetail() const { return fFlags[kShowNameInDetail]; }
  void SetShowNameInDetail(bool v) { Set(kShowNameInDetail, v); }
  // The defaults.
  void Reset();
  void Detach() noexcept { fView = nullptr; }

 private:
  enum : int {
    kHeaderWordWrap,
    kShowRowNo,
    kShowRecNo,
    kShowDataTypeIcons,
    kShowDataDetail,
    kShowNulls,
    kShowDisplayNameInDetail,
    kShowNameInDetail,
    kFlagCount
  };
  // Stores a changed value, then the view's change notification.
  void Set(int flag, bool value);

  std::atomic<TQZBrowseView*> fView;
  std::atomic<bool> fFlags[kFlagCount];
};

class TQZBrowseViewConditionalFormatData
    : public TImplements<TCustomInterfacedObject, IQZBrowseViewConditionalFormatData> {
  QZ_CLASS(TQZBrowseViewConditionalFormatData, TCustomInterfacedObject)
};

class TQZBrowseView
    : public TQZImplementsForwarding<TQZModelViewAsyncEngine, TQZForwards<IQZModelComponentEngine>,
                                     IQZBrowseViewSearchPreview, IQZBrowseViewDetailing,
                                     IQZBrowseView>,
      public IQZDetailingController {
  QZ_CLASS(TQZBrowseView, TQZModelViewAsyncEngine)
  QZ_PUBLISHED(TQZBrowseView)

 public:
  explicit TQZBrowseView(IQZModelComponentEngineVendor* vendor = nullptr)
      : TQZBrowseView(vendor, true) {}
  // The inherited step; then the format settings are taken and handed to the columns.
  void SyncPorts() override;
  // "No input data set defined" without a table on the input.
  void Verify() override;

  // ---- IQZBrowseView ----
  bool get_ViewDataInvalid() override { return fViewDataInvalid.load(); }
  Ref<IQZBrowseViewConditionalFormatData> get_FormatConditionalData() override;
  Ref<IQZBrowseViewFilter> get_Filtering() override;
  Ref<IQZBrowseViewGrouping> get_Grouping() override;
  Ref<IQZBrowseViewSearchData> get_Search() override;
  // The marks of the matches of the page [FirstRow, LastRow] with the search's case rule and
  // comparison: -1 and the matches' cell positions, or -2 and the others' when the matches
  // are more than half the page's cells. A page above the cap: the range error naming
  // "LastRow".
  std::vector<int32_t> PreviewSearch(std::string_view SearchText, int64_t FirstRow,
                                     int64_t LastRow) override;
  Ref<IQZBrowseViewSorting> get_Sorting() override;
  Ref<IQZBrowseColumnCollection> get_ViewColumns() override;
  Ref<IQZBrowseViewOptions> get_Options() override;
  Ref<IQZBrowseViewDataSource> get_ViewDataSource() override;
  void PrepareViewData() override;
  void CancelProcess() override { CancelViewProcess(); }
  Ref<IQZStream> ExportGrid(TQZGridExportFormat Format) override;
  Ref<IQZStream> ExportDetailing(TQZGridExportFormat Format, int64_t ASelectedRowIndex) override;

  // ---- IQZBrowseViewDetailing ----
  // The drill-down of the view's rows (made on first request; nil once the view is disposed).
  Ref<IQZRowDetailing> get_Detailing() override;
  TQZRowDetailing* Detailing();

  // ---- IQZDetailingController ----
  // The view's input table while it has one.
  Ref<IQZDataSource> GetDetailingDataSource() override;
  // The selection's source rows as they are.
  bool FillDetailingRows(const TQZDetailingCoords& coords, TQZBaseIntCachedArray& rows,
                         IQZProgressTrackerProcess* process) override;

  std::string ProcessCaption() const override { return std::string(kBrowseViewCaption); }
  // Names of input columns shown neither in the grid nor in the details when the columns are
  // first built (none here).
  virtual std::vector<std::string> HiddenColumnNames() { return {}; }
  // Connects the view's table to the input and reconciles the shown columns.
  virtual void SyncViewColumns();
  // The input table: the input port's tuned source, or nil.
  virtual Ref<IQZDataSource> GetInputDataSource();

  TQZBrowseViewDataSource* ViewDataSource() const noexcept { return fViewDataSource; }
  TQZBrowseViewOptions* Options() const noexcept { return fOptions; }
  TQZBrowseViewFilterEngine* Filtering() const noexcept { return fFiltering; }
  TQZBrowseViewGroupingEngine* Grouping() const noexcept { return fGrouping; }
  TQZBrowseViewSortingEngine* Sorting() const noexcept { return fSorting; }
  TQZTuneDataSourceEngineInputPort* InputPort() const noexcept { return fInputPort; }
  // The export being read (nil when none): cleared when its document ends, stopped with
  // kExportDeactivated when the view's data is released or the view goes, and with the
  // stream's own message by PrepareViewData (the rows it read are replaced).
  Ref<TQZGenerateOnDemandSynchronizedStream> RunningExport() const;
  // Receives the reconciliation's lines; nil: none are written.
  void SetLogger(Ref<IQZLogger> logger);
  // The options' change notification.
  void OptionsChanged() { Changed(); }

  void LoadViewColumns(IQZConfigReaderElement* parent);
  void SaveViewColumns(IQZConfigWriterElement* parent);
  void LoadFiltering(IQZConfigReaderElement* parent);
  void SaveFiltering(IQZConfigWriterElement* parent);
  void LoadGrouping(IQZConfigReaderElement* parent);
  void SaveGrouping(IQZConfigWriterElement* parent);
  void LoadSorting(IQZConfigReaderElement* parent);
  void SaveSorting(IQZConfigWriterElement* parent);
  void LoadOptions(IQZConfigReaderElement* parent);
  void SaveOptions(IQZConfigWriterElement* parent);
  // "Detailing": written only when the drill-down's settings differ from the defaults.
  void LoadDetailing(IQZConfigReaderElement* parent);
  void SaveDetailing(IQZConfigWriterElement* parent);

 protected:
  // A view of views whose input is no "DataSource" port: without dataSourcePort the kind makes
  // its own port and answers GetInputDataSource and Verify.
  TQZBrowseView(IQZModelComponentEngineVendor* vendor, bool dataSourcePort);
  // The view's format settings (its scope's, else the defaults), taken once and kept.
  TQZSharedLocaleSettingsRef TakeFormatSettings();
  void Execute() override;
  void ClearViewData() override;
  void DoDispose() override;

 private:
  void LogColumn(const TQZMessage<1>& message, const std::string& name);
  // Wraps builder in the running export's stream (the computation lock held).
  Ref<IQZStream> StartExport(Ref<TQZSequentialDataBuilder> builder);
  // Stops the running export (its next read fails with message; empty: the stream's own
  // message) and forgets it.
  void StopExport(std::string_view message) noexcept;

  TQZTuneDataSourceEngineInputPort* fInputPort;  // contained
  TQZBrowseViewDataSource* fViewDataSource;      // owned
  TQZBrowseViewOptions* fOptions;                // owned
  TQZBrowseViewFilterEngine* fFiltering;         // owned
  TQZBrowseViewGroupingEngine* fGrouping;        // owned
  Ref<TQZSearchDataEngine> fSearch;
  TQZBrowseViewSortingEngine* fSorting;  // owned
  Ref<TQZBrowseViewConditionalFormatData> fConditionalFormat;
  std::atomic<bool> fViewDataInvalid{true};
  std::mutex fLock;                       // fLogger, fFormatSettings, fDetailing
  TQZRowDetailing* fDetailing = nullptr;  // owned
  bool fDisposing = false;
  Ref<IQZLogger> fLogger;
  TQZSharedLocaleSettingsRef fFormatSettings;
  std::shared_ptr<TQZBrowseExportSlot> fExportSlot = std::make_shared<TQZBrowseExportSlot>();
};

class TQZBrowseViewEngineVendor
    : public TQZViewEngineVendorOf<IQZBrowseViewEngineVendor, TQZBrowseView,
                                   TQZModelViewDataSourceEngineVendor> {
  QZ_CLASS(TQZBrowseViewEngineVendor, TQZModelViewDataSourceEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZBrowseView>(); }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZBrowseViewVendor>();
  }
  std::string GetCaption() override { return std::string(kBrowseViewCaption); }
  std::string GetDescription() override { return std::string(kBrowseViewDescription); }
  // The tabular views' group only.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // The inherited settings, and the columns follow the input by themselves.
  void ConfigureDataSourceSocketDef(IQZTuneDataSourceSocketDefBuilder* builder) override;
};

void RegisterBrowseView();
void FinalizeBrowseView() noexcept;

}  // namespace qz
