// Tuned column definitions: the link to an input column (compatibility, lazy resolution by name,
// renamed and replaced inputs), usage types under the vendor and the tune extension, Required,
// the additions, the mapping extension, what is stored, and what is made on first use.
#include "model/ports/tune_column_defs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "core/values/enum_registry.h"
#include "model/model_module.h"
#include "model/testing/tune_fixtures.h"

namespace qz {
namespace {

using testing::Contexts;
using testing::ErrorOf;
using testing::InputColumn;
using testing::kNoError;
using testing::MakeInput;
using testing::MakeRecordingVendor;
using testing::TFixedInputTable;
using testing::TNames;
using testing::TRecordingColumnsVendor;
using testing::VendorIntf;

// Runs f on several threads started together; their answers in thread order.
template <class F>
auto OnThreads(int count, F f) {
  std::vector<decltype(f())> answers(static_cast<size_t>(count));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      answers[static_cast<size_t>(i)] = f();
    });
  go.store(true);
  for (std::thread& t : threads) t.join();
  return answers;
}

std::string Refused(TQZUsageType usage, const std::string& column) {
  return "Usage type \"" + GetEnumValueCaption(usage) +
         "\" is not valid for the configurable column \"" + column + "\"";
}

struct TuneColumnDefsTest : ::testing::Test {
  void SetUp() override { RegisterModelModule(); }

  TQZTuneColumnDefs* Defs() { return tuned->TuneColumnDefs(); }
  TQZTuneColumnDef* Add(const std::string& name, TQZDataType type, TQZDataKind kind = dkDiscrete) {
    auto* def = static_cast<TQZTuneColumnDef*>(Defs()->Add());
    def->SetName(name);
    def->SetDataType(type);
    if (type != dtNone && type != dtVariant) def->SetDataKind(kind);
    return def;
  }
  void Connect(TFixedInputTable* table) { tuned->SetInputDataSource(table); }

  Owned<TFixedInputTable> input =
      MakeInput({{"Id", dtInteger}, {"Amount", dtFloat}, {"Name", dtString}});
  Owned<TQZTuneDataSource> tuned = NewOwned<TQZTuneDataSource>();
};

// ---------------------------------------------------------------------------------------
// The link

TEST_F(TuneColumnDefsTest, OnlyCompatibleColumnsAreLinked) {
  Owned<TFixedInputTable> typed = MakeInput({{"B", dtBoolean},
                                             {"T", dtDateTime},
                                             {"F", dtFloat},
                                             {"I", dtInteger},
                                             {"S", dtString},
                                             {"V", dtVariant},
                                             {"N", dtNone}});
  const struct {
    TQZDataType def;
    const char* column;
    bool links;
  } cases[] = {
      {dtFloat, "I", true},     // a Float definition over an Integer column
      {dtInteger, "F", false},  // but not the other way round
      {dtInteger, "I", true},  {dtString, "S", true},   {dtString, "I", false},
      {dtVariant, "S", true},  {dtVariant, "N", false}, {dtBoolean, "V", true},
      {dtNone, "V", false},    {dtNone, "N", true},     {dtDateTime, "F", false},
  };
  Connect(typed.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(GetEnumValueCaption(c.def)) + " over " + c.column);
    Defs()->Clear();
    TQZTuneColumnDef* def = Add("X", c.def, dkDiscrete);
    Ref<IQZColumnInfo> column = InputColumn(typed.get(), c.column);
    const std::string error = ErrorOf([&] { def->SetInputColumnInfo(column.get(), 0); });
    if (c.links) {
      EXPECT_EQ(error, kNoError);
      EXPECT_TRUE(SameInstance(def->get_InputColumnInfo().get(), column.get()));
      EXPECT_EQ(def->get_InputColumnInfoName(), c.column);
    } else {
      EXPECT_EQ(error, std::string("X column type is not compatible with ") + c.column +
                           " source column type");
      // The refused column changes nothing.
      EXPECT_EQ(def->get_InputColumnInfo(), nullptr);
      EXPECT_EQ(def->get_InputColumnInfoName(), "");
    }
  }
}

TEST_F(TuneColumnDefsTest, ALinkFollowsItsColumnAndIsFoundAgainByName) {
  Connect(input.get());
  TQZTuneColumnDef* def = Add("Value", dtFloat, dkContinuous);
  def->SetInputColumnInfo(InputColumn(input.get(), "Amount").get(), 0);

  // A renamed input column: the live link reports, and saves, the new name.
  static_cast<TQZColumnDef*>(input->ColumnDefs()->ColumnDefAtIndex(1))->SetName("Total");
  EXPECT_EQ(def->get_InputColumnInfoName(), "Total");
  EXPECT_EQ(def->SavedInputColumnInfoName(), "Total");

  // Another input: the link goes, the name stays and resolves in the new input.
  Owned<TFixedInputTable> other = MakeInput({{"Total", dtInteger}, {"Rest", dtString}});
  Connect(other.get());
  EXPECT_EQ(def->get_InputColumnInfoName(), "Total");
  EXPECT_TRUE(
      SameInstance(def->get_InputColumnInfo().get(), InputColumn(other.get(), "Total").get()));
  // An input column that became incompatible is no input column; the name stays recorded.
  static_cast<TQZColumnDef*>(other->ColumnDefs()->ColumnDefAtIndex(0))->SetDataType(dtString);
  EXPECT_EQ(def->get_InputColumnInfo(), nullptr);
  EXPECT_EQ(def->get_InputColumnInfoName(), "Total");

  // Without an input nothing resolves, and nothing raises.
  Connect(nullptr);
  EXPECT_EQ(def->get_InputColumnInfo(), nullptr);
  // Names resolve without regard to letter case, as the input's columns find them.
  Connect(input.get());
  def->StoreInputColumnInfoName("total");
  EXPECT_TRUE(
      SameInstance(def->get_InputColumnInfo().get(), InputColumn(input.get(), "Total").get()));
  EXPECT_EQ(def->get_InputColumnInfoName(), "Total");
}

TEST_F(TuneColumnDefsTest, LinkingReportsAChangeOnlyWhenTheLinkChanges) {
  Connect(input.get());
  TQZTuneColumnDef* def = Add("Id", dtInteger);
  int changes = 0;
  Defs()->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++changes; };
  Ref<IQZColumnInfo> id = InputColumn(input.get(), "Id");
  def->SetInputColumnInfo(id.get(), 0);
  EXPECT_EQ(changes, 1);
  def->SetInputColumnInfo(id.get(), 0);
  EXPECT_EQ(changes, 1);
  // A cancel of the extensions leaves the link as it was.
  def->SetInputColumnInfo(nullptr, ecqmCancel);
  EXPECT_EQ(def->get_InputColumnInfoName(), "Id");
  EXPECT_EQ(changes, 1);
  def->SetInputColumnInfo(nullptr, 0);
  EXPECT_EQ(def->get_InputColumnInfoName(), "");
  EXPECT_EQ(changes, 2);
  // A stored name without a link: linking nothing clears it.
  def->StoreInputColumnInfoName("Gone");
  def->SetInputColumnInfo(nullptr, 0);
  EXPECT_EQ(def->get_InputColumnInfoName(), "");
  EXPECT_EQ(changes, 3);
}

// ---------------------------------------------------------------------------------------
// Usage types

TEST_F(TuneColumnDefsTest, AdjustUsageTypeKeepsWhatTheVendorAllows) {
  const struct {
    const char* label;
    TQZContextUsageTypes contexts;
    bool configurable;
    TQZDataType type;
    TQZDataKind kind;
    TQZUsageType requested;
    TQZUsageType expected;
  } cases[] = {
      {"not configurable: unspecified when valid", cutCommon, false, dtFloat, dkContinuous,
       utActive, utUnspecified},
      {"configurable and allowed", cutCommon, true, dtFloat, dkContinuous, utActive, utActive},
      {"configurable, type not allowed", cutCommon, true, dtVariant, dkUndefined, utActive,
       utUnspecified},
      // Input and Output stand for Active and Predicted: the lowest valid one.
      {"active and predicted, key requested", Contexts({cutInput, cutOutput}), true, dtInteger,
       dkDiscrete, utKey, utActive},
      {"active and predicted, not configurable", Contexts({cutInput, cutOutput}), false, dtInteger,
       dkDiscrete, utPredicted, utActive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Defs()->SetVendor(nullptr);
    Defs()->Clear();
    TQZTuneColumnDef* def = Add("C", c.type, c.kind);
    // Without a vendor the request is taken.
    EXPECT_EQ(def->AdjustUsageType(c.requested), c.requested);
    Defs()->SetVendor(FindColumnDefsVendor(c.contexts, c.configurable).get());
    EXPECT_EQ(def->AdjustUsageType(c.requested), c.expected);
  }
}

TEST_F(TuneColumnDefsTest, SetUsageTypeRefusesWhatTheVendorDoesNot) {
  TQZTuneColumnDef* def = Add("Id", dtInteger);
  // Without a vendor any usage type goes.
  def->SetUsageType(utKey);
  EXPECT_EQ(def->UsageType(), utKey);
  def->SetUsageType(utUnspecified);
  Defs()->SetVendor(FindColumnDefsVendor(cutCommon, true).get());
  EXPECT_EQ(ErrorOf([&] { def->SetUsageType(utKey); }), Refused(utKey, "Id"));
  EXPECT_EQ(def->UsageType(), utUnspecified);
  def->SetUsageType(utActive);
  EXPECT_EQ(def->UsageType(), utActive);
  // The constraints of the usage type must hold the type and kind; the display name names it.
  Ref<IQZTuneColumnDef> shown = Defs()->AddTuneColumnDef();
  shown->set_Name("V");
  shown->set_DisplayName("The value");
  shown->set_DataType(dtVariant);
  EXPECT_EQ(ErrorOf([&] { shown->set_UsageType(utActive); }), Refused(utActive, "The value"));
  // Setting the value it has checks nothing.
  def->SetDataType(dtVariant);
  EXPECT_EQ(ErrorOf([&] { def->SetUsageType(utActive); }), kNoError);
}

TEST_F(TuneColumnDefsTest, TheUsageTypeReadPassesTheVendorThenTheTuneExtension) {
  Ref<TRecordingColumnsVendor> vendor = MakeRecordingVendor(cutAll, true, true);
  vendor->AdjustFrom = utGroup;
  vendor->AdjustTo = utValue;
  tuned->SetColumnDefsVendor(VendorIntf(vendor.get()));
  TQZTuneColumnDef* def = Add("A", dtInteger);
  def->SetUsageType(utGroup);
  EXPECT_EQ(def->get_UsageType(), utValue);
  EXPECT_EQ(def->GetStoredUsageType(), utValue);  // also what is saved
  auto* extension =
      dynamic_cast<testing::TTestTuneExtension*>(InterfaceToObject(def->get_Extension().get()));
  ASSERT_NE(extension, nullptr);
  extension->ReplacedUsage = utValue;
  extension->ReplacingUsage = utItem;
  EXPECT_EQ(def->get_UsageType(), utItem);
  EXPECT_EQ(def->UsageType(), utGroup);  // the stored value stays

  // Outside a tuned source the vendor adjusts nothing (the extension still does).
  Owned<TQZTuneColumnDefs> bare = NewOwned<TQZTuneColumnDefs>();
  bare->SetVendor(VendorIntf(vendor.get()));
  auto* loose = static_cast<TQZTuneColumnDef*>(bare->Add());
  loose->SetDataType(dtInteger);
  loose->SetUsageType(utGroup);
  EXPECT_EQ(loose->get_UsageType(), utGroup);
}

TEST_F(TuneColumnDefsTest, RequiredIsEveryUsageButUnspecifiedAndUseless) {
  TQZTuneColumnDef* def = Add("A", dtInteger);
  for (int u = utUnspecified; u <= utItem; ++u) {
    const auto usage = static_cast<TQZUsageType>(u);
    def->SetUsageType(usage);
    EXPECT_EQ(def->get_Required(), usage != utUnspecified && usage != utUseless) << u;
  }
}

// ---------------------------------------------------------------------------------------
// Additions

TEST_F(TuneColumnDefsTest, AddInitedTakesTheColumnLinksAndPrepares) {
  Ref<TRecordingColumnsVendor> vendor = MakeRecordingVendor(cutAll, true, true);
  tuned->SetColumnDefsVendor(VendorIntf(vendor.get()));
  Connect(input.get());
  EXPECT_EQ(ErrorOf([&] { Defs()->AddInited(nullptr); }),
            "AInputColumnInfo parameter of TQZTuneColumnDefs.AddInited method must be "
            "initialized");
  EXPECT_EQ(Defs()->GetCount(), 0);

  auto* amount = static_cast<TQZColumnDef*>(input->ColumnDefs()->ColumnDefAtIndex(1));
  amount->SetDataKind(dkContinuous);
  amount->SetDefaultUsageType(utActive);
  amount->SetDisplayName("The amount");
  Ref<IQZTuneColumnDef> def = Defs()->AddInited(InputColumn(input.get(), "Amount").get());
  EXPECT_EQ(def->get_Name(), "Amount");
  EXPECT_EQ(def->get_DisplayName(), "The amount");
  EXPECT_EQ(def->get_DataType(), dtFloat);
  EXPECT_EQ(def->get_DataKind(), dkContinuous);
  EXPECT_EQ(def->get_DefaultUsageType(), utActive);
  EXPECT_EQ(def->get_UsageType(), utActive);  // the default usage, adjusted
  EXPECT_EQ(def->get_InputColumnInfoName(), "Amount");
  EXPECT_EQ(vendor->Prepared, (TNames{"column Amount"}));
  auto* extension =
      dynamic_cast<testing::TTestTuneExtension*>(InterfaceToObject(def->get_Extension().get()));
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(extension->Prepared, 1);

  // A failed preparation leaves no half-made definition behind.
  vendor->FailPrepare = true;
  EXPECT_EQ(ErrorOf([&] { Defs()->AddInited(InputColumn(input.get(), "Name").get()); }),
            "Defaults refused");
  EXPECT_EQ(Defs()->GetCount(), 1);
  vendor->FailPrepare = false;

  // A usage type the vendor does not allow is adjusted.
  Defs()->SetVendor(FindColumnDefsVendor(cutCommon, false).get());
  Ref<IQZTuneColumnDef> id = Defs()->AddInited(InputColumn(input.get(), "Id").get());
  EXPECT_EQ(id->get_UsageType(), utUnspecified);
  // get_Add prepares nothing.
  vendor->Prepared.clear();
  Defs()->SetVendor(VendorIntf(vendor.get()));
  Ref<IQZTuneColumnDef> plain = Defs()->AddTuneColumnDef();
  EXPECT_EQ(plain->get_InputColumnInfoName(), "");
  EXPECT_TRUE(vendor->Prepared.empty());
}

TEST_F(TuneColumnDefsTest, ADefaultDefinitionTakesTypesItsUsageAllows) {
  Ref<TRecordingColumnsVendor> vendor = MakeRecordingVendor(Contexts({cutInput}), true);
  tuned->SetColumnDefsVendor(VendorIntf(vendor.get()));
  // Only Active is valid; a new column has no type, which Active does not take: the type and
  // kind come first, then the usage type.
  Ref<IQZTuneColumnDef> def;
  EXPECT_EQ(ErrorOf([&] { def = Defs()->AddDefaultTuneColumnDef(); }), kNoError);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->get_UsageType(), utActive);
  EXPECT_EQ(def->get_DefaultUsageType(), utUnspecified);
  EXPECT_EQ(def->get_DataType(), dtString);
  EXPECT_EQ(def->get_DataKind(), dkDiscrete);
  EXPECT_EQ(vendor->Prepared, (TNames{"column " + def->get_Name()}));
}

TEST_F(TuneColumnDefsTest, ItemsByIndexAndName) {
  Add("A", dtInteger);
  EXPECT_EQ(Defs()->TuneColumnDefAt(0)->get_Name(), "A");
  EXPECT_EQ(ErrorOf([&] { Defs()->TuneColumnDefAt(1); }), "List index (1) out of bounds");
  EXPECT_EQ(ErrorOf([&] { Defs()->TuneColumnDefAt(-1); }), "List index (-1) out of bounds");
  EXPECT_EQ(Defs()->FindTuneColumnDef("a")->get_Name(), "A");
  EXPECT_EQ(Defs()->FindTuneColumnDef("B"), nullptr);
  EXPECT_NE(ErrorOf([&] { Defs()->TuneColumnDefByName("B"); }), kNoError);
  // The vendor is kept as a tuned vendor only.
  Defs()->SetVendorObject(FindOutputColumnDefsVendor(utAdjustable, false).get());
  EXPECT_EQ(Defs()->GetTuneColumnDefsVendor(), nullptr);
  EXPECT_EQ(Defs()->GetColumnDefsVendor(), nullptr);
  Ref<IQZCommonTuneColumnDefsVendor> common = FindColumnDefsVendor(cutCommon, false);
  Defs()->SetVendorObject(common.get());
  EXPECT_TRUE(SameInstance(Defs()->GetTuneColumnDefsVendor().get(), common.get()));
}

// ---------------------------------------------------------------------------------------
// The mapping extension

TEST_F(TuneColumnDefsTest, TheMappingExtensionAnswersForTheDefinition) {
  Connect(input.get());
  Ref<IQZTuneColumnDef> def = Defs()->AddTuneColumnDef();
  def->set_Name("Total");
  def->set_DataType(dtFloat);
  Ref<IQZColumnDefMappingExtension> plain = ColumnDefMappingExtensionOf(def.get());
  Ref<IQZTuneColumnDefMappingExtension> extension = plain.As<IQZTuneColumnDefMappingExtension>();
  ASSERT_TRUE(extension);
  EXPECT_TRUE(SameInstance(extension->get_Parent().get(), def.get()));
  EXPECT_EQ(extension->get_Source(), nullptr);
  EXPECT_EQ(extension->get_SourceIndex(), -1);
  Ref<IQZColumnInfoMappingTarget> mapping = extension->get_Mapping();
  EXPECT_EQ(mapping.get(), extension->get_Mapping().get());
  EXPECT_TRUE(SameInstance(mapping->get_Target().get(), def.get()));
  EXPECT_EQ(ErrorOf([&] { mapping->set_Target(def.get()); }), "Target property is read-only");

  // SetSource links through the definition (with its check), Init assigns from the column.
  Ref<IQZColumnInfo> name = InputColumn(input.get(), "Name");
  EXPECT_EQ(ErrorOf([&] { mapping->SetSource(name.get(), false); }),
            "Total column type is not compatible with Name source column type");
  // The change mode reaches the definition whole: a cancel links nothing.
  mapping->SetSource(InputColumn(input.get(), "Id").get(), ecqmCancel);
  EXPECT_EQ(mapping->get_SourceName(), "");
  EXPECT_EQ(def->get_InputColumnInfo(), nullptr);
  mapping->SetSource(InputColumn(input.get(), "Id").get(), ecqmSynchronize);
  EXPECT_EQ(mapping->get_SourceName(), "Id");
  EXPECT_EQ(extension->get_SourceIndex(), 0);
  mapping->Init(name.get(), false);
  EXPECT_EQ(def->get_DataType(), dtString);
  EXPECT_EQ(def->get_Name(), "Name");
  EXPECT_EQ(mapping->get_SourceName(), "Name");
  EXPECT_TRUE(SameInstance(extension->get_Source().get(), name.get()));
  EXPECT_EQ(extension->get_SourceIndex(), 2);

  // The vendor's extensions come first, the mapping extension last; nothing of it is stored.
  Defs()->SetVendor(FindColumnDefsVendor(cutCommon, false).get());
  Ref<IQZTuneColumnDef> vended = Defs()->AddTuneColumnDef();
  Ref<IQZExtensions> list = vended->get_Extensions();
  ASSERT_EQ(list->get_Count(), 2);
  EXPECT_TRUE(Supports(list->ExtensionAt(0).get(), IQZNullTuneColumnDefExtension::IID));
  EXPECT_TRUE(Supports(list->ExtensionAt(1).get(), IQZTuneColumnDefMappingExtension::IID));

  // Once the definition is gone the extension answers nil.
  Defs()->Clear();
  def = nullptr;
  vended = nullptr;
  EXPECT_EQ(extension->get_Parent(), nullptr);
  EXPECT_EQ(mapping->get_SourceName(), "");
  EXPECT_EQ(mapping->get_Source(), nullptr);
  EXPECT_EQ(mapping->get_Target(), nullptr);
}

// ---------------------------------------------------------------------------------------
// What is stored

TEST_F(TuneColumnDefsTest, WhatIsStoredFollowsSyncThroughColumns) {
  Defs()->SetVendor(FindColumnDefsVendor(cutAll, true).get());
  TQZTuneColumnDef* plain = Add("Plain", dtInteger);
  TQZTuneColumnDef* used = Add("Used", dtInteger);
  used->SetUsageType(utActive);
  TQZTuneColumnDef* excluded = Add("Excluded", dtInteger);
  excluded->SetUsageType(utExcluded);
  TQZTuneColumnDef* useless = Add("Useless", dtInteger);
  useless->SetUsageType(utUseless);
  TQZTuneColumnDef* custom = Add("Custom", dtInteger);
  custom->SetOriginType(iotCustom);
  TQZTuneColumnDef* pattern = Add("Pattern", dtInteger);
  pattern->SetOriginType(iotPattern);
  const struct {
    TQZTuneColumnDef* def;
    bool stored;
  } cases[] = {{plain, false},   {used, true},   {excluded, true},
               {useless, false}, {custom, true}, {pattern, true}};
  for (const auto& c : cases) EXPECT_EQ(c.def->StoreItem(), c.stored) << c.def->Name();
  tuned->StoreSyncThroughColumns(false);
  for (const auto& c : cases) EXPECT_TRUE(c.def->StoreItem()) << c.def->Name();
  // A list outside a tuned source stores by the rules of an automatic one.
  Owned<TQZTuneColumnDefs> bare = NewOwned<TQZTuneColumnDefs>();
  auto* loose = static_cast<TQZTuneColumnDef*>(bare->Add());
  EXPECT_FALSE(loose->StoreItem());
  EXPECT_EQ(loose->OwnerDataSource(), nullptr);
  // Nothing resolves without an owner.
  loose->StoreInputColumnInfoName("Id");
  EXPECT_EQ(loose->get_InputColumnInfo(), nullptr);
}

TEST_F(TuneColumnDefsTest, TheSchemeDeclaresTheTunedKey) {
  Ref<IQZConfigSchemeAttribute> a =
      TQZTuneColumnDef::PublishedSchemeType()->FindAttribute("InputColumnInfoName");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get_Caption(), "Исходный столбец");
  Ref<IQZConfigSchemeElement> items = TQZTuneColumnDefs::PublishedSchemeType()->FindElement("Item");
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->get_SchemeType()->FindAttribute("InputColumnInfoName"));
  EXPECT_TRUE(items->get_SchemeType()->FindAttribute("UsageType"));
}

// ---------------------------------------------------------------------------------------
// Concurrency of what is made on first use

TEST_F(TuneColumnDefsTest, WhatIsMadeOnFirstUseIsMadeOnce) {
  constexpr int kThreads = 8;
  Connect(input.get());
  Defs()->SetVendor(FindColumnDefsVendor(cutCommon, false).get());
  TQZTuneColumnDef* def = Add("Value", dtFloat, dkContinuous);
  def->StoreInputColumnInfoName("Amount");
  Ref<IQZColumnInfo> amount = InputColumn(input.get(), "Amount");

  // The shared mapping vendor, made anew by racing first uses.
  FinalizeTuneColumnDefs();
  std::vector<Ref<IQZExtensionVendor>> vendors =
      OnThreads(kThreads, [] { return TuneColumnDefMappingExtensionVendor(); });
  for (const Ref<IQZExtensionVendor>& v : vendors) EXPECT_EQ(v.get(), vendors[0].get());
  EXPECT_EQ(TuneColumnDefMappingExtensionVendor().get(), vendors[0].get());

  // The extension list, the cached tune extension, the mapping and the resolution by name.
  std::vector<IQZTuneColumnDefExtension*> extensions =
      OnThreads(kThreads, [def] { return def->get_Extension().get(); });
  for (IQZTuneColumnDefExtension* e : extensions) EXPECT_EQ(e, extensions[0]);
  Ref<IQZColumnDefMappingExtension> e =
      ColumnDefMappingExtensionOf(static_cast<IQZTuneColumnDef*>(def));
  std::vector<IQZColumnInfoMappingTarget*> mappings =
      OnThreads(kThreads, [e] { return e->get_Mapping().get(); });
  for (IQZColumnInfoMappingTarget* m : mappings) EXPECT_EQ(m, mappings[0]);
  std::vector<IQZColumnInfo*> inputs =
      OnThreads(kThreads, [def] { return def->get_InputColumnInfo().get(); });
  for (IQZColumnInfo* i : inputs) EXPECT_TRUE(SameInstance(i, amount.get()));
}

}  // namespace
}  // namespace qz
