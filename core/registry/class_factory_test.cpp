/*
 * Tests class vendors with small local products, vendors and one vendor group: creating and
 * converting objects, labels and vendor information, lookup and duplicate registration in a
 * locator, groups, and beta defaults. The widget vendor numbers its products, so a serial shows
 * how many objects were created so far. The last test finalises and initialises the modules
 * repeatedly in a child process and reports a failing step through its exit code.
 */
#include "core/registry/class_factory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/values/value_handlers.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Serial exposes the creation number, which lets a test tell a new object from an earlier one.
struct IQZTestProduct : IUnknown {
  QZ_INTERFACE(IQZTestProduct, IUnknown, "{B4F1C2D3-5E6A-4B7C-8D9E-0F1A2B3C4D5E}", "QZ_Test")
  virtual int Serial() = 0;
};
struct IQZTestExtra : IUnknown {
  QZ_INTERFACE(IQZTestExtra, IUnknown, "{C5A2D3E4-6F7B-4C8D-9EAF-1A2B3C4D5E6F}", "QZ_Test")
};
// Not implemented by TProduct, so a conversion to it has to raise.
struct IQZTestMissing : IUnknown {
  QZ_INTERFACE(IQZTestMissing, IUnknown, "{D6B3E4F5-7A8C-4D9E-AFB0-2B3C4D5E6F70}", "QZ_Test")
};
struct IQZTestWidgetVendor : IQZClassVendor {
  QZ_INTERFACE(IQZTestWidgetVendor, IQZClassVendor, "{E7C4F5A6-8B9D-4EAF-B0C1-3C4D5E6F7081}",
               "QZ_Test")
};
struct IQZTestGadgetVendor : IQZClassVendor {
  QZ_INTERFACE(IQZTestGadgetVendor, IQZClassVendor, "{F8D5A6B7-9CAE-4FB0-C1D2-4D5E6F708192}",
               "QZ_Test")
};
struct IQZTestPalette : IQZVendorGroup {
  QZ_INTERFACE(IQZTestPalette, IQZVendorGroup, "{09E6B7C8-ADBF-40C1-D2E3-5E6F708192A3}", "QZ_Test")
};

// Implements a second interface beside the product interface, so that CreateInstanceOf has
// something to convert to.
class TProduct : public TQZImplements<TQZCustomInterfacedObject, IQZTestProduct, IQZTestExtra> {
  QZ_CLASS(TProduct, TQZCustomInterfacedObject)

 public:
  explicit TProduct(int serial) : fSerial(serial) {}
  int Serial() override { return fSerial; }

 private:
  int fSerial;
};

// Its object interface is IQZTestProduct, and each call of DoCreateInstance makes a new product,
// even when the later conversion fails.
class TWidgetVendor : public TQZImplements<TQZLabeledClassVendor, IQZTestWidgetVendor> {
  QZ_CLASS(TWidgetVendor, TQZLabeledClassVendor)

 public:
  // IQZTestWidgetVendor brings its own IQZClassVendor base beside the one from
  // TQZCustomClassVendor; this override answers for both.
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZTestWidgetVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZTestProduct>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    // The counter advances before construction, so the first product has serial 1. The reference
    // obtained by the query keeps the product alive once p goes out of scope.
    Ref<TProduct> p = Make<TProduct>(++fCreated);
    Ref<IUnknown> r;
    p->QueryInterface(iid, r.put_void());
    return r;
  }
  int fCreated = 0;
};

// The group that TGadgetVendor names in GetGroupTypes; it is registered under the GUID of the same
// interface so that the two meet.
class TPalette : public TQZImplements<TQZLabeledVendorGroup, IQZTestPalette> {
  QZ_CLASS(TPalette, TQZLabeledVendorGroup)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<IQZTestPalette>(); }
};

// Used for its groups and beta answers only, so it creates no objects.
class TGadgetVendor
    : public TQZBetaVendor<TQZImplements<TQZGroupedLabeledClassVendor, IQZTestGadgetVendor>> {
  QZ_CLASS(TGadgetVendor, TQZGroupedLabeledClassVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZTestGadgetVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZTestProduct>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZTestPalette>());
  }
};

TEST(ClassVendor, CreatesObjectsOfItsObjectInterface) {
  Ref<TWidgetVendor> v = Make<TWidgetVendor>();
  Ref<IQZClassFactory> factory = static_cast<IQZTestWidgetVendor*>(v.get())->get_ClassFactory();
  ASSERT_TRUE(factory);
  // The vendor is its own factory, so the pointer must equal its IQZClassFactory entry, not merely
  // belong to an object that behaves alike.
  EXPECT_EQ(static_cast<void*>(factory.get()),
            static_cast<void*>(static_cast<IQZClassFactory*>(v.get())));
  EXPECT_EQ(factory->get_ObjectType()->get_Guid(), IQZTestProduct::IID);

  Ref<IUnknown> created = factory->CreateInstance();
  Ref<IQZTestProduct> asProduct = created.As<IQZTestProduct>();
  ASSERT_TRUE(asProduct);
  // The result is the product interface itself.
  EXPECT_EQ(static_cast<void*>(created.get()), static_cast<void*>(asProduct.get()));
  EXPECT_EQ(asProduct->Serial(), 1);

  // The object interface or an ancestor: no conversion.
  Ref<IQZTestProduct> same = v->CreateInstanceOf<IQZTestProduct>();
  EXPECT_EQ(same->Serial(), 2);
  // The third product. The parent walk from IQZTestProduct reaches IUnknown, so the pointer stays
  // the product entry, as the address comparison shows.
  Ref<IUnknown> ancestor = v->CreateInstanceOf<IUnknown>();
  EXPECT_EQ(static_cast<void*>(ancestor.get()),
            static_cast<void*>(ancestor.As<IQZTestProduct>().get()));
  // Another interface of the object: converted.
  Ref<IQZTestExtra> extra = v->CreateInstanceOf<IQZTestExtra>();
  ASSERT_TRUE(extra);
  // Serial 4 proves that the conversion worked on the one new object: serials 1 to 3 went to the
  // factory call, the product request and the IUnknown request.
  EXPECT_EQ(extra.As<IQZTestProduct>()->Serial(), 4);
  EXPECT_EQ(ErrorOf([&] { v->CreateInstanceOf<IQZTestMissing>(); }),
            "Interface with {D6B3E4F5-7A8C-4D9E-AFB0-2B3C4D5E6F70} identifier not supported by "
            "the object");
  // The type argument is ignored: asking for IQZTestExtra still gives a pointer created as the
  // product interface.
  EXPECT_TRUE(v->CreateInstanceOfType(TypeInfoOf<IQZTestExtra>()).As<IQZTestProduct>());
}

TEST(ClassVendor, LabelsAndVendorInformation) {
  Ref<TWidgetVendor> v = Make<TWidgetVendor>();
  EXPECT_EQ(v->get_Caption(), "TWidgetVendor");
  EXPECT_EQ(v->get_Description(), "");
  Ref<IQZClassVendorInfo> info;
  // The vendor class does not implement this interface itself; the query reaches the info object
  // through DoQueryInterface and needs the class factory registration to be in place.
  ASSERT_EQ(v->QueryInterface(IQZClassVendorInfo::IID, info.put_void()), S_OK);
  EXPECT_EQ(info->get_Guid(), IQZTestWidgetVendor::IID);
  // The parent chain of the vendor interface contains IQZClassVendor but not the sibling gadget
  // interface, which the next check rules out.
  EXPECT_TRUE(info->InheritsFromGuid(IQZClassVendor::IID));
  EXPECT_FALSE(info->InheritsFromGuid(IQZTestGadgetVendor::IID));
}

TEST(ClassVendor, LocatorFindsVendorsByTheirVendorInterface) {
  Ref<TQZClassVendorsLocator> l = Make<TQZClassVendorsLocator>(true);
  Ref<TWidgetVendor> w = Make<TWidgetVendor>();
  // No GUID is passed, so the vendor information supplies that of IQZTestWidgetVendor, under which
  // the search below finds it.
  RegisterClassVendor(l.get(), static_cast<IQZTestWidgetVendor*>(w.get()));

  Ref<IQZClassVendor> found;
  ASSERT_TRUE(l->FindObject(IQZTestWidgetVendor::IID, found));
  EXPECT_TRUE(found->get_ClassFactory()->CreateInstance().As<IQZTestProduct>());
  EXPECT_FALSE(l->FindObject(IQZTestGadgetVendor::IID, found));
  // The variable still held the widget vendor from the successful search; the failed one must
  // empty it.
  EXPECT_FALSE(found);
  EXPECT_EQ(ErrorOf([&] { l->GetObject(IQZTestGadgetVendor::IID, found); }),
            "{F8D5A6B7-9CAE-4FB0-C1D2-4D5E6F708192} does not exist in vendor identifier list");

  // A different object of the same class has the same vendor interface GUID, so registering it
  // collides with the first.
  Ref<TWidgetVendor> second = Make<TWidgetVendor>();
  EXPECT_EQ(ErrorOf([&] {
              RegisterClassVendor(l.get(), static_cast<IQZTestWidgetVendor*>(second.get()));
            }),
            "{E7C4F5A6-8B9D-4EAF-B0C1-3C4D5E6F7081} already exists in vendor identifier list");
  l->GetObject(IQZTestWidgetVendor::IID, found);
  // The comparison with w shows that the first vendor kept its place. The cast goes through
  // IQZTestWidgetVendor to choose between the two IQZClassVendor bases of the class.
  EXPECT_EQ(
      static_cast<void*>(found.get()),
      static_cast<void*>(static_cast<IQZClassVendor*>(static_cast<IQZTestWidgetVendor*>(w.get()))));
  l->Clear();
}

TEST(ClassVendor, GroupedLabeledVendorWithBetaDefaults) {
  Ref<TGadgetVendor> g = Make<TGadgetVendor>();
  Ref<IQZBetaInfo> beta;
  ASSERT_EQ(g->QueryInterface(IQZBetaInfo::IID, beta.put_void()), S_OK);
  EXPECT_EQ(beta->get_Enabled(), betOptional);
  // The default beta name is the name in the vendor information, which is the interface name,
  // while the caption below is the class name.
  EXPECT_EQ(beta->get_BetaName(), "IQZTestGadgetVendor");
  EXPECT_EQ(g->get_Caption(), "TGadgetVendor");

  // Its groups come through its scope from a class-vendor locator whose scope offers the
  // groups locator.
  Ref<TQZVendorGroupsLocator> groups = Make<TQZVendorGroupsLocator>(false);
  Ref<TPalette> palette = Make<TPalette>();
  groups->Register(IQZTestPalette::IID, static_cast<IQZTestPalette*>(palette.get()));
  Ref<TQZClassVendorsLocator> l = Make<TQZClassVendorsLocator>(true);
  // The groups locator has to be in the scope before the first get_Groups call, because the list
  // is built once and then cached.
  l->Scope()->Add(static_cast<IQZVendorGroupsLocator*>(groups.get()));
  RegisterClassVendor(l.get(), static_cast<IQZTestGadgetVendor*>(g.get()));

  Ref<IQZVendorGroupList> list = g->get_Groups();
  ASSERT_EQ(list->get_Count(), 1);
  EXPECT_TRUE(list->Contains(IQZTestPalette::IID));
  // The same list object comes back, so the second call did not build another.
  EXPECT_EQ(g->get_Groups().get(), list.get());
  l->Clear();
}

// Finalising and initialising the modules again leaves every registration of these modules
// registered exactly once; run in a child process so the other tests keep theirs.
TEST(LocatorsAndVendorsModule, FinalizeThenInitializeAgain) {
  // In this style the child runs the test binary afresh up to this test instead of continuing from
  // a fork of the current process, so it starts with its own module state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto check = [](bool ok, int code) {
          // Ends the child at once without running exit handlers. The codes 2 to 6 tell which
          // check failed, and any of them fails the expected exit code 0.
          if (!ok) std::_Exit(code);
        };
        // Each information registration sits in the registry's tree exactly once.
        auto nodesOf = [](const TQZTypeInfo* type) {
          int n = 0;
          // A std::function held by reference lets the lambda call itself: siblings are visited by
          // the loop, children by recursion. An empty tree gives a count of 0.
          std::function<void(const TQZInterfaceInfoRegistration*)> walk =
              [&](const TQZInterfaceInfoRegistration* r) {
                for (; r; r = r->NextSibling()) {
                  if (r->InterfaceType() == type) ++n;
                  walk(r->FirstChild());
                }
              };
          walk(InterfaceInfoRoot());
          return n;
        };
        auto registered = [&] {
          // Counting matters because a lost registration gives 0 and one linked twice gives 2, and
          // only exactly 1 passes.
          return nodesOf(TypeInfoOf<IQZVendor>()) == 1 &&
                 nodesOf(TypeInfoOf<IQZVendorGroup>()) == 1 &&
                 nodesOf(TypeInfoOf<IQZClassVendor>()) == 1 &&
                 InterfaceInfoOf<IQZVendor>().As<IQZVendorInfo>() &&
                 InterfaceInfoOf<IQZClassVendor>().As<IQZClassVendorInfo>() &&
                 FindVariableManager(ValueTypeInfoOf<TQZClassObjectsLocatorValueTypeInfo>());
        };
        check(registered(), 2);
        FinalizeModules();
        check(!FindVariableManager(ValueTypeInfoOf<TQZClassObjectsLocatorValueTypeInfo>()), 3);
        InitializeModules();
        check(registered(), 4);
        FinalizeModules();
        InitializeModules();
        check(registered(), 5);
        // A locator with contexts still works on the re-registered value handler.
        Ref<TQZClassObjectsLocator> l = Make<TQZClassObjectsLocator>(true);
        Ref<TQZInterfacedObject> plain = Make<TQZInterfacedObject>();
        l->RegisterEx(IQZTestProduct::IID, plain->GetUnknownEntry(), false, true);
        check(l->Exist(IQZTestProduct::IID), 6);
        l = nullptr;
        FinalizeModules();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qz
