// The text import and export nodes in a workflow: a list of files imported into a table (the
// key column counting over both files, every title skipped), the table exported as a 1251
// file; an export that fails keeps the old file; a run without used columns stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/threads/progress_tracker.h"
#include "model/common_component_vendor.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/model_vendors.h"
#include "model/testing/engine_fixtures.h"
#include "model/workflow/module.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/io/io_module.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/text_export_engine.h"
#include "nodes/io/text_import_engine.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

const TGUID kImportKind = Guid("{3E0C7A52-1D4B-4F7A-9C21-6B8E2D5F1A01}");
const TGUID kExportKind = Guid("{3E0C7A52-1D4B-4F7A-9C21-6B8E2D5F1A02}");

class TextFilesFlow : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    RegisterNodesIoModule();
    fVendors = Make<testing::TTestComponentVendors>();
    AddKind<IQZImportTextFileEngineVendor>(kImportKind, Make<TQZImportTextFileEngineVendor>());
    AddKind<IQZExportTextFileEngineVendor>(kExportKind, Make<TQZExportTextFileEngineVendor>());
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = New<TQZProgressTracker>(options);
    fOwnerScope = TQZInterfacesScope::Create(nullptr);
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker));
    fFiles->SetRootPath(fFolder.Path());
    fFiles->Connect();
    fOwnerScope->Add(static_cast<IQZRootFileStorage*>(fFiles.get()));
  }
  void TearDown() override {
    for (TQZModelUnit* unit : fUnits) unit->Free();
    fUnits.clear();
    fOwnerScope->Free();
    fTracker->Free();
    fKinds.clear();
    fEngineVendors.clear();
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  template <class Intf, class TVendor>
  void AddKind(const TGUID& kind, Ref<TVendor> engineVendor) {
    fRoot->Place(engineVendor->get_Scope().get());
    IQZModelComponentEngineVendor* intf = static_cast<Intf*>(engineVendor.get());
    auto vendor = Make<TQZModelCommonComponentVendor>(intf);
    fEngineVendors.push_back(Ref<IUnknown>(intf));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
  void Build() {
    fUnit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope, fUnit->GetScope()->AsScope());
    fUnits.push_back(fUnit);
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    fImportNode = AddNode(flow, "Import", kImportKind);
    fExportNode = AddNode(flow, "Export", kExportKind);
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(fImportNode->ModelOutputPorts()->ModelPortAt(0));
    TQZWorkFlowInputPort* port = fExportNode->ModelInputPorts()->FindInputPortByName("DataSource");
    ASSERT_TRUE(port);
    link->SetTargetPort(port);
    fImport =
        testing::EngineObjectOf<TQZImportTextFile>(fImportNode->GetComponent()->get_Engine().get());
    fExport =
        testing::EngineObjectOf<TQZExportTextFile>(fExportNode->GetComponent()->get_Engine().get());
    ASSERT_TRUE(fImport);
    ASSERT_TRUE(fExport);
  }
  void Column(std::string_view name, TQZDataType type) {
    TQZTextFileColumnDef* def = fImport->ColumnDefs()->AddDef();
    def->SetName(name);
    def->SetDisplayName(name);
    def->SetDataType(type);
    def->SetUsageType(utActive);
  }
  Ref<IQZDataSource> Imported() {
    return fImportNode->GetComponent()
        ->get_OutputSockets()
        ->OutputSocketItemAt(0)
        ->GetOutputSocket()
        ->get_Output()
        .As<IQZDataSource>();
  }
  void Run() { fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous); }

  testing::TScopeStorageResolver fResolver;
  testing::TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fFiles = Make<TQZSimpleRootFileStorage>();
  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<IUnknown>> fEngineVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  TQZProgressTracker* fTracker = nullptr;
  TQZInterfacesScope* fOwnerScope = nullptr;
  std::vector<TQZModelUnit*> fUnits;
  TQZModelUnit* fUnit = nullptr;
  TQZModelNode* fImportNode = nullptr;
  TQZModelNode* fExportNode = nullptr;
  TQZImportTextFile* fImport = nullptr;
  TQZExportTextFile* fExport = nullptr;
};

TEST_F(TextFilesFlow, ImportsAListAndExportsIt) {
  fFolder.Write("a.txt", "skipped\nName\tAmount\nЖук\t1,5\n");
  fFolder.Write("b.txt", "Name\tAmount\n\"two\r\nlines\"\t2\n");
  Build();
  fImport->set_FileName("a.txt|b.txt");
  fImport->set_RowsToSkip(1);
  fImport->set_DecimalSeparator(',');
  fImport->set_AddPrimaryKey(true);
  Column("Name", dtString);
  Column("Amount", dtFloat);
  fExport->set_FileName("out.txt");
  fExport->set_CodePage(1251);
  fExport->set_DelimiterChar(';');
  fExport->set_CaptionType(ctUseColumnNames);
  ASSERT_EQ(testing::ErrorOf([&] { Run(); }), testing::kNoError);
  Ref<IQZDataSource> table = Imported();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->get_RowCount(), 2);
  const int32_t key = testing::ColumnIndex(table.get(), "PRIMARYKEY");
  const int32_t name = testing::ColumnIndex(table.get(), "Name");
  ASSERT_GE(key, 0);
  EXPECT_EQ(table->AsInteger(0, key), 1);
  EXPECT_EQ(table->AsInteger(1, key), 2);
  EXPECT_EQ(table->AsString(1, name), "two\r\nlines");
  const std::string written = fFolder.Read("out.txt");
  EXPECT_NE(written.find("\xC6\xF3\xEA;1.5"), std::string::npos) << written;  // "Жук" in 1251
  EXPECT_NE(written.find("\"two\r\nlines\";2"), std::string::npos) << written;
}

TEST_F(TextFilesFlow, ThePreviewOfAnExportWhoseInputRanAlone) {
  fFolder.Write("a.txt", "Name\tAmount\nab\t1,5\n\"a;b\"\t2\n");
  Build();
  fImport->set_FileName("a.txt");
  fImport->set_DecimalSeparator(',');
  Column("Name", dtString);
  Column("Amount", dtFloat);
  fExport->set_DelimiterChar(';');
  fExport->set_CaptionType(ctUseColumnNames);
  // Nothing ran: nothing to show.
  EXPECT_TRUE(fExport->Preview(25).empty());
  // The input's source ran (as the editor runs it before it opens), the export did not.
  ASSERT_EQ(testing::ErrorOf([&] { fImportNode->Activate(pmExecute, namSynchronous); }),
            testing::kNoError);
  EXPECT_EQ(fExport->Preview(25), (std::vector<std::string>{"Name;Amount", "ab;1.5", "\"a;b\";2"}));
  EXPECT_EQ(fExport->Preview(1), (std::vector<std::string>{"Name;Amount", "ab;1.5"}));
  // The export's run afterwards writes what the preview showed.
  fExport->set_FileName("out.txt");
  ASSERT_EQ(testing::ErrorOf([&] { Run(); }), testing::kNoError);
  EXPECT_EQ(fFolder.Read("out.txt"), "Name;Amount\r\nab;1.5\r\n\"a;b\";2\r\n");
}

TEST_F(TextFilesFlow, FailedConversionsAreTheNodesWarnings) {
  fFolder.Write("a.txt", "N\n1\nx\n");
  Build();
  fImport->set_FileName("a.txt");
  Column("N", dtInteger);
  fExport->set_FileName("out.txt");
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
    ASSERT_EQ(testing::ErrorOf([&] { Run(); }), testing::kNoError);
  }
  bool found = false;
  for (const TQZLogRecord& r : log->Records()) {
    if (r.Message !=
        "Error occurred while parsing line 3: Failed to convert \"x\" value in \"N\" "
        "column to integer.")
      continue;
    found = true;
    EXPECT_NE(r.Extra.find("\"NODE_CAPTION\": \"Import\""), std::string::npos) << r.Extra;
    EXPECT_NE(r.Extra.find("\"LINE\": 3"), std::string::npos) << r.Extra;
  }
  EXPECT_TRUE(found);
}

TEST_F(TextFilesFlow, AFailedExportKeepsTheOldFile) {
  fFolder.Write("a.txt", "Name\nЖук\n");
  fFolder.Write("out.txt", "old");
  Build();
  fImport->set_FileName("a.txt");
  Column("Name", dtString);
  fExport->set_FileName("out.txt");
  fExport->set_CodePage(4711);  // no converter: the run fails before a byte is written
  EXPECT_EQ(testing::ErrorOf([&] { Run(); }), "Codepage with number 4711 not supported");
  EXPECT_EQ(fFolder.Read("out.txt"), "old");
}

TEST_F(TextFilesFlow, ARunWithoutUsedColumnsStops) {
  fFolder.Write("a.txt", "A\n1\n");
  Build();
  fImport->set_FileName("a.txt");
  TQZTextFileColumnDef* def = fImport->ColumnDefs()->AddDef();
  def->SetName("A");
  def->SetUsageType(utUnspecified);
  EXPECT_EQ(testing::ErrorOf([&] { Run(); }), "Imported fields not specified");
  EXPECT_EQ(fImportNode->Status(), mnsInactiveError);
}

}  // namespace
}  // namespace qz
