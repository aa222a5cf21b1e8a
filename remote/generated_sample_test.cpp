// The generator's output for a test description (tools/idlgen/testdata/sample.idl) compiles,
// can be implemented, and registers and withdraws what it describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/registry/intf_metadata.h"
#include "core/values/variant.h"
#include "remote/interface_registry.h"
#include "tools/idlgen/testdata/sample_intf.h"
#include "tools/idlgen/testdata/sample_intf_ids.h"

namespace qz {
namespace {

// An implementation of the generated declarations: the signatures are usable as written.
class TSampleItem : public TQZImplements<TQZInterfacedObject, IQZSampleItem> {
  QZ_CLASS(TSampleItem, TQZInterfacedObject)

 public:
  std::string get_Name() override { return fName; }
  void set_Name(std::string_view value) override { fName = value; }
  TSampleKind get_Kind() override { return skLarge; }
  void set_Flags(TSampleFlags value) override { fFlags = value; }
  std::vector<int32_t> get_Values() override { return {1, 2}; }
  Variant get_Value() override { return Variant(); }
  void Recalculate(int32_t /*depth*/) override {}
  void Changed() override {}

  std::string fName;
  TSampleFlags fFlags = 0;
};

const TQZInterfaceMetadataEntry* FindEntry(std::string_view name) {
  for (auto* r = TQZPropMetadataRegistrators::First(); r; r = TQZPropMetadataRegistrators::Next(r))
    for (int32_t i = 0; i < r->Count; ++i)
      if (r->Table[i].TypeInfo()->Name == name) return &r->Table[i];
  return nullptr;
}

TEST(GeneratedSample, DeclarationsCanBeImplemented) {
  Ref<IQZSampleItem> item = Make<TSampleItem>();
  item->set_Name("a");
  EXPECT_EQ(item->get_Name(), "a");
  EXPECT_EQ(item->get_Kind(), skLarge);
  EXPECT_EQ(item->get_Values().size(), 2u);
  EXPECT_EQ(TypeInfoOf<IQZSampleList>()->ParentInfo(), TypeInfoOf<IQZSampleItem>());
  EXPECT_EQ(typeinfo::TSampleKind.MaxValue, 2);
  EXPECT_EQ(typeinfo::TSampleFlags.Kind, TQZTypeKind::Set);
}

TEST(GeneratedSample, AsyncTwinTakesTheNextId) {
  EXPECT_EQ(IQZSampleItem_Recalculate_MethodID, 90007);
  EXPECT_EQ(IQZSampleItem_RecalculateAsync_MethodID, 90008);
  EXPECT_EQ(IQZSampleItem_Changed_MethodID, 90009);
}

TEST(GeneratedSample, MetadataIsRegisteredAndWithdrawn) {
  const int32_t before = TQZPropMetadataRegistrators::Count();
  RegisterSamplePropMetadata();
  EXPECT_EQ(TQZPropMetadataRegistrators::Count(), before + 1);
  const TQZInterfaceMetadataEntry* item = FindEntry("IQZSampleItem");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Visibility, amPublic);
  EXPECT_EQ(item->MethodCount, 8u);  // the twin is not a method of the C++ interface
  ASSERT_EQ(item->PropertiesCount, 5);
  const TQZPropertyMetadataEntry& values = item->Properties[3];
  EXPECT_STREQ(values.Name, "Values");
  ASSERT_NE(values.TypeInfo, nullptr);
  EXPECT_EQ(values.TypeInfo()->Kind, TQZTypeKind::DynArray);
  EXPECT_EQ(values.TypeInfo()->ElementType(), &typeinfo::Integer);
  EXPECT_EQ(values.DataKind, ipdkNone);
  EXPECT_STREQ(item->Properties[0].Caption, "Имя");
  EXPECT_EQ(item->Properties[2].DataType, ipdtWord);  // a set of two bytes
  EXPECT_STREQ(item->Properties[4].VariantTypeProperty, "Kind");
  const TQZInterfaceMetadataEntry* list = FindEntry("IQZSampleList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Properties[1].IsSealed, 1);
  EXPECT_EQ(list->Properties[1].IndexDataType, ipdtNativeInt);
  // IUnknown closes the table.
  for (auto* r = TQZPropMetadataRegistrators::First(); r;
       r = TQZPropMetadataRegistrators::Next(r)) {
    if (r->Table[0].TypeInfo() == TypeInfoOf<IQZWorkItem>()) {
      EXPECT_EQ(r->Table[r->Count - 1].TypeInfo(), TypeInfoOf<IUnknown>());
    }
  }
  FinalizeSamplePropMetadata();
  EXPECT_EQ(TQZPropMetadataRegistrators::Count(), before);
  EXPECT_EQ(FindEntry("IQZSampleItem"), nullptr);
}

TEST(GeneratedSample, RemoteRegistrations) {
  RegisterSampleRemoteInterfaces();
  EXPECT_EQ(FindRemoteInterfaceID(IQZSampleItem::IID), IQZSampleItem_InterfaceID);
  const TQZRemoteInterfaceInfo& list = GetRemoteInterface(IQZSampleList_InterfaceID);
  EXPECT_FALSE(list.AllowQueryInterface);
  ASSERT_GE(list.MethodIndexCount(), 3);
  EXPECT_EQ(list.MethodIndexes[0], 0);
  // The inherited ids first (the twin included), then the own ones.
  EXPECT_NE(std::find(list.MethodIndexes.begin(), list.MethodIndexes.end(),
                      IQZSampleItem_RecalculateAsync_MethodID),
            list.MethodIndexes.end());
  EXPECT_EQ(list.MethodIndexes.back(), IQZSampleList_Find_MethodID);
  EXPECT_TRUE(IsSkippedMethodWhenLocked(IQZSampleItem_Changed_MethodID));
}

}  // namespace
}  // namespace qz
