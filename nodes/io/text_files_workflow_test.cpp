// The text import and export nodes in a workflow: a list of files imported into a table (the
// key column counting over both files, every title skipped), the table exported as a 1251
// file; an export that fails keeps the old file; a run without used columns stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/core_intf_ids.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_context.h"
#include "core/threads/thread_pool.h"
#include "data/extensions/display_format_extension.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/ports/variables_output_ports.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/module.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/io/io_module.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/testing/remote_calls.h"
#include "nodes/io/text_export_engine.h"
#include "nodes/io/text_files_intf_ids.h"
#include "nodes/io/text_import_engine.h"
#include "remote/invoker_codec.h"
#include "remote/remote_module.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

const TGUID kImportKind = Guid("{3E0C7A52-1D4B-4F7A-9C21-6B8E2D5F1A01}");
const TGUID kExportKind = Guid("{3E0C7A52-1D4B-4F7A-9C21-6B8E2D5F1A02}");
const TGUID kVariablesKind = Guid("{3E0C7A52-1D4B-4F7A-9C21-6B8E2D5F1A03}");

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
  // A source kind whose "Variables" output shows the variables given (Show).
  void AddVariablesKind() {
    Ref<testing::TScriptedEngineVendor> engine = EngineVendor(
        {}, {{"Variables", "Variables", false, 1, -1, IQZOutputVariablesSocketDefVendor::IID}});
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    fKinds.push_back(vendor);
    fVendors->Vendors[kVariablesKind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  // A variables source whose output is the variables given, linked to the control variables
  // of both nodes.
  void LinkVariables(const Owned<TQZVariables>& variables) {
    AddVariablesKind();
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    TQZModelNode* source = AddNode(flow, "Variables", kVariablesKind);
    source->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(testing::Vars(variables));
    for (TQZModelNode* target : {fImportNode, fExportNode}) {
      TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
      link->SetSourcePort(source->ModelOutputPorts()->ModelPortAt(0));
      TQZWorkFlowInputPort* port =
          target->ModelInputPorts()->FindInputPortByName("ControlVariables");
      ASSERT_TRUE(port);
      link->SetTargetPort(port);
    }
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
    InitializeChildScope(fOwnerScope.get(), fUnit->GetScope()->AsScope());
    fUnits.emplace_back(fUnit);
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
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZModelUnit>> fUnits;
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

// A display format given to an import's column definition goes with its output column (the
// table view shows the values with it); a column without one gets none, and a cleared format
// or a later change is what the next run's column shows.
TEST_F(TextFilesFlow, TheDefinitionsDisplayFormatGoesWithItsOutputColumn) {
  fFolder.Write("a.txt", "Name\tAmount\tCount\nx\t1,5\t2\n");
  Build();
  fImport->set_FileName("a.txt");
  fImport->set_DecimalSeparator(',');
  fExport->set_FileName("out.txt");
  Column("Name", dtString);
  Column("Amount", dtFloat);
  Column("Count", dtInteger);
  auto formatOfDef = [&](int32_t i, const std::string& format) {
    SetDisplayFormatOf(fImport->ColumnDefs()->Def(i)->GetExtensions().get(), format);
  };
  struct Case {
    const char* Name;
    std::string Amount, Count;  // the definitions' formats set before the run
    std::string AmountShown, CountShown;
  };
  const Case cases[] = {
      {"one column's", "0.00", "", "0.00", ""},
      {"both, the first changed", "0.000", "000", "0.000", "000"},
      {"the first cleared", "", "000", "", "000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Changed as the editor changes it: the node no longer active.
    fImportNode->Deactivate(namSynchronous);
    formatOfDef(1, c.Amount);
    formatOfDef(2, c.Count);
    ASSERT_EQ(testing::ErrorOf([&] { Run(); }), testing::kNoError);
    Ref<IQZDataSource> table = Imported();
    ASSERT_TRUE(table);
    Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
    auto shown = [&](const char* name) {
      Ref<IQZColumnInfo> column = defs->FindColumnInfo(name);
      EXPECT_TRUE(column) << name;
      return column ? DisplayFormatOf(column->get_Extensions().get()) : std::string("?");
    };
    EXPECT_EQ(shown("Name"), "");
    EXPECT_EQ(shown("Amount"), c.AmountShown);
    EXPECT_EQ(shown("Count"), c.CountShown);
  }
}

// The key column counts on over the chunks of a file and into the next file, on the line road
// and in chunks of a few rows or of all of them.
TEST_F(TextFilesFlow, TheKeyColumnCountsOnAcrossChunksAndFiles) {
  std::string a = "Name\tAmount\n", b = "Name\tAmount\n";
  const int rows = 3000;
  for (int i = 0; i < rows; ++i)
    (i < 1800 ? a : b) += "n" + std::to_string(i % 40) + "\t" + std::to_string(i) + ",5\n";
  fFolder.Write("a.txt", a);
  fFolder.Write("b.txt", b);
  Build();
  fImport->set_FileName("a.txt|b.txt");
  fImport->set_FirstLineAsTitle(true);
  fImport->set_DecimalSeparator(',');
  fImport->set_AddPrimaryKey(true);
  Column("Name", dtString);
  Column("Amount", dtFloat);
  fExport->set_FileName("out.txt");
  struct Case {
    bool Parallel;
    int64_t ChunkBytes;
  };
  for (const Case c : {Case{false, 0}, Case{true, 64}, Case{true, 5000}, Case{true, 1 << 20}}) {
    SCOPED_TRACE(::testing::Message() << c.Parallel << " " << c.ChunkBytes);
    fImport->SetParallelRead(c.Parallel, std::max<int64_t>(c.ChunkBytes, 1));
    // The node runs again: the reading settings alone do not change it.
    fImportNode->Deactivate(namSynchronous);
    ASSERT_EQ(testing::ErrorOf([&] { Run(); }), testing::kNoError);
    Ref<IQZDataSource> table = Imported();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->get_RowCount(), rows);
    const int32_t key = testing::ColumnIndex(table.get(), "PRIMARYKEY");
    const int32_t name = testing::ColumnIndex(table.get(), "Name");
    const int32_t amount = testing::ColumnIndex(table.get(), "Amount");
    for (int i = 0; i < rows; ++i) {
      ASSERT_EQ(table->AsInteger(i, key), i + 1) << i;
      ASSERT_EQ(table->AsString(i, name), "n" + std::to_string(i % 40)) << i;
      ASSERT_EQ(table->AsFloat(i, amount), i + 0.5) << i;
    }
  }
}

// Rows made on the chunks' threads equal the line road's where any chunk edge falls: a file
// of a few rows, in each case one row changed (a text that repeats, an empty text, a null, a
// number that fails, a qualified value with a delimiter and a doubled qualifier, one over two
// lines, a short row, a row of only text, a value left open at the end), read in chunks of
// every size from one byte to the whole file, into a table with the key column and the file's
// name and time; the cells, their nulls and types and the warnings (with their line numbers)
// are the line road's.
TEST_F(TextFilesFlow, RowsMadeInChunksEqualTheLineRoadAtEveryChunkEdge) {
  struct TCase {
    int Row;
    const char* Line;
  };
  const TCase cases[] = {
      {1, "north;1;2,5;true;01.02.2020"},            // the text of the row before
      {2, ";3;0,5;false;02.02.2020"},                // an empty text
      {3, "?;?;?;?;?"},                              // nulls
      {1, "east;x;1,5x;maybe;32.01.2020"},           // failed conversions
      {2, "\"a;\"\"b\"\"\";4;1;true;03.02.2020"},    // a delimiter and a doubled qualifier
      {3, "\"two\r\nlines\";5;1;false;04.02.2020"},  // a value over two lines
      {4, "short;6"},                                // fewer fields than columns
      {0, "only"},                                   // one field
      {5, "\"open;7;1;true;05.02.2020"},             // open to the end of the file
      // Integer texts of every form: leading zeros, signs, blanks, 18, 19 and 20 digits,
      // hexadecimal, a lone sign.
      {1, "a;007;1;true;01.02.2020"},
      {2, "a;-0;1;true;01.02.2020"},
      {3, "a;+5;1;true;01.02.2020"},
      {1, "a; 5;1;true;01.02.2020"},
      {2, "a;-123456789012345678;1;true;01.02.2020"},
      {3, "a;9223372036854775807;1;true;01.02.2020"},
      {1, "a;-9223372036854775808;1;true;01.02.2020"},
      {2, "a;9223372036854775808;1;true;01.02.2020"},
      {3, "a;12345678901234567890;1;true;01.02.2020"},
      {4, "a;$1F;1;true;01.02.2020"},
      {1, "a;-;1;true;01.02.2020"},
      {2, "a;5 ;1;true;01.02.2020"},
  };
  Build();
  fImport->set_DelimiterChar(';');
  fImport->set_DecimalSeparator(',');
  fImport->set_DateFormat("dd/MM/yyyy");
  fImport->set_DateSeparator('.');
  fImport->set_ValueNull("?");
  fImport->set_FirstLineAsTitle(true);
  fImport->set_AddPrimaryKey(true);
  fImport->set_FileInfoColumnsType(cntNameTimeModified);
  Column("Name", dtString);
  Column("Count", dtInteger);
  Column("Amount", dtFloat);
  Column("Flag", dtBoolean);
  Column("Day", dtDateTime);
  fExport->set_FileName("out.txt");
  struct TRun {
    std::vector<std::vector<Variant>> Rows;
    std::vector<std::string> Log;
  };
  auto read = [&](bool parallel, int64_t chunkBytes) {
    fImport->SetParallelRead(parallel, chunkBytes);
    TRun r;
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llWarn);
    {
      ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
      // The node runs again: the reading settings alone do not change it.
      fImportNode->Deactivate(namSynchronous);
      EXPECT_EQ(testing::ErrorOf([&] { Run(); }), testing::kNoError);
    }
    for (const TQZLogRecord& rec : log->Records()) r.Log.push_back(rec.Message);
    Ref<IQZDataSource> table = Imported();
    if (!table) return r;
    const int32_t columns = table->get_ColumnDefs()->get_Count();
    for (int64_t i = 0; i < table->get_RowCount(); ++i) {
      r.Rows.emplace_back();
      for (int32_t k = 0; k < columns; ++k)
        r.Rows.back().push_back(table->IsNull(i, k) ? Variant::Null() : table->AsVariant(i, k));
    }
    return r;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    std::vector<std::string> lines = {"north;1;2,5;true;01.02.2020", "south;2;3;false;01.03.2020",
                                      "west;3;4,25;true;01.04.2020", "north;4;5;false;01.05.2020",
                                      "south;5;6;true;01.06.2020"};
    if (c.Row < static_cast<int>(lines.size()))
      lines[static_cast<size_t>(c.Row)] = c.Line;
    else
      lines.push_back(c.Line);
    std::string text = "Name;Count;Amount;Flag;Day\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    fFolder.Write("edges.csv", text);
    fImport->set_FileName("edges.csv");
    const TRun plain = read(false, 1);
    ASSERT_GE(plain.Rows.size(), 5u);
    ASSERT_EQ(plain.Rows[0].size(), 8u);
    for (int64_t chunk = 1; chunk <= static_cast<int64_t>(text.size()); ++chunk) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      const TRun parallel = read(true, chunk);
      ASSERT_EQ(parallel.Rows.size(), plain.Rows.size());
      for (size_t i = 0; i < plain.Rows.size(); ++i)
        for (size_t k = 0; k < plain.Rows[i].size(); ++k) {
          const Variant& a = plain.Rows[i][k];
          const Variant& b = parallel.Rows[i][k];
          ASSERT_EQ(a.ValueType(), b.ValueType()) << "row " << i << " column " << k;
          ASSERT_TRUE(a.IsNullOrEmpty() || a == b) << "row " << i << " column " << k;
        }
      ASSERT_EQ(parallel.Log, plain.Log);
    }
  }
}

// The file-information columns over a list of two files in a folder: the name alone, the path
// relative to the storage's current folder or the absolute one, with or without the file's time;
// every row carries the file it came from, the storage's folder named with or without its
// trailing separator.
TEST_F(TextFilesFlow, TheFileInformationColumnsNameTheFileOfEachRow) {
  struct {
    TQZFileInfoColumnsType Type;
    std::vector<std::string> Names;  // of the rows in order
    bool Time;
  } cases[] = {
      {cntName, {"a.txt", "a.txt", "b.txt"}, false},
      {cntRelativePath, {"d/a.txt", "d/a.txt", "d/b.txt"}, false},
      {cntAbsolutePath, {"@/d/a.txt", "@/d/a.txt", "@/d/b.txt"}, false},
      {cntNameTimeModified, {"a.txt", "a.txt", "b.txt"}, true},
      {cntRelativePathTimeModified, {"d/a.txt", "d/a.txt", "d/b.txt"}, true},
      {cntAbsolutePathTimeModified, {"@/d/a.txt", "@/d/a.txt", "@/d/b.txt"}, true},
  };
  fFolder.MakeDir("d");
  fFolder.Write("d/a.txt", "T\n1\n2\n");
  fFolder.Write("d/b.txt", "T\n3\n");
  // Two times a day apart, so that each file's rows show their own.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(fFolder / "d/a.txt", now - std::chrono::hours(48));
  std::filesystem::last_write_time(fFolder / "d/b.txt", now - std::chrono::hours(24));
  TDateTime timeA = 0, timeB = 0;
  ASSERT_TRUE(fFiles->GetFileTime("d/a.txt", timeA, true));
  ASSERT_TRUE(fFiles->GetFileTime("d/b.txt", timeB, true));
  ASSERT_NEAR(timeB - timeA, 1.0, 1e-6);
  Build();
  fImport->set_FileName("d/a.txt|d/b.txt");
  fExport->set_FileName("out.txt");
  fImport->set_FirstLineAsTitle(true);
  Column("T", dtInteger);
  for (const std::string& root : {fFolder.Path(), fFolder.Path() + "/"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(root + " " + std::to_string(static_cast<int>(c.Type)));
      // The storage's folder is its current directory.
      fFiles->SetRootPath(root);
      fFiles->Connect();
      fImport->set_FileInfoColumnsType(c.Type);
      fImportNode->Deactivate(namSynchronous);
      ASSERT_EQ(testing::ErrorOf([&] { Run(); }), testing::kNoError);
      Ref<IQZDataSource> table = Imported();
      ASSERT_TRUE(table);
      Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
      ASSERT_EQ(defs->get_Count(), c.Time ? 3 : 2);
      Ref<IQZColumnInfo> nameDef = defs->FindColumnInfo("FileName");
      ASSERT_TRUE(nameDef);
      EXPECT_EQ(nameDef->get_DataType(), dtString);
      const int32_t name = nameDef->get_Index();
      ASSERT_EQ(table->get_RowCount(), 3);
      Ref<IQZColumnInfo> timeDef = defs->FindColumnInfo("FileTime");
      ASSERT_EQ(static_cast<bool>(timeDef), c.Time);
      if (timeDef) {
        EXPECT_EQ(timeDef->get_DataType(), dtDateTime);
      }
      const int32_t time = timeDef ? timeDef->get_Index() : -1;
      for (int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table->AsVariant(i, 0), Variant(int64_t{i + 1}));
        // "@" stands for the storage's folder as an absolute path.
        std::string expected = c.Names[static_cast<size_t>(i)];
        if (expected[0] == '@') expected = fFolder.Path() + expected.substr(1);
        EXPECT_EQ(table->AsString(i, name), expected) << i;
        if (time < 0) continue;
        EXPECT_NEAR(table->AsDateTime(i, time), i < 2 ? timeA : timeB, 1e-9) << i;
      }
    }
  }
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

// A table of many blocks through the export's run (its input port's view, formatted in blocks
// on the pool): the file imported comes back byte for byte, qualified values included.
TEST_F(TextFilesFlow, ALargeExportWritesBackTheFileItsInputRead) {
  std::string text = "Name\tCode\tAmount\n";
  for (int r = 0; r < 5000; ++r) {
    const std::string n = std::to_string(r);
    switch (r % 4) {
      case 0:
        text += "plain " + n;
        break;
      case 1:
        text += "\"two\nlines " + n + "\"";
        break;
      case 2:
        text += "\"say \"\"" + n + "\"\"\"";
        break;
      default:
        text += "\"tab\t" + n + "\"";
        break;
    }
    text += "\t" + std::to_string(r * 7 - 900) + "\t" + std::to_string(r) + ".25\n";
  }
  fFolder.Write("a.txt", text);
  Build();
  fImport->set_FileName("a.txt");
  fImport->set_DecimalSeparator('.');
  Column("Name", dtString);
  Column("Code", dtInteger);
  Column("Amount", dtFloat);
  fExport->set_FileName("out.txt");
  fExport->set_LineEnding(leLF);
  fExport->set_DecimalSeparator('.');
  fExport->set_CaptionType(ctUseColumnNames);
  ASSERT_EQ(testing::ErrorOf([&] { Run(); }), testing::kNoError);
  EXPECT_EQ(fFolder.Read("out.txt"), text);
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

// A session's record on the running thread takes the run's warnings, each about its node:
// those logged in the import's own steps and those of the work it queues.
TEST_F(TextFilesFlow, TheWarningsOfARunAreAboutTheNodeThatLoggedThem) {
  struct TTakingRecord : TQZThreadContext, TQZLogRecordSink {
    std::mutex Lock;
    std::vector<std::tuple<TQZLogLevel, std::string, std::string>> Taken;
    void TakeLogRecord(TQZLogLevel level, std::string_view message,
                       std::string_view subject) noexcept override {
      std::lock_guard guard(Lock);
      Taken.emplace_back(level, std::string(message), std::string(subject));
    }
  };
  fFolder.Write("a.txt", "N\n1\nx\n");
  Build();
  fImport->set_FileName("a.txt");
  Column("N", dtInteger);
  fExport->set_FileName("out.txt");
  auto record = std::make_shared<TTakingRecord>();
  TQZThreadContextRef previous = SetCurrentContext(record);
  const std::string error = testing::ErrorOf([&] { Run(); });
  SetCurrentContext(std::move(previous));
  ASSERT_EQ(error, testing::kNoError);
  const std::tuple<TQZLogLevel, std::string, std::string> rowWarning{
      llWarn,
      "Error occurred while parsing line 3: Failed to convert \"x\" value in \"N\" column to "
      "integer.",
      "Import"};
  EXPECT_NE(std::ranges::find(record->Taken, rowWarning), record->Taken.end());
  for (const auto& [level, message, subject] : record->Taken)
    EXPECT_EQ(subject, "Import") << message;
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

// A file name's %Name% is the control variables' value: in a run, and in an editor once it ran
// the node's control variables alone (the editor's checks and previews then see the file the
// run reads). A name empty only after the substitution is refused as an empty one; a name
// that references no variable stays as it is typed.
TEST_F(TextFilesFlow, FileNamesTakeTheControlVariables) {
  fFolder.Write("by_variable.txt", "Name\nfirst\nsecond\n");
  struct TCase {
    std::string_view ImportName, ExportName;
    bool Found;  // the import's file, once the variables ran
    std::string_view Error;
  };
  for (const TCase& c : {
           TCase{"%Base%.txt", "%Base%_out.txt", true, ""},
           TCase{"%Empty%", "out.txt", false, "File name cannot be empty"},
           TCase{"by_variable.txt", "%Empty%", true, "File name cannot be empty"},
           TCase{"%Unknown%.txt", "out.txt", false, "\"%Unknown%.txt\" file not found"},
       }) {
    SCOPED_TRACE(c.ImportName);
    Owned<TQZVariables> variables = testing::NewVariables(
        {{"Base", dtString, Variant("by_variable")}, {"Empty", dtString, Variant("")}});
    Build();
    LinkVariables(variables);
    fImport->set_FileName(c.ImportName);
    Column("Name", dtString);
    fExport->set_FileName(c.ExportName);
    const bool named = c.Error.empty();
    const bool substituted = c.ImportName.starts_with('%');
    EXPECT_EQ(fImport->FileExists(), c.Found && !substituted) << "before the variables ran";
    fUnit->WorkFlow()->ActivateInputPortsByName(fImportNode, {"ControlVariables"}, pmExecute,
                                                nullptr, namSynchronous);
    EXPECT_EQ(fImport->FileExists(), c.Found);
    if (c.Found) {
      EXPECT_EQ(fImport->Preview(5, 100), (std::vector<std::string>{"Name", "first", "second"}));
    }
    const std::string error = testing::ErrorOf([&] { Run(); });
    EXPECT_EQ(error, named ? testing::kNoError : std::string(c.Error));
    if (named) {
      ASSERT_TRUE(Imported());
      EXPECT_EQ(Imported()->get_RowCount(), 2);
      EXPECT_NE(fFolder.Read("by_variable_out.txt").find("second"), std::string::npos);
    }
  }
}

// The editor's calls through their asynchronous twins: each answers its work item at once, and
// the item's end leaves what the call itself leaves (its result through ReadResult, the
// suggested settings and columns on the node), each run as a completed process of the
// session's tracker.
class TextFilesAsync : public TextFilesFlow {
 protected:
  void SetUp() override {
    TextFilesFlow::SetUp();
    RegisterRemoteModule();
    fFolder.Write("a.csv",
                  "Id;Name;Amount;Day\r\n1;ab;1,5;31.12.2020 13:45\r\n2;\"c;d\";2,25;"
                  "01.01.2021 08:00\r\n");
    Build();
    fImport->set_FileName("a.csv");
  }
  // The twin called with fill's arguments; its item once it ended, and its process.
  Ref<IQZWorkItem> Twin(int32_t method,
                        const std::function<void(TQZMessageDynamicData&)>& fill = {}) {
    fTracker->ClearTerminatedProcesses();
    testing::TReplySession session;
    testing::CallInvoker(static_cast<IQZImportTextFile*>(fImport), IQZImportTextFile_InterfaceID,
                         method, session, fill);
    Ref<IQZWorkItem> item = session.Exported ? session.Exported.As<IQZWorkItem>() : nullptr;
    if (item) item->WaitFor(kWaitInfinite);
    return item;
  }
  // ReadResult of an ended item: its error ("(no error)") and reply.
  std::string ReadResult(IQZWorkItem* item, testing::TReplySession& read) {
    return testing::ErrorOf([&] {
      testing::CallInvoker(item, IQZWorkItem_InterfaceID, IQZWorkItem_ReadResult_MethodID, read);
    });
  }
  // The one process the twin ran as: its caption and status ("(none)" without one).
  std::string ProcessOfTwin() {
    Ref<IQZProgressTrackerProcessControlList> list = fTracker->GetProcessControlList();
    if (list->get_Count() != 1) return "(" + std::to_string(list->get_Count()) + " processes)";
    return list->getItem(0)->get_Caption() + " " +
           std::to_string(static_cast<int>(list->getItem(0)->GetStatus()));
  }
  static std::string Ended(const char* caption, TQZProgressTrackerProcessStatus status) {
    return std::string(caption) + " " + std::to_string(static_cast<int>(status));
  }
  // What the suggestions leave on the node.
  std::string Symbols() {
    return std::string{fImport->get_DelimiterChar(),    '|', fImport->get_TextQualifier(), '|',
                       fImport->get_DecimalSeparator(), '|', fImport->get_DateSeparator()} +
           "|" + fImport->get_DateFormat();
  }
  std::string Columns() {
    std::string text;
    for (int32_t i = 0; i < fImport->ColumnDefs()->GetCount(); ++i) {
      TQZTextFileColumnDef* d = fImport->ColumnDefs()->Def(i);
      text += d->Name() + ":" + std::to_string(d->DataType()) + " ";
    }
    return text;
  }
  void ResetSymbols() {
    fImport->set_DelimiterChar('\t');
    fImport->set_TextQualifier('\0');
    fImport->set_DecimalSeparator('\0');
    fImport->set_DateSeparator('\0');
    fImport->set_DateFormat("");
  }
};

TEST_F(TextFilesAsync, TheSymbolsTwinSuggestsWhatTheCallSuggests) {
  fImport->SuggestTableSymbols();
  const std::string direct = Symbols();
  EXPECT_EQ(direct, ";|\"|,|.|dd/MM/yyyy");
  ResetSymbols();
  ASSERT_NE(Symbols(), direct);
  Ref<IQZWorkItem> item = Twin(IQZImportTextFile_SuggestTableSymbolsAsync_MethodID);
  ASSERT_TRUE(item);
  EXPECT_EQ(Symbols(), direct);
  EXPECT_EQ(ProcessOfTwin(), Ended("Format suggestion", ptpsCompleted));
  testing::TReplySession read;
  EXPECT_EQ(ReadResult(item.get(), read), "Task gives no result");
}

TEST_F(TextFilesAsync, TheColumnsTwinSuggestsWhatTheCallSuggests) {
  fImport->set_DelimiterChar(';');
  fImport->set_DecimalSeparator(',');
  fImport->SuggestFormat({});
  const std::string direct = Columns();
  EXPECT_EQ(direct, "Id:4 Name:5 Amount:3 Day:5 ");
  fImport->ColumnDefs()->Clear();
  Ref<IQZWorkItem> item =
      Twin(IQZImportTextFile_SuggestFormatAsync_MethodID, [](TQZMessageDynamicData& r) {
        wire::TContext in{r, nullptr, false};
        wire::DynArray<wire::Int<int32_t, 4, true>>::Put(in, 32, std::vector<int32_t>{});
      });
  ASSERT_TRUE(item);
  EXPECT_EQ(Columns(), direct);
  EXPECT_EQ(ProcessOfTwin(), Ended("Column suggestion", ptpsCompleted));
}

TEST_F(TextFilesAsync, ThePreviewTwinsItemCarriesTheLines) {
  fImport->set_RowsToSkip(1);
  const std::vector<std::string> direct = fImport->Preview(25, 6);
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_EQ(direct[0], "1;ab;\xE2\x80\xA6");
  Ref<IQZWorkItem> item =
      Twin(IQZImportTextFile_PreviewAsync_MethodID, [](TQZMessageDynamicData& r) {
        r.set_StaticDataSize(IQZImportTextFile_PreviewAsync_RequestSize);
        wire::TContext in{r, nullptr, false};
        wire::Int<int32_t, 4, true>::Put(in, 32, 25);
        wire::Int<int32_t, 4, true>::Put(in, 36, 6);
      });
  ASSERT_TRUE(item);
  EXPECT_EQ(ProcessOfTwin(), Ended("Preview", ptpsCompleted));
  testing::TReplySession read;
  ASSERT_EQ(ReadResult(item.get(), read), "(no error)");
  ASSERT_TRUE(read.Reply);
  EXPECT_EQ(read.Reply->get_StaticDataSize(), IQZImportTextFile_Preview_ReplySize);
  wire::TContext res{*read.Reply, &read, false};
  std::vector<std::string> lines;
  wire::DynArray<wire::WideStr>::Get(res, 20, lines);
  EXPECT_EQ(lines, direct);
}

// A failure reaches the caller of each twin as the call's own error, and its process ends
// failed: a download that fails, a first line beyond the suggestions' reading limit.
TEST_F(TextFilesAsync, ATwinsFailureReachesItsCaller) {
  auto noPositions = [](TQZMessageDynamicData& r) {
    wire::TContext in{r, nullptr, false};
    wire::DynArray<wire::Int<int32_t, 4, true>>::Put(in, 32, std::vector<int32_t>{});
  };
  auto previewArgs = [](TQZMessageDynamicData& r) {
    r.set_StaticDataSize(IQZImportTextFile_PreviewAsync_RequestSize);
    wire::TContext in{r, nullptr, false};
    wire::Int<int32_t, 4, true>::Put(in, 32, 25);
    wire::Int<int32_t, 4, true>::Put(in, 36, 4096);
  };
  struct Case {
    const char* file;
    int32_t method;
    std::function<void(TQZMessageDynamicData&)> fill;
    std::function<void()> direct;
  };
  const std::string limit =
      "While parsing the text file, the reading limit of 32772 bytes was reached";
  const char* const download = "http://127.0.0.1:1/none.csv";
  const Case cases[] = {
      {"long.txt",
       IQZImportTextFile_SuggestTableSymbolsAsync_MethodID,
       {},
       [&] { fImport->SuggestTableSymbols(); }},
      {"long.txt", IQZImportTextFile_SuggestFormatAsync_MethodID, noPositions,
       [&] { fImport->SuggestFormat({}); }},
      {download,
       IQZImportTextFile_SuggestTableSymbolsAsync_MethodID,
       {},
       [&] { fImport->SuggestTableSymbols(); }},
      {download, IQZImportTextFile_SuggestFormatAsync_MethodID, noPositions,
       [&] { fImport->SuggestFormat({}); }},
      {download, IQZImportTextFile_PreviewAsync_MethodID, previewArgs,
       [&] { (void)fImport->Preview(25, 4096); }},
  };
  fFolder.Write("long.txt", std::string(40000, 'x') + "\n");
  fImport->set_RowsToScan(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.method));
    fImport->set_FileName(c.file);
    const std::string expected = testing::ErrorOf(c.direct);
    ASSERT_NE(expected, testing::kNoError);
    if (c.file == std::string("long.txt")) {
      EXPECT_EQ(expected, limit);
    }
    Ref<IQZWorkItem> item = Twin(c.method, c.fill);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->get_Failed());
    testing::TReplySession read;
    EXPECT_EQ(ReadResult(item.get(), read), expected);
    EXPECT_EQ(ProcessOfTwin().substr(ProcessOfTwin().rfind(' ') + 1),
              std::to_string(static_cast<int>(ptpsError)));
  }
}

// A cancel asked for while a twin reads ends it at its next line: the process ends cancelled,
// the twin's item failed, and nothing changes (no lines, the suggested settings and columns as
// they were). The file is a pipe whose writer holds back the rest of the lines until the
// cancel was asked for.
TEST_F(TextFilesAsync, ACancelledTwinEndsCancelledAndChangesNothing) {
  auto noPositions = [](TQZMessageDynamicData& r) {
    wire::TContext in{r, nullptr, false};
    wire::DynArray<wire::Int<int32_t, 4, true>>::Put(in, 32, std::vector<int32_t>{});
  };
  auto previewArgs = [](TQZMessageDynamicData& r) {
    r.set_StaticDataSize(IQZImportTextFile_PreviewAsync_RequestSize);
    wire::TContext in{r, nullptr, false};
    wire::Int<int32_t, 4, true>::Put(in, 32, 25);
    wire::Int<int32_t, 4, true>::Put(in, 36, 4096);
  };
  struct Case {
    const char* caption;
    int32_t method;
    std::function<void(TQZMessageDynamicData&)> fill;
  };
  const Case cases[] = {
      {"Preview", IQZImportTextFile_PreviewAsync_MethodID, previewArgs},
      {"Format suggestion", IQZImportTextFile_SuggestTableSymbolsAsync_MethodID, {}},
      {"Column suggestion", IQZImportTextFile_SuggestFormatAsync_MethodID, noPositions},
  };
  // The settings and columns of the file a.csv, which the cancelled calls must keep.
  fImport->SuggestTableSymbols();
  fImport->SuggestFormat({});
  const std::string symbols = Symbols(), columns = Columns();
  ASSERT_EQ(columns, "Id:4 Name:5 Amount:3 Day:2 ");  // the date format suggested first
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const std::string name = "pipe" + std::to_string(++n) + ".txt";
    const std::string pipe = fFolder.Path() + "/" + name;
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int fd = open(pipe.c_str(), O_RDWR);  // a writer that keeps the pipe open
    ASSERT_GE(fd, 0);
    std::string head = "A\tB\n";
    for (int i = 0; i < 10; ++i)
      head += "line " + std::to_string(i) + "\t" + std::to_string(i) + "\n";
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    fImport->set_FileName(name);
    fImport->set_RowsToScan(100000);
    fTracker->ClearTerminatedProcesses();
    testing::TReplySession session;
    testing::CallInvoker(static_cast<IQZImportTextFile*>(fImport), IQZImportTextFile_InterfaceID,
                         c.method, session, c.fill);
    Ref<IQZWorkItem> item = session.Exported ? session.Exported.As<IQZWorkItem>() : nullptr;
    ASSERT_TRUE(item);
    // The process appears once the twin runs (its reader then waits for the pipe).
    Ref<IQZProgressTrackerProcessControl> process;
    while (!process && !item->get_Finished()) {
      process = fTracker->FindProcessByWorkItem(item.get(), true);
      if (!process) std::this_thread::yield();
    }
    ASSERT_TRUE(process);
    EXPECT_EQ(process->get_Caption(), c.caption);
    process->Cancel();
    // Fewer bytes than the pipe holds: the write never waits for the cancelled reader.
    std::string rest;
    for (int i = 10; i < 1000; ++i)
      rest += "line " + std::to_string(i) + "\t" + std::to_string(i) + "\n";
    ASSERT_EQ(write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    // The writer stays until the call ended: the reader never meets the pipe's end (a guard
    // against a hang, not a time measured).
    item->WaitFor(60000);
    close(fd);
    ASSERT_TRUE(item->get_Finished());
    EXPECT_TRUE(item->get_Failed());
    EXPECT_EQ(process->GetStatus(), ptpsExplicitCanceled);
    testing::TReplySession read;
    EXPECT_NE(ReadResult(item.get(), read), "(no error)");
    EXPECT_FALSE(read.Reply);
    EXPECT_EQ(Symbols(), symbols);
    EXPECT_EQ(Columns(), columns);
  }
}

// The export's preview through its twin: the lines of the call.
TEST_F(TextFilesFlow, TheExportPreviewTwinsItemCarriesTheLines) {
  RegisterRemoteModule();
  fFolder.Write("a.txt", "Name\tAmount\nab\t1,5\n");
  Build();
  fImport->set_FileName("a.txt");
  fImport->set_DecimalSeparator(',');
  Column("Name", dtString);
  Column("Amount", dtFloat);
  fExport->set_DelimiterChar(';');
  ASSERT_EQ(testing::ErrorOf([&] { fImportNode->Activate(pmExecute, namSynchronous); }),
            testing::kNoError);
  const std::vector<std::string> direct = fExport->Preview(25);
  ASSERT_EQ(direct.size(), 2u);
  testing::TReplySession session;
  testing::CallInvoker(static_cast<IQZExportTextFile*>(fExport), IQZExportTextFile_InterfaceID,
                       IQZExportTextFile_PreviewAsync_MethodID, session,
                       [](TQZMessageDynamicData& r) {
                         wire::TContext in{r, nullptr, false};
                         wire::Int<int32_t, 4, true>::Put(in, 32, 25);
                       });
  Ref<IQZWorkItem> item = session.Exported ? session.Exported.As<IQZWorkItem>() : nullptr;
  ASSERT_TRUE(item);
  item->WaitFor(kWaitInfinite);
  testing::TReplySession read;
  ASSERT_EQ(testing::ErrorOf([&] {
              testing::CallInvoker(item.get(), IQZWorkItem_InterfaceID,
                                   IQZWorkItem_ReadResult_MethodID, read);
            }),
            testing::kNoError);
  ASSERT_TRUE(read.Reply);
  wire::TContext res{*read.Reply, &read, false};
  std::vector<std::string> lines;
  wire::DynArray<wire::WideStr>::Get(res, 20, lines);
  EXPECT_EQ(lines, direct);
}

}  // namespace
}  // namespace qz
