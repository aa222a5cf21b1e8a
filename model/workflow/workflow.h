// The plain directed graph under every workflow: a workflow owns its nodes and its links; a
// node owns its input and output ports; a link joins one output port (its source) to one
// input port (its target). The graph knows nothing of components or activation; the model
// layer (model/workflow/model_ports.h, model_node.h) derives from these classes.
//
//     auto* flow = New<TQZWorkFlow>();
//     TQZWorkFlowNode* a = flow->NodesObject()->AddNode();
//     TQZWorkFlowNode* b = flow->NodesObject()->AddNode();
//     a->OutputPortsObject()->AddPort("Out");  b->InputPortsObject()->AddPort("In");
//     TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
//     link->SetSourcePort(a->OutputPortsObject()->PortAt(0));   // checked: cycles,
//     link->SetTargetPort(b->InputPortsObject()->PortAt(0));    // occupied inputs
//
// A single-input port takes one link, a multi-input port (IQZWorkFlowMultiInputPort) any
// number. A link that would close a circle is refused with "Circular link between nodes is not
// possible"; a second link into a single-input port with "Link to the input port "%s" of "%s"
// node already exists". Loaded links remember the GUIDs of their nodes and ports only; the
// workflow reattaches them once the whole configuration is read (a config-loaded handler of
// priority 3): while restoring, refusals are handed to the queued exceptions instead of raised,
// and links that cannot be restored are kept until the final pass, then deleted with "Failed to
// restore link ...".
//
// Stored form: the workflow's children "Nodes" and "Links" (each an "Item" list); a node's
// "InputPorts" and "OutputPorts"; a link's "SourcePort" and "TargetPort", each with "NodeGuid"
// and "PortGuid".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "config/component.h"
#include "config/guided_collection.h"
#include "config/scheme_class.h"
#include "core/events/connection_points.h"
#include "core/threads/sync.h"
#include "model/workflow/workflow_intf.h"
#include "model/workflow/workflow_intf_forward.h"
#include "model/workflow/workflow_types.h"

namespace qz {

inline constexpr TQZMessage<0> SCircularLink = "Circular link between nodes is not possible";
inline constexpr TQZMessage<2> SInputLinkExists =
    "Link to the input port \"%s\" of \"%s\" node already exists";
inline constexpr TQZMessage<2> SFailedRestoreLinkBetween =
    "Failed to restore link between \"%s\" and \"%s\" nodes";
inline constexpr TQZMessage<1> SFailedRestoreLinkToInput =
    "Failed to restore link to the input of \"%s\" node";
inline constexpr std::string_view kUnknownNodeName = "Unknown node";

class TQZWorkFlow;
class TQZWorkFlowNode;
class TQZWorkFlowNodes;
class TQZWorkFlowLink;
class TQZWorkFlowLinks;
class TQZWorkFlowPort;
class TQZWorkFlowPorts;
class TQZWorkFlowInputPort;
class TQZWorkFlowInputPorts;
class TQZWorkFlowOutputPort;
class TQZWorkFlowOutputPorts;

// A GUID of version 4 whose variant byte (the first of the last eight) has the top bits
// 1, 1, 0: the links that the model layer creates for itself carry one.
TGUID CreateMarkedLinkGuid();
bool IsMarkedLinkGuid(const TGUID& guid) noexcept;

// ---------------------------------------------------------------------------------------
// The links that meet at one port, in insertion order. Mutations take the array's own lock
// and fire OnChange after releasing it; Count, getItem and Clear run unlocked. The array is
// contained in its port, so a reference from outside keeps the port alive.
class TQZWorkFlowLinkArray : public TQZImplements<TQZContainedObject, IQZWorkFlowLinkArray> {
  QZ_CLASS(TQZWorkFlowLinkArray, TQZContainedObject)

 public:
  explicit TQZWorkFlowLinkArray(TQZWorkFlowPort* owner);
  TQZWorkFlowPort* Owner() const noexcept { return fOwner; }
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  // The entry; the index error (parameter "Items") outside 0 … Count − 1.
  IQZWorkFlowLink* GetItemRaw(int32_t index) const;
  // Empties the array (OnChange when it held links).
  void Clear();
  // Fired in the thread that changed the array.
  std::function<void()> OnChange;

  int32_t get_Count() override { return Count(); }
  Ref<IQZWorkFlowLink> getItem(int32_t Index) override {
    return Ref<IQZWorkFlowLink>(GetItemRaw(Index));
  }
  void Add(IQZWorkFlowLink* Link) override;
  bool Delete(IQZWorkFlowLink* Link) override;
  bool AddUnique(IQZWorkFlowLink* Link) override;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  TQZWorkFlowPort* fOwner;
  TQZSRWLock fLock;
  std::vector<Ref<IQZWorkFlowLink>> fItems;
};

// ---------------------------------------------------------------------------------------
// Ports.

class TQZWorkFlowPort
    : public TQZImplementsForwarding<TQZNamedGuidedCollectionItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>, IQZWorkFlowPort> {
  QZ_CLASS(TQZWorkFlowPort, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZWorkFlowPort)

 public:
  std::string_view ItemTypeName() const override { return "Port"; }
  // The node that owns the port's collection (nil without one).
  TQZWorkFlowNode* Node() const noexcept;
  TQZWorkFlowPorts* Ports() const noexcept;
  // Detaches the links that meet at the port; the disposal runs it first.
  virtual void Disconnect() {}

  void set_DisplayName(std::string_view Value) override { SetDisplayName(Value); }

 protected:
  void DoDispose() override;
};

class TQZWorkFlowInputPort
    : public TQZImplementsForwarding<TQZWorkFlowPort, TQZForwards<IQZWorkFlowPort>,
                                     IQZWorkFlowInputPort> {
  QZ_CLASS(TQZWorkFlowInputPort, TQZWorkFlowPort)

 public:
  // Detaches the held link's target (without checks) and forgets it.
  void Disconnect() override;
  Ref<IQZWorkFlowLink> get_InputLink() override { return fInputLink; }
  // Stores the reference only.
  void set_InputLink(IQZWorkFlowLink* Link) override { fInputLink = Ref<IQZWorkFlowLink>(Link); }

 protected:
  Ref<IQZWorkFlowLink> fInputLink;
};

class TQZWorkFlowOutputPort
    : public TQZImplementsForwarding<TQZWorkFlowPort, TQZForwards<IQZWorkFlowPort>,
                                     IQZWorkFlowOutputPort> {
  QZ_CLASS(TQZWorkFlowOutputPort, TQZWorkFlowPort)

 public:
  TQZWorkFlowOutputPort();
  TQZWorkFlowLinkArray* OutputLinks() const noexcept { return fOutputLinks; }
  // Detaches the source of every output link, the last first.
  void Disconnect() override;
  Ref<IQZWorkFlowLinkArray> get_OutputLinks() override;

 protected:
  // The class of the output link array.
  virtual TQZWorkFlowLinkArray* NewLinkArray() { return New<TQZWorkFlowLinkArray>(this); }
  void AfterCreate() override;
  void DoDispose() override;

 private:
  TQZWorkFlowLinkArray* fOutputLinks = nullptr;
};

// Names are identifiers compared exactly, without a name index (option value 2).
class TQZWorkFlowPorts
    : public TQZImplementsForwarding<TQZNamedGuidedCollection,
                                     TQZForwards<IQZNamedGuidedCollection>, IQZWorkFlowPorts> {
  QZ_CLASS(TQZWorkFlowPorts, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TQZWorkFlowPorts)

 public:
  explicit TQZWorkFlowPorts(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}
  TQZCollectionOptions Options() const override { return {coIdentifiers}; }
  std::string ItemBaseName() const override { return "Port"; }
  // The owning node; a different owner is an invalid cast.
  TQZWorkFlowNode* ParentNode() const;
  TQZWorkFlowPort* PortAt(int32_t index) const {
    return static_cast<TQZWorkFlowPort*>(GetItem(index));
  }
  TQZWorkFlowPort* FindPortByGuid(const TGUID& guid) const {
    return static_cast<TQZWorkFlowPort*>(FindItemByGuidInternal(guid));
  }
  // A new port of that name (its GUID follows from the name).
  TQZWorkFlowPort* AddPort(std::string_view name);

  Ref<IQZWorkFlowPort> WorkFlowPortAt(int32_t Index) override;
  Ref<IQZWorkFlowNode> get_ParentNode() override;
};

// IQZWorkFlowPorts' own members answered as TQZWorkFlowPorts answers them, the named
// collection's as TQZNamedGuidedCollection answers them.
class TQZWorkFlowInputPorts
    : public TQZForwarding<TQZImplements<TQZWorkFlowPorts, IQZWorkFlowInputPorts>,
                           TQZForwardTo<TQZWorkFlowPorts, IQZWorkFlowPorts>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZWorkFlowInputPorts, TQZWorkFlowPorts)
  QZ_PUBLISHED(TQZWorkFlowInputPorts)

 public:
  explicit TQZWorkFlowInputPorts(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZWorkFlowInputPort>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZWorkFlowInputPort>(); }
  TQZWorkFlowInputPort* InputPortObjectAt(int32_t index) const {
    return static_cast<TQZWorkFlowInputPort*>(GetItem(index));
  }
  TQZWorkFlowInputPort* FindInputPortByName(std::string_view name) const {
    return static_cast<TQZWorkFlowInputPort*>(FindItemByNameInternal(name));
  }

  Ref<IQZWorkFlowInputPort> InputPortAt(int32_t Index) override;
};

// IQZWorkFlowPorts' own members answered as TQZWorkFlowPorts answers them, the named
// collection's as TQZNamedGuidedCollection answers them.
class TQZWorkFlowOutputPorts
    : public TQZForwarding<TQZImplements<TQZWorkFlowPorts, IQZWorkFlowOutputPorts>,
                           TQZForwardTo<TQZWorkFlowPorts, IQZWorkFlowPorts>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZWorkFlowOutputPorts, TQZWorkFlowPorts)
  QZ_PUBLISHED(TQZWorkFlowOutputPorts)

 public:
  explicit TQZWorkFlowOutputPorts(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZWorkFlowOutputPort>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZWorkFlowOutputPort>(); }
  TQZWorkFlowOutputPort* OutputPortObjectAt(int32_t index) const {
    return static_cast<TQZWorkFlowOutputPort*>(GetItem(index));
  }

  Ref<IQZWorkFlowOutputPort> OutputPortAt(int32_t Index) override;
};

// The node of a port: its collection's node ("Reference to the node port is not included into
// list" without a collection, "The node port list does not belong to any node" without a node).
TQZWorkFlowNode* GetPortNode(IUnknown* port);

// ---------------------------------------------------------------------------------------
// Nodes.

class TQZWorkFlowNode
    : public TQZImplementsForwarding<TQZNamedGuidedCollectionItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>, IQZWorkFlowNode> {
  QZ_CLASS(TQZWorkFlowNode, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZWorkFlowNode)

 public:
  std::string_view ItemTypeName() const override { return "Node"; }
  TQZWorkFlow* WorkFlow() const noexcept { return fWorkFlow; }
  TQZWorkFlowInputPorts* InputPortsObject() const noexcept { return fInputPorts; }
  TQZWorkFlowOutputPorts* OutputPortsObject() const noexcept { return fOutputPorts; }
  void SetCollection(TQZBaseCollection* value) override;

  // Notifies the subscribers of OnPortsChanged, then the workflow's NodePortsChanged;
  // descendants call it after they rebuilt their ports.
  virtual void PortsChanged();
  virtual bool ContainsInputPortObject(TQZWorkFlowPort* port) const;
  virtual bool ContainsOutputPortObject(TQZWorkFlowPort* port) const;
  virtual TQZWorkFlowInputPort* FindInputPort(const TGUID& guid) const;
  virtual TQZWorkFlowOutputPort* FindOutputPort(const TGUID& guid) const;
  // Raises when the node cannot take part in a link change; nothing here (the model node
  // requires a working component).
  virtual void CheckComponentReady() const {}

  // "InputPorts" / "OutputPorts".
  void LoadInputPorts(IQZConfigReaderElement* parent);
  void SaveInputPorts(IQZConfigWriterElement* parent);
  void LoadOutputPorts(IQZConfigReaderElement* parent);
  void SaveOutputPorts(IQZConfigWriterElement* parent);

  void set_DisplayName(std::string_view Value) override { SetDisplayName(Value); }
  Ref<IQZWorkFlow> get_WorkFlow() override;
  Ref<IQZWorkFlowNodes> GetWorkFlowNodes() override;
  Ref<IQZWorkFlowInputPorts> get_InputPorts() override;
  Ref<IQZWorkFlowOutputPorts> get_OutputPorts() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnPortsChanged() override;
  Ref<IQZWorkFlowInputPort> FindInputPortByGuid(const TGUID& Guid) override;
  Ref<IQZWorkFlowOutputPort> FindOutputPortByGuid(const TGUID& Guid) override;
  Ref<IQZWorkFlowInputPort> InputPortByGuid(const TGUID& Guid) override;
  Ref<IQZWorkFlowOutputPort> OutputPortByGuid(const TGUID& Guid) override;
  bool ContainsInputPort(IQZWorkFlowInputPort* Port) override;
  bool ContainsOutputPort(IQZWorkFlowOutputPort* Port) override;

 protected:
  // The classes of the two port collections.
  virtual TQZWorkFlowInputPorts* NewInputPorts() { return New<TQZWorkFlowInputPorts>(this); }
  virtual TQZWorkFlowOutputPorts* NewOutputPorts() { return New<TQZWorkFlowOutputPorts>(this); }
  void AfterCreate() override;
  void DoDispose() override;

 private:
  TQZWorkFlow* fWorkFlow = nullptr;
  TQZWorkFlowInputPorts* fInputPorts = nullptr;
  TQZWorkFlowOutputPorts* fOutputPorts = nullptr;
  std::atomic<TQZNotifyDelegateConnectionPoint*> fOnPortsChanged{nullptr};
};

class TQZWorkFlowNodes
    : public TQZImplementsForwarding<TQZNamedGuidedCollection,
                                     TQZForwards<IQZNamedGuidedCollection>, IQZWorkFlowNodes> {
  QZ_CLASS(TQZWorkFlowNodes, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TQZWorkFlowNodes)

 public:
  explicit TQZWorkFlowNodes(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;
  TQZCollectionOptions Options() const override { return {coIdentifiers}; }
  std::string ItemBaseName() const override { return "Node"; }
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZWorkFlowNode>(); }
  TQZWorkFlow* WorkFlow() const noexcept { return fWorkFlow; }
  TQZWorkFlowNode* NodeAt(int32_t index) const {
    return static_cast<TQZWorkFlowNode*>(GetItem(index));
  }
  TQZWorkFlowNode* AddNode() { return static_cast<TQZWorkFlowNode*>(Add()); }
  // Deletes the node (an item of this collection, else the collection's error).
  virtual void DeleteNodeObject(TQZWorkFlowNode* node);

  Ref<IQZWorkFlowNode> AddWorkFlowNode() override;
  Ref<IQZWorkFlow> get_WorkFlow() override;
  Ref<IQZWorkFlowNode> WorkFlowNodeAt(int32_t Index) override;
  void DeleteWorkFlowNode(IQZWorkFlowNode* Node) override;

 protected:
  void DoDispose() override;

 private:
  TQZWorkFlow* fWorkFlow;
};

// ---------------------------------------------------------------------------------------
// Links.

class TQZWorkFlowLink
    : public TQZImplementsForwarding<TQZNamedGuidedCollectionItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>, IQZWorkFlowLink> {
  QZ_CLASS(TQZWorkFlowLink, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZWorkFlowLink)

 public:
  std::string_view ItemTypeName() const override { return "Link"; }
  TQZWorkFlow* WorkFlow() const noexcept { return fWorkFlow; }
  void SetCollection(TQZBaseCollection* value) override;

  const Ref<IQZWorkFlowOutputPort>& SourcePort() const noexcept { return fSourcePort; }
  const Ref<IQZWorkFlowInputPort>& TargetPort() const noexcept { return fTargetPort; }
  const TGUID& SourceNodeGuid() const noexcept { return fSourceNodeGuid; }
  const TGUID& SourcePortGuid() const noexcept { return fSourcePortGuid; }
  const TGUID& TargetNodeGuid() const noexcept { return fTargetNodeGuid; }
  const TGUID& TargetPortGuid() const noexcept { return fTargetPortGuid; }
  bool IsMarked() const noexcept { return IsMarkedLinkGuid(Guid()); }

  // Checked; errors are raised.
  void SetSourcePort(IQZWorkFlowOutputPort* port, bool skipChecks = false);
  void SetTargetPort(IQZWorkFlowInputPort* port, bool skipChecks = false);
  // Nothing when port is the side's current port; failed is set when a check refused it
  // (with queueErrors the refusal goes to the queued exceptions instead of being raised).
  void SetSourcePortEx(IQZWorkFlowOutputPort* port, bool queueErrors, bool skipChecks,
                       bool& failed);
  void SetTargetPortEx(IQZWorkFlowInputPort* port, bool queueErrors, bool skipChecks, bool& failed);
  // False when the link would close a circle (raised without queueErrors).
  bool CheckCircularLink(IQZWorkFlowInputPort* inputPort, IQZWorkFlowOutputPort* outputPort,
                         bool queueErrors);
  // False when a single-input port already holds another link.
  bool CheckInputPortFree(IQZWorkFlowInputPort* inputPort, IQZWorkFlowLink* link, bool queueErrors);

  virtual IQZWorkFlowNode* FindNodeByGuid(const TGUID& guid);
  virtual TGUID GetNodeGuid(IQZWorkFlowNode* node);
  virtual bool CanAcceptSourcePort(IQZWorkFlowOutputPort* port);
  virtual bool CanAcceptTargetPort(IQZWorkFlowInputPort* port);
  virtual TQZWorkFlowLinkRestoreResult RestoreSourcePort(IQZWorkFlowNode* node);
  virtual TQZWorkFlowLinkRestoreResult RestoreTargetPort(IQZWorkFlowNode* node);

  // "SourcePort" / "TargetPort" ("NodeGuid", "PortGuid").
  void LoadSourcePort(IQZConfigReaderElement* parent);
  void SaveSourcePort(IQZConfigWriterElement* parent);
  void LoadTargetPort(IQZConfigReaderElement* parent);
  void SaveTargetPort(IQZConfigWriterElement* parent);
  static Ref<IQZConfigSchemeType> PortReferenceSchemeType();

  void set_DisplayName(std::string_view Value) override { SetDisplayName(Value); }
  Ref<IQZWorkFlow> get_WorkFlow() override;
  Ref<IQZWorkFlowLinks> GetWorkFlowLinks() override;
  Ref<IQZWorkFlowOutputPort> get_SourcePort() override { return fSourcePort; }
  Ref<IQZWorkFlowInputPort> get_TargetPort() override { return fTargetPort; }
  void set_SourcePort(IQZWorkFlowOutputPort* Port) override { SetSourcePort(Port); }
  void set_TargetPort(IQZWorkFlowInputPort* Port) override { SetTargetPort(Port); }

 protected:
  virtual void DoSetSourcePort(IQZWorkFlowOutputPort* port, bool queueErrors, bool skipChecks,
                               bool& failed);
  virtual void DoSetTargetPort(IQZWorkFlowInputPort* port, bool queueErrors, bool skipChecks,
                               bool& failed);
  // A side's current port is forgotten (without detaching it from that port), so that the
  // next attach runs again even for the same port.
  void ForgetSourcePort() noexcept { fSourcePort = nullptr; }
  void ForgetTargetPort() noexcept { fTargetPort = nullptr; }
  // The remembered node of a side (a copy maps it to the copied node before restoring).
  void SetSourceNodeGuid(const TGUID& guid) noexcept { fSourceNodeGuid = guid; }
  void SetTargetNodeGuid(const TGUID& guid) noexcept { fTargetNodeGuid = guid; }
  // Detaches the source, then the target, without checks.
  void DoDispose() override;
  IQZWorkFlowLink* Self() noexcept { return this; }
  // The node of a port as the graph's interface.
  static Ref<IQZWorkFlowNode> NodeOfPort(IUnknown* port);

 private:
  friend class TQZWorkFlowLinks;
  // Before saving: an attached side takes its port's GUIDs; a detached side that was not
  // loaded (or was restored since) writes the empty GUIDs.
  void RefreshSourceGuids();
  void RefreshTargetGuids();
  TQZWorkFlow* fWorkFlow = nullptr;
  Ref<IQZWorkFlowInputPort> fTargetPort;
  TGUID fTargetNodeGuid{};
  TGUID fTargetPortGuid{};
  Ref<IQZWorkFlowOutputPort> fSourcePort;
  TGUID fSourceNodeGuid{};
  TGUID fSourcePortGuid{};
  bool fTargetGuidsLoaded = false;
  bool fSourceGuidsLoaded = false;
};

class TQZWorkFlowLinks
    : public TQZImplementsForwarding<TQZNamedGuidedCollection,
                                     TQZForwards<IQZNamedGuidedCollection>, IQZWorkFlowLinks> {
  QZ_CLASS(TQZWorkFlowLinks, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TQZWorkFlowLinks)

 public:
  explicit TQZWorkFlowLinks(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;
  TQZCollectionOptions Options() const override { return {coIdentifiers}; }
  std::string ItemBaseName() const override { return "Link"; }
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZWorkFlowLink>(); }
  TQZWorkFlow* WorkFlow() const noexcept { return fWorkFlow; }
  TQZWorkFlowLink* LinkAt(int32_t index) const {
    return static_cast<TQZWorkFlowLink*>(GetItem(index));
  }
  TQZWorkFlowLink* AddLink() { return static_cast<TQZWorkFlowLink*>(Add()); }
  // Reattaches every loaded link (unmarked links first, then the marked ones). A link that
  // cannot be restored counts as failure; with final it is reported (unmarked links only) and
  // deleted. True when nothing failed.
  bool RestoreLinks(bool final);
  // After a node rebuilt its ports: with ptOutput in sides the links whose source is the node,
  // with ptInput those whose target is; a failure deletes the link, silently.
  void RestoreNodeLinks(IQZWorkFlowNode* node, TQZPortTypes sides);
  // RestoreLinks checks a restored link for a circle only inside the strongly connected
  // component that holds both its nodes in the largest graph the restoration can build (the
  // attached links plus every link it may attach), so that a graph without circles costs one
  // pass. False restores with the plain walk of every link (for comparisons); the outcome is
  // the same.
  static void UseComponentCycleCheck(bool value) noexcept;

  Ref<IQZWorkFlowLink> AddWorkFlowLink() override;
  Ref<IQZWorkFlow> get_WorkFlow() override;
  Ref<IQZWorkFlowLink> WorkFlowLinkAt(int32_t Index) override;
  void DeleteWorkFlowLink(IQZWorkFlowLink* Link) override;

 protected:
  void DoDispose() override;

 private:
  // One restoration pass over the marked or the unmarked links; false when one failed.
  bool RestorePass(bool marked, bool final, bool& markedSeen);
  void ReportRestoreFailure(TQZWorkFlowLink* link);
  TQZWorkFlow* fWorkFlow;
};

// ---------------------------------------------------------------------------------------
// The workflow.

// Its connection points are those of its dispose notification container (controlled by the
// workflow): an IQZDisposeNotifyDelegate point, notified once as the workflow begins to go.
class TQZWorkFlow
    : public TQZImplements<TQZComponent, IQZWorkFlow, IQZDelegateConnectionPointContainer> {
  QZ_CLASS(TQZWorkFlow, TQZComponent)
  QZ_PUBLISHED(TQZWorkFlow)

 public:
  explicit TQZWorkFlow(TQZIntfComponent* owner = nullptr);
  void AfterConstruction() noexcept override;

  TQZWorkFlowNodes* NodesObject() const noexcept { return fNodes; }
  TQZWorkFlowLinks* LinksObject() const noexcept { return fLinks; }

  // Every node reachable from node along links that IsLinkExcluded does not exclude, added to
  // nodes.
  using TNodeSet = std::unordered_set<const TQZObject*>;
  void CollectDownstreamNodes(TQZWorkFlowNode* node, TNodeSet& nodes);
  // The target node of every attached link of node's output ports that IsLinkExcluded does not
  // exclude, in port and link order (a node may come more than once).
  virtual void ForEachDownstreamNode(TQZWorkFlowNode* node,
                                     const std::function<void(TQZWorkFlowNode*)>& visit);
  // A link left out of the cycle check and the downstream walk; false here.
  virtual bool IsLinkExcluded(IQZWorkFlowLink* /*link*/) { return false; }
  // A node rebuilt its ports; nothing here.
  virtual void NodePortsChanged(TQZWorkFlowNode* /*node*/) {}
  virtual TQZWorkFlowNode* FindNodeByName(std::string_view name) const;
  virtual TQZWorkFlowNode* FindNodeByGuid(const TGUID& guid) const;
  virtual bool RestoreLinks(bool final) { return fLinks->RestoreLinks(final); }
  virtual void RestoreNodeLinks(IQZWorkFlowNode* node, TQZPortTypes sides) {
    fLinks->RestoreNodeLinks(node, sides);
  }
  // Clears the links, then the nodes, then loads the nodes and the links.
  virtual void LoadNodesAndLinks(IQZConfigReaderElement* reader);
  virtual void SaveNodesAndLinks(IQZConfigWriterElement* writer);
  // The config-loaded handler: RestoreLinks.
  virtual bool ConfigLoaded(bool final) { return RestoreLinks(final); }
  virtual bool HasLinks() const { return fLinks->GetCount() > 0; }

  // The nodes and links (the table's "Nodes" and "Links"), then, when there are links, their
  // restoration once the whole configuration is read (priority 3 of the current load).
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // "Nodes" (loading it clears the links, then the nodes) and "Links".
  void LoadNodesChild(IQZConfigReaderElement* parent);
  void SaveNodesChild(IQZConfigWriterElement* parent);
  void LoadLinksChild(IQZConfigReaderElement* parent);
  void SaveLinksChild(IQZConfigWriterElement* parent);

  Ref<IQZWorkFlowNodes> get_Nodes() override;
  Ref<IQZWorkFlowLinks> get_Links() override;
  bool FindConnectionPoint(const TGUID& guid, Ref<IQZConnectionPoint>& point) override;
  bool FindConnectionPoint(const TGUID& guid, Ref<IQZDelegateConnectionPoint>& point) override;

 protected:
  // The classes of the two collections.
  virtual TQZWorkFlowNodes* NewNodes() { return New<TQZWorkFlowNodes>(this); }
  virtual TQZWorkFlowLinks* NewLinks() { return New<TQZWorkFlowLinks>(this); }
  // Fires the dispose notification (once), before anything of the workflow goes.
  void BeforeDispose() noexcept override;
  // The links first, then the nodes (whose ports disconnect as they go), then the dispose
  // notification container.
  void DoDispose() override;

 private:
  TQZWorkFlowNodes* fNodes = nullptr;
  TQZWorkFlowLinks* fLinks = nullptr;
  TQZDisposeNotifyDelegateConnectionPointContainer* fDisposeNotify = nullptr;  // owned
};

// Module initialisation: the configuration types of the graph's classes; the finalisation
// releases them.
void RegisterWorkFlowGraph();
void FinalizeWorkFlowGraph() noexcept;

}  // namespace qz
