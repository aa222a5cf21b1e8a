// The replace-variables node on real components: a replaced variable takes its input's place,
// a variable left unchanged passes through, Null is a key like any other, and duplicate pairs
// fail the node's check.
#include "nodes/transform/replace/replace_variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/engines/testing/engine_kind_fixture.h"
#include "model/testing/variables_port_fixtures.h"
#include "nodes/transform/replace/replace_vendors.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::NewVariables;
using testing::Vars;

class ReplaceVariables : public testing::EngineKindFixture {
 protected:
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

}  // namespace
}  // namespace qz
