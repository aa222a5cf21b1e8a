// The stored form in the tree tests: a folder of its own per test, the tree saved to and loaded
// from "Tree.cfg" there under the scheme of Scheme (the tree's published kind), the saved
// text, and the check of the settings every stored tree declares.
//
//     class MyTreeConfigTest : public ::testing::Test,
//                              protected testing::TTreeConfigFile<TQZDerivedDataTree> {
//       void SetUp() override { OpenFolder("/tmp/my-tree-XXXXXX"); }
//       void TearDown() override { RemoveFolder(); }
//     };
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_file.h"

namespace qz::testing {

template <class Tree, class Scheme = Tree>
class TTreeConfigFile {
 protected:
  // A new folder from the mkdtemp pattern (its last six characters XXXXXX).
  void OpenFolder(const char* pattern) {
    std::vector<char> folder(pattern, pattern + std::char_traits<char>::length(pattern) + 1);
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    fFolder = folder.data();
  }
  void RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(fFolder, ec);
  }
  void Save(Tree* t) {
    ASSERT_TRUE(SaveConfigFileDefault(
        File(), [&](IQZConfigWriterElement* w) { t->SaveConfig(w); },
        Scheme::PublishedSchemeType().get(), "Tree", false));
  }
  void Load(Tree* t) {
    ASSERT_EQ(LoadConfigFileDefault(
                  File(), [&](IQZConfigReaderElement* r) { t->LoadConfig(r); },
                  Scheme::PublishedSchemeType().get(), "Tree", false, llError),
              cflLoaded);
  }
  std::string File() const { return fFolder + "/Tree.cfg"; }
  std::string Text() const {
    std::ifstream in(File());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The settings every stored tree declares, with their captions and defaults, and the
  // element of its definition tree.
  static void ExpectTreeSettings() {
    Ref<IQZConfigSchemeType> type = Scheme::PublishedSchemeType();
    const struct {
      const char* key;
      const char* caption;
      bool value;
    } keys[] = {{"SyncTreeNodes", "Автоматическая синхронизации узлов дерева данных", true},
                {"SkipRootNodeInPublishInfo", "Исключить корневой узел", false}};
    for (const auto& k : keys) {
      SCOPED_TRACE(k.key);
      Ref<IQZConfigSchemeAttribute> a = type->FindAttribute(k.key);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->get_Caption(), k.caption);
      Ref<IQZConfigSchemeAttributeBoolean> b = a.As<IQZConfigSchemeAttributeBoolean>();
      ASSERT_TRUE(b);
      EXPECT_TRUE(a->get_HasDefault());
      EXPECT_EQ(b->get_Default(), k.value);
    }
    // The inherited definition tree comes with them.
    EXPECT_TRUE(type->FindElement("NodeDefTree"));
  }

  std::string fFolder;
};

}  // namespace qz::testing
