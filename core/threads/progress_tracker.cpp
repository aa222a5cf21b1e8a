/*
 * Keeps running processes in a list and terminated ones in a ring, and turns their status changes
 * into two kinds of notification. CreateProcess adds to the list; a process reports back through
 * the owner link to ProcessChanged, which moves it to the ring once its status is terminal and may
 * push out the oldest entry. fActiveLock guards the list and the ring, fTrackerLock the connection
 * points and the stop event. Activity changes are announced on the thread that caused them, while
 * progress changes only set fProgressPending for the next notifier cycle. References that leave
 * the list or ring are gathered under the lock and discarded after it.
 */
#include "core/threads/progress_tracker.h"

#include <algorithm>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/threads/execution_context.h"
#include "core/threads/thread_pool.h"

namespace qz {

namespace {

constexpr TQZMessage<0> SNotifyFailed = "Progress notification failed";

}  // namespace

// A failing subscriber is logged and the others are still called: the notifier runs on for
// the whole session and must not end with one bad subscriber.
void TQZCustomProgressNotifyDelegateConnectionPoint::Notify() {
  ForEachSink([](IQZConnectionSink* sink) {
    try {
      // The downcast relies on QuerySink, which obtains the sinks of this point as
      // IQZProgressNotifyDelegate.
      static_cast<IQZProgressNotifyDelegate*>(sink)->Invoke();
    } catch (...) {
      LogCurrentException(llError, SNotifyFailed);
    }
  });
}

namespace {

Ref<IQZWorkItem> StartOnGlobalPool(TQZProc loop) {
  return TQZThreadPool::GetGlobal()->QueueExecutable(std::move(loop), qmBackground);
}

}  // namespace

TQZProgressTracker::TQZProgressTracker(int32_t maxSavedProcesses)
    : TQZProgressTracker(
          TQZProgressTrackerOptions{maxSavedProcesses, nullptr, 500, nullptr, false}) {}

TQZProgressTracker::TQZProgressTracker(const TQZProgressTrackerOptions& options)
    : fClock(options.Clock ? options.Clock : SystemProgressClock()),
      fLink(std::make_shared<TQZProgressOwnerLink>(static_cast<TQZProgressProcessOwner*>(this))),
      fNotifyInterval(options.NotifyInterval),
      fStartNotifier(options.StartNotifier ? options.StartNotifier : &StartOnGlobalPool),
      fManualNotifier(options.ManualNotifier) {
  // Sizes the ring before the first process can end; without it fSaved would have no slot and the
  // modulo in PushSavedLocked would divide by zero.
  SetMaxSavedProcesses(options.MaxSavedProcesses);
}

TQZProgressTracker::~TQZProgressTracker() = default;

void TQZProgressTracker::SetMaxSavedProcesses(int32_t n) {
  if (n < 0) CreateMoreOrEqualError(this, "Value", n, 0)->Raise();
  std::vector<Ref<TQZProgressTrackerProcess>> released;
  {
    std::lock_guard g(fActiveLock);
    // Both indexes at 0 imply an empty ring. The reverse does not hold: a ring emptied one by one
    // through DeleteTerminatedProcess can rest at another index and is refused, while
    // ClearTerminatedProcesses resets both and allows a new size.
    if (fHead != 0 || fTail != 0)
      CreateSenderError(this,
                        "Failed to change the maximum count of saved processes: buffer of saved "
                        "processes has already been used")
          ->Raise();
    for (auto& p : fSaved)
      if (p) released.push_back(std::move(p));
    // One slot stays free so that fHead == fTail can only mean empty. With n = 20 there are 21
    // slots.
    fSaved.assign(static_cast<size_t>(n) + 1, nullptr);
  }
  ReleaseProcesses(released);
}

void TQZProgressTracker::ReleaseProcesses(std::vector<Ref<TQZProgressTrackerProcess>>& processes) {
  for (auto& p : processes) {
    if (!p) continue;
    // Callers have left fActiveLock by now, so neither call runs with the list locked.
    p->Discard();
    p->DetachOwner();
  }
  processes.clear();
}

bool TQZProgressTracker::get_HasActivity() { return fHasActivity.load(); }

Ref<IQZBooleanDelegateConnectionPoint> TQZProgressTracker::get_OnActivityChange() {
  std::lock_guard g(fTrackerLock);
  if (fDisposing.load()) return {};
  if (!fOnActivityChange)
    fOnActivityChange = New<TQZBooleanDelegateConnectionPoint>(GetUnknownEntry());
  return Ref<IQZBooleanDelegateConnectionPoint>(fOnActivityChange);
}

Ref<IQZProgressNotifyDelegateConnectionPoint> TQZProgressTracker::get_OnProgress() {
  std::lock_guard g(fTrackerLock);
  if (fDisposing.load()) return {};
  if (!fOnProgress) {
    // The event has to exist before the loop starts. The starter must not run the loop on this
    // thread, since NotifierLoop asks for fTrackerLock, which is held here; for the same reason
    // the loop waits until fOnProgress and fNotifierItem are set.
    CreateEventHandle(fStopEvent, true, false);
    fOnProgress = New<TQZProgressNotifyDelegateConnectionPoint>(GetUnknownEntry());
    if (!fManualNotifier) fNotifierItem = fStartNotifier([this] { NotifierLoop(); });
  }
  return Ref<IQZProgressNotifyDelegateConnectionPoint>(fOnProgress);
}

void TQZProgressTracker::NotifierLoop() {
  TQZHandle stop;
  {
    std::shared_lock g(fTrackerLock);
    stop = fStopEvent;
  }
  // The event stays open until this loop has ended (the tracker waits for it first).
  while (RunNotifierCycle(WaitForHandle(stop, static_cast<uint32_t>(fNotifyInterval)))) {
  }
}

bool TQZProgressTracker::RunNotifierCycle(TQZWaitResult waitResult) {
  if (waitResult != wrTimeout) return false;
  // The flag is cleared before the subscribers are called, so a change made during Notify sets it
  // again and is reported by the next cycle. The flag also gives one last notification after
  // activity has ended.
  if (fProgressPending.exchange(false) || fHasActivity.load()) {
    try {
      if (fOnProgress) fOnProgress->Notify();
    } catch (...) {
      LogCurrentException(llError, SNotifyFailed);  // the next cycle notifies again
    }
  }
  return true;
}

void TQZProgressTracker::NotifyActivity(bool value) {
  TQZBooleanDelegateConnectionPoint* point;
  {
    std::shared_lock g(fTrackerLock);
    point = fOnActivityChange;
  }
  // Called after the lock is dropped, so a subscriber can ask for a connection point without
  // blocking on fTrackerLock.
  if (point) point->Notify(value);
}

void TQZProgressTracker::CreateProcess(Ref<IQZProgressTrackerProcess>& process,
                                       std::string_view caption, IUnknown* target) {
  Ref<TQZProgressTrackerProcess> p = Make<TQZProgressTrackerProcess>(
      fLink, fClock, std::string(caption), nullptr, TQZProcessFlags{pfCancelParent}, target);
  bool wasActive;
  {
    std::lock_guard g(fActiveLock);
    fActive.push_back(p);
    // The old value is taken under the same lock as the insertion, so of several concurrent
    // creations only the one that ends an idle state notifies.
    wasActive = fHasActivity.exchange(true);
  }
  int64_t n = fProcessCounter.fetch_add(1) + 1;
  if (n <= 0) {  // after overflow the counter restarts at 1
    fProcessCounter.store(1);
    n = 1;
  }
  p->SetNumber(std::to_string(n));
  fProgressPending.store(true);
  if (!wasActive) NotifyActivity(true);
  process = Ref<IQZProgressTrackerProcess>(p.get());
}

void TQZProgressTracker::PushSavedLocked(Ref<TQZProgressTrackerProcess> process,
                                         std::vector<Ref<TQZProgressTrackerProcess>>& released) {
  const int32_t capacity = static_cast<int32_t>(fSaved.size());
  fSaved[static_cast<size_t>(fTail)] = std::move(process);
  fTail = (fTail + 1) % capacity;
  // The tail has caught up with the head, so the oldest entry goes. With 21 slots and fHead = 0,
  // the 21st push fills slot 20, fTail wraps to 0, slot 0 is evicted and fHead becomes 1. With one
  // slot the process just stored is evicted at once.
  if (fTail == fHead) {
    released.push_back(std::move(fSaved[static_cast<size_t>(fHead)]));
    fHead = (fHead + 1) % capacity;
  }
}

void TQZProgressTracker::ProcessChanged(TQZProgressTrackerProcess* process,
                                        TQZProgressTrackerProcessStatus status) {
  if (!IsTerminalStatus(status)) {
    fProgressPending.store(true);
    return;
  }
  std::vector<Ref<TQZProgressTrackerProcess>> released;
  bool changed = false, active = false, evictedItself = false, found = false;
  Ref<TQZProgressTrackerProcess> saved;
  {
    std::lock_guard g(fActiveLock);
    auto it = std::find_if(fActive.begin(), fActive.end(),
                           [&](const auto& p) { return p.get() == process; });
    // A process no longer in the list, for example one already taken by DoDispose, changes nothing
    // here and only leads to a progress notification.
    if (it != fActive.end()) {
      found = true;
      saved = *it;
      fActive.erase(it);
      // Removal and push share one lock, so ListProcesses cannot see the process in both places or
      // in neither.
      PushSavedLocked(saved, released);
      evictedItself = !released.empty() && released.back().get() == process;
      active = !fActive.empty();
      changed = fHasActivity.exchange(active) != active;
    }
  }
  // Children are trimmed outside the lock, and those removed join the evicted process in released.
  // A process that evicted itself is skipped because it is about to be discarded whole.
  if (found && LimitSavedChildren.load() && !evictedItself) saved->LimitChildren(50, released);
  saved = nullptr;
  ReleaseProcesses(released);
  fProgressPending.store(true);
  if (changed) NotifyActivity(active);
}

void TQZProgressTracker::DeleteTerminatedProcess(IQZProgressTrackerProcessInfo* process) {
  // Converts before taking the lock; an object of another class raises here and the ring stays
  // untouched.
  auto* obj = InterfaceToObject<TQZProgressTrackerProcess>(process);
  std::vector<Ref<TQZProgressTrackerProcess>> released;
  {
    std::lock_guard g(fActiveLock);
    const int32_t capacity = static_cast<int32_t>(fSaved.size());
    for (int32_t i = fHead; i != fTail; i = (i + 1) % capacity) {
      if (fSaved[static_cast<size_t>(i)].get() != obj) continue;
      released.push_back(std::move(fSaved[static_cast<size_t>(i)]));
      // Closes the gap by moving each newer entry back one slot, which keeps the order by age.
      // With fHead = 0 and fTail = 3, deleting slot 1 moves slot 2 into it and fTail becomes 2.
      for (int32_t j = i, k = (i + 1) % capacity; k != fTail; j = k, k = (k + 1) % capacity)
        fSaved[static_cast<size_t>(j)] = std::move(fSaved[static_cast<size_t>(k)]);
      // Adding capacity first avoids a negative remainder: from 0 with 21 slots the tail steps
      // back to 20.
      fTail = (fTail + capacity - 1) % capacity;
      fSaved[static_cast<size_t>(fTail)] = nullptr;
      break;
    }
  }
  ReleaseProcesses(released);
  fProgressPending.store(true);
}

void TQZProgressTracker::ClearTerminatedProcesses() {
  std::vector<Ref<TQZProgressTrackerProcess>> released;
  {
    std::lock_guard g(fActiveLock);
    for (auto& p : fSaved)
      if (p) released.push_back(std::move(p));
    fHead = fTail = 0;
  }
  ReleaseProcesses(released);
  fProgressPending.store(true);
}

std::vector<Ref<TQZProgressTrackerProcess>> TQZProgressTracker::ListProcesses(
    TQZProgressTrackerProcessStatuses statuses, int32_t savedLimit, const TProcessFilter& filter) {
  std::vector<Ref<TQZProgressTrackerProcess>> result;
  std::lock_guard g(fActiveLock);
  // The filter runs with fActiveLock held, so it must not call tracker methods that take this
  // lock; std::mutex is not recursive.
  auto accepts = [&](TQZProgressTrackerProcess* p) {
    return statuses.Contains(p->GetStatus()) && (!filter || filter(p));
  };
  if (!(statuses & kTerminalStatuses).IsEmpty() && savedLimit > 0 && !fSaved.empty()) {
    const int32_t capacity = static_cast<int32_t>(fSaved.size());
    std::vector<Ref<TQZProgressTrackerProcess>> newest;
    // Walks back from the newest entry and counts only accepted ones, so savedLimit applies to
    // matches and not to slots visited. The result is then reversed to put the oldest first.
    for (int32_t i = fTail; i != fHead && static_cast<int32_t>(newest.size()) < savedLimit;) {
      i = (i + capacity - 1) % capacity;
      auto& p = fSaved[static_cast<size_t>(i)];
      if (p && accepts(p.get())) newest.push_back(p);
    }
    result.assign(newest.rbegin(), newest.rend());
  }
  if (!(statuses & kActiveStatuses).IsEmpty()) {
    for (auto& p : fActive)
      if (accepts(p.get())) result.push_back(p);
  }
  return result;
}

std::vector<Ref<IQZProgressTrackerProcess>> TQZProgressTracker::GetActiveProcesses(
    const TProcessFilter& filter) {
  std::vector<Ref<IQZProgressTrackerProcess>> result;
  for (auto& p : ListProcesses(kActiveStatuses, 0, filter)) result.emplace_back(p.get());
  return result;
}

namespace {
Ref<IQZProgressTrackerProcessControlList> ToControlList(
    const std::vector<Ref<TQZProgressTrackerProcess>>& processes) {
  std::vector<Ref<IQZProgressTrackerProcessControl>> items;
  for (auto& p : processes) items.emplace_back(p.get());
  return Make<TQZProgressTrackerProcessControlList>(std::move(items));
}
}  // namespace

Ref<IQZProgressTrackerProcessControlList> TQZProgressTracker::GetProcessControlList() {
  return ToControlList(ListProcesses(kAllStatuses, INT32_MAX));
}

Ref<IQZProgressTrackerProcessControlList> TQZProgressTracker::GetActiveProcessControlList() {
  return ToControlList(ListProcesses(kActiveStatuses, 0));
}

Ref<IQZProgressTrackerProcessControl> TQZProgressTracker::FindProcessByWorkItem(IUnknown* workItem,
                                                                                bool recursive) {
  if (!workItem) return {};
  // Works on a snapshot, so work items and children are queried without the lock. Top-level
  // processes are all compared first and win over a matching child.
  const auto all = ListProcesses(kAllStatuses, INT32_MAX);
  for (auto& p : all) {
    Ref<IUnknown> w = p->get_WorkItem();
    if (w && SameInterfaceInstance(w.get(), workItem))
      return Ref<IQZProgressTrackerProcessControl>(p.get());
  }
  if (recursive) {
    for (auto& p : all)
      if (auto r = p->FindChildProcessByWorkItem(workItem)) return r;
  }
  return {};
}

void TQZProgressTracker::DoDispose() {
  // Set before fTrackerLock is taken: a getter that gets the lock later returns an empty
  // reference, and one that held it earlier has already stored its event and work item for the
  // steps below.
  fDisposing.store(true);
  fLink->Detach();
  Ref<IQZWorkItem> notifier;
  {
    std::lock_guard g(fTrackerLock);
    if (fStopEvent) SetEventHandle(fStopEvent);
    notifier = std::move(fNotifierItem);
  }
  // Waits without the lock, because a loop that is just starting still needs it to read
  // fStopEvent. The event may be closed only after this wait.
  if (notifier) notifier->WaitFor(kWaitInfinite);
  notifier = nullptr;
  {
    std::lock_guard g(fTrackerLock);
    if (fStopEvent) CloseHandleVar(fStopEvent);
  }
  std::vector<Ref<TQZProgressTrackerProcess>> released;
  {
    std::lock_guard g(fActiveLock);
    for (auto& p : fSaved)
      if (p) released.push_back(std::move(p));
    for (auto& p : fActive) released.push_back(std::move(p));
    fActive.clear();
    fHead = fTail = 0;
    fHasActivity.store(false);
  }
  ReleaseProcesses(released);
  TQZBooleanDelegateConnectionPoint* activity;
  TQZProgressNotifyDelegateConnectionPoint* progress;
  {
    std::lock_guard g(fTrackerLock);
    activity = std::exchange(fOnActivityChange, nullptr);
    progress = std::exchange(fOnProgress, nullptr);
  }
  // The points are freed last, when the background loop can no longer call them, and outside the
  // lock.
  if (activity) activity->Free();
  if (progress) progress->Free();
  TQZImplements::DoDispose();
}

}  // namespace qz
