/*
 * Exercises column definitions by changing them through one handle and reading the result through
 * another: the column interface, the owning collection, its query interface, a weak reference or a
 * saved document. The tests share a fixture that owns one collection, whose change notification is
 * counted and can be made to raise, so that a setter's rollback becomes visible. Small vendors
 * supply the constraints from which default columns are built. Clients and the collection can hold
 * a column at the same time, so several tests end the collection's hold first and check what the
 * remaining handles answer.
 */
#include "data/table/column_defs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "config/config_tree.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/extensions/extensions.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Column definitions whose change notification raises while Fail is set, and counts the
// notifications it lets through.
class TNotedDefs : public TQZColumnDefs {
  QZ_CLASS(TNotedDefs, TQZColumnDefs)

 public:
  // The throw precedes both the count and the base call, so a refused change reaches neither.
  // Moved lower, it would let the collection act on a change that the setter then takes back.
  void Update(TQZBaseCollectionItem* item) override {
    if (Fail) throw std::runtime_error("refused");
    ++Updates;
    TQZColumnDefs::Update(item);
  }
  // Set this only after the columns are prepared: Add() goes through the same setters and would
  // raise as soon as one of them changes a value.
  bool Fail = false;
  int Updates = 0;
};

// A vendor that allows the given types and kinds for every usage type.
class TTestVendor : public TQZImplements<TQZInterfacedObject, IQZColumnDefsVendor> {
  QZ_CLASS(TTestVendor, TQZInterfacedObject)

 public:
  TTestVendor(TQZDataTypes types, TQZDataKinds kinds) : fTypes(types), fKinds(kinds) {}
  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return nullptr; }
  TQZUsageTypes get_ValidUsageTypes() override { return {utActive, utKey}; }
  // Both output sets are overwritten, whatever the caller put in them, and the usage type is
  // ignored, so utActive and utKey get the same answer.
  void GetColumnConstraints(TQZUsageType /*usage*/, TQZDataTypes& types,
                            TQZDataKinds& kinds) override {
    types = fTypes;
    kinds = fKinds;
  }
  void Verify(IQZColumnDefs* /*defs*/) override {}

 private:
  TQZDataTypes fTypes;
  TQZDataKinds fKinds;
};

// A vendor of column infos only.
class TInfosVendor : public TQZImplements<TQZInterfacedObject, IQZColumnInfosVendor> {
  QZ_CLASS(TInfosVendor, TQZInterfacedObject)

 public:
  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return nullptr; }
};

// GoogleTest builds a new fixture for each test, so automatic names start again at COL1. The
// member fDefs is created before SetUp runs, and RegisterDataModule is called again for each test
// of a process, so it has to tolerate repeated calls.
struct ColumnDefsTest : ::testing::Test {
  void SetUp() override { RegisterDataModule(); }
  // The type is set before the usage, and the type also settles the kind: Add(dtString) returns a
  // discrete column, Add(dtFloat) a continuous one. With the default arguments both setters
  // receive the values a new column already has.
  Ref<IQZColumnDef> Add(TQZDataType type = dtNone, TQZUsageType usage = utUnspecified) {
    Ref<IQZColumnDef> def = fDefs->AddColumnDef();
    def->set_DataType(type);
    def->set_UsageType(usage);
    return def;
  }
  Owned<TNotedDefs> fDefs = NewOwned<TNotedDefs>();
};

TEST_F(ColumnDefsTest, NewColumnsAreNamedFromColAndStartZeroed) {
  Ref<IQZColumnDef> a = fDefs->AddColumnDef();
  Ref<IQZColumnDef> b = fDefs->AddColumnDef();
  EXPECT_EQ(a->get_Name(), "COL1");
  EXPECT_EQ(b->get_Name(), "COL2");
  EXPECT_EQ(a->get_DataType(), dtNone);
  EXPECT_EQ(a->get_DataKind(), dkUndefined);
  EXPECT_EQ(a->get_UsageType(), utUnspecified);
  EXPECT_EQ(a->get_DefaultUsageType(), utUnspecified);
  EXPECT_EQ(a->get_OriginType(), iotUnspecified);
  EXPECT_EQ(a->get_Size(), 0);
  EXPECT_EQ(fDefs->Options().Bits(), 7u);
  // Only the bit of value 2 follows identifier names: 7 is binary 111, and clearing that bit gives
  // 101, which is 5.
  fDefs->SetIdentifierNames(false);
  EXPECT_EQ(fDefs->Options().Bits(), 5u);
  fDefs->SetIdentifierNames(true);
  EXPECT_EQ(a->GetColumnDefs().get(), static_cast<IQZColumnDefs*>(fDefs.get()));
  // An object with several interface bases has a different address for each, so the expected
  // pointer is formed through TQZColumnInfos to reach the subobject that the column hands out.
  EXPECT_EQ(a->GetColumnInfos().get(),
            static_cast<IQZColumnInfos*>(static_cast<TQZColumnInfos*>(fDefs.get())));
  EXPECT_TRUE(Ref<IUnknown>(a.get()).As<IQZColumnInfo>());
  EXPECT_TRUE(Ref<IUnknown>(a.get()).As<IQZCollectionItem>());
}

TEST_F(ColumnDefsTest, NameRules) {
  Ref<IQZColumnDef> a = Add();
  // This column is there to occupy the name COL2, which the first column then tries to take.
  Add();
  EXPECT_EQ(ErrorOf([&] { a->set_Name("COL2"); }), "Column with \"COL2\" name already exists");
  // A leading digit breaks the identifier rule, which applies here because a new collection has
  // identifier names switched on.
  EXPECT_EQ(ErrorOf([&] { a->set_Name("1x"); }), "\"1x\" is not a valid identifier");
  a->set_Name("Price");
  EXPECT_EQ(fDefs->FindColumnDef("Price").get(), a.get());
  // An unknown name gives null from this lookup instead of an error.
  EXPECT_EQ(fDefs->FindColumnDef("Missing"), nullptr);
}

TEST_F(ColumnDefsTest, DataTypeSetsTheKind) {
  struct TCase {
    TQZDataKind Before;
    TQZDataType Type;
    TQZDataKind After;
  };
  // String and Boolean force the discrete kind even over a continuous one. Float and DateTime fill
  // an undefined kind with continuous, Integer keeps a discrete kind already chosen, and Variant
  // leaves an undefined kind as it is.
  const std::vector<TCase> cases = {
      {dkContinuous, dtString, dkDiscrete},  {dkUndefined, dtFloat, dkContinuous},
      {dkUndefined, dtVariant, dkUndefined}, {dkDiscrete, dtInteger, dkDiscrete},
      {dkContinuous, dtBoolean, dkDiscrete}, {dkUndefined, dtDateTime, dkContinuous},
  };
  for (const TCase& c : cases) {
    // Variant is the starting type because it accepts each Before value, including dkContinuous,
    // which a String or Boolean column would refuse. In the Variant row the later set_DataType
    // therefore repeats the type the column already has.
    Ref<IQZColumnDef> def = Add(dtVariant);
    def->set_DataKind(c.Before);
    def->set_DataType(c.Type);
    EXPECT_EQ(def->get_DataKind(), c.After) << int(c.Type) << " " << int(c.Before);
  }
}

TEST_F(ColumnDefsTest, ContinuousKindRefusedForLogicalAndStringColumns) {
  Ref<IQZColumnDef> def = Add(dtString);
  // The error text quotes the display name, not the column name, which is still COL1 here.
  def->set_DisplayName("Town");
  EXPECT_EQ(ErrorOf([&] { def->set_DataKind(dkContinuous); }),
            "\"Town\" column of \"String\" type cannot be continuous");
  // The refusal comes before any change, so the kind that String forced is still in place.
  EXPECT_EQ(def->get_DataKind(), dkDiscrete);
  def->set_DataType(dtBoolean);
  EXPECT_EQ(ErrorOf([&] { def->set_DataKind(dkContinuous); }),
            "\"Town\" column of \"Logical\" type cannot be continuous");
}

TEST_F(ColumnDefsTest, SizeRules) {
  Ref<IQZColumnDef> def = Add(dtString);
  EXPECT_EQ(ErrorOf([&] { def->set_Size(-1); }), "Data size must be more than or equal to zero");
  EXPECT_EQ(def->get_Size(), 0);
  // Read after the refused size, so the comparison below covers the successful set_Size(12) alone.
  const int before = fDefs->Updates;
  def->set_Size(12);
  EXPECT_EQ(fDefs->Updates, before);  // no notification
  EXPECT_EQ(def->get_Size(), 12);
  // Size is reported for the String type but stored apart from it: 12 reads as 0 while the column
  // is Float and returns as 12 once it is String again. Clearing the field on a type change would
  // lose the user's size.
  def->set_DataType(dtFloat);
  EXPECT_EQ(def->get_Size(), 0);
  def->set_DataType(dtString);
  EXPECT_EQ(def->get_Size(), 12);
  def->set_Size(0);
  EXPECT_EQ(def->get_Size(), 0);
}

// A refused notification leaves the previous value (type and kind together).
TEST_F(ColumnDefsTest, SettersRestoreTheValueWhenTheNotificationFails) {
  // These starting values are set while notifications pass, and each differs from the value tried
  // later. An equal value would return without notifying, and nothing would be refused.
  Ref<IQZColumnDef> def = Add(dtFloat, utActive);
  def->set_DefaultUsageType(utKey);
  def->set_OriginType(iotCustom);
  fDefs->Fail = true;
  // Changing Float to String would also turn the kind from continuous to discrete, so the rollback
  // has to restore two fields, which the next two checks read.
  EXPECT_EQ(ErrorOf([&] { def->set_DataType(dtString); }), "refused");
  EXPECT_EQ(def->get_DataType(), dtFloat);
  EXPECT_EQ(def->get_DataKind(), dkContinuous);
  EXPECT_EQ(ErrorOf([&] { def->set_DataKind(dkDiscrete); }), "refused");
  EXPECT_EQ(def->get_DataKind(), dkContinuous);
  EXPECT_EQ(ErrorOf([&] { def->set_UsageType(utGroup); }), "refused");
  EXPECT_EQ(def->get_UsageType(), utActive);
  EXPECT_EQ(ErrorOf([&] { def->set_DefaultUsageType(utValue); }), "refused");
  EXPECT_EQ(def->get_DefaultUsageType(), utKey);
  EXPECT_EQ(ErrorOf([&] { def->set_OriginType(iotPattern); }), "refused");
  EXPECT_EQ(def->get_OriginType(), iotCustom);
  // An unchanged value does not notify.
  def->set_DataType(dtFloat);
  def->set_UsageType(utActive);
  // Fail was still set during the two unchanged assignments above, so a notification from either
  // would have thrown out of the test body. Clearing it lets through whatever teardown may notify.
  fDefs->Fail = false;
}

TEST_F(ColumnDefsTest, Usable) {
  Ref<IQZColumnDef> def = Add(dtFloat, utKey);
  EXPECT_TRUE(def->get_Usable());
  // Making a usable column usable again must not replace its usage: Key stays Key instead of
  // becoming Active.
  def->set_Usable(true);
  EXPECT_EQ(def->get_UsageType(), utKey);
  def->set_Usable(false);
  EXPECT_EQ(def->get_UsageType(), utUnspecified);
  EXPECT_FALSE(def->get_Usable());
  // The earlier Key is not remembered once the column was made unusable; switching it on again
  // from utUnspecified gives utActive.
  def->set_Usable(true);
  EXPECT_EQ(def->get_UsageType(), utActive);
}

TEST_F(ColumnDefsTest, UsageQueries) {
  IQZColumnInfos* infos = static_cast<TQZColumnInfos*>(fDefs.get());
  // On an empty collection the Find calls answer -1 or null, while ItemByUsage and
  // GetItemIndexByUsage raise an error naming the usage. That text uses display words, so
  // utPredicted reads as "Output".
  EXPECT_EQ(infos->FindItemIndexByUsage(utKey), -1);
  EXPECT_EQ(infos->FindItemByUsage(utKey), nullptr);
  EXPECT_EQ(ErrorOf([&] { infos->ItemByUsage(utPredicted); }),
            "Column with usage type \"Output\" not found");
  EXPECT_EQ(ErrorOf([&] { infos->GetItemIndexByUsage(utKey); }),
            "Column with usage type \"Key\" not found");
  Add(dtString, utActive);
  Add(dtInteger, utKey);
  Ref<IQZColumnDef> second = Add(dtFloat, utKey);
  Add(dtBoolean, utUnspecified);
  // Columns 1 and 2 are both keys, and a single-index query returns the lower one.
  EXPECT_EQ(infos->FindItemIndexByUsage(utKey), 1);
  EXPECT_EQ(infos->GetItemIndexByUsage(utKey), 1);
  EXPECT_EQ(infos->ItemByUsage(utActive)->get_Name(), "COL1");
  // One active column plus two keys gives 3; the unspecified column at index 3 is left out.
  EXPECT_EQ(infos->ColumnCount({utKey, utActive}), 3);
  EXPECT_EQ(infos->get_PresentUsageTypes(), (TQZUsageTypes{utActive, utKey, utUnspecified}));
  EXPECT_EQ(infos->ItemsIndexByUsage({utKey}), (std::vector<int32_t>{1, 2}));
  // Integer became continuous by default when it was added, so column 1 is listed beside the Float
  // column.
  EXPECT_EQ(infos->ItemsIndexByDataKind({dkContinuous}), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(infos->ItemsIndexByDataType({dtString, dtBoolean}), (std::vector<int32_t>{0, 3}));
  EXPECT_TRUE(infos->ItemsIndexByDataType({dtVariant}).empty());
  EXPECT_EQ(infos->GetDataTypes(),
            (std::vector<TQZDataType>{dtString, dtInteger, dtFloat, dtBoolean}));
  // The result follows the order of the indexes passed in, not the order of the columns: 3 is
  // Boolean, 0 is String.
  EXPECT_EQ(infos->GetDataTypesByIndexes({3, 0}), (std::vector<TQZDataType>{dtBoolean, dtString}));
  // With four columns, index 4 is the first one out of range. The expected text is taken from the
  // base collection, so both access paths have to report the same error.
  EXPECT_EQ(ErrorOf([&] { infos->ColumnInfoAt(4); }),
            ErrorOf([&] { fDefs->TQZCollection::CollectionItemAt(4); }));
  EXPECT_EQ(infos->ColumnInfoByName("COL3")->get_DataType(), second->get_DataType());
  EXPECT_EQ(infos->ColumnInfoByName("COL3")->get_Index(), 2);
}

TEST_F(ColumnDefsTest, IndexQueriesBeyondSixtyFourMatches) {
  // Every third column is a key (2, 5, up to 149), which leaves 150 - 50 = 100 active ones, well
  // past 64. Since 149 is a key, the last active index is 148.
  for (int i = 0; i < 150; ++i) Add(dtInteger, i % 3 == 2 ? utKey : utActive);
  const std::vector<int32_t> found = fDefs->ItemsIndexByUsage({utActive});
  // Stops the test on a wrong size, because back() on an empty vector is undefined.
  ASSERT_EQ(found.size(), 100u);
  for (size_t i = 1; i < found.size(); ++i) EXPECT_LT(found[i - 1], found[i]);
  EXPECT_EQ(found.back(), 148);
}

TEST_F(ColumnDefsTest, ApplyVendorDefaults) {
  struct TCase {
    TQZDataTypes Types;
    TQZDataKinds Kinds;
    TQZDataType Type;
    TQZDataKind Kind;
  };
  // In the first row the vendor allows only Boolean and only continuous, a pair that columns
  // refuse, so neither value is taken. With String and Float both allowed, String is chosen and
  // brings the discrete kind. The Integer row ends discrete because the vendor offers no other
  // kind, although Integer alone would become continuous.
  const std::vector<TCase> cases = {
      {{dtBoolean}, {dkContinuous}, dtNone, dkUndefined},
      {{dtDateTime}, {dkDiscrete, dkContinuous}, dtDateTime, dkContinuous},
      {{dtString, dtFloat}, {dkDiscrete, dkContinuous}, dtString, dkDiscrete},
      {{dtInteger}, {dkDiscrete}, dtInteger, dkDiscrete},
  };
  // Without a vendor nothing changes.
  Ref<IQZColumnDef> plain = fDefs->AddDefault();
  EXPECT_EQ(plain->get_DataType(), dtNone);
  for (const TCase& c : cases) {
    Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
    Ref<TTestVendor> vendor = Make<TTestVendor>(c.Types, c.Kinds);
    // The vendor has to be set before AddDefault, which reads the constraints while it builds the
    // column.
    defs->SetVendor(vendor.get());
    EXPECT_EQ(defs->GetColumnDefsVendor().get(), static_cast<IQZColumnDefsVendor*>(vendor.get()));
    Ref<IQZColumnDef> def = defs->AddDefault();
    EXPECT_EQ(def->get_DataType(), c.Type);
    EXPECT_EQ(def->get_DataKind(), c.Kind);
    // The vendor lists valid usage types, yet the default column takes none of them.
    EXPECT_EQ(def->get_UsageType(), utUnspecified);
  }
}

TEST_F(ColumnDefsTest, VendorOfColumnDefinitionsMustBeAColumnDefsVendor) {
  Ref<TInfosVendor> vendor = Make<TInfosVendor>();
  // The check is that some error is raised, without fixing its text. The refused vendor must not
  // stay attached either, hence the null check that follows.
  EXPECT_NE(ErrorOf([&] { fDefs->SetVendor(vendor.get()); }), "");
  EXPECT_EQ(fDefs->Vendor(), nullptr);
  Owned<TQZColumnInfos> infos = NewOwned<TQZColumnInfos>();
  // The same vendor is accepted by a plain info collection, so the refusal above belongs to the
  // definitions class.
  infos->SetVendor(vendor.get());
  EXPECT_EQ(infos->GetColumnInfosVendor().get(), static_cast<IQZColumnInfosVendor*>(vendor.get()));
  infos->SetVendor(nullptr);
  EXPECT_EQ(infos->Vendor(), nullptr);
}

TEST_F(ColumnDefsTest, AssignColumnInfoAndAssignFrom) {
  Ref<IQZColumnDef> source = Add(dtString, utKey);
  source->set_Name("Town");
  source->set_DisplayName("The town");
  source->set_DefaultUsageType(utGroup);
  source->set_Size(30);
  Owned<TQZColumnDefs> other = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> target = other->AddColumnDef();
  Ref<IQZColumnDefAccessReference> access =
      static_cast<TQZColumnDef*>(other->GetItem(0))->GetColumnDefAccessReference();
  // With true, the target's usage comes from the source's default: the source is a key with
  // default Group, and the target becomes Group.
  access->AssignColumnInfo(source.get(), true);
  EXPECT_EQ(target->get_Name(), "Town");
  EXPECT_EQ(target->get_DisplayName(), "The town");
  EXPECT_EQ(target->get_DataKind(), dkDiscrete);
  EXPECT_EQ(target->get_UsageType(), utGroup);  // the usage its default implies
  EXPECT_EQ(target->get_Size(), 30);
  // A name the collection already holds is not taken.
  Ref<IQZColumnDef> second = other->AddColumnDef();
  // "Town" already belongs to the first column of this collection, so taking it would break the
  // uniqueness of names. With false, the usage is left unspecified as well.
  static_cast<TQZColumnDef*>(other->GetItem(1))->AssignColumnInfo(source.get(), false);
  EXPECT_EQ(second->get_Name(), "COL2");
  EXPECT_EQ(second->get_UsageType(), utUnspecified);

  Owned<TQZColumnDefs> third = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> copy = third->AddColumnDef();
  // Unlike AssignColumnInfo, this copies the usage itself: the copy is a Key with default Group.
  // The fresh collection has no "Town" yet, so the name is free to take.
  static_cast<TQZColumnDef*>(third->GetItem(0))->AssignFrom(source.get());
  EXPECT_EQ(copy->get_Name(), "Town");
  EXPECT_EQ(copy->get_UsageType(), utKey);
  EXPECT_EQ(copy->get_DefaultUsageType(), utGroup);
  EXPECT_EQ(copy->get_Size(), 30);

  // Assign clears the fields for a source that is no column.
  Owned<TQZColumnInfos> infos = NewOwned<TQZColumnInfos>();
  auto* info = static_cast<TQZColumnInfo*>(infos->Add());
  // A definition is assigned to a plain column info here, and its type and size carry over between
  // the two classes.
  info->Assign(static_cast<TQZColumnDef*>(other->GetItem(0)));
  EXPECT_EQ(info->get_DataType(), dtString);
  EXPECT_EQ(info->get_Size(), 30);
}

TEST_F(ColumnDefsTest, ReferencesLoseTheirTargetWithTheColumn) {
  Ref<IQZColumnDef> def = Add(dtFloat);
  auto* object = static_cast<TQZColumnDef*>(fDefs->GetItem(0));
  Ref<IQZColumnInfoAccessReference> access = object->GetAccessReference();
  Ref<IQZColumnInfoReference> weak = Ref<IUnknown>(def.get()).As<IQZColumnInfoReference>();
  ASSERT_TRUE(weak);
  // The item reference is the column reference itself.
  Ref<IQZItemReference> item = Ref<IUnknown>(def.get()).As<IQZItemReference>();
  EXPECT_EQ(item.get(), static_cast<IQZItemReference*>(weak.get()));
  EXPECT_EQ(weak->GetColumnInfoTarget().get(), static_cast<IQZColumnInfo*>(def.get()));
  EXPECT_EQ(access->GetColumnInfo().get(), static_cast<IQZColumnInfo*>(def.get()));
  EXPECT_EQ(access->GetScope(), nullptr);
  const int before = fDefs->Updates;
  // While the column lives, one call through the access reference produces exactly one
  // notification on the collection.
  access->Changed(false);
  EXPECT_EQ(fDefs->Updates, before + 1);
  // The test's own strong reference goes first, so that Delete meets no client still holding the
  // column. The weak and access references must then answer null instead of pointing at a freed
  // object.
  def = nullptr;
  fDefs->Delete(0);
  EXPECT_EQ(weak->GetColumnInfoTarget(), nullptr);
  EXPECT_EQ(access->GetColumnInfo(), nullptr);
  access->Changed(true);  // nothing
}

TEST_F(ColumnDefsTest, ExtensionsAreBuiltOnce) {
  Ref<IQZColumnDef> def = Add();
  Ref<IQZExtensions> list = def->get_Extensions();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_Count(), 0);
  EXPECT_TRUE(list.As<IQZExtensionsEx>());
  // The same pointer comes back, so extensions added through one call are seen by the next.
  EXPECT_EQ(def->get_Extensions().get(), list.get());
}

// A column that leaves its collection while a client still holds it (a wizard reading the
// display formats of an import's columns as the import builds them anew) is a disposed shell,
// and the client may still ask it for its extensions, as it reads a display format. The list
// that builds then goes with the column's memory: the leak checker of the test build reports it
// otherwise.
TEST_F(ColumnDefsTest, ExtensionsAskedOfAGoneColumnGoWithIt) {
  const struct {
    const char* how;
    void (*leave)(TNotedDefs& defs);
  } cases[] = {
      {"deleted", [](TNotedDefs& defs) { defs.Delete(0); }},
      {"cleared with its collection", [](TNotedDefs& defs) { defs.Clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Both ways of leaving empty the collection, so the column added in each pass is at index 0,
    // which Delete(0) relies on.
    Ref<IQZColumnDef> def = Add(dtString);
    Ref<IQZColumnInfoReference> weak = Ref<IUnknown>(def.get()).As<IQZColumnInfoReference>();
    c.leave(*fDefs);
    // The weak reference already reports the column as gone although def keeps its memory alive;
    // this confirms the state in which the extensions are then requested.
    ASSERT_EQ(weak->GetColumnInfoTarget(), nullptr);
    Ref<IQZExtensions> list = def->get_Extensions();
    ASSERT_TRUE(list);
    Ref<IUnknown> found;
    EXPECT_FALSE(list->FindExtension(IQZExtension::IID, found));
    EXPECT_EQ(def->get_Extensions().get(), list.get());
  }
  // A collection freed under its columns' holders.
  Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> def = defs->AddColumnDef();
  // Here the collection itself is destroyed first, and def becomes the column's remaining holder.
  defs.reset();
  Ref<IQZExtensions> list = def->get_Extensions();
  EXPECT_TRUE(list);
}

TEST_F(ColumnDefsTest, CollectionOperationsThroughTheInterface) {
  IQZColumnDefs* defs = fDefs.get();
  Ref<IQZColumnDef> a = defs->AddColumnDef();
  Ref<IQZColumnDef> b = defs->AddColumnDef();
  // Moving index 1 to 0 puts b in front of a, so the deletion by object that follows has to find b
  // at its new place.
  defs->Move(1, 0);
  EXPECT_EQ(defs->ColumnDefAt(0).get(), b.get());
  defs->DeleteColumnDef(b.get());
  EXPECT_EQ(defs->get_Count(), 1);
  Owned<TQZColumnDefs> other = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> foreign = other->AddColumnDef();
  // A column of another collection must be refused; otherwise a lookup by name or position could
  // delete the wrong one.
  EXPECT_NE(ErrorOf([&] { defs->DeleteColumnDef(foreign.get()); }), "");
  defs->Clear();
  EXPECT_EQ(defs->get_Count(), 0);
  EXPECT_EQ(Ref<IUnknown>(defs).As<IQZDataSourceContained>()->get_DataSource(), nullptr);
}

// The stored keys: DefaultSize only for String columns; a non-string column loads Size 0.
TEST_F(ColumnDefsTest, SaveAndLoad) {
  Ref<IQZConfigSchemeType> type = TQZColumnInfo::PublishedSchemeType();
  for (TQZDataType t : {dtString, dtFloat}) {
    Ref<IQZColumnDef> def = Add(dtString, utKey);
    def->set_Size(25);
    def->set_DataType(t);
    def->set_DefaultUsageType(utGroup);
    def->set_OriginType(iotPattern);
    // The collection gains a column on each pass, so the one just prepared is the last item.
    auto* object = static_cast<TQZColumnDef*>(fDefs->GetItem(fDefs->GetCount() - 1));
    Ref<IQZConfig> doc = CreateConfig(CreateScheme("Col", type.get()).get());
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Col", nullptr);
    object->SaveConfig(root.get());
    Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
    EXPECT_EQ(reader->IsAssigned("DefaultSize"), t == dtString);
    EXPECT_TRUE(reader->IsAssigned("UsageType"));
    Owned<TQZColumnDefs> target = NewOwned<TQZColumnDefs>();
    auto* loaded = static_cast<TQZColumnDef*>(target->Add());
    loaded->LoadConfig(reader.get());
    EXPECT_EQ(loaded->get_DataType(), t);
    EXPECT_EQ(loaded->get_DataKind(), dkDiscrete);  // Float keeps the kind String forced
    EXPECT_EQ(loaded->get_UsageType(), utKey);
    EXPECT_EQ(loaded->get_DefaultUsageType(), utGroup);
    EXPECT_EQ(loaded->get_OriginType(), iotPattern);
    // RawSize reads the stored field directly. For the Float column get_Size would give 0 in any
    // case and so could not show whether 25 had been loaded.
    EXPECT_EQ(loaded->RawSize(), t == dtString ? 25 : 0);
  }
}

// A whole collection round trip: the items load as columns.
TEST_F(ColumnDefsTest, CollectionSaveAndLoad) {
  // The returned references are dropped at the end of each statement; the columns stay alive
  // because the collection holds them.
  Add(dtString, utKey)->set_Size(8);
  Add(dtFloat, utActive)->set_Name("Price");
  Ref<IQZConfigSchemeType> type = TQZColumnInfos::PublishedSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Cols", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Cols", nullptr);
  fDefs->SaveConfig(root.get());
  Owned<TQZColumnDefs> target = NewOwned<TQZColumnDefs>();
  target->LoadConfig(root.As<IQZConfigReaderElement>().get());
  // Stops here if a column is missing, since the checks below index both items.
  ASSERT_EQ(target->GetCount(), 2);
  EXPECT_EQ(target->ColumnDefAt(0)->get_Size(), 8);
  EXPECT_EQ(target->ColumnDefAt(0)->get_UsageType(), utKey);
  EXPECT_EQ(target->ColumnDefAt(1)->get_Name(), "Price");
  EXPECT_EQ(target->ColumnDefAt(1)->get_DataKind(), dkContinuous);
}

}  // namespace
}  // namespace qz
