// Derived vendors as node kinds: condition nodes derived from a base condition node store only
// their differences, a reset drops them, a base change marks the derived nodes (through an
// inner derived level too) and an update re-applies the differences; the vendor's caption
// numbering, its checks of a new base node and of its targets; the node's update operations.

#include "model/control/derived_vendor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config_backup.h"
#include "config/config_file.h"
#include "config/derived_scheme.h"
#include "config/derived_writer.h"
#include "config/load_config_context.h"
#include "core/testing/error_of.h"
#include "model/control/condition_component.h"
#include "model/control/control_module.h"
#include "model/control/derived_component.h"
#include "model/control/exec_node.h"
#include "model/couplers/coupler_def_items.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/object_config_wrapper.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "model/workflow/workflow_intf_ids.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Targets go to set_Targets as raw bits, so the tests write them as small integers: 1 is
// ctExecNode alone, the execute-only vendor of the target tests, and 3 adds ctDerivedNode, without
// which a node made by the vendor is refused.
constexpr uint8_t kDerivedAndExec = 3;  // ctExecNode, ctDerivedNode

// Asks the process-wide locator, not the fixture's fVendors, so it finds the registered kinds
// whatever a test has put into or erased from its own table. SetUp registers the control module
// before the first call here.
Ref<IQZModelComponentVendor> RegisteredKind(const TGUID& iid) {
  Ref<IQZModelComponentVendor> vendor;
  ModelComponentVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

// The names come in branch order, so the tests compare positions as well as contents. A null
// component, which ConditionOf returns for a node of another kind, gives an empty list, because
// the loop tests the pointer before it asks for the count.
std::vector<std::string> BranchNames(TQZConditionComponent* c) {
  std::vector<std::string> names;
  for (int32_t i = 0; c && i < c->Condition().BranchCount(); ++i)
    names.push_back(c->Condition().Branch(i)->DisplayName());
  return names;
}

// The callback keeps its own shared pointer to the counter, so the clock may outlive the test's
// handle on it. The tests count ticks as milliseconds: 30000 stands for 30 s.
TQZProgressClockPtr ManualClock(std::shared_ptr<std::atomic<uint64_t>> tick) {
  auto clock = std::make_shared<TQZProgressClock>();
  clock->TickCount = [tick] { return tick->load(); };
  return clock;
}

// A configure lock on a node held by another thread (so by another lock context) until
// released.
class TForeignLock {
 public:
  // The thread starts inside the initializer list and uses both promises at once, which works
  // because they are declared, and so constructed, before fThread. The constructor returns when
  // the thread reports the lock as taken.
  explicit TForeignLock(TQZModelNode* node)
      : fThread([this, node] {
          // The guard lives until the lambda returns, so the lock ends only after fRelease is set.
          // Release then joins the thread, and a caller coming back from it finds the lock gone.
          TQZModelLockGuard held = LockModelNode(node, lkConfigure);
          fLocked.set_value();
          fRelease.get_future().wait();
        }) {
    // Without this wait the test could go on before the other thread holds the lock, and a refresh
    // meant to meet a locked node would find it free.
    fLocked.get_future().wait();
  }
  ~TForeignLock() { Release(); }
  // May be called more than once: after the join the thread is no longer joinable and the call
  // returns early. That matters because the destructor calls it again, and setting the same
  // promise twice would throw.
  void Release() {
    if (!fThread.joinable()) return;
    fRelease.set_value();
    fThread.join();
  }

 private:
  // Keep the promises above fThread. Members are constructed in this order, and the thread touches
  // both promises as soon as it runs.
  std::promise<void> fLocked, fRelease;
  std::thread fThread;
};

// A condition kind whose components fail the next loads on request.
int gFailingLoads = 0;

class TFlakyCondition : public TQZConditionComponent {
  QZ_CLASS(TFlakyCondition, TQZConditionComponent)

 public:
  using TQZConditionComponent::TQZConditionComponent;

 protected:
  // Raises before the inherited load reads anything, so a failed load leaves the component's
  // condition as it was before the call.
  void LoadConfig(IQZConfigReaderElement* reader) override {
    if (gFailingLoads > 0) {
      // Counted down before the raise, so a counter of 1 fails exactly one load and the next one
      // goes through. The failing-update test relies on this when it repeats the update without
      // resetting the counter.
      --gFailingLoads;
      CreateError("the configuration cannot be loaded")->Raise();
    }
    TQZConditionComponent::LoadConfig(reader);
  }
};

class TFlakyConditionVendor : public TQZConditionComponentVendor {
  QZ_CLASS(TFlakyConditionVendor, TQZConditionComponentVendor)

 protected:
  // Ignores the requested GUID and makes the flaky component for whatever is asked. The component
  // gets this vendor as its maker, with the cast going through the condition vendor interface to
  // reach the IQZModelComponentVendor base.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TFlakyCondition> component = Make<TFlakyCondition>(
        static_cast<IQZModelComponentVendor*>(static_cast<IQZConditionComponentVendor*>(this)));
    return Ref<IUnknown>(static_cast<IQZConditionComponent*>(component.get()));
  }
};

// A condition kind whose components record, at each save and load, the kinds of lock that hold
// the watched node of the watched workflow.
TQZModelWorkFlow* gWatchedFlow = nullptr;
// A plain pointer that owns nothing. The test's helper sets it just before the watched call and
// clears it right after, so loads and saves outside that window record an empty set of locks.
IQZModelNode* gWatchedNode = nullptr;
// One entry per recorded save or load in call order: the tag given to RecordLocks and the kinds of
// lock held at that moment.
std::vector<std::pair<std::string, TQZModelLockKinds>> gLocksSeen;

// Adds an entry in either case. When nothing is watched or the workflow reports no lock kinds for
// the node, the entry holds the empty set, so an unlocked save shows up as a failed check instead
// of being left out of the list.
void RecordLocks(const char* what) {
  TQZModelLockKinds kinds;
  if (gWatchedFlow && gWatchedNode && gWatchedFlow->GetNodeLockKinds(gWatchedNode, kinds))
    gLocksSeen.emplace_back(what, kinds);
  else
    gLocksSeen.emplace_back(what, TQZModelLockKinds{});
}

class TLockWatchingCondition : public TQZConditionComponent {
  QZ_CLASS(TLockWatchingCondition, TQZConditionComponent)

 public:
  using TQZConditionComponent::TQZConditionComponent;

 protected:
  // Records before the inherited save runs, so the entry shows the locks the caller had taken by
  // then and not ones that come and go inside the save.
  void SaveConfig(IQZConfigWriterElement* writer) override {
    RecordLocks("save");
    TQZConditionComponent::SaveConfig(writer);
  }
  // Same order as in SaveConfig: the locks are read first, then the configuration is loaded.
  void LoadConfig(IQZConfigReaderElement* reader) override {
    RecordLocks("load");
    TQZConditionComponent::LoadConfig(reader);
  }
};

class TLockWatchingConditionVendor : public TQZConditionComponentVendor {
  QZ_CLASS(TLockWatchingConditionVendor, TQZConditionComponentVendor)

 protected:
  // Works like the flaky vendor's method: the GUID is ignored, and the components made report to
  // the global log.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TLockWatchingCondition> component = Make<TLockWatchingCondition>(
        static_cast<IQZModelComponentVendor*>(static_cast<IQZConditionComponentVendor*>(this)));
    return Ref<IUnknown>(static_cast<IQZConditionComponent*>(component.get()));
  }
};

// The nodes the workflow reports, by display name.
class TNodeLog : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate> {
  QZ_CLASS(TNodeLog, TQZInterfacedObject)

 public:
  // Keeps the display name as it is at the time of the call and no reference to the node, so a
  // later rename does not change what was logged.
  void Invoke(IQZModelNode* Node) override { Names.push_back(Node->get_DisplayName()); }
  std::vector<std::string> Names;
};

// The shared world of the tests. One owner scope under the root holds the vendors locator
// fVendors, and the modules and derived vendors made here get child scopes of it, so a node loaded
// in one module can find a vendor made for another. Tests that need a missing or foreign kind edit
// fVendors->Vendors directly.
class DerivedVendors : public testing::ComponentFixture {
 protected:
  // The order counts: the control module is registered before its kinds are looked up, and the
  // locator stands in the owner scope before NewUnit links the first module to that scope.
  void SetUp() override {
    RegisterModelControlModule();
    ComponentFixture::SetUp();
    fVendors = Make<testing::TTestComponentVendors>();
    fVendors->Vendors[IQZConditionComponentVendor::IID] =
        RegisteredKind(IQZConditionComponentVendor::IID);
    // The execute kind is entered under kExecNodeComponentVendorGuid, the key the target test
    // erases to make the kind unknown. A test that derives from an execute node also enters it
    // under the interface's IID.
    fVendors->Vendors[kExecNodeComponentVendorGuid] =
        RegisteredKind(IQZExecNodeComponentVendor::IID);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fUnit = NewUnit();
    fFlow = fUnit->WorkFlow();
  }
  // Takes things down in the reverse order of use: the modules with their nodes first, then the
  // derived vendors those nodes were made by, then the scope, and last the locator that was added
  // to it.
  void TearDown() override {
    fUnits.clear();
    // Goes through fMade and not the locator's table, so vendors that a test erased from the
    // table, or did not enter there, are disposed too.
    for (auto& vendor : fMade) DisposeObject(Intf(vendor.get()), false);
    fMade.clear();
    fOwnerScope.reset();
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  // A module in the owner's scope: its workflow holds the nodes (the service links between
  // them find their nodes through it).
  TQZModelUnit* NewUnit() {
    // The module belongs to fUnits, and the pointer returned stays good until TearDown. Its scope
    // is tied to the owner scope before anybody adds or loads a node, because nodes look up their
    // vendors through it.
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
    fUnits.emplace_back(unit);
    return unit;
  }
  // The node is already in the workflow when Initialize asks the vendor for a component. A vendor
  // that refuses, for example one whose targets lack ctDerivedNode, makes the error come out of
  // this call; the tests catch it with ErrorOf.
  TQZModelNode* AddNode(const std::string& name, IQZModelComponentVendor* vendor) {
    TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(vendor);
    return node;
  }
  // A condition node with the branches.
  TQZModelNode* AddBase(const std::string& name, const std::vector<std::string>& branches) {
    // The display name is set equal to the name because a derived vendor takes its caption from
    // it: a base added as "Model" gives a vendor captioned "Model".
    TQZModelNode* node = AddNode(name, RegisteredKind(IQZConditionComponentVendor::IID).get());
    node->SetDisplayName(name);
    for (const std::string& b : branches) ConditionOf(node)->Condition().AddBranch(b);
    return node;
  }
  // A vendor derived from node, known to the workflow's vendors.
  TQZDerivedModelComponentVendor* Derive(TQZModelNode* node, uint8_t targets = kDerivedAndExec) {
    // Builds a vendor by hand instead of through a module: child scope first, then the base
    // component, then the targets, and last the entry in the locator. The first constructor
    // argument is the sealed flag, so vendors made here are unsealed.
    auto vendor = Make<TQZDerivedModelComponentVendor>(false, false, &fQueue);
    InitializeChildScope(fOwnerScope->AsScope(), vendor->Scope()->AsScope());
    vendor->InitializeFromBaseComponent(node->GetComponent().get(), TGUID{});
    // The settings start from ctDefault, which holds ctExecNode alone. Without this line a derived
    // node of the vendor would be refused.
    vendor->set_Targets(targets);
    // Entered under the vendor's own GUID, so that a stored node can be matched with it again when
    // a workflow is loaded.
    fVendors->Vendors[vendor->get_VendorGuid()] =
        Ref<IQZModelComponentVendor>(static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
    // fMade keeps the vendor alive until TearDown, which is what makes the plain pointer returned
    // below usable for the whole test, even after the test erases the vendor from the locator.
    fMade.push_back(vendor);
    return vendor.get();
  }
  // Casts along one fixed path, through IQZDerivedModelComponentVendor. Some tests compare its
  // result with a vendor pointer by plain equality, which needs both to point at the same base
  // subobject.
  static IQZModelComponentVendor* Intf(TQZDerivedModelComponentVendor* vendor) {
    return static_cast<IQZDerivedModelComponentVendor*>(vendor);
  }
  // Null when the node has no component or one that is not derived. The pointer does not keep the
  // component alive: ask again after a step that makes a new one, such as ChangeVendor on a node
  // of the chain.
  static TQZDerivedModelComponent* DerivedOf(TQZModelNode* node) {
    Ref<IQZModelComponent> c = node->GetComponent();
    return dynamic_cast<TQZDerivedModelComponent*>(c.get());
  }
  // The condition component of a node, through every derived level.
  static TQZConditionComponent* ConditionOf(TQZModelNode* node) {
    // Peels off one derived level per turn. For the node "Last" of the two-level tests the outer
    // component belongs to the second vendor, its inner one to the first, and the condition comes
    // after two turns. The result is null when the innermost component is of another kind.
    Ref<IQZModelComponent> c = node->GetComponent();
    while (auto* derived = dynamic_cast<TQZDerivedModelComponent*>(c.get()))
      c = derived->InnerComponent();
    return dynamic_cast<TQZConditionComponent*>(c.get());
  }
  // Saves the component alone in the text form, so the node's name, ports and links do not appear
  // in the string. For a derived component this is the record of its differences from the base.
  static std::string Stored(TQZModelNode* node) {
    Ref<IQZModelComponent> c = node->GetComponent();
    return testing::SaveObjectBytes(c.As<IQZConfigPersistEx>().get(), false);
  }
  // The dependence links of the workflow: "Base.DependentNodeOutputPort>Node.BaseNode".
  std::vector<std::string> DependenceLinks(TQZModelWorkFlow* flow = nullptr) {
    // Without an argument the fixture's first workflow is used; tests that load into another
    // module pass that module's workflow. The links come in the order of the service link list.
    if (!flow) flow = fFlow;
    std::vector<std::string> links;
    // Gives "Node.Port" for one end of a link, or "-" when the port is null, belongs to no node or
    // does not answer the port interface, so an incomplete link still gives readable text.
    auto end = [](IUnknown* port) {
      Ref<IQZWorkFlowPort> p;
      TQZWorkFlowNode* node = port ? GetPortNode(port) : nullptr;
      return node && Supports(port, p) ? node->Name() + "." + p->get_Name() : std::string("-");
    };
    TQZModelNodeLinks* all = flow->ServiceLinksObject();
    for (int32_t i = 0; all && i < all->GetCount(); ++i) {
      TQZWorkFlowLink* link = all->LinkAt(i);
      const std::string text = end(link->SourcePort().get()) + ">" + end(link->TargetPort().get());
      // The leading dot and the closing ">" tie the match to the source end, so other service
      // links are left out and a target port of a similar name does not count.
      if (text.find(".DependentNodeOutputPort>") != std::string::npos) links.push_back(text);
    }
    return links;
  }
  // The base node changed (its component reports it).
  static void Changed(TQZModelNode* node) {
    // The tests edit a condition directly and then call this, which sends the change notice that
    // derived vendors listen to. It does nothing when the component's OnChange is not of the
    // expected class.
    Ref<IQZModelComponent> c = node->GetComponent();
    if (auto* point = dynamic_cast<TQZNotifyDelegateConnectionPoint*>(c->get_OnChange().get()))
      point->Notify();
  }

  // The delayed base refreshes wait here; the time passes only when a test moves the clock.
  std::shared_ptr<std::atomic<uint64_t>> fTick = std::make_shared<std::atomic<uint64_t>>(0);
  // Declared after fTick because its initializer reads that pointer, and before the modules and
  // vendors because the vendors get its address: members are destroyed in reverse order, so the
  // queue goes after them.
  TQZDelayedTaskQueue fQueue{TQZDelayedTaskQueue::TOptions{ManualClock(fTick), nullptr, true}};
  Ref<testing::TTestComponentVendors> fVendors;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZModelUnit>> fUnits;
  // Points into fUnits, as fFlow does into the module; neither owns anything, and both are good
  // only until TearDown clears the list.
  TQZModelUnit* fUnit = nullptr;
  TQZModelWorkFlow* fFlow = nullptr;
  std::vector<Ref<TQZDerivedModelComponentVendor>> fMade;
};

// Traced: the node starts with A and B from the base, then B is deleted and C added. The stored
// form must then hold C in full and a deletion mark for B, and say nothing of A, since A is
// unchanged.
TEST_F(DerivedVendors, ADerivedNodeStoresOnlyItsDifferencesAndAResetDropsThem) {
  TQZModelNode* base = AddBase("Model", {"A", "B"});
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  TQZModelNode* node = AddNode("D", Intf(vendor));
  ASSERT_EQ(BranchNames(ConditionOf(node)), (std::vector<std::string>{"A", "B"}));
  // The node answers as a node of the base kind, made by its own vendor.
  EXPECT_TRUE(node->GetComponent().As<IQZCustomConditionComponent>());
  EXPECT_TRUE(node->GetComponent().As<IQZConditionComponent>());
  Ref<IQZClassVendorObject> made = node->GetComponent().As<IQZClassVendorObject>();
  ASSERT_TRUE(made);
  // The component names the derived vendor as its maker, not the condition kind that supplied the
  // inner component.
  EXPECT_TRUE(SameInstance(made->get_Vendor().get(), Intf(vendor)));
  // Kept to show later that a reset brings back the same branch under the same GUID, and not
  // merely a branch of the same name.
  const TGUID first = ConditionOf(node)->Condition().Branch(0)->Guid();
  // Taken before the branch is deleted, as the branch is no longer there to ask afterwards. The
  // deletion mark in the stored form is looked up by this text.
  const std::string deletedGuid =
      GuidToString(ConditionOf(node)->Condition().Branch(1)->Guid(), {});
  // Nothing differs yet.
  const std::string same = Stored(node);
  // A derived component equal to its base stores an empty root element.
  EXPECT_NE(same.find("<Root/>"), std::string::npos) << same;

  ConditionOf(node)->Condition().DeleteBranch(1);
  ConditionOf(node)->Condition().AddBranch("C");
  const std::string differences = Stored(node);
  EXPECT_NE(differences.find("DisplayName=\"C\""), std::string::npos) << differences;
  // A deletion has to be written down explicitly, keyed by the base branch's GUID. With nothing
  // stored for B, a load over the base would show it again.
  EXPECT_NE(differences.find("__baseGuid=\"" + deletedGuid + "\" __deleted=\"true\""),
            std::string::npos)
      << differences;
  EXPECT_EQ(differences.find("DisplayName=\"A\""), std::string::npos) << differences;

  EXPECT_TRUE(node->ResetConfiguration());
  EXPECT_EQ(BranchNames(ConditionOf(node)), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ConditionOf(node)->Condition().Branch(0)->Guid(), first);
  // Back to the same bytes as before the edits: the reset leaves no trace of the deleted or the
  // added branch.
  EXPECT_EQ(Stored(node), same);
  // The base node itself is untouched.
  EXPECT_EQ(BranchNames(ConditionOf(base)), (std::vector<std::string>{"A", "B"}));
}

// A derived node's settings bind to variables through the base kind's binder: the node's
// component answers the inner component's.
TEST_F(DerivedVendors, ADerivedNodeAnswersTheBaseKindsPropertyBinder) {
  TQZModelNode* base = AddBase("Base", {"x > 1"});
  TQZModelNode* node = AddNode("D", Intf(Derive(base)));
  // Both components are asked for the container interface, the outer one of the node and the inner
  // one of the base kind. The final comparison is by address, so an equal but separate binder
  // would not pass.
  Ref<IQZComponentPropBinderContainer> own =
      node->GetComponent().As<IQZComponentPropBinderContainer>();
  ASSERT_TRUE(own);
  Ref<IQZModelComponent> inner = DerivedOf(node)->InnerComponent();
  Ref<IQZComponentPropBinderContainer> theirs = inner.As<IQZComponentPropBinderContainer>();
  ASSERT_TRUE(theirs);
  EXPECT_EQ(own->get_PropBinder().get(), theirs->get_PropBinder().get());
  fFlow->ModelNodes()->Clear();
}

// A port added to a derived node by one of its kind's input definitions (the derived vendor's
// copies) is added by the base kind's definition at the same position.
TEST_F(DerivedVendors, APortAddedByTheDerivedKindsDefinitionIsTheBaseKinds) {
  auto engines =
      Make<testing::TScriptedEngineVendor>(std::vector<testing::TPortSpec>{{"In", "Input", true}},
                                           std::vector<testing::TPortSpec>{{"Out", "Output"}});
  // Wraps the scripted engine with one input and one output as an ordinary component kind, since
  // the condition kind has no socket definitions of its own to add a port by.
  auto kind = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engines.get()));
  Ref<IQZModelComponentVendor> kindIntf(static_cast<IQZModelCommonComponentVendor*>(kind.get()));
  // The key is the GUID that the kind's own information reports, so a lookup of the base vendor by
  // GUID ends at this very object.
  fVendors->Vendors[kindIntf.As<IQZModelComponentVendorInfo>().As<IQZInterfaceInfo>()->get_Guid()] =
      kindIntf;
  TQZModelNode* base = AddNode("Base", kindIntf.get());
  Ref<IQZModelComponentVendor> derived(Intf(Derive(base)));
  TQZModelNode* node = AddNode("D", derived.get());
  Ref<IQZModelInputSocketDef> copy =
      derived->get_InputSocketDefs()->InputSocketDefItemAt(0)->GetInputSocketDef();
  Ref<IQZModelInputSocketDef> theirs =
      kindIntf->get_InputSocketDefs()->InputSocketDefItemAt(0)->GetInputSocketDef();
  // Makes sure the test means something: the derived vendor's definition at position 0 is a
  // different object from the base kind's, so the node has a translation to do.
  ASSERT_FALSE(SameInstance(copy.get(), theirs.get()));
  Ref<IQZModelInputSocketItems> inputs = node->GetComponent()->get_InputSockets();
  const int32_t before = inputs->get_Count();
  Ref<IQZModelInputSocketItem> added = node->AddInputSocket(copy.As<IQZModelSocketDef>().get());
  ASSERT_TRUE(added);
  EXPECT_EQ(inputs->get_Count(), before + 1);
  // The node was given the derived vendor's copy, yet the new port refers to the base kind's
  // definition at position 0.
  EXPECT_TRUE(SameInstance(added->GetInputSocket()->get_SocketDef().get(), theirs.get()));
  // Removes the nodes while the kind and the engine vendor are still held by this test's locals,
  // instead of leaving them to TearDown.
  fFlow->ModelNodes()->Clear();
}

// The chain is Model, first vendor, Middle, second vendor, Last. Middle adds M, so Last starts as
// A, M. A branch B added to Model must reach Last and Middle by an update of its own for each.
TEST_F(DerivedVendors, AStaleInnerLevelMarksTheNodeAndAnUpdateReachesIt) {
  TQZModelNode* base = AddBase("Model", {"A"});
  TQZDerivedModelComponentVendor* first = Derive(base);
  TQZModelNode* middle = AddNode("Middle", Intf(first));
  ConditionOf(middle)->Condition().AddBranch("M");  // the middle node's own difference
  TQZDerivedModelComponentVendor* second = Derive(middle);
  TQZModelNode* last = AddNode("Last", Intf(second));
  ASSERT_EQ(BranchNames(ConditionOf(last)), (std::vector<std::string>{"A", "M"}));
  EXPECT_FALSE(last->GetVendorModified());

  auto log = Make<TNodeLog>();
  // Subscribed after the nodes are made, so the log starts empty and holds just the changes of the
  // marked state that follow.
  Ref<IQZDelegateConnectionCookie> cookie = fFlow->get_OnChangeVendorModified()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(log.get()));
  ConditionOf(base)->Condition().AddBranch("B");
  Changed(base);
  // Only the inner level of the last node is made from the first vendor: the middle node is
  // reported, the last one is stale through its inner level.
  EXPECT_EQ(log->Names, std::vector<std::string>{"Model"});
  // Middle is displayed as "Model" and Last as "Model #2", the captions of their vendors, so the
  // log shows those texts and not the node names. Both nodes are marked although a single one was
  // reported.
  EXPECT_TRUE(middle->GetVendorModified());
  EXPECT_TRUE(last->GetVendorModified());

  // One update renews both derived levels of Last: B comes in from the base and M, the middle
  // node's difference, is applied after it, giving A, B, M. Middle itself is not touched and stays
  // marked until its own update.
  EXPECT_TRUE(last->UpdateConfiguration());
  EXPECT_FALSE(last->GetVendorModified());
  EXPECT_EQ(BranchNames(ConditionOf(last)), (std::vector<std::string>{"A", "B", "M"}));
  EXPECT_TRUE(middle->GetVendorModified());
  EXPECT_TRUE(middle->UpdateConfiguration());
  EXPECT_EQ(BranchNames(ConditionOf(middle)), (std::vector<std::string>{"A", "B", "M"}));
  EXPECT_FALSE(middle->GetVendorModified());
  // The middle node marked, the last node's update settling it, the middle node's update.
  EXPECT_EQ(log->Names, (std::vector<std::string>{"Model", "Model #2", "Model"}));
  UnadviseCookie(cookie, true);
  // Nothing to do the second time.
  EXPECT_TRUE(middle->UpdateConfiguration());
  // M is there once: updating a node that is already current does not apply its differences a
  // second time.
  EXPECT_EQ(BranchNames(ConditionOf(middle)), (std::vector<std::string>{"A", "B", "M"}));
}

// Level 0 starts from a plain condition node and takes "Model" as it stands. The node made from
// that vendor is also displayed as "Model", the caption of its own derived vendor, so the next
// vendor is numbered "Model #2", and so on to "Model #4".
TEST_F(DerivedVendors, CaptionsAreNumberedAlongAChainOfVendorsOfTheSameName) {
  TQZModelNode* node = AddBase("Model", {"A"});
  std::vector<std::string> captions;
  for (int level = 0; level < 4; ++level) {
    TQZDerivedModelComponentVendor* vendor = Derive(node);
    captions.push_back(vendor->get_Caption());
    node = AddNode("N" + std::to_string(level), Intf(vendor));  // named after its vendor
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Model", "Model #2", "Model #3", "Model #4"}));
  // A node named otherwise gives its own name.
  node->SetDisplayName("Other");
  // The last node's vendor is captioned "Model #4". With the display name changed to "Other" the
  // two no longer agree, so the numbering does not apply and the name is taken unchanged.
  EXPECT_EQ(Derive(node)->get_Caption(), "Other");
}

TEST_F(DerivedVendors, ANewBaseNodeIsCheckedAndTheDerivedNodesFollowIt) {
  TQZModelNode* base = AddBase("Model", {"A"});
  TQZDerivedModelComponentVendor* first = Derive(base);
  TQZModelNode* middle = AddNode("Middle", Intf(first));
  TQZModelNode* last = AddNode("Last", Intf(Derive(middle)));
  Ref<testing::TScriptedEngineVendor> engine = EngineVendor({}, {{"Out", "Output"}});
  auto plain = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  // A node of a plain component kind. It is a working node with a vendor, so it passes the earlier
  // checks and fails at the last one, where the original vendor of the chain is compared with the
  // condition kind.
  TQZModelNode* other = AddNode("Other", static_cast<IQZModelCommonComponentVendor*>(plain.get()));

  struct TCase {
    TQZModelNode* Node;
    const char* Error;
  };
  // Middle fails because its vendor is the one being changed, and Last because its vendor inherits
  // from that one. Taking either as the base would make the vendor stand on itself.
  for (const TCase& c : {TCase{nullptr, "Base node not found"},
                         TCase{middle, "Circular inheritance of components is not possible"},
                         TCase{last, "Circular inheritance of components is not possible"},
                         TCase{other, "Base and derived components are incompatible"}}) {
    EXPECT_EQ(ErrorOf([&] { first->ReplaceBaseNode(c.Node); }), c.Error);
    // A refused replacement must change nothing: the check comes before the old base is let go.
    EXPECT_EQ(first->get_BaseComponent(), base->GetComponent());
  }

  TQZModelNode* replacement = AddBase("Replacement", {"X", "Y"});
  first->ReplaceBaseNode(replacement);
  EXPECT_EQ(first->get_BaseComponent(), replacement->GetComponent());
  EXPECT_EQ(first->get_Caption(), "Model");  // kept
  // The derived node is marked at once, without moving the queue's clock, and keeps its old
  // branches until the update. Having no differences of its own, it then shows exactly X and Y.
  EXPECT_TRUE(middle->GetVendorModified());
  EXPECT_TRUE(middle->UpdateConfiguration());
  EXPECT_EQ(BranchNames(ConditionOf(middle)), (std::vector<std::string>{"X", "Y"}));
}

TEST_F(DerivedVendors, DerivedNodesOnlyWhenTheTargetsAllowThemAndUpdatesOnlyOfDerivedNodes) {
  TQZModelNode* base = AddBase("Model", {"A"});
  // Targets 1 is ctExecNode without ctDerivedNode. The vendor itself can be made; the refusal
  // comes when a node is initialized from it, and its text names the vendor's caption.
  TQZDerivedModelComponentVendor* executeOnly = Derive(base, 1);
  EXPECT_EQ(ErrorOf([&] { AddNode("D", Intf(executeOnly)); }),
            "Creation of derived nodes by Model component is not allowed");

  // On an initialized node of a plain kind, update and reset answer false instead of raising:
  // there is no base level to take anything from.
  EXPECT_FALSE(base->UpdateConfiguration());
  EXPECT_FALSE(base->ResetConfiguration());
  EXPECT_FALSE(base->GetVendorModified());
  // A node that was added but not initialized has no component at all. That is treated as an error
  // and not as "nothing to do", unlike the plain node above.
  TQZModelNode* empty = fFlow->ModelNodes()->AddModelNode();
  EXPECT_EQ(ErrorOf([&] { empty->UpdateConfiguration(); }), "Base component not initialized");
  EXPECT_EQ(ErrorOf([&] { empty->ResetConfiguration(); }), "Base component not initialized");
}

TEST_F(DerivedVendors, AStoredDerivedNodeFindsItsVendorAndComesBackWithItsDifferences) {
  TQZModelNode* base = AddBase("Model", {"A", "B"});
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  TQZModelNode* node = AddNode("D", Intf(vendor));
  // The differences cover both directions: A is removed and C is added, so a load that lost one of
  // them would give A, B, C or just B.
  ConditionOf(node)->Condition().DeleteBranch(0);
  ConditionOf(node)->Condition().AddBranch("C");
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow), form.Binary);
    // The second module shares the owner scope, so its node looks the vendor up in the same
    // fVendors table. That is why the check below can demand the very same vendor object and not a
    // rebuilt one.
    TQZModelWorkFlow* loaded = NewUnit()->WorkFlow();
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded),
                             TQZModelWorkFlow::PublishedSchemeType().get(), bytes, form.Binary);
    auto* again = dynamic_cast<TQZModelNode*>(loaded->FindNodeByName("D"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Status(), mnsInactive);
    EXPECT_EQ(again->Vendor().get(), Intf(vendor));
    EXPECT_EQ(BranchNames(ConditionOf(again)), (std::vector<std::string>{"B", "C"}));
  }
}

// Checks that a failed update is undone as a whole and can be repeated. The node holds A from the
// base and its own branch "Own"; the base then gains B, and the first attempt to take B over fails
// while loading.
TEST_F(DerivedVendors, AFailingUpdateKeepsTheDifferencesAndTheOldBase) {
  auto flaky = Make<TFlakyConditionVendor>();
  fRoot->Place(flaky->Scope()->AsScope());
  TQZModelNode* base = AddNode("Model", static_cast<IQZConditionComponentVendor*>(flaky.get()));
  ConditionOf(base)->Condition().AddBranch("A");
  TQZModelNode* node = AddNode("D", Intf(Derive(base)));
  ConditionOf(node)->Condition().AddBranch("Own");
  // The stored form before the update is the yardstick: after the failure the node must save to
  // these same bytes.
  const std::string differences = Stored(node);

  ConditionOf(base)->Condition().AddBranch("B");
  Changed(base);
  // A count of 1 fails the first load of the update and lets later ones pass, including loads that
  // put the old state back.
  gFailingLoads = 1;  // the load over the new base
  EXPECT_EQ(ErrorOf([&] { node->UpdateConfiguration(); }), "the configuration cannot be loaded");
  // Zero shows that the error came from a load made by this update and that the counter leaves
  // nothing over for the next attempt.
  EXPECT_EQ(gFailingLoads, 0);
  EXPECT_EQ(BranchNames(ConditionOf(node)), (std::vector<std::string>{"A", "Own"}));
  EXPECT_EQ(Stored(node), differences);
  // The node stays marked after the failure, so the change of the base is not forgotten and a
  // second call still has something to do.
  EXPECT_TRUE(node->GetVendorModified());

  EXPECT_TRUE(node->UpdateConfiguration());
  EXPECT_EQ(BranchNames(ConditionOf(node)), (std::vector<std::string>{"A", "B", "Own"}));
  EXPECT_FALSE(node->GetVendorModified());
}

// The copy of the base is taken while the base node is locked for saving, and a new base node
// made from the copy is loaded while it is locked for loading.
TEST_F(DerivedVendors, TheBaseIsCopiedUnderASaveLockAndANewBaseLoadedUnderALoadLock) {
  auto watching = Make<TLockWatchingConditionVendor>();
  fRoot->Place(watching->Scope()->AsScope());
  TQZModelNode* base = AddNode("Model", static_cast<IQZConditionComponentVendor*>(watching.get()));
  ConditionOf(base)->Condition().AddBranch("A");
  gWatchedFlow = fFlow;
  // Runs one call with the given node watched and returns the lock sets recorded under the tag.
  // The log is cleared first, and watching stops as soon as the call returns, so saves or loads
  // from the test's setup do not mix in.
  const auto seen = [](const char* what, IQZModelNode* node, const std::function<void()>& call) {
    gWatchedNode = node;
    gLocksSeen.clear();
    call();
    gWatchedNode = nullptr;
    std::vector<TQZModelLockKinds> kinds;
    for (const auto& [w, k] : gLocksSeen)
      if (w == what) kinds.push_back(k);
    return kinds;
  };
  TQZDerivedModelComponentVendor* vendor = nullptr;
  const std::vector<TQZModelLockKinds> copied =
      seen("save", static_cast<IQZModelNode*>(base), [&] { vendor = Derive(base); });
  // Guards the loop that follows: with no recorded save it would run zero times and pass without
  // having checked anything.
  ASSERT_FALSE(copied.empty()) << "the base is saved for the copy";
  for (TQZModelLockKinds k : copied) EXPECT_TRUE(k.Contains(lkSave)) << k.Bits();
  EXPECT_FALSE(base->get_Locked()) << "the lock ends with the copy";

  // The vendor must let go of its base first; while it has one, CreateNewBaseComponent refuses
  // with "Base component already exists".
  vendor->ReleaseBaseNode();
  TQZModelNode* made = fFlow->ModelNodes()->AddModelNode();
  made->SetName("Made");
  // The new node is watched before it has a component. CreateNewBaseComponent initializes it and
  // loads the copy into it, and each recorded load must see lkLoad among the kinds of lock held.
  const std::vector<TQZModelLockKinds> loaded =
      seen("load", static_cast<IQZModelNode*>(made), [&] { vendor->CreateNewBaseComponent(made); });
  ASSERT_FALSE(loaded.empty()) << "the new base is loaded from the copy";
  for (TQZModelLockKinds k : loaded) EXPECT_TRUE(k.Contains(lkLoad)) << k.Bits();
  EXPECT_FALSE(made->get_Locked());
  EXPECT_EQ(BranchNames(ConditionOf(made)), std::vector<std::string>{"A"});
  // The watched workflow belongs to the fixture, so the global pointer is cleared before TearDown
  // destroys the module.
  gWatchedFlow = nullptr;
}

TEST_F(DerivedVendors, AVendorWhoseBaseNodeIsGoneWorksFromItsCopyAndStoresIt) {
  TQZModelNode* base = AddBase("Model", {"A", "B"});
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  ConditionOf(base)->Condition().AddBranch("C");
  Changed(base);  // a change not copied yet: the last copy is taken when the base goes
  // Deleting the node makes the vendor take a last copy. C was added after the copy made at
  // creation and no refresh has run, so finding C below proves that this last copy was taken.
  fFlow->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(base));
  EXPECT_FALSE(vendor->get_BaseComponent());

  TQZModelNode* node = AddNode("D", Intf(vendor));
  EXPECT_EQ(BranchNames(ConditionOf(node)), (std::vector<std::string>{"A", "B", "C"}));
  const std::string stored =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(vendor), false);
  // With no live base node to point to, the vendor's stored form has to carry the base
  // configuration itself.
  EXPECT_NE(stored.find("<ModelComponent"), std::string::npos) << stored;

  // A vendor read from it makes the same nodes under the same identity.
  auto copy = Make<TQZDerivedModelComponentVendor>(false, false, &fQueue);
  // The second vendor is not entered in the locator. It shares its GUID with the first one, whose
  // entry stays, and the node "E" is given it directly.
  InitializeChildScope(fOwnerScope->AsScope(), copy->Scope()->AsScope());
  fMade.push_back(copy);
  // Its resolve state is asked by the interface's own GUID: nothing is resolved before a load.
  EXPECT_EQ(IQZModelComponentState::IID, Guid("{2E2952D3-1690-4ADF-8A75-1CD7F275B46D}"));
  Ref<IQZModelComponentState> state =
      Ref<IUnknown>(static_cast<IQZDerivedModelComponentVendor*>(copy.get()))
          .As<IQZModelComponentState>();
  ASSERT_TRUE(state);
  // Before the load the vendor reports itself as unresolved, and after it as resolved and ready,
  // so the change is caused by the load and not by the construction.
  EXPECT_FALSE(state->IsOutputsSynchronized());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()), copy->get_SchemeType().get(),
                           stored, false);
  EXPECT_EQ(copy->get_VendorGuid(), vendor->get_VendorGuid());
  EXPECT_EQ(copy->get_Caption(), "Model");
  EXPECT_TRUE(copy->IsOutputsSynchronized());
  EXPECT_TRUE(copy->IsReady());
  TQZModelNode* again = AddNode("E", Intf(copy.get()));
  EXPECT_EQ(BranchNames(ConditionOf(again)), (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The copy of the base follows the base with a delay, timed by the queue's clock.
TEST_F(DerivedVendors, TheCopyOfTheBaseFollowsAMinuteAfterTheLastChange) {
  // Follows two things over time: the queue's count of waiting tasks, and the address of the
  // current copy, which changes when a new copy is taken. Ticks are milliseconds, and a refresh is
  // due 60000 after the last change.
  TQZModelNode* base = AddBase("Model", {"A"});
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  TQZDerivedBaseSnapshot& snapshot = vendor->Core()->Snapshot();
  // Sets the clock, runs what is due by then and returns how many tasks ran. A task that runs does
  // not have to copy: it may find that it is too early, or that the base is locked, and wait
  // again.
  auto at = [&](uint64_t tick) {
    fTick->store(tick);
    return fQueue.RunDue();
  };

  // Without derived components a change only marks the copy stale: nothing waits, and the copy
  // is taken when it is asked for.
  Ref<IQZObjectConfigWrapper> copy = snapshot.Current();
  ConditionOf(base)->Condition().AddBranch("B");
  Changed(base);
  EXPECT_EQ(fQueue.Count(), 0u);
  EXPECT_TRUE(snapshot.Modified());
  bool current = false;
  // Asking for the configuration of a stale copy takes a new one on the spot. The new copy is a
  // separate wrapper, so someone who still holds the old one keeps its contents.
  Ref<IQZObjectConfigWrapper> asked = vendor->GetBaseConfiguration(current);
  EXPECT_TRUE(current);
  EXPECT_NE(asked.get(), copy.get());
  EXPECT_FALSE(snapshot.Modified());

  // With a derived node: two changes 30 s apart give one copy, 60 s after the second.
  TQZModelNode* derived = AddNode("Derived", Intf(vendor));
  // Read again after the node is made, so that the comparisons below start from the copy in force
  // at that moment.
  copy = snapshot.Current();
  Changed(base);
  at(30000);
  Changed(base);
  // The second change does not queue a second task: the one queued at tick 0 stays and is still
  // due at 60000.
  EXPECT_EQ(fQueue.Count(), 1u) << "one refresh waits per vendor";
  // The waiting task runs at 60000, sees that the last change was at 30000, just 30 s before, and
  // puts itself off to 30000 + 60000 = 90000 without copying.
  EXPECT_EQ(at(60000), 1);
  EXPECT_EQ(snapshot.Current().get(), copy.get()) << "30 s after the second change";
  // One tick before the new due time nothing runs; at 90000 the copy is taken and the queue is
  // empty.
  EXPECT_EQ(at(89999), 0);
  EXPECT_EQ(at(90000), 1);
  EXPECT_NE(snapshot.Current().get(), copy.get());
  EXPECT_FALSE(snapshot.Modified());
  EXPECT_EQ(fQueue.Count(), 0u);
  EXPECT_TRUE(derived->GetVendorModified()) << "the node takes the copy when it is updated";

  // A base node locked for two minutes is tried again every 60 s, then copied.
  copy = snapshot.Current();
  {
    // The change is reported at tick 90000, so the refresh is due at 150000. The lock is held from
    // another thread, and the refresh cannot take its copy under it.
    TForeignLock lock(base);
    Changed(base);
    for (uint64_t tick : {150000u, 210000u}) {
      SCOPED_TRACE(tick);
      EXPECT_EQ(at(tick - 1), 0);
      // The task ran, as the 1 shows, but could not copy. The old copy stays in force and marked
      // as stale, and a new attempt waits for 60 s later, hence 150000 and then 210000.
      EXPECT_EQ(at(tick), 1);
      EXPECT_EQ(snapshot.Current().get(), copy.get());
      EXPECT_TRUE(snapshot.Modified());
      EXPECT_EQ(fQueue.Count(), 1u);
    }
    // The clock stands at 215000 when the lock is released at the end of the block. The release
    // does not bring the refresh forward: it still comes at 210000 + 60000 = 270000.
    at(215000);
  }
  EXPECT_EQ(at(269999), 0);
  EXPECT_EQ(at(270000), 1);
  EXPECT_NE(snapshot.Current().get(), copy.get());
  EXPECT_FALSE(snapshot.Modified());
  EXPECT_EQ(fQueue.Count(), 0u);
  // B was added at the very start and reached the copy long ago, but the node itself takes it over
  // here.
  EXPECT_TRUE(derived->UpdateConfiguration());
  EXPECT_EQ(BranchNames(ConditionOf(derived)), (std::vector<std::string>{"A", "B"}));
}

// A module keeps the derived vendor made from one of its nodes and a node of that vendor in
// both stored forms: loaded into a fresh module, the vendor finds its base node again and the
// module saves to the same bytes.
TEST_F(DerivedVendors, AModuleWithADerivedVendorComesBackTheSameInBothStoredForms) {
  // The factory stands in the owner scope so that a module can make derived vendors, both when
  // CreateReferringVendor asks for one and when a loaded module reads its vendor item.
  auto factory = Make<TQZDerivedModelComponentVendorFactory>(&fQueue);
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  // Unlike NewUnit this hands the module to the caller, so a freshly loaded one ends with its turn
  // of the loop and does not share the scope with the next.
  auto newUnit = [&] {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
    return unit;
  };
  Owned<TQZModelUnit> unit(newUnit());
  TQZModelNode* base = unit->WorkFlow()->ModelNodes()->AddModelNode();
  base->SetName("Model");
  base->Initialize(RegisteredKind(IQZConditionComponentVendor::IID).get());
  base->SetVendorGuid(IQZConditionComponentVendor::IID);
  ConditionOf(base)->Condition().AddBranch("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(unit.get(), base, mvPublic, false);
  ASSERT_NE(item, nullptr);
  // A vendor fresh from the factory has its default targets; ctDerivedNode has to be added before
  // the node "D" can be initialized from it.
  item->Vendor().As<IQZDerivedModelComponentVendor>()->set_Targets(kDerivedAndExec);
  TQZModelNode* derived = unit->WorkFlow()->ModelNodes()->AddModelNode();
  derived->SetName("D");
  derived->Initialize(item->Vendor().get());
  derived->SetVendorGuid(item->VendorGuid());
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit.get()), form.Binary);
    Owned<TQZModelUnit> loaded(newUnit());
    {
      // The frame is opened before the load and finished after it, within its own block, so the
      // checks below look at a module whose load is complete, references included.
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                               TQZModelUnit::PublishedSchemeType().get(), bytes, form.Binary);
      load.Finish();
    }
    ASSERT_EQ(loaded->Vendors()->GetCount(), 1);
    auto* again = dynamic_cast<TQZModelNode*>(loaded->WorkFlow()->FindNodeByName("D"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Status(), mnsInactive);
    EXPECT_EQ(BranchNames(ConditionOf(again)), (std::vector<std::string>{"A"}));
    // Comparing whole saves covers what the single checks leave out: a GUID, port or link that the
    // load changed would show up as different bytes.
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded.get()), form.Binary),
              bytes);
  }
}

// Callers address these methods by number, so the expected values are written out and not
// computed: a renumbering, for instance by a method put in between, fails here under the method's
// name.
TEST_F(DerivedVendors, TheRemoteMethodsOfTheVendorAndOfAReferenceContainerKeepTheirIdentifiers) {
  struct TCase {
    const char* Name;
    int32_t Id, Expected;
  };
  const TCase cases[] = {
      {"get_BaseComponent", IQZDerivedModelComponentVendor_get_BaseComponent_MethodID, 2237},
      {"GetBaseConfiguration", IQZDerivedModelComponentVendor_GetBaseConfiguration_MethodID, 2238},
      {"get_Targets", IQZDerivedModelComponentVendor_get_Targets_MethodID, 2240},
      {"GetDerivedNodesList", IQZDerivedModelComponentVendor_GetDerivedNodesList_MethodID, 2243},
      {"ReplaceBaseNode", IQZDerivedModelComponentVendor_ReplaceBaseNode_MethodID, 2246},
      {"CreateNewBaseComponent", IQZDerivedModelComponentVendor_CreateNewBaseComponent_MethodID,
       2247},
      {"GetVendorByTarget", IQZDerivedModelComponentVendor_GetVendorByTarget_MethodID, 2251},
      {"set_Description", IQZDerivedModelComponentVendor_set_Description_MethodID, 2255},
      {"container get_ReferencedVendor",
       IQZDerivedModelComponentVendorReferenceContainer_get_ReferencedVendor_MethodID, 2258},
      {"container set_ReferencedVendor",
       IQZDerivedModelComponentVendorReferenceContainer_set_ReferencedVendor_MethodID, 2259},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Id, c.Expected) << c.Name;
}

// For a derived node the vendor answers with itself and no delegate. For an execute node it
// answers with the execute kind and a delegate that the caller invokes on the finished node to
// name it and point it back at this vendor.
TEST_F(DerivedVendors, TheVendorByTargetIsItselfOrTheTargetsKindWhoseNodeItPointsAndNames) {
  TQZModelNode* base = AddBase("Model", {"A"});
  struct TCase {
    const char* Name;
    uint8_t Targets;
    TQZDerivedModelComponentTargetEx Target;
    const char* Caption;  // of the node made; nullptr: the vendor itself, no delegate
  };
  // The second and third cases differ in the targets alone. A vendor offering just execute nodes
  // passes its caption on as it is, "Model"; one offering both applies the target's format to it,
  // giving "Model (execution)".
  const TCase cases[] = {
      {"derived node", kDerivedAndExec, cteDerivedNode, nullptr},
      {"execute node of an execute-only vendor", 1, cteExecNode, "Model"},
      {"execute node of a vendor for both", kDerivedAndExec, cteExecNode, "Model (execution)"},
  };
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new vendor of the same base for each case. The base's own vendor is not derived, so each
    // of them is captioned "Model" without a number.
    TQZDerivedModelComponentVendor* vendor = Derive(base, c.Targets);
    Ref<IQZModelNodeNotifyDelegate> created;
    Ref<IQZModelComponentVendor> kind = vendor->GetVendorByTarget(c.Target, created);
    if (!c.Caption) {
      EXPECT_EQ(kind.get(), Intf(vendor));
      EXPECT_FALSE(created);
      continue;
    }
    ASSERT_TRUE(kind && created);
    EXPECT_EQ(kind.get(), RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    TQZModelNode* node = AddNode(std::string("E") + std::to_string(++made), kind.get());
    // The name, the reference and the dependence link are checked after this call because it is
    // what makes them: until then the node is an execute node like any other.
    created->Invoke(static_cast<IQZModelNode*>(node));
    EXPECT_EQ(node->GetDisplayName(), c.Caption);
    Ref<IQZExecNodeComponent> exec = node->GetComponent().As<IQZExecNodeComponent>();
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->get_ReferencedVendor().get(), Intf(vendor));
    // The newest link stands last in the list, which is why back() is enough although the links of
    // earlier cases are still there.
    EXPECT_EQ(DependenceLinks().back(),
              "Model.DependentNodeOutputPort>E" + std::to_string(made) + ".BaseNode");
  }
  // A target whose kind the scope does not know: none.
  fVendors->Vendors.erase(kExecNodeComponentVendorGuid);
  Ref<IQZModelNodeNotifyDelegate> created;
  // With the execute kind gone from the locator the answer is null and the delegate stays empty;
  // no error is raised.
  EXPECT_FALSE(Derive(base)->GetVendorByTarget(cteExecNode, created));
  EXPECT_FALSE(created);
}

TEST_F(DerivedVendors, DerivedNodesAreLinkedToTheirBaseNodeAndFollowItsReplacementAndRelease) {
  TQZModelNode* base = AddBase("Model", {"A", "B"});
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  TQZModelNode* node = AddNode("D", Intf(vendor));
  EXPECT_EQ(DependenceLinks(),
            std::vector<std::string>{"Model.DependentNodeOutputPort>D.BaseNode"});
  EXPECT_EQ(vendor->GetDerivedNodes(),
            (std::vector<Ref<IQZModelNode>>{Ref<IQZModelNode>(static_cast<IQZModelNode*>(node))}));
  Ref<IQZModelNodeList> nodes = vendor->GetDerivedNodesList();
  auto* list = dynamic_cast<TQZModelNodeList*>(nodes.get());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Items(), vendor->GetDerivedNodes());

  TQZModelNode* replacement = AddBase("Replacement", {"X"});
  // Replacing the base moves the existing link to the new base node: the list still has one entry,
  // so the old link is gone and not merely joined by another.
  vendor->ReplaceBaseNode(replacement);
  EXPECT_EQ(DependenceLinks(),
            std::vector<std::string>{"Replacement.DependentNodeOutputPort>D.BaseNode"});

  // Released, the vendor works from its last copy and the node depends on nothing.
  vendor->ReleaseBaseNode();
  EXPECT_FALSE(vendor->get_BaseComponent());
  EXPECT_TRUE(DependenceLinks().empty());
  // An update still succeeds without a base node, because the vendor's last copy serves as the
  // base. It was taken from the replacement, so the node changes from A, B to X.
  EXPECT_TRUE(node->UpdateConfiguration());
  EXPECT_EQ(BranchNames(ConditionOf(node)), std::vector<std::string>{"X"});

  // A new base node made from the copy; a second one is refused.
  TQZModelNode* made = fFlow->ModelNodes()->AddModelNode();
  made->SetName("Made");
  // The node is passed in without a component; the vendor initializes it, loads its copy into it
  // and takes it as its base. The derived node is linked to it in the same step.
  vendor->CreateNewBaseComponent(made);
  EXPECT_EQ(made->Status(), mnsInactive);
  EXPECT_EQ(BranchNames(ConditionOf(made)), std::vector<std::string>{"X"});
  EXPECT_EQ(vendor->get_BaseComponent(), made->GetComponent());
  EXPECT_EQ(DependenceLinks(), std::vector<std::string>{"Made.DependentNodeOutputPort>D.BaseNode"});
  TQZModelNode* another = fFlow->ModelNodes()->AddModelNode();
  EXPECT_EQ(ErrorOf([&] { vendor->CreateNewBaseComponent(another); }),
            "Base component already exists");
  // The refusal comes before the second node is touched: it is still uninitialized and can be used
  // for something else.
  EXPECT_EQ(another->Status(), mnsNotInitialized);
  // The new base node is followed like the first.
  ConditionOf(made)->Condition().AddBranch("Y");
  Changed(made);
  EXPECT_TRUE(node->GetVendorModified());
}

TEST_F(DerivedVendors, AWorkflowStoredBeforeDerivedNodesHadTheirBaseNodePortStillLoads) {
  TQZModelNode* base = AddBase("Model", {"A", "B"});
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  TQZModelNode* node = AddNode("D", Intf(vendor));
  ConditionOf(node)->Condition().AddBranch("C");
  TQZModelNode* exec = AddNode("E", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  // Pointing an execute node at the vendor links it to the base node just as making a derived node
  // does, so there are two dependence links below.
  exec->GetComponent().As<IQZExecNodeComponent>()->set_ReferencedVendor(Intf(vendor));
  ASSERT_EQ(DependenceLinks().size(), 2u);
  std::string stored = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow), false);
  // The form of before: no "BaseNode" ports, no dependence links.
  for (size_t port; (port = stored.find("Name=\"BaseNode\"")) != std::string::npos;) {
    // Steps back from the name to the start of its element and forward to its "/>"; the 2 takes
    // those two characters along. This works because the port elements have no children.
    const size_t item = stored.rfind("<Item", port);
    stored.erase(item, stored.find("/>", port) + 2 - item);
  }
  const size_t links = stored.find("<ServiceLinks>");
  ASSERT_NE(links, std::string::npos) << stored;
  const std::string closing = "</ServiceLinks>";
  // Swaps the whole link section, closing tag included, for an empty element, so the stored text
  // remains well formed and has no link left to resolve.
  stored.replace(links, stored.find(closing, links) + closing.size() - links, "<ServiceLinks/>");
  ASSERT_EQ(stored.find("BaseNode"), std::string::npos) << stored;
  TQZModelWorkFlow* loaded = NewUnit()->WorkFlow();
  std::vector<std::string> queued = testing::QueuedMessages([&] {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded),
                             TQZModelWorkFlow::PublishedSchemeType().get(), stored, false);
    load.Finish();
  });
  // The missing ports and links count as normal: the load must not queue a message about them.
  EXPECT_TRUE(queued.empty());
  auto* again = dynamic_cast<TQZModelNode*>(loaded->FindNodeByName("D"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Status(), mnsInactive);
  // The base branches A and B and the node's own C are all there, so adding the missing port does
  // not disturb the loading of the differences.
  EXPECT_EQ(BranchNames(ConditionOf(again)), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(again->ServiceInputPorts()->FindItemByNameInternal("BaseNode"))
      << "the port is there once loaded";
  auto* againExec = dynamic_cast<TQZModelNode*>(loaded->FindNodeByName("E"));
  ASSERT_NE(againExec, nullptr);
  EXPECT_EQ(againExec->Status(), mnsInactive);
  EXPECT_TRUE(againExec->GetComponent().As<IQZExecNodeComponent>()->get_ReferencedVendor());
  EXPECT_TRUE(againExec->ServiceInputPorts()->FindItemByNameInternal("BaseNode"));
}

TEST_F(DerivedVendors, AModuleStoredBeforeDerivedNodesHadTheirBaseNodePortIsLinkedAtLoad) {
  auto factory = Make<TQZDerivedModelComponentVendorFactory>(&fQueue);
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  // The base stands in the fixture's own module, because the vendor is created as an item of that
  // module and the two are saved together.
  TQZModelNode* base = AddBase("Model", {"A"});
  base->SetVendorGuid(IQZConditionComponentVendor::IID);
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, base, mvPublic, false);
  ASSERT_NE(item, nullptr);
  item->Vendor().As<IQZDerivedModelComponentVendor>()->set_Targets(kDerivedAndExec);
  TQZModelNode* derived = AddNode("D", item->Vendor().get());
  derived->SetVendorGuid(item->VendorGuid());
  ASSERT_EQ(DependenceLinks(),
            std::vector<std::string>{"Model.DependentNodeOutputPort>D.BaseNode"});
  const std::string current =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
  // The form of before: no "BaseNode" port, no dependence link.
  std::string stored = current;
  for (size_t port; (port = stored.find("Name=\"BaseNode\"")) != std::string::npos;) {
    const size_t at = stored.rfind("<Item", port);
    stored.erase(at, stored.find("/>", port) + 2 - at);
  }
  const size_t links = stored.find("<ServiceLinks>");
  ASSERT_NE(links, std::string::npos) << stored;
  const std::string closing = "</ServiceLinks>";
  stored.replace(links, stored.find(closing, links) + closing.size() - links, "<ServiceLinks/>");
  ASSERT_EQ(stored.find("Name=\"BaseNode\""), std::string::npos) << stored;
  // The cast gives both entries the same type, as a braced list needs: stored can be changed and
  // current cannot. The loop then demands the same link from both forms.
  for (const std::string* form : {static_cast<const std::string*>(&stored), &current}) {
    SCOPED_TRACE(form == &stored ? "the old form" : "the current form");
    TQZModelUnit* loaded = NewUnit();
    std::vector<std::string> queued = testing::QueuedMessages([&] {
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded),
                               TQZModelUnit::PublishedSchemeType().get(), *form, false);
      load.Finish();
    });
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(DependenceLinks(loaded->WorkFlow()),
              std::vector<std::string>{"Model.DependentNodeOutputPort>D.BaseNode"})
        << "linked as soon as it is loaded";
    // Bytes are compared for the current form alone. The older one lacks the port and the link
    // that the load adds, so its next save differs from what was read.
    if (form == &current) {
      EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded), false), current)
          << "a stored link stays as it was";
    }
  }
}

// The setup is a chain Model, first, Middle, second, Last, an execute node on the second vendor,
// and a separate vendor made from Other. Moving Middle to that vendor changes the ground under
// everything built on Middle.
TEST_F(DerivedVendors, ANewVendorOfTheBaseNodeRemakesTheDerivedNodesAndInvalidatesExecuteNodes) {
  TQZModelNode* base = AddBase("Model", {"A"});
  TQZModelNode* other = AddBase("Other", {"X"});
  TQZDerivedModelComponentVendor* first = Derive(base);
  TQZDerivedModelComponentVendor* alternative = Derive(other);
  TQZModelNode* middle = AddNode("Middle", Intf(first));
  ConditionOf(middle)->Condition().AddBranch("M");
  TQZDerivedModelComponentVendor* second = Derive(middle);
  TQZModelNode* last = AddNode("Last", Intf(second));
  TQZModelNode* exec = AddNode("E", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  exec->GetComponent().As<IQZExecNodeComponent>()->set_ReferencedVendor(Intf(second));
  auto* execObject = dynamic_cast<TQZExecNodeComponent*>(exec->GetComponent().get());
  ASSERT_TRUE(execObject);
  // The old components are kept in references, not as bare addresses, so they stay alive and a new
  // component cannot appear at the same address and pass for the old one.
  Ref<IQZModelComponent> internal = execObject->Internal();
  Ref<IQZModelComponent> lastComponent = last->GetComponent();
  ASSERT_FALSE(execObject->get_VendorModified());

  // The base node of the second vendor now stands on the other chain.
  middle->ChangeVendor(Intf(alternative));
  // The second vendor keeps Middle as its base node but must switch to the new component that
  // Middle got with its new vendor.
  EXPECT_EQ(second->get_BaseComponent(), middle->GetComponent());
  EXPECT_NE(last->GetComponent().get(), lastComponent.get()) << "made again on the new chain";
  // Compared with Middle and not with a fixed list: what counts is that Last was made again in
  // line with its base, whose first branch now is X from Other.
  EXPECT_EQ(BranchNames(ConditionOf(last)), BranchNames(ConditionOf(middle)));
  EXPECT_EQ(BranchNames(ConditionOf(middle)).front(), "X");
  EXPECT_TRUE(execObject->get_VendorModified()) << "told to make its internal component again";
  // A derived node is made again at once, while an execute node is just marked and goes on with
  // its old internal component until UpdateConfiguration is called on it.
  EXPECT_EQ(execObject->Internal().get(), internal.get()) << "not before its update";
  EXPECT_TRUE(exec->UpdateConfiguration());
  EXPECT_NE(execObject->Internal().get(), internal.get());
  EXPECT_FALSE(execObject->get_VendorModified());
  const std::vector<std::string> links = DependenceLinks();
  // The links are looked up one by one, since the order in which they were made again is not part
  // of the rule.
  for (const char* expected : {"Other.DependentNodeOutputPort>Middle.BaseNode",
                               "Middle.DependentNodeOutputPort>Last.BaseNode",
                               "Middle.DependentNodeOutputPort>E.BaseNode"})
    EXPECT_NE(std::find(links.begin(), links.end(), expected), links.end()) << expected;
}

TEST_F(DerivedVendors, PaletteGroupsAndTheConditionNatureAreTheBaseKinds) {
  Ref<IQZModelComponentVendor> condition = RegisteredKind(IQZConditionComponentVendor::IID);
  Ref<IQZModelComponentVendor> derived(Intf(Derive(AddBase("Model", {"A"}))));
  EXPECT_TRUE(derived.As<IQZCustomConditionComponentVendor>());
  // Compares presence with presence, so the check holds whether or not the condition kind belongs
  // to the palette groups.
  EXPECT_EQ(static_cast<bool>(derived.As<IQZVendorGroupsMember>()),
            static_cast<bool>(condition.As<IQZVendorGroupsMember>()));
  // A derived vendor of a plain kind is no condition vendor.
  Ref<testing::TScriptedEngineVendor> engine = EngineVendor({}, {{"Out", "Output"}});
  auto plain = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  Ref<IQZModelComponentVendor> plainIntf(static_cast<IQZModelCommonComponentVendor*>(plain.get()));
  fVendors->Vendors[plainIntf.As<IQZModelComponentVendorInfo>()->get_Guid()] = plainIntf;
  TQZModelNode* node = AddNode("Plain", plainIntf.get());
  Ref<IQZModelComponentVendor> fromPlain(Intf(Derive(node)));
  EXPECT_FALSE(fromPlain.As<IQZCustomConditionComponentVendor>());
}

// Records a component's configuration and puts it back on undo.
class TSnapshotBackupManager : public TQZCustomBackupManager {
  QZ_CLASS(TSnapshotBackupManager, TQZCustomBackupManager)

 public:
  // Takes the snapshot at the moment the backup starts, before the caller changes anything. When
  // the inherited step declines, no instance and no snapshot are kept.
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    fInstance = Ref<IQZConfigPersistEx>(instance);
    fKept = Make<TQZObjectConfigWrapper>();
    fKept->SaveObject(instance);
    return true;
  }
  // The state undone is the redo point.
  Ref<IQZConfigBackupManager> RollBack() override {
    // The redo snapshot has to be taken before the kept state is loaded back. In the other order
    // it would record the restored state, and a redo would change nothing.
    auto redo = Make<TSnapshotBackupManager>();
    redo->InitializeBackup(fInstance.get(), {});
    fKept->LoadObject(fInstance.get());
    return Ref<IQZConfigBackupManager>(redo.get());
  }

 private:
  // Holds a reference, so the component of an undo step stays alive as long as the step does.
  Ref<IQZConfigPersistEx> fInstance;
  Ref<TQZObjectConfigWrapper> fKept;
};

TEST_F(DerivedVendors, AResetWithBackupIsOneUndoStepThatBringsTheDifferencesBack) {
  auto service = Make<TQZConfigBackupService>();
  // Puts the snapshot manager in place of the one registered for component configuration, so the
  // reset under test makes its undo step with a manager whose contents the test controls.
  service->ReplaceManagerClass(kConfigureComponentBackupManagerGuid,
                               TQZBackupManagerClass::Of<TSnapshotBackupManager>());
  fOwnerScope->Add(static_cast<IQZConfigBackupService*>(service.get()));
  TQZModelNode* base = AddBase("Model", {"A", "B"});
  TQZModelNode* node = AddNode("D", Intf(Derive(base)));
  node->SetDisplayName("Mine");
  ConditionOf(node)->Condition().AddBranch("C");

  EXPECT_TRUE(node->ResetConfiguration(false));  // no undo step
  EXPECT_EQ(service->get_UndoStack()->get_Count(), 0);
  // The first reset dropped C, so it is added again; the second reset then has a difference to
  // remove and undo has something to bring back.
  ConditionOf(node)->Condition().AddBranch("C");
  EXPECT_TRUE(node->ResetConfiguration(true));
  EXPECT_EQ(BranchNames(ConditionOf(node)), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(service->get_UndoStack()->get_Count(), 1);
  // The step's caption quotes the node's display name, which is why the node was named "Mine" and
  // not left with the vendor's caption.
  EXPECT_EQ(service->get_UndoStack()->getItem(0)->get_DisplayName(),
            "Initial configuration of \"Mine\" node reset");
  service->UndoBackupHistory();
  EXPECT_EQ(BranchNames(ConditionOf(node)), (std::vector<std::string>{"A", "B", "C"}));
  // Taken out of the scope before the test's own reference to the service ends.
  fOwnerScope->Remove(static_cast<IQZConfigBackupService*>(service.get()));
}

TEST_F(DerivedVendors, AVendorWhoseDerivedBaseVendorWasDeletedSaysSo) {
  TQZModelNode* base = AddBase("Model", {"A"});
  TQZDerivedModelComponentVendor* first = Derive(base);
  TQZModelNode* middle = AddNode("Middle", Intf(first));
  TQZDerivedModelComponentVendor* second = Derive(middle);
  // The second vendor loses its base node but keeps a copy of it. What fails below is therefore
  // not the missing node but the first vendor, which that copy is built on and which is disposed
  // next.
  fFlow->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(middle));
  fVendors->Vendors.erase(first->get_VendorGuid());
  DisposeObject(Intf(first), false);
  // The message differs from the "Base component not found" of an unknown kind: this vendor once
  // had its base vendor and saw it go.
  EXPECT_EQ(ErrorOf([&] { AddNode("X", Intf(second)); }), "Base component deleted");
}

// A vendor read from a stored form whose base kind nobody knows makes no node.
TEST_F(DerivedVendors, AVendorWhoseBaseKindIsUnknownMakesNoNode) {
  TQZModelNode* base = AddBase("Model", {"A"});
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  fFlow->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(base));  // its copy is stored
  std::string stored = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(vendor), false);
  const std::string key = "BaseComponentVendorGuid=\"";
  const size_t at = stored.find(key);
  ASSERT_NE(at, std::string::npos) << stored;
  const size_t value = at + key.size();
  // Replaces just the text between the quotes of the attribute, whose length is found by searching
  // for the closing quote. No vendor is registered under the new GUID.
  stored.replace(value, stored.find('"', value) - value, "0badc0de-0000-4000-8000-000000000001");
  auto copy = Make<TQZDerivedModelComponentVendor>(false, false, &fQueue);
  InitializeChildScope(fOwnerScope->AsScope(), copy->Scope()->AsScope());
  fMade.push_back(copy);
  // The load itself does not raise for an unknown base kind. The error comes later, when a
  // component is asked for, through a node or directly.
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()), copy->get_SchemeType().get(),
                           stored, false);
  EXPECT_EQ(ErrorOf([&] { AddNode("X", Intf(copy.get())); }), "Base component not found");
  EXPECT_EQ(ErrorOf([&] { copy->CreateComponent(); }), "Base component not found");
}

// A kind with two inputs, two outputs, a port coupler from the second input to the second
// output and an engine coupler to the first output.
class TCoupledEngineVendor : public testing::TScriptedEngineVendor {
  QZ_CLASS(TCoupledEngineVendor, testing::TScriptedEngineVendor)

 public:
  TCoupledEngineVendor()
      : TScriptedEngineVendor({{"Left", "Left side"}, {"Right", "Right side"}},
                              {{"Sum", "Sum"}, {"Rest", "Rest"}}) {}

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override {
    // The sockets are built first because both couplers below pick their ends out of these lists
    // by position.
    BuildSocketDefs(inputs, outputs, socketCouplers);
    socketCouplers->get_Add()->GetComponentSocketCouplerDef()->CoupleComponentSocketDefs(
        inputs->InputSocketDefItemAt(1)->GetInputSocketDef().get(),
        outputs->OutputSocketDefItemAt(1)->GetOutputSocketDef().get());
    // The source of this coupler is the engine vendor itself and its end the first output. Its
    // kind is found by the coupler vendor's IID, which needs the coupler vendors locator in this
    // vendor's scope; the test adds it there.
    couplers->AddCouplerDefItem(IQZTuneVariablesVendorCouplerDefVendor::IID)
        ->get_CouplerDef()
        .As<IQZModelEngineToSocketCouplerDef>()
        ->CoupleEngineVendorToSocketDef(static_cast<IQZModelComponentEngineVendor*>(
                                            static_cast<testing::IQZItemsTestEngineVendor*>(this)),
                                        outputs->OutputSocketDefItemAt(0)->get_SocketDef().get());
  }
};

TEST_F(DerivedVendors, TheVendorHasItsOwnCopyOfTheBaseDefinitionsWithABaseNodeInput) {
  auto engines = Make<TCoupledEngineVendor>();
  // Has to happen before definitions are built, as BuildDefinitions looks up the engine coupler's
  // vendor through this scope.
  engines->Scope()->Add(ModelElementCouplerDefVendorsLocator().get());
  auto kind = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engines.get()));
  Ref<IQZModelComponentVendor> kindIntf(static_cast<IQZModelCommonComponentVendor*>(kind.get()));
  fVendors->Vendors[kindIntf.As<IQZModelComponentVendorInfo>().As<IQZInterfaceInfo>()->get_Guid()] =
      kindIntf;
  TQZModelNode* base = AddNode("Base", kindIntf.get());
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  Ref<IQZModelComponentVendor> derived(Intf(vendor));

  // Serves input and output lists alike and gives "name/caption" for each item; a null list gives
  // an empty result.
  auto names = [](auto* defs) {
    std::vector<std::string> out;
    for (int32_t i = 0; defs && i < defs->get_Count(); ++i) {
      auto* item = dynamic_cast<TQZModelSocketDefItem*>(defs->SocketDefItemAt(i).get());
      out.push_back(item->Name() + "/" + item->GetDisplayName());
    }
    return out;
  };
  Ref<IQZModelInputSocketDefItems> baseIn = kindIntf->get_InputSocketDefs();
  Ref<IQZModelOutputSocketDefItems> baseOut = kindIntf->get_OutputSocketDefs();
  Ref<IQZModelInputSocketDefItems> in = derived->get_InputSocketDefs();
  Ref<IQZModelOutputSocketDefItems> out = derived->get_OutputSocketDefs();
  ASSERT_TRUE(in && out);
  EXPECT_NE(in.get(), baseIn.get()) << "a copy, not the base's list";
  // The extra input is appended after the copies, so positions 0 and 1 still match the base list.
  // The code that pairs copies with originals by position depends on that.
  EXPECT_EQ(names(in.get()),
            (std::vector<std::string>{"Left/Left side", "Right/Right side", "BaseNode/Base node"}));
  EXPECT_EQ(names(out.get()), (std::vector<std::string>{"Sum/Sum", "Rest/Rest"}));
  // A copied item keeps the GUID, the definition's vendor and the parameters of its original, but
  // its definition is a separate object.
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(in->InputSocketDefItemAt(i)->get_Guid(), baseIn->InputSocketDefItemAt(i)->get_Guid());
    Ref<IQZModelInputSocketDef> mine = in->InputSocketDefItemAt(i)->GetInputSocketDef();
    Ref<IQZModelInputSocketDef> theirs = baseIn->InputSocketDefItemAt(i)->GetInputSocketDef();
    EXPECT_FALSE(SameInstance(mine.get(), theirs.get()));
    EXPECT_TRUE(SameInstance(mine->GetSocketDefVendor().get(), theirs->GetSocketDefVendor().get()));
    EXPECT_EQ(mine->get_SocketParameters(), theirs->get_SocketParameters());
  }
  EXPECT_TRUE(
      in->InputSocketDefItemAt(2)->GetInputSocketDef().As<IQZDependentNodeInputSocketDef>());
  // The second request returns the same list. Callers may keep definitions from it and compare
  // them by identity later.
  EXPECT_EQ(derived->get_InputSocketDefs().get(), in.get()) << "made once";

  // The couplers join the copies at the base's positions.
  Ref<IQZModelComponentSocketCouplerDefItems> socketCouplers = derived->get_SocketCouplerDefs();
  ASSERT_EQ(socketCouplers->get_Count(), 1);
  Ref<IQZModelComponentSocketCouplerDef> sc =
      socketCouplers->ComponentSocketCouplerDefItemAt(0)->GetComponentSocketCouplerDef();
  // Both ends must be the derived vendor's own copies. A coupler still joined to the base kind's
  // definitions would match no port definition in the lists above.
  EXPECT_TRUE(SameInstance(sc->GetComponentSocketCouplerDefSource().get(),
                           in->InputSocketDefItemAt(1)->GetInputSocketDef().get()));
  EXPECT_TRUE(SameInstance(sc->GetComponentSocketCouplerDefDest().get(),
                           out->OutputSocketDefItemAt(1)->GetOutputSocketDef().get()));
  Ref<IQZModelElementCouplerDefItems> couplers = derived->get_CouplerDefs();
  ASSERT_EQ(couplers->get_Count(), 1);
  Ref<IQZModelEngineToSocketCouplerDef> es =
      couplers->CouplerDefItemAt(0)->get_CouplerDef().As<IQZModelEngineToSocketCouplerDef>();
  ASSERT_TRUE(es);
  EXPECT_TRUE(es.As<IQZTuneVariablesVendorCouplerDef>()) << "the same definition kind";
  EXPECT_TRUE(SameInstance(es->GetSocketDefDest().get(),
                           out->OutputSocketDefItemAt(0)->GetOutputSocketDef().get()));
  Ref<IQZModelEngineToSocketCouplerDef> baseEs = kindIntf->get_CouplerDefs()
                                                     ->CouplerDefItemAt(0)
                                                     ->get_CouplerDef()
                                                     .As<IQZModelEngineToSocketCouplerDef>();
  // The engine end is not copied: the derived coupler starts at the same engine vendor as the
  // base's, and only its socket end is translated.
  EXPECT_TRUE(
      SameInstance(es->GetEngineVendorSource().get(), baseEs->GetEngineVendorSource().get()));

  // A derived node shows the port under its caption and is linked to the base node.
  TQZModelNode* node = AddNode("D", derived.get());
  auto* port = node->ServiceInputPorts()->FindItemByNameInternal("BaseNode");
  ASSERT_TRUE(port);
  // The port's internal name is "BaseNode", used for lookups and in the stored form; "Base node"
  // is the caption shown.
  EXPECT_EQ(port->GetDisplayName(), "Base node");
  EXPECT_EQ(DependenceLinks(), std::vector<std::string>{"Base.DependentNodeOutputPort>D.BaseNode"});
  fFlow->ModelNodes()->Clear();
}

// A coupler definition that names no kind of definition (no vendor made it).
class TUnownedCouplerDef
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelElementCouplerDef> {
  QZ_CLASS(TUnownedCouplerDef, TQZCustomInterfacedObject)

 public:
  // Both ends are null and Couple does nothing. The reported types, engine to socket, are ordinary
  // ones, so what sets this definition apart is that no vendor can be named for it.
  Ref<IUnknown> get_Source() override { return nullptr; }
  Ref<IUnknown> get_Dest() override { return nullptr; }
  void Couple(IUnknown*, IUnknown*) override {}
  TQZModelElementCouplerItemType get_SourceType() override { return mecEngine; }
  TQZModelElementCouplerItemType get_DestType() override { return mecSocket; }
};

// A kind with one input and one output whose coupler list holds such a definition once
// Unowned is set (its own nodes are made before).
class TUnownedCouplerEngineVendor : public testing::TScriptedEngineVendor {
  QZ_CLASS(TUnownedCouplerEngineVendor, testing::TScriptedEngineVendor)

 public:
  TUnownedCouplerEngineVendor() : TScriptedEngineVendor({{"In", "In"}}, {{"Out", "Out"}}) {}
  bool Unowned = false;
  // Fills the list at the first request after Unowned is set; the count check keeps later requests
  // from adding a second item. Before that it returns an empty list, so nodes can be made from the
  // kind.
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override {
    if (Unowned && fDefs->GetCount() == 0) {
      auto* item = static_cast<TQZModelElementCouplerDefItem*>(fDefs->CreateItem());
      item->SetCouplerDef(Make<TUnownedCouplerDef>().As<IQZModelElementCouplerDef>());
    }
    return Ref<IQZModelElementCouplerDefItems>(fDefs.get());
  }

 private:
  Owned<TQZModelElementCouplerDefItems> fDefs = NewOwned<TQZModelElementCouplerDefItems>();
};

TEST_F(DerivedVendors, ABaseCouplerOfNoKnownKindIsRefusedEachTime) {
  auto engines = Make<TUnownedCouplerEngineVendor>();
  auto kind = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engines.get()));
  Ref<IQZModelComponentVendor> kindIntf(static_cast<IQZModelCommonComponentVendor*>(kind.get()));
  fVendors->Vendors[kindIntf.As<IQZModelComponentVendorInfo>().As<IQZInterfaceInfo>()->get_Guid()] =
      kindIntf;
  TQZModelNode* base = AddNode("Base", kindIntf.get());
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  Ref<IQZModelComponentVendor> derived(Intf(vendor));
  // Set after the base node and the derived vendor exist, so the odd definition is met when the
  // derived vendor copies the coupler list and not earlier.
  engines->Unowned = true;
  ASSERT_EQ(kindIntf->get_CouplerDefs()->get_Count(), 1) << "the base kind lists it";
  // Asked twice because the lists are made once and kept. A failed attempt must not leave a
  // half-made coupler list behind that the second request would return without an error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(ErrorOf([&] { derived->get_CouplerDefs(); }),
              "Unknown type of the coupler definition");
  }
  // The two are the input of the kind and the added "BaseNode" input: the refusal concerns the
  // couplers and leaves the socket definitions usable.
  EXPECT_EQ(derived->get_InputSocketDefs()->get_Count(), 2) << "the ports are made all the same";
  fFlow->ModelNodes()->Clear();
}

TEST_F(DerivedVendors, ABaseKindWithABaseNodeInputGetsNoSecondOne) {
  TQZModelNode* base = AddBase("Model", {"A"});
  TQZDerivedModelComponentVendor* vendor = Derive(base);
  TQZModelNode* exec = AddNode("E", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  exec->GetComponent().As<IQZExecNodeComponent>()->set_ReferencedVendor(Intf(vendor));
  // The fixture knows the execute kind under another key; this entry lets the vendor derived from
  // an execute node find its base kind by the IID as well.
  fVendors->Vendors[IQZExecNodeComponentVendor::IID] =
      RegisteredKind(IQZExecNodeComponentVendor::IID);
  TQZDerivedModelComponentVendor* fromExec = Derive(exec);
  Ref<IQZModelInputSocketDefItems> in = Intf(fromExec)->get_InputSocketDefs();
  ASSERT_TRUE(in);
  // The execute kind already has a "BaseNode" input, which is copied like the rest; adding the
  // extra one again would give 2.
  ASSERT_EQ(in->get_Count(), 1);
  EXPECT_EQ(in->InputSocketDefItemAt(0)->get_Name(), "BaseNode");
  // The condition kind has no definitions: only the port of the dependence.
  Ref<IQZModelInputSocketDefItems> own = Intf(vendor)->get_InputSocketDefs();
  ASSERT_EQ(own->get_Count(), 1);
  EXPECT_EQ(own->InputSocketDefItemAt(0)->get_Name(), "BaseNode");
}

// A node whose own kind is a sealed derived vendor gives no further derived kind; a plain node
// and a node of an unsealed derived kind do.
TEST_F(DerivedVendors, ANodeOfASealedDerivedKindGivesNoDerivedKind) {
  TQZModelNode* base = AddBase("Model", {"A"});
  // Made by hand because Derive passes false as the first argument, and this test needs true there
  // to get a sealed vendor. The remaining steps are the same as in Derive.
  auto sealed = Make<TQZDerivedModelComponentVendor>(true, false, &fQueue);
  InitializeChildScope(fOwnerScope->AsScope(), sealed->Scope()->AsScope());
  sealed->InitializeFromBaseComponent(base->GetComponent().get(), TGUID{});
  sealed->set_Targets(kDerivedAndExec);
  fVendors->Vendors[sealed->get_VendorGuid()] =
      Ref<IQZModelComponentVendor>(static_cast<IQZDerivedModelComponentVendor*>(sealed.get()));
  fMade.push_back(sealed);
  ASSERT_TRUE(sealed->get_IsSealedVendor());
  struct TCase {
    const char* Name;
    TQZModelNode* Node;
    bool Refused;
  };
  // The nodes are made while the table is built. Making a node from a sealed vendor is allowed;
  // what is refused is taking that node as the base of another vendor.
  const TCase cases[] = {
      {"plain", base, false},
      {"unsealed", AddNode("Open", Intf(Derive(base))), false},
      {"sealed", AddNode("Sealed", Intf(sealed.get())), true},
  };
  auto factory = Make<TQZDerivedModelComponentVendorFactory>(&fQueue);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      Ref<IQZDerivedModelComponentVendor> made =
          factory->CreateDerivedVendor(c.Node->GetComponent().get(), false, false, TGUID{});
      // Reached only when no error was raised, so a sealed case that goes through fails here, just
      // as a refused open case fails in the handler.
      EXPECT_FALSE(c.Refused);
      ASSERT_TRUE(made);
      // Vendors that the factory did make are handed to fMade, so TearDown disposes them along
      // with the others.
      fMade.push_back(Ref<TQZDerivedModelComponentVendor>(
          dynamic_cast<TQZDerivedModelComponentVendor*>(made.get())));
    } catch (const EQZException& e) {
      EXPECT_TRUE(c.Refused);
      EXPECT_EQ(e.Message(), "Creation of derived component for this node is not possible");
    }
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The copy of the base node's configuration ("ModelComponent") is stored while no base node
// lives; a stored copy that a load read stays in the stored form when the module is saved again,
// although the base node lives then.
TEST_F(DerivedVendors, AStoredCopyOfTheBaseIsKeptByteForByteWhenTheModuleIsSavedAgain) {
  auto factory = Make<TQZDerivedModelComponentVendorFactory>(&fQueue);
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  auto newUnit = [&] {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
    return unit;
  };
  Owned<TQZModelUnit> unit(newUnit());
  TQZModelNode* base = unit->WorkFlow()->ModelNodes()->AddModelNode();
  base->SetName("Model");
  base->Initialize(RegisteredKind(IQZConditionComponentVendor::IID).get());
  base->SetVendorGuid(IQZConditionComponentVendor::IID);
  ConditionOf(base)->Condition().AddBranch("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(unit.get(), base, mvPublic, false);
  ASSERT_NE(item, nullptr);
  const std::string live =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit.get()), false);
  // Fixes the starting point: with a live base node and nothing loaded, the vendor stores no copy.
  // The test then writes one into the text by hand.
  EXPECT_EQ(live.find("<ModelComponent"), std::string::npos) << "the base node lives";
  // The same module as an older save left it: the vendor's element also holds the copy (the
  // base node's component element under the copy's name, at the same depth).
  const size_t from = live.find("\t\t\t\t<Component ");
  const size_t to = live.find("</Component>\n", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // The slice runs from the tabs before the opening tag through the line break after the closing
  // one, so it can be put into the text as complete lines.
  std::string copy = live.substr(from, to + std::string("</Component>\n").size() - from);
  // Replaces the tag name alone and leaves the space after it, so the attributes follow unchanged.
  // The closing tag is then searched from the end of the slice.
  copy.replace(copy.find("<Component "), std::string("<Component").size(), "<ModelComponent");
  copy.replace(copy.rfind("</Component>"), std::string("</Component>").size(), "</ModelComponent>");
  std::string stored = live;
  const size_t open = stored.find("<Vendor ");
  const size_t close = stored.find("/>\n", open);
  ASSERT_NE(close, std::string::npos);
  // The vendor's element closes itself with "/>" and a line break, three characters. They become
  // an open tag, the copy and a closing tag with the vendor's own indent of three tabs, one less
  // than its child has.
  stored.replace(close, 3, ">\n" + copy + "\t\t\t</Vendor>\n");

  Owned<TQZModelUnit> loaded(newUnit());
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                             TQZModelUnit::PublishedSchemeType().get(), stored, false);
    load.Finish();
  }
  ASSERT_EQ(loaded->Vendors()->GetCount(), 1);
  Ref<IQZDerivedModelComponentVendor> again =
      loaded->Vendors()->VendorItem(0)->Vendor().As<IQZDerivedModelComponentVendor>();
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->get_BaseComponent()) << "the base node lives after the load";
  // The base node is alive, so the copy would normally be left out. It is written because the last
  // load read one, which the settings remember in LoadedStoredBase.
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded.get()), false),
            stored);
}

// A base node inherited from a derived level (a derived supernode's inner node) is not stored
// on its own where the vendor is: the vendor then stores the copy, unless the vendor's item is
// inherited from that level too.
TEST_F(DerivedVendors, AnInheritedBaseNodeIsStoredWithAVendorOfItsOwn) {
  auto factory = Make<TQZDerivedModelComponentVendorFactory>(&fQueue);
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  struct Case {
    bool BaseInherited, ItemInherited, CopyStored;
  };
  // One combination of the four stores a copy: an inherited base with a vendor item of its own.
  // There the place that stores the vendor does not store the node, so the vendor's element alone
  // would not lead to the configuration.
  for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false},
                        Case{false, true, false}}) {
    SCOPED_TRACE(std::to_string(c.BaseInherited) + std::to_string(c.ItemInherited));
    TQZModelUnit* unit = NewUnit();
    TQZModelNode* base = unit->WorkFlow()->ModelNodes()->AddModelNode();
    base->SetName("Model");
    base->Initialize(RegisteredKind(IQZConditionComponentVendor::IID).get());
    base->SetVendorGuid(IQZConditionComponentVendor::IID);
    ConditionOf(base)->Condition().AddBranch("A");
    TQZModelComponentVendorItem* item = CreateReferringVendor(unit, base, mvPublic, false);
    ASSERT_NE(item, nullptr);
    // Sets the inherited marks directly on the node and on the item, in place of building a
    // derived supernode around them.
    base->SetDerived(c.BaseInherited);
    item->SetDerived(c.ItemInherited);
    Ref<IQZConfigPersistEx> vendor = item->Vendor().As<IQZConfigPersistEx>();
    ASSERT_TRUE(vendor);
    const std::string stored = testing::SaveObjectBytes(vendor.get(), false);
    EXPECT_EQ(stored.find("<ModelComponent") != std::string::npos, c.CopyStored) << stored;
    // The marks are taken back before the module is torn down with the rest of the fixture.
    base->SetDerived(false);
    item->SetDerived(false);
  }
}

// A base node is bound once it is resolved: a node whose component still looks for what it
// stands on (an execute node whose stored source is not found yet) is not, though its status
// is one of a working node.
TEST_F(DerivedVendors, ABaseNodeIsBoundOnlyOnceItIsResolved) {
  TQZModelNode* model = AddBase("Model", {"A"});
  TQZDerivedModelComponentVendor* source = Derive(model);
  TQZModelNode* e = AddNode("E", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  e->GetComponent().As<IQZExecNodeComponent>()->set_ReferencedVendor(Intf(source));
  // The stored form names the source vendor. Loading it into X while that vendor is out of the
  // locator gives a node that knows what it needs but cannot find it.
  const std::string stored = Stored(e);
  TQZModelNode* x = AddNode("X", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  Ref<IQZConfigPersistEx> persist = x->GetComponent().As<IQZConfigPersistEx>();
  fVendors->Vendors.erase(source->get_VendorGuid());  // the source is missing while X loads
  // Collects the messages the load queues and drops them: the missing source is arranged on
  // purpose and is not what this test checks.
  testing::QueuedMessages([&] {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored, false);
    load.Finish();
  });
  ASSERT_FALSE(x->GetComponent().As<IQZExecNodeComponent>()->get_ReferencedVendor());
  const TQZModelNodeStatus status = x->get_Status();
  // Shows that the status does not give the case away: it is one that working nodes have too, so
  // the vendor has to ask the component whether it is resolved.
  EXPECT_TRUE(status == mnsInactive || status == mnsInactiveError || status == mnsActive);

  auto vendor = Make<TQZDerivedModelComponentVendor>(false, false, &fQueue);
  InitializeChildScope(fOwnerScope->AsScope(), vendor->Scope()->AsScope());
  fMade.push_back(vendor);
  struct TCase {
    const char* Name;
    TGUID BaseNode;
    std::vector<std::string> Queued;
    bool Bound;
  };
  const TCase cases[] = {
      {"no such node", NewRandomGuid(), {"Base node not found"}, false},
      {"a node still resolving", x->Guid(), {"The node base component not initialized"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    vendor->SetBaseNodeGuid(c.BaseNode);
    // Starts at the opposite of the expected answer, so a call that raised before giving its
    // result would not pass as a refusal.
    bool bound = true;
    EXPECT_EQ(testing::QueuedMessages([&] { bound = vendor->ResolveBaseNode(fFlow, true); }),
              c.Queued);
    EXPECT_EQ(bound, c.Bound);
    // A failed attempt binds nothing, not even for the node that exists, so the vendor can be
    // given another GUID and try again.
    EXPECT_FALSE(vendor->get_BaseComponent());
  }
  // Its source back, X is resolved and becomes the base.
  fVendors->Vendors[source->get_VendorGuid()] = Ref<IQZModelComponentVendor>(Intf(source));
  // Putting the vendor back in the locator is not enough by itself: the execute component has to
  // look for its source again before it counts as resolved.
  ASSERT_TRUE(x->GetComponent()
                  .As<IQZDerivedModelComponentVendorReferenceContainer>()
                  ->RestoreReferencedVendor());
  vendor->SetBaseNodeGuid(x->Guid());
  bool bound = false;
  EXPECT_TRUE(
      testing::QueuedMessages([&] { bound = vendor->ResolveBaseNode(fFlow, true); }).empty());
  EXPECT_TRUE(bound);
  EXPECT_TRUE(SameInstance(vendor->get_BaseComponent().get(), x->GetComponent().get()));
}

// Saved over the element it replaces (inside the derived save of a derived supernode), a vendor
// with a live base node writes its copy of the base exactly when that element has one, whatever
// its last load read: the save then records no deletion of a copy the element keeps, and adds
// none it lacks.
TEST_F(DerivedVendors, TheCopyOfTheBaseIsWrittenAsTheReplacedElementHasIt) {
  TQZModelNode* model = AddBase("Model", {"A"});
  TQZDerivedModelComponentVendor* live = Derive(model);
  TQZModelNode* other = AddBase("Other", {"B"});
  TQZDerivedModelComponentVendor* released = Derive(other);
  released->ReleaseBaseNode();  // works from its copy, which it stores
  std::vector<Ref<IQZConfig>> trees;
  // Saves a vendor into a tree of its own and returns the root as a reader. The trees are kept in
  // the vector above, so the elements returned stay valid for the rest of the test.
  auto elementOf = [&](TQZDerivedModelComponentVendor* vendor) {
    Ref<IQZConfigPersistEx> persist(static_cast<IQZConfigPersistEx*>(vendor));
    trees.push_back(CreateConfig("Vendor", persist->get_SchemeType().get()));
    Ref<IQZConfigWriterElement> root = trees.back()->get_Elements()->Add("Vendor", nullptr);
    persist->Save(root.get());
    return root.As<IQZConfigReaderElement>();
  };
  Ref<IQZConfigReaderElement> withCopy = elementOf(released);
  Ref<IQZConfigReaderElement> withoutCopy = elementOf(live);
  // Checks that the two samples differ as intended: the released vendor's element has a copy, and
  // that of the vendor with a live base does not.
  ASSERT_TRUE(withCopy->GetReaderElements()->FindReader("ModelComponent"));
  ASSERT_FALSE(withoutCopy->GetReaderElements()->FindReader("ModelComponent"));
  // A vendor whose last load read a copy, bound again to its live base node.
  auto loaded = Make<TQZDerivedModelComponentVendor>(false, false, &fQueue);
  InitializeChildScope(fOwnerScope->AsScope(), loaded->Scope()->AsScope());
  fMade.push_back(loaded);
  {
    TQZLoadConfigFrame load;
    static_cast<IQZConfigPersistEx*>(loaded.get())->Load(withCopy.get());
    load.Finish();
  }
  loaded->SetBaseNodeGuid(other->Guid());  // a released base node is not stored
  // Binds the loaded vendor to the node "Other", which is still in the workflow although the first
  // vendor released it. The vendor now has both a live base and the memory of a stored copy.
  ASSERT_TRUE(loaded->ResolveBaseNode(fFlow, true));
  ASSERT_TRUE(loaded->get_BaseComponent());

  struct TCase {
    const char* Name;
    TQZDerivedModelComponentVendor* Vendor;
    bool ReplacedHasCopy;
  };
  // Every pairing of what the vendor last read with what the replaced element holds. The
  // expectation follows the second alone; the middle two are the ones where the two disagree.
  const TCase cases[] = {
      {"not loaded, over a copy", live, true},
      {"not loaded, over none", live, false},
      {"loaded with a copy, over a copy", loaded.get(), true},
      {"loaded with a copy, over none", loaded.get(), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZConfigPersistEx> persist(static_cast<IQZConfigPersistEx*>(c.Vendor));
    // The save goes into a tree of the derived scheme, the form made for differences, in which a
    // deletion is marked by "__deleted".
    Ref<IQZConfigSchemeType> type = GetDerivedSchemeType(persist->get_SchemeType().get());
    Ref<IQZConfig> tree = CreateConfig("Vendor", type.get());
    Ref<IQZConfigWriterElement> root = tree->get_Elements()->Add("Vendor", nullptr);
    SaveDerived(persist.get(), (c.ReplacedHasCopy ? withCopy : withoutCopy).get(), root.get());
    Ref<IQZConfigReaderElement> copy =
        root.As<IQZConfigReaderElement>()->GetReaderElements()->FindReader("ModelComponent");
    // Two results are fine here: no element at all, when the copy equals the replaced one, or an
    // element that is not marked as deleted.
    if (c.ReplacedHasCopy) {
      EXPECT_FALSE(copy && copy->ReadBoolean("__deleted")) << "the copy reads as deleted";
    } else {
      // Nothing may be written, as a copy would here count as an addition to an element that has
      // none.
      EXPECT_FALSE(copy) << "a copy the replaced element lacks";
    }
  }
}

// A base node that goes away leaves its vendor a last copy of what it was, unless the vendor's
// module has let the vendor go (its item is gone): then nothing is copied any more.
TEST_F(DerivedVendors, AVendorLetGoByItsModuleTakesNoLastCopyOfItsBase) {
  auto factory = Make<TQZDerivedModelComponentVendorFactory>(&fQueue);
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  for (bool letGo : {false, true}) {
    SCOPED_TRACE(letGo ? "let go by its module" : "held by its module");
    TQZModelUnit* unit = NewUnit();
    TQZModelNode* base = unit->WorkFlow()->ModelNodes()->AddModelNode();
    base->SetName("Model");
    base->Initialize(RegisteredKind(IQZConditionComponentVendor::IID).get());
    base->SetVendorGuid(IQZConditionComponentVendor::IID);
    ConditionOf(base)->Condition().AddBranch("A");
    TQZModelComponentVendorItem* item = CreateReferringVendor(unit, base, mvPublic, false);
    ASSERT_NE(item, nullptr);
    // Keeps the vendor alive by a reference of the test's own; otherwise it could go with its
    // item, and there would be no vendor left to ask for the copy.
    Ref<IQZDerivedModelComponentVendor> vendor =
        item->Vendor().As<IQZDerivedModelComponentVendor>();
    ASSERT_TRUE(vendor);
    ConditionOf(base)->Condition().AddBranch("B");
    Changed(base);  // no derived nodes: only marked, copied when asked for
    // Taking the item out of the module closes the vendor. This must come before the base node is
    // deleted, since the order of the two decides whether a last copy is taken.
    if (letGo) unit->Vendors()->DeleteItemIntf(item->GetUnknownEntry());
    EXPECT_EQ(dynamic_cast<TQZDerivedModelComponentVendor*>(vendor.get())->Closed(), letGo);
    unit->WorkFlow()->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(base));
    bool current = false;
    // The base node is gone, so this gives the copy the vendor was left with: A, B for the vendor
    // still held, and just A, the copy from its creation, for the one let go.
    Ref<IQZObjectConfigWrapper> copy = vendor->GetBaseConfiguration(current);
    ASSERT_TRUE(copy);
    // A condition node without branches to load the copy into, so the branches read from it
    // afterwards can come from nowhere but the copy.
    TQZModelNode* probe = AddBase(letGo ? "Probe2" : "Probe1", {});
    {
      TQZLoadConfigFrame load;
      copy->LoadObject(probe->GetComponent().As<IQZConfigPersist>().get());
      load.Finish();
    }
    const std::vector<std::string> expected =
        letGo ? std::vector<std::string>{"A"} : std::vector<std::string>{"A", "B"};
    EXPECT_EQ(BranchNames(ConditionOf(probe)), expected);
  }
  // The factory is this test's own object, so it leaves the scope before the test's reference to
  // it ends.
  fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
}

}  // namespace
}  // namespace qz
