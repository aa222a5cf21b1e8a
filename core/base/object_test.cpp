#include "core/base/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/reference.h"
#include "core/containers/lists.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/log/log.h"

namespace qz {
namespace {

struct IProbe : IUnknown {
  QZ_INTERFACE(IProbe, IUnknown, "{0E0C2A10-7E55-4B0C-9B51-5D0B8A1E0001}", "Tests")
  virtual std::string Name() = 0;
};

struct IProbeEx : IProbe {
  QZ_INTERFACE(IProbeEx, IProbe, "{0E0C2A10-7E55-4B0C-9B51-5D0B8A1E0002}", "Tests")
  virtual int Number() = 0;
};

struct IOther : IUnknown {
  QZ_INTERFACE(IOther, IUnknown, "{0E0C2A10-7E55-4B0C-9B51-5D0B8A1E0003}", "Tests")
  virtual int Other() = 0;
};

// Counts destructor-chain runs and C++ destructor runs across all instances.
struct Counters {
  int disposed = 0;
  int destroyed = 0;
};

template <class Base>
class TProbe : public TQZImplements<Base, IProbeEx, IOther> {
  QZ_CLASS(TProbe, Base)

 public:
  template <class... A>
  explicit TProbe(Counters* c, A&&... a)
      : TQZImplements<Base, IProbeEx, IOther>(std::forward<A>(a)...),
        fCounters(c),
        fName("probe") {}
  std::string Name() override { return fName; }
  int Number() override { return 7; }
  int Other() override { return 8; }
  const std::string& NameField() const { return fName; }
  std::function<void(TProbe*)> onDispose;

 protected:
  ~TProbe() override { ++fCounters->destroyed; }
  void DoDispose() override {
    ++fCounters->disposed;
    if (onDispose) onDispose(this);
    fName.clear();
    Base::DoDispose();
  }

 private:
  Counters* fCounters;
  std::string fName;
};

using TOwnedProbe = TProbe<TQZObject>;
using TInterfacedProbe = TProbe<TQZCustomInterfacedObject>;

TEST(ObjectLifetime, FreeWithoutReferencesFreesAtOnce) {
  Counters c;
  auto* p = New<TOwnedProbe>(&c);
  EXPECT_EQ(p->RefCount(), 1);
  p->Free();
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, FreeWithReferencesLeavesShellUntilLastRelease) {
  Counters c;
  auto* p = New<TOwnedProbe>(&c);
  Ref<IProbe> a(static_cast<IProbe*>(static_cast<IProbeEx*>(p)));
  Ref<IOther> b = a.As<IOther>();
  ASSERT_TRUE(b);
  EXPECT_EQ(p->RefCount(), 3);
  p->Free();
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 0);
  // The shell is memory-safe: fields read empty, disposal is visible through any entry.
  EXPECT_EQ(a->Name(), "");
  EXPECT_TRUE(IsDisposed(a.get()));
  EXPECT_TRUE(IsDisposed(b.get()));
  EXPECT_EQ(p->RefCount(), 2);
  a.reset();
  EXPECT_EQ(c.destroyed, 0);
  b.reset();
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, LastReleaseOfInterfacedObjectDisposesAndFrees) {
  Counters c;
  {
    Ref<TInterfacedProbe> p = Make<TInterfacedProbe>(&c);
    EXPECT_EQ(p->RefCount(), 1);
    Ref<IProbe> i = p.As<IProbe>();
    EXPECT_EQ(p->RefCount(), 2);
    EXPECT_FALSE(IsDisposed(i.get()));
  }
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, ReferenceTakenDuringDisposalKeepsShell) {
  Counters c;
  Ref<IProbe> rescued;
  {
    Ref<TInterfacedProbe> p = Make<TInterfacedProbe>(&c);
    p->onDispose = [&rescued](TInterfacedProbe* self) {
      rescued = Ref<IProbe>(static_cast<IProbeEx*>(self));
    };
  }
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 0);
  ASSERT_TRUE(rescued);
  EXPECT_TRUE(IsDisposed(rescued.get()));
  rescued.reset();
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, FreeingUnreferencedInterfacedObjectFreesIt) {
  Counters c;
  auto* p = CreateInstance<TInterfacedProbe>(&c);
  EXPECT_EQ(p->RefCount(), 0);
  p->Free();
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, OwnershipOfInterfacedObject) {
  Counters c;
  auto* p = CreateInstance<TInterfacedProbe>(&c);
  EXPECT_EQ(p->AddOwnership(), 0);
  Ref<IProbe> i(static_cast<IProbeEx*>(p));
  p->Free();  // drops the ownership reference; the interface keeps the shell
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 0);
  EXPECT_TRUE(IsDisposed(i.get()));
  i.reset();
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, DisposedQueryAnswersOneSharedObjectForShells) {
  Counters c;
  auto* live = New<TOwnedProbe>(&c);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(live->QueryInterface(IQZDisposed::IID, &out), S_OK);
  EXPECT_EQ(out, nullptr);

  auto* a = New<TOwnedProbe>(&c);
  auto* b = New<TOwnedProbe>(&c);
  a->AddRef();
  b->AddRef();
  a->Free();
  b->Free();
  void* da = nullptr;
  void* db = nullptr;
  EXPECT_EQ(a->QueryInterface(IQZDisposed::IID, &da), S_OK);
  EXPECT_EQ(b->QueryInterface(IQZDisposed::IID, &db), S_OK);
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(da, db);
  EXPECT_TRUE(static_cast<IQZDisposed*>(da)->get_Disposed());
  static_cast<IQZDisposed*>(da)->Release();
  static_cast<IQZDisposed*>(db)->Release();
  a->Release();
  b->Release();
  live->Free();
  EXPECT_EQ(c.destroyed, 3);
}

TEST(ObjectLifetime, DisposeRequestDisposesAndFreeOnlyDropsOwner) {
  Counters c;
  auto* p = New<TOwnedProbe>(&c);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(p->QueryInterface(IID_DisposeRequest, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(p->IsDisposed());
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 0);
  p->Free();
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, UnsupportedInterfaceAndEntries) {
  Counters c;
  auto* p = New<TOwnedProbe>(&c);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(p->QueryInterface(IQZReference::IID, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Parent interfaces resolve through the declared child.
  Ref<IProbe> probe;
  EXPECT_EQ(p->QueryInterface(IProbe::IID, probe.put_void()), S_OK);
  EXPECT_EQ(probe->Name(), "probe");
  // IUnknown is one stable entry.
  Ref<IUnknown> u1 = probe.As<IUnknown>();
  Ref<IUnknown> u2 = Ref<IOther>(probe.As<IOther>()).As<IUnknown>();
  EXPECT_EQ(u1.get(), u2.get());
  EXPECT_EQ(u1.get(), p->GetUnknownEntry());
  probe.reset();
  u1.reset();
  u2.reset();
  p->Free();
}

// A contained object and its controller.
class TController : public TQZImplements<TQZCustomInterfacedObject, IOther> {
  QZ_CLASS(TController, TQZCustomInterfacedObject)

 public:
  int Other() override { return 1; }
};

TEST(ObjectLifetime, ContainedObjectPinsControllerWhileReferenced) {
  Counters c;
  Ref<TController> ctl = Make<TController>();
  auto* inner = New<TProbe<TQZCustomContainedObject>>(
      &c, static_cast<IUnknown*>(ctl.get()->GetUnknownEntry()));
  EXPECT_EQ(ctl->RefCount(), 1);
  Ref<IProbe> outside(static_cast<IProbeEx*>(inner));
  EXPECT_EQ(ctl->RefCount(), 2);  // first outside reference pins the controller
  Ref<IProbe> second = outside;
  EXPECT_EQ(ctl->RefCount(), 2);
  second.reset();
  EXPECT_EQ(ctl->RefCount(), 2);
  outside.reset();
  EXPECT_EQ(ctl->RefCount(), 1);  // back to the owner's single reference

  outside = Ref<IProbe>(static_cast<IProbeEx*>(inner));
  EXPECT_EQ(ctl->RefCount(), 2);
  inner->Free();  // outside references remain: the controller's reference goes at once
  EXPECT_EQ(ctl->RefCount(), 1);
  EXPECT_TRUE(IsDisposed(outside.get()));
  Ref<IProbe> again = outside;
  again.reset();
  EXPECT_EQ(ctl->RefCount(), 1);  // later releases do not touch the controller
  outside.reset();
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, HybridWithoutControllerIsInterfaceCounted) {
  Counters c;
  {
    Ref<TProbe<TQZCustomHybridObject>> h = Make<TProbe<TQZCustomHybridObject>>(&c);
    EXPECT_EQ(h->RefCount(), 1);
  }
  EXPECT_EQ(c.destroyed, 1);
}

// New hands its caller the owner's reference also for a hybrid it creates without a
// controller (such a hybrid counts by interfaces): interface references come and go beside
// it and Free() stays the owner's end.
TEST(ObjectLifetime, HybridFromNewWithoutControllerIsHeldByItsOwner) {
  Counters c;
  auto* h = New<TProbe<TQZCustomHybridObject>>(&c);
  ASSERT_EQ(h->RefCount(), 1);
  { Ref<IProbe> i(static_cast<IProbeEx*>(h)); }
  EXPECT_EQ(c.destroyed, 0);
  h->Free();
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 1);
}

// Make's Ref is the only reference also for a hybrid created with a controller (which keeps
// its creator's reference): its release ends the object, and the controller is pinned only
// while there are references beside it.
TEST(ObjectLifetime, HybridFromMakeWithControllerIsHeldByTheRef) {
  Counters c;
  Ref<TQZInterfacedObject> controller = Make<TQZInterfacedObject>();
  {
    Ref<TProbe<TQZCustomHybridObject>> h =
        Make<TProbe<TQZCustomHybridObject>>(&c, controller->GetUnknownEntry());
    EXPECT_EQ(h->RefCount(), 1);
    EXPECT_EQ(controller->RefCount(), 1);
    {
      Ref<IProbe> second(static_cast<IProbeEx*>(h.get()));
      EXPECT_EQ(controller->RefCount(), 2);
    }
    EXPECT_EQ(controller->RefCount(), 1);
  }
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_EQ(controller->RefCount(), 1);
}

// Interface counting over a base depends on a controller only when the base is a contained
// one: an unrelated accessor of that name leaves the object interface-counted.
class TNamedControllerAccessor : public TQZIntfObject {
 public:
  IUnknown* Controller() const noexcept {
    return const_cast<TNamedControllerAccessor*>(this)->GetUnknownEntry();
  }
};
class TCountedWithAccessor : public TQZInterfaceCounted<TNamedControllerAccessor> {
  QZ_CLASS(TCountedWithAccessor, TNamedControllerAccessor)
};

TEST(ObjectLifetime, InterfaceCountingIgnoresAnUnrelatedControllerAccessor) {
  Ref<TCountedWithAccessor> o = Make<TCountedWithAccessor>();
  EXPECT_EQ(o->RefCount(), 1);
  EXPECT_EQ(o->AddOwnership(), 1);
  o->Free();
  EXPECT_EQ(o->RefCount(), 1);
}

TEST(ObjectLifetime, ChangeRefKindStrongToWeakLowersCount) {
  Counters c;
  Ref<TInterfacedProbe> p = Make<TInterfacedProbe>(&c);
  IUnknown* field = nullptr;
  bool weak = true;
  SetRefEx(field, weak, p->GetUnknownEntry(), false);
  EXPECT_EQ(p->RefCount(), 2);
  ChangeRefKind(field, weak, true);
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(field, p->GetUnknownEntry());
  ChangeRefKind(field, weak, true);  // unchanged kind: nothing happens
  EXPECT_EQ(p->RefCount(), 1);
  ChangeRefKind(field, weak, false);
  EXPECT_EQ(p->RefCount(), 2);
  ClearRef(field, weak);
  EXPECT_EQ(field, nullptr);
  EXPECT_EQ(p->RefCount(), 1);
}

TEST(ObjectLifetime, ConcurrentAddRefReleaseKeepsCount) {
  Counters c;
  Ref<TInterfacedProbe> p = Make<TInterfacedProbe>(&c);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&p] {
      for (int i = 0; i < 20000; ++i) {
        Ref<TInterfacedProbe> copy = p;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(c.disposed, 0);
  p.reset();
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectLifetime, ClassInfo) {
  Counters c;
  Ref<TController> ctl = Make<TController>();
  EXPECT_EQ(ctl->ClassName(), "TController");
  EXPECT_EQ(TController::StaticClass()->Parent, TQZCustomInterfacedObject::StaticClass());
  EXPECT_TRUE(ctl->InheritsFrom(TQZObject::StaticClass()));
  EXPECT_EQ(TQZInterfacedObject::StaticClass()->Parent, TQZCustomInterfacedObject::StaticClass());
  EXPECT_EQ(GuidToString(IQZDisposed::IID), "{FA2140E8-FF0A-44EA-BC67-2B8E68A0EE06}");
}

// ---------------------------------------------------------------------------------------
// Weak references

using TRefProbe = TProbe<TQZCustomReferencedObject>;
using TRefInterfacedProbe = TProbe<TQZCustomReferencedInterfacedObject>;

TEST(WeakReference, SharedWhileAliveNewAfterRelease) {
  Counters c;
  auto* p = New<TRefProbe>(&c);
  Ref<IQZReference> r1 = TryGetReference(p->GetUnknownEntry());
  Ref<IQZReference> r2 = TryGetReference(p->GetUnknownEntry());
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1.get(), r2.get());
  EXPECT_EQ(p->RefCount(), 1);  // weak references do not count
  IQZReference* old = r1.get();
  r1.reset();
  r2.reset();
  Ref<IQZReference> r3 = TryGetReference(p->GetUnknownEntry());
  ASSERT_TRUE(r3);
  (void)old;  // may or may not be the same address; it must be a fresh, attached object
  Ref<IUnknown> t = r3->get_Target();
  EXPECT_EQ(t.get(), p->GetUnknownEntry());
  t.reset();
  r3.reset();
  p->Free();
  EXPECT_EQ(c.destroyed, 1);
}

TEST(WeakReference, FreedTargetGivesNilAndReferenceStaysValid) {
  Counters c;
  auto* p = New<TRefProbe>(&c);
  Ref<IQZReference> r = TryGetReference(p->GetUnknownEntry());
  ASSERT_TRUE(r);
  Ref<IProbe> through = r.As<IProbe>();  // queries forward to the live target
  ASSERT_TRUE(through);
  EXPECT_EQ(through->Name(), "probe");
  through.reset();
  p->Free();
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_FALSE(r->get_Target());
  EXPECT_FALSE(r.As<IProbe>());
  Ref<IQZReference> self = r.As<IQZReference>();
  EXPECT_EQ(self.get(), r.get());  // its own interfaces still answer
}

TEST(WeakReference, WeakObjectLinkAnswersTheObjectOnlyWhileItLives) {
  Counters c;
  auto* p = New<TRefProbe>(&c);
  TQZWeakObjectLink link(p);
  Ref<IUnknown> intf;
  TQZObject* object = nullptr;
  link.Get(intf, object);
  EXPECT_EQ(intf.get(), p->GetUnknownEntry());
  EXPECT_EQ(object, p);
  intf.reset();
  EXPECT_EQ(p->RefCount(), 1);  // the link does not count
  p->Free();
  EXPECT_EQ(c.destroyed, 1);
  link.Get(intf, object);
  EXPECT_FALSE(intf);
  EXPECT_EQ(object, nullptr);

  TQZWeakObjectLink none(nullptr);
  none.Get(intf, object);
  EXPECT_FALSE(intf);
  EXPECT_EQ(object, nullptr);
}

TEST(WeakReference, DisposedButReferencedTargetResolvesToNil) {
  Counters c;
  Ref<TRefInterfacedProbe> p = Make<TRefInterfacedProbe>(&c);
  Ref<IQZReference> r = TryGetReference(p->GetUnknownEntry());
  ASSERT_TRUE(r);
  void* out = nullptr;
  EXPECT_EQ(p->QueryInterface(IID_DisposeRequest, &out), S_OK);
  EXPECT_EQ(c.destroyed, 0);
  EXPECT_FALSE(r->get_Target());
  p.reset();
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_FALSE(r->get_Target());
}

TEST(WeakReference, ReferenceCreatedDuringDestructionIsDetached) {
  Counters c;
  Ref<IQZReference> late;
  {
    Ref<TRefInterfacedProbe> p = Make<TRefInterfacedProbe>(&c);
    p->onDispose = [&late](TRefInterfacedProbe* self) {
      late = FindOrCreateReference<TQZReference>(self);
    };
  }
  EXPECT_EQ(c.destroyed, 1);
  if (late) {
    EXPECT_FALSE(late->get_Target());
  }
}

TEST(WeakReference, RacingReleasesAndResolutionStaySafe) {
  // Threads resolve and drop weak references while the owner frees the target.
  for (int round = 0; round < 50; ++round) {
    Counters c;
    auto* p = New<TRefProbe>(&c);
    Ref<IQZReference> r = TryGetReference(p->GetUnknownEntry());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          Ref<IQZReference> mine = r;
          Ref<IUnknown> target = mine->get_Target();
          if (target) {
            EXPECT_EQ(target.As<IProbeEx>()->Number(), 7);
          }
        }
      });
    }
    go.store(true);
    p->Free();
    for (auto& t : threads) t.join();
    EXPECT_FALSE(r->get_Target());
    EXPECT_EQ(c.destroyed, 1);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// ---------------------------------------------------------------------------------------
// Root routines and error paths

class TUtility : public TImplements<TCustomInterfacedObject, IOther> {
  QZ_CLASS(TUtility, TCustomInterfacedObject)

 public:
  int Other() override { return 3; }
};

TEST(ObjectRoutines, DestroyOfReferencedLightweightObjectRaises) {
  auto* u = new TUtility();
  u->AfterConstruction();
  Ref<IOther> held(static_cast<IOther*>(u));
  try {
    u->Destroy();
    FAIL() << "Destroy of a referenced object must raise";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(),
              "Failed to delete the object of TUtility class due to interface references to it: 1");
  }
  held.reset();  // the last release frees it
  auto* unreferenced = CreateInstance<TUtility>();
  unreferenced->Destroy();  // count 0: freed without error
}

struct INoGuid : IUnknown {
  QZ_INTERFACE(INoGuid, IUnknown, "{00000000-0000-0000-0000-000000000000}", "Tests")
  virtual int Value() = 0;
};

class TNoGuid : public TQZImplements<TQZCustomInterfacedObject, INoGuid, IOther> {
  QZ_CLASS(TNoGuid, TQZCustomInterfacedObject)

 public:
  int Value() override { return 1; }
  int Other() override { return 2; }
};

TEST(ObjectRoutines, InterfaceWithoutGuidIsNeverAnsweredByAQuery) {
  Ref<TNoGuid> o = Make<TNoGuid>();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(o->QueryInterface(TGUID{}, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(o->GetInterfaceEntry(TGUID{}), nullptr);
  EXPECT_TRUE(o.As<IOther>());
}

TEST(ObjectRoutines, LastGuidEntryIsTheLastInterfaceOfTheMostDerivedLevel) {
  Ref<TNoGuid> noGuidFirst = Make<TNoGuid>();  // INoGuid (null GUID), then IOther
  TGUID g{};
  ASSERT_TRUE(noGuidFirst->LastGuidEntry(g));
  EXPECT_EQ(g, IOther::IID);
  Counters c;
  Owned<TOwnedProbe> p = NewOwned<TOwnedProbe>(&c);  // IProbeEx, IOther
  ASSERT_TRUE(p->LastGuidEntry(g));
  EXPECT_EQ(g, IOther::IID);
  EXPECT_FALSE(NewOwned<TQZObject>()->LastGuidEntry(g));
}

TEST(ObjectRoutines, CountRoutines) {
  Counters c;
  auto* p = New<TOwnedProbe>(&c);
  EXPECT_EQ(ReleaseObjectRef(nullptr), -1);
  EXPECT_EQ(IncRefCount(p), 1);  // previous raw value
  EXPECT_EQ(p->RefCount(), 2);
  EXPECT_EQ(DecRefCount(p), 2);
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(IncRefCount(nullptr), 0);
  p->AddRef();
  EXPECT_EQ(ReleaseObjectRef(p), 1);

  IUnknown* field = nullptr;
  SetRef(field, false, p->GetUnknownEntry());
  EXPECT_EQ(p->RefCount(), 2);
  SetRef(field, false, p->GetUnknownEntry());  // the old strong value is released first
  EXPECT_EQ(p->RefCount(), 2);
  ClearRef(field, false);
  EXPECT_EQ(field, nullptr);
  EXPECT_EQ(p->RefCount(), 1);
  SetRef(field, true, p->GetUnknownEntry());  // weak: no count
  EXPECT_EQ(p->RefCount(), 1);
  ClearRef(field, true);
  p->Free();
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectRoutines, ErrorInDisposalIsLoggedNotPropagated) {
  Ref<TQZMemoryLogger> sink = Make<TQZMemoryLogger>();
  Ref<IQZLogger> previous = GetLogger();
  SetLogger(sink.As<IQZLogger>());
  Counters c;
  auto* p = New<TOwnedProbe>(&c);
  p->onDispose = [](TOwnedProbe*) { CreateError("disposal went wrong")->Raise(); };
  p->Free();  // must not throw
  EXPECT_EQ(c.destroyed, 1);
  SetLogger(previous);
  ASSERT_EQ(sink->RecordCount(), 1u);
  EXPECT_EQ(sink->Records()[0].Message, "disposal went wrong");
  EXPECT_EQ(sink->Records()[0].Level, llError);
}

// A referenced contained object: weak references resolve through the live test, which also
// pins the controller like any other outside reference.
TEST(WeakReference, ReferencedContainedObjectPinsControllerThroughLiveTest) {
  Counters c;
  Ref<TController> ctl = Make<TController>();
  auto* inner = New<TProbe<TQZCustomReferencedContainedObject>>(&c, ctl->GetUnknownEntry());
  Ref<IQZReference> r = TryGetReference(inner->GetUnknownEntry());
  ASSERT_TRUE(r);
  EXPECT_EQ(ctl->RefCount(), 1);
  Ref<IUnknown> target;
  TQZObject* object = nullptr;
  ASSERT_TRUE(static_cast<TQZCustomReference*>(static_cast<TQZReference*>(r.get()))
                  ->TryGetTargetObject(target, object));
  EXPECT_EQ(object, static_cast<TQZObject*>(inner));
  EXPECT_EQ(ctl->RefCount(), 2);
  target.reset();
  EXPECT_EQ(ctl->RefCount(), 1);
  inner->Free();
  EXPECT_FALSE(r->get_Target());
  EXPECT_EQ(c.destroyed, 1);
}

// A reference class of its own hands out the interface it chooses, and is not shared with
// plain references to the same target.
class TOtherReference : public TImplements<TQZCustomReference, IQZAccessReference> {
  QZ_CLASS(TOtherReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZAccessReference*>(this));
  }
  static IUnknown* GetTargetInterface(TQZObject* target) noexcept {
    return static_cast<IOther*>(static_cast<TRefProbe*>(target));
  }
};

TEST(WeakReference, ReferenceClassesChooseTheirTargetInterface) {
  Counters c;
  auto* p = New<TRefProbe>(&c);
  Ref<IQZReference> plain = FindOrCreateReference<TQZReference>(p);
  Ref<IQZReference> other = FindOrCreateReference<TOtherReference>(p);
  Ref<IQZReference> other2 = FindOrCreateReference<TOtherReference>(p);
  EXPECT_NE(static_cast<void*>(plain.get()), static_cast<void*>(other.get()));
  EXPECT_EQ(other.get(), other2.get());
  Ref<IUnknown> t1 = plain->get_Target();
  Ref<IUnknown> t2 = other->get_Target();
  EXPECT_EQ(t1.get(), p->GetUnknownEntry());
  EXPECT_EQ(static_cast<void*>(t2.get()), static_cast<void*>(static_cast<IOther*>(p)));
  t1.reset();
  t2.reset();
  p->Free();
  EXPECT_FALSE(other->get_Target());
}

// Reference classes that number themselves when made and log their destruction, shareable or
// not, so that a script of finds and releases can be checked against the plain rule: a find
// takes the first live shareable reference of exactly its class among all the target's
// references, or makes a new one; a reference goes when its last holder lets go of it.
class TLoggedReferenceBase : public TImplements<TQZCustomReference, IQZReference> {
  QZ_CLASS(TLoggedReferenceBase, TQZCustomReference)

 public:
  static inline int sMade = 0;
  static inline std::vector<int> sDestroyed;
  TLoggedReferenceBase() : fId(++sMade) {}
  int Id() const { return fId; }
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZReference*>(this));
  }

 protected:
  ~TLoggedReferenceBase() override { sDestroyed.push_back(fId); }

 private:
  int fId;
};

template <int Tag, bool Shared>
class TLoggedReference : public TLoggedReferenceBase {
  QZ_CLASS(TLoggedReference, TLoggedReferenceBase)

 public:
  bool IsShareable() const noexcept override { return Shared; }
};

// Classes 0 and 1 are shareable, 2 and 3 are not.
constexpr bool kLoggedShared[] = {true, true, false, false};

Ref<IQZReference> FindLogged(int cls, TQZObject* target) {
  switch (cls) {
    case 0:
      return FindOrCreateReference<TLoggedReference<0, true>>(target);
    case 1:
      return FindOrCreateReference<TLoggedReference<1, true>>(target);
    case 2:
      return FindOrCreateReference<TLoggedReference<2, false>>(target);
    default:
      return FindOrCreateReference<TLoggedReference<3, false>>(target);
  }
}

int LoggedId(const Ref<IQZReference>& r) {
  return r ? static_cast<TLoggedReferenceBase*>(r.get())->Id() : 0;
}

// The plain way: every reference in one list, each find scanning all of it.
struct PlainReferences {
  struct Entry {
    int id, cls, holders;
  };
  std::vector<Entry> list;
  std::vector<int> destroyed;
  int made = 0;

  int Find(int cls) {
    for (Entry& e : list) {
      if (kLoggedShared[e.cls] && e.cls == cls) {
        ++e.holders;
        return e.id;
      }
    }
    list.push_back({++made, cls, 1});
    return made;
  }
  void Release(int id) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->id == id && --it->holders == 0) {
        destroyed.push_back(id);
        list.erase(it);
        return;
      }
    }
  }
};

struct ReferenceStep {
  char op;  // 'F' find class `arg` into `slot` (replacing what it held), 'R' release `slot`,
            // 'X' free the target
  int arg = 0;
  int slot = 0;
};

struct ReferenceScript {
  const char* name;
  std::vector<ReferenceStep> steps;
};

TEST(WeakReference, SharedAndUnsharedReferencesFollowThePlainRule) {
  using S = ReferenceStep;
  const ReferenceScript scripts[] = {
      {"shared found while held, new after release",
       {{'F', 0, 0}, {'F', 0, 1}, {'R', 0, 0}, {'R', 0, 1}, {'F', 0, 0}, {'F', 0, 1}}},
      {"unshared always new, freed in release order",
       {{'F', 2, 0}, {'F', 2, 1}, {'F', 2, 2}, {'R', 0, 1}, {'R', 0, 0}, {'F', 2, 0}, {'R', 0, 2}}},
      {"each class shares only with itself",
       {{'F', 0, 0},
        {'F', 2, 1},
        {'F', 1, 2},
        {'F', 3, 3},
        {'F', 0, 4},
        {'F', 2, 5},
        {'F', 1, 6},
        {'F', 3, 7},
        {'R', 0, 0},
        {'R', 0, 6},
        {'R', 0, 1},
        {'R', 0, 4},
        {'R', 0, 2},
        {'R', 0, 3},
        {'R', 0, 7},
        {'R', 0, 5}}},
      {"a shared reference is found behind many unshared ones",
       {{'F', 2, 0},
        {'F', 3, 1},
        {'F', 2, 2},
        {'F', 0, 3},
        {'F', 2, 4},
        {'F', 3, 5},
        {'F', 0, 6},
        {'R', 0, 0},
        {'R', 0, 3},
        {'F', 0, 0},
        {'R', 0, 6},
        {'R', 0, 0},
        {'F', 0, 3},
        {'R', 0, 2}}},
      {"re-created between unshared ones and shared again",
       {{'F', 0, 0},
        {'F', 2, 1},
        {'R', 0, 0},
        {'F', 2, 2},
        {'F', 0, 0},
        {'F', 0, 3},
        {'F', 1, 4},
        {'R', 0, 1},
        {'R', 0, 0},
        {'F', 0, 5},
        {'R', 0, 3},
        {'R', 0, 5},
        {'F', 1, 0}}},
      {"a slot found over keeps or lets go of what it held",
       {{'F', 0, 0}, {'F', 0, 0}, {'F', 2, 0}, {'F', 2, 0}, {'F', 0, 0}, {'F', 1, 1}, {'F', 0, 1}}},
      {"references outlive the target in any order",
       {{'F', 0, 0},
        {'F', 2, 1},
        {'F', 2, 2},
        {'F', 1, 3},
        {'F', 0, 4},
        {'X'},
        {'R', 0, 2},
        {'R', 0, 0},
        {'R', 0, 3},
        {'R', 0, 1}}},
  };
  for (const ReferenceScript& script : scripts) {
    SCOPED_TRACE(script.name);
    TLoggedReferenceBase::sMade = 0;
    TLoggedReferenceBase::sDestroyed.clear();
    PlainReferences plain;
    Counters c;
    auto* p = New<TRefProbe>(&c);
    bool live = true;
    std::vector<Ref<IQZReference>> slots(8);
    std::vector<int> plainSlots(8, 0);
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const S& s = script.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      if (s.op == 'F') {
        slots[s.slot] = FindLogged(s.arg, p);
        const int old = plainSlots[s.slot];
        plainSlots[s.slot] = plain.Find(s.arg);
        if (old) plain.Release(old);
      } else if (s.op == 'R') {
        slots[s.slot].reset();
        plain.Release(std::exchange(plainSlots[s.slot], 0));
      } else {
        p->Free();
        live = false;
      }
      for (size_t k = 0; k < slots.size(); ++k) {
        EXPECT_EQ(LoggedId(slots[k]), plainSlots[k]) << "slot " << k;
        if (!slots[k]) continue;
        Ref<IUnknown> t = slots[k]->get_Target();
        EXPECT_EQ(t.get(), live ? p->GetUnknownEntry() : nullptr) << "slot " << k;
      }
      EXPECT_EQ(TLoggedReferenceBase::sDestroyed, plain.destroyed);
    }
    slots.clear();
    if (live) p->Free();
    EXPECT_EQ(c.destroyed, 1);
    EXPECT_EQ(TLoggedReferenceBase::sMade, plain.made);
  }
}

// ---------------------------------------------------------------------------------------
// A query with a nil out pointer answers E_POINTER on every root, whatever would answer the
// identifier: a listed interface, the root's specials, the weak-reference mixin, nothing.

constexpr TGUID kUnansweredIID = Guid("{0E0C2A10-7E55-4B0C-9B51-5D0B8A1E00FF}");

class TReferencedHybrid : public TQZImplements<TQZCustomReferencedHybridObject, IUnknown> {
  QZ_CLASS(TReferencedHybrid, TQZCustomReferencedHybridObject)
};

struct NilOutCase {
  const char* name;
  // Creates the object, hands its IUnknown entry to run, ends the object.
  std::function<void(const std::function<void(IUnknown*)>& run)> with;
};

template <class T>
NilOutCase InterfaceCountedCase(const char* name) {
  return {name, [](const auto& run) {
            Ref<T> o = Make<T>();
            run(o->GetUnknownEntry());
          }};
}
template <class T>
NilOutCase OwnerHeldCase(const char* name) {
  return {name, [](const auto& run) {
            Owned<T> o = NewOwned<T>();
            run(o->GetUnknownEntry());
          }};
}
template <class T>
NilOutCase ContainedCase(const char* name) {
  return {name, [](const auto& run) {
            Ref<TQZInterfacedObject> controller = Make<TQZInterfacedObject>();
            Owned<T> o = NewOwned<T>(controller->GetUnknownEntry());
            run(o->GetUnknownEntry());
          }};
}

std::vector<NilOutCase> NilOutCases() {
  return {
      OwnerHeldCase<TQZIntfObject>("TQZIntfObject"),
      InterfaceCountedCase<TQZInterfacedObject>("TQZInterfacedObject"),
      ContainedCase<TQZContainedObject>("TQZContainedObject"),
      InterfaceCountedCase<TQZHybridObject>("TQZHybridObject"),
      OwnerHeldCase<TQZReferencedObject>("TQZReferencedObject"),
      InterfaceCountedCase<TQZReferencedInterfacedObject>("TQZReferencedInterfacedObject"),
      ContainedCase<TQZReferencedContainedObject>("TQZReferencedContainedObject"),
      InterfaceCountedCase<TReferencedHybrid>("TQZCustomReferencedHybridObject"),
      {"disposed shell",
       [](const auto& run) {
         Ref<TQZReferencedInterfacedObject> o = Make<TQZReferencedInterfacedObject>();
         o->Dispose();
         run(o->GetUnknownEntry());
       }},
      {"TInterfacedObject",
       [](const auto& run) {
         Ref<TInterfacedObject> o = Make<TInterfacedObject>();
         run(static_cast<IUnknown*>(o.get()));
       }},
      {"TQZReference",
       [](const auto& run) {
         Owned<TQZReferencedObject> target = NewOwned<TQZReferencedObject>();
         Ref<IQZReference> r = GetReference(target->GetUnknownEntry());
         run(r.get());
       }},
      {"TQZInterfacedList",
       [](const auto& run) {
         Ref<IList<int32_t>> list = TQZInterfacedList<int32_t>::New();
         run(list.get());
       }},
  };
}

TEST(QueryInterface, NilOutPointerAnswersEPointerOnEveryRoot) {
  const TGUID iids[] = {IUnknown::IID, IQZReference::IID, IQZDisposed::IID, IID_DisposeRequest,
                        kUnansweredIID};
  for (const NilOutCase& c : NilOutCases()) {
    c.with([&](IUnknown* u) {
      ASSERT_NE(u, nullptr) << c.name;
      const bool disposed = IsDisposed(u);
      for (const TGUID& iid : iids)
        EXPECT_EQ(u->QueryInterface(iid, nullptr), E_POINTER) << c.name << " " << GuidToString(iid);
      // The refused dispose request disposed nothing.
      EXPECT_EQ(IsDisposed(u), disposed) << c.name;
    });
  }
}

// The hook: one override adds answers (before or after the listed ones) for every entry.
class THooked : public TQZImplements<TQZInterfacedObject, IProbe> {
  QZ_CLASS(THooked, TQZInterfacedObject)

 public:
  std::string Name() override { return "hooked"; }
  Ref<IUnknown> extra;
  bool refuseProbe = false;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (refuseProbe && iid == IProbe::IID) return E_NOINTERFACE;
    const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
    if (hr == S_OK || iid != IOther::IID || !extra) return hr;
    return extra->QueryInterface(iid, obj);
  }
};

TEST(QueryInterface, HookAnswersAndRefusesThroughEveryEntry) {
  Counters c;
  auto other = Ref<TOwnedProbe>::Adopt(New<TOwnedProbe>(&c));
  Ref<THooked> h = Make<THooked>();
  h->extra = Ref<IUnknown>(other->GetUnknownEntry());
  IUnknown* entry = h->GetUnknownEntry();
  Ref<IOther> o = Ref<IUnknown>(entry).As<IOther>();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Other(), 8);
  EXPECT_TRUE(Ref<IUnknown>(entry).As<IProbe>());
  h->refuseProbe = true;
  EXPECT_FALSE(Ref<IUnknown>(entry).As<IProbe>());
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(entry->QueryInterface(IProbe::IID, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);  // the out value is cleared before the hook runs
  EXPECT_EQ(entry->QueryInterface(IOther::IID, nullptr), E_POINTER);
  h->extra = nullptr;
  o = nullptr;
}

// ---------------------------------------------------------------------------------------
// Owned<T>: the owner's handle ends the object with Free().

TEST(OwnedHandle, FreesOnScopeExitAndOnException) {
  Counters c;
  { Owned<TOwnedProbe> p = NewOwned<TOwnedProbe>(&c); }
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_THROW(
      {
        Owned<TOwnedProbe> p = NewOwned<TOwnedProbe>(&c);
        throw std::runtime_error("failed while building");
      },
      std::runtime_error);
  EXPECT_EQ(c.disposed, 2);
  EXPECT_EQ(c.destroyed, 2);
}

TEST(OwnedHandle, FreeLeavesAReferencedShellAndDetachHandsOn) {
  Counters c;
  Ref<IProbe> i;
  {
    Owned<TOwnedProbe> p = NewOwned<TOwnedProbe>(&c);
    i = Ref<IProbe>(static_cast<IProbeEx*>(p.get()));
    EXPECT_EQ(p->RefCount(), 2);
  }
  // Free() ran: disposed, the memory stays with the interface reference.
  EXPECT_EQ(c.disposed, 1);
  EXPECT_EQ(c.destroyed, 0);
  EXPECT_TRUE(IsDisposed(i.get()));
  i = nullptr;
  EXPECT_EQ(c.destroyed, 1);

  Owned<TOwnedProbe> a = NewOwned<TOwnedProbe>(&c);
  Owned<TOwnedProbe> b = std::move(a);
  EXPECT_FALSE(a);
  TOwnedProbe* raw = b.detach();
  EXPECT_FALSE(b);
  EXPECT_EQ(c.disposed, 1);
  b.reset(raw);                   // owned again
  b = NewOwned<TOwnedProbe>(&c);  // the assignment frees the old object
  EXPECT_EQ(c.disposed, 2);
  b.reset();
  EXPECT_EQ(c.disposed, 3);
  EXPECT_EQ(c.destroyed, 3);
}

TEST(OwnedHandle, ResetToTheHeldObjectKeepsIt) {
  Counters c;
  Owned<TOwnedProbe> p = NewOwned<TOwnedProbe>(&c);
  p.reset(p.get());
  EXPECT_EQ(c.disposed, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->RefCount(), 1);
  p.reset();
  EXPECT_EQ(c.destroyed, 1);
}

TEST(OwnedHandle, ContainedObjectReleasesItsControllerWithTheOwner) {
  Counters c;
  Ref<TQZInterfacedObject> controller = Make<TQZInterfacedObject>();
  {
    Owned<TProbe<TQZCustomContainedObject>> inner =
        NewOwned<TProbe<TQZCustomContainedObject>>(&c, controller->GetUnknownEntry());
    Ref<IProbe> i(static_cast<IProbeEx*>(inner.get()));
    EXPECT_EQ(controller->RefCount(), 2);  // the outside reference pins the controller
  }
  EXPECT_EQ(controller->RefCount(), 1);
  EXPECT_EQ(c.destroyed, 1);
}

}  // namespace
}  // namespace qz
