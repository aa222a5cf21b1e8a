#include "core/text/locale_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/base/interfaces.h"

namespace qz {
namespace {

class SettingsHolder : public TQZImplements<TQZInterfacedObject, IQZLocaleSettings> {
  QZ_CLASS(SettingsHolder, TQZInterfacedObject)

 public:
  TQZLocaleSettings Settings;
  void get_LocaleSettings(TQZLocaleSettings& s) override { s = Settings; }
};

// An interfaces scope whose parent the test chooses. As a real scope asks its owner, it
// answers the interfaces of Owner too.
class TestScope : public TQZImplements<TQZInterfacedObject, IQZInterfacesScope> {
  QZ_CLASS(TestScope, TQZInterfacedObject)

 public:
  Ref<TestScope> ParentScope;
  Ref<IUnknown> Owner;
  int ParentCalls = 0;

  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
    if (hr == S_OK || !Owner) return hr;
    return Owner->QueryInterface(iid, obj);
  }
  Ref<IQZInterfacesScope> get_Parent() override {
    ++ParentCalls;
    if (!ParentScope) return nullptr;
    return Ref<IQZInterfacesScope>(static_cast<IQZInterfacesScope*>(ParentScope.get()));
  }
  bool Exist(const TGUID&) override { return false; }
  bool FindObject(const TGUID&, Ref<IUnknown>&) override { return false; }
  void GetObject(const TGUID&, Ref<IUnknown>&) override {}
  void InitializeEx(Ref<IQZInterfacesScopeReference>&, bool) override {}
  void Initialize(IQZInterfacesScopeReference*) override {}
  void InitializeInstance(IQZInterfacesScopeReference*, IUnknown*) override {}
  void InitializeInstances(IQZInterfacesScopeReference*, std::span<IUnknown* const>) override {}
};

IUnknown* Unk(TQZInterfacedObject* o) { return o->GetUnknownEntry(); }

// A scope with a parent scope whose owner carries the given settings.
Ref<TestScope> ScopeUnder(const TQZLocaleSettings& parentSettings, bool binaryCmp = false) {
  auto owner = Make<SettingsHolder>();
  owner->Settings = parentSettings;
  owner->Settings.BinaryCmpUniqValues = binaryCmp;
  auto parent = Make<TestScope>();
  parent->Owner = Ref<IUnknown>(static_cast<IQZLocaleSettings*>(owner.get()));
  auto scope = Make<TestScope>();
  scope->ParentScope = parent;
  return scope;
}

class LocaleCacheTest : public ::testing::Test {};

TEST_F(LocaleCacheTest, ScopeWithoutParentAnswersProcessDefault) {
  auto scope = Make<TestScope>();
  auto cacher = Make<TQZParentLocaleSettingsRefCacher>(Unk(scope.get()));
  TQZSharedLocaleSettingsRef s = cacher->GetLocaleSettings();
  EXPECT_TRUE(cacher->Loaded());
  EXPECT_EQ(s.get(), GetSharedDefaultSettings().get());
  EXPECT_FALSE(cacher->get_BinaryCmpUniqValues());
  EXPECT_EQ(cacher->get_LocaleName(), GetLocaleName(&DefaultLocaleSettings()));
}

TEST_F(LocaleCacheTest, ParentSettingsThroughEveryInterface) {
  auto scope = ScopeUnder(BuildLocaleSettings("ru_RU"), true);
  auto cacher = Make<TQZParentLocaleSettingsRefCacher>(Unk(scope.get()));
  TQZLocaleSettings expected = BuildLocaleSettings("ru_RU");
  expected.BinaryCmpUniqValues = true;

  EXPECT_EQ(cacher->get_LocaleName(), "ru_RU");
  EXPECT_EQ(cacher->get_LocaleFullName(), "Russian (Russia)");
  EXPECT_TRUE(cacher->get_BinaryCmpUniqValues());
  TQZLocaleSettings copy;
  cacher->get_LocaleSettings(copy);
  EXPECT_EQ(copy, expected);
  EXPECT_EQ(scope->ParentCalls, 1);  // asked once, then cached
  // The cacher's record is shared, not copied, by GetFormatSettings.
  TQZSharedLocaleSettingsRef a = cacher->GetLocaleSettings();
  TQZSharedLocaleSettingsRef b =
      GetFormatSettings(static_cast<IQZLocaleSettingsRef*>(cacher.get()));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->RefCount(), 3);
}

// Answers no settings until the test lets the scope answer.
class LateCacher : public TQZLocaleSettingsRefCacher {
  QZ_CLASS(LateCacher, TQZLocaleSettingsRefCacher)

 public:
  using TQZLocaleSettingsRefCacher::TQZLocaleSettingsRefCacher;
  TQZSharedLocaleSettingsRef Answer;

 protected:
  TQZSharedLocaleSettingsRef GetScopeSettings(IUnknown*) override { return Answer; }
};

TEST_F(LocaleCacheTest, ReloadPublishesTheScopeRecordAndHoldersKeepTheirs) {
  auto scope = Make<TestScope>();
  auto cacher = Make<LateCacher>(Unk(scope.get()));
  TQZSharedLocaleSettingsRef held = cacher->GetLocaleSettings();
  EXPECT_TRUE(cacher->Initialised());
  EXPECT_FALSE(cacher->Loaded());
  EXPECT_TRUE(cacher->PrivateDefault());
  EXPECT_EQ(held->Settings, DefaultLocaleSettings());
  EXPECT_EQ(held->RefCount(), 2);

  cacher->Reload();
  EXPECT_FALSE(cacher->Loaded());  // the scope still has nothing
  EXPECT_EQ(cacher->GetLocaleSettings().get(), held.get());

  cacher->Answer =
      TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings(BuildLocaleSettings("ru_RU")));
  cacher->Reload();
  EXPECT_TRUE(cacher->Loaded());
  EXPECT_FALSE(cacher->PrivateDefault());
  // The private default is not rewritten under its holders: it stays the default record,
  // alive for the holder alone, and asking again answers the scope's record.
  EXPECT_EQ(held->Settings, DefaultLocaleSettings());
  EXPECT_EQ(held->RefCount(), 1);
  TQZSharedLocaleSettingsRef again = cacher->GetLocaleSettings();
  EXPECT_EQ(again.get(), cacher->Answer.get());
  EXPECT_EQ(again->Settings.LocaleId, PackLocaleName("ru_RU"));
  EXPECT_EQ(cacher->get_LocaleName(), "ru_RU");

  // Rebind to nothing: the holder of the scope's record keeps it unchanged.
  cacher->Answer = nullptr;
  cacher->Rebind(nullptr);
  EXPECT_FALSE(cacher->Initialised());
  EXPECT_EQ(again->Settings.FormatSettings.TrueStrings[0], "Истина");
  EXPECT_EQ(again->RefCount(), 1);
  EXPECT_NE(cacher->GetLocaleSettings().get(), again.get());
}

// Answers nothing at the first load, then the two records in turn, one per load.
class AlternatingCacher : public TQZLocaleSettingsRefCacher {
  QZ_CLASS(AlternatingCacher, TQZLocaleSettingsRefCacher)

 public:
  using TQZLocaleSettingsRefCacher::TQZLocaleSettingsRefCacher;
  TQZSharedLocaleSettingsRef A, B;
  std::atomic<int> Loads{0};

 protected:
  TQZSharedLocaleSettingsRef GetScopeSettings(IUnknown*) override {
    const int n = Loads.fetch_add(1);
    return n == 0 ? nullptr : (n % 2 ? A : B);
  }
};

TEST_F(LocaleCacheTest, ReadersRaceReloadsSafely) {
  auto scope = Make<TestScope>();
  auto cacher = Make<AlternatingCacher>(Unk(scope.get()));
  cacher->A =
      TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings(BuildLocaleSettings("ru_RU")));
  cacher->B =
      TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings(BuildLocaleSettings("en_US")));
  const std::string ru = GetLocaleName(&cacher->A->Settings);
  const std::string en = GetLocaleName(&cacher->B->Settings);
  const std::string def = GetLocaleName(&DefaultLocaleSettings());
  // The first answer replaces a private default that readers already hold.
  TQZSharedLocaleSettingsRef privateDefault = cacher->GetLocaleSettings();
  ASSERT_TRUE(cacher->PrivateDefault());

  constexpr int kRounds = 300;
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Every record read whole is one of the two: never a mix of both.
        TQZSharedLocaleSettingsRef held = cacher->GetLocaleSettings();
        TQZLocaleSettings copy;
        cacher->get_LocaleSettings(copy);
        const std::string name = cacher->get_LocaleName();
        if (held.get() != cacher->A.get() && held.get() != cacher->B.get() &&
            held.get() != privateDefault.get())
          ++bad;
        if (!(copy == cacher->A->Settings) && !(copy == cacher->B->Settings) &&
            !(copy == DefaultLocaleSettings()))
          ++bad;
        if (name != ru && name != en && name != def) ++bad;
      }
    });
  std::thread reloader([&] {
    for (int i = 0; i < kRounds; ++i) cacher->Reload();
  });
  for (auto& t : readers) t.join();
  reloader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(privateDefault->Settings, DefaultLocaleSettings());
  EXPECT_EQ(privateDefault->RefCount(), 1);
  // Only the cacher and the test hold the records now.
  TQZSharedLocaleSettingsRef last = cacher->GetLocaleSettings();
  EXPECT_EQ(last->RefCount(), 3);
  EXPECT_EQ((last.get() == cacher->A.get() ? cacher->B : cacher->A)->RefCount(), 1);
}

class TestScopeRef : public TQZImplements<TQZInterfacedObject, IQZInterfacesScopeReference> {
  QZ_CLASS(TestScopeRef, TQZInterfacedObject)

 public:
  Ref<TestScope> Target;
  Ref<IUnknown> get_Target() override {
    return Target ? Ref<IUnknown>(Unk(Target.get())) : nullptr;
  }
  Ref<IQZInterfacesScope> get_ScopeTarget() override {
    return Target ? Ref<IQZInterfacesScope>(static_cast<IQZInterfacesScope*>(Target.get()))
                  : nullptr;
  }
};

TEST_F(LocaleCacheTest, RebindLoadsFromTheScopeReference) {
  auto oldScope = Make<TestScope>();
  auto cacher = Make<TQZParentLocaleSettingsRefCacher>(Unk(oldScope.get()));
  EXPECT_EQ(cacher->get_LocaleName(), GetLocaleName(&DefaultLocaleSettings()));

  auto ref = Make<TestScopeRef>();
  ref->Target = ScopeUnder(BuildLocaleSettings("en_US"), true);

  cacher->Rebind(static_cast<IQZInterfacesScopeReference*>(ref.get()));
  EXPECT_TRUE(cacher->get_BinaryCmpUniqValues());
  EXPECT_EQ(cacher->get_LocaleName(), "en_US");

  // A scope reference whose scope is gone: nothing loads, the default answers.
  ref->Target = nullptr;
  cacher->Rebind(static_cast<IQZInterfacesScopeReference*>(ref.get()));
  EXPECT_FALSE(cacher->get_BinaryCmpUniqValues());
  EXPECT_FALSE(cacher->Loaded());

  // An object without a scope reference binds to nothing.
  auto plain = Make<SettingsHolder>();
  cacher->Rebind(static_cast<IQZLocaleSettings*>(plain.get()));
  EXPECT_EQ(cacher->get_LocaleName(), GetLocaleName(&DefaultLocaleSettings()));
  EXPECT_FALSE(cacher->Loaded());
}

// An object that is no interfaces scope: only an installed parent hook can answer for it.
class PlainScope : public TQZInterfacedObject {
  QZ_CLASS(PlainScope, TQZInterfacedObject)

 public:
  Ref<IUnknown> Parent;
};

Ref<IUnknown> PlainParentOf(IUnknown* scope) {
  TQZObject* o = nullptr;
  if (!TryGetInterfaceObject(scope, o)) return {};
  auto* ps = dynamic_cast<PlainScope*>(o);
  return ps ? ps->Parent : Ref<IUnknown>();
}

TEST_F(LocaleCacheTest, ParentHookServesOnlyObjectsThatAreNoScope) {
  auto owner = Make<SettingsHolder>();
  owner->Settings = BuildLocaleSettings("ru_RU");
  auto plain = Make<PlainScope>();
  plain->Parent = Ref<IUnknown>(static_cast<IQZLocaleSettings*>(owner.get()));
  const std::string defaultName = GetLocaleName(&DefaultLocaleSettings());

  // Without a hook such an object is outermost.
  auto c1 = Make<TQZParentLocaleSettingsRefCacher>(Unk(plain.get()));
  EXPECT_EQ(c1->get_LocaleName(), defaultName);
  EXPECT_TRUE(c1->Loaded());

  SetLocaleScopeParentHook(&PlainParentOf);
  auto c2 = Make<TQZParentLocaleSettingsRefCacher>(Unk(plain.get()));
  EXPECT_EQ(c2->get_LocaleName(), "ru_RU");
  // A real scope is asked through get_Parent whatever the hook says.
  auto scope = Make<TestScope>();
  auto c3 = Make<TQZParentLocaleSettingsRefCacher>(Unk(scope.get()));
  EXPECT_EQ(c3->get_LocaleName(), defaultName);
  EXPECT_EQ(scope->ParentCalls, 1);
  SetLocaleScopeParentHook(nullptr);
}

TEST_F(LocaleCacheTest, GetOnceRaceLeavesOneCacher) {
  auto scope = Make<TestScope>();
  std::atomic<TQZLocaleSettingsRefCacher*> slot{nullptr};
  std::vector<TQZLocaleSettingsRefCacher*> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back(
        [&, i] { got[i] = TQZParentLocaleSettingsRefCacher::GetOnce(slot, Unk(scope.get())); });
  for (auto& t : threads) t.join();
  for (auto* c : got) EXPECT_EQ(c, slot.load());
  EXPECT_EQ(slot.load()->RefCount(), 1);
  slot.load()->Release();
}

}  // namespace
}  // namespace qz
