// The REST request node in a workflow: a table of requests and a REST service connection
// linked to it, run against the loopback test server; its two outputs read back.
#include "nodes/io/rest_client_engine.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/threads/progress_tracker.h"
#include "core/values/enum_registry.h"
#include "model/engines/multi_input_table_engine.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/ports/connection_ports.h"
#include "model/ports/dataset_ports.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/vendors/connection_component_vendor.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/module.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/io/connection_vendors.h"
#include "nodes/io/io_module.h"
#include "nodes/io/rest_connection.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/testing/http_test_server.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {

// An interface of the test's own, so that the row source can be wrapped as a node kind through the
// same AddKind as the REST node.
struct IQZRequestRowsTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZRequestRowsTestVendor, IQZModelComponentEngineVendor,
               "{5C2E9A41-7B13-4E8D-A0F6-3D91B7C4E201}", "QZ_Test")
};

namespace {

using testing::ErrorOf;
using testing::TSilentPort;
using testing::TTestHTTPServer;
using testing::TTestRequest;
using testing::TTestResponse;

// Keys of the fixture's vendor map. AddNode looks the kind up by one of these and stores it in the
// node as its vendor.
const TGUID kRowsKind = Guid("{8D4F1B27-3C6A-4E59-B0D2-7A1E5C9F3B01}");
const TGUID kServiceKind = Guid("{8D4F1B27-3C6A-4E59-B0D2-7A1E5C9F3B02}");
const TGUID kRESTKind = Guid("{8D4F1B27-3C6A-4E59-B0D2-7A1E5C9F3B03}");

// The rows the request table gives: "city" (String) and "flag" (Boolean).
struct TRequestRow {
  // Without a value the cell is left unset, which the REST node reads as null.
  std::optional<std::string> City;
  bool Flag = false;
};
// The workflow creates the row engine through its vendor, so a test cannot hand it rows directly;
// they pass through this global. Execute reads it at run time, which means a test may change it up
// to the call of Run. SetUp fills it and TearDown clears it.
std::vector<TRequestRow> gRows;

// A source node: it takes no inputs and writes gRows to its output table, which the REST node then
// receives as its request table.
class TRequestRowsEngine : public TQZDataSourceMultiInputDataSetOutputModelComponentEngine {
  QZ_CLASS(TRequestRowsEngine, TQZDataSourceMultiInputDataSetOutputModelComponentEngine)

 public:
  using TQZDataSourceMultiInputDataSetOutputModelComponentEngine::
      TQZDataSourceMultiInputDataSetOutputModelComponentEngine;
  static int32_t GetDefaultInputCount() { return 0; }

 protected:
  void DoProxyColumnsBorn(IQZProxyColumnInfosBuilder* infos, TQZGenerateProxyMode,
                          bool& result) override {
    // The order fixes the indexes that Execute writes to: city is 0 and flag is 1.
    infos->AddColumnType(1, "city", "", dtString, prtOptional);
    infos->AddColumnType(2, "flag", "", dtBoolean, prtOptional);
    result = true;
  }
  void Execute() override {
    Ref<IQZDataSetWriter> writer = OutputDataSet().As<IQZDataSetWriter>();
    for (const TRequestRow& row : gRows) {
      writer->Append();
      // Skipped for a row without a city, so the appended row keeps a null there.
      if (row.City) OutputDataSet()->SetAsString(0, *row.City);
      OutputDataSet()->SetAsBoolean(1, row.Flag);
      writer->Post();
    }
    PublishOutput(3, false);
  }
};

class TRequestRowsVendor : public TQZMultiInputDataSetOutputEngineVendorOf<IQZRequestRowsTestVendor,
                                                                           TRequestRowsEngine> {
  QZ_CLASS(TRequestRowsVendor, TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiInputDataSetOutputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// One row of the AdditionalData output. The defaulted comparison lets a test compare whole tables
// with one EXPECT_EQ.
struct TStatusRow {
  int64_t RequestID, ErrorCode;
  std::string ErrorDesc;
  int64_t HttpStatusCode;
  bool operator==(const TStatusRow&) const = default;
};
// One row of the DataSet output. A failed request has none, so the identifiers may have gaps.
struct TResponseRow {
  int64_t RequestID;
  std::string Response;
  bool operator==(const TResponseRow&) const = default;
};

// Builds the surroundings a workflow needs: node kinds, a progress tracker, a scope through which
// units find both, and a loopback server. SetUp prepares these, Build makes the workflow, and a
// test then adjusts fConnection and fEngine before calling Run. Tests that need a file storage add
// it to fOwnerScope before Build.
class RESTClientNode : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    RegisterNodesIoModule();
    RegisterConnectionOutputSockets();
    // The handler answers by city: "Nowhere" is a 404 with a JSON body, "Slow" waits 1500 ms, and
    // any other name is echoed. An absent parameter reads as an empty name, so the answer is then
    // {"city":""}.
    fServer.Handle("/city", [this](const TTestRequest& r, TTestResponse& out) {
      out.ContentType = "application/json";
      const std::string city = r.Param("city");
      // Called before the answer is composed, so the node is still waiting for this request while
      // the callback looks at the run.
      if (fOnRequest) fOnRequest(city);
      if (city == "Nowhere") {
        out.Status = 404;
        out.Body = "{\"error\":\"unknown\"}";
        return;
      }
      if (city == "Slow") out.DelayMs = 1500;
      out.Body = "{\"city\":\"" + city + "\"}";
    });
    // Returns the method and the body between brackets, so an empty body shows up as "[POST:]".
    fServer.Handle("/echo", [](const TTestRequest& r, TTestResponse& out) {
      out.ContentType = "application/json";
      out.Body = "[" + r.Method + ":" + r.Body + "]";
    });
    fVendors = Make<testing::TTestComponentVendors>();
    AddKind<IQZRequestRowsTestVendor>(kRowsKind, Make<TRequestRowsVendor>());
    AddKind<IQZRESTClientEngineVendor>(kRESTKind, Make<TQZRESTClientEngineVendor>());
    AddServiceKind();
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    // Units get child scopes of this one, which is how they reach the vendor locator and the
    // tracker. Both must be in it before the first NewUnit.
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    // The default rows: the middle one is answered 404, which gives most runs both a success and a
    // status error.
    gRows = {{"Oslo"}, {"Nowhere"}, {"Riga"}};
  }
  void TearDown() override {
    // The units go first, since their scopes hang under fOwnerScope and their nodes were made by
    // the vendors. The scope goes before the tracker it refers to, and the vendors follow last.
    fUnits.clear();
    fOwnerScope.reset();
    fTracker.reset();
    fKinds.clear();
    fEngineVendors.clear();
    // The null checks cover a SetUp that stopped before the service kind was added, because
    // TearDown runs in that case too.
    if (fConnectionVendor) fConnectionVendor->Dispose();
    if (fConnectionEngineVendor) fConnectionEngineVendor->Dispose();
    fConnectionVendor = nullptr;
    fConnectionEngineVendor = nullptr;
    fConnectionKind = nullptr;
    fVendors = nullptr;
    gRows.clear();
    ComponentFixture::TearDown();
  }
  // Intf names the vendor interface through which the cast reaches IQZModelComponentEngineVendor.
  // The two vectors hold references to both vendors until TearDown, and the map gives AddNode the
  // component vendor by its kind.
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
  // The connection node kind of the REST service connections.
  void AddServiceKind() {
    // Three objects stacked: the connection vendor, an engine vendor around it and a component
    // vendor around that. Just the outermost goes into the map; the members keep the inner ones
    // referenced and let TearDown dispose of them from the outside in.
    Ref<TQZRESTClientConnectionVendor> kind = Make<TQZRESTClientConnectionVendor>();
    fRoot->Place(kind->get_Scope().get());
    IQZConnectionVendor* intf = static_cast<IQZRESTClientConnectionVendor*>(kind.get());
    fConnectionKind = Ref<IUnknown>(intf);
    fConnectionEngineVendor = Make<TQZModelConnectionComponentEngineVendor>(intf);
    fRoot->Place(fConnectionEngineVendor->get_Scope().get());
    fConnectionVendor = Make<TQZModelConnectionComponentVendor>(
        static_cast<IQZModelConnectionComponentEngineVendor*>(fConnectionEngineVendor.get()));
    fVendors->Vendors[kServiceKind] = Ref<IQZModelComponentVendor>(
        static_cast<IQZModelConnectionComponentVendor*>(fConnectionVendor.get()));
  }
  // fUnits owns the unit and the returned pointer is a plain view of it. The scope is linked to
  // fOwnerScope before any node is added, so a node finds the locator and the tracker from the
  // start.
  TQZModelUnit* NewUnit() {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    fUnits.emplace_back(unit);
    return unit;
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    // at() throws for an unknown kind, so a missing AddKind shows here and not as a null component
    // later.
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
  static void Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to,
                   std::string_view input) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    // Links leave from output 0, which serves both sources used here: the rows table and the
    // service connection each come from the first output.
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    TQZWorkFlowInputPort* port = to->ModelInputPorts()->FindInputPortByName(input);
    // The assertion returns from Link alone; the caller goes on with an unfinished link, and the
    // test is marked as failed.
    ASSERT_TRUE(port) << input;
    link->SetTargetPort(port);
  }
  // Requests → REST ← Service, the service a GET of "/city" with the parameter "city".
  void Build(bool withRows = true) {
    fUnit = NewUnit();
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    TQZModelNode* rows = withRows ? AddNode(flow, "Requests", kRowsKind) : nullptr;
    TQZModelNode* service = AddNode(flow, "Service", kServiceKind);
    fNode = AddNode(flow, "REST", kRESTKind);
    // This link is added before the service's and so has index 0.
    // AnUnlinkedRequestPortWithActiveColumnsFails deletes it by that index.
    if (rows) Link(flow, rows, fNode, "RequestDataSource");
    Link(flow, service, fNode, "RESTClientConnection");
    // The connection object sits behind the service node's first output socket. Tests change it
    // directly through this pointer.
    fConnection = testing::EngineObjectOf<TQZRESTClientConnection>(service->GetComponent()
                                                                       ->get_OutputSockets()
                                                                       ->OutputSocketItemAt(0)
                                                                       ->GetOutputSocket()
                                                                       ->get_Output()
                                                                       .get());
    ASSERT_TRUE(fConnection);
    fConnection->set_URL(fServer.URL("/city"));
    fConnection->set_Verb(httpGET);
    fConnection->set_ResponseContentType("application/json");
    AddParam("city", dtString);
    fEngine = testing::EngineObjectOf<TQZRESTClient>(fNode->GetComponent()->get_Engine().get());
    ASSERT_TRUE(fEngine);
    // The first argument is the parameter and the second is the column; here both have the same
    // name.
    fEngine->RequestParamLinks()->AddLink("city", "city");
  }
  void AddParam(std::string_view name, TQZDataType type) {
    TQZGetRequestParamItem* param = fConnection->Params()->AddParam();
    param->SetName(name);
    param->SetDataType(type);
  }
  // Index 0 is DataSet and 1 is AdditionalData.
  Ref<IQZDataSource> Output(int32_t index) {
    return fNode->GetComponent()
        ->get_OutputSockets()
        ->OutputSocketItemAt(index)
        ->GetOutputSocket()
        ->get_Output()
        .As<IQZDataSource>();
  }
  // Synchronous, so the outputs can be read as soon as it returns. To run the same workflow again,
  // tests deactivate the node first.
  void Run() { fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous); }
  std::vector<TResponseRow> Responses() {
    Ref<IQZDataSource> t = Output(0);
    std::vector<TResponseRow> rows;
    // Columns are found by name, so the helper still works after a test has changed their order.
    const int32_t id = testing::ColumnIndex(t.get(), "RequestID");
    const int32_t response = testing::ColumnIndex(t.get(), "Response");
    for (int64_t r = 0; r < t->get_RowCount(); ++r)
      rows.push_back({t->AsInteger(r, id), t->AsString(r, response)});
    return rows;
  }
  std::vector<TStatusRow> Statuses() {
    Ref<IQZDataSource> t = Output(1);
    std::vector<TStatusRow> rows;
    const int32_t id = testing::ColumnIndex(t.get(), "RequestID");
    const int32_t code = testing::ColumnIndex(t.get(), "ErrorCode");
    // A negative index means that ErrorDesc was not defined; the rows then carry "(none)", which
    // no description in these tests equals.
    const int32_t desc = testing::ColumnIndex(t.get(), "ErrorDesc");
    const int32_t http = testing::ColumnIndex(t.get(), "HttpStatusCode");
    for (int64_t r = 0; r < t->get_RowCount(); ++r)
      rows.push_back({t->AsInteger(r, id), t->AsInteger(r, code),
                      desc >= 0 ? t->AsString(r, desc) : "(none)", t->AsInteger(r, http)});
    return rows;
  }
  std::vector<std::string> ColumnNames(int32_t output) {
    Ref<IQZColumnInfos> defs = Output(output)->get_ColumnDefs();
    std::vector<std::string> names;
    for (int32_t i = 0; i < defs->get_Count(); ++i)
      names.push_back(defs->ColumnInfoAt(i)->get_Name());
    return names;
  }

  // Called by the server's thread for each request of "/city" (set before the server serves).
  std::function<void(const std::string& city)> fOnRequest;
  // Declared after fOnRequest and so destroyed before it: the callback outlives the server whose
  // handler calls it.
  TTestHTTPServer fServer;
  Ref<testing::TTestComponentVendors> fVendors;
  // These references keep the engine vendors alive for as long as nodes may use them.
  std::vector<Ref<IUnknown>> fEngineVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Ref<IUnknown> fConnectionKind;
  Ref<TQZModelConnectionComponentEngineVendor> fConnectionEngineVendor;
  Ref<TQZModelConnectionComponentVendor> fConnectionVendor;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZModelUnit>> fUnits;
  // The four plain pointers are set by Build and null before it. They point into objects held by
  // the unit, so they end with fUnits.clear().
  TQZModelUnit* fUnit = nullptr;
  TQZModelNode* fNode = nullptr;
  TQZRESTClientConnection* fConnection = nullptr;
  TQZRESTClient* fEngine = nullptr;
};

TEST_F(RESTClientNode, ThePortsColumnsAndKind) {
  Ref<IQZModelComponentEngineVendor> registered;
  // The kind that RegisterNodesIoModule put into the global registry, as opposed to the separate
  // vendor made below, which is placed in the test's root scope.
  ASSERT_TRUE(
      ModelComponentEngineVendorsLocator()->FindObject(IQZRESTClientEngineVendor::IID, registered));
  EXPECT_EQ(registered.As<IQZCaptionInfo>()->get_Caption(), "REST Request");
  Ref<TQZRESTClientEngineVendor> vendor = Make<TQZRESTClientEngineVendor>();
  fRoot->Place(vendor->get_Scope().get());
  EXPECT_EQ(vendor->GetCaption(), "REST Request");
  EXPECT_EQ(vendor->GetDescription(), "Request execution through REST service connection");
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  ASSERT_EQ(inputs->get_Count(), 3);
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_Name(), "RESTClientConnection");
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_DisplayName(), "Connection to REST service");
  EXPECT_TRUE(Supports(inputs->InputSocketDefItemAt(0)->GetInputSocketDef().get(),
                       IQZRESTClientConnectionInputSocketDef::IID));
  EXPECT_EQ(inputs->InputSocketDefItemAt(1)->get_Name(), "ControlVariables");
  EXPECT_EQ(inputs->InputSocketDefItemAt(2)->get_Name(), "RequestDataSource");
  Ref<IQZModelComponentEngine> engine = vendor->CreateEngine();
  ASSERT_TRUE(Supports(engine.get(), IQZRESTClient::IID));
  Ref<IQZRESTClient> client = engine.As<IQZRESTClient>();
  EXPECT_TRUE(client->get_InputPorts()->FindInputPortItemByName("RESTClientConnection"));
  // The generic "Connection" port must be absent: the vendor replaces its name instead of adding a
  // second port.
  EXPECT_FALSE(client->get_InputPorts()->FindInputPortItemByName("Connection"));
  // An engine outside a workflow has no link, so asking for the connection gives null and does not
  // raise.
  EXPECT_FALSE(client->get_RESTClientConnection());
  // The engine is disposed of before the vendor that created it.
  DisposeObject(engine.get(), false);
  vendor->Dispose();

  Build();
  Run();
  EXPECT_EQ(ColumnNames(0), (std::vector<std::string>{"RequestID", "Response"}));
  EXPECT_EQ(ColumnNames(1),
            (std::vector<std::string>{"RequestID", "ErrorCode", "ErrorDesc", "HttpStatusCode"}));
  // Both sides are the same interface type of the same object, so comparing addresses shows that
  // the linked connection is returned itself.
  EXPECT_EQ(fEngine->get_RESTClientConnection().get(),
            static_cast<IQZRESTClientConnection*>(fConnection));
}

TEST_F(RESTClientNode, TheVerbsAreCaptionedAsHTTPMethods) {
  EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TQZHTTPVerb>()), "HTTP Method");
  std::vector<std::string> names, captions;
  GetEnumNamesAndCaptions(EnumInfoOf<TQZHTTPVerb>(), names, captions);
  // The captions are compared in enumeration order, so adding or moving a verb has to be reflected
  // here.
  EXPECT_EQ(captions, (std::vector<std::string>{"GET", "POST", "PUT", "DELETE", "PATCH"}));
}

// Three rows, the second answered 404: three responses, ErrorCode 0, 6, 0; one kept-alive
// connection serves them all.
TEST_F(RESTClientNode, EachRowIsOneRequestAndAStatusOutsideSuccessIsCodeSix) {
  Build();
  Run();
  EXPECT_EQ(fNode->Status(), mnsActive);
  // The 404's body is among the responses, since a status error does not remove the row from
  // DataSet.
  EXPECT_EQ(Responses(), (std::vector<TResponseRow>{{0, "{\"city\":\"Oslo\"}"},
                                                    {1, "{\"error\":\"unknown\"}"},
                                                    {2, "{\"city\":\"Riga\"}"}}));
  EXPECT_EQ(Statuses(), (std::vector<TStatusRow>{
                            {0, 0, "OK", 200}, {1, 6, "Not Found", 404}, {2, 0, "OK", 200}}));
  const std::vector<TTestRequest> sent = fServer.Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Target, "/city?city=Oslo");
  // The client's port tells connections apart. Three requests from one port mean one connection; a
  // reconnect would normally show a second port in the set.
  std::set<int> ports;
  for (const TTestRequest& r : sent) ports.insert(r.ClientPort);
  EXPECT_EQ(ports.size(), 1u);  // one connection for every row
}

// The row's parameters join a query the address has with "&" (one, also after a query that ends
// in one), and go before a fragment (which stays out of the request): every row reaches the
// service with its parameter.
TEST_F(RESTClientNode, TheRowsParametersJoinTheAddresssQuery) {
  struct Case {
    const char* Suffix;
    const char* Target;
  } cases[] = {
      {"?a=1", "/city?a=1&city=Oslo"},
      {"#top", "/city?city=Oslo"},
      {"?a=1&b=2#top", "/city?a=1&b=2&city=Oslo"},
      {"?", "/city?city=Oslo"},
      {"?a=1&", "/city?a=1&city=Oslo"},
      {"?a=1&#top", "/city?a=1&city=Oslo"},
  };
  gRows = {{"Oslo"}};
  Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Suffix);
    fConnection->set_URL(fServer.URL("/city") + c.Suffix);
    // The server's list grows over all the cases, so the count is taken before the run and the
    // last entry is the one to check.
    const size_t before = fServer.Requests().size();
    EXPECT_EQ(ErrorOf([&] { Run(); }), testing::kNoError);
    const std::vector<TTestRequest> sent = fServer.Requests();
    ASSERT_EQ(sent.size(), before + 1);
    // For "?a=1&#top" the fragment is cut off first and the existing "&" is reused, which gives
    // "a=1&city=Oslo" with a single separator.
    EXPECT_EQ(sent.back().Target, c.Target);
    EXPECT_EQ(Responses(), (std::vector<TResponseRow>{{0, "{\"city\":\"Oslo\"}"}}));
    // Makes the next case's Run send a request again with the new address.
    fNode->Deactivate(namSynchronous);
  }
}

// The second request times out: no response row for it, -1 and the error text in its status
// row (500, no answer), the later rows go on.
TEST_F(RESTClientNode, ARequestThatFailsIsItsRowsErrorAndTheRunGoesOn) {
  // "Slow" is answered after 1500 ms, well past the 300 ms exchange limit set below, so the middle
  // request times out while its neighbours are in time.
  gRows = {{"Oslo"}, {"Slow"}, {"Riga"}};
  Build();
  fConnection->set_ExchangeTimeOut(300);
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
  {
    // The logger is in place just for the run and is removed before the records are read.
    ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
    Run();
  }
  EXPECT_EQ(fNode->Status(), mnsActive);
  // RequestID 1 is missing here, while the status table still has all three rows.
  EXPECT_EQ(Responses(),
            (std::vector<TResponseRow>{{0, "{\"city\":\"Oslo\"}"}, {2, "{\"city\":\"Riga\"}"}}));
  const std::vector<TStatusRow> statuses = Statuses();
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[1].ErrorCode, -1);
  EXPECT_EQ(statuses[1].HttpStatusCode, 500);
  EXPECT_NE(statuses[1].ErrorDesc.find("No data received for 300 ms"), std::string::npos)
      << statuses[1].ErrorDesc;
  EXPECT_EQ(statuses[2], (TStatusRow{2, 0, "OK", 200}));
  // The log counts the rows from 1 and names the row and the message.
  const std::vector<TQZLogRecord> records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  // The row with index 1 is logged as row 2, and the description in the log is the same text as in
  // the status table.
  EXPECT_EQ(records[0].Message,
            "Error executing request generated from row 2 of the input data set:\r\n" +
                statuses[1].ErrorDesc);
  EXPECT_NE(records[0].Extra.find("\"ROW\""), std::string::npos) << records[0].Extra;
  EXPECT_NE(records[0].Extra.find("\"ERROR_MESSAGE\""), std::string::npos) << records[0].Extra;
}

// POST: the body column's value is the body, a null one sends none.
TEST_F(RESTClientNode, AMessageVerbSendsTheBodyColumn) {
  gRows = {{"Oslo"}, {std::nullopt}};
  Build();
  // The parameter link made by Build stays in place, but a POST does not use it: the city travels
  // in the body alone.
  fConnection->set_URL(fServer.URL("/echo"));
  fConnection->set_Verb(httpPOST);
  fEngine->set_MessageBodyColumn("city");
  Run();
  EXPECT_EQ(Responses(), (std::vector<TResponseRow>{{0, "[POST:Oslo]"}, {1, "[POST:]"}}));
  const std::vector<TTestRequest> sent = fServer.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(sent[1].Header("Content-Length"), "0");
  // A Boolean column cannot be a body.
  fEngine->set_MessageBodyColumn("flag");
  // Without this the changed column would not be checked, as the node is still active from the
  // first run.
  fNode->Deactivate(namSynchronous);
  // The type check fails before the loop, so neither row is sent.
  EXPECT_EQ(ErrorOf([&] { Run(); }),
            "Data type of the input data set field \"flag\" is incompatible with request body");
}

// A failure while a request is made ends the run: a custom header the sender writes itself.
TEST_F(RESTClientNode, AFailureWhileARequestIsMadeEndsTheRun) {
  Build();
  TQZHTTPHeaderItem* host = fEngine->CustomHeaders()->AddHeader();
  // The sender writes Host from the address, so a custom one is a second header of the same name.
  // That is found while the first request is being prepared, and therefore no row gets a status
  // and the server sees nothing.
  host->SetName("Host");
  host->SetHeaderValue("elsewhere");
  EXPECT_EQ(ErrorOf([&] { Run(); }), "\"Host: 127.0.0.1:" + std::to_string(fServer.Port()) +
                                         "\" header already exists in the request");
  EXPECT_EQ(fServer.RequestCount(), 0u);
  EXPECT_EQ(fNode->Status(), mnsInactiveError);
}

TEST_F(RESTClientNode, TheBodyColumnAndTheLinksPersist) {
  // Together with the link that Build adds there are two links, and the checks below go by their
  // order.
  Build();
  fEngine->set_MessageBodyColumn("city");
  fEngine->RequestParamLinks()->AddLink("day", "when");
  auto* persist = static_cast<IQZConfigPersistEx*>(fEngine);
  const std::string saved = testing::SaveConfigXml(persist);
  EXPECT_NE(saved.find("MessageBodyColumn=\"city\""), std::string::npos) << saved;
  // A fresh engine without a vendor or a node, so whatever it holds after loading comes from the
  // saved text.
  Ref<TQZRESTClient> again = Make<TQZRESTClient>();
  testing::LoadConfigXml(static_cast<IQZConfigPersistEx*>(again.get()), saved);
  EXPECT_EQ(again->get_MessageBodyColumn(), "city");
  ASSERT_EQ(again->RequestParamLinks()->GetCount(), 2);
  EXPECT_EQ(again->RequestParamLinks()->Link(1)->ParamName(), "day");
  EXPECT_EQ(again->RequestParamLinks()->Link(1)->GetColumnName(), "when");
  Ref<IQZGetRequestParamLinks> links = again->get_RequestParamLinks();
  EXPECT_EQ(links->ParamLinkAt(0)->get_ColumnName(), "city");
  // A configuration without links empties them; a node without links writes none.
  testing::LoadConfigXml(static_cast<IQZConfigPersistEx*>(again.get()), "<Root/>");
  EXPECT_EQ(again->RequestParamLinks()->GetCount(), 0);
  EXPECT_EQ(testing::SaveConfigXml(static_cast<IQZConfigPersistEx*>(again.get()))
                .find("RequestParamLinks"),
            std::string::npos);
  // This engine belongs to no workflow unit, so the test disposes of it itself.
  DisposeObject(static_cast<IQZRESTClient*>(again.get()), false);
}

// A run cancelled while its request is still connecting stops the attempt: the row fails with
// the aborted operation, not with the 30 s connect time-out.
TEST_F(RESTClientNode, CancellingTheRunStopsAConnectionAttempt) {
  // A port on which the connection attempt stays pending, so the run is still connecting when the
  // cancel arrives.
  TSilentPort silent;
  // No request table, so there is one request and one attempt to cancel.
  Build(false);
  fConnection->set_URL("http://127.0.0.1:" + std::to_string(silent.Port) + "/city");
  // Above 600 ms, so ReadData installs the cancellation query.
  fConnection->set_TimeOut(30000);
  std::atomic<bool> done{false};
  // Run blocks this thread, so another one does the cancelling. It repeats every 50 ms because the
  // process appears at a moment the test cannot know, and an early round may find an empty list.
  std::thread canceller([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Ref<IQZProgressTrackerProcessControlList> active = fTracker->GetActiveProcessControlList();
      for (int32_t i = 0; active && i < active->get_Count(); ++i) active->getItem(i)->Cancel();
    }
  });
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
  {
    ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
    // How the cancelled run itself ends is not compared; the check is on the row's logged error.
    ErrorOf([&] { Run(); });  // a cancelled run
  }
  // Set after the run has ended and followed by join, so the thread no longer touches the local
  // variables it captured by reference.
  done = true;
  canceller.join();
  const std::vector<TQZLogRecord> records = log->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records[0].Message.find("Operation aborted"), std::string::npos) << records[0].Message;
}

// A connect time-out of 600 ms or less gets no cancellation query: a run cancelled during the
// attempt waits for the time-out, and the row fails with it rather than with the stopped wait.
TEST_F(RESTClientNode, AShortConnectTimeOutIsNotCancelled) {
  TSilentPort silent;
  Build(false);
  fConnection->set_URL("http://127.0.0.1:" + std::to_string(silent.Port) + "/city");
  // 600 is the border itself: the query is installed for time-outs greater than 600, so this value
  // has to go without. 500 lies inside the range.
  for (const int32_t timeOut : {600, 500}) {
    fConnection->set_TimeOut(timeOut);
    // On a busy machine the cancel can land before the row's attempt begins: then the run ends
    // with no row failed, and the case is tried again.
    std::vector<TQZLogRecord> records;
    // Ends at the first attempt that logged a failed row, and after five at the latest, so a
    // machine that keeps losing the race fails the assertion below instead of looping on.
    for (int attempt = 0; attempt < 5 && records.empty(); ++attempt) {
      std::atomic<bool> done{false};
      std::thread canceller([&] {
        while (!done.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          Ref<IQZProgressTrackerProcessControlList> active =
              fTracker->GetActiveProcessControlList();
          for (int32_t i = 0; active && i < active->get_Count(); ++i) active->getItem(i)->Cancel();
        }
      });
      Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
      {
        ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
        ErrorOf([&] { Run(); });
      }
      done = true;
      canceller.join();
      records = log->Records();
      // Prepares the node for another attempt. After a successful one the call below the loop does
      // it.
      if (records.empty()) fNode->Deactivate(namSynchronous);
    }
    ASSERT_FALSE(records.empty()) << timeOut;
    // Any text other than the aborted operation is accepted; what matters is that the cancel did
    // not cut the wait short.
    EXPECT_EQ(records[0].Message.find("Operation aborted"), std::string::npos)
        << timeOut << ": " << records[0].Message;
    fNode->Deactivate(namSynchronous);
  }
}

// The run's process counts the requests: while the third is served, two of three are done
// (67 per cent).
TEST_F(RESTClientNode, TheProgressCountsTheRequests) {
  // Filled on the server's thread while the run waits for its answer, and read here after the run
  // is over.
  std::vector<std::pair<bool, int32_t>> seen;  // (open-ended, percent) of the processes
  fOnRequest = [&](const std::string& city) {
    // Riga is the third row, so at this moment the loop has made two steps of three: 2 / 3 is
    // 66.7, shown as 67.
    if (city != "Riga") return;
    std::vector<Ref<IQZProgressTrackerProcessControl>> all;
    Ref<IQZProgressTrackerProcessControlList> top = fTracker->GetActiveProcessControlList();
    for (int32_t i = 0; top && i < top->get_Count(); ++i) all.push_back(top->getItem(i));
    // Walks the process tree level by level: children are appended to the vector being read. It
    // goes by index because push_back may move the elements and would invalidate an iterator.
    for (size_t i = 0; i < all.size(); ++i) {
      Ref<IQZProgressTrackerProcessControlList> children = all[i]->GetChildProcessControlList();
      for (int32_t j = 0; children && j < children->get_Count(); ++j)
        all.push_back(children->getItem(j));
    }
    for (const auto& p : all) {
      int32_t percent = -1;
      std::string text;
      p->GetStatusEx(percent, text);
      seen.emplace_back(p->get_InfiniteProcess(), percent);
    }
  };
  Build();
  Run();
  // The callback captures a local variable by reference, so it must not remain in the fixture
  // after the test.
  fOnRequest = nullptr;
  std::string all;
  // Lists what was found, so a failure shows the percentages that were there instead.
  for (const auto& [infinite, percent] : seen)
    all += (infinite ? "inf " : "") + std::to_string(percent) + ";";
  // The other processes of the run may be open-ended or stand at other values; one counted process
  // at 67 is enough.
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(false, int32_t{67})), seen.end())
      << all;
}

// With the response stub the file of the package's storage answers every row and nothing is
// sent; a missing stub answers 404; the dumps go to their folder.
TEST_F(RESTClientNode, TheStubAnswersAndTheDumpsAreWritten) {
  testing::TScopeStorageResolver resolver;
  testing::TTempFolder folder;
  folder.Write("answer.json", "Content-Type: application/json\r\n\r\n{\"stub\":1}");
  folder.MakeDir("dumps");
  Ref<TQZSimpleRootFileStorage> files = Make<TQZSimpleRootFileStorage>();
  files->SetRootPath(folder.Path());
  files->Connect();
  // Added before Build, so the node's scope leads to this storage when the engine asks for its
  // root file storage.
  fOwnerScope->Add(static_cast<IQZRootFileStorage*>(files.get()));
  gRows = {{"Oslo"}, {"Riga"}};
  Build();
  // A precondition of the test: without a storage the stub would answer 404 and the checks below
  // would fail for another reason.
  ASSERT_TRUE(fEngine->RootFileStorage());
  fEngine->set_UseResponseStub(true);
  fEngine->set_ResponseStub("answer.json");
  fEngine->set_DumpRequest(true);
  fEngine->set_DumpRequestFolder("dumps");
  // Gives the request an Authorization header, so the dumps have a secret to mask.
  fConnection->get_ClientAuth()->set_Mode(waOAuth);
  fConnection->get_ClientAuth()->get_OAuthCredentials()->set_Token("dump-secret");
  Run();
  EXPECT_EQ(fServer.RequestCount(), 0u);
  // The same file answers both rows. The city has no influence on the response, but each row still
  // gets its own identifier.
  EXPECT_EQ(Responses(), (std::vector<TResponseRow>{{0, "{\"stub\":1}"}, {1, "{\"stub\":1}"}}));
  EXPECT_EQ(Statuses(), (std::vector<TStatusRow>{{0, 0, "OK", 200}, {1, 0, "OK", 200}}));
  size_t dumps = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "dumps")) {
    // The comparison yields a bool, which adds 1 for a file and 0 for anything else.
    dumps += entry.is_regular_file();
    // The node's dumps never hold the credentials.
    const std::string text = folder.Read("dumps/" + entry.path().filename().string());
    EXPECT_EQ(text.find("dump-secret"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization: ********"), std::string::npos) << text;
    // Nor the values of the query.
    EXPECT_EQ(text.rfind("GET /city?city=******** HTTP/1.1\r\n", 0), 0u) << text;
  }
  // One dump per row, although the stub kept both requests from being sent.
  EXPECT_EQ(dumps, 2u);

  fNode->Deactivate(namSynchronous);
  fEngine->set_ResponseStub("missing.json");
  fConnection->set_ResponseContentType("*/*");  // the stub's page is HTML
  Run();
  const std::vector<TStatusRow> statuses = Statuses();
  ASSERT_EQ(statuses.size(), 2u);
  // The stub's own text is "Not found" with a small f; the test server's 404 reads "Not Found".
  // The difference shows which of them answered.
  EXPECT_EQ(statuses[0], (TStatusRow{0, 6, "Not found", 404}));
  EXPECT_EQ(fServer.RequestCount(), 0u);
}

// The stub file and the dump folder are names a package gives: both stay inside the folder of
// the node's storage. An absolute name, a ".." or a link that leads out is refused with the
// name before anything is read, written or sent.
TEST_F(RESTClientNode, TheStubAndTheDumpFolderStayInsideTheNodesFolder) {
  namespace fs = std::filesystem;
  testing::TScopeStorageResolver resolver;
  testing::TTempFolder folder;
  // A well-formed stub lying outside the storage's root. If a name reached it the run would
  // succeed, so the expected error can come just from the check of the name.
  folder.Write("secret.txt", "Content-Type: application/json\r\n\r\n{\"secret\":1}");
  folder.MakeDir("outside");
  folder.Write("pkgs/answer.json", "Content-Type: application/json\r\n\r\n{\"stub\":1}");
  folder.MakeDir("pkgs/dumps");
  // A link inside the root that leads to its parent. "up/secret.txt" has no ".." and is not
  // absolute, so the text of the name alone does not show that it leaves the folder.
  fs::create_directory_symlink(folder.Path(), folder / "pkgs/up");
  Ref<TQZSimpleRootFileStorage> files = Make<TQZSimpleRootFileStorage>();
  files->SetRootPath(folder / "pkgs");
  files->Connect();
  fOwnerScope->Add(static_cast<IQZRootFileStorage*>(files.get()));
  gRows = {{"Oslo"}};
  Build();
  const std::string absolute = folder / "secret.txt";
  // "dumps/../../secret.txt" starts inside: from pkgs/dumps the first ".." leads to pkgs and the
  // second out of it. The last name does the same with a backslash as separator.
  for (const std::string& stub :
       std::vector<std::string>{"../secret.txt", absolute, "up/secret.txt",
                                "dumps/../../secret.txt", "..\\secret.txt"}) {
    SCOPED_TRACE(stub);
    fEngine->set_UseResponseStub(true);
    fEngine->set_ResponseStub(stub);
    EXPECT_EQ(ErrorOf([&] { Run(); }), "Invalid file path: \"" + stub + "\"");
    EXPECT_EQ(fNode->Status(), mnsInactiveError);
    // Clears the failed state so that the next name is tried by a full run.
    fNode->Deactivate(namSynchronous);
  }
  // A valid stub again, so that the dump folder is the one thing left to refuse. It also keeps
  // requests off the network in the final run.
  fEngine->set_ResponseStub("answer.json");
  fEngine->set_DumpRequest(true);
  const std::string outside = folder / "outside";
  for (const std::string& dumps : std::vector<std::string>{"../outside", outside, "up/outside"}) {
    SCOPED_TRACE(dumps);
    fEngine->set_DumpRequestFolder(dumps);
    EXPECT_EQ(ErrorOf([&] { Run(); }), "Invalid file path: \"" + dumps + "\"");
    // The folder exists and could be written to, so its being empty shows that the refusal came
    // before the dump.
    EXPECT_TRUE(fs::is_empty(folder / "outside"));
    fNode->Deactivate(namSynchronous);
  }
  EXPECT_EQ(fServer.RequestCount(), 0u);
  // Inside the folder both work.
  fEngine->set_DumpRequestFolder("dumps");
  Run();
  // The stub's body proves that the run went through, and the dump folder is no longer empty.
  EXPECT_EQ(Responses(), (std::vector<TResponseRow>{{0, "{\"stub\":1}"}}));
  EXPECT_FALSE(fs::is_empty(folder / "pkgs/dumps"));
}

// The dump folder cannot be connected (it does not exist): the storage's error ends the run
// before any request.
TEST_F(RESTClientNode, ADumpFolderThatCannotBeConnectedEndsTheRun) {
  testing::TScopeStorageResolver resolver;
  testing::TTempFolder folder;
  Ref<TQZSimpleRootFileStorage> files = Make<TQZSimpleRootFileStorage>();
  files->SetRootPath(folder.Path());
  files->Connect();
  fOwnerScope->Add(static_cast<IQZRootFileStorage*>(files.get()));
  // The three default rows stay in place; none of them may be sent, because the dump storage is
  // obtained ahead of the loop.
  Build();
  fEngine->set_DumpRequest(true);
  // The name is relative to the storage's root, where no such folder was made.
  fEngine->set_DumpRequestFolder("missing");
  const std::string error = ErrorOf([&] { Run(); });
  EXPECT_NE(error.find("\"missing\" directory does not exist"), std::string::npos) << error;
  EXPECT_EQ(fNode->Status(), mnsInactiveError);
  EXPECT_EQ(fServer.RequestCount(), 0u);
}

// The stub switched on in a node without a package storage: no stub file can be there, so
// every request is answered 404 "Not found" by the stub, and nothing goes out.
TEST_F(RESTClientNode, TheStubWithoutAStorageAnswersNotFound) {
  Build();
  // No storage was added to the owner scope in this test, unlike in the other stub tests.
  ASSERT_FALSE(fEngine->RootFileStorage());
  fEngine->set_UseResponseStub(true);
  fEngine->set_ResponseStub("answer.json");
  // The page for a missing stub is HTML, which the "application/json" set by Build would turn into
  // a failed row with -1.
  fConnection->set_ResponseContentType("*/*");
  Run();
  EXPECT_EQ(fServer.RequestCount(), 0u);
  EXPECT_EQ(Statuses(),
            (std::vector<TStatusRow>{
                {0, 6, "Not found", 404}, {1, 6, "Not found", 404}, {2, 6, "Not found", 404}}));
  ASSERT_EQ(Responses().size(), 3u);
  // The page is an ordinary response body, so it lands in DataSet next to the ErrorCode 6 of its
  // status row.
  EXPECT_NE(Responses()[0].Response.find("<h1>answer.json</h1>"), std::string::npos);
}

// A custom header value or a token with a line break cannot be sent: the request is not made,
// so the run ends with the header error, and no dump is written for it.
TEST_F(RESTClientNode, AHeaderWithALineBreakEndsTheRun) {
  testing::TScopeStorageResolver resolver;
  testing::TTempFolder folder;
  folder.MakeDir("dumps");
  Ref<TQZSimpleRootFileStorage> files = Make<TQZSimpleRootFileStorage>();
  files->SetRootPath(folder.Path());
  files->Connect();
  fOwnerScope->Add(static_cast<IQZRootFileStorage*>(files.get()));
  Build();
  fEngine->set_DumpRequest(true);
  fEngine->set_DumpRequestFolder("dumps");
  struct TCase {
    const char* Header;
    const char* Value;
  };
  // Covers CR LF, a lone LF and a lone CR in a custom header, and then a token, which reaches its
  // header by way of the connection's credentials.
  for (const TCase& c : {TCase{"X-Note", "a\r\nX-Injected: 1"}, TCase{"X-Note", "a\nb"},
                         TCase{"X-Note", "a\rb"}, TCase{"Authorization", "tok\r\nX-Injected: 1"}}) {
    SCOPED_TRACE(c.Value);
    if (std::string_view(c.Header) == "Authorization") {
      fConnection->get_ClientAuth()->set_Mode(waOAuth);
      fConnection->get_ClientAuth()->get_OAuthCredentials()->set_Token(c.Value);
    } else {
      TQZHTTPHeaderItem* note = fEngine->CustomHeaders()->AddHeader();
      note->SetName(c.Header);
      note->SetHeaderValue(c.Value);
    }
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
    std::string error;
    {
      ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
      error = ErrorOf([&] { Run(); });
    }
    // The message names the header but does not contain its value, which matters for the token.
    EXPECT_EQ(error, "The HTTP request header \"" + std::string(c.Header) +
                         "\" holds a line break or a NUL character");
    EXPECT_EQ(fNode->Status(), mnsInactiveError);
    EXPECT_EQ(fServer.RequestCount(), 0u);
    // A failure counted as the row's would have been logged with this text. Its absence shows that
    // the exception left the loop.
    for (const TQZLogRecord& r : log->Records())
      EXPECT_EQ(r.Message.find("Error executing request"), std::string::npos) << r.Message;
    // The dump is written just before sending, so a request that could not be made leaves no file.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "dumps"));
    // Undoes both ways of setting a header, since the cases share one engine and one connection
    // and a leftover would fail the next case for the wrong reason.
    fEngine->CustomHeaders()->Clear();
    fConnection->get_ClientAuth()->set_Mode(waAbsent);
    fNode->Deactivate(namSynchronous);
  }
}

TEST_F(RESTClientNode, WithoutErrorDescriptionsTheStatusIsTheThirdColumn) {
  Build();
  // Set before the first run, so the output's columns are defined without ErrorDesc from the
  // beginning.
  fEngine->set_ProduceErrorDescs(false);
  Run();
  EXPECT_EQ(ColumnNames(1), (std::vector<std::string>{"RequestID", "ErrorCode", "HttpStatusCode"}));
  // The codes are found in the right columns although HttpStatusCode moved from index 3 to 2.
  EXPECT_EQ(Statuses(), (std::vector<TStatusRow>{
                            {0, 0, "(none)", 200}, {1, 6, "(none)", 404}, {2, 0, "(none)", 200}}));
}

// The request table unlinked after the node's columns were set up: the port still needs the
// columns the node reads, so the run fails before any request.
TEST_F(RESTClientNode, AnUnlinkedRequestPortWithActiveColumnsFails) {
  Build();
  // The first run gives the port its column definitions with "city" as active. Those definitions
  // outlast the link and are what the second run trips over.
  Run();
  ASSERT_EQ(fServer.RequestCount(), 3u);
  fNode->Deactivate(namSynchronous);
  TQZWorkFlowLinks* links = fUnit->WorkFlow()->LinksObject();
  EXPECT_TRUE(fEngine->RequestDataSource());
  // Build added this link first, hence index 0.
  links->DeleteWorkFlowLink(links->WorkFlowLinkAt(0).get());  // Requests → REST
  EXPECT_EQ(ErrorOf([&] { Run(); }),
            "Link to input port \"Request data source\" does not exist, the port contains "
            "required fields");
  // The count is still that of the first run, so nothing was sent by the second.
  EXPECT_EQ(fServer.RequestCount(), 3u);
  // Outside a run too, the port without a link has no request table.
  fNode->Deactivate(namSynchronous);
  EXPECT_FALSE(fEngine->RequestDataSource());
  // Asks again through the interface, starting from the engine's IUnknown, to cover both ways of
  // reaching the property.
  EXPECT_FALSE(
      Ref<IUnknown>(fEngine->GetUnknownEntry()).As<IQZHTTPClientEngine>()->get_RequestDataSource());
}

// The user deletes output columns; the mapping brings them back at the end, and the node
// writes each value to the position its column has now, not to its place in the definition.
TEST_F(RESTClientNode, ValuesFollowTheOutputColumnsWhereverTheyAre) {
  Build();
  // The first run creates the output columns that are deleted below.
  Run();
  fNode->Deactivate(namSynchronous);
  // Digs out the table object behind an output socket, since the column definitions are edited on
  // the object itself.
  auto table = [&](int32_t output) {
    return testing::ObjectOf<TQZDataSetOutputSocket>(fNode->GetComponent()
                                                         ->get_OutputSockets()
                                                         ->OutputSocketItemAt(output)
                                                         ->GetOutputSocket()
                                                         .get())
        ->DataSet();
  };
  TQZVariantCachedDataSet* data = table(0);
  TQZVariantCachedDataSet* status = table(1);
  ASSERT_TRUE(data && status);
  data->ColumnDefs()->Delete(0);    // RequestID
  // The higher index goes first. Deleting 1 before 2 would move ErrorDesc down to 1, and the
  // second call would then remove HttpStatusCode.
  status->ColumnDefs()->Delete(2);  // ErrorDesc
  status->ColumnDefs()->Delete(1);  // ErrorCode
  Run();
  EXPECT_EQ(fNode->Status(), mnsActive);
  EXPECT_EQ(ColumnNames(0), (std::vector<std::string>{"Response", "RequestID"}));
  // RequestID keeps 0, HttpStatusCode moves from 3 to 1, and the two deleted columns return behind
  // them at 2 and 3.
  EXPECT_EQ(ColumnNames(1),
            (std::vector<std::string>{"RequestID", "HttpStatusCode", "ErrorCode", "ErrorDesc"}));
  EXPECT_EQ(Responses(), (std::vector<TResponseRow>{{0, "{\"city\":\"Oslo\"}"},
                                                    {1, "{\"error\":\"unknown\"}"},
                                                    {2, "{\"city\":\"Riga\"}"}}));
  // Writing by the place in the definition would put the error code 0 into HttpStatusCode here;
  // the mapped positions keep the values apart.
  EXPECT_EQ(Statuses(), (std::vector<TStatusRow>{
                            {0, 0, "OK", 200}, {1, 6, "Not Found", 404}, {2, 0, "OK", 200}}));
}

TEST_F(RESTClientNode, WithoutARequestTableOneRequestIsMade) {
  // The parameter link to "city" remains, but there is no table to read it from. The port has no
  // active columns defined either, so the missing link is no error.
  Build(false);
  EXPECT_FALSE(fEngine->RequestDataSource());
  EXPECT_EQ(ErrorOf([&] { Run(); }), testing::kNoError);
  EXPECT_EQ(fNode->Status(), mnsActive);
  EXPECT_EQ(Responses(), (std::vector<TResponseRow>{{0, "{\"city\":\"\"}"}}));
  // With no parameters the target has no "?" at all, and the service sees an empty city.
  EXPECT_EQ(fServer.Requests().at(0).Target, "/city");
}

TEST_F(RESTClientNode, TheLinksAreCheckedAgainstTheParametersBeforeAnyRequest) {
  Build();
  // The column exists but the connection has no parameter of that name, so the first check to fail
  // is the one for the parameter.
  fEngine->RequestParamLinks()->AddLink("flagged", "flag");
  EXPECT_EQ(ErrorOf([&] { Run(); }),
            "\"flag\" input data set field has been assigned for nonexistent \"flagged\" "
            "parameter");
  // With the parameter declared the check gets as far as the types, where a Boolean column does
  // not fit a String parameter.
  AddParam("flagged", dtString);
  EXPECT_EQ(ErrorOf([&] { Run(); }),
            "Data type of the input data set field \"flag\" is incompatible with \"flagged\" "
            "parameter");
  // One count for both runs: each failed in the check of the ports, before the loop.
  EXPECT_EQ(fServer.RequestCount(), 0u);
}

// The request port shows the columns the node reads as active.
TEST_F(RESTClientNode, TheColumnsTheNodeReadsAreActive) {
  Build();
  // The port's column definitions are read from the table during the run, so they are looked at
  // afterwards.
  Run();
  EXPECT_EQ(fEngine->ColumnUsage("city"), utActive);
  EXPECT_EQ(fEngine->ColumnUsage("flag"), utUnspecified);
  // The engine's answer from ColumnUsage has to arrive in the port's definitions, where ReadData
  // counts the active ones when no table is linked.
  Ref<IQZTuneColumnDefs> defs = fEngine->RequestPort()->get_TuneColumnDefs();
  ASSERT_TRUE(defs);
  Ref<IQZColumnInfo> city = defs->FindColumnInfo("city");
  Ref<IQZColumnInfo> flag = defs->FindColumnInfo("flag");
  ASSERT_TRUE(city && flag);
  EXPECT_EQ(city->get_UsageType(), utActive);
  EXPECT_EQ(flag->get_UsageType(), utUnspecified);
}

}  // namespace
}  // namespace qz
