/*
 * Tests how property metadata tables become interface definitions with parents, accessor slots,
 * names and value ranges. A test wraps a constant array in Table, and the fixture's Load passes it
 * to LoadMetadata inside a queued-exception block, so that errors collected during loading end up
 * as strings in reports while the definitions gather in defs. Lookups by GUID and by property name
 * then read the result back. The interfaces at the top form a chain under IUnknown, and the slot
 * numbers expected further down follow from the method counts written in the table rows.
 */
#include "core/registry/intf_metadata_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/core_intf.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/registry/prop_manager.h"

namespace qz {
namespace {

// Declares two methods of its own, which is the 2 in its table row. After the three methods of
// IUnknown they take positions 3 and 4.
struct IMetaBase : IUnknown {
  QZ_INTERFACE(IMetaBase, IUnknown, "{6F1A3C52-0B8E-4D57-9A61-3E2B0C7D1A01}", "QZ_MetaTest")
  virtual std::string get_Caption() = 0;
  virtual void set_Caption(std::string_view v) = 0;
};
struct IMetaMiddle : IMetaBase {
  QZ_INTERFACE(IMetaMiddle, IMetaBase, "{6F1A3C52-0B8E-4D57-9A61-3E2B0C7D1A02}", "QZ_MetaTest")
  virtual int32_t get_Count() = 0;
};
struct IMetaLeaf : IMetaMiddle {
  QZ_INTERFACE(IMetaLeaf, IMetaMiddle, "{6F1A3C52-0B8E-4D57-9A61-3E2B0C7D1A03}", "QZ_MetaTest")
  virtual int32_t get_Size() = 0;
};
// Its parent (IMetaMiddle) is left out of some tables.
struct IMetaOrphanChild : IMetaLeaf {
  QZ_INTERFACE(IMetaOrphanChild, IMetaLeaf, "{6F1A3C52-0B8E-4D57-9A61-3E2B0C7D1A04}", "QZ_MetaTest")
};

// The trailing 2 is the highest ordinal, so the values run from 0 to 2.
constexpr TQZTypeInfo kColorType{"TMetaColor", "QZ_MetaTypes", TQZTypeKind::Enumeration,
                                 {},           nullptr,        2};

// Getter and Setter are one-based numbers of the interface's own methods: 1 is get_Caption and 2
// is set_Caption. Behind the three methods of IUnknown they become slots 3 + 1 - 1 = 3 and 3 + 2 -
// 1 = 4.
constexpr TQZPropertyMetadataEntry kBaseProps[] = {
    {.Name = "Caption",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkString,
     .DataType = ipdtString,
     .Caption = "Заголовок",
     .Getter = 1,
     .Setter = 2},
};
// The rows differ in how their accessor numbers resolve. Count uses own method 1 and gets slot 5,
// after 3 + 2 inherited methods. Title uses -4 and -5, which give the absolute slots 3 and 4
// whatever the parent's total. Color has 0, meaning no accessor. Strange has usable numbers, but
// its ipitOther index type turns both slots into -1.
constexpr TQZPropertyMetadataEntry kMiddleProps[] = {
    {.Name = "Count",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .Visibility = amPublic,
     .DataKind = ipdkInteger,
     .DataType = ipdtInteger,
     .Getter = 1},
    // Inherited accessor named by its absolute position.
    {.Name = "Title",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkString,
     .DataType = ipdtString,
     .Getter = -4,
     .Setter = -5},
    {.Name = "Color",
     .TypeInfo = &StaticTypeInfo<kColorType>,
     .DataKind = ipdkEnum,
     .DataType = ipdtByte,
     .Getter = 0},
    {.Name = "Parent",
     .TypeInfo = &TypeInfoOf<IMetaBase>,
     .DataKind = ipdkInterface,
     .DataType = ipdtDefault,
     .ChildSelector = "AsVariant|Value"},
    {.Name = "Strange",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .IndexType = ipitOther,
     .DataKind = ipdkInteger,
     .DataType = ipdtInteger,
     .Getter = 1,
     .Setter = 1},
};
// Size and SIZE differ in letter case alone. Both stay in the definition, so its property count is
// 2, but a lookup by name ignores case and returns the later row, captioned "Second".
constexpr TQZPropertyMetadataEntry kLeafProps[] = {
    {.Name = "Size",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .DataKind = ipdkInteger,
     .DataType = ipdtInteger,
     .Caption = "First",
     .Getter = 1},
    {.Name = "SIZE",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .DataKind = ipdkInteger,
     .DataType = ipdtInteger,
     .Caption = "Second",
     .Getter = 1},
};

// The columns are type accessor, visibility, own method count, property count and property array.
// The counts are plain numbers, so adding a property row means raising the matching count as well.
// IUnknown stands last although the others descend from it, which works because parents are linked
// after the rows have been read.
constexpr TQZInterfaceMetadataEntry kTable[] = {
    {&TypeInfoOf<IMetaBase>, amDefault, 2, 1, kBaseProps},
    {&TypeInfoOf<IMetaMiddle>, amPublic, 1, 5, kMiddleProps},
    {&TypeInfoOf<IMetaLeaf>, amDefault, 1, 2, kLeafProps},
    {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
};

// A table handed to the loader without joining the process-wide list.
struct Table {
  TQZPropMetadataRegistrator reg;
  Table(const TQZInterfaceMetadataEntry* entries, int32_t count, bool stop) {
    // The fields are set directly because Init would enter the registrator in the shared list.
    reg.Table = entries;
    reg.Count = count;
    reg.StopOnError = stop ? 1 : 0;
  }
};

// Runs body inside a queued-exception block and returns the messages it reported.
std::vector<std::string> Reports(const std::function<void()>& body) {
  std::vector<std::string> out;
  // Has to be open before body runs, so that errors queued during the call are gathered by this
  // block.
  TQZQueuedExceptionsBlock block;
  body();
  try {
    // With qeaRaise, End throws one aggregate that carries the queued errors; with an empty queue
    // the result stays empty. An exception that leaves body itself is thrown outside this try and
    // goes on to the caller.
    block.End(qeaRaise, {}, true);
  } catch (const EQZAggregateException& e) {
    for (const auto& item : e.Items()) out.push_back(item->Message());
  }
  return out;
}

// gtest builds a new fixture for each test, so defs starts empty every time. Within a test defs
// lives on between Load calls while reports is replaced; a test that needs a second empty set
// declares its own TQZInterfaceDefs.
class MetadataReaderTest : public ::testing::Test {
 protected:
  void Load(std::vector<const TQZPropMetadataRegistrator*> tables) {
    reports = Reports([&] { defs.LoadMetadata(tables, nullptr); });
  }
  TQZInterfaceInfoDef* Def(const TGUID& g) { return defs.FindByGuid(g); }

  TQZInterfaceDefs defs;
  std::vector<std::string> reports;
};

TEST_F(MetadataReaderTest, LoadsDefinitionsWithParentsSlotsAndDefaults) {
  Table t(kTable, 4, true);
  Load({&t.reg});
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(defs.Count(), 4);

  TQZInterfaceInfoDef* base = Def(IMetaBase::IID);
  TQZInterfaceInfoDef* middle = Def(IMetaMiddle::IID);
  TQZInterfaceInfoDef* leaf = Def(IMetaLeaf::IID);
  TQZInterfaceInfoDef* unknown = Def(IUnknown::IID);
  ASSERT_TRUE(base && middle && leaf && unknown);
  EXPECT_EQ(base->get_FullName(), "QZ_MetaTest.IMetaBase");
  EXPECT_EQ(base->get_Visibility(), amPublished);  // amDefault reads back as published
  EXPECT_EQ(middle->get_Visibility(), amPublic);
  EXPECT_EQ(base->Parent, unknown);
  EXPECT_EQ(unknown->Parent, nullptr);
  EXPECT_EQ(middle->get_ParentDef().get(), static_cast<IQZInterfaceInfoDef*>(base));
  // Counts the whole chain: 3 for IUnknown, 2 for IMetaBase, then 1 each for IMetaMiddle and
  // IMetaLeaf, 7 in total.
  EXPECT_EQ(leaf->GetMethodCount(), 3 + 2 + 1 + 1);

  // Slots: own numbers count after the ancestors' methods; negative numbers are absolute.
  struct SlotCase {
    TQZInterfaceInfoDef* def;
    const char* name;
    // -1 marks an accessor that cannot be used, and get_IsReadable and get_IsWritable have to
    // agree with it.
    int32_t getter, setter;
  };
  // An own number n becomes parent total + n - 1. Size in IMetaLeaf has a parent total of 3 + 2 +
  // 1 = 6 and Getter 1, so its slot is 6 + 1 - 1 = 6; it names no setter, hence -1.
  for (const SlotCase& c : {SlotCase{base, "Caption", 3, 4}, SlotCase{middle, "Count", 5, -1},
                            SlotCase{middle, "Title", 3, 4}, SlotCase{middle, "Color", -1, -1},
                            SlotCase{middle, "Strange", -1, -1}, SlotCase{leaf, "Size", 6, -1}}) {
    // Passing false keeps the search to the definition's own properties, so an inherited one
    // cannot stand in for a missing row.
    TQZInterfacePropInfoDef* p = c.def->FindPropertyDef(c.name, false);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->GetterSlot, c.getter) << c.name;
    EXPECT_EQ(p->SetterSlot, c.setter) << c.name;
    EXPECT_EQ(p->get_IsReadable(), c.getter >= 0) << c.name;
    EXPECT_EQ(p->get_IsWritable(), c.setter >= 0) << c.name;
  }
}

// Properties typed by the tables' own enumerations.
struct IMetaKinds : IUnknown {
  QZ_INTERFACE(IMetaKinds, IUnknown, "{6F1A3C52-0B8E-4D57-9A61-3E2B0C7D1A05}", "QZ_MetaTest")
};
// No accessor numbers are given, and the interface's row states 0 methods: these properties serve
// for their type descriptors alone.
constexpr TQZPropertyMetadataEntry kKindsProps[] = {
    {.Name = "DataKind",
     .TypeInfo = &StaticTypeInfo<typeinfo::TQZInterfacePropDataKind>,
     .DataKind = ipdkEnum,
     .DataType = ipdtByte},
    {.Name = "Visibility",
     .TypeInfo = &StaticTypeInfo<typeinfo::TQZAccessModifier>,
     .DataKind = ipdkEnum,
     .DataType = ipdtByte},
};
constexpr TQZInterfaceMetadataEntry kKindsTable[] = {
    {&TypeInfoOf<IMetaKinds>, amDefault, 0, 2, kKindsProps},
    {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
};

// The descriptor of an enumeration supplies both the module-qualified type name and the upper end
// of the value range. Comparing that end with the C++ constants ipdkChar and amPublished makes the
// test fail when descriptor and enumeration drift apart.
TEST_F(MetadataReaderTest, TheTablesEnumerationsAreDescribed) {
  Table t(kKindsTable, 2, true);
  Load({&t.reg});
  ASSERT_TRUE(reports.empty());
  TQZInterfaceInfoDef* kinds = Def(IMetaKinds::IID);
  ASSERT_NE(kinds, nullptr);
  auto* dataKind = kinds->FindPropertyDef("DataKind", false);
  EXPECT_EQ(dataKind->get_FullTypeName(), "QZ_InterfacePropTypes.TQZInterfacePropDataKind");
  int64_t low = 0, high = 0;
  dataKind->ValueRange(low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, ipdkChar);
  auto* visibility = kinds->FindPropertyDef("Visibility", false);
  EXPECT_EQ(visibility->get_FullTypeName(), "QZ_InterfacePropTypes.TQZAccessModifier");
  visibility->ValueRange(low, high);
  EXPECT_EQ(high, amPublished);

  // The same names through the enumeration descriptions.
  struct Case {
    const TQZEnumTypeInfo* info;
    const char* qualified;
    int64_t last;
    const char* lastName;
  };
  // Here last is both the expected highest ordinal and the key for the identifier lookup, so 13
  // has to map to "ipdkChar". The size of one byte agrees with the ipdtByte storage given in
  // kKindsProps.
  for (const Case& c :
       {Case{EnumInfoOf<TQZAccessModifier>(), "QZ_InterfacePropTypes.TQZAccessModifier", 6,
             "amPublished"},
        Case{EnumInfoOf<TQZInterfacePropIndexType>(),
             "QZ_InterfacePropTypes.TQZInterfacePropIndexType", 2, "ipitOther"},
        Case{EnumInfoOf<TQZInterfacePropDataKind>(),
             "QZ_InterfacePropTypes.TQZInterfacePropDataKind", 13, "ipdkChar"},
        Case{EnumInfoOf<TQZInterfacePropDataType>(),
             "QZ_InterfacePropTypes.TQZInterfacePropDataType", 31, "ipdtOleVariant"}}) {
    EXPECT_EQ(c.info->QualifiedName(), c.qualified);
    EXPECT_EQ(c.info->MaxValue, c.last) << c.qualified;
    EXPECT_EQ(c.info->IdentifierOf(c.last), c.lastName) << c.qualified;
    EXPECT_EQ(c.info->OrdSize, 1) << c.qualified;
  }
}

TEST_F(MetadataReaderTest, PropertyDefinitionsAnswerTheirRemotedMembers) {
  Table t(kTable, 4, true);
  Load({&t.reg});
  TQZInterfaceInfoDef* middle = Def(IMetaMiddle::IID);
  TQZInterfaceInfoDef* base = Def(IMetaBase::IID);

  // Spelled in lower case on purpose: the row says "Caption", and the lookup has to find it all
  // the same.
  auto* caption = base->FindPropertyDef("caption", false);
  EXPECT_EQ(caption->get_Caption(), "Заголовок");
  auto* count = middle->FindPropertyDef("Count", false);
  EXPECT_EQ(count->get_Caption(), "Count");  // no caption: the property name
  EXPECT_EQ(count->get_Visibility(), amPublic);
  EXPECT_EQ(middle->FindPropertyDef("Title", false)->get_Visibility(), amPublished);
  EXPECT_EQ(count->get_FullTypeName(), "Integer");

  auto* color = middle->FindPropertyDef("Color", false);
  EXPECT_EQ(color->get_FullTypeName(), "QZ_MetaTypes.TMetaColor");
  EXPECT_EQ(color->get_TypeInfo()->get_Namespace(), "QZ_MetaTypes");
  auto* parent = middle->FindPropertyDef("Parent", false);
  EXPECT_EQ(parent->get_FullTypeName(), "IMetaBase");  // interfaces carry no module name
  EXPECT_EQ(parent->get_ChildSelector(), "AsVariant|Value");
  EXPECT_FALSE(parent->get_IsSealed());
  // The type does have a GUID, but the property is not sealed, so none is recorded. The sealed
  // test below shows the opposite case.
  EXPECT_TRUE(parent->get_TypeGuid().IsEmpty());

  // Found in an ancestor only when asked to search there.
  EXPECT_EQ(middle->FindPropertyDef("CAPTION", false), nullptr);
  // The result is the very object that IMetaBase's definition returned, so an inherited property
  // is shared with the ancestor and not copied.
  EXPECT_EQ(middle->FindPropertyDef("CAPTION", true), caption);
  EXPECT_EQ(middle->FindPropertyDef("Nothing", true), nullptr);

  // Two names differing in letter case: either spelling finds the later one.
  TQZInterfaceInfoDef* leaf = Def(IMetaLeaf::IID);
  EXPECT_EQ(leaf->FindPropertyDef("size", false)->get_Caption(), "Second");
  EXPECT_EQ(leaf->FindPropertyDef("Size", false)->get_Caption(), "Second");
  EXPECT_EQ(leaf->get_PropertiesCount(), 2);
}

// Both inheritance checks are tested against the immediate parent. A caller that wants to know
// about any ancestor has to walk the Parent links itself, because IMetaLeaf answers true for
// IMetaMiddle but false for IMetaBase.
TEST_F(MetadataReaderTest, InterfaceInfoComparesOnlyTheDirectParent) {
  Table t(kTable, 4, true);
  Load({&t.reg});
  TQZInterfaceInfoDef* leaf = Def(IMetaLeaf::IID);
  EXPECT_TRUE(leaf->InheritsFromGuid(IMetaMiddle::IID));
  EXPECT_FALSE(leaf->InheritsFromGuid(IMetaLeaf::IID));  // its own GUID
  EXPECT_FALSE(leaf->InheritsFromGuid(IMetaBase::IID));  // a grandparent
  EXPECT_TRUE(leaf->InheritsFrom(Def(IMetaMiddle::IID)));
  EXPECT_FALSE(leaf->InheritsFrom(nullptr));
  EXPECT_TRUE(leaf->EqualTo(leaf));
  EXPECT_FALSE(leaf->EqualTo(nullptr));
  EXPECT_EQ(leaf->get_Parent()->get_Guid(), IMetaMiddle::IID);
}

TEST_F(MetadataReaderTest, PropertyIndexOutOfRangeRaisesTheIndexError) {
  Table t(kTable, 4, true);
  Load({&t.reg});
  TQZInterfaceInfoDef* leaf = Def(IMetaLeaf::IID);
  EXPECT_EQ(leaf->InterfacePropertiesMetadata(1)->get_Caption(), "Second");
  // With two properties the valid indexes are 0 and 1, so 2 is the first value past the end and -1
  // the first below the start.
  for (int32_t index : {2, -1}) {
    try {
      leaf->InterfacePropertiesMetadata(index);
      // FAIL returns from the test function and does not throw, so the handler below receives just
      // what the call raised.
      FAIL() << index;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Index value " + std::to_string(index) +
                                 " of \"Items\" parameter is out of [0; 1] range");
    }
  }
}

TEST_F(MetadataReaderTest, MissingParentIsReportedAndLeavesOwnAccessorsUnusable) {
  // IMetaMiddle is absent: IMetaLeaf has no parent, and IMetaOrphanChild needs its count.
  constexpr static TQZInterfaceMetadataEntry entries[] = {
      {&TypeInfoOf<IMetaLeaf>, amDefault, 1, 2, kLeafProps},
      {&TypeInfoOf<IMetaOrphanChild>, amDefault, 1, 2, kLeafProps},
      {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
  };
  // The stop flag is off so that one load collects both problems. IMetaLeaf finds no parent, which
  // is the first message. IMetaOrphanChild does find IMetaLeaf, but that parent was never
  // completed, which is the second.
  Table t(entries, 3, false);
  Load({&t.reg});
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "Parent interface \"IMetaMiddle\" not found",
                         "Not initialized parent of \"QZ_MetaTest.IMetaLeaf\" interface"}));
  TQZInterfaceInfoDef* leaf = Def(IMetaLeaf::IID);
  EXPECT_EQ(leaf->Parent, nullptr);
  // Getter 1 counts from the parent's method total, and without a parent there is no total to
  // count from.
  EXPECT_EQ(leaf->FindPropertyDef("Size", false)->GetterSlot, -1);
  // The child counts the orphan's own method only.
  EXPECT_EQ(Def(IMetaOrphanChild::IID)->FindPropertyDef("Size", false)->GetterSlot, 1);
}

TEST_F(MetadataReaderTest, DuplicateInterfaceReportsAndStopFlagDecidesWhetherLoadingGoesOn) {
  // The second row repeats a GUID. That ends the reading of this table, so the third row never
  // becomes a definition.
  constexpr static TQZInterfaceMetadataEntry dup[] = {
      {&TypeInfoOf<IMetaBase>, amDefault, 2, 1, kBaseProps},
      {&TypeInfoOf<IMetaBase>, amDefault, 2, 1, kBaseProps},
      {&TypeInfoOf<IMetaMiddle>, amDefault, 1, 0, nullptr},  // after the failure: not read
  };
  constexpr static TQZInterfaceMetadataEntry rest[] = {
      {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
  };
  {
    // With the flag off, the failing table loses its remaining rows, but the next table is still
    // read and parents are still linked. The repeated row is counted too, which makes 2 + 1 = 3
    // definitions.
    Table bad(dup, 3, false), good(rest, 1, false);
    Load({&bad.reg, &good.reg});
    EXPECT_EQ(reports, std::vector<std::string>{"Metadata reading error"});
    EXPECT_EQ(defs.Count(), 3);  // two of the failed table, then the next table
    EXPECT_EQ(Def(IMetaMiddle::IID), nullptr);
    // IUnknown came from the second table, so parent links cross table borders: 3 + 1 - 1 = 3.
    EXPECT_EQ(Def(IMetaBase::IID)->FindPropertyDef("Caption", false)->GetterSlot, 3);
  }
  // A separate set, since defs already holds the definitions of the first half.
  TQZInterfaceDefs stopped;
  // The flag of the failing table decides: it ends the whole load, so the rows of good are not
  // read even though its own flag is off.
  Table bad(dup, 3, true), good(rest, 1, false);
  std::vector<std::string> r = Reports([&] {
    stopped.LoadMetadata({&bad.reg, &good.reg}, nullptr);
  });
  EXPECT_EQ(r, std::vector<std::string>{"Metadata reading error"});
  EXPECT_EQ(stopped.Count(), 2);
  EXPECT_EQ(stopped.FindByGuid(IUnknown::IID), nullptr);
  TQZInterfaceInfoDef* base = stopped.FindByGuid(IMetaBase::IID);
  EXPECT_EQ(base->Parent, nullptr);  // parents and slots never resolved
  EXPECT_EQ(base->FindPropertyDef("Caption", false)->GetterSlot, -1);
}

TEST_F(MetadataReaderTest, SealedPropertyTakesItsInterfaceGuidOrRaises) {
  // Static because the constexpr rows below store its address, and the address of an automatic
  // variable is not a constant expression.
  constexpr static TQZPropertyMetadataEntry sealed[] = {
      {.Name = "Leaf",
       .TypeInfo = &TypeInfoOf<IMetaLeaf>,
       .DataKind = ipdkInterface,
       .IsSealed = 1,
       .Getter = 1},
  };
  // IMetaLeaf comes after the row whose property refers to it, so the GUID can be settled only
  // once the rows are in.
  constexpr static TQZInterfaceMetadataEntry ok[] = {
      {&TypeInfoOf<IMetaBase>, amDefault, 2, 1, sealed},
      {&TypeInfoOf<IMetaMiddle>, amDefault, 1, 0, nullptr},
      {&TypeInfoOf<IMetaLeaf>, amDefault, 1, 0, nullptr},
      {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
  };
  Table t(ok, 4, true);
  Load({&t.reg});
  auto* p = Def(IMetaBase::IID)->FindPropertyDef("Leaf", false);
  EXPECT_TRUE(p->get_IsSealed());
  EXPECT_EQ(p->get_TypeGuid(), IMetaLeaf::IID);

  constexpr static TQZInterfaceMetadataEntry missing[] = {
      {&TypeInfoOf<IMetaBase>, amDefault, 2, 1, sealed},
      {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
  };
  TQZInterfaceDefs other;
  Table m(missing, 2, true);
  // Called without Reports: an interface type that no row describes is expected to leave
  // LoadMetadata as an exception of its own and not as part of an aggregate.
  try {
    other.LoadMetadata({&m.reg}, nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Interface with \"IMetaLeaf\" name not registered");
  }
}

// For enumerations and sets the descriptor decides the range when there is one; otherwise the
// storage type does.
TEST(PropValueRangeTest, RangesFollowKindAndStorageType) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr TQZTypeInfo enum2{"E", "U", TQZTypeKind::Enumeration, {}, nullptr, 2};
  constexpr TQZTypeInfo set2{"S", "U", TQZTypeKind::Set, {}, nullptr, 2};
  // A highest ordinal of -1 stands for a set without elements, and the range 0 to -1 contains no
  // value.
  constexpr TQZTypeInfo setEmpty{"S", "U", TQZTypeKind::Set, {}, nullptr, -1};
  // The mask of 64 elements would reach 2^64 - 1, which int64_t cannot hold, so the upper end is
  // kMax.
  constexpr TQZTypeInfo set63{"S", "U", TQZTypeKind::Set, {}, nullptr, 63};
  struct Case {
    TQZInterfacePropDataKind kind;
    TQZInterfacePropDataType type;
    const TQZTypeInfo* info;
    int64_t low, high;
  };
  // The range of a set is that of its bit mask: highest ordinal 2 means three bits, so 2^3 - 1 =
  // 7. ipdtUInt64 is capped at kMax because the bounds are signed. Boolean and Int64 are not
  // narrowed at all and get the full int64_t span.
  const Case cases[] = {
      {ipdkEnum, ipdtByte, &enum2, 0, 2},
      {ipdkSet, ipdtByte, &set2, 0, 7},
      {ipdkSet, ipdtByte, &setEmpty, 0, -1},
      {ipdkSet, ipdtLongWord, &set63, 0, kMax},
      {ipdkEnum, ipdtByte, nullptr, 0, 255},  // no descriptor: the storage type's range
      {ipdkInteger, ipdtShortInt, nullptr, -128, 127},
      {ipdkInteger, ipdtSmallInt, nullptr, -32768, 32767},
      {ipdkInteger, ipdtLongInt, nullptr, -2147483648LL, 2147483647LL},
      {ipdkInteger, ipdtInteger, nullptr, -2147483648LL, 2147483647LL},
      {ipdkInteger, ipdtWord, nullptr, 0, 65535},
      {ipdkChar, ipdtWideChar, nullptr, 0, 65535},
      {ipdkInteger, ipdtCardinal, nullptr, 0, 4294967295LL},
      {ipdkInteger, ipdtUInt64, nullptr, 0, kMax},
      {ipdkChar, ipdtChar, nullptr, 0, 127},
      {ipdkChar, ipdtAnsiChar, nullptr, 0, 127},
      {ipdkBoolean, ipdtBoolean, nullptr, kMin, kMax},
      {ipdkInteger, ipdtInt64, nullptr, kMin, kMax},
  };
  for (const Case& c : cases) {
    // Both start at 1, a value no case expects, so a bound that is left unwritten fails the test.
    int64_t low = 1, high = 1;
    ComputePropValueRange(c.kind, c.type, c.info, low, high);
    EXPECT_EQ(low, c.low) << int(c.kind) << "/" << int(c.type);
    EXPECT_EQ(high, c.high) << int(c.kind) << "/" << int(c.type);
  }
}

TEST(GeneratedMetadataTest, CoreTablesLoadWithoutReports) {
  auto manager = Make<TQZInterfacePropertiesManager>();
  // No table is passed in, so this covers the registered tables and not the ones declared above.
  std::vector<std::string> r = Reports([&] { manager->LoadMetadata(); });
  EXPECT_TRUE(r.empty());
  TQZInterfaceInfoDef* info = manager->FindDef(IQZInterfaceInfo::IID);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->get_FullName(), "QZ_Interfaces.IQZInterfaceInfo");
  EXPECT_TRUE(info->InheritsFromGuid(IQZTypeInfo::IID));
  // IUnknown (3) + IQZTypeInfo (2): get_Parent is the second own method.
  EXPECT_EQ(info->FindPropertyDef("Parent", false)->GetterSlot, 6);
  // Name belongs to the parent IQZTypeInfo, so the search needs true to reach it. Its slot counts
  // from that interface: 3 + 1 - 1 = 3.
  EXPECT_EQ(info->FindPropertyDef("Name", true)->GetterSlot, 3);
  EXPECT_EQ(manager->FindDef(IUnknown::IID)->Parent, nullptr);
}

}  // namespace
}  // namespace qz
