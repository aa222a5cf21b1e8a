// The module of test kinds on every engine base (model/engines/testing/engine_bases_module.h):
// a run of its workflow writes the expected bytes and values; the module saved into a ZIP
// package part and read back into a new module gives the same again. (The same module in a
// package file the package file manager writes and reads is tested with the server.)
#include "model/engines/testing/engine_bases_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/load_config_context.h"
#include "core/testing/error_of.h"
#include "model/workflow/model_views.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/package_index.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/workflow_editing.h"
#include "storage/plain_stream.h"
#include "storage/testing/zip_part.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

using testing::gFolders;
using testing::gTownsFail;
using testing::TTempDir;

constexpr std::string_view kModulePart = "Unit_0\\Unit.xml";

class EngineBasesInAModule : public testing::EngineBasesModuleFixture {
 protected:
  // The module's stored form written as a package part of a ZIP archive and read back.
  static std::string ThroughZip(const std::string& bytes) {
    return testing::ThroughZipPart(kModulePart, bytes);
  }
};

TEST_F(EngineBasesInAModule, ARunWritesTheExpectedFilesAndAPackageRoundTripKeepsThem) {
  const TResults expected = Expected();
  TQZModelUnit* unit = NewUnit();
  Build(unit);
  const TResults first = Run(unit);
  EXPECT_EQ(first.Next, expected.Next);
  EXPECT_EQ(first.Ids, expected.Ids);
  EXPECT_EQ(first.Twice, expected.Twice);
  EXPECT_EQ(first.Towns, expected.Towns);

  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string stored =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit), form.Binary);
    const std::string read = ThroughZip(stored);
    ASSERT_EQ(read, stored);
    TQZModelUnit* loaded = NewUnit();
    EXPECT_EQ(testing::QueuedMessages([&] {
                TQZLoadConfigFrame load;
                testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded),
                                         TQZModelUnit::PublishedSchemeType().get(), read,
                                         form.Binary);
                load.Finish();
              }),
              std::vector<std::string>{});
    EXPECT_EQ(loaded->WorkFlow()->ModelNodes()->GetCount(), 11);
    EXPECT_EQ(loaded->WorkFlow()->ModelLinks()->GetCount(), 9);
    const TResults again = Run(loaded);
    EXPECT_EQ(again.Next, expected.Next);
    EXPECT_EQ(again.Ids, expected.Ids);
    EXPECT_EQ(again.Twice, expected.Twice);
    EXPECT_EQ(again.Towns, expected.Towns);
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded), form.Binary),
              stored);
  }
}

// A run failing while the source writes its own output table leaves that table closed, the
// node failed and its dependents inactive; the next run writes the table anew.
TEST_F(EngineBasesInAModule, ARunThatFailsWhileWritingLeavesTheTableClosedAndTheNextRunWritesIt) {
  TQZModelUnit* unit = NewUnit();
  Build(unit);
  gTownsFail = true;
  struct TReset {
    ~TReset() { gTownsFail = false; }
  } reset;
  TTempDir next, ids;
  gFolders[0] = next.Path;
  gFolders[1] = ids.Path;
  EXPECT_EQ(testing::ErrorOf([&] { unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous); }),
            "The towns are not there");
  EXPECT_EQ(NodeNamed(unit, "Towns")->Status(), mnsInactiveError);
  for (const char* name : {"Next", "Append", "ExportNext", "ExportIds"})
    EXPECT_EQ(NodeNamed(unit, name)->Status(), mnsInactive) << name;
  Ref<IQZDataSource> towns = OutputOf(unit, "Towns").As<IQZDataSource>();
  ASSERT_TRUE(towns);
  EXPECT_LT(towns->get_State(), dssActive);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(next.Path) / "out.csv"));

  gTownsFail = false;
  const TResults again = Run(unit);
  EXPECT_EQ(again.Next, Expected().Next);
  EXPECT_EQ(again.Ids, Expected().Ids);
}

// The whole module: the workflow's diamond Towns → Next → Append, Towns → Append with the
// rest of the kinds, a connection in the connection list, a derived vendor of Next and a
// visualiser fed by Towns, saved with its package index into an archive and opened into a new
// module: both run alike, one progress process per node, and once run the new module saves
// what the first one saved.
TEST_F(EngineBasesInAModule, AWholeModuleRunsAndSavesAlikeAfterARoundTripThroughItsArchive) {
  Ref<IQZModelComponentEngineVendor> engine =
      fEngineVendors.front().As<IQZModelComponentEngineVendor>();
  ASSERT_TRUE(engine);
  auto factory = Make<testing::TTestDerivedVendorFactory>(engine.get());
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  TQZModelUnit* unit = NewUnit();
  Build(unit);
  AddNode(unit->Connections(), "Shared", testing::kNextFolderKind);
  TQZModelComponentVendorItem* derived =
      CreateReferringVendor(unit, NodeNamed(unit, "Next"), mvPublic, false);
  ASSERT_TRUE(derived);
  derived->SetDisplayName("Next again");
  // The fake derived vendor stores its base node by the GUID it is told.
  auto* fake = dynamic_cast<testing::TTestDerivedVendor*>(
      static_cast<IQZDerivedModelComponentVendor*>(DerivedVendorOf(derived).get()));
  ASSERT_NE(fake, nullptr);
  fake->BaseNodeGuid = NodeNamed(unit, "Next")->Guid();
  auto* views = dynamic_cast<TQZModelViews*>(unit->Views());
  ASSERT_NE(views, nullptr);
  TQZModelNode* view = AddNode(views, "View", testing::kNextIdKind);
  TQZModelViewLink* feed = views->ViewLinks()->AddViewLink();
  feed->SetSourcePort(NodeNamed(unit, "Towns")->ModelOutputPorts()->ModelPortAt(0));
  feed->SetTargetPort(view->ModelInputPorts()->ModelPortAt(0));

  // A run, and how many processes of it each node has in the caller's tracker.
  auto run = [&](TQZModelUnit* module) {
    const size_t before = ProcessRoots();
    const TResults results = Run(module);
    return std::make_pair(results, NodeProcessCounts(before));
  };
  const auto first = run(unit);
  const std::string once = EveryNodeOnce();
  EXPECT_EQ(first.second, once);
  const TResults expected = Expected();
  EXPECT_EQ(first.first.Next, expected.Next);
  EXPECT_EQ(first.first.Ids, expected.Ids);

  Owned<TQZModelPackageIndex> index = NewOwned<TQZModelPackageIndex>();
  index->Units()->AddNode()->SetGuid(NewRandomGuid());
  const TQZModelPackageNode* entry = index->Units()->Node(0);
  const std::string binary = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit), true);
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit), false);
  TQZMemoryStream stream;
  {
    TQZZipArchive zip;
    zip.CreateNew(&stream);
    testing::WriteZipEntry(
        zip, "Index.xml",
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(index.get()), false));
    testing::WriteZipEntry(zip, testing::ZipEntryName(entry->UnitBinFile()), binary);
    testing::WriteZipEntry(zip, testing::ZipEntryName(entry->UnitXMLFile()), xml);
    zip.Deactivate();
  }
  index.reset();
  stream.Seek(0, soBeginning);
  TQZZipArchive zip;
  zip.Open(&stream);
  auto opened = NewOwned<TQZModelPackageIndex>();
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(opened.get()),
                             TQZModelPackageIndex::PublishedSchemeType().get(),
                             testing::ReadZipEntry(zip, "Index.xml"), false);
  }
  ASSERT_EQ(opened->Units()->GetCount(), 1);
  const TQZModelPackageNode* read = opened->Units()->Node(0);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string& stored = form.Binary ? binary : xml;
    TQZModelUnit* loaded = NewUnit();
    EXPECT_EQ(
        testing::QueuedMessages([&] {
          TQZLoadConfigFrame load;
          testing::LoadObjectBytes(
              static_cast<IQZConfigPersist*>(loaded), TQZModelUnit::PublishedSchemeType().get(),
              testing::ReadZipEntry(zip, testing::ZipEntryName(form.Binary ? read->UnitBinFile()
                                                                           : read->UnitXMLFile())),
              form.Binary);
          load.Finish();
        }),
        std::vector<std::string>{});
    EXPECT_EQ(loaded->Connections()->ModelNodes()->GetCount(), 1);
    ASSERT_EQ(loaded->Vendors()->GetCount(), 1);
    EXPECT_EQ(loaded->Vendors()->VendorItem(0)->GetDisplayName(), "Next again");
    Ref<IQZDerivedModelComponentVendor> bound = DerivedVendorOf(loaded->Vendors()->VendorItem(0));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->get_BaseComponent().get(), NodeNamed(loaded, "Next")->GetComponent().get());
    auto* loadedViews = dynamic_cast<TQZModelViews*>(loaded->Views());
    ASSERT_NE(loadedViews, nullptr);
    ASSERT_EQ(loadedViews->ViewLinks()->GetCount(), 1);
    EXPECT_EQ(loadedViews->ViewLinks()->ViewLinkAt(0)->ModelNode(), NodeNamed(loaded, "Towns"));
    const auto again = run(loaded);
    EXPECT_EQ(again.second, once);
    EXPECT_EQ(again.first.Next, first.first.Next);
    EXPECT_EQ(again.first.Ids, first.first.Ids);
    EXPECT_EQ(again.first.Twice, first.first.Twice);
    EXPECT_EQ(again.first.Towns, first.first.Towns);
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded), form.Binary),
              stored);
  }
  zip.Deactivate();
}

// The output shape of a node with a data-tree output: the definitions compared, then the
// tree's values read in the layout of the expected definitions.
TEST_F(EngineBasesInAModule, ATreeOutputIsComparedAndReadInTheLayoutOfTheExpectedDefinitions) {
  TQZModelUnit* unit = NewUnit();
  Build(unit);
  TTempDir next, ids;
  gFolders[0] = next.Path;
  gFolders[1] = ids.Path;
  Show(unit, "VariablesSource", testing::Vars(fVariables));
  Show(unit, "TreeSource", fTownsTree->DataTreeIntf());
  unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(NodeNamed(unit, "PassTree")->Status(), mnsActive);
  Ref<IQZModelNode> node(static_cast<IQZModelNode*>(NodeNamed(unit, "PassTree")));
  auto shape = [](std::string root, TQZDataType idType, std::vector<TQZExpectedTreeNode> extra) {
    TQZExpectedTreeNode towns{"Towns", dtNone, {{"Id", idType, {}}, {"Town", dtString, {}}}};
    for (auto& e : extra) towns.Children.push_back(std::move(e));
    TQZExpectedOutput out;
    out.Kind = TQZOutputKind::DataTree;
    out.Tree = TQZExpectedTreeNode{std::move(root), dtNone, {std::move(towns)}};
    return std::vector<TQZExpectedOutput>{out};
  };
  auto text = [](const std::vector<TQZNodeOutputRecord>& records) {
    std::string t;
    for (const TQZNodeOutputRecord& r : records) {
      t += "[";
      for (const auto& row : r.Rows) {
        t += "(";
        for (const Variant& v : row) t += (v.IsEmpty() ? std::string("-") : VarToStr(v)) + " ";
        t += ")";
      }
      t += "]";
    }
    return t;
  };
  struct Case {
    const char* Name;
    std::vector<TQZExpectedOutput> Expected;
    std::string Values;
    std::string Error;
  };
  const Case cases[] = {
      {"as defined", shape("Root", dtInteger, {}), "[()()(1 2 )(Oslo Riga )]", ""},
      // A definition the tree lacks is a changed tree.
      {"missing node", shape("Root", dtInteger, {{"Population", dtInteger, {}}}), "",
       "\"Population\" tree node parameters changed"},
      {"other type", shape("Root", dtString, {}), "", "\"Id\" tree node parameters changed"},
      {"other root", shape("Top", dtInteger, {}), "[]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TQZNodeOutputRecord> out;
    EXPECT_EQ(
        testing::ErrorOf([&] { out = unit->WorkFlow()->CheckOutputShape(node.get(), c.Expected); }),
        c.Error.empty() ? testing::kNoError : c.Error);
    if (c.Error.empty()) {
      EXPECT_EQ(text(out), c.Values);
    }
  }
  Show(unit, "TreeSource", nullptr);
}

// The output shape of a node with a variables output: one row with a value per expected
// variable in the expected order (empty for a variable the output lacks); a variable of another
// type is a changed output.
TEST_F(EngineBasesInAModule, AVariablesOutputIsReadInTheOrderOfTheExpectedVariables) {
  TQZModelUnit* unit = NewUnit();
  Build(unit);
  TTempDir next, ids;
  gFolders[0] = next.Path;
  gFolders[1] = ids.Path;
  Show(unit, "VariablesSource", testing::Vars(fVariables));
  Show(unit, "TreeSource", fTownsTree->DataTreeIntf());
  unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(NodeNamed(unit, "Double")->Status(), mnsActive);
  Ref<IQZModelNode> node(static_cast<IQZModelNode*>(NodeNamed(unit, "Double")));
  struct Case {
    const char* Name;
    std::vector<TQZExpectedField> Fields;
    std::string Values;
    std::string Error;
  };
  const Case cases[] = {
      {"as defined", {{"Twice", dtInteger}}, "(8 )", ""},
      {"missing first", {{"Half", dtFloat}, {"Twice", dtInteger}}, "(- 8 )", ""},
      {"none expected", {}, "()", ""},
      {"other type", {{"Twice", dtString}}, "", "\"Twice\" variable data type changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQZExpectedOutput expected;
    expected.Kind = TQZOutputKind::Variables;
    expected.Fields = c.Fields;
    std::vector<TQZNodeOutputRecord> out;
    EXPECT_EQ(
        testing::ErrorOf([&] { out = unit->WorkFlow()->CheckOutputShape(node.get(), {expected}); }),
        c.Error.empty() ? testing::kNoError : c.Error);
    if (!c.Error.empty()) continue;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Kind, TQZOutputKind::Variables);
    std::string text;
    for (const auto& row : out[0].Rows) {
      text += "(";
      for (const Variant& v : row) text += (v.IsEmpty() ? std::string("-") : VarToStr(v)) + " ";
      text += ")";
    }
    EXPECT_EQ(text, c.Values);
  }
  Show(unit, "TreeSource", nullptr);
}

}  // namespace
}  // namespace qz
