/*
 * Implements collections whose items are keyed by GUID, and a second layer whose items also have a
 * name from which the GUID can be made. An item holds its own key, while the collection holds an
 * index from GUID to item and, by option, one from name to item. ItemNotify enters and removes
 * items as they join and leave, and later key changes go through StoreGuid and SetNameEx so that
 * field and index move together. Inside an update or change bracket two items may share a GUID;
 * the outermost end then runs CheckGuids. Loading finds or creates an item by its GUID before it
 * reads the rest.
 */
#include "config/guided_collection.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/published_class_options.h"
#include "core/base/remembered_cast.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/registry/intf_metadata_reader.h"
#include "core/text/strutils.h"
#include "core/values/name_guid.h"

namespace qz {

namespace {
std::string BracedGuid(const TGUID& g) { return GuidToString(g); }

// Builds the number from single bytes, so the result does not depend on the byte order of the
// machine. The bytes 01 02 followed by six zeros give 0x0201, which is 513.
uint64_t LittleEndian64(const uint8_t* p) noexcept {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

TGUID NewRandomGuid() {
  // One engine for each thread, seeded on the thread's first call, so no lock is needed and later
  // calls do not go back to random_device.
  static thread_local std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  uint8_t bytes[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = engine();
    std::memcpy(bytes + i, &v, 8);
  }
  TGUID g;
  std::memcpy(&g, bytes, 16);
  // Marks the value as a version 4 (random) GUID: the top four bits of D3 become 4, so 0xABCD
  // turns into 0x4BCD. The top two bits of D4[0] become binary 10, so 0xFF turns into 0xBF.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

namespace {
// The text a name's GUID is made from under the collection options.
std::string NameGuidKey(std::string_view name, TQZCollectionOptions options) {
  // The options are tried in this order, so coCaseSensitive wins over coIdentifiers. With it "ab"
  // and "AB" are different keys.
  if (options.Contains(coCaseSensitive)) return std::string(name);
  if (options.Contains(coIdentifiers)) {
    std::string key(name);
    // Only the ASCII letters a to z are folded, for example 'b' (98) to 'B' (66); other bytes stay
    // as they are.
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return key;
  }
  return UpperCaseText(name);
}
}  // namespace

// Names that fold to the same key text give the same GUID, so a GUID made from a name can be made
// again from that name. Changing the folding would change the GUIDs of existing names.
TGUID NameGuid(std::string_view name, TQZCollectionOptions options) {
  return CreateNameBasedGuid(NameGuidKey(name, options));
}

TGUID NameGuid(std::string_view name, TQZCollectionOptions options, const TGUID& nameSpace) {
  return CreateNameBasedGuid(NameGuidKey(name, options), nameSpace);
}

// ---------------------------------------------------------------------------------------
// Guided item.

TQZGuidedCollection* TQZGuidedCollectionItem::GuidedCollection() const noexcept {
  // Null when the item is in no collection, so callers test the result.
  return RememberedCast<TQZGuidedCollection>(Collection());
}

// Moves the index entry along with the field but sends no change notice; SetGuid does that.
// Outside a bracket a GUID already in use raises an error.
void TQZGuidedCollectionItem::StoreGuid(const TGUID& value) {
  TQZGuidedCollection* c = GuidedCollection();
  // The answer of the removal also tells whether the item was listed. An item that is still being
  // built, or has not yet been entered, just takes the value.
  if (c && c->RemoveGuidEntry(fGuid, this)) {
    const TGUID old = fGuid;
    fGuid = value;
    try {
      // AddGuidEntry reads fGuid, so the new value has to be in place before this call.
      c->AddGuidEntry(this);
    } catch (...) {
      RestoreGuid(old);  // the item keeps its old key
      throw;
    }
    return;
  }
  fGuid = value;
}

// Works after a refused add too: the removal looks for this very item, so another item that holds
// the refused GUID keeps its entry.
void TQZGuidedCollectionItem::RestoreGuid(const TGUID& value) {
  TQZGuidedCollection* c = GuidedCollection();
  // No duplicate check: the old key was the item's own, even when a failed bracket check left
  // another item sharing it.
  if (c) c->RemoveGuidEntry(fGuid, this);
  fGuid = value;
  if (c) c->InsertGuidEntry(fGuid, this);
}

void TQZGuidedCollectionItem::SetGuid(const TGUID& value) {
  if (value == fGuid) return;
  StoreGuid(value);
  Changed(false);
}

// Finding this item itself is not a clash, since loading its own GUID again changes nothing.
bool TQZGuidedCollectionItem::GuidExists(IQZConfigReaderElement* element) const {
  TQZGuidedCollection* c = GuidedCollection();
  if (!c) return false;
  TQZGuidedCollectionItem* other = c->FindItemByGuidInternal(element->ReadGuid("Guid"));
  return other && other != this;
}

// Loads an item whose stored GUID may already belong to another, as with a copy put into the same
// collection. The bracket lets both share the GUID between LoadConfig and NewGuid, and it is
// closed on the error path as well.
void TQZGuidedCollectionItem::LoadConfigEx(IQZConfigReaderElement* element) {
  TQZGuidedCollection* c = GuidedCollection();
  if (c) c->BeginChange();
  try {
    // Has to be asked before LoadConfig, which may give this item the same GUID; a lookup after
    // that could find either of the two.
    const bool taken = GuidExists(element);
    LoadConfig(element);
    if (taken) NewGuid();
  } catch (...) {
    if (c) c->EndChange(true);
    throw;
  }
  if (c) c->EndChange(true);
}

// Takes over the key as well as the display name. Between two items of one collection that raises
// the duplicate error outside a bracket, because the source keeps its GUID.
void TQZGuidedCollectionItem::Assign(TQZObject* source) {
  if (auto* s = dynamic_cast<TQZGuidedCollectionItem*>(source)) {
    SetGuid(s->Guid());
    SetDisplayName(s->GetDisplayName());
    return;
  }
  TQZImplements::Assign(source);
}

void TQZGuidedCollectionItem::AssignFrom(IUnknown* source) {
  if (auto item = Ref<IUnknown>(source).As<IQZGuidedCollectionItem>()) {
    SetGuid(item->get_Guid());
    SetDisplayName(item->get_DisplayName());
    return;
  }
  CreateAssignIntfError(this, source)->Raise();
}

// Runs as the before-load hook, so the key is in place before the other properties are read. A
// null element leaves the key alone.
void TQZGuidedCollectionItem::LoadKeyFirst(IQZConfigReaderElement* element) {
  if (element) LoadKey(element, element->ReadGuid("Guid"));
}

Ref<IQZReference> TQZGuidedCollectionItem::GetReference() {
  return GetItemReferenceAsReference(this);
}

HRESULT TQZGuidedCollectionItem::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  return QueryItemReference(this, TQZImplements::DoQueryInterface(iid, obj), iid, obj);
}

Ref<IQZItems> TQZGuidedCollectionItem::GetItemParent() {
  TQZBaseCollection* c = Collection();
  IUnknown* u = c ? c->GetUnknownEntry() : nullptr;
  return u ? Ref<IUnknown>(u).As<IQZItems>() : nullptr;
}

// The cast names the base through which the collection is converted to the wider interface.
Ref<IQZCustomCollection> TQZGuidedCollectionItem::GetCustomCollection() {
  TQZGuidedCollection* c = GuidedCollection();
  return c ? Ref<IQZCustomCollection>(static_cast<IQZGuidedCollection*>(c)) : nullptr;
}

Ref<IQZGuidedCollection> TQZGuidedCollectionItem::GetGuidedCollection() {
  TQZGuidedCollection* c = GuidedCollection();
  return c ? Ref<IQZGuidedCollection>(static_cast<IQZGuidedCollection*>(c)) : nullptr;
}

Ref<IQZCustomCollectionDef> TQZGuidedCollectionItem::GetCustomCollectionDef() {
  TQZGuidedCollection* c = GuidedCollection();
  return c ? Ref<IQZCustomCollectionDef>(static_cast<IQZCustomCollectionDef*>(c)) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Guided collection.

class TQZGuidedCollection::TGuidIndex {
 public:
  // Answers false when the item already stands under the GUID.
  bool Insert(const TGUID& guid, TQZGuidedCollectionItem* item) {
    // The first item under a GUID takes the slot; try_emplace leaves an existing slot untouched,
    // and the code below then places the item in it.
    auto [it, fresh] = fSlots.try_emplace(guid, TSlot{item, {}});
    if (fresh) return true;
    TSlot& slot = it->second;
    if (slot.Lowest == item) return false;
    // A new lowest item pushes the former one to the front of Others, which keeps that list
    // sorted. With Lowest at 0x20 and Others {0x30}, adding 0x10 gives Lowest 0x10 and Others
    // {0x20, 0x30}. AddressLess is std::less, which orders unrelated pointers where a plain < need
    // not.
    if (AddressLess()(item, slot.Lowest)) {
      slot.Others.insert(slot.Others.begin(), std::exchange(slot.Lowest, item));
    } else {
      // One search gives both the insert position and the test for an item that is already listed.
      auto at = std::lower_bound(slot.Others.begin(), slot.Others.end(), item, AddressLess());
      if (at != slot.Others.end() && *at == item) return false;
      slot.Others.insert(at, item);
    }
    // Others has size 1 exactly when the second item arrives, so this is the moment at which the
    // GUID becomes shared.
    if (slot.Others.size() == 1) fShared.insert(guid);
    return true;
  }
  // Answers false when the item is not listed under the GUID, even if others are. StoreGuid
  // depends on that answer.
  bool Erase(const TGUID& guid, TQZGuidedCollectionItem* item) {
    auto it = fSlots.find(guid);
    if (it == fSlots.end()) return false;
    TSlot& slot = it->second;
    if (slot.Lowest == item) {
      // The slot goes with its last item, so Lowest is never null in a slot that exists.
      if (slot.Others.empty()) {
        fSlots.erase(it);
        return true;
      }
      // The next lowest address moves up, which keeps Lowest below all of Others.
      slot.Lowest = slot.Others.front();
      slot.Others.erase(slot.Others.begin());
    } else {
      auto at = std::lower_bound(slot.Others.begin(), slot.Others.end(), item, AddressLess());
      if (at == slot.Others.end() || *at != item) return false;
      slot.Others.erase(at);
    }
    // One item is left, so the GUID is no longer shared.
    if (slot.Others.empty()) fShared.erase(guid);
    return true;
  }
  // The item of the lowest address under the GUID (nil: none).
  TQZGuidedCollectionItem* Lowest(const TGUID& guid) const {
    auto it = fSlots.find(guid);
    return it == fSlots.end() ? nullptr : it->second.Lowest;
  }
  // The smallest GUID that two items share, with its two items of the lowest addresses.
  bool FirstShared(TGUID& guid, TQZGuidedCollectionItem*& first,
                   TQZGuidedCollectionItem*& second) const {
    if (fShared.empty()) return false;
    guid = *fShared.begin();
    // A GUID in fShared has a slot with at least one item in Others, so both at() and front() are
    // valid here.
    const TSlot& slot = fSlots.at(guid);
    first = slot.Lowest;
    second = slot.Others.front();
    return true;
  }
  void Clear() {
    fSlots.clear();
    fShared.clear();
  }

 private:
  using AddressLess = std::less<const TQZGuidedCollectionItem*>;
  struct TSlot {
    TQZGuidedCollectionItem* Lowest;
    std::vector<TQZGuidedCollectionItem*> Others;  // in address order, all above Lowest
  };
  // The first eight bytes, then the last eight, each read as a little-endian number.
  struct KeyLess {
    // Gives shared GUIDs a fixed order, so that the same one is reported each time. With the other
    // bytes equal, a GUID that begins 01 00 sorts before one that begins 00 01, because 1 is less
    // than 256.
    bool operator()(const TGUID& a, const TGUID& b) const noexcept {
      uint8_t ab[16], bb[16];
      std::memcpy(ab, &a, 16);
      std::memcpy(bb, &b, 16);
      const uint64_t a0 = LittleEndian64(ab), b0 = LittleEndian64(bb);
      if (a0 != b0) return a0 < b0;
      return LittleEndian64(ab + 8) < LittleEndian64(bb + 8);
    }
  };
  std::unordered_map<TGUID, TSlot, TQZGuidHash> fSlots;
  // The GUIDs that at least two items have now. It spares CheckGuids a walk through all slots,
  // provided that Insert and Erase keep it in step with fSlots.
  std::set<TGUID, KeyLess> fShared;
};

TQZGuidedCollection::TQZGuidedCollection(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZPersistCollectionImplements(owner, itemClass) {}

// Defined here, where TGuidIndex is a complete type, as deleting it through the unique_ptr
// requires.
TQZGuidedCollection::~TQZGuidedCollection() = default;

TQZItemClass TQZGuidedCollection::ItemBaseClass() const {
  return ItemClassOf<TQZGuidedCollectionItem>();
}

// Does no duplicate check. The index is made with the first entry, so the other methods must allow
// for a null fGuidIndex.
void TQZGuidedCollection::InsertGuidEntry(const TGUID& guid, TQZGuidedCollectionItem* item) {
  if (!fGuidIndex) fGuidIndex = std::make_unique<TGuidIndex>();
  fGuidIndex->Insert(guid, item);
}

// Outside a bracket a GUID in use is refused at once; inside one the clash is let in and left to
// CheckGuids. The item must not be listed under its GUID yet, or it would be taken for its own
// duplicate.
void TQZGuidedCollection::AddGuidEntry(TQZGuidedCollectionItem* item) {
  if (!InBrackets() && fGuidIndex && fGuidIndex->Lowest(item->fGuid))
    CreateSenderErrorFmt(this, SGuidExists, {item->ItemTypeName(), BracedGuid(item->fGuid)})
        ->Raise();
  InsertGuidEntry(item->fGuid, item);
}

bool TQZGuidedCollection::RemoveGuidEntry(const TGUID& guid, TQZGuidedCollectionItem* item) {
  return fGuidIndex && fGuidIndex->Erase(guid, item);
}

// While items share a GUID this gives the one at the lowest address, not the first in the list. An
// entry whose item does not belong to this collection counts as not found.
TQZGuidedCollectionItem* TQZGuidedCollection::FindItemByGuidInternal(const TGUID& guid) const {
  TQZGuidedCollectionItem* item = fGuidIndex ? fGuidIndex->Lowest(guid) : nullptr;
  if (!item || item->Collection() != this) return nullptr;
  return item;
}

TQZGuidedCollectionItem* TQZGuidedCollection::GetItemByGuid(const TGUID& guid) const {
  TQZGuidedCollectionItem* r = FindItemByGuidInternal(guid);
  if (!r)
    CreateSenderErrorFmt(this, SGuidNotFound, {ItemTypeNameText(), BracedGuid(guid)})->Raise();
  return r;
}

int32_t TQZGuidedCollection::IndexOfGuid(const TGUID& guid) const {
  TQZGuidedCollectionItem* r = FindItemByGuidInternal(guid);
  return r ? r->GetIndex() : -1;
}

// The GUID is set before the item joins, so that ItemNotify finds it filled and does not draw a
// random one. The index entry is made there too, not here.
TQZGuidedCollectionItem* TQZGuidedCollection::AddItemWithGuid(const TGUID& guid) {
  TQZBaseCollectionItem* created = ItemClass().Construct();
  auto* item = RememberedCast<TQZGuidedCollectionItem>(created);
  // The item class may be one that is not guided; the object just made is freed before the error
  // is raised.
  if (!item) {
    created->Free();
    CreateSenderError(this, SInvalidItemClass)->Raise();
  }
  Owned<TQZGuidedCollectionItem> owned(item);
  item->fGuid = guid;
  item->AfterCreate();
  // A refused add (for example a GUID already taken) leaves nothing in the list.
  JoinNewItem(owned.detach(), this);
  return item;
}

// Reports one clash at most, the shared GUID that comes first in index order, even if there are
// more.
void TQZGuidedCollection::CheckGuids() const {
  TGUID guid;
  TQZGuidedCollectionItem* lowest = nullptr;
  TQZGuidedCollectionItem* next = nullptr;
  if (!fGuidIndex || !fGuidIndex->FirstShared(guid, lowest, next)) return;
  // The two items of the lowest addresses; the message names them in list order so that it
  // does not depend on where the items happen to live in memory.
  const TQZGuidedCollectionItem* first = lowest;
  const TQZGuidedCollectionItem* second = next;
  // Swapped when needed, so that the item with the smaller list index is named first.
  if (second->GetIndex() < first->GetIndex()) std::swap(first, second);
  CreateSenderErrorFmt(next->Collection(), SSameGuids,
                       {first->GetDisplayName(), second->GetDisplayName(), BracedGuid(guid)})
      ->Raise();
}

void TQZGuidedCollection::ItemNotify(TQZBaseCollectionItem* base, TCollectionNotification action) {
  TQZImplements::ItemNotify(base, action);
  auto* item = RememberedCast<TQZGuidedCollectionItem>(base);
  if (!item) return;
  if (action == cnAdded) {
    // An item that arrives without a GUID gets a random one before it is indexed, so new items do
    // not meet under the empty key.
    if (item->fGuid.IsEmpty()) item->fGuid = NewRandomGuid();
    AddGuidEntry(item);
    // The number is the item's ID plus one, so ID 0 gives 1. The addition wraps at the largest
    // int32 value instead of overflowing.
    if (AutoDisplayNames() && item->GetDisplayName().empty())
      item->SetDisplayName(AppendNumber(item->ItemTypeName(), WrapAddInt32(item->ID(), 1)));
  } else if (action == cnExtracting) {
    // Looks the entry up by the current GUID, which is why fGuid must not be changed without
    // moving the entry.
    RemoveGuidEntry(item->fGuid, item);
  }
}

// The counts are read before the bracket closes, so 1 here means the last one open. If a change
// bracket is open as well, the check is left to EndChange, whose condition mirrors this one;
// whichever closes last does it.
void TQZGuidedCollection::EndUpdate() {
  // The outermost end checks before it notifies; a failed check still closes the bracket, but
  // no OnUpdate reports the clashing items.
  if (UpdateCount() == 1 && ChangeCount() == 0) {
    try {
      CheckGuids();
    } catch (...) {
      // The suppression covers just this closing call and is lifted before the error goes on, so
      // later brackets notify as usual.
      SetSuppressEndNotify(true);
      TQZCustomCollection::EndUpdate();
      SetSuppressEndNotify(false);
      throw;
    }
  }
  TQZCustomCollection::EndUpdate();
}

void TQZGuidedCollection::EndChange(bool notify) {
  // As EndUpdate: the outermost end checks before it notifies; a failed check still closes the
  // bracket and drops the pending notification.
  if (ChangeCount() == 1 && UpdateCount() == 0) {
    try {
      CheckGuids();
    } catch (...) {
      // Closing before the rethrow keeps the count right; a bracket left open would put off the
      // duplicate checks from then on.
      TQZImplements::EndChange(false);
      throw;
    }
  }
  TQZImplements::EndChange(notify);
}

void TQZGuidedCollection::Clear() {
  TQZCustomCollection::Clear();
  // Emptied after the items are gone, so that no entry the removal did not take out stays behind
  // and points to a former item.
  if (fGuidIndex) fGuidIndex->Clear();
}

void TQZGuidedCollection::DoDispose() {
  TQZImplements::DoDispose();
  if (fGuidIndex) fGuidIndex->Clear();
}

// The item joins under its stored GUID first and loads after that. Outside a bracket a GUID
// already in use raises an error before anything is loaded.
TQZCustomCollectionItem* TQZGuidedCollection::LoadItem(IQZConfigReaderElement* element) {
  TQZGuidedCollectionItem* item = AddItemWithGuid(element->ReadGuid("Guid"));
  item->LoadConfig(element);
  return item;
}

// Looks for an item with the element's GUID. If there is none, matchOnly takes the item at the
// given position, and otherwise a new one is added; created is true in that last case alone. The
// element is loaded into the item either way.
TQZCustomCollectionItem* TQZGuidedCollection::LoadItemByKey(IQZConfigReaderElement* element,
                                                            bool matchOnly, int32_t position,
                                                            bool& created) {
  created = false;
  const TGUID guid = element->ReadGuid("Guid");
  TQZGuidedCollectionItem* item = FindItemByGuidInternal(guid);
  if (!item) {
    if (matchOnly) {
      item = GuidedItemAt(position);  // the list's index error outside
    } else {
      item = AddItemWithGuid(guid);
      created = true;
    }
  }
  item->LoadConfig(element);
  return item;
}

// Lets newItem take the place of oldItem under the old GUID, and drops its own. Both entries go
// first, so the old item keeps its field but no index entry, and its later removal does not
// disturb the new one. There is no duplicate check, as the key merely changes hands.
void TQZGuidedCollection::TransferItemKey(TQZCustomCollectionItem* oldItem,
                                          TQZCustomCollectionItem* newItem) {
  auto* o = dynamic_cast<TQZGuidedCollectionItem*>(oldItem);
  auto* n = dynamic_cast<TQZGuidedCollectionItem*>(newItem);
  if (!o || !n) return;
  RemoveGuidEntry(n->fGuid, n);
  RemoveGuidEntry(o->fGuid, o);
  n->fGuid = o->fGuid;
  InsertGuidEntry(n->fGuid, n);
}

Ref<IUnknown> TQZGuidedCollection::getItem(int32_t index) {
  return QueryItemInterface<IQZGuidedCollectionItem>(GuidedItemAt(index));
}

// For a GUID that may be absent; ItemByGuid raises an error in that case.
Ref<IQZGuidedCollectionItem> TQZGuidedCollection::FindItemByGuid(const TGUID& guid) {
  return QueryItemInterface<IQZGuidedCollectionItem>(FindItemByGuidInternal(guid));
}

Ref<IQZGuidedCollectionItem> TQZGuidedCollection::ItemByGuid(const TGUID& guid) {
  return QueryItemInterface<IQZGuidedCollectionItem>(GetItemByGuid(guid));
}

Ref<IQZGuidedCollectionItem> TQZGuidedCollection::GuidedCollectionItemAt(int32_t index) {
  return QueryItemInterface<IQZGuidedCollectionItem>(GuidedItemAt(index));
}

Ref<IQZCustomCollectionItem> TQZGuidedCollection::CustomItemAt(int32_t index) {
  return QueryItemInterface<IQZCustomCollectionItem>(GuidedItemAt(index));
}

// Despite its form as a getter, each call creates a new item.
Ref<IQZCustomCollectionItemDef> TQZGuidedCollection::get_Add() {
  return QueryItemInterface<IQZCustomCollectionItemDef>(CreateItem());
}

Ref<IQZCustomCollectionItemDef> TQZGuidedCollection::CustomItemDefAt(int32_t index) {
  return QueryItemInterface<IQZCustomCollectionItemDef>(GuidedItemAt(index));
}

Ref<IQZItem> TQZGuidedCollection::ItemAt(int32_t index) {
  return QueryItemInterface<IQZItem>(GuidedItemAt(index));
}

// ---------------------------------------------------------------------------------------
// Named-guided item.

TQZNamedGuidedCollection* TQZNamedGuidedCollectionItem::NamedGuidedCollection() const noexcept {
  return RememberedCast<TQZNamedGuidedCollection>(Collection());
}

// Uses the collection's options, so the same name can give another GUID in a collection with other
// options. An item outside a named collection uses the default ones.
TGUID TQZNamedGuidedCollectionItem::GuidFromKey(std::string_view key) const {
  TQZNamedGuidedCollection* c = NamedGuidedCollection();
  return NameGuid(key, c ? c->Options() : TQZCollectionOptions{});
}

// Checks come first, then the GUID, the name, the name lookups and the notices. A refusal before
// the name is replaced therefore leaves the old name in place. With updateGuid false the caller
// looks after the GUID itself.
void TQZNamedGuidedCollectionItem::SetNameEx(std::string_view value, bool updateGuid) {
  if (value == fName) return;
  TQZNamedGuidedCollection* c = NamedGuidedCollection();
  const TQZCollectionOptions options = c ? c->Options() : TQZCollectionOptions{};
  // Options can only be set when there is a collection, so c needs no test of its own here. An
  // empty name passes without the check.
  if (options.Contains(coIdentifiers) && !value.empty() && !c->IsValidItemName(this, value))
    CreateSenderErrorFmt(this, SInvalidIdentifier, {value})->Raise();
  // Inside a bracket the name check is skipped. Finding the item itself is allowed, so "n1" can
  // become "N1" where case does not count.
  if (options.Contains(coNameIndex) && c && !c->InBrackets()) {
    TQZNamedGuidedCollectionItem* other = c->FindItemByNameInternal(value);
    if (other && other != this)
      CreateSenderErrorFmt(this, SItemNameExists, {ItemTypeName(), value})->Raise();
  }
  BeforeNameChange(value);
  // The new key first: when its GUID is refused, the item keeps its name as well.
  if (updateGuid) StoreGuid(value.empty() ? NewRandomGuid() : GuidFromKey(value));
  std::string oldName = std::move(fName);
  fName = std::string(value);
  // A display name equal to the name is held as empty, as in SetDisplayName.
  if (fDisplayName == fName) fDisplayName.clear();
  // Both lookups are given the old name, since fName already holds the new one.
  if (c && c->fNameIndex) c->fNameIndex->RenameEntry(this, oldName, fName);
  if (c) c->fNames.Renamed(this, oldName, fName);
  AfterNameChange(oldName);
  Changed(false);
}

// Sets a GUID that need not match the name, so the name goes in with updateGuid false. Answers
// false when both values are already in place.
bool TQZNamedGuidedCollectionItem::SetGuidAndName(const TGUID& guid, std::string_view name) {
  if (guid == Guid() && name == fName) return false;
  const TGUID oldGuid = Guid();
  const std::string oldName = fName;
  StoreGuid(guid);
  try {
    SetNameEx(name, false);
  } catch (...) {
    // A refused name (the checks or BeforeNameChange) takes the new GUID back with it; once
    // the name is in place the change stands.
    if (fName == oldName && Guid() == guid) RestoreGuid(oldGuid);
    throw;
  }
  return true;
}

// An unnamed item gets a random GUID. A named one first makes sure that its name is unique: if
// that gives another name the item is renamed, and if not the GUID is made from the name it has.
void TQZNamedGuidedCollectionItem::NewGuid() {
  if (fName.empty()) {
    SetGuid(NewRandomGuid());
    return;
  }
  TQZNamedGuidedCollection* c = NamedGuidedCollection();
  const std::string unique = c ? c->MakeUniqueItemName(this, fName) : fName;
  if (unique != fName)
    SetName(unique);
  else
    SetGuid(GuidFromKey(fName));
}

// With the name "n1", the display name "n1" is held as empty, and setting it again sends no
// notice.
void TQZNamedGuidedCollectionItem::SetDisplayName(std::string_view value) {
  std::string v(value);
  if (v == fName) v.clear();
  if (v == fDisplayName) return;
  fDisplayName = std::move(v);
  Changed(false);
}

// The display name can be left out only if it equals the name and the name itself is stored,
// because a load can then recover it.
bool TQZNamedGuidedCollectionItem::StoreDisplayName() const {
  return !(GetDisplayName() == fName && IsNameStored());
}

// The GUID is copied along with the name, not made from it, so a source whose GUID does not match
// its name is copied faithfully.
void TQZNamedGuidedCollectionItem::Assign(TQZObject* source) {
  if (auto* s = dynamic_cast<TQZNamedGuidedCollectionItem*>(source)) {
    SetGuidAndName(s->Guid(), s->Name());
    SetDisplayName(s->GetDisplayName());
    return;
  }
  TQZImplements::Assign(source);
}

void TQZNamedGuidedCollectionItem::AssignFrom(IUnknown* source) {
  if (auto item = Ref<IUnknown>(source).As<IQZNamedGuidedCollectionItem>()) {
    SetGuidAndName(item->get_Guid(), item->get_Name());
    SetDisplayName(item->get_DisplayName());
    return;
  }
  TQZImplements::AssignFrom(source);
}

// Sets GUID and name in one step, so that the name does not replace the stored GUID with one made
// from it. If the name is not stored, it is left alone.
void TQZNamedGuidedCollectionItem::LoadKey(IQZConfigReaderElement* reader, const TGUID& guid) {
  if (IsNameStored())
    SetGuidAndName(guid, reader->ReadString("Name"));
  else
    SetGuid(guid);
}

Ref<IQZNamedGuidedCollection> TQZNamedGuidedCollectionItem::GetNamedGuidedCollection() {
  TQZNamedGuidedCollection* c = NamedGuidedCollection();
  return c ? Ref<IQZNamedGuidedCollection>(static_cast<IQZNamedGuidedCollection*>(c)) : nullptr;
}

void TQZNamedGuidedCollectionItem::DoDispose() {
  TQZImplements::DoDispose();  // leaves the collection (and its indexes) first
  // The notice sent on leaving the collection looks up the name entries by fName, so clearing it
  // earlier would leave them behind.
  fName.clear();
}

// ---------------------------------------------------------------------------------------
// Named-guided collection.

void TQZNamedGuidedCollection::AfterConstruction() noexcept {
  TQZGuidedCollection::AfterConstruction();
  const TQZCollectionOptions options = Options();
  // Without coNameIndex the pointer stays null, and the methods that use it test for that.
  if (options.Contains(coNameIndex)) fNameIndex = NewCollectionNameIndex(options);
}

TQZItemClass TQZNamedGuidedCollection::ItemBaseClass() const {
  return ItemClassOf<TQZNamedGuidedCollectionItem>();
}

bool TQZNamedGuidedCollection::NamesEqual(std::string_view a, std::string_view b) const {
  return CollectionNamesEqual(a, b, Options());
}

// A short-lived view over the index, the options and fNames, made anew on each call. The cast in
// the name getter depends on all items being of the named class.
TQZCollectionNameKeys TQZNamedGuidedCollection::NameKeys() const {
  return TQZCollectionNameKeys(
      this, fNameIndex.get(), Options(),
      [](const TQZBaseCollectionItem* i) -> const std::string& {
        return static_cast<const TQZNamedGuidedCollectionItem*>(i)->Name();
      },
      fNames);
}

TQZNamedGuidedCollectionItem* TQZNamedGuidedCollection::FindItemByNameInternal(
    std::string_view name) const {
  return RememberedCast<TQZNamedGuidedCollectionItem>(NameKeys().Find(name));
}

TQZNamedGuidedCollectionItem* TQZNamedGuidedCollection::GetItemByName(std::string_view name) const {
  TQZNamedGuidedCollectionItem* r = FindItemByNameInternal(name);
  if (!r) CreateSenderErrorFmt(this, SNamedItemNotFound, {ItemTypeNameText(), name})->Raise();
  return r;
}

std::string TQZNamedGuidedCollection::MakeUniqueItemName(TQZNamedGuidedCollectionItem* item,
                                                         std::string_view candidate) {
  return NameKeys().MakeUnique(item, candidate);
}

// GUID and name are set while the item has no collection, so neither is checked for clashes at
// that point; the checks come when it joins.
TQZNamedGuidedCollectionItem* TQZNamedGuidedCollection::AddItemWithGuidAndName(
    const TGUID& guid, std::string_view name) {
  TQZBaseCollectionItem* created = ItemClass().Construct();
  auto* item = RememberedCast<TQZNamedGuidedCollectionItem>(created);
  if (!item) {
    created->Free();
    CreateSenderError(this, SInvalidItemClass)->Raise();
  }
  Owned<TQZNamedGuidedCollectionItem> owned(item);
  item->SetGuidAndName(guid, name);
  item->AfterCreate();
  JoinNewItem(owned.detach(), this);
  return item;
}

void TQZNamedGuidedCollection::ItemNotify(TQZBaseCollectionItem* base,
                                          TCollectionNotification action) {
  // The base part runs first, so the item already has a GUID and an index entry when its name is
  // dealt with.
  TQZGuidedCollection::ItemNotify(base, action);
  auto* item = RememberedCast<TQZNamedGuidedCollectionItem>(base);
  if (!item) return;
  const TQZCollectionOptions options = Options();
  if (action == cnAdded) {
    TQZArrivingItemScope arriving(fNames, item);
    // Between BeginNameChange and EndNameChange an unnamed item joins as it is; the flag asks the
    // outermost end to sort out the names.
    if (options.Contains(coAutoName) && item->fName.empty() && fNameChangeCount > 0) {
      fNameFix = true;
    } else if (options.Contains(coAutoName) && item->fName.empty()) {
      std::string display = item->fDisplayName;
      // display is passed by reference and may be changed along with the name. It is kept just
      // when there is a display base name, and as empty when it equals the new name.
      item->fName = GenerateItemName(item, display);
      if (!DisplayBaseName().empty()) item->fDisplayName = display == item->fName ? "" : display;
      // Replaces the GUID the item arrived with, or the random one just given by the base part,
      // with one made from the new name. StoreGuid also moves the index entry made a moment ago.
      item->StoreGuid(item->GuidFromKey(item->fName));
    } else if (options.Contains(coIdentifiers) && !item->fName.empty() &&
               !IsValidItemName(item, item->fName)) {
      CreateSenderErrorFmt(this, SInvalidIdentifier, {item->fName})->Raise();
    }
    // Comes after the automatic naming, so that the entry is made under the final name.
    if (fNameIndex) fNameIndex->AddEntry(item->fName, item);
    fNames.Added(item->fName, item);
  } else if (action == cnExtracting) {
    if (fNameIndex) fNameIndex->TryRemove(item->fName, item);
    fNames.Removed(item->fName, item);
  }
}

// The name index is bracketed together with the collection, so each begin needs its matching end
// in EndUpdate or EndChange.
void TQZNamedGuidedCollection::BeginUpdate() {
  TQZGuidedCollection::BeginUpdate();
  if (fNameIndex) fNameIndex->BeginUpdate();
}

void TQZNamedGuidedCollection::EndUpdate() {
  // The GUID check in the base call can raise an error; the name index must leave its bracket then
  // too, or it would stay in update mode.
  try {
    TQZGuidedCollection::EndUpdate();
  } catch (...) {
    EndNameIndexUpdate(fNameIndex.get(), this);
    throw;
  }
  EndNameIndexUpdate(fNameIndex.get(), this);
}

void TQZNamedGuidedCollection::BeginChange() {
  TQZGuidedCollection::BeginChange();
  if (fNameIndex) fNameIndex->BeginUpdate();
}

void TQZNamedGuidedCollection::EndChange(bool notify) {
  // Same care as in EndUpdate: the name index is released on both paths.
  try {
    TQZGuidedCollection::EndChange(notify);
  } catch (...) {
    EndNameIndexUpdate(fNameIndex.get(), this);
    throw;
  }
  EndNameIndexUpdate(fNameIndex.get(), this);
}

void TQZNamedGuidedCollection::Clear() {
  // Done while the items still exist, since the entries are found through the items' names.
  NameKeys().RemoveOwnEntries();
  TQZGuidedCollection::Clear();
}

void TQZNamedGuidedCollection::DoDispose() {
  NameKeys().RemoveOwnEntries();
  TQZGuidedCollection::DoDispose();
  // Let go last, because items that leave during the base call still use the index.
  fNameIndex = nullptr;
}

// Without a display base name, the item base name with the ID appended is made unique and
// displayName stays as it was. With one, the name and the display name are generated as a pair.
std::string TQZNamedGuidedCollection::GenerateItemName(TQZNamedGuidedCollectionItem* item,
                                                       std::string& displayName) {
  const std::string displayStem = DisplayBaseName();
  if (displayStem.empty())
    return MakeUniqueItemName(item, AppendNumber(ItemBaseName(), item->ID()));
  return GeneratePairedName(
      ItemBaseName(), displayStem, item->ID(), [this](std::string_view n) { return ExistsName(n); },
      displayName);
}

// Calls can be nested; the outermost one clears a request left from an earlier bracket.
void TQZNamedGuidedCollection::BeginNameChange() {
  if (fNameChangeCount++ == 0) fNameFix = false;
}

// An end without a begin is ignored. Names are fixed by the outermost end alone, and not if it is
// called with notify false.
void TQZNamedGuidedCollection::EndNameChange(bool notify) {
  if (fNameChangeCount == 0) return;
  if (--fNameChangeCount == 0 && fNameFix && notify) {
    fNameFix = false;
    FixDuplicateNames();
  }
}

// Makes all names differ under the collection's own comparison. The change bracket keeps SetName
// from refusing a name midway and gathers the notices into one closing call.
void TQZNamedGuidedCollection::FixDuplicateNames() {
  BeginChange();
  try {
    // Items in name order (equal names in list order); later members of a group are renamed.
    std::vector<TQZNamedGuidedCollectionItem*> items;
    for (TQZBaseCollectionItem* i : Items())
      items.push_back(static_cast<TQZNamedGuidedCollectionItem*>(i));
    // A temporary, empty index, used for its CompareNames alone, so that names compare as the
    // collection's options say.
    Ref<IQZNamedObjectList> order = NewCollectionNameIndex(Options());
    std::stable_sort(items.begin(), items.end(),
                     [&](auto* a, auto* b) { return order->CompareNames(a->fName, b->fName) < 0; });
    std::vector<TQZNamedGuidedCollectionItem*> duplicates;
    // Equal names are neighbours after the sort, so comparing pairs is enough: in a, a, a, b the
    // second and third are collected and the first keeps its name.
    for (size_t i = 1; i < items.size(); ++i)
      if (order->CompareNames(items[i - 1]->fName, items[i]->fName) == 0)
        duplicates.push_back(items[i]);
    // Renaming waits until the scan is over, as it would otherwise change the names that the scan
    // still compares.
    for (TQZNamedGuidedCollectionItem* item : duplicates)
      item->SetName(MakeUniqueItemName(item, item->fName));
  } catch (...) {
    EndChange(true);
    throw;
  }
  EndChange(true);
}

void TQZNamedGuidedCollection::TransferItemKey(TQZCustomCollectionItem* oldItem,
                                               TQZCustomCollectionItem* newItem) {
  TQZGuidedCollection::TransferItemKey(oldItem, newItem);
  auto* o = dynamic_cast<TQZNamedGuidedCollectionItem*>(oldItem);
  auto* n = dynamic_cast<TQZNamedGuidedCollectionItem*>(newItem);
  if (!o || !n) return;
  // Needs the new item's former name to find its entries, so the field is overwritten only
  // afterwards.
  NameKeys().Transfer(o, o->fName, n, n->fName);
  n->fName = o->fName;
}

TQZCustomCollectionItem* TQZNamedGuidedCollection::LoadItemByKey(IQZConfigReaderElement* element,
                                                                 bool matchOnly, int32_t position,
                                                                 bool& created) {
  return TQZGuidedCollection::LoadItemByKey(element, matchOnly, position, created);
}

Ref<IQZNamedGuidedCollectionItem> TQZNamedGuidedCollection::NamedGuidedItemAt(int32_t index) {
  return Ref<IQZNamedGuidedCollectionItem>(NamedItemAtIndex(index));
}

Ref<IQZNamedGuidedCollectionItem> TQZNamedGuidedCollection::FindItemByName(std::string_view name) {
  TQZNamedGuidedCollectionItem* i = FindItemByNameInternal(name);
  return i ? Ref<IQZNamedGuidedCollectionItem>(i) : nullptr;
}

Ref<IQZNamedGuidedCollectionItem> TQZNamedGuidedCollection::ItemByName(std::string_view name) {
  return Ref<IQZNamedGuidedCollectionItem>(GetItemByName(name));
}

// Gives -1 for an unknown name, where GetItemIndexByName raises an error.
int32_t TQZNamedGuidedCollection::IndexByName(std::string_view name) {
  TQZNamedGuidedCollectionItem* i = FindItemByNameInternal(name);
  return i ? i->GetIndex() : -1;
}

int32_t TQZNamedGuidedCollection::GetItemIndexByName(std::string_view name) {
  return GetItemByName(name)->GetIndex();
}

// ---------------------------------------------------------------------------------------
// Scheme classes.

QZ_PUBLISHED_PROPERTIES_WITH(
    TQZGuidedCollectionItem,
    (PublishedClassOptions()
         .BeforeLoad<&TQZGuidedCollectionItem::LoadKeyFirst>()
         .KeysSetBeforeLoad()),
    Prop<&TQZGuidedCollectionItem::Guid, &TQZGuidedCollectionItem::SetGuid>("Guid")
        .Caption("Guid элемента")
        .Priority(kItemGuidPriority)
        .Key())

// The name is set with the GUID by the guided item's before-load hook (LoadKey).
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZNamedGuidedCollectionItem, PublishedClassOptions().KeysSetBeforeLoad(),
    Prop<&TQZNamedGuidedCollectionItem::Name, &TQZNamedGuidedCollectionItem::SetName>("Name")
        .Default("")
        .Caption("Name")
        .Priority(kItemNamePriority)
        .Key())

namespace {
// Passed to PublishedClass as a callback; it ties the collection's scheme to its item class.
void DefineGuidedCollection(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZGuidedCollectionItem::StaticClass());
}
void DefineNamedGuidedCollection(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZNamedGuidedCollectionItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZGuidedCollection::PublishedClass() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const TQZPublishedClass cls(&TQZGuidedCollection::StaticClass, {},
                                     &DefineGuidedCollection);
  return cls;
}
const TQZPublishedClass& TQZNamedGuidedCollection::PublishedClass() {
  static const TQZPublishedClass cls(&TQZNamedGuidedCollection::StaticClass, {},
                                     &DefineNamedGuidedCollection);
  return cls;
}

// Registers the plain collection classes along with the guided ones, so one call covers the whole
// family.
void RegisterCollections() {
  RegisterPublishedClasses<TQZCustomCollectionItem, TQZCustomCollection, TQZCollection,
                           TQZCollectionItem, TQZGuidedCollectionItem, TQZGuidedCollection,
                           TQZNamedGuidedCollectionItem, TQZNamedGuidedCollection>();
}

}  // namespace qz
