// Composing and expanding in a real package, through its package file: Towns → Next →
// ExportNext, Towns and Next → Append → ExportIds, over the test kinds of
// model/engines/testing/engine_bases_module.h. Towns, Next and Append composed into a supernode run
// to the same files; so does the package saved as a package file and opened again as a new package,
// and the supernode expanded again; undoing every step gives back the first saved file's parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_backup.h"
#include "core/testing/file_text.h"
#include "model/control/backup_managers.h"
#include "model/control/control_module.h"
#include "model/control/supernode.h"
#include "model/control/testing/backup_messages.h"
#include "model/engines/testing/engine_bases_module.h"
#include "server/testing/package_files.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using testing::TPackageFiles;
using testing::TPackageParts;

class ComposingInAPackage : public testing::EngineBasesModuleFixture {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    EngineBasesModuleFixture::SetUp();
    for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                             IQZModelOutputComponentVendor::IID}) {
      Ref<IQZModelComponentVendor> vendor;
      ModelComponentVendorsLocator()->GetObject(iid, vendor);
      fVendors->Vendors[iid] = vendor;
    }
    fFiles = std::make_unique<TPackageFiles>(fFolder.Path, fOwnerScope.get());
  }
  void TearDown() override {
    fFiles.reset();
    EngineBasesModuleFixture::TearDown();
  }

  // Towns → Next → ExportNext; Towns and Next → Append → ExportIds; the folders of the exports.
  // The nodes and links are made in the order in which an expansion puts them back, so that the
  // module can come back to its first save byte for byte.
  void BuildModule(TQZModelUnit* unit) {
    TQZModelWorkFlow* flow = unit->WorkFlow();
    TQZModelNode* exportNext = AddNode(flow, "ExportNext", testing::kCsvKind);
    TQZModelNode* exportIds = AddNode(flow, "ExportIds", testing::kCsvKind);
    TQZModelNode* nextFolder = AddNode(flow, "NextFolder", testing::kNextFolderKind);
    TQZModelNode* idsFolder = AddNode(flow, "IdsFolder", testing::kIdsFolderKind);
    TQZModelNode* towns = AddNode(flow, "Towns", testing::kTownsKind);
    TQZModelNode* next = AddNode(flow, "Next", testing::kNextIdKind);
    TQZModelNode* append = AddNode(flow, "Append", testing::kAppendKind);
    Link(flow, nextFolder, exportNext, kExportConnectionPortName);
    Link(flow, idsFolder, exportIds, kExportConnectionPortName);
    Link(flow, towns, next, "DataSource");
    Link(flow, towns, append, "DataSource");
    Link(flow, next, append, "DataSource_2");
    Link(flow, next, exportNext, "DataSource");
    Link(flow, append, exportIds, "DataSource");
  }
  // The three composed: the source and the two nodes below it.
  std::vector<Ref<IQZModelNode>> Selection(TQZModelUnit* unit) {
    std::vector<Ref<IQZModelNode>> nodes;
    for (const char* name : {"Towns", "Next", "Append"})
      nodes.emplace_back(static_cast<IQZModelNode*>(NodeNamed(unit, name)));
    return nodes;
  }
  static TQZModelNode* Supernode(TQZModelUnit* unit) {
    TQZModelNodes* nodes = unit->WorkFlow()->ModelNodes();
    for (int32_t i = 0; i < nodes->GetCount(); ++i)
      if (dynamic_cast<TQZModelGenericComponent*>(nodes->ModelNodeAt(i)->GetComponent().get()))
        return nodes->ModelNodeAt(i);
    return nullptr;
  }
  // The two files a run writes, after every node of the module's workflow is active.
  static std::pair<std::string, std::string> Run(TQZModelUnit* unit) {
    testing::TTempDir next, ids;
    testing::gFolders[0] = next.Path;
    testing::gFolders[1] = ids.Path;
    TQZModelNodes* nodes = unit->WorkFlow()->ModelNodes();
    for (int32_t i = 0; i < nodes->GetCount(); ++i)
      nodes->ModelNodeAt(i)->Deactivate(namSynchronous);
    unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    for (int32_t i = 0; i < nodes->GetCount(); ++i)
      EXPECT_EQ(nodes->ModelNodeAt(i)->Status(), mnsActive) << nodes->ModelNodeAt(i)->Name();
    return {ReadFileText(fs::path(next.Path) / "out.csv"),
            ReadFileText(fs::path(ids.Path) / "out.csv")};
  }
  std::string File(const char* name) const { return (fs::path(fFolder.Path) / name).string(); }
  static std::vector<std::string> Names(TQZModelUnit* unit) {
    std::vector<std::string> names;
    TQZModelNodes* nodes = unit->WorkFlow()->ModelNodes();
    for (int32_t i = 0; i < nodes->GetCount(); ++i) names.push_back(nodes->ModelNodeAt(i)->Name());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The session's undo service, which its packages share.
  std::vector<std::string> Undo() {
    return testing::Reported([&] { fService->UndoBackupHistory(); });
  }

  testing::TTempDir fFolder;
  std::unique_ptr<TPackageFiles> fFiles;
  Ref<TQZConfigBackupService> fService = Make<TQZConfigBackupService>();
};

TEST_F(ComposingInAPackage, ComposeSaveOpenAndExpandKeepTheOutputsAndUndoingAllGivesTheFirstSave) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->SetBackupService(fService);
  package->ModelUnits()->AddDefaultUnitItem();
  TQZModelUnit* module = TPackageFiles::ModuleOf(package);
  BuildModule(module);
  const std::pair<std::string, std::string> outputs = Run(module);
  ASSERT_FALSE(outputs.first.empty());
  ASSERT_FALSE(outputs.second.empty());
  fFiles->Save(package, File("First.tvp"));
  const TPackageParts first = testing::ReadPackageParts(File("First.tvp"));
  const std::vector<std::string> names = Names(module);

  // Composed with an undo point: no input, one output for each source feeding an outer node.
  Ref<IQZModelNode> s;
  EXPECT_EQ(testing::Reported(
                [&] { s = module->WorkFlow()->ComposeGenericModel(Selection(module), {}, true); }),
            std::vector<std::string>{});
  ASSERT_TRUE(s);
  auto* c = dynamic_cast<TQZModelGenericComponent*>(Supernode(module)->GetComponent().get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Inputs()->GetCount(), 0);
  EXPECT_EQ(c->Outputs()->GetCount(), 2);
  EXPECT_EQ(c->InnerWorkFlow()->ModelNodes()->GetCount(), 3);
  s = nullptr;
  EXPECT_EQ(Run(module), outputs) << "composed";

  // Saved as a package file and opened as a new package: the same outputs, the same parts.
  fFiles->Save(package, File("First.tvp"));
  fs::copy_file(File("First.tvp"), File("Composed.tvp"));
  TQZModelPackage* opened = fFiles->Open(File("Composed.tvp"));
  ASSERT_NE(opened, package);
  opened->SetBackupService(fService);
  TQZModelUnit* reopened = TPackageFiles::ModuleOf(opened);
  ASSERT_TRUE(Supernode(reopened));
  EXPECT_EQ(Run(reopened), outputs) << "opened";
  const TPackageParts composed = testing::ReadPackageParts(File("Composed.tvp"));
  fFiles->Save(opened, File("Composed.tvp"));
  EXPECT_EQ(testing::ReadPackageParts(File("Composed.tvp")), composed) << "saved again";

  // Expanded in either package with an undo point: the three are back, the same outputs.
  for (TQZModelPackage* p : {opened, package}) {
    SCOPED_TRACE(p == opened ? "the opened package" : "the first package");
    TQZModelUnit* unit = TPackageFiles::ModuleOf(p);
    EXPECT_EQ(testing::Reported([&] {
                unit->WorkFlow()->ExplodeGenericModel(static_cast<IQZModelNode*>(Supernode(unit)),
                                                      true);
              }),
              std::vector<std::string>{});
    EXPECT_FALSE(Supernode(unit));
    EXPECT_EQ(Names(unit), names);
    EXPECT_EQ(Run(unit), outputs) << "expanded";
  }

  // Every step undone, the last first: the first package composed again, the opened one
  // composed again, then the first package as it was first saved.
  ASSERT_EQ(fService->get_UndoPointsCount(), 3);
  EXPECT_EQ(Undo(), std::vector<std::string>{});
  ASSERT_TRUE(Supernode(module)) << "the first package's expansion undone";
  EXPECT_EQ(Run(module), outputs) << "composed again";
  EXPECT_EQ(Undo(), std::vector<std::string>{});
  ASSERT_TRUE(Supernode(reopened)) << "the opened package's expansion undone";
  EXPECT_EQ(Run(reopened), outputs) << "the opened package composed again";
  EXPECT_EQ(Undo(), std::vector<std::string>{});
  EXPECT_FALSE(Supernode(module)) << "the composition undone";
  EXPECT_EQ(fService->get_UndoPointsCount(), 0);
  EXPECT_EQ(Run(module), outputs) << "every step undone";
  fFiles->Save(package, File("First.tvp"));
  const TPackageParts undone = testing::ReadPackageParts(File("First.tvp"));
  ASSERT_EQ(undone.size(), first.size());
  for (const auto& [name, data] : first) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(undone.contains(name));
    EXPECT_EQ(undone.at(name), data) << name;
  }
}

// Towns → Next → Next2 → Next3 → ExportNext: each node adds its own "Next" beside the columns it
// passes through, so the names clash. The columns passed through keep their names and the node's
// own column takes the first free suffix, whichever order the nodes are built in: freshly linked,
// opened from a package file (each node is described before its input is linked), composed and
// expanded. Where a column stands in the header follows the order in which its definition came.
TEST_F(ComposingInAPackage, AChainOfClashingColumnsKeepsItsNamesThroughSaveOpenComposeAndExpand) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->SetBackupService(fService);
  package->ModelUnits()->AddDefaultUnitItem();
  TQZModelUnit* module = TPackageFiles::ModuleOf(package);
  {
    TQZModelWorkFlow* flow = module->WorkFlow();
    TQZModelNode* exportNext = AddNode(flow, "ExportNext", testing::kCsvKind);
    TQZModelNode* exportIds = AddNode(flow, "ExportIds", testing::kCsvKind);
    Link(flow, AddNode(flow, "NextFolder", testing::kNextFolderKind), exportNext,
         kExportConnectionPortName);
    Link(flow, AddNode(flow, "IdsFolder", testing::kIdsFolderKind), exportIds,
         kExportConnectionPortName);
    TQZModelNode* towns = AddNode(flow, "Towns", testing::kTownsKind);
    TQZModelNode* last = towns;
    for (const char* name : {"Next", "Next2", "Next3"}) {
      TQZModelNode* node = AddNode(flow, name, testing::kNextIdKind);
      Link(flow, last, node, "DataSource");
      last = node;
    }
    Link(flow, last, exportNext, "DataSource");
    Link(flow, towns, exportIds, "DataSource");
  }
  // The columns of the last node's output, by name: "name=own" for the node's own column,
  // "name=input" for a column passed through.
  const auto columns = [](TQZModelUnit* unit) {
    Ref<IQZCustomDerivedDataSource> view = OutputOf(unit, "Next3").As<IQZCustomDerivedDataSource>();
    Ref<IQZProxyColumnInfos> infos = view ? view->get_ProxyColumnInfos() : nullptr;
    std::vector<std::string> out;
    for (int32_t i = 0, n = infos ? infos->get_Count() : 0; i < n; ++i) {
      Ref<IQZProxyColumnInfo> info = infos->ProxyColumnInfoAt(i);
      Ref<IQZColumnDef> def = info->get_Target();
      out.push_back((def ? def->get_Name() : "(unmapped)") + "=" +
                    (info->get_DeriveType() == pdtNewborn ? "own" : "input"));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // The header's names, sorted, and the rows.
  const auto sorted = [](const std::pair<std::string, std::string>& outputs) {
    const std::string& text = outputs.first;
    const size_t eol = text.find("\r\n");
    std::vector<std::string> names;
    for (size_t at = 0; at < eol;) {
      const size_t semi = std::min(text.find(';', at), eol);
      names.push_back(text.substr(at, semi - at));
      at = semi + 1;
    }
    std::sort(names.begin(), names.end());
    return std::make_pair(names, text.substr(eol));
  };
  const std::vector<std::string> named = {"Id=input", "Next=input", "Next_1=input", "Next_2=own",
                                          "Town=input"};
  const std::pair<std::string, std::string> outputs = Run(module);
  EXPECT_EQ(outputs.first.substr(0, outputs.first.find('\n') + 1),
            "Next_2;Next_1;Next;Id;Town\r\n");
  EXPECT_EQ(columns(module), named) << "built";

  fFiles->Save(package, File("Chain.tvp"));
  fs::copy_file(File("Chain.tvp"), File("Opened.tvp"));
  TQZModelPackage* opened = fFiles->Open(File("Opened.tvp"));
  ASSERT_NE(opened, package);
  TQZModelUnit* reopened = TPackageFiles::ModuleOf(opened);
  EXPECT_EQ(sorted(Run(reopened)), sorted(outputs)) << "opened";
  EXPECT_EQ(columns(reopened), named) << "opened";

  std::vector<Ref<IQZModelNode>> chain;
  for (const char* name : {"Next", "Next2", "Next3"})
    chain.emplace_back(static_cast<IQZModelNode*>(NodeNamed(module, name)));
  EXPECT_EQ(testing::Reported([&] { module->WorkFlow()->ComposeGenericModel(chain, {}, true); }),
            std::vector<std::string>{});
  chain.clear();
  ASSERT_TRUE(Supernode(module));
  EXPECT_EQ(sorted(Run(module)), sorted(outputs)) << "composed";
  EXPECT_EQ(testing::Reported([&] {
              module->WorkFlow()->ExplodeGenericModel(static_cast<IQZModelNode*>(Supernode(module)),
                                                      true);
            }),
            std::vector<std::string>{});
  EXPECT_FALSE(Supernode(module));
  EXPECT_EQ(sorted(Run(module)), sorted(outputs)) << "expanded";
  EXPECT_EQ(columns(module), named) << "expanded";
}

}  // namespace
}  // namespace qz
