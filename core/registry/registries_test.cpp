/*
 * Exercises registration lists, per-class singletons, interface info objects and a full finalise
 * and initialise cycle of the modules. The interface info tests share one process-wide tree of
 * registrations, so a test that registers a record takes it out again at its end. An info object
 * keeps the form it was first built with, which is why two of the vendor interfaces are each asked
 * for in one test alone, after that test has registered the family.
 */
#include "core/registry/registries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/base/interfaces.h"
#include "core/base/modules.h"
#include "core/errors/exceptions.h"
#include "core/values/enum_registry.h"
#include "core/values/value_handlers.h"
#include "core/values/variant.h"

namespace qz {

// Interfaces of the tests: a vendor family with its own info interface.
struct IQZTestVendorInfo : IQZInterfaceInfo {
  QZ_INTERFACE(IQZTestVendorInfo, IQZInterfaceInfo, "{5C0E1A57-4D3B-4C8E-9B8A-0B6A4F7E2D11}",
               "QZ_RegistriesTest")
};
// Never registered with any family, so asking an info object for it has to fail, even for a type
// of the vendor family.
struct IQZTestOtherInfo : IQZInterfaceInfo {
  QZ_INTERFACE(IQZTestOtherInfo, IQZInterfaceInfo, "{5C0E1A57-4D3B-4C8E-9B8A-0B6A4F7E2D12}",
               "QZ_RegistriesTest")
};
struct IQZTestVendor : IUnknown {
  QZ_INTERFACE(IQZTestVendor, IUnknown, "{5C0E1A57-4D3B-4C8E-9B8A-0B6A4F7E2D13}",
               "QZ_RegistriesTest")
};
struct IQZTestSpecialVendor : IQZTestVendor {
  QZ_INTERFACE(IQZTestSpecialVendor, IQZTestVendor, "{5C0E1A57-4D3B-4C8E-9B8A-0B6A4F7E2D14}",
               "QZ_RegistriesTest")
};
// Its info is requested in a single test, after the family is registered, so no earlier test can
// have caused a plain info object to be built for it.
struct IQZTestLateVendor : IQZTestVendor {
  QZ_INTERFACE(IQZTestLateVendor, IQZTestVendor, "{5C0E1A57-4D3B-4C8E-9B8A-0B6A4F7E2D16}",
               "QZ_RegistriesTest")
};
struct IQZTestFreshVendor : IQZTestVendor {
  QZ_INTERFACE(IQZTestFreshVendor, IQZTestVendor, "{5C0E1A57-4D3B-4C8E-9B8A-0B6A4F7E2D17}",
               "QZ_RegistriesTest")
};
// Derives straight from IUnknown, outside the vendor family, and so shows what an unregistered
// type gets.
struct IQZTestPlain : IUnknown {
  QZ_INTERFACE(IQZTestPlain, IUnknown, "{5C0E1A57-4D3B-4C8E-9B8A-0B6A4F7E2D15}",
               "QZ_RegistriesTest")
};

namespace {

TEST(RegistrationList, AppendRemoveForEachAndOwningClear) {
  struct Rec : TQZRegistration {
    int* done;
    explicit Rec(int* d) : done(d) {}
    void Done() override { ++*done; }
  };
  int done = 0;
  Rec a(&done), b(&done), c(&done);
  a.InitRecord();
  b.InitRecord();
  c.InitRecord();
  TQZRegistrationList list;
  // True makes the list own its records, so that releasing the list also runs Done on whatever is
  // still linked.
  list.Init(true);
  list.Append(&a);
  list.Append(&b);
  list.Append(&c);
  EXPECT_EQ(list.Head(), &a);
  EXPECT_EQ(list.Tail(), &c);
  // Taking out the middle record must join its neighbours and clear its owner, so a and c point at
  // each other afterwards.
  b.Unlink();
  EXPECT_EQ(a.Next(), &c);
  EXPECT_EQ(c.Prev(), &a);
  EXPECT_EQ(b.Owner(), nullptr);
  std::vector<TQZRegistration*> seen;
  list.ForEach([&](TQZRegistration* r) {
    seen.push_back(r);
    r->Unlink();  // unlinking inside the walk is allowed
  });
  EXPECT_EQ(seen, (std::vector<TQZRegistration*>{&a, &c}));
  // An unlinked record can be appended again without another InitRecord.
  list.Append(&a);
  list.Append(&c);
  list.ReleaseRecord();  // the list's own done: clears and releases its records
  // Only a and c were linked at that moment. The record b left the list earlier, so its Done does
  // not run and the count is 2, not 3.
  EXPECT_EQ(done, 2);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_FALSE(list.OwnsItems());
}

class TTestSingleton : public TQZRegiseredSingleton {
  QZ_CLASS(TTestSingleton, TQZRegiseredSingleton)
 public:
  TTestSingleton() { created.fetch_add(1); }
  ~TTestSingleton() override { destroyed.fetch_add(1); }
  // Atomic because several threads may construct or destroy instances at once while they race for
  // the single slot.
  static inline std::atomic<int> created{0};
  static inline std::atomic<int> destroyed{0};
};

TEST(RegisteredSingleton, OneInstanceUnderContentionAndDisposedAtDone) {
  TQZRegistrationList list;
  list.Init(false);
  TQZRegisteredSingletonRegistration reg;
  reg.Init(&SingletonClassOf<TTestSingleton>);
  list.Append(&reg);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<TQZRegiseredSingleton*> got(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = reg.GetInstance(); });
  for (auto& t : threads) t.join();
  for (auto* p : got) EXPECT_EQ(p, got[0]);
  // Between one and eight instances may have been constructed, depending on the race. The
  // difference counts the survivors: with 3 created, 2 must have been destroyed.
  EXPECT_EQ(TTestSingleton::created - TTestSingleton::destroyed, 1);  // losers were freed
  // Takes a reference of its own before the registration lets go, otherwise the object could be
  // gone when it is inspected below.
  Ref<IUnknown> held(got[0]->GetUnknownEntry());
  reg.ReleaseRecord();
  EXPECT_TRUE(IsDisposed(held.get()));  // the holder keeps a disposed shell
  EXPECT_EQ(list.Head(), nullptr);
  // Drops the last reference, so the destructor runs here and both counters become equal.
  held = nullptr;
  EXPECT_EQ(TTestSingleton::created, TTestSingleton::destroyed);
}

TEST(InterfaceInfo, SameObjectNamesGuidAndAncestry) {
  auto info = InterfaceInfoOf<IQZTestSpecialVendor>();
  ASSERT_TRUE(info);
  // The info object is cached per type: a second request returns the same instance, not an equal
  // copy.
  EXPECT_EQ(info, InterfaceInfoOf<IQZTestSpecialVendor>());
  EXPECT_EQ(info->get_Name(), "IQZTestSpecialVendor");
  EXPECT_EQ(info->get_Namespace(), "QZ_RegistriesTest");
  EXPECT_EQ(info->get_Guid(), IQZTestSpecialVendor::IID);
  auto parent = info->get_Parent();
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->get_Name(), "IQZTestVendor");
  EXPECT_EQ(info->get_Parent(), parent);
  EXPECT_TRUE(info->InheritsFrom(parent.get()));
  EXPECT_FALSE(parent->InheritsFrom(info.get()));
  EXPECT_TRUE(info->InheritsFromGuid(IUnknown::IID));
  EXPECT_FALSE(info->InheritsFrom(nullptr));
  EXPECT_FALSE(info->EqualTo(nullptr));
  EXPECT_TRUE(parent->EqualToGuid(IQZTestVendor::IID));
  // IUnknown is the top of the ancestry, so a walk over get_Parent ends there with nil.
  EXPECT_FALSE(InterfaceInfoOf<IUnknown>()->get_Parent());
  Ref<IQZInterfaceInfo> kept = parent;
  // The variable already holds an info, so the call leaves it alone although a different type is
  // passed. A null type, as below, clears it instead.
  GetInterfaceInfo(TypeInfoOf<IQZTestPlain>(), kept);  // an assigned info stays
  EXPECT_EQ(kept, parent);
  GetInterfaceInfo(nullptr, kept);
  EXPECT_FALSE(kept);
}

TEST(InterfaceInfo, RegistrationAnswersTheFamilysInfoInterface) {
  // Static storage keeps the records valid if an ASSERT leaves the test before they are
  // unregistered, since the registry would still link to them.
  static TQZInterfaceInfoRegistration special;
  static TQZInterfaceInfoRegistration vendor;
  RegisterInterfaceInfo<IQZTestSpecialVendor, IQZTestVendorInfo>(special);
  RegisterInterfaceInfo<IQZTestVendor, IQZTestVendorInfo>(vendor);
  // The ancestor registered later takes the older one below it.
  EXPECT_EQ(special.Parent(), &vendor);
  EXPECT_EQ(vendor.FirstChild(), &special);
  ASSERT_NE(InterfaceInfoRoot(), nullptr);
  EXPECT_EQ(InterfaceInfoRoot()->InterfaceType(), TypeInfoOf<IUnknown>());

  // A type asked for the first time after the registration.
  auto info = InterfaceInfoOf<IQZTestLateVendor>();
  // The late vendor has no record of its own. It gets the family's info interface from its
  // registered ancestor, IQZTestVendor.
  EXPECT_TRUE(info.As<IQZTestVendorInfo>());
  EXPECT_TRUE(info.As<IQZInterfaceInfo>());
  EXPECT_FALSE(info.As<IQZTestOtherInfo>());
  EXPECT_FALSE(InterfaceInfoOf<IQZTestPlain>().As<IQZTestVendorInfo>());

  UnregisterInterfaceInfo(vendor);  // its child moves up and keeps answering
  // With the vendor record gone, the special vendor's nearest registered ancestor is the IUnknown
  // root.
  EXPECT_EQ(special.Parent(), InterfaceInfoRoot());
  UnregisterInterfaceInfo(special);
}

TEST(InterfaceInfo, ClassNames) {
  static TQZInterfaceInfoRegistration vendor;
  RegisterInterfaceInfo<IQZTestVendor, IQZTestVendorInfo>(vendor);
  auto plain = InterfaceInfoOf<IQZTestPlain>();
  auto special = InterfaceInfoOf<IQZTestFreshVendor>();  // first asked after the registration
  auto* p = dynamic_cast<TQZInterfaceInfo*>(plain.get());
  auto* s = dynamic_cast<TQZInterfaceInfo*>(special.get());
  ASSERT_NE(p, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(p->ClassName(), "TQZInterfaceInfo");
  // A registered ancestor selects the universal info class, while a type without one gets the
  // basic class.
  EXPECT_EQ(s->ClassName(), "TQZUniversalInterfaceInfo");
  EXPECT_EQ(s->InterfaceType(), TypeInfoOf<IQZTestFreshVendor>());
  UnregisterInterfaceInfo(vendor);
}

// Finalising the modules and initialising them again restores every registry; run in a
// child process (the rest of the tests keep their registrations), whose exit also lets the
// leak checker look at what finalisation left behind.
TEST(ModuleLifecycle, FinalizeThenInitializeAgain) {
  // In this style the child runs the test binary afresh, so it does not inherit a half-copied
  // state of threads started by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto check = [](bool ok, int code) {
          // Leaves at once, without exit handlers or static destructors, so the code reported is
          // that of the failed check. Each check has its own code from 2 to 9, which tells the
          // failing step.
          if (!ok) std::_Exit(code);
        };
        check(InterfaceInfoRoot() && InterfaceInfoRoot()->InterfaceType() == TypeInfoOf<IUnknown>(),
              2);
        FinalizeModules();
        check(InterfaceInfoRoot() == nullptr, 3);
        check(FindVariableManager(ValueTypeInfoOf<int32_t>()) == nullptr, 4);
        bool raised = false;
        try {
          // With the registries empty there is no caption to return, so the call has to raise.
          GetEnumTypeCaption<TQZSortDirection>();
        } catch (const EQZException&) {
          raised = true;
        }
        check(raised, 5);
        InitializeModules();
        check(InterfaceInfoRoot() && InterfaceInfoRoot()->InterfaceType() == TypeInfoOf<IUnknown>(),
              6);
        check(FindVariableManager(ValueTypeInfoOf<Variant>()) != nullptr, 7);
        check(GetEnumTypeCaption<TQZSortDirection>() == "Sort Direction", 8);
        check(GetEnumValueCaption(sdDesc) != "sdDesc", 9);
        FinalizeModules();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qz
