// Output definitions through a file: each mapping extension stores its source's name (or path)
// in its "Mapping" element inside the definition's "Extensions", and comes back with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_file.h"
#include "data/data_module.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/node_fixtures.h"

namespace qz {
namespace {

using testing::AddNodeDef;
using ::testing::HasSubstr;
using testing::InfoOf;

const TQZUsageTypes kUsages = {utUnspecified, utActive, utValue};

// Source Root{Order{Id}, Total}; output Root{Total, Count}.
struct OutputNodeDefsPersistTest : ::testing::Test {
  void SetUp() override {
    // Done before any tree is filled, so the module's registrations are in place when definitions
    // are added, saved and loaded.
    RegisterDataModule();
    char folder[] = "/tmp/outnodes-persist-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // Set only after mkdtemp has succeeded, so TearDown is never given the unfilled template as a
    // folder to remove.
    fFolder = folder;
    order = AddNodeDef(source->RootDef(), "Order", dtNone);
    AddNodeDef(order, "Id", dtInteger);
    total = AddNodeDef(source->RootDef(), "Total", dtFloat);
  }
  void TearDown() override {
    // Errors go into the code object and are ignored, so a failed clean-up does not throw out of
    // TearDown.
    std::error_code ec;
    std::filesystem::remove_all(fFolder, ec);
  }
  // Each call builds a separate tree with a vendor made from the same usage types. A test can save
  // one and load into another, and what the second one shows then comes from the file.
  Owned<TQZOutputDataTreeNodeDefTree> MakeOutput() {
    Owned<TQZOutputDataTreeNodeDefTree> tree = NewOwned<TQZOutputDataTreeNodeDefTree>();
    tree->SetVendor(GetOutputDataTreeNodeDefsVendor(kUsages, false).get());
    return tree;
  }
  std::string File() const { return fFolder + "/Tree.cfg"; }
  // Returns the raw file text, so the tests can check the stored form without relying on the
  // reader. A file that cannot be opened gives an empty string.
  std::string Text() const {
    std::ifstream in(File());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Owned<TQZDataTreeNodeDefTree> source = NewOwned<TQZDataTreeNodeDefTree>();
  TQZDataTreeNodeDef* order = nullptr;
  TQZDataTreeNodeDef* total = nullptr;
  std::string fFolder;
};

TEST_F(OutputNodeDefsPersistTest, MappedDefinitionsComeBackMappedByTheirRecordedNames) {
  Owned<TQZOutputDataTreeNodeDefTree> output = MakeOutput();
  // The root stands for an inner node (recorded by its path); a custom sub definition for a
  // value node (by its name); another custom one is not mapped.
  NodeDefMappingOf(output->RootDef())->SetSource(InfoOf(order), nullptr);
  TQZDataTreeNodeDef* outTotal = AddNodeDef(output->RootDef(), "Total", dtFloat);
  // A custom origin makes StoreItem answer true before it looks at the extensions.
  outTotal->SetOriginType(iotCustom);
  NodeDefMappingOf(outTotal)->SetSource(InfoOf(total), nullptr);
  TQZDataTreeNodeDef* count = AddNodeDef(output->RootDef(), "Count", dtInteger);
  // Count has no source, so this origin is what gets it saved without regard to its extensions.
  // The reload below expects it as the second sub definition.
  count->SetOriginType(iotCustom);

  ASSERT_TRUE(SaveConfigFileDefault(
      File(), [&](IQZConfigWriterElement* w) { output->SaveConfig(w); },
      TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false));
  const std::string text = Text();
  // The two forms are checked side by side: Order is an inner node and is written with its path
  // from the root, Total is a value node and is written with its name alone.
  EXPECT_THAT(text, HasSubstr("Source=\"Root/Order\"")) << text;
  EXPECT_THAT(text, HasSubstr("Source=\"Total\"")) << text;

  Owned<TQZOutputDataTreeNodeDefTree> loaded = MakeOutput();
  ASSERT_EQ(LoadConfigFileDefault(
                File(), [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false, llError),
            cflLoaded);
  TQZDataTreeNodeDef* root = loaded->RootDef();
  ASSERT_EQ(root->SubNodeDefs()->Count(), 2);
  // The order of the rows after the root relies on sub definitions coming back in the order in
  // which they were added. An empty source name stands for the definition that was never mapped.
  const struct {
    TQZDataTreeNodeDef* def;
    const char* name;
    const char* sourceName;
  } cases[] = {{root, "", "Root/Order"},
               {root->SubNodeDefs()->NodeDefAtIndex(0), "Total", "Total"},
               {root->SubNodeDefs()->NodeDefAtIndex(1), "Count", ""}};
  for (const auto& c : cases) {
    // The root's row has an empty name because its name is not under test, so the comparison is
    // skipped for it.
    if (*c.name) {
      EXPECT_EQ(c.def->Name(), c.name);
    }
    Ref<IQZDataTreeNodeInfoMappingTarget> mapping = NodeDefMappingOf(c.def);
    EXPECT_EQ(mapping->get_SourceName(), c.sourceName) << c.name;
    EXPECT_EQ(mapping->get_Source(), nullptr) << c.name;  // bound again by its owner
  }
  // The origin has to survive as well: StoreItem reads it, so a reloaded definition would
  // otherwise be judged by its extensions at the next save.
  EXPECT_EQ(root->SubNodeDefs()->NodeDefAtIndex(0)->OriginType(), iotCustom);
}

// A definition is stored in its order: the item's keys and identifier, the value's type and kind,
// the usage types, the origin, the flags; then the sub nodes and the extensions.
TEST_F(OutputNodeDefsPersistTest, ADefinitionIsStoredInItsOrder) {
  Owned<TQZOutputDataTreeNodeDefTree> output = MakeOutput();
  // The binding gives the root an extensions element and Count gives it a sub nodes element. The
  // order check at the end needs both.
  NodeDefMappingOf(output->RootDef())->SetSource(InfoOf(order), nullptr);
  AddNodeDef(output->RootDef(), "Count", dtInteger)->SetOriginType(iotCustom);
  ASSERT_TRUE(SaveConfigFileDefault(
      File(), [&](IQZConfigWriterElement* w) { output->SaveConfig(w); },
      TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false));
  const std::string text = Text();
  // One unbroken literal also fixes the order of the attributes. The closing slash shows that the
  // unmapped Count writes neither sub nodes nor extensions of its own.
  EXPECT_THAT(text, HasSubstr("<Item Name=\"Count\" ID=\"0\" DataType=\"dtInteger\" "
                              "DataKind=\"dkContinuous\" DefaultUsageType=\"utUnspecified\" "
                              "UsageType=\"utUnspecified\" OriginType=\"iotCustom\" "
                              "IsArray=\"false\" IsContainer=\"false\"/>"))
      << text;
  // find returns the first match. Count's item has no children, so both positions belong to the
  // root.
  const size_t subNodes = text.find("<SubNodes");
  const size_t extensions = text.find("<Extensions");
  // npos is the largest size_t value, so a missing extensions element would pass the less-than
  // test below. These two checks rule that out first.
  ASSERT_NE(subNodes, std::string::npos) << text;
  ASSERT_NE(extensions, std::string::npos) << text;
  EXPECT_LT(subNodes, extensions) << text;
}

TEST_F(OutputNodeDefsPersistTest, AMissingExtensionsElementLeavesTheDefaults) {
  Owned<TQZOutputDataTreeNodeDefTree> output = MakeOutput();
  TQZDataTreeNodeDef* count = AddNodeDef(output->RootDef(), "Count", dtInteger);
  // Nothing in this tree is bound, and the origin alone gets Count saved. The file therefore has a
  // definition but no extensions element.
  count->SetOriginType(iotCustom);
  ASSERT_TRUE(SaveConfigFileDefault(
      File(), [&](IQZConfigWriterElement* w) { output->SaveConfig(w); },
      TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false));
  EXPECT_THAT(Text(), ::testing::Not(HasSubstr("Extensions"))) << Text();

  // A definition bound before loading a form without the element drops that binding.
  Owned<TQZOutputDataTreeNodeDefTree> loaded = MakeOutput();
  NodeDefMappingOf(loaded->RootDef())->SetSource(InfoOf(order), nullptr);
  ASSERT_EQ(LoadConfigFileDefault(
                File(), [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false, llError),
            cflLoaded);
  // The root recorded a source just before the load. An empty name here means that loading reset
  // the extension, although the file had nothing to put in its place.
  EXPECT_EQ(NodeDefMappingOf(loaded->RootDef())->get_SourceName(), "");
  ASSERT_EQ(loaded->RootDef()->SubNodeDefs()->Count(), 1);
  EXPECT_EQ(NodeDefMappingOf(loaded->RootDef()->SubNodeDefs()->NodeDefAtIndex(0))->get_SourceName(),
            "");
}

}  // namespace
}  // namespace qz
