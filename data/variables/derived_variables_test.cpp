#include "data/variables/derived_variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/table/testing/derived_fixtures.h"
#include "data/variables/testing/derived_variables_suite.h"
#include "data/variables/testing/mapping_fixtures.h"

namespace qz {
namespace {

using testing::DerivedVariablesMappingSuite;
using testing::DerivedVariablesTest;
using testing::ErrorOf;
using testing::kNoError;
using testing::Names;
using testing::TBuildEvents;
using testing::TChanges;
using testing::TEngine;
using testing::TestOutputMappingKind;
using testing::TTestVariableMapping;
using testing::VariableTestMappingOf;

// ---------------------------------------------------------------------------------------
// Generation

TEST_F(DerivedVariablesTest, StartsWithItsDefaults) {
  EXPECT_TRUE(fVars->GenerateThroughVariables());
  EXPECT_TRUE(fVars->GetSyncThroughVariables());
  EXPECT_EQ(fVars->DefaultProduceType(), dptDefault);
  EXPECT_FALSE(fVars->IsEditable());
  EXPECT_EQ(fVars->State(), vsPartlyConfigured);  // no variables yet
  EXPECT_EQ(Intf()->get_InputVariables(), nullptr);
  Connect();
  EXPECT_EQ(Intf()->get_InputVariables().get(), InputIntf());
  EXPECT_FALSE(fVars->SetInputVariables(InputIntf()));
}

TEST_F(DerivedVariablesTest, GenerationFiresItsEventsInOrder) {
  fEngine->Children["Amount"] = {{7, dtFloat, "Half"}};
  fEngine->Newborns = {{9, "Total", dtInteger, prtRequired}};
  AdviseBuilders();
  TBuildEvents events(Intf(), fEngine->Log);
  struct TCase {
    const char* Label;
    bool Input;
    bool Through;
    Names Log;
    Names Infos;
  };
  const TCase cases[] = {
      {"input, through",
       true,
       true,
       {"before", "derive Amount", "derive Name", "born", "after"},
       {"Amount:p", "AmountHalf:c", "Total:n", "Name:o"}},
      // Without its parent a child may take the bare name.
      {"input, no through",
       true,
       false,
       {"before", "derive Amount", "derive Name", "born", "after"},
       {"Amount:c", "Total:n"}},
      // Without an input only the before, born and after events fire.
      {"no input, through", false, true, {"before", "born", "after"}, {"Total:n"}},
      {"no input, no through", false, false, {"before", "born", "after"}, {"Total:n"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    fVars->SetInputVariables(c.Input ? InputIntf() : nullptr);
    fVars->SetGenerateThroughVariables(c.Through);
    // The mode changes nothing.
    for (TQZGenerateProxyMode mode : {gpmReviveLinks, gpmGenerate, gpmFastGenerate}) {
      fEngine->Log.clear();
      Intf()->GenerateProxyVariableInfos(mode);
      EXPECT_EQ(fEngine->Log, c.Log);
      EXPECT_EQ(Infos(), c.Infos);
    }
  }
}

TEST_F(DerivedVariablesTest, AnInputWithoutChildrenYieldsOneOriginalOrNothing) {
  Connect();
  fVars->GenerateProxyVariableInfos(gpmGenerate);  // no delegates: nothing derived or born
  EXPECT_EQ(Infos(), (Names{"Amount:o", "Name:o"}));
  fVars->SetGenerateThroughVariables(false);
  EXPECT_EQ(Infos(), Names{});  // a change clears the description
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  EXPECT_EQ(Infos(), Names{});
  fVars->SetDefaultProduceType(dptReplace);
  EXPECT_EQ(fVars->DefaultProduceType(), dptReplace);
}

// Invalidation drops the description (the next generation builds it again) and announces a
// change only when asked to.
TEST_F(DerivedVariablesTest, InvalidationDropsTheDescription) {
  Connect();
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  ASSERT_EQ(Infos(), (Names{"Amount:o", "Name:o"}));
  TChanges changes(Intf());
  fVars->InvalidateProxyVariableInfos(false);
  EXPECT_EQ(Infos(), Names{});
  EXPECT_EQ(changes.Count, 0);
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  fVars->InvalidateProxyVariableInfos(true);
  EXPECT_EQ(Infos(), Names{});
  EXPECT_EQ(changes.Count, 1);
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  EXPECT_EQ(Infos(), (Names{"Amount:o", "Name:o"}));
}

// ---------------------------------------------------------------------------------------
// Values

TEST_F(DerivedVariablesTest, ValuesAreFetchedOnceFromTheInputOrTheEngine) {
  fEngine->Children["Amount"] = {{7, dtFloat, "Half"}};
  fEngine->Newborns = {{9, "Total", dtInteger, prtRequired}};
  fEngine->Values = {{7, Variant(2.5)}, {9, Variant(int64_t{42})}};
  Connect();
  AdviseEngine();
  Build();
  ASSERT_EQ(Links(),
            (Names{"Amount->Amount", "AmountHalf->AmountHalf", "Total->Total", "Name->Name"}));
  EXPECT_EQ(fVars->State(), vsActive);
  fEngine->Log.clear();
  EXPECT_EQ(Intf()->Values(0), Variant(int64_t{5}));
  EXPECT_EQ(Var("AmountHalf")->get_AsFloat(), 2.5);
  EXPECT_EQ(Intf()->VariableItemAt(2)->get_Value()->get_AsInteger(), 42);
  EXPECT_EQ(Var("Name")->get_AsString(), "x");
  EXPECT_EQ(fVars->Substitute("%Total% %AmountHalf% %Name%"), "42 2.5 x");
  EXPECT_EQ(fEngine->Log, (Names{"value AmountHalf 7", "value Total 9"}));
  for (int32_t i = 0; i < fVars->Count(); ++i)
    EXPECT_TRUE(fVars->DerivedItems()->DerivedVariableAt(i)->Fetched());

  // A fetched value stays until the next Prepare; the input's new value is read then.
  fInput->Edit();
  fInput->Items()->FindVariable("Amount")->SetAsInteger(6);
  fInput->Post();
  Activate(fInput.get());
  fEngine->Values[9] = Variant(int64_t{43});
  EXPECT_EQ(Var("Amount")->get_AsInteger(), 5);
  EXPECT_EQ(Var("Total")->get_AsInteger(), 42);
  fVars->Prepare();
  EXPECT_FALSE(Var("Total")->Fetched());
  EXPECT_EQ(Var("Amount")->get_AsInteger(), 6);
  EXPECT_EQ(Var("Total")->get_AsInteger(), 43);
  EXPECT_EQ(fEngine->ValueCalls.load(), 3);

  // What each variable reads, and the proxy infos' targets.
  EXPECT_EQ((std::vector<int32_t>{fVars->SourceIndexOf(0), fVars->SourceIndexOf(1),
                                  fVars->SourceIndexOf(2), fVars->SourceIndexOf(3)}),
            (std::vector<int32_t>{0, -1, -1, 1}));
  EXPECT_EQ((std::vector<int32_t>{fVars->TokenOf(0), fVars->TokenOf(1), fVars->TokenOf(2),
                                  fVars->TokenOf(3)}),
            (std::vector<int32_t>{-1, 7, 9, -1}));
  TQZDeriveProxyVariableInfos* infos = fVars->ProxyVariableInfos();
  for (int32_t i = 0; i < infos->GetCount(); ++i) {
    EXPECT_EQ(infos->ProxyAt(i)->get_TargetVariableIndex(), i);
    EXPECT_EQ(infos->ProxyAt(i)->get_Target()->get_Name(), infos->ProxyAt(i)->Name());
  }
}

// Without an engine delegate a derived value cannot be computed: the read raises and the
// variable stays unfetched, so a read after the engine subscribes fetches it.
TEST_F(DerivedVariablesTest, AReadWithoutTheEngineRaisesAndStaysUnfetched) {
  fEngine->Newborns = {{9, "Total", dtInteger, prtRequired}};
  fEngine->Values = {{9, Variant(int64_t{42})}};
  Connect();
  AdviseBuilders();
  Build();
  TQZDerivedVariable* total = Var("Total");
  EXPECT_EQ(ErrorOf([&] { total->get_AsInteger(); }), "Connection point has no connection");
  EXPECT_EQ(ErrorOf([&] { Intf()->Values(total->GetIndex()); }),
            "Connection point has no connection");
  EXPECT_FALSE(total->Fetched());
  EXPECT_EQ(Var("Amount")->get_AsInteger(), 5);  // a pass-through value needs no engine

  // An engine that fails leaves it unfetched too, and its writes end with the call.
  AdviseValues();
  fEngine->Fail = true;
  EXPECT_EQ(ErrorOf([&] { total->get_AsInteger(); }), "engine failed");
  EXPECT_FALSE(total->Fetched());
  EXPECT_EQ(ErrorOf([&] { total->SetAsInteger(1); }), "Variables not editable");

  fEngine->Fail = false;
  EXPECT_EQ(total->get_AsInteger(), 42);
  EXPECT_TRUE(total->Fetched());
  EXPECT_EQ(fEngine->ValueCalls.load(), 2);
}

// A pass-through variable whose input variable is gone raises the input's index error and
// stays unfetched; once the input has it again, the read succeeds.
TEST_F(DerivedVariablesTest, APassThroughBeyondTheInputRaisesTheIndexError) {
  Connect();
  Build();
  fInput->Edit();
  fInput->Items()->Delete(1);
  fInput->Post();
  Activate(fInput.get());
  TQZDerivedVariable* name = Var("Name");
  EXPECT_EQ(fVars->SourceIndexOf(name->GetIndex()), 1);
  EXPECT_EQ(ErrorOf([&] { name->get_AsString(); }), "List index (1) out of bounds");
  EXPECT_FALSE(name->Fetched());
  fInput->Edit();
  AddInput("Name", dtString, Variant(std::string("y")));
  fInput->Post();
  Activate(fInput.get());
  EXPECT_EQ(name->get_AsString(), "y");
}

// A read before Prepare, or of a variable that Prepare did not see, answers an empty value
// and leaves the variable for a read after the next Prepare.
TEST_F(DerivedVariablesTest, AReadBeforePrepareAnswersAnEmptyValue) {
  fEngine->Newborns = {{9, "Total", dtInteger, prtRequired}};
  fEngine->Values = {{9, Variant(int64_t{42})}, {10, Variant(int64_t{7})}};
  Connect();
  AdviseEngine();
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  bool unrestored = false;
  fVars->SyncVariables({}, true, unrestored);
  Activate(fVars.get());
  EXPECT_TRUE(Var("Total")->get_IsNull());
  EXPECT_TRUE(Var("Amount")->get_IsNull());
  EXPECT_FALSE(Var("Total")->Fetched());
  EXPECT_EQ(fEngine->ValueCalls.load(), 0);

  fVars->Prepare();
  EXPECT_EQ(Var("Total")->get_AsInteger(), 42);

  // A newborn added later: until the next Prepare the variables answer what they fetched
  // already, and empty values otherwise (the fourth variable lies beyond what Prepare built).
  fEngine->Newborns.push_back({10, "Extra", dtInteger, prtOptional});
  fVars->GenerateProxyVariableInfos(gpmGenerate);
  fVars->SyncVariables({}, true, unrestored);
  Activate(fVars.get());
  ASSERT_EQ(fVars->Count(), 4);
  EXPECT_EQ(fVars->SourceIndexOf(0), -1);
  EXPECT_EQ(fVars->TokenOf(0), -1);
  EXPECT_EQ(Var("Total")->get_AsInteger(), 42);
  for (int32_t i = 1; i < 4; ++i) EXPECT_TRUE(fVars->Items()->VariableAt(i)->get_IsNull()) << i;
  EXPECT_EQ(fEngine->ValueCalls.load(), 1);
  fVars->Prepare();
  EXPECT_EQ(Var("Extra")->get_AsInteger(), 7);
  EXPECT_EQ(Var("Name")->get_AsString(), "x");
  EXPECT_EQ(Var("Amount")->get_AsInteger(), 5);
}

// Two threads released together read the same unfetched variable: the engine computes it
// once and both see its value.
TEST_F(DerivedVariablesTest, ConcurrentFirstReadsCallTheEngineOnce) {
  constexpr int kThreads = 8;
  constexpr int kVariables = 16;
  for (int i = 0; i < kVariables; ++i) {
    fEngine->Newborns.push_back({i, "N" + std::to_string(i), dtInteger, prtOptional});
    fEngine->Values[i] = Variant(int64_t{100 + i});
  }
  // The engine lingers in its call, so that a second caller would arrive inside it.
  fEngine->OnValue = [](IQZVariable*, int32_t) {
    for (int k = 0; k < 1000; ++k) std::this_thread::yield();
  };
  AdviseEngine();
  Build();
  std::barrier start(kThreads);
  std::vector<std::vector<int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kVariables; ++i) {
        start.arrive_and_wait();
        seen[static_cast<size_t>(t)].push_back(Intf()->Values(i).RawInt64());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(fEngine->ValueCalls.load(), kVariables);
  std::vector<int64_t> expected;
  for (int i = 0; i < kVariables; ++i) expected.push_back(100 + i);
  for (const auto& s : seen) EXPECT_EQ(s, expected);
}

// Readers released together on variables with nothing to fetch yet (before Prepare, and a
// pass-through without its input): each read empties the value under the variable's lock and
// reads it under that lock; all answer empty and the variables stay unfetched.
TEST_F(DerivedVariablesTest, ConcurrentReadsOfUnfetchedVariablesAnswerEmpty) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  struct Case {
    const char* Name;
    bool Prepared;
  };
  for (const Case c : {Case{"before Prepare", false}, Case{"pass-through without input", true}}) {
    SCOPED_TRACE(c.Name);
    Reset();
    Connect();
    fVars->GenerateProxyVariableInfos(gpmGenerate);
    bool unrestored = false;
    fVars->SyncVariables({}, true, unrestored);
    if (c.Prepared) {
      fVars->Prepare();
      fVars->SetInputVariables(nullptr);
    }
    Activate(fVars.get());
    TQZDerivedVariable* name = Var("Name");
    ASSERT_TRUE(name);
    name->AssignValue(Variant(std::string(64, 'n')));
    std::barrier start(kThreads);
    std::vector<int> nonEmpty(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i)
          if (!name->get_AsString().empty()) ++nonEmpty[static_cast<size_t>(t)];
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(nonEmpty, std::vector<int>(kThreads, 0));
    EXPECT_FALSE(name->Fetched());
  }
}

// The engine may read the variable it is computing: it sees the value as it stands.
TEST_F(DerivedVariablesTest, TheEngineMayReadTheVariableItComputes) {
  fEngine->Newborns = {{9, "Total", dtInteger, prtRequired}};
  fEngine->Values = {{9, Variant(int64_t{42})}};
  std::vector<bool> nullInside;
  fEngine->OnValue = [&](IQZVariable* v, int32_t) {
    nullInside.push_back(v->get_Value()->get_IsNull());
  };
  AdviseEngine();
  Build();
  EXPECT_EQ(Var("Total")->get_AsInteger(), 42);
  EXPECT_EQ(nullInside, std::vector<bool>{true});
}

// ---------------------------------------------------------------------------------------
// Synchronisation

// The calls the restore makes on the test mapping (what the mapping holds afterwards is a test of
// the suite).
TEST_F(DerivedVariablesTest, SyncVariablesCallsTheMappingAsItsOptionsSay) {
  PrepareSyncRestore();
  for (const TSyncRestoreCase& c : SyncRestoreCases()) {
    SCOPED_TRACE(c.Label);
    TQZDerivedVariable* out = RunSyncRestoreCase(c);
    TTestVariableMapping* mapping = VariableTestMappingOf(VariableInfoIntf(out));
    EXPECT_EQ(std::count(mapping->Calls.begin(), mapping->Calls.end(), "SetSource nil 0"),
              c.Killed ? 1 : 0);
    if (c.Linked) {
      EXPECT_THAT(mapping->Calls,
                  ::testing::Contains("SetSourceEx " + std::string(c.Source) + " 3"));
    }
    // Without automatic synchronisation nothing is added for the other infos.
    EXPECT_EQ(fVars->Count(), 1);
  }
}

// Tests that reach the mappings only through their interfaces run once per kind of mapping (the
// node model runs them with its own mappings).
INSTANTIATE_TEST_SUITE_P(Kinds, DerivedVariablesMappingSuite,
                         ::testing::Values(TestOutputMappingKind()),
                         testing::OutputMappingKindName);

}  // namespace
}  // namespace qz
