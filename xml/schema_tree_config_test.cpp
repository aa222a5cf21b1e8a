#include "xml/schema_tree_config.h"

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/config_tree.h"
#include "xml/testing/schema_tree_fixture.h"

namespace qz {
namespace {

using testing::ErrorOf;
using ConfigInfo = testing::SchemaTreeTest;
using Strings = std::vector<std::string>;

Ref<IQZConfig> NewConfig() {
  return CreateConfig("Info", TQZXMLSchemaTreeConfigInfo::PublishedSchemeType().get());
}

TEST_F(ConfigInfo, StoredFormKeys) {
  auto type = TQZXMLSchemaRootNodeConfigInfo::PublishedSchemeType();
  ASSERT_TRUE(type->FindAttribute("Path"));
  EXPECT_EQ(type->FindAttribute("Path")->get_Caption(), "Путь к узлу");
  EXPECT_EQ(type->FindAttribute("OriginPath")->get_Caption(), "Путь к оригиналу узла-дубликата");
  auto tree = TQZXMLSchemaTreeConfigInfo::PublishedSchemeType();
  ASSERT_TRUE(tree->FindElement("RootNodeInfo"));
  EXPECT_EQ(tree->FindElement("RootNodeInfo")->get_Caption(), "Свойства корневого узла дерева");
}

TEST_F(ConfigInfo, SaveFillApplyAndLoad) {
  Shapes({"/one{}"});
  fTree->CreateDuplicateRootNode(N("/one{}"));
  auto info = Make<TQZXMLSchemaTreeConfigInfo>();
  info->FillFromTree(fTree);
  ASSERT_EQ(info->Count(), 1);
  EXPECT_EQ(info->Items(0)->GetPath(), "/one_1{}");
  EXPECT_EQ(info->Items(0)->GetOriginPath(), "/one{}");
  EXPECT_EQ(info->Items(1), nullptr);

  Ref<IQZConfig> config = NewConfig();
  config->WriteObjectEx("Info", info.get());
  auto root = config->get_Elements()->getItem(0).As<IQZConfigReaderElement>();
  ASSERT_TRUE(root);
  auto item = root->get_Elements()->FindItem("RootNodeInfo");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->ReadString("Path"), "/one_1{}");
  EXPECT_EQ(item->ReadString("OriginPath"), "/one{}");

  auto loaded = Make<TQZXMLSchemaTreeConfigInfo>();
  config->ReadObject("Info", loaded.get());
  config->ReadObject("Info", loaded.get());  // loading does not empty the list
  EXPECT_EQ(loaded->Count(), 2);

  Shapes({"/one{}"});  // a fresh tree without the duplicate
  EXPECT_TRUE(CanApplyConfig(fTree, info.get()));
  ApplyConfig(fTree, info.get());
  auto* d = fTree->FindNodeByPath("/one_1{}");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Origin, N("/one{}"));
  int32_t roots = fTree->get_RootNodesCount();
  ApplyConfig(fTree, info.get());  // found again: nothing changes
  EXPECT_EQ(fTree->get_RootNodesCount(), roots);
  EXPECT_EQ(fTree->FindNodeByPath("/one_1{}"), d);
}

TEST_F(ConfigInfo, NotApplicable) {
  Shapes();
  auto info = Make<TQZXMLSchemaTreeConfigInfo>();
  info->AddRootNodeInfo("/gone_1{}", "/gone{}");  // the origin left the schema
  EXPECT_FALSE(CanApplyConfig(fTree, info.get()));
  info->Clear();
  info->AddRootNodeInfo("", "/one{}");
  EXPECT_FALSE(CanApplyConfig(fTree, info.get()));
  info->Clear();
  info->AddRootNodeInfo("/one{}", "");
  EXPECT_TRUE(CanApplyConfig(fTree, info.get()));
  EXPECT_EQ(ErrorOf([&] { CanApplyConfig(fTree, nullptr); }),
            "AConfig parameter of TQZXMLSchemaTree.CanApplyConfig method must be initialized");
  EXPECT_EQ(ErrorOf([&] { ApplyConfig(fTree, nullptr); }),
            "AConfig parameter of TQZXMLSchemaTree.ApplyConfig method must be initialized");
  EXPECT_EQ(ErrorOf([&] {
              info->AddRootNodeInfo("/x{}", "/a{b/c");
              CanApplyConfig(fTree, info.get());
            }),
            "Invalid node path: /a{b/c");
}

}  // namespace
}  // namespace qz
