// The referenced set over input sets: what it answers of the input, what it keeps of its own,
// and the notices of a connected input.
#include "data/variables/referenced_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

IQZVariables* Plain(TQZCustomVariables* vars) { return static_cast<IQZVariables*>(vars); }
IQZEditableVariables* Editable(TQZCustomEditableVariables* vars) {
  return static_cast<IQZEditableVariables*>(vars);
}
// An object answers the same IUnknown pointer whichever of its interfaces is asked, so two
// identities are equal exactly when both pointers belong to one object. Comparing the interface
// pointers directly could fail for one and the same object.
Ref<IUnknown> Identity(IUnknown* object) { return Ref<IUnknown>(object).As<IUnknown>(); }
// Release returns the count that remains, so the pair reads it without changing it: 3 becomes 4,
// then 3 again, and 3 is returned.
int32_t Count(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// An input set whose configuration gives the state the test chooses.
class TInputVariables : public TQZVariables {
  QZ_CLASS(TInputVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;
  // Replaces the computed state, so a test can choose any state without building variables that
  // lead to it.
  TQZVariablesState GetConfigurableState() override { return Configured; }
  TQZVariablesState Configured = vsConfigured;
};

// Counts the notices of one event of a set.
class TNotices {
 public:
  // The connection holds a pointer to this counter, so the cookie is kept to end it in the
  // destructor.
  explicit TNotices(const Ref<IQZNotifyDelegateConnectionPoint>& point) {
    AdviseMethod(point.get(), MakeNotifyMethod<&TNotices::Notice>(this), fCookie);
  }
  ~TNotices() { UnadviseCookie(fCookie, true); }
  // Reading also resets the count, so each expectation sees only the notices since the previous
  // Take.
  int Take() { return std::exchange(fCount, 0); }

 private:
  void Notice() { ++fCount; }
  int fCount = 0;
  Ref<IQZDelegateConnectionCookie> fCookie;
};

class ReferencedVariablesTest : public ::testing::Test {
 protected:
  // Two variables: Sum (Integer sum) and Name (String "x").
  static void Fill(TQZVariables* vars, int64_t sum) {
    // Variables can be changed only between Edit and Post; outside it they raise "Variables not
    // editable".
    vars->Edit();
    TQZVariable* v = vars->Items()->AddVariable();
    v->SetName("Sum");
    v->SetDataType(dtInteger);
    v->SetAsInteger(sum);
    v = vars->Items()->AddVariable();
    v->SetName("Name");
    // Name gets a text but no explicit data type; the tests expect it to read back as a string.
    v->SetAsString("x");
    vars->Post();
  }
  void SetUp() override {
    Fill(input_.get(), 5);
    Fill(other_.get(), 7);
    // The third variable makes the two inputs differ in count, 3 against 2, so a switch of input
    // shows.
    other_->Edit();
    other_->Items()->AddVariable()->SetName("Third");
    other_->Post();
  }

  Owned<TInputVariables> input_ = NewOwned<TInputVariables>();
  Owned<TInputVariables> other_ = NewOwned<TInputVariables>();
  // Declared last and so destroyed first, while the fixture still holds both inputs.
  Owned<TQZReferencedVariables> ref_ = NewOwned<TQZReferencedVariables>();
};

TEST_F(ReferencedVariablesTest, WithoutAnInputItHasNothing) {
  // Calls through the interface go by its own entries, which must reach the same overrides as
  // calls on the class.
  Ref<IQZEditableVariables> intf(static_cast<IQZReferencedVariables*>(ref_.get()));
  ref_->UpdateState(true);
  EXPECT_EQ(ref_->State(), vsInactive);
  EXPECT_EQ(intf->GetConfigurableState(), vsInactive);
  EXPECT_EQ(intf->get_Count(), 0);
  EXPECT_EQ(intf->get_Elements().get(), nullptr);
  EXPECT_EQ(intf->GetEditableElements().get(), nullptr);
  EXPECT_EQ(ref_->get_InputVariables().get(), nullptr);
  // With no input even index 0 is out of range, and all three ways to reach a variable must give
  // the same error.
  for (int32_t index : {0, -1, 3}) {
    const std::string expected =
        "Index value " + std::to_string(index) + " of \"Items\" parameter is out of [0; -1] range";
    EXPECT_EQ(ErrorOf([&] { intf->EditableVariableAt(index); }), expected);
    EXPECT_EQ(ErrorOf([&] { intf->VariableItemAt(index); }), expected);
    EXPECT_EQ(ErrorOf([&] { intf->Values(index); }), expected);
  }
  // Without elements a text is given back as it stands.
  EXPECT_EQ(intf->Substitute("a %Sum% b"), "a %Sum% b");
}

TEST_F(ReferencedVariablesTest, ConnectingAnInputFiresOnChangeOnce) {
  TNotices changes(ref_->OnChange());
  TNotices states(ref_->OnStateChange());
  EXPECT_TRUE(ref_->SetInputVariables(Editable(input_.get())));
  EXPECT_EQ(changes.Take(), 1);
  // The same input again is refused and must not fire a second notice.
  EXPECT_FALSE(ref_->SetInputVariables(Editable(input_.get())));
  EXPECT_EQ(changes.Take(), 0);
  // Every change of the input's contents is a change of the referenced set.
  input_->NotifyChange();
  EXPECT_EQ(changes.Take(), 1);
  // The input's state reaches the referenced set only through UpdateState.
  input_->Open();
  input_->FinishOpen(false);
  EXPECT_EQ(states.Take(), 0);
  EXPECT_EQ(changes.Take(), 0);
  // Connecting does not compute the state, so the set is still inactive although its input is open
  // by now.
  EXPECT_EQ(ref_->State(), vsInactive);
  ref_->UpdateState(true);
  EXPECT_EQ(states.Take(), 1);
  // The input is active, but its configurable state is still vsConfigured, and that is what gets
  // mapped to vsPartlyConfigured.
  EXPECT_EQ(ref_->State(), vsPartlyConfigured);
  // Another input, then none: one notice each.
  EXPECT_TRUE(ref_->SetInputVariables(Editable(other_.get())));
  EXPECT_EQ(changes.Take(), 1);
  // The first input is no longer connected, so its changes must not come through.
  input_->NotifyChange();
  EXPECT_EQ(changes.Take(), 0);
  // Null disconnects; it counts as a change of input, hence true and one notice.
  EXPECT_TRUE(ref_->SetInputVariables(nullptr));
  EXPECT_EQ(changes.Take(), 1);
  other_->NotifyChange();
  EXPECT_EQ(changes.Take(), 0);
}

TEST_F(ReferencedVariablesTest, TheConfiguredStateOfTheInputIsReportedAsPartlyConfigured) {
  struct Case {
    TQZVariablesState input, expected;
  };
  const Case cases[] = {
      {vsInactive, vsInactive},
      {vsConfigured, vsPartlyConfigured},
      {vsPartlyConfigured, vsPartlyConfigured},
  };
  ref_->SetInputVariables(Editable(input_.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input " << static_cast<int>(c.input));
    input_->Configured = c.input;
    EXPECT_EQ(ref_->GetConfigurableState(), c.expected);
    // UpdateState takes the new state from GetConfigurableState, so both must agree for each case.
    ref_->UpdateState(false);
    EXPECT_EQ(ref_->State(), c.expected);
  }
}

TEST_F(ReferencedVariablesTest, CountItemsAndElementsAreTheInputs) {
  ref_->SetInputVariables(Editable(input_.get()));
  Ref<IQZEditableVariables> intf(static_cast<IQZReferencedVariables*>(ref_.get()));
  EXPECT_EQ(Identity(ref_->get_InputVariables().get()), Identity(Plain(input_.get())));
  EXPECT_EQ(intf->get_Count(), 2);
  // The same elements object as the input's, not a copy with equal contents.
  EXPECT_EQ(Identity(intf->GetEditableElements().get()),
            Identity(static_cast<IQZEditableVariableItems*>(input_->Items())));
  EXPECT_EQ(Identity(intf->get_Elements().get()),
            Identity(static_cast<IQZEditableVariableItems*>(input_->Items())));
  for (int32_t i = 0; i < 2; ++i) {
    IUnknown* own = static_cast<IQZEditableVariable*>(input_->Items()->VariableAt(i));
    // Both the editable and the plain lookup must lead to the input's own variable object.
    EXPECT_EQ(Identity(intf->EditableVariableAt(i).get()), Identity(own));
    EXPECT_EQ(Identity(intf->VariableItemAt(i).get()), Identity(own));
  }
  // The input's own range error for an index outside it.
  EXPECT_EQ(ErrorOf([&] { intf->EditableVariableAt(2); }),
            ErrorOf([&] { input_->EditableVariableAt(2); }));

  // Reads follow the input's state, whatever the referenced set's own.
  EXPECT_EQ(ErrorOf([&] { intf->Values(0); }), "Variables not active");
  input_->Open();
  input_->FinishOpen(false);
  // The referenced set was never opened or updated, yet the reads below succeed, because only the
  // input's state counts for them.
  EXPECT_EQ(ref_->State(), vsInactive);
  EXPECT_EQ(intf->Values(0), Variant(int64_t{5}));
  EXPECT_EQ(intf->Values(1), Variant(std::string("x")));
  // The names are looked up among the input's elements: %Name% gives x and %Sum% gives 5.
  EXPECT_EQ(intf->Substitute("%Name%=%Sum%"), "x=5");

  // Another input: its count and variables.
  ref_->SetInputVariables(Editable(other_.get()));
  // The interface pointer taken before the switch stays valid and answers for the new input; index
  // 2, out of range a moment ago, is now its third variable.
  EXPECT_EQ(intf->get_Count(), 3);
  EXPECT_EQ(Identity(intf->EditableVariableAt(2).get()),
            Identity(static_cast<IQZEditableVariable*>(other_->Items()->VariableAt(2))));
}

TEST_F(ReferencedVariablesTest, ItKeepsItsOwnStateAndEvents) {
  ref_->SetInputVariables(Editable(input_.get()));
  // Done before the counters are attached, so this change of state is not counted below.
  ref_->UpdateState(false);
  TNotices refStates(ref_->OnStateChange());
  TNotices inputStates(input_->OnStateChange());
  ref_->Open();
  ref_->FinishOpen(false);
  EXPECT_EQ(ref_->State(), vsActive);
  EXPECT_TRUE(Plain(ref_.get())->get_Active());
  EXPECT_EQ(input_->State(), vsConfigured);
  // Both notices come from the pair Open and FinishOpen; the input, asked for nothing, sends none
  // and stays configured.
  EXPECT_EQ(refStates.Take(), 2);
  EXPECT_EQ(inputStates.Take(), 0);
  ref_->Close();
  // Closing falls back to the configurable state, which is the input's vsConfigured reported as
  // vsPartlyConfigured.
  EXPECT_EQ(ref_->State(), vsPartlyConfigured);
  EXPECT_EQ(inputStates.Take(), 0);
}

TEST_F(ReferencedVariablesTest, AnswersItsInterfacesAsOneObject) {
  Ref<IQZReferencedVariables> refIntf(static_cast<IQZReferencedVariables*>(ref_.get()));
  Ref<IUnknown> self = Identity(refIntf.get());
  EXPECT_EQ(refIntf.As<IQZEditableVariables>().As<IUnknown>(), self);
  EXPECT_EQ(refIntf.As<IQZVariables>().As<IUnknown>(), self);
  // The same check from the other side: starting at the plain variables entry, the query must find
  // the referenced interface on the same object.
  EXPECT_EQ(Identity(Plain(ref_.get())).As<IQZReferencedVariables>().As<IUnknown>(), self);
  // The interface answers the input and the count like the class.
  ref_->SetInputVariables(Editable(input_.get()));
  EXPECT_EQ(Identity(refIntf->get_InputVariables().get()), Identity(Plain(input_.get())));
  EXPECT_EQ(refIntf->get_Count(), 2);
}

TEST_F(ReferencedVariablesTest, DisposalLetsTheInputGo) {
  // The count before connecting is the baseline, so the checks do not depend on how many
  // references the fixture itself holds.
  const int32_t alone = Count(Plain(input_.get()));
  {
    Owned<TQZReferencedVariables> ref = NewOwned<TQZReferencedVariables>();
    TNotices changes(ref->OnChange());
    ref->SetInputVariables(Editable(input_.get()));
    EXPECT_GT(Count(Plain(input_.get())), alone);
    // Drops the notice of the connection, so that only a notice after disposal could be counted.
    changes.Take();
    // The set is disposed while still held, so its methods can be called afterwards and must
    // answer as if it had no input.
    ref->Dispose();
    EXPECT_EQ(Count(Plain(input_.get())), alone);
    input_->NotifyChange();
    EXPECT_EQ(changes.Take(), 0);
    EXPECT_EQ(ref->get_InputVariables().get(), nullptr);
    EXPECT_EQ(ref->get_Count(), 0);
    // Refused although this input is not connected now: without an acceptor nothing can be
    // connected.
    EXPECT_FALSE(ref->SetInputVariables(Editable(input_.get())));
  }
  EXPECT_EQ(Count(Plain(input_.get())), alone);
  // A referenced set freed with its input connected ends its subscription.
  {
    Owned<TQZReferencedVariables> ref = NewOwned<TQZReferencedVariables>();
    ref->SetInputVariables(Editable(input_.get()));
  }
  // A subscription left behind would call into the freed set here.
  input_->NotifyChange();
  EXPECT_EQ(Count(Plain(input_.get())), alone);
}

}  // namespace
}  // namespace qz
