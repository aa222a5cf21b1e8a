/*
 * Checks the class-object locators and the free lookup routines against small counted objects that
 * carry an integer tag. A test registers objects, reads the tag back to learn which object
 * answered, and compares raised errors with their full text through ErrorOf. Scope links are
 * observed from the object's side: a service is put in the locator's scope, and the object finds
 * it exactly as long as its parent link works. The lookup tests then go through a plain locator, a
 * scope and a nested locator, since each takes a different route to the result or to its error.
 */
#include "core/registry/locators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/text/format.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Tag tells which registered object a lookup returned, so a duplicate or a wrong entry shows up as
// a wrong number.
struct ILocTestFoo : IUnknown {
  QZ_INTERFACE(ILocTestFoo, IUnknown, "{AF958895-2C85-42E2-B33D-004ED4BE4999}", "QZ_Test")
  virtual int Tag() = 0;
};
// Has no methods of its own: the tests only need to know whether an object supporting it can be
// found.
struct ILocTestService : IUnknown {
  QZ_INTERFACE(ILocTestService, IUnknown, "{549A0364-8A66-40B9-BA14-5BB771D35547}", "QZ_Test")
};
// Serve purely as registry keys; no type here implements an interface under them, so querying an
// object for one of them fails.
constexpr TGUID kIdA = Guid("{FE07DB87-BD58-409D-8ECE-3E32E2E5CA8F}");
constexpr TGUID kIdB = Guid("{296258E4-ACA3-4D7A-BFDF-B00779A6151E}");

class TFoo : public TQZImplements<TQZCustomInterfacedObject, ILocTestFoo> {
  QZ_CLASS(TFoo, TQZCustomInterfacedObject)

 public:
  explicit TFoo(int tag) : fTag(tag) {}
  int Tag() override { return fTag; }

 private:
  int fTag;
};

class TService : public TQZImplements<TQZCustomInterfacedObject, ILocTestService> {
  QZ_CLASS(TService, TQZCustomInterfacedObject)
};

// A registered object with a scope of its own.
class TScoped
    : public TQZImplements<TQZCustomInterfacedObject, ILocTestFoo, IQZInterfacesScopeContainer> {
  QZ_CLASS(TScoped, TQZCustomInterfacedObject)

 public:
  explicit TScoped(int tag) : fTag(tag) {
    // Both interface bases lead to IUnknown, so the cast picks one of them; Unk takes the same
    // path, which gives the scope and the locator the same pointer.
    fScope.reset(TQZInterfacesScope::Create(static_cast<ILocTestFoo*>(this)));
  }
  int Tag() override { return fTag; }
  Ref<IQZInterfacesScope> get_Scope() override {
    // Nil once DoDispose has dropped the scope.
    return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
  }
  TQZInterfacesScope* Scope() const { return fScope.get(); }
  // Asks the object's own scope. Where this is used the service was added to a locator's scope
  // only, so true means the search went up through the parent link.
  bool FindsService() { return fScope->Exist(ILocTestService::IID); }

 protected:
  void DoDispose() override {
    // The scope was created with a pointer to this object, so it goes before the base class is
    // disposed.
    fScope.reset();
    TQZImplements::DoDispose();
  }

 private:
  int fTag;
  Owned<TQZInterfacesScope> fScope;
};

Ref<IUnknown> Foo(int tag) {
  // The returned reference takes its own count before the temporary from Make ends with this
  // statement; otherwise the object would already be gone.
  return Ref<IUnknown>(static_cast<ILocTestFoo*>(Make<TFoo>(tag).get()));
}
Ref<TScoped> Scoped(int tag) { return Make<TScoped>(tag); }
IUnknown* Unk(const Ref<TScoped>& s) { return static_cast<ILocTestFoo*>(s.get()); }

template <class T = TQZClassObjectsLocator>
Ref<T> NewLocator(bool contexts) {
  return Make<T>(contexts);
}

// Answers -1 for an absent id, which cannot be mistaken for a tag because the tests use none below
// zero.
int TagOf(IQZClassObjectsLocator* l, const TGUID& id) {
  Ref<IUnknown> o;
  if (!l->FindObject(id, o)) return -1;
  return o.As<ILocTestFoo>()->Tag();
}

TEST(ClassObjectsLocator, RegisterFindUnregisterInBothModes) {
  for (bool contexts : {false, true}) {
    SCOPED_TRACE(contexts ? "with contexts" : "without contexts");
    Ref<TQZClassObjectsLocator> l = NewLocator(contexts);
    EXPECT_FALSE(l->Exist(kIdA));  // no table yet
    EXPECT_FALSE(l->Unregister(kIdA));
    l->RegisterEx(kIdA, Foo(1).get(), false, true);  // no scope: added without a link
    EXPECT_TRUE(l->Exist(kIdA));
    EXPECT_EQ(TagOf(l.get(), kIdA), 1);

    // A duplicate raises and keeps the first entry.
    EXPECT_EQ(ErrorOf([&] { l->Register(kIdA, Unk(Scoped(2))); }),
              "{FE07DB87-BD58-409D-8ECE-3E32E2E5CA8F} already exists in object identifier list");
    // The rejected object was a scoped one on purpose: with contexts the link is made before the
    // duplicate is noticed, so a plain Foo would have failed with the context error instead.
    EXPECT_EQ(TagOf(l.get(), kIdA), 1);

    EXPECT_EQ(ErrorOf([&] {
                Ref<IUnknown> o;
                l->GetObject(kIdB, o);
              }),
              "{296258E4-ACA3-4D7A-BFDF-B00779A6151E} does not exist in object identifier list");
    // The message shows this id by name, while kIdA and kIdB appear as their GUID text.
    EXPECT_EQ(ErrorOf([&] {
                Ref<IUnknown> o;
                l->GetObject(IUnknown::IID, o);
              }),
              "IInterface does not exist in object identifier list");

    EXPECT_TRUE(l->Unregister(kIdA));
    EXPECT_FALSE(l->Exist(kIdA));
    EXPECT_FALSE(l->Unregister(kIdA));

    // An entry holding a nil object: absent to Exist as to FindObject and GetObject.
    l->RegisterEx(kIdB, nullptr, false, true);
    Ref<IUnknown> o;
    EXPECT_FALSE(l->Exist(kIdB));
    EXPECT_FALSE(l->FindObject(kIdB, o));
    EXPECT_EQ(ErrorOf([&] { l->GetObject(kIdB, o); }),
              "{296258E4-ACA3-4D7A-BFDF-B00779A6151E} does not exist in object identifier list");
    // True shows that the nil entry did occupy its id although the lookups treated it as absent.
    EXPECT_TRUE(l->Unregister(kIdB));
  }
}

TEST(ClassObjectsLocator, ContextsLinkRegisteredObjectsToTheLocatorScope) {
  Ref<TQZClassObjectsLocator> l = NewLocator(true);
  // The service is in the locator's scope alone, so a registered object can reach it only through
  // its link.
  l->Scope()->Add(static_cast<ILocTestService*>(Make<TService>().get()));

  Ref<TScoped> a = Scoped(1);
  l->Register(kIdA, Unk(a));
  EXPECT_TRUE(a->FindsService());
  EXPECT_EQ(a->Scope()->get_Parent().get(), l->Scope()->AsScope());

  // Duplicate: the second object's link is cut again.
  Ref<TScoped> b = Scoped(2);
  EXPECT_EQ(ErrorOf([&] { l->Register(kIdA, Unk(b)); }),
            "{FE07DB87-BD58-409D-8ECE-3E32E2E5CA8F} already exists in object identifier list");
  EXPECT_FALSE(b->FindsService());
  EXPECT_EQ(b->Scope()->get_Parent().get(), nullptr);
  EXPECT_EQ(TagOf(l.get(), kIdA), 1);
  // ... and undone: the rejected object may be registered elsewhere.
  {
    // A duplicate must leave the parent link empty rather than dead; b could not be linked to a
    // second locator otherwise.
    Ref<TQZClassObjectsLocator> other = NewLocator(true);
    other->Scope()->Add(static_cast<ILocTestService*>(Make<TService>().get()));
    other->Register(kIdA, Unk(b));
    EXPECT_TRUE(b->FindsService());
    other->Clear();
  }

  // Unregistering cuts the link for good: the object cannot be linked again.
  EXPECT_TRUE(l->Unregister(kIdA));
  EXPECT_FALSE(a->FindsService());
  // kIdB is free, so the error comes from the dead link in a's scope and not from a duplicate. The
  // next check shows that the failed call left no entry.
  EXPECT_EQ(ErrorOf([&] { l->Register(kIdB, Unk(a)); }), "Contect container already initialized");
  EXPECT_FALSE(l->Exist(kIdB));

  // An object without a scope.
  Ref<IUnknown> plain = Foo(3);
  // Register is strict about contexts, unlike the RegisterEx call with raiseIfNoContext false in
  // the first test, which accepts such an object.
  EXPECT_EQ(ErrorOf([&] { l->Register(kIdB, plain.get()); }),
            Format("Error initializing the context of the added object %p",
                   {static_cast<const void*>(plain.get())}));
  EXPECT_FALSE(l->Exist(kIdB));

  // Clear cuts every link.
  Ref<TScoped> c = Scoped(4);
  l->Register(kIdB, Unk(c));
  EXPECT_TRUE(c->FindsService());
  l->Clear();
  EXPECT_FALSE(l->Exist(kIdB));
  EXPECT_FALSE(c->FindsService());
}

TEST(ClassObjectsLocator, DestroyingTheLocatorReleasesObjectsAndDropsLinks) {
  Ref<TScoped> a = Scoped(1);
  {
    Ref<TQZClassObjectsLocator> l = NewLocator(true);
    l->Scope()->Add(static_cast<ILocTestService*>(Make<TService>().get()));
    l->Register(kIdA, Unk(a));
    // One count is the local reference and one the locator's entry; the scope link adds none to
    // the object.
    EXPECT_EQ(a->RefCount(), 2);
  }
  EXPECT_EQ(a->RefCount(), 1);
  // The object outlives the locator here, so its scope must not go on searching a parent that no
  // longer exists.
  EXPECT_FALSE(a->FindsService());
  EXPECT_EQ(a->Scope()->get_Parent().get(), nullptr);
}

TEST(ClassObjectsLocator, EnumeratesRegisteredObjects) {
  for (bool contexts : {false, true}) {
    Ref<TQZClassObjectsLocator> l = NewLocator(contexts);
    // An empty locator still yields a usable enumerator, one that ends at once and has a nil
    // current item.
    Ref<IQZEnumerator> empty = l->GetEnumerator();
    EXPECT_FALSE(empty->MoveNext());
    EXPECT_EQ(empty->get_Current().get(), nullptr);

    // Scoped objects satisfy Register in both modes. The temporary references end with the
    // statement, so the entries alone keep the objects alive.
    l->Register(kIdA, Unk(Scoped(1)));
    l->Register(kIdB, Unk(Scoped(2)));
    Ref<IQZEnumerator> e = l->GetEnumerator();
    // A set, because the test relies on no particular order of the entries.
    std::set<int> tags;
    while (e->MoveNext()) tags.insert(e->get_Current().As<ILocTestFoo>()->Tag());
    EXPECT_EQ(tags, (std::set<int>{1, 2})) << contexts;
    EXPECT_EQ(e->get_Current().get(), nullptr);
    e->Reset();
    EXPECT_TRUE(e->MoveNext());
  }
}

TEST(ClassObjectsLocator, QueryInterfacesLocatorAnswersRegisteredInterfaces) {
  // Contexts are off in both locators because Foo objects have no scope and Register would reject
  // them.
  Ref<TQZInterfacesLocator> plain = NewLocator<TQZInterfacesLocator>(false);
  Ref<TQZQueryInterfacesLocator> query = NewLocator<TQZQueryInterfacesLocator>(false);
  plain->Register(ILocTestFoo::IID, Foo(5).get());
  query->Register(ILocTestFoo::IID, Foo(6).get());
  query->Register(kIdA, Foo(7).get());  // registered under a non-interface id

  Ref<ILocTestFoo> f;
  // The object is registered under this very id, but ResolvesQueryInterface answers false here, so
  // the entries are not consulted.
  EXPECT_NE(plain->QueryInterface(ILocTestFoo::IID, f.put_void()), S_OK);
  ASSERT_EQ(query->QueryInterface(ILocTestFoo::IID, f.put_void()), S_OK);
  EXPECT_EQ(f->Tag(), 6);
  Ref<IUnknown> other;
  // Resolving every id does not mean answering it: nothing is registered under kIdB, so the query
  // still fails.
  EXPECT_NE(query->QueryInterface(kIdB, other.put_void()), S_OK);
  // Its own interfaces still come first.
  Ref<IQZClassObjectsLocator> self;
  EXPECT_EQ(query->QueryInterface(IQZClassObjectsLocator::IID, self.put_void()), S_OK);
}

TEST(ClassObjectsLocator, ConcurrentRegistrationAndLookup) {
  Ref<TQZClassObjectsLocator> l = NewLocator(true);
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t; what is captured
    // by reference outlives the threads thanks to the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        TGUID id{};
        // Gives each thread a range of its own: thread 0 uses 1 to 200, thread 3 uses 601 to 800.
        // No two registrations collide, so none may raise.
        id.D1 = static_cast<uint32_t>(t * kPerThread + i + 1);
        l->Register(id, Unk(Scoped(i)));
        if (TagOf(l.get(), id) == i) found.fetch_add(1);
        // Removes the even steps, 100 of 200 in each thread, so 800 lookups succeed and 400
        // entries remain.
        if (i % 2 == 0) {
          EXPECT_TRUE(l->Unregister(id));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(found.load(), kThreads * kPerThread);
  EXPECT_EQ(l->Count(), kThreads * kPerThread / 2);
}

// ---------------------------------------------------------------------------------------
// Lookup routines

// A locator that is not a typed locator: found objects are converted by a raising query.
class TPlainLocator : public TQZImplements<TQZCustomInterfacedObject, IQZClassObjectsLocator> {
  QZ_CLASS(TPlainLocator, TQZCustomInterfacedObject)

 public:
  // The one answer to every id; while it is nil, nothing is found.
  Ref<IUnknown> Object;
  bool Exist(const TGUID&) override { return static_cast<bool>(Object); }
  bool FindObject(const TGUID&, Ref<IUnknown>& obj) override {
    obj = Object;
    return static_cast<bool>(obj);
  }
  void GetObject(const TGUID& id, Ref<IUnknown>& obj) override {
    if (!FindObject(id, obj)) {
      CreateError("missing")->Raise();
    }
  }
};

TEST(LocatorRoutines, TypedAndPlainLocators) {
  Ref<TPlainLocator> plain = Make<TPlainLocator>();
  IQZClassObjectsLocator* p = static_cast<IQZClassObjectsLocator*>(plain.get());
  Ref<ILocTestFoo> f;
  EXPECT_FALSE(LocatorTryGetObject(p, f));
  plain->Object = Ref<IUnknown>(static_cast<ILocTestService*>(Make<TService>().get()));
  // Found but not supporting the interface: even the try form raises.
  EXPECT_EQ(ErrorOf([&] { LocatorTryGetObject(p, f); }),
            "Interface with {AF958895-2C85-42E2-B33D-004ED4BE4999} identifier not supported by "
            "the object");
  plain->Object = Foo(8);
  ASSERT_TRUE(LocatorTryGetObject(p, f));
  EXPECT_EQ(f->Tag(), 8);
  EXPECT_EQ(LocatorGetObject<ILocTestFoo>(p)->Tag(), 8);

  // Nil locators.
  EXPECT_FALSE(LocatorTryGetObject(nullptr, f));
  EXPECT_EQ(ErrorOf([&] { LocatorGetObject<ILocTestFoo>(nullptr); }),
            "Locator parameter of LocatorGetObject method must be initialized");

  // A scope is a typed locator: its own not-found message.
  Owned<TQZInterfacesScope> scope(TQZInterfacesScope::Create(nullptr));
  // Asking through AsScope gives the scope's own wording for a missing object, which differs from
  // that of the registry locators.
  EXPECT_FALSE(LocatorTryGetObject(scope->AsScope(), f));
  EXPECT_EQ(ErrorOf([&] { LocatorGetObject<ILocTestFoo>(scope->AsScope()); }),
            "Context does not contain the object with {AF958895-2C85-42E2-B33D-004ED4BE4999} "
            "identifier");
}

// A locator found by an interface of its own (a scope is an IQZClassObjectsLocator itself).
struct ILocTestLocator : IQZClassObjectsLocator {
  QZ_INTERFACE(ILocTestLocator, IQZClassObjectsLocator, "{75631735-C8F9-4189-9934-D179AA068384}",
               "QZ_Test")
};
// Reaches IQZClassObjectsLocator along two paths, through the locator base and through
// ILocTestLocator, so that a scope can hold it under an interface id of its own.
class TTestLocator : public TQZImplements<TQZInterfacesLocator, ILocTestLocator> {
  QZ_CLASS(TTestLocator, TQZInterfacesLocator)

 public:
  using TQZImplements::TQZImplements;
  // The three overrides serve both inherited copies of the interface. The qualified call is
  // needed: an unqualified one would come back to this method and recurse without end.
  bool Exist(const TGUID& id) override { return TQZClassObjectsLocator::Exist(id); }
  bool FindObject(const TGUID& id, Ref<IUnknown>& obj) override {
    return TQZClassObjectsLocator::FindObject(id, obj);
  }
  void GetObject(const TGUID& id, Ref<IUnknown>& obj) override {
    TQZClassObjectsLocator::GetObject(id, obj);
  }
};

TEST(LocatorRoutines, TwoStepLookupsCacheTheIntermediateLocator) {
  Owned<TQZInterfacesScope> scope(TQZInterfacesScope::Create(nullptr));
  Ref<TTestLocator> inner = Make<TTestLocator>(false);
  inner->Register(ILocTestFoo::IID, Foo(3).get());
  scope->Add(static_cast<ILocTestLocator*>(inner.get()));

  Ref<IQZClassObjectsLocator> cached;
  Ref<ILocTestFoo> f;
  // The variable starts nil, so this call finds the inner locator in the scope and stores it
  // before looking up the tagged object.
  EXPECT_TRUE(ScopeFindLocatorObject(scope.get(), ILocTestLocator::IID, ILocTestFoo::IID, cached,
                                     f.put_void()));
  // The guard turns a failed lookup into -1, a failed check, instead of a call through a nil
  // reference.
  EXPECT_EQ(f ? f->Tag() : -1, 3);
  // The object has more than one IQZClassObjectsLocator part, so the addresses match only when the
  // expected pointer is taken by way of ILocTestLocator.
  EXPECT_EQ(static_cast<void*>(cached.get()),
            static_cast<void*>(static_cast<ILocTestLocator*>(inner.get())));
  EXPECT_FALSE(
      ScopeFindLocatorObject(scope.get(), ILocTestLocator::IID, kIdB, cached, f.put_void()));
  // The wording is that of the inner locator, not of the scope, which shows that the second step
  // failed and not the first.
  EXPECT_EQ(ErrorOf([&] {
              ScopeGetLocatorObject(scope.get(), ILocTestLocator::IID, kIdB, cached, f.put_void());
            }),
            "{296258E4-ACA3-4D7A-BFDF-B00779A6151E} does not exist in object identifier list");

  // A fresh variable, so the first step runs again, this time with the scope seen as a locator.
  // The raising call after it finds the variable filled and uses it as it is.
  Ref<IQZClassObjectsLocator> viaLocator;
  EXPECT_TRUE(LocatorTryGetLocatorObject(scope->AsScope(), ILocTestLocator::IID, ILocTestFoo::IID,
                                         viaLocator, f.put_void()));
  EXPECT_EQ(f ? f->Tag() : -1, 3);
  LocatorGetLocatorObject(scope->AsScope(), ILocTestLocator::IID, ILocTestFoo::IID, viaLocator,
                          f.put_void());
  EXPECT_EQ(f ? f->Tag() : -1, 3);
}

TEST(LocatorRoutines, ScopeOfAnObject) {
  Ref<TScoped> s = Scoped(1);
  s->Scope()->Add(static_cast<ILocTestService*>(Make<TService>().get()));
  IUnknown* obj = Unk(s);
  EXPECT_TRUE(ScopeExists(obj, ILocTestService::IID));
  EXPECT_FALSE(ScopeExists(obj, kIdA));
  Ref<ILocTestService> svc;
  EXPECT_TRUE(ScopeTryGetObject(obj, svc));
  EXPECT_TRUE(ScopeGetObject<ILocTestService>(obj));

  // Objects that are no scope containers, and nil.
  Ref<IUnknown> plain = Foo(2);
  EXPECT_FALSE(ScopeExists(plain.get(), ILocTestService::IID));
  EXPECT_FALSE(ScopeTryGetObject(plain.get(), svc));
  EXPECT_FALSE(ScopeTryGetObject(static_cast<IUnknown*>(nullptr), svc));
  EXPECT_EQ(ErrorOf([&] { ScopeGetObject<ILocTestService>(nullptr); }), "Null object reference");
  // The id in the message is not the service's: the object is first asked for its scope container,
  // and that query already fails.
  EXPECT_EQ(ErrorOf([&] { ScopeGetObject<ILocTestService>(plain.get()); }),
            "Interface with {44BABE1E-F8F9-4204-BCFB-E8339F9DFB50} identifier not supported by "
            "the object");

  // LocateOrRaise converts what the source's GetObject answers.
  Ref<TQZClassObjectsLocator> l = NewLocator(false);
  l->Register(kIdA, Foo(9).get());
  Ref<ILocTestFoo> f;
  EXPECT_EQ(ErrorOf([&] { LocateOrRaise(l.get(), kIdB, f.put_void()); }),
            "{296258E4-ACA3-4D7A-BFDF-B00779A6151E} does not exist in object identifier list");
  // The entry is found, but Foo is then queried for kIdA itself, which it does not implement. With
  // kIdB above, the source raised before any conversion.
  EXPECT_EQ(ErrorOf([&] { LocateOrRaise(l.get(), kIdA, f.put_void()); }),
            "Interface with {FE07DB87-BD58-409D-8ECE-3E32E2E5CA8F} identifier not supported by "
            "the object");
}

}  // namespace
}  // namespace qz
