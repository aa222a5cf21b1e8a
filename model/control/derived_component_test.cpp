// The derived component: the derived vendor as its vendor, initialised from the base unless a
// load follows, only its differences stored, re-applied to a newer base, the stale mark of an
// inner derived level, no forwarding of interfaces the inner component lacks, and the base
// package's locale settings in the inner component's scope.

#include "model/control/derived_component.h"

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/load_config_context.h"
#include "core/registry/scopes.h"
#include "core/testing/copying_locale.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor.h"
#include "model/control/derived_vendor_settings.h"
#include "model/control/exec_node.h"
#include "model/testing/stub_members.h"
#include "model/testing/test_vendors.h"
#include "model/testing/test_workflow.h"
#include "model/workflow/object_config_wrapper.h"
#include "model/workflow/package_context.h"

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

// A kind whose nodes may be inactive themselves: answers Answer and records what it was asked.
class TActivateKind
    : public TQZImplements<testing::TAComponentVendor, IQZModelComponentActivateMetadata> {
  QZ_CLASS(TActivateKind, testing::TAComponentVendor)

 public:
  bool Answer = true;
  IQZModelComponent* Asked = nullptr;
  bool QueryActivateFlag(IQZModelComponent* Component) override {
    Asked = Component;
    return Answer;
  }
};

// An inner component of a kind (nil: none) with a resolve state of its own.
class TResolvingComponent : public TQZImplements<TPersistComponent, IQZModelComponentState> {
  QZ_CLASS(TResolvingComponent, TPersistComponent)

 public:
  Ref<IQZModelComponentVendor> Kind;
  bool Synchronized = false;
  bool Ready = false;
  Ref<IQZModelComponentVendor> GetComponentVendor() override { return Kind; }
  bool IsOutputsSynchronized() override { return Synchronized; }
  bool IsReady() override { return Ready; }
};

// An inner component that runs and stops (counting both) and has an interfaces scope.
class TRunningComponent : public TQZImplements<TPersistComponent, IQZActivatable, IQZDeactivatable,
                                               IQZInterfacesScopeContainer> {
  QZ_CLASS(TRunningComponent, TPersistComponent)

 public:
  TRunningComponent() : fScope(TQZInterfacesScope::Create(nullptr)) {}
  void ExecuteEx(IUnknown* context) override {
    ++Runs;
    LastContext = context;
  }
  void Deactivate() override { ++Stops; }
  Ref<IQZInterfacesScope> get_Scope() override {
    return Ref<IQZInterfacesScope>(fScope->AsScope());
  }
  int Runs = 0, Stops = 0;
  IUnknown* LastContext = nullptr;

 private:
  Owned<TQZInterfacesScope> fScope;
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
  Ref<IQZModelComponentAccessReference> access = derived->Initialize(nullptr);
  EXPECT_EQ(inner->Initialized, 2);
  EXPECT_EQ(inner->Settings->Caption, "base");
  // The node's access answers the derived component (the derived vendor's, saving differences),
  // not the inner component of the base kind.
  ASSERT_TRUE(access);
  EXPECT_TRUE(SameInstance(access->GetModelComponent().get(),
                           static_cast<IQZModelComponent*>(derived.get())));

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
  EXPECT_FALSE(access->GetModelComponent()) << "nothing once the component is gone";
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

// What the component answers itself: running, stopping and its interfaces scope only when the
// inner component has them, but as the derived component (asked back, it is the derived one),
// and references to itself as a component and as a derived component that let it go.
TEST_F(DerivedModelComponent, ItAnswersActivationScopeAndReferencesAsItself) {
  for (bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "an inner component that runs" : "one that does not");
    Ref<TRunningComponent> running = runs ? Make<TRunningComponent>() : nullptr;
    Ref<IQZModelComponent> inner =
        runs ? Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(running.get()))
             : Ref<IQZModelComponent>(
                   static_cast<IQZModelComponent*>(Make<TPersistComponent>().get()));
    Ref<TQZDerivedModelComponent> derived = MakeDerived(inner);
    Ref<IUnknown> self(static_cast<IQZModelComponent*>(derived.get()));
    for (const TGUID& iid : {IQZActivatable::IID, IQZDeactivatable::IID}) {
      Ref<IUnknown> answered;
      const bool found = self->QueryInterface(iid, answered.put_void()) == S_OK;
      EXPECT_EQ(found, runs);
      if (found) {
        EXPECT_TRUE(answered.As<IQZDerivedModelComponent>()) << "not the inner one";
      }
    }
    Ref<IQZInterfacesScopeContainer> container = self.As<IQZInterfacesScopeContainer>();
    ASSERT_TRUE(container);
    EXPECT_TRUE(container.As<IQZDerivedModelComponent>());
    if (runs) {
      EXPECT_TRUE(SameInstance(container->get_Scope().get(), running->get_Scope().get()));
      auto context = Make<TRunningComponent>();
      IUnknown* contextIntf = static_cast<IQZModelComponent*>(context.get());
      self.As<IQZActivatable>()->ExecuteEx(contextIntf);
      self.As<IQZDeactivatable>()->Deactivate();
      EXPECT_EQ(running->Runs, 1);
      EXPECT_EQ(running->LastContext, contextIntf);
      EXPECT_EQ(running->Stops, 1);
    } else {
      EXPECT_FALSE(container->get_Scope());
    }

    Ref<IQZModelComponentReference> asComponent = self.As<IQZModelComponentReference>();
    Ref<IQZDerivedModelComponentReference> asDerived = self.As<IQZDerivedModelComponentReference>();
    ASSERT_TRUE(asComponent);
    ASSERT_TRUE(asDerived);
    EXPECT_TRUE(SameInstance(asComponent->GetComponentTarget().get(), self.get()));
    EXPECT_TRUE(SameInstance(asDerived->GetDerivedComponentTarget().get(), self.get()));
    EXPECT_TRUE(SameInstance(self.As<IQZModelComponentReference>().get(), asComponent.get()))
        << "one reference while it lives";
    DisposeObject(static_cast<IQZModelComponent*>(derived.get()), false);
    EXPECT_FALSE(asComponent->GetComponentTarget());
    EXPECT_FALSE(asDerived->GetDerivedComponentTarget());
  }
}

// The node's component answers the resolve state of what it wraps: settled when the inner
// component has none, else as the inner component says; nothing is settled once it is gone.
TEST_F(DerivedModelComponent, TheResolveStateIsTheInnerComponents) {
  struct TCase {
    const char* Name;
    bool HasState, Synchronized, Ready;
  };
  for (const TCase& c :
       {TCase{"no state of its own", false, false, false}, TCase{"pending", true, false, false},
        TCase{"settled, outputs pending", true, true, false}, TCase{"ready", true, true, true}}) {
    SCOPED_TRACE(c.Name);
    Ref<IQZModelComponent> inner;
    if (c.HasState) {
      auto resolving = Make<TResolvingComponent>();
      resolving->Synchronized = c.Synchronized;
      resolving->Ready = c.Ready;
      inner = Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(resolving.get()));
    } else {
      inner =
          Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(Make<TPersistComponent>().get()));
    }
    Ref<TQZDerivedModelComponent> derived = MakeDerived(inner);
    Ref<IQZModelComponentState> state = QueryInterfaceOrRaise<IQZModelComponentState>(
        Ref<IUnknown>(static_cast<IQZModelComponent*>(derived.get())));
    EXPECT_EQ(state->IsOutputsSynchronized(), !c.HasState || c.Synchronized);
    EXPECT_EQ(state->IsReady(), !c.HasState || c.Ready);
    DisposeObject(static_cast<IQZModelComponent*>(derived.get()), false);
    EXPECT_FALSE(state->IsOutputsSynchronized());
    EXPECT_FALSE(state->IsReady());
  }
}

// Whether a node that gets only inactive inputs is inactive itself: a derived node asks its base
// kind about the inner component; a derived kind and the execute-node kind ask the node's
// component, so each answers what the kind underneath says.
TEST_F(DerivedModelComponent, TheActivateFlagComesFromTheKindUnderneath) {
  auto kind = Make<TActivateKind>();
  auto inner = Make<TResolvingComponent>();
  inner->Kind = Ref<IQZModelComponentVendor>(static_cast<IQZModelComponentVendor*>(
      static_cast<testing::IQZTestAComponentVendor*>(kind.get())));
  Ref<TQZDerivedModelComponent> derived =
      MakeDerived(Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(inner.get())));
  IQZModelComponent* node = derived.get();
  auto plain = Make<TPersistComponent>();  // answers no flag of its own

  Ref<IQZModelComponentVendor> exec;
  ModelComponentVendorsLocator()->GetObject(IQZExecNodeComponentVendor::IID, exec);
  ASSERT_TRUE(exec);
  auto derivedKind = Make<TQZDerivedModelComponentVendor>(false, false);
  struct TAsker {
    const char* Name;
    Ref<IQZModelComponentActivateMetadata> Metadata;
    IQZModelComponent* Asked;
  };
  for (const TAsker& asker :
       {TAsker{"the derived component",
               QueryInterfaceOrRaise<IQZModelComponentActivateMetadata>(Ref<IUnknown>(node)), node},
        TAsker{"a derived kind",
               QueryInterfaceOrRaise<IQZModelComponentActivateMetadata>(
                   Ref<IUnknown>(static_cast<IQZDerivedModelComponentVendor*>(derivedKind.get()))),
               node},
        TAsker{"the execute-node kind",
               QueryInterfaceOrRaise<IQZModelComponentActivateMetadata>(exec), node}}) {
    SCOPED_TRACE(asker.Name);
    for (bool answer : {true, false}) {
      kind->Answer = answer;
      kind->Asked = nullptr;
      EXPECT_EQ(asker.Metadata->QueryActivateFlag(asker.Asked), answer);
      EXPECT_EQ(kind->Asked, static_cast<IQZModelComponent*>(inner.get()))
          << "the base kind is asked about the inner component";
    }
  }
  // A kind asked about a component that answers no flag, or about none, says active.
  for (const Ref<IUnknown>& asker :
       {exec.As<IUnknown>(),
        Ref<IUnknown>(static_cast<IQZDerivedModelComponentVendor*>(derivedKind.get()))}) {
    Ref<IQZModelComponentActivateMetadata> metadata =
        QueryInterfaceOrRaise<IQZModelComponentActivateMetadata>(asker);
    EXPECT_FALSE(metadata->QueryActivateFlag(static_cast<IQZModelComponent*>(plain.get())));
    EXPECT_FALSE(metadata->QueryActivateFlag(nullptr));
  }
  // An inner component without a kind, and a disposed node: false.
  Ref<IQZModelComponentActivateMetadata> own =
      QueryInterfaceOrRaise<IQZModelComponentActivateMetadata>(Ref<IUnknown>(node));
  inner->Kind = nullptr;
  EXPECT_FALSE(own->QueryActivateFlag(node));
  inner->Kind = Ref<IQZModelComponentVendor>(static_cast<IQZModelComponentVendor*>(
      static_cast<testing::IQZTestAComponentVendor*>(kind.get())));
  DisposeObject(node, false);
  EXPECT_FALSE(own->QueryActivateFlag(node));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A base package as a derived node finds it: the package context whose scope holds the base
// package's locale settings.
class TBasePackage : public TQZImplements<TQZCustomReferencedInterfacedObject,
                                          IQZModelPackageContext, IQZInterfacesScopeContainer> {
  QZ_CLASS(TBasePackage, TQZCustomReferencedInterfacedObject)

 public:
  TBasePackage() { Scope->Add(static_cast<IQZLocaleSettings*>(Locale.get())); }
  ~TBasePackage() override { Scope.reset(); }
  Owned<TQZInterfacesScope> Scope{TQZInterfacesScope::Create(nullptr)};
  Ref<testing::TCopyingLocale> Locale = Make<testing::TCopyingLocale>();
  bool FindBasePackage(Ref<IUnknown>& package) override {
    package = nullptr;
    return false;
  }
  bool get_UseBasePackageFileStorage() override { return false; }
  Ref<IQZInterfacesScope> get_Scope() override { return Ref<IQZInterfacesScope>(Scope->AsScope()); }
};

char SeparatorIn(IQZInterfacesScope* scope) {
  TQZSharedLocaleSettingsRef settings = GetFormatSettings(scope);
  return settings ? settings->Settings.FormatSettings.DecimalSeparator : '\0';
}

// A derived node in a package with locale settings of its own: what runs inside it formats with
// the base package's settings (neither its own package's nor the process default), whether the
// base package is known when the node is set up or only once its package's load completes. A node
// that finds no base package keeps its own package's settings; once the node is gone, its inner
// scope no longer holds the base package's.
TEST_F(DerivedModelComponent, ItsInnerScopeFormatsWithTheBasePackagesSettings) {
  const char fallback = DefaultLocaleSettings().FormatSettings.DecimalSeparator;
  const char baseSeparator = fallback == ';' ? '#' : ';';
  const char ownSeparator = fallback == '|' ? '~' : '|';
  struct Case {
    const char* Name;
    bool HasBase;
    bool Loading;  // the base package becomes known as the load completes
    char Expected;
  };
  for (const Case& c : {Case{"a base package", true, false, baseSeparator},
                        Case{"a base package known after the load", true, true, baseSeparator},
                        Case{"no base package", false, false, ownSeparator},
                        Case{"no base package, loaded", false, true, ownSeparator}}) {
    SCOPED_TRACE(c.Name);
    Ref<TBasePackage> base = Make<TBasePackage>();
    base->Locale->Settings.FormatSettings.DecimalSeparator = baseSeparator;
    auto own = Make<testing::TCopyingLocale>();
    own->Settings.FormatSettings.DecimalSeparator = ownSeparator;
    Owned<TQZInterfacesScope> package(TQZInterfacesScope::Create(nullptr));
    package->Add(static_cast<IQZLocaleSettings*>(own.get()));
    Owned<TQZInterfacesScope> nodeScope(TQZInterfacesScope::Create(nullptr));
    InitializeChildScope(package->AsScope(), nodeScope->AsScope());
    auto node = Make<testing::TTestNodeBase>();
    nodeScope->Add(static_cast<IQZModelNode*>(node.get()));
    Ref<TRunningComponent> running = Make<TRunningComponent>();
    Ref<IQZInterfacesScope> inner = running->get_Scope();
    InitializeChildScope(nodeScope->AsScope(), inner.get());
    ASSERT_EQ(SeparatorIn(inner.get()), ownSeparator);

    Ref<TQZDerivedModelComponent> derived =
        MakeDerived(Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(running.get())));
    const auto addBase = [&] {
      if (c.HasBase) package->Add(static_cast<IQZModelPackageContext*>(base.get()));
    };
    if (c.Loading) {
      TQZLoadConfigFrame frame;
      derived->Initialize(nullptr);
      Ref<IQZConfigReaderElement> stored;
      fBase->GetConfigElement(stored);
      derived->Load(stored.get());
      addBase();
      EXPECT_EQ(SeparatorIn(inner.get()), ownSeparator) << "not before the load completes";
      frame.Finish();
    } else {
      addBase();
      derived->Initialize(nullptr);
    }
    EXPECT_EQ(SeparatorIn(inner.get()), c.Expected);
    EXPECT_EQ(SeparatorIn(nodeScope->AsScope()), ownSeparator)
        << "the node's own scope is as it was";

    DisposeObject(static_cast<IQZModelComponent*>(derived.get()), false);
    EXPECT_EQ(SeparatorIn(inner.get()), ownSeparator);
    if (c.HasBase) package->Remove(static_cast<IQZModelPackageContext*>(base.get()));
    nodeScope->Remove(static_cast<IQZModelNode*>(node.get()));
    package->Remove(static_cast<IQZLocaleSettings*>(own.get()));
    running = nullptr;
    inner = nullptr;
  }
}

}  // namespace
}  // namespace qz
