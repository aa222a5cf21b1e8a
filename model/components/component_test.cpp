// Components: lazy creation of ports, couplers and engine (once, also under concurrency, and
// again after a failure), update nesting and its change event, the stored form, activation
// through the engine.
#include "model/components/component.h"

#include <gtest/gtest.h>

#include <barrier>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "model/couplers/coupler_def_items.h"
#include "model/testing/engine_fixtures.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TPortSpec;

class Components : public testing::ComponentFixture {};

// The three states are expected to appear together. Tests compare with the whole set, so a
// component that built its ports but no engine, or the reverse, fails them.
const TQZModelComponentStates kCreated{mcsEngineCreated, mcsInputSocketsCreated,
                                       mcsOutputSocketsCreated};

TEST_F(Components, FirstAccessBuildsEverythingTogether) {
  auto vendor = EngineVendor({{"In", "Input"}}, {{"Out", "Output"}});
  Ref<TQZModelCommonComponent> c = NewComponent(vendor);
  // Created, initialised and asked for its states: nothing is built.
  Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
  ASSERT_TRUE(access);
  EXPECT_TRUE(c->get_States().IsEmpty());
  EXPECT_EQ(vendor->Script.Created.load(), 0);
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  EXPECT_EQ(c->get_States(), kCreated);
  // One getter for the inputs has already made the engine. The getters for the outputs and the
  // engine below must find the finished parts and not call the factory again.
  EXPECT_EQ(vendor->Script.Created.load(), 1);
  EXPECT_EQ(inputs->get_Count(), 1);
  EXPECT_EQ(c->get_OutputSockets()->get_Count(), 1);
  // The engine's ports are bound to the component's ports.
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  // Compares the identity of the port objects, not their names: an engine bound to equal copies of
  // the component's ports would fail here.
  EXPECT_TRUE(SameInstance(engine->get_InputPorts()->PortItemAt(0)->get_Port()->get_Socket().get(),
                           inputs->SocketItemAt(0)->get_Socket().get()));
  EXPECT_TRUE(SameInstance(engine->get_OutputPorts()->PortItemAt(0)->get_Port()->get_Socket().get(),
                           c->get_OutputSockets()->SocketItemAt(0)->get_Socket().get()));
  EXPECT_TRUE(SameInstance(access->GetModelComponent().get(), Intf(c).get()));
  EXPECT_EQ(ErrorOf([&] { c->Initialize(nullptr); }), "The node component already initialized");
}

TEST_F(Components, TwoThreadsGetOneEngineFromOneFactoryCall) {
  // Only the first access to a component can race, so each round takes a new vendor and a new
  // component; twenty rounds give the two threads more chances to collide.
  for (int round = 0; round < 20; ++round) {
    auto vendor = EngineVendor({{"In", "Input"}});
    Ref<TQZModelCommonComponent> c = NewComponent(vendor);
    std::barrier start(2);
    Ref<IQZModelComponentEngine> seen[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        // Holds each thread until both have started, so that the two calls of get_Engine overlap
        // as closely as possible.
        start.arrive_and_wait();
        seen[t] = c->get_Engine();
      });
    }
    // Each thread writes its own slot of seen, and the joins make both writes visible before the
    // slots are read.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0].get(), seen[1].get());
    // Equal pointers alone would not rule out a second engine that was made and then dropped; the
    // factory count of 1 does.
    EXPECT_EQ(vendor->Script.Created.load(), 1);
  }
}

TEST_F(Components, AFailedCreationPublishesNothingAndIsTriedAgain) {
  auto vendor = EngineVendor({{"In", "Input"}}, {{"Out", "Output"}});
  // One creation fails, then the script lets them succeed. The failed attempt is not counted in
  // Created, which is why the count is 1 and not 2 after the second access.
  vendor->Script.FailCreates = 1;
  Ref<TQZModelCommonComponent> c = NewComponent(vendor);
  EXPECT_EQ(ErrorOf([&] { c->get_InputSockets(); }), "engine not made");
  EXPECT_TRUE(c->get_States().IsEmpty());
  EXPECT_EQ(c->get_InputSockets()->get_Count(), 1);
  EXPECT_EQ(c->get_States(), kCreated);
  EXPECT_EQ(vendor->Script.Created.load(), 1);
}

TEST_F(Components, AnEngineWithoutPortsForThePortsIsRefused) {
  auto vendor = EngineVendor({{"In", "Input"}});
  // Here the factory itself succeeds and the engine is refused afterwards, when its items turn out
  // to have no ports. Both attempts therefore count in Created, unlike a creation that fails in
  // the factory.
  vendor->Script.PortlessItems = true;
  Ref<TQZModelCommonComponent> c = NewComponent(vendor);
  EXPECT_EQ(ErrorOf([&] { c->get_Engine(); }), "Invalid component engine implementation");
  EXPECT_TRUE(c->get_States().IsEmpty());
  EXPECT_EQ(ErrorOf([&] { c->get_OutputSockets(); }), "Invalid component engine implementation");
  EXPECT_EQ(vendor->Script.Created.load(), 2);  // tried again, freed again
}

TEST_F(Components, ActivationRequestsGoToTheEngine) {
  auto vendor = EngineVendor({});
  Ref<TQZModelCommonComponent> c = NewComponent(vendor);
  Ref<IQZActivatable> a = Intf(c).As<IQZActivatable>();
  ASSERT_TRUE(a);
  // Nothing but the query for IQZActivatable has touched the component so far, so the query itself
  // builds the ports and the engine. ExecuteEx then finds an engine to pass the request to.
  EXPECT_EQ(c->get_States(), kCreated);
  a->ExecuteEx(nullptr);
  EXPECT_EQ(vendor->Script.Log.back(), "FinishExecute");
  EXPECT_TRUE(Intf(c).As<IQZDeactivatable>());
  Ref<IQZModelComponentReference> ref = Intf(c).As<IQZModelComponentReference>();
  ASSERT_TRUE(ref);
  EXPECT_TRUE(SameInstance(ref->GetComponentTarget().get(), Intf(c).get()));
}

// Counts change events. The subscription is made with a plain pointer to the counter, and the
// counter is destroyed before the component declared ahead of it, so the tests unsubscribe before
// they return.
class TChangeCounter {
 public:
  void Count() { ++N; }
  int N = 0;
};

TEST_F(Components, UpdatesAnnounceAChangeOnceAtTheOutermostEnd) {
  Ref<TQZModelCommonComponent> c = NewComponent({{"In", "Input"}});
  auto counter = std::make_unique<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(c->get_OnChange().get(), MakeNotifyMethod<&TChangeCounter::Count>(counter.get()),
               cookie);
  struct TCase {
    const char* Name;
    int Depth;
    int FalseAt;  // the nesting level (1 = outermost) whose end says "not changed"; 0 none
    int Fired;
  };
  // With two levels, a "not changed" at either end suppresses the event, although Changed was
  // called inside. The last two rows go deeper than 32 levels: nesting still counts correctly
  // there, but a "not changed" given at level 33 does not suppress the event, so 40 levels with
  // FalseAt 33 fire once.
  const TCase cases[] = {{"two levels", 2, 0, 1},
                         {"inner end not changed", 2, 2, 0},
                         {"outer end not changed", 2, 1, 0},
                         {"thirty-three levels", 33, 0, 1},
                         {"forty levels, the 33rd says not changed", 40, 33, 1}};
  for (const TCase& k : cases) {
    counter->N = 0;
    for (int i = 0; i < k.Depth; ++i) c->BeginUpdate();
    c->Changed();
    // Ends run from the innermost level outwards. For Depth 2 and FalseAt 2 the calls are
    // EndUpdate(false) and then EndUpdate(true), and the counter must stay at 0 through both.
    for (int level = k.Depth; level >= 1; --level) {
      c->EndUpdate(level != k.FalseAt);
      if (level > 1) {
        EXPECT_EQ(counter->N, 0) << k.Name;
      }
    }
    EXPECT_EQ(counter->N, k.Fired) << k.Name;
    // A level left open here would make the next case's outermost end an inner one, and its event
    // would not fire.
    EXPECT_EQ(c->UpdateCount(), 0);
  }
  counter->N = 0;
  c->Changed();  // outside an update: at once
  EXPECT_EQ(counter->N, 1);
  // A change of a port counts as a change of the component.
  c->BeginUpdate();
  // Setting the input to nil on a port that was given none is still reported as a change. It is
  // held back by the open update: the counter stays at 1 here and goes to 2 at the end.
  c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(nullptr);
  EXPECT_EQ(counter->N, 1);
  c->EndUpdate(true);
  EXPECT_EQ(counter->N, 2);
  // The update brackets of the access reference end with "changed".
  Ref<IQZOperationBrackets> brackets = c->Initialize(nullptr)->GetUpdateBrackets();
  Ref<IQZOperationBracketsCookie> op;
  brackets->BeginOperation(op);
  c->Changed();
  // The operation is ended with true, which cancels it in the configuring brackets below. These
  // brackets announce the change all the same, so the counter goes from 2 to 3.
  brackets->EndOperation(op, true);
  EXPECT_EQ(counter->N, 3);
  UnadviseCookie(cookie, true);
}

TEST_F(Components, OnePortIsConfiguredAtATime) {
  Ref<TQZModelCommonComponent> c = NewComponent({{"A", "A"}, {"B", "B"}});
  Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
  Ref<IQZModelSocket> a = c->get_InputSockets()->SocketItemAt(0)->get_Socket();
  Ref<IQZModelSocket> b = c->get_InputSockets()->SocketItemAt(1)->get_Socket();
  auto counter = std::make_unique<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(c->get_OnChange().get(), MakeNotifyMethod<&TChangeCounter::Count>(counter.get()),
               cookie);
  EXPECT_EQ(ErrorOf([&] { access->GetSocketConfigureAssist(nullptr); }),
            "ASocket parameter of TQZModelCommonComponent.GetSocketConfigureAssist method must be "
            "initialized");
  EXPECT_EQ(ErrorOf([&] { access->GetSocketAccessReference(nullptr); }),
            "ASocket parameter of TQZModelCommonComponent.GetSocketAccessReference method must be "
            "initialized");
  // No port is being configured yet, so an access reference to b is given without trouble.
  EXPECT_TRUE(access->GetSocketAccessReference(b.get()));
  Ref<IQZOperationBrackets> brackets = access->GetSocketConfigureAssist(a.get());
  Ref<IQZOperationBracketsCookie> op;
  brackets->BeginOperation(op);
  EXPECT_EQ(a->get_Status(), ssConfiguring);
  // The error is caught by hand because its sender is checked along with its text: it has to name
  // the component, not the port.
  try {
    // The refusal comes when the brackets for b are requested, before an operation on b could
    // begin.
    access->GetSocketConfigureAssist(b.get());
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "The node component is in the port configuring state");
    EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(c.get()));
  }
  c->Changed();
  // Cancelling must also release the component from its configuring state; otherwise the request
  // for b below would raise again.
  brackets->EndOperation(op, true);  // cancelled: the update ends "not changed"
  EXPECT_EQ(counter->N, 0);
  EXPECT_NE(a->get_Status(), ssConfiguring);
  // Now another port may be configured; a successful end announces its change.
  brackets = access->GetSocketConfigureAssist(b.get());
  brackets->BeginOperation(op);
  c->Changed();
  // Ended with false, so not cancelled: the Changed call made inside the operation is now
  // announced, once.
  brackets->EndOperation(op, false);
  EXPECT_EQ(counter->N, 1);
  EXPECT_EQ(c->UpdateCount(), 0);
  UnadviseCookie(cookie, true);
}

// One bracket puts the port into its configuring state, marks a change as pending in the engine
// and opens an update of the component. Each of the three is checked after the begin and again
// after the end.
TEST_F(Components, TheTuningBracketHoldsPortsAndEngineInOneOperation) {
  Ref<TQZModelCommonComponent> c = NewComponent({{"In", "Input"}}, {{"Out", "Output"}});
  Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
  auto counter = std::make_unique<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(c->get_OnChange().get(), MakeNotifyMethod<&TChangeCounter::Count>(counter.get()),
               cookie);
  Ref<IQZModelSocket> in = c->get_InputSockets()->SocketItemAt(0)->get_Socket();
  Ref<IQZOperationBrackets> tune = access->GetTuneBrackets();
  // The cancelled round comes first and uses the same brackets as the second, so it also shows
  // that a cancelled operation leaves nothing behind that would stop the next one from announcing
  // its change.
  for (bool cancel : {true, false}) {
    counter->N = 0;
    Ref<IQZOperationBracketsCookie> op;
    tune->BeginOperation(op);
    EXPECT_EQ(in->get_Status(), ssConfiguring);
    EXPECT_TRUE(EngineOf(Intf(c).get())->GetChangePending());
    c->Changed();
    EXPECT_EQ(counter->N, 0);
    tune->EndOperation(op, cancel);
    EXPECT_EQ(counter->N, cancel ? 0 : 1);
    EXPECT_FALSE(EngineOf(Intf(c).get())->GetChangePending());
    EXPECT_NE(in->get_Status(), ssConfiguring);
    EXPECT_EQ(c->UpdateCount(), 0);
  }
  UnadviseCookie(cookie, true);
}

std::string WriteXml(IQZConfig* config) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config, stream.get(), false);
  // The bytes are copied into the string while stream is still in scope, as mem was handed to the
  // adapter and is not freed here.
  return std::string(mem->Data().begin(), mem->Data().end());
}

// Writes the component under a root named "Node", with a scheme taken from the component's own
// scheme type. ReadXml builds the same scheme and root, so text made here can be read there.
std::string Save(TQZModelComponent* component) {
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("Node", component->GetConfigSchemeType().get()).get());
  config->WriteObjectEx("Node", static_cast<IQZConfigPersistEx*>(component));
  return WriteXml(config.get());
}

// Parses the text into a config and stops there. The component supplies the scheme; loading the
// values into it is a separate ReadObject call by the test, on the same "Node" name.
Ref<IQZConfig> ReadXml(TQZModelComponent* component, std::string_view text) {
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("Node", component->GetConfigSchemeType().get()).get());
  auto* mem = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  ReadConfigXML(config.get(), stream.get());
  return config;
}

TEST_F(Components, TheStoredFormLeavesOutWhatIsEmpty) {
  Ref<TQZModelCommonComponent> inputsOnly = NewComponent({{"In", "Input"}});
  const std::string text = Save(inputsOnly.get());
  EXPECT_NE(text.find("<InputSockets"), std::string::npos) << text;
  // Searched for without the opening bracket, so the name may not occur as an element, an
  // attribute or part of a longer name.
  EXPECT_EQ(text.find("OutputSockets"), std::string::npos) << text;
  EXPECT_EQ(text.find("PropBinder"), std::string::npos) << text;
  EXPECT_EQ(text.find("Random"), std::string::npos) << text;
  // Saving built what a load starts from.
  EXPECT_EQ(inputsOnly->get_States(), kCreated);

  auto randomVendor = EngineVendor({}, {{"Out", "Output"}});
  randomVendor->Script.UsesRandom = true;
  Ref<TQZModelCommonComponent> random = NewComponent(randomVendor);
  // The seed is followed all the way round: 5 in this engine, RandSeed="5" in the text, and 5
  // again in the engine of a second component.
  random->get_Engine()->get_Random()->set_RandSeed(5);
  const std::string stored = Save(random.get());
  EXPECT_EQ(stored.find("InputSockets"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<OutputSockets"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<Random RandSeed=\"5\""), std::string::npos) << stored;

  // Loading it back into a new component of the kind restores the engine's settings.
  Ref<TQZModelCommonComponent> loaded = NewComponent(randomVendor);
  auto counter = std::make_unique<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(loaded->get_OnChange().get(),
               MakeNotifyMethod<&TChangeCounter::Count>(counter.get()), cookie);
  ReadXml(loaded.get(), stored)->ReadObject("Node", static_cast<IQZConfigPersist*>(loaded.get()));
  EXPECT_EQ(loaded->get_Engine()->get_Random()->get_RandSeed(), 5);
  // The load must close each update it opens; a count above 0 would hold back later change events
  // of the component.
  EXPECT_EQ(loaded->UpdateCount(), 0);
  EXPECT_LE(counter->N, 1);  // the load's changes are announced once at most
  UnadviseCookie(cookie, true);
}

// A coupler definition of none of the three kinds a component couples.
class TOtherCouplerDef
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelElementCouplerDef> {
  QZ_CLASS(TOtherCouplerDef, TQZCustomInterfacedObject)

 public:
  Ref<IUnknown> get_Source() override { return nullptr; }
  Ref<IUnknown> get_Dest() override { return nullptr; }
  void Couple(IUnknown*, IUnknown*) override {}
  // Both ends name ordinary item types, so the refusal is due to the kind of the definition and
  // not to an odd source or destination.
  TQZModelElementCouplerItemType get_SourceType() override { return mecSocket; }
  TQZModelElementCouplerItemType get_DestType() override { return mecEngine; }
};

class TOtherCouplerVendor : public testing::TScriptedEngineVendor {
  QZ_CLASS(TOtherCouplerVendor, testing::TScriptedEngineVendor)

 public:
  using TScriptedEngineVendor::TScriptedEngineVendor;
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override {
    // The single definition is made on the first call and kept, so a repeated build gets the same
    // list and not one that has grown by another item.
    if (fDefs->GetCount() == 0) {
      auto* item = static_cast<TQZModelElementCouplerDefItem*>(fDefs->CreateItem());
      item->SetCouplerDef(Make<TOtherCouplerDef>().As<IQZModelElementCouplerDef>());
    }
    return Ref<IQZModelElementCouplerDefItems>(fDefs.get());
  }

 private:
  Owned<TQZModelElementCouplerDefItems> fDefs = NewOwned<TQZModelElementCouplerDefItems>();
};

TEST_F(Components, ACouplerDefinitionOfAnotherKindIsRefused) {
  Ref<TOtherCouplerVendor> vendor =
      Make<TOtherCouplerVendor>(std::vector<TPortSpec>{{"In", "Input"}}, std::vector<TPortSpec>{});
  // The list of the fixture holds a reference to the vendor, and the component is made from that
  // entry.
  fEngineVendors.push_back(vendor);
  Ref<TQZModelCommonComponent> c = NewComponent(fEngineVendors.back());
  // The second attempt must fail in the same way as the first. If the first had left a part
  // behind, the getter could answer with a half-built component instead of raising.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ErrorOf([&] { c->get_InputSockets(); }), "Unknown type of the coupler definition");
    EXPECT_TRUE(c->get_States().IsEmpty());
  }
}

// The subscriber is a plain function subscribed with a nil first argument, so it has no object to
// write to and leaves the sender here. No reference is taken: the pointer is good for a comparison
// while the test still holds the component.
IUnknown* gDisposedSender = nullptr;
void OnComponentDispose(void*, IUnknown* sender) { gDisposedSender = sender; }
// Throws a standard exception and not one of the program's own, so disposal has to survive foreign
// exceptions too.
void OnComponentDisposeRaising(void*, IUnknown*) { throw std::runtime_error("subscriber failed"); }

TEST_F(Components, PortsAddedAtRunTimeGoWithALoadThatLacksThem) {
  // The definition allows several ports and has a minimum of 1, so the build makes one "Data"
  // port. With "Fixed" that gives the count of 2 below.
  TPortSpec multiple{"Data", "Data source", true, 1, -1};
  Ref<TQZModelCommonComponent> c = NewComponent({{"Fixed", "Fixed"}, multiple});
  Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  ASSERT_EQ(inputs->get_Count(), 2);
  // Adding a port needs a definition the component knows, so it is taken from the built "Data"
  // port at index 1.
  Ref<IQZModelSocketDef> def = inputs->SocketItemAt(1)->get_Socket()->get_SocketDef();
  Ref<IQZModelInputSocketItem> added = access->AddSocket(def.get());
  ASSERT_TRUE(added);
  EXPECT_EQ(inputs->get_Count(), 3);
  // The added port's changes reach the component.
  auto counter = std::make_unique<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(c->get_OnChange().get(), MakeNotifyMethod<&TChangeCounter::Count>(counter.get()),
               cookie);
  added->GetInputSocket()->set_Input(nullptr);
  EXPECT_EQ(counter->N, 1);
  // A stored form without "InputSockets": the run-time port goes, the others stay.
  ReadXml(c.get(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Node/>\n")
      ->ReadObject("Node", static_cast<IQZConfigPersist*>(c.get()));
  // The count goes from 3 back to 2 in the list fetched before the load, so the load changes the
  // existing collection and does not replace it.
  ASSERT_EQ(inputs->get_Count(), 2);
  EXPECT_EQ(inputs->SocketItemAt(0)->get_Name(), "Fixed");
  EXPECT_EQ(inputs->SocketItemAt(1)->get_Name(), "Data");
  // Deleting a built port is refused; an added one goes.
  added = access->AddSocket(def.get());
  access->DeleteSocket(added.get());
  EXPECT_EQ(inputs->get_Count(), 2);
  EXPECT_EQ(ErrorOf([&] { access->DeleteSocket(inputs->InputSocketItemAt(0).get()); }),
            "Failed to delete non-dynamic port");
  UnadviseCookie(cookie, true);
}

TEST_F(Components, DisposingTellsTheSubscribersAndFreesTheEngine) {
  Ref<TQZModelCommonComponent> c = NewComponent({{"In", "Input"}});
  // The engine and the access reference are fetched before the disposal and held across it, so
  // that the test can ask afterwards what each still answers.
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
  Ref<IQZDelegateConnectionCookie> told =
      c->get_OnDispose()->Advise(TQZUniversalDelegateHelper<IQZDisposeNotifyExDelegate>::New(
                                     nullptr, &OnComponentDispose, udmNoReference)
                                     .get());
  Ref<IQZDelegateConnectionCookie> raising =
      c->get_OnDispose()->Advise(TQZUniversalDelegateHelper<IQZDisposeNotifyExDelegate>::New(
                                     nullptr, &OnComponentDisposeRaising, udmNoReference)
                                     .get());
  // Cleared so that the comparison below cannot pass on a sender left from an earlier run.
  gDisposedSender = nullptr;
  // A subscriber that raises is logged; the disposal goes on.
  DisposeObject(Intf(c).get(), false);
  EXPECT_TRUE(SameInstance(gDisposedSender, Intf(c).get()));
  // The access reference outlives the disposal and answers nil instead of handing out a disposed
  // component.
  EXPECT_FALSE(access->GetModelComponent());
  EXPECT_FALSE(engine->get_InputPorts());  // the engine was disposed with its component
  // The object itself is still held by c. Disposal takes it back to the states of a component that
  // has built nothing.
  EXPECT_TRUE(c->get_States().IsEmpty());
}

}  // namespace
}  // namespace qz
