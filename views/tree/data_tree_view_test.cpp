// The data tree view: the kind as the palette lists it (its caption, group and only port), and
// its run, which needs a connected tree and computes nothing.
#include "views/tree/data_tree_view.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/testing/tree_fixtures.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "views/views_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

class DataTreeViews : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterViewsModule();
    fVendor = Make<TQZDataTreeViewEngineVendor>();
    fRoot->Place(fVendor->Scope()->AsScope());
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendor->Dispose();
  }
  Ref<IQZModelComponent> NewView() {
    return NewComponent(static_cast<IQZDataTreeViewEngineVendor*>(fVendor.get()));
  }
  // A tree Root{A{A1,A2},B} of no rows.
  IQZDataTree* SampleTree() {
    fTrees.push_back(NewOwned<TQZVariantCachedDataTree>());
    testing::BuildSampleDefs(fTrees.back()->NodeDefTree());
    return static_cast<TQZCustomDataTree*>(fTrees.back().get())->DataTreeIntf();
  }
  static void LinkTree(IQZModelComponent* c, IQZDataTree* tree) {
    c->get_InputSockets()->InputSocketItemByName("DataTree")->GetInputSocket()->set_Input(tree);
  }

  Ref<TQZDataTreeViewEngineVendor> fVendor;
  std::vector<Owned<TQZVariantCachedDataTree>> fTrees;
};

TEST_F(DataTreeViews, TheKindIsAViewOfTheDefaultGroupWithOneTreeInput) {
  EXPECT_EQ(fVendor->GetCaption(), "Data Tree");
  EXPECT_EQ(fVendor->GetDescription(), "Tree data view");
  std::vector<const TQZTypeInfo*> groups;
  fVendor->GetGroupTypes(groups);
  // Only the views' default group: not the components' default group of the engine base.
  EXPECT_EQ(groups,
            (std::vector<const TQZTypeInfo*>{TypeInfoOf<IQZModelViewVendorDefaultGroup>()}));
  EXPECT_EQ(IQZDataTreeView::IID, Guid("{2BCB4A11-479E-4F5C-9F86-986ED82BBA62}"));
  EXPECT_EQ(IQZDataTreeViewEngineVendor::IID, Guid("{3CF2C74A-9B3D-49BC-9894-EEC8A37A7AE5}"));
  EXPECT_EQ(IQZDataTreeViewVendor::IID, Guid("{2E168686-765A-4022-9D61-D35BBE1A19F9}"));

  Ref<IQZModelComponent> c = NewView();
  ASSERT_EQ(c->get_InputSockets()->get_Count(), 1);
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_Name(), "DataTree");
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_DisplayName(), "Data tree");
  EXPECT_EQ(c->get_OutputSockets()->get_Count(), 0);
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  ASSERT_TRUE(engine.As<IQZDataTreeView>());
  EXPECT_TRUE(engine.As<IQZModelViewEngine>());
  Ref<IQZModelEngineInputPortItems> ports = engine->get_InputPorts();
  ASSERT_EQ(ports->get_Count(), 1);
  EXPECT_EQ(ports->PortItemAt(0)->get_Name(), "DataTree");
}

// The run needs a tree on the port: none linked, or one taken away again, fails with the
// view's message; a linked one runs, and the engine gives out the port's tuned tree, whose
// input is the linked tree.
TEST_F(DataTreeViews, TheRunNeedsALinkedTreeAndGivesOutThePortsTunedTree) {
  struct Case {
    const char* name;
    bool link;
    bool unlinkAfter;
    const char* error;
  };
  const Case cases[] = {
      {"never linked", false, false, "No input data tree defined"},
      {"linked", true, false, ""},
      {"linked, then unlinked", true, true, "No input data tree defined"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ref<IQZModelComponent> c = NewView();
    auto* view = EngineOf<TQZDataTreeView>(c.get());
    ASSERT_TRUE(view);
    IQZDataTree* tree = k.link ? SampleTree() : nullptr;
    if (k.link) LinkTree(c.get(), tree);
    if (k.unlinkAfter) LinkTree(c.get(), nullptr);
    // Without anything the socket's tuned tree is there, without input: never an error.
    Ref<IQZTuneDataTree> tuned;
    EXPECT_EQ(ErrorOf([&] { tuned = view->get_TuneDataTree(); }), testing::kNoError);
    std::string error = ErrorOf([&] { view->ExecuteEx(nullptr); });
    EXPECT_EQ(error, *k.error ? std::string(k.error) : std::string(testing::kNoError));
    if (k.link && !k.unlinkAfter) {
      ASSERT_TRUE(tuned);
      EXPECT_TRUE(SameInterfaceInstance(tuned->get_InputDataTree().get(), tree));
      // The run computed nothing: the tuned tree is the one the port carries still.
      EXPECT_TRUE(SameInterfaceInstance(view->get_TuneDataTree().get(), tuned.get()));
      LinkTree(c.get(), nullptr);
    } else if (tuned) {
      EXPECT_FALSE(tuned->get_InputDataTree());
    }
  }
}

}  // namespace
}  // namespace qz
