// The module of test kinds on every engine base (model/engines/testing/engine_bases_module.h)
// in a real package: saved as a package file, opened again as a new package and run, it gives
// the same table and file bytes, and saving it again writes the same parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_backup.h"
#include "core/log/log.h"
#include "core/registry/scopes.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/values/value_convert.h"
#include "model/engines/testing/engine_bases_module.h"
#include "model/workflow/model_views.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/workflow_editing.h"
#include "server/testing/package_files.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using testing::ReadPackageParts;
using TParts = testing::TPackageParts;

class EngineBasesInAPackage : public testing::EngineBasesModuleFixture {
 protected:
  void SetUp() override {
    EngineBasesModuleFixture::SetUp();
    fFiles = std::make_unique<testing::TPackageFiles>(fFolder.Path, fOwnerScope.get());
  }
  void TearDown() override {
    fFiles.reset();
    EngineBasesModuleFixture::TearDown();
  }
  static TQZModelUnit* ModuleOf(TQZModelPackage* package) {
    return testing::TPackageFiles::ModuleOf(package);
  }

  testing::TTempDir fFolder;
  std::unique_ptr<testing::TPackageFiles> fFiles;
};

TEST_F(EngineBasesInAPackage, APackageFileKeepsTheModuleItsRunAndItsParts) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  Build(ModuleOf(package));
  ASSERT_EQ(Run(ModuleOf(package)), Expected());
  const std::string file = (fs::path(fFolder.Path) / "Engines.tvp").string();
  fFiles->Save(package, file);
  const TParts saved = ReadPackageParts(file);
  ASSERT_TRUE(saved.contains("Unit_0/Unit.bin"));
  ASSERT_TRUE(saved.contains("Unit_0/Unit.xml"));
  // The save replaced nothing but the file: no temporary file or backup is left beside it.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(fFolder.Path))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Engines.tvp"});

  struct TCase {
    const char* Name;
    bool XmlOnly;  // the file keeps only the XML form of every part
  };
  for (const TCase& c : {TCase{"both forms", false}, TCase{"XML forms only", true}}) {
    SCOPED_TRACE(c.Name);
    if (c.XmlOnly) {
      TParts xml;
      for (const auto& [name, data] : saved)
        if (name.ends_with(".xml")) xml[name] = data;
      testing::WritePackageParts(file, xml);
    }
    TQZModelPackage* opened = fFiles->Open(file);
    ASSERT_NE(opened, package);
    ASSERT_EQ(opened->ModelUnits()->GetCount(), 1);
    TQZModelUnit* module = ModuleOf(opened);
    EXPECT_EQ(module->WorkFlow()->ModelNodes()->GetCount(), 11);
    EXPECT_EQ(module->WorkFlow()->ModelLinks()->GetCount(), 9);
    // Every node found its kind below the scope the package was opened under.
    TQZModelNodes* nodes = module->WorkFlow()->ModelNodes();
    for (int32_t i = 0; i < nodes->GetCount(); ++i)
      ASSERT_TRUE(nodes->ModelNodeAt(i)->GetComponent()) << nodes->ModelNodeAt(i)->Name();
    EXPECT_EQ(Run(module), Expected());
    if (!c.XmlOnly) {
      EXPECT_FALSE(fFiles->Modified(opened, file));
    }
    fFiles->Save(opened, file);
    EXPECT_EQ(ReadPackageParts(file), saved);
  }
}

// A node of an opened package run on given data: the module's locators find the registered
// data-input kind, a data tree goes in on the node's tree input and the node's tree comes out
// as the expected node definitions ask; a tree of another root gives no rows, a changed node
// definition fails. Whatever the run ended in, the package saves the parts it had before it, on
// a module never run as on one that was run.
TEST_F(EngineBasesInAPackage, ANodeOfAnOpenedPackageRunsOnAGivenDataTree) {
  // The backup service a session gives its packages; the registered node kinds find the
  // process-wide locators.
  fRoot->Serve(ModelComponentVendors());
  fRoot->Serve(ModelComponentEngineVendors());
  fRoot->Serve(ModelOutputSocketDefVendors());
  fRoot->Serve(ModelInputSocketDefVendors());
  Ref<TQZConfigBackupService> service = Make<TQZConfigBackupService>();
  fOwnerScope->Add(static_cast<IQZConfigBackupService*>(service.get()));
  // The kinds of the test beside the registered ones, as the program's locator offers them.
  fVendors->Registered = ModelComponentVendorsLocator();

  const TQZExpectedTreeNode towns{
      "Root", dtNone, {{"Towns", dtNone, {{"Id", dtInteger, {}}, {"Town", dtString, {}}}}}};
  struct TCase {
    const char* Name;
    TQZExpectedTreeNode Expected;
    const char* Rows;   // the record's rows, one "[...]" each
    const char* Error;  // or the run's error
  };
  const TCase cases[] = {
      {"the towns come out", towns, "[][][1 2 ][Oslo Riga ]", ""},
      {"another root gives no rows", {"Other", dtNone, {}}, "", ""},
      {"a changed node definition fails",
       {"Root", dtNone, {{"Towns", dtNone, {{"Id", dtString, {}}}}}},
       "",
       "\"Id\" tree node parameters changed"},
  };
  struct TModule {
    const char* Name;
    bool Run;  // the module is run before it is saved
  };
  for (const TModule& m : {TModule{"a module never run", false}, TModule{"a run module", true}}) {
    SCOPED_TRACE(m.Name);
    TQZModelPackage* package = fFiles->NewPackage();
    package->ModelUnits()->AddDefaultUnitItem();
    Build(ModuleOf(package));
    if (m.Run) {
      ASSERT_EQ(Run(ModuleOf(package)), Expected());
    }
    const std::string file = (fs::path(fFolder.Path) / (m.Run ? "Run.tvp" : "Never.tvp")).string();
    fFiles->Save(package, file);
    TQZModelPackage* opened = fFiles->Open(file);
    TQZModelUnit* module = ModuleOf(opened);
    TQZModelWorkFlow* flow = module->WorkFlow();
    // The parts before the run, as the opened package saves them.
    fFiles->Save(opened, file);
    const TParts before = ReadPackageParts(file);
    // The data-input kind is the registered one, reached through the module's locators.
    EXPECT_FALSE(fVendors->Vendors.contains(kDataInputNodeKindGuid));
    Ref<IQZModelComponentVendor> kind;
    Ref<IQZModelComponentVendorsLocator> locator;
    ScopeGetObject(flow->GetScope(), locator);
    ASSERT_TRUE(locator->FindObject(kDataInputNodeKindGuid, kind));
    Ref<IQZModelComponentVendor> registered;
    ModelComponentVendorsLocator()->GetObject(kDataInputNodeKindGuid, registered);
    EXPECT_EQ(kind.get(), registered.get());

    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      TQZNodeInputDescription input;
      input.Data.emplace_back(fTownsTree->DataTreeIntf());
      input.Substituted = {true};
      input.Expected = {TQZExpectedOutput{TQZOutputKind::DataTree, {}, c.Expected}};
      std::vector<TQZNodeOutputRecord> out;
      const std::string error = testing::ErrorOf([&] {
        out = flow->RunNodeOnData(static_cast<IQZModelNode*>(NodeNamed(module, "PassTree")),
                                  pmExecute, input, nullptr);
      });
      if (*c.Error) {
        EXPECT_EQ(error, c.Error);
      } else {
        ASSERT_EQ(error, testing::kNoError);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].Kind, TQZOutputKind::DataTree);
        std::string rows;
        for (const auto& row : out[0].Rows) {
          rows += "[";
          for (const Variant& v : row) rows += VarToStr(v) + " ";
          rows += "]";
        }
        EXPECT_EQ(rows, c.Rows);
      }
      EXPECT_EQ(flow->ModelNodes()->GetCount(), 11);
      fFiles->Save(opened, file);
      const TParts again = ReadPackageParts(file);
      for (const auto& [name, data] : before) {
        auto it = again.find(name);
        EXPECT_TRUE(it != again.end() && it->second == data) << name;
      }
      EXPECT_EQ(again.size(), before.size());
    }
  }
  fOwnerScope->Remove(static_cast<IQZConfigBackupService*>(service.get()));
}

// The activation log lines of a module of an opened package name the package the workflow finds
// in its scope (its name follows its file's); the plain lines are left for runs outside one.
TEST_F(EngineBasesInAPackage, TheActivationLogLinesOfAnOpenedPackageNameThePackage) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  Build(ModuleOf(package));
  const std::string file = (fs::path(fFolder.Path) / "Quarterly.tvp").string();
  fFiles->Save(package, file);
  TQZModelPackage* opened = fFiles->Open(file);
  TQZModelUnit* module = ModuleOf(opened);
  auto logger = Make<TQZMemoryLogger>(llDebug);
  {
    ScopedLogger scoped(static_cast<IQZLogger*>(logger.get()));
    ASSERT_EQ(Run(module), Expected());
  }
  size_t named = 0, plain = 0;
  for (const TQZLogRecord& r : logger->Records()) {
    if (r.Level != llDebug) continue;
    if (r.Message.starts_with("Activate node \"") && r.Message.ends_with(" Package=Quarterly")) {
      ++named;
      EXPECT_NE(r.Extra.find("\"Quarterly\""), std::string::npos) << r.Extra;
    }
    if (r.Message.starts_with("Activating \"")) ++plain;
  }
  EXPECT_EQ(named, static_cast<size_t>(module->WorkFlow()->ModelNodes()->GetCount()));
  EXPECT_EQ(plain, 0u);
}

// The whole module in a package file: the diamond Towns → Next → Append (Towns → Append too)
// with the rest of the kinds, a connection in the connection list, a derived vendor of Next and
// a visualiser fed by Towns. The file opens into a new package whose module has them all bound
// again and runs as the first one did; once run, the opened package and the first one save the
// same parts, and so does a package opened from that save, run and saved again.
TEST_F(EngineBasesInAPackage, AWholeModuleInAPackageFileOpensRunsAndSavesTheSameParts) {
  Ref<IQZModelComponentEngineVendor> engine =
      fEngineVendors.front().As<IQZModelComponentEngineVendor>();
  ASSERT_TRUE(engine);
  auto factory = Make<testing::TTestDerivedVendorFactory>(engine.get());
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  TQZModelUnit* unit = ModuleOf(package);
  Build(unit);
  AddNode(unit->Connections(), "Shared", testing::kNextFolderKind);
  TQZModelComponentVendorItem* derived =
      CreateReferringVendor(unit, NodeNamed(unit, "Next"), mvPublic, false);
  ASSERT_TRUE(derived);
  derived->SetDisplayName("Next again");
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
  const TResults expected = Expected();
  // A run and its results, with one progress process per node in the caller's tracker.
  auto counted = [&](TQZModelUnit* module) {
    const size_t before = ProcessRoots();
    TResults results = Run(module);
    EXPECT_EQ(NodeProcessCounts(before), EveryNodeOnce());
    return results;
  };
  const std::string file = (fs::path(fFolder.Path) / "Whole.tvp").string();
  // The package's parts once opened from the file: the module with all it had, bound again.
  auto open = [&]() -> TQZModelPackage* {
    TQZModelPackage* opened = fFiles->Open(file);
    EXPECT_NE(opened, package);
    TQZModelUnit* module = ModuleOf(opened);
    EXPECT_EQ(module->WorkFlow()->ModelNodes()->GetCount(), 11);
    EXPECT_EQ(module->WorkFlow()->ModelLinks()->GetCount(), 9);
    EXPECT_EQ(module->Connections()->ModelNodes()->GetCount(), 1);
    EXPECT_EQ(module->Vendors()->GetCount(), 1);
    if (module->Vendors()->GetCount() == 1) {
      TQZModelComponentVendorItem* item = module->Vendors()->VendorItem(0);
      EXPECT_EQ(item->GetDisplayName(), "Next again");
      Ref<IQZDerivedModelComponentVendor> bound = DerivedVendorOf(item);
      EXPECT_TRUE(bound && bound->get_BaseComponent().get() ==
                               NodeNamed(module, "Next")->GetComponent().get());
    }
    auto* openedViews = dynamic_cast<TQZModelViews*>(module->Views());
    EXPECT_TRUE(openedViews && openedViews->ViewLinks()->GetCount() == 1 &&
                openedViews->ViewLinks()->ViewLinkAt(0)->ModelNode() == NodeNamed(module, "Towns"));
    return opened;
  };
  // Saved before any run and opened, it saves the parts it was opened from, so it is not
  // modified: opened from that save and saved again, the same parts. Run, it gives what the
  // first package gives.
  fFiles->Save(package, file);
  const TParts fresh = ReadPackageParts(file);
  for (const char* part :
       {"PackageInfo.bin", "PackageInfo.xml", "Unit_0/Unit.bin", "Unit_0/Unit.xml"})
    EXPECT_TRUE(fresh.contains(part)) << part;
  TQZModelPackage* first = open();
  EXPECT_FALSE(fFiles->Modified(first, file));
  fFiles->Save(first, file);
  const TParts opening = ReadPackageParts(file);
  EXPECT_EQ(opening, fresh);
  TQZModelPackage* opened = open();
  fFiles->Save(opened, file);
  EXPECT_EQ(ReadPackageParts(file), opening);
  EXPECT_EQ(counted(ModuleOf(opened)), expected);
  const TParts openedAndRun = [&] {
    fFiles->Save(opened, file);
    return ReadPackageParts(file);
  }();
  // The first package run and saved writes what the opened one wrote after its run; opened
  // from that file, run and saved again, the parts stay byte for byte.
  ASSERT_EQ(counted(unit), expected);
  fFiles->Save(package, file);
  const TParts run = ReadPackageParts(file);
  EXPECT_EQ(run, openedAndRun);
  TQZModelPackage* again = open();
  EXPECT_EQ(counted(ModuleOf(again)), expected);
  fFiles->Save(again, file);
  EXPECT_EQ(ReadPackageParts(file), run);
}

// What the table outputs of an opened package answer once the open is done: each node is
// revived from its stored settings before the links are restored, and a node whose input a
// restored link then sets drops the description it had made (it is made again when the node is
// next configured or run). A chain of mapping nodes (Towns → Append → Append2 → Append3, each
// append also fed by Next) shows both: the source keeps its description and its definitions
// hold their sources; every node below a link has none, its definitions keep the names of
// their sources, and its engine port asks to be synchronised.
class OpenedPackagePorts : public EngineBasesInAPackage {
 protected:
  std::string ChainFile() const { return (fs::path(fFolder.Path) / "Chain.tvp").string(); }
  // The module of Build and two more appends below Append, each also fed by Next.
  void BuildChain(TQZModelUnit* module) {
    Build(module);
    TQZModelWorkFlow* flow = module->WorkFlow();
    TQZModelNode* last = NodeNamed(module, "Append");
    for (const char* name : {"Append2", "Append3"}) {
      TQZModelNode* node = AddNode(flow, name, testing::kAppendKind);
      Link(flow, last, node, "DataSource");
      Link(flow, NodeNamed(module, "Next"), node, "DataSource_2");
      last = node;
    }
  }

  // "name:type>target" for each proxy info.
  static std::string Infos(IQZProxyColumnInfos* infos) {
    std::string s;
    for (int32_t i = 0, n = infos ? infos->get_Count() : 0; i < n; ++i) {
      Ref<IQZProxyColumnInfo> info = infos->ProxyColumnInfoAt(i);
      Ref<IQZColumnDef> target = info->get_Target();
      s += (s.empty() ? "" : " ") + info->get_Name() + ":" + std::to_string(info->get_DataType()) +
           ">" + (target ? target->get_Name() : "-");
    }
    return s;
  }
  // "name:type<source" for each definition, "*" when the mapping holds its source.
  static std::string Defs(IQZColumnInfos* defs) {
    std::string s;
    for (int32_t i = 0, n = defs ? defs->get_Count() : 0; i < n; ++i) {
      Ref<IQZColumnInfo> def = defs->ColumnInfoAt(i);
      Ref<IUnknown> found;
      Ref<IQZExtensions> list = def->get_Extensions();
      Ref<IQZColumnDefMappingExtension> ext;
      if (list && list->FindExtension(IQZColumnDefMappingExtension::IID, found))
        ext = found.As<IQZColumnDefMappingExtension>();
      Ref<IQZColumnInfoMappingTarget> mapping = ext ? ext->get_Mapping() : nullptr;
      s += (s.empty() ? "" : " ") + def->get_Name() + ":" + std::to_string(def->get_DataType()) +
           "<" + (mapping ? mapping->get_SourceName() : "?") +
           (mapping && mapping->get_Source() ? "*" : "");
    }
    return s;
  }
  // Of each node with a table output: the output port's status, its description, its
  // definitions and whether the engine's port asks to be synchronised.
  static std::vector<std::string> Describe(TQZModelUnit* unit) {
    std::vector<std::string> lines;
    TQZModelNodes* nodes = unit->WorkFlow()->ModelNodes();
    for (int32_t i = 0; i < nodes->GetCount(); ++i) {
      TQZModelNode* node = nodes->ModelNodeAt(i);
      Ref<IQZModelComponent> component = node->GetComponent();
      Ref<IQZModelOutputSocketItems> outputs = component->get_OutputSockets();
      if (!outputs || outputs->get_Count() == 0) continue;
      Ref<IQZModelOutputSocket> socket = outputs->OutputSocketItemAt(0)->GetOutputSocket();
      Ref<IUnknown> out = socket->get_Output();
      std::string line;
      if (Ref<IQZDataSet> set = out ? out.As<IQZDataSet>() : nullptr) {
        line = "{" + Infos(set->get_ProxyColumnInfos().get()) + "} {" +
               Defs(set->get_ColumnDefs().get()) + "}";
      } else if (Ref<IQZDerivedDataSource> view = out ? out.As<IQZDerivedDataSource>() : nullptr) {
        line = "{" + Infos(view->GetDeriveProxyColumnInfos().get()) + "} {" +
               Defs(view->get_ColumnDefs().get()) + "}";
      } else {
        continue;
      }
      Ref<IQZModelEngineOutputPortItems> ports = component->get_Engine()->get_OutputPorts();
      Ref<IQZModelEnginePort> port = ports->PortItemAt(0)->get_Port();
      Ref<IQZModelEngineOutputPort> enginePort = port.As<IQZModelEngineOutputPort>();
      lines.push_back(node->Name() + " " + std::to_string(socket->get_Status()) + " " + line +
                      (enginePort->get_SyncRequired() ? " sync" : ""));
    }
    return lines;
  }
};

// Statuses: 1 partly configured, 2 configured, 3 active; types: 4 Integer, 5 String.
TEST_F(OpenedPackagePorts, AChainOfMappingNodesOpensWithTheDescriptionsOfItsRevival) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  TQZModelUnit* module = testing::TPackageFiles::ModuleOf(package);
  BuildChain(module);
  Run(module);
  const std::vector<std::string> run = {
      "Towns 3 {Id:4>Id Town:5>Town} {Id:4<Id* Town:5<Town*} sync",
      "Next 3 {Next:4>Next Id:4>Id Town:5>Town} {Next:4<Next* Id:4<Id* Town:5<Town*}",
      "Append 3 {Id:4>Id} {Id:4<Id*}",
      "Append2 3 {Id:4>Id} {Id:4<Id*}",
      "Append3 3 {Id:4>Id} {Id:4<Id*}",
  };
  ASSERT_EQ(Describe(module), run) << "the run";
  fFiles->Save(package, ChainFile());
  const testing::TPackageParts saved = testing::ReadPackageParts(ChainFile());

  TQZModelPackage* opened = fFiles->Open(ChainFile());
  TQZModelUnit* reopened = testing::TPackageFiles::ModuleOf(opened);
  const std::vector<std::string> open = {
      "Towns 2 {Id:4>Id Town:5>Town} {Id:4<Id* Town:5<Town*} sync",
      "Next 1 {} {Next:4<Next} sync",
      "Append 1 {} {Id:4<Id} sync",
      "Append2 1 {} {Id:4<Id} sync",
      "Append3 1 {} {Id:4<Id} sync",
  };
  EXPECT_EQ(Describe(reopened), open) << "opened";
  // Untouched, the opened package is not modified and saves the bytes it was opened from.
  EXPECT_FALSE(fFiles->Modified(opened, ChainFile()));
  fFiles->Save(opened, ChainFile());
  EXPECT_EQ(testing::ReadPackageParts(ChainFile()), saved);
  // Run, the opened chain describes itself as the built one did.
  Run(reopened);
  EXPECT_EQ(Describe(reopened), run) << "the opened package run";
}

}  // namespace
}  // namespace qz
