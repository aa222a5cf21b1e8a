// The model layer's links and ports: the classes that join the nodes of a model workflow and
// carry what one node's engine publishes to the next node's engine. A node port is bound to one
// socket of the node's component (AttachSocket) and mirrors its port parameters; an input port
// hands the output of its linked source port to its socket.
//
//     TQZModelNodeInputPort* in = node->ModelInputPorts()->AddPort(guid, "Data");
//     in->AttachSocket(socket, access);       // parameters follow the socket's
//     link->SetTargetPort(in);                // the socket receives the source's output
//
// Port GUIDs are name-based (version 3 over the name with ASCII letters upper-cased) in four
// fixed namespaces (input, service input, output, service output), so a stored link finds a
// port made again under the same name: input ports "Data" and "DATA" both get
// {9EB9101C-D89E-3584-921F-83FC267D5994}.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "model/model_intf.h"
#include "model/workflow/workflow.h"
#include "model/workflow/workflow_intf.h"
#include "model/workflow/workflow_intf_forward.h"

namespace qz {

// The namespaces of the name-based GUIDs of node ports.
inline constexpr TGUID kNodeInputPortNamespace = Guid("{73EE55B3-5DA1-3ED1-825C-EB44995D75F5}");
inline constexpr TGUID kNodeServiceInputPortNamespace =
    Guid("{788EAFF0-2204-354D-B04E-6CB9F5D6566B}");
inline constexpr TGUID kNodeOutputPortNamespace = Guid("{D2DEFA2E-DE04-348E-8953-B5B9F17D1C08}");
inline constexpr TGUID kNodeServiceOutputPortNamespace =
    Guid("{BE34777D-B167-3AED-9546-22FC8A6A04A9}");

// The port parameters that a socket's parameters give (spService → ppService, spHidden →
// ppHidden, spLinkReadOnly → ppLinkReadOnly, spDependenceLink → ppDependenceLink).
TQZModelNodePortParameters PortParametersOf(TQZSocketParameters socket) noexcept;

// ---------------------------------------------------------------------------------------
// The link array of model ports: the same array, its items as model links.
class TQZModelNodeLinkArray
    : public TQZImplementsForwarding<TQZWorkFlowLinkArray, TQZForwards<IQZWorkFlowLinkArray>,
                                     IQZModelNodeLinkArray> {
  QZ_CLASS(TQZModelNodeLinkArray, TQZWorkFlowLinkArray)

 public:
  using TQZForward::TQZForward;
  int32_t get_Count() override { return Count(); }
  Ref<IQZModelNodeLink> ModelNodeLinkAt(int32_t Index) override;
  void AddModelNodeLink(IQZModelNodeLink* Link) override { TQZWorkFlowLinkArray::Add(Link); }
  bool DeleteModelNodeLink(IQZModelNodeLink* Link) override {
    return TQZWorkFlowLinkArray::Delete(Link);
  }
};

// ---------------------------------------------------------------------------------------
// Ports.

// The input and output ports hold the bound socket, its access reference and the parameters
// taken from it; the graph port's members answer as the base's, through the forwarding mixin.
class TQZModelNodeInputPort
    : public TQZImplementsForwarding<TQZWorkFlowInputPort, TQZForwards<IQZWorkFlowPort>,
                                     IQZModelNodeInputPort> {
  QZ_CLASS(TQZModelNodeInputPort, TQZWorkFlowInputPort)

 public:
  TGUID GuidFromKey(std::string_view key) const override;
  const Ref<IQZModelInputSocket>& Socket() const noexcept { return fSocket; }
  const Ref<IQZModelInputSocketAccessReference>& SocketAccess() const noexcept {
    return fSocketAccess;
  }
  TQZModelNodePortParameters Parameters() const noexcept { return fParameters; }
  void SetParameters(TQZModelNodePortParameters value) noexcept { fParameters = value; }
  // Binds (nil, nil: unbinds) the port; a new socket gives the port its parameters; the port
  // reports itself changed to its collection.
  void AttachSocket(IQZModelInputSocket* socket, IQZModelInputSocketAccessReference* access);
  // The linked source's output to the socket (nil without one); nothing while the workflow
  // is being destroyed.
  virtual void DoRefreshInput();

  // Nothing while the port is disposed or for the link already held; else the link is stored
  // and the socket gets its source's output (nil without one), unless the workflow is being
  // destroyed.
  void set_InputLink(IQZWorkFlowLink* Link) override;
  using TQZWorkFlowInputPort::get_InputLink;

  TQZModelNodePortParameters get_Parameters() override { return fParameters; }
  Ref<IQZModelSocket> GetNodeSocket() override;
  Ref<IQZModelNodePorts> GetModelNodePorts() override;
  Ref<IQZModelInputSocket> GetInputSocket() override { return fSocket; }
  Ref<IQZModelNodeLink> GetModelInputLink() override;
  void SetModelInputLink(IQZModelNodeLink* Link) override;
  void set_Input(IUnknown* Data) override;
  void RefreshInput() override { DoRefreshInput(); }

 protected:
  // The workflow of the port's node is being destroyed.
  bool WorkFlowDestroying() const;
  void DoDispose() override;
  TQZModelNodePortParameters fParameters;

 private:
  Ref<IQZModelInputSocket> fSocket;
  Ref<IQZModelInputSocketAccessReference> fSocketAccess;
};

// Any number of links, in arrival order; it never hands data (its socket gets nil on every
// change of its links).
class TQZModelNodeMultiInputPort
    : public TQZImplementsForwarding<
          TQZModelNodeInputPort, TQZForwards<IQZNamedGuidedCollectionItem, IQZModelNodeInputPort>,
          IQZWorkFlowMultiInputPort, IQZModelNodeMultiInputPort> {
  QZ_CLASS(TQZModelNodeMultiInputPort, TQZModelNodeInputPort)

 public:
  TQZModelNodeLinkArray* InputLinks() const noexcept { return fInputLinks; }
  // The inherited disconnection, then the target of every link is detached, the last first.
  void Disconnect() override;
  void DoRefreshInput() override;
  // The first link (nil when none).
  Ref<IQZWorkFlowLink> get_InputLink() override;
  // Empties the links, then adds Link when set.
  void set_InputLink(IQZWorkFlowLink* Link) override;

  Ref<IQZModelInputSocket> GetInputSocket() override { return Socket(); }
  void SetModelInputLink(IQZModelNodeLink* Link) override;
  void RefreshInput() override { DoRefreshInput(); }
  Ref<IQZWorkFlowLinkArray> get_InputLinks() override;
  Ref<IQZModelNodeLinkArray> GetModelInputLinks() override;

 protected:
  void AfterCreate() override;
  void DoDispose() override;

 private:
  TQZModelNodeLinkArray* fInputLinks = nullptr;
};

class TQZModelNodeOutputPort
    : public TQZImplementsForwarding<TQZWorkFlowOutputPort, TQZForwards<IQZWorkFlowPort>,
                                     IQZModelNodeOutputPort> {
  QZ_CLASS(TQZModelNodeOutputPort, TQZWorkFlowOutputPort)

 public:
  TGUID GuidFromKey(std::string_view key) const override;
  const Ref<IQZModelOutputSocket>& Socket() const noexcept { return fSocket; }
  const Ref<IQZModelOutputSocketAccessReference>& SocketAccess() const noexcept {
    return fSocketAccess;
  }
  TQZModelNodePortParameters Parameters() const noexcept { return fParameters; }
  void SetParameters(TQZModelNodePortParameters value) noexcept { fParameters = value; }
  void AttachSocket(IQZModelOutputSocket* socket, IQZModelOutputSocketAccessReference* access);

  TQZModelNodePortParameters get_Parameters() override { return fParameters; }
  Ref<IQZModelSocket> GetNodeSocket() override;
  Ref<IQZModelNodePorts> GetModelNodePorts() override;
  Ref<IQZModelOutputSocket> GetOutputSocket() override { return fSocket; }
  Ref<IUnknown> get_Output() override { return fSocket ? fSocket->get_Output() : nullptr; }
  Ref<IQZModelNodeLinkArray> GetModelOutputLinks() override;

 protected:
  TQZWorkFlowLinkArray* NewLinkArray() override { return New<TQZModelNodeLinkArray>(this); }
  void DoDispose() override;

 private:
  Ref<IQZModelOutputSocket> fSocket;
  Ref<IQZModelOutputSocketAccessReference> fSocketAccess;
  TQZModelNodePortParameters fParameters;
};

// What both model port collections add to the graph's (the graph's members answer as the
// graph's port collection answers them, the named collection's as TQZNamedGuidedCollection's,
// through the forwarding mixins).
#define QZ_MODEL_NODE_PORTS_MEMBERS()                                         \
  ::qz::Ref<::qz::IQZModelNode> GetModelParentNode() override;                \
  ::qz::Ref<::qz::IQZModelNodePort> ModelNodePortAt(int32_t Index) override { \
    return ::qz::QueryItemInterface<::qz::IQZModelNodePort>(GetItem(Index));  \
  }

class TQZModelNodeInputPorts
    : public TQZForwarding<TQZImplements<TQZWorkFlowInputPorts, IQZModelNodeInputPorts>,
                           TQZForwardTo<TQZWorkFlowInputPorts, IQZWorkFlowPorts>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZModelNodeInputPorts, TQZWorkFlowInputPorts)
  QZ_PUBLISHED(TQZModelNodeInputPorts)

 public:
  explicit TQZModelNodeInputPorts(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZModelNodeInputPort>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelNodeInputPort>(); }
  TQZModelNodeInputPort* ModelPortAt(int32_t index) const {
    return static_cast<TQZModelNodeInputPort*>(GetItem(index));
  }
  // A port of the item class (or of cls) with exactly that GUID and name (the name is checked
  // as an identifier).
  TQZModelNodeInputPort* AddPort(const TGUID& guid, std::string_view name, TQZItemClass cls = {});
  // The port bound to socket (the one at hint first); nil for nil or when none is.
  TQZModelNodeInputPort* FindPortBySocket(IUnknown* socket, int32_t hint) const;
  // Names the port and gives it the GUID the name yields (the service namespace with service).
  static void SetPortIdentity(TQZModelNodeInputPort* port, std::string_view name, bool service);

  QZ_MODEL_NODE_PORTS_MEMBERS()
  Ref<IQZModelNodeInputPort> ModelInputPortAt(int32_t Index) override;
  Ref<IQZModelNodeInputPort> ModelInputPortByName(std::string_view Name) override;
};

class TQZModelNodeOutputPorts
    : public TQZForwarding<TQZImplements<TQZWorkFlowOutputPorts, IQZModelNodeOutputPorts>,
                           TQZForwardTo<TQZWorkFlowOutputPorts, IQZWorkFlowPorts>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZModelNodeOutputPorts, TQZWorkFlowOutputPorts)
  QZ_PUBLISHED(TQZModelNodeOutputPorts)

 public:
  explicit TQZModelNodeOutputPorts(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZModelNodeOutputPort>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelNodeOutputPort>(); }
  TQZModelNodeOutputPort* ModelPortAt(int32_t index) const {
    return static_cast<TQZModelNodeOutputPort*>(GetItem(index));
  }
  TQZModelNodeOutputPort* AddPort(const TGUID& guid, std::string_view name);
  TQZModelNodeOutputPort* FindPortBySocket(IUnknown* socket, int32_t hint) const;
  static void SetPortIdentity(TQZModelNodeOutputPort* port, std::string_view name, bool service);

  QZ_MODEL_NODE_PORTS_MEMBERS()
  Ref<IQZModelNodeOutputPort> ModelOutputPortAt(int32_t Index) override;
  Ref<IQZModelNodeOutputPort> ModelOutputPortByName(std::string_view Name) override;
};

// The service port collections of a node: after every load each port is a service port
// (ppService is never read from the stored form).
class TQZModelNodeServiceInputPorts : public TQZModelNodeInputPorts {
  QZ_CLASS(TQZModelNodeServiceInputPorts, TQZModelNodeInputPorts)

 public:
  using TQZModelNodeInputPorts::TQZModelNodeInputPorts;
  void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) override;
};

class TQZModelNodeServiceOutputPorts : public TQZModelNodeOutputPorts {
  QZ_CLASS(TQZModelNodeServiceOutputPorts, TQZModelNodeOutputPorts)

 public:
  using TQZModelNodeOutputPorts::TQZModelNodeOutputPorts;
  void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) override;
};

// ---------------------------------------------------------------------------------------
// Links.

// A link has an interfaces scope of its own (made on first use, owned), whose parent is the
// scope of its workflow once the link belongs to one.
class TQZModelNodeLink
    : public TQZImplementsForwarding<TQZWorkFlowLink,
                                     TQZForwards<IQZNamedGuidedCollectionItem, IQZWorkFlowLink>,
                                     IQZModelNodeLink, IQZInterfacesScopeContainer> {
  QZ_CLASS(TQZModelNodeLink, TQZWorkFlowLink)

 public:
  // The link's scope, its parent set when it has none and the workflow is known; nil once the
  // link is disposed.
  TQZInterfacesScope* Scope();
  Ref<IQZInterfacesScope> get_Scope() override;

  // {lbAutoDelete, lbActivatable} here.
  virtual TQZModelNodeLinkBehaviors GetBehaviors() const {
    return TQZModelNodeLinkBehaviors{lbAutoDelete, lbActivatable};
  }
  // Whether a side change checks the components of the nodes it joins: exactly for checked
  // changes that raise here.
  virtual bool ChecksNodeComponents(bool queueErrors, bool skipChecks) const {
    return !queueErrors && !skipChecks;
  }
  // While restoring, a side of a model port is accepted only when the target socket's
  // constraints accept the source socket (asked without raising).
  bool CanAcceptSourcePort(IQZWorkFlowOutputPort* port) override;
  bool CanAcceptTargetPort(IQZWorkFlowInputPort* port) override;

  void set_DisplayName(std::string_view Value) override { SetDisplayName(Value); }
  Ref<IQZWorkFlowOutputPort> get_SourcePort() override { return SourcePort(); }
  Ref<IQZWorkFlowInputPort> get_TargetPort() override { return TargetPort(); }
  void set_SourcePort(IQZWorkFlowOutputPort* Port) override { SetSourcePort(Port); }
  void set_TargetPort(IQZWorkFlowInputPort* Port) override { SetTargetPort(Port); }
  TQZModelNodeLinkBehaviors get_Behaviors() override { return GetBehaviors(); }
  Ref<IQZModelWorkFlow> GetModelWorkFlow() override;
  Ref<IQZModelNodeOutputPort> GetModelSourcePort() override;
  Ref<IQZModelNodeInputPort> GetModelTargetPort() override;
  void TrySetSourcePort(IQZWorkFlowOutputPort* Port, bool& Failed) override {
    SetSourcePortEx(Port, true, false, Failed);
  }
  void TrySetTargetPort(IQZWorkFlowInputPort* Port, bool& Failed) override {
    SetTargetPortEx(Port, true, false, Failed);
  }

 protected:
  // The component checks of checked changes (the nodes of the current ports, then of the new
  // one), the inherited change, then the target refreshes its input after a source change.
  void DoSetSourcePort(IQZWorkFlowOutputPort* port, bool queueErrors, bool skipChecks,
                       bool& failed) override;
  void DoSetTargetPort(IQZWorkFlowInputPort* port, bool queueErrors, bool skipChecks,
                       bool& failed) override;
  // The node of the port requires its component to be ready (CheckComponentReady).
  static void CheckPortNodeReady(IUnknown* port);
  // Fires the workflow's OnConnectModelNodeLink: a checked change gave the link its second side.
  void NotifyConnected();
  // The scope goes first, then the sides are detached.
  void DoDispose() override;

 private:
  std::atomic<TQZInterfacesScope*> fScope{nullptr};
};

// IQZWorkFlowLinks' own members answered as TQZWorkFlowLinks answers them, the named
// collection's as TQZNamedGuidedCollection answers them.
class TQZModelNodeLinks
    : public TQZForwarding<TQZImplements<TQZWorkFlowLinks, IQZModelNodeLinks>,
                           TQZForwardTo<TQZWorkFlowLinks, IQZWorkFlowLinks>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZModelNodeLinks, TQZWorkFlowLinks)
  QZ_PUBLISHED(TQZModelNodeLinks)

 public:
  explicit TQZModelNodeLinks(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZModelNodeLink>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelNodeLink>(); }
  TQZModelNodeLink* ModelLinkAt(int32_t index) const {
    return static_cast<TQZModelNodeLink*>(GetItem(index));
  }
  // A new link; it takes guid unless that is empty.
  TQZModelNodeLink* AddLinkWithGuid(const TGUID& guid);

  Ref<IQZModelNodeLink> AddModelNodeLinkItem() override;
  Ref<IQZModelNodeLink> AddWithGuid(const TGUID& Guid) override;
  Ref<IQZModelNodeLink> ModelNodeLinkAt(int32_t Index) override;
  Ref<IQZModelWorkFlow> GetModelWorkFlow() override;
  void DeleteModelNodeLinkBackup(IQZModelNodeLink* Link, bool WithBackup) override;
  Ref<IQZModelNodeLink> AddModelNodeLinkBackup(Ref<IQZBackupPointCookie>& BackupCookie) override;
  void DeleteModelNodeLink(IQZModelNodeLink* Link) override { DeleteItemIntf(Link); }
};

// A link the system makes between service ports. Its sides name their nodes by GlobalNodeID
// and find them through the module of the link's scope (IQZModelUnit.FindAvailableNode;
// the scope's not-found error without one), so both ends may lie in different workflows of a
// module. It never checks the components of its nodes; with Activatable false it takes no
// part in the execution order (neither the cycle check nor the downstream walk sees it).
// Stored: the link's keys, then "Activatable" (default true) and "CreateOnInitNode" (default
// false).
class TQZModelNodeServiceLink
    : public TQZImplementsForwarding<TQZModelNodeLink, TQZForwards<IQZModelNodeLink>,
                                     IQZModelNodeServiceLink> {
  QZ_CLASS(TQZModelNodeServiceLink, TQZModelNodeLink)
  QZ_PUBLISHED(TQZModelNodeServiceLink)

 public:
  bool GetActivatable() const noexcept { return fActivatable; }
  void SetActivatable(bool value) noexcept { fActivatable = value; }
  bool GetCreateOnInitNode() const noexcept { return fCreateOnInitNode; }
  void SetCreateOnInitNode(bool value) noexcept { fCreateOnInitNode = value; }

  // {lbAutoDelete}, with lbActivatable and lbCreateOnInitNode as the flags say.
  TQZModelNodeLinkBehaviors GetBehaviors() const override;
  bool ChecksNodeComponents(bool /*queueErrors*/, bool /*skipChecks*/) const override {
    return false;
  }
  // The node's GlobalNodeID; the module's node of that identifier.
  TGUID GetNodeGuid(IQZWorkFlowNode* node) override;
  IQZWorkFlowNode* FindNodeByGuid(const TGUID& guid) override;
  // Inside a copy (an IQZCloneComponentInitializeContext of the execution context) the
  // remembered node becomes its copy first.
  TQZWorkFlowLinkRestoreResult RestoreSourcePort(IQZWorkFlowNode* node) override;
  TQZWorkFlowLinkRestoreResult RestoreTargetPort(IQZWorkFlowNode* node) override;

  bool get_Activatable() override { return fActivatable; }
  void set_Activatable(bool Value) override { fActivatable = Value; }
  bool get_CreateOnInitNode() override { return fCreateOnInitNode; }
  void set_CreateOnInitNode(bool Value) override { fCreateOnInitNode = Value; }

 private:
  // The copy's node for a remembered one, when a copy is under way and knows it.
  static void MapCloneNodeGuid(TGUID& guid);
  bool fActivatable = true;
  bool fCreateOnInitNode = false;
};

class TQZModelNodeServiceLinks
    : public TQZForwarding<TQZImplements<TQZModelNodeLinks, IQZModelNodeServiceLinks>,
                           TQZForwardTo<TQZModelNodeLinks, IQZModelNodeLinks>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZModelNodeServiceLinks, TQZModelNodeLinks)
  QZ_PUBLISHED(TQZModelNodeServiceLinks)

 public:
  explicit TQZModelNodeServiceLinks(TQZObject* owner = nullptr,
                                    TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZModelNodeServiceLink>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelNodeServiceLink>(); }
  TQZModelNodeServiceLink* ServiceLinkObjectAt(int32_t index) const {
    return static_cast<TQZModelNodeServiceLink*>(GetItem(index));
  }
  TQZModelNodeServiceLink* AddServiceLink() {
    return static_cast<TQZModelNodeServiceLink*>(AddLink());
  }

  Ref<IQZModelNodeServiceLink> AddServiceLinkItem() override;
  Ref<IQZModelNodeServiceLink> ServiceLinkAt(int32_t Index) override;
};

// Module initialisation: the configuration types of the model ports' and links' classes.
void RegisterNodeLinks();
void FinalizeNodeLinks() noexcept;

}  // namespace qz
