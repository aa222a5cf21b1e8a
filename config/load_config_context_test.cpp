/*
 * Drives the load-configuration context through its public routines and checks which handlers run,
 * in what order and with which force flag. A typical test begins a load, registers lambdas that
 * record their calls, runs Finish and compares the record with the expected sequence. The captured
 * log then tells whether Finish gave up on a handler.
 */
#include "config/load_config_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/threads/execution_context.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Captures the log of each test.
class LoadConfigTest : public ::testing::Test {
 protected:
  // A context left on the thread's stack would become the parent of the next test's load and
  // change how its handlers are deferred, so every test has to end what it began.
  void TearDown() override {
    fLogScope.reset();
    EXPECT_FALSE(ContextHasValue(IQZLoadConfigContext::IID));
  }
  // Matches both level and exact text, so other errors in the log do not count.
  size_t FailureLines() const {
    size_t n = 0;
    for (const TQZLogRecord& r : log->Records())
      if (r.Level == llError && r.Message == "Failed to load some configuration elements") ++n;
    return n;
  }

  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>();
  std::vector<std::string> trace;

 private:
  // Declared after log because members are initialised in declaration order and the scope takes
  // log. The optional lets TearDown end the capture before the fixture is destroyed.
  std::optional<ScopedLogger> fLogScope{std::in_place, log};
};

TEST_F(LoadConfigTest, HandlersRunByPriorityAndLateAdditionsStillRun) {
  TQZLoadConfigFrame frame;
  AddConfigLoadedHandler([&] { trace.push_back("p2"); }, epPriority2);
  AddConfigLoadedHandler(
      [&] {
        trace.push_back("p1");
        // Added while priority 1 runs: priority 3 still runs in this Finish, priority 0 not.
        AddConfigLoadedHandler([&] { trace.push_back("p3 late"); }, epPriority3);
        // Priority 0 has already had its turn, so this handler stays in its list; it is the one
        // that PendingCount finds below, and it is not reported as a failure.
        AddConfigLoadedHandler([&] { trace.push_back("p0 late"); }, epPriority0);
        // Joins the priority that is running, which gets a further pass for it, so it comes before
        // "p2".
        AddConfigLoadedHandler([&] { trace.push_back("p1 late"); }, epPriority1);
      },
      epPriority1);
  AddConfigLoadedHandler([&] { trace.push_back("p0"); }, epPriority0);
  AddConfigLoadedHandler([&] { trace.push_back("p7"); }, epPriority7);
  frame.Finish();
  EXPECT_EQ(trace, (std::vector<std::string>{"p0", "p1", "p1 late", "p2", "p3 late", "p7"}));
  EXPECT_EQ(frame.Context()->PendingCount(epPriority0), 1u);
  EXPECT_EQ(FailureLines(), 0u);
}

TEST_F(LoadConfigTest, ExHandlersRetryAndAreForcedOnce) {
  TQZLoadConfigFrame frame;
  bool ready = false;
  std::vector<bool> waiterForce, stubbornForce;
  // Waits until the plain handler of its priority has run: completes in a later pass.
  AddConfigLoadedExHandler(
      [&](bool force) {
        // Pass 1 asks while ready is still false, then the plain handler sets it, which counts as
        // a change and earns pass 2. There the waiter returns true, hence two unforced calls and
        // no forced one.
        waiterForce.push_back(force);
        return ready;
      },
      epPriority4);
  AddConfigLoadedHandler([&] { ready = true; }, epPriority4);
  // Never completes: asked without force until nothing changes, then once with force.
  AddConfigLoadedExHandler(
      [&](bool force) {
        // The first pass changes nothing, so the forced one follows. DeferToParent is on by
        // default, but this load has no parent to take the handler.
        stubbornForce.push_back(force);
        return false;
      },
      epPriority5);
  frame.Finish();
  EXPECT_EQ(waiterForce, (std::vector<bool>{false, false}));
  EXPECT_EQ(stubbornForce, (std::vector<bool>{false, true}));
  EXPECT_EQ(FailureLines(), 1u);
}

TEST_F(LoadConfigTest, NestedLoadDefersUnfinishedHandlersToTheOuterLoad) {
  TQZLoadConfigContext* outer = BeginLoadConfig();
  bool outerDone = false;
  std::vector<bool> calls;
  {
    TQZLoadConfigFrame inner;
    EXPECT_EQ(inner.Context()->Parent().get(), static_cast<IQZLoadConfigContext*>(outer));
    AddConfigLoadedExHandler(
        [&](bool force) {
          // Runs again after the inner frame is gone, so the captured variables have to be
          // declared outside the inner block.
          calls.push_back(force);
          return outerDone;
        },
        epPriority2);
    inner.Finish();
    EXPECT_EQ(calls, (std::vector<bool>{false}));
  }
  // The inner load has ended, so this goes to the outer one. Priority 1 runs ahead of the deferred
  // handler, which kept priority 2 and therefore finds outerDone set when it is asked the second
  // time, again without force.
  AddConfigLoadedHandler([&] { outerDone = true; }, epPriority1);
  outer->Finish();
  EXPECT_EQ(calls, (std::vector<bool>{false, false}));
  EXPECT_EQ(FailureLines(), 0u);
  EndLoadConfig(outer);
  EXPECT_EQ(outer, nullptr);

  // Without deferring, the inner load forces its own handlers.
  TQZLoadConfigContext* outer2 = BeginLoadConfig();
  // A parent is present here too, so the cleared flag alone accounts for the forced call.
  TQZLoadConfigContext* inner2 = BeginLoadConfig();
  inner2->set_DeferToParent(false);
  calls.clear();
  outerDone = false;
  AddConfigLoadedExHandler(
      [&](bool force) {
        calls.push_back(force);
        return false;
      },
      epPriority0);
  inner2->Finish();
  EXPECT_EQ(calls, (std::vector<bool>{false, true}));
  EXPECT_EQ(FailureLines(), 1u);
  // The inner load ends first because EndLoadConfig expects its context on top of the stack.
  EndLoadConfig(inner2);
  EndLoadConfig(outer2);
}

TEST_F(LoadConfigTest, ErrorsAndFrames) {
  EXPECT_EQ(ErrorOf([] { AddConfigLoadedHandler([] {}, epPriority0); }),
            "No element with {D1832A94-66B0-4B52-884F-BBA44D8D57E8} key in the execution "
            "context");
  EXPECT_EQ(ErrorOf([] { AddConfigLoadedExHandler([](bool) { return true; }, epPriority0); }),
            "No element with {D1832A94-66B0-4B52-884F-BBA44D8D57E8} key in the execution "
            "context");

  // A raising handler propagates out of Finish; the frame still ends the load.
  EXPECT_EQ(ErrorOf([] {
              // The frame lives inside the lambda, so it is destroyed while the error unwinds;
              // TearDown would notice a context left behind.
              TQZLoadConfigFrame frame;
              AddConfigLoadedHandler([] { CreateError("broken element")->Raise(); }, epPriority6);
              frame.Finish();
            }),
            "broken element");

  TQZLoadConfigContext* ctx = BeginLoadConfig();
  EXPECT_EQ(ErrorOf([&] {
              // The eight lists have indexes 0 to 7, so 8 is the first value past the end.
              ctx->AddHandler(MakeConfigLoadedDelegate([] {}).get(),
                              static_cast<TQZConfigLoadedEventPriority>(8));
            }),
            "Index value 8 of \"Priority\" parameter is out of [0; 7] range");
  TQZLoadConfigContext* none = nullptr;
  EndLoadConfig(none);  // nothing to do
  EndLoadConfig(ctx);
}

TEST_F(LoadConfigTest, OutOfOrderEndRaisesTheMismatchAndLeavesNoDisposedContextBehind) {
  TQZLoadConfigContext* outer = BeginLoadConfig();
  TQZLoadConfigContext* inner = BeginLoadConfig();
  // EndLoadConfig clears the variable it is given, so this reference is what the test uses to
  // reach the ended context afterwards.
  Ref<IQZLoadConfigContext> outerRef(static_cast<IQZLoadConfigContext*>(outer));
  EXPECT_EQ(ErrorOf([&] { EndLoadConfig(outer); }),
            "Failed to retrieve the element with {D1832A94-66B0-4B52-884F-BBA44D8D57E8} key from "
            "the execution context that does not match the current element in the context");
  EXPECT_EQ(outer, nullptr);
  // The ended context is off the stack: the current one is the inner load's, alone.
  Ref<IQZLoadConfigContext> current = GetContextValue<IQZLoadConfigContext>();
  EXPECT_EQ(current.get(), static_cast<IQZLoadConfigContext*>(inner));
  Ref<IQZExecutionContext> exec = GetCurrentExecutionContext();
  // Two loads were begun and one was ended, so a depth of 1 shows that the outer entry itself was
  // removed, not merely hidden below the inner one.
  EXPECT_EQ(static_cast<TQZExecutionContext*>(exec.get())->Depth(IQZLoadConfigContext::IID), 1);
  // A handler given to the ended context is refused, not silently dropped.
  EXPECT_EQ(
      ErrorOf([&] { outerRef->AddHandler(MakeConfigLoadedDelegate([] {}).get(), epPriority0); }),
      "The load configuration context has been disposed");
  // The inner load still works (its handlers stay with it, the outer load is gone).
  inner->set_DeferToParent(false);
  AddConfigLoadedHandler([&] { trace.push_back("inner"); }, epPriority0);
  inner->Finish();
  EXPECT_EQ(trace, std::vector<std::string>{"inner"});
  EndLoadConfig(inner);
}

}  // namespace
}  // namespace qz
