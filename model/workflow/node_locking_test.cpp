#include "model/workflow/node_locking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/progress_tracker.h"
#include "model/common_component_vendor.h"
#include "model/testing/engine_fixtures.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::TScriptedEngineVendor;

const TGUID kInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
const TGUID kSourceKind = Guid("{3E1B7C40-2D5F-4A61-9B8C-7D0E1F2A3B41}");
const TGUID kPassKind = Guid("{6C2D8E51-3F7A-4B82-8C9D-0E1F2A3B4C52}");
const TGUID kJoinKind = Guid("{9D3E0F62-4A8B-4C93-9DAE-1F2A3B4C5D63}");

// The message of what body raises ("" when it returns).
template <class F>
std::string RaisedMessage(F&& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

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
    fTracker = New<TQZProgressTracker>(options);
    fOwnerScope = TQZInterfacesScope::Create(nullptr);
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fFlow = New<TRecordingWorkFlow>();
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
    if (fFlow) fFlow->Free();
    fOwnerScope->Free();
    fTracker->Free();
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
      TQZModelLockKinds kinds = 0;
      if (fFlow->GetNodeLockKinds(Intf(node).get(), kinds)) locked[node->GetDisplayName()] = kinds;
    }
    return locked;
  }
  TQZModelNode* Node(char name) const {
    return name == 'A' ? fA : name == 'B' ? fB : name == 'C' ? fC : fD;
  }
  static bool ThreadHoldsLockContext() { return ContextHasValue(IQZModelLockContext::IID); }
  Ref<IQZProgressTrackerProcess> NewProcess() {
    Ref<IQZProgressTrackerProcess> process;
    fTracker->CreateProcess(process, "Waiting", nullptr);
    return process;
  }

  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  TQZProgressTracker* fTracker = nullptr;
  TQZInterfacesScope* fOwnerScope = nullptr;
  TRecordingWorkFlow* fFlow = nullptr;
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
    for (const char* p = c.Locked; *p; ++p) expected[std::string(1, *p)] = LockKindBit(c.Kind);
    EXPECT_EQ(LockedNodes(), expected);
    EXPECT_TRUE(fFlow->Locked());
    fFlow->UnlockNodes(cookie);
    EXPECT_EQ(cookie, nullptr);
    EXPECT_EQ(LockedNodes(), (std::map<std::string, TQZModelLockKinds>{}));
    EXPECT_FALSE(fFlow->Locked());
  }
}

TEST_F(NodeLocks, TwoActivationsShareNodesAndClearMeanwhileIsRefused) {
  Ref<IQZModelLockCookie> first = LockInOtherThread({fC}, lkActivate);   // C, B, A
  Ref<IQZModelLockCookie> second = LockInOtherThread({fB}, lkActivate);  // B, A
  ASSERT_TRUE(first && second);
  EXPECT_EQ(LockedNodes(),
            (std::map<std::string, TQZModelLockKinds>{{"A", LockKindBit(lkActivate)},
                                                      {"B", LockKindBit(lkActivate)},
                                                      {"C", LockKindBit(lkActivate)}}));
  EXPECT_EQ(RaisedMessage([&] { fFlow->Clear(); }), "Workflow contains 5 locked nodes");
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 4);
  // A third activation still joins them; an edit of a held node does not.
  Ref<IQZModelLockCookie> third = LockInOtherThread({fA}, lkActivate);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(RaisedMessage([&] { Lock({fB}, lkDisplayName); }), "\"B\" node is locked");
  // D is free, but its neighbour C is held.
  EXPECT_EQ(RaisedMessage([&] { Lock({fD}, lkDisplayName); }), "\"C\" node is locked");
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
  TQZModelLockKinds kinds = 0;
  EXPECT_TRUE(fFlow->GetNodeLockKinds(Intf(fB).get(), kinds));
  EXPECT_EQ(kinds, LockKindBit(lkSave));
  EXPECT_EQ(RaisedMessage([&] { Lock({fB}, lkConfigure); }), "All workflow nodes locked");
  Ref<IQZModelLockCookie> other;
  EXPECT_EQ(RaisedMessage([&] { fFlow->LockWorkFlow(other, lkLoad); }),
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
  TQZModelLockKinds kinds = 0;
  EXPECT_TRUE(fFlow->GetNodeLockKinds(Intf(fC).get(), kinds));
  EXPECT_EQ(kinds, LockKindBit(lkActivate) | LockKindBit(lkSave) | LockKindBit(lkDisplayName));
  // Another thread is refused meanwhile.
  InOtherThread([&] {
    EXPECT_EQ(RaisedMessage([&] { Lock({fA}, lkDisplayName); }), "All workflow nodes locked");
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
            (std::map<std::string, TQZModelLockKinds>{{"B", LockKindBit(lkConfigure)}}));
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
                               {"B", LockKindBit(lkActivate)}, {"C", LockKindBit(lkActivate)}}));
  // A node the cookie does not hold (any more) changes nothing.
  run->ReleaseNode(Intf(fA).get());
  run->ReleaseNode(Intf(fD).get());
  EXPECT_EQ(LockedNodes().size(), 2u);
  fFlow->UnlockNodes(run);
  EXPECT_FALSE(fFlow->Locked());
}

TEST_F(NodeLocks, AWaitingLockWakesWhenAnotherThreadReleases) {
  Ref<IQZModelLockCookie> edit = LockInOtherThread({fB}, lkConfigure);
  Ref<IQZModelLockCookie> unrelated = LockInOtherThread({fD}, lkConfigure);
  std::atomic<bool> done{false};
  bool locked = false;
  TQZModelLockKinds kinds = 0;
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
  EXPECT_EQ(kinds, LockKindBit(lkDisplayName));
  EXPECT_EQ(locks->WaitsBegun(), 2u);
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
  std::exchange(fFlow, nullptr)->Free();
  EXPECT_EQ(run->get_Owner(), nullptr);
  EXPECT_EQ(other->get_Owner(), nullptr);
  EXPECT_FALSE(ThreadHoldsLockContext());
  // Releasing them afterwards does nothing.
  static_cast<TQZModelLockCookie*>(InterfaceToObject(run.get()))->ReleaseLocks();
}

}  // namespace
}  // namespace qz
