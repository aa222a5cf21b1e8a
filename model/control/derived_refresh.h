// The delayed refresh of a derived vendor's copy of its base configuration.
//
// Copying a base node's configuration is costly and base edits come in bursts, so a vendor marks
// its derived components modified at each change and takes the copy only after 60 s without a
// change (retrying every 60 s while the base node is locked). The waits do not occupy pool
// workers: every vendor's pending refresh is one entry of a process-wide delayed-task queue with
// one timer thread, and only the snapshot itself runs on the thread pool when it is due.
//
//     TQZDerivedBaseRefresh refresh(queue, [this] { return TrySnapshot(); });
//     refresh.BaseChanged(hasDerivedComponents);   // at each change of the base
//     refresh.SnapshotTaken();                     // a synchronous snapshot ends the wait
//
// Tests give the queue a manual clock and run the due tasks by hand (RunDue), so no time
// passes in them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/threads/progress_process.h"
#include "model/model_intf.h"

namespace qz {

// Quiet time after the last base change, and the retry interval while the base node is locked.
inline constexpr uint64_t kDerivedRefreshDelay = 60000;

class TQZDelayedTaskQueue {
 public:
  using TTask = std::function<void()>;
  // Hands a due task to where it runs (nil: the global thread pool, queued mode).
  using TRunner = std::function<void(TTask)>;

  struct TOptions {
    TQZProgressClockPtr Clock;  // nil: the system clock
    TRunner Run;
    // No timer thread: RunDue() hands the due tasks on (to Run, or runs them in the calling
    // thread when Run is nil).
    bool Manual = false;
  };

  TQZDelayedTaskQueue();
  explicit TQZDelayedTaskQueue(TOptions options);
  // Stops the timer; tasks not yet due are dropped. A queue outlives the refresh states that
  // schedule on it (the process-wide one is never destroyed).
  ~TQZDelayedTaskQueue();
  TQZDelayedTaskQueue(const TQZDelayedTaskQueue&) = delete;
  TQZDelayedTaskQueue& operator=(const TQZDelayedTaskQueue&) = delete;

  // The process-wide queue (system clock, global pool), created on first use.
  static TQZDelayedTaskQueue& Global();

  uint64_t Now() const { return fClock->TickCount(); }
  // Runs task once the clock reaches dueTick; answers an id for Cancel (never 0).
  uint64_t Schedule(uint64_t dueTick, TTask task);
  // Drops a task that is not due yet; false when it is gone (ran, runs, or was cancelled).
  bool Cancel(uint64_t id);
  // Waiting tasks.
  size_t Count() const;
  // Manual mode: runs every task due now, earliest first (tasks they schedule for now too);
  // answers how many ran.
  int RunDue();

 private:
  void TimerLoop();
  // Takes the earliest task when it is due.
  bool TakeDue(TTask& task);

  TOptions fOptions;
  TQZProgressClockPtr fClock;
  mutable std::mutex fLock;
  std::condition_variable fWake;
  // Keyed by (due tick, id): equal due ticks run in scheduling order.
  std::map<std::pair<uint64_t, uint64_t>, TTask> fTasks;
  uint64_t fNextId = 1;
  bool fStopping = false;
  std::thread fTimer;
};

// The refresh state of one derived vendor: whether the base changed since the last snapshot,
// the tick of the last change, and the one pending refresh task.
class TQZDerivedBaseRefresh {
 public:
  // Takes the snapshot (calling SnapshotTaken) when the base node can be locked at once; false
  // when it cannot.
  using TTrySnapshot = std::function<bool()>;

  TQZDerivedBaseRefresh(TQZDelayedTaskQueue& queue, TTrySnapshot trySnapshot);
  // Close() first.
  ~TQZDerivedBaseRefresh();
  TQZDerivedBaseRefresh(const TQZDerivedBaseRefresh&) = delete;
  TQZDerivedBaseRefresh& operator=(const TQZDerivedBaseRefresh&) = delete;

  // The base changed. With derived components the change is timed and a refresh is scheduled
  // unless one is pending; without, only the modified mark is set (the snapshot is then taken
  // when the configuration is asked for).
  void BaseChanged(bool hasDerivedComponents);
  // A snapshot was taken (synchronously or by the task): clears the mark and ends the wait.
  void SnapshotTaken();
  bool Modified() const noexcept { return fModified.load(); }
  bool RefreshPending() const;
  uint64_t LastChangeTick() const;
  // The vendor goes away: the pending task is dropped, a running one is waited for.
  void Close();

 private:
  void ScheduleLocked(uint64_t due);
  void Fire();

  TQZDelayedTaskQueue& fQueue;
  TTrySnapshot fTrySnapshot;
  std::atomic<bool> fModified{false};
  mutable std::mutex fLock;
  std::condition_variable fIdle;
  uint64_t fLastChange = 0;
  uint64_t fTaskId = 0;  // the waiting task; 0 when none waits
  bool fRunning = false;
  bool fClosed = false;
};

// The copy of the base configuration a derived vendor keeps, and how it follows the base: marked
// stale at each base change, copied when the delayed refresh fires or when a consumer asks for it
// at once. Every copy is a new wrapper object (consumers recognise a new base by identity).
class TQZDerivedBaseSnapshot {
 public:
  struct TBase {
    // The base component's configuration; nil while there is no live base.
    std::function<Ref<IQZConfigPersistEx>()> Component;
    // Locks the base node for the copy (a save: lock kind 7) and answers its unlock; with
    // tryLock a refused lock answers false, without it the lock error passes on. Nil: there is
    // no node to lock.
    std::function<bool(bool tryLock, std::function<void()>& unlock)> LockNode;
    // The vendor's caption, for the log line of a tolerated locked base.
    std::function<std::string()> Caption;
  };

  TQZDerivedBaseSnapshot(TBase base, TQZDelayedTaskQueue& queue,
                         Ref<IQZObjectConfigWrapper> initial = nullptr);
  ~TQZDerivedBaseSnapshot();

  // The base changed (or its ports did).
  void BaseChanged(bool hasDerivedComponents) { fRefresh.BaseChanged(hasDerivedComponents); }
  // Takes the copy when the base changed since the last one: false only when tryLock is set and
  // the base node is locked (the mark stays).
  bool UpdateBaseConfiguration(bool lockNode, bool tryLock);
  // UpdateBaseConfiguration with the node locked; a tolerated locked base logs "Failed to update
  // configuration of derived component "%s": base node locked" at info level and answers the
  // previous copy.
  Ref<IQZObjectConfigWrapper> RefreshBaseConfiguration(bool tolerateLockedBase);
  // The copy as RefreshBaseConfiguration(true) answers it; isCurrent: the base did not change
  // since.
  Ref<IQZObjectConfigWrapper> GetBaseConfiguration(bool& isCurrent);
  // The current copy without refreshing.
  Ref<IQZObjectConfigWrapper> Current() const;
  bool Modified() const noexcept { return fRefresh.Modified(); }
  TQZDerivedBaseRefresh& Refresh() noexcept { return fRefresh; }

 private:
  TBase fBase;
  mutable std::mutex fUpdateLock;  // serialises copies
  Ref<IQZObjectConfigWrapper> fConfiguration;
  TQZDerivedBaseRefresh fRefresh;
};

}  // namespace qz
