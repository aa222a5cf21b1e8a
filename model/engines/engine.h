// Engines: the object that does a node's work. Every engine kind descends from
// TQZCustomModelComponentEngine (its run, its change handling and operation brackets, its
// random configurator) through TQZModelBaseComponentEngine (its engine ports and change
// notifier); TQZModelComponentEngine adds the engine vendor that made it.
//
//     class TQZSumEngine : public TQZModelComponentEngine {
//       QZ_CLASS(TQZSumEngine, TQZModelComponentEngine)
//      public:
//       explicit TQZSumEngine(IQZModelComponentEngineVendor* vendor);  // adds its ports
//      protected:
//       void Execute() override;   // reads the input ports, fills the output ports
//     };
//     Ref<TQZSumEngine> engine = Make<TQZSumEngine>(vendor);   // the vendor's factory
//
// One run (ExecuteEx): BeforeExecute, VerifyPorts, Verify, PrepareExecute, Execute,
// FinishExecute. When a step raises, ReleaseResults runs and the same exception passes on;
// the run's progress process (GetExecutionContext) is nil again afterwards in every case.
//
// Changes of the settings call Changed: outside a change lock ApplyChanges runs at once
// (the base fires the change notifier), inside one (LockChanges, or an operation bracket of
// GetOperationBrackets) it runs once at the outermost unlock; DoChanged (the base invalidates
// the output ports) runs for every change.
//
// An engine kind that uses random numbers answers true from UsesRandom: it then has a random
// configurator (get_Random), stored as its child element "Random", and PrepareExecute
// prepares its generator before every run (GetRandom).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "config/component.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "model/engines/engine_ports.h"
#include "model/engines/random_config.h"
#include "model/model_intf.h"

namespace qz {

class TQZCustomModelComponentEngine
    : public TQZImplements<TQZInterfaceCounted<TQZComponent>, IQZActivatable, IQZDeactivatable,
                           IQZChangeController, IQZModelComponentEngine>,
      private IQZOperationBracketsController {
  QZ_CLASS(TQZCustomModelComponentEngine, TQZComponent)
  QZ_PUBLISHED(TQZCustomModelComponentEngine)

 public:
  // Without an owner: the engine counts by interfaces (Make), its component holds it.
  TQZCustomModelComponentEngine() : TQZImplements(nullptr) {}

  // IQZActivatable: one run with the run's progress process.
  void ExecuteEx(IUnknown* context) override;
  // IQZDeactivatable: ReleaseResults.
  void Deactivate() override { ReleaseResults(); }
  // IQZChangeController
  void Changed() override;

  // IQZModelComponentEngine
  Ref<IQZModelEngineInputPortItems> get_InputPorts() override { return GetInputPorts(); }
  Ref<IQZModelEngineOutputPortItems> get_OutputPorts() override { return GetOutputPorts(); }
  Ref<IQZRandomConfigurator> get_Random() override;
  Ref<IQZOperationBrackets> GetOperationBrackets() override;
  void Verify() override {}

  // The run's progress process while a run is under way; outside a run the process of the
  // IQZProgressTrackerProcessContainer the engine's scope finds (the process of its node's
  // activation), else nil.
  Ref<IQZProgressTrackerProcess> GetExecutionContext();
  // A tracked process captioned caption with the engine as its target, from the progress
  // tracker the engine's scope provides (a session of it); nil without a tracker.
  void StartProcess(Ref<IQZProgressTrackerProcess>& process, const std::string& caption);
  bool IsExecuting() const noexcept { return fExecuting.load(std::memory_order_acquire); }
  // An operation bracket is open.
  bool GetChangePending() const noexcept { return fOperationOpen.load(); }
  void LockChanges() { BeginNesting(fChangeNesting); }
  // The outermost unlock with a change pending runs ApplyChanges when apply is set.
  void UnlockChanges(bool apply);
  // ApplyChanges when no change lock is held; whether it ran.
  bool ApplyPendingChanges();

  // Whether the kind uses random numbers, and with AlwaysRandomize set from the start.
  virtual bool UsesRandom(bool& /*alwaysRandomize*/) const { return false; }
  // The configurator (made on first request; nil for a kind without random numbers).
  TQZRandomConfigurator* RandomConfigurator();
  // The generator prepared by the last PrepareExecute (nil without random numbers).
  Ref<IQZRandom> GetRandom();
  // The configurator as the source of generators (nil without random numbers).
  Ref<IQZRandomSource> GetRandomSource();

  // The run's progress process as it was passed (nil outside a run).
  Ref<IUnknown> ExecutionContextObject() const;

  // The child "Random" of an engine that uses random numbers: loaded when present, else the
  // configurator is Reset; nothing is read or written for other engines.
  void LoadRandomChild(IQZConfigReaderElement* parent);
  void SaveRandomChild(IQZConfigWriterElement* parent);

 protected:
  virtual Ref<IQZModelEngineInputPortItems> GetInputPorts() = 0;
  virtual Ref<IQZModelEngineOutputPortItems> GetOutputPorts() = 0;
  virtual void DoChanged() {}
  // An operation begins (first: no operation was open) and ends.
  virtual void BeginChange(bool /*first*/) {}
  virtual void EndChange(bool /*cancel*/) {}
  // A change takes effect; the root raises the abstract-call error.
  virtual void ApplyChanges();
  virtual void BeforeExecute() {}
  // Prepares the generator: a fresh seed unless KeepRandomSeedOnExecute outside teaching.
  virtual void PrepareExecute();
  virtual void FinishExecute() {}
  // The engine's work; the root raises the abstract-call error.
  virtual void Execute();
  virtual void ReleaseResults() {}
  virtual bool KeepRandomSeedOnExecute() const { return false; }
  virtual void VerifyPorts() {}

  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // Releases the results first (an exception is logged), then the configurator and assist.
  void DoDispose() override;

 private:
  // The operation controller.
  void BeginOperation() override;
  void EndOperation(bool cancel) override;
  bool IsTeaching();

  std::atomic<TQZContainedOperationBracketsAssist*> fOperationAssist{nullptr};
  std::atomic<TQZRandomConfigurator*> fRandom{nullptr};
  std::atomic<int64_t> fChangeNesting{0};
  std::atomic<bool> fOperationOpen{false};
  std::atomic<bool> fExecuting{false};
  mutable std::mutex fContextLock;
  Ref<IUnknown> fExecutionContext;
};

class TQZModelBaseComponentEngine : public TQZCustomModelComponentEngine {
  QZ_CLASS(TQZModelBaseComponentEngine, TQZCustomModelComponentEngine)

 public:
  TQZModelBaseComponentEngine();

  TQZModelEngineInputPortItems* InputPortItems() const noexcept { return fInputPorts; }
  TQZModelEngineOutputPortItems* OutputPortItems() const noexcept { return fOutputPorts; }

  Ref<IQZNotifyDelegateConnectionPoint> GetChangeNotifier() override;
  // SyncToInside of every input port, then PortStateReached (3) or PortStateConfigured (2),
  // then SyncToOutside of every output port.
  void BroadcastPortState(uint8_t State) override;
  // Subscribes to the changes of the port behind every input port: any change invalidates
  // every output port.
  void SyncPorts() override;

  // Class-level option of the kind (its readers live elsewhere).
  virtual bool EngineClassOption() const { return true; }

 protected:
  Ref<IQZModelEngineInputPortItems> GetInputPorts() override;
  Ref<IQZModelEngineOutputPortItems> GetOutputPorts() override;
  // Verify of every input port, then of every output port.
  void VerifyPorts() override;
  // Fires the change notifier.
  void ApplyChanges() override;
  // Invalidates every output port.
  void DoChanged() override;
  virtual void PortStateReached() {}
  virtual void PortStateConfigured() {}
  // Ports the engine made (contained in it) and frees with itself.
  template <class TPort>
  TPort* NewPort() {
    TPort* port = New<TPort>(GetUnknownEntry());
    fOwnedPorts.push_back(port);
    return port;
  }
  // Frees a port NewPort made before the engine goes (nothing for nil or another object).
  void FreePort(TQZObject* port);
  void InvalidateOutputPorts();
  void DoDispose() override;

 private:
  static void InputSocketChanged(void* target, bool marked);
  void ReleaseSocketCookies() noexcept;

  TQZModelEngineInputPortItems* fInputPorts;
  TQZModelEngineOutputPortItems* fOutputPorts;
  TQZNotifyDelegateConnectionPoint* fChangeNotifier;
  std::vector<TQZObject*> fOwnedPorts;
  std::mutex fCookieLock;  // fInputSocketCookies
  std::vector<Ref<IQZDelegateConnectionCookie>> fInputSocketCookies;
  Ref<IQZBooleanDelegate> fInputSocketSink;
};

// An engine made by an engine vendor (kept for IQZClassVendorObject).
class TQZModelComponentEngine
    : public TQZImplements<TQZModelBaseComponentEngine, IQZClassVendorObject> {
  QZ_CLASS(TQZModelComponentEngine, TQZModelBaseComponentEngine)

 public:
  explicit TQZModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr)
      : fVendor(vendor) {}
  Ref<IQZClassVendor> get_Vendor() override;
  const Ref<IQZModelComponentEngineVendor>& Vendor() const noexcept { return fVendor; }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZModelComponentEngineVendor> fVendor;
};

// Module initialisation: the configuration type of the engines; the finaliser releases it.
void RegisterModelEngines();
void FinalizeModelEngines() noexcept;

}  // namespace qz
