#include "core/registry/scopes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/text/format.h"

namespace qz {
namespace {

using testing::ErrorOf;

struct IScopeTestFoo : IUnknown {
  QZ_INTERFACE(IScopeTestFoo, IUnknown, "{AD2AE99E-5E5A-4E15-A6E1-FB1B716DC2B9}", "QZ_Test")
  virtual int Tag() = 0;
};
struct IScopeTestBar : IUnknown {
  QZ_INTERFACE(IScopeTestBar, IUnknown, "{95238B85-0141-4DC4-8486-BB47891890CF}", "QZ_Test")
};

class TFoo : public TQZImplements<TQZCustomInterfacedObject, IScopeTestFoo> {
  QZ_CLASS(TFoo, TQZCustomInterfacedObject)

 public:
  explicit TFoo(int tag) : fTag(tag) {}
  int Tag() override { return fTag; }

 private:
  int fTag;
};

class TBar : public TQZImplements<TQZCustomInterfacedObject, IScopeTestBar> {
  QZ_CLASS(TBar, TQZCustomInterfacedObject)
};

// An object that owns a scope (created with itself as owner) and answers IScopeTestBar.
class TContainer
    : public TQZImplements<TQZCustomInterfacedObject, IQZInterfacesScopeContainer, IScopeTestBar> {
  QZ_CLASS(TContainer, TQZCustomInterfacedObject)

 public:
  TContainer() { fScope.reset(TQZInterfacesScope::Create(static_cast<IScopeTestBar*>(this))); }
  Ref<IQZInterfacesScope> get_Scope() override {
    return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
  }
  TQZInterfacesScope* Scope() const { return fScope.get(); }

 protected:
  void DoDispose() override {
    fScope.reset();
    TQZImplements::DoDispose();
  }

 private:
  Owned<TQZInterfacesScope> fScope;
};

Ref<IUnknown> Foo(int tag) {
  return Ref<IUnknown>(static_cast<IScopeTestFoo*>(Make<TFoo>(tag).get()));
}

int FooTag(TQZInterfacesScope* s) {
  Ref<IScopeTestFoo> f = s->Find<IScopeTestFoo>();
  return f ? f->Tag() : -1;
}

// Scopes are owner-held: freed by the fixture.
class ScopeTest : public ::testing::Test {
 protected:
  TQZInterfacesScope* NewScope(IUnknown* owner = nullptr) {
    fScopes.emplace_back(TQZInterfacesScope::Create(owner));
    return fScopes.back().get();
  }
  // The latest first.
  void TearDown() override {
    while (!fScopes.empty()) fScopes.pop_back();
  }
  std::vector<Owned<TQZInterfacesScope>> fScopes;
};

TEST_F(ScopeTest, LatestAdditionWinsAndRemovalRevealsTheEarlierOne) {
  TQZInterfacesScope* s = NewScope();
  Ref<IUnknown> one = Foo(1), two = Foo(2);
  EXPECT_EQ(FooTag(s), -1);
  s->Add(one.get());
  s->Add(two.get());
  EXPECT_EQ(FooTag(s), 2);
  EXPECT_TRUE(s->Remove(two.get()));
  EXPECT_EQ(FooTag(s), 1);
  EXPECT_FALSE(s->Remove(two.get()));

  // An interface added twice: Remove takes only the later copy.
  s->Add(one.get());
  EXPECT_TRUE(s->Remove(one.get()));
  EXPECT_EQ(FooTag(s), 1);
  EXPECT_TRUE(s->Remove(one.get()));
  EXPECT_EQ(FooTag(s), -1);

  // Counted entries come before uncounted ones; Clear empties both.
  s->AddWeak(two.get());
  s->Add(one.get());
  EXPECT_EQ(FooTag(s), 1);
  s->Clear();
  EXPECT_EQ(FooTag(s), -1);
}

TEST_F(ScopeTest, LookupOrderOwnThenEntriesThenOwnerThenParent) {
  Ref<TContainer> owner = Make<TContainer>();
  TQZInterfacesScope* parent = NewScope();
  TQZInterfacesScope* child = NewScope(static_cast<IScopeTestBar*>(owner.get()));
  InitializeChildScope(parent, child->AsScope());

  parent->Add(Foo(7).get());
  EXPECT_EQ(FooTag(child), 7);  // through the parent
  child->Add(Foo(3).get());
  EXPECT_EQ(FooTag(child), 3);                    // the scope's own entry shadows the parent's
  EXPECT_TRUE(child->Exist(IScopeTestBar::IID));  // answered by the owner
  EXPECT_FALSE(parent->Exist(IScopeTestBar::IID));

  // The scope answers its own interfaces itself, the parent by its parent link.
  Ref<IUnknown> self;
  ASSERT_TRUE(child->FindObject(IQZInterfacesScope::IID, self));
  EXPECT_EQ(static_cast<void*>(self.get()), static_cast<void*>(child->AsScope()));
  EXPECT_EQ(child->get_Parent().get(), parent->AsScope());
  EXPECT_EQ(parent->get_Parent().get(), nullptr);
}

TEST_F(ScopeTest, OwnerQueryIsAskedInsteadOfQueryInterface) {
  struct TOwner : IQZScopeOwnerQuery {
    Ref<IUnknown> foo = Foo(9);
    int asked = 0;
    HRESULT ScopeOwnerQuery(const TGUID& iid, void** obj) noexcept override {
      ++asked;
      return foo->QueryInterface(iid, obj);
    }
  } owner;
  TQZInterfacesScope* s = TQZInterfacesScope::CreateWithOwnerQuery(&owner);
  fScopes.emplace_back(s);
  EXPECT_EQ(FooTag(s), 9);
  EXPECT_EQ(owner.asked, 1);
}

TEST_F(ScopeTest, DestroyedParentEndsTheLookup) {
  Owned<TQZInterfacesScope> parent(TQZInterfacesScope::Create(nullptr));
  TQZInterfacesScope* child = NewScope();
  InitializeChildScope(parent.get(), child->AsScope());
  parent->Add(Foo(5).get());
  EXPECT_EQ(FooTag(child), 5);
  parent.reset();
  EXPECT_EQ(FooTag(child), -1);
  EXPECT_EQ(child->get_Parent().get(), nullptr);
  Ref<IUnknown> r;
  EXPECT_FALSE(child->FindObject(IScopeTestFoo::IID, r));
}

TEST_F(ScopeTest, InitializeRules) {
  TQZInterfacesScope* parent = NewScope();
  TQZInterfacesScope* other = NewScope();
  TQZInterfacesScope* child = NewScope();

  EXPECT_EQ(ErrorOf([&] { child->Initialize(nullptr); }),
            "AParent parameter of TQZInterfacesScope.Initialize method must be initialized");

  Ref<IQZInterfacesScopeReference> first = parent->GetScopeReference();
  child->Initialize(first.get());

  // Non-strict with another reference to the same parent: accepted, the stored one returned.
  Ref<IQZInterfacesScopeReference> again = parent->GetScopeReference();
  ASSERT_NE(again.get(), first.get());
  child->InitializeEx(again, false);
  EXPECT_EQ(again.get(), first.get());

  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"strict, same parent",
       [&] {
         Ref<IQZInterfacesScopeReference> r = parent->GetScopeReference();
         child->InitializeEx(r, true);
       }},
      {"not strict, other parent",
       [&] {
         Ref<IQZInterfacesScopeReference> r = other->GetScopeReference();
         child->InitializeEx(r, false);
       }},
      {"Initialize again", [&] { child->Initialize(parent->GetScopeReference().get()); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(c.call), "Contect container already initialized") << c.name;
  EXPECT_EQ(child->get_Parent().get(), parent->AsScope());
}

TEST_F(ScopeTest, WeakEntriesRemoveTheLaterCopy) {
  TQZInterfacesScope* s = NewScope();
  Ref<IUnknown> one = Foo(1), two = Foo(2), absent = Foo(3);
  std::vector<IUnknown*> weak{one.get(), two.get()};
  s->AddWeakRange(weak);
  s->AddWeak(one.get());
  EXPECT_EQ(FooTag(s), 1);
  EXPECT_FALSE(s->RemoveWeak(absent.get()));
  EXPECT_TRUE(s->RemoveWeak(one.get()));  // the later copy
  EXPECT_EQ(FooTag(s), 2);
  EXPECT_TRUE(s->RemoveWeak(two.get()));
  EXPECT_EQ(FooTag(s), 1);  // the earlier copy is still there
  EXPECT_TRUE(s->RemoveWeak(one.get()));
  EXPECT_FALSE(s->RemoveWeak(one.get()));
  EXPECT_EQ(FooTag(s), -1);
}

TEST_F(ScopeTest, CreatedWithInterfacesHoldsThemCounted) {
  TQZInterfacesScope* s = nullptr;
  {
    Ref<IUnknown> one = Foo(1), two = Foo(2);
    std::vector<IUnknown*> intfs{one.get(), two.get()};
    s = TQZInterfacesScope::CreateWithInterfaces(nullptr, intfs);
    fScopes.emplace_back(s);
  }
  EXPECT_EQ(FooTag(s), 2);  // the last one answers, and both outlive the caller's references
  Ref<IScopeTestFoo> f = s->Get<IScopeTestFoo>();
  s->Remove(static_cast<IUnknown*>(f.get()));
  f = nullptr;
  EXPECT_EQ(FooTag(s), 1);
}

TEST_F(ScopeTest, InitializeInstancesLinksThenAdds) {
  TQZInterfacesScope* parent = NewScope();
  parent->Add(Ref<IUnknown>(static_cast<IScopeTestBar*>(Make<TBar>().get())).get());
  TQZInterfacesScope* child = NewScope();
  Ref<IUnknown> one = Foo(1), two = Foo(2);
  std::vector<IUnknown*> intfs{one.get(), two.get()};
  child->InitializeInstances(parent->GetScopeReference().get(), intfs);
  EXPECT_EQ(child->get_Parent().get(), parent->AsScope());
  EXPECT_EQ(FooTag(child), 2);
  EXPECT_TRUE(child->Exist(IScopeTestBar::IID));  // through the parent

  // A second link fails before anything is added.
  Ref<IUnknown> three = Foo(3);
  std::vector<IUnknown*> more{three.get()};
  EXPECT_EQ(ErrorOf([&] { child->InitializeInstances(parent->GetScopeReference().get(), more); }),
            "Contect container already initialized");
  EXPECT_EQ(
      ErrorOf([&] { child->InitializeInstance(parent->GetScopeReference().get(), three.get()); }),
      "Contect container already initialized");
  EXPECT_EQ(FooTag(child), 2);
}

TEST_F(ScopeTest, ResetParentUndoesOnlyTheExpectedLink) {
  TQZInterfacesScope* parent = NewScope();
  parent->Add(Ref<IUnknown>(static_cast<IScopeTestBar*>(Make<TBar>().get())).get());
  TQZInterfacesScope* other = NewScope();
  TQZInterfacesScope* child = NewScope();
  Ref<IQZInterfacesScopeReference> link = parent->GetScopeReference();
  child->Initialize(link.get());
  Ref<IQZInterfacesScopeReference> stranger = parent->GetScopeReference();
  EXPECT_FALSE(child->ResetParent(stranger.get()));
  EXPECT_FALSE(child->ResetParent(nullptr));
  EXPECT_TRUE(child->Exist(IScopeTestBar::IID));
  EXPECT_TRUE(child->ResetParent(link.get()));
  EXPECT_EQ(child->get_Parent().get(), nullptr);
  EXPECT_FALSE(child->Exist(IScopeTestBar::IID));
  child->Initialize(other->GetScopeReference().get());  // linkable again
  EXPECT_EQ(child->get_Parent().get(), other->AsScope());
}

TEST_F(ScopeTest, ScopeReferencesAreNeverShared) {
  TQZInterfacesScope* s = NewScope();
  Ref<IQZInterfacesScopeReference> a, b;
  ASSERT_EQ(s->QueryInterface(IQZInterfacesScopeReference::IID, a.put_void()), S_OK);
  ASSERT_EQ(s->QueryInterface(IQZInterfacesScopeReference::IID, b.put_void()), S_OK);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->get_ScopeTarget().get(), s->AsScope());
  dynamic_cast<TQZInterfacesScopeReference*>(a.get())->Detach();
  EXPECT_EQ(a->get_ScopeTarget().get(), nullptr);
  EXPECT_EQ(a->get_Target().get(), nullptr);
  EXPECT_EQ(b->get_ScopeTarget().get(), s->AsScope());
  // IQZReference of a scope is a scope reference too.
  Ref<IQZReference> r;
  ASSERT_EQ(s->QueryInterface(IQZReference::IID, r.put_void()), S_OK);
  EXPECT_TRUE(r.As<IQZInterfacesScopeReference>());
}

TEST_F(ScopeTest, NotFoundAndNilScopeMessages) {
  TQZInterfacesScope* s = NewScope();
  EXPECT_EQ(ErrorOf([&] { s->Get<IScopeTestFoo>(); }),
            "Context does not contain the object with {AD2AE99E-5E5A-4E15-A6E1-FB1B716DC2B9} "
            "identifier");
  EXPECT_EQ(ErrorOf([&] {
              Ref<IUnknown> r;
              s->GetObject(IScopeTestBar::IID, r);
            }),
            "Context does not contain the object with {95238B85-0141-4DC4-8486-BB47891890CF} "
            "identifier");
  Ref<IScopeTestFoo> f;
  EXPECT_FALSE(ScopeFindObject(nullptr, f));
  EXPECT_EQ(ErrorOf([&] { ScopeGetObject(static_cast<TQZInterfacesScope*>(nullptr), f); }),
            "Scope parameter of ScopeGetObject method must be initialized");
  s->Add(Foo(4).get());
  ScopeGetObject(s, f);
  EXPECT_EQ(f->Tag(), 4);
}

TEST_F(ScopeTest, ContextInitialisersLinkContainers) {
  TQZInterfacesScope* parent = NewScope();
  parent->Add(Foo(11).get());
  Ref<TContainer> c = Make<TContainer>();
  TQZInterfacesScopeReference* ref = nullptr;
  ASSERT_TRUE(TryInitializeContext(parent, static_cast<IScopeTestBar*>(c.get()), ref));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(FooTag(c->Scope()), 11);

  // Not strict: the same parent again is accepted and answers the stored link.
  TQZInterfacesScopeReference* again = nullptr;
  EXPECT_TRUE(TryInitializeContext(parent, static_cast<IScopeTestBar*>(c.get()), again, false));
  EXPECT_EQ(again, ref);

  // Cutting the link (as a locator does on unregistering) ends the lookups through it.
  ref->Detach();
  EXPECT_EQ(FooTag(c->Scope()), -1);
  EXPECT_EQ(c->Scope()->get_Parent().get(), nullptr);

  // Objects without a scope.
  Ref<IUnknown> plain = Foo(1);
  TQZInterfacesScopeReference* none = nullptr;
  EXPECT_FALSE(TryInitializeContext(parent, plain.get(), none));
  EXPECT_EQ(none, nullptr);
  const std::string msg = ErrorOf([&] { InitializeInterfaceContext(parent, plain.get()); });
  EXPECT_EQ(msg, Format("Error initializing context of object %p",
                        {static_cast<const void*>(plain.get())}));

  // The instance form adds the item to the linked scope.
  Ref<TContainer> c2 = Make<TContainer>();
  InitializeInstanceContext(parent, static_cast<IScopeTestBar*>(c2.get()), Foo(12).get());
  EXPECT_EQ(FooTag(c2->Scope()), 12);
  EXPECT_EQ(c2->Scope()->get_Parent().get(), parent->AsScope());
}

TEST_F(ScopeTest, GetOrCreatePublishesOneScope) {
  std::atomic<TQZInterfacesScope*> slot{nullptr};
  EXPECT_EQ(TQZInterfacesScope::GetOrCreate(slot, nullptr, true), nullptr);
  std::vector<std::thread> threads;
  std::vector<TQZInterfacesScope*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = TQZInterfacesScope::GetOrCreate(slot, nullptr); });
  for (auto& t : threads) t.join();
  Owned<TQZInterfacesScope> made(slot.load());
  for (TQZInterfacesScope* s : seen) EXPECT_EQ(s, made.get());
}

}  // namespace
}  // namespace qz
