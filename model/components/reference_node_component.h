// The reference node's component and its vendors ("Reference Node", palette group "Control";
// the connection-reference kind in "Connections"). The component has one hidden input,
// "NodeReference", and no outputs of its own: its output ports mirror those of the node its
// engine references (model/components/reference_node.h), one mirrored port per output item of that
// node, with the source item's GUID, name and display name. It stores the kinds of its mirrored
// ports ("SocketTypes") so that it can tell, after a load, whether they still match the
// referenced node's.
//
//     Ref<IQZReferenceNodeComponent> node =
//         vendor->GetReferenceNodeComponentFactory()->CreateReferenceNodeComponent();
//     node->Initialize(workflowContext);
//     node.As<IQZModelNodeReferenceContainer>()->set_ReferencedNode(target);
//     node->get_OutputSockets();   // the mirrored ports of target's outputs
//
// Every change of the engine (a new reference, a reference found again after a load) compares
// the mirrored ports with the referenced node's outputs (CompareOutputs): different kinds or
// counts, or a port whose source is another one, rebuild them. A request for
// IQZCustomConditionComponent is passed to the referenced node's component, so a reference to
// a condition node acts as one.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/core_intf_forward.h"
#include "model/components/component.h"
#include "model/components/reference_node.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/socket_items.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/workflow_intf.h"
#include "model/workflow/workflow_intf_forward.h"

namespace qz {

inline constexpr std::string_view kReferenceNodeCaption = "Reference Node";
inline constexpr std::string_view kReferenceNodeDescription = "Reference to node";

// CompareOutputs: the mirrored ports differ in count or kind from the referenced node's
// outputs, have the same kinds but other sources, or match.
enum class TQZMirroredOutputsMatch : uint8_t { Different = 0, OtherSources = 1, Same = 2 };

// The output item of a mirrored port: it keeps the referenced node's output item weakly and
// answers IQZConditionOutputSocketItem as that item does.
class TQZReferenceNodeOutputSocketItem : public TQZModelOutputSocketItem {
  QZ_CLASS(TQZReferenceNodeOutputSocketItem, TQZModelOutputSocketItem)

 public:
  // The source item while it lives; nil otherwise.
  Ref<IQZModelOutputSocketItem> SourceItem() const;
  void SetSourceItem(IQZModelOutputSocketItem* item);

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZItemReference> fSourceItem;  // weak
};

class TQZReferenceNodeOutputSocketItems : public TQZModelOutputSocketItems {
  QZ_CLASS(TQZReferenceNodeOutputSocketItems, TQZModelOutputSocketItems)

 public:
  TQZReferenceNodeOutputSocketItems(TQZObject* owner, IQZInterfacesScope* scope, bool dynamic,
                                    bool customizable) noexcept
      : TQZModelOutputSocketItems(owner, ItemClassOf<TQZReferenceNodeOutputSocketItem>(), scope,
                                  dynamic, customizable) {}
  TQZReferenceNodeOutputSocketItem* ReferenceItemAt(int32_t index) const {
    return static_cast<TQZReferenceNodeOutputSocketItem*>(GetItem(index));
  }
  // A new item with the source item's GUID, name and display name, keeping the source item.
  TQZReferenceNodeOutputSocketItem* AddMirrorItem(IQZModelOutputSocketItem* source);
};

class TQZReferenceNodeComponent
    : public TQZImplementsForwarding<TQZBaseModelComponent, TQZForwards<IQZModelComponent>,
                                     IQZReferenceNodeComponent, IQZModelComponentState,
                                     IQZModelNodeReferenceContainer> {
  QZ_CLASS(TQZReferenceNodeComponent, TQZBaseModelComponent)
  QZ_PUBLISHED(TQZReferenceNodeComponent)

 public:
  explicit TQZReferenceNodeComponent(IQZModelComponentVendor* vendor);
  // IQZClassVendorObject's (the component interfaces' typed helpers share the name).
  using TQZModelComponent::get_Vendor;

  // IQZReferenceNodeComponent
  Ref<IQZReferenceNodeComponentEngine> GetReferenceNodeEngine() override;
  Ref<IQZReferenceNodeComponentVendor> GetReferenceNodeVendor() override {
    return get_Vendor().As<IQZReferenceNodeComponentVendor>();
  }

  // IQZModelComponentState: the mirrored ports match the referenced node's outputs.
  bool IsOutputsSynchronized() override;
  // The mirrored ports against the outputs of the node the engine references now.
  TQZMirroredOutputsMatch MatchReferencedOutputs();
  bool IsReady() override { return true; }

  // IQZModelNodeReferenceContainer: the engine's reference.
  bool RestoreReference() override;
  Ref<IQZModelNode> get_ReferencedNode() override;
  void set_ReferencedNode(IQZModelNode* Node) override;

  // The mirrored ports against the outputs of referenced (nil: none): without one they match
  // only when there are no ports.
  TQZMirroredOutputsMatch CompareOutputs(IQZModelComponent* referenced);
  // One mirrored port per output item of the referenced node's component (none without a
  // node, or for a node in vendor malfunction); then SocketTypes follows the new ports.
  void RebuildOutputSockets();
  // Every output item loses its port.
  void DetachOutputSockets();
  // The port kind of every output port, in order.
  const std::vector<TGUID>& SocketTypes() const noexcept { return fSocketTypes; }

 protected:
  // The port kind of a port: the GUID of its definition's vendor (a mirrored port reports its
  // source's), or the zero GUID.
  virtual TGUID GetSocketTypeKey(IQZModelSocket* socket);

  bool GetOutputSocketsDynamic() override { return true; }
  TQZModelOutputSocketItems* NewOutputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                  bool customizable) override;
  // The engine vendor's engine, with the initialize context; its changes reach EngineChanged.
  Ref<IQZModelComponentEngine> CreateEngine() override;
  // "NodeReference", whose changes reach ReferencePortChanged.
  void CreateInputSockets(TQZModelInputSocketItems* sockets) override;
  // Keeps the context (the workflow's IQZModelNodeInitializeContext) for the engine.
  void DoInitialize(IUnknown* context) override;
  // IQZCustomConditionComponent from the referenced node's component.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  static void ReferencePortChangeHandler(void* target, bool marked);
  void EngineChanged();
  void ReferencePortChanged();
  void RebuildSocketTypes();
  // Whether node lies in a workflow other than this component's node's (no link joins them).
  bool LiesInAnotherWorkFlow(IQZModelNode* node);
  // The engine once the creation step has published it (never builds).
  Ref<IQZReferenceNodeComponentEngine> CreatedEngine();
  // The component of the referenced node (nil for none or a node in vendor malfunction).
  Ref<IQZModelComponent> ReferencedComponent(IQZModelNode* node);
  TQZReferenceNodeOutputSocketItems* Outputs() const noexcept;

  Ref<IUnknown> fInitializeContext;
  Ref<IQZDelegateConnectionCookie> fEngineCookie;
  Ref<IQZDelegateConnectionCookie> fPortCookie;
  Ref<IQZBooleanDelegate> fPortSink;
  std::vector<TGUID> fSocketTypes;
};

// The reference node's component for nodes that reference a connection node.
class TQZModelConnectionReferenceComponent
    : public TQZImplementsForwarding<TQZReferenceNodeComponent,
                                     TQZForwards<IQZReferenceNodeComponent>,
                                     IQZModelConnectionReferenceComponent> {
  QZ_CLASS(TQZModelConnectionReferenceComponent, TQZReferenceNodeComponent)

 public:
  using TQZForward::TQZForward;
  // The ports match the referenced node's outputs fully or in kinds only.
  bool IsCompatible() override {
    return MatchReferencedOutputs() != TQZMirroredOutputsMatch::Different;
  }
};

class TQZReferenceNodeComponentVendor
    : public TQZForwarding<
          TQZImplements<TQZModelComponentVendorOf<TQZGroupedLabeledModelComponentVendor,
                                                  IQZReferenceNodeComponentVendor>,
                        IQZModelComponentVendorMetadata, IQZModelComponentLinksMetadata,
                        IQZReferenceNodeComponentFactory>,
          TQZForwardTo<TQZModelComponentVendor, IQZModelComponentFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZReferenceNodeComponentVendor, TQZGroupedLabeledModelComponentVendor)

 public:
  // IQZReferenceNodeComponentVendor
  Ref<IQZReferenceNodeComponentFactory> GetReferenceNodeComponentFactory() override {
    return Ref<IQZReferenceNodeComponentFactory>(
        static_cast<IQZReferenceNodeComponentFactory*>(this));
  }
  // Looked up on first use by GetEngineVendorGuid in the engine vendors locator of the vendor's
  // scope, then kept (a racing second lookup is released).
  Ref<IQZModelComponentEngineVendor> get_EngineVendor() override;
  // IQZReferenceNodeComponentFactory
  Ref<IQZReferenceNodeComponent> CreateReferenceNodeComponent() override {
    return CreateInstanceOf<IQZReferenceNodeComponent>();
  }
  // IQZModelComponentVendorMetadata: the reference node's kind, sealed, not derived.
  TGUID get_OriginalVendorGuid() override { return IQZReferenceNodeComponentVendor::IID; }
  bool get_IsDerivedVendor() override { return false; }
  bool get_IsSealedVendor() override { return true; }
  // IQZModelComponentLinksMetadata: configuring the node records its links.
  bool get_NeedLinksBackup() override { return true; }

  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZReferenceNodeComponentFactory*>(this));
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZReferenceNodeComponent>();
  }
  std::string GetCaption() override { return std::string(kReferenceNodeCaption); }
  std::string GetDescription() override { return std::string(kReferenceNodeDescription); }
  // The "Control" group.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // The engine vendor of the kind.
  virtual TGUID GetEngineVendorGuid() const { return IQZReferenceNodeComponentEngineVendor::IID; }

  // The engine vendor's definitions.
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override;
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override;
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override;
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override;

 protected:
  // A new TQZReferenceNodeComponent of this vendor.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  void DoDispose() override;

 private:
  std::atomic<IQZModelComponentEngineVendor*> fEngineVendor{nullptr};  // counted
};

// The connection-reference kind: caption, description and metadata of the reference node (its
// original vendor is the reference node's), the "Connections" group, its own engine vendor.
class TQZModelConnectionReferenceComponentVendor
    : public TQZImplementsForwarding<
          TQZReferenceNodeComponentVendor,
          TQZForwards<IQZModelComponentFactory, IQZReferenceNodeComponentVendor>,
          IQZModelConnectionReferenceComponentVendor, IQZModelConnectionReferenceComponentFactory> {
  QZ_CLASS(TQZModelConnectionReferenceComponentVendor, TQZReferenceNodeComponentVendor)

 public:
  // IQZModelConnectionReferenceComponentVendor
  Ref<IQZModelConnectionReferenceComponentFactory> GetConnectionReferenceComponentFactory()
      override {
    return Ref<IQZModelConnectionReferenceComponentFactory>(
        static_cast<IQZModelConnectionReferenceComponentFactory*>(this));
  }
  // The inherited engine vendor, as its own kind.
  Ref<IQZModelConnectionReferenceComponentEngineVendor> GetConnectionReferenceEngineVendor()
      override;
  // The factories
  Ref<IQZModelConnectionReferenceComponent> CreateConnectionReferenceComponent() override {
    return CreateInstanceOf<IQZModelConnectionReferenceComponent>();
  }

  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelConnectionReferenceComponentVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelConnectionReferenceComponent>();
  }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelConnectionReferenceComponentFactory*>(this));
  }
  // The "Connections" group.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  TGUID GetEngineVendorGuid() const override {
    return IQZModelConnectionReferenceComponentEngineVendor::IID;
  }

 protected:
  // A new TQZModelConnectionReferenceComponent of this vendor.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Module initialisation: the component's configuration type and the two component vendors;
// finalisation withdraws them.
void RegisterReferenceNodeComponents();
void FinalizeReferenceNodeComponents() noexcept;

}  // namespace qz
