// A component's coupler lists: items made for coupler definitions through the coupler mapping
// locator of the owner's scope, items whose default coupler is made on first use, and the
// lookups by a coupler's end.
#include "model/couplers/coupler_items.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/component.h"
#include "core/base/interfaces.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "model/couplers/coupler_defs.h"
#include "model/model_intf_forward.h"
#include "model/model_module.h"
#include "model/ports/ports.h"
#include "model/testing/coupler_ports.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using testing::TPlugInputSocket;
using testing::TSlotOutputSocket;

// A port kind's vendor coupler, its definition vendor and a definition vendor that no coupler
// vendor serves.
struct IQZTestItemCouplerDefVendor : IQZModelElementCouplerDefVendor {
  // The vendors are registered and looked up by these test GUIDs, so the GUIDs run from ...0001 to
  // ...000A and must stay distinct. Some expected error texts below spell one out, so a changed
  // GUID has to be changed there too.
  QZ_INTERFACE(IQZTestItemCouplerDefVendor, IQZModelElementCouplerDefVendor,
               "{E4000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZTestItemCouplerDef : IUnknown {
  QZ_INTERFACE(IQZTestItemCouplerDef, IUnknown, "{E4000000-0000-4000-8000-000000000002}", "QZ_Test")
};
struct IQZTestItemCouplerVendor : IQZModelElementCouplerVendor {
  QZ_INTERFACE(IQZTestItemCouplerVendor, IQZModelElementCouplerVendor,
               "{E4000000-0000-4000-8000-000000000003}", "QZ_Test")
};
// Answered by the port kind's coupler, which lets a test tell that coupler from the other kinds by
// asking for this interface.
struct IQZTestItemCoupler : IUnknown {
  QZ_INTERFACE(IQZTestItemCoupler, IUnknown, "{E4000000-0000-4000-8000-000000000004}", "QZ_Test")
};
// SetUp registers a definition vendor for this interface but no coupler vendor that names it. A
// definition can therefore be made, and AddCoupler gets as far as looking for the coupler vendor
// before it fails.
struct IQZTestOrphanCouplerDefVendor : IQZModelElementCouplerDefVendor {
  QZ_INTERFACE(IQZTestOrphanCouplerDefVendor, IQZModelElementCouplerDefVendor,
               "{E4000000-0000-4000-8000-000000000005}", "QZ_Test")
};
// Serves definitions its couplers refuse (they take only component-socket definitions).
struct IQZTestMismatchCouplerDefVendor : IQZModelElementCouplerDefVendor {
  QZ_INTERFACE(IQZTestMismatchCouplerDefVendor, IQZModelElementCouplerDefVendor,
               "{E4000000-0000-4000-8000-000000000006}", "QZ_Test")
};
struct IQZTestMismatchCouplerDef : IUnknown {
  QZ_INTERFACE(IQZTestMismatchCouplerDef, IUnknown, "{E4000000-0000-4000-8000-000000000007}",
               "QZ_Test")
};
struct IQZTestMismatchCouplerVendor : IQZModelElementCouplerVendor {
  QZ_INTERFACE(IQZTestMismatchCouplerVendor, IQZModelElementCouplerVendor,
               "{E4000000-0000-4000-8000-000000000008}", "QZ_Test")
};
// A definition vendor whose coupler vendor makes plain element couplers, which take any
// definition.
struct IQZTestPlainCouplerDefVendor : IQZModelElementCouplerDefVendor {
  QZ_INTERFACE(IQZTestPlainCouplerDefVendor, IQZModelElementCouplerDefVendor,
               "{E4000000-0000-4000-8000-000000000009}", "QZ_Test")
};
struct IQZTestPlainCouplerVendor : IQZModelElementCouplerVendor {
  QZ_INTERFACE(IQZTestPlainCouplerVendor, IQZModelElementCouplerVendor,
               "{E4000000-0000-4000-8000-00000000000A}", "QZ_Test")
};

using TTestItemCouplerDefVendor =
    TQZModelEngineToSocketUniversalCouplerDefVendorOf<IQZTestItemCouplerDefVendor,
                                                      IQZTestItemCouplerDef>;
using TTestOrphanCouplerDefVendor =
    TQZModelEngineToSocketUniversalCouplerDefVendorOf<IQZTestOrphanCouplerDefVendor,
                                                      IQZTestItemCouplerDef>;
using TTestMismatchCouplerDefVendor =
    TQZModelEngineToSocketUniversalCouplerDefVendorOf<IQZTestMismatchCouplerDefVendor,
                                                      IQZTestMismatchCouplerDef>;
using TTestPlainCouplerDefVendor =
    TQZModelEngineToSocketUniversalCouplerDefVendorOf<IQZTestPlainCouplerDefVendor,
                                                      IQZTestItemCouplerDef>;
using TTestItemCouplerVendor =
    TQZModelEngineToSocketUniversalCouplerVendorOf<IQZTestItemCouplerVendor, IQZTestItemCoupler,
                                                   IQZTestItemCouplerDefVendor>;

// Reached through the mapping like a working coupler vendor, but the component-socket couplers it
// makes do not accept the definitions it serves. AddCoupler thus fails late, when the new coupler
// is initialised.
class TTestMismatchCouplerVendor
    : public TQZImplementsForwarding<TQZModelElementCouplerVendor,
                                     TQZForwards<IQZModelElementCouplerVendor>,
                                     IQZTestMismatchCouplerVendor> {
  QZ_CLASS(TTestMismatchCouplerVendor, TQZModelElementCouplerVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZTestMismatchCouplerVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelElementCoupler>();
  }
  // The definition vendor this coupler vendor serves; the mapping from a definition's vendor to a
  // coupler vendor rests on this answer.
  const TQZTypeInfo* CouplerDefVendorType() const override {
    return TypeInfoOf<IQZTestMismatchCouplerDefVendor>();
  }
  // The temporary from Make owns the coupler only until the end of its statement; the reference
  // QueryInterface puts into r keeps it alive for the caller. SelfVendor is passed in so that the
  // coupler can answer which vendor made it.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<TQZModelComponentSocketCoupler>(SelfVendor())->QueryInterface(iid, r.put_void());
    return r;
  }
};

// Differs from the mismatch vendor only in the coupler it makes: a plain one accepts a definition
// of a foreign class, so AddCoupler can succeed with a TVendoredCouplerDef.
class TTestPlainCouplerVendor
    : public TQZImplementsForwarding<TQZModelElementCouplerVendor,
                                     TQZForwards<IQZModelElementCouplerVendor>,
                                     IQZTestPlainCouplerVendor> {
  QZ_CLASS(TTestPlainCouplerVendor, TQZModelElementCouplerVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZTestPlainCouplerVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelElementCoupler>();
  }
  const TQZTypeInfo* CouplerDefVendorType() const override {
    return TypeInfoOf<IQZTestPlainCouplerDefVendor>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<TQZModelElementCoupler>(SelfVendor())->QueryInterface(iid, r.put_void());
    return r;
  }
};

// A definition of another making than this model's definition classes: without a class
// vendor, and (TVendoredCouplerDef) with one.
class TForeignCouplerDef : public TQZImplements<TQZInterfacedObject, IQZModelElementCouplerDef> {
  QZ_CLASS(TForeignCouplerDef, TQZInterfacedObject)

 public:
  Ref<IUnknown> get_Source() override { return nullptr; }
  Ref<IUnknown> get_Dest() override { return nullptr; }
  // Does nothing, as the tests only hand this definition to AddCoupler and compare its identity.
  void Couple(IUnknown*, IUnknown*) override {}
  TQZModelElementCouplerItemType get_SourceType() override { return mecSocket; }
  TQZModelElementCouplerItemType get_DestType() override { return mecSocket; }
};

// Adds just the class vendor to the foreign definition. The vendor may be nil: the definition then
// still answers IQZClassVendorObject, so AddCoupler fails at the coupler vendor lookup and not at
// the interface query.
class TVendoredCouplerDef : public TQZImplements<TForeignCouplerDef, IQZClassVendorObject> {
  QZ_CLASS(TVendoredCouplerDef, TForeignCouplerDef)

 public:
  explicit TVendoredCouplerDef(Ref<IQZClassVendor> vendor) noexcept : fVendor(std::move(vendor)) {}
  Ref<IQZClassVendor> get_Vendor() override { return fVendor; }

 private:
  Ref<IQZClassVendor> fVendor;
};

class TTestInputSocketDef : public TQZModelInputSocketDef {
  QZ_CLASS(TTestInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZModelInputSocketDef::TQZModelInputSocketDef;
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }
};

// The owner of the lists: a component whose scope holds the coupler mapping locator, as the
// server's root scope hands it out.
class CouplerItemsFixture : public ::testing::Test {
 protected:
  // Runs before each test. The definition vendors are registered before the coupler vendors that
  // refer to them, and the owner's scope receives the locators last.
  void SetUp() override {
    RegisterModelModule();
    RegisterDef<TTestItemCouplerDefVendor>();
    RegisterDef<TTestOrphanCouplerDefVendor>();
    RegisterDef<TTestMismatchCouplerDefVendor>();
    RegisterDef<TTestPlainCouplerDefVendor>();
    RegisterCoupler<TTestItemCouplerVendor>();
    RegisterCoupler<TTestMismatchCouplerVendor>();
    RegisterCoupler<TTestPlainCouplerVendor>();
    fOwner = NewOwned<TQZComponent>();
    // The two locators serve different paths: AddCoupler needs the mapping one, and the default
    // coupler of an item made by Add needs the vendors one. A component without them is what the
    // failure tests call bare.
    fOwner->GetScope()->Add(ModelElementCouplerMappingVendorsLocator().get());
    fOwner->GetScope()->Add(ModelElementCouplerVendorsLocator().get());
  }
  // Undoes SetUp backwards: the owner whose scope holds the locators goes first, then the coupler
  // vendors, then the definition vendors they serve. The registries are reached through free
  // functions and outlive the fixture, so a registration left behind would still be there for the
  // next test.
  void TearDown() override {
    fOwner.reset();
    for (auto it = fCouplerRegs.rbegin(); it != fCouplerRegs.rend(); ++it) {
      ModelElementCouplerVendors().RemoveRegistration(it->get());
      (*it)->Finalize();
    }
    for (auto it = fDefRegs.rbegin(); it != fDefRegs.rend(); ++it) {
      ModelElementCouplerDefVendors().RemoveRegistration(it->get());
      (*it)->Finalize();
    }
  }
  // The registration lives on the heap, so its address stays the same while the vector grows.
  // TearDown passes that address to RemoveRegistration.
  template <class T>
  void RegisterDef() {
    fDefRegs.push_back(std::make_unique<TQZRegisteredSingletonRegistration>());
    RegisterVendorClass<T>(ModelElementCouplerDefVendors(), *fDefRegs.back());
  }
  // Coupler registrations have a vector of their own so that TearDown can remove them all before
  // the first definition vendor goes.
  template <class T>
  void RegisterCoupler() {
    fCouplerRegs.push_back(std::make_unique<TQZRegisteredSingletonRegistration>());
    RegisterVendorClass<T>(ModelElementCouplerVendors(), *fCouplerRegs.back());
  }
  // Asks the definition vendor registered under vendorGuid for its factory and has that make a new
  // definition. The vendor is used at once, so vendorGuid must name a registered one.
  static Ref<IQZModelElementCouplerDef> CreateDef(const TGUID& vendorGuid) {
    Ref<IQZModelElementCouplerDefVendor> vendor;
    ModelElementCouplerDefVendorsLocator()->GetObject(vendorGuid, vendor);
    return vendor->GetCouplerDefFactory()->CreateCouplerDef();
  }
  Ref<IQZInterfacesScope> Scope() { return fOwner->get_Scope(); }
  // The list belongs to the fixture's component and uses its scope. A list held in a test's local
  // variable is gone before TearDown releases that component, because the test body ends first.
  template <class T>
  Owned<T> NewList() {
    return NewOwned<T>(fOwner.get(), Scope().get());
  }
  // Steps from the interface to the implementing object to read its vendor; nil when the object is
  // not a TQZModelElementCoupler or has no vendor. The result is an IUnknown, ready for
  // SameInterfaceInstance.
  static Ref<IUnknown> VendorOf(IQZModelElementCoupler* coupler) {
    auto* object = InterfaceToObject<TQZModelElementCoupler>(coupler);
    return object && object->GetVendor() ? object->GetVendor().As<IUnknown>() : nullptr;
  }

  // Owner of the lists under test, and what keeps the scope alive while the case tables hold raw
  // pointers to it.
  Owned<TQZComponent> fOwner;
  Ref<TPlugInputSocket> fInput = Make<TPlugInputSocket>();
  Ref<TSlotOutputSocket> fOutput = Make<TSlotOutputSocket>();

 private:
  std::vector<std::unique_ptr<TQZRegisteredSingletonRegistration>> fDefRegs;
  std::vector<std::unique_ptr<TQZRegisteredSingletonRegistration>> fCouplerRegs;
};

// Callers ask for these interfaces by IID, so a changed digit would make a query from code built
// with the former value fail. The test pins the text of each one.
TEST_F(CouplerItemsFixture, InterfaceGuids) {
  struct Case {
    TGUID Iid;
    const char* Text;
  } cases[] = {
      {IQZModelElementCouplerItem::IID, "{63752F80-6AEE-4231-A625-40EEBABEDC46}"},
      {IQZModelSocketCouplerItem::IID, "{656E5DA6-4994-4CD4-91F0-1B58E3BB3CFE}"},
      {IQZModelComponentSocketCouplerItem::IID, "{6664138E-0802-4F71-9FEE-F2BC56C20D62}"},
      {IQZModelElementCouplerItems::IID, "{8D8F0719-7AAE-4D93-94C8-2839A58D2526}"},
      {IQZModelSocketCouplerItems::IID, "{790FB5F2-1BDD-45BF-B7CD-874C090DED86}"},
      {IQZModelComponentSocketCouplerItems::IID, "{B88AF7F8-1E6A-4DA2-B7E5-738D426910DD}"},
  };
  for (const Case& c : cases) EXPECT_EQ(GuidToString(c.Iid), c.Text);
}

// The coupler vendor serving the definition's vendor makes the coupler and initialises it.
TEST_F(CouplerItemsFixture, AddCouplerMakesTheCouplerOfTheDefinitionsVendor) {
  struct Case {
    const char* Name;
    TGUID DefVendor;
    TGUID CouplerVendor;
    TGUID Answers;  // an interface only the expected kind of coupler answers
  } cases[] = {
      {"component socket", IQZModelComponentSocketCouplerDefVendor::IID,
       IQZModelComponentSocketCouplerVendor::IID, IQZModelComponentSocketCoupler::IID},
      {"port kind", IQZTestItemCouplerDefVendor::IID, IQZTestItemCouplerVendor::IID,
       IQZTestItemCoupler::IID},
  };
  // Both cases add to this one list, which also shows that a second AddCoupler leaves the first
  // item in place.
  Owned<TQZModelElementCouplerItems> list = NewList<TQZModelElementCouplerItems>();
  for (const Case& c : cases) {
    Ref<IQZModelElementCouplerDef> def = CreateDef(c.DefVendor);
    TQZModelElementCouplerItem* item = list->AddCoupler(def.get());
    ASSERT_TRUE(item) << c.Name;
    // A new item goes to the end: index 0 with a count of 1 after the first case, index 1 with a
    // count of 2 after the second.
    EXPECT_EQ(item->GetIndex(), list->GetCount() - 1) << c.Name;
    // HeldCoupler and not get_Coupler, which would make a default coupler for an empty item and so
    // hide an AddCoupler that stored none.
    Ref<IQZModelElementCoupler> coupler = item->HeldCoupler();
    ASSERT_TRUE(coupler) << c.Name;
    EXPECT_TRUE(Supports(coupler.get(), c.Answers)) << c.Name;
    // Compares identity and not pointer values, since one object may be reached through different
    // interface pointers.
    EXPECT_TRUE(SameInterfaceInstance(coupler->get_CouplerDef().get(), def.get())) << c.Name;
    Ref<IQZModelElementCouplerVendor> vendor;
    ModelElementCouplerVendorsLocator()->GetObject(c.CouplerVendor, vendor);
    EXPECT_TRUE(SameInterfaceInstance(VendorOf(coupler.get()).get(), vendor.get())) << c.Name;
    // Reading the coupler must give back the one AddCoupler stored and not replace it with the
    // kind's default.
    EXPECT_EQ(item->get_Coupler(), coupler) << c.Name;
  }
  EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(CouplerItemsFixture, AnAddedComponentSocketCouplerJoinsItsPorts) {
  Owned<TQZModelElementCouplerItems> list = NewList<TQZModelElementCouplerItems>();
  TQZModelElementCouplerItem* item =
      list->AddCoupler(CreateDef(IQZModelComponentSocketCouplerDefVendor::IID).get());
  Ref<IUnknown> product = Make<TQZInterfacedObject>().As<IUnknown>();
  // Set before Couple, because coupling is what passes the input port's product on to the output
  // port. Received then has exactly this one product.
  fInput->set_Input(product.get());
  item->get_Coupler()->Couple(fInput->GetUnknownEntry(), fOutput->GetUnknownEntry());
  ASSERT_EQ(fOutput->Received.size(), 1U);
  EXPECT_TRUE(SameInterfaceInstance(fOutput->Received[0].get(), product.get()));
  // The hint -1 is no index, so the item is found by the search in order.
  EXPECT_EQ(list->FindItemByDest(fOutput->GetUnknownEntry(), -1), item);
}

// The coupler vendor is found by the GUID of the definition's class vendor, whatever class
// the definition is of.
TEST_F(CouplerItemsFixture, AddCouplerTakesAnyDefinitionWithAClassVendor) {
  Ref<IQZModelElementCouplerDefVendor> defVendor;
  ModelElementCouplerDefVendorsLocator()->GetObject(IQZTestPlainCouplerDefVendor::IID, defVendor);
  // The route to trace: the definition answers the plain definition vendor (...0009) as its class
  // vendor, and the mapping leads from that GUID to the plain coupler vendor (...000A), which the
  // last check expects.
  Ref<TVendoredCouplerDef> def = Make<TVendoredCouplerDef>(defVendor.As<IQZClassVendor>());
  Owned<TQZModelElementCouplerItems> list = NewList<TQZModelElementCouplerItems>();
  TQZModelElementCouplerItem* item = nullptr;
  // ErrorOf turns a raised error into its text, so a failure shows up here as a message that
  // differs from kNoError.
  EXPECT_EQ(ErrorOf([&] { item = list->AddCoupler(def.As<IQZModelElementCouplerDef>().get()); }),
            kNoError);
  ASSERT_TRUE(item);
  Ref<IQZModelElementCoupler> coupler = item->get_Coupler();
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_CouplerDef().get(),
                                    def.As<IQZModelElementCouplerDef>().get()));
  EXPECT_EQ(GetVendorGuid(coupler.get()), IQZTestPlainCouplerVendor::IID);
}

// Whatever fails, nothing is added: no item is left without its coupler.
TEST_F(CouplerItemsFixture, AddCouplerFailuresAddNothing) {
  // Must outlive the loop below, as the case table keeps only a raw pointer to its scope.
  Owned<TQZComponent> bare = NewOwned<TQZComponent>();  // its scope holds no mapping locator
  // The two definitions fail at different steps: foreign does not answer the class vendor
  // interface at all, while unvendored answers it with a nil vendor and gets as far as the mapping
  // lookup.
  Ref<TForeignCouplerDef> foreign = Make<TForeignCouplerDef>();
  Ref<TVendoredCouplerDef> unvendored = Make<TVendoredCouplerDef>(nullptr);
  struct Case {
    const char* Name;
    IQZInterfacesScope* Scope;
    Ref<IQZModelElementCouplerDef> Def;
    // The whole message is compared, as it tells which step failed: a parameter check, the
    // locator, the vendor lookup or the coupler's own refusal.
    std::string Error;
  } cases[] = {
      {"nil definition", Scope().get(), nullptr,
       "CouplerDef parameter of TQZModelElementCouplerItems.AddCoupler method must be "
       "initialized"},
      {"nil scope", nullptr, CreateDef(IQZModelComponentSocketCouplerDefVendor::IID),
       "Scope parameter of TQZModelElementCouplerItems.AddCoupler method must be initialized"},
      {"no mapping locator", bare->get_Scope().get(),
       CreateDef(IQZModelComponentSocketCouplerDefVendor::IID),
       "Context does not contain the object with {49D44288-3A9A-405A-8709-8B21A79E4E23} "
       "identifier"},
      {"no coupler vendor", Scope().get(), CreateDef(IQZTestOrphanCouplerDefVendor::IID),
       "{E4000000-0000-4000-8000-000000000005} does not exist in coupler mapping vendor "
       "identifier list"},
      {"refused definition", Scope().get(), CreateDef(IQZTestMismatchCouplerDefVendor::IID),
       "Interface with {298AA9C0-6DD3-4B6B-96E1-301ACE540DFE} identifier not supported by the "
       "object"},
      {"definition without a class vendor", Scope().get(), foreign.As<IQZModelElementCouplerDef>(),
       "Interface with {4D4CB2BD-464C-48B7-94F8-1E9A80FF63D1} identifier not supported by the "
       "object"},
      {"definition of no vendor", Scope().get(), unvendored.As<IQZModelElementCouplerDef>(),
       "{00000000-0000-0000-0000-000000000000} does not exist in coupler mapping vendor "
       "identifier list"},
  };
  // Each case has a fresh list, so a count of 0 speaks for that case alone. The count matters most
  // for the refused definition, where a coupler has already been created when the error is raised.
  for (const Case& c : cases) {
    Owned<TQZModelElementCouplerItems> list =
        NewOwned<TQZModelElementCouplerItems>(fOwner.get(), c.Scope);
    EXPECT_EQ(ErrorOf([&] { list->AddCoupler(c.Def.get()); }), c.Error) << c.Name;
    EXPECT_EQ(list->GetCount(), 0) << c.Name;
  }
}

// Items added without a definition make the default coupler of their kind on first use, through
// the coupler vendor of that kind in the list's scope.
TEST_F(CouplerItemsFixture, DefaultCouplersByKind) {
  Owned<TQZModelElementCouplerItems> elements = NewList<TQZModelElementCouplerItems>();
  Owned<TQZModelSocketCouplerItems> sockets = NewList<TQZModelSocketCouplerItems>();
  Owned<TQZModelComponentSocketCouplerItems> components =
      NewList<TQZModelComponentSocketCouplerItems>();

  // The base list's Add returns the general item type, hence the cast; the two derived lists
  // override Add with their own item type.
  auto* element = static_cast<TQZModelElementCouplerItem*>(elements->Add());
  // Has to come before the first get_Coupler, which makes the coupler and keeps it in the item.
  EXPECT_EQ(element->HeldCoupler(), nullptr);
  Ref<IQZModelElementCoupler> plain = element->get_Coupler();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(Supports(plain.get(), IQZModelSocketCoupler::IID));
  EXPECT_EQ(element->get_Coupler(), plain);
  EXPECT_EQ(GetVendorGuid(plain.get()), IQZModelElementCouplerVendor::IID);

  // A socket item over a plain coupler has no socket coupler to answer.
  TQZModelSocketCouplerItem* socket = sockets->Add();
  ASSERT_TRUE(socket->get_Coupler());
  EXPECT_EQ(socket->GetSocketCoupler(), nullptr);
  // TQZModelSocketCouplerItem does not override DefaultCouplerVendorGuid, so it inherits the plain
  // element coupler's vendor.
  EXPECT_EQ(GetVendorGuid(socket->get_Coupler().get()), IQZModelElementCouplerVendor::IID);

  TQZModelComponentSocketCouplerItem* item = components->Add();
  // This is the item's first read, so the typed getter itself causes the default coupler to be
  // made. The two checks that follow expect the other getters to answer that same object.
  Ref<IQZModelComponentSocketCoupler> coupler = item->GetComponentSocketCoupler();
  ASSERT_TRUE(coupler);
  EXPECT_TRUE(SameInterfaceInstance(item->get_Coupler().get(), coupler.get()));
  EXPECT_TRUE(SameInterfaceInstance(item->GetSocketCoupler().get(), coupler.get()));
  // A default coupler starts with neither a definition nor ends; both are given to it further
  // down.
  EXPECT_EQ(coupler->get_CouplerDef(), nullptr);
  EXPECT_EQ(coupler->GetComponentSocketCouplerSource(), nullptr);
  EXPECT_EQ(GetVendorGuid(coupler.get()), IQZModelComponentSocketCouplerVendor::IID);

  // The component then initialises and couples it.
  Ref<IQZModelElementCouplerDef> def = CreateDef(IQZModelComponentSocketCouplerDefVendor::IID);
  coupler->InitializeComponentSocketCoupler(def.get());
  coupler->CoupleComponentSockets(fInput.As<IQZModelInputSocket>().get(),
                                  fOutput.As<IQZModelOutputSocket>().get());
  // No product was set on fInput in this test, yet coupling still delivers once to the output
  // port.
  EXPECT_EQ(fOutput->Received.size(), 1U);
  EXPECT_TRUE(
      SameInterfaceInstance(item->GetComponentSocketCoupler()->get_CouplerDef().get(), def.get()));
}

// A list item whose default coupler notes what it was made with.
class TRecordingCouplerItem : public TQZModelSocketCouplerItem {
  QZ_CLASS(TRecordingCouplerItem, TQZModelSocketCouplerItem)

 public:
  // Both fields are uncounted and serve only for comparison; they stay nil until the default
  // coupler is asked for.
  TQZObject* Owner = nullptr;
  IQZInterfacesScope* MadeIn = nullptr;

 protected:
  Ref<IQZModelElementCoupler> CreateDefaultCoupler(TQZObject* owner,
                                                   IQZInterfacesScope* scope) override {
    // Noted before the inherited call, so the arguments are on record even if that call raises.
    Owner = owner;
    MadeIn = scope;
    return TQZModelSocketCouplerItem::CreateDefaultCoupler(owner, scope);
  }
};

class TRecordingCouplerItems : public TQZModelSocketCouplerItems {
  QZ_CLASS(TRecordingCouplerItems, TQZModelSocketCouplerItems)

 public:
  // Uses the protected constructor that takes an item class; the public one would fill the list
  // with plain TQZModelSocketCouplerItem objects, and the test's cast to TRecordingCouplerItem
  // would be invalid.
  TRecordingCouplerItems(TQZObject* owner, IQZInterfacesScope* scope) noexcept
      : TQZModelSocketCouplerItems(owner, scope, ItemClassOf<TRecordingCouplerItem>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TRecordingCouplerItem>(); }
};

// The default coupler is made with the item's owner (its list's, the component) and scope; a
// list without a scope, or a scope without the coupler vendors locator, makes none.
TEST_F(CouplerItemsFixture, DefaultCouplersAreMadeWithTheOwnerAndScope) {
  Owned<TRecordingCouplerItems> list = NewList<TRecordingCouplerItems>();
  auto* item = static_cast<TRecordingCouplerItem*>(list->Add());
  ASSERT_TRUE(item->get_Coupler());
  EXPECT_EQ(item->Owner, fOwner.get());
  EXPECT_EQ(item->MadeIn, Scope().get());

  // Declared outside the loop because the table below keeps only a raw pointer to its scope.
  Owned<TQZComponent> bare =
      NewOwned<TQZComponent>();  // its scope holds no coupler vendors locator
  struct Case {
    const char* Name;
    IQZInterfacesScope* Scope;
    const char* Error;
  } cases[] = {
      {"no scope", nullptr, "Scope field must be initialized"},
      {"no vendors locator", bare->get_Scope().get(),
       "Context does not contain the object with {8B5FCDDE-BB1C-4995-8F49-11D0F0CAD292} "
       "identifier"},
  };
  for (const Case& c : cases) {
    Owned<TQZModelComponentSocketCouplerItems> components =
        NewOwned<TQZModelComponentSocketCouplerItems>(fOwner.get(), c.Scope);
    // Add succeeds even without a scope, since the scope is needed only when the coupler is made.
    TQZModelComponentSocketCouplerItem* bareItem = components->Add();
    EXPECT_EQ(ErrorOf([&] { bareItem->get_Coupler(); }), c.Error) << c.Name;
    // The failed read leaves the item empty, so no half-made coupler is handed out by a later
    // read.
    EXPECT_EQ(bareItem->HeldCoupler(), nullptr) << c.Name;
  }
}

TEST_F(CouplerItemsFixture, ConcurrentFirstReadsGetTheSameCoupler) {
  constexpr int kThreads = 4;
  constexpr int kItems = 64;
  Owned<TQZModelComponentSocketCouplerItems> list = NewList<TQZModelComponentSocketCouplerItems>();
  // The list is filled before any thread starts, so the threads read an unchanging collection and
  // compete only over each item's coupler.
  for (int k = 0; k < kItems; ++k) list->Add();
  // Sized in advance, 4 rows of 64 pointers: each thread writes only its own row, so the results
  // need no lock.
  std::vector<std::vector<IQZModelElementCoupler*>> seen(
      kThreads, std::vector<IQZModelElementCoupler*>(kItems));
  // Holds the threads back until all 4 have arrived. They then walk the items in the same order,
  // which makes it likely that several find the same item still empty.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // The reference is released at once and only the raw pointer is kept. It stays valid if it
      // is the published coupler, because the item holds that one.
      for (int k = 0; k < kItems; ++k) seen[t][k] = list->CouplerItem(k)->get_Coupler().get();
    });
  }
  // Joining first makes the threads' writes to seen visible to the checks below.
  for (std::thread& thread : threads) thread.join();
  for (int k = 0; k < kItems; ++k) {
    // Checked first, because nil in every row would otherwise pass the comparisons that follow.
    ASSERT_TRUE(seen[0][k]) << k;
    EXPECT_EQ(seen[0][k], list->CouplerItem(k)->HeldCoupler().get()) << k;
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][k], seen[0][k]) << k << " " << t;
  }
}

// Items 0 (A -> X), 1 (B -> Y), 2 (A -> Z), 3 without a coupler yet, 4 with an uncoupled one.
TEST_F(CouplerItemsFixture, FindItemBySourceAndDestTryTheHintFirst) {
  Owned<TQZModelComponentSocketCouplerItems> list = NewList<TQZModelComponentSocketCouplerItems>();
  Ref<TPlugInputSocket> a = Make<TPlugInputSocket>();
  Ref<TPlugInputSocket> b = Make<TPlugInputSocket>();
  Ref<TPlugInputSocket> unrelated = Make<TPlugInputSocket>();
  Ref<TSlotOutputSocket> x = Make<TSlotOutputSocket>();
  Ref<TSlotOutputSocket> y = Make<TSlotOutputSocket>();
  Ref<TSlotOutputSocket> z = Make<TSlotOutputSocket>();
  auto in = [](const Ref<TPlugInputSocket>& s) { return s.As<IQZModelInputSocket>(); };
  auto out = [](const Ref<TSlotOutputSocket>& s) { return s.As<IQZModelOutputSocket>(); };
  {
    // These pairs hold references to the ports, so they sit in a block of their own: a copy of z
    // left alive here would keep that port from being freed when z is cleared near the end.
    const std::pair<Ref<TPlugInputSocket>, Ref<TSlotOutputSocket>> ends[] = {
        {a, x}, {b, y}, {a, z}};
    for (const auto& [source, dest] : ends) {
      list->Add()->GetComponentSocketCoupler()->CoupleComponentSockets(in(source).get(),
                                                                       out(dest).get());
    }
  }
  // Item 3 stays empty, because nothing asks for its coupler. Item 4 gets one through get_Coupler,
  // but that coupler is never coupled and has nil ends.
  list->Add();
  list->Add()->get_Coupler();

  struct SourceCase {
    const char* Name;
    Ref<IQZModelInputSocket> Source;
    int32_t Hint;
    int32_t Expected;  // -1: none
  };
  // Items 0 and 2 both start at A, so the hint decides: hint 2 gives item 2, while hint 1 points
  // at B's item and the search falls back to item 0. Hints 99 and -7 lie outside 0 to 4 and count
  // as no hint. Nil with hint 4 must find nothing, although the ends of item 4 are nil too.
  const SourceCase sources[] = {
      {"first in order", in(a), -1, 0},
      {"the hint first", in(a), 2, 2},
      {"hint without match", in(a), 1, 0},
      {"hint past the end", in(a), 99, 0},
      {"hint below zero", in(b), -7, 1},
      {"hint on the item", in(b), 1, 1},
      {"nil, hint on an uncoupled item", nullptr, 4, -1},
      {"nil", nullptr, -1, -1},
      {"no coupler has it", in(unrelated), 0, -1},
  };
  for (const SourceCase& c : sources) {
    TQZModelComponentSocketCouplerItem* found = list->FindItemBySource(c.Source.get(), c.Hint);
    EXPECT_EQ(found ? found->GetIndex() : -1, c.Expected) << c.Name;
  }

  struct DestCase {
    const char* Name;
    Ref<TSlotOutputSocket> Dest;
    int32_t Hint;
    int32_t Expected;
  };
  {
    // Indices run from 0 to 4, so hint 5 is the first one past the end and Y is found in order at
    // item 1. The table sits in a block because it holds a reference to z.
    const DestCase dests[] = {
        {"in order", z, -1, 2},
        {"hint elsewhere", x, 2, 0},
        {"hint outside", y, 5, 1},
        {"nil, hint on an uncoupled item", nullptr, 4, -1},
    };
    for (const DestCase& c : dests) {
      // A nil port cannot go through the out conversion, so the nil case passes a nil pointer
      // directly.
      TQZModelComponentSocketCouplerItem* found =
          list->FindItemByDest(c.Dest ? out(c.Dest).get() : nullptr, c.Hint);
      EXPECT_EQ(found ? found->GetIndex() : -1, c.Expected) << c.Name;
    }
  }
  // The search makes no couplers.
  EXPECT_EQ(list->ComponentSocketCouplerItem(3)->HeldCoupler(), nullptr);

  // A freed end is no longer found; the other items still are.
  z = nullptr;
  // Clearing z released the last reference to that port, which shows that the coupler does not
  // keep its destination alive: it now answers nil.
  EXPECT_EQ(list->ComponentSocketCouplerItem(2)
                ->GetComponentSocketCoupler()
                ->GetComponentSocketCouplerDest(),
            nullptr);
  // Item 2 has lost its destination but still has A as its source, so the hint matches at once. In
  // the next check hint 2 meets the nil destination, does not match X, and the search goes on to
  // item 0.
  EXPECT_EQ(list->FindItemBySource(in(a).get(), 2), list->ComponentSocketCouplerItem(2));
  EXPECT_EQ(list->FindItemByDest(out(x).get(), 2), list->ComponentSocketCouplerItem(0));
}

// Through the interfaces every level answers the same items and couplers.
TEST_F(CouplerItemsFixture, InterfacesAnswerTheTypedItems) {
  Owned<TQZModelComponentSocketCouplerItems> list = NewList<TQZModelComponentSocketCouplerItems>();
  TQZModelComponentSocketCouplerItem* first = list->Add();
  TQZModelComponentSocketCouplerItem* second = list->Add();
  // Only the second item is named, so the first can show the default display name further down.
  second->SetDisplayName("Pass-through");

  // The other two list interfaces are taken from this one, so all three lead to the same list and
  // must report the same count and items.
  Ref<IQZModelComponentSocketCouplerItems> items =
      QueryInterfaceOrRaise<IQZModelComponentSocketCouplerItems>(list->GetUnknownEntry());
  Ref<IQZModelSocketCouplerItems> sockets = items.As<IQZModelSocketCouplerItems>();
  Ref<IQZModelElementCouplerItems> elements = items.As<IQZModelElementCouplerItems>();
  ASSERT_TRUE(sockets && elements);
  EXPECT_EQ(items->get_Count(), 2);
  EXPECT_EQ(sockets->get_Count(), 2);

  Ref<IQZModelComponentSocketCouplerItem> typed = items->ComponentSocketCouplerItemAt(0);
  ASSERT_TRUE(typed);
  EXPECT_TRUE(SameInterfaceInstance(typed.get(), first->GetUnknownEntry()));
  EXPECT_TRUE(SameInterfaceInstance(sockets->SocketCouplerItemAt(0).get(), typed.get()));
  EXPECT_TRUE(SameInterfaceInstance(elements->ElementCouplerItemAt(0).get(), typed.get()));
  EXPECT_TRUE(SameInterfaceInstance(items->CollectionItemAt(0).get(), typed.get()));

  // The first read makes the coupler; the reads through the other item interfaces must then answer
  // it and not make another.
  Ref<IQZModelComponentSocketCoupler> coupler = typed->GetComponentSocketCoupler();
  ASSERT_TRUE(coupler);
  EXPECT_TRUE(SameInterfaceInstance(typed->get_Coupler().get(), coupler.get()));
  EXPECT_TRUE(SameInterfaceInstance(typed->GetSocketCoupler().get(), coupler.get()));
  EXPECT_TRUE(
      SameInterfaceInstance(elements->ElementCouplerItemAt(0)->get_Coupler().get(), coupler.get()));

  EXPECT_EQ(typed->get_DisplayName(), "Coupler");
  EXPECT_EQ(items->ComponentSocketCouplerItemAt(1)->get_DisplayName(), "Pass-through");
  // With two items the valid indices are 0 and 1, so 2 is the first to be refused.
  EXPECT_EQ(ErrorOf([&] { items->ComponentSocketCouplerItemAt(2); }),
            "List index (2) out of bounds");
  // typed still refers to item 0 when it is deleted; the deletion must not raise, and the count
  // seen through the interface drops from 2 to 1.
  EXPECT_EQ(ErrorOf([&] { list->Delete(0); }), kNoError);
  EXPECT_EQ(items->get_Count(), 1);
}

}  // namespace
}  // namespace qz
