/*
 * Lets a component drive an engine's ports through a weak reference. A socket list given to the
 * reference passes, if the engine is still alive, to the engine's port items, which call back item
 * by item into the virtual SyncInputPort or SyncOutputPort. An engine kind that makes ports has to
 * override those callbacks.
 */
#include "model/multiple_ports_engine.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"

namespace qz {

Ref<IQZModelComponentMultipleInputPortsEngineAccessReference>
TQZModelComponentMultiplePortsEngine::InitializeMultiplePorts() {
  bool expected = false;
  // Test and set are one atomic step, so of two threads calling at once one goes on and the other
  // raises: the first finds false and stores true, the second finds true and its exchange fails.
  if (!fMultiplePortsInitialized.compare_exchange_strong(expected, true))
    CreateSenderError(this, SEngineAlreadyInitialized.Text())->Raise();
  return FindOrCreateReference<TQZModelComponentMultipleInputPortsEngineAccessReference>(this)
      .As<IQZModelComponentMultipleInputPortsEngineAccessReference>();
}

void TQZModelComponentMultiplePortsEngine::SyncInputPorts(IQZModelInputSocketItems* sockets) {
  // A null list leaves the port items alone, yet InputPortsSynced still runs, so an override
  // cannot take that call as proof that a list came.
  if (sockets)
    InputPortItems()->SyncWithSocketItems(
        sockets,
        [this](int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& item) {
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
        SyncOutputPort(index, action, item);
      },
      true, true);
}

void TQZModelComponentMultiplePortsEngine::SyncInputPort(int32_t, TQZEnginePortAction action,
                                                         TQZEnginePortCallbackRecord&) {
  if (action == TQZEnginePortAction::Create) CreateAbstractError(this, "SyncInputPort")->Raise();
}

void TQZModelComponentMultiplePortsEngine::SyncOutputPort(int32_t, TQZEnginePortAction action,
                                                          TQZEnginePortCallbackRecord&) {
  if (action == TQZEnginePortAction::Create) CreateAbstractError(this, "SyncOutputPort")->Raise();
}

// The result carries no reference, since port is released on return; the item's port must outlive
// its use.
TQZObject* TQZModelComponentMultiplePortsEngine::ItemPortObject(TQZModelEnginePortItem* item) {
  Ref<IQZModelEnginePort> port = item ? item->GetPort() : nullptr;
  TQZObject* object = nullptr;
  return port && TryGetInterfaceObject(port.get(), object) ? object : nullptr;
}

TQZModelComponentMultiplePortsEngine*
TQZModelComponentMultipleInputPortsEngineAccessReference::Live(Ref<IUnknown>& hold) {
  // The caller must keep hold in scope for as long as it uses the returned raw pointer, because
  // hold is what keeps the engine referenced.
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<TQZModelComponentMultiplePortsEngine*>(object);
}

Ref<IQZModelComponentEngine> TQZModelComponentMultipleInputPortsEngineAccessReference::GetEngine() {
  Ref<IUnknown> hold;
  TQZModelComponentMultiplePortsEngine* e = Live(hold);
  // The new reference is made before hold is released, so the engine cannot go away in between.
  return e ? Ref<IQZModelComponentEngine>(
                 static_cast<IQZModelComponentMultipleInputPortsEngine*>(e))
           : nullptr;
}

void TQZModelComponentMultipleInputPortsEngineAccessReference::SetInputSockets(
    IQZModelInputSocketItems* Sockets) {
  Ref<IUnknown> hold;
  if (TQZModelComponentMultiplePortsEngine* e = Live(hold)) e->SyncInputPorts(Sockets);
}

void TQZModelComponentMultipleInputPortsEngineAccessReference::SetOutputSockets(
    IQZModelOutputSocketItems* Sockets) {
  Ref<IUnknown> hold;
  if (TQZModelComponentMultiplePortsEngine* e = Live(hold)) e->SyncOutputPorts(Sockets);
}

}  // namespace qz
