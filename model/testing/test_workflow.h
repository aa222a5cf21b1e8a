// A small test workflow for the reference node: nodes with a status, a global GUID and
// (optionally) a component, the module that finds them, the initialize context that records
// the service link into "NodeReference", and the execution-context value of a copy.
//
//     auto workflow = Make<TTestWorkflow>();
//     auto node = workflow->Add("Sum", GuidOf(1));     // mnsInactive
//     node->Component = component;                      // what the reference mirrors
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/components/reference_node.h"
#include "model/model_intf.h"
#include "model/workflow/workflow_intf.h"

namespace qz::testing {

using TLinkLog = std::vector<std::string>;

// A node that answers nothing of its own: every member of IQZModelNode is empty (nil, false,
// zero), so a test node overrides only what its test reads.
class TTestNodeBase : public TQZImplements<TQZInterfacedObject, IQZModelNode> {
  QZ_CLASS(TTestNodeBase, TQZInterfacedObject)

 public:
  // The one index answer that cannot be taken for a first position: the node has no parent
  // collection, so zero would mislead.
  int32_t get_Index() override { return -1; }
  Ref<IQZItems> GetItemParent() override { return nullptr; }
  Ref<IQZCustomCollection> GetCustomCollection() override { return nullptr; }
  std::string get_DisplayName() override { return {}; }
  Ref<IQZGuidedCollection> GetGuidedCollection() override { return nullptr; }
  // Goes through the virtual get_GlobalNodeID, so a derived node that overrides the global GUID
  // changes both answers together. A TTestNode made with GuidOf(1) answers GuidOf(1) to either
  // call.
  TGUID get_Guid() override { return get_GlobalNodeID(); }
  // Follows get_DisplayName in the same way. The setters of both names do nothing, so a name
  // changes through the derived class.
  std::string get_Name() override { return get_DisplayName(); }
  Ref<IQZNamedGuidedCollection> GetNamedGuidedCollection() override { return nullptr; }
  Ref<IQZWorkFlow> get_WorkFlow() override { return nullptr; }
  Ref<IQZWorkFlowNodes> GetWorkFlowNodes() override { return nullptr; }
  Ref<IQZWorkFlowInputPorts> get_InputPorts() override { return nullptr; }
  Ref<IQZWorkFlowOutputPorts> get_OutputPorts() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnPortsChanged() override { return nullptr; }
  void set_DisplayName(std::string_view) override {}
  Ref<IQZWorkFlowInputPort> FindInputPortByGuid(const TGUID&) override { return nullptr; }
  Ref<IQZWorkFlowOutputPort> FindOutputPortByGuid(const TGUID&) override { return nullptr; }
  Ref<IQZWorkFlowInputPort> InputPortByGuid(const TGUID&) override { return nullptr; }
  Ref<IQZWorkFlowOutputPort> OutputPortByGuid(const TGUID&) override { return nullptr; }
  bool ContainsInputPort(IQZWorkFlowInputPort*) override { return false; }
  bool ContainsOutputPort(IQZWorkFlowOutputPort*) override { return false; }
  Ref<IQZModelWorkFlow> GetModelWorkFlow() override { return nullptr; }
  Ref<IQZModelNodeInputPorts> GetModelInputPorts() override { return nullptr; }
  Ref<IQZModelNodeOutputPorts> GetModelOutputPorts() override { return nullptr; }
  Ref<IQZModelNodeInputPorts> get_ServiceInputPorts() override { return nullptr; }
  Ref<IQZModelNodeOutputPorts> get_ServiceOutputPorts() override { return nullptr; }
  Ref<IQZModelNodeMultiInputPort> get_SynchronizationInputPort() override { return nullptr; }
  Ref<IQZModelNodeOutputPort> get_SynchronizationOutputPort() override { return nullptr; }
  Ref<IQZModelComponent> get_Component() override { return nullptr; }
  Ref<IQZModelComponentVendor> get_Vendor() override { return nullptr; }
  Ref<IQZModelComponentVendorMetadata> get_VendorMetadata() override { return nullptr; }
  TGUID get_GlobalNodeID() override { return {}; }
  TQZModelNodeStatus get_Status() override { return mnsNotInitialized; }
  TQZProcessingModes get_BatchProcModes() override { return {}; }
  TQZProcessingOverrideMode get_BatchProcOverrideMode() override { return omDefault; }
  TQZMemberVisibility get_Visibility() override { return mvPrivate; }
  void set_Name(std::string_view) override {}
  void set_BatchProcModes(TQZProcessingModes) override {}
  void set_BatchProcOverrideMode(TQZProcessingOverrideMode) override {}
  void set_Visibility(TQZMemberVisibility) override {}
  Ref<IQZCookie> RegisterInnerVendors(IUnknown*, IQZNotifyDelegateConnectionPoint*) override {
    return nullptr;
  }
  // The cookie is passed by reference and ends up nil whatever it held, so a caller that checks it
  // afterwards sees the registration as given up. The other cookie methods below keep to the same
  // rule.
  void UnregisterInnerVendors(Ref<IQZCookie>& Cookie) override { Cookie = nullptr; }
  Ref<IQZCookie> RegisterInnerConnections(IQZNotifyDelegateConnectionPoint*) override {
    return nullptr;
  }
  void UnregisterInnerConnections(Ref<IQZCookie>& Cookie) override { Cookie = nullptr; }
  // Grants no lock: the cookie is nil and get_Locked does not change. A test that needs a locked
  // node sets TTestNode::Locked.
  Ref<IQZModelLockCookie> LockNode(uint8_t) override { return nullptr; }
  void UnlockNode(Ref<IQZModelLockCookie>& Cookie) override { Cookie = nullptr; }
  bool get_Locked() override { return false; }
  Ref<IQZNotifyExDelegateConnectionPoint> get_OnVendorChange() override { return nullptr; }
  // The vendor and activation calls from here on have no effect, and the status does not move with
  // them. A test sets TTestNode::Status to the state it wants to examine.
  void Initialize(IQZModelComponentVendor*) override {}
  void ChangeVendor(IQZModelComponentVendor*, bool) override {}
  void ReplaceVendor(IQZModelComponentVendor*, bool) override {}
  void RefreshVendor() override {}
  void ReleaseVendor() override {}
  void Activate(TQZProcessingMode, TQZNodeActivateMode) override {}
  Ref<IQZWorkItem> ActivateCancellable(TQZProcessingMode, Ref<IQZCancellationCookie>& Cookie,
                                       TQZNodeActivateMode) override {
    // Cleared so that a cookie from an earlier activation does not stay in the caller's variable.
    // The nil work item means there is nothing to wait for.
    Cookie = nullptr;
    return nullptr;
  }
  void Deactivate(TQZNodeActivateMode) override {}
  Ref<IQZWorkItem> DeactivateNode(TQZNodeActivateMode) override { return nullptr; }
  Ref<IQZOperationBracketsEx> GetConfigureAssist() override { return nullptr; }
  Ref<IQZOperationBracketsEx> GetSocketConfigureAssist(IQZModelSocket*) override { return nullptr; }
  bool GetLastActivateExceptionInfo(TQZExceptionInfo& Info) override {
    // Reset even though the answer is false, so old exception data in the caller's record cannot
    // be read as this node's.
    Info = {};
    return false;
  }
  Ref<IQZModelInputSocketItem> AddInputSocket(IQZModelSocketDef*, bool) override { return nullptr; }
  void DeleteInputSocket(IQZModelInputSocketItem*, bool) override {}
  bool get_VendorModified() override { return false; }
  bool UpdateConfiguration() override { return false; }
  bool ResetConfiguration(bool) override { return false; }
  std::string GeneratePublishedName() override { return {}; }
  void Publish(std::string_view) override {}
  Ref<IQZModelNode> get_OwnerNode() override { return nullptr; }
};

// With ReportsState the node answers IQZModelComponentState as a workflow node does: its
// outputs are settled when its status is usable and its component (if it reports a state)
// says so.
class TTestNode : public TQZImplements<TTestNodeBase, IQZModelComponentState> {
  // The getters return the public fields as they stand, so a test changes the node by writing to
  // them. Such a write sends no notification; code that relies on one has to be told by the test.
  QZ_CLASS(TTestNode, TTestNodeBase)

 public:
  TTestNode(std::string name, const TGUID& guid) : Name(std::move(name)), Guid(guid) {}
  TQZModelNodeStatus get_Status() override { return Status; }
  bool get_Locked() override { return Locked; }
  TGUID get_GlobalNodeID() override { return Guid; }
  std::string get_DisplayName() override { return Name; }
  Ref<IQZModelComponent> get_Component() override { return Component; }
  Ref<IQZModelNode> get_OwnerNode() override { return Owner; }
  // The status is tested first, so an unusable node answers false without asking its component. A
  // usable node with no component, or with one that does not report a state, answers true;
  // otherwise the component's own answer decides.
  bool IsOutputsSynchronized() override {
    if (!IsNodeStatusUsable(Status)) return false;
    Ref<IQZModelComponentState> state =
        Component ? Component.As<IQZModelComponentState>() : Ref<IQZModelComponentState>();
    return state ? state->IsOutputsSynchronized() : true;
  }
  // True whatever the status or component; IsOutputsSynchronized is the answer that varies.
  bool IsReady() override { return true; }
  // Gives the node's interface pointer without adding a reference, so it is valid for as long as
  // some Ref holds the node.
  IQZModelNode* Intf() noexcept { return static_cast<IQZModelNode*>(this); }

  std::string Name;
  TGUID Guid;
  TQZModelNodeStatus Status = mnsInactive;
  bool Locked = false;
  // Owner and Component are owning references. If the owner or the component also holds this node,
  // the objects keep each other alive until the test clears one side.
  Ref<IQZModelNode> Owner;
  Ref<IQZModelComponent> Component;
  // Read at each query, so a test can switch it at any time; a state reference obtained earlier
  // keeps working after it is turned off.
  bool ReportsState = false;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    // Has to come before the base call: the class implements IQZModelComponentState in C++ at all
    // times, and the base would hand it out. The pointer is cleared because COM expects a null
    // result along with E_NOINTERFACE.
    if (iid == IQZModelComponentState::IID && !ReportsState) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    // A separate reference object answers for this interface, as the node does not implement it.
    // detach passes the counted reference on to the caller, who releases it; without it the Ref
    // would drop that count at the end of the statement.
    if (iid == IQZModelNodeReference::IID) {
      *obj =
          FindOrCreateReference<TQZModelNodeReference>(this).As<IQZModelNodeReference>().detach();
      return S_OK;
    }
    return TQZImplements::DoQueryInterface(iid, obj);
  }
};

// A module whose parts are nil: tests that need only its node look-up derive from it.
class TTestModelUnit : public TQZImplements<TQZInterfacedObject, IQZModelUnit> {
  QZ_CLASS(TTestModelUnit, TQZInterfacedObject)

 public:
  Ref<IQZModelWorkFlow> get_WorkFlow() override { return nullptr; }
  Ref<IQZModelComponentVendors> get_Vendors() override { return nullptr; }
  Ref<IQZModelWorkFlow> get_Connections() override { return nullptr; }
  Ref<IQZModelWorkFlow> get_ModelViews() override { return nullptr; }
  void RestoreReferences() override {}
  Ref<IQZModelComponentVendorItem> FindVendorItem(const TGUID&) override { return nullptr; }
  Ref<IQZModelComponentVendorItem> FindReferringVendorItem(IQZModelComponentVendor*) override {
    return nullptr;
  }
  Ref<IQZModelComponentVendorItem> GetReferringVendorItem(IQZModelComponentVendor*) override {
    return nullptr;
  }
  Ref<IQZModelComponentVendorItem> CreateReferringVendor(IQZModelNode*, TQZMemberVisibility,
                                                         bool) override {
    return nullptr;
  }
  // Deletes nothing but clears the caller's reference, as a completed deletion would.
  void DeleteReferringVendor(Ref<IQZModelComponentVendorItem>& Item, bool, bool) override {
    Item = nullptr;
  }
  Ref<IQZModelComponentVendorItem> FindReferringVendor(IQZModelNode*) override { return nullptr; }
  Ref<IQZModelComponentVendorItem> GetOrCreateReferringVendor(
      IQZModelNode*, TQZDerivedModelComponentTargets) override {
    return nullptr;
  }
  Ref<IQZModelItemTreeNode> GetAvailablePublicNodeTree(TQZModelWorkFlowKinds,
                                                       const std::vector<TGUID>&, IQZModelNode*,
                                                       TQZModelItemTreeOptions) override {
    return nullptr;
  }
  // Forwards to FindAvailableNode, which this class leaves to its descendants, so one override
  // serves both look-ups. The flag has no influence: an unknown GUID gives whatever
  // FindAvailableNode returns for it, nil in TTestWorkflow.
  Ref<IQZModelNode> FindNode(const TGUID& GlobalNodeID, bool) override {
    return FindAvailableNode(GlobalNodeID);
  }
  Ref<IQZModelItemTreeNode> GetAvailablePublicVendorTree(const std::vector<TGUID>&,
                                                         TQZModelItemTreeOptions) override {
    return nullptr;
  }
};

// The module: the nodes a test adds, found by their global GUID.
class TTestWorkflow : public TTestModelUnit {
  QZ_CLASS(TTestWorkflow, TTestModelUnit)

 public:
  // Searches in the order of adding, so of two nodes with the same GUID the earlier one is found.
  // The Guid field is compared at the time of the call; a node whose Guid is changed after Add is
  // found under the new one.
  Ref<IQZModelNode> FindAvailableNode(const TGUID& GlobalNodeID) override {
    for (const Ref<TTestNode>& n : Nodes)
      if (n->Guid == GlobalNodeID) return Ref<IQZModelNode>(n->Intf());
    return nullptr;
  }
  // Returns the same object that Nodes holds, so fields set on the result, such as Component, are
  // what a later look-up sees. The GUID is not checked against the nodes already there.
  Ref<TTestNode> Add(const std::string& name, const TGUID& guid,
                     TQZModelNodeStatus status = mnsInactive) {
    auto node = Make<TTestNode>(name, guid);
    node->Status = status;
    Nodes.push_back(node);
    return node;
  }
  IQZModelUnit* Intf() noexcept { return static_cast<IQZModelUnit*>(this); }
  // Owns the nodes. Taking one out makes it impossible to find, as if deleted from the module,
  // while a Ref in the test still keeps the object alive.
  std::vector<Ref<TTestNode>> Nodes;
};

// Records the link operations; HasReferenceLink answers whether a link exists.
class TTestLinks : public TQZImplements<TQZInterfacedObject, IQZModelNodeInitializeContext> {
  QZ_CLASS(TTestLinks, TQZInterfacedObject)

 public:
  // Source is read for its name and must not be nil. A deferred link from node "Sum" to
  // "NodeReference" is logged as "add Sum NodeReference deferred"; a direct one lacks the last
  // word.
  void AddReferenceLink(IQZModelNode* Source, std::string_view PortName, bool Deferred) override {
    Log.push_back("add " + Source->get_DisplayName() + " " + std::string(PortName) +
                  (Deferred ? " deferred" : ""));
    Linked = true;
  }
  // Accepts a nil Source, which counts as removing the link: it logs "source NodeReference nil"
  // and HasReferenceLink then answers false. With node "Sum" the entry is "source NodeReference
  // Sum".
  void SetReferenceLinkSource(std::string_view PortName, IQZModelNode* Source) override {
    Log.push_back("source " + std::string(PortName) + " " +
                  (Source ? Source->get_DisplayName() : "nil"));
    Linked = Source != nullptr;
  }
  // One flag stands for all port names, so the answer reflects the last link operation, whichever
  // port it named.
  bool HasReferenceLink(std::string_view) override { return Linked; }
  // Hands over the log and leaves it empty, so the next check sees just the operations made since.
  // Linked keeps its value, as the link itself has not changed.
  TLinkLog Take() { return std::exchange(Log, {}); }
  IQZModelNodeInitializeContext* Intf() noexcept {
    return static_cast<IQZModelNodeInitializeContext*>(this);
  }

  TLinkLog Log;
  // A test may set this directly to start from an existing link without an entry in the log.
  bool Linked = false;
};

// Plays the context of a copy: Copied is the global GUID reported for the base node, and Map holds
// pairs of source and target GUIDs that the test enters with AddMapping.
class TCloneContext
    : public TQZImplements<TQZInterfacedObject, IQZCloneComponentInitializeContext> {
  QZ_CLASS(TCloneContext, TQZInterfacedObject)

 public:
  explicit TCloneContext(const TGUID& copied) : Copied(copied) {}
  void AddMapping(const TGUID& Source, const TGUID& Target) { Map.emplace_back(Source, Target); }
  // The first pair entered for a source wins. With a mapping from GuidOf(1) to GuidOf(2), asking
  // for GuidOf(1) sets Target to GuidOf(2) and returns true; asking for GuidOf(3) returns false
  // and leaves Target untouched. The flag plays no part.
  bool TryGetMappedGuid(const TGUID& Source, TGUID& Target, bool) override {
    for (auto& [s, t] : Map)
      if (s == Source) {
        Target = t;
        return true;
      }
    return false;
  }
  Ref<IQZCloneComponentInitializeContext> GetParentContext() override { return nullptr; }
  TGUID GetBaseNodeGlobalId() override { return Copied; }
  // Works apart from Map: it passes the old GUID through unchanged and answers false, even for a
  // GUID that TryGetMappedGuid would translate.
  bool MapGuid(const TGUID& OldGuid, TGUID& NewGuid) override {
    NewGuid = OldGuid;
    return false;
  }

  TGUID Copied;
  std::vector<std::pair<TGUID, TGUID>> Map;
};

// A distinct global GUID per number.
inline TGUID GuidOf(uint8_t n) {
  TGUID g{};
  // The other fields stay zero and the number goes into D1: GuidOf(1) has 0x1001 there and
  // GuidOf(255) has 0x10FF. Even GuidOf(0) has 0x1000, so no result equals the empty GUID that
  // TTestNodeBase answers.
  g.D1 = 0x1000u + n;
  return g;
}

}  // namespace qz::testing
