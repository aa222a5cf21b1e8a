// The factors as a member of the family of unique-values data: the edge cases of the factors,
// the items kept in step with the list's notifications, the read-only view of the factors, the
// vendor, extension and reference interfaces, and the factors following their values when a
// list takes them from a list whose common values are in another order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "data/table/stat_unique_values.h"
#include "data/table/testing/unique_values_text.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/transform/sampling/sampling_columns.h"
#include "nodes/transform/sampling/sampling_engine.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

class SamplingFactorsFamily : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNodesTransformModule(); }
  // The sampling node's column settings, which name the factors' vendor.
  static IUnknown* Behaviors() {
    static Ref<IQZTuneColumnDefsVendor> vendor = SamplingColumnDefsVendor();
    return static_cast<IUnknown*>(vendor.get());
  }
  static Ref<TQZEditableUniqueValues> NewList(const std::vector<int64_t>& values) {
    Ref<TQZEditableUniqueValues> l = Make<TQZEditableUniqueValues>(nullptr, nullptr, Behaviors());
    l->SetDataType(dtInteger, true);
    for (int64_t v : values) l->AddVariant(Variant(v));
    return l;
  }
  static TQZSamplingUniqueValuesDataExtension* ExtensionOf(TQZUniqueValues& l) {
    return dynamic_cast<TQZSamplingUniqueValuesDataExtension*>(
        InterfaceToObject(l.get_Extensions()->ExtensionAt(0).get()));
  }
  static TQZSamplingUniqueValuesData* DataOf(TQZUniqueValues& l) {
    TQZSamplingUniqueValuesDataExtension* e = ExtensionOf(l);
    return e ? dynamic_cast<TQZSamplingUniqueValuesData*>(e->Data()) : nullptr;
  }
  static std::string SaveText(TQZUniqueValues& l) { return testing::UniqueValuesText(l); }
  static void LoadText(TQZUniqueValues& l, const std::string& text) {
    testing::LoadUniqueValuesText(l, text);
  }
  static IUnknown* Identity(IUnknown* intf) {
    Ref<IUnknown> u = intf ? Ref<IUnknown>(intf).As<IUnknown>() : nullptr;
    return u.get();
  }
};

// The edge cases of the factors of a 5-value list: what is stored afterwards (nullopt: nothing,
// every factor 1.0) and the error, if any, of the last step.
TEST_F(SamplingFactorsFamily, EdgeCases) {
  using TSteps = std::function<void(TQZEditableUniqueValues&, IQZSamplingUniqueValuesData&)>;
  struct TCase {
    const char* Name;
    TSteps Steps;
    std::optional<std::vector<double>> Stored;
    std::string Error;
  };
  const std::string outOfRange = "parameter is out of [0; 4] range";
  const TCase cases[] = {
      {"a fresh list", [](auto&, auto&) {}, std::nullopt, ""},
      {"factor 3 set", [](auto&, auto& f) { f.SetFactor(3, 2.5); }, {{1, 1, 1, 2.5, 1}}, ""},
      {"an equal factor stores nothing",
       [](auto&, auto& f) { f.SetFactor(3, 1.0); },
       {{1, 1, 1, 1, 1}},
       ""},
      {"a value inserted at 0",
       [](auto& l, auto& f) {
         f.SetFactor(3, 2.5);
         l.AddVariant(Variant(int64_t{0}));
       },
       {{1, 1, 1, 1, 2.5, 1}},
       ""},
      {"a value removed",
       [](auto& l, auto& f) {
         f.SetFactor(3, 2.5);
         f.SetFactor(1, 0.5);
         l.RemoveVariant(Variant(int64_t{20}));
       },
       {{1, 1, 2.5, 1}},
       ""},
      {"two values added reported as one insert",
       [](auto& l, auto& f) {
         f.SetFactor(3, 2.5);
         ExtensionOf(l)->ValuesChanged(0, uvcAdded, 7);
       },
       std::nullopt, ""},
      {"Factors(Count) without stored factors", [](auto&, auto& f) { f.Factors(5); }, std::nullopt,
       "Index value 5 of \"Factors\" " + outOfRange},
      {"Factors(-1) without stored factors", [](auto&, auto& f) { f.Factors(-1); }, std::nullopt,
       "Index value -1 of \"Factors\" " + outOfRange},
      {"Factors(-1) with stored factors",
       [](auto&, auto& f) {
         f.SetFactor(0, 2.0);
         f.Factors(-1);
       },
       {{2, 1, 1, 1, 1}},
       "Index value -1 of \"Factors\" " + outOfRange},
      {"SetFactor(Count) leaves the storage",
       [](auto&, auto& f) {
         f.SetFactor(0, 2.0);
         f.SetFactor(5, 3.0);
       },
       {{2, 1, 1, 1, 1}},
       "Index value 5 of \"Factors\" " + outOfRange},
      {"SetFactor(-1) makes no storage", [](auto&, auto& f) { f.SetFactor(-1, 3.0); }, std::nullopt,
       "Index value -1 of \"Factors\" " + outOfRange},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<TQZEditableUniqueValues> l = NewList({10, 20, 30, 40, 50});
    Ref<IQZSamplingUniqueValuesData> f = SamplingFactorsOf(l->UniqueValuesIntf());
    ASSERT_TRUE(f);
    EXPECT_EQ(ErrorOf([&] { k.Steps(*l, *f); }), k.Error.empty() ? "(no error)" : k.Error);
    const std::vector<double> stored = DataOf(*l)->StoredFactors();
    EXPECT_EQ(stored, k.Stored.value_or(std::vector<double>{}));
    EXPECT_EQ(SaveText(*l).find("Factors") != std::string::npos, k.Stored.has_value());
    for (int64_t i = 0; i < l->get_Count(); ++i) {
      const size_t at = static_cast<size_t>(i);
      EXPECT_EQ(f->Factors(i), at < stored.size() ? stored[at] : 1.0);
    }
  }
}

// The list's notifications (index, kind, new count) on the stored factors (1, 2, 3, 4, 5).
TEST_F(SamplingFactorsFamily, TheItemsFollowTheNotifications) {
  struct TCase {
    int64_t Index;
    int32_t Kind;
    int64_t NewCount;
    std::vector<double> Stored;
  };
  const TCase cases[] = {
      {-1, uvcReset, 7, {1, 2, 3, 4, 5, 1, 1}},  // the whole list: grown, the new ones 1.0
      {-1, uvcReset, 2, {1, 2}},                 // shrunk
      {-1, uvcReset, 0, {}},                     // emptied
      {2, uvcAdded, 6, {1, 2, 1, 3, 4, 5}},      // inserted inside
      {5, uvcAdded, 6, {1, 2, 3, 4, 5, 1}},      // inserted last
      {2, uvcReset, 5, {1, 2, 3, 4, 5}},         // a value changed: nothing
      {2, uvcRemoved, 4, {1, 2, 4, 5}},          // removed
      {0, uvcAdded, 7, {}},                      // counts that disagree: all back to 1.0
      {0, uvcRemoved, 3, {}},
      {0, uvcAdded, 5, {}},
      {1, 9, 5, {1, 2, 3, 4, 5}},  // another kind: nothing
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.Index << " " << k.Kind << " " << k.NewCount);
    Ref<TQZEditableUniqueValues> l = NewList({10, 20, 30, 40, 50});
    Ref<IQZSamplingUniqueValuesData> f = SamplingFactorsOf(l->UniqueValuesIntf());
    for (int64_t i = 1; i < 5; ++i) f->SetFactor(i, static_cast<double>(i + 1));
    ExtensionOf(*l)->ValuesChanged(k.Index, k.Kind, k.NewCount);
    EXPECT_EQ(DataOf(*l)->StoredFactors(), k.Stored);
  }
  // Nothing stored: nothing happens.
  Ref<TQZEditableUniqueValues> l = NewList({10, 20});
  ExtensionOf(*l)->ValuesChanged(-1, uvcReset, 4);
  EXPECT_EQ(SaveText(*l).find("Factors"), std::string::npos);
}

// Factors emptied with their list save nothing, and a stored empty array loads as nothing
// stored.
TEST_F(SamplingFactorsFamily, AnEmptyStoredArrayLoadsAsNoFactors) {
  Ref<TQZEditableUniqueValues> l = NewList({1, 2, 3});
  SamplingFactorsOf(l->UniqueValuesIntf())->SetFactor(1, 2.0);
  ExtensionOf(*l)->ValuesChanged(-1, uvcReset, 0);
  std::string text = SaveText(*l);
  EXPECT_EQ(text.find("Factors"), std::string::npos) << text;
  const size_t data = text.find("<Data/>");
  ASSERT_NE(data, std::string::npos) << text;
  text.replace(data, 7, "<Data><Factors Count=\"0\"/></Data>");
  Ref<TQZEditableUniqueValues> loaded = NewList({});
  LoadText(*loaded, text);
  EXPECT_EQ(loaded->get_Count(), 3);
  EXPECT_TRUE(DataOf(*loaded)->StoredFactors().empty());
  EXPECT_EQ(SaveText(*loaded).find("Factors"), std::string::npos);
  EXPECT_EQ(SamplingFactorsOf(loaded->UniqueValuesIntf())->Factors(2), 1.0);
  // A factor set on the loaded list makes the storage anew.
  SamplingFactorsOf(loaded->UniqueValuesIntf())->SetFactor(2, 4.0);
  EXPECT_EQ(DataOf(*loaded)->StoredFactors(), (std::vector<double>{1, 1, 4}));
}

// The factors array is a view the data owns: what is set after it was taken is seen through it.
TEST_F(SamplingFactorsFamily, TheFactorsArrayIsAViewOfTheFactors) {
  Ref<TQZEditableUniqueValues> l = NewList({10, 20, 30});
  Ref<IQZSamplingUniqueValuesData> f = SamplingFactorsOf(l->UniqueValuesIntf());
  Ref<IArray<double>> view = f->get_FactorsArray();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->get_Count(), 0);  // nothing stored
  f->SetFactor(1, 2.5);
  EXPECT_EQ(view->get_Count(), 3);
  EXPECT_EQ(view->get_Items(0), 1.0);
  EXPECT_EQ(view->get_Items(1), 2.5);
  f->SetFactor(2, 0.25);
  EXPECT_EQ(view->get_Items(2), 0.25);
  l->AddVariant(Variant(int64_t{5}));  // the factors move with their values
  EXPECT_EQ(view->get_Count(), 4);
  EXPECT_EQ(view->get_Items(2), 2.5);
  EXPECT_EQ(f->get_FactorsArray().get(), view.get());  // one view
  EXPECT_EQ(ErrorOf([&] { view->get_Items(-1); }),
            "Index value -1 of \"Factors\" parameter is out of [0; 3] range");
}

// The vendor is its own factory; the extension answers its list and its data; the access
// references answer their targets while they live.
TEST_F(SamplingFactorsFamily, TheVendorExtensionAndReferences) {
  Ref<IQZExtensionVendor> vendor = SamplingUniqueValuesDataExtensionVendor();
  ASSERT_TRUE(vendor);
  Ref<IQZUniqueValuesDataExtensionVendor> dataVendor =
      vendor.As<IQZUniqueValuesDataExtensionVendor>();
  ASSERT_TRUE(dataVendor);
  IUnknown* self = Identity(vendor.get());
  EXPECT_EQ(Identity(vendor->get_ClassFactory().get()), self);
  EXPECT_EQ(Identity(dataVendor->GetUniqueValuesExtensionFactory().get()), self);
  EXPECT_EQ(Identity(dataVendor->GetUniqueValuesDataExtensionFactory().get()), self);
  Ref<IQZUniqueValuesExtension> made =
      dataVendor->GetUniqueValuesDataExtensionFactory()->CreateUniqueValuesExtension();
  ASSERT_TRUE(made.As<IQZSamplingUniqueValuesDataExtension>());
  EXPECT_FALSE(made.As<IQZUniqueValuesDataExtension>()->GetUniqueValuesData());  // not bound

  Ref<TQZEditableUniqueValues> l = NewList({1, 2});
  Ref<IQZExtensions> extensions = l->get_Extensions();
  Ref<IQZExtension> extension = extensions->ExtensionAt(0);
  Ref<IQZUniqueValuesDataExtension> e = extension.As<IQZUniqueValuesDataExtension>();
  ASSERT_TRUE(e);
  EXPECT_EQ(Identity(e->GetUniqueValuesValue().get()), Identity(l->UniqueValuesIntf()));
  Ref<IQZUniqueValuesData> data = e->GetUniqueValuesData();
  ASSERT_TRUE(data);
  EXPECT_EQ(Identity(data.get()), Identity(SamplingFactorsOf(l->UniqueValuesIntf()).get()));
  EXPECT_EQ(Identity(extension.As<IQZSamplingUniqueValuesDataExtension>()->get_Data().get()),
            Identity(data.get()));

  Ref<IQZUniqueValuesExtensionAccessReference> access =
      ExtensionAccessOf(extensions.get(), extension.get())
          .As<IQZUniqueValuesExtensionAccessReference>();
  ASSERT_TRUE(access);
  EXPECT_EQ(Identity(access->GetUniqueValuesExtensionTarget().get()), Identity(extension.get()));
  EXPECT_EQ(Identity(access->get_Target().get()), Identity(extension.get()));
  Ref<IQZUniqueValuesDataAccessReference> dataAccess =
      data.As<IQZReference>().As<IQZUniqueValuesDataAccessReference>();
  ASSERT_TRUE(dataAccess);
  EXPECT_EQ(Identity(dataAccess->GetUniqueValuesDataTarget().get()), Identity(data.get()));

  // The list gone: the data answers no list and a count of -1, the references no target.
  extension = nullptr;
  e = nullptr;
  extensions = nullptr;
  l = nullptr;
  EXPECT_FALSE(data->get_UniqueValues());
  EXPECT_EQ(data->get_Count(), -1);
  data = nullptr;
  EXPECT_FALSE(dataAccess->GetUniqueValuesDataTarget());
  EXPECT_FALSE(dataAccess->get_Target());
  EXPECT_FALSE(access->GetUniqueValuesExtensionTarget());
  EXPECT_FALSE(access->get_Target());
}

// A chained data extension owns its data as the plain one does: made when it is attached to
// its list, bound to it, told of the list's changes through its access reference.
class TChainedFactors : public TQZUniqueValuesDataChainedExtension {
  QZ_CLASS(TChainedFactors, TQZUniqueValuesDataChainedExtension)

 public:
  TQZUniqueValuesDataClass DataClass() const override {
    return UniqueValuesDataClassOf<TQZSamplingUniqueValuesData>();
  }
};

TEST_F(SamplingFactorsFamily, AChainedDataExtensionOwnsItsData) {
  Ref<TQZEditableUniqueValues> l = NewList({10, 20, 30});
  Ref<TChainedFactors> e = Make<TChainedFactors>();
  EXPECT_FALSE(e->GetChainedUniqueValuesData());
  Ref<IQZUniqueValuesAccessReference> owner = l->GetAccessReference();
  Ref<IQZExtensionAccessReference> access = e->Initialize(owner.get());
  Ref<IQZUniqueValuesChainedExtensionAccessReference> chained =
      access.As<IQZUniqueValuesChainedExtensionAccessReference>();
  ASSERT_TRUE(chained);
  EXPECT_EQ(Identity(chained->GetUniqueValuesChainedExtensionTarget().get()),
            Identity(static_cast<IQZUniqueValuesDataChainedExtension*>(e.get())));
  EXPECT_EQ(Identity(e->GetChainedUniqueValuesValue().get()), Identity(l->UniqueValuesIntf()));
  Ref<IQZSamplingUniqueValuesData> data =
      e->GetChainedUniqueValuesData().As<IQZSamplingUniqueValuesData>();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->get_Count(), 3);
  data->SetFactor(2, 2.0);
  dynamic_cast<TQZUniqueValuesFollower*>(chained.get())->ValuesChanged(0, uvcAdded, 4);
  EXPECT_EQ(dynamic_cast<TQZSamplingUniqueValuesData*>(e->Data())->StoredFactors(),
            (std::vector<double>{1, 1, 1, 2}));
}

// A list that takes the factors of a list whose values it shares in another order (a list in the
// user's order) keeps each value's own factor.
TEST_F(SamplingFactorsFamily, FactorsFollowTheirValuesIntoAnotherOrder) {
  struct TCase {
    std::vector<int64_t> Values;
    std::vector<double> Expected;
  };
  const TCase cases[] = {
      {{0, 1, 2}, {2, 1, 3}},
      {{0, 2}, {2, 3}},
      {{1, 2, 5}, {1, 3, 1}},
      {{-1, 0}, {1, 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Values));
    // The old list in the user's order 2, 1, 0: value 2 has the factor 3, value 0 the factor 2.
    Ref<TQZOrderedStatUniqueValues> old =
        Make<TQZOrderedStatUniqueValues>(nullptr, nullptr, Behaviors(), uint8_t{1});
    old->SetDataType(dtInteger, true);
    for (int64_t v : {0, 1, 2}) old->AddVariant(Variant(v));
    old->Move(0, 2);
    ASSERT_EQ(old->AsInteger(0), 2);
    SamplingFactorsOf(old->UniqueValuesIntf())->SetFactor(0, 3.0);
    SamplingFactorsOf(old->UniqueValuesIntf())->SetFactor(2, 2.0);
    Ref<TQZEditableUniqueValues> fresh = NewList(c.Values);
    fresh->SyncExtensions(old.get());
    EXPECT_EQ(BiasFactorsOf(fresh->UniqueValuesIntf()), c.Expected);
    EXPECT_EQ(BiasFactorsOf(old->UniqueValuesIntf()), (std::vector<double>{3, 1, 2}));
  }
}

// Values moved or sorted in the user's order take their factors with them.
TEST_F(SamplingFactorsFamily, AMovedValueTakesItsFactor) {
  struct TCase {
    const char* Name;
    std::function<void(TQZOrderedStatUniqueValues&)> Reorder;
    std::vector<int64_t> Values;
    std::vector<double> Expected;
  };
  const TCase cases[] = {
      {"moved", [](auto& l) { l.Move(0, 2); }, {2, 1, 0}, {1, 0.5, 3}},
      {"sorted descending", [](auto& l) { l.Sort(sdDesc); }, {2, 1, 0}, {1, 0.5, 3}},
      {"moved, then sorted back",
       [](auto& l) {
         l.Move(0, 1);
         l.Sort(sdAsc);
       },
       {0, 1, 2},
       {3, 0.5, 1}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<TQZOrderedStatUniqueValues> l =
        Make<TQZOrderedStatUniqueValues>(nullptr, nullptr, Behaviors(), uint8_t{1});
    l->SetDataType(dtInteger, true);
    for (int64_t v : {0, 1, 2}) l->AddVariant(Variant(v));
    Ref<IQZSamplingUniqueValuesData> f = SamplingFactorsOf(l->UniqueValuesIntf());
    f->SetFactor(0, 3.0);  // value 0
    f->SetFactor(1, 0.5);  // value 1
    k.Reorder(*l);
    std::vector<int64_t> values;
    for (int64_t i = 0; i < l->get_Count(); ++i) values.push_back(l->AsInteger(i));
    ASSERT_EQ(values, k.Values);
    EXPECT_EQ(BiasFactorsOf(l->UniqueValuesIntf()), k.Expected);
  }
}

// Every change of a list's user order takes the factors with their values: a list taking the
// values and the order of another, a list set back to its natural order, and the factors taken
// into a list whose null stands elsewhere than first.
TEST_F(SamplingFactorsFamily, TheFactorsFollowTheirValuesThroughEveryOrderChange) {
  // An ordered list of the values (null: nullopt) in the order added.
  auto ordered = [](const std::vector<std::optional<int64_t>>& values,
                    bool withReference = false) -> Ref<TQZOrderedStatUniqueValues> {
    Ref<TQZOrderedStatUniqueValues> l =
        withReference ? Ref<TQZOrderedStatUniqueValues>(Make<TQZRefOrderedStatUniqueValues>(
                            nullptr, nullptr, Behaviors(), uint8_t{1}))
                      : Make<TQZOrderedStatUniqueValues>(nullptr, nullptr, Behaviors(), uint8_t{1});
    l->SetDataType(dtInteger, true);
    for (const std::optional<int64_t>& v : values) l->AddVariant(v ? Variant(*v) : Variant::Null());
    return l;
  };
  // The values 0, 1, 2 in the user's order 2, 1, 0, value 2 with the factor 3.
  auto moved = [&](bool withReference = false) {
    Ref<TQZOrderedStatUniqueValues> l = ordered({0, 1, 2}, withReference);
    l->Move(0, 2);
    SamplingFactorsOf(l->UniqueValuesIntf())->SetFactor(0, 3.0);
    return l;
  };
  struct TCase {
    const char* Name;
    std::function<Ref<TQZOrderedStatUniqueValues>()> Run;
    std::vector<std::string> Values;
    std::vector<double> Expected;
  };
  const TCase cases[] = {
      {"assigned",
       [&] {
         Ref<TQZOrderedStatUniqueValues> l = ordered({});
         l->Assign(moved().get());
         return l;
       },
       {"2", "1", "0"},
       {3, 1, 1}},
      {"assigned over a moved list of other values",
       [&] {
         Ref<TQZOrderedStatUniqueValues> l = ordered({7, 8});
         l->Move(0, 1);
         l->Assign(moved().get());
         return l;
       },
       {"2", "1", "0"},
       {3, 1, 1}},
      {"assigned from",
       [&] {
         Ref<TQZOrderedStatUniqueValues> l = ordered({});
         l->AssignFrom(moved()->UniqueValuesIntf());
         return l;
       },
       {"2", "1", "0"},
       {3, 1, 1}},
      {"assigned, with a reference",
       [&] {
         Ref<TQZOrderedStatUniqueValues> l = ordered({}, true);
         l->Assign(moved(true).get());
         return l;
       },
       {"2", "1", "0"},
       {3, 1, 1}},
      {"assigned from, with a reference",
       [&] {
         Ref<TQZOrderedStatUniqueValues> l = ordered({}, true);
         l->AssignFrom(moved(true)->UniqueValuesIntf());
         return l;
       },
       {"2", "1", "0"},
       {3, 1, 1}},
      {"synchronised with a natural order",
       [&] {
         Ref<TQZOrderedStatUniqueValues> l = moved();
         l->ApplySync(ordered({0, 1, 2}).get());
         return l;
       },
       {"0", "1", "2"},
       {1, 1, 3}},
      {"reset",
       [&] {
         Ref<TQZOrderedStatUniqueValues> l = moved(true);
         l->Reset();
         return l;
       },
       {"0", "1", "2"},
       {1, 1, 3}},
      {"the stored setup updated after a value went",
       [&] {
         Ref<TQZOrderedStatUniqueValues> l = ordered({0, 1, 2});
         SamplingFactorsOf(l->UniqueValuesIntf())->SetFactor(2, 3.0);  // value 2
         l->UpdateStoredValues();
         auto* stored = dynamic_cast<TQZOrderedStatUniqueValues*>(l->StoredCopy());
         stored->Move(0, 2);
         l->Delete(0);
         l->UpdateStoredValues();
         return Ref<TQZOrderedStatUniqueValues>(stored);
       },
       {"2", "1"},
       {3, 1}},
      {"the null's factor taken where the null stands",
       [&] {
         Ref<TQZOrderedStatUniqueValues> from = ordered({std::nullopt, 0, 1});
         SamplingFactorsOf(from->UniqueValuesIntf())->SetFactor(0, 3.0);  // the null
         SamplingFactorsOf(from->UniqueValuesIntf())->SetFactor(2, 0.5);  // value 1
         Ref<TQZOrderedStatUniqueValues> l = ordered({std::nullopt, 0, 1});
         l->Move(0, 2);
         l->SyncExtensions(from.get());
         return l;
       },
       {"1", "0", "null"},
       {0.5, 1, 3}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<TQZOrderedStatUniqueValues> l = k.Run();
    std::vector<std::string> values;
    for (int64_t i = 0; i < l->get_Count(); ++i)
      values.push_back(l->IsNull(i) ? "null" : std::to_string(l->AsInteger(i)));
    ASSERT_EQ(values, k.Values);
    EXPECT_EQ(BiasFactorsOf(l->UniqueValuesIntf()), k.Expected);
  }
}

}  // namespace
}  // namespace qz
