// Named collections: items with a name, an optional sorted name index that keeps names unique,
// automatic naming (Item0, Item1 ...), identifier validation, a case rule, name lookups for
// clients, name-keyed loading and a compact binary form.
//
// Options (class-level, Options()), a set: automatic naming, identifier names (compared
// without the locale), a name index (unique names), case-sensitive names.
//
//     class TMyColumns : public TQZCollection {
//       TQZCollectionOptions Options() const override { return {coAutoName, coNameIndex}; }
//     };
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "config/collection.h"
#include "config/config_intf_forward.h"
#include "core/text/format.h"
#include "core/values/sets.h"

namespace qz {

// The options of a collection: bit n of the set is the option of ordinal n (1, 2, 4 and 8).
enum TQZCollectionOption : uint8_t {
  coAutoName = 0,       // an item added without a name is named (Item0, Item1 ...)
  coIdentifiers = 1,    // names must be identifiers, compared without the locale
  coNameIndex = 2,      // unique names, kept in a sorted index
  coCaseSensitive = 3,  // names compare with regard to case
};
using TQZCollectionOptions = TQZSet<TQZCollectionOption, uint8_t>;
// Options combine as a set ({coAutoName, coNameIndex}); the integer operators of two options
// would combine their ordinals, so they are refused.
TQZCollectionOptions operator|(TQZCollectionOption, TQZCollectionOption) = delete;
TQZCollectionOptions operator&(TQZCollectionOption, TQZCollectionOption) = delete;

inline constexpr TQZMessage<1> SInvalidIdentifier = "\"%s\" is not a valid identifier";
inline constexpr TQZMessage<2> SItemNameExists = "%s with \"%s\" name already exists";
inline constexpr TQZMessage<0> SStreamReadError = "Stream read error";

// The binary form's byte buffers: little-endian int32 and length-prefixed UTF-8.
class TQZByteWriter {
 public:
  explicit TQZByteWriter(std::string& out) noexcept : fOut(out) {}
  void WriteInt32(int32_t value);
  void WriteString(std::string_view value);

 private:
  std::string& fOut;
};

// Every read checks the remaining length first and raises "Stream read error" when the data
// is shorter than announced (or a length is negative).
class TQZByteReader {
 public:
  explicit TQZByteReader(std::string_view data) noexcept : fData(data) {}
  int32_t ReadInt32();
  std::string ReadString();
  size_t Remaining() const noexcept { return fData.size() - fPos; }

 private:
  std::string_view fData;
  size_t fPos = 0;
};

// Whether two names are equal under a collection's options when it has no name index:
// coCaseSensitive exact, else coIdentifiers ASCII case folding, else the locale's collation with
// case ignored (the rule the index applies).
bool CollectionNamesEqual(std::string_view a, std::string_view b, TQZCollectionOptions options);
// A name index keeping the names as the options compare them.
Ref<IQZNamedObjectList> NewCollectionNameIndex(TQZCollectionOptions options);

// The names of a collection's items by key under the options' case rule, for collections
// without a name index: built from the items on first use (or when the rule changed), then
// kept with every arrival, departure and rename, so that look-ups and unique names cost one
// key each. Equal names are accepted.
class TQZCollectionNameList {
 public:
  using TNameOf = const std::string& (*)(const TQZBaseCollectionItem* item);
  // The list, built when missing; the item arriving (see Arriving) is left for Added.
  TQZNamedObjectList* Get(const TQZBaseCollection* collection, TQZCollectionOptions options,
                          TNameOf nameOf);
  void Added(std::string_view name, TQZBaseCollectionItem* item);
  void Removed(std::string_view name, TQZBaseCollectionItem* item);
  void Renamed(TQZBaseCollectionItem* item, std::string_view oldName, std::string_view newName);
  void Reset() noexcept { fList = nullptr; }
  // The item being added while its arrival is handled (named before Added).
  TQZBaseCollectionItem* Arriving = nullptr;

 private:
  std::mutex fLock;  // Get against Get (a look-up is a reader); writers are serialised
  Ref<TQZInterfacedNamedObjectList> fList;
  TQZCollectionOptions fRule;
};

// Sets a name list's arriving item for a scope.
class TQZArrivingItemScope {
 public:
  TQZArrivingItemScope(TQZCollectionNameList& names, TQZBaseCollectionItem* item) noexcept
      : fNames(names) {
    fNames.Arriving = item;
  }
  ~TQZArrivingItemScope() { fNames.Arriving = nullptr; }
  TQZArrivingItemScope(const TQZArrivingItemScope&) = delete;
  TQZArrivingItemScope& operator=(const TQZArrivingItemScope&) = delete;

 private:
  TQZCollectionNameList& fNames;
};

// The name keys of a collection whose items carry names (named and named-guided collections):
// look-ups, unique names and index entries go through the collection's name index when it has
// one (entries of other collections in a shared index are passed over), else by the options'
// case rule (CollectionNamesEqual) over the items in list order, kept by key in the
// collection's name list.
class TQZCollectionNameKeys {
 public:
  // The name of an item of the collection.
  using TNameOf = const std::string& (*)(const TQZBaseCollectionItem* item);
  TQZCollectionNameKeys(const TQZBaseCollection* collection, IQZNamedObjectList* index,
                        TQZCollectionOptions options, TNameOf nameOf,
                        TQZCollectionNameList& names) noexcept
      : fCollection(collection), fIndex(index), fOptions(options), fNameOf(nameOf), fNames(names) {}

  // The item of the collection holding the name, nil when none.
  TQZBaseCollectionItem* Find(std::string_view name) const;
  // A name that no item but item holds: the candidate itself when free, else numbered on.
  std::string MakeUnique(TQZBaseCollectionItem* item, std::string_view candidate) const;
  // newItem takes over oldItem's entry under oldName; its own entry under newItemName goes.
  void Transfer(TQZBaseCollectionItem* oldItem, std::string_view oldName,
                TQZBaseCollectionItem* newItem, std::string_view newItemName) const;
  // Removes the collection's own entries from the index (and forgets the name list).
  void RemoveOwnEntries() const;

 private:
  const TQZBaseCollection* fCollection;
  IQZNamedObjectList* fIndex;
  TQZCollectionOptions fOptions;
  TNameOf fNameOf;
  TQZCollectionNameList& fNames;
};

// Paired name and display-name generation: nameStem + number when free (display: displayStem +
// number); else the first free nameStem + separator + N, continuing a trailing number of the
// stem, with the display name displayStem + N (Expr / Expression, 3, Expr3 taken: Expr_4 and
// Expression4). A negative number has no number text.
std::string GeneratePairedName(std::string_view nameStem, std::string_view displayStem,
                               int32_t number, const std::function<bool(std::string_view)>& exists,
                               std::string& displayName);

class TQZCollection;

class TQZCollectionItem
    : public TQZPersistItemImplements<TQZCustomCollectionItem, IQZCollectionItem,
                                      IQZCustomCollectionItemDef> {
  QZ_CLASS(TQZCollectionItem, TQZCustomCollectionItem)
  QZ_PUBLISHED(TQZCollectionItem)

 public:
  const std::string& Name() const noexcept { return fName; }
  virtual void SetName(std::string_view value);
  // The item's type declares the "Name" attribute.
  bool IsNameStored() const { return PublishesAttribute("Name"); }
  // From IQZCollectionItem: name, then display name; else as the custom item.
  void AssignFrom(IUnknown* source) override;
  TQZCollection* NamedCollection() const noexcept;

  std::string GetDisplayName() const override {
    return fDisplayName.empty() ? fName : fDisplayName;
  }
  void SetDisplayName(std::string_view value) override;
  bool StoreDisplayName() const override;
  void Assign(TQZObject* source) override;
  virtual void LoadFromStream(TQZByteReader& reader);
  virtual void SaveToStream(TQZByteWriter& writer);
  // The item's weak item reference; it also answers IQZReference / IQZItemReference queries.
  Ref<IQZItemReference> GetItemReference() { return GetItemReferenceOf(this); }
  Ref<IQZReference> GetReference() override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  // Interfaces.
  int32_t get_Index() override { return GetIndex(); }
  Ref<IQZItems> GetItemParent() override;
  std::string get_Name() override { return fName; }
  Ref<IQZNamedItems> GetNamedParent() override;
  Ref<IQZCollection> get_Collection() override;
  std::string get_DisplayName() override { return GetDisplayName(); }
  int32_t get_ID() override { return ID(); }
  Ref<IQZCustomCollection> GetCustomCollection() override;
  Ref<IQZCustomCollectionDef> GetCustomCollectionDef() override;
  void set_DisplayName(std::string_view value) override { SetDisplayName(value); }
  void set_Index(int32_t value) override { SetIndex(value); }

 protected:
  virtual void BeforeNameChange(std::string_view /*newName*/) {}
  virtual void AfterNameChange(std::string_view /*oldName*/) {}
  void DoDispose() override;

 private:
  friend class TQZCollection;
  // Before a load reads the table's lines: the name, as the display name is kept relative to
  // it; the "Name" line is read here alone (KeysSetBeforeLoad).
  void LoadNameFirst(IQZConfigReaderElement* element);
  std::string fName;
};

class TQZCollection : public TQZPersistCollectionImplements<TQZCustomCollection, IQZCollection,
                                                            IQZCustomCollectionDef> {
  QZ_CLASS(TQZCollection, TQZCustomCollection)
  QZ_PUBLISHED(TQZCollection)

 public:
  explicit TQZCollection(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZPersistCollectionImplements(owner, itemClass) {}
  void AfterConstruction() noexcept override;

  TQZItemClass ItemBaseClass() const override;
  virtual TQZCollectionOptions Options() const { return {}; }
  virtual std::string ItemBaseName() const { return "Item"; }
  virtual std::string DisplayBaseName() const { return {}; }
  virtual bool IsValidItemName(TQZCollectionItem* /*item*/, std::string_view name) const {
    return IsValidName(name);
  }
  // Not empty, an ASCII letter or "_" first, then ASCII letters, digits and "_".
  static bool IsValidName(std::string_view name) noexcept;
  // Equal names under the collection's case rule.
  bool NamesEqual(std::string_view a, std::string_view b) const;
  // The name index in use (nil without one); a subclass may keep it elsewhere.
  virtual IQZNamedObjectList* NameIndex() const noexcept { return fNameIndex.get(); }

  TQZCollectionItem* NamedItemAtIndex(int32_t index) const {
    return static_cast<TQZCollectionItem*>(GetItem(index));
  }
  virtual TQZCollectionItem* FindItemByNameInternal(std::string_view name) const;
  // Raises "%s with "%s" name not found".
  TQZCollectionItem* GetItemByName(std::string_view name) const;
  // The generated name of an item (display name: in/out for paired generation).
  virtual std::string GenerateItemName(TQZCollectionItem* item, std::string& displayName);
  // A name that no other item holds (the candidate itself when free).
  std::string MakeUniqueItemName(TQZCollectionItem* item, std::string_view candidate);

  void BeginUpdate() override;
  void EndUpdate() override;
  void BeginChange() override;
  void EndChange(bool notify) override;
  void Clear() override;

  // A counted bracket for renaming many items. Unnamed items that arrive inside it are not
  // named (only the name-fix flag is set); closing the outermost bracket with the flag set
  // and notify true runs FixDuplicateNames.
  void BeginNameChange();
  void EndNameChange(bool notify);
  int32_t NameChangeCount() const noexcept { return fNameChangeCount; }
  bool NameFixPending() const noexcept { return fNameFix; }
  // Gives every item but the first of each group of equal names a unique name (SetName),
  // inside a change bracket.
  void FixDuplicateNames();
  // An unnamed item gets a generated name (SetName) when the collection names items.
  void EnsureItemName(TQZCollectionItem* item);
  using TNameOf = std::function<std::string(TQZCollectionItem*)>;
  using TItemFilter = std::function<bool(TQZCollectionItem*)>;
  // Raises the same-names error when two items (of those the filter accepts; nil: all) have
  // equal names by nameOf under the case rule of index (nil: the collection's rule).
  void CheckItemNames(IQZNamedObjectList* index, const TNameOf& nameOf,
                      const TItemFilter& filter = {}) const;

  // The binary form: count, then each item (name, display name, ID).
  virtual void LoadFromStream(TQZByteReader& reader);
  virtual void SaveToStream(TQZByteWriter& writer);

  // Interfaces.
  int32_t get_Count() override { return GetCount(); }
  Ref<IUnknown> getItem(int32_t index) override;
  bool Contains(IUnknown* item) override { return IndexOf(item) >= 0; }
  int32_t IndexOf(IUnknown* item) override;
  int32_t GetListItemIndex(IUnknown* item) override;
  Ref<IQZItem> ItemAt(int32_t index) override;
  bool ContainsItem(IQZItem* item) override { return Contains(item); }
  int32_t IndexOfItem(IQZItem* item) override { return IndexOf(item); }
  int32_t GetItemIndex(IQZItem* item) override { return GetListItemIndex(item); }
  Ref<IQZNamedItem> NamedItemAt(int32_t index) override;
  Ref<IQZNamedItem> FindNamedItem(std::string_view name) override;
  Ref<IQZNamedItem> NamedItemByName(std::string_view name) override;
  bool Exists(std::string_view name) override { return FindItemByNameInternal(name) != nullptr; }
  int32_t IndexByName(std::string_view name) override;
  int32_t GetItemIndexByName(std::string_view name) override;
  Ref<IQZCollectionItem> CollectionItemAt(int32_t index) override;
  Ref<IQZCollectionItem> FindCollectionItem(std::string_view name) override;
  Ref<IQZCollectionItem> CollectionItemByName(std::string_view name) override;
  using TQZCustomCollection::IndexOfItem;
  Ref<IQZCustomCollectionItem> CustomItemAt(int32_t index) override;
  Ref<IQZCustomCollectionItemDef> get_Add() override;
  Ref<IQZCustomCollectionItemDef> CustomItemDefAt(int32_t index) override;
  void Delete(int32_t index) override { TQZCustomCollection::Delete(index); }
  void Move(int32_t fromIndex, int32_t toIndex) override {
    TQZCustomCollection::Move(fromIndex, toIndex);
  }
  void DeleteItem(IUnknown* item) override { DeleteItemIntf(item); }
  void DeleteItems(const std::vector<Ref<IUnknown>>& items) override { DeleteItemsIntf(items); }

 protected:
  virtual Ref<IQZNamedObjectList> CreateNameIndex(TQZCollectionOptions options);
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
  TQZCustomCollectionItem* LoadItemByKey(IQZConfigReaderElement* element, bool matchOnly,
                                         int32_t position, bool& created) override;
  void TransferItemKey(TQZCustomCollectionItem* oldItem, TQZCustomCollectionItem* newItem) override;
  void DoDispose() override;
  TQZCollectionItem* ItemOf(IUnknown* intf) const;

 private:
  friend class TQZCollectionItem;
  TQZCollectionNameKeys NameKeys() const;
  // A list that accepts equal names, under the case rule of index (nil: the collection's).
  Ref<IQZNamedObjectList> NewNameList(IQZNamedObjectList* index) const;
  Ref<IQZNamedObjectList> fNameIndex;
  mutable TQZCollectionNameList fNames;
  int32_t fNameChangeCount = 0;
  bool fNameFix = false;
};

}  // namespace qz
