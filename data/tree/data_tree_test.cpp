// The data-tree base: states, the open and close protocol, the brackets, the reader checks and
// the writer's Append/Post protocol, shown on a writable tree whose storage logs its calls.
#include "data/tree/data_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "core/testing/copying_locale.h"
#include "core/testing/error_of.h"
#include "data/tree/testing/tree_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::NodeAt;
using testing::TLoggingWritableTree;
using testing::TStubTreeReader;
using testing::TTreeEventRecorder;
using Log = std::vector<std::string>;

// The logging tree with a state setter, to visit every state.
class TStateTree : public TLoggingWritableTree {
  // The inherited constructors are enough, as the class adds no state of its own.
  QZ_CLASS(TStateTree, TLoggingWritableTree)

 public:
  using TLoggingWritableTree::TLoggingWritableTree;
  // Moves the state alone: no open, close or configure step runs, so the definitions stay whatever
  // the test made them.
  void ForceState(TQZDataTreeState s) { SetState(s); }
};

// Each test starts on a closed tree in dtsConfigured with five nodes: Root holds A and B, and A
// holds A1 and A2. The node references are looked up once here and then compared by identity in
// the tests.
class DataTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::BuildSampleDefs(tree->NodeDefTree());
    // Building the definitions does not move the state by itself. Without this call the tests
    // would start from dtsInactive instead of dtsConfigured.
    tree->UpdateConfigState(false);
    root = NodeAt(tree.get(), "Root");
    a = NodeAt(tree.get(), "Root/A");
    a1 = NodeAt(tree.get(), "Root/A/A1");
    a2 = NodeAt(tree.get(), "Root/A/A2");
    b = NodeAt(tree.get(), "Root/B");
    writer = tree->GetWriter();
  }

  // Opens the write bracket of the open protocol.
  void BeginWrite() {
    brackets = tree->GetOperationBrackets();
    // The cookie stands for the running open. It has to outlive this method, because releasing it
    // before EndOperation counts as a failed open.
    brackets->BeginOperation(cookie);
    // Runs the open itself. The state passes through dtsOpening and stops at dtsEdit, the state in
    // which the writer accepts Append.
    brackets->ExecuteEx(nullptr);
  }
  // Completes the open, taking the tree from dtsEdit to dtsActive. Tests that want a failed open
  // reset the cookie instead of calling this.
  void EndWrite() { brackets->EndOperation(cookie, false); }

  Owned<TStateTree> tree = NewOwned<TStateTree>();
  Ref<IQZDataTreeNodeInfo> root, a, a1, a2, b;
  Ref<IQZDataTreeWriter> writer;
  Ref<IQZBracketedActivatable> brackets;
  // Declared last and so destroyed first: a test that ends in the middle of a write releases its
  // cookie while the tree, the brackets and the writer still exist.
  Ref<IQZOperationBracketsCookie> cookie;
};

// The reading state comes right after dtsInactive, unlike the table states; the ordinals cross
// the wire.
TEST(DataTreeStates, Ordinals) {
  // The position in this array is the ordinal under test, for example dtsActive is 1 and dtsEdit
  // is 4. A value inserted in the middle of the enum would shift the ones after it and fail here.
  const char* names[] = {"dtsInactive", "dtsActive",  "dtsConfigured", "dtsPartlyConfigured",
                         "dtsEdit",     "dtsOpening", "dtsClosing",    "dtsConfiguring"};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(EnumInfoOf<TQZDataTreeState>()->IdentifierOf(i), names[i]) << i;
}

TEST_F(DataTreeTest, ActiveAndConfigurableStateByState) {
  struct Case {
    TQZDataTreeState State;
    bool Active;
    TQZConfigurableObjectState Configurable;  // GetDataTreeConfigurableState
  } cases[] = {
      {dtsInactive, false, cosConfigured},  // the definitions decide
      {dtsActive, true, cosConfigured},          {dtsConfigured, false, cosConfigured},
      {dtsPartlyConfigured, false, cosDeferred}, {dtsEdit, true, cosConfigured},
      {dtsOpening, false, cosConfigured},        {dtsClosing, false, cosConfigured},
      {dtsConfiguring, false, cosConfigured},
  };
  for (const Case& c : cases) {
    // The definitions stay the full sample throughout, so a difference in the configurable state
    // between two rows can come from the state alone.
    tree->ForceState(c.State);
    EXPECT_EQ(tree->get_Active(), c.Active) << int(c.State);
    EXPECT_EQ(GetDataTreeConfigurableState(tree.get()), c.Configurable) << int(c.State);
  }
  // Repeats two states with an emptied Root. dtsOpening now gives cosNotConfigured because the
  // definitions are asked, while dtsPartlyConfigured still gives cosDeferred because that state
  // decides without them.
  tree->ForceState(dtsOpening);
  tree->NodeDefTree()->RootDef()->SubNodeDefs()->Clear();
  EXPECT_EQ(GetDataTreeConfigurableState(tree.get()), cosNotConfigured);
  tree->ForceState(dtsPartlyConfigured);
  EXPECT_EQ(GetDataTreeConfigurableState(tree.get()), cosDeferred);
}

TEST(DataTreeStatesNew, FreshTreeIsInactiveUntilTheStateIsComputed) {
  Owned<TLoggingWritableTree> t = NewOwned<TLoggingWritableTree>();
  EXPECT_EQ(t->GetConfigurableState(), cosNotConfigured);
  // A root alone is no configuration.
  t->UpdateConfigState(false);
  // Root exists in a new tree but has no sub-nodes, and that counts as an empty configuration.
  EXPECT_EQ(t->State(), dtsInactive);
  testing::BuildSampleDefs(t->NodeDefTree());
  // The stored state lags behind the definitions until UpdateConfigState runs, whereas
  // GetConfigurableState looks at the definitions and answers cosConfigured at once.
  EXPECT_EQ(t->State(), dtsInactive);
  EXPECT_EQ(t->GetConfigurableState(), cosConfigured);
  TTreeEventRecorder events(t.get());
  t->UpdateConfigState(true);
  EXPECT_EQ(t->State(), dtsConfigured);
  // The recorder was attached after the definitions were built, so the log holds the state change
  // and none of the definition changes.
  EXPECT_EQ(events.Take(), Log{"StateChange dtsConfigured"});
}

TEST_F(DataTreeTest, OpenWritesAndEndsActive) {
  TTreeEventRecorder events(tree.get());
  BeginWrite();
  EXPECT_EQ(tree->State(), dtsEdit);
  // Take empties the log as it returns it, so each expectation covers just the events since the
  // previous Take.
  EXPECT_EQ(events.Take(), (Log{"StateChange dtsOpening", "StateChange dtsEdit"}));
  EndWrite();
  EXPECT_EQ(tree->State(), dtsActive);
  // AfterOpen comes after the state change, so a handler already finds the tree in dtsActive and
  // can get a reader.
  EXPECT_EQ(events.Take(), (Log{"StateChange dtsActive", "AfterOpen dtsActive"}));
  EXPECT_EQ(tree->TakeLog(), Log{"InternalOpen"});
  // An open tree has a live data generation, which the close ends. Holders of a reference can use
  // it to tell whether their data still exists.
  EXPECT_TRUE(tree->DataGeneration() && tree->DataGeneration()->Alive());
  // Writing is over with the open.
  EXPECT_EQ(ErrorOf([&] { writer->Append(root.get()); }), "Data tree is not in the edited state");
}

TEST_F(DataTreeTest, FailedOpenLeavesTheTreeClosedAndDropsTheBookkeeping) {
  // Makes the open work throw, which happens after the state has already reached dtsEdit.
  tree->FailOpenWork = true;
  TTreeEventRecorder events(tree.get());
  EXPECT_THROW(tree->Open(), std::runtime_error);
  EXPECT_EQ(tree->State(), dtsConfigured);
  // The way back goes straight from dtsEdit to dtsConfigured: there is no dtsClosing, BeforeClose
  // or AfterOpen, since the tree was never open to its listeners.
  EXPECT_EQ(events.Take(),
            (Log{"StateChange dtsOpening", "StateChange dtsEdit", "StateChange dtsConfigured"}));
  // The storage gets its InternalClose even though InternalOpen failed, so an implementation must
  // cope with closing what was opened only in part.
  EXPECT_EQ(tree->TakeLog(), (Log{"InternalOpen", "InternalClose"}));
  EXPECT_FALSE(tree->Writing());
  EXPECT_EQ(tree->DataGeneration(), nullptr);
  // The update bracket of the failed open is gone: the next open writes and reports anew.
  tree->FailOpenWork = false;
  // Lets Post signal a data change, which makes a leftover update level visible: with one, the
  // DataChange expected below would be held back.
  tree->DataChangeOnPost = true;
  BeginWrite();
  writer->Append(root.get());
  writer->Post(root.get());
  EndWrite();
  EXPECT_EQ(tree->UpdateLevel(), 0);
  EXPECT_EQ(events.Take(),
            (Log{"StateChange dtsOpening", "StateChange dtsEdit", "DataChange dtsEdit",
                 "StateChange dtsActive", "AfterOpen dtsActive"}));
}

TEST_F(DataTreeTest, CloseNotifiesAndComputesTheClosedState) {
  tree->Open();
  // Keeps the generation object beyond the close, so that its Alive flag can still be asked
  // afterwards.
  Ref<TQZDataGeneration> generation = tree->DataGeneration();
  // Drops the InternalOpen entry, leaving the later check to see the close alone.
  tree->TakeLog();
  TTreeEventRecorder events(tree.get());
  tree->Close();
  // BeforeClose is sent while the state is dtsClosing, in which GetReader is still allowed. The
  // closed state is computed last, from the definitions.
  EXPECT_EQ(events.Take(),
            (Log{"StateChange dtsClosing", "BeforeClose dtsClosing", "StateChange dtsConfigured"}));
  EXPECT_EQ(tree->TakeLog(), Log{"InternalClose"});
  EXPECT_FALSE(generation->Alive());
  // A closed tree: nothing.
  tree->Close();
  EXPECT_TRUE(events.Take().empty());
  EXPECT_TRUE(tree->TakeLog().empty());
  // Without notification the state stays dtsClosing.
  tree->Open();
  // Passing false also skips the computation of the closed state, so the caller is left with
  // dtsClosing and has to settle the state itself.
  tree->Close(false);
  EXPECT_EQ(tree->State(), dtsClosing);
}

TEST_F(DataTreeTest, BracketsAreAnsweredByTheTree) {
  Ref<IQZBracketedActivatable> viaQuery;
  ASSERT_TRUE(Supports(tree->DataTreeIntf(), viaQuery));
  // The interface found by query and the one from GetOperationBrackets must be the same object, or
  // an operation begun through one could not be ended through the other.
  EXPECT_TRUE(SameInstance(viaQuery.get(), tree->GetOperationBrackets().get()));
  Ref<IQZOperationBracketsCookie> c;
  viaQuery->BeginOperation(c);
  viaQuery->ExecuteEx(nullptr);
  viaQuery->EndOperation(c, false);
  EXPECT_EQ(tree->State(), dtsActive);
}

TEST_F(DataTreeTest, OpenRefusesAnOpenTree) {
  tree->Open();
  // Open does not close or reload on its own: a tree in dtsActive needs a Close first.
  EXPECT_EQ(ErrorOf([&] { tree->Open(); }), "Data tree is not in the closed state");
}

TEST_F(DataTreeTest, ConfigurationBracket) {
  tree->Open();
  TTreeEventRecorder events(tree.get());
  // An open tree is closed first.
  tree->BeginConfigure();
  EXPECT_EQ(tree->State(), dtsConfiguring);
  // The implied close runs to its end, including the computed dtsConfigured, before dtsConfiguring
  // is entered. Listeners therefore see a complete close.
  EXPECT_EQ(events.Take(), (Log{"StateChange dtsClosing", "BeforeClose dtsClosing",
                                "StateChange dtsConfigured", "StateChange dtsConfiguring"}));
  // Changes of the definitions inside the bracket are reported once at its end.
  tree->NodeDefTree()->RootDef()->SubNodeDefs()->AddDef()->SetName("C");
  NodeAt(tree.get(), "Root/C").As<IQZDataTreeNodeDef>()->set_DataType(dtBoolean);
  EXPECT_TRUE(events.Take().empty());
  // The repeated call announces dtsConfiguring again but adds no level, so the single EndConfigure
  // below ends the bracket.
  tree->BeginConfigure();  // no second level
  tree->EndConfigure();
  // The collected Change is sent while the state is still dtsConfiguring, and the closed state is
  // computed after it.
  EXPECT_EQ(events.Take(), (Log{"StateChange dtsConfiguring", "Change dtsConfiguring",
                                "StateChange dtsConfigured"}));
  EXPECT_EQ(tree->UpdateLevel(), 0);

  // Silent: no change report.
  tree->BeginConfigure();
  tree->NodeDefTree()->RootDef()->SubNodeDefs()->Clear();
  tree->EndConfigure(true);
  // The silent end suppresses only Change. The state is still computed and reported, here
  // dtsInactive because the definitions were cleared.
  EXPECT_EQ(events.Take(), (Log{"StateChange dtsConfiguring", "StateChange dtsInactive"}));

  // Without a bracket EndConfigure only computes the closed state again.
  testing::BuildSampleDefs(tree->NodeDefTree());
  // Discards the changes that building the definitions outside a bracket has just reported.
  events.Take();
  tree->EndConfigure();
  EXPECT_EQ(events.Take(), Log{"StateChange dtsConfigured"});
}

TEST_F(DataTreeTest, CheckedConfigurationRefusesAllButClosedStates) {
  // Unlike BeginConfigure, the checked form does not close an open tree but refuses it. The
  // transient states are refused as well, including dtsConfiguring, so it cannot be repeated
  // within a bracket.
  for (TQZDataTreeState s : {dtsActive, dtsEdit, dtsOpening, dtsClosing, dtsConfiguring}) {
    tree->ForceState(s);
    EXPECT_EQ(ErrorOf([&] { tree->BeginConfigureChecked(); }),
              "Data tree is not in the closed state")
        << int(s);
  }
  for (TQZDataTreeState s : {dtsInactive, dtsConfigured, dtsPartlyConfigured}) {
    tree->ForceState(s);
    tree->BeginConfigureChecked();
    EXPECT_EQ(tree->State(), dtsConfiguring);
    // Ends the bracket before the next round, as each BeginConfigureChecked needs a closed state.
    tree->EndConfigure();
  }
}

TEST_F(DataTreeTest, UpdateBrackets) {
  TTreeEventRecorder events(tree.get());
  // Outside a bracket a definition change reports at once.
  tree->NodeDefTree()->RootDef()->SubNodeDefs()->AddDef()->SetName("C");
  // Adding and naming a definition are separate edits, so the number of reports is left open and
  // only their kind is checked.
  const Log outside = events.Take();
  ASSERT_FALSE(outside.empty());
  for (const std::string& e : outside) EXPECT_EQ(e, "Change dtsConfigured");
  // Inside: data and definition changes end as one OnChange.
  tree->BeginUpdate();
  // Two levels are open now, and the first EndUpdate below must stay quiet because it only goes
  // from 2 to 1.
  tree->BeginUpdate();
  tree->DataChanged();
  NodeAt(tree.get(), "Root/C").As<IQZDataTreeNodeDef>()->set_Name("D");
  tree->EndUpdate();
  EXPECT_TRUE(events.Take().empty());
  tree->EndUpdate();
  // The definition change outranks the data change: one Change covers both, and no DataChange
  // follows.
  EXPECT_EQ(events.Take(), Log{"Change dtsConfigured"});
  // Not notified: nothing.
  tree->BeginUpdate();
  tree->DataChanged();
  // The pending change is dropped, not postponed, which is why the next DataChanged outside a
  // bracket yields exactly one event.
  tree->EndUpdate(false);
  EXPECT_TRUE(events.Take().empty());
  tree->DataChanged();
  EXPECT_EQ(events.Take(), Log{"DataChange dtsConfigured"});
  // The level is 0 here. An unpaired EndUpdate raises instead of taking the level below zero.
  EXPECT_EQ(ErrorOf([&] { tree->EndUpdate(); }),
            "Failed to call EndUpdate method without calling BeginUpdate first");
}

TEST_F(DataTreeTest, ReadersByState) {
  struct Case {
    TQZDataTreeState State;
    bool Allowed;
  } cases[] = {
      {dtsInactive, false}, {dtsConfigured, false}, {dtsPartlyConfigured, false},
      {dtsActive, true},    {dtsEdit, true},        {dtsOpening, true},
      {dtsClosing, true},   {dtsConfiguring, true},
  };
  // Only the three closed states refuse a reader. The transient states allow one, which lets a
  // BeforeClose handler ask for a reader during dtsClosing.
  for (const Case& c : cases) {
    tree->ForceState(c.State);
    EXPECT_EQ(ErrorOf([&] { tree->GetReader({a1}); }),
              c.Allowed ? testing::kNoError : "Data tree is not in the opened state")
        << int(c.State);
  }
}

TEST_F(DataTreeTest, ReaderChecksTheNodes) {
  tree->Open();
  // A1 and A2 both lie under A, so A is valid as the root node. The stub keeps what it was given,
  // which shows that nodes and order arrive unchanged.
  Ref<IQZDataTreeReader> reader = tree->GetReaderEx({a1, a2}, a.get());
  auto* stub = dynamic_cast<TStubTreeReader*>(reader.get());
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->Nodes, (TQZDataTreeNodeList{a1, a2}));
  EXPECT_EQ(stub->RootNode, a);

  // A node of another tree's definitions, even one of the same path.
  Owned<TLoggingWritableTree> other = NewOwned<TLoggingWritableTree>();
  testing::BuildSampleDefs(other->NodeDefTree());
  Ref<IQZDataTreeNodeInfo> foreign = NodeAt(other.get(), "Root/A/A2");
  // The messages quote the display name. A different one here proves that the refused node is the
  // foreign one and not the tree's own A2, which has the same path.
  foreign.As<IQZDataTreeNodeDef>()->set_DisplayName("Foreign A2");
  struct Case {
    const char* Name;
    TQZDataTreeNodeList Nodes;
    Ref<IQZDataTreeNodeInfo> RootNode;
    std::string Error;
  } cases[] = {
      {"nil node",
       {a1, nullptr},
       nullptr,
       "ANodeInfo parameter of CheckOwnNodeInfo method must be initialized"},
      {"foreign node",
       {a1, foreign},
       nullptr,
       "Description of \"Foreign A2\" node does not belong to the current tree"},
      {"foreign root node",
       {a1},
       foreign,
       "Description of \"Foreign A2\" node does not belong to the current tree"},
      {"root node not an ancestor", {a1, b}, a, "\"A\" node is not ancestor of \"B\" node"},
      {"sibling as root node", {a1}, a2, "\"A2\" node is not ancestor of \"A1\" node"},
      {"root node is the node", {a1}, a1, testing::kNoError},
      {"root of the tree", {a1, b}, root, testing::kNoError},
      {"no nodes", {}, nullptr, testing::kNoError},
  };
  // The root node must be an ancestor of each listed node or that node itself. In the case {A1, B}
  // with A, the first node passes and the second is refused, so checking the first alone would not
  // do.
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { tree->GetReaderEx(c.Nodes, c.RootNode.get()); }), c.Error) << c.Name;
}

TEST_F(DataTreeTest, WritesRecords) {
  BeginWrite();
  // The state is dtsEdit already, but Writing turns true with the first Append of Root and false
  // again with its Post.
  EXPECT_FALSE(tree->Writing());
  writer->Append(root.get());
  EXPECT_TRUE(tree->Writing());
  writer->Append(a.get());
  writer->SetAsInteger(a1.get(), 7);
  writer->SetAsString(a2.get(), "x");
  writer->Post(a.get());
  // B takes several records inside one Root record, as long as each is posted before the next
  // Append.
  for (double v : {1.5, 2.5}) {
    writer->Append(b.get());
    writer->SetAsFloat(b.get(), v);
    writer->Post(b.get());
  }
  writer->Post(root.get());
  EXPECT_FALSE(tree->Writing());
  // A second root record.
  writer->Append(root.get());
  // Null and an empty Variant both reach the storage as Clear, so storage code need not tell them
  // apart.
  writer->SetAsVariant(b.get(), Variant::Null());
  writer->SetAsVariant(b.get(), Variant());
  Variant held(int64_t{5});
  // A by-reference Variant is resolved before it reaches the storage: the log shows the value 5,
  // not a reference to the local variable.
  writer->SetAsVariant(a1.get(), Variant::ByRef(&held));
  // A was not appended in this second record, yet values for A1 are accepted. The setter asks for
  // an open record, not for an Append of the parent node.
  writer->SetAsBoolean(a1.get(), true);
  writer->ClearValue(a2.get());
  writer->Post(root.get());
  EndWrite();
  EXPECT_EQ(
      tree->TakeLog(),
      (Log{"InternalOpen",     "Append Root",  "Append A",         "Integer A1 7", "String A2 x",
           "Post A",           "Append B",     "Float B 1.500000", "Post B",       "Append B",
           "Float B 2.500000", "Post B",       "Post Root",        "Append Root",  "Clear B",
           "Clear B",          "Variant A1 5", "Boolean A1 true",  "Clear A2",     "Post Root"}));
}

TEST_F(DataTreeTest, WriterProtocolErrors) {
  struct Case {
    const char* Name;
    std::function<void()> Before;  // calls that succeed
    std::function<void()> Call;
    std::string Error;
    // Shows where a check sits. A refused Append or value leaves this empty, while the two Post
    // cases within an open record list the Post, because the storage is called before the child
    // and pairing checks.
    Log Storage;  // what reached the storage from Call
  } cases[] = {
      {"value before the first Append",
       [] {},
       [&] { writer->SetAsString(a2.get(), "x"); },
       "Data tree is not in the edited state",
       {}},
      {"Post before the first Append",
       [] {},
       [&] { writer->Post(root.get()); },
       "Data tree is not in the edited state",
       {}},
      {"Append of a leaf",
       [&] { writer->Append(root.get()); },
       [&] { writer->Append(a1.get()); },
       "Append calling method for \"A1\" node that is not a container or array is forbidden",
       {}},
      {"child before its parent",
       [] {},
       [&] { writer->Append(a.get()); },
       "Failed to append \"A\" node before the parent node",
       {}},
      {"second Append without Post",
       [&] { writer->Append(root.get()); },
       [&] { writer->Append(root.get()); },
       "Repeated Append calling for \"Root\" node without the Post call is forbidden",
       {}},
      {"second Append of a child",
       [&] {
         writer->Append(root.get());
         writer->Append(b.get());
       },
       [&] { writer->Append(b.get()); },
       "Repeated Append calling for \"B\" node without the Post call is forbidden",
       {}},
      {"parent posted before its children",
       [&] {
         writer->Append(root.get());
         writer->Append(a.get());
       },
       [&] { writer->Post(root.get()); },
       "Post method calling for \"Root\" node before the Post call for the child nodes is "
       "forbidden",
       {"Post Root"}},
      {"Post without Append",
       [&] {
         writer->Append(root.get());
         writer->Append(a.get());
       },
       [&] { writer->Post(b.get()); },
       "Post method calling for \"B\" node without the Append call is forbidden",
       {"Post B"}},
      {"Append of a node of another tree",
       [] {},
       [&] {
         Owned<TLoggingWritableTree> other = NewOwned<TLoggingWritableTree>();
         testing::BuildSampleDefs(other->NodeDefTree());
         writer->Append(NodeAt(other.get(), "Root").get());
       },
       "Description of \"Root\" node does not belong to the current tree",
       {}},
  };
  for (const Case& c : cases) {
    BeginWrite();
    c.Before();
    // Clears the entries of the open and of Before, so that only the refused call is compared
    // below.
    tree->TakeLog();
    EXPECT_EQ(ErrorOf([&] { c.Call(); }), c.Error) << c.Name;
    EXPECT_EQ(tree->TakeLog(), c.Storage) << c.Name;
    // A refused call does not end the open: the tree stays in dtsEdit until the bracket is ended
    // or dropped.
    EXPECT_EQ(tree->State(), dtsEdit) << c.Name;
    // Releasing the cookie without EndOperation abandons the open and closes the tree. The next
    // round needs that, since BeginWrite starts from a closed state.
    cookie = nullptr;  // a failed open
    EXPECT_EQ(tree->State(), dtsConfigured) << c.Name;
    tree->TakeLog();
  }
  // Outside the open nothing is written.
  EXPECT_EQ(ErrorOf([&] { writer->Append(root.get()); }), "Data tree is not in the edited state");
}

// A refused second Append leaves the bookkeeping of the parent as it was: the record can still
// be completed.
TEST_F(DataTreeTest, RefusedRepeatedAppendKeepsTheRecordConsistent) {
  BeginWrite();
  writer->Append(root.get());
  writer->Append(a.get());
  EXPECT_EQ(ErrorOf([&] { writer->Append(a.get()); }),
            "Repeated Append calling for \"A\" node without the Post call is forbidden");
  writer->Post(a.get());
  // Root may be posted only when its appended children are posted. Had the refused Append counted
  // A a second time, one Post of A would leave a child open and this call would fail.
  EXPECT_EQ(ErrorOf([&] { writer->Post(root.get()); }), testing::kNoError);
  EXPECT_FALSE(tree->Writing());
  EndWrite();
  EXPECT_EQ(tree->State(), dtsActive);
}

// Definitions added while the tree is written have no append state: they are refused as not
// belonging to the tree that was opened instead of indexing past the bookkeeping.
TEST_F(DataTreeTest, NodesAddedDuringTheWriteAreRefused) {
  BeginWrite();
  writer->Append(root.get());
  writer->Append(a.get());
  TQZDataTreeNodeDef* d =
      tree->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(0)->SubNodeDefs()->AddDef();
  d->SetName("D");
  d->SetIsContainer(true);
  Ref<IQZDataTreeNodeInfo> added = NodeAt(tree.get(), "Root/A/D");
  // The tree was opened with five nodes, tokens 0 to 4, so a token of 5 or more lies outside the
  // bookkeeping made at the open. The refusals below depend on this.
  ASSERT_GE(added->get_NodeToken(), 5);
  EXPECT_EQ(ErrorOf([&] { writer->Append(added.get()); }),
            "Description of \"D\" node does not belong to the current tree");
  EXPECT_EQ(ErrorOf([&] { writer->Post(added.get()); }),
            "Description of \"D\" node does not belong to the current tree");
}

TEST_F(DataTreeTest, DataChangesOfTheOpenAreReportedOnceAtItsEnd) {
  tree->DataChangeOnPost = true;
  TTreeEventRecorder events(tree.get());
  BeginWrite();
  events.Take();
  // Each Post signals a data change. The update bracket held by the open collects the three into
  // one report.
  for (int i = 0; i < 3; ++i) {
    writer->Append(root.get());
    writer->Post(root.get());
  }
  EXPECT_TRUE(events.Take().empty());
  EndWrite();
  // DataChange goes out first, still in dtsEdit, and only then does the state become dtsActive.
  EXPECT_EQ(events.Take(),
            (Log{"DataChange dtsEdit", "StateChange dtsActive", "AfterOpen dtsActive"}));
  // Nothing written, nothing reported.
  tree->Close();
  tree->DataChangeOnPost = false;
  BeginWrite();
  writer->Append(root.get());
  writer->Post(root.get());
  events.Take();
  EndWrite();
  EXPECT_EQ(events.Take(), (Log{"StateChange dtsActive", "AfterOpen dtsActive"}));
}

TEST_F(DataTreeTest, DefinitionTreeIsSavedAndLoaded) {
  Ref<IQZConfigSchemeType> type = TQZDataTree::PublishedSchemeType();
  Ref<IQZConfigSchemeElement> element = type->FindElement("NodeDefTree");
  ASSERT_TRUE(element);
  EXPECT_EQ(element->get_Caption(), "Дерево описаний узлов");
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Tree", type.get()).get());
  Ref<IQZConfigWriterElement> top = doc->get_Elements()->Add("Tree", nullptr);
  tree->SaveConfig(top.get());
  // The element just written is read back through its reader interface, with no text form in
  // between.
  Ref<IQZConfigReaderElement> reader = top.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> defs = reader->GetReaderElements()->FindReader("NodeDefTree");
  ASSERT_TRUE(defs);
  EXPECT_TRUE(defs->GetReaderElements()->FindReader("Root"));

  Owned<TLoggingWritableTree> loaded = NewOwned<TLoggingWritableTree>();
  TTreeEventRecorder events(loaded.get());
  // Loads into a tree that already has its own Root, so the loaded definitions must fill that node
  // instead of adding a second one. The count of five below confirms it.
  loaded->LoadConfig(reader.get());
  EXPECT_EQ(GetDataTreeNodePath(NodeAt(loaded.get(), "Root/A/A2").get()), "Root/A/A2");
  EXPECT_EQ(NodeAt(loaded.get(), "Root/B")->get_DataType(), dtFloat);
  EXPECT_EQ(loaded->NodeDefTree()->NodeCount(), 5);
  EXPECT_FALSE(events.Take().empty());  // the loaded definitions are a change
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The tree's scope answers the settings the tree uses (the cacher of its surroundings' settings,
// created on the first request), everything else as the tree answers it: what lives in the
// tree's surroundings converts as the tree does.
TEST(DataTreeScope, TheScopeAnswersTheSettingsOfTheTree) {
  Ref<testing::TCopyingLocale> locale = Make<testing::TCopyingLocale>();
  // Set to a comma so that the last check can tell that the value has come all the way from the
  // parent scope.
  locale->Settings.FormatSettings.DecimalSeparator = ',';
  Owned<TQZInterfacesScope> parent(
      TQZInterfacesScope::Create(static_cast<IQZLocaleSettings*>(locale.get())));
  {
    // The tree lives in an inner block, so it goes away before the parent scope that its own scope
    // refers to.
    Owned<TLoggingWritableTree> tree = NewOwned<TLoggingWritableTree>();
    TQZInterfacesScope* scope = tree->GetScope();
    scope->Initialize(parent->GetScopeReference().get());
    TQZSharedLocaleSettingsRef fromScope = GetFormatSettings(scope->GetUnknownEntry());
    ASSERT_TRUE(fromScope);
    // Compares addresses, not contents: the scope must hand out the very settings object the tree
    // uses, not an equal copy that could drift apart from it.
    EXPECT_EQ(&fromScope->Settings, &tree->GetLocaleSettings());
    EXPECT_EQ(fromScope->Settings.FormatSettings.DecimalSeparator, ',');
    Ref<IQZDataTree> asTree;
    // The tree's scope does not keep other interfaces to itself: the query is answered by the
    // tree, as the identity check confirms.
    EXPECT_EQ(scope->GetUnknownEntry()->QueryInterface(IQZDataTree::IID, asTree.put_void()), S_OK);
    EXPECT_TRUE(SameInstance(asTree.get(), tree->DataTreeIntf()));
  }
}

}  // namespace
}  // namespace qz
