#include "core/errors/queued_exceptions.h"

#include <atomic>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/threads/atomics.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

constexpr TQZMessage<0> SNoBlockStart =
    "Attempt to end the queued exception block handling without its start";

std::atomic<TQZQueueExceptionContextFactory*> gFactory{nullptr};

// The innermost open block of the calling thread, nil when none.
Ref<IQZQueueExceptionContext> InnermostBlock() {
  Ref<IUnknown> value;
  if (!TryFindContextValue(IQZQueueExceptionContext::IID, value)) return {};
  return value.As<IQZQueueExceptionContext>();
}

std::exception_ptr ToExceptionPtr(const Exception& e) {
  try {
    e.Raise();
  } catch (...) {
    return std::current_exception();
  }
}

bool IsAbort(const std::exception_ptr& e) {
  ExceptionPtr ex = AsException(e);
  return ex && dynamic_cast<const EAbort*>(ex.get()) != nullptr;
}

void EndBlockImpl(TQZQueuedExceptionsAction action, std::string_view msg, bool alwaysAggregate,
                  bool withCurrent) {
  Ref<IQZQueueExceptionContext> block;
  if (!PopContextValue(block)) CreateError(SNoBlockStart)->Raise();

  if (withCurrent) {
    if (std::exception_ptr current = std::current_exception()) {
      auto* local = dynamic_cast<TQZQueueExceptionContext*>(block.get());
      if (local && local->BlockException() == current) {
        // The exception that was being handled when the block began: not ours to report.
      } else if (IsAbort(current)) {
        block->Cancel();  // a cancellation is never turned into an error report
        return;
      } else if (action == qeaRaise || (action == qeaQueueRaise && !IsQueueExceptionBlockOpen())) {
        auto data = Make<TQZExceptionData>(current);
        block->Add(data.get());
      }
    }
  }

  switch (action) {
    case qeaIgnore:
      block->Cancel();
      break;
    case qeaQueueRaiseOrLog:
      block->QueueRaiseExceptions(msg, alwaysAggregate, false);
      break;
    case qeaQueueRaise:
      block->QueueRaiseExceptions(msg, alwaysAggregate, true);
      break;
    case qeaRaise:
      block->RaiseExceptions(msg, alwaysAggregate);
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZExceptionData

void TQZExceptionData::RaiseException() {
  if (std::exception_ptr e = TakeException()) std::rethrow_exception(e);
}

void TQZExceptionData::QueueRaiseException(bool raise) {
  if (std::exception_ptr e = TakeException()) QueueOrRaise(std::move(e), raise);
}

// ---------------------------------------------------------------------------------------
// TQZQueueExceptionContext

void TQZQueueExceptionContext::Add(IQZExceptionData* data) {
  if (data) fItems.emplace_back(data);
}

OwnedException TQZQueueExceptionContext::BuildAggregate(std::string_view msg) {
  OwnedException aggregate =
      CreateSenderEmptyAggregateError(this, msg.empty() ? SQueuedExceptionsDefaultMessage : msg);
  std::vector<Ref<IQZExceptionData>> items = std::move(fItems);
  fItems.clear();
  for (const Ref<IQZExceptionData>& item : items) {
    if (auto* local = dynamic_cast<TQZExceptionData*>(item.get())) {
      AddAggregateItem(*aggregate, local->TakeException());
    } else {
      item->RaiseException();  // a foreign holder can only raise its exception
    }
  }
  return aggregate;
}

void TQZQueueExceptionContext::RaiseExceptions(std::string_view msg, bool alwaysAggregate) {
  if (fItems.empty()) return;
  if (fItems.size() == 1 && !alwaysAggregate) {
    Ref<IQZExceptionData> item = std::move(fItems.front());
    fItems.clear();
    item->RaiseException();
    return;
  }
  BuildAggregate(msg)->Raise();
}

void TQZQueueExceptionContext::QueueRaiseExceptions(std::string_view msg, bool alwaysAggregate,
                                                    bool raiseIfOutermost) {
  const size_t n = fItems.size();
  if (n == 0) return;
  if (!raiseIfOutermost || IsQueueExceptionBlockOpen()) {
    if (!msg.empty() && (alwaysAggregate || n > 1)) {
      OwnedException aggregate = BuildAggregate(msg);
      QueueOrRaise(*aggregate, raiseIfOutermost);
    } else {
      std::vector<Ref<IQZExceptionData>> items = std::move(fItems);
      fItems.clear();
      for (const Ref<IQZExceptionData>& item : items) item->QueueRaiseException(raiseIfOutermost);
    }
    return;
  }
  RaiseExceptions(msg, alwaysAggregate);
}

void TQZQueueExceptionContext::Cancel() { fItems.clear(); }

void TQZQueueExceptionContext::DoDispose() {
  fItems.clear();
  fBlockException = nullptr;
  TQZCustomInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Factory

Ref<IQZQueueExceptionContext> TQZQueueExceptionContextFactory::CreateInstance() {
  auto ctx = Make<TQZQueueExceptionContext>();
  return Ref<IQZQueueExceptionContext>(ctx.get());
}

Ref<IQZQueueExceptionContextFactory> GetQueueExceptionContextFactory() {
  TQZQueueExceptionContextFactory* f = gFactory.load(std::memory_order_acquire);
  if (!f) {
    Ref<TQZQueueExceptionContextFactory> made = Make<TQZQueueExceptionContextFactory>();
    TQZQueueExceptionContextFactory* raw = made.detach();
    PublishOnce(gFactory, raw, [](TQZQueueExceptionContextFactory* p) { p->Release(); });
    f = gFactory.load(std::memory_order_acquire);
  }
  return Ref<IQZQueueExceptionContextFactory>(f);
}

void FinalizeQueuedExceptions() noexcept {
  if (TQZQueueExceptionContextFactory* f = gFactory.exchange(nullptr)) f->Release();
}

// ---------------------------------------------------------------------------------------
// Routines

bool IsQueueExceptionBlockOpen() { return ContextHasValue(IQZQueueExceptionContext::IID); }

void QueueOrRaise(std::exception_ptr e, bool raise) {
  if (!e) return;
  if (Ref<IQZQueueExceptionContext> block = InnermostBlock()) {
    auto data = Make<TQZExceptionData>(std::move(e));
    block->Add(data.get());
    return;
  }
  if (raise) std::rethrow_exception(e);
  LogCaughtException(e);
}

void QueueOrRaise(const Exception& e, bool raise) { QueueOrRaise(ToExceptionPtr(e), raise); }

Ref<IQZQueueExceptionContext> QueueCurrentException() {
  auto ctx = Make<TQZQueueExceptionContext>(std::current_exception());
  Ref<IQZQueueExceptionContext> block(ctx.get());
  GetCurrentExecutionContext()->Push(IQZQueueExceptionContext::IID, block.get());
  return block;
}

void EndBlock(TQZQueuedExceptionsAction action, std::string_view msg, bool alwaysAggregate) {
  EndBlockImpl(action, msg, alwaysAggregate, false);
}

void EndBlockWithCurrent(TQZQueuedExceptionsAction action, std::string_view msg,
                         bool alwaysAggregate) {
  EndBlockImpl(action, msg, alwaysAggregate, true);
}

// ---------------------------------------------------------------------------------------
// TQZQueuedExceptionsBlock

TQZQueuedExceptionsBlock::TQZQueuedExceptionsBlock()
    : fContext(QueueCurrentException()), fUncaught(std::uncaught_exceptions()) {}

TQZQueuedExceptionsBlock::~TQZQueuedExceptionsBlock() {
  if (fEnded) return;
  // Not ended: take this block off the thread's stack wherever it stands (inner blocks may
  // still be open), then settle its errors without ever raising.
  try {
    RemoveContextValue(IQZQueueExceptionContext::IID, fContext.get());
    if (std::uncaught_exceptions() > fUncaught) {
      // Left by an exception that cannot be inspected here; it may be an abort, and a user's
      // cancellation is never turned into an error report, so the errors are dropped.
      fContext->Cancel();
    } else {
      fContext->QueueRaiseExceptions({}, false, false);
    }
  } catch (...) {
    LogCurrentException();
  }
}

void TQZQueuedExceptionsBlock::CheckInnermost() const {
  Ref<IUnknown> top;
  if (!TryFindContextValue(IQZQueueExceptionContext::IID, top) ||
      top.get() != static_cast<IUnknown*>(fContext.get()))
    CreateError(SNoBlockStart)->Raise();
}

void TQZQueuedExceptionsBlock::End(TQZQueuedExceptionsAction action, std::string_view msg,
                                   bool alwaysAggregate) {
  if (fEnded) CreateError(SNoBlockStart)->Raise();
  CheckInnermost();
  fEnded = true;
  EndBlock(action, msg, alwaysAggregate);
}

void TQZQueuedExceptionsBlock::EndWithCurrent(TQZQueuedExceptionsAction action,
                                              std::string_view msg, bool alwaysAggregate) {
  if (fEnded) CreateError(SNoBlockStart)->Raise();
  CheckInnermost();
  fEnded = true;
  EndBlockWithCurrent(action, msg, alwaysAggregate);
}

}  // namespace qz
