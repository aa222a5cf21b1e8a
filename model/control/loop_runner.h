// The parallel run of a loop's iterations: t workers, each with its own copy of the executed
// component, take iteration indexes from one shared counter until none is left, an iteration
// fails or the run is cancelled; the caller waits until every worker has stopped.
//
//     TQZLoopRunResult r = RunLoopParallel(loop, pool, n, t,
//         [&](int32_t w) { return WorkerOf(w); },    // worker w's iteration function
//         [&] { return process->Step(); });          // after each iteration: go on?
//
// Worker 0 runs on the calling thread and the others are queued on the pool, so a saturated
// pool (one thread, or a loop inside a loop) never keeps the run from progressing: whatever
// the pool does not start, the caller's worker does, and a still-queued worker that the
// caller then waits for runs in the caller and finds no index left. Each index runs exactly
// once, in no fixed order across workers. An iteration that raises, or a cancel, stops its
// worker; the others finish the iteration they hold and take no new one. After all workers
// stopped, a failure raises "Error occurred while parallel loop processing" with the
// iterations' errors as its inner exception (an aggregate when there are several; none when
// the only failures were iterations that ended Failed).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/object.h"
#include "core/errors/exceptions.h"
#include "core/text/format.h"
#include "model/control/loop_groups.h"
#include "model/control/loop_outputs.h"

namespace qz {

class TQZThreadPool;

inline constexpr TQZMessage<0> SLoopParallelError = "Error occurred while parallel loop processing";
inline constexpr TQZMessage<1> SLoopTooManyIterations =
    "Maximum allowable number of iterations exceeded: %d";

// How an iteration that did not raise ended.
enum class TQZLoopIterationEnd : uint8_t {
  Completed,
  Ended,      // finished without completing (a failure recorded in the status port)
  Cancelled,  // the iteration saw the run cancelled
  Failed,     // its process ended failed, with no error to raise: the run fails
};

using TQZLoopIterationFunc = std::function<TQZLoopIterationEnd(int64_t index)>;

struct TQZLoopRunResult {
  bool Cancelled = false;
  int32_t Workers = 0;  // workers made
  int64_t Started = 0;  // iterations started
};

// Runs iterations 0 .. n - 1 on t workers (at least one) of pool (nil: the process-wide pool).
// makeWorker(w) is called once per worker, on the calling thread, before any iteration runs.
// cancelled(i), when given, tells whether iteration i was cancelled while it runs or before it
// starts: before a worker takes an index it is asked, under the lock that hands out indexes,
// about that index and about every index another worker still runs, and a yes stops the run
// as cancelled. So a cancel that reached one iteration keeps every worker from starting a new
// one, also while the cancelled iteration is still winding down.
TQZLoopRunResult RunLoopParallel(const TQZObject* sender, TQZThreadPool* pool, int64_t n, int32_t t,
                                 const std::function<TQZLoopIterationFunc(int32_t w)>& makeWorker,
                                 const std::function<bool()>& goOn,
                                 const std::function<bool(int64_t index)>& cancelled = {});

// The post-tested loop: iteration 0, 1, ... on the calling thread until one after which the
// condition holds or one that did not succeed (iterate answers false), or until goOn refuses
// (cancelled). An iteration that raises ends the run with its exception. Answers the number
// of iterations run; cancelled tells whether goOn refused.
int64_t RunLoopRepeat(const TQZObject* sender, const std::function<bool(int64_t index)>& iterate,
                      const std::function<bool()>& holds, const std::function<bool()>& goOn,
                      bool& cancelled, int64_t firstIndex = 0);

// One worker of a group run: its component's group port takes a row list (nil: every row
// again), and an iteration runs on the group's rows with the group's identifiers (nil unless
// grouping by unique values).
struct TQZLoopGroupWorker {
  std::function<void(IArray<int64_t>* rows)> SetRows;
  std::function<TQZLoopIterationEnd(int64_t group, const TQZGroupIdentifiers* ids)> Iterate;
};

// Runs one iteration per group of plan on t workers, each with rows and identifiers objects of
// its own. Once every worker has stopped, each worker's port is given every row again, also
// when an iteration failed or the run was cancelled.
TQZLoopRunResult RunLoopGroups(const TQZObject* sender, TQZThreadPool* pool,
                               const TQZLoopGroupPlan& plan, int32_t t,
                               const std::function<TQZLoopGroupWorker(int32_t w)>& makeWorker,
                               const std::function<bool()>& goOn,
                               const std::function<bool(int64_t group)>& cancelled = {});

}  // namespace qz
