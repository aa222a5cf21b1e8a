/*
 * Drives the shared base of the HTTP client engine through a small subclass, without an import run
 * or a network request. Settings and headers are written by one route (class setters, interfaces
 * or a saved configuration) and read back by another, so the routes must share one state. The dump
 * tests put a root file storage into the engine's scope, then go through Prepare, a written dump
 * and Finish, and count files to see which folder got it. The last test covers the vendor: its
 * port definitions and the engine it creates.
 */
#include "nodes/io/http_client_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "model/ports/connection_ports.h"
#include "model/ports/socket_def_items.h"
#include "model/testing/socket_fixtures.h"
#include "nodes/io/request_dump.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::LoadConfigXml;
using testing::SaveConfigXml;
using testing::TScopeStorageResolver;
using testing::TTempFolder;

// The base with a column rule and an empty source, without a workflow around it.
class TTestHTTPClient : public TQZHTTPClientBase {
  QZ_CLASS(TTestHTTPClient, TQZHTTPClientBase)

 public:
  using TQZHTTPClientBase::TQZHTTPClientBase;
  TQZUsageType ColumnUsage(std::string_view column) override {
    return column == "city" ? utActive : utUnspecified;
  }
  // Stands for the start of a run. The dump tests write their file between Prepare and Finish,
  // because Prepare is what connects the dump folder.
  void Prepare() { PrepareExecute(); }
  void Finish() { ReleaseResults(); }
  // Counts the DoChanged calls. Tests set it to 0 right before the setters they measure, so
  // notifications from construction or earlier steps do not enter the count.
  int Changes = 0;

 protected:
  bool Eof(TQZImportContext&) override { return true; }
  void DoChanged() override {
    ++Changes;
    TQZHTTPClientBase::DoChanged();
  }
};

// Counts the regular files directly in dir: is_regular_file adds 1 or 0, so subfolders and their
// contents are left out. A missing folder makes directory_iterator throw instead of giving 0.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.is_regular_file();
  return n;
}

// Picks the persistence interface out of the engine's bases for SaveConfigXml and LoadConfigXml.
// The pointer adds no reference, so the caller's Ref must outlive its use.
IQZConfigPersistEx* Persist(TQZHTTPClientBase* e) { return static_cast<IQZConfigPersistEx*>(e); }

TEST(HTTPClientBase, DefaultsPortsAndChanges) {
  Ref<TTestHTTPClient> e = Make<TTestHTTPClient>();
  EXPECT_TRUE(e->get_ProduceErrorDescs());
  EXPECT_FALSE(e->get_DumpRequest());
  EXPECT_FALSE(e->get_UseResponseStub());
  EXPECT_EQ(e->get_DumpRequestFolder(), "");
  EXPECT_EQ(e->get_ResponseStub(), "");
  EXPECT_EQ(e->CustomHeaders()->GetCount(), 0);
  Ref<IQZModelEngineInputPortItems> inputs = e->get_InputPorts();
  Ref<IQZModelEngineOutputPortItems> outputs = e->get_OutputPorts();
  EXPECT_TRUE(inputs->FindInputPortItemByName("RequestDataSource"));
  EXPECT_TRUE(inputs->FindInputPortItemByName("Connection"));
  EXPECT_TRUE(outputs->FindOutputPortItemByName("DataSet"));
  EXPECT_TRUE(outputs->FindOutputPortItemByName("AdditionalData"));

  // A different value is a change, the same value none.
  e->Changes = 0;
  e->set_ProduceErrorDescs(true);
  e->set_DumpRequest(false);
  e->set_ResponseStub("");
  EXPECT_EQ(e->Changes, 0);
  // Each of the five setters now gets a value that differs from the current one, which gives one
  // notification apiece and 5 in all.
  e->set_ProduceErrorDescs(false);
  e->set_DumpRequest(true);
  e->set_DumpRequestFolder("dumps");
  e->set_UseResponseStub(true);
  e->set_ResponseStub("answer.json");
  EXPECT_EQ(e->Changes, 5);
  // The count goes from 5 to at least 6. The check is a lower bound because adding the header and
  // naming it may each notify.
  e->CustomHeaders()->AddHeader()->SetName("X-Id");
  EXPECT_GE(e->Changes, 6);  // the headers' changes are the engine's

  // Without a link there is no request table and a run makes one request.
  EXPECT_FALSE(e->RequestDataSource());
  EXPECT_EQ(e->RequestCount(), 1);
  EXPECT_EQ(e->ColumnUsage("city"), utActive);
}

TEST(HTTPClientBase, AnswersItsInterfaces) {
  Ref<TTestHTTPClient> e = Make<TTestHTTPClient>();
  // Reaches the engine as an outside caller would, by asking its IUnknown for the interface, so
  // the checks cover the interface lookup and not only the class.
  Ref<IQZHTTPClientEngine> client = Ref<IUnknown>(e->GetUnknownEntry()).As<IQZHTTPClientEngine>();
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->get_ProduceErrorDescs());
  EXPECT_EQ(client->get_CacheStringsMode(), csmAuto);  // the import engine's members
  EXPECT_TRUE(client->get_InputPorts()->FindInputPortItemByName("RequestDataSource"));
  EXPECT_FALSE(client->get_RequestDataSource());

  Ref<IQZWSDLRequestDebug> debug = client->get_RequestDebug();
  e->Changes = 0;
  debug->set_DumpRequest(true);
  debug->set_DumpRequestFolder("d");
  debug->set_UseResponseStub(true);
  debug->set_ResponseStub("s.json");
  EXPECT_EQ(e->Changes, 4);
  EXPECT_TRUE(e->get_DumpRequest());
  EXPECT_EQ(e->get_DumpRequestFolder(), "d");
  EXPECT_EQ(debug->get_ResponseStub(), "s.json");
  EXPECT_FALSE(debug->get_RootFileStorage());  // no file storage in the scope

  Ref<IQZHTTPHeadersCollection> headers =
      client->get_CustomHeadersConfigurator()->get_CustomHeaders();
  // The item is added through the interface but lives in the engine's own collection, as the later
  // look at CustomHeaders shows. The first item of an empty list starts out as "header0".
  Ref<IQZHTTPHeaderItem> item = headers->AddHeaderItem();
  EXPECT_EQ(item->get_Name(), "header0");
  item->set_Name("X-Trace");
  item->set_HeaderValue("on");
  // A blank is not allowed in a header name. The refused call must leave the item as it was, so
  // the name is still "X-Trace" two checks further on.
  EXPECT_EQ(ErrorOf([&] { item->set_Name("X Trace"); }), "Invalid X Trace header name");
  EXPECT_EQ(headers->HeaderItemAt(0)->get_HeaderValue(), "on");
  EXPECT_EQ(e->CustomHeaders()->Headers()[0].Name, "X-Trace");
  headers->AddHeaderItem();
  headers->DeleteHeaderItem(0);
  EXPECT_EQ(headers->get_Count(), 1);
  headers->ClearHeaderItems();
  EXPECT_EQ(e->CustomHeaders()->GetCount(), 0);
}

TEST(HTTPClientBase, SettingsAndHeadersPersist) {
  Ref<TTestHTTPClient> e = Make<TTestHTTPClient>();
  // A new node writes no "CustomHeaders".
  EXPECT_EQ(SaveConfigXml(Persist(e.get())).find("CustomHeaders"), std::string::npos);
  // Every setting gets a value other than its default. One lost in saving or loading would
  // otherwise go unnoticed, since the second engine starts from the same defaults.
  e->set_ProduceErrorDescs(false);
  e->set_DumpRequest(true);
  e->set_DumpRequestFolder("dumps");
  e->set_UseResponseStub(true);
  e->set_ResponseStub("answer.json");
  TQZHTTPHeaderItem* h = e->CustomHeaders()->AddHeader();
  h->SetName("X-Request-Id");
  h->SetHeaderValue("42");
  const std::string saved = SaveConfigXml(Persist(e.get()));
  EXPECT_NE(saved.find("CustomHeaders"), std::string::npos) << saved;

  Ref<TTestHTTPClient> again = Make<TTestHTTPClient>();
  // The target already has a header. Loading must replace the list and not append to it: with one
  // saved header the count has to be 1, where appending would give 2.
  again->CustomHeaders()->AddHeader()->SetName("Old");
  LoadConfigXml(Persist(again.get()), saved);
  EXPECT_FALSE(again->get_ProduceErrorDescs());
  EXPECT_TRUE(again->get_DumpRequest());
  EXPECT_EQ(again->get_DumpRequestFolder(), "dumps");
  EXPECT_TRUE(again->get_UseResponseStub());
  EXPECT_EQ(again->get_ResponseStub(), "answer.json");
  ASSERT_EQ(again->CustomHeaders()->GetCount(), 1);
  EXPECT_EQ(again->CustomHeaders()->Header(0)->Name(), "X-Request-Id");
  EXPECT_EQ(again->CustomHeaders()->Header(0)->GetHeaderValue(), "42");

  // A configuration without headers empties the list.
  LoadConfigXml(Persist(again.get()), "<Root/>");
  EXPECT_EQ(again->CustomHeaders()->GetCount(), 0);
  EXPECT_TRUE(again->get_ProduceErrorDescs());  // the default of an absent value
}

TEST(HTTPClientBase, DumpFolderFollowsItsSetting) {
  TScopeStorageResolver resolver;
  TTempFolder folder;
  Ref<TQZSimpleRootFileStorage> root = Make<TQZSimpleRootFileStorage>();
  root->SetRootPath(folder.Path());
  root->Connect();
  Ref<TTestHTTPClient> e = Make<TTestHTTPClient>();
  EXPECT_FALSE(e->DumpRequestFileStorage());  // no file storage yet
  e->GetScope()->Add(static_cast<IQZRootFileStorage*>(root.get()));
  ASSERT_TRUE(e->RootFileStorage());

  folder.MakeDir("first");
  folder.MakeDir("second");
  // The folder name is relative to the root storage, so "first" means the subfolder made above.
  e->set_DumpRequestFolder("first");
  e->set_DumpRequest(true);
  e->Prepare();  // connects the dump folder
  // This reference is kept past Finish, so that after the folder changes the test can compare
  // pointers and show that the engine still uses the same object.
  Ref<IQZFileStorage> dump = e->DumpRequestFileStorage();
  ASSERT_TRUE(dump);
  EXPECT_TRUE(dump->get_Connected());
  SaveRequestDump(dump.get(), {"GET / HTTP/1.1"}, "");
  e->Finish();
  EXPECT_EQ(FilesIn(folder / "first"), 1u);

  // The same storage moves to the new folder; the next run writes there.
  e->set_DumpRequestFolder("second");
  EXPECT_EQ(e->DumpRequestFileStorage().get(), dump.get());
  e->Prepare();
  EXPECT_TRUE(dump->get_Connected());
  SaveRequestDump(dump.get(), {"GET / HTTP/1.1"}, "");
  e->Finish();
  // One dump per run: the second run must add nothing to "first", so the counts are 1 and 1 and
  // not 2 and 0.
  EXPECT_EQ(FilesIn(folder / "first"), 1u);
  EXPECT_EQ(FilesIn(folder / "second"), 1u);
}

// The node moves to another package (its scope answers another root storage): the dump folder
// is then the folder of the new root, not of the old one.
TEST(HTTPClientBase, DumpFolderFollowsTheRootStorage) {
  TScopeStorageResolver resolver;
  TTempFolder first, second;
  first.MakeDir("dumps");
  second.MakeDir("dumps");
  auto rootAt = [](const TTempFolder& folder) {
    Ref<TQZSimpleRootFileStorage> root = Make<TQZSimpleRootFileStorage>();
    root->SetRootPath(folder.Path());
    root->Connect();
    return root;
  };
  // Both roots have a subfolder of the same name, so the engine's folder setting stays "dumps"
  // throughout and only the root storage decides where a dump lands.
  Ref<TQZSimpleRootFileStorage> rootA = rootAt(first), rootB = rootAt(second);
  Ref<TTestHTTPClient> e = Make<TTestHTTPClient>();
  e->set_DumpRequestFolder("dumps");
  e->set_DumpRequest(true);
  e->GetScope()->Add(static_cast<IQZRootFileStorage*>(rootA.get()));
  e->Prepare();
  SaveRequestDump(e->DumpRequestFileStorage().get(), {"GET / HTTP/1.1"}, "");
  e->Finish();
  EXPECT_EQ(FilesIn(first / "dumps"), 1u);

  // The old root is removed before the new one is added, so the scope never holds two root
  // storages for the lookup to choose between.
  e->GetScope()->Remove(static_cast<IQZRootFileStorage*>(rootA.get()));
  e->GetScope()->Add(static_cast<IQZRootFileStorage*>(rootB.get()));
  e->Prepare();
  Ref<IQZFileStorage> dump = e->DumpRequestFileStorage();
  ASSERT_TRUE(dump);
  EXPECT_TRUE(dump->get_Connected());
  SaveRequestDump(dump.get(), {"GET / HTTP/1.1"}, "");
  e->Finish();
  EXPECT_EQ(FilesIn(first / "dumps"), 1u);
  EXPECT_EQ(FilesIn(second / "dumps"), 1u);

  // Without a root storage there is no dump folder either.
  e->GetScope()->Remove(static_cast<IQZRootFileStorage*>(rootB.get()));
  EXPECT_FALSE(e->DumpRequestFileStorage());
}

// A minimal vendor: it names the interface types and supplies the engine, while the port
// definitions tested below come from its base.
class TTestHTTPClientVendor : public TQZHTTPClientBaseVendor {
  QZ_CLASS(TTestHTTPClientVendor, TQZHTTPClientBaseVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentEngineVendor>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelComponentVendor>();
  }
  const TQZTypeInfo* GetConnectionInterfaceType() const override {
    return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
  }
  Ref<TQZImportModelComponentEngine> ImportEngineClass() override {
    return Make<TTestHTTPClient>(AsEngineVendor());
  }
};

class HTTPClientVendor : public testing::SocketItemsFixture {};

TEST_F(HTTPClientVendor, DefinesTheRequestAndAdditionalDataPorts) {
  Ref<TTestHTTPClientVendor> vendor = Make<TTestHTTPClientVendor>();
  fRoot->Place(vendor->get_Scope().get());
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  // The ports are checked by position, so a new port or a different order in the base fails here
  // even if all the names are still present.
  ASSERT_EQ(inputs->get_Count(), 3);
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_Name(), "Connection");
  EXPECT_EQ(inputs->InputSocketDefItemAt(1)->get_Name(), "ControlVariables");
  EXPECT_EQ(inputs->InputSocketDefItemAt(2)->get_Name(), "RequestDataSource");
  EXPECT_EQ(inputs->InputSocketDefItemAt(2)->get_DisplayName(), "Request data source");
  EXPECT_TRUE(Supports(inputs->InputSocketDefItemAt(2)->GetInputSocketDef().get(),
                       IQZTuneDataSourceSocketDef::IID));
  Ref<IQZModelOutputSocketDefItems> outputs = vendor->get_OutputSocketDefs();
  ASSERT_EQ(outputs->get_Count(), 2);
  EXPECT_EQ(outputs->OutputSocketDefItemAt(0)->get_Name(), "DataSet");
  EXPECT_EQ(outputs->OutputSocketDefItemAt(1)->get_Name(), "AdditionalData");
  EXPECT_EQ(outputs->OutputSocketDefItemAt(1)->get_DisplayName(), "Additional data");
  EXPECT_TRUE(Supports(outputs->OutputSocketDefItemAt(1)->GetOutputSocketDef().get(),
                       IQZDataSetOutputSocketDef::IID));
  Ref<IQZModelComponentEngine> engine = vendor->CreateEngine();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(Supports(engine.get(), IQZHTTPClientEngine::IID));
  DisposeObject(engine.get(), false);
  vendor->Dispose();
}

}  // namespace
}  // namespace qz
