/*
 * Checks which record a cacher hands out, who shares it and when it is replaced. The fixture
 * installs a hook that reads the parent from a TestScope, so a test builds a scope, gives it a
 * parent with known settings and queries a cacher bound to it. Loading happens on the first query,
 * so the parent must be filled before that. LateCacher bypasses the hook to control when settings
 * become available, and the last test races threads on one slot.
 */
#include "core/locale_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/interfaces.h"

namespace qz {
namespace {

// A scope whose parent the test chooses.
class TestScope : public TQZInterfacedObject {
 public:
  Ref<IUnknown> Parent;
};

// An object that is not a TestScope gets an empty parent and so counts as outermost.
Ref<IUnknown> TestParentOf(IUnknown* scope) {
  TQZObject* o = nullptr;
  if (!TryGetInterfaceObject(scope, o)) return {};
  auto* ts = dynamic_cast<TestScope*>(o);
  return ts ? ts->Parent : Ref<IUnknown>();
}

class SettingsHolder : public TQZImplements<TQZInterfacedObject, IQZLocaleSettings> {
 public:
  TQZLocaleSettings Settings;
  void get_LocaleSettings(TQZLocaleSettings& s) override { s = Settings; }
};

IUnknown* Unk(TQZInterfacedObject* o) { return o->GetUnknownEntry(); }

class LocaleCacheTest : public ::testing::Test {
 protected:
  // The hook is process-wide, so TearDown removes it again to keep later tests from inheriting it.
  void SetUp() override { SetLocaleScopeParentHook(&TestParentOf); }
  void TearDown() override { SetLocaleScopeParentHook(nullptr); }
};

TEST_F(LocaleCacheTest, ScopeWithoutParentAnswersProcessDefault) {
  auto scope = Make<TestScope>();
  auto cacher = Make<TQZParentLocaleSettingsRefCacher>(Unk(scope.get()));
  TQZSharedLocaleSettingsRef s = cacher->GetLocaleSettings();
  EXPECT_TRUE(cacher->Loaded());
  // Comparing addresses shows that the process default record itself is shared; a private copy
  // would have equal contents but another address.
  EXPECT_EQ(s.get(), GetSharedDefaultSettings().get());
  EXPECT_FALSE(cacher->get_BinaryCmpUniqValues());
  EXPECT_EQ(cacher->get_LocaleName(), GetLocaleName(&DefaultLocaleSettings()));
}

TEST_F(LocaleCacheTest, ParentSettingsThroughEveryInterface) {
  auto parent = Make<SettingsHolder>();
  parent->Settings = BuildLocaleSettings("ru_RU");
  parent->Settings.BinaryCmpUniqValues = true;
  auto scope = Make<TestScope>();
  scope->Parent = Ref<IUnknown>(static_cast<IQZLocaleSettings*>(parent.get()));
  auto cacher = Make<TQZParentLocaleSettingsRefCacher>(Unk(scope.get()));

  EXPECT_EQ(cacher->get_LocaleName(), "ru_RU");
  EXPECT_EQ(cacher->get_LocaleFullName(), "Russian (Russia)");
  EXPECT_TRUE(cacher->get_BinaryCmpUniqValues());
  TQZLocaleSettings copy;
  cacher->get_LocaleSettings(copy);
  EXPECT_EQ(copy, parent->Settings);
  // The cacher's record is shared, not copied, by GetFormatSettings.
  TQZSharedLocaleSettingsRef a = cacher->GetLocaleSettings();
  TQZSharedLocaleSettingsRef b =
      GetFormatSettings(static_cast<IQZLocaleSettingsRef*>(cacher.get()));
  EXPECT_EQ(a.get(), b.get());
  // The three references are the cacher's own, a and b; loading left no extra one behind.
  EXPECT_EQ(a->RefCount(), 3);
}

// Answers no settings until the test lets the scope answer.
class LateCacher : public TQZLocaleSettingsRefCacher {
 public:
  using TQZLocaleSettingsRefCacher::TQZLocaleSettingsRefCacher;
  // While this is nil, Load marks the cacher initialised but not loaded, and GetLocaleSettings has
  // to create a private default.
  TQZSharedLocaleSettingsRef Answer;

 protected:
  TQZSharedLocaleSettingsRef GetScopeSettings(IUnknown*) override { return Answer; }
};

TEST_F(LocaleCacheTest, PrivateDefaultIsRefilledOnReloadAndRebindLeavesHoldersAlone) {
  auto scope = Make<TestScope>();
  auto cacher = Make<LateCacher>(Unk(scope.get()));
  TQZSharedLocaleSettingsRef held = cacher->GetLocaleSettings();
  EXPECT_TRUE(cacher->Initialised());
  EXPECT_FALSE(cacher->Loaded());
  EXPECT_TRUE(cacher->PrivateDefault());
  EXPECT_EQ(held->Settings, DefaultLocaleSettings());

  cacher->Reload();
  EXPECT_FALSE(cacher->Loaded());  // the scope still has nothing

  // The new record already has count 1, so Adopt takes over that reference instead of adding a
  // second.
  cacher->Answer =
      TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings(BuildLocaleSettings("ru_RU")));
  cacher->Reload();
  EXPECT_TRUE(cacher->Loaded());
  // Reload copied the Russian settings into the private record, so held changes although it was
  // never fetched again.
  EXPECT_EQ(held->Settings.LocaleId, PackLocaleName("ru_RU"));
  EXPECT_EQ(cacher->GetLocaleSettings().get(), held.get());

  // Rebind to nothing: the old holder keeps its record unchanged.
  cacher->Answer = nullptr;
  cacher->Rebind(nullptr);
  EXPECT_FALSE(cacher->Initialised());
  EXPECT_EQ(held->Settings.FormatSettings.TrueStrings[0], "Истина");
  // The count falls from 2 to 1 because Rebind gives up the cacher's reference, leaving only held.
  // The next call finds no scope and creates a fresh private default, hence the different address.
  EXPECT_EQ(held->RefCount(), 1);
  EXPECT_NE(cacher->GetLocaleSettings().get(), held.get());
}

// Carries the same identifier as IID_IQZInterfacesScopeReference, which is what lets Rebind find
// it through QueryInterface.
struct ITestScopeReference : IQZReference {
  QZ_INTERFACE(ITestScopeReference, IQZReference, "{0C4D1F4A-3EDF-4F4E-B517-9689877FBDA4}", "Test")
};

class TestScopeRef : public TQZImplements<TQZInterfacedObject, ITestScopeReference> {
 public:
  Ref<IUnknown> Target;
  Ref<IUnknown> get_Target() override { return Target; }
};

TEST_F(LocaleCacheTest, RebindLoadsFromTheScopeReference) {
  auto oldScope = Make<TestScope>();
  auto cacher = Make<TQZParentLocaleSettingsRefCacher>(Unk(oldScope.get()));
  EXPECT_EQ(cacher->get_LocaleName(), GetLocaleName(&DefaultLocaleSettings()));

  auto parent = Make<SettingsHolder>();
  parent->Settings = BuildLocaleSettings("en_US");
  parent->Settings.BinaryCmpUniqValues = true;
  auto newScope = Make<TestScope>();
  newScope->Parent = Ref<IUnknown>(static_cast<IQZLocaleSettings*>(parent.get()));
  auto ref = Make<TestScopeRef>();
  ref->Target = Ref<IUnknown>(Unk(newScope.get()));

  cacher->Rebind(static_cast<ITestScopeReference*>(ref.get()));
  EXPECT_TRUE(cacher->get_BinaryCmpUniqValues());
  EXPECT_EQ(cacher->get_LocaleName(), "en_US");

  // A scope reference whose scope is gone: nothing loads, the default answers.
  ref->Target = nullptr;
  // Clearing Target alone would change nothing, since the cacher still holds the en_US record;
  // Rebind discards it and forces another load.
  cacher->Rebind(static_cast<ITestScopeReference*>(ref.get()));
  EXPECT_FALSE(cacher->get_BinaryCmpUniqValues());
  // Checked after the getter on purpose: Rebind itself clears the flag, so only a check following
  // the load attempt shows that nothing was loaded.
  EXPECT_FALSE(cacher->Loaded());
}

TEST_F(LocaleCacheTest, GetOnceRaceLeavesOneCacher) {
  auto scope = Make<TestScope>();
  std::atomic<TQZLocaleSettingsRefCacher*> slot{nullptr};
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // during the race.
  std::vector<TQZLocaleSettingsRefCacher*> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back(
        [&, i] { got[i] = TQZParentLocaleSettingsRefCacher::GetOnce(slot, Unk(scope.get())); });
  for (auto& t : threads) t.join();
  for (auto* c : got) EXPECT_EQ(c, slot.load());
  // GetOnce returns uncounted pointers, so eight callers still leave one reference, the slot's.
  // The test plays the owner and releases it while scope is alive, as the cacher holds the scope
  // uncounted.
  EXPECT_EQ(slot.load()->RefCount(), 1);
  slot.load()->Release();
}

}  // namespace
}  // namespace qz
