/*
 * Reconciles an engine's port items with its component's socket lists and gives the component a
 * weak way to ask for that. Initialize hands out the access reference a single time. Calls on the
 * reference first look the engine up through Live, then land on SyncInputPorts or SyncOutputPorts.
 * Those pass each item to a virtual callback, and a request to create a port fails early when the
 * engine's class has no callback of its own.
 */
#include "model/engines/multiple_ports_engine.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"

namespace qz {

Ref<IQZModelComponentMultipleInputPortsEngineAccessReference>
TQZModelComponentMultiplePortsEngine::Initialize() {
  bool expected = false;
  // Test and set happen in one atomic step, so of two simultaneous calls exactly one goes on and
  // the other raises.
  if (!fMultiplePortsInitialized.compare_exchange_strong(expected, true))
    CreateSenderError(this, SEngineAlreadyInitialized.Text())->Raise();
  Ref<IQZModelComponentMultipleInputPortsEngineAccessReference> reference;
  GetAccessReference(reference);
  return reference;
}

void TQZModelComponentMultiplePortsEngine::CreateAccessReference(
    Ref<IQZModelComponentMultipleInputPortsEngineAccessReference>& reference) {
  reference = FindOrCreateReference<TQZModelComponentMultipleInputPortsEngineAccessReference>(this)
                  .As<IQZModelComponentMultipleInputPortsEngineAccessReference>();
}

void TQZModelComponentMultiplePortsEngine::GetAccessReference(
    Ref<IQZModelComponentMultipleInputPortsEngineAccessReference>& reference) {
  reference = nullptr;
  CreateAccessReference(reference);
}

// Without a list the naming and the reconciliation are skipped, but InputPortsSynced still runs.
// The output side differs: there a null list ends the call at once.
void TQZModelComponentMultiplePortsEngine::SyncInputPorts(IQZModelInputSocketItems* sockets) {
  if (sockets) NameInputSockets(sockets);
  if (sockets)
    InputPortItems()->SyncWithSocketItems(
        sockets,
        [this](int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& item) {
          // Only Create needs an override, since somebody has to supply the port. Other actions
          // may fall through to the empty callback.
          if (action == TQZEnginePortAction::Create && !OverridesSyncInputPort())
            CreateAbstractError(this, "SyncInputPort")->Raise();
          SyncInputPort(index, action, item);
        },
        true, true);
  InputPortsSynced();
}

void TQZModelComponentMultiplePortsEngine::SyncOutputPorts(IQZModelOutputSocketItems* sockets) {
  if (!sockets) return;
  OutputPortItems()->SyncWithSocketItems(
      sockets,
      [this](int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& item) {
        if (action == TQZEnginePortAction::Create && !OverridesSyncOutputPort())
          CreateAbstractError(this, "SyncOutputPort")->Raise();
        SyncOutputPort(index, action, item);
      },
      true, true);
}

void TQZModelComponentMultiplePortsEngine::SyncInputPort(int32_t, TQZEnginePortAction,
                                                         TQZEnginePortCallbackRecord&) {}

void TQZModelComponentMultiplePortsEngine::SyncOutputPort(int32_t, TQZEnginePortAction,
                                                          TQZEnginePortCallbackRecord&) {}

// The callback this engine's class dispatches to, against the one defined here: G++ resolves
// a bound member-function pointer to the final overrider's code (-Wpmf-conversions).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
bool TQZModelComponentMultiplePortsEngine::OverridesSyncInputPort() {
  auto callback = &TQZModelComponentMultiplePortsEngine::SyncInputPort;
  // The left side is the code a virtual call on this object would run, the right side the empty
  // body above. Equal addresses mean that no derived class has overridden it.
  return (void*)(this->*callback) != (void*)(&TQZModelComponentMultiplePortsEngine::SyncInputPort);
}

bool TQZModelComponentMultiplePortsEngine::OverridesSyncOutputPort() {
  auto callback = &TQZModelComponentMultiplePortsEngine::SyncOutputPort;
  return (void*)(this->*callback) != (void*)(&TQZModelComponentMultiplePortsEngine::SyncOutputPort);
}
#pragma GCC diagnostic pop

// The returned pointer is raw and hold is what keeps its target alive, so a caller must keep hold
// in scope for as long as it uses the pointer. Null means that the target is gone or is not an
// engine of this class.
TQZModelComponentMultiplePortsEngine*
TQZModelComponentMultipleInputPortsEngineAccessReference::Live(Ref<IUnknown>& hold) {
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<TQZModelComponentMultiplePortsEngine*>(object);
}

Ref<IQZModelComponentEngine>
TQZModelComponentMultipleInputPortsEngineAccessReference::TryGetEngine() {
  Ref<IUnknown> hold;
  TQZModelComponentMultiplePortsEngine* e = Live(hold);
  // The result takes its own reference before hold is released on return.
  return e ? Ref<IQZModelComponentEngine>(
                 static_cast<IQZModelComponentMultipleInputPortsEngine*>(e))
           : nullptr;
}

void TQZModelComponentMultipleInputPortsEngineAccessReference::SyncInputPorts(
    IQZModelInputSocketItems* Sockets) {
  Ref<IUnknown> hold;
  if (TQZModelComponentMultiplePortsEngine* e = Live(hold)) e->SyncInputPorts(Sockets);
}

void TQZModelComponentMultipleInputPortsEngineAccessReference::SyncOutputPorts(
    IQZModelOutputSocketItems* Sockets) {
  Ref<IUnknown> hold;
  if (TQZModelComponentMultiplePortsEngine* e = Live(hold)) e->SyncOutputPorts(Sockets);
}

}  // namespace qz
