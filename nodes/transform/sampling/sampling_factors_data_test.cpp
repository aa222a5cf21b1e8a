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
#include "data/table/testing/unique_values_text.h"
#include "model/engines/random_config.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/mining/sampling_builder.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/mining/statistics.h"
#include "nodes/transform/partition/partition_engine.h"
#include "nodes/transform/sampling/sampling_columns.h"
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
  static std::string SaveText(TQZUniqueValues& l) { return testing::UniqueValuesText(l); }
  static void LoadText(TQZUniqueValues& l, const std::string& text) {
    testing::LoadUniqueValuesText(l, text);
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

// A list built again from new data takes the factors of the list it replaces by value: a value
// that is gone loses its own, a new value starts from 1.0.
TEST_F(SamplingFactorsData, ARebuiltListKeepsTheFactorsOfItsValues) {
  struct Case {
    std::vector<int64_t> Values;
    std::vector<double> Expected;
  };
  const Case cases[] = {
      {{0, 1, 2}, {2, 1, 3}},
      {{-1, 0, 1, 2}, {1, 2, 1, 3}},
      {{0, 1, 2, 9}, {2, 1, 3, 1}},
      {{0, 2}, {2, 3}},
      {{1, 2}, {1, 3}},
      {{-1, 0, 5, 6}, {1, 2, 1, 1}},
      {{-5, -1, 1, 5}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Values));
    Ref<TQZEditableUniqueValues> old = NewList({0, 1, 2});
    SamplingFactorsOf(old->UniqueValuesIntf())->SetFactor(0, 2.0);
    SamplingFactorsOf(old->UniqueValuesIntf())->SetFactor(2, 3.0);
    Ref<TQZEditableUniqueValues> fresh = NewList(c.Values);
    fresh->SyncExtensions(old.get());
    EXPECT_EQ(Stored(fresh->UniqueValuesIntf()), c.Expected);
    // The old list keeps its own.
    EXPECT_EQ(Stored(old->UniqueValuesIntf()), (std::vector<double>{2, 1, 3}));
  }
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

// The factors a user set on the values of the biased column stay with their values when the
// input's data changes: the node's next run draws each remaining value's rows by its factor.
class BiasedSamplingAcrossData : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  // A sampling node over Integer "x" (the row number) and discrete Integer "g" (the values),
  // every row of each value drawn by its factor.
  Ref<IQZModelComponent> Node(const std::vector<int64_t>& values) {
    Ref<TQZSamplingEngineVendor> v = Make<TQZSamplingEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZSamplingEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    fTable = NewOwned<testing::TFixedInputTable>();
    fTable->AddDef(dtInteger, "x");
    fTable->AddDef(dtInteger, "g")->SetDataKind(dkDiscrete);
    for (size_t i = 0; i < values.size(); ++i)
      fTable->Rows.push_back({Variant(static_cast<int64_t>(i)), Variant(values[i])});
    fTable->UpdateConfigState(false);
    fTable->Open();
    LinkInput(c.get(), "DataSource", testing::AsSource(fTable.get()));
    OpenInput(c.get(), "DataSource");
    Engine(c.get())->RandomConfigurator()->set_RandSeed(42);
    TQZSampling* s = Engine(c.get())->Sampling();
    s->set_SamplingMethod(smBiased);
    s->set_SamplingType(stRelative);
    s->set_SamplingRecordCount(100);
    Engine(c.get())->get_ColumnDefs()->FindColumnDef("g")->set_UsageType(utActive);
    return c;
  }
  static TQZSamplingEngine* Engine(IQZModelComponent* c) { return EngineOf<TQZSamplingEngine>(c); }
  // The value of "g" of every output row.
  std::vector<int64_t> Run(IQZModelComponent* c) {
    OpenInput(c, "DataSource");
    Engine(c)->BroadcastPortState(2);
    Engine(c)->ExecuteEx(NewProcess().get());
    std::vector<int64_t> drawn;
    for (int64_t x : Engine(c)->Sampling()->Rows())
      drawn.push_back(fTable->Rows[static_cast<size_t>(x)][1].RawInt64());
    return drawn;
  }
  Ref<IQZStatInfoItem> Record(IQZModelComponent* c) {
    return OpenInput(c, "DataSource")->get_Statistics()->get_StatInfos()->ItemByName("g");
  }
  // The rows of the input replaced (closed and opened again: new data).
  void Reload(IQZModelComponent* c, const testing::TTestRows& rows) {
    OpenInput(c, "DataSource")->Close();
    fTable->Close();
    fTable->Rows = rows;
    fTable->Open();
  }
  static int64_t CountOf(const std::vector<int64_t>& drawn, int64_t value) {
    return std::count(drawn.begin(), drawn.end(), value);
  }

  Owned<testing::TFixedInputTable> fTable;
  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(BiasedSamplingAcrossData, TheFactorsFollowTheirValuesAcrossNewRows) {
  struct Case {
    const char* Name;
    std::vector<int64_t> Values;  // of "g", after the change
    std::vector<double> Factors;  // stored after the next run
    std::vector<int64_t> Counts;  // rows drawn of the values 0, 1, 2
  };
  const Case cases[] = {
      {"the same rows again", {0, 0, 0, 1, 1, 1, 1, 2, 2, 2}, {2, 1, 1}, {6, 4, 3}},
      {"a row of a new smaller value", {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, -1}, {1, 2, 1, 1}, {6, 4, 3}},
      {"a row of a new larger value", {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 5}, {2, 1, 1, 1}, {6, 4, 3}},
      {"the rows of value 1 gone", {0, 0, 0, 2, 2, 2}, {2, 1}, {6, 0, 3}},
      {"the rows of value 0 gone", {1, 1, 1, 1, 2, 2, 2}, {1, 1}, {0, 4, 3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<IQZModelComponent> c = Node({0, 0, 0, 1, 1, 1, 1, 2, 2, 2});
    Run(c.get());
    Ref<IQZStatInfoItem> g = Record(c.get());
    ASSERT_EQ(g->get_UniqueValues()->get_Count(), 3);
    SamplingFactorsOf(g->get_UniqueValues().get())->SetFactor(0, 2.0);  // value 0 doubled
    testing::TTestRows rows;
    for (size_t i = 0; i < k.Values.size(); ++i)
      rows.push_back({Variant(static_cast<int64_t>(i)), Variant(k.Values[i])});
    Reload(c.get(), rows);
    const std::vector<int64_t> drawn = Run(c.get());
    g = Record(c.get());
    EXPECT_EQ(BiasFactorsOf(g->get_UniqueValues().get()), k.Factors);
    EXPECT_EQ((std::vector<int64_t>{CountOf(drawn, 0), CountOf(drawn, 1), CountOf(drawn, 2)}),
              k.Counts);
    c = nullptr;
  }
}

// A table's own data change, as its readers announce it.
struct TDataChange : TQZDataSource {
  static void Fire(TQZDataSource* table) { (table->*(&TDataChange::DataChanged))(); }
};

// The statistics forget what they computed on a data change or another data kind of the
// column, but the unique values keep the factors: they are there before the next build and
// the build takes them over.
TEST_F(BiasedSamplingAcrossData, TheFactorsOutliveADataChangeAndAnotherKind) {
  struct Case {
    const char* Name;
    std::function<void(TQZTuneDataSource*, TQZStatInfo*)> Change;
  };
  const Case cases[] = {
      {"the input's data changed",
       [](TQZTuneDataSource* input, TQZStatInfo*) { TDataChange::Fire(input); }},
      {"the column continuous and discrete again",
       [](TQZTuneDataSource*, TQZStatInfo* r) {
         r->SetDataKind(dkContinuous);
         r->SetDataKind(dkDiscrete);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<IQZModelComponent> c = Node({0, 0, 0, 1, 1, 1, 1, 2, 2, 2});
    Run(c.get());
    Ref<IQZStatInfoItem> g = Record(c.get());
    SamplingFactorsOf(g->get_UniqueValues().get())->SetFactor(0, 2.0);
    auto* record = dynamic_cast<TQZStatInfo*>(InterfaceToObject(g.get()));
    ASSERT_NE(record, nullptr);
    k.Change(OpenInput(c.get(), "DataSource"), record);
    EXPECT_FALSE(record->Computed().Contains(sitUniqueValues));
    EXPECT_EQ(BiasFactorsOf(g->get_UniqueValues().get()), (std::vector<double>{2, 1, 1}));
    const std::vector<int64_t> drawn = Run(c.get());
    EXPECT_TRUE(Record(c.get())->get_Computed().Contains(sitUniqueValues));
    EXPECT_EQ(BiasFactorsOf(Record(c.get())->get_UniqueValues().get()),
              (std::vector<double>{2, 1, 1}));
    EXPECT_EQ((std::vector<int64_t>{CountOf(drawn, 0), CountOf(drawn, 1), CountOf(drawn, 2)}),
              (std::vector<int64_t>{6, 4, 3}));
    c = nullptr;
  }
}

}  // namespace
}  // namespace qz
