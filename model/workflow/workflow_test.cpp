/*
 * Checks the workflow graph in two stages. The first group builds small graphs of nodes joined by
 * links and verifies which attachments are refused, what a refusal leaves behind and which
 * notifications arrive. The second group saves such graphs, loads them again and verifies how the
 * links find their ports, which messages are queued and which links are deleted. Links set without
 * checks produce the stored circles that the checked calls would refuse. The tests share one
 * workflow held by the fixture, and the node, port and link pointers they use are valid only as
 * long as that workflow.
 */
#include "model/workflow/workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "config/load_config_context.h"
#include "core/errors/exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::QueuedMessages;

// A workflow whose links named "Back…" are left out of the cycle check and the walk.
class TExcludingWorkFlow : public TQZWorkFlow {
  QZ_CLASS(TExcludingWorkFlow, TQZWorkFlow)

 public:
  using TQZWorkFlow::TQZWorkFlow;
  // The test is on the beginning of the name, so both "Back" and a numbered "Back7" are excluded;
  // the random graphs below rely on that.
  bool IsLinkExcluded(IQZWorkFlowLink* link) override {
    return link->get_Name().starts_with("Back");
  }
};

// Gives every test a fresh workflow in fFlow. The helpers return plain pointers into it, so
// replacing or resetting fFlow makes earlier ones unusable. Some tests call TearDown() themselves
// or reset fFlow in their body, after which the framework calls TearDown() once more on whatever
// is left.
class WorkFlowGraph : public ::testing::Test {
 protected:
  void SetUp() override { fFlow = NewOwned<TQZWorkFlow>(); }
  void TearDown() override { fFlow.reset(); }

  // A node with the input "In" and the output "Out".
  TQZWorkFlowNode* AddNode(TQZWorkFlow* flow, std::string_view name) {
    TQZWorkFlowNode* node = flow->NodesObject()->AddNode();
    node->SetName(name);
    node->InputPortsObject()->AddPort("In");
    node->OutputPortsObject()->AddPort("Out");
    return node;
  }
  TQZWorkFlowNode* AddNode(std::string_view name) { return AddNode(fFlow.get(), name); }
  static IQZWorkFlowInputPort* In(TQZWorkFlowNode* node) {
    return node->InputPortsObject()->InputPortObjectAt(0);
  }
  static IQZWorkFlowOutputPort* Out(TQZWorkFlowNode* node) {
    return node->OutputPortsObject()->OutputPortObjectAt(0);
  }
  // Attaches the source first and then the target, both with checks, so a circle or an occupied
  // input makes the second call throw. The link has been added to the collection by then and stays
  // there. Without a flow argument the link goes into fFlow, and the ports should belong to the
  // same workflow.
  TQZWorkFlowLink* Link(TQZWorkFlowNode* from, TQZWorkFlowNode* to, TQZWorkFlow* flow = nullptr) {
    TQZWorkFlowLink* link = (flow ? flow : fFlow.get())->LinksObject()->AddLink();
    link->SetSourcePort(Out(from));
    link->SetTargetPort(In(to));
    return link;
  }
  Owned<TQZWorkFlow> fFlow;
};

TEST_F(WorkFlowGraph, LinkOfANodeToItselfIsRefused) {
  TQZWorkFlowNode* a = AddNode("A");
  TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
  link->SetSourcePort(Out(a));
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { link->SetTargetPort(In(a)); }),
            "Circular link between nodes is not possible");
  // The refusal must leave neither end attached: the link has no target, and the input port does
  // not refer to the link.
  EXPECT_EQ(link->TargetPort(), nullptr);
  EXPECT_EQ(In(a)->get_InputLink(), nullptr);
}

TEST_F(WorkFlowGraph, ClosingACircleFailsOnTheSideSetSecond) {
  for (bool sourceFirst : {true, false}) {
    SCOPED_TRACE(sourceFirst ? "source first" : "target first");
    // Each round needs its own chain A→B→C, because the previous round leaves its refused link
    // half attached in the old workflow.
    TearDown();
    SetUp();
    TQZWorkFlowNode* a = AddNode("A");
    TQZWorkFlowNode* b = AddNode("B");
    TQZWorkFlowNode* c = AddNode("C");
    Link(a, b);
    Link(b, c);
    TQZWorkFlowLink* back = fFlow->LinksObject()->AddLink();
    // The first side alone passes: a link with one side unset is not checked.
    if (sourceFirst) {
      back->SetSourcePort(Out(c));
      EXPECT_EQ(testing::ErrorOf<Exception>([&] { back->SetTargetPort(In(a)); }),
                "Circular link between nodes is not possible");
      EXPECT_EQ(back->TargetPort(), nullptr);
    } else {
      back->SetTargetPort(In(a));
      EXPECT_EQ(testing::ErrorOf<Exception>([&] { back->SetSourcePort(Out(c)); }),
                "Circular link between nodes is not possible");
      EXPECT_EQ(back->SourcePort(), nullptr);
      // The link was refused on its source side, so it must not linger in the output port's array
      // either. C has no other outgoing link, hence zero.
      EXPECT_EQ(Out(c)->get_OutputLinks()->get_Count(), 0);
    }
  }
}

TEST_F(WorkFlowGraph, ExcludedLinksAreNeitherCheckedNorFollowed) {
  TearDown();
  // Replaces the fixture's workflow before any node is made, as AddNode() and Link() work on
  // whatever fFlow holds.
  fFlow = NewOwned<TExcludingWorkFlow>();
  TQZWorkFlowNode* a = AddNode("A");
  TQZWorkFlowNode* b = AddNode("B");
  TQZWorkFlowLink* back = fFlow->LinksObject()->AddLink();
  // Exclusion is decided by the name, so the link is named before its ports are set.
  back->SetName("Back");
  back->SetSourcePort(Out(b));
  back->SetTargetPort(In(a));
  // With B→A already attached, A→B would close a circle if the excluded link were followed. Link()
  // throws on a refusal, so reaching the next line is already part of the test.
  TQZWorkFlowLink* forward = Link(a, b);
  EXPECT_EQ(forward->TargetPort().get(), In(b));
}

TEST_F(WorkFlowGraph, ASingleInputPortTakesOneLink) {
  TQZWorkFlowNode* a = AddNode("A");
  TQZWorkFlowNode* b = AddNode("B");
  b->InputPortsObject()->InputPortObjectAt(0)->SetDisplayName("Data in");
  b->SetDisplayName("Target node");
  TQZWorkFlowLink* first = Link(a, b);
  // The same port again changes nothing.
  first->SetTargetPort(In(b));
  EXPECT_EQ(In(b)->get_InputLink().get(), static_cast<IQZWorkFlowLink*>(first));

  // An output port takes several links, so the second link may share A's output with the first.
  // The refusal comes from the input port, which holds a single link.
  TQZWorkFlowLink* second = fFlow->LinksObject()->AddLink();
  second->SetSourcePort(Out(a));
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { second->SetTargetPort(In(b)); }),
            "Link to the input port \"Data in\" of \"Target node\" node already exists");
  // Queued instead of raised when asked so; the side stays detached.
  bool failed = false;
  EXPECT_EQ(QueuedMessages([&] { second->SetTargetPortEx(In(b), true, false, failed); }),
            std::vector<std::string>{
                "Link to the input port \"Data in\" of \"Target node\" node already exists"});
  EXPECT_TRUE(failed);
  EXPECT_EQ(second->TargetPort(), nullptr);
}

TEST_F(WorkFlowGraph, AnUncheckedAttachDetachesThePreviousLink) {
  TQZWorkFlowNode* a = AddNode("A");
  TQZWorkFlowNode* b = AddNode("B");
  TQZWorkFlowLink* first = Link(a, b);
  TQZWorkFlowLink* second = fFlow->LinksObject()->AddLink();
  // The second argument turns the checks off. The same call without it would be refused, as the
  // input is occupied by the first link.
  second->SetTargetPort(In(b), true);
  EXPECT_EQ(In(b)->get_InputLink().get(), static_cast<IQZWorkFlowLink*>(second));
  // The earlier link no longer points at a port that does not point back.
  EXPECT_EQ(first->TargetPort(), nullptr);
}

TEST_F(WorkFlowGraph, DetachingKeepsTheGuidsAndDeletingANodeDetachesItsLinks) {
  TQZWorkFlowNode* a = AddNode("A");
  TQZWorkFlowNode* b = AddNode("B");
  TQZWorkFlowLink* link = Link(a, b);
  const TGUID bGuid = b->Guid();
  const TGUID inGuid = In(b)->get_Guid();
  // A null port detaches the side on both ends, but the link goes on naming the node and port it
  // was attached to. The GUIDs were copied beforehand to compare with.
  link->SetTargetPort(nullptr);
  EXPECT_EQ(link->TargetNodeGuid(), bGuid);
  EXPECT_EQ(link->TargetPortGuid(), inGuid);
  EXPECT_EQ(In(b)->get_InputLink(), nullptr);

  link->SetTargetPort(In(b));
  // Deleting a node does not delete its links. The link stays in the collection with its source
  // cleared, while the side at B is untouched.
  fFlow->NodesObject()->DeleteNodeObject(a);
  ASSERT_EQ(fFlow->LinksObject()->GetCount(), 1);
  EXPECT_EQ(link->SourcePort(), nullptr);
  EXPECT_EQ(link->TargetPort().get(), In(b));
}

TEST_F(WorkFlowGraph, LinkArraysCheckTheirIndexAndReportDeletions) {
  TQZWorkFlowNode* a = AddNode("A");
  TQZWorkFlowNode* b = AddNode("B");
  TQZWorkFlowLink* link = Link(a, b);
  Ref<IQZWorkFlowLinkArray> links = Out(a)->get_OutputLinks();
  int changes = 0;
  // The handler is a member of the class and not of the interface, hence the cast. It counts the
  // changes reported by the array.
  static_cast<TQZWorkFlowLinkArray*>(links.get())->OnChange = [&] { ++changes; };
  // The permitted range runs from 0 to the count less one. With one link that is [0; 0], so -1 and
  // 1 are the nearest values on either side that must fail.
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { links->getItem(-1); }),
            "Index value -1 of \"Items\" parameter is out of [0; 0] range");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { links->getItem(1); }),
            "Index value 1 of \"Items\" parameter is out of [0; 0] range");
  TQZWorkFlowLink* other = fFlow->LinksObject()->AddLink();
  EXPECT_FALSE(links->Delete(other));
  EXPECT_EQ(changes, 0);
  // A duplicate is turned down without a notification: the count of 1 after the deletion below
  // covers this call too.
  EXPECT_FALSE(links->AddUnique(link));
  EXPECT_TRUE(links->Delete(link));
  EXPECT_EQ(changes, 1);
  // The handler refers to the local counter, so it is taken off before the test body ends.
  // Otherwise a change made while the workflow is torn down could call it after the counter is
  // gone.
  static_cast<TQZWorkFlowLinkArray*>(links.get())->OnChange = nullptr;
  // Delete() above took the link out of the array alone. Putting it back makes the port and the
  // link agree again before the workflow is destroyed.
  links->Add(link);  // the link still names its source
}

TEST_F(WorkFlowGraph, PortsChangedNotifiesTheSubscribers) {
  TQZWorkFlowNode* a = AddNode("A");
  Ref<IQZNotifyDelegateConnectionPoint> point = a->get_OnPortsChanged();
  EXPECT_EQ(a->get_OnPortsChanged(), point);  // made once
  int calls = 0;
  struct TCounter {
    int* Calls;
    void Fire() { ++*Calls; }
  };
  Ref<IQZDelegateConnectionCookie> cookie;
  TCounter counter{&calls};
  // The subscription works on the address of a local object. The counter has to outlive it, which
  // is why the cookie is unadvised at the end of the body rather than left to go out of scope.
  AdviseMethod(point.get(), MakeNotifyMethod<&TCounter::Fire>(&counter), cookie);
  a->PortsChanged();
  EXPECT_EQ(calls, 1);
  UnadviseCookie(cookie, true);
}

// The workflow's connection points are its dispose notification's: the dispose point, found
// through either form of the container, notified once when the workflow goes, while its nodes
// and links are still there; no other point.
TEST_F(WorkFlowGraph, TheDisposeNotificationFiresOnceBeforeTheNodesGo) {
  TQZWorkFlowNode* a = AddNode("A");
  Link(a, AddNode("B"));
  Ref<IQZDelegateConnectionPointContainer> container(
      static_cast<IQZDelegateConnectionPointContainer*>(fFlow.get()));
  Ref<IQZConnectionPoint> plain, other;
  Ref<IQZDelegateConnectionPoint> delegate;
  ASSERT_TRUE(container->FindConnectionPoint(IQZDisposeNotifyDelegate::IID, plain));
  ASSERT_TRUE(container->FindConnectionPoint(IQZDisposeNotifyDelegate::IID, delegate));
  EXPECT_TRUE(SameInstance(plain.get(), delegate.get()));
  // An unknown interface is answered with false and an empty reference, not with an exception.
  EXPECT_FALSE(container->FindConnectionPoint(IQZNotifyDelegate::IID, other));
  EXPECT_FALSE(other);
  Ref<IQZDisposeNotifyDelegateConnectionPoint> point =
      delegate.As<IQZDisposeNotifyDelegateConnectionPoint>();
  ASSERT_TRUE(point);
  // The container reference points at the workflow itself, which is destroyed below, so it is
  // dropped beforehand together with the references to its point.
  plain = nullptr;
  delegate = nullptr;
  container = nullptr;

  // Records what is still reachable in the workflow at the moment of the call. A count of -1 means
  // that the collection was already gone, which differs from an empty collection with 0.
  class TSeen : public TQZImplements<TQZInterfacedObject, IQZDisposeNotifyDelegate> {
    QZ_CLASS(TSeen, TQZInterfacedObject)

   public:
    explicit TSeen(TQZWorkFlow* flow) : Flow(flow) {}
    void Invoke() override {
      ++Calls;
      Nodes = Flow->NodesObject() ? Flow->NodesObject()->GetCount() : -1;
      Links = Flow->LinksObject() ? Flow->LinksObject()->GetCount() : -1;
    }
    // A plain pointer that keeps nothing alive. It is used inside Invoke() alone, where the
    // workflow must still exist.
    TQZWorkFlow* Flow;
    int Calls = 0;
    int32_t Nodes = -1, Links = -1;
  };
  // The test holds its own reference to the sink, so the recorded numbers can be read after the
  // workflow has gone.
  auto sink = Make<TSeen>(fFlow.get());
  Ref<IQZDelegateConnectionCookie> cookie =
      point->Advise(static_cast<IQZDisposeNotifyDelegate*>(sink.get()));
  point = nullptr;
  ASSERT_TRUE(cookie);
  fFlow.reset();
  TSeen& seen = *sink;
  EXPECT_EQ(seen.Calls, 1);
  EXPECT_EQ(seen.Nodes, 2);
  EXPECT_EQ(seen.Links, 1);
  // The cookie outlives the workflow, but by then the connection has let go of its sink.
  EXPECT_FALSE(cookie->get_Sink());
}

TEST_F(WorkFlowGraph, MarkedLinkGuids) {
  for (int i = 0; i < 16; ++i) {
    TGUID guid = CreateMarkedLinkGuid();
    EXPECT_TRUE(IsMarkedLinkGuid(guid));
    // The top four bits of D3 hold the GUID version, and 4 is the random kind. A D3 of 0x4ABC, for
    // example, gives 4 after the shift, so marking must leave the version intact.
    EXPECT_EQ(guid.D3 >> 12, 4);
  }
  TGUID plain = NewRandomGuid();
  // The remaining bytes are random; this one is pinned so that the expected answer does not depend
  // on the draw.
  plain.D4[0] = 0x80;
  EXPECT_FALSE(IsMarkedLinkGuid(plain));
}

// ---------------------------------------------------------------------------------------
// Stored form and restoration

class WorkFlowPersistence : public WorkFlowGraph {
 protected:
  Ref<IQZConfigSchemeType> Type() { return TQZWorkFlow::PublishedSchemeType(); }
  std::string Save(TQZWorkFlow* flow, bool binary) {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(flow), binary);
  }
  // Returns an object that the caller owns; the tests put it into an Owned at once. The reading
  // uses the published type of the plain TQZWorkFlow, so exclusions do not apply here.
  TQZWorkFlow* Load(std::string_view bytes, bool binary) {
    auto* flow = New<TQZWorkFlow>();
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(flow), Type().get(), bytes, binary);
    return flow;
  }
};

TEST_F(WorkFlowPersistence, SaveLoadSaveIsIdenticalAndRestoresTheLinks) {
  TQZWorkFlowNode* a = AddNode("A");
  TQZWorkFlowNode* b = AddNode("B");
  TQZWorkFlowNode* c = AddNode("C");
  Link(a, b);
  Link(b, c);
  // A link with its source only: the detached side writes empty GUIDs.
  fFlow->LinksObject()->AddLink()->SetSourcePort(Out(a));
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    std::string first = Save(fFlow.get(), form.Binary);
    Owned<TQZWorkFlow> loaded(Load(first, form.Binary));
    // Saving the loaded copy must give the same bytes as the original, which covers the GUIDs, the
    // order of the items and the empty side of the third link.
    EXPECT_EQ(Save(loaded.get(), form.Binary), first);
    ASSERT_EQ(loaded->LinksObject()->GetCount(), 3);
    TQZWorkFlowNode* lb = loaded->FindNodeByName("B");
    ASSERT_NE(lb, nullptr);
    // Links keep their stored order, so index 0 is A→B and index 2 is the link that has a source
    // only.
    TQZWorkFlowLink* ab = loaded->LinksObject()->LinkAt(0);
    EXPECT_EQ(ab->TargetPort().get(), In(lb));
    EXPECT_EQ(In(lb)->get_InputLink().get(), static_cast<IQZWorkFlowLink*>(ab));
    EXPECT_EQ(ab->SourcePort().get(), Out(loaded->FindNodeByName("A")));
    // The half-detached link keeps its source and stays without target.
    TQZWorkFlowLink* ac = loaded->LinksObject()->LinkAt(2);
    EXPECT_NE(ac->SourcePort(), nullptr);
    EXPECT_EQ(ac->TargetPort(), nullptr);
    // A restored workflow still refuses a circle.
    TQZWorkFlowLink* back = loaded->LinksObject()->AddLink();
    back->SetSourcePort(Out(loaded->FindNodeByName("C")));
    EXPECT_EQ(
        testing::ErrorOf<Exception>([&] { back->SetTargetPort(In(loaded->FindNodeByName("A"))); }),
        "Circular link between nodes is not possible");
  }
}

// The stored text without the node of that name (its "Item" under "Nodes").
std::string WithoutNode(std::string xml, std::string_view name) {
  // The closing quote and bracket belong to the pattern, so "N1" does not match "N12", and the
  // name has to be the last attribute of its tag. A node of that name must be in the text.
  const size_t at = xml.find("Name=\"" + std::string(name) + "\">");
  const size_t begin = xml.rfind("<Item", at);
  // The ports of a node can have items of their own. The closing tag is therefore looked for only
  // behind the output ports, where the next one is the node's, and the length of "</Item>", 7
  // characters, is added to cut the tag as well.
  const size_t end = xml.find("</OutputPorts>", at);
  const size_t close = xml.find("</Item>", end) + std::string_view("</Item>").size();
  xml.erase(begin, close - begin);
  return xml;
}

TEST_F(WorkFlowPersistence, ALinkToAMissingNodeIsKeptUntilTheFinalPass) {
  // The message depends on the side that is lost. Without A the source is unknown and only the
  // input of B is named; without B the source A is named and the target appears as "Unknown node".
  struct TCase {
    const char* Missing;
    const char* Message;
  } cases[] = {
      {"A", "Failed to restore link to the input of \"B\" node"},
      {"B", "Failed to restore link between \"A\" and \"Unknown node\" nodes"},
  };
  Link(AddNode("A"), AddNode("B"));
  const std::string bytes = Save(fFlow.get(), false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Missing);
    Owned<TQZWorkFlow> loaded;
    std::vector<std::string> messages = QueuedMessages([&] {
      // The enclosing frame is opened before the load and finished inside the callback, so that
      // the messages of the final pass are caught as well.
      TQZLoadConfigFrame outer;
      // The document's own load makes the passes that are not final and hands the final one
      // to the enclosing load.
      loaded.reset(Load(WithoutNode(bytes, c.Missing), false));
      EXPECT_EQ(loaded->NodesObject()->GetCount(), 1);
      EXPECT_EQ(loaded->LinksObject()->GetCount(), 1);
      // A pass that is not final reports the unresolved link by returning false, but queues
      // nothing and keeps the link, since its node might still turn up.
      EXPECT_FALSE(loaded->RestoreLinks(false));
      EXPECT_EQ(loaded->LinksObject()->GetCount(), 1);
      // Finishing the outer frame runs the final pass: the link is still unresolved, so its
      // message is queued and the link is deleted.
      outer.Finish();
    });
    EXPECT_EQ(messages, std::vector<std::string>{c.Message});
    EXPECT_EQ(loaded->LinksObject()->GetCount(), 0);
  }
}

TEST_F(WorkFlowPersistence, ACircleFoundWhileRestoringIsQueued) {
  // A circle stored without the checks.
  TQZWorkFlowNode* a = AddNode("A");
  TQZWorkFlowNode* b = AddNode("B");
  Link(a, b);
  TQZWorkFlowLink* back = fFlow->LinksObject()->AddLink();
  // Without the checks off, the target set next would be refused as closing A→B→A, and there would
  // be no circle to store.
  back->SetSourcePort(Out(b), true);
  back->SetTargetPort(In(a), true);
  const std::string bytes = Save(fFlow.get(), false);
  Owned<TQZWorkFlow> loaded;
  std::vector<std::string> messages = QueuedMessages([&] { loaded.reset(Load(bytes, false)); });
  // Links are restored from the last: B→A attaches, then A→B would close the circle. Its
  // refusal is queued in each pass, and the final pass deletes it.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Circular link between nodes is not possible",
                                      "Circular link between nodes is not possible",
                                      "Failed to restore link between \"A\" and \"B\" nodes"}));
  // The survivor is B→A, the link restored first; it must have kept its target when the other one
  // was refused.
  ASSERT_EQ(loaded->LinksObject()->GetCount(), 1);
  EXPECT_NE(loaded->LinksObject()->LinkAt(0)->TargetPort(), nullptr);
}

TEST_F(WorkFlowPersistence, LinksWithEmptyGuidsStaySilently) {
  // A link with neither side set names no node, so there is nothing to look up and nothing that
  // could fail. Even the final pass returns true and keeps it.
  fFlow->LinksObject()->AddLink();
  std::string bytes = Save(fFlow.get(), true);
  Owned<TQZWorkFlow> loaded;
  EXPECT_TRUE(QueuedMessages([&] { loaded.reset(Load(bytes, true)); }).empty());
  EXPECT_EQ(loaded->LinksObject()->GetCount(), 1);
  EXPECT_TRUE(loaded->RestoreLinks(true));
}

// The restoration's cycle check by components answers as the plain walk of every link: the same
// links kept and refused, the same messages in the same order, the same port order. Random
// graphs with circles (stored without the checks), excluded links and a missing node.
TEST_F(WorkFlowPersistence, RestoringByComponentsMatchesThePlainCycleCheck) {
  // What one restoration left behind, in a form that can be compared between two loads of the same
  // text. Ports holds link positions instead of pointers, as the pointers differ from load to
  // load.
  struct TRestored {
    std::vector<std::string> Messages;
    std::string Stored;
    std::vector<std::vector<int32_t>> Ports;  // per node: input links, then output links
  };
  auto restore = [&](const std::string& xml, bool components) {
    // The switch is static and so affects every workflow. It is put back to true right after the
    // load, so that later tests run with the component check.
    TQZWorkFlowLinks::UseComponentCycleCheck(components);
    TRestored result;
    Owned<TQZWorkFlow> loaded = NewOwned<TExcludingWorkFlow>();
    result.Messages = QueuedMessages([&] {
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()), Type().get(), xml,
                               false);
    });
    TQZWorkFlowLinks::UseComponentCycleCheck(true);
    result.Stored = Save(loaded.get(), false);
    TQZWorkFlowLinks* links = loaded->LinksObject();
    // Gives -1 for no link and -2 for a link that a port still refers to although the collection
    // no longer has it. Telling them apart makes a deleted but still attached link show up as a
    // difference.
    auto indexOf = [&](IQZWorkFlowLink* link) {
      for (int32_t i = 0; i < links->GetCount(); ++i)
        if (static_cast<IQZWorkFlowLink*>(links->LinkAt(i)) == link) return i;
      return link ? -2 : -1;
    };
    for (int32_t n = 0; n < loaded->NodesObject()->GetCount(); ++n) {
      TQZWorkFlowNode* node = loaded->NodesObject()->NodeAt(n);
      std::vector<int32_t> order;
      for (int32_t i = 0; i < node->InputPortsObject()->GetCount(); ++i)
        order.push_back(
            indexOf(node->InputPortsObject()->InputPortObjectAt(i)->get_InputLink().get()));
      Ref<IQZWorkFlowLinkArray> outputs = Out(node)->get_OutputLinks();
      for (int32_t k = 0; k < outputs->get_Count(); ++k)
        order.push_back(indexOf(outputs->getItem(k).get()));
      result.Ports.push_back(std::move(order));
    }
    return result;
  };
  size_t circles = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    TearDown();
    fFlow = NewOwned<TExcludingWorkFlow>();
    // The standard fixes the output of mt19937 for a given seed, and the numbers are reduced with
    // a plain remainder, so a failing seed builds the same graph again.
    std::mt19937 random(seed);
    // Gives 8 to 32 nodes, as the remainder lies between 0 and 24.
    const int nodeCount = 8 + static_cast<int>(random() % 25);
    std::vector<TQZWorkFlowNode*> nodes;
    for (int i = 0; i < nodeCount; ++i) {
      TQZWorkFlowNode* node = AddNode("N" + std::to_string(i));
      node->InputPortsObject()->AddPort("In2");
      nodes.push_back(node);
    }
    // Gives at least two links per node, 16 to 23 for 8 nodes. That is no fewer than the input
    // ports, so links compete for inputs and an unchecked attach pushes out the earlier link,
    // which is then stored without a target.
    const int linkCount = nodeCount * 2 + static_cast<int>(random() % nodeCount);
    for (int i = 0; i < linkCount; ++i) {
      TQZWorkFlowNode* from = nodes[random() % nodes.size()];
      // Mostly forward, so that long chains form; some back and some to the node itself.
      size_t to = random() % nodes.size();
      if (random() % 4 != 0) to = std::min(nodes.size() - 1, to + 1);
      TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
      if (random() % 10 == 0) link->SetName("Back" + std::to_string(i));
      link->SetSourcePort(Out(from), true);
      link->SetTargetPort(nodes[to]->InputPortsObject()->InputPortObjectAt(random() % 2), true);
    }
    std::string xml = Save(fFlow.get(), false);
    // Seeds 3, 6, 9 and 12 lose a node, which mixes links that cannot be resolved with the
    // circles.
    if (seed % 3 == 0) xml = WithoutNode(xml, "N" + std::to_string(random() % nodeCount));
    const TRestored plain = restore(xml, false);
    const TRestored fast = restore(xml, true);
    EXPECT_EQ(fast.Messages, plain.Messages);
    EXPECT_EQ(fast.Stored, plain.Stored);
    EXPECT_EQ(fast.Ports, plain.Ports);
    circles += std::count(plain.Messages.begin(), plain.Messages.end(),
                          "Circular link between nodes is not possible");
  }
  // The graphs did close circles.
  EXPECT_GT(circles, 12u);
}

}  // namespace
}  // namespace qz
