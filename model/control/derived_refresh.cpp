/*
 * Waits out bursts of base edits on one shared timer, then copies the base configuration into a
 * new wrapper. A change sets the modified mark and queues at most one entry; when that entry comes
 * due, Fire either moves it later or calls the snapshot callback, which leads back through
 * UpdateBaseConfiguration to SnapshotTaken. Consumers who ask for the copy directly take the same
 * path and cancel the wait. The refresh lock may be held while the queue's lock is taken, never
 * the reverse, because the queue releases its own lock before handing a task on.
 */
#include "model/control/derived_refresh.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/threads/thread_pool.h"
#include "model/control/derived_vendor_settings.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Delayed-task queue

TQZDelayedTaskQueue::TQZDelayedTaskQueue() : TQZDelayedTaskQueue(TOptions{}) {}

TQZDelayedTaskQueue::TQZDelayedTaskQueue(TOptions options)
    : fOptions(std::move(options)),
      fClock(fOptions.Clock ? fOptions.Clock : SystemProgressClock()) {
  if (!fOptions.Manual) fTimer = std::thread([this] { TimerLoop(); });
}

TQZDelayedTaskQueue::~TQZDelayedTaskQueue() {
  {
    std::lock_guard guard(fLock);
    // Set under the lock, so the timer thread cannot miss the wake-up between testing the flag and
    // starting to wait.
    fStopping = true;
  }
  fWake.notify_all();
  if (fTimer.joinable()) fTimer.join();
}

TQZDelayedTaskQueue& TQZDelayedTaskQueue::Global() {
  // Never destroyed: vendors may still cancel their entries during process teardown.
  static TQZDelayedTaskQueue* queue = new TQZDelayedTaskQueue();
  return *queue;
}

uint64_t TQZDelayedTaskQueue::Schedule(uint64_t dueTick, TTask task) {
  uint64_t id;
  bool earliest;
  {
    std::lock_guard guard(fLock);
    id = fNextId++;
    auto it = fTasks.emplace(std::make_pair(dueTick, id), std::move(task)).first;
    earliest = it == fTasks.begin();
  }
  // Only a new head shortens the timer's sleep: with the head due at 60000, a task for 90000 can
  // wait its turn, but one for 30000 must wake the thread.
  if (earliest) fWake.notify_all();
  return id;
}

bool TQZDelayedTaskQueue::Cancel(uint64_t id) {
  std::lock_guard guard(fLock);
  // The map is ordered by due tick first, so finding an id takes a linear scan.
  for (auto it = fTasks.begin(); it != fTasks.end(); ++it)
    if (it->first.second == id) {
      fTasks.erase(it);
      return true;
    }
  return false;
}

size_t TQZDelayedTaskQueue::Count() const {
  std::lock_guard guard(fLock);
  return fTasks.size();
}

// The caller holds fLock.
bool TQZDelayedTaskQueue::TakeDue(TTask& task) {
  if (fTasks.empty() || fTasks.begin()->first.first > Now()) return false;
  task = std::move(fTasks.begin()->second);
  fTasks.erase(fTasks.begin());
  return true;
}

namespace {
void RunTask(const TQZDelayedTaskQueue::TRunner& run, TQZDelayedTaskQueue::TTask task,
             bool inlineWhenNil) {
  if (run) {
    run(std::move(task));
  } else if (inlineWhenNil) {
    task();
  } else {
    TQZThreadPool::GetGlobal()->QueueExecutable(std::move(task));
  }
}
}  // namespace

// The lock is retaken for each task and free while it runs, so a task may schedule again. One that
// moves itself from 60000 to 90000 counts as run and is left waiting when the clock stands at
// 60000.
int TQZDelayedTaskQueue::RunDue() {
  int ran = 0;
  for (;;) {
    TTask task;
    {
      std::lock_guard guard(fLock);
      if (!TakeDue(task)) return ran;
    }
    RunTask(fOptions.Run, std::move(task), true);
    ++ran;
  }
}

void TQZDelayedTaskQueue::TimerLoop() {
  std::unique_lock guard(fLock);
  while (!fStopping) {
    TTask task;
    if (TakeDue(task)) {
      guard.unlock();
      try {
        RunTask(fOptions.Run, std::move(task), false);
      } catch (const std::exception& e) {
        LogError(std::string("Delayed task not started: ") + e.what());
      }
      guard.lock();
      continue;
    }
    if (fTasks.empty()) {
      fWake.wait(guard);
    } else {
      const uint64_t due = fTasks.begin()->first.first;
      const uint64_t now = Now();
      // Waking early is harmless: the loop reads the stop flag, the head and the clock afresh.
      fWake.wait_for(guard, std::chrono::milliseconds(due > now ? due - now : 0));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Refresh state of a derived vendor

TQZDerivedBaseRefresh::TQZDerivedBaseRefresh(TQZDelayedTaskQueue& queue, TTrySnapshot trySnapshot)
    : fQueue(queue), fTrySnapshot(std::move(trySnapshot)) {}

TQZDerivedBaseRefresh::~TQZDerivedBaseRefresh() { Close(); }

void TQZDerivedBaseRefresh::ScheduleLocked(uint64_t due) {
  // Fire needs the fLock held here, so even a task that is due at once cannot run before its id is
  // stored.
  fTaskId = fQueue.Schedule(due, [this] { Fire(); });
}

void TQZDerivedBaseRefresh::BaseChanged(bool hasDerivedComponents) {
  fModified = true;
  if (!hasDerivedComponents) return;
  std::lock_guard guard(fLock);
  fLastChange = fQueue.Now();
  // A waiting task looks at the last change when it wakes; a running one reschedules itself.
  if (!fClosed && fTaskId == 0 && !fRunning) ScheduleLocked(fLastChange + kDerivedRefreshDelay);
}

void TQZDerivedBaseRefresh::SnapshotTaken() {
  fModified = false;
  std::lock_guard guard(fLock);
  // Cancel fails once the queue has handed the task on. The id then stays set until Fire clears
  // it, which keeps Close waiting for that call.
  if (fTaskId != 0 && fQueue.Cancel(fTaskId)) fTaskId = 0;
  fIdle.notify_all();
}

bool TQZDerivedBaseRefresh::RefreshPending() const {
  std::lock_guard guard(fLock);
  return fTaskId != 0 || fRunning;
}

uint64_t TQZDerivedBaseRefresh::LastChangeTick() const {
  std::lock_guard guard(fLock);
  return fLastChange;
}

// A repeated call returns at once. Calling it from the snapshot callback would wait for itself, as
// fRunning is still set there.
void TQZDerivedBaseRefresh::Close() {
  std::unique_lock guard(fLock);
  fClosed = true;
  if (fTaskId != 0 && fQueue.Cancel(fTaskId)) fTaskId = 0;
  // A task already handed to the pool still comes here once; wait for it.
  fIdle.wait(guard, [this] { return fTaskId == 0 && !fRunning; });
}

void TQZDerivedBaseRefresh::Fire() {
  {
    std::lock_guard guard(fLock);
    fTaskId = 0;
    if (fClosed || !fModified) {
      fIdle.notify_all();
      return;
    }
    const uint64_t now = fQueue.Now();
    // With changes at 0 and 30000, the task due at 60000 sees only 30000 elapsed and moves to
    // 90000.
    if (now - fLastChange < kDerivedRefreshDelay) {  // another change came meanwhile
      ScheduleLocked(fLastChange + kDerivedRefreshDelay);
      return;
    }
    // The callback runs without fLock because SnapshotTaken locks it; meanwhile this flag holds
    // Close back and stops BaseChanged from scheduling a second task.
    fRunning = true;
  }
  bool done = false;
  try {
    done = fTrySnapshot();
  } catch (const std::exception& e) {
    LogWarn(std::string("Base configuration snapshot failed: ") + e.what());
  }
  std::lock_guard guard(fLock);
  fRunning = false;
  if (!fClosed && fModified) {
    // Locked base (retry after the delay), or a change during the snapshot.
    if (!done) fLastChange = fQueue.Now();
    if (fTaskId == 0) ScheduleLocked(fLastChange + kDerivedRefreshDelay);
  }
  fIdle.notify_all();
}

// ---------------------------------------------------------------------------------------
// Base snapshot

TQZDerivedBaseSnapshot::TQZDerivedBaseSnapshot(TBase base, TQZDelayedTaskQueue& queue,
                                               Ref<IQZObjectConfigWrapper> initial)
    : fBase(std::move(base)),
      fConfiguration(std::move(initial)),
      fRefresh(queue, [this] { return UpdateBaseConfiguration(true, true); }) {}

// A running refresh uses the lock, the callbacks and the copy, so it must end before any member is
// destroyed.
TQZDerivedBaseSnapshot::~TQZDerivedBaseSnapshot() { fRefresh.Close(); }

bool TQZDerivedBaseSnapshot::UpdateBaseConfiguration(bool lockNode, bool tryLock) {
  if (!fRefresh.Modified()) return true;
  std::lock_guard guard(fUpdateLock);
  // Another thread may have taken the copy while this one waited for the lock.
  if (!fRefresh.Modified()) return true;
  std::function<void()> unlock;
  if (lockNode && fBase.LockNode && !fBase.LockNode(tryLock, unlock)) return false;
  // Unlocks the node on every exit, exceptions included, and before fUpdateLock is released; does
  // nothing when no node was locked.
  struct TUnlock {
    std::function<void()>& Fn;
    ~TUnlock() {
      if (Fn) Fn();
    }
  } unlocking{unlock};
  // Cleared before the base is read, so a change arriving during the copy sets the mark again
  // instead of being lost. Without a live component the previous copy stays.
  fRefresh.SnapshotTaken();
  Ref<IQZConfigPersistEx> component = fBase.Component ? fBase.Component() : nullptr;
  if (component) {
    auto wrapper = Make<TQZObjectConfigWrapper>();
    wrapper->SaveObject(component.get());
    fConfiguration =
        Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(wrapper.get()));
  }
  return true;
}

Ref<IQZObjectConfigWrapper> TQZDerivedBaseSnapshot::Current() const {
  std::lock_guard guard(fUpdateLock);
  return fConfiguration;
}

Ref<IQZObjectConfigWrapper> TQZDerivedBaseSnapshot::RefreshBaseConfiguration(
    bool tolerateLockedBase) {
  // False comes back only for a tolerated lock; otherwise the lock error leaves as an exception
  // and nothing is logged.
  if (!UpdateBaseConfiguration(true, tolerateLockedBase))
    LogInfo(Format(SBaseNodeLockedInfo, {fBase.Caption ? fBase.Caption() : std::string()}));
  return Current();
}

Ref<IQZObjectConfigWrapper> TQZDerivedBaseSnapshot::GetBaseConfiguration(bool& isCurrent) {
  Ref<IQZObjectConfigWrapper> result = RefreshBaseConfiguration(true);
  // A locked base leaves the mark set, so the previous copy is reported as not current.
  isCurrent = !fRefresh.Modified();
  return result;
}

}  // namespace qz
