#include "model/control/multi_links.h"

#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "data/table/item_infos.h"

namespace qz {

bool LinkTypesCompatible(TQZDataType t, TQZDataType r) noexcept {
  // The rule of derived items: equal types, Float over Integer, Variant beside anything but
  // None.
  return DerivedTypesPass(t, r, false);
}

namespace {

IUnknown* UnknownOf(TQZVariablesMultiLink* item) {
  return static_cast<IUnknown*>(static_cast<IQZVariablesMultiLink*>(item));
}

std::string DisplayNameOf(IQZVariableInfo* variable) {
  return variable ? variable->get_DisplayName() : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------

TQZVariableMultiLinkControllerHelper::TQZVariableMultiLinkControllerHelper(
    TQZVariablesMultiLink* item, int32_t tableIndex)
    : TQZImplements(UnknownOf(item)), fItem(item), fTableIndex(tableIndex) {}

void TQZVariableMultiLinkControllerHelper::Changed() { fItem->LinkChanged(); }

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

TGUID TQZVariableInfoGuidedLink::Guid() {
  std::lock_guard guard(Lock());
  return fGuid;
}

void TQZVariableInfoGuidedLink::SetGuid(const TGUID& value) {
  std::lock_guard guard(Lock());
  fGuid = value;
}

void TQZVariableInfoGuidedLink::SaveConfig(IQZConfigWriterElement* writer) {
  TGUID guid{};
  if (fGuidedController && fGuidedController->GetTableGuid(guid)) {
    SetGuid(guid);
  } else if (Guid() == TGUID{}) {
    SetGuid(NewRandomGuid());
  }
  TQZVariableInfoLink::SaveConfig(writer);
}

// ---------------------------------------------------------------------------------------

TQZVariablesMultiLinks* TQZVariablesMultiLink::MultiLinks() const noexcept {
  return dynamic_cast<TQZVariablesMultiLinks*>(Collection());
}

TQZVariableInfoLink* TQZVariablesMultiLink::GetLink(int32_t tableIndex) {
  if (tableIndex < 0 || tableIndex >= TableCount())
    CreateSenderErrorFmt(this, SListIndexError, {tableIndex})->Raise();
  return fTables.LinkAt(tableIndex);
}

Ref<IQZVariableInfoLink> TQZVariablesMultiLink::Links(int32_t TableIndex) {
  return Ref<IQZVariableInfoLink>(static_cast<IQZVariableInfoLinkDef*>(GetLink(TableIndex)));
}

void TQZVariablesMultiLink::DeleteLink(int32_t TableIndex) {
  GetLink(TableIndex)->SetTarget(nullptr);
}

bool TQZVariablesMultiLink::IsDataTypeAllowed(int32_t tableIndex, TQZDataType dataType) {
  const int32_t n = TableCount();
  for (int32_t j = 0; j < n; ++j) {
    if (j == tableIndex) continue;
    TQZDataType reference = dtNone;
    if (fTables.LinkAt(j)->GetLinkedDataType(reference))
      return LinkTypesCompatible(dataType, reference);
  }
  TQZVariablesMultiLinks* links = MultiLinks();
  if (!links || tableIndex != links->MainTableIndex()) return false;
  for (int32_t j = 0; j < n; ++j)
    if (j != tableIndex && fTables.LinkAt(j)->HoldsReference()) return false;
  return true;
}

Ref<IQZVariableInfos> TQZVariablesMultiLink::TableVariableInfos(int32_t tableIndex) {
  TQZVariablesMultiLinks* links = MultiLinks();
  return links ? links->GetVariablesInfos(tableIndex) : nullptr;
}

bool TQZVariablesMultiLink::TableGuid(int32_t tableIndex, TGUID& guid) {
  TQZVariablesMultiLinks* links = MultiLinks();
  return links && links->GetTableGuid(tableIndex, guid);
}

void TQZVariablesMultiLink::AfterCreate() {
  TQZImplements::AfterCreate();
  InitLinks();
}

void TQZVariablesMultiLink::InitLinks() {
  int32_t count = MinTableCount();
  if (!IsPair())
    if (TQZVariablesMultiLinks* links = MultiLinks()) count = links->TableCount();
  while (TableCount() < count) CreateTableLink(TableCount());
}

Owned<TQZVariableInfoLink> TQZVariablesMultiLink::NewLink(
    TQZVariableMultiLinkControllerHelper* controller) {
  return NewOwned<TQZVariableInfoLink>(controller->GuidedFace());
}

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
  if (index < 0 || index > TableCount())
    CreateSenderErrorFmt(this, SListIndexError, {index})->Raise();
  CreateTableLink(index);
}

void TQZVariablesMultiLink::DeleteTable(int32_t index) {
  if (IsPair()) CreateAbstractError(this, "DeleteTable")->Raise();
  GetLink(index);  // the index error outside
  fTables.Erase(index);
}

void TQZVariablesMultiLink::SyncTables(int32_t count) {
  if (IsPair()) {
    if (count != 2) CreateAbstractError(this, "SyncTables")->Raise();
    return;
  }
  fTables.Sync(
      count, [this](int32_t k, TGUID& guid) { return TableGuid(k, guid); },
      [](TQZVariableInfoLink* link, TGUID& guid) {
        auto* guided = dynamic_cast<TQZVariableInfoGuidedLink*>(link);
        if (guided) guid = guided->Guid();
        return guided != nullptr;
      },
      [this](int32_t i) { return MakePosition(i); },
      [](TQZVariableInfoLink* link, const TGUID& guid) {
        if (auto* guided = dynamic_cast<TQZVariableInfoGuidedLink*>(link)) guided->SetGuid(guid);
      });
}

void TQZVariablesMultiLink::LoadLinks(IQZConfigReaderElement* parent) {
  InitLinks();
  fTables.LoadList(parent, [this](int32_t i) { return MakePosition(i); });
}

void TQZVariablesMultiLink::SaveLinks(IQZConfigWriterElement* parent) { fTables.SaveList(parent); }

void TQZVariablesMultiLink::LoadSide(IQZConfigReaderElement* parent, int32_t side,
                                     std::string_view name) {
  InitLinks();
  GetLink(side);  // the index error outside
  fTables.LoadSide(parent, side, name);
}

void TQZVariablesMultiLink::SaveSide(IQZConfigWriterElement* parent, int32_t side,
                                     std::string_view name) {
  GetLink(side);
  fTables.SaveSide(parent, side, name);
}

void TQZVariablesMultiLink::DoDispose() {
  fTables.Clear();
  TQZImplements::DoDispose();
}

Owned<TQZVariableInfoLink> TQZVariablesMultiListLink::NewLink(
    TQZVariableMultiLinkControllerHelper* controller) {
  return NewOwned<TQZVariableInfoGuidedLink>(controller->GuidedFace());
}

// ---------------------------------------------------------------------------------------

TQZVariablesMultiLinks::TQZVariablesMultiLinks(TQZObject* owner, int32_t tableCount,
                                               TQZItemClass itemClass) noexcept
    : TQZImplements(owner, itemClass ? itemClass : ItemClassOf<TQZVariablesMultiListLink>()),
      fTableCount(tableCount) {}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::Face(TQZVariablesMultiLink* item) {
  return item ? Ref<IQZVariablesMultiLink>(static_cast<IQZVariablesMultiLink*>(item)) : nullptr;
}

TQZVariablesMultiLink* TQZVariablesMultiLinks::ItemOf(IQZVariablesMultiLink* link) {
  if (!link) return nullptr;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameInstance(static_cast<IUnknown*>(link), static_cast<TQZObject*>(MultiLinkItemAt(i))))
      return MultiLinkItemAt(i);
  return nullptr;
}

Ref<IQZVariableInfos> TQZVariablesMultiLinks::GetVariablesInfos(int32_t tableIndex) {
  if (!OnGetVariablesInfos) CreateAbstractError(this, "GetVariablesInfos")->Raise();
  return OnGetVariablesInfos(tableIndex);
}

bool TQZVariablesMultiLinks::GetTableGuid(int32_t tableIndex, TGUID& guid) {
  if (!OnGetTableGuid) CreateAbstractError(this, "GetTableGuid")->Raise();
  return OnGetTableGuid(tableIndex, guid);
}

int32_t TQZVariablesMultiLinks::TableOfVariable(
    IQZVariableInfo* variable, std::vector<std::pair<bool, Ref<IUnknown>>>& cache) {
  for (int32_t t = 0; t < fTableCount; ++t) {
    auto& entry = cache[static_cast<size_t>(t)];
    if (!entry.first) {
      Ref<IQZVariableInfos> infos = GetVariablesInfos(t);
      entry = {true, infos ? Ref<IUnknown>(static_cast<IUnknown*>(infos.get())) : nullptr};
    }
    if (!entry.second) continue;
    auto* infos = static_cast<IQZVariableInfos*>(entry.second.get());
    if (infos->ContainsItem(variable)) return t;
  }
  return -1;
}

std::vector<int32_t> TQZVariablesMultiLinks::CheckVariables(const TVariables& variables) {
  std::vector<int32_t> indexes(static_cast<size_t>(std::max(fTableCount, 0)), -1);
  std::vector<std::pair<bool, Ref<IUnknown>>> cache(indexes.size());
  bool placed = false;
  for (size_t i = 0; i < variables.size(); ++i) {
    IQZVariableInfo* variable = variables[i].get();
    if (!variable) continue;
    const int32_t table = TableOfVariable(variable, cache);
    if (table < 0)
      CreateSenderErrorFmt(this, SVariableOfNoList, {DisplayNameOf(variable)})->Raise();
    int32_t& slot = indexes[static_cast<size_t>(table)];
    if (slot >= 0)
      CreateSenderErrorFmt(
          this, SVariablesOfOneTable,
          {DisplayNameOf(variables[static_cast<size_t>(slot)].get()), DisplayNameOf(variable)})
          ->Raise();
    slot = static_cast<int32_t>(i);
    placed = true;
  }
  if (!placed) return {};
  // The lowest table's variable (as t) against every later one (as r).
  IQZVariableInfo* first = nullptr;
  for (int32_t slot : indexes) {
    if (slot < 0) continue;
    IQZVariableInfo* variable = variables[static_cast<size_t>(slot)].get();
    if (!first) {
      first = variable;
      continue;
    }
    if (!LinkTypesCompatible(first->get_DataType(), variable->get_DataType()))
      CreateSenderErrorFmt(this, SLinkedVariablesTypeMismatch,
                           {DisplayNameOf(variable), DisplayNameOf(first)})
          ->Raise();
  }
  return indexes;
}

namespace {
// Opens an update bracket of the collection for the scope.
class TUpdateScope {
 public:
  explicit TUpdateScope(TQZCustomCollection* c) : fCollection(c) { fCollection->BeginUpdate(); }
  ~TUpdateScope() noexcept(false) { fCollection->EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TQZCustomCollection* fCollection;
};
}  // namespace

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::AddLink(const TVariables& Variables) {
  const std::vector<int32_t> indexes = CheckVariables(Variables);
  if (indexes.empty()) return AddMultiLink();
  if (fMainTableIndex >= 0 && indexes[static_cast<size_t>(fMainTableIndex)] < 0)
    CreateSenderErrorFmt(this, SMainTableVariableMissing, {})->Raise();
  TQZVariablesMultiLink* item = nullptr;
  {
    TUpdateScope update(this);
    item = static_cast<TQZVariablesMultiLink*>(Add());
    for (int32_t t = 0; t < fTableCount && t < item->TableCount(); ++t) {
      const int32_t slot = indexes[static_cast<size_t>(t)];
      if (slot >= 0) item->GetLink(t)->SetTarget(Variables[static_cast<size_t>(slot)].get());
    }
  }
  return Face(item);
}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::Link(const TVariables& Variables) {
  const std::vector<int32_t> indexes = CheckVariables(Variables);
  if (indexes.empty()) return nullptr;
  if (fMainTableIndex >= 0 && indexes[static_cast<size_t>(fMainTableIndex)] < 0)
    CreateSenderErrorFmt(this, SMainTableVariableMissing, {})->Raise();
  auto given = [&](int32_t t) -> IQZVariableInfo* {
    const int32_t slot = indexes[static_cast<size_t>(t)];
    return slot >= 0 ? Variables[static_cast<size_t>(slot)].get() : nullptr;
  };
  TQZVariablesMultiLink* result = nullptr;
  for (int32_t t = 0; t < fTableCount && !result; ++t) {
    IQZVariableInfo* variable = given(t);
    if (!variable) continue;
    TQZVariablesMultiLink* item = FindItem(t, variable);
    if (!item) continue;
    bool fits = true;
    for (int32_t o = 0; o < fTableCount && fits; ++o) {
      IQZVariableInfo* other = given(o);
      if (o == t || !other || o >= item->TableCount()) continue;
      TQZVariableInfoLink* link = item->GetLink(o);
      Ref<IQZVariableInfo> held = link->get_Variable();
      fits = !held || SameInstance(held.get(), other);
    }
    if (fits) result = item;
  }
  {
    TUpdateScope update(this);
    if (!result) result = static_cast<TQZVariablesMultiLink*>(Add());
    for (int32_t t = 0; t < fTableCount && t < result->TableCount(); ++t) {
      IQZVariableInfo* variable = given(t);
      TQZVariableInfoLink* link = result->GetLink(t);
      if (variable && !link->get_Assigned()) link->SetTarget(variable);
    }
  }
  return Face(result);
}

TQZVariablesMultiLink* TQZVariablesMultiLinks::FindItem(int32_t tableIndex,
                                                        IQZVariableInfo* variable) {
  if (!variable) return nullptr;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZVariablesMultiLink* item = MultiLinkItemAt(i);
    const int32_t first = tableIndex >= 0 ? tableIndex : 0;
    const int32_t last = tableIndex >= 0 ? tableIndex : item->TableCount() - 1;
    for (int32_t t = first; t <= last && t < item->TableCount(); ++t) {
      Ref<IQZVariableInfo> held = item->GetLink(t)->get_Variable();
      if (held && SameInstance(held.get(), variable)) return item;
    }
  }
  return nullptr;
}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::FindItemByVariable(int32_t TableIndex,
                                                                      IQZVariableInfo* Variable) {
  return Face(FindItem(TableIndex, Variable));
}

std::vector<Ref<IQZVariablesMultiLink>> TQZVariablesMultiLinks::FindItemsByVariable(
    int32_t TableIndex, IQZVariableInfo* Variable) {
  std::vector<Ref<IQZVariablesMultiLink>> found;
  if (!Variable) return found;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZVariablesMultiLink* item = MultiLinkItemAt(i);
    if (TableIndex < 0 || TableIndex >= item->TableCount()) continue;
    Ref<IQZVariableInfo> held = item->GetLink(TableIndex)->get_Variable();
    if (held && SameInstance(held.get(), Variable)) found.push_back(Face(item));
  }
  return found;
}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::AddMultiLink() {
  return Face(static_cast<TQZVariablesMultiLink*>(Add()));
}

Ref<IQZVariablesMultiLink> TQZVariablesMultiLinks::MultiLinkAt(int32_t Index) {
  return Face(MultiLinkItemAt(Index));
}

void TQZVariablesMultiLinks::ResolveLinks(TQZLinkResolveOptions options) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZVariablesMultiLink* item = MultiLinkItemAt(i);
    bool checkType = false;
    for (int32_t t = 0; t < item->TableCount(); ++t) {
      TQZVariableInfoLink* link = item->GetLink(t);
      link->Resolve(options, checkType);
      if (link->HoldsReference()) checkType = true;
    }
  }
}

std::vector<Ref<IQZVariableInfo>> TQZVariablesMultiLinks::Unlinked(TQZVariablesMultiLink* item,
                                                                   IQZVariableInfo* reference,
                                                                   int32_t otherTable) {
  std::vector<Ref<IQZVariableInfo>> result;
  if (item && otherTable >= 0 && otherTable < item->TableCount())
    if (Ref<IQZVariableInfo> held = item->GetLink(otherTable)->get_Variable())
      result.push_back(held);
  Ref<IQZVariableInfos> infos = GetVariablesInfos(otherTable);
  if (!infos) return result;
  for (int32_t i = 0, n = infos->get_Count(); i < n; ++i) {
    Ref<IQZVariableInfo> candidate = infos->VariableInfoAt(i);
    if (!candidate || FindItem(otherTable, candidate.get())) continue;
    if (reference && !LinkTypesCompatible(candidate->get_DataType(), reference->get_DataType()))
      continue;
    result.push_back(candidate);
  }
  return result;
}

std::vector<Ref<IQZVariableInfo>> TQZVariablesMultiLinks::GetUnlinkedVariablesByVariable(
    int32_t TableIndex, IQZVariableInfo* Variable, int32_t OtherTableIndex) {
  return Unlinked(FindItem(TableIndex, Variable), Variable, OtherTableIndex);
}

std::vector<Ref<IQZVariableInfo>> TQZVariablesMultiLinks::GetUnlinkedVariablesByLink(
    int32_t TableIndex, IQZVariablesMultiLink* Link, int32_t OtherTableIndex) {
  TQZVariablesMultiLink* item = ItemOf(Link);
  if (!item) return {};
  Ref<IQZVariableInfo> reference;
  if (TableIndex >= 0 && TableIndex < item->TableCount())
    reference = item->GetLink(TableIndex)->get_Variable();
  return Unlinked(item, reference.get(), OtherTableIndex);
}

// ---------------------------------------------------------------------------------------

Ref<IQZVariablesPairLink> TQZVariablesPairLinks::PairFace(TQZVariablesMultiLink* item) {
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
  return PairFace(FindItem(TableType, Variable));
}

std::vector<Ref<IQZVariablesPairLink>> TQZVariablesPairLinks::FindPairLinksByVariable(
    TQZPairLinkTableType TableType, IQZVariableInfo* Variable) {
  std::vector<Ref<IQZVariablesPairLink>> found;
  for (const Ref<IQZVariablesMultiLink>& item :
       TQZVariablesMultiLinks::FindItemsByVariable(TableType, Variable))
    found.push_back(PairFace(ItemOf(item.get())));
  return found;
}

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
  const int32_t other = TableType == pltLeft ? pltRight : pltLeft;
  return TQZVariablesMultiLinks::GetUnlinkedVariablesByVariable(TableType, Variable, other);
}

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
void DefineMultiLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZVariablesMultiListLink::StaticClass());
}
void DefinePairLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZVariablesPairLink::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZVariablesMultiLinks::PublishedClass() {
  static const TQZPublishedClass cls(&TQZVariablesMultiLinks::StaticClass, {},
                                     &DefineMultiLinkItems);
  return cls;
}

const TQZPublishedClass& TQZVariablesPairLinks::PublishedClass() {
  static const TQZPublishedClass cls(&TQZVariablesPairLinks::StaticClass, {}, &DefinePairLinkItems);
  return cls;
}

void RegisterMultiLinks() {
  RegisterPublishedClasses<TQZVariableInfoGuidedLink, TQZVariablesMultiListLink,
                           TQZVariablesPairLink, TQZVariablesMultiLinks, TQZVariablesPairLinks>();
}

}  // namespace qz
