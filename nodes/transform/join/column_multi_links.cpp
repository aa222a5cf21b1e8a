/*
 * Ties together columns of joined tables and turns those ties into the index lists a join works
 * with. An item has one position per table, made of a link that may hold a column and a controller
 * that passes the link's questions back to the item. The item in turn asks its collection, which
 * gets column lists from the OnColumnsInfos handler and table guids from OnGetTableGuid. New ties
 * pass through CheckColumns, which finds the table of a column by list membership, while the join
 * side reads GetMergedLinks and the methods built on it. The pair classes keep to two tables and
 * wrap the same calls.
 */
#include "nodes/transform/join/column_multi_links.h"

#include <algorithm>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "data/table/item_infos.h"
#include "model/control/multi_links.h"

namespace qz {

namespace {

// The cast names IQZColumnsMultiLink as the path to IUnknown, so the conversion stays unambiguous
// if the item inherits IUnknown through several interfaces.
IUnknown* UnknownOf(TQZColumnsMultiLink* item) {
  return static_cast<IUnknown*>(static_cast<IQZColumnsMultiLink*>(item));
}

// A null column gives an empty caption, so the error messages below can be built without a check
// of their own.
std::string CaptionOf(IQZColumnInfo* column) {
  return column ? column->get_DisplayName() : std::string();
}

// Binds the shared TQZMultiLinkItems template to column types. The template does the placing,
// finding and resolving, and reaches links and column lists through these functions.
struct TColumnTraits {
  using TItem = TQZColumnsMultiLink;
  using TLink = TQZColumnInfoLink;
  using TFace = IQZColumnsMultiLink;
  using TInfo = IQZColumnInfo;
  using TInfos = IQZColumnInfos;
  static Ref<IQZColumnInfo> Held(TQZColumnInfoLink* link) { return link->get_Column(); }
  static void SetHeld(TQZColumnInfoLink* link, IQZColumnInfo* column) { link->SetColumn(column); }
  static Ref<IQZColumnInfo> InfoAt(IQZColumnInfos* infos, int32_t i) {
    return infos->ColumnInfoAt(i);
  }
  // Goes through the collection's GetColumnsInfos, so template code that asks for a list raises an
  // error when OnColumnsInfos is not set.
  static Ref<IQZColumnInfos> InfosOf(TQZColumnsMultiLinks* links, int32_t table) {
    return links->GetColumnsInfos(table);
  }
};
using TItems = TQZMultiLinkItems<TColumnTraits>;

}  // namespace

// ---------------------------------------------------------------------------------------

TQZColumnMultiLinkControllerHelper::TQZColumnMultiLinkControllerHelper(TQZColumnsMultiLink* item,
                                                                       int32_t tableIndex)
    : TQZImplements(UnknownOf(item)), fItem(item), fTableIndex(tableIndex) {}

// The controller stands for one table position of fItem. The calls below add TableIndex() to the
// link's question, so a link can ask about its table without knowing which one it is.
void TQZColumnMultiLinkControllerHelper::LinkChanged() { fItem->LinkChanged(); }

Ref<IQZColumnInfos> TQZColumnMultiLinkControllerHelper::GetLinkColumns() {
  return fItem->TableColumns(TableIndex());
}

bool TQZColumnMultiLinkControllerHelper::AcceptsLinkDataType(TQZDataType DataType) {
  return fItem->IsTypeCompatible(TableIndex(), DataType);
}

bool TQZColumnMultiLinkControllerHelper::GetTableGuid(TGUID& guid) {
  return fItem->TableGuid(TableIndex(), guid);
}

// ---------------------------------------------------------------------------------------

TQZColumnInfoGuidedLink::TQZColumnInfoGuidedLink(TQZColumnMultiLinkControllerHelper* controller)
    : TQZColumnInfoLink(controller ? controller->OwnerFace() : nullptr), fHelper(controller) {}

// Returns a copy made under the lock. A guid is wider than one machine word, so an unguarded read
// during SetGuid could mix halves of two values.
TGUID TQZColumnInfoGuidedLink::Guid() {
  std::lock_guard guard(fGuidLock);
  return fGuid;
}

void TQZColumnInfoGuidedLink::SetGuid(const TGUID& value) {
  std::lock_guard guard(fGuidLock);
  fGuid = value;
}

// Settles the guid before the base class writes the link. The table's current guid wins over the
// stored one; if the table gives none, a stored guid is kept, and a zero guid is replaced by a
// random one. Saving can therefore change the link.
void TQZColumnInfoGuidedLink::SaveConfig(IQZConfigWriterElement* writer) {
  TGUID guid{};
  if (fHelper && fHelper->GetTableGuid(guid)) {
    SetGuid(guid);
  } else if (Guid() == TGUID{}) {
    SetGuid(NewRandomGuid());
  }
  TQZColumnInfoLink::SaveConfig(writer);
}

// ---------------------------------------------------------------------------------------

TQZColumnsMultiLinks* TQZColumnsMultiLink::MultiLinks() const noexcept {
  // Null when the item is in no collection, or in one of another class. Callers in this class test
  // for that and fall back to a null list, a false result or the minimum table count.
  return dynamic_cast<TQZColumnsMultiLinks*>(Collection());
}

// The range check for table positions: an index outside 0 to TableCount() - 1 raises an error.
// DeleteTable, LoadSide and SaveSide call it for this check alone and ignore the link it returns.
TQZColumnInfoLink* TQZColumnsMultiLink::GetLink(int32_t tableIndex) {
  if (tableIndex < 0 || tableIndex >= TableCount())
    CreateSenderErrorFmt(this, SListIndexError, {tableIndex})->Raise();
  return fTables.LinkAt(tableIndex);
}

Ref<IQZColumnInfo> TQZColumnsMultiLink::LiveColumn(int32_t tableIndex) {
  return GetLink(tableIndex)->LiveColumn();
}

Ref<IQZColumnInfoLink> TQZColumnsMultiLink::Links(int32_t Index) {
  return Ref<IQZColumnInfoLink>(static_cast<IQZColumnInfoLinkDef*>(GetLink(Index)));
}

// Empties the position but keeps it, so the item still has one position per table. DeleteTable is
// the call that removes the position itself.
void TQZColumnsMultiLink::DeleteLink(int32_t Index) { GetLink(Index)->Clear(); }

// Decides whether a column of this type may go into the given table's position. The first live
// column found in another position settles the answer; later positions are not looked at.
bool TQZColumnsMultiLink::IsTypeCompatible(int32_t tableIndex, TQZDataType dataType) {
  const int32_t n = TableCount();
  for (int32_t j = 0; j < n; ++j) {
    if (j == tableIndex) continue;
    // The argument order matters, as the type being offered comes first: beside an Integer column
    // elsewhere in the item, Float is accepted.
    if (Ref<IQZColumnInfo> other = fTables.LinkAt(j)->LiveColumn())
      return LinkTypesCompatible(dataType, other->get_DataType());
  }
  // With no live column to compare against, only the main table may start the link. Any other
  // table is refused, as is an item outside a collection.
  TQZColumnsMultiLinks* links = MultiLinks();
  if (!links || tableIndex != links->MainTableIndex()) return false;
  // A position may hold a reference with no live column behind it, for example one not yet
  // resolved. Its type cannot be compared, so even the main table has to wait.
  for (int32_t j = 0; j < n; ++j)
    if (j != tableIndex && fTables.LinkAt(j)->HoldsReference()) return false;
  return true;
}

Ref<IQZColumnInfos> TQZColumnsMultiLink::TableColumns(int32_t tableIndex) {
  TQZColumnsMultiLinks* links = MultiLinks();
  return links ? links->GetColumnsInfos(tableIndex) : nullptr;
}

bool TQZColumnsMultiLink::TableGuid(int32_t tableIndex, TGUID& guid) {
  TQZColumnsMultiLinks* links = MultiLinks();
  return links && links->GetTableGuid(tableIndex, guid);
}

// Positions are made here rather than in the constructor because MakePosition hands out this item
// and calls NewLink; a virtual call from the base constructor would not reach the NewLink of
// TQZColumnsMultiListLink.
void TQZColumnsMultiLink::AfterCreate() {
  TQZImplements::AfterCreate();
  InitLinks();
}

TQZColumnsMultiLink::TPositions::TEntry TQZColumnsMultiLink::MakePosition(int32_t index) {
  // The controller has to come first, since NewLink builds the link around it. Both go into one
  // entry, so that they are stored and dropped together.
  Owned<TQZColumnMultiLinkControllerHelper> controller =
      NewOwned<TQZColumnMultiLinkControllerHelper>(this, index);
  Owned<TQZColumnInfoLink> link = NewLink(controller.get());
  return {std::move(controller), std::move(link)};
}

// Gives the item its starting positions. A pair keeps MinTableCount(), while another item takes
// the table count of its collection if it has one. The load methods call this again, so that
// positions exist before stored links are read.
void TQZColumnsMultiLink::InitLinks() {
  int32_t count = MinTableCount();
  if (!IsPair())
    if (TQZColumnsMultiLinks* links = MultiLinks()) count = links->TableCount();
  fTables.Grow(count, [this](int32_t i) { return MakePosition(i); });
}

Owned<TQZColumnInfoLink> TQZColumnsMultiLink::NewLink(
    TQZColumnMultiLinkControllerHelper* controller) {
  return NewOwned<TQZColumnInfoLink>(controller->OwnerFace());
}

void TQZColumnsMultiLink::InsertTable(int32_t index) {
  if (IsPair()) CreateAbstractError(this, "InsertTable")->Raise();
  // An index equal to TableCount() is allowed and appends: with 3 tables, 0 to 3 are valid here,
  // while GetLink accepts 0 to 2.
  if (index < 0 || index > TableCount())
    CreateSenderErrorFmt(this, SListIndexError, {index})->Raise();
  fTables.Insert(index, [this](int32_t i) { return MakePosition(i); });
}

void TQZColumnsMultiLink::DeleteTable(int32_t index) {
  if (IsPair()) CreateAbstractError(this, "DeleteTable")->Raise();
  GetLink(index);
  fTables.Erase(index);
}

// Brings the item to the collection's table count. A pair accepts 2 and changes nothing. Other
// items pass on a way to read each table's guid, which requires their links to be
// TQZColumnInfoGuidedLink, as made by TQZColumnsMultiListLink::NewLink.
void TQZColumnsMultiLink::SyncTables(int32_t count) {
  if (IsPair()) {
    if (count != 2) CreateAbstractError(this, "SyncTables")->Raise();
    return;
  }
  SyncGuidedPositions<TQZColumnInfoGuidedLink>(
      fTables, count, [this](int32_t k, TGUID& guid) { return TableGuid(k, guid); },
      [this](int32_t i) { return MakePosition(i); });
}

void TQZColumnsMultiLink::LoadLinks(IQZConfigReaderElement* parent) {
  InitLinks();
  fTables.LoadList(parent, [this](int32_t i) { return MakePosition(i); });
}

void TQZColumnsMultiLink::LoadSide(IQZConfigReaderElement* parent, int32_t side,
                                   std::string_view name) {
  // InitLinks must run before GetLink, because the range check would refuse a side whose position
  // does not exist yet.
  InitLinks();
  GetLink(side);
  fTables.LoadSide(parent, side, name);
}

void TQZColumnsMultiLink::SaveSide(IQZConfigWriterElement* parent, int32_t side,
                                   std::string_view name) {
  GetLink(side);
  fTables.SaveSide(parent, side, name);
}

void TQZColumnsMultiLink::DoDispose() {
  // The controllers point back to this item, so the positions are released before the base class
  // disposes of it.
  fTables.Clear();
  TQZImplements::DoDispose();
}

Owned<TQZColumnInfoLink> TQZColumnsMultiListLink::NewLink(
    TQZColumnMultiLinkControllerHelper* controller) {
  // List items need links with a guid, since SyncTables and StampTableGuids work with table guids.
  // Pair items use the plain link of the base method.
  return NewOwned<TQZColumnInfoGuidedLink>(controller);
}

// ---------------------------------------------------------------------------------------

TQZColumnsMultiLinks::TQZColumnsMultiLinks(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZColumnsMultiListLink>()) {}

// Turns an item into the interface handed to callers; ItemOf goes the other way, from an interface
// back to an item of this collection.
Ref<IQZColumnsMultiLink> TQZColumnsMultiLinks::Face(TQZColumnsMultiLink* item) {
  return TItems::Face(item);
}

TQZColumnsMultiLink* TQZColumnsMultiLinks::ItemOf(IQZColumnsMultiLink* link) {
  return TItems::ItemOf(this, link);
}

// The handler is required, and a missing one raises an error. The list it returns may still be
// null, and callers in this class check for that.
Ref<IQZColumnInfos> TQZColumnsMultiLinks::GetColumnsInfos(int32_t tableIndex) {
  if (!OnColumnsInfos) CreateAbstractError(this, "GetColumnsInfos")->Raise();
  return OnColumnsInfos(tableIndex);
}

// Raises an error without a handler, unlike StampTableGuids, which then returns quietly. Saving a
// guided link inside a collection comes through here too, so the handler has to be set by then.
bool TQZColumnsMultiLinks::GetTableGuid(int32_t tableIndex, TGUID& guid) {
  if (!OnGetTableGuid) CreateAbstractError(this, "GetTableGuid")->Raise();
  return OnGetTableGuid(tableIndex, guid);
}

void TQZColumnsMultiLinks::SetTableCount(int32_t count) {
  // The least and most of the item class, asked of a probe item outside any collection.
  const bool pair = dynamic_cast<TQZColumnsPairLinks*>(this) != nullptr;
  const int32_t least = 2;
  // A list collection is bounded only by the largest int32_t. With fTableCount at 3, a call with 1
  // is refused as below the least, while a call with 5 syncs every item to 5 positions.
  const int32_t most = pair ? 2 : 2147483647;
  if (count < least) CreateSenderErrorFmt(this, SNonDynamicLinkDelete, {})->Raise();
  // At the most already, any count is refused (the pairs' 2 included).
  if (most >= 0 && fTableCount >= most)
    CreateSenderErrorFmt(this, SMaxMultiLinksReached, {})->Raise();
  // The items are adjusted first, so fTableCount still has the old value while SyncTables runs.
  for (int32_t i = 0; i < GetCount(); ++i) MultiLinkItemAt(i)->SyncTables(count);
  fTableCount = count;
}

// Fills in guids for links that have none, leaving any guid already set. Plain links fail the cast
// and are skipped, and without a handler there is nothing to stamp.
void TQZColumnsMultiLinks::StampTableGuids() {
  if (!OnGetTableGuid) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZColumnsMultiLink* item = MultiLinkItemAt(i);
    // Both bounds are needed, because an item's number of positions can differ from fTableCount.
    for (int32_t t = 0; t < fTableCount && t < item->TableCount(); ++t) {
      auto* guided = dynamic_cast<TQZColumnInfoGuidedLink*>(item->GetLink(t));
      TGUID guid{};
      if (guided && guided->Guid() == TGUID{} && GetTableGuid(t, guid)) guided->SetGuid(guid);
    }
  }
}

// Sorts the given columns to their tables and raises an error for a column in no list, two columns
// of one table, or types that do not match. The result is read by table index, with a negative
// entry for a table that got no column; callers treat an empty result as no columns given.
std::vector<int32_t> TQZColumnsMultiLinks::CheckColumns(const TColumns& columns) {
  std::vector<std::pair<bool, Ref<IQZColumnInfos>>> lists(
      static_cast<size_t>(std::max(fTableCount, 0)));
  auto tableOf = [&](IQZColumnInfo* column) {
    for (int32_t t = 0; t < fTableCount; ++t) {
      auto& entry = lists[static_cast<size_t>(t)];
      // Lists are fetched on first need and kept for this call. The flag records that the handler
      // was asked, since a null list is a valid answer and would otherwise be requested again for
      // each column.
      if (!entry.first) entry = {true, GetColumnsInfos(t)};
      // The lowest table index wins if a column is in several lists. The -1 below stands for a
      // column found in none.
      if (entry.second && entry.second->ContainsItem(column)) return t;
    }
    return -1;
  };
  return TItems::Place(
      fTableCount, columns, tableOf,
      [this](IQZColumnInfo* column) {
        CreateSenderErrorFmt(this, SColumnOfNoList, {CaptionOf(column)})->Raise();
      },
      [this](IQZColumnInfo* earlier, IQZColumnInfo* column) {
        CreateSenderErrorFmt(this, SColumnsOfOneTable, {CaptionOf(earlier), CaptionOf(column)})
            ->Raise();
      },
      [this](IQZColumnInfo* reference, IQZColumnInfo* column) {
        // The reference's type R takes T when T = R, T is Integer and R Float, or Variant.
        if (!LinkTypesCompatible(reference->get_DataType(), column->get_DataType()))
          CreateSenderErrorFmt(this, SLinkedColumnsTypeMismatch,
                               {CaptionOf(column), CaptionOf(reference)})
              ->Raise();
      });
}

Ref<IQZColumnsMultiLink> TQZColumnsMultiLinks::AddLink(const TColumns& Columns) {
  const std::vector<int32_t> indexes = CheckColumns(Columns);
  // No columns means a new, empty item here, whereas Link returns null for the same input.
  if (indexes.empty()) return AddMultiLink();
  // With fMainTableIndex 0 and columns from tables 1 and 2 alone, indexes[0] is negative and the
  // call raises an error. A negative fMainTableIndex turns this demand off.
  if (fMainTableIndex >= 0 && indexes[static_cast<size_t>(fMainTableIndex)] < 0)
    CreateSenderErrorFmt(this, SMainTableColumnMissing, {})->Raise();
  return Face(TItems::AddPlaced(this, indexes, Columns));
}

// Makes the same checks as AddLink, in the same order, but hands the placed columns to LinkPlaced
// instead of adding through AddPlaced.
Ref<IQZColumnsMultiLink> TQZColumnsMultiLinks::Link(const TColumns& Columns) {
  const std::vector<int32_t> indexes = CheckColumns(Columns);
  if (indexes.empty()) return nullptr;
  if (fMainTableIndex >= 0 && indexes[static_cast<size_t>(fMainTableIndex)] < 0)
    CreateSenderErrorFmt(this, SMainTableColumnMissing, {})->Raise();
  return Face(TItems::LinkPlaced(this, indexes, Columns));
}

TQZColumnsMultiLink* TQZColumnsMultiLinks::FindItem(int32_t tableIndex, IQZColumnInfo* column) {
  return TItems::FindItem(this, tableIndex, column);
}

Ref<IQZColumnsMultiLink> TQZColumnsMultiLinks::FindItemByColumn(int32_t TableIndex,
                                                                IQZColumnInfo* Column) {
  return Face(FindItem(TableIndex, Column));
}

std::vector<Ref<IQZColumnsMultiLink>> TQZColumnsMultiLinks::FindItemsByColumn(
    int32_t TableIndex, IQZColumnInfo* Column) {
  return TItems::FindFaces(this, TableIndex, Column);
}

Ref<IQZColumnsMultiLink> TQZColumnsMultiLinks::AddMultiLink() {
  return Face(static_cast<TQZColumnsMultiLink*>(Add()));
}

Ref<IQZColumnsMultiLink> TQZColumnsMultiLinks::MultiLinkAt(int32_t Index) {
  return Face(MultiLinkItemAt(Index));
}

void TQZColumnsMultiLinks::ResolveColumns() { TItems::Resolve(this, TQZLinkResolveOptions{}); }

namespace {
// The live column of a link whatever its type (a named link resolves first): what the rows of
// column indexes hold.
Ref<IQZColumnInfo> RowColumn(TQZColumnInfoLink* link) {
  // get_Column() is tried when there is no live column yet, and LiveColumn() is asked once more
  // afterwards because that call may have resolved the link.
  if (Ref<IQZColumnInfo> column = link->LiveColumn()) return column;
  if (Ref<IQZColumnInfo> column = link->get_Column()) return column;
  return link->LiveColumn();
}
}  // namespace

// Builds one row per item, with the column's index at each table's place, then merges the rows. An
// item linking column 4 of table 0 and nothing in table 1 starts as {4, -1}.
TQZLinkRows TQZColumnsMultiLinks::GetMergedLinks() {
  TQZLinkRows rows;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZColumnsMultiLink* item = MultiLinkItemAt(i);
    std::vector<int32_t> row(static_cast<size_t>(fTableCount), -1);
    for (int32_t t = 0; t < fTableCount && t < item->TableCount(); ++t)
      if (Ref<IQZColumnInfo> column = RowColumn(item->GetLink(t)))
        row[static_cast<size_t>(t)] = column->get_Index();
    rows.push_back(std::move(row));
  }
  return MergeLinkRows(std::move(rows));
}

// Adds to the merged rows a reverse map per table, from column index to row number, with -1 for
// unlinked columns. Rows {0, 2} and {1, 0}, with 3 columns in table 1, give maps[1] = {1, -1, 0}.
void TQZColumnsMultiLinks::GetLinkMatrix(std::vector<std::vector<int32_t>>& maps,
                                         TQZLinkRows& rows) {
  rows = GetMergedLinks();
  maps.assign(static_cast<size_t>(fTableCount), {});
  std::vector<Ref<IQZColumnInfos>> lists(static_cast<size_t>(fTableCount));
  for (int32_t t = 0; t < fTableCount; ++t) {
    lists[static_cast<size_t>(t)] = GetColumnsInfos(t);
    const int32_t n =
        lists[static_cast<size_t>(t)] ? lists[static_cast<size_t>(t)]->get_Count() : 0;
    maps[static_cast<size_t>(t)].assign(static_cast<size_t>(n), -1);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int32_t t = 0; t < fTableCount; ++t) {
      const int32_t c = rows[r][static_cast<size_t>(t)];
      if (c < 0) continue;
      std::vector<int32_t>& map = maps[static_cast<size_t>(t)];
      // An index past the listed columns, or any index when the list is null, widens the map
      // instead of writing outside it.
      if (static_cast<size_t>(c) >= map.size()) map.resize(static_cast<size_t>(c) + 1, -1);
      // A filled slot means the column already stands in an earlier merged row. A map can hold one
      // row per column, so this raises an error rather than overwrite the first.
      if (map[static_cast<size_t>(c)] >= 0) {
        IQZColumnInfos* list = lists[static_cast<size_t>(t)].get();
        // The index may lie beyond the list, in which case the message gets an empty caption.
        const std::string caption =
            list && c < list->get_Count() ? list->ColumnInfoAt(c)->get_DisplayName() : "";
        CreateSenderErrorFmt(this, SSingleLinkColumn, {caption, t})->Raise();
      }
      map[static_cast<size_t>(c)] = static_cast<int32_t>(r);
    }
  }
}

std::vector<std::vector<int32_t>> TQZColumnsMultiLinks::GetColumnLinkRows() {
  std::vector<std::vector<int32_t>> maps;
  TQZLinkRows rows;
  GetLinkMatrix(maps, rows);
  return maps;
}

// Collects column IDs, not indexes, and reads the items directly rather than the merged rows, so
// the single-row check of GetLinkMatrix does not apply.
std::vector<std::vector<int32_t>> TQZColumnsMultiLinks::GetLinkedColumnIDs() {
  std::vector<std::vector<int32_t>> ids(static_cast<size_t>(fTableCount));
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZColumnsMultiLink* item = MultiLinkItemAt(i);
    for (int32_t t = 0; t < fTableCount && t < item->TableCount(); ++t)
      if (Ref<IQZColumnInfo> column = RowColumn(item->GetLink(t)))
        ids[static_cast<size_t>(t)].push_back(column->get_ID());
  }
  for (std::vector<int32_t>& list : ids) {
    // std::unique removes only neighbouring repeats, so sorting has to come first: {7, 3, 7}
    // becomes {3, 7, 7} and then {3, 7}.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return ids;
}

// Splits the merged rows into two parallel lists for tables 0 and 1, where equal positions belong
// together and -1 marks a missing column. Further tables are left out.
int32_t TQZColumnsMultiLinks::GetLinkPairs(std::vector<int32_t>& mainIndexes,
                                           std::vector<int32_t>& joinedIndexes) {
  const TQZLinkRows rows = GetMergedLinks();
  mainIndexes.clear();
  joinedIndexes.clear();
  for (const std::vector<int32_t>& row : rows) {
    mainIndexes.push_back(row.size() > 0 ? row[0] : -1);
    joinedIndexes.push_back(row.size() > 1 ? row[1] : -1);
  }
  return static_cast<int32_t>(rows.size());
}

// Picks the type in which two key columns are compared. Variant on either side wins, and Integer
// with a joined Float gives Float; every other mix keeps the main type, so Float with a joined
// Integer stays Float.
TQZDataType LinkKeyType(TQZDataType main, TQZDataType joined) {
  if (main == joined) return main;
  if (main == dtVariant || joined == dtVariant) return dtVariant;
  if (joined == dtFloat && main == dtInteger) return dtFloat;
  return main;
}

int32_t TQZColumnsMultiLinks::GetLinkPairsWithTypes(std::vector<int32_t>& mainIndexes,
                                                    std::vector<int32_t>& joinedIndexes,
                                                    std::vector<TQZDataType>& keyTypes) {
  const int32_t n = GetLinkPairs(mainIndexes, joinedIndexes);
  keyTypes.assign(static_cast<size_t>(n), dtNone);
  Ref<IQZColumnInfos> mainColumns = GetColumnsInfos(0);
  Ref<IQZColumnInfos> joinedColumns = GetColumnsInfos(1);
  // The -1 of a missing column, an index past the end and a null list all give dtNone. LinkKeyType
  // then returns the main type unless the other side is Variant, so Integer beside a missing
  // joined column stays Integer.
  auto typeOf = [](IQZColumnInfos* list, int32_t index) {
    return list && index >= 0 && index < list->get_Count()
               ? list->ColumnInfoAt(index)->get_DataType()
               : dtNone;
  };
  for (int32_t i = 0; i < n; ++i) {
    const TQZDataType a = typeOf(mainColumns.get(), mainIndexes[static_cast<size_t>(i)]);
    const TQZDataType b = typeOf(joinedColumns.get(), joinedIndexes[static_cast<size_t>(i)]);
    keyTypes[static_cast<size_t>(i)] = LinkKeyType(a, b);
  }
  return n;
}

std::vector<Ref<IQZColumnInfo>> TQZColumnsMultiLinks::Unlinked(TQZColumnsMultiLink* item,
                                                               IQZColumnInfo* reference,
                                                               int32_t otherTable) {
  // A candidate of type C suits the reference's D when C = D, C is Float and D Integer, or
  // Variant.
  return TItems::Unlinked(
      this, item, reference, otherTable, [](IQZColumnInfo* candidate, IQZColumnInfo* column) {
        return LinkTypesCompatible(candidate->get_DataType(), column->get_DataType());
      });
}

std::vector<Ref<IQZColumnInfo>> TQZColumnsMultiLinks::GetUnlinkedColumnsByColumn(
    int32_t TableIndex, IQZColumnInfo* Column, int32_t OtherTableIndex) {
  return Unlinked(FindItem(TableIndex, Column), Column, OtherTableIndex);
}

std::vector<Ref<IQZColumnInfo>> TQZColumnsMultiLinks::GetUnlinkedColumnsByLink(
    int32_t TableIndex, IQZColumnsMultiLink* Link, int32_t OtherTableIndex) {
  TQZColumnsMultiLink* item = ItemOf(Link);
  // A link that ItemOf cannot match to an item gives an empty result, not an error.
  if (!item) return {};
  // The reference stays null when TableIndex is out of range or the position holds no column, and
  // is passed on like that.
  Ref<IQZColumnInfo> reference;
  if (TableIndex >= 0 && TableIndex < item->TableCount())
    reference = item->GetLink(TableIndex)->get_Column();
  return Unlinked(item, reference.get(), OtherTableIndex);
}

// ---------------------------------------------------------------------------------------

Ref<IQZColumnsPairLink> TQZColumnsPairLinks::PairFace(TQZColumnsMultiLink* item) {
  // The cast gives null for a null item as well as for an item that is not a pair, so callers need
  // no check before this call.
  auto* pair = dynamic_cast<TQZColumnsPairLink*>(item);
  return pair ? Ref<IQZColumnsPairLink>(static_cast<IQZColumnsPairLink*>(pair)) : nullptr;
}

Ref<IQZColumnsPairLink> TQZColumnsPairLinks::AddPairLink() {
  return PairFace(static_cast<TQZColumnsMultiLink*>(Add()));
}

Ref<IQZColumnsPairLink> TQZColumnsPairLinks::PairLinkAt(int32_t Index) {
  return PairFace(MultiLinkItemAt(Index));
}

Ref<IQZColumnsPairLink> TQZColumnsPairLinks::FindPairLinkByColumn(TQZJoinTableType TableType,
                                                                  IQZColumnInfo* Column) {
  // The table type serves directly as the table index, here and in the other pair methods.
  return PairFace(FindItem(TableType, Column));
}

std::vector<Ref<IQZColumnsPairLink>> TQZColumnsPairLinks::FindPairLinksByColumn(
    TQZJoinTableType TableType, IQZColumnInfo* Column) {
  std::vector<Ref<IQZColumnsPairLink>> found;
  // The base search returns general interfaces, so each is taken back to its item and then to the
  // pair interface, keeping the order found.
  for (const Ref<IQZColumnsMultiLink>& item :
       TQZColumnsMultiLinks::FindItemsByColumn(TableType, Column))
    found.push_back(PairFace(ItemOf(item.get())));
  return found;
}

// The main column is passed first, but CheckColumns finds each column's table from the column
// lists and not from its place in the arguments.
Ref<IQZColumnsPairLink> TQZColumnsPairLinks::Link2(IQZColumnInfo* MainColumn,
                                                   IQZColumnInfo* JoinedColumn) {
  Ref<IQZColumnsMultiLink> item =
      Link({Ref<IQZColumnInfo>(MainColumn), Ref<IQZColumnInfo>(JoinedColumn)});
  return PairFace(ItemOf(item.get()));
}

Ref<IQZColumnsPairLink> TQZColumnsPairLinks::AddLink2(IQZColumnInfo* MainColumn,
                                                      IQZColumnInfo* JoinedColumn) {
  Ref<IQZColumnsMultiLink> item =
      AddLink({Ref<IQZColumnInfo>(MainColumn), Ref<IQZColumnInfo>(JoinedColumn)});
  return PairFace(ItemOf(item.get()));
}

std::vector<Ref<IQZColumnInfo>> TQZColumnsPairLinks::GetPairUnlinkedColumnsByColumn(
    TQZJoinTableType TableType, IQZColumnInfo* Column) {
  // A pair has just two sides, so the table to search is whichever one the given column is not on.
  const int32_t other = TableType == jttMain ? jttJoined : jttMain;
  return TQZColumnsMultiLinks::GetUnlinkedColumnsByColumn(TableType, Column, other);
}

// TableIndex names the side of the link whose column serves as the reference, and TableType the
// table whose free columns are wanted.
std::vector<Ref<IQZColumnInfo>> TQZColumnsPairLinks::GetPairUnlinkedColumnsByLink(
    int32_t TableIndex, IQZColumnsPairLink* Link, TQZJoinTableType TableType) {
  return TQZColumnsMultiLinks::GetUnlinkedColumnsByLink(TableIndex, Link, TableType);
}

// ---------------------------------------------------------------------------------------
// Stored forms.

QZ_PUBLISHED_PROPERTIES(
    TQZColumnInfoGuidedLink,
    Prop<&TQZColumnInfoGuidedLink::Guid, &TQZColumnInfoGuidedLink::SetGuid>("Guid")
        .Caption("Guid связи")
        .Priority(100))
QZ_PUBLISHED_PROPERTIES(
    TQZColumnsMultiListLink,
    ChildElement<&TQZColumnsMultiLink::LoadLinks, &TQZColumnsMultiLink::SaveLinks>(
        "Link", &TQZColumnInfoGuidedLink::PublishedSchemeType, true, true)
        .Caption("Связь"))
QZ_PUBLISHED_PROPERTIES(
    TQZColumnsPairLink,
    ChildElement<&TQZColumnsMultiLink::LoadLeft, &TQZColumnsMultiLink::SaveLeft>(
        "Left", &TQZColumnInfoLink::PublishedSchemeType, false, true)
        .Caption("Главная"),
    ChildElement<&TQZColumnsMultiLink::LoadRight, &TQZColumnsMultiLink::SaveRight>(
        "Right", &TQZColumnInfoLink::PublishedSchemeType, false, true)
        .Caption("Присоединяемая"))

namespace {
// Tells the stored form which item class the collection holds. The pair version below names
// another class, whose items are stored as Left and Right elements instead of a list of Link
// elements.
void DefineListLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZColumnsMultiListLink::StaticClass());
}
void DefinePairLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZColumnsPairLink::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZColumnsMultiLinks::PublishedClass() {
  // A local static is built on the first call and shared by later ones, and the language makes
  // that first construction safe between threads.
  static const TQZPublishedClass cls(&TQZColumnsMultiLinks::StaticClass, {}, &DefineListLinkItems);
  return cls;
}

const TQZPublishedClass& TQZColumnsPairLinks::PublishedClass() {
  static const TQZPublishedClass cls(&TQZColumnsPairLinks::StaticClass, {}, &DefinePairLinkItems);
  return cls;
}

// Registers the item classes along with the collections, whose item definitions refer to them.
void RegisterColumnsMultiLinks() {
  RegisterPublishedClasses<TQZColumnInfoGuidedLink, TQZColumnsMultiListLink, TQZColumnsPairLink,
                           TQZColumnsMultiLinks, TQZColumnsPairLinks>();
}

}  // namespace qz
