#include "model/components/prop_binder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_builder.h"
#include "core/base/reference.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "data/variables/variables.h"
#include "model/testing/prop_binder_fixtures.h"

namespace qz {

namespace {

using testing::ErrorOf;
using testing::TBinderTestBinder;
using testing::TBinderTestComponentBinder;
using testing::TBinderTestItem;
using testing::TBinderTestMetadata;
using testing::TBinderTestRoot;

class PropBinderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { metadata_ = new TBinderTestMetadata(); }
  static void TearDownTestSuite() { delete std::exchange(metadata_, nullptr); }

  void SetUp() override {
    root_ = Make<TBinderTestRoot>(3);
    vars_->Edit();
    AddVariable("IntVar", dtInteger, Variant(int64_t{42}));
    AddVariable("FloatVar", dtFloat, Variant(2.5));
    AddVariable("StrVar", dtString, Variant(std::string("x")));
    AddVariable("VarVar", dtVariant, Variant(int64_t{7}));
    vars_->Post();
    vars_->Open();
    vars_->FinishOpen(false);
    binder_ = Make<TBinderTestBinder>();
    binder_->Variables =
        Ref<IQZVariableItems>(static_cast<IQZEditableVariableItems*>(vars_->Items()));
    binder_->SetRootElement(RootUnknown());
  }

  void AddVariable(std::string_view name, TQZDataType type, const Variant& value) {
    TQZVariable* v = vars_->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    v->SetValue(value);
  }
  Ref<IQZVariable> Var(std::string_view name) { return binder_->Variables->FindVariableItem(name); }
  IUnknown* RootUnknown() { return root_->Unknown(); }
  // Binds the variable to the property at path (below the root) inside a bracket.
  void BindVar(std::string_view path, std::string_view variable) {
    binder_->BeginUpdate();
    Ref<IQZPropBind> bind = binder_->FindBind(RootUnknown(), path);
    ASSERT_TRUE(bind) << path;
    bind->set_Variable(Var(variable).get());
    binder_->EndUpdate(true);
  }
  std::vector<std::string> SaverPaths() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < binder_->Savers()->GetCount(); ++i)
      out.push_back(binder_->Savers()->Saver(i)->GetPropertyPath() + "=" +
                    binder_->Savers()->Saver(i)->GetVariableName());
    return out;
  }

  static inline TBinderTestMetadata* metadata_ = nullptr;
  Ref<TBinderTestRoot> root_;
  Owned<TQZVariables> vars_ = NewOwned<TQZVariables>();
  Ref<TBinderTestBinder> binder_;
};

TEST_F(PropBinderTest, TreeMirrorsBindableProperties) {
  binder_->BeginUpdate();
  Ref<IQZPropBindTree> tree = binder_->get_PropBindTree();
  Ref<IQZPropBind> root = tree->GetPropRootBind();
  EXPECT_EQ(root->get_Name(), "Root");
  EXPECT_EQ(root->get_BindPath(), "Root.");
  std::vector<std::string> names;
  Ref<IQZPropBinds> subs = root->GetPropBinds();
  for (int32_t i = 0; i < subs->get_Count(); ++i) names.push_back(subs->PropBindAt(i)->get_Name());
  // The empty object is pruned, the read-only Count has no bind, the cycle is a linked leaf;
  // the empty named list keeps its (empty) array bind.
  EXPECT_EQ(names, (std::vector<std::string>{"Settings", "Self", "Limit", "Items", "Named"}));
  EXPECT_TRUE(binder_->FindBind(RootUnknown(), "Self")->get_SubBinds()->get_Count() == 0);

  Ref<IQZPropBind> threshold = binder_->FindBind(RootUnknown(), "Settings.Threshold");
  ASSERT_TRUE(threshold);
  EXPECT_EQ(threshold->get_BindPath(), "Threshold.Settings.Root.");
  EXPECT_EQ(threshold->get_DisplayName(), "Порог");
  // Only published (and published-less) properties get binds.
  EXPECT_FALSE(binder_->FindBind(RootUnknown(), "Settings.Hidden"));
  EXPECT_FALSE(binder_->FindBind(RootUnknown(), "Settings.Title"));

  Ref<IQZPropBind> third = binder_->FindBind(RootUnknown(), "Items.[2]");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->get_BindPath(), "[2].Items.Root.");
  EXPECT_EQ(third->get_ArrayIndex(), 2);
  EXPECT_EQ(third->get_DisplayName(), "Элементы[2]");
  Ref<IQZPropBind> caption = binder_->FindBind(RootUnknown(), "Items.[2].Caption");
  ASSERT_TRUE(caption);
  EXPECT_EQ(caption->get_BindPath(), "Caption.[2].Items.Root.");
  // An element's object is found directly as well.
  IUnknown* item2 = static_cast<IQZBinderTestItem*>(root_->Items[2].get());
  EXPECT_EQ(binder_->FindBind(item2, "Caption").get(), caption.get());
  EXPECT_FALSE(binder_->FindBind(RootUnknown(), "Items.[3]"));

  EXPECT_FALSE(root->IsVisible({}));
  EXPECT_TRUE(threshold->IsPublished());
  Ref<IQZPropBinds> elements = binder_->FindBind(RootUnknown(), "Items")->GetPropBinds();
  EXPECT_EQ(ErrorOf([&] { elements->PropBindAt(3); }),
            ErrorOf([&] { CreateIndexError(nullptr, "Items", 3, 0, 2)->Raise(); }));
  binder_->EndUpdate(false);
  // Outside a bracket the tree is empty again.
  EXPECT_FALSE(binder_->Prepared());
  EXPECT_EQ(tree->GetPropRootBind()->GetPropBinds()->get_Count(), 0);
}

TEST_F(PropBinderTest, BindingsAreWrittenBackAndApplied) {
  EXPECT_TRUE(binder_->get_Empty());
  binder_->Bind();  // nothing to do
  BindVar("Settings.Threshold", "IntVar");
  BindVar("Items.[2].Weight", "FloatVar");
  EXPECT_EQ(SaverPaths(), (std::vector<std::string>{"Threshold.Settings.Root.=IntVar",
                                                    "Weight.[2].Items.Root.=FloatVar"}));
  EXPECT_FALSE(binder_->get_Empty());
  EXPECT_FALSE(binder_->Prepared());
  binder_->Bind();
  EXPECT_EQ(root_->Settings->Threshold, 42);
  EXPECT_EQ(root_->Items[2]->Weight, 2.5);
  EXPECT_FALSE(binder_->Prepared());
  EXPECT_EQ(binder_->UpdateCount(), 0);
}

TEST_F(PropBinderTest, TypeCompatibility) {
  struct Case {
    TQZDataType property, variable;
    bool inBind, restored;
  };
  const Case cases[] = {
      {dtInteger, dtInteger, true, true}, {dtFloat, dtInteger, true, true},
      {dtInteger, dtFloat, false, false}, {dtVariant, dtString, true, true},
      {dtString, dtVariant, true, false}, {dtVariant, dtNone, false, false},
      {dtNone, dtVariant, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PropBindTypesCompatible(c.property, c.variable, true), c.inBind)
        << c.property << " " << c.variable;
    EXPECT_EQ(PropBindTypesCompatible(c.property, c.variable, false), c.restored)
        << c.property << " " << c.variable;
  }
  EXPECT_EQ(PropDataKindToDataType(ipdkEnum), dtInteger);
  EXPECT_EQ(PropDataKindToDataType(ipdkChar), dtString);
  EXPECT_EQ(PropDataKindToDataType(ipdkInterface), dtNone);
}

TEST_F(PropBinderTest, IntegerPropertyRefusesFloatVariable) {
  BindVar("Settings.Threshold", "FloatVar");
  ASSERT_FALSE(binder_->get_Empty());
  EXPECT_EQ(ErrorOf([&] { binder_->Bind(); }), "Property and variable types are not compatible");
  EXPECT_EQ(root_->Settings->Threshold, 0);
  EXPECT_EQ(binder_->UpdateCount(), 0);
  EXPECT_FALSE(binder_->Prepared());
}

TEST_F(PropBinderTest, FloatAndVariantPropertiesAcceptOtherTypes) {
  BindVar("Settings.Ratio", "IntVar");
  BindVar("Settings.Any", "StrVar");
  BindVar("Limit", "VarVar");
  binder_->Bind();
  EXPECT_EQ(root_->Settings->Ratio, 42.0);
  EXPECT_EQ(root_->Settings->Any.RawString(), "x");
  EXPECT_EQ(root_->Limit, 7);
  // Restoring does not re-attach a variant variable to a typed property: the binding is
  // dropped at the next write-back.
  binder_->BeginUpdate();
  EXPECT_FALSE(binder_->FindBind(RootUnknown(), "Limit")->get_Tuned());
  EXPECT_TRUE(binder_->FindBind(RootUnknown(), "Settings.Ratio")->get_Tuned());
  binder_->EndUpdate(false);
  EXPECT_EQ(SaverPaths(),
            (std::vector<std::string>{"Ratio.Settings.Root.=IntVar", "Any.Settings.Root.=StrVar"}));
}

TEST_F(PropBinderTest, SaverWithoutBindOrVariableIsDropped) {
  binder_->Savers()->AddSaver("x", "Missing", "Threshold.Settings.Root.");
  binder_->Savers()->AddSaver("y", "IntVar", "Gone.Root.");
  binder_->Savers()->AddSaver("z", "IntVar", "Limit.Root.");
  binder_->Bind();
  EXPECT_EQ(root_->Limit, 42);
  EXPECT_EQ(SaverPaths(), (std::vector<std::string>{"Limit.Root.=IntVar"}));
}

TEST_F(PropBinderTest, DeletingAnElementShiftsTheLaterOnes) {
  BindVar("Items.[2].Caption", "StrVar");
  binder_->BeginUpdate();
  ASSERT_TRUE(binder_->FindBind(RootUnknown(), "Items.[2].Caption")->get_Tuned());
  root_->Items.erase(root_->Items.begin() + 1);
  binder_->SynchronizeDelete(RootUnknown(), 1);
  Ref<IQZPropBind> items = binder_->FindBind(RootUnknown(), "Items");
  ASSERT_TRUE(items);
  Ref<IQZPropBinds> elements = items->GetPropBinds();
  ASSERT_EQ(elements->get_Count(), 2);
  EXPECT_EQ(elements->PropBindAt(0)->get_Name(), "[0]");
  EXPECT_EQ(elements->PropBindAt(1)->get_Name(), "[1]");
  Ref<IQZPropBind> moved = binder_->FindBind(RootUnknown(), "Items.[1].Caption");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->get_Tuned());
  EXPECT_EQ(moved->get_BindPath(), "Caption.[1].Items.Root.");
  EXPECT_FALSE(binder_->FindBind(RootUnknown(), "Items.[0].Caption")->get_Tuned());
  binder_->EndUpdate(true);
  EXPECT_EQ(SaverPaths(), (std::vector<std::string>{"Caption.[1].Items.Root.=StrVar"}));
  binder_->Bind();
  EXPECT_EQ(root_->Items[1]->Caption, "x");
}

TEST_F(PropBinderTest, SynchronizeFollowsAddedElements) {
  binder_->BeginUpdate();
  binder_->PrepareBindTree();
  root_->Items.push_back(Make<TBinderTestItem>("d"));
  binder_->Synchronize(RootUnknown());
  EXPECT_TRUE(binder_->FindBind(RootUnknown(), "Items.[3].Caption"));
  root_->Items.clear();
  binder_->Synchronize(RootUnknown());
  EXPECT_FALSE(binder_->FindBind(RootUnknown(), "Items"));
  Ref<TBinderTestItem> stranger = Make<TBinderTestItem>("s");
  EXPECT_EQ(ErrorOf([&] { binder_->Synchronize(static_cast<IQZBinderTestItem*>(stranger.get())); }),
            "Failed to find property mapping for interface");
  binder_->EndUpdate(false);
}

TEST_F(PropBinderTest, UpdateBracketsNotifyOnceAtTheOutermostEnd) {
  int notices = 0;
  struct TCounter {
    int* n;
    void Notice() { ++*n; }
  } counter{&notices};
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(binder_->get_OnChange().get(), MakeNotifyMethod<&TCounter::Notice>(&counter),
               cookie);
  // Outside a bracket a change is written back and announced at once.
  binder_->FindBind(RootUnknown(), "Limit");  // builds, then drops the editors
  binder_->BeginUpdate();
  for (int i = 0; i < 33; ++i) binder_->BeginUpdate();
  binder_->FindBind(RootUnknown(), "Limit")->set_Variable(Var("IntVar").get());
  for (int i = 0; i < 33; ++i) binder_->EndUpdate(true);
  EXPECT_EQ(notices, 0);
  binder_->EndUpdate(true);
  EXPECT_EQ(notices, 1);
  // An inner end without a change mark suppresses the notice.
  binder_->BeginUpdate();
  binder_->BeginUpdate();
  binder_->FindBind(RootUnknown(), "Limit")->set_Variable(nullptr);
  binder_->EndUpdate(false);
  binder_->EndUpdate(true);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(binder_->get_Empty());
  // The same bracket through IQZUpdatable and its cookie.
  Ref<IQZUpdateCookie> update;
  static_cast<IQZUpdatable*>(binder_.get())->BeginUpdate(update);
  ASSERT_TRUE(update);
  binder_->FindBind(RootUnknown(), "Limit")->set_Variable(Var("IntVar").get());
  EXPECT_TRUE(binder_->Prepared());
  static_cast<IQZUpdatable*>(binder_.get())->EndUpdate(update, true);
  EXPECT_FALSE(update);
  EXPECT_FALSE(binder_->Prepared());
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(SaverPaths(), (std::vector<std::string>{"Limit.Root.=IntVar"}));
  UnadviseCookie(cookie, true);
}

TEST_F(PropBinderTest, MissingRootIsReported) {
  binder_->SetRootElement(nullptr);
  EXPECT_EQ(ErrorOf([&] { binder_->PrepareBindTree(); }),
            "Root element interface not set or removed");
}

TEST_F(PropBinderTest, StoredFormRoundTrips) {
  BindVar("Settings.Threshold", "IntVar");
  Ref<IQZConfigSchemeType> type = TQZCommonPropBinder::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("PropBinder", type.get()).get());
  config->WriteObjectEx("PropBinder", static_cast<IQZConfigPersistEx*>(binder_.get()));
  Ref<TBinderTestBinder> other = Make<TBinderTestBinder>();
  other->Variables = binder_->Variables;
  other->SetRootElement(RootUnknown());
  config->ReadObject("PropBinder", static_cast<IQZConfigPersist*>(other.get()));
  ASSERT_EQ(other->Savers()->GetCount(), 1);
  EXPECT_EQ(other->Savers()->Saver(0)->GetPropertyPath(), "Threshold.Settings.Root.");
  EXPECT_EQ(other->Savers()->Saver(0)->GetVariableName(), "IntVar");
  EXPECT_EQ(other->Savers()->Saver(0)->Name(), "Threshold.Settings.Root.");
  other->Bind();
  EXPECT_EQ(root_->Settings->Threshold, 42);
}

// The component binder writes its bindings back when the component announces a change, but
// not for the changes its own Bind makes (the tree it walks stays intact).
TEST_F(PropBinderTest, ComponentBinderFollowsComponentChanges) {
  Ref<TBinderTestComponentBinder> binder = Make<TBinderTestComponentBinder>();
  binder->Variables = binder_->Variables;
  binder->SetRootElement(root_->Unknown());
  EXPECT_FALSE(binder->GetVariables() == nullptr);
  binder->BeginUpdate();
  binder->FindBind(root_->Unknown(), "Limit")->set_Variable(Var("IntVar").get());
  binder->FindBind(root_->Unknown(), "Items.[2].Weight")->set_Variable(Var("FloatVar").get());
  ASSERT_TRUE(binder->Prepared());
  root_->set_Limit(1);  // a change of the component: written back, the tree is gone
  EXPECT_FALSE(binder->Prepared());
  EXPECT_EQ(binder->Savers()->GetCount(), 2);
  binder->EndUpdate(true);
  binder->Bind();
  EXPECT_EQ(root_->Limit, 42);
  EXPECT_EQ(root_->Items[2]->Weight, 2.5);  // bound after Limit announced its change
  // Without a root the subscription is dropped.
  binder->SetRootElement(nullptr);
  root_->set_Limit(2);
  EXPECT_EQ(binder->Savers()->GetCount(), 0);
}

// Building the tree again keeps what the built one held; a tree asked for outside a bracket
// comes back empty; binds held beyond their tree answer nothing of it.
TEST_F(PropBinderTest, RebuildingKeepsUnsavedBindings) {
  binder_->PrepareBindTree();  // no bracket of its own: the tree stays
  ASSERT_TRUE(binder_->Prepared());
  binder_->BeginUpdate();
  binder_->FindBind(RootUnknown(), "Limit")->set_Variable(Var("IntVar").get());
  binder_->PrepareBindTree();
  EXPECT_TRUE(binder_->FindBind(RootUnknown(), "Limit")->get_Tuned());
  binder_->EndUpdate(true);
  EXPECT_EQ(SaverPaths(), (std::vector<std::string>{"Limit.Root.=IntVar"}));

  Ref<IQZPropBindTree> tree = binder_->get_PropBindTree();
  EXPECT_FALSE(binder_->Prepared());
  EXPECT_EQ(tree->GetPropRootBind()->GetPropBinds()->get_Count(), 0);

  binder_->BeginUpdate();
  Ref<IQZPropBind> held = binder_->FindBind(RootUnknown(), "Settings.Threshold");
  binder_->EndUpdate(false);
  EXPECT_FALSE(held->get_ParentBind());
  EXPECT_EQ(ErrorOf([&] { held->get_InterfaceEditor(); }), "Failed to find interface editor");
  held->set_Variable(Var("IntVar").get());  // tells no binder
  EXPECT_EQ(SaverPaths(), (std::vector<std::string>{"Limit.Root.=IntVar"}));
}

// Binds taken from the tree stay the tree's for the whole bracket: a later lookup in the same
// bracket finds the tree as it was, so a variable set on a held bind is saved.
TEST_F(PropBinderTest, TreeBindsSurviveLookupsInTheSameBracket) {
  binder_->BeginUpdate();
  Ref<IQZPropBinds> top = binder_->get_PropBindTree()->GetPropRootBind()->GetPropBinds();
  Ref<IQZPropBind> limit;
  for (int32_t i = 0; i < top->get_Count() && !limit; ++i)
    if (top->PropBindAt(i)->get_Name() == "Limit") limit = top->PropBindAt(i);
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->get_BindPath(), "Limit.Root.");
  ASSERT_TRUE(binder_->FindBind(RootUnknown(), "Settings"));
  EXPECT_TRUE(limit->get_ParentBind());
  EXPECT_EQ(binder_->FindBind(RootUnknown(), "Limit").get(), limit.get());
  limit->set_Variable(Var("IntVar").get());
  binder_->EndUpdate(true);
  EXPECT_EQ(SaverPaths(), (std::vector<std::string>{"Limit.Root.=IntVar"}));
}

// An element of a named-items collection is stored by its name: its binding follows it when
// the elements are reordered.
TEST_F(PropBinderTest, NamedElementsKeepTheirBindingsWhenReordered) {
  for (const char* name : {"A", "B", "C"}) root_->Named->Add(name);
  BindVar("Named.Items.[2].Weight", "FloatVar");
  ASSERT_EQ(binder_->Savers()->GetCount(), 1);
  EXPECT_EQ(binder_->Savers()->Saver(0)->Name(), "Weight.[2].Items.Named.Root.");
  EXPECT_EQ(binder_->Savers()->Saver(0)->GetPropertyPath(), "Weight.[C].Items.Named.Root.");
  root_->Named->Item(2)->SetIndex(0);  // C, A, B
  binder_->Bind();
  EXPECT_EQ(root_->Named->Item(0)->Weight, 2.5);
  EXPECT_EQ(root_->Named->Item(2)->Weight, 0);
  EXPECT_EQ(SaverPaths(), (std::vector<std::string>{"Weight.[C].Items.Named.Root.=FloatVar"}));
}

// A component announces its changes on the thread that runs it (a port's state, a tune of its
// ports) while the session's thread looks its settings up through the binder inside a bracket
// of its own, as the inspector does, and a run applies the bindings on a third thread. Every
// lookup finds its bind and the editor of the object it leads to, the bindings made before stay
// stored, and the bound values are written.
TEST_F(PropBinderTest, LookupsStayIntactWhileOtherThreadsChangeAndRunTheComponent) {
  Ref<TBinderTestComponentBinder> binder = Make<TBinderTestComponentBinder>();
  binder->Variables = binder_->Variables;
  binder->SetRootElement(root_->Unknown());
  binder->BeginUpdate();
  binder->FindBind(root_->Unknown(), "Limit")->set_Variable(Var("IntVar").get());
  binder->FindBind(root_->Unknown(), "Settings.Threshold")->set_Variable(Var("IntVar").get());
  binder->EndUpdate(true);
  auto* updatable = static_cast<IQZUpdatable*>(static_cast<TQZCommonPropBinder*>(binder.get()));
  IUnknown* settings = static_cast<IQZBinderTestSettings*>(root_->Settings.get());

  std::atomic<bool> done{false};
  // A tree read while the others change the component is whole or empty (dropped by a change).
  binder->BeginUpdate();
  const int32_t wholeTree =
      binder->get_PropBindTree()->GetPropRootBind()->GetPropBinds()->get_Count();
  binder->EndUpdate(false);
  ASSERT_GT(wholeTree, 0);
  std::atomic<int> missedBinds{0}, wrongEditors{0}, partTrees{0};
  std::thread changes([&] {
    while (!done.load()) {
      root_->OnChange->Notify();
      std::this_thread::yield();
    }
  });
  std::thread runs([&] {
    while (!done.load()) {
      binder->Bind();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 40; ++round) {
    Ref<IQZUpdateCookie> cookie;
    updatable->BeginUpdate(cookie);
    Ref<IQZInterfaceEditor> editor;
    Ref<IQZPropBind> bind = binder->FindBindEditor(root_->Unknown(), editor, "Settings");
    if (!bind) ++missedBinds;
    if (!editor || !SameInstance(editor->get_OperatingReference().get(), settings)) ++wrongEditors;
    Ref<IQZPropBind> limit = binder->FindBind(root_->Unknown(), "Limit");
    if (!limit || !limit->get_Tuned()) ++missedBinds;
    Ref<IQZPropBind> threshold = binder->FindBind(root_->Unknown(), "Settings.Threshold");
    if (!threshold || !threshold->get_Tuned()) ++missedBinds;
    const int32_t count =
        binder->get_PropBindTree()->GetPropRootBind()->GetPropBinds()->get_Count();
    if (count != 0 && count != wholeTree) ++partTrees;
    updatable->EndUpdate(cookie, true);
  }
  done = true;
  changes.join();
  runs.join();
  EXPECT_EQ(missedBinds.load(), 0);
  EXPECT_EQ(wrongEditors.load(), 0);
  EXPECT_EQ(partTrees.load(), 0);
  std::vector<std::string> saved;
  for (int32_t i = 0; i < binder->Savers()->GetCount(); ++i)
    saved.push_back(binder->Savers()->Saver(i)->GetPropertyPath() + "=" +
                    binder->Savers()->Saver(i)->GetVariableName());
  EXPECT_EQ(saved,
            (std::vector<std::string>{"Threshold.Settings.Root.=IntVar", "Limit.Root.=IntVar"}));
  EXPECT_EQ(root_->Limit, 42);
  EXPECT_EQ(root_->Settings->Threshold, 42);
}

// A change the component announces on another thread while this thread is inside the binder
// (building its tree, which reads the settings) does not wait for the binder, and it is not
// lost: the next use of the binder writes the bindings back and drops the tree, as a change
// announced on this thread does at once.
TEST_F(PropBinderTest, ChangeAnnouncedWhileTheBinderIsBusyIsTakenUpByItsNextUse) {
  Ref<TBinderTestComponentBinder> binder = Make<TBinderTestComponentBinder>();
  binder->Variables = binder_->Variables;
  binder->SetRootElement(root_->Unknown());
  binder->BeginUpdate();
  binder->FindBind(root_->Unknown(), "Limit")->set_Variable(Var("IntVar").get());
  bool announced = false;
  root_->OnSettingsRead = [&] {
    if (std::exchange(announced, true)) return;
    std::thread([&] { root_->OnChange->Notify(); }).join();
  };
  binder->PrepareBindTree();
  root_->OnSettingsRead = nullptr;
  ASSERT_TRUE(announced);
  EXPECT_TRUE(binder->Prepared());  // built whole
  EXPECT_TRUE(binder->Tree()->Root()->SubBinds()->FindByName("Limit")->HasVariable());
  EXPECT_FALSE(binder->get_Empty());
  EXPECT_FALSE(binder->Prepared());  // the late change: written back, the tree dropped
  EXPECT_EQ(binder->Savers()->GetCount(), 1);
  binder->EndUpdate(true);
  binder->Bind();
  EXPECT_EQ(root_->Limit, 42);
}

// The binder tells its subscribers of a change once it has let go of itself: a subscriber may
// wait for another thread that uses the binder.
TEST_F(PropBinderTest, ChangeSubscriberMayWaitForAnotherThreadUsingTheBinder) {
  struct TSubscriber {
    TBinderTestBinder* Binder;
    int Notices = 0;
    bool EmptyElsewhere = true;
    void Notice() {
      ++Notices;
      std::thread([this] { EmptyElsewhere = Binder->get_Empty(); }).join();
    }
  } subscriber{binder_.get()};
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(binder_->get_OnChange().get(), MakeNotifyMethod<&TSubscriber::Notice>(&subscriber),
               cookie);
  BindVar("Limit", "IntVar");
  EXPECT_EQ(subscriber.Notices, 1);
  EXPECT_FALSE(subscriber.EmptyElsewhere);
  // Outside a bracket, a variable set on a bind is announced at once too.
  binder_->FindBind(RootUnknown(), "Settings.Threshold")->set_Variable(Var("IntVar").get());
  EXPECT_EQ(subscriber.Notices, 2);
  EXPECT_EQ(SaverPaths(),
            (std::vector<std::string>{"Threshold.Settings.Root.=IntVar", "Limit.Root.=IntVar"}));
  UnadviseCookie(cookie, true);
}

}  // namespace
}  // namespace qz
