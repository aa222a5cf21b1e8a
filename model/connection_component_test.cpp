// The connection node's engine: one connection under concurrent first requests, connect on
// run, disconnect on deactivation, the variables' substitution.

#include "model/connection_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/events/connection_points.h"
#include "model/model_module.h"

namespace qz {
namespace {

// Shows the tests what the engine did to it: Connected holds the state after the last call and
// Connects the number of Connect calls, so a reconnect can be told from a connection that stayed
// up.
class TTestConnection
    : public TQZImplements<TQZInterfacedObject, IQZConnection, IQZConnectionConfigurator> {
  QZ_CLASS(TTestConnection, TQZInterfacedObject)

 public:
  bool get_Connected() override { return Connected; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override { return {}; }
  void Connect() override {
    Connected = true;
    ++Connects;
  }
  void Disconnect() override { Connected = false; }
  void TestConnection() override {}
  void Verify() override {}
  Ref<IQZOperationBrackets> get_OperationBrackets() override { return {}; }
  bool Connected = false;
  int Connects = 0;
};

// Counts the connections the engine asks for. The tests keep it on the stack and pass its address,
// so it is declared before the engine and outlives it.
class TTestSource : public IQZConnectionEngineSource {
 public:
  Ref<IQZConnection> CreateConnection() override {
    ++Made;
    // Gives the other threads a chance to run while the first connection is still being made;
    // without it the race would seldom be hit.
    std::this_thread::yield();
    return Make<TTestConnection>().As<IQZConnection>();
  }
  std::atomic<int> Made{0};
};

class ConnectionEngines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
};

TEST_F(ConnectionEngines, RacingFirstRequestsMakeOneConnection) {
  TTestSource source;
  auto engine = Make<TQZModelConnectionComponentEngine>(nullptr, &source);
  std::vector<Ref<IQZConnectionConfigurator>> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of the pre-sized vector, so the writes need no lock; the
  // joins below come before any read.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = engine->get_Connection(); });
  for (auto& t : threads) t.join();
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
  engine->ExecuteEx(nullptr);
  Ref<IQZConnectionConfigurator> c = engine->get_Connection();
  auto* conn = dynamic_cast<TTestConnection*>(c.get());
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->Connected);
  engine->Deactivate();
  EXPECT_FALSE(conn->Connected);
  engine->ExecuteEx(nullptr);
  EXPECT_EQ(engine->get_Connection().get(), c.get());
  // Two runs give two Connect calls on one object: 1 after the first run, 2 after the run that
  // follows Deactivate, while Made stays 1.
  EXPECT_EQ(conn->Connects, 2);
  EXPECT_EQ(source.Made.load(), 1);
  DisposeObject(static_cast<IQZModelConnectionComponentEngine*>(engine.get()), false);
}

TEST_F(ConnectionEngines, VariableUtilsWithoutVariablesLeaveTheText) {
  auto utils = Make<TQZVariableUtils>(nullptr);
  // With no variables behind it, %X% has nothing to resolve to and must survive, percent signs
  // included.
  EXPECT_EQ(utils->Substitute("a %X% b"), "a %X% b");
}

}  // namespace
}  // namespace qz
