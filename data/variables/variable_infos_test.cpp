/*
 * Tests variable infos and their collections: naming, change notices, usage queries, copying, weak
 * references, vendors and persistence. The fixture keeps a collection that counts its notices and
 * can refuse them, which lets the tests tell a silent store from a notified one and check that a
 * refused setter rolls back. Small helper classes stand in for a vendor, a proxy variable and an
 * owner with a scope. Some tests use a second collection, since copying and loading need a
 * separate target.
 */
#include "data/variables/variable_infos.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "core/base/interfaces.h"
#include "core/registry/scopes.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/extensions/extensions.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Variable infos whose change notification raises while Fail is set, and counts the
// notifications it lets through.
class TNotedInfos : public TQZVariableInfos {
  QZ_CLASS(TNotedInfos, TQZVariableInfos)

 public:
  // The refusal comes before the count and before the base call, so Updates holds the accepted
  // notices and a refused one goes no further.
  void Update(TQZBaseCollectionItem* item) override {
    if (Fail) throw std::runtime_error("refused");
    ++Updates;
    TQZVariableInfos::Update(item);
  }
  bool Fail = false;
  int Updates = 0;
};

class TInfosVendor : public TQZImplements<TQZInterfacedObject, IQZVariableInfosVendor> {
  QZ_CLASS(TInfosVendor, TQZInterfacedObject)

 public:
  // Lists no extension vendors: the tests that use this class look at which vendor object is held,
  // not at what it offers.
  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return nullptr; }
};

// A proxy variable: its output variable takes the target name, not the name.
class TProxyInfo : public TQZImplementsForwarding<TQZVariableInfo, TQZForwards<IQZCollectionItem>,
                                                  IQZCustomProxyVariableInfo> {
  QZ_CLASS(TProxyInfo, TQZVariableInfo)

 public:
  using TQZForward::TQZForward;
  // The proxy interface brings the variable methods in a second time, so this getter and those
  // below answer with the base implementation. Only the target name is the proxy's own.
  Ref<IQZVariableInfos> GetVariableInfos() override { return TQZVariableInfo::GetVariableInfos(); }
  TQZDataType get_DataType() override { return TQZVariableInfo::get_DataType(); }
  TQZUsageType get_DefaultUsageType() override { return TQZVariableInfo::get_DefaultUsageType(); }
  TQZUsageType get_UsageType() override { return TQZVariableInfo::get_UsageType(); }
  bool get_Usable() override { return TQZVariableInfo::get_Usable(); }
  TQZItemOriginType get_OriginType() override { return TQZVariableInfo::get_OriginType(); }
  Ref<IQZExtensions> get_Extensions() override { return TQZVariableInfo::get_Extensions(); }
  std::string get_TargetName() override { return "Target"; }
};

// The owner of a collection: a scope container.
class TScopeOwner : public TQZImplements<TQZCustomInterfacedObject, IQZInterfacesScopeContainer> {
  QZ_CLASS(TScopeOwner, TQZCustomInterfacedObject)

 public:
  TScopeOwner() {
    // The scope is given this object as its container, and fScope owns the scope.
    fScope.reset(TQZInterfacesScope::Create(static_cast<IQZInterfacesScopeContainer*>(this)));
  }
  Ref<IQZInterfacesScope> get_Scope() override {
    // Nil once DoDispose has run, since that resets fScope.
    return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
  }

 protected:
  void DoDispose() override {
    // The scope goes before the base part is disposed, while the container it was created for is
    // still whole.
    fScope.reset();
    TQZImplements::DoDispose();
  }

 private:
  Owned<TQZInterfacesScope> fScope;
};

struct VariableInfosTest : ::testing::Test {
  // Runs before each test, so one process may register the module several times.
  void SetUp() override { RegisterDataModule(); }
  TQZVariableInfo* Add(TQZDataType type = dtString, TQZUsageType usage = utUnspecified) {
    // The collection creates items of TQZVariableInfo when no other item class is given, which
    // makes the downcast valid.
    auto* info = static_cast<TQZVariableInfo*>(fInfos->Add());
    info->SetDataType(type);
    info->SetUsageType(usage);
    return info;
  }
  IQZVariableInfos* Infos() { return fInfos.get(); }
  // The test framework builds a new fixture for each test, so automatic names start at VAR1 and
  // Updates at 0 every time.
  Owned<TNotedInfos> fInfos = NewOwned<TNotedInfos>();
};

TEST_F(VariableInfosTest, NewItemsAreNamedFromVarAndStartAsStrings) {
  TQZVariableInfo* a = Add();
  TQZVariableInfo* b = Add();
  EXPECT_EQ(a->get_Name(), "VAR1");
  EXPECT_EQ(b->get_Name(), "VAR2");
  EXPECT_EQ(a->get_DataType(), dtString);
  EXPECT_EQ(a->get_UsageType(), utUnspecified);
  EXPECT_EQ(a->get_DefaultUsageType(), utUnspecified);
  EXPECT_EQ(a->get_OriginType(), iotUnspecified);
  EXPECT_FALSE(a->get_Usable());
  // The item leads back to the very collection that created it, seen through the same interface
  // pointer.
  EXPECT_EQ(a->GetVariableInfos().get(), Infos());
  // A variable can also be queried as a plain collection item, starting from its variable
  // interface.
  EXPECT_TRUE(Ref<IUnknown>(static_cast<IQZVariableInfo*>(a)).As<IQZCollectionItem>());
}

TEST_F(VariableInfosTest, NameRules) {
  TQZVariableInfo* a = Add();
  Add();
  // The second item took "VAR2" automatically, so the first may not have it.
  EXPECT_EQ(ErrorOf([&] { a->SetName("VAR2"); }), "Variable with \"VAR2\" name already exists");
  EXPECT_EQ(ErrorOf([&] { a->SetName("1x"); }), "\"1x\" is not a valid identifier");
  // Neither refused name was stored, so the item can still be found under its old one.
  EXPECT_EQ(a->get_Name(), "VAR1");
  // Names compare exactly: letter case makes two names.
  a->SetName("var2");
  EXPECT_EQ(Infos()->FindVariableInfo("var2")->get_Name(), "var2");
  // Index 1 is the second item. With "var2" and "VAR2" both present, each spelling finds its own
  // item, and "Var2" finds none.
  EXPECT_EQ(Infos()->FindVariableInfo("VAR2")->get_Index(), 1);
  EXPECT_EQ(Infos()->FindVariableInfo("Var2"), nullptr);
  // The Find form answers nil for an unknown name, whereas the ByName form raises.
  EXPECT_EQ(ErrorOf([&] { Infos()->VariableInfoByName("Missing"); }),
            "Variable with \"Missing\" name not found");
}

// A refused notification leaves the previous value; an unchanged value does not notify.
TEST_F(VariableInfosTest, SettersNotifyOnceAndRestoreOnFailure) {
  TQZVariableInfo* info = Add(dtFloat, utActive);
  // Adding the item and setting it up have sent notices already, so the checks below compare with
  // this count and not with 0.
  const int before = fInfos->Updates;
  // The three calls repeat the values the item has, and must return before they reach the
  // collection.
  info->SetDataType(dtFloat);
  info->SetUsageType(utActive);
  info->SetOriginType(iotUnspecified);
  EXPECT_EQ(fInfos->Updates, before);
  info->SetDefaultUsageType(utKey);
  EXPECT_EQ(fInfos->Updates, before + 1);
  // From here on each notice raises. A setter has stored its value by the time it notifies, so it
  // must put the old one back before the error leaves it.
  fInfos->Fail = true;
  EXPECT_EQ(ErrorOf([&] { info->SetDataType(dtInteger); }), "refused");
  EXPECT_EQ(info->get_DataType(), dtFloat);
  EXPECT_EQ(ErrorOf([&] { info->SetUsageType(utGroup); }), "refused");
  EXPECT_EQ(info->get_UsageType(), utActive);
  EXPECT_EQ(ErrorOf([&] { info->SetDefaultUsageType(utValue); }), "refused");
  EXPECT_EQ(info->get_DefaultUsageType(), utKey);
  EXPECT_EQ(ErrorOf([&] { info->SetOriginType(iotPattern); }), "refused");
  EXPECT_EQ(info->get_OriginType(), iotUnspecified);
  // Notices pass again before the fixture takes the collection down.
  fInfos->Fail = false;
}

TEST_F(VariableInfosTest, Usable) {
  struct TCase {
    TQZUsageType Before;
    bool Value;
    TQZUsageType After;
  };
  // The first row shows that true does not flatten a specific usage to utActive; the last shows
  // that false on an unused variable changes nothing.
  const std::vector<TCase> cases = {
      {utKey, true, utKey},
      {utUnspecified, true, utActive},
      {utKey, false, utUnspecified},
      {utUnspecified, false, utUnspecified},
  };
  for (const TCase& c : cases) {
    // A new item for each row, so that one result cannot become the start of the next.
    TQZVariableInfo* info = Add(dtInteger, c.Before);
    info->SetUsable(c.Value);
    EXPECT_EQ(info->get_UsageType(), c.After) << int(c.Before) << " " << c.Value;
    // Usable is derived from the usage type: it is true for whatever is not utUnspecified.
    EXPECT_EQ(info->get_Usable(), c.After != utUnspecified);
  }
}

TEST_F(VariableInfosTest, QueriesOfAnEmptyCollection) {
  EXPECT_EQ(Infos()->VariableCount({utActive, utUnspecified, utKey}), 0);
  EXPECT_TRUE(Infos()->get_PresentUsageTypes().IsEmpty());
  EXPECT_TRUE(Infos()->ItemsIndexByUsage({utUnspecified}).empty());
  EXPECT_TRUE(Infos()->ItemsIndexByDataType({dtString}).empty());
  EXPECT_TRUE(Infos()->GetDataTypes().empty());
  // Find queries report a miss with -1 or nil. The raising forms are checked in the next test.
  EXPECT_EQ(Infos()->FindItemIndexByUsage(utUnspecified), -1);
  EXPECT_EQ(Infos()->FindItemByUsage(utUnspecified), nullptr);
}

TEST_F(VariableInfosTest, UsageQueries) {
  // The message carries the caption of the usage type, not its identifier: utPredicted appears as
  // "Output" and utKey as "Key".
  EXPECT_EQ(ErrorOf([&] { Infos()->ItemByUsage(utPredicted); }),
            "Variable with \"Output\" usage type not found");
  EXPECT_EQ(ErrorOf([&] { Infos()->GetItemIndexByUsage(utKey); }),
            "Variable with \"Key\" usage type not found");
  // These four items take the indexes 0 to 3 and have four different data types. Usage utKey
  // occurs twice, at 1 and 2, to test the choice between several matches.
  Add(dtString, utActive);
  Add(dtInteger, utKey);
  Add(dtFloat, utKey);
  Add(dtBoolean, utUnspecified);
  EXPECT_EQ(Infos()->FindItemIndexByUsage(utKey), 1);  // the lower index of two
  EXPECT_EQ(Infos()->GetItemIndexByUsage(utKey), 1);
  EXPECT_EQ(Infos()->FindItemByUsage(utKey)->get_Name(), "VAR2");
  EXPECT_EQ(Infos()->ItemByUsage(utActive)->get_Name(), "VAR1");
  // One active item and two key items match, which makes 3; the unspecified one is left out.
  EXPECT_EQ(Infos()->VariableCount({utKey, utActive}), 3);
  EXPECT_EQ(Infos()->get_PresentUsageTypes(), (TQZUsageTypes{utActive, utKey, utUnspecified}));
  EXPECT_EQ(Infos()->ItemsIndexByUsage({utKey}), (std::vector<int32_t>{1, 2}));
  // The string is at index 0 and the boolean at 3, and the result is in index order.
  EXPECT_EQ(Infos()->ItemsIndexByDataType({dtString, dtBoolean}), (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(Infos()->GetDataTypes(),
            (std::vector<TQZDataType>{dtString, dtInteger, dtFloat, dtBoolean}));
  // The types follow the order of the indexes asked for: 3 gives dtBoolean first, then 0 gives
  // dtString.
  EXPECT_EQ(Infos()->GetDataTypesByIndexes({3, 0}),
            (std::vector<TQZDataType>{dtBoolean, dtString}));
  // With four items, 4 is the first index out of range. The base collection's own message is taken
  // as the expected text, so the checks below do not depend on its wording.
  const std::string indexError = ErrorOf([&] { fInfos->TQZCollection::CollectionItemAt(4); });
  EXPECT_NE(indexError, "");
  EXPECT_EQ(ErrorOf([&] { Infos()->VariableInfoAt(4); }), indexError);
  // One bad index fails the whole query, although index 0 before it is valid.
  EXPECT_EQ(ErrorOf([&] { Infos()->GetDataTypesByIndexes({0, 4}); }), indexError);
}

TEST_F(VariableInfosTest, AssignVariableInfo) {
  // Usage utKey and default utGroup differ on purpose: the copy shows which of the two its usage
  // was taken from.
  TQZVariableInfo* source = Add(dtFloat, utKey);
  source->SetName("Rate");
  source->SetDisplayName("The rate");
  source->SetDefaultUsageType(utGroup);
  Owned<TQZVariableInfos> other = NewOwned<TQZVariableInfos>();
  auto* target = static_cast<TQZVariableInfo*>(other->Add());
  // The target's collection has no "Rate" yet, so the name is copied as well.
  target->AssignVariableInfo(source, true);
  EXPECT_EQ(target->get_Name(), "Rate");
  EXPECT_EQ(target->get_DisplayName(), "The rate");
  EXPECT_EQ(target->get_DataType(), dtFloat);
  EXPECT_EQ(target->get_DefaultUsageType(), utGroup);
  EXPECT_EQ(target->get_UsageType(), utGroup);  // the usage its default implies
  // A name the collection already holds stays; the rest is still copied.
  auto* second = static_cast<TQZVariableInfo*>(other->Add());
  second->AssignVariableInfo(source, false);
  EXPECT_EQ(second->get_Name(), "VAR2");
  EXPECT_EQ(second->get_DisplayName(), "The rate");
  EXPECT_EQ(second->get_DataType(), dtFloat);
  // Without resetUsage the usage is left alone, even though the default copied along with the rest
  // is utGroup.
  EXPECT_EQ(second->get_UsageType(), utUnspecified);
  // A proxy variable gives its target name.
  Owned<TQZVariableInfos> proxies = NewOwned<TQZVariableInfos>(nullptr, ItemClassOf<TProxyInfo>());
  auto* proxy = static_cast<TProxyInfo*>(proxies->Add());
  auto* third = static_cast<TQZVariableInfo*>(other->Add());
  // The proxy interface is named in the cast because the class reaches the variable interface by
  // two paths. The call then finds the proxy interface on the source and asks for its target name.
  third->AssignVariableInfo(static_cast<IQZCustomProxyVariableInfo*>(proxy), false);
  EXPECT_EQ(third->get_Name(), "Target");
  third->AssignVariableInfo(nullptr, true);  // nothing
  EXPECT_EQ(third->get_Name(), "Target");
}

TEST_F(VariableInfosTest, AssignDefaultUsageType) {
  TQZVariableInfo* source = Add();
  source->SetDefaultUsageType(utKey);
  TQZVariableInfo* target = Add();
  const int before = fInfos->Updates;
  // The first flag is off, so the default is written without a notice; the count below proves it.
  target->AssignDefaultUsageType(source, false, false);
  EXPECT_EQ(target->get_DefaultUsageType(), utKey);
  EXPECT_EQ(fInfos->Updates, before);  // stored silently
  source->SetDefaultUsageType(utGroup);
  // Any origin but iotUnspecified marks the setting as the user's, which arms the keepUserSet flag
  // of the next call.
  target->SetOriginType(iotCustom);
  target->AssignDefaultUsageType(source, true, true);  // the user's setting stays
  EXPECT_EQ(target->get_DefaultUsageType(), utKey);
  const int notified = fInfos->Updates;
  // With keepUserSet off the origin no longer matters: utGroup replaces utKey, with exactly one
  // notice.
  target->AssignDefaultUsageType(source, true, false);
  EXPECT_EQ(target->get_DefaultUsageType(), utGroup);
  EXPECT_EQ(fInfos->Updates, notified + 1);
  // A nil source leaves the default as it is and does not reset it.
  target->AssignDefaultUsageType(nullptr, true, false);
  EXPECT_EQ(target->get_DefaultUsageType(), utGroup);
}

TEST_F(VariableInfosTest, ReferencesLoseTheirTargetWithTheVariable) {
  TQZVariableInfo* object = Add(dtFloat);
  Ref<IQZVariableInfo> info(static_cast<IQZVariableInfo*>(object));
  Ref<IQZVariableInfoAccessReference> access = object->GetVariableInfoAccessReference();
  // Asking the variable for its reference interface gives a separate weak object, not the variable
  // itself.
  Ref<IQZVariableInfoReference> weak = Ref<IUnknown>(info.get()).As<IQZVariableInfoReference>();
  ASSERT_TRUE(weak);
  // The item reference is the variable reference itself.
  Ref<IQZItemReference> item = Ref<IUnknown>(info.get()).As<IQZItemReference>();
  EXPECT_EQ(item.get(), static_cast<IQZItemReference*>(weak.get()));
  EXPECT_TRUE(item.As<IQZVariableInfoReference>());
  EXPECT_EQ(weak->GetVariableInfoTarget().get(), info.get());
  EXPECT_EQ(access->GetVariableInfo().get(), info.get());
  // The fixture's collection has no owner, so there is no scope to reach.
  EXPECT_EQ(access->GetScope(), nullptr);
  const int before = fInfos->Updates;
  access->NotifyChanged();
  EXPECT_EQ(fInfos->Updates, before + 1);
  // The strong reference is given up before the deletion, so that only weak ones are left. The raw
  // pointer object must not be used after the next line.
  info = nullptr;
  fInfos->Delete(0);
  EXPECT_EQ(weak->GetVariableInfoTarget(), nullptr);
  EXPECT_EQ(access->GetVariableInfo(), nullptr);
  EXPECT_EQ(access->GetScope(), nullptr);
  access->NotifyChanged();  // nothing
}

TEST_F(VariableInfosTest, ExtensionsAreBuiltOnceAndVendorsAreHeld) {
  TQZVariableInfo* info = Add();
  info->AssignChainedExtensions(nullptr, 1);  // builds the list, chains nothing
  Ref<IQZExtensions> list = info->get_Extensions();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_Count(), 0);
  // A second request returns the same list, so extensions held by a caller stay those of the
  // variable.
  EXPECT_EQ(info->get_Extensions().get(), list.get());
  Ref<TInfosVendor> vendor = Make<TInfosVendor>();
  fInfos->SetVendor(vendor.get());
  // The vendor comes back as the same interface pointer that was set.
  EXPECT_EQ(Infos()->GetVariableInfosVendor().get(),
            static_cast<IQZVariableInfosVendor*>(vendor.get()));
  fInfos->SetVendor(nullptr);
  EXPECT_EQ(fInfos->Vendor(), nullptr);
}

// The collection's vendor is registered in its owner's scope and replaced there; extensions
// reach that scope through the access reference.
TEST_F(VariableInfosTest, VendorMovesInTheOwnersScope) {
  Ref<TScopeOwner> owner = Make<TScopeOwner>();
  Ref<IQZInterfacesScope> scope = owner->get_Scope();
  Ref<IQZClassObjectsLocator> locator = scope.As<IQZClassObjectsLocator>();
  ASSERT_TRUE(locator);
  // Declared after the owner and so destroyed before it, which keeps the owner pointer in the
  // collection valid for its whole life.
  Owned<TQZVariableInfos> infos = NewOwned<TQZVariableInfos>(owner.get());
  auto* info = static_cast<TQZVariableInfo*>(infos->Add());
  // The scope comes as IUnknown, the type the remote callers of the access reference know.
  static_assert(std::is_same_v<decltype(std::declval<IQZVariableInfoAccessReference&>().GetScope()),
                               Ref<IUnknown>>);
  // The path runs from the reference to the variable, to its collection, to the owner and to the
  // owner's scope.
  Ref<IUnknown> reached = info->GetVariableInfoAccessReference()->GetScope();
  EXPECT_TRUE(SameInterfaceInstance(reached.get(), scope.get()));
  EXPECT_EQ(reached.As<IQZInterfacesScope>().get(), scope.get());
  Ref<TInfosVendor> first = Make<TInfosVendor>();
  Ref<TInfosVendor> second = Make<TInfosVendor>();
  Ref<IUnknown> found;
  // Nothing is registered until a vendor is set, so the lookup fails at first.
  EXPECT_FALSE(locator->FindObject(IQZVariableInfosVendor::IID, found));
  infos->SetVendor(first.get());
  ASSERT_TRUE(locator->FindObject(IQZVariableInfosVendor::IID, found));
  EXPECT_EQ(found.As<IQZVariableInfosVendor>().get(),
            static_cast<IQZVariableInfosVendor*>(first.get()));
  // Setting another vendor must withdraw the first registration, or the lookup could still find
  // the old one.
  infos->SetVendor(second.get());
  ASSERT_TRUE(locator->FindObject(IQZVariableInfosVendor::IID, found));
  EXPECT_EQ(found.As<IQZVariableInfosVendor>().get(),
            static_cast<IQZVariableInfosVendor*>(second.get()));
  // Setting nil withdraws the registration without a successor.
  infos->SetVendor(nullptr);
  EXPECT_FALSE(locator->FindObject(IQZVariableInfosVendor::IID, found));
}

TEST_F(VariableInfosTest, SaveAndLoad) {
  TQZVariableInfo* info = Add(dtInteger, utKey);
  info->SetName("Count");
  info->SetDefaultUsageType(utGroup);
  info->SetOriginType(iotPattern);
  // The second item keeps the default origin, so the round trip covers a property at its declared
  // default as well as changed ones.
  Add(dtDateTime, utUnspecified);
  Ref<IQZConfigSchemeType> type = TQZVariableInfos::PublishedSchemeType();
  // The scheme declares a root "Vars" of the collection's published type, and the root element
  // added below has that same name.
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Vars", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Vars", nullptr);
  fInfos->SaveConfig(root.get());
  Owned<TQZVariableInfos> target = NewOwned<TQZVariableInfos>();
  // The element just written is read back through its reader interface, without going through text
  // or a file.
  target->LoadConfig(root.As<IQZConfigReaderElement>().get());
  ASSERT_EQ(target->GetCount(), 2);
  TQZVariableInfo* loaded = target->VariableAt(0);
  EXPECT_EQ(loaded->get_Name(), "Count");
  EXPECT_EQ(loaded->get_DataType(), dtInteger);
  EXPECT_EQ(loaded->get_UsageType(), utKey);
  EXPECT_EQ(loaded->get_DefaultUsageType(), utGroup);
  EXPECT_EQ(loaded->get_OriginType(), iotPattern);
  EXPECT_EQ(target->VariableAt(1)->get_DataType(), dtDateTime);
  // The origin returns as iotUnspecified, the default declared for that property.
  EXPECT_EQ(target->VariableAt(1)->get_OriginType(), iotUnspecified);
}

}  // namespace
}  // namespace qz
