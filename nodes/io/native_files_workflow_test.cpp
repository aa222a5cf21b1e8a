// The native data file nodes in workflows: a text file imported and exported as a .tvd file
// (uncompressed, LZO, LZ4 with both checksums), imported again in a second workflow with the
// same cells; the errors a user meets (a missing file, a file that is not one, a damaged
// block) and the read buffer that follows the file's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/core_intf_ids.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "data/table/data_source.h"
#include "data/table/testing/stored_tables.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/module.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/io/io_module.h"
#include "nodes/io/native/testing/old_native_writer.h"
#include "nodes/io/native_export_engine.h"
#include "nodes/io/native_files_intf_ids.h"
#include "nodes/io/native_import_engine.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/testing/export_fixture.h"
#include "nodes/io/testing/remote_calls.h"
#include "nodes/io/testing/step_recording_session.h"
#include "nodes/io/text_import_engine.h"
#include "remote/invoker_codec.h"
#include "remote/message_layout.h"
#include "remote/remote_invoker.h"
#include "remote/remote_module.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

const TGUID kTextKind = Guid("{5B7E3C10-2A4D-4E6F-8B19-3C7D1E2F4A01}");
const TGUID kExportKind = Guid("{5B7E3C10-2A4D-4E6F-8B19-3C7D1E2F4A02}");
const TGUID kImportKind = Guid("{5B7E3C10-2A4D-4E6F-8B19-3C7D1E2F4A03}");

class NativeFilesFlow : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    RegisterNodesIoModule();
    fVendors = Make<testing::TTestComponentVendors>();
    AddKind<IQZImportTextFileEngineVendor>(kTextKind, Make<TQZImportTextFileEngineVendor>());
    AddKind<IQZExportNativeEngineVendor>(kExportKind, Make<TQZExportNativeEngineVendor>());
    AddKind<IQZImportNativeEngineVendor>(kImportKind, Make<TQZImportNativeEngineVendor>());
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fFiles->SetRootPath(fFolder.Path());
    fFiles->Connect();
    fOwnerScope->Add(static_cast<IQZRootFileStorage*>(fFiles.get()));
  }
  void TearDown() override {
    fUnits.clear();
    fOwnerScope.reset();
    fTracker.reset();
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
  TQZModelUnit* NewUnit() {
    TQZModelUnit* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    fUnits.emplace_back(unit);
    return unit;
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
  // Text import -> native export in one workflow, the native import alone in another.
  void Build() {
    fWrite = NewUnit();
    TQZModelWorkFlow* flow = fWrite->WorkFlow();
    TQZModelNode* text = fTextNode = AddNode(flow, "Text", kTextKind);
    TQZModelNode* out = AddNode(flow, "Export", kExportKind);
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(text->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(out->ModelInputPorts()->FindInputPortByName("DataSource"));
    fText = testing::EngineObjectOf<TQZImportTextFile>(text->GetComponent()->get_Engine().get());
    fExport = testing::EngineObjectOf<TQZExportNative>(out->GetComponent()->get_Engine().get());
    fRead = NewUnit();
    fImportNode = AddNode(fRead->WorkFlow(), "Import", kImportKind);
    fImport =
        testing::EngineObjectOf<TQZImportNative>(fImportNode->GetComponent()->get_Engine().get());
    ASSERT_TRUE(fText && fExport && fImport);
  }
  void Column(std::string_view name, TQZDataType type) {
    TQZTextFileColumnDef* def = fText->ColumnDefs()->AddDef();
    def->SetName(name);
    def->SetDisplayName(name);
    def->SetDataType(type);
    def->SetUsageType(utActive);
  }
  void TextSource() {
    fFolder.Write("in.txt", "Name\tAmount\tWhen\nЖук\t1.5\t\nжук\t\t\n\t3\t\nЖук\t-2\t\n");
    fText->set_FileName("in.txt");
    Column("Name", dtString);
    Column("Amount", dtFloat);
  }
  Ref<IQZDataSource> Output(TQZModelNode* node) {
    return node->GetComponent()
        ->get_OutputSockets()
        ->OutputSocketItemAt(0)
        ->GetOutputSocket()
        ->get_Output()
        .As<IQZDataSource>();
  }
  static std::vector<std::string> Cells(IQZDataSource* t) {
    std::vector<std::string> cells;
    Ref<IQZColumnInfos> defs = t->get_ColumnDefs();
    for (int64_t r = 0; r < t->get_RowCount(); ++r)
      for (int32_t c = 0; c < defs->get_Count(); ++c)
        cells.push_back(t->IsNull(r, c) ? "<null>" : t->AsString(r, c));
    return cells;
  }
  std::string RunWrite() {
    return testing::ErrorOf([&] { fWrite->WorkFlow()->ActivateAll(pmExecute, namSynchronous); });
  }
  std::string RunRead() {
    return testing::ErrorOf([&] { fRead->WorkFlow()->ActivateAll(pmExecute, namSynchronous); });
  }
  // The import's engine run alone inside the write bracket of its output table, as the node's
  // activation opens it: the run's error.
  std::string ExecuteImportInItsBracket() {
    Ref<IQZDataSource> out = Output(fImportNode);
    TQZObject* object = nullptr;
    auto* table = TryGetInterfaceObject(out.get(), object)
                      ? dynamic_cast<TQZCustomDataSource*>(object)
                      : nullptr;
    if (!table) return "the import's output is no table";
    Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    const std::string error = testing::ErrorOf([&] { fImport->ExecuteEx(nullptr); });
    brackets->EndOperation(cookie, error != testing::kNoError);
    return error;
  }
  // The text of one column exported to out.tvd (the error of the run), the import set to it.
  std::string ExportText(const std::string& text, std::string_view column, TQZDataType type) {
    fFolder.Write("in.txt", text);
    fText->set_FileName("in.txt");
    Column(column, type);
    fExport->set_FileName("out.tvd");
    const std::string error = RunWrite();
    fImport->set_FileName("out.tvd");
    return error;
  }
  // The tracker's leaf processes: whether infinite, the steps done.
  std::vector<std::pair<bool, int64_t>> LeafProcesses() {
    std::vector<std::pair<bool, int64_t>> leaves;
    std::function<void(IQZProgressTrackerProcessControlList*)> walk =
        [&](IQZProgressTrackerProcessControlList* list) {
          for (int32_t i = 0; i < list->get_Count(); ++i) {
            Ref<IQZProgressTrackerProcessControl> p = list->getItem(i);
            Ref<IQZProgressTrackerProcessControlList> children = p->GetChildProcessControlList();
            auto* own = testing::EngineObjectOf<TQZProgressTrackerProcess>(p.get());
            if (children->get_Count() == 0 && own)
              leaves.emplace_back(p->get_InfiniteProcess(), own->Done());
            walk(children.get());
          }
        };
    walk(fTracker->GetProcessControlList().get());
    return leaves;
  }

  testing::TScopeStorageResolver fResolver;
  testing::TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fFiles = Make<TQZSimpleRootFileStorage>();
  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<IUnknown>> fEngineVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZModelUnit>> fUnits;
  TQZModelUnit* fWrite = nullptr;
  TQZModelUnit* fRead = nullptr;
  TQZModelNode* fImportNode = nullptr;
  TQZModelNode* fTextNode = nullptr;
  TQZImportTextFile* fText = nullptr;
  TQZExportNative* fExport = nullptr;
  TQZImportNative* fImport = nullptr;
};

TEST_F(NativeFilesFlow, ANewExportWritesLZ4AndTheSchemeDefaultsAreOthers) {
  Build();
  EXPECT_EQ(fExport->get_Compression(), dcLZ4);
  EXPECT_EQ(fExport->get_WriteChecksum(), wcsCompressedOnly);
  EXPECT_EQ(fExport->get_StringCacheMaxSize(), 131072);
  EXPECT_EQ(fExport->get_System(), dsX64);
  EXPECT_EQ(fImport->get_UseChecksum(), true);
  EXPECT_EQ(fImport->get_ReadBufferSize(), 0);
}

// The string cache takes any number of up to 9 digits; another is refused, naming the
// setting and the range, and the setting keeps its value.
TEST_F(NativeFilesFlow, TheStringCacheSizeTakesUpToNineDigits) {
  Build();
  struct Case {
    int32_t value;
    const char* error;
  };
  const Case cases[] = {
      {0, testing::kNoError},
      {1, testing::kNoError},
      {999999999, testing::kNoError},
      {1000000000,
       "Value 1000000000 of \"StringCacheMaxSize\" parameter is out of [0; 999999999] range"},
      {2147483647,
       "Value 2147483647 of \"StringCacheMaxSize\" parameter is out of [0; 999999999] range"},
      {-1, "Value -1 of \"StringCacheMaxSize\" parameter is out of [0; 999999999] range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fExport->set_StringCacheMaxSize(2048);
    EXPECT_EQ(testing::ErrorOf([&] { fExport->set_StringCacheMaxSize(c.value); }), c.error);
    EXPECT_EQ(fExport->get_StringCacheMaxSize(),
              std::string(c.error) == testing::kNoError ? c.value : 2048);
  }
}

struct TRoundTrip {
  TQZOXDCompression Compression;
  TQZOXDChecksum Checksum;
  uint8_t CompressionByte;
};

TEST_F(NativeFilesFlow, ATextFileGoesThroughEachCompressionAndComesBackCellForCell) {
  for (const TRoundTrip& c :
       {TRoundTrip{dcNone, wcsNo, 0}, TRoundTrip{dcLZO, wcsNo, 1},
        TRoundTrip{dcLZ4, wcsCompressedOnly, 3}, TRoundTrip{dcLZ4, wcsCompressedAndContent, 3}}) {
    SCOPED_TRACE(static_cast<int>(c.Compression) * 10 + static_cast<int>(c.Checksum));
    TearDown();
    SetUp();
    Build();
    TextSource();
    fExport->set_FileName("out.tvd");
    fExport->set_Compression(c.Compression);
    fExport->set_WriteChecksum(c.Checksum);
    ASSERT_EQ(RunWrite(), testing::kNoError);
    const std::string bytes = fFolder.Read("out.tvd");
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 6), "QZDATA");
    EXPECT_EQ(static_cast<uint8_t>(bytes[10]), c.CompressionByte);
    if (c.Compression == dcLZ4) {  // the frame's FLG byte after its magic
      EXPECT_EQ(static_cast<uint8_t>(bytes[20]),
                c.Checksum == wcsCompressedAndContent ? 0x54 : 0x50);
    }

    fImport->set_FileName("out.tvd");
    ASSERT_EQ(RunRead(), testing::kNoError);
    Ref<IQZDataSource> back = Output(fImportNode);
    ASSERT_TRUE(back);
    EXPECT_EQ(Cells(back.get()), Cells(Output(fTextNode).get()));
    const std::vector<std::string> expected = {"Жук", "1.5", "жук", "<null>", "", "3", "Жук", "-2"};
    EXPECT_EQ(Cells(back.get()), expected);
    EXPECT_EQ(fImport->HeaderInfo().Compression, c.Compression);
    EXPECT_EQ(fImport->HeaderInfo().System, dsX64);
    ASSERT_EQ(fImport->ColumnInfos().size(), 2u);
    EXPECT_EQ(fImport->ColumnInfos()[1].DataType, dtFloat);
  }
}

TEST_F(NativeFilesFlow, BothNodesRefuseAnEmptyFileName) {
  Build();
  TextSource();
  fExport->set_FileName("");
  const std::string write = RunWrite();
  EXPECT_NE(write.find("File name cannot be empty"), std::string::npos) << write;
  fImport->set_FileName("");
  const std::string read = RunRead();
  EXPECT_NE(read.find("File name cannot be empty"), std::string::npos) << read;
}

TEST_F(NativeFilesFlow, TheUsersErrorsNameTheirCause) {
  Build();
  fImport->set_FileName("missing.tvd");
  const std::string missing = RunRead();
  EXPECT_NE(missing.find("file not found"), std::string::npos) << missing;

  fFolder.Write("list.tvd", "Name;Amount\nx;1\n");
  fImport->set_FileName("list.tvd");
  const std::string csv = RunRead();
  EXPECT_NE(csv.find("Not Tavrelo file"), std::string::npos) << csv;
  EXPECT_THROW(fImport->ReadHeader(), std::exception);
}

// The structure asked for while the file is missing: the fast generation declares nothing and
// raises nothing; the full one raises the base's error on the name; a file there declares its
// columns either way.
TEST_F(NativeFilesFlow, AMissingFileDeclaresNothingUnderTheFastGeneration) {
  Build();
  TextSource();
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  struct TCase {
    const char* File;
    TQZGenerateProxyMode Mode;
    const char* Error;
    int32_t Columns;
  };
  const TCase cases[] = {{"missing.tvd", gpmFastGenerate, testing::kNoError, 0},
                         {"missing.tvd", gpmGenerate, "\"missing.tvd\" file not found", 0},
                         {"out.tvd", gpmFastGenerate, testing::kNoError, 2},
                         {"out.tvd", gpmGenerate, testing::kNoError, 2}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.File) + " " + std::to_string(k.Mode));
    Build();
    fImport->set_FileName(k.File);
    Ref<IQZDataSet> table = fImport->GetDataSet();
    ASSERT_TRUE(table);
    bool changed = false;
    EXPECT_EQ(testing::ErrorOf([&] { table->GenerateProxyColumnInfos(k.Mode, changed); }), k.Error);
    Ref<IQZProxyColumnInfos> proxies = table->get_ProxyColumnInfos();
    EXPECT_EQ(proxies ? proxies->get_Count() : 0, k.Columns);
  }
}

// A file with columns and no rows imports as an empty table even when a column's type differs
// from the declared output column (nothing is bound, so nothing is checked); with rows that
// column is refused.
TEST_F(NativeFilesFlow, AFileWithoutRowsImportsEvenWhenAColumnChangedItsType) {
  Build();
  fFolder.Write("in.txt", "Name\tAmount\na\t1.5\n");
  fText->set_FileName("in.txt");
  Column("Name", dtString);
  Column("Amount", dtFloat);
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  const std::string declared = fFolder.Read("out.tvd");
  fText->ColumnDefs()->Def(1)->SetDataType(dtInteger);
  struct TCase {
    const char* Rows;  // the text file's rows after its header
    const char* Error;
  };
  const TCase cases[] = {
      {"", testing::kNoError},
      {"b\t2\n", "Change of \"Amount\" column type is not supported in UVD Import"}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Rows);
    // A text file of its own (a changed setting runs the text import again).
    const std::string text = std::string("in") + (*k.Rows ? "1" : "0") + ".txt";
    fFolder.Write(text, std::string("Name\tAmount\n") + k.Rows);
    fText->set_FileName(text);
    ASSERT_EQ(RunWrite(), testing::kNoError);
    const std::string changed = fFolder.Read("out.tvd");
    {
      TQZMemoryStream file(std::vector<uint8_t>(changed.begin(), changed.end()));
      auto reader = TQZNativeFileReader::Open(file);
      ASSERT_EQ(reader->ColumnInfos().size(), 2u);
      EXPECT_EQ(reader->ColumnInfos()[1].DataType, dtInteger);
      EXPECT_EQ(reader->RowCount(), *k.Rows ? 1 : 0);
    }
    // The output declared from the Float file, the run on the context it left (no new
    // declaration) reading the Integer one.
    fFolder.Write("in.tvd", declared);
    fImport->set_FileName("in.tvd");
    ASSERT_EQ(RunRead(), testing::kNoError);
    fFolder.Write("in.tvd", changed);
    Ref<IQZDataSource> out = Output(fImportNode);
    const std::string error = ExecuteImportInItsBracket();
    EXPECT_EQ(error, k.Error);
    if (error == testing::kNoError) {
      EXPECT_EQ(out->get_Active() ? out->get_RowCount() : -1, 0);
    }
  }
}

TEST_F(NativeFilesFlow, ADamagedLZ4BlockFailsOnlyWhileChecksumsAreUsed) {
  Build();
  // Rows past the first 64 KiB block, so that a damaged later block fails the run's reading.
  std::string text = "N\tName\n";
  for (int i = 0; i < 20000; ++i)
    text += std::to_string(i * 7919) + "\tname " + std::to_string(i) + "\n";
  fFolder.Write("in.txt", text);
  fText->set_FileName("in.txt");
  Column("N", dtInteger);
  Column("Name", dtString);
  fExport->set_FileName("out.tvd");
  fExport->set_WriteChecksum(wcsCompressedAndContent);
  ASSERT_EQ(RunWrite(), testing::kNoError);
  std::string bytes = fFolder.Read("out.tvd");
  ASSERT_GT(bytes.size(), 65536u);
  // The last byte of the last block's data, before its checksum, the end mark and the content
  // checksum: an LZ4 block ends with literals, so the byte is the last row's last character as
  // written ('9' of "name 19999"), and the flip makes it '8'.
  const size_t at = bytes.size() - 12 - 1;
  ASSERT_EQ(bytes[at], '9');
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  fFolder.Write("out.tvd", bytes);
  fImport->set_FileName("out.tvd");
  const std::string checked = RunRead();
  EXPECT_NE(checked.find("Checksum error"), std::string::npos) << checked;
  EXPECT_EQ(fFolder.Read("out.tvd"), bytes);  // nothing written back
  fImport->set_UseChecksum(false);
  // Unchecked, the damaged byte reads as data: every row imports, the last with the changed name.
  ASSERT_EQ(RunRead(), testing::kNoError);
  Ref<IQZDataSource> out = Output(fImportNode);
  ASSERT_EQ(out->get_RowCount(), 20000);
  EXPECT_EQ(out->AsString(0, 1), "name 0");
  EXPECT_EQ(out->AsString(19998, 1), "name 19998");
  EXPECT_EQ(out->AsString(19999, 0), std::to_string(19999 * 7919));
  EXPECT_EQ(out->AsString(19999, 1), "name 19998");
}

TEST_F(NativeFilesFlow, TheRunsBufferFollowsTheFileSizeOfTheLastOpening) {
  Build();
  TextSource();
  fExport->set_FileName("out.tvd");
  fExport->set_Compression(dcNone);
  ASSERT_EQ(RunWrite(), testing::kNoError);
  fImport->set_FileName("out.tvd");
  fImport->SyncPorts();
  EXPECT_EQ(fImport->FileSize(), -1);
  EXPECT_EQ(fImport->RunBufferSize(), 1048576);
  fImport->ReadHeader();
  const int64_t size = static_cast<int64_t>(fFolder.Read("out.tvd").size());
  EXPECT_EQ(fImport->FileSize(), size);
  EXPECT_EQ(fImport->RunBufferSize(), size);
  fImport->set_ReadBufferSize(65536);
  EXPECT_EQ(fImport->RunBufferSize(), 65536);
}

TEST_F(NativeFilesFlow, TheRunReadsThroughTheBufferOfTheFileSize) {
  // A file between 1 MiB and 4 MiB: its own size once known, 1,048,576 before.
  Build();
  std::string text = "N\tName\n";
  for (int i = 0; text.size() < 1600000; ++i)
    text += std::to_string(i) + "\tname number " + std::to_string(i) + "\n";
  fFolder.Write("in.txt", text);
  fText->set_FileName("in.txt");
  Column("N", dtInteger);
  Column("Name", dtString);
  fExport->set_FileName("out.tvd");
  fExport->set_Compression(dcNone);
  ASSERT_EQ(RunWrite(), testing::kNoError);
  const int64_t size = static_cast<int64_t>(fFolder.Read("out.tvd").size());
  ASSERT_GT(size, 1048576);
  ASSERT_LT(size, 4194304);
  fImport->set_FileName("out.tvd");
  fImport->SyncPorts();
  ASSERT_EQ(RunRead(), testing::kNoError);
  EXPECT_EQ(fImport->LastRunReaderBuffer(), 1048576);
  // (A changed setting that the file's reading does not see runs the node again.)
  fImport->set_UseChecksum(false);
  ASSERT_EQ(RunRead(), testing::kNoError);
  EXPECT_EQ(fImport->LastRunReaderBuffer(), size);
  // A header read opens with 65,536 bytes and keeps the size for the next run.
  fImport->SyncPorts();
  fImport->ReadHeader();
  fImport->set_UseChecksum(true);
  ASSERT_EQ(RunRead(), testing::kNoError);
  EXPECT_EQ(fImport->LastRunReaderBuffer(), size);
  fImport->set_ReadBufferSize(131072);
  ASSERT_EQ(RunRead(), testing::kNoError);
  EXPECT_EQ(fImport->LastRunReaderBuffer(), 131072);
}

TEST_F(NativeFilesFlow, TheRunsProcessesTakeAStepForEvery128Rows) {
  Build();
  std::string text = "N\n";
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  fFolder.Write("in.txt", text);
  fText->set_FileName("in.txt");
  Column("N", dtInteger);
  fExport->set_FileName("out.tvd");
  // The leaf processes of the runs: infinite, steps done.
  // The export's: a step after rows 0, 128, 256 ...
  fTracker->ClearTerminatedProcesses();
  ASSERT_EQ(RunWrite(), testing::kNoError);
  std::vector<std::pair<bool, int64_t>> reads = LeafProcesses();
  EXPECT_NE(std::find(reads.begin(), reads.end(), std::pair<bool, int64_t>{false, 157}),
            reads.end());
  // The import's read process: 20,000 div 128 steps, all taken.
  fImport->set_FileName("out.tvd");
  fTracker->ClearTerminatedProcesses();
  ASSERT_EQ(RunRead(), testing::kNoError);
  EXPECT_EQ(LeafProcesses(), (std::vector<std::pair<bool, int64_t>>{{false, 20000 / 128}}));
}

// A file of more rows than a batch: the steps taken inside the batches and after them add up to
// one a 128 rows.
TEST_F(NativeFilesFlow, TheImportsStepsInsideAndAfterItsBatchesAddUpToOneFor128Rows) {
  Build();
  std::string text = "N\n";
  for (int i = 0; i < 300000; ++i) text += std::to_string(i % 1000) + "\n";
  ASSERT_EQ(ExportText(text, "N", dtInteger), testing::kNoError);
  fTracker->ClearTerminatedProcesses();
  ASSERT_EQ(RunRead(), testing::kNoError);
  EXPECT_EQ(LeafProcesses(), (std::vector<std::pair<bool, int64_t>>{{false, 300000 / 128}}));
  EXPECT_EQ(Output(fImportNode)->get_RowCount(), 300000);
}

// Runs of 131,072 rows: the import steps its process inside a batch, before the batch's read
// returns (the steps done before each step: after the first run, after the batch, after the
// last batch), and a cancel asked for at the first of those steps stops the run there: no
// error, the process ends cancelled, the rows of the first run kept (and nothing after them);
// the read ahead of the next batch ends with the reader. A run after it reads the file whole.
TEST_F(NativeFilesFlow, TheImportStepsInsideABatchAndACancelThereStopsItAfterTheFirstRun) {
  Build();
  std::string text = "N\n";
  for (int i = 0; i < 300000; ++i) text += std::to_string(i % 1000) + "\n";
  ASSERT_EQ(ExportText(text, "N", dtInteger), testing::kNoError);
  ASSERT_EQ(RunRead(), testing::kNoError);
  Ref<IQZDataSource> out = Output(fImportNode);
  TQZObject* object = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(out.get(), object));
  auto* table = dynamic_cast<TQZCustomDataSource*>(object);
  ASSERT_TRUE(table);
  struct TCase {
    size_t CancelAt;
    std::vector<int64_t> Done;
    TQZProgressTrackerProcessStatus Status;
    int64_t Rows;
  };
  const TCase cases[] = {{0, {0, 1024, 2048}, ptpsCompleted, 300000},
                         {1, {0}, ptpsExplicitCanceled, 131072},
                         {0, {0, 1024, 2048}, ptpsCompleted, 300000}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.CancelAt);
    Ref<testing::TStepRecordingSession> session =
        testing::RecordingSession(fTracker.get(), "Import");
    ASSERT_TRUE(session);
    session->CancelAtStep = k.CancelAt;
    Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    const std::string error = testing::ErrorOf(
        [&] { fImport->ExecuteEx(static_cast<IQZProgressTrackerProcess*>(session.get())); });
    brackets->EndOperation(cookie, error != testing::kNoError);
    EXPECT_EQ(error, testing::kNoError);
    EXPECT_EQ(session->Done, k.Done);
    EXPECT_EQ(session->Process()->GetStatus(), k.Status);
    EXPECT_EQ(out->get_RowCount(), k.Rows);
    if (k.Rows > 0) {
      EXPECT_EQ(out->AsString(k.Rows - 1, 0), std::to_string((k.Rows - 1) % 1000));
    }
  }
}

// The hint of an older 32-bit file reaches the block of queued exceptions open around the
// reading (what the page is told), typed as a hint; a 64-bit one gives none.
TEST_F(NativeFilesFlow, AnOlderFilesCompatibilityHintJoinsTheOpenBlock) {
  Build();
  const std::vector<testing::TOldColumn> cols = {{"N", "N", dtInteger, 0, 0}};
  const std::vector<std::vector<Variant>> rows = {{Variant(int64_t{-1})}};
  for (const bool x64 : {false, true}) {
    SCOPED_TRACE(x64);
    const std::vector<uint8_t> bytes = testing::WriteVersion2File(cols, rows, x64);
    fFolder.Write("old.tvd", std::string(bytes.begin(), bytes.end()));
    fImport->set_FileName("old.tvd");
    std::string message = "(none)";
    TQZExceptionType type = etError;
    try {
      TQZQueuedExceptionsBlock block;
      fImport->ReadHeader();
      block.End(qeaRaise);
    } catch (const EQZException& e) {
      message = e.Message();
      type = e.ExceptionType();
    }
    EXPECT_EQ(message, x64 ? "(none)" : "File was opened in compatibility mode");
    if (!x64) {
      EXPECT_EQ(type, etHint);
    }
  }
}

// The preview carries the hints of the file's opening (what the editor shows, word for word):
// an older 32-bit file's, none for a 64-bit one.
TEST_F(NativeFilesFlow, APreviewCarriesTheHintsOfTheOpening) {
  Build();
  const std::vector<testing::TOldColumn> cols = {{"N", "N", dtInteger, 0, 0}};
  const std::vector<std::vector<Variant>> rows = {{Variant(int64_t{-1})}};
  for (const bool x64 : {false, true}) {
    SCOPED_TRACE(x64);
    const std::vector<uint8_t> bytes = testing::WriteVersion2File(cols, rows, x64);
    fFolder.Write("old.tvd", std::string(bytes.begin(), bytes.end()));
    fImport->set_FileName("old.tvd");
    const TQZImportNativePreviewData preview = fImport->PreviewData(5);
    EXPECT_EQ(preview.Hints,
              x64 ? std::vector<std::string>{}
                  : std::vector<std::string>{"File was opened in compatibility mode"});
    EXPECT_EQ(preview.TotalRowCount, 1);
  }
}

using testing::CallInvoker;
using testing::TReplySession;

// The asynchronous preview answers its work item at once; the item's ReadResult then replies
// with the preview in the synchronous call's own layout: the same values as PreviewData.
// Without an answer (the header's twin), before the end and after a failure the read is
// refused with what happened.
TEST_F(NativeFilesFlow, TheAsyncPreviewsWorkItemCarriesThePreview) {
  RegisterRemoteModule();
  Build();
  fFolder.Write("in.txt", "Name\tN\nab\t1\ncd\t2\nab\t3\n");
  fText->set_FileName("in.txt");
  Column("Name", dtString);
  Column("N", dtInteger);
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  fFolder.Write("text.tvd", "Name\nab\n");
  IUnknown* import = static_cast<IQZImportNative*>(fImport);
  struct Case {
    const char* file;
    int32_t method;
    const char* error;  // of ReadResult; "(no error)": the preview
  };
  const Case cases[] = {
      {"out.tvd", IQZImportNative_PreviewDataAsync_MethodID, "(no error)"},
      {"out.tvd", IQZImportNative_ReadHeaderAsync_MethodID, "Task gives no result"},
      {"text.tvd", IQZImportNative_PreviewDataAsync_MethodID, "Not Tavrelo file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + std::to_string(c.method));
    fImport->set_FileName(c.file);
    TReplySession session;
    CallInvoker(import, IQZImportNative_InterfaceID, c.method, session,
                [](TQZMessageDynamicData& r) {
                  wire::TContext in{r, nullptr, false};
                  wire::Int<int32_t, 4, true>::Put(in, 32, 2);
                });
    Ref<IQZWorkItem> item = session.Exported ? session.Exported.As<IQZWorkItem>() : nullptr;
    ASSERT_TRUE(item);
    item->WaitFor(kWaitInfinite);
    TReplySession read;
    const std::string error = testing::ErrorOf([&] {
      CallInvoker(item.get(), IQZWorkItem_InterfaceID, IQZWorkItem_ReadResult_MethodID, read);
    });
    EXPECT_EQ(error, c.error);
    if (std::string(c.error) != "(no error)") continue;
    ASSERT_TRUE(read.Reply);
    const TQZMethodLayout* layout = FindMethodLayout(IQZImportNative_PreviewData_MethodID);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(read.Reply->get_StaticDataSize(), layout->Reply.StaticDataSize);
    wire::TContext res{*read.Reply, &read, false};
    std::vector<Variant> data;
    int32_t columns = 0;
    int64_t total = 0;
    wire::DynArray<wire::Var>::Get(res, 20, data);
    wire::Int<int32_t, 4, true>::Get(res, 24, columns);
    wire::Int<int64_t, 8, true>::Get(res, 28, total);
    const TQZImportNativePreviewData direct = fImport->PreviewData(2);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(total, 3);
    ASSERT_EQ(data.size(), direct.Data.size());
    for (size_t k = 0; k < data.size(); ++k) EXPECT_TRUE(data[k] == direct.Data[k]) << k;
    EXPECT_EQ(data[2].RawString(), "cd");
  }
}

// A task still running answers no result yet; its answer comes once it ended.
TEST_F(NativeFilesFlow, AWorkItemStillRunningGivesNoResultYet) {
  RegisterRemoteModule();
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  Ref<IQZWorkItem> item =
      TQZThreadPool::GetGlobal()->QueueExecutable([started] { started.wait(); });
  TReplySession read;
  EXPECT_EQ(testing::ErrorOf([&] {
              CallInvoker(item.get(), IQZWorkItem_InterfaceID, IQZWorkItem_ReadResult_MethodID,
                          read);
            }),
            "Task has not finished yet");
  go.set_value();
  item->WaitFor(kWaitInfinite);
  EXPECT_EQ(testing::ErrorOf([&] {
              CallInvoker(item.get(), IQZWorkItem_InterfaceID, IQZWorkItem_ReadResult_MethodID,
                          read);
            }),
            "Task gives no result");
}

// The preview runs as a process of the session's tracker (the one the page finds by the
// work item, follows and cancels).
TEST_F(NativeFilesFlow, APreviewRunsAsAProcessOfTheSessionsTracker) {
  Build();
  fFolder.Write("in.txt", "Name\nab\n");
  fText->set_FileName("in.txt");
  Column("Name", dtString);
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  fImport->set_FileName("out.tvd");
  fTracker->ClearTerminatedProcesses();
  (void)fImport->PreviewData(1);
  Ref<IQZProgressTrackerProcessControlList> list = fTracker->GetProcessControlList();
  ASSERT_EQ(list->get_Count(), 1);
  EXPECT_EQ(list->getItem(0)->get_Caption(), "Preview");
  EXPECT_EQ(list->getItem(0)->GetStatus(), ptpsCompleted);
}

TEST_F(NativeFilesFlow, APreviewCutsLongTextsAndGivesTheTotal) {
  Build();
  std::string text = "Name\n" + std::string(10000, 'a') + "\n" + std::string(5000, 'b') + "\nc\n";
  ASSERT_EQ(ExportText(text, "Name", dtString), testing::kNoError);
  const TQZImportNativePreviewData preview = fImport->PreviewData(2);
  EXPECT_EQ(preview.TotalRowCount, 3);
  EXPECT_EQ(preview.HeaderInfo.Compression, dcLZ4);
  ASSERT_EQ(preview.ColumnCount, 1);
  ASSERT_EQ(preview.Data.size(), 2u);
  EXPECT_EQ(preview.Data[0].RawString(), std::string(5000, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(preview.Data[1].RawString(), std::string(5000, 'b'));
  // The rows as the file holds them.
  std::vector<std::vector<Variant>> rows;
  fImport->ReadPreviewRows(rows, 5);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].RawString(), std::string(10000, 'a'));
  EXPECT_EQ(rows[2][0].RawString(), "c");
}

TEST_F(NativeFilesFlow, TheExportsPreviewShowsAnActiveInputWithLongTextsCut) {
  Build();
  fFolder.Write("in.txt", "Name\tN\n" + std::string(10000, 'a') + "\t1\nb\t2\nc\t3\n");
  fText->set_FileName("in.txt");
  Column("Name", dtString);
  Column("N", dtInteger);
  fExport->set_FileName("out.tvd");
  auto preview = [&](int32_t count) {
    std::vector<std::vector<Variant>> rows = {{Variant("left over")}};
    fExport->Preview(rows, count);
    return rows;
  };
  EXPECT_TRUE(preview(2).empty());  // nothing has run yet
  ASSERT_EQ(RunWrite(), testing::kNoError);
  const std::vector<std::vector<Variant>> rows = preview(2);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][0].RawString(), std::string(5000, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(rows[0][1].RawInt64(), 1);
  EXPECT_EQ(rows[1][0].RawString(), "b");
  EXPECT_EQ(preview(10).size(), 3u);
  EXPECT_TRUE(preview(0).empty());
}

TEST_F(NativeFilesFlow, AColumnRenamedInTheFileRebuildsTheOutputsWhenTheHeaderIsRead) {
  Build();
  TextSource();
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  fImport->set_FileName("out.tvd");
  ASSERT_EQ(RunRead(), testing::kNoError);
  ASSERT_EQ(testing::ColumnIndex(Output(fImportNode).get(), "Name"), 0);

  // The same file written again with the first column renamed.
  TQZTextFileColumnDef* first = fText->ColumnDefs()->Def(0);
  first->SetName("Title");
  first->SetDisplayName("Title");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  fImport->ReadHeader();
  std::vector<std::string> names;
  for (const TQZOXDColumnInfo& c : fImport->ColumnInfos()) names.push_back(c.Name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Title"), names.end());
  ASSERT_EQ(RunRead(), testing::kNoError);
  Ref<IQZDataSource> back = Output(fImportNode);
  EXPECT_GE(testing::ColumnIndex(back.get(), "Title"), 0);
  EXPECT_EQ(testing::ColumnIndex(back.get(), "Name"), -1);
  EXPECT_EQ(back->get_RowCount(), 4);
}

// The ports told that the output ports have been created (the component's port state 3, as
// after loading) read the header again: a file rewritten with a column renamed, or with another
// type in a column's place, has the output rebuilt, and the run's outputs follow; the same file
// again, or a missing one, changes nothing and raises nothing.
TEST_F(NativeFilesFlow, TheNotificationOfCreatedOutputPortsReadsTheHeaderAgain) {
  Build();
  fFolder.Write("in.txt", "Name\tAmount\na\t1\nb\t2\n");
  fText->set_FileName("in.txt");
  Column("Name", dtString);
  Column("Amount", dtFloat);
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  const std::string declared = fFolder.Read("out.tvd");
  fText->ColumnDefs()->Def(0)->SetName("Title");
  fText->ColumnDefs()->Def(0)->SetDisplayName("Title");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  const std::string renamed = fFolder.Read("out.tvd");
  fText->ColumnDefs()->Def(0)->SetName("Name");
  fText->ColumnDefs()->Def(0)->SetDisplayName("Name");
  fText->ColumnDefs()->Def(1)->SetDataType(dtInteger);
  ASSERT_EQ(RunWrite(), testing::kNoError);
  const std::string retyped = fFolder.Read("out.tvd");
  struct TCase {
    const char* Name;
    const std::string* File;  // nil: the file is gone
    bool Rebuilt;
    const char* Column;  // an output column after the next run
    TQZDataType Type;    // the type of "Amount" then
  };
  const TCase cases[] = {{"the same file", &declared, false, "Name", dtFloat},
                         {"a column renamed", &renamed, true, "Title", dtFloat},
                         {"a column of another type", &retyped, true, "Name", dtInteger},
                         {"no file", nullptr, false, "Name", dtFloat}};
  Ref<IQZModelComponentEngine> engine = fImportNode->GetComponent()->get_Engine();
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    fFolder.Write("in.tvd", declared);
    fImport->set_FileName("in.tvd");
    ASSERT_EQ(RunRead(), testing::kNoError);
    ASSERT_FALSE(fImport->IsDataSetSyncRequired());
    if (k.File)
      fFolder.Write("in.tvd", *k.File);
    else
      std::remove((fFolder / "in.tvd").c_str());
    EXPECT_EQ(testing::ErrorOf([&] { engine->BroadcastPortState(3); }), testing::kNoError);
    EXPECT_EQ(fImport->IsDataSetSyncRequired(), k.Rebuilt);
    if (!k.File) continue;
    ASSERT_EQ(RunRead(), testing::kNoError);
    Ref<IQZDataSource> out = Output(fImportNode);
    EXPECT_GE(testing::ColumnIndex(out.get(), k.Column), 0);
    const int32_t c = testing::ColumnIndex(out.get(), "Amount");
    ASSERT_GE(c, 0);
    EXPECT_EQ(out->get_ColumnDefs()->ColumnInfoAt(c)->get_DataType(), k.Type);
    EXPECT_EQ(out->get_RowCount(), 2);
  }
}

// A file replaced after the output columns were declared from it, read by a run that does not
// declare them again (the engine's own run on the context the structure step left): the check
// of the mapped columns refuses a column the file now holds under another name in its place,
// naming both, and no row is read; a file of the same columns imports.
TEST_F(NativeFilesFlow, ARunOnColumnsDeclaredFromAnotherFileIsRefused) {
  Build();
  TextSource();
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  const std::string declared = fFolder.Read("out.tvd");
  // The text column renamed Title: the file then holds Amount, Title (the text import's
  // output order, which the export keeps).
  fText->ColumnDefs()->Clear();
  Column("Title", dtString);
  Column("Amount", dtFloat);
  ASSERT_EQ(RunWrite(), testing::kNoError);
  const std::string renamed = fFolder.Read("out.tvd");
  struct Case {
    const std::string* file;  // the file the run finds
    const char* error;
    int64_t rows;
  };
  const Case cases[] = {
      {&renamed, "Column \"Name\" no longer matches the file, which holds \"Amount\" in its place",
       0},
      {&declared, testing::kNoError, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fFolder.Write("in.tvd", declared);
    fImport->set_FileName("in.tvd");
    ASSERT_EQ(RunRead(), testing::kNoError);
    ASSERT_EQ(testing::ColumnIndex(Output(fImportNode).get(), "Name"), 0);
    fFolder.Write("in.tvd", *c.file);
    Ref<IQZDataSource> out = Output(fImportNode);
    const std::string error = ExecuteImportInItsBracket();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(out->get_Active() ? out->get_RowCount() : 0, c.rows);
  }
}

// A file changed after a run (two columns moved): the next run declares
// the output columns again from the file, so the check of the mapped columns against the
// file's (which refuses a column the file holds under another name in its place, naming both)
// lets it through, and every column comes with its own cells.
struct TMappingCase {
  const char* header;  // the text file's header line the second time
  const char* rows;
  const char* column;  // an output column and the cell of its first row
  const char* cell;
};
class NativeFilesMapping : public NativeFilesFlow,
                           public ::testing::WithParamInterface<TMappingCase> {};

TEST_P(NativeFilesMapping, ARunAfterTheFileChangedTakesEachColumnFromItsOwnPlace) {
  const TMappingCase& c = GetParam();
  Build();
  fFolder.Write("in.txt", "Name\tCode\na\tx\nb\ty\n");
  fText->set_FileName("in.txt");
  Column("Name", dtString);
  Column("Code", dtString);
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  fImport->set_FileName("out.tvd");
  ASSERT_EQ(RunRead(), testing::kNoError);
  // The text file's columns as its new header names them.
  const std::string header = c.header;
  const size_t tab = header.find('\t');
  const std::string names[] = {header.substr(0, tab), header.substr(tab + 1)};
  for (int i = 0; i < 2; ++i) fText->ColumnDefs()->Def(i)->SetName("tmp" + std::to_string(i));
  for (int i = 0; i < 2; ++i) {
    fText->ColumnDefs()->Def(i)->SetName(names[i]);
    fText->ColumnDefs()->Def(i)->SetDisplayName(names[i]);
  }
  fFolder.Write("in.txt", header + "\n" + c.rows);
  ASSERT_EQ(RunWrite(), testing::kNoError);
  ASSERT_EQ(RunRead(), testing::kNoError);
  Ref<IQZDataSource> back = Output(fImportNode);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get_RowCount(), 2);
  const int32_t k = testing::ColumnIndex(back.get(), c.column);
  ASSERT_GE(k, 0);
  EXPECT_EQ(back->AsString(0, k), c.cell);
}

INSTANTIATE_TEST_SUITE_P(Changes, NativeFilesMapping,
                         ::testing::Values(TMappingCase{"Code\tName", "x\ta\ny\tb\n", "Name", "a"},
                                           TMappingCase{"Code\tName", "x\ta\ny\tb\n", "Code",
                                                        "x"}));

TEST_F(NativeFilesFlow, TheSerializedAndTheValuePathsWriteTheSameBytes) {
  Build();
  TextSource();
  fExport->set_FileName("out.tvd");
  ASSERT_EQ(RunWrite(), testing::kNoError);
  Ref<IQZDataSource> table = Output(fTextNode);
  ASSERT_TRUE(table);
  ASSERT_TRUE(Ref<IUnknown>(table).As<IQZNativeDataSource>());  // the serialized path is taken
  for (TQZOXDCompression c : {dcNone, dcLZO, dcLZ4}) {
    SCOPED_TRACE(static_cast<int>(c));
    TQZNativeExportSettings s;
    s.Compression = c;
    std::vector<uint8_t> bytes[2];
    for (int path = 0; path < 2; ++path) {
      TQZMemoryStream memory;
      auto out = CreateNativeFileOutput(memory, c, s.WriteChecksum);
      ASSERT_TRUE(WriteNativeRows(table.get(), *out, s, nullptr, path == 0));
      out->Commit();
      bytes[path] = memory.Data();
    }
    EXPECT_GT(bytes[0].size(), 16u);
    EXPECT_EQ(bytes[0], bytes[1]);
  }
}

// The export's runs that do not complete: the file that was there stays as it was.
class NativeExportFaults
    : public testing::ExportComponentFixture<TQZExportNativeEngineVendor, TQZExportNative> {
 protected:
  // Integer "a" and Variant "v" over rows rows; row bad (when not -1) holds a Variant the
  // file cannot hold.
  testing::TFixedInputTable* Input(int64_t rows, int64_t bad) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "a");
    t->AddDef(dtVariant, "v");
    for (int64_t r = 0; r < rows; ++r)
      t->Rows.push_back(
          {Variant(r), r == bad ? Variant::Error(5) : Variant("text " + std::to_string(r % 7))});
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }

  testing::TTempFolder fFolder;
};

TEST_F(NativeExportFaults, ARunThatDoesNotCompleteKeepsThePreviousFile) {
  struct TCase {
    const char* Name;
    bool Closed;     // a file connection that is not connected is linked
    bool Cancelled;  // the user cancels the run
    int64_t Bad;     // the row that cannot be written (-1: none)
    TQZOXDCompression Compression;
    const char* Error;
  };
  const TCase cases[] = {
      {"completed", false, false, -1, dcLZ4, testing::kNoError},
      {"completed, uncompressed", false, false, -1, dcNone, testing::kNoError},
      {"connection not connected", true, false, -1, dcLZ4,
       "The file connection is not connected: there is no file to write to"},
      {"cancelled", false, true, -1, dcLZ4, testing::kNoError},
      {"cancelled, uncompressed", false, true, -1, dcNone, testing::kNoError},
      {"cancelled, LZO", false, true, -1, dcLZO, testing::kNoError},
      {"a row it cannot write", false, false, 1500, dcLZ4, "Unsupported Variant subtype"},
      {"a row it cannot write, uncompressed", false, false, 1500, dcNone,
       "Unsupported Variant subtype"},
  };
  constexpr int64_t kRows = 3000;
  Ref<testing::TClosedFileConnection> closed = Make<testing::TClosedFileConnection>();
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    fFolder.Write("out.tvd", "the previous file");
    fEngine->set_FileName(fFolder / "out.tvd");
    fEngine->set_Compression(k.Compression);
    LinkInput(fComponent.get(), "DataSource", testing::AsSource(Input(kRows, k.Bad)));
    LinkInput(fComponent.get(), "Connection",
              k.Closed ? static_cast<IQZFileConnection*>(closed.get()) : nullptr);
    TQZTuneDataSource* input = OpenInput(fComponent.get(), "DataSource");
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    if (k.Cancelled) process.As<IQZProgressTrackerProcessControl>()->Cancel();
    EXPECT_EQ(testing::ErrorOf([&] { fEngine->ExecuteEx(process.get()); }), k.Error);
    input->Close();
    const std::string after = fFolder.Read("out.tvd");
    const bool written = std::string_view(k.Error) == testing::kNoError && !k.Cancelled;
    if (!written) {
      EXPECT_EQ(after, "the previous file");
      continue;
    }
    TQZMemoryStream file(std::vector<uint8_t>(after.begin(), after.end()));
    auto reader = TQZNativeFileReader::Open(file);
    EXPECT_EQ(reader->HeaderInfo().Compression, k.Compression);
    EXPECT_EQ(reader->RowCount(), kRows);
  }
}

// The serialized path needs row images of the written types: a column whose images hold
// integers written as Float (a table's definition changed after its rows were stored, or a
// tuned column asking for another type than its input's) takes the value path, and the file
// holds the Float cells, the bytes of a table storing them as Float; where the types agree
// (also through a tuned view) the rows are taken serialized and both paths write the same bytes.
class NativeExportRows : public NativeExportFaults {
 protected:
  static std::vector<std::vector<Variant>> Numbers(bool asFloat) {
    std::vector<std::vector<Variant>> rows;
    for (int64_t r = 0; r < 300; ++r) {
      const Variant n = r % 7 == 3 ? Variant::Null()
                        : asFloat  ? Variant(static_cast<double>(r * 3 - 100))
                                   : Variant(r * 3 - 100);
      rows.push_back({n, Variant("t" + std::to_string(r % 5))});
    }
    return rows;
  }
  static std::vector<uint8_t> Bytes(IQZDataSource* source, bool allowSerialized) {
    TQZNativeExportSettings s;
    s.Compression = dcNone;
    TQZMemoryStream memory;
    auto out = CreateNativeFileOutput(memory, s.Compression, s.WriteChecksum);
    EXPECT_TRUE(WriteNativeRows(source, *out, s, nullptr, allowSerialized));
    out->Commit();
    return memory.Data();
  }
  static std::vector<TQZDataType> TypesOf(IQZDataSource* source) {
    std::vector<TQZDataType> types;
    Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
    for (int32_t c = 0; c < defs->get_Count(); ++c)
      types.push_back(defs->ColumnInfoAt(c)->get_DataType());
    return types;
  }
};

TEST_F(NativeExportRows, RowImagesOfAnotherTypeThanTheWrittenColumnGoTheValuePath) {
  Owned<TQZVariantCachedDataSet> floats =
      testing::StoredTable({{dtFloat, "n"}, {dtString, "s"}}, Numbers(true));
  IQZDataSource* expectedSource = testing::AsSource(floats.get());
  ASSERT_TRUE(SerializedRowsOf(expectedSource, TypesOf(expectedSource)).Rows);
  const std::vector<uint8_t> expected = Bytes(expectedSource, true);
  ASSERT_EQ(expected, Bytes(expectedSource, false));
  {
    TQZMemoryStream file(expected);
    auto reader = TQZNativeFileReader::Open(file);
    ASSERT_EQ(reader->ColumnInfos()[0].DataType, dtFloat);
  }

  // The definition turned Float over the stored integers.
  Owned<TQZVariantCachedDataSet> integers =
      testing::StoredTable({{dtInteger, "n"}, {dtString, "s"}}, Numbers(false));
  integers->ColumnDefs()->ColumnDefAtIndex(0)->set_DataType(dtFloat);
  IQZDataSource* changed = testing::AsSource(integers.get());
  ASSERT_TRUE(changed->get_Active());
  ASSERT_EQ(TypesOf(changed)[0], dtFloat);
  EXPECT_FALSE(SerializedRowsOf(changed, TypesOf(changed)).Rows);
  EXPECT_EQ(Bytes(changed, true), expected);

  // The export's tuned view of an Integer table: the table's rows, column for column; then
  // its column asked for as Float.
  Owned<TQZVariantCachedDataSet> table =
      testing::StoredTable({{dtInteger, "n"}, {dtString, "s"}}, Numbers(false));
  LinkInput(fComponent.get(), "DataSource", testing::AsSource(table.get()));
  TQZTuneDataSource* input = OpenInput(fComponent.get(), "DataSource");
  IQZDataSource* tuned = testing::AsSource(input);
  const TQZSerializedRows rows = SerializedRowsOf(tuned, TypesOf(tuned));
  ASSERT_TRUE(rows.Rows);
  EXPECT_EQ(rows.Rows.get(),
            Ref<IUnknown>(testing::AsSource(table.get())).As<IQZNativeDataSource>().get());
  EXPECT_EQ(rows.Mapping, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Bytes(tuned, true), Bytes(tuned, false));
  input->Close();
  input->TuneColumnDefs()->TuneDefAt(0)->set_DataType(dtFloat);
  input->Open();
  ASSERT_EQ(TypesOf(tuned)[0], dtFloat);
  EXPECT_FALSE(SerializedRowsOf(tuned, TypesOf(tuned)).Rows);
  EXPECT_EQ(Bytes(tuned, true), expected);
  input->Close();
}

// A row store that cancels a run's process, as its user would, once the export asks for the
// image of row CancelAt, and notes each row whose image it hands out.
class TCancellingTable : public TQZVariantCachedDataSet {
  QZ_CLASS(TCancellingTable, TQZVariantCachedDataSet)

 public:
  using TQZVariantCachedDataSet::TQZVariantCachedDataSet;
  int64_t CancelAt = -1;
  Ref<IQZProgressTrackerProcessControl> Process;
  std::vector<std::atomic<bool>> Read = std::vector<std::atomic<bool>>(65536);

  int64_t ReadRawRowCanonicalWith(int64_t row, std::vector<uint8_t>& buffer,
                                  TQZTupleWriteState& state,
                                  const TQZSharedValueFinder& finder) override {
    if (row >= 0 && static_cast<size_t>(row) < Read.size()) Read[static_cast<size_t>(row)] = true;
    if (row == CancelAt && Process) Process->Cancel();
    return TQZVariantCachedDataSet::ReadRawRowCanonicalWith(row, buffer, state, finder);
  }
};

// A cancel while the export is at row 300 is answered at the next step, after row 384, on the
// serialized path's rows one by one (a Variant column) and on its runs imaged on the pool
// (where every part holds at least 2,048 rows, so no row from 385 to 2,047 is asked for): the
// run ends without an error and the previous file stays.
TEST_F(NativeExportRows, ACancelIsAnsweredAtTheNextStepOf128Rows) {
  struct TCase {
    const char* Name;
    TQZDataType Second;
    int64_t Rows;
  };
  for (const TCase& k : {TCase{"one by one", dtVariant, 3000}, TCase{"runs", dtString, 20000}}) {
    SCOPED_TRACE(k.Name);
    Owned<TCancellingTable> table = NewOwned<TCancellingTable>();
    for (const auto& [type, name] :
         std::vector<std::pair<TQZDataType, std::string>>{{dtInteger, "n"}, {k.Second, "s"}}) {
      auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
      def->set_Name(name);
      def->set_DataType(type);
    }
    std::vector<std::vector<Variant>> rows;
    for (int64_t r = 0; r < k.Rows; ++r)
      rows.push_back({Variant(r), Variant("text " + std::to_string(r % 1000))});
    testing::FillStoredTable(table.get(), rows);
    fFolder.Write("out.tvd", "the previous file");
    fEngine->set_FileName(fFolder / "out.tvd");
    LinkInput(fComponent.get(), "DataSource", testing::AsSource(table.get()));
    TQZTuneDataSource* input = OpenInput(fComponent.get(), "DataSource");
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    table->Process = process.As<IQZProgressTrackerProcessControl>();
    table->CancelAt = 300;
    EXPECT_EQ(testing::ErrorOf([&] { fEngine->ExecuteEx(process.get()); }), testing::kNoError);
    input->Close();
    EXPECT_TRUE(fFolder.Read("out.tvd") == "the previous file");
    int64_t firstUnread = 0;
    while (table->Read[static_cast<size_t>(firstUnread)]) ++firstUnread;
    EXPECT_EQ(firstUnread, 385);
    int64_t readAfter = 0;  // rows from 385 to 2,047 read
    for (int64_t r = 385; r < 2048; ++r) readAfter += table->Read[static_cast<size_t>(r)] ? 1 : 0;
    EXPECT_EQ(readAfter, 0);
    LinkInput(fComponent.get(), "DataSource", nullptr);
  }
}

TEST(NativePreviewText, CutsAfterTheLimitsCharacters) {
  struct TCase {
    std::string Text;
    int32_t Limit;
    std::string Expected;
  };
  const std::string pair = "\xF0\x9F\x98\x80";  // two UTF-16 units
  for (const TCase& c :
       {TCase{"abc", 3, "abc"}, TCase{"abcd", 3, "abc\xE2\x80\xA6"}, TCase{"жжж", 3, "жжж"},
        TCase{"жжжж", 3, "жжж\xE2\x80\xA6"}, TCase{"a" + pair, 2, "a\xE2\x80\xA6"},
        TCase{pair + "a", 3, pair + "a"}, TCase{"", 0, ""}}) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(CutPreviewText(c.Text, c.Limit), c.Expected);
  }
}

TEST(NativeStringCache, TheEditorsMemoryIsSixteenBytesAnEntry) {
  EXPECT_EQ(NativeStringCacheBytes(131072, 2), 131072 * 16);
  EXPECT_EQ(NativeStringCacheBytes(131072, 3), 3 * 65536 * 16);  // 43,690 raised to 65,536
  EXPECT_EQ(NativeStringCacheBytes(0, 2), 0);
  EXPECT_EQ(NativeStringCacheBytes(131072, 0), 0);
  EXPECT_EQ(NativeStringCacheBytes(1, 2), 2 * 16);
}

}  // namespace
}  // namespace qz
