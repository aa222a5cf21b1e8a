/*
 * Turns plain column and table descriptions into named collections that are handed out through
 * interfaces, and reads them back into plain records. MakeSQLFieldDefs and MakeSQLTableDefs create
 * a detached collection and let its Fill replace the content, one item per entry. In the other
 * direction, Recs copies from a collection's own items, while FieldDefRecsOf and
 * FieldDefRecsOfColumns use interface calls alone and so take any implementation. A column's name
 * is held by the collection item and not by its stored record, so each conversion has to move it
 * across.
 */
#include "nodes/io/db/sql_defs.h"

namespace qz {

// Puts the item's name into the copy, as the stored record's own Name is kept empty. The data
// subtype is not part of the result.
TQZSQLFieldDefRec TQZSQLFieldDef::Rec() const {
  TQZSQLFieldDefRec rec = fDef;
  rec.Name = Name();
  return rec;
}

void TQZSQLFieldDef::SetRec(const TQZSQLFieldDefRec& rec) {
  SetName(rec.Name);
  fDef = rec;
  // Leaves the item's name as the sole copy, so a later rename cannot disagree with the record.
  fDef.Name.clear();
  Changed(false);
}

void TQZSQLFieldDef::Assign(TQZObject* source) {
  TQZCollectionItem::Assign(source);
  // A source of another class leaves the type, size, required flag and subtype as they were.
  if (auto* s = dynamic_cast<TQZSQLFieldDef*>(source)) {
    fDef = s->fDef;
    fSubType = s->fSubType;
  }
}

// Fill casts what Add returns without a check, so an itemClass passed here must be TQZSQLFieldDef
// or derive from it.
TQZSQLFieldDefs::TQZSQLFieldDefs(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZSQLFieldDef>()) {}

TQZItemClass TQZSQLFieldDefs::ItemBaseClass() const { return ItemClassOf<TQZSQLFieldDef>(); }

Ref<IQZSQLFieldDef> TQZSQLFieldDefs::FieldDefAt(int32_t index) {
  return Ref<IQZSQLFieldDef>(static_cast<IQZSQLFieldDef*>(Def(index)));
}

Ref<IQZSQLFieldDef> TQZSQLFieldDefs::FindFieldDef(std::string_view name) {
  auto* item = static_cast<TQZSQLFieldDef*>(FindItemByNameInternal(name));
  return Ref<IQZSQLFieldDef>(item ? static_cast<IQZSQLFieldDef*>(item) : nullptr);
}

Ref<IQZSQLFieldDef> TQZSQLFieldDefs::FieldDefByName(std::string_view name) {
  return Ref<IQZSQLFieldDef>(
      static_cast<IQZSQLFieldDef*>(static_cast<TQZSQLFieldDef*>(GetItemByName(name))));
}

void TQZSQLFieldDefs::Fill(std::span<const TQZSQLFieldDefRec> recs,
                           std::span<const TQZSQLDataSubType> subTypes) {
  BeginUpdate();
  try {
    Clear();
    for (size_t i = 0; i < recs.size(); ++i) {
      auto* def = static_cast<TQZSQLFieldDef*>(Add());
      def->SetRec(recs[i]);
      // With three records and one subtype, the first definition takes it and the other two keep
      // sdtNone; surplus subtypes are ignored.
      if (i < subTypes.size()) def->SetDataSubType(subTypes[i]);
    }
  } catch (...) {
    // Closes the bracket on failure too, or the collection would stay in its update state. Nothing
    // is rolled back: the old items are gone and those added so far remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::vector<TQZSQLFieldDefRec> TQZSQLFieldDefs::Recs() const {
  std::vector<TQZSQLFieldDefRec> recs;
  recs.reserve(static_cast<size_t>(GetCount()));
  for (int32_t i = 0; i < GetCount(); ++i) recs.push_back(Def(i)->Rec());
  return recs;
}

void TQZSQLTableDef::Assign(TQZObject* source) {
  TQZCollectionItem::Assign(source);
  if (auto* s = dynamic_cast<TQZSQLTableDef*>(source)) fObjectType = s->fObjectType;
}

TQZSQLTableDefs::TQZSQLTableDefs(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZSQLTableDef>()) {}

TQZItemClass TQZSQLTableDefs::ItemBaseClass() const { return ItemClassOf<TQZSQLTableDef>(); }

Ref<IQZSQLTableDef> TQZSQLTableDefs::TableDefAt(int32_t index) {
  return Ref<IQZSQLTableDef>(static_cast<IQZSQLTableDef*>(Def(index)));
}

Ref<IQZSQLTableDef> TQZSQLTableDefs::FindTableDef(std::string_view name) {
  auto* item = static_cast<TQZSQLTableDef*>(FindItemByNameInternal(name));
  return Ref<IQZSQLTableDef>(item ? static_cast<IQZSQLTableDef*>(item) : nullptr);
}

Ref<IQZSQLTableDef> TQZSQLTableDefs::TableDefByName(std::string_view name) {
  return Ref<IQZSQLTableDef>(
      static_cast<IQZSQLTableDef*>(static_cast<TQZSQLTableDef*>(GetItemByName(name))));
}

void TQZSQLTableDefs::Fill(std::span<const std::pair<std::string, TQZDBObjectType>> list) {
  BeginUpdate();
  try {
    Clear();
    for (const auto& [name, type] : list) {
      auto* def = static_cast<TQZSQLTableDef*>(Add());
      def->SetName(name);
      def->SetObjectType(type);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

Ref<TQZSQLFieldDefs> MakeSQLFieldDefs(std::span<const TQZSQLFieldDefRec> recs,
                                      std::span<const TQZSQLDataSubType> subTypes) {
  Ref<TQZSQLFieldDefs> defs =
      TQZIntfCollection::CreateDetached<TQZSQLFieldDefs>(ItemClassOf<TQZSQLFieldDef>());
  defs->Fill(recs, subTypes);
  return defs;
}

std::vector<TQZSQLFieldDefRec> FieldDefRecsOf(IQZSQLFieldDefs* defs) {
  std::vector<TQZSQLFieldDefRec> recs;
  if (!defs) return recs;
  const int32_t count = defs->get_Count();
  // A negative count cast to size_t would become a huge reservation and throw, so it is taken as
  // 0.
  recs.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZSQLFieldDef> def = defs->FieldDefAt(i);
    // Nil items are skipped, so positions can shift: of three items with the second nil, the third
    // becomes record 1.
    if (!def) continue;
    recs.push_back(MakeFieldDefRec(def->get_Name(), def->get_DataType(), def->get_Size(),
                                   def->get_Required()));
  }
  return recs;
}

Ref<TQZSQLTableDefs> MakeSQLTableDefs(
    std::span<const std::pair<std::string, TQZDBObjectType>> list) {
  Ref<TQZSQLTableDefs> defs =
      TQZIntfCollection::CreateDetached<TQZSQLTableDefs>(ItemClassOf<TQZSQLTableDef>());
  defs->Fill(list);
  return defs;
}

std::vector<TQZSQLFieldDefRec> FieldDefRecsOfColumns(IQZColumnInfos* columns) {
  std::vector<TQZSQLFieldDefRec> recs;
  if (!columns) return recs;
  const int32_t count = columns->get_Count();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZColumnInfo> column = columns->ColumnInfoAt(i);
    if (!column) continue;
    recs.push_back(MakeFieldDefRec(column->get_Name(), column->get_DataType(), column->get_Size()));
  }
  return recs;
}

}  // namespace qz
