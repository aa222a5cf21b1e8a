#include "config/named_collection.h"

#include <algorithm>
#include <cstring>

#include "config/published_class_options.h"
#include "core/base/remembered_cast.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/collation.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Byte buffers.

void TQZByteWriter::WriteInt32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  fOut.append(bytes, 4);
}

void TQZByteWriter::WriteString(std::string_view value) {
  WriteInt32(static_cast<int32_t>(value.size()));
  fOut.append(value);
}

int32_t TQZByteReader::ReadInt32() {
  if (Remaining() < 4) CreateError(SStreamReadError)->Raise();
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(fData[fPos + static_cast<size_t>(i)]);
  fPos += 4;
  return static_cast<int32_t>(v);
}

std::string TQZByteReader::ReadString() {
  const int32_t length = ReadInt32();
  if (length < 0 || static_cast<size_t>(length) > Remaining())
    CreateError(SStreamReadError)->Raise();
  std::string s(fData.substr(fPos, static_cast<size_t>(length)));
  fPos += static_cast<size_t>(length);
  return s;
}

// ---------------------------------------------------------------------------------------
// Item.

TQZCollection* TQZCollectionItem::NamedCollection() const noexcept {
  return RememberedCast<TQZCollection>(Collection());
}

void TQZCollectionItem::SetName(std::string_view value) {
  if (value == fName) return;
  TQZCollection* c = NamedCollection();
  const TQZCollectionOptions options = c ? c->Options() : TQZCollectionOptions{};
  if (options.Contains(coIdentifiers) && !c->IsValidItemName(this, value))
    CreateSenderErrorFmt(this, SInvalidIdentifier, {value})->Raise();
  if (options.Contains(coNameIndex) && c && !c->InBrackets()) {
    TQZCollectionItem* other = c->FindItemByNameInternal(value);
    if (other && other != this)
      CreateSenderErrorFmt(this, SItemNameExists, {ItemTypeName(), value})->Raise();
  }
  BeforeNameChange(value);
  std::string oldName = std::move(fName);
  fName = std::string(value);
  if (fDisplayName == fName) fDisplayName.clear();
  if (c && c->NameIndex()) c->NameIndex()->RenameEntry(this, oldName, fName);
  if (c) c->fNames.Renamed(this, oldName, fName);
  AfterNameChange(oldName);
  Changed(false);
}

void TQZCollectionItem::SetDisplayName(std::string_view value) {
  std::string v(value);
  if (v == fName) v.clear();
  if (v == fDisplayName) return;
  fDisplayName = std::move(v);
  Changed(false);
}

bool TQZCollectionItem::StoreDisplayName() const {
  return !(GetDisplayName() == fName && IsNameStored());
}

void TQZCollectionItem::Assign(TQZObject* source) {
  if (auto* s = dynamic_cast<TQZCollectionItem*>(source)) {
    SetName(s->Name());
    SetDisplayName(s->GetDisplayName());
    return;
  }
  TQZImplements::Assign(source);
}

void TQZCollectionItem::AssignFrom(IUnknown* source) {
  if (auto item = Ref<IUnknown>(source).As<IQZCollectionItem>()) {
    SetName(item->get_Name());
    SetDisplayName(item->get_DisplayName());
    return;
  }
  TQZImplements::AssignFrom(source);
}

void TQZCollectionItem::LoadNameFirst(IQZConfigReaderElement* element) {
  if (element && IsNameStored()) SetName(element->ReadString("Name"));
}

void TQZCollectionItem::LoadFromStream(TQZByteReader& reader) {
  std::string name = reader.ReadString();
  std::string displayName = reader.ReadString();
  const int32_t id = reader.ReadInt32();
  SetName(name);
  SetDisplayName(displayName);
  SetID(id);
}

void TQZCollectionItem::SaveToStream(TQZByteWriter& writer) {
  writer.WriteString(fName);
  writer.WriteString(GetDisplayName());
  writer.WriteInt32(ID());
}

Ref<IQZReference> TQZCollectionItem::GetReference() { return GetItemReferenceAsReference(this); }

HRESULT TQZCollectionItem::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  return QueryItemReference(this, TQZImplements::DoQueryInterface(iid, obj), iid, obj);
}

Ref<IQZItems> TQZCollectionItem::GetItemParent() {
  TQZCollection* c = NamedCollection();
  return c ? Ref<IQZItems>(static_cast<IQZCollection*>(c)) : nullptr;
}

Ref<IQZNamedItems> TQZCollectionItem::GetNamedParent() {
  TQZCollection* c = NamedCollection();
  return c ? Ref<IQZNamedItems>(static_cast<IQZCollection*>(c)) : nullptr;
}

Ref<IQZCollection> TQZCollectionItem::get_Collection() {
  TQZCollection* c = NamedCollection();
  return c ? Ref<IQZCollection>(static_cast<IQZCollection*>(c)) : nullptr;
}

Ref<IQZCustomCollection> TQZCollectionItem::GetCustomCollection() {
  TQZCollection* c = NamedCollection();
  return c ? Ref<IQZCustomCollection>(static_cast<IQZCustomCollectionDef*>(c)) : nullptr;
}

Ref<IQZCustomCollectionDef> TQZCollectionItem::GetCustomCollectionDef() {
  TQZCollection* c = NamedCollection();
  return c ? Ref<IQZCustomCollectionDef>(static_cast<IQZCustomCollectionDef*>(c)) : nullptr;
}

void TQZCollectionItem::DoDispose() {
  TQZImplements::DoDispose();  // leaves the collection (and its name index) first
  fName.clear();
}

// ---------------------------------------------------------------------------------------
// Collection.

void TQZCollection::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  const TQZCollectionOptions options = Options();
  if (options.Contains(coNameIndex)) fNameIndex = CreateNameIndex(options);
}

Ref<IQZNamedObjectList> NewCollectionNameIndex(TQZCollectionOptions options) {
  Ref<TQZInterfacedNamedObjectList> index = Make<TQZInterfacedNamedObjectList>(false);
  index->set_CaseSensitive(options.Contains(coCaseSensitive));
  index->set_UseLocale(!options.Contains(coIdentifiers));
  return Ref<IQZNamedObjectList>(static_cast<IQZNamedObjectList*>(index.get()));
}

Ref<IQZNamedObjectList> TQZCollection::CreateNameIndex(TQZCollectionOptions options) {
  return NewCollectionNameIndex(options);
}

TQZItemClass TQZCollection::ItemBaseClass() const { return ItemClassOf<TQZCollectionItem>(); }

bool TQZCollection::IsValidName(std::string_view name) noexcept { return IsValidIdent(name); }

bool TQZCollection::NamesEqual(std::string_view a, std::string_view b) const {
  return CollectionNamesEqual(a, b, Options());
}

bool CollectionNamesEqual(std::string_view a, std::string_view b, TQZCollectionOptions options) {
  if (options.Contains(coCaseSensitive)) return a == b;
  if (options.Contains(coIdentifiers)) return SameText(a, b);
  return DefaultCompareText(a, b) == 0;
}

namespace {
// The name list's rule for a collection's options: CollectionNamesEqual as keys.
TQZCollectionOptions NameRule(TQZCollectionOptions options) noexcept {
  constexpr TQZCollectionOptions kCase{coCaseSensitive}, kIdentifiers{coIdentifiers};
  return options.Contains(coCaseSensitive) ? kCase : options & kIdentifiers;
}
}  // namespace

TQZNamedObjectList* TQZCollectionNameList::Get(const TQZBaseCollection* collection,
                                               TQZCollectionOptions options, TNameOf nameOf) {
  const TQZCollectionOptions rule = NameRule(options);
  // Look-ups build the list: readers at the same time build it once.
  std::lock_guard lock(fLock);
  if (fList && fRule == rule) return fList.get();
  fList = nullptr;
  Ref<TQZInterfacedNamedObjectList> list = Make<TQZInterfacedNamedObjectList>(false);
  list->set_CaseSensitive(rule.Contains(coCaseSensitive));
  list->set_UseLocale(rule.IsEmpty());
  list->set_AllowDuplicates(true);
  for (TQZBaseCollectionItem* item : collection->Items())
    if (item != Arriving) list->AddEntry(nameOf(item), item);
  fList = std::move(list);
  fRule = rule;
  return fList.get();
}

void TQZCollectionNameList::Added(std::string_view name, TQZBaseCollectionItem* item) {
  if (fList) fList->AddEntry(name, item);
}

void TQZCollectionNameList::Removed(std::string_view name, TQZBaseCollectionItem* item) {
  if (fList) fList->TryRemove(name, item);
}

void TQZCollectionNameList::Renamed(TQZBaseCollectionItem* item, std::string_view oldName,
                                    std::string_view newName) {
  if (fList && !fList->RenameEntry(item, oldName, newName)) fList->AddEntry(newName, item);
}

TQZBaseCollectionItem* TQZCollectionNameKeys::Find(std::string_view name) const {
  if (fIndex) {
    auto* item = dynamic_cast<TQZBaseCollectionItem*>(fIndex->FindObject(name));
    return item && item->Collection() == fCollection ? item : nullptr;
  }
  // The first in list order of the items with the name.
  TQZNamedObjectList* names = fNames.Get(fCollection, fOptions, fNameOf);
  const std::string key = names->NameKey(name);
  const size_t count = names->CountOfKey(key);
  if (count == 0) return nullptr;
  if (count > 1) {
    // Many items hold the name: as many items from the start of the list are looked at first,
    // so a look-up costs the lesser of the first one's position and the number of holders.
    const auto& items = fCollection->Items();
    const size_t look = std::min(items.size(), count);
    for (size_t i = 0; i < look; ++i)
      if (names->HoldsKey(key, items[i])) return items[i];
  }
  TQZBaseCollectionItem* first = nullptr;
  int32_t firstIndex = 0;
  for (TQZObject* o : names->ObjectsOfKey(key)) {
    auto* item = static_cast<TQZBaseCollectionItem*>(o);
    if (item->Collection() != fCollection) continue;
    const int32_t index = item->GetIndex();
    if (!first || index < firstIndex) {
      first = item;
      firstIndex = index;
    }
  }
  return first;
}

std::string TQZCollectionNameKeys::MakeUnique(TQZBaseCollectionItem* item,
                                              std::string_view candidate) const {
  if (fIndex) return fIndex->MakeUniqueNameFor(item, candidate);
  TQZNamedObjectList* names = fNames.Get(fCollection, fOptions, fNameOf);
  if (!item) return names->MakeUniqueName(candidate);
  return names->MakeUniqueNameExcept(item, fNameOf(item), candidate);
}

void TQZCollectionNameKeys::Transfer(TQZBaseCollectionItem* oldItem, std::string_view oldName,
                                     TQZBaseCollectionItem* newItem,
                                     std::string_view newItemName) const {
  fNames.Removed(newItemName, newItem);
  fNames.Removed(oldName, oldItem);
  fNames.Added(oldName, newItem);
  if (!fIndex) return;
  // The new item's own entry goes: it would outlive the item under its former name.
  fIndex->TryRemove(newItemName, newItem);
  const int32_t i = fIndex->IndexOfObject(oldName, oldItem);
  if (i >= 0) fIndex->set_Objects(i, newItem);
}

void TQZCollectionNameKeys::RemoveOwnEntries() const {
  fNames.Reset();
  if (!fIndex || fIndex->get_Count() == 0) return;
  const TQZBaseCollection* collection = fCollection;
  auto own = [collection](TQZObject* object) {
    auto* item = RememberedCast<TQZBaseCollectionItem>(object);
    return item && item->Collection() == collection;
  };
  if (auto* list = dynamic_cast<TQZNamedObjectList*>(fIndex)) {
    list->RemoveObjectsIf(own);
    return;
  }
  for (int32_t i = fIndex->get_Count() - 1; i >= 0; --i)
    if (own(fIndex->get_Objects(i))) fIndex->Delete(i);
}

TQZCollectionNameKeys TQZCollection::NameKeys() const {
  return TQZCollectionNameKeys(
      this, NameIndex(), Options(),
      [](const TQZBaseCollectionItem* i) -> const std::string& {
        return static_cast<const TQZCollectionItem*>(i)->Name();
      },
      fNames);
}

TQZCollectionItem* TQZCollection::FindItemByNameInternal(std::string_view name) const {
  return RememberedCast<TQZCollectionItem>(NameKeys().Find(name));
}

TQZCollectionItem* TQZCollection::GetItemByName(std::string_view name) const {
  TQZCollectionItem* r = FindItemByNameInternal(name);
  if (!r) CreateSenderErrorFmt(this, SNamedItemNotFound, {ItemTypeNameText(), name})->Raise();
  return r;
}

std::string TQZCollection::MakeUniqueItemName(TQZCollectionItem* item, std::string_view candidate) {
  return NameKeys().MakeUnique(item, candidate);
}

std::string GeneratePairedName(std::string_view nameStem, std::string_view displayStem,
                               int32_t number, const std::function<bool(std::string_view)>& exists,
                               std::string& displayName) {
  const std::string numberText = number < 0 ? std::string() : std::to_string(number);
  std::string name = std::string(nameStem) + numberText;
  if (!exists(name)) {
    displayName = std::string(displayStem) + numberText;
    return name;
  }
  std::string stem(nameStem), separator, display(displayStem), displaySeparator;
  int32_t n = 0;
  if (SplitTrailingNumber(stem, separator, n, "_")) {
    displaySeparator = separator;
    const std::string bare = std::to_string(WrapAddInt32(n, -1));
    const std::string tail = separator + bare;
    if (display.size() >= tail.size() &&
        display.compare(display.size() - tail.size(), tail.size(), tail) == 0) {
      display.resize(display.size() - tail.size());
    } else if (!separator.empty() && display.size() >= bare.size() &&
               display.compare(display.size() - bare.size(), bare.size(), bare) == 0) {
      display.resize(display.size() - bare.size());
      displaySeparator.clear();
    }
  } else {
    separator = "_";
    n = WrapAddInt32(number, 1);
  }
  for (;; n = WrapAddInt32(n, 1)) {
    name = stem + separator + std::to_string(n);
    if (!exists(name)) break;
  }
  displayName = display + displaySeparator + std::to_string(n);
  return name;
}

std::string TQZCollection::GenerateItemName(TQZCollectionItem* item, std::string& displayName) {
  const std::string displayStem = DisplayBaseName();
  if (displayStem.empty())
    return MakeUniqueItemName(item, AppendNumber(ItemBaseName(), item->ID()));
  return GeneratePairedName(
      ItemBaseName(), displayStem, item->ID(), [this](std::string_view n) { return Exists(n); },
      displayName);
}

void TQZCollection::ItemNotify(TQZBaseCollectionItem* base, TCollectionNotification action) {
  TQZImplements::ItemNotify(base, action);
  auto* item = RememberedCast<TQZCollectionItem>(base);
  if (!item) return;
  const TQZCollectionOptions options = Options();
  if (action == cnAdded) {
    TQZArrivingItemScope arriving(fNames, item);
    if (options.Contains(coAutoName) && item->fName.empty() && fNameChangeCount > 0) {
      fNameFix = true;
    } else if (options.Contains(coAutoName) && item->fName.empty()) {
      std::string display = item->fDisplayName;
      item->fName = GenerateItemName(item, display);
      if (!DisplayBaseName().empty()) item->fDisplayName = display;
    } else if (options.Contains(coIdentifiers) && !IsValidItemName(item, item->fName)) {
      CreateSenderErrorFmt(this, SInvalidIdentifier, {item->fName})->Raise();
    }
    if (NameIndex()) NameIndex()->AddEntry(item->fName, item);
    fNames.Added(item->fName, item);
  } else if (action == cnExtracting) {
    if (NameIndex()) NameIndex()->TryRemove(item->fName, item);
    fNames.Removed(item->fName, item);
  }
}

void TQZCollection::BeginUpdate() {
  TQZCustomCollection::BeginUpdate();
  if (NameIndex()) NameIndex()->BeginUpdate();
}

void TQZCollection::EndUpdate() {
  try {
    TQZCustomCollection::EndUpdate();
  } catch (...) {
    EndNameIndexUpdate(NameIndex(), this);
    throw;
  }
  EndNameIndexUpdate(NameIndex(), this);
}

void TQZCollection::BeginChange() {
  TQZImplements::BeginChange();
  if (NameIndex()) NameIndex()->BeginUpdate();
}

void TQZCollection::EndChange(bool notify) {
  try {
    TQZImplements::EndChange(notify);
  } catch (...) {
    EndNameIndexUpdate(NameIndex(), this);
    throw;
  }
  EndNameIndexUpdate(NameIndex(), this);
}

void TQZCollection::BeginNameChange() {
  if (fNameChangeCount++ == 0) fNameFix = false;
}

void TQZCollection::EndNameChange(bool notify) {
  if (fNameChangeCount == 0) return;
  if (--fNameChangeCount == 0 && fNameFix && notify) {
    fNameFix = false;
    FixDuplicateNames();
  }
}

void TQZCollection::EnsureItemName(TQZCollectionItem* item) {
  if (!item || !item->fName.empty() || !Options().Contains(coAutoName)) return;
  std::string display = item->fDisplayName;
  item->SetName(GenerateItemName(item, display));
}

Ref<IQZNamedObjectList> TQZCollection::NewNameList(IQZNamedObjectList* index) const {
  Ref<TQZInterfacedNamedObjectList> list = Make<TQZInterfacedNamedObjectList>(false);
  const TQZCollectionOptions options = Options();
  list->set_CaseSensitive(index ? index->get_CaseSensitive() : options.Contains(coCaseSensitive));
  list->set_UseLocale(index ? index->get_UseLocale() : !options.Contains(coIdentifiers));
  list->set_AllowDuplicates(true);
  return Ref<IQZNamedObjectList>(static_cast<IQZNamedObjectList*>(list.get()));
}

void TQZCollection::FixDuplicateNames() {
  BeginChange();
  try {
    Ref<IQZNamedObjectList> index(NameIndex());
    if (!index) {
      index = NewNameList(nullptr);
      for (TQZBaseCollectionItem* i : Items())
        index->AddEntry(static_cast<TQZCollectionItem*>(i)->fName, i);
    }
    // The duplicates in index order, taken before any of them is renamed.
    std::vector<TQZCollectionItem*> duplicates;
    std::string last;
    bool haveLast = false;
    for (int32_t i = 0; i < index->get_Count(); ++i) {
      auto* item = dynamic_cast<TQZCollectionItem*>(index->get_Objects(i));
      if (!item || item->Collection() != this) continue;  // a shared index's other entries
      if (haveLast && index->CompareNames(last, item->fName) == 0) {
        duplicates.push_back(item);
      } else {
        last = item->fName;
        haveLast = true;
      }
    }
    for (TQZCollectionItem* item : duplicates) item->SetName(MakeUniqueItemName(item, item->fName));
  } catch (...) {
    EndChange(true);
    throw;
  }
  EndChange(true);
}

void TQZCollection::CheckItemNames(IQZNamedObjectList* index, const TNameOf& nameOf,
                                   const TItemFilter& filter) const {
  Ref<IQZNamedObjectList> list = NewNameList(index);
  for (TQZBaseCollectionItem* i : Items()) {
    auto* item = static_cast<TQZCollectionItem*>(i);
    if (!filter || filter(item)) list->Add(nameOf(item), item);
  }
  for (int32_t i = 1; i < list->get_Count(); ++i) {
    if (list->CompareItems(i - 1, i) != 0) continue;
    auto* a = static_cast<TQZCollectionItem*>(list->get_Objects(i - 1));
    auto* b = static_cast<TQZCollectionItem*>(list->get_Objects(i));
    CreateSenderErrorFmt(this, SSameNames,
                         {a->GetDisplayName(), b->GetDisplayName(), list->get_Names(i)})
        ->Raise();
  }
}

void TQZCollection::Clear() {
  NameKeys().RemoveOwnEntries();
  TQZCustomCollection::Clear();
}

void TQZCollection::DoDispose() {
  NameKeys().RemoveOwnEntries();
  TQZImplements::DoDispose();
  fNameIndex = nullptr;
}

TQZCustomCollectionItem* TQZCollection::LoadItemByKey(IQZConfigReaderElement* element,
                                                      bool matchOnly, int32_t position,
                                                      bool& created) {
  created = false;
  bool nameStored = true;
  if (ItemClass().Info)
    nameStored = TQZCustomCollectionItem::ClassPublishesAttribute(ItemClass().Info(), "Name");
  if (!nameStored) return TQZImplements::LoadItemByKey(element, matchOnly, position, created);
  const std::string name = element->ReadString("Name");
  TQZCollectionItem* item = nullptr;
  if (matchOnly) {
    item = GetItemByName(name);
  } else {
    item = FindItemByNameInternal(name);
    if (!item) {
      item = static_cast<TQZCollectionItem*>(CreateItem());
      item->SetName(name);
      created = true;
    }
  }
  item->LoadConfig(element);
  return item;
}

void TQZCollection::TransferItemKey(TQZCustomCollectionItem* oldItem,
                                    TQZCustomCollectionItem* newItem) {
  auto* o = dynamic_cast<TQZCollectionItem*>(oldItem);
  auto* n = dynamic_cast<TQZCollectionItem*>(newItem);
  if (!o || !n) return;
  NameKeys().Transfer(o, o->fName, n, n->fName);
  n->fName = o->fName;
}

void TQZCollection::SaveToStream(TQZByteWriter& writer) {
  writer.WriteInt32(GetCount());
  for (TQZBaseCollectionItem* i : Items()) static_cast<TQZCollectionItem*>(i)->SaveToStream(writer);
}

void TQZCollection::LoadFromStream(TQZByteReader& reader) {
  BeginUpdate();
  try {
    Clear();
    const int32_t count = reader.ReadInt32();
    // Each item takes at least three 32-bit words: refuse counts the data cannot hold before
    // creating anything for them.
    if (count < 0 || static_cast<uint64_t>(count) * 12u > reader.Remaining())
      CreateError(SStreamReadError)->Raise();
    for (int32_t k = 0; k < count; ++k)
      static_cast<TQZCollectionItem*>(CreateItem())->LoadFromStream(reader);
    RecomputeNextID();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Interfaces.

TQZCollectionItem* TQZCollection::ItemOf(IUnknown* intf) const {
  if (!intf) return nullptr;
  void* p = nullptr;
  if (intf->QueryInterface(IQZCollectionItem::IID, &p) != S_OK || !p) return nullptr;
  auto* i = static_cast<IQZCollectionItem*>(p);
  auto* item = RememberedCast<TQZCollectionItem>(i);
  i->Release();
  return item && item->Collection() == this ? item : nullptr;
}

Ref<IUnknown> TQZCollection::getItem(int32_t index) {
  return Ref<IUnknown>(static_cast<IQZCollectionItem*>(NamedItemAtIndex(index)));
}

int32_t TQZCollection::IndexOf(IUnknown* item) {
  TQZCollectionItem* i = ItemOf(item);
  return i ? i->GetIndex() : -1;
}

int32_t TQZCollection::GetListItemIndex(IUnknown* item) {
  const int32_t i = IndexOf(item);
  if (i < 0) CreateSenderError(this, SItemNotInList)->Raise();
  return i;
}

Ref<IQZItem> TQZCollection::ItemAt(int32_t index) {
  return Ref<IQZItem>(static_cast<IQZCollectionItem*>(NamedItemAtIndex(index)));
}

Ref<IQZNamedItem> TQZCollection::NamedItemAt(int32_t index) {
  return Ref<IQZNamedItem>(static_cast<IQZCollectionItem*>(NamedItemAtIndex(index)));
}

Ref<IQZNamedItem> TQZCollection::FindNamedItem(std::string_view name) {
  TQZCollectionItem* i = FindItemByNameInternal(name);
  return i ? Ref<IQZNamedItem>(static_cast<IQZCollectionItem*>(i)) : nullptr;
}

Ref<IQZNamedItem> TQZCollection::NamedItemByName(std::string_view name) {
  return Ref<IQZNamedItem>(static_cast<IQZCollectionItem*>(GetItemByName(name)));
}

int32_t TQZCollection::IndexByName(std::string_view name) {
  TQZCollectionItem* i = FindItemByNameInternal(name);
  return i ? i->GetIndex() : -1;
}

int32_t TQZCollection::GetItemIndexByName(std::string_view name) {
  const int32_t i = IndexByName(name);
  if (i < 0) CreateSenderErrorFmt(this, SNamedItemNotFound, {ItemTypeNameText(), name})->Raise();
  return i;
}

Ref<IQZCollectionItem> TQZCollection::CollectionItemAt(int32_t index) {
  return Ref<IQZCollectionItem>(NamedItemAtIndex(index));
}

Ref<IQZCollectionItem> TQZCollection::FindCollectionItem(std::string_view name) {
  TQZCollectionItem* i = FindItemByNameInternal(name);
  return i ? Ref<IQZCollectionItem>(i) : nullptr;
}

Ref<IQZCollectionItem> TQZCollection::CollectionItemByName(std::string_view name) {
  return Ref<IQZCollectionItem>(GetItemByName(name));
}

Ref<IQZCustomCollectionItem> TQZCollection::CustomItemAt(int32_t index) {
  return QueryItemInterface<IQZCustomCollectionItem>(NamedItemAtIndex(index));
}

Ref<IQZCustomCollectionItemDef> TQZCollection::get_Add() {
  return QueryItemInterface<IQZCustomCollectionItemDef>(CreateItem());
}

Ref<IQZCustomCollectionItemDef> TQZCollection::CustomItemDefAt(int32_t index) {
  return QueryItemInterface<IQZCustomCollectionItemDef>(NamedItemAtIndex(index));
}

// ---------------------------------------------------------------------------------------
// Scheme classes.

QZ_PUBLISHED_PROPERTIES_WITH(
    TQZCollectionItem,
    (PublishedClassOptions().BeforeLoad<&TQZCollectionItem::LoadNameFirst>().KeysSetBeforeLoad()),
    Prop<&TQZCollectionItem::Name, &TQZCollectionItem::SetName>("Name")
        .Caption("Name")
        .Priority(kItemNamePriority)
        .Key())

namespace {
void DefineCollection(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZCollectionItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZCollection::PublishedClass() {
  static const TQZPublishedClass cls(&TQZCollection::StaticClass, {}, &DefineCollection);
  return cls;
}

}  // namespace qz
