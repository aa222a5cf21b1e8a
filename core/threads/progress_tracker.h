// The progress tracker of a session: creates and numbers the top-level processes, keeps the
// running ones active and the most recent terminated ones (20 in a session) visible, tells
// subscribers whether anything runs (OnActivityChange) and, while anything runs, fires
// OnProgress every 500 ms from a background task on the thread pool.
//
//     TQZProgressTracker* tracker = New<TQZProgressTracker>(20);
//     Ref<IQZProgressTrackerProcess> p;
//     tracker->CreateProcess(p, "Import", nullptr);
//     p->StartProcess(total); ... p->Step(1); ... p->Complete(kNoStatuses);
//     tracker->Free();
//
// Tests drive the notifier by hand (ManualNotifier) and give a manual clock, so no timing is
// involved.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_intf.h"
#include "core/events/connection_points.h"
#include "core/threads/progress_process.h"
#include "core/threads/sync.h"
#include "core/threads/work_item.h"

namespace qz {

class TQZCustomProgressNotifyDelegateConnectionPoint : public TQZCustomDelegateConnectionPoint {
  QZ_CLASS(TQZCustomProgressNotifyDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZCustomDelegateConnectionPoint::TQZCustomDelegateConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override {
    return IQZProgressNotifyDelegate::IID;
  }
  void Notify();

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZProgressNotifyDelegate>(sink);
  }
};

class TQZProgressNotifyDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomProgressNotifyDelegateConnectionPoint,
                                  IQZProgressNotifyDelegateConnectionPoint> {
  QZ_CLASS(TQZProgressNotifyDelegateConnectionPoint, TQZCustomProgressNotifyDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  Ref<IQZDelegateConnectionCookie> Advise(IQZProgressNotifyDelegate* sink) override {
    return AdviseTyped(sink);
  }
};

// Starts the notifier loop in the background and returns its work item.
using TQZProgressNotifierStarter = std::function<Ref<IQZWorkItem>(TQZProc loop)>;

struct TQZProgressTrackerOptions {
  int32_t MaxSavedProcesses = 20;
  TQZProgressClockPtr Clock;  // nil: the system clock
  int32_t NotifyInterval = 500;
  // Nil: the global thread pool in background mode.
  TQZProgressNotifierStarter StartNotifier;
  // No background loop: RunNotifierCycle() performs the loop's cycles.
  bool ManualNotifier = false;
};

class TQZProgressTracker : public TQZImplements<TQZObject, IQZProgressTracker>,
                           private TQZProgressProcessOwner {
  QZ_CLASS(TQZProgressTracker, TQZObject)

 public:
  explicit TQZProgressTracker(int32_t maxSavedProcesses = 20);
  explicit TQZProgressTracker(const TQZProgressTrackerOptions& options);
  ~TQZProgressTracker() override;

  // IQZProgressTracker
  bool get_HasActivity() override;
  Ref<IQZBooleanDelegateConnectionPoint> get_OnActivityChange() override;
  Ref<IQZProgressNotifyDelegateConnectionPoint> get_OnProgress() override;
  void CreateProcess(Ref<IQZProgressTrackerProcess>& process, std::string_view caption,
                     IUnknown* target) override;
  void DeleteTerminatedProcess(IQZProgressTrackerProcessInfo* process) override;
  void ClearTerminatedProcesses() override;
  Ref<IQZProgressTrackerProcessControl> FindProcessByWorkItem(IUnknown* workItem,
                                                              bool recursive = false) override;
  Ref<IQZProgressTrackerProcessControlList> GetProcessControlList() override;
  Ref<IQZProgressTrackerProcessControlList> GetActiveProcessControlList() override;

  // Sets the number of saved processes (the ring gets n + 1 slots) and empties the ring.
  void SetMaxSavedProcesses(int32_t n);
  int32_t NotifyInterval() const noexcept { return fNotifyInterval; }
  // When set, a saved process keeps at most 50 children per parent.
  std::atomic<bool> LimitSavedChildren{false};

  using TProcessFilter = std::function<bool(TQZProgressTrackerProcess*)>;
  // The active processes (in creation order), optionally filtered.
  std::vector<Ref<IQZProgressTrackerProcess>> GetActiveProcesses(const TProcessFilter& filter = {});
  // The newest saved processes (at most savedLimit, oldest first) then the active ones, each
  // with its effective status in statuses and accepted by the filter.
  std::vector<Ref<TQZProgressTrackerProcess>> ListProcesses(
      TQZProgressTrackerProcessStatuses statuses, int32_t savedLimit,
      const TProcessFilter& filter = {});

  // One cycle of the notifier loop given the result of its wait: false ends the loop.
  bool RunNotifierCycle(TQZWaitResult waitResult);
  bool ProgressPending() const noexcept { return fProgressPending.load(); }

 protected:
  void DoDispose() override;

 private:
  void ProcessChanged(TQZProgressTrackerProcess* process,
                      TQZProgressTrackerProcessStatus status) override;
  // Pushes into the saved ring (active lock held); evicted processes go to released.
  void PushSavedLocked(Ref<TQZProgressTrackerProcess> process,
                       std::vector<Ref<TQZProgressTrackerProcess>>& released);
  static void ReleaseProcesses(std::vector<Ref<TQZProgressTrackerProcess>>& processes);
  void NotifyActivity(bool value);
  void NotifierLoop();

  TQZProgressClockPtr fClock;
  TQZProgressOwnerLinkPtr fLink;
  int32_t fNotifyInterval;
  TQZProgressNotifierStarter fStartNotifier;
  bool fManualNotifier;

  std::mutex fActiveLock;  // the active list, the saved ring and HasActivity
  std::vector<Ref<TQZProgressTrackerProcess>> fActive;
  std::vector<Ref<TQZProgressTrackerProcess>> fSaved;  // Capacity slots
  int32_t fHead = 0;
  int32_t fTail = 0;
  std::atomic<bool> fHasActivity{false};

  std::atomic<int64_t> fProcessCounter{0};
  std::atomic<bool> fProgressPending{false};
  std::atomic<bool> fDisposing{false};

  TQZSRWLock fTrackerLock;  // creation of the points and of the notifier
  TQZBooleanDelegateConnectionPoint* fOnActivityChange = nullptr;   // owned
  TQZProgressNotifyDelegateConnectionPoint* fOnProgress = nullptr;  // owned
  TQZHandle fStopEvent = nullptr;
  Ref<IQZWorkItem> fNotifierItem;
};

}  // namespace qz
