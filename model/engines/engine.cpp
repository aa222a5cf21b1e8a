/*
 * Runs an engine through its steps, gathers setting changes under a nesting count, and keeps the
 * engine's ports, subscriptions and teardown in order. The root class drives a run through virtual
 * steps that descendants fill in; the base class supplies port checks, port state passing and
 * change notification. A changed setting goes from Changed to ApplyChanges, which fires the change
 * notifier, and to DoChanged, which invalidates the output ports; a changed input socket goes
 * straight to that invalidation. The random configurator and the bracket assist are made on demand
 * and held in atomics. Disposal ends the socket subscriptions first and frees the owned ports
 * last.
 */
#include "model/engines/engine.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/atomics.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZCustomModelComponentEngine

void TQZCustomModelComponentEngine::ExecuteEx(IUnknown* context) {
  {
    std::lock_guard guard(fContextLock);
    fExecutionContext = Ref<IUnknown>(context);
  }
  fExecuting.store(true, std::memory_order_release);
  auto clear = [this]() noexcept {
    fExecuting.store(false, std::memory_order_release);
    // Declared before the guard, so it is destroyed after it: the last reference to the context
    // may go here, and its release then runs with the mutex already unlocked.
    Ref<IUnknown> old;
    std::lock_guard guard(fContextLock);
    old = std::move(fExecutionContext);
  };
  try {
    BeforeExecute();
    VerifyPorts();
    Verify();
    PrepareExecute();
    Execute();
    FinishExecute();
  } catch (...) {
    // Results are released while the run still counts as executing and its context is still set,
    // so ReleaseResults can use GetExecutionContext.
    try {
      ReleaseResults();
    } catch (const std::exception& e) {
      // The run's own failure is what the caller hears of.
      LogException(llError, e);
    }
    clear();
    // The inner handler has ended by now, so this rethrows the failure of the run step, not one
    // raised by ReleaseResults.
    throw;
  }
  clear();
}

Ref<IQZProgressTrackerProcess> TQZCustomModelComponentEngine::GetExecutionContext() {
  Ref<IUnknown> context;
  {
    std::lock_guard guard(fContextLock);
    // Copied under the lock and used outside it, so the interface query never runs with the mutex
    // held. A run started with a nil context falls through to the scope lookup, as if no run were
    // under way.
    context = fExecutionContext;
  }
  if (context) return context.As<IQZProgressTrackerProcess>();
  TQZInterfacesScope* scope = IsDisposed() ? nullptr : GetScope();
  if (!scope) return nullptr;
  return GetProcessContainer(scope->AsScope());
}

void TQZCustomModelComponentEngine::Changed() {
  // True from the helper means that no change lock is held; under a lock it leaves a pending mark
  // for UnlockChanges instead. DoChanged is outside the condition, so output ports are invalidated
  // even while changes are locked.
  if (MarkPendingIfNested(fChangeNesting)) ApplyChanges();
  DoChanged();
}

void TQZCustomModelComponentEngine::UnlockChanges(bool apply) {
  // The nesting call must stay the left operand: it gives up this lock level even when apply is
  // false, and only ApplyChanges is skipped.
  if (EndNestingPending(fChangeNesting) && apply) ApplyChanges();
}

bool TQZCustomModelComponentEngine::ApplyPendingChanges() {
  // The atomic carries the pending mark as well as the depth, so the depth is taken out with
  // NestingCount rather than by comparing the raw value. No pending change is required: without a
  // lock, ApplyChanges runs on every call.
  if (NestingCount(fChangeNesting.load()) != 0) return false;
  ApplyChanges();
  return true;
}

void TQZCustomModelComponentEngine::ApplyChanges() {
  CreateAbstractError(this, "ApplyChanges")->Raise();
}

void TQZCustomModelComponentEngine::Execute() { CreateAbstractError(this, "Execute")->Raise(); }

TQZRandomConfigurator* TQZCustomModelComponentEngine::RandomConfigurator() {
  if (TQZRandomConfigurator* r = fRandom.load(std::memory_order_acquire)) return r;
  if (IsDisposed()) return nullptr;
  bool alwaysRandomize = false;
  if (!UsesRandom(alwaysRandomize)) return nullptr;
  // Two threads can both get here with a new configurator. One is published and the other is freed
  // by the lambda, so the result is loaded again below instead of returning the object made here.
  PublishOnce(fRandom,
              New<TQZRandomConfigurator>(static_cast<IQZChangeController*>(this), alwaysRandomize),
              [](TQZRandomConfigurator* r) { r->Free(); });
  return fRandom.load(std::memory_order_acquire);
}

Ref<IQZRandomConfigurator> TQZCustomModelComponentEngine::get_Random() {
  TQZRandomConfigurator* r = RandomConfigurator();
  return r ? Ref<IQZRandomConfigurator>(static_cast<IQZRandomConfigurator*>(r)) : nullptr;
}

Ref<IQZRandomSource> TQZCustomModelComponentEngine::GetRandomSource() {
  TQZRandomConfigurator* r = RandomConfigurator();
  return r ? Ref<IQZRandomSource>(static_cast<IQZRandomSource*>(r)) : nullptr;
}

void TQZCustomModelComponentEngine::StartProcess(Ref<IQZProgressTrackerProcess>& process,
                                                 const std::string& caption) {
  // Cleared first, so a caller's earlier process does not survive a disposed engine or a missing
  // session.
  process = nullptr;
  if (IsDisposed()) return;
  IUnknown* self = GetUnknownEntry();
  if (Ref<IQZProgressTrackerProcessSession> session = StartTrackedProcess(self, caption, self))
    process = Ref<IQZProgressTrackerProcess>(session);
}

Ref<IQZRandom> TQZCustomModelComponentEngine::GetRandom() {
  TQZRandomConfigurator* r = RandomConfigurator();
  return r ? r->GetRandom() : nullptr;
}

bool TQZCustomModelComponentEngine::IsTeaching() {
  TQZInterfacesScope* scope = GetScope();
  if (!scope) return false;
  Ref<IQZProcessingContext> context;
  if (!scope->FindTypedObject(IQZProcessingContext::IID, reinterpret_cast<void**>(&context)))
    return false;
  return context && context->get_ProcessingState() == psTeach;
}

void TQZCustomModelComponentEngine::PrepareExecute() {
  TQZRandomConfigurator* r = RandomConfigurator();
  if (!r) return;
  // The seed is kept only when the kind asks for it and the engine is not teaching: keep = true,
  // teaching = false gives randomize = false, while keep = true, teaching = true gives true. With
  // keep = false the scope is not searched at all.
  const bool randomize = !(KeepRandomSeedOnExecute() && !IsTeaching());
  r->PrepareRandom(randomize);
}

Ref<IQZOperationBrackets> TQZCustomModelComponentEngine::GetOperationBrackets() {
  if (IsDisposed()) return nullptr;
  TQZContainedOperationBracketsAssist* a = CreateBracketsAssist(
      fOperationAssist, GetUnknownEntry(), static_cast<IQZOperationBracketsController*>(this));
  return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a));
}

void TQZCustomModelComponentEngine::BeginOperation() {
  // The lock is taken before BeginChange, so changes made by an override are already held back.
  LockChanges();
  const bool first = !fOperationOpen.exchange(true);
  BeginChange(first);
}

void TQZCustomModelComponentEngine::EndOperation(bool cancel) {
  // EndChange runs with the lock still held, so changes it makes join those applied by the unlock.
  // A cancelled operation passes apply = false and ends without ApplyChanges. The exchange keeps a
  // call without an open operation from giving up a lock it does not own.
  EndChange(cancel);
  if (fOperationOpen.exchange(false)) UnlockChanges(!cancel);
}

void TQZCustomModelComponentEngine::LoadRandomChild(IQZConfigReaderElement* parent) {
  LoadRandomElement(parent, RandomConfigurator());
}

void TQZCustomModelComponentEngine::SaveRandomChild(IQZConfigWriterElement* parent) {
  SaveRandomElement(parent, RandomConfigurator());
}

Ref<IUnknown> TQZCustomModelComponentEngine::ExecutionContextObject() const {
  std::lock_guard guard(fContextLock);
  return fExecutionContext;
}

QZ_PUBLISHED_PROPERTIES(TQZCustomModelComponentEngine,
                        ChildElement<&TQZCustomModelComponentEngine::LoadRandomChild,
                                     &TQZCustomModelComponentEngine::SaveRandomChild>(
                            kRandomElementName, &TQZRandomConfigurator::PublishedSchemeType, false,
                            true)
                            .Caption(kRandomElementCaption))

void RegisterModelEngines() {
  RegisterPublishedClass<TQZCustomModelComponentEngine>();
  RegisterModelEnginePorts();
}

void FinalizeModelEngines() noexcept {
  FinalizeModelEnginePorts();
  ReleasePublishedClassTypes<TQZCustomModelComponentEngine>();
}

HRESULT TQZCustomModelComponentEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // Answered by hand because support depends on the engine kind: the class does not list this
  // interface, and a kind without random numbers must refuse it. The query itself can create the
  // configurator.
  if (iid == IQZRandomConfigurator::IID) {
    try {
      Ref<IQZRandomConfigurator> r = get_Random();
      if (!r) return E_NOINTERFACE;
      *obj = r.detach();
      return S_OK;
    } catch (...) {
      // The method is noexcept, so an exception leaving it would end the process; it becomes an
      // error code instead.
      return E_UNEXPECTED;
    }
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZCustomModelComponentEngine::DoDispose() {
  // A standard exception from a descendant's ReleaseResults is logged and goes no further, so the
  // configurator, the assist and the context are still released below.
  try {
    ReleaseResults();
  } catch (const std::exception& e) {
    LogException(llError, e);
  }
  ExchangeClear(fRandom, [](TQZRandomConfigurator* r) { r->Free(); });
  ExchangeClear(fOperationAssist, [](TQZContainedOperationBracketsAssist* a) { a->Free(); });
  {
    std::lock_guard guard(fContextLock);
    fExecutionContext = nullptr;
  }
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZModelBaseComponentEngine

TQZModelBaseComponentEngine::TQZModelBaseComponentEngine()
    : fInputPorts(New<TQZModelEngineInputPortItems>(this)),
      fOutputPorts(New<TQZModelEngineOutputPortItems>(this)),
      fChangeNotifier(New<TQZNotifyDelegateConnectionPoint>()) {}

Ref<IQZModelEngineInputPortItems> TQZModelBaseComponentEngine::GetInputPorts() {
  // Nil once DoDispose has cleared the pointer; the other two getters behave the same way.
  return fInputPorts ? Ref<IQZModelEngineInputPortItems>(fInputPorts) : nullptr;
}

Ref<IQZModelEngineOutputPortItems> TQZModelBaseComponentEngine::GetOutputPorts() {
  return fOutputPorts ? Ref<IQZModelEngineOutputPortItems>(fOutputPorts) : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZModelBaseComponentEngine::GetChangeNotifier() {
  return fChangeNotifier ? Ref<IQZNotifyDelegateConnectionPoint>(fChangeNotifier) : nullptr;
}

void TQZModelBaseComponentEngine::ApplyChanges() {
  if (fChangeNotifier) fChangeNotifier->Notify();
}

void TQZModelBaseComponentEngine::InvalidateOutputPorts() {
  if (!fOutputPorts) return;
  for (int32_t i = 0; i < fOutputPorts->GetCount(); ++i) {
    Ref<IQZModelEnginePort> port = fOutputPorts->PortItemObjectAt(i)->GetPort();
    // Items without a port, or whose port does not offer the output interface, are passed over.
    if (auto out = port ? port.As<IQZModelEngineOutputPort>() : nullptr) out->Invalidate();
  }
}

void TQZModelBaseComponentEngine::DoChanged() { InvalidateOutputPorts(); }

void TQZModelBaseComponentEngine::VerifyPorts() {
  if (fInputPorts) {
    for (int32_t i = 0; i < fInputPorts->GetCount(); ++i) {
      Ref<IQZModelEnginePort> port = fInputPorts->PortItemObjectAt(i)->GetPort();
      if (auto in = port ? port.As<IQZModelEngineInputPort>() : nullptr) in->Verify();
    }
  }
  if (fOutputPorts) {
    for (int32_t i = 0; i < fOutputPorts->GetCount(); ++i) {
      Ref<IQZModelEnginePort> port = fOutputPorts->PortItemObjectAt(i)->GetPort();
      if (auto out = port ? port.As<IQZModelEngineOutputPort>() : nullptr) out->Verify();
    }
  }
}

void TQZModelBaseComponentEngine::BroadcastPortState(uint8_t State) {
  // Inputs are synchronised before the hook and outputs after it, so the hook sees current inputs
  // and the outputs can pass on what it set up. States other than 2 and 3 reach the ports without
  // a hook.
  if (fInputPorts) {
    for (int32_t i = 0; i < fInputPorts->GetCount(); ++i) {
      Ref<IQZModelEnginePort> port = fInputPorts->PortItemObjectAt(i)->GetPort();
      if (auto in = port ? port.As<IQZModelEngineInputPort>() : nullptr) in->SyncToInside(State);
    }
  }
  if (State == 3) {
    PortStateReached();
  } else if (State == 2) {
    PortStateConfigured();
  }
  if (fOutputPorts) {
    for (int32_t i = 0; i < fOutputPorts->GetCount(); ++i) {
      Ref<IQZModelEnginePort> port = fOutputPorts->PortItemObjectAt(i)->GetPort();
      if (auto out = port ? port.As<IQZModelEngineOutputPort>() : nullptr)
        out->SyncToOutside(State);
    }
  }
}

void TQZModelBaseComponentEngine::InputSocketChanged(void* target, bool /*marked*/) {
  // Read back as TQZObject before the downcast: with several base classes, a direct cast from
  // void* to the engine type could give a shifted address.
  static_cast<TQZModelBaseComponentEngine*>(static_cast<TQZObject*>(target))
      ->InvalidateOutputPorts();
}

void TQZModelBaseComponentEngine::SyncPorts() {
  if (!fInputPorts) return;
  const int32_t n = fInputPorts->GetCount();
  // One slot per input port, by index; a port without a socket or change point leaves its slot
  // nil. With three ports and no socket on the second, slots 0 and 2 are filled.
  std::vector<Ref<IQZDelegateConnectionCookie>> cookies(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZModelSocket> socket = fInputPorts->PortItemObjectAt(i)->PortSocket();
    if (!socket) continue;
    Ref<IQZBooleanDelegateConnectionPoint> point = socket->get_OnChange();
    if (!point) continue;
    if (!fInputSocketSink) {
      // Held raw: the subscriptions end before the engine goes.
      fInputSocketSink = TQZUniversalDelegateHelper<IQZBooleanDelegate>::New(
          this, &InputSocketChanged, udmNoReference);
    }
    cookies[static_cast<size_t>(i)] = point->Advise(fInputSocketSink.get());
  }
  std::vector<Ref<IQZDelegateConnectionCookie>> old;
  {
    std::lock_guard guard(fCookieLock);
    // The new subscriptions are already live when the old ones are swapped out, so renewal leaves
    // no gap; a change in between may invalidate the outputs twice.
    old = std::exchange(fInputSocketCookies, std::move(cookies));
  }
  // Done outside fCookieLock, because ending a subscription can wait for a notification running on
  // another thread.
  for (auto& c : old) UnadviseCookie(c, true);
}

void TQZModelBaseComponentEngine::ReleaseSocketCookies() noexcept {
  std::vector<Ref<IQZDelegateConnectionCookie>> old;
  {
    std::lock_guard guard(fCookieLock);
    old = std::move(fInputSocketCookies);
  }
  for (auto& c : old) UnadviseCookie(c, true);
}

void TQZModelBaseComponentEngine::FreePort(TQZObject* port) {
  auto found = std::find(fOwnedPorts.begin(), fOwnedPorts.end(), port);
  if (!port || found == fOwnedPorts.end()) return;
  // Taken off the list before it is freed, so DoDispose cannot free it a second time.
  fOwnedPorts.erase(found);
  port->Free();
}

void TQZModelBaseComponentEngine::DoDispose() {
  // The sink holds the engine raw, so its subscriptions must end before anything it reaches is
  // torn down.
  ReleaseSocketCookies();
  // The results go first (the root's step), while the ports still exist.
  TQZCustomModelComponentEngine::DoDispose();
  fInputSocketSink = nullptr;
  // Each pointer is cleared before its object is freed, so code called back during the free meets
  // nil and the null checks above apply.
  if (auto* p = std::exchange(fChangeNotifier, nullptr)) p->Free();
  if (auto* p = std::exchange(fInputPorts, nullptr)) p->Free();
  if (auto* p = std::exchange(fOutputPorts, nullptr)) p->Free();
  // The list is emptied before the loop starts, so a FreePort call made while a port is being
  // freed finds nothing to free again.
  for (TQZObject* port : std::exchange(fOwnedPorts, {})) port->Free();
}

// ---------------------------------------------------------------------------------------
// TQZModelComponentEngine

Ref<IQZClassVendor> TQZModelComponentEngine::get_Vendor() {
  return fVendor ? Ref<IQZClassVendor>(fVendor.get()) : nullptr;
}

void TQZModelComponentEngine::DoDispose() {
  // The vendor is let go last, so a ReleaseResults override called during disposal can still use
  // Vendor().
  TQZImplements::DoDispose();
  fVendor = nullptr;
}

}  // namespace qz
