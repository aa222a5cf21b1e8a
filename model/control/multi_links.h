// Variables multi-links: which variables of several variable lists ("tables", numbered from
// 0) correspond to one another. Each item holds one reference link (reference_links.h) per
// table; the variables in one item are joined. The owner of the collection supplies each
// table's list (OnGetVariablesInfos) and, for tables that are inserted and removed, a GUID per
// table (OnGetTableGuid).
//
//     auto* links = New<TQZVariablesMultiLinks>(owner, 3);
//     links->OnGetVariablesInfos = [&](int32_t t) { return ListOf(t); };
//     links->AddLink({a, b});           // a and b from two different tables
//     links->FindItemByVariable(0, a);  // the item holding a in table 0
//
// Shapes: the list link (TQZVariablesMultiListLink: any number of tables, inserted, deleted
// and re-synchronised by table GUID; stored as one "Link" element per table) and the pair
// link (TQZVariablesPairLink: the main table "Left" and the joined table "Right"). A link of an
// item hands out its variable only while its type may join the other tables' (the first other
// table with a live variable is the reference): t joins r when they are equal, t is Float and
// r Integer, or one is Variant and the other not None. A lone variable reads as assigned only
// in the collection's main table.
//
// Threads: as the links themselves, the collections take no locks of their own; their owner
// serialises edits. Reads of a link may resolve it, which the link makes safe by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "model/control/column_link_items.h"
#include "model/control/control_intf.h"
#include "model/control/control_intf_forward.h"
#include "model/control/link_types.h"
#include "model/control/multi_link_shapes.h"
#include "model/control/reference_links.h"

namespace qz {

inline constexpr TQZMessage<1> SVariableOfNoList =
    "\"%s\" variable does not belong to any variable list being used";
inline constexpr TQZMessage<2> SVariablesOfOneTable =
    "Failed to link \"%s\" and \"%s\" variables from the same table";
inline constexpr TQZMessage<2> SLinkedVariablesTypeMismatch =
    "Type mismatch between linked variables \"%s\" and \"%s\"";
inline constexpr TQZMessage<0> SMainTableVariableMissing =
    "When creating link, the main table variable must be provided";

// Whether a variable of type t may join one of the reference type r.
bool LinkTypesCompatible(TQZDataType t, TQZDataType r) noexcept;

class TQZVariablesMultiLink;
class TQZVariablesMultiLinks;

// The controller of one table's link of a multi-link: forwards every question with its table
// index to the item. Contained in the item.
class TQZVariableMultiLinkControllerHelper
    : public TQZImplements<TQZCustomContainedObject, IQZVariableInfoGuidedLinkController,
                           IQZSocketVariableInfoLinkController> {
  QZ_CLASS(TQZVariableMultiLinkControllerHelper, TQZCustomContainedObject)

 public:
  TQZVariableMultiLinkControllerHelper(TQZVariablesMultiLink* item, int32_t tableIndex);
  int32_t TableIndex() const noexcept { return fTableIndex.load(std::memory_order_acquire); }
  void SetTableIndex(int32_t value) noexcept {
    fTableIndex.store(value, std::memory_order_release);
  }

  void Changed() override;
  Ref<IQZVariableInfos> GetVariableInfos() override;
  bool IsDataTypeAllowed(TQZDataType DataType) override;
  bool GetTableGuid(TGUID& Guid) override;
  Ref<IQZModelSocketItems> GetSocketItems() override;

  IQZVariableInfoGuidedLinkController* GuidedFace() {
    return static_cast<IQZVariableInfoGuidedLinkController*>(this);
  }
  IQZSocketVariableInfoLinkController* SocketFace() {
    return static_cast<IQZSocketVariableInfoLinkController*>(this);
  }

 private:
  TQZVariablesMultiLink* fItem;
  std::atomic<int32_t> fTableIndex;
};

// A link of one table of a list link: also stores the table's GUID ("Guid").
class TQZVariableInfoGuidedLink : public TQZVariableInfoLink {
  QZ_CLASS(TQZVariableInfoGuidedLink, TQZVariableInfoLink)
  QZ_PUBLISHED(TQZVariableInfoGuidedLink)

 public:
  explicit TQZVariableInfoGuidedLink(IQZVariableInfoGuidedLinkController* controller = nullptr);
  TGUID Guid();
  void SetGuid(const TGUID& value);
  // Takes the table's GUID from the owner (a new one when it has none and none is held), then
  // saves.
  void SaveConfig(IQZConfigWriterElement* writer) override;

 private:
  IQZVariableInfoGuidedLinkController* fGuidedController;
  TGUID fGuid{};
};

// The item: one link per table, and the type rule the links ask. Every shape keeps its links
// here; the leaf classes choose the shape (list or pair), the link class and the stored form.
class TQZVariablesMultiLink
    : public TQZImplementsForwarding<
          TQZGuidedCollectionItem, TQZForwards<IQZCustomCollectionItemDef>, IQZVariablesMultiLink> {
  QZ_CLASS(TQZVariablesMultiLink, TQZGuidedCollectionItem)

 public:
  // The link of a table (the list's index error outside).
  TQZVariableInfoLink* GetLink(int32_t tableIndex);
  int32_t TableCount() const noexcept { return fTables.Count(); }
  // Whether a variable of the type may stand in the table's link (see the file comment).
  virtual bool IsDataTypeAllowed(int32_t tableIndex, TQZDataType dataType);
  virtual int32_t MinTableCount() const { return 2; }
  virtual int32_t MaxTableCount() const { return 2147483647; }
  // Exactly two tables that cannot be edited.
  virtual bool IsPair() const { return false; }
  // A list link's table edits (the pair refuses them with the abstract-method error): a new
  // link at index; the link at index removed.
  void InsertTable(int32_t index);
  void DeleteTable(int32_t index);
  // Moves the links to the tables' current GUIDs (asked per table index), makes links for
  // new tables and drops the links beyond count. A pair accepts only 2.
  void SyncTables(int32_t count);
  TQZVariablesMultiLinks* MultiLinks() const noexcept;

  // What the links' controllers ask, per table.
  Ref<IQZVariableInfos> TableVariableInfos(int32_t tableIndex);
  bool TableGuid(int32_t tableIndex, TGUID& guid);
  virtual Ref<IQZModelSocketItems> TableSocketItems(int32_t /*tableIndex*/) { return nullptr; }
  void LinkChanged() { Changed(false); }

  // IQZVariablesMultiLink
  int32_t get_TableCount() override { return TableCount(); }
  Ref<IQZVariableInfoLink> Links(int32_t TableIndex) override;
  void DeleteLink(int32_t TableIndex) override;

  // The stored forms: the list's "Link" sequence; a pair side ("Left", "Right"), saved only
  // when named, cleared when missing.
  void LoadLinks(IQZConfigReaderElement* parent);
  void SaveLinks(IQZConfigWriterElement* parent);
  void LoadLeft(IQZConfigReaderElement* parent) { LoadSide(parent, pltLeft, "Left"); }
  void SaveLeft(IQZConfigWriterElement* parent) { SaveSide(parent, pltLeft, "Left"); }
  void LoadRight(IQZConfigReaderElement* parent) { LoadSide(parent, pltRight, "Right"); }
  void SaveRight(IQZConfigWriterElement* parent) { SaveSide(parent, pltRight, "Right"); }

 protected:
  // Makes the links: two for a pair, else the collection's table count (MinTableCount
  // without one).
  void AfterCreate() override;
  void InitLinks();
  // A new link of the item's link class with the controller.
  virtual Owned<TQZVariableInfoLink> NewLink(TQZVariableMultiLinkControllerHelper* controller);
  // Inserts a new table link at index.
  void CreateTableLink(int32_t index);
  void LoadSide(IQZConfigReaderElement* parent, int32_t side, std::string_view name);
  void SaveSide(IQZConfigWriterElement* parent, int32_t side, std::string_view name);
  void DoDispose() override;

  using TPositions =
      TQZMultiLinkPositions<TQZVariableInfoLink, TQZVariableMultiLinkControllerHelper>;
  // A new position's helper and link.
  TPositions::TEntry MakePosition(int32_t index);
  TPositions fTables;
};

class TQZVariablesMultiListLink : public TQZVariablesMultiLink {
  QZ_CLASS(TQZVariablesMultiListLink, TQZVariablesMultiLink)
  QZ_PUBLISHED(TQZVariablesMultiListLink)

 protected:
  // Links of the table GUID.
  Owned<TQZVariableInfoLink> NewLink(TQZVariableMultiLinkControllerHelper* controller) override;
};

class TQZVariablesPairLink
    : public TQZPairLinkOf<TQZVariablesMultiLink, IQZVariablesMultiLink, IQZVariablesPairLink,
                           TQZVariableInfoLink, IQZVariableInfoLink, pltLeft, pltRight> {
  QZ_CLASS(TQZVariablesPairLink, TQZVariablesMultiLink)
  QZ_PUBLISHED(TQZVariablesPairLink)
};

class TQZVariablesMultiLinks
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZCustomCollectionDef>,
                                     IQZVariablesMultiLinks, IQZVariablesMultiLinksEx> {
  QZ_CLASS(TQZVariablesMultiLinks, TQZGuidedCollection)
  QZ_PUBLISHED(TQZVariablesMultiLinks)

 public:
  using TVariables = std::vector<Ref<IQZVariableInfo>>;
  // tableCount: the number of tables (at least the item class's least).
  explicit TQZVariablesMultiLinks(TQZObject* owner = nullptr, int32_t tableCount = 2,
                                  TQZItemClass itemClass = {}) noexcept;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZVariablesMultiLink>(); }
  TQZVariablesMultiLink* MultiLinkItemAt(int32_t index) const {
    return static_cast<TQZVariablesMultiLink*>(GetItem(index));
  }
  int32_t TableCount() const noexcept { return fTableCount; }
  int32_t MainTableIndex() const noexcept { return fMainTableIndex; }
  // The owner's setup, before items exist.
  void SetMainTableIndex(int32_t value) noexcept { fMainTableIndex = value; }
  void SetTableCount(int32_t value) noexcept { fTableCount = value; }

  // The owner's answers: a table's variables; a table's GUID (false when it has none).
  std::function<Ref<IQZVariableInfos>(int32_t tableIndex)> OnGetVariablesInfos;
  std::function<bool(int32_t tableIndex, TGUID& guid)> OnGetTableGuid;

  // Places each given variable in its table (Indexes[table] = its position in variables, -1
  // for none; empty when none was given) and checks the tables and types. Raises the
  // messages above; changes nothing.
  virtual std::vector<int32_t> CheckVariables(const TVariables& variables);
  // The owner's answers, or the abstract-method error naming them.
  virtual Ref<IQZVariableInfos> GetVariablesInfos(int32_t tableIndex);
  virtual bool GetTableGuid(int32_t tableIndex, TGUID& guid);
  // Resolves every item's links in table order; a table is type-tested once an earlier table
  // of the item holds a reference.
  void ResolveLinks(TQZLinkResolveOptions options = {});

  // IQZVariablesMultiLinks
  Ref<IQZVariablesMultiLink> AddMultiLink() override;
  Ref<IQZVariablesMultiLink> MultiLinkAt(int32_t Index) override;
  // Same object, not the same interface pointer; a negative table index looks in every table.
  Ref<IQZVariablesMultiLink> FindItemByVariable(int32_t TableIndex,
                                                IQZVariableInfo* Variable) override;
  std::vector<Ref<IQZVariablesMultiLink>> FindItemsByVariable(int32_t TableIndex,
                                                              IQZVariableInfo* Variable) override;
  int32_t get_TableCount() override { return fTableCount; }
  Ref<IQZVariablesMultiLink> Link(const TVariables& Variables) override;
  Ref<IQZVariablesMultiLink> AddLink(const TVariables& Variables) override;
  // IQZVariablesMultiLinksEx
  Ref<IQZVariableInfos> VariablesInfos(int32_t TableIndex) override {
    return GetVariablesInfos(TableIndex);
  }
  // The variable the item of Variable already joins in the other table, then every variable
  // of the other table that no item holds there and whose type may join Variable's.
  std::vector<Ref<IQZVariableInfo>> GetUnlinkedVariablesByVariable(
      int32_t TableIndex, IQZVariableInfo* Variable, int32_t OtherTableIndex) override;
  // The same with the link's variable of the table as reference and its variable of the other
  // table first; without a reference every unlinked variable of the other table is listed; a
  // link of another collection gives nothing.
  std::vector<Ref<IQZVariableInfo>> GetUnlinkedVariablesByLink(int32_t TableIndex,
                                                               IQZVariablesMultiLink* Link,
                                                               int32_t OtherTableIndex) override;

 protected:
  TQZVariablesMultiLink* FindItem(int32_t tableIndex, IQZVariableInfo* variable);
  TQZVariablesMultiLink* ItemOf(IQZVariablesMultiLink* link);
  // The table of a variable: the first whose list holds it; -1 when none. Lists are fetched
  // once per call through cache.
  virtual int32_t TableOfVariable(IQZVariableInfo* variable,
                                  std::vector<std::pair<bool, Ref<IUnknown>>>& cache);
  std::vector<Ref<IQZVariableInfo>> Unlinked(TQZVariablesMultiLink* item,
                                             IQZVariableInfo* reference, int32_t otherTable);
  static Ref<IQZVariablesMultiLink> Face(TQZVariablesMultiLink* item);

 private:
  int32_t fTableCount;
  int32_t fMainTableIndex = -1;
};

class TQZVariablesPairLinks
    : public TQZImplementsForwarding<TQZVariablesMultiLinks, TQZForwards<IQZVariablesMultiLinks>,
                                     IQZVariablesPairLinks, IQZVariablesPairLinksEx> {
  QZ_CLASS(TQZVariablesPairLinks, TQZVariablesMultiLinks)
  QZ_PUBLISHED(TQZVariablesPairLinks)

 public:
  explicit TQZVariablesPairLinks(TQZObject* owner = nullptr, int32_t = 2,
                                 TQZItemClass = {}) noexcept
      : TQZForward(owner, 2, ItemClassOf<TQZVariablesPairLink>()) {}
  using TQZVariablesMultiLinks::FindItemByVariable;
  using TQZVariablesMultiLinks::FindItemsByVariable;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZVariablesPairLink>(); }

  Ref<IQZVariablesPairLink> AddPairLink() override;
  Ref<IQZVariablesPairLink> PairLinkAt(int32_t Index) override;
  Ref<IQZVariablesPairLink> FindPairLinkByVariable(TQZPairLinkTableType TableType,
                                                   IQZVariableInfo* Variable) override;
  std::vector<Ref<IQZVariablesPairLink>> FindPairLinksByVariable(
      TQZPairLinkTableType TableType, IQZVariableInfo* Variable) override;
  Ref<IQZVariablesPairLink> Link2(IQZVariableInfo* Left, IQZVariableInfo* Right) override;
  Ref<IQZVariablesPairLink> AddLink2(IQZVariableInfo* Left, IQZVariableInfo* Right) override;
  Ref<IQZVariableInfos> PairVariablesInfos(TQZPairLinkTableType TableType) override {
    return GetVariablesInfos(TableType);
  }
  std::vector<Ref<IQZVariableInfo>> GetPairUnlinkedVariablesByVariable(
      TQZPairLinkTableType TableType, IQZVariableInfo* Variable) override;
  std::vector<Ref<IQZVariableInfo>> GetPairUnlinkedVariablesByLink(
      int32_t TableIndex, IQZVariablesPairLink* Link, TQZPairLinkTableType TableType) override;

 protected:
  static Ref<IQZVariablesPairLink> PairFace(TQZVariablesMultiLink* item);
};

// Module initialisation: the stored forms of the multi-links.
void RegisterMultiLinks();

}  // namespace qz
