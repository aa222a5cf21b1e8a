// Reference nodes: a node that stands in a workflow for another node of the same module. Its
// engine keeps the node it refers to as a weak reference plus that node's global GUID, stores
// only the GUID ("GlobalNodeID"), and finds the node again through the module
// (IQZModelUnit.FindAvailableNode in the engine's scope) after a load or a copy. The reference
// is shown as a service link into the node's hidden input port "NodeReference", made through
// the initialize context the workflow gave the component.
//
//     engine->SetInitializeContext(context);   // the component's, once
//     engine->set_ReferencedNode(node);        // links "NodeReference", stores the GUID
//     engine->ExecuteEx(process);              // checks that the node exists and is active
//
// A load that meets the GUID before the node it names has been loaded defers the lookup to
// the end of the whole load (an extended config-loaded handler of priority 2); only when the
// node is still missing on the handler's last call is "Source GUID=%s node not found" reported,
// through the queued exceptions (logged at error level outside a block).
#pragma once

#include "core/base/reference.h"
#include "model/components/reference_node_types.h"
#include "model/engines/engine.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/service_ports.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

inline constexpr TQZMessage<1> SReferenceNodeNotInitialized = "\"%s\" node not initialized";
inline constexpr TQZMessage<1> SReferenceNodeLocked = "\"%s\" node is locked";
inline constexpr TQZMessage<0> SNoNodeReference = "No reference to node specified";
inline constexpr TQZMessage<2> SSourceNodeNotAvailable = "Source \"%s\" GUID=%s node not available";
inline constexpr TQZMessage<2> SSourceNodeNotActive = "Source \"%s\" GUID=%s node is not active";
inline constexpr TQZMessage<1> SReferencedNodeNotFound = "Source GUID=%s node not found";

// The name of the reference node's input port.
inline constexpr std::string_view kNodeReferencePortName = "NodeReference";

// A node that can be referenced: initialised and not in vendor malfunction.
constexpr bool IsNodeStatusUsable(TQZModelNodeStatus s) noexcept {
  return s == mnsInactive || s == mnsInactiveError || s == mnsActive;
}

// The weak reference a workflow node hands out as IQZModelNodeReference:
//     FindOrCreateReference<TQZModelNodeReference>(node).As<IQZModelNodeReference>()
class TQZModelNodeReference : public TImplements<TQZCustomReference, IQZModelNodeReference> {
  QZ_CLASS(TQZModelNodeReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZItem> GetItemTarget() override { return TryGetTarget().As<IQZItem>(); }
  Ref<IQZModelNode> GetNodeTarget() override { return TryGetTarget().As<IQZModelNode>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelNodeReference*>(this));
  }
};

class TQZReferenceNodeComponentEngine
    : public TQZImplementsForwarding<TQZModelBaseComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZReferenceNodeComponentEngine> {
  QZ_CLASS(TQZReferenceNodeComponentEngine, TQZModelBaseComponentEngine)
  QZ_PUBLISHED(TQZReferenceNodeComponentEngine)

 public:
  TQZReferenceNodeComponentEngine() = default;

  // IQZReferenceNodeComponentEngine
  // A node below mnsInactive raises ""%s" node not initialized", a locked one ""%s" node is
  // locked"; otherwise the link is moved to it and its GUID stored. Reports a change always.
  void set_ReferencedNode(IQZModelNode* Node) override;
  // The weak reference's target; nil when none is held or the node is gone.
  Ref<IQZModelNode> get_ReferencedNode() override;
  // With a stored GUID: finds the node; when found, relinks (Relink), holds it, reports a
  // change and answers true.
  bool RestoreNodeReference(bool Relink) override;
  // The initialize context of the component (IQZModelNodeInitializeContext); kept once.
  void SetInitializeContext(IUnknown* Context) override;

  // "No reference to node specified" without a reference; "Source "%s" GUID=%s node not
  // available" when the node cannot be found.
  void Verify() override;

  void LoadConfig(IQZConfigReaderElement* reader) override;

  // The GUID stored under "GlobalNodeID": the live node's, else the remembered one.
  TGUID GetGlobalNodeID() const;
  void SetGlobalNodeID(const TGUID& value);
  bool IsGlobalNodeIDStored() const;
  const TGUID& ReferencedNodeGuid() const noexcept { return fReferencedNodeGuid; }

  // The node of the stored GUID, through the module of the engine's scope (and the GUID map
  // of a copy in progress); nil when there is none.
  Ref<IQZModelNode> FindReferencedNode();

 protected:
  // Completes the run's process when the node is active, else raises "Source "%s" GUID=%s
  // node is not active".
  void Execute() override;
  void DoDispose() override;

 private:
  void UpdateReferenceLink(IQZModelNode* current, IQZModelNode* node);
  void UpdateReferenceLinkSafely(IQZModelNode* current, IQZModelNode* node);
  bool ResolveAfterLoad(bool last);
  void Hold(IQZModelNode* node);
  bool BackupOfThisComponentRuns();
  Ref<IQZModelUnit> Unit();

  Ref<IQZModelNodeReference> fReferencedNode;  // weak
  TGUID fReferencedNodeGuid{};
  Ref<IQZModelNodeInitializeContext> fInitializeContext;
  bool fContextSet = false;
  // Staged by a load: "GlobalNodeID" was read, and its value.
  bool fLoadedGuidSeen = false;
  TGUID fLoadedGuid{};
};

// ---------------------------------------------------------------------------------------
// The hidden input "NodeReference": a component input, optional, minor, service and hidden
// (387); always configured.

class TQZReferenceNodeInputSocketDef
    : public TQZServiceInputSocketDefOf<IQZReferenceNodeInputSocketDef, IQZModelComponent> {
  QZ_CLASS(TQZReferenceNodeInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZServiceInputSocketDefOf::TQZServiceInputSocketDefOf;
};

using TQZReferenceNodeInputSocketDefVendorBase =
    TQZServiceInputSocketDefVendorOf<IQZReferenceNodeInputSocketDefVendor,
                                     IQZReferenceNodeInputSocketDef, TQZReferenceNodeInputSocketDef,
                                     387>;

// Its class factory is IQZReferenceNodeInputSocketDefFactory.
class TQZReferenceNodeInputSocketDefVendor
    : public TQZImplementsForwarding<TQZReferenceNodeInputSocketDefVendorBase,
                                     TQZForwards<IQZModelInputSocketDefFactory>,
                                     IQZReferenceNodeInputSocketDefFactory> {
  QZ_CLASS(TQZReferenceNodeInputSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZReferenceNodeInputSocketDefFactory*>(this));
  }
  Ref<IQZReferenceNodeInputSocketDefFactory> GetReferenceNodeInputSocketDefFactory() override {
    return Ref<IQZReferenceNodeInputSocketDefFactory>(
        static_cast<IQZReferenceNodeInputSocketDefFactory*>(this));
  }
  Ref<IQZReferenceNodeInputSocketDef> CreateReferenceNodeInputSocketDef() override {
    return CreateInstanceOf<IQZReferenceNodeInputSocketDef>();
  }
};

class TQZReferenceNodeInputSocket
    : public TQZImplementsForwarding<TQZComponentInputSocket, TQZForwards<IQZComponentInputSocket>,
                                     IQZReferenceNodeInputSocket> {
  QZ_CLASS(TQZReferenceNodeInputSocket, TQZComponentInputSocket)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZReferenceNodeInputSocket>();
  }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

using TQZReferenceNodeInputSocketVendorBase =
    TQZServiceInputSocketVendorOf<IQZReferenceNodeInputSocketVendor,
                                  IQZReferenceNodeInputSocketDefVendor, IQZReferenceNodeInputSocket,
                                  TQZReferenceNodeInputSocket>;

// Its class factory is IQZReferenceNodeInputSocketFactory.
class TQZReferenceNodeInputSocketVendor
    : public TQZImplementsForwarding<TQZReferenceNodeInputSocketVendorBase,
                                     TQZForwards<IQZModelInputSocketFactory>,
                                     IQZReferenceNodeInputSocketFactory> {
  QZ_CLASS(TQZReferenceNodeInputSocketVendor, TQZModelInputSocketVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZReferenceNodeInputSocketFactory*>(this));
  }
  Ref<IQZReferenceNodeInputSocketFactory> GetReferenceNodeInputSocketFactory() override {
    return Ref<IQZReferenceNodeInputSocketFactory>(
        static_cast<IQZReferenceNodeInputSocketFactory*>(this));
  }
  Ref<IQZReferenceNodeInputSocket> CreateReferenceNodeInputSocket() override {
    return CreateInstanceOf<IQZReferenceNodeInputSocket>();
  }
};

// ---------------------------------------------------------------------------------------
// Mirrored outputs: a port of the reference node that hands out the output of a port of the
// referenced node and presents that port's kind (its IQZModelSocketInfo).

class TQZReferenceNodeOutputSocketDef
    : public TQZServiceOutputSocketDefOf<IQZReferenceNodeOutputSocketDef> {
  QZ_CLASS(TQZReferenceNodeOutputSocketDef, TQZModelOutputSocketDef)

 public:
  using TQZServiceOutputSocketDefOf::TQZServiceOutputSocketDefOf;
};

using TQZReferenceNodeOutputSocketDefVendorBase =
    TQZServiceOutputSocketDefVendorOf<IQZReferenceNodeOutputSocketDefVendor,
                                      IQZReferenceNodeOutputSocketDef,
                                      TQZReferenceNodeOutputSocketDef, 0>;

// No parameters; the component uses its registered singleton directly. Its class factory is
// IQZReferenceNodeOutputSocketDefFactory.
class TQZReferenceNodeOutputSocketDefVendor
    : public TQZImplementsForwarding<TQZReferenceNodeOutputSocketDefVendorBase,
                                     TQZForwards<IQZModelOutputSocketDefFactory>,
                                     IQZReferenceNodeOutputSocketDefFactory> {
  QZ_CLASS(TQZReferenceNodeOutputSocketDefVendor, TQZModelOutputSocketDefVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZReferenceNodeOutputSocketDefFactory*>(this));
  }
  Ref<IQZReferenceNodeOutputSocketDefFactory> GetReferenceNodeOutputSocketDefFactory() override {
    return Ref<IQZReferenceNodeOutputSocketDefFactory>(
        static_cast<IQZReferenceNodeOutputSocketDefFactory*>(this));
  }
  Ref<IQZReferenceNodeOutputSocketDef> CreateReferenceNodeOutputSocketDef() override {
    return CreateInstanceOf<IQZReferenceNodeOutputSocketDef>();
  }
};

class TQZReferenceNodeOutputSocket
    : public TQZImplementsForwarding<TQZModelOutputSocket, TQZForwards<IQZModelOutputSocket>,
                                     IQZReferenceNodeOutputSocket, IQZModelSocketAutoMappingInfo,
                                     IQZOutputSocketHint> {
  QZ_CLASS(TQZReferenceNodeOutputSocket, TQZModelOutputSocket)

 public:
  using TQZForward::TQZForward;
  // The source's output; nil without a source.
  Ref<IUnknown> get_Output() override;
  // The source port while it lives; nil before InitializeSourceSocket or once it is gone.
  Ref<IQZModelOutputSocket> get_SourceSocket() override;
  void InitializeSourceSocket(IQZModelOutputSocket* Socket) override;
  // The source's answers; without one 0, no hint and true.
  int64_t get_ItemCount() override;
  std::vector<TQZOutputSocketHintParameter> get_HintInfo() override;
  bool get_InstantItemCount() override;
  // The source's answer; true without one.
  bool get_AutoMapping() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZReferenceNodeOutputSocket>();
  }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  // The port information (IQZModelSocketInfo) is the source's while a source lives.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  void SourceDataChanged() { Changed(); }
  void DropSubscription() noexcept;

  Ref<IQZModelOutputSocketReference> fSource;  // weak
  Ref<IQZDelegateConnectionCookie> fDataSubscription;
};

using TQZReferenceNodeOutputSocketVendorBase =
    TQZServiceOutputSocketVendorOf<IQZReferenceNodeOutputSocketVendor,
                                   IQZReferenceNodeOutputSocketDefVendor,
                                   IQZReferenceNodeOutputSocket, TQZReferenceNodeOutputSocket>;

// Its class factory is IQZReferenceNodeOutputSocketFactory.
class TQZReferenceNodeOutputSocketVendor
    : public TQZImplementsForwarding<TQZReferenceNodeOutputSocketVendorBase,
                                     TQZForwards<IQZModelOutputSocketFactory>,
                                     IQZReferenceNodeOutputSocketFactory> {
  QZ_CLASS(TQZReferenceNodeOutputSocketVendor, TQZModelOutputSocketVendor)

 public:
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZReferenceNodeOutputSocketFactory*>(this));
  }
  Ref<IQZReferenceNodeOutputSocketFactory> GetReferenceNodeOutputSocketFactory() override {
    return Ref<IQZReferenceNodeOutputSocketFactory>(
        static_cast<IQZReferenceNodeOutputSocketFactory*>(this));
  }
  Ref<IQZReferenceNodeOutputSocket> CreateReferenceNodeOutputSocket() override {
    return CreateInstanceOf<IQZReferenceNodeOutputSocket>();
  }
};

// ---------------------------------------------------------------------------------------
// Engine vendors: one input port "NodeReference" ("Reference to node"), no outputs.

class TQZReferenceNodeComponentEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZModelComponentEngineVendor,
                                             IQZReferenceNodeComponentEngineVendor> {
  QZ_CLASS(TQZReferenceNodeComponentEngineVendor, TQZModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZReferenceNodeComponentVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZReferenceNodeComponentEngine>();
  }

 protected:
  // The engine's own constructor: the engine keeps no vendor.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  // The definition from IQZReferenceNodeInputSocketDefVendor of the input definition vendors
  // locator.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

// The same kind for nodes that reference a connection node.
class TQZModelConnectionReferenceComponentEngineVendor
    : public TQZImplementsForwarding<TQZReferenceNodeComponentEngineVendor,
                                     TQZForwards<IQZModelComponentEngineVendor>,
                                     IQZModelConnectionReferenceComponentEngineVendor> {
  QZ_CLASS(TQZModelConnectionReferenceComponentEngineVendor, TQZReferenceNodeComponentEngineVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelConnectionReferenceComponentEngineVendor>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelConnectionReferenceComponentVendor>();
  }
};

// The port kind (definition and port vendors) and the two engine vendors; the finaliser
// withdraws them.
void RegisterReferenceNodes();
void FinalizeReferenceNodes() noexcept;

}  // namespace qz
