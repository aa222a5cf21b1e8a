/*
 * Checks the metadata tables at three levels: the static listings and entries, the definitions
 * LoadMetadata builds from the registered tables, and live objects read and written through
 * interface editors. The tests expect the tables to be registered, in table order, before they
 * run. That list is shared by the whole process, so a test that withdraws tables must put them
 * back in the same order for the tests after it. Loading goes through Reports, which opens the
 * queued-exception block and turns what was queued into messages, and definitions are then looked
 * up by name with DefByName.
 */
#include "model/propmeta/propmeta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/component.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/registry/intf_metadata_reader.h"
#include "core/registry/prop_manager.h"
#include "data/table/cached_data_set.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/node_infos.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/variable_extensions.h"
#include "data/variables/variables.h"
#include "model/backup_context.h"
#include "model/engines/column_info_links.h"
#include "model/model_intf.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/workflow_intf.h"
#include "nodes/io/db/db_connection.h"
#include "nodes/io/db/onec/onec_query.h"
#include "nodes/transform/sort/sorting_columns.h"

namespace qz {
namespace {

// Runs body inside a queued-exception block and returns the messages it reported.
std::vector<std::string> Reports(const std::function<void()>& body) {
  // An empty result means that nothing was queued. Many callers drop the result because they only
  // need the block around the load; the test of registration order is the one that insists on an
  // empty list.
  std::vector<std::string> out;
  TQZQueuedExceptionsBlock block;
  body();
  // The block is closed with the raising action, so the queued errors arrive here as one aggregate
  // whose items are unpacked. An exception thrown straight out of body is not caught, since body
  // runs before this try.
  try {
    block.End(qeaRaise, {}, true);
  } catch (const EQZAggregateException& e) {
    for (const auto& item : e.Items()) out.push_back(item->Message());
  }
  return out;
}

// Splits at any run of white space, so "Factors FactorsArray" gives two words and an empty or
// blank text gives none. The text must not be null, as a string is built from it.
std::vector<std::string> Words(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A linear search by exact name that returns the first match, or null when no definition has the
// name. Callers test for null before they use a definition whose presence is itself under test.
TQZInterfaceInfoDef* DefByName(const TQZInterfaceDefs& defs, std::string_view name) {
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (defs.Item(i)->Name == name) return defs.Item(i);
  return nullptr;
}

// Per table: stop-on-error, interfaces, interfaces with properties, property entries.
struct TableCounts {
  // The table is looked up by this number, not by the position of the row.
  int32_t Number;
  bool StopOnError;
  int32_t Interfaces;
  // Counts interfaces with at least one listed property. Table 1 has 595 interfaces and 374 of
  // these, so 221 are listed with no property at all.
  int32_t WithProperties;
  int32_t Properties;
};
// These figures describe the full listing and not the entries, so describing one more interface
// leaves them alone. A change to a listing needs its row changed here, and the two grand totals in
// the first test with it.
constexpr TableCounts kCounts[] = {
    {1, true, 595, 374, 962}, {2, true, 774, 419, 912}, {3, false, 3, 3, 15},
    {4, false, 5, 4, 32},     {5, false, 52, 35, 120},  {6, false, 15, 14, 65},
    {7, true, 22, 21, 78},    {8, true, 17, 15, 42},    {9, true, 3, 3, 11},
    {10, true, 5, 2, 7},      {11, false, 1, 0, 0},     {12, false, 1, 1, 10},
    {13, false, 1, 1, 5},     {14, true, 59, 27, 103},  {15, false, 36, 5, 5},
    {16, false, 14, 8, 15},   {17, false, 13, 7, 27},   {18, false, 9, 3, 3},
    {19, false, 11, 4, 6},    {20, false, 41, 26, 86},  {21, false, 17, 6, 15},
    {22, false, 5, 3, 25},    {23, false, 6, 3, 21},    {24, false, 3, 1, 4},
    {25, false, 3, 1, 1},     {26, false, 4, 1, 1},     {27, false, 3, 1, 2},
    {28, false, 3, 1, 9},     {29, false, 3, 1, 15},    {30, false, 5, 2, 14},
    {31, false, 5, 3, 14},    {32, false, 3, 1, 5},     {33, false, 3, 1, 6},
    {34, false, 4, 1, 2},     {35, false, 5, 3, 15},    {36, false, 5, 3, 27},
    {37, false, 5, 3, 12},    {38, false, 4, 2, 9},     {39, false, 4, 2, 9},
    {40, false, 3, 1, 19},    {41, false, 3, 0, 0},     {42, false, 3, 0, 0},
    {43, false, 4, 2, 2},     {44, false, 5, 3, 7},     {45, false, 5, 3, 7},
    {46, false, 3, 1, 6},     {47, false, 4, 1, 7},     {48, false, 3, 0, 0},
    {49, false, 3, 1, 6},     {50, false, 4, 2, 2},     {51, false, 5, 3, 20},
    {52, false, 3, 1, 3},     {53, false, 4, 2, 2},     {54, false, 3, 1, 9},
    {55, false, 4, 1, 8},     {56, false, 26, 20, 61},  {57, false, 4, 2, 2},
    {58, false, 9, 7, 24},    {59, false, 3, 1, 2},     {60, false, 7, 5, 19},
    {61, false, 6, 4, 11},    {62, false, 4, 2, 4},     {63, false, 5, 3, 8},
    {64, false, 3, 1, 1},     {65, false, 3, 1, 1},     {66, false, 4, 2, 12},
    {67, false, 4, 2, 6},     {68, false, 4, 2, 16},    {69, false, 4, 1, 7},
    {70, false, 4, 2, 3},     {71, false, 6, 4, 11},    {72, false, 19, 17, 72},
    {73, false, 9, 7, 25},    {74, false, 14, 10, 42},  {75, false, 15, 13, 62},
    {76, false, 8, 4, 17},    {77, false, 7, 4, 15},    {78, false, 8, 5, 19},
    {79, false, 5, 3, 9},     {80, false, 5, 3, 14},    {81, false, 15, 8, 40},
    {82, false, 3, 2, 5},     {83, false, 3, 2, 18},    {84, false, 11, 10, 26},
    {85, false, 5, 3, 7},     {86, false, 3, 1, 4},
};

TEST(PropMetadataTables, ListsEveryInterfaceOfEveryTableInOrder) {
  int32_t interfaces = 0, properties = 0;
  // Each table is counted from its Listed rows and compared with its figures, then added to the
  // grand totals, so a shift between two tables shows in the rows even where the totals still
  // agree.
  for (const TableCounts& c : kCounts) {
    SCOPED_TRACE(c.Number);
    const TQZPropMetadataTable& t = PropMetadataTable(c.Number);
    EXPECT_EQ(t.Number, c.Number);
    EXPECT_EQ(t.StopOnError, c.StopOnError);
    // A wrong interface count ends the test here, before the sums that depend on it are compared.
    ASSERT_EQ(t.ListedCount, c.Interfaces);
    int32_t with = 0, props = 0;
    for (int32_t i = 0; i < t.ListedCount; ++i) {
      const size_t n = Words(t.Listed[i].Properties).size();
      // The comparison adds 1 for an interface with properties and 0 for one without. Table 11 has
      // a single interface with none, so it ends with 0 here and 0 in props.
      with += n > 0;
      props += static_cast<int32_t>(n);
    }
    EXPECT_EQ(with, c.WithProperties);
    EXPECT_EQ(props, c.Properties);
    interfaces += t.ListedCount;
    properties += props;
  }
  EXPECT_EQ(interfaces, 2052);
  EXPECT_EQ(properties, 3371);
  // The two numbers just outside the valid range 1 to 86. The upper one is written out, so it has
  // to move when a table is added.
  EXPECT_THROW(PropMetadataTable(0), EQZException);
  EXPECT_THROW(PropMetadataTable(87), EQZException);
}

TEST(PropMetadataTables, ListedSpotChecks) {
  struct Row {
    int32_t Table;
    // Zero-based position in the listing: 594 is the last of the 595 interfaces of table 1.
    int32_t Index;
    const char* Name;
    const char* Properties;
  };
  const Row rows[] = {
      {1, 0, "IQZArchiveExtractor", ""},
      {1, 2, "IArrayLength", "Count"},
      {1, 3, "IArray<NativeInt>", "Items"},
      {1, 519, "IArray<TQZDataType>", "Items"},
      {1, 594, "IUnknown", ""},
      {3, 1, "IQZSamplingUniqueValuesData", "Factors FactorsArray"},
      {20, 35, "IQZMetaDataTreeNodes", "Items"},
      {56, 22, "IQZBinningContinuousValue", ""},
      {84, 9, "IQZConditionItem",
       "FieldLink ConcatenationType AggregationType RelationType CompareValue DataType "
       "CompareDataType CaseSensitive"},
      {86, 0, "IQZExecCmdEngine", "CmdLine Timeout TerminateByTimeout Variables"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const TQZPropMetadataTable& t = PropMetadataTable(r.Table);
    // Guards the indexing below; a listing that became too short fails here instead of being read
    // past its end.
    ASSERT_LT(r.Index, t.ListedCount);
    EXPECT_STREQ(t.Listed[r.Index].Name, r.Name);
    // Compared word by word, so the amount of blank space between names does not matter but their
    // order does.
    EXPECT_EQ(Words(t.Listed[r.Index].Properties), Words(r.Properties));
  }
}

// The entries are the described interfaces of the listing, in its order, each with the listed
// property names in their order (those the descriptions declare).
TEST(PropMetadataTables, EntriesFollowTheListing) {
  // Kept across all tables, not per table: the same type descriptor met a second time, even in
  // another table, fails the insert and is reported by name.
  std::set<const TQZTypeInfo*> seen;
  for (int32_t n = 1; n <= PropMetadataTableCount; ++n) {
    SCOPED_TRACE(n);
    const TQZPropMetadataTable& t = PropMetadataTable(n);
    // A cursor that moves forward and never back. With a listing A B C, the entries A C pass by
    // skipping B, while C A fail: C leaves the cursor at 3, and A is then not found.
    int32_t listed = 0;
    for (int32_t i = 0; i < t.EntryCount; ++i) {
      const TQZInterfaceMetadataEntry& e = t.Entries[i];
      const TQZTypeInfo* type = e.TypeInfo();
      EXPECT_TRUE(seen.insert(type).second) << type->Name;
      std::string name(type->Name);
      while (listed < t.ListedCount && t.Listed[listed].Name != name) ++listed;
      ASSERT_LT(listed, t.ListedCount) << name << " is not listed in table order";
      const std::vector<std::string> names = Words(t.Listed[listed].Properties);
      // The same forward cursor, one level down, over the property names of this interface. Listed
      // names without an entry are stepped over.
      size_t k = 0;
      for (int32_t p = 0; p < e.PropertiesCount; ++p) {
        while (k < names.size() && names[k] != e.Properties[p].Name) ++k;
        ASSERT_LT(k, names.size()) << name << "." << e.Properties[p].Name;
        ++k;
      }
      // Moves past the matched interface, so one listing row cannot serve two entries.
      ++listed;
    }
  }
}

// Registered after core's own table, in table order; every table parses with the reader, and
// the whole list loads without a report.
TEST(PropMetadataTables, RegisteredInOrderAndLoadWithoutReports) {
  // The full list also holds tables that are not among the 86, so the order is checked on a
  // filtered copy and not on positions in the full list.
  const std::vector<const TQZPropMetadataRegistrator*> all = TQZInterfaceDefs::RegisteredTables();
  std::vector<const TQZPropMetadataRegistrator*> ours;
  int32_t entries = 0;
  for (const TQZPropMetadataRegistrator* r : all)
    for (int32_t n = 1; n <= PropMetadataTableCount; ++n)
      if (PropMetadataTable(n).Registrator == r) ours.push_back(r);
  // Tables are recognised by the address of their registrator. One that is missing makes the copy
  // shorter than 86, and one listed twice makes it longer.
  ASSERT_EQ(ours.size(), size_t{PropMetadataTableCount});
  for (int32_t n = 1; n <= PropMetadataTableCount; ++n) {
    const TQZPropMetadataTable& t = PropMetadataTable(n);
    EXPECT_EQ(ours[n - 1], t.Registrator) << n;
    EXPECT_TRUE(t.Registrator->Registered());
    EXPECT_EQ(t.Registrator->Count, t.EntryCount);
    EXPECT_EQ(bool(t.Registrator->StopOnError), t.StopOnError);
    entries += t.EntryCount;
  }
  int32_t total = 0;
  // Summed over the full list, including the tables outside the 86, because the load below reads
  // all of them.
  for (const TQZPropMetadataRegistrator* r : all) total += r->Count;

  TQZInterfaceDefs defs;
  const std::vector<std::string> reports = Reports([&] { defs.LoadMetadata(all, nullptr); });
  EXPECT_EQ(reports, std::vector<std::string>{});
  // One definition for each registered entry: an entry dropped or merged during loading would make
  // the count fall short of the total.
  EXPECT_EQ(defs.Count(), total);
  // A loose floor and not an exact figure, since the number of entries grows as more interfaces
  // are described.
  EXPECT_GT(entries, 1000);
  // Every interface but IUnknown has its parent.
  for (int32_t i = 0; i < defs.Count(); ++i) {
    // A missing parent does not stop the loop, so one run names each interface that lacks one.
    TQZInterfaceInfoDef* d = defs.Item(i);
    if (!d->IsUnknown()) {
      EXPECT_NE(d->Parent, nullptr) << d->Name;
    }
  }
}

TEST(PropMetadataTables, LoadedSpotChecks) {
  TQZInterfaceDefs defs;
  // The messages are dropped here; a failed load would show up as a missing definition in the
  // checks below.
  Reports([&] { defs.LoadMetadata(TQZInterfaceDefs::RegisteredTables(), nullptr); });
  struct Row {
    const char* Interface;
    const char* Property;
    const char* Caption;
    TQZAccessModifier Visibility;
    int32_t ReadSlot;   // -1: none, -2: some
    int32_t WriteSlot;  // -1: none, -3: some
    const char* ChildSelector;
  };
  // The first four rows pin exact slots; the rest ask only whether an accessor exists.
  // IQZColumnInfoLinkDef reads Name through slot 4 just as IQZColumnInfoLink does, and adds a
  // setter in slot 6. Input of IQZSlot has a setter and no getter.
  const Row rows[] = {
      // Captions belong to the entry, not to the property name.
      {"IQZColumnInfoLink", "Name", "Имя столбца", amPublished, 4, -1, ""},
      {"IQZColumnInfoLinkDef", "Name", "Column name", amPublished, 4, 6, ""},
      {"IQZColumnInfoLinkDef", "Column", "Ссылка на столбец", amPublic, 5, 7, ""},
      {"IQZSlot", "Input", "Вход", amPublished, -1, 3, ""},
      {"IQZEditableVariable", "Value", "Значение", amPublic, -2, -1, "AsVariant|Value"},
      {"IQZPackageEditableVariable", "Readonly", "Только для чтения", amPublished, -2, -3, ""},
      {"IQZLearnPartition", "LearnPartitionMethod", "Partition method", amPublished, -2, -1, ""},
      // The settings of the flow-control and program execution nodes carry the captions their
      // stored settings have (the inspector and the editors show them).
      {"IQZExecCmdEngine", "CmdLine", "Командная строка", amPublished, -2, -3, ""},
      {"IQZExecCmdEngine", "TerminateByTimeout", "Завершить программу по тайм-ауту", amPublished,
       -2, -3, ""},
      {"IQZLoopComponent", "IterationCount", "Количество итераций", amPublished, -2, -3, ""},
      {"IQZLoopComponent", "LoopVariableLink", "Переменная цикла", amPublished, -2, -1, "Name"},
      {"IQZExecNodeComponent", "SaveOwnConfiguration", "Сохранять конфигурацию выполняемого узла",
       amPublished, -2, -3, ""},
      {"IQZCondition", "DebugElseBranch", "Отлаживать ветвь \"Иначе\"", amPublished, -2, -3, ""},
      {"IQZConditionItem", "FieldLink", "Сравниваемое поле", amPublished, -2, -1, "Name"},
      // Without a caption the property's name labels it.
      {"IQZModelNode", "Status", "Status", amPublished, -2, -1, ""},
      {"IQZColumnDefs", "Vendor", "Ссылка на Vendor описаний полей", amPublic, -2, -1, ""},
      // Properties read through methods of other names.
      {"IQZModelInnerComponentAccessReference", "InnerSocketConfigureActive",
       "InnerSocketConfigureActive", amPublished, -2, -1, ""},
      {"IQZInnerModelComponentVendorsMetadata", "IgnoreVendorsLocator", "IgnoreVendorsLocator",
       amPublished, -2, -1, ""},
      {"IQZModelGenericComponentAccessReference", "Target", "Target", amPublished, -2, -1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Interface) + "." + r.Property);
    TQZInterfaceInfoDef* d = DefByName(defs, r.Interface);
    ASSERT_NE(d, nullptr);
    TQZInterfacePropInfoDef* p = d->FindPropertyDef(r.Property, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Caption, r.Caption);
    EXPECT_EQ(p->Visibility, r.Visibility);
    // The marker -2 accepts any getter slot from 3 up, so these rows survive a method being added
    // to the interface. Other values, -1 included, must match exactly.
    if (r.ReadSlot == -2) {
      EXPECT_GE(p->GetterSlot, 3);
    } else {
      EXPECT_EQ(p->GetterSlot, r.ReadSlot);
    }
    if (r.WriteSlot == -3) {
      EXPECT_GE(p->SetterSlot, 3);
    } else {
      EXPECT_EQ(p->SetterSlot, r.WriteSlot);
    }
    // Ties the two views together: a property is readable or writable exactly when its slot is not
    // negative, which is why -1 can stand for none.
    EXPECT_EQ(p->get_IsReadable(), p->GetterSlot >= 0);
    EXPECT_EQ(p->get_IsWritable(), p->SetterSlot >= 0);
    EXPECT_EQ(p->ChildSelector, r.ChildSelector);
  }
  // These are visibilities of the interfaces themselves, which are set apart from those of their
  // properties.
  const std::pair<const char*, TQZAccessModifier> visibilities[] = {
      {"IQZColumnDefsVendor", amPublic},
      {"IQZColumnInfoLink", amPublished},
      {"IQZModelSocketInterfaceConstraintDef", amPublishedLess},
      {"IQZBooleanDelegateConnectionPoint", amPublic},  // core's own table
  };
  for (const auto& [name, visibility] : visibilities) {
    TQZInterfaceInfoDef* d = DefByName(defs, name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(d->Visibility, visibility) << name;
  }
  // The data type of a Variant property is named by a sibling property.
  for (const char* name : {"IQZValue", "IQZEditableValue"}) {
    for (const char* prop : {"AsVariant", "Value"}) {
      TQZInterfacePropInfoDef* p = DefByName(defs, name)->FindPropertyDef(prop, false);
      ASSERT_NE(p, nullptr) << name << "." << prop;
      EXPECT_EQ(p->VariantTypePropertyName, "DataType") << name << "." << prop;
    }
  }
}

// The tables whose interfaces are all described have an entry per listed interface with every
// listed property, and the loaded metadata answers them with their accessors and selectors.
TEST(PropMetadataTables, FullyDescribedTablesHaveEveryEntry) {
  // This list is kept by hand. A table belongs in it once each of its listed interfaces and
  // properties has an entry, and must leave it when a listing gains something not yet described.
  for (int32_t n : {17, 19, 36, 37, 39, 57, 58, 64, 65, 70, 82, 83, 84, 85, 86}) {
    SCOPED_TRACE(n);
    const TQZPropMetadataTable& t = PropMetadataTable(n);
    // Must hold before the loop, because one index is used for both the entries and the listing.
    ASSERT_EQ(t.EntryCount, t.ListedCount);
    for (int32_t i = 0; i < t.EntryCount; ++i) {
      const TQZInterfaceMetadataEntry& e = t.Entries[i];
      EXPECT_EQ(e.TypeInfo()->Name, t.Listed[i].Name);
      std::vector<std::string> names;
      for (int32_t p = 0; p < e.PropertiesCount; ++p) names.emplace_back(e.Properties[p].Name);
      // Stricter than the forward search in EntriesFollowTheListing: the names must be equal in
      // number and order, with no gaps allowed.
      EXPECT_EQ(names, Words(t.Listed[i].Properties)) << t.Listed[i].Name;
    }
  }

  TQZInterfaceDefs defs;
  Reports([&] { defs.LoadMetadata(TQZInterfaceDefs::RegisteredTables(), nullptr); });
  struct Row {
    const char* Interface;
    const char* Property;
    // Here it is enough to know whether a setter exists; slots are left out so that the rows do
    // not depend on method order.
    bool Writable;
    TQZAccessModifier Visibility;
    const char* ChildSelector;
  };
  const Row rows[] = {
      {"IQZCondition", "Conditions", false, amPublished, ""},
      {"IQZCondition", "DebugElseBranch", true, amPublished, ""},
      {"IQZConditionBranchItem", "ActiveInDebug", true, amPublished, ""},
      {"IQZConditionBranchItems", "Add", false, amPublic, ""},
      {"IQZConditionItem", "FieldLink", false, amPublished, "Name"},
      {"IQZConditionItem", "CompareValue", true, amPublished, ""},
      {"IQZConditionItem", "CompareDataType", false, amPublished, ""},
      {"IQZConditionItems", "Items", false, amPublished, ""},
      {"IQZConditionInputSocketItem", "PassToOutput", true, amPublished, ""},
      {"IQZConditionComponentEngine", "StatRequestColName", true, amPublished, ""},
      {"IQZLoopComponent", "InternalOutputSockets", false, amPublished, ""},
      {"IQZLoopComponent", "LoopKind", true, amPublished, ""},
      {"IQZLoopComponent", "ConditionVariableLink", false, amPublished, "Name"},
      {"IQZLoopComponent", "LoopVariableLink", false, amPublished, "Name"},
      {"IQZLoopComponent", "GroupDataSourceSocket", true, amPublished, ""},
      {"IQZLoopComponent", "MappedVariables", false, amPublished, ""},
      {"IQZLoopComponentVendor", "ClassFactory", false, amPublic, ""},
      {"IQZExecCmdEngine", "Timeout", true, amPublished, ""},
      {"IQZExecCmdEngine", "Variables", false, amPublished, ""},
      {"IQZFilterColumnCollection", "Add", false, amPublic, ""},
      {"IQZFilterDataEngine", "StatRequestColName", true, amPublished, ""},
      {"IQZSortingColumnCollection", "Add", false, amPublic, ""},
      {"IQZSortingColumnItem", "Name", true, amPublished, ""},
      {"IQZSortingColumnItem", "Index", true, amPublic, ""},
      {"IQZSortingEngine", "BufferDepth", true, amPublished, ""},
      {"IQZGroupDataColumnDefExtension", "GroupFunctions", true, amPublished, ""},
      {"IQZSamplingEngine", "Sampling", false, amPublished, ""},
      {"IQZPartitionEngine", "Partition", false, amPublished, ""},
      {"IQZSlidingWindowColumnDefExtension", "History", true, amPublished, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Interface) + "." + r.Property);
    TQZInterfaceInfoDef* d = DefByName(defs, r.Interface);
    ASSERT_NE(d, nullptr);
    TQZInterfacePropInfoDef* p = d->FindPropertyDef(r.Property, false);
    ASSERT_NE(p, nullptr);
    // Holds for each row, including the Add rows: Add is a readable property that yields an
    // interface and has no setter.
    EXPECT_TRUE(p->get_IsReadable());
    EXPECT_EQ(p->get_IsWritable(), r.Writable);
    EXPECT_EQ(p->Visibility, r.Visibility);
    EXPECT_EQ(p->ChildSelector, r.ChildSelector);
  }
  // The sibling that names the type is not always called DataType: for CompareValue it is
  // CompareDataType, which the rows above show as a read-only property.
  EXPECT_EQ(DefByName(defs, "IQZConditionItem")
                ->FindPropertyDef("CompareValue", false)
                ->VariantTypePropertyName,
            "CompareDataType");
  // The row nodes' vendors are public.
  for (const char* name :
       {"IQZFilterDataComponentVendor", "IQZFilterDataEngineVendor", "IQZSortingComponentVendor",
        "IQZSortingEngineVendor", "IQZGroupDataComponentVendor", "IQZGroupDataEngineVendor",
        "IQZSamplingComponentVendor", "IQZSamplingEngineVendor", "IQZPartitionComponentVendor",
        "IQZPartitionEngineVendor", "IQZSlidingWindowComponentVendor",
        "IQZSlidingWindowEngineVendor"}) {
    TQZInterfaceInfoDef* d = DefByName(defs, name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(d->Visibility, amPublic) << name;
  }
}

// A sort key is renamed, labelled and moved through its entries (the moved key takes its
// precedence at once), and the keys' Add entry gives a new key at the end.
TEST(PropMetadataTables, ASortKeyIsRenamedAndMovedThroughItsEntries) {
  // A manager made for this test, so the one published for the process is neither created nor
  // changed.
  auto manager = Make<TQZInterfacePropertiesManager>();
  Reports([&] { manager->LoadMetadata(); });
  Owned<TQZSortingColumnCollection> keys = NewOwned<TQZSortingColumnCollection>(nullptr);
  // The keys start as A, B, C at positions 0, 1 and 2.
  for (const char* name : {"A", "B", "C"}) keys->AddSortingItem()->set_Name(name);
  // Taken before the move; the editor made from it stays tied to this key and not to position 2.
  Ref<IQZSortingColumnItem> c = keys->SortingItemAt(2);
  Ref<IQZInterfaceEditor> item =
      manager->GetInterfaceEditor(c.get(), IQZSortingColumnItem::IID, amAll);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->InterfacePropInvoker("Index")->get_AsInteger(), 2);
  item->InterfacePropInvoker("Name")->set_AsString("Sales");
  item->InterfacePropInvoker("DisplayName")->set_AsString("Sales, RUB");
  // Moving the last key to the front shifts the others back by one: A B Sales becomes Sales A B.
  item->InterfacePropInvoker("Index")->set_AsInteger(0);
  // Read again after the move through the same editor, which shows that the name and label
  // travelled with the key.
  EXPECT_EQ(item->InterfacePropInvoker("Name")->get_AsString(), "Sales");
  EXPECT_EQ(item->InterfacePropInvoker("DisplayName")->get_AsString(), "Sales, RUB");
  EXPECT_EQ(item->InterfacePropInvoker("Index")->get_AsInteger(), 0);
  std::vector<std::string> order;
  // Read from the collection itself and not through the editor, so the test sees the real order
  // and not a value the editor might hold.
  for (int32_t i = 0; i < keys->GetCount(); ++i) order.push_back(keys->SortItem(i)->Name());
  EXPECT_EQ(order, (std::vector<std::string>{"Sales", "A", "B"}));

  IQZSortingColumnCollection* list = keys.get();
  Ref<IQZInterfaceEditor> collection =
      manager->GetInterfaceEditor(list, IQZSortingColumnCollection::IID, amAll);
  ASSERT_TRUE(collection);
  // Reading this property has an effect: the getter creates a key and returns it, so a second read
  // would add another. The count goes from 3 to 4.
  Ref<IUnknown> added = collection->InterfacePropInvoker("Add")->get_AsInterface();
  ASSERT_EQ(keys->GetCount(), 4);
  // The returned interface must be the key stored at index 3, not a copy or a wrapper of it.
  EXPECT_TRUE(SameInterfaceInstance(added.get(), keys->SortingItemAt(3).get()));
}

// A table registered twice: the second copy fails as a whole and loading goes on; with the
// stop-on-error flag the loading ends there, the tables after it are not read and no parent
// or accessor is resolved.
TEST(PropMetadataTables, DuplicateTableRefused) {
  // Table 4 is the one duplicated and table 7, which comes after it, is the probe. Both need
  // entries, or the test would prove nothing.
  const TQZPropMetadataTable& t = PropMetadataTable(4);
  ASSERT_GT(t.EntryCount, 0);
  ASSERT_GT(PropMetadataTable(7).EntryCount, 0);
  // The first interface of a table behind the duplicate: whether it gets a definition tells
  // whether loading went on.
  const std::string later(PropMetadataTable(7).Entries[0].TypeInfo()->Name);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    // Filled by hand and not registered, so the duplicate exists only in the vector passed to this
    // load and the process-wide list stays as it is.
    TQZPropMetadataRegistrator copy;
    copy.Table = t.Entries;
    copy.Count = t.EntryCount;
    copy.StopOnError = stop;
    std::vector<const TQZPropMetadataRegistrator*> tables = TQZInterfaceDefs::RegisteredTables();
    auto at = std::find(tables.begin(), tables.end(), t.Registrator);
    ASSERT_NE(at, tables.end());
    // Placed directly behind the original, so the original is read first and the copy is the one
    // refused. The insertion invalidates the iterator, which is not used again.
    tables.insert(at + 1, &copy);
    TQZInterfaceDefs defs;
    // One message for the whole copy in both modes, not one for each repeated interface.
    EXPECT_EQ(Reports([&] { defs.LoadMetadata(tables, nullptr); }),
              std::vector<std::string>{"Metadata reading error"});
    // Expected in both modes, so it has to come from a table read before the copy.
    TQZInterfaceInfoDef* d = DefByName(defs, "IQZLearnPartition");
    ASSERT_NE(d, nullptr);
    // Parents and accessors are resolved after the tables are read. Without the flag both are
    // filled in; with it the definition exists but its parent is null and its getter slot stays
    // negative.
    EXPECT_EQ(d->Parent != nullptr, !stop);
    EXPECT_EQ(d->FindPropertyDef("LearnPartitionMethod", false)->GetterSlot >= 0, !stop);
    EXPECT_EQ(DefByName(defs, later) != nullptr, !stop);
  }
}

// Withdrawing takes a table off the list and registering again puts it back at the tail.
TEST(PropMetadataTables, WithdrawAndRegisterAgain) {
  // Registering appends to the list, so the last table is the one that can be taken out and put
  // back without changing the order the other tests rely on.
  const TQZPropMetadataTable& last = PropMetadataTable(PropMetadataTableCount);
  const size_t before = TQZInterfaceDefs::RegisteredTables().size();
  last.Withdraw();
  EXPECT_FALSE(last.Registrator->Registered());
  std::vector<const TQZPropMetadataRegistrator*> now = TQZInterfaceDefs::RegisteredTables();
  EXPECT_EQ(now.size(), before - 1);
  for (const TQZPropMetadataRegistrator* r : now) EXPECT_NE(r, last.Registrator);
  last.Withdraw();  // nothing when not registered
  // The size must still be one less than before: a second withdrawal may not remove anything else.
  EXPECT_EQ(TQZInterfaceDefs::RegisteredTables().size(), before - 1);
  last.Register();
  last.Register();  // once only
  now = TQZInterfaceDefs::RegisteredTables();
  // Back to the starting size and not one more, although Register was called twice.
  ASSERT_EQ(now.size(), before);
  EXPECT_EQ(now.back(), last.Registrator);
}

// The entries call through their accessor tables: a link's name written and read through the
// definition of IQZColumnInfoLinkDef (own setter, inherited getter) and its Assigned read
// through IQZColumnInfoLink; a withdrawn table takes its accessors along.
TEST(PropMetadataTables, PropertiesAreReadAndWrittenThroughTheEntries) {
  // Loaded while all tables are registered; the manager and the editors made from it stay in use
  // across the withdrawal further down.
  auto manager = Make<TQZInterfacePropertiesManager>();
  Reports([&] { manager->LoadMetadata(); });
  Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>();
  Ref<IQZColumnInfoLinkDef> def(link.get());
  Ref<IQZInterfaceEditor> editor =
      manager->GetInterfaceEditor(def.get(), IQZColumnInfoLinkDef::IID, amAll);
  // Checked from both sides: written through the editor and read from the object, then read
  // through the editor, so a setter and getter that were wrong in the same way would still be
  // noticed.
  editor->InterfacePropInvoker("Name")->set_AsString("Price");
  EXPECT_EQ(link->get_Name(), "Price");
  EXPECT_EQ(editor->InterfacePropInvoker("Name")->get_AsString(), "Price");
  // A second editor for the same object, made for the other interface. The link has a name by now
  // but is tied to no column, so Assigned is false.
  Ref<IQZInterfaceEditor> base =
      manager->GetInterfaceEditor(def.get(), IQZColumnInfoLink::IID, amAll);
  EXPECT_FALSE(base->InterfacePropInvoker("Assigned")->get_AsBoolean());

  // A set passes as its member bits.
  Ref<TQZDataTreeNodeDefsVendor> vendor = Make<TQZDataTreeNodeDefsVendor>();
  Ref<IQZDataTreeNodeDefsVendor> nodes(vendor.get());
  Ref<IQZInterfaceEditor> sets =
      manager->GetInterfaceEditor(nodes.get(), IQZDataTreeNodeDefsVendor::IID, amAll);
  // The set travels as an integer, so the expected value is the bit mask of the set widened to 64
  // bits.
  EXPECT_EQ(sets->InterfacePropInvoker("ValidUsageTypes")->get_AsSet(),
            int64_t{utAdjustable.Bits()});

  const TQZPropMetadataTable& t = PropMetadataTable(1);
  ASSERT_GT(t.AccessorCount, 0);
  // Takes the accessors of the table away while the manager keeps its definitions, so the property
  // is still known and only the call behind it is gone.
  t.Withdraw();
  // The editor made earlier fails as well, which shows that the accessor is looked up at the call
  // and not held by the editor.
  EXPECT_THROW(editor->InterfacePropInvoker("Name")->get_AsString(), EQZException);
  // Back in table order.
  for (int32_t n = 2; n <= PropMetadataTableCount; ++n) PropMetadataTable(n).Withdraw();
  for (int32_t n = 1; n <= PropMetadataTableCount; ++n) PropMetadataTable(n).Register();
  // The editor works again without being made anew, since the accessors are back under the same
  // type.
  EXPECT_EQ(editor->InterfacePropInvoker("Name")->get_AsString(), "Price");
}

// Properties the metadata names apart from their accessors answer through them: a backup
// context's object and restoring flag, a column's cells by row (a null cell as null and with
// the empty readings).
TEST(PropMetadataTables, RenamedAndRowIndexedPropertiesReadThroughTheirAccessors) {
  auto manager = Make<TQZInterfacePropertiesManager>();
  Reports([&] { manager->LoadMetadata(); });

  Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>();
  Ref<IQZColumnInfoLink> item(link.get());
  for (const bool restoring : {false, true}) {
    SCOPED_TRACE(restoring);
    // Both values of the flag are tried, so a reader that returned a constant would fail in one of
    // the two rounds.
    Ref<IQZBackupContextEx> context = CreateBackupContext(ToUnknown(item.get()), restoring);
    Ref<IQZInterfaceEditor> editor =
        manager->GetInterfaceEditor(context.get(), IQZBackupContextEx::IID, amAll);
    ASSERT_TRUE(editor);
    // Compared by object identity: the context must hand back the very object it was created for.
    EXPECT_TRUE(SameInstance(editor->InterfacePropInvoker("Instance")->get_AsInterface().get(),
                             ToUnknown(item.get())));
    EXPECT_EQ(editor->InterfacePropInvoker("IsRollBack")->get_AsBoolean(), restoring);
  }

  // The cells of a column by row: indexed by Int64, read-only, each with its reader. The
  // listing gives them no count property, so the editor finds no row in range.
  TQZInterfaceDefs defs;
  Reports([&] { defs.LoadMetadata(TQZInterfaceDefs::RegisteredTables(), nullptr); });
  TQZInterfaceInfoDef* column = DefByName(defs, "IQZColumn");
  ASSERT_NE(column, nullptr);
  const struct {
    const char* Name;
    TQZInterfacePropDataKind Kind;
  } cells[] = {{"AsBoolean", ipdkBoolean}, {"AsDateTime", ipdkDateTime}, {"AsFloat", ipdkFloat},
               {"AsInteger", ipdkInteger}, {"AsString", ipdkString},     {"AsVariant", ipdkVariant},
               {"IsNull", ipdkBoolean}};
  // Collects the getter slots to prove them distinct. Two properties sharing a slot by mistake
  // would leave six values for seven properties, even though each passes its own checks.
  std::set<int32_t> getters;
  for (const auto& c : cells) {
    SCOPED_TRACE(c.Name);
    TQZInterfacePropInfoDef* p = column->FindPropertyDef(c.Name, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->IndexType, ipitIndexed);
    EXPECT_EQ(p->IndexDataType, ipdtInt64);
    EXPECT_EQ(p->DataKind, c.Kind);
    EXPECT_GE(p->GetterSlot, 0);
    // A negative setter slot means read-only.
    EXPECT_LT(p->SetterSlot, 0);
    // With no count property named, an editor cannot know how many rows exist; the end of this
    // test relies on that.
    EXPECT_TRUE(p->CountPropertyName.empty());
    getters.insert(p->GetterSlot);
  }
  EXPECT_EQ(getters.size(), std::size(cells));  // each cell property reads through its own
  EXPECT_EQ(column->FindPropertyDef("IsNull", false)->Caption,
            "Свойство равно True, если Row-ое значение столбца - это Null");

  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
  def->set_Name("N");
  def->set_DataType(dtInteger);
  // The order matters: the operation is begun, the data set is executed, and only then is a row
  // added. The same cookie has to close the operation.
  Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  // Append opens a new row, the cell in column 0 gets the value 7, and Post stores the row.
  table->Append();
  table->SetAsInteger(0, 7);
  table->Post();
  brackets->EndOperation(cookie);
  Ref<IQZInterfaceEditor> n = manager->GetInterfaceEditor(
      table->get_Columns()->ColumnByName("N").get(), IQZColumn::IID, amAll);
  ASSERT_TRUE(n);
  // The table holds one row with the value 7, yet the count is 0, because it would come from a
  // count property and the entry names none.
  EXPECT_EQ(n->InterfacePropInvoker("AsInteger")->get_ItemsCount(), 0);
}

// Listed properties that an interface gives through an ancestor's property line (read
// through the narrower reader it redeclares), through a reader of another name, or through a
// reader taking an index: each has its entry with the type, index and accessors of the reader
// actually called.
TEST(PropMetadataTables, InheritedRenamedAndIndexedReadersGiveTheirEntries) {
  TQZInterfaceDefs defs;
  Reports([&] { defs.LoadMetadata(TQZInterfaceDefs::RegisteredTables(), nullptr); });
  struct Row {
    const char* Interface;
    const char* Property;
    // For an indexed property this is the type of one item, not of the collection.
    const char* Type;  // the type descriptor's name
    TQZInterfacePropDataKind Kind;
    TQZInterfacePropDataType IndexType;  // ipdtDefault: unindexed
    bool Writable;
  };
  // Each group stands for one way a reader can differ from the property line. In the first, Items
  // of IQZFileInfoItems must report IQZFileInfo, the narrower type, and not the item type of its
  // ancestor.
  const Row rows[] = {
      // An ancestor's line, the item type of the redeclared getItem.
      {"IQZFileInfoItems", "Items", "IQZFileInfo", ipdkInterface, ipdtInteger, false},
      {"IQZDirectoryInfoItems", "Items", "IQZDirectoryInfo", ipdkInterface, ipdtInteger, false},
      {"IQZModelGenericSocketItems", "Items", "IQZModelGenericSocketItem", ipdkInterface,
       ipdtInteger, false},
      {"IQZModelGenericInputSocketItems", "Items", "IQZModelGenericInputSocketItem", ipdkInterface,
       ipdtInteger, false},
      {"IQZSocketVariablesPairLink", "Links", "IQZSocketVariableInfoLink", ipdkInterface,
       ipdtInteger, false},
      {"IQZDataTreeNodeDefExtension", "Parent", "IUnknown", ipdkInterface, ipdtDefault, false},
      // Readers of other names.
      {"IQZModelLockContext", "IsActivateContext", "Boolean", ipdkBoolean, ipdtDefault, false},
      {"IQZModelLockContext", "OriginalContext", "IQZModelLockContext", ipdkInterface, ipdtDefault,
       false},
      {"IQZStringCacheSettings", "WeakRefs", "Boolean", ipdkBoolean, ipdtDefault, true},
      // Readers taking the index.
      {"IQZValues", "AsInteger", "Int64", ipdkInteger, ipdtInt64, false},
      {"IQZValues", "IsNull", "Boolean", ipdkBoolean, ipdtInt64, false},
      {"IQZVariables", "Values", "Variant", ipdkVariant, ipdtInteger, false},
      {"IQZVariablesMultiLink", "Links", "IQZVariableInfoLink", ipdkInterface, ipdtInteger, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Interface) + "." + r.Property);
    TQZInterfaceInfoDef* d = DefByName(defs, r.Interface);
    ASSERT_NE(d, nullptr);
    TQZInterfacePropInfoDef* p = d->FindPropertyDef(r.Property, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->DataKind, r.Kind);
    // Compared by name, since the data kind alone would be ipdkInterface for a wrong item type
    // too.
    EXPECT_EQ(p->get_TypeInfo()->get_Name(), r.Type);
    // Turns the row's marker into the expected kind of index: ipdtDefault means none, while any
    // other value means indexed and is also the type the index must have.
    EXPECT_EQ(p->IndexType, r.IndexType == ipdtDefault ? ipitUnIndexed : ipitIndexed);
    if (r.IndexType != ipdtDefault) {
      EXPECT_EQ(p->IndexDataType, r.IndexType);
    }
    EXPECT_TRUE(p->get_IsReadable());
    EXPECT_EQ(p->get_IsWritable(), r.Writable);
  }
  // The ancestor's caption stays with the ancestor's entry.
  EXPECT_EQ(DefByName(defs, "IQZDirectoryInfoItems")->FindPropertyDef("Items", false)->Caption,
            "Items");
  // An indexed property that does name its count property, unlike the cells of IQZColumn, whose
  // entries leave it empty.
  EXPECT_EQ(DefByName(defs, "IQZXSD")->FindPropertyDef("Elements", false)->CountPropertyName,
            "ElementsCount");

  // Read through an editor: the lock context's own readers.
  auto manager = Make<TQZInterfacePropertiesManager>();
  Reports([&] { manager->LoadMetadata(); });
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    Ref<IQZModelLockContext> context(
        static_cast<IQZModelLockContext*>(Make<TQZModelLockContext>(shared).get()));
    Ref<IQZInterfaceEditor> editor =
        manager->GetInterfaceEditor(context.get(), IQZModelLockContext::IID, amAll);
    ASSERT_TRUE(editor);
    // The flag given to the constructor comes back under another name: a shared context reports
    // true and an unshared one false.
    EXPECT_EQ(editor->InterfacePropInvoker("IsActivateContext")->get_AsBoolean(), shared);
    // A context made on its own is its own original, so the property leads back to the same object
    // in both rounds.
    EXPECT_TRUE(
        SameInstance(editor->InterfacePropInvoker("OriginalContext")->get_AsInterface().get(),
                     ToUnknown(context.get())));
  }
}

// The package, the connection kinds, the HTTP client and the command-line node are described
// apart from the engines and workflows: their interfaces have their entries too, the package
// with every listed property.
TEST(PropMetadataTables, PackageAndNodeFamilyDescriptionsHaveTheirEntries) {
  const TQZPropMetadataTable& two = PropMetadataTable(2);
  // Without this flag a table lacking the package would pass, as the loop would simply find
  // nothing to compare.
  bool packageSeen = false;
  for (int32_t i = 0; i < two.EntryCount; ++i) {
    const TQZInterfaceMetadataEntry& e = two.Entries[i];
    // Wrapped in a view so that the characters are compared and not the addresses of the two
    // strings.
    if (std::string_view(e.TypeInfo()->Name) != "IQZModelPackage") continue;
    packageSeen = true;
    std::vector<std::string> names;
    for (int32_t k = 0; k < e.PropertiesCount; ++k) names.emplace_back(e.Properties[k].Name);
    // The literals are joined by the compiler, so the blank at the end of each piece keeps two
    // names from running together.
    EXPECT_EQ(names, Words("Name FileName Encrypted ModelUnits References "
                           "UseBasePackageFileStorage BinaryCmpUniqValues Reports Variables Locale "
                           "OnVendorChange OnConnectionChange OnNameChange OnFileNameChange"));
  }
  EXPECT_TRUE(packageSeen);
  // Every interface of the HTTP client's table is described by now (one property is kept out
  // on purpose, the decrypted password).
  EXPECT_EQ(PropMetadataTable(8).EntryCount, PropMetadataTable(8).ListedCount);
}

// The database layer's interfaces and the SQLite connector's have their entries in their tables
// (the layer's, the connection kinds'), with the captions the system gives; the settings of a
// SQLite connection's database read and write through them, the password only written.
TEST(PropMetadataTables, DatabaseInterfacesHaveTheirEntries) {
  TQZInterfaceDefs defs;
  Reports([&] { defs.LoadMetadata(TQZInterfaceDefs::RegisteredTables(), nullptr); });
  struct Row {
    const char* Interface;
    const char* Property;
    const char* Caption;
  };
  // Where the caption equals the property name, no caption was given and the name stands in for
  // it.
  const Row rows[] = {
      {"IQZDatabase", "Connected", "Наличие подключения"},
      {"IQZDatabase", "DatabasePath", "Строка подключения"},
      {"IQZDatabase", "DefaultPrefetchRows",
       "Принятое по умолчанию количество строк для извлечения за одно обращение к БД"},
      {"IQZDatabaseConfigurator", "LoginPrompt", "LoginPrompt"},
      {"IQZDatabaseConfigurator", "ConfigurableOptions", "ConfigurableOptions"},
      {"IQZDatabaseSession", "Database", "Database"},
      {"IQZConnPoolConfigurator", "MaxPoolSize", "MaxPoolSize"},
      {"IQZSQLitePragmas", "JournalMode", "JournalMode"},
      {"IQZSQLiteFunctionDefs", "NoCaseUnicode", "NoCaseUnicode"},
      {"IQZSQLiteUniDACDatabaseConfigurator", "InMemoryDBMode", "InMemoryDBMode"},
      {"IQZDatabaseFileExt", "DatabaseFileExt", "DatabaseFileExt"},
      {"IQZDBConnectionConfigurator", "DatabaseConfigurator", "DatabaseConfigurator"},
      {"IQZDBConnectionVendor", "ClassFactory", "ClassFactory"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Interface) + "." + r.Property);
    TQZInterfaceInfoDef* d = DefByName(defs, r.Interface);
    ASSERT_NE(d, nullptr);
    TQZInterfacePropInfoDef* p = d->FindPropertyDef(r.Property, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Caption, r.Caption);
  }
  for (const char* name :
       {"IQZSQLiteUniDACDBConnectionVendor", "IQZSQLiteUniDACDBConnectionComponentVendor",
        "IQZClickHouseDBConnectionVendor"}) {
    TQZInterfaceInfoDef* d = DefByName(defs, name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(d->Visibility, amPublic) << name;
  }

  // The second half turns from the definitions to a real configurator, taken from a new connection
  // that this test never opens.
  auto manager = Make<TQZInterfacePropertiesManager>();
  Reports([&] { manager->LoadMetadata(); });
  // The kind's vendor of its own: registering the connection kinds would add their tables.
  Ref<TQZSQLiteDBConnectionVendor> vendor = Make<TQZSQLiteDBConnectionVendor>();
  Ref<IQZConnection> connection = vendor->CreateConnection();
  ASSERT_TRUE(connection);
  Ref<IQZDatabaseConfigurator> config =
      connection.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  ASSERT_TRUE(config);
  Ref<IQZInterfaceEditor> editor =
      manager->GetInterfaceEditor(config.get(), IQZDatabaseConfigurator::IID, amAll);
  // Written through the editor and read from the configurator, so the value is known to have
  // reached the object.
  editor->InterfacePropInvoker("DatabasePath")->set_AsString("sales.db");
  EXPECT_EQ(config->get_DatabasePath(), "sales.db");
  editor->InterfacePropInvoker("Password")->set_AsString("secret");
  // Reading gives a fixed mask in place of the text. Six characters went in and eight asterisks
  // come out, so not even the length shows.
  EXPECT_EQ(editor->InterfacePropInvoker("Password")->get_AsString(), "********");
  // The same object seen as IQZDatabase: the path set through the configurator interface is read
  // here, so both interfaces share one state.
  Ref<IQZInterfaceEditor> database =
      manager->GetInterfaceEditor(config.get(), IQZDatabase::IID, amAll);
  EXPECT_EQ(database->InterfacePropInvoker("DatabasePath")->get_AsString(), "sales.db");
  // Nothing set this value before, so 1000 is what a fresh configurator starts with.
  EXPECT_EQ(database->InterfacePropInvoker("DefaultPrefetchRows")->get_AsInteger(), 1000);
}

// A minimal metadata object for the next test: it answers the activation query with the flag it
// was built with, so the value read through an editor can be compared with a known one.
class TActivateMetadata
    : public TQZImplements<TQZInterfacedObject, IQZModelComponentEngineActivateMetadata> {
  QZ_CLASS(TActivateMetadata, TQZInterfacedObject)

 public:
  explicit TActivateMetadata(bool flag) : fFlag(flag) {}
  bool QueryActivateFlag() override { return fFlag; }

 private:
  bool fFlag;
};

// Listed properties of the core and model tables read through readers of other names (a
// result form beside an out parameter, a record, a connection point under another name), and
// one indexed by name: each entry has the reader's type; the name-indexed one is entered as
// such, with no reader the invoker could call. Through an editor the renamed readers answer
// the object's own values.
TEST(PropMetadataTables, ReadersOfOtherNamesAndANameIndex) {
  TQZInterfaceDefs defs;
  Reports([&] { defs.LoadMetadata(TQZInterfaceDefs::RegisteredTables(), nullptr); });
  struct Row {
    const char* Interface;
    const char* Property;
    const char* Type;
    TQZInterfacePropDataKind Kind;
  };
  // The two RowMetaData rows are records: they have a type name and a reader, but their data kind
  // is ipdkNone.
  const Row rows[] = {
      {"IQZDataTreeNodeInfo", "TreeNodeIndex", "Integer", ipdkInteger},
      {"IQZProxyColumnDefBuilder", "Reference", "IQZProxyColumnInfoCookie", ipdkInterface},
      {"IQZDeriveProxyColumnDefBuilder", "Reference", "IQZDeriveProxyColumnInfoCookie",
       ipdkInterface},
      {"IQZProxyDataTreeNodeDefBuilder", "Reference", "IQZProxyDataTreeNodeInfoCookie",
       ipdkInterface},
      {"IQZDeriveProxyDataTreeNodeDefBuilder", "Reference", "IQZDeriveProxyDataTreeNodeInfoCookie",
       ipdkInterface},
      {"IQZDeriveProxyDataTreeRootNodeInfoBuilder", "NodeInfosBuilder",
       "IQZDeriveProxyDataTreeNodeInfosBuilder", ipdkInterface},
      {"IQZStatInfoItem", "Collection", "IQZStatInfoItems", ipdkInterface},
      {"IQZProxyColumnInfoRequiredExtension", "Required", "Boolean", ipdkBoolean},
      {"IQZProxyVariableInfoRequiredExtension", "Required", "Boolean", ipdkBoolean},
      {"IQZNativeDataSet", "RowMetaData", "TQZNativeRowLayout", ipdkNone},
      {"IQZNativeDataSource", "RowMetaData", "TQZNativeRowLayout", ipdkNone},
      {"IQZDataTreeNodeInfoAccessReference", "Scope", "IQZInterfacesScope", ipdkInterface},
      {"IQZModelComponentEngine", "OnChange", "IQZNotifyDelegateConnectionPoint", ipdkInterface},
      {"IQZModelComponentEngineActivateMetadata", "NeedOneActiveInput", "Boolean", ipdkBoolean},
      {"IQZModelSocket", "Synchronizing", "Boolean", ipdkBoolean},
      {"IQZModelWorkFlow", "OnBeforeDeleteModelNode",
       "IQZBackupModelNodeNotifyDelegateConnectionPoint", ipdkInterface},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Interface) + "." + r.Property);
    TQZInterfaceInfoDef* d = DefByName(defs, r.Interface);
    ASSERT_NE(d, nullptr);
    TQZInterfacePropInfoDef* p = d->FindPropertyDef(r.Property, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->DataKind, r.Kind);
    EXPECT_EQ(p->get_TypeInfo()->get_Name(), r.Type);
    // Common to all rows here: no index, a reader and no setter. The property that takes a name as
    // its index is checked on its own below.
    EXPECT_EQ(p->IndexType, ipitUnIndexed);
    EXPECT_TRUE(p->get_IsReadable());
    EXPECT_FALSE(p->get_IsWritable());
  }
  // The loaded definition says only that the index is of another kind; the string type of the
  // index is checked on the raw entry that follows.
  TQZInterfacePropInfoDef* node =
      DefByName(defs, "IQZXMLSchemaTreeNodes")->FindPropertyDef("Node", false);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->IndexType, ipitOther);
  // Stays null if the interface or the property is not found in table 7, which the assertion after
  // the loops then catches.
  const TQZPropertyMetadataEntry* entry = nullptr;
  const TQZPropMetadataTable& seven = PropMetadataTable(7);
  for (int32_t i = 0; i < seven.EntryCount; ++i) {
    const TQZInterfaceMetadataEntry& e = seven.Entries[i];
    if (std::string_view(e.TypeInfo()->Name) != "IQZXMLSchemaTreeNodes") continue;
    for (int32_t k = 0; k < e.PropertiesCount; ++k)
      if (std::string_view(e.Properties[k].Name) == "Node") entry = &e.Properties[k];
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->IndexType, ipitOther);
  EXPECT_EQ(entry->IndexDataType, ipdtString);
  // In the raw entry 0 stands for no accessor; the loaded definition accordingly reports the
  // property as neither readable nor writable.
  EXPECT_EQ(entry->Getter, 0);
  EXPECT_EQ(entry->Setter, 0);
  // The type is still known although nothing can be read, so the property can be shown with its
  // type.
  EXPECT_EQ(node->get_TypeInfo()->get_Name(), "IQZXMLSchemaTreeNode");
  EXPECT_FALSE(node->get_IsReadable());
  EXPECT_FALSE(node->get_IsWritable());

  auto manager = Make<TQZInterfacePropertiesManager>();
  Reports([&] { manager->LoadMetadata(); });
  // A node's index in the whole tree: root 0, the children of a node before their subtrees.
  Owned<TQZComponent> owner = NewOwned<TQZComponent>();
  auto* tree = New<TQZDataTreeNodeDefTree>(owner.get());
  TQZDataTreeNodeDef* a = tree->RootDef()->SubNodeDefs()->AddDef();
  // Makes the first child a container before it is given a child of its own.
  a->SetIsContainer(true);
  tree->RootDef()->SubNodeDefs()->AddDef();
  TQZDataTreeNodeDef* a1 = a->SubNodeDefs()->AddDef();
  // The numbers tell two orders apart: root 0, a 1, its sibling 2, a1 3. Going down into a before
  // visiting its sibling would give a1 the number 2.
  for (const auto& [def, index] : {std::pair{a, 1}, std::pair{a1, 3}}) {
    Ref<IQZInterfaceEditor> editor = manager->GetInterfaceEditor(
        static_cast<IQZDataTreeNodeInfo*>(static_cast<TQZDataTreeNodeInfo*>(def)),
        IQZDataTreeNodeInfo::IID, amAll);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->InterfacePropInvoker("TreeNodeIndex")->get_AsInteger(), index);
  }
  // The scope of the tree's owner, through the node's access reference.
  Ref<IQZDataTreeNodeInfoAccessReference> access = a1->GetAccessReference();
  Ref<IQZInterfaceEditor> accessEditor =
      manager->GetInterfaceEditor(access.get(), IQZDataTreeNodeInfoAccessReference::IID, amAll);
  ASSERT_TRUE(accessEditor);
  // The node is two levels below the root, yet its reference leads to the scope of the component
  // that owns the tree.
  EXPECT_TRUE(SameInstance(accessEditor->InterfacePropInvoker("Scope")->get_AsInterface().get(),
                           ToUnknown(owner->get_Scope().get())));
  // The engine vendor's activation flag.
  for (const bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    Ref<TActivateMetadata> metadata = Make<TActivateMetadata>(flag);
    Ref<IQZInterfaceEditor> editor = manager->GetInterfaceEditor(
        static_cast<IQZModelComponentEngineActivateMetadata*>(metadata.get()),
        IQZModelComponentEngineActivateMetadata::IID, amAll);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->InterfacePropInvoker("NeedOneActiveInput")->get_AsBoolean(), flag);
  }
}

// An extension's Parent is its owner, read through the interface the editor is made for: the
// variable itself for the variable faces, the owner's target (the variable) for the bare
// extension; nil once the owner is gone.
TEST(PropMetadataTables, AnExtensionsParentIsItsOwner) {
  auto manager = Make<TQZInterfacePropertiesManager>();
  Reports([&] { manager->LoadMetadata(); });
  Owned<TQZVariables> vars = NewOwned<TQZVariables>();
  // The vendor must be set before a variable is added, since the extension looked up below is
  // found on a variable created under it.
  vars->Items()->SetVariablesVendor(
      testing::MakeTestVariablesVendor({testing::MakeTestVariablePlainVendor()}).get());
  // Changes to the variables are made between Edit and Post, here and for the deletion below.
  vars->Edit();
  TQZVariable* v = vars->Items()->AddVariable();
  v->SetName("V");
  vars->Post();
  // A counted reference, which keeps the extension alive after its variable has been deleted.
  Ref<IQZVariableExtension> e = FindExtensionAs<IQZVariableExtension>(v->get_Extensions().get());
  ASSERT_TRUE(e);
  const TGUID faces[] = {IQZExtension::IID, IQZVariableInfoExtension::IID,
                         IQZVariableExtension::IID};
  // The object stays the same and only the interface asked for changes; each of the three has to
  // lead to the variable.
  for (const TGUID& face : faces) {
    Ref<IQZInterfaceEditor> editor = manager->GetInterfaceEditor(e.get(), face, amAll);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(SameInterfaceInstance(
        editor->InterfacePropInvoker("Parent")->get_AsInterface().get(), VariableInfoIntf(v)));
  }
  // Removes the only variable, and with it the owner, while the extension is still held.
  vars->Edit();
  vars->Items()->Delete(0);
  vars->Post();
  // An editor can still be made for the orphaned extension; the property then gives an empty
  // reference and does not throw.
  for (const TGUID& face : faces)
    EXPECT_FALSE(manager->GetInterfaceEditor(e.get(), face, amAll)
                     ->InterfacePropInvoker("Parent")
                     ->get_AsInterface());
}

// The server's one load: the manager is created from every registered table, published once,
// and keeps its definitions when a table is withdrawn afterwards.
TEST(PropMetadataTables, LoadInterfacePropertiesOnce) {
  // Counted before the load, over the same list the manager is about to read.
  int32_t total = 0;
  for (const TQZPropMetadataRegistrator* r : TQZInterfaceDefs::RegisteredTables())
    total += r->Count;
  LoadInterfaceProperties();
  Ref<IQZInterfacePropManager> first = InterfacePropManager();
  // One interface per registered entry. As the first load in a process wins, this needs the same
  // number of entries to have been registered when that load took place.
  EXPECT_EQ(first->get_InterfacesCount(), total);
  LoadInterfaceProperties();
  EXPECT_EQ(InterfacePropManager().get(), first.get());

  const TQZPropMetadataTable& t = PropMetadataTable(PropMetadataTableCount);
  t.Withdraw();
  // With a table missing, a new load would give a smaller count; the pointer and the count both
  // show that none took place.
  LoadInterfaceProperties();
  EXPECT_EQ(InterfacePropManager().get(), first.get());
  EXPECT_EQ(first->get_InterfacesCount(), total);
  // Puts the table back at the tail, where it stood, for the tests that run afterwards.
  t.Register();
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The 1C connection's interfaces have their entries in table 21: the connection's version and
// pool read only, the configurator's settings writable with their captions.
TEST(PropMetadataTables, OneCInterfacesHaveTheirEntriesInTable21) {
  const TQZPropMetadataTable& t = PropMetadataTable(21);
  // Names are collected and searched, so the position of these interfaces and the presence of
  // others in the table do not matter.
  std::vector<std::string> described;
  for (int32_t i = 0; i < t.EntryCount; ++i) described.emplace_back(t.Entries[i].TypeInfo()->Name);
  for (const char* name : {"IQZ1CConnection", "IQZ1CConnectionConfigurator", "IQZ1Cv8Connection",
                           "IQZ1Cv8ConnectionConfigurator", "IQZ1Cv8ConnectionVendor"})
    EXPECT_NE(std::find(described.begin(), described.end(), name), described.end()) << name;
  TQZInterfaceDefs defs;
  Reports([&] { defs.LoadMetadata(TQZInterfaceDefs::RegisteredTables(), nullptr); });
  struct Row {
    const char* Interface;
    const char* Property;
    bool Writable;
    const char* Caption;
  };
  // The same property can differ by interface: PlatformVersion is read-only and labelled by its
  // name on the connection, but writable and captioned on the configurator.
  const Row rows[] = {
      {"IQZ1Cv8Connection", "PlatformVersion", false, "PlatformVersion"},
      {"IQZ1Cv8Connection", "PoolCapacity", false, "PoolCapacity"},
      {"IQZ1Cv8Connection", "PoolTimeout", false, "PoolTimeout"},
      {"IQZ1CConnection", "ConnectionString", false, "ConnectionString"},
      {"IQZ1CConnectionConfigurator", "SavePassword", true, "Сохранять пароль"},
      {"IQZ1Cv8ConnectionConfigurator", "PlatformVersion", true, "Версия платформы"},
      {"IQZ1Cv8ConnectionConfigurator", "PoolCapacity", true,
       "Максимальное число соединений в пуле"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Interface) + "." + r.Property);
    TQZInterfaceInfoDef* d = DefByName(defs, r.Interface);
    ASSERT_NE(d, nullptr);
    TQZInterfacePropInfoDef* p = d->FindPropertyDef(r.Property, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->get_IsReadable());
    EXPECT_EQ(p->get_IsWritable(), r.Writable);
    EXPECT_EQ(p->Caption, r.Caption);
  }
}

// The 1C session manager's, session's and query's entries are table 9's (their GUIDs chosen
// locally), and a query's properties read and write through them; the query's parameter
// collection is the database layer's C++ object, which no entry carries.
TEST(PropMetadataTables, OneCSessionsAndQueriesHaveTheirEntriesInTable9) {
  const TQZPropMetadataTable& t = PropMetadataTable(9);
  // Guards the indexing of the three expected rows and also shows that the table holds nothing
  // beyond them.
  ASSERT_EQ(t.EntryCount, 3);
  const struct {
    const char* Interface;
    std::vector<std::string> Properties;
  } expected[] = {
      {"IQZ1Cv8Query", {"Eof", "RowIndex", "RowCount", "FieldDefs", "Text"}},
      {"IQZ1Cv8Session", {"Connected", "ConnectionString"}},
      {"IQZ1Cv8SessionManager", {"ConnectionString", "PoolCapacity", "PoolTimeout"}},
  };
  // Compared position by position, so the order of the interfaces and of their properties counts
  // as well.
  for (int32_t i = 0; i < t.EntryCount; ++i) {
    const TQZInterfaceMetadataEntry& e = t.Entries[i];
    EXPECT_EQ(e.TypeInfo()->Name, expected[i].Interface);
    std::vector<std::string> names;
    for (int32_t p = 0; p < e.PropertiesCount; ++p) names.emplace_back(e.Properties[p].Name);
    EXPECT_EQ(names, expected[i].Properties) << expected[i].Interface;
  }
  auto manager = Make<TQZInterfacePropertiesManager>();
  Reports([&] { manager->LoadMetadata(); });
  Ref<TQZ1Cv8Query> query = Make<TQZ1Cv8Query>();
  Ref<IQZ1Cv8Query> face(query.get());
  Ref<IQZInterfaceEditor> editor =
      manager->GetInterfaceEditor(face.get(), IQZ1Cv8Query::IID, amAll);
  ASSERT_TRUE(editor);
  // The text is not plain ASCII, so the round trip also shows that such characters pass through
  // the entry unchanged.
  editor->InterfacePropInvoker("Text")->set_AsString("ВЫБРАТЬ 1");
  EXPECT_EQ(query->QueryText(), "ВЫБРАТЬ 1");
  EXPECT_EQ(editor->InterfacePropInvoker("Text")->get_AsString(), "ВЫБРАТЬ 1");
  // The state of a query that was given a text but never opened: already at the end, before the
  // first row at -1, and with 0 rows.
  EXPECT_TRUE(editor->InterfacePropInvoker("Eof")->get_AsBoolean());
  EXPECT_EQ(editor->InterfacePropInvoker("RowIndex")->get_AsInteger(), -1);
  EXPECT_EQ(editor->InterfacePropInvoker("RowCount")->get_AsInteger(), 0);
  TQZInterfaceDefs defs;
  Reports([&] { defs.LoadMetadata(TQZInterfaceDefs::RegisteredTables(), nullptr); });
  // Visibility and caption are left out here; what matters is which properties can be set.
  const struct {
    const char* Interface;
    const char* Property;
    bool Writable;
  } rows[] = {
      {"IQZ1Cv8Query", "RowIndex", false},
      {"IQZ1Cv8Query", "Text", true},
      {"IQZ1Cv8Query", "FieldDefs", false},
      {"IQZ1Cv8Session", "ConnectionString", true},
      {"IQZ1Cv8SessionManager", "PoolCapacity", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.Interface) + "." + r.Property);
    TQZInterfaceInfoDef* d = DefByName(defs, r.Interface);
    ASSERT_NE(d, nullptr);
    TQZInterfacePropInfoDef* p = d->FindPropertyDef(r.Property, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->get_IsReadable());
    EXPECT_EQ(p->get_IsWritable(), r.Writable);
  }
  // The collection must be absent altogether, not merely unreadable, so the lookup gives null.
  EXPECT_EQ(DefByName(defs, "IQZ1Cv8Query")->FindPropertyDef("Params", false), nullptr);
}

}  // namespace
}  // namespace qz
