/*
 * Checks the metadata layer beneath the loader: type descriptors derived from interface
 * declarations, the numbering rule for accessors, the process-wide list of registrators and the
 * generated core table. The list is shared state that is already filled when the tests start, so
 * the registrator test measures relative to the count it finds and withdraws what it adds. The
 * tests of generated data walk that same list, either through FindEntry or directly where a name
 * alone is ambiguous.
 */
#include "core/registry/intf_metadata.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/containers/arrays.h"
#include "core/core_intf.h"

namespace qz {
namespace {

// Walks the tables in registration order and returns the first row whose type has this name, or
// null. The name is not qualified, so for one shared by several rows, such as "IArray", the later
// rows cannot be reached this way. The result points into the registered table itself.
const TQZInterfaceMetadataEntry* FindEntry(std::string_view name) {
  for (auto* r = TQZPropMetadataRegistrators::First(); r; r = TQZPropMetadataRegistrators::Next(r))
    for (int32_t i = 0; i < r->Count; ++i)
      if (r->Table[i].TypeInfo()->Name == name) return &r->Table[i];
  return nullptr;
}

TEST(InterfaceTypeInfo, ComesFromTheInterfaceDeclaration) {
  const TQZTypeInfo* ref = TypeInfoOf<IQZAccessReference>();
  EXPECT_EQ(ref->Name, "IQZAccessReference");
  EXPECT_EQ(ref->Namespace, "QZ_System");
  EXPECT_EQ(ref->Kind, TQZTypeKind::Interface);
  EXPECT_EQ(ref->Guid, IQZAccessReference::IID);
  // ASSERT rather than EXPECT, because the next line goes on through this pointer.
  ASSERT_EQ(ref->ParentInfo(), TypeInfoOf<IQZReference>());
  EXPECT_EQ(ref->ParentInfo()->ParentInfo(), TypeInfoOf<IUnknown>());
  EXPECT_EQ(TypeInfoOf<IUnknown>()->ParentInfo(), nullptr);
  // One descriptor per type: identity is the comparison.
  EXPECT_EQ(TypeInfoOf<IQZReference>(), TypeInfoOf<IQZReference>());
}

// Instances of one generic interface carry the same GUID but have separate descriptors. Code that
// must tell an array of double from one of int32_t therefore has to compare descriptor addresses,
// not GUIDs.
TEST(InterfaceTypeInfo, GenericInstancesShareTheWireGuid) {
  EXPECT_EQ(TypeInfoOf<IArray<int32_t>>()->Guid, IArray<int32_t>::WireIID);
  EXPECT_EQ(TypeInfoOf<IArray<double>>()->Guid, TypeInfoOf<IArray<int32_t>>()->Guid);
  EXPECT_NE(TypeInfoOf<IArray<double>>(), TypeInfoOf<IArray<int32_t>>());
}

TEST(AccessorPosition, FollowsTheNumberingRule) {
  // IQZColumnInfoLinkDef: parent total 6 (IUnknown 3 + 3 own getters).
  EXPECT_EQ(AccessorPosition(1, 6), 6);
  // Positive numbers are one-based within the interface's own methods: 6 + 2 - 1 = 7.
  EXPECT_EQ(AccessorPosition(2, 6), 7);
  // Negative numbers are absolute and one-based, so -5 gives 5 - 1 = 4. The parent total plays no
  // part, which the 99 in the next case shows.
  EXPECT_EQ(AccessorPosition(-5, 6), 4);
  EXPECT_EQ(AccessorPosition(-6, 99), 5);
  // Zero means that there is no accessor, and -1 is the answer for it.
  EXPECT_EQ(AccessorPosition(0, 6), -1);
}

TEST(PropMetadataRegistrators, KeepRegistrationOrderAndWithdraw) {
  static constexpr TQZInterfaceMetadataEntry kTable[] = {
      {&TypeInfoOf<IQZDisposed>, amPublic, 1, 0, nullptr}};
  // The core table is registered before any test runs, so the list cannot be assumed empty.
  const int32_t before = TQZPropMetadataRegistrators::Count();
  TQZPropMetadataRegistrator a, b;
  a.Init(kTable, 1, true);
  b.Init(kTable, 1, false);
  // Besides leaving the count alone, the repeated call must not move a behind b; the check on last
  // covers that.
  a.Init(kTable, 1, true);  // a second Init changes nothing
  EXPECT_EQ(TQZPropMetadataRegistrators::Count(), before + 2);
  const TQZPropMetadataRegistrator* last = nullptr;
  for (auto* r = TQZPropMetadataRegistrators::First(); r; r = TQZPropMetadataRegistrators::Next(r))
    last = r;
  EXPECT_EQ(last, &b);
  EXPECT_EQ(a.StopOnError, 1);
  EXPECT_EQ(b.StopOnError, 0);
  a.Done();
  b.Done();
  // A second Done has to be harmless too: the count comes back to its starting value and does not
  // drop below it.
  b.Done();
  EXPECT_EQ(TQZPropMetadataRegistrators::Count(), before);
  {
    TQZPropMetadataRegistrator scoped;  // finalised while registered: withdrawn
    scoped.Init(kTable, 1, false);
    EXPECT_EQ(TQZPropMetadataRegistrators::Count(), before + 1);
  }
  EXPECT_EQ(TQZPropMetadataRegistrators::Count(), before);
  // The count alone could be right with wrong members, so the links are walked as well. Both
  // registrators live on the stack and must not stay reachable once the test returns.
  for (auto* r = TQZPropMetadataRegistrators::First(); r; r = TQZPropMetadataRegistrators::Next(r))
    EXPECT_TRUE(r != &a && r != &b);
}

// The table generated from core/core.idl is registered by module initialisation.
TEST(GeneratedCoreMetadata, DescribesTheCoreInterfaces) {
  const TQZInterfaceMetadataEntry* unknown = FindEntry("IUnknown");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->MethodCount, 3u);
  EXPECT_EQ(unknown->PropertiesCount, 0);

  const TQZInterfaceMetadataEntry* ref = FindEntry("IQZReference");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->Visibility, amDefault);
  EXPECT_EQ(ref->MethodCount, 1u);
  ASSERT_EQ(ref->PropertiesCount, 1);
  const TQZPropertyMetadataEntry& target = ref->Properties[0];
  EXPECT_STREQ(target.Name, "Target");
  EXPECT_EQ(target.TypeInfo(), TypeInfoOf<IUnknown>());
  EXPECT_EQ(target.DataKind, ipdkInterface);
  EXPECT_EQ(target.DataType, ipdtDefault);
  EXPECT_EQ(target.IndexType, ipitUnIndexed);
  EXPECT_EQ(target.Caption, nullptr);
  // Getter 1 with Setter 0 describes a read-only property.
  EXPECT_EQ(target.Getter, 1);
  EXPECT_EQ(target.Setter, 0);

  const TQZInterfaceMetadataEntry* count = FindEntry("IArrayLength");
  ASSERT_NE(count, nullptr);
  ASSERT_EQ(count->PropertiesCount, 1);
  EXPECT_EQ(count->Properties[0].DataKind, ipdkInteger);
  EXPECT_EQ(count->Properties[0].DataType, ipdtNativeInt);
  EXPECT_EQ(count->Properties[0].TypeInfo()->Name, "NativeInt");

  // The array instances share one GUID; each describes its Items.
  const TQZInterfaceMetadataEntry* table = nullptr;
  // Reset together with table on a match, so that the loop over the rows uses the length that
  // belongs to the table found.
  int32_t entries = 0;
  for (auto* r = TQZPropMetadataRegistrators::First(); r;
       r = TQZPropMetadataRegistrators::Next(r)) {
    // The core table is recognised by its last row. Reading that row presumes a table with at
    // least one entry.
    if (r->Table[r->Count - 1].TypeInfo() == TypeInfoOf<IUnknown>()) {
      table = r->Table;
      entries = r->Count;
    }
  }
  ASSERT_NE(table, nullptr);  // IUnknown closes the core table
  int32_t arrays = 0;
  for (int32_t i = 0; i < entries; ++i) {
    // The rows are filtered by name here because FindEntry would stop at the first of the five.
    if (table[i].TypeInfo()->Name != "IArray") continue;
    ++arrays;
    EXPECT_EQ(table[i].TypeInfo()->Guid, IArray<int32_t>::WireIID);
    ASSERT_EQ(table[i].PropertiesCount, 1);
    EXPECT_STREQ(table[i].Properties[0].Caption, "Элементы массива");
    // The element count is given as the name of another property, which a reader has to look up to
    // know the index range.
    EXPECT_STREQ(table[i].Properties[0].IndexCountProperty, "Count");
    EXPECT_EQ(table[i].Properties[0].IndexDataType, ipdtNativeInt);
  }
  EXPECT_EQ(arrays, 5);

  const TQZInterfaceMetadataEntry* list = FindEntry("IQZList");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->PropertiesCount, 2);
  EXPECT_EQ(list->Properties[1].IndexType, ipitIndexed);
  EXPECT_EQ(list->Properties[1].Getter, 2);

  const TQZInterfaceMetadataEntry* access = FindEntry("IQZAccessReference");
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->MethodCount, 0u);
  // An interface without properties has a null array, so PropertiesCount has to be consulted
  // before Properties is read.
  EXPECT_EQ(access->Properties, nullptr);
}

}  // namespace
}  // namespace qz
