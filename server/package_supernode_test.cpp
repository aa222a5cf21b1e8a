// Supernodes, one nested in the other, in a real package: Towns → S (InputNode → T (InputNode →
// Next → OutputNode) → OutputNode) → ExportNext, and Towns, S → Append → ExportIds, over the
// test kinds of model/engines/testing/engine_bases_module.h. Saved as a package file and opened
// again as a new package, the module runs to the same files and saves to the same parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/testing/file_text.h"
#include "model/control/control_module.h"
#include "model/control/supernode.h"
#include "model/engines/testing/engine_bases_module.h"
#include "server/testing/package_files.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using testing::TPackageFiles;

// Builds the nested flow, and compares runs by the text of the exported files and saves by the
// parts in the package file.
class SupernodesInAPackage : public testing::EngineBasesModuleFixture {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    EngineBasesModuleFixture::SetUp();
    // Copies the supernode, input and output vendors from the global locator into the fixture's
    // own table, keyed by the same IIDs; AddSupernode passes the first of them to AddNode.
    for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                             IQZModelOutputComponentVendor::IID}) {
      Ref<IQZModelComponentVendor> vendor;
      ModelComponentVendorsLocator()->GetObject(iid, vendor);
      fVendors->Vendors[iid] = vendor;
    }
    fFiles = std::make_unique<TPackageFiles>(fFolder.Path, fOwnerScope.get());
  }
  void TearDown() override {
    // Built on the base fixture's fOwnerScope through a plain pointer, so it goes before the base
    // tears down.
    fFiles.reset();
    EngineBasesModuleFixture::TearDown();
  }

  // Null for a null node, for one that is no model node, and for a component of another kind. The
  // local reference ends here, so the result is good only while the node keeps its component.
  static TQZModelGenericComponent* SupernodeOf(TQZWorkFlowNode* node) {
    auto* model = dynamic_cast<TQZModelNode*>(node);
    Ref<IQZModelComponent> c = model ? model->GetComponent() : nullptr;
    return dynamic_cast<TQZModelGenericComponent*>(c.get());
  }
  // A supernode with the table input "Data" and the table output "Result".
  TQZModelGenericComponent* AddSupernode(TQZModelWorkFlow* flow, std::string_view name) {
    TQZModelGenericComponent* s =
        SupernodeOf(AddNode(flow, name, IQZModelGenericComponentVendor::IID));
    EXPECT_TRUE(s);
    TQZModelGenericInputSocketItem* in = s->Inputs()->AddGenericInputItem();
    in->SetItemName("Data");
    Ref<IQZModelInputSocketDefVendor> inKind;
    ModelInputSocketDefVendorsLocator()->GetObject(IQZInputDataSourceSocketDefVendor::IID, inKind);
    in->SetSocketDefVendor(inKind.get());
    TQZModelGenericOutputSocketItem* out = s->Outputs()->AddGenericOutputItem();
    out->SetItemName("Result");
    Ref<IQZModelOutputSocketDefVendor> outKind;
    ModelOutputSocketDefVendorsLocator()->GetObject(IQZOutputDataSourceSocketDefVendor::IID,
                                                    outKind);
    out->SetSocketDefVendor(outKind.get());
    // Applied once both items have their name and socket kind; the callers then link to the ports
    // by these names.
    s->Apply();
    return s;
  }
  // InputNode → node → OutputNode inside s.
  static void Wrap(TQZModelGenericComponent* s, TQZModelNode* node, std::string_view input) {
    // The name passed to Link is that of the target's input port, which is why it varies with the
    // wrapped node: "Data" for T, "DataSource" for Next. The output side is "Result" for both.
    TQZModelGenericWorkFlow* inner = s->InnerWorkFlow();
    Link(inner, inner->InputNode(), node, input);
    Link(inner, node, inner->OutputNode(), "Result");
  }
  void BuildNested(TQZModelUnit* unit) {
    TQZModelWorkFlow* flow = unit->WorkFlow();
    TQZModelNode* towns = AddNode(flow, "Towns", testing::kTownsKind);
    TQZModelGenericComponent* s = AddSupernode(flow, "S");
    TQZModelGenericComponent* t = AddSupernode(s->InnerWorkFlow(), "T");
    // T is created inside S's inner flow, so its outer node is the one that S wraps; Next is
    // wrapped by T in the same way.
    Wrap(s, t->OuterNode(), "Data");
    Wrap(t, AddNode(t->InnerWorkFlow(), "Next", testing::kNextIdKind), "DataSource");
    TQZModelNode* append = AddNode(flow, "Append", testing::kAppendKind);
    TQZModelNode* exportNext = AddNode(flow, "ExportNext", testing::kCsvKind);
    TQZModelNode* exportIds = AddNode(flow, "ExportIds", testing::kCsvKind);
    Link(flow, towns, s->OuterNode(), "Data");
    Link(flow, towns, append, "DataSource");
    // Append takes the original towns on its first input and the supernode's result on its second,
    // so S feeds two consumers.
    Link(flow, s->OuterNode(), append, "DataSource_2");
    Link(flow, s->OuterNode(), exportNext, "DataSource");
    Link(flow, append, exportIds, "DataSource");
    Link(flow, AddNode(flow, "NextFolder", testing::kNextFolderKind), exportNext,
         kExportConnectionPortName);
    Link(flow, AddNode(flow, "IdsFolder", testing::kIdsFolderKind), exportIds,
         kExportConnectionPortName);
  }
  // The two files a run writes.
  static std::pair<std::string, std::string> Run(TQZModelUnit* unit) {
    // New folders for each run, so a file left by an earlier run cannot pass for this one's
    // result. They are locals: the files are read while the return value is built, before the
    // folders go out of scope.
    testing::TTempDir next, ids;
    testing::gFolders[0] = next.Path;
    testing::gFolders[1] = ids.Path;
    // Synchronous, so the statuses and the files can be checked as soon as the call returns.
    unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    for (const char* name : {"Towns", "S", "Append", "ExportNext", "ExportIds"})
      EXPECT_EQ(NodeNamed(unit, name)->Status(), mnsActive) << name;
    return {ReadFileText(fs::path(next.Path) / "out.csv"),
            ReadFileText(fs::path(ids.Path) / "out.csv")};
  }
  static std::pair<std::string, std::string> ExpectedFiles() {
    // In the order Run returns them: the text of ExportNext, then that of ExportIds.
    return {Expected().Next, Expected().Ids};
  }

  // Declared before fFiles, which works in this folder, so it is destroyed after it.
  testing::TTempDir fFolder;
  std::unique_ptr<TPackageFiles> fFiles;
};

TEST_F(SupernodesInAPackage, NestedSupernodesKeepTheirInnerModulesRunsAndParts) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  BuildNested(TPackageFiles::ModuleOf(package));
  // S registers its inner module with the package's module, T with S's inner module.
  EXPECT_EQ(TPackageFiles::ModuleOf(package)->InnerVendorLocators().size(), 1u);
  // The flow must run correctly before it is saved; otherwise a wrong result after opening would
  // say nothing about the package file.
  ASSERT_EQ(Run(TPackageFiles::ModuleOf(package)), ExpectedFiles());
  const std::string file = (fs::path(fFolder.Path) / "Supernodes.tvp").string();
  fFiles->Save(package, file);
  const testing::TPackageParts saved = testing::ReadPackageParts(file);
  ASSERT_TRUE(saved.contains("Unit_0/Unit.xml"));
  EXPECT_NE(saved.at("Unit_0/Unit.xml").find("ModelUnit"), std::string::npos);

  struct TCase {
    const char* Name;
    bool XmlOnly;  // the file keeps only the XML form of every part
  };
  // The order matters little to the file, since each round ends by saving all parts again, but the
  // second round first overwrites it with a reduced set.
  for (const TCase& c : {TCase{"both forms", false}, TCase{"XML forms only", true}}) {
    SCOPED_TRACE(c.Name);
    if (c.XmlOnly) {
      testing::TPackageParts xml;
      // Keeps "Unit_0/Unit.xml", for example, and drops each part with another ending, so the
      // package has to open from XML alone.
      for (const auto& [name, data] : saved)
        if (name.ends_with(".xml")) xml[name] = data;
      testing::WritePackageParts(file, xml);
    }
    TQZModelPackage* opened = fFiles->Open(file);
    ASSERT_NE(opened, package);
    TQZModelUnit* module = TPackageFiles::ModuleOf(opened);
    // Both supernodes came back with their port items and their inner nodes.
    TQZModelGenericComponent* s = SupernodeOf(module->WorkFlow()->FindNodeByName("S"));
    ASSERT_TRUE(s);
    TQZModelGenericComponent* t = SupernodeOf(s->InnerWorkFlow()->FindNodeByName("T"));
    ASSERT_TRUE(t);
    // The same checks fit both levels, because S and T were made by the same helper and each wraps
    // one node.
    for (TQZModelGenericComponent* super : {s, t}) {
      ASSERT_EQ(super->Inputs()->GetCount(), 1);
      EXPECT_EQ(super->Inputs()->GenericItemAt(0)->Name(), "Data");
      ASSERT_EQ(super->Outputs()->GetCount(), 1);
      EXPECT_EQ(super->Outputs()->GenericItemAt(0)->Name(), "Result");
      // S holds just T and T just Next: the InputNode and OutputNode are not counted among the
      // model nodes.
      EXPECT_EQ(super->InnerWorkFlow()->ModelNodes()->GetCount(), 1);
      // The sides swap inside: the supernode's input "Data" is an output port of its InputNode,
      // and its output "Result" an input port of its OutputNode.
      EXPECT_EQ(super->InnerWorkFlow()->InputNode()->ModelOutputPorts()->GetCount(), 1);
      EXPECT_EQ(super->InnerWorkFlow()->OutputNode()->ModelInputPorts()->GetCount(), 1);
    }
    ASSERT_TRUE(t->InnerWorkFlow()->FindNodeByName("Next"));
    // One locator at each level again: S's in the package's module, T's in S's inner module.
    EXPECT_EQ(module->InnerVendorLocators().size(), 1u);
    EXPECT_EQ(s->Engine()->Unit()->InnerVendorLocators().size(), 1u);
    EXPECT_EQ(Run(module), ExpectedFiles());
    // Not asked of the XML-only file, which lacks parts that a save would write.
    if (!c.XmlOnly) {
      EXPECT_FALSE(fFiles->Modified(opened, file));
    }
    fFiles->Save(opened, file);
    // In the XML-only round this also shows that the dropped parts are made again, equal to those
    // of the first save.
    EXPECT_EQ(testing::ReadPackageParts(file), saved);
  }
}

}  // namespace
}  // namespace qz
