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
  info->FillFromTree(fTree.get());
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
  EXPECT_TRUE(CanApplyConfig(fTree.get(), info.get()));
  ApplyConfig(fTree.get(), info.get());
  auto* d = fTree->FindNodeByPath("/one_1{}");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Origin, N("/one{}"));
  int32_t roots = fTree->get_RootNodesCount();
  ApplyConfig(fTree.get(), info.get());  // found again: nothing changes
  EXPECT_EQ(fTree->get_RootNodesCount(), roots);
  EXPECT_EQ(fTree->FindNodeByPath("/one_1{}"), d);
}

TEST_F(ConfigInfo, NotApplicable) {
  Shapes();
  auto info = Make<TQZXMLSchemaTreeConfigInfo>();
  info->AddRootNodeInfo("/gone_1{}", "/gone{}");  // the origin left the schema
  EXPECT_FALSE(CanApplyConfig(fTree.get(), info.get()));
  info->Clear();
  info->AddRootNodeInfo("", "/one{}");
  EXPECT_FALSE(CanApplyConfig(fTree.get(), info.get()));
  info->Clear();
  info->AddRootNodeInfo("/one{}", "");
  EXPECT_TRUE(CanApplyConfig(fTree.get(), info.get()));
  EXPECT_EQ(ErrorOf([&] { CanApplyConfig(fTree.get(), nullptr); }),
            "AConfig parameter of TQZXMLSchemaTree.CanApplyConfig method must be initialized");
  EXPECT_EQ(ErrorOf([&] { ApplyConfig(fTree.get(), nullptr); }),
            "AConfig parameter of TQZXMLSchemaTree.ApplyConfig method must be initialized");
  EXPECT_EQ(ErrorOf([&] {
              info->AddRootNodeInfo("/x{}", "/a{b/c");
              CanApplyConfig(fTree.get(), info.get());
            }),
            "Invalid node path: /a{b/c");
}

TEST_F(ConfigInfo, DuplicateOfAnUnbuiltOriginTakesItsStoredPath) {
  Shapes();  // every root node unbuilt
  auto info = Make<TQZXMLSchemaTreeConfigInfo>();
  info->AddRootNodeInfo("/two_3{}", "/two{}");  // saved after earlier duplicates were removed
  ASSERT_TRUE(CanApplyConfig(fTree.get(), info.get()));
  ApplyConfig(fTree.get(), info.get());
  TQZXMLSchemaTreeNode* d = fTree->FindNodeByPath("/two_3{}");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Path, "/two_3{}");
  EXPECT_EQ(d->Origin, N("/two{}"));
  EXPECT_TRUE(fTree->IsUnbuiltRoot(d));
  EXPECT_TRUE(fTree->IsDuplicateRootPath("/two_3{}"));
  EXPECT_FALSE(fTree->IsDuplicateRootPath("/two_1{}"));
  EXPECT_EQ(fTree->FindNodeByPath("/two_1{}"), nullptr);
  // A look-up below it builds it from the schema, under the stored path.
  auto* b = fTree->FindNodeByPath("/two_3{}/Sequence #1/b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->IsBelow(d));
  EXPECT_EQ(ChildNames(d), (Strings{"a", "Sequence #1", "Sequence #2"}));
  EXPECT_EQ(fTree->FindRootNode("two", "").get(), static_cast<IQZXMLSchemaTreeNode*>(N("/two{}")));
  // Applied again it is found: nothing is added; and it is saved under the same path.
  int32_t roots = fTree->get_RootNodesCount();
  ApplyConfig(fTree.get(), info.get());
  EXPECT_EQ(fTree->get_RootNodesCount(), roots);
  info->FillFromTree(fTree.get());
  ASSERT_EQ(info->Count(), 1);
  EXPECT_EQ(info->Items(0)->GetPath(), "/two_3{}");
  // The path it was created with is free for the next duplicate.
  EXPECT_EQ(fTree->CreateDuplicateRootNode(N("/two{}"))->Path, "/two_1{}");
}

TEST_F(ConfigInfo, ApplyingToAnExistingNodeChangesOrDropsItsOrigin) {
  Shapes({"/one{}"});
  TQZXMLSchemaTreeNode* d = fTree->CreateDuplicateRootNode(N("/one{}"));
  auto info = Make<TQZXMLSchemaTreeConfigInfo>();
  info->AddRootNodeInfo("/one_1{}", "/two{}");  // /two{} is still unbuilt
  ASSERT_TRUE(CanApplyConfig(fTree.get(), info.get()));
  ApplyConfig(fTree.get(), info.get());
  EXPECT_EQ(d->Origin, N("/two{}"));
  EXPECT_EQ(d->Path, "/two_1{}");  // the origin's name and its next free root path
  EXPECT_TRUE(N("/one{}")->GetDuplicates().empty());
  EXPECT_EQ(Paths(N("/two{}")->GetDuplicates()), (Strings{"/two_1{}"}));
  EXPECT_TRUE(fTree->IsDuplicateRootPath("/two_1{}"));
  EXPECT_FALSE(fTree->IsDuplicateRootPath("/one_1{}"));
  EXPECT_EQ(fTree->FindNodeByPath("/one_1{}"), nullptr);
  // Its content is that of the new origin, built when asked for like the origin's.
  EXPECT_EQ(ChildNames(d), (Strings{"a", "Sequence #1", "Sequence #2"}));
  EXPECT_EQ(fTree->FindRootNode("two", "").get(), static_cast<IQZXMLSchemaTreeNode*>(N("/two{}")));

  // An item without an origin: the node stops being a duplicate and is saved no more.
  info->Clear();
  info->AddRootNodeInfo("/two_1{}", "");
  ASSERT_TRUE(CanApplyConfig(fTree.get(), info.get()));
  ApplyConfig(fTree.get(), info.get());
  EXPECT_EQ(d->Origin, nullptr);
  EXPECT_TRUE(N("/two{}")->GetDuplicates().empty());
  EXPECT_EQ(d->Path, "/two_1{}");
  info->FillFromTree(fTree.get());
  EXPECT_EQ(info->Count(), 0);
}

// A plain root node named in an item as a duplicate of another root becomes one: it is keyed,
// found and saved as the duplicate it now is, and the origin keeps its key.
TEST_F(ConfigInfo, APlainRootNodeMadeADuplicate) {
  for (bool built : {true, false}) {
    SCOPED_TRACE(built ? "built roots" : "unbuilt roots");
    if (built)
      Shapes({"/one{}", "/two{}"});
    else
      Shapes();
    TQZXMLSchemaTreeNode* one = N("/one{}");
    TQZXMLSchemaTreeNode* two = N("/two{}");
    auto info = Make<TQZXMLSchemaTreeConfigInfo>();
    info->AddRootNodeInfo("/two{}", "/one{}");
    ASSERT_TRUE(CanApplyConfig(fTree.get(), info.get()));
    ApplyConfig(fTree.get(), info.get());
    EXPECT_EQ(two->Origin, one);
    EXPECT_EQ(two->Path, "/one_1{}");
    EXPECT_EQ(fTree->FindNodeByPath("/one_1{}"), two);
    EXPECT_TRUE(fTree->IsDuplicateRootPath("/one_1{}"));
    EXPECT_EQ(fTree->FindRootNode("two", ""), nullptr);
    EXPECT_EQ(fTree->FindRootNode("one", "").get(), static_cast<IQZXMLSchemaTreeNode*>(one));
    // Building its content from the schema leaves the origin's key alone.
    EXPECT_EQ(ChildNames(two), (Strings{"(b) index", "id", "a", "b"}));
    EXPECT_EQ(fTree->FindRootNode("one", "").get(), static_cast<IQZXMLSchemaTreeNode*>(one));
    info->FillFromTree(fTree.get());
    ASSERT_EQ(info->Count(), 1);
    EXPECT_EQ(info->Items(0)->GetPath(), "/one_1{}");
    EXPECT_EQ(info->Items(0)->GetOriginPath(), "/one{}");
  }
}

}  // namespace
}  // namespace qz
