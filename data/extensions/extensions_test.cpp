/*
 * Tests how extension lists are built, searched, changed by users and tied to their owner. Small
 * vendors produce extensions that answer with a one-letter note, so the content and order of a
 * list can be read as a string such as "ACD". The fixture registers four of these vendors for the
 * suite, and Build publishes a list into an atomic slot that holds one counted reference.
 * Extensions get their owner through a provider function, which counts how often it is asked. The
 * last test covers the cache of vendor lists, including requests from several threads at once.
 */
#include "data/extensions/extensions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Test extension kinds: A and B both note, only A is an IQZTestA; C and D are added by users.
struct IQZTestNote : IUnknown {
  QZ_INTERFACE(IQZTestNote, IUnknown, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F01}", "QZ_Test")
  virtual std::string Note() = 0;
};
// Implemented by one kind of extension, which makes a lookup by it unambiguous, whereas
// IQZTestNote matches several.
struct IQZTestA : IUnknown {
  QZ_INTERFACE(IQZTestA, IUnknown, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F02}", "QZ_Test")
};
// No extension here implements it, so lookups by it exercise the path where nothing is found.
struct IQZTestMissing : IUnknown {
  QZ_INTERFACE(IQZTestMissing, IUnknown, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F03}", "QZ_Test")
};
struct IQZTestOwner : IUnknown {
  QZ_INTERFACE(IQZTestOwner, IUnknown, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F04}", "QZ_Test")
};

// Each vendor needs an interface with its own identifier, because that identifier is what
// registration, AddByGuid and the check for duplicates go by.
#define QZ_TEST_VENDOR_INTF(Name, Guid)                     \
  struct Name : IQZExtensionVendor {                        \
    QZ_INTERFACE(Name, IQZExtensionVendor, Guid, "QZ_Test") \
  };
QZ_TEST_VENDOR_INTF(IQZTestAVendor, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F11}")
QZ_TEST_VENDOR_INTF(IQZTestBVendor, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F12}")
QZ_TEST_VENDOR_INTF(IQZTestCVendor, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F13}")
QZ_TEST_VENDOR_INTF(IQZTestDVendor, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F14}")
QZ_TEST_VENDOR_INTF(IQZTestUnknownVendor, "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F15}")

class TNoteExtension : public TQZImplements<TQZCustomExtension, IQZTestNote> {
  QZ_CLASS(TNoteExtension, TQZCustomExtension)

 public:
  explicit TNoteExtension(std::string note) : fNote(std::move(note)) {}
  std::string Note() override { return fNote; }
  // Shows whether initialization got as far as its final hook; a refused owner must leave it at 0.
  int AfterInitializeCalls = 0;

 protected:
  void AfterInitialize() override { ++AfterInitializeCalls; }

 private:
  std::string fNote;
};

class TAExtension : public TQZImplements<TNoteExtension, IQZTestA> {
  QZ_CLASS(TAExtension, TNoteExtension)

 public:
  TAExtension() : TQZImplements("A") {}
};

// An extension whose owner must be an IQZTestOwner.
class TOwnedExtension : public TNoteExtension {
  QZ_CLASS(TOwnedExtension, TNoteExtension)

 public:
  TOwnedExtension() : TNoteExtension("owned") {}

 protected:
  // Initialize checks the owner against this interface and raises when the owner does not support
  // it.
  const TGUID& OwnerType() const noexcept override { return IQZTestOwner::IID; }
};

// Note is a template argument, so the texts have to be arrays with static storage such as kA and
// not string literals.
template <class VendorIntf, class Product, const char* Note>
class TTestVendor : public TQZImplements<TQZExtensionVendor, VendorIntf> {
  QZ_CLASS(TTestVendor, TQZExtensionVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return this->GetClassFactory(); }
  Ref<IQZExtensionFactory> GetExtensionFactory() override {
    return TQZExtensionVendor::GetExtensionFactory();
  }
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZExtension>(); }
  // Error texts quote this caption. With the note "C" it is "C extension", which is why one
  // expected message reads "C extension extension not supported".
  std::string GetCaption() override { return std::string(Note) + " extension"; }
  // QueryInterface gives r a reference of its own, so the object outlives p. If the interface is
  // not supported, r stays empty and the object is destroyed with p.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Ref<Product> p;
    // The choice has to be made at compile time: TAExtension has no constructor taking a note, so
    // the first branch would not compile for it.
    if constexpr (std::is_same_v<Product, TNoteExtension>)
      p = Make<Product>(Note);
    else
      p = Make<Product>();
    p->QueryInterface(iid, r.put_void());
    return r;
  }
};

// kU belongs to the vendor that is never registered; the tests use it to provoke the errors about
// unknown identifiers.
constexpr char kA[] = "A", kB[] = "B", kC[] = "C", kD[] = "D", kU[] = "U";
using TAVendor = TTestVendor<IQZTestAVendor, TAExtension, kA>;
using TBVendor = TTestVendor<IQZTestBVendor, TNoteExtension, kB>;
using TCVendor = TTestVendor<IQZTestCVendor, TNoteExtension, kC>;
using TDVendor = TTestVendor<IQZTestDVendor, TNoteExtension, kD>;
using TUnknownVendor = TTestVendor<IQZTestUnknownVendor, TNoteExtension, kU>;

class TOwner : public TQZImplements<TQZCustomReferencedInterfacedObject, IQZTestOwner> {
  QZ_CLASS(TOwner, TQZCustomReferencedInterfacedObject)
};

class ExtensionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterVendorClass<TAVendor>(ExtensionVendors(), sA);
    RegisterVendorClass<TBVendor>(ExtensionVendors(), sB);
    RegisterVendorClass<TCVendor>(ExtensionVendors(), sC);
    RegisterVendorClass<TDVendor>(ExtensionVendors(), sD);
  }
  static void TearDownTestSuite() {
    // Each registration leaves the vendor list before it is finalized, so the list does not go on
    // pointing to a finalized one.
    for (auto* reg : {&sA, &sB, &sC, &sD}) {
      ExtensionVendors().RemoveRegistration(reg);
      reg->Finalize();
    }
  }
  // Returns the registered instance, the same one on each call; AddByVendor accepts no other
  // object of the same class.
  static Ref<IQZExtensionVendor> Vendor(const TGUID& guid) {
    Ref<IQZExtensionVendor> v;
    ExtensionVendorsLocator()->GetObject(guid, v);
    return v;
  }
  void SetUp() override { fOwner = Make<TOwner>(); }
  void TearDown() override {
    if (IQZExtensions* list = fSlot.exchange(nullptr)) list->Release();
  }
  // The owner's provider: its weak reference, as owners hand out their access references.
  TQZExtensionOwnerProvider OwnerProvider() {
    // Captures the fixture itself, so the provider must not be called after the test has ended.
    // The count it keeps shows when a list asks for its owner.
    return [this] {
      ++fOwnerAsked;
      return Ref<IUnknown>(GetReference(fOwner->GetUnknownEntry()).get());
    };
  }
  Ref<IQZExtensions> Build(bool userExtensible, std::vector<TGUID> guids) {
    // Keeps the vendors referenced while the parallel vector of bare pointers is in use.
    std::vector<Ref<IQZExtensionVendor>> held;
    std::vector<IQZExtensionVendor*> vendors;
    for (const TGUID& g : guids) {
      held.push_back(Vendor(g));
      vendors.push_back(held.back().get());
    }
    // Publishes into fSlot, which has to be empty, so a test can call Build once; further lists
    // need a slot of their own.
    EXPECT_TRUE(BuildExtensions(userExtensible, OwnerProvider(), vendors, nullptr, fSlot));
    // Takes a second reference for the caller. The slot keeps the first until TearDown.
    return Ref(fSlot.load());
  }

  static inline TQZRegisteredSingletonRegistration sA, sB, sC, sD;
  Ref<TOwner> fOwner;
  int fOwnerAsked = 0;
  std::atomic<IQZExtensions*> fSlot{nullptr};
};

// Joins the notes in list order. An extension without IQZTestNote would leave a null reference
// here, so this suits just the kinds defined above.
std::string Notes(IQZExtensions* list) {
  std::string s;
  for (int32_t i = 0; i < list->get_Count(); ++i)
    s += list->ExtensionAt(i).As<IQZTestNote>()->Note();
  return s;
}

TEST_F(ExtensionsTest, OwnerKindWithoutVendorsGetsTheSharedEmptyList) {
  Ref<IQZExtensions> list = Build(false, {});
  EXPECT_EQ(list.get(), DummyExtensions().get());
  EXPECT_EQ(list->get_Count(), 0);
  // The upper bound is the count less one, so an empty list reports the range [0; -1].
  EXPECT_EQ(ErrorOf([&] { list->ExtensionAt(0); }),
            "Index value 0 of \"Items\" parameter is out of [0; -1] range");
  EXPECT_FALSE(list->Exists(IQZTestNote::IID));
  // With no extension to initialize, the provider must not be called.
  EXPECT_EQ(fOwnerAsked, 0);
  // A second build loses to the published list.
  EXPECT_FALSE(BuildExtensions(false, OwnerProvider(), {}, nullptr, fSlot));

  std::atomic<IQZExtensions*> slot{nullptr};
  ASSERT_TRUE(BuildExtensions(true, OwnerProvider(), {}, nullptr, slot));
  // Ref adds a reference while the one taken out of the slot is still counted. Releasing that one
  // leaves ex as the single holder.
  Ref<IQZExtensions> ex = Ref(slot.exchange(nullptr));
  ex->Release();  // the slot's reference
  // A list that users can extend has to be an object of its own, even when empty: entries added to
  // the shared one would show up for other owners.
  EXPECT_NE(ex.get(), DummyExtensions().get());
  EXPECT_TRUE(ex.As<IQZExtensionsEx>());
  EXPECT_EQ(ex->get_Count(), 0);
}

TEST_F(ExtensionsTest, LookupByInterface) {
  Ref<IQZExtensions> list = Build(false, {IQZTestAVendor::IID, IQZTestBVendor::IID});
  EXPECT_EQ(Notes(list.get()), "AB");
  // Two extensions were initialized, but the owner was obtained once and used for both.
  EXPECT_EQ(fOwnerAsked, 1);  // asked once, on first need
  EXPECT_FALSE(list.As<IQZExtensionsEx>());

  // Two extensions note: Exists, but neither Find nor Get gives one.
  Ref<IUnknown> e;
  // Exists needs one match, Find and Get need exactly one. With A and B both noting, Exists is
  // true, Find returns false and leaves e empty, and Get raises.
  EXPECT_TRUE(list->Exists(IQZTestNote::IID));
  EXPECT_FALSE(list->FindExtension(IQZTestNote::IID, e));
  EXPECT_FALSE(e);
  EXPECT_EQ(ErrorOf([&] { list->GetExtension(IQZTestNote::IID, e); }),
            "There are several extensions for {6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F01} base "
            "identifier");
  EXPECT_EQ(ErrorOf([&] { list->GetExtension(IQZTestMissing::IID, e); }),
            "No extension for {6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F03} base identifier found");
  // Each extension is an IUnknown, so this lookup is ambiguous in a list of two.
  EXPECT_EQ(ErrorOf([&] { list->GetExtension(IUnknown::IID, e); }),
            "There are several extensions for IInterface base identifier");
  std::vector<Ref<IUnknown>> all;
  EXPECT_TRUE(list->FindExtensions(IQZTestNote::IID, all));
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(ErrorOf([&] { list->GetExtensions(IQZTestMissing::IID, all); }),
            "No extension for {6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F03} base identifier found");

  // One extension is an IQZTestA: found, and the list itself answers it.
  Ref<IQZTestA> a = FindExtensionAs<IQZTestA>(list.get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a.As<IQZTestNote>()->Note(), "A");
  // A query on the list is passed on to an extension when exactly one supports the interface.
  // IQZTestNote has two candidates and therefore gets no answer.
  EXPECT_EQ(list.As<IQZTestA>().get(), a.get());
  EXPECT_FALSE(list.As<IQZTestNote>());
  EXPECT_FALSE(FindExtensionAs<IQZTestA>(nullptr));

  // Extensions hold their owner weakly, through the owner's reference.
  Ref<IQZExtension> first = list->ExtensionAt(0);
  EXPECT_EQ(first->GetOwnerValue().get(), fOwner->GetUnknownEntry());
  // fOwner still holds a counted reference, so it is the disposal, not the end of the object's
  // lifetime, that makes the owner value empty.
  fOwner->Dispose();
  EXPECT_FALSE(first->GetOwnerValue());
}

TEST_F(ExtensionsTest, InitializeOnce) {
  // An extension straight from the factory has no owner until Initialize is called; a list does
  // both steps itself.
  Ref<IQZExtension> e = Vendor(IQZTestBVendor::IID)->GetExtensionFactory()->CreateExtension();
  EXPECT_FALSE(e->GetOwnerValue());
  EXPECT_NE(ErrorOf([&] { e->Initialize(nullptr); }).find("AParent parameter of"),
            std::string::npos);
  // Succeeds although the call with a null owner has just failed: a refused attempt does not count
  // as initialization.
  Ref<IQZExtensionAccessReference> access = e->Initialize(fOwner->GetUnknownEntry());
  ASSERT_TRUE(access);
  EXPECT_EQ(access->GetExtensionTarget().get(), e.get());
  EXPECT_EQ(e->GetOwnerValue().get(), fOwner->GetUnknownEntry());
  EXPECT_EQ(ErrorOf([&] { e->Initialize(fOwner->GetUnknownEntry()); }),
            "Extension already initialized");
  // The extension reference answers queries for IQZExtensionReference.
  Ref<IQZExtensionReference> ref = e.As<IQZExtensionReference>();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->GetExtensionTarget().get(), e.get());
  // Drops the last strong reference. Both access and ref must then answer null, so neither of them
  // may keep the extension alive, although ref was obtained by a query on it.
  e = nullptr;
  EXPECT_FALSE(access->GetExtensionTarget());
  EXPECT_FALSE(ref->get_Target());

  // An owner of the wrong interface is refused.
  Ref<TOwnedExtension> owned = Make<TOwnedExtension>();
  Ref<TNoteExtension> plainOwner = Make<TNoteExtension>("x");
  EXPECT_NE(ErrorOf([&] {
              owned->Initialize(plainOwner->GetUnknownEntry());
            }).find("identifier not supported by the object"),
            std::string::npos);
  owned->Initialize(fOwner->GetUnknownEntry());
  // One call after two attempts: the refused owner never got as far as AfterInitialize, and the
  // extension could still be initialized afterwards.
  EXPECT_EQ(owned->AfterInitializeCalls, 1);
}

TEST_F(ExtensionsTest, UserExtensibleList) {
  Ref<IQZExtensionsEx> list = Build(true, {IQZTestAVendor::IID}).As<IQZExtensionsEx>();
  ASSERT_TRUE(list);
  list->AddByGuid(IQZTestCVendor::IID);
  Ref<IQZExtension> d = list->AddByVendor(Vendor(IQZTestDVendor::IID).get());
  EXPECT_EQ(Notes(list.get()), "ACD");
  EXPECT_EQ(d->GetOwnerValue().get(), fOwner->GetUnknownEntry());

  struct TCase {
    const char* What;
    std::function<void()> Call;
    std::string Error;
  };
  // Three kinds of stranger: a vendor whose identifier is not registered, a second instance of a
  // registered vendor class, and an extension that was created but belongs to no list.
  Ref<TUnknownVendor> stranger = Make<TUnknownVendor>();
  Ref<TCVendor> secondC = Make<TCVendor>();
  Ref<IQZExtension> foreign = Vendor(IQZTestBVendor::IID)->GetExtensionFactory()->CreateExtension();
  // The list is "ACD" with one built entry, so just indexes 1 and 2 may be deleted: 0 is built in
  // and 3 is past the end. The foreign item is not found, and its index is reported as -1.
  const std::vector<TCase> cases = {
      {"second entry of a vendor", [&] { list->AddByGuid(IQZTestCVendor::IID); },
       "\"C extension\" extension already exists"},
      {"built-in vendor again", [&] { list->AddByGuid(IQZTestAVendor::IID); },
       "\"A extension\" extension already exists"},
      {"unregistered GUID", [&] { list->AddByGuid(IQZTestUnknownVendor::IID); },
       "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F15} does not exist in extension vendor identifier "
       "list"},
      {"unregistered vendor",
       [&] { list->AddByVendor(static_cast<IQZTestUnknownVendor*>(stranger.get())); },
       "{6A0C1E52-3B7D-4F18-9A2E-5C4D3B2A1F15} does not exist in extension vendor identifier "
       "list"},
      {"not the registered instance",
       [&] { list->AddByVendor(static_cast<IQZTestCVendor*>(secondC.get())); },
       "C extension extension not supported"},
      {"built-in entry", [&] { list->Delete(0); }, "Failed to delete extension with index 0"},
      {"past the end", [&] { list->Delete(3); }, "Failed to delete extension with index 3"},
      {"foreign item", [&] { list->DeleteItem(foreign.get()); },
       "Failed to delete extension with index -1"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorOf(c.Call), c.Error) << c.What;
    // A refused call must leave the list as it was; this also lets each row start from the same
    // "ACD".
    EXPECT_EQ(Notes(list.get()), "ACD") << c.What;
  }

  list->DeleteItem(d.get());
  EXPECT_EQ(Notes(list.get()), "AC");
  // D can be added again, because the check for duplicates looks at the present entries and not at
  // earlier ones.
  list->AddByGuid(IQZTestDVendor::IID);
  list->Delete(1);
  EXPECT_EQ(Notes(list.get()), "AD");
  // Removes just what users added; the built entry A stays.
  list->Clear();
  EXPECT_EQ(Notes(list.get()), "A");
  EXPECT_EQ(ErrorOf([&] { list->ExtensionAt(1); }),
            "Index value 1 of \"Items\" parameter is out of [0; 0] range");
}

TEST_F(ExtensionsTest, FixedVendorList) {
  Ref<IQZExtensionVendors> vendors = Make<TQZInterfacedExtensionVendors>(
      std::vector<Ref<IQZExtensionVendor>>{Vendor(IQZTestCVendor::IID)});
  std::atomic<IQZExtensions*> slot{nullptr};
  std::vector<IQZExtensionVendor*> first{Vendor(IQZTestBVendor::IID).get()};
  // The vendors passed directly come first and those of the vendor list follow, which gives "BC".
  ASSERT_TRUE(BuildExtensions(false, OwnerProvider(), first, vendors.get(), slot));
  Ref<IQZExtensions> list = Ref(slot.exchange(nullptr));
  list->Release();
  EXPECT_EQ(Notes(list.get()), "BC");
  EXPECT_EQ(ErrorOf([&] { vendors->VendorAt(1); }),
            "Index value 1 of \"Items\" parameter is out of [0; 0] range");
}

TEST_F(ExtensionsTest, ExtensionVendorsCacheCollectsOnceAndPublishesOneList) {
  TQZExtensionVendorsCache cache;
  int collected = 0;
  // Counts its calls, so the test can tell a cached answer from a newly collected one.
  auto collect = [&](std::vector<Ref<IQZExtensionVendor>>& vendors) {
    ++collected;
    vendors.push_back(Vendor(IQZTestAVendor::IID));
    vendors.push_back(Vendor(IQZTestCVendor::IID));
  };
  Ref<IQZExtensionVendors> list = cache.Get(collect);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_Count(), 2);
  EXPECT_EQ(list->VendorAt(1).get(), Vendor(IQZTestCVendor::IID).get());
  EXPECT_EQ(cache.Get(collect).get(), list.get());
  EXPECT_EQ(collected, 1);

  // Racing first requests: each may collect, one list is kept and every caller gets it.
  TQZExtensionVendorsCache raced;
  // Holds the threads back until all six exist, which makes their first requests likely to
  // overlap.
  std::atomic<bool> go{false};
  // Sized in advance, so each thread writes an element of its own and needs no lock; the elements
  // are read after the joins. The cache holds the published list, which keeps the bare pointers
  // comparable.
  std::vector<IQZExtensionVendors*> seen(6, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = raced.Get([](std::vector<Ref<IQZExtensionVendor>>&) {}).get();
    });
  go = true;
  for (std::thread& t : threads) t.join();
  for (IQZExtensionVendors* v : seen) EXPECT_EQ(v, seen[0]);

  // Cleared (the owner's disposal): holders keep theirs, the next request collects again.
  cache.Clear();
  EXPECT_EQ(list->get_Count(), 2);
  // list still holds the old object, so its address cannot be reused and a different pointer
  // really means a new list.
  EXPECT_NE(cache.Get(collect).get(), list.get());
  EXPECT_EQ(collected, 2);
}

}  // namespace
}  // namespace qz
