// The engine base of the nodes that take one data tree and give one derived data tree (the tree
// calculator derives from it): input "DataTree" ("Input data tree"), the service input
// "ControlVariables", output "DataTree" ("Output data tree"). The derived tree passes input
// nodes through and asks the engine for the values of the nodes it computes, through eight
// data events the engine answers by node token and row.
//
//     class TPassThroughEngine : public TQZDataTreeModelComponentEngine {
//       void ExecuteEngine() override {}                      // nothing is computed
//       bool GetValueAsFloat(int32_t token, int64_t row, double& v) override { ... }
//       ...
//     };
//
// SyncPorts (after the inherited step) advises the engine's data events on the output tree,
// subscribes to the tree's nodes-born event (each event: Result := GetNodesBornResult, the
// output port's option := GetOutputPortOption, then NodesBorn) and InvalidateOutput to the
// change event of the input's tuned tree; each subscription replaces the previous one, and the
// sinks hold the engine weakly and are disarmed before the engine goes. A run: PrepareExecute
// takes the input's tuned tree (nil without one) and starts the run's process open-ended
// unless CheckStartProgress says otherwise; Execute is ExecuteEngine; FinishExecute completes
// the process unless completed or cancelled; ReleaseResults drops the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/values/variant.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/datatree_engine_ports.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"

namespace qz {

inline constexpr std::string_view kDataTreePortName = "DataTree";
inline constexpr std::string_view kInputDataTreeCaption = "Input data tree";
inline constexpr std::string_view kOutputDataTreeCaption = "Output data tree";

class TQZDataTreeModelComponentEngine
    : public TQZImplementsForwarding<TQZControlVariablesModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZDataTreeModelComponentEngine> {
  QZ_CLASS(TQZDataTreeModelComponentEngine, TQZControlVariablesModelComponentEngine)

 public:
  explicit TQZDataTreeModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The inherited step, then the subscriptions above.
  void SyncPorts() override;

  // IQZDataTreeModelComponentEngine: the input port's tuned tree.
  Ref<IQZTuneDataTree> get_TuneDataTree() override;
  // The tree taken for the run (PrepareExecute to ReleaseResults).
  const Ref<IQZTuneDataTree>& InputDataTree() const noexcept { return fInputDataTree; }
  TQZTuneDataTreeEngineInputPort* InputPort() const noexcept { return fInputPort; }
  TQZDerivedDataTreeMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }

  // The output tree's values of computed nodes. Each raises "Abstract method calling %s.%s"
  // naming itself unless the kind overrides it; GetValueAsString gets an empty Value.
  virtual bool GetValueAsBoolean(int32_t token, int64_t row, bool& value);
  virtual bool GetValueAsDateTime(int32_t token, int64_t row, double& value);
  virtual bool GetValueAsFloat(int32_t token, int64_t row, double& value);
  virtual bool GetValueAsInteger(int32_t token, int64_t row, int64_t& value);
  virtual bool GetValueAsString(int32_t token, int64_t row, std::string& value);
  virtual Variant GetValueAsVariant(int32_t token, int64_t row);
  virtual bool IsValueNull(int32_t token, int64_t row);
  // The container node of that token has an element at row.
  virtual bool IsValueAvailable(int32_t token, int64_t row);

 protected:
  // Invalidates the output port (the input tree changed).
  virtual void InvalidateOutput();
  // The output tree announces its nodes: DoNodesBornFlag, which calls DoNodesBorn.
  virtual void NodesBorn(IQZDeriveProxyDataTreeRootNodeInfoBuilder* infos,
                         TQZGenerateProxyMode flag, bool& result);
  virtual void DoNodesBornFlag(IQZDeriveProxyDataTreeRootNodeInfoBuilder* infos,
                               TQZGenerateProxyMode flag, bool& result);
  virtual void DoNodesBorn(IQZDeriveProxyDataTreeRootNodeInfoBuilder* /*infos*/,
                           TQZGenerateProxyMode /*flag*/, bool& /*result*/) {}
  virtual bool GetNodesBornResult() { return false; }
  virtual bool GetOutputPortOption() { return false; }
  // The kind's work; raises "Abstract method calling %s.ExecuteEngine" here.
  virtual void ExecuteEngine();
  // Whether PrepareExecute starts the run's process (start stays true here).
  virtual void CheckStartProgress(bool& /*start*/) {}

  void PrepareExecute() override;
  void Execute() override { ExecuteEngine(); }
  void FinishExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  class TDataEventsHelper;
  class TNodesBornSink;
  class TChangeSink;
  void Unsubscribe() noexcept;

  TQZTuneDataTreeEngineInputPort* fInputPort;              // contained
  TQZDerivedDataTreeMappingEngineOutputPort* fOutputPort;  // contained
  Ref<IQZTuneDataTree> fInputDataTree;
  // The sinks, made on the first SyncPorts (the raw pointers disarm them at disposal).
  Ref<IQZDerivedDataTreeDataEvents> fEventsSink;
  TDataEventsHelper* fEventsHelper = nullptr;
  Ref<IQZDeriveProxyDataTreeNodesBornDelegate> fNodesBornDelegate;
  TNodesBornSink* fNodesBornSink = nullptr;
  Ref<IQZNotifyDelegate> fChangeDelegate;
  TChangeSink* fChangeSink = nullptr;
  Ref<IQZDelegateConnectionCookie> fDataEventsCookie;
  Ref<IQZDelegateConnectionCookie> fNodesBornCookie;
  Ref<IQZDelegateConnectionCookie> fInputChangeCookie;
};

// The vendor base of the data-tree node kinds.
class TQZDataTreeModelComponentEngineVendor : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZDataTreeModelComponentEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  // A new engine of DataTreeEngineClass, answered for iid (an engine lacking it raises
  // "Interface with %s identifier not supported by the object").
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataTreeModelComponentEngine>();
  }
  // The base's mode; a kind of another mode answers its own (TQZDataTreeEngineVendorOf).
  uint8_t ControlVariablesMode() const override {
    return TQZDataTreeModelComponentEngine::kControlVariablesMode;
  }

  // The node definitions vendor of the input tree (nil: the definition's default).
  virtual Ref<IQZTuneDataTreeNodeDefsVendor> GetNodeDefsVendor() { return nullptr; }
  // The valid usage types of the output tree: {utUnspecified}.
  virtual TQZUsageTypes GetValidUsageTypes();
  // A new engine of the kind, with this vendor.
  virtual Ref<TQZDataTreeModelComponentEngine> DataTreeEngineClass() = 0;

  IQZModelComponentEngineVendor* AsEngineVendor() noexcept {
    return static_cast<IQZModelComponentEngineVendor*>(this);
  }

 protected:
  // The inherited definitions; then a tune-tree node definitions coupler from this vendor to
  // the input "DataTree", then the control-variables coupler (nil lists get nothing).
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The inputs, the output, and a socket coupler joining them.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  virtual void SetupInputSocketDef(IQZTuneDataTreeSocketDefBuilder* def);
  // "DataTree" ("Input data tree"), then "ControlVariables"; def: the tree input.
  virtual void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                                    Ref<IQZModelInputSocketDef>& def);
  virtual void SetupOutputSocketDef(IQZDerivedDataTreeOutputSocketDefBuilder* builder);
  // "DataTree" ("Output data tree").
  virtual void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                                     Ref<IQZModelOutputSocketDef>& def);
  virtual void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                                      IQZModelInputSocketDef* input,
                                      IQZModelOutputSocketDef* output);
};

// The vendor of a data-tree kind whose engine class is Engine: its engines are made with the
// vendor, and its definitions follow Engine's control-variables mode.
template <class Engine, class Base = TQZDataTreeModelComponentEngineVendor>
class TQZDataTreeEngineVendorOf : public Base {
 public:
  uint8_t ControlVariablesMode() const override { return Engine::kControlVariablesMode; }
  Ref<TQZDataTreeModelComponentEngine> DataTreeEngineClass() override {
    return Make<Engine>(this->AsEngineVendor());
  }
};

}  // namespace qz
