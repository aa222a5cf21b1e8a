/*
 * Pins down how raised errors are collected while a queued-exception block is open and what
 * becomes of them when it ends. The tests open blocks through RunQueued, through
 * QueueCurrentException with EndBlock, or through a TQZQueuedExceptionsBlock object, and feed them
 * with Fail. They then check what was raised, what an enclosing block received and what reached
 * the in-memory logger. Open blocks form a per-thread stack, so nested blocks must end innermost
 * first, and the fixture checks after a test that the stack is empty.
 */
#include "core/errors/queued_exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/log/log.h"
#include "core/threads/execution_context.h"

namespace qz {
namespace {

// Reports one error the way protected code does: raised, caught, queued.
void Fail(const std::string& msg) {
  try {
    throw EQZException(msg);
  } catch (...) {
    // With true, an error that finds no open block is thrown again, so Fail swallows its error
    // only while a block is open on this thread.
    QueueOrRaise(std::current_exception(), true);
  }
}

// Installs a memory logger at full log level for one test and restores the previous levels
// afterwards. Logged outcomes are judged through ErrorRecords, while raised ones are caught in the
// tests themselves.
class QueuedExceptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fLogger = Make<TQZMemoryLogger>();
    fPrevLevels = GetLogLevels();
    SetLogLevels(llAll);
    SetLogger(fLogger.get());
  }
  void TearDown() override {
    // SetLogger was given a plain pointer, so the logger is detached here, before the fixture's
    // reference to it goes away.
    SetLogger(nullptr);
    SetLogLevels(fPrevLevels);
    // No block may be left open by a test.
    EXPECT_FALSE(IsQueueExceptionBlockOpen());
  }
  // Keeps only error-level records, because with llAll set, records of other levels would upset
  // the exact counts the tests expect.
  std::vector<TQZLogRecord> ErrorRecords() const {
    std::vector<TQZLogRecord> out;
    for (auto& r : fLogger->Records())
      if (r.Level == llError) out.push_back(r);
    return out;
  }
  Ref<TQZMemoryLogger> fLogger;
  TQZLogLevels fPrevLevels;
};

TEST_F(QueuedExceptionsTest, EmptyBlockRaisesNothing) {
  EXPECT_NO_THROW(RunQueued(qeaRaise, "Message", [] {}));
}

TEST_F(QueuedExceptionsTest, TwoErrorsRaiseTheDefaultAggregateWithTheBlockAsSender) {
  // Holding the context keeps the object alive past EndBlock, so its address can still be compared
  // with the aggregate's sender.
  Ref<IQZQueueExceptionContext> ctx = QueueCurrentException();
  Fail("first");
  Fail("second");
  try {
    EndBlock(qeaRaise);
    FAIL() << "expected an aggregate";
  } catch (const EQZAggregateException& e) {
    EXPECT_EQ(e.Message(), "Exceptions occurred while processing");
    ASSERT_EQ(e.Count(), 2);
    EXPECT_EQ(e.GetItem(0)->Message(), "first");
    EXPECT_EQ(e.GetItem(1)->Message(), "second");
    // The context is held as an interface but the sender is a TQZObject, so the pointer goes
    // through the concrete class before the two addresses are compared.
    EXPECT_EQ(e.Sender().get(),
              static_cast<TQZObject*>(dynamic_cast<TQZQueueExceptionContext*>(ctx.get())));
  }
}

TEST_F(QueuedExceptionsTest, OneErrorIsRaisedItselfUnlessAlwaysAggregate) {
  try {
    RunQueued(qeaRaise, "M", [] { Fail("only"); });
    FAIL();
  } catch (const EQZAggregateException&) {
    // This handler comes before the EQZException one, so an aggregate cannot be mistaken for the
    // single error.
    FAIL() << "a single error is not aggregated";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "only");
  }
  try {
    // The trailing true forces an aggregate even for one error, which is why the message is now
    // "M" and the count 1.
    RunQueued(
        qeaRaise, "M", [] { Fail("only"); }, true);
    FAIL();
  } catch (const EQZAggregateException& e) {
    EXPECT_EQ(e.Message(), "M");
    EXPECT_EQ(e.Count(), 1);
  }
}

TEST_F(QueuedExceptionsTest, InnerAggregateGoesToTheOuterBlockWhichLogsIt) {
  TQZQueuedExceptionsBlock outer;
  {
    TQZQueuedExceptionsBlock inner;
    Fail("a");
    Fail("b");
    // Two errors become one aggregate named "Inner failed", and since a block encloses this one,
    // it is queued there and not raised.
    inner.End(qeaQueueRaise, "Inner failed");
  }
  EXPECT_TRUE(ErrorRecords().empty());
  // The outer block holds a single item, so it is not wrapped again. With nothing enclosing it,
  // this action logs the item, giving one record and not two.
  outer.End(qeaQueueRaiseOrLog);
  auto errors = ErrorRecords();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Message, "Inner failed");
  EXPECT_EQ(errors[0].Extra, "EQZAggregateException");
}

TEST_F(QueuedExceptionsTest, ActionsDecideTheOutcome) {
  struct Case {
    TQZQueuedExceptionsAction action;
    bool enclosing;
    int errors;
    const char* raised;  // message raised by the inner End, "" for none
    size_t logged;       // error records once everything ended
    int queuedOuter;     // items the outer block received
  };
  // "Msg" shows up only where two errors were aggregated; a lone error keeps its own text "e0".
  // For example, qeaQueueRaise with two errors raises "Msg" without an enclosing block, but with
  // one it raises nothing and the outer count becomes 1. qeaRaise passes over the enclosing block,
  // whose count stays 0.
  const Case cases[] = {
      {qeaIgnore, false, 2, "", 0, 0},          {qeaIgnore, true, 2, "", 0, 0},
      {qeaQueueRaiseOrLog, false, 1, "", 1, 0}, {qeaQueueRaiseOrLog, false, 2, "", 1, 0},
      {qeaQueueRaiseOrLog, true, 1, "", 0, 1},  {qeaQueueRaiseOrLog, true, 2, "", 0, 1},
      {qeaQueueRaise, false, 1, "e0", 0, 0},    {qeaQueueRaise, false, 2, "Msg", 0, 0},
      {qeaQueueRaise, true, 2, "", 0, 1},       {qeaRaise, true, 1, "e0", 0, 0},
      {qeaRaise, true, 2, "Msg", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "action " << int(c.action) << " enclosing " << c.enclosing
                                      << " errors " << c.errors);
    // The logger is shared by the whole table, so records of the previous case must go first.
    fLogger->Clear();
    std::unique_ptr<TQZQueuedExceptionsBlock> outer;
    // The outer block has to be opened before the inner one to enclose it.
    if (c.enclosing) outer = std::make_unique<TQZQueuedExceptionsBlock>();
    std::string raised;
    {
      TQZQueuedExceptionsBlock inner;
      for (int i = 0; i < c.errors; ++i) Fail("e" + std::to_string(i));
      try {
        inner.End(c.action, "Msg");
      } catch (const Exception& e) {
        raised = e.Message();
      }
    }
    EXPECT_EQ(raised, c.raised);
    if (outer) {
      auto* ctx = dynamic_cast<TQZQueueExceptionContext*>(outer->Context().get());
      EXPECT_EQ(ctx->Count(), c.queuedOuter);
      // Discards whatever was queued, so the log count below reflects only the inner block's
      // action.
      outer->End(qeaIgnore);
    }
    EXPECT_EQ(ErrorRecords().size(), c.logged);
  }
}

TEST_F(QueuedExceptionsTest, QueueOrRaiseOutsideABlock) {
  std::exception_ptr e = std::make_exception_ptr(EQZException("lonely"));
  // Without a block, false sends the error to the log, whereas true, tested below, raises it to
  // the caller.
  QueueOrRaise(e, false);
  auto errors = ErrorRecords();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Message, "lonely");
  EXPECT_THROW(QueueOrRaise(e, true), EQZException);
}

TEST_F(QueuedExceptionsTest, EndingWithoutAStartIsAnError) {
  try {
    EndBlock(qeaRaise);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Attempt to end the queued exception block handling without its start");
  }
}

TEST_F(QueuedExceptionsTest, PropagatingErrorJoinsTheCollectedOnes) {
  try {
    // The error that leaves the body is added after those already queued, so it is the last item
    // of the aggregate.
    RunQueued(qeaRaise, "", [] {
      Fail("collected");
      throw EQZException("propagating");
    });
    FAIL();
  } catch (const EQZAggregateException& e) {
    ASSERT_EQ(e.Count(), 2);
    EXPECT_EQ(e.GetItem(0)->Message(), "collected");
    EXPECT_EQ(e.GetItem(1)->Message(), "propagating");
  }
}

TEST_F(QueuedExceptionsTest, AbortCancelsTheCollectedErrors) {
  try {
    // An abort is not joined to the collected errors as an ordinary error would be: it leaves
    // alone and they are discarded.
    RunQueued(qeaRaise, "", [] {
      Fail("collected");
      throw EAbort();
    });
    FAIL();
  } catch (const EAbort&) {
    // the abort continues; nothing else is raised or logged
  }
  EXPECT_TRUE(ErrorRecords().empty());
}

TEST_F(QueuedExceptionsTest, BlockBegunInAHandlerIgnoresThatException) {
  try {
    throw EQZException("being handled");
  } catch (...) {
    TQZQueuedExceptionsBlock block;
    // An exception already being handled when the block was opened does not count as the block's
    // own, so the block is empty and raises nothing.
    EXPECT_NO_THROW(block.EndWithCurrent(qeaRaise));
  }
}

TEST_F(QueuedExceptionsTest, UnendedBlockNeverRaisesFromItsDestructor) {
  EXPECT_NO_THROW({
    TQZQueuedExceptionsBlock block;
    Fail("left behind");
  });
  // The leftover error is logged when the block is destroyed, so it is not lost even though
  // nothing is raised.
  auto errors = ErrorRecords();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Message, "left behind");
}

TEST_F(QueuedExceptionsTest, UnendedBlockLeftByAnExceptionDropsItsErrors) {
  // The destructor cannot tell an abort from an error, and an abort's collected errors must
  // never be reported: leaving the scope by any exception drops them.
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "error");
    try {
      TQZQueuedExceptionsBlock block;
      Fail("collected");
      if (abort) throw EAbort();
      throw EQZException("propagating");
    } catch (const Exception&) {
    }
    EXPECT_TRUE(ErrorRecords().empty());
    EXPECT_FALSE(IsQueueExceptionBlockOpen());
  }
}

TEST_F(QueuedExceptionsTest, UnendedOuterBlockLeavesTheStackWhereverItStands) {
  auto outer = std::make_unique<TQZQueuedExceptionsBlock>();
  TQZQueuedExceptionsBlock inner;
  Fail("inner error");
  outer.reset();  // the outer block goes first; the inner one stays innermost
  EXPECT_TRUE(IsQueueExceptionBlockOpen());
  Ref<IUnknown> top;
  ASSERT_TRUE(TryFindContextValue(IQZQueueExceptionContext::IID, top));
  // The context lookup must find the inner block, which shows that removing the outer one from
  // below left the top of the stack alone.
  EXPECT_EQ(top.get(), static_cast<IUnknown*>(inner.Context().get()));
  try {
    inner.End(qeaRaise);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "inner error");
  }
  EXPECT_FALSE(IsQueueExceptionBlockOpen());
}

TEST_F(QueuedExceptionsTest, EndingABlockThatIsNotInnermostIsRefused) {
  constexpr std::string_view kNoStart =
      "Attempt to end the queued exception block handling without its start";
  TQZQueuedExceptionsBlock outer;
  {
    TQZQueuedExceptionsBlock inner;
    Fail("inner error");
    try {
      // The refusal must change nothing: outer stays open and the inner block keeps its error.
      outer.End(qeaIgnore);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), kNoStart);
    }
    EXPECT_FALSE(outer.Ended());
    // A single error is passed on as it is, so the outer block later raises "inner error" itself
    // and no aggregate.
    inner.End(qeaQueueRaise);  // handed to the outer block, which is still open
  }
  EXPECT_EQ(outer.Context().As<IQZQueueExceptionContext>().get(), outer.Context().get());
  try {
    outer.End(qeaRaise);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "inner error");
  }
  // Ending twice is refused the same way.
  try {
    // The first End closed the block even though it raised, so this call finds no start to match.
    outer.End(qeaRaise);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kNoStart);
  }
}

TEST_F(QueuedExceptionsTest, BlocksArePerThread) {
  TQZQueuedExceptionsBlock block;
  // Starts as true so that the check passes only if the thread really stored false; join makes the
  // value ready to read.
  bool otherSawBlock = true;
  std::thread([&] { otherSawBlock = IsQueueExceptionBlockOpen(); }).join();
  EXPECT_FALSE(otherSawBlock);
  block.End(qeaIgnore);
}

TEST_F(QueuedExceptionsTest, FactoryIsASingletonMakingEmptyContexts) {
  auto f1 = GetQueueExceptionContextFactory();
  auto f2 = GetQueueExceptionContextFactory();
  EXPECT_EQ(f1.get(), f2.get());
  Ref<IQZQueueExceptionContext> ctx = f1->CreateInstance();
  EXPECT_TRUE(ctx->IsLocal());
  // Raising from a context that collected nothing is a no-op, as with an empty block.
  EXPECT_NO_THROW(ctx->RaiseExceptions());
}

}  // namespace
}  // namespace qz
