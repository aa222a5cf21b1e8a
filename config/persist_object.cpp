/*
 * Connects classes to their published scheme types and implements the collections whose items are
 * stored in a configuration. The scheme part looks up the registered class that describes an
 * object and loads or saves the properties published there. In the collection part an item and its
 * collection point at each other, and changes go through SetCollection, InsertItem and RemoveItem
 * so that both sides, the item's ID and the notifications stay in step. Handlers may free items or
 * raise while this happens, so the order of the steps matters. Update is held back while the
 * update count is above zero.
 */
#include "config/persist_object.h"

#include <algorithm>

#include "config/item_refs.h"
#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Scheme types of classes.

const TClassInfo* FindConfigSchemeOwnerClass(const TClassInfo* cls, const TClassInfo* familyRoot) {
  if (!cls) return nullptr;
  const TQZPublishedClass* pc = FindPublishedClass(cls);
  if (!pc) return nullptr;
  // The registration found may belong to an ancestor of cls, so the owner can differ from the
  // class that was asked about.
  const TClassInfo* owner = pc->Class();
  // A registered class above the family root does not describe this family.
  if (familyRoot && !owner->InheritsFrom(familyRoot)) return nullptr;
  return owner;
}

Ref<IQZConfigSchemeType> GetConfigSchemeType(const TClassInfo* cls, const TClassInfo* familyRoot) {
  const TClassInfo* owner = FindConfigSchemeOwnerClass(cls, familyRoot);
  // Raise does not return, so owner is not null below. Looking it up again finds its own
  // registration.
  if (!owner) CreateAbstractClassError(cls, "SchemeTypeCell")->Raise();
  return FindPublishedClass(owner)->SchemeType();
}

void LoadPublishedConfig(IQZConfigReader* reader, TQZObject* obj) {
  // A null object or a class without a registration is skipped silently here. The family versions
  // below raise for a missing registration instead.
  if (!obj) return;
  if (const TQZPublishedClass* pc = FindPublishedClass(obj->ClassType()))
    LoadPublishedProperties(reader, obj, *pc);
}

void SavePublishedConfig(IQZConfigWriter* writer, const TQZObject* obj) {
  if (!obj) return;
  if (const TQZPublishedClass* pc = FindPublishedClass(obj->ClassType()))
    SavePublishedProperties(writer, obj, *pc);
}

void LoadFamilyConfig(IQZConfigReader* reader, TQZObject* obj, const TClassInfo* familyRoot,
                      std::string_view method) {
  // The object is used at once and must not be null. The method name serves only the error, which
  // tells the reader which operation the class leaves without an implementation.
  const TClassInfo* owner = FindConfigSchemeOwnerClass(obj->ClassType(), familyRoot);
  if (!owner) CreateAbstractError(obj, method)->Raise();
  LoadPublishedProperties(reader, obj, *FindPublishedClass(owner));
}

void SaveFamilyConfig(IQZConfigWriter* writer, const TQZObject* obj, const TClassInfo* familyRoot,
                      std::string_view method) {
  // Uses the same lookup as loading, so a family object saves the properties of the same
  // registered class that it loads.
  const TClassInfo* owner = FindConfigSchemeOwnerClass(obj->ClassType(), familyRoot);
  if (!owner) CreateAbstractError(obj, method)->Raise();
  SavePublishedProperties(writer, obj, *FindPublishedClass(owner));
}

namespace detail {
void RaiseAbstractConfigMethod(const TQZObject* obj, std::string_view method) {
  CreateAbstractError(obj, method)->Raise();
}
}  // namespace detail

// ---------------------------------------------------------------------------------------
// Lightweight persistent.

namespace {
// Callers pass an empty source name for a null source, which the message then shows as "nil".
[[noreturn]] void RaiseAssignError(std::string_view source, std::string_view dest) {
  CreateErrorFmtOfClass(SAssignError, {source.empty() ? std::string_view("nil") : source, dest},
                        ExceptClassOf<EQZConvertExcept>)
      ->Raise();
}
}  // namespace

// The base version copies nothing and raises for any source, null included. A class that can be
// copied has to override it.
void TCustomInterfacedPersistent::Assign(const TCustomInterfacedPersistent* source) {
  RaiseAssignError(source ? source->ClassName() : std::string_view(), ClassName());
}

// ---------------------------------------------------------------------------------------
// Item class.

TQZBaseCollectionItem* TQZItemClass::Create(TQZBaseCollection* collection) const {
  // An item class without a constructor function gives null, so callers have to expect a missing
  // item.
  if (!Construct) return nullptr;
  TQZBaseCollectionItem* item = Construct();
  if (!collection) {
    // Nobody else holds the item yet, so the guard frees it if AfterCreate raises. On success
    // detach hands ownership to the caller.
    Owned<TQZBaseCollectionItem> owned(item);
    item->AfterCreate();
    return owned.detach();
  }
  // From here the collection owns the item and the returned pointer is borrowed. If joining fails,
  // JoinNewItem has already freed the item.
  JoinNewItem(item, collection, true);
  return item;
}

void JoinNewItem(TQZBaseCollectionItem* item, TQZBaseCollection* collection, bool afterCreate) {
  // A change handler may free the item while it joins the collection: our own reference keeps
  // its memory until we know. It may free the collection too (through its owner): that stays
  // valid until the item has joined or been reported gone.
  const Ref<TQZBaseCollection> keep(collection);
  item->AddRef();
  try {
    item->SetCollection(collection);
    // AfterCreate runs once the item is in its collection, so it can use it. An item that a
    // handler has already freed is left alone.
    if (afterCreate && !item->IsDisposed()) item->AfterCreate();
  } catch (...) {
    // Free is for an item still alive; calling it on a disposed one would dispose it twice. The
    // extra reference is dropped last, because IsDisposed still needs the memory.
    if (!item->IsDisposed()) item->Free();
    item->Release();
    throw;
  }
  if (item->IsDisposed()) {
    // Our reference must go before Raise, which does not come back.
    item->Release();
    CreateSenderError(collection, SItemRemovedWhileAdding)->Raise();
  }
  item->Release();
}

// ---------------------------------------------------------------------------------------
// TQZBaseCollectionItem

void TQZBaseCollectionItem::SetCollection(TQZBaseCollection* value) {
  if (fCollection == value) return;
  // Checked before the item leaves its collection, so a refused move loses nothing.
  if (value) value->CheckItemClass(this);
  // The announcement comes while the item is still in its old collection. If a handler raises
  // here, nothing has changed yet.
  if (value) value->ItemNotify(this, cnMovingIn);
  TQZBaseCollection* old = fCollection;
  // Index and ID are read before removal: RemoveItem clears fCollection, after which IndexOfItem
  // answers -1, and InsertItem overwrites the ID. An item refused by its new collection can so
  // return to, say, index 2 with ID 4.
  const int32_t oldIndex = old ? old->IndexOfItem(this) : -1;
  const int32_t oldID = fID;
  if (old) old->RemoveItem(this);
  // A handler freed the item as it left: it is gone, not moved.
  if (!value || IsDisposed()) return;
  try {
    value->InsertItem(this);
  } catch (...) {
    // The new collection refused the item: it goes back where it was, with its ID.
    value->WithdrawItem(this);
    if (old) old->RestoreItem(this, oldIndex, oldID);
    throw;
  }
}

int32_t TQZBaseCollectionItem::GetIndex() const {
  return fCollection ? fCollection->IndexOfItem(this) : -1;
}

void TQZBaseCollectionItem::SetIndex(int32_t value) {
  const int32_t current = GetIndex();
  // An item without a collection has index -1 and is left alone, as is one already in place.
  // MoveItem raises for an index out of range, so Changed is reached only after a real move.
  if (current >= 0 && current != value) {
    fCollection->MoveItem(current, value);
    Changed(true);
  }
}

std::string TQZBaseCollectionItem::GetDisplayName() const { return std::string(ClassName()); }

void TQZBaseCollectionItem::SetDisplayName(std::string_view /*value*/) { Changed(false); }

void TQZBaseCollectionItem::Changed(bool allItems) {
  // A null argument means that the whole collection changed. Inside an update nothing is sent; the
  // last EndUpdate reports the change.
  if (fCollection && fCollection->fUpdateCount == 0) fCollection->Update(allItems ? nullptr : this);
}

void TQZBaseCollectionItem::Assign(TQZObject* source) {
  // Items have no common content to copy, so this raises until a subclass overrides it.
  RaiseAssignError(source ? source->ClassName() : std::string_view(), ClassName());
}

void TQZBaseCollectionItem::Dispose() noexcept {
  // Remembered now because the destructors clear fCollection, and the collection's reference is
  // still to be dropped at the end.
  const bool collected = fCollection != nullptr;
  BeforeDispose();
  if (TryMarkDisposed()) RunDestructors();
  // The destructors removed the item from the collection whose reference it was.
  if (collected) ReleaseOwnership();
}

void TQZBaseCollectionItem::BeforeDispose() noexcept {
  if (fCollection) {
    // The function is noexcept, so an exception leaving it would end the program.
    try {
      fCollection->ItemNotify(this, cnDisposing);
    } catch (...) {
      // Disposal cannot fail; a failing hook does not keep the item alive.
    }
  }
}

void TQZBaseCollectionItem::DoDispose() {
  // The item leaves the list before the base class takes it apart, so the collection does not keep
  // a pointer to a dead item.
  if (fCollection) fCollection->RemoveItem(this);
  TQZObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZBaseCollection

TQZBaseCollection::TQZBaseCollection(TQZObject* owner, TQZItemClass itemClass)
    : fOwner(owner), fItemClass(itemClass) {}

void TQZBaseCollection::AfterConstruction() noexcept {
  TQZObject::AfterConstruction();
  // Done after construction because a virtual call inside a constructor would not reach the
  // override of a derived class. An item class given to the constructor is kept.
  if (!fItemClass) fItemClass = DefaultItemClass(fOwner);
}

TQZItemClass TQZBaseCollection::DefaultItemClass(TQZObject* /*owner*/) const {
  return ItemBaseClass();
}

TQZItemClass TQZBaseCollection::ItemBaseClass() const {
  return ItemClassOf<TQZBaseCollectionItem>();
}

TQZItemClass TQZIntfCollection::ItemBaseClass() const {
  return ItemClassOf<TQZIntfCollectionItem>();
}

TQZItemClass TQZReferencedCollection::ItemBaseClass() const {
  return ItemClassOf<TQZReferencedCollectionItem>();
}

void TQZBaseCollection::CheckIndex(int32_t index) const {
  // Valid indexes run from 0 to the count less one: with three items 3 raises, and in an empty
  // collection 0 does too.
  if (index < 0 || index >= GetCount()) CreateErrorFmt(SListIndexError, {index})->Raise();
}

TQZBaseCollectionItem* TQZBaseCollection::GetItem(int32_t index) const {
  CheckIndex(index);
  return fItems[static_cast<size_t>(index)];
}

int32_t TQZBaseCollection::IndexOfItem(const TQZBaseCollectionItem* item) const {
  // The back pointer settles foreign and removed items without a search.
  if (!item || item->fCollection != this) return -1;
  auto it = std::find(fItems.begin(), fItems.end(), item);
  return it == fItems.end() ? -1 : static_cast<int32_t>(it - fItems.begin());
}

TQZBaseCollectionItem* TQZBaseCollection::FindItemID(int32_t id) const {
  // An ID is not a position: moving an item changes its index and keeps its ID.
  for (TQZBaseCollectionItem* item : fItems)
    if (item->fID == id) return item;
  return nullptr;
}

TQZBaseCollectionItem* TQZBaseCollection::Add() { return fItemClass.Create(this); }

TQZBaseCollectionItem* TQZBaseCollection::Insert(int32_t index) {
  TQZBaseCollectionItem* item = Add();
  // The item is first added at the end and announced there, then moved. With three items present
  // it starts at index 3, so 0 to 3 are accepted and 3 needs no move.
  item->SetIndex(index);
  return item;
}

void TQZBaseCollection::Delete(int32_t index) {
  TQZBaseCollectionItem* item = GetItem(index);
  // Sent while the item is still alive and listed. Clear frees its items without this
  // notification.
  Notify(item, cnDeleting);
  item->Free();
}

void TQZBaseCollection::DeleteItemObject(TQZBaseCollectionItem* item) {
  if (!item) return;
  const int32_t index = IndexOfItem(item);
  // Null is ignored above, but an item of another collection is an error.
  if (index < 0) CreateSenderError(this, SItemNotInList)->Raise();
  Delete(index);
}

void TQZBaseCollection::Clear() {
  if (fItems.empty()) return;
  BeginUpdate();
  try {
    // Works from the back, where RemoveItem can pop without a search. The list is tested again on
    // each pass because handlers may change it.
    while (!fItems.empty()) {
      TQZBaseCollectionItem* item = fItems.back();
      // A disposed item still listed is being freed further up the stack (a handler of its
      // leaving cleared the collection): it only leaves; that Free drops its reference.
      if (item->IsDisposed())
        RemoveItem(item);
      else
        item->Free();
    }
  } catch (...) {
    // The count has to be balanced on this path too, or later changes would never be reported.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZBaseCollection::Move(int32_t fromIndex, int32_t toIndex) {
  CheckIndex(fromIndex);
  CheckIndex(toIndex);
  if (fromIndex == toIndex) return;
  // Through the item, so a move notifies as setting its index does.
  fItems[static_cast<size_t>(fromIndex)]->SetIndex(toIndex);
}

void TQZBaseCollection::MoveItem(int32_t fromIndex, int32_t toIndex) {
  CheckIndex(fromIndex);
  CheckIndex(toIndex);
  if (fromIndex == toIndex) return;
  TQZBaseCollectionItem* item = fItems[static_cast<size_t>(fromIndex)];
  // The target index counts after the removal. Moving 0 to 2 in A, B, C, D first leaves B, C, D
  // and then gives B, C, A, D. Nothing is notified here; SetIndex does that.
  fItems.erase(fItems.begin() + fromIndex);
  fItems.insert(fItems.begin() + toIndex, item);
}

void TQZBaseCollection::Assign(TQZObject* source) {
  // Without this test Clear would empty the source before it is copied.
  if (source == this) return;
  if (auto* src = dynamic_cast<TQZBaseCollection*>(source)) {
    BeginUpdate();
    try {
      Clear();
      // New items are made and filled from the old ones, so the copies get IDs of this collection.
      for (int32_t i = 0; i < src->GetCount(); ++i)
        Add()->Assign(src->fItems[static_cast<size_t>(i)]);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  RaiseAssignError(source ? source->ClassName() : std::string_view(), ClassName());
}

void TQZBaseCollection::BeginUpdate() { ++fUpdateCount; }

void TQZBaseCollection::EndUpdate() {
  --fUpdateCount;
  // Calls can nest: going from 2 to 1 sends nothing, since Changed waits for a count of 0.
  if (!fSuppressEndNotify) Changed();
}

void TQZBaseCollection::Changed() {
  if (fUpdateCount == 0) Update(nullptr);
}

void TQZBaseCollection::Update(TQZBaseCollectionItem* /*item*/) {}

bool TQZBaseCollection::ReplaceItem(TQZBaseCollection* collection, TQZBaseCollectionItem* oldItem,
                                    TQZBaseCollectionItem* newItem) {
  if (!collection || !oldItem || !oldItem->fCollection || !newItem) return false;
  const int32_t index = collection->IndexOfItem(oldItem);
  if (index < 0) return false;
  // Set before the exchange, so whoever finds the new item in the slot also finds its collection.
  // If the slot no longer holds oldItem, the assignment is taken back below.
  newItem->fCollection = collection;
  std::atomic_ref<TQZBaseCollectionItem*> slot(collection->fItems[static_cast<size_t>(index)]);
  TQZBaseCollectionItem* expected = oldItem;
  if (slot.compare_exchange_strong(expected, newItem, std::memory_order_acq_rel)) {
    // The item is swapped in place and keeps the position. RemoveItem and InsertItem are not
    // involved, so ItemReplaced is called instead of the added and extracting notifications.
    oldItem->fCollection = nullptr;
    collection->ItemReplaced(oldItem, newItem);
    return true;
  }
  newItem->fCollection = nullptr;
  return false;
}

void TQZBaseCollection::Notify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  ItemNotify(item, action);
}

void TQZBaseCollection::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  switch (action) {
    case cnDeleting:
    case cnMovingIn:
      DoItemNotify(item, action);
      break;
    case cnDisposing:
      // While the collection itself is being destroyed, the disposal of its items is not passed on
      // to DoItemNotify.
      if (!fDestroying) DoItemNotify(item, action);
      break;
    default:
      break;
  }
}

void TQZBaseCollection::CheckItemClass(const TQZBaseCollectionItem* item) const {
  // A collection without an item class refuses every item.
  if (!fItemClass || !item || !item->InheritsFrom(fItemClass.Class()))
    CreateSenderError(this, SInvalidItemClass)->Raise();
}

void TQZBaseCollection::InsertItem(TQZBaseCollectionItem* item) {
  CheckItemClass(item);
  fItems.push_back(item);
  // Back pointer, ID and name are in place before the notification, so a handler sees a complete
  // item. If the handler raises, the item is already listed, and SetCollection takes it out again
  // with WithdrawItem.
  item->fCollection = this;
  item->fID = fNextID;
  fNextID = WrapAddInt32(fNextID, 1);
  SetItemName(item);
  Notify(item, cnAdded);
  Changed();
}

void TQZBaseCollection::RemoveItem(TQZBaseCollectionItem* item) {
  // Sent first, while the item still has its index and its collection.
  Notify(item, cnExtracting);
  if (!fItems.empty() && fItems.back() == item) {
    fItems.pop_back();
  } else {
    auto it = std::find(fItems.begin(), fItems.end(), item);
    if (it != fItems.end()) fItems.erase(it);
  }
  item->fCollection = nullptr;
  Changed();
}

void TQZBaseCollection::WithdrawItem(TQZBaseCollectionItem* item) noexcept {
  // InsertItem may have refused the item before listing it, and then there is nothing to undo.
  // Otherwise the ID is given back if it was the last one issued: after ID 7 the counter goes from
  // 8 to 7, but stays at 9 if a handler added another item.
  if (item->fCollection != this) return;
  // The arrival was never announced: undo what the added hooks did, without a notification.
  try {
    Notify(item, cnExtracting);
  } catch (...) {
  }
  auto it = std::find(fItems.begin(), fItems.end(), item);
  if (it != fItems.end()) fItems.erase(it);
  item->fCollection = nullptr;
  // The refused item's ID is unused.
  if (fNextID == WrapAddInt32(item->fID, 1)) fNextID = item->fID;
}

void TQZBaseCollection::RestoreItem(TQZBaseCollectionItem* item, int32_t index,
                                    int32_t id) noexcept {
  const int32_t count = GetCount();
  // Handlers may have shortened the list since the item left, so an index that no longer fits
  // becomes the end. The old ID is put back and no new one is issued.
  if (index < 0 || index > count) index = count;
  fItems.insert(fItems.begin() + index, item);
  item->fCollection = this;
  item->fID = id;
  try {
    Notify(item, cnAdded);
    Changed();
  } catch (...) {
    // Already on an error path: the caller raises the refusal that brought the item back.
  }
}

void TQZBaseCollection::BeforeDispose() noexcept {
  // Set before the base class call, so the items freed later do not report their disposal.
  fDestroying = true;
  TQZObject::BeforeDispose();
}

void TQZBaseCollection::DoDispose() {
  fDestroying = true;
  // Clear raises the count from 1 to 2 and brings it back to 1. It does not reach 0, so Update is
  // not called on a collection that is being taken apart.
  fUpdateCount = 1;
  Clear();
  fItems.clear();
  fItems.shrink_to_fit();
  TQZObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZReferencedContainedCollection

TQZReferencedContainedCollection::TQZReferencedContainedCollection(TQZObject* owner,
                                                                   TQZItemClass itemClass) noexcept
    : TQZReferencedContainedCollection(nullptr, owner, itemClass) {}

TQZReferencedContainedCollection::TQZReferencedContainedCollection(IUnknown* controller,
                                                                   TQZObject* owner,
                                                                   TQZItemClass itemClass) noexcept
    : TQZContainedCount(owner, itemClass) {
  // An explicit controller wins, otherwise the owner takes the part. With neither, the controller
  // is null.
  InitController(controller ? controller : (owner ? owner->GetUnknownEntry() : nullptr));
}

}  // namespace qz
