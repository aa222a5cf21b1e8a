// The derived component: the derived vendor as its vendor, initialised from the base unless a
// load follows, only its differences stored, re-applied to a newer base, the stale mark of an
// inner derived level, and no forwarding of interfaces the inner component lacks.

#include "model/control/derived_component.h"

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/load_config_context.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor_settings.h"
#include "model/testing/stub_members.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {
namespace {

Ref<IQZObjectConfigWrapper> Snapshot(std::string caption, std::string description);

// An inner component whose settings are a persisted object with a caption (vendor settings,
// whose owner answers for what they ask while loading).
class TPersistComponent
    : public TQZImplements<TQZInterfacedObject, IQZModelComponent, IQZConfigPersistEx> {
  QZ_CLASS(TPersistComponent, TQZInterfacedObject)

 public:
  TPersistComponent() {
    Ref<IQZObjectConfigWrapper> any = Snapshot("", "");
    Settings->Hooks.BaseNodeConfiguration = [any](const TGUID&) {
      Ref<IQZConfigReaderElement> e;
      any->GetConfigElement(e);
      return e;
    };
    Settings->Hooks.DerivedVendorGuid = [](const TGUID&, TGUID& g) {
      g = TGUID{};
      return true;
    };
  }
  Ref<TQZDerivedVendorSettings> Settings = Make<TQZDerivedVendorSettings>();
  int Initialized = 0;
  Ref<IQZModelComponentEngine> get_Engine() override { return {}; }
  Ref<IQZModelInputSocketItems> get_InputSockets() override { return {}; }
  Ref<IQZModelOutputSocketItems> get_OutputSockets() override { return {}; }
  ::qz::TQZModelComponentStates get_States() override { return {}; }
  Ref<IQZModelElementCouplerItems> get_Couplers() override { return {}; }
  Ref<IQZModelComponentSocketCouplerItems> get_SocketCouplers() override { return {}; }
  Ref<IQZModelComponentVendor> GetComponentVendor() override { return {}; }
  Ref<IQZDisposeNotifyExDelegateConnectionPoint> get_OnDispose() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnEngineChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnInputSocketsChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnOutputSocketsChange() override { return {}; }
  Ref<IQZModelComponentAccessReference> Initialize(IUnknown*) override {
    ++Initialized;
    return {};
  }
  void Load(IQZConfigReaderElement* reader) override { Settings->Load(reader); }
  void Save(IQZConfigWriterElement* writer) override { Settings->Save(writer); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return Settings->get_SchemeType(); }
};

Ref<IQZObjectConfigWrapper> Snapshot(std::string caption, std::string description) {
  auto settings = Make<TQZDerivedVendorSettings>();
  settings->Caption = std::move(caption);
  settings->Description = std::move(description);
  auto w = Make<TQZObjectConfigWrapper>();
  w->SaveObject(static_cast<IQZConfigPersistEx*>(settings.get()));
  return Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(w.get()));
}

class DerivedModelComponent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelControlModule(); }
  Ref<TQZDerivedModelComponent> MakeDerived(Ref<IQZModelComponent> inner) {
    return Make<TQZDerivedModelComponent>(nullptr, std::move(inner), fBase, TGUID{},
                                          [this](bool& current) {
                                            current = true;
                                            return fVendorBase;
                                          });
  }
  Ref<IQZObjectConfigWrapper> fBase = Snapshot("base", "d");
  Ref<IQZObjectConfigWrapper> fVendorBase = fBase;
};

TEST_F(DerivedModelComponent, InitialisedFromTheBaseStoringOnlyItsDifferences) {
  auto inner = Make<TPersistComponent>();
  Ref<TQZDerivedModelComponent> derived = MakeDerived(Ref<IQZModelComponent>(inner.get()));
  {
    TQZLoadConfigFrame frame;  // a load follows: nothing taken from the base yet
    derived->Initialize(nullptr);
    frame.Finish();
  }
  EXPECT_EQ(inner->Settings->Caption, "");
  derived->Initialize(nullptr);
  EXPECT_EQ(inner->Initialized, 2);
  EXPECT_EQ(inner->Settings->Caption, "base");

  inner->Settings->Caption = "own";
  Ref<IQZConfig> tree = CreateConfig("C", derived->get_SchemeType().get());
  Ref<IQZConfigWriterElement> root = tree->get_Elements()->Add("C", nullptr);
  derived->Save(root.get());
  Ref<IQZConfigReaderElement> saved = root.As<IQZConfigReaderElement>();
  EXPECT_EQ(saved->ReadString("Caption"), "own");
  EXPECT_FALSE(saved->IsAssigned("Description"));

  // A newer base: the difference stays, the rest follows.
  fVendorBase = Snapshot("base 2", "d2");
  derived->MarkVendorModified();
  EXPECT_TRUE(derived->get_VendorModified());
  derived->UpdateConfiguration(false, false);
  EXPECT_FALSE(derived->get_VendorModified());
  EXPECT_EQ(inner->Settings->Caption, "own");
  EXPECT_EQ(inner->Settings->Description, "d2");

  derived->ResetConfiguration();
  EXPECT_EQ(inner->Settings->Caption, "base 2");
  DisposeObject(static_cast<IQZModelComponent*>(derived.get()), false);
  EXPECT_FALSE(derived->InnerComponent());
}

TEST_F(DerivedModelComponent, AStaleInnerDerivedLevelAndNoForwardingOfMissingInterfaces) {
  auto plain = Make<TPersistComponent>();
  Ref<TQZDerivedModelComponent> inner = MakeDerived(Ref<IQZModelComponent>(plain.get()));
  Ref<TQZDerivedModelComponent> outer =
      MakeDerived(Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(inner.get())));
  EXPECT_FALSE(outer->get_VendorModified());
  inner->MarkVendorModified();
  EXPECT_TRUE(outer->get_VendorModified());
  outer->UpdateConfiguration(false, false);
  EXPECT_FALSE(outer->get_VendorModified());
  EXPECT_FALSE(inner->get_VendorModified());

  IQZModelComponent* asComponent = outer.get();
  EXPECT_FALSE(Supports(asComponent, IQZActivatable::IID));
  EXPECT_TRUE(Supports(asComponent, IQZDerivedModelComponent::IID));
  EXPECT_TRUE(Supports(asComponent, IQZReference::IID));
}

}  // namespace
}  // namespace qz
