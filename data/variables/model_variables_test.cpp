// Workflow variables: the merge of the service sets found through the workflow's interfaces
// scope and of the user variables, by rank; the "Derived" names of the current package; the
// required sources; and the refusal of every write.
#include "data/variables/model_variables.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/registry/scopes.h"
#include "core/testing/error_of.h"
#include "data/data_intf_forward.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// An object with an interfaces scope: the workflow, or a base package.
class TScopeOwner : public TQZImplements<TQZCustomInterfacedObject, IQZInterfacesScopeContainer> {
  QZ_CLASS(TScopeOwner, TQZCustomInterfacedObject)

 public:
  TScopeOwner() {
    // The scope belongs to this object, so the raw pointer that Scope() hands out is good only
    // until DoDispose frees it.
    fScope.reset(TQZInterfacesScope::Create(static_cast<IQZInterfacesScopeContainer*>(this)));
  }
  TQZInterfacesScope* Scope() const noexcept { return fScope.get(); }
  Ref<IQZInterfacesScope> get_Scope() override {
    // After DoDispose the scope is gone and callers get null instead of a reference into freed
    // memory.
    return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
  }

 protected:
  void DoDispose() override {
    fScope.reset();
    TQZImplements::DoDispose();
  }

 private:
  Owned<TQZInterfacesScope> fScope;
};

// The package context of the workflow: its base package, or none.
class TPackageContext : public TQZImplements<TQZCustomInterfacedObject, IQZModelPackageContext> {
  QZ_CLASS(TPackageContext, TQZCustomInterfacedObject)

 public:
  Ref<IUnknown> Base;
  // A null Base gives false and a null package, which says that there is no base package. That
  // differs from having no context in the scope at all, where the base package stays unknown and
  // Prepare of the package kind fails.
  bool FindBasePackage(Ref<IUnknown>& package) override {
    package = Base;
    return Base != nullptr;
  }
  bool get_UseBasePackageFileStorage() override { return false; }
};

// A package's editable custom variables.
class TCustomVariables
    : public TQZImplementsForwarding<TQZServiceVariables, TQZForwards<IQZVariables>,
                                     IQZPackageCustomVariables> {
  QZ_CLASS(TCustomVariables, TQZServiceVariables)

 public:
  using TQZForward::TQZForward;
  void AfterConstruction() noexcept override {
    TQZImplements::AfterConstruction();
    // The kind is fixed here, once construction is complete, so Custom() fills the set without
    // calling InitializeKind as Service() has to.
    InitializeKind(svkPackageCustom);
  }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Adds (name, text) pairs inside one editing bracket.
void Fill(TQZServiceVariables* vars, const Pairs& pairs) {
  vars->Edit();
  for (const auto& [name, text] : pairs) vars->AddServiceVariable(name, text);
  vars->Post();
}

// Links the model's scope as a child of the workflow's scope, through which the model finds the
// sets that Service, Custom and BasePackage register. Register the sources first and call SetKind
// afterwards, because SetKind merges what it finds at that moment.
class ModelVariablesTest : public ::testing::Test {
 protected:
  ModelVariablesTest() {
    fWorkflow = Make<TScopeOwner>();
    fModel = NewOwned<TQZModelVariables>();
    InitializeChildScope(fWorkflow->Scope(), fModel->GetScope()->AsScope());
  }

  // A service set of the kind, filled and added to the scope.
  TQZServiceVariables* Service(TQZServiceVariablesKind kind, const Pairs& pairs,
                               TQZInterfacesScope* scope = nullptr) {
    // The reference into fSets holds only until the next emplace_back, but the returned raw
    // pointer stays good when the vector grows, because the set itself lives on the heap until
    // fSets is cleared.
    auto& set = fSets.emplace_back(NewOwned<TQZServiceVariables>());
    set->InitializeKind(kind);
    // The set is filled before it enters the scope, so nobody who finds it there sees it half
    // built.
    Fill(set.get(), pairs);
    (scope ? scope : fWorkflow->Scope())->Add(set->ServiceVariablesIntf().get());
    return set.get();
  }
  TQZServiceVariables* Custom(const Pairs& pairs, TQZInterfacesScope* scope = nullptr) {
    auto& set = fSets.emplace_back(NewOwned<TCustomVariables>());
    Fill(set.get(), pairs);
    (scope ? scope : fWorkflow->Scope())->Add(set->ServiceVariablesIntf().get());
    return set.get();
  }
  // A readable user set.
  IQZVariables* User(const Pairs& pairs) {
    // Each call replaces the former user set and frees it unless the test moved it out first. The
    // returned raw pointer is good only as long as fUser holds this set.
    fUser = NewOwned<TQZVariables>();
    fUser->Edit();
    for (const auto& [name, text] : pairs) {
      TQZVariable* v = fUser->Items()->AddVariable();
      v->SetName(name);
      v->SetAsString(text);
    }
    fUser->Post();
    // Post leaves the set configured; it takes Open and FinishOpen to make its values readable
    // through the interface.
    fUser->Open();
    fUser->FinishOpen(false);
    return static_cast<IQZVariables*>(static_cast<TQZCustomVariables*>(fUser.get()));
  }
  // A base package in the package context of the workflow.
  TQZInterfacesScope* BasePackage() {
    // NoBasePackage registers a context with a null Base, which is then filled below. A context
    // that is already registered is reused, so the scope does not get a second one.
    if (!fContext) NoBasePackage();
    fBase = Make<TScopeOwner>();
    fContext->Base = Ref<IUnknown>(static_cast<IQZInterfacesScopeContainer*>(fBase.get()));
    return fBase->Scope();
  }
  // The session and the package of a workflow, without variables and without a base package.
  void EmptySessionAndPackage() {
    Service(svkSession, {});
    Service(svkPackage, {});
    Custom({});
    NoBasePackage();
  }
  // Registers a context whose Base is null, so that the model learns there is no base package
  // instead of not knowing.
  void NoBasePackage() {
    fContext = Make<TPackageContext>();
    fWorkflow->Scope()->Add(static_cast<IQZModelPackageContext*>(fContext.get()));
  }

  // name=value of every workflow variable, in order (values read without the state check).
  Pairs Contents() {
    Pairs result;
    for (int32_t i = 0; i < fModel->Count(); ++i) {
      TQZModelVariable* v = fModel->ModelItems()->ModelVariableAt(i);
      // A null value gets a text of its own, so that it cannot be mistaken for an empty string in
      // the comparisons.
      result.emplace_back(v->Name(), v->Container().GetAsVariant().IsNull()
                                         ? std::string("<null>")
                                         : v->Container().GetValueAsString());
    }
    return result;
  }
  // Gives null for a name that is not in the list, so check the result first where the variable
  // may be absent.
  TQZModelVariable* Var(std::string_view name) {
    return fModel->ModelItems()->FindModelVariable(name);
  }

  // Members are destroyed in reverse order: the service sets and the user set go first, then the
  // model, and the reference to the workflow that owns the parent scope goes last.
  Ref<TScopeOwner> fWorkflow;
  Ref<TScopeOwner> fBase;
  Ref<TPackageContext> fContext;
  Owned<TQZModelVariables> fModel;
  Owned<TQZVariables> fUser;
  std::vector<Owned<TQZServiceVariables>> fSets;
};

TEST_F(ModelVariablesTest, EachKindMergesItsSources) {
  struct Case {
    TQZModelVariablesKind kind;
    Pairs expected;
  } const cases[] = {
      {mvkSystem, {{"Host", "srv"}}},
      {mvkSession, {{"Token", "t"}, {"User", "ann"}}},
      {mvkPackage, {{"PackageName", "Base"}, {"DerivedPackageName", "Cur"}, {"Rate", "2"}}},
      {mvkCombined,
       {{"Host", "srv"},
        {"Token", "t"},
        {"User", "ann"},
        {"PackageName", "Base"},
        {"DerivedPackageName", "Cur"},
        {"Rate", "2"}}},
  };
  for (const Case& c : cases) {
    ModelVariablesTest::TearDown();
    // Each case starts from a new model, workflow and list of sets, so nothing merged for one kind
    // can show up in the next. The old model is freed before the sets it took its variables from.
    fModel = NewOwned<TQZModelVariables>();
    fWorkflow = Make<TScopeOwner>();
    fSets.clear();
    fContext.reset();
    InitializeChildScope(fWorkflow->Scope(), fModel->GetScope()->AsScope());
    Service(svkSystem, {{"Host", "srv"}});
    Service(svkToken, {{"Token", "t"}});
    Service(svkSession, {{"User", "ann"}});
    Service(svkPackage, {{"PackageName", "Base"}}, BasePackage());
    // The same name comes from both packages: the base package keeps PackageName with "Base", and
    // the current one appears beside it as DerivedPackageName with "Cur".
    Service(svkPackage, {{"PackageName", "Cur"}});
    // This needs the BasePackage() call above, which creates fBase. Custom variables get no
    // prefix, so the two Rate values meet under one name and the workflow's "2" outranks the base
    // package's "1".
    Custom({{"Rate", "1"}}, fBase->Scope());
    Custom({{"Rate", "2"}});
    fModel->SetKind(c.kind);
    // The contents are read without Prepare: SetKind alone has merged the names and the service
    // values.
    EXPECT_EQ(Contents(), c.expected) << GetEnumValueCaption(c.kind);
    // The user variables stay pending until they are handed over.
    EXPECT_EQ(fModel->PendingSources(), c.kind == mvkCombined
                                            ? TQZModelSourceVariablesKinds{msvkUser}
                                            : TQZModelSourceVariablesKinds{})
        << GetEnumValueCaption(c.kind);
    // Merging does not open the model; it is still only configured after SetKind.
    EXPECT_EQ(fModel->State(), vsConfigured);
  }
}

TEST_F(ModelVariablesTest, TheCurrentPackageIsNamedDerived) {
  TQZServiceVariables* base = Service(svkPackage, {{"PackageName", "Base"}}, BasePackage());
  base->Edit();
  base->Items()->FindVariable("PackageName")->SetDisplayName("Package name");
  base->Post();
  TQZServiceVariables* current = Service(svkPackage, {{"PackageName", "Cur"}});
  current->Edit();
  current->Items()->FindVariable("PackageName")->SetDisplayName("Package name");
  current->Post();
  // The empty custom sets add no variables, so only the package names are in play, while Prepare
  // at the end finds sources for both packages.
  Custom({});
  Custom({}, fBase->Scope());
  fModel->SetKind(mvkPackage);
  ASSERT_NE(Var("DerivedPackageName"), nullptr);
  // The prefix is put straight before the display name, without a space, just as it is before the
  // name.
  EXPECT_EQ(Var("DerivedPackageName")->GetDisplayName(), "DerivedPackage name");
  EXPECT_EQ(Var("DerivedPackageName")->SourceKind(), msvkCurrentPackage);
  EXPECT_EQ(Var("PackageName")->GetDisplayName(), "Package name");
  EXPECT_EQ(Var("PackageName")->SourceKind(), msvkBasePackage);
  EXPECT_EQ(ErrorOf([&] { fModel->Prepare(); }), kNoError);
}

TEST_F(ModelVariablesTest, AUserVariableHidesASystemOneAndFallsBack) {
  TQZServiceVariables* system = Service(svkSystem, {{"A", "sys"}, {"B", "sysB"}});
  // The combined kind wants session and package sources too; empty ones satisfy Prepare without
  // adding names to the expected list.
  EmptySessionAndPackage();
  fModel->SetKind(mvkCombined);
  fModel->SetUserVariables(User({{"A", "user"}, {"U", "u"}}));
  fModel->Prepare();
  // A takes the user's value but keeps the place it got from the system variables, while U, which
  // has no system counterpart, is appended.
  EXPECT_EQ(Contents(), (Pairs{{"A", "user"}, {"B", "sysB"}, {"U", "u"}}));
  EXPECT_EQ(Var("A")->SourceKind(), msvkUser);

  // The user variables drop A: the system variable comes back; U goes.
  fUser->Edit();
  // After the first Delete(0) removes A, U moves up to index 0, so the second call removes U.
  fUser->Items()->Delete(0);
  fUser->Items()->Delete(0);
  fUser->Post();
  // Posting the user set is enough for the model to follow. The system value of A is back at once,
  // with no further Prepare.
  EXPECT_EQ(Contents(), (Pairs{{"A", "sys"}, {"B", "sysB"}}));
  EXPECT_EQ(Var("A")->SourceKind(), msvkSystem);

  // A variable of the system variables that disappears from them is deleted.
  system->Edit();
  system->Items()->Delete(1);
  system->Post();
  // The test asks for the system merge itself here. B is no longer in the source and no other
  // source offers it, so it leaves the model.
  fModel->MergeSource(msvkSystem, system->ServiceVariablesIntf().As<IQZVariables>().get(), true,
                      false, false);
  EXPECT_EQ(Contents(), (Pairs{{"A", "sys"}}));
}

TEST_F(ModelVariablesTest, UserValuesArriveAtPrepare) {
  Service(svkSystem, {{"A", "sys"}});
  fModel->SetKind(mvkSystem);
  fModel->SetUserVariables(User({{"A", "user"}}));
  EXPECT_EQ(Contents(), (Pairs{{"A", "sys"}})) << "the value stays until Prepare";
  // The origin changes as soon as the user variables are handed over, while the value waits for
  // Prepare. Between the two calls A is already a user variable that still shows "sys".
  EXPECT_EQ(Var("A")->SourceKind(), msvkUser);
  fModel->Prepare();
  EXPECT_EQ(Contents(), (Pairs{{"A", "user"}}));
  fUser->Edit();
  fUser->Items()->FindVariable("A")->SetAsString("later");
  fUser->Post();
  fUser->Open();
  fUser->FinishOpen(false);
  // Prepare can be repeated, and each call copies the user values as they are then.
  fModel->Prepare();
  EXPECT_EQ(Contents(), (Pairs{{"A", "later"}}));
}

// Prepare copies the user values whatever state the user set is in: a set that was edited after
// it was opened, or one that was never opened, is not readable through its interface.
TEST_F(ModelVariablesTest, UserValuesArriveFromASetThatIsNotOpen) {
  struct Case {
    const char* name;
    bool opened;  // the set was open before it was edited again (Post leaves it configured)
  };
  Service(svkSystem, {{"A", "sys"}});
  fModel->SetKind(mvkSystem);
  for (const Case& c : {Case{"edited after opening", true}, Case{"never opened", false}}) {
    if (c.opened) {
      // The returned pointer is not needed: the call only leaves an opened set in fUser, which the
      // Edit below takes out of that state again.
      User({{"A", "first"}});
    } else {
      fUser = NewOwned<TQZVariables>();
      fUser->Edit();
      fUser->Items()->AddVariable()->SetName("A");
      fUser->Post();
    }
    fUser->Edit();
    fUser->Items()->FindVariable("A")->SetAsString(c.name);
    fUser->Post();
    // Guards the point of the test: if the set were open here, the case would pass without showing
    // anything about sets that are not readable.
    ASSERT_EQ(fUser->State(), vsConfigured) << c.name;
    fModel->SetUserVariables(
        static_cast<IQZVariables*>(static_cast<TQZCustomVariables*>(fUser.get())));
    EXPECT_EQ(ErrorOf([&] { fModel->Prepare(); }), kNoError) << c.name;
    // The case name doubles as the value, so the second case cannot pass on a value left over from
    // the first, although both share one model.
    EXPECT_EQ(Contents(), (Pairs{{"A", c.name}})) << c.name;
  }
}

TEST_F(ModelVariablesTest, ASourceOfAnotherTypeReplacesTheValue) {
  Service(svkSystem, {{"A", "text"}});
  EmptySessionAndPackage();
  fModel->SetKind(mvkCombined);
  // User() makes text variables only, so it supplies an empty set and the integer variable is
  // added by hand.
  User({});
  fUser->Edit();
  TQZVariable* a = fUser->Items()->AddVariable();
  a->SetName("A");
  a->SetDataType(dtInteger);
  a->SetAsInteger(5);
  fUser->Post();
  fUser->Open();
  fUser->FinishOpen(false);
  EXPECT_EQ(ErrorOf([&] {
              fModel->SetUserVariables(
                  static_cast<IQZVariables*>(static_cast<TQZCustomVariables*>(fUser.get())));
            }),
            kNoError);
  // The type follows the new source when the user variables are handed over, before Prepare brings
  // the value 5.
  EXPECT_EQ(Var("A")->DataType(), dtInteger);
  fModel->Prepare();
  EXPECT_EQ(Contents(), (Pairs{{"A", "5"}}));
}

TEST_F(ModelVariablesTest, SessionTokenIsOptionalSessionIsRequired) {
  // No token set is registered, and Prepare still succeeds with the session set alone.
  Service(svkSession, {{"User", "ann"}});
  fModel->SetKind(mvkSession);
  EXPECT_EQ(ErrorOf([&] { fModel->Prepare(); }), kNoError);
  EXPECT_EQ(Contents(), (Pairs{{"User", "ann"}}));

  Owned<TQZModelVariables> alone = NewOwned<TQZModelVariables>();
  Ref<TScopeOwner> empty = Make<TScopeOwner>();
  InitializeChildScope(empty->Scope(), alone->GetScope()->AsScope());
  // A missing source is no error for SetKind, even with an empty scope; it is reported when the
  // values are needed, at Prepare.
  EXPECT_EQ(ErrorOf([&] { alone->SetKind(mvkSession); }), kNoError);
  EXPECT_EQ(ErrorOf([&] { alone->Prepare(); }), "Failed to initialize Session variables variables");
}

TEST_F(ModelVariablesTest, SourcesMergedInOneBracketKeepTheRank) {
  Service(svkSystem, {{"Name", "system"}});
  Service(svkSession, {{"Name", "session"}, {"Only", "s"}});
  // Going through the system kind first puts a Name of system origin into the model, which the
  // session variable of the same name then has to replace.
  fModel->SetKind(mvkSystem);
  fModel->SetKind(mvkSession);
  fModel->Prepare();
  fModel->Edit();
  // The sources are merged again inside one editing bracket, and rank still decides: the session's
  // Name stays above the system's.
  fModel->InitSources(true, true);
  fModel->Post();
  EXPECT_EQ(Contents(), (Pairs{{"Name", "session"}, {"Only", "s"}}));
  EXPECT_EQ(Var("Name")->SourceKind(), msvkSession);
}

TEST_F(ModelVariablesTest, ThePackageWithoutABasePackageNeedsNoBaseSources) {
  Service(svkPackage, {{"PackageName", "Cur"}});
  Custom({{"Rate", "2"}});
  NoBasePackage();
  fModel->SetKind(mvkPackage);
  EXPECT_EQ(ErrorOf([&] { fModel->Prepare(); }), kNoError);
  // The current package is renamed even when there is no base package, so no plain PackageName
  // appears.
  EXPECT_EQ(Contents(), (Pairs{{"DerivedPackageName", "Cur"}, {"Rate", "2"}}));
}

TEST_F(ModelVariablesTest, MissingPackageSourcesRaiseAtPrepare) {
  Service(svkPackage, {{"PackageName", "Cur"}});
  fModel->SetKind(mvkPackage);  // no package context: the base package is unknown
  EXPECT_EQ(ErrorOf([&] { fModel->Prepare(); }),
            "Failed to initialize Package variables variables");
}

TEST_F(ModelVariablesTest, EveryWriteIsForbidden) {
  Service(svkSystem, {{"A", "1"}});
  fModel->SetKind(mvkSystem);
  // The model is put into editing first, so the refusals below cannot come from its being closed
  // for changes. They come from the variables themselves.
  fModel->Edit();
  TQZModelVariable* v = Var("A");
  // The same variable is also written through its interface, since callers can reach the value and
  // the type that way without the class methods.
  Ref<IQZEditableVariable> intf(static_cast<IQZEditableVariable*>(v));
  struct Case {
    const char* name;
    std::function<void()> write;
  } const cases[] = {
      {"SetAsString", [&] { v->SetAsString("x"); }},
      {"SetAsInteger", [&] { v->SetAsInteger(1); }},
      {"SetAsFloat", [&] { v->SetAsFloat(1.5); }},
      {"SetAsBoolean", [&] { v->SetAsBoolean(true); }},
      {"SetAsDateTime", [&] { v->SetAsDateTime(2.0); }},
      {"SetValue", [&] { v->SetValue(Variant("x")); }},
      {"Clear", [&] { v->Clear(); }},
      {"SetDataType", [&] { v->SetDataType(dtInteger); }},
      {"set_AsVariant", [&] { intf->GetEditableValue()->set_AsVariant(Variant("x")); }},
      {"set_DataType", [&] { intf->set_DataType(dtFloat); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(c.write), "Service variable editing is forbidden") << c.name;
  fModel->Post();
  // Checks that each refusal came before any change: a write that altered the value or type and
  // then raised would show here.
  EXPECT_EQ(Contents(), (Pairs{{"A", "1"}}));
  EXPECT_EQ(v->DataType(), dtString);
}

// Nobody but the merge changes the list or a variable's description either: renaming, the
// display name, the usage types, the origin, the order, adding, deleting and moving a variable
// in are refused while the set is being edited, and the variables stay as merged.
TEST_F(ModelVariablesTest, EveryChangeOfTheListOrOfADescriptionIsForbidden) {
  Service(svkSystem, {{"A", "1"}, {"B", "2"}});
  fModel->SetKind(mvkSystem);
  Owned<TQZVariables> other = NewOwned<TQZVariables>();
  other->Edit();
  TQZVariable* stranger = other->Items()->AddVariable();
  stranger->SetName("C");
  other->Post();
  // A detached variable belongs to no collection, so this reference keeps it alive. It serves to
  // try moving a finished variable into the list.
  Ref<TQZModelVariable> loose = TQZIntfCollectionItem::CreateDetached<TQZModelVariable>();
  fModel->Edit();
  TQZModelVariable* v = Var("A");
  Ref<IQZEditableVariable> intf(static_cast<IQZEditableVariable*>(v));
  TQZModelVariableItems* items = fModel->ModelItems();
  Ref<IQZEditableVariableItems> list(static_cast<IQZEditableVariableItems*>(items));
  Ref<IQZVariableInfo> source(static_cast<IQZEditableVariable*>(stranger));
  struct Case {
    const char* name;
    std::function<void()> change;
  } const cases[] = {
      {"SetName", [&] { v->SetName("Z"); }},
      {"set_Name", [&] { intf->set_Name("Z"); }},
      {"set_DisplayName", [&] { intf->set_DisplayName("Z"); }},
      {"set_UsageType", [&] { intf->set_UsageType(utActive); }},
      {"set_Usable", [&] { intf->set_Usable(true); }},
      {"set_DefaultUsageType", [&] { intf->set_DefaultUsageType(utKey); }},
      {"set_OriginType", [&] { intf->set_OriginType(iotCustom); }},
      {"set_Index", [&] { intf->set_Index(1); }},
      {"Move", [&] { list->Move(0, 1); }},
      {"AssignVariableInfo",
       [&] { v->GetEditableAccessReference()->AssignVariableInfo(source.get(), true); }},
      {"add", [&] { list->AddEditableVariable(); }},
      {"add default", [&] { list->AddDefaultVariable(); }},
      {"delete", [&] { list->Delete(0); }},
      {"delete item", [&] { list->DeleteEditableVariable(intf.get()); }},
      {"delete item (collection)", [&] { items->DeleteItem(intf.As<IUnknown>().get()); }},
      {"clear", [&] { list->Clear(); }},
      {"move in", [&] { loose->SetCollection(items); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(c.change), "Service variable editing is forbidden") << c.name;
  fModel->Post();
  // Names, values and order are compared together, so a rename, a move, an insertion or a deletion
  // that slipped through would show here.
  EXPECT_EQ(Contents(), (Pairs{{"A", "1"}, {"B", "2"}}));
  // No display name was given, so the variable's own name is returned; "Z" here would mean that
  // set_DisplayName had taken effect.
  EXPECT_EQ(v->GetDisplayName(), "A");
  EXPECT_EQ(v->UsageType(), utUnspecified);
  EXPECT_EQ(v->DefaultUsageType(), utUnspecified);
  EXPECT_EQ(v->OriginType(), iotUnspecified);
  EXPECT_EQ(loose->Collection(), nullptr);
}

TEST_F(ModelVariablesTest, SetKindRefusesTheUserKind) {
  Service(svkSystem, {{"A", "1"}});
  fModel->SetKind(mvkSystem);
  EXPECT_EQ(ErrorOf([&] { fModel->SetKind(mvkUser); }), "Invalid variable type: User variables");
  // Value 5 is none of the five kinds and has no caption, so the message shows the number instead.
  EXPECT_EQ(ErrorOf([&] { fModel->SetKind(static_cast<TQZModelVariablesKind>(5)); }),
            "Invalid variable type: 5");
  // The refusal comes before anything is touched: the former kind and its merged variables stay in
  // place.
  EXPECT_EQ(fModel->Kind(), mvkSystem);
  EXPECT_EQ(Contents(), (Pairs{{"A", "1"}}));
}

TEST_F(ModelVariablesTest, PackageCustomChangesMergeAfterEditing) {
  Service(svkSystem, {});
  TQZServiceVariables* custom = Custom({{"Rate", "1"}});
  // Session and package sources are missing here, which does no harm because the test never calls
  // Prepare.
  fModel->SetKind(mvkCombined);
  fModel->SetUserVariables(User({}));
  EXPECT_EQ(Contents(), (Pairs{{"Rate", "1"}}));

  custom->Edit();
  custom->AddServiceVariable("Limit", "9");
  custom->Post();
  EXPECT_EQ(Contents(), (Pairs{{"Rate", "1"}, {"Limit", "9"}}));

  // While the model is being edited, a change in a followed set is held back and merged at the
  // model's own Post. Outside such a bracket, as above, it is merged when the set is posted.
  fModel->Edit();
  custom->Edit();
  custom->Items()->Delete(0);
  custom->Post();
  EXPECT_EQ(Contents(), (Pairs{{"Rate", "1"}, {"Limit", "9"}})) << "waits for Post";
  fModel->Post();
  EXPECT_EQ(Contents(), (Pairs{{"Limit", "9"}}));
}

// The package custom variables are looked up again on request: the ones the scope holds now
// are followed, the ones followed before no more.
TEST_F(ModelVariablesTest, RefreshingFollowsThePackageCustomVariablesOfTheScopeNow) {
  Service(svkSystem, {});
  TQZServiceVariables* first = Custom({{"Rate", "1"}});
  fModel->SetKind(mvkCombined);
  fModel->SetUserVariables(User({}));
  // Leaving the scope does not free the first set, which fSets still owns, so it can be edited
  // below to show that the model no longer listens to it.
  fWorkflow->Scope()->Remove(first->ServiceVariablesIntf().get());
  TQZServiceVariables* second = Custom({});
  fModel->RefreshPackageCustomVariables();
  first->Edit();
  first->AddServiceVariable("Old", "0");
  first->Post();
  // Rate is still there because the refresh only changes which set is followed. It goes when the
  // second set is posted and merged, since that set has no Rate.
  EXPECT_EQ(Contents(), (Pairs{{"Rate", "1"}})) << "the first set is no longer followed";
  second->Edit();
  second->AddServiceVariable("Limit", "9");
  second->Post();
  EXPECT_EQ(Contents(), (Pairs{{"Limit", "9"}}));
}

TEST_F(ModelVariablesTest, ACustomVariableFallsBackToTheBasePackage) {
  TQZInterfacesScope* base = BasePackage();
  // Three sources offer Rate, from the lowest rank up: the base package, its custom variables and
  // the workflow's custom variables.
  Service(svkPackage, {{"Rate", "base"}}, base);
  Custom({{"Rate", "base custom"}}, base);
  Service(svkPackage, {});
  TQZServiceVariables* custom = Custom({{"Rate", "custom"}});
  fModel->SetKind(mvkPackage);
  fModel->SetUserVariables(User({}));
  EXPECT_EQ(Contents(), (Pairs{{"Rate", "custom"}}));
  EXPECT_EQ(Var("Rate")->SourceKind(), msvkPackageCustom);

  custom->Edit();
  custom->Items()->Delete(0);
  custom->Post();
  // The value falls back by one rank only, to the base package's custom variables and not to the
  // "base" of the package itself.
  EXPECT_EQ(Contents(), (Pairs{{"Rate", "base custom"}}));
  EXPECT_EQ(Var("Rate")->SourceKind(), msvkBasePackageCustom);
}

TEST_F(ModelVariablesTest, ReplacedOrFreedFollowersHearNoMore) {
  Service(svkSystem, {});
  fModel->SetKind(mvkSystem);
  fModel->SetUserVariables(User({{"A", "1"}}));
  // The set is moved out because the next User() call would free it, and the test still has to
  // edit it after its replacement.
  Owned<TQZVariables> first = std::move(fUser);
  fModel->SetUserVariables(User({{"B", "2"}}));
  // A has gone with the replaced set. B has no other source to lend it a value, so it is null
  // until Prepare copies the user's.
  EXPECT_EQ(Contents(), (Pairs{{"B", "<null>"}})) << "user values arrive at Prepare";
  first->Edit();
  first->Items()->AddVariable()->SetName("C");
  first->Post();
  EXPECT_EQ(Contents(), (Pairs{{"B", "<null>"}})) << "the replaced user variables are not followed";

  // The user set outlives the model here. If it still held the model as a follower, the Post below
  // would call into a freed object.
  fModel.reset();
  fUser->Edit();
  fUser->Items()->AddVariable()->SetName("D");
  EXPECT_EQ(ErrorOf([&] { fUser->Post(); }), kNoError) << "a freed set is not called";
}

TEST_F(ModelVariablesTest, RequiredSourcesAtPrepare) {
  struct Case {
    const char* name;
    TQZModelVariablesKind kind;
    bool session, package, user;
    const char* error;
  } const cases[] = {
      {"system missing", mvkSystem, false, false, false,
       "Failed to initialize System variables variables"},
      {"combined complete", mvkCombined, true, true, true, kNoError},
      {"combined without user variables", mvkCombined, true, true, false,
       "Failed to initialize All variables variables"},
      {"combined without session", mvkCombined, false, true, true,
       "Failed to initialize All variables variables"},
      {"combined without package", mvkCombined, true, false, true,
       "Failed to initialize All variables variables"},
  };
  for (const Case& c : cases) {
    fSets.clear();
    fModel = NewOwned<TQZModelVariables>();
    fWorkflow = Make<TScopeOwner>();
    fContext.reset();
    InitializeChildScope(fWorkflow->Scope(), fModel->GetScope()->AsScope());
    // Every combined case has the system variables, so each failing case lacks just the source
    // that its name gives.
    if (c.kind == mvkCombined) Service(svkSystem, {});
    if (c.session) Service(svkSession, {});
    // The package counts as complete with its own variables, its custom variables and a context
    // saying that there is no base package.
    if (c.package) {
      Service(svkPackage, {});
      Custom({});
      NoBasePackage();
    }
    fModel->SetKind(c.kind);
    // An empty user set is enough: what counts is that user variables were handed over, not how
    // many there are.
    if (c.user) fModel->SetUserVariables(User({}));
    EXPECT_EQ(ErrorOf([&] { fModel->Prepare(); }), c.error) << c.name;
  }
}

TEST(ModelVariablesKind, Captions) {
  EXPECT_EQ(GetEnumTypeCaption<TQZModelVariablesKind>(), "Type of Workflow Variables");
  const std::pair<TQZModelVariablesKind, const char*> cases[] = {
      {mvkSystem, "System variables"},   {mvkSession, "Session variables"},
      {mvkPackage, "Package variables"}, {mvkUser, "User variables"},
      {mvkCombined, "All variables"},
  };
  // These captions also appear in the messages of SetKind and Prepare, so changing one changes the
  // error texts expected by the tests above.
  for (const auto& [kind, caption] : cases) EXPECT_EQ(GetEnumValueCaption(kind), caption);
}

}  // namespace
}  // namespace qz
