// The export engine base: the node's three inputs and no output, the table it writes, and a
// CSV-writing export kind that writes its table into a folder storage.
#include "model/engines/export_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/couplers/coupler_def_items.h"
#include "model/engines/testing/csv_export_kind.h"
#include "model/ports/connection_ports.h"
#include "model/ports/socket_def_items.h"
#include "model/ports/tune_data_source.h"
#include "model/testing/socket_fixtures.h"
#include "model/testing/tune_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "storage/file_storage_engine.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A file connection that names a folder storage.
class TFolderConnection : public TQZImplements<TQZInterfacedObject, IQZFileConnection> {
  QZ_CLASS(TFolderConnection, TQZInterfacedObject)

 public:
  explicit TFolderConnection(Ref<IQZFileStorage> storage) : Storage(std::move(storage)) {}
  bool get_Connected() override { return true; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override { return nullptr; }
  Ref<IQZFileStorage> get_FileStorage() override { return Storage; }
  Ref<IQZFileStorage> Storage;
};

using testing::TCsvExportEngine;
using testing::TCsvExportEngineVendor;

// Its engines are asked for an interface they lack.
class TWrongInterfaceExportVendor : public TCsvExportEngineVendor {
  QZ_CLASS(TWrongInterfaceExportVendor, TCsvExportEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataTreeModelComponentEngine>();
  }
};

// Builds its couplers into no list.
class TNoCouplersExportVendor : public TCsvExportEngineVendor {
  QZ_CLASS(TNoCouplersExportVendor, TCsvExportEngineVendor)

 public:
  void CoupleNothing() { BuildDefinitions(nullptr, nullptr, nullptr, nullptr); }

 protected:
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder*, IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {}
};

class ExportEngines : public testing::SocketItemsFixture {};

TEST_F(ExportEngines, CouplersWithoutAListAreNotAdded) {
  Ref<TNoCouplersExportVendor> vendor = Make<TNoCouplersExportVendor>();
  EXPECT_EQ(ErrorOf([&] { vendor->CoupleNothing(); }), testing::kNoError);
  vendor->Dispose();
}

// An engine of the kind is answered for the engine interface; one that lacks the interface
// asked raises, as every engine vendor's.
TEST_F(ExportEngines, TheVendorAnswersItsEnginesInterfaceOrRaises) {
  Ref<TCsvExportEngineVendor> vendor = Make<TCsvExportEngineVendor>();
  Ref<IUnknown> made = vendor->CreateInstance();
  EXPECT_TRUE(made.As<IQZExportModelComponentEngine>());
  DisposeObject(made.get(), false);
  Ref<TCsvExportEngineVendor> wrong = Make<TWrongInterfaceExportVendor>();
  EXPECT_EQ(ErrorOf([&] { wrong->CreateInstance(); }),
            "Interface with " + GuidToString(IQZDataTreeModelComponentEngine::IID) +
                " identifier not supported by the object");
  vendor->Dispose();
  wrong->Dispose();
}

// An export node kind has exactly the inputs "Connection", "DataSource" and an ordinary
// "ControlVariables", no output, the export group, and the two vendor couplers.
TEST_F(ExportEngines, NodeKindDefinitions) {
  Ref<TCsvExportEngineVendor> vendor = Make<TCsvExportEngineVendor>();
  fRoot->Place(vendor->get_Scope().get());
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  struct TInput {
    const char* Name;
    const char* Caption;
    TGUID Def;
  };
  const std::vector<TInput> expected = {
      {"Connection", "Connection", IQZFileConnectionInputSocketDef::IID},
      {"DataSource", "Data source", IQZTuneDataSourceSocketDef::IID},
      {"ControlVariables", "Control variables", IQZControlVariablesInputSocketDef::IID},
  };
  ASSERT_EQ(inputs->get_Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(inputs->InputSocketDefItemAt(i)->get_Name(), expected[i].Name);
    EXPECT_EQ(inputs->InputSocketDefItemAt(i)->get_DisplayName(), expected[i].Caption);
    EXPECT_TRUE(
        Supports(inputs->InputSocketDefItemAt(i)->GetInputSocketDef().get(), expected[i].Def));
  }
  EXPECT_EQ(vendor->get_OutputSocketDefs()->get_Count(), 0);
  // The control variables are an ordinary port, not a service one.
  EXPECT_EQ(vendor->ControlVariablesMode(), 2);
  Ref<IQZControlVariablesInputSocketDef> control =
      inputs->InputSocketDefItemAt(2)->get_SocketDef().As<IQZControlVariablesInputSocketDef>();
  ASSERT_TRUE(control);
  EXPECT_FALSE(control->get_IsService());
  // The tuned table's columns are the shared vendor of the info columns.
  Ref<IQZTuneDataSourceSocketDef> table =
      inputs->InputSocketDefItemAt(1)->get_SocketDef().As<IQZTuneDataSourceSocketDef>();
  ASSERT_TRUE(table);
  EXPECT_TRUE(
      SameInstance(table->get_ColumnDefsVendor().get(), vendor->GetColumnDefsVendor().get()));

  std::vector<const TQZTypeInfo*> groups;
  vendor->GetGroupTypes(groups);
  EXPECT_EQ(groups,
            std::vector<const TQZTypeInfo*>{TypeInfoOf<IQZExportModelComponentVendorGroup>()});
  // Couplers: the tuned column settings to "DataSource", then the control variables.
  Ref<IQZModelElementCouplerDefItems> couplers = vendor->get_CouplerDefs();
  ASSERT_EQ(couplers->get_Count(), 2);
  Ref<IQZModelEngineToSocketCouplerDef> columns =
      couplers->CouplerDefItemAt(0)->get_CouplerDef().As<IQZModelEngineToSocketCouplerDef>();
  ASSERT_TRUE(columns);
  EXPECT_TRUE(columns.As<IQZTuneColumnDefsVendorCouplerDef>());
  EXPECT_TRUE(SameInterfaceInstance(columns->GetSocketDefDest().get(), table.get()));
  EXPECT_TRUE(
      couplers->CouplerDefItemAt(1)->get_CouplerDef().As<IQZControlVariablesVendorCouplerDef>());

  Ref<IQZModelComponentEngine> engine = vendor->CreateEngine();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(Supports(engine.get(), IQZExportModelComponentEngine::IID));
  DisposeObject(engine.get(), false);
  vendor->Dispose();
}

// The engine's port items; without an input table the export data source and its columns are
// nil, and a run fails with the kind's own report.
TEST_F(ExportEngines, PortItemsAndNoTable) {
  Ref<TCsvExportEngine> engine = Make<TCsvExportEngine>();
  TQZModelEngineInputPortItems* items = engine->InputPortItems();
  ASSERT_EQ(items->GetCount(), 3);
  const char* names[] = {"Connection", "DataSource", "ControlVariables"};
  const char* captions[] = {"Connection", "Data source", "Control variables"};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items->PortItemObjectAt(i)->get_Name(), names[i]);
    EXPECT_EQ(items->PortItemObjectAt(i)->get_DisplayName(), captions[i]);
  }
  EXPECT_EQ(engine->OutputPortItems()->GetCount(), 0);
  EXPECT_FALSE(engine->GetExportDataSource());
  EXPECT_FALSE(engine->GetColumnDefs());
  EXPECT_FALSE(engine->GetConnection());
  EXPECT_EQ(ErrorOf([&] { engine->ExecuteEx(nullptr); }), "No table to export");
  EXPECT_EQ(engine->Runs, 1);
}

// A data source the kind places before the run is the one written, and it is dropped after
// the run; without one the port's is taken.
TEST_F(ExportEngines, KindsOwnDataSourceStaysForTheRun) {
  Ref<TCsvExportEngine> engine = Make<TCsvExportEngine>();
  Owned<TQZTuneDataSource> own = NewOwned<TQZTuneDataSource>();
  engine->Own = Ref<IQZTuneDataSource>(static_cast<IQZTuneDataSource*>(own.get()));
  EXPECT_EQ(ErrorOf([&] { engine->ExecuteEx(nullptr); }), "No folder to export to");
  EXPECT_EQ(engine->Seen.get(), static_cast<IQZTuneDataSource*>(own.get()));
  // Dropped by the release after the failed run: the port's (none) is answered again.
  engine->Own = nullptr;
  engine->Seen = nullptr;
  EXPECT_FALSE(engine->GetExportDataSource());
}

// A temporary folder of its own for a test.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrelo_export_XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// End to end: an export node over the CSV kind, its table input linked to a table and its
// connection to a folder; the run writes the expected bytes.
TEST_F(ExportEngines, CsvExportIntoAFolderStorage) {
  TTempDir dir;
  Ref<TQZSimpleRootFileStorage> storage = Make<TQZSimpleRootFileStorage>();
  storage->SetRootPath(dir.Path);
  storage->Connect();
  Ref<TFolderConnection> connection =
      Make<TFolderConnection>(Ref<IQZFileStorage>(static_cast<IQZRootFileStorage*>(storage.get())));

  Ref<TCsvExportEngineVendor> engineVendor = Make<TCsvExportEngineVendor>();
  fRoot->Place(engineVendor->get_Scope().get());
  Ref<TQZModelCommonComponentVendor> vendor =
      Make<TQZModelCommonComponentVendor>(engineVendor->AsEngineVendor());
  Ref<IQZModelComponent> component = vendor->CreateComponent();
  fRoot->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(component)->get_Scope().get());
  Ref<IQZModelInputSocketItems> inputs = component->get_InputSockets();
  ASSERT_EQ(inputs->get_Count(), 3);
  EXPECT_EQ(inputs->InputSocketItemAt(2)->get_Name(), "ControlVariables");
  // None of the node's ports is a service port, the control variables' included.
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_FALSE(
        inputs->InputSocketItemAt(i)->GetInputSocket()->get_SocketParameters().Contains(spService));
  EXPECT_EQ(component->get_OutputSockets()->get_Count(), 0);
  Ref<IQZModelComponentEngine> engineIntf = component->get_Engine();
  auto* engine = dynamic_cast<TCsvExportEngine*>(static_cast<IUnknown*>(engineIntf.get()));
  ASSERT_TRUE(engine);

  Owned<testing::TFixedInputTable> input = testing::MakeInput(
      {{"Id", dtInteger}, {"Town", dtString}}, {{Variant(int64_t{1}), Variant("Oslo")},
                                                {Variant(int64_t{2}), Variant::Null()},
                                                {Variant(int64_t{3}), Variant("Riga")}});
  input->Open();
  inputs->InputSocketItemAt(0)->GetInputSocket()->set_Input(
      static_cast<IQZFileConnection*>(connection.get()));
  inputs->InputSocketItemAt(1)->GetInputSocket()->set_Input(
      static_cast<IQZDataSource*>(input.get()));
  EXPECT_TRUE(
      SameInstance(engine->GetConnection().get(), static_cast<IQZConnection*>(connection.get())));
  Ref<IQZTuneDataSource> tuned = engine->GetExportDataSource();
  ASSERT_TRUE(tuned);
  ASSERT_TRUE(engine->GetColumnDefs());
  EXPECT_EQ(engine->GetColumnDefs()->get_Count(), 2);
  // The node's activation opens its input; here the test does.
  auto* tunedObject = dynamic_cast<TQZTuneDataSource*>(static_cast<IUnknown*>(tuned.get()));
  ASSERT_TRUE(tunedObject);
  tunedObject->Open();
  engine->ExecuteEx(nullptr);
  EXPECT_EQ(FileText(dir.Path + "/out.csv"), "Id;Town\r\n1;Oslo\r\n2;\r\n3;Riga\r\n");
  tunedObject->Close();

  inputs->InputSocketItemAt(1)->GetInputSocket()->set_Input(nullptr);
  inputs->InputSocketItemAt(0)->GetInputSocket()->set_Input(nullptr);
  DisposeObject(component.get(), false);
  vendor->Dispose();
  engineVendor->Dispose();
}

}  // namespace
}  // namespace qz
