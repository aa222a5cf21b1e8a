#include "model/workflow/node_locking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/node_lock_walk.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::TScriptedEngineVendor;

const TGUID kInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
const TGUID kSourceKind = Guid("{3E1B7C40-2D5F-4A61-9B8C-7D0E1F2A3B41}");
const TGUID kPassKind = Guid("{6C2D8E51-3F7A-4B82-8C9D-0E1F2A3B4C52}");
const TGUID kJoinKind = Guid("{9D3E0F62-4A8B-4C93-9DAE-1F2A3B4C5D63}");

// Runs body in a thread of its own (its own execution context, so its own lock context).
template <class F>
void InOtherThread(F&& body) {
  std::thread thread(std::forward<F>(body));
  thread.join();
}

// Records the lock hooks.
class TRecordingWorkFlow : public TQZModelWorkFlow {
  QZ_CLASS(TRecordingWorkFlow, TQZModelWorkFlow)

 public:
  using TQZModelWorkFlow::TQZModelWorkFlow;
  void NodesLocking(const std::vector<TQZModelNode*>& nodes, int32_t kind) override {
    std::string line = "locking " + std::to_string(kind);
    for (TQZModelNode* node : nodes) line += " " + node->GetDisplayName();
    std::lock_guard guard(fLock);
    Lines.push_back(line);
  }
  void NodesUnlocked(IUnknown* cookie) override {
    std::lock_guard guard(fLock);
    Lines.push_back(cookie ? "unlocked" : "unlocked nil");
  }
  std::vector<std::string> Lines;

 private:
  std::mutex fLock;
};

// A cookie of the coordinator of locks across workflows.
class TServerCookie : public TQZImplements<TQZInterfacedObject, IQZModelLockCookie> {
  QZ_CLASS(TServerCookie, TQZInterfacedObject)

 public:
  Ref<IUnknown> get_Owner() override { return nullptr; }
  Ref<IQZModelWorkFlow> get_LockOwner() override { return nullptr; }
  Ref<IQZModelWorkFlow> GetOwnerChecked(IQZModelWorkFlow* /*WorkFlow*/) override { return nullptr; }
  void ReleaseNode(IQZModelNode* /*Node*/) override {}
};

// Records what the workflows hand to the coordinator, and whether the caller's lock context
// came with it.
class TServerLockHelper
    : public TQZImplements<TQZInterfacedObject, IQZOrmelinServerModelLockHelper> {
  QZ_CLASS(TServerLockHelper, TQZInterfacedObject)

 public:
  void LockNodes(const std::vector<Ref<IQZModelNode>>& Nodes, uint8_t Kind,
                 Ref<IQZModelLockCookie>& Cookie, IQZModelNode* ExtraNode) override {
    std::string line = "nodes " + std::to_string(Kind);
    for (const Ref<IQZModelNode>& node : Nodes) line += " " + node->get_DisplayName();
    if (ExtraNode) line += " extra " + ExtraNode->get_DisplayName();
    Record(line);
    Cookie = Make<TServerCookie>();
  }
  void LockWorkflow(IQZModelWorkFlow* /*WorkFlow*/, uint8_t Kind,
                    Ref<IQZModelLockCookie>& Cookie) override {
    Record("workflow " + std::to_string(Kind));
    Cookie = Make<TServerCookie>();
  }
  void Unlock(Ref<IQZModelLockCookie>& Cookie) override {
    Record("unlock");
    Cookie = nullptr;
  }
  std::vector<std::string> Lines;

 private:
  void Record(std::string line) {
    if (ContextHasValue(IQZModelLockContext::IID)) line += " (context)";
    Lines.push_back(std::move(line));
  }
};

// Answers the find-node point for one node of another workflow.
class TNodeFinder : public TQZImplements<TQZInterfacedObject, IQZFindModelNodeNotifyDelegate> {
  QZ_CLASS(TNodeFinder, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNode* Node, Ref<IQZModelNode>& Found) override {
    if (Node == Known) Found = Ref<IQZModelNode>(Node);
  }
  IQZModelNode* Known = nullptr;
};

// A workflow in an owner scope with the test node kinds: A→B→C→D and A→C.
class NodeLocks : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<testing::TTestComponentVendors>();
    AddKind(kSourceKind, {}, {{"Out", "Output"}});
    AddKind(kPassKind, {{"In", "Input", false, 1, -1, kInputDefVendor}}, {{"Out", "Output"}});
    AddKind(kJoinKind,
            {{"Left", "Left", false, 1, -1, kInputDefVendor},
             {"Right", "Right", false, 1, -1, kInputDefVendor}},
            {{"Out", "Output"}});
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fFlow = NewOwned<TRecordingWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), fFlow->GetScope()->AsScope());
    fA = AddNode("A", kSourceKind);
    fB = AddNode("B", kPassKind);
    fC = AddNode("C", kJoinKind);
    fD = AddNode("D", kPassKind);
    Link(fA, fB, 0);
    Link(fB, fC, 0);
    Link(fA, fC, 1);
    Link(fC, fD, 0);
    fFlow->Lines.clear();
  }
  void TearDown() override {
    fFlow.reset();
    fOthers.clear();
    fOwnerScope.reset();
    fTracker.reset();
    fKinds.clear();
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  void AddKind(const TGUID& kind, std::vector<testing::TPortSpec> inputs,
               std::vector<testing::TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  TQZModelNode* AddNode(std::string_view name, const TGUID& kind) {
    TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    return node;
  }
  void Link(TQZModelNode* from, TQZModelNode* to, int32_t input) {
    TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(input));
  }
  static Ref<IQZModelNode> Intf(TQZModelNode* node) {
    return Ref<IQZModelNode>(static_cast<IQZModelNode*>(node));
  }
  Ref<IQZModelLockCookie> Lock(std::vector<TQZModelNode*> nodes, uint8_t kind) {
    std::vector<Ref<IQZModelNode>> intfs;
    for (TQZModelNode* node : nodes) intfs.push_back(Intf(node));
    Ref<IQZModelLockCookie> cookie;
    fFlow->LockNodes(intfs, kind, cookie);
    return cookie;
  }
  // The lock taken by another thread (its own lock context); the cookie comes back.
  Ref<IQZModelLockCookie> LockInOtherThread(std::vector<TQZModelNode*> nodes, uint8_t kind) {
    Ref<IQZModelLockCookie> cookie;
    InOtherThread([&] { cookie = Lock(nodes, kind); });
    return cookie;
  }
  // The names of the nodes that a lock holds, with the kinds.
  std::map<std::string, TQZModelLockKinds> LockedNodes() {
    std::map<std::string, TQZModelLockKinds> locked;
    for (TQZModelNode* node : {fA, fB, fC, fD}) {
      TQZModelLockKinds kinds;
      if (fFlow->GetNodeLockKinds(Intf(node).get(), kinds)) locked[node->GetDisplayName()] = kinds;
    }
    return locked;
  }
  TQZModelNode* Node(char name) const {
    return name == 'A' ? fA : name == 'B' ? fB : name == 'C' ? fC : fD;
  }
  // A second workflow in the same owner scope.
  TQZModelWorkFlow* NewFlow() {
    auto* flow = New<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    fOthers.emplace_back(flow);
    return flow;
  }
  TQZModelNode* AddNodeTo(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    return node;
  }
  static bool ThreadHoldsLockContext() { return ContextHasValue(IQZModelLockContext::IID); }
  Ref<IQZProgressTrackerProcess> NewProcess() {
    Ref<IQZProgressTrackerProcess> process;
    fTracker->CreateProcess(process, "Waiting", nullptr);
    return process;
  }

  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  Owned<TRecordingWorkFlow> fFlow;
  std::vector<Owned<TQZModelWorkFlow>> fOthers;
  TQZModelNode *fA = nullptr, *fB = nullptr, *fC = nullptr, *fD = nullptr;
};

TEST_F(NodeLocks, EachKindReachesItsDirection) {
  struct TCase {
    uint8_t Kind;
    char From;
    const char* Active;  // the nodes that are mnsActive
    const char* Locked;  // the nodes the lock holds
  };
  const TCase cases[] = {
      {lkActivate, 'D', "", "ABCD"},        // upstream over every inactive source
      {lkActivate, 'D', "B", "ACD"},        // an active source is not locked
      {lkActivate, 'D', "AC", "D"},         // nor is what lies behind it
      {lkActivate, 'C', "", "ABC"},         // nothing downstream
      {lkDeactivate, 'A', "ABCD", "ABCD"},  // downstream over the active targets
      {lkDeactivate, 'A', "CD", "ACD"},     // an inactive target is left out
      {lkDeactivate, 'B', "", "B"},
      {lkConfigure, 'B', "", "B"},
      {lkDelete, 'B', "", "BCD"},  // downstream whatever the status
      {lkReplaceConnection, 'A', "ABCD", "ABCD"},
      {lkLinkChange, 'C', "ABCD", "CD"},
      {lkLoad, 'B', "", "B"},
      {lkSave, 'B', "", "B"},
      {lkDisplayName, 'C', "", "C"},
      {lkOther, 'D', "", "D"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Kind) + " from " + c.From + ", active " + c.Active);
    for (TQZModelNode* node : {fA, fB, fC, fD})
      node->SetStatus(std::string_view(c.Active).find(node->GetDisplayName()[0]) !=
                              std::string_view::npos
                          ? mnsActive
                          : mnsInactive);
    Ref<IQZModelLockCookie> cookie = Lock({Node(c.From)}, c.Kind);
    std::map<std::string, TQZModelLockKinds> expected;
    for (const char* p = c.Locked; *p; ++p) expected[std::string(1, *p)] = LockKindSet(c.Kind);
    EXPECT_EQ(LockedNodes(), expected);
    EXPECT_TRUE(static_cast<IQZModelWorkFlow*>(fFlow.get())->get_Locked());
    fFlow->UnlockNodes(cookie);
    EXPECT_EQ(cookie, nullptr);
    EXPECT_EQ(LockedNodes(), (std::map<std::string, TQZModelLockKinds>{}));
    EXPECT_FALSE(fFlow->Locked());
  }
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { Lock({fA}, 10); }),
            "Value 10 of \"Kind\" parameter is out of [0; 9] range");
  EXPECT_FALSE(fFlow->Locked());
  EXPECT_FALSE(ThreadHoldsLockContext());
}

TEST_F(NodeLocks, TwoActivationsShareNodesAndClearMeanwhileIsRefused) {
  Ref<IQZModelLockCookie> first = LockInOtherThread({fC}, lkActivate);   // C, B, A
  Ref<IQZModelLockCookie> second = LockInOtherThread({fB}, lkActivate);  // B, A
  ASSERT_TRUE(first && second);
  EXPECT_EQ(LockedNodes(),
            (std::map<std::string, TQZModelLockKinds>{{"A", LockKindSet(lkActivate)},
                                                      {"B", LockKindSet(lkActivate)},
                                                      {"C", LockKindSet(lkActivate)}}));
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fFlow->Clear(); }),
            "Workflow contains 5 locked nodes");
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 4);
  // A third activation still joins them; an edit of a held node does not.
  Ref<IQZModelLockCookie> third = LockInOtherThread({fA}, lkActivate);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { Lock({fB}, lkDisplayName); }),
            "\"B\" node is locked");
  // D is free, but its neighbour C is held.
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { Lock({fD}, lkDisplayName); }),
            "\"C\" node is locked");
  fFlow->UnlockNodes(first);
  fFlow->UnlockNodes(second);
  fFlow->UnlockNodes(third);
  EXPECT_FALSE(fFlow->Locked());
  fFlow->Clear();
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 0);
}

TEST_F(NodeLocks, AWorkflowLockOfAnotherThreadHoldsEveryNode) {
  Ref<IQZModelLockCookie> saving;
  InOtherThread([&] { fFlow->LockWorkFlow(saving, lkSave); });
  TQZModelLockKinds kinds;
  EXPECT_TRUE(fFlow->GetNodeLockKinds(Intf(fB).get(), kinds));
  EXPECT_EQ(kinds, LockKindSet(lkSave));
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { Lock({fB}, lkConfigure); }),
            "All workflow nodes locked");
  Ref<IQZModelLockCookie> other;
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fFlow->LockWorkFlow(other, lkLoad); }),
            "All workflow nodes locked");
  fFlow->UnlockNodes(saving);
  EXPECT_NE(Lock({fB}, lkConfigure), nullptr);
}

TEST_F(NodeLocks, NestedLocksOfOneThreadDoNotConflict) {
  Ref<IQZModelLockCookie> run = Lock({fD}, lkActivate);
  EXPECT_TRUE(ThreadHoldsLockContext());
  // Saving while the same thread holds node locks, then an edit inside it.
  Ref<IQZModelLockCookie> save;
  fFlow->LockWorkFlow(save, lkSave);
  Ref<IQZModelLockCookie> edit = Lock({fC}, lkDisplayName);
  TQZModelLockKinds kinds;
  EXPECT_TRUE(fFlow->GetNodeLockKinds(Intf(fC).get(), kinds));
  EXPECT_EQ(kinds, LockKindSet(lkActivate) | LockKindSet(lkSave) | LockKindSet(lkDisplayName));
  // Another thread is refused meanwhile.
  InOtherThread([&] {
    EXPECT_EQ(testing::ErrorOf<Exception>([&] { Lock({fA}, lkDisplayName); }),
              "All workflow nodes locked");
  });
  fFlow->UnlockNodes(edit);
  fFlow->UnlockNodes(save);
  EXPECT_TRUE(ThreadHoldsLockContext());
  fFlow->UnlockNodes(run);
  // The context leaves the thread with its last lock.
  EXPECT_FALSE(ThreadHoldsLockContext());
  EXPECT_FALSE(fFlow->Locked());
}

TEST_F(NodeLocks, ACookieReleasedTwiceReleasesOnce) {
  Ref<IQZModelLockCookie> outer = Lock({fB}, lkConfigure);
  Ref<IQZModelLockCookie> inner = Lock({fB}, lkConfigure);
  Ref<IQZModelLockCookie> copy = inner;
  fFlow->UnlockNodes(inner);
  fFlow->UnlockNodes(copy);
  static_cast<TQZModelLockCookie*>(InterfaceToObject(outer.get()))->ReleaseLocks();
  // The outer lock went with its own release, not with the second release of the inner one.
  EXPECT_EQ(LockedNodes(), (std::map<std::string, TQZModelLockKinds>{}));
  EXPECT_FALSE(ThreadHoldsLockContext());

  Ref<IQZModelLockCookie> first = Lock({fB}, lkConfigure);
  Ref<IQZModelLockCookie> second = Lock({fB}, lkConfigure);
  Ref<IQZModelLockCookie> again = first;
  fFlow->UnlockNodes(first);
  fFlow->UnlockNodes(again);
  EXPECT_EQ(LockedNodes(),
            (std::map<std::string, TQZModelLockKinds>{{"B", LockKindSet(lkConfigure)}}));
  EXPECT_TRUE(ThreadHoldsLockContext());
  fFlow->UnlockNodes(second);
  EXPECT_EQ(LockedNodes(), (std::map<std::string, TQZModelLockKinds>{}));
  EXPECT_FALSE(ThreadHoldsLockContext());
}

TEST_F(NodeLocks, TheLastReferenceOfACookieReleasesIt) {
  {
    Ref<IQZModelLockCookie> cookie = Lock({fB}, lkDelete);
    EXPECT_TRUE(fFlow->Locked());
  }
  EXPECT_FALSE(fFlow->Locked());
  EXPECT_FALSE(ThreadHoldsLockContext());
  EXPECT_EQ(fFlow->Lines, (std::vector<std::string>{"locking 3 B C D", "unlocked"}));
}

TEST_F(NodeLocks, AReleasedNodeLeavesTheCookieAtOnce) {
  Ref<IQZModelLockCookie> run = LockInOtherThread({fC}, lkActivate);
  run->ReleaseNode(Intf(fA).get());
  EXPECT_EQ(LockedNodes(), (std::map<std::string, TQZModelLockKinds>{
                               {"B", LockKindSet(lkActivate)}, {"C", LockKindSet(lkActivate)}}));
  // A node the cookie does not hold (any more) changes nothing.
  run->ReleaseNode(Intf(fA).get());
  run->ReleaseNode(Intf(fD).get());
  EXPECT_EQ(LockedNodes().size(), 2u);
  fFlow->UnlockNodes(run);
  EXPECT_FALSE(fFlow->Locked());
  // A cookie whose nodes all went one by one still gives its thread's context back.
  Ref<IQZModelLockCookie> own = Lock({fB}, lkActivate);  // B, A
  own->ReleaseNode(Intf(fB).get());
  own->ReleaseNode(Intf(fA).get());
  EXPECT_FALSE(fFlow->Locked());
  EXPECT_TRUE(ThreadHoldsLockContext());
  fFlow->UnlockNodes(own);
  EXPECT_FALSE(ThreadHoldsLockContext());
}

TEST_F(NodeLocks, AWaitingLockWakesWhenAnotherThreadReleases) {
  Ref<IQZModelLockCookie> edit = LockInOtherThread({fB}, lkConfigure);
  Ref<IQZModelLockCookie> unrelated = LockInOtherThread({fD}, lkConfigure);
  std::atomic<bool> done{false};
  bool locked = false;
  TQZModelLockKinds kinds;
  std::thread waiter([&] {
    Ref<IQZModelLockCookie> cookie;
    locked = fFlow->LockNodesWaiting({Intf(fB)}, lkDisplayName, cookie, nullptr);
    fFlow->GetNodeLockKinds(Intf(fB).get(), kinds);
    fFlow->UnlockNodes(cookie);
    done = true;
  });
  TQZModelWorkFlowLocks* locks = fFlow->LockState();
  while (locks->WaitsBegun() < 1) std::this_thread::yield();
  // A release elsewhere wakes it once; it tries again and waits again.
  fFlow->UnlockNodes(unrelated);
  while (locks->WaitsBegun() < 2) std::this_thread::yield();
  EXPECT_FALSE(done);
  fFlow->UnlockNodes(edit);
  waiter.join();
  EXPECT_TRUE(locked);
  EXPECT_EQ(kinds, LockKindSet(lkDisplayName));
  EXPECT_EQ(locks->WaitsBegun(), 2u);
  EXPECT_FALSE(fFlow->Locked());
}

TEST_F(NodeLocks, AWaitingWorkflowLockWaitsForTheLastNodeRelease) {
  Ref<IQZModelLockCookie> first = LockInOtherThread({fC}, lkActivate);
  Ref<IQZModelLockCookie> second = LockInOtherThread({fB}, lkActivate);
  bool locked = false;
  std::thread saver([&] {
    Ref<IQZModelLockCookie> cookie;
    locked = fFlow->LockWorkFlowWaiting(cookie, lkSave, nullptr);
    fFlow->UnlockNodes(cookie);
  });
  TQZModelWorkFlowLocks* locks = fFlow->LockState();
  while (locks->WaitsBegun() < 1) std::this_thread::yield();
  first->ReleaseNode(Intf(fA).get());
  while (locks->WaitsBegun() < 2) std::this_thread::yield();
  fFlow->UnlockNodes(first);
  while (locks->WaitsBegun() < 3) std::this_thread::yield();
  fFlow->UnlockNodes(second);
  saver.join();
  EXPECT_TRUE(locked);
  EXPECT_EQ(locks->WaitsBegun(), 3u);
  EXPECT_FALSE(fFlow->Locked());
}

TEST_F(NodeLocks, CancellingAWaitingLockEndsItWithoutTheLock) {
  Ref<IQZModelLockCookie> edit = LockInOtherThread({fB}, lkConfigure);
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  bool locked = true;
  Ref<IQZModelLockCookie> cookie;
  std::thread waiter(
      [&] { locked = fFlow->LockNodesWaiting({Intf(fB)}, lkDisplayName, cookie, process.get()); });
  while (fFlow->LockState()->WaitsBegun() < 1) std::this_thread::yield();
  process.As<IQZCancellable>()->Cancel();
  waiter.join();
  EXPECT_FALSE(locked);
  EXPECT_EQ(cookie, nullptr);
  // A process cancelled before the wait does not wait at all.
  EXPECT_FALSE(fFlow->LockNodesWaiting({Intf(fB)}, lkDisplayName, cookie, process.get()));
  EXPECT_EQ(fFlow->LockState()->WaitsBegun(), 1u);
  fFlow->UnlockNodes(edit);
  EXPECT_FALSE(fFlow->Locked());
}

TEST_F(NodeLocks, DestroyingTheWorkflowReleasesItsCookies) {
  Ref<IQZModelLockCookie> other = LockInOtherThread({fD}, lkActivate);
  Ref<IQZModelLockCookie> run = Lock({fC}, lkActivate);
  Ref<IQZModelLockCookie> save;
  fFlow->LockWorkFlow(save, lkSave);
  EXPECT_TRUE(ThreadHoldsLockContext());
  fFlow.reset();
  EXPECT_EQ(run->get_Owner(), nullptr);
  EXPECT_EQ(other->get_Owner(), nullptr);
  EXPECT_FALSE(ThreadHoldsLockContext());
  // Releasing them afterwards does nothing.
  static_cast<TQZModelLockCookie*>(InterfaceToObject(run.get()))->ReleaseLocks();
}

TEST_F(NodeLocks, EditsOfHeldNodesAreRefusedAndLeaveTheNodesUnchanged) {
  Ref<IQZModelLockCookie> run = LockInOtherThread({fC}, lkActivate);  // C, B, A
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fB->SetDisplayName("B2"); }), "\"B\" node is locked");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fB->SetDescription("text"); }),
            "\"B\" node is locked");
  EXPECT_EQ(fB->GetDisplayName(), "B");
  EXPECT_EQ(fB->GetDescription(), "");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fB->ReleaseVendor(); }), "\"B\" node is locked");
  EXPECT_EQ(fB->Status(), mnsInactive);
  // Deleting D locks D alone, but its neighbour C is held.
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fFlow->ModelNodes()->DeleteNodeObject(fD); }),
            "\"C\" node is locked");
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 4);
  EXPECT_TRUE(fB->get_Locked());
  EXPECT_FALSE(fD->get_Locked());
  fFlow->UnlockNodes(run);
  EXPECT_FALSE(fB->get_Locked());
  fB->SetDisplayName("B2");
  EXPECT_EQ(fB->GetDisplayName(), "B2");
}

TEST_F(NodeLocks, DeletingANodeLocksItAndWhatLiesDownstream) {
  fFlow->ModelNodes()->DeleteNodeObject(fB);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 3);
  // Its links let go of their sides within that lock (A→B keeps its source, B→C its target).
  EXPECT_EQ(fFlow->Lines,
            (std::vector<std::string>{"locking 3 B C D", "locking 5 B C D", "unlocked",
                                      "locking 5 C D", "unlocked", "unlocked"}));
  EXPECT_FALSE(fFlow->Locked());
  // A node deleted while its own thread holds a lock on it leaves that lock's records.
  Ref<IQZModelLockCookie> held = Lock({fC}, lkConfigure);
  fFlow->ModelNodes()->DeleteNodeObject(fC);
  EXPECT_TRUE(static_cast<TQZModelLockCookie*>(InterfaceToObject(held.get()))->Nodes().empty());
  EXPECT_FALSE(fFlow->Locked());
  fFlow->UnlockNodes(held);
  EXPECT_FALSE(ThreadHoldsLockContext());
}

TEST_F(NodeLocks, ALinkSideChangeLocksItsTargetsAndChecksItsSource) {
  TQZModelNode* e = AddNode("E", kPassKind);
  // B runs before D: the link to D's execution-order port reports when its side is set.
  TQZWorkFlowLink* order = fFlow->LinksObject()->AddLink();
  order->SetSourcePort(fB->SynchronizationOutputPort());
  order->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(fD->SynchronizationInputPort()));
  fFlow->Lines.clear();
  TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
  link->SetSourcePort(fB->ModelOutputPorts()->ModelPortAt(0));
  link->SetTargetPort(e->ModelInputPorts()->ModelPortAt(0));
  EXPECT_EQ(fFlow->Lines,
            (std::vector<std::string>{"locking 5", "unlocked", "locking 5 E", "unlocked"}));
  // A new source while the current target is held elsewhere; a new target held elsewhere.
  Ref<IQZModelLockCookie> held = LockInOtherThread({e}, lkConfigure);
  EXPECT_EQ(testing::ErrorOf<Exception>(
                [&] { link->SetSourcePort(fA->ModelOutputPorts()->ModelPortAt(0)); }),
            "\"E\" node is locked");
  EXPECT_EQ(GetPortNode(link->SourcePort().get()), fB);
  fFlow->UnlockNodes(held);
  TQZModelNode* f = AddNode("F", kPassKind);
  TQZWorkFlowLink* other = fFlow->LinksObject()->AddLink();
  other->SetSourcePort(fD->ModelOutputPorts()->ModelPortAt(0));
  held = LockInOtherThread({f}, lkConfigure);
  EXPECT_EQ(testing::ErrorOf<Exception>(
                [&] { other->SetTargetPort(f->ModelInputPorts()->ModelPortAt(0)); }),
            "\"F\" node is locked");
  EXPECT_EQ(other->TargetPort(), nullptr);
  fFlow->UnlockNodes(held);
  other->SetTargetPort(f->ModelInputPorts()->ModelPortAt(0));
  EXPECT_FALSE(fFlow->Locked());
}

TEST_F(NodeLocks, LoadingAndSavingWaitForNoActivationButNestWithinTheirThread) {
  const std::string stored =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  Ref<IQZModelLockCookie> run = LockInOtherThread({fC}, lkActivate);
  EXPECT_EQ(testing::ErrorOf<Exception>([&] {
              testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
            }),
            "Workflow contains 3 locked nodes");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] {
              testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(fFlow.get()),
                                       TQZModelWorkFlow::PublishedSchemeType().get(), stored,
                                       false);
            }),
            "Workflow contains 3 locked nodes");
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 4);
  fFlow->UnlockNodes(run);
  // The thread that holds node locks saves (and its nodes save) within them.
  Ref<IQZModelLockCookie> own = Lock({fC}, lkActivate);
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false), stored);
  fFlow->UnlockNodes(own);
  EXPECT_FALSE(fFlow->Locked());
}

TEST_F(NodeLocks, CookiesAreCheckedAgainstTheirWorkflow) {
  TQZModelWorkFlow* other = NewFlow();
  Ref<IQZModelLockCookie> mine = Lock({fB}, lkConfigure);
  Ref<IQZModelLockCookie> theirs;
  other->LockWorkFlow(theirs, lkSave);
  Ref<IQZModelLockCookie> foreign = Make<TServerCookie>();
  fFlow->ValidateCookie(mine.get());
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fFlow->ValidateCookie(nullptr); }),
            "Invalid Cookie for workflow nodes locking");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fFlow->ValidateCookie(theirs.get()); }),
            "Invalid Cookie for workflow nodes locking");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fFlow->ValidateCookie(foreign.get()); }),
            "Invalid Cookie for workflow nodes locking");
  EXPECT_EQ(testing::ErrorOf<Exception>(
                [&] { mine->GetOwnerChecked(static_cast<IQZModelWorkFlow*>(other)); }),
            "Invalid owner of Cookie for workflow nodes locking");
  EXPECT_EQ(mine->GetOwnerChecked(static_cast<IQZModelWorkFlow*>(fFlow.get())).get(),
            static_cast<IQZModelWorkFlow*>(fFlow.get()));
  // A workflow that delegates its cookie checks to another accepts that one's cookies.
  other->ValidateRedirect = [this]() -> TQZModelWorkFlow* { return fFlow.get(); };
  other->ValidateCookie(mine.get());
  fFlow->UnlockNodes(mine);
  other->UnlockNodes(theirs);
}

TEST_F(NodeLocks, TheLockHelperWorksInsideTheSection) {
  Ref<IQZModelLockHelper> helper(static_cast<IQZModelLockHelper*>(fFlow.get()));
  Ref<IQZModelLockCookie> run = LockInOtherThread({fC}, lkActivate);  // C, B, A
  Ref<IQZModelLockContext> edit = Make<TQZModelLockContext>(false);
  Ref<IQZModelLockHelperCriticalSectionCookie> section = helper->BeginCriticalSection();
  EXPECT_EQ(testing::ErrorOf<Exception>([&] {
              helper->CheckNodes({Intf(fD), Intf(fB)}, 2, edit.get(), section.get());
            }),
            "\"B\" node is locked");
  helper->CheckNodes({Intf(fD), Intf(fB)}, 1, edit.get(), section.get());
  helper->CheckWorkflowLock(edit.get(), section.get());
  Ref<IQZModelLockCookie> cookie;
  helper->LockNodesInSection({Intf(fD)}, lkDeactivate, edit.get(), cookie, section.get());
  // Another workflow's section cookie, or none, is refused.
  TQZModelWorkFlow* other = NewFlow();
  Ref<IQZModelLockHelperCriticalSectionCookie> foreign =
      static_cast<IQZModelLockHelper*>(other)->BeginCriticalSection();
  for (IQZModelLockHelperCriticalSectionCookie* wrong :
       {foreign.get(), static_cast<IQZModelLockHelperCriticalSectionCookie*>(nullptr)})
    EXPECT_EQ(testing::ErrorOf<Exception>([&] { helper->CheckWorkflowLock(edit.get(), wrong); }),
              "Invalid Cookie for critical workflow section locking");
  foreign = nullptr;
  helper->EndCriticalSection(section.get());
  helper->EndCriticalSection(section.get());
  section = nullptr;
  // The section was left once: another thread enters it.
  InOtherThread([&] {
    EXPECT_TRUE(fFlow->LockState()->Section().TryEnter());
    fFlow->LockState()->Section().Leave();
  });
  EXPECT_EQ(LockedNodes(),
            (std::map<std::string, TQZModelLockKinds>{{"A", LockKindSet(lkActivate)},
                                                      {"B", LockKindSet(lkActivate)},
                                                      {"C", LockKindSet(lkActivate)},
                                                      {"D", LockKindSet(lkDeactivate)}}));
  EXPECT_TRUE(ThreadHoldsLockContext());
  fFlow->UnlockNodes(cookie);
  fFlow->UnlockNodes(run);
  EXPECT_EQ(static_cast<TQZModelLockContext*>(InterfaceToObject(edit.get()))->Nesting(), 0);
  EXPECT_FALSE(ThreadHoldsLockContext());
}

TEST_F(NodeLocks, NodesOfAnotherWorkflowGoToTheCoordinator) {
  TQZModelWorkFlow* other = NewFlow();
  TQZModelNode* x = AddNodeTo(other, "X", kSourceKind);
  TQZModelNode* e = AddNode("E", kPassKind);
  // B runs before D: the link to D's execution-order port reports when its side is set.
  TQZWorkFlowLink* order = fFlow->LinksObject()->AddLink();
  order->SetSourcePort(fB->SynchronizationOutputPort());
  order->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(fD->SynchronizationInputPort()));
  TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
  link->SetSourcePort(x->ModelOutputPorts()->ModelPortAt(0));
  link->SetTargetPort(e->ModelInputPorts()->ModelPortAt(0));
  // Without a coordinator the lock is refused: a local lock would leave X unlocked.
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { Lock({e}, lkActivate); }),
            "Context does not contain the object with " +
                GuidToString(IQZOrmelinServerModelLockHelper::IID) + " identifier");
  EXPECT_FALSE(fFlow->Locked());
  EXPECT_FALSE(ThreadHoldsLockContext());
  Ref<IQZModelLockCookie> cookie;
  auto server = Make<TServerLockHelper>();
  fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(server.get()));
  cookie = Lock({e}, lkActivate);
  fFlow->UnlockNodes(cookie);
  EXPECT_FALSE(fFlow->Locked());
  // A node that reaches no other workflow stays local.
  cookie = Lock({fB}, lkActivate);
  EXPECT_TRUE(fFlow->Locked());
  fFlow->UnlockNodes(cookie);
  Ref<IQZModelLockCookie> whole;
  other->LockWorkFlow(whole, lkDelete);
  other->UnlockNodes(whole);
  other->LockWorkFlow(whole, lkSave);  // no direction: local
  EXPECT_TRUE(other->Locked());
  other->UnlockNodes(whole);
  EXPECT_EQ(server->Lines, (std::vector<std::string>{"nodes 0 E (context)", "unlock",
                                                     "workflow 3 (context)", "unlock"}));
}

// The neighbour search of a lock that follows every target downstream leaves out the targets'
// side; on random graphs (with held nodes of another thread) every kind from every node gives
// the same hook calls, cookie nodes, records and messages both ways.
TEST_F(NodeLocks, TheNeighbourShortcutLocksAndRefusesAsTheFullSearch) {
  std::mt19937 random(34);
  std::vector<TQZModelNode*> nodes{fA, fB, fC, fD};
  for (int i = 0; i < 10; ++i) {
    TQZModelNode* node = AddNode("N" + std::to_string(i), kJoinKind);
    for (int32_t input = 0; input < 2; ++input)
      if (random() % 4 != 0) Link(nodes[random() % nodes.size()], node, input);
    nodes.push_back(node);
  }
  // What one lock shows: the hook lines, the cookie's nodes, the records, or the message.
  auto take = [&](TQZModelNode* from, uint8_t kind, bool shortcut) {
    UseLockNeighbourShortcut(shortcut);
    fFlow->Lines.clear();
    std::vector<std::string> seen;
    Ref<IQZModelLockCookie> cookie;
    std::string message = testing::ErrorOf<Exception>([&] { cookie = Lock({from}, kind); });
    seen.push_back("raised " + message);
    if (cookie) {
      auto* own = static_cast<TQZModelLockCookie*>(InterfaceToObject(cookie.get()));
      std::string held = "cookie";
      for (IQZModelNode* node : own->Nodes()) held += " " + node->get_DisplayName();
      seen.push_back(held);
      for (TQZModelNode* node : nodes) {
        TQZModelLockKinds kinds;
        if (fFlow->GetNodeLockKinds(Intf(node).get(), kinds))
          seen.push_back(node->GetDisplayName() + " " + std::to_string(kinds.Bits()));
      }
      fFlow->UnlockNodes(cookie);
    }
    seen.insert(seen.end(), fFlow->Lines.begin(), fFlow->Lines.end());
    UseLockNeighbourShortcut(true);
    return seen;
  };
  int refused = 0;
  for (int round = 0; round < 12; ++round) {
    for (TQZModelNode* node : nodes) node->SetStatus(random() % 2 ? mnsActive : mnsInactive);
    // From the second round on another thread holds one node.
    Ref<IQZModelLockCookie> other;
    if (round > 0) other = LockInOtherThread({nodes[random() % nodes.size()]}, lkConfigure);
    for (uint8_t kind = 0; kind < kModelLockKindCount; ++kind)
      for (TQZModelNode* from : nodes) {
        SCOPED_TRACE("round " + std::to_string(round) + ", kind " + std::to_string(kind) +
                     " from " + from->GetDisplayName());
        std::vector<std::string> shortcut = take(from, kind, true);
        EXPECT_EQ(shortcut, take(from, kind, false));
        if (shortcut.front() != std::string("raised ") + testing::kNoError) ++refused;
      }
    if (other) fFlow->UnlockNodes(other);
  }
  EXPECT_GT(refused, 0);
  EXPECT_FALSE(fFlow->Locked());
  EXPECT_FALSE(ThreadHoldsLockContext());
}

// A link side set while a load of the same thread holds the whole workflow takes no lock of its
// own; every other case locks as before. Each case runs both ways and must show the same
// messages, link sides, records and coordinator calls.
TEST_F(NodeLocks, ALinkSideChangeInsideALoadRefusesAsThePlainLock) {
  struct TCase {
    const char* Name;
    bool OwnLoad;          // this thread holds the workflow under a load
    bool OtherLoad;        // another thread does
    bool OwnNodeLoad;      // this thread holds only C under a node's load
    char OtherHeld;        // a node another thread holds (0: none)
    bool ForeignBefore;    // D links to another workflow's node before the load
    bool ForeignDuring;    // the load adds that link
    bool Refused;          // something is refused
    char OtherDuring = 0;  // a node another thread asks for once the load holds
  };
  // The coordinator, once a case with a link to another workflow adds it, stays.
  const TCase cases[] = {
      {"own load", true, false, false, 0, false, false, false},
      {"own load, a node held before", true, false, false, 'D', false, false, true},
      {"own load, the new source held", true, false, false, 'B', false, false, true},
      {"load of another thread", false, true, false, 0, false, false, true},
      {"node load, downstream held", false, false, true, 'D', false, false, true},
      {"node load, the new source held", false, false, true, 'B', false, false, true},
      {"no load, downstream held", false, false, false, 'D', false, false, true},
      {"own load, a foreign link", true, false, false, 0, true, false, false},
      {"own load adds a foreign link", true, false, false, 0, false, true, false},
      {"own load, another thread asks for D", true, false, false, 0, false, false, true, 'D'},
  };
  TQZModelWorkFlow* other = NewFlow();
  TQZModelNode* x = AddNodeTo(other, "X", kPassKind);
  auto server = Make<TServerLockHelper>();
  bool serverAdded = false;
  auto run = [&](const TCase& c, bool shortcut) {
    UseLoadLinkShortcut(shortcut);
    if ((c.ForeignBefore || c.ForeignDuring) && !serverAdded) {
      fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(server.get()));
      serverAdded = true;
    }
    server->Lines.clear();
    std::vector<std::string> seen;
    TQZWorkFlowLink* foreign = nullptr;
    auto linkForeign = [&] {
      seen.push_back("foreign " + testing::ErrorOf<Exception>([&] {
                       foreign = fFlow->LinksObject()->AddLink();
                       foreign->SetSourcePort(fD->ModelOutputPorts()->ModelPortAt(0));
                       foreign->SetTargetPort(x->ModelInputPorts()->ModelPortAt(0));
                     }));
    };
    if (c.ForeignBefore) linkForeign();
    Ref<IQZModelLockCookie> held, otherLoad, own;
    if (c.OtherHeld) held = LockInOtherThread({Node(c.OtherHeld)}, lkConfigure);
    if (c.OtherLoad) InOtherThread([&] { fFlow->LockWorkFlow(otherLoad, lkLoad); });
    seen.push_back("load " + testing::ErrorOf<Exception>([&] {
                     if (c.OwnLoad) fFlow->LockWorkFlow(own, lkLoad);
                     if (c.OwnNodeLoad) own = Lock({fC}, lkLoad);
                   }));
    if (c.ForeignDuring) linkForeign();
    if (c.OtherDuring) {
      Ref<IQZModelLockCookie> late;
      InOtherThread([&] {
        seen.push_back("other " + testing::ErrorOf<Exception>(
                                      [&] { late = Lock({Node(c.OtherDuring)}, lkConfigure); }));
      });
      if (late) fFlow->UnlockNodes(late);
    }
    // A new link from B into D, then its source moved to C.
    TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
    seen.push_back("source " + testing::ErrorOf<Exception>([&] {
                     link->SetSourcePort(fB->ModelOutputPorts()->ModelPortAt(0));
                   }));
    seen.push_back("target " + testing::ErrorOf<Exception>([&] {
                     link->SetTargetPort(fD->ModelInputPorts()->ModelPortAt(0));
                   }));
    seen.push_back("move " + testing::ErrorOf<Exception>([&] {
                     link->SetSourcePort(fC->ModelOutputPorts()->ModelPortAt(0));
                   }));
    auto name = [](IUnknown* port) {
      return port ? GetPortNode(port)->GetDisplayName() : std::string("-");
    };
    seen.push_back("link " + name(link->SourcePort().get()) + ">" + name(link->TargetPort().get()));
    for (const auto& [node, kinds] : LockedNodes())
      seen.push_back(node + " " + std::to_string(kinds.Bits()));
    seen.insert(seen.end(), server->Lines.begin(), server->Lines.end());
    if (own) fFlow->UnlockNodes(own);
    if (otherLoad) fFlow->UnlockNodes(otherLoad);
    if (held) fFlow->UnlockNodes(held);
    // Back to the fixture's links.
    EXPECT_FALSE(fFlow->Locked());
    fFlow->LinksObject()->DeleteItemObject(link);
    if (foreign) fFlow->LinksObject()->DeleteItemObject(foreign);
    UseLoadLinkShortcut(true);
    return seen;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> plain = run(c, false);
    EXPECT_EQ(run(c, true), plain);
    const bool refused = std::any_of(plain.begin(), plain.end(), [](const std::string& line) {
      return line.find("locked") != std::string::npos;
    });
    EXPECT_EQ(refused, c.Refused) << ::testing::PrintToString(plain);
    // With a link to another workflow the changes downstream of D go to the coordinator.
    const bool coordinated = std::any_of(plain.begin(), plain.end(), [](const std::string& line) {
      return line.starts_with("nodes 5 D");
    });
    EXPECT_EQ(coordinated, c.ForeignBefore || c.ForeignDuring) << ::testing::PrintToString(plain);
  }
  EXPECT_FALSE(fFlow->Locked());
  EXPECT_FALSE(ThreadHoldsLockContext());
}

// A load inside an operation that holds the workflow under a load restores its links without
// a lock per link; what it loads saves as the plain way's load does.
TEST_F(NodeLocks, ALoadRestoresItsLinksWithoutALockPerLinkAndSavesTheSame) {
  const std::string stored =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  auto load = [&](bool shortcut) {
    UseLoadLinkShortcut(shortcut);
    Ref<IQZModelLockCookie> loading;
    fFlow->LockWorkFlow(loading, lkLoad);
    fFlow->Lines.clear();
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(fFlow.get()),
                             TQZModelWorkFlow::PublishedSchemeType().get(), stored, false);
    fFlow->UnlockNodes(loading);
    UseLoadLinkShortcut(true);
    int linkLocks = 0;
    for (const std::string& line : fFlow->Lines)
      if (line.starts_with("locking 5")) ++linkLocks;
    EXPECT_FALSE(fFlow->Locked());
    return std::pair(
        linkLocks, testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false));
  };
  auto [plainLocks, plainSaved] = load(false);
  auto [locks, saved] = load(true);
  EXPECT_GT(plainLocks, 0);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(plainSaved, stored);
  EXPECT_EQ(saved, stored);
  EXPECT_EQ(fFlow->LinksObject()->GetCount(), 4);
  EXPECT_FALSE(ThreadHoldsLockContext());
}

// What the nodes' lock queries answer whenever a socket of a node reports a status change
// (a restored link reaching it, say): "node kinds" per locked node.
class TLockProbe : public TQZImplements<TQZInterfacedObject, IQZModelNodePortNotifyDelegate> {
  QZ_CLASS(TLockProbe, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNodePort* Port) override {
    std::string line = "status " + GetPortNode(Port)->GetDisplayName() + "." + Port->get_Name();
    for (const char* name : {"A", "B", "C", "D"}) {
      auto* node = dynamic_cast<TQZModelNode*>(Flow->FindNodeByName(name));
      TQZModelLockKinds kinds;
      if (node && node->GetLockKinds(kinds))
        line += std::string(" ") + name + std::to_string(kinds.Bits());
    }
    Lines.push_back(line);
  }
  TQZModelWorkFlow* Flow = nullptr;
  std::vector<std::string> Lines;
};

// A whole load: the pass that restores the links at its end holds the workflow under a load,
// so its link sides take no lock each. Each case runs both ways and must show the same raised
// and queued messages, link sides, lock answers during the pass and locks left; the plain way
// locks once per link side, the pass once.
TEST_F(NodeLocks, ALoadsRestorePassRefusesAndAnswersAsThePlainLockPerLink) {
  struct TCase {
    const char* Name;
    char OtherHeld;  // a node another thread holds once the nodes are loaded (0: none)
    bool OtherLoad;  // another thread holds the workflow under a load by then
    bool OwnLoad;    // this thread holds the workflow under a load around the whole load
    bool Refused;    // the restore meets a lock
  };
  const TCase cases[] = {
      {"nothing held", 0, false, false, false},
      {"another thread holds D", 'D', false, false, true},
      {"another thread holds A", 'A', false, false, true},
      {"another thread holds the workflow", 0, true, false, true},
      {"an outer load of this thread", 0, false, true, false},
  };
  // B runs before D: the link to D's execution-order port reports to the probe when it comes.
  TQZWorkFlowLink* order = fFlow->LinksObject()->AddLink();
  order->SetSourcePort(fB->SynchronizationOutputPort());
  order->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(fD->SynchronizationInputPort()));
  const std::string stored =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  auto byName = [&](char name) {
    return dynamic_cast<TQZModelNode*>(fFlow->FindNodeByName(std::string(1, name)));
  };
  auto run = [&](const TCase& c, bool shortcut) {
    // Each run loads over the stored workflow as it was.
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(fFlow.get()),
                             TQZModelWorkFlow::PublishedSchemeType().get(), stored, false);
    UseLoadLinkShortcut(shortcut);
    auto probe = Make<TLockProbe>();
    probe->Flow = fFlow.get();
    Ref<IQZDelegateConnectionCookie> subscription = fFlow->get_OnSocketStatusChange()->Advise(
        static_cast<IQZModelNodePortNotifyDelegate*>(probe.get()));
    Ref<IQZModelLockCookie> held, otherLoad, own;
    fFlow->ConfigLoadedHandler = [&] {
      if (c.OtherHeld) held = LockInOtherThread({byName(c.OtherHeld)}, lkConfigure);
      if (c.OtherLoad) InOtherThread([&] { fFlow->LockWorkFlow(otherLoad, lkLoad); });
    };
    if (c.OwnLoad) fFlow->LockWorkFlow(own, lkLoad);
    fFlow->Lines.clear();
    std::vector<std::string> seen;
    std::string raised;
    std::vector<std::string> queued = testing::QueuedMessages([&] {
      raised = testing::ErrorOf<Exception>([&] {
        testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(fFlow.get()),
                                 TQZModelWorkFlow::PublishedSchemeType().get(), stored, false);
      });
    });
    fFlow->ConfigLoadedHandler = nullptr;
    // The fixture's nodes are the loaded ones now.
    fA = byName('A');
    fB = byName('B');
    fC = byName('C');
    fD = byName('D');
    seen.push_back("raised " + raised);
    for (const std::string& line : queued) seen.push_back("queued " + line);
    seen.insert(seen.end(), probe->Lines.begin(), probe->Lines.end());
    for (int32_t i = 0; i < fFlow->LinksObject()->GetCount(); ++i) {
      TQZWorkFlowLink* link = fFlow->LinksObject()->LinkAt(i);
      auto name = [](IUnknown* port) {
        return port ? GetPortNode(port)->GetDisplayName() : std::string("-");
      };
      seen.push_back("link " + name(link->SourcePort().get()) + ">" +
                     name(link->TargetPort().get()));
    }
    for (const auto& [node, kinds] : LockedNodes())
      seen.push_back(node + " " + std::to_string(kinds.Bits()));
    int linkLocks = 0, loadLocks = 0;
    for (const std::string& line : fFlow->Lines) {
      if (line.starts_with("locking 5")) ++linkLocks;
      if (line == "locking 6") ++loadLocks;
    }
    UnadviseCookie(subscription, false);
    if (own) fFlow->UnlockNodes(own);
    if (otherLoad) fFlow->UnlockNodes(otherLoad);
    if (held) fFlow->UnlockNodes(held);
    EXPECT_FALSE(fFlow->Locked());
    UseLoadLinkShortcut(true);
    return std::tuple(seen, linkLocks, loadLocks);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto [plain, plainLinkLocks, plainLoadLocks] = run(c, false);
    auto [seen, linkLocks, loadLocks] = run(c, true);
    EXPECT_EQ(seen, plain);
    const bool refused = std::any_of(plain.begin(), plain.end(), [](const std::string& line) {
      return line.find("locked") != std::string::npos;
    });
    EXPECT_EQ(refused, c.Refused) << ::testing::PrintToString(plain);
    // The probe saw the kind-5 lock of a side being set.
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](const std::string& line) {
      if (!line.starts_with("status")) return false;
      std::istringstream words(line);
      std::string word;
      words >> word >> word;
      while (words >> word)
        if (TQZModelLockKinds::FromBits(std::stoul(word.substr(1))).Contains(lkLinkChange))
          return true;
      return false;
    })) << ::testing::PrintToString(plain);
    if (c.Refused) continue;
    // The plain way locks for the link sides, the pass once for all of them.
    EXPECT_GT(plainLinkLocks, 0);
    EXPECT_EQ(linkLocks, 0);
    EXPECT_EQ(loadLocks, plainLoadLocks + 1);
    EXPECT_EQ(fFlow->LinksObject()->GetCount(), 5);
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false),
              stored);
  }
  EXPECT_FALSE(ThreadHoldsLockContext());
}

// Runs an action the first time a port's status changes.
class TOnceProbe : public TQZImplements<TQZInterfacedObject, IQZModelNodePortNotifyDelegate> {
  QZ_CLASS(TOnceProbe, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNodePort*) override {
    if (Action) Action();
  }
  std::function<void()> Action;
};

// Where the two ways differ: another thread that edits a node no link touches while the final
// pass restores the links. The plain way holds nothing between the sides, so the edit goes
// through; the pass holds the whole workflow, so the edit is refused until the pass ends.
TEST_F(NodeLocks, AnEditOfAnUnlinkedNodeDuringTheRestorePassIsRefusedOnlyByThePassLock) {
  TQZModelNode* e = AddNode("E", kPassKind);
  // B runs before D: the link to D's execution-order port reports when its side is set.
  TQZWorkFlowLink* order = fFlow->LinksObject()->AddLink();
  order->SetSourcePort(fB->SynchronizationOutputPort());
  order->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(fD->SynchronizationInputPort()));
  const std::string stored =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  auto run = [&](bool shortcut) {
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(fFlow.get()),
                             TQZModelWorkFlow::PublishedSchemeType().get(), stored, false);
    UseLoadLinkShortcut(shortcut);
    auto probe = Make<TOnceProbe>();
    std::vector<std::string> edits;
    probe->Action = [&] {
      std::string edit;
      e = dynamic_cast<TQZModelNode*>(fFlow->FindNodeByName("E"));
      InOtherThread([&] {
        edit = testing::ErrorOf<Exception>([&] {
          Ref<IQZModelLockCookie> cookie = Lock({e}, lkConfigure);
          fFlow->UnlockNodes(cookie);
        });
      });
      edits.push_back(edit);
    };
    Ref<IQZDelegateConnectionCookie> subscription = fFlow->get_OnSocketStatusChange()->Advise(
        static_cast<IQZModelNodePortNotifyDelegate*>(probe.get()));
    const std::string raised = testing::ErrorOf<Exception>([&] {
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(fFlow.get()),
                               TQZModelWorkFlow::PublishedSchemeType().get(), stored, false);
    });
    UnadviseCookie(subscription, false);
    UseLoadLinkShortcut(true);
    EXPECT_EQ(raised, testing::kNoError);
    EXPECT_FALSE(fFlow->Locked());
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false),
              stored);
    return edits;
  };
  // The sides set while the load holds the workflow refuse the edit both ways; the side the
  // final pass sets lets it through only in the plain way.
  std::vector<std::string> plain = run(false);
  std::vector<std::string> pass = run(true);
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(pass.size(), plain.size());
  EXPECT_EQ(plain.back(), testing::kNoError);
  EXPECT_EQ(pass.back(), "All workflow nodes locked");
  plain.pop_back();
  pass.pop_back();
  EXPECT_EQ(pass, plain);
  for (const std::string& edit : plain) EXPECT_EQ(edit, "All workflow nodes locked");
  fA = dynamic_cast<TQZModelNode*>(fFlow->FindNodeByName("A"));
  fB = dynamic_cast<TQZModelNode*>(fFlow->FindNodeByName("B"));
  fC = dynamic_cast<TQZModelNode*>(fFlow->FindNodeByName("C"));
  fD = dynamic_cast<TQZModelNode*>(fFlow->FindNodeByName("D"));
}

TEST_F(NodeLocks, AWorkflowThatLocksThroughAnotherSharesItsLocks) {
  TQZModelWorkFlow* views = NewFlow();
  TQZModelNode* v = AddNodeTo(views, "V", kSourceKind);
  views->LockRedirect = [this]() -> TQZModelWorkFlow* { return fFlow.get(); };
  views->ValidateRedirect = [this]() -> TQZModelWorkFlow* { return fFlow.get(); };
  auto finder = Make<TNodeFinder>();
  finder->Known = Intf(v).get();
  Ref<IQZDelegateConnectionCookie> subscription =
      fFlow->OnFindModelNode()->Advise(static_cast<IQZFindModelNodeNotifyDelegate*>(finder.get()));
  Ref<IQZModelLockCookie> cookie;
  views->LockNodes({Intf(v)}, lkConfigure, cookie);
  EXPECT_TRUE(fFlow->Locked());
  EXPECT_TRUE(v->get_Locked());
  fFlow->ValidateCookie(cookie.get());
  views->ValidateCookie(cookie.get());
  // The node goes while its own thread holds it: the primary workflow's records forget it.
  views->ModelNodes()->DeleteNodeObject(v);
  EXPECT_FALSE(fFlow->Locked());
  views->UnlockNodes(cookie);
  EXPECT_FALSE(ThreadHoldsLockContext());
  UnadviseCookie(subscription, false);
}

}  // namespace
}  // namespace qz
