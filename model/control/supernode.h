// Supernodes: nodes whose work is done by a workflow of their own, fed and drained through
// one inner input node and one inner output node.
//
//     supernode  ──input "X"──►  [inner input node ─► ... ─► inner output node]  ──output "Y"──►
//
// The supernode's component (TQZModelGenericComponent) holds user-defined port items
// (model/control/generic_socket_items.h); its engine owns the inner workflow
// (TQZModelGenericWorkFlow), which always holds the two inner nodes as service nodes
// "InputNode" and "OutputNode". Apply mirrors the supernode's input items into the inner
// input node's output items and its output items into the inner output node's input items
// (same GUIDs: the inner side swaps the name namespaces); a socket coupler per pair joins the
// supernode's input port to the inner input node's output port, and the inner output node's
// input port to the supernode's output port, so data crosses the boundary without a copy.
//
// Running the supernode activates the inner output node with the workflow's activation in the
// thread of the supernode's node task: the inner nodes run on the pool, their processes under
// the supernode's; a cancel ends the inner run cancelled; an inner error fails the supernode
// with that node's own exception.
//
// Locks: the inner workflow's lock hooks run the supernode lock protocol
// (model/control/inner_locks.h) against the supernode's node in the outer workflow.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_intf_forward.h"
#include "model/components/component.h"
#include "model/control/control_intf.h"
#include "model/control/generic_socket_items.h"
#include "model/control/inner_locks.h"
#include "model/engines/engine.h"
#include "model/engines/inner_components.h"
#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/inner_workflow_intf.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/workflow_intf_forward.h"

namespace qz {

inline constexpr std::string_view kInputNodeName = "InputNode";
inline constexpr std::string_view kOutputNodeName = "OutputNode";

class TQZModelGenericComponent;
class TQZModelGenericWorkFlow;

// ---------------------------------------------------------------------------------------
// Inner input and output components.

// What both inner components share: the user-defined side, the couplers to the supernode's
// ports, the mirroring of the supernode's items, the external configuration of one port and
// the mirroring of the user's item edits onto the supernode's ports.
class TQZModelInnerComponent : public TQZBaseModelComponent,
                               public IQZGenericSocketItemEditSink,
                               private IQZInnerConfigurationController {
  QZ_CLASS(TQZModelInnerComponent, TQZBaseModelComponent)

 public:
  using TQZBaseModelComponent::TQZBaseModelComponent;

  // Mirrors the supernode's items of the mirrored side (its inputs for the inner input node,
  // its outputs for the inner output node) one for one and in order: an item already coupled
  // to the supernode's port keeps its item and coupler (GUID, name and display name follow);
  // otherwise an item of the same GUID and kind is reused (without a port or with force), else
  // a new one is made with the kind paired with the supernode's (an unfit item of that GUID
  // goes with the surplus); surplus items and couplers go from the end. Then the engine's
  // ports follow the items, the brackets close, and when the items changed the component
  // hears their ports' change events anew.
  void SyncSockets(TQZModelSocketItems* outer, bool force);
  // The couplers to the supernode's ports, made on first use (one per item, same order).
  TQZModelComponentSocketCouplerItems* SocketCouplers();
  // The supernode's port that a coupler joins to the inner port (nil: none).
  Ref<IQZModelSocket> CoupledOuterSocket(IQZModelSocket* innerSocket);
  // The next sockets-refreshed step (the end of a load) does not publish the items to the
  // supernode.
  void SkipNextPublication() noexcept { fSkipPublication = true; }
  bool PublicationSkipped() const noexcept { return fSkipPublication.load(); }
  // The user-defined side's items.
  virtual TQZModelSocketItems* SideItems() = 0;
  // Raises the check's message with the component as sender.
  void ValidateSide();
  // Apply: the side's ports from its items' kinds, the component hears their change events,
  // the engine's ports follow, the items go to the supernode, and the component reports its
  // change.
  void ApplySide();
  // Gives the side's items to the supernode, which mirrors them as its own items of that side
  // (the inner input node's outputs become its inputs) and couples them again; force: after a
  // load.
  void PublishSockets(bool force);
  // The inner input node's component publishes the supernode's inputs.
  virtual bool PublishesInputs() const = 0;
  // The inner workflow initialises the component of each of its inner nodes once: the
  // component's Initialize(a) ("The node component already initialized" the second time),
  // then host, the supernode's side, is kept. Answers the component's access reference.
  Ref<IQZModelInnerComponentAccessReference> InitializeInnerSide(IUnknown* a,
                                                                 IQZModelInnerComponentHost* host);
  // The supernode's side. A component not initialised yet (its node came with a load of the
  // inner workflow) has the inner workflow holding its node initialise its inner nodes first;
  // nil outside one.
  Ref<IQZModelInnerComponentHost> Host();
  bool HasHost() const;
  // The component's access reference (of the input or output component's own class).
  virtual Ref<IQZModelInnerComponentAccessReference> InnerAccessReference() = 0;
  // The supernode, through the host (nil: none, or gone).
  TQZModelGenericComponent* Supernode();
  // The inner workflow holding this component's node (nil: none).
  TQZModelGenericWorkFlow* InnerWorkFlow();

  // The supernode side configures one port at a time: socket nil raises "ASocket parameter of
  // <class>.GetSocketConfigureAssist method must be initialized", a second one before the first
  // ended "The external port component has already been configuring". Opening the brackets
  // opens the component's update (unless a user's item edit is being mirrored) and a
  // configuration operation of the port; meanwhile the user's item edits are not mirrored
  // back.
  Ref<IQZOperationBrackets> GetSocketConfigureAssist(IQZModelSocket* ASocket) override;
  // An external configuration is open.
  bool Configuring() const noexcept { return fConfiguration.Configuring(); }

  // IQZGenericSocketItemEditSink: a user's edit of an item of the side (outside an external
  // configuration and outside the mirroring) is a configuration operation of the supernode's
  // port that it mirrors (the one at its index), for the length of the edit.
  void SocketItemEditBegin(TQZModelSocketItem* item) override;
  void SocketItemEditEnd(TQZModelSocketItem* item, bool changed) override;

 protected:
  // Nothing from the vendor: the ports are user-defined.
  void CreateInputSockets(TQZModelInputSocketItems*) override {}
  void CreateOutputSockets(TQZModelOutputSocketItems*) override {}
  void CreateCouplers(TQZModelInputSocketItems*, TQZModelOutputSocketItems*,
                      IQZModelComponentEngine*, TQZModelElementCouplerItems*,
                      IQZModelInputSocketItem*, IQZModelOutputSocketItem*) override {}
  void CreateSocketCouplers(TQZModelInputSocketItems*, TQZModelOutputSocketItems*,
                            TQZModelComponentSocketCouplerItems*, IQZModelInputSocketItem*,
                            IQZModelOutputSocketItem*) override {}
  // The sockets-refreshed step after a load: the component hears the ports of both sides, the
  // engine's ports follow (force), and the items go to the supernode with force unless told
  // to skip once (the inner workflow's load tells it: the supernode's loaded items stand).
  void AfterLoadConfig() override;
  // The engine's ports follow the side's items.
  void SyncEnginePorts(bool force);
  // The inner item's kind for the supernode's port of def vendor guid (nil: none).
  virtual Ref<IUnknown> PairedKind(IQZModelSocket* outerSocket) = 0;
  virtual void SetItemKind(TQZModelSocketItem* item, IUnknown* kind) = 0;
  virtual Ref<IUnknown> ItemKind(TQZModelSocketItem* item) = 0;
  // Couples the supernode's port and the inner item's port in the coupler (the direction is
  // the side's).
  virtual void Couple(IQZModelComponentSocketCoupler* coupler, IQZModelSocket* outer,
                      IQZModelSocket* inner) = 0;
  // The supernode-side end of a coupler.
  virtual Ref<IQZModelSocket> OuterEnd(IQZModelComponentSocketCoupler* coupler) = 0;
  virtual Ref<IQZModelSocket> InnerEnd(IQZModelComponentSocketCoupler* coupler) = 0;
  void DoDispose() override;

 private:
  // IQZInnerConfigurationController
  void BeginComponentUpdate() override { BeginUpdate(); }
  void EndComponentUpdate(bool changed) override { EndUpdate(changed); }
  void BeginItemUpdate(IUnknown* item) override;
  void EndItemUpdate(IUnknown* item, bool cancel) override;
  bool ItemChangeRunning() override { return fItemChange; }
  std::atomic<TQZModelComponentSocketCouplerItems*> fCouplers{nullptr};
  mutable std::mutex fHostLock;
  Ref<IQZModelInnerComponentHost> fHost;  // given once by InitializeInnerSide
  std::atomic<bool> fSkipPublication{false};
  TQZInnerExternalConfiguration fConfiguration{this,
                                               static_cast<IQZInnerConfigurationController*>(this)};
  Ref<IQZOperationBracketsCookie> fConfiguredItemCookie;  // the configured port's operation
  bool fItemChange = false;                               // a user's item edit is mirrored
  int32_t fItemEditDepth = 0;
  Ref<IQZOperationBracketsCookie> fItemChangeCookie;  // on the supernode's mirroring port
  bool fSyncing = false;                              // SyncSockets runs
};

class TQZModelInputComponentAccessReference;
class TQZModelOutputComponentAccessReference;

// The sides of the inner components: the inner input node's outputs mirror the supernode's
// inputs, the inner output node's inputs its outputs.
struct TQZModelInnerInputSide {
  using IComponent = IQZModelInputComponent;
  using TItems = TQZModelGenericOutputSocketItems;
  using TItem = TQZModelGenericOutputSocketItem;
  using IDefVendor = IQZModelOutputSocketDefVendor;
  using ILocator = IQZModelInsideOutputSocketDefMappingVendorsLocator;
  using TEngine = TQZModelInputComponentEngine;
  using IEngine = IQZModelInputComponentEngine;
  using TAccessReference = TQZModelInputComponentAccessReference;
  static constexpr bool kPublishesInputs = true;
};
struct TQZModelInnerOutputSide {
  using IComponent = IQZModelOutputComponent;
  using TItems = TQZModelGenericInputSocketItems;
  using TItem = TQZModelGenericInputSocketItem;
  using IDefVendor = IQZModelInputSocketDefVendor;
  using ILocator = IQZModelInsideInputSocketDefMappingVendorsLocator;
  using TEngine = TQZModelOutputComponentEngine;
  using IEngine = IQZModelOutputComponentEngine;
  using TAccessReference = TQZModelOutputComponentAccessReference;
  static constexpr bool kPublishesInputs = false;
};

// The inner component of one side: its items are the generic ones of the side (their kinds
// the socket definition vendors paired with the supernode's ports), its engine and access
// reference the side's, and a coupler joins the supernode's port (the source on the input
// side) to the inner port.
template <class Side>
class TQZModelInnerSideComponent
    : public TQZImplementsForwarding<TQZModelInnerComponent, TQZForwards<IQZModelComponent>,
                                     typename Side::IComponent> {
  using Inherited = TQZImplementsForwarding<TQZModelInnerComponent, TQZForwards<IQZModelComponent>,
                                            typename Side::IComponent>;

 public:
  explicit TQZModelInnerSideComponent(IQZModelComponentVendor* vendor) : Inherited(vendor) {}
  const TQZTypeInfo* ComponentInterfaceType() const override {
    return TypeInfoOf<typename Side::IComponent>();
  }
  void Apply() override { this->ApplySide(); }
  void Validate() override { this->ValidateSide(); }
  typename Side::TItems* Items();
  TQZModelSocketItems* SideItems() override { return Items(); }
  bool PublishesInputs() const override { return Side::kPublishesInputs; }
  Ref<IQZModelInnerComponentAccessReference> InitializeInner(
      IUnknown* A, IQZModelInnerComponentHost* AHost) override {
    return this->InitializeInnerSide(A, AHost);
  }
  Ref<IQZModelInnerComponentAccessReference> InnerAccessReference() override;

 protected:
  Ref<IQZModelComponentEngine> CreateEngine() override;
  Ref<IUnknown> PairedKind(IQZModelSocket* outerSocket) override;
  void SetItemKind(TQZModelSocketItem* item, IUnknown* kind) override;
  Ref<IUnknown> ItemKind(TQZModelSocketItem* item) override;
  void Couple(IQZModelComponentSocketCoupler* coupler, IQZModelSocket* outer,
              IQZModelSocket* inner) override;
  Ref<IQZModelSocket> OuterEnd(IQZModelComponentSocketCoupler* coupler) override;
  Ref<IQZModelSocket> InnerEnd(IQZModelComponentSocketCoupler* coupler) override;
};

extern template class TQZModelInnerSideComponent<TQZModelInnerInputSide>;
extern template class TQZModelInnerSideComponent<TQZModelInnerOutputSide>;

class TQZModelInputComponent : public TQZModelInnerSideComponent<TQZModelInnerInputSide> {
  QZ_CLASS(TQZModelInputComponent, TQZModelInnerComponent)

 public:
  using TQZModelInnerSideComponent::TQZModelInnerSideComponent;
  Ref<IQZModelInputComponentVendor> GetInputComponentVendor() override {
    return GetComponentVendor().As<IQZModelInputComponentVendor>();
  }
  Ref<IQZModelGenericOutputSocketItems> GetGenericOutputSockets() override;

 protected:
  // The outputs are user-defined. (Their list is the generic one whatever the flags say, so a
  // stored node loads as before.)
  bool GetOutputSocketsCustomizable() override { return true; }
  TQZModelOutputSocketItems* NewOutputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                  bool customizable) override;
};

class TQZModelOutputComponent : public TQZModelInnerSideComponent<TQZModelInnerOutputSide> {
  QZ_CLASS(TQZModelOutputComponent, TQZModelInnerComponent)

 public:
  using TQZModelInnerSideComponent::TQZModelInnerSideComponent;
  Ref<IQZModelOutputComponentVendor> GetOutputComponentVendor() override {
    return GetComponentVendor().As<IQZModelOutputComponentVendor>();
  }
  Ref<IQZModelGenericInputSocketItems> GetGenericInputSockets() override;

 protected:
  // The inputs are user-defined (as the input node's outputs).
  bool GetInputSocketsCustomizable() override { return true; }
  TQZModelInputSocketItems* NewInputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                bool customizable) override;
};

// The access references of the inner components: the supernode side reaches them through
// these; once the component is gone every call answers nil or false or does nothing.
template <class Intf>
class TQZModelInnerComponentAccessReferenceOf
    : public TQZForwarding<
          TImplements<TQZModelComponentAccessReference, Intf>,
          TQZForwardTo<TQZModelComponentAccessReference, IQZModelComponentAccessReference>> {
 public:
  Ref<IQZModelInnerComponent> GetInnerComponent() override {
    return this->TryGetTarget().template As<IQZModelInnerComponent>();
  }
  bool GetConfiguring() override {
    Ref<IUnknown> hold;
    TQZModelInnerComponent* c = Live(hold);
    return c && c->Configuring();
  }
  Ref<IQZModelComponentSocketCouplerItems> GetInnerSocketCouplers() override {
    Ref<IUnknown> hold;
    TQZModelInnerComponent* c = Live(hold);
    return c ? Ref<IQZModelComponentSocketCouplerItems>(
                   static_cast<IQZModelComponentSocketCouplerItems*>(c->SocketCouplers()))
             : nullptr;
  }
  void SkipInnerPublication() override {
    Ref<IUnknown> hold;
    if (TQZModelInnerComponent* c = Live(hold)) c->SkipNextPublication();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<Intf*>(this));
  }

 protected:
  // Mirrors the supernode's items of the mirrored side.
  void Sync(IQZModelSocketItems* items, bool force) {
    Ref<IUnknown> hold;
    if (TQZModelInnerComponent* c = Live(hold))
      c->SyncSockets(dynamic_cast<TQZModelSocketItems*>(items), force);
  }
  // The live component (nil once gone; hold keeps it meanwhile).
  TQZModelInnerComponent* Live(Ref<IUnknown>& hold) {
    TQZObject* object = nullptr;
    return this->TryGetTargetObject(hold, object) ? dynamic_cast<TQZModelInnerComponent*>(object)
                                                  : nullptr;
  }
};

class TQZModelInputComponentAccessReference
    : public TQZModelInnerComponentAccessReferenceOf<IQZModelInputComponentAccessReference> {
  QZ_CLASS(TQZModelInputComponentAccessReference, TQZModelComponentAccessReference)

 public:
  Ref<IQZModelInputComponent> GetInputComponent() override {
    return TryGetTarget().As<IQZModelInputComponent>();
  }
  void SyncInputSockets(IQZModelSocketItems* Items, bool Force) override { Sync(Items, Force); }
};

class TQZModelOutputComponentAccessReference
    : public TQZModelInnerComponentAccessReferenceOf<IQZModelOutputComponentAccessReference> {
  QZ_CLASS(TQZModelOutputComponentAccessReference, TQZModelComponentAccessReference)

 public:
  Ref<IQZModelOutputComponent> GetOutputComponent() override {
    return TryGetTarget().As<IQZModelOutputComponent>();
  }
  void SyncOutputSockets(IQZModelSocketItems* Items, bool Force) override { Sync(Items, Force); }
};

// The supernode's side as its inner components reach it: a weak reference to the supernode's
// component (every call answers nil or does nothing once it is gone).
class TQZModelInnerComponentHost
    : public TImplements<TQZCustomReference, IQZModelInnerComponentHost, IQZReference> {
  QZ_CLASS(TQZModelInnerComponentHost, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZReference*>(this));
  }
  Ref<IQZModelGenericComponent> GetGenericComponent() override;
  Ref<IQZOperationBracketsCookie> BeginSocketOperation(bool Output, int32_t Index) override;
  void MirrorInputSocketItems(IQZModelSocketItems* Items, bool Force) override;
  void MirrorOutputSocketItems(IQZModelSocketItems* Items, bool Force) override;

 private:
  TQZModelGenericComponent* Live(Ref<IUnknown>& hold);
};

// The weak reference to the supernode's component that its engine and inner workflow use: the
// inner locks, the mirroring of the inner nodes' items, and the node holding the supernode
// (its lock, its configure assist, the registration of the inner module's vendors and
// connections with the module holding it). Once the component is gone every call answers nil
// or does nothing.
class TQZModelGenericComponentAccessReference
    : public TQZForwarding<
          TImplements<TQZModelComponentAccessReference, IQZModelGenericComponentAccessReference>,
          TQZForwardTo<TQZModelComponentAccessReference, IQZModelComponentAccessReference>> {
  QZ_CLASS(TQZModelGenericComponentAccessReference, TQZModelComponentAccessReference)

 public:
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelGenericComponentAccessReference*>(this));
  }
  // IQZCustomModelGenericComponentAccessReference
  void LockInnerNodes() override;
  void UnlockInnerNodes() override;
  // IQZModelGenericComponentAccessReference
  Ref<IQZModelGenericComponent> GetGenericComponent() override;
  // The configuring bracket of the node holding the supernode (nil outside a node).
  Ref<IQZOperationBrackets> GetOuterConfigureAssist() override;
  void MirrorInputSocketItems(IQZModelSocketItems* Items, bool Force) override;
  void MirrorOutputSocketItems(IQZModelSocketItems* Items, bool Force) override;
  Ref<IQZModelLockCookie> LockOuterNode(uint8_t Kind) override;
  void UnlockOuterNode(Ref<IQZModelLockCookie>& Cookie) override;
  Ref<IQZCookie> RegisterInnerVendors(IUnknown* Vendors,
                                      IQZNotifyDelegateConnectionPoint* Notifier) override;
  void UnregisterInnerVendors(Ref<IQZCookie>& Cookie) override;
  Ref<IQZCookie> RegisterInnerConnections(IQZNotifyDelegateConnectionPoint* Notifier) override;
  void UnregisterInnerConnections(Ref<IQZCookie>& Cookie) override;

 private:
  TQZModelGenericComponent* Live(Ref<IUnknown>& hold);
  // The node holding the live component: "Context does not contain the object with %s
  // identifier" when its scope has none.
  static TQZModelNode* RequireOuterNode(TQZModelGenericComponent* component);
  // The node's kind keeps its inner module's vendors and connections to itself.
  static bool IsolatesInnerVendors(TQZModelNode* node);
  // The module holding the node (nil: none).
  static TQZModelUnit* OuterModule(TQZModelGenericComponent* component);
};

// ---------------------------------------------------------------------------------------
// The inner workflow.

class TQZModelGenericWorkFlow : public TQZImplements<TQZModelWorkFlow, IQZModelGenericWorkFlow>,
                                private IQZInnerLockOuter {
  QZ_CLASS(TQZModelGenericWorkFlow, TQZModelWorkFlow)

 public:
  // supernode: the component whose engine owns the workflow (uncounted; outlives it).
  explicit TQZModelGenericWorkFlow(TQZModelGenericComponent* supernode = nullptr);

  // The inner nodes, made on first use (the vendors come from the scope's component vendors
  // locator by the kinds' GUIDs; a failed lookup raises and makes nothing).
  TQZModelNode* InputNode();
  TQZModelNode* OutputNode();
  TQZModelNode* InputNodeIfAny() const noexcept { return fInputNode.load(); }
  TQZModelGenericComponent* Supernode() const noexcept { return fSupernode; }
  TQZModelNode* OutputNodeIfAny() const noexcept { return fOutputNode.load(); }
  // The components of the inner nodes (made on first use), each initialised once with the
  // supernode's host; nil for a node without an inner component.
  TQZModelInnerComponent* InputComponent();
  TQZModelInnerComponent* OutputComponent();
  TQZInnerLockState& LockState() noexcept { return fLockState; }
  // A load of the workflow runs: the inner components that load with it do not publish their
  // items to the supernode (its own loaded items stand).
  bool Loading() const noexcept { return fLoadDepth.load() > 0; }
  // The inner nodes first tell their components to skip their next publication; a load that
  // replaces the service nodes leaves the nodes of the stored form as the inner nodes.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // The variables node, made first or later, stays the first service node.
  TQZModelNode* EnsureVariablesNode() override;
  // IQZModelGenericWorkFlow
  Ref<IQZModelNode> get_InputNode() override {
    return Ref<IQZModelNode>(static_cast<IQZModelNode*>(InputNode()));
  }
  Ref<IQZModelNode> get_OutputNode() override {
    return Ref<IQZModelNode>(static_cast<IQZModelNode*>(OutputNode()));
  }
  // The engine's operation on the inner nodes (the supernode is being configured from
  // outside): the configuring bracket of the inner input node and then of the inner output
  // node opens as the engine's, so neither puts the supernode's node into configuration
  // again; under the external lock flag. Nothing while an inner node is configured from
  // inside (the operation came from there). A node without a working component raises the
  // node's error and nothing stays open.
  void BeginEngineOperation();
  // Closes the engine's brackets (cancel as the supernode's); nothing while an inner node is
  // configured from inside.
  void EndEngineOperation(bool cancel);
  // An inner node is being configured from inside.
  bool OperationFromInside() const noexcept {
    return fInputOperation.FromInside.load() || fOutputOperation.FromInside.load();
  }

 protected:
  // An inner node's configuring bracket opened from inside puts the supernode's node into
  // configuration too (its configure assist, under the lock period's context after the owner
  // check), and its end ends that; brackets the engine opened leave the node alone.
  void NodeConfigureBegun(TQZModelNode* node) override;
  void NodeConfigureEnding(TQZModelNode* node, bool cancel) override;
  void NodesLocking(const std::vector<TQZModelNode*>& nodes, int32_t kind) override;
  void NodesUnlocked(IUnknown* cookie) override;
  // The inner input node about to run from inside while the supernode's inputs are not all
  // active: the outer workflow first activates what feeds the supernode ("External data").
  void NodeActivating(TQZModelNode* node, TQZProcessingMode mode) override;
  // The inner output node deactivated from inside (not by the supernode's own work): the
  // supernode's node follows when one of its outputs is active.
  void NodeDeactivated(TQZModelNode* node) override;
  void DoDispose() override;

 private:
  // The supernode's node and the outer workflow (nil when the supernode is in none).
  TQZModelNode* OuterNode(TQZModelWorkFlow*& outerFlow) const;
  TQZModelNode* EnsureInnerNode(std::atomic<TQZModelNode*>& slot, const TGUID& kind,
                                std::string_view name);
  // The execution-order ports of an inner node (its service port options): the inner input
  // node has only the outgoing one, the inner output node only the incoming one.
  static TQZServicePortOptions ExecutionOrderSides(bool input) noexcept;
  // Gives a node those ports, deleting one it has but must not have.
  static void FitExecutionOrderPorts(TQZModelNode* node, bool input);
  // The service nodes in their order: the variables node, the inner input node, the inner
  // output node (those that exist), whichever was made first.
  void OrderServiceNodes();
  // The node's inner component, initialised with the host unless it was (not while a load
  // runs: the node found may still be replaced).
  TQZModelInnerComponent* InitializeInnerNode(TQZModelNode* node);
  // IQZInnerLockOuter: the supernode's node in the outer workflow.
  void LockOuterNode(uint8_t kind, Ref<IUnknown>& cookie) override;
  void UnlockOuterNode(IUnknown* cookie) override;

  // The configuration state of one inner node: idle, in an operation the engine opened
  // (FromEngine while its bracket opens and closes), or in one opened from inside (FromInside,
  // with the supernode's node in configuration through OuterCookie). Brackets run on the
  // configuring thread.
  struct TInnerOperation {
    std::atomic<bool> FromEngine{false};
    std::atomic<bool> FromInside{false};
    Ref<IQZOperationBrackets> OuterAssist;
    Ref<IQZOperationBracketsCookie> OuterCookie;
    Ref<IQZOperationBracketsExCookie> EngineCookie;
  };
  TInnerOperation* OperationOf(TQZModelNode* node) noexcept;

  TQZModelGenericComponent* fSupernode;
  TInnerOperation fInputOperation, fOutputOperation;
  std::atomic<TQZModelNode*> fInputNode{nullptr};
  std::atomic<TQZModelNode*> fOutputNode{nullptr};
  std::mutex fNodesLock;  // making the inner nodes
  std::mutex fInitLock;   // initialising their components
  std::atomic<int32_t> fLoadDepth{0};
  TQZInnerLockState fLockState;
};

// The inner module: an ordinary module whose workflow is the inner workflow.
class TQZModelGenericUnit : public TQZImplementsForwarding<TQZModelUnit, TQZForwards<IQZModelUnit>,
                                                           IQZModelGenericModelUnit> {
  QZ_CLASS(TQZModelGenericUnit, TQZModelUnit)

 public:
  explicit TQZModelGenericUnit(TQZModelGenericComponent* supernode) noexcept
      : fSupernode(supernode) {}
  // The vendor filter: a vendor that would nest the supernode in itself is refused (one
  // derived from the supernode, directly, through the vendors it derives from, or through
  // the supernodes that enclose the vendor's module).
  bool AcceptVendor(IQZModelComponentVendor* vendor) override;
  TQZModelGenericWorkFlow* InnerWorkFlow() const noexcept {
    return static_cast<TQZModelGenericWorkFlow*>(WorkFlow());
  }
  // IQZModelGenericModelUnit, and IQZModelUnit as the module answers it.
  Ref<IQZModelGenericWorkFlow> GetGenericWorkFlow() override {
    return Ref<IQZModelGenericWorkFlow>(static_cast<IQZModelGenericWorkFlow*>(InnerWorkFlow()));
  }

 protected:
  TQZModelWorkFlow* NewWorkFlow() override { return New<TQZModelGenericWorkFlow>(fSupernode); }
  // The owner's part of the look-ups and the available-items trees is the module holding the
  // supernode, asked as from inside the supernode (its FindPublicNodeFrom,
  // AddSupernodePublicNodes and AddSupernodePublicVendors); for the vendors this module's
  // AcceptVendor joins the caller's filter. Nothing without such a module.
  TQZModelNode* FindOwnerNode(const TGUID& globalNodeID, bool anyVisibility) override;
  void AddOwnerPublicNodes(IQZModelItemTreeBuilder* tree, TQZModelWorkFlowKinds kinds,
                           const std::vector<TGUID>& excludeGroups,
                           TQZModelItemTreeOptions options) override;
  void AddOwnerPublicVendors(IQZModelItemTreeBuilder* tree, const std::vector<TGUID>& excludeGroups,
                             IQZModelComponentVendorAcceptDelegate* accept,
                             TQZModelItemTreeOptions options) override;

 private:
  // The vendor of node and of each supernode node that encloses it, while accepted.
  bool AcceptOwnerChain(IQZModelNode* node, int depth);
  bool AcceptVendorAt(IQZModelComponentVendor* vendor, int depth);
  // The module holding the supernode, as its public-nodes helper (nil: none).
  Ref<IQZModelUnitPublicNodesHelper> OwnerModule();
  TQZModelGenericComponent* fSupernode;
};

// ---------------------------------------------------------------------------------------
// The supernode engine and component.

class TQZModelGenericComponentEngine
    : public TQZImplementsForwarding<TQZModelBaseComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZModelGenericComponentEngine, IQZModelComponentState> {
  QZ_CLASS(TQZModelGenericComponentEngine, TQZModelBaseComponentEngine)
  QZ_PUBLISHED(TQZModelGenericComponentEngine)

 public:
  explicit TQZModelGenericComponentEngine(TQZModelGenericComponent* component) noexcept
      : fComponent(component) {}
  // The base's port sync, then the inner module's vendors and connections are registered
  // with the module around the supernode (replacing the earlier registrations).
  void SyncPorts() override;
  // IQZModelGenericComponentEngine
  Ref<IQZModelGenericModelUnit> get_Model() override {
    return Ref<IQZModelGenericModelUnit>(static_cast<IQZModelGenericModelUnit*>(Unit()));
  }

  // IQZModelComponentState: resolved when every inner node that answers it is (as of the last
  // load, settled again at its end).
  bool IsOutputsSynchronized() override { return true; }
  bool IsReady() override { return fInnerNodesResolved.load(); }
  // Asks the inner nodes again (a node answers IQZModelComponentState itself or through its
  // component); the first unresolved one stops the walk.
  bool UpdateResolved();

  // The inner module and its workflow, made on first use in the engine's scope.
  TQZModelGenericUnit* Unit();
  TQZModelGenericWorkFlow* WorkFlow() { return Unit()->InnerWorkFlow(); }
  TQZModelGenericWorkFlow* WorkFlowIfAny() const noexcept {
    TQZModelGenericUnit* unit = fUnit.load();
    return unit ? unit->InnerWorkFlow() : nullptr;
  }
  // "ModelUnit": the whole inner module, written by the module itself (under the external
  // lock flag: the engine's own work).
  void LoadModelUnit(IQZConfigReaderElement* parent);
  void SaveModelUnit(IQZConfigWriterElement* parent);
  // One generic engine port per port item of each side, in item order.
  void SyncEnginePorts(IQZModelSocketItems* inputs, IQZModelSocketItems* outputs);
  // A change inside the inner module (its nodes, visualisers, vendors or connections) is the
  // supernode's change: the engine's change notification runs (the supernode's outputs are
  // invalidated, its component reports the change). While it is delivered, a deactivation of
  // the supernode leaves the inner nodes alone: the change came from there.
  void InnerModuleChanged();
  bool InnerChangeDelivering() const noexcept { return fChangeDepth.load() != 0; }
  // The inner module's own vendors join the vendor look-ups of the module around the
  // supernode (the module the supernode's scope answers), and a vendor or connection change
  // inside is that module's vendor or connection change. Nothing without such a module.
  void RegisterInnerItems();
  // Withdraws both registrations (the engine's disposal does it too).
  void UnregisterInnerItems() noexcept;
  // The supernode's node went inactive while keeping its inputs: the inner input node is
  // deactivated with everything behind it, as Deactivate does (and, as there, not while a
  // change from inside is delivered).
  void ReleaseInnerNodes();

 protected:
  // Activates the inner output node in this thread, on the outer workflow's pool, with this
  // run's process as the inner run's.
  void Execute() override;
  // The results go, and the inner input node is deactivated with everything behind it.
  void Deactivate() override;
  // The engine's operation bracket (the supernode's configuration) opens and closes the
  // inner nodes' (the inner workflow's BeginEngineOperation / EndEngineOperation).
  void BeginChange(bool first) override;
  void EndChange(bool cancel) override;
  void DoDispose() override;
  // The inner module answers the public-nodes and public-vendors helpers for the engine.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  struct TSide {
    std::vector<TQZObject*> Ports;  // owned, in item order
  };
  // The inner input node and everything behind it (nothing when it is not active).
  void DeactivateInnerNodes(TQZModelGenericWorkFlow* flow);
  void SyncSide(IQZModelSocketItems* items, TQZModelEnginePortItems* portItems, TSide& side,
                bool inputs);

  TQZModelGenericComponent* fComponent;  // uncounted: the component owns the engine
  std::atomic<TQZModelGenericUnit*> fUnit{nullptr};
  std::mutex fUnitLock;
  TSide fInputs, fOutputs;
  std::atomic<int32_t> fChangeDepth{0};  // nesting of changes delivered from inside
  std::atomic<bool> fInnerNodesResolved{true};
  std::atomic<bool> fDisposing{false};
  void InnerVendorsChanged();
  void InnerConnectionsChanged();
  // Fired on the inner module's vendor and connection changes; the registrations listen.
  TQZNotifyDelegateConnectionPoint* fInnerVendorsPoint = nullptr;
  TQZNotifyDelegateConnectionPoint* fInnerConnectionsPoint = nullptr;
  std::mutex fRegistrationLock;
  Ref<IQZCookie> fInnerVendorsCookie, fInnerConnectionsCookie;
};

// The kind's own interface comes last: the implemented interface the bindings and the
// inspector see.
class TQZModelGenericComponent
    : public TQZImplementsForwarding<TQZBaseModelComponent, TQZForwards<IQZModelComponent>,
                                     IQZModelComponentState, IQZModelInnerWorkFlowContainer,
                                     IQZModelGenericComponent>,
      public IQZGenericSocketItemEditSink,
      public IQZNodeOutputsReleasedSink {
  QZ_CLASS(TQZModelGenericComponent, TQZBaseModelComponent)

 public:
  explicit TQZModelGenericComponent(IQZModelComponentVendor* vendor) : TQZForward(vendor) {}
  const TQZTypeInfo* ComponentInterfaceType() const override {
    return TypeInfoOf<IQZModelGenericComponent>();
  }

  // IQZModelGenericComponent
  Ref<IQZModelGenericInputSocketItems> GetGenericInputSockets() override;
  Ref<IQZModelGenericOutputSocketItems> GetGenericOutputSockets() override;
  Ref<IQZModelGenericComponentVendor> GetGenericComponentVendor() override {
    return GetComponentVendor().As<IQZModelGenericComponentVendor>();
  }
  // IQZModelComponentState: the engine's answers (true without an engine).
  bool IsOutputsSynchronized() override;
  bool IsReady() override;
  // Gives every item the port of its kind, the engine its ports, and mirrors the items into
  // the inner nodes.
  void Apply() override;
  // "The following input types are not specified: ..." and the rest of the check
  // (GenericPortsCheckMessage), with the component as sender.
  void Validate() override;

  TQZModelGenericInputSocketItems* Inputs();
  TQZModelGenericOutputSocketItems* Outputs();
  TQZModelGenericComponentEngine* Engine();
  // The engine when made (never makes it: usable while it is being made).
  TQZModelGenericComponentEngine* EngineIfAny() const noexcept { return fEngine.load(); }
  // The inner workflow (made with the engine).
  TQZModelGenericWorkFlow* InnerWorkFlow();
  // IQZModelInnerWorkFlowContainer: the inner workflow.
  Ref<IQZModelWorkFlow> GetInnerWorkFlow() override;
  // The node holding the supernode in the outer workflow (nil: none).
  TQZModelNode* OuterNode();
  // The component's weak reference as its engine and inner workflow hold it.
  Ref<IQZModelGenericComponentAccessReference> GenericAccessReference();
  // Forbids inner locks while the supernode's configuration is replaced ("Supernode contains
  // locked nodes" while inner nodes are locked); an inner lock meanwhile raises "Internal
  // Supernode nodes locked".
  void LockInnerNodes() { InnerWorkFlow()->LockState().LockInnerNodes(); }
  void UnlockInnerNodes() { InnerWorkFlow()->LockState().UnlockInnerNodes(); }
  // The items an inner component published: the supernode's items of that side follow them in
  // order. An item whose port is coupled to the inner port keeps its place (GUID and name
  // follow); otherwise, for an inner port without kind or with force (after the inner node's
  // load), the item of that GUID is kept when it has the kind paired outside with the inner
  // port's (no port on either side counts as a match); else a new item of that GUID takes the
  // paired kind. Then the items get their ports and the inner side is coupled again.
  // from: the inner component's items; inputs: they are the inner input node's.
  void MirrorFromInner(TQZModelSocketItems* from, bool inputs, bool force);

  // IQZGenericSocketItemEditSink: a user's edit of one of the supernode's items is, for the
  // length of the edit and under the external lock flag, the external configuration of the
  // inner port that mirrors it (the inner input node's output at the item's index for an
  // input, the inner output node's input for an output): meanwhile the inner side does not
  // publish its edits back, and a second configuration of an inner port raises "The external
  // port component has already been configuring". Nothing for an item not mirrored yet.
  void SocketItemEditBegin(TQZModelSocketItem* item) override;
  void SocketItemEditEnd(TQZModelSocketItem* item, bool changed) override;
  // IQZNodeOutputsReleasedSink: the supernode's node deactivated from outside with its inputs
  // kept: its inner nodes go inactive too (the engine's ReleaseInnerNodes).
  void NodeOutputsReleased() override;

 protected:
  TQZModelInputSocketItems* NewInputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                bool customizable) override;
  TQZModelOutputSocketItems* NewOutputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                  bool customizable) override;
  Ref<IQZModelComponentEngine> CreateEngine() override;
  void CreateInputSockets(TQZModelInputSocketItems*) override {}
  void CreateOutputSockets(TQZModelOutputSocketItems*) override {}
  void CreateCouplers(TQZModelInputSocketItems*, TQZModelOutputSocketItems*,
                      IQZModelComponentEngine*, TQZModelElementCouplerItems*,
                      IQZModelInputSocketItem*, IQZModelOutputSocketItem*) override {}
  void CreateSocketCouplers(TQZModelInputSocketItems*, TQZModelOutputSocketItems*,
                            TQZModelComponentSocketCouplerItems*, IQZModelInputSocketItem*,
                            IQZModelOutputSocketItem*) override {}
  // A side with no ports is stored without its element: loading such a form takes away the
  // ports the side has now, as a stored form with fewer ports does.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // After a load: the engine's ports, and the inner nodes' items mirrored again (with force),
  // once the whole configuration is loaded.
  void AfterLoadConfig() override;
  // The engine (so the inner module) answers the public-nodes and public-vendors helpers for
  // the supernode: the module holding it lists and finds the nodes and vendors inside.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  void PropagatePortsToInnerNodes(bool force);
  std::atomic<TQZModelGenericComponentEngine*> fEngine{nullptr};  // not owning
  // The sides the form being loaded stores no element for.
  bool fLoadEmptyInputs = false;
  bool fLoadEmptyOutputs = false;
  // The open edit of one item (edits on the thread that makes them; nested ones only count).
  int32_t fSocketEditDepth = 0;
  std::unique_ptr<TQZExternalLockFlagGuard> fSocketEditFlag;
  Ref<IQZOperationBrackets> fSocketEditAssist;
  Ref<IQZOperationBracketsCookie> fSocketEditCookie;
};

// ---------------------------------------------------------------------------------------
// Node kinds.

inline constexpr std::string_view kSupernodeCaption = "Supernode";
inline constexpr std::string_view kInputNodeCaption = "Input Node";
inline constexpr std::string_view kOutputNodeCaption = "Output Node";

// "Supernode": the flow-control group; needs its links backed up.
class TQZModelGenericComponentVendor
    : public TQZForwarding<
          TQZImplements<TQZModelComponentVendorOf<TQZGroupedLabeledModelComponentVendor,
                                                  IQZModelGenericComponentVendor>,
                        IQZModelComponentLinksMetadata, IQZModelGenericComponentFactory>,
          TQZForwardTo<TQZModelComponentVendor, IQZModelComponentFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZModelGenericComponentVendor, TQZGroupedLabeledModelComponentVendor)

 public:
  Ref<IQZModelGenericComponentFactory> GetGenericComponentFactory() override {
    return Ref<IQZModelGenericComponentFactory>(
        static_cast<IQZModelGenericComponentFactory*>(this));
  }
  Ref<IQZModelGenericComponent> CreateGenericComponent() override {
    return CreateInstanceOf<IQZModelGenericComponent>();
  }
  bool get_NeedLinksBackup() override { return true; }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelGenericComponentFactory*>(this));
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelGenericComponent>();
  }
  std::string GetCaption() override { return std::string(kSupernodeCaption); }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // No fixed definitions.
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override { return nullptr; }
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override { return nullptr; }
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override { return nullptr; }
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override { return nullptr; }

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// "Input Node" / "Output Node": sealed service kinds, each its own original.
template <Interface VendorIntf, Interface FactoryIntf, Interface ComponentIntf, class Component>
class TQZModelInnerComponentVendorOf
    : public TQZForwarding<
          TQZImplements<TQZModelComponentVendorOf<TQZServiceModelComponentVendor, VendorIntf>,
                        IQZModelComponentVendorMetadata, FactoryIntf>,
          TQZForwardTo<TQZModelComponentVendor, IQZModelComponentFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
 public:
  TGUID get_OriginalVendorGuid() override { return VendorIntf::IID; }
  bool get_IsDerivedVendor() override { return false; }
  bool get_IsSealedVendor() override { return true; }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<FactoryIntf*>(this));
  }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<ComponentIntf>(); }
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override { return nullptr; }
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override { return nullptr; }
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override { return nullptr; }
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override { return nullptr; }

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID& /*iid*/) override {
    Ref<Component> component =
        Make<Component>(static_cast<IQZModelComponentVendor*>(static_cast<VendorIntf*>(this)));
    return Ref<IUnknown>(static_cast<ComponentIntf*>(component.get()));
  }
};

class TQZModelInputComponentVendor
    : public TQZModelInnerComponentVendorOf<IQZModelInputComponentVendor,
                                            IQZModelInputComponentFactory, IQZModelInputComponent,
                                            TQZModelInputComponent> {
  QZ_CLASS(TQZModelInputComponentVendor, TQZServiceModelComponentVendor)

 public:
  Ref<IQZModelInputComponentFactory> GetInputComponentFactory() override {
    return Ref<IQZModelInputComponentFactory>(static_cast<IQZModelInputComponentFactory*>(this));
  }
  Ref<IQZModelInputComponent> CreateInputComponent() override {
    return CreateInstanceOf<IQZModelInputComponent>();
  }
  std::string GetCaption() override { return std::string(kInputNodeCaption); }
};

class TQZModelOutputComponentVendor
    : public TQZModelInnerComponentVendorOf<IQZModelOutputComponentVendor,
                                            IQZModelOutputComponentFactory, IQZModelOutputComponent,
                                            TQZModelOutputComponent> {
  QZ_CLASS(TQZModelOutputComponentVendor, TQZServiceModelComponentVendor)

 public:
  Ref<IQZModelOutputComponentFactory> GetOutputComponentFactory() override {
    return Ref<IQZModelOutputComponentFactory>(static_cast<IQZModelOutputComponentFactory*>(this));
  }
  Ref<IQZModelOutputComponent> CreateOutputComponent() override {
    return CreateInstanceOf<IQZModelOutputComponent>();
  }
  std::string GetCaption() override { return std::string(kOutputNodeCaption); }
};

// The node holding the supernode whose component scope's chain holds first (the supernode
// whose inner workflow scope lies in); nil when there is none.
TQZModelNode* EnclosingSupernodeNode(TQZInterfacesScope* scope);
// The inner module of a supernode component's engine (a derived supernode's through its inner
// supernode); nil for any other component.
TQZModelUnit* SupernodeInnerModule(IQZModelComponent* component);

// Module initialisation: the three kinds in the component vendors list.
void RegisterSupernodeKinds();
void FinalizeSupernodeKinds() noexcept;

}  // namespace qz
