/*
 * Exercises the vendors that decide which usage types, data types and extensions a variable may
 * have, along with the shared instances, wrappers and controllers built on them. Most tests get a
 * vendor from a Find function, attach it to a tune set or call it directly, and compare answers or
 * the text of the raised error. Vendors from the Find functions are shared, so tests about first
 * use either make a fresh object or ask for a key that no other test here uses. Pointer equality
 * therefore matters as much as values: it shows that an instance or list was made once. The engine
 * and controller classes defined here supply the hooks that the controller tests observe.
 */
#include "model/vendors/variable_vendors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "core/base/interfaces.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/error_of.h"
#include "data/variables/tune_variables.h"
#include "model/vendors/variable_def_extensions.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// The seven lowest bits, 0 to 6. It is wider than dtCommon, whose 62 is bits 1 to 5, so the two
// can stand for "no restriction" and "ordinary types" in the constraint checks.
constexpr TQZDataTypes kAllDataTypes = TQZDataTypes::FromBits(0x7F);

// The reference is built from the raw pointer, so the result is a reference of its own to the same
// object under the base interface, and the pointer checks still hold.
Ref<IQZVariablesVendor> AsVariablesVendor(const Ref<IQZCommonTuneVariablesVendor>& v) {
  return Ref<IQZVariablesVendor>(v.get());
}

// Runs f on n threads released together; answers what each returned.
template <class F>
auto OnThreads(int n, F f) {
  // Sized before a thread starts, so each thread writes its own slot and the vector never
  // reallocates under them. The result type must be default constructible.
  std::vector<decltype(f())> results(static_cast<size_t>(n));
  // The barrier opens only when all n threads have arrived, which makes the calls of f overlap.
  // Without it the first thread could finish before the last one was created, and there would be
  // no race to test.
  std::barrier start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      // f is shared by reference and runs on all threads at once, so it must tolerate concurrent
      // calls. The index is captured by value because the loop variable changes while the threads
      // start.
      start.arrive_and_wait();
      results[static_cast<size_t>(i)] = f();
    });
  // The threads refer to the locals of this function, so they must all end before it returns. The
  // join also makes their writes to results visible here.
  for (std::thread& t : threads) t.join();
  return results;
}

// ---------------------------------------------------------------------------------------
// The rules of the vendors

TEST(VariablesVendors, ConstraintsAndUsageTypesFollowTheNamedSets) {
  // The raw bits pin the named sets: 985 is bits 0, 3, 4, 6, 7, 8 and 9, 62 is bits 1 to 5, and 17
  // is bits 0 and 4. Adding or reordering an enum value shows up here first.
  EXPECT_EQ(utAdjustable.Bits(), 985);
  EXPECT_EQ(dtCommon.Bits(), 62);
  EXPECT_EQ(cutCommon.Bits(), 17);
  Ref<IQZVariablesVendor> plain = DefaultVariablesVendor();
  Ref<IQZVariablesVendor> tune = AsVariablesVendor(FindTuneVariablesVendor(cutCommon, true));
  Ref<IQZVariablesVendor> output = FindOutputVariablesVendor(utAll, false);
  // Three kinds of vendor share one rule: utUnspecified accepts all seven data type bits and each
  // other usage type accepts dtCommon. The cast in the loop walks the enum from its first to its
  // last value, so a new value after utItem would go untested.
  for (IQZVariablesVendor* vendor : {plain.get(), tune.get(), output.get()}) {
    for (int u = utUnspecified; u <= static_cast<int>(utItem); ++u) {
      TQZDataTypes types;
      vendor->GetVariableConstraints(static_cast<TQZUsageType>(u), types);
      EXPECT_EQ(types, u == utUnspecified ? kAllDataTypes : dtCommon) << u;
    }
  }
  EXPECT_EQ(plain->get_ValidUsageTypes(), utAdjustable);
  // A tune vendor's usage types are its context usage types remapped; a mapping vendor's the
  // ones it was made with.
  EXPECT_EQ(tune->get_ValidUsageTypes(), (TQZUsageTypes{utUnspecified, utActive}));
  // No context usage type stands for utKey.
  EXPECT_EQ(AsVariablesVendor(FindTuneVariablesVendor(cutAll, false))->get_ValidUsageTypes(),
            TQZUsageTypes::FromBits(utAll.Bits() & ~(1u << utKey)));
  // The first argument comes back unchanged, so this vendor keeps utKey in utAll, where the tune
  // vendor above loses it.
  EXPECT_EQ(output->get_ValidUsageTypes(), utAll);
  EXPECT_EQ(FindOutputVariablesVendor(utAdjustable, true)->get_ValidUsageTypes(), utAdjustable);
}

TEST(VariablesVendors, TheTuneVendorDefaults) {
  // The plain tune vendor behind a controller without a vendor of its own.
  Ref<TQZTuneVariablesControllerVendor> controller =
      Make<TQZTuneVariablesControllerVendor>(nullptr);
  // The cast picks the tune interface of the controller, so the calls go through the same virtual
  // methods a caller of the interface would reach.
  IQZTuneVariablesVendor* tune = static_cast<IQZTuneVariablesVendor*>(controller.get());
  EXPECT_EQ(tune->get_ValidContextUsageTypes(), cutCommon);
  EXPECT_FALSE(tune->get_UsageTypeConfigurable());
  EXPECT_TRUE(SameInterfaceInstance(tune->get_ExtensionVendor().get(),
                                    NullTuneVariableExtensionVendor().get()));
  // With neither an engine nor a vendor given, the controller wraps the shared instance for
  // cutCommon and a fixed usage type, not a private copy.
  EXPECT_TRUE(SameInterfaceInstance(controller->WrappedTuneVendor().get(),
                                    FindTuneVariablesVendor(cutCommon, false).get()));
  // Hooks that change nothing.
  Owned<TQZTuneVariables> vars = NewOwned<TQZTuneVariables>();
  // The set is changed between Edit and Post, as it is wherever a test here adds variables to a
  // tune set.
  vars->Edit();
  auto* v = static_cast<TQZTuneVariable*>(vars->Items()->AddVariable());
  vars->Post();
  // utKey is outside what cutCommon offers, so an unchanged value shows that the default hook does
  // not correct an unsuitable usage type either. Refusing it is left to verification.
  TQZUsageType usage = utKey;
  tune->AdjustUsageType(static_cast<IQZTuneVariable*>(v), usage);
  EXPECT_EQ(usage, utKey);
}

// The extension vendors every variable of a vendor's lists gets.
TEST(VariablesVendors, ExtensionVendorListsAreBuiltOnceFromTheKind) {
  struct Case {
    const char* Label;
    Ref<IQZVariablesVendor> Vendor;
    // The expected identifiers in list order; an empty vector means the vendor adds no extension
    // vendors.
    std::vector<TGUID> Vendors;
  };
  const Case cases[] = {
      {"plain",
       Ref<IQZVariablesVendor>(static_cast<IQZVariablesVendor*>(Make<TQZVariablesVendor>().get())),
       {}},
      {"tune",
       AsVariablesVendor(FindTuneVariablesVendor(cutCommon, false)),
       {IQZNullTuneVariableExtensionVendor::IID}},
      {"output",
       FindOutputVariablesVendor(utAdjustable, false),
       {IQZOutputVariableMappingExtensionVendor::IID}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Ref<IQZExtensionVendors> list = c.Vendor->get_ExtensionVendors();
    // An assertion that ends the test, because the loop below indexes the expected identifiers by
    // the count of the actual list.
    ASSERT_EQ(list->get_Count(), static_cast<int32_t>(c.Vendors.size()));
    for (int32_t i = 0; i < list->get_Count(); ++i)
      EXPECT_EQ(list->VendorAt(i).As<IQZVendorInfo>()->get_Guid(), c.Vendors[i]);
    // A second request must give the same list object, not an equal one: the list is kept after
    // its first building.
    EXPECT_EQ(c.Vendor->get_ExtensionVendors().get(), list.get());
  }
}

// A vendor's extension vendor list asked for by many threads at once: one list.
TEST(VariablesVendors, AFirstListAskedConcurrentlyIsMadeOnce) {
  // A vendor's list is made for the first time only once, so each round needs a new vendor. Twenty
  // rounds give the race more chances to appear.
  for (int round = 0; round < 20; ++round) {
    // Made directly instead of through FindOutputVariablesVendor, whose shared instance might
    // already have its list from another test.
    Ref<IQZOutputVariablesVendor> vendor(static_cast<IQZOutputVariablesVendor*>(
        Make<TQZOutputVariablesVendor>(utAdjustable, false).get()));
    auto lists = OnThreads(8, [&] { return vendor->get_ExtensionVendors(); });
    for (const Ref<IQZExtensionVendors>& l : lists) EXPECT_EQ(l.get(), lists[0].get());
  }
}

// ---------------------------------------------------------------------------------------
// Verification of tuned variables

struct VerifyCase {
  // Also becomes the name of the test case through the lambda at the end of the instantiation, so
  // it must be unique and made of letters, digits or underscores.
  const char* Label;
  // Together with Configurable this is the key of the shared vendor that does the checking.
  TQZContextUsageTypes Context;
  bool Configurable;
  TQZUsageType Usage;
  TQZDataType Type;
  const char* Error;  // kNoError for none
};

class TuneVerifyTest : public ::testing::TestWithParam<VerifyCase> {};

// The tuned set is verified through the set's own Verify, which hands the vendor its list.
TEST_P(TuneVerifyTest, Verifies) {
  // Builds a set of two variables, attaches the vendor last and verifies the whole set. The first
  // variable keeps its defaults and has to pass, so an error can only come from the second one,
  // which carries the values of the case.
  const VerifyCase& c = GetParam();
  Owned<TQZTuneVariables> vars = NewOwned<TQZTuneVariables>();
  vars->Edit();
  auto* first = static_cast<TQZTuneVariable*>(vars->Items()->AddVariable());
  first->SetName("Plain");
  auto* v = static_cast<TQZTuneVariable*>(vars->Items()->AddVariable());
  v->SetName("Amount");
  // The expected messages quote this text, not "Amount": the display name is preferred when there
  // is one. Variables without one are reported by name, as with "A" in the next test.
  v->SetDisplayName("The amount");
  v->SetDataType(c.Type);
  v->SetUsageType(c.Usage);  // no vendor yet: nothing is refused
  vars->Post();
  Ref<IQZCommonTuneVariablesVendor> vendor = FindTuneVariablesVendor(c.Context, c.Configurable);
  // Attached only after the usage type is set, so that a bad value gets into the set and is left
  // for Verify to find.
  vars->TuneItems()->SetVariablesVendor(vendor.get());
  EXPECT_EQ(ErrorOf([&] { vars->Verify(nullptr, nullptr, false); }), c.Error);
}

// The full text is compared, so a change of wording in the vendor must be made here too. Both
// messages differ only in the caption of the usage type.
constexpr char kKeyRefused[] =
    "Usage type \"Key\" is not valid for the configurable variable \"The amount\"";
constexpr char kActiveRefused[] =
    "Usage type \"Active\" is not valid for the configurable variable \"The amount\"";

// The cases separate two checks. The usage type must be among the vendor's valid ones: utKey fails
// even with cutAll, since no context type maps to it. The data type is looked at only when the
// usage type is configurable: dtVariant with utActive passes with false and fails with true,
// because utActive takes dtCommon only, while utUnspecified takes dtVariant as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuneVerifyTest,
    ::testing::Values(
        // cutCommon offers unspecified and active only.
        VerifyCase{"KeyRefusedByTheDefault", cutCommon, false, utKey, dtInteger, kKeyRefused},
        VerifyCase{"ActivePasses", cutCommon, false, utActive, dtInteger, kNoError},
        // Without a configurable usage type the data type is not checked...
        VerifyCase{"VariantUncheckedWhenFixed", cutCommon, false, utActive, dtVariant, kNoError},
        // ...with it a data type the usage type refuses fails with the usage type's message.
        VerifyCase{"VariantRefusedWhenConfigurable", cutCommon, true, utActive, dtVariant,
                   kActiveRefused},
        VerifyCase{"UnspecifiedTakesEveryType", cutCommon, true, utUnspecified, dtVariant,
                   kNoError},
        VerifyCase{"GroupFromTheFullSet", cutAll, true, utGroup, dtString, kNoError},
        VerifyCase{"KeyNeverOffered", cutAll, false, utKey, dtString, kKeyRefused}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return info.param.Label; });

// Both variables hold the refused utKey, yet the message names "A" alone: the check goes in list
// order and raises at the first failure instead of collecting them.
TEST(VariablesVendors, TuneVerificationStopsAtTheFirstBadVariable) {
  Owned<TQZTuneVariables> vars = NewOwned<TQZTuneVariables>();
  vars->Edit();
  for (const char* name : {"A", "B"}) {
    auto* v = static_cast<TQZTuneVariable*>(vars->Items()->AddVariable());
    v->SetName(name);
    v->SetUsageType(utKey);
  }
  vars->Post();
  vars->TuneItems()->SetVariablesVendor(FindTuneVariablesVendor(cutCommon, false).get());
  EXPECT_EQ(ErrorOf([&] { vars->Verify(nullptr, nullptr, false); }),
            "Usage type \"Key\" is not valid for the configurable variable \"A\"");
  // The tuned check is the interface's own, and a wrapper passes it on.
  Ref<TQZTuneVariablesVendorWrapper> wrapper = Make<TQZTuneVariablesVendorWrapper>();
  // The wrapper was made without a vendor, so the refusal also shows that its fallback does not
  // accept utKey. The items are handed over directly here, without going through the Verify of the
  // set.
  IQZTuneVariablesVendor* tune = static_cast<IQZTuneVariablesVendor*>(wrapper.get());
  EXPECT_EQ(ErrorOf([&] {
              tune->VerifyTuneVariables(static_cast<IQZTuneVariableItems*>(vars->TuneItems()));
            }),
            "Usage type \"Key\" is not valid for the configurable variable \"A\"");
}

TEST(VariablesVendors, ATuneVendorRefusesAPlainList) {
  // The list stays empty on purpose: the error must come from asking the list for its tune
  // interface, before a variable is looked at.
  Owned<TQZVariables> plain = NewOwned<TQZVariables>();
  Ref<IQZCommonTuneVariablesVendor> tune = FindTuneVariablesVendor(cutCommon, false);
  // Verify accepts the general list interface, so the mismatch can only be found at run time, and
  // it is raised with the identifier of the interface that was asked for.
  EXPECT_EQ(ErrorOf([&] { tune->Verify(static_cast<IQZVariableItems*>(plain->Items())); }),
            "Interface with " + GuidToString(IQZTuneVariableItems::IID) +
                " identifier not supported by the object");
  // The plain vendor checks nothing.
  DefaultVariablesVendor()->Verify(static_cast<IQZVariableItems*>(plain->Items()));
}

TEST(VariablesVendors, ATunedVariableIsRequiredByItsOwnUsage) {
  Owned<TQZTuneVariables> vars = NewOwned<TQZTuneVariables>();
  vars->Edit();
  auto* v = static_cast<TQZTuneVariable*>(vars->Items()->AddVariable());
  vars->Post();
  // The widest shared tune vendor. It still does not offer utKey, but a variable with utKey counts
  // as required, so the answer depends on the variable's usage type and not on the valid set.
  Ref<IQZCommonTuneVariablesVendor> tune = FindTuneVariablesVendor(cutAll, true);
  for (int u = utUnspecified; u <= static_cast<int>(utItem); ++u) {
    // No vendor is attached to this set, so every usage type can be assigned, even those a tune
    // vendor would refuse.
    v->SetUsageType(static_cast<TQZUsageType>(u));
    EXPECT_EQ(tune->GetVariableRequired(static_cast<IQZTuneVariable*>(v)),
              u != utUnspecified && u != utUseless)
        << u;
  }
  // No variable at all is answered with false instead of an error.
  EXPECT_FALSE(tune->GetVariableRequired(nullptr));
}

// ---------------------------------------------------------------------------------------
// Shared instances

class TOwnTuneVendor : public TQZCommonTuneVariablesVendor {
  QZ_CLASS(TOwnTuneVendor, TQZCommonTuneVariablesVendor)

 public:
  using TQZCommonTuneVariablesVendor::TQZCommonTuneVariablesVendor;
  // Ignores the usage type, utUnspecified included. The test below looks for dtValid to be sure
  // that the vendor it found was built from this class.
  void GetVariableConstraints(TQZUsageType /*usage*/, TQZDataTypes& types) override {
    types = dtValid;
  }
};

TEST(VariablesVendors, SharedVendorsAreOnePerKey) {
  EXPECT_TRUE(
      SameInterfaceInstance(DefaultVariablesVendor().get(), DefaultVariablesVendor().get()));
  // The key is the context usage types, the configurable flag and the class. The checks change one
  // part at a time and expect another instance each time, then repeat the first key and expect the
  // same one.
  Ref<IQZCommonTuneVariablesVendor> a = FindTuneVariablesVendor(cutCommon, false);
  EXPECT_EQ(a.get(), FindTuneVariablesVendor(cutCommon, false).get());
  EXPECT_NE(a.get(), FindTuneVariablesVendor(cutCommon, true).get());
  EXPECT_NE(a.get(), FindTuneVariablesVendor(cutAll, false).get());
  // The class is part of the key.
  Ref<IQZCommonTuneVariablesVendor> own =
      FindTuneVariablesVendorOf<TOwnTuneVendor>(cutCommon, false);
  EXPECT_NE(own.get(), a.get());
  EXPECT_EQ(own.get(), (FindTuneVariablesVendorOf<TOwnTuneVendor>(cutCommon, false).get()));
  // Filled by the call through the interface, which shows that the instance found under the class
  // key really runs the override.
  TQZDataTypes types;
  own->GetVariableConstraints(utActive, types);
  EXPECT_EQ(types, dtValid);
  // Output vendors: the same usage types with another DefaultUsageTypeConfigurable are another
  // vendor.
  Ref<IQZOutputVariablesVendor> o = FindOutputVariablesVendor(utAdjustable, false);
  // Differs from the vendor above in the flag alone. If the flag were left out of the key,
  // whichever was asked for first would answer for both and one of the two flag checks would fail.
  Ref<IQZOutputVariablesVendor> oc = FindOutputVariablesVendor(utAdjustable, true);
  EXPECT_NE(o.get(), oc.get());
  EXPECT_FALSE(o->get_DefaultUsageTypeConfigurable());
  EXPECT_TRUE(oc->get_DefaultUsageTypeConfigurable());
  EXPECT_EQ(o.get(), FindOutputVariablesVendor(utAdjustable, false).get());
}

TEST(VariablesVendors, SharedVendorsAskedConcurrentlyAreMadeOnce) {
  // Keys nobody asked for yet, so that the threads race for the first instance.
  const TQZContextUsageTypes context{cutInfo, cutWeight};
  auto tunes = OnThreads(8, [&] { return FindTuneVariablesVendor(context, true); });
  for (const auto& t : tunes) EXPECT_EQ(t.get(), tunes[0].get());
  const TQZUsageTypes usages{utKey, utItem};
  // Output vendors are found by a function of their own, so their first creation is raced
  // separately.
  auto outputs = OnThreads(8, [&] { return FindOutputVariablesVendor(usages, true); });
  for (const auto& o : outputs) EXPECT_EQ(o.get(), outputs[0].get());
}

// ---------------------------------------------------------------------------------------
// The registered extension vendors

TEST(VariablesVendors, TheExtensionVendorsAreRegisteredOnceEach) {
  // Guid is the identifier of the extension vendor, Factory the specific factory interface it must
  // support besides the general variable extension factory.
  struct Case {
    TGUID Guid;
    Ref<IQZExtensionVendor> Vendor;
    TGUID Factory;
  };
  const Case cases[] = {
      {IQZNullTuneVariableExtensionVendor::IID, NullTuneVariableExtensionVendor(),
       IQZTuneVariableExtensionFactory::IID},
      {IQZOutputVariableMappingExtensionVendor::IID, OutputVariableMappingExtensionVendor(),
       IQZVariableMappingExtensionFactory::IID},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.Vendor);
    Ref<IQZExtensionVendor> registered;
    // Looked up by identifier, the registered object must be the very instance the accessor
    // function returns, or callers of the two ways would work with different vendors.
    ExtensionVendorsLocator()->GetObject(c.Guid, registered);
    EXPECT_TRUE(SameInterfaceInstance(registered.get(), c.Vendor.get()));
    EXPECT_TRUE(Supports(c.Vendor.get(), c.Factory));
    EXPECT_TRUE(Supports(c.Vendor.get(), IQZVariableExtensionFactory::IID));
    // The vendor's information answers the information interface of its family.
    Ref<IQZVendorInfo> info = c.Vendor.As<IQZVendorInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get_Guid(), c.Guid);
    EXPECT_TRUE(Supports(info.get(), IQZVariableInfoExtensionVendorInfo::IID));
  }
}

TEST(VariablesVendors, TheNullTuneExtensionIsOneSharedEmptyExtension) {
  Ref<IQZExtensionVendor> vendor = NullTuneVariableExtensionVendor();
  // Two requests to the factory must give one object. That is possible only because the extension
  // keeps nothing about the variable it belongs to.
  Ref<IQZExtension> a = vendor->GetExtensionFactory()->CreateExtension();
  Ref<IQZExtension> b = vendor->GetExtensionFactory()->CreateExtension();
  ASSERT_TRUE(a);
  EXPECT_TRUE(SameInterfaceInstance(a.get(), b.get()));
  Ref<IQZNullTuneVariableExtension> e = a.As<IQZNullTuneVariableExtension>();
  ASSERT_TRUE(e);
  // Its class vendor is the empty tune vendor.
  EXPECT_TRUE(SameInterfaceInstance(GetVendor(a.get()).get(), vendor.get()));
  EXPECT_EQ(GetVendorGuid(a.get()), IQZNullTuneVariableExtensionVendor::IID);
  // Every owner shares it: it takes none.
  Owned<TQZTuneVariables> vars = NewOwned<TQZTuneVariables>();
  // Set before the variables are added, so that they are created under this vendor and get its
  // extension.
  vars->TuneItems()->SetVariablesVendor(FindTuneVariablesVendor(cutCommon, false).get());
  vars->Edit();
  auto* x = static_cast<TQZTuneVariable*>(vars->Items()->AddVariable());
  auto* y = static_cast<TQZTuneVariable*>(vars->Items()->AddVariable());
  vars->Post();
  // Two variables of one set hold the same extension object, so anything written to it for one of
  // them would show up in the other.
  EXPECT_TRUE(SameInterfaceInstance(x->get_Extension().get(), e.get()));
  EXPECT_TRUE(SameInterfaceInstance(y->get_Extension().get(), e.get()));
  // Initialize is given a real variable and still answers null, and the owner asked for next is
  // null too: a shared object cannot point back to one of its owners.
  EXPECT_EQ(e->Initialize(static_cast<IQZTuneVariable*>(x)), nullptr);
  EXPECT_EQ(e->GetOwnerValue(), nullptr);
  EXPECT_EQ(e->GetTuneVariableValue(), nullptr);
  EXPECT_EQ(e->GetTuneState(), 0);
  // It holds no settings: the variable is not saved for it.
  vars->SetSyncThroughVariablesSilently(true);
  EXPECT_FALSE(x->StoreItem());
}

// ---------------------------------------------------------------------------------------
// Wrappers and controllers

// An engine that decides the usage type of its variables.
class TEngine : public TQZInterfacedObject {
  QZ_CLASS(TEngine, TQZInterfacedObject)

 public:
  // What the controller below answers with. The test passes in utUnspecified, so getting utActive
  // proves that the value came from here.
  TQZUsageType Usage = utActive;
};

// Differs from the plain controller in two hooks: it wraps the shared vendor for cutAll with a
// configurable usage type, and it lets the engine have the last word on the usage type.
class TController : public TQZTuneVariablesControllerVendor {
  QZ_CLASS(TController, TQZTuneVariablesControllerVendor)

 public:
  using TQZTuneVariablesControllerVendor::TQZTuneVariablesControllerVendor;
  // The inherited answer first, then the engine's while it lives.
  void AdjustUsageType(IQZVariable* variable, TQZUsageType& usage) override {
    // This call must come first, since the engine's value overwrites its result. It also raises if
    // there is no vendor to wrap.
    TQZTuneVariablesControllerVendor::AdjustUsageType(variable, usage);
    // Holds the engine while the raw object pointer is used, so it must stay in scope until the
    // usage type has been read.
    Ref<IUnknown> engine;
    TQZObject* object = nullptr;
    GetEngine(engine, object);
    // Once the engine is gone object stays null, the cast gives null and the inherited usage type
    // stands. An engine of another class is passed over in the same way.
    if (auto* e = dynamic_cast<TEngine*>(object)) usage = e->Usage;
  }
  // Counts the calls of GetVariablesVendor. Atomic because the concurrent test below may enter
  // that method from several threads.
  std::atomic<int> Asked{0};

 protected:
  // Another shared vendor for the node kind.
  Ref<IQZTuneVariablesVendor> GetVariablesVendor() override {
    ++Asked;
    return Ref<IQZTuneVariablesVendor>(FindTuneVariablesVendor(cutAll, true).get());
  }
};

TEST(VariablesVendors, AControllerAsksItsEngineWhileItLives) {
  Ref<TEngine> engine = Make<TEngine>();
  Ref<TController> controller = Make<TController>(engine.get());
  IQZTuneVariablesVendor* tune = static_cast<IQZTuneVariablesVendor*>(controller.get());
  // The kind's vendor is wrapped, asked for on first use.
  EXPECT_EQ(tune->get_ValidContextUsageTypes(), cutAll);
  EXPECT_TRUE(tune->get_UsageTypeConfigurable());
  // Two questions have been put by now but the vendor was asked for once: the controller keeps
  // what it wrapped.
  EXPECT_EQ(controller->Asked.load(), 1);
  TQZUsageType usage = utUnspecified;
  tune->AdjustUsageType(nullptr, usage);
  EXPECT_EQ(usage, utActive);
  // Receives a counted reference to the engine, while object is the plain pointer to the same
  // engine. It has to be cleared before the engine is let go, or this reference would keep the
  // engine alive and the checks after it would fail.
  Ref<IUnknown> held;
  TQZObject* object = nullptr;
  controller->GetEngine(held, object);
  EXPECT_EQ(object, engine.get());
  held = nullptr;
  // The controller never keeps its engine alive.
  engine = nullptr;
  controller->GetEngine(held, object);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(object, nullptr);
  // A value other than the engine's utActive, so that an unchanged result cannot be mistaken for
  // an answer from the engine.
  usage = utKey;
  tune->AdjustUsageType(nullptr, usage);
  EXPECT_EQ(usage, utKey);
  // A vendor given at construction is wrapped instead.
  Ref<TController> given = Make<TController>(
      nullptr, Ref<IQZTuneVariablesVendor>(FindTuneVariablesVendor(cutCommon, false).get()));
  EXPECT_EQ(static_cast<IQZTuneVariablesVendor*>(given.get())->get_ValidContextUsageTypes(),
            cutCommon);
  // The hook is not called when a vendor was passed in: the given vendor takes precedence and is
  // not merely a fallback.
  EXPECT_EQ(given->Asked.load(), 0);
}

TEST(VariablesVendors, AControllerUsedConcurrentlyWrapsOneVendor) {
  for (int round = 0; round < 20; ++round) {
    // A new controller in each round, because the race is over its first wrapping. The threads may
    // find it unwrapped together, but all of them must come away with one vendor.
    Ref<TController> controller = Make<TController>(nullptr);
    auto wrapped = OnThreads(8, [&] { return controller->WrappedTuneVendor(); });
    for (const auto& w : wrapped) EXPECT_EQ(w.get(), wrapped[0].get());
    EXPECT_TRUE(
        SameInterfaceInstance(wrapped[0].get(), FindTuneVariablesVendor(cutAll, true).get()));
  }
}

// A node kind that has no vendor to wrap: every question raises instead of reaching nil.
class TVendorlessController : public TQZTuneVariablesControllerVendor {
  QZ_CLASS(TVendorlessController, TQZTuneVariablesControllerVendor)

 public:
  using TQZTuneVariablesControllerVendor::TQZTuneVariablesControllerVendor;

 protected:
  // Null here means that there is nothing to wrap. The controller must turn that into an error at
  // the first question, since construction does not ask.
  Ref<IQZTuneVariablesVendor> GetVariablesVendor() override { return nullptr; }
};

TEST(VariablesVendors, AControllerWithoutAVendorRaises) {
  Ref<TVendorlessController> controller = Make<TVendorlessController>(nullptr);
  IQZTuneVariablesVendor* tune = static_cast<IQZTuneVariablesVendor*>(controller.get());
  // One message for all questions, whether they belong to the tune interface or to the general one
  // below it. A new forwarding method should get its line here.
  const std::string kMessage = "Vendor property must be initialized";
  TQZUsageType usage = utActive;
  TQZDataTypes types;
  EXPECT_EQ(ErrorOf([&] { tune->get_ValidContextUsageTypes(); }), kMessage);
  EXPECT_EQ(ErrorOf([&] { tune->AdjustUsageType(nullptr, usage); }), kMessage);
  // The null variable would be answered with false by a real tune vendor, so the error shows that
  // the missing vendor is noticed first.
  EXPECT_EQ(ErrorOf([&] { tune->GetVariableRequired(nullptr); }), kMessage);
  EXPECT_EQ(ErrorOf([&] { tune->get_ValidUsageTypes(); }), kMessage);
  EXPECT_EQ(ErrorOf([&] { tune->GetVariableConstraints(utActive, types); }), kMessage);
  EXPECT_EQ(ErrorOf([&] { tune->get_ExtensionVendors(); }), kMessage);
}

TEST(VariablesVendors, AWrapperPassesEveryAnswerOn) {
  Ref<IQZOutputVariablesVendor> wrapped = FindOutputVariablesVendor(utAll, false);
  Ref<TQZVariablesVendorWrapper> wrapper =
      Make<TQZVariablesVendorWrapper>(Ref<IQZVariablesVendor>(wrapped.get()));
  IQZVariablesVendor* w = static_cast<IQZVariablesVendor*>(wrapper.get());
  EXPECT_EQ(w->get_ValidUsageTypes(), utAll);
  // The same list object, not an equal one: the wrapper forwards the request and builds no list of
  // its own.
  EXPECT_EQ(w->get_ExtensionVendors().get(), wrapped->get_ExtensionVendors().get());
  // Without a vendor the default one answers.
  Ref<TQZVariablesVendorWrapper> plain = Make<TQZVariablesVendorWrapper>();
  // Reads utAdjustable, the set of the default vendor, where the wrapper above reads utAll from
  // the vendor it was given.
  EXPECT_EQ(static_cast<IQZVariablesVendor*>(plain.get())->get_ValidUsageTypes(), utAdjustable);
}

// ---------------------------------------------------------------------------------------
// Routines

TEST(VariablesVendors, TextReferencesAVariableByItsNameInPercentSigns) {
  // The five checks fix the rule: the name must stand whole between two percent signs, letter case
  // does not matter, and without a variable nothing is referenced. "%Rates%" fails although it
  // contains "Rate".
  Owned<TQZVariableInfos> infos = NewOwned<TQZVariableInfos>();
  auto* v = static_cast<TQZVariableInfo*>(infos->Add());
  v->SetName("Rate");
  IQZVariableInfo* intf = static_cast<IQZVariableInfo*>(v);
  EXPECT_TRUE(TextReferencesVariable("a %Rate% b", intf));
  EXPECT_TRUE(TextReferencesVariable("%RATE%", intf));
  EXPECT_FALSE(TextReferencesVariable("Rate", intf));
  EXPECT_FALSE(TextReferencesVariable("%Rates%", intf));
  EXPECT_FALSE(TextReferencesVariable("%Rate%", nullptr));
}

TEST(VariablesVendors, TheTuneExtensionLookupsRaiseForWhatIsMissing) {
  Owned<TQZTuneVariables> vars = NewOwned<TQZTuneVariables>();
  // Gives the variable added below the null tune extension, which the first lookup then finds.
  vars->TuneItems()->SetVariablesVendor(FindTuneVariablesVendor(cutCommon, false).get());
  vars->Edit();
  auto* v = static_cast<TQZTuneVariable*>(vars->Items()->AddVariable());
  vars->Post();
  Ref<IUnknown> e;
  GetTuneVariableExtension(static_cast<IQZTuneVariable*>(v), IQZNullTuneVariableExtension::IID, e);
  EXPECT_TRUE(e);
  // This lookup asks only the tune extension of the variable. The variable does have a mapping
  // extension, as the search further down shows, but the null extension does not support that
  // interface, so the request raises.
  EXPECT_EQ(ErrorOf([&] {
              GetTuneVariableExtension(static_cast<IQZTuneVariable*>(v),
                                       IQZVariableMappingExtension::IID, e);
            }),
            "Interface with " + GuidToString(IQZVariableMappingExtension::IID) +
                " identifier not supported by the object");
  // A variable that is not tuned fails the cast first.
  Owned<TQZVariables> plain = NewOwned<TQZVariables>();
  plain->Edit();
  TQZVariable* p = plain->Items()->AddVariable();
  plain->Post();
  // This variant accepts a variable of any kind, and the message tells which step failed: it names
  // the tuned variable interface, not the extension that was asked for.
  EXPECT_EQ(ErrorOf([&] {
              GetTuneVariableExtensionOf(static_cast<IQZEditableVariable*>(p),
                                         IQZNullTuneVariableExtension::IID, e);
            }),
            "Interface with " + GuidToString(IQZTuneVariable::IID) +
                " identifier not supported by the object");
  // The mapping extension every tuned variable carries is found by interface.
  EXPECT_TRUE(FindVariableInfoExtension(static_cast<IQZTuneVariable*>(v),
                                        IQZVariableMappingExtension::IID, e));
  // The Find form reports failure by its result, also for a missing variable, where the Get form
  // below raises.
  EXPECT_FALSE(FindVariableInfoExtension(nullptr, IQZVariableMappingExtension::IID, e));
  // The variable has the general mapping extension but not the output one, so a match needs the
  // exact interface. The message differs from the one for a failed cast because a whole search
  // came up empty.
  EXPECT_EQ(ErrorOf([&] {
              GetVariableInfoExtension(static_cast<IQZTuneVariable*>(v),
                                       IQZOutputVariableMappingExtension::IID, e);
            }),
            "No extension for " + GuidToString(IQZOutputVariableMappingExtension::IID) +
                " base identifier found");
}

TEST(VariablesVendors, IdentifiersAreTheSystemOnes) {
  // The texts are written the way GuidToString prints them, in braces with capital hexadecimal
  // digits, because they are compared as strings.
  const std::pair<TGUID, const char*> ids[] = {
      {IQZCommonTuneVariablesVendor::IID, "{BD3C824E-0C7D-4E05-8769-DC18BC326A9C}"},
      {IQZVariablesMappingVendor::IID, "{9379A67A-DCC5-4DBC-BB39-3838D0D5041C}"},
      {IQZNullTuneVariableExtensionVendor::IID, "{4A7B3001-0C78-4B93-8B40-A0A7C5D4AD86}"},
      {IQZNullTuneVariableExtension::IID, "{19E37855-6580-44A1-B91E-EBC274A9F320}"},
      {IQZTuneVariableExtensionVendor::IID, "{31330071-F493-4184-87EA-023F51A968CE}"},
      {IQZTuneVariableExtensionFactory::IID, "{4F479F3D-C5A8-4B45-951C-6CBBEB8E379B}"},
      {IQZOutputVariableMappingExtensionVendor::IID, "{75C4949C-8D3B-4C33-BA77-D5DD11100BCC}"},
      {IQZVariableInfoChainedExtension::IID, "{8EB2526F-50C7-4DE6-B26C-D7FD3600C8E4}"},
      {IQZVariableInfoChainedExtensionVendor::IID, "{73839118-90E7-4360-9596-E810754746C2}"},
      {IQZVariableInfoExtensionAccessReference::IID, "{CFAB72B0-58FB-479D-BC78-4D8F02F498E4}"},
      {IQZTuneVariableExtensionAccessReference::IID, "{97D095D7-20B3-4BB4-B754-BDAF0D2C9D2C}"},
  };
  for (const auto& [iid, text] : ids) EXPECT_EQ(GuidToString(iid), text);
  // The output vendor is a mapping vendor.
  EXPECT_TRUE(FindOutputVariablesVendor(utAll, false).As<IQZVariablesMappingVendor>());
}

}  // namespace
}  // namespace qz
