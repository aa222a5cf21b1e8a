// Engines that take one set of variables and give one: the variables calculator, value
// replacement in variables, command execution. The node's inputs are "Variables" ("Input
// variables", tuned variables) and "ControlVariables"; its output "Variables" ("Output
// variables") is a derived view of the input to which the engine adds variables of its own and
// whose derived values it computes when they are read:
//
//     class TQZDoubleEngine : public TQZVariablesModelComponentEngine {
//      protected:
//       void ProxyVariablesBorn(IQZDeriveProxyVariableInfosBuilder* b) override {
//         b->AddVariable(1, "Twice", "", dtInteger, prtOptional);   // token 1
//       }
//       void GetDerivedVariableValue(IQZVariable* v, int32_t token) override { ... }
//     };
//
// One run (Execute): the run's process is started open-ended, ExecuteEngine runs, then the
// engine takes over the derived values of the output (the subscription replaces the one of
// the previous run), and the process is completed unless it already ended (completed or
// cancelled). A run that raises in ExecuteEngine keeps the previous run's subscription and
// leaves the process as the failure left it.
#pragma once

#include <cstdint>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/engine_ports.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

class TQZVariablesModelComponentEngine
    : public TQZImplementsForwarding<TQZControlVariablesModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZVariablesModelComponentEngine> {
  QZ_CLASS(TQZVariablesModelComponentEngine, TQZControlVariablesModelComponentEngine)

 public:
  // Adds the input port items "Variables" and "ControlVariables" and the output port item
  // "Variables".
  explicit TQZVariablesModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The inherited step, then the engine takes over the derivation events of the output's
  // derived variables (each new subscription replaces the previous one).
  void SyncPorts() override;

  // IQZVariablesModelComponentEngine
  Ref<IQZTuneVariables> get_TuneVariables() override;

  TQZTuneVariablesEngineInputPort* InputPort() const noexcept { return fInputPort; }
  TQZDerivedVariablesMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }

 protected:
  // Children of one input variable (ItemBuilder's source); nothing here.
  virtual void DeriveProxyVariable(IQZDeriveProxyVariableInfoItemBuilder* /*item*/) {}
  // Newborn variables of the output; nothing here.
  virtual void ProxyVariablesBorn(IQZDeriveProxyVariableInfosBuilder* /*builder*/) {}
  // Sets the value of the derived variable of token; a kind that derives values supplies it.
  // Here it raises "Abstract method calling <class>.GetDerivedVariableValue".
  virtual void GetDerivedVariableValue(IQZVariable* variable, int32_t token);
  virtual void ExecuteEngine() {}

  void Execute() override;
  void DoDispose() override;

 private:
  class TSink;
  // The delegates of the output's events, made once.
  void MakeSinks();
  void ReleaseSubscriptions() noexcept;

  TQZTuneVariablesEngineInputPort* fInputPort;
  TQZDerivedVariablesMappingEngineOutputPort* fOutputPort;
  TSink* fSinkTarget = nullptr;  // held by the three delegates; dropped at disposal
  Ref<IQZDerivedVariableDelegate> fValueSink;
  Ref<IQZDeriveProxyVariableDeriveDelegate> fDeriveSink;
  Ref<IQZDeriveProxyVariablesBornDelegate> fBornSink;
  Ref<IQZDelegateConnectionCookie> fValueCookie;
  Ref<IQZDelegateConnectionCookie> fDeriveCookie;
  Ref<IQZDelegateConnectionCookie> fBornCookie;
};

class TQZVariablesModelComponentEngineVendor
    : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZVariablesModelComponentEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  // The variables vendor of the input; nil (the shared default) here.
  virtual Ref<IQZTuneVariablesVendor> GetVariablesVendor() { return nullptr; }
  virtual TQZUsageTypes GetValidUsageTypes() { return TQZUsageTypes{utUnspecified}; }
  virtual TQZDerivedProxyProduceType GetDefaultProduceType() { return dptDefault; }
  virtual bool GetGenerateThroughVariables() { return true; }

 protected:
  // The inherited step (BuildSocketDefs), then a tune-variables coupler from this vendor to
  // the input "Variables" and the control-variables coupler.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // BuildInputSocketDefs, BuildOutputSocketDefs, then BuildSocketCouplerDefs with both.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The variables vendor, and not minor.
  virtual void SetupInputSocketDef(IQZTuneVariablesSocketDefBuilder* def);
  // "Variables" ("Input variables"), then "ControlVariables"; def is the first.
  virtual void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                                    Ref<IQZModelInputSocketDef>& def);
  // Valid usage types, default produce type, pass-through variables, in this order.
  virtual void SetupOutputSocketDef(IQZDerivedVariablesOutputSocketDefBuilder* def);
  // "Variables" ("Output variables"), a derived-variables output.
  virtual void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                                     Ref<IQZModelOutputSocketDef>& def);
  // A socket coupler joining input to output.
  virtual void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                                      IQZModelInputSocketDef* input,
                                      IQZModelOutputSocketDef* output);
};

}  // namespace qz
