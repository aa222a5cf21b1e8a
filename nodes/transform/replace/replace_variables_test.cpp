// The replace-variables node on real components: a replaced variable takes its input's place,
// a variable left unchanged passes through, Null is a key like any other, and duplicate pairs
// fail the node's check.
#include "nodes/transform/replace/replace_variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "model/engines/testing/engine_kind_fixture.h"
#include "model/testing/variables_port_fixtures.h"
#include "nodes/transform/replace/replace_vendors.h"
#include "nodes/transform/testing/scope_locale.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::NewVariables;
using testing::Vars;

// The nodes compare texts under the locale of their surroundings: the invariant one here (the
// process default's collation depends on the environment the tests run in).
class ReplaceVariables : public testing::EngineKindFixture {
 protected:
  void SetUp() override {
    EngineKindFixture::SetUp();
    fLocale.emplace(fRoot->Root());
  }
  void TearDown() override {
    fLocale.reset();  // before the root scope goes
    EngineKindFixture::TearDown();
  }
  void Link(IQZModelComponent* c, const Owned<TQZVariables>& upstream) {
    Ref<IQZModelInputSocket> socket = c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket();
    socket->set_Input(Vars(upstream));
    Activate(socket.As<IQZModelSocket>().get(), [] {});
  }
  // A run as the workflow's: the input activated again (the tables' settings changed since),
  // then the engine executed inside the output port's activation.
  void Run(IQZModelComponent* c) {
    Ref<IQZModelInputSocket> socket = c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket();
    Activate(socket.As<IQZModelSocket>().get(), [] {});
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    engine->BroadcastPortState(2);
    Ref<IQZModelSocket> out = c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    Activate(out.get(), [&] { engine.As<IQZActivatable>()->ExecuteEx(process.get()); });
  }
  // The input's activation, which takes over the changes of the upstream variables.
  void Refresh(IQZModelComponent* c) {
    Ref<IQZModelInputSocket> socket = c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket();
    Activate(socket.As<IQZModelSocket>().get(), [] {});
  }
  static IQZVariables* Output(IQZModelComponent* c) {
    auto* engine = EngineOf<TQZVariablesModelComponentEngine>(c);
    Ref<IQZDerivedVariables> derived = engine->OutputPort()->get_DerivedVariables();
    return static_cast<IQZVariables*>(static_cast<IQZEditableVariables*>(derived.get()));
  }
  static TQZReplaceTable* TableOf(IQZModelComponent* c, const char* name) {
    Ref<IQZTuneVariables> vars = EngineOf<TQZReplaceVariables>(c)->get_Variables();
    return ReplaceTableOfVariable(vars->GetTuneElements()->FindTuneVariable(name).get());
  }
  static std::string TextOf(IQZVariables* vars, const std::string& name) {
    Ref<IQZVariable> v = vars->get_Elements()->FindVariableItem(name);
    if (!v) return "<none>";
    return v->get_Value()->get_IsNull() ? "<null>" : v->get_Value()->get_AsString();
  }

  std::optional<testing::TScopeLocale> fLocale;
};

TEST_F(ReplaceVariables, ReplacedVariablesTakeTheirInputsPlace) {
  Ref<IQZModelComponent> c =
      NewComponent<TQZReplaceVariablesEngineVendor, IQZReplaceVariablesEngineVendor>();
  Owned<TQZVariables> upstream = NewVariables({{"City", dtString, Variant("oslo")},
                                               {"Code", dtInteger, Variant::Null()},
                                               {"Kept", dtString, Variant("as is")}});
  Link(c.get(), upstream);
  TQZReplaceTable* city = TableOf(c.get(), "City");
  ASSERT_NE(city, nullptr);
  city->set_ReplaceMode(rmTable);
  city->PairItems()->AddPair(Variant("OSLO"), Variant("Oslo, Norway"));
  TQZReplaceTable* code = TableOf(c.get(), "Code");
  code->set_ReplaceMode(rmTable);
  code->PairItems()->AddPair(Variant::Null(), Variant(int64_t{0}));
  Run(c.get());
  std::vector<std::string> names = testing::NamesOf(Output(c.get()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"City", "Code", "Kept"}));
  EXPECT_EQ(TextOf(Output(c.get()), "City"), "Oslo, Norway");
  // Null is a key: the pair whose value is null replaces it.
  EXPECT_EQ(TextOf(Output(c.get()), "Code"), "0");
  EXPECT_EQ(TextOf(Output(c.get()), "Kept"), "as is");
  EXPECT_EQ(ErrorOf([&] { city->Prepare(nullptr); }), testing::kNoError);
  // The output read outside a run's results (opened without a run, after a check alone):
  // computed at once through the tables, prepared for it, not passed through.
  EngineOf<TQZReplaceVariables>(c.get())->Deactivate();
  EXPECT_EQ(ErrorOf([&] { c->get_Engine()->Verify(); }), testing::kNoError);
  EXPECT_FALSE(city->Prepared());
  Ref<IQZModelSocket> in = c->get_InputSockets()->SocketItemAt(0)->get_Socket();
  Ref<IQZModelSocket> out = c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
  std::vector<std::string> texts;
  Activate(in.get(), [&] {
    c->get_Engine()->BroadcastPortState(2);
    Activate(out.get(), [&] {
      texts = {TextOf(Output(c.get()), "City"), TextOf(Output(c.get()), "Code")};
    });
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"Oslo, Norway", "0"}));
}

// A variable's table converts and compares under the variable's locale settings (those of the
// node's surroundings, a decimal comma here): a text key "2,5" is the float 2.5.
TEST_F(ReplaceVariables, KeysFollowTheVariablesLocaleSettings) {
  testing::TScopeLocale comma(fRoot->Root(), testing::DecimalCommaSettings());
  Ref<IQZModelComponent> c =
      NewComponent<TQZReplaceVariablesEngineVendor, IQZReplaceVariablesEngineVendor>();
  Owned<TQZVariables> upstream = NewVariables({{"Rate", dtFloat, Variant(2.5)}});
  Link(c.get(), upstream);
  TQZReplaceTable* rate = TableOf(c.get(), "Rate");
  ASSERT_NE(rate->LocaleSettings(), nullptr);
  EXPECT_EQ(rate->LocaleSettings()->FormatSettings.DecimalSeparator, ',');
  rate->set_ReplaceMode(rmTable);
  rate->PairItems()->AddPair(Variant("2,5"), Variant(9.0));
  Run(c.get());
  EXPECT_EQ(TextOf(Output(c.get()), "Rate"), "9");
}

TEST_F(ReplaceVariables, DuplicatePairsFailTheCheck) {
  Ref<IQZModelComponent> c =
      NewComponent<TQZReplaceVariablesEngineVendor, IQZReplaceVariablesEngineVendor>();
  Owned<TQZVariables> upstream = NewVariables({{"City", dtString, Variant("x")}});
  Link(c.get(), upstream);
  TQZReplaceTable* city = TableOf(c.get(), "City");
  city->set_ReplaceMode(rmTable);
  city->PairItems()->AddPair(Variant("abc"), Variant("1"));
  city->PairItems()->AddPair(Variant("ABC"), Variant("2"));
  EXPECT_EQ(ErrorOf([&] { c->get_Engine()->Verify(); }),
            "Duplicate value in the replacement table");
  EXPECT_EQ(city->GetDuplicates(), std::vector<int32_t>{1});
}

// A check on another thread while runs compute their values (it prepares the tables again, or
// prepares and unprepares them) waits for a run's replacement loop to end: every run replaces
// every variable through its prepared table.
TEST_F(ReplaceVariables, AChecksPreparationOnAnotherThreadWaitsForTheRunsLoop) {
  constexpr int kVariables = 40;
  constexpr int kPairs = 100;
  Ref<IQZModelComponent> c =
      NewComponent<TQZReplaceVariablesEngineVendor, IQZReplaceVariablesEngineVendor>();
  std::vector<std::string> names;
  for (int v = 0; v < kVariables; ++v) names.push_back("V" + std::to_string(v));
  std::vector<testing::TVariableSpec> specs;
  for (int v = 0; v < kVariables; ++v)
    specs.push_back(
        {names[static_cast<size_t>(v)], dtString, Variant("k" + std::to_string(v * 2))});
  Owned<TQZVariables> upstream = NewVariables(specs);
  Link(c.get(), upstream);
  for (int v = 0; v < kVariables; ++v) {
    TQZReplaceTable* table = TableOf(c.get(), names[static_cast<size_t>(v)].c_str());
    ASSERT_NE(table, nullptr);
    table->set_ReplaceMode(rmTable);
    for (int k = 0; k < kPairs; ++k)
      table->PairItems()->AddPair(Variant("k" + std::to_string(k)),
                                  Variant("r" + std::to_string(k)));
  }
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  std::atomic<bool> done{false};
  std::atomic<int> checks{0};
  std::string checkError;
  std::thread checker([&] {
    try {
      while (!done.load()) {
        engine->Verify();
        ++checks;
      }
    } catch (const std::exception& e) {
      checkError = e.what();
    }
  });
  for (int round = 0; round < 6; ++round) {
    Run(c.get());
    std::vector<std::string> texts;
    for (const std::string& name : names) texts.push_back(TextOf(Output(c.get()), name));
    for (int v = 0; v < kVariables; ++v)
      EXPECT_EQ(texts[static_cast<size_t>(v)], "r" + std::to_string(v * 2)) << "round " << round;
  }
  done.store(true);
  checker.join();
  EXPECT_EQ(checkError, "");
  EXPECT_GT(checks.load(), 0);
}

// A change of a variable's type (a float input that now gives integers) marks its table's values
// as waiting for conversion; the node's UpdateDataTypes converts them to the new type, and the
// run then looks up in the new type.
TEST_F(ReplaceVariables, AVariablesTypeChangeWaitsForTheTablesConversion) {
  Ref<IQZModelComponent> c =
      NewComponent<TQZReplaceVariablesEngineVendor, IQZReplaceVariablesEngineVendor>();
  Owned<TQZVariables> upstream = NewVariables({{"Amount", dtFloat, Variant(7.0)}});
  Link(c.get(), upstream);
  TQZReplaceTable* amount = TableOf(c.get(), "Amount");
  ASSERT_NE(amount, nullptr);
  amount->set_ReplaceMode(rmTable);
  amount->PairItems()->AddPair(Variant(7.0), Variant(70.0));
  EXPECT_FALSE(amount->DataTypeChanged());

  upstream->Edit();
  upstream->Items()->VariableAt(0)->SetDataType(dtInteger);
  upstream->Items()->VariableAt(0)->SetAsInteger(7);
  upstream->Post();
  upstream->Open();
  upstream->FinishOpen(false);
  Refresh(c.get());
  Ref<IQZTuneVariables> vars = EngineOf<TQZReplaceVariables>(c.get())->get_Variables();
  ASSERT_EQ(vars->GetTuneElements()->FindTuneVariable("Amount")->get_DataType(), dtInteger);
  ASSERT_EQ(TableOf(c.get(), "Amount"), amount);
  EXPECT_TRUE(amount->DataTypeChanged());
  EXPECT_EQ(amount->PairItems()->Pair(0)->DataValue()->get_DataType(), dtFloat);

  EngineOf<TQZReplaceVariables>(c.get())->UpdateDataTypes();
  EXPECT_FALSE(amount->DataTypeChanged());
  EXPECT_EQ(amount->PairItems()->Pair(0)->DataValue()->get_DataType(), dtInteger);
  EXPECT_EQ(amount->PairItems()->Pair(0)->ReplaceBy()->get_DataType(), dtInteger);
  Run(c.get());
  EXPECT_EQ(TextOf(Output(c.get()), "Amount"), "70");
}

// The other replacement of a variant variable is a variant: another type's value is kept as it
// was written.
TEST_F(ReplaceVariables, TheOtherReplacementOfAVariantVariableIsAVariant) {
  Ref<IQZModelComponent> c =
      NewComponent<TQZReplaceVariablesEngineVendor, IQZReplaceVariablesEngineVendor>();
  Owned<TQZVariables> upstream =
      NewVariables({{"Any", dtVariant, Variant("other")}, {"Text", dtString, Variant("t")}});
  Link(c.get(), upstream);
  TQZReplaceTable* any = TableOf(c.get(), "Any");
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->OtherReplacement()->get_DataType(), dtVariant);
  EXPECT_EQ(TableOf(c.get(), "Text")->OtherReplacement()->get_DataType(), dtString);
  any->set_ReplaceMode(rmTable);
  any->set_ReplaceOther(true);
  any->OtherReplacement()->set_AsVariant(Variant(int64_t{42}));
  Run(c.get());
  Ref<IQZVariable> v = Output(c.get())->get_Elements()->FindVariableItem("Any");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get_Value()->get_AsVariant().ValueType(), Variant(int64_t{42}).ValueType());
  EXPECT_EQ(TextOf(Output(c.get()), "Any"), "42");
}

// A read of the output outside a run's results (the input active, no run) computes through a
// copy of the table as its settings are then: the table stays unprepared, a pair added after a
// read answers at the next read, a table that does not prepare answers Null without raising and
// without marks, and a type change waiting for its conversion still waits.
TEST_F(ReplaceVariables, AReadOutsideARunLeavesTheTablesAsTheyAre) {
  Ref<IQZModelComponent> c =
      NewComponent<TQZReplaceVariablesEngineVendor, IQZReplaceVariablesEngineVendor>();
  Owned<TQZVariables> upstream =
      NewVariables({{"City", dtString, Variant("oslo")}, {"Amount", dtFloat, Variant(7.0)}});
  Link(c.get(), upstream);
  TQZReplaceTable* city = TableOf(c.get(), "City");
  ASSERT_NE(city, nullptr);
  city->set_ReplaceMode(rmTable);
  city->PairItems()->AddPair(Variant("bergen"), Variant("Bergen, Norway"));
  TQZReplaceTable* amount = TableOf(c.get(), "Amount");
  amount->set_ReplaceMode(rmTable);
  amount->PairItems()->AddPair(Variant(7.0), Variant(70.0));
  Ref<IQZModelSocket> in = c->get_InputSockets()->SocketItemAt(0)->get_Socket();
  Ref<IQZModelSocket> out = c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
  const auto read = [&](const char* name) {
    std::string text;
    Activate(in.get(), [&] {
      c->get_Engine()->BroadcastPortState(2);
      Activate(out.get(), [&] {
        EXPECT_EQ(ErrorOf([&] { text = TextOf(Output(c.get()), name); }), testing::kNoError);
      });
    });
    return text;
  };
  // The output opened once by a run, whose results are then released.
  Run(c.get());
  EngineOf<TQZReplaceVariables>(c.get())->Deactivate();
  EXPECT_EQ(ErrorOf([&] { c->get_Engine()->Verify(); }), testing::kNoError);
  EXPECT_EQ(read("City"), "oslo");
  EXPECT_FALSE(city->Prepared());
  city->PairItems()->AddPair(Variant("oslo"), Variant("Oslo, Norway"));
  EXPECT_EQ(read("City"), "Oslo, Norway");
  EXPECT_FALSE(city->Prepared());

  city->PairItems()->AddPair(Variant("OSLO"), Variant("twice"));
  EXPECT_EQ(read("City"), "<null>");
  EXPECT_TRUE(city->GetDuplicates().empty());
  EXPECT_EQ(ErrorOf([&] { c->get_Engine()->Verify(); }),
            "Duplicate value in the replacement table");

  amount->SetDataTypeChanged(true);
  EXPECT_EQ(read("Amount"), "70");
  EXPECT_TRUE(amount->DataTypeChanged());
  EXPECT_FALSE(amount->Prepared());
}

}  // namespace
}  // namespace qz
