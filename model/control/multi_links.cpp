/*
 * Ties variables of several tables together, one item per tie and one link per table. A link asks
 * its controller helper for variables, allowed types and the table GUID; the helper adds its table
 * index and passes the question to the item, which hands most of them on to the collection and its
 * OnGetVariablesInfos and OnGetTableGuid callbacks, so these must be set before use. When
 * variables are linked, they are first placed in their tables and checked, and items are touched
 * only afterwards. List items follow the tables by GUID, while pair items keep two fixed
 * positions.
 */
#include "model/control/multi_links.h"

#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "data/table/item_infos.h"

namespace qz {

// Callers pass the candidate's or the lowest table's type as t and the type it has to fit as r.
// Keep that order, because Float over Integer has a direction.
bool LinkTypesCompatible(TQZDataType t, TQZDataType r) noexcept {
  // The rule of derived items: equal types, Float over Integer, Variant beside anything but
  // None.
  return DerivedTypesPass(t, r, false);
}

namespace {

// The cast goes through IQZVariablesMultiLink to name one definite path to IUnknown.
IUnknown* UnknownOf(TQZVariablesMultiLink* item) {
  return static_cast<IUnknown*>(static_cast<IQZVariablesMultiLink*>(item));
}

// Null gives an empty name, so error texts can be built without a check.
std::string DisplayNameOf(IQZVariableInfo* variable) {
  return variable ? variable->get_DisplayName() : std::string();
}

// Adapts variables to the shared multi-link algorithms, which know links and targets only through
// these types and functions. Targets are written with SetTarget and read with get_Variable.
struct TVariableTraits {
  using TItem = TQZVariablesMultiLink;
  using TLink = TQZVariableInfoLink;
  using TFace = IQZVariablesMultiLink;
  using TInfo = IQZVariableInfo;
  using TInfos = IQZVariableInfos;
  static Ref<IQZVariableInfo> Held(TQZVariableInfoLink* link) { return link->get_Variable(); }
  static void SetHeld(TQZVariableInfoLink* link, IQZVariableInfo* variable) {
    link->SetTarget(variable);
  }
  static Ref<IQZVariableInfo> InfoAt(IQZVariableInfos* infos, int32_t i) {
    return infos->VariableInfoAt(i);
  }
  static Ref<IQZVariableInfos> InfosOf(TQZVariablesMultiLinks* links, int32_t table) {
    return links->GetVariablesInfos(table);
  }
};
using TItems = TQZMultiLinkItems<TVariableTraits>;

}  // namespace

// ---------------------------------------------------------------------------------------

TQZVariableMultiLinkControllerHelper::TQZVariableMultiLinkControllerHelper(
    TQZVariablesMultiLink* item, int32_t tableIndex)
    : TQZImplements(UnknownOf(item)), fItem(item), fTableIndex(tableIndex) {}

void TQZVariableMultiLinkControllerHelper::Changed() { fItem->LinkChanged(); }

// The table index is read at the time of the call. Inserting or removing a table renumbers the
// helpers, so a remembered index could point at the wrong table.
Ref<IQZVariableInfos> TQZVariableMultiLinkControllerHelper::GetVariableInfos() {
  return fItem->TableVariableInfos(TableIndex());
}

bool TQZVariableMultiLinkControllerHelper::IsDataTypeAllowed(TQZDataType DataType) {
  return fItem->IsDataTypeAllowed(TableIndex(), DataType);
}

bool TQZVariableMultiLinkControllerHelper::GetTableGuid(TGUID& Guid) {
  return fItem->TableGuid(TableIndex(), Guid);
}

Ref<IQZModelSocketItems> TQZVariableMultiLinkControllerHelper::GetSocketItems() {
  return fItem->TableSocketItems(TableIndex());
}

// ---------------------------------------------------------------------------------------

TQZVariableInfoGuidedLink::TQZVariableInfoGuidedLink(
    IQZVariableInfoGuidedLinkController* controller)
    : TQZVariableInfoLink(controller), fGuidedController(controller) {}

// Returns a copy taken under the lock, as SetGuid may replace the value at the same time.
TGUID TQZVariableInfoGuidedLink::Guid() {
  std::lock_guard guard(Lock());
  return fGuid;
}

void TQZVariableInfoGuidedLink::SetGuid(const TGUID& value) {
  std::lock_guard guard(Lock());
  fGuid = value;
}

// Settles the GUID before the base class writes the published properties, of which it is one. The
// table's own GUID wins; failing that a GUID already held is kept, and a link without one gets a
// random one.
void TQZVariableInfoGuidedLink::SaveConfig(IQZConfigWriterElement* writer) {
  TGUID guid{};
  if (fGuidedController && fGuidedController->GetTableGuid(guid)) {
    // SetGuid and Guid take the lock themselves, so this method calls them without holding it.
    SetGuid(guid);
  } else if (Guid() == TGUID{}) {
    SetGuid(NewRandomGuid());
  }
  TQZVariableInfoLink::SaveConfig(writer);
}

// ---------------------------------------------------------------------------------------

TQZVariablesMultiLinks* TQZVariablesMultiLink::MultiLinks() const noexcept {
  // Null when the item stands outside such a collection; callers test for that.
  return dynamic_cast<TQZVariablesMultiLinks*>(Collection());
}

TQZVariableInfoLink* TQZVariablesMultiLink::GetLink(int32_t tableIndex) {
  // The positions do not check their index, so this is the range check for the other methods. An
  // item without tables refuses any index.
  if (tableIndex < 0 || tableIndex >= TableCount())
    CreateSenderErrorFmt(this, SListIndexError, {tableIndex})->Raise();
  return fTables.LinkAt(tableIndex);
}

Ref<IQZVariableInfoLink> TQZVariablesMultiLink::Links(int32_t TableIndex) {
  return Ref<IQZVariableInfoLink>(static_cast<IQZVariableInfoLinkDef*>(GetLink(TableIndex)));
}

// Empties the link but keeps its position, so the table count does not change. DeleteTable removes
// the position itself.
void TQZVariablesMultiLink::DeleteLink(int32_t TableIndex) {
  GetLink(TableIndex)->SetTarget(nullptr);
}

// Decides from the other tables of the item, as the first of them with a known type settles the
// answer. If table 0 holds an Integer and table 1 nothing, a candidate for table 2 is compared
// with Integer alone.
bool TQZVariablesMultiLink::IsDataTypeAllowed(int32_t tableIndex, TQZDataType dataType) {
  const int32_t n = TableCount();
  for (int32_t j = 0; j < n; ++j) {
    if (j == tableIndex) continue;
    TQZDataType reference = dtNone;
    if (fTables.LinkAt(j)->GetLinkedDataType(reference))
      return LinkTypesCompatible(dataType, reference);
  }
  TQZVariablesMultiLinks* links = MultiLinks();
  // With no type to compare against, a tie may be started only from the main table.
  if (!links || tableIndex != links->MainTableIndex()) return false;
  // A link may hold a reference whose type is not known yet. The main table then has to wait,
  // since its type could clash once that reference resolves.
  for (int32_t j = 0; j < n; ++j)
    if (j != tableIndex && fTables.LinkAt(j)->HoldsReference()) return false;
  return true;
}

Ref<IQZVariableInfos> TQZVariablesMultiLink::TableVariableInfos(int32_t tableIndex) {
  TQZVariablesMultiLinks* links = MultiLinks();
  return links ? links->GetVariablesInfos(tableIndex) : nullptr;
}

// False outside a collection, which SyncTables takes as having no table GUID.
bool TQZVariablesMultiLink::TableGuid(int32_t tableIndex, TGUID& guid) {
  TQZVariablesMultiLinks* links = MultiLinks();
  return links && links->GetTableGuid(tableIndex, guid);
}

void TQZVariablesMultiLink::AfterCreate() {
  TQZImplements::AfterCreate();
  // Links are made here rather than in the constructor because InitLinks calls IsPair, which pair
  // items override, and a constructor would not reach that override.
  InitLinks();
}

// Only adds missing positions, so the load methods can call it again without harm. In a collection
// of 3 tables a list item with one position gains positions 1 and 2; a pair, or an item outside a
// collection, grows to its own minimum.
void TQZVariablesMultiLink::InitLinks() {
  int32_t count = MinTableCount();
  if (!IsPair())
    if (TQZVariablesMultiLinks* links = MultiLinks()) count = links->TableCount();
  while (TableCount() < count) CreateTableLink(TableCount());
}

// Chooses the link class for a position. Plain links serve here, and list items replace them with
// links that store a GUID.
Owned<TQZVariableInfoLink> TQZVariablesMultiLink::NewLink(
    TQZVariableMultiLinkControllerHelper* controller) {
  return NewOwned<TQZVariableInfoLink>(controller->GuidedFace());
}

// The helper is made first because the link takes its interface on creation.
TQZVariablesMultiLink::TPositions::TEntry TQZVariablesMultiLink::MakePosition(int32_t index) {
  Owned<TQZVariableMultiLinkControllerHelper> controller =
      NewOwned<TQZVariableMultiLinkControllerHelper>(this, index);
  Owned<TQZVariableInfoLink> link = NewLink(controller.get());
  return {std::move(controller), std::move(link)};
}

void TQZVariablesMultiLink::CreateTableLink(int32_t index) {
  fTables.Insert(index, [this](int32_t i) { return MakePosition(i); });
}

void TQZVariablesMultiLink::InsertTable(int32_t index) {
  if (IsPair()) CreateAbstractError(this, "InsertTable")->Raise();
  // An index equal to the count is accepted and appends.
  if (index < 0 || index > TableCount())
    CreateSenderErrorFmt(this, SListIndexError, {index})->Raise();
  CreateTableLink(index);
}

void TQZVariablesMultiLink::DeleteTable(int32_t index) {
  if (IsPair()) CreateAbstractError(this, "DeleteTable")->Raise();
  // Called only for its range check, since Erase makes none.
  GetLink(index);  // the index error outside
  fTables.Erase(index);
}

// A pair accepts no other count than 2 and has nothing to align. For a list, links follow their
// tables: if tables A, B become B, A, the link holding B's GUID moves from position 1 to 0 and
// keeps its variable.
void TQZVariablesMultiLink::SyncTables(int32_t count) {
  if (IsPair()) {
    if (count != 2) CreateAbstractError(this, "SyncTables")->Raise();
    return;
  }
  SyncGuidedPositions<TQZVariableInfoGuidedLink>(
      fTables, count, [this](int32_t k, TGUID& guid) { return TableGuid(k, guid); },
      [this](int32_t i) { return MakePosition(i); });
}

// Existing positions are reused and those beyond the stored elements are dropped. Two stored links
// in a collection of 3 tables therefore leave 2 positions after the load.
void TQZVariablesMultiLink::LoadLinks(IQZConfigReaderElement* parent) {
  InitLinks();
  fTables.LoadList(parent, [this](int32_t i) { return MakePosition(i); });
}

void TQZVariablesMultiLink::SaveLinks(IQZConfigWriterElement* parent) { fTables.SaveList(parent); }

void TQZVariablesMultiLink::LoadSide(IQZConfigReaderElement* parent, int32_t side,
                                     std::string_view name) {
  // The side has to exist before it is loaded, so missing positions are created first.
  InitLinks();
  GetLink(side);  // the index error outside
  fTables.LoadSide(parent, side, name);
}

void TQZVariablesMultiLink::SaveSide(IQZConfigWriterElement* parent, int32_t side,
                                     std::string_view name) {
  // Raises the index error before the unchecked access below.
  GetLink(side);
  fTables.SaveSide(parent, side, name);
}

void TQZVariablesMultiLink::DoDispose() {
  // The links are released before the helpers they call, and both before the base class disposes
  // of the item.
  fTables.Clear();
  TQZImplements::DoDispose();
}

// List items need links with a GUID, as SyncTables matches them to tables by it.
Owned<TQZVariableInfoLink> TQZVariablesMultiListLink::NewLink(
    TQZVariableMultiLinkControllerHelper* controller) {
  return NewOwned<TQZVariableInfoGuidedLink>(controller->GuidedFace());
}

// ---------------------------------------------------------------------------------------

TQZVariablesMultiLinks::TQZVariablesMultiLinks(TQZObject* owner, int32_t tableCount,
                                               TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZVariablesMultiListLink>()),
      fTableCount(tableCount) {}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::Face(TQZVariablesMultiLink* item) {
  return TItems::Face(item);
}

// Compares identity with each item in turn, so null or an item of another collection gives null.
TQZVariablesMultiLink* TQZVariablesMultiLinks::ItemOf(IQZVariablesMultiLink* link) {
  return TItems::ItemOf(this, link);
}

Ref<IQZVariableInfos> TQZVariablesMultiLinks::GetVariablesInfos(int32_t tableIndex) {
  // A missing callback raises instead of passing for a table without variables. The callback
  // itself may answer null, which callers accept.
  if (!OnGetVariablesInfos) CreateAbstractError(this, "GetVariablesInfos")->Raise();
  return OnGetVariablesInfos(tableIndex);
}

bool TQZVariablesMultiLinks::GetTableGuid(int32_t tableIndex, TGUID& guid) {
  if (!OnGetTableGuid) CreateAbstractError(this, "GetTableGuid")->Raise();
  return OnGetTableGuid(tableIndex, guid);
}

// Tables are tried in order and the first list containing the variable wins; -1 means none does.
int32_t TQZVariablesMultiLinks::TableOfVariable(
    IQZVariableInfo* variable, std::vector<std::pair<bool, Ref<IUnknown>>>& cache) {
  for (int32_t t = 0; t < fTableCount; ++t) {
    auto& entry = cache[static_cast<size_t>(t)];
    // The flag records that the table was asked, so a null list is remembered too and each table
    // is asked at most once per check.
    if (!entry.first) {
      Ref<IQZVariableInfos> infos = GetVariablesInfos(t);
      entry = {true, infos ? Ref<IUnknown>(static_cast<IUnknown*>(infos.get())) : nullptr};
    }
    if (!entry.second) continue;
    // The cached pointer was made from this very interface type, which makes the static cast back
    // valid.
    auto* infos = static_cast<IQZVariableInfos*>(entry.second.get());
    if (infos->ContainsItem(variable)) return t;
  }
  return -1;
}

// The result is ordered by table and holds positions in Variables, with -1 for tables not given.
// For three tables, a variable of table 2 followed by one of table 0 gives {1, -1, 0}. Null
// entries are skipped, and the result is empty if nothing remains.
std::vector<int32_t> TQZVariablesMultiLinks::CheckVariables(const TVariables& variables) {
  // The cache lives for one call, so a later check sees changed lists.
  std::vector<std::pair<bool, Ref<IUnknown>>> cache(static_cast<size_t>(std::max(fTableCount, 0)));
  return TItems::Place(
      fTableCount, variables,
      [&](IQZVariableInfo* variable) { return TableOfVariable(variable, cache); },
      [this](IQZVariableInfo* variable) {
        // Has to throw, because the placing code goes on to use the table number as an index and
        // would have -1.
        CreateSenderErrorFmt(this, SVariableOfNoList, {DisplayNameOf(variable)})->Raise();
      },
      [this](IQZVariableInfo* earlier, IQZVariableInfo* variable) {
        CreateSenderErrorFmt(this, SVariablesOfOneTable,
                             {DisplayNameOf(earlier), DisplayNameOf(variable)})
            ->Raise();
      },
      // The lowest table's variable (as t) against every later one (as r).
      [this](IQZVariableInfo* first, IQZVariableInfo* variable) {
        // Later variables are not compared with each other. A Variant in the lowest table lets an
        // Integer and a String stand side by side.
        if (!LinkTypesCompatible(first->get_DataType(), variable->get_DataType()))
          CreateSenderErrorFmt(this, SLinkedVariablesTypeMismatch,
                               {DisplayNameOf(variable), DisplayNameOf(first)})
              ->Raise();
      });
}

// Makes a new item even if an existing one already holds these variables, and a blank one when
// none is given. All checks come before the item is added, so a refused call leaves the collection
// as it was.
Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::AddLink(const TVariables& Variables) {
  const std::vector<int32_t> indexes = CheckVariables(Variables);
  if (indexes.empty()) return AddMultiLink();
  // A negative main table index means that no table is required.
  if (fMainTableIndex >= 0 && indexes[static_cast<size_t>(fMainTableIndex)] < 0)
    CreateSenderErrorFmt(this, SMainTableVariableMissing, {})->Raise();
  return Face(TItems::AddPlaced(this, indexes, Variables));
}

// Prefers an existing item, and gives null when no variable is given, unlike AddLink. An item
// holding a alone becomes a, b for Link(a, b); if it holds a, c it does not fit, and a new item is
// added unless another match is found through b.
Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::Link(const TVariables& Variables) {
  const std::vector<int32_t> indexes = CheckVariables(Variables);
  if (indexes.empty()) return nullptr;
  if (fMainTableIndex >= 0 && indexes[static_cast<size_t>(fMainTableIndex)] < 0)
    CreateSenderErrorFmt(this, SMainTableVariableMissing, {})->Raise();
  return Face(TItems::LinkPlaced(this, indexes, Variables));
}

// A negative table index searches all tables and returns the first item found.
TQZVariablesMultiLink* TQZVariablesMultiLinks::FindItem(int32_t tableIndex,
                                                        IQZVariableInfo* variable) {
  return TItems::FindItem(this, tableIndex, variable);
}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::FindItemByVariable(int32_t TableIndex,
                                                                      IQZVariableInfo* Variable) {
  return Face(FindItem(TableIndex, Variable));
}

// A negative table index finds nothing here, unlike the search for a single item.
std::vector<Ref<IQZVariablesMultiLink>> TQZVariablesMultiLinks::FindItemsByVariable(
    int32_t TableIndex, IQZVariableInfo* Variable) {
  return TItems::FindFaces(this, TableIndex, Variable);
}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::AddMultiLink() {
  return Face(static_cast<TQZVariablesMultiLink*>(Add()));
}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::MultiLinkAt(int32_t Index) {
  return Face(MultiLinkItemAt(Index));
}

// Within an item the tables resolve in order, and type tests begin once an earlier table holds a
// reference.
void TQZVariablesMultiLinks::ResolveLinks(TQZLinkResolveOptions options) {
  TItems::Resolve(this, options);
}

// The item's own variable in the other table comes first, followed by those no item uses there.
// Without a reference the free ones are not filtered by type.
std::vector<Ref<IQZVariableInfo>> TQZVariablesMultiLinks::Unlinked(TQZVariablesMultiLink* item,
                                                                   IQZVariableInfo* reference,
                                                                   int32_t otherTable) {
  return TItems::Unlinked(
      this, item, reference, otherTable, [](IQZVariableInfo* candidate, IQZVariableInfo* variable) {
        return LinkTypesCompatible(candidate->get_DataType(), variable->get_DataType());
      });
}

// If no item holds the variable, the result has just the free candidates that suit its type.
std::vector<Ref<IQZVariableInfo>> TQZVariablesMultiLinks::GetUnlinkedVariablesByVariable(
    int32_t TableIndex, IQZVariableInfo* Variable, int32_t OtherTableIndex) {
  return Unlinked(FindItem(TableIndex, Variable), Variable, OtherTableIndex);
}

std::vector<Ref<IQZVariableInfo>> TQZVariablesMultiLinks::GetUnlinkedVariablesByLink(
    int32_t TableIndex, IQZVariablesMultiLink* Link, int32_t OtherTableIndex) {
  TQZVariablesMultiLink* item = ItemOf(Link);
  if (!item) return {};
  Ref<IQZVariableInfo> reference;
  // An index out of range leaves the reference empty, which turns the type filter off instead of
  // raising.
  if (TableIndex >= 0 && TableIndex < item->TableCount())
    reference = item->GetLink(TableIndex)->get_Variable();
  return Unlinked(item, reference.get(), OtherTableIndex);
}

// ---------------------------------------------------------------------------------------

Ref<IQZVariablesPairLink> TQZVariablesPairLinks::PairFace(TQZVariablesMultiLink* item) {
  // The cast gives null for a null item and for one that is not a pair, so results of a failed
  // search can be passed straight in.
  auto* pair = dynamic_cast<TQZVariablesPairLink*>(item);
  return pair ? Ref<IQZVariablesPairLink>(static_cast<IQZVariablesPairLink*>(pair)) : nullptr;
}

Ref<IQZVariablesPairLink> TQZVariablesPairLinks::AddPairLink() {
  return PairFace(static_cast<TQZVariablesMultiLink*>(Add()));
}

Ref<IQZVariablesPairLink> TQZVariablesPairLinks::PairLinkAt(int32_t Index) {
  return PairFace(MultiLinkItemAt(Index));
}

Ref<IQZVariablesPairLink> TQZVariablesPairLinks::FindPairLinkByVariable(
    TQZPairLinkTableType TableType, IQZVariableInfo* Variable) {
  // The side's enum value serves directly as the table index.
  return PairFace(FindItem(TableType, Variable));
}

std::vector<Ref<IQZVariablesPairLink>> TQZVariablesPairLinks::FindPairLinksByVariable(
    TQZPairLinkTableType TableType, IQZVariableInfo* Variable) {
  std::vector<Ref<IQZVariablesPairLink>> found;
  // The base search returns general faces, so each is traced back to its item to obtain the pair
  // interface.
  for (const Ref<IQZVariablesMultiLink>& item :
       TQZVariablesMultiLinks::FindItemsByVariable(TableType, Variable))
    found.push_back(PairFace(ItemOf(item.get())));
  return found;
}

// A null side is skipped by the checks. If both are null, Link returns null and so does this
// method, whereas AddLink2 then returns a blank pair.
Ref<IQZVariablesPairLink> TQZVariablesPairLinks::Link2(IQZVariableInfo* Left,
                                                       IQZVariableInfo* Right) {
  Ref<IQZVariablesMultiLink> item = Link({Ref<IQZVariableInfo>(Left), Ref<IQZVariableInfo>(Right)});
  return PairFace(ItemOf(item.get()));
}

Ref<IQZVariablesPairLink> TQZVariablesPairLinks::AddLink2(IQZVariableInfo* Left,
                                                          IQZVariableInfo* Right) {
  Ref<IQZVariablesMultiLink> item =
      AddLink({Ref<IQZVariableInfo>(Left), Ref<IQZVariableInfo>(Right)});
  return PairFace(ItemOf(item.get()));
}

std::vector<Ref<IQZVariableInfo>> TQZVariablesPairLinks::GetPairUnlinkedVariablesByVariable(
    TQZPairLinkTableType TableType, IQZVariableInfo* Variable) {
  // TableType names the side Variable is on, so the candidates come from the opposite one.
  const int32_t other = TableType == pltLeft ? pltRight : pltLeft;
  return TQZVariablesMultiLinks::GetUnlinkedVariablesByVariable(TableType, Variable, other);
}

// Here TableType is the side to list candidates from and TableIndex the reference side, the
// reverse of its meaning in the search by variable.
std::vector<Ref<IQZVariableInfo>> TQZVariablesPairLinks::GetPairUnlinkedVariablesByLink(
    int32_t TableIndex, IQZVariablesPairLink* Link, TQZPairLinkTableType TableType) {
  return TQZVariablesMultiLinks::GetUnlinkedVariablesByLink(TableIndex, Link, TableType);
}

// ---------------------------------------------------------------------------------------
// Stored forms.

QZ_PUBLISHED_PROPERTIES(
    TQZVariableInfoGuidedLink,
    Prop<&TQZVariableInfoGuidedLink::Guid, &TQZVariableInfoGuidedLink::SetGuid>("Guid")
        .Caption("Guid связи")
        .Priority(100))
QZ_PUBLISHED_PROPERTIES(
    TQZVariablesMultiListLink,
    ChildElement<&TQZVariablesMultiLink::LoadLinks, &TQZVariablesMultiLink::SaveLinks>(
        "Link", &TQZVariableInfoGuidedLink::PublishedSchemeType, true, true)
        .Caption("Связь"))
QZ_PUBLISHED_PROPERTIES(
    TQZVariablesPairLink,
    ChildElement<&TQZVariablesMultiLink::LoadLeft, &TQZVariablesMultiLink::SaveLeft>(
        "Left", &TQZVariableInfoLink::PublishedSchemeType, false, true)
        .Caption("Главная"),
    ChildElement<&TQZVariablesMultiLink::LoadRight, &TQZVariablesMultiLink::SaveRight>(
        "Right", &TQZVariableInfoLink::PublishedSchemeType, false, true)
        .Caption("Присоединяемая"))

namespace {
// Describes the items with the list item class, which is also the constructor's default when no
// item class is given.
void DefineMultiLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZVariablesMultiListLink::StaticClass());
}
void DefinePairLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZVariablesPairLink::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZVariablesMultiLinks::PublishedClass() {
  // Built on first use and then shared; the language makes this initialisation happen once even
  // with several threads.
  static const TQZPublishedClass cls(&TQZVariablesMultiLinks::StaticClass, {},
                                     &DefineMultiLinkItems);
  return cls;
}

const TQZPublishedClass& TQZVariablesPairLinks::PublishedClass() {
  static const TQZPublishedClass cls(&TQZVariablesPairLinks::StaticClass, {}, &DefinePairLinkItems);
  return cls;
}

// Registers the guided link and both item classes together with the collections, so the stored
// forms declared above are covered as a whole.
void RegisterMultiLinks() {
  RegisterPublishedClasses<TQZVariableInfoGuidedLink, TQZVariablesMultiListLink,
                           TQZVariablesPairLink, TQZVariablesMultiLinks, TQZVariablesPairLinks>();
}

}  // namespace qz
