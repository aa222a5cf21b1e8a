// Parallel loop runs: the worker count, every index exactly once, a failure raised after every
// worker stopped, a cancel without error, saturated pools of one and two threads, a parallel
// run inside a parallel run, and many short iterations.
#include "model/control/loop_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/threads/thread_pool.h"
#include "core/values/value_convert.h"
#include "data/table/testing/fake_table.h"

namespace qz {
namespace {

using ::qz::testing::ErrorOf;

// Records the indexes each run took.
struct Recorder {
  std::mutex lock;
  std::multiset<int64_t> indexes;
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> made{0};
  std::function<TQZLoopIterationFunc(int32_t)> Factory(
      std::function<TQZLoopIterationEnd(int64_t)> body = {}) {
    return [this, body](int32_t) -> TQZLoopIterationFunc {
      ++made;
      return [this, body](int64_t i) {
        ++running;
        struct Leave {
          std::atomic<int32_t>& r;
          ~Leave() { --r; }
        } leave{running};
        {
          std::lock_guard<std::mutex> g(lock);
          indexes.insert(i);
        }
        return body ? body(i) : TQZLoopIterationEnd::Completed;
      };
    };
  }
  bool EachOnce(int64_t n) {
    if (static_cast<int64_t>(indexes.size()) != n) return false;
    int64_t expected = 0;
    for (int64_t i : indexes)
      if (i != expected++) return false;
    return true;
  }
};

TEST(LoopRunner, EveryIndexRunsOnceOnTheWorkersMade) {
  TQZThreadPool pool(4, -1);
  for (auto [n, t] : {std::pair<int64_t, int32_t>{3, 3}, {100, 4}, {1, 1}, {0, 2}}) {
    Recorder r;
    TQZLoopRunResult result =
        RunLoopParallel(nullptr, &pool, n, t, r.Factory(), [] { return true; });
    EXPECT_EQ(result.Workers, t);
    EXPECT_EQ(r.made, t);
    EXPECT_TRUE(r.EachOnce(n)) << n;
    EXPECT_FALSE(result.Cancelled);
  }
}

TEST(LoopRunner, AFailureRaisesAfterEveryWorkerStopped) {
  TQZThreadPool pool(4, -1);
  Recorder r;
  std::string inner;
  try {
    RunLoopParallel(nullptr, &pool, 50, 4, r.Factory([](int64_t i) {
      if (i == 5) CreateError("iteration 5 failed")->Raise();
      return TQZLoopIterationEnd::Completed;
    }),
                    [] { return true; });
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error occurred while parallel loop processing");
    ASSERT_TRUE(e.InnerException());
    inner = e.InnerException()->Message();
  }
  EXPECT_EQ(inner, "iteration 5 failed");
  EXPECT_EQ(r.running, 0);

  // One worker takes no new index once its iteration failed.
  Recorder one;
  EXPECT_EQ(ErrorOf([&] {
              RunLoopParallel(nullptr, &pool, 50, 1, one.Factory([](int64_t i) {
                if (i == 5) CreateError("iteration 5 failed")->Raise();
                return TQZLoopIterationEnd::Completed;
              }),
                              [] { return true; });
            }),
            "Error occurred while parallel loop processing");
  EXPECT_EQ(one.indexes.size(), 6u);

  // An iteration that ended failed with nothing to raise stops the run the same way; the error
  // has no inner one.
  Recorder quiet;
  bool hasInner = true;
  try {
    RunLoopParallel(nullptr, &pool, 50, 1, quiet.Factory([](int64_t i) {
      return i == 5 ? TQZLoopIterationEnd::Failed : TQZLoopIterationEnd::Completed;
    }),
                    [] { return true; });
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error occurred while parallel loop processing");
    hasInner = e.InnerException() != nullptr;
  }
  EXPECT_FALSE(hasInner);
  EXPECT_EQ(quiet.indexes.size(), 6u);

  // Several failures come as one aggregate inside.
  Recorder all;
  EXPECT_EQ(ErrorOf([&] {
              RunLoopParallel(nullptr, &pool, 8, 8, all.Factory([](int64_t) -> TQZLoopIterationEnd {
                CreateError("x")->Raise();
              }),
                              [] { return true; });
            }),
            "Error occurred while parallel loop processing");
}

TEST(LoopRunner, ACancelStopsTakingIterationsWithoutError) {
  TQZThreadPool pool(4, -1);
  Recorder r;
  std::atomic<int> steps{0};
  TQZLoopRunResult result =
      RunLoopParallel(nullptr, &pool, 1000, 4, r.Factory(), [&] { return ++steps < 10; });
  EXPECT_TRUE(result.Cancelled);
  EXPECT_LE(r.indexes.size(), 10u + 4u);
  EXPECT_EQ(r.running, 0);

  Recorder seen;
  result = RunLoopParallel(nullptr, &pool, 1000, 2, seen.Factory([](int64_t i) {
    return i == 3 ? TQZLoopIterationEnd::Cancelled : TQZLoopIterationEnd::Completed;
  }),
                           [] { return true; });
  EXPECT_TRUE(result.Cancelled);
  EXPECT_LT(seen.indexes.size(), 1000u);
}

// Two iterations run at once: the first to start (held) waits until the second has seen a
// cancel; the second then goes on only once the run asked about its cancel from the held
// iteration's worker, so that worker chooses what to do next while the cancelled iteration
// still runs. No third iteration starts, whether the cancel reached the running iteration
// itself or every iteration not started yet (as when the whole loop is cancelled).
TEST(LoopRunner, ACancelThatReachedAnIterationKeepsEveryWorkerFromStartingANewOne) {
  TQZThreadPool pool(4, -1);
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending);
    std::mutex lock;
    std::condition_variable changed;
    int32_t entered = 0;
    int64_t cancelledOne = -1;      // the running iteration that was cancelled
    int64_t cancelledFrom = -1;     // every iteration from this index on was cancelled
    bool askedAfterCancel = false;  // another worker asked about it after the cancel
    auto isCancelled = [&](int64_t i) {
      std::lock_guard<std::mutex> g(lock);
      const bool yes = i == cancelledOne || (cancelledFrom >= 0 && i >= cancelledFrom);
      if (yes) {
        askedAfterCancel = true;
        changed.notify_all();
      }
      return yes;
    };
    Recorder r;
    const TQZLoopRunResult result = RunLoopParallel(
        nullptr, &pool, 6, 2, r.Factory([&](int64_t i) {
          std::unique_lock<std::mutex> g(lock);
          if (++entered == 1) {
            changed.wait_for(g, std::chrono::seconds(30),
                             [&] { return cancelledOne >= 0 || cancelledFrom >= 0; });
            return TQZLoopIterationEnd::Completed;
          }
          if (pending) {
            cancelledFrom = i + 1;
          } else {
            cancelledOne = i;
          }
          changed.notify_all();
          if (!pending)
            changed.wait_for(g, std::chrono::seconds(30), [&] { return askedAfterCancel; });
          return pending ? TQZLoopIterationEnd::Completed : TQZLoopIterationEnd::Cancelled;
        }),
        [] { return true; }, isCancelled);
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(r.indexes.size(), 2u);
    EXPECT_EQ(result.Started, 2);
    EXPECT_TRUE(askedAfterCancel);
  }
}

TEST(LoopRunner, SaturatedAndNestedPoolsFinish) {
  for (int64_t threads : {1, 2}) {
    TQZThreadPool pool(threads, -1);
    Recorder r;
    RunLoopParallel(nullptr, &pool, 64, 8, r.Factory(), [] { return true; });
    EXPECT_TRUE(r.EachOnce(64)) << threads;

    // A parallel run inside each iteration of a parallel run, on the same pool.
    Recorder outer;
    std::atomic<int64_t> innerRuns{0};
    RunLoopParallel(nullptr, &pool, 6, 8, outer.Factory([&](int64_t) {
      Recorder in;
      RunLoopParallel(nullptr, &pool, 5, 8, in.Factory(), [] { return true; });
      if (in.EachOnce(5)) ++innerRuns;
      return TQZLoopIterationEnd::Completed;
    }),
                    [] { return true; });
    EXPECT_TRUE(outer.EachOnce(6));
    EXPECT_EQ(innerRuns, 6);
  }
}

TEST(LoopRunner, ManyShortIterations) {
  TQZThreadPool pool(2, -1);
  for (int32_t t : {1, 2, 8}) {
    std::atomic<int64_t> sum{0};
    RunLoopParallel(
        nullptr, &pool, 10000, t,
        [&](int32_t) -> TQZLoopIterationFunc {
          return [&](int64_t i) {
            sum += i;
            return TQZLoopIterationEnd::Completed;
          };
        },
        [] { return true; });
    EXPECT_EQ(sum, int64_t{10000} * 9999 / 2);
  }
}

// A worker's port during a group run: the row list it was given.
struct Port {
  std::mutex lock;
  Ref<IArray<int64_t>> rows;
  std::vector<std::vector<int64_t>> seen;
  bool restored = false;
};

TEST(LoopRunner, GroupRunsShowEachGroupAndEveryRowAgainAfterwards) {
  TQZThreadPool pool(2, -1);
  for (int32_t t : {1, 3}) {
    std::vector<std::unique_ptr<Port>> ports;
    std::mutex keysLock;
    std::set<std::string> keys;
    Ref<::qz::testing::TFakeTable> table = ::qz::testing::TFakeTable::Create({dtString}, false);
    for (const char* v : {"B", "A", "B", "C", "A"}) table->AddRow({Variant(std::string(v))});
    std::vector<std::string> cols = {"COL1"};
    TQZLoopGroupPlan plan;
    ASSERT_TRUE(GroupByUniqueValues(nullptr, table.get(), cols, nullptr, plan));
    RunLoopGroups(
        nullptr, &pool, plan, t,
        [&](int32_t) {
          ports.push_back(std::make_unique<Port>());
          Port* port = ports.back().get();
          TQZLoopGroupWorker w;
          w.SetRows = [port](IArray<int64_t>* rows) {
            port->rows = Ref<IArray<int64_t>>(rows);
            if (!rows) port->restored = true;
          };
          w.Iterate = [&, port](int64_t, const TQZGroupIdentifiers* ids) {
            std::vector<int64_t> rows;
            for (int64_t i = 0; i < port->rows->get_Count(); ++i)
              rows.push_back(port->rows->get_Items(i));
            std::string key;
            ids->Layout()->TryGetAsString(ids->Current(), 0, key);
            std::lock_guard<std::mutex> g(keysLock);
            keys.insert(key + ":" + std::to_string(rows.front()));
            return TQZLoopIterationEnd::Completed;
          };
          return w;
        },
        [] { return true; });
    EXPECT_EQ(keys, (std::set<std::string>{"A:1", "B:0", "C:3"}));
    for (auto& port : ports) {
      EXPECT_TRUE(port->restored);
      EXPECT_FALSE(port->rows);
    }
  }
}

TEST(LoopRunner, AFailingGroupStillGivesEveryWorkerAllRowsBack) {
  TQZThreadPool pool(2, -1);
  std::vector<std::unique_ptr<Port>> ports;
  TQZLoopGroupPlan plan = FixedGroupSizePlan(10, 3);
  EXPECT_EQ(ErrorOf([&] {
              RunLoopGroups(
                  nullptr, &pool, plan, 2,
                  [&](int32_t) {
                    ports.push_back(std::make_unique<Port>());
                    Port* port = ports.back().get();
                    TQZLoopGroupWorker w;
                    w.SetRows = [port](IArray<int64_t>* rows) {
                      port->rows = Ref<IArray<int64_t>>(rows);
                      if (!rows) port->restored = true;
                    };
                    w.Iterate = [](int64_t g, const TQZGroupIdentifiers* ids) {
                      EXPECT_FALSE(ids);
                      if (g == 1) CreateError("group 1 failed")->Raise();
                      return TQZLoopIterationEnd::Completed;
                    };
                    return w;
                  },
                  [] { return true; });
            }),
            "Error occurred while parallel loop processing");
  ASSERT_EQ(ports.size(), 2u);
  for (auto& port : ports) EXPECT_TRUE(port->restored);
}

TEST(LoopRunner, ARepeatLoopStopsAfterTheFirstIterationAfterWhichItsConditionHolds) {
  bool cancelled = true;
  int64_t last = -1;
  // The condition holds after the first iteration: exactly one runs.
  EXPECT_EQ(RunLoopRepeat(
                nullptr,
                [&](int64_t i) {
                  last = i;
                  return true;
                },
                [] { return true; }, [] { return true; }, cancelled),
            1);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(last, 0);
  // A counter reaching 3.
  int64_t x = 0;
  EXPECT_EQ(RunLoopRepeat(
                nullptr,
                [&](int64_t) {
                  ++x;
                  return true;
                },
                [&] { return x >= 3; }, [] { return true; }, cancelled),
            3);
  // A failing first iteration (errors ignored) stops the loop.
  EXPECT_EQ(RunLoopRepeat(
                nullptr, [](int64_t) { return false; }, [] { return false; }, [] { return true; },
                cancelled),
            1);
  // A condition that never holds runs until cancelled.
  int steps = 0;
  EXPECT_EQ(RunLoopRepeat(
                nullptr, [](int64_t) { return true; }, [] { return false; },
                [&] { return ++steps < 5; }, cancelled),
            5);
  EXPECT_TRUE(cancelled);
  // The largest index is never passed.
  EXPECT_EQ(ErrorOf([&] {
              RunLoopRepeat(
                  nullptr, [](int64_t) { return true; }, [] { return false; }, [] { return true; },
                  cancelled, std::numeric_limits<int64_t>::max() - 1);
            }),
            "Maximum allowable number of iterations exceeded: 9223372036854775807");
}

TEST(LoopRunner, TenThousandIterationsCollectTheirRowsWithTheRightIdentifiers) {
  Ref<::qz::testing::TFakeTable> src =
      ::qz::testing::TFakeTable::Create({dtInteger, dtFloat}, false);
  for (int64_t r = 0; r < 10; ++r) src->AddRow({Variant(r), Variant(r * 0.5)});
  TQZThreadPool two(2, -1);
  for (auto [pool, t] :
       {std::pair<TQZThreadPool*, int32_t>{&two, 1}, {&two, 2}, {&two, 8}, {nullptr, 4}}) {
    Ref<::qz::testing::TFakeTable> out =
        ::qz::testing::TFakeTable::Create({dtInteger, dtFloat, dtInteger}, true);
    std::mutex lock;
    RunLoopParallel(
        nullptr, pool, 10000, t,
        [&](int32_t) -> TQZLoopIterationFunc {
          return [&](int64_t i) {
            std::lock_guard<std::mutex> g(lock);
            CheckIterationColumns(nullptr, out.get(), src.get(), true, nullptr);
            AppendIterationRows(out.get(), src.get(), i, true, nullptr, nullptr);
            return TQZLoopIterationEnd::Completed;
          };
        },
        [] { return true; });
    ASSERT_EQ(out->get_RowCount(), 100000);
    // Each iteration's rows arrive in one piece, in source order, under its own identifier.
    std::vector<int32_t> perId(10000, 0);
    for (int64_t r = 0; r < 100000; ++r) {
      const int64_t id = VarToInt64Def(out->Cell(r, 2));
      ASSERT_GE(id, 0);
      ASSERT_LT(id, 10000);
      EXPECT_EQ(VarToInt64Def(out->Cell(r, 0)), perId[static_cast<size_t>(id)]++);
    }
    for (int32_t c : perId) ASSERT_EQ(c, 10);
  }
}

}  // namespace
}  // namespace qz
