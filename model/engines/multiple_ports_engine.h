// Engines whose ports follow their component's port lists rather than a fixed set: the engine
// makes no ports in its constructor; the component takes its access reference once
// (IQZModelComponentMultipleInputPortsEngine.Initialize) when it builds the node and hands it
// its input and output port lists (SyncInputPorts / SyncOutputPorts) then and after every port
// added, deleted or loaded. The engine keeps its port items in step with each list
// (SyncWithSocketItems, model/engines/engine_ports.h) through its per-item callbacks
// SyncInputPort / SyncOutputPort, which a kind overrides to make the engine port of a new item
// (action Create) and to forget one (Deleted). An override may call the inherited callback for
// the cases it leaves alone: that call does nothing.
//
//     class TUnionEngine : public TQZModelComponentMultiplePortsEngine {
//       void SyncInputPort(int32_t index, TQZEnginePortAction action,
//                          TQZEnginePortCallbackRecord& item) override {
//         if (action == TQZEnginePortAction::Create) item.Port = ... a new engine port;
//       }
//     };
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/reference.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/engine_ports.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

inline constexpr TQZMessage<0> SEngineAlreadyInitialized =
    "The component engine already initialized";

class TQZModelComponentMultiplePortsEngine
    : public TQZImplementsForwarding<TQZControlVariablesModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZModelComponentMultipleInputPortsEngine> {
  QZ_CLASS(TQZModelComponentMultiplePortsEngine, TQZControlVariablesModelComponentEngine)

 public:
  using TQZForward::TQZForward;

  // Once: the engine's access reference (GetAccessReference); a second call raises "The
  // component engine already initialized" (the ports stay as they are).
  Ref<IQZModelComponentMultipleInputPortsEngineAccessReference> Initialize() override;

  // The port items made to match the lists (by port, else by GUID; missing items are made).
  // The inputs' names come first (NameInputSockets).
  void SyncInputPorts(IQZModelInputSocketItems* sockets);
  void SyncOutputPorts(IQZModelOutputSocketItems* sockets);

 protected:
  // A kind whose added input ports have names and captions of their own gives them here, before
  // the port items follow the list (so the engine's items carry them too); nothing here, where
  // an added port keeps what its list gave it.
  virtual void NameInputSockets(IQZModelInputSocketItems* /*sockets*/) {}
  // A new access reference to this engine (a weak reference made through the engine's
  // reference list); a kind with a reference of its own makes it here.
  virtual void CreateAccessReference(
      Ref<IQZModelComponentMultipleInputPortsEngineAccessReference>& reference);
  // Clears reference, then CreateAccessReference.
  virtual void GetAccessReference(
      Ref<IQZModelComponentMultipleInputPortsEngineAccessReference>& reference);

  // Per-item callbacks; these do nothing. When the engine's class does not override one, a
  // request to make a port (Create) raises "Abstract method calling <class>.SyncInputPort" /
  // "...SyncOutputPort" instead.
  virtual void SyncInputPort(int32_t index, TQZEnginePortAction action,
                             TQZEnginePortCallbackRecord& item);
  virtual void SyncOutputPort(int32_t index, TQZEnginePortAction action,
                              TQZEnginePortCallbackRecord& item);
  // After every input synchronisation; nothing here.
  virtual void InputPortsSynced() {}

  // A kind keeps the engine ports of each of its port kinds in a list ordered as the port
  // items that hold them: a callback that makes a port (Create) appends it, and after the
  // synchronisation AlignPorts puts the list in the items' order. So the list follows the
  // items whatever the reconciliation did (ports deleted, inserted, or moved with their items
  // when ports change places), without index arithmetic in the callbacks.
  // The list in the order of the items holding its ports; a port no item holds any more (its
  // item was deleted) is freed, and empty entries go.
  template <class TPort>
  void AlignPorts(std::vector<TPort*>& ports, TQZModelEnginePortItems* items) {
    std::vector<TQZObject*> held(ports.begin(), ports.end());
    std::vector<TPort*> aligned;
    aligned.reserve(ports.size());
    for (int32_t i = 0; items && i < items->GetCount(); ++i) {
      TQZObject* object = items->PortItemObjectAt(i)->PortObject();
      auto found = object ? std::find(held.begin(), held.end(), object) : held.end();
      if (found == held.end()) continue;
      aligned.push_back(ports[static_cast<size_t>(found - held.begin())]);
      *found = nullptr;
    }
    for (TQZObject* left : held) FreePort(left);
    ports = std::move(aligned);
  }

 private:
  // Whether the engine's class has its own SyncInputPort / SyncOutputPort.
  bool OverridesSyncInputPort();
  bool OverridesSyncOutputPort();

  std::atomic<bool> fMultiplePortsInitialized{false};
};

// The weak access reference the component holds: after the engine is gone every call does
// nothing (TryGetEngine answers nil).
class TQZModelComponentMultipleInputPortsEngineAccessReference
    : public TImplements<TQZCustomReference,
                         IQZModelComponentMultipleInputPortsEngineAccessReference> {
  QZ_CLASS(TQZModelComponentMultipleInputPortsEngineAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(
        static_cast<IQZModelComponentMultipleInputPortsEngineAccessReference*>(this));
  }
  Ref<IQZModelComponentEngine> TryGetEngine() override;
  void SyncInputPorts(IQZModelInputSocketItems* Sockets) override;
  void SyncOutputPorts(IQZModelOutputSocketItems* Sockets) override;

 private:
  TQZModelComponentMultiplePortsEngine* Live(Ref<IUnknown>& hold);
};

}  // namespace qz
