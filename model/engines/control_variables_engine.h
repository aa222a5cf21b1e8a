// The engine side of a node's "ControlVariables" input: a set of workflow variables that sets
// the node's settings before it runs. TQZControlVariablesModelComponentEngine owns the engine
// port of that input, TQZControlVariablesModelComponentEngineVendor declares the input and the
// coupler that hands the engine's variables vendor to it. Every data engine base derives from
// this pair.
//
// The mode of a kind is class-level (QZ_CONTROL_VARIABLES_MODE):
//   0  no control-variables input;
//   1  the input is a service port (the default);
//   2  the input is an ordinary port, and the engine keeps the variables (ControlVariables())
//      from PrepareExecute to ReleaseResults; its control-variables coupler finds in the
//      engine the vendor that lists the engine's variables.
//
//     class TFooEngine : public TQZControlVariablesModelComponentEngine {
//       QZ_CLASS(TFooEngine, TQZControlVariablesModelComponentEngine)
//      public:
//       QZ_CONTROL_VARIABLES_MODE(2)
//       explicit TFooEngine(IQZModelComponentEngineVendor* vendor)
//           : TQZControlVariablesModelComponentEngine(vendor) {
//         ...                                   // the ports before it
//         CreateControlVariablesPort(true);     // "ControlVariables" at its place
//       }
//     };
//     class TFooEngineVendor
//         : public TQZControlVariablesEngineVendorOf<IQZFooEngineVendor, TFooEngine> {
//       void BuildDefinitions(inputs, outputs, couplers, socketCouplers) override {
//         ...                                             // the inputs before it
//         AddControlVariablesSocketDef(inputs, nullptr);
//         AddControlVariablesCouplerDef(inputs, couplers);
//       }
//     };
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/interfaces.h"
#include "model/engines/engine.h"
#include "model/engines/engine_ports.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"
#include "model/vendors/variable_vendors.h"

namespace qz {

// The name and caption of the control-variables input (its port item and definition item).
inline constexpr std::string_view kControlVariablesPortName = "ControlVariables";
inline constexpr std::string_view kControlVariablesPortCaption = "Control variables";

// Declares a kind's control-variables mode: the class constant (read by the vendor of the
// kind) and the engine's answer.
#define QZ_CONTROL_VARIABLES_MODE(mode)                    \
  static constexpr uint8_t kControlVariablesMode = (mode); \
  uint8_t ControlVariablesMode() const override { return (mode); }

class TQZControlVariablesModelComponentEngine;

// The variables vendor that describes an engine's control variables: the inherited answers,
// and the usage type of a variable is then adjusted by the engine while it lives.
class TQZEngineControlVariablesControllerVendor : public TQZTuneVariablesControllerVendor {
  QZ_CLASS(TQZEngineControlVariablesControllerVendor, TQZTuneVariablesControllerVendor)

 public:
  explicit TQZEngineControlVariablesControllerVendor(
      TQZControlVariablesModelComponentEngine* engine);
  void AdjustUsageType(IQZVariable* variable, TQZUsageType& usageType) override;
};

class TQZControlVariablesModelComponentEngine
    : public TQZImplementsForwarding<TQZModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
                                     IQZControlVariablesVendorSource,
                                     IQZControlVariablesModelComponentEngine> {
  QZ_CLASS(TQZControlVariablesModelComponentEngine, TQZModelComponentEngine)

 public:
  static constexpr uint8_t kControlVariablesMode = 1;

  explicit TQZControlVariablesModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr)
      : TQZForward(vendor) {}

  // IQZControlVariablesVendorSource: a new controller vendor bound to this engine.
  Ref<IQZTuneVariablesVendor> GetControlVariablesVendor() override;

  // The kind's mode (QZ_CONTROL_VARIABLES_MODE); 1 here.
  virtual uint8_t ControlVariablesMode() const { return kControlVariablesMode; }
  // The kind's mode is known now: a control port a base's constructor made for a kind of
  // mode 0 is freed with its item. An override does its own part first, then calls this.
  void AfterConstruction() noexcept override;
  // Sets the usage type of a control variable the kind reads; nothing here.
  virtual void AdjustControlVariableUsageType(IQZVariable* /*variable*/,
                                              TQZUsageType& /*usageType*/) {}

  // The tuned variables of the control port; nil without a port.
  Ref<IQZTuneVariables> GetControlVariables();
  // The variables kept for the run (mode 2, from PrepareExecute to ReleaseResults).
  const Ref<IQZVariables>& ControlVariables() const noexcept { return fControlVariables; }
  TQZTuneVariablesEngineInputPort* ControlVariablesPort() const noexcept {
    return fControlVariablesPort;
  }

 protected:
  // Unless the mode is 0: makes the control port (contained in the engine) and, with addItem,
  // adds the input port item "ControlVariables" ("Control variables") holding it. The port
  // (nil in mode 0). An engine base's constructor calls it where the port belongs among its
  // input ports. A constructor sees the mode of the class whose constructor runs, not the
  // kind's: once the engine is whole (AfterConstruction) a port made for a kind of mode 0 goes
  // again with its item.
  TQZTuneVariablesEngineInputPort* CreateControlVariablesPort(bool addItem);

  // The inherited preparation, then in mode 2 the variables are kept.
  void PrepareExecute() override;
  // In mode 2 the kept variables are released. Kinds that override it call it first.
  void ReleaseResults() override;
  // In mode 2 a request for IQZControlVariablesVendorCouplerPlug (or a plug interface it
  // derives from) is answered by a plug whose output is GetControlVariablesVendor.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  class TPlug;

  TQZTuneVariablesEngineInputPort* fControlVariablesPort = nullptr;  // contained
  Ref<IQZVariables> fControlVariables;
  std::atomic<TPlug*> fPlug{nullptr};  // contained, made on the first request
};

// The vendor base of kinds with a control-variables input.
class TQZControlVariablesModelComponentEngineVendor : public TQZModelComponentEngineVendor {
  QZ_CLASS(TQZControlVariablesModelComponentEngineVendor, TQZModelComponentEngineVendor)

 public:
  // The mode of the kind's engine class.
  virtual uint8_t ControlVariablesMode() const = 0;

  // Unless the mode is 0: a control-variables definition (made by the definition vendor of
  // context when given, else by the one the vendor's scope finds) is added to inputs as
  // "ControlVariables" ("Control variables"): a service port in mode 1, an ordinary one in
  // mode 2.
  void AddControlVariablesSocketDef(IQZModelInputSocketDefItemsBuilder* inputs,
                                    IQZModelInputSocketDefVendorsLocator* context);
  // Unless the mode is 0: an engine-to-port coupler definition from this vendor to the
  // definition of the inputs' "ControlVariables" item is added to couplers.
  void AddControlVariablesCouplerDef(IQZModelInputSocketDefItems* inputs,
                                     IQZModelElementCouplerDefItemsBuilder* couplers);
};

// The vendor of a kind whose engine class is Engine and whose vendor interface is Intf; its
// mode is Engine's. A new engine (made with the vendor) is answered for the interface asked;
// one it lacks raises "Interface with %s identifier not supported by the object".
template <Interface Intf, class Engine, class Base = TQZControlVariablesModelComponentEngineVendor>
class TQZControlVariablesEngineVendorOf : public TQZModelComponentEngineVendorOf<Base, Intf> {
 public:
  uint8_t ControlVariablesMode() const override { return Engine::kControlVariablesMode; }

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<Engine> engine =
        Make<Engine>(static_cast<IQZModelComponentEngineVendor*>(static_cast<Intf*>(this)));
    Ref<IUnknown> result;
    GetInterfaceOrRaise(engine.get(), iid, result.put_void());
    return result;
  }
};

}  // namespace qz
