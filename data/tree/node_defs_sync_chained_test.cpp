// A loaded tree of output definitions bound back to its source by a synchronisation: the
// recorded names (paths for the root) find the sources, and chained extensions that followed
// their source follow it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "core/threads/execution_context.h"
#include "data/data_module.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/node_defs_sync.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/chained_defs_fixture.h"
#include "data/tree/testing/node_fixtures.h"

namespace qz {
namespace {

using testing::AddNodeDef;
using testing::InfoOf;
using testing::TTestChainedExtension;

// Source Root{Order{Total, Count}} whose definitions carry the chained test extension.
struct NodeDefsSyncChainedTest : testing::ChainedNodeDefsTest {
  void SetUp() override {
    ChainedNodeDefsTest::SetUp();
    order = source->RootDef()->SubNodeDefs()->AddDef();
    order->SetName("Order");
    order->SetIsContainer(true);
    total = AddNodeDef(order, "Total", dtFloat);
    count = AddNodeDef(order, "Count", dtFloat);
    Chained(total)->SetValue(5);
    Chained(count)->SetValue(6);
  }

  TQZDataTreeNodeDef* order = nullptr;
  TQZDataTreeNodeDef* total = nullptr;
  TQZDataTreeNodeDef* count = nullptr;
};

TEST_F(NodeDefsSyncChainedTest, LoadedDefinitionsBindBackAndFollowTheirSources) {
  char folder[] = "/tmp/nodedefs-sync-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/Tree.cfg";
  SyncNodeDefs(nullptr, output->RootDef(), InfoOf(order), false, true, {}, {});
  ASSERT_EQ(output->RootDef()->SubNodeDefs()->Count(), 2);
  TQZDataTreeNodeDef* outTotal = output->RootDef()->SubNodeDefs()->NodeDefAtIndex(0);
  ASSERT_EQ(Chained(outTotal)->GetValue(), 5);
  ASSERT_FALSE(Chained(outTotal)->get_Overridden());
  ASSERT_TRUE(SaveConfigFileDefault(
      file, [&](IQZConfigWriterElement* w) { output->SaveConfig(w); },
      TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false));

  Owned<TQZOutputDataTreeNodeDefTree> loaded = NewOwned<TQZOutputDataTreeNodeDefTree>();
  loaded->SetVendor(static_cast<IQZOutputDataTreeNodeDefsVendor*>(fOutputVendor.get()));
  ASSERT_EQ(LoadConfigFileDefault(
                file, [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false, llError),
            cflLoaded);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  TQZDataTreeNodeDef* root = loaded->RootDef();
  ASSERT_EQ(NodeDefMappingOf(root)->get_SourceName(), "Root/Order");

  // A binding-only pass from the source root: the root by its path, the rest by their names.
  SyncNodeDefs(nullptr, root, InfoOf(source->RootDef()), false, false, {}, {});
  EXPECT_TRUE(SameInterfaceInstance(NodeDefMappingOf(root)->get_Source().get(), InfoOf(order)));
  ASSERT_EQ(root->SubNodeDefs()->Count(), 2);
  TQZDataTreeNodeDef* following = root->SubNodeDefs()->NodeDefAtIndex(0);
  TQZDataTreeNodeDef* second = root->SubNodeDefs()->NodeDefAtIndex(1);
  EXPECT_TRUE(
      SameInterfaceInstance(NodeDefMappingOf(following)->get_Source().get(), InfoOf(total)));
  EXPECT_TRUE(SameInterfaceInstance(NodeDefMappingOf(second)->get_Source().get(), InfoOf(count)));
  EXPECT_EQ(Chained(following)->GetValue(), 5);
  EXPECT_FALSE(Chained(following)->get_Overridden());
  // Bound again, the following value keeps following.
  Chained(total)->SetValue(7);
  EXPECT_EQ(Chained(following)->GetValue(), 7);
}

}  // namespace
}  // namespace qz
