// Collection items and collections with identifiers, display names, a deferred change
// notification and their configuration form.
//
// Every item gets an integer ID from its collection in insertion order. A change bracket
// (BeginChange / EndChange) defers the notification: one OnUpdate at the outermost end, with
// the changed item, or nil when several items (or the whole collection) changed.
//
//     c->BeginChange();
//     a->SetDisplayName("A");
//     b->SetDisplayName("B");
//     c->EndChange(true);        // one OnUpdate(c, nullptr)
//
// A collection saves as a run of "Item" child elements; LoadItemsEx reads them back in one of
// three modes: 0 replace, 1 match existing items only, 2 merge (create what is missing).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_intf.h"
#include "config/config_tree.h"
#include "config/item_refs.h"
#include "config/persist_object.h"
#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/containers/sorting.h"
#include "core/events/brackets.h"
#include "core/text/format.h"

namespace qz {

class TQZContextValueGuard;
class TQZCustomCollection;

inline constexpr TQZMessage<2> SItemIDExists = "%s with %d identifier already exists";
inline constexpr TQZMessage<2> SItemIDNotFound = "%s with identifier %d not found";
inline constexpr TQZMessage<3> SSameIdentifiers =
    "\"%s\" and \"%s\" items have the same identifiers \"%d\"";
inline constexpr TQZMessage<0> SErrorLoadingItem = "Error loading collection item";
inline constexpr TQZMessage<0> SLoadModeNotSupported =
    "This method of configuration loading not supported";

// The loading modes of LoadItemsEx.
enum TQZCollectionLoadMode : uint8_t { clmReplace = 0, clmMatchOnly = 1, clmMerge = 2 };

class TQZCustomCollectionItem : public TQZReferencedCollectionItem, public TQZDisplayNamed {
  QZ_CLASS(TQZCustomCollectionItem, TQZReferencedCollectionItem)
  QZ_PUBLISHED(TQZCustomCollectionItem)

 public:
  // The accessor pair of the "ID" attribute, which item classes that persist their
  // identifier publish: QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority).
  int32_t GetID() const noexcept { return ID(); }
  // ID(): the identifier the collection gave the item (or SetID), kept by the base item.
  // Outside the collection's brackets another item with the value raises "%s with %d
  // identifier already exists" (ItemTypeName, value).
  virtual void SetID(int32_t value);
  // The word messages use for the item.
  virtual std::string_view ItemTypeName() const { return "Item"; }
  // False suppresses writing the display name.
  virtual bool StoreDisplayName() const { return true; }
  // False leaves the item out of the saved collection.
  virtual bool StoreItem() const { return true; }
  // The scheme type of the item's class: the type of its nearest registered class of the
  // item family. What an item loads and saves follows the attributes its type declares.
  Ref<IQZConfigSchemeType> GetConfigSchemeType() const { return ClassSchemeType(ClassType()); }
  static Ref<IQZConfigSchemeType> ClassSchemeType(const TClassInfo* cls);
  // The item's type declares the attribute (its own or an ancestor's declaration).
  bool PublishesAttribute(std::string_view name) const;
  static bool ClassPublishesAttribute(const TClassInfo* cls, std::string_view name);
  // Copies from an item interface (IQZCustomCollectionItem: the display name); any other
  // interface raises the unsupported-interface assignment error.
  virtual void AssignFrom(IUnknown* source);
  // Loaded from an inherited configuration.
  bool IsDerived() const noexcept { return fDerived; }
  void SetDerived(bool value) noexcept { fDerived = value; }

  // The table of the item's class (its nearest registered class of the item family),
  // ancestors' lines first; loading then marks the item derived when the element or the
  // execution context says so. A subclass overrides them only for what its table cannot say.
  virtual void LoadConfig(IQZConfigReaderElement* reader);
  virtual void SaveConfig(IQZConfigWriterElement* writer);

  TQZCustomCollection* CustomCollection() const noexcept;
  int32_t GetIndex() const override;
  void SetIndex(int32_t value) override;
  std::string GetDisplayName() const override { return fDisplayName; }
  void SetDisplayName(std::string_view value) override;
  // From another custom item: the display name; else the base's refusal.
  void Assign(TQZObject* source) override;
  void NotifyChanged() { Changed(false); }

 protected:
  void DoDispose() override;
  std::string fDisplayName;

 private:
  friend class TQZCustomCollection;
  // Kept by the collection and by GetIndex, which readers may call at the same time.
  mutable std::atomic<int32_t> fCachedIndex{-1};
  bool fDerived = false;
};

class TQZCustomCollection : public TQZReferencedContainedCollection {
  QZ_CLASS(TQZCustomCollection, TQZReferencedContainedCollection)
  QZ_PUBLISHED(TQZCustomCollection)

 public:
  using TUpdateEvent = std::function<void(TQZCustomCollection* sender, TQZCustomCollectionItem*)>;

  explicit TQZCustomCollection(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZReferencedContainedCollection(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override;
  // A new item of the item class, appended.
  TQZCustomCollectionItem* CreateItem();
  TQZCustomCollectionItem* ItemAt(int32_t index) const;
  int32_t NextItemID() const noexcept { return NextID(); }

  virtual TQZCustomCollectionItem* FindItemByID(int32_t id) const;
  // Raises "%s with identifier %d not found".
  TQZCustomCollectionItem* ItemByID(int32_t id) const;
  int32_t IndexOfItem(const TQZBaseCollectionItem* item) const override;

  // Sort the item list in place with the pointer sorts (the compare functions receive the
  // items); the caller refreshes the cached indexes (Update(nil)) and notifies afterwards.
  void SortItemList(TPointerCompareFunc compare);
  void SortItemListMethod(void* context, TPointerCompareMethod compare);

  // Items given as interfaces: the object behind the interface when it is an item of this
  // collection, else nil; GetCollectionItem raises "The processed item does not belong to the
  // specified list" instead.
  TQZCustomCollectionItem* TryGetCollectionItem(IUnknown* item) const;
  TQZCustomCollectionItem* GetCollectionItem(IUnknown* item) const;
  // Index of the item behind the interface, -1 when it is not one of this collection.
  int32_t IndexOfIntf(IUnknown* item) const;
  // As IndexOfIntf, raising the "does not belong" error instead of -1.
  int32_t GetListItemIndexIntf(IUnknown* item) const;
  // Deletes the item behind the interface (the "does not belong" error for others).
  void DeleteItemIntf(IUnknown* item);
  // DeleteItemIntf for each, in order; ends early when a handler frees this collection.
  void DeleteItemsIntf(const std::vector<Ref<IUnknown>>& items);

  // The change bracket.
  virtual void BeginChange();
  virtual void EndChange(bool notify);
  int32_t ChangeCount() const noexcept { return fChangeCount; }
  // Any bracket (update or change) is open.
  bool InBrackets() const noexcept { return UpdateCount() > 0 || fChangeCount > 0; }
  // As Update(item), deferring also while an update is open.
  void ItemChanged(TQZCustomCollectionItem* item);
  // Ends an update; with notify the outermost end calls Update(nil).
  void EndUpdateEx(bool notify);
  void Update(TQZBaseCollectionItem* item) override;

  // Clears and resets the next ID to 0.
  void Clear() override;
  // Copies a collection (same classes: item by item) and the items' IDs; itself: nothing.
  void Assign(TQZObject* source) override;
  // Copies from a collection interface (IQZCollection or IQZCustomCollection): Clear, then
  // one item per source item (AssignFrom) taking its ID when the source item tells it (no
  // checks); any other interface raises the unsupported-interface assignment error. Itself:
  // nothing.
  virtual void AssignFrom(IUnknown* source);

  // The scheme type of the collection's class (an "Item" sequence of the item base type).
  Ref<IQZConfigSchemeType> GetConfigSchemeType() const;

  // The configuration form: the table of the collection's class (its nearest registered
  // class of the collection family): the "Item" children (LoadItems / SaveItems) and what a
  // subclass publishes.
  void LoadConfig(IQZConfigReaderElement* reader);
  void SaveConfig(IQZConfigWriterElement* writer);

  // The "Item" children.
  void LoadItems(IQZConfigReaderElement* reader) { LoadItemsEx(reader, clmReplace); }
  virtual void SaveItems(IQZConfigWriterElement* writer);
  virtual void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode);

  // Called after changes; item nil means the whole collection.
  TUpdateEvent OnUpdate;

 protected:
  virtual void DoUpdate(TQZCustomCollectionItem* item);
  virtual TQZCustomCollectionItem* LoadItem(IQZConfigReaderElement* element);
  virtual TQZCustomCollectionItem* LoadItemByKey(IQZConfigReaderElement* element, bool matchOnly,
                                                 int32_t position, bool& created);
  virtual void SaveItemConfig(TQZCustomCollectionItem* item, IQZConfigWriterElement* element) {
    item->SaveConfig(element);
  }
  // The replacing item takes over the old one's key and place.
  void ItemReplaced(TQZBaseCollectionItem* oldItem, TQZBaseCollectionItem* newItem) override;
  // Lets a replacing item take over the old one's key; empty here.
  virtual void TransferItemKey(TQZCustomCollectionItem* /*oldItem*/,
                               TQZCustomCollectionItem* /*newItem*/) {}
  // The item type name for messages: the first item's, else the item class's ("Item" without
  // an item class).
  std::string ItemTypeNameText() const;
  // The item class persists its ID.
  bool ItemClassPublishesID() const;
  // Raises the same-identifiers error when two items share an ID.
  void CheckIdentifiers();
  // Next ID := 1 + the largest ID (0 when none is positive or zero).
  void RecomputeNextID();
  void InsertItem(TQZBaseCollectionItem* item) override;
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;

 private:
  friend class TQZCustomCollectionItem;
  void Defer(TQZCustomCollectionItem* item);

  int32_t fChangeCount = 0;
  bool fPending = false;
  TQZCustomCollectionItem* fPendingItem = nullptr;
};

// The item's entry for interface I, as a query of the item answers it (nil for nil or an item
// without I), so every accessor hands out the same entry for one item.
template <class I>
Ref<I> QueryItemInterface(TQZBaseCollectionItem* item) {
  IUnknown* unknown = item ? item->GetUnknownEntry() : nullptr;
  return unknown ? Ref<IUnknown>(unknown).As<I>() : nullptr;
}

// Adds the IQZConfigPersist / IQZConfigPersistEx entry (one entry answers both) and the
// IQZUpdatable entry to a collection class: Load = LoadConfig, Save = SaveConfig (the
// collection's table: its "Item" children and what a subclass publishes), so documents and elements
// take the collection in WriteObject / ReadObject. A client's update cookie opens a change bracket
// (BeginChange) and its end, or the release of a cookie left open, closes it (EndChange).
template <class Base, class... Intfs>
class TQZPersistCollectionImplements
    : public TQZImplements<Base, Intfs..., IQZConfigPersistEx, IQZUpdatable> {
 public:
  using TQZImplements<Base, Intfs..., IQZConfigPersistEx, IQZUpdatable>::TQZImplements;
  using Base::BeginUpdate;
  using Base::EndUpdate;
  void Load(IQZConfigReaderElement* reader) override { this->LoadConfig(reader); }
  void Save(IQZConfigWriterElement* writer) override { this->SaveConfig(writer); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return this->GetConfigSchemeType(); }
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override {
    this->BeginChange();
    BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie,
                      [self = this](bool notify) { self->EndChange(notify); });
  }
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) override {
    EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
    this->EndChange(notify);
  }
};

// The same entry for a collection item: Load = LoadConfig, Save = SaveConfig.
template <class Base, class... Intfs>
class TQZPersistItemImplements : public TQZImplements<Base, Intfs..., IQZConfigPersistEx> {
 public:
  using TQZImplements<Base, Intfs..., IQZConfigPersistEx>::TQZImplements;
  void Load(IQZConfigReaderElement* reader) override { this->LoadConfig(reader); }
  void Save(IQZConfigWriterElement* writer) override { this->SaveConfig(writer); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return this->GetConfigSchemeType(); }
};

// Attribute priorities of the item family: the stored layout orders attributes by them, so
// every kind of item is stored Guid, Name, DisplayName, ID.
inline constexpr uint32_t kItemGuidPriority = 14;
inline constexpr uint32_t kItemNamePriority = 13;
inline constexpr uint32_t kItemDisplayNamePriority = 12;
inline constexpr uint32_t kItemIDPriority = 11;

// The extras of a collection subclass's table: its "Item" sequence takes the type of its
// item class. The items load and save through the CollectionItems line of the root's table.
void DefineCollectionItems(IQZPublishedConfigSchemeTypeBuilder* builder,
                           const TClassInfo* itemClass);

// Registers the scheme classes of the item and collection families, the roots first.
void RegisterCollections();
// Module finalisation: frees the shared derived-item marker.
void FinalizeCollections() noexcept;

// ---------------------------------------------------------------------------------------
// Derived items.

// The derived-item marker of the item behind the interface: the shared marker (get_IsDerived
// true) when the item is a collection item loaded from an inherited configuration, else nil.
Ref<IQZCollectionItemIsDerived> QueryCollectionItemIsDerived(IUnknown* item);
// The item is a collection item loaded from an inherited configuration; false for nil. The
// configuration module installs it as the hook of IsDerivedItem (core/base/interfaces.h).
bool IsDerivedCollectionItem(IUnknown* item) noexcept;

// The execution-context value that marks items loaded meanwhile as derived.
class TQZCreateDerivedItemsContext
    : public TQZImplements<TQZCustomInterfacedObject, IQZCreateDerivedItemsContext> {
  QZ_CLASS(TQZCreateDerivedItemsContext, TQZCustomInterfacedObject)
};

// Makes a new TQZCreateDerivedItemsContext current in the thread's execution context for its
// lifetime:
//     { TQZCreateDerivedItemsContextGuard derived; collection->LoadItems(base); }
class TQZCreateDerivedItemsContextGuard {
 public:
  TQZCreateDerivedItemsContextGuard();
  ~TQZCreateDerivedItemsContextGuard();
  TQZCreateDerivedItemsContextGuard(const TQZCreateDerivedItemsContextGuard&) = delete;
  TQZCreateDerivedItemsContextGuard& operator=(const TQZCreateDerivedItemsContextGuard&) = delete;

 private:
  std::unique_ptr<TQZContextValueGuard> fGuard;
};

// The thread's current execution context holds a TQZCreateDerivedItemsContext.
bool InCreateDerivedItemsContext();

}  // namespace qz
