// A derived vendor's core end to end below the node model: components made over inner
// components of the base kind, a base change marking them, and an update taking the newest copy
// with the differences kept.

#include "model/control/derived_vendor_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/testing/error_of.h"
#include "model/control/control_module.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A component of the base kind: its settings are vendor settings with a caption.
class TBaseKindComponent
    : public TQZImplements<TQZInterfacedObject, IQZModelComponent, IQZConfigPersistEx> {
  // Only the settings matter here: Load, Save and the scheme type forward to them, so the
  // differences under test are differences between published settings properties. The other
  // getters return empty results.
  QZ_CLASS(TBaseKindComponent, TQZInterfacedObject)

 public:
  TBaseKindComponent() {
    // The settings load without a stored base of their own: their owner answers.
    auto any = Make<TQZObjectConfigWrapper>();
    // Default settings are saved into the wrapper once, so the hook below has a real element to
    // hand out.
    any->SaveObject(static_cast<IQZConfigPersistEx*>(Make<TQZDerivedVendorSettings>().get()));
    Ref<IQZObjectConfigWrapper> kept(static_cast<IQZObjectConfigWrapper*>(any.get()));
    Settings->Hooks.BaseNodeConfiguration = [kept](const TGUID&) {
      Ref<IQZConfigReaderElement> e;
      kept->GetConfigElement(e);
      return e;
    };
    // Settings without a stored GUID of their own need this answer too. Returning true is what
    // counts: LoadBase accepts the zero GUID and goes on.
    Settings->Hooks.DerivedVendorGuid = [](const TGUID&, TGUID& g) {
      g = TGUID{};
      return true;
    };
  }
  Ref<TQZDerivedVendorSettings> Settings = Make<TQZDerivedVendorSettings>();
  Ref<IQZModelComponentEngine> get_Engine() override { return {}; }
  Ref<IQZModelInputSocketItems> get_InputSockets() override { return {}; }
  Ref<IQZModelOutputSocketItems> get_OutputSockets() override { return {}; }
  TQZModelComponentStates get_States() override { return {}; }
  Ref<IQZModelElementCouplerItems> get_Couplers() override { return {}; }
  Ref<IQZModelComponentSocketCouplerItems> get_SocketCouplers() override { return {}; }
  Ref<IQZModelComponentVendor> GetComponentVendor() override { return {}; }
  Ref<IQZDisposeNotifyExDelegateConnectionPoint> get_OnDispose() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnEngineChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnInputSocketsChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnOutputSocketsChange() override { return {}; }
  Ref<IQZModelComponentAccessReference> Initialize(IUnknown*) override { return {}; }
  // Loading replaces the values in Settings, which is why the tests can read a derived component's
  // outcome straight from its inner component.
  void Load(IQZConfigReaderElement* reader) override { Settings->Load(reader); }
  void Save(IQZConfigWriterElement* writer) override { Settings->Save(writer); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return Settings->get_SchemeType(); }
};

class DerivedVendorCore : public ::testing::Test {
 protected:
  // Runs once, before any fixture is constructed, so the module is registered before settings are
  // first saved or loaded.
  static void SetUpTestSuite() { RegisterModelControlModule(); }
  DerivedVendorCore() {
    // Filled in before fCore is built, because the core's constructor takes its first copy of the
    // base when none is stored.
    fBase->Settings->Caption = "base";
    fBase->Settings->Description = "d";
    // ctDerivedNode is what lets CreateComponent succeed; the last test takes it away.
    fSettings->Targets = {ctExecNode, ctDerivedNode};
    fSettings->Caption = "Model";
    auto tick = fTick;
    auto clock = std::make_shared<TQZProgressClock>();
    // The clock reads fTick, which no test advances, so time stands still at 0 and a scheduled
    // refresh does not come due by itself.
    clock->TickCount = [tick] { return tick->load(); };
    fQueue.emplace(TQZDelayedTaskQueue::TOptions{clock, nullptr, true});
    fCore.emplace(
        *fQueue,
        TQZDerivedBaseSnapshot::TBase{[this] {
                                        // Reads fBase when called, so a copy taken after a test
                                        // edits the settings holds the edited values.
                                        return Ref<IQZConfigPersistEx>(
                                            static_cast<IQZConfigPersistEx*>(fBase.get()));
                                      },
                                      nullptr, [] { return std::string("Model"); }},
        fSettings);
  }
  // The inner component comes back through the parameter, so a test can edit and inspect the
  // settings beneath the derived component.
  Ref<TQZDerivedModelComponent> NewDerived(Ref<TBaseKindComponent>& inner) {
    inner = Make<TBaseKindComponent>();
    Ref<TQZDerivedModelComponent> c =
        fCore->CreateComponent(nullptr, Ref<IQZModelComponent>(inner.get()));
    c->Initialize(nullptr);
    return c;
  }

  std::shared_ptr<std::atomic<uint64_t>> fTick = std::make_shared<std::atomic<uint64_t>>(0);
  Ref<TBaseKindComponent> fBase = Make<TBaseKindComponent>();
  Ref<TQZDerivedVendorSettings> fSettings = Make<TQZDerivedVendorSettings>();
  // Declared before fCore and therefore destroyed after it, since the core's snapshot was given a
  // reference to this queue.
  std::optional<TQZDelayedTaskQueue> fQueue;
  std::optional<TQZDerivedVendorCore> fCore;
};

// Follows one base change through two components: "first" has a Description of its own, while
// "second" differs from the base in nothing.
TEST_F(DerivedVendorCore, ABaseChangeReachesEveryDerivedComponent) {
  Ref<TBaseKindComponent> inner1, inner2;
  Ref<TQZDerivedModelComponent> first = NewDerived(inner1);
  Ref<TQZDerivedModelComponent> second = NewDerived(inner2);
  EXPECT_EQ(inner1->Settings->Caption, "base");
  EXPECT_FALSE(first->get_VendorModified());
  inner1->Settings->Description = "own";  // the first node's one difference

  fBase->Settings->Caption = "base 2";
  fCore->BaseChanged();
  EXPECT_TRUE(first->get_VendorModified());
  EXPECT_TRUE(second->get_VendorModified());
  // Two components were marked, yet only one refresh waits: the snapshot is refreshed once for all
  // of them.
  EXPECT_EQ(fQueue->Count(), 1u);

  first->UpdateConfiguration(false, false);  // takes the copy at once: the wait ends
  EXPECT_EQ(fQueue->Count(), 0u);
  EXPECT_FALSE(first->get_VendorModified());
  EXPECT_EQ(inner1->Settings->Caption, "base 2");
  EXPECT_EQ(inner1->Settings->Description, "own");
  // Updating one component clears only its own mark, even though the shared copy is already fresh.
  EXPECT_TRUE(second->get_VendorModified());
  second->UpdateConfiguration(false, false);
  EXPECT_EQ(inner2->Settings->Caption, "base 2");
  // With no difference of its own, the second component keeps the base's Description.
  EXPECT_EQ(inner2->Settings->Description, "d");

  // A disposed component leaves; without components a change schedules nothing.
  second = nullptr;
  // Dropping the last outside reference disposes the component and removes its link; the links do
  // not keep components alive.
  first = nullptr;
  EXPECT_EQ(fCore->Links().Count(), 0u);
  fCore->BaseChanged();
  EXPECT_EQ(fQueue->Count(), 0u);
}

TEST_F(DerivedVendorCore, DerivedNodesOnlyWhenTheTargetsAllowThem) {
  // Changed after the core was built: CreateComponent reads the targets from the shared settings
  // at each call.
  fSettings->Targets = {ctExecNode};
  Ref<TBaseKindComponent> inner;
  // The name in the message is the settings' Caption, "Model". The error leaves NewDerived before
  // Initialize is reached.
  EXPECT_EQ(ErrorOf([&] { NewDerived(inner); }),
            "Creation of derived nodes by Model component is not allowed");
}

}  // namespace
}  // namespace qz
