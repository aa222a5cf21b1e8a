/*
 * Exercises the links and ports of the model layer on a small graph workflow, with hand-made
 * sockets at both ends. A test puts an object into the output socket, joins two nodes by a link
 * and reads what reached the input socket, so the path from source port through link to target
 * port is checked by pointer identity. The node and workflow subclasses replace the factory
 * methods, which makes the graph build model ports and links. The fixture owns the workflow; the
 * sockets belong to the tests and can still be read once the workflow is gone.
 */
#include "model/workflow/node_links.h"

#include <gtest/gtest.h>

#include "config/load_config_context.h"
#include "core/base/types.h"
#include "core/errors/except_utils.h"
#include "core/registry/scopes.h"
#include "model/testing/coupler_ports.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

// An output socket that publishes what a test gives it.
class TPublishingOutputSocket : public TQZModelOutputSocket {
  QZ_CLASS(TPublishingOutputSocket, TQZModelOutputSocket)

 public:
  TPublishingOutputSocket() noexcept : TQZModelOutputSocket(nullptr) {}
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelOutputSocket>(); }
  // Published is read anew on each call, so a test may set it before or after binding the socket.
  // TQZModelNodeOutputPort::get_Output passes this result on unchanged.
  Ref<IUnknown> get_Output() override { return Published; }
  Ref<IUnknown> Published;

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

// An input socket that refuses one object (as a socket refuses data of another interface).
class TRefusingInputSocket : public TQZModelInputSocket {
  QZ_CLASS(TRefusingInputSocket, TQZModelInputSocket)

 public:
  TRefusingInputSocket() noexcept : TQZModelInputSocket(nullptr) {}
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }
  // Compared by identity, not by type or content. While it is unset the socket accepts every
  // input.
  Ref<IUnknown> Refused;
  Ref<IUnknown> Input;

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void SetInputInternal(IUnknown* AInput) override {
    // The test for nil comes first because Refused is nil by default: without it, clearing the
    // input would compare nil with nil and raise. The raise precedes the assignment, so a refused
    // object leaves Input as it was.
    if (AInput && AInput == Refused.get()) CreateError("the socket refuses this input")->Raise();
    Input = Ref<IUnknown>(AInput);
  }
};

// A graph node with model ports; a graph workflow with such nodes and model links.
class TPortsNode : public TQZWorkFlowNode {
  QZ_CLASS(TPortsNode, TQZWorkFlowNode)

 public:
  // The downcast holds because NewInputPorts below makes exactly this collection class; change the
  // two together. The same goes for Outputs and NewOutputPorts.
  TQZModelNodeInputPorts* Inputs() const {
    return static_cast<TQZModelNodeInputPorts*>(InputPortsObject());
  }
  TQZModelNodeOutputPorts* Outputs() const {
    return static_cast<TQZModelNodeOutputPorts*>(OutputPortsObject());
  }

 protected:
  TQZWorkFlowInputPorts* NewInputPorts() override { return New<TQZModelNodeInputPorts>(this); }
  TQZWorkFlowOutputPorts* NewOutputPorts() override { return New<TQZModelNodeOutputPorts>(this); }
};

// Supplies the item classes the fixture's casts depend on: nodes made by AddNode are TPortsNode,
// and links made by AddLink are TQZModelNodeLink, the default item class of TQZModelNodeLinks.
class TPortsWorkFlow : public TQZWorkFlow {
  QZ_CLASS(TPortsWorkFlow, TQZWorkFlow)

 public:
  using TQZWorkFlow::TQZWorkFlow;

 protected:
  TQZWorkFlowNodes* NewNodes() override {
    return New<TQZWorkFlowNodes>(this, ItemClassOf<TPortsNode>());
  }
  TQZWorkFlowLinks* NewLinks() override { return New<TQZModelNodeLinks>(this); }
};

// The graph's entries of model objects (which answer them through more than one base).
IQZWorkFlowLink* WL(TQZWorkFlowLink* link) { return link; }
// Going through the graph class first settles which base gives the interface pointer, so that
// pointers compared in the tests refer to the same subobject. The multi-input port needs this, as
// it adds further port interfaces.
IQZWorkFlowInputPort* WI(TQZWorkFlowInputPort* port) { return port; }

class NodeLinks : public ::testing::Test {
 protected:
  void SetUp() override { fFlow = NewOwned<TPortsWorkFlow>(); }
  void TearDown() override { fFlow.reset(); }
  // Each node starts with one input port "In" and one output port "Out", both at index 0, where
  // the helpers In and Out look for them. Ports that a test adds later come after these.
  TPortsNode* AddNode(std::string_view name) {
    auto* node = static_cast<TPortsNode*>(fFlow->NodesObject()->AddNode());
    node->SetName(name);
    // AddPort stores the GUID it is given, so the one the name yields is computed here. A port
    // recreated under that name then gets the same GUID, which restoring a link depends on.
    node->Inputs()->AddPort(NameGuid("In", {coIdentifiers}, kNodeInputPortNamespace), "In");
    node->Outputs()->AddPort(NameGuid("Out", {coIdentifiers}, kNodeOutputPortNamespace), "Out");
    return node;
  }
  static TQZModelNodeInputPort* In(TPortsNode* node) { return node->Inputs()->ModelPortAt(0); }
  static TQZModelNodeOutputPort* Out(TPortsNode* node) { return node->Outputs()->ModelPortAt(0); }
  TQZModelNodeLink* NewLink() {
    return static_cast<TQZModelNodeLink*>(fFlow->LinksObject()->AddLink());
  }
  // The source is set first, so the target's socket receives the output as soon as the target port
  // is set. Both changes are checked ones and raise when a side is refused.
  TQZModelNodeLink* Link(IQZWorkFlowOutputPort* from, IQZWorkFlowInputPort* to) {
    TQZModelNodeLink* link = NewLink();
    link->SetSourcePort(from);
    link->SetTargetPort(to);
    return link;
  }

  Owned<TQZWorkFlow> fFlow;
};

TEST_F(NodeLinks, PortGuidsFollowTheFoldedNameInTheirKindsNamespace) {
  TPortsNode* node = AddNode("A");
  const TGUID expected = Guid("{9EB9101C-D89E-3584-921F-83FC267D5994}");
  TQZModelNodeInputPort* data = node->Inputs()->AddPort(TGUID{}, "Tmp");
  // The port was added with an empty GUID; giving it a name is what derives the expected one.
  data->SetName("Data");
  EXPECT_EQ(data->Guid(), expected);
  data->SetName("DATA");
  EXPECT_EQ(data->Guid(), expected);
  // Puts the spelling back to "Data" after "DATA". The GUID is the same for both, but the name
  // keeps its case, and the checks on Name() below rely on that.
  TQZModelNodeInputPorts::SetPortIdentity(data, "Data", false);
  EXPECT_EQ(data->Guid(), expected);
  EXPECT_EQ(data->Name(), "Data");

  // Another kind or a service port of the same name: another GUID.
  TQZModelNodeOutputPort* out = node->Outputs()->AddPort(TGUID{}, "Tmp");
  TQZModelNodeOutputPorts::SetPortIdentity(out, "Data", false);
  TQZModelNodeInputPort* service = node->Inputs()->AddPort(TGUID{}, "Tmp2");
  // This port now shares both the collection and the name "Data" with the first one; only the
  // service namespace keeps their GUIDs apart.
  TQZModelNodeInputPorts::SetPortIdentity(service, "Data", true);
  EXPECT_NE(out->Guid(), expected);
  EXPECT_NE(service->Guid(), expected);
  EXPECT_NE(service->Guid(), out->Guid());

  // Names must be identifiers; a refused name leaves name and GUID.
  try {
    data->SetName("1st");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "\"1st\" is not a valid identifier");
  }
  EXPECT_EQ(data->Name(), "Data");
  EXPECT_EQ(data->Guid(), expected);
}

// A link's scope is its own, made once, below its workflow's: what the workflow's scope holds
// is found through it, what the link's scope holds is not found through the workflow's.
TEST_F(NodeLinks, ALinkHasItsOwnScopeBelowItsWorkflows) {
  TQZModelNodeLink* link = Link(Out(AddNode("A")), In(AddNode("B")));
  Ref<IQZInterfacesScope> scope = link->get_Scope();
  ASSERT_TRUE(scope);
  // A second call must answer the same scope, not a new one, or objects added through one call
  // would be lost to the next.
  EXPECT_TRUE(SameInstance(link->get_Scope().get(), scope.get()));
  TQZInterfacesScope* flowScope = fFlow->GetScope();
  ASSERT_TRUE(flowScope);
  EXPECT_TRUE(SameInstance(scope->get_Parent().get(), flowScope->AsScope()));
  Ref<IQZInterfacesScopeContainer> container(static_cast<IQZInterfacesScopeContainer*>(link));
  EXPECT_TRUE(SameInstance(container->get_Scope().get(), scope.get()));

  auto inFlow = Make<TPublishingOutputSocket>();
  auto inLink = Make<TRefusingInputSocket>();
  flowScope->Add(static_cast<IQZModelOutputSocket*>(inFlow.get()));
  // One socket goes into each scope, and they have different interfaces, so each search below can
  // be satisfied by one of the two scopes only.
  link->Scope()->Add(static_cast<IQZModelInputSocket*>(inLink.get()));
  Ref<IQZModelOutputSocket> output;
  Ref<IQZModelInputSocket> input;
  EXPECT_TRUE(ScopeFindObject(link->Scope(), output));
  EXPECT_TRUE(SameInstance(output.get(), static_cast<IQZModelOutputSocket*>(inFlow.get())));
  EXPECT_TRUE(ScopeFindObject(link->Scope(), input));
  // Lookup climbs from the link to the workflow and never descends, so an object registered for
  // one link stays invisible to the rest of the workflow.
  EXPECT_FALSE(ScopeFindObject(flowScope, input));
  // The workflow lives until TearDown, longer than the local reference to this socket, so the
  // entry is taken out before the test ends.
  flowScope->Remove(static_cast<IQZModelOutputSocket*>(inFlow.get()));
}

TEST_F(NodeLinks, AStoredLinkFindsAPortMadeAgainUnderTheSameName) {
  TPortsNode* a = AddNode("A");
  TPortsNode* b = AddNode("B");
  TQZModelNodeLink* link = Link(Out(a), In(b));
  // Deleting the port clears the link's target but not the link itself, which still remembers the
  // port's identity for the restore below.
  b->Inputs()->Delete(0);
  EXPECT_EQ(link->TargetPort(), nullptr);
  TQZModelNodeInputPort* again = b->Inputs()->AddPort(TGUID{}, "Tmp");
  // "IN" differs from the original "In" in case alone, so folding gives the same GUID and the link
  // can find the new port.
  TQZModelNodeInputPorts::SetPortIdentity(again, "IN", false);
  fFlow->RestoreNodeLinks(b, TQZPortTypes{ptInput});
  EXPECT_EQ(link->TargetPort().get(), static_cast<IQZWorkFlowInputPort*>(again));
  // Both directions are checked: the link names the port, and the port holds the link.
  EXPECT_EQ(again->get_InputLink().get(), WL(link));
}

TEST_F(NodeLinks, AnInputPortHandsItsSourcesOutputToItsSocket) {
  TPortsNode* a = AddNode("A");
  TPortsNode* b = AddNode("B");
  auto source = Make<TPublishingOutputSocket>();
  auto target = Make<testing::TPlugInputSocket>();
  source->Published = Make<TQZInterfacedObject>();
  Out(a)->AttachSocket(source.get(), nullptr);
  In(b)->AttachSocket(target.get(), nullptr);

  TQZModelNodeLink* link = NewLink();
  // The target goes first here, the reverse of the Link helper. With no source yet the socket gets
  // nil, and the later source change has to trigger the refresh by itself.
  link->SetTargetPort(In(b));
  EXPECT_EQ(target->Input, nullptr);
  link->SetSourcePort(Out(a));  // the target refreshes its input after a source change
  EXPECT_EQ(target->Input, source->Published);
  EXPECT_EQ(link->get_Behaviors(), (TQZModelNodeLinkBehaviors{lbAutoDelete, lbActivatable}));

  link->SetSourcePort(nullptr);
  EXPECT_EQ(target->Input, nullptr);
  link->SetSourcePort(Out(a));
  // The source is still attached at this point, so the nil comes from the port losing its link,
  // not from a link without a source.
  link->SetTargetPort(nullptr);
  EXPECT_EQ(target->Input, nullptr);

  // While the workflow is being destroyed the socket keeps what it had.
  link->SetTargetPort(In(b));
  EXPECT_EQ(target->Input, source->Published);
  // The socket outlives the workflow through the test's own reference, so its input can still be
  // read afterwards.
  fFlow.reset();
  EXPECT_EQ(target->Input, source->Published);
}

// A link whose source the target's socket refuses is not attached to the target port: the port
// stays free, and a link from another source is taken (not refused as a second link).
TEST_F(NodeLinks, AnInputPortThatRefusesASourceStaysFreeForAnother) {
  TPortsNode* a = AddNode("A");
  TPortsNode* b = AddNode("B");
  TPortsNode* c = AddNode("C");
  auto wrong = Make<TPublishingOutputSocket>();
  auto right = Make<TPublishingOutputSocket>();
  auto target = Make<TRefusingInputSocket>();
  wrong->Published = Make<TQZInterfacedObject>();
  right->Published = Make<TQZInterfacedObject>();
  // Both hold the same object, which is what the identity comparison in SetInputInternal needs in
  // order to refuse it.
  target->Refused = wrong->Published;
  Out(a)->AttachSocket(wrong.get(), nullptr);
  Out(c)->AttachSocket(right.get(), nullptr);
  In(b)->AttachSocket(target.get(), nullptr);

  TQZModelNodeLink* refused = NewLink();
  // Nothing is raised yet: without a target port no socket is offered the object. The refusal
  // comes when the target is set.
  refused->SetSourcePort(Out(a));
  try {
    refused->SetTargetPort(In(b));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "the socket refuses this input");
  }
  // The port stores a link before handing over the data, so a raise in between must not leave the
  // link behind on either side.
  EXPECT_EQ(In(b)->get_InputLink(), nullptr);
  EXPECT_EQ(refused->TargetPort(), nullptr);
  EXPECT_EQ(target->Input, nullptr);
  fFlow->LinksObject()->DeleteItemObject(refused);

  TQZModelNodeLink* taken = Link(Out(c), In(b));
  EXPECT_EQ(In(b)->get_InputLink().get(), WL(taken));
  EXPECT_EQ(taken->TargetPort().get(), WI(In(b)));
  EXPECT_EQ(target->Input, right->Published);
}

TEST_F(NodeLinks, AMultiInputPortKeepsItsLinksInArrivalOrderAndHandsNoData) {
  TPortsNode* a = AddNode("A");
  TPortsNode* b = AddNode("B");
  auto* multi = b->Inputs()->AddPort(NameGuid("Sync", {coIdentifiers}, kNodeInputPortNamespace),
                                     "Sync", ItemClassOf<TQZModelNodeMultiInputPort>());
  auto* port = static_cast<TQZModelNodeMultiInputPort*>(multi);
  auto socket = Make<testing::TPlugInputSocket>();
  auto source = Make<TPublishingOutputSocket>();
  source->Published = Make<TQZInterfacedObject>();
  Out(a)->AttachSocket(source.get(), nullptr);
  port->AttachSocket(socket.get(), nullptr);
  // Seeds the socket with a real object. Otherwise the nil expected after the first link could not
  // be told from a socket that was never called.
  socket->Input = source->Published;  // a multi-input port hands nil on every change

  TQZModelNodeLink* l1 = Link(Out(a), WI(port));
  EXPECT_EQ(socket->Input, nullptr);
  // Several links may join the same pair of ports; a multi-input port neither merges nor refuses
  // them.
  TQZModelNodeLink* l2 = Link(Out(a), WI(port));
  TQZModelNodeLink* l3 = Link(Out(a), WI(port));
  TQZModelNodeLinkArray* links = port->InputLinks();
  ASSERT_EQ(links->Count(), 3);
  // Removing the middle one of l1, l2, l3 must leave l1, l3: the gap closes and the order stays.
  l2->SetTargetPort(nullptr);
  ASSERT_EQ(links->Count(), 2);
  EXPECT_EQ(links->GetItemRaw(0), WL(l1));
  EXPECT_EQ(links->GetItemRaw(1), WL(l3));
  EXPECT_EQ(port->get_InputLink().get(), WL(l1));

  TQZModelNodeLink* l4 = NewLink();
  // Setting a single link replaces the whole list, so the count drops from two to one and l1 and
  // l3 are gone.
  port->set_InputLink(WL(l4));
  ASSERT_EQ(links->Count(), 1);
  EXPECT_EQ(links->GetItemRaw(0), WL(l4));

  // Deleting the port detaches every link it holds.
  l4->SetTargetPort(nullptr);
  TQZModelNodeLink* l5 = Link(Out(a), WI(port));
  TQZModelNodeLink* l6 = Link(Out(a), WI(port));
  b->Inputs()->DeleteItemObject(port);
  EXPECT_EQ(l5->TargetPort(), nullptr);
  EXPECT_EQ(l6->TargetPort(), nullptr);
}

TEST_F(NodeLinks, DeletingAMultiInputPortDetachesItsLinksLastFirst) {
  TPortsNode* a = AddNode("A");
  TPortsNode* b = AddNode("B");
  auto* port = static_cast<TQZModelNodeMultiInputPort*>(
      b->Inputs()->AddPort(NameGuid("Sync", {coIdentifiers}, kNodeInputPortNamespace), "Sync",
                           ItemClassOf<TQZModelNodeMultiInputPort>()));
  TQZModelNodeLink* first = Link(Out(a), WI(port));
  TQZModelNodeLink* second = Link(Out(a), WI(port));
  TQZModelNodeLink* third = Link(Out(a), WI(port));
  // What the port still holds after each detachment.
  std::vector<std::vector<IQZWorkFlowLink*>> held;
  TQZModelNodeLinkArray* links = port->InputLinks();
  // Runs on every change of the array and copies what is left, so the order of detachment can be
  // checked after the port and its array are gone.
  links->OnChange = [&] {
    std::vector<IQZWorkFlowLink*> now;
    for (int32_t i = 0; i < links->Count(); ++i) now.push_back(links->GetItemRaw(i));
    held.push_back(now);
  };
  // With three links the snapshots are first and second, then first, then nothing. Detaching from
  // the front would leave second and third in the first snapshot.
  b->Inputs()->DeleteItemObject(port);
  const std::vector<std::vector<IQZWorkFlowLink*>> expected = {
      {WL(first), WL(second)}, {WL(first)}, {}};
  EXPECT_EQ(held, expected);
  for (TQZModelNodeLink* link : {first, second, third}) EXPECT_EQ(link->TargetPort(), nullptr);
}

TEST_F(NodeLinks, AnInputPortOfAWorkflowBeingDestroyedHandsItsSocketNothing) {
  TPortsNode* a = AddNode("A");
  TPortsNode* b = AddNode("B");
  auto source = Make<TPublishingOutputSocket>();
  source->Published = Make<TQZInterfacedObject>();
  auto target = Make<testing::TPlugInputSocket>();
  Out(a)->AttachSocket(source.get(), nullptr);
  In(b)->AttachSocket(target.get(), nullptr);
  // The link is left attached on both sides, so destroying the workflow has to take it down. An
  // ordinary detachment would send nil to the socket, as DoRefreshInput does outside destruction.
  Link(Out(a), In(b));
  ASSERT_EQ(target->Input, source->Published);
  // The link goes with the workflow; the socket is not told of it.
  fFlow.reset();
  EXPECT_EQ(target->Input, source->Published);
}

TEST_F(NodeLinks, AnUncheckedInputLinkDetachesThePreviousOne) {
  TPortsNode* a = AddNode("A");
  TPortsNode* b = AddNode("B");
  auto target = Make<testing::TPlugInputSocket>();
  In(b)->AttachSocket(target.get(), nullptr);
  TQZModelNodeLink* first = Link(Out(a), In(b));
  TQZModelNodeLink* second = NewLink();
  // The flag makes this change unchecked: the occupied port gives up its first link instead of the
  // call failing. The second link has no source, which does not matter for taking the port.
  second->SetTargetPort(In(b), true);
  EXPECT_EQ(first->TargetPort(), nullptr);
  EXPECT_EQ(In(b)->get_InputLink().get(), WL(second));
}

TEST_F(NodeLinks, PortsFoundBySocket) {
  TPortsNode* node = AddNode("A");
  auto s1 = Make<testing::TPlugInputSocket>();
  auto s2 = Make<testing::TPlugInputSocket>();
  TQZModelNodeInputPort* second = node->Inputs()->AddPort(TGUID{}, "Second");
  In(node)->AttachSocket(s1.get(), nullptr);
  second->AttachSocket(s2.get(), nullptr);
  TQZModelNodeInputPorts* ports = node->Inputs();
  EXPECT_EQ(ports->FindPortBySocket(static_cast<IQZModelInputSocket*>(s2.get()), 1), second);
  // Hint 0 names the port "In", which is bound to s1, so the search has to go on past the hint.
  EXPECT_EQ(ports->FindPortBySocket(static_cast<IQZModelInputSocket*>(s2.get()), 0),
            second);  // a wrong hint still finds it
  // Hint 7 lies beyond the two ports of this node and must be tolerated, not used as an index.
  EXPECT_EQ(ports->FindPortBySocket(static_cast<IQZModelInputSocket*>(s1.get()), 7), In(node));
  EXPECT_EQ(ports->FindPortBySocket(nullptr, 0), nullptr);
  // Unbinding leaves the port in the collection without a socket, so even the right hint, 1, no
  // longer finds it.
  second->AttachSocket(nullptr, nullptr);
  EXPECT_EQ(ports->FindPortBySocket(static_cast<IQZModelInputSocket*>(s2.get()), 1), nullptr);
}

TEST_F(NodeLinks, ServicePortsAreMarkedAfterEveryLoad) {
  Owned<TQZModelNodeServiceOutputPorts> ports = NewOwned<TQZModelNodeServiceOutputPorts>();
  ports->AddPort(TGUID{}, "ComponentOutputPort");
  std::string bytes =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(ports.get()), false);
  Owned<TQZModelNodeServiceOutputPorts> loaded = NewOwned<TQZModelNodeServiceOutputPorts>();
  // Reads with the scheme of TQZModelNodeOutputPorts, as the service collection publishes none of
  // its own and differs only in what it does after loading.
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                           TQZModelNodeOutputPorts::PublishedSchemeType().get(), bytes, false);
  ASSERT_EQ(loaded->GetCount(), 1);
  EXPECT_TRUE(loaded->ModelPortAt(0)->Parameters().Contains(ppService));
  // The original was filled by AddPort and never loaded, so it lacks the mark. This shows that
  // ppService comes from LoadItemsEx, neither from adding a port nor from the stored bytes.
  EXPECT_FALSE(ports->ModelPortAt(0)->Parameters().Contains(ppService));
}

}  // namespace
}  // namespace qz
