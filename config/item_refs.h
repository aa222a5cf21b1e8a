// Item-list interfaces, unique-name helpers, the named object list (the sorted name index of
// the named collections), weak references to collection items, and the union and empty
// enumerators.
//
//     Ref<IQZNamedObjectList> index = Make<TQZInterfacedNamedObjectList>(false);
//     index->Add("Rate", item);
//     index->MakeUniqueName("Rate");   // "Rate_1"
//
// The item-list interfaces are declared in config/config.idl. C++ cannot overload on the result
// type: where an interface answers a method of its parent with another item type, the typed
// form has a name of its own (IQZItems::ItemAt for getItem, IQZNamedItems::NamedItemAt,
// IQZItemReference::GetItemTarget for get_Target); get_Parent of IQZItem and IQZNamedItem is an
// inline call over GetItemParent / GetNamedParent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config_intf.h"
#include "core/base/object.h"
#include "core/base/reference.h"
#include "core/containers/enumerators.h"
#include "core/text/format.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Unique names.

// a + b in 32-bit two's-complement arithmetic, the arithmetic of stored numbers: the largest
// int32 is followed by the smallest (identifiers counting on, numbers of names counting up).
constexpr int32_t WrapAddInt32(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// text followed by number in decimal.
std::string AppendNumber(std::string_view text, int32_t number);
// The decimal digits at the end of text: false when the last character is not a digit.
// separator is "_" when a "_" precedes the digits, else empty; position is the 1-based
// position where the separator (or the digits) start, 0 for an all-digit or empty text.
bool ParseTrailingNumber(std::string_view text, int32_t& number, std::string& separator,
                         int32_t& position);
bool HasTrailingNumber(std::string_view text, int32_t& number);
// Cuts a trailing number (and its separator) off text; N is that number + 1 (wrapping:
// Item2147483647 gives -2147483648). Without one, N is 1 and separator the default separator;
// the result tells which.
bool SplitTrailingNumber(std::string& text, std::string& separator, int32_t& n,
                         std::string_view defaultSeparator = "_");
// The candidate when contains() rejects it, else stem + separator + N for the first free N
// (Item -> Item_1, Item5 -> Item6, Item_5 -> Item_6, 12 -> 1213).
template <class Contains>
std::string MakeUniqueName(std::string_view candidate, Contains&& contains) {
  if (!contains(candidate)) return std::string(candidate);
  std::string stem(candidate), separator;
  int32_t n = 1;
  SplitTrailingNumber(stem, separator, n, "_");
  for (;; n = WrapAddInt32(n, 1)) {
    std::string name = AppendNumber(stem + separator, n);
    if (!contains(std::string_view(name))) return name;
  }
}

// ---------------------------------------------------------------------------------------
// The named object list.

// Objects kept in a named object list report their display name through this mixin (the
// same-names error quotes it); other objects report an empty text.
class TQZDisplayNamed {
 public:
  virtual std::string GetDisplayName() const = 0;

 protected:
  ~TQZDisplayNamed() = default;
};

inline constexpr TQZMessage<2> SNamedItemNotFound = "%s with \"%s\" name not found";
inline constexpr TQZMessage<3> SSameNames = "\"%s\" and \"%s\" items have the same \"%s\" names";
inline constexpr TQZMessage<0> SStringListDuplicates = "String list does not allow duplicates";

// Names are kept by their key under the list's rule (the collation sort key with the locale,
// the upper-cased ASCII name without it, the name itself when case-sensitive without the
// locale), so each name is compared once: a look-up, an add or a removal by name costs one key
// and one hash probe. The positional view (get_Objects, IndexOf ...) is sorted by key when it
// is asked for after a change.
class TQZNamedObjectList : public TQZImplements<TQZObject, IQZNamedObjectList> {
  QZ_CLASS(TQZNamedObjectList, TQZObject)

 public:
  // Sorted, case-insensitive, without the locale, rejecting duplicates.
  explicit TQZNamedObjectList(bool ownsObjects = false) noexcept : fOwnsObjects(ownsObjects) {}

  bool get_CaseSensitive() override { return fCaseSensitive; }
  bool get_UseLocale() override { return fUseLocale; }
  bool get_AllowDuplicates() override { return fAllowDuplicates; }
  int32_t get_Count() override { return fEntryCount; }
  TQZObject* get_Objects(int32_t index) override;
  TQZObject* FindObject(std::string_view name) override;
  TQZObject* ObjectByName(std::string_view name) override;
  void set_CaseSensitive(bool value) override;
  void set_UseLocale(bool value) override;
  void set_AllowDuplicates(bool value) override;
  void set_Objects(int32_t index, TQZObject* object) override;
  void ReplaceObject(std::string_view name, TQZObject* object) override;
  int32_t Add(std::string_view name, TQZObject* object) override;
  int32_t Rename(TQZObject* object, std::string_view oldName, std::string_view newName) override;
  void AddEntry(std::string_view name, TQZObject* object) override { Insert(name, object); }
  bool RenameEntry(TQZObject* object, std::string_view oldName, std::string_view newName) override;
  bool ContainsOther(std::string_view name, TQZObject* object) override;
  // The key of a name under the list's rule: names are equal exactly when their keys are.
  std::string NameKey(std::string_view name) const { return KeyOf(name); }
  // The objects of the entries with the key, in the list's order; how many there are; whether
  // the object has one of them (one probe).
  std::vector<TQZObject*> ObjectsOfKey(std::string_view key);
  size_t CountOfKey(std::string_view key);
  bool HoldsKey(std::string_view key, const TQZObject* object) const;
  // MakeUniqueName where only the entries of other objects than `object` (registered under
  // objectName) hold names.
  std::string MakeUniqueNameExcept(TQZObject* object, std::string_view objectName,
                                   std::string_view candidate);
  int32_t CompareNames(std::string_view a, std::string_view b) override;
  int32_t CompareAt(int32_t index, std::string_view name) override;
  int32_t CompareItems(int32_t index1, int32_t index2) override;
  std::string MakeUniqueName(std::string_view candidate) override;
  std::string MakeUniqueNameFor(TQZObject* object, std::string_view candidate) override;
  int32_t IndexOf(std::string_view name) override;
  int32_t IndexOfObject(std::string_view name, TQZObject* object) override;
  void Clear() override;
  void Delete(int32_t index) override;
  void Remove(std::string_view name, TQZObject* object) override;
  bool TryRemove(std::string_view name, TQZObject* object) override;
  // Takes out every entry whose object the filter picks, as deleting them one by one from the
  // end of the list would (an owned object is freed in that order too), in one pass over the
  // entries without sorting the positional view.
  void RemoveObjectsIf(const std::function<bool(TQZObject*)>& picked);
  void BeginUpdate() override;
  void EndUpdate() override;
  void CheckDuplicates() override;
  std::string get_Names(int32_t index) override;

 protected:
  void DoDispose() override;

 private:
  struct Entry {
    std::string Name;
    std::string Key;
    TQZObject* Object;
    Entry* Prev = nullptr;  // the entries of one key, in the order equal names keep
    Entry* Next = nullptr;
  };
  // The entries of one key, linked in the order equal names keep in the list.
  struct Group {
    Entry* First = nullptr;
    Entry* Last = nullptr;
    size_t Size = 0;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  // An object's entry under a key (Key views the entry's own key): removals and renames find
  // the entry without walking a group of equal names.
  struct Slot {
    const TQZObject* Object;
    std::string_view Key;
  };
  struct SlotHash {
    size_t operator()(const Slot& s) const noexcept {
      const size_t h = std::hash<std::string_view>{}(s.Key);
      return h ^ (std::hash<const void*>{}(s.Object) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
    }
  };
  struct SlotEqual {
    bool operator()(const Slot& a, const Slot& b) const noexcept {
      return a.Object == b.Object && a.Key == b.Key;
    }
  };
  using Entries = std::unordered_multimap<Slot, std::unique_ptr<Entry>, SlotHash, SlotEqual>;
  using Groups = std::unordered_map<std::string, Group, KeyHash, std::equal_to<>>;

  void CheckIndex(int32_t index) const;
  std::string KeyOf(std::string_view name) const;
  // Room for the key of a name being looked up: most names fit on the stack.
  struct KeyBuffer {
    char Short[64];
    std::string Long;
  };
  // KeyOf for a look-up: the name itself when it is its own key, else written into buffer.
  std::string_view LookUpKey(std::string_view name, KeyBuffer& buffer) const;
  Group* FindGroup(std::string_view key);
  // The object's first entry (in the group's order) under the key; end() when none.
  Entries::iterator FindEntry(std::string_view key, const TQZObject* object);
  // The slot that owns the entry.
  Entries::iterator SlotOf(const Entry* entry);
  // Adds after the entries with an equal name (or refuses the name when duplicates are not
  // accepted); the new entry.
  Entry* Insert(std::string_view name, TQZObject* object);
  // Puts an entry at the end of its group / takes it out of its group (counts kept; the view is
  // left to the caller).
  void Link(Group& group, Entry* entry) noexcept;
  // A group left empty is handed to `spare` when given (a rename's new key reuses it).
  void Unlink(Entry* entry, Groups::node_type* spare = nullptr);
  // Takes an entry out of the list; the caller frees its object.
  std::unique_ptr<Entry> Extract(Entries::iterator slot);
  void SetObject(Entry* entry, TQZObject* object);
  // The entries sorted by key, equal keys in their group's order.
  const std::vector<Entry*>& View();
  // Index in the view of the first entry with the key (the view in order).
  int32_t FirstIndexOfKey(std::string_view key);
  void Rekey();
  void FreeObject(TQZObject* object) noexcept;

  // Names stem + N for N in [From, Next) were all taken while no name became free since
  // (Freed): counting up for a unique name continues at Next.
  struct NumberRun {
    int32_t From;
    int32_t Next;
    uint64_t Freed;
  };

  Entries fEntries;  // owns the entries
  Groups fGroups;
  std::unordered_map<std::string, NumberRun, KeyHash, std::equal_to<>> fRuns;  // by stem
  uint64_t fFreed = 0;  // names that became free (a key's last entry gone, a rule change)
  // Readers may ask at the same time: the view is sorted and the runs are kept under fLazyLock
  // (writers are serialised by the owner, as for every list).
  std::mutex fLazyLock;
  std::vector<Entry*> fView;
  std::atomic<bool> fViewValid{true};
  int32_t fEntryCount = 0;
  int32_t fDuplicateGroups = 0;  // groups holding more than one entry
  int32_t fUpdateCount = 0;
  bool fOwnsObjects;
  bool fAllowDuplicates = false;
  bool fCaseSensitive = false;
  bool fUseLocale = false;
  bool fAcceptDuplicates = false;  // the list's current duplicate policy
};

// Closes an index's update bracket on behalf of the collection that keeps the index: equal
// names left at the outermost end are the collection's error, so it is the sender of the
// same-names error. Nothing for a nil index.
void EndNameIndexUpdate(IQZNamedObjectList* index, const TQZObject* collection);

// The named object list whose lifetime follows its interface references.
class TQZInterfacedNamedObjectList : public TQZInterfaceCounted<TQZNamedObjectList> {
  QZ_CLASS(TQZInterfacedNamedObjectList, TQZNamedObjectList)

 public:
  using TQZInterfaceCounted::TQZInterfaceCounted;
};

// ---------------------------------------------------------------------------------------
// Item references.

class TQZCustomItemReference : public TQZCustomReference {
  QZ_CLASS(TQZCustomItemReference, TQZCustomReference)

 public:
  // The target's IQZItem entry (uncounted); its IUnknown entry when it has none.
  static IUnknown* GetTargetInterface(TQZObject* target) noexcept;
};

class TQZItemReference : public TImplements<TQZCustomItemReference, IQZItemReference> {
  QZ_CLASS(TQZItemReference, TQZCustomItemReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZItem> GetItemTarget() override { return TryGetTarget().As<IQZItem>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZItemReference*>(this));
  }
};

// The item's shared item reference (nil for nil or a disposed item).
Ref<IQZItemReference> GetItemReferenceOf(TQZObject* item);
// The item reference as the item's weak reference (what GetReference answers for items).
Ref<IQZReference> GetItemReferenceAsReference(TQZObject* item);
// Completes an item's DoQueryInterface: when its own answer (hr) failed and iid is
// IQZItemReference, answers with the item reference (obj is not nil).
HRESULT QueryItemReference(TQZObject* item, HRESULT hr, const TGUID& iid, void** obj) noexcept;
// Links the own scope of instance (an IQZInterfacesScopeContainer with a scope) to parent, with
// item's item reference in it, so that the instance can name its item. parent must answer
// IQZInterfacesScopeReference (else the unsupported-interface error). Nothing for a nil instance
// or parent, or an instance without a scope.
void InitializeItemInstanceContext(TQZObject* item, IQZInterfacesScope* parent, IUnknown* instance);

// ---------------------------------------------------------------------------------------
// Enumerators.

// Runs over its sub-enumerators one after another (nil ones are skipped).
class TQZUnionEnumerator : public TQZCustomEnumerator {
  QZ_CLASS(TQZUnionEnumerator, TQZCustomEnumerator)

 public:
  explicit TQZUnionEnumerator(std::vector<Ref<IQZEnumerator>> enumerators) noexcept
      : fEnumerators(std::move(enumerators)) {}

  Ref<IUnknown> get_Current() override;
  bool MoveNext() override;
  void Reset() override;
  int32_t GetList(Ref<IQZList>& list) override;

 protected:
  void DoDispose() override;

 private:
  std::vector<Ref<IQZEnumerator>> fEnumerators;
  int64_t fPosition = 0;
};

// Always empty.
class TQZDummyEnumerator : public TQZImplements<TQZCustomInterfacedObject, IQZEnumerator> {
  QZ_CLASS(TQZDummyEnumerator, TQZCustomInterfacedObject)

 public:
  Ref<IUnknown> get_Current() override { return nullptr; }
  bool MoveNext() override { return false; }
  void Reset() override {}
};

}  // namespace qz
