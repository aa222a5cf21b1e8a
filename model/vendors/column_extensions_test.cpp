// Column extensions and the output mapping: owners reached through access references, the
// shared empty tune extension and the registered vendors, the compatibility check of a mapping,
// the source's name, notifications, the chained extensions that follow a source (with the
// prompt), the stored form and the lookups.
#include "model/vendors/column_extensions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "config/config_tree.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "core/values/enum_registry.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/table/output_column_defs.h"
#include "model/model_module.h"
#include "model/testing/column_fixtures.h"
#include "model/vendors/column_vendors.h"

namespace qz {
namespace {

using testing::AddTuneColumn;
using testing::ErrorOf;

// Output definitions that count their change notifications.
class TCountedDefs : public TQZOutputColumnDefs {
  // The class does nothing but count, so tests can tell how many times a step notifies the list
  // without changing what the list does.
  QZ_CLASS(TCountedDefs, TQZOutputColumnDefs)

 public:
  // Counts the call first and then passes it to the base, so the list still reacts as an ordinary
  // TQZOutputColumnDefs would.
  void Update(TQZBaseCollectionItem* item) override {
    ++Updates;
    TQZOutputColumnDefs::Update(item);
  }
  // Never reset. A test that cares takes the value before its step and compares the difference,
  // because building the columns may already have notified.
  int Updates = 0;
};

// Two separate lists: fSources is a plain list without a vendor and plays the input columns,
// fTargets has the output vendor and plays the columns that map onto them. Source and Target add
// to the end of their list, so the order of calls in a test decides the column indexes.
struct ColumnMappingTest : ::testing::Test {
  void SetUp() override {
    RegisterModelModule();
    // Set before any test adds a target, since it is the vendor that puts the mapping extension on
    // a column. The module is registered first.
    fTargets->SetVendor(FindOutputColumnDefsVendor(utAdjustable, false).get());
  }
  // The returned pointer is borrowed: the local reference ends with the call and the list keeps
  // the definition alive. After a Clear or Delete that removes the column the pointer must not be
  // used.
  IQZColumnDef* Source(const std::string& name, TQZDataType type) {
    Ref<IQZColumnDef> def = fSources->AddColumnDef();
    def->set_Name(name);
    def->set_DataType(type);
    return def.get();
  }
  // Borrowed in the same way as Source's result. The cast relies on fTargets creating
  // TQZOutputColumnDef items.
  TQZOutputColumnDef* Target(const std::string& name, TQZDataType type) {
    auto* def = static_cast<TQZOutputColumnDef*>(fTargets->Add());
    def->SetName(name);
    def->SetDataType(type);
    return def;
  }
  // Names the interface to convert to, so that the template lookups below get an IQZColumnInfo
  // pointer rather than a class pointer.
  static IQZColumnInfo* Info(TQZColumnInfo* column) { return static_cast<IQZColumnInfo*>(column); }
  // Goes through the output extension to get the mapping as IQZOutputColumnDefMapping, whose Init
  // and SetSourceEx the tests need. ColumnDefMappingOf gives it as the more general
  // IQZColumnInfoMappingTarget.
  static Ref<IQZOutputColumnDefMapping> OutputMappingOf(TQZColumnInfo* column) {
    return GetExtensionOf<IQZOutputColumnDefMappingExtension>(Info(column))->GetOutputMapping();
  }

  // Members are destroyed in reverse order, so the targets with their mappings go before the
  // sources they are linked to.
  Owned<TQZColumnDefs> fSources = NewOwned<TQZColumnDefs>();
  Owned<TCountedDefs> fTargets = NewOwned<TCountedDefs>();
};

TEST_F(ColumnMappingTest, OutputColumnsCarryTheOutputMapping) {
  TQZOutputColumnDef* def = Target("Out", dtFloat);
  Ref<IQZColumnDefMappingExtension> ext = ColumnDefMappingExtensionOf(Info(def));
  ASSERT_TRUE(ext);
  EXPECT_TRUE(Supports(ext.get(), IQZOutputColumnDefMappingExtension::IID));
  // Both sides are IQZColumnDef pointers, so this compares like with like. The next check goes
  // back to the implementing object instead, as it starts from a different interface.
  EXPECT_EQ(ext->GetColumnDefValue().get(), static_cast<IQZColumnDef*>(def));
  EXPECT_EQ(InterfaceToObject(ext->GetColumnInfoValue().get()), def);
  Ref<IQZColumnInfoMappingTarget> mapping = ext->get_Mapping();
  // Asking twice gives the same object, so a link made through one reference is seen through the
  // next.
  EXPECT_EQ(mapping.get(), ext->get_Mapping().get());
  EXPECT_TRUE(Supports(mapping.get(), IQZOutputColumnDefMapping::IID));
  EXPECT_EQ(InterfaceToObject(mapping->get_Target().get()), def);
  EXPECT_EQ(ext->get_Source(), nullptr);
  // Without a source the index is -1, which cannot be mistaken for the first column, index 0.
  EXPECT_EQ(ext->get_SourceIndex(), -1);
  EXPECT_EQ(mapping->get_SourceName(), "");
  // The setter raises even for the target the mapping already has, so the refusal does not depend
  // on the value passed.
  EXPECT_EQ(ErrorOf([&] { mapping->set_Target(Info(def)); }), "Target property is read-only");
  // The extension lives in the list; a mapping held past the definition answers nil targets.
  fTargets->Clear();
  // The reference held here keeps the mapping alive but not its definition, so the mapping has to
  // cope with a target that is gone.
  EXPECT_EQ(mapping->get_Target(), nullptr);
}

TEST_F(ColumnMappingTest, SourcesMustBeCompatible) {
  // Each row reads target first, then source. Widening goes one way: a dtFloat target takes a
  // dtInteger source, but a dtInteger target refuses dtFloat. dtVariant matches the other types
  // tried here on either side except dtNone, and dtNone goes only with dtNone.
  const struct {
    TQZDataType target, source;
    bool passes;
  } cases[] = {
      {dtFloat, dtInteger, true},   {dtInteger, dtFloat, false},  {dtInteger, dtInteger, true},
      {dtVariant, dtString, true},  {dtString, dtVariant, true},  {dtVariant, dtNone, false},
      {dtNone, dtVariant, false},   {dtNone, dtNone, true},       {dtString, dtInteger, false},
      {dtDateTime, dtFloat, false}, {dtBoolean, dtVariant, true}, {dtVariant, dtVariant, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " over " + std::to_string(c.source));
    // Both lists start empty in each round, so no column or link from the previous row can affect
    // this one.
    fSources->Clear();
    fTargets->Clear();
    // Has the target's own type, so linking it first passes in every row, dtNone included. It
    // gives the mapping a known source to fall back on when the second link is refused.
    IQZColumnDef* previous = Source("Before", c.target);
    IQZColumnDef* source = Source("Src", c.source);
    TQZOutputColumnDef* target = Target("Out", c.target);
    Ref<IQZColumnInfoMappingTarget> mapping = ColumnDefMappingOf(Info(target));
    mapping->SetSource(previous, false);
    // Only this second SetSource is under test. For the row {dtInteger, dtFloat} the text names
    // Out and Src, and the link stays on Before.
    const std::string error = ErrorOf([&] { mapping->SetSource(source, false); });
    EXPECT_EQ(error, c.passes ? testing::kNoError
                              : "Out column type is not compatible with Src source column type");
    // A refused source leaves the mapping as it was.
    EXPECT_EQ(mapping->get_Source().get(), c.passes ? source : previous);
    // The name is checked apart from the source because it is kept separately and could otherwise
    // change although the link was refused.
    EXPECT_EQ(mapping->get_SourceName(), c.passes ? "Src" : "Before");
  }
  // A nil source passes and unlinks, clearing the name.
  fSources->Clear();
  fTargets->Clear();
  TQZOutputColumnDef* target = Target("Out", dtInteger);
  Ref<IQZColumnInfoMappingTarget> mapping = ColumnDefMappingOf(Info(target));
  mapping->SetSource(Source("A", dtInteger), false);
  // Starts from a linked mapping, so the empty name below shows a deliberate unlink. This differs
  // from a source that is deleted, whose name is kept.
  mapping->SetSource(nullptr, false);
  EXPECT_EQ(mapping->get_Source(), nullptr);
  EXPECT_EQ(mapping->get_SourceName(), "");
}

TEST_F(ColumnMappingTest, InitAndSetSourceExDoNotCheck) {
  IQZColumnDef* source = Source("Ratio", dtFloat);
  source->set_DisplayName("The ratio");
  source->set_DefaultUsageType(utActive);
  TQZOutputColumnDef* target = Target("Count", dtInteger);
  Ref<IQZOutputColumnDefMapping> mapping = OutputMappingOf(target);
  // A dtFloat source on a dtInteger target is a pair that SetSource refuses. Here it links, and
  // the target keeps dtInteger.
  mapping->SetSourceEx(source, ecqmChange);
  EXPECT_EQ(mapping->get_Source().get(), source);
  EXPECT_EQ(target->DataType(), dtInteger);  // linked as it is

  // Init lets the target take the source's properties first (its name is free: taken).
  TQZOutputColumnDef* other = Target("Other", dtInteger);
  // With true the target gives up its own properties before the link: Other with dtInteger becomes
  // Amount with dtFloat, and the mapping records the name Amount.
  OutputMappingOf(other)->Init(Source("Amount", dtFloat), true);
  EXPECT_EQ(other->Name(), "Amount");
  EXPECT_EQ(other->DataType(), dtFloat);
  EXPECT_EQ(OutputMappingOf(other)->get_SourceName(), "Amount");
  // Its default usage comes from the source too (without a notification of its own).
  OutputMappingOf(target)->Init(source, false);
  // The source was set to utActive at the start of the test, and the target was never given a
  // usage of its own.
  EXPECT_EQ(target->DefaultUsageType(), utActive);
  EXPECT_EQ(target->GetDisplayName(), "The ratio");
}

TEST_F(ColumnMappingTest, TheSourceNameOutlivesTheSource) {
  IQZColumnDef* first = Source("First", dtInteger);
  IQZColumnDef* source = Source("Src", dtInteger);
  TQZOutputColumnDef* target = Target("Out", dtInteger);
  Ref<IQZColumnDefMappingExtension> ext = ColumnDefMappingExtensionOf(Info(target));
  ext->get_Mapping()->SetSource(source, false);
  // First was added before Src, so Src is at position 1.
  EXPECT_EQ(ext->get_SourceIndex(), 1);
  // Deleting First moves Src from 1 to 0. The index follows the source's present position and is
  // not a number remembered when the link was made. From here on the pointer first is no longer
  // valid.
  fSources->Delete(0);
  EXPECT_EQ(ext->get_SourceIndex(), 0);
  (void)first;
  // A rename is followed while the source lives, and kept when it is gone.
  source->set_Name("Renamed");
  EXPECT_EQ(ext->get_Mapping()->get_SourceName(), "Renamed");
  // Removes the source while the mapping still points to it. The link then reads as nil and the
  // index as -1, and only the name last seen remains.
  fSources->Clear();
  EXPECT_EQ(ext->get_Source(), nullptr);
  EXPECT_EQ(ext->get_SourceIndex(), -1);
  EXPECT_EQ(ext->get_Mapping()->get_SourceName(), "Renamed");
}

TEST_F(ColumnMappingTest, ANewSourceNameNotifiesTheTargetOnce) {
  IQZColumnDef* a = Source("A", dtInteger);
  IQZColumnDef* b = Source("B", dtInteger);
  // Gives A a usage to pass on, so the first link changes both the source name and the default
  // usage of the target. One notification must cover both.
  a->set_DefaultUsageType(utGroup);
  TQZOutputColumnDef* target = Target("Out", dtInteger);
  Ref<IQZColumnInfoMappingTarget> mapping = ColumnDefMappingOf(Info(target));
  // Taken after the target is named and typed, so only the SetSource calls are counted.
  const int before = fTargets->Updates;
  mapping->SetSource(a, false);
  EXPECT_EQ(fTargets->Updates, before + 1);
  // The default usage follows silently.
  EXPECT_EQ(target->DefaultUsageType(), utGroup);
  mapping->SetSource(a, false);  // the same source: no change
  EXPECT_EQ(fTargets->Updates, before + 1);
  mapping->SetSource(b, false);
  // Moving from A to B is again one notification, not one for unlinking and one for linking.
  EXPECT_EQ(fTargets->Updates, before + 2);
}

TEST_F(ColumnMappingTest, TheMappingIsMadeOnceUnderConcurrency) {
  TQZOutputColumnDef* target = Target("Out", dtInteger);
  // The extension is fetched before the threads start, so they compete only for the creation of
  // the mapping inside it.
  Ref<IQZColumnDefMappingExtension> ext = ColumnDefMappingExtensionOf(Info(target));
  // Sized in advance so that each thread writes its own element and the vector never reallocates.
  // No lock is needed for that.
  std::vector<IQZColumnInfoMappingTarget*> seen(8);
  // Holds the threads back until all have been created, which makes their first get_Mapping calls
  // overlap more often.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Only the address is kept, and the thread's own reference is dropped at once. The addresses
      // are compared and never followed.
      seen[i] = ext->get_Mapping().get();
    });
  go.store(true);
  // Joining comes before seen is read: it makes every thread's write visible to the loop below.
  for (std::thread& t : threads) t.join();
  for (IQZColumnInfoMappingTarget* m : seen) EXPECT_EQ(m, seen[0]);
}

// Chained extensions follow the source; a prompt decides when they were changed.
struct ColumnMappingChainedTest : ColumnMappingTest {
  // Makes a dtInteger source that also carries the test's chained extension with the given value,
  // so that a copied value shows which source it came from.
  IQZColumnDef* ChainedSource(const std::string& name, int32_t value) {
    IQZColumnDef* source = Source(name, dtInteger);
    Ref<IQZExtension> added = source->get_Extensions().As<IQZExtensionsEx>()->AddByGuid(
        testing::IQZTestChainedVendor::IID);
    // SetValue belongs to the class and not to the interface, hence the step from the interface to
    // the implementing object.
    dynamic_cast<testing::TTestChainedExtension*>(InterfaceToObject(added.get()))->SetValue(value);
    return source;
  }
  // The result is borrowed: the local reference ends with the call, and the column's extension
  // list is what keeps the object.
  static testing::TTestChainedExtension* ChainedOf(TQZColumnInfo* column) {
    Ref<testing::IQZTestChained> e =
        FindExtensionAs<testing::IQZTestChained>(column->GetExtensions().get());
    return dynamic_cast<testing::TTestChainedExtension*>(InterfaceToObject(e.get()));
  }
  // Built after the base fixture's lists but before SetUp runs, and destroyed before those lists
  // are.
  testing::TTestExtensionVendorsRegistration fRegistration;
};

// The value of the target's chained extension shows each outcome: 1 copied from A, 5 set by hand,
// 5 kept after cancel and after no, 2 copied from B after yes, 8 set by hand and kept without a
// prompt.
TEST_F(ColumnMappingChainedTest, AChangedExtensionIsSynchronisedOnlyWhenTheUserAgrees) {
  IQZColumnDef* a = ChainedSource("A", 1);
  IQZColumnDef* b = ChainedSource("B", 2);
  TQZOutputColumnDef* target = Target("Out", dtInteger);
  Ref<IQZOutputColumnDefMapping> mapping = OutputMappingOf(target);
  // The target starts without a chained extension. Synchronising creates one with A's value 1, and
  // it does not count as overridden because nobody changed it on the target.
  mapping->SetSourceEx(a, ecqmSynchronize);
  testing::TTestChainedExtension* chained = ChainedOf(target);
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(chained->Value(), 1);
  EXPECT_FALSE(chained->get_Overridden());
  chained->SetValue(5);  // the user's change
  EXPECT_TRUE(chained->get_Overridden());

  std::vector<std::string> asked;
  TQZMessageQueryResult answer = mqrCancel;
  // The delegate captures answer by reference, so assigning answer between the calls changes the
  // reply without making a new delegate.
  Ref<IQZMessageQueryDelegate> query = testing::MakeTestMessageQuery([&](const std::string& m) {
    asked.push_back(m);
    return answer;
  });
  // SetSourceQueried is called on the class, so the mapping object behind the interface is needed.
  auto* object = dynamic_cast<TQZBaseColumnInfoMapping*>(mapping.get());
  ASSERT_NE(object, nullptr);
  // Cancel: nothing changes, not even the source.
  object->SetSourceQueried(b, query.get());
  ASSERT_EQ(asked.size(), 1u);
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
  // message starts with this text. What follows it is left open and printed on failure.
  EXPECT_EQ(asked[0].rfind("The following configured extensions differ", 0), 0u) << asked[0];
  EXPECT_EQ(mapping->get_Source().get(), a);
  EXPECT_EQ(chained->Value(), 5);
  // No: the changed value stays, the source is taken.
  answer = mqrNo;
  object->SetSourceQueried(b, query.get());
  EXPECT_EQ(mapping->get_Source().get(), b);
  EXPECT_EQ(chained->Value(), 5);
  // Yes: the extension follows the new source again.
  object->SetSourceQueried(a, query.get());
  answer = mqrYes;
  object->SetSourceQueried(b, query.get());
  // Yes discards the 5 and takes B's value 2. The overridden mark goes with it, so the extension
  // counts as following its source again.
  EXPECT_EQ(chained->Value(), 2);
  EXPECT_FALSE(chained->get_Overridden());
  // Without a query (the interface's SetSource) a changed extension keeps its value.
  chained->SetValue(8);
  // A's value is 1, so the 8 found afterwards shows that the source moved while the changed
  // extension was left alone.
  mapping->SetSource(a, false);
  EXPECT_EQ(mapping->get_Source().get(), a);
  EXPECT_EQ(chained->Value(), 8);
}

TEST_F(ColumnMappingTest, TheSourceNameIsStoredUnderMapping) {
  TQZOutputColumnDef* target = Target("Out", dtInteger);
  target->SetOriginType(iotCustom);  // stored with its origin
  ColumnDefMappingOf(Info(target))->SetSource(Source("Src", dtInteger), false);
  Ref<IQZConfigSchemeType> type = TQZColumnInfos::PublishedSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Cols", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Cols", nullptr);
  fTargets->SaveConfig(root.get());

  // Item / Extensions / Item (the mapping vendor's GUID) / Extension / Mapping @Source.
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  // Walks one child element per name. Once a name is not found the result stays null for the rest
  // of the path, so a wrong path ends in the ASSERT_TRUE instead of a null call.
  const auto child = [](Ref<IQZConfigReaderElement> e, std::initializer_list<const char*> path) {
    for (const char* name : path) e = e ? e->GetReaderElements()->FindReader(name) : nullptr;
    return e;
  };
  // The first Item is the column, the second the first entry in its list of extensions.
  Ref<IQZConfigReaderElement> item = child(reader, {"Item", "Extensions", "Item"});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->ReadGuid("Guid"), IQZOutputColumnDefMappingExtensionVendor::IID);
  Ref<IQZConfigReaderElement> mapping = child(item, {"Extension", "Mapping"});
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->ReadString("Source"), "Src");

  Owned<TQZOutputColumnDefs> loaded = NewOwned<TQZOutputColumnDefs>();
  // Set before LoadConfig, as in SetUp, so that the columns being loaded get the mapping extension
  // that receives the stored name.
  loaded->SetVendor(FindOutputColumnDefsVendor(utAdjustable, false).get());
  loaded->LoadConfig(reader.get());
  ASSERT_EQ(loaded->GetCount(), 1);
  Ref<IQZColumnInfoMappingTarget> back = ColumnDefMappingOf(Info(loaded->ColumnDefAtIndex(0)));
  EXPECT_EQ(back->get_SourceName(), "Src");
  // Loading restores the name alone. No list of sources was offered, so the link itself stays nil
  // until someone sets it.
  EXPECT_EQ(back->get_Source(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Extension bases, the empty tune extension, vendors and lookups

TEST(ColumnExtensionsTest, RegisteredVendorsAreTheSharedOnes) {
  RegisterModelModule();
  Ref<IQZExtensionVendorsLocator> locator = ExtensionVendorsLocator();
  Ref<IQZExtensionVendor> byGuid;
  locator->GetObject(IQZNullTuneColumnDefExtensionVendor::IID, byGuid);
  // Both sides go through IQZExtensionVendor before IUnknown. Pointers to different interfaces of
  // one object may differ in address, so they are brought to the same one before comparing.
  EXPECT_EQ(static_cast<IUnknown*>(byGuid.get()),
            static_cast<IUnknown*>(
                Ref<IQZExtensionVendor>(NullTuneColumnDefExtensionVendor().get()).get()));
  locator->GetObject(IQZOutputColumnDefMappingExtensionVendor::IID, byGuid);
  EXPECT_EQ(byGuid.get(), OutputColumnDefMappingExtensionVendor().get());
  // The factory interfaces of their families.
  EXPECT_TRUE(Supports(byGuid.get(), IQZColumnDefMappingExtensionFactory::IID));
  EXPECT_TRUE(Supports(byGuid.get(), IQZColumnDefExtensionFactory::IID));
  EXPECT_TRUE(Supports(byGuid.get(), IQZColumnDefMappingExtensionVendor::IID));
  EXPECT_TRUE(
      Supports(NullTuneColumnDefExtensionVendor().get(), IQZTuneColumnDefExtensionFactory::IID));
  // The empty tune vendor hands out the one shared extension, which takes no owner.
  Ref<IQZExtension> a =
      NullTuneColumnDefExtensionVendor()->GetExtensionFactory()->CreateExtension();
  Ref<IQZExtension> b =
      NullTuneColumnDefExtensionVendor()->GetExtensionFactory()->CreateExtension();
  // One instance serves every caller, so the extension can hold nothing that belongs to a single
  // column. That is why Initialize and GetOwnerValue answer nil below.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(static_cast<IUnknown*>(a.get()),
            static_cast<IUnknown*>(Ref<IQZExtension>(NullTuneColumnDefExtension().get()).get()));
  EXPECT_EQ(a->Initialize(a.get()), nullptr);
  EXPECT_EQ(a->GetOwnerValue(), nullptr);
  // Its class vendor is the empty tune vendor.
  EXPECT_TRUE(
      SameInterfaceInstance(GetVendor(a.get()).get(), NullTuneColumnDefExtensionVendor().get()));
  EXPECT_EQ(GetVendorGuid(a.get()), IQZNullTuneColumnDefExtensionVendor::IID);
}

TEST(ColumnExtensionsTest, TunedColumnsCarryTheEmptyTuneExtension) {
  RegisterModelModule();
  Owned<TQZTuneColumnDefs> defs = NewOwned<TQZTuneColumnDefs>();
  defs->SetVendor(FindColumnDefsVendor(cutCommon, false).get());
  IQZTuneColumnDef* def = AddTuneColumn(defs.get(), "A", dtInteger, dkDiscrete, utActive);
  Ref<IQZTuneColumnDefExtension> ext = def->get_Extension();
  ASSERT_TRUE(ext);
  EXPECT_TRUE(Supports(ext.get(), IQZNullTuneColumnDefExtension::IID));
  // The extension is shared between columns, so it cannot name an owner even though it was reached
  // through def.
  EXPECT_EQ(ext->GetTuneColumnDefValue(), nullptr);
  EXPECT_EQ(ext->GetTuneState(), 0);
  EXPECT_EQ(GetColumnDefExtension<IQZNullTuneColumnDefExtension>(def).get(),
            NullTuneColumnDefExtension().get());
  EXPECT_EQ(GetTuneColumnDefExtension<IQZNullTuneColumnDefExtension>(def).get(),
            NullTuneColumnDefExtension().get());
  // The column does have a tune extension, but that extension is not a mapping. The lookup raises
  // with the identifier of the interface asked for instead of returning nil.
  EXPECT_EQ(ErrorOf([&] { GetColumnDefExtension<IQZColumnDefMappingExtension>(def); }),
            "Interface with {65A48410-C037-4E7C-AABA-C9CEEDB491D5} identifier not supported by "
            "the object");
  // Any other column definition is refused.
  Owned<TQZColumnDefs> plain = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> other = plain->AddColumnDef();
  EXPECT_EQ(ErrorOf([&] { GetTuneColumnDefExtension<IQZNullTuneColumnDefExtension>(other.get()); }),
            "Interface with {78CA88E7-18EA-487B-9B1E-D42B94744F68} identifier not supported by "
            "the object");
}

// A tune extension of a node kind: it sees its tuned column and hears of its changes.
class TNodeTuneExtension : public TQZTuneColumnDefExtension {
  QZ_CLASS(TNodeTuneExtension, TQZTuneColumnDefExtension)

 public:
  // Counted so the test can see that a call on the access reference arrives at this object.
  void OwnerChanged() override { ++OwnerChanges; }
  int OwnerChanges = 0;

 protected:
  // Any value but 0 would do: 0 is what the shared empty extension answers, so 3 proves that this
  // class was asked.
  uint8_t DoGetTuneState() override { return 3; }
};

// Gives the test's vendor an identifier of its own, distinct from that of the empty tune vendor.
struct IQZTestNodeTuneVendor : IQZTuneColumnDefExtensionVendor {
  QZ_INTERFACE(IQZTestNodeTuneVendor, IQZTuneColumnDefExtensionVendor,
               "{C7A2E0B4-1F3D-4B6A-9E85-2D4C6B8A0F13}", "QZ_Test")
};
using TNodeTuneVendor =
    TQZFactoryExtensionVendorOf<IQZTestNodeTuneVendor, IQZTuneColumnDefExtensionFactory,
                                IQZTuneColumnDefExtension, TNodeTuneExtension>;

class TNodeColumnsVendor : public TQZCommonTuneColumnDefsVendor {
  QZ_CLASS(TNodeColumnsVendor, TQZCommonTuneColumnDefsVendor)

 public:
  using TQZCommonTuneColumnDefsVendor::TQZCommonTuneColumnDefsVendor;
  Ref<IQZTuneColumnDefExtensionVendor> get_ExtensionVendor() override {
    // The returned reference is taken before the temporary from Make ends with this statement, so
    // the vendor survives the return. Each call makes a new vendor.
    return Ref<IQZTuneColumnDefExtensionVendor>(
        static_cast<IQZTestNodeTuneVendor*>(Make<TNodeTuneVendor>().get()));
  }
};

TEST(ColumnExtensionsTest, TuneExtensionsReachTheirColumnThroughItsAccessReference) {
  RegisterModelModule();
  Owned<TQZTuneColumnDefs> defs = NewOwned<TQZTuneColumnDefs>();
  // The vendor class is part of the sharing key, so this is not the instance that
  // TQZCommonTuneColumnDefsVendor gives for the same cutCommon and false.
  defs->SetVendor(FindColumnDefsVendor<TNodeColumnsVendor>(cutCommon, false).get());
  IQZTuneColumnDef* def = AddTuneColumn(defs.get(), "A", dtInteger, dkDiscrete, utActive);
  Ref<IQZTuneColumnDefExtension> ext = def->get_Extension();
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->GetTuneColumnDefValue().get(), def);
  EXPECT_EQ(ext->GetColumnDefValue().get(), static_cast<IQZColumnDef*>(def));
  EXPECT_EQ(ext->GetTuneState(), 3);
  auto* object = dynamic_cast<TNodeTuneExtension*>(InterfaceToObject(ext.get()));
  ASSERT_NE(object, nullptr);
  // Comes back as the general access reference. The tuned interface, with OwnerChanged and the way
  // back to the extension, has to be queried from it.
  Ref<IQZExtensionAccessReference> plainAccess = object->GetExtensionAccessReference();
  Ref<IQZTuneColumnDefExtensionAccessReference> access =
      plainAccess.As<IQZTuneColumnDefExtensionAccessReference>();
  ASSERT_TRUE(access);
  EXPECT_EQ(access->GetTuneColumnDefExtension().get(), ext.get());
  access->OwnerChanged();
  EXPECT_EQ(object->OwnerChanges, 1);
  // The owner is held weakly: once the column is gone the extension answers nil.
  defs->Clear();
  EXPECT_EQ(ext->GetTuneColumnDefValue(), nullptr);
  EXPECT_EQ(ext->GetColumnInfoValue(), nullptr);
  // And its access reference does nothing once the extension is gone.
  ext = nullptr;
  // The column and ext have both let go of the extension, so the pointer object must not be used
  // any more. The call passes if it returns quietly.
  access->OwnerChanged();
  EXPECT_EQ(access->GetTuneColumnDefExtension(), nullptr);
}

TEST(ColumnExtensionsTest, LookupsOfColumnExtensions) {
  RegisterModelModule();
  EXPECT_EQ(FindColumnInfoExtension<IQZColumnDefMappingExtension>(nullptr), nullptr);
  Owned<TQZColumnDefs> plain = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> def = plain->AddColumnDef();
  // A column without a mapping extension gives nil from the Find lookup, while ColumnDefMappingOf
  // raises for the very same column.
  EXPECT_EQ(FindColumnInfoExtension<IQZColumnDefMappingExtension>(def.get()), nullptr);
  EXPECT_EQ(ErrorOf([&] { ColumnDefMappingOf(def.get()); }),
            "No extension for {65A48410-C037-4E7C-AABA-C9CEEDB491D5} base identifier found");
  Owned<TQZOutputColumnDefs> output = NewOwned<TQZOutputColumnDefs>();
  output->SetVendor(FindOutputColumnDefsVendor(utAdjustable, false).get());
  Ref<IQZColumnDef> mapped = output->AddColumnDef();
  EXPECT_TRUE(FindColumnInfoExtension<IQZColumnDefMappingExtension>(mapped.get()));

  // The prompting synchronisation and the update of a column's extensions take nil columns.
  Ref<IQZChainedExtensionsAccess> access =
      CreateChainedExtensionHelper(mapped->get_Extensions().get());
  // Starts as true so that the false checked below can only come from the call itself.
  bool cancelled = true;
  SyncColumnExtensions(access.get(), nullptr, nullptr, cancelled);
  EXPECT_FALSE(cancelled);
  // These two calls have no expectation after them: the point is that a nil column and a nil
  // helper are both accepted without an error.
  UpdateColumnExtensions(access.get(), nullptr, ecqmSynchronize);
  UpdateColumnExtensions(nullptr, def.get(), ecqmSynchronize);
}

}  // namespace
}  // namespace qz
