// The stored form of a schema tree's duplicate root nodes, pinned byte for byte in every
// document form (xml/testdata/golden/), with its scheme types as a textual dump. Goldens load
// back and save alike; a file without the optional paths loads them empty.
// TAVRELO_UPDATE_GOLDENS=1 rewrites the goldens (see docs/persistence.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/config_tree.h"
#include "config/testing/config_forms.h"
#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "xml/schema_tree_config.h"

namespace qz {
namespace {

using testing::kConfigForms;
using testing::MatchesGolden;
using testing::ReadGolden;
using testing::TConfigForm;

const std::filesystem::path kGoldenDir = "xml/testdata/golden";
constexpr std::string_view kRoot = "Info";

Ref<IQZConfig> NewDocument() {
  return CreateConfig(kRoot, TQZXMLSchemaTreeConfigInfo::PublishedSchemeType().get());
}

Ref<TQZXMLSchemaTreeConfigInfo> MakeInfo(std::string_view variant) {
  auto info = Make<TQZXMLSchemaTreeConfigInfo>();
  if (variant == "values") {
    info->AddRootNodeInfo("/one_1{}", "/one{}");
    info->AddRootNodeInfo("/Ünïcode_2{urn:x}", "");
    info->AddRootNodeInfo("", "/a<&\">");
  }
  return info;
}

Ref<IQZConfig> Saved(TQZXMLSchemaTreeConfigInfo* info) {
  Ref<IQZConfig> doc = NewDocument();
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add(kRoot, nullptr);
  info->Save(root.get());
  return doc;
}

void LoadInto(IQZConfig* doc, TQZXMLSchemaTreeConfigInfo* info) {
  Ref<IQZConfigReaderElement> root =
      doc->get_Elements()->FindWriter(kRoot).As<IQZConfigReaderElement>();
  ASSERT_TRUE(root);
  info->Load(root.get());
}

std::filesystem::path GoldenPath(std::string_view variant, const TConfigForm& form) {
  return kGoldenDir /
         ("schema_tree_config_info." + std::string(variant) + "." + std::string(form.Ext));
}

const char* const kVariants[] = {"defaults", "values"};

TEST(SchemaTreeConfigGolden, WrittenFormsMatchGoldens) {
  for (const char* variant : kVariants) {
    Ref<TQZXMLSchemaTreeConfigInfo> info = MakeInfo(variant);
    Ref<IQZConfig> doc = Saved(info.get());
    for (const TConfigForm& form : kConfigForms) {
      SCOPED_TRACE(std::string(variant) + " " + form.Ext);
      EXPECT_TRUE(MatchesGolden(GoldenPath(variant, form), form.Write(doc.get())));
    }
  }
}

// Loading appends to the list: a golden loads into a fresh (empty) object.
TEST(SchemaTreeConfigGolden, GoldensLoadBackAndSaveAlike) {
  for (const char* variant : kVariants) {
    for (const TConfigForm& form : kConfigForms) {
      SCOPED_TRACE(std::string(variant) + " " + form.Ext);
      const auto golden = ReadGolden(GoldenPath(variant, form));
      ASSERT_TRUE(golden) << "missing golden " << GoldenPath(variant, form);
      Ref<IQZConfig> read = NewDocument();
      form.Read(read.get(), *golden);
      auto info = Make<TQZXMLSchemaTreeConfigInfo>();
      LoadInto(read.get(), info.get());
      EXPECT_EQ(form.Write(Saved(info.get()).get()), *golden);
    }
  }
}

// Items without their paths load them empty and save as written.
TEST(SchemaTreeConfigGolden, ItemsWithoutPathsLoadEmptyPaths) {
  Ref<IQZConfig> read = NewDocument();
  testing::ReadConfigXmlBytes(read.get(),
                              "<Info><RootNodeInfo/><RootNodeInfo Path=\"/p\"/></Info>");
  auto info = Make<TQZXMLSchemaTreeConfigInfo>();
  LoadInto(read.get(), info.get());
  ASSERT_EQ(info->Count(), 2);
  EXPECT_EQ(info->Items(0)->GetPath(), "");
  EXPECT_EQ(info->Items(0)->GetOriginPath(), "");
  EXPECT_EQ(info->Items(1)->GetPath(), "/p");
  EXPECT_EQ(info->Items(1)->GetOriginPath(), "");
  EXPECT_TRUE(MatchesGolden(kGoldenDir / "schema_tree_config_info.paths_missing.xml",
                            kConfigForms[0].Write(Saved(info.get()).get())));
}

TEST(SchemaTreeConfigGolden, SchemeTypesMatchTheirDump) {
  const std::vector<Ref<IQZConfigSchemeType>> types = {
      TQZXMLSchemaTreeConfigInfo::PublishedSchemeType(),
      TQZXMLSchemaRootNodeConfigInfo::PublishedSchemeType()};
  EXPECT_TRUE(MatchesGolden(kGoldenDir / "scheme_types.txt", testing::DumpSchemeTypes(types)));
}

}  // namespace
}  // namespace qz
