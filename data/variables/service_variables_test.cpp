// Service variables: the marker interface of the kind, reads in every state, the single
// InitializeKind, and the system set filled from the environment.
#include "data/variables/service_variables.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/variables/system_environment.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// Which of the marker interfaces the set answers, in kind order ("-" for a refused one).
std::string Markers(TQZServiceVariables* vars) {
  // The order fixes the positions in the result: "--Y--" means that only the session marker is
  // answered.
  const TGUID* iids[] = {&IQZSystemVariables::IID, &IQZTokenVariables::IID,
                         &IQZSessionVariables::IID, &IQZPackageVariables::IID,
                         &IQZPackageCustomVariables::IID};
  std::string result;
  Ref<IQZServiceVariables> intf = vars->ServiceVariablesIntf();
  for (const TGUID* iid : iids) {
    // A fresh reference per query, so an interface that was found is released before the next one
    // is asked.
    Ref<IUnknown> found;
    const bool ok = intf->QueryInterface(*iid, found.put_void()) == S_OK;
    result += ok ? "Y" : "-";
  }
  return result;
}

TEST(ServiceVariables, AnswerOnlyTheMarkerOfTheirKind) {
  struct Case {
    TQZServiceVariablesKind kind;
    const char* markers;
  } const cases[] = {
      {svkSystem, "Y----"},  {svkToken, "-Y---"},         {svkSession, "--Y--"},
      {svkPackage, "---Y-"}, {svkPackageCustom, "-----"},
  };
  for (const Case& c : cases) {
    Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
    // The kind field starts as svkSystem, yet no marker may be answered until the kind is set.
    EXPECT_EQ(Markers(vars.get()), "-----") << "before InitializeKind";
    vars->InitializeKind(c.kind);
    EXPECT_EQ(Markers(vars.get()), c.markers) << int(c.kind);
  }
}

TEST(ServiceVariables, TheMarkerAnswersWithTheSetItself) {
  Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
  vars->InitializeKind(svkPackage);
  // Goes through QueryInterface with the marker's id, the way a workflow's lookup by interface
  // would.
  Ref<IQZPackageVariables> package = vars->ServiceVariablesIntf().As<IQZPackageVariables>();
  ASSERT_NE(package, nullptr);
  // Equal IUnknown pointers prove that the marker leads to the set itself and not to a helper
  // object.
  EXPECT_EQ(package.As<IUnknown>().get(), vars->ServiceVariablesIntf().As<IUnknown>().get());
  EXPECT_EQ(package.As<IQZVariables>().get(),
            vars->ServiceVariablesIntf().As<IQZVariables>().get());
}

TEST(ServiceVariables, SecondInitializeKindKeepsKindAndContents) {
  Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
  vars->InitializeKind(svkSession);
  vars->Edit();
  vars->AddServiceVariable("User", "ann");
  vars->Post();
  EXPECT_EQ(ErrorOf([&] { vars->InitializeKind(svkSystem); }),
            "Service variables have already been initialized");
  // Repeating the same kind is refused just like changing it.
  EXPECT_EQ(ErrorOf([&] { vars->InitializeKind(svkSession); }),
            "Service variables have already been initialized");
  EXPECT_EQ(vars->ServiceKind(), svkSession);
  // The markers are checked besides the field, since they are what the outside sees of the kind.
  EXPECT_EQ(Markers(vars.get()), "--Y--");
  ASSERT_EQ(vars->Count(), 1);
  EXPECT_EQ(vars->Items()->VariableAt(0)->get_AsString(), "ann");
}

TEST(ServiceVariables, ReadInEveryState) {
  Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
  vars->InitializeKind(svkPackage);
  vars->Edit();
  vars->AddServiceVariable("PackageName", "Sales");
  vars->Post();
  Ref<IQZVariables> intf = vars->ServiceVariablesIntf().As<IQZVariables>();
  // Reads once through the item and once by index, since both ways have to work in each state. An
  // error raised inside comes back from ErrorOf as text.
  const auto read = [&] {
    EXPECT_EQ(intf->VariableItemAt(0)->get_Value()->get_AsString(), "Sales");
    EXPECT_EQ(intf->Values(0), Variant("Sales"));
  };
  // Not opened yet: variables of an ordinary set answer "Variables not active" in this state.
  ASSERT_EQ(vars->State(), vsConfigured);
  EXPECT_EQ(ErrorOf(read), kNoError) << "configured";
  vars->Open();
  EXPECT_EQ(ErrorOf(read), kNoError) << "opening";
  vars->FinishOpen(false);
  EXPECT_EQ(ErrorOf(read), kNoError) << "active";
  vars->Close(true);
  EXPECT_EQ(ErrorOf(read), kNoError) << "closed";
  // Writes keep the editing rule.
  EXPECT_EQ(ErrorOf([&] { vars->Items()->VariableAt(0)->SetAsString("x"); }),
            "Variables not editable");
}

TEST(ServiceVariables, AddServiceVariable) {
  Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
  vars->InitializeKind(svkPackage);
  // Before Edit the addition is refused, and the count of 2 at the end shows that it left nothing.
  EXPECT_EQ(ErrorOf([&] { vars->AddServiceVariable("A", "1"); }), "Variables not editable");
  vars->Edit();
  TQZServiceVariable* v = vars->AddServiceVariable("PackageVersion", "12");
  EXPECT_EQ(v->DataType(), dtString);
  EXPECT_EQ(v->get_AsString(), "12");
  EXPECT_FALSE(v->get_IsNull());
  // The name rules of variables: a name that is no identifier is refused at once and leaves
  // no variable behind; names compare with their letter case.
  EXPECT_NE(ErrorOf([&] { vars->AddServiceVariable("1st", "x"); }), kNoError);
  EXPECT_EQ(ErrorOf([&] { vars->AddServiceVariable("packageversion", "13"); }), kNoError);
  vars->Post();
  // Just the two accepted names remain, PackageVersion and packageversion; neither "A" nor "1st"
  // is among them.
  ASSERT_EQ(vars->Count(), 2);
  EXPECT_EQ(vars->Items()->VariableAt(1)->Name(), "packageversion");
}

// A repeated name is refused at once with the name error of variables, and leaves nothing
// behind: the first variable keeps its value and the set posts.
TEST(ServiceVariables, ARepeatedNameIsRefusedAtOnce) {
  // No kind is set here: adding variables does not depend on it.
  Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
  vars->Edit();
  vars->AddServiceVariable("PackageName", "a");
  // The second variable is already in the list when the repeated name is found, so this also
  // exercises its removal.
  EXPECT_EQ(ErrorOf([&] { vars->AddServiceVariable("PackageName", "b"); }),
            "Variable with \"PackageName\" name already exists");
  // Post would meet the repeated name if the refused variable were still in the list.
  EXPECT_EQ(ErrorOf([&] { vars->Post(); }), kNoError);
  ASSERT_EQ(vars->Count(), 1);
  EXPECT_EQ(vars->Items()->VariableAt(0)->get_AsString(), "a");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the set, so comparisons check the order of the entries as well as their
// contents.
Pairs Contents(TQZServiceVariables& vars) {
  Pairs result;
  for (int32_t i = 0; i < vars.Count(); ++i) {
    TQZVariable* v = vars.Items()->VariableAt(i);
    result.emplace_back(v->Name(), v->get_AsString());
  }
  return result;
}

TEST(SystemVariables, FilledFromTheEnvironment) {
  const std::vector<std::string> environment{
      "LANG=C",           "Lang=de",  // two names: variable names keep their case
      "LANG=again",                   // a repeat keeps the first
      "HOME=/h",                      // not on the list
      "APP_KEY=k",                    // a secret
      "ProductVersion=0",             // replaced
  };
  Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
  // APP_KEY matches the pattern APP_* and is still expected to be left out: a match in the list is
  // not enough to admit an entry.
  FillSystemVariables(*vars, environment, {"LANG", "Lang", "APP_*", "ProductVersion"}, "7.1",
                      "Server");
  // The environment entries come first in their own order, then the two product entries; the
  // version is the argument 7.1, not the 0 from the environment.
  EXPECT_EQ(
      Contents(*vars),
      (Pairs{
          {"LANG", "C"}, {"Lang", "de"}, {"ProductVersion", "7.1"}, {"ProductEdition", "Server"}}));
  EXPECT_EQ(vars->ServiceKind(), svkSystem);
  // The fill has closed its own editing, so the caller need not call Post.
  EXPECT_EQ(vars->State(), vsConfigured);
  EXPECT_EQ(Markers(vars.get()), "Y----");
  EXPECT_EQ(vars->Items()->FindVariable("Lang")->get_AsString(), "de");
}

// A set whose Post raises: the error of a fill must not be hidden by it.
class TFailingPostVariables : public TQZServiceVariables {
  QZ_CLASS(TFailingPostVariables, TQZServiceVariables)

 public:
  using TQZServiceVariables::TQZServiceVariables;
  bool FailPost = false;

 protected:
  // The inherited posting runs first, so the editing has been carried out by the time the error is
  // thrown.
  void DoPost(bool notify) override {
    TQZServiceVariables::DoPost(notify);
    if (FailPost) throw std::runtime_error("post failed");
  }
};

// Filling a set twice repeats its names: the fill reports the name error, even when closing
// the editing raises too.
TEST(SystemVariables, AFailedFillReportsItsOwnError) {
  struct Case {
    const char* Name;
    bool FailPost;
  } cases[] = {{"plain post", false}, {"failing post", true}};
  for (const Case& c : cases) {
    Owned<TFailingPostVariables> vars = NewOwned<TFailingPostVariables>();
    // The first fill has to succeed, so the failing Post is switched on only after it.
    FillSystemVariables(*vars, {"LANG=C"}, {"LANG"}, "1", "E");
    vars->FailPost = c.FailPost;
    // LANG is the first entry and already exists, so the fill stops there. With FailPost set, the
    // closing Post raises "post failed" as well, which is swallowed, and the name error is thrown
    // on.
    EXPECT_EQ(ErrorOf([&] { FillSystemVariables(*vars, {"LANG=D"}, {"LANG"}, "1", "E"); }),
              "Variable with \"LANG\" name already exists")
        << c.Name;
    // Whichever error occurs, the set must not be left in editing.
    EXPECT_NE(vars->State(), vsEdit) << c.Name;
    // LANG keeps C from the first fill, and the product entries are not repeated, since the second
    // fill never got to them.
    EXPECT_EQ(Contents(*vars),
              (Pairs{{"LANG", "C"}, {"ProductVersion", "1"}, {"ProductEdition", "E"}}))
        << c.Name;
  }
}

TEST(SystemVariables, FillerKeepsAnotherKind) {
  Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
  vars->InitializeKind(svkSession);
  // The refusal comes from InitializeKind, before Edit, which is why the set is still empty and
  // keeps its kind.
  EXPECT_EQ(ErrorOf([&] { FillSystemVariables(*vars, {"LANG=C"}, {"LANG"}, "1", "E"); }),
            "Service variables have already been initialized");
  EXPECT_EQ(vars->Count(), 0);
  EXPECT_EQ(vars->ServiceKind(), svkSession);
}

TEST(SystemVariables, FilledFromTheProcessEnvironmentWithTheDefaultList) {
  // Real variables of this process are needed, as this overload reads the process environment
  // itself.
  ASSERT_EQ(setenv("TAVRELO_FILL_PROBE", "here", 1), 0);
  ASSERT_EQ(setenv("TAVRELO_FILL_SECRET", "hidden", 1), 0);
  Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
  FillSystemVariables(*vars, DefaultSystemEnvironmentAllowList(), "1", "E");
  // Removed before the first check on the set, because a failing ASSERT leaves the test at once
  // and would leave them set for later tests. The values read below must therefore be the set's
  // own copies.
  unsetenv("TAVRELO_FILL_PROBE");
  unsetenv("TAVRELO_FILL_SECRET");
  ASSERT_NE(vars->Items()->FindVariable("TAVRELO_FILL_PROBE"), nullptr);
  EXPECT_EQ(vars->Items()->FindVariable("TAVRELO_FILL_PROBE")->get_AsString(), "here");
  // Shares its prefix with the admitted name and must still be kept out.
  EXPECT_EQ(vars->Items()->FindVariable("TAVRELO_FILL_SECRET"), nullptr);
  // Holds whether or not the process has a PATH.
  EXPECT_EQ(vars->Items()->FindVariable("PATH"), nullptr);
}

}  // namespace
}  // namespace qz
