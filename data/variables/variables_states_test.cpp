// The set classes through their hooks and interfaces: states, hook order, failing hooks, the
// list class a derived set chooses, and the vendor of a variables port.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "data/variables/variables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// The set's variables interface (the base class's entry).
Ref<IQZVariables> Intf(TQZCustomVariables* vars) {
  return Ref<IQZVariables>(static_cast<IQZVariables*>(vars));
}

// Counts the state notices of a set.
class TStateNotices {
 public:
  explicit TStateNotices(TQZCustomVariables* vars) {
    AdviseMethod(vars->OnStateChange().get(), MakeNotifyMethod<&TStateNotices::State>(this),
                 fCookie);
  }
  ~TStateNotices() { UnadviseCookie(fCookie, true); }
  int Count = 0;

 private:
  void State() { ++Count; }

  Ref<IQZDelegateConnectionCookie> fCookie;
};

// A set that records its hooks and raises from the one named in Fail.
class TRecordingVariables : public TQZVariables {
  QZ_CLASS(TRecordingVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;

  std::vector<std::string> Log;
  std::string Fail;

 protected:
  void Hook(const std::string& name) {
    Log.push_back(name);
    if (name == Fail) throw std::runtime_error(name);
  }
  void DoOpen() override { Hook("DoOpen"); }
  void DoFinishOpen(bool cancel) override {
    Hook(cancel ? "DoFinishOpen(cancel)" : "DoFinishOpen");
  }
  void DoClose(bool notify) override { Hook(notify ? "DoClose(notify)" : "DoClose"); }
  void DoEdit(bool first) override { Hook(first ? "DoEdit(first)" : "DoEdit"); }
  void DoPost(bool notify) override { Hook(notify ? "DoPost(notify)" : "DoPost"); }
  void DoVerify(IUnknown*, IUnknown*, bool deep) override {
    Hook(deep ? "DoVerify(deep)" : "DoVerify");
  }
};

TEST(VariablesHooks, OperationsRunTheirHooksAndReachTheirStates) {
  Owned<TRecordingVariables> vars = NewOwned<TRecordingVariables>();
  TStateNotices notices(vars.get());
  struct Step {
    const char* Name;
    void (*Run)(TRecordingVariables&);
    const char* Hook;
    TQZVariablesState State;
  } steps[] = {
      {"edit", [](TRecordingVariables& v) { v.Edit(); }, "DoEdit(first)", vsEdit},
      {"post", [](TRecordingVariables& v) { v.Post(true); }, "DoPost(notify)", vsConfigured},
      {"open", [](TRecordingVariables& v) { v.Open(); }, "DoOpen", vsOpening},
      {"finish", [](TRecordingVariables& v) { v.FinishOpen(false); }, "DoFinishOpen", vsActive},
      {"close", [](TRecordingVariables& v) { v.Close(true); }, "DoClose(notify)", vsConfigured},
      {"silent close", [](TRecordingVariables& v) { v.Close(false); }, "DoClose", vsClosing},
  };
  for (const Step& s : steps) {
    vars->Log.clear();
    s.Run(*vars);
    EXPECT_EQ(vars->Log, std::vector<std::string>{s.Hook}) << s.Name;
    EXPECT_EQ(vars->State(), s.State) << s.Name;
  }
  // vsClosing is not a state Close starts from.
  vars->Log.clear();
  vars->Close(true);
  EXPECT_TRUE(vars->Log.empty());
  EXPECT_EQ(vars->State(), vsClosing);
  EXPECT_GT(notices.Count, 0);
}

TEST(VariablesHooks, FailingHooksLeaveTheDocumentedState) {
  struct Case {
    const char* Hook;
    void (*Prepare)(TRecordingVariables&);
    void (*Run)(TRecordingVariables&);
    TQZVariablesState State;
  } cases[] = {
      // A raising DoEdit leaves the set inactive.
      {"DoEdit(first)", [](TRecordingVariables&) {}, [](TRecordingVariables& v) { v.Edit(); },
       vsInactive},
      // A raising DoClose leaves the set inactive, whatever the state it closed from.
      {"DoClose(notify)", [](TRecordingVariables&) {},
       [](TRecordingVariables& v) { v.Close(true); }, vsInactive},
      {"DoClose(notify)",
       [](TRecordingVariables& v) {
         v.Open();
         v.FinishOpen(false);
       },
       [](TRecordingVariables& v) { v.Close(true); }, vsInactive},
      // A cancelled open closes and recomputes the state even when its hook raises.
      {"DoFinishOpen(cancel)", [](TRecordingVariables& v) { v.Open(); },
       [](TRecordingVariables& v) { v.FinishOpen(true); }, vsConfigured},
  };
  for (const Case& c : cases) {
    Owned<TRecordingVariables> vars = NewOwned<TRecordingVariables>();
    c.Prepare(*vars);
    vars->Fail = c.Hook;
    TStateNotices notices(vars.get());
    EXPECT_EQ(ErrorOf([&] { c.Run(*vars); }), c.Hook);
    EXPECT_EQ(vars->State(), c.State) << c.Hook;
    if (std::string(c.Hook) != "DoEdit(first)") {
      EXPECT_GT(notices.Count, 0) << c.Hook;
    }
  }
}

// A failed Edit closes the items bracket it opened: the next editing bracket is a first edit
// and reports its changes at Post as on a set whose Edit never failed (left open, the bracket
// would hold back every later notice).
TEST(VariablesHooks, AFailedEditLeavesNoItemsBracketOpen) {
  struct TCounter {
    int Count = 0;
    void Change() { ++Count; }
  };
  auto changesOfOneBracket = [](bool failFirst, std::vector<std::string>& log) {
    Owned<TRecordingVariables> vars = NewOwned<TRecordingVariables>();
    TCounter counter;
    Ref<IQZDelegateConnectionCookie> cookie;
    AdviseMethod(vars->OnChange().get(), MakeNotifyMethod<&TCounter::Change>(&counter), cookie);
    if (failFirst) {
      vars->Fail = "DoEdit(first)";
      EXPECT_EQ(ErrorOf([&] { vars->Edit(); }), "DoEdit(first)");
      EXPECT_EQ(vars->State(), vsInactive);
      vars->Fail.clear();
    }
    vars->Log.clear();
    const int before = counter.Count;
    vars->Edit();
    vars->Items()->AddVariable()->SetAsInteger(1);
    const int inside = counter.Count - before;
    vars->Post();
    log = vars->Log;
    UnadviseCookie(cookie, true);
    EXPECT_EQ(inside, 0) << failFirst;
    return counter.Count - before;
  };
  std::vector<std::string> cleanLog, retriedLog;
  const int clean = changesOfOneBracket(false, cleanLog);
  EXPECT_GT(clean, 0);
  EXPECT_EQ(changesOfOneBracket(true, retriedLog), clean);
  EXPECT_EQ(retriedLog, cleanLog);
}

// The editing bracket of a set, however it ends, leaves later edits that notify once at Post
// and check the names again.
class VariablesEditingBracketTest : public ::testing::Test {
 protected:
  VariablesEditingBracketTest() {
    AdviseMethod(fVars->OnChange().get(),
                 MakeNotifyMethod<&VariablesEditingBracketTest::Change>(this), fCookie);
  }
  ~VariablesEditingBracketTest() override { UnadviseCookie(fCookie, true); }

  void Change() { ++fChanges; }
  // Adds a variable of the name (inside the editing bracket, where names may collide).
  TQZVariable* Add(std::string_view name) {
    TQZVariable* v = fVars->Items()->AddVariable();
    v->SetName(name);
    return v;
  }

  Owned<TQZVariables> fVars = NewOwned<TQZVariables>();
  Ref<IQZDelegateConnectionCookie> fCookie;
  int fChanges = 0;
};

constexpr const char* kSameNames = "\"A\" and \"A\" items have the same \"A\" names";

TEST_F(VariablesEditingBracketTest, EditingClosedWithoutPostNotifiesAndChecksAgain) {
  struct Case {
    const char* Name;
    void (*Leave)(TQZVariables&);  // how the first editing ends
  } cases[] = {
      {"close", [](TQZVariables& v) { v.Close(true); }},
      {"close silently", [](TQZVariables& v) { v.Close(false); }},
      {"post", [](TQZVariables& v) { v.Post(); }},
  };
  for (const Case& c : cases) {
    fVars->Edit();
    if (fVars->Items()->get_Count() == 0) Add("A");
    c.Leave(*fVars);
    EXPECT_NE(fVars->State(), vsEdit) << c.Name;
    fVars->Edit();
    const int before = fChanges;
    fVars->Items()->FindVariable("A")->SetAsString(c.Name);
    EXPECT_EQ(fChanges, before) << c.Name << ": changes wait for Post";
    fVars->Post();
    EXPECT_EQ(fChanges, before + 1) << c.Name;
    // The name check of the next bracket runs again.
    fVars->Edit();
    TQZVariable* twin = Add("A");
    EXPECT_EQ(ErrorOf([&] { fVars->Post(); }), kSameNames) << c.Name;
    twin->SetName("B");
    fVars->Post();
    fVars->Edit();
    fVars->Items()->DeleteItem(static_cast<IUnknown*>(static_cast<IQZEditableVariable*>(twin)));
    fVars->Post();
  }
}

// A Post refused for two variables of one name keeps the set in vsEdit with its bracket open:
// a second Post is refused too, and one after mending the names goes through.
TEST_F(VariablesEditingBracketTest, APostRefusedForSameNamesKeepsRefusing) {
  fVars->Edit();
  Add("A");
  TQZVariable* twin = Add("A");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ErrorOf([&] { fVars->Post(); }), kSameNames) << attempt;
    EXPECT_EQ(fVars->State(), vsEdit) << attempt;
  }
  // The set is still writable and its changes still wait for the bracket's end.
  const int before = fChanges;
  twin->SetName("B");
  EXPECT_EQ(fChanges, before);
  EXPECT_EQ(ErrorOf([&] { fVars->Post(); }), kNoError);
  EXPECT_EQ(fVars->State(), vsConfigured);
  EXPECT_EQ(fChanges, before + 1);
  EXPECT_NE(fVars->Items()->FindVariable("B"), nullptr);
}

// Closing an editing that holds two variables of one name is refused like Post: the set stays
// in vsEdit until the names are mended.
TEST_F(VariablesEditingBracketTest, CloseOfAnEditingWithSameNamesIsRefused) {
  fVars->Edit();
  Add("A");
  TQZVariable* twin = Add("A");
  EXPECT_EQ(ErrorOf([&] { fVars->Close(true); }), kSameNames);
  EXPECT_EQ(fVars->State(), vsEdit);
  EXPECT_EQ(ErrorOf([&] { fVars->Post(); }), kSameNames);
  twin->SetName("B");
  fVars->Close(true);
  EXPECT_EQ(fVars->State(), vsConfigured);
}

TEST(VariablesHooks, CancelledOpenClosesAfterItsHook) {
  Owned<TRecordingVariables> vars = NewOwned<TRecordingVariables>();
  vars->Open();
  vars->Log.clear();
  vars->FinishOpen(true);
  // Opening is not a state Close starts from: the hook runs, the state is recomputed.
  EXPECT_EQ(vars->Log, std::vector<std::string>{"DoFinishOpen(cancel)"});
  EXPECT_EQ(vars->State(), vsConfigured);
}

TEST(VariablesHooks, DisposingClosesWithoutNotice) {
  Owned<TRecordingVariables> vars = NewOwned<TRecordingVariables>();
  vars->Open();
  vars->FinishOpen(false);
  TStateNotices notices(vars.get());
  vars.reset();
  EXPECT_EQ(notices.Count, 0);
}

// A bare set whose list is held aside: configured only while the list holds a variable.
class TBareVariables : public TQZCustomVariables {
  QZ_CLASS(TBareVariables, TQZCustomVariables)

 public:
  using TQZCustomVariables::SetStateSilently;
  using TQZCustomVariables::TQZCustomVariables;

  Owned<TQZVariableItems> List = NewOwned<TQZVariableItems>();

  int32_t get_Count() override { return List->get_Count(); }
  Ref<IQZVariable> VariableItemAt(int32_t index) override { return List->VariableItemAt(index); }
  Variant Values(int32_t index) override { return List->VariableAt(index)->get_AsVariant(); }
  Ref<IQZVariableItems> get_Elements() override {
    return Ref<IQZVariableItems>(static_cast<IQZEditableVariableItems*>(List.get()));
  }
};

TEST(VariablesStates, ConfigurableStateFollowsTheElements) {
  Owned<TBareVariables> bare = NewOwned<TBareVariables>();
  EXPECT_EQ(bare->State(), vsInactive);
  EXPECT_EQ(bare->GetConfigurableState(), vsInactive);
  bare->List->AddVariable();
  EXPECT_EQ(bare->GetConfigurableState(), vsConfigured);
  bare->UpdateState(false);
  EXPECT_EQ(bare->State(), vsConfigured);

  // A plain set is configured from the start, with no variable at all.
  Owned<TQZVariables> vars = NewOwned<TQZVariables>();
  EXPECT_EQ(vars->State(), vsConfigured);
  EXPECT_EQ(vars->Count(), 0);
}

TEST(VariablesStates, ActiveDependsOnTheStateAndOnWhetherTheClassIsEditable) {
  Owned<TBareVariables> bare = NewOwned<TBareVariables>();
  Owned<TRecordingVariables> editable = NewOwned<TRecordingVariables>();
  struct Case {
    TQZVariablesState State;
    bool Bare, Editable;
  } cases[] = {
      {vsInactive, false, false}, {vsConfigured, false, false}, {vsPartlyConfigured, false, false},
      {vsActive, true, true},     {vsEdit, false, true},        {vsOpening, true, true},
      {vsClosing, false, false},
  };
  for (const Case& c : cases) {
    bare->SetStateSilently(c.State);
    EXPECT_EQ(bare->get_Active(), c.Bare) << int(c.State);
    EXPECT_EQ(static_cast<IQZVariables*>(bare.get())->get_State(), c.State);
  }
  EXPECT_FALSE(bare->IsEditable());
  EXPECT_TRUE(editable->IsEditable());
  editable->Edit();
  EXPECT_TRUE(editable->get_Active());
  editable->Post();
  EXPECT_FALSE(editable->get_Active());
  editable->Open();
  EXPECT_TRUE(editable->get_Active());
  editable->FinishOpen(false);
  EXPECT_TRUE(editable->get_Active());
}

// A derived set with its own list and variable classes.
class TTaggedVariable : public TQZVariable {
  QZ_CLASS(TTaggedVariable, TQZVariable)

 public:
  using TQZVariable::TQZVariable;
  std::string Tag = "tagged";
};

class TTaggedItems : public TQZVariableItems {
  QZ_CLASS(TTaggedItems, TQZVariableItems)

 public:
  explicit TTaggedItems(TQZObject* owner) : TQZVariableItems(owner) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TTaggedVariable>(); }
};

class TTaggedVariables : public TQZVariables {
  QZ_CLASS(TTaggedVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;
  TQZVariableItemsClass ItemsClass() const override { return VariableItemsClassOf<TTaggedItems>(); }
};

TEST(VariablesItemsClass, ADerivedSetBuildsItsOwnListAndVariables) {
  Owned<TTaggedVariables> vars = NewOwned<TTaggedVariables>();
  ASSERT_NE(dynamic_cast<TTaggedItems*>(vars->Items()), nullptr);
  EXPECT_EQ(vars->Items()->Variables(), vars.get());
  vars->Edit();
  auto* v = dynamic_cast<TTaggedVariable*>(vars->Items()->AddVariable());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Tag, "tagged");
  // The variable belongs to the set: outside editing it is not writable.
  vars->Post();
  EXPECT_EQ(ErrorOf([&] { v->SetAsInteger(1); }), "Variables not editable");
}

// The vendor of a variables port: records the lists it verified.
class TVariablesVendor : public TQZImplements<TQZInterfacedObject, IQZVariablesVendor> {
  QZ_CLASS(TVariablesVendor, TQZInterfacedObject)

 public:
  std::vector<IQZVariableItems*> Verified;
  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return nullptr; }
  TQZUsageTypes get_ValidUsageTypes() override { return TQZUsageTypes{utActive}; }
  void GetVariableConstraints(TQZUsageType, TQZDataTypes& dataTypes) override {
    dataTypes = TQZDataTypes{dtString};
  }
  void Verify(IQZVariableItems* items) override { Verified.push_back(items); }
};

class TInfosOnlyVendor : public TQZImplements<TQZInterfacedObject, IQZVariableInfosVendor> {
  QZ_CLASS(TInfosOnlyVendor, TQZInterfacedObject)

 public:
  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return nullptr; }
};

TEST(VariablesVendor, SetVendorTakesOnlyAVariablesVendor) {
  Owned<TRecordingVariables> vars = NewOwned<TRecordingVariables>();
  Ref<TVariablesVendor> vendor = Make<TVariablesVendor>();
  TQZVariableItems* items = vars->Items();
  items->SetVendor(static_cast<IUnknown*>(static_cast<IQZVariablesVendor*>(vendor.get())));
  Ref<IQZVariableItems> elements = Intf(vars.get())->get_Elements();
  EXPECT_EQ(elements->GetVariablesVendor().get(), static_cast<IQZVariablesVendor*>(vendor.get()));
  EXPECT_EQ(items->Vendor(), static_cast<IQZVariableInfosVendor*>(vendor.get()));

  vars->Verify(nullptr, nullptr, true);
  EXPECT_EQ(vars->Log, std::vector<std::string>{"DoVerify(deep)"});
  ASSERT_EQ(vendor->Verified.size(), 1u);
  EXPECT_EQ(vendor->Verified[0], elements.get());

  // An object without the variables vendor interface clears the vendor.
  Ref<TInfosOnlyVendor> other = Make<TInfosOnlyVendor>();
  items->SetVendor(static_cast<IUnknown*>(static_cast<IQZVariableInfosVendor*>(other.get())));
  EXPECT_EQ(items->Vendor(), nullptr);
  EXPECT_EQ(elements->GetVariablesVendor(), nullptr);
  vars->Verify(nullptr, nullptr, false);
  EXPECT_EQ(vendor->Verified.size(), 1u);

  // A variable-infos vendor set directly is no variables vendor.
  items->SetVendor(static_cast<IQZVariableInfosVendor*>(other.get()));
  EXPECT_EQ(elements->GetVariablesVendor(), nullptr);
}

// Reads and writes of a set through its interfaces only.
class VariablesInterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ref<IQZEditableVariables> editable =
        Ref<IQZEditableVariables>(static_cast<IQZEditableVariables*>(vars_.get()));
    vars_->Edit();
    Ref<IQZEditableVariableItems> items = editable->GetEditableElements();
    struct Init {
      const char* Name;
      TQZDataType Type;
      Variant Value;
    } inits[] = {
        {"Flag", dtBoolean, Variant(true)}, {"Count", dtInteger, Variant(int64_t{42})},
        {"Ratio", dtFloat, Variant(2.5)},   {"Text", dtString, Variant(std::string("abc"))},
        {"Empty", dtInteger, Variant()},
    };
    for (const Init& i : inits) {
      Ref<IQZEditableVariable> v = items->AddEditableVariable();
      v->set_Name(i.Name);
      v->set_DataType(i.Type);
      v->GetEditableValue()->set_AsVariant(i.Value);
    }
    vars_->Post();
  }

  Ref<IQZValue> ValueOf(std::string_view name) {
    Ref<IQZVariables> vars = Intf(vars_.get());
    Ref<IQZVariable> variable = vars->get_Elements()->VariableItemByName(name);
    return variable->get_Value();
  }

  Owned<TQZVariables> vars_ = NewOwned<TQZVariables>();
};

TEST_F(VariablesInterfacesTest, ReadsThroughTheValueInterface) {
  Ref<IQZVariables> vars = Intf(vars_.get());
  EXPECT_EQ(vars->get_Count(), 5);
  // The set and its variables answer their interfaces by query.
  EXPECT_NE(vars.As<IQZEditableVariables>(), nullptr);
  EXPECT_EQ(vars.As<IQZEditableVariables>().As<IUnknown>(), vars.As<IUnknown>());
  Ref<IQZVariable> count = vars->VariableItemAt(1);
  for (const TGUID* iid : {&IQZValue::IID, &IQZEditableValue::IID, &IQZValueWriter::IID,
                           &IQZEditableVariable::IID, &IQZVariableInfo::IID}) {
    void* p = nullptr;
    EXPECT_EQ(count->QueryInterface(*iid, &p), S_OK);
    if (p) static_cast<IUnknown*>(p)->Release();
  }
  EXPECT_EQ(count->GetVariableItems(), vars->get_Elements());
  EXPECT_EQ(ErrorOf([&] { ValueOf("Count")->get_AsInteger(); }), "Variables not active");
  EXPECT_EQ(ErrorOf([&] { vars->Values(1); }), "Variables not active");
  vars_->Open();
  vars_->FinishOpen(false);
  ASSERT_TRUE(vars->get_Active());

  EXPECT_TRUE(ValueOf("Flag")->get_AsBoolean());
  EXPECT_EQ(ValueOf("Count")->get_AsInteger(), 42);
  EXPECT_EQ(ValueOf("Count")->get_DataType(), dtInteger);
  EXPECT_DOUBLE_EQ(ValueOf("Ratio")->get_AsFloat(), 2.5);
  EXPECT_EQ(ValueOf("Text")->get_AsString(), "abc");
  EXPECT_EQ(vars->Values(1), Variant(int64_t{42}));
  EXPECT_EQ(vars->VariableItemAt(3)->get_Value()->get_AsString(), "abc");

  Ref<IQZValue> empty = ValueOf("Empty");
  EXPECT_TRUE(empty->get_IsNull());
  double f = 0;
  EXPECT_FALSE(empty->GetValueAsFloat(f));
  EXPECT_TRUE(std::isnan(f));
  EXPECT_EQ(empty->get_AsInteger(), 0);
  EXPECT_EQ(empty->get_AsString(), "");
  EXPECT_EQ(vars->Substitute("n=%Count%, t=%Text%%Empty%."), "n=42, t=abc.");
  EXPECT_EQ(vars->Substitute("no marks"), "no marks");
}

TEST_F(VariablesInterfacesTest, WritesThroughTheInterfacesNeedTheEditingState) {
  Ref<IQZEditableVariables> vars(static_cast<IQZEditableVariables*>(vars_.get()));
  Ref<IQZEditableVariable> count = vars->EditableVariableAt(1);
  Ref<IQZEditableValue> value = count->GetEditableValue();
  Ref<IQZValueWriter> writer = value.As<IQZValueWriter>();
  ASSERT_NE(writer, nullptr);
  Ref<IQZEditableVariableItems> items = vars->GetEditableElements();
  struct Write {
    const char* Name;
    void (*Run)(IQZEditableValue*, IQZValueWriter*, IQZEditableVariableItems*);
  } writes[] = {
      {"set_AsInteger", [](IQZEditableValue* v, IQZValueWriter*,
                           IQZEditableVariableItems*) { v->set_AsInteger(7); }},
      {"writer", [](IQZEditableValue*, IQZValueWriter* w,
                    IQZEditableVariableItems*) { w->set_AsString("8"); }},
      {"Clear",
       [](IQZEditableValue* v, IQZValueWriter*, IQZEditableVariableItems*) { v->Clear(); }},
      {"set_DataType", [](IQZEditableValue* v, IQZValueWriter*,
                          IQZEditableVariableItems*) { v->set_DataType(dtFloat); }},
      {"add", [](IQZEditableValue*, IQZValueWriter*,
                 IQZEditableVariableItems* i) { i->AddEditableVariable(); }},
      {"add default", [](IQZEditableValue*, IQZValueWriter*,
                         IQZEditableVariableItems* i) { i->AddDefaultVariable(); }},
      {"delete",
       [](IQZEditableValue*, IQZValueWriter*, IQZEditableVariableItems* i) { i->Delete(0); }},
      {"delete item",
       [](IQZEditableValue*, IQZValueWriter*, IQZEditableVariableItems* i) {
         i->DeleteEditableVariable(i->EditableVariableAt(0).get());
       }},
      {"delete item (collection)",
       [](IQZEditableValue*, IQZValueWriter*, IQZEditableVariableItems* i) {
         static_cast<TQZVariableItems*>(i)->DeleteItem(
             i->EditableVariableAt(0).As<IUnknown>().get());
       }},
  };
  for (const Write& w : writes) {
    EXPECT_EQ(ErrorOf([&] { w.Run(value.get(), writer.get(), items.get()); }),
              "Variables not editable")
        << w.Name;
  }
  EXPECT_EQ(items->get_Count(), 5);

  vars_->Edit();
  writer->set_AsString("8");
  EXPECT_EQ(value->get_AsInteger(), 8);
  EXPECT_EQ(writer->get_DataType(), dtInteger);
  Ref<IQZEditableVariable> added = items->AddDefaultVariable();
  EXPECT_EQ(added->get_DataType(), dtString);
  EXPECT_FALSE(added->GetEditableValue()->get_IsNull());
  items->DeleteEditableVariable(added.get());
  EXPECT_EQ(items->get_Count(), 5);
  EXPECT_EQ(items->FindEditableVariable("Nope"), nullptr);
  EXPECT_EQ(ErrorOf([&] { items->EditableVariableByName("Nope"); }),
            "Variable with \"Nope\" name not found");
  vars_->Post();
  EXPECT_EQ(vars_->State(), vsConfigured);
}

// Moving a variable from one set into another adds it to the one and takes it from the other:
// both sets must be editing. A refused move leaves the variable where it was.
TEST(VariablesItems, MovingAVariableBetweenSetsNeedsBothToBeEditing) {
  Owned<TQZVariables> from = NewOwned<TQZVariables>();
  Owned<TQZVariables> to = NewOwned<TQZVariables>();
  from->Edit();
  TQZVariable* v = from->Items()->AddVariable();
  v->SetName("A");
  from->Post();
  struct Case {
    const char* Name;
    bool FromEditing;
    bool ToEditing;
    bool Moves;
  } const cases[] = {
      {"neither editing", false, false, false},
      {"only the target editing", false, true, false},
      {"only the source editing", true, false, false},
      {"both editing", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.FromEditing) from->Edit();
    if (c.ToEditing) to->Edit();
    EXPECT_EQ(ErrorOf([&] { v->SetCollection(to->Items()); }),
              c.Moves ? kNoError : "Variables not editable");
    if (c.FromEditing) from->Post();
    if (c.ToEditing) to->Post();
    TQZVariables* expected = c.Moves ? to.get() : from.get();
    EXPECT_EQ(v->Collection(), expected->Items());
    EXPECT_EQ(expected->Items()->FindVariable("A"), v);
    EXPECT_EQ(from->Count() + to->Count(), 1);
  }
}

}  // namespace
}  // namespace qz
