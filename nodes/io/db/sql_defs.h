// The table and field definitions that a session answers (IQZSQLTableDefs, IQZSQLFieldDefs):
// named collections of the config collection framework whose items carry a table's object
// type, or a column's data type, size and required flag. Names are the database's own: not
// identifiers, and a result's column names may repeat (the lookups answer the first).
// A collection made by MakeSQLTableDefs / MakeSQLFieldDefs has no owner and lives while it is
// referenced.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/named_collection.h"
#include "nodes/io/db/db_intf.h"
#include "nodes/io/db/db_types.h"

namespace qz {

class TQZSQLFieldDef
    : public TQZImplementsForwarding<TQZCollectionItem, TQZForwards<IQZCollectionItem>,
                                     IQZSQLFieldDef> {
  QZ_CLASS(TQZSQLFieldDef, TQZCollectionItem)

 public:
  TQZDataType get_DataType() override { return fDef.DataType; }
  TQZSQLDataSubType get_DataSubType() override { return fSubType; }
  int32_t get_Size() override { return fDef.Size; }
  bool get_Required() override { return fDef.Required; }

  // The record with the item's name.
  TQZSQLFieldDefRec Rec() const;
  void SetRec(const TQZSQLFieldDefRec& rec);
  TQZSQLDataSubType DataSubType() const noexcept { return fSubType; }
  void SetDataSubType(TQZSQLDataSubType value) noexcept { fSubType = value; }
  void Assign(TQZObject* source) override;

 private:
  TQZSQLFieldDefRec fDef;  // its Name unused: the item's name is the name
  TQZSQLDataSubType fSubType = TQZSQLDataSubType::sdtNone;
};

class TQZSQLFieldDefs
    : public TQZImplementsForwarding<TQZCollection, TQZForwards<IQZCollection>, IQZSQLFieldDefs> {
  QZ_CLASS(TQZSQLFieldDefs, TQZCollection)

 public:
  explicit TQZSQLFieldDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;
  Ref<IQZSQLFieldDef> FieldDefAt(int32_t index) override;
  Ref<IQZSQLFieldDef> FindFieldDef(std::string_view name) override;
  Ref<IQZSQLFieldDef> FieldDefByName(std::string_view name) override;
  TQZItemClass ItemBaseClass() const override;
  std::string ItemBaseName() const override { return "Field"; }

  TQZSQLFieldDef* Def(int32_t index) const { return static_cast<TQZSQLFieldDef*>(GetItem(index)); }
  // The collection's content replaced by one definition per record, in one update bracket;
  // subTypes (when given) the data subtype of each, by position (sdtNone past its end).
  void Fill(std::span<const TQZSQLFieldDefRec> recs,
            std::span<const TQZSQLDataSubType> subTypes = {});
  std::vector<TQZSQLFieldDefRec> Recs() const;
};

class TQZSQLTableDef
    : public TQZImplementsForwarding<TQZCollectionItem, TQZForwards<IQZCollectionItem>,
                                     IQZSQLTableDef> {
  QZ_CLASS(TQZSQLTableDef, TQZCollectionItem)

 public:
  TQZDBObjectType get_ObjectType() override { return fObjectType; }
  TQZDBObjectType ObjectType() const noexcept { return fObjectType; }
  void SetObjectType(TQZDBObjectType value) noexcept { fObjectType = value; }
  void Assign(TQZObject* source) override;

 private:
  TQZDBObjectType fObjectType = dboNone;
};

class TQZSQLTableDefs
    : public TQZImplementsForwarding<TQZCollection, TQZForwards<IQZCollection>, IQZSQLTableDefs> {
  QZ_CLASS(TQZSQLTableDefs, TQZCollection)

 public:
  explicit TQZSQLTableDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;
  Ref<IQZSQLTableDef> TableDefAt(int32_t index) override;
  Ref<IQZSQLTableDef> FindTableDef(std::string_view name) override;
  Ref<IQZSQLTableDef> TableDefByName(std::string_view name) override;
  TQZItemClass ItemBaseClass() const override;
  std::string ItemBaseName() const override { return "Table"; }

  TQZSQLTableDef* Def(int32_t index) const { return static_cast<TQZSQLTableDef*>(GetItem(index)); }
  void Fill(std::span<const std::pair<std::string, TQZDBObjectType>> list);
};

Ref<TQZSQLFieldDefs> MakeSQLFieldDefs(std::span<const TQZSQLFieldDefRec> recs,
                                      std::span<const TQZSQLDataSubType> subTypes = {});
// The records of any definitions (this process's or a client's), in order; none for nil.
std::vector<TQZSQLFieldDefRec> FieldDefRecsOf(IQZSQLFieldDefs* defs);
// The records of column infos: each column's name, data type and size (none required); none
// for nil.
std::vector<TQZSQLFieldDefRec> FieldDefRecsOfColumns(IQZColumnInfos* columns);
Ref<TQZSQLTableDefs> MakeSQLTableDefs(
    std::span<const std::pair<std::string, TQZDBObjectType>> list);

}  // namespace qz
