// The engine base: the order of a run and its failures, change brackets, port states and the
// random configurator of the kinds that use random numbers.
#include "model/engines/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "model/model_module.h"
#include "model/testing/engine_fixtures.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TEngineScript;
using testing::TScriptedEngine;

class Engines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
  Ref<TScriptedEngine> NewEngine() { return Make<TScriptedEngine>(nullptr, &fScript); }

  TEngineScript fScript;
};

const std::vector<std::string> kRunSteps = {"BeforeExecute",  "VerifyPorts", "Verify",
                                            "PrepareExecute", "Execute",     "FinishExecute"};

TEST_F(Engines, RunsItsStepsInOrderWithTheProcessAsContext) {
  Ref<TScriptedEngine> engine = NewEngine();
  Ref<IUnknown> process = Make<TQZInterfacedObject>().As<IUnknown>();
  Ref<IQZActivatable> activatable = Ref<IUnknown>(engine->GetUnknownEntry()).As<IQZActivatable>();
  ASSERT_TRUE(activatable);
  activatable->ExecuteEx(process.get());
  EXPECT_EQ(fScript.Log, kRunSteps);
  EXPECT_TRUE(SameInstance(engine->SeenContext.get(), process.get()));
  EXPECT_FALSE(engine->ExecutionContextObject());
  EXPECT_FALSE(engine->IsExecuting());
}

TEST_F(Engines, AFailingStepReleasesTheResultsAndRaisesAgain) {
  for (size_t failing = 0; failing < kRunSteps.size(); ++failing) {
    fScript.Log.clear();
    fScript.FailAt = kRunSteps[failing];
    Ref<TScriptedEngine> engine = NewEngine();
    Ref<IUnknown> process = Make<TQZInterfacedObject>().As<IUnknown>();
    EXPECT_EQ(ErrorOf([&] { engine->ExecuteEx(process.get()); }), kRunSteps[failing] + " failed");
    std::vector<std::string> expected(kRunSteps.begin(),
                                      kRunSteps.begin() + static_cast<ptrdiff_t>(failing) + 1);
    expected.push_back("ReleaseResults");
    EXPECT_EQ(fScript.Log, expected) << kRunSteps[failing];
    EXPECT_FALSE(engine->ExecutionContextObject());
    EXPECT_FALSE(engine->IsExecuting());
  }
}

TEST_F(Engines, DeactivateReleasesTheResults) {
  Ref<TScriptedEngine> engine = NewEngine();
  Ref<IQZDeactivatable> d = Ref<IUnknown>(engine->GetUnknownEntry()).As<IQZDeactivatable>();
  ASSERT_TRUE(d);
  d->Deactivate();
  EXPECT_EQ(fScript.Log, std::vector<std::string>{"ReleaseResults"});
}

class TCounter {
 public:
  void Count() { ++N; }
  int N = 0;
};

TEST_F(Engines, ChangesInsideAnOperationApplyOnceAtItsEnd) {
  Ref<TScriptedEngine> engine = NewEngine();
  auto counter = std::make_unique<TCounter>();
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(engine->GetChangeNotifier().get(), MakeNotifyMethod<&TCounter::Count>(counter.get()),
               cookie);
  engine->Changed();
  EXPECT_EQ(counter->N, 1);  // outside an operation: at once
  Ref<IQZOperationBrackets> brackets = engine->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> op;
  brackets->BeginOperation(op);
  EXPECT_TRUE(engine->GetChangePending());
  engine->Changed();
  engine->Changed();
  EXPECT_EQ(counter->N, 1);
  brackets->EndOperation(op, false);
  EXPECT_EQ(counter->N, 2);
  // Cancelled: nothing applies.
  brackets->BeginOperation(op);
  engine->Changed();
  brackets->EndOperation(op, true);
  EXPECT_EQ(counter->N, 2);
  EXPECT_FALSE(engine->GetChangePending());
  // A lock of its own: the outermost unlock applies, unless told not to.
  engine->LockChanges();
  engine->LockChanges();
  engine->Changed();
  engine->UnlockChanges(true);
  EXPECT_EQ(counter->N, 2);
  EXPECT_FALSE(engine->ApplyPendingChanges());
  engine->UnlockChanges(true);
  EXPECT_EQ(counter->N, 3);
  EXPECT_TRUE(engine->ApplyPendingChanges());
  EXPECT_EQ(counter->N, 4);
  UnadviseCookie(cookie, true);
}

TEST_F(Engines, PortStatesTwoAndThreeRunTheirHookOnly) {
  const struct {
    uint8_t State;
    std::vector<std::string> Log;
  } cases[] = {{0, {}}, {1, {}}, {2, {"PortStateConfigured"}}, {3, {"PortStateReached"}}, {4, {}}};
  for (const auto& c : cases) {
    fScript.Log.clear();
    NewEngine()->BroadcastPortState(c.State);
    EXPECT_EQ(fScript.Log, c.Log) << int(c.State);
  }
}

TEST_F(Engines, RandomConfiguratorOnlyForKindsThatUseRandomNumbers) {
  Ref<TScriptedEngine> plain = NewEngine();
  EXPECT_FALSE(plain->get_Random());
  EXPECT_FALSE(Ref<IUnknown>(plain->GetUnknownEntry()).As<IQZRandomConfigurator>());
  EXPECT_FALSE(plain->GetRandom());

  fScript.UsesRandom = true;
  Ref<TScriptedEngine> random = NewEngine();
  Ref<IQZRandomConfigurator> configurator = random->get_Random();
  ASSERT_TRUE(configurator);
  EXPECT_TRUE(
      SameInstance(Ref<IUnknown>(random->GetUnknownEntry()).As<IQZRandomConfigurator>().get(),
                   configurator.get()));
  configurator->set_RandSeed(77);
  random->ExecuteEx(nullptr);  // AlwaysRandomize off: the seed stays
  EXPECT_EQ(configurator->get_RandSeed(), 77);
  Ref<IQZRandom> first = random->GetRandom();
  ASSERT_TRUE(first);
  const uint64_t value = first->NextUInt64();
  random->ExecuteEx(nullptr);
  EXPECT_EQ(random->GetRandom()->NextUInt64(), value);  // the same sequence again
}

TEST_F(Engines, TheRandomSourceIsTheConfigurator) {
  EXPECT_FALSE(NewEngine()->GetRandomSource());
  fScript.UsesRandom = true;
  Ref<TScriptedEngine> random = NewEngine();
  Ref<IQZRandomSource> source = random->GetRandomSource();
  ASSERT_TRUE(source);
  EXPECT_TRUE(SameInstance(source.get(), random->get_Random().get()));
  random->ExecuteEx(nullptr);
  EXPECT_TRUE(SameInstance(source->GetRandom().get(), random->GetRandom().get()));
}

// A process started by the engine comes from the tracker of its scope, captioned and aimed
// at the engine; without a tracker there is none.
TEST_F(Engines, StartProcessUsesTheTrackerOfTheScope) {
  Ref<TScriptedEngine> engine = NewEngine();
  Ref<IQZProgressTrackerProcess> process;
  engine->StartProcess(process, "Training");
  EXPECT_FALSE(process);

  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(options);
  IQZProgressTracker* intf = static_cast<IQZProgressTracker*>(tracker.get());
  engine->GetScope()->Add(intf);
  engine->StartProcess(process, "Training");
  ASSERT_TRUE(process);
  EXPECT_EQ(process->get_Caption(), "Training");
  EXPECT_TRUE(SameInstance(process->get_Target().get(), engine->GetUnknownEntry()));
  EXPECT_TRUE(Supports(process.get(), IQZProgressTrackerProcessSession::IID));
  Ref<IQZProgressTrackerProcessControlList> top = tracker->GetProcessControlList();
  ASSERT_EQ(top->get_Count(), 1);
  EXPECT_EQ(top->getItem(0)->get_Caption(), "Training");
  process->Complete(kNoStatuses);
  process = nullptr;
  engine->GetScope()->Remove(intf);
}

std::string WriteXml(IQZConfig* config) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config, stream.get(), false);
  return std::string(mem->Data().begin(), mem->Data().end());
}

std::string Save(TScriptedEngine* engine) {
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("Engine", engine->GetConfigSchemeType().get()).get());
  config->WriteObjectEx("Engine", static_cast<IQZConfigPersistEx*>(engine));
  return WriteXml(config.get());
}

TEST_F(Engines, TheStoredFormHoldsRandomOnlyForKindsThatUseIt) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  EXPECT_EQ(Save(NewEngine().get()), decl + "<Engine/>\n");
  fScript.UsesRandom = true;
  Ref<TScriptedEngine> random = NewEngine();
  random->get_Random()->set_RandSeed(12);
  EXPECT_EQ(Save(random.get()),
            decl + "<Engine>\n\t<Random RandSeed=\"12\" AlwaysRandomize=\"false\"/>\n</Engine>\n");
}

TEST_F(Engines, AbstractStepsOfTheRootRaise) {
  Ref<TQZModelComponentEngine> engine = Make<TQZModelComponentEngine>();
  EXPECT_NE(ErrorOf([&] { engine->ExecuteEx(nullptr); }), testing::kNoError);
}

}  // namespace
}  // namespace qz
