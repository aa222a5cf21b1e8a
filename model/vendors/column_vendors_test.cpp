// Column-definitions vendors: the constraints of the plain vendor, the tuned vendor's defaults
// and its verification, the statistics behaviours, the shared instances (also under
// concurrency), the mapping vendors, wrappers and controller vendors.
#include "model/vendors/column_vendors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/enum_registry.h"
#include "model/model_module.h"
#include "model/testing/column_fixtures.h"
#include "model/vendors/column_extensions.h"

namespace qz {
namespace {

using testing::AddTuneColumn;
using testing::ErrorOf;
using testing::TuneIntf;

// Runs f on several threads started together; their answers in thread order.
template <class F>
auto OnThreads(int count, F f) {
  // One slot per thread, sized before any thread starts, so each thread writes its own element
  // without a lock and nothing is reallocated. An f that returns bool would break this:
  // std::vector<bool> packs neighbouring answers into shared words, and the writes would race.
  std::vector<decltype(f())> answers(static_cast<size_t>(count));
  // The threads are created one after another, so without this gate the first could finish f
  // before the last exists, and the calls would hardly overlap. They spin here until go is stored.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing i; everything else, f
  // included, is captured by reference.
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      answers[static_cast<size_t>(i)] = f();
    });
  go.store(true);
  // Joining makes every answer visible to the caller and ends all use of the captured locals
  // before they go out of scope. Destroying a std::thread that is still joinable would terminate
  // the program.
  for (std::thread& t : threads) t.join();
  return answers;
}

struct ColumnVendorsTest : ::testing::Test {
  // Runs before each test, so the registration is repeated within one process. Members of a
  // derived fixture are constructed earlier than this call.
  void SetUp() override { RegisterModelModule(); }
};

TEST_F(ColumnVendorsTest, NamedSetsHoldTheirBits) {
  // The numbers are sums of member bits. 62 is 2+4+8+16+32, bits 1 to 5 without bit 0; 126 adds
  // bit 6. Inserting or reordering an enum member shifts the bits and shows up here.
  EXPECT_EQ(dtCommon.Bits(), 62u);
  EXPECT_EQ(dtValid.Bits(), 126u);
  EXPECT_EQ(dkAll.Bits(), 7u);
  EXPECT_EQ(dkValid.Bits(), 6u);
  // utAll is ten bits, 0 to 9. 985 leaves out bits 1, 2 and 5 (1023-2-4-32), 1018 leaves out bits
  // 0 and 2, and 987 is 985 with bit 1 added back.
  EXPECT_EQ(utAdjustable.Bits(), 985u);
  EXPECT_EQ(utAll.Bits(), 1023u);
  EXPECT_EQ(utRequired.Bits(), 1018u);
  EXPECT_EQ(utValid.Bits(), 987u);
  // 17 is 1+16, bits 0 and 4; the conversion below turns these two context types into two usage
  // types.
  EXPECT_EQ(cutCommon.Bits(), 17u);
  EXPECT_EQ(cutAll.Bits(), 65535u);
  EXPECT_EQ(sitCommon.Bits(), 1023u);
  // cutCommon stands for unspecified and active.
  EXPECT_EQ(ContextToUsageTypes(cutCommon), (TQZUsageTypes{utUnspecified, utActive}));
}

TEST_F(ColumnVendorsTest, PlainVendorConstraintsAddTheKinds) {
  Ref<TQZColumnDefsVendor> v = Make<TQZColumnDefsVendor>();
  EXPECT_EQ(v->get_ValidUsageTypes(), utAdjustable);
  const struct {
    TQZUsageType usage;
    TQZDataTypes types;
    TQZDataKinds kinds;
  } cases[] = {
      {utUnspecified, TQZDataTypes::FromBits(127), dkAll},
      {utGroup, dtCommon, dkValid},
      {utActive, dtCommon, dkValid},
      {utKey, dtCommon, dkValid},
  };
  // The unspecified row is the widest: 127 is dtValid (126) plus bit 0, and dkAll likewise has the
  // bit 0 that dkValid lacks. The other three rows share the narrower pair.
  for (const auto& c : cases) {
    // Declared inside the loop so that every case starts from empty sets; values left by the
    // previous case could otherwise hide an output that was never written.
    TQZDataTypes types;
    TQZDataKinds kinds;
    v->GetColumnConstraints(c.usage, types, kinds);
    EXPECT_EQ(types, c.types) << int(c.usage);
    EXPECT_EQ(kinds, c.kinds) << int(c.usage);
  }
  // Nothing to verify; no extensions, collected once.
  Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
  EXPECT_EQ(ErrorOf([&] { v->Verify(defs.get()); }), testing::kNoError);
  EXPECT_EQ(v->get_ExtensionVendors()->get_Count(), 0);
  // Both returned references live until the end of the comparison, so equal addresses mean one
  // object and not memory reused for a second list.
  EXPECT_EQ(v->get_ExtensionVendors().get(), v->get_ExtensionVendors().get());
}

TEST_F(ColumnVendorsTest, TunedVendorDefaults) {
  static_assert(std::is_abstract_v<TQZTuneColumnDefsVendor>,
                "a tuned vendor must state its context usage types and configurability");
  Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor(cutCommon, false);
  EXPECT_EQ(v->get_ValidContextUsageTypes(), cutCommon);
  EXPECT_FALSE(v->get_UsageTypeConfigurable());
  // These follow from the context types through ContextToUsageTypes. The verification tests below
  // lean on it: with cutCommon, utKey, utGroup and utPredicted are refused.
  EXPECT_EQ(v->get_ValidUsageTypes(), (TQZUsageTypes{utUnspecified, utActive}));

  // The tune extension vendor is the empty one, also the column's only extension vendor.
  Ref<IQZTuneColumnDefExtensionVendor> ext = v->get_ExtensionVendor();
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext.get(), NullTuneColumnDefExtensionVendor().get());
  EXPECT_TRUE(Supports(ext.get(), IQZNullTuneColumnDefExtensionVendor::IID));
  Ref<IQZExtensionVendors> vendors = v->get_ExtensionVendors();
  // ASSERT rather than EXPECT, because the next check reads element 0.
  ASSERT_EQ(vendors->get_Count(), 1);
  // The two pointers have different interface types, and one object can have a different address
  // for each interface. Both sides are brought to IQZExtensionVendor and then to IUnknown before
  // they are compared.
  EXPECT_EQ(static_cast<IUnknown*>(vendors->VendorAt(0).get()),
            static_cast<IUnknown*>(Ref<IQZExtensionVendor>(ext.get()).get()));

  // Statistics behaviours, also through the behaviour interfaces.
  EXPECT_EQ(v->get_StatContainerOptions(), TQZStatContainerOptions{});
  EXPECT_TRUE(v->get_NullAsValue());
  EXPECT_EQ(v->GetStatComputedIndicators(utActive, 1), sitCommon);
  // An in-out argument: starting from a non-empty set (bits 0 and 2) shows that the vendor leaves
  // it as it was.
  TQZStatIndicatorTypes stored = TQZStatIndicatorTypes::FromBits(5);
  v->AdjustStatStoredIndicators(utPredicted, stored);
  EXPECT_EQ(stored.Bits(), 5u);
  EXPECT_EQ(v->GetStatisticsBuilderBehavior(utKey, 0), sbbRebuild);
  EXPECT_EQ(v->GetUniqueValuesCapabilities(utActive), 0);
  // Filled with values opposite to the expected ones, so the checks prove that the call resets all
  // three fields: 7 becomes 0 and both flags become false.
  TQZDataStatConstraintParams params{7, true, true};
  v->GetStatisticsConstraints(utActive, 0, params);
  EXPECT_EQ(params.MinRowCount, 0);
  EXPECT_FALSE(params.NotNull);
  EXPECT_FALSE(params.NotSingular);
  // No column is given: statistics are still computed, yet the column does not count as required.
  EXPECT_TRUE(v->GetComputeStatistics(nullptr, 3));
  EXPECT_FALSE(v->GetColumnDefRequired(nullptr));

  Ref<IQZDataStatContainerBehaviors> behaviors =
      Ref<IUnknown>(v.get()).As<IQZDataStatContainerBehaviors>();
  ASSERT_TRUE(behaviors);
  EXPECT_TRUE(behaviors->get_NullAsValue());
  EXPECT_EQ(behaviors->GetStatComputedIndicators(utGroup, 0), sitCommon);

  // The unique-values vendors: none without a tuned unique-values vendor, one list for both
  // interfaces.
  EXPECT_EQ(v->get_TuneUniqueValuesExtensionVendor(), nullptr);
  // Without a vendor the list is empty but not null, so callers can ask for its count directly.
  Ref<IQZExtensionVendors> unique = v->get_UniqueValuesExtensionVendors();
  EXPECT_EQ(unique->get_Count(), 0);
  Ref<IQZUniqueValuesBehaviors> uvb = Ref<IUnknown>(v.get()).As<IQZUniqueValuesBehaviors>();
  ASSERT_TRUE(uvb);
  EXPECT_EQ(uvb->get_ExtensionVendors().get(), unique.get());
  EXPECT_NE(unique.get(), v->get_ExtensionVendors().get());
}

// A tuned vendor of a node kind with a tuned unique-values extension vendor.
class TUniqueVendor : public TQZCommonTuneColumnDefsVendor {
  QZ_CLASS(TUniqueVendor, TQZCommonTuneColumnDefsVendor)

 public:
  using TQZCommonTuneColumnDefsVendor::TQZCommonTuneColumnDefsVendor;
  // The base class puts the vendor returned here into the unique-values list, which then has one
  // entry instead of none.
  Ref<IQZExtensionVendor> get_TuneUniqueValuesExtensionVendor() override {
    return OutputColumnDefMappingExtensionVendor();  // any vendor stands in
  }
};

TEST_F(ColumnVendorsTest, UniqueValuesVendorsAreBuiltOnceUnderConcurrency) {
  // Made directly instead of through FindColumnDefsVendor, so the instance is new and its list has
  // not been built when the threads start.
  Ref<TUniqueVendor> v = Make<TUniqueVendor>(cutCommon, false);
  // Each thread drops its reference and returns a bare pointer. Reading lists[0] afterwards relies
  // on v keeping the list alive.
  std::vector<IQZExtensionVendors*> lists =
      OnThreads(8, [&] { return v->get_UniqueValuesExtensionVendors().get(); });
  for (IQZExtensionVendors* l : lists) EXPECT_EQ(l, lists[0]);
  ASSERT_EQ(lists[0]->get_Count(), 1);
  EXPECT_EQ(lists[0]->VendorAt(0).get(), OutputColumnDefMappingExtensionVendor().get());
}

struct TunedVerifyTest : ColumnVendorsTest {
  // Looks up the shared vendor for the key, runs Verify over defs and returns the error text, or
  // testing::kNoError when the list passes.
  std::string VerifyWith(TQZContextUsageTypes context, bool configurable) {
    Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor(context, configurable);
    return ErrorOf(
        [&] { v->Verify(static_cast<IQZColumnDefs*>(static_cast<TQZColumnDefs*>(defs.get()))); });
  }
  // Builds the expected message from the registered caption of the usage type. The column argument
  // is the display name where one has been set, otherwise the column's name.
  static std::string Refused(TQZUsageType usage, const std::string& column) {
    return "Usage type \"" + GetEnumValueCaption(usage) +
           "\" is not valid for the configurable column \"" + column + "\"";
  }
  // Each test gets its own empty list, since the fixture object is constructed anew for every
  // test.
  Owned<TQZTuneColumnDefs> defs = NewOwned<TQZTuneColumnDefs>();
};

TEST_F(TunedVerifyTest, TheDefaultVendorRefusesAKeyColumn) {
  AddTuneColumn(defs.get(), "Id", dtInteger, dkDiscrete, utKey);
  AddTuneColumn(defs.get(), "Value", dtFloat, dkContinuous, utActive);
  EXPECT_EQ(VerifyWith(cutCommon, false), Refused(utKey, "Id"));
  // The first failing column stops the check.
  defs->TuneColumnDefAt(1)->set_UsageType(utGroup);
  // Both columns are now invalid, utKey and utGroup, and only the one at index 0 is reported.
  EXPECT_EQ(VerifyWith(cutCommon, false), Refused(utKey, "Id"));
  defs->TuneColumnDefAt(0)->set_UsageType(utActive);
  EXPECT_EQ(VerifyWith(cutCommon, false), Refused(utGroup, "Value"));
  defs->TuneColumnDefAt(1)->set_UsageType(utUnspecified);
  EXPECT_EQ(VerifyWith(cutCommon, false), testing::kNoError);
  // The display name names the column.
  defs->TuneColumnDefAt(0)->set_DisplayName("The id");
  // utPredicted is outside the allowed pair, so the check fails again and the message can show the
  // new name.
  defs->TuneColumnDefAt(0)->set_UsageType(utPredicted);
  EXPECT_EQ(VerifyWith(cutCommon, false), Refused(utPredicted, "The id"));
}

TEST_F(TunedVerifyTest, ConfigurableUsageTypesCheckDataTypesAndKinds) {
  // Both usage types here are valid for cutCommon, so every failure comes from the data type or
  // the kind. The first two rows differ only in the flag: an active column of undefined kind is
  // refused when configurable and accepted when fixed. Unspecified accepts even dtNone with
  // dkUndefined.
  const struct {
    const char* label;
    TQZUsageType usage;
    TQZDataType type;
    TQZDataKind kind;
    bool configurable;
    bool fails;
  } cases[] = {
      {"active, undefined kind", utActive, dtFloat, dkUndefined, true, true},
      {"active, undefined kind, fixed", utActive, dtFloat, dkUndefined, false, false},
      {"active variant", utActive, dtVariant, dkDiscrete, true, true},
      {"active integer", utActive, dtInteger, dkContinuous, true, false},
      {"active none", utActive, dtNone, dkDiscrete, true, true},
      {"unspecified variant, undefined", utUnspecified, dtVariant, dkUndefined, true, false},
      {"unspecified none", utUnspecified, dtNone, dkUndefined, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Verification stops at the first failing column, so one left from an earlier case could
    // answer for the current one.
    defs->Clear();
    AddTuneColumn(defs.get(), "C", c.type, c.kind, c.usage);
    const std::string error = VerifyWith(cutCommon, c.configurable);
    // A failing data type or kind is reported with the usage-type message.
    EXPECT_EQ(error, c.fails ? Refused(c.usage, "C") : testing::kNoError);
  }
}

TEST_F(TunedVerifyTest, OnlyTunedListsAreVerified) {
  Owned<TQZColumnDefs> plain = NewOwned<TQZColumnDefs>();
  Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor(cutCommon, false);
  // Verify asks the given list for the tuned interface, and a plain list fails at that step before
  // any column is looked at.
  EXPECT_EQ(ErrorOf([&] { v->Verify(plain.get()); }),
            "Interface with {B198F9B2-3E77-4A26-A26F-6A8654F2FB49} identifier not supported by "
            "the object");
  // The tuned Verify itself takes the list directly; nil passes.
  EXPECT_EQ(ErrorOf([&] { v->VerifyTuneColumnDefs(nullptr); }), testing::kNoError);
  AddTuneColumn(defs.get(), "K", dtString, dkDiscrete, utKey);
  EXPECT_EQ(ErrorOf([&] { v->VerifyTuneColumnDefs(TuneIntf(defs.get())); }), Refused(utKey, "K"));
}

TEST_F(TunedVerifyTest, RequiredIsTheColumnsOwn) {
  Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor(cutCommon, false);
  IQZTuneColumnDef* used = AddTuneColumn(defs.get(), "A", dtInteger, dkDiscrete, utActive);
  // Apart from the name, the two columns differ only in usage type, so that is what decides the
  // answer.
  IQZTuneColumnDef* unused = AddTuneColumn(defs.get(), "B", dtInteger, dkDiscrete, utUseless);
  EXPECT_TRUE(v->GetColumnDefRequired(used));
  EXPECT_FALSE(v->GetColumnDefRequired(unused));
}

// Another class of common vendor, made from the same two values.
class TOtherCommonVendor : public TQZCommonTuneColumnDefsVendor {
  QZ_CLASS(TOtherCommonVendor, TQZCommonTuneColumnDefsVendor)

 public:
  using TQZCommonTuneColumnDefsVendor::TQZCommonTuneColumnDefsVendor;
};

TEST_F(ColumnVendorsTest, SharedVendorsAreOneInstancePerKey) {
  const TQZContextUsageTypes info{cutInfo};
  const TQZContextUsageTypes replace{cutUnspecified, cutInput, cutOutput, cutGroup};
  Ref<IQZCommonTuneColumnDefsVendor> a = FindColumnDefsVendor(info, false);
  // The reference a stays held throughout, so its address cannot be reused and each comparison
  // below really tells instances apart.
  EXPECT_EQ(a.get(), FindColumnDefsVendor(info, false).get());
  EXPECT_NE(a.get(), FindColumnDefsVendor(info, true).get());
  EXPECT_NE(a.get(), FindColumnDefsVendor(replace, false).get());
  // The vendor class is part of the key: the same context types and flag give a separate instance
  // for another class.
  Ref<IQZCommonTuneColumnDefsVendor> other = FindColumnDefsVendor<TOtherCommonVendor>(info, false);
  EXPECT_NE(a.get(), other.get());
  EXPECT_EQ(other.get(), (FindColumnDefsVendor<TOtherCommonVendor>(info, false).get()));
  EXPECT_NE(dynamic_cast<TOtherCommonVendor*>(other.get()), nullptr);
  // The four context types map to four usage types: input becomes utActive, output utPredicted,
  // group utGroup, and unspecified stays utUnspecified.
  EXPECT_EQ(FindColumnDefsVendor(replace, false)->get_ValidUsageTypes(),
            (TQZUsageTypes{utUnspecified, utActive, utPredicted, utGroup}));

  Ref<IQZOutputColumnDefsVendor> out = FindOutputColumnDefsVendor(utAdjustable, false);
  // Here the key is the set of usage types plus the flag; changing either one gives another
  // instance.
  EXPECT_EQ(out.get(), FindOutputColumnDefsVendor(utAdjustable, false).get());
  EXPECT_NE(out.get(), FindOutputColumnDefsVendor(utAdjustable, true).get());
  EXPECT_NE(out.get(), FindOutputColumnDefsVendor(utAll, false).get());
  EXPECT_FALSE(out->get_DefaultUsageTypeConfigurable());
  EXPECT_TRUE(FindOutputColumnDefsVendor(utAdjustable, true)->get_DefaultUsageTypeConfigurable());
  EXPECT_EQ(out->get_ValidUsageTypes(), utAdjustable);
}

TEST_F(ColumnVendorsTest, SharedVendorsAreMadeOnceUnderConcurrency) {
  // No other test in this file uses this key, nor the output key below, so the threads compete to
  // create the vendor instead of finding one already made.
  const TQZContextUsageTypes key{cutDimCol, cutWeight};
  std::vector<IQZCommonTuneColumnDefsVendor*> tuned =
      OnThreads(8, [&] { return FindColumnDefsVendor(key, true).get(); });
  for (auto* v : tuned) EXPECT_EQ(v, tuned[0]);
  const TQZUsageTypes usages{utKey, utItem};
  std::vector<IQZOutputColumnDefsVendor*> outputs =
      OnThreads(8, [&] { return FindOutputColumnDefsVendor(usages, true).get(); });
  for (auto* v : outputs) EXPECT_EQ(v, outputs[0]);
}

TEST_F(ColumnVendorsTest, OutputVendorGivesEveryColumnTheOutputMapping) {
  Ref<IQZOutputColumnDefsVendor> out = FindOutputColumnDefsVendor(utAdjustable, false);
  Ref<IQZExtensionVendors> vendors = out->get_ExtensionVendors();
  ASSERT_EQ(vendors->get_Count(), 1);
  EXPECT_EQ(vendors->VendorAt(0).get(), OutputColumnDefMappingExtensionVendor().get());
  EXPECT_TRUE(Supports(out.get(), IQZColumnDefsMappingVendor::IID));
  TQZDataTypes types;
  TQZDataKinds kinds;
  out->GetColumnConstraints(utValue, types, kinds);
  EXPECT_EQ(types, dtCommon);
  EXPECT_EQ(kinds, dkValid);
}

// A controller vendor of a node kind: another shared vendor, and the usage types of its engine.
class TTestEngine : public TQZInterfacedObject {
  QZ_CLASS(TTestEngine, TQZInterfacedObject)

 public:
  // The value the controller vendor below hands out as the adjusted usage type while this engine
  // exists.
  TQZUsageType Usage = utUnspecified;
};

class TInfoControllerVendor : public TQZTuneColumnDefsControllerVendor {
  QZ_CLASS(TInfoControllerVendor, TQZTuneColumnDefsControllerVendor)

 public:
  using TQZTuneColumnDefsControllerVendor::TQZTuneColumnDefsControllerVendor;

 protected:
  // Supplies the vendor to wrap when none was passed to the constructor.
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return Ref<IQZTuneColumnDefsVendor>(
        FindColumnDefsVendor(TQZContextUsageTypes{cutInfo}, false).get());
  }
  void DoAdjustUsageType(IQZTuneColumnDef* d, TQZUsageType& u) override {
    // The base adjustment runs first, so the engine's value has the last word.
    TQZTuneColumnDefsControllerVendor::DoAdjustUsageType(d, u);
    // Holds the engine while the bare object pointer is in use, so it cannot be destroyed by
    // another owner in between. When the engine is gone, object is null, the cast gives null and u
    // keeps the base result.
    Ref<IUnknown> engine;
    TQZObject* object = nullptr;
    GetEngine(engine, object);
    if (auto* e = dynamic_cast<TTestEngine*>(object)) u = e->Usage;
  }
};

TEST_F(ColumnVendorsTest, ControllerVendorsWrapTheVendorOfTheirKind) {
  Ref<TTestEngine> engine = Make<TTestEngine>();
  engine->Usage = utGroup;
  {
    // Without a vendor: the common vendor of cutCommon, not configurable.
    Ref<TQZTuneColumnDefsControllerVendor> plain =
        Make<TQZTuneColumnDefsControllerVendor>(engine.get(), nullptr);
    EXPECT_EQ(plain->WrappedTune().get(),
              Ref<IQZTuneColumnDefsVendor>(FindColumnDefsVendor(cutCommon, false).get()).get());
    EXPECT_EQ(plain->get_ValidUsageTypes(), (TQZUsageTypes{utUnspecified, utActive}));
  }
  // The kind's own vendor, taken once whichever thread asks first.
  Ref<TInfoControllerVendor> v = Make<TInfoControllerVendor>(engine.get(), nullptr);
  std::vector<IQZTuneColumnDefsVendor*> wrapped =
      OnThreads(8, [&] { return v->WrappedTune().get(); });
  for (auto* w : wrapped) EXPECT_EQ(w, wrapped[0]);
  EXPECT_EQ(v->get_ValidContextUsageTypes(), TQZContextUsageTypes{cutInfo});
  // cutInfo alone adds no usage type beyond utUnspecified.
  EXPECT_EQ(v->get_ValidUsageTypes(), TQZUsageTypes{utUnspecified});

  // An override consults the engine while it lives.
  TQZUsageType usage = utActive;
  // A null column is accepted. Starting from utActive makes it clear that utGroup came from the
  // engine.
  v->AdjustUsageType(nullptr, usage);
  EXPECT_EQ(usage, utGroup);
  Ref<IUnknown> alive;
  TQZObject* object = nullptr;
  v->GetEngine(alive, object);
  EXPECT_EQ(object, engine.get());
  // Both references held by the test must go before the engine can die. The controller vendor does
  // not keep it alive, so GetEngine then clears both outputs.
  alive = nullptr;
  engine = nullptr;
  v->GetEngine(alive, object);
  EXPECT_EQ(alive, nullptr);
  EXPECT_EQ(object, nullptr);
  // Set again because the earlier call left utGroup in it; with no engine the value must come back
  // unchanged.
  usage = utActive;
  v->AdjustUsageType(nullptr, usage);
  EXPECT_EQ(usage, utActive);

  // The statistics behaviours and the vendor information come from the wrapped vendor.
  EXPECT_TRUE(Supports(v->GetUnknownEntry(), IQZDataStatContainerBehaviors::IID));
  Ref<IQZUniqueValuesBehaviors> uvb =
      Ref<IUnknown>(v->GetUnknownEntry()).As<IQZUniqueValuesBehaviors>();
  ASSERT_TRUE(uvb);
  EXPECT_EQ(uvb->get_ExtensionVendors().get(),
            v->WrappedTune()->get_UniqueValuesExtensionVendors().get());
  Ref<IQZVendorInfo> info = Ref<IUnknown>(v->GetUnknownEntry()).As<IQZVendorInfo>();
  Ref<IQZVendorInfo> wrappedInfo = Ref<IUnknown>(v->WrappedTune().get()).As<IQZVendorInfo>();
  // The same pointer, not just equal contents: the request is passed on to the wrapped vendor.
  EXPECT_EQ(info.get(), wrappedInfo.get());
}

TEST_F(ColumnVendorsTest, WrappersForwardEveryAnswer) {
  // A key far from the usual cutCommon and false, so a wrapper that answered with defaults of its
  // own would be noticed.
  Ref<IQZCommonTuneColumnDefsVendor> inner = FindColumnDefsVendor(cutAll, true);
  Ref<TQZTuneColumnDefsVendorWrapper> w =
      Make<TQZTuneColumnDefsVendorWrapper>(Ref<IQZTuneColumnDefsVendor>(inner.get()));
  EXPECT_EQ(w->get_ValidUsageTypes(), inner->get_ValidUsageTypes());
  EXPECT_TRUE(w->get_UsageTypeConfigurable());
  EXPECT_EQ(w->get_ExtensionVendors().get(), inner->get_ExtensionVendors().get());
  EXPECT_EQ(w->get_ExtensionVendor().get(), inner->get_ExtensionVendor().get());
  EXPECT_EQ(w->GetStatComputedIndicators(utActive, 0), sitCommon);
  Owned<TQZTuneColumnDefs> defs = NewOwned<TQZTuneColumnDefs>();
  // utActive itself is allowed under cutAll; the variant type and undefined kind cause the
  // refusal, and only because the inner vendor is configurable. The error therefore shows that
  // Verify reaches it.
  AddTuneColumn(defs.get(), "V", dtVariant, dkUndefined, utActive);
  EXPECT_EQ(ErrorOf([&] {
              w->Verify(static_cast<IQZColumnDefs*>(static_cast<TQZColumnDefs*>(defs.get())));
            }),
            "Usage type \"" + GetEnumValueCaption(utActive) +
                "\" is not valid for the configurable column \"V\"");
  // A plain wrapper without a vendor refuses to answer.
  Ref<TQZColumnDefsVendorWrapper> empty = Make<TQZColumnDefsVendorWrapper>();
  // Only the refusal is checked, not its wording.
  EXPECT_NE(ErrorOf([&] { empty->get_ValidUsageTypes(); }), testing::kNoError);
}

}  // namespace
}  // namespace qz
