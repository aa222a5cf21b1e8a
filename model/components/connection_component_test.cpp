// The connection node's engine: one connection under concurrent first requests, connect on
// run, disconnect on deactivation, the variables' substitution.

#include "model/components/connection_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "config/persist_object.h"
#include "config/published_props.h"
#include "core/events/connection_points.h"
#include "core/events/delegates.h"
#include "data/variables/variables.h"
#include "model/model_module.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

// Minimal connection for the run and race tests: it records its state and counts the connects,
// with no stored settings.
class TTestConnection
    : public TQZImplements<TQZInterfacedObject, IQZConnection, IQZConnectionConfigurator> {
  QZ_CLASS(TTestConnection, TQZInterfacedObject)

 public:
  bool get_Connected() override { return Connected; }
  // No connection point, so an engine over this class takes the path of get_Connection that
  // subscribes to nothing.
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override { return {}; }
  void Connect() override {
    Connected = true;
    ++Connects;
  }
  void Disconnect() override { Connected = false; }
  void TestConnection() override {}
  void Verify() override {}
  // No brackets either: the engine's BeginChange returns early and EndChange finds no cookie to
  // end.
  Ref<IQZOperationBrackets> get_OperationBrackets() override { return {}; }
  bool Connected = false;
  int Connects = 0;
};

class TTestSource : public IQZConnectionEngineSource {
 public:
  Ref<IQZConnection> CreateConnection() override {
    ++Made;
    // Gives the other threads a chance to run in the middle of the creation. Without the engine's
    // lock they could enter the factory too, and Made would pass 1.
    std::this_thread::yield();
    return Make<TTestConnection>().As<IQZConnection>();
  }
  // Atomic because a missing lock would let several threads count at once, and the test must read
  // a reliable number.
  std::atomic<int> Made{0};
};

// A connection that stores its settings itself and announces every change.
class TStoredConnection : public TQZImplements<TQZConfigPersistInterfacedObject, IQZConnection,
                                               IQZConnectionConfigurator> {
  QZ_CLASS(TStoredConnection, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TStoredConnection)

 public:
  TStoredConnection() : fOnChange(NewOwned<TQZNotifyDelegateConnectionPoint>()) {}
  bool get_Connected() override { return false; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override {
    // The connection keeps ownership of the point; the caller gets a counted reference to it.
    return Ref<IQZNotifyDelegateConnectionPoint>(fOnChange.get());
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override { return {}; }
  void Connect() override {}
  void Disconnect() override {}
  void TestConnection() override {}
  void Verify() override {}
  Ref<IQZOperationBrackets> get_OperationBrackets() override { return {}; }
  void LoadConfig(IQZConfigReaderElement* r) override { LoadPublishedConfig(r); }
  void SaveConfig(IQZConfigWriterElement* w) override { SavePublishedConfig(w); }

  std::string GetServer() const { return fServer; }
  // Notifies on each assignment, even of an equal value, so the tests can count one notice for
  // each call made outside a bracket.
  void SetServer(std::string_view v) {
    fServer = v;
    fOnChange->Notify();
  }
  int32_t GetPort() const { return fPort; }
  void SetPort(int32_t v) {
    fPort = v;
    fOnChange->Notify();
  }

 private:
  Owned<TQZNotifyDelegateConnectionPoint> fOnChange;
  std::string fServer;
  int32_t fPort = 0;
};
QZ_PUBLISHED_PROPERTIES(TStoredConnection, QZ_PROP(Server).Caption("Server"),
                        QZ_PROP(Port).Default(0).Caption("Port"))

class TStoredSource : public IQZConnectionEngineSource {
 public:
  Ref<IQZConnection> CreateConnection() override {
    return Make<TStoredConnection>().As<IQZConnection>();
  }
};

class ConnectionEngines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registration comes before any engine is made, since saving and loading work through the
    // registered published properties.
    RegisterModelModule();
    RegisterPublishedClass<TStoredConnection>();
  }
};

// Asks the engine for its connection, which creates it on first use. The pointer is borrowed: the
// engine holds the reference, so it is good until the engine is disposed. A connection of another
// class gives nullptr.
TStoredConnection* StoredOf(TQZModelConnectionComponentEngine* engine) {
  return dynamic_cast<TStoredConnection*>(engine->get_Connection().get());
}

// Writes the engine under the element "Engine" of a fresh config and returns the XML text. The
// bytes are copied out of mem while stream, which wraps it, is still in scope.
std::string SaveEngine(TQZModelConnectionComponentEngine* engine) {
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("Engine", engine->GetConfigSchemeType().get()).get());
  config->WriteObjectEx("Engine", static_cast<IQZConfigPersistEx*>(engine));
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config.get(), stream.get(), false);
  return std::string(mem->Data().begin(), mem->Data().end());
}

// The inverse of SaveEngine: the scheme comes from the engine's own scheme type again, so both
// directions agree on the layout before the object is read.
void LoadEngine(TQZModelConnectionComponentEngine* engine, std::string_view text) {
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("Engine", engine->GetConfigSchemeType().get()).get());
  auto* mem = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  ReadConfigXML(config.get(), stream.get());
  config->ReadObject("Engine", static_cast<IQZConfigPersist*>(engine));
}

TEST_F(ConnectionEngines, TheConnectionIsStoredAsItStoresItselfAndReadBack) {
  TStoredSource source;
  auto saved = Make<TQZModelConnectionComponentEngine>(nullptr, &source);
  StoredOf(saved.get())->SetServer("db.example");
  StoredOf(saved.get())->SetPort(5432);
  const std::string xml = SaveEngine(saved.get());
  EXPECT_NE(xml.find("<Connection"), std::string::npos) << xml;
  EXPECT_NE(xml.find("Server=\"db.example\""), std::string::npos) << xml;

  // A loaded engine makes its connection for the load and reads the settings into it.
  auto loaded = Make<TQZModelConnectionComponentEngine>(nullptr, &source);
  LoadEngine(loaded.get(), xml);
  TStoredConnection* c = StoredOf(loaded.get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetServer(), "db.example");
  EXPECT_EQ(c->GetPort(), 5432);
  // Saving the loaded engine must give the same text, which also catches a setting that is read
  // but not written, or written in another form.
  EXPECT_EQ(SaveEngine(loaded.get()), xml);
  // Disposed while source is still alive, because the engine keeps a raw pointer to its source.
  DisposeObject(static_cast<IQZModelConnectionComponentEngine*>(saved.get()), false);
  DisposeObject(static_cast<IQZModelConnectionComponentEngine*>(loaded.get()), false);
}

TEST_F(ConnectionEngines, ConnectionChangesInsideABracketAreAnnouncedOnceAtItsEnd) {
  TStoredSource source;
  auto engine = Make<TQZModelConnectionComponentEngine>(nullptr, &source);
  // Static because the lambda below captures nothing; it is passed as a plain function and can
  // reach just static data. It is set to 0 again for repeated runs in one process.
  static int changes;
  changes = 0;
  auto sink = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
      static_cast<TQZObject*>(engine.get()), [](void*) { ++changes; }, udmNoReference);
  Ref<IQZDelegateConnectionCookie> cookie = engine->GetChangeNotifier()->Advise(sink.get());
  TStoredConnection* c = StoredOf(engine.get());
  c->SetServer("a");  // outside a bracket: at once
  EXPECT_EQ(changes, 1);

  Ref<IQZOperationBrackets> brackets = engine->GetOperationBrackets();
  struct Case {
    bool Cancel;
    int Changes;
  };
  // TStoredConnection has no brackets of its own, so the merging shown here is the engine's. Three
  // setter calls give 0 notices inside the bracket, then 1 at a normal end and 0 at a cancelled
  // one.
  for (const Case k : {Case{false, 1}, Case{true, 0}}) {
    changes = 0;
    Ref<IQZOperationBracketsCookie> op;
    brackets->BeginOperation(op);
    c->SetServer("b");
    c->SetPort(1);
    c->SetServer("c");
    EXPECT_EQ(changes, 0);
    brackets->EndOperation(op, k.Cancel);
    EXPECT_EQ(changes, k.Changes) << k.Cancel;
  }
  UnadviseCookie(cookie, true);
  DisposeObject(static_cast<IQZModelConnectionComponentEngine*>(engine.get()), false);
}

TEST_F(ConnectionEngines, RacingFirstRequestsMakeOneConnection) {
  TTestSource source;
  auto engine = Make<TQZModelConnectionComponentEngine>(nullptr, &source);
  // One slot for each thread: they write to different elements and the vector is not resized, so
  // the results need no lock. They are read after the joins.
  std::vector<Ref<IQZConnectionConfigurator>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = engine->get_Connection(); });
  for (auto& t : threads) t.join();
  // Eight requests, one factory call. The loop below then checks that each thread got the same
  // object and not merely an equal one.
  EXPECT_EQ(source.Made.load(), 1);
  for (auto& c : seen) EXPECT_EQ(c.get(), seen[0].get());
  EXPECT_EQ(engine->get_Connection().get(), seen[0].get());
  ASSERT_EQ(engine->OutputPortItems()->GetCount(), 1);
  EXPECT_EQ(engine->OutputPortItems()->PortItemObjectAt(0)->get_Name(), "Connection");
  DisposeObject(static_cast<IQZModelConnectionComponentEngine*>(engine.get()), false);
}

TEST_F(ConnectionEngines, ARunConnectsAndDeactivationDisconnectsTheSameObject) {
  TTestSource source;
  auto engine = Make<TQZModelConnectionComponentEngine>(nullptr, &source);
  // Run without a progress process, so Execute must cope with having none to start or complete.
  engine->ExecuteEx(nullptr);
  Ref<IQZConnectionConfigurator> c = engine->get_Connection();
  auto* conn = dynamic_cast<TTestConnection*>(c.get());
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->Connected);
  engine->Deactivate();
  EXPECT_FALSE(conn->Connected);
  engine->ExecuteEx(nullptr);
  EXPECT_EQ(engine->get_Connection().get(), c.get());
  // Two runs on one object: the count goes to 1, deactivation clears Connected but not the count,
  // and the second run makes it 2. Made stays 1, so no new connection was built.
  EXPECT_EQ(conn->Connects, 2);
  EXPECT_EQ(source.Made.load(), 1);
  DisposeObject(static_cast<IQZModelConnectionComponentEngine*>(engine.get()), false);
}

TEST_F(ConnectionEngines, VariableUtilsWithoutVariablesLeaveTheText) {
  auto utils = Make<TQZVariableUtils>(nullptr);
  // Without variables even a text that looks like a placeholder comes back as it was.
  EXPECT_EQ(utils->Substitute("a %X% b"), "a %X% b");
}

// The control variables' values go into the settings' text as plain text (the consumer quotes
// them); unknown names stay as they stand.
TEST_F(ConnectionEngines, VariableUtilsSubstituteTheControlVariables) {
  Owned<TQZVariables> vars = NewOwned<TQZVariables>();
  // The items are added between Edit and Post, and the set is opened afterwards, so that the
  // substitution sees posted values.
  vars->Edit();
  for (auto [name, type, value] : {std::tuple{"Host", dtString, Variant(std::string("db1"))},
                                   std::tuple{"Port", dtInteger, Variant(int64_t{5432})}}) {
    TQZVariable* v = vars->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    v->SetValue(value);
  }
  vars->Post();
  vars->Open();
  vars->FinishOpen(false);
  auto utils = Make<TQZVariableUtils>(
      static_cast<IQZVariables*>(static_cast<TQZCustomVariables*>(vars.get())));
  Ref<IQZVariableUtils> intf(static_cast<IQZVariableUtils*>(utils.get()));
  // The integer 5432 enters the text as its decimal digits, and %User%, which has no variable,
  // keeps its percent signs.
  EXPECT_EQ(intf->Substitute("host=%Host%;port=%Port%;user=%User%"),
            "host=db1;port=5432;user=%User%");
}

}  // namespace
}  // namespace qz
