/*
 * Checks when interface pointers, objects and proxies count as one instance, and how interface
 * queries answer, count references and raise. Small local classes supply the cases: one object
 * with two interface entries, one with none, a fake proxy and an implementer outside the object
 * hierarchy. The proxy tests install FakeIdentity and FakeIsRemote as identity hooks, and
 * comparisons then go by the remote address and host that a proxy reports. Those hooks outlive the
 * call that sets them, so both tests that install them reset them to null as their last step. The
 * remaining tests cover lookups, error texts and inheritance between interface descriptors.
 */
#include "core/base/interfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/instance_index.h"
#include "core/base/reference.h"
#include "core/errors/exceptions.h"
#include "core/registry/intf_metadata.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ClassAndErrorOf;

struct IAlpha : IUnknown {
  QZ_INTERFACE(IAlpha, IUnknown, "{5B0F4E3A-1C2D-4E5F-8091-A2B3C4D5E601}", "Tests")
  virtual int Alpha() = 0;
};
struct IBeta : IUnknown {
  QZ_INTERFACE(IBeta, IUnknown, "{5B0F4E3A-1C2D-4E5F-8091-A2B3C4D5E602}", "Tests")
  virtual int Beta() = 0;
};
// No class here implements this interface, so it serves as the refused case in the lookup, raising
// and type-info tests.
struct IGamma : IUnknown {
  QZ_INTERFACE(IGamma, IUnknown, "{5B0F4E3A-1C2D-4E5F-8091-A2B3C4D5E603}", "Tests")
};

// IAlpha and IBeta each derive from IUnknown on their own, so one object holds two IUnknown
// subobjects at different addresses. Comparing raw interface pointers would therefore call its two
// entries different instances.
class TTwoFaced : public TQZImplements<TQZCustomInterfacedObject, IAlpha, IBeta> {
  QZ_CLASS(TTwoFaced, TQZCustomInterfacedObject)

 public:
  int Alpha() override { return 1; }
  int Beta() override { return 2; }
};

// Lists no interfaces, so it has no IUnknown entry. It is owner-held and must be created with
// NewOwned, because Make accepts interface-counted classes only.
class TPlain : public TQZObject {
  QZ_CLASS(TPlain, TQZObject)
};

// A stand-in for a client proxy: the identity hooks report the remote object it stands for.
class TFakeProxy : public TQZImplements<TQZCustomInterfacedObject, IAlpha> {
  QZ_CLASS(TFakeProxy, TQZCustomInterfacedObject)

 public:
  explicit TFakeProxy(const void* remote) : fRemote(remote) {}
  int Alpha() override { return 0; }
  // Used purely as an address and never dereferenced or owned. Two proxies given the same pointer
  // stand for the same remote object.
  const void* fRemote;
};

const TGUID kRemoteHost = Guid("{11111111-2222-3333-4444-555555555555}");

bool FakeIsRemote(const TQZObject* obj) noexcept {
  return obj->InheritsFrom(TFakeProxy::StaticClass());
}
// Returning false leaves id untouched and marks the object as not remote. The proxy test relies on
// this: with the hooks installed, a TTwoFaced must still report the local host.
bool FakeIdentity(const TQZObject* obj, TQZInstanceIdentity& id) noexcept {
  auto* p = dynamic_cast<const TFakeProxy*>(obj);
  if (!p) return false;
  id.Object = p->fRemote;
  id.Host = kRemoteHost;
  return true;
}

// A foreign implementer (not a system object) that answers the object-identity query.
class TForeign final : public IAlpha {
 public:
  explicit TForeign(TQZObject* behind) : fBehind(behind) {}
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override {
    // Hands out the bare object pointer rather than an interface entry, and takes no reference on
    // it.
    if (iid == IID_ObjectIdentity) {
      *obj = fBehind;
      return S_OK;
    }
    if (iid == IUnknown::IID || iid == IAlpha::IID) {
      *obj = static_cast<IAlpha*>(this);
      return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a constant because instances live on a test's stack, so no release may ever
  // delete them.
  int32_t AddRef() noexcept override { return 1; }
  int32_t Release() noexcept override { return 1; }
  int Alpha() override { return 9; }
  // Not counted: the Ref in the test that created the target has to outlive this object.
  TQZObject* fBehind;
};

TEST(InterfaceIdentity, EntriesOfOneObjectAreOneInstance) {
  Ref<TTwoFaced> o = Make<TTwoFaced>();
  Ref<IAlpha> a = o.As<IAlpha>();
  Ref<IBeta> b = o.As<IBeta>();
  EXPECT_TRUE(SameInterfaceInstance(a.get(), b.get()));
  EXPECT_TRUE(SameObjectInstance(o.get(), b.get()));
  EXPECT_TRUE(SameInstance(b.get(), static_cast<TQZObject*>(o.get())));
  EXPECT_EQ(CompareInstances(a.get(), b.get()), 0);

  TQZObject* found = nullptr;
  EXPECT_TRUE(TryGetInterfaceObject(b.get(), found, false));
  EXPECT_EQ(found, o.get());
  EXPECT_TRUE(TryGetInterfaceObjectOfClass(a.get(), TTwoFaced::StaticClass(), found));
  EXPECT_FALSE(TryGetInterfaceObjectOfClass(a.get(), TPlain::StaticClass(), found));
  EXPECT_EQ(found, nullptr);

  Ref<TTwoFaced> other = Make<TTwoFaced>();
  // The temporary Ref from As lives until the end of the full expression, and other keeps the
  // object alive beyond that, so the raw pointer is valid during the comparison.
  EXPECT_FALSE(SameInterfaceInstance(a.get(), other.As<IAlpha>().get()));
  EXPECT_FALSE(SameInterfaceInstance(a.get(), nullptr));
  EXPECT_TRUE(SameInterfaceInstance(nullptr, nullptr));
  EXPECT_TRUE(SameObjectInstance(nullptr, nullptr));
  EXPECT_FALSE(SameObjectInstance(o.get(), nullptr));
}

TEST(InterfaceIdentity, ForeignImplementerFoundThroughIdentityQuery) {
  Ref<TTwoFaced> o = Make<TTwoFaced>();
  TForeign foreign(o.get());
  TQZObject* found = nullptr;
  // The last argument decides whether the identity query may be used. Without it a foreign
  // implementer yields no object; with it the lookup reaches the object behind.
  EXPECT_FALSE(TryGetInterfaceObject(&foreign, found, false));
  EXPECT_TRUE(TryGetInterfaceObject(&foreign, found, true));
  EXPECT_EQ(found, o.get());
  EXPECT_TRUE(SameObjectInstance(o.get(), &foreign));
}

TEST(InterfaceIdentity, ProxiesCompareByRemoteIdentity) {
  // Only the addresses of these two variables matter, as two distinct remote identities; their
  // values are never read.
  int remote1 = 0;
  int remote2 = 0;
  InstallRemoteIdentityHooks(&FakeIdentity, &FakeIsRemote);
  Ref<TFakeProxy> p1 = Make<TFakeProxy>(&remote1);
  Ref<TFakeProxy> p1again = Make<TFakeProxy>(&remote1);
  Ref<TFakeProxy> p2 = Make<TFakeProxy>(&remote2);
  EXPECT_TRUE(SameInterfaceInstance(p1.As<IAlpha>().get(), p1again.As<IAlpha>().get()));
  EXPECT_FALSE(SameInterfaceInstance(p1.As<IAlpha>().get(), p2.As<IAlpha>().get()));
  EXPECT_EQ(CompareInstances(p1.As<IAlpha>().get(), p1again.As<IAlpha>().get()), 0);
  const int c12 = CompareInstances(p1.As<IAlpha>().get(), p2.As<IAlpha>().get());
  const int c21 = CompareInstances(p2.As<IAlpha>().get(), p1.As<IAlpha>().get());
  // Needed beside the sign check that follows: if both comparisons gave 0, 0 == -0 would pass and
  // two different remote objects would look equal.
  EXPECT_NE(c12, 0);
  EXPECT_EQ(c12, -c21);
  TQZInstanceIdentity id;
  EXPECT_TRUE(GetObjectIdentity(p2.get(), id));
  EXPECT_EQ(id.Host, kRemoteHost);
  EXPECT_EQ(id.Object, &remote2);

  // Two local objects never compare equal unless they are one instance.
  Ref<TTwoFaced> l1 = Make<TTwoFaced>();
  Ref<TTwoFaced> l2 = Make<TTwoFaced>();
  EXPECT_FALSE(SameInterfaceInstance(l1.As<IAlpha>().get(), l2.As<IAlpha>().get()));
  EXPECT_TRUE(GetObjectIdentity(l1.get(), id));
  EXPECT_EQ(id.Host, LocalHostIdentity());
  InstallRemoteIdentityHooks(nullptr, nullptr);
}

TEST(InterfaceIdentity, CompareInstancesIsATotalOrderWithNilFirst) {
  Ref<TTwoFaced> a = Make<TTwoFaced>();
  Ref<TTwoFaced> b = Make<TTwoFaced>();
  IUnknown* ua = a->GetUnknownEntry();
  IUnknown* ub = b->GetUnknownEntry();
  EXPECT_EQ(CompareInstances(nullptr, ua), -1);
  EXPECT_EQ(CompareInstances(ua, nullptr), 1);
  // Fixes only that swapping the arguments flips the sign. Which object sorts first is left open,
  // so the test must not depend on it.
  EXPECT_EQ(CompareInstances(ua, ub), -CompareInstances(ub, ua));
  EXPECT_NE(CompareInstances(ua, ub), 0);
}

// The index finds, for any probe, exactly the listed references that SameInterfaceInstance
// takes for it, in list order: other entries of a listed object, a listed object listed twice,
// proxies of one remote object, foreign implementers by their IUnknown entry, nil.
TEST(InstanceIndex, FindsWhatSameInterfaceInstanceFinds) {
  int remote1 = 0;
  int remote2 = 0;
  InstallRemoteIdentityHooks(&FakeIdentity, &FakeIsRemote);
  Ref<TTwoFaced> o1 = Make<TTwoFaced>();
  Ref<TTwoFaced> o2 = Make<TTwoFaced>();
  Ref<TTwoFaced> unlisted = Make<TTwoFaced>();
  Ref<TFakeProxy> p1 = Make<TFakeProxy>(&remote1);
  Ref<TFakeProxy> p1again = Make<TFakeProxy>(&remote1);
  Ref<TFakeProxy> p2 = Make<TFakeProxy>(&remote2);
  TForeign foreign(o1.get());
  TForeign otherForeign(o2.get());
  // The vector stores uncounted pointers taken from temporary Refs. They stay valid because o1, o2
  // and p1 hold their objects, and foreign is a local, until the test ends.
  const std::vector<IUnknown*> listed = {
      o1.As<IAlpha>().get(), o2.As<IBeta>().get(), p1.As<IAlpha>().get(), &foreign, nullptr,
      o1.As<IAlpha>().get(), o2.As<IAlpha>().get()};
  const std::vector<IUnknown*> probes = {o1.As<IAlpha>().get(),
                                         o1.As<IBeta>().get(),
                                         o1->GetUnknownEntry(),
                                         o2.As<IAlpha>().get(),
                                         o2.As<IBeta>().get(),
                                         p1.As<IAlpha>().get(),
                                         p1again.As<IAlpha>().get(),
                                         p2.As<IAlpha>().get(),
                                         &foreign,
                                         &otherForeign,
                                         nullptr,
                                         unlisted.As<IAlpha>().get()};
  TQZInstanceIndex index;
  index.Reserve(listed.size());
  // The value stored with each reference is its list position, so a search result can be compared
  // directly with positions in listed.
  for (size_t i = 0; i < listed.size(); ++i) index.Add(listed[i], static_cast<int32_t>(i));
  std::vector<int32_t> found;
  for (size_t p = 0; p < probes.size(); ++p) {
    // The expected answer comes from a plain pairwise scan in ascending position, which makes the
    // comparison check order and duplicates as well as membership.
    std::vector<int32_t> expected;
    for (size_t i = 0; i < listed.size(); ++i)
      if (SameInterfaceInstance(listed[i], probes[p])) expected.push_back(static_cast<int32_t>(i));
    // found is reused for all probes without being cleared here, so FindSame has to replace its
    // content rather than append to it.
    index.FindSame(probes[p], found);
    EXPECT_EQ(found, expected) << "probe " << p;
  }
  // The cases the index exists for are among them.
  index.FindSame(o1.As<IBeta>().get(), found);
  // o1 is listed at 0 and 5. Position 3 is foreign, which stands in front of o1 but is absent from
  // the result: interface comparison does not follow the identity query, unlike SameObjectInstance
  // in the earlier test.
  EXPECT_EQ(found, (std::vector<int32_t>{0, 5}));
  index.FindSame(p1again.As<IAlpha>().get(), found);
  // p1again itself is not listed; it matches p1 at position 2 because both report &remote1.
  EXPECT_EQ(found, (std::vector<int32_t>{2}));
  index.FindSame(unlisted.As<IAlpha>().get(), found);
  EXPECT_TRUE(found.empty());
  InstallRemoteIdentityHooks(nullptr, nullptr);
}

TEST(InterfaceLookup, SafeQueryInterfaceAndEntries) {
  Ref<TTwoFaced> o = Make<TTwoFaced>();
  void* out = nullptr;
  EXPECT_EQ(SafeQueryInterface(nullptr, IAlpha::IID, &out), E_NOINTERFACE);
  EXPECT_EQ(SafeQueryInterface(o.get(), IBeta::IID, &out), S_OK);
  ASSERT_NE(out, nullptr);
  // Gives back the reference the successful query added; otherwise the count checks below would be
  // one too high. The cast must name IBeta, since the out value is the address of that subobject.
  static_cast<IBeta*>(out)->Release();
  EXPECT_TRUE(ObjectImplements(o.get(), IAlpha::IID));
  EXPECT_FALSE(ObjectImplements(o.get(), IGamma::IID));
  // Both sides are compared as void pointers, so the exact IBeta subobject address is checked, not
  // merely the same object.
  EXPECT_EQ(GetInterfaceWeak(o.get(), IBeta::IID),
            static_cast<void*>(static_cast<IBeta*>(o.get())));
  EXPECT_EQ(FirstInterfaceEntry(o.get()), o->GetUnknownEntry());
  // Make leaves one reference, held by o, so adding one gives 2 and releasing it gives 1. This
  // also shows that the lookups above left the count balanced.
  EXPECT_EQ(AddRefObjectIntf(o.get()), 2);
  EXPECT_EQ(ReleaseObjectIntf(o.get()), 1);

  // An object without interface entries: no IUnknown, but the disposal query still answers.
  auto plain = NewOwned<TPlain>();
  EXPECT_EQ(SafeQueryInterface(plain.get(), IUnknown::IID, &out), E_NOINTERFACE);
  EXPECT_EQ(SafeQueryInterface(plain.get(), IQZDisposed::IID, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(SupportsObject(plain.get(), IQZDisposed::IID, &out));  // S_OK with nil is "no"
  EXPECT_FALSE(ObjectToIUnknown(plain.get()));
  EXPECT_EQ(AddRefObjectIntf(plain.get()), -1);
}

TEST(InterfaceLookup, SupportsForms) {
  Ref<TTwoFaced> o = Make<TTwoFaced>();
  IUnknown* u = o->GetUnknownEntry();
  EXPECT_TRUE(Supports(u, IBeta::IID));
  EXPECT_FALSE(Supports(u, IGamma::IID));
  EXPECT_FALSE(Supports(nullptr, IBeta::IID));
  Ref<IBeta> beta;
  EXPECT_TRUE(Supports(u, beta));
  EXPECT_EQ(beta->Beta(), 2);
  // One reference belongs to o and one to beta. The forms of Supports that only answer yes or no
  // must leave none behind.
  EXPECT_EQ(o->RefCount(), 2);
}

TEST(InterfaceLookup, RaisingQueriesUseTheFixedTexts) {
  Ref<TTwoFaced> o = Make<TTwoFaced>();
  IUnknown* u = o->GetUnknownEntry();
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* expected;
  };
  // Each call is wrapped so that it runs only inside the loop, where ClassAndErrorOf turns the
  // raised exception into "class: message" text. The weak reference case fails because TTwoFaced
  // does not list IQZReference, whose identifier appears in the message.
  const Case cases[] = {
      {"unsupported", [u] { QueryInterfaceOrRaise<IGamma>(u); },
       "EQZException: Interface with {5B0F4E3A-1C2D-4E5F-8091-A2B3C4D5E603} identifier not "
       "supported by the object"},
      {"not nil", [] { QueryInterfaceOrRaiseNotNil<IAlpha>(nullptr); },
       "EQZException: Null object reference"},
      {"object", [&o] { GetInterfaceOrRaise<IGamma>(o.get()); },
       "EQZException: Interface with {5B0F4E3A-1C2D-4E5F-8091-A2B3C4D5E603} identifier not "
       "supported by the object"},
      {"weak reference", [u] { GetReference(u); },
       "EQZException: Interface with {3548FC39-C0EB-4E05-8152-3575ED0133CF} identifier not "
       "supported by the object"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassAndErrorOf<Exception>(c.call), c.expected) << c.name;

  // IUnknown's identifier reads by name.
  EXPECT_EQ(CreateIntfNotSupportedError(IUnknown::IID)->Message(),
            "Interface with IInterface identifier not supported by the object");
  EXPECT_EQ(CreateNotDescendantError(TPlain::StaticClass())->Message(),
            "The object is not a descendant of TPlain class");
  EXPECT_EQ(CreateNamedNullReferenceError("Owner")->Message(), "Null Owner object reference");
  EXPECT_EQ(CreateNamedIntfNotSupportedError("IQZDisposable")->Message(),
            "IQZDisposable interface not supported by object");

  // Nil sources give nil without raising; successes count.
  EXPECT_FALSE(QueryInterfaceOrRaise<IAlpha>(nullptr));
  Ref<IAlpha> var = o.As<IAlpha>();
  // A nil source is not an error, but it still clears the target, so var must not keep its earlier
  // reference.
  QueryInterfaceAssign<IAlpha>(nullptr, var);
  EXPECT_FALSE(var);
  QueryInterfaceAssign<IAlpha>(u, var);
  ASSERT_TRUE(var);
  Ref<IBeta> beta = o.As<IBeta>();
  Ref<TFakeProxy> alphaOnly = Make<TFakeProxy>(nullptr);
  EXPECT_THROW(QueryInterfaceAssign<IBeta>(alphaOnly->GetUnknownEntry(), beta), Exception);
  EXPECT_EQ(beta.get(), static_cast<IBeta*>(o.get()));  // left unchanged by the failure
}

// Adds a second level, IAlphaEx to IAlpha to IUnknown, for the descriptor tests. It is never
// implemented by a class.
struct IAlphaEx : IAlpha {
  QZ_INTERFACE(IAlphaEx, IAlpha, "{5B0F4E3A-1C2D-4E5F-8091-A2B3C4D5E604}", "Tests")
};

TEST(InterfaceTypeInfo, InheritanceByDescriptorAndGuid) {
  const TQZTypeInfo* alpha = TypeInfoOf<IAlpha>();
  const TQZTypeInfo* alphaEx = TypeInfoOf<IAlphaEx>();
  // The relation includes the type itself and runs only from descendant to ancestor. A descriptor
  // that is no interface, such as Integer, answers false instead of raising.
  EXPECT_TRUE(InterfaceTypeInheritsFrom(alphaEx, alpha));
  EXPECT_TRUE(InterfaceTypeInheritsFrom(alpha, alpha));
  EXPECT_FALSE(InterfaceTypeInheritsFrom(alpha, alphaEx));
  EXPECT_TRUE(InterfaceTypeInheritsFromGuid(alphaEx, IUnknown::IID));
  EXPECT_FALSE(InterfaceTypeInheritsFromGuid(alpha, IBeta::IID));
  EXPECT_FALSE(InterfaceTypeInheritsFrom(&typeinfo::Integer, alpha));

  Ref<TTwoFaced> o = Make<TTwoFaced>();
  Ref<IUnknown> var;
  SupportsByTypeInfo(o.get(), TypeInfoOf<IBeta>(), var);
  EXPECT_TRUE(var);
  // The same variable is passed again to show that a nil source empties it. An unsupported
  // interface on a real object raises instead.
  SupportsByTypeInfo(nullptr, TypeInfoOf<IBeta>(), var);
  EXPECT_FALSE(var);
  EXPECT_THROW(SupportsByTypeInfo(o.get(), TypeInfoOf<IGamma>(), var), Exception);
}

}  // namespace
}  // namespace qz
