// The factors of the biased sampling on the unique values of a column of the sampling and
// partition nodes: the extension the kinds' column settings give every list, its defaults and
// range errors, the factors following the list's values, the stored form, the data's binding,
// what the biased method reads, and the statistics answers of the nodes' column settings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "model/engines/random_config.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "nodes/mining/sampling_builder.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/transform/partition/partition_engine.h"
#include "nodes/transform/sampling/sampling_engine.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

class SamplingFactorsData : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNodesTransformModule(); }
  // An integer list of the values whose behaviours are the sampling node's column settings.
  static Ref<TQZEditableUniqueValues> NewList(const std::vector<int64_t>& values) {
    Ref<IQZTuneColumnDefsVendor> vendor = SamplingColumnDefsVendor();
    Ref<TQZEditableUniqueValues> l =
        Make<TQZEditableUniqueValues>(nullptr, nullptr, static_cast<IUnknown*>(vendor.get()));
    l->SetDataType(dtInteger, true);
    for (int64_t v : values) l->AddVariant(Variant(v));
    Vendors().push_back(vendor);  // the behaviours owner is held by the list uncounted
    return l;
  }
  static std::vector<Ref<IQZTuneColumnDefsVendor>>& Vendors() {
    static std::vector<Ref<IQZTuneColumnDefsVendor>> held;
    return held;
  }
  static std::vector<double> Stored(IQZUniqueValues* l) { return BiasFactorsOf(l); }
  static std::string SaveText(TQZUniqueValues& l) {
    Ref<IQZConfig> doc = Document();
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
    l.SaveConfig(root.get());
    return testing::WriteConfigXmlBytes(doc.get(), false);
  }
  static void LoadText(TQZUniqueValues& l, const std::string& text) {
    Ref<IQZConfig> doc = Document();
    testing::ReadConfigXmlBytes(doc.get(), text);
    l.LoadConfig(doc->get_Elements()->FindWriter("List").As<IQZConfigReaderElement>().get());
  }
  static Ref<IQZConfig> Document() {
    return CreateConfig(CreateScheme("List", TQZUniqueValues::ConfigSchemeType().get()).get());
  }
};

TEST_F(SamplingFactorsData, AFreshListAnswersOneForEveryValueAndStoresNothing) {
  Ref<TQZEditableUniqueValues> l = NewList({10, 20, 30, 40, 50});
  Ref<IQZSamplingUniqueValuesData> f = SamplingFactorsOf(l->UniqueValuesIntf());
  ASSERT_TRUE(f);
  EXPECT_EQ(InterfaceToObject(f->get_UniqueValues().get()), l.get());
  EXPECT_EQ(f->get_Count(), 5);
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(f->Factors(i), 1.0);
  EXPECT_EQ(f->get_FactorsArray()->get_Count(), 0);
  EXPECT_TRUE(Stored(l->UniqueValuesIntf()).empty());
  const std::string text = SaveText(*l);
  EXPECT_EQ(text.find("Factors"), std::string::npos) << text;
  // Out of range: below 0 always, at the count while nothing is stored.
  EXPECT_EQ(ErrorOf([&] { f->Factors(-1); }),
            "Index value -1 of \"Factors\" parameter is out of [0; 4] range");
  EXPECT_EQ(ErrorOf([&] { f->Factors(5); }),
            "Index value 5 of \"Factors\" parameter is out of [0; 4] range");
  EXPECT_EQ(ErrorOf([&] { f->SetFactor(5, 2.0); }),
            "Index value 5 of \"Factors\" parameter is out of [0; 4] range");
  EXPECT_TRUE(Stored(l->UniqueValuesIntf()).empty());  // a failed call stores nothing
  // A list without the kinds' behaviours carries no factors.
  EXPECT_FALSE(SamplingFactorsOf(Make<TQZEditableUniqueValues>()->UniqueValuesIntf()));
  EXPECT_FALSE(SamplingFactorsOf(nullptr));
}

TEST_F(SamplingFactorsData, FactorsFollowTheListsValues) {
  struct Case {
    const char* Name;
    std::function<void(TQZEditableUniqueValues&, TQZSamplingUniqueValuesDataExtension&)> Change;
    std::vector<double> Expected;
  };
  const Case cases[] = {
      {"factor 3 of 5 values", [](TQZEditableUniqueValues&, auto&) {}, {1, 1, 1, 2.5, 1}},
      {"a value inserted first",
       [](TQZEditableUniqueValues& l, auto&) { l.AddVariant(Variant(int64_t{5})); },
       {1, 1, 1, 1, 2.5, 1}},
      {"a value inserted last",
       [](TQZEditableUniqueValues& l, auto&) { l.AddVariant(Variant(int64_t{60})); },
       {1, 1, 1, 2.5, 1, 1}},
      {"a value removed",
       [](TQZEditableUniqueValues& l, auto&) { l.RemoveVariant(Variant(int64_t{20})); },
       {1, 1, 2.5, 1}},
      {"the value of the factor removed",
       [](TQZEditableUniqueValues& l, auto&) { l.Delete(3); },
       {1, 1, 1, 1}},
      {"an existing value added again",
       [](TQZEditableUniqueValues& l, auto&) { l.AddVariant(Variant(int64_t{30})); },
       {1, 1, 1, 2.5, 1}},
      // Two values added at once reported as one insert: every factor back to 1.0.
      {"counts that disagree",
       [](TQZEditableUniqueValues&, TQZSamplingUniqueValuesDataExtension& e) {
         e.ValuesChanged(0, uvcAdded, 7);
       },
       {}},
      {"a removal whose count disagrees",
       [](TQZEditableUniqueValues&, TQZSamplingUniqueValuesDataExtension& e) {
         e.ValuesChanged(1, uvcRemoved, 5);
       },
       {}},
      {"the whole list shrunk",
       [](TQZEditableUniqueValues&, TQZSamplingUniqueValuesDataExtension& e) {
         e.ValuesChanged(-1, uvcReset, 3);
       },
       {1, 1, 1}},
      {"the list cleared", [](TQZEditableUniqueValues& l, auto&) { l.Clear(); }, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<TQZEditableUniqueValues> l = NewList({10, 20, 30, 40, 50});
    std::vector<int64_t> told;
    l->SetOnChange([&](TQZUniqueValues*, int64_t index, int32_t) { told.push_back(index); });
    Ref<IQZSamplingUniqueValuesData> f = SamplingFactorsOf(l->UniqueValuesIntf());
    ASSERT_TRUE(f);
    f->SetFactor(3, 2.5);
    f->SetFactor(3, 2.5);  // equal: nothing changes, the list is told once
    EXPECT_EQ(told, (std::vector<int64_t>{3}));
    auto* e = dynamic_cast<TQZSamplingUniqueValuesDataExtension*>(
        InterfaceToObject(l->get_Extensions()->ExtensionAt(0).get()));
    ASSERT_NE(e, nullptr);
    k.Change(*l, *e);
    EXPECT_EQ(Stored(l->UniqueValuesIntf()), k.Expected);
    // Beyond the stored factors every value answers 1.0.
    for (int64_t i = 0; i < l->get_Count(); ++i) {
      const size_t at = static_cast<size_t>(i);
      EXPECT_EQ(f->Factors(i), at < k.Expected.size() ? k.Expected[at] : 1.0);
    }
  }
}

TEST_F(SamplingFactorsData, StoredWithTheListInTheDataElement) {
  Ref<TQZEditableUniqueValues> src = NewList({1, 2, 3});
  SamplingFactorsOf(src->UniqueValuesIntf())->SetFactor(1, 0.5);
  const std::string text = SaveText(*src);
  EXPECT_NE(text.find("<Data>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Factors Count=\"3\">"), std::string::npos) << text;

  Ref<TQZEditableUniqueValues> loaded = NewList({});
  LoadText(*loaded, text);
  EXPECT_EQ(loaded->get_Count(), 3);
  EXPECT_EQ(Stored(loaded->UniqueValuesIntf()), (std::vector<double>{1, 0.5, 1}));
  EXPECT_EQ(SaveText(*loaded), text);

  // A list saved without factors loads as fresh: every factor 1.0.
  Ref<TQZEditableUniqueValues> plain = NewList({1, 2, 3});
  Ref<TQZEditableUniqueValues> again = NewList({});
  LoadText(*again, SaveText(*plain));
  EXPECT_TRUE(Stored(again->UniqueValuesIntf()).empty());
  EXPECT_EQ(SamplingFactorsOf(again->UniqueValuesIntf())->Factors(2), 1.0);
}

TEST_F(SamplingFactorsData, TheDataIsBoundOnce) {
  Ref<TQZEditableUniqueValues> l = NewList({1});
  Ref<TQZSamplingUniqueValuesData> d = Make<TQZSamplingUniqueValuesData>();
  EXPECT_EQ(d->get_Count(), -1);  // no list
  EXPECT_FALSE(d->get_UniqueValues());
  EXPECT_EQ(ErrorOf([&] { d->Initialize(nullptr); }),
            "AParent parameter of TQZSamplingUniqueValuesData.Initialize method must be "
            "initialized");
  EXPECT_TRUE(d->Initialize(l->UniqueValuesIntf()));
  EXPECT_EQ(d->get_Count(), 1);
  EXPECT_EQ(ErrorOf([&] { d->Initialize(l->UniqueValuesIntf()); }),
            "Unique value data has already been initialized");
}

TEST_F(SamplingFactorsData, TheBiasedMethodTakesTheStoredFactors) {
  Ref<TQZEditableUniqueValues> l = NewList({7, 8});
  SamplingFactorsOf(l->UniqueValuesIntf())->SetFactor(0, 2.0);
  const std::vector<double> factors = BiasFactorsOf(l->UniqueValuesIntf());
  EXPECT_EQ(factors, (std::vector<double>{2, 1}));
  // Value 7 (group 0) of 3 rows is drawn twice as often, value 8 kept: 6 + 2 rows.
  const std::vector<int64_t> groups = {0, 1, 0, 0, 1}, sizes = {3, 2};
  TQZRowList all = {0, 1, 2, 3, 4}, rows;
  Ref<IQZRandom> random = Make<TQZInterfacedRandom>(uint64_t{7});
  QZ_SamplingBuilder::BuildBiasedSampling(stRelative, 100, 5, groups, sizes, all, rows, nullptr,
                                          factors, random.get());
  int64_t ofFirst = 0;
  for (int64_t r : rows) ofFirst += groups[static_cast<size_t>(r)] == 0;
  EXPECT_EQ(ofFirst, 6);
  EXPECT_EQ(rows.size(), 8u);
}

// The statistics answers of the column settings of both kinds, by method.
class SamplingColumnSettings : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  static Ref<IQZTuneColumnDefsVendor> ControllerOf(IUnknown* engine) {
    Ref<IQZTuneColumnDefsVendorCouplerPlug> plug;
    engine->QueryInterface(IQZTuneColumnDefsVendorCouplerPlug::IID, plug.put_void());
    if (!plug) return nullptr;
    Ref<IUnknown> out = plug->get_Output();
    return out ? out.As<IQZTuneColumnDefsVendor>() : nullptr;
  }
};

TEST_F(SamplingColumnSettings, BiasedMethodsAskForTheUniqueValuesWithTheirCounts) {
  const TQZStatIndicatorTypes unique = {sitUniqueValues, sitUniqueValuesCount};
  for (const bool partition : {false, true}) {
    for (const TQZSamplingMethod method : {smRandom, smStratified, smBiased}) {
      SCOPED_TRACE(::testing::Message() << (partition ? "partition " : "sampling ") << int{method});
      Ref<IUnknown> hold;
      if (partition) {
        Ref<TQZPartitionEngine> e = Make<TQZPartitionEngine>();
        e->Settings()->set_PartitionMethod(method);
        hold = Ref<IUnknown>(e->GetUnknownEntry());
      } else {
        Ref<TQZSamplingEngine> e = Make<TQZSamplingEngine>();
        e->Sampling()->set_SamplingMethod(method);
        hold = Ref<IUnknown>(e->GetUnknownEntry());
      }
      Ref<IQZTuneColumnDefsVendor> v = ControllerOf(hold.get());
      ASSERT_TRUE(v);
      const bool biased = method == smBiased;
      const TQZStatContainerOptions options =
          biased
              ? TQZStatContainerOptions{scoAutoCreate, scoAutoCompute, scoAssignable, scoStorable}
              : TQZStatContainerOptions{scoAutoCreate, scoStorable};
      EXPECT_EQ(v->get_StatContainerOptions(), options);
      EXPECT_EQ(v->GetStatComputedIndicators(utActive, 0),
                biased ? unique : TQZStatIndicatorTypes{});
      EXPECT_EQ(v->GetStatComputedIndicators(utUnspecified, 0), TQZStatIndicatorTypes{});
      TQZStatIndicatorTypes stored = kAllStatIndicators;
      v->AdjustStatStoredIndicators(utActive, stored);
      EXPECT_EQ(stored, unique);
      stored = kAllStatIndicators;
      v->AdjustStatStoredIndicators(utUnspecified, stored);
      EXPECT_EQ(stored, TQZStatIndicatorTypes{});
      EXPECT_EQ(v->GetUniqueValuesCapabilities(utActive),
                UniqueValuesCapabilityBit(uvcRespectBinaryCompare));
      EXPECT_EQ(v->get_TuneUniqueValuesExtensionVendor().get(),
                SamplingUniqueValuesDataExtensionVendor().get());
      EXPECT_EQ(v->get_ValidContextUsageTypes(),
                TQZContextUsageTypes::FromBits((uint64_t{1} << cutUnspecified) |
                                               (uint64_t{1} << cutUsed)));
      EXPECT_FALSE(v->get_UsageTypeConfigurable());
    }
  }
}

}  // namespace
}  // namespace qz
