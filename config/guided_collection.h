// Guided collections: items identified by a GUID that survives saving, copying and renaming,
// kept in a hashed GUID index. Named-guided items derive their GUID from their name
// (version 3 over the case-folded name), so an item of a given name has the same GUID in every
// collection and package.
//
//     TQZNamedGuidedCollectionItem* rate = ...;
//     rate->SetName("Rate");   // Guid() == NameGuid("Rate", options) in every collection
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_intf_forward.h"
#include "config/named_collection.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<2> SGuidExists = "%s with identifier %s already exists";
inline constexpr TQZMessage<2> SGuidNotFound = "%s with %s identifier not found";
inline constexpr TQZMessage<3> SSameGuids =
    "\"%s\" and \"%s\" items have the same \"%s\" identifiers";

// A new random (version 4) GUID.
TGUID NewRandomGuid();
// The GUID a named-guided item of that name gets under the collection options: the key is the
// name itself with coCaseSensitive, the name with ASCII letters upper-cased with
// coIdentifiers, else the name upper-cased by the locale-aware case mapping. The second form hashes
// the key in a namespace (items whose kinds keep their names apart).
TGUID NameGuid(std::string_view name, TQZCollectionOptions options);
TGUID NameGuid(std::string_view name, TQZCollectionOptions options, const TGUID& nameSpace);

class TQZGuidedCollection;

class TQZGuidedCollectionItem
    : public TQZPersistItemImplements<TQZCustomCollectionItem, IQZGuidedCollectionItem,
                                      IQZCustomCollectionItemDef> {
  QZ_CLASS(TQZGuidedCollectionItem, TQZCustomCollectionItem)
  QZ_PUBLISHED(TQZGuidedCollectionItem)

 public:
  const TGUID& Guid() const noexcept { return fGuid; }
  // Moves the item's index entry (duplicate check outside brackets), then Changed.
  void SetGuid(const TGUID& value);
  // Gives the item a new random GUID.
  virtual void NewGuid() { SetGuid(NewRandomGuid()); }
  // The element's "Guid" is held by another item of the collection.
  bool GuidExists(IQZConfigReaderElement* element) const;
  // Loads inside the collection's change bracket; a GUID already taken is replaced (NewGuid).
  void LoadConfigEx(IQZConfigReaderElement* element);
  TQZGuidedCollection* GuidedCollection() const noexcept;

  void Assign(TQZObject* source) override;
  // From IQZGuidedCollectionItem: GUID and display name; else the unsupported-interface error.
  void AssignFrom(IUnknown* source) override;
  // The item's weak item reference; it also answers IQZReference / IQZItemReference queries.
  Ref<IQZItemReference> GetItemReference() { return GetItemReferenceOf(this); }
  Ref<IQZReference> GetReference() override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  int32_t get_Index() override { return GetIndex(); }
  Ref<IQZItems> GetItemParent() override;
  Ref<IQZCustomCollection> GetCustomCollection() override;
  std::string get_DisplayName() override { return GetDisplayName(); }
  Ref<IQZGuidedCollection> GetGuidedCollection() override;
  TGUID get_Guid() override { return fGuid; }
  Ref<IQZCustomCollectionDef> GetCustomCollectionDef() override;
  void set_DisplayName(std::string_view value) override { SetDisplayName(value); }
  void set_Index(int32_t value) override { SetIndex(value); }

 protected:
  // Stores the GUID and moves the index entry, without notification.
  void StoreGuid(const TGUID& value);
  // Puts back a GUID the item held before (no duplicate check, no notification).
  void RestoreGuid(const TGUID& value);
  // Sets the key read from the element before the other attributes load: the GUID here,
  // GUID and name together for named-guided items.
  virtual void LoadKey(IQZConfigReaderElement* /*reader*/, const TGUID& guid) { SetGuid(guid); }

 private:
  friend class TQZGuidedCollection;
  friend class TQZNamedGuidedCollection;
  // Before a load reads the table's lines: the key (LoadKey), as the collection's index and
  // the display name follow it; the key's lines are read here alone (KeysSetBeforeLoad).
  void LoadKeyFirst(IQZConfigReaderElement* element);
  TGUID fGuid{};
};

class TQZGuidedCollection
    : public TQZPersistCollectionImplements<TQZCustomCollection, IQZGuidedCollection,
                                            IQZCustomCollectionDef, IQZItems> {
  QZ_CLASS(TQZGuidedCollection, TQZCustomCollection)
  QZ_PUBLISHED(TQZGuidedCollection)

 public:
  explicit TQZGuidedCollection(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;
  ~TQZGuidedCollection() override;
  TQZItemClass ItemBaseClass() const override;
  TQZGuidedCollectionItem* GuidedItemAt(int32_t index) const {
    return static_cast<TQZGuidedCollectionItem*>(GetItem(index));
  }
  // Items added without a display name get one (ItemTypeName + (ID + 1)); false here.
  virtual bool AutoDisplayNames() const { return false; }

  virtual TQZGuidedCollectionItem* FindItemByGuidInternal(const TGUID& guid) const;
  // Raises "%s with %s identifier not found".
  TQZGuidedCollectionItem* GetItemByGuid(const TGUID& guid) const;
  int32_t IndexOfGuid(const TGUID& guid) const;
  bool ExistsGuid(const TGUID& guid) const { return FindItemByGuidInternal(guid) != nullptr; }
  // A new item that arrives with the GUID already set.
  TQZGuidedCollectionItem* AddItemWithGuid(const TGUID& guid);
  // Raises the same-identifiers error when two items share a GUID.
  void CheckGuids() const;

  void EndUpdate() override;
  void EndChange(bool notify) override;
  void Clear() override;

  int32_t get_Count() override { return GetCount(); }
  Ref<IUnknown> getItem(int32_t index) override;
  Ref<IQZGuidedCollectionItem> GuidedCollectionItemAt(int32_t index) override;
  Ref<IQZGuidedCollectionItem> FindItemByGuid(const TGUID& guid) override;
  Ref<IQZGuidedCollectionItem> ItemByGuid(const TGUID& guid) override;
  Ref<IQZCustomCollectionItem> CustomItemAt(int32_t index) override;
  Ref<IQZCustomCollectionItemDef> get_Add() override;
  Ref<IQZCustomCollectionItemDef> CustomItemDefAt(int32_t index) override;
  void Delete(int32_t index) override { TQZCustomCollection::Delete(index); }
  void Move(int32_t fromIndex, int32_t toIndex) override {
    TQZCustomCollection::Move(fromIndex, toIndex);
  }
  void DeleteItem(IUnknown* item) override { DeleteItemIntf(item); }
  void DeleteItems(const std::vector<Ref<IUnknown>>& items) override { DeleteItemsIntf(items); }
  bool Contains(IUnknown* item) override { return IndexOfIntf(item) >= 0; }
  int32_t IndexOf(IUnknown* item) override { return IndexOfIntf(item); }
  int32_t GetListItemIndex(IUnknown* item) override { return GetListItemIndexIntf(item); }
  Ref<IQZItem> ItemAt(int32_t index) override;
  bool ContainsItem(IQZItem* item) override { return IndexOfIntf(item) >= 0; }
  int32_t IndexOfItem(IQZItem* item) override { return IndexOfIntf(item); }
  int32_t GetItemIndex(IQZItem* item) override { return GetListItemIndexIntf(item); }
  using TQZCustomCollection::IndexOfItem;

 protected:
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
  TQZCustomCollectionItem* LoadItem(IQZConfigReaderElement* element) override;
  TQZCustomCollectionItem* LoadItemByKey(IQZConfigReaderElement* element, bool matchOnly,
                                         int32_t position, bool& created) override;
  void TransferItemKey(TQZCustomCollectionItem* oldItem, TQZCustomCollectionItem* newItem) override;
  void DoDispose() override;
  // Index maintenance.
  void AddGuidEntry(TQZGuidedCollectionItem* item);
  bool RemoveGuidEntry(const TGUID& guid, TQZGuidedCollectionItem* item);

 private:
  friend class TQZGuidedCollectionItem;
  // The items by GUID, those of one GUID in address order (a lookup answers the lowest), and
  // the GUIDs that more than one item holds, in key order, so that the check at a bracket's
  // end costs nothing while there are none. Made on the first entry.
  class TGuidIndex;
  // Enters the item under the GUID without the duplicate check.
  void InsertGuidEntry(const TGUID& guid, TQZGuidedCollectionItem* item);
  std::unique_ptr<TGuidIndex> fGuidIndex;
};

class TQZNamedGuidedCollection;

class TQZNamedGuidedCollectionItem
    : public TQZImplementsForwarding<TQZGuidedCollectionItem, TQZForwards<IQZGuidedCollectionItem>,
                                     IQZNamedGuidedCollectionItem> {
  QZ_CLASS(TQZNamedGuidedCollectionItem, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TQZNamedGuidedCollectionItem)

 public:
  const std::string& Name() const noexcept { return fName; }
  void SetName(std::string_view value) { SetNameEx(value, true); }
  // updateGuid: a non-empty name gives the name-based GUID, an empty one a random GUID.
  void SetNameEx(std::string_view value, bool updateGuid);
  // False when GUID and name already are these; else stores both (no re-derivation).
  bool SetGuidAndName(const TGUID& guid, std::string_view name);
  // The name-based GUID of a key under the collection's options.
  virtual TGUID GuidFromKey(std::string_view key) const;
  // The item's type declares the "Name" attribute.
  bool IsNameStored() const { return PublishesAttribute("Name"); }
  // From IQZNamedGuidedCollectionItem: name and GUID together, then the display name; from
  // IQZGuidedCollectionItem as the guided item; else the unsupported-interface error.
  void AssignFrom(IUnknown* source) override;
  // Named: a unique name and its GUID; unnamed: a random GUID.
  void NewGuid() override;
  TQZNamedGuidedCollection* NamedGuidedCollection() const noexcept;

  std::string GetDisplayName() const override {
    return fDisplayName.empty() ? fName : fDisplayName;
  }
  void SetDisplayName(std::string_view value) override;
  bool StoreDisplayName() const override;
  void Assign(TQZObject* source) override;

  std::string get_Name() override { return fName; }
  Ref<IQZNamedGuidedCollection> GetNamedGuidedCollection() override;
  void set_DisplayName(std::string_view value) override { SetDisplayName(value); }
  void set_Index(int32_t value) override { SetIndex(value); }

 protected:
  virtual void BeforeNameChange(std::string_view /*newName*/) {}
  virtual void AfterNameChange(std::string_view /*oldName*/) {}
  void LoadKey(IQZConfigReaderElement* reader, const TGUID& guid) override;
  void DoDispose() override;

 private:
  friend class TQZNamedGuidedCollection;
  std::string fName;
};

class TQZNamedGuidedCollection
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZGuidedCollection>,
                                     IQZNamedGuidedCollection> {
  QZ_CLASS(TQZNamedGuidedCollection, TQZGuidedCollection)
  QZ_PUBLISHED(TQZNamedGuidedCollection)

 public:
  explicit TQZNamedGuidedCollection(TQZObject* owner = nullptr,
                                    TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}
  void AfterConstruction() noexcept override;
  TQZItemClass ItemBaseClass() const override;

  virtual TQZCollectionOptions Options() const { return {}; }
  virtual std::string ItemBaseName() const { return "Item"; }
  // Not empty: names are generated paired with display names (GeneratePairedName).
  virtual std::string DisplayBaseName() const { return {}; }
  // The generated name of an item (display name: set by paired generation).
  virtual std::string GenerateItemName(TQZNamedGuidedCollectionItem* item,
                                       std::string& displayName);
  // The name-change bracket, as the named collection's: unnamed arrivals inside it are only
  // flagged; the outermost close with notify and the flag set runs FixDuplicateNames.
  void BeginNameChange();
  void EndNameChange(bool notify);
  bool NameFixPending() const noexcept { return fNameFix; }
  void FixDuplicateNames();
  virtual bool IsValidItemName(TQZNamedGuidedCollectionItem* /*item*/,
                               std::string_view name) const {
    return TQZCollection::IsValidName(name);
  }
  bool NamesEqual(std::string_view a, std::string_view b) const;
  TQZNamedGuidedCollectionItem* NamedItemAtIndex(int32_t index) const {
    return static_cast<TQZNamedGuidedCollectionItem*>(GetItem(index));
  }
  virtual TQZNamedGuidedCollectionItem* FindItemByNameInternal(std::string_view name) const;
  TQZNamedGuidedCollectionItem* GetItemByName(std::string_view name) const;
  bool ExistsName(std::string_view name) const { return FindItemByNameInternal(name) != nullptr; }
  std::string MakeUniqueItemName(TQZNamedGuidedCollectionItem* item, std::string_view candidate);
  TQZNamedGuidedCollectionItem* AddItemWithGuidAndName(const TGUID& guid, std::string_view name);

  void BeginUpdate() override;
  void EndUpdate() override;
  void BeginChange() override;
  void EndChange(bool notify) override;
  void Clear() override;

  // Interfaces (the new entry's inherited methods answer as the guided collection's, through the
  // forwarding mixin).
  Ref<IQZNamedGuidedCollectionItem> NamedGuidedItemAt(int32_t index) override;
  Ref<IQZNamedGuidedCollectionItem> FindItemByName(std::string_view name) override;
  Ref<IQZNamedGuidedCollectionItem> ItemByName(std::string_view name) override;
  bool Exists(std::string_view name) override { return ExistsName(name); }
  int32_t IndexByName(std::string_view name) override;
  int32_t GetItemIndexByName(std::string_view name) override;

 protected:
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
  TQZCustomCollectionItem* LoadItemByKey(IQZConfigReaderElement* element, bool matchOnly,
                                         int32_t position, bool& created) override;
  // The new item takes over the old one's GUID and name with their index entries.
  void TransferItemKey(TQZCustomCollectionItem* oldItem, TQZCustomCollectionItem* newItem) override;
  void DoDispose() override;

 private:
  friend class TQZNamedGuidedCollectionItem;
  TQZCollectionNameKeys NameKeys() const;
  Ref<IQZNamedObjectList> fNameIndex;
  mutable TQZCollectionNameList fNames;
  int32_t fNameChangeCount = 0;
  bool fNameFix = false;
};

// In a class deriving from TQZNamedGuidedCollection, the seven typed lookups an interface
// names after Item: Item##At (by index, through AtFn), Find##Item##ByName and Item##ByName,
// Find##Item##ByGuid and Item##ByGuid, and Find##Item and Get##Item (by a KeyType object,
// through FindFn and GetFn). Each answers the found item's ItemIntf; the Get and By forms raise
// where the collection's own lookups do. The lookups are called through this, so that a class
// template over such a collection answers them too.
#define QZ_NAMED_GUIDED_ITEM_LOOKUPS(ItemIntf, Item, AtFn, KeyType, FindFn, GetFn) \
  ::qz::Ref<ItemIntf> Item##At(int32_t Index) override {                           \
    return QueryItemInterface<ItemIntf>(this->AtFn(Index));                        \
  }                                                                                \
  ::qz::Ref<ItemIntf> Find##Item##ByName(std::string_view Name) override {         \
    return QueryItemInterface<ItemIntf>(this->FindItemByNameInternal(Name));       \
  }                                                                                \
  ::qz::Ref<ItemIntf> Item##ByName(std::string_view Name) override {               \
    return QueryItemInterface<ItemIntf>(this->GetItemByName(Name));                \
  }                                                                                \
  ::qz::Ref<ItemIntf> Find##Item##ByGuid(const ::qz::TGUID& Guid) override {       \
    return QueryItemInterface<ItemIntf>(this->FindItemByGuidInternal(Guid));       \
  }                                                                                \
  ::qz::Ref<ItemIntf> Item##ByGuid(const ::qz::TGUID& Guid) override {             \
    return QueryItemInterface<ItemIntf>(this->GetItemByGuid(Guid));                \
  }                                                                                \
  ::qz::Ref<ItemIntf> Find##Item(KeyType* Key) override {                          \
    return QueryItemInterface<ItemIntf>(this->FindFn(Key));                        \
  }                                                                                \
  ::qz::Ref<ItemIntf> Get##Item(KeyType* Key) override {                           \
    return QueryItemInterface<ItemIntf>(this->GetFn(Key));                         \
  }

// The same seven lookups answered by forwarding to To (an expression naming an object that
// answers them), for a wrapper over such a collection.
#define QZ_NAMED_GUIDED_ITEM_LOOKUPS_VIA(ItemIntf, Item, KeyType, To)                   \
  ::qz::Ref<ItemIntf> Item##At(int32_t Index) override { return To->Item##At(Index); }  \
  ::qz::Ref<ItemIntf> Find##Item##ByName(std::string_view Name) override {              \
    return To->Find##Item##ByName(Name);                                                \
  }                                                                                     \
  ::qz::Ref<ItemIntf> Item##ByName(std::string_view Name) override {                    \
    return To->Item##ByName(Name);                                                      \
  }                                                                                     \
  ::qz::Ref<ItemIntf> Find##Item##ByGuid(const ::qz::TGUID& Guid) override {            \
    return To->Find##Item##ByGuid(Guid);                                                \
  }                                                                                     \
  ::qz::Ref<ItemIntf> Item##ByGuid(const ::qz::TGUID& Guid) override {                  \
    return To->Item##ByGuid(Guid);                                                      \
  }                                                                                     \
  ::qz::Ref<ItemIntf> Find##Item(KeyType* Key) override { return To->Find##Item(Key); } \
  ::qz::Ref<ItemIntf> Get##Item(KeyType* Key) override { return To->Get##Item(Key); }

}  // namespace qz
