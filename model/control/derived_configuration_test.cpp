// The derived configuration of a derived component: built from the base, saving only its
// differences, re-applied to a newer base, reset to the base, and left whole when a newer base
// fails to load. The inner object carries an identity of its own, as a derived vendor inside a
// component does.

#include "model/control/derived_configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_file.h"
#include "config/derived_keys.h"
#include "config/persist_object.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "model/model_module.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Serves both as the base object that is snapshotted and as the inner object of a derived
// configuration. Its width setter can refuse a value, which gives the tests a load that fails
// midway.
class TDrvPart : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TDrvPart, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TDrvPart)

 public:
  std::string GetTitle() const { return fTitle; }
  void SetTitle(std::string v) { fTitle = std::move(v); }
  int32_t GetWidth() const { return fWidth; }
  void SetWidth(int32_t v) {
    // Raises before the assignment, so a refused value leaves fWidth as it was.
    if (v < 0) CreateError("Width must not be negative")->Raise();
    fWidth = v;
  }
  TGUID GetDerivedComponentVendorGuid() const { return fIdent; }
  void SetDerivedComponentVendorGuid(TGUID v) { fIdent = v; }

  // Title and width are cleared first so that nothing from an earlier load remains. A load that
  // then fails on the width leaves it at 0, and only a reload brings the old value back. The
  // identity is mapped last, once the stored one has been read into fIdent.
  void LoadConfig(IQZConfigReaderElement* reader) override {
    fTitle.clear();
    fWidth = 0;
    LoadPublishedConfig(reader);
    fIdent = MapOwnGuidOnLoad(fIdent);
  }
  void SaveConfig(IQZConfigWriterElement* writer) override {
    // The key has to match the published property name, since the base's GUID is looked up under
    // it.
    ReportOwnGuidOnSave(writer, "DerivedComponentVendorGuid", fIdent);
    SavePublishedConfig(writer);
  }

 private:
  std::string fTitle;
  int32_t fWidth = 0;
  TGUID fIdent{};
};
QZ_PUBLISHED_PROPERTIES(TDrvPart, QZ_PROP(Title).Caption("Title"), QZ_PROP(Width).Caption("Width"),
                        QZ_PROP(DerivedComponentVendorGuid).Caption("Identity"))

constexpr TGUID kBaseIdent = Guid("{1D000000-0000-0000-0000-000000000001}");
constexpr TGUID kBaseNode = Guid("{B0000000-0000-0000-0000-000000000002}");

class DerivedConfiguration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterModelModule();
    // The suite setup runs once for each fixture class that inherits it; the function static keeps
    // the class registration to a single run.
    static const bool done = (RegisterPublishedClasses<TDrvPart>(), true);
    (void)done;
  }

  // A snapshot of a base part.
  static Ref<IQZObjectConfigWrapper> Snapshot(std::string title, int32_t width) {
    auto part = Make<TDrvPart>();
    part->SetTitle(std::move(title));
    // The setter would refuse a negative width, so the part is saved with 0 and the stored element
    // is overwritten afterwards. For -1 the snapshot ends up holding -1, which no part can load.
    part->SetWidth(width < 0 ? 0 : width);
    // Each snapshot carries the same identity, so a test can tell a mapped GUID from one copied
    // out of the base.
    part->SetDerivedComponentVendorGuid(kBaseIdent);
    auto wrapper = Make<TQZObjectConfigWrapper>();
    wrapper->SaveObject(static_cast<IQZConfigPersistEx*>(part.get()));
    if (width < 0) {  // a stored value the part refuses to load
      Ref<IQZConfigReaderElement> root;
      wrapper->GetConfigElement(root);
      root.As<IQZConfigWriterElement>()->WriteInt32("Width", width);
    }
    return Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(wrapper.get()));
  }

  // Each test starts with an inner object of "base", 3 and a fresh identity. The test shares
  // fInner with fDerived and can therefore edit and inspect it directly.
  void SetUp() override {
    fBase = Snapshot("base", 3);
    fInner = Make<TDrvPart>();
    fDerived.emplace(Ref<IQZConfigPersistEx>(static_cast<IQZConfigPersistEx*>(fInner.get())), fBase,
                     kBaseNode);
    fDerived->InitializeFromBase();
  }

  // The saved differences, as a reader.
  Ref<IQZConfigReaderElement> Saved() {
    // The tree is stored in the fixture so that it outlives this call along with the reader
    // returned from it.
    fTrees.push_back(CreateConfig(kObjectConfigElementName, fDerived->SchemeType().get()));
    Ref<IQZConfigWriterElement> root =
        fTrees.back()->get_Elements()->Add(kObjectConfigElementName, nullptr);
    fDerived->Save(root.get());
    return root.As<IQZConfigReaderElement>();
  }

  Ref<IQZObjectConfigWrapper> fBase;
  Ref<TDrvPart> fInner;
  std::optional<TQZDerivedConfiguration> fDerived;
  std::vector<Ref<IQZConfig>> fTrees;
};

TEST_F(DerivedConfiguration, BuiltFromTheBaseWithAnIdentityOfItsOwn) {
  EXPECT_EQ(fInner->GetTitle(), "base");
  EXPECT_EQ(fInner->GetWidth(), 3);
  // A GUID other than the base's and not null shows that the clone context mapped it during the
  // load.
  EXPECT_NE(fInner->GetDerivedComponentVendorGuid(), kBaseIdent);
  EXPECT_NE(fInner->GetDerivedComponentVendorGuid(), TGUID{});
  // The registration must end with InitializeFromBase, or later loads would go on mapping
  // identities.
  EXPECT_FALSE(ContextHasValue(IQZCloneComponentInitializeContext::IID));
}

TEST_F(DerivedConfiguration, SavesOnlyItsDifferencesAndLoadsThemBack) {
  fInner->SetTitle("own");
  Ref<IQZConfigReaderElement> saved = Saved();
  EXPECT_EQ(saved->ReadString("Title"), "own");
  // The width equals the base's 3, so it is left out, and the 3 expected after loading has to come
  // from fBase.
  EXPECT_FALSE(saved->IsAssigned("Width"));

  auto other = Make<TDrvPart>();
  TQZDerivedConfiguration loaded(
      Ref<IQZConfigPersistEx>(static_cast<IQZConfigPersistEx*>(other.get())), fBase, kBaseNode);
  loaded.Load(saved.get());
  EXPECT_EQ(other->GetTitle(), "own");
  EXPECT_EQ(other->GetWidth(), 3);
  // The identity differs from the base's and is therefore saved too. No clone context is active
  // during this load, so it comes back unmapped.
  EXPECT_EQ(other->GetDerivedComponentVendorGuid(), fInner->GetDerivedComponentVendorGuid());
}

TEST_F(DerivedConfiguration, UpdateLaysTheDifferencesOverTheNewBaseAndKeepsIdentities) {
  fInner->SetTitle("own");
  const TGUID ident = fInner->GetDerivedComponentVendorGuid();
  Ref<IQZObjectConfigWrapper> newer = Snapshot("base 2", 7);
  EXPECT_TRUE(fDerived->IsOtherBase(newer.get()));
  // The saved title "own" goes over "base 2", while the unsaved width follows the new base from 3
  // to 7.
  fDerived->Update(newer);
  EXPECT_EQ(fDerived->Base().get(), newer.get());
  EXPECT_FALSE(fDerived->IsOtherBase(newer.get()));
  EXPECT_EQ(fInner->GetTitle(), "own");
  EXPECT_EQ(fInner->GetWidth(), 7);
  // Kept although the load runs under a clone context, because the save before it reported this
  // GUID.
  EXPECT_EQ(fInner->GetDerivedComponentVendorGuid(), ident);
  EXPECT_FALSE(ContextHasValue(IQZCloneComponentInitializeContext::IID));
  EXPECT_FALSE(ContextHasValue(IQZUpdateDerivedComponentConfigurationContext::IID));
}

TEST_F(DerivedConfiguration, ResetDropsTheDifferencesAndKeepsIdentities) {
  fInner->SetTitle("own");
  fInner->SetWidth(9);
  const TGUID ident = fInner->GetDerivedComponentVendorGuid();
  fDerived->Reset();
  EXPECT_EQ(fInner->GetTitle(), "base");
  EXPECT_EQ(fInner->GetWidth(), 3);
  // The base alone stores kBaseIdent, so the old identity returns only through the mapping
  // reported by the save inside Reset.
  EXPECT_EQ(fInner->GetDerivedComponentVendorGuid(), ident);
  Ref<IQZConfigReaderElement> saved = Saved();
  // The identity is not checked here, as it still differs from the base's.
  EXPECT_FALSE(saved->IsAssigned("Title"));
  EXPECT_FALSE(saved->IsAssigned("Width"));
}

// A newer base that fails to load leaves the component on its old base with its differences,
// never half loaded.
TEST_F(DerivedConfiguration, AFailingUpdateKeepsTheOldBaseAndTheDifferences) {
  fInner->SetTitle("own");
  const TGUID ident = fInner->GetDerivedComponentVendorGuid();
  Ref<IQZObjectConfigWrapper> broken = Snapshot("base 2", -1);
  // The reload over the old base succeeds, and the caller still gets the error of the first load.
  EXPECT_EQ(ErrorOf([&] { fDerived->Update(broken); }), "Width must not be negative");
  EXPECT_EQ(fDerived->Base().get(), fBase.get());
  EXPECT_EQ(fInner->GetTitle(), "own");
  // The failed load had already cleared the width to 0, so 3 proves that the reload took place.
  EXPECT_EQ(fInner->GetWidth(), 3);
  EXPECT_EQ(fInner->GetDerivedComponentVendorGuid(), ident);
  EXPECT_FALSE(ContextHasValue(IQZCloneComponentInitializeContext::IID));
  Ref<IQZConfigReaderElement> saved = Saved();
  EXPECT_EQ(saved->ReadString("Title"), "own");
  EXPECT_FALSE(saved->IsAssigned("Width"));
}

// The update state over the configuration: what the vendor answers as its base, whether that is
// current, and a nested (inner) derived level.
class DerivedComponentState : public DerivedConfiguration {
 protected:
  void SetUp() override {
    // Has to come first, since the state below is bound to *fDerived.
    DerivedConfiguration::SetUp();
    fVendorBase = fBase;
    // Reads the fields at call time, so a test changes the vendor's answer by assigning
    // fVendorBase or VendorCurrent.
    fState.emplace(*fDerived, [this](bool& current) {
      current = VendorCurrent;
      return fVendorBase;
    });
    fState->OnChangeVendorModified = [this](bool) { ++Notifications; };
  }
  Ref<IQZObjectConfigWrapper> fVendorBase;
  bool VendorCurrent = true;
  int Notifications = 0;
  std::optional<TQZDerivedComponentState> fState;
};

TEST_F(DerivedComponentState, AnUnchangedBaseOnlySettlesTheMark) {
  fInner->SetTitle("own");
  fState->MarkVendorModified();
  EXPECT_TRUE(fState->VendorModified());
  fState->UpdateConfiguration(false);
  EXPECT_FALSE(fState->VendorModified());
  EXPECT_EQ(fInner->GetTitle(), "own");
  // One call when the mark was set and one when the update cleared it.
  EXPECT_EQ(Notifications, 2);
  // A vendor whose copy is not current yet: applied, but still marked.
  fVendorBase = Snapshot("base 2", 5);
  VendorCurrent = false;
  // The mark is clear at this point; the update runs because the vendor answers another snapshot.
  fState->UpdateConfiguration(false);
  EXPECT_EQ(fInner->GetWidth(), 5);
  EXPECT_EQ(fDerived->Base().get(), fVendorBase.get());
  EXPECT_TRUE(fState->VendorModified());
}

TEST_F(DerivedComponentState, AFailingUpdateLeavesTheMark) {
  fState->MarkVendorModified();
  fVendorBase = Snapshot("base 2", -1);
  EXPECT_EQ(ErrorOf([&] { fState->UpdateConfiguration(false); }), "Width must not be negative");
  // The error leaves UpdateConfiguration before the step that settles the mark.
  EXPECT_TRUE(fState->VendorModified());
  EXPECT_EQ(fDerived->Base().get(), fBase.get());
}

// The two parts are separate objects and only their states are linked. An outer update makes the
// inner level accept its base without loading, so the inner level is checked by its base and mark,
// not by the values of innerPart.
TEST_F(DerivedComponentState, AStaleInnerLevelMakesTheComponentStaleAndIsUpdated) {
  // The inner level: a derived component of its own vendor.
  auto innerPart = Make<TDrvPart>();
  Ref<IQZObjectConfigWrapper> innerBase = Snapshot("inner", 1);
  TQZDerivedConfiguration innerDerived(
      Ref<IQZConfigPersistEx>(static_cast<IQZConfigPersistEx*>(innerPart.get())), innerBase,
      kBaseNode);
  innerDerived.InitializeFromBase();
  Ref<IQZObjectConfigWrapper> innerVendorBase = innerBase;
  TQZDerivedComponentState inner(innerDerived, [&](bool& current) {
    current = true;
    return innerVendorBase;
  });
  TQZDerivedComponentState outer(
      *fDerived,
      [this](bool& current) {
        current = true;
        return fVendorBase;
      },
      &inner);

  EXPECT_FALSE(outer.VendorModified());
  innerVendorBase = Snapshot("inner 2", 2);
  // The mark is needed: the outer level looks at the nested level's mark, not at its vendor's
  // base.
  inner.MarkVendorModified();
  EXPECT_TRUE(outer.VendorModified());  // only the inner level is stale
  // The outer base is unchanged, so the stale inner level alone causes this update.
  outer.UpdateConfiguration(false);
  EXPECT_FALSE(outer.VendorModified());
  EXPECT_FALSE(inner.VendorModified());
  EXPECT_EQ(innerDerived.Base().get(), innerVendorBase.get());

  // Both levels stale and this level's new base fails to load: the inner level goes back to
  // its old base and stays marked, so the component is still stale.
  Ref<IQZObjectConfigWrapper> innerBefore = innerVendorBase;
  innerVendorBase = Snapshot("inner 3", 3);
  inner.MarkVendorModified();
  fVendorBase = Snapshot("base 2", -1);
  // Before the load the inner level takes "inner 3" and its mark is cleared; the width of -1 then
  // fails, and the recorded "inner 2" and the set mark are put back.
  EXPECT_EQ(ErrorOf([&] { outer.UpdateConfiguration(false); }), "Width must not be negative");
  EXPECT_TRUE(inner.VendorModified());
  // The outer level's own mark was never set; it is stale through the inner one.
  EXPECT_TRUE(outer.VendorModified());
  EXPECT_EQ(innerDerived.Base().get(), innerBefore.get());
  EXPECT_EQ(fDerived->Base().get(), fBase.get());
}

}  // namespace
}  // namespace qz
