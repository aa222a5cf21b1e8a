/*
 * Keeps a tree of progress records that workers write to and pollers read, with status, percent,
 * times, error and a cancel flag for each process. A change climbs from the process through its
 * parents, and the root tells the owner through the owner link; cancels and forced endings run
 * down through the children. Percentages and the not-responding state are worked out when somebody
 * reads them. Sessions wrap processes and mark the one at work, so an exception that leaves a
 * marked session can become the error of its process. fLock guards a process's own fields and
 * fChildrenLock its list of children; code that holds both takes fChildrenLock first.
 */
#include "core/threads/progress_process.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/text/date_periods.h"
#include "core/threads/atomics.h"
#include "core/threads/sync.h"
#include "core/threads/work_item.h"

namespace qz {

namespace {

// Handed over together with the status enum in RegisterProgressTrackerEnums, so the captions
// follow the order of its values.
constexpr std::string_view kStatusCaptions[] = {
    "Not started", "Processing", "Not responding",          "Completed",
    "Canceled",    "Error",      "Parent process canceled", "Error in parent process"};

Ref<IUnknown> PoolWorkItem() {
  Ref<IQZWorkItem> item = GetCurrentWorkItem();
  return item ? Ref<IUnknown>(item.get()) : nullptr;
}
// The process constructor calls whatever it loads from here without a nil check, so nil must not
// be stored. It is atomic because the source may be swapped while other threads construct
// processes.
std::atomic<TQZCurrentWorkItemSource> gWorkItemSource{&PoolWorkItem};

// An unset time is NaN, which compares unequal even to itself, so a test with == against
// kNoDateTime would not find it.
bool IsSet(TDateTime t) noexcept { return !std::isnan(t); }

// The weak reference of a target; nil when the target hands out none.
Ref<IQZReference> WeakRefOf(IUnknown* target) {
  Ref<IQZReference> r;
  if (target) Supports(target, r);
  return r;
}

Ref<IUnknown> TargetOf(const Ref<IQZReference>& ref) {
  return ref ? ref->get_Target() : Ref<IUnknown>();
}

// Clamps to 0..100 before the cast, which would be undefined for a value outside int32_t. The
// negated comparison also catches NaN and makes it 0. Examples: 12.5 gives 12, 13.5 gives 14, 250
// gives 100.
int32_t RoundPercent(double value) {
  double r = std::nearbyint(value);  // halves to even in the default rounding mode
  if (!(r >= 0)) r = 0;
  if (r > 100) r = 100;
  return static_cast<int32_t>(r);
}

// The error as a process keeps it: a process that raised it is named by its class only. A
// counted sender would keep that process alive through its own error (or a child's error
// through its parent, which holds the child).
ExceptionPtr WithoutProcessSender(ExceptionPtr error) {
  // A nil error, an error of another class and one whose sender is no process all go back
  // unchanged.
  const auto* qz = dynamic_cast<const EQZException*>(error.get());
  if (!qz || !dynamic_cast<const TQZProgressTrackerProcess*>(qz->Sender().get())) return error;
  // The sender is dropped from a clone, so other holders of the same error still see it.
  OwnedException copy = qz->Clone();
  auto* kept = static_cast<EQZException*>(copy.get());
  // Read while the sender is still set and put back after it is removed, so the class name stays
  // whatever SetSender does to it.
  const TClassInfo* senderClass = kept->SenderClass();
  kept->SetSender(nullptr);
  kept->SetSenderClass(senderClass);
  return ExceptionPtr(std::move(copy));
}

}  // namespace

// Nil counts as not cancelled. On an infinite process the step also stamps activity, so asking
// regularly keeps it from turning not responding.
bool CancelAsked(IQZProgressTrackerProcess* process) {
  // A step of nothing only asks whether a cancel is pending.
  return process && !process->Step(0);
}

// The status is looked at too, because CancelProcess and ParentTerminate end a process without
// setting the cancel request that Step reports.
bool ProcessCancelled(IQZProgressTrackerProcess* process) {
  if (!process) return false;
  if (CancelAsked(process)) return true;
  const TQZProgressTrackerProcessStatus s = process->GetStatus();
  return s == ptpsExplicitCanceled || s == ptpsParentCanceled;
}

// A pending cancel wins over the completion, even when the work ran to its end. The ended statuses
// go along as exceptions and are tested under the lock of the process, so a process already in
// error with a cancel pending stays in error.
void CompleteUnlessEnded(IQZProgressTrackerProcess* process) {
  // A failed process stays failed: neither a completion nor a late cancel hides the error.
  static const TQZProgressTrackerProcessStatuses kEnded{
      ptpsCompleted, ptpsExplicitCanceled, ptpsParentCanceled, ptpsError, ptpsParentError};
  if (!process) return;
  if (CancelAsked(process)) {
    process->CancelProcess(kEnded);
    return;
  }
  process->Complete(kEnded);
}

void RegisterProgressTrackerEnums() {
  RegisterEnumDescriptions(EnumInfoOf<TQZProgressTrackerProcessStatus>(), "Process status",
                           TQZCaptionTable(kStatusCaptions));
}

// One clock shared by the processes that were given none. The tick count serves the activity
// time-out, local time is for showing, and UTC is for durations, which a daylight saving change
// would otherwise distort.
TQZProgressClockPtr SystemProgressClock() {
  static const TQZProgressClockPtr clock = std::make_shared<const TQZProgressClock>(
      TQZProgressClock{&TickCount64, [] { return Now(); }, [] { return NowUtc(); }});
  return clock;
}

// Answers the source used until now, so a caller can put it back later. Nil restores the pool's
// source and keeps gWorkItemSource callable.
TQZCurrentWorkItemSource SetCurrentWorkItemSource(TQZCurrentWorkItemSource source) noexcept {
  return gWorkItemSource.exchange(source ? source : &PoolWorkItem);
}

// ---------------------------------------------------------------------------------------

void TQZProgressOwnerLink::Report(TQZProgressTrackerProcess* process,
                                  TQZProgressTrackerProcessStatus status) {
  // The call is counted before the owner is read, while Detach clears the owner before it reads
  // the count. So either this call finds nil, or Detach sees the count and waits for it; the
  // reverse order on either side would let an owner be called after Detach returned.
  fCalls.fetch_add(1);
  // Lowers the count on every way out, including an exception from ProcessChanged; a count left
  // standing would keep Detach spinning.
  struct Leave {
    std::atomic<int32_t>& c;
    ~Leave() { c.fetch_sub(1); }
  } leave{fCalls};
  if (TQZProgressProcessOwner* owner = fOwner.load()) owner->ProcessChanged(process, status);
}

// Once this returns no call into the owner is running and none will start, so the owner may be
// destroyed. It must not be called from inside ProcessChanged, where the caller's own report holds
// the count above 0.
void TQZProgressOwnerLink::Detach() noexcept {
  fOwner.store(nullptr);
  while (fCalls.load() != 0) std::this_thread::yield();
}

// ---------------------------------------------------------------------------------------
// Lists

Ref<IQZProgressTrackerProcessControl> TQZProgressTrackerProcessControlList::getItem(int32_t index) {
  // Tested before the cast to size_t, which would turn -1 into a huge position. For an empty list
  // the error names the range 0 to -1.
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return fItems[static_cast<size_t>(index)];
}

Ref<IQZProgressTrackerProcessControl> TQZProgressTrackerProcessControlListSegment::getItem(
    int32_t index) {
  // Positions count from the start of the window, so 0 is its first item and not the first child
  // of the process.
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return fItems[static_cast<size_t>(index)];
}

// Answers where a window of n children starts, so that it shows the first unfinished one with some
// completed ones before it. With 100 children and a limit of 50, n is 50, the margin 10, and the
// first 60 statuses are scanned. If the first unfinished is at 30 the window starts at 20; at 5 it
// starts at 0; if those 60 are all completed it starts at 50 and shows the tail.
int32_t SmartSelectWindowStart(const std::vector<TQZProgressTrackerProcessStatus>& statuses,
                               int32_t limit, bool smartSelect, int32_t& n) {
  const int32_t total = static_cast<int32_t>(statuses.size());
  // A negative limit means no limit: the window is the whole list.
  if (limit < 0) {
    n = total;
    return 0;
  }
  n = std::min(total, limit);
  if (!smartSelect) return 0;
  int32_t s = total - n;
  const int32_t margin = n / 5;
  // A hit at i lies below s + margin, so i - margin stays below s and the window of n never runs
  // past the end of the list. Callers index with the result unchecked and rely on this.
  const int32_t scan = std::min(total, s + margin);
  for (int32_t i = 0; i < scan; ++i) {
    if (statuses[static_cast<size_t>(i)] != ptpsCompleted) return std::max(0, i - margin);
  }
  return s;
}

// ---------------------------------------------------------------------------------------
// Process

TQZProgressTrackerProcess::TQZProgressTrackerProcess(TQZProgressOwnerLinkPtr owner,
                                                     TQZProgressClockPtr clock, std::string caption,
                                                     TQZProgressTrackerProcess* parent,
                                                     TQZProcessFlags flags, IUnknown* target)
    : fClock(clock ? std::move(clock) : SystemProgressClock()),
      fOwner(std::move(owner)),
      fParent(parent),
      fFlags(flags.Bits()),
      fTarget(WeakRefOf(target)),
      fCaption(std::move(caption)),
      fWorkItem(gWorkItemSource.load()()) {}

TQZProgressTrackerProcess::~TQZProgressTrackerProcess() = default;

// After Discard a query for IQZDisposed succeeds, which lets a holder find out that the process
// was dropped. The shared instance gets a reference for the caller; other interfaces are still
// answered as before.
HRESULT TQZProgressTrackerProcess::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (fDiscarded.load() && iid == IQZDisposed::IID) {
    IQZDisposed* d = TQZDisposed::Instance();
    d->AddRef();
    *obj = d;
    return S_OK;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZProgressTrackerProcess::DoDispose() {
  // The list is emptied under the lock but the children are released outside it, since letting go
  // of the last reference runs a child's own disposal.
  std::vector<Ref<TQZProgressTrackerProcess>> children;
  {
    Guard g(fChildrenLock);
    children.swap(fChildren);
  }
  // Children hold their parent by an uncounted pointer and may outlive it when somebody else holds
  // them, so the pointer has to be cleared before this object goes.
  for (auto& c : children) c->ClearParentLink();
  children.clear();
  {
    Guard g(fLock);
    fError.reset();
    fWorkItem = nullptr;
    fOwner.reset();
  }
  // The exchange makes sure one caller alone gets the point to free.
  if (TQZNotifyDelegateConnectionPoint* p = fOnCancel.exchange(nullptr)) p->Free();
  TQZImplements::DoDispose();
}

void TQZProgressTrackerProcess::ClearParentLink() noexcept {
  Guard g(fLock);
  fParent = nullptr;
}

// Turns the uncounted parent pointer into a counted reference. A parent being disposed clears the
// pointer under this same lock, so the pointer can be followed while the lock is held;
// TryAddRefLive refuses a parent already on its way out, which reads as no parent. Adopt takes
// over the reference just added.
Ref<TQZProgressTrackerProcess> TQZProgressTrackerProcess::ParentObject() {
  Guard g(fLock);
  if (fParent && fParent->TryAddRefLive() >= 0)
    return Ref<TQZProgressTrackerProcess>::Adopt(fParent);
  return {};
}

void TQZProgressTrackerProcess::SetNumber(std::string number) {
  Guard g(fLock);
  fNumber = std::move(number);
}

// Answers a copy, so callers walk the children without holding the lock and may call methods that
// take locks of their own. The copy keeps each child alive during the walk, even if LimitChildren
// drops it meanwhile; children added later are not in it.
std::vector<Ref<TQZProgressTrackerProcess>> TQZProgressTrackerProcess::ChildObjects() {
  Guard g(fChildrenLock);
  return fChildren;
}

void TQZProgressTrackerProcess::Discard() noexcept { fDiscarded.store(true); }

void TQZProgressTrackerProcess::DetachOwner() noexcept {
  Guard g(fLock);
  fOwner.reset();
}

TQZProgressTrackerProcessSession* TQZProgressTrackerProcess::ActiveSession() noexcept {
  Guard g(fLock);
  return fActiveSession;
}

void TQZProgressTrackerProcess::SetActiveSession(TQZProgressTrackerProcessSession* s) noexcept {
  Guard g(fLock);
  fActiveSession = s;
}

// Nil clears whatever session is marked. A given session clears the mark just when it is its own,
// so an older session going away does not wipe out the mark of a newer one.
void TQZProgressTrackerProcess::ClearActiveSession(TQZProgressTrackerProcessSession* s) noexcept {
  Guard g(fLock);
  if (!s || fActiveSession == s) fActiveSession = nullptr;
}

// --- state helpers (fLock held) ---------------------------------------------------------

void TQZProgressTrackerProcess::SetStatusLocked(TQZProgressTrackerProcessStatus status) {
  // fTerminated mirrors the status for tests made without the lock, as in Step and AfterChange.
  // Assigning fStatus directly would let the two drift apart.
  fStatus = status;
  fTerminated.store(IsTerminalStatus(status));
}

// Not responding is worked out at each read for infinite processes, while fStatus itself stays
// ptpsProcessing. With a time-out of 5000 and the last activity at tick 10000, a read at 15000
// still answers processing and one at 15001 answers not responding.
TQZProgressTrackerProcessStatus TQZProgressTrackerProcess::EffectiveStatusLocked() {
  if (fStatus == ptpsProcessing && fInfinite.load()) {
    // Items counted since the last read are activity now.
    const uint64_t count = fActivityCount.load(std::memory_order_relaxed);
    // Whoever counts items raises the counter without touching the clock, so activity gets the
    // time of this read and not that of the item.
    if (count != fSeenActivityCount) {
      fSeenActivityCount = count;
      TouchActivity();
    }
    if (fNotResponding.load()) return ptpsNotResponding;
    // Another thread may stamp activity between this read and the next, leaving last ahead of now.
    // The now > last test keeps the unsigned difference from wrapping to a huge value then.
    const uint64_t now = Tick();
    const uint64_t last = fLastActivity.load();
    // The time-out is an unsigned 32-bit number of ms: -1 allows 4,294,967,295 ms.
    if (now > last && now - last > static_cast<uint64_t>(static_cast<uint32_t>(fTimeout))) {
      fNotResponding.store(true);
      return ptpsNotResponding;
    }
  }
  return fStatus;
}

TDateTime TQZProgressTrackerProcess::ProcessTimeLocked(TQZProgressTrackerProcessStatus effective) {
  // Durations are taken between UTC times. With both ends known the result is fixed, with a start
  // alone it grows while the process runs, and otherwise there is none.
  if (IsSet(fStartUtc) && IsSet(fFinishUtc)) return fFinishUtc - fStartUtc;
  if (IsSet(fStartUtc) && (effective == ptpsProcessing || effective == ptpsNotResponding))
    return fClock->NowUtc() - fStartUtc;
  return kNoDateTime;
}

// --- Info -------------------------------------------------------------------------------

std::string TQZProgressTrackerProcess::get_Number() {
  Guard g(fLock);
  return fNumber;
}

// An empty caption is looked up through the parents, and when the whole chain has none it is the
// root's number that comes back. The own lock is released before the parent's is taken.
std::string TQZProgressTrackerProcess::get_Caption() {
  {
    Guard g(fLock);
    if (!fCaption.empty()) return fCaption;
  }
  if (Ref<TQZProgressTrackerProcess> p = ParentObject()) return p->get_Caption();
  return get_Number();
}

Ref<IUnknown> TQZProgressTrackerProcess::get_Target() {
  // The reference is copied under the lock and resolved after it, so code of the target does not
  // run while fLock is held.
  Ref<IQZReference> target;
  {
    Guard g(fLock);  // the own-work template may set it meanwhile
    target = fTarget;
  }
  return TargetOf(target);
}

Ref<IUnknown> TQZProgressTrackerProcess::get_WorkItem() {
  Guard g(fLock);
  return fWorkItem;
}

Ref<IQZProgressTrackerProcessInfo> TQZProgressTrackerProcess::get_ParentProcess() {
  Ref<TQZProgressTrackerProcess> p = ParentObject();
  return p ? Ref<IQZProgressTrackerProcessInfo>(static_cast<IQZProgressTrackerProcess*>(p.get()))
           : nullptr;
}

bool TQZProgressTrackerProcess::get_InfiniteProcess() { return fInfinite.load(); }
bool TQZProgressTrackerProcess::get_HasChildProcesses() { return fHasChildProcesses.load(); }
bool TQZProgressTrackerProcess::get_Terminated() { return fTerminated.load(); }

TQZProgressTrackerProcessStatus TQZProgressTrackerProcess::GetStatus() {
  Guard g(fLock);
  return EffectiveStatusLocked();
}

// Both times come from the same child, read under one hold of its lock, so they describe the same
// moment. Children are compared by UTC; without a started child both answers are unset.
TDateTime TQZProgressTrackerProcess::EarliestChildStartUtc(TDateTime& local) {
  TDateTime best = kNoDateTime;
  local = kNoDateTime;
  for (auto& c : ChildObjects()) {
    Guard g(c->fLock);
    if (IsSet(c->fStartUtc) && (!IsSet(best) || c->fStartUtc < best)) {
      best = c->fStartUtc;
      local = c->fStartLocal;
    }
  }
  return best;
}

// Brings fPercent up to date from the leaves upward. A leaf uses its own count, so 1 of 3 gives
// 33. A process with children takes their plain average whatever their totals, so 100, 50 and 0
// give 50. Nothing is recomputed once a process has ended, which leaves it with its last percent.
void TQZProgressTrackerProcess::Recalculate() {
  std::vector<Ref<TQZProgressTrackerProcess>> children = ChildObjects();
  if (children.empty()) {
    Guard g(fLock);
    // A total of 0 would divide by zero and an infinite process has no total to measure against,
    // so both keep the percent they had.
    if (fStatus == ptpsProcessing && !fInfinite.load() && fTotal != 0)
      fPercent =
          RoundPercent(static_cast<double>(fDone.load()) * 100.0 / static_cast<double>(fTotal));
    return;
  }
  {
    Guard g(fLock);
    if (fStatus != ptpsProcessing) return;
  }
  double sum = 0;
  for (auto& c : children) {
    c->Recalculate();
    Guard g(c->fLock);
    sum += c->fPercent;
  }
  TDateTime local;
  const TDateTime earliest = EarliestChildStartUtc(local);
  Guard g(fLock);
  // The lock was free during the walk over the children, so the process may have ended meanwhile;
  // its final percent must not be overwritten.
  if (fStatus != ptpsProcessing) return;
  if (fInfinite.load()) sum = 0;
  fPercent = RoundPercent(sum / static_cast<double>(children.size()));
  // A process that never started itself takes over the start of its earliest child; a start
  // already set is kept.
  if (!IsSet(fStartUtc) && IsSet(earliest)) {
    fStartUtc = earliest;
    fStartLocal = local;
  }
}

TQZProgressTrackerProcessStatus TQZProgressTrackerProcess::GetStatusEx(int32_t& percent,
                                                                       std::string& statusText) {
  // Step just adds to a counter, so the percent is stale until it is recalculated. The call comes
  // before the guard because it takes fLock and the children's locks itself.
  Recalculate();
  Guard g(fLock);
  percent = fPercent;
  statusText = fStatusText;
  return EffectiveStatusLocked();
}

TQZProgressTrackerProcessStatus TQZProgressTrackerProcess::GetStatusDetailed(
    int32_t& percent, TDateTime& startTime, TDateTime& finishTime, TDateTime& processTime,
    std::string& statusText) {
  Recalculate();
  Guard g(fLock);
  // Worked out before the process time, which keeps growing for a running status and depends on
  // this answer.
  const TQZProgressTrackerProcessStatus st = EffectiveStatusLocked();
  percent = fPercent;
  startTime = fStartLocal;
  finishTime = fFinishLocal;
  processTime = ProcessTimeLocked(st);
  statusText = fStatusText;
  return st;
}

// The own error comes first, then a depth-first search through children in error, in list order.
// The search matters because DoSetError hands the error to a child at work and leaves the parent
// with the error status alone. On false info is left as it was.
bool TQZProgressTrackerProcess::GetErrorDetailsInfo(TQZExceptionInfo& info, bool recursive) {
  {
    Guard g(fLock);
    if (fError) {
      info = ExceptionToInfo(*fError);
      return true;
    }
  }
  if (!recursive) return false;
  for (auto& c : ChildObjects()) {
    if (c->GetStatus() == ptpsError && c->GetErrorDetailsInfo(info, true)) return true;
  }
  return false;
}

bool TQZProgressTrackerProcess::GetErrorDetails(std::string& message, bool recursive) {
  TQZExceptionInfo info;
  if (!GetErrorDetailsInfo(info, recursive)) return false;
  message = info.Message;
  return true;
}

TQZProgressTrackerProcessState TQZProgressTrackerProcess::GetState() {
  Recalculate();
  TQZProgressTrackerProcessState s;
  // Number and caption take fLock themselves, and the caption may climb to the parents, so they
  // are fetched before the lock is taken below.
  s.Number = get_Number();
  s.Caption = get_Caption();
  bool childError = false;
  {
    Guard g(fLock);
    s.InfiniteProcess = fInfinite.load();
    s.HasChildProcesses = fHasChildProcesses.load();
    s.Status = EffectiveStatusLocked();
    s.PercentCompleted = fPercent;
    s.StartTime = fStartLocal;
    s.FinishTime = fFinishLocal;
    s.ProcessTime = ProcessTimeLocked(s.Status);
    s.Message = fStatusText;
    // An error status without an own error means that a child holds the details; they are looked
    // up after the lock is released.
    s.IsChildError = s.Status == ptpsError && !fError;
    if (fError) s.ErrorDetails = ExceptionToInfo(*fError);
    childError = s.IsChildError;
  }
  if (childError) {
    for (auto& c : ChildObjects()) {
      if (c->GetStatus() == ptpsError && c->GetErrorDetailsInfo(s.ErrorDetails, true)) break;
    }
  }
  return s;
}

// --- Control ----------------------------------------------------------------------------

Ref<IQZProgressTrackerProcessControl> TQZProgressTrackerProcess::get_ParentProcessControl() {
  Ref<TQZProgressTrackerProcess> p = ParentObject();
  return p ? Ref<IQZProgressTrackerProcessControl>(p.get()) : nullptr;
}

// Depth-first, each child before its own descendants. A nil work item matches nothing, and a
// process that has ended is no longer found once TerminationCleanup has dropped its item.
Ref<IQZProgressTrackerProcessControl> TQZProgressTrackerProcess::FindChildProcessByWorkItem(
    IUnknown* workItem) {
  if (!workItem) return {};
  for (auto& c : ChildObjects()) {
    Ref<IUnknown> w = c->get_WorkItem();
    if (w && SameInterfaceInstance(w.get(), workItem))
      return Ref<IQZProgressTrackerProcessControl>(c.get());
    if (auto r = c->FindChildProcessByWorkItem(workItem)) return r;
  }
  return {};
}

Ref<IQZProgressTrackerProcessControlList> TQZProgressTrackerProcess::GetChildProcessControlList() {
  std::vector<Ref<IQZProgressTrackerProcessControl>> items;
  for (auto& c : ChildObjects()) items.emplace_back(c.get());
  return Make<TQZProgressTrackerProcessControlList>(std::move(items));
}

Ref<IQZProgressTrackerProcessControlListSegment>
TQZProgressTrackerProcess::GetChildProcessControlListSegment(int32_t count, bool smartSelect) {
  // Statuses and window are taken from one snapshot, so the positions match even if children are
  // added meanwhile. The segment also gets the full number of children beside the window.
  std::vector<Ref<TQZProgressTrackerProcess>> children = ChildObjects();
  std::vector<TQZProgressTrackerProcessStatus> statuses;
  statuses.reserve(children.size());
  for (auto& c : children) statuses.push_back(c->GetStatus());
  int32_t n = 0;
  const int32_t s = SmartSelectWindowStart(statuses, count, smartSelect, n);
  std::vector<Ref<IQZProgressTrackerProcessControl>> items;
  for (int32_t i = s; i < s + n; ++i) items.emplace_back(children[static_cast<size_t>(i)].get());
  return Make<TQZProgressTrackerProcessControlListSegment>(std::move(items),
                                                           static_cast<int32_t>(children.size()));
}

Ref<IQZProgressTrackerProcessControlListSegment>
TQZProgressTrackerProcess::GetChildProcessControlListSmartSelect() {
  return GetChildProcessControlListSegment(50, true);
}

// Just asks for the cancel: the status stays as it is until the worker sees Step answer false and
// ends the process. The flag is set before the notification so that a handler which looks finds
// it, and before the children are walked, which NewChild relies on.
void TQZProgressTrackerProcess::Cancel() {
  fCancelRequested.store(true);
  if (TQZNotifyDelegateConnectionPoint* p = fOnCancel.load()) p->Notify();
  for (auto& c : ChildObjects()) c->Cancel();
}

// --- Process ----------------------------------------------------------------------------

void TQZProgressTrackerProcess::GetParentProcess(Ref<IQZProgressTrackerProcess>& parent) {
  Ref<TQZProgressTrackerProcess> p = ParentObject();
  parent = p ? Ref<IQZProgressTrackerProcess>(p.get()) : nullptr;
}

void TQZProgressTrackerProcess::GetRootProcess(Ref<IQZProgressTrackerProcess>& root) {
  // A counted reference is held at each level, so no ancestor can go away while the climb stands
  // on it. A process without a parent is its own root.
  Ref<TQZProgressTrackerProcess> cur(this);
  while (Ref<TQZProgressTrackerProcess> p = cur->ParentObject()) cur = p;
  root = Ref<IQZProgressTrackerProcess>(cur.get());
}

// The connection point is made on first demand. Two threads may each make one; PublishOnce keeps
// one and frees the other, so the field is read again instead of using the fresh pointer.
void TQZProgressTrackerProcess::get_OnCancel(Ref<IQZNotifyDelegateConnectionPoint>& point) {
  TQZNotifyDelegateConnectionPoint* p = fOnCancel.load();
  if (!p) {
    auto* fresh = New<TQZNotifyDelegateConnectionPoint>(GetUnknownEntry());
    PublishOnce(fOnCancel, fresh, [](TQZNotifyDelegateConnectionPoint* x) { x->Free(); });
    p = fOnCancel.load();
  }
  point = p ? Ref<IQZNotifyDelegateConnectionPoint>(p) : nullptr;
}

// Starts at the parent, so a process is not its own ancestor.
bool TQZProgressTrackerProcess::HasAncestor(IUnknown* other) {
  if (!other) return false;
  for (Ref<TQZProgressTrackerProcess> p = ParentObject(); p; p = p->ParentObject()) {
    if (SameObjectInstance(p.get(), other)) return true;
  }
  return false;
}

void TQZProgressTrackerProcess::GetChildProcesses(
    std::vector<Ref<IQZProgressTrackerProcess>>& children) {
  children.clear();
  for (auto& c : ChildObjects()) children.emplace_back(c.get());
}

// The third child of process "2" is numbered "2.3", and under a process without a number it is
// just "3". The atomic counter gives concurrent callers different numbers, and a child dropped
// later does not free its number.
std::string TQZProgressTrackerProcess::NextChildNumber() {
  int64_t n = fChildCounter.fetch_add(1) + 1;
  if (n <= 0) {  // after overflow the counter restarts at 1
    fChildCounter.store(1);
    n = 1;
  }
  const std::string own = get_Number();
  return own.empty() ? std::to_string(n) : own + "." + std::to_string(n);
}

// Adding to a process that has not ended simply appends. A canceled or failed process refuses with
// an error. A completed one is opened again, and if it did its work itself, that work first
// becomes a child of its own: process "2" then gets the finished copy as "2.1" and the new child
// as "2.2".
Ref<TQZProgressTrackerProcess> TQZProgressTrackerProcess::NewChild(const std::string& caption,
                                                                   TQZProcessFlags flags,
                                                                   IUnknown* target) {
  TQZProgressTrackerProcessStatus status;
  {
    Guard g(fLock);
    status = fStatus;
  }
  if (IsTerminalStatus(status)) {
    if (status != ptpsCompleted)
      CreateSenderError(this, "Failed to add subprocess to the incorrectly terminated process")
          ->Raise();
    if (fHasChildProcesses.load()) {
      Guard g(fLock);
      SetStatusLocked(ptpsProcessing);
    } else {
      // The finished own work becomes the first child.
      std::string ownCaption;
      TQZProcessFlags ownFlags;
      Ref<IUnknown> ownTarget;
      {
        // The copy is named after the stored template, else after the caption the work was started
        // with, else after the process itself.
        Guard g(fLock);
        if (fHasTemplate && !fTemplateCaption.empty())
          ownCaption = fTemplateCaption;
        else if (!fStartCaption.empty())
          ownCaption = fStartCaption;
        else
          ownCaption = fCaption;
        ownFlags = fHasTemplate ? fTemplateFlags : Flags();
        if (fHasTemplate) ownTarget = TargetOf(fTemplateTarget);
      }
      // Outside the block above because get_Target takes fLock itself.
      if (!ownTarget) ownTarget = get_Target();
      Ref<TQZProgressTrackerProcess> copy = Make<TQZProgressTrackerProcess>(
          nullptr, fClock, ownCaption, this, ownFlags, ownTarget.get());
      copy->SetNumber(NextChildNumber());
      {
        Guard g(fLock);
        // No other thread can reach the copy yet, so holding both locks cannot meet a thread that
        // takes them in the opposite order.
        Guard gc(copy->fLock);
        copy->fCancelRequested.store(fCancelRequested.load());
        copy->fInfinite.store(fInfinite.load());
        copy->fNotResponding.store(fNotResponding.load());
        copy->fTimeout = fTimeout;
        copy->fLastActivity.store(fLastActivity.load());
        copy->fTotal = fTotal;
        copy->fDone.store(fDone.load());
        copy->fPercent = fPercent;
        copy->SetStatusLocked(fStatus);
        copy->fStatusText = fStatusText;
        copy->fStartLocal = fStartLocal;
        copy->fStartUtc = fStartUtc;
        copy->fFinishLocal = fFinishLocal;
        copy->fFinishUtc = fFinishUtc;
        copy->fStartCaption = fStartCaption;
      }
      {
        // Two threads may both have prepared a copy. The test for an empty list and the insertion
        // happen under one hold of the lock, so one copy gets in and the other is dropped.
        Guard gch(fChildrenLock);
        Guard g(fLock);
        if (fChildren.empty()) {
          SetStatusLocked(ptpsProcessing);
          // The process runs again, so its finish is taken back while its start stays. From now on
          // its percent comes from the children, so it is no longer infinite.
          fFinishLocal = fFinishUtc = kNoDateTime;
          fInfinite.store(false);
          fChildren.push_back(copy);
          fHasChildProcesses.store(true);
          copy = nullptr;
        }
      }
      if (copy) copy->ClearParentLink();  // lost the race: dropped
    }
  }
  Ref<TQZProgressTrackerProcess> child =
      Make<TQZProgressTrackerProcess>(nullptr, fClock, caption, this, flags, target);
  child->SetNumber(NextChildNumber());
  {
    Guard g(fChildrenLock);
    fChildren.push_back(child);
  }
  // Tested after the child is in the list. Cancel sets its flag before it walks the children, so
  // either that walk finds the child or this test sees the flag; tested earlier, a cancel in
  // between could miss the child.
  if (fCancelRequested.load()) child->Cancel();
  fHasChildProcesses.store(true);
  return child;
}

void TQZProgressTrackerProcess::AddChildProcess(Ref<IQZProgressTrackerProcess>& child,
                                                std::string_view caption, uint8_t flags,
                                                IUnknown* target) {
  Ref<TQZProgressTrackerProcess> c =
      NewChild(std::string(caption), TQZProcessFlags::FromBits(flags), target);
  child = Ref<IQZProgressTrackerProcess>(c.get());
}

// On a plain process this is the same as adding a child. A session differs: its first request may
// turn the process itself into the child.
void TQZProgressTrackerProcess::CreateChildProcess(Ref<IQZProgressTrackerProcess>& child,
                                                   std::string_view caption, uint8_t flags,
                                                   IUnknown* target) {
  AddChildProcess(child, caption, flags, target);
}

// Lets an untouched process do the work of its first requested child itself. It succeeds at most
// once, and not after the process has started or got children. The caption, flags and target are
// kept for NewChild, which needs them if that work must later become a real child.
bool TQZProgressTrackerProcess::TryStoreOwnWorkTemplate(const std::string& caption,
                                                        TQZProcessFlags flags, IUnknown* target) {
  Guard gch(fChildrenLock);
  Guard g(fLock);
  if (!fChildren.empty() || fStatus != ptpsNotStarted || fHasTemplate) return false;
  fHasTemplate = true;
  fTemplateCaption = caption;
  fTemplateFlags = flags;
  fTemplateTarget = WeakRefOf(target);
  // A caption or target the process already has wins over the template's, while the flags are
  // added to its own.
  if (fCaption.empty()) fCaption = caption;
  fFlags.fetch_or(flags.Bits());
  if (!fTarget) fTarget = WeakRefOf(target);
  return true;
}

// The first caption given stays. Starting a process that is already running just sets the new
// total: its start time and its mode are kept and no change is reported.
void TQZProgressTrackerProcess::StartProcessEx(std::string_view caption, int64_t total) {
  {
    Guard g(fLock);
    if (!caption.empty()) {
      if (fCaption.empty()) fCaption = caption;
      if (fStartCaption.empty()) fStartCaption = caption;
    }
    fTotal = total;
    if (fStatus == ptpsProcessing) return;
    SetStatusLocked(ptpsProcessing);
    fInfinite.store(false);
    fStartLocal = fClock->NowLocal();
    fStartUtc = fClock->NowUtc();
  }
  AfterChange();
}

int64_t TQZProgressTrackerProcess::Total() {
  Guard g(fLock);
  return fTotal;
}

// Works like StartProcessEx with a time-out in place of the total. AfterChange then stamps the
// first activity, from which the time-out is counted.
void TQZProgressTrackerProcess::StartInfiniteProcessEx(std::string_view caption, int32_t timeout) {
  {
    Guard g(fLock);
    if (!caption.empty()) {
      if (fCaption.empty()) fCaption = caption;
      if (fStartCaption.empty()) fStartCaption = caption;
    }
    fTimeout = timeout;
    if (fStatus == ptpsProcessing) return;
    SetStatusLocked(ptpsProcessing);
    fInfinite.store(true);
    fStartLocal = fClock->NowLocal();
    fStartUtc = fClock->NowUtc();
  }
  AfterChange();
}

void TQZProgressTrackerProcess::TouchActivity() {
  fLastActivity.store(Tick());
  fNotResponding.store(false);
}

// Called often by workers, so a step on a running process takes no lock and reports nothing. A
// delta of zero or less adds nothing. False tells the worker that a cancel was asked for and that
// it should stop.
bool TQZProgressTrackerProcess::Step(int32_t delta) {
  if (fInfinite.load()) {
    TouchActivity();
  } else if (delta > 0) {
    fDone.fetch_add(delta);
  }
  if (fTerminated.load()) TerminationCleanup();
  return !fCancelRequested.load();
}

// Gives the counter whose changes EffectiveStatusLocked reads as activity. A session leads to its
// process; nil or an object of another class gives nil. The counter belongs to the process, so the
// pointer may be used just while the caller keeps that process alive.
std::atomic<uint64_t>* ProcessActivityCounter(IQZProgressTrackerProcess* process) noexcept {
  TQZObject* obj = nullptr;
  if (!process || !TryGetInterfaceObject(process, obj)) return nullptr;
  if (auto* session = dynamic_cast<TQZProgressTrackerProcessSession*>(obj)) {
    TQZProgressTrackerProcess* own = session->Process();
    return own ? &own->ActivityCounter() : nullptr;
  }
  auto* own = dynamic_cast<TQZProgressTrackerProcess*>(obj);
  return own ? &own->ActivityCounter() : nullptr;
}

void TQZProgressTrackerProcess::SetStatusText(std::string_view text) {
  {
    Guard g(fLock);
    fStatusText = text;
  }
  AfterChange();
}

void TQZProgressTrackerProcess::TerminationCleanup() {
  // Must stay above the guard: locals are destroyed in reverse order, so the lock is released
  // first and the item after it.
  Ref<IUnknown> item;  // released outside the lock
  Guard g(fLock);
  item = std::move(fWorkItem);
  // Without the mark, the destructor of the session leaves the outcome of a canceled or failed
  // process alone.
  if (fStatus != ptpsCompleted) fActiveSession = nullptr;
}

// The first change below a process that has not started makes it processing, dated from its
// earliest started child. The children's times are read without holding fLock, so the status is
// tested again before it is changed.
void TQZProgressTrackerProcess::ChildChanged() {
  bool notStarted;
  {
    Guard g(fLock);
    notStarted = fStatus == ptpsNotStarted;
  }
  if (notStarted) {
    TDateTime local;
    const TDateTime utc = EarliestChildStartUtc(local);
    Guard g(fLock);
    if (fStatus == ptpsNotStarted) {
      SetStatusLocked(ptpsProcessing);
      if (!IsSet(fStartUtc)) {
        // No child has started yet: the parent starts now.
        fStartUtc = IsSet(utc) ? utc : fClock->NowUtc();
        fStartLocal = IsSet(utc) ? local : fClock->NowLocal();
      }
    }
  }
  AfterChange();
}

// Climbs to the root, and the root alone reports, so a change deep in the tree reaches the owner
// as a change of the root with the root's status. Call it without fLock: it takes that lock and
// those of the parents.
void TQZProgressTrackerProcess::AfterChange() {
  if (fInfinite.load()) TouchActivity();
  if (fTerminated.load()) TerminationCleanup();
  if (Ref<TQZProgressTrackerProcess> parent = ParentObject()) {
    parent->ChildChanged();
    return;
  }
  TQZProgressOwnerLinkPtr owner;
  TQZProgressTrackerProcessStatus status;
  {
    // The link is copied out and called after the lock is released, so the owner can ask the
    // process for its state from within ProcessChanged.
    Guard g(fLock);
    if (fParent) return;  // a parent that is going: nothing to tell
    owner = fOwner;
    status = fStatus;
  }
  if (owner) owner->Report(this, status);
}

// Ends the unfinished part of a subtree with one shared finish time. A process that has already
// ended keeps its result, and its children are not visited. Nothing is reported from here; the
// process that started the ending does that.
void TQZProgressTrackerProcess::ParentTerminate(TQZProgressTrackerProcessStatus status,
                                                TDateTime local, TDateTime utc) {
  {
    Guard g(fLock);
    if (IsTerminalStatus(fStatus)) return;
    SetStatusLocked(status);
    fFinishLocal = local;
    fFinishUtc = utc;
    if (!IsSet(fStartUtc)) {
      fStartLocal = local;
      fStartUtc = utc;
    }
  }
  TerminationCleanup();
  for (auto& c : ChildObjects()) c->ParentTerminate(status, local, utc);
}

void TQZProgressTrackerProcess::Complete(TQZProgressTrackerProcessStatuses unless) {
  {
    Guard g(fLock);
    // A second completion changes nothing and keeps the first finish time. A canceled or failed
    // process can still become completed unless the caller names its status.
    if (fStatus == ptpsCompleted || unless.Contains(fStatus)) return;
    SetStatusLocked(ptpsCompleted);
    fPercent = 100;
    fFinishLocal = fClock->NowLocal();
    fFinishUtc = fClock->NowUtc();
    // A process completed without ever starting gets equal start and finish times, so its duration
    // is 0.
    if (!IsSet(fStartUtc)) {
      fStartLocal = fFinishLocal;
      fStartUtc = fFinishUtc;
    }
  }
  AfterChange();
  // The parent is completed whatever its status, and if it carries the flag too, the completion
  // climbs further.
  if (Flags().Contains(pfCompleteParent)) {
    if (Ref<TQZProgressTrackerProcess> p = ParentObject()) p->Complete(kNoStatuses);
  }
}

void TQZProgressTrackerProcess::CancelProcess(TQZProgressTrackerProcessStatuses unless) {
  {
    Guard g(fLock);
    if (unless.Contains(fStatus)) return;
  }
  // Must come before the status changes, because Recalculate leaves an ended process alone. With
  // 30 of 100 done, the canceled process keeps showing 30.
  Recalculate();
  TDateTime local, utc;
  {
    Guard g(fLock);
    SetStatusLocked(ptpsExplicitCanceled);
    local = fFinishLocal = fClock->NowLocal();
    utc = fFinishUtc = fClock->NowUtc();
    if (!IsSet(fStartUtc)) {
      fStartLocal = local;
      fStartUtc = utc;
    }
  }
  // The children are ended before the change is reported, so an owner that looks at the tree finds
  // no child still running.
  for (auto& c : ChildObjects()) c->ParentTerminate(ptpsParentCanceled, local, utc);
  AfterChange();
  if (Flags().Contains(pfCancelParent)) {
    if (Ref<TQZProgressTrackerProcess> p = ParentObject()) p->CancelProcess(kNoStatuses);
  }
}

void TQZProgressTrackerProcess::SetError(IQZNotifyDelegate* raiser) {
  // The raiser is a delegate that raises the error; DoSetError invokes it and keeps what it
  // catches.
  DoSetError(raiser, nullptr, true);
}

void TQZProgressTrackerProcess::SetErrorException(ExceptionPtr error, bool notifyParent) {
  DoSetError(nullptr, std::move(error), notifyParent);
}

// Passes the error down to the children at work and ends the other unfinished ones with
// ptpsParentError. If process P runs child C in an active session, C keeps the error, while P gets
// the error status with no error of its own and GetState marks it as a child error. With no child
// at work, P keeps it.
void TQZProgressTrackerProcess::DoSetError(IQZNotifyDelegate* raiser, ExceptionPtr captured,
                                           bool notifyParent) {
  Recalculate();
  ExceptionPtr error = std::move(captured);
  bool invoked = false;
  // Runs the raiser at most once, so several children at work share one error. An error passed in
  // ready-made is used without invoking it.
  auto capture = [&] {
    if (error || invoked || !raiser) return;
    invoked = true;
    try {
      raiser->Invoke();
    } catch (const Exception& e) {
      error = ExceptionPtr(e.Clone());
    } catch (...) {
      // only exceptions of the root exception class become the process's error
    }
  };
  TDateTime local = fClock->NowLocal();
  TDateTime utc = fClock->NowUtc();
  bool taken = false;
  for (auto& c : ChildObjects()) {
    if (c->get_Terminated()) continue;
    if (c->ActiveSession()) {
      capture();
      // Cleared before the error is set, so the child's session does not replace that error when
      // it is destroyed.
      c->ClearActiveSession(nullptr);
      // The child does not notify: this process is still being changed and reports once itself at
      // the end.
      c->DoSetError(nullptr, error, false);
      taken = true;
    } else {
      c->ParentTerminate(ptpsParentError, local, utc);
    }
  }
  if (!taken) capture();
  if (!taken) error = WithoutProcessSender(std::move(error));
  {
    Guard g(fLock);
    SetStatusLocked(ptpsError);
    fFinishLocal = local;
    fFinishUtc = utc;
    if (!IsSet(fStartUtc)) {
      fStartLocal = local;
      fStartUtc = utc;
    }
    if (!taken) fError = error;
  }
  if (notifyParent) {
    AfterChange();
  } else {
    // Does the part of AfterChange that concerns this process alone, without climbing to the
    // parent.
    if (fInfinite.load()) TouchActivity();
    TerminationCleanup();
  }
}

void TQZProgressTrackerProcess::RaiseError(bool recursive) {
  ExceptionPtr error;
  {
    Guard g(fLock);
    error = fError;
  }
  // Raises a clone, so the kept error can be read or raised again. Without an own error the first
  // child error found leaves the loop as an exception; with none at all the call simply returns.
  if (error) CloneException(*error)->Raise();
  if (!recursive) return;
  for (auto& c : ChildObjects()) {
    if (c->GetStatus() == ptpsError) c->RaiseError(true);
  }
}

void TQZProgressTrackerProcess::CreateSession(Ref<IQZProgressTrackerProcessSession>& session,
                                              bool autoError) {
  auto s = Make<TQZProgressTrackerProcessSession>(Ref<TQZProgressTrackerProcess>(this), nullptr,
                                                  autoError);
  session = Ref<IQZProgressTrackerProcessSession>(s.get());
}

// Cuts each level down to its smart window: of 100 completed children and a limit of 50, the first
// 50 go. The dropped ones are moved to released, so they are not destroyed under the lock, and the
// caller decides when to let them go. A negative limit drops nothing.
void TQZProgressTrackerProcess::LimitChildren(
    int32_t limit, std::vector<Ref<TQZProgressTrackerProcess>>& released) {
  std::vector<Ref<TQZProgressTrackerProcess>> children = ChildObjects();
  std::vector<TQZProgressTrackerProcessStatus> statuses;
  for (auto& c : children) statuses.push_back(c->GetStatus());
  int32_t n = 0;
  const int32_t s = SmartSelectWindowStart(statuses, limit, true, n);
  {
    Guard g(fChildrenLock);
    // The window was computed on a snapshot. If the number of children has changed since, this
    // level is left uncut and the walk goes on below.
    if (fChildren.size() == children.size() && n < static_cast<int32_t>(children.size())) {
      std::vector<Ref<TQZProgressTrackerProcess>> window(fChildren.begin() + s,
                                                         fChildren.begin() + s + n);
      for (int32_t i = 0; i < static_cast<int32_t>(fChildren.size()); ++i) {
        if (i < s || i >= s + n) released.push_back(fChildren[static_cast<size_t>(i)]);
      }
      fChildren.swap(window);
    }
  }
  for (auto& c : ChildObjects()) c->LimitChildren(limit, released);
}

// ---------------------------------------------------------------------------------------
// Session

TQZProgressTrackerProcessSession::TQZProgressTrackerProcessSession(
    Ref<TQZProgressTrackerProcess> process, Ref<TQZProgressTrackerProcessSession> parent,
    bool autoError)
    : fProcess(std::move(process)), fParent(std::move(parent)), fAutoError(autoError) {}

TQZProgressTrackerProcessSession::~TQZProgressTrackerProcessSession() {
  if (!fProcess) return;
  // Ending a process through its session clears the mark, so a mark still standing means the
  // session was left in the middle of its work. Without an exception the mark is just removed and
  // the process keeps its status.
  if (fProcess->ActiveSession() == this) {
    OwnedException copy;
    // Covers a session released while a handler is dealing with the exception: a copy of it
    // becomes the error of the process.
    if (fAutoError && TryCloneCurrentException(copy)) {
      fProcess->ClearActiveSession(this);
      try {
        fProcess->SetErrorException(ExceptionPtr(std::move(copy)), true);
      } catch (...) {
        // a destructor cannot raise; the process keeps what was set
      }
    } else if (fAutoError && std::this_thread::get_id() == fThread &&
               std::uncaught_exceptions() > fUncaught) {
      // Released by the unwinding of an exception that no handler has caught yet.
      fProcess->ClearActiveSession(this);
      // An exception still unwinding cannot be copied from a destructor, so a general message
      // stands in for it. The thread is compared first because std::uncaught_exceptions counts for
      // the calling thread.
      try {
        fProcess->SetErrorException(ExceptionPtr(CreateError("Process terminated by an exception")),
                                    true);
      } catch (...) {
      }
    }
    fProcess->ClearActiveSession(this);
  }
}

// Answers the plain caption, possibly empty, without the fallback to parents and number that the
// process makes.
std::string TQZProgressTrackerProcessSession::get_Caption() {
  std::lock_guard g(fProcess->fLock);
  return fProcess->fCaption;
}

Ref<IQZProgressTrackerProcessInfo> TQZProgressTrackerProcessSession::get_ParentProcess() {
  // The parent session is preferred, so a caller who climbs keeps working through sessions. The
  // top session has none and falls back to the parent of its process.
  if (fParent)
    return Ref<IQZProgressTrackerProcessInfo>(
        static_cast<IQZProgressTrackerProcessSession*>(fParent.get()));
  return fProcess->get_ParentProcess();
}

Ref<IQZProgressTrackerProcessControl> TQZProgressTrackerProcessSession::get_ParentProcessControl() {
  if (fParent) return Ref<IQZProgressTrackerProcessControl>(fParent.get());
  return fProcess->get_ParentProcessControl();
}

void TQZProgressTrackerProcessSession::GetParentProcess(Ref<IQZProgressTrackerProcess>& parent) {
  if (fParent) {
    parent = Ref<IQZProgressTrackerProcess>(
        static_cast<IQZProgressTrackerProcessSession*>(fParent.get()));
    return;
  }
  fProcess->GetParentProcess(parent);
}

void TQZProgressTrackerProcessSession::GetRootProcess(Ref<IQZProgressTrackerProcess>& root) {
  TQZProgressTrackerProcessSession* top = this;
  while (top->fParent) top = top->fParent.get();
  // The top session may have been opened on a process inside a larger tree. The root is then a
  // plain process, which the process itself looks up.
  if (top->fProcess->ParentObject()) {
    top->fProcess->GetRootProcess(root);
  } else {
    root = Ref<IQZProgressTrackerProcess>(static_cast<IQZProgressTrackerProcessSession*>(top));
  }
}

bool TQZProgressTrackerProcessSession::HasAncestor(IUnknown* other) {
  if (!other) return false;
  // Each level is compared both as session and as process, because a caller may hold either of
  // them.
  for (const TQZProgressTrackerProcessSession* s = fParent.get(); s; s = s->fParent.get()) {
    if (SameObjectInstance(const_cast<TQZProgressTrackerProcessSession*>(s), other) ||
        SameObjectInstance(s->fProcess.get(), other))
      return true;
  }
  return fProcess->HasAncestor(other);
}

void TQZProgressTrackerProcessSession::CreateChildProcess(Ref<IQZProgressTrackerProcess>& child,
                                                          std::string_view caption, uint8_t flags,
                                                          IUnknown* target) {
  // The first request on an untouched process hands back this very session, so the work runs in
  // the process itself and no child is made. Later requests get real children.
  if (fProcess->TryStoreOwnWorkTemplate(std::string(caption), TQZProcessFlags::FromBits(flags),
                                        target)) {
    child = Ref<IQZProgressTrackerProcess>(static_cast<IQZProgressTrackerProcessSession*>(this));
    return;
  }
  AddChildProcess(child, caption, flags, target);
}

void TQZProgressTrackerProcessSession::AddChildProcess(Ref<IQZProgressTrackerProcess>& child,
                                                       std::string_view caption, uint8_t flags,
                                                       IUnknown* target) {
  Ref<TQZProgressTrackerProcess> c =
      fProcess->NewChild(std::string(caption), TQZProcessFlags::FromBits(flags), target);
  // The child session holds this one by a counted reference, so the chain above stays alive as
  // long as the child does, and it takes over the automatic error setting.
  auto s = Make<TQZProgressTrackerProcessSession>(
      std::move(c), Ref<TQZProgressTrackerProcessSession>(this), fAutoError);
  child = Ref<IQZProgressTrackerProcess>(static_cast<IQZProgressTrackerProcessSession*>(s.get()));
}

void TQZProgressTrackerProcessSession::MarkStarted() {
  fProcess->SetActiveSession(this);
  fStarted.store(true);
  // Stops at the first session already marked as started, whose own start marked those above it.
  for (TQZProgressTrackerProcessSession* s = fParent.get(); s; s = s->fParent.get()) {
    if (s->fStarted.exchange(true)) break;
  }
}

void TQZProgressTrackerProcessSession::ClearMark() {
  fProcess->ClearActiveSession(this);
  fStarted.store(false);
}

void TQZProgressTrackerProcessSession::StartProcessEx(std::string_view caption, int64_t total) {
  // The process is started first, so a start that raises leaves the session unmarked.
  fProcess->StartProcessEx(caption, total);
  MarkStarted();
}

void TQZProgressTrackerProcessSession::StartInfiniteProcessEx(std::string_view caption,
                                                              int32_t timeout) {
  fProcess->StartInfiniteProcessEx(caption, timeout);
  MarkStarted();
}

void TQZProgressTrackerProcessSession::Complete(TQZProgressTrackerProcessStatuses unless) {
  // The mark goes before the process is ended; should the ending raise, the destructor then sets
  // no error on top of the outcome.
  ClearMark();
  fProcess->Complete(unless);
}

void TQZProgressTrackerProcessSession::CancelProcess(TQZProgressTrackerProcessStatuses unless) {
  ClearMark();
  fProcess->CancelProcess(unless);
}

void TQZProgressTrackerProcessSession::SetError(IQZNotifyDelegate* raiser) {
  ClearMark();
  fProcess->SetError(raiser);
}

}  // namespace qz
