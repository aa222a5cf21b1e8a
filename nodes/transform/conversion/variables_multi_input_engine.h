// The engine base of nodes that read several sets of variables and give one, and its vendor
// base. The ports follow the component's ports (a multiple-ports engine): variables inputs
// named and captioned by the engine class ("Variables", "Variables_2", … / "Input variables",
// "Input variables 2", … here), "ControlVariables" when the class has one, and one output
// "Variables" ("Output variables"), derived variables that do not pass the inputs through:
// the kind adds the output's variables when they are built (BuildOutputVariables) and gives
// their values when they are read (GetOutputValue).
//
//     class TQZJoinVariables : public TQZVariablesMultiInputModelComponentEngine {
//      protected:
//       void BuildOutputVariables(IQZDeriveProxyVariableInfosBuilder* b) override;
//       void GetOutputValue(IQZVariable* target, uint32_t key) override;
//     };
//
// One run: PrepareExecute takes every input's tuned variables (InputVariables, the first also
// as FirstInputVariables; nil without inputs); Execute runs ExecuteEngine; FinishExecute
// completes the run's process unless it was completed or cancelled; ReleaseResults drops what
// the run took.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/derived_outputs.h"
#include "model/engines/engine_ports.h"
#include "model/engines/multi_input_table_engine.h"
#include "model/engines/multiple_ports_engine.h"
#include "nodes/transform/conversion/conversion_intf.h"
#include "nodes/transform/conversion/derived_variables_link.h"

namespace qz {

class TQZVariablesMultiInputModelComponentEngine
    : public TQZImplementsForwarding<TQZModelComponentMultiplePortsEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZVariablesMultiInputModelComponentEngine> {
  QZ_CLASS(TQZVariablesMultiInputModelComponentEngine, TQZModelComponentMultiplePortsEngine)

 public:
  using TQZForward::TQZForward;
  // The inherited step, then the output's events and the inputs' changes are subscribed anew.
  void SyncPorts() override;

  // Class-level answers the vendor reads (a kind hides them with its own).
  static int32_t GetDefaultInputCount() { return 1; }
  static std::string GetInputPortName(int32_t index) { return VariablesInputPortName(index); }
  static std::string GetInputPortCaption(int32_t index) { return VariablesInputPortCaption(index); }

  // IQZVariablesMultiInputModelComponentEngine; an index outside the inputs raises the index
  // error naming "InputVariabless".
  Ref<IQZTuneVariables> TuneVariables(int32_t Index) override;

  int32_t InputCount() const noexcept { return static_cast<int32_t>(fInputPorts.size()); }
  TQZDerivedVariablesMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }
  // The output's derived variables (nil without an output port).
  Ref<IQZDerivedVariables> OutputVariables() const;
  // What PrepareExecute took (empty / nil outside a run).
  const std::vector<Ref<IQZTuneVariables>>& InputVariables() const noexcept {
    return fInputVariables;
  }
  const Ref<IQZTuneVariables>& FirstInputVariables() const noexcept { return fFirstInputVariables; }

 protected:
  // Variables inputs get tune-variables ports, the control-variables input the engine's
  // control port; the list follows the port items after every change.
  void SyncInputPort(int32_t index, TQZEnginePortAction action,
                     TQZEnginePortCallbackRecord& item) override;
  // The first output gets a derived-variables port (replacing the one before).
  void SyncOutputPort(int32_t index, TQZEnginePortAction action,
                      TQZEnginePortCallbackRecord& item) override;
  // The change of every input's variables makes the output derive again.
  void InputPortsSynced() override;

  // The output's variables are being built; nothing here.
  virtual void BuildOutputVariables(IQZDeriveProxyVariableInfosBuilder* /*builder*/) {}
  // The value of the output variable of key is read; here the abstract-method error.
  virtual void GetOutputValue(IQZVariable* target, uint32_t key);
  // The run; nothing here.
  virtual void ExecuteEngine() {}

  void PrepareExecute() override;
  void Execute() override { ExecuteEngine(); }
  void FinishExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  friend class TQZDerivedVariablesLink<TQZVariablesMultiInputModelComponentEngine>;
  void InputChanged();
  void RenewInputSubscriptions();
  void ReleaseInputSubscriptions() noexcept;

  std::vector<TQZTuneVariablesEngineInputPort*> fInputPorts;  // contained
  TQZDerivedVariablesMappingEngineOutputPort* fOutputPort = nullptr;
  std::vector<Ref<IQZTuneVariables>> fInputVariables;
  Ref<IQZTuneVariables> fFirstInputVariables;
  TQZDerivedVariablesLink<TQZVariablesMultiInputModelComponentEngine> fOutputLink;
  using TInputChangeSink =
      TQZDetachableNotifySink<TQZVariablesMultiInputModelComponentEngine,
                              &TQZVariablesMultiInputModelComponentEngine::InputChanged>;
  Ref<TInputChangeSink> fInputChangeSink;
  std::vector<Ref<IQZDelegateConnectionCookie>> fInputCookies;
};

// The vendor base: one tune-variables input per index of the engine class's input count,
// "ControlVariables" when the class has it, the derived-variables output "Variables".
class TQZVariablesMultiInputModelComponentEngineVendor
    : public TQZMultiInputVendorBaseOf<TQZControlVariablesModelComponentEngineVendor> {
  QZ_CLASS(TQZVariablesMultiInputModelComponentEngineVendor,
           TQZControlVariablesModelComponentEngineVendor)

 public:
  // The variables vendor of the inputs; nil (the shared default) here.
  virtual Ref<IQZTuneVariablesVendor> GetVariablesVendor() { return nullptr; }
  virtual TQZDerivedProxyProduceType GetDefaultProduceType() { return dptDefault; }

 protected:
  void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs) override;
  // Gives def the variables vendor.
  virtual void SetupVariablesSocketDef(IQZTuneVariablesSocketDefBuilder* def, int32_t index);
  // "Variables" ("Output variables"): valid usage types, the produce type, no pass-through.
  void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                             Ref<IQZModelOutputSocketDef>& def) override;
};

// The output "Variables" ("Output variables"): derived variables of the valid usage types and
// produce type that do not pass an input's variables through.
void AddDerivedVariablesOutputDef(IQZModelOutputSocketDefItemsBuilder* outputs,
                                  TQZUsageTypes validUsageTypes,
                                  TQZDerivedProxyProduceType produceType,
                                  Ref<IQZModelOutputSocketDef>& def);

template <Interface Intf, class Engine,
          class Base = TQZVariablesMultiInputModelComponentEngineVendor>
class TQZVariablesMultiInputEngineVendorOf
    : public TQZControlVariablesEngineVendorOf<Intf, Engine, Base> {
 public:
  int32_t GetInputCount() const override { return Engine::GetDefaultInputCount(); }
  std::string GetInputPortName(int32_t index) const override {
    return Engine::GetInputPortName(index);
  }
  std::string GetInputPortCaption(int32_t index) const override {
    return Engine::GetInputPortCaption(index);
  }
};

}  // namespace qz
