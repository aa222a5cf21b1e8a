/*
 * Tests TQZModelUnit together with the workflows, nodes, vendor items and vendor locators it
 * holds. The fixture puts a list of scripted vendors into an owner scope and hangs units below
 * that scope, so a unit reaches outer kinds by scope look-up, while its own and nested kinds have
 * to be added or registered by the test. Checks go by what can be observed from outside: locator
 * answers, callback counts, saved bytes and exception texts. The loading tests save one unit and
 * read the bytes into another. The logging subclasses write to one global pointer, which the load
 * order test sets just before its load and clears right after.
 */
#include "model/workflow/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/collection.h"
#include "config/load_config_context.h"
#include "core/events/connection_points.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_tracker.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/connection_workflow.h"
#include "model/workflow/model_views.h"
#include "model/workflow/package_index.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "storage/testing/zip_part.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

using testing::QueuedMessages;
using testing::TScriptedEngineVendor;

// Passed as the last field of the input port specs in SetUp; it is not registered as a kind in any
// of the fixture's vendor lists.
const TGUID kInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
const TGUID kSourceKind = Guid("{0D3F6C2E-8B1A-4F4D-9E57-2B6A1C9D0E31}");
const TGUID kPassKind = Guid("{5B0C7D52-4E61-4C0B-9D0E-6C2A9B7E3F11}");
const TGUID kJoinKind = Guid("{9A4E2B17-3C5D-4E6F-8A9B-0C1D2E3F4A52}");
// The texts of kRefusedKind, kPrivateKind and kPublicKind are repeated in expected exception
// messages below, so a changed value must be changed there as well.
const TGUID kRefusedKind = Guid("{C3D1E2F4-5A6B-4C7D-8E9F-0A1B2C3D4E53}");
const TGUID kPrivateKind = Guid("{11111111-2222-4333-8444-555555555501}");
const TGUID kProtectedKind = Guid("{11111111-2222-4333-8444-555555555502}");
const TGUID kPublicKind = Guid("{11111111-2222-4333-8444-555555555503}");
const TGUID kInnerKind = Guid("{11111111-2222-4333-8444-555555555504}");

// A module whose outer context offers kRefusedKind, which it does not accept.
class TPickyUnit : public TQZModelUnit {
  QZ_CLASS(TPickyUnit, TQZModelUnit)

 public:
  using TQZModelUnit::TQZModelUnit;
  // Compares by pointer, so one vendor object is refused whatever GUID it is asked for under.
  // While Refused is null, any real vendor is accepted.
  bool AcceptVendor(IQZModelComponentVendor* vendor) override { return vendor != Refused; }
  // Borrowed: the fixture's vendor lists keep the object alive. Set after construction, because
  // NewUnit passes no arguments.
  IQZModelComponentVendor* Refused = nullptr;
};

// Records when each part of a module loads.
std::vector<std::string>* gLoadLog = nullptr;

// Notes how many epPriority5 steps the current load context has waiting at the moment a part
// starts to load. Without a log it does nothing, so the logging classes work outside the order
// test too.
void LogLoad(const std::string& name) {
  if (!gLoadLog) return;
  Ref<IQZLoadConfigContext> current;
  TryGetContextValue(current);
  // A cast of null gives null, so a missing context and a context of another class both end in the
  // count 99, which no expected log line has.
  auto* context = dynamic_cast<TQZLoadConfigContext*>(current.get());
  gLoadLog->push_back(name + " (restore steps waiting: " +
                      std::to_string(context ? context->PendingCount(epPriority5) : 99) + ")");
}

class TLoggedFlow : public TQZModelWorkFlow {
  QZ_CLASS(TLoggedFlow, TQZModelWorkFlow)

 public:
  TLoggedFlow(std::string name) : fName(std::move(name)) {}
  void LoadConfig(IQZConfigReaderElement* reader) override {
    // Logged before the base class reads anything, so the count shows steps left by parts loaded
    // earlier and not those of this part.
    LogLoad(fName);
    TQZModelWorkFlow::LoadConfig(reader);
  }

 private:
  std::string fName;
};

class TLoggedConnections : public TQZModelConnectionWorkFlow {
  QZ_CLASS(TLoggedConnections, TQZModelConnectionWorkFlow)

 public:
  void LoadConfig(IQZConfigReaderElement* reader) override {
    // Same order as in TLoggedFlow: the entry comes first, then the base load.
    LogLoad("connections");
    TQZModelConnectionWorkFlow::LoadConfig(reader);
  }
};

class TLoggedViews : public TQZModelViews {
  QZ_CLASS(TLoggedViews, TQZModelViews)

 public:
  void LoadConfig(IQZConfigReaderElement* reader) override {
    LogLoad("views");
    TQZModelViews::LoadConfig(reader);
  }
};

// Replaces the three workflow parts by logging ones through the factory overrides, and logs the
// restoring of vendor items, so that one log shows how parts and restore steps interleave.
class TLoggedUnit : public TQZModelUnit {
  QZ_CLASS(TLoggedUnit, TQZModelUnit)

 public:
  using TQZModelUnit::TQZModelUnit;
  // The entry is written before the base call and so appears whatever the base returns; its result
  // is passed on unchanged so that logging does not alter the restoring.
  bool RestoreVendorItem(TQZModelComponentVendorItem* item, bool final) override {
    if (gLoadLog) gLoadLog->push_back("restore " + item->GetDisplayName());
    return TQZModelUnit::RestoreVendorItem(item, final);
  }

 protected:
  TQZModelWorkFlow* NewWorkFlow() override { return New<TLoggedFlow>("workflow"); }
  TQZModelWorkFlow* NewConnections() override { return New<TLoggedConnections>(); }
  TQZModelWorkFlow* NewViews() override { return New<TLoggedViews>(); }
};

// Holds three vendor lists with different reach: fVendors is in the owner scope and seen by units
// below it, fOwn serves kinds that a test adds to a unit as items, and fInner stands for the
// locator of a nested workflow that a test registers.
class ModelUnits : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<testing::TTestComponentVendors>();
    fInner = Make<testing::TTestComponentVendors>();
    // A source has no input and can only start a chain, a pass node has one input and a join node
    // two. Each has an output at index 0, which Link relies on.
    AddKind(fVendors, kSourceKind, {}, {{"Out", "Output"}});
    AddKind(fVendors, kPassKind, {{"In", "Input", false, 1, -1, kInputDefVendor}},
            {{"Out", "Output"}});
    AddKind(fVendors, kJoinKind,
            {{"Left", "Left", false, 1, -1, kInputDefVendor},
             {"Right", "Right", false, 1, -1, kInputDefVendor}},
            {{"Out", "Output"}});
    AddKind(fVendors, kRefusedKind, {}, {{"Out", "Output"}});
    // Neither fOwn nor fInner is added to the owner scope below. A unit therefore finds these
    // kinds only after AddVendorItem or an inner registration, which lets the tests tell the paths
    // apart.
    fOwn = Make<testing::TTestComponentVendors>();
    for (const TGUID& kind : {kPrivateKind, kProtectedKind, kPublicKind})
      AddKind(fOwn, kind, {}, {{"Out", "Output"}});
    AddKind(fInner, kInnerKind, {}, {{"Out", "Output"}});
    // The same vendor object is in both lists. A unit can thus refuse it on the outer path and
    // still be offered it by the inner one, and Kind returns the same pointer whichever list it
    // meets first.
    fInner->Vendors[kRefusedKind] = fVendors->Vendors.at(kRefusedKind);
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
  }
  // Takes things down against the order of dependence: units go while their owner scope, tracker
  // and vendors still exist, then the scope, which was given the tracker and the vendor list, then
  // the tracker and the vendors. The base fixture goes last because the scope was placed under its
  // root.
  void TearDown() override {
    fUnits.clear();
    fOwnerScope.reset();
    fTracker.reset();
    fKinds.clear();
    fVendors = fInner = fOwn = nullptr;
    ComponentFixture::TearDown();
  }
  // Wraps a scripted engine with the given ports in a component vendor and files it under the
  // kind; an entry already there for that kind is replaced.
  void AddKind(const Ref<testing::TTestComponentVendors>& list, const TGUID& kind,
               std::vector<testing::TPortSpec> inputs, std::vector<testing::TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    // A second reference beside the one in the list, so a vendor taken out of its list lives on
    // until TearDown and raw pointers from Kind stay valid for the whole test.
    fKinds.push_back(vendor);
    list->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  // Makes a unit of the given class whose scope is a child of the owner scope. The returned
  // pointer is borrowed: fUnits owns the unit, and it is valid until the test erases that entry or
  // TearDown clears the list.
  template <class T = TQZModelUnit>
  T* NewUnit() {
    auto* unit = New<T>();
    // Needed before any look-up of an outer kind: the unit reaches fVendors through this parent
    // scope.
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    fUnits.emplace_back(unit);
    return unit;
  }
  // Returns a borrowed pointer, or null for a kind that is in none of the three lists.
  IQZModelComponentVendor* Kind(const TGUID& kind) {
    for (auto* list : {fVendors.get(), fOwn.get(), fInner.get()})
      if (auto it = list->Vendors.find(kind); it != list->Vendors.end()) return it->second.get();
    return nullptr;
  }
  // Adds a node that is ready to be linked and saved. The kind must be in one of the fixture's
  // lists, since the result of Kind goes to Initialize unchecked.
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    // The vendor describes the ports, so this has to come before Link asks the node for one.
    node->Initialize(Kind(kind));
    // Initialize is given only the vendor pointer, not the GUID the list files it under, so the
    // GUID is set separately. A stored node is matched to its kind again when it is loaded.
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    // Gives the node a known global identifier equal to its own GUID, which the look-up and copy
    // tests use as the stored value.
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
  // Connects output 0 of one node to the chosen input of another. Both must be initialised, and
  // the input must exist: index 1 is there only on a kJoinKind node.
  static void Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to, int32_t input) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(input));
  }
  // A→B→C and A→C in the primary workflow.
  void BuildDiamond(TQZModelUnit* unit) {
    TQZModelNode* a = AddNode(unit->WorkFlow(), "A", kSourceKind);
    TQZModelNode* b = AddNode(unit->WorkFlow(), "B", kPassKind);
    TQZModelNode* c = AddNode(unit->WorkFlow(), "C", kJoinKind);
    Link(unit->WorkFlow(), a, b, 0);
    // C takes B at input 0 (Left) and A at input 1 (Right), so A reaches C by two paths. The unit
    // ends with three nodes and three links.
    Link(unit->WorkFlow(), b, c, 0);
    Link(unit->WorkFlow(), a, c, 1);
  }
  static std::string Save(TQZModelUnit* unit, bool binary = false) {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit), binary);
  }
  // Opens a load frame around the reading and finishes it once all bytes are read. If the reading
  // throws, Finish is skipped and only the frame's destructor runs, which is the case in the test
  // with the missing workflow element.
  static void LoadInto(TQZModelUnit* unit, std::string_view bytes, bool binary = false) {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(unit),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, binary);
    load.Finish();
  }

  // Members are destroyed in the reverse of their declaration, which gives the order TearDown
  // uses: units, scope, tracker, kinds, lists. Keep new members in line with that.
  Ref<testing::TTestComponentVendors> fVendors, fOwn, fInner;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  // A test ends a module early by erasing its entry here.
  std::vector<Owned<TQZModelUnit>> fUnits;
};

// Asks five locators of one module for six kinds. The own locator knows only the module's items;
// the local one adds accepted outer kinds and inner ones; the public one leaves out private items;
// the inner one leaves out protected items and plain outer kinds.
TEST_F(ModelUnits, EachLocatorSeesItsOwnSetOfVendors) {
  auto* unit = NewUnit<TPickyUnit>();
  unit->Refused = Kind(kRefusedKind);
  unit->AddVendorItem(Kind(kPrivateKind), kPrivateKind, mvPrivate);
  unit->AddVendorItem(Kind(kProtectedKind), kProtectedKind, mvProtected);
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic);
  // The registration lasts as long as this cookie is held; dropping it further down withdraws
  // fInner.
  Ref<IQZCookie> cookie = unit->RegisterInnerVendors(
      static_cast<IQZModelComponentVendorsLocator*>(fInner.get()), nullptr);

  // The locators as a node of the module finds them: through a workflow's scope.
  TQZInterfacesScope* scope = unit->WorkFlow()->GetScope();
  Ref<IQZModelComponentVendorsLocator> local;
  Ref<IQZPublicModelComponentVendorsLocator> pub;
  Ref<IQZInnerModelComponentVendorsLocator> inner;
  Ref<IQZOwnModelComponentVendorsLocator> own;
  Ref<IQZClientModelComponentVendorsLocator> client;
  ASSERT_TRUE(ScopeFindObject(scope, local) && ScopeFindObject(scope, pub) &&
              ScopeFindObject(scope, inner) && ScopeFindObject(scope, own) &&
              ScopeFindObject(scope, client));
  // The owner scope also holds an IQZModelComponentVendorsLocator, fVendors. Getting the unit's
  // own one here shows that the nearer scope answers first, so nodes cannot pass by the
  // AcceptVendor filter.
  EXPECT_EQ(local.get(), static_cast<IQZModelComponentVendorsLocator*>(unit->LocalLocator()));

  struct TCase {
    const char* Name;
    TGUID Kind;
    bool Own, Local, Public, Inner;
  };
  // Take kRefusedKind: the outer path yields the vendor that AcceptVendor rejects, but fInner
  // offers the same object and is not filtered by it, so the local, public and inner columns are
  // true. The own column is false because no item was added for it.
  const TCase cases[] = {
      {"own private", kPrivateKind, true, true, false, true},
      {"own protected", kProtectedKind, true, true, true, false},
      {"own public", kPublicKind, true, true, true, true},
      {"outer, accepted", kSourceKind, false, true, true, false},
      {"outer, refused by AcceptVendor, also offered by an inner locator", kRefusedKind, false,
       true, true, true},
      {"inner", kInnerKind, false, true, true, true},
  };
  // Wants both a true result and a vendor, so a locator that reports success without an object
  // counts as not found.
  auto found = [](auto& locator, const TGUID& kind) {
    Ref<IQZModelComponentVendor> vendor;
    return locator->FindObject(kind, vendor) && vendor;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(found(own, c.Kind), c.Own);
    EXPECT_EQ(found(local, c.Kind), c.Local);
    EXPECT_EQ(found(pub, c.Kind), c.Public);
    EXPECT_EQ(found(inner, c.Kind), c.Inner);
    // There is no column for the client locator: with no client filter set it must agree with the
    // local one.
    EXPECT_EQ(found(client, c.Kind), c.Local);
  }
  // Without the inner locator the refused vendor is not found by the local locator at all.
  cookie = nullptr;
  EXPECT_FALSE(found(local, kRefusedKind));
  EXPECT_FALSE(found(inner, kInnerKind));
  // Withdrawing the inner locator leaves the outer path as it was.
  EXPECT_TRUE(found(local, kSourceKind));

  // GetObject throws where FindObject returns false. The message tells which locator failed: the
  // local one says "local component identifier list", the public one leaves out "local".
  try {
    Ref<IQZModelComponentVendor> vendor;
    local->GetObject(kRefusedKind, vendor);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "{C3D1E2F4-5A6B-4C7D-8E9F-0A1B2C3D4E53} does not exist in local "
              "component identifier list");
  }
  try {
    Ref<IQZModelComponentVendor> vendor;
    pub->GetObject(kPrivateKind, vendor);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "{11111111-2222-4333-8444-555555555501} does not exist in component identifier list");
  }
}

TEST_F(ModelUnits, EnumerationsKeepTheLookupRulesAndTheOrder) {
  auto* unit = NewUnit<TPickyUnit>();
  unit->Refused = Kind(kRefusedKind);
  unit->AddVendorItem(Kind(kPrivateKind), kPrivateKind, mvPrivate);
  unit->AddVendorItem(Kind(kProtectedKind), kProtectedKind, mvProtected);
  // Walks a locator's enumerator and keeps the vendors as raw pointers in the order given, so that
  // results can be compared for both content and sequence.
  auto names = [&](IUnknown* locator) {
    std::vector<IQZModelComponentVendor*> seen;
    Ref<IQZEnumerator> e = Ref<IUnknown>(locator).As<IQZEnumerable>()->GetEnumerator();
    while (e->MoveNext()) seen.push_back(e->get_Current().As<IQZModelComponentVendor>().get());
    return seen;
  };
  // Own vendors first, in their order (the test's outer locator enumerates nothing).
  std::vector<IQZModelComponentVendor*> local =
      names(static_cast<IQZModelComponentVendorsLocator*>(unit->LocalLocator()));
  EXPECT_EQ(local,
            (std::vector<IQZModelComponentVendor*>{Kind(kPrivateKind), Kind(kProtectedKind)}));
  std::vector<IQZModelComponentVendor*> pub =
      names(static_cast<IQZPublicModelComponentVendorsLocator*>(unit->PublicLocator()));
  EXPECT_EQ(pub.front(), Kind(kProtectedKind));
  // The local list has the private and the protected item, the public one drops the private: 2 - 1
  // = 1.
  EXPECT_EQ(pub.size(), local.size() - 1);
  // The protected item is missing here just as the inner look-up does not find it, so enumeration
  // and look-up follow one rule.
  EXPECT_EQ(names(static_cast<IQZInnerModelComponentVendorsLocator*>(unit->InnerLocator())),
            std::vector<IQZModelComponentVendor*>{Kind(kPrivateKind)});
  // Without a client filter the client locator enumerates exactly the local set.
  EXPECT_EQ(names(static_cast<IQZClientModelComponentVendorsLocator*>(unit->ClientLocator())),
            local);
}

TEST_F(ModelUnits, EnumeratorsHeldPastTheModuleReadNothingOfIt) {
  // A client's enumerator of a module's vendors may outlive the module (a package closed while
  // the palette lists its kinds): its filters asked the freed module and locators before.
  auto* unit = NewUnit<TPickyUnit>();
  unit->Refused = Kind(kRefusedKind);
  unit->AddVendorItem(Kind(kPrivateKind), kPrivateKind, mvPrivate);
  unit->AddVendorItem(Kind(kProtectedKind), kProtectedKind, mvProtected);
  struct TCase {
    const char* Locator;
    IUnknown* Object;
  };
  const std::vector<TCase> cases = {
      {"local", static_cast<IQZModelComponentVendorsLocator*>(unit->LocalLocator())},
      {"public", static_cast<IQZPublicModelComponentVendorsLocator*>(unit->PublicLocator())},
      {"inner", static_cast<IQZInnerModelComponentVendorsLocator*>(unit->InnerLocator())},
      {"client", static_cast<IQZClientModelComponentVendorsLocator*>(unit->ClientLocator())}};
  // Taken while the unit is alive; advancing them is left until after it is gone.
  std::vector<Ref<IQZEnumerator>> held;
  for (const TCase& c : cases)
    held.push_back(Ref<IUnknown>(c.Object).As<IQZEnumerable>()->GetEnumerator());
  // Destroys the unit. From here on the unit pointer and the Object pointers in cases are stale,
  // and the loop below reads only the names.
  std::erase_if(fUnits, [unit](const Owned<TQZModelUnit>& u) { return u.get() == unit; });
  // Each runs to its end (the sanitizer build reported the freed module before) and answers
  // only vendors that still live: the module's own kinds of its making.
  const std::set<IQZModelComponentVendor*> own = {Kind(kPrivateKind), Kind(kProtectedKind)};
  // Asks only that the walk ends and yields nothing but the two own vendors, which fOwn keeps
  // alive. An enumerator that stops at once also passes.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Locator);
    while (held[i]->MoveNext())
      EXPECT_TRUE(own.contains(held[i]->get_Current().As<IQZModelComponentVendor>().get()));
  }
}

// Update brackets nest, and callbacks wait for the outermost end. Each kind of change is then
// reported once, with vendors ahead of connections whatever order they were notified in.
TEST_F(ModelUnits, ChangesInsideABracketFireOnceAtItsEndVendorsFirst) {
  auto* unit = NewUnit();
  std::vector<std::string> fired;
  unit->OnVendorChange = [&] { fired.push_back("vendors"); };
  unit->OnConnectionChange = [&] { fired.push_back("connections"); };
  Ref<IQZUpdateCookie> outer, inner;
  unit->BeginUpdate(outer);
  unit->NotifyConnectionsChanged();
  unit->BeginUpdate(inner);
  unit->NotifyVendorsChanged();
  unit->NotifyVendorsChanged();
  // Ends only the inner bracket. The outer one is still open, so nothing may fire yet although
  // both kinds of change are waiting.
  unit->EndUpdate(inner, true);
  EXPECT_EQ(fired, std::vector<std::string>{});
  unit->EndUpdate(outer, true);
  // One connection change and then two vendor changes were notified; the result is one "vendors"
  // followed by one "connections".
  EXPECT_EQ(fired, (std::vector<std::string>{"vendors", "connections"}));
  EXPECT_FALSE(unit->InUpdate());

  // The workflow's delete bracket collects them too.
  fired.clear();
  // The delete bracket has no cookie: DeleteBegun and DeleteEnded have to be paired by the caller.
  unit->DeleteBegun();
  unit->NotifyConnectionsChanged();
  unit->NotifyVendorsChanged();
  unit->NotifyConnectionsChanged();
  EXPECT_EQ(fired, std::vector<std::string>{});
  unit->DeleteEnded();
  EXPECT_EQ(fired, (std::vector<std::string>{"vendors", "connections"}));

  // Outside any bracket each change fires at once; adding a vendor item is one change.
  fired.clear();
  unit->AddVendorItem(Kind(kPrivateKind), kPrivateKind, mvPrivate);
  EXPECT_EQ(fired, std::vector<std::string>{"vendors"});
}

// Registering and withdrawing an inner locator or connection point each count as one change, and a
// notification of a registered point is passed on as one more.
TEST_F(ModelUnits, InnerRegistrationsReportTheirChanges) {
  auto* unit = NewUnit();
  int vendors = 0, connections = 0;
  unit->OnVendorChange = [&] { ++vendors; };
  unit->OnConnectionChange = [&] { ++connections; };
  Ref<IQZCookie> cookie = unit->RegisterInnerVendors(
      static_cast<IQZModelComponentVendorsLocator*>(fInner.get()), nullptr);
  EXPECT_EQ(unit->InnerVendorLocators().size(), 1u);
  // Both sides are brought to IUnknown first: under the COM identity rule only that interface
  // pointer is the same for one object, while other interface pointers may differ.
  EXPECT_EQ(cookie->get_Owner().get(),
            Ref<IUnknown>(static_cast<IQZModelUnit*>(unit)).As<IUnknown>().get());
  // A change of the nested workflow's connections is the module's connection change.
  auto point = NewOwned<TQZNotifyDelegateConnectionPoint>();
  Ref<IQZCookie> links = unit->RegisterInnerConnections(point.get());
  EXPECT_EQ(connections, 1);
  point->Notify();
  EXPECT_EQ(connections, 2);
  // Releasing the two cookies withdraws both registrations. Vendors go from 1 to 2, and
  // connections, already at 2 after registration and Notify, go to 3.
  cookie = nullptr;
  links = nullptr;
  EXPECT_EQ(unit->InnerVendorLocators().size(), 0u);
  EXPECT_EQ(vendors, 2);
  EXPECT_EQ(connections, 3);
  // Released: the point no longer reaches the module.
  point->Notify();
  EXPECT_EQ(connections, 3);
}

// A disposed module still held by a client: its trees and look-ups answer nil, and the
// disposal itself reports no vendor or connection change.
TEST_F(ModelUnits, ADisposedModuleAnswersNoTreesAndItsDisposalReportsNoChange) {
  auto* unit = NewUnit();
  BuildDiamond(unit);
  AddNode(unit->Connections(), "Db", kSourceKind);
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic);
  // Registered through the access reference and not through the unit, as a client of the module
  // would do it.
  Ref<IQZCookie> inner = unit->GetAccessReference()->RegisterInnerVendors(
      static_cast<IQZModelComponentVendorsLocator*>(fInner.get()), nullptr);
  // The identifier is copied now, since the unit pointer is not used for look-ups after the
  // disposal.
  const TGUID a =
      static_cast<TQZModelNode*>(unit->WorkFlow()->FindNodeByName("A"))->GetGlobalNodeID();
  // The extra reference keeps the object's memory when the owner's entry is erased, so the calls
  // below meet a disposed object and not a freed one.
  Ref<IQZModelUnit> held(static_cast<IQZModelUnit*>(unit));
  // Shows that tree and node are available beforehand; without that, the null answers later could
  // have other reasons.
  ASSERT_TRUE(held->GetAvailablePublicNodeTree(TQZModelWorkFlowKinds{mwfkPrimary}, {}, nullptr,
                                               TQZModelItemTreeOptions{}));
  ASSERT_TRUE(held->FindAvailableNode(a));
  // Counted from here, so the changes made while building the module do not matter.
  int changes = 0;
  unit->OnVendorChange = [&] { ++changes; };
  unit->OnConnectionChange = [&] { ++changes; };
  // The client's reference keeps the disposed object.
  std::erase_if(fUnits, [unit](const Owned<TQZModelUnit>& u) { return u.get() == unit; });
  inner = nullptr;  // released after the module went: nothing to report
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(held->GetAvailablePublicNodeTree(TQZModelWorkFlowKinds{mwfkPrimary}, {}, nullptr,
                                             TQZModelItemTreeOptions{}),
            nullptr);
  EXPECT_EQ(held->GetAvailablePublicVendorTree({}, TQZModelItemTreeOptions{}), nullptr);
  EXPECT_EQ(held->FindAvailableNode(a), nullptr);
}

// Follows a registration made through a node and not through the module: notifications go on to
// the module's callbacks, the node's own update bracket merges them, and a new visibility causes a
// report of its own.
TEST_F(ModelUnits, ANodesInnerRegistrationReportsOncePerUpdateBracketAndOnAVisibilityChange) {
  auto* unit = New<TQZModelUnit>();
  fUnits.emplace_back(unit);
  InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
  TQZModelNode* node = unit->WorkFlow()->ModelNodes()->AddModelNode();
  int vendors = 0, connections = 0;
  unit->OnVendorChange = [&] { ++vendors; };
  unit->OnConnectionChange = [&] { ++connections; };
  Owned<TQZNotifyDelegateConnectionPoint> vendorPoint =
      NewOwned<TQZNotifyDelegateConnectionPoint>();
  Owned<TQZNotifyDelegateConnectionPoint> connectionPoint =
      NewOwned<TQZNotifyDelegateConnectionPoint>();
  Ref<IQZCookie> vendorCookie = node->RegisterInnerVendors(
      static_cast<IQZModelComponentVendorsLocator*>(fInner.get()), vendorPoint.get());
  Ref<IQZCookie> connectionCookie = node->RegisterInnerConnections(connectionPoint.get());
  ASSERT_TRUE(vendorCookie && connectionCookie);
  // A new node is private: the module does not offer what its nested workflow registered.
  Ref<IQZModelComponentVendor> found;
  // Registered does not mean offered: the look-up fails while the node has its initial visibility,
  // yet the notification below is still passed on.
  EXPECT_FALSE(unit->LocalLocator()->FindObject(kInnerKind, found));
  // The registrations above may already have reported, so later checks are relative to these
  // values.
  const int vendorsAtStart = vendors, connectionsAtStart = connections;
  vendorPoint->Notify();
  EXPECT_EQ(vendors, vendorsAtStart + 1);
  // Inside the node's update bracket the changes are held back and reported once at its end.
  node->BeginUpdate();
  vendorPoint->Notify();
  vendorPoint->Notify();
  connectionPoint->Notify();
  // Two vendor notifications and one connection notification are waiting, and both counters stand
  // still. EndUpdate then adds exactly one to each.
  EXPECT_EQ(vendors, vendorsAtStart + 1);
  EXPECT_EQ(connections, connectionsAtStart);
  node->EndUpdate();
  EXPECT_EQ(vendors, vendorsAtStart + 2);
  EXPECT_EQ(connections, connectionsAtStart + 1);
  // Another visibility makes the module reconsider both; the same one does not.
  node->SetVisibility(mvPublic);
  // Three above the start: one direct notification, one for the bracket and one for the
  // visibility. Connections stand at two, from the bracket and the visibility.
  EXPECT_EQ(vendors, vendorsAtStart + 3);
  EXPECT_EQ(connections, connectionsAtStart + 2);
  EXPECT_TRUE(unit->LocalLocator()->FindObject(kInnerKind, found));
  // Setting the value it already has must not report, so the count stays at three.
  node->SetVisibility(mvPublic);
  EXPECT_EQ(vendors, vendorsAtStart + 3);
  // Takes the cookie by reference and clears it, so the caller is not left holding a withdrawn
  // registration.
  node->UnregisterInnerVendors(vendorCookie);
  node->UnregisterInnerConnections(connectionCookie);
  EXPECT_EQ(vendorCookie, nullptr);
  EXPECT_EQ(connectionCookie, nullptr);
  EXPECT_FALSE(unit->LocalLocator()->FindObject(kInnerKind, found));
  // A new starting value, because the withdrawal may itself have been reported. What counts is
  // that the point no longer reaches the module.
  const int vendorsAfter = vendors;
  vendorPoint->Notify();
  EXPECT_EQ(vendors, vendorsAfter);
  // Outside a module there is nothing to register with.
  auto loose = NewOwned<TQZModelWorkFlow>();
  // A workflow made on its own has no module, so the node answers null and gives no cookie.
  EXPECT_EQ(loose->ModelNodes()->AddModelNode()->RegisterInnerVendors(nullptr, nullptr), nullptr);
}

// What a node's nested workflow registers is offered by the module only while the node may be
// seen outside it (mvInternal and above); a change of the node's visibility after the
// registration takes effect at the next look-up.
TEST_F(ModelUnits, ANodesNestedVendorsAreOfferedOnlyWhileTheNodeIsVisibleOutside) {
  // The module under test; the nested one below is a full module of its own and gets no link to
  // this one except the registration.
  auto* unit = NewUnit();
  // The nested workflow's module, whose own vendors the node registers (as a supernode does).
  auto* nested = NewUnit();
  nested->AddVendorItem(Kind(kInnerKind), kInnerKind, mvPublic);
  TQZModelNode* node = unit->WorkFlow()->ModelNodes()->AddModelNode();
  // Registers the nested module's own locator, which lists just the items added to that module, so
  // kInnerKind is the single vendor that can come through.
  Ref<IQZCookie> cookie = node->RegisterInnerVendors(
      static_cast<IQZOwnModelComponentVendorsLocator*>(nested->OwnLocator()), nullptr);
  ASSERT_TRUE(cookie);
  ASSERT_EQ(unit->InnerVendorLocators().size(), 1u);
  // The module holds the node's wrapper, not the nested locator itself.
  EXPECT_NE(
      unit->InnerVendorLocators()[0].get(),
      Ref<IUnknown>(static_cast<IQZOwnModelComponentVendorsLocator*>(nested->OwnLocator())).get());

  // The four locators are kept as plain IUnknown pointers so that the two lambdas below can query
  // each for the shared look-up and enumeration interfaces.
  IUnknown* local = static_cast<IQZModelComponentVendorsLocator*>(unit->LocalLocator());
  IUnknown* pub = static_cast<IQZPublicModelComponentVendorsLocator*>(unit->PublicLocator());
  IUnknown* inner = static_cast<IQZInnerModelComponentVendorsLocator*>(unit->InnerLocator());
  IUnknown* client = static_cast<IQZClientModelComponentVendorsLocator*>(unit->ClientLocator());
  auto found = [](IUnknown* locator, const TGUID& kind) {
    Ref<IUnknown> obj;
    return Ref<IUnknown>(locator).As<IQZClassObjectsLocator>()->FindObject(kind, obj) && obj;
  };
  // Also accepts a null enumerator and treats it as an empty list.
  auto enumerated = [](IUnknown* locator) {
    std::vector<IQZModelComponentVendor*> seen;
    Ref<IQZEnumerator> e = Ref<IUnknown>(locator).As<IQZEnumerable>()->GetEnumerator();
    while (e && e->MoveNext()) seen.push_back(e->get_Current().As<IQZModelComponentVendor>().get());
    return seen;
  };
  const std::vector<IQZModelComponentVendor*> offered{Kind(kInnerKind)}, none;

  // The rows move up across the limit at mvInternal and then down, up and down again. The later
  // rows would fail if an answer from a more visible moment were remembered.
  const struct {
    const char* Name;
    TQZMemberVisibility Visibility;
    bool Offered;
  } cases[] = {
      {"private", mvPrivate, false},    {"protected", mvProtected, false},
      {"internal", mvInternal, true},   {"public", mvPublic, true},
      {"published", mvPublished, true}, {"private again", mvPrivate, false},
      {"public again", mvPublic, true}, {"protected after public", mvProtected, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    node->SetVisibility(c.Visibility);
    // Look-up and enumeration are checked side by side, since a kind that one shows and the other
    // hides would mislead a client.
    for (IUnknown* locator : {local, pub, inner, client}) {
      EXPECT_EQ(found(locator, kInnerKind), c.Offered);
      EXPECT_EQ(enumerated(locator), c.Offered ? offered : none);
    }
    // The wrapper itself answers the same way.
    IUnknown* wrapper = unit->InnerVendorLocators()[0].get();
    Ref<IQZModelComponentVendor> vendor;
    EXPECT_EQ(Ref<IUnknown>(wrapper).As<IQZInnerModelComponentVendorsLocator>()->FindObject(
                  kInnerKind, vendor),
              c.Offered);
    // A refused look-up must also leave the output empty and not hand out the hidden vendor.
    EXPECT_EQ(vendor.get(), c.Offered ? Kind(kInnerKind) : nullptr);
    EXPECT_EQ(enumerated(wrapper), c.Offered ? offered : none);
  }
  // A kind the nested module does not have is not found through the wrapper either.
  EXPECT_FALSE(found(local, kPublicKind));

  // A wrapper held past its node offers nothing once the node is gone.
  Ref<IUnknown> held = unit->InnerVendorLocators()[0];
  // The last row left the node protected. Making it public again ensures that the wrapper does
  // offer the vendor just before the node goes, so the empty answer afterwards is due to the
  // deletion.
  node->SetVisibility(mvPublic);
  EXPECT_TRUE(found(held.get(), kInnerKind));
  // The cookie is still held here. Deleting the node is enough to take its registration out of the
  // module.
  unit->WorkFlow()->ModelNodes()->DeleteNodeObject(node);
  EXPECT_TRUE(unit->InnerVendorLocators().empty());
  EXPECT_FALSE(found(local, kInnerKind));
  EXPECT_FALSE(found(held.get(), kInnerKind));
  EXPECT_EQ(enumerated(held.get()), none);
  cookie = nullptr;
}

// A node loaded under a clone context that already maps its identifier keeps the mapped one
// when it is a derived node under an update of a derived component, or when the mapped one is
// the GUID of a vendor of its module; otherwise it takes a new one.
TEST_F(ModelUnits, ACopiedNodeTakesItsMappedIdentifierOnlyWhereTheLoadSaysSo) {
  auto* unit = NewUnit();
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic);
  TQZModelNode* original = AddNode(unit->WorkFlow(), "A", kSourceKind);
  // The identifier in the saved bytes, and the key that the mappings below are filed under.
  const TGUID stored = original->GetGlobalNodeID();
  const std::string bytes = testing::SaveObjectBytes(
      static_cast<IQZConfigPersistEx*>(static_cast<TQZWorkFlow*>(unit->WorkFlow())), false);
  // An identifier that none of the fixture's kinds has, so it cannot pass as a vendor of the
  // module.
  const TGUID elsewhere = Guid("{7A2C9E41-0B3D-4F58-A6E7-1C2D3B4A5F60}");

  // Update chooses the context for updating a derived component, Plain the basic clone context;
  // Mapped and Fresh name the two outcomes.
  enum TContext { Plain, Update };
  enum TExpect { Mapped, Fresh };
  // Two conditions lead to Mapped: the node is derived and the context is an update, or the mapped
  // GUID is a vendor of the module. The last two rows each take away one half of the first
  // condition and get a fresh identifier.
  const struct {
    const char* Name;
    TContext Context;
    bool Derived;
    std::optional<TGUID> Mapping;
    TExpect Expect;
  } cases[] = {
      {"no mapping yet", Plain, false, std::nullopt, Fresh},
      {"mapped to an identifier that is no vendor of the module", Plain, false, elsewhere, Fresh},
      {"mapped to a vendor of the module", Plain, false, kPublicKind, Mapped},
      {"derived, under an update, mapped", Update, true, elsewhere, Mapped},
      {"derived, under a plain copy, mapped", Plain, true, elsewhere, Fresh},
      {"not derived, under an update, mapped", Update, false, elsewhere, Fresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TQZCloneComponentInitializeContext> context =
        c.Context == Update ? Ref<TQZCloneComponentInitializeContext>(
                                  Make<TQZUpdateDerivedComponentConfigurationContext>(stored))
                            : Make<TQZCloneComponentInitializeContext>(stored);
    // Without a mapping the context is left empty, so the load itself has to create the first one.
    if (c.Mapping) context->AddMapping(stored, *c.Mapping);
    {
      // Registration and derived guard live only for the load; they end with this block, so the
      // checks run without them and the next row starts from a clean state.
      TQZCloneContextRegistration registration(context.get());
      // The mere existence of the guard makes loaded items derived, so it sits in an optional and
      // is created only for the rows that need it.
      std::optional<TQZCreateDerivedItemsContextGuard> derived;
      if (c.Derived) derived.emplace();
      EXPECT_EQ(QueuedMessages([&] {
                  TQZLoadConfigFrame load;
                  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(unit->WorkFlow()),
                                           TQZModelWorkFlow::PublishedSchemeType().get(), bytes,
                                           false);
                  load.Finish();
                }),
                std::vector<std::string>{});
    }
    // Looked up afresh by name and not through the earlier pointer, because the workflow has been
    // loaded again in the meantime.
    auto* node = dynamic_cast<TQZModelNode*>(unit->WorkFlow()->FindNodeByName("A"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->IsDerived(), c.Derived);
    EXPECT_EQ(node->Status(), mnsInactive);
    const TGUID id = node->GetGlobalNodeID();
    // Holds for both outcomes: a copy never keeps the identifier it was stored with in these rows.
    EXPECT_NE(id, stored);
    if (c.Expect == Mapped) {
      EXPECT_EQ(id, *c.Mapping);
    } else {
      EXPECT_NE(id, TGUID{});
      if (c.Mapping) {
        EXPECT_NE(id, *c.Mapping);
      }
      // A first mapping is the one the context records.
      TGUID recorded{};
      // After a fresh identifier the context must know a mapping for the stored one. Only in the
      // row without a mapping is it known to be the new identifier, so only there are the two
      // compared.
      ASSERT_TRUE(context->TryGetMappedGuid(stored, recorded, false));
      if (!c.Mapping) {
        EXPECT_EQ(id, recorded);
      }
    }
  }
}

TEST_F(ModelUnits, TheWorkflowsReachTheirModuleThroughItsAccessReference) {
  auto* unit = New<TQZModelUnit>();
  InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
  fUnits.emplace_back(unit);
  Ref<IQZModelUnitAccessReference> access = unit->GetAccessReference();
  // The three workflows must return the very same reference object and not just equal ones.
  for (TQZModelWorkFlow* flow : {unit->WorkFlow(), unit->Views(), unit->Connections()})
    EXPECT_EQ(flow->UnitReference().get(), access.get());
  TQZModelWorkFlow* flow = unit->WorkFlow();
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic);
  EXPECT_TRUE(flow->ContainsVendor(kPublicKind));
  EXPECT_FALSE(flow->ContainsVendor(kPrivateKind));
  // A GUID that no item has changes nothing; the item of a known one goes.
  int vendors = 0;
  unit->OnVendorChange = [&] { ++vendors; };
  // The module has no item for this kind, so no vendor change may be reported.
  flow->DeleteReferringVendorOf(kPrivateKind, false, false);
  EXPECT_EQ(vendors, 0);
  EXPECT_TRUE(flow->ContainsVendor(kPublicKind));
  flow->DeleteReferringVendorOf(kPublicKind, false, false);
  EXPECT_FALSE(flow->ContainsVendor(kPublicKind));
  EXPECT_FALSE(access->ContainsVendor(kPublicKind));
  // The number of reports for one deletion is left open; there has to be at least one.
  EXPECT_GE(vendors, 1);
  // The workflow's registrations are the module's.
  Ref<IQZModelComponentVendor> found;
  // The workflow passes the registration on to its module, so the module's local locator finds the
  // nested kind.
  Ref<IQZCookie> cookie = flow->RegisterInnerVendors(
      static_cast<IQZModelComponentVendorsLocator*>(fInner.get()), nullptr);
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(unit->LocalLocator()->FindObject(kInnerKind, found));
  flow->UnregisterInnerVendors(cookie);
  EXPECT_EQ(cookie, nullptr);
  EXPECT_FALSE(unit->LocalLocator()->FindObject(kInnerKind, found));
  // Outside a module there is no reference, no vendor, nothing to register or delete.
  auto loose = NewOwned<TQZModelWorkFlow>();
  EXPECT_EQ(loose->UnitReference(), nullptr);
  EXPECT_FALSE(loose->ContainsVendor(kPublicKind));
  EXPECT_EQ(loose->RegisterInnerConnections(nullptr), nullptr);
  loose->DeleteReferringVendorOf(kPublicKind, true, true);
}

TEST_F(ModelUnits, ANodesRegistrationCookieNamesTheNodeAndRevokesOnce) {
  auto* unit = New<TQZModelUnit>();
  InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
  fUnits.emplace_back(unit);
  TQZModelNode* node = unit->WorkFlow()->ModelNodes()->AddModelNode();
  // Visible outside, so that the module offers what the node registers.
  node->SetVisibility(mvInternal);
  auto* locator = static_cast<IQZModelComponentVendorsLocator*>(fInner.get());
  Ref<IQZModelComponentVendor> found;
  // Asks the module anew at each call, so it tells the state at that moment and not the one when
  // the lambda was made.
  auto registered = [&] { return unit->LocalLocator()->FindObject(kInnerKind, found); };

  Ref<IQZCookie> first = node->RegisterInnerVendors(locator, nullptr);
  ASSERT_TRUE(first);
  // The owner is the node and not the module, although the module is where the registration takes
  // effect.
  EXPECT_TRUE(SameInterfaceInstance(first->get_Owner().get(), static_cast<IQZModelNode*>(node)));
  // Releasing the node's cookie revokes its registration.
  first = nullptr;
  EXPECT_FALSE(registered());

  // A registration made again replaces the previous one; the replaced cookie, released later,
  // leaves the current registration alone.
  Ref<IQZCookie> stale = node->RegisterInnerVendors(locator, nullptr);
  Ref<IQZCookie> current = node->RegisterInnerVendors(locator, nullptr);
  ASSERT_TRUE(stale && current);
  EXPECT_NE(stale.get(), current.get());
  EXPECT_TRUE(registered());
  stale = nullptr;
  EXPECT_TRUE(registered());
  // Still one entry: the second registration took the place of the first and was not put beside
  // it.
  EXPECT_EQ(unit->InnerVendorLocators().size(), 1u);

  // Only the node's own cookie of that kind is taken back: a cookie of the other kind or of
  // another object is refused and the registration stays.
  Ref<IQZCookie> links = node->RegisterInnerConnections(nullptr);
  ASSERT_TRUE(links);
  // A copy is passed because the call takes the cookie by reference and may change it; links must
  // keep its own registration for the end of the test.
  Ref<IQZCookie> wrongKind = links;
  EXPECT_ANY_THROW(node->UnregisterInnerVendors(wrongKind));
  // The kind of cookie is right here, but it was issued by the module, so the node must refuse it.
  Ref<IQZCookie> foreign = unit->RegisterInnerConnections(nullptr);
  EXPECT_ANY_THROW(node->UnregisterInnerConnections(foreign));
  foreign = nullptr;
  EXPECT_TRUE(registered());
  node->UnregisterInnerVendors(current);
  EXPECT_EQ(current, nullptr);
  EXPECT_FALSE(registered());

  // A cookie that outlives its node names nothing, and releasing it revokes nothing twice.
  Ref<IQZCookie> kept = node->RegisterInnerVendors(locator, nullptr);
  ASSERT_TRUE(registered());
  // Drops the copy so that links alone holds the connection cookie when the node is deleted.
  wrongKind = nullptr;
  // Both cookies of the node are still held, so their later release meets a node that no longer
  // exists.
  unit->WorkFlow()->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(node));
  EXPECT_FALSE(registered());
  EXPECT_EQ(kept->get_Owner(), nullptr);
  kept = nullptr;
  links = nullptr;
  EXPECT_TRUE(unit->InnerVendorLocators().empty());
}

TEST_F(ModelUnits, TheAccessReferenceReachesTheModuleWhileItLives) {
  // Owned by the test itself and not by fUnits, so that it can be destroyed midway while the
  // access reference is kept.
  Owned<TQZModelUnit> unit = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic);
  Ref<IQZModelUnitAccessReference> access = unit->GetAccessReference();
  ASSERT_TRUE(access);
  // Repeated calls hand out one and the same reference, which makes it usable as an identity for
  // the module.
  EXPECT_EQ(access.get(), unit->GetAccessReference().get());
  EXPECT_EQ(access->GetModelUnit().get(), static_cast<IQZModelUnit*>(unit.get()));
  EXPECT_TRUE(access->ContainsVendor(kPublicKind));
  EXPECT_FALSE(access->ContainsVendor(kPrivateKind));
  EXPECT_EQ(access->FindVendorItemByVendorGuid(kPublicKind)->get_Vendor().get(), Kind(kPublicKind));
  int vendors = 0;
  unit->OnVendorChange = [&] { ++vendors; };
  Ref<IQZCookie> cookie = access->RegisterInnerVendors(
      static_cast<IQZModelComponentVendorsLocator*>(fInner.get()), nullptr);
  Ref<IQZModelComponentVendor> found;
  EXPECT_TRUE(unit->LocalLocator()->FindObject(kInnerKind, found));
  access->UnregisterInnerVendors(cookie);
  EXPECT_EQ(cookie, nullptr);
  EXPECT_FALSE(unit->LocalLocator()->FindObject(kInnerKind, found));
  // One for the registration and one for the withdrawal.
  EXPECT_EQ(vendors, 2);
  // Its update bracket answers as the module's.
  Ref<IQZModelUnitVendorsUpdatable> updatable =
      Ref<IUnknown>(static_cast<IQZModelUnit*>(unit.get())).As<IQZModelUnitVendorsUpdatable>();
  ASSERT_TRUE(updatable);

  // A registration that outlives the module withdraws nothing and reports nothing.
  cookie = access->RegisterInnerVendors(static_cast<IQZModelComponentVendorsLocator*>(fInner.get()),
                                        nullptr);
  // Cleared so that the handler is not called while the module is taken down.
  unit->OnVendorChange = nullptr;
  unit.reset();
  EXPECT_EQ(cookie->get_Owner(), nullptr);
  cookie = nullptr;
  // The reference outlives the module and then answers as if empty: null, false and no cookie,
  // with no exception.
  EXPECT_EQ(access->GetModelUnit(), nullptr);
  EXPECT_FALSE(access->ContainsVendor(kPublicKind));
  EXPECT_EQ(access->RegisterInnerConnections(nullptr), nullptr);
}

// Saving, loading and saving again must give the same bytes in the XML and in the binary form, and
// the loaded graph must be usable and not just equal as text.
TEST_F(ModelUnits, SaveLoadSaveOfTheTestNodesIsIdenticalInBothForms) {
  auto* unit = NewUnit();
  BuildDiamond(unit);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string first = Save(unit, form.Binary);
    auto* loaded = NewUnit();
    // Messages queued during the load would tell of parts that could not be restored, for example
    // a kind that was not found.
    EXPECT_EQ(QueuedMessages([&] { LoadInto(loaded, first, form.Binary); }),
              std::vector<std::string>{});
    EXPECT_EQ(Save(loaded, form.Binary), first);
    TQZModelWorkFlow* flow = loaded->WorkFlow();
    ASSERT_EQ(flow->ModelNodes()->GetCount(), 3);
    EXPECT_EQ(flow->ModelLinks()->GetCount(), 3);
    auto* a = static_cast<TQZModelNode*>(flow->FindNodeByName("A"));
    auto* b = static_cast<TQZModelNode*>(flow->FindNodeByName("B"));
    auto* c = static_cast<TQZModelNode*>(flow->FindNodeByName("C"));
    ASSERT_TRUE(a && b && c);
    // The kinds were found through the module's local locator.
    for (TQZModelNode* node : {a, b, c}) EXPECT_EQ(node->Status(), mnsInactive);
    TQZWorkFlow::TNodeSet downstream;
    flow->CollectDownstreamNodes(a, downstream);
    // C is reached both directly and through B but stands in the set once, and A itself is not
    // part of its own result.
    EXPECT_EQ(downstream, (TQZWorkFlow::TNodeSet{b, c}));
    EXPECT_EQ(loaded->FindAvailableNode(c->GetGlobalNodeID()).get(), static_cast<IQZModelNode*>(c));
    // An identifier that no node has gives null.
    EXPECT_EQ(loaded->FindAvailableNode(TGUID{0x5eed, 1, 2, {}}), nullptr);
  }
}

TEST_F(ModelUnits, OptionalPartsAreWrittenOnlyWhenTheyHoldSomething) {
  auto* unit = NewUnit();
  BuildDiamond(unit);
  std::string xml = Save(unit);
  // The search text starts with the angle bracket, so an opening tag is matched and not a closing
  // one or an attribute.
  EXPECT_EQ(xml.find("<Connections"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<Vendors"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<WorkFlow"), std::string::npos) << xml;
  // Unlike connections and vendors, the views element is written even when it is empty.
  EXPECT_NE(xml.find("<ModelViews"), std::string::npos) << xml;

  AddNode(unit->Connections(), "Db", kSourceKind);
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic)->SetDisplayName("Reusable");
  xml = Save(unit);
  const size_t connections = xml.find("<Connections"), vendors = xml.find("<Vendors");
  // The positions are checked first because npos is the largest size_t value: a missing element
  // would otherwise pass as lying behind the others.
  ASSERT_NE(connections, std::string::npos) << xml;
  ASSERT_NE(vendors, std::string::npos) << xml;
  EXPECT_LT(connections, vendors);
  EXPECT_LT(vendors, xml.find("<WorkFlow"));
  EXPECT_LT(xml.find("<WorkFlow"), xml.find("<ModelViews"));

  // Loading a form without them empties both.
  auto* other = NewUnit();
  // Put in beforehand so that the empty lists after the load are the work of the load.
  AddNode(other->Connections(), "Old", kSourceKind);
  other->AddVendorItem(Kind(kPrivateKind), kPrivateKind, mvPrivate);
  auto* empty = NewUnit();
  LoadInto(other, Save(empty));
  EXPECT_EQ(other->Connections()->ModelNodes()->GetCount(), 0);
  EXPECT_EQ(other->Vendors()->GetCount(), 0);
  Ref<IQZModelComponentVendor> vendor;
  // The own locator has to forget the kind too and not only the item list.
  EXPECT_FALSE(other->OwnLocator()->FindObject(kPrivateKind, vendor));

  // A node of the connections is found by GUID through the primary workflow.
  TQZModelNode* db = static_cast<TQZModelNode*>(unit->Connections()->FindNodeByName("Db"));
  EXPECT_EQ(unit->WorkFlow()->FindNodeByGuid(db->Guid()), db);
}

TEST_F(ModelUnits, PartsLoadInTheirOrderAndTheWorkflowIsRequired) {
  auto* unit = NewUnit();
  AddNode(unit->Connections(), "Db", kSourceKind);
  // Two items, hence the two restore steps that the log expects to be waiting when the workflow
  // loads.
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic)->SetDisplayName("V1");
  unit->AddVendorItem(Kind(kPrivateKind), kPrivateKind, mvPrivate)->SetDisplayName("V2");
  BuildDiamond(unit);
  const std::string xml = Save(unit);

  std::vector<std::string> log;
  // Points to a local vector, so it must be set back to null before the test ends.
  gLoadLog = &log;
  auto* loaded = NewUnit<TLoggedUnit>();
  int vendorChanges = 0;
  loaded->OnVendorChange = [&] {
    ++vendorChanges;
    log.push_back("vendors");
  };
  LoadInto(loaded, xml);
  gLoadLog = nullptr;
  // Written order is connections, vendors, workflow, views, but the views are loaded before the
  // workflow. No step waits while the views start, two wait when the workflow starts, and they run
  // afterwards in the order of the items.
  EXPECT_EQ(log, (std::vector<std::string>{"connections (restore steps waiting: 0)", "vendors",
                                           "views (restore steps waiting: 0)",
                                           "workflow (restore steps waiting: 2)", "restore V1",
                                           "restore V2"}));
  // Two items are read but the change is reported once for the list.
  EXPECT_EQ(vendorChanges, 1);
  EXPECT_EQ(Save(loaded), xml);
  ASSERT_EQ(loaded->Vendors()->GetCount(), 2);
  EXPECT_EQ(loaded->Vendors()->VendorItem(0)->GetVisibility(), mvPublic);
  EXPECT_EQ(loaded->Vendors()->VendorItem(1)->GetDisplayName(), "V2");

  // Without "WorkFlow" the load fails with the element's name; what was read before stays.
  std::string reduced = xml;
  const size_t from = reduced.find("<WorkFlow");
  const size_t to = reduced.find("</WorkFlow>");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << reduced;
  // The length runs from the opening tag to the end of the closing one: its position plus its own
  // length, less the start.
  reduced.erase(from, to + std::string_view("</WorkFlow>").size() - from);
  auto* target = NewUnit();
  try {
    LoadInto(target, reduced);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Configuration element with WorkFlow name not found");
  }
  // Connections and vendors come before the workflow in the load, so both are already in place
  // when it fails, and the failure does not roll them back.
  EXPECT_EQ(target->Connections()->ModelNodes()->GetCount(), 1);
  EXPECT_EQ(target->Vendors()->GetCount(), 2);
}

TEST_F(ModelUnits, AStoredVendorIsWrittenBackAsItWasRead) {
  auto* unit = NewUnit();
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublished)->SetDisplayName("V1");
  BuildDiamond(unit);
  const std::string plain = Save(unit);
  // The item has no children yet: "<Item .../>" becomes "<Item ...><Vendor .../></Item>", a
  // vendor element of a type the scheme knows (the derived vendor's own is not built here).
  const size_t end = plain.find("/>", plain.find("<Item", plain.find("<Vendors")));
  ASSERT_NE(end, std::string::npos) << plain;
  std::string stored = plain;
  // Replaces the two characters that close the empty tag by an opening end, the child element and
  // a closing tag, which keeps the text well formed.
  stored.replace(end, 2,
                 "><Vendor xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                 "xsi:type=\"TQZCustomBlockRect\" Width=\"3\" Height=\"4\"/></Item>");
  auto* loaded = NewUnit();
  LoadInto(loaded, stored);
  ASSERT_EQ(loaded->Vendors()->GetCount(), 1);
  TQZModelComponentVendorItem* read = loaded->Vendors()->VendorItem(0);
  EXPECT_EQ(read->GetVisibility(), mvPublished);
  ASSERT_TRUE(read->StoredVendor());
  const std::string saved = Save(loaded);
  EXPECT_NE(saved.find("xsi:type=\"TQZCustomBlockRect\" Width=\"3\" Height=\"4\""),
            std::string::npos)
      << saved;
  auto* again = NewUnit();
  LoadInto(again, saved);
  // Compared with the first saved text and not with the hand-made one, whose layout need not match
  // what the writer produces.
  EXPECT_EQ(Save(again), saved);
}

TEST_F(ModelUnits, AModuleLoadedForANestedWorkflowLeavesItsVisualisersEmpty) {
  auto* unit = NewUnit();
  AddNode(unit->Views(), "Chart", kSourceKind);
  BuildDiamond(unit);
  const std::string xml = Save(unit);
  auto* loaded = NewUnit();
  {
    // The context is in force only within this block, so the second load of the same unit further
    // down runs without it.
    Ref<IUnknown> cancel = NewCancelModelViewsLoadContext();
    TQZContextValueGuard guard(IQZCancelModelViewsLoadConfigContext::IID, cancel.get());
    LoadInto(loaded, xml);
  }
  EXPECT_EQ(loaded->Views()->ModelNodes()->GetCount(), 0);
  // The context concerns the views alone; the primary workflow is loaded in full.
  EXPECT_EQ(loaded->WorkFlow()->ModelNodes()->GetCount(), 3);
  // Without it they load.
  LoadInto(loaded, xml);
  EXPECT_EQ(loaded->Views()->ModelNodes()->GetCount(), 1);
  EXPECT_EQ(Save(loaded), xml);
}

TEST_F(ModelUnits, NodeChangesReachTheOwnersHandlers) {
  auto* unit = NewUnit();
  std::vector<std::string> seen;
  // Records "?" if the handler is given a workflow other than the expected one, so a mixed-up call
  // shows in the comparison.
  unit->NodeChangeHandler = [&](TQZModelWorkFlow* flow) {
    seen.push_back(flow == unit->WorkFlow() ? "workflow" : "?");
  };
  unit->ViewsNodeChangeHandler = [&](TQZModelWorkFlow* flow) {
    seen.push_back(flow == unit->Views() ? "views" : "?");
  };
  TQZModelNode* a = AddNode(unit->WorkFlow(), "A", kSourceKind);
  TQZModelNode* chart = AddNode(unit->Views(), "Chart", kSourceKind);
  // Adding and naming the nodes may already have called the handlers; only the mode changes below
  // are of interest.
  seen.clear();
  a->SetBatchProcModes(TQZProcessingModes{pmTeach});
  chart->SetBatchProcModes(TQZProcessingModes{pmTeach});
  EXPECT_EQ(seen, (std::vector<std::string>{"workflow", "views"}));
  // A node of the connections reports a connection change.
  int connections = 0;
  unit->OnConnectionChange = [&] { ++connections; };
  AddNode(unit->Connections(), "Db", kSourceKind)->SetBatchProcModes(TQZProcessingModes{pmTeach});
  // Adding the node may report as well, so only some report is asked for and not an exact number.
  EXPECT_GT(connections, 0);
}

// The package restores the references of a loaded module through the module: a node whose kind
// was missing at the load finds it then.
TEST_F(ModelUnits, RestoringAModulesReferencesInitialisesTheNodesWhoseKindIsFoundNow) {
  auto* unit = NewUnit();
  BuildDiamond(unit);
  const std::string stored = Save(unit);
  // Kept so that the very same vendor can be put back after the load without it.
  Ref<IQZModelComponentVendor> pass = fVendors->Vendors.at(kPassKind);
  fVendors->Vendors.erase(kPassKind);
  auto* loaded = NewUnit();
  EXPECT_EQ(QueuedMessages([&] { LoadInto(loaded, stored); }),
            std::vector<std::string>{"No component specified for \"B\" node"});
  auto* b = static_cast<TQZModelNode*>(loaded->WorkFlow()->FindNodeByName("B"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Status(), mnsNotInitialized);
  fVendors->Vendors[kPassKind] = pass;
  Ref<IQZModelUnit> module(static_cast<IQZModelUnit*>(loaded));
  EXPECT_EQ(QueuedMessages([&] { module->RestoreReferences(); }), std::vector<std::string>{});
  EXPECT_EQ(b->Status(), mnsInactive);
  // Identical bytes show that B kept its stored data while it had no kind to initialise it.
  EXPECT_EQ(Save(loaded), stored);
}

TEST_F(ModelUnits, AVendorItemIsFoundByItsVendorOrItsGuid) {
  auto* unit = NewUnit();
  TQZModelComponentVendorItem* item = unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic);
  // Find returns null for a vendor without an item, while GetReferringVendorItem throws for one,
  // as checked below.
  EXPECT_EQ(unit->FindItemOfVendor(Kind(kPublicKind)), item);
  EXPECT_EQ(unit->GetItemOfVendor(Kind(kPublicKind)), item);
  EXPECT_EQ(unit->FindVendorItemByGuid(item->Guid()), item);
  EXPECT_EQ(unit->FindItemOfVendor(Kind(kPrivateKind)), nullptr);
  try {
    unit->GetReferringVendorItem(Kind(kPrivateKind));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The processed item does not belong to the specified list");
  }
  // A second vendor under a known GUID is refused and leaves no item behind.
  try {
    // Another vendor under a GUID already in use: the check goes by the GUID, so the message names
    // kPublicKind although the vendor belongs to kPrivateKind.
    unit->AddVendorItem(Kind(kPrivateKind), kPublicKind, mvPrivate);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "{11111111-2222-4333-8444-555555555503} already exists in component identifier list");
  }
  EXPECT_EQ(unit->Vendors()->GetCount(), 1);
}

// A package in a ZIP archive: the index and a module's parts at the names the index gives.
TEST_F(ModelUnits, APackageInAZipArchiveOpensIntoTheSameModule) {
  auto* unit = NewUnit();
  AddNode(unit->Connections(), "Db", kSourceKind);
  unit->AddVendorItem(Kind(kPublicKind), kPublicKind, mvPublic)->SetDisplayName("V1");
  BuildDiamond(unit);
  // A visualiser fed by C.
  auto* c = static_cast<TQZModelNode*>(unit->WorkFlow()->FindNodeByName("C"));
  auto* views = dynamic_cast<TQZModelViews*>(unit->Views());
  ASSERT_NE(views, nullptr);
  // A pass kind, because the view needs an input for the link from C.
  TQZModelNode* view = AddNode(views, "View", kPassKind);
  // Joins two workflows of the unit: the source port belongs to the primary workflow, the target
  // port to the views.
  TQZModelViewLink* feed = views->ViewLinks()->AddViewLink();
  feed->SetSourcePort(c->ModelOutputPorts()->ModelPortAt(0));
  feed->SetTargetPort(view->ModelInputPorts()->ModelPortAt(0));
  Owned<TQZModelPackageIndex> index = NewOwned<TQZModelPackageIndex>();
  index->Units()->AddNode()->SetGuid(NewRandomGuid());
  TQZMemoryStream stream;
  {
    TQZZipArchive zip;
    zip.CreateNew(&stream);
    testing::WriteZipEntry(
        zip, "Index.xml",
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(index.get()), false));
    // The part names are asked from the index and not spelled out, so the archive agrees with what
    // a reader of the index will look for.
    const TQZModelPackageNode* entry = index->Units()->Node(0);
    testing::WriteZipEntry(zip, testing::ZipEntryName(entry->UnitBinFile()), Save(unit, true));
    testing::WriteZipEntry(zip, testing::ZipEntryName(entry->UnitXMLFile()), Save(unit, false));
    // Finishes the archive before the stream it writes to is read again.
    zip.Deactivate();
  }
  // From here on only the index read back from the archive can supply the part names.
  index.reset();

  // After writing, the position is no longer at the start, where the second archive has to begin
  // reading.
  stream.Seek(0, soBeginning);
  TQZZipArchive zip;
  zip.Open(&stream);
  auto opened = NewOwned<TQZModelPackageIndex>();
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(opened.get()),
                             TQZModelPackageIndex::PublishedSchemeType().get(),
                             testing::ReadZipEntry(zip, "Index.xml"), false);
  }
  ASSERT_EQ(opened->Units()->GetCount(), 1);
  const TQZModelPackageNode* entry = opened->Units()->Node(0);
  // The first unit gets the folder with number 0. The name is a path with backslashes, which is
  // why it goes through ZipEntryName before it is used as an entry name.
  EXPECT_EQ(entry->UnitBinFile(), "\\Unit_0\\Unit.bin");
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "XML");
    auto* loaded = NewUnit();
    LoadInto(loaded,
             testing::ReadZipEntry(
                 zip, testing::ZipEntryName(binary ? entry->UnitBinFile() : entry->UnitXMLFile())),
             binary);
    EXPECT_EQ(loaded->WorkFlow()->ModelNodes()->GetCount(), 3);
    EXPECT_EQ(loaded->Connections()->ModelNodes()->GetCount(), 1);
    EXPECT_EQ(loaded->Vendors()->GetCount(), 1);
    auto* loadedViews = dynamic_cast<TQZModelViews*>(loaded->Views());
    ASSERT_NE(loadedViews, nullptr);
    ASSERT_EQ(loadedViews->ViewLinks()->GetCount(), 1);
    auto* loadedC = static_cast<TQZModelNode*>(loaded->WorkFlow()->FindNodeByName("C"));
    // The link must point to the C of the loaded unit. Views are loaded before the workflow, so
    // the node does not exist yet when the link is read and the connection has to be made later.
    EXPECT_EQ(loadedViews->ViewLinks()->ViewLinkAt(0)->ModelNode(), loadedC);
    // Compared in the form that was loaded, with a new save of the source unit.
    EXPECT_EQ(Save(loaded, binary), Save(unit, binary));
  }
  zip.Deactivate();
}

// One lock cookie serves every workflow of the module: a cookie of the workflow is valid for
// its connections and its views (a configuration of a node that a view node observes reaches
// the view node with the workflow's cookie), and their locks are the workflow's.
TEST_F(ModelUnits, TheWorkflowsOfAModuleShareOneLockCookie) {
  TQZModelUnit* unit = NewUnit();
  for (TQZModelWorkFlow* flow : {unit->Connections(), unit->Views()}) {
    Ref<IQZModelLockCookie> cookie;
    // Goes both ways for each of the two: first a lock taken through the workflow is shown to the
    // other, then a lock taken through the other is shown to the workflow.
    unit->WorkFlow()->LockWorkFlow(cookie, lkConfigure);
    EXPECT_NO_THROW(flow->ValidateCookie(cookie.get()));
    // Released before the other workflow locks, so that the second half starts unlocked and the
    // Locked check below reports that lock alone.
    unit->WorkFlow()->UnlockNodes(cookie);
    flow->LockWorkFlow(cookie, lkConfigure);
    EXPECT_TRUE(unit->WorkFlow()->Locked());
    EXPECT_NO_THROW(unit->WorkFlow()->ValidateCookie(cookie.get()));
    flow->UnlockNodes(cookie);
    // Unlocking through the connections or the views must free the primary workflow as well, since
    // they share the lock.
    EXPECT_FALSE(unit->WorkFlow()->Locked());
  }
}

}  // namespace
}  // namespace qz
