/*
 * Checks output column definitions and the derived table's connection point against small
 * hand-made vendors, extensions and sinks. Most tests add definitions to the fixture's counting
 * collection, give it a vendor that offers chosen extensions, and then read the definition
 * directly or through its access reference. Saving is checked by writing to a configuration
 * element and loading that element into a second collection. Where many combinations matter, a
 * table of cases runs with a new collection for each row, so no state passes from one row to the
 * next.
 */
#include "data/table/output_column_defs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/extensions/extensions.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/table/proxy_column_infos.h"
#include "data/table/testing/mapping_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestExtensionVendor;

// ---------------------------------------------------------------------------------------
// Fixtures: a plain extension and its vendor (beside the test mapping extension of
// mapping_fixtures.h), and an output vendor that offers a chosen list of them.

class TPlainExtension : public TQZCustomExtension {
  QZ_CLASS(TPlainExtension, TQZCustomExtension)
};

// Gives the plain vendor an interface id of its own, so it can be told from the other test
// vendors.
struct IQZTestPlainVendor : IQZExtensionVendor {
  QZ_INTERFACE(IQZTestPlainVendor, IQZExtensionVendor, "{3B1E7C40-96A1-4D0B-8E52-0C6F2A9D7E02}",
               "QZ_Test")
};

using TPlainVendor = TTestExtensionVendor<IQZTestPlainVendor, TPlainExtension>;

// Answers the output interface with two chosen values: whether a set origin blocks the default
// usage, and which extension vendors are offered.
class TOutputVendor : public TQZImplements<TQZInterfacedObject, IQZOutputColumnDefsVendor> {
  QZ_CLASS(TOutputVendor, TQZInterfacedObject)

 public:
  TOutputVendor(bool configurable, std::vector<Ref<IQZExtensionVendor>> vendors)
      : fConfigurable(configurable), fVendors(std::move(vendors)) {}
  Ref<IQZExtensionVendors> get_ExtensionVendors() override {
    // Each call builds a new wrapper over the same vendors, so callers must not compare the
    // wrappers by identity.
    return Make<TQZInterfacedExtensionVendors>(fVendors);
  }
  // The tests below still set utKey, utGroup and utPredicted on definitions under this vendor; the
  // setters they use do not hold a value to this list.
  TQZUsageTypes get_ValidUsageTypes() override { return {utActive}; }
  void GetColumnConstraints(TQZUsageType, TQZDataTypes& types, TQZDataKinds& kinds) override {
    types = {};
    kinds = {};
  }
  void Verify(IQZColumnDefs*) override {}
  bool get_DefaultUsageTypeConfigurable() override { return fConfigurable; }

 private:
  bool fConfigurable;
  std::vector<Ref<IQZExtensionVendor>> fVendors;
};

// A plain column-definitions vendor (no output interface).
class TPlainDefsVendor : public TQZImplements<TQZInterfacedObject, IQZColumnDefsVendor> {
  // Derives from IQZColumnDefsVendor alone, so the query for the output interface fails on it. Its
  // answers can be empty because the collection refuses it.
  QZ_CLASS(TPlainDefsVendor, TQZInterfacedObject)

 public:
  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return nullptr; }
  TQZUsageTypes get_ValidUsageTypes() override { return {}; }
  void GetColumnConstraints(TQZUsageType, TQZDataTypes&, TQZDataKinds&) override {}
  void Verify(IQZColumnDefs*) override {}
};

// Output definitions that count their change notifications.
class TCountedDefs : public TQZOutputColumnDefs {
  QZ_CLASS(TCountedDefs, TQZOutputColumnDefs)

 public:
  void Update(TQZBaseCollectionItem* item) override {
    // Counts and then forwards, so the collection still behaves as it would without the counter.
    ++Updates;
    TQZOutputColumnDefs::Update(item);
  }
  // Compare against a value read just before the step under test, since setting up a definition
  // may raise it too.
  int Updates = 0;
};

struct OutputColumnDefsTest : ::testing::Test {
  // Runs before each test of the fixture, so the registration is repeated within one process and
  // has to bear that.
  void SetUp() override { RegisterDataModule(); }
  static Ref<IQZExtensionVendor> MappingVendor() { return testing::MakeTestMappingVendor(); }
  static Ref<IQZExtensionVendor> PlainVendor() {
    // The Ref takes its own count before the temporary from Make ends with the statement. The cast
    // names the interface through which IQZExtensionVendor is reached.
    return Ref<IQZExtensionVendor>(static_cast<IQZTestPlainVendor*>(Make<TPlainVendor>().get()));
  }
  // The static cast holds because the collection's ItemBaseClass is TQZOutputColumnDef. The
  // collection owns the result.
  TQZOutputColumnDef* AddDef() { return static_cast<TQZOutputColumnDef*>(fDefs->Add()); }
  Owned<TCountedDefs> fDefs = NewOwned<TCountedDefs>();
};

// ---------------------------------------------------------------------------------------

// A definition copied from a proxy column takes the name its output column gets (the base name
// once an optional postfix is dropped), and its plain access reference is the output one.
TEST_F(OutputColumnDefsTest, CopyFromAProxyColumnTakesItsTargetName) {
  Owned<TQZProxyColumnInfos> infos = NewOwned<TQZProxyColumnInfos>();
  TQZProxyColumnInfo* info = infos->AddInfo(pdtNewborn);
  info->SetNameBase("Total");
  info->DefIntf()->set_NamePostfixOptional(true);
  info->SetPostfixDropped(true);
  // With the postfix dropped the proxy itself reads "Total#", so a plain copy of its name would
  // not give the "Total" expected below.
  EXPECT_EQ(info->Name(), "Total#");
  TQZOutputColumnDef* other = AddDef();
  other->AssignColumnInfo(info->DefIntf(), false);
  EXPECT_EQ(other->Name(), "Total");

  // Asked for through the general method, to show that the override leads to the output reference
  // and not to an inherited kind.
  Ref<IQZColumnDefAccessReference> access = other->GetColumnDefAccessReference();
  EXPECT_TRUE(access.As<IQZOutputColumnDefAccessReference>());
}

// Beside the mapping only extensions with settings make a definition stored.
TEST_F(OutputColumnDefsTest, StoredOnlyWithAnOriginOrExtensionsBeyondTheMapping) {
  testing::RegisterTestExtensionClasses();
  // Names the sets of extension vendors. The "Settings" sets carry an extension with data to save;
  // the plain one has none.
  enum TVendors { vNone, vMapping, vMappingAndPlain, vPlain, vMappingAndSettings, vSettings };
  struct TCase {
    TQZItemOriginType Origin;
    TVendors Vendors;
    bool Stored;
  };
  // The iotUnspecified rows are decided by the extensions alone. The iotCustom row with vNone
  // shows that the origin is tested before the empty list, which would otherwise give false.
  const std::vector<TCase> cases = {
      {iotUnspecified, vNone, false},
      {iotUnspecified, vMapping, false},
      {iotUnspecified, vMappingAndPlain, false},
      {iotUnspecified, vPlain, false},
      {iotUnspecified, vMappingAndSettings, true},
      {iotUnspecified, vSettings, true},
      {iotCustom, vNone, true},
      {iotCustom, vMapping, true},
      {iotPattern, vMapping, true},
  };
  for (const TCase& c : cases) {
    Owned<TQZOutputColumnDefs> defs = NewOwned<TQZOutputColumnDefs>();
    std::vector<Ref<IQZExtensionVendor>> vendors;
    // The mapping is pushed first in each set that has it; StoreItem looks it up by interface id,
    // so the order does not affect the result.
    if (c.Vendors == vMapping || c.Vendors == vMappingAndPlain) vendors.push_back(MappingVendor());
    if (c.Vendors == vMappingAndSettings) vendors.push_back(MappingVendor());
    if (c.Vendors == vPlain || c.Vendors == vMappingAndPlain) vendors.push_back(PlainVendor());
    if (c.Vendors == vSettings || c.Vendors == vMappingAndSettings)
      vendors.push_back(Ref<IQZExtensionVendor>(static_cast<testing::IQZTestSettingsVendor*>(
          Make<testing::TTestSettingsVendor>().get())));
    // The vendor is a temporary here; the collection's own Ref keeps it alive after this
    // statement. It is set before Add so that the new definition gets the offered extensions.
    defs->SetVendor(Make<TOutputVendor>(false, vendors).get());
    auto* def = static_cast<TQZOutputColumnDef*>(defs->Add());
    def->SetOriginType(c.Origin);
    // The label prints origin and vendor set as numbers, which identifies the failing row.
    EXPECT_EQ(def->StoreItem(), c.Stored) << int(c.Origin) << " " << int(c.Vendors);
  }
}

// Saving the collection leaves out the definitions that carry nothing of their own.
TEST_F(OutputColumnDefsTest, SavedCollectionHoldsOnlyStoredDefinitions) {
  fDefs->SetVendor(Make<TOutputVendor>(false, std::vector{MappingVendor()}).get());
  TQZOutputColumnDef* kept = AddDef();
  kept->SetName("Kept");
  // The custom origin is what gets this definition saved: both definitions have the same mapping
  // extension and a name, and a name alone does not count.
  kept->SetOriginType(iotCustom);
  AddDef()->SetName("Dropped");
  Ref<IQZConfigSchemeType> type = TQZColumnInfos::PublishedSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Cols", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Cols", nullptr);
  // Written and read through the same element, so no file is involved.
  fDefs->SaveConfig(root.get());
  // This collection has no vendor: name and origin are read back without one.
  Owned<TQZOutputColumnDefs> loaded = NewOwned<TQZOutputColumnDefs>();
  loaded->LoadConfig(root.As<IQZConfigReaderElement>().get());
  // Must stop the test on failure, because the next lines read index 0. A count of 1 out of two
  // definitions shows that "Dropped" was left out.
  ASSERT_EQ(loaded->GetCount(), 1);
  EXPECT_EQ(loaded->ColumnDefAt(0)->get_Name(), "Kept");
  EXPECT_EQ(loaded->ColumnDefAt(0)->get_OriginType(), iotCustom);
}

// A chained extension of an output definition is saved only once the user has changed it; while
// it follows its source the file holds nothing of it and a load gives it its defaults.
TEST_F(OutputColumnDefsTest, ChainedExtensionsAreSavedOnlyWhenOverridden) {
  // Stays in scope for the whole test, since the vendor lambda looks up registered vendors again
  // for each collection.
  testing::TTestExtensionVendorsRegistration registration;
  Owned<TQZColumnDefs> sources = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> source = sources->AddColumnDef();
  Ref<IQZExtension> added =
      source->get_Extensions().As<IQZExtensionsEx>()->AddByGuid(testing::IQZTestChainedVendor::IID);
  // The source's value 4 differs from the default 0, so the two can be told apart after chaining
  // and after loading.
  dynamic_cast<testing::TTestChainedExtension*>(InterfaceToObject(added.get()))->SetValue(4);
  const auto vendor = [] {
    return Make<TOutputVendor>(
        false, std::vector{testing::RegisteredExtensionVendor(testing::IQZTestChainedVendor::IID)});
  };
  // Finds the extension by interface and then goes to the object behind it, because the tests need
  // the class's own SetValue and Value. The result is a raw pointer that the definition's list
  // must outlive.
  const auto chainedOf = [](IQZColumnDef* def) {
    Ref<IQZExtensions> list = def->get_Extensions();
    Ref<testing::IQZTestChained> e = FindExtensionAs<testing::IQZTestChained>(list.get());
    return dynamic_cast<testing::TTestChainedExtension*>(InterfaceToObject(e.get()));
  };
  fDefs->SetVendor(vendor().get());
  TQZOutputColumnDef* def = AddDef();
  // Keeps the definition itself in the saved data whatever its extensions hold; otherwise the
  // loaded collection could be empty and index 0 would not exist.
  def->SetOriginType(iotCustom);
  def->AssignColumnInfo(source.get(), false);
  testing::TTestChainedExtension* chained = chainedOf(fDefs->ColumnDefAt(0).get());
  ASSERT_NE(chained, nullptr);
  // The value came through the link, with nothing set on this extension, so it does not count as
  // overridden.
  EXPECT_EQ(chained->Value(), 4);
  EXPECT_FALSE(chained->get_Overridden());

  const auto saveAndLoad = [&] {
    Ref<IQZConfigSchemeType> type = TQZColumnInfos::PublishedSchemeType();
    Ref<IQZConfig> doc = CreateConfig(CreateScheme("Cols", type.get()).get());
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Cols", nullptr);
    fDefs->SaveConfig(root.get());
    Owned<TQZOutputColumnDefs> loaded = NewOwned<TQZOutputColumnDefs>();
    // Set before loading, so that the loaded definition has a chained extension to find even when
    // the data holds nothing of it.
    loaded->SetVendor(vendor().get());
    loaded->LoadConfig(root.As<IQZConfigReaderElement>().get());
    // The loaded definition is never given a source, so what it shows comes from the saved data or
    // from the defaults, not from the link to 4.
    testing::TTestChainedExtension* back = chainedOf(loaded->ColumnDefAt(0).get());
    return std::pair<int32_t, bool>{back->Value(), back->get_Overridden()};
  };
  EXPECT_EQ(saveAndLoad(), (std::pair<int32_t, bool>{0, true}));  // not written: defaults
  // Setting a value directly overrides the link. 9 is neither the source's 4 nor the default 0, so
  // getting it back proves that it was written.
  chained->SetValue(9);
  EXPECT_EQ(saveAndLoad(), (std::pair<int32_t, bool>{9, true}));
}

TEST_F(OutputColumnDefsTest, TheVendorMustBeAnOutputVendor) {
  EXPECT_THAT(ErrorOf([&] { fDefs->SetVendor(Make<TPlainDefsVendor>().get()); }),
              ::testing::HasSubstr("{FF6903D5-3FF2-47A5-8D04-FBB70B31675A}"));
  // Both stay nil because the interface query raises before either the inherited vendor or the
  // output vendor is assigned.
  EXPECT_EQ(fDefs->OutputVendor(), nullptr);
  EXPECT_EQ(fDefs->GetColumnDefsVendor(), nullptr);

  auto vendor = Make<TOutputVendor>(true, std::vector<Ref<IQZExtensionVendor>>{});
  fDefs->SetVendor(vendor.get());
  EXPECT_EQ(fDefs->OutputVendor(), static_cast<IQZOutputColumnDefsVendor*>(vendor.get()));
  // Compared by object identity, since this getter returns another interface of the vendor and the
  // raw pointers may differ.
  EXPECT_TRUE(SameInstance(fDefs->GetColumnDefsVendor().get(), vendor->GetUnknownEntry()));
  // Nil skips the interface query and clears both stored vendors together.
  fDefs->SetVendor(nullptr);
  EXPECT_EQ(fDefs->OutputVendor(), nullptr);
  EXPECT_EQ(fDefs->GetColumnDefsVendor(), nullptr);
}

TEST_F(OutputColumnDefsTest, ItemsAreOutputDefinitionsWithTheOutputAccessReference) {
  TQZOutputColumnDef* def = AddDef();
  EXPECT_TRUE(def->InheritsFrom(TQZOutputColumnDef::StaticClass()));
  Ref<IQZColumnInfoAccessReference> access = def->GetAccessReference();
  Ref<IQZOutputColumnDefAccessReference> output = access.As<IQZOutputColumnDefAccessReference>();
  ASSERT_TRUE(output);
  // Equal raw pointers: a second request finds the existing reference instead of making another,
  // so all holders share one.
  EXPECT_EQ(output.get(), def->GetOutputColumnDefAccessReference().get());
  EXPECT_TRUE(SameInstance(output->GetColumnDef().get(), def->GetUnknownEntry()));

  // The extensions of a definition hold it through that reference.
  fDefs->SetVendor(Make<TOutputVendor>(false, std::vector{MappingVendor()}).get());
  // A second definition is needed because the first was added while the collection had no vendor
  // to offer the mapping.
  TQZOutputColumnDef* mapped = AddDef();
  auto mapping = FindExtensionAs<IQZColumnDefMappingExtension>(mapped->GetExtensions().get());
  ASSERT_TRUE(mapping);
  EXPECT_TRUE(SameInstance(mapping->GetColumnDefValue().get(), mapped->GetUnknownEntry()));
}

TEST_F(OutputColumnDefsTest, ApplyDefaultUsage) {
  // One row is a starting state, a call and its three outcomes. With SetUsage only the usage
  // changes and the collection is notified; without it only the default usage changes, silently.
  // When the vendor is configurable, a custom or pattern origin blocks both.
  struct TCase {
    bool Configurable;
    TQZItemOriginType Origin;
    bool SetUsage;
    bool NilSource;
    TQZUsageType DefaultUsage;  // expected
    TQZUsageType Usage;         // expected
    bool Notified;
  };
  // The definition starts with default usage utKey and usage utGroup; the source's default
  // usage is utPredicted.
  const std::vector<TCase> cases = {
      {false, iotUnspecified, false, false, utPredicted, utGroup, false},
      {false, iotUnspecified, true, false, utKey, utPredicted, true},
      {false, iotCustom, false, false, utPredicted, utGroup, false},
      {true, iotUnspecified, false, false, utPredicted, utGroup, false},
      {true, iotCustom, false, false, utKey, utGroup, false},
      {true, iotPattern, true, false, utKey, utGroup, false},
      {false, iotUnspecified, true, true, utKey, utGroup, false},
  };
  Owned<TQZColumnDefs> sources = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> source = sources->AddColumnDef();
  // utPredicted differs from both starting values, so each expectation shows whether the source's
  // value arrived and in which of the two properties.
  source->set_DefaultUsageType(utPredicted);
  for (const TCase& c : cases) {
    Owned<TCountedDefs> defs = NewOwned<TCountedDefs>();
    defs->SetVendor(
        Make<TOutputVendor>(c.Configurable, std::vector<Ref<IQZExtensionVendor>>{}).get());
    auto* def = static_cast<TQZOutputColumnDef*>(defs->Add());
    // The origin and both usages are set before the counter is read, so their own notifications
    // are not taken for those of the call.
    def->SetOriginType(c.Origin);
    def->SetDefaultUsageType(utKey);
    def->SetUsageType(utGroup);
    const int before = defs->Updates;
    // Goes through the access reference, which covers the forwarding as well as the rule itself.
    def->GetOutputColumnDefAccessReference()->ApplyDefaultUsage(
        c.NilSource ? nullptr : source.get(), c.SetUsage);
    // The distance from the start of the vector is the row's index, so the fourth row is labelled
    // 3. This needs c to be a reference into cases, not a copy.
    const std::string label = std::to_string(&c - cases.data());
    EXPECT_EQ(def->get_DefaultUsageType(), c.DefaultUsage) << label;
    EXPECT_EQ(def->get_UsageType(), c.Usage) << label;
    // Tests whether there was a notification, not how many, so a setter that notifies more than
    // once would still pass.
    EXPECT_EQ(defs->Updates > before, c.Notified) << label;
  }
}

TEST_F(OutputColumnDefsTest, ApplyDefaultUsageWithoutVendorOrCollection) {
  Owned<TQZColumnDefs> sources = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> source = sources->AddColumnDef();
  source->set_DefaultUsageType(utValue);
  TQZOutputColumnDef* def = AddDef();
  // A custom origin would block the default under a configurable vendor. Here the collection has
  // no vendor, so the rule does not apply and utValue is taken.
  def->SetOriginType(iotCustom);
  def->ApplyDefaultUsage(source.get(), false);
  EXPECT_EQ(def->get_DefaultUsageType(), utValue);
}

// A definition taken out of its collection has no rules to follow: it is left as it is.
TEST_F(OutputColumnDefsTest, ApplyDefaultUsageOutsideACollectionDoesNothing) {
  Owned<TQZColumnDefs> sources = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> source = sources->AddColumnDef();
  source->set_DefaultUsageType(utValue);
  // Owned frees the definition at the end of the test, since the collection gives it up at
  // SetCollection(nullptr).
  Owned<TQZOutputColumnDef> def(AddDef());
  def->SetDefaultUsageType(utKey);
  def->SetUsageType(utGroup);
  def->SetCollection(nullptr);
  // The condition ApplyDefaultUsage returns on; without it the unchanged values below would prove
  // nothing about that early return.
  ASSERT_EQ(def->OutputColumnDefs(), nullptr);
  for (bool setUsage : {false, true}) {
    def->ApplyDefaultUsage(source.get(), setUsage);
    // The reference still resolves a live definition here, so it is the missing collection and not
    // a missing target that stops the call.
    def->GetOutputColumnDefAccessReference()->ApplyDefaultUsage(source.get(), setUsage);
    EXPECT_EQ(def->get_DefaultUsageType(), utKey) << setUsage;
    EXPECT_EQ(def->get_UsageType(), utGroup) << setUsage;
  }
}

TEST_F(OutputColumnDefsTest, TheAccessReferenceDoesNothingOnceTheDefinitionIsGone) {
  Owned<TQZColumnDefs> sources = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> source = sources->AddColumnDef();
  source->set_DefaultUsageType(utValue);
  TQZOutputColumnDef* def = AddDef();
  // Taken while the definition is alive; the Ref keeps the reference object, not the definition,
  // past the deletion.
  Ref<IQZOutputColumnDefAccessReference> ref = def->GetOutputColumnDefAccessReference();
  Ref<IQZChainedExtensionsAccess> helper;
  ref->GetChainedExtensionHelper(helper);
  EXPECT_NE(helper, nullptr);  // over the definition's extensions
  // From here def points to a deleted object, so the remaining checks go through ref alone.
  fDefs->Delete(0);
  EXPECT_EQ(ref->GetColumnDef(), nullptr);
  EXPECT_EQ(ref->GetColumnInfo(), nullptr);
  EXPECT_EQ(ref->GetScope(), nullptr);
  // The source is still valid, so nothing but the missing definition can make these calls do
  // nothing. They pass by not raising or crashing.
  ref->ApplyDefaultUsage(source.get(), true);
  ref->AssignColumnInfo(source.get(), true);
  ref->Changed(true);
  // helper still holds the object from the first call, so nil afterwards shows that the out
  // parameter is reset even without a definition.
  ref->GetChainedExtensionHelper(helper);
  EXPECT_EQ(helper, nullptr);
}

TEST_F(OutputColumnDefsTest, AssignColumnInfoCopiesTheSource) {
  Owned<TQZColumnDefs> sources = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> source = sources->AddColumnDef();
  source->set_Name("Amount");
  source->set_DataType(dtFloat);
  source->set_DefaultUsageType(utActive);
  TQZOutputColumnDef* def = AddDef();
  def->GetOutputColumnDefAccessReference()->AssignColumnInfo(source.get(), true);
  EXPECT_EQ(def->get_Name(), "Amount");
  EXPECT_EQ(def->get_DataType(), dtFloat);
  // The test sets no data kind on the source; the continuous kind comes with dtFloat.
  EXPECT_EQ(def->get_DataKind(), dkContinuous);
  EXPECT_EQ(def->get_UsageType(), utActive);
}

// ---------------------------------------------------------------------------------------
// The derived table's data events

class TDataEventsSink : public TQZImplements<TQZInterfacedObject, IQZDerivedDataSourceDataEvents> {
  // Logs the two reader calls and answers the two row count calls through their reference
  // argument, so both directions can be checked.
  QZ_CLASS(TDataEventsSink, TQZInterfacedObject)

 public:
  void GetColumnReader(Ref<IQZValuesReader>& reader, int32_t column, TQZDataType type) override {
    reader = nullptr;
    Log.push_back("reader " + std::to_string(column) + " " + std::to_string(int(type)));
  }
  void FinalizeColumnReader(int32_t column, IQZValuesReader*) override {
    Log.push_back("finalize " + std::to_string(column));
  }
  // Adds to the caller's value, while the next method replaces it; the two results show which
  // method was reached.
  void AdjustRowCount(int64_t& rowCount) override { rowCount += 10; }
  void GetActivationRequiredRowCount(int64_t& rowCount) override { rowCount = 7; }
  std::vector<std::string> Log;
};

TEST(DerivedDataSourceDataEvents, OneSinkAnsweringTheFourCalls) {
  auto point = NewOwned<TQZDerivedDataSourceDataEventsConnectionPoint>();
  EXPECT_EQ(point->get_ConnectionInterfaceGuid(), IQZDerivedDataSourceDataEvents::IID);
  Ref<IQZValuesReader> reader;
  int64_t rows = 5;
  // Kept as callables that capture by reference, so the same calls can be repeated at a later
  // stage of the connection.
  const std::vector<std::function<void()>> calls = {
      [&] { point->GetColumnReader(reader, 0, dtFloat); },
      [&] { point->FinalizeColumnReader(0, nullptr); },
      [&] { point->AdjustRowCount(rows); },
      [&] { point->GetActivationRequiredRowCount(rows); },
  };
  // The error is raised before a sink is reached, so rows is still 5 when the connected calls
  // begin.
  for (const auto& call : calls) EXPECT_EQ(ErrorOf(call), "Connection point has no connection");

  auto sink = Make<TDataEventsSink>();
  // The cookie is needed to end the connection: Unadvise is called on it, not on the point.
  Ref<IQZDelegateConnectionCookie> cookie =
      point->Advise(static_cast<IQZDerivedDataSourceDataEvents*>(sink.get()));
  ASSERT_TRUE(cookie);
  // The second sink is refused and the first stays connected, as the calls that follow show.
  EXPECT_EQ(
      ErrorOf([&] {
        point->Advise(static_cast<IQZDerivedDataSourceDataEvents*>(Make<TDataEventsSink>().get()));
      }),
      "Connection point supports only one connection");
  point->GetColumnReader(reader, 3, dtString);
  point->FinalizeColumnReader(3, nullptr);
  point->AdjustRowCount(rows);
  // 5 plus the sink's 10: the count travels by reference through the point to the sink and back.
  EXPECT_EQ(rows, 15);
  point->GetActivationRequiredRowCount(rows);
  EXPECT_EQ(rows, 7);
  // The 5 is dtString converted to int. Two entries in all: none of the calls made before Advise
  // was queued or replayed.
  EXPECT_EQ(sink->Log, (std::vector<std::string>{"reader 3 5", "finalize 3"}));

  // A sink of another kind is refused; after Unadvise the point has no connection again.
  cookie->Unadvise();
  // Done after Unadvise, so that the refusal is about the kind of sink and not about the place
  // being taken.
  EXPECT_THAT(ErrorOf([&] {
                point->Advise(static_cast<IQZDelegate*>(
                    Make<TQZNotifyDelegateHelper>(TQZNotifyMethod{}).get()));
              }),
              ::testing::HasSubstr("not supported"));
  // Also shows that the refused sink left nothing connected.
  EXPECT_EQ(ErrorOf(calls[2]), "Connection point has no connection");
  // The freed place takes a new sink, and the calls reach it.
  auto next = Make<TDataEventsSink>();
  cookie = point->Advise(static_cast<IQZDerivedDataSourceDataEvents*>(next.get()));
  ASSERT_TRUE(cookie);
  point->FinalizeColumnReader(4, nullptr);
  // Exactly one entry: the new sink sees what was called after its own Advise and none of the
  // earlier calls.
  EXPECT_EQ(next->Log, (std::vector<std::string>{"finalize 4"}));
  cookie->Unadvise();
}

}  // namespace
}  // namespace qz
