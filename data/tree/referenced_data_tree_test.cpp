// The referenced tree: a tree without definitions or data of its own that presents its input.
#include "data/tree/referenced_data_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

class ReferencedDataTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::BuildSampleDefs(input->NodeDefTree());
    input->UpdateConfigState(false);
  }
  int32_t InputCount() {
    input->DataTreeIntf()->AddRef();
    return input->DataTreeIntf()->Release();
  }

  Owned<TLoggingWritableTree> input = NewOwned<TLoggingWritableTree>();
  Owned<TQZReferencedDataTree> tree = NewOwned<TQZReferencedDataTree>();
};

TEST_F(ReferencedDataTreeTest, ConfigurationFollowsTheInputAtMostPartly) {
  EXPECT_EQ(tree->get_InputDataTree(), nullptr);
  EXPECT_EQ(tree->get_RootNodeDef(), nullptr);
  EXPECT_EQ(tree->GetNodeDefTree(), nullptr);
  EXPECT_EQ(tree->GetConfigurableState(), cosNotConfigured);
  tree->UpdateConfigState(false);
  EXPECT_EQ(tree->State(), dtsInactive);

  tree->SetInputDataTree(input->DataTreeIntf());
  EXPECT_EQ(tree->get_InputDataTree().get(), input->DataTreeIntf());
  EXPECT_TRUE(SameInstance(tree->get_RootNodeDef().get(), input->get_RootNodeDef().get()));
  EXPECT_EQ(tree->GetConfigurableState(), cosDeferred);
  tree->UpdateConfigState(false);
  EXPECT_EQ(tree->State(), dtsPartlyConfigured);
  EXPECT_EQ(GetDataTreeConfigurableState(tree.get()), cosDeferred);
  // An input without sub nodes is not configured.
  input->NodeDefTree()->RootDef()->SubNodeDefs()->Clear();
  EXPECT_EQ(tree->GetConfigurableState(), cosNotConfigured);
}

TEST_F(ReferencedDataTreeTest, InputChangesAreChangesOfTheTree) {
  TTreeEventRecorder events(tree.get());
  EXPECT_TRUE(tree->SetInputDataTree(input->DataTreeIntf()));
  EXPECT_EQ(events.Take(), Log{"Change dtsInactive"});
  EXPECT_FALSE(tree->SetInputDataTree(input->DataTreeIntf()));
  EXPECT_TRUE(events.Take().empty());
  // A change of the input's definitions.
  input->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(0)->SetName("Z");
  const Log changes = events.Take();
  ASSERT_FALSE(changes.empty());
  for (const std::string& e : changes) EXPECT_EQ(e, "Change dtsInactive");
  // Inside an update bracket: once at its end.
  tree->BeginUpdate();
  input->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(0)->SetName("Y");
  EXPECT_TRUE(tree->SetInputDataTree(nullptr));
  EXPECT_TRUE(events.Take().empty());
  tree->EndUpdate();
  EXPECT_EQ(events.Take(), Log{"Change dtsInactive"});
  // Data changes of the input are not changes of the description.
  tree->SetInputDataTree(input->DataTreeIntf());
  events.Take();
  input->DataChanged();
  EXPECT_TRUE(events.Take().empty());
}

TEST_F(ReferencedDataTreeTest, ReadersAreTheInputs) {
  tree->SetInputDataTree(input->DataTreeIntf());
  tree->UpdateConfigState(false);
  input->Open();
  tree->Open();
  EXPECT_EQ(tree->State(), dtsActive);
  Ref<IQZDataTreeNodeInfo> a = NodeAt(input.get(), "Root/A");
  Ref<IQZDataTreeNodeInfo> a1 = NodeAt(input.get(), "Root/A/A1");
  Ref<IQZDataTreeReader> reader = tree->GetReaderEx({a1}, a.get());
  auto* stub = dynamic_cast<TStubTreeReader*>(reader.get());
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->Nodes, TQZDataTreeNodeList{a1});
  EXPECT_EQ(stub->RootNode, a);
  // The checks run against the input's definitions.
  Owned<TLoggingWritableTree> other = NewOwned<TLoggingWritableTree>();
  testing::BuildSampleDefs(other->NodeDefTree());
  EXPECT_EQ(ErrorOf([&] { tree->GetReader({NodeAt(other.get(), "Root/B")}); }),
            "Description of \"B\" node does not belong to the current tree");
  // A closed input refuses, as it does itself.
  input->Close();
  EXPECT_EQ(ErrorOf([&] { tree->GetReader({a1}); }), "Data tree is not in the opened state");
  // The referenced tree neither opens nor closes its input.
  tree->Close();
  EXPECT_EQ(input->State(), dtsConfigured);
  input->Open();
  tree->Open();
  tree->Close();
  EXPECT_EQ(input->State(), dtsActive);
}

// An open referenced tree whose input is gone has nothing to read: the request is refused
// instead of being forwarded to a missing tree.
TEST_F(ReferencedDataTreeTest, ReaderWithoutAnInputIsRefused) {
  tree->Open();
  EXPECT_EQ(tree->State(), dtsActive);
  EXPECT_EQ(ErrorOf([&] { tree->GetReader({}); }), "Data tree is not in the opened state");
  tree->SetInputDataTree(input->DataTreeIntf());
  input->Open();
  tree->SetInputDataTree(nullptr);
  EXPECT_EQ(ErrorOf([&] { tree->GetReaderEx({}, nullptr); }),
            "Data tree is not in the opened state");
}

// A tree that goes while open closes first, without notification: its subscribers hear the
// close; the input stays open.
TEST_F(ReferencedDataTreeTest, DisposingAnOpenTreeClosesIt) {
  tree->SetInputDataTree(input->DataTreeIntf());
  tree->UpdateConfigState(false);
  input->Open();
  tree->Open();
  {
    TTreeEventRecorder events(tree.get());
    tree.reset();
    EXPECT_EQ(events.Take(), (Log{"StateChange dtsClosing", "BeforeClose dtsClosing"}));
  }
  EXPECT_EQ(input->State(), dtsActive);
}

TEST_F(ReferencedDataTreeTest, InputIsHeldUntilTheTreeGoes) {
  const int32_t alone = InputCount();
  tree->SetInputDataTree(input->DataTreeIntf());
  EXPECT_EQ(InputCount(), alone + 1);
  TTreeEventRecorder events(input.get());
  tree.reset();
  EXPECT_EQ(InputCount(), alone);
  // The input's changes reach nothing of the gone tree.
  input->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(0)->SetName("Z");
  EXPECT_FALSE(events.Take().empty());
}

}  // namespace
}  // namespace qz
