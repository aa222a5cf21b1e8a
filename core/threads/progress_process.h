// Tracked processes: the tree of long-running work that a session's progress tracker shows.
//
// A process has a number ("1", "1.2"), a caption, a status, a percentage, start and finish
// times, an optional error, a weak target and the work item it runs on. The code doing the
// work starts it (finite with a total, or infinite with a not-responding time-out: an
// unsigned 32-bit number of ms, so -1 allows 4,294,967,295 ms), steps it
// (Step answers false once cancellation was requested) and ends it as completed, cancelled or
// failed. Cancel() is a request: it cancels the descendants too and makes Step answer false;
// CancelProcess() is the end of the work as cancelled.
//
// A session (TQZProgressTrackerProcessSession) is the view that working code holds while it
// runs a process; a session with AutoError released inside an exception handler marks its
// process failed with that exception. Released while an exception unwinds the scope that
// holds it (on the thread that created it), the exception cannot be reached yet: the process
// fails with "Process terminated by an exception" instead.
//
// Time comes from a TQZProgressClock, so the not-responding rule can be tested with a manual
// clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/errors/exceptions.h"
#include "core/events/connection_points.h"
#include "core/platform/sysutils.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_types.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// Process flags, as a set: bit n is the flag of ordinal n (the flags byte of
// CreateChildProcess is the set's storage: 1 cancels the parent, 2 completes it).
enum TQZProcessFlag : uint8_t {
  pfCancelParent,    // CancelProcess also cancels the parent
  pfCompleteParent,  // Complete also completes the parent
};
using TQZProcessFlags = TQZSet<TQZProcessFlag, uint8_t>;

// Registers the captions of the process status ("Process status").
void RegisterProgressTrackerEnums();

// Whether a cancel of process (asked of it or of an ancestor, Cancel()) is pending: its step
// of nothing answers false. Nil: false.
bool CancelAsked(IQZProgressTrackerProcess* process);
// CancelAsked, or process has already ended cancelled without a cancel asked of it (its own
// CancelProcess, or its parent's, which ends it as "Parent process canceled"): work that
// checks between its parts stops on either. Nil: false.
bool ProcessCancelled(IQZProgressTrackerProcess* process);

// Ends the work on process: completes it unless it is already completed, cancelled or failed;
// a process whose cancel was asked for is marked cancelled instead, since the work may have
// been cut short on a refused step (nil: nothing).
void CompleteUnlessEnded(IQZProgressTrackerProcess* process);

// ---------------------------------------------------------------------------------------
// Time source: tick count in ms and the local and UTC date-times.
struct TQZProgressClock {
  std::function<uint64_t()> TickCount;
  std::function<TDateTime()> NowLocal;
  std::function<TDateTime()> NowUtc;
};
using TQZProgressClockPtr = std::shared_ptr<const TQZProgressClock>;
// The system clock.
TQZProgressClockPtr SystemProgressClock();

// Source of the calling thread's current work item (the thread pool's GetCurrentWorkItem);
// nil outside the pool. Replaceable for tests; nil restores the pool's.
using TQZCurrentWorkItemSource = Ref<IUnknown> (*)();
TQZCurrentWorkItemSource SetCurrentWorkItemSource(TQZCurrentWorkItemSource source) noexcept;

// ---------------------------------------------------------------------------------------
// Lists handed to the client

class TQZProgressTrackerProcessControlList
    : public TQZImplements<TQZCustomInterfacedObject, IQZProgressTrackerProcessControlList> {
  QZ_CLASS(TQZProgressTrackerProcessControlList, TQZCustomInterfacedObject)

 public:
  explicit TQZProgressTrackerProcessControlList(
      std::vector<Ref<IQZProgressTrackerProcessControl>> items) noexcept
      : fItems(std::move(items)) {}
  Ref<IQZProgressTrackerProcessControl> getItem(int32_t index) override;
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }

 protected:
  std::vector<Ref<IQZProgressTrackerProcessControl>> fItems;
};

class TQZProgressTrackerProcessControlListSegment
    : public TQZImplements<TQZCustomInterfacedObject, IQZProgressTrackerProcessControlListSegment> {
  QZ_CLASS(TQZProgressTrackerProcessControlListSegment, TQZCustomInterfacedObject)

 public:
  TQZProgressTrackerProcessControlListSegment(
      std::vector<Ref<IQZProgressTrackerProcessControl>> items, int32_t totalCount) noexcept
      : fItems(std::move(items)), fTotalCount(totalCount) {}
  Ref<IQZProgressTrackerProcessControl> getItem(int32_t index) override;
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  int32_t get_TotalCount() override { return fTotalCount; }

 private:
  std::vector<Ref<IQZProgressTrackerProcessControl>> fItems;
  int32_t fTotalCount;
};

// The smart window of a child list: n := min(count, limit) children starting at the returned
// index; statuses are the children's effective statuses. limit < 0 takes all.
int32_t SmartSelectWindowStart(const std::vector<TQZProgressTrackerProcessStatus>& statuses,
                               int32_t limit, bool smartSelect, int32_t& n);

// ---------------------------------------------------------------------------------------
// The process

class TQZProgressTrackerProcess;
class TQZProgressTrackerProcessSession;

// What a process needs of its tracker: the report of a top-level process's change.
class TQZProgressProcessOwner {
 public:
  virtual void ProcessChanged(TQZProgressTrackerProcess* process,
                              TQZProgressTrackerProcessStatus status) = 0;

 protected:
  ~TQZProgressProcessOwner() = default;
};

// The link from top-level processes to their tracker. Processes may outlive the tracker
// (clients hold them); the tracker detaches the link when it goes, and Detach() waits for a
// report that is running at that moment, so no report reaches a destroyed tracker.
class TQZProgressOwnerLink {
 public:
  explicit TQZProgressOwnerLink(TQZProgressProcessOwner* owner) noexcept : fOwner(owner) {}
  void Report(TQZProgressTrackerProcess* process, TQZProgressTrackerProcessStatus status);
  void Detach() noexcept;

 private:
  std::atomic<TQZProgressProcessOwner*> fOwner;
  std::atomic<int32_t> fCalls{0};
};
using TQZProgressOwnerLinkPtr = std::shared_ptr<TQZProgressOwnerLink>;

class TQZProgressTrackerProcess
    : public TQZImplements<TQZCustomInterfacedObject, IQZCancellable,
                           IQZProgressTrackerProcessControl, IQZProgressTrackerProcess,
                           IQZProgressTrackerProcessSessionFactory> {
  QZ_CLASS(TQZProgressTrackerProcess, TQZCustomInterfacedObject)

 public:
  // Top-level processes get the tracker as owner and no parent; children a parent.
  TQZProgressTrackerProcess(TQZProgressOwnerLinkPtr owner, TQZProgressClockPtr clock,
                            std::string caption, TQZProgressTrackerProcess* parent,
                            TQZProcessFlags flags, IUnknown* target);
  ~TQZProgressTrackerProcess() override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  // IQZProgressTrackerProcessInfo
  std::string get_Number() override;
  std::string get_Caption() override;
  Ref<IUnknown> get_Target() override;
  Ref<IUnknown> get_WorkItem() override;
  Ref<IQZProgressTrackerProcessInfo> get_ParentProcess() override;
  bool get_InfiniteProcess() override;
  bool get_HasChildProcesses() override;
  bool get_Terminated() override;
  TQZProgressTrackerProcessStatus GetStatus() override;
  TQZProgressTrackerProcessStatus GetStatusEx(int32_t& percent, std::string& statusText) override;
  TQZProgressTrackerProcessStatus GetStatusDetailed(int32_t& percent, TDateTime& startTime,
                                                    TDateTime& finishTime, TDateTime& processTime,
                                                    std::string& statusText) override;
  bool GetErrorDetails(std::string& message, bool recursive = true) override;
  bool GetErrorDetailsInfo(TQZExceptionInfo& info, bool recursive = true) override;
  TQZProgressTrackerProcessState GetState() override;

  // IQZProgressTrackerProcessControl
  Ref<IQZProgressTrackerProcessControl> get_ParentProcessControl() override;
  Ref<IQZProgressTrackerProcessControl> FindChildProcessByWorkItem(IUnknown* workItem) override;
  Ref<IQZProgressTrackerProcessControlList> GetChildProcessControlList() override;
  Ref<IQZProgressTrackerProcessControlListSegment> GetChildProcessControlListSegment(
      int32_t count, bool smartSelect = true) override;
  Ref<IQZProgressTrackerProcessControlListSegment> GetChildProcessControlListSmartSelect() override;
  void Cancel() override;

  // IQZProgressTrackerProcess
  void GetParentProcess(Ref<IQZProgressTrackerProcess>& parent) override;
  void GetRootProcess(Ref<IQZProgressTrackerProcess>& root) override;
  void get_OnCancel(Ref<IQZNotifyDelegateConnectionPoint>& point) override;
  bool HasAncestor(IUnknown* other) override;
  void GetChildProcesses(std::vector<Ref<IQZProgressTrackerProcess>>& children) override;
  void CreateChildProcess(Ref<IQZProgressTrackerProcess>& child, std::string_view caption,
                          uint8_t flags, IUnknown* target) override;
  void AddChildProcess(Ref<IQZProgressTrackerProcess>& child, std::string_view caption,
                       uint8_t flags, IUnknown* target) override;
  void StartProcess(int64_t total) override { StartProcessEx({}, total); }
  void StartProcessEx(std::string_view caption, int64_t total) override;
  void StartInfiniteProcess(int32_t timeout) override { StartInfiniteProcessEx({}, timeout); }
  void StartInfiniteProcessEx(std::string_view caption, int32_t timeout) override;
  bool Step(int32_t delta) override;
  void SetStatusText(std::string_view text) override;
  void Complete(TQZProgressTrackerProcessStatuses unless) override;
  void CancelProcess(TQZProgressTrackerProcessStatuses unless) override;
  void SetError(IQZNotifyDelegate* raiser) override;
  void RaiseError(bool recursive) override;

  // IQZProgressTrackerProcessSessionFactory
  void CreateSession(Ref<IQZProgressTrackerProcessSession>& session, bool autoError) override;

  // Object-level access for the tracker and sessions.
  Ref<TQZProgressTrackerProcess> ParentObject();
  void SetNumber(std::string number);
  bool CancelRequested() const noexcept { return fCancelRequested.load(); }
  int64_t Done() const noexcept { return fDone.load(); }
  int64_t Total();
  TQZProcessFlags Flags() const noexcept { return TQZProcessFlags::FromBits(fFlags.load()); }
  // Snapshot of the children (counted).
  std::vector<Ref<TQZProgressTrackerProcess>> ChildObjects();
  // Marks the process as dropped by its tracker: it answers as disposed from now on.
  void Discard() noexcept;
  bool Discarded() const noexcept { return fDiscarded.load(); }
  // The tracker lets go of the process (its report goes nowhere afterwards).
  void DetachOwner() noexcept;
  // Cuts the children down to the smart window of limit (recursively); the children cut
  // off are appended to released.
  void LimitChildren(int32_t limit, std::vector<Ref<TQZProgressTrackerProcess>>& released);
  // The session currently running the process (uncounted; sessions clear it).
  TQZProgressTrackerProcessSession* ActiveSession() noexcept;
  void SetActiveSession(TQZProgressTrackerProcessSession* session) noexcept;
  void ClearActiveSession(TQZProgressTrackerProcessSession* session) noexcept;
  // The own-work template of a session-created process (see CreateChildProcess of sessions);
  // false when the process already has children, is started or has a template.
  bool TryStoreOwnWorkTemplate(const std::string& caption, TQZProcessFlags flags, IUnknown* target);
  // SetError with a captured exception instead of a raiser.
  void SetErrorException(ExceptionPtr error, bool notifyParent);
  const TQZProgressClockPtr& Clock() const noexcept { return fClock; }
  // The activity counter: work that steps an infinite process per item may increment it
  // (relaxed) in place of a Step, which reads the clock; a changed count counts as activity
  // when the status is next read. The counter lives as long as the process.
  std::atomic<uint64_t>& ActivityCounter() noexcept { return fActivityCount; }

 protected:
  void DoDispose() override;

 private:
  friend class TQZProgressTrackerProcessSession;
  using Guard = std::lock_guard<std::mutex>;

  uint64_t Tick() const { return fClock->TickCount(); }
  TQZProgressTrackerProcessStatus EffectiveStatusLocked();
  // Recalculates Percent (and the start time from the children); returns nothing.
  void Recalculate();
  void AfterChange();
  void TerminationCleanup();
  void TouchActivity();
  void SetStatusLocked(TQZProgressTrackerProcessStatus status);
  void ChildChanged();
  void ParentTerminate(TQZProgressTrackerProcessStatus status, TDateTime local, TDateTime utc);
  void DoSetError(IQZNotifyDelegate* raiser, ExceptionPtr captured, bool notifyParent);
  Ref<TQZProgressTrackerProcess> NewChild(const std::string& caption, TQZProcessFlags flags,
                                          IUnknown* target);
  std::string NextChildNumber();
  void ClearParentLink() noexcept;
  TDateTime EarliestChildStartUtc(TDateTime& local);
  TDateTime ProcessTimeLocked(TQZProgressTrackerProcessStatus effective);

  TQZProgressClockPtr fClock;
  TQZProgressOwnerLinkPtr fOwner;      // guarded by fLock; nil for children
  TQZProgressTrackerProcess* fParent;  // uncounted, guarded by fLock; cleared by the parent
  std::atomic<TQZProcessFlags::StorageType> fFlags;  // a TQZProcessFlags
  Ref<IQZReference> fTarget;  // guarded by fLock (set once by the own-work template)
  std::atomic<int64_t> fChildCounter{0};
  std::atomic<bool> fHasChildProcesses{false};
  std::atomic<bool> fCancelRequested{false};
  std::atomic<bool> fDiscarded{false};
  std::atomic<int64_t> fDone{0};

  std::mutex fChildrenLock;
  std::vector<Ref<TQZProgressTrackerProcess>> fChildren;

  std::mutex fLock;  // guards everything below
  std::string fNumber;
  std::string fCaption;
  std::string fStartCaption;
  Ref<IUnknown> fWorkItem;
  std::atomic<bool> fInfinite{false};
  std::atomic<bool> fNotResponding{false};
  std::atomic<bool> fTerminated{false};  // mirrors the stored status
  int32_t fTimeout = 0;                  // read as unsigned ms (-1: 4,294,967,295)
  std::atomic<uint64_t> fLastActivity{0};
  std::atomic<uint64_t> fActivityCount{0};
  uint64_t fSeenActivityCount = 0;  // the count the last status read saw
  int64_t fTotal = 0;
  int32_t fPercent = 0;
  TQZProgressTrackerProcessStatus fStatus = ptpsNotStarted;
  std::string fStatusText;
  TDateTime fStartLocal = kNoDateTime, fStartUtc = kNoDateTime, fFinishLocal = kNoDateTime,
            fFinishUtc = kNoDateTime;
  ExceptionPtr fError;
  TQZProgressTrackerProcessSession* fActiveSession = nullptr;
  bool fHasTemplate = false;
  std::string fTemplateCaption;
  TQZProcessFlags fTemplateFlags;
  Ref<IQZReference> fTemplateTarget;

  std::atomic<TQZNotifyDelegateConnectionPoint*> fOnCancel{nullptr};  // owned
};

// The activity counter of the tracked process behind a process or a session of one (see
// TQZProgressTrackerProcess::ActivityCounter); nil for nil and for other implementations.
// The caller keeps the process alive while it uses the counter.
std::atomic<uint64_t>* ProcessActivityCounter(IQZProgressTrackerProcess* process) noexcept;

// ---------------------------------------------------------------------------------------
// Session

class TQZProgressTrackerProcessSession
    : public TQZImplements<TQZCustomInterfacedObject, IQZCancellable,
                           IQZProgressTrackerProcessControl, IQZProgressTrackerProcessSession> {
  QZ_CLASS(TQZProgressTrackerProcessSession, TQZCustomInterfacedObject)

 public:
  TQZProgressTrackerProcessSession(Ref<TQZProgressTrackerProcess> process,
                                   Ref<TQZProgressTrackerProcessSession> parent, bool autoError);
  ~TQZProgressTrackerProcessSession() override;

  TQZProgressTrackerProcess* Process() const noexcept { return fProcess.get(); }
  bool Started() const noexcept { return fStarted.load(); }

  // Info
  std::string get_Number() override { return fProcess->get_Number(); }
  std::string get_Caption() override;
  Ref<IUnknown> get_Target() override { return fProcess->get_Target(); }
  Ref<IUnknown> get_WorkItem() override { return fProcess->get_WorkItem(); }
  Ref<IQZProgressTrackerProcessInfo> get_ParentProcess() override;
  bool get_InfiniteProcess() override { return fProcess->get_InfiniteProcess(); }
  bool get_HasChildProcesses() override { return fProcess->get_HasChildProcesses(); }
  bool get_Terminated() override { return fProcess->get_Terminated(); }
  TQZProgressTrackerProcessStatus GetStatus() override { return fProcess->GetStatus(); }
  TQZProgressTrackerProcessStatus GetStatusEx(int32_t& percent, std::string& text) override {
    return fProcess->GetStatusEx(percent, text);
  }
  TQZProgressTrackerProcessStatus GetStatusDetailed(int32_t& percent, TDateTime& startTime,
                                                    TDateTime& finishTime, TDateTime& processTime,
                                                    std::string& text) override {
    return fProcess->GetStatusDetailed(percent, startTime, finishTime, processTime, text);
  }
  bool GetErrorDetails(std::string& message, bool recursive = true) override {
    return fProcess->GetErrorDetails(message, recursive);
  }
  bool GetErrorDetailsInfo(TQZExceptionInfo& info, bool recursive = true) override {
    return fProcess->GetErrorDetailsInfo(info, recursive);
  }
  TQZProgressTrackerProcessState GetState() override { return fProcess->GetState(); }

  // Control
  Ref<IQZProgressTrackerProcessControl> get_ParentProcessControl() override;
  Ref<IQZProgressTrackerProcessControl> FindChildProcessByWorkItem(IUnknown* workItem) override {
    return fProcess->FindChildProcessByWorkItem(workItem);
  }
  Ref<IQZProgressTrackerProcessControlList> GetChildProcessControlList() override {
    return fProcess->GetChildProcessControlList();
  }
  Ref<IQZProgressTrackerProcessControlListSegment> GetChildProcessControlListSegment(
      int32_t count, bool smartSelect = true) override {
    return fProcess->GetChildProcessControlListSegment(count, smartSelect);
  }
  Ref<IQZProgressTrackerProcessControlListSegment> GetChildProcessControlListSmartSelect()
      override {
    return fProcess->GetChildProcessControlListSmartSelect();
  }
  void Cancel() override { fProcess->Cancel(); }

  // Process
  void GetParentProcess(Ref<IQZProgressTrackerProcess>& parent) override;
  void GetRootProcess(Ref<IQZProgressTrackerProcess>& root) override;
  void get_OnCancel(Ref<IQZNotifyDelegateConnectionPoint>& point) override {
    fProcess->get_OnCancel(point);
  }
  bool HasAncestor(IUnknown* other) override;
  void GetChildProcesses(std::vector<Ref<IQZProgressTrackerProcess>>& children) override {
    fProcess->GetChildProcesses(children);
  }
  void CreateChildProcess(Ref<IQZProgressTrackerProcess>& child, std::string_view caption,
                          uint8_t flags, IUnknown* target) override;
  void AddChildProcess(Ref<IQZProgressTrackerProcess>& child, std::string_view caption,
                       uint8_t flags, IUnknown* target) override;
  void StartProcess(int64_t total) override { StartProcessEx({}, total); }
  void StartProcessEx(std::string_view caption, int64_t total) override;
  void StartInfiniteProcess(int32_t timeout) override { StartInfiniteProcessEx({}, timeout); }
  void StartInfiniteProcessEx(std::string_view caption, int32_t timeout) override;
  bool Step(int32_t delta) override { return fProcess->Step(delta); }
  void SetStatusText(std::string_view text) override { fProcess->SetStatusText(text); }
  void Complete(TQZProgressTrackerProcessStatuses unless) override;
  void CancelProcess(TQZProgressTrackerProcessStatuses unless) override;
  void SetError(IQZNotifyDelegate* raiser) override;
  void RaiseError(bool recursive) override { fProcess->RaiseError(recursive); }

  // Session
  bool get_AutoError() override { return fAutoError; }

 private:
  void MarkStarted();
  void ClearMark();

  Ref<TQZProgressTrackerProcess> fProcess;
  Ref<TQZProgressTrackerProcessSession> fParent;
  std::atomic<bool> fStarted{false};
  bool fAutoError;
  // For the release while unwinding: the creating thread and its exceptions in flight then.
  std::thread::id fThread = std::this_thread::get_id();
  int fUncaught = std::uncaught_exceptions();
};

}  // namespace qz
