// Drill-down ("detailing"): the source rows behind what the user selected in a view that
// summarises a table, shown in an embedded view of their own. One TQZDetailing lives inside
// each owning view; the owning view subclasses it for its selections (cells, sets of rows),
// gives it a controller that answers the source table and the rows of a selection, and hands
// it the client's selections with the client's version numbers:
//
//     fDetailing = New<TQZRowDetailing>(this, controller);   // owned by the view
//     fDetailing->SelectCoords(coords, version);              // from the client's Select
//     fDetailing->Invalidate();   // the view's result changed: the rows are prepared again
//     fDetailing->Clear();        // the view's result is discarded
//
// Two embedded-view slots: slot 0 the table view (dtBrowse, and dtForm, which the client shows
// as a form), slot 1 the statistics view (dtStatistics). Only the chosen type is worked on,
// only while the drill-down is shown, and only for the newest selection: a slot that runs or
// shows an older one is asked to cancel first. The rows of a selection are prepared once, on
// the thread pool, and shared by both slots through one filtered table; ActiveViewCount counts
// the slots started on the current rows, so new rows are prepared only when no slot uses the
// old ones. Each run ends with a notice to the client (the slot's type, version, engine and
// status); a failed run's notice has the status mnsInactiveError and its error text is kept for
// that type and version (GetViewStatusError), and logged.
//
// Stored with the owning view: "Show", "DetailingType" and, for each slot that has a component,
// its element ("BrowseAndForm", "Statistics") holding the embedded view's whole configuration
// ("Component"); a slot that cannot be loaded is logged and left without a component.
//
// Locks: the detailing's lock, then a slot's, never the other way round. Clear and the
// destructor stop the slots (waiting for their runs) without the detailing's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/component.h"
#include "core/events/connection_points.h"
#include "data/table/cached_array.h"
#include "data/table/filtered_data_source.h"
#include "views/detailing/detailing_types.h"
#include "views/views_intf.h"
#include "views/views_intf_forward.h"

namespace qz {

inline constexpr std::string_view kDetailingTableCaption = "Table";
inline constexpr std::string_view kDetailingStatisticsCaption = "Statistics";
inline constexpr std::string_view kDetailingFormCaption = "Form";
inline constexpr std::string_view kDetailingDataPreparingCaption = "Data preparing";
inline constexpr TQZMessage<1> SDetailingOperationCaption = "\"%s\" detailing";
inline constexpr TQZMessage<1> SDetailingPrepareFailed =
    "Failed to prepare the data source for \"%s\" detailing";
inline constexpr TQZMessage<1> SDetailingInitError = "Detailing initialization error \"%s\"";
inline constexpr TQZMessage<1> SDetailingExecutionError = "Error of \"%s\" detailing execution";
inline constexpr TQZMessage<1> SDetailingNoOwnerContext =
    "Failed to get the owner context during \"%s\" detailing initialization";
inline constexpr TQZMessage<1> SDetailingLoadConfigFailed =
    "Failed to load \"%s\" detailing configuration";

// The stored form: each slot's element within the detailing's, and in it the embedded view's
// whole configuration.
inline constexpr std::string_view kDetailingTableSlotElement = "BrowseAndForm";
inline constexpr std::string_view kDetailingStatisticsSlotElement = "Statistics";
inline constexpr std::string_view kDetailingComponentElement = "Component";

// The vendors of the embedded views: the table view's and the statistics view's.
inline constexpr TGUID kDetailingBrowseVendorGuid = Guid("{E6ED8484-B292-4534-A136-FD82DF5CC01C}");
inline constexpr TGUID kDetailingStatViewVendorGuid =
    Guid("{121165F9-07D1-4507-9FF4-D64F6333B4CA}");

// The slot of a type (1 for dtStatistics, else 0), the type of a slot, its caption.
inline int SlotOfDetailingType(TQZDetailingType type) { return type == dtStatistics ? 1 : 0; }
inline TQZDetailingType DetailingTypeOfSlot(int slot) {
  return slot == 1 ? dtStatistics : dtBrowse;
}
inline std::string_view DetailingSlotCaption(int slot) {
  return slot == 1 ? kDetailingStatisticsCaption : kDetailingTableCaption;
}

// The coordinates of one selection; each owning view has its own kind.
class TQZDetailingCoords {
 public:
  virtual ~TQZDetailingCoords() = default;
  // Copies other's coordinates; nil empties them.
  virtual void Assign(const TQZDetailingCoords* other) = 0;
  virtual bool IsEmpty() const = 0;
};

// What the detailing asks of its owning view.
class IQZDetailingController {
 public:
  // The view's current source table, or nil.
  virtual Ref<IQZDataSource> GetDetailingDataSource() = 0;
  // Fills rows with the source table's indexes of the rows of coords, reporting progress in
  // process (may be nil); false when it cannot (cancelled, or the view has no result).
  virtual bool FillDetailingRows(const TQZDetailingCoords& coords, TQZBaseIntCachedArray& rows,
                                 IQZProgressTrackerProcess* process) = 0;

 protected:
  ~IQZDetailingController() = default;
};

// The OnDetailingViewStatusChange event: each subscriber in subscription order.
class TQZCustomDetailingViewChangeDelegateConnectionPoint
    : public TQZCustomDelegateConnectionPoint {
  QZ_CLASS(TQZCustomDetailingViewChangeDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZCustomDelegateConnectionPoint::TQZCustomDelegateConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override {
    return IQZDetailingViewChangeDelegate::IID;
  }
  void Notify(TQZDetailingType type, int64_t version, IQZModelComponentEngine* engine,
              bool engineChanged, TQZModelNodeStatus status);

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZDetailingViewChangeDelegate>(sink);
  }
};

class TQZDetailingViewStatusChangeDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomDetailingViewChangeDelegateConnectionPoint,
                                  IQZDetailingViewChangeDelegateConnectionPoint> {
  QZ_CLASS(TQZDetailingViewStatusChangeDelegateConnectionPoint,
           TQZCustomDetailingViewChangeDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  Ref<IQZDelegateConnectionCookie> Advise(IQZDetailingViewChangeDelegate* sink) override {
    return AdviseTyped(sink);
  }
};

class TQZDetailing;

// One embedded-view slot: its component, made on its first run and kept for later ones, and
// the run in progress (at most one queued at a time).
class TQZEmbeddedViewManager {
 public:
  TQZEmbeddedViewManager(TQZDetailing* detailing, int index,
                         std::unique_ptr<TQZDetailingCoords> coords);
  // Stops, then lets the component go.
  ~TQZEmbeddedViewManager();
  TQZEmbeddedViewManager(const TQZEmbeddedViewManager&) = delete;
  TQZEmbeddedViewManager& operator=(const TQZEmbeddedViewManager&) = delete;

  int Index() const noexcept { return fIndex; }
  std::string_view Caption() const { return DetailingSlotCaption(fIndex); }
  // 0 inactive, 1 active, 2 deactivating.
  uint8_t State();
  int64_t Version();
  Ref<IQZModelComponent> Component();

  // An inactive slot becomes active and queues its run; any other stays as it is.
  void Start(Ref<IQZProgressTrackerProcess> process, const TQZDetailingCoords& coords,
             int64_t version, bool needPrepare);
  // finished false: a cancel request; true: the end of a run. The detailing's OnFinished
  // answer, or false when the slot is not made inactive now.
  bool Finish(bool finished);
  // Cancels the run and waits for it; the component deactivated (else dropped); inactive.
  void Stop();
  // The error text of the failed run of version (empty for any other).
  std::string StatusError(int64_t version);

  // The type of the slot's element: "Component", the embedded view's whole configuration.
  static Ref<IQZConfigSchemeType> SchemeType();
  // From the slot's element: with "Component" the component (made when there is none) loads
  // from it; without, the component goes. A component that cannot be made or loaded goes, and
  // its error is logged ("Failed to load "<caption>" detailing configuration"); nothing
  // raises. A slot that runs or shows a selection is stopped first.
  void LoadConfig(IQZConfigReaderElement* element);
  // Writes the slot's element `name` into parent, only when the slot has a component.
  void SaveConfig(IQZConfigWriterElement* parent, std::string_view name);

 private:
  void Run();
  void CreateComponent();                     // under fLock (from the run)
  void BindComponent(IQZDataSource* source);  // under fLock
  void DisposeComponent() noexcept;

  TQZDetailing* fDetailing;
  const int fIndex;
  Ref<IQZModelComponentVendor> fVendor;
  std::mutex fLock;
  uint8_t fState = 0;
  std::unique_ptr<TQZDetailingCoords> fCoords;
  int64_t fVersion = -1;
  bool fNeedPrepare = false;
  Ref<IQZModelComponent> fComponent;
  bool fEngineChanged = false;
  Ref<IQZModelComponentAccessReference> fAccess;
  Ref<IQZWorkItem> fWorkItem;
  Ref<IQZProgressTrackerProcess> fProcess;
  bool fTaskRunning = false;
  int64_t fErrorVersion = -1;
  std::string fError;
};

class TQZDetailing : public TQZImplements<TQZComponent, IQZDetailing> {
  QZ_CLASS(TQZDetailing, TQZComponent)
  QZ_PUBLISHED(TQZDetailing)

 public:
  using TCoordsFactory = std::function<std::unique_ptr<TQZDetailingCoords>()>;
  // owner: the owning view, which owns the detailing (nil: none), whose interface scope holds
  // the vendors of the embedded views and the progress tracker; controller: the owning view's
  // answers (not counted; nil gives no rows).
  TQZDetailing(TQZComponent* owner, IQZDetailingController* controller, TCoordsFactory coords);

  // ---- IQZDetailing ----
  bool get_Show() override;
  void set_Show(bool Value) override;
  TQZDetailingType get_DetailingType() override;
  void set_DetailingType(TQZDetailingType Value) override;
  int64_t get_Version() override { return fVersion.load(); }
  Ref<IQZDetailingViewChangeDelegateConnectionPoint> get_OnDetailingViewStatusChange() override;
  void Deselect() override;
  std::string GetViewStatusError(TQZDetailingType DetailingType, int64_t Version) override;

  // The selection coords of the client's version: nothing when version is the current one;
  // otherwise it becomes the selection and the detailing refreshes.
  void SelectCoords(const TQZDetailingCoords& coords, int64_t version);
  // The rows are prepared again at the next refresh (the owning view's result changed).
  void Invalidate();
  // Drops the selection and everything built on it (the owning view's result is discarded).
  void Clear();
  // A slot's component exists and gives an engine.
  bool HasEmbeddedView();
  // The caption of a run's process: "\"<type>\" detailing".
  virtual std::string GetOperationCaption(TQZDetailingType type, const TQZDetailingCoords& coords);

  int32_t ActiveViewCount() const noexcept { return fActiveViewCount.load(); }
  int64_t PreparedVersion();
  TQZEmbeddedViewManager* Slot(int index) const noexcept { return fSlots[index].get(); }
  // The table the embedded views read (nil until a selection found an active source).
  Ref<IQZDataSource> DetailingDataSource();
  IQZDetailingController* Controller() const noexcept { return fController; }

  // The stored form ("Show", "DetailingType"): read and written without a refresh.
  bool GetShow();
  void SetShow(bool value);
  TQZDetailingType GetDetailingType();
  void SetDetailingType(TQZDetailingType value);
  // Show false, dtBrowse and no slot with a component: nothing to store.
  bool IsDefault();

 protected:
  void DoDispose() override;

 private:
  friend class TQZEmbeddedViewManager;
  // Under fLock.
  void Refresh();
  bool CancelStaleSlots();
  // The slots' callbacks (on the pool threads, no lock held).
  bool OnFinished(bool finished);
  void OnStatusChange(TQZEmbeddedViewManager* slot, bool dataPrepared, bool engineChanged,
                      bool notCompleted);
  bool OnPrepareData(const TQZDetailingCoords& coords, int64_t version,
                     IQZProgressTrackerProcess* process);
  TQZInterfacesScope* OwnerContext();
  // The slots' elements ("BrowseAndForm", "Statistics"): a missing element leaves its slot as
  // it is.
  void LoadTableSlot(IQZConfigReaderElement* parent);
  void SaveTableSlot(IQZConfigWriterElement* parent);
  void LoadStatisticsSlot(IQZConfigReaderElement* parent);
  void SaveStatisticsSlot(IQZConfigWriterElement* parent);

  TQZComponent* fOwnerComponent;
  IQZDetailingController* fController;
  std::mutex fLock;
  std::atomic<int64_t> fVersion{-1};
  bool fShow = false;
  TQZDetailingType fType = dtBrowse;
  std::unique_ptr<TQZDetailingCoords> fCoords;
  int64_t fPreparedVersion = -2;
  Ref<IQZDataSource> fOwnerDataSource;
  // The source rows of the prepared selection; each preparation hands the table a new list,
  // so a list a reader holds is never rewritten.
  Owned<TQZFilteredDataSource> fFilteredDataSource;
  std::atomic<int32_t> fActiveViewCount{0};
  std::unique_ptr<TQZEmbeddedViewManager> fSlots[2];
  std::mutex fPointLock;
  TQZDetailingViewStatusChangeDelegateConnectionPoint* fPoint = nullptr;
  std::atomic<bool> fDestroying{false};
};

// The coordinates of a set of source rows.
class TQZDetailingRowCoords : public TQZDetailingCoords {
 public:
  std::vector<int64_t> Rows;
  void Assign(const TQZDetailingCoords* other) override;
  bool IsEmpty() const override { return Rows.empty(); }
};

// A detailing of a set of rows (IQZRowDetailing): Select checks the rows against the owning
// view's row count and hands them on as source rows.
class TQZRowDetailing
    : public TQZImplementsForwarding<TQZDetailing, TQZForwards<IQZDetailing>, IQZRowDetailing> {
  QZ_CLASS(TQZRowDetailing, TQZDetailing)

 public:
  // Maps the owning view's rows to source rows in place, all under one state of the view,
  // and gives the view's row count; the answer is the index of the first row out of range
  // (the rows then unchanged), or -1.
  using TRowsMapper = std::function<int64_t(std::vector<int64_t>& rows, int64_t& count)>;
  TQZRowDetailing(TQZComponent* owner, IQZDetailingController* controller, TRowsMapper mapper);

  // Every row in [0, row count) (else the range error naming "Rows", nothing changed).
  void Select(const std::vector<int64_t>& Rows, int64_t Version) override;

 private:
  TRowsMapper fMapper;
};

void RegisterDetailing();
void FinalizeDetailing() noexcept;

}  // namespace qz
