/*
 * Tests the rules of a variables set: which calls each state accepts, how the list and data types
 * may change, what null reads give, how names between percent signs are replaced and when
 * listeners are told. Most tests share a fixture that writes between Edit and Post and calls Open
 * and FinishOpen before reading, since writes need the editing state and reads an active or
 * editing set. Post leaves the set merely configured, so the usual order is edit, post, activate,
 * read. Refusals are recognised by the message that ErrorOf returns.
 */
#include "data/variables/variables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

class VariablesTest : public ::testing::Test {
 protected:
  // A variable named name in vars_, written inside an editing bracket.
  TQZVariable* AddString(std::string_view name, std::string_view text) {
    // Edit raises inside an open bracket, so call this helper only outside one. It leaves the set
    // configured even if it was active before.
    vars_->Edit();
    TQZVariable* v = vars_->Items()->AddVariable();
    v->SetName(name);
    v->SetAsString(text);
    vars_->Post();
    return v;
  }
  void Activate() {
    vars_->Open();
    vars_->FinishOpen(false);
  }

  Owned<TQZVariables> vars_ = NewOwned<TQZVariables>();
};

// A set contained in a controller (a port that publishes it): while a reference besides its
// owner's holds the set, it holds the controller.
class TController : public TQZInterfacedObject {
  QZ_CLASS(TController, TQZInterfacedObject)

 public:
  // The flag belongs to the caller and must outlive the controller, because the destructor writes
  // through the pointer.
  explicit TController(bool* gone) noexcept : Gone(gone) {}
  ~TController() override { *Gone = true; }
  bool* Gone;
};

TEST(VariablesController, AReferenceToTheSetKeepsTheController) {
  bool gone = false;
  Ref<TQZInterfacedObject> controller = Make<TController>(&gone);
  Owned<TQZVariables> vars(New<TQZVariables>(controller->GetUnknownEntry(), nullptr));
  Ref<IQZVariables> held(static_cast<IQZEditableVariables*>(vars.get()));
  // The test's own reference goes first, so from here only the interface reference in held can
  // keep the controller alive.
  controller = nullptr;
  EXPECT_FALSE(gone);
  // The owner still holds the set here, so the controller's end shows that ownership alone does
  // not keep it alive.
  held = nullptr;
  EXPECT_TRUE(gone);
  vars.reset();
}

TEST_F(VariablesTest, StateRulesOfTheEditingBracket) {
  EXPECT_EQ(vars_->State(), vsConfigured);
  EXPECT_FALSE(vars_->Active());
  TQZVariable* v = AddString("A", "x");

  // Asking whether a value is null counts as a read and is refused like one.
  EXPECT_EQ(ErrorOf([&] { v->get_AsString(); }), "Variables not active");
  EXPECT_EQ(ErrorOf([&] { v->get_IsNull(); }), "Variables not active");
  EXPECT_EQ(ErrorOf([&] { v->SetAsString("y"); }), "Variables not editable");
  EXPECT_EQ(ErrorOf([&] { v->Clear(); }), "Variables not editable");
  EXPECT_EQ(ErrorOf([&] { v->SetDataType(dtInteger); }), "Variables not editable");
  // The refused SetDataType must leave the type as it was.
  EXPECT_EQ(v->DataType(), dtString);

  Activate();
  EXPECT_EQ(vars_->State(), vsActive);
  EXPECT_EQ(v->get_AsString(), "x");
  EXPECT_EQ(ErrorOf([&] { v->SetAsString("y"); }), "Variables not editable");

  vars_->Edit();
  // Edit does not nest. The second call raises and leaves the first bracket open, so the state is
  // still vsEdit and the write below works.
  EXPECT_EQ(ErrorOf([&] { vars_->Edit(); }), "Variables already in the editing process");
  EXPECT_EQ(vars_->State(), vsEdit);
  v->SetAsString("y");
  EXPECT_EQ(v->get_AsString(), "y");
  vars_->Post();
  // Posting returns to the configured state, not to the active one found before editing.
  EXPECT_EQ(vars_->State(), vsConfigured);
  EXPECT_EQ(ErrorOf([&] { v->get_AsString(); }), "Variables not active");
}

TEST_F(VariablesTest, TheListChangesOnlyWhileEditing) {
  TQZVariable* v = AddString("A", "x");
  TQZVariableItems* items = vars_->Items();
  Activate();
  EXPECT_EQ(ErrorOf([&] { items->AddVariable(); }), "Variables not editable");
  EXPECT_EQ(ErrorOf([&] { items->Delete(0); }), "Variables not editable");
  EXPECT_EQ(ErrorOf([&] { items->DeleteItemObject(v); }), "Variables not editable");
  // A refusal has to come before the list is touched: an item left behind by the refused
  // AddVariable would make this 2, a completed Delete 0.
  EXPECT_EQ(items->get_Count(), 1);

  EXPECT_EQ(ErrorOf([&] { items->AddDefault(); }), "Variables not editable");
  vars_->Edit();
  TQZVariable* d = items->AddDefault();
  // A default variable holds an empty text, which is a value and not null.
  EXPECT_FALSE(d->get_IsNull());
  EXPECT_EQ(d->get_AsString(), "");
  EXPECT_EQ(d->UsageType(), utUnspecified);
  items->Delete(d->get_Index());
  items->DeleteItemObject(v);
  EXPECT_EQ(items->get_Count(), 0);
  vars_->Post();
}

// Emptying the list is a change of the list like Delete: refused outside the editing state,
// through the editable list interface as through the list itself.
TEST_F(VariablesTest, ClearingTheListNeedsTheEditingState) {
  AddString("A", "x");
  TQZVariableItems* items = vars_->Items();
  Ref<IQZEditableVariableItems> list = vars_->GetEditableElements();
  struct Case {
    const char* State;
    bool Open;
  } cases[] = {{"configured", false}, {"active", true}};
  // The order of the cases matters: both use the same set, and nothing in the loop takes it back
  // from active to configured.
  for (const Case& c : cases) {
    if (c.Open) Activate();
    EXPECT_EQ(ErrorOf([&] { list->Clear(); }), "Variables not editable") << c.State;
    EXPECT_EQ(ErrorOf([&] { items->Clear(); }), "Variables not editable") << c.State;
    EXPECT_EQ(items->get_Count(), 1) << c.State;
  }
  vars_->Edit();
  // Clearing through the interface empties the list that items points to, as the count shows.
  list->Clear();
  EXPECT_EQ(items->get_Count(), 0);
  vars_->Post();
}

TEST_F(VariablesTest, DataTypeChangeConvertsOrKeepsTheValue) {
  TQZVariable* number = AddString("N", "12");
  TQZVariable* letters = AddString("L", "abc");
  vars_->Edit();
  number->SetDataType(dtInteger);
  EXPECT_EQ(number->DataType(), dtInteger);
  EXPECT_EQ(number->get_AsInteger(), 12);

  // "abc" has no integer reading, so the change raises. The conversion must succeed before type or
  // value is replaced, or the variable would be left half changed.
  EXPECT_NE(ErrorOf([&] { letters->SetDataType(dtInteger); }), kNoError);
  EXPECT_EQ(letters->DataType(), dtString);
  EXPECT_EQ(letters->get_AsString(), "abc");

  // dtNone is ignored without an error, and the variable keeps both type and text.
  letters->SetDataType(dtNone);
  EXPECT_EQ(letters->DataType(), dtString);
  EXPECT_EQ(letters->get_AsString(), "abc");

  // A null value needs no conversion, so the variable whose text was refused as an integer can now
  // change to a numeric type.
  letters->Clear();
  letters->SetDataType(dtFloat);
  EXPECT_TRUE(letters->get_IsNull());
  vars_->Post();
}

TEST_F(VariablesTest, NullReadsGiveTheTypeDefaults) {
  TQZVariable* v = AddString("A", "");
  vars_->Edit();
  v->Clear();
  v->SetDataType(dtFloat);
  // f starts at 1 and i at 7, so a getter that returned false without writing its output would
  // fail the checks.
  double f = 1;
  EXPECT_FALSE(v->GetValueAsFloat(f));
  EXPECT_TRUE(std::isnan(f));
  int64_t i = 7;
  EXPECT_FALSE(v->GetValueAsInteger(i));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(v->get_AsString(), "");
  v->SetAsInteger(3);
  // The integer 3 is written to a float variable, reads back as 3.0, and the getter now returns
  // true.
  EXPECT_TRUE(v->GetValueAsFloat(f));
  EXPECT_EQ(f, 3.0);
  vars_->Post();
}

TEST_F(VariablesTest, SubstituteUsesTheVariablesWhenActive) {
  AddString("Sum", "5");
  TQZVariable* none = AddString("None", "");
  vars_->Edit();
  // AddString stored an empty text, which is not null, so a second bracket is needed to clear the
  // value.
  none->Clear();
  vars_->Post();

  // Without "%" the variables are never consulted, so the state does not matter.
  EXPECT_EQ(vars_->Substitute("plain text"), "plain text");
  EXPECT_EQ(ErrorOf([&] { vars_->Substitute("%Sum%"); }), "Variables not active");

  Activate();
  // An unknown name keeps its percent signs. In "50% of %Sum%" the text between the first two
  // signs, " of ", names no variable, so the second sign must still be able to open %Sum%, which
  // becomes 5. A null variable gives empty text, and names match by case, so %sum% does not find
  // Sum.
  struct Case {
    const char* text;
    const char* expected;
  } const cases[] = {
      {"%Sum% and %Missing% %", "5 and %Missing% %"},
      {"50% of %Sum%", "50% of 5"},
      {"[%None%]", "[]"},
      {"%sum%", "%sum%"},
  };
  for (const Case& c : cases) EXPECT_EQ(vars_->Substitute(c.text), c.expected) << c.text;
}

// Counts the change and state notifications of a set.
class TNoticeCounter {
 public:
  explicit TNoticeCounter(TQZVariables* vars) {
    // The connections hold this object's address, so a counter must stay in place while connected
    // and must end before the set does.
    AdviseMethod(vars->OnChange().get(), MakeNotifyMethod<&TNoticeCounter::Change>(this),
                 fChangeCookie);
    AdviseMethod(vars->OnStateChange().get(), MakeNotifyMethod<&TNoticeCounter::State>(this),
                 fStateCookie);
  }
  ~TNoticeCounter() {
    UnadviseCookie(fChangeCookie, true);
    UnadviseCookie(fStateCookie, true);
  }
  int Changes = 0;
  int States = 0;

 private:
  void Change() { ++Changes; }
  void State() { ++States; }
  Ref<IQZDelegateConnectionCookie> fChangeCookie, fStateCookie;
};

TEST_F(VariablesTest, ChangesAreReportedOncePerBracket) {
  TQZVariable* v = AddString("A", "x");
  // Connected after AddString, so the notices of that first bracket are not counted.
  TNoticeCounter counter(vars_.get());

  vars_->Edit();
  v->SetAsString("y");
  v->SetAsString("z");
  EXPECT_EQ(counter.Changes, 0);
  vars_->Post();
  EXPECT_EQ(counter.Changes, 1);
  // The state went to vsEdit and back to vsConfigured, yet the whole bracket gives one state
  // notice.
  EXPECT_EQ(counter.States, 1);

  vars_->BeginUpdate();
  vars_->NotifyChange();
  vars_->NotifyChange();
  // Update brackets nest. The inner EndUpdate sends nothing and the count stays 1; the outer one
  // sends a single notice for both calls, giving 2.
  vars_->BeginUpdate();
  vars_->EndUpdate(true);
  EXPECT_EQ(counter.Changes, 1);
  vars_->EndUpdate(true);
  EXPECT_EQ(counter.Changes, 2);

  vars_->BeginUpdate();
  vars_->NotifyChange();
  // Passing false drops the waiting notice. The next NotifyChange, outside a bracket, goes out at
  // once and gives 3; a notice kept from here would give 4.
  vars_->EndUpdate(false);
  EXPECT_EQ(counter.Changes, 2);
  vars_->NotifyChange();
  EXPECT_EQ(counter.Changes, 3);

  EXPECT_EQ(ErrorOf([&] { vars_->EndUpdate(true); }),
            "Failed to call EndUpdate method without calling BeginUpdate first");
}

TEST_F(VariablesTest, InternalWritesSkipTheEditingCheckAndTheNotice) {
  TQZVariable* v = AddString("A", "x");
  TNoticeCounter counter(vars_.get());
  // The permission belongs to this one variable and ends with EndInternalWrite. The state of the
  // set stays vsConfigured throughout.
  v->BeginInternalWrite();
  v->SetAsString("filled");
  v->EndInternalWrite();
  EXPECT_EQ(counter.Changes, 0);
  EXPECT_EQ(vars_->State(), vsConfigured);
  EXPECT_EQ(ErrorOf([&] { v->SetAsString("y"); }), "Variables not editable");
  Activate();
  EXPECT_EQ(v->get_AsString(), "filled");
}

TEST(VariablesStandalone, VariablesWithoutASetSkipTheStateChecks) {
  Owned<TQZVariableItems> items = NewOwned<TQZVariableItems>();
  // The list belongs to no set, so there is no state to check and the writes need no Edit.
  TQZVariable* v = items->AddVariable();
  v->SetName("X");
  v->SetAsString("7");
  EXPECT_EQ(v->get_AsString(), "7");
  EXPECT_EQ(items->Substitute("=%X%"), "=7");
}

TEST_F(VariablesTest, TheItemReferenceIsTheVariableReference) {
  TQZVariable* v = AddString("A", "x");
  Ref<IUnknown> unk(static_cast<IQZEditableVariable*>(v));
  Ref<IQZVariableReference> weak = unk.As<IQZVariableReference>();
  ASSERT_TRUE(weak);
  Ref<IQZItemReference> item = unk.As<IQZItemReference>();
  // Equal pointers after the cast show that one reference object serves the item, variable and
  // info interfaces, not three objects with the same target.
  EXPECT_EQ(item.get(), static_cast<IQZItemReference*>(weak.get()));
  EXPECT_TRUE(item.As<IQZVariableReference>());
  Ref<IQZVariableInfoReference> info = unk.As<IQZVariableInfoReference>();
  EXPECT_EQ(info.get(), static_cast<IQZVariableInfoReference*>(weak.get()));
}

// An editable kind that answers only its editable reads: the count is the kind's, so every
// entry answers the abstract-method error for it, while the base's state members answer
// through the editable entry as through the plain one.
class TBareVariables : public TQZCustomEditableVariables {
  QZ_CLASS(TBareVariables, TQZCustomEditableVariables)

 public:
  using TQZCustomEditableVariables::TQZCustomEditableVariables;
  Ref<IQZEditableVariable> EditableVariableAt(int32_t /*index*/) override { return nullptr; }
  Ref<IQZEditableVariableItems> GetEditableElements() override { return nullptr; }
};

TEST(CustomVariables, AKindWithoutItsCountAnswersTheAbstractMethodErrorThroughEveryEntry) {
  Owned<TBareVariables> vars = NewOwned<TBareVariables>();
  // The step through TQZCustomVariables picks the base's own plain entry, so plain and editable
  // are two ways into one object.
  IQZVariables* plain = static_cast<IQZVariables*>(static_cast<TQZCustomVariables*>(vars.get()));
  IQZEditableVariables* editable = static_cast<IQZEditableVariables*>(vars.get());
  struct TCase {
    const char* Entry;
    std::function<void()> Call;
  };
  const std::vector<TCase> cases = {
      {"plain", [&] { plain->get_Count(); }},
      {"editable", [&] { editable->get_Count(); }},
  };
  // The message names the most derived class, TBareVariables, whichever entry took the call.
  for (const TCase& k : cases)
    EXPECT_EQ(ErrorOf(k.Call), "Abstract method calling TBareVariables.get_Count") << k.Entry;
  EXPECT_EQ(editable->get_Active(), plain->get_Active());
  // This kind starts as vsInactive, whereas a new TQZVariables starts as vsConfigured.
  EXPECT_EQ(editable->get_State(), vsInactive);
  // Both entries must hand out the same event point, or a listener connected through one would
  // miss notices sent through the other.
  EXPECT_EQ(editable->get_OnChange().get(), plain->get_OnChange().get());
  EXPECT_EQ(editable->get_OnStateChange().get(), vars->OnStateChange().get());
  EXPECT_EQ(editable->Substitute("plain text"), "plain text");
  EXPECT_EQ(editable->get_Elements().get(), nullptr);  // the editable elements, none here
}

}  // namespace
}  // namespace qz
