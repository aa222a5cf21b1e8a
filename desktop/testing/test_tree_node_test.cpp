// The test-tree node in a workflow: a run writes its records into the "Tree" output, a
// released run closes the tree, and a second run writes the same records again (not appended).
#include "desktop/testing/test_tree_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/threads/progress_tracker.h"
#include "data/tree/testing/tree_fixtures.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz::desktop::testing {
namespace {

// Runs the node inside a one-node workflow with no server: SetUp builds an owner scope holding
// test vendors and a progress tracker, joins it to the workflow's scope, then makes the node's
// vendor on the spot. Tests read the result through Output and Records.
class TestTreeNode : public qz::testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<qz::testing::TTestComponentVendors>();
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fFlow = NewOwned<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), fFlow->GetScope()->AsScope());

    fEngineVendor = Make<TTestTreeEngineVendor>();
    fRoot->Place(fEngineVendor->Scope()->AsScope());
    fKind = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZTestTreeEngineVendor*>(fEngineVendor.get()));
    // The same interface reference goes into the test vendors' map under a fresh guid and into the
    // node's Initialize, so both refer to one vendor.
    Ref<IQZModelComponentVendor> intf(static_cast<IQZModelCommonComponentVendor*>(fKind.get()));
    fVendors->Vendors[NewRandomGuid()] = intf;
    fNode = fFlow->ModelNodes()->AddModelNode();
    fNode->SetName("Tree");
    fNode->Initialize(intf.get());
    fNode->SetDisplayName("Tree");
  }
  void TearDown() override {
    // The workflow goes before the owner scope its own scope was joined to, and that scope before
    // the tracker, which it was given as a plain pointer.
    fFlow.reset();
    fOwnerScope.reset();
    fTracker.reset();
    fKind = nullptr;
    fVendors = nullptr;
    fEngineVendor = nullptr;
    ComponentFixture::TearDown();
  }
  // The tree the "Tree" output shows (nil: none).
  Ref<IQZDataTree> Output() {
    Ref<IQZModelOutputSocketItems> sockets = fNode->GetComponent()->get_OutputSockets();
    Ref<IQZModelSocket> socket = sockets->SocketItemAt(0)->get_Socket();
    Ref<IQZModelOutputSocket> out = socket.As<IQZModelOutputSocket>();
    Ref<IUnknown> output = out ? out->get_Output() : nullptr;
    return output ? output.As<IQZDataTree>() : nullptr;
  }
  // "n(values)" of each record: its Name, Count, and its items' V and Tag.
  static std::vector<std::string> Records(IQZDataTree* tree) {
    auto node = [&](const char* path) { return qz::testing::NodeAt(tree, path); };
    // The column numbers used below are positions in this list: 0 Root, 1 Name, 2 Count, 3 Items,
    // 4 V, 5 Tag.
    Ref<IQZDataTreeReader> r = tree->GetReader(
        TQZDataTreeNodeList{node("Root"), node("Root/Name"), node("Root/Count"), node("Root/Items"),
                            node("Root/Items/V"), node("Root/Items/Tag")});
    std::vector<std::string> out;
    for (int64_t row = 0; row < r->GetRowCount(0); ++row) {
      std::string s = r->AsString(1, row) + "," + r->AsString(2, row) + ":";
      int64_t first = 0, count = 0;
      // Item rows are numbered across all records: with one and two items before it, the third
      // record's range is rows 3 to 5.
      r->GetRowRange(3, row, first, count);
      for (int64_t i = first; i < first + count; ++i)
        s += " " + r->AsString(4, i) + "/" + r->AsString(5, i);
      out.push_back(s);
    }
    return out;
  }

  Ref<qz::testing::TTestComponentVendors> fVendors;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  Owned<TQZModelWorkFlow> fFlow;
  Ref<TTestTreeEngineVendor> fEngineVendor;
  Ref<TQZModelCommonComponentVendor> fKind;
  TQZModelNode* fNode = nullptr;
};

TEST_F(TestTreeNode, ARunWritesTheRecordsAndARunAgainTheSameOnes) {
  const std::vector<std::string> expected = {"n0,0: 0/t0.0", "n1,1: 1/t1.0 1.1/t1.1",
                                             "n2,2: 2/t2.0 2.1/t2.1 2.2/t2.2"};
  // The second pass tells replacing from appending: appended records would give six strings
  // instead of three.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    fFlow->ActivateAll(pmExecute, namSynchronous);
    ASSERT_EQ(fNode->Status(), mnsActive);
    Ref<IQZDataTree> tree = Output();
    ASSERT_TRUE(tree);
    ASSERT_TRUE(tree->get_Active());
    EXPECT_EQ(Records(tree.get()), expected);
    // The reference to the tree is kept across the deactivation, so the check below sees the same
    // tree object closed and not just an output that has become nil.
    fNode->Deactivate(namSynchronous);
    EXPECT_FALSE(tree->get_Active());
  }
}

}  // namespace
}  // namespace qz::desktop::testing
