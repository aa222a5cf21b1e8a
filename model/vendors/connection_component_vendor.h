// The vendors and the component of connection nodes. Every registered connection kind gets a
// node kind: at start-up the processing server walks the connection vendors after the engine
// vendors and registers, for each, a connection component vendor around a connection engine
// vendor of that kind:
//
//     EnumerateConnectionComponentVendors(ConnectionVendors().GetLocator(),
//         [&](const TGUID& guid, IUnknown* v) { RegisterVendorInLocator(components, guid, v); });
//
// The engine vendor's identity (its vendor information) is the connection kind's component
// vendor interface; its caption and description are the connection kind's, its palette group
// the hidden "Connections" group, and its GUIDs of groups those of the connection kind's
// connection groups (a kind without one: "Connection vendor must belong to at least one
// group"). Its one input is "ControlVariables" (an ordinary port, coupled to the engine), its
// one output port "Connection" is of the definition kind the connection kind names
// (get_ModelOutputSocketDefVendorInfo).
//
// The component gives its connection output port a get-connection delegate answering the
// engine's connection, and puts the variables of its first optional tuned-variables input into
// its interfaces scope as IQZVariableUtils, where the connection finds them for substitution.
#pragma once

#include <string>
#include <vector>

#include "model/components/component.h"
#include "model/components/connection_component.h"
#include "model/engines/control_variables_engine.h"
#include "model/model_intf_forward.h"
#include "model/vendors/common_component_vendor.h"
#include "model/vendors/model_vendors.h"

namespace qz {

class TQZModelConnectionComponentEngineVendor
    : public TQZForwarding<
          TQZImplements<TQZControlVariablesModelComponentEngineVendor,
                        IQZModelConnectionComponentEngineVendor>,
          TQZForwardTo<TQZModelComponentEngineVendor, IQZModelComponentEngineVendor>>,
      public IQZConnectionEngineSource {
  QZ_CLASS(TQZModelConnectionComponentEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  explicit TQZModelConnectionComponentEngineVendor(IQZConnectionVendor* connectionVendor);

  // A new connection from the connection kind's class factory.
  Ref<IQZConnection> CreateConnection() override;

  // The connection engine's mode.
  uint8_t ControlVariablesMode() const override {
    return TQZModelConnectionComponentEngine::kControlVariablesMode;
  }

  IQZConnectionVendor* ConnectionVendor() const noexcept { return fConnectionVendor.get(); }

  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelConnectionComponentEngineVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelConnectionComponentEngine>();
  }
  // None: the component vendor information is the connection kind's.
  const TQZTypeInfo* ComponentVendorType() const override { return nullptr; }
  Ref<IQZModelComponentVendorInfo> get_ComponentVendorInfo() override;
  // The connection kind's component vendor information.
  bool GetCustomInfo(Ref<IQZVendorInfo>& info) override;
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;

  // The hidden connections group.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // The connection groups of the connection kind, in its order; raises "Connection vendor
  // must belong to at least one group" when it has none.
  void GetGroupGuids(std::vector<TGUID>& guids) override;
  // The connection kind's caption (else this class's name) and description (else empty).
  std::string GetCaption() override;
  std::string GetDescription() override;

 protected:
  // A connection kind with server-wide settings: IQZComponentConfigurable is the connection
  // vendor's, so that the kind's node has its item among the component settings.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // The inherited definitions, then the control-variables coupler.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The input "ControlVariables", then the output port definition "Connection" of the kind
  // the connection vendor names.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void DoDispose() override;

 private:
  Ref<IQZConnectionVendor> fConnectionVendor;
};

class TQZModelConnectionComponent
    : public TQZImplementsForwarding<TQZModelCommonComponent, TQZForwards<IQZModelCommonComponent>,
                                     IQZModelConnectionComponent> {
  QZ_CLASS(TQZModelConnectionComponent, TQZModelCommonComponent)

 public:
  explicit TQZModelConnectionComponent(IQZModelCommonComponentVendor* vendor);

  // The vendor as the connection component vendor (nil when it is not one).
  Ref<IQZModelConnectionComponentVendor> GetConnectionVendor() override;
  const TQZTypeInfo* ComponentInterfaceType() const override {
    return TypeInfoOf<IQZModelConnectionComponent>();
  }

 protected:
  // The ports from the definitions; then the variables of the first optional tuned-variables
  // input go into the component's scope as IQZVariableUtils (a retried creation step first
  // takes out what the failed one added).
  void CreateInputSockets(TQZModelInputSocketItems* sockets) override;
  // The ports from the definitions; then the first connection output gets the delegate that
  // answers the engine's connection.
  void CreateOutputSockets(TQZModelOutputSocketItems* sockets) override;
  void DoDispose() override;

 private:
  class TGetConnectionSink;
  Ref<IQZGetConnectionDelegate> fConnectionSource;
  TGetConnectionSink* fConnectionSourceTarget = nullptr;  // the sink above
  Ref<IQZDelegateConnectionCookie> fConnectionSourceCookie;
  Ref<IQZVariableUtils> fVariableUtils;  // what the last creation step added to the scope
};

// The component vendor of a connection kind: a common component vendor over the kind's
// connection engine vendor that makes connection components.
class TQZModelConnectionComponentVendor
    : public TQZImplementsForwarding<TQZModelCommonComponentVendor,
                                     TQZForwards<IQZModelCommonComponentVendor>,
                                     IQZModelConnectionComponentVendor> {
  QZ_CLASS(TQZModelConnectionComponentVendor, TQZModelCommonComponentVendor)

 public:
  using TQZForward::TQZForward;
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// For every connection vendor the enumeration yields, in its order: a new connection
// component vendor over a new connection engine vendor of it (whose scope is a child of the
// component vendor's), handed to callback with its component vendor GUID. A vendor that its
// IQZBetaInfo does not list (IsBetaComponentListed: a kind whose outside component is missing
// reports betDisabled) is left out.
void EnumerateConnectionComponentVendors(IQZEnumerable* connectionVendors,
                                         const TQZVendorCallback& callback,
                                         IQZBetaTestingService* betaService = nullptr);

}  // namespace qz
