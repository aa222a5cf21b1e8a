// Configuration-persist objects and the reference-counted collection bases.
//
// 1. Config-persist variants of the root classes: the one root of every object that stores
//    settings. A class describes its stored form with the published-property idiom
//    (config/published_props.h, docs/persistence.md): QZ_PUBLISHED in the class, one
//    QZ_PUBLISHED_PROPERTIES table, RegisterPublishedClass<T>() in its module's Register...().
//    LoadConfig / SaveConfig load and save that table (ancestors' lines first); a class
//    overrides them only for what the table cannot say, and calls the inherited ones. The
//    registered published class is the class's scheme cell: a class that registers no table
//    of its own shares the scheme of its nearest registered ancestor, and a class whose parent
//    is the (unregistered) family root inherits nothing.
//
//        class TQZMyOptions : public TQZConfigPersistInterfacedObject {
//          QZ_CLASS(TQZMyOptions, TQZConfigPersistInterfacedObject)
//          QZ_PUBLISHED(TQZMyOptions)
//         public:
//          TQZMyOptions() { InitPublishedDefaults(this); }   // defaults from the table
//          ...accessors...
//        };
//
//    GetConfigSchemeType() answers the class's scheme type; the concrete classes answer
//    IQZConfigPersist / IQZConfigPersistEx (Load -> LoadConfig, Save -> SaveConfig).
//
// 2. Collection bases. TQZBaseCollection owns an ordered list of TQZBaseCollectionItem objects
//    of one item class (created through the item class's factory), numbers them with IDs in
//    insertion order, counts an update bracket (BeginUpdate / EndUpdate -> Update(nil) at the
//    outermost end) and reports additions, extractions, deletions, moves into the collection
//    and item disposal through Notify / ItemNotify / DoItemNotify. Items carry the reference
//    that their collection holds: Free() of a collected item removes it and drops that
//    reference; an item referenced from outside stays a disposed shell.
//
//        auto* c = New<TQZReferencedCollection>(owner, ItemClassOf<TMyItem>());
//        auto* item = static_cast<TMyItem*>(c->Add());
//        c->Delete(0);   // notifications: deleting, disposing, extracting
//        c->Free();
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_tree.h"
#include "config/published_props.h"
#include "core/base/object.h"
#include "core/base/reference.h"
#include "core/text/format.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Scheme types of classes.

// The registered published class whose scheme cls uses: the nearest registered ancestor of cls
// (cls itself included) that is familyRoot or lies below it; nil when there is none.
const TClassInfo* FindConfigSchemeOwnerClass(const TClassInfo* cls, const TClassInfo* familyRoot);
// The scheme type of cls within the family; raises the abstract-call error "Abstract method
// calling %s.%s" (cls, "SchemeTypeCell") when no class of the family up to cls registered one.
Ref<IQZConfigSchemeType> GetConfigSchemeType(const TClassInfo* cls, const TClassInfo* familyRoot);
// Loads / saves the published properties of obj's owner class (ancestors first); nothing when
// obj's class has no registered published class.
void LoadPublishedConfig(IQZConfigReader* reader, TQZObject* obj);
void SavePublishedConfig(IQZConfigWriter* writer, const TQZObject* obj);
// The same within a scheme family: raises the abstract-call error "Abstract method calling
// %s.%s" (obj's class, method) when no class of the family up to obj's class registered a
// table.
void LoadFamilyConfig(IQZConfigReader* reader, TQZObject* obj, const TClassInfo* familyRoot,
                      std::string_view method);
void SaveFamilyConfig(IQZConfigWriter* writer, const TQZObject* obj, const TClassInfo* familyRoot,
                      std::string_view method);

// The configuration virtuals added to a root class. Not used directly: see the classes below.
template <class Base>
class TQZConfigPersistVirtuals : public Base {
 public:
  using Base::Base;
  // Reads / writes the object's settings: its published table. The abstract-call error when
  // no class of the family registered one.
  virtual void LoadConfig(IQZConfigReaderElement* reader);
  virtual void SaveConfig(IQZConfigWriterElement* writer);
  // The first class of the scheme family (the class that declares the virtuals).
  virtual const TClassInfo* ConfigSchemeFamilyRoot() const noexcept = 0;
  Ref<IQZConfigSchemeType> GetConfigSchemeType() const {
    return qz::GetConfigSchemeType(this->ClassType(), ConfigSchemeFamilyRoot());
  }

 protected:
  void LoadPublishedConfig(IQZConfigReader* reader) { qz::LoadPublishedConfig(reader, this); }
  void SavePublishedConfig(IQZConfigWriter* writer) const { qz::SavePublishedConfig(writer, this); }
};

namespace detail {
[[noreturn]] void RaiseAbstractConfigMethod(const TQZObject* obj, std::string_view method);
}  // namespace detail

template <class Base>
void TQZConfigPersistVirtuals<Base>::LoadConfig(IQZConfigReaderElement* reader) {
  LoadFamilyConfig(reader, this, ConfigSchemeFamilyRoot(), "LoadConfig");
}
template <class Base>
void TQZConfigPersistVirtuals<Base>::SaveConfig(IQZConfigWriterElement* writer) {
  SaveFamilyConfig(writer, this, ConfigSchemeFamilyRoot(), "SaveConfig");
}

// Adds the IQZConfigPersist / IQZConfigPersistEx entry (one entry answers both) and further
// interfaces to a config-persist class.
template <class Custom, class... More>
class TQZConfigPersistImplements : public TQZImplements<Custom, IQZConfigPersistEx, More...> {
 public:
  using TQZImplements<Custom, IQZConfigPersistEx, More...>::TQZImplements;
  void Load(IQZConfigReaderElement* reader) override { this->LoadConfig(reader); }
  void Save(IQZConfigWriterElement* writer) override { this->SaveConfig(writer); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return this->GetConfigSchemeType(); }
};

#define QZ_CONFIG_PERSIST_ROOT(Cls)                                       \
 public:                                                                  \
  const ::qz::TClassInfo* ConfigSchemeFamilyRoot() const noexcept final { \
    return Cls::StaticClass();                                            \
  }                                                                       \
                                                                          \
 private:

class TQZCustomConfigPersistObject : public TQZConfigPersistVirtuals<TQZObject> {
  QZ_CLASS(TQZCustomConfigPersistObject, TQZObject)
  QZ_CONFIG_PERSIST_ROOT(TQZCustomConfigPersistObject)
};
class TQZConfigPersistObject : public TQZConfigPersistImplements<TQZCustomConfigPersistObject> {
  QZ_CLASS(TQZConfigPersistObject, TQZCustomConfigPersistObject)
};

class TQZCustomConfigPersistInterfacedObject
    : public TQZConfigPersistVirtuals<TQZCustomInterfacedObject> {
  QZ_CLASS(TQZCustomConfigPersistInterfacedObject, TQZCustomInterfacedObject)
  QZ_CONFIG_PERSIST_ROOT(TQZCustomConfigPersistInterfacedObject)
};
class TQZConfigPersistInterfacedObject
    : public TQZConfigPersistImplements<TQZCustomConfigPersistInterfacedObject> {
  QZ_CLASS(TQZConfigPersistInterfacedObject, TQZCustomConfigPersistInterfacedObject)
};

class TQZCustomConfigPersistReferencedInterfacedObject
    : public TQZConfigPersistVirtuals<TQZCustomReferencedInterfacedObject> {
  QZ_CLASS(TQZCustomConfigPersistReferencedInterfacedObject, TQZCustomReferencedInterfacedObject)
  QZ_CONFIG_PERSIST_ROOT(TQZCustomConfigPersistReferencedInterfacedObject)
};

class TQZCustomConfigPersistReferencedHybridObject
    : public TQZConfigPersistVirtuals<TQZCustomReferencedHybridObject> {
  QZ_CLASS(TQZCustomConfigPersistReferencedHybridObject, TQZCustomReferencedHybridObject)
  QZ_CONFIG_PERSIST_ROOT(TQZCustomConfigPersistReferencedHybridObject)

 public:
  explicit TQZCustomConfigPersistReferencedHybridObject(IUnknown* controller = nullptr) noexcept
      : TQZConfigPersistVirtuals(controller) {}
};
class TQZConfigPersistReferencedHybridObject
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject> {
  QZ_CLASS(TQZConfigPersistReferencedHybridObject, TQZCustomConfigPersistReferencedHybridObject)
};

class TQZCustomConfigPersistHybridObject : public TQZConfigPersistVirtuals<TQZCustomHybridObject> {
  QZ_CLASS(TQZCustomConfigPersistHybridObject, TQZCustomHybridObject)
  QZ_CONFIG_PERSIST_ROOT(TQZCustomConfigPersistHybridObject)

 public:
  explicit TQZCustomConfigPersistHybridObject(IUnknown* controller = nullptr) noexcept
      : TQZConfigPersistVirtuals(controller) {}
};
class TQZConfigPersistHybridObject
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject> {
  QZ_CLASS(TQZConfigPersistHybridObject, TQZCustomConfigPersistHybridObject)
};

// ---------------------------------------------------------------------------------------
// Lightweight interfaced persistent objects (no disposal protocol): an atomic count, freed at
// its last release; Destroy() of a referenced one raises "Failed to delete the object of %s
// class due to interface references to it: %d". Assign refuses every source it does not know.
class TCustomInterfacedPersistent : public TCustomInterfacedObject {
  QZ_CLASS(TCustomInterfacedPersistent, TCustomInterfacedObject)

 public:
  // Raises "Cannot assign a %s to a %s" (source class or nil, this class).
  virtual void Assign(const TCustomInterfacedPersistent* source);
};
class TInterfacedPersistent : public TImplements<TCustomInterfacedPersistent, IUnknown> {
  QZ_CLASS(TInterfacedPersistent, TCustomInterfacedPersistent)
};

// ---------------------------------------------------------------------------------------
// Collection bases.

class TQZBaseCollection;
class TQZBaseCollectionItem;

// The item class of a collection: class information plus the virtual constructor.
struct TQZItemClass {
  const TClassInfo* (*Info)() noexcept = nullptr;
  // Constructs an item (owner-held, count 1) without a collection.
  TQZBaseCollectionItem* (*Construct)() = nullptr;

  constexpr TQZItemClass() noexcept = default;
  constexpr TQZItemClass(const TClassInfo* (*info)() noexcept,
                         TQZBaseCollectionItem* (*construct)()) noexcept
      : Info(info), Construct(construct) {}
  const TClassInfo* Class() const noexcept { return Info ? Info() : nullptr; }
  explicit operator bool() const noexcept { return Info != nullptr; }
  bool InheritsFrom(const TClassInfo* cls) const noexcept {
    const TClassInfo* c = Class();
    return c && c->InheritsFrom(cls);
  }
  friend bool operator==(const TQZItemClass& a, const TQZItemClass& b) noexcept {
    return a.Class() == b.Class();
  }
  // The virtual constructor: constructs the item, inserts it into collection (when given) and
  // runs the item's AfterCreate. With a collection the count is the collection's reference;
  // without one the caller owns it (Free()). An item that a change handler frees while it is
  // being added raises "The new item was removed from its collection while it was being
  // added" (AfterCreate does not run on it).
  TQZBaseCollectionItem* Create(TQZBaseCollection* collection) const;
};

template <class T>
constexpr TQZItemClass ItemClassOf() noexcept {
  return TQZItemClass(&T::StaticClass, []() -> TQZBaseCollectionItem* { return New<T>(); });
}

// Platform notification of the collection (the byte passed to ItemNotify).
enum TCollectionNotification : uint8_t {
  cnAdded = 0,
  cnExtracting = 1,
  cnDeleting = 2,
  cnMovingIn = 3,   // the item is about to move into this collection from another one
  cnDisposing = 4,  // the item is being disposed
};

inline constexpr TQZMessage<0> SItemNotInList =
    "The processed item does not belong to the specified list";
inline constexpr TQZMessage<1> SListIndexError = "List index (%d) out of bounds";
inline constexpr TQZMessage<0> SInvalidItemClass = "Invalid property value";
inline constexpr TQZMessage<2> SAssignError = "Cannot assign a %s to a %s";
inline constexpr TQZMessage<0> SItemRemovedWhileAdding =
    "The new item was removed from its collection while it was being added";

// Moves a new item (owned by the caller, already keyed) into collection, whose reference it
// then becomes, and with afterCreate runs its AfterCreate there. A refused item is freed and
// the error passes on; an item a change handler frees while it joins raises
// SItemRemovedWhileAdding (our own reference keeps its memory until then).
void JoinNewItem(TQZBaseCollectionItem* item, TQZBaseCollection* collection,
                 bool afterCreate = false);

class TQZBaseCollectionItem : public TQZObject {
  QZ_CLASS(TQZBaseCollectionItem, TQZObject)

 public:
  TQZBaseCollectionItem() noexcept = default;

  TQZBaseCollection* Collection() const noexcept { return fCollection; }
  // Moves the item: out of its collection (extracting) and into value (after telling value
  // cnMovingIn); the collection's reference goes with the item.
  virtual void SetCollection(TQZBaseCollection* value);
  int32_t ID() const noexcept { return fID; }
  // Position in the collection; -1 without one.
  virtual int32_t GetIndex() const;
  // Moves the item inside its collection (the list's index error outside it); Changed(true).
  virtual void SetIndex(int32_t value);
  // The class name here.
  virtual std::string GetDisplayName() const;
  // Changed(false) here.
  virtual void SetDisplayName(std::string_view value);
  // Asks the collection to Update(nil or this item) when it has no update open.
  virtual void Changed(bool allItems);
  // Here: "Cannot assign a %s to a %s".
  virtual void Assign(TQZObject* source);
  // The constructor body that runs after the item has joined its collection.
  virtual void AfterCreate() {}
  // Dispose request: a collected item is removed and the collection's reference dropped.
  void Dispose() noexcept override;

 protected:
  // Tells the collection cnDisposing.
  void BeforeDispose() noexcept override;
  // Leaves the collection.
  void DoDispose() override;
  // Stores the identifier (the one store of the item's ID); no checks, no notification.
  void StoreID(int32_t value) noexcept { fID = value; }

 private:
  friend class TQZBaseCollection;
  TQZBaseCollection* fCollection = nullptr;
  int32_t fID = 0;
};

// Adds the IUnknown entry.
class TQZIntfCollectionItem : public TQZImplements<TQZBaseCollectionItem, IUnknown> {
  QZ_CLASS(TQZIntfCollectionItem, TQZBaseCollectionItem)

 public:
  // Constructs an item without a collection, held by interface references alone (count 0).
  template <class T>
  static Ref<T> CreateDetached() {
    Owned<T> owned = NewOwned<T>();
    owned->AfterCreate();
    T* p = owned.detach();
    p->DecrementToZeroCount();
    return Ref<T>(p);
  }
  using TQZObject::DecrementToZeroCount;
};

class TQZReferencedCollectionItem : public TQZReferencedMixin<TQZIntfCollectionItem> {
  QZ_CLASS(TQZReferencedCollectionItem, TQZIntfCollectionItem)
};

class TQZBaseCollection : public TQZObject {
  QZ_CLASS(TQZBaseCollection, TQZObject)

 public:
  // A nil item class becomes DefaultItemClass(owner).
  explicit TQZBaseCollection(TQZObject* owner = nullptr, TQZItemClass itemClass = {});
  void AfterConstruction() noexcept override;

  TQZObject* Owner() const noexcept { return fOwner; }
  TQZItemClass ItemClass() const noexcept { return fItemClass; }
  virtual TQZItemClass DefaultItemClass(TQZObject* owner) const;
  // The least item class the collection accepts.
  virtual TQZItemClass ItemBaseClass() const;

  int32_t GetCount() const noexcept { return static_cast<int32_t>(fItems.size()); }
  int32_t Count() const noexcept { return GetCount(); }
  // Raises "List index (%d) out of bounds".
  TQZBaseCollectionItem* GetItem(int32_t index) const;
  TQZBaseCollectionItem* Item(int32_t index) const { return GetItem(index); }
  const std::vector<TQZBaseCollectionItem*>& Items() const noexcept { return fItems; }
  // Index of item in this collection, -1 otherwise (nil too).
  virtual int32_t IndexOfItem(const TQZBaseCollectionItem* item) const;
  // First item with the ID, nil when none.
  TQZBaseCollectionItem* FindItemID(int32_t id) const;
  int32_t NextID() const noexcept { return fNextID; }

  // A new item of the item class, appended.
  virtual TQZBaseCollectionItem* Add();
  TQZBaseCollectionItem* AddItem() { return Add(); }
  // A new item moved to index.
  TQZBaseCollectionItem* Insert(int32_t index);
  // Notifies cnDeleting, then frees the item.
  virtual void Delete(int32_t index);
  // Nil does nothing; an item of another list raises "The processed item does not belong
  // to the specified list".
  void DeleteItemObject(TQZBaseCollectionItem* item);
  // Frees every item (last first) inside an update bracket.
  virtual void Clear();
  // Moves an item as its SetIndex does (notifying); "List index (%d) out of bounds" for either
  // index outside the list.
  void Move(int32_t fromIndex, int32_t toIndex);
  // Clears and adds a copy (item Assign) of every item of a collection; else the base error.
  virtual void Assign(TQZObject* source);

  virtual void BeginUpdate();
  virtual void EndUpdate();
  int32_t UpdateCount() const noexcept { return fUpdateCount; }
  // Update(nil) when no update is open.
  void Changed();
  // The change notification: nil means the whole collection. Empty here.
  virtual void Update(TQZBaseCollectionItem* item);

  // Replaces oldItem (in collection) by newItem at the same index; newItem takes over oldItem's
  // keys (ItemReplaced). False for a nil collection or an old item without collection.
  static bool ReplaceItem(TQZBaseCollection* collection, TQZBaseCollectionItem* oldItem,
                          TQZBaseCollectionItem* newItem);

  bool IsDestroying() const noexcept { return fDestroying; }

 protected:
  // The platform notification (added, extracting, deleting); forwards to ItemNotify.
  virtual void Notify(TQZBaseCollectionItem* item, TCollectionNotification action);
  // Added and extracting call nothing; deleting and moving-in call DoItemNotify; disposing
  // calls it only while the collection is not being destroyed.
  virtual void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action);
  virtual void DoItemNotify(TQZBaseCollectionItem* /*item*/, TCollectionNotification /*action*/) {}
  // After ReplaceItem put newItem in oldItem's place. Empty here.
  virtual void ItemReplaced(TQZBaseCollectionItem* /*oldItem*/,
                            TQZBaseCollectionItem* /*newItem*/) {}
  // Names a new item (after its ID is set, before cnAdded). Empty here.
  virtual void SetItemName(TQZBaseCollectionItem* /*item*/) {}
  // Inserts / removes without any ownership change.
  virtual void InsertItem(TQZBaseCollectionItem* item);
  virtual void RemoveItem(TQZBaseCollectionItem* item);

  void BeforeDispose() noexcept override;
  void DoDispose() override;

  void CheckIndex(int32_t index) const;
  // While set, the outermost EndUpdate closes the bracket without Update(nil).
  void SetSuppressEndNotify(bool value) noexcept { fSuppressEndNotify = value; }
  // The ID the next inserted item gets (the one store of the counter).
  void SetNextID(int32_t value) noexcept { fNextID = value; }
  // The item list itself, for in-place reordering (callers refresh indexes and notify).
  std::vector<TQZBaseCollectionItem*>& MutableItems() noexcept { return fItems; }
  // Sets an item's identifier without checks.
  static void StoreItemID(TQZBaseCollectionItem* item, int32_t value) noexcept {
    item->fID = value;
  }
  // "Invalid property value" unless item is of the item class.
  void CheckItemClass(const TQZBaseCollectionItem* item) const;

 private:
  friend class TQZBaseCollectionItem;
  friend class TQZIntfCollectionItem;
  // The list move alone.
  void MoveItem(int32_t fromIndex, int32_t toIndex);
  // A refused arrival leaves again quietly (its ID back to the counter); a refused departure
  // returns to its place with its ID.
  void WithdrawItem(TQZBaseCollectionItem* item) noexcept;
  void RestoreItem(TQZBaseCollectionItem* item, int32_t index, int32_t id) noexcept;
  TQZObject* fOwner = nullptr;
  TQZItemClass fItemClass;
  std::vector<TQZBaseCollectionItem*> fItems;
  int32_t fUpdateCount = 0;
  int32_t fNextID = 0;
  bool fDestroying = false;
  bool fSuppressEndNotify = false;
};

class TQZIntfCollection : public TQZImplements<TQZBaseCollection, IUnknown> {
  QZ_CLASS(TQZIntfCollection, TQZBaseCollection)

 public:
  using TQZImplements::TQZImplements;
  TQZItemClass ItemBaseClass() const override;
  // A collection without owner held by interface references alone (count 0).
  template <class T = TQZIntfCollection>
  static Ref<T> CreateDetached(TQZItemClass itemClass) {
    T* p = New<T>(nullptr, itemClass);
    p->DecrementToZeroCount();
    return Ref<T>(p);
  }
  using TQZObject::DecrementToZeroCount;
};

class TQZReferencedCollection : public TQZReferencedMixin<TQZIntfCollection> {
  QZ_CLASS(TQZReferencedCollection, TQZIntfCollection)

 public:
  using TQZReferencedMixin::TQZReferencedMixin;
  TQZItemClass ItemBaseClass() const override;
};

// Contained in its owner: the controller is the owner's IUnknown entry unless given.
class TQZReferencedContainedCollection : public TQZContainedCount<TQZReferencedCollection> {
  QZ_CLASS(TQZReferencedContainedCollection, TQZReferencedCollection)

 public:
  explicit TQZReferencedContainedCollection(TQZObject* owner = nullptr,
                                            TQZItemClass itemClass = {}) noexcept;
  TQZReferencedContainedCollection(IUnknown* controller, TQZObject* owner,
                                   TQZItemClass itemClass) noexcept;
};

// Runs body inside an update bracket of the collection c (any object with BeginUpdate and
// EndUpdate); the bracket ends also when body raises.
template <class C, class F>
void InCollectionUpdate(C* c, F&& body) {
  c->BeginUpdate();
  try {
    body();
  } catch (...) {
    c->EndUpdate();
    throw;
  }
  c->EndUpdate();
}

}  // namespace qz
