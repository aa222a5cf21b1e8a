// Engines whose ports follow their component's port lists rather than a fixed set: the engine
// makes no ports in its constructor; the component takes its access reference once
// (IQZModelComponentMultipleInputPortsEngine.Initialize) when it builds the node and hands it
// its input and output port lists then and after every port added, deleted or loaded. The
// engine keeps its port items in step with each list (SyncWithSocketItems, model/engine_ports.h)
// through its per-item callbacks SyncInputPort / SyncOutputPort, which a kind overrides to make
// the engine port of a new item (action Create) and to forget one (Deleted).
//
//     class TUnionEngine : public TQZModelComponentMultiplePortsEngine {
//       void SyncInputPort(int32_t index, TQZEnginePortAction action,
//                          TQZEnginePortCallbackRecord& item) override {
//         if (action == TQZEnginePortAction::Create) item.Port = ... a new engine port;
//       }
//     };
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/reference.h"
#include "model/control_variables_engine.h"
#include "model/engine_ports.h"
#include "model/model_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SEngineAlreadyInitialized =
    "The component engine already initialized";

class TQZModelComponentMultiplePortsEngine
    : public TQZImplements<TQZControlVariablesModelComponentEngine,
                           IQZModelComponentMultipleInputPortsEngine> {
  QZ_CLASS(TQZModelComponentMultiplePortsEngine, TQZControlVariablesModelComponentEngine)

 public:
  using TQZImplements::TQZImplements;
  QZ_MODEL_COMPONENT_ENGINE_MEMBERS(TQZControlVariablesModelComponentEngine)
  void Verify() override { TQZControlVariablesModelComponentEngine::Verify(); }

  // Once: the engine's access reference; a second call raises "The component engine already
  // initialized" (the ports stay as they are).
  Ref<IQZModelComponentMultipleInputPortsEngineAccessReference> InitializeMultiplePorts() override;

  // The port items made to match the lists (by port, else by GUID; missing items are made).
  void SyncInputPorts(IQZModelInputSocketItems* sockets);
  void SyncOutputPorts(IQZModelOutputSocketItems* sockets);

 protected:
  // Per-item callbacks. Here a request to make a port (Create) raises "Abstract method calling
  // <class>.SyncInputPort" / "...SyncOutputPort"; the other actions do nothing.
  virtual void SyncInputPort(int32_t index, TQZEnginePortAction action,
                             TQZEnginePortCallbackRecord& item);
  virtual void SyncOutputPort(int32_t index, TQZEnginePortAction action,
                              TQZEnginePortCallbackRecord& item);
  // After every input synchronisation; nothing here.
  virtual void InputPortsSynced() {}

 private:
  std::atomic<bool> fMultiplePortsInitialized{false};
};

// The weak access reference the component holds: after the engine is gone every call does
// nothing (GetEngine answers nil).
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
  Ref<IQZModelComponentEngine> GetEngine() override;
  void SetInputSockets(IQZModelInputSocketItems* Sockets) override;
  void SetOutputSockets(IQZModelOutputSocketItems* Sockets) override;

 private:
  TQZModelComponentMultiplePortsEngine* Live(Ref<IUnknown>& hold);
};

}  // namespace qz
