// Column multi-links: which columns of several tables (numbered from 0) belong together. The
// column twin of the variables multi-links (model/control/multi_links.h), sharing their
// position shapes, GUID alignment, stored forms and merging (model/control/multi_link_shapes.h).
// Each item holds one column link (model/engines/column_info_links.h) per table; the owner
// supplies each table's columns (OnColumnsInfos) and, for tables that are inserted and removed,
// a GUID per table (OnGetTableGuid).
//
//     auto* links = New<TQZColumnsPairLinks>(engine);
//     links->SetMainTableIndex(0);
//     links->OnColumnsInfos = [&](int32_t t) { return ColumnsOf(t); };
//     links->Link2(mainKey, joinedKey);
//     TQZLinkRows rows = links->GetMergedLinks();  // {{main index, joined index}, ...}
//
// Type rules (not mirror images): linking given columns, a later table's type T joins the
// first table's R when T = R, T is Integer and R Float, or one is Variant and the other not
// None; an item's table hands out a column of type T while the first other table with a live
// column (type B) has T = B, B Integer and T Float, or one Variant and the other not None.
//
// Threads: no locks of their own; the owning engine serialises edits. A link's reads are safe
// by themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "config/guided_collection.h"
#include "model/control/column_link_items.h"
#include "model/control/multi_link_shapes.h"
#include "model/engines/column_info_links.h"
#include "nodes/transform/join/join_types.h"
#include "nodes/transform/join_intf.h"
#include "nodes/transform/join_intf_forward.h"

namespace qz {

inline constexpr TQZMessage<1> SColumnOfNoList =
    "\"%s\" field does not belong to any of the used field lists";
inline constexpr TQZMessage<2> SColumnsOfOneTable =
    "Failed to link \"%s\" and \"%s\" columns from the same table";
inline constexpr TQZMessage<2> SLinkedColumnsTypeMismatch =
    "Type mismatch between linked columns \"%s\" and \"%s\"";
inline constexpr TQZMessage<0> SMainTableColumnMissing =
    "The main table field must be provided while link is created";
inline constexpr TQZMessage<2> SSingleLinkColumn =
    "\"%s\" column of table %d can only be part of a \"single\" link";
inline constexpr TQZMessage<0> SNonDynamicLinkDelete = "Failed to delete non-dynamic link";
inline constexpr TQZMessage<0> SMaxMultiLinksReached = "Maximum multiple links count reached";

class TQZColumnsMultiLink;
class TQZColumnsMultiLinks;

// The controller one column link of an item sees: forwards every question with its table index
// to the item. Contained in the item.
class TQZColumnMultiLinkControllerHelper
    : public TQZImplements<TQZCustomContainedObject, IQZColumnInfoLinkOwner> {
  QZ_CLASS(TQZColumnMultiLinkControllerHelper, TQZCustomContainedObject)

 public:
  TQZColumnMultiLinkControllerHelper(TQZColumnsMultiLink* item, int32_t tableIndex);
  int32_t TableIndex() const noexcept { return fTableIndex.load(std::memory_order_acquire); }
  void SetTableIndex(int32_t value) noexcept {
    fTableIndex.store(value, std::memory_order_release);
  }
  IQZColumnInfoLinkOwner* OwnerFace() { return static_cast<IQZColumnInfoLinkOwner*>(this); }

  void LinkChanged() override;
  Ref<IQZColumnInfos> GetLinkColumns() override;
  bool AcceptsLinkDataType(TQZDataType DataType) override;
  bool GetTableGuid(TGUID& guid);

 private:
  TQZColumnsMultiLink* fItem;
  std::atomic<int32_t> fTableIndex;
};

// A column link of a list link: also stores the GUID of its table ("Guid").
class TQZColumnInfoGuidedLink : public TQZColumnInfoLink {
  QZ_CLASS(TQZColumnInfoGuidedLink, TQZColumnInfoLink)
  QZ_PUBLISHED(TQZColumnInfoGuidedLink)

 public:
  explicit TQZColumnInfoGuidedLink(TQZColumnMultiLinkControllerHelper* controller = nullptr);
  TGUID Guid();
  void SetGuid(const TGUID& value);
  // Takes the table's GUID from the owner (a new one when it has none and none is held), then
  // saves.
  void SaveConfig(IQZConfigWriterElement* writer) override;

 private:
  TQZColumnMultiLinkControllerHelper* fHelper;
  std::mutex fGuidLock;
  TGUID fGuid{};
};

// The item: one column link per table, and the type rule the links ask.
class TQZColumnsMultiLink
    : public TQZImplementsForwarding<TQZGuidedCollectionItem,
                                     TQZForwards<IQZCustomCollectionItemDef>, IQZColumnsMultiLink> {
  QZ_CLASS(TQZColumnsMultiLink, TQZGuidedCollectionItem)

 public:
  // The link of a table (the list's index error outside).
  TQZColumnInfoLink* GetLink(int32_t tableIndex);
  int32_t TableCount() const noexcept { return fTables.Count(); }
  // The live column of a table's link, whatever its type; nil when none.
  Ref<IQZColumnInfo> LiveColumn(int32_t tableIndex);
  virtual bool IsTypeCompatible(int32_t tableIndex, TQZDataType dataType);
  virtual int32_t MinTableCount() const { return 2; }
  virtual int32_t MaxTableCount() const { return 2147483647; }
  virtual bool IsPair() const { return false; }
  void InsertTable(int32_t index);
  void DeleteTable(int32_t index);
  void SyncTables(int32_t count);
  TQZColumnsMultiLinks* MultiLinks() const noexcept;

  Ref<IQZColumnInfos> TableColumns(int32_t tableIndex);
  bool TableGuid(int32_t tableIndex, TGUID& guid);
  void LinkChanged() { Changed(false); }

  // IQZColumnsMultiLink
  int32_t get_TableCount() override { return TableCount(); }
  Ref<IQZColumnInfoLink> Links(int32_t Index) override;
  void DeleteLink(int32_t Index) override;

  void LoadLinks(IQZConfigReaderElement* parent);
  void SaveLinks(IQZConfigWriterElement* parent) { fTables.SaveList(parent); }
  void LoadLeft(IQZConfigReaderElement* parent) { LoadSide(parent, jttMain, "Left"); }
  void SaveLeft(IQZConfigWriterElement* parent) { SaveSide(parent, jttMain, "Left"); }
  void LoadRight(IQZConfigReaderElement* parent) { LoadSide(parent, jttJoined, "Right"); }
  void SaveRight(IQZConfigWriterElement* parent) { SaveSide(parent, jttJoined, "Right"); }

 protected:
  void AfterCreate() override;
  void InitLinks();
  virtual Owned<TQZColumnInfoLink> NewLink(TQZColumnMultiLinkControllerHelper* controller);
  void LoadSide(IQZConfigReaderElement* parent, int32_t side, std::string_view name);
  void SaveSide(IQZConfigWriterElement* parent, int32_t side, std::string_view name);
  void DoDispose() override;

  using TPositions = TQZMultiLinkPositions<TQZColumnInfoLink, TQZColumnMultiLinkControllerHelper>;
  TPositions::TEntry MakePosition(int32_t index);
  TPositions fTables;
};

class TQZColumnsMultiListLink : public TQZColumnsMultiLink {
  QZ_CLASS(TQZColumnsMultiListLink, TQZColumnsMultiLink)
  QZ_PUBLISHED(TQZColumnsMultiListLink)

 protected:
  Owned<TQZColumnInfoLink> NewLink(TQZColumnMultiLinkControllerHelper* controller) override;
};

class TQZColumnsPairLink
    : public TQZPairLinkOf<TQZColumnsMultiLink, IQZColumnsMultiLink, IQZColumnsPairLink,
                           TQZColumnInfoLink, IQZColumnInfoLink, jttMain, jttJoined> {
  QZ_CLASS(TQZColumnsPairLink, TQZColumnsMultiLink)
  QZ_PUBLISHED(TQZColumnsPairLink)
};

class TQZColumnsMultiLinks
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZCustomCollectionDef>,
                                     IQZColumnsMultiLinksEx> {
  QZ_CLASS(TQZColumnsMultiLinks, TQZGuidedCollection)
  QZ_PUBLISHED(TQZColumnsMultiLinks)

 public:
  using TColumns = std::vector<Ref<IQZColumnInfo>>;
  // TableCount starts at the item class's least (2), MainTableIndex at -1.
  explicit TQZColumnsMultiLinks(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZColumnsMultiLink>(); }
  TQZColumnsMultiLink* MultiLinkItemAt(int32_t index) const {
    return static_cast<TQZColumnsMultiLink*>(GetItem(index));
  }
  int32_t TableCount() const noexcept { return fTableCount; }
  int32_t MainTableIndex() const noexcept { return fMainTableIndex; }
  void SetMainTableIndex(int32_t value) noexcept { fMainTableIndex = value; }
  // Below the item class's least: "Failed to delete non-dynamic link"; at a bounded item
  // class's most: "Maximum multiple links count reached"; else every item aligns its tables.
  void SetTableCount(int32_t count);
  // Gives every position that holds no table GUID yet its table's GUID (OnGetTableGuid), so a
  // link made since the last save still finds its tables when they move (SetTableCount).
  void StampTableGuids();

  std::function<Ref<IQZColumnInfos>(int32_t tableIndex)> OnColumnsInfos;
  std::function<bool(int32_t tableIndex, TGUID& guid)> OnGetTableGuid;

  // The places of the given columns per table (-1 for none; empty when none was given) after
  // the table and type checks; changes nothing.
  std::vector<int32_t> CheckColumns(const TColumns& columns);
  virtual Ref<IQZColumnInfos> GetColumnsInfos(int32_t tableIndex);
  virtual bool GetTableGuid(int32_t tableIndex, TGUID& guid);
  // Re-resolves every item's links by name, quietly; a table's type is checked once an earlier
  // table of the item holds a reference.
  void ResolveColumns();

  // Rows of column indexes (see MergeLinkRows).
  TQZLinkRows GetMergedLinks();
  // Maps[t][c]: the row using column c of table t, -1 for none; a column in two rows raises
  // the "single" link error.
  void GetLinkMatrix(std::vector<std::vector<int32_t>>& maps, TQZLinkRows& rows);
  std::vector<std::vector<int32_t>> GetColumnLinkRows();
  std::vector<std::vector<int32_t>> GetLinkedColumnIDs();
  int32_t GetLinkPairs(std::vector<int32_t>& mainIndexes, std::vector<int32_t>& joinedIndexes);
  int32_t GetLinkPairsWithTypes(std::vector<int32_t>& mainIndexes,
                                std::vector<int32_t>& joinedIndexes,
                                std::vector<TQZDataType>& keyTypes);

  // IQZColumnsMultiLinks
  Ref<IQZColumnsMultiLink> AddMultiLink() override;
  Ref<IQZColumnsMultiLink> MultiLinkAt(int32_t Index) override;
  Ref<IQZColumnsMultiLink> FindItemByColumn(int32_t TableIndex, IQZColumnInfo* Column) override;
  std::vector<Ref<IQZColumnsMultiLink>> FindItemsByColumn(int32_t TableIndex,
                                                          IQZColumnInfo* Column) override;
  int32_t get_TableCount() override { return fTableCount; }
  Ref<IQZColumnsMultiLink> Link(const TColumns& Columns) override;
  Ref<IQZColumnsMultiLink> AddLink(const TColumns& Columns) override;
  // IQZColumnsMultiLinksEx
  Ref<IQZColumnInfos> ColumnsInfos(int32_t TableIndex) override {
    return GetColumnsInfos(TableIndex);
  }
  // The column the item of Column already joins in the other table, then every column of the
  // other table that no item holds there and whose type suits Column's; without a reference
  // every unlinked column is offered.
  std::vector<Ref<IQZColumnInfo>> GetUnlinkedColumnsByColumn(int32_t TableIndex,
                                                             IQZColumnInfo* Column,
                                                             int32_t OtherTableIndex) override;
  // The same with the link's column of the table as reference; a foreign link gives nothing.
  std::vector<Ref<IQZColumnInfo>> GetUnlinkedColumnsByLink(int32_t TableIndex,
                                                           IQZColumnsMultiLink* Link,
                                                           int32_t OtherTableIndex) override;

 protected:
  TQZColumnsMultiLink* FindItem(int32_t tableIndex, IQZColumnInfo* column);
  TQZColumnsMultiLink* ItemOf(IQZColumnsMultiLink* link);
  std::vector<Ref<IQZColumnInfo>> Unlinked(TQZColumnsMultiLink* item, IQZColumnInfo* reference,
                                           int32_t otherTable);
  static Ref<IQZColumnsMultiLink> Face(TQZColumnsMultiLink* item);

 private:
  int32_t fTableCount = 2;
  int32_t fMainTableIndex = -1;
};

class TQZColumnsPairLinks
    : public TQZImplementsForwarding<TQZColumnsMultiLinks, TQZForwards<IQZColumnsMultiLinks>,
                                     IQZColumnsPairLinksEx> {
  QZ_CLASS(TQZColumnsPairLinks, TQZColumnsMultiLinks)
  QZ_PUBLISHED(TQZColumnsPairLinks)

 public:
  explicit TQZColumnsPairLinks(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZForward(owner, ItemClassOf<TQZColumnsPairLink>()) {}
  using TQZColumnsMultiLinks::FindItemByColumn;
  using TQZColumnsMultiLinks::FindItemsByColumn;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZColumnsPairLink>(); }

  Ref<IQZColumnsPairLink> AddPairLink() override;
  Ref<IQZColumnsPairLink> PairLinkAt(int32_t Index) override;
  Ref<IQZColumnsPairLink> FindPairLinkByColumn(TQZJoinTableType TableType,
                                               IQZColumnInfo* Column) override;
  std::vector<Ref<IQZColumnsPairLink>> FindPairLinksByColumn(TQZJoinTableType TableType,
                                                             IQZColumnInfo* Column) override;
  Ref<IQZColumnsPairLink> Link2(IQZColumnInfo* MainColumn, IQZColumnInfo* JoinedColumn) override;
  Ref<IQZColumnsPairLink> AddLink2(IQZColumnInfo* MainColumn, IQZColumnInfo* JoinedColumn) override;
  Ref<IQZColumnInfos> PairColumnsInfos(TQZJoinTableType TableType) override {
    return GetColumnsInfos(TableType);
  }
  std::vector<Ref<IQZColumnInfo>> GetPairUnlinkedColumnsByColumn(TQZJoinTableType TableType,
                                                                 IQZColumnInfo* Column) override;
  std::vector<Ref<IQZColumnInfo>> GetPairUnlinkedColumnsByLink(int32_t TableIndex,
                                                               IQZColumnsPairLink* Link,
                                                               TQZJoinTableType TableType) override;

 protected:
  static Ref<IQZColumnsPairLink> PairFace(TQZColumnsMultiLink* item);
};

// The comparison type of a key pair of a main column's and a joined column's types: the main
// type, Variant when either is, Float for an Integer main against a Float joined column.
TQZDataType LinkKeyType(TQZDataType main, TQZDataType joined);

// Module initialisation: the stored forms of the column multi-links.
void RegisterColumnsMultiLinks();

}  // namespace qz
