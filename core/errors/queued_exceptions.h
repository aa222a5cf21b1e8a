// Queued exceptions: while a block is open on a thread, errors reported through QueueOrRaise
// are collected instead of raised; when the block ends they are raised together, handed to
// the enclosing block, logged or dropped, as the block's end action says. Blocks nest; they
// live in the thread's current execution context under IQZQueueExceptionContext::IID.
//
// Use a block object (its destructor never raises) or the RunQueued helper:
//
//     RunQueued(qeaRaise, "Failed to convert the package", [&] {
//       for (auto& item : items) {
//         try { Convert(item); } catch (...) { QueueOrRaise(std::current_exception(), true); }
//       }
//     });
//
//     TQZQueuedExceptionsBlock block;          // begins the block
//     try { Work(); } catch (...) { block.EndWithCurrent(qeaRaise); throw; }
//     block.End(qeaRaise);
//
// An abort (EAbort) propagating through EndWithCurrent drops the collected errors: a user's
// cancellation is never turned into an error report (nor does an un-ended block's destructor
// report anything while an exception leaves its scope).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/errors/exceptions.h"
#include "core/text/format.h"

namespace qz {

enum TQZQueuedExceptionsAction : uint8_t {
  qeaIgnore = 0,
  qeaQueueRaiseOrLog = 1,
  qeaQueueRaise = 2,
  qeaRaise = 3,
};

inline constexpr TQZMessage<0> SQueuedExceptionsDefaultMessage =
    "Exceptions occurred while processing";

// Holds one collected exception (owned until raised again, moved into an aggregate or freed).
class TQZExceptionData : public TQZImplements<TQZCustomInterfacedObject, IQZExceptionData> {
  QZ_CLASS(TQZExceptionData, TQZCustomInterfacedObject)

 public:
  explicit TQZExceptionData(std::exception_ptr e) noexcept : fException(std::move(e)) {}
  void RaiseException() override;
  void QueueRaiseException(bool raise) override;
  std::exception_ptr TakeException() noexcept { return std::exchange(fException, nullptr); }
  const std::exception_ptr& ExceptionObject() const noexcept { return fException; }

 private:
  std::exception_ptr fException;
};

class TQZQueueExceptionContext
    : public TQZImplements<TQZCustomInterfacedObject, IQZQueueExceptionContext> {
  QZ_CLASS(TQZQueueExceptionContext, TQZCustomInterfacedObject)

 public:
  explicit TQZQueueExceptionContext(std::exception_ptr blockException = nullptr) noexcept
      : fBlockException(std::move(blockException)) {}

  void Add(IQZExceptionData* data) override;
  void RaiseExceptions(std::string_view msg = {}, bool alwaysAggregate = false) override;
  void QueueRaiseExceptions(std::string_view msg = {}, bool alwaysAggregate = false,
                            bool raiseIfOutermost = true) override;
  bool IsLocal() override { return true; }
  void Cancel() override;

  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  // The exception the thread was handling when the block began (identity only).
  const std::exception_ptr& BlockException() const noexcept { return fBlockException; }
  // The aggregate of every item (message msg, else the default), items emptied.
  OwnedException BuildAggregate(std::string_view msg);

 protected:
  void DoDispose() override;

 private:
  std::vector<Ref<IQZExceptionData>> fItems;
  std::exception_ptr fBlockException;
};

class TQZQueueExceptionContextFactory
    : public TQZImplements<TQZCustomInterfacedObject, IQZQueueExceptionContextFactory> {
  QZ_CLASS(TQZQueueExceptionContextFactory, TQZCustomInterfacedObject)

 public:
  Ref<IQZQueueExceptionContext> CreateInstance() override;
};

// The process-wide factory (created on first request); FinalizeQueuedExceptions releases it.
Ref<IQZQueueExceptionContextFactory> GetQueueExceptionContextFactory();
void FinalizeQueuedExceptions() noexcept;

// Reports one error: collected by the innermost open block; outside any block raised when
// raise is true, else logged at error level and freed.
void QueueOrRaise(std::exception_ptr e, bool raise);
void QueueOrRaise(const Exception& e, bool raise);
// Whether a block is open on the calling thread.
bool IsQueueExceptionBlockOpen();

// Begins a block (records the exception being handled, if any) and returns its context.
Ref<IQZQueueExceptionContext> QueueCurrentException();
// Ends the innermost block as action says. Without an open block: "Attempt to end the queued
// exception block handling without its start".
void EndBlock(TQZQueuedExceptionsAction action, std::string_view msg = {},
              bool alwaysAggregate = false);
// As EndBlock, from a handler of the exception propagating out of the protected code: an
// abort cancels the block; with qeaRaise (or qeaQueueRaise and no enclosing block) the
// exception joins the block as its last item. Returns normally when the caller should
// re-raise the propagating exception itself.
void EndBlockWithCurrent(TQZQueuedExceptionsAction action, std::string_view msg = {},
                         bool alwaysAggregate = false);

// An explicit block. End/EndWithCurrent may raise; they end this block only: when another
// block is innermost (or this one has ended already) they raise "Attempt to end the queued
// exception block handling without its start" and change nothing.
// The destructor of a block that was not ended never raises: it takes the block off the
// thread's stack wherever it stands and then
//   - when the scope is left normally: ends it as qeaQueueRaiseOrLog would (hand on, or log);
//   - when an exception is leaving the scope: drops the collected errors. The destructor cannot
//     see that exception, and it may be an abort, whose collected errors must never be
//     reported. To report them alongside a failure, call EndWithCurrent in a handler (as
//     RunQueued does).
class TQZQueuedExceptionsBlock {
 public:
  TQZQueuedExceptionsBlock();
  ~TQZQueuedExceptionsBlock();
  TQZQueuedExceptionsBlock(const TQZQueuedExceptionsBlock&) = delete;
  TQZQueuedExceptionsBlock& operator=(const TQZQueuedExceptionsBlock&) = delete;

  void End(TQZQueuedExceptionsAction action, std::string_view msg = {},
           bool alwaysAggregate = false);
  void EndWithCurrent(TQZQueuedExceptionsAction action, std::string_view msg = {},
                      bool alwaysAggregate = false);
  bool Ended() const noexcept { return fEnded; }
  const Ref<IQZQueueExceptionContext>& Context() const noexcept { return fContext; }

 private:
  void CheckInnermost() const;

  Ref<IQZQueueExceptionContext> fContext;
  int fUncaught;  // exceptions in flight when the block began
  bool fEnded = false;
};

// Runs body inside a block and ends it as action says (also when body raises).
template <class F>
void RunQueued(TQZQueuedExceptionsAction action, std::string_view msg, F&& body,
               bool alwaysAggregate = false) {
  TQZQueuedExceptionsBlock block;
  try {
    std::forward<F>(body)();
  } catch (...) {
    block.EndWithCurrent(action, msg, alwaysAggregate);
    throw;
  }
  block.End(action, msg, alwaysAggregate);
}
template <class F>
void RunQueued(TQZQueuedExceptionsAction action, F&& body) {
  RunQueued(action, {}, std::forward<F>(body));
}

}  // namespace qz
