#include "config/load_config_context.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {
class TQZConfigLoadedDelegateHelper
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigLoadedDelegate> {
  QZ_CLASS(TQZConfigLoadedDelegateHelper, TQZCustomInterfacedObject)

 public:
  explicit TQZConfigLoadedDelegateHelper(std::function<void()> h) : fHandler(std::move(h)) {}
  void Invoke() override {
    if (fHandler) fHandler();
  }

 private:
  std::function<void()> fHandler;
};

class TQZConfigLoadedExDelegateHelper
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigLoadedExDelegate> {
  QZ_CLASS(TQZConfigLoadedExDelegateHelper, TQZCustomInterfacedObject)

 public:
  explicit TQZConfigLoadedExDelegateHelper(std::function<bool(bool)> h) : fHandler(std::move(h)) {}
  bool Invoke(bool force) override { return !fHandler || fHandler(force); }

 private:
  std::function<bool(bool)> fHandler;
};

int CheckedPriority(const TQZObject* sender, TQZConfigLoadedEventPriority priority) {
  const int p = static_cast<int>(priority);
  if (p < 0 || p >= TQZLoadConfigContext::kPriorityCount)
    CreateIndexError(sender, "Priority", p, 0, TQZLoadConfigContext::kPriorityCount - 1)->Raise();
  return p;
}
}  // namespace

Ref<IQZConfigLoadedDelegate> MakeConfigLoadedDelegate(std::function<void()> handler) {
  auto h = Make<TQZConfigLoadedDelegateHelper>(std::move(handler));
  return Ref<IQZConfigLoadedDelegate>(static_cast<IQZConfigLoadedDelegate*>(h.get()));
}

Ref<IQZConfigLoadedExDelegate> MakeConfigLoadedExDelegate(std::function<bool(bool)> handler) {
  auto h = Make<TQZConfigLoadedExDelegateHelper>(std::move(handler));
  return Ref<IQZConfigLoadedExDelegate>(static_cast<IQZConfigLoadedExDelegate*>(h.get()));
}

// ---------------------------------------------------------------------------------------

void TQZLoadConfigContext::AddHandler(IQZDelegate* handler, TQZConfigLoadedEventPriority priority) {
  // A handler given to a context that has ended would never run.
  if (IsDisposed()) CreateSenderError(this, SLoadConfigContextDisposed)->Raise();
  const int p = CheckedPriority(this, priority);
  if (!handler) return;
  (fFinishing ? fLate : fHandlers)[static_cast<size_t>(p)].emplace_back(handler);
}

size_t TQZLoadConfigContext::PendingCount(TQZConfigLoadedEventPriority priority) const {
  const auto p = static_cast<size_t>(priority);
  return p < kPriorityCount ? fHandlers[p].size() + fLate[p].size() : 0;
}

void TQZLoadConfigContext::PassToParent(IQZDelegate* handler,
                                        TQZConfigLoadedEventPriority priority) {
  fParent->AddHandler(handler, priority);
}

bool TQZLoadConfigContext::RunPass(int priority, bool force) {
  const auto p = static_cast<size_t>(priority);
  // A: the handlers to run; B (fLate[p]) receives the handlers added meanwhile and the ones
  // kept over. Handlers may add handlers (to B) while they run.
  THandlers a = std::move(fHandlers[p]);
  fHandlers[p].clear();
  size_t kept = 0;
  for (const Ref<IQZDelegate>& h : a) {
    bool done = true;
    Ref<IQZConfigLoadedDelegate> plain;
    if (Supports(h.get(), plain)) {
      plain->Invoke();
    } else {
      done = QueryInterfaceOrRaise<IQZConfigLoadedExDelegate>(h)->Invoke(force);
    }
    if (!done) {
      fLate[p].push_back(h);
      ++kept;
    }
  }
  const bool changed = !(kept == a.size() && fLate[p].size() == kept);
  fHandlers[p] = std::move(fLate[p]);
  a.clear();
  fLate[p] = std::move(a);
  return changed;
}

void TQZLoadConfigContext::Finish() {
  fFinishing = true;
  bool failed = false;
  for (int p = 0; p < kPriorityCount; ++p) {
    while (RunPass(p, false)) {
    }
    THandlers& rest = fHandlers[static_cast<size_t>(p)];
    if (rest.empty()) continue;
    if (fParent && fDeferToParent) {
      THandlers handed = std::move(rest);
      rest.clear();
      for (const Ref<IQZDelegate>& h : handed)
        PassToParent(h.get(), static_cast<TQZConfigLoadedEventPriority>(p));
    } else {
      RunPass(p, true);
      if (!fHandlers[static_cast<size_t>(p)].empty()) failed = true;
    }
  }
  if (failed && IsLogLevelEnabled(llError)) LogError(SFailedToLoadSomeElements);
}

void TQZLoadConfigContext::DoDispose() {
  for (auto& l : fHandlers) l.clear();
  for (auto& l : fLate) l.clear();
  fParent = nullptr;
  fExecutionContext = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

TQZLoadConfigContext* BeginLoadConfigOf(TQZLoadConfigContext* (*factory)()) {
  Owned<TQZLoadConfigContext> ctx(factory());
  Ref<IQZLoadConfigContext> parent;
  if (TryGetContextValue(parent)) ctx->fParent = parent;
  Ref<IQZExecutionContext> exec = GetCurrentExecutionContext();
  exec->Push(IQZLoadConfigContext::IID, static_cast<IQZLoadConfigContext*>(ctx.get()));
  ctx->fExecutionContext = Ref<IUnknown>(static_cast<IUnknown*>(exec.get()));
  return ctx.detach();
}

void EndLoadConfig(TQZLoadConfigContext*& context) {
  Owned<TQZLoadConfigContext> ctx(std::exchange(context, nullptr));
  if (!ctx) return;
  Ref<IUnknown> execUnknown = std::move(ctx->fExecutionContext);
  Ref<IQZExecutionContext> exec = execUnknown.As<IQZExecutionContext>();
  if (!exec) exec = FindCurrentExecutionContext();
  IUnknown* value = static_cast<IQZLoadConfigContext*>(ctx.get());
  try {
    if (exec) exec->PopValue(IQZLoadConfigContext::IID, value);
  } catch (...) {
    // Ended out of order (an inner load is still open): the context still goes, so it must not
    // stay on the stack where later lookups would find it disposed. The error then propagates.
    if (auto* e = dynamic_cast<TQZExecutionContext*>(exec.get())) {
      try {
        e->RemoveValue(IQZLoadConfigContext::IID, value);
      } catch (...) {
      }
    }
    throw;
  }
}

TQZLoadConfigFrame::~TQZLoadConfigFrame() {
  try {
    EndLoadConfig(fContext);
  } catch (...) {
    LogCurrentException();
  }
}

void AddConfigLoadedHandler(std::function<void()> handler, TQZConfigLoadedEventPriority priority) {
  Ref<IQZConfigLoadedDelegate> d = MakeConfigLoadedDelegate(std::move(handler));
  GetContextValue<IQZLoadConfigContext>()->AddHandler(d.get(), priority);
}

void AddConfigLoadedExHandler(std::function<bool(bool)> handler,
                              TQZConfigLoadedEventPriority priority) {
  Ref<IQZConfigLoadedExDelegate> d = MakeConfigLoadedExDelegate(std::move(handler));
  GetContextValue<IQZLoadConfigContext>()->AddHandler(d.get(), priority);
}

}  // namespace qz
