// The guards of derived model objects, through the generated proxies and invokers of the real
// port collections of a supernode and of a module's connection list: a guarded call that would
// touch a derived port or connection comes back as the guard's error and leaves the target as
// it was; the same call on plain objects goes through.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/registry/locators.h"
#include "core/testing/error_of.h"
#include "model/components/component.h"
#include "model/control/control_intf_ids.h"
#include "model/control/generic_socket_items.h"
#include "model/model_intf_ids.h"
#include "model/ports/port_defs.h"
#include "model/testing/socket_fixtures.h"
#include "model/workflow/connection_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/workflow_intf_ids.h"
#include "remote/invoker_codec.h"
#include "remote/invoker_guards.h"
#include "remote/remote_module.h"
#include "remote/testing/loop_session.h"

namespace qz {

// Runs client calls over a loop session against server objects held in the same process and
// compares the error that comes back with the state of the server objects afterwards. The fixture
// builds two port collections, a connection list and a workflow, marks one member of each as
// derived, and hands out remote faces of them. Two tests walk tables of calls and rebuild the
// fixture before each row, so a row's changes never reach the next one. A third deletes ports and
// components through several routes on one set-up. The last calls the move guard directly, without
// the session.
void RegisterGeneratedRemoteProxies();

namespace {

using testing::ClassAndErrorOf;
using testing::kNoError;

// These texts are compared whole with what ClassAndErrorOf returns, hence the exception class in
// front. The last test uses ErrorOf and repeats the move text without the class, so a new wording
// of that guard has to be entered in both places.
constexpr std::string_view kMove =
    "EQZException: It is not possible to change position of the derived collection items";
constexpr std::string_view kRename =
    "EQZException: It is not possible to change the derived collection item name";
constexpr std::string_view kRetype =
    "EQZException: It is not possible to change the derived ports data type";
constexpr std::string_view kUnname =
    "EQZException: It is not possible to change the derived ports name";
constexpr std::string_view kConnections =
    "EQZException: It is not possible to delete the derived connections";
constexpr std::string_view kPorts = "EQZException: It is not possible to delete the derived ports";
constexpr std::string_view kComponents =
    "EQZException: It is not possible to delete the derived components";

// The found vendor comes back only through the reference, and SetUp checks all four references
// before it uses them.
Ref<IQZModelInputSocketDefVendor> InputKind(const TGUID& iid) {
  Ref<IQZModelInputSocketDefVendor> vendor;
  ModelInputSocketDefVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}
Ref<IQZModelOutputSocketDefVendor> OutputKind(const TGUID& iid) {
  Ref<IQZModelOutputSocketDefVendor> vendor;
  ModelOutputSocketDefVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

// Joins the names by position, with a comma before each name but the first. A port with an empty
// name keeps its place: A, B, an empty name and D give "A,B,,D". An empty collection gives an
// empty string.
template <class Items>
std::string Names(Items* items) {
  std::string out;
  for (int32_t i = 0; i < items->GetCount(); ++i)
    out += std::string(i ? "," : "") + items->GenericItemAt(i)->Name();
  return out;
}

class TControlGuards : public testing::SocketItemsFixture {
 public:  // the cases reach the fixture through a reference
  // Registration is done once for the suite, ahead of the first Connect, and not in SetUp, which
  // the table tests call again for every row.
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  void SetUp() override {
    // The base fixture goes first, because the collections below are created with its scope.
    SocketItemsFixture::SetUp();
    Loop = std::make_unique<testing::TLoopSession>();
    fTable = InputKind(IQZInputDataSourceSocketDefVendor::IID);
    fVariables = InputKind(IQZInputVariablesSocketDefVendor::IID);
    fTableOut = OutputKind(IQZOutputDataSourceSocketDefVendor::IID);
    fVariablesOut = OutputKind(IQZOutputVariablesSocketDefVendor::IID);
    // A failed assertion here leaves SetUp at once, with the collections and workflows not yet
    // created.
    ASSERT_TRUE(fTable && fVariables && fTableOut && fVariablesOut);
    Inputs = NewOwned<TQZModelGenericInputSocketItems>(nullptr, fScope->AsScope(), false);
    Outputs = NewOwned<TQZModelGenericOutputSocketItems>(nullptr, fScope->AsScope(), false);
    // A, B, C, D of the table kind on both sides, C derived.
    for (std::string_view name : {"A", "B", "C", "D"}) {
      // Name and kind are set on the server objects while the port is still plain; the derived
      // flag follows after the loop.
      TQZModelGenericInputSocketItem* in = Inputs->AddGenericInputItem();
      in->SetItemName(name);
      in->SetSocketDefVendor(fTable.get());
      TQZModelGenericOutputSocketItem* out = Outputs->AddGenericOutputItem();
      out->SetItemName(name);
      out->SetSocketDefVendor(fTableOut.get());
    }
    // Index 2 is C. With plain ports on both sides of it, a move can cross it (0 to 3), end on it,
    // or stay clear of it (0 to 1).
    In(2)->SetDerived(true);
    Out(2)->SetDerived(true);
    Connections = NewOwned<TQZModelConnectionWorkFlow>();
    Flow = NewOwned<TQZModelWorkFlow>();
    // Both workflows get three nodes with the middle one derived, so the same deletion can be
    // tried on each and only the kind of workflow differs.
    for (int k = 0; k < 3; ++k) {
      Connections->ConnectionNodes()->AddConnectionNodeItem();
      Flow->ModelNodes()->AddModelNode();
    }
    Connections->ConnectionNodes()->ConnectionNode(1)->SetDerived(true);
    Flow->ModelNodes()->ModelNodeAt(1)->SetDerived(true);
  }
  void TearDown() override {
    // The session is dropped while the objects it exported are still alive; resetting the holders
    // first would turn that order round.
    Loop.reset();
    // Also when the set-up stopped early: a holder not filled yet holds nothing.
    Connections.reset();
    Flow.reset();
    Inputs.reset();
    Outputs.reset();
    fTable = fVariables = nullptr;
    fTableOut = fVariablesOut = nullptr;
    // The base fixture is torn down last, the reverse of SetUp, after everything created with its
    // scope has been released.
    SocketItemsFixture::TearDown();
  }
  // In and Out return the server's own object at the current position, not a fixed letter. After A
  // has moved from 0 to 3, In(0) is B.
  TQZModelGenericInputSocketItem* In(int32_t i) const { return Inputs->GenericItemAt(i); }
  TQZModelGenericOutputSocketItem* Out(int32_t i) const { return Outputs->GenericItemAt(i); }
  // The names of both sides, "|" between them.
  std::string State() const { return Names(Inputs.get()) + "|" + Names(Outputs.get()); }
  // Index 2 is the one port SetUp marks on each side, so clearing it there makes all ports plain.
  // It has to run before any move, while C is still at that index. The derived nodes of the two
  // workflows stay derived.
  void MakePlain() {
    In(2)->SetDerived(false);
    Out(2)->SetDerived(false);
  }

  // The client's faces of the server's objects.
  Ref<IQZModelGenericInputSocketItems> RemoteInputs() {
    // The cast and the interface ID have to name the same interface: the cast chooses the pointer
    // that is exported, the ID says how it is to be called. The helpers below keep each such pair
    // in one place.
    return Loop->Connect(static_cast<IQZModelGenericInputSocketItems*>(Inputs.get()),
                         IQZModelGenericInputSocketItems_InterfaceID);
  }
  Ref<IQZModelGenericOutputSocketItems> RemoteOutputs() {
    return Loop->Connect(static_cast<IQZModelGenericOutputSocketItems*>(Outputs.get()),
                         IQZModelGenericOutputSocketItems_InterfaceID);
  }
  Ref<IQZModelGenericSocketItems> RemoteGenericInputs() {
    // The same collection as in RemoteInputs, but through the general interface, so that the guard
    // on this face is exercised separately.
    return Loop->Connect(static_cast<IQZModelGenericSocketItems*>(Inputs.get()),
                         IQZModelGenericSocketItems_InterfaceID);
  }
  Ref<IQZModelGenericSocketItem> RemoteGeneric(TQZModelGenericInputSocketItem* item) {
    return Loop->Connect(static_cast<IQZModelGenericSocketItem*>(item),
                         IQZModelGenericSocketItem_InterfaceID);
  }
  Ref<IQZModelSocketItemPublishInfo> RemoteInfo(TQZModelGenericOutputSocketItem* item) {
    return Loop->Connect(static_cast<IQZModelSocketItemPublishInfo*>(item),
                         IQZModelSocketItemPublishInfo_InterfaceID);
  }
  // A port kind passed as an argument of a remote call needs a client face too. The caller picks
  // the interface by the type of the pointer and gives the matching ID.
  template <class Vendor>
  Ref<Vendor> RemoteKind(Vendor* kind, int32_t interfaceId) {
    return Loop->Connect(kind, interfaceId);
  }

  Owned<TQZModelGenericInputSocketItems> Inputs;
  Owned<TQZModelGenericOutputSocketItems> Outputs;
  Owned<TQZModelConnectionWorkFlow> Connections;
  Owned<TQZModelWorkFlow> Flow;
  // Declared after the four holders, so member destruction also releases it before them.
  std::unique_ptr<testing::TLoopSession> Loop;  // goes before the objects it exported
  Ref<IQZModelInputSocketDefVendor> fTable, fVariables;
  Ref<IQZModelOutputSocketDefVendor> fTableOut, fVariablesOut;
};

TEST_F(TControlGuards, GuardedCallsOnDerivedPortsAreRefusedAndPlainOnesPass) {
  using T = TControlGuards;
  // The error and the names are compared in every row, also after a refusal, where unchanged names
  // show that the guard stopped the call before it took effect. Check and Expected are for effects
  // the names don't show, such as the kind or the flag.
  struct Case {
    const char* Label;
    bool Plain;  // every port plain first
    std::function<void(T&)> Call;
    std::string_view Error;                          // kNoError when the call goes through
    std::string_view State;                          // the names afterwards
    std::function<std::string(T&)> Check = nullptr;  // another effect to compare
    std::string_view Expected = "";
  };
  constexpr std::string_view kAll = "A,B,C,D|A,B,C,D";
  // Whether C's kind on each side is still the table kind.
  auto kindOfC = [](T& t) {
    // One letter for each side, inputs first: "TT" when both C ports still hold the very vendor
    // object SetUp gave them, "--" when both were replaced. Instances are compared, not contents.
    return std::string(SameInstance(t.In(2)->SocketDefVendor().get(), t.fTable.get()) ? "T" : "-") +
           (SameInstance(t.Out(2)->SocketDefVendor().get(), t.fTableOut.get()) ? "T" : "-");
  };
  // One digit for each port by position, inputs before the bar. "0010|0010" means that only the
  // port at index 2 has the flag, on both sides.
  auto emptyNames = [](T& t) {
    std::string out;
    for (int32_t i = 0; i < 4; ++i) out += t.In(i)->EmptyName() ? "1" : "0";
    out += "|";
    for (int32_t i = 0; i < 4; ++i) out += t.Out(i)->EmptyName() ? "1" : "0";
    return out;
  };
  // Most groups pair a refused change with one that sets the value the derived port already has.
  // The second must pass, which shows that the guards compare the new value with the current one
  // instead of refusing every call on a derived port.
  const Case cases[] = {
      // Move: every position between from and to, the moved item plain or not.
      {"inputs: move past the derived port", false, [](T& t) { t.RemoteInputs()->Move(0, 3); },
       kMove, kAll},
      {"inputs: move back past the derived port", false, [](T& t) { t.RemoteInputs()->Move(3, 1); },
       kMove, kAll},
      {"inputs: the derived port to its own position", false,
       [](T& t) { t.RemoteInputs()->Move(2, 2); }, kNoError, kAll},
      {"inputs: move outside the derived port", false, [](T& t) { t.RemoteInputs()->Move(0, 1); },
       kNoError, "B,A,C,D|A,B,C,D"},
      {"outputs: move the derived port", false, [](T& t) { t.RemoteOutputs()->Move(2, 3); }, kMove,
       kAll},
      {"generic face: move past the derived port", false,
       [](T& t) { t.RemoteGenericInputs()->Move(1, 3); }, kMove, kAll},
      {"move plain ports", true,
       [](T& t) {
         // Taking A from 0 to 3 shifts the others down and gives B,C,D,A. On the outputs, taking D
         // from 3 to 0 shifts them up and gives D,A,B,C.
         t.RemoteInputs()->Move(0, 3);
         t.RemoteOutputs()->Move(3, 0);
       },
       kNoError, "B,C,D,A|D,A,B,C"},
      // Index: between the current position and the new one.
      {"inputs: a plain port over the derived one", false,
       [](T& t) { t.RemoteInputs()->GenericInputSocketItemAt(1)->set_Index(3); }, kMove, kAll},
      {"inputs: the derived port to its own index", false,
       [](T& t) { t.RemoteInputs()->GenericInputSocketItemAt(2)->set_Index(2); }, kNoError, kAll},
      {"inputs: a plain port away from the derived one", false,
       [](T& t) { t.RemoteInputs()->GenericInputSocketItemAt(1)->set_Index(0); }, kNoError,
       "B,A,C,D|A,B,C,D"},
      {"outputs: the derived port", false,
       [](T& t) { t.RemoteOutputs()->GenericOutputSocketItemAt(2)->set_Index(0); }, kMove, kAll},
      {"generic face: the derived port", false,
       [](T& t) { t.RemoteGeneric(t.In(2))->set_Index(3); }, kMove, kAll},
      {"index of plain ports", true,
       [](T& t) {
         // The second call depends on the first: A,B,C,D becomes B,C,D,A, so In(0) is now B, and
         // moving it to 1 gives C,B,D,A. The outputs go from A,B,C,D to D,A,B,C.
         t.RemoteInputs()->GenericInputSocketItemAt(0)->set_Index(3);
         t.RemoteGeneric(t.In(0))->set_Index(1);
         t.RemoteOutputs()->GenericOutputSocketItemAt(3)->set_Index(0);
       },
       kNoError, "C,B,D,A|D,A,B,C"},
      // Name: another name of a derived port.
      {"inputs: rename the derived port", false,
       [](T& t) { t.RemoteInputs()->GenericInputSocketItemAt(2)->set_Name("X"); }, kRename, kAll},
      {"inputs: the derived port's own name", false,
       [](T& t) { t.RemoteInputs()->GenericInputSocketItemAt(2)->set_Name("C"); }, kNoError, kAll},
      {"outputs: rename the derived port", false,
       [](T& t) { t.RemoteOutputs()->GenericOutputSocketItemAt(2)->set_Name("X"); }, kRename, kAll},
      {"generic face: rename the derived port", false,
       [](T& t) { t.RemoteGeneric(t.In(2))->set_Name("X"); }, kRename, kAll},
      {"rename plain ports", false,
       [](T& t) {
         // Three plain ports are renamed through three calls while C stays derived, so a derived
         // neighbour doesn't block a rename.
         t.RemoteInputs()->GenericInputSocketItemAt(0)->set_Name("X");
         t.RemoteOutputs()->GenericOutputSocketItemAt(3)->set_Name("Y");
         t.RemoteGeneric(t.In(1))->set_Name("Z");
       },
       kNoError, "X,Z,C,D|A,B,C,Y"},
      // Empty name: another flag of a named derived port.
      {"inputs: unname the derived port", false,
       [](T& t) { t.RemoteInputs()->GenericInputSocketItemAt(2)->set_EmptyName(true); }, kUnname,
       kAll, emptyNames, "0000|0000"},
      {"inputs: the derived port's own flag", false,
       [](T& t) { t.RemoteInputs()->GenericInputSocketItemAt(2)->set_EmptyName(false); }, kNoError,
       kAll, emptyNames, "0000|0000"},
      {"outputs: unname the derived port", false,
       [](T& t) { t.RemoteOutputs()->GenericOutputSocketItemAt(2)->set_EmptyName(true); }, kUnname,
       kAll, emptyNames, "0000|0000"},
      {"generic face: unname the derived port", false,
       [](T& t) { t.RemoteGeneric(t.In(2))->set_EmptyName(true); }, kUnname, kAll, emptyNames,
       "0000|0000"},
      {"publishing face: unname the derived port", false,
       [](T& t) { t.RemoteInfo(t.Out(2))->set_EmptyName(true); }, kUnname, kAll, emptyNames,
       "0000|0000"},
      {"publishing face: a derived port without a name", false,
       [](T& t) {
         // Brings the port into the state wanted for the row: plain while its name is dropped,
         // then derived again. The remote call then changes the flag of a derived port that has no
         // name, which is allowed. The name C doesn't return with the flag cleared, so the outputs
         // stay A,B,,D.
         t.Out(2)->SetDerived(false);
         t.Out(2)->SetEmptyName(true);
         t.Out(2)->SetDerived(true);
         t.RemoteInfo(t.Out(2))->set_EmptyName(false);
       },
       kNoError, "A,B,C,D|A,B,,D", emptyNames, "0000|0000"},
      {"unname plain ports", true,
       [](T& t) {
         // Unnaming empties the name as well as setting the flag, so both the state and the digits
         // change at index 2.
         t.RemoteInputs()->GenericInputSocketItemAt(2)->set_EmptyName(true);
         t.RemoteInfo(t.Out(2))->set_EmptyName(true);
       },
       kNoError, "A,B,,D|A,B,,D", emptyNames, "0010|0010"},
      // Port kind: another vendor object for a derived port.
      {"inputs: another kind of the derived port", false,
       [](T& t) {
         // The other kind is sent as a client face of the server's vendor object. The refusal
         // leaves the table kind on both sides.
         t.RemoteInputs()->GenericInputSocketItemAt(2)->SetInputSocketDefVendor(
             t.RemoteKind(t.fVariables.get(), IQZModelInputSocketDefVendor_InterfaceID).get());
       },
       kRetype, kAll, kindOfC, "TT"},
      {"inputs: the derived port's own kind", false,
       [](T& t) {
         // The kind is read through the client and the same reference is sent back. The call
         // passes only if the guard recognises the returned object as the one the port already
         // has.
         Ref<IQZModelGenericInputSocketItem> c = t.RemoteInputs()->GenericInputSocketItemAt(2);
         c->SetInputSocketDefVendor(c->GetInputSocketDefVendor().get());
       },
       kNoError, kAll, kindOfC, "TT"},
      {"outputs: another kind of the derived port", false,
       [](T& t) {
         t.RemoteOutputs()->GenericOutputSocketItemAt(2)->SetOutputSocketDefVendor(
             t.RemoteKind(t.fVariablesOut.get(), IQZModelOutputSocketDefVendor_InterfaceID).get());
       },
       kRetype, kAll, kindOfC, "TT"},
      {"generic face: another kind of the derived port", false,
       [](T& t) {
         // The general setter takes the general vendor interface, so the input kind is cast to it
         // and exported under that interface's ID.
         t.RemoteGeneric(t.In(2))->set_SocketDefVendor(
             t.RemoteKind(static_cast<IQZModelSocketDefVendor*>(t.fVariables.get()),
                          IQZModelSocketDefVendor_InterfaceID)
                 .get());
       },
       kRetype, kAll, kindOfC, "TT"},
      {"generic face: the derived port's own kind", false,
       [](T& t) {
         Ref<IQZModelGenericSocketItem> c = t.RemoteGeneric(t.In(2));
         c->set_SocketDefVendor(c->get_SocketDefVendor().get());
       },
       kNoError, kAll, kindOfC, "TT"},
      {"another kind of plain ports", true,
       [](T& t) {
         // With the flags cleared both replacements go through, one on each side, and neither side
         // holds its table kind any longer.
         t.RemoteInputs()->GenericInputSocketItemAt(2)->SetInputSocketDefVendor(
             t.RemoteKind(t.fVariables.get(), IQZModelInputSocketDefVendor_InterfaceID).get());
         t.RemoteOutputs()->GenericOutputSocketItemAt(2)->SetOutputSocketDefVendor(
             t.RemoteKind(t.fVariablesOut.get(), IQZModelOutputSocketDefVendor_InterfaceID).get());
       },
       kNoError, kAll, kindOfC, "--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // The framework has already run SetUp before the first row and runs TearDown after the last,
    // so each pass tears down first and then sets up. MakePlain has to follow, since SetUp marks
    // the ports again.
    TearDown();
    SetUp();
    if (c.Plain) MakePlain();
    EXPECT_EQ(ClassAndErrorOf([&] { c.Call(*this); }), c.Error);
    EXPECT_EQ(State(), c.State);
    if (c.Check) {
      EXPECT_EQ(c.Check(*this), c.Expected);
    }
  }
}

TEST_F(TControlGuards, DerivedConnectionsAreNotDeletedAndOtherWorkflowsAreNotGuarded) {
  using T = TControlGuards;
  // Both counts are compared in every row, so a call on one workflow that touched the other would
  // show up too.
  struct Case {
    const char* Label;
    std::function<void(T&)> Call;
    std::string_view Error;
    int32_t Connections, Nodes;  // the node counts afterwards
  };
  // Both helpers return the same general workflow interface. The client calls are therefore alike,
  // and whether the guard applies depends on the object behind them.
  auto remoteConnections = [](T& t) {
    return t.Loop->Connect(static_cast<IQZModelWorkFlow*>(
                               static_cast<IQZModelConnectionWorkFlow*>(t.Connections.get())),
                           IQZModelWorkFlow_InterfaceID);
  };
  auto remoteFlow = [](T& t) {
    return t.Loop->Connect(static_cast<IQZModelWorkFlow*>(t.Flow.get()),
                           IQZModelWorkFlow_InterfaceID);
  };
  const Case cases[] = {
      {"clear a connection list with a derived connection",
       [&](T& t) { remoteConnections(t)->ClearWorkFlow(); }, kConnections, 3, 3},
      {"clear a connection list of plain connections",
       [&](T& t) {
         // Clears the one derived flag on the server object; the same call as in the row above
         // then empties the list.
         t.Connections->ConnectionNodes()->ConnectionNode(1)->SetDerived(false);
         remoteConnections(t)->ClearWorkFlow();
       },
       kNoError, 0, 3},
      {"clear another workflow with a derived node", [&](T& t) { remoteFlow(t)->ClearWorkFlow(); },
       kNoError, 3, 0},
      {"delete the derived connection",
       [&](T& t) {
         // The node is fetched through the remote list and passed back to it. Index 1 is the
         // derived connection.
         Ref<IQZModelNodes> nodes = remoteConnections(t)->GetModelNodes();
         nodes->DeleteWorkFlowNode(nodes->WorkFlowNodeAt(1).get());
       },
       kConnections, 3, 3},
      {"delete the derived connection with a backup",
       [&](T& t) {
         Ref<IQZModelNodes> nodes = remoteConnections(t)->GetModelNodes();
         nodes->DeleteModelNodeBackup(nodes->ModelNodeItemAt(1).get(), false);
       },
       kConnections, 3, 3},
      {"delete a plain connection",
       [&](T& t) {
         // Indices shift after the first deletion: the derived connection moves to 0 and the
         // former third one to 1. The second call therefore deletes a plain connection, and only
         // the derived one is left.
         Ref<IQZModelNodes> nodes = remoteConnections(t)->GetModelNodes();
         nodes->DeleteWorkFlowNode(nodes->WorkFlowNodeAt(0).get());
         nodes->DeleteModelNodeBackup(nodes->ModelNodeItemAt(1).get(), false);
       },
       kNoError, 1, 3},
      {"delete a list that holds the derived connection",
       [&](T& t) {
         Ref<IQZModelWorkFlow> flow = remoteConnections(t);
         Ref<IQZModelNodes> nodes = flow->GetModelNodes();
         // One derived member refuses the whole list. The plain connection at 0 stays as well, so
         // the count remains 3.
         flow->DeleteItems({nodes->ModelNodeItemAt(0), nodes->ModelNodeItemAt(1)}, {}, false,
                           false);
       },
       kConnections, 3, 3},
      {"delete a list of plain connections",
       [&](T& t) {
         Ref<IQZModelWorkFlow> flow = remoteConnections(t);
         Ref<IQZModelNodes> nodes = flow->GetModelNodes();
         // The items skip index 1, so the derived connection remains as the only one. Its presence
         // in the list doesn't matter, only its presence among the items to delete.
         flow->DeleteItems({nodes->ModelNodeItemAt(0), nodes->ModelNodeItemAt(2)}, {}, false,
                           false);
       },
       kNoError, 1, 3},
      {"delete a list of another workflow's nodes, a derived one among them",
       [&](T& t) {
         Ref<IQZModelWorkFlow> flow = remoteFlow(t);
         Ref<IQZModelNodes> nodes = flow->GetModelNodes();
         flow->DeleteItems({nodes->ModelNodeItemAt(1)}, {}, false, false);
       },
       kNoError, 3, 2},
      {"delete a derived node of another workflow",
       [&](T& t) {
         // The first call removes the derived node, and the second removes the node then at 0,
         // leaving one of three. Neither route is guarded for this workflow.
         Ref<IQZModelNodes> nodes = remoteFlow(t)->GetModelNodes();
         nodes->DeleteWorkFlowNode(nodes->WorkFlowNodeAt(1).get());
         nodes->DeleteModelNodeBackup(nodes->ModelNodeItemAt(0).get(), false);
       },
       kNoError, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TearDown();
    SetUp();
    EXPECT_EQ(ClassAndErrorOf([&] { c.Call(*this); }), c.Error);
    EXPECT_EQ(Connections->ConnectionNodes()->GetCount(), c.Connections);
    EXPECT_EQ(Flow->NodesObject()->GetCount(), c.Nodes);
  }
}

// A node's derived input port and a module's derived component (its vendor item) are not
// deleted from the client, the port neither through the node nor through its component's
// access; a plain port reaches the node (which answers for itself: this node has no component)
// and the access (whose component is gone: it does nothing), a plain component goes.
TEST_F(TControlGuards, DerivedPortsOfANodeAndDerivedComponentsOfAModuleAreNotDeleted) {
  Owned<TQZModelUnit> unit = NewOwned<TQZModelUnit>();
  // Three vendor items with the middle one derived, so there is a plain one to delete for
  // comparison.
  for (int k = 0; k < 3; ++k) unit->Vendors()->AddVendorItem();
  unit->Vendors()->VendorItem(1)->SetDerived(true);
  Ref<IQZModelNode> node = Loop->Connect(
      static_cast<IQZModelNode*>(Flow->ModelNodes()->ModelNodeAt(0)), IQZModelNode_InterfaceID);
  // The access's DeleteSocket as the web client sends it: no C++ proxy class implements an
  // access reference (its root interface is the object protocol's own).
  Ref<IQZModelComponentAccessReference> accessTarget =
      FindOrCreateReference<TQZModelComponentAccessReference>(Inputs.get())
          .As<IQZModelComponentAccessReference>();
  ASSERT_TRUE(accessTarget);
  // The target is exported and wrapped by hand, and the result is kept as a plain IUnknown, from
  // which deleteSocket gets the proxy object.
  Ref<IUnknown> access = CreateObjectProxy(
      Loop.get(),
      {testing::kLoopServer,
       Loop->Server.Export(accessTarget.get(), IQZModelComponentAccessReference_InterfaceID)},
      0);
  // Does by hand what a generated proxy method would: starts the call, writes the item into the
  // request, then sends it. The item has to be written before the call is sent. It must itself be
  // a client face, as port() returns.
  auto deleteSocket = [&](IQZModelInputSocketItem* item) {
    TQZProxyCall call =
        TQZObjectProxy::FromInterface(access.get())
            ->BeginCall(IQZModelComponentAccessReference_DeleteSocket_MethodID,
                        IQZModelComponentAccessReference_DeleteSocket_RequestSize, false);
    wire::TContext in{*call.Request, call.Session, false};
    wire::Intf<IQZModelInputSocketItem, IQZModelInputSocketItem_InterfaceID>::Put(
        in, 32, Ref<IQZModelInputSocketItem>(item));
    TQZObjectProxy::Call(call, IQZModelComponentAccessReference_DeleteSocket_ReplySize);
  };
  Ref<IQZModelUnit> module =
      Loop->Connect(static_cast<IQZModelUnit*>(unit.get()), IQZModelUnit_InterfaceID);
  // Ports and components are looked up by index at each call, so after a deletion the same index
  // can mean another item.
  auto port = [&](int32_t i) {
    return Loop->Connect(QueryItemInterface<IQZModelInputSocketItem>(In(i)).get(),
                         IQZModelInputSocketItem_InterfaceID);
  };
  auto component = [&](int32_t i) {
    return Loop->Connect(static_cast<IQZModelComponentVendorItem*>(unit->Vendors()->VendorItem(i)),
                         IQZModelComponentVendorItem_InterfaceID);
  };
  struct Case {
    const char* Through;
    std::function<void(IQZModelInputSocketItem*)> Delete;
    // The two routes answer differently for a plain port, but either answer comes from behind the
    // guard and so proves that the guard let the call through.
    std::string_view Plain;  // what deleting a plain port gives
  };
  const Case cases[] = {
      {"the node's DeleteInputSocket",
       [&](IQZModelInputSocketItem* item) { node->DeleteInputSocket(item, true); },
       "EQZException: Base component not initialized"},
      {"the component access's DeleteSocket",
       [&](IQZModelInputSocketItem* item) { deleteSocket(item); }, kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Through);
    // Index 2 is the derived port C, index 1 the plain port B. Neither call removes anything here,
    // so the names stay complete for both routes and no new set-up is needed between them.
    EXPECT_EQ(ClassAndErrorOf([&] { c.Delete(port(2).get()); }), kPorts);
    EXPECT_EQ(ClassAndErrorOf([&] { c.Delete(port(1).get()); }), c.Plain);
    EXPECT_EQ(State(), "A,B,C,D|A,B,C,D");
  }

  // The reference is a named variable because DeleteReferringVendor can clear it. A refused call
  // leaves it set and keeps all three items; a completed deletion empties it.
  Ref<IQZModelComponentVendorItem> derived = component(1);
  EXPECT_EQ(ClassAndErrorOf([&] { module->DeleteReferringVendor(derived, false, false); }),
            kComponents);
  EXPECT_TRUE(derived);
  EXPECT_EQ(unit->Vendors()->GetCount(), 3);
  Ref<IQZModelComponentVendorItem> plain = component(0);
  EXPECT_EQ(ClassAndErrorOf([&] { module->DeleteReferringVendor(plain, false, false); }), kNoError);
  EXPECT_FALSE(plain);
  EXPECT_EQ(unit->Vendors()->GetCount(), 2);
  // With the plain item at 0 gone, the derived one has moved from 1 to 0 and still carries its
  // flag.
  EXPECT_TRUE(unit->Vendors()->VendorItem(0)->IsDerived());
}

TEST_F(TControlGuards, APortWithoutAPositionLooksAtEveryPositionFromTheNewIndex) {
  const std::string_view move =
      "It is not possible to change position of the derived collection items";
  // The guard takes the list through its general interface, and the cast settles which of the
  // collection's interfaces it is reached by.
  IQZList* list = static_cast<IQZModelGenericInputSocketItems*>(Inputs.get());
  // The current index comes third and the new one fourth, with -1 for no position. The guard then
  // looks from the new index to the end: from 1 it meets C at 2 and refuses, from 3 it sees only D
  // and passes.
  EXPECT_EQ(testing::ErrorOf([&] { GuardMoveDerivedItemTo(nullptr, list, -1, 1); }), move);
  EXPECT_EQ(testing::ErrorOf([&] { GuardMoveDerivedItemTo(nullptr, list, -1, 3); }), kNoError);
  // With a known position only the stretch between the two indices counts, both ends included: 3
  // to 2 lands on C and is refused, 0 to 1 stays clear of it.
  EXPECT_EQ(testing::ErrorOf([&] { GuardMoveDerivedItemTo(nullptr, list, 3, 2); }), move);
  EXPECT_EQ(testing::ErrorOf([&] { GuardMoveDerivedItemTo(nullptr, list, 0, 1); }), kNoError);
}

}  // namespace
}  // namespace qz
