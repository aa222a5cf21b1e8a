/*
 * Runs loop iterations in parallel by index, in parallel by group, or one after another until a
 * condition holds. In a parallel run each worker repeatedly takes an index, runs it and reports
 * how it ended, through shared state that lives in the caller's frame; the caller works as worker
 * 0 and then waits for the queued items before it reads the outcome. Errors raised by iterations
 * are collected and surface as one error at the end. The group run is built on the parallel one:
 * it points a worker's rows and identifiers at the group before each iteration and resets the
 * ports afterwards. The repeat run uses neither the pool nor the shared state.
 */
#include "model/control/loop_runner.h"

#include <limits>
#include <mutex>

#include "core/errors/except_utils.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"

namespace qz {

namespace {

// The stop flags, the counter and the indexes the workers hold change together under Lock, so
// a worker that takes an index has seen every stop that came before: a failure or cancel that
// ended an iteration, and a cancel that reached an iteration another worker still runs.
struct TShared {
  int64_t Count = 0;
  std::mutex Lock;
  // The last index handed out, so -1 before the first.
  int64_t Next = -1;
  int64_t Started = 0;
  bool Error = false;
  bool Cancel = false;
  std::vector<int64_t> Held;  // per worker: the index it runs, -1 between iterations
  // Guards Errors alone, so storing an error does not hold up workers taking an index.
  std::mutex ErrorsLock;
  std::vector<ExceptionPtr> Errors;
  // Lets one worker at a time call goOn. It is separate from Lock because a refusal takes Lock
  // while this one is still held.
  std::mutex StepLock;
  // Both pointers refer to the caller's function objects, which may be empty; the pointers
  // themselves are set before a worker starts.
  const std::function<bool()>* GoOn = nullptr;
  const std::function<bool(int64_t index)>* Cancelled = nullptr;
};

// Must be called from inside a catch handler, since the bare throw rethrows the exception being
// handled. The library's own exceptions are kept as they are; others become an error with their
// text, or a fixed one if they have none.
ExceptionPtr CaughtError() {
  try {
    throw;
  } catch (const Exception&) {
    return CurrentException();
  } catch (const std::exception& e) {
    return ExceptionPtr(CreateError(e.what()));
  } catch (...) {
    return ExceptionPtr(CreateError("Unknown exception"));
  }
}

// The next index for worker w, or false when the run has stopped or no index is left.
bool TakeIndex(TShared& shared, size_t w, int64_t& index) {
  std::lock_guard<std::mutex> guard(shared.Lock);
  // With Count = 0, Next + 1 is 0 and no index is given; with Count = 3 the last one is 2.
  if (shared.Error || shared.Cancel || shared.Next + 1 >= shared.Count) return false;
  if (*shared.Cancelled) {
    const std::function<bool(int64_t)>& cancelled = *shared.Cancelled;
    // The callback runs with Lock held, so a slow one delays every worker that wants to take or
    // leave an index. With Next = 3 and Held = {-1, 2}, worker 0 asks about 4 and then about 2.
    bool stop = cancelled(shared.Next + 1);
    for (size_t other = 0; !stop && other < shared.Held.size(); ++other)
      stop = other != w && shared.Held[other] >= 0 && cancelled(shared.Held[other]);
    if (stop) {
      shared.Cancel = true;
      return false;
    }
  }
  index = ++shared.Next;
  shared.Held[w] = index;
  ++shared.Started;
  return true;
}

// Worker w's iteration has ended; a cancel or failure it saw stops the run.
void LeaveIndex(TShared& shared, size_t w, bool cancel, bool error) {
  // Flags are set here but not cleared, so a worker may call this a second time for the same
  // iteration to add a stop.
  std::lock_guard<std::mutex> guard(shared.Lock);
  shared.Held[w] = -1;
  if (cancel) shared.Cancel = true;
  if (error) shared.Error = true;
}

void WorkerRun(TShared& shared, size_t w, const TQZLoopIterationFunc& iterate) {
  int64_t index = 0;
  while (TakeIndex(shared, w, index)) {
    try {
      const TQZLoopIterationEnd end = iterate(index);
      // Ended sets neither flag, so the run goes on as after Completed.
      LeaveIndex(shared, w, end == TQZLoopIterationEnd::Cancelled,
                 end == TQZLoopIterationEnd::Failed);
      // Lock is free while goOn runs, so other workers can still take an index until a refusal is
      // recorded.
      if (*shared.GoOn) {
        std::lock_guard<std::mutex> guard(shared.StepLock);
        if (!(*shared.GoOn)()) LeaveIndex(shared, w, true, false);
      }
    } catch (...) {
      ExceptionPtr e = CaughtError();
      {
        std::lock_guard<std::mutex> guard(shared.ErrorsLock);
        shared.Errors.push_back(std::move(e));
      }
      LeaveIndex(shared, w, false, true);
      return;
    }
  }
}

// Every item has ended (ran or was abandoned) when this returns, so none still reaches the
// caller's frame.
void WaitForEvery(std::span<const Ref<IQZWorkItem>> items) noexcept {
  // An exception from one wait is dropped so that the remaining items are still waited for; the
  // iterations' own errors are already in the shared list.
  for (const Ref<IQZWorkItem>& item : items) {
    try {
      item->WaitFor(kWaitInfinite);
    } catch (...) {
    }
  }
}

}  // namespace

TQZLoopRunResult RunLoopParallel(const TQZObject* sender, TQZThreadPool* pool, int64_t n, int32_t t,
                                 const std::function<TQZLoopIterationFunc(int32_t w)>& makeWorker,
                                 const std::function<bool()>& goOn,
                                 const std::function<bool(int64_t index)>& cancelled) {
  if (!pool) pool = TQZThreadPool::GetGlobal();
  if (t < 1) t = 1;
  TShared shared;
  shared.Count = n;
  shared.GoOn = &goOn;
  shared.Cancelled = &cancelled;
  shared.Held.assign(static_cast<size_t>(t), -1);
  std::vector<TQZLoopIterationFunc> workers;
  workers.reserve(static_cast<size_t>(t));
  // All workers exist before the first is queued, so the vector no longer grows and the pointers
  // taken into it below stay valid.
  for (int32_t w = 0; w < t; ++w) workers.push_back(makeWorker(w));

  std::vector<Ref<IQZWorkItem>> items;
  // With the space reserved, push_back does not have to allocate once an item is queued, which
  // could otherwise fail and leave a running item that nobody waits for.
  items.reserve(static_cast<size_t>(t - 1));
  try {
    for (int32_t w = 1; w < t; ++w) {
      const auto slot = static_cast<size_t>(w);
      const TQZLoopIterationFunc* iterate = &workers[slot];
      items.push_back(
          pool->QueueExecutable([&shared, slot, iterate] { WorkerRun(shared, slot, *iterate); }));
    }
  } catch (...) {
    // Workers already queued find the run stopped and take no index.
    {
      std::lock_guard<std::mutex> guard(shared.Lock);
      shared.Cancel = true;
    }
    // The queued items refer to shared and workers, which are destroyed once the exception leaves
    // this frame.
    WaitForEvery(items);
    throw;
  }
  WorkerRun(shared, 0, workers[0]);
  // After this wait the shared fields can be read without Lock.
  WaitForEvery(items);

  TQZLoopRunResult result;
  result.Workers = t;
  result.Started = shared.Started;
  // A failure takes precedence over a cancel when both occurred.
  if (shared.Error) {
    // The list is empty when iterations ended Failed without raising. Raise leaves the function
    // here, so front() below has an element.
    if (shared.Errors.empty()) CreateSenderError(sender, SLoopParallelError.Text())->Raise();
    ExceptionPtr inner = shared.Errors.size() == 1
                             ? shared.Errors.front()
                             : ExceptionPtr(CreateAggregateError(SLoopParallelError.Text(),
                                                                 std::move(shared.Errors)));
    CreateSenderInnerError(sender, SLoopParallelError.Text(), std::move(inner))->Raise();
  }
  result.Cancelled = shared.Cancel;
  return result;
}

int64_t RunLoopRepeat(const TQZObject* sender, const std::function<bool(int64_t index)>& iterate,
                      const std::function<bool()>& holds, const std::function<bool()>& goOn,
                      bool& cancelled, int64_t firstIndex) {
  cancelled = false;
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  int64_t count = firstIndex;
  for (;;) {
    // Checked before the iteration runs, which also keeps ++count from overflowing. Starting at
    // the maximum minus 1, one iteration runs and the next pass raises.
    if (count == kLast) CreateSenderErrorFmt(sender, SLoopTooManyIterations, {kLast})->Raise();
    const bool success = iterate(count);
    // The condition is not evaluated after an iteration that did not succeed.
    const bool terminate = !success || holds();
    ++count;
    // Asked even when the loop is about to end, so a refusal after the final iteration still
    // reports the run as cancelled.
    if (goOn && !goOn()) {
      cancelled = true;
      break;
    }
    if (terminate) break;
  }
  return count - firstIndex;
}

TQZLoopRunResult RunLoopGroups(const TQZObject* sender, TQZThreadPool* pool,
                               const TQZLoopGroupPlan& plan, int32_t t,
                               const std::function<TQZLoopGroupWorker(int32_t w)>& makeWorker,
                               const std::function<bool()>& goOn,
                               const std::function<bool(int64_t group)>& cancelled) {
  struct TWorkerState {
    TQZLoopGroupWorker Worker;
    Ref<TQZLoopGroupRows> Rows;
    std::unique_ptr<TQZGroupIdentifiers> Ids;
  };
  // Held by pointer so that a state keeps its address while the vector grows; the iteration
  // functions store that address.
  std::vector<std::unique_ptr<TWorkerState>> states;
  // Each port is reset on its own, so a failure in one does not skip the rest or replace the
  // exception being passed on.
  auto restore = [&states]() noexcept {
    for (auto& state : states) {
      try {
        if (state->Worker.SetRows) state->Worker.SetRows(nullptr);
      } catch (...) {
      }
    }
  };
  TQZLoopRunResult result;
  try {
    result = RunLoopParallel(
        sender, pool, plan.GroupCount, t,
        [&](int32_t w) -> TQZLoopIterationFunc {
          auto state = std::make_unique<TWorkerState>();
          state->Worker = makeWorker(w);
          state->Rows = CreateGroupRows(plan);
          if (plan.Keys) state->Ids = std::make_unique<TQZGroupIdentifiers>(&plan.Keys->Layout());
          TWorkerState* s = state.get();
          // Added once it is complete, on the calling thread, so no lock is needed. If making a
          // later worker raises, the earlier ones are still restored.
          states.push_back(std::move(state));
          return [s, &plan](int64_t g) {
            // Rows and identifiers move to group g before the port is set and the iteration
            // starts. The same two objects are reused for each group, so an iteration must not
            // keep them for later.
            s->Rows->SetGroup(g);
            if (s->Ids) s->Ids->SetCurrent(plan.Keys->Get(g));
            s->Worker.SetRows(s->Rows.get());
            return s->Worker.Iterate(g, s->Ids.get());
          };
        },
        goOn, cancelled);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return result;
}

}  // namespace qz
