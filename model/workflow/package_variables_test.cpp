/*
 * Drives a package's custom variable set through its concrete class, its interfaces, its stored
 * forms and the view given to clients. The fixture builds one set of three variables, and the
 * tests switch its restriction on or off and compare what can be changed, listed, loaded or
 * reached. Changes run between Edit and Post, or inside an update cookie that does both. Refusals
 * are checked as text: ErrorOf runs a callable and yields its error message, or kNoError when it
 * succeeds. Filling a set has to come before restricting it, because additions are refused
 * afterwards.
 */
#include "model/workflow/package_variables.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/model_module.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// A package's custom set marked as the package marks it, with the variables "Free" (an
// integer 1), "Locked" (read-only, an integer 2) and "Secret" (hidden, the text "s").
class PackageVariablesTest : public ::testing::Test {
 protected:
  // Googletest runs this once, ahead of the first test in the suite, whereas SetUp runs again for
  // each test.
  static void SetUpTestSuite() { RegisterModelModule(); }

  // Also called by hand from the table of restricted changes. It needs a new, unrestricted set in
  // vars_: InitializeKind raises on a set that already has its kind, and a restricted set refuses
  // the additions and the flag changes.
  void SetUp() override {
    vars_->InitializeKind(svkPackageCustom);
    vars_->Edit();
    Add("Free", dtInteger, Variant(int64_t{1}));
    Add("Locked", dtInteger, Variant(int64_t{2}))->SetReadonly(true);
    Add("Secret", dtString, Variant(std::string("s")))->SetHidden(true);
    vars_->Post();
  }

  // Call it between Edit and Post on an unrestricted set. The data type goes in before the value,
  // so the value reaches a variable that already has its type. The variable is returned so that
  // SetUp can add a flag in the same statement.
  TQZPackageEditableVariable* Add(std::string_view name, TQZDataType type, const Variant& value) {
    TQZPackageEditableVariable* v = vars_->PackageItems()->AddPackageVariableInternal();
    v->SetName(name);
    v->SetDataType(type);
    v->SetValue(value);
    return v;
  }
  // The downcast is unchecked. It holds because the fixture's sets are filled through
  // AddPackageVariableInternal, which yields this very type.
  TQZPackageEditableVariable* Var(std::string_view name) {
    return static_cast<TQZPackageEditableVariable*>(vars_->Items()->FindVariable(name));
  }
  // Names come back in list order, so one comparison notices an added, removed or renamed variable
  // and a moved one too.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < vars_->Count(); ++i)
      names.push_back(vars_->Items()->VariableAt(i)->Name());
    return names;
  }
  // A borrowed pointer that does not keep the set alive; it must not be used after vars_ is reset
  // or replaced.
  IQZPackageEditableVariables* Intf() {
    return static_cast<IQZPackageEditableVariables*>(vars_.get());
  }

  // Tests may replace this set or reset it early; pointers obtained from Var or Intf go stale when
  // they do.
  Owned<TQZPackageEditableVariables> vars_ = NewOwned<TQZPackageEditableVariables>();
};

// Two ways of adding are covered, and the flags are read through both the editable and the plain
// interface, so a default that differed between the two faces would show.
TEST_F(PackageVariablesTest, AFreshVariableIsNeitherReadonlyNorHidden) {
  vars_->Edit();
  Ref<IQZPackageEditableVariable> added = vars_->GetPackageElements()->AddPackageVariable();
  Ref<IQZPackageEditableVariable> byDefault =
      vars_->GetPackageElements()->AddDefaultPackageEditableVariable();
  vars_->Post();
  // The loop walks raw pointers; the two Ref variables above keep the variables referenced
  // meanwhile.
  for (IQZPackageEditableVariable* v : {added.get(), byDefault.get()}) {
    EXPECT_FALSE(v->get_Readonly());
    EXPECT_FALSE(v->get_Hidden());
    // As is a member of Ref, so the raw pointer is wrapped for a moment to ask for the plain
    // interface.
    Ref<IQZPackageVariable> plain = Ref<IQZPackageEditableVariable>(v).As<IQZPackageVariable>();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->get_Readonly());
    EXPECT_FALSE(plain->get_Hidden());
  }
  // The default variable has the variables model's default settings: an empty text.
  EXPECT_EQ(byDefault->get_DataType(), dtString);
}

// The marker interface depends on the state of the object and not on its class: the same query on
// the same object fails before InitializeKind and succeeds after it.
TEST_F(PackageVariablesTest, TheCustomMarkerIsAnsweredOnlyOnceTheKindIsSet) {
  Owned<TQZPackageEditableVariables> fresh = NewOwned<TQZPackageEditableVariables>();
  IUnknown* unk = static_cast<IQZPackageEditableVariables*>(fresh.get());
  Ref<IQZPackageCustomVariables> custom;
  EXPECT_NE(unk->QueryInterface(IQZPackageCustomVariables::IID, custom.put_void()), S_OK);
  fresh->InitializeKind(svkPackageCustom);
  // An assertion that stops the test, since the pointer filled in here is used by the comparison
  // that follows.
  ASSERT_EQ(unk->QueryInterface(IQZPackageCustomVariables::IID, custom.put_void()), S_OK);
  // It is the set's IQZPackageEditableVariables.
  EXPECT_EQ(static_cast<IUnknown*>(custom.get()),
            static_cast<IUnknown*>(static_cast<IQZPackageEditableVariables*>(fresh.get())));
  // The other service markers stay unanswered; a second initialisation raises.
  Ref<IQZPackageVariables> package;
  // The kind was set to svkPackageCustom, so the marker of a plain package set must still be
  // refused.
  EXPECT_NE(unk->QueryInterface(IQZPackageVariables::IID, package.put_void()), S_OK);
  EXPECT_EQ(ErrorOf([&] { fresh->InitializeKind(svkPackageCustom); }),
            "Service variables have already been initialized");
}

// Under the restriction a value may change unless its variable is read-only, and being hidden does
// not matter. Name, display name, data type, index and both flags are frozen even for "Free".
// Clearing counts as a change of value, so it passes for "Free" and fails for "Locked".
TEST_F(PackageVariablesTest, RestrictedVariableChangesTableOfCases) {
  struct Case {
    const char* Name;
    const char* Variable;
    // Each lambda takes auto* and is turned into this signature, so one entry can call the class
    // directly while another casts to the interface and takes that route.
    std::function<void(TQZPackageEditableVariable*)> Change;
    const char* Expected;  // kNoError when the change goes through
  };
  const Case cases[] = {
      {"value of a free variable", "Free", [](auto* v) { v->SetAsInteger(10); }, kNoError},
      {"text of a free variable", "Free", [](auto* v) { v->SetAsString("11"); }, kNoError},
      {"clearing a free variable", "Free", [](auto* v) { v->Clear(); }, kNoError},
      {"value of a hidden variable", "Secret", [](auto* v) { v->SetAsString("t"); }, kNoError},
      {"value of a read-only variable", "Locked", [](auto* v) { v->SetAsInteger(10); },
       "Changing variable Locked is forbidden"},
      {"variant of a read-only variable", "Locked", [](auto* v) { v->SetValue(Variant(3.5)); },
       "Changing variable Locked is forbidden"},
      {"float of a read-only variable", "Locked", [](auto* v) { v->SetAsFloat(3.5); },
       "Changing variable Locked is forbidden"},
      {"boolean of a read-only variable", "Locked", [](auto* v) { v->SetAsBoolean(true); },
       "Changing variable Locked is forbidden"},
      {"date of a read-only variable", "Locked", [](auto* v) { v->SetAsDateTime(45000.0); },
       "Changing variable Locked is forbidden"},
      {"clearing a read-only variable", "Locked", [](auto* v) { v->Clear(); },
       "Changing variable Locked is forbidden"},
      {"data type of a free variable", "Free", [](auto* v) { v->SetDataType(dtString); },
       "Changing variable Free is forbidden"},
      {"data type of a read-only variable", "Locked", [](auto* v) { v->SetDataType(dtString); },
       "Changing variable Locked is forbidden"},
      {"renaming", "Free", [](auto* v) { v->SetName("Other"); },
       "Changing variable Free is forbidden"},
      {"display name", "Free", [](auto* v) { v->SetDisplayName("Shown"); },
       "Changing variable Free is forbidden"},
      {"index", "Free", [](auto* v) { v->SetIndex(2); }, "Changing variable Free is forbidden"},
      {"readonly flag", "Free", [](auto* v) { v->SetReadonly(true); },
       "Changing variable Free is forbidden"},
      {"readonly flag through the interface", "Locked",
       [](auto* v) { static_cast<IQZPackageEditableVariable*>(v)->set_Readonly(false); },
       "Changing variable Locked is forbidden"},
      {"hidden flag", "Secret", [](auto* v) { v->SetHidden(false); },
       "Changing variable Secret is forbidden"},
      {"display name through the interface", "Free",
       [](auto* v) { static_cast<IQZPackageEditableVariable*>(v)->set_DisplayName("Shown"); },
       "Changing variable Free is forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous set is held until the end of the pass, while a new one is built beside it.
    // Starting anew keeps an accepted change, such as "Free" becoming 10, out of the next case.
    Owned<TQZPackageEditableVariables> keep = std::move(vars_);
    vars_ = NewOwned<TQZPackageEditableVariables>();
    SetUp();
    // Has to follow SetUp, whose additions and flag changes would be refused on a restricted set.
    vars_->SetRestricted(true);
    vars_->Edit();
    TQZPackageEditableVariable* v = Var(c.Variable);
    // Value and type are noted before the attempt, so a setter that altered the variable and
    // raised afterwards would be caught below.
    const std::string before = v->get_AsString();
    const TQZDataType typeBefore = v->DataType();
    EXPECT_EQ(ErrorOf([&] { c.Change(v); }), c.Expected);
    // Wrapping in std::string compares the text; two plain character pointers would be compared by
    // address.
    if (std::string(c.Expected) != kNoError) {
      EXPECT_EQ(v->get_AsString(), before);
      EXPECT_EQ(v->DataType(), typeBefore);
      // The order matters here as well: had SetIndex(2) taken effect on "Free" before raising, the
      // list would no longer start with it.
      EXPECT_EQ(Names(), (std::vector<std::string>{"Free", "Locked", "Secret"}));
      EXPECT_EQ(Var("Locked")->Readonly(), true);
      EXPECT_EQ(Var("Secret")->Hidden(), true);
    }
    // Editing is closed after a refused change too, so a refusal must leave the set in a state
    // that can still be posted.
    vars_->Post();
  }
}

// One set serves the whole table, unlike the test of single variables, because no case may leave a
// trace. Should one operation get through, the list check of that pass fails and later passes
// start from the altered list.
TEST_F(PackageVariablesTest, RestrictedListChangesAreRefusedAndLeaveTheList) {
  struct Case {
    const char* Name;
    std::function<void(TQZPackageEditableVariables*)> Change;
  };
  const Case cases[] = {
      {"get_Add", [](auto* vars) { vars->GetPackageElements()->AddPackageVariable(); }},
      {"AddDefaultPackageEditableVariable",
       [](auto* vars) { vars->GetPackageElements()->AddDefaultPackageEditableVariable(); }},
      {"plain add", [](auto* vars) { vars->GetEditableElements()->AddEditableVariable(); }},
      {"Delete", [](auto* vars) { vars->GetEditableElements()->Delete(0); }},
      {"DeleteItem",
       [](auto* vars) {
         // Position 1 is "Locked", a real member of the list, so the refusal comes from the
         // restriction and not from a foreign item.
         Ref<IQZPackageEditableVariable> v = vars->PackageVariableAt(1);
         vars->GetPackageElements()->DeleteItem(v.get());
       }},
      {"Clear", [](auto* vars) { vars->GetEditableElements()->Clear(); }},
      {"Move", [](auto* vars) { vars->GetEditableElements()->Move(0, 2); }},
  };
  vars_->SetRestricted(true);
  EXPECT_TRUE(Intf()->get_Restricted());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vars_->Edit();
    EXPECT_EQ(ErrorOf([&] { c.Change(vars_.get()); }), "Variable list change forbidden");
    vars_->Post();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Free", "Locked", "Secret"}));
  }
  // Unrestricted, the same operations work again.
  vars_->SetRestricted(false);
  EXPECT_FALSE(Intf()->get_Restricted());
  vars_->Edit();
  // Moving position 0 to position 2 takes "Free" from the front to the end, which gives Locked,
  // Secret, Free.
  EXPECT_EQ(ErrorOf([&] { vars_->GetEditableElements()->Move(0, 2); }), kNoError);
  vars_->Post();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Locked", "Secret", "Free"}));
}

TEST_F(PackageVariablesTest, FlagsRoundTripInBothStoredForms) {
  // The set is unrestricted at this point; under the restriction this call would be refused. The
  // Cyrillic text makes the round trip depend on character encoding too.
  Var("Free")->SetDisplayName("Свободная");
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes = testing::SaveObjectBytes(
        static_cast<IQZConfigPersistEx*>(static_cast<TQZComponent*>(vars_.get())), form.Binary);
    // Attribute names are looked for in the text form alone; for the binary form the proof is the
    // loaded flags and the equal bytes.
    if (!form.Binary) {
      EXPECT_NE(bytes.find("Readonly"), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("Hidden"), std::string::npos) << bytes;
    }
    Owned<TQZPackageEditableVariables> loaded = NewOwned<TQZPackageEditableVariables>();
    // The kind is given to the target before loading, as the fixture does for the set that was
    // saved.
    loaded->InitializeKind(svkPackageCustom);
    // The scheme type comes from the set that was saved, so the bytes are read by the same
    // description that wrote them.
    Ref<IQZConfigSchemeType> type =
        static_cast<IQZConfigPersistEx*>(static_cast<TQZComponent*>(vars_.get()))->get_SchemeType();
    testing::LoadObjectBytes(
        static_cast<IQZConfigPersist*>(static_cast<TQZComponent*>(loaded.get())), type.get(), bytes,
        form.Binary);
    ASSERT_EQ(loaded->Count(), 3);
    const struct {
      const char* Name;
      bool Readonly, Hidden;
      const char* Value;
    } expected[] = {
        {"Free", false, false, "1"}, {"Locked", true, false, "2"}, {"Secret", false, true, "s"}};
    // Values are compared as text, which lets one table hold both integers and the string: the
    // integer 1 is expected as "1".
    for (int32_t i = 0; i < 3; ++i) {
      auto* v = loaded->PackageItems()->PackageVariableAtInternal(i);
      EXPECT_EQ(v->Name(), expected[i].Name);
      EXPECT_EQ(v->Readonly(), expected[i].Readonly) << v->Name();
      EXPECT_EQ(v->Hidden(), expected[i].Hidden) << v->Name();
      EXPECT_EQ(v->get_AsString(), expected[i].Value) << v->Name();
    }
    EXPECT_EQ(loaded->PackageItems()->PackageVariableAtInternal(0)->GetDisplayName(), "Свободная");
    // Saving the loaded set again gives the same bytes.
    EXPECT_EQ(testing::SaveObjectBytes(
                  static_cast<IQZConfigPersistEx*>(static_cast<TQZComponent*>(loaded.get())),
                  form.Binary),
              bytes);
  }
}

// Loading replaces the contents of a restricted set although direct additions to it are refused,
// and the restriction is still on when the load returns.
TEST_F(PackageVariablesTest, LoadingPassesTheRestrictionWhichStaysOn) {
  const std::string bytes = testing::SaveObjectBytes(
      static_cast<IQZConfigPersistEx*>(static_cast<TQZComponent*>(vars_.get())), false);
  Ref<IQZConfigSchemeType> type =
      static_cast<IQZConfigPersistEx*>(static_cast<TQZComponent*>(vars_.get()))->get_SchemeType();
  Owned<TQZPackageEditableVariables> loaded = NewOwned<TQZPackageEditableVariables>();
  loaded->InitializeKind(svkPackageCustom);
  loaded->Edit();
  // Must be added before SetRestricted below, which would make this very call raise.
  loaded->PackageItems()->AddPackageVariableInternal()->SetName("Old");  // replaced by the load
  loaded->Post();
  loaded->SetRestricted(true);
  auto* persist = static_cast<IQZConfigPersist*>(static_cast<TQZComponent*>(loaded.get()));
  // Twice: the second load replaces the list the first one loaded.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(ErrorOf([&] { testing::LoadObjectBytes(persist, type.get(), bytes, false); }),
              kNoError);
    // Three exactly: keeping "Old" would give 4 after the first pass, and appending would give 6
    // after the second.
    EXPECT_EQ(loaded->Count(), 3);
    EXPECT_TRUE(loaded->Restricted());
    // The loading state has to end with the call, otherwise it would still be reported for the
    // ordinary edits that follow.
    EXPECT_FALSE(loaded->PackageItems()->Loading());
  }
  // After the load the list is frozen again.
  loaded->Edit();
  // The Internal method obeys the restriction as well, so it is no way round it for code that
  // holds the concrete class.
  EXPECT_EQ(ErrorOf([&] { loaded->PackageItems()->AddPackageVariableInternal(); }),
            "Variable list change forbidden");
  loaded->Post();
}

TEST_F(PackageVariablesTest, LoadingWithoutElementsClearsARestrictedSet) {
  // A stored form without "Elements" (as older writers left an empty set): loading it clears
  // the list, and the clearing is part of the load.
  Owned<TQZPackageEditableVariables> empty = NewOwned<TQZPackageEditableVariables>();
  auto* emptyPersist = static_cast<IQZConfigPersistEx*>(static_cast<TQZComponent*>(empty.get()));
  std::string bytes = testing::SaveObjectBytes(emptyPersist, false);
  const size_t from = bytes.find("<Elements");
  ASSERT_NE(from, std::string::npos) << bytes;
  // Cuts from the opening "<Elements" through the next "/>". For a bare "<Elements/>" the "/>" is
  // found at from + 9, so 9 + 2 = 11 characters go. This relies on the empty list being written as
  // a self-closing tag; with children inside, the first "/>" could belong to one of them.
  bytes.erase(from, bytes.find("/>", from) + 2 - from);
  vars_->SetRestricted(true);
  Ref<IQZConfigSchemeType> type = emptyPersist->get_SchemeType();
  EXPECT_EQ(ErrorOf([&] {
              testing::LoadObjectBytes(
                  static_cast<IQZConfigPersist*>(static_cast<TQZComponent*>(vars_.get())),
                  type.get(), bytes, false);
            }),
            kNoError);
  // The fixture's three variables must be gone even though the stored form says nothing about the
  // list: a missing list means an empty one, not an unchanged one.
  EXPECT_EQ(vars_->Count(), 0);
  EXPECT_TRUE(vars_->Restricted());
}

TEST_F(PackageVariablesTest, DestroyingARestrictedSetDoesNotRaise) {
  Owned<TQZPackageEditableVariables> vars = NewOwned<TQZPackageEditableVariables>();
  vars->InitializeKind(svkPackageCustom);
  vars->Edit();
  vars->PackageItems()->AddPackageVariableInternal()->SetName("A");
  vars->Post();
  vars->SetRestricted(true);
  // The reset destroys the set inside ErrorOf, so the outcome can be compared; left to the end of
  // the scope it would go unchecked.
  EXPECT_EQ(ErrorOf([&] { vars.reset(); }), kNoError);
}

TEST_F(PackageVariablesTest, UpdateBracketEditsAndPosts) {
  // BeginUpdate fills the cookie and puts the set into vsEdit; EndUpdate takes the cookie back,
  // empties the caller's reference and returns the set to vsConfigured.
  auto* updatable = static_cast<IQZUpdatable*>(vars_.get());
  Ref<IQZUpdateCookie> cookie;
  updatable->BeginUpdate(cookie);
  ASSERT_TRUE(cookie);
  EXPECT_EQ(vars_->State(), vsEdit);
  EXPECT_NE(vars_->FormatSettings(), nullptr);
  Var("Free")->SetAsInteger(5);
  // A second bracket while the first is open: the editing state refuses it.
  Ref<IQZUpdateCookie> second;
  // The refusal must not disturb the open bracket: the first cookie still ends normally below and
  // the value 5 is kept.
  EXPECT_EQ(ErrorOf([&] { updatable->BeginUpdate(second); }),
            "Variables already in the editing process");
  updatable->EndUpdate(cookie, true);
  EXPECT_FALSE(cookie);
  EXPECT_EQ(vars_->State(), vsConfigured);
  EXPECT_EQ(Var("Free")->get_AsInteger(), 5);

  // A cookie dropped unended posts as well.
  updatable->BeginUpdate(cookie);
  EXPECT_EQ(vars_->State(), vsEdit);
  // Assigning null releases the reference, and that release alone brings the set out of the
  // editing state.
  cookie = nullptr;
  EXPECT_EQ(vars_->State(), vsConfigured);
}

// Three separate questions: what a client sees, what it may change, and what a job may set. The
// restriction affects the first two. The job list is Free and Secret in both rows, so it leaves
// out read-only variables regardless of the restriction and keeps hidden ones.
TEST_F(PackageVariablesTest, TheClientSeesWhatTheRestrictionAllows) {
  const auto names = [](const std::vector<Ref<IQZPackageEditableVariable>>& list) {
    std::vector<std::string> result;
    for (const auto& v : list) result.push_back(v->get_Name());
    return result;
  };
  struct Case {
    bool Restricted;
    std::vector<std::string> Listed, Changeable, JobSettable;
  };
  const Case cases[] = {
      {false, {"Free", "Locked", "Secret"}, {"Free", "Locked", "Secret"}, {"Free", "Secret"}},
      {true, {"Free", "Locked"}, {"Free"}, {"Free", "Secret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Restricted);
    vars_->SetRestricted(c.Restricted);
    EXPECT_EQ(names(ClientPackageVariables(Intf())), c.Listed);
    std::vector<std::string> changeable;
    // Walks the set itself and not the client's list, so the hidden "Secret" is asked about as
    // well and has to be turned down when restricted.
    for (int32_t i = 0; i < vars_->Count(); ++i) {
      Ref<IQZPackageVariable> v = Intf()->PackageVariableAt(i).As<IQZPackageVariable>();
      if (ClientMayChangePackageVariable(Intf(), v.get())) changeable.push_back(v->get_Name());
    }
    EXPECT_EQ(changeable, c.Changeable);
    EXPECT_EQ(names(JobSettablePackageVariables(Intf())), c.JobSettable);
  }
  // Null is valid input for both helpers: a missing set lists nothing, and a missing variable may
  // not be changed.
  EXPECT_TRUE(ClientPackageVariables(nullptr).empty());
  EXPECT_FALSE(ClientMayChangePackageVariable(Intf(), nullptr));
}

// The client view answers every read of the list over the variables it shows, at their own
// positions among those shown; the set's hidden "Secret" is there only without the restriction.
TEST_F(PackageVariablesTest, TheClientViewAnswersEveryReadOverTheVariablesItShows) {
  Ref<TQZPackageVariablesClientView> view(vars_->ClientView());
  Ref<IQZPackageEditableVariableItems> items = view->GetPackageElements();
  Ref<IQZVariableInfos> infos = items.As<IQZVariableInfos>();
  ASSERT_TRUE(infos);
  // Taken from the set directly, so the test holds the hidden variable even while the view does
  // not show it and can ask the view about it.
  Ref<IUnknown> secret(ToUnknown(static_cast<IQZPackageEditableVariable*>(Var("Secret"))));
  // With the restriction "Secret" drops out, so the count falls from 3 to 2, the string variable
  // at position 2 disappears and its index becomes -1. An empty SecretError stands for success.
  const struct {
    bool Restricted;
    int32_t Count, StringCount, SecretIndex;
    std::vector<TQZDataType> Types;
    std::vector<int32_t> Strings;
    std::string SecretError;
  } cases[] = {
      {false, 3, 1, 2, {dtInteger, dtInteger, dtString}, {2}, ""},
      {true, 2, 0, -1, {dtInteger, dtInteger}, {}, "Variable with \"Secret\" name not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Restricted);
    vars_->SetRestricted(c.Restricted);
    EXPECT_EQ(view->get_Count(), c.Count);
    EXPECT_EQ(items->get_Count(), c.Count);
    EXPECT_EQ(infos->GetDataTypes(), c.Types);
    EXPECT_EQ(infos->ItemsIndexByDataType(TQZDataTypes{dtString}), c.Strings);
    // The indexes are passed out of order and both name integers, Free at 0 and Locked at 1, which
    // are shown with or without the restriction.
    EXPECT_EQ(infos->GetDataTypesByIndexes({1, 0}),
              (std::vector<TQZDataType>{dtInteger, dtInteger}));
    EXPECT_EQ(static_cast<int32_t>(infos->ItemsIndexByUsage(infos->get_PresentUsageTypes()).size()),
              c.Count);
    EXPECT_EQ(infos->VariableCount(infos->get_PresentUsageTypes()), c.Count);
    // IndexOf and Contains report a variable that is not shown by -1 and false, while
    // GetItemIndexByName and GetListItemIndex below raise for the same variable.
    EXPECT_EQ(items->IndexOf(secret.get()), c.SecretIndex);
    EXPECT_EQ(items->Contains(secret.get()), c.SecretIndex >= 0);
    EXPECT_EQ(items->GetItemIndexByName("Locked"), 1);
    EXPECT_EQ(ErrorOf([&] { items->GetItemIndexByName("Secret"); }),
              c.SecretError.empty() ? kNoError : c.SecretError);
    EXPECT_EQ(ErrorOf([&] { items->GetListItemIndex(secret.get()); }),
              c.SecretError.empty() ? kNoError
                                    : "The processed item does not belong to the specified list");
    // The count is the first position past the end: 3 without the restriction and 2 with it. In
    // the second case position 2 exists in the set, yet the view must refuse it.
    EXPECT_EQ(ErrorOf([&] { items->ItemAt(c.Count); }),
              "List index (" + std::to_string(c.Count) + ") out of bounds");
  }
  // Restricted, a move is refused before its positions are looked at, as the set refuses it.
  EXPECT_EQ(ErrorOf([&] { items->Move(0, 5); }), "Variable list change forbidden");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Free", "Locked", "Secret"}));
  // Once the set is gone the view lists nothing.
  vars_.reset();
  EXPECT_EQ(view->get_Count(), 0);
  EXPECT_FALSE(view->get_Restricted());
  EXPECT_FALSE(items->FindVariableItem("Free"));
}

// A variable answers its list as the client view while the set is restricted, so that a
// client holding a variable it sees does not reach the hidden ones through it; without the
// restriction its list is the set's own.
TEST_F(PackageVariablesTest, ARestrictedVariableAnswersItsListAsTheClientView) {
  Ref<IQZPackageEditableVariable> free(static_cast<IQZPackageEditableVariable*>(Var("Free")));
  // An object with several interfaces can have a different address for each, so both lists are
  // reduced to IUnknown before they are compared.
  IUnknown* own = ToUnknown(static_cast<IQZPackageEditableVariableItems*>(vars_->PackageItems()));
  Ref<IQZPackageEditableVariableItems> viewItems = vars_->ClientView()->GetPackageElements();
  IUnknown* view = ToUnknown(viewItems.get());
  for (const bool restricted : {false, true}) {
    SCOPED_TRACE(restricted);
    vars_->SetRestricted(restricted);
    IUnknown* expected = restricted ? view : own;
    // Getters hand back temporary references; the Ref built here takes its own, so the vector's
    // entries stay valid after those temporaries are gone.
    auto asUnknown = [](const auto& list) { return Ref<IUnknown>(ToUnknown(list.get())); };
    const std::vector<Ref<IUnknown>> lists = {
        asUnknown(free->get_Collection()),   asUnknown(free->GetItemParent()),
        asUnknown(free->GetNamedParent()),   asUnknown(free->GetVariableInfos()),
        asUnknown(free->GetVariableItems()),
    };
    // Five getters lead from a variable to its list, and they must agree; one still answering with
    // the set's own list would expose "Secret".
    for (const Ref<IUnknown>& list : lists) {
      ASSERT_TRUE(list);
      EXPECT_TRUE(SameInstance(list.get(), expected));
    }
    EXPECT_EQ(free->GetVariableItems()->get_Count(), restricted ? 2 : 3);
    // Checked by content besides identity: looking up "Secret" through these lists finds it
    // without the restriction and comes back empty with it.
    EXPECT_EQ(static_cast<bool>(free->GetVariableInfos()->FindVariableInfo("Secret")), !restricted);
    EXPECT_EQ(free->get_Collection()->Exists("Secret"), !restricted);
    EXPECT_EQ(static_cast<bool>(free->GetNamedParent()->FindNamedItem("Secret")), !restricted);
    // The custom-collection faces would reach the whole list: there are none while restricted.
    Ref<IQZCustomCollectionItemDef> custom = free.As<IQZCustomCollectionItemDef>();
    ASSERT_TRUE(custom);
    EXPECT_EQ(static_cast<bool>(custom->GetCustomCollection()), !restricted);
    EXPECT_EQ(static_cast<bool>(custom->GetCustomCollectionDef()), !restricted);
  }
  // The set holds one view: asking again gives the same.
  EXPECT_EQ(vars_->ClientView(), vars_->ClientView());
  vars_->SetRestricted(false);
}

// The view does not keep the set: once the set is disposed the view held by a client lists
// nothing and its update bracket is refused.
TEST_F(PackageVariablesTest, TheClientViewOutlivesItsSetWithoutHoldingIt) {
  // Both references are taken while the set exists and outlast it, as a client's would.
  Ref<TQZPackageVariablesClientView> view(vars_->ClientView());
  Ref<IQZPackageEditableVariableItems> items = view->GetPackageElements();
  vars_.reset();
  EXPECT_EQ(items->get_Count(), 0);
  EXPECT_FALSE(view->get_Active());
  Ref<IQZUpdateCookie> cookie;
  // Reads on a view without its set give empty answers, but opening an update bracket raises, so a
  // caller cannot believe that its edits will be kept.
  EXPECT_EQ(ErrorOf([&] { view->BeginUpdate(cookie); }),
            "The processed item does not belong to the specified list");
  // With nothing listed, even position 0 is out of bounds.
  EXPECT_EQ(ErrorOf([&] { view->Values(0); }), "List index (0) out of bounds");
}

}  // namespace
}  // namespace qz
