/*
 * Wraps one lazily made connection object as a component engine. get_Connection builds it under
 * fCreateLock, and verifying, running, deactivating, loading, saving and operation brackets go
 * through that method, so whichever comes first creates the object. While it is made, the engine
 * subscribes to its change notice and links it to the engine's scope. BeginChange and EndChange
 * pair a bracket on the connection with the engine's own through fChangeCookie. DoDispose ends the
 * subscription before it lets the connection go.
 */
#include "model/components/connection_component.h"

#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/registry/scopes.h"
#include "core/threads/progress_types.h"

namespace qz {

TQZModelConnectionComponentEngine::TQZModelConnectionComponentEngine(
    IQZModelComponentEngineVendor* vendor, IQZConnectionEngineSource* source)
    : TQZForward(vendor),
      fSource(source),
      fConnectionPort(NewPort<TQZConnectionEngineOutputPort>()) {
  CreateControlVariablesPort(true);
  OutputPortItems()->AddPortItem("Connection", "Connection",
                                 static_cast<IQZConnectionEngineOutputPort*>(fConnectionPort));
}

// The pointer was made from a TQZObject*, so it must go back through TQZObject before the
// downcast; a direct cast from void* could give a wrong address in a class with several bases.
void TQZModelConnectionComponentEngine::ConnectionChanged(void* target) {
  static_cast<TQZModelConnectionComponentEngine*>(static_cast<TQZObject*>(target))->Changed();
}

Ref<IQZConnectionConfigurator> TQZModelConnectionComponentEngine::get_Connection() {
  // Fast path without the lock. The acquire load pairs with the release store at the end, so a
  // reader that sees the pointer also sees the finished set-up.
  if (IQZConnectionConfigurator* c = fConnectionPtr.load(std::memory_order_acquire))
    return Ref<IQZConnectionConfigurator>(c);
  std::lock_guard guard(fCreateLock);
  // Second look under the lock: a caller that waited here while another thread built the
  // connection takes that one and makes no second.
  if (fConnection) return fConnection;
  // A disposed engine answers nil and makes nothing, which is why the callers test the result
  // before using it.
  if (IsDisposed()) return nullptr;
  if (!fSource) CreateFieldNotInitializedError(this, "ConnectionVendor")->Raise();
  Ref<IQZConnection> made = fSource->CreateConnection();
  if (!made) CreateFieldNotInitializedError(this, "Connection")->Raise();
  Ref<IQZConnectionConfigurator> configurator =
      QueryInterfaceOrRaise<IQZConnectionConfigurator>(made.get());
  if (Ref<IQZNotifyDelegateConnectionPoint> point = made->get_OnChange()) {
    // Held raw: the subscription ends before the engine goes.
    fChangeSink = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
        static_cast<TQZObject*>(this), &ConnectionChanged, udmNoReference);
    fConnectionChangeCookie = point->Advise(fChangeSink.get());
  }
  // A connection with a scope of its own finds the node's services (IQZVariableUtils) there.
  if (TQZInterfacesScope* scope = GetScope()) {
    TQZInterfacesScopeReference* link = nullptr;
    TryInitializeContext(scope, made.get(), link, false);
  }
  // The reference is stored before the pointer is published, and both come last: if a step above
  // raises, no connection is kept and the next request tries again.
  fConnection = std::move(configurator);
  fConnectionPtr.store(fConnection.get(), std::memory_order_release);
  return fConnection;
}

void TQZModelConnectionComponentEngine::Verify() {
  if (Ref<IQZConnectionConfigurator> c = get_Connection()) c->Verify();
}

void TQZModelConnectionComponentEngine::Execute() {
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  // -1: never reported as not responding (a connect may take long).
  if (process) process->StartInfiniteProcess(-1);
  // The connection may be made here too, so on a first run its creation already falls inside the
  // started process.
  if (Ref<IQZConnectionConfigurator> c = get_Connection()) c->Connect();
  if (process) process->Complete(kNoStatuses);
}

void TQZModelConnectionComponentEngine::Deactivate() {
  if (Ref<IQZConnectionConfigurator> c = get_Connection()) c->Disconnect();
}

void TQZModelConnectionComponentEngine::BeginChange(bool first) {
  TQZControlVariablesModelComponentEngine::BeginChange(first);
  Ref<IQZConnectionConfigurator> c = get_Connection();
  Ref<IQZOperationBrackets> brackets = c ? c->get_OperationBrackets() : nullptr;
  if (!brackets) return;
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  fChangeCookie = std::move(cookie);
}

void TQZModelConnectionComponentEngine::EndChange(bool cancel) {
  // The member is emptied before the bracket is ended, so a nested call cannot end the same cookie
  // twice.
  Ref<IQZOperationBracketsCookie> cookie = std::exchange(fChangeCookie, nullptr);
  if (cookie) {
    // The owner comes from the cookie, not from get_Connection, so the bracket ends on the object
    // that opened it. The base bracket closes afterwards, while a change announced by EndOperation
    // can still be counted in it.
    Ref<IQZOperationBrackets> owner = cookie->get_OperationOwner();
    if (owner) owner->EndOperation(cookie, cancel);
  }
  TQZControlVariablesModelComponentEngine::EndChange(cancel);
}

void TQZModelConnectionComponentEngine::LoadConnection(IQZConfigReaderElement* parent) {
  Ref<IQZConnectionConfigurator> c = get_Connection();
  if (c) TryLoadObject(parent, Ref<IUnknown>(c).get(), "Connection");
}

void TQZModelConnectionComponentEngine::SaveConnection(IQZConfigWriterElement* parent) {
  // The connection writes itself, with its own scheme type.
  Ref<IQZConnectionConfigurator> c = get_Connection();
  if (c) TrySaveObjectEx(parent, Ref<IUnknown>(c).get(), "Connection");
}

void TQZModelConnectionComponentEngine::DoDispose() {
  // Unsubscribed first: the sink holds the engine as a raw pointer, and no change may reach it
  // during the teardown.
  UnadviseCookie(fConnectionChangeCookie, true);
  fChangeCookie = nullptr;
  TQZImplements::DoDispose();
  Ref<IQZConnectionConfigurator> c;
  {
    std::lock_guard guard(fCreateLock);
    fConnectionPtr.store(nullptr, std::memory_order_release);
    // Moved out under the lock but disposed after it. The mutex is not recursive, so a connection
    // that calls back into get_Connection while it is disposed would otherwise block itself.
    c = std::move(fConnection);
  }
  fChangeSink = nullptr;
  if (c) DisposeObject(Ref<IUnknown>(c).get(), false);
}

QZ_PUBLISHED_PROPERTIES(TQZModelConnectionComponentEngine,
                        ChildElement<&TQZModelConnectionComponentEngine::LoadConnection,
                                     &TQZModelConnectionComponentEngine::SaveConnection>(
                            "Connection", &TQZAnyConfigSchemeType::SchemeType, false, true)
                            .Caption("Connection"))

std::string TQZVariableUtils::Substitute(std::string_view Text) {
  return fVariables ? fVariables->Substitute(Text) : std::string(Text);
}

void RegisterConnectionEngines() { RegisterPublishedClass<TQZModelConnectionComponentEngine>(); }

void FinalizeConnectionEngines() noexcept {
  ReleasePublishedClassTypes<TQZModelConnectionComponentEngine>();
}

}  // namespace qz
