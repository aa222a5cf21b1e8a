// The inner input and output nodes: their engines' generic ports follow the port items, the
// check of the user-defined ports, and the external configuration of one port at a time.
#include "model/engines/inner_components.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "model/testing/engine_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;

// ---------------------------------------------------------------------------------------
// Engines

class InnerComponentEngines : public testing::SocketItemsFixture {};

// Runs one engine through build, insert, delete, reorder and clear, for both node tests below.
// TPort is the generic port class expected on the engine's side, and side fetches the port item
// list whose count must match the ports. The items must start with exactly three entries, because
// the indexes and counts below are written out for three. The return type is void since the ASSERT
// macros leave with a plain return; a failed one ends this helper, not the test that called it.
template <class TEngine, class TPort>
void CheckPortsFollowTheItems(testing::SocketItemsFixture& f, TQZModelSocketItems* items,
                              TQZModelEnginePortItems* (*side)(TEngine*)) {
  Ref<TEngine> engine = Make<TEngine>();
  // The interface is looked up at run time from the object base, so a class that does not offer it
  // gives nil, and the check below stops before the first use.
  IQZModelSocketItems* list = static_cast<IQZModelSocketItems*>(
      dynamic_cast<IQZModelSocketItems*>(static_cast<TQZObject*>(items)));
  ASSERT_TRUE(list);
  auto socketAt = [&](int32_t i) { return list->SocketItemAt(i)->get_Socket(); };
  // The engine hands out its ports as plain objects, so the socket is reached by asking the port
  // for its engine port interface. An unbound port answers nil here, which the insertion step
  // relies on.
  auto boundAt = [&](int32_t i) {
    return QueryInterfaceOrRaise<IQZModelEnginePort>(engine->PortAt(i)->GetUnknownEntry())
        ->get_Socket();
  };
  engine->SyncSocketItems(list, false);
  ASSERT_EQ(engine->PortCount(), 3);
  ASSERT_EQ(side(engine.get())->GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(dynamic_cast<TPort*>(engine->PortAt(i)));
    EXPECT_TRUE(SameInstance(boundAt(i).get(), socketAt(i).get()));
  }
  // The addresses are kept to tell a port that moved from one that was made anew: the later checks
  // compare identity, not just type and count. Neither pointer is used after Clear.
  TQZObject* first = engine->PortAt(0);
  TQZObject* third = engine->PortAt(2);
  // An item inserted in the middle gets a generic port at its index, also without a port of
  // its own (nothing bound yet); the others keep their ports.
  items->Insert(1);
  // Inserting at 1 shifts what follows: [first, second, third] becomes [first, new, second,
  // third], so third is now expected at 3.
  engine->SyncSocketItems(list, false);
  ASSERT_EQ(engine->PortCount(), 4);
  EXPECT_EQ(engine->PortAt(0), first);
  ASSERT_TRUE(dynamic_cast<TPort*>(engine->PortAt(1)));
  EXPECT_FALSE(boundAt(1));
  EXPECT_EQ(engine->PortAt(3), third);
  // A port-state broadcast passes the unbound port by.
  engine->BroadcastPortState(3);
  // This removes the item inserted above, so the original three are back and the next Delete(1)
  // hits the original middle one.
  items->Delete(1);
  engine->SyncSocketItems(list, false);
  ASSERT_EQ(engine->PortCount(), 3);
  EXPECT_EQ(engine->PortAt(2), third);
  // Deleting the middle item disposes its port; the others stay, the third moves up.
  items->Delete(1);
  engine->SyncSocketItems(list, false);
  ASSERT_EQ(engine->PortCount(), 2);
  EXPECT_EQ(engine->PortAt(0), first);
  EXPECT_EQ(engine->PortAt(1), third);
  // A new order moves the ports instead of making new ones.
  items->SocketItemObjectAt(1)->SetIndex(0);
  // Two items are left and the one at 1 went to 0, so [first, third] must become [third, first].
  // This is the one call here that passes force as true.
  engine->SyncSocketItems(list, true);
  ASSERT_EQ(engine->PortCount(), 2);
  EXPECT_EQ(engine->PortAt(0), third);
  EXPECT_EQ(engine->PortAt(1), first);
  // Order and binding are separate results: a port in the right place could still hold the socket
  // of another item, so the bindings are checked again after the move.
  for (int32_t i = 0; i < 2; ++i) EXPECT_TRUE(SameInstance(boundAt(i).get(), socketAt(i).get()));
  // Every item that goes takes its port along.
  items->Clear();
  engine->SyncSocketItems(list, false);
  EXPECT_EQ(engine->PortCount(), 0);
  EXPECT_EQ(side(engine.get())->GetCount(), 0);
  (void)f;
}

TEST_F(InnerComponentEngines, InputNodeEngineHasOneGenericOutputPortPerOutputItem) {
  TQZModelOutputSocketItems* items = BuiltOutputs(Vendor({}, {{"A", "A"}, {"B", "B"}, {"C", "C"}}));
  // The sides cross over: the inner input node passes data into the nested workflow, so its
  // user-defined ports are outputs. The template arguments are written out because a lambda gives
  // the compiler nothing to deduce TEngine from; having no captures, it then converts to the plain
  // function pointer.
  CheckPortsFollowTheItems<TQZModelInputComponentEngine, TQZGenericEngineOutputPort>(
      *this, items, [](TQZModelInputComponentEngine* e) -> TQZModelEnginePortItems* {
        return e->OutputPortItems();
      });
}

TEST_F(InnerComponentEngines, OutputNodeEngineHasOneGenericInputPortPerInputItem) {
  TQZModelInputSocketItems* items = BuiltInputs(Vendor({{"A", "A"}, {"B", "B"}, {"C", "C"}}));
  // The mirror image of the test above: the output node's engine takes data in, so both the item
  // list and the expected port class are those of inputs.
  CheckPortsFollowTheItems<TQZModelOutputComponentEngine, TQZGenericEngineInputPort>(
      *this, items, [](TQZModelOutputComponentEngine* e) -> TQZModelEnginePortItems* {
        return e->InputPortItems();
      });
}

// A run of an inner node's engine completes its process, unless the run was cancelled.
TEST_F(InnerComponentEngines, ARunCompletesItsProcessUnlessCancelled) {
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>();
  Ref<TQZModelInputComponentEngine> engine = Make<TQZModelInputComponentEngine>();
  Ref<IQZProgressTrackerProcess> plain;
  tracker->CreateProcess(plain, "Run", nullptr);
  // The engine has no work of its own, yet the process must not stay open after the call, or
  // whoever waits for the run would see it unfinished.
  engine->ExecuteEx(plain.get());
  EXPECT_EQ(plain->GetStatus(), ptpsCompleted);
  Ref<IQZProgressTrackerProcess> cancelled;
  tracker->CreateProcess(cancelled, "Run", nullptr);
  // Cancelling before the run starts means the engine meets a process whose status is already
  // final; completing it regardless would hide the cancellation.
  cancelled->CancelProcess(kNoStatuses);
  engine->ExecuteEx(cancelled.get());
  EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);
}

TEST_F(InnerComponentEngines, NilItemsAreRefused) {
  Ref<TQZModelInputComponentEngine> engine = Make<TQZModelInputComponentEngine>();
  // The message names the concrete class although SyncSocketItems is declared in the shared base,
  // so the name has to come from the object and not from the method's own class.
  EXPECT_EQ(ErrorOf([&] { engine->SyncSocketItems(nullptr, false); }),
            "Items parameter of TQZModelInputComponentEngine.SyncSocketItems method must be "
            "initialized");
}

// ---------------------------------------------------------------------------------------
// Checking the user-defined ports

TEST(InnerPorts, CheckMessages) {
  const std::string kSingle = "Port name can be unspecified only if the port is single";
  struct TCase {
    const char* Name;
    bool Inputs;
    std::vector<TQZInnerPortInfo> Ports;
    std::string Message;
  };
  // The port fields are display name, typed, unnamed. One port can land in both lists: in the case
  // with both faults on outputs, A has neither type nor name and is listed twice, while B is typed
  // and appears in the name list alone. A single port may stay unnamed even when its type is
  // missing, so that case reports the type and nothing else.
  const std::vector<TCase> cases = {
      {"single unnamed output", false, {{"Out", true, true}}, ""},
      {"named outputs", false, {{"A", true, false}, {"B", true, false}}, ""},
      {"no ports", true, {}, ""},
      {"two outputs, one unnamed",
       false,
       {{"A", true, false}, {"Output 2", true, true}},
       "No name of the following outputs specified: Output 2\r\n" + kSingle},
      {"untyped outputs",
       false,
       {{"A", false, false}, {"B", true, false}, {"C", false, false}},
       "The following output types are not specified: A, C"},
      {"single untyped unnamed output",
       false,
       {{"Out", false, true}},
       "The following output types are not specified: Out"},
      {"both, outputs",
       false,
       {{"A", false, true}, {"B", true, true}},
       "The following output types are not specified: A\r\n"
       "No name of the following outputs specified: A, B\r\n" +
           kSingle},
      {"both, inputs",
       true,
       {{"In 1", false, false}, {"In 2", true, true}, {"In 3", true, true}},
       "The following input types are not specified: In 1\r\n"
       "No name of the following inputs specified: In 2, In 3\r\n" +
           kSingle},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(InnerPortsCheckMessage(c.Inputs, c.Ports), c.Message);
    // Raising must give the very text the check returns, and an empty text must raise nothing,
    // which ErrorOf reports as kNoError. The null sender shows that the message does not depend on
    // one.
    EXPECT_EQ(ErrorOf([&] { ValidateInnerPorts(nullptr, c.Inputs, c.Ports); }),
              c.Message.empty() ? testing::kNoError : c.Message);
  }
}

// ---------------------------------------------------------------------------------------
// External configuration

class TTestInnerComponent : public TQZInterfacedObject, public IQZInnerConfigurationController {
  // The error text expected for a nil socket contains this class name, so renaming the class means
  // changing that expectation too.
  QZ_CLASS(TTestInnerComponent, TQZInterfacedObject)

 public:
  // The component is passed twice: as the object that contains the brackets and as the controller
  // that receives the callbacks. Passing it before its construction has ended works because the
  // configuration's constructor just stores the two pointers.
  TTestInnerComponent() : fConfiguration(this, this) {}
  void BeginComponentUpdate() override { Log.push_back("begin update"); }
  void EndComponentUpdate(bool changed) override {
    Log.push_back(changed ? "end update changed" : "end update aborted");
  }
  void BeginItemUpdate(IUnknown*) override { Log.push_back("begin item"); }
  void EndItemUpdate(IUnknown*, bool cancel) override {
    Log.push_back(cancel ? "end item aborted" : "end item");
  }
  bool ItemChangeRunning() override { return ItemChanging; }

  TQZInnerExternalConfiguration& Configuration() { return fConfiguration; }
  // Holds the calls in the order they arrived. The tests compare the whole list, so a missing,
  // extra or swapped bracket fails them.
  std::vector<std::string> Log;
  bool ItemChanging = false;

 private:
  TQZInnerExternalConfiguration fConfiguration;
};

class InnerExternalConfiguration : public testing::SocketItemsFixture {
 protected:
  void SetUp() override {
    SocketItemsFixture::SetUp();
    fItems = BuiltOutputs(Vendor({}, {{"A", "A"}, {"B", "B"}}));
    fComponent = Make<TTestInnerComponent>();
  }
  void TearDown() override {
    // The component is released before the base fixture tears down, because its configuration
    // records an item without counting it.
    fComponent = nullptr;
    SocketItemsFixture::TearDown();
  }
  // The pointer is borrowed: the counted reference ends with this statement, so the result is
  // valid as long as the item keeps its socket.
  IQZModelSocket* SocketAt(int32_t i) { return fItems->OutputItemAt(i)->get_Socket().get(); }
  IUnknown* ItemAt(int32_t i) { return fItems->SocketItemObjectAt(i)->GetUnknownEntry(); }

  TQZModelOutputSocketItems* fItems = nullptr;
  Ref<TTestInnerComponent> fComponent;
};

TEST_F(InnerExternalConfiguration, OnePortAtATime) {
  TQZInnerExternalConfiguration& c = fComponent->Configuration();
  EXPECT_EQ(ErrorOf([&] { c.GetSocketConfigureAssist(nullptr, nullptr); }),
            "ASocket parameter of TTestInnerComponent.GetSocketConfigureAssist method must be "
            "initialized");
  // The nil call above raised without taking the claim, otherwise this request would be refused.
  Ref<IQZOperationBrackets> assist = c.GetSocketConfigureAssist(SocketAt(0), ItemAt(0));
  ASSERT_TRUE(assist);
  EXPECT_EQ(c.ConfiguredItem(), ItemAt(0));
  // Requesting and opening are two steps. The request already records the item and shuts others
  // out, but Configuring turns true with BeginOperation.
  EXPECT_FALSE(c.Configuring());
  // A second port (or the same one) before the first configuration ended is refused.
  EXPECT_EQ(ErrorOf([&] { c.GetSocketConfigureAssist(SocketAt(1), ItemAt(1)); }),
            "The external port component has already been configuring");
  Ref<IQZOperationBracketsCookie> cookie;
  assist->BeginOperation(cookie);
  EXPECT_TRUE(c.Configuring());
  EXPECT_EQ(ErrorOf([&] { c.GetSocketConfigureAssist(SocketAt(0), ItemAt(0)); }),
            "The external port component has already been configuring");
  // The second argument says whether the operation is cancelled. Ending closes the brackets in
  // reverse order, the item before the component, and gives up both the item and the claim.
  assist->EndOperation(cookie, false);
  EXPECT_FALSE(c.Configuring());
  EXPECT_EQ(c.ConfiguredItem(), nullptr);
  EXPECT_EQ(fComponent->Log, (std::vector<std::string>{"begin update", "begin item", "end item",
                                                       "end update changed"}));
  // Ended, another port may be configured; the assist is the same object.
  fComponent->Log.clear();
  Ref<IQZOperationBrackets> again = c.GetSocketConfigureAssist(SocketAt(1), ItemAt(1));
  EXPECT_TRUE(SameInstance(again.get(), assist.get()));
  again->BeginOperation(cookie);
  again->EndOperation(cookie, true);  // aborted
  // A cancel reaches both levels: the item bracket ends with cancel true, the component bracket
  // with changed false.
  EXPECT_EQ(fComponent->Log, (std::vector<std::string>{"begin update", "begin item",
                                                       "end item aborted", "end update aborted"}));
}

// A port that is no item's (the lookup found none) still holds the one configuration.
TEST_F(InnerExternalConfiguration, APortOfNoItemHoldsTheConfigurationToo) {
  TQZInnerExternalConfiguration& c = fComponent->Configuration();
  // With nil as its item, ConfiguredItem looks the same as with no claim at all, so the refusal
  // below shows that the claim is tracked apart from the item.
  Ref<IQZOperationBrackets> assist = c.GetSocketConfigureAssist(SocketAt(0), nullptr);
  ASSERT_TRUE(assist);
  EXPECT_EQ(ErrorOf([&] { c.GetSocketConfigureAssist(SocketAt(1), ItemAt(1)); }),
            "The external port component has already been configuring");
  Ref<IQZOperationBracketsCookie> cookie;
  assist->BeginOperation(cookie);
  EXPECT_TRUE(c.Configuring());
  EXPECT_EQ(ErrorOf([&] { c.GetSocketConfigureAssist(SocketAt(0), nullptr); }),
            "The external port component has already been configuring");
  assist->EndOperation(cookie, false);
  // No item, no item bracket; once ended another port may be configured.
  EXPECT_EQ(fComponent->Log, (std::vector<std::string>{"begin update", "end update changed"}));
  EXPECT_TRUE(c.GetSocketConfigureAssist(SocketAt(1), ItemAt(1)));
}

// While an item change is being mirrored, the configuration opens no update of the component.
TEST_F(InnerExternalConfiguration, NoComponentUpdateDuringAnItemChange) {
  TQZInnerExternalConfiguration& c = fComponent->Configuration();
  // The flag is set before the operation opens and stays set until it has ended. The log then
  // holds the item bracket alone, with neither half of the component's bracket.
  fComponent->ItemChanging = true;
  Ref<IQZOperationBrackets> assist = c.GetSocketConfigureAssist(SocketAt(0), ItemAt(0));
  Ref<IQZOperationBracketsCookie> cookie;
  assist->BeginOperation(cookie);
  assist->EndOperation(cookie, false);
  EXPECT_EQ(fComponent->Log, (std::vector<std::string>{"begin item", "end item"}));
}

// Threads asking at once: exactly one configuration opens, the others are refused.
TEST_F(InnerExternalConfiguration, ConcurrentRequestsOpenOneConfiguration) {
  TQZInnerExternalConfiguration& c = fComponent->Configuration();
  constexpr int kThreads = 8;
  // The latch holds the threads back until the eighth has arrived, so that the requests run as
  // close together as possible.
  std::latch start(kThreads);
  std::atomic<int> granted{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      try {
        // Even threads ask for port 0 and odd ones for port 1, so the claim is contested both for
        // the same port and between different ports.
        if (c.GetSocketConfigureAssist(SocketAt(t % 2), ItemAt(t % 2))) ++granted;
      } catch (const std::exception&) {
        // The refusal has to be caught inside the thread, since an exception leaving a thread
        // function terminates the program.
        ++refused;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // No thread opens or ends the configuration, so the claim is never given back and the count of
  // one does not depend on timing.
  EXPECT_EQ(granted.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
}

}  // namespace
}  // namespace qz
